// Direct solution of the cell equations in alternating-diagonal order: the variable-head
// cells of odd index sum form the upper part, whose diagonal block is eliminated at once;
// what is left is a symmetric band system on the even cells, factored and solved for the
// head correction.
#include "solver/de4.hpp"

#include "core/workarray.hpp"
#include "util/format.hpp"
#include "util/freeform.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace keldran {
namespace {

// Grid dimensions by position: 0 layer, 1 row, 2 column.
enum Dim : int { kLayer = 0, kRow = 1, kColumn = 2 };

// Which grid dimension runs as the outer loop, the middle loop and the derived index of
// each ordering code (1..6).
constexpr std::array<std::array<int, 3>, 6> kOrderDims{{
    {kLayer, kRow, kColumn},
    {kLayer, kColumn, kRow},
    {kRow, kLayer, kColumn},
    {kRow, kColumn, kLayer},
    {kColumn, kLayer, kRow},
    {kColumn, kRow, kLayer},
}};

// The neighbours of a cell, and the sequence in which an upper equation lists them so that
// their equation numbers ascend under each ordering.
enum Neighbour : int { kWest, kNorth, kAbove, kBelow, kSouth, kEast };
// Each row lists the neighbours with the smaller index sum first, then those with the larger one,
// matching how de4NumberCells counts. The ascending order is a precondition: factor uses index[m]
// - ea as a band offset, which must not be negative, and both band width functions take the first
// and last entries as the smallest and largest.
constexpr std::array<std::array<int, 6>, 6> kNeighbourSequence{{
    {kWest, kNorth, kAbove, kBelow, kSouth, kEast},
    {kNorth, kWest, kAbove, kBelow, kEast, kSouth},
    {kWest, kAbove, kNorth, kSouth, kBelow, kEast},
    {kAbove, kWest, kNorth, kSouth, kEast, kBelow},
    {kNorth, kAbove, kWest, kEast, kBelow, kSouth},
    {kAbove, kNorth, kWest, kEast, kSouth, kBelow},
}};

// The positions follow Dim, so an entry of kOrderDims can index the result directly.
std::array<std::int32_t, 3> gridDims(const CellEquations& eq) {
  return {eq.numLayers, eq.numRows, eq.numCols};
}

// The flat index of a neighbour of cell n at (k, i, j) and the conductance between them;
// false when the neighbour lies outside the grid.
bool neighbourOf(const CellEquations& eq, int which, std::int64_t n, std::int32_t k, std::int32_t i,
                 std::int32_t j, std::int64_t& other, float& cond) {
  const std::int64_t nc = eq.numCols;
  const std::int64_t ls = eq.layerCells();
  const auto at = [](std::span<const float> s, std::int64_t c) {
    return s[static_cast<std::size_t>(c)];
  };
  switch (which) {
  case kWest:
    if (j == 0)
      return false;
    // A conductance is stored at the cell with the lower index of the pair: condRow at n - 1 joins
    // n - 1 and n. The links to the north and above are looked up at the other cell for the same
    // reason, and those to the east, south and below at n itself.
    other = n - 1, cond = at(eq.condRow, n - 1);
    return true;
  case kEast:
    if (j == eq.numCols - 1)
      return false;
    other = n + 1, cond = at(eq.condRow, n);
    return true;
  case kNorth:
    if (i == 0)
      return false;
    other = n - nc, cond = at(eq.condCol, n - nc);
    return true;
  case kSouth:
    if (i == eq.numRows - 1)
      return false;
    other = n + nc, cond = at(eq.condCol, n);
    return true;
  case kAbove:
    if (k == 0)
      return false;
    other = n - ls, cond = at(eq.condVert, n - ls);
    return true;
  default: // below
    if (k == eq.numLayers - 1)
      return false;
    other = n + ls, cond = at(eq.condVert, n);
    return true;
  }
}

// The cell that holds equation e (1-based), for the message about its pivot.
std::int64_t cellOfEquation(const De4Arrays& a, std::int32_t e) {
  // A plain search over the grid is enough, as this runs once, after a zero pivot. The result is a
  // 0-based cell index, or -1 when no cell has the number, which de4CellPlace accepts.
  const auto it = std::find(a.eqNumber.begin(), a.eqNumber.end(), e);
  return it == a.eqNumber.end() ? -1 : it - a.eqNumber.begin();
}

// Calls `take(equation, conductance)` for every neighbour of cell n that has an equation
// number, in the elimination's neighbour sequence.
template <class Take>
void forNumberedNeighbours(const De4Arrays& a, const std::array<int, 6>& sequence, std::int64_t n,
                           std::int32_t k, std::int32_t i, std::int32_t j, Take take) {
  for (const int which : sequence) {
    std::int64_t other = 0;
    float cond = 0.0f;
    if (!neighbourOf(a.eq, which, n, k, i, j, other, cond))
      continue;
    // Number 0 marks a cell that is not variable-head. It has no unknown to couple to, so it is
    // left out here, while assemble still counts its conductance in the diagonal and the residual.
    const std::int32_t b = a.eqNumber[static_cast<std::size_t>(other)];
    if (b != 0)
      take(b, cond);
  }
}

// Assembles the residual of the current heads for every numbered cell and, when
// `coefficients`, the upper rows (diagonal and couplings to lower equations) and the
// diagonal of every lower row.
void assemble(const De4Package& de4, const De4Arrays& a, bool coefficients) {
  const CellEquations& eq = a.eq;
  const auto W = static_cast<std::size_t>(de4.upperRowWidth);
  const auto B = static_cast<std::size_t>(de4.MXBW);
  const auto& sequence = kNeighbourSequence[static_cast<std::size_t>(de4.d4Direction - 1)];
  std::int64_t n = 0;
  for (std::int32_t k = 0; k < eq.numLayers; ++k)
    for (std::int32_t i = 0; i < eq.numRows; ++i)
      for (std::int32_t j = 0; j < eq.numCols; ++j, ++n) {
        const std::int32_t e = a.eqNumber[static_cast<std::size_t>(n)];
        if (e == 0)
          continue;
        const double h = eq.headNew[static_cast<std::size_t>(n)];
        double D = static_cast<double>(eq.hcof[static_cast<std::size_t>(n)]);
        double R = static_cast<double>(eq.rhs[static_cast<std::size_t>(n)]);
        // Neighbours count here whether or not they have an equation, so a fixed head acts through
        // its conductance and its head. With hcof -1, rhs -28, head 12 and one fixed neighbour at
        // head 10 through conductance 2, D is -3 and R is -28 - 20 + 36 = -12. The correction is
        // then 4, and the new head 16 satisfies -3 * 16 = -28 - 20.
        for (int which = kWest; which <= kEast; ++which) {
          std::int64_t other = 0;
          float cond = 0.0f;
          if (!neighbourOf(eq, which, n, k, i, j, other, cond))
            continue;
          D -= static_cast<double>(cond);
          R -= static_cast<double>(cond) * eq.headNew[static_cast<std::size_t>(other)];
        }
        R -= D * h;
        const auto e0 = static_cast<std::size_t>(e - 1);
        // The sums run in double and are narrowed only here, because the residual is a small
        // difference of large terms. substitute later overwrites this same array with the head
        // correction.
        a.d4Rhs[e0] = static_cast<float>(R);
        // When stored factors are reused, the coefficient arrays hold multipliers left by factor
        // and must not be touched; a new residual is all that substitute needs.
        if (!coefficients)
          continue;
        // A lower row gets its diagonal only, at offset 0. Its couplings to upper cells are
        // already held by the upper rows, since the matrix is symmetric, and its couplings to
        // other lower cells arise during elimination in factor.
        if (e > de4.upperEqCount) {
          a.lowerBand[(e0 - static_cast<std::size_t>(de4.upperEqCount)) * B] =
              static_cast<float>(D);
          continue;
        }
        // An upper row has the diagonal in coef[0] and its couplings from slot 1 on, with the
        // matching equation numbers in index. Two neighbouring cells differ by one in index sum,
        // so each number listed here belongs to a lower equation.
        float* coef = a.upperCoef.data() + e0 * W;
        std::int32_t* index = a.upperIndex.data() + e0 * W;
        coef[0] = static_cast<float>(D);
        std::int32_t count = 1;
        forNumberedNeighbours(a, sequence, n, k, i, j, [&](std::int32_t b, float cond) {
          coef[count] = cond;
          index[count] = b;
          ++count;
        });
        // The count includes the diagonal's slot, so a row without numbered neighbours has 1 and
        // loops from 1 to index[0] do nothing.
        index[0] = count;
      }
}

// The band width plus 1 of the reduced lower matrix, from the spread of the neighbour
// numbers of the upper rows; negative when no upper row has a neighbour.
std::int32_t reducedBandWidth(const De4Package& de4, const De4Arrays& a) {
  // Eliminating an upper row couples its neighbours with one another, so the band must span the
  // distance from its first to its last neighbour. Taking the extremes of the offsets from e over
  // all rows gives a bound that covers each of them: neighbours 5 to 7 for e = 1 and 5 to 8 for e
  // = 2 give offsets 4 to 6 and 3 to 6, hence 6 - 3 + 1 = 4.
  const auto W = static_cast<std::size_t>(de4.upperRowWidth);
  std::int32_t widest = 0;
  std::int32_t nearest = 999999;
  for (std::int32_t e = 1; e <= de4.upperEqCount; ++e) {
    const std::int32_t* index = a.upperIndex.data() + static_cast<std::size_t>(e - 1) * W;
    if (index[0] < 2)
      continue;
    widest = std::max(widest, index[index[0] - 1] - e);
    nearest = std::min(nearest, index[1] - e);
  }
  return widest - nearest + 1;
}

// The band width plus 1 that the numbering in `eqNumber` gives the reduced lower matrix, as
// reducedBandWidth finds it after assembly, from the grid's couplings alone: for the sizes,
// before any upper row is stored.
std::int32_t structureBandWidth(const De4Package& de4, const De4Arrays& a) {
  // The formula must stay the same as in reducedBandWidth; otherwise a size accepted by checkSizes
  // could be refused at the first elimination. Both counts and eqNumber must be set by
  // de4NumberCells beforehand.
  const CellEquations& eq = a.eq;
  const auto& sequence = kNeighbourSequence[static_cast<std::size_t>(de4.d4Direction - 1)];
  std::int32_t widest = 0;
  std::int32_t nearest = 999999;
  std::int64_t n = 0;
  for (std::int32_t k = 0; k < eq.numLayers; ++k)
    for (std::int32_t i = 0; i < eq.numRows; ++i)
      for (std::int32_t j = 0; j < eq.numCols; ++j, ++n) {
        const std::int32_t e = a.eqNumber[static_cast<std::size_t>(n)];
        if (e == 0 || e > de4.upperEqCount)
          continue;
        std::int32_t first = 0, last = 0;
        forNumberedNeighbours(a, sequence, n, k, i, j, [&](std::int32_t b, float) {
          // Equation numbers start at 1, so 0 can stand for no neighbour found yet. The ascending
          // sequence makes the first and last calls the smallest and largest numbers.
          first = first == 0 ? b : first;
          last = b;
        });
        if (first == 0)
          continue;
        widest = std::max(widest, last - e);
        nearest = std::min(nearest, first - e);
      }
  return widest - nearest + 1;
}

// Eliminates the upper part into the lower band and factors the band; returns the first
// equation with a zero pivot, or 0.
std::int32_t factor(const De4Package& de4, const De4Arrays& a) {
  const auto W = static_cast<std::size_t>(de4.upperRowWidth);
  const auto B = static_cast<std::size_t>(de4.MXBW);
  const std::int32_t U = de4.upperEqCount;
  const std::int32_t L = de4.lowerEqCount;
  const std::int32_t bw = de4.bandWidth1;
  float* lb = a.lowerBand.data();
  for (std::int32_t e = 1; e <= U; ++e) {
    float* coef = a.upperCoef.data() + static_cast<std::size_t>(e - 1) * W;
    const std::int32_t* index = a.upperIndex.data() + static_cast<std::size_t>(e - 1) * W;
    // The test comes before the division below. Equation numbers are 1-based, which leaves 0 free
    // to report success.
    if (coef[0] == 0.0f)
      return e;
    const float p = 1.0f / coef[0];
    const std::int32_t count = index[0];
    // Each pair of neighbours of the upper cell receives a term in the lower band, in the row of
    // the smaller number; starting m at k covers each symmetric pair once. With U = 4, diagonal -4
    // and couplings 2 and 1 to equations 5 and 7, q is -0.5 for the first: row 0 gains 1 at offset
    // 0 and 0.5 at offset 2. The second has q = -0.25 and adds 0.25 to the diagonal of row 2.
    for (std::int32_t k = 1; k < count; ++k) {
      const std::int32_t ea = index[k];
      const float q = p * coef[k];
      float* row = lb + static_cast<std::size_t>(ea - U - 1) * B;
      for (std::int32_t m = k; m < count; ++m)
        row[index[m] - ea] -= coef[m] * q;
      // The multiplier replaces the coupling only after the inner loop, which still reads the old
      // value at m = k. substitute relies on finding multipliers here and the untouched diagonal
      // in coef[0].
      coef[k] = q;
    }
  }
  // The reduced matrix is factored in place. Row r holds the diagonal at offset 0 and the coupling
  // to lower row r + k at offset k, so only one half of the symmetric band is stored.
  for (std::int32_t r = 0; r < L; ++r) {
    float* row = lb + static_cast<std::size_t>(r) * B;
    if (row[0] == 0.0f)
      return U + r + 1;
    // The last row has nothing below it to eliminate, but its pivot has been tested above because
    // substitute divides by it.
    if (r == L - 1)
      break;
    const float p = 1.0f / row[0];
    for (std::int32_t k = 1; k < bw; ++k) {
      // Skipping zeros saves work and also keeps target inside the band array: offsets that reach
      // past the last equation stay zero, since only numbered equations are ever paired. This
      // depends on de4Iterate clearing the band before factor runs.
      if (row[k] == 0.0f)
        continue;
      const float q = p * row[k];
      float* target = lb + static_cast<std::size_t>(r + k) * B;
      for (std::int32_t m = k; m < bw; ++m)
        if (row[m] != 0.0f)
          target[m - k] -= q * row[m];
      row[k] = q;
    }
  }
  return 0;
}

// Turns the residual in d4Rhs into the head correction with the stored factors.
void substitute(const De4Package& de4, const De4Arrays& a) {
  const auto W = static_cast<std::size_t>(de4.upperRowWidth);
  const auto B = static_cast<std::size_t>(de4.MXBW);
  const std::int32_t U = de4.upperEqCount;
  const std::int32_t L = de4.lowerEqCount;
  const std::int32_t bw = de4.bandWidth1;
  const float* lb = a.lowerBand.data();
  float* x = a.d4Rhs.data();
  // Forward pass over the upper equations. Take diagonal -4 coupled by 2 to one lower equation of
  // diagonal -3, with residuals -2 and -5: factor leaves multiplier -0.5 and lower diagonal -2.
  // Here the lower residual becomes -5 - 1 = -6 and the upper value 0.5; the lower solution is 3,
  // and the last loop gives 0.5 + 1.5 = 2.
  for (std::int32_t e = 1; e <= U; ++e) {
    const float* coef = a.upperCoef.data() + static_cast<std::size_t>(e - 1) * W;
    const std::int32_t* index = a.upperIndex.data() + static_cast<std::size_t>(e - 1) * W;
    for (std::int32_t k = 1; k < index[0]; ++k)
      x[index[k] - 1] -= x[e - 1] * coef[k];
    // The division by the diagonal must follow the loop above, because the stored multipliers
    // already contain it and expect the undivided value.
    x[e - 1] = x[e - 1] * (1.0f / coef[0]);
  }
  // Without lower equations the upper solution stands alone.
  if (L > 0) {
    // The same forward step on the band: later residuals are reduced with the undivided xe[0],
    // which is then divided by its pivot. The last row is handled on its own after the loop.
    for (std::int32_t r = 0; r < L - 1; ++r) {
      const float* row = lb + static_cast<std::size_t>(r) * B;
      float* xe = x + U + r;
      for (std::int32_t k = 1; k < bw; ++k)
        if (row[k] != 0.0f)
          xe[k] -= xe[0] * row[k];
      xe[0] = xe[0] / row[0];
    }
    x[U + L - 1] /= lb[static_cast<std::size_t>(L - 1) * B];
    // Back substitution runs upward from the row before the last, as each row needs the finished
    // values of the rows after it.
    for (std::int32_t r = L - 2; r >= 0; --r) {
      const float* row = lb + static_cast<std::size_t>(r) * B;
      float* xe = x + U + r;
      float s = 0.0f;
      for (std::int32_t k = 1; k < bw; ++k)
        if (row[k] != 0.0f)
          s += xe[k] * row[k];
      xe[0] -= s;
    }
  }
  // Upper equations refer to lower ones only, so this pass can start once the whole lower solution
  // is known.
  for (std::int32_t e = U; e >= 1; --e) {
    const float* coef = a.upperCoef.data() + static_cast<std::size_t>(e - 1) * W;
    const std::int32_t* index = a.upperIndex.data() + static_cast<std::size_t>(e - 1) * W;
    float s = 0.0f;
    for (std::int32_t k = 1; k < index[0]; ++k)
      s += coef[k] * x[index[k] - 1];
    x[e - 1] -= s;
  }
}

} // namespace

