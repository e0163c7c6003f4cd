// Cell equations of small models held in plain vectors, with the solvers' work arrays around
// them: for the solver tests and the solver benchmark.
#pragma once

#include "solver/de4.hpp"
#include "solver/pcg.hpp"
#include "solver/sor.hpp"

#include <cstdint>
#include <vector>

namespace keldran::testing {

// The arrays the formulate phase leaves for a solver, and the heads.
struct Equations {
  std::int32_t nl = 1, nr = 1, nc = 1;
  std::vector<std::int32_t> ibound;
  std::vector<float> cr, cc, cv, hcof, rhs;
  std::vector<double> head;
  std::int32_t cells() const { return nl * nr * nc; }
  std::int32_t at(std::int32_t k, std::int32_t i, std::int32_t j) const {
    return (k * nr + i) * nc + j;
  }
};

// A grid of variable-head cells without conductances, storage or sources, all at `head`.
inline Equations blankEquations(std::int32_t nl, std::int32_t nr, std::int32_t nc, double head) {
  Equations e;
  e.nl = nl;
  e.nr = nr;
  e.nc = nc;
  const auto n = static_cast<std::size_t>(e.cells());
  e.ibound.assign(n, 1);
  e.cr.assign(n, 0.0f);
  e.cc = e.cr;
  e.cv = e.cr;
  e.hcof = e.cr;
  e.rhs = e.cr;
  e.head.assign(n, head);
  return e;
}

// A small linear congruential generator, so every model is the same on every machine.
struct Lcg {
  std::uint32_t s;
  float next() { // in [0, 1)
    s = s * 1664525u + 1013904223u;
    return static_cast<float>(s >> 8) / 16777216.0f;
  }
};

// What sets one family of generated models apart from another.
struct ModelLook {
  double startHead;        // at every variable-head cell
  double fixedHead;        // on the west face of row 1, one more for each further row
  std::int32_t holeFirst;  // with holes: this cell and every holeStride-th after it
  std::int32_t holeStride; //   become inactive
  float pumpBelow;         // a draw below this pumps pumpScale times the draw
  float pumpScale;
  float rechargeAbove; // a draw above this takes in half the draw
  float storage;       // with storage: hcof, with the matching RHS at startHead
};

// A heterogeneous model: log-uniform conductances spanning `contrast` (vertical ones a tenth
// of them), fixed heads on the west face, pumping and recharge at some cells, optional
// storage and inactive cells. Conductances at inactive cells are 0, as the flow package
// leaves them.
Equations makeModel(const ModelLook& look, std::int32_t nl, std::int32_t nr, std::int32_t nc,
                    std::uint32_t seed, float contrast, bool storage, bool holes);

// The grid sizes, the equations and the heads of `e` as the solvers see them.
inline CellEquations cellEquations(Equations& e) {
  CellEquations a;
  a.numLayers = e.nl;
  a.numRows = e.nr;
  a.numCols = e.nc;
  a.ibound = e.ibound;
  a.condRow = e.cr;
  a.condCol = e.cc;
  a.condVert = e.cv;
  a.hcof = e.hcof;
  a.rhs = e.rhs;
  a.headNew = e.head;
  return a;
}

// The conjugate-gradient solver's work vectors and logs, sized as its allocate phase
// reserves them.
struct PcgWork {
  std::vector<float> pcgWork, precondResid, searchDir, cholDiag, headLog, residLog;
  std::vector<std::int32_t> headCells, residCells, firstInner;
};

// The arrays of one conjugate-gradient call on `e`. The three work vectors start at 0 on
// every call; the pivots and the logs are kept from one call to the next, as in X.
inline PcgArrays pcgArrays(Equations& e, PcgWork& w, const PcgPackage& pcg) {
  const auto n = static_cast<std::size_t>(e.cells());
  const auto entries =
      static_cast<std::size_t>(pcg.MXITER) * static_cast<std::size_t>(pcg.innerIterMax);
  w.pcgWork.assign(n, 0.0f);
  w.precondResid.assign(n, 0.0f);
  w.searchDir.assign(n, 0.0f);
  if (w.cholDiag.size() != n)
    w.cholDiag.assign(pcg.precondType == 2 ? 0 : n, 0.0f);
  if (w.headLog.size() != entries) {
    w.headLog.assign(entries, 0.0f);
    w.residLog.assign(entries, 0.0f);
    w.headCells.assign(3 * entries, 0);
    w.residCells.assign(3 * entries, 0);
    w.firstInner.assign(entries, 0);
  }
  PcgArrays a;
  a.eq = cellEquations(e);
  a.pcgWork = w.pcgWork;
  a.precondResid = w.precondResid;
  a.searchDir = w.searchDir;
  a.cholDiag = w.cholDiag;
  a.headChangeLog = w.headLog;
  a.headChangeCellLog = w.headCells;
  a.residLog = w.residLog;
  a.residCellLog = w.residCells;
  a.firstInnerLog = w.firstInner;
  return a;
}

// The slice solver's band matrix, right side and equation numbers.
struct SorWork {
  std::vector<float> band, b;
  std::vector<std::int32_t> eq;
};

// The arrays of slice passes on `e`.
inline SorArrays sorArrays(Equations& e, SorWork& w) {
  const auto slice = static_cast<std::size_t>(e.nl) * static_cast<std::size_t>(e.nc);
  w.band.assign(static_cast<std::size_t>(e.nl + 1) * slice, 0.0f);
  w.b.assign(slice, 0.0f);
  w.eq.assign(slice, 0);
  SorArrays a;
  a.eq = cellEquations(e);
  a.sliceMatrix = w.band;
  a.sliceRHS = w.b;
  a.sliceEqIndex = w.eq;
  return a;
}

// The direct solver's arrays, sized as its allocate phase reserves them for `de4` (whose
// sizes have their defaults applied here); they are kept from one call to the next, as in X.
struct De4Work {
  std::vector<float> upperCoef, lowerBand, d4Rhs, headLog;
  std::vector<std::int32_t> upperIndex, eqNumber, headCells;
};

inline De4Arrays de4Arrays(Equations& e, De4Work& w, De4Package& de4) {
  de4ApplySizeDefaults(de4, e.nl, e.nr, e.nc);
  const auto upper =
      static_cast<std::size_t>(de4.MXUP) * static_cast<std::size_t>(de4.upperRowWidth);
  if (w.upperCoef.size() != upper) {
    w.upperCoef.assign(upper, 0.0f);
    w.upperIndex.assign(upper, 0);
    w.lowerBand.assign(static_cast<std::size_t>(de4.MXLOW) * static_cast<std::size_t>(de4.MXBW),
                       0.0f);
    w.eqNumber.assign(static_cast<std::size_t>(e.cells()), 0);
    w.d4Rhs.assign(static_cast<std::size_t>(de4.MXUP + de4.MXLOW), 0.0f);
    w.headLog.assign(static_cast<std::size_t>(de4.iterMax), 0.0f);
    w.headCells.assign(3 * static_cast<std::size_t>(de4.iterMax), 0);
  }
  De4Arrays a;
  a.eq = cellEquations(e);
  a.upperCoef = w.upperCoef;
  a.upperIndex = w.upperIndex;
  a.lowerBand = w.lowerBand;
  a.eqNumber = w.eqNumber;
  a.d4Rhs = w.d4Rhs;
  a.headChangeLog = w.headLog;
  a.headChangeCellLog = w.headCells;
  return a;
}

// The largest absolute residual of the cell equations `f` at its variable-head cells for the
// heads `h`, formed in 64 bits.
double trueResidual(const Equations& f, const std::vector<double>& h);

// The spread of a set of heads, at least 1: the scale for comparing two solutions.
double headRange(const std::vector<double>& h);

// Expects two head sets to differ by at most `tol`, and names the worst cell when not.
void expectHeadsNear(const std::vector<double>& got, const std::vector<double>& want, double tol);

} // namespace keldran::testing
