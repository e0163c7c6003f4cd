// The command-line contract of the executable: help, version and exit statuses.
#include "tests/support/testing.hpp"

namespace keldran::testing {
namespace {

TEST(CommandLine, HelpAndVersionSucceed) {
  TempDir dir;
  std::string out;
  EXPECT_EQ(runKeldran(dir.path().string(), "--help", "", &out), 0);
  EXPECT_NE(out.find("usage: keldran [NAMEFILE]"), std::string::npos) << out;
  EXPECT_EQ(runKeldran(dir.path().string(), "--version", "", &out), 0);
  EXPECT_EQ(out.rfind("keldran ", 0), 0u) << out;
}

} // namespace
} // namespace keldran::testing
