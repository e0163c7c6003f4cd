// Slice-successive overrelaxation solver: each row of the grid is solved directly as a
// banded system for head changes, which are then over-relaxed.
#include "solver/sor.hpp"

#include <algorithm>
#include <cmath>

namespace keldran {

void sorBandSolve(std::span<float> band, std::span<float> b, std::int32_t count,
                  std::int32_t width) {
  float* __restrict A = band.data();
  float* __restrict x = b.data();
  const std::int32_t W = width;
  if (count <= 0) return;
  // Forward elimination; each pivot's reciprocal replaces it for the back substitution.
  for (std::int32_t p = 0; p < count - 1; ++p) {
    float* colP = A + static_cast<std::ptrdiff_t>(p) * W;
    const float r1 = 1.0f / colP[0];
    colP[0] = r1;
    const std::int32_t dMax = std::min(W, count - p);
    for (std::int32_t d = 1; d < dMax; ++d) {
      if (colP[d] == 0.0f) continue;  // a hole in the band changes nothing below it
      const float q = r1 * colP[d];
      float* colT = A + static_cast<std::ptrdiff_t>(p + d) * W;
      for (std::int32_t e = d; e < W; ++e) colT[e - d] -= q * colP[e];
      x[p + d] -= q * x[p];
    }
  }
  float* last = A + static_cast<std::ptrdiff_t>(count - 1) * W;
  last[0] = 1.0f / last[0];
  x[count - 1] = x[count - 1] * last[0];
  for (std::int32_t p = count - 2; p >= 0; --p) {
    const float* colP = A + static_cast<std::ptrdiff_t>(p) * W;
    const std::int32_t dMax = std::min(W, count - p);
    float s = 0.0f;
    for (std::int32_t d = 1; d < dMax; ++d) s += x[p + d] * colP[d];
    x[p] = (x[p] - s) * colP[0];
  }
}

SorPassResult sorPass(float accelParam, const SorArrays& a) {
  const std::int32_t nc = a.numCols, nr = a.numRows, nl = a.numLayers;
  const std::int32_t ls = nc * nr;
  const std::int32_t W = nl + 1;
  const std::int32_t* ib = a.ibound.data();
  const float* cr = a.condRow.data();
  const float* cc = a.condCol.data();
  const float* cv = a.condVert.data();
  const float* hc = a.hcof.data();
  const float* rhs = a.rhs.data();
  double* h = a.headNew.data();
  float* A = a.sliceMatrix.data();
  float* b = a.sliceRHS.data();
  std::int32_t* eq = a.sliceEqIndex.data();

  SorPassResult result;
  float bigAbs = 0.0f;
  for (std::int32_t i = 0; i < nr; ++i) {
    // Equations numbered column by column, layers within a column, so the band is
    // numLayers + 1 wide.
    std::int32_t count = 0;
    for (std::int32_t j = 0; j < nc; ++j)
      for (std::int32_t k = 0; k < nl; ++k)
        eq[j * nl + k] = ib[(k * nr + i) * nc + j] > 0 ? ++count : 0;
    if (count == 0) continue;
    std::fill(A, A + static_cast<std::ptrdiff_t>(count) * W, 0.0f);

    for (std::int32_t j = 0; j < nc; ++j) {
      for (std::int32_t k = 0; k < nl; ++k) {
        const std::int32_t m = eq[j * nl + k];
        if (m == 0) continue;
        const std::int32_t n = (k * nr + i) * nc + j;
        const double hn = h[n];
        // R and D are 32-bit like the equations; each product with a 64-bit head is
        // formed in 64 bits and rounded as it is taken off R.
        float R = rhs[n];
        float D = 0.0f;
        bool anyConductance = false;
        const auto neighbour = [&](float G, std::int32_t other) {
          if (G != 0.0f) anyConductance = true;
          D -= G;
          R = static_cast<float>(static_cast<double>(R) - static_cast<double>(G) * h[other]);
        };
        if (j > 0) neighbour(cr[n - 1], n - 1);
        if (j < nc - 1) neighbour(cr[n], n + 1);
        if (i > 0) neighbour(cc[n - nc], n - nc);
        if (i < nr - 1) neighbour(cc[n], n + nc);
        if (k > 0) neighbour(cv[n - ls], n - ls);
        if (k < nl - 1) neighbour(cv[n], n + ls);
        float* col = A + static_cast<std::ptrdiff_t>(m - 1) * W;
        if (j < nc - 1) {
          const std::int32_t east = eq[(j + 1) * nl + k];
          if (east > 0) col[east - m] = cr[n];
        }
        if (k < nl - 1 && eq[j * nl + k + 1] > 0) col[1] = cv[n];
        if (!anyConductance && hc[n] == 0.0f) {
          result.singularCell = n;
          return result;
        }
        D += hc[n];
        col[0] = D;
        b[m - 1] = static_cast<float>(static_cast<double>(R) - hn * static_cast<double>(D));
      }
    }

    if (count == 1) b[0] = b[0] / A[0];
    else sorBandSolve(a.sliceMatrix, a.sliceRHS, count, W);

    for (std::int32_t j = 0; j < nc; ++j) {
      for (std::int32_t k = 0; k < nl; ++k) {
        const std::int32_t m = eq[j * nl + k];
        if (m == 0) continue;
        const float change = accelParam * b[m - 1];
        const std::int32_t n = (k * nr + i) * nc + j;
        h[n] += static_cast<double>(change);
        if (std::fabs(change) > bigAbs) {
          bigAbs = std::fabs(change);
          result.bigChange = change;
          result.layer = k + 1;
          result.row = i + 1;
          result.column = j + 1;
        }
      }
    }
  }
  return result;
}

}  // namespace keldran
