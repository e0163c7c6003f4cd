// What a run does beyond what the name file switches on: the options of the command line.
#include "driver/run_options.hpp"

#include <string_view>

namespace keldran {

// Reads the arguments from left to right into a freshly reset options object, skipping the program
// name in argv[0]. The first argument that cannot be used ends the reading: it is copied to error
// and the result is false, with the options before it already set. Help and version only set
// flags, so a bad argument after them is still reported.
bool parseCommandLine(int argc, const char* const* argv, RunOptions& options, std::string& error) {
  options = RunOptions{};
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--timings") {
      options.timings = true;
    } else if (arg == "--budget-csv") {
      options.budgetCsv = true;
    } else if (arg.starts_with("--") || options.hasNameFile) {
      // Reached by an unknown "--" option or by a second name: "a.nam b.nam" reports "b.nam". A
      // single dash is no option mark, so "-x" is taken as a name file.
      error = std::string(arg);
      return false;
    } else {
      options.nameFile = std::string(arg);
      options.hasNameFile = true;
    }
  }
  return true;
}

// The text is a string literal, so callers must not free it, and it ends without a newline.
const char* usageText() {
  return "usage: keldran [NAMEFILE]\n"
         "       keldran [--timings] [--budget-csv] [NAMEFILE]\n"
         "       keldran --help | --version\n"
         "\n"
         "Simulates three-dimensional ground-water flow for the model listed in NAMEFILE.\n"
         "Without NAMEFILE, keldran runs every name file listed in keldran.bf when that file\n"
         "exists, and otherwise asks for the name of the name file.\n"
         "With --timings, the wall time of each phase and the number of solver iterations\n"
         "are printed to standard error after the run.\n"
         "With --budget-csv, the volumetric budget of every time step is written as one row\n"
         "of a CSV file named after the listing file (model.lst gives model.budget.csv); the\n"
         "settings file asks for the same with &OUTPUTOPTIONS BUDGETCSV = T /.\n"
         "Every run writes a description of itself beside its listing file (model.lst gives\n"
         "model.run.json): the grid, the cell status, the time steps and every file.\n"
         "\n"
         "Exit status: 0 normal end, 1 an error stop, 2 a time step that did not converge.";
}

} // namespace keldran
