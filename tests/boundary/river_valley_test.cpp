// The river-valley example, steady and transient: every budget closes, and each boundary
// package's cell-by-cell records (full arrays in the steady run, compact records in the
// transient one) add up to the rates its budget entry prints.
#include "tests/support/model_rig.hpp"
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

struct Rates {
  double in = 0;
  double out = 0;
};
// One saved or printed step: rates by label.
using StepRates = std::map<std::string, Rates>;

// Sums every term of a cell-by-cell file into rates in and out, step by step.
std::vector<StepRates> savedRates(const std::string& path) {
  const auto records = binaryRecords(readBytes(path));
  std::vector<StepRates> steps;
  std::pair<std::int32_t, std::int32_t> current{-1, -1};
  std::size_t r = 0;
  while (r < records.size()) {
    const auto& header = records[r++];
    const std::pair<std::int32_t, std::int32_t> step{intAt(header, 4), intAt(header, 0)};
    if (step != current)
      steps.emplace_back(), current = step;
    const std::string label(reinterpret_cast<const char*>(header.data() + 8), 16);
    std::vector<float> values;
    auto take = [&values](const std::vector<std::uint8_t>& rec) {
      for (std::size_t at = 0; at + 4 <= rec.size(); at += 4)
        values.push_back(floatAt(rec, at));
    };
    if (intAt(header, 32) > 0) {
      take(records[r++]);
    } else {
      const std::int32_t method = intAt(records[r++], 0);
      if (method == 2) {
        const std::int32_t count = intAt(records[r++], 0);
        for (std::int32_t n = 0; n < count; ++n)
          values.push_back(floatAt(records[r++], 4));
      } else {
        if (method == 3)
          ++r; // the layer indicator
        take(records[r++]);
      }
    }
    Rates& rates = steps.back()[label];
    for (const float v : values)
      (v > 0 ? rates.in : rates.out) += std::fabs(static_cast<double>(v));
  }
  return steps;
}

// The rates column of every printed budget, step by step.
std::vector<StepRates> printedRates(const std::string& listing) {
  std::vector<StepRates> steps;
  bool out = false;
  for (const std::string& line : splitLines(listing)) {
    if (line.find("VOLUMETRIC BUDGET FOR ENTIRE MODEL") != std::string::npos)
      steps.emplace_back(), out = false;
    if (steps.empty())
      continue;
    if (line.find("OUT:") != std::string::npos)
      out = true;
    BudgetLine b;
    if (!parseBudgetLine(line, b))
      continue;
    Rates& rates = steps.back()[b.label];
    (out ? rates.out : rates.in) = b.rate;
  }
  return steps;
}

struct ValleyRun {
  TempDir dir;
  std::string listing;
  ValleyRun(const std::string& name) {
    copyExample("river-valley", dir.path());
    std::string out;
    EXPECT_EQ(runKeldran(dir.path().string(), name + ".nam", "", &out), 0) << out;
    listing = readFile(dir.file(name + ".lst"));
  }
};

const char* kBoundaryLabels[] = {"           WELLS", "          DRAINS", "   RIVER LEAKAGE",
                                 "              ET", " HEAD DEP BOUNDS", "        RECHARGE"};

TEST(RiverValley, EveryBudgetCloses) {
  for (const char* name : {"valley-steady", "valley"}) {
    SCOPED_TRACE(name);
    ValleyRun run(name);
    int budgets = 0;
    for (const auto& [volume, rate] : percentDiscrepancies(run.listing)) {
      ++budgets;
      EXPECT_LE(std::fabs(volume), 0.01);
      EXPECT_LE(std::fabs(rate), 0.01);
    }
    EXPECT_EQ(budgets, std::string(name) == "valley" ? 5 : 1);
  }
}

// The flow package's terms come first, then the boundary packages in the order the driver
// calls their budgets; the outflow block repeats the same labels.
TEST(RiverValley, BudgetTermsInDriverOrder) {
  ValleyRun run("valley");
  std::vector<std::string> labels;
  for (const std::string& line : splitLines(run.listing)) {
    if (line.find("VOLUMETRIC BUDGET FOR ENTIRE MODEL") != std::string::npos && !labels.empty())
      break;
    BudgetLine b;
    // The total and difference lines share the term lines' columns.
    if (parseBudgetLine(line, b) && b.label.find("TOTAL") == std::string::npos &&
        b.label != "        IN - OUT")
      labels.push_back(b.label);
  }
  std::vector<std::string> expected = {"         STORAGE", "   CONSTANT HEAD"};
  expected.insert(expected.end(), std::begin(kBoundaryLabels), std::end(kBoundaryLabels));
  const std::vector<std::string> inThenOut = [&] {
    std::vector<std::string> both = expected;
    both.insert(both.end(), expected.begin(), expected.end());
    return both;
  }();
  EXPECT_EQ(labels, inThenOut);
}

TEST(RiverValley, TransientRunKeepsListsAndArraysWhereAsked) {
  ValleyRun run("valley");
  expectLinesInOrder(run.listing, {
                                      "     0 WELLS",
                                      "     3 WELLS",
                                      " REUSING RIVER REACHES FROM LAST STRESS PERIOD",
                                      " REUSING RECH FROM LAST STRESS PERIOD",
                                      " REUSING WELLS FROM LAST STRESS PERIOD",
                                      " REUSING SURF FROM LAST STRESS PERIOD",
                                      " REUSING EXDP FROM LAST STRESS PERIOD",
                                      "     1 WELLS",
                                  });
}

TEST(RiverValley, CellByCellFilesAddUpToThePrintedRates) {
  for (const char* name : {"valley-steady", "valley"}) {
    SCOPED_TRACE(name);
    ValleyRun run(name);
    const std::vector<StepRates> saved = savedRates(run.dir.file(std::string(name) + ".cbc"));
    const std::vector<StepRates> printed = printedRates(run.listing);
    ASSERT_EQ(saved.size(), printed.size());
    ASSERT_FALSE(saved.empty());
    for (std::size_t s = 0; s < saved.size(); ++s) {
      SCOPED_TRACE(s);
      for (const char* label : kBoundaryLabels) {
        SCOPED_TRACE(label);
        ASSERT_EQ(printed[s].count(label), 1u);
        // An empty well list saves no full array; its flows are all 0.
        const Rates a = saved[s].count(label) != 0 ? saved[s].at(label) : Rates{};
        const Rates& b = printed[s].at(label);
        EXPECT_NEAR(a.in, b.in, 1e-5 * b.in + 1e-3);
        EXPECT_NEAR(a.out, b.out, 1e-5 * b.out + 1e-3);
      }
    }
  }
}

} // namespace
} // namespace keldran::testing
