/*
 * Runs the file helpers against a real file system: path rules, unique names, times and sizes,
 * copies, moves, deletions, links, backups, rule sets and leftover temporaries. Tests that touch
 * the disk share a fixture that gives each one a fresh root, builds a small tree with links on
 * request and checks that the folder those links point at is unchanged. A failing call is observed
 * either as a raised error caught by OSErrorOf or, when silent, as a false result with errno. Disk
 * faults are injected through a plan that acts while a scoped object lives. Tests that alter the
 * environment, the time zone or the descriptor limit confine that to a scope or a child process.
 */
#include "core/platform/file_utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "core/errors/except_utils.h"
#include "core/testing/error_of.h"
#include "core/testing/failing_file_system.h"
#include "core/testing/file_text.h"
#include "core/testing/scoped_env.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using testing::OSErrorOf;
using testing::TRaisedError;

// symlink_status does not follow the last name in the path, so a dangling link still counts as a
// link.
bool IsLink(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }
// Looks at the entry itself: a dangling link exists here, while fs::exists on the plain path would
// follow it and answer false. The tests rely on this to see whether a link is really gone.
bool Exists(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }

// A private folder for each test: "work" for the tree under test and "outside" for what links
// point at, which no operation may touch.
class FileUtilsTest : public ::testing::Test {
 protected:
  // Outside gets exactly one file with known text; ExpectOutsideUntouched depends on both facts,
  // so another file added here would fail its count.
  void SetUp() override {
    fRoot = fs::path(CreateUniqueFolder());
    fs::create_directories(Work());
    fs::create_directories(Outside());
    WriteFileText(Outside() / "keep.txt", "outside");
  }
  // Uses the error_code overloads so that a failed clean-up does not throw. Write access is added
  // to the root alone, not to folders below it. remove_all unlinks links without entering them.
  // The child process of the deep-tree test calls this by hand, since it leaves through _Exit.
  void TearDown() override {
    std::error_code ec;
    fs::permissions(fRoot, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(fRoot, ec);
  }
  fs::path Work() const { return fRoot / "work"; }
  fs::path Outside() const { return fRoot / "outside"; }
  void ExpectOutsideUntouched() const {
    // The text reveals a write through a link, the count a file created or removed there; neither
    // check alone would notice both.
    EXPECT_EQ(ReadFileText(Outside() / "keep.txt"), "outside");
    size_t count = 0;
    for (const auto& e : fs::directory_iterator(Outside())) {
      (void)e;
      ++count;
    }
    EXPECT_EQ(count, 1u);
  }
  // work/src: a.txt, sub/b.txt, sub/deep/c.txt, out -> outside (a folder link),
  // file-link -> outside/keep.txt.
  fs::path MakeTree() const {
    // Call it once per test: the links are created without a check for old ones, so a second call
    // would throw. The top level holds four entries (a.txt, sub, out, file-link), which the
    // enumeration test compares by name. Both links hold absolute paths, so they lead to the same
    // place after a copy or a move.
    fs::path src = Work() / "src";
    fs::create_directories(src / "sub" / "deep");
    WriteFileText(src / "a.txt", "A");
    WriteFileText(src / "sub" / "b.txt", "B");
    WriteFileText(src / "sub" / "deep" / "c.txt", "C");
    fs::create_directory_symlink(Outside(), src / "out");
    fs::create_symlink(Outside() / "keep.txt", src / "file-link");
    return src;
  }

  fs::path fRoot;
};

// ---------------------------------------------------------------------------------------
// Paths.

TEST(FilePaths, IsRelativePath) {
  // A drive counts as absolute when a separator follows it: "C:\data" is absolute, "C:data" and
  // "C:" are relative. One leading slash makes a path absolute, but a backslash needs to be
  // doubled, so "\data" is relative. The empty path is relative too.
  const struct {
    const char* path;
    bool relative;
  } cases[] = {
      {"C:\\data", false},      {"c:/data", false}, {"//server/share", false},
      {"\\\\server\\x", false}, {"/data", false},   {"/", false},
      {"data\\x", true},        {"data/x", true},   {"\\data", true},
      {"C:data", true},         {"C:", true},       {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsRelativePath(c.path), c.relative) << c.path;
}

TEST(FilePaths, IsPathInside) {
  // The match goes by whole names, not by text: "/ab" begins with "/a" and is still outside it, as
  // "/a/bc/d" is outside "/a/b". A folder is inside itself, trailing separators do not matter, and
  // case does.
  const struct {
    const char* folder;
    const char* path;
    bool inside;
  } cases[] = {
      {"/a", "/a/b", true}, {"/a", "/ab", false},       {"/a/", "/a/b", true},
      {"/a", "/a", true},   {"/a/b", "/a", false},      {"/A", "/a/b", false},
      {"/a", "/a/", true},  {"/a/b", "/a/bc/d", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsPathInside(c.folder, c.path), c.inside) << c.folder << " " << c.path;
}

TEST(FilePaths, BackupFileName) {
  // The tilde goes after the last dot of the file name, so "a.b.c" becomes "a.b.~c". The dot in
  // the folder "y.d" must not be taken for an extension: README has none and gets ".~" at its end.
  // A leading dot counts like any other, so ".cfg" becomes ".~cfg".
  const struct {
    const char* name;
    const char* backup;
  } cases[] = {
      {"model.tvp", "model.~tvp"},
      {"/x/y.d/README", "/x/y.d/README.~"},
      {"/x/a.b.c", "/x/a.b.~c"},
      {"/x/.cfg", "/x/.~cfg"},
  };
  for (const auto& c : cases) EXPECT_EQ(BackupFileName(c.name), c.backup);
}

TEST(FilePaths, TempAndSpecialFolders) {
  {
    ScopedEnv tmp("TMPDIR", "/var/tmp");
    // The result ends with a separator even when the variable does not, so callers can append a
    // name directly.
    EXPECT_EQ(GetTempFolder(), "/var/tmp/");
  }
  {
    ScopedEnv tmp("TMPDIR", nullptr);
    // With no TMPDIR the answer falls back to /tmp/.
    EXPECT_EQ(GetTempFolder(), "/tmp/");
  }
  // HOME ends with a separator on purpose: the expected folders show that joining does not double
  // it.
  ScopedEnv home("HOME", "/home/tester/");
  // Each row sets both XDG variables, so one that should not matter is known to be absent. A
  // relative XDG value is ignored in favour of the default under HOME, "/cfg//" is trimmed to one
  // closing separator, and an unknown folder number gives an empty string instead of an error.
  const struct {
    int32_t csidl;
    const char* configHome;
    const char* dataHome;
    const char* folder;
  } cases[] = {
      {CSIDL_APPDATA, nullptr, nullptr, "/home/tester/.config/"},
      {CSIDL_APPDATA, "/cfg//", nullptr, "/cfg/"},
      {CSIDL_APPDATA, "relative", nullptr, "/home/tester/.config/"},
      {CSIDL_LOCAL_APPDATA, nullptr, nullptr, "/home/tester/.local/share/"},
      {CSIDL_LOCAL_APPDATA, nullptr, "/data", "/data/"},
      {CSIDL_PROFILE, nullptr, nullptr, "/home/tester/"},
      {CSIDL_PERSONAL, nullptr, nullptr, "/home/tester/"},
      {0x7777, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    ScopedEnv config("XDG_CONFIG_HOME", c.configHome);
    ScopedEnv data("XDG_DATA_HOME", c.dataHome);
    EXPECT_EQ(GetSpecialFolderPath(c.csidl), c.folder) << c.csidl;
  }
  {
    // The root is the edge case of that trimming: its one separator has to stay, and no second one
    // may be added.
    ScopedEnv root("HOME", "/");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_PROFILE), "/");
  }
}

TEST(FileVersion, ProgramVersionFromBuild) {
  // The table is indexed by the vi constants, so these two lookups fail if the names and the
  // constants get out of step.
  EXPECT_STREQ(VersionInfoKeys[viFileVersion], "FileVersion");
  EXPECT_STREQ(VersionInfoKeys[viSpecialBuild], "SpecialBuild");
  std::string version = GetFileVersionValue(viFileVersion);
  // This must stop the test, since find_first_not_of returns npos for an empty string as well and
  // the next check would then pass without a version.
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
  EXPECT_EQ(GetFileVersionValue(viProductVersion), version);
  EXPECT_EQ(GetFileVersionValue(viProductName), "Tavrelo");
  // /proc/self/exe leads to the running program, so naming its file must give the same version as
  // naming none. Another program's file gives an empty string.
  EXPECT_EQ(GetFileVersionValue(viFileVersion, "/proc/self/exe"), version);
  EXPECT_EQ(GetFileVersionValue(viFileVersion, "/bin/sh"), "");
  // The two indexes just outside the table, one below and one past the end, give an empty string
  // and must not be used to read the table.
  EXPECT_EQ(GetFileVersionValue(-1), "");
  EXPECT_EQ(GetFileVersionValue(VersionInfoKeyCount), "");
}

// ---------------------------------------------------------------------------------------
// Unique names, times and sizes.

TEST_F(FileUtilsTest, UniqueFilesAndFolders) {
  std::string a = CreateUniqueFile(Work().string(), "pre-");
  // The same folder with a closing separator and the same prefix: the second name must still be a
  // different one.
  std::string b = CreateUniqueFile(Work().string() + "/", "pre-");
  EXPECT_NE(a, b);
  const std::string base = (Work() / "pre-").string();
  // The generated part has 36 characters, so with the 4 of "pre-" the file name is 40 long.
  ASSERT_EQ(a.size(), base.size() + 36);
  EXPECT_EQ(a.substr(0, base.size()), base);
  EXPECT_TRUE(fs::is_regular_file(a));
  EXPECT_EQ(fs::file_size(a), 0u);

  std::string folder = CreateUniqueFolder(Work().string());
  EXPECT_TRUE(fs::is_directory(folder));
  // Joining an empty name leaves a closing separator on the path, so its length already counts the
  // slash before the 36 characters.
  EXPECT_EQ(folder.size(), (Work() / "").string().size() + 36);

  // The folder must exist beforehand: a missing one is not created, and the error names ENOENT.
  TRaisedError r = OSErrorOf([&] { CreateUniqueFile((Work() / "missing").string(), "x"); });
  EXPECT_TRUE(r.Raised);
  EXPECT_EQ(r.OSCode, ENOENT);
}

TEST_F(FileUtilsTest, WriteTimesAndSizes) {
  fs::path file = Work() / "f.bin";
  WriteFileText(file, "12345");
  // Takes milliseconds since 1970 and returns an error number, 0 for success, unlike the boolean
  // results of the getters.
  EXPECT_EQ(SetFileWriteTime(file.string(), 0), 0);
  TDateTime t = 0;
  ASSERT_TRUE(GetFileWriteTime(file.string(), t, true));
  EXPECT_DOUBLE_EQ(t, 25569.0);  // 1970-01-01 00:00 UTC
  // 86400000 ms is one day and 43200000 ms half a day, so the expected value is 25569 + 1.5 =
  // 25570.5.
  EXPECT_EQ(SetFileWriteTime(file.string(), 86400000LL + 43200000LL), 0);
  ASSERT_TRUE(GetFileWriteTime(file.string(), t, true));
  EXPECT_DOUBLE_EQ(t, 25570.5);
  {
    // The sign in a POSIX TZ value is reversed: "UTC-3" is three hours ahead of UTC. Local time is
    // therefore 3/24 = 0.125 of a day later, 25570.5 + 0.125 = 25570.625.
    ScopedEnv tz("TZ", "UTC-3");
    tzset();
    ASSERT_TRUE(GetFileWriteTime(file.string(), t, false));
    EXPECT_DOUBLE_EQ(t, 25570.625);
  }
  // TZ has its former value again once the scope ends, but the C library keeps the zone it read
  // last; without this call the shifted zone could leak into later tests.
  tzset();

  // A link is stamped itself; its target keeps its time.
  fs::path link = Work() / "link";
  fs::create_symlink(file, link);
  EXPECT_EQ(SetFileWriteTime(link.string(), 0), 0);
  // The last argument chooses between the link itself (false, day 25569) and the file it leads to
  // (true, still 25570.5).
  ASSERT_TRUE(GetFileWriteTime(link.string(), t, true, false));
  EXPECT_DOUBLE_EQ(t, 25569.0);
  ASSERT_TRUE(GetFileWriteTime(link.string(), t, true, true));
  EXPECT_DOUBLE_EQ(t, 25570.5);

  // A folder does have a write time, yet it is refused just like an empty or missing name: the
  // function answers for files.
  EXPECT_FALSE(GetFileWriteTime("", t, true));
  EXPECT_FALSE(GetFileWriteTime(Work().string(), t, true));
  EXPECT_FALSE(GetFileWriteTime((Work() / "none").string(), t, true));
  EXPECT_EQ(SetFileWriteTime((Work() / "none").string(), 0), ENOENT);

  EXPECT_EQ(GetFileSizeByName(file.string()), 5);
  // -1 stands for "no size", which keeps 0 free for a file that is really empty.
  EXPECT_EQ(GetFileSizeByName(Work().string()), -1);
  EXPECT_EQ(GetFileSizeByName((Work() / "none").string()), -1);
  {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(GetFileSizeByHandle(::fileno(f)), 5);
    std::fclose(f);
  }
  EXPECT_EQ(GetFileSizeByHandle(-1), -1);

  TDateTime created = 0;
  // Not every file system records when a file was created, so false is accepted here. Day 40000
  // falls in 2009; a file made just now must lie after it, while an unfilled value near 0 or 25569
  // would not.
  if (GetFileCreationTime(file.string(), created, true)) {
    EXPECT_GT(created, 40000.0);
  }
  EXPECT_FALSE(GetFileCreationTime(Work().string(), created, true));
}

// ---------------------------------------------------------------------------------------
// Files.

TEST_F(FileUtilsTest, CopyFileKeepsContentModeAndTime) {
  fs::path src = Work() / "src.txt";
  WriteFileText(src, "content");
  ::chmod(src.c_str(), 0640);
  // The stamp is set after the write, which would move it again. 1000000000000 ms is 10^9 seconds,
  // a moment in 2001, so a copy that merely got the current time could not pass the comparison
  // below.
  ASSERT_EQ(SetFileWriteTime(src.string(), 1000000000000LL), 0);
  fs::path dst = Work() / "dst.txt";
  ASSERT_TRUE(CopyFile(src.string(), dst.string(), true));
  EXPECT_EQ(ReadFileText(dst), "content");
  struct stat st {};
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  // The mask 07777 drops the file type bits that st_mode also carries and leaves the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  TDateTime a = 0, b = 0;
  GetFileWriteTime(src.string(), a, true);
  GetFileWriteTime(dst.string(), b, true);
  EXPECT_DOUBLE_EQ(a, b);
  // No temporary sibling is left behind.
  size_t count = 0;
  for (auto it = fs::directory_iterator(Work()); it != fs::directory_iterator(); ++it) ++count;
  // Just the source and the copy.
  EXPECT_EQ(count, 2u);
}

TEST_F(FileUtilsTest, CopyFileFailures) {
  fs::path src = Work() / "src.txt";
  fs::path dst = Work() / "dst.txt";
  WriteFileText(src, "new");
  WriteFileText(dst, "old");

  // errno is zeroed first so that the code read afterwards can only come from this call. The third
  // argument of CopyFile refuses an existing target; the fourth turns the raised error into a
  // false result.
  errno = 0;
  EXPECT_FALSE(CopyFile(src.string(), dst.string(), true, true));
  EXPECT_EQ(errno, EEXIST);
  TRaisedError r = OSErrorOf([&] { CopyFile(src.string(), dst.string(), true); });
  EXPECT_EQ(r.ClassName, "EOSError");
  EXPECT_EQ(r.OSCode, EEXIST);
  // rfind with position 0 tests the start of the text. 17 is EEXIST on Linux; the system's own
  // wording after the line break is left unchecked.
  EXPECT_EQ(r.Message.rfind("System error, (OS Code 17):\r\n", 0), 0u) << r.Message;
  EXPECT_EQ(ReadFileText(dst), "old");

  r = OSErrorOf([&] { CopyFile((Work() / "none").string(), dst.string(), false); });
  EXPECT_EQ(r.OSCode, ENOENT);
  // A folder as the source is refused; whole trees go through CopyDirectory.
  EXPECT_FALSE(CopyFile(Work().string(), (Work() / "x").string(), false, true));

  ASSERT_TRUE(CopyFile(src.string(), dst.string(), false));
  EXPECT_EQ(ReadFileText(dst), "new");
}

TEST_F(FileUtilsTest, CopyFileReplacesALinkAtTheTargetWithoutWritingThroughIt) {
  fs::path src = Work() / "src.txt";
  WriteFileText(src, "payload");
  fs::path dst = Work() / "dst.txt";
  fs::create_symlink(Outside() / "keep.txt", dst);
  EXPECT_FALSE(CopyFile(src.string(), dst.string(), true, true));  // even a link counts
  // Under the plain rules the new file takes over the link's name. Under the strict rules the
  // linked file is rewritten instead, as the test of WriteThroughLinks shows.
  ASSERT_TRUE(CopyFile(src.string(), dst.string(), false));
  EXPECT_FALSE(IsLink(dst));
  EXPECT_EQ(ReadFileText(dst), "payload");
  ExpectOutsideUntouched();
}

TEST_F(FileUtilsTest, MoveFiles) {
  fs::path a = Work() / "a.txt";
  fs::path b = Work() / "b.txt";
  WriteFileText(a, "A");
  WriteFileText(b, "B");
  errno = 0;
  // Mind the third argument: here true permits replacing the target, whereas in CopyFile true
  // forbids it.
  EXPECT_FALSE(MoveFile(a.string(), b.string(), false, true));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFileText(b), "B");
  ASSERT_TRUE(MoveFile(a.string(), b.string(), true));
  EXPECT_FALSE(Exists(a));
  EXPECT_EQ(ReadFileText(b), "A");

  // After the move above a.txt is gone. The checked variant reports a missing source with its own
  // short text instead of the "System error" form, but with the same code, ENOENT.
  TRaisedError r = OSErrorOf([&] { MoveFileChecked(a.string(), b.string(), true); });
  EXPECT_EQ(r.ClassName, "EOSError");
  EXPECT_EQ(r.Message, "No such file");
  EXPECT_EQ(r.OSCode, ENOENT);
  errno = 0;
  EXPECT_FALSE(MoveFileChecked(a.string(), b.string(), true, true));
  EXPECT_EQ(errno, ENOENT);
  // Replacing is not allowed here and not needed either, as the name a.txt is free again.
  EXPECT_TRUE(MoveFileChecked(b.string(), a.string(), false));
  EXPECT_EQ(ReadFileText(a), "A");
}

// A copy whose write, flush, close or rename fails reports that call's error, leaves the target
// as it was and no temporary sibling behind.
TEST_F(FileUtilsTest, CopyFileThatFailsPartWayKeepsTheTarget) {
  using testing::TFault;
  using testing::TFaultOp;
  fs::path src = Work() / "src.txt";
  fs::path dst = Work() / "dst.txt";
  WriteFileText(src, "new content");
  // "new content" has 11 bytes; the second case lets 3 of them through before the error, so a
  // partly filled temporary has to disappear as well. The later cases fail after the data is
  // written, when flushing, closing or renaming.
  const struct {
    const char* What;
    TFaultOp Op;
    TFault Fault;
  } cases[] = {
      {"write", TFaultOp::Write, TFault::Raising({}, 0, ENOSPC)},
      {"write after some bytes", TFaultOp::Write, TFault::Raising({}, 3, ENOSPC)},
      {"flush", TFaultOp::Commit, TFault::Raising({}, 0, EIO)},
      {"close", TFaultOp::Close, TFault::Raising({}, 0, EIO)},
      {"rename", TFaultOp::Rename, TFault::Raising({}, 0, EDQUOT)},
  };
  for (const auto& c : cases) {
    // With a target its old text must survive; without one no file may appear under the new name.
    for (const bool exists : {true, false}) {
      SCOPED_TRACE(std::string(c.What) + (exists ? " over a file" : " to a new name"));
      if (exists) WriteFileText(dst, "old");
      testing::TFaultPlan plan;
      // The fault applies to each call of that kind, because one plan serves two copies: the one
      // that raises and the silent one.
      plan.FailAll(c.Op, c.Fault);
      TRaisedError r;
      {
        // The faults end with this block. The checks and the clean-up below read, count and remove
        // files and need the real behaviour back.
        testing::ScopedFailingFileSystem files(plan);
        r = OSErrorOf(
            [&] { CopyFile(src.string(), dst.string(), false, TFileRules::Strict(false)); });
        errno = 0;
        EXPECT_FALSE(CopyFile(src.string(), dst.string(), false, TFileRules::Strict(true)));
        EXPECT_EQ(errno, c.Fault.Error);
      }
      EXPECT_EQ(r.ClassName, "EOSError");
      EXPECT_EQ(r.OSCode, c.Fault.Error);
      // At least one hit for each of the two copies shows that both got as far as the injected
      // fault and did not fail earlier for another reason.
      EXPECT_GE(plan.Count(c.Op), 2);
      if (exists)
        EXPECT_EQ(ReadFileText(dst), "old");
      else
        EXPECT_FALSE(Exists(dst));
      size_t count = 0;
      for (auto it = fs::directory_iterator(Work()); it != fs::directory_iterator(); ++it) ++count;
      // The source, and the old target if there was one; any further entry would be a temporary
      // left behind.
      EXPECT_EQ(count, exists ? 2u : 1u);
      // Without this the old target would still be there when the next round expects a new name.
      // Removing a missing file is no error.
      fs::remove(dst);
    }
  }
  // With the faults gone the same copy succeeds, so the failed attempts left nothing in its way.
  ASSERT_TRUE(CopyFile(src.string(), dst.string(), false, TFileRules::Strict(false)));
  EXPECT_EQ(ReadFileText(dst), "new content");
}

// A copy whose plain writes accept nothing fails with EIO instead of trying again forever.
TEST_F(FileUtilsTest, CopyFileWhoseWritesMoveNothingFails) {
  using testing::TFault;
  using testing::TFaultOp;
  fs::path src = Work() / "src.txt";
  fs::path dst = Work() / "dst.txt";
  WriteFileText(src, "new content");
  testing::TFaultPlan plan;
  // The first write is the kernel copy: refused, so the copy falls back to reads and writes.
  plan.Fail(TFaultOp::Write, 1, TFault::Raising({}, 0, EXDEV));
  plan.Fail(TFaultOp::Write, 2, TFault::ShortCount(0), true);
  {
    testing::ScopedFailingFileSystem files(plan);
    errno = 0;
    EXPECT_FALSE(CopyFile(src.string(), dst.string(), false, TFileRules::Strict(true)));
    // A write that takes 0 bytes is not an error to the system and sets no code, so the copy has
    // to supply EIO itself.
    EXPECT_EQ(errno, EIO);
  }
  // One refused kernel copy and one write that took nothing. A third would mean that the copy had
  // tried again.
  EXPECT_EQ(plan.Count(TFaultOp::Write), 2);
  EXPECT_FALSE(Exists(dst));
}

// Deleting a tree stops at the first entry that cannot go and reports its error; what is left
// goes on a later call.
TEST_F(FileUtilsTest, DeleteDirectoryThatFailsPartWay) {
  fs::path src = MakeTree();
  testing::TFaultPlan plan;
  // Refusing the second removal rather than the first means that one entry is already gone when
  // the error comes, so the tree is left half deleted.
  plan.Fail(testing::TFaultOp::Remove, 2, testing::TFault::Raising({}, 0, EBUSY));
  TRaisedError r;
  {
    testing::ScopedFailingFileSystem files(plan);
    r = OSErrorOf([&] { DeleteDirectory(src.string()); });
  }
  EXPECT_EQ(r.ClassName, "EOSError");
  EXPECT_EQ(r.OSCode, EBUSY);
  EXPECT_TRUE(Exists(src));
  // This call runs without the fault and has to cope with the partly emptied tree.
  EXPECT_TRUE(DeleteDirectory(src.string()));
  EXPECT_FALSE(Exists(src));
  ExpectOutsideUntouched();
}

TEST_F(FileUtilsTest, DeleteFileRemovesLinksNotTargets) {
  fs::path file = Work() / "f.txt";
  WriteFileText(file, "x");
  ::chmod(file.c_str(), 0444);
  // The second argument asks for the read-only state to be cleared. On POSIX, removing a name
  // depends on the rights of its folder, not on the mode of the file.
  EXPECT_TRUE(DeleteFileEx(file.string(), true));
  EXPECT_FALSE(Exists(file));
  TRaisedError r = OSErrorOf([&] { DeleteFileEx(file.string()); });
  EXPECT_EQ(r.OSCode, ENOENT);
  EXPECT_FALSE(DeleteFileEx(file.string(), false, true));

  fs::path link = Work() / "link";
  fs::create_symlink(Outside() / "keep.txt", link);
  // Clearing was asked for here too, and still just the link's own name goes.
  EXPECT_TRUE(DeleteFileEx(link.string(), true));
  EXPECT_FALSE(Exists(link));
  ExpectOutsideUntouched();
}

// ---------------------------------------------------------------------------------------
// Folders.

TEST_F(FileUtilsTest, CopyDirectoryCopiesTheTreeAndLinksAsLinks) {
  fs::path src = MakeTree();
  fs::path dst = Work() / "dst";
  ASSERT_TRUE(CopyDirectory(src.string(), dst.string(), true));
  EXPECT_EQ(ReadFileText(dst / "a.txt"), "A");
  EXPECT_EQ(ReadFileText(dst / "sub" / "b.txt"), "B");
  EXPECT_EQ(ReadFileText(dst / "sub" / "deep" / "c.txt"), "C");
  ASSERT_TRUE(IsLink(dst / "out"));
  // The text of the link is carried over unchanged, so the copy points at the original folder and
  // not at a copy of it.
  EXPECT_EQ(fs::read_symlink(dst / "out"), Outside());
  ASSERT_TRUE(IsLink(dst / "file-link"));
  EXPECT_EQ(ReadFileText(src / "a.txt"), "A");  // the source stays
  ExpectOutsideUntouched();

  // Copying again replaces files and links.
  WriteFileText(src / "a.txt", "A2");
  // The closing separators must not change the meaning, such as putting the tree one level deeper.
  // This run also finds the links "out" and "file-link" in the target and has to replace them
  // without following them.
  ASSERT_TRUE(CopyDirectory(src.string() + "/", dst.string() + "/", true));
  EXPECT_EQ(ReadFileText(dst / "a.txt"), "A2");
  ExpectOutsideUntouched();
}

TEST_F(FileUtilsTest, CopyDirectoryLeavesOutPipes) {
  fs::path src = MakeTree();
  // Opening a pipe for reading normally waits for a writer. None ever comes here, so a copy that
  // opened it like a file would hang the test.
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
  fs::path dst = Work() / "dst";
  ASSERT_TRUE(CopyDirectory(src.string(), dst.string(), true));  // does not block on the pipe
  EXPECT_FALSE(Exists(dst / "pipe"));
  EXPECT_EQ(ReadFileText(dst / "a.txt"), "A");
  errno = 0;
  // The tree copy skips the pipe and still succeeds, but a caller who names it directly gets
  // EINVAL.
  EXPECT_FALSE(CopyFile((src / "pipe").string(), (Work() / "p2").string(), false, true));
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(FileUtilsTest, CopyDirectoryDoesNotWriteThroughALinkInTheTarget) {
  fs::path src = MakeTree();
  fs::path dst = Work() / "dst";
  fs::create_directories(dst);
  fs::create_directory_symlink(Outside(), dst / "sub");  // where src/sub would go
  // If the link passed for a folder, b.txt and deep would land in outside and raise its count
  // above one.
  EXPECT_FALSE(CopyDirectory(src.string(), dst.string(), true, true));
  ExpectOutsideUntouched();
  TRaisedError r = OSErrorOf([&] { CopyDirectory(src.string(), dst.string(), true); });
  EXPECT_EQ(r.ClassName, "EOSError");
  ExpectOutsideUntouched();
}

TEST_F(FileUtilsTest, FolderErrors) {
  fs::path src = MakeTree();
  // The targets are a new folder below the source, the source itself, a path that gets inside by
  // way of a link, and an existing subfolder for the move. The message shows just the last name of
  // the source, even when it was given with a closing separator.
  const struct {
    std::function<bool(bool silent)> call;
    const char* message;
  } intoItself[] = {
      {[&](bool s) { return CopyDirectory(src.string(), (src / "sub" / "x").string(), true, s); },
       "\"src\" folder cannot be copied into itself"},
      {[&](bool s) { return CopyDirectory(src.string() + "/", src.string(), true, s); },
       "\"src\" folder cannot be copied into itself"},
      // Through a link and "..": still inside.
      {[&](bool s) {
         // "alias/sub/../y" leads to src/y although its text does not start with src, so comparing
         // the names as given would let it through.
         fs::create_directory_symlink(src, Work() / "alias");
         return CopyDirectory(src.string(), (Work() / "alias" / "sub" / ".." / "y").string(), true,
                              s);
       },
       "\"src\" folder cannot be copied into itself"},
      {[&](bool s) { return MoveDirectory(src.string(), (src / "sub").string(), true, s); },
       "\"src\" folder cannot be moved into itself"},
  };
  for (const auto& c : intoItself) {
    std::error_code ec;
    // The alias case creates its link on each call and would throw if it were still there, so it
    // is removed before the raising call and again before the silent one.
    fs::remove(Work() / "alias", ec);
    TRaisedError r = OSErrorOf([&] { c.call(false); });
    // This error comes from the library's own check and is therefore no EOSError.
    EXPECT_EQ(r.ClassName, "EQZException");
    EXPECT_EQ(r.Message, c.message);
    fs::remove(Work() / "alias", ec);
    EXPECT_FALSE(c.call(true));
  }
  // The check comes before any work: not even an empty folder has been made in the source.
  EXPECT_FALSE(Exists(src / "sub" / "x"));
  EXPECT_FALSE(Exists(src / "y"));

  const std::string missing = (Work() / "missing").string();
  // A missing source raises even when silent is true, so callers who pass silent still have to
  // expect this error. Its message holds the full path without the closing separator, unlike the
  // one for copying into itself.
  for (bool silent : {false, true}) {
    TRaisedError r =
        OSErrorOf([&] { CopyDirectory(missing + "/", (Work() / "t").string(), true, silent); });
    EXPECT_EQ(r.Message, "\"" + missing + "\" folder does not exist");
    r = OSErrorOf([&] { MoveDirectory(missing, (Work() / "t").string(), false, silent); });
    EXPECT_EQ(r.Message, "\"" + missing + "\" folder does not exist");
  }
  // A file is not a folder.
  TRaisedError r =
      OSErrorOf([&] { CopyDirectory((src / "a.txt").string(), (Work() / "t").string(), true); });
  EXPECT_EQ(r.Message, "\"" + (src / "a.txt").string() + "\" folder does not exist");
}

TEST_F(FileUtilsTest, MoveDirectoryAsOneEntryOrMerged) {
  fs::path src = MakeTree();
  fs::path moved = Work() / "moved";
  ASSERT_TRUE(MoveDirectory(src.string(), moved.string(), false));
  EXPECT_FALSE(Exists(src));
  EXPECT_EQ(ReadFileText(moved / "sub" / "deep" / "c.txt"), "C");
  EXPECT_TRUE(IsLink(moved / "out"));

  // Without merge an existing target is not replaced.
  fs::create_directories(Work() / "other");
  // The target is empty on purpose: the system's rename would replace an empty folder without
  // complaint, so the refusal has to come from a check of its own.
  EXPECT_FALSE(MoveDirectory(moved.string(), (Work() / "other").string(), false, true));

  // Merge: files overwrite, new ones join, the source goes.
  fs::path target = Work() / "target";
  // The target shares sub with the source, clashes in a.txt and has mine.txt for itself; deep and
  // the links exist in the source alone. One merge thus meets each of these situations.
  fs::create_directories(target / "sub");
  WriteFileText(target / "a.txt", "old");
  WriteFileText(target / "sub" / "mine.txt", "mine");
  ASSERT_TRUE(MoveDirectory(moved.string(), target.string(), true));
  EXPECT_FALSE(Exists(moved));
  EXPECT_EQ(ReadFileText(target / "a.txt"), "A");
  EXPECT_EQ(ReadFileText(target / "sub" / "mine.txt"), "mine");
  EXPECT_EQ(ReadFileText(target / "sub" / "b.txt"), "B");
  EXPECT_EQ(ReadFileText(target / "sub" / "deep" / "c.txt"), "C");
  EXPECT_TRUE(IsLink(target / "out"));
  ExpectOutsideUntouched();
}

TEST_F(FileUtilsTest, DeleteDirectoryNeverFollowsLinks) {
  fs::path src = MakeTree();
  ASSERT_TRUE(DeleteDirectory(src.string()));
  EXPECT_FALSE(Exists(src));
  ExpectOutsideUntouched();

  // A link named as the folder itself (also with a trailing separator) is removed as a link.
  fs::path link = Work() / "link";
  fs::create_directory_symlink(Outside(), link);
  // To the system "link/" means the folder behind the link, so the separator has to be dropped
  // before the entry is looked at. Otherwise the contents of outside would be at stake.
  ASSERT_TRUE(DeleteDirectory(link.string() + "/"));
  EXPECT_FALSE(Exists(link));
  ExpectOutsideUntouched();
}

TEST_F(FileUtilsTest, DeleteDirectoryFailures) {
  fs::path src = MakeTree();
  errno = 0;
  // The second argument allows deleting the contents. Without it just an empty folder may go, and
  // the tree has entries.
  EXPECT_FALSE(DeleteDirectory(src.string(), false, false, true));
  EXPECT_EQ(errno, ENOTEMPTY);
  TRaisedError r = OSErrorOf([&] { DeleteDirectory(src.string(), false); });
  EXPECT_EQ(r.OSCode, ENOTEMPTY);
  // The refusal must come before the first removal, not after some entries are gone.
  EXPECT_TRUE(Exists(src / "a.txt"));

  r = OSErrorOf([&] { DeleteDirectory((Work() / "none").string()); });
  EXPECT_EQ(r.OSCode, ENOENT);
  EXPECT_FALSE(DeleteDirectory((Work() / "none").string(), true, false, true));
  // A file is not accepted in place of a folder, even when contents may be deleted.
  EXPECT_FALSE(DeleteDirectory((src / "a.txt").string(), true, false, true));

  // Read-only folders are cleared on request.
  ::chmod((src / "sub" / "deep").c_str(), 0555);
  ::chmod((src / "sub").c_str(), 0555);
  // Removing an entry needs write access to the folder that holds it: c.txt depends on deep, b.txt
  // on sub. Both folders have to be made writable before their entries can go.
  EXPECT_TRUE(DeleteDirectory(src.string(), true, true));
  EXPECT_FALSE(Exists(src));
  ExpectOutsideUntouched();
}

TEST_F(FileUtilsTest, EnumeratesEntries) {
  fs::path src = MakeTree();
  // A set, because a folder gives its entries in no fixed order.
  std::set<std::string> names;
  for (const TDirectoryEntry& e : TDirectoryEntriesEnumerable(src.string())) {
    names.insert(e.Name);
    if (e.Name == "sub") {
      EXPECT_TRUE(e.IsDirectory);
    }
    if (e.Name == "out") {
      // A folder link reports IsLink and not IsDirectory, so code that descends on IsDirectory
      // does not leave the tree through it.
      EXPECT_TRUE(e.IsLink);
      EXPECT_FALSE(e.IsDirectory);
    }
    if (e.Name == "a.txt") {
      EXPECT_EQ(e.Size, 1);
      TDateTime t = 0;
      EXPECT_TRUE(TryGetEntryWriteTime(e, t));
    }
  }
  // Also proves that the branches above were reached, that "." and ".." are left out and that
  // subfolders are not entered.
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "sub", "out", "file-link"}));

  // A missing folder behaves like an empty one and raises nothing; asking again after the end
  // stays false.
  auto en = TDirectoryEntriesEnumerable((Work() / "none").string()).GetEnumerator();
  EXPECT_FALSE(en.MoveNext());
  EXPECT_FALSE(en.MoveNext());
  TDateTime t = 0;
  EXPECT_FALSE(TryGetEntryWriteTime(TDirectoryEntry(), t));
  // Success and ENOENT both count as a normal end of a search. With any other code the second
  // argument decides: true gives false, false raises, as EACCES shows.
  EXPECT_TRUE(CheckFindResult(0, false));
  EXPECT_TRUE(CheckFindResult(ENOENT, false));
  EXPECT_FALSE(CheckFindResult(EACCES, true));
  EXPECT_EQ(OSErrorOf([] { CheckFindResult(EACCES, false); }).OSCode, EACCES);
}

