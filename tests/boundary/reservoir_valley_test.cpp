// The reservoir-valley example: a reservoir behind a dam, a fault across the valley, a
// downstream lake whose level rises over a year, and specified flows given at times inside
// the time steps. Every budget closes, each step's specified flows are the time averages of
// the given series, and the lake cells and the reservoir stage follow their ramps.
#include "tests/boundary/deck_model.hpp"
#include "tests/support/testing.hpp"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace keldran::testing {
namespace {

struct DamRun {
  TempDir dir;
  std::string listing;
  int status = -1;
  DamRun() {
    copyExample("reservoir-valley", dir.path());
    std::string out;
    status = runKeldran(dir.path().string(), "dam.nam", "", &out);
    listing = readFile(dir.file("dam.lst"));
  }
};

const DamRun& dam() {
  static const DamRun run;
  return run;
}

// The end times of every step: three periods of 365 days with 5, 6 (multiplier 1.2) and 4
// steps.
std::vector<double> stepEnds() {
  std::vector<double> ends;
  double t = 0;
  const struct {
    int steps;
    double multiplier;
  } periods[] = {{5, 1.0}, {6, 1.2}, {4, 1.0}};
  for (const auto& p : periods) {
    double first = 365.0 / p.steps;
    if (p.multiplier != 1.0)
      first = 365.0 * (p.multiplier - 1) / (std::pow(p.multiplier, p.steps) - 1);
    double delt = first;
    for (int s = 0; s < p.steps; ++s, delt *= p.multiplier)
      ends.push_back(t += delt);
    t = ends.back();
  }
  return ends;
}

// A series given at times 0, 100, 250.5, 400 and 800 days, straight between them and
// continued along the last interval beyond the last.
double seriesAt(const double (&values)[5], double t) {
  const double times[5] = {0, 100, 250.5, 400, 800};
  int u = 1;
  while (u < 4 && t > times[u])
    ++u;
  return values[u - 1] +
         (values[u] - values[u - 1]) * (t - times[u - 1]) / (times[u] - times[u - 1]);
}

// Its mean over ts..te by the midpoint rule on a fine subdivision, independent of the
// trapezoids the program sums.
double meanOver(const double (&values)[5], double ts, double te) {
  const int n = 20000;
  double sum = 0;
  for (int k = 0; k < n; ++k)
    sum += seriesAt(values, ts + (te - ts) * (k + 0.5) / n);
  return sum / n;
}

TEST(ReservoirValley, EveryBudgetCloses) {
  ASSERT_EQ(dam().status, 0);
  const auto discrepancies = percentDiscrepancies(dam().listing);
  ASSERT_EQ(discrepancies.size(), 15u);
  for (const auto& [cumulative, rates] : discrepancies) {
    EXPECT_LE(std::fabs(cumulative), 0.01);
    EXPECT_LE(std::fabs(rates), 0.01);
  }
  // The terms of the first budget, in the driver's order: the flow package's, then the
  // reservoirs' and the specified flows'; the lake and barrier cells have none of their own.
  std::vector<std::string> labels;
  for (const std::string& line : splitLines(dam().listing)) {
    BudgetLine b;
    if (parseBudgetLine(line, b))
      labels.push_back(b.label);
    if (labels.size() == 4)
      break;
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"         STORAGE", "   CONSTANT HEAD",
                                              " RESERV. LEAKAGE", " SPECIFIED FLOWS"}));
}

TEST(ReservoirValley, SpecifiedFlowsAreStepAveragesOfTheSeries) {
  const double well[5] = {0, -1500, -1500, -3000, -3000};
  const double irrigation[5] = {200, 200, 600, 600, 600};
  const std::vector<double> ends = stepEnds();
  ASSERT_EQ(ends.size(), 15u);
  double ts = 0;
  for (std::size_t s = 0; s < ends.size(); ++s) {
    SCOPED_TRACE(s + 1);
    const double in = meanOver(irrigation, ts, ends[s]);
    const double out = -meanOver(well, ts, ends[s]);
    EXPECT_NEAR(printedRate(dam().listing, " SPECIFIED FLOWS", true, s), in, 2e-5 * in);
    EXPECT_NEAR(printedRate(dam().listing, " SPECIFIED FLOWS", false, s), out, 2e-5 * out + 1e-3);
    ts = ends[s];
  }
}

