// Streams: surface water routed down segments of reaches, each reach exchanging water with
// its cell through a streambed, and never losing more than the flow that reaches it.
#include "boundary/str.hpp"

#include "boundary/boundary_list.hpp"
#include "core/budget_table.hpp"
#include "core/link_records.hpp"
#include "core/workarray.hpp"
#include "util/cbc.hpp"
#include "util/format.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace keldran {
namespace {

// The values of one reach in `streamReaches`, in their order.
enum ReachValue : std::size_t {
  kSpecifiedInflow,
  kStage,
  kConductance,
  kBedBottom,
  kBedTop,
  kWidth,
  kSlope,
  kRoughness,
  kFlowOut,
  kFlowIn,
  kLeakage,
  kReachValues // 11 reals per reach
};
// Layer, row, column, segment and reach number of one reach in `reachIndex`.
constexpr std::size_t kReachIndexValues = 5;

constexpr std::string_view kLeakageLabel = "  STREAM LEAKAGE";
constexpr std::string_view kOutflowLabel = "STREAM FLOW OUT ";

// Where one reach lies and what it is in the network (1-based, as read).
struct ReachPlace {
  std::int32_t layer = 0;
  std::int32_t row = 0;
  std::int32_t column = 0;
  std::int32_t segment = 0;
  std::int32_t reach = 0;
};

// The stream arrays in X.
struct StreamViews {
  RealView reaches;
  IntView index;
  IntView tributaries;
  IntView diversionSource;
  RealView segmentOutflow;
  IntView segmentShort;
};

StreamViews streamViews(const StrPackage& str, WorkArray& X) {
  const std::int64_t reaches = str.MXSTRM;
  const std::int64_t segments = str.segmentCount;
  StreamViews v;
  v.reaches = X.realView(str.locStreamReaches, kReachValues * reaches);
  v.index = X.intView(str.locReachIndex, kReachIndexValues * reaches);
  v.tributaries = X.intView(str.locTributaries, segments * str.tributaryCount);
  v.diversionSource = X.intView(str.locDiversionSource, segments);
  v.segmentOutflow = X.realView(str.locSegmentOutflow, segments);
  v.segmentShort = X.intView(str.locSegmentShort, segments);
  return v;
}

// The 11 values of reach n (0-based).
std::span<float> reachValues(const StreamViews& v, std::int32_t n) {
  return v.reaches.subspan(kReachValues * static_cast<std::size_t>(n), kReachValues);
}

ReachPlace reachPlace(const StreamViews& v, std::int32_t n) {
  const std::span<const std::int32_t> i =
      v.index.subspan(kReachIndexValues * static_cast<std::size_t>(n), kReachIndexValues);
  return {i[0], i[1], i[2], i[3], i[4]};
}

// The entry of a per-segment array for segment s (1-based, checked when read).
std::size_t seg(std::int32_t s) {
  return static_cast<std::size_t>(s - 1);
}

// --- Routing -------------------------------------------------------------------------

// What the routing pass found for one reach.
struct ReachExchange {
  std::size_t cell = 0;
  bool active = false;  // the cell has an equation (IBOUND > 0)
  float inflow = 0.0f;  // flow into the reach
  float stage = 0.0f;   // the stage the exchange used: the streambed top when the reach is dry
  float leakage = 0.0f; // from the reach into the aquifer; negative where the aquifer feeds it
  bool limited = false; // the leakage no longer depends on the head
};

// Depth of flow in a wide rectangular channel by Manning's formula, from the mean of the
// reach's inflow and its outflow of the last pass.
float manningStage(const StrPackage& str, std::span<const float> r, float inflow) {
  const float q = (r[kFlowOut] + inflow) * 0.5f * r[kRoughness] /
                  (str.manningConstant * r[kWidth] * std::sqrt(r[kSlope]));
  float depth = std::pow(q, 0.6f);
  if (!(depth > 0.0f)) // a mean flow below 0 has no real root and no depth
    depth = 0.0f;
  return r[kBedTop] + depth;
}

// The exchange of one reach with its cell at head h. A dry reach stands at its bed top, so
// it can only gain; a cell whose head has fallen below the streambed takes a leakage that no
// longer depends on the head; and a reach cannot lose more water than flows into it.
ReachExchange exchangeWithCell(std::span<const float> r, float inflow, bool active, double h) {
  ReachExchange x;
  x.inflow = inflow;
  x.active = active;
  if (!active)
    return x;
  x.stage = inflow <= 0.0f ? r[kBedTop] : r[kStage];
  const auto cond = static_cast<double>(r[kConductance]);
  const auto bottom = static_cast<double>(r[kBedBottom]);
  x.leakage = static_cast<float>((static_cast<double>(x.stage) - h) * cond);
  if (h <= bottom) {
    x.leakage = static_cast<float>((static_cast<double>(x.stage) - bottom) * cond);
    x.limited = true;
  }
  if (inflow < x.leakage) {
    x.leakage = inflow;
    x.limited = true;
  }
  return x;
}

// Takes the diversions out of segment p, whose outflow `outflow` has just been routed: each
// diversion's specified inflow comes off in turn while there is water for it; one that
// cannot be met marks p short, and then every diversion from p receives nothing.
void takeDiversions(const StrPackage& str, const StreamViews& v, std::int32_t p, float outflow) {
  v.segmentOutflow[seg(p)] = outflow;
  for (std::int32_t d = 1; d <= str.segmentCount; ++d) {
    if (v.diversionSource[seg(d)] != p)
      continue;
    for (std::int32_t m = 0; m < str.NSTREM; ++m) {
      const ReachPlace at = reachPlace(v, m);
      if (at.segment != d || at.reach != 1)
        continue;
      const float left = v.segmentOutflow[seg(p)] - reachValues(v, m)[kSpecifiedInflow];
      if (left >= 0.0f)
        v.segmentOutflow[seg(p)] = left;
      else
        v.segmentShort[seg(p)] = 1;
    }
  }
}

// The sum of the outflows of segment s's tributaries (0 when it has none).
float tributaryOutflow(const StrPackage& str, const StreamViews& v, std::int32_t s) {
  float sum = 0.0f;
  for (std::int32_t k = 0; k < str.tributaryCount; ++k) {
    const std::int32_t t = v.tributaries[static_cast<std::size_t>(k) *
                                             static_cast<std::size_t>(str.segmentCount) +
                                         seg(s)];
    if (t > 0)
      sum += v.segmentOutflow[seg(t)];
  }
  return sum;
}

// The flow into the first reach n of segment s: its specified inflow, nothing for a
// diversion whose source fell short, or the tributaries' outflow where the specified
// inflow is negative.
float segmentInflow(const StreamViews& v, std::int32_t n, std::int32_t s,
                    const StrPackage& str) {
  float inflow = reachValues(v, n)[kSpecifiedInflow];
  const std::int32_t source = v.diversionSource[seg(s)];
  if (source > 0 && v.segmentShort[seg(source)] == 1)
    inflow = 0.0f;
  if (inflow < 0.0f)
    inflow = tributaryOutflow(str, v, s);
  return inflow;
}

// One routing pass down the list with the heads of this moment: stores each reach's flow
// in, flow out and leakage, and calls use(n, place, exchange) for every reach in list order.
template <class Use>
void routeStreams(const StrPackage& str, const Model& model, WorkArray& X, Use&& use) {
  const StreamViews v = streamViews(str, X);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  const DoubleView headNew = X.doubleView(model.locHeadNew, model.numCells);
  std::fill(v.segmentShort.begin(), v.segmentShort.end(), 0);
  for (std::int32_t n = 0; n < str.NSTREM; ++n) {
    const ReachPlace at = reachPlace(v, n);
    const std::span<float> r = reachValues(v, n);
    // A segment after the first passes its outflow, less its diversions, on to the next one.
    const bool endsSegmentAbove = at.reach <= 1 && at.segment != 1 && n > 0;
    const std::int32_t above = endsSegmentAbove ? reachPlace(v, n - 1).segment : 0;
    if (endsSegmentAbove)
      takeDiversions(str, v, above, reachValues(v, n - 1)[kFlowOut]);
    const float inflow =
        at.reach <= 1 ? segmentInflow(v, n, at.segment, str) : reachValues(v, n - 1)[kFlowOut];
    if (str.stageFlag > 0)
      r[kStage] = manningStage(str, r, inflow);
    const auto cell = static_cast<std::size_t>(cellIndex(model, at.layer, at.row, at.column));
    ReachExchange x = exchangeWithCell(r, inflow, ibound[cell] > 0, headNew.get(cell));
    x.cell = cell;
    if (endsSegmentAbove)
      reachValues(v, n - 1)[kFlowOut] = v.segmentOutflow[seg(above)];
    r[kLeakage] = x.leakage;
    r[kFlowIn] = inflow;
    r[kFlowOut] = inflow - x.leakage;
    use(n, at, x);
  }
}

// --- Input ---------------------------------------------------------------------------

// A value for our own messages, as a person would write it.
std::string valueText(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

std::string reachName(std::int32_t n, const ReachPlace& at) {
  return joinText({" STRM REACH ", std::to_string(n), " (SEGMENT ", std::to_string(at.segment),
                   ", REACH ", std::to_string(at.reach), ")"});
}

// Checked once, as read, so that routing can neither reach outside the grid or the segment
// arrays nor take a reach of another segment as the one upstream.
void checkReach(const StrPackage& str, const Model& model, Units& units, int unit,
                std::int32_t n, const ReachPlace& at, const ReachPlace* before) {
  if (at.layer < 1 || at.layer > model.numLayers || at.row < 1 || at.row > model.numRows ||
      at.column < 1 || at.column > model.numCols)
    stopWithMessage(
        units, {joinText({reachName(n, at), " NAMES A CELL OUTSIDE THE GRID: LAYER ",
                          std::to_string(at.layer), ", ROW ", std::to_string(at.row), ", COLUMN ",
                          std::to_string(at.column)}),
                joinText({" THE GRID HAS ", std::to_string(model.numLayers), " LAYERS, ",
                          std::to_string(model.numRows), " ROWS AND ",
                          std::to_string(model.numCols), " COLUMNS"}),
                joinText({" ", units.describe(unit)})});
  if (at.segment < 1 || at.segment > str.segmentCount)
    stopWithMessage(units, {joinText({reachName(n, at), " NAMES A SEGMENT OUTSIDE 1 TO ",
                                      std::to_string(str.segmentCount)}),
                            joinText({" ", units.describe(unit)})});
  const bool nextInSegment =
      before != nullptr && at.segment == before->segment && at.reach == before->reach + 1;
  const bool startsSegment =
      at.reach == 1 && (before == nullptr || at.segment > before->segment);
  if (nextInSegment || startsSegment)
    return;
  const std::string follows =
      before == nullptr ? std::string(" IS THE FIRST REACH LISTED")
                        : joinText({" FOLLOWS SEGMENT ", std::to_string(before->segment),
                                    ", REACH ", std::to_string(before->reach)});
  stopWithMessage(units,
                  {joinText({reachName(n, at), follows, ": REACHES MUST BE LISTED BY SEGMENT IN "
                                                        "ASCENDING ORDER, AND IN EACH SEGMENT "
                                                        "DOWNSTREAM AS REACH 1, 2, 3, ..."}),
                   joinText({" ", units.describe(unit)})});
}

// Reads the reaches of a period: cell, segment, reach number, specified inflow, stage,
// streambed conductance, bottom and top.
void readReaches(StrPackage& str, const Model& model, const StreamViews& v, Units& units,
                 int unit) {
  const bool echo = str.streamEchoFlag == 0;
  if (echo)
    writeRecord(
        units, model.listUnit,
        "(' ',3X,'LAYER   ROW    COL    SEGMENT   REACH   STREAMFLOW      STREAM    STREAMBED     STREAMBED BOT  STREAMBED TOP'/27X,'NUMBER   NUMBER                   STAGE   CONDUCTANCE      ELEVATION      ELEVATION'/3X,110('-'))");
  ReachPlace before;
  for (std::int32_t n = 0; n < str.NSTREM; ++n) {
    ReachPlace at;
    const std::span<float> r = reachValues(v, n);
    readRecord(units, unit, "(5I5,F15.0,4F10.0)", at.layer, at.row, at.column, at.segment,
               at.reach, r[kSpecifiedInflow], r[kStage], r[kConductance], r[kBedBottom],
               r[kBedTop]);
    if (echo)
      writeRecord(units, model.listUnit, "(1X,3X,I4,2I7,2I9,7X,G11.4,G12.4,G11.4,4X,2G13.4)",
                  at.layer, at.row, at.column, at.segment, at.reach, r[kSpecifiedInflow],
                  r[kStage], r[kConductance], r[kBedBottom], r[kBedTop]);
    checkReach(str, model, units, unit, n + 1, at, n > 0 ? &before : nullptr);
    const std::span<std::int32_t> index =
        v.index.subspan(kReachIndexValues * static_cast<std::size_t>(n), kReachIndexValues);
    index[0] = at.layer;
    index[1] = at.row;
    index[2] = at.column;
    index[3] = at.segment;
    index[4] = at.reach;
    before = at;
  }
}

// With stages computed, the depth divides by the width and the root of the slope and is a
// power of the roughness: each must make sense before the first pass.
void checkChannel(Units& units, int unit, std::int32_t n, const ReachPlace& at,
                  std::span<const float> r) {
  std::string problem;
  if (!(r[kWidth] > 0.0f))
    problem = joinText({" HAS A CHANNEL WIDTH OF ", valueText(r[kWidth])});
  else if (!(r[kSlope] > 0.0f))
    problem = joinText({" HAS A CHANNEL SLOPE OF ", valueText(r[kSlope])});
  else if (!(r[kRoughness] >= 0.0f))
    problem = joinText({" HAS A ROUGHNESS COEFFICIENT OF ", valueText(r[kRoughness])});
  if (problem.empty())
    return;
  stopWithMessage(units, {joinText({reachName(n, at), problem}),
                          " WIDTH AND SLOPE MUST BE ABOVE 0, AND THE ROUGHNESS NOT BELOW 0, "
                          "WHEN STAGES ARE COMPUTED",
                          joinText({" ", units.describe(unit)})});
}

void readChannels(const StrPackage& str, const Model& model, const StreamViews& v,
                  Units& units, int unit) {
  const bool echo = str.streamEchoFlag == 0;
  if (echo)
    writeRecord(
        units, model.listUnit,
        "('0',3X,'LAYER',3X,'ROW',4X,'COL   ',' SEGMENT',3X,'REACH',8X,'STREAM',13X,'STREAM',10X,'ROUGH'/27X,'NUMBER',3X,'NUMBER',8X,'WIDTH',14X,'SLOPE',10X,'COEF.'/3X,110('-'))");
  for (std::int32_t n = 0; n < str.NSTREM; ++n) {
    const std::span<float> r = reachValues(v, n);
    readRecord(units, unit, "(3F10.0)", r[kWidth], r[kSlope], r[kRoughness]);
    const ReachPlace at = reachPlace(v, n);
    if (echo)
      writeRecord(units, model.listUnit, "(4X,I4,2I7,2I9,7X,G12.4,4X,G13.4,4X,G12.4)", at.layer,
                  at.row, at.column, at.segment, at.reach, r[kWidth], r[kSlope], r[kRoughness]);
    checkChannel(units, unit, n + 1, at, r);
  }
}

// A tributary or diversion source names a segment of the network, or 0 for none.
void checkSegmentNumber(const StrPackage& str, Units& units, int unit, std::int32_t s,
                        std::int32_t named, std::string_view what) {
  if (named >= 0 && named <= str.segmentCount)
    return;
  stopWithMessage(units, {joinText({" STRM SEGMENT ", std::to_string(s), " NAMES ", what, " ",
                                    std::to_string(named), ": SEGMENT NUMBERS RUN FROM 1 TO ",
                                    std::to_string(str.segmentCount), ", OR 0 FOR NONE"}),
                          joinText({" ", units.describe(unit)})});
}

void readTributaries(const StrPackage& str, const Model& model, const StreamViews& v,
                     Units& units, int unit) {
  const bool echo = str.streamEchoFlag == 0;
  if (echo)
    writeRecord(
        units, model.listUnit,
        "('0',30X,'MAXIMUM NUMBER OF TRIBUTARY STREAMS IS ',I5//,1X,20X,'STREAM SEGMENT',15X,'TRIBUTARY STREAM SEGMENT NUMBERS')",
        str.tributaryCount);
  std::vector<std::int32_t> numbers(static_cast<std::size_t>(str.tributaryCount));
  for (std::int32_t s = 1; s <= str.segmentCount; ++s) {
    readRecord(units, unit, "(10I5)", std::span<std::int32_t>(numbers));
    if (echo)
      writeRecord(units, model.listUnit, "(20X,I5,20X,10I5)", s,
                  std::span<const std::int32_t>(numbers));
    for (std::size_t k = 0; k < numbers.size(); ++k) {
      checkSegmentNumber(str, units, unit, s, numbers[k], "TRIBUTARY SEGMENT");
      v.tributaries[k * static_cast<std::size_t>(str.segmentCount) + seg(s)] = numbers[k];
    }
  }
}

void readDiversions(const StrPackage& str, const Model& model, const StreamViews& v,
                    Units& units, int unit) {
  const bool echo = str.streamEchoFlag == 0;
  if (echo)
    writeRecord(units, model.listUnit,
                "('0',10X,'DIVERSION SEGMENT NUMBER',10X,'UPSTREAM SEGMENT NUMBER')");
  for (std::int32_t s = 1; s <= str.segmentCount; ++s) {
    std::int32_t source = 0;
    readRecord(units, unit, "(I10)", source);
    if (echo)
      writeRecord(units, model.listUnit, "(20X,I5,28X,I5)", s, source);
    checkSegmentNumber(str, units, unit, s, source, "UPSTREAM SEGMENT");
    v.diversionSource[seg(s)] = source;
  }
}

// --- Output --------------------------------------------------------------------------

void printReachTable(const StrPackage& str, const Model& model, WorkArray& X, Units& units) {
  const StreamViews v = streamViews(str, X);
  if (str.stageFlag > 0)
    writeRecord(
        units, model.listUnit,
        "('0',12X,'LAYER',6X,'ROW',5X,'COLUMN',5X,'STREAM',4X,'REACH',6X,'FLOW INTO',4X,'FLOW INTO',6X,'FLOW OUT OF',5X,'HEAD IN'/43X,'NUMBER',3X,'NUMBER',4X,'STREAM REACH',4X,'AQUIFER',6X,'STREAM REACH',5X,'STREAM'//)");
  else
    writeRecord(
        units, model.listUnit,
        "('0',12X,'LAYER',6X,'ROW',5X,'COLUMN',5X,'STREAM',4X,'REACH',6X,'FLOW INTO',4X,'FLOW INTO',6X,'FLOW OUT OF'/43X,'NUMBER',3X,'NUMBER',4X,'STREAM REACH',4X,'AQUIFER',6X,'STREAM REACH'//)");
  for (std::int32_t n = 0; n < str.NSTREM; ++n) {
    const ReachPlace at = reachPlace(v, n);
    const std::span<const float> r = reachValues(v, n);
    if (str.stageFlag > 0)
      writeRecord(units, model.listUnit, "(1X,5X,5I10,8X,G9.3,5X,G9.3,7X,G9.3,4X,F9.2)",
                  at.layer, at.row, at.column, at.segment, at.reach, r[kFlowIn], r[kLeakage],
                  r[kFlowOut], r[kStage]);
    else
      writeRecord(units, model.listUnit, "(1X,5X,5I10,8X,G9.3,5X,G9.3,8X,G9.3)", at.layer,
                  at.row, at.column, at.segment, at.reach, r[kFlowIn], r[kLeakage],
                  r[kFlowOut]);
  }
}

} // namespace

void strAllocate(StrPackage& str, Model& model, WorkArray& X, Units& units) {
  const int unit = unitOf(model, Slot::STR);
  writeRecord(units, model.listUnit,
              "('0','STRM -- STREAM PACKAGE, VERSION 2, 12/18/90 ','INPUT READ FROM UNIT',I3)",
              unit);
  str.NSTREM = 0;
  readRecord(units, unit, "(5I10,F10.0,2I10)", str.MXSTRM, str.segmentCount,
             str.tributaryCount, str.diversionFlag, str.stageFlag, str.manningConstant,
             str.leakageCbcUnit, str.outflowCbcUnit);
  // No reaches and no segments are what negative counts mean; the tributary count is printed
  // as read.
  str.MXSTRM = std::max(str.MXSTRM, 0);
  str.segmentCount = std::max(str.segmentCount, 0);
  writeRecord(
      units, model.listUnit,
      "(' ','MAXIMUM OF',I5,' STREAM NODES'//,1X,'NUMBER OF STREAM SEGMENTS IS ',I5//,1X,'NUMBER OF STREAM TRIBUTARIES IS ',I5//)",
      str.MXSTRM, str.segmentCount, str.tributaryCount);
  // A negative tributary count means no tributaries; kept negative it would reserve a
  // negative block and hand other packages' cells to the streams.
  str.tributaryCount = std::max(str.tributaryCount, 0);
  if (str.diversionFlag > 0)
    writeRecord(units, model.listUnit, "(' ','DIVERSIONS FROM STREAMS HAVE BEEN SPECIFIED')");
  if (str.stageFlag > 0)
    writeRecord(units, model.listUnit,
                "(' ','STREAM STAGES WILL BE CALCULATED USING A CONSTANT OF  ',F10.4)",
                str.manningConstant);
  if (str.leakageCbcUnit > 0)
    writeRecord(units, model.listUnit, "(1X,'CELL BUDGETS WILL BE SAVED ON UNITS',I3,'AND',I3)",
                str.leakageCbcUnit, str.outflowCbcUnit);
  // The Manning constant divides the depth of every reach.
  if (str.stageFlag > 0 && !(str.manningConstant > 0.0f))
    stopWithMessage(units,
                    {joinText({" STRM MANNING CONSTANT ", valueText(str.manningConstant),
                               ": IT MUST BE ABOVE 0 WHEN STAGES ARE COMPUTED"}),
                     joinText({" ", units.describe(unit)})});

  const std::int64_t reaches = str.MXSTRM;
  const std::int64_t segments = str.segmentCount;
  str.locStreamReaches = X.reserve(static_cast<std::int64_t>(kReachValues) * reaches);
  str.locReachIndex = X.reserve(static_cast<std::int64_t>(kReachIndexValues) * reaches);
  str.locTributaries = X.reserve(segments * str.tributaryCount);
  str.locDiversionSource = X.reserve(segments);
  str.locSegmentOutflow = X.reserve(segments);
  str.locSegmentShort = X.reserve(segments);
}

void strStressPeriod(StrPackage& str, const Model& model, WorkArray& X, Units& units) {
  if (str.MXSTRM == 0)
    return;
  const int unit = unitOf(model, Slot::STR);
  const StreamViews v = streamViews(str, X);
  // A tributary listed after the segment it feeds gives its outflow of the pass before; in
  // the very first pass there is none yet.
  if (model.periodIndex == 1)
    std::fill(v.segmentOutflow.begin(), v.segmentOutflow.end(), 0.0f);

  std::int32_t count = 0;
  readRecord(units, unit, "(3I10)", count, str.streamEchoFlag, str.streamPrintFlag);
  if (count < 0) {
    writeRecord(units, model.listUnit, "('0','REUSING STREAM NODES FROM LAST STRESS PERIOD')");
    return;
  }
  if (count > str.MXSTRM) {
    writeRecord(units, model.listUnit, "('0','NSTREM(',I4,') IS GREATER THAN MXSTRM(',I4,')')",
                count, str.MXSTRM);
    stopWithMessage(units, {joinText({" ", units.describe(unit)})});
  }
  str.NSTREM = count;
  if (str.streamEchoFlag == 0)
    writeRecord(units, model.listUnit, "('0'//,1X,I5,' STREAM NODES')", str.NSTREM);
  if (str.NSTREM == 0)
    return;

  readReaches(str, model, v, units, unit);
  if (str.stageFlag > 0)
    readChannels(str, model, v, units, unit);
  std::fill(v.tributaries.begin(), v.tributaries.end(), 0);
  std::fill(v.diversionSource.begin(), v.diversionSource.end(), 0);
  if (str.tributaryCount > 0)
    readTributaries(str, model, v, units, unit);
  if (str.diversionFlag > 0)
    readDiversions(str, model, v, units, unit);
  for (std::int32_t n = 0; n < str.NSTREM; ++n) {
    const std::span<float> r = reachValues(v, n);
    r[kFlowOut] = r[kFlowIn] = r[kLeakage] = 0.0f;
  }
}

void strFormulate(const StrPackage& str, const Model& model, WorkArray& X) {
  RealView hcof = X.realView(model.locHcof, model.numCells);
  RealView rhs = X.realView(model.locRHS, model.numCells);
  const StreamViews v = streamViews(str, X);
  routeStreams(str, model, X, [&](std::int32_t n, const ReachPlace&, const ReachExchange& x) {
    // A dry reach over a cell below its bed exchanges nothing.
    if (!x.active || !(x.inflow > 0.0f || x.leakage < 0.0f))
      return;
    if (x.limited) {
      rhs[x.cell] -= x.leakage;
      return;
    }
    const float cond = reachValues(v, n)[kConductance];
    rhs[x.cell] -= cond * x.stage;
    hcof[x.cell] -= cond;
  });
}

void strBudget(const StrPackage& str, Model& model, WorkArray& X, Units& units) {
  RealView buff = X.realView(model.locBUFF, model.numCells);
  float rateIn = 0.0f;
  float rateOut = 0.0f;
  if (str.NSTREM != 0) {
    const bool saving = model.ICBCFL != 0 && str.leakageCbcUnit > 0;
    if (saving)
      std::fill(buff.begin(), buff.end(), 0.0f);
    routeStreams(str, model, X, [&](std::int32_t, const ReachPlace&, const ReachExchange& x) {
      if (saving)
        buff[x.cell] += x.leakage;
      if (x.leakage > 0.0f)
        rateIn += x.leakage;
      if (x.leakage < 0.0f)
        rateOut -= x.leakage;
    });
    // The leakage goes out as a full array also when compact records are asked for.
    if (saving)
      UBUDSV(units, model.stepIndex, model.periodIndex, kLeakageLabel, str.leakageCbcUnit, buff,
             model.numCols, model.numRows, model.numLayers, model.listUnit);
  }
  addBudgetEntry(model, kLeakageLabel, rateIn, rateOut);

  if (model.ICBCFL != 0 && str.outflowCbcUnit > 0) {
    const StreamViews v = streamViews(str, X);
    const IntView ibound = X.intView(model.locIBOUND, model.numCells);
    std::fill(buff.begin(), buff.end(), 0.0f);
    for (std::int32_t n = 0; n < str.NSTREM; ++n) {
      const ReachPlace at = reachPlace(v, n);
      const auto cell = static_cast<std::size_t>(cellIndex(model, at.layer, at.row, at.column));
      if (ibound[cell] > 0)
        buff[cell] += reachValues(v, n)[kFlowOut];
    }
    UBUDSV(units, model.stepIndex, model.periodIndex, kOutflowLabel, str.outflowCbcUnit, buff,
           model.numCols, model.numRows, model.numLayers, model.listUnit);
  }

  if (str.leakageCbcUnit < 0 && model.ICBCFL > 0 && str.streamPrintFlag <= 0)
    printReachTable(str, model, X, units);
}

void strLink(const StrPackage& str, const Model& model, WorkArray& X, Units& units) {
  const StreamViews v = streamViews(str, X);
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  writeLinkCountedHeader(units, model, "RIV", str.NSTREM);
  for (std::int32_t n = 0; n < str.NSTREM; ++n) {
    const ReachPlace at = reachPlace(v, n);
    const auto cell = static_cast<std::size_t>(cellIndex(model, at.layer, at.row, at.column));
    const float leakage = ibound[cell] > 0 ? reachValues(v, n)[kLeakage] : 0.0f;
    writeLinkCellEntry(units, model, at.layer, at.row, at.column, leakage);
  }
}

} // namespace keldran
