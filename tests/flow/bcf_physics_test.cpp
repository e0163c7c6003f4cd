// Whole models that the tests write, held against what the physics says: linear heads
// between fixed heads, the erfc front of one-dimensional diffusion, the Dupuit parabola of
// an unconfined aquifer, and budgets that close in the bundled examples.
#include "tests/support/testing.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

namespace keldran::testing {
namespace {

// The heads of the last saved layer-1 array of a binary head file.
std::vector<float> lastHeads(const std::string& path) {
  const std::vector<SavedArray> saves = savedArrays(path);
  return saves.empty() ? std::vector<float>{} : saves.back().values;
}

// Values of one row for an INTERNAL (FREE) array.
template <class T> std::string freeArray(const char* multiplier, const std::vector<T>& values) {
  std::ostringstream s;
  s << "INTERNAL " << multiplier << " (FREE) -1\n";
  s.precision(9);
  for (const T& v : values)
    s << v << ' ';
  s << '\n';
  return s.str();
}

// One row, one layer: writes the name file, BAS, BCF, SIP and OC files of a model and runs
// it. The heads of the last saved step come back.
struct RowModel {
  std::int32_t numCols = 0;
  std::vector<int> ibound;
  std::vector<double> startHeads;
  std::string bcf;
  std::string period = "       1.0         1       1.0\n";
  std::string oc = "HEAD SAVE UNIT 30\nPERIOD 1 STEP 1\n SAVE HEAD\n PRINT BUDGET\n";
  int iapart = 0;

