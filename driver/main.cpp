// Entry point: the command line, then one simulation or the batch list.
#include "driver/batch.hpp"
#include "driver/timings.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void printHelp() {
  std::puts("usage: keldran [NAMEFILE]\n"
            "       keldran --timings [NAMEFILE]\n"
            "       keldran --help | --version\n"
            "\n"
            "Simulates three-dimensional ground-water flow for the model listed in NAMEFILE.\n"
            "Without NAMEFILE, keldran runs every name file listed in keldran.bf when that file\n"
            "exists, and otherwise asks for the name of the name file.\n"
            "With --timings, the wall time of each phase and the number of solver iterations\n"
            "are printed to standard error after the run.\n"
            "\n"
            "Exit status: 0 normal end, 1 an error stop, 2 a time step that did not converge.");
}

} // namespace

int main(int argc, char** argv) {
  // --timings measures the run and otherwise leaves the command line as it was.
  const bool timings = argc >= 2 && std::strcmp(argv[1], "--timings") == 0;
  if (timings) {
    keldran::phaseTimings().enabled = true;
    --argc;
    ++argv;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
    printHelp();
    return keldran::kExitNormal;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("keldran %s\n", KELDRAN_VERSION);
    return keldran::kExitNormal;
  }
  if (argc > 2 || (argc == 2 && std::strncmp(argv[1], "--", 2) == 0)) {
    std::fprintf(stderr, "keldran: unexpected argument \"%s\"\n", argv[argc > 2 ? 2 : 1]);
    std::fputs("usage: keldran [NAMEFILE]\n       keldran --help | --version\n", stderr);
    return keldran::kExitError;
  }
  const std::string nameFile = argc == 2 ? argv[1] : "";

  // An error stop has written its message already; what is left is to save every open file
  // and report the status.
  keldran::Units units;
  int status = keldran::kExitNormal;
  try {
    status = keldran::runProgram(units, argc == 2 ? &nameFile : nullptr);
  } catch (const keldran::Stop& stop) {
    status = stop.status;
  }
  try {
    units.closeAll();
  } catch (const keldran::Stop& stop) {
    if (status == keldran::kExitNormal)
      status = stop.status;
  }
  if (timings)
    keldran::printPhaseTimings(stderr);
  return status;
}
