/*
 * Starts real shell children through RunProcess and checks the result, exit code, errno and
 * delivered output; the environment and memory helpers are checked against the test process
 * itself. RunScript hands a script to /bin/sh without a sink, while RunWithOutput adds a sink that
 * collects the lines. Tests that ask whether a child survived have it write its pid to a file in
 * the fixture's folder, read that back with ReadPid and probe it with Alive. Signal dispositions
 * and errno belong to the test's own process or thread, so the order of saving, restoring and
 * checking them matters.
 */
#include "core/platform/process_utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/platform/file_utils.h"
#include "core/testing/scoped_env.h"

extern char** environ;

namespace qz {
namespace {

namespace fs = std::filesystem;

// Runs /bin/sh -c script (with extra positional arguments).
int32_t RunScript(const std::string& script, int32_t& exitCode,
                  const TEnvironmentBlock* environment = nullptr,
                  std::vector<std::string> extra = {}, std::string_view folder = {},
                  uint32_t timeoutMs = ProcessInfinite, bool terminate = false,
                  TProcessContinueTest test = nullptr, void* userData = nullptr) {
  // The shell takes the first argument after the script as $0; the second "sh" fills that place,
  // so extra starts at $1.
  std::vector<std::string> args{"sh", "-c", script, "sh"};
  args.insert(args.end(), extra.begin(), extra.end());
  return RunProcess("/bin/sh", args, environment, folder, exitCode, timeoutMs, terminate, test,
                    userData);
}

// Polls because the file may be missing or still empty: each failed read leaves pid at 0 and costs
// a 1 ms sleep, so it gives up after roughly five seconds. It then answers 0, which callers must
// rule out before they use the pid, since kill with pid 0 addresses the whole process group.
pid_t ReadPid(const fs::path& file) {
  pid_t pid = 0;
  for (int i = 0; i < 5000 && pid == 0; ++i) {  // the child writes it first thing
    std::ifstream in(file);
    in >> pid;
    if (pid == 0) ::usleep(1000);
  }
  return pid;
}

// Signal 0 delivers nothing and only checks that the pid exists. A zombie still exists, so false
// shows that the child was reaped as well as ended.
bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { fFolder = fs::path(CreateUniqueFolder()); }
  void TearDown() override { fs::remove_all(fFolder); }
  fs::path fFolder;
};

TEST(Environment, BuildBlockReplacesNamesWithoutRegardToCase) {
  ScopedEnv old("QZ_TEST_VAR", "old");
  ScopedEnv path("PATH", "/usr/bin:/bin");
  size_t current = 0;
  for (char** e = environ; *e; ++e) ++current;
  TEnvironmentBlock block =
      BuildEnvironmentBlock({"path", "qz_test_var", "QZ_NEW"}, {"/x", "new", "n"});
  // Two of the three names replace existing entries and QZ_NEW is added: current - 2 + 3 = current
  // + 1.
  ASSERT_EQ(block.size(), current + 1);
  EXPECT_EQ(block[block.size() - 3], "PATH=/x");  // moved to the end, spelled as before
  EXPECT_EQ(block[block.size() - 2], "QZ_TEST_VAR=new");
  EXPECT_EQ(block[block.size() - 1], "QZ_NEW=n");
  // Everything before the three new entries must be free of the replaced names. rfind with
  // position 0 can match only at the start, so it works as a prefix test.
  for (size_t i = 0; i + 3 < block.size(); ++i) {
    EXPECT_NE(block[i].rfind("PATH=", 0), 0u);
    EXPECT_NE(block[i].rfind("QZ_TEST_VAR=", 0), 0u);
  }
  // QZ_B has no value at its index, so its entry ends right after the "=".
  TEnvironmentBlock missingValue = BuildEnvironmentBlock({"QZ_A", "QZ_B"}, {"1"});
  EXPECT_EQ(missingValue.back(), "QZ_B=");
}

TEST(Environment, ExpandsPercentReferences) {
  ScopedEnv dir("QZ_DIR", "/data");
  ScopedEnv unknown("QZ_UNKNOWN", nullptr);
  // 32,768 letters plus the 8 bytes of the reference pass the length limit, so even a known name
  // must stay unexpanded here.
  const std::string longText = std::string(32768, 'a') + "%QZ_DIR%";
  // "%%" encloses an empty name, which is never looked up and is copied as it stands. In
  // "a%QZ_DIR%b%" the first two signs form a pair and the third finds no partner, so the rest of
  // the text is copied from there.
  const struct {
    std::string text;
    std::string expanded;
  } cases[] = {
      {"plain text", "plain text"},
      {"%QZ_DIR%/x", "/data/x"},
      {"%QZ_DIR%%QZ_DIR%", "/data/data"},
      {"%QZ_UNKNOWN%/x", "%QZ_UNKNOWN%/x"},
      {"50% off", "50% off"},
      {"%%", "%%"},
      {"a%QZ_DIR%b%", "a/datab%"},
      {longText, longText},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandEnvironmentVariables(c.text), c.expanded);
}

TEST_F(ProcessTest, RunsAnArgumentVectorAndReportsTheExitCode) {
  // No child can produce -5, so a code that RunProcess failed to set would show.
  int32_t code = -5;
  EXPECT_EQ(RunScript("exit 7", code), rpFinished);
  EXPECT_EQ(code, 7);
  // Arguments reach the child as they are: no shell parses them.
  EXPECT_EQ(RunScript("test \"$1\" = 'a b;$(x)' && test $# = 1", code, nullptr, {"a b;$(x)"}),
            rpFinished);
  EXPECT_EQ(code, 0);
  // Without an application name the first argument is searched on PATH.
  EXPECT_EQ(RunProcess("", {"sh", "-c", "exit 3"}, nullptr, {}, code), rpFinished);
  EXPECT_EQ(code, 3);
  // The shell ends itself by signal 15, which is reported as 128 + 15 = 143 and not as an exit
  // status.
  EXPECT_EQ(RunScript("kill -TERM $$", code), rpFinished);
  EXPECT_EQ(code, 128 + SIGTERM);

  errno = 0;
  // A given application name is not searched for; the error number posix_spawn returns is passed
  // on through errno.
  EXPECT_EQ(RunProcess((fFolder / "missing").string(), {"missing"}, nullptr, {}, code),
            rpStartFailed);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(RunProcess("", {}, nullptr, {}, code), rpStartFailed);
  // The program exists, but changing to the missing folder fails before it is executed, and that
  // counts as a start failure too.
  EXPECT_EQ(RunScript("exit 0", code, nullptr, {}, (fFolder / "missing").string()), rpStartFailed);
}

// A child whose status is taken before the wait reads it (here: SIGCHLD ignored, so the
// system reaps it at once) has an unknown exit code: never reported as a clean 0.
TEST_F(ProcessTest, AnExitStatusTakenElsewhereIsAnError) {
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // The disposition holds for the whole process, so it is put back right after the run, before any
  // check.
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
  int32_t code = -5;
  errno = 0;
  const int32_t rc = RunScript("exit 3", code);
  // Saved at once, because the sigaction call and the checks that follow may change errno.
  const int lost = errno;
  ::sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_EQ(rc, rpStatusLost);
  EXPECT_EQ(lost, ECHILD);
  EXPECT_EQ(code, ProcessStillActive);
}

TEST_F(ProcessTest, WithoutAnApplicationNameTheChildsPathIsSearched) {
  const fs::path tools = fFolder / "tools";
  fs::create_directories(tools);
  const fs::path tool = tools / "qz_path_probe";
  // The temporary stream is closed at the end of the statement, so the script is complete before
  // anything runs it.
  std::ofstream(tool) << "#!/bin/sh\nexit 7\n";
  fs::permissions(tool, fs::perms::owner_all);
  // Gets no execute permission, so the search finds a regular file of that name but has to answer
  // EACCES instead of ENOENT.
  std::ofstream(tools / "qz_not_executable") << "#!/bin/sh\nexit 8\n";
  ScopedEnv parentPath("PATH", "/usr/bin:/bin");  // the tool is not on this process's PATH

  // "TOOLS" is replaced by the absolute folder below, while the lower-case "tools" stays relative
  // and is found only by way of the child's working folder.
  const struct {
    const char* path;  // nullptr: no PATH entry in the child's environment
    const char* program;
    int32_t result;
    int32_t exitCode;
    int error;
  } cases[] = {
      {"/nowhere:TOOLS", "qz_path_probe", rpFinished, 7, 0},
      {"/nowhere", "sh", rpStartFailed, 0, ENOENT},  // on this process's PATH only
      {"/nowhere", "qz_path_probe", rpStartFailed, 0, ENOENT},
      {"TOOLS", "qz_not_executable", rpStartFailed, 0, EACCES},
      {"tools", "qz_path_probe", rpFinished, 7, 0},  // relative to the child's folder
      {nullptr, "sh", rpFinished, 3, 0},             // the default search path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path ? c.path : "(none)") + " " + c.program);
    std::string path = c.path ? c.path : "";
    if (const size_t at = path.find("TOOLS"); at != std::string::npos)
      path.replace(at, 5, tools.string());
    // The block is the child's whole environment; without a PATH entry in it the search falls back
    // to /bin:/usr/bin.
    TEnvironmentBlock env{"QZ_X=1"};
    if (c.path) env.push_back("PATH=" + path);
    int32_t code = -5;
    errno = 0;
    // The exit code tells which program ran: qz_path_probe ignores its arguments and exits with 7,
    // while sh obeys them and exits with 3.
    EXPECT_EQ(RunProcess("", {c.program, "-c", "exit 3"}, &env, fFolder.string(), code), c.result);
    if (c.result == rpFinished) {
      EXPECT_EQ(code, c.exitCode);
    } else {
      EXPECT_EQ(errno, c.error);
    }
  }
  // Without an environment this process's PATH is searched.
  ScopedEnv toolsPath("PATH", tools.string().c_str());
  int32_t code = -5;
  // With no environment given, posix_spawnp does the search. The tool's first line names /bin/sh
  // by its full path, so it runs although PATH holds only the tools folder.
  EXPECT_EQ(RunProcess("", {"qz_path_probe"}, nullptr, {}, code), rpFinished);
  EXPECT_EQ(code, 7);
}

TEST_F(ProcessTest, PassesEnvironmentFolderAndOnlyStandardDescriptors) {
  int32_t code = -1;
  TEnvironmentBlock env = BuildEnvironmentBlock({"QZ_CHILD"}, {"hello"});
  EXPECT_EQ(RunScript("test \"$QZ_CHILD\" = hello", code, &env), rpFinished);
  EXPECT_EQ(code, 0);
  // The variable exists only in the block, not in this process, so the same script now fails its
  // test and exits with 1.
  EXPECT_EQ(RunScript("test \"$QZ_CHILD\" = hello", code), rpFinished);
  EXPECT_EQ(code, 1);

  // pwd -P prints the path with symbolic links resolved, so the expected path must be resolved as
  // well.
  const std::string folder = fs::canonical(fFolder).string();
  EXPECT_EQ(RunScript("test \"$(pwd -P)\" = \"$1\"", code, nullptr, {folder}, folder), rpFinished);
  EXPECT_EQ(code, 0);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // inheritable
  // Exit code 1 means that a pipe descriptor reached the child, 2 that its standard output is
  // missing.
  const std::string script = "for fd in " + std::to_string(fds[0]) + " " + std::to_string(fds[1]) +
                             "; do test -e /proc/$$/fd/$fd && exit 1; done; "
                             "test -e /proc/$$/fd/1 || exit 2; exit 0";
  EXPECT_EQ(RunScript(script, code), rpFinished);
  EXPECT_EQ(code, 0);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(ProcessTest, TimeOutTerminatesOnRequest) {
  const fs::path pidFile = fFolder / "pid";
  // exec lets sleep take over the shell's pid, so the pid in the file is that of the very process
  // RunProcess signals.
  const std::string script = "echo $$ > \"$1\"; exec sleep 30";
  int32_t code = 0;
  EXPECT_EQ(RunScript(script, code, nullptr, {pidFile.string()}, {}, 100, true), rpTimedOut);
  // The code is set before the child is killed, so it says "still active" even though the child is
  // gone when RunProcess returns.
  EXPECT_EQ(code, ProcessStillActive);
  pid_t pid = ReadPid(pidFile);
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(Alive(pid));  // killed and reaped

  // Otherwise ReadPid could return the first child's pid before the second child has written its
  // own.
  fs::remove(pidFile);
  EXPECT_EQ(RunScript(script, code, nullptr, {pidFile.string()}, {}, 100, false), rpTimedOut);
  EXPECT_EQ(code, ProcessStillActive);
  pid = ReadPid(pidFile);
  ASSERT_GT(pid, 0);
  // The child is then killed here so that it does not sleep on; the background thread reaps it.
  EXPECT_TRUE(Alive(pid));  // left running
  ::kill(pid, SIGKILL);
}

// A terminated child is asked to end first (SIGTERM), and killed only when it does not.
TEST_F(ProcessTest, TerminationAsksFirstThenKills) {
  const fs::path pidFile = fFolder / "pid", mark = fFolder / "mark";
  // A shell runs its trap only after the current foreground command, so the short sleeps let the
  // handler start well within the one-second grace.
  const std::string orderly =
      "trap 'echo term > \"$2\"; exit 7' TERM; echo $$ > \"$1\"; while :; do sleep 0.05; done";
  int32_t code = 0;
  EXPECT_EQ(RunScript(orderly, code, nullptr, {pidFile.string(), mark.string()}, {}, 300, true),
            rpTimedOut);
  // No polling is needed: the handler writes the mark before it exits, and RunProcess returns only
  // after the child is reaped.
  std::ifstream in(mark);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "term");  // its handler ran

  fs::remove(pidFile);
  // An ignored signal stays ignored across exec, so sleep ignores SIGTERM too and only SIGKILL,
  // sent after the full grace, ends it.
  const std::string stubborn = "trap '' TERM; echo $$ > \"$1\"; exec sleep 30";
  EXPECT_EQ(RunScript(stubborn, code, nullptr, {pidFile.string()}, {}, 100, true), rpTimedOut);
  pid_t pid = ReadPid(pidFile);
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(Alive(pid));  // killed after the grace and reaped
}

TEST_F(ProcessTest, ContinueTestCancelsAndKills) {
  // With stopAt 3 the test answers true for calls 1 and 2 and false for call 3.
  struct TCounter {
    int calls = 0;
    int stopAt = 0;
  } counter{0, 3};
  auto countdown = [](void* data) {
    auto* c = static_cast<TCounter*>(data);
    return ++c->calls < c->stopAt;
  };
  int32_t code = 0;
  // The wait has no limit and terminate is false, so only the cancel can end this run, and it
  // kills the child regardless of that flag.
  EXPECT_EQ(RunScript("exec sleep 30", code, nullptr, {}, {}, ProcessInfinite, false, countdown,
                      &counter),
            rpTimedOut);
  EXPECT_EQ(counter.calls, 3);  // asked until it first answers false
  EXPECT_EQ(code, ProcessStillActive);

  // Cancelled once the child has announced itself: the child is gone afterwards.
  const fs::path pidFile = fFolder / "pid";
  // Goes on until the file yields a pid, so the cancel cannot come before the child has written
  // it.
  auto untilPidWritten = [](void* data) {
    std::ifstream in(*static_cast<const fs::path*>(data));
    pid_t pid = 0;
    in >> pid;
    return pid == 0;
  };
  EXPECT_EQ(RunScript("echo $$ > \"$1\"; exec sleep 30", code, nullptr, {pidFile.string()}, {},
                      ProcessInfinite, false, untilPidWritten, const_cast<fs::path*>(&pidFile)),
            rpTimedOut);
  pid_t pid = ReadPid(pidFile);
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(Alive(pid));

  // The bound is far out of reach, so the child's own end, and in the next run the 50 ms limit,
  // stops the wait instead of the test.
  counter = {0, 1000000};
  EXPECT_EQ(RunScript("exit 5", code, nullptr, {}, {}, ProcessInfinite, false, countdown, &counter),
            rpFinished);
  EXPECT_EQ(code, 5);

  counter = {0, 1000000};
  EXPECT_EQ(RunScript("exec sleep 30", code, nullptr, {}, {}, 50, true, countdown, &counter),
            rpTimedOut);
  EXPECT_EQ(code, ProcessStillActive);

  // The exception passes through RunProcess, which kills and reaps the child before raising it
  // again.
  auto throwing = [](void*) -> bool { throw std::runtime_error("stop"); };
  EXPECT_THROW(RunScript("exec sleep 30", code, nullptr, {}, {}, ProcessInfinite, false, throwing),
               std::runtime_error);
}

// The lines a script writes to its standard output and error, as the output sink gets them.
struct TOutputRun {
  int32_t Result = 0;
  int32_t ExitCode = 0;
  std::vector<std::string> Lines;
};
// polled selects the wait loop that calls a continue test, otherwise a single wait is used.
// Neither way can leave the child running, so the sink may refer to the local run.
TOutputRun RunWithOutput(const std::string& script, bool polled) {
  TOutputRun run;
  auto always = [](void*) { return true; };
  // The plus sign turns the lambda into a plain function pointer, which gives both branches of the
  // conditional a common type.
  run.Result = RunProcess("/bin/sh", {"sh", "-c", script}, nullptr, {}, run.ExitCode,
                          ProcessInfinite, false, polled ? +always : nullptr, nullptr,
                          [&run](std::string_view line) { run.Lines.emplace_back(line); });
  return run;
}

TEST_F(ProcessTest, OutputGoesToTheSinkLineByLine) {
  const std::string longLine(kProcessOutputLineLimit + 10, 'x');
  // One pipe serves both streams, which keeps their order. Empty lines are delivered, but a child
  // that writes nothing causes no call at all.
  const struct {
    std::string script;
    std::vector<std::string> lines;
  } cases[] = {
      // Both streams, in the order written; CR LF ends a line too; a last line without a break.
      {"echo one; echo two >&2; printf 'three\\r\\nfour'; exit 3", {"one", "two", "three", "four"}},
      {"printf '\\n\\nend\\n'", {"", "", "end"}},
      {"exit 0", {}},
      // A line above the limit comes in pieces.
      {"head -c " + std::to_string(longLine.size()) + " /dev/zero | tr '\\0' x; echo",
       {std::string(kProcessOutputLineLimit, 'x'), "xxxxxxxxxx"}},
  };
  for (bool polled : {false, true}) {
    for (const auto& c : cases) {
      TOutputRun run = RunWithOutput(c.script, polled);
      EXPECT_EQ(run.Result, rpFinished) << c.script;
      EXPECT_EQ(run.Lines, c.lines) << c.script << (polled ? " (polled)" : "");
    }
    EXPECT_EQ(RunWithOutput("exit 3", polled).ExitCode, 3);
  }
}

// More than a pipe holds: the child is never stalled on a full pipe, and every line arrives.
TEST_F(ProcessTest, OutputLargerThanThePipeArrivesWhole) {
  for (bool polled : {false, true}) {
    // The lines add up to 188,890 bytes, more than the 64 KiB a Linux pipe holds by default, so
    // the child could not finish if its output were read only after its end.
    TOutputRun run =
        RunWithOutput("i=0; while [ $i -lt 20000 ]; do echo line$i; i=$((i+1)); done", polled);
    EXPECT_EQ(run.Result, rpFinished);
    // Stops the test on a wrong count, since front and back need a line to be there.
    ASSERT_EQ(run.Lines.size(), 20000u);
    EXPECT_EQ(run.Lines.front(), "line0");
    EXPECT_EQ(run.Lines.back(), "line19999");
  }
}

// A child left running (not waited for) still gives its later lines to the sink, from the
// thread that reaps it.
TEST_F(ProcessTest, OutputOfAChildLeftRunningArrivesLater) {
  // The sink outlives the RunProcess call and may outlive a failed test, so it shares ownership of
  // the list and the mutex instead of referring to locals.
  auto lines = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  int32_t code = 0;
  const fs::path go = fFolder / "go";
  // A timeout of 0 checks the child once and then leaves it running. It waits for the go file,
  // which is created only after this call, so "later" has to come from the background thread.
  EXPECT_EQ(
      RunProcess("/bin/sh",
                 {"sh", "-c", "echo first; while [ ! -e \"$1\" ]; do sleep 0.01; done; echo later",
                  "sh", go.string()},
                 nullptr, {}, code, 0, false, nullptr, nullptr,
                 [lines, mutex](std::string_view line) {
                   std::lock_guard guard(*mutex);
                   lines->emplace_back(line);
                 }),
      rpTimedOut);
  std::ofstream(go).put('1');
  // Waits about ten seconds at most. The inner block releases the lock before the sleep, so that
  // the sink can add its line meanwhile.
  for (int i = 0; i < 5000; ++i) {
    {
      std::lock_guard guard(*mutex);
      if (lines->size() == 2) break;
    }
    ::usleep(2000);
  }
  // Locked again because the loop may have run out while the other thread is still delivering.
  std::lock_guard guard(*mutex);
  EXPECT_EQ(*lines, (std::vector<std::string>{"first", "later"}));
}

TEST(SystemMemory, ReportsProcessAndMachineFigures) {
  uint64_t privateBytes = 0, workingSet = 0;
  ASSERT_TRUE(GetProcessMemory(privateBytes, workingSet));
  EXPECT_GT(privateBytes, 0u);
  EXPECT_GT(workingSet, 0u);
  uint64_t physical = 0, pageFile = 0;
  ASSERT_TRUE(GetPhysicalMemory(physical, pageFile));
  // Comparing the two also catches a figure left in the wrong unit, as both must be in bytes.
  EXPECT_GT(physical, workingSet);
  // Equal on a machine without swap, hence not strictly greater.
  EXPECT_GE(pageFile, physical);
}

}  // namespace
}  // namespace qz
