// Output control: what each time step prints and saves (heads, drawdowns, budget, cell-by-cell
// flows).
#include "basic/oc.hpp"

#include "core/save_unit.hpp"
#include "core/workarray.hpp"
#include "util/format.hpp"
#include "util/freeform.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"
#include "util/words.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace keldran {

namespace {

// The word form names a step that is never reached with this marker: the file is used up.
constexpr std::int32_t kNoMoreOutputControl = 9999;
// The numeric form marks itself with this value of the next expected period and step.
constexpr std::int32_t kNumericForm = -1;

// One line of the output-control file taken apart word by word. The whole line is kept (a
// long save format or layer list is not cut at column 80); the word reader blanks the last
// column of its buffer, so the buffer is one column longer than the text.
WordCursor ocLine(Units& units, const Model& model, int ocUnit, const std::string& text) {
  return WordCursor(units, text + ' ', ocUnit, model.listUnit, text.size());
}

bool readOcLine(Units& units, const Model& model, int ocUnit, WordCursor& line) {
  std::string text;
  if (!units.readLine(ocUnit, text))
    return false;
  line = ocLine(units, model, ocUnit, text);
  return true;
}

// A line outside the grammar ends the run; the line is shown as the 80 columns it would
// fill on a card, with the words read so far in upper case as the word reader left them,
// then where it came from.
[[noreturn]] void outputControlLineError(Units& units, const Model& model, int ocUnit,
                                         const WordCursor& line) {
  std::string card(line.text());
  if (card.size() < 80)
    card.resize(80, ' ');
  writeRecord(units, model.listUnit, "(1X/1X,'ERROR READING OUTPUT CONTROL INPUT DATA:'/1X,A80)",
              card);
  writeRecord(units, model.listUnit, "(1X,A)", units.describe(ocUnit));
  stopRun(kExitError);
}

// A save format is a word of up to 20 characters, blank-filled.
std::string saveFormatText(const std::string& word) {
  std::string text = word.substr(0, 20);
  text.resize(20, ' ');
  return text;
}

void writeCodesAndUnits(Units& units, const Model& model) {
  writeRecord(units, model.listUnit,
              "(1X,'HEAD PRINT FORMAT CODE IS',I4,'    DRAWDOWN PRINT FORMAT CODE IS',I4)",
              model.oc.headPrintCode, model.oc.drawdownPrintCode);
  writeRecord(units, model.listUnit,
              "(1X,'HEADS WILL BE SAVED ON UNIT',I4,'    DRAWDOWNS WILL BE SAVED ON UNIT',I4)",
              model.oc.headSaveUnit, model.oc.drawdownSaveUnit);
}

// "HEAD" or "DRAWDOWN" followed by PRINT FORMAT n, SAVE UNIT n, or SAVE FORMAT f [LABEL].
void readHeadDrawdownOption(Units& units, Model& model, int ocUnit, WordCursor& line, bool head) {
  OutputControl& oc = model.oc;
  const std::string action = line.upperWord();
  const std::string what = line.upperWord();
  if (action == "PRINT" && what == "FORMAT") {
    (head ? oc.headPrintCode : oc.drawdownPrintCode) = line.integer();
    return;
  }
  if (action == "SAVE" && what == "UNIT") {
    std::int32_t& unit = head ? oc.headSaveUnit : oc.drawdownSaveUnit;
    unit = line.integer();
    checkSaveUnit(model, units, unit,
                  {"OUTPUT CONTROL", head ? "LINE HEAD SAVE UNIT" : "LINE DRAWDOWN SAVE UNIT",
                   head ? "THE HEADS" : "THE DRAWDOWNS", ocUnit});
    return;
  }
  if (action != "SAVE" || what != "FORMAT")
    outputControlLineError(units, model, ocUnit, line);

  const std::string format = saveFormatText(line.word());
  const bool label = line.upperWord() == "LABEL";
  if (head) {
    oc.headSaveFormat = format;
    writeRecord(units, model.listUnit, "(1X,'HEADS WILL BE SAVED WITH FORMAT: ',A)", format);
    if (!label)
      return;
    oc.headLabel = 1;
    writeRecord(units, model.listUnit, "(1X,'SAVED HEADS WILL BE LABELED')");
  } else {
    oc.drawdownSaveFormat = format;
    writeRecord(units, model.listUnit, "(1X,'DRAWDOWN WILL BE SAVED WITH FORMAT: ',A)", format);
    if (!label)
      return;
    oc.drawdownLabel = 1;
    writeRecord(units, model.listUnit, "(1X,'SAVED DRAWDOWN WILL BE LABELED')");
  }
}

// The rest of a PERIOD line: p, "STEP", s become the next step that has output control.
void readPeriodLine(Units& units, Model& model, int ocUnit, WordCursor& line) {
  const std::int32_t period = line.integer();
  if (line.upperWord() != "STEP")
    outputControlLineError(units, model, ocUnit, line);
  const std::int32_t step = line.integer();
  model.oc.nextOcPeriod = period;
  model.oc.nextOcStep = step;
}

void setupDefault(Model& model, IntView ioflg, Units& units) {
  writeRecord(
      units, model.listUnit,
      "(1X/1X,'DEFAULT OUTPUT CONTROL'/1X,'THE FOLLOWING OUTPUT COMES AT THE END OF EACH STRESS PERIOD:')");
  writeRecord(units, model.listUnit, "(1X,'TOTAL VOLUMETRIC BUDGET')");
  writeRecord(units, model.listUnit, "(1X,10X,'HEAD')");
  if (model.ISTRT != 0)
    writeRecord(units, model.listUnit, "(1X,10X,'DRAWDOWN')");
  for (std::int32_t k = 0; k < model.numLayers; ++k) {
    ioflg[ioflgIndex(model, k, kPrintHead)] = 1;
    ioflg[ioflgIndex(model, k, kPrintDrawdown)] = model.ISTRT != 0 ? 1 : 0;
    ioflg[ioflgIndex(model, k, kSaveHead)] = 0;
    ioflg[ioflgIndex(model, k, kSaveDrawdown)] = 0;
  }
}

// The first line of the numeric form holds the print codes and the save units.
void setupNumeric(Model& model, Units& units, int ocUnit, const std::string& first) {
  OutputControl& oc = model.oc;
  writeRecord(units, model.listUnit, "(1X/1X,'OUTPUT CONTROL IS SPECIFIED EVERY TIME STEP')");
  if (model.freeFormat != 0) {
    WordCursor line = ocLine(units, model, ocUnit, first);
    oc.headPrintCode = line.integer();
    oc.drawdownPrintCode = line.integer();
    oc.headSaveUnit = line.integer();
    oc.drawdownSaveUnit = line.integer();
  } else {
    // Read the line again as a fixed record, so that a bad field gets the reader's message.
    units.backspace(ocUnit);
    readRecord(units, ocUnit, "(4I10)", oc.headPrintCode, oc.drawdownPrintCode, oc.headSaveUnit,
               oc.drawdownSaveUnit);
  }
  writeCodesAndUnits(units, model);
  checkSaveUnit(model, units, oc.headSaveUnit, {"OUTPUT CONTROL", "RECORD 1", "THE HEADS", ocUnit});
  checkSaveUnit(model, units, oc.drawdownSaveUnit,
                {"OUTPUT CONTROL", "RECORD 1", "THE DRAWDOWNS", ocUnit});
  oc.nextOcPeriod = kNumericForm;
  oc.nextOcStep = kNumericForm;
  oc.numericForm = true;
}

// The options before the first PERIOD line of the word form.
void setupWords(Model& model, Units& units, int ocUnit, WordCursor line, bool haveLine) {
  writeRecord(
      units, model.listUnit,
      "(1X/1X,'OUTPUT CONTROL IS SPECIFIED ONLY AT TIME STEPS',' FOR WHICH OUTPUT IS DESIRED')");
  model.oc.nextOcPeriod = kNoMoreOutputControl;
  model.oc.nextOcStep = kNoMoreOutputControl;
  for (; haveLine; haveLine = readOcLine(units, model, ocUnit, line)) {
    const std::string keyword = line.upperWord();
    if (keyword.empty())
      continue;
    if (keyword == "HEAD" || keyword == "DRAWDOWN") {
      readHeadDrawdownOption(units, model, ocUnit, line, keyword == "HEAD");
    } else if (keyword == "COMPACT") {
      model.oc.budgetSaveMode = 2;
      writeRecord(units, model.listUnit,
                  "(1X,'COMPACT CELL-BY-CELL BUDGET FILES WILL BE WRITTEN')");
    } else if (keyword == "PERIOD") {
      readPeriodLine(units, model, ocUnit, line);
      writeCodesAndUnits(units, model);
      return;
    } else {
      outputControlLineError(units, model, ocUnit, line);
    }
  }
}

// --- per step -------------------------------------------------------------------------------

// The numeric form must have a record for every time step; running out is an input error.
[[noreturn]] void numericRecordMissing(Units& units, const Model& model, int ocUnit) {
  writeRecord(
      units, model.listUnit,
      "(1X/1X,'OUTPUT CONTROL INPUT ENDED BEFORE THE RECORD FOR TIME STEP',I3,' OF STRESS PERIOD',I3)",
      model.stepIndex, model.periodIndex);
  writeRecord(units, model.listUnit, "(1X,A)", units.describe(ocUnit));
  stopRun(kExitError);
}

// One record of four integers of the numeric form, fixed (4I10) or free.
void readFourIntegers(Units& units, const Model& model, int ocUnit,
                      std::array<std::int32_t, 4>& v) {
  if (model.freeFormat != 0) {
    const ReadResult r = tryReadFree(units, ocUnit, v[0], v[1], v[2], v[3]);
    if (r.status == ReadStatus::EndOfFile)
      numericRecordMissing(units, model, ocUnit);
    if (r.ok())
      return;
    writeRecord(units, model.listUnit,
                "(1X/1X,'ERROR READING OUTPUT CONTROL INPUT DATA: BAD VALUE \"',A,'\"')",
                r.badField);
    writeRecord(units, model.listUnit, "(1X,A)", units.describe(ocUnit));
    stopRun(kExitError);
  }
  // Look ahead for the end of the file, then read the line as a fixed record so that a bad
  // field gets the reader's own message.
  std::string probe;
  if (!units.readLine(ocUnit, probe))
    numericRecordMissing(units, model, ocUnit);
  units.backspace(ocUnit);
  readRecord(units, ocUnit, "(4I10)", v[0], v[1], v[2], v[3]);
}

void setLayerFlags(const Model& model, IntView ioflg, std::int32_t k,
                   const std::array<std::int32_t, 4>& flags) {
  for (int f = 0; f < 4; ++f)
    ioflg[ioflgIndex(model, k, static_cast<IoFlag>(f))] = flags[f];
}

void perStepNumeric(Model& model, IntView ioflg, Units& units, int ocUnit) {
  std::array<std::int32_t, 4> record{};
  readFourIntegers(units, model, ocUnit, record);
  const std::int32_t layerCode = record[0];
  model.headDrawdownFlag = record[1];
  model.budgetFlag = record[2];
  model.ICBCFL = record[3];
  writeRecord(
      units, model.listUnit,
      "(1X/1X,'HEAD/DRAWDOWN PRINTOUT FLAG =',I2,5X,'TOTAL BUDGET PRINTOUT FLAG =',I2/1X,'CELL-BY-CELL FLOW TERM FLAG =',I2)",
      model.headDrawdownFlag, model.budgetFlag, model.ICBCFL);
  if (model.ICBCFL != 0)
    model.ICBCFL = model.oc.budgetSaveMode;

  if (layerCode < 0) {
    writeRecord(units, model.listUnit, "(1X,'REUSING PREVIOUS VALUES OF IOFLG')");
    return;
  }
  std::array<std::int32_t, 4> flags{};
  if (layerCode == 0) {
    readFourIntegers(units, model, ocUnit, flags);
    for (std::int32_t k = 0; k < model.numLayers; ++k)
      setLayerFlags(model, ioflg, k, flags);
    writeRecord(
        units, model.listUnit,
        "(1X/1X,'OUTPUT FLAGS FOR ALL LAYERS ARE THE SAME:'/1X,'  HEAD    DRAWDOWN  HEAD  DRAWDOWN'/1X,'PRINTOUT  PRINTOUT  SAVE    SAVE'/1X,34('-')/1X,I5,I10,I8,I8)",
        flags[0], flags[1], flags[2], flags[3]);
    return;
  }
  if (model.crossSection != 0) {
    readFourIntegers(units, model, ocUnit, flags);
    setLayerFlags(model, ioflg, 0, flags);
    writeRecord(
        units, model.listUnit,
        "(1X/1X,A/1X,'         HEAD    DRAWDOWN  HEAD  DRAWDOWN'/1X,A,'  PRINTOUT  PRINTOUT  SAVE    SAVE'/1X,41('-'))",
        "OUTPUT FLAGS FOR CROSS SECTION:", "     ");
    writeRecord(units, model.listUnit, "(1X,I12,I10,I8,I8)", flags[0], flags[1], flags[2],
                flags[3]);
    return;
  }
  for (std::int32_t k = 0; k < model.numLayers; ++k) {
    readFourIntegers(units, model, ocUnit, flags);
    setLayerFlags(model, ioflg, k, flags);
  }
  writeRecord(
      units, model.listUnit,
      "(1X/1X,A/1X,'         HEAD    DRAWDOWN  HEAD  DRAWDOWN'/1X,A,'  PRINTOUT  PRINTOUT  SAVE    SAVE'/1X,41('-'))",
      "OUTPUT FLAGS FOR EACH LAYER:", "LAYER");
  for (std::int32_t k = 0; k < model.numLayers; ++k)
    writeRecord(units, model.listUnit, "(1X,I4,I8,I10,I8,I8)", k + 1,
                ioflg[ioflgIndex(model, k, kPrintHead)],
                ioflg[ioflgIndex(model, k, kPrintDrawdown)], ioflg[ioflgIndex(model, k, kSaveHead)],
                ioflg[ioflgIndex(model, k, kSaveDrawdown)]);
}

// PRINT or SAVE of HEAD or DRAWDOWN with an optional list of layers: the list ends at the
// first word that is not a layer number, and an empty list means every layer.
void readLayerList(Units& units, const Model& model, IntView ioflg, WordCursor& line, IoFlag flag,
                   const char* label) {
  std::vector<std::int32_t> layers;
  std::int32_t layer = 0;
  while (line.tryInteger(layer) && layer >= 1 && layer <= model.numLayers)
    layers.push_back(layer);
  if (layers.empty()) {
    for (std::int32_t k = 0; k < model.numLayers; ++k)
      ioflg[ioflgIndex(model, k, flag)] = 1;
    writeRecord(units, model.listUnit, "(4X,A,' FOR ALL LAYERS')", label);
    return;
  }
  for (const std::int32_t l : layers)
    ioflg[ioflgIndex(model, l - 1, flag)] = 1;
  writeRecord(units, model.listUnit, "(4X,A,' FOR LAYERS:',(1X,15I3))", label,
              std::span<const std::int32_t>(layers));
}

// The lines of one step's block, up to the next PERIOD line or the end of the file.
void readStepBlock(Model& model, IntView ioflg, Units& units, int ocUnit) {
  WordCursor line = ocLine(units, model, ocUnit, "");
  while (readOcLine(units, model, ocUnit, line)) {
    const std::string action = line.upperWord();
    if (action.empty())
      continue; // blank lines are skipped, as in the options
    if (action == "PERIOD") {
      readPeriodLine(units, model, ocUnit, line);
      return;
    }
    if (action != "PRINT" && action != "SAVE")
      outputControlLineError(units, model, ocUnit, line);
    const bool print = action == "PRINT";
    const std::string what = line.upperWord();
    if (what == "BUDGET") {
      if (print) {
        writeRecord(units, model.listUnit, "(4X,'PRINT BUDGET')");
        model.budgetFlag = 1;
      } else {
        writeRecord(units, model.listUnit, "(4X,'SAVE BUDGET')");
        model.ICBCFL = model.oc.budgetSaveMode;
      }
    } else if (what == "HEAD") {
      readLayerList(units, model, ioflg, line, print ? kPrintHead : kSaveHead,
                    print ? "PRINT HEAD" : "SAVE HEAD");
      model.headDrawdownFlag = 1;
    } else if (what == "DRAWDOWN") {
      readLayerList(units, model, ioflg, line, print ? kPrintDrawdown : kSaveDrawdown,
                    print ? "PRINT DRAWDOWN" : "SAVE DRAWDOWN");
      model.headDrawdownFlag = 1;
    } else {
      outputControlLineError(units, model, ocUnit, line);
    }
  }
  model.oc.nextOcPeriod = kNoMoreOutputControl;
  model.oc.nextOcStep = kNoMoreOutputControl;
}

void perStepWords(Model& model, IntView ioflg, Units& units, int ocUnit) {
  OutputControl& oc = model.oc;
  const bool behind = oc.nextOcPeriod < model.periodIndex ||
                      (oc.nextOcPeriod == model.periodIndex && oc.nextOcStep < model.stepIndex);
  if (behind) {
    // A block for a step that has passed (or never existed) applies to this one.
    writeRecord(
        units, model.listUnit,
        "(1X/1X,'OUTPUT CONTROL WAS SPECIFIED FOR A NONEXISTENT',' TIME STEP'/1X,'OR OUTPUT CONTROL DATA ARE NOT ENTERED IN ASCENDING ORDER'/1X,'OUTPUT CONTROL STRESS PERIOD',I3,'   TIME STEP',I3/1X,'MODEL STRESS PERIOD',I3,'   TIME STEP',I3/1X,'APPLYING THE SPECIFIED OUTPUT CONTROL TO THE CURRENT TIME',' STEP')",
        oc.nextOcPeriod, oc.nextOcStep, model.periodIndex, model.stepIndex);
    oc.nextOcPeriod = model.periodIndex;
    oc.nextOcStep = model.stepIndex;
  }
  model.headDrawdownFlag = 0;
  model.budgetFlag = 0;
  model.ICBCFL = 0;
  std::fill(ioflg.begin(), ioflg.end(), 0);

  if (oc.nextOcPeriod != model.periodIndex || oc.nextOcStep != model.stepIndex) {
    writeRecord(units, model.listUnit,
                "(1X/1X,'NO OUTPUT CONTROL FOR STRESS PERIOD',I3,'   TIME STEP',I3)",
                model.periodIndex, model.stepIndex);
    return;
  }
  writeRecord(units, model.listUnit,
              "(1X/1X,'OUTPUT CONTROL FOR STRESS PERIOD',I3,'   TIME STEP',I3)", model.periodIndex,
              model.stepIndex);
  readStepBlock(model, ioflg, units, ocUnit);
}

IntView ioflgView(const Model& model, WorkArray& X) {
  return X.intView(model.locIOFLG, 4 * static_cast<std::int64_t>(model.numLayers));
}

bool endOfPeriodOrFailed(const Model& model) {
  return model.converged == 0 || model.stepIndex == model.numSteps;
}

// The save units are known once the options are read, before any step writes: a unit that
// holds an input of the run (this file, the basic package's, an array file) is refused now,
// while every input is still whole.
void claimSaveUnits(const Model& model, Units& units) {
  if (model.oc.headSaveUnit > 0)
    units.claimOutput(model.oc.headSaveUnit, "THE HEAD SAVE");
  if (model.oc.drawdownSaveUnit > 0)
    units.claimOutput(model.oc.drawdownSaveUnit, "THE DRAWDOWN SAVE");
}

void setupForms(Model& model, WorkArray& X, Units& units) {
  const IntView ioflg = ioflgView(model, X);
  const int ocUnit = unitOf(model, Slot::OC);
  if (ocUnit <= 0) {
    setupDefault(model, ioflg, units);
    return;
  }
  // The first word tells the form; an empty file reads like a blank first line.
  WordCursor first = ocLine(units, model, ocUnit, "");
  const bool haveLine = readOcLine(units, model, ocUnit, first);
  WordCursor probe = first;
  const std::string keyword = probe.upperWord();
  if (keyword == "PERIOD" || keyword == "HEAD" || keyword == "DRAWDOWN" || keyword == "COMPACT") {
    setupWords(model, units, ocUnit, first, haveLine);
    return;
  }
  if (!haveLine) {
    // Nothing to read again: an empty file holds no codes and no units.
    writeRecord(units, model.listUnit, "(1X/1X,'OUTPUT CONTROL IS SPECIFIED EVERY TIME STEP')");
    writeCodesAndUnits(units, model);
    model.oc.nextOcPeriod = kNumericForm;
    model.oc.nextOcStep = kNumericForm;
    model.oc.numericForm = true;
    return;
  }
  setupNumeric(model, units, ocUnit, std::string(first.text()));
}

} // namespace

void ocSetup(Model& model, WorkArray& X, Units& units) {
  model.oc = OutputControl{};
  setupForms(model, X, units);
  claimSaveUnits(model, units);
}

void ocPerStep(Model& model, WorkArray& X, Units& units) {
  const int ocUnit = unitOf(model, Slot::OC);
  if (ocUnit <= 0) {
    const std::int32_t flag = endOfPeriodOrFailed(model) ? 1 : 0;
    model.headDrawdownFlag = flag;
    model.budgetFlag = flag;
    model.ICBCFL = 0;
    return;
  }
  const IntView ioflg = ioflgView(model, X);
  if (model.oc.numericForm)
    perStepNumeric(model, ioflg, units, ocUnit);
  else
    perStepWords(model, ioflg, units, ocUnit);
  if (endOfPeriodOrFailed(model))
    model.budgetFlag = 1;
}

} // namespace keldran
