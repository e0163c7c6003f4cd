// Entry point: the command line, then one simulation or the batch list.
#include <cstdio>
#include <cstring>

#include "util/stop.hpp"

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
  std::fputs("keldran: running a simulation is not built yet\n", stderr);
  return keldran::kExitError;
}
