// The bundled example of a pumped aquifer under a compressible, leaky clay: it runs, every
// budget closes, and the land sinks while the well pumps and stays down after it stops.
#include "tests/aquitard/aquitard_deck.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

namespace keldran::testing {
namespace {

TEST(CompactingClayExample, BudgetsCloseAndTheLandStaysDown) {
  TempDir dir;
  copyExample("compacting-clay", dir.path());
  std::string console;
  ASSERT_EQ(runKeldran(dir.path().string(), "clay.nam", "", &console), 0) << console;
  const std::string listing = readFile(dir.file("clay.lst"));

  const auto discrepancies = percentDiscrepancies(listing);
  ASSERT_EQ(discrepancies.size(), 32u); // every step of 10 + 10 + 12
  for (const auto& [cumulative, rate] : discrepancies) {
    EXPECT_LE(std::fabs(cumulative), 0.01);
    EXPECT_LE(std::fabs(rate), 0.01);
  }

  // The column of the well (row 5, column 5 of 9 x 9).
  const auto subsidence = arraysLabelled(recordsOf(dir, "clay.sub"), "      SUBSIDENCE", 16);
  ASSERT_EQ(subsidence.size(), 32u);
  std::vector<double> atWell;
  for (const auto& s : subsidence)
    atWell.push_back(static_cast<double>(s[4 * 9 + 4]));
  for (std::size_t n = 1; n < 20; ++n)
    EXPECT_GE(atWell[n], atWell[n - 1]) << "step " << n + 1 << " of the pumping";
  const double deepest = *std::max_element(atWell.begin(), atWell.end());
  EXPECT_GT(deepest, 0.05);
  EXPECT_EQ(deepest, atWell[19]); // the lowest head comes at the end of the pumping
  // Only the elastic part comes back: 1e-4 x at most 2 m of interbed above its critical head
  // and whatever the heads recover below it.
  EXPECT_LT(atWell.back(), deepest);
  EXPECT_GT(atWell.back(), 0.9 * deepest);

  // The leakage history for a continuation: 81 cells, 4 + 2 terms on both faces.
  const auto restart = recordsOf(dir, "clay.rst");
  ASSERT_EQ(restart.size(), 1u);
  EXPECT_EQ(restart[0].size(), 4u * (2 + 81 * (2 * 4 + 2 * 2)));
}

} // namespace
} // namespace keldran::testing
