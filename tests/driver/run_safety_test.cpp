// The run never destroys its own input files and never hides a failure: output units that
// are input files, a listing named as a later input, closed standard descriptors, name files
// that cannot make a sound model, interrupts, a console pipe that closes, and output to
// devices and pipes.
#include "tests/support/testing.hpp"
#include "util/printers.hpp"
#include "util/units.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace keldran::testing {
namespace {

// A row of three cells between fixed heads 10 and 0, steady, solved by SIP. One period of
// `steps` steps. The output control is numeric: step 1 sets the layer's flags (save head)
// and every later step reuses them, so a head record is saved in every step.
struct RowModel {
  TempDir dir;
  std::string d = dir.path().string();
  std::int32_t steps = 2;
  std::string nameFile = "LIST 6 r.lst\nBAS 1 r.bas\nBCF 11 r.bcf\nSIP 19 r.sip\nOC 22 r.oc\n"
                         "DATA(BINARY) 30 r.hds\n";
  std::string transmissivity = "CONSTANT 250.0\n";
  std::string flowStart = "         1         0\n"; // ISS (steady), IBCFCB
  std::string storage;                              // the storage array of a transient run
  std::string periodLine = f10({"1.0", "", "1.0"}); // the step count goes in the middle
  std::string solverInput =
      "       500         5\n       1.0    1.0E-4         1       0.0         0\n";
  std::string ocFirstLine = "         0         0        30         0\n";

  // Writes every input file; returns their names.
  std::vector<std::string> write() const {
    writeFile(d + "/r.nam", nameFile);
    writeFile(d + "/r.bas", "row between fixed heads\n"
                            "saved every step\n"
                            "         1         1         3         1         4\n"
                            "\n"
                            "         0         0\n"
                            "INTERNAL 1 (FREE) 0\n"
                            "-1 1 -1\n"
                            "   -999.99\n"
                            "INTERNAL 1.0 (FREE) 0\n"
                            "10.0 4.0 0.0\n" +
                                periodLine.substr(0, 10) + f10({std::to_string(steps)}) +
                                periodLine.substr(20) + "\n");
    writeFile(d + "/r.bcf", flowStart + " 0\nCONSTANT 1.0\nCONSTANT 100.0\nCONSTANT 100.0\n" +
                                storage + transmissivity);
    writeFile(d + "/r.sip", solverInput);
    std::string oc =
        ocFirstLine + f10({"0", "1", "0", "0"}) + "\n" + f10({"0", "0", "1", "0"}) + "\n";
    for (std::int32_t s = 2; s <= steps; ++s)
      oc += f10({"-1", "1", "0", "0"}) + "\n";
    writeFile(d + "/r.oc", oc);
    return {"r.nam", "r.bas", "r.bcf", "r.sip", "r.oc"};
  }

