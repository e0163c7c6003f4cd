// Whole runs with the multigrid solver, on one process and on three MPI ranks: the bundled
// examples and a seeded heterogeneous model against the conjugate-gradient solver, and how
// every rank ends when the run stops.
#include "solver/hmg_engine.hpp"
#include "tests/support/testing.hpp"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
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

// For the sanitizer build's processes under mpirun (the others ignore it): a leak's whole
// stack, so that one made by a component Open MPI has unloaded since is still seen to come
// through Open MPI's libraries.
const std::string kLeakCheckOptions = "ASAN_OPTIONS=fast_unwind_on_malloc=0";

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
// sanitizer build's leak check stays on in every rank: the program names Open MPI's own
// allocations to it, and only those, by library; the full stacks of kLeakCheckOptions let it
// see them through the components Open MPI unloads at its end.
std::vector<int> runOnRanks(const TempDir& dir, const std::string& nam, int ranks,
                            std::string& output) {
  if (ranks == 1)
    return {runKeldran(dir.path().string(), nam, "", &output)};
  const std::string command =
      "cd '" + dir.path().string() +
      "' && OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 " + kLeakCheckOptions + " '" +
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
    for (const char* method : {"ADAPTIVE", "PFMG", "AMG"}) {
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
    for (const char* method : {"ADAPTIVE", "PFMG", "AMG"}) {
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
       " HMG: UNKNOWN METHOD \"SMOOTH\"; THE METHODS ARE ADAPTIVE (MULTIGRID OR INCOMPLETE CHOLESKY, PER TIME STEP), PFMG (STRUCTURED MULTIGRID) AND AMG (ALGEBRAIC MULTIGRID)"},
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

// A long run of a small model on the multigrid solver: four rows of three cells between
// fixed heads, 200000 steps of one steady period.
void writeLongDeck(const TempDir& dir) {
  writeFile(dir.file("r.nam"), "LIST 6 r.lst\nBAS 1 r.bas\nBCF 11 r.bcf\nHMG 19 r.hmg\n");
  writeFile(dir.file("r.bas"), "rows between fixed heads\nmany short steps\n" +
                                   f10({"1", "4", "3", "1", "4"}) + "\n\n" + f10({"0", "0"}) +
                                   "\nINTERNAL 1 (FREE) 0\n-1 1 -1\n-1 1 -1\n-1 1 -1\n-1 1 -1\n"
                                   "   -999.99\nINTERNAL 1.0 (FREE) 0\n10 4 0\n10 4 0\n10 4 0\n"
                                   "10 4 0\n" +
                                   f10({"1.0", "200000", "1.0"}) + "\n");
  writeFile(dir.file("r.bcf"), f10({"1", "0"}) + "\n 0\nCONSTANT 1.0\nCONSTANT 100.0\n"
                                                 "CONSTANT 100.0\nCONSTANT 250.0\n");
  writeFile(dir.file("r.hmg"), "20 100 PFMG\n1.0E-05 1.0E-03 1 2\n");
}

// True once the process is gone (or only its exit status is left for a parent to collect).
bool processGone(pid_t pid) {
  const std::string state = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = state.rfind(')');
  return state.empty() ||
         (close != std::string::npos && state.size() > close + 2 && state[close + 2] == 'Z');
}

// An interrupt under the launcher once killed the ranks at once and rank 0 with SIGKILL:
// status 1, no stop line, no run description. Sent to mpirun, to its process group (Ctrl-C
// at a terminal) or to rank 0, it now ends the run as it does without the launcher: the
// stop line, a description that says so, every rank's status 128 + the signal it was sent,
// and no process left. mpirun passes SIGINT and SIGTERM on to the ranks as SIGTERM, and when
// it was signalled itself it ends with 1 whatever the ranks do (it is mpirun's own status);
// it then also kills the shell around a rank that ends after another one, before the shell
// notes the rank's status, so rank 0's is read from the description.
TEST(HmgRun, AnInterruptEndsEveryRankWithTheStopLineAndTheDescription) {
  if (!canRunRanks())
    GTEST_SKIP() << "built without hypre or MPI";
  enum class Target { Launcher, LaunchersGroup, RankZero };
  for (const Target target : {Target::Launcher, Target::LaunchersGroup, Target::RankZero}) {
    for (const int signal : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(::testing::Message()
                   << "target " << static_cast<int>(target) << ", signal " << signal);
      TempDir dir;
      writeLongDeck(dir);
      writeFile(dir.file("r.run.json"), "{\"status\": \"normal end\"}\n"); // an older run's
      const std::string command =
          "cd '" + dir.path().string() +
          "' && OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 " + kLeakCheckOptions +
          " exec '" + std::string(KELDRAN_MPIRUN) +
          // Three seconds, not one, before mpirun kills what is left of the job: a machine
          // that runs the other tests at the same time may take longer than one.
          "' --mca odls_base_sigkill_timeout 3 -np 3 --oversubscribe sh -c 'trap \"\" INT TERM HUP; \"$0\" \"$1\" & k=$!; "
          "echo $k > .pid.$OMPI_COMM_WORLD_RANK; wait $k; s=$?; "
          "echo $s > .status.$OMPI_COMM_WORLD_RANK; exit $s' '" KELDRAN_EXE
          "' r.nam < /dev/null > .stdout 2>&1";
      const pid_t launcher = ::fork();
      ASSERT_GE(launcher, 0);
      if (launcher == 0) {
        ::setsid(); // its own process group, as a shell gives a job
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      // Well into the steps, and every rank's pid known.
      std::vector<pid_t> ranks;
      for (int wait = 0; wait < 3000; ++wait) {
        ranks.clear();
        for (int r = 0; r < 3; ++r) {
          const std::string pid = readFile(dir.file(".pid." + std::to_string(r)));
          if (!pid.empty())
            ranks.push_back(std::stoi(pid));
        }
        if (ranks.size() == 3 &&
            readFile(dir.file(".stdout")).find("Time Step No.         100") != std::string::npos)
          break;
        ::usleep(20000);
      }
      ASSERT_EQ(ranks.size(), 3u) << readFile(dir.file(".stdout"));
      for (const pid_t pid : ranks)
        EXPECT_FALSE(processGone(pid));
      const pid_t to = target == Target::Launcher         ? launcher
                       : target == Target::LaunchersGroup ? -launcher
                                                          : ranks[0];
      ASSERT_EQ(::kill(to, signal), 0);
      int raw = 0;
      ASSERT_EQ(::waitpid(launcher, &raw, 0), launcher);
      const int received = target == Target::RankZero ? signal : SIGTERM;
      ASSERT_TRUE(WIFEXITED(raw));
      if (target == Target::RankZero)
        EXPECT_EQ(WEXITSTATUS(raw), 128 + signal);
      else
        EXPECT_NE(WEXITSTATUS(raw), 0);

      const std::vector<std::string> listing = splitLines(readFile(dir.file("r.lst")));
      ASSERT_FALSE(listing.empty());
      char stop[64];
      std::snprintf(stop, sizeof stop, " RUN STOPPED BY SIGNAL%3d AFTER TIME STEP", received);
      EXPECT_EQ(listing.back().rfind(stop, 0), 0u) << listing.back();
      const std::string json = readFile(dir.file("r.run.json"));
      EXPECT_NE(json.find("\"exitStatus\": " + std::to_string(128 + received) + ","),
                std::string::npos)
          << json.substr(0, 300);
      EXPECT_NE(json.find("\"status\": \"stopped by signal\""), std::string::npos);
      for (int r = 0; r < 3; ++r) {
        const std::string status = readFile(dir.file(".status." + std::to_string(r)));
        if (target != Target::RankZero && status.empty())
          continue; // mpirun killed the shell around it once another rank had ended
        EXPECT_EQ(status, std::to_string(128 + received) + "\n") << "rank " << r;
      }
      bool allGone = false;
      for (int wait = 0; wait < 300 && !allGone; ++wait) {
        allGone = std::all_of(ranks.begin(), ranks.end(), processGone);
        if (!allGone)
          ::usleep(10000);
      }
      EXPECT_TRUE(allGone) << "a rank is left";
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
