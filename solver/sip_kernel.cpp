// The numerical core of the strongly implicit procedure: parameters, seed, one iteration.
#include "solver/sip.hpp"

#include <algorithm>
#include <cmath>

namespace keldran {

void sipParameters(float seed, std::span<float> params) {
  const auto count = static_cast<std::int32_t>(params.size());
  if (count == 1) {
    // One parameter would need the exponent 0/0; the first parameter of every cycle is 0.
    params[0] = 0.0f;
    return;
  }
  const float step = 1.0f / static_cast<float>(count - 1);
  for (std::int32_t m = 0; m < count; ++m)
    params[static_cast<std::size_t>(m)] = 1.0f - std::pow(seed, static_cast<float>(m) * step);
}

SipIterationResult sipIterate(const SipSystem& s, std::int32_t iterIndex, float par, float accel) {
  const std::int64_t nc = s.eq.numCols, nr = s.eq.numRows, nl = s.eq.numLayers;
  const std::int64_t nrc = nr * nc;
  const std::int64_t cells = nrc * nl;
  std::fill(s.factorCol, s.factorCol + cells, 0.0f);
  std::fill(s.factorRow, s.factorRow + cells, 0.0f);
  std::fill(s.factorLay, s.factorLay + cells, 0.0f);
  std::fill(s.sweepVec, s.sweepVec + cells, 0.0f);

  // Odd iterations run through layers and rows forward, even ones backward, so that the
  // factorization error does not always lean the same way. Columns always run forward.
  const bool forward = iterIndex % 2 == 1;
  const std::int64_t dLay = forward ? -nrc : nrc; // offset of the previous layer in the sweep
  const std::int64_t dRow = forward ? -nc : nc;   // offset of the previous row
  const double p = static_cast<double>(par);
  const double a = static_cast<double>(accel);
  const double* h = s.eq.headNew.data();
  SipIterationResult result;

  for (std::int64_t kk = 0; kk < nl; ++kk) {
    const std::int64_t k = forward ? kk : nl - 1 - kk;
    const bool hasPL = forward ? k > 0 : k < nl - 1;
    const bool hasNL = forward ? k < nl - 1 : k > 0;
    for (std::int64_t ii = 0; ii < nr; ++ii) {
      const std::int64_t i = forward ? ii : nr - 1 - ii;
      const bool hasPR = forward ? i > 0 : i < nr - 1;
      const bool hasNR = forward ? i < nr - 1 : i > 0;
      const std::int64_t rowStart = (k * nr + i) * nc;
      // The faces of this row toward the previous and next layer and row of the sweep, as
      // arrays indexed by column; null where that neighbour lies outside the grid.
      const float* gPLRow =
          hasPL ? s.eq.condVert.data() + (forward ? rowStart - nrc : rowStart) : nullptr;
      const float* gNLRow =
          hasNL ? s.eq.condVert.data() + (forward ? rowStart : rowStart - nrc) : nullptr;
      const float* gPRRow =
          hasPR ? s.eq.condCol.data() + (forward ? rowStart - nc : rowStart) : nullptr;
      const float* gNRRow =
          hasNR ? s.eq.condCol.data() + (forward ? rowStart : rowStart - nc) : nullptr;
      // The previous column's values travel along the row in registers: the factorization
      // is a chain from each cell to the next, and reloading them would lengthen it.
      double colPC = 0, rowPC = 0, layPC = 0, vecPC = 0;
      for (std::int64_t j = 0; j < nc; ++j) {
        const std::int64_t n = rowStart + j;
        const double gPC = j > 0 ? static_cast<double>(s.eq.condRow[n - 1]) : 0.0;
        const double hPC = j > 0 ? h[n - 1] : 0.0;
        if (s.eq.ibound[n] <= 0) {
          colPC = rowPC = layPC = vecPC = 0; // an inactive cell has no factors
          continue;
        }
        ++result.activeCells;
        double gPL = 0, colPL = 0, rowPL = 0, layPL = 0, vecPL = 0, hPL = 0;
        double gPR = 0, colPR = 0, rowPR = 0, layPR = 0, vecPR = 0, hPR = 0;
        double gNR = 0, gNL = 0, hNR = 0, hNL = 0;
        if (gPLRow) {
          const std::int64_t m = n + dLay;
          gPL = gPLRow[j];
          colPL = s.factorCol[m], rowPL = s.factorRow[m], layPL = s.factorLay[m];
          vecPL = s.sweepVec[m], hPL = h[m];
        }
        if (gPRRow) {
          const std::int64_t m = n + dRow;
          gPR = gPRRow[j];
          colPR = s.factorCol[m], rowPR = s.factorRow[m], layPR = s.factorLay[m];
          vecPR = s.sweepVec[m], hPR = h[m];
        }
        const bool hasNC = j < nc - 1;
        const double gNC = hasNC ? static_cast<double>(s.eq.condRow[n]) : 0.0;
        const double hNC = hasNC ? h[n + 1] : 0.0;
        if (gNRRow)
          gNR = gNRRow[j], hNR = h[n - dRow];
        if (gNLRow)
          gNL = gNLRow[j], hNL = h[n - dLay];

        const double aPL = gPL / (1.0 + p * (colPL + rowPL));
        const double aPR = gPR / (1.0 + p * (colPR + layPR));
        const double aPC = gPC / (1.0 + p * (rowPC + layPC));
        const double diag = -(gPL + gPR + gPC + gNC + gNR + gNL);
        const double hc = s.eq.hcof[n];
        const double piv = diag + hc +
                           p * (aPL * rowPL + aPL * colPL + aPR * colPR + aPC * rowPC +
                                aPR * layPR + aPC * layPC) -
                           aPL * layPL - aPR * rowPR - aPC * colPC;
        if (piv == 0.0) {
          result.zeroPivotCell = n;
          return result;
        }
        const double hn = h[n];
        const double res = static_cast<double>(s.eq.rhs[n]) - gPL * hPL - gPR * hPR - gPC * hPC -
                           diag * hn - hc * hn - gNC * hNC - gNR * hNR - gNL * hNL;
        // One division per cell; the four quotients become products with its reciprocal.
        const double inv = 1.0 / piv;
        const float vec =
            static_cast<float>((a * res - aPL * vecPL - aPR * vecPR - aPC * vecPC) * inv);
        const float col = static_cast<float>((gNC - p * (aPR * colPR + aPL * colPL)) * inv);
        const float row = static_cast<float>((gNR - p * (aPC * rowPC + aPL * rowPL)) * inv);
        const float lay = static_cast<float>((gNL - p * (aPR * layPR + aPC * layPC)) * inv);
        s.sweepVec[n] = vec, s.factorCol[n] = col, s.factorRow[n] = row, s.factorLay[n] = lay;
        vecPC = vec, colPC = col, rowPC = row, layPC = lay;
      }
    }
  }

  // Back substitution in exactly the reverse order of the sweep, in 32 bits.
  float big = 0.0f;
  for (std::int64_t kk = nl - 1; kk >= 0; --kk) {
    const std::int64_t k = forward ? kk : nl - 1 - kk;
    const bool hasNL = forward ? k < nl - 1 : k > 0;
    for (std::int64_t ii = nr - 1; ii >= 0; --ii) {
      const std::int64_t i = forward ? ii : nr - 1 - ii;
      const bool hasNR = forward ? i < nr - 1 : i > 0;
      const std::int64_t rowStart = (k * nr + i) * nc;
      const float* vNR = hasNR ? s.sweepVec + rowStart - dRow : nullptr;
      const float* vNL = hasNL ? s.sweepVec + rowStart - dLay : nullptr;
      float vNC = 0.0f; // the next column's value, already final
      for (std::int64_t j = nc - 1; j >= 0; --j) {
        const std::int64_t n = rowStart + j;
        if (s.eq.ibound[n] <= 0) {
          vNC = 0.0f;
          continue;
        }
        float v = s.sweepVec[n];
        if (j < nc - 1)
          v = v - s.factorCol[n] * vNC;
        if (vNR)
          v = v - s.factorRow[n] * vNR[j];
        if (vNL)
          v = v - s.factorLay[n] * vNL[j];
        s.sweepVec[n] = v;
        vNC = v;
        if (std::fabs(v) > big) {
          big = std::fabs(v);
          result.change = v;
          result.changeCell = n;
        }
        s.eq.headNew[n] = s.eq.headNew[n] + static_cast<double>(v);
      }
    }
  }
  return result;
}

bool sipSeedFromModel(const SipSystem& s, float& averageSeed, float& minimumSeed) {
  const std::int64_t nc = s.eq.numCols, nr = s.eq.numRows, nl = s.eq.numLayers;
  const std::int64_t nrc = nr * nc;
  const float pi2 = 9.869604f;
  const float qCol = pi2 / (2.0f * static_cast<float>(nc * nc));
  const float qRow = pi2 / (2.0f * static_cast<float>(nr * nr));
  const float qLay = pi2 / (2.0f * static_cast<float>(nl * nl));
  double sum = 0.0;
  std::int64_t count = 0;
  float minimum = 1.0f;
  // The seed of a cell follows from how strongly it is tied along each direction compared
  // with the other two.
  auto term = [](float q, float other, float minG) {
    return minG == 0.0f ? 1.0f : q / (1.0f + other / minG);
  };
  for (std::int64_t k = 0; k < nl; ++k)
    for (std::int64_t i = 0; i < nr; ++i)
      for (std::int64_t j = 0; j < nc; ++j) {
        const std::int64_t n = (k * nr + i) * nc + j;
        if (s.eq.ibound[n] <= 0)
          continue;
        const float gLeft = j > 0 ? s.eq.condRow[n - 1] : 0.0f;
        const float gRight = j < nc - 1 ? s.eq.condRow[n] : 0.0f;
        const float gBack = i > 0 ? s.eq.condCol[n - nc] : 0.0f;
        const float gFront = i < nr - 1 ? s.eq.condCol[n] : 0.0f;
        const float gUp = k > 0 ? s.eq.condVert[n - nrc] : 0.0f;
        const float gDown = k < nl - 1 ? s.eq.condVert[n] : 0.0f;
        const float maxCol = std::max(gLeft, gRight), maxRow = std::max(gBack, gFront),
                    maxLay = std::max(gUp, gDown);
        float minCol = std::min(gLeft, gRight), minRow = std::min(gBack, gFront),
              minLay = std::min(gUp, gDown);
        if (minCol == 0.0f)
          minCol = maxCol;
        if (minRow == 0.0f)
          minRow = maxRow;
        if (minLay == 0.0f)
          minLay = maxLay;
        const float wCol = term(qCol, maxLay + maxRow, minCol);
        const float wRow = term(qRow, maxLay + maxCol, minRow);
        const float wLay = term(qLay, maxCol + maxRow, minLay);
        const float seed = std::min(std::min(wCol, wLay), wRow);
        sum += static_cast<double>(seed);
        ++count;
        minimum = std::min(minimum, seed);
      }
  if (count == 0)
    return false;
  averageSeed = static_cast<float>(sum / static_cast<double>(count));
  minimumSeed = minimum;
  return true;
}

} // namespace keldran