// Picks the ordering whose outer loop runs over the smallest dimension, the middle loop over the
// next and the derived index over the largest, which keeps the band narrow. A grid of 3 layers, 20
// rows and 30 columns gives 1. When dimensions are equal the earlier test wins, so a cube also
// gives 1.
std::int32_t de4Direction(std::int32_t numLayers, std::int32_t numRows, std::int32_t numCols) {
  const std::int32_t nl = numLayers, nr = numRows, nc = numCols;
  if (nl <= nc && nl <= nr)
    return nc >= nr ? 1 : 2;
  if (nc >= nr && nl >= nr)
    return nc >= nl ? 3 : 4;
  return nr >= nl ? 5 : 6;
}

// The width is the product of the outer and middle dimensions of the ordering, plus 1 for the
// diagonal: 3 layers, 20 rows and 30 columns under ordering 1 give 3 * 20 + 1 = 61. The direction
// must be 1 to 6, as it indexes kOrderDims.
std::int32_t de4DefaultBand(std::int32_t direction, std::int32_t numLayers, std::int32_t numRows,
                            std::int32_t numCols) {
  const std::array<std::int32_t, 3> dims{numLayers, numRows, numCols};
  const auto& order = kOrderDims[static_cast<std::size_t>(direction - 1)];
  return dims[static_cast<std::size_t>(order[0])] * dims[static_cast<std::size_t>(order[1])] + 1;
}