// ---------------------------------------------------------------------------------------
// Backup copies.

TEST_F(FileUtilsTest, BackupCopies) {
  fs::path file = Work() / "model.tvp";
  fs::path backup = Work() / "model.~tvp";
  WriteFileText(file, "v1");
  WriteFileText(backup, "stale");
  // The result is the path of the backup, and an older backup under that name is overwritten.
  ASSERT_EQ(MakeBackupCopy(file.string()), backup.string());
  EXPECT_EQ(ReadFileText(backup), "v1");
  EXPECT_EQ(ReadFileText(file), "v1");

  WriteFileText(file, "v2-broken");
  EXPECT_TRUE(RestoreBackupCopy(file.string(), backup.string()));
  EXPECT_EQ(ReadFileText(file), "v1");

  // With bcoRename the file itself becomes the backup, so nothing is left under its own name until
  // it is restored or written anew.
  ASSERT_EQ(MakeBackupCopy(file.string(), {bcoRename}), backup.string());
  EXPECT_FALSE(Exists(file));
  EXPECT_EQ(ReadFileText(backup), "v1");
  // Without a backup the restore answers false and does not raise.
  EXPECT_FALSE(RestoreBackupCopy(file.string(), (Work() / "none").string()));
}

TEST_F(FileUtilsTest, NoBackupOfEmptyMissingReadOnlyFilesOrFolders) {
  fs::path empty = Work() / "empty.tvp";
  WriteFileText(empty, "");
  // An empty string is the sign that no backup was made. bcoEmptyFiles lifts the refusal for files
  // without content.
  EXPECT_EQ(MakeBackupCopy(empty.string()), "");
  EXPECT_FALSE(Exists(Work() / "empty.~tvp"));
  EXPECT_EQ(MakeBackupCopy(empty.string(), {bcoEmptyFiles}), (Work() / "empty.~tvp").string());
  EXPECT_TRUE(Exists(Work() / "empty.~tvp"));

  EXPECT_EQ(MakeBackupCopy((Work() / "none.tvp").string()), "");
  fs::create_directories(Work() / "dir.tvp");
  EXPECT_EQ(MakeBackupCopy((Work() / "dir.tvp").string()), "");
  fs::path ro = Work() / "ro.tvp";
  WriteFileText(ro, "x");
  ::chmod(ro.c_str(), 0444);
  // Here the original is read-only. A read-only older backup is another matter, which depends on
  // the rules; see BackupUnderStrictRules.
  EXPECT_EQ(MakeBackupCopy(ro.string()), "");
  EXPECT_FALSE(Exists(Work() / "ro.~tvp"));
}

