// What a run does beyond what the name file switches on: the options of the command line,
// built once in main and handed down to every run of the program.
#pragma once

#include <string>

namespace keldran {

struct RunOptions {
  bool help = false;
  bool version = false;
  bool timings = false;   // the wall time of each phase on standard error after the run
  bool budgetCsv = false; // the budget of every step as a row of <listing>.budget.csv
  std::string nameFile;   // the one name file to run; empty: the batch list or the prompt
  bool hasNameFile = false;
};

// Reads the command line: options first, in any order, then at most one name file. False,
// with `error` naming the argument, for an unknown option or a second name file.
bool parseCommandLine(int argc, const char* const* argv, RunOptions& options, std::string& error);

// The usage text of --help.
const char* usageText();

} // namespace keldran