// Turns a 0-based flat index into 1-based layer, row and column. With 20 rows and 30 columns, cell
// 631 is layer 2, row 2, column 2. A negative index means no cell and gives a default-constructed
// place.
De4CellPlace de4CellPlace(const CellEquations& eq, std::int64_t cell) {
  if (cell < 0)
    return {};
  const std::int64_t ls = eq.layerCells();
  return {static_cast<std::int32_t>(cell / ls + 1),
          static_cast<std::int32_t>((cell % ls) / eq.numCols + 1),
          static_cast<std::int32_t>(cell % eq.numCols + 1)};
}

// Numbers the variable-head cells from 1 by diagonals of equal index sum S = layer + row + column,
// odd sums first and even sums after them. In a grid of 1 layer, 2 rows and 2 columns with all
// heads variable, (1,1,1) and (1,2,2) become equations 1 and 2, then (1,2,1) and (1,1,2) become 3
// and 4, so both parts have 2.
void de4NumberCells(De4Package& de4, const De4Arrays& a) {
  const CellEquations& eq = a.eq;
  std::fill(a.eqNumber.begin(), a.eqNumber.end(), 0);
  const std::array<std::int32_t, 3> dims = gridDims(eq);
  const auto& order = kOrderDims[static_cast<std::size_t>(de4.d4Direction - 1)];
  const std::int32_t no = dims[static_cast<std::size_t>(order[0])];
  const std::int32_t nm = dims[static_cast<std::size_t>(order[1])];
  const std::int32_t nd = dims[static_cast<std::size_t>(order[2])];
  const std::int32_t last = eq.numLayers + eq.numRows + eq.numCols;
  std::int32_t count = 0;
  for (const std::int32_t first : {3, 4}) {
    // The loop bounds keep all three 1-based indices inside the grid: the outer one leaves room
    // for at least 1 and at most nm + nd in the other two, and the middle one does the same for
    // the derived index. Both run downward, an order that kNeighbourSequence depends on.
    for (std::int32_t S = first; S <= last; S += 2)
      for (std::int32_t o = std::min(S - 2, no); o >= std::max(1, S - nm - nd); --o)
        for (std::int32_t m = std::min(S - o - 1, nm); m >= std::max(1, S - o - nd); --m) {
          std::array<std::int32_t, 3> at{};
          at[static_cast<std::size_t>(order[0])] = o - 1;
          at[static_cast<std::size_t>(order[1])] = m - 1;
          at[static_cast<std::size_t>(order[2])] = S - o - m - 1;
          const std::int64_t n =
              (static_cast<std::int64_t>(at[0]) * eq.numRows + at[1]) * eq.numCols + at[2];
          // Inactive and fixed-head cells keep 0 and use up no number, so the equations are
          // consecutive.
          if (eq.ibound[static_cast<std::size_t>(n)] > 0)
            a.eqNumber[static_cast<std::size_t>(n)] = ++count;
        }
    if (first == 3)
      de4.upperEqCount = count;
  }
  de4.lowerEqCount = count - de4.upperEqCount;
}

