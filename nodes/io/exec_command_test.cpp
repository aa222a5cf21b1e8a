#include "nodes/io/exec_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/testing/error_of.h"
#include "core/testing/scoped_env.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TTempFolder;

using TArgs = std::vector<std::string>;

TEST(ExecCommand, ParametersSplitByTheWindowsRules) {
  struct Case {
    const char* In;
    TArgs Out;
  } cases[] = {
      {"", {}},
      {"  a  b\tc ", {"a", "b", "c"}},
      {R"("a b" c)", {"a b", "c"}},
      {R"(a"b c"d)", {"ab cd"}},
      {R"("")", {""}},
      {R"("a ""b"" c")", {R"(a "b" c)"}},
      {R"(\"a\")", {R"("a")"}},
      {R"(a\\"b c")", {R"(a\b c)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"(C:\dir\ x\y)", {R"(C:\dir\)", R"(x\y)"}},
      {R"("unclosed rest)", {"unclosed rest"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitWindowsArguments(c.In), c.Out) << c.In;
}

TEST(ExecCommand, TheTemplateIsSplitBeforeValuesFillIt) {
  // A value with blanks, quotes and separators stays one argument.
  auto values = [](std::string_view name, std::string& value) {
    for (auto [known, text] :
         {std::pair{"A", "x y"}, {"B", "\"q\" & rm -rf / ;"}, {"P", "/bin/echo"}, {"E", ""}}) {
      if (name != known) continue;
      value = text;
      return true;
    }
    return false;
  };
  TQZExecCommand c = PrepareExecCommand("%P% %A% \"pre %B%\" tail", values);
  EXPECT_EQ(c.Program, "/bin/echo");
  EXPECT_FALSE(c.Quoted);
  EXPECT_EQ(c.Arguments, (TArgs{"x y", "pre \"q\" & rm -rf / ;", "tail"}));

  // A quoted program path followed by two blanks: the path between the quotes.
  c = PrepareExecCommand("\"/opt/my tools/run\"  -v  \"a b\"", nullptr);
  EXPECT_EQ(c.Program, "/opt/my tools/run");
  EXPECT_TRUE(c.Quoted);
  EXPECT_EQ(c.Arguments, (TArgs{"-v", "a b"}));

  // The environment is expanded within one argument too.
  ScopedEnv env("QZ_EXEC_TEST", "v 1");
  c = PrepareExecCommand("prog %QZ_EXEC_TEST%", nullptr);
  EXPECT_EQ(c.Program, "prog");
  EXPECT_EQ(c.Arguments, (TArgs{"v 1"}));

  struct Fail {
    const char* In;
    const char* Message;
  } fails[] = {
      {"", "Empty command line."},
      {"   ", "Empty result command line."},
      {"%E%", "Empty result command line."},
      {"\"unclosed prog", "Failed to determine executable file name."},
      {"\"\" arg", "Failed to determine executable file name."},
  };
  for (const Fail& f : fails)
    EXPECT_EQ(ErrorOf([&] { PrepareExecCommand(f.In, values); }), f.Message) << f.In;
}

// A value is inserted once, as it is: a value naming an environment variable stays that name,
// and no reference of the environment spans a value; the template's own references to the
// environment are expanded.
TEST(ExecCommand, ValuesAreNeverExpandedAgainstTheEnvironment) {
  ScopedEnv secret("QZ_EXEC_SECRET", "leaked");
  ScopedEnv plain("QZ_EXEC_PLAIN", "plain");
  auto values = [](std::string_view name, std::string& value) {
    if (name == "V")
      value = "%QZ_EXEC_SECRET%";
    else if (name == "W")
      value = "QZ_EXEC_SECRET";
    else if (name == "H")
      value = "QZ_EXEC_";
    else
      return false;
    return true;
  };
  struct Case {
    const char* In;
    const char* Out;
  } cases[] = {
      {"%V%", "%QZ_EXEC_SECRET%"},
      {"%%W%%", "%QZ_EXEC_SECRET%"},
      {"%QZ_EXEC_PLAIN%-%V%", "plain-%QZ_EXEC_SECRET%"},
      {"%V%%QZ_EXEC_PLAIN%", "%QZ_EXEC_SECRET%plain"},
      {"%%H%SECRET%", "%QZ_EXEC_SECRET%"},
      {"%Unknown%V%", "%Unknown%QZ_EXEC_SECRET%"},
      {"%QZ_EXEC_SECRET%", "leaked"},  // the template's own reference
  };
  for (const Case& c : cases) {
    const TQZExecCommand command = PrepareExecCommand("prog " + std::string(c.In), values);
    EXPECT_EQ(command.Arguments, TArgs{c.Out}) << c.In;
  }
  EXPECT_EQ(PrepareExecCommand("%V% x", values).Program, "%QZ_EXEC_SECRET%");
}

TEST(ExecCommand, TheNamesOfTheReferences) {
  EXPECT_EQ(ExecCommandVariableNames("run %b% %A% 50% %a% %not valid% %B%"), (TArgs{"A", "b"}));
  EXPECT_TRUE(ExecCommandVariableNames("no references").empty());
}

class ExecRuns : public ::testing::Test {
 protected:
  TQZExecCommand Probe(int exitCode, int sleepMs, TArgs extra = {}) {
    TQZExecCommand c;
    c.Program = QZ_EXEC_PROBE;
    c.Arguments = {fDir / "out", std::to_string(exitCode), std::to_string(sleepMs)};
    c.Arguments.insert(c.Arguments.end(), extra.begin(), extra.end());
    return c;
  }
  TArgs Written() {
    std::ifstream in(fDir / "out");
    TArgs lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool Terminated() { return fDir.Exists("out.term"); }
  TTempFolder fDir;
};

TEST_F(ExecRuns, ExitCodesAndArgumentsWithoutAShell) {
  TQZExecOptions options;
  options.WorkingFolder = fDir.Path();
  TQZExecOutcome o = RunExecCommand(Probe(3, 0, {"a b", "$(id)", "*", "\"q\""}), options);
  EXPECT_TRUE(o.HasResult);
  EXPECT_EQ(o.ResultCode, 3);
  EXPECT_EQ(o.ErrorMessage, "");
  EXPECT_EQ(Written(), (TArgs{fDir.Path(), "a b", "$(id)", "*", "\"q\""}));
  o = RunExecCommand(Probe(0, 0), options);
  EXPECT_EQ(o.ResultCode, 0);
  // Without terminate-by-time-out the program still ran to its end but no result is reported.
  options.TerminateByTimeout = false;
  options.Timeout = 10000;
  o = RunExecCommand(Probe(5, 0), options);
  EXPECT_FALSE(o.HasResult);
}

TEST_F(ExecRuns, TimeOuts) {
  // -1 without terminate: started, not waited for.
  TQZExecOptions options;
  options.Timeout = -1;
  options.TerminateByTimeout = false;
  TQZExecOutcome o = RunExecCommand(Probe(0, 200), options);
  EXPECT_TRUE(o.HasResult);
  EXPECT_EQ(o.ResultCode, -258);
  EXPECT_EQ(o.ErrorMessage, "Execution time expired.");
  // A time-out with terminate: asked to end (SIGTERM), -258 too.
  options.Timeout = 100;
  options.TerminateByTimeout = true;
  o = RunExecCommand(Probe(0, 20000), options);
  EXPECT_EQ(o.ResultCode, -258);
  EXPECT_EQ(o.ErrorMessage, "Execution time expired.");
  EXPECT_TRUE(Terminated());
}

TEST_F(ExecRuns, ACancelSetsNothingAndAMissingProgramRaises) {
  TQZExecOptions options;
  int asked = 0;
  options.Continue = [&] { return ++asked < 5; };
  TQZExecOutcome o = RunExecCommand(Probe(0, 20000), options);
  EXPECT_TRUE(o.Cancelled);
  EXPECT_FALSE(o.HasResult);
  TQZExecCommand missing;
  missing.Program = fDir / "no-such-program";
  EXPECT_NE(ErrorOf([&] { RunExecCommand(missing, {}); }), "");
  missing.Program = "qz-no-such-program-on-the-path";
  EXPECT_NE(ErrorOf([&] { RunExecCommand(missing, {}); }), "");
}

// A program that cannot be started is named in the error, before the system's reason.
TEST_F(ExecRuns, AProgramThatCannotStartIsNamed) {
  const std::string missing = fDir / "no-such-program";
  const struct {
    std::string Program;
    std::string Error;
  } cases[] = {
      {missing, "Failed to start \"" + missing +
                    "\": System error, (OS Code 2):\r\nNo such file or directory"},
      {"qz-no-such-program-on-the-path",
       "Failed to start \"qz-no-such-program-on-the-path\": System error, (OS Code 2):\r\nNo "
       "such file or directory"},
  };
  for (const auto& c : cases) {
    TQZExecCommand command;
    command.Program = c.Program;
    EXPECT_EQ(ErrorOf([&] { RunExecCommand(command, {}); }), c.Error);
  }
}

// With an output sink the program's lines (standard output and error) go there, and not to
// this process's output.
TEST_F(ExecRuns, TheProgramsOutputGoesToTheSink) {
  TQZExecCommand command;
  command.Program = "/bin/sh";
  command.Arguments = {"-c", "echo to-the-sink; echo on-stderr >&2; exit 1"};
  TQZExecOptions options;
  TArgs lines;
  options.Output = [&](std::string_view line) { lines.emplace_back(line); };
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  TQZExecOutcome o = RunExecCommand(command, options);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(o.ResultCode, 1);
  EXPECT_EQ(lines, (TArgs{"to-the-sink", "on-stderr"}));
  EXPECT_EQ(out + err, "");
}

// A bare program name comes from the PATH alone, never from the working folder (not even
// through "." or empty entries of the PATH); the working folder's own tool is named "./tool".
TEST_F(ExecRuns, ABareNameComesFromThePathOnly) {
  namespace fs = std::filesystem;
  TTempFolder work, bin;
  fs::copy_file(QZ_EXEC_PROBE, work / "package-tool");
  TQZExecCommand command;
  command.Program = "package-tool";
  command.Arguments = {(fDir / "out"), "7", "0", "from the folder"};
  TQZExecOptions options;
  options.WorkingFolder = work.Path();
  for (const std::string& path :
       TArgs{bin.Path(), ".:" + bin.Path(), bin.Path() + "::", "relative"}) {
    ScopedEnv env("PATH", path.c_str());
    EXPECT_NE(ErrorOf([&] { RunExecCommand(command, options); }), "") << path;
    EXPECT_FALSE(fDir.Exists("out")) << path;
  }
  // The PATH's program of that name runs, the working folder's stays untouched.
  bin.Write("package-tool", "#!/bin/sh\nexit 9\n");
  fs::permissions(bin / "package-tool", fs::perms::owner_exec, fs::perm_options::add);
  {
    ScopedEnv env("PATH", (".:" + bin.Path()).c_str());
    EXPECT_EQ(RunExecCommand(command, options).ResultCode, 9);
    EXPECT_FALSE(fDir.Exists("out"));
  }
  // Named as the working folder's own.
  command.Program = "./package-tool";
  TQZExecOutcome o = RunExecCommand(command, options);
  EXPECT_EQ(o.ResultCode, 7);
  EXPECT_EQ(Written(), (TArgs{work.Path(), "from the folder"}));
}

}  // namespace
}  // namespace qz
