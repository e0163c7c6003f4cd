// Every input that ever made a fuzz target crash, hang or fail a sanitizer check is kept in
// fuzz/regressions/<target>/; the seeds are made afresh from the bundled examples by
// fuzz/make_seeds.sh. Each runs through its target again here and must come back.
#include "fuzz/fuzz_support.hpp"
#include "tests/support/testing.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace keldran::testing {
namespace {

TEST(FuzzRegressions, EveryKeptInputRunsThroughItsTarget) {
  TempDir seeds;
  const std::string make = "bash '" KELDRAN_FUZZ_DIR "/make_seeds.sh' '" KELDRAN_EXE "' '" +
                           seeds.path().string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  std::size_t inputs = 0;
  for (const auto& target : fuzz::kTargets) {
    for (const std::filesystem::path& kind :
         {std::filesystem::path(KELDRAN_FUZZ_DIR) / "regressions", seeds.path()}) {
      const std::filesystem::path folder = kind / target.name;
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