// Comparing which cells have a number is enough. Under one ordering the numbers follow entirely
// from the set of variable-head cells, so an equal set means an equal numbering.
bool de4NumberingCurrent(const De4Arrays& a) {
  for (std::size_t n = 0; n < a.eqNumber.size(); ++n)
    if ((a.eq.ibound[n] > 0) != (a.eqNumber[n] != 0))
      return false;
  return true;
}

// One solve of the equations for the present heads, with the correction added to headNew. With
// `eliminate` the cells are renumbered and the matrix is built and factored; without it only the
// residual is new and the factors of the last elimination are used. On an outcome that ends it
// early the heads are left as they were.
De4IterationResult de4Iterate(De4Package& de4, const De4Arrays& a, bool eliminate) {
  De4IterationResult result;
  if (eliminate) {
    de4NumberCells(de4, a);
    // This has to come before anything is stored by equation number, because the row arrays have
    // room for MXUP and MXLOW equations only.
    if (de4.MXUP < de4.upperEqCount || de4.MXLOW < de4.lowerEqCount) {
      result.outcome = De4Outcome::TooManyEquations;
      return result;
    }
    const auto W = static_cast<std::size_t>(de4.upperRowWidth);
    for (std::size_t e = 0; e < static_cast<std::size_t>(de4.upperEqCount); ++e)
      std::fill_n(a.upperCoef.begin() + static_cast<std::ptrdiff_t>(e * W + 1), W - 1, 0.0f);
  }
  assemble(de4, a, eliminate);
  if (eliminate) {
    // The width is read from the assembled upper rows and must be checked before factor, which
    // writes offsets up to bandWidth1 - 1 into rows that are MXBW long.
    de4.bandWidth1 = reducedBandWidth(de4, a);
    if (de4.MXBW < de4.bandWidth1) {
      result.outcome = De4Outcome::BandTooWide;
      return result;
    }
    const auto B = static_cast<std::size_t>(de4.MXBW);
    // Offsets from 1 on still hold the factors of an earlier elimination and must be cleared.
    // Offset 0 is skipped because assemble has just put the diagonal there.
    if (de4.bandWidth1 > 1)
      for (std::size_t r = 0; r < static_cast<std::size_t>(de4.lowerEqCount); ++r)
        std::fill_n(a.lowerBand.begin() + static_cast<std::ptrdiff_t>(r * B + 1),
                    de4.bandWidth1 - 1, 0.0f);
    const std::int32_t zero = factor(de4, a);
    if (zero != 0) {
      result.outcome = De4Outcome::ZeroPivot;
      result.pivotCell = cellOfEquation(a, zero);
      return result;
    }
    // Counted only once the factors are complete, since de4Solve takes 0 to mean that there is
    // nothing to reuse.
    ++de4.eliminations;
  }
  substitute(de4, a);

  float bigAbs = 0.0f;
  const std::size_t cells = a.eqNumber.size();
  for (std::size_t n = 0; n < cells; ++n) {
    const std::int32_t e = a.eqNumber[n];
    if (e == 0)
      continue;
    // The change is scaled by the acceleration parameter before it is compared, so the closure
    // test in de4Solve sees the change really applied. The reported value keeps its sign, and of
    // equal magnitudes the first cell is reported.
    const float change = a.d4Rhs[static_cast<std::size_t>(e - 1)] * de4.accelParam;
    if (std::fabs(change) > bigAbs) {
      bigAbs = std::fabs(change);
      result.change = change;
      result.changeCell = static_cast<std::int64_t>(n);
    }
    a.eq.headNew[n] += static_cast<double>(change);
  }
  return result;
}

