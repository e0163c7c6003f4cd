// Entry point: the command line, then one simulation or the batch list.
#include <cstdio>
#include <cstring>

#include "util/stop.hpp"
#include "util/units.hpp"

namespace {

void printHelp() {
  std::puts(
      "usage: keldran [NAMEFILE]\n"
      "       keldran --help | --version\n"
      "\n"
      "Simulates three-dimensional ground-water flow for the model listed in NAMEFILE.\n"
      "Without NAMEFILE, keldran runs every name file listed in keldran.bf when that file\n"
      "exists, and otherwise asks for the name of the name file.");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
    printHelp();
    return keldran::kExitNormal;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("keldran %s\n", KELDRAN_VERSION);
    return keldran::kExitNormal;
  }
  // An error stop has written its message already; what is left is to save every open file
  // and report the status.
  keldran::Units units;
  int status = keldran::kExitNormal;
  try {
    std::fputs("keldran: running a simulation is not built yet\n", stderr);
    status = keldran::kExitError;
  } catch (const keldran::Stop& stop) {
    status = stop.status;
  }
  try {
    units.closeAll();
  } catch (const keldran::Stop& stop) {
    if (status == keldran::kExitNormal) status = stop.status;
  }
  return status;
}
