// The entry points of one fuzz program; KELDRAN_FUZZ_TARGET names its target's function.
#include "fuzz/fuzz_support.hpp"

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // What the readers write on the console would drown the fuzzer's own report.
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, 1);
    ::close(null);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return keldran::fuzz::KELDRAN_FUZZ_TARGET(data, size);
}
