// What a run does beyond what the name file switches on: the options of the command line.
#include "driver/run_options.hpp"

#include <string_view>

namespace keldran {

// Turns the arguments after the program's name into a RunOptions and holds the fixed help texts.
// Parsing starts by resetting the whole RunOptions, so anything stored in it earlier, the grid and
// settings warnings included, is lost. Arguments are taken from left to right and the first one
// refused ends the scan, with the flags before it left set. Options are compared before the name
// file is considered, so "model.nam --check" is accepted just as "--check model.nam" is. Both
// usage functions return string literals, which the caller must not free.
bool parseCommandLine(int argc, const char* const* argv, RunOptions& options, std::string& error) {
  options = RunOptions{};
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--timings") {
      options.timings = true;
    } else if (arg == "--budget-csv") {
      options.budgetCsv = true;
    } else if (arg == "--check") {
      options.check = true;
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--progress") {
      options.progress = true;
    } else if (arg.starts_with("-") || options.hasNameFile) {
      // A name file is never taken for an option spelt wrong (-help, --chek).
      error = std::string(arg);
      // For "a.nam b.nam" the error is "b.nam", because the first name has already set
      // hasNameFile. Since --help does not end the loop, a bad argument after it still gives
      // false.
      return false;
    } else {
      options.nameFile = std::string(arg);
      // The flag is kept apart from the text because an empty argument also counts as a name file,
      // and the string alone could not show that.
      options.hasNameFile = true;
    }
  }
  return true;
}

const char* usageLines() {
  // These two lines are repeated at the head of usageText, so a new option has to be added in both
  // places.
  return "usage: keldran [--check] [--quiet | --progress] [--budget-csv] [--timings] [NAMEFILE]\n"
         "       keldran --help | --version\n";
}

const char* usageText() {
  // Unlike usageLines, this text ends without a newline, so whoever prints it has to supply one.
  return "usage: keldran [--check] [--quiet | --progress] [--budget-csv] [--timings] [NAMEFILE]\n"
         "       keldran --help | --version\n"
         "\n"
         "Simulates three-dimensional ground-water flow for the model listed in NAMEFILE.\n"
         "Without NAMEFILE, keldran runs every name file listed in keldran.bf when that file\n"
         "exists, and otherwise asks for the name of the name file. The file names in a name\n"
         "file are taken from the working folder, so run keldran in the model's folder.\n"
         "\n"
         "  --check       read the whole deck (every package and every stress period) without\n"
         "                solving, write the listing as far as that, and print a summary of\n"
         "                the model; the exit status is 0, or 1 with the first error\n"
         "  --quiet       print no line per solver iteration\n"
         "  --progress    print one line per time step (period and step of how many, the\n"
         "                simulated time, the time taken and an estimate of the time left) in\n"
         "                place of the period, step and iteration lines; on a terminal the\n"
         "                line is rewritten in place\n"
         "  --budget-csv  write the volumetric budget of every time step as one row of a CSV\n"
         "                file named after the listing file (model.lst gives\n"
         "                model.budget.csv); keldran.ini asks for the same with\n"
         "                &OUTPUTOPTIONS BUDGETCSV = T /\n"
         "  --timings     print the wall time of each phase and the number of solver\n"
         "                iterations to standard error after the run\n"
         "  -h, --help    print this text\n"
         "  --version     print the program's version\n"
         "\n"
         "Every run writes a description of itself beside its listing file (model.lst gives\n"
         "model.run.json): the grid, the cell status, the time steps, every file, and the\n"
         "message of an error stop. An error stop also writes one line to standard error:\n"
         "keldran: error: <message> (<file>, line <n>; see <listing>).\n"
         "\n"
         "Exit status: 0 normal end, 1 an error stop, 2 a time step that did not converge.";
}

} // namespace keldran
