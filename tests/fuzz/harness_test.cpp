// The fuzz harness keeps every run inside its scratch folder: package inputs that could name
// a file elsewhere are skipped, and nothing else is.
#include "fuzz/harness.hpp"

#include <gtest/gtest.h>

namespace keldran {
namespace {

TEST(FuzzHarness, SkipsInputsThatNameAFileOutsideTheScratchFolder) {
  const struct {
    const char* text;
    bool kept;
  } cases[] = {
      {"OPEN/CLOSE ext.dat 1.0 (FREE) 1", true},
      {"open/close ext.dat 1.0 (FREE) 1", true},
      {"1 2 3 /\n4 5", true},
      {"(10F8.2/5X,3I4)", true},
      {"2,,3 / 4", true},
      {"INTERNAL 1.0 (10F8.2/5X) 1\nOPEN/CLOSE ext.dat 1.0 (FREE) 1", true},
      {"OPEN/CLOSE /dev/zero 1.0 (FREE) 1", false},
      {"OPEN/CLOSE/dev/zero 1.0 (FREE) 1", false},
      {"OPEN/CLOSE ../x 1.0 (FREE) 1", false},
      {"OPEN/CLOSE sub/../../x 1 (FREE) 1", false},
      {"EXTERNAL 12 1.0 (FREE) 0\nOPEN/CLOSE\t/etc/passwd", false},
      {"OPEN/CLOSE sub/x", false}, // any path with a folder in it
      {"OPEN/CLOSE a\\b", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fuzz::staysInScratch(c.text), c.kept) << c.text;
}

} // namespace
} // namespace keldran
