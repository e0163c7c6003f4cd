// Head and drawdown output: prints and saves the layers that output control selects.
#include "basic/headout.hpp"

#include "basic/oc.hpp"
#include "core/workarray.hpp"
#include "util/arrays.hpp"
#include "util/format.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace keldran {

namespace {

// Both titles are right-justified in 16 characters and go to the save routines as well as the
// print routines, so keep the width when changing the text.
constexpr std::string_view kHeadTitle = "            HEAD";
constexpr std::string_view kDrawdownTitle = "        DRAWDOWN";

// What one kind of output (heads or drawdowns) prints and saves, and how.
struct OutputKind {
  std::string_view title;
  IoFlag printFlag;
  IoFlag saveFlag;
  std::int32_t printCode;
  std::int32_t saveUnit;
  // Refers to the string inside the model's output control and does not copy it, so an OutputKind
  // must not outlive the model it was made from.
  const std::string& saveFormat;
  std::int32_t label;
};

OutputKind headKind(const Model& model) {
  // The values are matched to the fields by position. The two flags share a type, as do the print
  // code and the save unit, so the compiler would accept them swapped.
  return {kHeadTitle,
          kPrintHead,
          kSaveHead,
          model.oc.headPrintCode,
          model.oc.headSaveUnit,
          model.oc.headSaveFormat,
          model.oc.headLabel};
}

OutputKind drawdownKind(const Model& model) {
  return {kDrawdownTitle,
          kPrintDrawdown,
          kSaveDrawdown,
          model.oc.drawdownPrintCode,
          model.oc.drawdownSaveUnit,
          model.oc.drawdownSaveFormat,
          model.oc.drawdownLabel};
}

// A cross-section model has one row per layer and uses the first layer's flags for all.
bool flagSet(const Model& model, IntView ioflg, std::int32_t k, IoFlag flag) {
  // For a cross section, the numeric form of output control with a positive layer code sets flags
  // for the first layer only, so the rows of later layers may hold old values.
  const std::int32_t row = model.crossSection != 0 ? 0 : k;
  return ioflg[ioflgIndex(model, row, flag)] != 0;
}

// Decides which layers are copied into BUFF, and must cover every layer that printAndSave may
// show, or stale cells would be printed. The save unit is not looked at, so a save flag without a
// unit still causes the copy.
bool wanted(const Model& model, IntView ioflg, std::int32_t k, const OutputKind& kind) {
  return flagSet(model, ioflg, k, kind.printFlag) || flagSet(model, ioflg, k, kind.saveFlag);
}

// Output control pads a save format to 20 blanks, so an unset format may be empty or all blanks;
// both count as blank.
bool isBlank(const std::string& text) {
  return text.find_first_not_of(' ') == std::string::npos;
}

// One printed block: a layer, or the whole cross section as layer -1. A negative print code
// asks for vertical strips of columns instead of wrapped rows.
void printBlock(Units& units, const Model& model, std::span<const float> values,
                const OutputKind& kind, std::int32_t numRows, std::int32_t layer) {
  // Codes past -18 mean code 12 anyway; mapping them here keeps the negation in range.
  constexpr std::int32_t kLastPrintCode = 18;
  constexpr std::int32_t kDefaultPrintCode = 12;
  // The sign picks the layout and the size picks the format: 7 prints wrapped rows with code 7, -7
  // prints strips with code 7, and -25 prints strips with code 12. Zero goes to the wrapped form.
  if (kind.printCode < 0)
    printArrayStrips(units, values, kind.title, model.stepIndex, model.periodIndex, model.numCols,
                     numRows, layer,
                     kind.printCode < -kLastPrintCode ? kDefaultPrintCode : -kind.printCode,
                     model.listUnit);
  else
    printArrayWrapped(units, values, kind.title, model.stepIndex, model.periodIndex, model.numCols,
                      numRows, layer, kind.printCode, model.listUnit);
}

void saveBlock(Units& units, const Model& model, std::span<const float> values,
               const OutputKind& kind, std::int32_t numRows, std::int32_t layer) {
  // A blank format selects the binary record. The label setting matters only for formatted saves,
  // since the binary call does not take it.
  if (isBlank(kind.saveFormat))
    saveArrayBinary(units, values, kind.title, model.stepIndex, model.periodIndex, model.periodTime,
                    model.totalTime, model.numCols, numRows, layer, kind.saveUnit);
  else
    saveArrayFormatted(units, values, kind.title, model.stepIndex, model.periodIndex,
                       model.periodTime, model.totalTime, model.numCols, numRows, layer,
                       kind.saveUnit, kind.saveFormat, kind.label);
}

// Must be called before the first saveBlock of a kind, as the text announces the save. The save
// flag tells heads from drawdowns.
void writeSaveMessage(Units& units, const Model& model, const OutputKind& kind) {
  if (kind.saveFlag == kSaveHead)
    writeRecord(
        units, model.listUnit,
        "(1X/1X,'HEAD WILL BE SAVED ON UNIT',I4,' AT END OF TIME STEP',I3,', STRESS PERIOD',I3)",
        kind.saveUnit, model.stepIndex, model.periodIndex);
  else
    writeRecord(
        units, model.listUnit,
        "(1X/1X,'DRAWDOWN WILL BE SAVED ON UNIT',I4,' AT END OF TIME STEP',I3,', STRESS PERIOD',I3)",
        kind.saveUnit, model.stepIndex, model.periodIndex);
}

// Prints and saves what BUFF holds for the selected layers; true when anything was printed.
bool printAndSave(Units& units, const Model& model, IntView ioflg, RealView buff,
                  const OutputKind& kind) {
  const std::int64_t layerCells = static_cast<std::int64_t>(model.numCols) * model.numRows;
  bool printed = false;
  if (model.crossSection != 0) {
    // The one-row grid is shown as one array whose rows are the layers.
    const std::span<const float> all = buff.first(static_cast<std::size_t>(model.numCols) *
                                                  static_cast<std::size_t>(model.numLayers));
    // One flag decides for the whole section. With 20 columns and 3 layers, 60 values are shown as
    // 3 rows of 20, and -1 stands in place of a layer number.
    if (flagSet(model, ioflg, 0, kind.printFlag)) {
      printBlock(units, model, all, kind, model.numLayers, -1);
      printed = true;
    }
    if (kind.saveUnit > 0 && flagSet(model, ioflg, 0, kind.saveFlag)) {
      writeSaveMessage(units, model, kind);
      saveBlock(units, model, all, kind, model.numLayers, -1);
    }
    return printed;
  }

  // Printing and saving are separate passes, so the printed layers come first on the listing and
  // the save message follows them. One joint loop would put the message between printed layers.
  for (std::int32_t k = 0; k < model.numLayers; ++k) {
    if (!flagSet(model, ioflg, k, kind.printFlag))
      continue;
    printBlock(units, model,
               buff.subspan(static_cast<std::size_t>(k * layerCells),
                            static_cast<std::size_t>(layerCells)),
               kind, model.numRows, k + 1);
    printed = true;
  }
  // Save flags have no effect without a positive unit. The result still reports what was printed.
  if (kind.saveUnit <= 0)
    return printed;
  bool messageWritten = false;
  for (std::int32_t k = 0; k < model.numLayers; ++k) {
    if (!flagSet(model, ioflg, k, kind.saveFlag))
      continue;
    // Written just before the first layer that is saved, so a step with no save flag set gets no
    // message.
    if (!messageWritten)
      writeSaveMessage(units, model, kind);
    messageWritten = true;
    saveBlock(units, model,
              buff.subspan(static_cast<std::size_t>(k * layerCells),
                           static_cast<std::size_t>(layerCells)),
              kind, model.numRows, k + 1);
  }
  return printed;
}

// Four flags per layer, the same extent that output control fills; ioflgIndex finds a flag within
// it.
IntView ioflgView(const Model& model, WorkArray& X) {
  return X.intView(model.locIOFLG, 4 * static_cast<std::int64_t>(model.numLayers));
}

} // namespace

