// Every input that ever made a fuzz target crash, hang or fail a sanitizer check is kept in
// fuzz/regressions/<target>/, and the seeds in fuzz/seeds/<target>/: each runs through its
// target again here and must come back.
#include "fuzz/fuzz_support.hpp"
#include "tests/support/testing.hpp"

#include <filesystem>
#include <string>

namespace keldran::testing {
namespace {

TEST(FuzzRegressions, EveryKeptInputRunsThroughItsTarget) {
  std::size_t inputs = 0;
  for (const auto& target : fuzz::kTargets) {
    for (const char* kind : {"regressions", "seeds"}) {
      const std::filesystem::path folder =
          std::filesystem::path(KELDRAN_FUZZ_DIR) / kind / target.name;
      if (!std::filesystem::is_directory(folder))
        continue;
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().string());
        const std::vector<std::uint8_t> bytes = readBytes(entry.path().string());
        EXPECT_EQ(target.entry(bytes.data(), bytes.size()), 0);
        ++inputs;
      }
    }
  }
  EXPECT_GT(inputs, 0u) << "no kept fuzz inputs found under " KELDRAN_FUZZ_DIR;
}

} // namespace
} // namespace keldran::testing
