/*
 * Checks how the work folder, the start route, the package mask and the help folder are derived,
 * and how the work-folder lock behaves between processes. The parameters are state of the whole
 * process, so tests set them through a guard object that puts the old ones back. The lock test
 * forks a child and reads its one-byte answer from a pipe, because the second holder has to be
 * another process.
 */
#include "desktop/app_paths.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "core/platform/cmdline.h"
#include "core/platform/file_utils.h"
#include "core/testing/scoped_env.h"
#include "storage/file_mask.h"
#include "storage/testing/temp_folder.h"

namespace qz::desktop {
namespace {

// Keeps a copy of the current parameters and restores it in the destructor, so a test that returns
// early from an ASSERT leaves nothing behind for the next one.
class CommandLine {
 public:
  explicit CommandLine(std::vector<std::string> params) : fSaved(GetCmdLineParams()) {
    SetCmdLineParams(std::move(params));
  }
  ~CommandLine() { SetCmdLineParams(fSaved); }

 private:
  std::vector<std::string> fSaved;
};

// Each expected folder ends in exactly one slash, whether or not the parameter had it. A switch
// without a value gives "/", a longer name such as -workdirx does not match, and of two equal
// switches the first wins.
TEST(WorkFolder, SwitchesAndTheDefault) {
  ScopedEnv config("XDG_CONFIG_HOME", "/home/u/.cfg");
  struct Case {
    std::vector<std::string> Params;
    std::string Expected;
  } cases[] = {
      {{}, "/home/u/.cfg/Tavrelo/Vessa/"},
      {{"-workdir=/srv/w"}, "/srv/w/"},
      {{"/WORKDIR=/srv/w/"}, "/srv/w/"},
      {{"-WorkDir=rel/w"}, "rel/w/"},
      {{"-workdir"}, "/"},
      {{"-workdirx=/srv/w"}, "/home/u/.cfg/Tavrelo/Vessa/"},
      {{"/srv/pkg.tvp", "-workdir=/a", "-workdir=/b"}, "/a/"},
  };
  for (const Case& c : cases) {
    CommandLine line(c.Params);
    EXPECT_EQ(GetWorkDirectory(), c.Expected) << (c.Params.empty() ? "" : c.Params[0]);
  }
}

// The workflow suffix depends on the disk: the existing sales.tvp gets it, missing.tvp does not,
// and a folder that merely has the extension leads to the plain package list.
TEST(StartRoute, PackagesFoldersAndPercentSigns) {
  testing::TTempFolder dir;
  dir.Write("sales.tvp", "x");
  dir.MakeDir("folder.tvp");
  const std::string sales = dir / "sales.tvp";
  const std::string missing = dir / "missing.tvp";
  struct Case {
    std::string Param, Expected;
  } cases[] = {
      {sales, "packages/" + sales + "/%F0%9F%AF%B1/workflow"},
      {missing, "packages/" + missing},
      {"packages/" + sales + "/unit/2", "packages/" + sales + "/unit/2/%F0%9F%AF%B1/workflow"},
      {"foo/bar", "foo/bar"},
      {"100%/x", "100%25/x"},
      {dir / "folder.tvp", "packages"},
      {"a\\b", "a/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(StartRoute(c.Param), c.Expected) << c.Param;
  // The client reads the empty segment after "packages/" as the root of the absolute path.
  EXPECT_EQ(StartRoute(sales).rfind("packages//", 0), 0u);
}

TEST(StartRoute, ARelativePackageIsMadeAbsolute) {
  testing::TTempFolder dir;
  dir.Write("p%.tvp", "x");
  char saved[4096];
  ASSERT_TRUE(::getcwd(saved, sizeof saved));
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  const std::string route = StartRoute("p%.tvp");
  // The working directory belongs to the whole process, so it is put back before the route is
  // checked.
  ASSERT_EQ(::chdir(saved), 0);
  EXPECT_EQ(route, "packages/" + dir.Path() + "/p%25.tvp/%F0%9F%AF%B1/workflow");
}

// The inner block ends the first guard before the second one takes its copy. Switches are passed
// over, and "other" is ignored because "foo/bar" comes first.
TEST(StartRoute, FromTheFirstPlainParameter) {
  {
    CommandLine line({"-workdir=/w", "--no-window"});
    EXPECT_EQ(StartRouteFromCommandLine(), "");
  }
  CommandLine line({"-workdir=/w", "foo/bar", "other"});
  EXPECT_EQ(StartRouteFromCommandLine(), "foo/bar");
}

// What another process answers for the work folder folder.
char AnswerOfAnotherProcess(const std::string& folder) {
  // Gives 'y' or 'n', or 0 when there is no pipe or no answer, so a failed helper matches neither
  // expected letter.
  int fds[2];
  if (::pipe(fds) != 0) return 0;
  const pid_t child = ::fork();
  if (child == 0) {
    ReleaseWorkDirectoryLock();  // the child's copy of the parent's lock
    // After the fork this changes the child's parameters alone; the parent's stay as the test set
    // them.
    SetCmdLineParams({"-workdir=" + folder});
    char answer = IsWorkDirectoryInUse() ? 'y' : 'n';
    (void)!::write(fds[1], &answer, 1);
    ::_exit(0);
  }
  char answer = 0;
  if (::read(fds[0], &answer, 1) != 1) answer = 0;
  ::waitpid(child, nullptr, 0);
  ::close(fds[0]);
  ::close(fds[1]);
  return answer;
}

TEST(WorkFolderLock, TheSecondHolderSeesItInUse) {
  testing::TTempFolder dir;
  // Two folders whose names differ only after a long common part.
  const std::string common = dir.Path() + "/" + std::string(120, 'w');
  const std::string first = common + "1/", second = common + "2/";
  ASSERT_TRUE(ForceDirectories(first));
  ASSERT_TRUE(ForceDirectories(second));
  CommandLine line({"-workdir=" + first});
  // The decision is kept once it is made, so one left by earlier code must be dropped before this
  // folder is asked about.
  ReleaseWorkDirectoryLock();
  EXPECT_FALSE(IsWorkDirectoryInUse());
  EXPECT_FALSE(IsWorkDirectoryInUse());  // decided once
  EXPECT_EQ(::access((first + kWorkDirectoryLockFile).c_str(), F_OK), 0);
  EXPECT_EQ(AnswerOfAnotherProcess(first), 'y');
  EXPECT_EQ(AnswerOfAnotherProcess(second), 'n');
  // Released: the folder is free again.
  ReleaseWorkDirectoryLock();
  EXPECT_EQ(AnswerOfAnotherProcess(first), 'n');
  // A folder where no lock can be made is not in use.
  EXPECT_EQ(AnswerOfAnotherProcess(dir.Path() + "/missing/"), 'n');
}

TEST(PackageMask, RegisteredWithItsCaptionAndExtension) {
  RegisterPackageFileMask();
  RegisterPackageFileMask();  // once only
  const TQZFileMaskItem* item = FileMasks().Find("*.TVP");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(*item->Caption, "Tavrelo packages");
  // kPackageExtension carries the dot and MaskToExtension leaves it out; the check keeps the two
  // constants in step.
  EXPECT_EQ("." + MaskToExtension(kPackageMask), kPackageExtension);
}

TEST(HelpFolder, BesideTheProgram) {
  const std::string help = GetHelpDirectory();
  // With fewer than 5 characters, size() - 5 below would wrap round and substr would throw.
  ASSERT_GE(help.size(), 5u);
  EXPECT_EQ(help.substr(help.size() - 5), "/help");
}

}  // namespace
}  // namespace qz::desktop