// ---------------------------------------------------------------------------------------
// Rules.

TEST_F(FileUtilsTest, KeepReadOnlyRefusesToReplaceOrDeleteReadOnlyFiles) {
  fs::path src = Work() / "src.txt";
  WriteFileText(src, "new");
  // Each case acts on one read-only file and gets the rules to apply. removesTarget tells what
  // success looks like once the rule is off: the file is gone, or it holds the text of the source.
  const struct {
    const char* name;
    std::function<bool(const fs::path& ro, const TFileRules& rules)> call;
    bool removesTarget;
  } cases[] = {
      {"copy",
       [&](const fs::path& ro, const TFileRules& r) {
         return CopyFile(src.string(), ro.string(), false, r);
       },
       false},
      {"move",
       [&](const fs::path& ro, const TFileRules& r) {
         return MoveFile(src.string(), ro.string(), true, r);
       },
       false},
      {"delete",
       [&](const fs::path& ro, const TFileRules& r) { return DeleteFileEx(ro.string(), false, r); },
       true},
      {"delete tree",
       [&](const fs::path& ro, const TFileRules& r) {
         return DeleteDirectory(ro.parent_path().string(), true, false, r);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path folder = Work() / "ro";
    fs::create_directories(folder);
    fs::path ro = folder / "ro.txt";
    // Written again in each round because the move case takes the source away when it succeeds.
    WriteFileText(src, "new");
    WriteFileText(ro, "keep");
    ::chmod(ro.c_str(), 0444);

    // The argument of Strict is the silent flag: false raises, true gives false with errno. EACCES
    // comes from the rule itself, since POSIX lets the owner of a folder replace or remove a
    // read-only file in it.
    TRaisedError r = OSErrorOf([&] { c.call(ro, TFileRules::Strict(false)); });
    EXPECT_EQ(r.ClassName, "EOSError");
    EXPECT_EQ(r.OSCode, EACCES);
    errno = 0;
    EXPECT_FALSE(c.call(ro, TFileRules::Strict(true)));
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(ReadFileText(ro), "keep");
    // Matters for the refused move: the source must still be there.
    EXPECT_EQ(ReadFileText(src), "new");

    // Without the rule the read-only file goes like any other.
    ASSERT_TRUE(c.call(ro, TFileRules()));
    if (c.removesTarget) {
      EXPECT_FALSE(Exists(ro));
    } else {
      EXPECT_EQ(ReadFileText(ro), "new");
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  // clearReadOnly still deletes under the rule, in a tree as well.
  fs::create_directories(Work() / "t" / "sub");
  WriteFileText(Work() / "t" / "sub" / "f.txt", "x");
  ::chmod((Work() / "t" / "sub" / "f.txt").c_str(), 0444);
  EXPECT_TRUE(DeleteDirectory((Work() / "t").string(), true, true, TFileRules::Strict(false)));
  EXPECT_FALSE(Exists(Work() / "t"));
}

TEST_F(FileUtilsTest, WriteThroughLinksRewritesTheTargetOfALinkNamedAsTarget) {
  fs::path src = Work() / "src.txt";
  WriteFileText(src, "payload");
  fs::path real = Work() / "real.txt";
  WriteFileText(real, "old");
  fs::path link = Work() / "link.txt";
  fs::create_symlink(real, link);
  // Under the strict rules a link named as the target is followed: it stays a link, and the file
  // behind it gets the new text.
  ASSERT_TRUE(CopyFile(src.string(), link.string(), false, TFileRules::Strict(false)));
  EXPECT_TRUE(IsLink(link));
  EXPECT_EQ(ReadFileText(real), "payload");
  EXPECT_FALSE(
      CopyFile(src.string(), link.string(), true, TFileRules::Strict(true)));  // still exists

  // Nothing is created through a dangling link.
  fs::path dangling = Work() / "dangling.txt";
  fs::create_symlink(Work() / "missing.txt", dangling);
  errno = 0;
  // The link is followed, but its file does not exist. Failing with ENOENT keeps the copy from
  // creating a file at a place the caller did not name.
  EXPECT_FALSE(CopyFile(src.string(), dangling.string(), false, TFileRules::Strict(true)));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(Exists(Work() / "missing.txt"));
  EXPECT_TRUE(IsLink(dangling));

  // A link to a folder: the folder is no file to rewrite.
  fs::path dirLink = Work() / "dir-link";
  fs::create_directory_symlink(Outside(), dirLink);
  errno = 0;
  // Following this link ends at a folder, hence EISDIR; the link is neither replaced nor used as a
  // place to put the file.
  EXPECT_FALSE(CopyFile(src.string(), dirLink.string(), false, TFileRules::Strict(true)));
  EXPECT_EQ(errno, EISDIR);
  ExpectOutsideUntouched();
}

TEST_F(FileUtilsTest, DeepTreesAreCopiedAndMergedWithFewDescriptors) {
  // A tree far deeper than the descriptors left to the process: copying and merging walk it
  // by names, so the depth does not cost descriptors. Run in a child: the limit is per process.
  fs::path deepest = Work() / "src";
  // A walk that kept one descriptor open per level would run out long before level 64.
  for (int level = 0; level < 64; ++level) deepest /= "d";
  fs::create_directories(deepest);
  WriteFileText(deepest / "f.txt", "deep");
  // In this style the child starts the program afresh and runs this test from its beginning, so it
  // has a root folder of its own. That is why it can lower the limit and call TearDown without
  // disturbing the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int highest = 0;
        for (const auto& e : fs::directory_iterator("/proc/self/fd"))
          highest = std::max(highest, std::atoi(e.path().filename().c_str()));
        // Fill the gaps below the highest open descriptor: only the 16 above it stay free.
        for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) {
          // dup returns the lowest free number. With 0, 1, 2 and 5 open it gives 3, then 4, then
          // 6; the first one above the highest shows that the gaps are filled, and that one is
          // closed again.
          if (fd > highest) {
            ::close(fd);
            break;
          }
        }
        struct rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(highest) + 16;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        bool copied =
            CopyDirectory((Work() / "src").string(), (Work() / "copy").string(), false, true);
        bool merged = copied && MoveDirectory((Work() / "copy").string(),
                                              (Work() / "merged").string(), true, true);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        std::string moved = (Work() / "merged").string() +
                            deepest.string().substr((Work() / "src").string().size());
        bool ok =
            merged && ReadFileText(fs::path(moved) / "f.txt") == "deep" && !Exists(Work() / "copy");
        TearDown();
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FileUtilsTest, TreeCopiesNeverWriteThroughLinksInTheTargetWhateverTheRules) {
  // The strict rules let a single-file copy write through a link named as its target. Inside a
  // tree the caller did not name the link, so both rule sets must replace it.
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict);
    fs::path src = Work() / "src";
    fs::create_directories(src / "sub");
    WriteFileText(src / "a.txt", "A");
    WriteFileText(src / "sub" / "b.txt", "B");
    fs::path dst = Work() / "dst";
    fs::create_directories(dst);
    fs::create_symlink(Outside() / "keep.txt", dst / "a.txt");  // a file link where a.txt goes
    TFileRules rules = strict ? TFileRules::Strict(true) : TFileRules();
    // Strict(true) is silent already; the plain rules are not, and the calls below expect false
    // with errno.
    rules.Silent = true;
    ASSERT_TRUE(CopyDirectory(src.string(), dst.string(), true, rules));
    EXPECT_FALSE(IsLink(dst / "a.txt"));
    EXPECT_EQ(ReadFileText(dst / "a.txt"), "A");
    ExpectOutsideUntouched();

    // A folder link where a folder goes: refused, for copies and merges alike.
    fs::remove_all(dst / "sub");
    fs::create_directory_symlink(Outside(), dst / "sub");
    errno = 0;
    EXPECT_FALSE(CopyDirectory(src.string(), dst.string(), true, rules));
    // Unlike the file link a.txt, a link in the place of a folder is not replaced: the operation
    // stops with ELOOP.
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(MoveDirectory(src.string(), dst.string(), true, rules));
    EXPECT_EQ(errno, ELOOP);
    ExpectOutsideUntouched();
    std::error_code ec;
    // The second round builds both trees again and would throw on creating dst/a.txt if the old
    // entry were still there.
    fs::remove_all(src, ec);
    fs::remove_all(dst, ec);
  }
}

TEST_F(FileUtilsTest, CopyDirectoryWithoutOverwriteKeepsExistingFiles) {
  fs::path src = MakeTree();
  fs::path dst = Work() / "dst";
  fs::create_directories(dst / "sub");
  WriteFileText(dst / "sub" / "b.txt", "mine");
  TFileRules keep;
  // Makes overwrite = false effective for files and links in a tree. The strict rules are expected
  // to act alike, so the loop runs both.
  keep.TreeCopyKeepsExisting = true;
  for (const TFileRules& rules : {keep, TFileRules::Strict(false)}) {
    // A clash stops the copy with EEXIST instead of skipping the file. Entries copied before the
    // clash stay, so the second round may stop at another one; b.txt has to keep its text either
    // way.
    TRaisedError r = OSErrorOf([&] { CopyDirectory(src.string(), dst.string(), false, rules); });
    EXPECT_EQ(r.ClassName, "EOSError");
    EXPECT_EQ(r.OSCode, EEXIST);
    EXPECT_EQ(ReadFileText(dst / "sub" / "b.txt"), "mine");
  }
  // A link already copied is not replaced either.
  fs::path links = Work() / "links";
  fs::create_directories(links);
  // The link leads nowhere, which does not matter: its text is what gets copied and compared.
  fs::create_symlink("first", links / "l");
  fs::path again = Work() / "again";
  ASSERT_TRUE(CopyDirectory(links.string(), again.string(), false, keep));
  fs::remove(links / "l");
  fs::create_symlink("second", links / "l");
  keep.Silent = true;
  errno = 0;
  EXPECT_FALSE(CopyDirectory(links.string(), again.string(), false, keep));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(fs::read_symlink(again / "l"), "first");
  // TreeCopyKeepsExisting gives way when overwriting is asked for.
  ASSERT_TRUE(CopyDirectory(src.string(), dst.string(), true, keep));
  EXPECT_EQ(ReadFileText(dst / "sub" / "b.txt"), "B");
  ExpectOutsideUntouched();
}

TEST_F(FileUtilsTest, PlainCopyDirectoryReplacesFilesAndLinksWhateverOverwriteSays) {
  fs::path src = MakeTree();
  fs::path links = Work() / "links";
  fs::create_directories(links);
  fs::create_symlink("first", links / "l");
  fs::path again = Work() / "again";
  ASSERT_TRUE(CopyDirectory(links.string(), again.string(), false));
  fs::path dst = Work() / "dst";
  fs::create_directories(dst / "sub");
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent);
    // A different text in each round, so that the link read below cannot be one left from the
    // round before.
    const std::string text = silent ? "third" : "second";
    fs::remove(links / "l");
    fs::create_symlink(text, links / "l");
    WriteFileText(dst / "sub" / "b.txt", "mine");
    // Overwrite is false and b.txt exists, yet the plain call replaces it and succeeds. Callers
    // who want existing files kept have to set TreeCopyKeepsExisting.
    EXPECT_TRUE(CopyDirectory(src.string(), dst.string(), false, silent));
    EXPECT_EQ(ReadFileText(dst / "sub" / "b.txt"), "B");
    EXPECT_TRUE(CopyDirectory(links.string(), again.string(), false, silent));
    EXPECT_EQ(fs::read_symlink(again / "l"), text);
  }
  ExpectOutsideUntouched();
}