  std::map<std::string, std::string> snapshot(const std::vector<std::string>& names) const {
    std::map<std::string, std::string> bytes;
    for (const std::string& name : names)
      bytes[name] = readFile(d + "/" + name);
    return bytes;
  }
  void expectUnchanged(const std::map<std::string, std::string>& before) const {
    for (const auto& [name, bytes] : before)
      EXPECT_EQ(readFile(d + "/" + name), bytes) << name << " was changed by the run";
  }
  std::string listing() const { return readFile(d + "/r.lst"); }
};

// Every byte of a saved binary file belongs to a whole record, and the records are the
// header and values of complete head saves.
void expectWholeHeadRecords(const std::string& path, std::size_t atLeast) {
  const std::vector<std::uint8_t> bytes = readBytes(path);
  std::size_t framed = 0;
  const auto records = binaryRecords(bytes, &framed);
  EXPECT_EQ(records.size() % 2, 0u) << path;
  EXPECT_GE(records.size(), 2 * atLeast) << path;
  for (std::size_t i = 0; i + 1 < records.size(); i += 2) {
    EXPECT_EQ(records[i].size(), 44u);
    EXPECT_EQ(records[i + 1].size(), 12u);
  }
  EXPECT_EQ(framed, bytes.size()) << path << ": a record is cut short";
}

// An output unit that is also an input unit: the run refuses it before anything is written,
// naming the unit, the file and both uses, and every input stays as it was.
TEST(InputFilesKept, AnOutputUnitThatHoldsAnInputIsRefused) {
  const struct {
    const char* name;
    std::string ocFirstLine;
    std::string bcfFirstLine;
    std::string transmissivity;
    std::string extraName;
    std::vector<std::string> message;
  } cases[] = {
      {"head save on the output control's own file",
       f10({"0", "0", "22", "0"}),
       "",
       "",
       "",
       {" UNIT 22 CANNOT TAKE THE HEAD SAVE: ITS FILE \"r.oc\" IS READ AS THE OC FILE ON UNIT 22"}},
      {"head save on the basic package's file",
       f10({"0", "0", "1", "0"}),
       "",
       "",
       "",
       {" UNIT 1 CANNOT TAKE THE HEAD SAVE: ITS FILE \"r.bas\" IS READ AS THE BAS FILE ON UNIT 1"}},
      {"cell-by-cell flows on a binary array file",
       "",
       f10({"1", "31"}),
       "EXTERNAL 31 1.0 (BINARY) 0\n",
       "DATA(BINARY) 31 t.bin\n",
       {" UNIT 31 CANNOT TAKE THE CELL-BY-CELL FLOWS: ITS FILE \"t.bin\" IS READ AS INPUT DATA "
        "ON UNIT 31"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RowModel m;
    m.steps = 3;
    if (!c.ocFirstLine.empty())
      m.ocFirstLine = c.ocFirstLine + "\n";
    m.nameFile += c.extraName;
    if (!c.transmissivity.empty())
      m.transmissivity = c.transmissivity;
    std::vector<std::string> inputs = m.write();
    if (!c.bcfFirstLine.empty()) {
      // Budget saves in every step, and the transmissivity read from a saved array.
      std::string bcf = readFile(m.d + "/r.bcf");
      writeFile(m.d + "/r.bcf", c.bcfFirstLine + bcf.substr(bcf.find('\n')));
      std::string oc = readFile(m.d + "/r.oc");
      writeFile(m.d + "/r.oc", m.ocFirstLine + f10({"0", "1", "0", "1"}) + "\n" +
                                   f10({"0", "0", "0", "0"}) + "\n" + f10({"-1", "1", "0", "1"}) +
                                   "\n" + f10({"-1", "1", "0", "1"}) + "\n");
      Units units;
      units.open(40, m.d + "/t.bin", FileForm::Unformatted);
      saveArrayBinary(units, std::vector<float>{250.0f, 250.0f, 250.0f}, "  TRANSMISSIVITY", 1, 1,
                      0.0f, 0.0f, 3, 1, 1, 40);
      units.closeAll();
      inputs.push_back("t.bin");
    }
    const auto before = m.snapshot(inputs);
    std::string out;
    EXPECT_EQ(runKeldran(m.d, "r.nam", "", &out), 1) << out;
    expectLinesInOrder(m.listing(), c.message);
    m.expectUnchanged(before);
  }
}

// A listing line that names a file of a later line (the listing's name mistyped as the
// flow package's): nothing is opened, and that file is left as it was.
TEST(InputFilesKept, AListingNamedAsALaterInputIsRefusedBeforeItIsOpened) {
  RowModel m;
  m.nameFile = "LIST 6 r.bcf\nBAS 1 r.bas\nBCF 11 r.bcf\nSIP 19 r.sip\n";
  const auto before = m.snapshot(m.write());
  std::string out;
  EXPECT_EQ(runKeldran(m.d, "r.nam", "", &out), 1) << out;
  expectLinesInOrder(out, {" THE LISTING FILE r.bcf OF LINE   1 IS ALSO NAMED ON LINE   3 AS FILE "
                           "TYPE BCF",
                           " NOTHING IS OPENED: THE LISTING WOULD OVERWRITE THAT FILE"});
  m.expectUnchanged(before);
}

// The run description and the budget table are written by path, beside the listing; an
// input that happens to carry such a name is left as it was, and the run says why.
TEST(InputFilesKept, AnInputNamedLikeTheRunDescriptionOrBudgetTableIsNotWritten) {
  const struct {
    const char* ocFile;
    const char* args;
    int status;
    const char* message;
  } cases[] = {
      {"r.run.json", "r.nam", 1,
       " THE RUN DESCRIPTION IS NOT WRITTEN: ITS FILE \"r.run.json\" IS READ AS THE OC FILE ON "
       "UNIT 22"},
      {"r.budget.csv", "--budget-csv r.nam", 1,
       " THE BUDGET TABLE FILE \"r.budget.csv\" IS READ AS THE OC FILE ON UNIT 22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ocFile);
    RowModel m;
    m.nameFile = cat("LIST 6 r.lst\nBAS 1 r.bas\nBCF 11 r.bcf\nSIP 19 r.sip\nOC 22 ", c.ocFile,
                     "\nDATA(BINARY) 30 r.hds\n");
    std::vector<std::string> inputs = m.write();
    std::filesystem::rename(m.d + "/r.oc", m.d + "/" + c.ocFile);
    inputs.back() = c.ocFile;
    const auto before = m.snapshot(inputs);
    std::string out;
    EXPECT_EQ(runKeldran(m.d, c.args, "", &out), c.status) << out;
    expectLinesInOrder(m.listing(), {c.message});
    m.expectUnchanged(before);
  }
}

// Started with descriptors 0, 1 and 2 closed, as some schedulers do: the console text goes
// nowhere, and neither the listing nor any deck receives it.
TEST(InputFilesKept, ClosedStandardDescriptorsTakeNoFile) {
  RowModel m;
  m.steps = 20000; // console text enough to reach a file
  const auto before = m.snapshot(m.write());
  const std::string command = "cd '" + m.d + "' && '" KELDRAN_EXE "' r.nam <&- >&- 2>&-";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);
  m.expectUnchanged(before);
  const std::string listing = m.listing();
  EXPECT_EQ(listing.find("Time Step No."), std::string::npos) << "console text in the listing";
  EXPECT_EQ(listing.find(" KELDRAN " KELDRAN_VERSION ":"), std::string::npos)
      << "the console's banner in the listing";
  expectWholeHeadRecords(m.d + "/r.hds", 2);
}

// Name files that cannot make one sound set of equations stop at once, naming the lines.
TEST(NameFileChecks, TwoSolversOrASolverWithoutAFlowPackageStop) {
  const struct {
    const char* name;
    std::string nameFile;
    std::vector<std::string> message;
  } cases[] = {
      {"two solvers",
       "LIST 6 r.lst\nBAS 1 r.bas\nBCF 11 r.bcf\nSIP 19 r.sip\nSOR 20 r.sor\n",
       {" THE NAME FILE NAMES TWO SOLVERS: SIP ON LINE   4 AND SOR ON LINE   5"}},
      {"no flow package",
       "LIST 6 r.lst\nBAS 1 r.bas\nSIP 19 r.sip\n",
       {" THE NAME FILE NAMES NO FLOW PACKAGE (BCF OR GFD) FOR SOLVER SIP ON LINE   3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RowModel m;
    m.nameFile = c.nameFile;
    m.write();
    writeFile(m.d + "/r.sor", "       500\n       1.0    1.0E-4         1\n");
    std::string out;
    EXPECT_EQ(runKeldran(m.d, "r.nam", "", &out), 1) << out;
    const std::string listing = m.listing();
    expectLinesInOrder(listing, c.message);
    EXPECT_EQ(listing.find("SOLUTION BY"), std::string::npos) << "a solver was set up";
  }
}

// Heads that are no numbers never pass as converged, values that are no numbers never reach
// the equations, and solver parameters that make the method diverge are refused.
TEST(FailuresReported, DivergenceAndValuesOutOfRangeNeverEndAsSuccess) {
  const struct {
    const char* name;
    std::string solverKey;
    std::string solverInput;
    bool transient;
    std::string periodLine;
    std::string storage;
    int status;
    std::string message;
  } cases[] = {
      // Stopped in the iteration whose change overflows, before the heads turn to no number.
      {"SIP heads that run off", "SIP",
       "       500         5\n    1.0E20    1.0E-4         1       0.0         0\n", false, "", "",
       2,
       " THE HEAD OF LAYER   1, ROW    1, COLUMN    2 IS INFINITE: THE SOLUTION HAS "
       "DIVERGED"},
      {"SOR overrelaxed beyond 2", "SOR", "       500\n       2.5    1.0E-4         1\n", false, "",
       "", 1,
       " SOR ACCELERATION PARAMETER     2.5000     MUST LIE BETWEEN 0 AND 2: "
       "OVERRELAXATION DIVERGES OUTSIDE"},
      {"PCG damped by 5", "PCG",
       "       500        20         1\n    1.0E-4    1.0E-4       1.0         0         1"
       "         0       5.0\n",
       false, "", "", 1,
       " PCG DAMPING PARAMETER     5.0000     MUST BE BELOW 2: A LARGER ONE MAKES "
       "THE ITERATION DIVERGE"},
      {"TSMULT to the power NSTP overflows", "SIP", "", true, f10({"3650.0", "", "2.0"}),
       "CONSTANT 1.0E-4\n", 1,
       " THE FIRST TIME STEP OF THE PERIOD IS NOT A POSITIVE FINITE LENGTH: TSMULT RAISED TO "
       "NSTP IS OUT OF RANGE"},
      {"a storage capacity beyond 32-bit reals", "SIP", "", true, "", "CONSTANT 1.0E38\n", 1,
       " THE EQUATION OF LAYER   1, ROW    1, COLUMN    2 HAS HCOF =     -Infinity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RowModel m;
    m.steps = c.periodLine.empty() ? 2 : 130;
    const std::string key = c.solverKey + " 19 r.sip";
    m.nameFile.replace(m.nameFile.find("SIP 19 r.sip"), key.size() - c.solverKey.size() + 3, key);
    if (!c.solverInput.empty())
      m.solverInput = c.solverInput;
    if (c.transient) {
      m.flowStart = "         0         0\n";
      m.storage = c.storage;
    }
    if (!c.periodLine.empty())
      m.periodLine = c.periodLine;
    m.write();
    std::string out;
    EXPECT_EQ(runKeldran(m.d, "r.nam", "", &out), c.status) << out;
    expectLinesInOrder(m.listing(), {c.message});
  }
}

// The program started with no name file, waiting at its prompt: its pid, the read end of
// its console and the write end of its standard input.
struct AtPrompt {
  pid_t pid = -1;
  int console = -1;
  int input = -1;
};

AtPrompt startAtPrompt(const std::string& dir) {
  AtPrompt p;
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0)
    return p;
  p.pid = ::fork();
  if (p.pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    if (::chdir(dir.c_str()) != 0)
      ::_exit(127);
    ::execl(KELDRAN_EXE, KELDRAN_EXE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  p.console = out[0];
  p.input = in[1];
  std::string text;
  char buffer[256];
  while (text.find("Enter the name of the NAME FILE:") == std::string::npos) {
    const ssize_t n = ::read(p.console, buffer, sizeof buffer);
    if (n <= 0)
      break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return p;
}

// Ends the program at the prompt with `signal`; returns its wait status.
int endAtPrompt(AtPrompt& p, int signal) {
  ::kill(p.pid, signal);
  int raw = 0;
  ::waitpid(p.pid, &raw, 0);
  ::close(p.console);
  ::close(p.input);
  return raw;
}

// The most address space the program takes before it reads a deck (kB), from its status
// while it waits at the prompt.
long startingAddressSpaceKb() {
  TempDir dir;
  AtPrompt p = startAtPrompt(dir.path().string());
  long kb = 0;
  for (const std::string& line : splitLines(readFile("/proc/" + std::to_string(p.pid) + "/status")))
    if (line.rfind("VmPeak:", 0) == 0)
      kb = std::stol(line.substr(7));
  endAtPrompt(p, SIGKILL);
  return kb;
}

// A pool past the work array's limit names the package that asked for the most cells.
TEST(Limits, APoolPastTheLimitNamesThePackageThatAskedForTheMost) {
  RowModel m;
  m.solverInput = "       5002000000000\n       1.0    1.0E-4         1       0.0         0\n";
  m.write();
  std::string out;
  EXPECT_EQ(runKeldran(m.d, "r.nam", "", &out), 1) << out;
  // BAS takes 8 cells a cell (24), DELR 3, DELC 1, IOFLG 4: 32; BCF 1 (LAYCON) + 3 of each
  // of its arrays; SIP its 2000000000 parameters, 5 arrays of 3, 500 and 1500 for its logs.
  expectLinesInOrder(out, {"STOP.  NOT ENOUGH MEMORY",
                           " THE WORK ARRAY NEEDS 2000002045 CELLS OF 4 BYTES; SIP ASKS FOR THE "
                           "MOST, 2000002012 CELLS",
                           " THAT IS MORE THAN ITS LIMIT OF 999999999 CELLS"});
}

// A parameter table of two million values, written while the process may take little more
// address space than it starts with and its work array: each record goes out as it is made, and the run ends normally.
TEST(Limits, ALongTableIsWrittenRecordByRecord) {
#ifdef KELDRAN_TEST_BUILD
  GTEST_SKIP() << "the sanitizers reserve far more address space than the limit allows";
#endif
  RowModel m;
  m.solverInput = "       500   2000000\n       1.0    1.0E-4         1       0.0         0\n";
  m.write();
  // Room for the pool (8 MB) and the listing's buffers, not for a 26 MB table held whole.
  const long limitKb = startingAddressSpaceKb() + 16000;
  ASSERT_GT(limitKb, 16000);
  // The threaded OpenBLAS that hypre may bring (Debian's first choice on a fresh machine)
  // starts worker threads when it is loaded, whose buffers do not fit the limit: the run then
  // hung in OpenBLAS before it began. One BLAS thread starts none.
  const std::string command = "cd '" + m.d + "' && ulimit -v " + std::to_string(limitKb) +
                              " && OPENBLAS_NUM_THREADS=1 '" KELDRAN_EXE "' r.nam > /dev/null 2>&1";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);
  const std::vector<std::string> lines = splitLines(m.listing());
  ASSERT_GE(lines.size(), 400000u);
  EXPECT_EQ(lines[lines.size() - 2].rfind("         TOTAL TIME", 0), 0u);
}

// Runs the program on a pipe and returns its pid; `readEnd` receives its console.
pid_t startKeldran(const std::string& dir, int& readEnd) {
  int fds[2];
  if (::pipe(fds) != 0)
    return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    if (::chdir(dir.c_str()) != 0)
      ::_exit(127);
    ::execl(KELDRAN_EXE, KELDRAN_EXE, "r.nam", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  readEnd = fds[0];
  return pid;
}

// An interrupt during a long run: the run finishes the step it is in, writes where it
// stopped, closes every file whole and ends with 128 + the signal.
TEST(Interrupts, ARunStopsAfterWholeRecordsWithTheSignalInItsStatus) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    RowModel m;
    m.steps = 200000;
    m.write();
    int console = -1;
    const pid_t pid = startKeldran(m.d, console);
    ASSERT_GT(pid, 0);
    // Wait until the run is well into its steps, then interrupt it.
    std::string text;
    char buffer[4096];
    bool signalled = false;
    for (;;) {
      const ssize_t n = ::read(console, buffer, sizeof buffer);
      if (n <= 0)
        break;
      text.append(buffer, static_cast<std::size_t>(n));
      if (!signalled && text.find("Time Step No.        1000") != std::string::npos) {
        ::kill(pid, signal);
        signalled = true;
      }
    }
    ::close(console);
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(signalled) << "the run ended before it was interrupted";
    ASSERT_TRUE(WIFEXITED(raw)) << "killed by the signal";
    EXPECT_EQ(WEXITSTATUS(raw), 128 + signal);
    const std::vector<std::string> lines = splitLines(m.listing());
    ASSERT_FALSE(lines.empty());
    const std::string& last = lines.back();
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, " RUN STOPPED BY SIGNAL%3d AFTER TIME STEP", signal);
    EXPECT_EQ(last.rfind(prefix, 0), 0u) << last;
    EXPECT_NE(text.find(last), std::string::npos) << "the stop line is not on the console";
    expectWholeHeadRecords(m.d + "/r.hds", 1000);
    const std::string json = readFile(m.d + "/r.run.json");
    EXPECT_NE(json.find("\"exitStatus\": " + std::to_string(128 + signal) + ","),
              std::string::npos);
    EXPECT_NE(json.find("\"status\": \"stopped by signal\","), std::string::npos);
  }
}

// Outside a run, at the prompt for the name file, an interrupt ends the program at once.
TEST(Interrupts, AnInterruptAtThePromptEndsTheProgram) {
  TempDir dir;
  AtPrompt p = startAtPrompt(dir.path().string());
  ASSERT_GT(p.pid, 0);
  const int raw = endAtPrompt(p, SIGINT);
  ASSERT_TRUE(WIFSIGNALED(raw));
  EXPECT_EQ(WTERMSIG(raw), SIGINT);
}

// A console pipe that closes early ends nothing: the run goes on to its normal end with
// the listing and the saved heads complete.
TEST(Interrupts, AClosedConsolePipeDoesNotEndTheRun) {
  RowModel m;
  m.steps = 20000;
  m.write();
  const std::string command =
      "cd '" + m.d + "' && ('" KELDRAN_EXE "' r.nam; echo $? > status) | head -3 > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(readFile(m.d + "/status"), "0\n");
  expectWholeHeadRecords(m.d + "/r.hds", 20000);
  // The run's last records: the time summary of the last step, then the closing page line.
  const std::vector<std::string> lines = splitLines(m.listing());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].rfind("         TOTAL TIME", 0), 0u) << lines.back();
}

// Saved heads sent to a device or a pipe are written as they come; a full disk is named as
// such.
TEST(OutputFiles, DevicesAndPipesTakeTheSavesAndAFullDiskSaysSo) {
  {
    RowModel m;
    m.nameFile = "LIST 6 r.lst\nBAS 1 r.bas\nBCF 11 r.bcf\nSIP 19 r.sip\nOC 22 r.oc\n"
                 "DATA(BINARY) 30 /dev/null\n";
    m.write();
    std::string out;
    EXPECT_EQ(runKeldran(m.d, "r.nam", "", &out), 0) << out;
  }
  {
    RowModel m;
    m.nameFile = "LIST 6 r.lst\nBAS 1 r.bas\nBCF 11 r.bcf\nSIP 19 r.sip\nOC 22 r.oc\n"
                 "DATA(BINARY) 30 heads.fifo\n";
    m.write();
    ASSERT_EQ(::mkfifo((m.d + "/heads.fifo").c_str(), 0600), 0);
    // The post-processor: copies what comes through the pipe into a file.
    std::thread reader([&] {
      const std::string command = "cat '" + m.d + "/heads.fifo' > '" + m.d + "/copied.hds'";
      EXPECT_EQ(std::system(command.c_str()), 0);
    });
    std::string out;
    EXPECT_EQ(runKeldran(m.d, "r.nam", "", &out), 0) << out;
    // Lets the copier end even when the run never opened the pipe.
    ::close(::open((m.d + "/heads.fifo").c_str(), O_RDWR));
    reader.join();
    expectWholeHeadRecords(m.d + "/copied.hds", 2);
  }
  {
    RowModel m;
    m.nameFile = "LIST 6 r.lst\nBAS 1 r.bas\nBCF 11 r.bcf\nSIP 19 r.sip\nOC 22 r.oc\n"
                 "DATA(BINARY) 30 /dev/full\n";
    m.write();
    std::string out;
    EXPECT_EQ(runKeldran(m.d, "r.nam", "", &out), 1) << out;
    EXPECT_NE(out.find("No space left on device"), std::string::npos) << out;
  }
}

} // namespace
} // namespace keldran::testing

namespace keldran::testing {
namespace {

// A listing on a device once gave the description and the budget table names such as
// "/dev/null.run.json": the run ended with status 1 and a message nobody saw (the budget
// table stopped it before step 1), and as root it made files in /dev. They are named after
// the name file instead, and the run goes on.
TEST(OutputFiles, AListingOnADeviceNamesTheRunFilesAfterTheNameFile) {
  for (const char* device : {"/dev/null", "/dev/stdout"}) {
    SCOPED_TRACE(device);
    const std::string beside = std::string(device) + ".run.json";
    const bool there = std::filesystem::exists(beside);
    RowModel m;
    m.nameFile = std::string("LIST 6 ") + device +
                 "\nBAS 1 r.bas\nBCF 11 r.bcf\nSIP 19 r.sip\nOC 22 r.oc\nDATA(BINARY) 30 r.hds\n";
    m.write();
    std::string out;
    EXPECT_EQ(runKeldran(m.d, "--budget-csv r.nam", "", &out), 0) << out;
    const std::string json = readFile(m.d + "/r.run.json");
    EXPECT_NE(json.find("\"status\": \"normal end\""), std::string::npos) << json;
    EXPECT_NE(json.find(std::string("\"listing\": \"") + device + "\""), std::string::npos);
    EXPECT_EQ(splitLines(readFile(m.d + "/r.budget.csv")).size(), 3u); // header and two steps
    expectWholeHeadRecords(m.d + "/r.hds", 2);
    EXPECT_EQ(std::filesystem::exists(beside), there) << "a file was made beside " << device;
  }
}

// A description from an earlier run stayed in place, saying "normal end", when a later run
// of the deck was killed outright and could write none of its own.
TEST(OutputFiles, AnOldDescriptionDoesNotOutliveARunKilledOutright) {
  RowModel m;
  m.steps = 200000;
  m.write();
  writeFile(m.d + "/r.run.json", "{\"status\": \"normal end\"}\n");
  int console = -1;
  const pid_t pid = startKeldran(m.d, console);
  ASSERT_GT(pid, 0);
  std::string text;
  char buffer[4096];
  bool killed = false;
  for (;;) {
    const ssize_t n = ::read(console, buffer, sizeof buffer);
    if (n <= 0)
      break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (!killed && text.find("Time Step No.          10") != std::string::npos) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
  }
  ::close(console);
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  ASSERT_TRUE(killed);
  ASSERT_TRUE(WIFSIGNALED(raw));
  EXPECT_FALSE(std::filesystem::exists(m.d + "/r.run.json"));
}

} // namespace
} // namespace keldran::testing
