// Helpers shared by the tests.
#include "tests/support/testing.hpp"

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace keldran::testing {

namespace {

// With KELDRAN_KEEP_TEST_FILES set to a folder, every test's files are copied there before
// they are removed, named by the test, so that two builds' outputs can be compared byte for
// byte (a change meant to keep every listing and saved file as it was).
void keepForComparison(const std::filesystem::path& path) {
  // The copy is off when the variable is unset or empty, and also outside a running test, where
  // GoogleTest has no test info to name the folder by.
  const char* keep = std::getenv("KELDRAN_KEEP_TEST_FILES");
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (keep == nullptr || *keep == '\0' || test == nullptr)
    return;
  // The count runs over the whole process and is not reset per test, so a test that owns two
  // folders keeps both, say as Suite.Name.4 and Suite.Name.5. Comparing two builds therefore needs
  // the same tests run in the same order.
  static int kept = 0;
  const std::filesystem::path target = std::filesystem::path(keep) /
                                       (std::string(test->test_suite_name()) + "." + test->name() +
                                        "." + std::to_string(kept++));
  // A failed copy is ignored: this runs from a destructor, and keeping files must not change a
  // test's result.
  std::error_code ignored;
  std::filesystem::create_directories(target, ignored);
  std::filesystem::copy(path, target, std::filesystem::copy_options::recursive, ignored);
}

} // namespace

TempDir::TempDir() {
  // The process id separates test programs running at the same time, the counter the objects
  // within one process. A folder left by an earlier process with the same id is emptied before
  // use.
  static std::atomic<int> counter{0};
  path_ = std::filesystem::temp_directory_path() /
          ("keldran-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Must come before the removal, which deletes what is to be copied. The removal takes an error
  // code so that it does not throw out of the destructor.
  keepForComparison(path_);
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& text) {
  // Binary mode writes the bytes as given, so a test can put CR LF or lone LF line ends in its
  // text; an existing file is replaced.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened gives an empty string, not an error, so a missing file and an
  // empty one look alike to the caller.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::uint8_t> readBytes(const std::string& path) {
  const std::string text = readFile(path);
  return {text.begin(), text.end()};
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  // A closing line end adds no empty last line, while empty lines inside the text are kept:
  // "a\n\nb\n" gives "a", "" and "b". One CR before the line end is dropped.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void expectLinesInOrder(const std::string& text, const std::vector<std::string>& expected) {
  const std::vector<std::string> lines = splitLines(text);
  // The position only moves forward and steps past each match, so a line expected twice must stand
  // in the text twice.
  std::size_t at = 0;
  for (const std::string& want : expected) {
    while (at < lines.size() && lines[at] != want)
      ++at;
    if (at == lines.size()) {
      ADD_FAILURE() << "line not found (in order): \"" << want << "\"\n--- text ---\n" << text;
      return;
    }
    ++at;
  }
}

int runKeldran(const std::string& dir, const std::string& args, const std::string& input,
               std::string* output) {
  const std::string inputFile = dir + "/.stdin";
  writeFile(inputFile, input);
  // The folder is quoted but `args` is not, so the shell splits it into words. The input file is
  // opened after the cd, so `dir` has to be an absolute path.
  const std::string command =
      "cd '" + dir + "' && '" KELDRAN_EXE "' " + args + " < '" + inputFile + "' > .stdout 2>&1";
  const int raw = std::system(command.c_str());
  if (output != nullptr)
    *output = readFile(dir + "/.stdout");
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

Printed runKeldranApart(const std::string& dir, const std::string& args) {
  const std::string command =
      "cd '" + dir + "' && '" KELDRAN_EXE "' " + args + " < /dev/null > .stdout 2> .stderr";
  const int raw = std::system(command.c_str());
  Printed p;
  p.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  p.out = readFile(dir + "/.stdout");
  p.err = readFile(dir + "/.stderr");
  return p;
}

void copyExample(const std::string& example, const std::filesystem::path& to) {
  const std::string source = KELDRAN_SOURCE_DIR;
  const std::string command = "sh '" + source + "/tests/tools/copy_example.sh' '" + source +
                              "/examples/" + example + "' '" + to.string() + "'";
  // A failed assertion returns from this function only; the calling test goes on unless it checks
  // for a fatal failure itself.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::vector<std::string> exampleNameFiles(const std::string& example) {
  std::vector<std::string> names;
  // The slash keeps an example from also matching another whose name merely begins with the same
  // letters.
  const std::string prefix = example + "/";
  for (const std::string& line : splitLines(readFile(KELDRAN_SOURCE_DIR "/examples/files.txt")))
    if (line.rfind(prefix, 0) == 0 && line.ends_with(".nam"))
      names.push_back(line.substr(prefix.size()));
  return names;
}

std::vector<std::vector<std::uint8_t>> binaryRecords(const std::vector<std::uint8_t>& bytes,
                                                     std::size_t* wholeBytes) {
  std::vector<std::vector<std::uint8_t>> records;
  std::size_t at = 0;
  while (at < bytes.size()) {
    // A record of 44 data bytes has the marker 44 * 4 + 0 = 176, so h is 1. The total is then 45,
    // the closing marker takes 1 byte and the record fills 46. With 63 data bytes the total is 64,
    // and the closing marker grows to 2 bytes.
    const std::size_t h = (bytes[at] & 3u) + 1;
    if (at + h > bytes.size())
      break;
    std::uint64_t marker = 0;
    for (std::size_t b = 0; b < h; ++b)
      marker |= static_cast<std::uint64_t>(bytes[at + b]) << (8 * b);
    const auto length = static_cast<std::size_t>(marker >> 2);
    const std::size_t total = length + h;
    const std::size_t t = total < 64 ? 1 : total < 16384 ? 2 : total < 4194304 ? 3 : 4;
    // Leaving here keeps `at` at the end of the last whole record, which is what `wholeBytes`
    // reports.
    if (at + h + length + t > bytes.size())
      break;
    records.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at + h),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + h + length));
    at += h + length + t;
  }
  if (wholeBytes != nullptr)
    *wholeBytes = at;
  return records;
}

std::vector<SavedArray> savedArrays(const std::string& path) {
  const auto records = binaryRecords(readBytes(path));
  std::vector<SavedArray> saves;
  // Records come in pairs, header then values; a last header without its values is left out.
  for (std::size_t r = 0; r + 1 < records.size(); r += 2) {
    const auto& header = records[r];
    const auto& data = records[r + 1];
    // The layer is read from bytes 40 to 43, so a shorter header cannot be decoded and ends the
    // list.
    if (header.size() < 44)
      break;
    SavedArray a;
    a.step = intAt(header, 0);
    a.period = intAt(header, 4);
    a.periodTime = floatAt(header, 8);
    a.totalTime = floatAt(header, 12);
    a.text = textAt(header, 16, 16);
    a.layer = intAt(header, 40);
    a.values.resize(data.size() / 4);
    std::memcpy(a.values.data(), data.data(), a.values.size() * 4);
    saves.push_back(std::move(a));
  }
  return saves;
}

} // namespace keldran::testing
