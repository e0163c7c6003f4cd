// Block-centred flow: the options, layer codes, aquifer arrays and their one-time preparation.
#include "flow/bcf.hpp"

#include "core/save_unit.hpp"
#include "core/workarray.hpp"
#include "flow/bcf_conductance.hpp"
#include "flow/bcf_views.hpp"
#include "util/arrays.hpp"
#include "util/format.hpp"
#include "util/freeform.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <string_view>

namespace keldran {
namespace {

// The printed names of the interblock codes 0, 10, 20, 30.
constexpr std::array<std::string_view, 4> kAverageNames = {"HARMONIC    ", "ARITHMETIC  ",
                                                           "LOGARITHMIC ", "*UNCONFINED*"};

// A stop after a message of its own: the message, then where the input came from.
[[noreturn]] void stopAfter(Units& units, int listUnit, int inUnit) {
  units.beginStopMessage(1); // the message is one line, unless its caller began it
  units.writeLine(listUnit, " BCF5 INPUT: " + units.describe(inUnit));
  stopRun(kExitError);
}

// Fills the BCF options from the first record, in free or fixed form. Only the fixed form falls
// back to the two-value layout, and only there does an inactive wetting flag replace the dry head
// with 1.0e30; the free form keeps the dry head that the record gives.
void readOptionsRecord(BcfPackage& bcf, FlowLayers& flow, const Model& model, Units& units,
                       int in) {
  const int out = model.listUnit;
  if (model.freeFormat != 0) {
    readFree(units, in, flow.steadyState, flow.cbcUnit, bcf.dryHead, bcf.wettingActive,
             bcf.wettingFactor, bcf.wettingInterval, bcf.wetHeadMethod);
    return;
  }
  const ReadResult r = tryReadRecord(units, in, "(2I10,F10.0,I10,F10.0,2I10)", flow.steadyState,
                                     flow.cbcUnit, bcf.dryHead, bcf.wettingActive, bcf.wettingFactor,
                                     bcf.wettingInterval, bcf.wetHeadMethod);
  if (r.status == ReadStatus::EndOfFile) {
    units.writeLine(out, " END OF FILE WHILE READING THE FIRST RECORD OF THE BCF5 INPUT");
    stopAfter(units, out, in);
  }
  if (r.status == ReadStatus::BadValue) {
    // A deck of the older two-value layout: the record is read again for those two only.
    bcf.dryHead = 1.0e30f;
    bcf.wettingActive = 0;
    // The failed attempt has already consumed the record, so the unit steps back before the same
    // line is read again as two integers. The wetting factor, interval and method are not reset
    // here; with the flag at 0, printOptions returns before it uses them.
    units.backspace(in);
    readRecord(units, in, "(2I10)", flow.steadyState, flow.cbcUnit);
    return;
  }
  if (bcf.wettingActive == 0)
    bcf.dryHead = 1.0e30f;
}

// Besides printing, this raises a wetting interval below 1 to 1, which is why it takes the package
// by non-const reference: an interval of 0 in the input is both listed and kept as 1. The change
// is made only when wetting is active.
void printOptions(BcfPackage& bcf, const FlowLayers& flow, const Model& model, Units& units) {
  const int out = model.listUnit;
  if (flow.steadyState == 0)
    writeRecord(units, out, "(1X,'TRANSIENT SIMULATION')");
  else
    writeRecord(units, out, "(1X,'STEADY-STATE SIMULATION')");
  // The sign of cbcUnit carries the choice: negative prints constant-head flows, positive is the
  // unit to save on, and 0 gives neither line.
  if (flow.cbcUnit < 0)
    writeRecord(units, out,
                "(1X,'CONSTANT-HEAD CELL-BY-CELL FLOWS WILL BE PRINTED',' WHEN ICBCFL IS NOT 0')");
  if (flow.cbcUnit > 0)
    writeRecord(units, out, "(1X,'CELL-BY-CELL FLOWS WILL BE SAVED ON UNIT',I3)", flow.cbcUnit);
  writeRecord(units, out, "(1X,'HEAD AT CELLS THAT CONVERT TO DRY=',G13.5)", bcf.dryHead);
  if (bcf.wettingActive == 0) {
    writeRecord(units, out, "(1X,'WETTING CAPABILITY IS NOT ACTIVE')");
    return;
  }
  writeRecord(units, out, "(1X,'WETTING CAPABILITY IS ACTIVE')");
  if (bcf.wettingInterval < 1)
    bcf.wettingInterval = 1;
  writeRecord(units, out, "(1X,'WETTING FACTOR=',F10.5,'     WETTING ITERATION INTERVAL=',I4)",
              bcf.wettingFactor, bcf.wettingInterval);
  writeRecord(units, out,
              "(1X,'FLAG THAT SPECIFIES THE EQUATION TO USE FOR HEAD',' AT WETTED CELLS=',I4)",
              bcf.wetHeadMethod);
}

// Splits each layer's combined code into type and interblock code, prints the table and
// stops at the first code that cannot be used.
void readLayerCodes(BcfPackage& bcf, FlowLayers& flow, const Model& model, Units& units, int in) {
  const int out = model.listUnit;
  // The buffer has a fixed size and the span over it covers numLayers entries, so bcfAllocate must
  // have refused models with more than kMaxBcfLayers layers before this runs.
  std::array<std::int32_t, kMaxBcfLayers> codes{};
  const std::span<std::int32_t> layerCodes(codes.data(), static_cast<std::size_t>(model.numLayers));
  // In fixed form each code takes two columns, 40 to a record, so a model of 45 layers needs two
  // records.
  readFixedOrFree(units, in, model.freeFormat, "(40I2)", layerCodes);

  writeRecord(units, out, "(1X,5X,'LAYER  LAYER-TYPE CODE     INTERBLOCK T'/1X,5X,44('-',))");
  flow.convCount = 0;
  flow.topCount = 0;
  for (std::int32_t k = 0; k < model.numLayers; ++k) {
    std::int32_t code = codes[static_cast<std::size_t>(k)];
    // A constant-transmissivity layer cannot use the unconfined rule; it averages
    // logarithmically instead.
    if (code == 30 || code == 32)
      code -= 10;
    // Integer division strips the units digit: code 23 gives average 20 and type 3. Codes 30 and
    // 32 have become 20 and 22 by now, so they end as logarithmic layers of types 0 and 2.
    const std::int32_t average = (code / 10) * 10;
    // This has to precede the table row below, since average / 10 indexes the four names there. A
    // code of -12 gives -10 and stops here, whereas -5 truncates to average 0 and is caught later
    // as type -5.
    if (average < 0 || average > 30) {
      writeRecord(units, out, "(1X,'INVALID INTERBLOCK T CODE:',I4)", average);
      stopAfter(units, out, in);
    }
    const std::int32_t type = code - average;
    const auto ks = static_cast<std::size_t>(k);
    bcf.LAYAVG[ks] = average;
    flow.LAYCON[ks] = type;
    writeRecord(units, out, "(1X,I9,I13,I11,' -- ',A)", k + 1, type, average,
                kAverageNames[static_cast<std::size_t>(average / 10)]);
    // The row is printed before the type is tested, so the listing shows the layer and code that
    // caused the stop. Code 14, for example, is listed as type 4 with average 10 and then refused.
    if (type < 0 || type > 3) {
      writeRecord(units, out, "(1X,'INVALID LAYER TYPE:',I4)", type);
      stopAfter(units, out, in);
    }
    if (type == 1 && k != 0) {
      writeRecord(units, out, "(1X/1X,'LAYER TYPE 1 IS ONLY ALLOWED IN TOP LAYER')");
      stopAfter(units, out, in);
    }
    // The layer is counted only once its type has passed the checks. bcfAllocate sizes the compact
    // arrays from convCount and topCount after the loop.
    countLayerType(flow, k, type);
    // After the change made to codes 30 and 32, only 31 and 33 can reach this test with the
    // unconfined average.
    if (model.IAPART == 0 && average == kAverageUnconfined) {
      writeRecord(
          units, out,
          "(1X,'IAPART IN BAS PACKAGE MUST BE NONZERO',' WHEN INTERBLOCK T IS *UNCONFINED*')");
      stopAfter(units, out, in);
    }
  }
}

} // namespace

// Reads the options and layer codes, then reserves the package's space in the work array. The
// codes must come first because the reservations depend on the layer counts they yield. No aquifer
// array is read here; bcfReadPrepare does that later through views built on the offsets stored
// below.
void bcfAllocate(BcfPackage& bcf, FlowLayers& flow, Model& model, WorkArray& X, Units& units) {
  const int in = unitOf(model, Slot::BCF);
  const int out = model.listUnit;
  writeRecord(
      units, out,
      "(1X/1X,'BCF5 -- BLOCK-CENTERED FLOW PACKAGE, VERSION 5',', 9/1/93',' INPUT READ FROM UNIT',I3)",
      in);
  readOptionsRecord(bcf, flow, model, units, in);
  // The copy in FlowLayers is taken after readOptionsRecord, which may have replaced the value
  // read with 1.0e30.
  flow.dryHead = bcf.dryHead;
  printOptions(bcf, flow, model, units);
  checkSaveUnit(model, units, flow.cbcUnit, {"BCF5", "RECORD 1", "CELL-BY-CELL FLOWS", in});
  if (model.numLayers > kMaxBcfLayers) {
    // This message runs over several lines, so it is begun before the first of them instead of
    // being left to stopAfter.
    units.beginStopMessage();
    writeRecord(
        units, out,
        "(1X/1X,'YOU HAVE SPECIFIED MORE THAN 200 MODEL LAYERS'/1X,'SPACE IS RESERVED FOR A MAXIMUM OF 200 LAYERS IN ARRAYS LAYCON',' AND LAYAVG')");
    stopAfter(units, out, in);
  }
  readLayerCodes(bcf, flow, model, units, in);

  // Widening one factor first makes the product 64-bit, so a large grid does not overflow 32-bit
  // arithmetic.
  const std::int64_t layerCells = static_cast<std::int64_t>(model.numRows) * model.numCols;
  const bool transient = flow.steadyState == 0;
  const bool wetting = bcf.wettingActive != 0;
  // Arrays that the run does not need are reserved with length 0. The lengths here and those in
  // bcfViews must be changed together, or a view would reach beyond its own reservation.
  flow.locPrimaryStorage = X.reserve(transient ? model.numCells : 0);
  flow.locSecondaryStorage = X.reserve(transient ? layerCells * flow.topCount : 0);
  bcf.locAnisotropy = X.reserve(model.numLayers);
  // Bottoms, hydraulic conductivities and WETDRY take one slice per layer of type 1 or 3, tops and
  // secondary storage one per layer of type 2 or 3. Layers of types 1, 3 and 0 thus need two
  // slices of the first kind and one of the second.
  flow.locLayerBottom = X.reserve(layerCells * flow.convCount);
  bcf.locHydCond = X.reserve(layerCells * flow.convCount);
  flow.locLayerTop = X.reserve(layerCells * flow.topCount);
  bcf.locWETDRY = X.reserve(wetting ? layerCells * flow.convCount : 0);
  // Vertical conductances belong to the interfaces between layers, one fewer than the layers, so a
  // single-layer model reserves nothing.
  bcf.locCondVertSaved = X.reserve(wetting ? layerCells * (model.numLayers - 1) : 0);
}

namespace {

// Every cell width divides a conductance; a zero one is refused where it is read.
void checkWidths(Units& units, int listUnit, int in, std::span<const float> widths,
                 std::string_view name, std::string_view along) {
  for (std::size_t n = 0; n < widths.size(); ++n) {
    if (widths[n] != 0.0f)
      continue;
    writeRecord(units, listUnit, "(1X/1X,A,' OF ',A,I6,' IS ZERO; A CELL WIDTH CANNOT BE ZERO')",
                name, along, static_cast<std::int32_t>(n + 1));
    stopAfter(units, listUnit, in);
  }
}

// Reads the arrays layer by layer. The order of the calls is the order of the input, and each
// condition decides whether an array is expected at all, so moving or dropping a read would shift
// every later one.
void readLayerArrays(const BcfPackage& bcf, const FlowLayers& flow, const Model& model,
                     const BcfViews& v, Units& units, int in) {
  const int out = model.listUnit;
  const std::int32_t nr = model.numRows, nc = model.numCols;
  const std::int64_t nrc = static_cast<std::int64_t>(nr) * nc;
  for (std::int32_t k = 0; k < model.numLayers; ++k) {
    const auto ks = static_cast<std::size_t>(k);
    const std::int32_t type = flow.LAYCON[ks];
    // kc and ku are positions in the compact arrays, which skip layers without such data, while k
    // indexes the arrays that cover the whole grid. Mixing them would address another layer's
    // values.
    const std::int64_t kc = bottomSlice(flow, k);
    const std::int64_t ku = topSlice(flow, k);
    const bool convertible = type == 1 || type == 3;
    if (flow.steadyState == 0)
      readRealArray(units, slice(v.primaryStorage, nrc, k), arrayTitle("PRIMARY STORAGE COEF"), nr,
                    nc, k + 1, in, out);
    if (convertible) {
      readRealArray(units, slice(v.hydCond, nrc, kc), arrayTitle("HYD. COND. ALONG ROWS"), nr, nc,
                    k + 1, in, out);
      readRealArray(units, slice(v.layerBottom, nrc, kc), arrayTitle("BOTTOM"), nr, nc, k + 1, in,
                    out);
    } else {
      // Transmissivity is held in condCol for the time being; bcfReadPrepare hands it to
      // horizontalConductance from there. Convertible layers keep hydraulic conductivity in an
      // array of their own instead.
      readRealArray(units, slice(v.condCol, nrc, k), arrayTitle("TRANSMIS. ALONG ROWS"), nr, nc,
                    k + 1, in, out);
    }
    // Slice k of condVert joins layer k to the one below, so the bottom layer has nothing to read.
    if (k < model.numLayers - 1)
      readRealArray(units, slice(v.condVert, nrc, k), arrayTitle("VERT HYD COND /THICKNESS"), nr,
                    nc, k + 1, in, out);
    if (type == 2 || type == 3) {
      if (flow.steadyState == 0)
        readRealArray(units, slice(v.secondaryStorage, nrc, ku),
                      arrayTitle("SECONDARY STORAGE COEF"), nr, nc, k + 1, in, out);
      readRealArray(units, slice(v.layerTop, nrc, ku), arrayTitle("TOP"), nr, nc, k + 1, in, out);
    }
    if (convertible && bcf.wettingActive != 0)
      readRealArray(units, slice(v.WETDRY, nrc, kc), arrayTitle("WETDRY PARAMETER"), nr, nc, k + 1,
                    in, out);
  }
}

// A cell that can exchange water with no neighbour has no equation worth solving: it leaves
// the model with a recognisable head.
void cutOffIsolatedCells(const BcfPackage& bcf, const FlowLayers& flow, const Model& model,
                         BcfViews& v, Units& units) {
  const std::int32_t nl = model.numLayers, nr = model.numRows, nc = model.numCols;
  const std::int64_t nrc = static_cast<std::int64_t>(nr) * nc;
  const bool wetting = bcf.wettingActive != 0;
  for (std::int32_t k = 0; k < nl; ++k) {
    const auto ks = static_cast<std::size_t>(k);
    const std::int32_t type = flow.LAYCON[ks];
    const bool convertible = type == 1 || type == 3;
    const std::int64_t kc = bottomSlice(flow, k);
    for (std::int32_t i = 0; i < nr; ++i) {
      for (std::int32_t j = 0; j < nc; ++j) {
        const std::int64_t rc = static_cast<std::int64_t>(i) * nc + j;
        const auto n = static_cast<std::size_t>(k * nrc + rc);
        // The order of the tests matters: WETDRY has no elements when wetting is off and no slice
        // for a layer that is not convertible, so it is indexed only after both are known.
        const bool canRewet =
            convertible && wetting && v.WETDRY[static_cast<std::size_t>(kc * nrc + rc)] != 0.0f;
        // A cell that may re-wet is judged by the conductances it had before any cell was
        // made inactive, whatever its own state now.
        const RealView vert = canRewet ? v.condVertSaved : v.condVert;
        const bool noDown = k == nl - 1 || vert[n] == 0.0f;
        // The link upward is stored with the cell above, one layer's worth of cells earlier. In a
        // single-layer model noUp and noDown are both true, and the horizontal value alone
        // decides.
        const bool noUp = k == 0 || vert[n - static_cast<std::size_t>(nrc)] == 0.0f;
        // This relies on condCol still holding transmissivity, so the function must run before
        // horizontalConductance.
        const float horizontal =
            convertible ? v.hydCond[static_cast<std::size_t>(kc * nrc + rc)] : v.condCol[n];
        // Only cells that are already inactive and cannot re-wet are passed over; constant-head
        // cells, with a negative IBOUND, are examined like active ones.
        if (!canRewet && v.ibound[n] == 0)
          continue;
        if (!(noDown && noUp && horizontal == 0.0f))
          continue;
        v.ibound[n] = 0;
        v.headNew.set(n, static_cast<double>(kEliminatedHead));
        // Clearing WETDRY as well takes away the cell's ability to re-wet, which IBOUND 0 alone
        // would leave in place.
        if (canRewet)
          v.WETDRY[static_cast<std::size_t>(kc * nrc + rc)] = 0.0f;
        writeRecord(
            units, model.listUnit,
            "(1X,'NODE (LAYER,ROW,COL)',3I4,' ELIMINATED BECAUSE ALL CONDUCTANCES TO NODE ARE 0')",
            k + 1, i + 1, j + 1);
      }
    }
  }
}

} // namespace

// Builds the views from the stored offsets, so bcfAllocate must have run first. Storage, bottoms
// and tops come from the views of FlowLayers; the rest is laid out here with the lengths that were
// reserved, including 0 for the wetting arrays when wetting is off.
BcfViews bcfViews(const BcfPackage& bcf, const FlowLayers& flow, const Model& model, WorkArray& X) {
  const std::int64_t n = model.numCells;
  const std::int64_t nrc = static_cast<std::int64_t>(model.numRows) * model.numCols;
  const bool wetting = bcf.wettingActive != 0;
  const FlowLayerViews layers = flowLayerViews(flow, model, X);
  BcfViews v;
  v.condRow = X.realView(model.locCondRow, n);
  v.condCol = X.realView(model.locCondCol, n);
  v.condVert = X.realView(model.locCondVert, nrc * (model.numLayers - 1));
  v.DELR = X.realView(model.locDELR, model.numCols);
  v.DELC = X.realView(model.locDELC, model.numRows);
  v.ibound = X.intView(model.locIBOUND, n);
  v.headNew = X.doubleView(model.locHeadNew, n);
  v.primaryStorage = layers.primaryStorage;
  v.secondaryStorage = layers.secondaryStorage;
  v.anisotropy = X.realView(bcf.locAnisotropy, model.numLayers);
  v.layerBottom = layers.layerBottom;
  v.hydCond = X.realView(bcf.locHydCond, nrc * flow.convCount);
  v.layerTop = layers.layerTop;
  v.WETDRY = X.realView(bcf.locWETDRY, wetting ? nrc * flow.convCount : 0);
  v.condVertSaved = X.realView(bcf.locCondVertSaved, wetting ? nrc * (model.numLayers - 1) : 0);
  return v;
}

// Reads the arrays and turns them in place into the quantities used for solving. The steps depend
// on their order: vertical conductances are saved before inactive cells blank them, isolated cells
// are sought while condCol still holds transmissivity, and horizontal conductances come after
// that.
void bcfReadPrepare(BcfPackage& bcf, const FlowLayers& flow, Model& model, WorkArray& X,
                    Units& units) {
  const int in = unitOf(model, Slot::BCF);
  const int out = model.listUnit;
  BcfViews v = bcfViews(bcf, flow, model, X);
  const std::int32_t nl = model.numLayers, nr = model.numRows, nc = model.numCols;
  const std::int64_t nrc = static_cast<std::int64_t>(nr) * nc;

  readReal1D(units, v.anisotropy, arrayTitle("COLUMN TO ROW ANISOTROPY"), nl, in, out);
  readReal1D(units, v.DELR, arrayTitle("DELR"), nc, in, out);
  // Widths are checked straight after each is read, so the message about the input appears before
  // any layer array is taken.
  checkWidths(units, out, in, v.DELR, "DELR", "COLUMN");
  readReal1D(units, v.DELC, arrayTitle("DELC"), nr, in, out);
  checkWidths(units, out, in, v.DELC, "DELC", "ROW");
  readLayerArrays(bcf, flow, model, v, units, in);

  // The leakance read times the cell area is the conductance between the two layers.
  for (std::int32_t k = 0; k < nl - 1; ++k)
    for (std::int32_t i = 0; i < nr; ++i)
      for (std::int32_t j = 0; j < nc; ++j) {
        const auto n = static_cast<std::size_t>(k * nrc + i * nc + j);
        // A leakance of 0.001 in a cell 100 by 50 becomes a conductance of 5.
        v.condVert[n] = v.DELC[static_cast<std::size_t>(i)] * v.DELR[static_cast<std::size_t>(j)] *
                        v.condVert[n];
      }
  // The copy must be made before the next loop clears links of inactive cells, because
  // cutOffIsolatedCells judges cells that may re-wet by these values.
  if (bcf.wettingActive != 0)
    std::copy(v.condVert.begin(), v.condVert.end(), v.condVertSaved.begin());

  // No water passes into or out of an inactive cell.
  for (std::int32_t k = 0; k < nl; ++k)
    for (std::int64_t rc = 0; rc < nrc; ++rc) {
      const auto n = static_cast<std::size_t>(k * nrc + rc);
      // Only IBOUND 0 counts as inactive; constant-head cells are negative and keep their links.
      if (v.ibound[n] != 0)
        continue;
      if (k < nl - 1)
        v.condVert[n] = 0.0f;
      // The link to the layer above lives in that layer's entry, so both entries have to be
      // cleared to close the cell vertically.
      if (k > 0)
        v.condVert[n - static_cast<std::size_t>(nrc)] = 0.0f;
      // Hydraulic conductivity of convertible layers is left alone, so an inactive cell that may
      // re-wet does not lose it.
      v.condCol[n] = 0.0f;
    }

  cutOffIsolatedCells(bcf, flow, model, v, units);

  for (std::int32_t k = 0; k < nl; ++k) {
    const auto ks = static_cast<std::size_t>(k);
    // In layers of types 1 and 3 transmissivity varies with the saturated thickness, so their
    // horizontal conductances cannot be fixed once here.
    if (flow.LAYCON[ks] == 1 || flow.LAYCON[ks] == 3)
      continue;
    horizontalConductance(bcf.LAYAVG[ks], v.anisotropy[ks], v.DELR, v.DELC,
                          slice(v.condRow, nrc, k), slice(v.condCol, nrc, k), {}, nr, nc);
  }

  // A steady-state run reserved no storage, so the loops below would index empty views.
  if (flow.steadyState != 0)
    return;
  // Storage coefficients times the cell area are storage capacities from here on.
  for (std::int32_t k = 0; k < nl; ++k) {
    const std::int64_t ku = topSlice(flow, k);
    for (std::int32_t i = 0; i < nr; ++i)
      for (std::int32_t j = 0; j < nc; ++j) {
        const float delc = v.DELC[static_cast<std::size_t>(i)];
        const float delr = v.DELR[static_cast<std::size_t>(j)];
        const std::int64_t rc = static_cast<std::int64_t>(i) * nc + j;
        float& s1 = v.primaryStorage[static_cast<std::size_t>(k * nrc + rc)];
        // A coefficient of 0.0001 in a cell 100 by 50 becomes a capacity of 0.5. The product
        // replaces the coefficient, so the area must not be applied again later.
        s1 = delc * s1 * delr;
        // A negative ku marks a layer without secondary storage, and using it as an index would
        // fall outside the array.
        if (ku < 0)
          continue;
        float& s2 = v.secondaryStorage[static_cast<std::size_t>(ku * nrc + rc)];
        s2 = delc * s2 * delr;
      }
  }
}

} // namespace keldran