// Sizes below 1 ask for the default. The ordering is set first because the default band and the
// row width depend on it; IBOUND is not consulted, so the defaults allow for every cell being
// variable-head.
void de4ApplySizeDefaults(De4Package& de4, std::int32_t numLayers, std::int32_t numRows,
                          std::int32_t numCols) {
  const std::int32_t numCells = numLayers * numRows * numCols;
  if (de4.iterMax < 1)
    de4.iterMax = 1;
  de4.d4Direction = de4Direction(numLayers, numRows, numCols);
  // The first cell has index sum 3, so with an odd number of cells the odd sums are one more: 27
  // cells in a 3 by 3 by 3 grid split into 14 upper and 13 lower.
  const std::int32_t half = numCells - numCells / 2; // the odd cells, rounded up
  if (de4.MXUP < 1)
    de4.MXUP = half;
  if (de4.MXLOW < 1)
    de4.MXLOW = numCells - half;
  if (de4.MXBW < 1)
    de4.MXBW = de4DefaultBand(de4.d4Direction, numLayers, numRows, numCols);
  const std::array<std::int32_t, 3> dims{numLayers, numRows, numCols};
  const int outer = kOrderDims[static_cast<std::size_t>(de4.d4Direction - 1)][0];
  // A row needs the diagonal and six neighbours. When the outer dimension, the smallest one, has
  // length 1, no cell has a neighbour along it and the diagonal plus four are enough.
  de4.upperRowWidth = dims[static_cast<std::size_t>(outer)] == 1 ? 5 : 7;
}

// The total must match what de4Allocate reserves. For 1 layer, 10 rows and 10 columns with default
// sizes and 5 iterations: 500 for the upper coefficients and indices, 50 * 11 = 550 for the band,
// 100 for the equation numbers, 100 for the right-hand side and 20 for the two logs, 1270 in all.
std::int64_t de4CellsNeeded(const De4Package& de4, std::int32_t numCells) {
  const std::int64_t upper = static_cast<std::int64_t>(de4.MXUP) * de4.upperRowWidth;
  return 2 * upper + static_cast<std::int64_t>(de4.MXLOW) * de4.MXBW + numCells +
         static_cast<std::int64_t>(de4.MXUP) + de4.MXLOW +
         4 * static_cast<std::int64_t>(de4.iterMax);
}