TEST_F(FileUtilsTest, CreateMissingFoldersAndFullPathMessages) {
  fs::path src = MakeTree();
  fs::path deep = Work() / "x" / "y" / "z";
  errno = 0;
  // Both x and y are missing above the target. The plain copy makes the target folder itself, as
  // other tests show, but not its parents.
  EXPECT_FALSE(CopyDirectory(src.string(), deep.string(), true, true));
  EXPECT_EQ(errno, ENOENT);
  TFileRules rules;
  rules.CreateMissingFolders = true;
  ASSERT_TRUE(CopyDirectory(src.string(), deep.string(), true, rules));
  EXPECT_EQ(ReadFileText(deep / "sub" / "deep" / "c.txt"), "C");

  // Changes the wording, not the check: the name in quotes becomes the whole path, with a closing
  // separator cut off.
  rules.FullPathInMessages = true;
  TRaisedError r =
      OSErrorOf([&] { CopyDirectory(src.string(), (src / "in").string(), true, rules); });
  EXPECT_EQ(r.Message, "\"" + src.string() + "\" folder cannot be copied into itself");
  r = OSErrorOf([&] { MoveDirectory(src.string() + "/", (src / "in").string(), true, rules); });
  EXPECT_EQ(r.Message, "\"" + src.string() + "\" folder cannot be moved into itself");

  // Accepts a closing separator, makes all missing levels and also succeeds when the folder is
  // already there. A file in the middle of the path gives false.
  EXPECT_TRUE(ForceDirectories((Work() / "p" / "q" / "r/").string()));
  EXPECT_TRUE(fs::is_directory(Work() / "p" / "q" / "r"));
  EXPECT_TRUE(ForceDirectories((Work() / "p").string()));
  WriteFileText(Work() / "file", "f");
  EXPECT_FALSE(ForceDirectories((Work() / "file" / "sub").string()));
}