  std::vector<float> run(TempDir& dir, int expectedStatus = 0) const {
    writeFile(dir.file("row.nam"),
              "LIST 6 row.lst\nBAS 1 row.bas\nBCF 11 row.bcf\nSIP 19 row.sip\nOC 22 row.oc\n"
              "DATA(BINARY) 30 heads.bin\n");
    char dims[64];
    std::snprintf(dims, sizeof dims, "%10d%10d%10d%10d%10d\n", 1, 1, numCols, 1, 4);
    char parts[32];
    std::snprintf(parts, sizeof parts, "%10d%10d\n", iapart, 0);
    writeFile(dir.file("row.bas"),
              std::string("Test model: one row\nwritten by the physics tests\n") + dims + "\n" +
                  parts + freeArray("1", ibound) + "   -999.99\n" + freeArray("1.0", startHeads) +
                  period);
    writeFile(dir.file("row.bcf"), bcf);
    writeFile(dir.file("row.sip"),
              "       500         5\n       1.0    1.0E-7         1       0.0         0\n");
    writeFile(dir.file("row.oc"), oc);
    std::string out;
    const int status = runKeldran(dir.path().string(), "row.nam", "", &out);
    EXPECT_EQ(status, expectedStatus) << out << readFile(dir.file("row.lst"));
    if (expectedStatus != 0)
      return {};
    return lastHeads(dir.file("heads.bin"));
  }
};

// Reports the worst cell of `heads` against `expected` within `tolerance`.
void expectNear(const std::vector<float>& heads, const std::vector<double>& expected,
                double tolerance, const std::vector<bool>& checked = {}) {
  ASSERT_EQ(heads.size(), expected.size());
  double worst = 0.0;
  std::size_t worstCell = 0;
  for (std::size_t n = 0; n < heads.size(); ++n) {
    if (!checked.empty() && !checked[n])
      continue;
    const double miss = std::fabs(static_cast<double>(heads[n]) - expected[n]);
    if (miss > worst)
      worst = miss, worstCell = n;
  }
  EXPECT_LE(worst, tolerance) << "column " << worstCell + 1 << ": " << heads[worstCell]
                              << " against " << expected[worstCell];
}

// Steady flow through a uniform confined layer between two fixed heads: the head falls
// linearly with distance, whatever the column widths.
TEST(BcfPhysics, ConfinedFlowBetweenFixedHeadsIsLinearInDistance) {
  TempDir dir;
  RowModel m;
  m.numCols = 21;
  std::vector<double> delr;
  for (int j = 0; j < m.numCols; ++j)
    delr.push_back(50.0 + 25.0 * (j % 4));
  m.ibound.assign(21, 1);
  m.ibound.front() = m.ibound.back() = -1;
  m.startHeads.assign(21, 5.0);
  m.startHeads.front() = 10.0, m.startHeads.back() = 0.0;
  m.bcf = "         1         0\n 0\nCONSTANT 1.0\n" + freeArray("1.0", delr) +
          "CONSTANT 100.0\nCONSTANT 250.0\n";
  const std::vector<float> heads = m.run(dir);
  std::vector<double> x(21, 0.0);
  for (int j = 1; j < 21; ++j)
    x[j] = x[j - 1] + 0.5 * (delr[j - 1] + delr[j]);
  std::vector<double> expected;
  for (int j = 0; j < 21; ++j)
    expected.push_back(10.0 * (1.0 - x[j] / x[20]));
  expectNear(heads, expected, 1e-5 * 10.0);
}

// A step rise at a fixed-head boundary diffuses into a semi-infinite confined aquifer as
// h = dh erfc(x / (2 sqrt(D t))), D = T / S.
TEST(BcfPhysics, TransientDiffusionFollowsTheErfcFront) {
  TempDir dir;
  RowModel m;
  m.numCols = 200;
  m.ibound.assign(200, 1);
  m.ibound.front() = -1;
  m.startHeads.assign(200, 0.0);
  m.startHeads.front() = 1.0;
  // T = 1, S = 1, unit cells: D = 1; 200 steps growing by 2 % up to t = 100.
  m.bcf =
      "         0         0\n 0\nCONSTANT 1.0\nCONSTANT 1.0\nCONSTANT 1.0\nCONSTANT 1.0\nCONSTANT 1.0\n";
  m.period = "     100.0       200      1.02\n";
  m.oc = "HEAD SAVE UNIT 30\nPERIOD 1 STEP 200\n SAVE HEAD\n PRINT BUDGET\n";
  const std::vector<float> heads = m.run(dir);
  std::vector<double> expected;
  std::vector<bool> arrived;
  for (int j = 0; j < 200; ++j) {
    expected.push_back(std::erfc(j / (2.0 * std::sqrt(100.0))));
    arrived.push_back(expected.back() >= 0.01);
  }
  expectNear(heads, expected, 0.01, arrived);
}

// Dupuit flow over a flat bottom between two fixed heads: h^2 falls linearly. The
// unconfined rule averages thicknesses arithmetically, which makes the discrete fluxes
// exactly Dupuit's; the harmonic rule comes close.
TEST(BcfPhysics, UnconfinedFlowHasTheSquareOfTheHeadLinearInDistance) {
  const struct {
    const char* code;
    int iapart;
    double tolerance;
  } cases[] = {
      {" 1\n", 0, 0.005},
      {"31\n", 1, 1e-5},
      {" 3\n", 0, 0.005},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    TempDir dir;
    RowModel m;
    m.numCols = 41;
    m.iapart = c.iapart;
    m.ibound.assign(41, 1);
    m.ibound.front() = m.ibound.back() = -1;
    m.startHeads.assign(41, 15.0);
    m.startHeads.front() = 20.0, m.startHeads.back() = 10.0;
    // K = 5, bottom 0 (and top 100 for type 3, far above the water table).
    const bool withTop = std::strcmp(c.code, " 3\n") == 0;
    m.bcf = std::string("         1         0\n") + c.code +
            "CONSTANT 1.0\nCONSTANT 10.0\nCONSTANT 10.0\nCONSTANT 5.0\nCONSTANT 0.0\n" +
            (withTop ? "CONSTANT 100.0\n" : "");
    const std::vector<float> heads = m.run(dir);
    ASSERT_EQ(heads.size(), 41u);
    double worst = 0.0;
    int worstCell = 0;
    for (int j = 0; j < 41; ++j) {
      const double h2 = static_cast<double>(heads[j]) * static_cast<double>(heads[j]);
      const double expected = 400.0 - 300.0 * j / 40.0;
      if (std::fabs(h2 - expected) > worst)
        worst = std::fabs(h2 - expected), worstCell = j;
    }
    EXPECT_LE(worst, c.tolerance * 300.0) << "column " << worstCell + 1;
  }
}

// --timings reports every phase and as many solver iterations as the listing shows.
TEST(BcfPhysics, TimingsReportPhasesAndIterations) {
  TempDir dir;
  RowModel m;
  m.numCols = 5;
  m.ibound = {-1, 1, 1, 1, -1};
  m.startHeads = {4.0, 0.0, 0.0, 0.0, 0.0};
  m.bcf = "         1         0\n 0\nCONSTANT 1.0\nCONSTANT 1.0\nCONSTANT 1.0\nCONSTANT 1.0\n";
  m.run(dir);
  std::string out;
  ASSERT_EQ(runKeldran(dir.path().string(), "--timings row.nam", "", &out), 0) << out;
  for (const char* phase : {"readPrepare", "stressPeriod", "advance", "formulate", "solve",
                            "budget", "output", "total"})
    EXPECT_NE(out.find(std::string("  ") + phase + " "), std::string::npos) << phase;
  const std::string listing = readFile(dir.file("row.lst"));
  int iterations = 0;
  for (const std::string& line : splitLines(listing))
    if (line.find("ITERATIONS FOR TIME STEP") != std::string::npos)
      iterations = std::stoi(line);
  EXPECT_GT(iterations, 0);
  EXPECT_NE(out.find("solver iterations " + std::to_string(iterations) + "\n"), std::string::npos)
      << out;
}

// A deck whose every cell is inactive has no equation: the run stops at the first solve
// with a message, and the exit status says it failed.
TEST(BcfPhysics, ModelWithoutActiveCellsStopsAtItsFirstSolve) {
  TempDir dir;
  RowModel m;
  m.numCols = 3;
  m.ibound = {0, 0, 0};
  m.startHeads = {1.0, 1.0, 1.0};
  m.bcf = "         1         0\n 0\nCONSTANT 1.0\nCONSTANT 1.0\nCONSTANT 1.0\nCONSTANT 1.0\n";
  m.run(dir, 1);
  expectLinesInOrder(readFile(dir.file("row.lst")),
                     {" SIP5: THE MODEL HAS NO ACTIVE CELL, SO THERE IS NO EQUATION TO SOLVE"});
}

// Every budget that the bundled examples print closes to 0.01 percent.
TEST(BcfPhysics, ExampleBudgetsClose) {
  const std::filesystem::path examples = std::filesystem::path(KELDRAN_SOURCE_DIR) / "examples";
  int budgets = 0;
  for (const auto& entry : std::filesystem::directory_iterator(examples)) {
    if (!entry.is_directory())
      continue;
    // The name files of the example as it ships (not one a user added to its folder).
    for (const std::string& name : exampleNameFiles(entry.path().filename().string())) {
      const std::filesystem::path file = entry.path() / name;
      SCOPED_TRACE(file.string());
      TempDir dir;
      copyExample(entry.path().filename().string(), dir.path());
      std::string out;
      EXPECT_EQ(runKeldran(dir.path().string(), file.filename().string(), "", &out), 0) << out;
      const std::string listFile = dir.file(file.stem().string() + ".lst");
      const std::string listing = readFile(listFile);
      // " PERCENT DISCREPANCY =     v1     PERCENT DISCREPANCY =     v2": volumes, rates.
      for (const std::string& text : splitLines(listing)) {
        double volume = 0.0, rate = 0.0;
        if (std::sscanf(text.c_str(), " PERCENT DISCREPANCY =%lf PERCENT DISCREPANCY =%lf", &volume,
                        &rate) != 2)
          continue;
        ++budgets;
        EXPECT_LE(std::fabs(volume), 0.01) << text;
        EXPECT_LE(std::fabs(rate), 0.01) << text;
      }
    }
  }
  EXPECT_GT(budgets, 0);
}

} // namespace
} // namespace keldran::testing
