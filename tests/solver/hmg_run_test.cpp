// Whole runs with the multigrid solver, on one process and on three MPI ranks: the bundled
// examples and a seeded heterogeneous model against the conjugate-gradient solver, and how
// every rank ends when the run stops.
#include "solver/hmg_engine.hpp"
#include "tests/support/testing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace keldran::testing {
namespace {

namespace fs = std::filesystem;

constexpr double kHeadClose = 1e-5;

// Solver files with the same closures: conjugate gradients with modified incomplete
// Cholesky, and the multigrid solver with the method given.
const char* const kPcgFile =
    "       100       100         1\n"
    "   1.0E-05   1.0E-03       1.0         1         1         1       1.0\n";
std::string hmgFile(const std::string& method, int mxiter = 100) {
  return std::to_string(mxiter) + " 100 " + method + "\n1.0E-05 1.0E-03 1 0\n";
}

bool canRunRanks() {
  return hmgBuilt() && std::string(KELDRAN_MPIRUN).size() > 0;
}

// A copy of an example folder in `dir` with its name file `nam` rewritten to use `solver`
// ("PCG", "HMG", or "SIP" to leave the deck as it stands) on unit 19, read from
// `solverText`, in place of the deck's own solver.
void prepareDeck(const TempDir& dir, const std::string& example, const std::string& nam,
                 const std::string& solver, const std::string& solverText) {
  copyExample(example, dir.path());
  if (solver == "SIP")
    return;
  std::string text;
  for (const std::string& line : splitLines(readFile(dir.file(nam)))) {
    if (line.rfind("SIP ", 0) == 0 || line.rfind("DE4 ", 0) == 0)
      text += solver + " 19 solver.txt\n";
    else
      text += line + "\n";
  }
  writeFile(dir.file(nam), text);
  writeFile(dir.file("solver.txt"), solverText);
}

// The exit status of every rank of a run of `nam` in `dir` on `ranks` MPI ranks (one run of
// the program itself when `ranks` is 1); the console output of all ranks goes to `output`.
// Open MPI refuses to start as root unless told; that is said here, for this run only. The
// processes it starts keep allocations of its own that the sanitizer build's leak check
// cannot tell from ours, so that check is off in them (the one-process runs keep it).
std::vector<int> runOnRanks(const TempDir& dir, const std::string& nam, int ranks,
                            std::string& output) {
  if (ranks == 1)
    return {runKeldran(dir.path().string(), nam, "", &output)};
  const std::string command =
      "cd '" + dir.path().string() +
      "' && OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 ASAN_OPTIONS=detect_leaks=0 '" +
      KELDRAN_MPIRUN + "' -np " + std::to_string(ranks) +
      " --oversubscribe sh -c '\"$0\" \"$1\"; echo $? > .status.$OMPI_COMM_WORLD_RANK' '" +
      KELDRAN_EXE + "' " + nam + " < /dev/null > .stdout 2>&1";
  (void)std::system(command.c_str());
  output = readFile(dir.file(".stdout"));
  std::vector<int> statuses;
  for (int r = 0; r < ranks; ++r) {
    const std::string path = dir.file(".status." + std::to_string(r));
    statuses.push_back(fs::exists(path) ? std::stoi(readFile(path)) : -1);
  }
  return statuses;
}

// The heads of the last time step saved in a binary head file, layer after layer.
std::vector<double> lastSavedHeads(const std::string& path) {
  const std::vector<SavedArray> saves = savedArrays(path);
  std::vector<double> heads;
  for (const SavedArray& a : saves) {
    if (a.step != saves.back().step || a.period != saves.back().period)
      continue;
    for (const float v : a.values)
      heads.push_back(static_cast<double>(v));
  }
  return heads;
}

void expectSameHeads(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  ASSERT_FALSE(got.empty());
  std::size_t worst = 0;
  for (std::size_t n = 0; n < got.size(); ++n)
    if (std::fabs(got[n] - want[n]) > std::fabs(got[worst] - want[worst]))
      worst = n;
  EXPECT_LE(std::fabs(got[worst] - want[worst]), tol)
      << "worst cell " << worst + 1 << ": " << got[worst] << " against " << want[worst];
}

void expectBudgetsClose(const std::string& listing) {
  const auto discrepancies = percentDiscrepancies(listing);
  ASSERT_FALSE(discrepancies.empty());
  for (const auto& [volumes, rates] : discrepancies) {
    EXPECT_LE(std::fabs(volumes), 0.01);
    EXPECT_LE(std::fabs(rates), 0.01);
  }
}

struct Deck {
  const char* example;
  const char* nam;
  const char* listing;
  const char* heads;
};

const Deck kExamples[] = {
    {"regional-steady", "regional.nam", "regional.lst", "regional.hds"},
    {"drying-rewetting", "wetdry.nam", "wetdry.lst", "wetdry.hds"},
    {"river-valley", "valley-steady.nam", "valley-steady.lst", "valley-steady.hds"},
    {"river-valley", "valley.nam", "valley.lst", "valley.hds"},
    {"radial-well", "radial.nam", "radial.lst", "radial.hds"},
    {"reservoir-valley", "dam.nam", "dam.lst", "dam.hds"},
    {"stream-valley", "valley.nam", "valley.lst", "valley.hds"},
    {"compacting-clay", "clay.nam", "clay.lst", "clay.hds"},
};

// Every bundled example, with both methods, on one and on three ranks: the run ends well on
// every rank, the heads agree with the conjugate-gradient solver's within ten times the
// head closure, and every budget closes. The drying example dries and re-wets cells on the
// way; the console lines come from one rank only.
TEST(HmgRun, ExamplesAgreeWithConjugateGradientsOnOneAndThreeRanks) {
  if (!canRunRanks())
    GTEST_SKIP() << "built without hypre or MPI";
  for (const Deck& d : kExamples) {
    SCOPED_TRACE(d.nam);
    TempDir pcgDir;
    prepareDeck(pcgDir, d.example, d.nam, "PCG", kPcgFile);
    std::string pcgOut;
    ASSERT_EQ(runOnRanks(pcgDir, d.nam, 1, pcgOut), std::vector<int>{0}) << pcgOut;
    const std::vector<double> reference = lastSavedHeads(pcgDir.file(d.heads));
    for (const char* method : {"PFMG", "AMG"}) {
      for (int ranks : {1, 3}) {
        SCOPED_TRACE(::testing::Message() << method << " on " << ranks << " ranks");
        TempDir dir;
        prepareDeck(dir, d.example, d.nam, "HMG", hmgFile(method));
        std::string out;
        EXPECT_EQ(runOnRanks(dir, d.nam, ranks, out), std::vector<int>(ranks, 0)) << out;
        expectSameHeads(lastSavedHeads(dir.file(d.heads)), reference, 10 * kHeadClose);
        const std::string listing = readFile(dir.file(d.listing));
        expectBudgetsClose(listing);
        EXPECT_EQ(linesStartingWith(out, " Stress Period No.").size(),
                  linesStartingWith(pcgOut, " Stress Period No.").size());
        expectLinesInOrder(
            listing,
            {cat(" ", blanks(27), "NUMBER OF PROCESSES (MPI RANKS) SHARING THE SOLVE =        ",
                 std::to_string(ranks))});
        if (std::string(d.nam) == "wetdry.nam") {
          EXPECT_NE(listing.find("DRY("), std::string::npos);
          EXPECT_NE(listing.find("WET("), std::string::npos);
        }
      }
    }
  }
}

// A confined system of three layers with log-normal transmissivity (sigma of ln T 1.5),
// fixed heads on the west and east edges, a pumping well, and a block of inactive cells
// that makes the active domain irregular.
void writeHeterogeneousDeck(const TempDir& dir, const std::string& solver,
                            const std::string& solverText, int nr = 14) {
  constexpr int nl = 3, nc = 17;
  std::mt19937 rng(20261222u);
  std::normal_distribution<double> lnT(std::log(100.0), 1.5);
  writeFile(dir.file("model.nam"),
            cat("LIST 6 model.lst\nBAS 1 model.bas\nBCF 11 model.bcf\n", "WEL 12 model.wel\n",
                solver, " 19 solver.txt\n", "OC 22 model.oc\nDATA(BINARY) 30 model.hds\n"));
  writeFile(dir.file("solver.txt"), solverText);
  std::string bas = "Heterogeneous confined aquifer\nfixed heads west and east, one well\n" +
                    f10({"3", std::to_string(nr), "17", "1", "4"}) + "\n\n" + f10({"0", "0"}) +
                    "\n";
  for (int k = 0; k < nl; ++k) {
    bas += "INTERNAL 1 (FREE) -1\n";
    for (int i = 0; i < nr; ++i) {
      for (int j = 0; j < nc; ++j) {
        const bool hole = k == 1 && i >= 4 && i < 9 && j >= 6 && j < 10;
        bas += j == 0 || j == nc - 1 ? "-1 " : hole ? "0 " : "1 ";
      }
      bas += "\n";
    }
  }
  bas += "   -999.99\n";
  for (int k = 0; k < nl; ++k) {
    bas += "INTERNAL 1.0 (FREE) -1\n";
    for (int i = 0; i < nr; ++i) {
      for (int j = 0; j < nc; ++j)
        bas += j == 0 ? "100 " : j == nc - 1 ? "20 " : "50 ";
      bas += "\n";
    }
  }
  bas += f10({"1.0", "1", "1.0"}) + "\n";
  writeFile(dir.file("model.bas"), bas);
  std::string bcf = f10({"1", "0"}) + "\n 0 0 0\nCONSTANT 1.0\nCONSTANT 100.0\nCONSTANT 100.0\n";
  for (int k = 0; k < nl; ++k) {
    bcf += "INTERNAL 1.0 (FREE) -1\n";
    for (int i = 0; i < nr; ++i) {
      for (int j = 0; j < nc; ++j)
        bcf += std::to_string(std::exp(lnT(rng))) + " ";
      bcf += "\n";
    }
    if (k < nl - 1)
      bcf += "CONSTANT 1.0E-3\n";
  }
  writeFile(dir.file("model.bcf"), bcf);
  writeFile(dir.file("model.wel"), f10({"1", "0"}) + "\n" + f10({"1"}) + "\n" +
                                       f10({"3", std::to_string(std::min(nr, 7)), "12", "-2500."}) +
                                       "\n");
  writeFile(dir.file("model.oc"),
            "HEAD SAVE UNIT 30\nPERIOD 1 STEP 1\n  SAVE HEAD\n  PRINT BUDGET\n");
}

// With one row only, two of three ranks own no rows of the grid and still take part.
TEST(HmgRun, HeterogeneousModelAgreesOnOneAndThreeRanks) {
  if (!canRunRanks())
    GTEST_SKIP() << "built without hypre or MPI";
  for (int rows : {14, 1}) {
    SCOPED_TRACE(::testing::Message() << rows << " rows");
    TempDir pcgDir;
    writeHeterogeneousDeck(pcgDir, "PCG", kPcgFile, rows);
    std::string pcgOut;
    ASSERT_EQ(runOnRanks(pcgDir, "model.nam", 1, pcgOut), std::vector<int>{0}) << pcgOut;
    const std::vector<double> reference = lastSavedHeads(pcgDir.file("model.hds"));
    ASSERT_EQ(reference.size(), 3u * static_cast<std::size_t>(rows) * 17u);
    for (const char* method : {"PFMG", "AMG"}) {
      for (int ranks : {1, 3}) {
        SCOPED_TRACE(::testing::Message() << method << " on " << ranks << " ranks");
        TempDir dir;
        writeHeterogeneousDeck(dir, "HMG", hmgFile(method), rows);
        std::string out;
        EXPECT_EQ(runOnRanks(dir, "model.nam", ranks, out), std::vector<int>(ranks, 0)) << out;
        expectSameHeads(lastSavedHeads(dir.file("model.hds")), reference, 10 * kHeadClose);
        expectBudgetsClose(readFile(dir.file("model.lst")));
      }
    }
  }
}

// A stop on rank 0 ends every rank with its status, and the message is written once: a bad
// method (status 1), a time step that does not converge in its two calls (status 2).
TEST(HmgRun, EveryRankEndsWithTheStatusOfTheStop) {
  if (!canRunRanks())
    GTEST_SKIP() << "built without hypre or MPI";
  const struct {
    std::string solverText;
    int status;
    const char* line;
  } cases[] = {
      {"20 100 SMOOTH\n1.0E-05 1.0E-03 1 0\n", 1,
       " HMG: UNKNOWN METHOD \"SMOOTH\"; THE METHODS ARE PFMG (STRUCTURED MULTIGRID) AND AMG (ALGEBRAIC MULTIGRID)"},
      {hmgFile("PFMG", 2), 2,
       "           ****FAILED TO CONVERGE IN TIME STEP  1 OF STRESS PERIOD  1****"},
  };
  for (const auto& c : cases) {
    for (int ranks : {1, 3}) {
      SCOPED_TRACE(::testing::Message() << c.line << " on " << ranks << " ranks");
      TempDir dir;
      prepareDeck(dir, "regional-steady", "regional.nam", "HMG", c.solverText);
      std::string out;
      EXPECT_EQ(runOnRanks(dir, "regional.nam", ranks, out), std::vector<int>(ranks, c.status))
          << out;
      const std::string listing = readFile(dir.file("regional.lst"));
      expectLinesInOrder(listing, {c.line});
      EXPECT_EQ(listing.find(c.line), listing.rfind(c.line)) << "the message is written once";
    }
  }
}

// A deck that names another solver runs under the launcher as it runs alone: the other
// ranks only wait for the end, and the heads are the same to the bit.
TEST(HmgRun, DeckWithAnotherSolverRunsAsBeforeUnderTheLauncher) {
  if (!canRunRanks())
    GTEST_SKIP() << "built without hypre or MPI";
  TempDir alone, shared;
  prepareDeck(alone, "regional-steady", "regional.nam", "SIP", "");
  prepareDeck(shared, "regional-steady", "regional.nam", "SIP", "");
  std::string out1, out3;
  ASSERT_EQ(runOnRanks(alone, "regional.nam", 1, out1), std::vector<int>{0});
  ASSERT_EQ(runOnRanks(shared, "regional.nam", 3, out3), std::vector<int>(3, 0)) << out3;
  EXPECT_EQ(readBytes(shared.file("regional.hds")), readBytes(alone.file("regional.hds")));
  EXPECT_EQ(readFile(shared.file("regional.lst")), readFile(alone.file("regional.lst")));
  EXPECT_EQ(out3, out1);
}

} // namespace
} // namespace keldran::testing
