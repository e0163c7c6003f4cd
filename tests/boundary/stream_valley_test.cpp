// The stream-valley example: its budgets close, its network does what the example sets out
// to show (reaches that lose and reaches that gain, a canal that runs dry), and its link
// file carries one set of terms per time step with the reaches' leakages as the river term.
#include "tests/link/link_reader.hpp"
#include "tests/support/testing.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace keldran::testing {
namespace {

struct PrintedReach {
  int layer, row, column, segment, reach;
  double in, leakage, out, stage;
};

// The reach tables of a listing, one per printed step, from the lines of
// (1X,5X,5I10,8X,G9.3,5X,G9.3,7X,G9.3,4X,F9.2).
std::vector<std::vector<PrintedReach>> reachTables(const std::string& listing) {
  std::vector<std::vector<PrintedReach>> tables;
  bool inTable = false;
  for (const std::string& line : splitLines(listing)) {
    if (line.find("FLOW INTO    FLOW INTO") != std::string::npos) {
      tables.emplace_back();
      inTable = true;
      continue;
    }
    PrintedReach r;
    if (inTable && line.size() == 116 &&
        std::sscanf(line.c_str(), "%d %d %d %d %d %lf %lf %lf %lf", &r.layer, &r.row, &r.column,
                    &r.segment, &r.reach, &r.in, &r.leakage, &r.out, &r.stage) == 9)
      tables.back().push_back(r);
    else if (inTable && !tables.back().empty())
      inTable = false;
  }
  return tables;
}

TEST(StreamValley, BudgetsCloseAndTheNetworkBehavesAsDescribed) {
  TempDir dir;
  copyExample("stream-valley", dir.path());
  std::string out;
  ASSERT_EQ(runKeldran(dir.path().string(), "valley.nam", "", &out), 0) << out;
  const std::string listing = readFile(dir.file("valley.lst"));

  const auto discrepancies = percentDiscrepancies(listing);
  EXPECT_EQ(discrepancies.size(), 5u);
  for (const auto& [volume, rate] : discrepancies) {
    EXPECT_LE(std::fabs(volume), 0.01);
    EXPECT_LE(std::fabs(rate), 0.01);
  }

  const auto tables = reachTables(listing);
  ASSERT_EQ(tables.size(), 5u);
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const auto& table = tables[t];
    ASSERT_EQ(table.size(), 18u);
    bool losing = false, gaining = false;
    for (const PrintedReach& r : table) {
      losing |= r.leakage > 0;
      gaining |= r.leakage < 0;
      if (r.segment == 3 && r.reach == 3) {
        EXPECT_EQ(r.in, 0.0) << "the canal runs dry before its last reach";
      }
    }
    // Pumping in the dry season draws the water table below every reach; before it and
    // after the wet season has refilled the aquifer, the lower reaches gain.
    EXPECT_TRUE(losing) << "table " << t + 1;
    if (t == 0 || t + 1 == tables.size()) {
      EXPECT_TRUE(gaining) << "table " << t + 1;
    }
    // The lower stem starts with what the upper stem (after the canal) and the tributary
    // bring: 3 significant digits in the table.
    const double upper = table[4].out, tributary = table[8].out, lower = table[12].in;
    EXPECT_NEAR(lower, upper + tributary, 0.01 * lower);
  }

  // One set of terms per time step (5 + 6 + 6), the reaches as the river term.
  const LinkFileContents link = readLinkFile(readBytes(dir.file("valley.lnk")));
  ASSERT_TRUE(link.complete);
  EXPECT_EQ(link.header.riv, 18);
  EXPECT_EQ(link.terms.size(), 17u * 10u); // THKSAT QXX QYY QZZ STO CNH WEL RCH RIV GHB
  const LinkTerm* riv = link.term(3, 6, "RIV");
  ASSERT_NE(riv, nullptr);
  ASSERT_EQ(riv->count, 18);
  for (std::size_t n = 0; n < 18; ++n) {
    const PrintedReach& printed = tables.back()[n];
    EXPECT_EQ(riv->entries[n].row, printed.row);
    EXPECT_EQ(riv->entries[n].column, printed.column);
    EXPECT_NEAR(riv->entries[n].flow, printed.leakage, 0.006 * std::fabs(printed.leakage) + 0.01)
        << "reach " << n + 1;
  }
}

// The streams once reserved their arrays after every other package and read each period
// after the specified heads. With the sandstone under the lake held by specified heads
// (tests/models/stream-valley-heads), the streams' block comes before the heads' block and
// the heads' total counts the streams' cells: the 5327 cells of the example so far plus
// 10 cells x 5 values. Each period's stream echo comes before the heads' echo.
TEST(StreamValley, StreamsTakeTheirPlaceBeforeTheSpecifiedHeads) {
  TempDir dir;
  copyExample("stream-valley", dir.path());
  const std::filesystem::path model =
      std::filesystem::path(KELDRAN_SOURCE_DIR) / "tests/models/stream-valley-heads";
  for (const auto& input : std::filesystem::directory_iterator(model))
    std::filesystem::copy(input.path(), dir.path() / input.path().filename(),
                          std::filesystem::copy_options::overwrite_existing);
  std::string out;
  ASSERT_EQ(runKeldran(dir.path().string(), "valley-heads.nam", "", &out), 0) << out;
  expectLinesInOrder(readFile(dir.file("valley-heads.lst")),
                     {"0STRM -- STREAM PACKAGE, VERSION 2, 12/18/90 INPUT READ FROM UNIT 18",
                      "      308 ELEMENTS IN X ARRAY ARE USED FOR STREAMS",
                      "     5327 ELEMENTS OF X ARRAY USED OUT OF*******",
                      "0CHD1 -- CHD PACKAGE, VERSION 1, 09/23/87 INPUT READ FROM UNIT 23",
                      "     50 ELEMENTS IN X ARRAY ARE USED FOR CONSTANT-HEAD CELLS",
                      "   5377 ELEMENTS OF X ARRAY USED OUT OF*******",
                      // period 1: the streams' last table, then the heads
                      "0          DIVERSION SEGMENT NUMBER          UPSTREAM SEGMENT NUMBER",
                      "    10 SPECIFIED-HEAD CELLS",
                      // period 2 reuses both
                      "0REUSING STREAM NODES FROM LAST STRESS PERIOD",
                      "0REUSING CONSTANT-HEAD CELLS FROM LAST STRESS PERIOD"});
}

} // namespace
} // namespace keldran::testing
