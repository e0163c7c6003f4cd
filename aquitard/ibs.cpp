// Interbed storage: elastic and inelastic storage of compressible interbeds, with compaction
// and land subsidence.
#include "aquitard/ibs.hpp"

#include "core/budget_table.hpp"
#include "core/workarray.hpp"
#include "util/arrays.hpp"
#include "util/cbc.hpp"
#include "util/format.hpp"
#include "util/printers.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

namespace keldran {
namespace {

// Lets compressible interbeds give up and take back water as heads change, and turns that volume
// into compaction and subsidence. ibsAllocate picks the layers and reserves four arrays in the
// shared work array, ibsReadPrepare fills them, and in a time step ibsFormulate adds the storage
// to the flow equations, ibsBudget books the volumes and ibsOutput reports the result. The
// critical head is the state that ties the steps together: ibsFormulate and ibsBudget must both
// see its value from before the step, so ibsBudget lowers it as its last act.
constexpr std::string_view kLabel = "INTERBED STORAGE";

// The four arrays of the interbed layers, one slice per interbed layer.
struct IbsViews {
  // ibsViews fills these by position, so the order here and the order of its return list must
  // change together.
  RealView critHead, elasticStor, inelasticStor, compaction;
};

IbsViews ibsViews(const IbsPackage& ibs, const Model& model, WorkArray& X) {
  // The cast comes first so that the whole product is formed in 64 bits. With no interbed layer it
  // is 0 and the four views are empty.
  const std::int64_t n =
      static_cast<std::int64_t>(model.numRows) * model.numCols * ibs.interbedLayerCount;
  return {X.realView(ibs.locCritHead, n), X.realView(ibs.locElasticStor, n),
          X.realView(ibs.locInelasticStor, n), X.realView(ibs.locCompaction, n)};
}

// The 1-based layer of interbed slice n.
std::int32_t layerOf(const IbsPackage& ibs, std::int32_t n) {
  // The caller keeps n below interbedLayerCount. Printing takes the 1-based number as it is; array
  // offsets need it less 1.
  return ibs.interbedLayers[static_cast<std::size_t>(n)];
}

// A negative print code asks for strips of columns, any other the wrapped rows.
void printLayer(Units& units, const Model& model, std::span<const float> values,
                std::string_view title, std::int32_t layer, std::int32_t printCode) {
  // Codes past -18 mean code 12 anyway; mapping them here keeps the negation in range.
  constexpr std::int32_t kLastPrintCode = 18;
  constexpr std::int32_t kDefaultPrintCode = 12;
  // For example, -5 prints strips with code 5 and -25 strips with code 12, while 0 counts as a
  // wrapped code and is passed on unchanged.
  if (printCode < 0)
    printArrayStrips(units, values, title, model.stepIndex, model.periodIndex, model.numCols,
                     model.numRows, layer,
                     printCode < -kLastPrintCode ? kDefaultPrintCode : -printCode, model.listUnit);
  else
    printArrayWrapped(units, values, title, model.stepIndex, model.periodIndex, model.numCols,
                      model.numRows, layer, printCode, model.listUnit);
}

// Saved arrays are flushed at once, so that a file that cannot take them stops the run here,
// with its name, rather than at the end.
void saveLayer(Units& units, const Model& model, std::span<const float> values,
               std::string_view title, std::int32_t layer, int unit) {
  saveArrayBinary(units, values, title, model.stepIndex, model.periodIndex, model.periodTime,
                  model.totalTime, model.numCols, model.numRows, layer, unit);
  units.flush(unit);
}

void readOutputUnits(IbsPackage& ibs, const Model& model, Units& units, int in) {
  const int out = model.listUnit;
  // One record holds the three print codes first and the three save units after them, each in the
  // order subsidence, compaction, critical head.
  readRecord(units, in, "(6I10)", ibs.subsidenceFormat, ibs.compactionFormat, ibs.critHeadFormat,
             ibs.subsidenceUnit, ibs.compactionUnit, ibs.critHeadUnit);
  writeRecord(
      units, out,
      "('0','    SUBSIDENCE PRINT FORMAT IS NUMBER',I4/'     COMPACTION PRINT FORMAT IS NUMBER',I4/'  CRITICAL HEAD PRINT FORMAT IS NUMBER',I4)",
      ibs.subsidenceFormat, ibs.compactionFormat, ibs.critHeadFormat);
  if (ibs.subsidenceUnit > 0)
    writeRecord(units, out, "('0','    UNIT FOR SAVING SUBSIDENCE IS',I4)", ibs.subsidenceUnit);
  if (ibs.compactionUnit > 0)
    writeRecord(units, out, "(' ','    UNIT FOR SAVING COMPACTION IS',I4)", ibs.compactionUnit);
  if (ibs.critHeadUnit > 0)
    writeRecord(units, out, "(' ',' UNIT FOR SAVING CRITICAL HEAD IS',I4)", ibs.critHeadUnit);
}

// The step's print and save flags: the record of flags when the deck has one, else the
// subsidence is printed at the end of the stress period only.
void readStepFlags(IbsPackage& ibs, const Model& model, Units& units) {
  // The defaults are set anew each step, so no flag from an earlier step's record lingers. In a
  // period of 10 steps the subsidence flag is 1 at step 10 and 0 before it.
  ibs.ISUBPR = model.stepIndex == model.numSteps ? 1 : 0;
  ibs.ICOMPR = ibs.IHCPR = ibs.ISUBSV = ibs.ICOMSV = ibs.IHCSV = 0;
  if (ibs.ibsOutputFlag <= 0)
    return;
  // Each call consumes one record, so the deck stays aligned with the time steps only if ibsOutput
  // runs exactly once per step, even when nothing is to be printed.
  readRecord(units, unitOf(model, Slot::IBS), "(6I10)", ibs.ISUBPR, ibs.ICOMPR, ibs.IHCPR,
             ibs.ISUBSV, ibs.ICOMSV, ibs.IHCSV);
  writeRecord(
      units, model.listUnit,
      "('0','FLAGS FOR PRINTING AND STORING SUBSIDENCE, ','COMPACTION, AND CRITICAL HEAD:'/'   ISUBPR    ICOMPR    IHCPR     ISUBSV    ICOMSV    IHCSV   '/' ------------------------------------------------------------'/I6,5I10)",
      ibs.ISUBPR, ibs.ICOMPR, ibs.IHCPR, ibs.ISUBSV, ibs.ICOMSV, ibs.IHCSV);
}

} // namespace

RunChange ibsAllocate(IbsPackage& ibs, const FlowLayers& flow, const Model& model, WorkArray& X,
                      Units& units) {
  const int in = unitOf(model, Slot::IBS);
  const int out = model.listUnit;
  writeRecord(
      units, out,
      "('0','IBS1 -- INTERBED STORAGE PACKAGE, VERSION 1,',' 06/07/96',' INPUT READ FROM UNIT',I3)",
      in);
  // Cleared before the steady-state exit, so that a cancelled package is left with no interbed
  // layers and the loops over them have nothing to do.
  ibs.interbedLayerCount = 0;
  if (flow.steadyState != 0) {
    writeRecord(
        units, out,
        "(1X,'INTERBED STORAGE INAPPROPRIATE FOR STEADY-STATE',' PROBLEM.'/1X,'OPTION CANCELLED, SIMULATION CONTINUING.')");
    return RunChange::cancelling();
  }
  // The flag and layer arrays have a fixed size of kMaxFlowLayers, so this test has to come before
  // the flags are read into them.
  if (model.numLayers > kMaxFlowLayers)
    stopWithMessage(units,
                    {" IBS1 HOLDS LAYER FLAGS FOR AT MOST " + std::to_string(kMaxFlowLayers) +
                     " LAYERS; THE MODEL HAS " + std::to_string(model.numLayers)});

  // Every record of the package is in fixed columns, also in a model whose basic package
  // reads free form: layer flags are packed two columns each, so " 1 001" is 1, 0, 1.
  readRecord(units, in, "(2I10)", ibs.ibsBudgetUnit, ibs.ibsOutputFlag);
  if (ibs.ibsBudgetUnit > 0)
    writeRecord(units, out, "(1X,'CELL-BY-CELL FLOW TERMS WILL BE SAVED ON UNIT',I3)",
                ibs.ibsBudgetUnit);
  if (ibs.ibsOutputFlag > 0)
    writeRecord(units, out,
                "(1X,'OUTPUT CONTROL RECORDS FOR IBS1 PACKAGE WILL BE ','READ EACH TIME STEP.')");

  const std::span<std::int32_t> flags(ibs.interbedFlag.data(),
                                      static_cast<std::size_t>(model.numLayers));
  readRecord(units, in, "(40I2)", flags);
  // Flags 1, 0, 1 give interbedLayers 1, 3 and a count of 2, so slice 1 of each array belongs to
  // layer 3. A zero or negative flag leaves the layer out.
  for (std::int32_t k = 0; k < model.numLayers; ++k)
    if (flags[static_cast<std::size_t>(k)] > 0)
      ibs.interbedLayers[static_cast<std::size_t>(ibs.interbedLayerCount++)] = k + 1;
  writeRecord(units, out, "(1X,'INTERBED STORAGE IN LAYER(S) ',80I2)",
              std::span<const std::int32_t>(ibs.interbedLayers.data(),
                                            static_cast<std::size_t>(ibs.interbedLayerCount)));

  const std::int64_t cells =
      static_cast<std::int64_t>(model.numRows) * model.numCols * ibs.interbedLayerCount;
  // Offsets into X are kept rather than pointers; ibsViews turns them into views again in each
  // method.
  ibs.locCritHead = X.reserve(cells);
  ibs.locElasticStor = X.reserve(cells);
  ibs.locInelasticStor = X.reserve(cells);
  ibs.locCompaction = X.reserve(cells);
  return {};
}

void ibsReadPrepare(IbsPackage& ibs, const Model& model, WorkArray& X, Units& units) {
  const int in = unitOf(model, Slot::IBS);
  const int out = model.listUnit;
  const std::int32_t nr = model.numRows, nc = model.numCols;
  const std::int64_t nrc = static_cast<std::int64_t>(nr) * nc;
  IbsViews v = ibsViews(ibs, model, X);
  const RealView delr = X.realView(model.locDELR, nc);
  const RealView delc = X.realView(model.locDELC, nr);
  const DoubleView headNew = X.doubleView(model.locHeadNew, model.numCells);

  // The deck holds all four arrays of one interbed layer before those of the next, so the order of
  // these reads is part of the input format.
  for (std::int32_t n = 0; n < ibs.interbedLayerCount; ++n) {
    const std::int32_t layer = layerOf(ibs, n);
    readRealArray(units, slice(v.critHead, nrc, n), "   PRECONSOLIDATION HEAD", nr, nc, layer, in,
                  out);
    readRealArray(units, slice(v.elasticStor, nrc, n), "ELASTIC INTERBED STORAGE", nr, nc, layer,
                  in, out);
    readRealArray(units, slice(v.inelasticStor, nrc, n), " VIRGIN INTERBED STORAGE", nr, nc, layer,
                  in, out);
    readRealArray(units, slice(v.compaction, nrc, n), "     STARTING COMPACTION", nr, nc, layer, in,
                  out);
  }

  // The storage factors become volumes per unit head change; a clay that starts below its
  // recorded preconsolidation head has been stressed that far already.
  for (std::int32_t n = 0; n < ibs.interbedLayerCount; ++n) {
    const std::int64_t k = layerOf(ibs, n) - 1;
    for (std::int32_t i = 0; i < nr; ++i) {
      for (std::int32_t j = 0; j < nc; ++j) {
        const std::int64_t rc = static_cast<std::int64_t>(i) * nc + j;
        // Two indexes run side by side: m counts by interbed slice, the head index by model layer.
        // With 2 rows, 3 columns and slice 1 in layer 3, row 1 and column 2 (from 0) give rc = 5,
        // m = 11 and head index 17.
        const auto m = static_cast<std::size_t>(n * nrc + rc);
        const float area = delr[static_cast<std::size_t>(j)] * delc[static_cast<std::size_t>(i)];
        // Scaled in place, so this may run only once per read. A factor of 0.001 in a cell of 500
        // by 200 becomes 100 volume units per unit of head.
        v.elasticStor[m] *= area;
        v.inelasticStor[m] *= area;
        const double h = headNew.get(static_cast<std::size_t>(k * nrc + rc));
        // With elastic storage 2, virgin storage 20, a recorded 50 and a starting head of 45,
        // leaving 50 in place would add (20 - 2) * 5 = 90 to the volume released as soon as the
        // head fell further.
        if (h < static_cast<double>(v.critHead[m]))
          v.critHead[m] = static_cast<float>(h);
      }
    }
  }

  // The formats stay 0 when no output record is read, and the subsidence print at the end of a
  // period then uses code 0.
  ibs.ISUBPR = ibs.ICOMPR = ibs.IHCPR = ibs.ISUBSV = ibs.ICOMSV = ibs.IHCSV = 0;
  ibs.subsidenceFormat = ibs.compactionFormat = ibs.critHeadFormat = 0;
  ibs.subsidenceUnit = ibs.compactionUnit = ibs.critHeadUnit = 0;
  if (ibs.ibsOutputFlag > 0)
    readOutputUnits(ibs, model, units, in);
}

void ibsFormulate(const IbsPackage& ibs, const Model& model, WorkArray& X) {
  const std::int64_t nrc = static_cast<std::int64_t>(model.numRows) * model.numCols;
  const IbsViews v = ibsViews(ibs, model, X);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  const DoubleView headNew = X.doubleView(model.locHeadNew, model.numCells);
  const RealView headOld = X.realView(model.locHeadOld, model.numCells);
  RealView hcof = X.realView(model.locHcof, model.numCells);
  RealView rhs = X.realView(model.locRHS, model.numCells);

  for (std::int32_t n = 0; n < ibs.interbedLayerCount; ++n) {
    const std::int64_t k = layerOf(ibs, n) - 1;
    for (std::int64_t rc = 0; rc < nrc; ++rc) {
      const auto cell = static_cast<std::size_t>(k * nrc + rc);
      const auto m = static_cast<std::size_t>(n * nrc + rc);
      // Cells with a zero or negative IBOUND get no storage term; ibsBudget skips the same cells,
      // which keeps the budget in line with the equations.
      if (ibound[cell] <= 0)
        continue;
      // Below the critical head the drop beyond it takes water from virgin storage; the
      // part above it stays elastic, which the right-hand side carries.
      const float elastic = v.elasticStor[m] / model.DELT;
      // Chosen again at each call from the current head estimate, so a cell can change between
      // elastic and virgin storage while the solution is still moving. At a head equal to the
      // critical head both choices give the same flow.
      const float below = headNew.get(cell) < static_cast<double>(v.critHead[m])
                              ? v.inelasticStor[m] / model.DELT
                              : elastic;
      // Together with the next line this makes hcof * h - rhs gain the release rate, elastic *
      // (old - critical) + virgin * (critical - h) over DELT below the critical head. Above it,
      // below equals elastic, the critical head drops out and elastic * (old - h) is left.
      rhs[cell] = rhs[cell] - (below - elastic) * v.critHead[m] - elastic * headOld[cell];
      hcof[cell] -= below;
    }
  }
}

void ibsBudget(const IbsPackage& ibs, Model& model, WorkArray& X, Units& units) {
  const std::int32_t nr = model.numRows, nc = model.numCols;
  const std::int64_t nrc = static_cast<std::int64_t>(nr) * nc;
  IbsViews v = ibsViews(ibs, model, X);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  const DoubleView headNew = X.doubleView(model.locHeadNew, model.numCells);
  const RealView headOld = X.realView(model.locHeadOld, model.numCells);
  const RealView delr = X.realView(model.locDELR, nc);
  const RealView delc = X.realView(model.locDELC, nr);
  RealView buff = X.realView(model.locBUFF, model.numCells);

  const bool record = model.ICBCFL != 0 && ibs.ibsBudgetUnit > 0;
  // Cells outside the interbed layers or skipped below are never assigned, so they would otherwise
  // record whatever the shared buffer held before.
  if (record)
    std::fill(buff.begin(), buff.end(), 0.0f);

  // Summed in double, since many small 32-bit volumes added to a large total would lose digits.
  double volumeIn = 0.0;
  double volumeOut = 0.0;
  for (std::int32_t n = 0; n < ibs.interbedLayerCount; ++n) {
    const std::int64_t k = layerOf(ibs, n) - 1;
    for (std::int64_t rc = 0; rc < nrc; ++rc) {
      const auto cell = static_cast<std::size_t>(k * nrc + rc);
      const auto m = static_cast<std::size_t>(n * nrc + rc);
      if (ibound[cell] <= 0)
        continue;
      const double h = headNew.get(cell);
      const float elastic = v.elasticStor[m];
      // The same choice as in ibsFormulate, but without dividing by DELT, so the result is a
      // volume. With storages 2 and 20, critical head 50, old head 52 and new head 49, it releases
      // 18 * 50 + 2 * 52 - 20 * 49 = 24: 4 elastic and 20 virgin.
      const float below = h < static_cast<double>(v.critHead[m]) ? v.inelasticStor[m] : elastic;
      // The volume the interbeds released in the step; negative when they took water back.
      const float released = static_cast<float>(
          static_cast<double>((below - elastic) * v.critHead[m] + elastic * headOld[cell]) -
          static_cast<double>(below) * h);
      const float area =
          delr[static_cast<std::size_t>(rc % nc)] * delc[static_cast<std::size_t>(rc / nc)];
      // Dividing by the area undoes the scaling of ibsReadPrepare and leaves a length: 24 over an
      // area of 100 adds 0.24. Water taken back is negative and reduces the compaction, so elastic
      // compaction is recovered.
      v.compaction[m] += released / area;
      // The cell-by-cell record holds rates, whereas compaction and the budget totals below use
      // the volume itself.
      if (record)
        buff[cell] += released / model.DELT;
      // Signs are seen from the aquifer: water that goes back into the interbeds is an outflow,
      // water they release is an inflow.
      if (released < 0.0f)
        volumeOut -= static_cast<double>(released);
      if (released > 0.0f)
        volumeIn += static_cast<double>(released);
    }
  }

  if (record)
    UBUDSV(units, model.stepIndex, model.periodIndex, kLabel, ibs.ibsBudgetUnit, buff, nc, nr,
           model.numLayers, model.listUnit);
  addBudgetVolumes(model, kLabel, static_cast<float>(volumeIn), static_cast<float>(volumeOut));

  // The next step's storage is judged against the lowest head reached so far.
  for (std::int32_t n = 0; n < ibs.interbedLayerCount; ++n) {
    const std::int64_t k = layerOf(ibs, n) - 1;
    for (std::int64_t rc = 0; rc < nrc; ++rc) {
      const auto cell = static_cast<std::size_t>(k * nrc + rc);
      const auto m = static_cast<std::size_t>(n * nrc + rc);
      if (ibound[cell] <= 0)
        continue;
      const double h = headNew.get(cell);
      // This must follow the volume computation, which needs the old value. Once a head has gone
      // from 50 to 49, a rise to 51 and a new fall to 49 are wholly elastic; virgin storage starts
      // again below 49.
      if (h < static_cast<double>(v.critHead[m]))
        v.critHead[m] = static_cast<float>(h);
    }
  }
}

void ibsOutput(IbsPackage& ibs, const Model& model, WorkArray& X, Units& units) {
  // Comes before any test of the flags, since the tests below rely on this step's values.
  readStepFlags(ibs, model, units);
  const std::int64_t nrc = static_cast<std::int64_t>(model.numRows) * model.numCols;
  const IbsViews v = ibsViews(ibs, model, X);

  if (ibs.ISUBPR > 0 || ibs.ISUBSV > 0) {
    // Subsidence is the compaction of every interbed of a column together.
    RealView subsidence = X.realView(model.locBUFF, nrc);
    // The first layer's worth of BUFF is borrowed for the sum and may still hold budget flows, so
    // it has to be cleared. The flows must have been saved by then, as ibsBudget does.
    std::fill(subsidence.begin(), subsidence.end(), 0.0f);
    for (std::int32_t n = 0; n < ibs.interbedLayerCount; ++n) {
      const std::span<const float> layer = slice(v.compaction, nrc, n);
      for (std::int64_t rc = 0; rc < nrc; ++rc)
        subsidence[static_cast<std::size_t>(rc)] += layer[static_cast<std::size_t>(rc)];
    }
    // Subsidence belongs to a whole column and not to one interbed, so it is labelled as layer 1.
    if (ibs.ISUBPR > 0)
      printLayer(units, model, subsidence, "      SUBSIDENCE", 1, ibs.subsidenceFormat);
    if (ibs.ISUBSV > 0)
      saveLayer(units, model, subsidence, "      SUBSIDENCE", 1, ibs.subsidenceUnit);
  }

  // All compaction prints come before the critical-head prints in the listing.
  for (std::int32_t n = 0; n < ibs.interbedLayerCount && ibs.ICOMPR > 0; ++n)
    printLayer(units, model, slice(v.compaction, nrc, n), "      COMPACTION", layerOf(ibs, n),
               ibs.compactionFormat);
  // The flag is tested in the loop condition, so a flag that is off skips the loop entirely. Each
  // interbed layer is saved as an array of its own under its model layer number.
  for (std::int32_t n = 0; n < ibs.interbedLayerCount && ibs.ICOMSV > 0; ++n)
    saveLayer(units, model, slice(v.compaction, nrc, n), "      COMPACTION", layerOf(ibs, n),
              ibs.compactionUnit);
  for (std::int32_t n = 0; n < ibs.interbedLayerCount && ibs.IHCPR > 0; ++n)
    printLayer(units, model, slice(v.critHead, nrc, n), "   CRITICAL HEAD", layerOf(ibs, n),
               ibs.critHeadFormat);
  for (std::int32_t n = 0; n < ibs.interbedLayerCount && ibs.IHCSV > 0; ++n)
    saveLayer(units, model, slice(v.critHead, nrc, n), "   CRITICAL HEAD", layerOf(ibs, n),
              ibs.critHeadUnit);
}

} // namespace keldran
