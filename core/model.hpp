// The run state of one simulation: grid, counters, times, flags, units and budget terms.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace keldran {

// Slots of the package unit table, in the order of the package keys.
enum class Slot : int {
  BCF = 0,
  WEL,
  DRN,
  RIV,
  EVT,
  TLK,
  GHB,
  RCH,
  SIP,
  DE4,
  SOR,
  OC,
  PCG,
  GFD,
  HMG, // the multigrid solver on hypre
  HFB,
  RES,
  STR,
  IBS,
  CHD,
  FHB,
  LMT,
};
inline constexpr int kSlotCount = 40;

// The four-character keys of the slots; the slots after LMT are blank.
inline constexpr std::array<const char*, kSlotCount> packageKeys = {
    "BCF ", "WEL ", "DRN ", "RIV ", "EVT ", "TLK ", "GHB ", "RCH ", "SIP ", "DE4 ",
    "SOR ", "OC  ", "PCG ", "GFD ", "HMG ", "HFB ", "RES ", "STR ", "IBS ", "CHD ",
    "FHB ", "LMT ", "    ", "    ", "    ", "    ", "    ", "    ", "    ", "    ",
    "    ", "    ", "    ", "    ", "    ", "    ", "    ", "    ", "    ", "    ",
};

// One entry of the volumetric budget (cumulative volumes and current rates).
struct BudgetEntry {
  float cumulativeIn = 0.0f;
  float cumulativeOut = 0.0f;
  float rateIn = 0.0f;
  float rateOut = 0.0f;
  std::string label = std::string(16, ' ');
};
inline constexpr int kBudgetEntries = 40;

// Output-control settings that hold from step to step (the per-layer flags live in IOFLG).
struct OutputControl {
  std::int32_t headPrintCode = 0;
  std::int32_t drawdownPrintCode = 0;
  std::int32_t headSaveUnit = 0;
  std::int32_t drawdownSaveUnit = 0;
  std::string headSaveFormat = std::string(20, ' ');
  std::string drawdownSaveFormat = std::string(20, ' ');
  std::int32_t headLabel = 0;
  std::int32_t drawdownLabel = 0;
  std::int32_t budgetSaveMode = 1;
  std::int32_t nextOcPeriod = 0; // word form: next PERIOD/STEP line; 9999 used up; -1 numeric form
  std::int32_t nextOcStep = 0;
  std::string pendingLine;  // word form: the line after the block last consumed
  bool numericForm = false; // the file holds one record set per time step
};

struct Model {
  std::array<std::int32_t, kSlotCount> unitTable{};
  std::int32_t listUnit = 0;
  std::int32_t basUnit = 0;
  std::int32_t nameUnit = 99;
  std::array<std::string, 2> heading;

  std::int32_t numLayers = 0;
  std::int32_t numRows = 0;
  std::int32_t numCols = 0;
  std::int32_t numCells = 0;
  std::int32_t numPeriods = 0;
  std::int32_t timeUnit = 0;
  std::int32_t crossSection = 0;
  std::int32_t chToCh = 0;
  std::int32_t freeFormat = 0;
  std::int32_t IAPART = 0;
  std::int32_t ISTRT = 0;
  float noFlowHead = 0.0f;

  // Locators of the basic arrays in X.
  std::int32_t locHeadNew = 0;
  std::int32_t locHeadOld = 0;
  std::int32_t locIBOUND = 0;
  std::int32_t locCondRow = 0;
  std::int32_t locCondCol = 0;
  std::int32_t locCondVert = 0;
  std::int32_t locHcof = 0;
  std::int32_t locRHS = 0;
  std::int32_t locBUFF = 0;
  std::int32_t locDELR = 0;
  std::int32_t locDELC = 0;
  std::int32_t locIOFLG = 0;
  std::int32_t locSTRT = 0;

  std::int32_t periodIndex = 0;
  std::int32_t numSteps = 0;
  std::int32_t stepIndex = 0;
  std::int32_t MXITER = 0;
  std::int32_t iterIndex = 0;
  float DELT = 0.0f;
  float TSMULT = 0.0f;
  float PERLEN = 0.0f;
  float periodTime = 0.0f;
  float totalTime = 0.0f;
  // Length of the current stress period summed from its steps (core/period_span.hpp): the
  // time over which specified heads and reservoir stages move from their start to their end.
  float periodSpan = 0.0f;
  std::int32_t converged = 0;

  std::int32_t headDrawdownFlag = 0;
  std::int32_t budgetFlag = 0;
  std::int32_t ICBCFL = 0;
  OutputControl oc;

  std::array<BudgetEntry, kBudgetEntries> budgetTable{};
  std::int32_t termCount = 1; // 1-based: the next free entry

  float THCKMIN = 0.0f;
  bool batchMode = false;
};

// True when the name file gave the package a unit.
inline bool active(const Model& model, Slot slot) {
  return model.unitTable[static_cast<std::size_t>(slot)] > 0;
}
inline std::int32_t unitOf(const Model& model, Slot slot) {
  return model.unitTable[static_cast<std::size_t>(slot)];
}

// What a package does with its cell-by-cell flows in this step, from its own unit and the
// step's ICBCFL: 1 save full arrays, 2 save compact records (on a unit > 0), -1 print them
// (a unit < 0 and ICBCFL not 0), 0 neither.
inline std::int32_t cbcModeOf(std::int32_t cbcUnit, const Model& model) {
  if (cbcUnit > 0)
    return model.ICBCFL;
  return cbcUnit < 0 && model.ICBCFL != 0 ? -1 : 0;
}

} // namespace keldran
