// General finite-difference flow: the options, layer types, conductances and storage
// capacities as given, their preparation, and the terms of every iteration.
#include "flow/gfd.hpp"

#include "core/flow_storage.hpp"
#include "core/save_unit.hpp"
#include "core/workarray.hpp"
#include "util/arrays.hpp"
#include "util/format.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <cmath>
#include <span>

namespace keldran {
namespace {

// A stop after a message of its own: the message, then where the input came from.
[[noreturn]] void stopAfter(Units& units, int listUnit, int inUnit) {
  units.beginStopMessage(1); // the message is one line, unless its caller began it
  units.writeLine(listUnit, " GFD1 INPUT: " + units.describe(inUnit));
  stopRun(kExitError);
}

bool convertible(std::int32_t type) {
  return type == 1 || type == 3;
}

// Reads one code a layer and counts the layers into the slices; only type 1 is checked, any
// other code takes the constant conductances and storage of type 0.
void readLayerTypes(FlowLayers& flow, const Model& model, Units& units, int in) {
  const int out = model.listUnit;
  std::array<std::int32_t, kMaxFlowLayers> codes{};
  readRecord(units, in, "(40I2)",
             std::span<std::int32_t>(codes.data(), static_cast<std::size_t>(model.numLayers)));
  writeRecord(units, out, "(1X,5X,'LAYER  AQUIFER TYPE'/1X,5X,19('-',))");
  flow.convCount = 0;
  flow.topCount = 0;
  for (std::int32_t k = 0; k < model.numLayers; ++k) {
    const std::int32_t type = codes[static_cast<std::size_t>(k)];
    writeRecord(units, out, "(1X,I9,I10)", k + 1, type);
    if (type == 1 && k != 0) {
      writeRecord(units, out, "('0','AQUIFER TYPE 1 IS ONLY ALLOWED IN TOP LAYER')");
      stopAfter(units, out, in);
    }
    countLayerType(flow, k, type);
  }
}

// The arrays the phases share.
struct GfdViews {
  IntView ibound;
  DoubleView headNew;
  RealView condRow, condCol, condVert, condPerThickRow, condPerThickCol;
  FlowLayerViews layers;
};

GfdViews gfdViews(const GfdPackage& gfd, const FlowLayers& flow, const Model& model, WorkArray& X) {
  const std::int64_t n = model.numCells;
  const std::int64_t nrc = static_cast<std::int64_t>(model.numRows) * model.numCols;
  GfdViews v;
  v.ibound = X.intView(model.locIBOUND, n);
  v.headNew = X.doubleView(model.locHeadNew, n);
  v.condRow = X.realView(model.locCondRow, n);
  v.condCol = X.realView(model.locCondCol, n);
  v.condVert = X.realView(model.locCondVert, nrc * (model.numLayers - 1));
  v.condPerThickRow = X.realView(gfd.locCondPerThickRow, nrc * flow.convCount);
  v.condPerThickCol = X.realView(gfd.locCondPerThickCol, nrc * flow.convCount);
  v.layers = flowLayerViews(flow, model, X);
  return v;
}

void readLayerArrays(const FlowLayers& flow, const Model& model, GfdViews& v, Units& units,
                     int in) {
  const int out = model.listUnit;
  const std::int32_t nr = model.numRows, nc = model.numCols;
  const std::int64_t nrc = static_cast<std::int64_t>(nr) * nc;
  auto read = [&](std::span<float> values, std::string_view text, std::int32_t k) {
    readRealArray(units, values, arrayTitle(text), nr, nc, k + 1, in, out);
  };
  for (std::int32_t k = 0; k < model.numLayers; ++k) {
    const std::int32_t type = flow.LAYCON[static_cast<std::size_t>(k)];
    const std::int64_t kc = bottomSlice(flow, k);
    const std::int64_t ku = topSlice(flow, k);
    if (flow.steadyState == 0)
      read(slice(v.layers.primaryStorage, nrc, k), "PRIMARY STORAGE CAPACITY", k);
    if (convertible(type)) {
      read(slice(v.condPerThickRow, nrc, kc), "COND/THICK ALONG ROWS", k);
      read(slice(v.condPerThickCol, nrc, kc), "COND/THICK ALONG COLS", k);
      read(slice(v.layers.layerBottom, nrc, kc), "BOTTOM", k);
    } else {
      read(slice(v.condRow, nrc, k), "CONDUCTANCE ALONG ROWS", k);
      read(slice(v.condCol, nrc, k), "CONDUCTANCE ALONG COLS", k);
    }
    if (k < model.numLayers - 1)
      read(slice(v.condVert, nrc, k), "VERTICAL CONDUCTANCE", k);
    if (ku < 0)
      continue;
    if (flow.steadyState == 0)
      read(slice(v.layers.secondaryStorage, nrc, ku), "SEC. STORAGE CAPACITY", k);
    read(slice(v.layers.layerTop, nrc, ku), "TOP", k);
  }
}

// One cell of the grid with its place, for the cell-by-cell steps.
struct GridCell {
  std::int32_t k, i, j;
  std::int64_t rc; // place within the layer
  std::size_t n;   // flat index
  std::int64_t c;  // index in the convertible slices, -1 in other layers
};

// The horizontal conductances of a cell's faces toward the next column and the next row, as
// far as they can be known before the first iteration (per unit thickness in a convertible
// layer); 0 for a face on the edge of the grid.
float horizontalLink(const Model& model, const GfdViews& v, const GridCell& c, bool alongRows) {
  if (alongRows ? c.j >= model.numCols - 1 : c.i >= model.numRows - 1)
    return 0.0f;
  if (c.c >= 0) {
    const auto s = static_cast<std::size_t>(c.c);
    return alongRows ? v.condPerThickRow[s] : v.condPerThickCol[s];
  }
  return alongRows ? v.condRow[c.n] : v.condCol[c.n];
}

// The cell at layer k, row i, column j (0-based) with its place in the layer slices.
GridCell gridCell(const FlowLayers& flow, const Model& model, std::int32_t k, std::int32_t i,
                  std::int32_t j) {
  const std::int64_t nrc = static_cast<std::int64_t>(model.numRows) * model.numCols;
  const std::int64_t rc = static_cast<std::int64_t>(i) * model.numCols + j;
  const std::int64_t kc = bottomSlice(flow, k);
  return {k, i, j, rc, static_cast<std::size_t>(k * nrc + rc), kc < 0 ? -1 : kc * nrc + rc};
}

// No water passes into or out of an inactive cell: every conductance that touches it is 0.
void isolateInactiveCell(const Model& model, GfdViews& v, const GridCell& c) {
  const auto ncs = static_cast<std::size_t>(model.numCols);
  const auto nrcs = ncs * static_cast<std::size_t>(model.numRows);
  const std::size_t n = c.n;
  if (c.k < model.numLayers - 1)
    v.condVert[n] = 0.0f;
  if (c.k > 0)
    v.condVert[n - nrcs] = 0.0f;
  v.condCol[n] = 0.0f;
  if (c.i > 0)
    v.condCol[n - ncs] = 0.0f;
  v.condRow[n] = 0.0f;
  if (c.j > 0)
    v.condRow[n - 1] = 0.0f;
  if (c.c < 0)
    return;
  const auto s = static_cast<std::size_t>(c.c);
  v.condPerThickRow[s] = 0.0f;
  v.condPerThickCol[s] = 0.0f;
  if (c.j > 0)
    v.condPerThickRow[s - 1] = 0.0f;
  if (c.i > 0)
    v.condPerThickCol[s - ncs] = 0.0f;
}

// True when none of the six faces of the cell can carry water.
bool hasNoConnection(const FlowLayers& flow, const Model& model, const GfdViews& v,
                     const GridCell& c) {
  const auto nrcs =
      static_cast<std::size_t>(model.numCols) * static_cast<std::size_t>(model.numRows);
  const bool noDown = c.k == model.numLayers - 1 || v.condVert[c.n] == 0.0f;
  const bool noUp = c.k == 0 || v.condVert[c.n - nrcs] == 0.0f;
  const bool noLeft =
      c.j == 0 || horizontalLink(model, v, gridCell(flow, model, c.k, c.i, c.j - 1), true) == 0.0f;
  const bool noBehind =
      c.i == 0 || horizontalLink(model, v, gridCell(flow, model, c.k, c.i - 1, c.j), false) == 0.0f;
  return noDown && noUp && noLeft && noBehind && horizontalLink(model, v, c, true) == 0.0f &&
         horizontalLink(model, v, c, false) == 0.0f;
}

} // namespace

float gfdFaceThickness(float b1, float b2, bool alongRows) {
  const float r = (1.0f / b1) * b2;
  if (r == 0.0f)
    return 0.0f;
  // Strongly different thicknesses take the logarithmic mean, which the arithmetic one
  // approaches for similar ones.
  const bool logarithmic = alongRows ? (r >= 1.25f || r <= 0.8f) : (r >= 1.25f || r < 0.8f);
  if (logarithmic)
    return (b2 - b1) / std::log(r);
  return (b1 + b2) * 0.5f;
}

void gfdAllocate(GfdPackage& gfd, FlowLayers& flow, Model& model, WorkArray& X, Units& units) {
  const int in = unitOf(model, Slot::GFD);
  const int out = model.listUnit;
  writeRecord(
      units, out,
      "('0','GFD1 -- GENERAL FINITE-DIFFERENCE FLOW PACKAGE, ','VERSION 1, 9/19/89 INPUT READ FROM UNIT',I3)",
      in);
  readRecord(units, in, "(2I10)", flow.steadyState, flow.cbcUnit);
  flow.dryHead = kGfdDryHead;
  if (flow.steadyState == 0)
    writeRecord(units, out, "(1X,'TRANSIENT SIMULATION')");
  else
    writeRecord(units, out, "(1X,'STEADY-STATE SIMULATION')");
  if (flow.cbcUnit > 0)
    writeRecord(units, out, "(1X,'CELL BUDGET WILL BE SAVED ON UNIT',I3)", flow.cbcUnit);
  checkSaveUnit(model, units, flow.cbcUnit, {"GFD1", "RECORD 1", "CELL-BY-CELL FLOWS", in});
  if (flow.cbcUnit < 0)
    writeRecord(units, out, "(1X,'CONSTANT HEAD CELL-BY-CELL FLOWS WILL BE PRINTED')");
  if (model.numLayers > kMaxFlowLayers) {
    units.beginStopMessage();
    writeRecord(
        units, out,
        "('0','YOU HAVE SPECIFIED MORE THAN 200 MODEL LAYERS'/1X,'SPACE IS RESERVED FOR A MAXIMUM OF 200 LAYERS IN ARRAY LAYCON')");
    stopAfter(units, out, in);
  }
  readLayerTypes(flow, model, units, in);

  const std::int64_t layerCells = static_cast<std::int64_t>(model.numRows) * model.numCols;
  const bool transient = flow.steadyState == 0;
  flow.locPrimaryStorage = X.reserve(transient ? model.numCells : 0);
  flow.locSecondaryStorage = X.reserve(transient ? layerCells * flow.topCount : 0);
  flow.locLayerBottom = X.reserve(layerCells * flow.convCount);
  gfd.locCondPerThickRow = X.reserve(layerCells * flow.convCount);
  gfd.locCondPerThickCol = X.reserve(layerCells * flow.convCount);
  flow.locLayerTop = X.reserve(layerCells * flow.topCount);
}

void gfdReadPrepare(const GfdPackage& gfd, const FlowLayers& flow, Model& model, WorkArray& X,
                    Units& units) {
  const int in = unitOf(model, Slot::GFD);
  const int out = model.listUnit;
  GfdViews v = gfdViews(gfd, flow, model, X);
  const std::int32_t nl = model.numLayers, nr = model.numRows, nc = model.numCols;
  const std::int64_t nrc = static_cast<std::int64_t>(nr) * nc;
  // The widths are not used here, but other packages read them.
  readReal1D(units, X.realView(model.locDELR, nc), arrayTitle("DELR"), nc, in, out);
  readReal1D(units, X.realView(model.locDELC, nr), arrayTitle("DELC"), nr, in, out);
  // A convertible layer gets its horizontal conductances in every iteration; until then,
  // and on the faces past the grid's edge, they are 0.
  for (std::int32_t k = 0; k < nl; ++k) {
    if (!convertible(flow.LAYCON[static_cast<std::size_t>(k)]))
      continue;
    for (auto* a : {&v.condRow, &v.condCol}) {
      const std::span<float> s = slice(*a, nrc, k);
      std::fill(s.begin(), s.end(), 0.0f);
    }
  }
  readLayerArrays(flow, model, v, units, in);

  for (std::int32_t k = 0; k < nl; ++k)
    for (std::int32_t i = 0; i < nr; ++i)
      for (std::int32_t j = 0; j < nc; ++j) {
        const GridCell c = gridCell(flow, model, k, i, j);
        if (v.ibound[c.n] == 0)
          isolateInactiveCell(model, v, c);
      }
  // A cell that can exchange water with no neighbour has no equation worth solving: it
  // leaves the model with a recognisable head.
  for (std::int32_t k = 0; k < nl; ++k)
    for (std::int32_t i = 0; i < nr; ++i)
      for (std::int32_t j = 0; j < nc; ++j) {
        const GridCell c = gridCell(flow, model, k, i, j);
        if (v.ibound[c.n] == 0 || !hasNoConnection(flow, model, v, c))
          continue;
        v.ibound[c.n] = 0;
        v.headNew.set(c.n, static_cast<double>(kGfdEliminatedHead));
        writeRecord(
            units, out,
            "(1X,'NODE (LAYER,ROW,COL)',3I4,' ELIMINATED BECAUSE ALL CONDUCTANCES TO NODE ARE 0')",
            k + 1, i + 1, j + 1);
      }
}

namespace {

// The water table of a convertible cell has fallen below its bottom: the cell leaves the
// model for good (a constant-head cell too) and loses its vertical conductances.
void dryCell(const Model& model, GfdViews& v, Units& units, const GridCell& c) {
  writeRecord(
      units, model.listUnit,
      "('0',10('*',),'NODE',3I4,' (LAYER,ROW,COL) WENT DRY',' AT ITERATION =',I3,'  TIME STEP =',I3,'  STRESS PERIOD =',I3)",
      c.k + 1, c.i + 1, c.j + 1, model.iterIndex, model.stepIndex, model.periodIndex);
  const auto nrcs =
      static_cast<std::size_t>(model.numCols) * static_cast<std::size_t>(model.numRows);
  v.headNew.set(c.n, static_cast<double>(kGfdDryHead));
  v.condCol[c.n] = 0.0f;
  v.ibound[c.n] = 0;
  if (c.k < model.numLayers - 1)
    v.condVert[c.n] = 0.0f;
  if (c.k > 0)
    v.condVert[c.n - nrcs] = 0.0f;
}

// Puts the saturated thickness of every cell of convertible layer k into its condCol slice:
// from the head (or the top of a layer of type 3, when the head stands above it) down to the
// bottom; 0 for inactive cells and for cells that go dry now.
void layerThicknesses(const FlowLayers& flow, const Model& model, GfdViews& v, Units& units,
                      std::int32_t k) {
  const std::int64_t nrc = static_cast<std::int64_t>(model.numRows) * model.numCols;
  const std::int64_t ku = topSlice(flow, k);
  for (std::int32_t i = 0; i < model.numRows; ++i)
    for (std::int32_t j = 0; j < model.numCols; ++j) {
      const GridCell c = gridCell(flow, model, k, i, j);
      if (v.ibound[c.n] == 0) {
        v.condCol[c.n] = 0.0f;
        continue;
      }
      double hx = v.headNew.get(c.n);
      if (ku >= 0) {
        const double top =
            static_cast<double>(v.layers.layerTop[static_cast<std::size_t>(ku * nrc + c.rc)]);
        if (top < hx)
          hx = top;
      }
      const float thickness = static_cast<float>(
          hx - static_cast<double>(v.layers.layerBottom[static_cast<std::size_t>(c.c)]));
      if (thickness > 0.0f) {
        v.condCol[c.n] = thickness;
        continue;
      }
      dryCell(model, v, units, c);
    }
}

// Turns the thicknesses of layer k into the conductances toward the next column and row:
// the conductance per unit thickness times the face's mean thickness. Each cell reads the
// thicknesses of later cells before they are overwritten.
void thicknessConductances(const FlowLayers& flow, const Model& model, GfdViews& v,
                           std::int32_t k) {
  const auto ncs = static_cast<std::size_t>(model.numCols);
  for (std::int32_t i = 0; i < model.numRows; ++i)
    for (std::int32_t j = 0; j < model.numCols; ++j) {
      const GridCell c = gridCell(flow, model, k, i, j);
      const auto s = static_cast<std::size_t>(c.c);
      const float b1 = v.condCol[c.n];
      if (b1 == 0.0f) {
        v.condRow[c.n] = 0.0f;
        continue;
      }
      if (j < model.numCols - 1)
        v.condRow[c.n] = gfdFaceThickness(b1, v.condCol[c.n + 1], true) * v.condPerThickRow[s];
      if (i < model.numRows - 1)
        v.condCol[c.n] = gfdFaceThickness(b1, v.condCol[c.n + ncs], false) * v.condPerThickCol[s];
    }
}

// A cell of type 2 or 3 whose head is below its top takes water from the cell above as if
// its own head stood at the top: that flow no longer depends on the cell's head. A cell
// above such a cell drains into it likewise, with the lower head of the iteration's start.
void correctPartlySaturated(const FlowLayers& flow, const Model& model, GfdViews& v, RealView hcof,
                            RealView rhs) {
  const std::int32_t nl = model.numLayers;
  const std::int64_t nrc = static_cast<std::int64_t>(model.numRows) * model.numCols;
  for (std::int32_t k = 0; k < nl; ++k) {
    const std::int64_t ku = topSlice(flow, k);
    const bool fromAbove = k > 0 && ku >= 0;
    const std::int64_t kuBelow = k < nl - 1 ? topSlice(flow, k + 1) : -1;
    if (!fromAbove && kuBelow < 0)
      continue;
    for (std::int64_t rc = 0; rc < nrc; ++rc) {
      const auto n = static_cast<std::size_t>(k * nrc + rc);
      if (v.ibound[n] <= 0)
        continue;
      if (fromAbove) {
        const float top = v.layers.layerTop[static_cast<std::size_t>(ku * nrc + rc)];
        const float cvUp = v.condVert[n - static_cast<std::size_t>(nrc)];
        if (static_cast<double>(top) > v.headNew.get(n)) {
          rhs[n] = rhs[n] + top * cvUp;
          hcof[n] = hcof[n] + cvUp;
        }
      }
      if (kuBelow >= 0) {
        const double top =
            static_cast<double>(v.layers.layerTop[static_cast<std::size_t>(kuBelow * nrc + rc)]);
        const double h = v.headNew.get(n + static_cast<std::size_t>(nrc));
        if (top > h)
          rhs[n] = static_cast<float>(static_cast<double>(rhs[n]) -
                                      (top - h) * static_cast<double>(v.condVert[n]));
      }
    }
  }
}

} // namespace

void gfdFormulate(const GfdPackage& gfd, const FlowLayers& flow, const Model& model, WorkArray& X,
                  Units& units) {
  GfdViews v = gfdViews(gfd, flow, model, X);
  for (std::int32_t k = 0; k < model.numLayers; ++k) {
    if (!convertible(flow.LAYCON[static_cast<std::size_t>(k)]))
      continue;
    layerThicknesses(flow, model, v, units, k);
    thicknessConductances(flow, model, v, k);
  }
  if (flow.steadyState == 0)
    addFlowStorageTerms(flow, model, X);
  correctPartlySaturated(flow, model, v, X.realView(model.locHcof, model.numCells),
                         X.realView(model.locRHS, model.numCells));
}

} // namespace keldran
