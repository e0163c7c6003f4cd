// What a run does beyond what the name file switches on: the options of the command line,
// built once in main and handed down to every run of the program.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace keldran {

// The grid's place on the earth and the meaning of its numbers, from the group GRIDOPTIONS
// of keldran.ini, for the readers of the results (the program computes nothing with it).
// Each item is absent unless the file gives it.
struct GridPlace {
  std::optional<double> xOrigin;         // world x of the grid's lower-left (south-west) corner
  std::optional<double> yOrigin;         // world y of that corner
  std::optional<double> rotation;        // degrees, counter-clockwise about that corner
  std::optional<std::string> crs;        // coordinate reference system, for example "EPSG:25832"
  std::optional<std::string> lengthUnit; // "m", "ft", ...
  std::optional<std::string> startDate;  // calendar date (and time) of model time 0, ISO 8601
  bool given() const { return xOrigin || yOrigin || rotation || crs || lengthUnit || startDate; }
};

struct RunOptions {
  bool help = false;
  bool version = false;
  bool timings = false;   // the wall time of each phase on standard error after the run
  bool budgetCsv = false; // the budget of every step as a row of <listing>.budget.csv
  bool check = false;     // read the whole deck, every stress period's data too, solve nothing
  bool quiet = false;     // no console line per solver iteration
  bool progress = false;  // one console line per time step in place of the specified lines
  std::string nameFile;   // the one name file to run; empty: the batch list or the prompt
  bool hasNameFile = false;
  GridPlace grid;                            // from keldran.ini
  std::vector<std::string> settingsWarnings; // what keldran.ini holds that was not taken
};

// Reads the command line: options first, in any order, then at most one name file. False,
// with `error` naming the argument, for an unknown option or a second name file.
bool parseCommandLine(int argc, const char* const* argv, RunOptions& options, std::string& error);

// The usage text of --help.
const char* usageText();

// The two usage lines, for a command line that cannot be read.
const char* usageLines();

} // namespace keldran
