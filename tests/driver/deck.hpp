// Small model decks written into a temporary folder, and in-process runs of driver pieces.
#pragma once

#include "tests/support/testing.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <cstdio>
#include <functional>
#include <string>

namespace keldran::testing {

// A folder of deck files named by their file names; paths in name files are absolute.
class Deck {
public:
  std::string path(const std::string& name) const { return dir_.file(name); }
  void write(const std::string& name, const std::string& text) const {
    writeFile(path(name), text);
  }
  std::string read(const std::string& name) const { return readFile(path(name)); }
  const TempDir& dir() const { return dir_; }

private:
  TempDir dir_;
};

// What an in-process call did: the exit status its stop carried (0 when it returned) and
// what it wrote on the console.
struct Outcome {
  int status = 0;
  std::string console;
};

// Calls `body` with a fresh unit table, catching the stop as main does; every unit is
// closed afterwards, so the files can be read.
inline Outcome runWithUnits(const std::function<void(Units&)>& body) {
  Outcome outcome;
  ::testing::internal::CaptureStdout();
  {
    Units units;
    try {
      body(units);
    } catch (const Stop& stop) {
      outcome.status = stop.status;
    }
    units.closeAll();
  }
  std::fflush(stdout);
  outcome.console = ::testing::internal::GetCapturedStdout();
  return outcome;
}

} // namespace keldran::testing