TEST_F(FileUtilsTest, CopyFileHandlesNamesAtTheLengthLimit) {
  // The temporary sibling of a long name must still fit the name limit.
  const std::string name(250, 'n');
  fs::path src = Work() / "src.txt";
  WriteFileText(src, "long");
  // Common Linux file systems allow 255 bytes for a name. The random part of a temporary name
  // alone takes 6, and 250 + 6 = 256 is already too long, so the temporary name has to shorten the
  // one it is made from.
  ASSERT_TRUE(CopyFile(src.string(), (Work() / name).string(), false));
  EXPECT_EQ(ReadFileText(Work() / name), "long");
  ASSERT_TRUE(CopyFile(src.string(), (Work() / name).string(), false, TFileRules::Strict(false)));
  fs::create_symlink(src, Work() / "l");
  // The long name now belongs to a file, so the new link has to take its place, again without
  // exceeding the limit.
  ASSERT_TRUE(CopySymbolicLink((Work() / "l").string(), (Work() / name).string(), true));
  EXPECT_TRUE(IsLink(Work() / name));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(Work())) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"src.txt", name, "l"}));  // no temporary left
}

TEST_F(FileUtilsTest, CopySymbolicLinkReplacesOnlyWithOverwrite) {
  fs::path link = Work() / "link";
  fs::create_symlink("relative/target", link);
  fs::path copy = Work() / "copy";
  WriteFileText(copy, "file");
  errno = 0;
  // Failures show as false with errno here; this call takes neither a silent flag nor rules.
  EXPECT_FALSE(CopySymbolicLink(link.string(), copy.string(), false));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFileText(copy), "file");
  ASSERT_TRUE(CopySymbolicLink(link.string(), copy.string(), true));
  ASSERT_TRUE(IsLink(copy));
  EXPECT_EQ(fs::read_symlink(copy), "relative/target");  // the text is kept as it is
  fs::create_directories(Work() / "folder");
  errno = 0;
  // Overwriting covers files and links, not folders: even an empty one stays and gives EISDIR.
  EXPECT_FALSE(CopySymbolicLink(link.string(), (Work() / "folder").string(), true));
  EXPECT_EQ(errno, EISDIR);
  errno = 0;
  EXPECT_FALSE(CopySymbolicLink((Work() / "none").string(), (Work() / "x").string(), true));
  EXPECT_EQ(errno, ENOENT);
  // The recogniser takes the bare file name, not the path, and has to agree with the template that
  // builds such names.
  EXPECT_TRUE(IsTemporaryFileName(
      fs::path(TemporaryFileTemplate((Work() / "x").string())).filename().string()));
}

