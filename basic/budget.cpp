// The volumetric budget table: the one place where every package reports its flows.
#include "basic/budget.hpp"

#include "util/format.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <cmath>
#include <cstddef>
#include <string>

namespace keldran {

namespace {

// Numbers between these bounds are easy to read in fixed form; smaller and larger ones take
// the exponent form. Differences are allowed one digit less before the point.
constexpr float kSmallestFixed = 0.1f;
// F17.4 leaves twelve places before the point, so a positive value just under this bound, such as
// 999998000000.0000, fills all 17 columns. A larger bound would let numbers outgrow the field.
constexpr float kLargestFixedVolume = 9.99999E11f;
// A difference can be negative, and its sign needs a column: eleven digits, the point and four
// decimals make 16 characters, and the minus sign is the seventeenth.
constexpr float kLargestFixedDifference = 9.99999E10f;

// The 17-character text of a budget number: fixed form for 0 and for moderate magnitudes.
std::string budgetNumberText(float value, float largestFixed) {
  // The choice of form goes by size alone, so -250 and 250 are both printed in fixed form.
  const float magnitude = std::fabs(value);
  // The lower bound is included and the upper one is not. 0.1 stays fixed, while 0.05 goes to the
  // exponent form, which keeps digits that four decimals would drop. A NaN fails these tests and
  // also takes the exponent form.
  if (magnitude == 0.0f || (magnitude >= kSmallestFixed && magnitude < largestFixed))
    return formatRecord("(F17.4)", value);
  return formatRecord("(1P,E17.4)", value);
}

// Percent of the mean of in and out; 0 when nothing moved.
float percentDiscrepancy(float in, float out) {
  // Tests the divisor itself, so the division below never sees a zero mean.
  if (in + out == 0.0f)
    return 0.0f;
  // With 110 in and 100 out this gives 100 * 10 / 105, about 9.52. Flow on one side only gives 200
  // or -200, the extremes as long as neither side is negative.
  return 100.0f * (in - out) / ((in + out) / 2.0f);
}

// Called once for the IN half of the table and once for the OUT half. Each line pairs an entry's
// cumulative volume with its rate, which is why the label is passed twice.
void printEntryLines(Units& units, const Model& model, std::int32_t count, bool in) {
  for (std::int32_t n = 0; n < count; ++n) {
    const BudgetEntry& e = model.budgetTable[static_cast<std::size_t>(n)];
    const float volume = in ? e.cumulativeIn : e.cumulativeOut;
    const float rate = in ? e.rateIn : e.rateOut;
    writeRecord(units, model.listUnit, "(1X,3X,A16,' =',A17,6X,A16,' =',A17)", e.label,
                budgetNumberText(volume, kLargestFixedVolume), e.label,
                budgetNumberText(rate, kLargestFixedVolume));
  }
}

// Converts a time in model units to seconds, minutes, hours, days and years, each product
// rounded to 32 bits with 32-bit reciprocals, as the listing has always shown them.
struct TimeInUnits {
  float seconds, minutes, hours, days, years;
};

// Each unit is computed from the one before it, so rounding carries along the chain and a direct
// conversion could change the last printed digits. Two days with a factor of 86400 become 172800
// seconds, 2880 minutes, 48 hours, 2 days and about 0.005476 years.
TimeInUnits convertTime(float value, float secondsPerUnit) {
  constexpr float kPerMinute = 1.0f / 60.0f;
  constexpr float kPerHour = 1.0f / 60.0f;
  constexpr float kPerDay = 1.0f / 24.0f;
  constexpr float kPerYear = 1.0f / 365.25f;
  TimeInUnits t{};
  t.seconds = value * secondsPerUnit;
  t.minutes = t.seconds * kPerMinute;
  t.hours = t.minutes * kPerHour;
  t.days = t.hours * kPerDay;
  t.years = t.days * kPerYear;
  return t;
}

// Seconds in one model time unit (1 seconds .. 5 years of 365.25 days); 0 when undefined.
float secondsPerTimeUnit(std::int32_t timeUnit) {
  switch (timeUnit) {
  case 1:
    return 1.0f;
  case 2:
    return 60.0f;
  case 3:
    return 3600.0f;
  case 4:
    return 86400.0f;
  case 5:
    // 365.25 * 86400, the same year length as kPerYear in convertTime, so a time given in years
    // comes back as that number of years but for rounding.
    return 3.15576E7f;
  default:
    // timeSummary tests for exactly this value to leave out the conversion table.
    return 0.0f;
  }
}

} // namespace

BudgetTotals budgetTotals(const Model& model) {
  BudgetTotals t;
  // termCount is one more than the number of entries in use: at 4, the entries at indexes 0 to 2
  // are summed. At 1 the loop does not run and the totals keep their zeros.
  for (std::int32_t n = 0; n < model.termCount - 1; ++n) {
    const BudgetEntry& e = model.budgetTable[static_cast<std::size_t>(n)];
    t.volumeIn += e.cumulativeIn;
    t.volumeOut += e.cumulativeOut;
    t.rateIn += e.rateIn;
    t.rateOut += e.rateOut;
  }
  // Taken from the rounded totals, not summed entry by entry, so the differences agree with the
  // totals that printBudget and the CSV row show.
  t.volumeDifference = t.volumeIn - t.volumeOut;
  t.rateDifference = t.rateIn - t.rateOut;
  t.volumePercent = percentDiscrepancy(t.volumeIn, t.volumeOut);
  t.ratePercent = percentDiscrepancy(t.rateIn, t.rateOut);
  return t;
}

bool printBudget(Units& units, const Model& model) {
  const std::int32_t count = model.termCount - 1;
  // Leaves before the heading is written, so an empty table puts nothing on the listing.
  if (count <= 0)
    return false;

  const BudgetTotals t = budgetTotals(model);
  const int list = model.listUnit;
  writeRecord(
      units, list,
      "('1'/2X,'VOLUMETRIC BUDGET FOR ENTIRE MODEL AT END OF',' TIME STEP',I3,' IN STRESS PERIOD',I3/2X,77('-'))",
      model.stepIndex, model.periodIndex);
  writeRecord(
      units, list,
      "(1X/5X,'CUMULATIVE VOLUMES',6X,'L**3',7X,'RATES FOR THIS TIME STEP',6X,'L**3/T'/5X,18('-'),17X,24('-')//11X,'IN:',38X,'IN:'/11X,'---',38X,'---')");
  printEntryLines(units, model, count, true);
  writeRecord(units, list, "(1X/12X,'TOTAL IN =',A,14X,'TOTAL IN =',A)",
              budgetNumberText(t.volumeIn, kLargestFixedVolume),
              budgetNumberText(t.rateIn, kLargestFixedVolume));
  writeRecord(units, list, "(1X/10X,'OUT:',37X,'OUT:'/10X,4('-'),37X,4('-'))");
  printEntryLines(units, model, count, false);
  writeRecord(units, list, "(1X/11X,'TOTAL OUT =',A,13X,'TOTAL OUT =',A)",
              budgetNumberText(t.volumeOut, kLargestFixedVolume),
              budgetNumberText(t.rateOut, kLargestFixedVolume));
  writeRecord(units, list, "(1X/12X,'IN - OUT =',A,14X,'IN - OUT =',A)",
              budgetNumberText(t.volumeDifference, kLargestFixedDifference),
              budgetNumberText(t.rateDifference, kLargestFixedDifference));
  writeRecord(units, list,
              "(1X/1X,'PERCENT DISCREPANCY =',F15.2,5X,'PERCENT DISCREPANCY =',F15.2///)",
              t.volumePercent, t.ratePercent);
  return true;
}

void timeSummary(Units& units, const Model& model) {
  const int list = model.listUnit;
  writeRecord(units, list,
              "(1X///10X,'TIME SUMMARY AT END OF TIME STEP',I3,' IN STRESS PERIOD',I3)",
              model.stepIndex, model.periodIndex);
  const float factor = secondsPerTimeUnit(model.timeUnit);
  // An exact comparison is enough, because the zero is returned as a literal and not computed. The
  // three times are then shown in model units only.
  if (factor == 0.0f) {
    writeRecord(
        units, list,
        "(21X,'     TIME STEP LENGTH =',G15.6/21X,'   STRESS PERIOD TIME =',G15.6/21X,'TOTAL SIMULATION TIME =',G15.6)",
        model.DELT, model.periodTime, model.totalTime);
    return;
  }
  const TimeInUnits step = convertTime(model.DELT, factor);
  const TimeInUnits period = convertTime(model.periodTime, factor);
  const TimeInUnits total = convertTime(model.totalTime, factor);
  writeRecord(units, list,
              "(19X,' SECONDS     MINUTES      HOURS',7X,'DAYS        YEARS'/20X,59('-'))");
  writeRecord(units, list, "(1X,'  TIME STEP LENGTH',1P,5G12.5)", step.seconds, step.minutes,
              step.hours, step.days, step.years);
  writeRecord(units, list, "(1X,'STRESS PERIOD TIME',1P,5G12.5)", period.seconds, period.minutes,
              period.hours, period.days, period.years);
  writeRecord(units, list, "(1X,'        TOTAL TIME',1P,5G12.5)", total.seconds, total.minutes,
              total.hours, total.days, total.years);
}

} // namespace keldran
