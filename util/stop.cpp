// Programming-mistake trap shared by every subsystem.
#include "util/stop.hpp"

#include <cstdio>
#include <cstdlib>

namespace keldran {

void unreachable(const char* why) {
  std::fprintf(stderr, "keldran: internal error: %s\n", why);
  std::abort();
}

} // namespace keldran