TEST_F(FileUtilsTest, BackupUnderStrictRules) {
  fs::path file = Work() / "model.tvp";
  fs::path backup = Work() / "model.~tvp";
  WriteFileText(file, "v1");
  WriteFileText(backup, "old");
  ::chmod(backup.c_str(), 0444);
  // A read-only older backup is kept whole under the rule; plainly it is replaced.
  EXPECT_EQ(MakeBackupCopy(file.string(), {}, TFileRules::Strict(false)), "");
  EXPECT_EQ(ReadFileText(backup), "old");
  EXPECT_EQ(MakeBackupCopy(file.string()), backup.string());
  EXPECT_EQ(ReadFileText(backup), "v1");

  // Restoring over a link rewrites the linked file under the rule.
  fs::path real = Work() / "real.tvp";
  WriteFileText(real, "broken");
  fs::path link = Work() / "link.tvp";
  fs::create_symlink(real, link);
  // Restoring follows the same rule as CopyFile: the link stays and real.tvp gets the text of the
  // backup.
  EXPECT_TRUE(RestoreBackupCopy(link.string(), backup.string(), TFileRules::Strict(false)));
  EXPECT_TRUE(IsLink(link));
  EXPECT_EQ(ReadFileText(real), "v1");
  // Under the plain rules the restored file takes the place of the link itself.
  EXPECT_TRUE(RestoreBackupCopy(link.string(), backup.string()));
  EXPECT_FALSE(IsLink(link));
  EXPECT_EQ(ReadFileText(link), "v1");

  // A pipe as the backup is no backup: nothing blocks.
  fs::path pipe = Work() / "pipe.~tvp";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Opening the pipe to read the backup would wait for a writer, so it has to be turned down by
  // its type first.
  EXPECT_FALSE(RestoreBackupCopy(file.string(), pipe.string(), TFileRules::Strict(false)));
  EXPECT_EQ(ReadFileText(file), "v1");
}

