/*
 * Tests switch lookup, switch listing and the search for the first plain argument against
 * parameter lists set by each test. The cases centre on the borders between them: names that are
 * prefixes of others, values that are empty or contain "=", and absolute paths that begin with a
 * switch character.
 */
#include "core/platform/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz {
namespace {

// The parameter list is shared by the whole process, so the fixture saves it before each test and
// puts it back afterwards.
class CmdLineTest : public ::testing::Test {
 protected:
  void SetUp() override { fSaved = GetCmdLineParams(); }
  void TearDown() override { SetCmdLineParams(fSaved); }
  std::vector<std::string> fSaved;
};

TEST_F(CmdLineTest, FindsSwitchValuesWithoutRegardToCase) {
  // The longer name ending in X comes first, so a lookup that matched by prefix would return "1"
  // instead of "60".
  SetCmdLineParams({"-LogMemoryManagerStatsPeriodX=1", "/workdir=/srv/data", "pkg.tvp",
                    "-LogMemoryManagerStatsPeriod=60", "-Flag", "-Empty=", "other.tvp"});
  const struct {
    const char* name;
    bool found;
    const char* value;
  } cases[] = {
      {"LogMemoryManagerStatsPeriod", true, "60"},
      {"LOGMEMORYMANAGERSTATSPERIOD", true, "60"},
      {"LogMemoryManagerStatsPeriodX", true, "1"},
      {"LogMemoryManager", false, ""},
      {"WorkDir", true, "/srv/data"},
      {"flag", true, ""},
      {"Empty", true, ""},
      {"", false, ""},
      {"pkg.tvp", false, ""},
  };
  for (const auto& c : cases) {
    // The marker shows that a failed search leaves the output alone.
    std::string value = "untouched";
    EXPECT_EQ(FindCmdLineSwitchValue(c.name, value), c.found) << c.name;
    EXPECT_EQ(value, c.found ? c.value : "untouched") << c.name;
  }
  std::string value;
  EXPECT_FALSE(FindCmdLineSwitchValue("workdir", "-", true, value));   // "/" not in the set
  EXPECT_FALSE(FindCmdLineSwitchValue("workDir", "/", false, value));  // case matters
  EXPECT_TRUE(FindCmdLineSwitchValue("workdir", "/", false, value));
  EXPECT_TRUE(FindCmdLineSwitchValue("Flag", "-", true, "dflt", value));
  EXPECT_EQ(value, "dflt");  // written without "="
  // An "=" with nothing after it is an explicit empty value, so the default must not replace it.
  EXPECT_TRUE(FindCmdLineSwitchValue("Empty", "-", true, "dflt", value));
  EXPECT_EQ(value, "");

  EXPECT_TRUE(FindCmdLineFlag("FLAG"));
  EXPECT_TRUE(FindCmdLineFlag("Empty"));
  // Present, but with a value, so it is a switch and not a flag.
  EXPECT_FALSE(FindCmdLineFlag("WorkDir"));
  EXPECT_FALSE(FindCmdLineFlag("Missing"));

  std::string package;
  ASSERT_TRUE(FindFirstNonSwitchParam(package));
  EXPECT_EQ(package, "pkg.tvp");
}

TEST_F(CmdLineTest, NamesMayStartWithASwitchCharacter) {
  SetCmdLineParams({"--remote-debugging-port=9222", "-remote-debugging-port=1"});
  std::string value;
  ASSERT_TRUE(FindCmdLineSwitchValue("-remote-debugging-port", "-", true, value));
  EXPECT_EQ(value, "9222");
  // One leading dash is stripped, so the first parameter's name is "-remote-debugging-port" and
  // only the second matches here.
  ASSERT_TRUE(FindCmdLineSwitchValue("remote-debugging-port", "-", true, value));
  EXPECT_EQ(value, "1");
}

TEST_F(CmdLineTest, ListsSwitchesAndSkipsEmptyParameters) {
  // "-c=x=y" must split at its first "=", and a lone "-" is a switch with an empty name.
  SetCmdLineParams({"", "-a=1", "file", "/b", "-c=x=y", "-"});
  // Old content must be cleared, not appended to.
  std::vector<std::string> names{"stale"}, values{"stale"};
  GetCmdLineSwitches(StdSwitchChars, "def", names, values);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", ""}));
  EXPECT_EQ(values, (std::vector<std::string>{"1", "def", "x=y", "def"}));
  std::string package;
  ASSERT_TRUE(FindFirstNonSwitchParam(package));
  EXPECT_EQ(package, "file");

  SetCmdLineParams({"-x", "/y", ""});
  // Switches and empty strings alone leave nothing to find.
  EXPECT_FALSE(FindFirstNonSwitchParam(package));
  const char* argv[] = {"tavrelo", "-a=2", "p.tvp"};
  // The program name in argv[0] must be dropped.
  SetCmdLineParams(3, argv);
  EXPECT_EQ(GetCmdLineParams(), (std::vector<std::string>{"-a=2", "p.tvp"}));
}

TEST_F(CmdLineTest, AbsolutePathsAreNotSwitches) {
  const struct {
    const char* param;
    const char* name;  // nullptr: not a switch
    const char* value;
  } cases[] = {
      {"-x=1", "x", "1"},
      {"/X=1", "X", "1"},
      {"/flag", "flag", "def"},
      {"/workdir=/srv/data", "workdir", "/srv/data"},
      {"--", "-", "def"},
      {"/home/u/pkg.tvp", nullptr, nullptr},
      {"/tmp/a=b/c.tvp", nullptr, nullptr},
      {"pkg.tvp", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param);
    SetCmdLineParams({c.param});
    std::vector<std::string> names, values;
    GetCmdLineSwitches(StdSwitchChars, "def", names, values);
    std::string package;
    const bool found = FindFirstNonSwitchParam(package);
    // A parameter must be either a switch or the plain argument, so each case checks both searches
    // for opposite results.
    if (c.name) {
      EXPECT_EQ(names, std::vector<std::string>{c.name});
      EXPECT_EQ(values, std::vector<std::string>{c.value});
      EXPECT_FALSE(found);
      std::string value;
      // Case matters here, so the name must come back exactly as written.
      EXPECT_TRUE(FindCmdLineSwitchValue(c.name, StdSwitchChars, false, "def", value));
      EXPECT_EQ(value, c.value);
    } else {
      EXPECT_TRUE(names.empty());
      EXPECT_TRUE(found);
      EXPECT_EQ(package, c.param);
    }
  }
  // A path's leading part is no switch name either.
  SetCmdLineParams({"/home/u/pkg.tvp", "/tmp/a=b/c.tvp", "-x=1"});
  std::string value;
  // These names equal the text after the leading "/", up to any "=", so they would match if paths
  // were not rejected first.
  EXPECT_FALSE(FindCmdLineSwitchValue("home/u/pkg.tvp", value));
  EXPECT_FALSE(FindCmdLineSwitchValue("tmp/a", value));
  EXPECT_FALSE(FindCmdLineFlag("home/u/pkg.tvp"));
  std::string package;
  ASSERT_TRUE(FindFirstNonSwitchParam(package));
  EXPECT_EQ(package, "/home/u/pkg.tvp");
}

}  // namespace
}  // namespace qz
