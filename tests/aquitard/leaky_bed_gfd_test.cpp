// Transient leakage under the general finite-difference flow package: the leaky bed of
// tests/models/leaky-bed-gfd given once to the block-centred package (as properties) and once
// to the general package (as the conductances and capacities those properties make).
#include "tests/flow/flow_decks.hpp"
#include "tests/support/testing.hpp"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace keldran::testing {
namespace {

struct LeakyRun {
  int status = 0;
  std::string listing;
  std::vector<float> heads; // every saved step, layers 1 and 2
};

LeakyRun runLeaky(const TempDir& dir, const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(KELDRAN_SOURCE_DIR) / "tests" / "models" / "leaky-bed-gfd"))
    std::filesystem::copy_file(entry.path(), dir.path() / entry.path().filename(),
                               std::filesystem::copy_options::skip_existing);
  LeakyRun r;
  std::string console;
  r.status = runKeldran(dir.path().string(), name + ".nam", "", &console);
  r.listing = readFile(dir.file(name + ".lst"));
  if (r.status != 0)
    return r;
  for (const SavedArray& a : savedArrays(dir.file(name + ".hds")))
    r.heads.insert(r.heads.end(), a.values.begin(), a.values.end());
  return r;
}

// The leaky bed once read its cell areas and the steady-state flag before the general
// package had read them, and the transient run stopped in its first iteration on a NaN
// HCOF. The same aquifer in both packages builds the same equations: the heads agree, both
// budgets close at every printed step, and the bed's storage takes part in both.
TEST(LeakyBedWithGfd, TransientRunAgreesWithTheBlockCentredTwinAndItsBudgetsClose) {
  TempDir dir;
  const LeakyRun bcf = runLeaky(dir, "bcf");
  const LeakyRun gfd = runLeaky(dir, "gfd");
  ASSERT_EQ(bcf.status, 0) << bcf.listing;
  ASSERT_EQ(gfd.status, 0) << gfd.listing;

  ASSERT_EQ(gfd.heads.size(), 5u * 2 * 9 * 9); // five saved steps
  ASSERT_EQ(gfd.heads.size(), bcf.heads.size());
  std::size_t cell = 0;
  const double worst = worstDifference(gfd.heads, bcf.heads, &cell);
  EXPECT_LE(worst, 1e-4) << "value " << cell << ": " << gfd.heads[cell] << " against "
                         << bcf.heads[cell];
  // The well in layer 2, row 5, column 5 has drawn the head down by metres at the end of the
  // first period (third saved step).
  EXPECT_LT(gfd.heads[2 * 162 + 81 + 4 * 9 + 4], -1.0f);

  for (const LeakyRun* r : {&bcf, &gfd}) {
    const auto discrepancies = percentDiscrepancies(r->listing);
    ASSERT_EQ(discrepancies.size(), 5u);
    for (const auto& [cumulative, rate] : discrepancies) {
      EXPECT_LE(std::fabs(cumulative), 0.01);
      EXPECT_LE(std::fabs(rate), 0.01);
    }
  }
  const std::vector<BudgetLine> bcfBudget = budgetLines(bcf.listing);
  const std::vector<BudgetLine> gfdBudget = budgetLines(gfd.listing);
  ASSERT_EQ(gfdBudget.size(), bcfBudget.size());
  // The budget sums are 32-bit in one package and 64-bit in the other.
  double largest = 0.0;
  for (const BudgetLine& b : bcfBudget)
    largest = std::fmax(largest, std::fabs(b.rate));
  double bedStorage = 0.0;
  for (std::size_t t = 0; t < bcfBudget.size(); ++t) {
    EXPECT_EQ(gfdBudget[t].label, bcfBudget[t].label);
    EXPECT_NEAR(gfdBudget[t].rate, bcfBudget[t].rate, 1e-6 * largest) << bcfBudget[t].label;
    if (gfdBudget[t].label.find("C.B. STORAGE") != std::string::npos)
      bedStorage = std::fmax(bedStorage, std::fabs(gfdBudget[t].rate));
  }
  EXPECT_GT(bedStorage, 1.0);
  // The leaky bed's block follows the flow package's in the listing.
  EXPECT_LT(gfd.listing.find("GFD1 -- GENERAL FINITE-DIFFERENCE FLOW PACKAGE"),
            gfd.listing.find("TLK1--TRANSIENT LEAKAGE PACKAGE"));
}

// A steady general-package run was not cancelled either, and stopped the same way.
TEST(LeakyBedWithGfd, SteadyRunCancelsTheLeakyBed) {
  TempDir dir;
  const LeakyRun r = runLeaky(dir, "gfd-steady");
  ASSERT_EQ(r.status, 0) << r.listing;
  expectLinesInOrder(r.listing, {"0TLK1--TRANSIENT LEAKAGE PACKAGE, VERSION 1, 04/07/93",
                                 " TRANSIENT-LEAKAGE INAPPROPRIATE FOR STEADY-STATE PROBLEM.",
                                 " OPTION CANCELLED, SIMULATION CONTINUING."});
  EXPECT_EQ(r.listing.find("C.B. STORAGE"), std::string::npos);
}

} // namespace
} // namespace keldran::testing