// A temporary file of path as a writer makes it, with the random part given; old sets its
// last change an hour back (the writer died a while ago).
std::string MakeTemporary(const fs::path& path, std::string_view random, bool old) {
  std::string name = TemporaryFileTemplate(path.string());
  // The last six characters of the template are the part that varies. Filling them in by hand
  // gives the tests a name they know beforehand.
  name.replace(name.size() - 6, 6, random);
  WriteFileText(name, "part");
  if (old) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    // utimensat takes the access time and the modification time as a pair, in that order, so both
    // are moved back by 3600 seconds.
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, name.c_str(), times, 0);
  }
  return name;
}

TEST_F(FileUtilsTest, StaleTemporaryFilesAreThoseNobodyHoldsThatAreOld) {
  const fs::path doc = Work() / "doc.txt";
  WriteFileText(doc, "v1");
  // Each file differs from the stale one in a single respect: held is locked, young is recent,
  // other belongs to another document, and longer belongs to one whose name merely begins with
  // "doc.txt".
  const std::string dead = MakeTemporary(doc, "AAAAAA", true);
  const std::string held = MakeTemporary(doc, "BBBBBB", true);
  const std::string young = MakeTemporary(doc, "CCCCCC", false);
  const std::string other = MakeTemporary(Work() / "other.txt", "DDDDDD", true);
  const std::string longer = MakeTemporary(Work() / "doc.txt.x", "EEEEEE", true);
  // A writer at work holds its file's lock.
  const int writer = ::open(held.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // The lock belongs to this open file and lasts until it is closed near the end of the test.
  ASSERT_TRUE(LockTemporaryFile(writer, held));

  // Counts the files removed. Just dead is old, unlocked and made for exactly this document.
  EXPECT_EQ(RemoveStaleTemporaries(doc.string()), 1);
  EXPECT_FALSE(Exists(dead));
  EXPECT_TRUE(Exists(held));
  EXPECT_TRUE(Exists(young));
  EXPECT_TRUE(Exists(other));
  EXPECT_TRUE(Exists(longer));
  // The whole folder: every stale one, and still none at work or young.
  EXPECT_EQ(RemoveStaleTemporariesIn(Work().string()), 2);
  EXPECT_FALSE(Exists(other));
  EXPECT_FALSE(Exists(longer));
  EXPECT_TRUE(Exists(held));
  EXPECT_TRUE(Exists(young));
  EXPECT_EQ(ReadFileText(doc), "v1");
  ::close(writer);
  // Closing the writer released the lock, so held is now merely old and goes as well.
  EXPECT_EQ(RemoveStaleTemporaries(doc.string()), 1);
  EXPECT_FALSE(Exists(held));
}

// A check for stale files holds the lock of a file it looks at for a moment; a writer that
// created the file just then must still get its lock.
TEST_F(FileUtilsTest, AWriterGetsTheLockOfItsTemporaryFileWhileACheckHoldsIt) {
  const std::string name = MakeTemporary(Work() / "doc.txt", "AAAAAA", false);
  const int check = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  // Opened separately, not duplicated: flock locks belong to the open file, so two openings
  // compete even within one process.
  const int writer = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(check, 0);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(check, LOCK_EX | LOCK_NB), 0);
  // Closing the descriptor frees the lock after 50 ms. The writer asks for it while it is taken,
  // so it has to wait or try again rather than give up at the first refusal.
  std::thread done([check] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::close(check);
  });
  EXPECT_TRUE(LockTemporaryFile(writer, name));
  // Has to be joined before it goes out of scope, or the program ends. From here on the checking
  // side is closed, so a refusal below is due to the writer's lock.
  done.join();
  // The writer holds it now: the file is not stale, however old.
  const int again = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_NE(::flock(again, LOCK_EX | LOCK_NB), 0);
  ::close(again);
  ::close(writer);
}

