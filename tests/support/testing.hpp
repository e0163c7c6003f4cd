// Helpers shared by the tests: temporary folders, files, and line matching.
#pragma once

#include <cstdint>
#include <filesystem>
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

// Runs the keldran executable with `args` in `dir`, feeding `input` on standard input;
// returns the exit status and fills `output` with what it printed (stdout and stderr).
int runKeldran(const std::string& dir, const std::string& args, const std::string& input,
               std::string* output);

} // namespace keldran::testing
