// The command-line contract of the executable: help, version and exit statuses.
#include "driver/run_options.hpp"
#include "tests/support/testing.hpp"

#include <vector>

namespace keldran::testing {
namespace {

// Every option is in the help text.
TEST(CommandLine, HelpAndVersionSucceed) {
  TempDir dir;
  std::string out;
  EXPECT_EQ(runKeldran(dir.path().string(), "--help", "", &out), 0);
  EXPECT_EQ(out.rfind("usage: keldran [", 0), 0u) << out;
  for (const char* option :
       {"--check", "--quiet", "--progress", "--budget-csv", "--timings", "-h, --help", "--version"})
    EXPECT_NE(out.find(std::string("  ") + option), std::string::npos) << option;
  EXPECT_EQ(runKeldran(dir.path().string(), "--version", "", &out), 0);
  EXPECT_EQ(out.rfind("keldran ", 0), 0u) << out;
}

// Options may stand before or after the name file; a second name or an unknown option is
// refused with the argument named.
TEST(CommandLine, OptionsAndTheNameFileInAnyOrder) {
  const struct {
    std::vector<const char*> args;
    bool ok;
    bool timings;
    const char* nameFile;
    const char* error;
  } cases[] = {
      {{"keldran"}, true, false, "", ""},
      {{"keldran", "m.nam"}, true, false, "m.nam", ""},
      {{"keldran", "--timings", "m.nam"}, true, true, "m.nam", ""},
      {{"keldran", "m.nam", "--timings"}, true, true, "m.nam", ""},
      {{"keldran", "m.nam", "n.nam"}, false, false, "", "n.nam"},
      {{"keldran", "--bogus", "m.nam"}, false, false, "", "--bogus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
    RunOptions options;
    std::string error;
    const bool ok =
        parseCommandLine(static_cast<int>(c.args.size()), c.args.data(), options, error);
    EXPECT_EQ(ok, c.ok);
    if (!ok) {
      EXPECT_EQ(error, c.error);
      continue;
    }
    EXPECT_EQ(options.timings, c.timings);
    EXPECT_EQ(options.nameFile, c.nameFile);
    EXPECT_EQ(options.hasNameFile, std::string(c.nameFile) != "");
  }
  RunOptions options;
  std::string error;
  const char* const all[] = {"keldran", "--check", "--quiet", "--progress", "-h", "m.nam"};
  ASSERT_TRUE(parseCommandLine(6, all, options, error));
  EXPECT_TRUE(options.check && options.quiet && options.progress && options.help);
  EXPECT_FALSE(options.timings || options.budgetCsv);
}

} // namespace
} // namespace keldran::testing