// The file is open to a check for stale files from its creation until its writer has the
// lock: a writer whose file was removed in between learns it and makes another.
TEST_F(FileUtilsTest, AWriterLearnsThatItsTemporaryFileWasRemovedBeforeItWasLocked) {
  const std::string name = MakeTemporary(Work() / "doc.txt", "AAAAAA", false);
  const int writer = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ::unlink(name.c_str());
  // An open file can still be locked after its name is gone, so getting the lock proves nothing by
  // itself. The name must also still lead to the file that was opened.
  EXPECT_FALSE(LockTemporaryFile(writer, name));
  // Another file under the name meanwhile is not the writer's either.
  WriteFileText(name, "another");
  // The name exists again, so testing for that is not enough either; it must be the same file. The
  // writer keeps the old one open, so its inode number cannot pass to the new file.
  EXPECT_FALSE(LockTemporaryFile(writer, name));
  ::close(writer);
}

TEST_F(FileUtilsTest, CopyFileOverAFileRemovesTheLeftoversOfEarlierCopiesThatDied) {
  WriteFileText(Work() / "src.txt", "new");
  WriteFileText(Work() / "dst.txt", "old");
  // Old and locked by nobody, which makes it stale by the rules of RemoveStaleTemporaries.
  const std::string dead = MakeTemporary(Work() / "dst.txt", "AAAAAA", true);
  // Replacing dst.txt also clears away the stale temporaries of that name, so they do not pile up
  // without a separate clean-up call.
  ASSERT_TRUE(CopyFile((Work() / "src.txt").string(), (Work() / "dst.txt").string(), false, false));
  EXPECT_EQ(ReadFileText(Work() / "dst.txt"), "new");
  EXPECT_FALSE(Exists(dead));
}

}  // namespace
}  // namespace qz
