// Transient leakage under the general finite-difference flow package: the leaky bed of
// tests/models/leaky-bed-gfd given once to the block-centred package (as properties) and once
// to the general package (as the conductances and capacities those properties make).
#include "tests/flow/flow_decks.hpp"
#include "tests/link/link_reader.hpp"
#include "tests/support/testing.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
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

// The link file of a general-package model holds the flow terms of the block-centred
// package (saturated thickness, face flows, storage, constant-head flows), as the transport
// model needs them whichever flow package made them: the twins write the same terms with
// the same values. The leakage through the leaky bed is in none of them: the bed takes the
// vertical conductance under it out of the flow budget, so QZZ is 0 across the bed although
// water leaks through it.
TEST(LeakyBedWithGfd, LinkFileHoldsTheFlowTermsOfTheBlockCentredTwinAndNoLeakageInQzz) {
  TempDir dir;
  std::map<std::string, LinkFileContents> links;
  for (const std::string name : {"bcf", "gfd"}) {
    runLeaky(dir, name); // copies the model into the folder
    writeFile(dir.file(name + "-link.nam"),
              readFile(dir.file(name + ".nam")) + "LMT 33 " + name + ".lnk\n");
    std::string console;
    ASSERT_EQ(runKeldran(dir.path().string(), name + "-link.nam", "", &console), 0) << console;
    links[name] = readLinkFile(readBytes(dir.file(name + ".lnk")));
  }
  const LinkFileContents& bcf = links["bcf"];
  const LinkFileContents& gfd = links["gfd"];
  const std::vector<std::string> terms{"THKSAT", "QXX", "QYY", "QZZ", "STO", "CNH", "WEL"};
  EXPECT_EQ(gfd.labels(1, 1), terms);
  EXPECT_EQ(gfd.labels(3, 12), terms);
  ASSERT_EQ(gfd.terms.size(), bcf.terms.size());
  // Flows of up to thousands of cubic metres a day from heads that agree within 1e-4 m.
  double largest = 0.0;
  for (const LinkTerm& t : bcf.terms) {
    if (t.label == "THKSAT")
      continue; // -111 in every cell of these confined layers
    for (const float v : t.cells)
      largest = std::fmax(largest, std::fabs(static_cast<double>(v)));
  }
  EXPECT_GT(largest, 100.0);
  for (std::size_t n = 0; n < gfd.terms.size(); ++n) {
    const LinkTerm& g = gfd.terms[n];
    const LinkTerm& b = bcf.terms[n];
    ASSERT_EQ(g.label, b.label);
    std::size_t cell = 0;
    EXPECT_LE(worstDifference(g.cells, b.cells, &cell), 1e-5 * largest)
        << g.label << " of period " << g.period << " step " << g.step << ", value " << cell;
    ASSERT_EQ(g.entries.size(), b.entries.size()) << g.label;
    for (std::size_t e = 0; e < g.entries.size(); ++e)
      EXPECT_NEAR(g.entries[e].flow, b.entries[e].flow, 1e-5 * largest) << g.label << " " << e;
  }
  for (const LinkFileContents* link : {&bcf, &gfd}) {
    for (const LinkTerm& t : link->terms) {
      if (t.label != "QZZ")
        continue;
      EXPECT_TRUE(std::all_of(t.cells.begin(), t.cells.end(), [](float v) { return v == 0.0f; }))
          << "period " << t.period << " step " << t.step;
    }
  }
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