namespace {

// Builds the views from the stored locations. Each length must equal the one reserved in
// de4Allocate, so a change of size belongs in both and in de4CellsNeeded.
De4Arrays arraysIn(const De4Package& de4, const Model& model, WorkArray& X) {
  const std::int64_t upper = static_cast<std::int64_t>(de4.MXUP) * de4.upperRowWidth;
  De4Arrays a;
  a.eq = cellEquations(model, X);
  a.upperCoef = X.realView(de4.locUpperCoef, upper);
  a.upperIndex = X.intView(de4.locUpperIndex, upper);
  a.lowerBand = X.realView(de4.locLowerBand, static_cast<std::int64_t>(de4.MXLOW) * de4.MXBW);
  a.eqNumber = X.intView(de4.locEqNumber, model.numCells);
  a.d4Rhs = X.realView(de4.locD4Rhs, static_cast<std::int64_t>(de4.MXUP) + de4.MXLOW);
  a.headChangeCellLog =
      X.intView(de4.locHeadChangeCellLog, 3 * static_cast<std::int64_t>(de4.iterMax));
  a.headChangeLog = X.realView(de4.locHeadChangeLog, de4.iterMax);
  return a;
}

// The largest head change of each iteration with its layer, row and column, three to a line.
void printHeadChangeLog(Units& units, int out, const De4Arrays& a, std::int32_t count) {
  writeRecord(
      units, out,
      "(1X/1X,'MAXIMUM HEAD CHANGE FOR EACH ITERATION:'/1X/1X,3('  HEAD CHANGE  LAY,ROW,COL',)/1X,79('-',))");
  std::vector<OutItem> items;
  for (std::int32_t t = 0; t < count; ++t) {
    const auto u = static_cast<std::size_t>(t);
    items.push_back(outItem(a.headChangeLog[u]));
    items.push_back(outItem(a.headChangeCellLog[3 * u]));
    items.push_back(outItem(a.headChangeCellLog[3 * u + 1]));
    items.push_back(outItem(a.headChangeCellLog[3 * u + 2]));
  }
  if (!items.empty())
    writeRecordItems(units, out, "((2X,3(2X,1P,G10.3,' (',I3,',',I3,',',I3,')',),))", items);
  writeRecord(units, out, "(1X/1X)");
}

// Record 1 sets the sizes that a message about them sends the user back to.
void writeRecord1Line(const De4Package& de4, Units& units, int out, int in) {
  units.writeLine(out, " DE45 RECORD 1, WHICH GIVES MXUP, MXLOW AND MXBW: LINE " +
                           std::to_string(de4.record1Line) + " OF FILE " + units.fileName(in) +
                           " (UNIT " + std::to_string(in) + ")");
}

// The sizes printed are the counts that de4NumberCells has just found, so the user can copy them
// into record 1.
[[noreturn]] void stopTooManyEquations(const De4Package& de4, Units& units, int out, int in) {
  units.beginStopMessage();
  writeRecord(
      units, out,
      "(1X,'INSUFFICIENT MEMORY FOR DE4 SOLVER:'/1X,'MXUP MUST BE AT LEAST',I8/1X,'MXLOW MUST BE AT LEAST',I8)",
      de4.upperEqCount, de4.lowerEqCount);
  writeRecord1Line(de4, units, out, in);
  stopRun(kExitError);
}

[[noreturn]] void stopBandTooWide(const De4Package& de4, Units& units, int out, int in) {
  units.beginStopMessage();
  writeRecord(units, out,
              "(1X,'INSUFFICIENT MEMORY FOR DE4 SOLVER:'/1X,'MXBW MUST BE AT LEAST',I5)",
              de4.bandWidth1);
  writeRecord1Line(de4, units, out, in);
  stopRun(kExitError);
}

// The sizes of record 1 against what the grid and the variable-head cells of IBOUND need,
// once both are read: a size too small is found here rather than at the first solve, after
// every package has been read. (Cells that turn variable-head later, by wetting, are
// checked again at each elimination.)
void checkSizes(De4Package& de4, const Model& model, WorkArray& X, Units& units) {
  // Numbering comes first, as it supplies the counts for the first test and the numbers from which
  // the band width is derived.
  const De4Arrays a = arraysIn(de4, model, X);
  const int in = unitOf(model, Slot::DE4);
  de4NumberCells(de4, a);
  if (de4.MXUP < de4.upperEqCount || de4.MXLOW < de4.lowerEqCount)
    stopTooManyEquations(de4, units, model.listUnit, in);
  de4.bandWidth1 = structureBandWidth(de4, a);
  if (de4.MXBW < de4.bandWidth1)
    stopBandTooWide(de4, units, model.listUnit, in);
}

} // namespace