// The lake cells of column 16 stand at 44 in the first year, rise to 47 over the second and
// ease to 46 over the third, at the end of every step.
TEST(ReservoirValley, LakeCellsAndReservoirStageFollowTheirRamps) {
  const std::vector<double> ends = stepEnds();
  auto ramp = [](double t, double first, double second, double third) {
    if (t <= 365)
      return first;
    if (t <= 730)
      return first + (second - first) * (t - 365) / 365;
    return second + (third - second) * (t - 730) / 365;
  };
  const auto records = binaryRecords(readBytes(dam().dir.file("dam.hds")));
  ASSERT_EQ(records.size(), 2u * 2u * 15u); // a header and an array per layer and step
  for (std::size_t r = 0; r < records.size(); r += 2) {
    const std::size_t step = r / 4;
    const double lake = ramp(ends[step], 44, 47, 46);
    for (std::int32_t row = 0; row < 11; ++row) {
      const double h = static_cast<double>(
          floatAt(records[r + 1], static_cast<std::size_t>(4 * (row * 16 + 15))));
      EXPECT_NEAR(h, lake, 1e-5 * lake) << "step " << step + 1 << ", row " << row + 1;
    }
  }

  // (3X,I5,3X,3G12.5): the stage is the second field, 11 columns in.
  std::vector<double> stages;
  const std::vector<std::string> lines = splitLines(dam().listing);
  for (std::size_t n = 0; n + 3 < lines.size(); ++n)
    if (lines[n].rfind(" RESERVOIR CONDITIONS FOR STRESS PERIOD", 0) == 0)
      stages.push_back(std::stod(lines[n + 3].substr(11, 12)));
  ASSERT_EQ(stages.size(), 15u);
  // Stages 52, then up to 55.5 over the second year, then down to 54 over the third.
  auto stageAt = [&](double t) {
    if (t <= 365)
      return 52.0;
    if (t <= 730)
      return 52 + 3.5 * (t - 365) / 365;
    return 55.5 - 1.5 * (t - 730) / 365;
  };
  for (std::size_t s = 0; s < stages.size(); ++s)
    EXPECT_NEAR(stages[s], stageAt(ends[s]), 6e-4) << "step " << s + 1;
}

// Sums the cell-by-cell records of one label, step by step, into inflows and outflows:
// full arrays (a positive layer count in the header) and the compact forms.
std::vector<std::pair<double, double>> savedRates(const std::string& path,
                                                  const std::string& label) {
  const auto records = binaryRecords(readBytes(path));
  std::map<std::pair<std::int32_t, std::int32_t>, std::pair<double, double>> byStep;
  std::size_t r = 0;
  while (r < records.size()) {
    const auto& header = records[r++];
    const std::pair<std::int32_t, std::int32_t> step{intAt(header, 4), intAt(header, 0)};
    std::vector<float> values;
    if (intAt(header, 32) > 0) {
      for (std::size_t at = 0; at + 4 <= records[r].size(); at += 4)
        values.push_back(floatAt(records[r], at));
      ++r;
    } else {
      const std::int32_t method = intAt(records[r++], 0);
      if (method == 2) {
        const std::int32_t count = intAt(records[r++], 0);
        for (std::int32_t n = 0; n < count; ++n)
          values.push_back(floatAt(records[r++], 4));
      } else {
        if (method == 3)
          ++r; // the layer indicator
        for (std::size_t at = 0; at + 4 <= records[r].size(); at += 4)
          values.push_back(floatAt(records[r], at));
        ++r;
      }
    }
    auto& [in, out] = byStep[step];
    if (textAt(header, 8, 16) != label)
      continue;
    for (const float v : values)
      (v > 0 ? in : out) += std::fabs(static_cast<double>(v));
  }
  std::vector<std::pair<double, double>> steps;
  for (const auto& [step, rates] : byStep)
    steps.push_back(rates);
  return steps;
}

// The reservoir leakage is saved as full arrays, the specified flows as one list entry per
// flow cell; both add up to the rates their budget entries print.
TEST(ReservoirValley, CellByCellRecordsAddUpToThePrintedRates) {
  for (const std::string label : {" RESERV. LEAKAGE", " SPECIFIED FLOWS"}) {
    SCOPED_TRACE(label);
    const auto saved = savedRates(dam().dir.file("dam.cbc"), label);
    ASSERT_EQ(saved.size(), 15u);
    for (std::size_t s = 0; s < saved.size(); ++s) {
      const double in = printedRate(dam().listing, label, true, s);
      const double out = printedRate(dam().listing, label, false, s);
      EXPECT_NEAR(saved[s].first, in, 1e-5 * (in + out) + 1e-6) << "step " << s + 1;
      EXPECT_NEAR(saved[s].second, out, 1e-5 * (in + out) + 1e-6) << "step " << s + 1;
    }
  }
}

} // namespace
} // namespace keldran::testing
