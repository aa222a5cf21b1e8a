#include "storage/local_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "core/errors/except_utils.h"
#include "core/testing/error_of.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::OSErrorOf;
using testing::TRaisedError;
using testing::TTempFolder;

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// "tree" holds a.txt, sub/b.txt and a named pipe; "outside" holds what links lead to.
class LocalFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("tree/a.txt", "A");
    dir.Write("tree/sub/b.txt", "B");
    dir.Write("outside/keep.txt", "outside");
    ASSERT_EQ(::mkfifo((dir / "tree/pipe").c_str(), 0600), 0);
  }

  TTempFolder dir;
};

TEST_F(LocalFilesTest, PipesNeverBlockACopy) {
  // A tree copy leaves the pipe out; a pipe named as a file source or as a backup fails at once.
  ASSERT_TRUE(CopyLocalDirectory(dir / "tree", dir / "copy", false, false));
  EXPECT_EQ(dir.Read("copy/sub/b.txt"), "B");
  EXPECT_FALSE(dir.Exists("copy/pipe"));
  TRaisedError o =
      OSErrorOf([&] { CopyLocalFile(dir / "tree/pipe", dir / "p.txt", false, false); });
  EXPECT_EQ(o.OSCode, EINVAL);
  EXPECT_FALSE(dir.Exists("p.txt"));
  EXPECT_FALSE(RestoreBackupFile(dir / "copy/a.txt", dir / "tree/pipe"));
  EXPECT_EQ(dir.Read("copy/a.txt"), "A");
  // Moving the tree moves the pipe as an entry.
  ASSERT_TRUE(MoveLocalDirectory(dir / "tree", dir / "moved/deeper", true, false));
  struct stat st {};
  EXPECT_EQ(::lstat((dir / "moved/deeper/pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(dir.Exists("tree"));
}

TEST_F(LocalFilesTest, TreeCopiesAndMergesStayInsideTheTarget) {
  // A link to a file outside, standing where a.txt is copied to: the link is replaced, the
  // outside file is not rewritten (a link named by the caller would be).
  dir.MakeDir("copy");
  ASSERT_EQ(::symlink((dir / "outside/keep.txt").c_str(), (dir / "copy/a.txt").c_str()), 0);
  ASSERT_TRUE(CopyLocalDirectory(dir / "tree", dir / "copy", true, false));
  EXPECT_FALSE(IsLink(dir / "copy/a.txt"));
  EXPECT_EQ(dir.Read("copy/a.txt"), "A");
  EXPECT_EQ(dir.Read("outside/keep.txt"), "outside");

  // A link to a folder outside, standing where sub goes: refused, nothing written outside.
  ASSERT_TRUE(DeleteLocalDirectory(dir / "copy/sub", true, false, false));
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "copy/sub").c_str()), 0);
  EXPECT_EQ(OSErrorOf([&] { CopyLocalDirectory(dir / "tree", dir / "copy", true, false); }).OSCode,
            ELOOP);
  EXPECT_FALSE(MoveLocalDirectory(dir / "tree", dir / "copy", true, true));
  EXPECT_FALSE(dir.Exists("outside/b.txt"));
  EXPECT_TRUE(dir.Exists("tree/sub/b.txt"));

  // Deleting the target removes the link, not what it leads to.
  ASSERT_TRUE(DeleteLocalDirectory(dir / "copy", true, false, false));
  EXPECT_FALSE(dir.Exists("copy"));
  EXPECT_EQ(dir.Read("outside/keep.txt"), "outside");
}

TEST_F(LocalFilesTest, ReadOnlyFilesInsideTrees) {
  ASSERT_TRUE(CopyLocalDirectory(dir / "tree", dir / "copy", false, false));
  ::chmod((dir / "copy/sub/b.txt").c_str(), 0444);
  dir.Write("tree/sub/b.txt", "B2");
  const std::string denied = "System error, (OS Code 13)";
  const struct {
    const char* name;
    std::function<void()> call;
  } refused[] = {
      {"copy", [&] { CopyLocalDirectory(dir / "tree", dir / "copy", true, false); }},
      {"delete", [&] { DeleteLocalDirectory(dir / "copy", true, false, false); }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    TRaisedError o = OSErrorOf(c.call);
    EXPECT_EQ(o.Message.rfind(denied, 0), 0u) << o.Message;
    EXPECT_EQ(dir.Read("copy/sub/b.txt"), "B");
  }
  ASSERT_TRUE(DeleteLocalDirectory(dir / "copy", true, true, false));
  EXPECT_FALSE(dir.Exists("copy"));
}

TEST(LocalFiles, ALinkAtTheBackupNameIsReplacedNotWrittenThrough) {
  TTempFolder dir;
  dir.Write("root/model.tvp", "new");
  dir.Write("outside/f.txt", "keep");
  ASSERT_EQ(::symlink((dir / "outside/f.txt").c_str(), (dir / "root/model.~tvp").c_str()), 0);
  EXPECT_EQ(CreateBackupFile(dir / "root/model.tvp", {}), dir / "root/model.~tvp");
  EXPECT_EQ(dir.Read("outside/f.txt"), "keep");
  EXPECT_FALSE(IsLink(dir / "root/model.~tvp"));
  EXPECT_EQ(dir.Read("root/model.~tvp"), "new");
}

}  // namespace
}  // namespace qz