// Reads record 1, fills in the defaults and reserves the solver's arrays. The defaults must be
// settled before the reservations, whose lengths are products of these sizes.
void de4Allocate(De4Package& de4, Model& model, WorkArray& X, Units& units) {
  const int in = unitOf(model, Slot::DE4);
  const int out = model.listUnit;
  writeRecord(
      units, out,
      "(1X/1X,'DE45 -- D4 DIRECT SOLUTION PACKAGE',', VERSION 5, 1/10/95  INPUT READ FROM UNIT',I3)",
      in);
  readFree(units, in, de4.iterMax, de4.MXUP, de4.MXLOW, de4.MXBW);
  // Taken straight after the read, while the unit still stands at record 1; the messages about
  // sizes point back to it.
  de4.record1Line = units.lineNumber(in);
  de4ApplySizeDefaults(de4, model.numLayers, model.numRows, model.numCols);
  writeRecord(units, out, "(1X,'MAXIMUM ITERATIONS (EXTERNAL OR INTERNAL) =',I3)", de4.iterMax);
  writeRecord(
      units, out,
      "(1X,'MAXIMUM EQUATIONS IN UPPER PART OF [A]:',I7/1X,'MAXIMUM EQUATIONS IN LOWER PART OF [A]:',I7/1X,'MAXIMUM BAND WIDTH OF [AL] PLUS 1:',I5)",
      de4.MXUP, de4.MXLOW, de4.MXBW);
  const std::int64_t upper = static_cast<std::int64_t>(de4.MXUP) * de4.upperRowWidth;
  de4.locUpperCoef = X.reserve(upper);
  de4.locUpperIndex = X.reserve(upper);
  de4.locLowerBand = X.reserve(static_cast<std::int64_t>(de4.MXLOW) * de4.MXBW);
  de4.locEqNumber = X.reserve(model.numCells);
  de4.locD4Rhs = X.reserve(static_cast<std::int64_t>(de4.MXUP) + de4.MXLOW);
  de4.locHeadChangeCellLog = X.reserve(3 * static_cast<std::int64_t>(de4.iterMax));
  de4.locHeadChangeLog = X.reserve(de4.iterMax);
}

// Reads record 2 and decides where iteration takes place. With a maximum of 1 there is a single
// solve; with IFREQ 3 the solver is called up to iterMax times, one solve each; with IFREQ 1 or 2
// it is called once and loops inside de4Solve. The returned change carries the number of calls.
RunChange de4ReadPrepare(De4Package& de4, const Model& model, WorkArray& X, Units& units) {
  const int in = unitOf(model, Slot::DE4);
  const int out = model.listUnit;
  readFree(units, in, de4.IFREQ, de4.printMode, de4.accelParam, de4.headClose, de4.printInterval);
  if (de4.printMode < 0 || de4.printMode > 2)
    de4.printMode = 0;
  if (de4.accelParam <= 0.0f)
    de4.accelParam = 1.0f;
  if (de4.printInterval < 1)
    de4.printInterval = 999;
  if (de4.IFREQ < 1 || de4.IFREQ > 3) {
    writeRecord(units, out, "(1X/1X,'INVALID VALUE FOR IFREQ PARAMETER:',I8)", de4.IFREQ);
    units.writeLine(out, " DE45 INPUT: " + units.describe(in));
    stopRun(kExitError);
  }
  std::int32_t iterationLimit = 0; // solver calls per time step
  if (de4.iterMax < 2) {
    iterationLimit = 1;
    de4.innerIterMax = 1;
    // A single solve has no later iteration to make up for a scaled step, so the full correction
    // is applied whatever record 2 gave.
    de4.accelParam = 1.0f;
    writeRecord(units, out,
                "(1X/21X,'SOLUTION BY D4 DIRECT SOLVER WITH NO ITERATION'/21X,46('-',),/)");
    if (de4.printMode == 2)
      writeRecord(units, out, "(1X,'PRINTOUT OF MAXIMUM HEAD CHANGE WILL BE SUPPRESSED')");
  } else {
    if (de4.IFREQ == 3) {
      iterationLimit = de4.iterMax;
      de4.innerIterMax = 1;
      writeRecord(
          units, out,
          "(1X/21X,'SOLUTION BY D4 DIRECT SOLVER WITH EXTERNAL',' ITERATION'/21X,52('-',),/)");
    } else {
      iterationLimit = 1;
      de4.innerIterMax = de4.iterMax;
      writeRecord(
          units, out,
          "(1X/21X,'SOLUTION BY D4 DIRECT SOLVER WITH INTERNAL',' ITERATION'/21X,52('-',),/)");
    }
    writeRecord(
        units, out,
        "(1X,'MAXIMUM ITERATIONS =',I3/1X,'RELAXATION-ACCELERATION PARAMETER =',F10.6/1X,'HEAD CHANGE CRITERION FOR CLOSURE =',G15.5/1X,'D4 PRINTOUT INTERVAL =',I4)",
        de4.iterMax, de4.accelParam, de4.headClose, de4.printInterval);
    if (de4.printMode == 1)
      writeRecord(units, out,
                  "(1X,'CONVERGENCE PRINTOUT WILL SHOW ONLY THE NUMBER OF ITERATIONS')");
    if (de4.printMode == 2)
      writeRecord(units, out, "(1X,'CONVERGENCE PRINTOUT WILL BE SUPPRESSED')");
  }
  if (de4.IFREQ == 3)
    writeRecord(
        units, out,
        "(1X,'NON-LINEAR PROBLEM -- [A] MATRIX ELIMINATED',' EVERY TIME EQUATIONS ARE REFORMULATED')");
  else
    writeRecord(
        units, out,
        "(1X,'LINEAR PROBLEM -- [A] MATRIX ELIMINATED ONLY',' WHEN IT CHANGES -- IFREQ=',I1)",
        de4.IFREQ);
  checkSizes(de4, model, X, units);
  return RunChange::settingIterationLimit(iterationLimit);
}