// BUFF may share its cells with RHS, so this call can overwrite RHS and belongs after the solver
// is done with it. Heads and drawdowns also use the same BUFF, so each must be printed and saved
// before the other is filled in.
bool headOutput(const Model& model, WorkArray& X, Units& units) {
  const OutputKind kind = headKind(model);
  const IntView ioflg = ioflgView(model, X);
  const DoubleView headNew = X.doubleView(model.locHeadNew, model.numCells);
  RealView buff = X.realView(model.locBUFF, model.numCells);
  const std::int64_t layerCells = static_cast<std::int64_t>(model.numCols) * model.numRows;

  for (std::int32_t k = 0; k < model.numLayers; ++k) {
    if (!wanted(model, ioflg, k, kind))
      continue;
    // Layers lie one after another: with 10 rows of 20 columns, the second layer is cells 200 to
    // 399. The 64-bit layerCells keeps the products from overflowing.
    for (std::int64_t n = k * layerCells; n < (k + 1) * layerCells; ++n)
      buff[static_cast<std::size_t>(n)] =
          static_cast<float>(headNew.get(static_cast<std::size_t>(n)));
  }
  return printAndSave(units, model, ioflg, buff, kind);
}

bool drawdownOutput(const Model& model, WorkArray& X, Units& units) {
  const OutputKind kind = drawdownKind(model);
  const IntView ioflg = ioflgView(model, X);
  const DoubleView headNew = X.doubleView(model.locHeadNew, model.numCells);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  RealView buff = X.realView(model.locBUFF, model.numCells);
  const std::int64_t layerCells = static_cast<std::int64_t>(model.numCols) * model.numRows;

  for (std::int32_t k = 0; k < model.numLayers; ++k) {
    if (!wanted(model, ioflg, k, kind))
      continue;
    // Tested only once a layer asks for drawdown, so a run that keeps no initial heads can still
    // print heads. Default output control leaves the drawdown flags at 0 in that case and does not
    // get here.
    if (model.ISTRT == 0) {
      writeRecord(
          units, model.listUnit,
          "(1X/1X,'CANNOT CALCULATE DRAWDOWN BECAUSE INITIAL HEAD',' WAS NOT KEPT AFTER THE'/1X,'SIMULATION STARTED.  SEE \"ISTRT\" PARAMETER IN BAS INPUT.')");
      // Where the ISTRT of 0 came from, for whoever mends the deck.
      units.writeLine(model.listUnit, " ISTRT IS 0 IN FILE " + units.fileName(model.basUnit) +
                                          " (UNIT " + std::to_string(model.basUnit) + ")");
      stopRun(kExitError);
    }
    // Taken only after the ISTRT test, because STRT has no cells of its own in X when ISTRT is 0.
    const RealView strt = X.realView(model.locSTRT, model.numCells);
    // A no-flow cell shows its head (the no-flow value), not a difference.
    for (std::int64_t n = k * layerCells; n < (k + 1) * layerCells; ++n) {
      const std::size_t c = static_cast<std::size_t>(n);
      const float h = static_cast<float>(headNew.get(c));
      // The head is rounded to 32 bits before the subtraction, so the result matches the heads as
      // printed from BUFF. A start of 100 and a head of 97.5 give 2.5; a rise to 101 gives -1.
      // Negative IBOUND values get a difference too.
      buff[c] = ibound[c] != 0 ? strt[c] - h : h;
    }
  }
  return printAndSave(units, model, ioflg, buff, kind);
}

} // namespace keldran
