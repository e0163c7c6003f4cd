// Helpers shared by the tests: temporary folders, files, and line matching.
#pragma once

#include "util/stop.hpp"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <utility>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace keldran::testing {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

void writeFile(const std::string& path, const std::string& text);
std::string readFile(const std::string& path);
std::vector<std::uint8_t> readBytes(const std::string& path);
std::vector<std::string> splitLines(const std::string& text);

// Checks that `expected` occur in `text` as whole lines, in this order (other lines may
// stand between them); reports the first one missing.
void expectLinesInOrder(const std::string& text, const std::vector<std::string>& expected);

// Copies the bundled example `example` (a folder of examples/) into `to` as it ships (the
// files examples/files.txt lists), by tests/tools/copy_example.sh: what a user's runs left in
// the example's folder (results, pictures, a folder of exports) is not copied.
void copyExample(const std::string& example, const std::filesystem::path& to);

// The name files of the bundled example `example` as it ships (from examples/files.txt),
// file names only, in order.
std::vector<std::string> exampleNameFiles(const std::string& example);

// Runs the keldran executable with `args` in `dir`, feeding `input` on standard input;
// returns the exit status and fills `output` with what it printed (stdout and stderr).
int runKeldran(const std::string& dir, const std::string& args, const std::string& input,
               std::string* output);

// What one run of the executable printed, standard output and standard error apart.
struct Printed {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs the keldran executable with `args` in `dir`, standard input empty.
Printed runKeldranApart(const std::string& dir, const std::string& args);

// The parts one after the other (the compiler's false alarm on literal + temporary string
// concatenation makes this the safe spelling).
template <class... Parts> std::string cat(const Parts&... parts) {
  std::string text;
  (text.append(parts), ...);
  return text;
}

// Fields right-justified in 10 columns, as fixed-format input has them.
inline std::string f10(std::initializer_list<std::string> fields) {
  std::string line;
  for (const std::string& f : fields) {
    line.append(f.size() < 10 ? 10 - f.size() : 0, ' ');
    line.append(f);
  }
  return line;
}

// One term line of a printed budget, (1X,3X,A16,' =',A17,6X,A16,' =',A17): the label and
// the rate (the second number); false for any other line.
struct BudgetLine {
  std::string label;
  double rate = 0;
};
inline bool parseBudgetLine(const std::string& line, BudgetLine& out) {
  if (line.size() != 80 || line.compare(0, 4, "    ") != 0 || line.compare(20, 2, " =") != 0 ||
      line.compare(61, 2, " =") != 0 || line.compare(4, 16, line, 45, 16) != 0)
    return false;
  out.label = line.substr(4, 16);
  out.rate = std::stod(line.substr(63, 17));
  return true;
}

// The two percent discrepancies of every printed budget, from
// (1X/1X,'PERCENT DISCREPANCY =',F15.2,5X,'PERCENT DISCREPANCY =',F15.2///).
inline std::vector<std::pair<double, double>> percentDiscrepancies(const std::string& listing) {
  std::vector<std::pair<double, double>> found;
  for (const std::string& line : splitLines(listing))
    if (line.size() >= 78 && line.compare(0, 22, " PERCENT DISCREPANCY =") == 0)
      found.emplace_back(std::stod(line.substr(22, 15)), std::stod(line.substr(63, 15)));
  return found;
}

// The lines of a listing that start with `prefix`.
inline std::vector<std::string> linesStartingWith(const std::string& text,
                                                  const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : splitLines(text))
    if (line.rfind(prefix, 0) == 0)
      found.push_back(line);
  return found;
}

// The line that a listing record writes: blanks then text, spelled out by column counts.
inline std::string blanks(std::size_t n) {
  return std::string(n, ' ');
}

// Runs `body`, which should stop; returns the status it stopped with (-1 when it returned).
template <class Body> int stopStatus(Body&& body) {
  try {
    body();
  } catch (const Stop& stop) {
    return stop.status;
  }
  return -1;
}

// The data of every framed binary record of a file's bytes, in order, decoded from the
// framing's byte layout (a 1- to 4-byte length marker before the data, whose low two bits
// say how many bytes it has, and a marker after it sized by the record's total length), so
// that it does not share a fault with the program's own reader. A record cut short at the
// end of the bytes is left out; `wholeBytes` receives the bytes of the whole records.
std::vector<std::vector<std::uint8_t>> binaryRecords(const std::vector<std::uint8_t>& bytes,
                                                     std::size_t* wholeBytes = nullptr);

// Values at a byte offset of a record.
inline std::int32_t intAt(const std::vector<std::uint8_t>& record, std::size_t offset) {
  std::int32_t v;
  std::memcpy(&v, record.data() + offset, 4);
  return v;
}
inline float floatAt(const std::vector<std::uint8_t>& record, std::size_t offset) {
  float v;
  std::memcpy(&v, record.data() + offset, 4);
  return v;
}
inline std::string textAt(const std::vector<std::uint8_t>& record, std::size_t offset,
                          std::size_t n) {
  return {reinterpret_cast<const char*>(record.data() + offset), n};
}

// One array saved in a binary head or drawdown file: the fields of its 44-byte header (step,
// period, the two times, the 16-character text, columns, rows, layer) and its values.
struct SavedArray {
  std::int32_t step = 0, period = 0;
  float periodTime = 0.0f, totalTime = 0.0f;
  std::string text;
  std::int32_t layer = 0;
  std::vector<float> values;
};
// Every saved array of the binary head or drawdown file at `path`, in order.
std::vector<SavedArray> savedArrays(const std::string& path);

} // namespace keldran::testing