// Solves the equations for one call: decides whether to eliminate, iterates inside when
// innerIterMax is above 1, logs the largest change and sets model.converged. The arrays must have
// been reserved by de4Allocate and the options read by de4ReadPrepare.
void de4Solve(De4Package& de4, Model& model, WorkArray& X, Units& units) {
  const int out = model.listUnit;
  const De4Arrays a = arraysIn(de4, model, X);
  model.converged = 0;

  // IFREQ 3 keeps this true for each call. IFREQ 1 eliminates at the first step of the run and
  // whenever the step length changes, and IFREQ 2 also at the start of each stress period. With
  // lengths 10, 10 and 15 in the first period, both eliminate at steps 1 and 3.
  bool eliminate = true;
  if (de4.IFREQ == 1)
    eliminate = (model.stepIndex == 1 && model.periodIndex == 1) || model.DELT != de4.lastDelt;
  else if (de4.IFREQ == 2)
    eliminate = model.stepIndex == 1 || model.DELT != de4.lastDelt;
  // Nothing to reuse before the first elimination of the run. Stored factors whose
  // numbering no longer matches the variable-head cells (a cell went dry, became a fixed head
  // or was wetted) would solve for cells without an equation and move fixed heads: the
  // matrix is eliminated anew.
  if (de4.eliminations == 0 || !de4NumberingCurrent(a))
    eliminate = true;
  // Stored after the comparisons above, so that the next call compares its step length with this
  // one.
  de4.lastDelt = model.DELT;
  de4.reuseFactor = !eliminate;

  const bool internal = de4.innerIterMax > 1;
  for (std::int32_t t = 1;; ++t) {
    const De4IterationResult r = de4Iterate(de4, a, !de4.reuseFactor);
    if (r.outcome == De4Outcome::TooManyEquations)
      stopTooManyEquations(de4, units, out, unitOf(model, Slot::DE4));
    // The sizes are listed only when an elimination has changed them. This stands before the band
    // width stop, so the listing shows the equation counts ahead of that message.
    if (!de4.reuseFactor &&
        (de4.upperEqCount != de4.printedUpper || de4.lowerEqCount != de4.printedLower ||
         de4.bandWidth1 != de4.printedBand)) {
      writeRecord(units, out,
                  "(1X/1X,I7,' UPPER PART EQS.',I10,' LOWER PART EQS.    BAND WIDTH + 1 =',I5)",
                  de4.upperEqCount, de4.lowerEqCount, de4.bandWidth1);
      de4.printedUpper = de4.upperEqCount;
      de4.printedLower = de4.lowerEqCount;
      de4.printedBand = de4.bandWidth1;
    }
    if (r.outcome == De4Outcome::BandTooWide)
      stopBandTooWide(de4, units, out, unitOf(model, Slot::DE4));
    if (r.outcome == De4Outcome::ZeroPivot) {
      const De4CellPlace c = de4CellPlace(a.eq, r.pivotCell);
      writeRecord(
          units, out,
          "(1X/1X,'DE45: ZERO PIVOT AT LAYER',I4,', ROW',I5,', COLUMN',I5/1X,'THE CELL IS ACTIVE BUT HAS NO CONDUCTANCE TO ANY NEIGHBOUR AND NO'/1X,'STORAGE OR HEAD-DEPENDENT TERM.  CHECK ITS IBOUND AND AQUIFER PROPERTIES.')",
          c.layer, c.row, c.column);
      stopRun(kExitError);
    }
    const De4CellPlace c = de4CellPlace(a.eq, r.changeCell);

    if (model.MXITER == 1 && !internal) {
      // One direct solution: the step is done whatever the change.
      model.converged = 1;
      if (de4.printMode != 2)
        writeRecord(
            units, out,
            "(1X/1X,'MAXIMUM HEAD CHANGE IN TIME STEP',I3,' OF STRESS PERIOD',I3,' =',G15.5,' AT LAYER =',I3,', ROW =',I3,', COL=',I3)",
            model.stepIndex, model.periodIndex, r.change, c.layer, c.row, c.column);
      return;
    }

    // Inner iterations are numbered by this loop, outer ones by the caller's counter. Both start
    // at 1: the third iteration fills headChangeLog[2] and headChangeCellLog[6] to [8].
    const std::int32_t entry = internal ? t : model.iterIndex;
    const auto u = static_cast<std::size_t>(entry - 1);
    a.headChangeLog[u] = r.change;
    a.headChangeCellLog[3 * u] = c.layer;
    a.headChangeCellLog[3 * u + 1] = c.row;
    a.headChangeCellLog[3 * u + 2] = c.column;
    if (std::fabs(r.change) <= de4.headClose)
      model.converged = 1;

    if (internal) {
      // The coefficients do not change within one call, so after the first pass the factors are
      // kept and each further pass only recomputes the residual from the corrected heads.
      de4.reuseFactor = true;
      if (model.converged == 0 && t < de4.innerIterMax)
        continue;
    } else if (model.converged == 0 && entry < model.MXITER) {
      // Not closed and calls remain: the report below is left to the call that ends the step.
      return;
    }

    if (de4.printMode == 2)
      return;
    if (model.stepIndex == 1)
      writeRecord(units, out, "(1X)");
    if (internal)
      writeRecord(units, out,
                  "(1X,I5,' INTERNAL ITERATIONS FOR TIME STEP',I4,' IN STRESS PERIOD',I3)", entry,
                  model.stepIndex, model.periodIndex);
    else
      writeRecord(units, out,
                  "(1X,I5,' EXTERNAL ITERATIONS FOR TIME STEP',I4,' IN STRESS PERIOD',I3)", entry,
                  model.stepIndex, model.periodIndex);
    // The full history is printed when the step failed to close, at the last step of a period and
    // at multiples of the print interval; an interval of 5 adds steps 5, 10 and so on.
    if (de4.printMode == 0 && (model.converged == 0 || model.stepIndex == model.numSteps ||
                               model.stepIndex % de4.printInterval == 0))
      printHeadChangeLog(units, out, a, entry);
    return;
  }
}

} // namespace keldran
