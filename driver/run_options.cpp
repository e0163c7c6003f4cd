// What a run does beyond what the name file switches on: the options of the command line.
#include "driver/run_options.hpp"

#include <string_view>

namespace keldran {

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
    } else if (arg.starts_with("--") || options.hasNameFile) {
      error = std::string(arg);
      return false;
    } else {
      options.nameFile = std::string(arg);
      options.hasNameFile = true;
    }
  }
  return true;
}

const char* usageText() {
  return "usage: keldran [NAMEFILE]\n"
         "       keldran --timings [NAMEFILE]\n"
         "       keldran --help | --version\n"
         "\n"
         "Simulates three-dimensional ground-water flow for the model listed in NAMEFILE.\n"
         "Without NAMEFILE, keldran runs every name file listed in keldran.bf when that file\n"
         "exists, and otherwise asks for the name of the name file.\n"
         "With --timings, the wall time of each phase and the number of solver iterations\n"
         "are printed to standard error after the run.\n"
         "\n"
         "Exit status: 0 normal end, 1 an error stop, 2 a time step that did not converge.";
}

} // namespace keldran
