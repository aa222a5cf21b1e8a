/*
 * Runs the file storages on real temporary folders and compares what they answer with what the
 * file system then holds. Small helpers build a connected root storage, reach its IQZFileStorage
 * interface and turn listings and streams into plain values. The tests lay out files through the
 * folder helper or direct system calls, act through the interface, and usually read the result
 * back past the storage, so that a wrong answer and a wrong effect both show. A path is set before
 * Connect, because changing it drops the connection. The later tests stack child storages on a
 * parent, which has to be connected first, and check that paths, links and embedded NULs cannot
 * lead a child out of its root.
 */
#include "storage/file_storage_engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/testing/error_of.h"
#include "core/text/date_periods.h"
#include "storage/file_infos.h"
#include "storage/file_storage_common.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::TTempFolder;

using testing::ErrorOf;

// The inner cast names the base through which IQZFileStorage is reached. Both casts are resolved
// at compile time, so nothing is asked of the object as As would do.
Ref<IQZFileStorage> AsStorage(const Ref<TQZCustomFileStorage>& s) {
  return Ref<IQZFileStorage>(
      static_cast<IQZFileStorage*>(static_cast<IQZRootFileStorage*>(s.get())));
}

// The path comes before Connect because a changed root path disconnects the storage again.
Ref<TQZSimpleRootFileStorage> RootStorage(const std::string& rootPath) {
  Ref<TQZSimpleRootFileStorage> s = Make<TQZSimpleRootFileStorage>();
  s->SetRootPath(rootPath);
  s->Connect();
  return s;
}

// The buffer is sized from the stream and the position is set back to 0, so the whole content
// comes back wherever the stream stood before.
std::string ReadAll(IQZStream& s) {
  std::string out(static_cast<size_t>(s.get_Size()), '\0');
  s.set_Position(0);
  s.ReadBuffer(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()));
  return out;
}

// Writes at the current position without rewinding, so on a freshly created file the text starts
// at the beginning.
void WriteAll(IQZStream& s, std::string_view text) {
  s.WriteBuffer(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Runs the enumerator to its end, so a second call on it needs a Reset first. Folder order is not
// defined, hence the sort. It goes by byte value: ".hidden" comes before "B.txt", and "B.txt"
// before "a.csv".
std::vector<std::string> Names(IQZFileInfoEnumerator& e) {
  std::vector<std::string> names;
  while (e.MoveNext()) names.push_back(e.get_CurrentInfo()->get_FileName());
  std::sort(names.begin(), names.end());
  return names;
}

// The test framework builds a new fixture object for each test, so every test starts with its own
// folder and sees no files of another one.
class StorageTest : public ::testing::Test {
 protected:
  TTempFolder dir;
};

// ---------------------------------------------------------------------------------------

// The attribute set is one byte on the wire: bit n for attribute n.
TEST(FileStorage, AttributeSetIsOneByteWithBitNForAttributeN) {
  // Checked while building: a set that grew past one byte would stop the compilation instead of
  // failing at run time.
  static_assert(sizeof(TQZFileInfoAttributes) == 1);
  EXPECT_EQ(TQZFileInfoAttributes{fiaReadOnly}.Bits(), 1);
  EXPECT_EQ(TQZFileInfoAttributes{fiaHidden}.Bits(), 2);
  EXPECT_EQ(TQZFileInfoAttributes{fiaDirectory}.Bits(), 4);
  // The named sets are sums of the single bits: fiaFilesOnly is read-only 1 plus hidden 2, giving
  // 3, and fiaAnyFile adds directory 4, giving 7. A changed constant would alter the filters of
  // the listings as well as the stored byte.
  const struct {
    TQZFileInfoAttributes set;
    unsigned bits;
  } cases[] = {{fiaNone, 0},          {fiaNormalFilesOnly, 1},
               {fiaFilesOnly, 3},     {fiaNormalDirectoriesOnly, 4},
               {fiaAnyNormalFile, 5}, {fiaDirectoriesOnly, 6},
               {fiaAnyFile, 7}};
  for (const auto& c : cases) EXPECT_EQ(c.set.Bits(), c.bits);
  // The way back from the byte: 5 is 4 + 1, directory and read-only.
  EXPECT_EQ(TQZFileInfoAttributes::FromBits(5), fiaAnyNormalFile);
}

TEST(FileStorage, UnconnectedStorageRefusesWork) {
  Ref<TQZSimpleRootFileStorage> s = Make<TQZSimpleRootFileStorage>();
  // The Ref returned by AsStorage is gone at the end of this statement. The plain reference stays
  // valid because s still holds the object, a pattern used by the tests below too.
  IQZFileStorage& fs = *AsStorage(s);
  EXPECT_FALSE(fs.get_Connected());
  // Such a file may well exist on the machine; the answer is false because of the missing
  // connection, not because of the path.
  EXPECT_FALSE(fs.FileExists("/etc/hostname"));
  EXPECT_FALSE(fs.DeleteFile("/nonexistent/x"));
  // Calls that must hand back an object or create something raise an error carrying the path as
  // given, while the yes-or-no calls around them answer false.
  EXPECT_EQ(ErrorOf([&] { fs.GetFileInfo("a.txt"); }), "Error accessing file: a.txt");
  EXPECT_EQ(ErrorOf([&] { fs.CreateFile("a.txt"); }), "Failed to create file: a.txt");
  EXPECT_EQ(ErrorOf([&] { fs.OpenFile("a.txt"); }), "Failed to open file: a.txt");
  EXPECT_EQ(ErrorOf([&] { fs.ForceDirectories("d"); }), "Failed to create folder: d");
  // Here there is no path to report and no value that could stand for a failure, so the error
  // names the connection itself.
  EXPECT_EQ(ErrorOf([&] { fs.get_RootPath(); }), "File storage not connected");
  EXPECT_EQ(ErrorOf([&] { fs.get_FileInfoList(); }), "File storage not connected");
  std::string abs;
  EXPECT_EQ(ErrorOf([&] { fs.TryGetAbsolutePath("x", abs); }), "File storage not connected");
  TDateTime t;
  // The last argument asks for false instead of an exception when the time cannot be read.
  EXPECT_FALSE(fs.GetFileTime("x", t, true));
  EXPECT_FALSE(fs.RenameFile("a", "b", true));
  // The third argument of CopyFile permits overwriting and does not silence errors, so this call
  // still raises. The silencing flag is the fourth.
  EXPECT_EQ(ErrorOf([&] { fs.CopyFile("a", "b", true); }), "Error accessing file: a");
  // The error names the storage as its sender.
  try {
    // The same call was seen to raise above, so the catch block is reached.
    fs.CreateFile("a.txt");
  } catch (const EQZException& e) {
    // Both sides are brought to TQZObject pointers, because pointers to different bases of one
    // object need not hold the same address.
    EXPECT_EQ(e.Sender().get(), static_cast<TQZObject*>(s.get()));
  }
}

TEST_F(StorageTest, RootStoragePathMapping) {
  Ref<TQZSimpleRootFileStorage> s = RootStorage(dir.Path());
  IQZFileStorage& fs = *AsStorage(s);
  std::string abs;
  // A relative path is joined to the root folder, an absolute one is kept, backslashes become
  // slashes and dot parts are folded. In "sub/./b/../c" the "." drops out and ".." cancels "b",
  // which leaves "sub/c".
  struct Case {
    std::string in, out;
  } cases[] = {
      {"data\\a.txt", dir.Path() + "/data/a.txt"},
      {"/x/../y.txt", "/y.txt"},
      {"", ""},
      {"sub/./b/../c", dir.Path() + "/sub/c"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(fs.TryGetAbsolutePath(c.in, abs));
    EXPECT_EQ(abs, c.out) << c.in;
  }
  // A leading separator of either kind makes a path absolute. The empty path counts as absolute
  // too: it stands for the level above "/", which is why it maps to itself in the table.
  EXPECT_TRUE(fs.IsAbsolutePath("/a"));
  EXPECT_TRUE(fs.IsAbsolutePath("\\a"));
  EXPECT_TRUE(fs.IsAbsolutePath(""));
  EXPECT_FALSE(fs.IsAbsolutePath("a"));
  // The folder given to SetRootPath serves as the current directory for relative paths, not as a
  // boundary. The storage's own root stays empty, and an absolute path such as "/y.txt" reaches
  // the whole file system.
  EXPECT_EQ(fs.get_RootPath(), "");
  EXPECT_EQ(fs.get_CurrentDirectory(), dir.Path());
  EXPECT_TRUE(fs.DirectoryExists(""));
  EXPECT_TRUE(s.As<IQZRootFileStorage>());
  EXPECT_FALSE(s.As<IQZMountedDirectoriesInfo>());

  // The top level lists the one file-system root, only when directories are asked for.
  Ref<IQZFileInfoEnumerator> top = fs.get_FileInfoList()->GetFileInfos("", fiaAnyFile);
  ASSERT_TRUE(top->MoveNext());
  Ref<IQZFileInfo> root = top->get_CurrentInfo();
  EXPECT_EQ(root->get_FileName(), "/");
  EXPECT_EQ(root->get_Size(), 0);
  // The entry for "/" carries no attributes at all, not even the directory one, so callers cannot
  // recognise it by fiaDirectory.
  EXPECT_EQ(root->get_Attributes(), fiaNone);
  // An unknown time is NaN, which is unequal even to itself, so it has to be tested with isnan
  // rather than compared.
  EXPECT_TRUE(std::isnan(root->get_Time()));
  EXPECT_FALSE(top->MoveNext());
  EXPECT_FALSE(fs.get_FileInfoList()->GetFileInfos("", fiaNormalFilesOnly)->MoveNext());

  // Changing the root path disconnects; the same value keeps the connection.
  s->SetRootPath(dir.Path());
  EXPECT_TRUE(fs.get_Connected());
  s->SetRootPath("/");
  EXPECT_FALSE(fs.get_Connected());
}

TEST_F(StorageTest, CreateOpenAndReplaceFiles) {
  Ref<TQZSimpleRootFileStorage> s = RootStorage(dir.Path());
  IQZFileStorage& fs = *AsStorage(s);
  {
    // The inner block matters: f is the last reference to the stream, so the closing brace
    // releases it and that puts the finished file in place.
    Ref<IQZStream> f = fs.CreateFile("new.txt");
    WriteAll(*f, "first");
    EXPECT_FALSE(dir.Exists("new.txt"));  // a new file appears only when it is complete
  }
  EXPECT_EQ(dir.Read("new.txt"), "first");
  ::chmod((dir / "new.txt").c_str(), 0640);
  {
    // Rewriting an existing file: the old content stays whole until the stream is released.
    Ref<IQZStream> f = fs.CreateFile("new.txt");
    WriteAll(*f, "second version");
    EXPECT_EQ(dir.Read("new.txt"), "first");
  }
  EXPECT_EQ(dir.Read("new.txt"), "second version");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "new.txt").c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type. The replacement has to take over
  // mode 0640 from the file it replaces, since a newly made file would get a mode of its own.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  Ref<IQZFileInfoEnumerator> e = fs.get_FileInfoList()->GetFileInfos(dir.Path(), fiaAnyFile);
  // fiaAnyFile includes hidden entries, so a leftover with a leading dot would show up here as
  // well.
  EXPECT_EQ(Names(*e), std::vector<std::string>{"new.txt"});  // no temporary file is left

  Ref<IQZStream> r = fs.OpenFile("new.txt");
  EXPECT_EQ(ReadAll(*r), "second version");
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The wording after the code comes from the system and is left out of the comparison. Code
  // 9 is EBADF: the stream was opened for reading.
  EXPECT_EQ(ErrorOf([&] { WriteAll(*r, "x"); }).rfind("System error, (OS Code 9):", 0), 0u);
  Ref<IQZStream> rw = fs.OpenFile("new.txt", fomOpenReadWrite);
  // Cuts "second version" to its first 6 bytes. The change is visible at once while rw is still
  // open, because OpenFile works on the file in place, unlike CreateFile.
  rw->set_Size(6);
  EXPECT_EQ(dir.Read("new.txt"), "second");
  // Code 2 is ENOENT; opening does not create a missing file.
  EXPECT_EQ(ErrorOf([&] { fs.OpenFile("missing.txt"); }).rfind("System error, (OS Code 2):", 0),
            0u);
}

TEST_F(StorageTest, RenameCopyMoveDelete) {
  Ref<TQZSimpleRootFileStorage> s = RootStorage(dir.Path());
  IQZFileStorage& fs = *AsStorage(s);
  dir.Write("a.txt", "A");
  dir.Write("b.txt", "B");
  // A rename never replaces an existing file.
  EXPECT_EQ(
      ErrorOf([&] { fs.RenameFile("a.txt", "b.txt"); }).rfind("System error, (OS Code 17)", 0), 0u);
  // The same refusal as above, with the flag that turns the error into a false result.
  EXPECT_FALSE(fs.RenameFile("a.txt", "b.txt", true));
  EXPECT_TRUE(fs.RenameFile("a.txt", "c.txt"));
  EXPECT_EQ(dir.Read("c.txt"), "A");

  // Overwriting is not permitted here and errors are silenced, so the existing target leads to
  // false and has to keep its content.
  EXPECT_FALSE(fs.CopyFile("c.txt", "b.txt", false, true));
  EXPECT_EQ(dir.Read("b.txt"), "B");
  EXPECT_TRUE(fs.CopyFile("c.txt", "b.txt", true));
  EXPECT_EQ(dir.Read("b.txt"), "A");
  // The target's folder is missing and a copy does not create it.
  EXPECT_TRUE(fs.CopyFile("c.txt", "sub-missing/x.txt", true, true) == false);

  EXPECT_TRUE(fs.MoveFile("b.txt", "moved.txt", false));
  EXPECT_FALSE(dir.Exists("b.txt"));
  // A missing source is reported with the storage's own message, not with a system error code.
  EXPECT_EQ(ErrorOf([&] { fs.MoveFile("b.txt", "z.txt", false); }), "No such file");
  EXPECT_FALSE(fs.MoveFile("b.txt", "z.txt", false, true));

  // Read-only files go only when their attributes may be cleared.
  ASSERT_TRUE(fs.SetFileAttributes("moved.txt", TQZFileInfoAttributes{fiaReadOnly}));
  EXPECT_TRUE(fs.GetFileInfo("moved.txt")->get_Attributes().Contains(fiaReadOnly));
  // The second argument says whether a read-only attribute may be cleared first; with false the
  // file stays. The default used below clears it and deletes the file.
  EXPECT_FALSE(fs.DeleteFile("moved.txt", false, true));
  EXPECT_TRUE(dir.Exists("moved.txt"));
  EXPECT_TRUE(fs.DeleteFile("moved.txt"));
  EXPECT_FALSE(dir.Exists("moved.txt"));
  EXPECT_EQ(ErrorOf([&] { fs.DeleteFile("moved.txt"); }).rfind("System error, (OS Code 2)", 0), 0u);
}

TEST_F(StorageTest, Directories) {
  Ref<TQZSimpleRootFileStorage> s = RootStorage(dir.Path());
  IQZFileStorage& fs = *AsStorage(s);
  // CreateDirectory makes a single level, so with "x" missing it answers false without raising.
  // ForceDirectories makes the whole chain.
  EXPECT_FALSE(fs.CreateDirectory("x/y"));
  EXPECT_TRUE(fs.ForceDirectories("x/y"));
  dir.Write("x/y/f.txt", "F");
  dir.Write("x/g.txt", "G");
  EXPECT_TRUE(fs.CopyDirectory("x", "copy", false));
  EXPECT_EQ(dir.Read("copy/y/f.txt"), "F");
  // A target inside the source would keep growing the tree being copied. The message gives the
  // resolved path, not the one passed in.
  EXPECT_EQ(ErrorOf([&] { fs.CopyDirectory("x", "x/inner", false); }),
            "\"" + dir.Path() + "/x\" folder cannot be copied into itself");
  EXPECT_FALSE(fs.CopyDirectory("x", "x/inner", false, true));
  // The silencing flag does not cover a missing source folder: this raises, although copying a
  // folder into itself just above answers false with the same flags.
  EXPECT_EQ(ErrorOf([&] { fs.CopyDirectory("nothere", "n", false, true); }),
            "\"" + dir.Path() + "/nothere\" folder does not exist");
  EXPECT_FALSE(fs.CopyDirectory("x", "copy", false, true));  // files exist, no overwrite

  EXPECT_TRUE(fs.MoveDirectory("copy", "moved", false));
  EXPECT_TRUE(fs.DirectoryExists("moved/y"));
  dir.Write("x/g.txt", "G2");
  // "moved" already holds g.txt with "G" and the folder y. With overwriting permitted the entries
  // are merged, "G2" replaces "G", and the emptied source folder disappears.
  EXPECT_TRUE(fs.MoveDirectory("x", "moved", true));  // merged entry by entry
  EXPECT_EQ(dir.Read("moved/g.txt"), "G2");
  EXPECT_FALSE(fs.DirectoryExists("x"));

  // The second argument permits removing a folder with its contents. Without it the filled folder
  // is refused, here as false because of the silencing flag.
  EXPECT_FALSE(fs.RemoveDirectory("moved", false, true, true));
  EXPECT_TRUE(fs.RemoveDirectory("moved", true));
  EXPECT_FALSE(fs.DirectoryExists("moved"));
  EXPECT_EQ(ErrorOf([&] { fs.GetDirectoryInfo("moved"); }), "\"moved\" directory does not exist");
}

TEST_F(StorageTest, TimesAndAttributes) {
  Ref<TQZSimpleRootFileStorage> s = RootStorage(dir.Path());
  IQZFileStorage& fs = *AsStorage(s);
  TDateTime t = 0;
  EXPECT_FALSE(fs.GetFileTime("missing.txt", t, true));
  EXPECT_EQ(ErrorOf([&] { fs.GetFileTime("missing.txt", t); }),
            "\"missing.txt\" file does not exist");
  dir.MakeDir("folder");
  // A folder does not count as a file for the time queries and gives the same message as a missing
  // name.
  EXPECT_EQ(ErrorOf([&] { fs.GetFileTime("folder", t); }), "\"folder\" file does not exist");

  dir.Write("f.txt", "123");
  const int64_t ms = 1700000000123;  // 2023-11-14 22:13:20.123 UTC
  fs.SetFileDate("f.txt", ms);
  ASSERT_TRUE(fs.GetFileTimeUTC("f.txt", t));
  // Compared after converting back to whole milliseconds, so the floating-point date must keep the
  // .123 part exactly.
  EXPECT_EQ(DateTimeToUnixMs(t), ms);
  ASSERT_TRUE(fs.GetFileTime("f.txt", t));
  // Both sides are floating-point values that went through a local-time conversion, so they are
  // compared with a tolerance.
  EXPECT_NEAR(t, UtcToLocal(UnixMsToDateTime(ms)), 1e-8);
  // The creation time lies outside the test's control, so just its availability is checked.
  EXPECT_TRUE(fs.GetFileCreationTimeUTC("f.txt", t));
  EXPECT_EQ(ErrorOf([&] { fs.SetFileDate("none.txt", ms); }).rfind("System error, (OS Code 2)", 0),
            0u);

  Ref<IQZFileInfo> info = fs.GetFileInfo("f.txt");
  // An info asked for by path carries the full path as its name, whereas entries of a listing
  // carry the bare name.
  EXPECT_EQ(info->get_FileName(), dir / "f.txt");
  EXPECT_EQ(info->get_Size(), 3);
  EXPECT_EQ(info->get_Attributes(), fiaNone);
  EXPECT_FALSE(info.As<IQZDirectoryInfo>());
  EXPECT_TRUE(fs.GetDirectoryInfo("folder").As<IQZDirectoryInfo>());
  EXPECT_EQ(ErrorOf([&] { fs.GetFileInfo("folder"); }), "\"folder\" file does not exist");

  // Read-only is the absence of every write permission bit (tested on st_mode: root ignores it).
  ASSERT_TRUE(fs.SetFileAttributes("f.txt", TQZFileInfoAttributes{fiaReadOnly}));
  struct stat st {};
  ::stat((dir / "f.txt").c_str(), &st);
  // 0222 joins the write bits of owner, group and others. One remaining bit would mean that the
  // file no longer counts as read-only.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_TRUE(fs.SetFileAttributes("f.txt", fiaNone));
  ::stat((dir / "f.txt").c_str(), &st);
  // Clearing the attribute must give write permission back to the owner at least; the bits for
  // group and others are left open.
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  dir.Write(".hidden", "h");
  // A leading dot in the name is what makes a file hidden.
  EXPECT_EQ(fs.GetFileInfo(".hidden")->get_Attributes(), TQZFileInfoAttributes{fiaHidden});
  EXPECT_EQ(fs.GetDirectoryInfo("folder")->get_Attributes(), TQZFileInfoAttributes{fiaDirectory});
}

TEST_F(StorageTest, BackupAndRestore) {
  Ref<TQZSimpleRootFileStorage> s = RootStorage(dir.Path());
  IQZFileStorage& fs = *AsStorage(s);
  dir.Write("empty.xml", "");
  // An empty file has nothing to preserve: no backup is made and the empty result says so.
  EXPECT_EQ(fs.CreateBackupFile("empty.xml"), "");
  dir.Write("report.xml", "v1");
  // The tilde goes right after the last dot, so "report.xml" becomes "report.~xml". A name without
  // an extension gets ".~" appended, as "noext.~" shows below.
  EXPECT_EQ(fs.CreateBackupFile("report.xml"), dir / "report.~xml");
  EXPECT_EQ(dir.Read("report.~xml"), "v1");
  dir.Write("noext", "n");
  EXPECT_EQ(fs.CreateBackupFile("noext"), dir / "noext.~");
  dir.Write("report.xml", "v2");
  EXPECT_EQ(fs.CreateBackupFile("report.xml"), dir / "report.~xml");  // replaces the old backup
  EXPECT_EQ(dir.Read("report.~xml"), "v2");
  dir.Write("report.xml", "broken");
  EXPECT_TRUE(fs.RestoreBackupFile("report.xml", "report.~xml"));
  EXPECT_EQ(dir.Read("report.xml"), "v2");
  // A missing backup is an ordinary false, not an error.
  EXPECT_FALSE(fs.RestoreBackupFile("report.xml", "none.~xml"));
  fs.SetFileAttributes("report.xml", TQZFileInfoAttributes{fiaReadOnly});
  EXPECT_EQ(fs.CreateBackupFile("report.xml"), "");  // no backup of a read-only file
}

TEST_F(StorageTest, ListingsFilterAndMatch) {
  Ref<TQZSimpleRootFileStorage> s = RootStorage(dir.Path());
  IQZFileInfoList& list = *AsStorage(s)->get_FileInfoList();
  dir.Write("a.csv", "1");
  dir.Write("B.txt", "22");
  dir.Write("c.dat", "");
  dir.Write("README", "r");
  dir.Write(".hidden", "h");
  dir.Write("ro.txt", "ro");
  ::chmod((dir / "ro.txt").c_str(), 0444);
  dir.MakeDir("sub");
  dir.MakeDir(".hsub");
  // The dangling link and the fifo appear in none of the lists expected below: an entry must lead
  // to a regular file or a folder to be listed.
  ASSERT_EQ(::symlink("missing-target", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink((dir / "sub").c_str(), (dir / "linkdir").c_str()), 0);

  using V = std::vector<std::string>;
  EXPECT_EQ(Names(*list.GetFileInfos(dir.Path(), fiaNormalFilesOnly)),
            (V{"B.txt", "README", "a.csv", "c.dat", "ro.txt"}));
  // The directory bit adds folders to the normal files instead of replacing them. "ro.txt" is
  // listed although its bit is not in this set, so read-only does not filter, while hidden entries
  // need their own bit.
  EXPECT_EQ(Names(*list.GetFileInfos(dir.Path(), fiaNormalDirectoriesOnly)),
            (V{"B.txt", "README", "a.csv", "c.dat", "linkdir", "ro.txt", "sub"}));
  EXPECT_EQ(
      Names(*list.GetFileInfos(dir.Path(), fiaAnyFile)),
      (V{".hidden", ".hsub", "B.txt", "README", "a.csv", "c.dat", "linkdir", "ro.txt", "sub"}));
  // The pattern "*.*" matches names without a dot too, hence README. Folders and hidden files are
  // left out by default.
  EXPECT_EQ(Names(*list.GetFileInfosEx(dir.Path(), {"*.*"})),
            (V{"B.txt", "README", "a.csv", "c.dat", "ro.txt"}));
  // An entry is taken if one of the patterns fits, and letter case is ignored: "*.TXT" finds both
  // "B.txt" and "ro.txt".
  EXPECT_EQ(Names(*list.GetFileInfosEx(dir.Path(), {"*.csv", "*.TXT"})),
            (V{"B.txt", "a.csv", "ro.txt"}));
  EXPECT_EQ(Names(*list.GetFileInfosEx(dir.Path(), {"*.TXT"})), (V{"B.txt", "ro.txt"}));
  // Folders alone, without the hidden ".hsub". A link to a folder counts as a folder.
  EXPECT_EQ(Names(*list.GetDirectoryInfos(dir.Path())), (V{"linkdir", "sub"}));
  // A missing folder gives an empty listing instead of an error, so callers cannot tell it from an
  // empty folder this way.
  EXPECT_EQ(Names(*list.GetFileInfos(dir / "no-such-folder", fiaAnyFile)), V{});

  // The current entry is a live view; null after the end, empty before the start.
  Ref<IQZFileInfoEnumerator> e = list.GetFileInfosEx(dir.Path(), {"a.csv"});
  Ref<IQZFileInfo> view = e->get_CurrentInfo();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->get_FileName(), "");
  EXPECT_TRUE(std::isnan(view->get_Time()));
  ASSERT_TRUE(e->MoveNext());
  EXPECT_EQ(view->get_FileName(), "a.csv");
  EXPECT_EQ(view->get_Size(), 1);
  EXPECT_FALSE(std::isnan(view->get_Time()));
  // One object serves the entries in turn, so values needed after the next MoveNext must be copied
  // out, as Names does with the file name.
  EXPECT_EQ(e->get_CurrentInfo().get(), view.get());
  EXPECT_FALSE(e->MoveNext());
  EXPECT_FALSE(e->get_CurrentInfo());
  e->Reset();
  EXPECT_TRUE(e->MoveNext());  // starts again
}

TEST_F(StorageTest, ItemListsAreFixedCopies) {
  Ref<TQZSimpleRootFileStorage> s = RootStorage(dir.Path());
  IQZFileInfoList& list = *AsStorage(s)->get_FileInfoList();
  dir.Write("one.txt", "1");
  dir.MakeDir("d");
  // Declared outside the block so that it is still held when the list has been released.
  Ref<IQZFileInfo> kept;
  {
    Ref<IQZFileInfoItems> items = list.GetFileInfoItems(dir.Path());
    ASSERT_EQ(items->get_Count(), 1);
    kept = items->getFileInfo(0);
    EXPECT_EQ(kept->get_FileName(), "one.txt");
    // The upper bound in the message is the count less one: 0 for a single item, and -1 for the
    // empty list at the end of this test.
    EXPECT_EQ(ErrorOf([&] { items->getFileInfo(1); }),
              "Index value 1 of \"Items\" parameter is out of [0; 0] range");
    EXPECT_FALSE(items.As<IQZDirectoryInfoItems>());
    Ref<IQZDirectoryInfoItems> dirs = list.GetDirectoryItems(dir.Path());
    ASSERT_EQ(dirs->get_Count(), 1);
    EXPECT_EQ(dirs->getDirectoryInfo(0)->get_FileName(), "d");
    EXPECT_TRUE(dirs->getItem(0));
  }
  // The Ref keeps the pointer valid to ask about, but the item itself was disposed together with
  // its list. Holding an item is therefore not enough; its list has to be held too.
  EXPECT_TRUE(IsDisposed(kept.get()));  // items do not outlive their list
  Ref<IQZFileInfoItems> none = list.GetFileInfoItems(dir / "missing");
  EXPECT_EQ(ErrorOf([&] { none->getFileInfo(0); }),
            "Index value 0 of \"Items\" parameter is out of [0; -1] range");
}

bool StartsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// lstat describes the link itself where stat would describe its target, so a dangling link still
// answers true. A path that does not exist answers false.
bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST_F(StorageTest, ReadOnlyFilesAreNeitherRewrittenNorReplaced) {
  Ref<TQZSimpleRootFileStorage> s = RootStorage(dir.Path());
  IQZFileStorage& fs = *AsStorage(s);
  dir.Write("ro.txt", "keep");
  dir.Write("src.txt", "new");
  ::chmod((dir / "ro.txt").c_str(), 0444);
  // Code 13 is EACCES. The text after the code is the system's and is not compared.
  const std::string denied = "System error, (OS Code 13)";
  EXPECT_TRUE(StartsWith(ErrorOf([&] { fs.CreateFile("ro.txt"); }), denied));
  EXPECT_TRUE(StartsWith(ErrorOf([&] { fs.OpenFile("ro.txt", fomOpenWrite); }), denied));
  EXPECT_TRUE(StartsWith(ErrorOf([&] { fs.OpenFile("ro.txt", fomOpenReadWrite); }), denied));
  EXPECT_EQ(ReadAll(*fs.OpenFile("ro.txt")), "keep");
  EXPECT_TRUE(StartsWith(ErrorOf([&] { fs.CopyFile("src.txt", "ro.txt", true); }), denied));
  // Permission to overwrite does not extend to read-only targets. CopyFile, MoveFile and
  // RestoreBackupFile leave the attribute alone, unlike DeleteFile, which clears it by default.
  EXPECT_FALSE(fs.CopyFile("src.txt", "ro.txt", true, true));
  EXPECT_FALSE(fs.MoveFile("src.txt", "ro.txt", true, true));
  EXPECT_FALSE(fs.RestoreBackupFile("ro.txt", "src.txt"));
  EXPECT_EQ(dir.Read("ro.txt"), "keep");
  // A refused move must not have taken its source away.
  EXPECT_EQ(dir.Read("src.txt"), "new");
  // Writable again, it is rewritten as usual.
  ASSERT_TRUE(fs.SetFileAttributes("ro.txt", fiaNone));
  EXPECT_TRUE(fs.RestoreBackupFile("ro.txt", "src.txt"));
  EXPECT_EQ(dir.Read("ro.txt"), "new");
}

TEST_F(StorageTest, RewritingALinkRewritesItsTarget) {
  Ref<TQZSimpleRootFileStorage> s = RootStorage(dir.Path());
  IQZFileStorage& fs = *AsStorage(s);
  dir.Write("real/doc.txt", "v1");
  dir.Write("src.txt", "v3");
  // The link target is relative, so it is resolved from the folder holding the link and not from
  // the process's working directory.
  ASSERT_EQ(::symlink("real/doc.txt", (dir / "link.txt").c_str()), 0);
  {
    Ref<IQZStream> f = fs.CreateFile("link.txt");
    WriteAll(*f, "v2");
  }
  // Putting a finished file in place under the link's own name would turn the link into a plain
  // file. The rewrite has to go to the resolved target instead.
  EXPECT_TRUE(IsLink(dir / "link.txt"));
  EXPECT_EQ(dir.Read("real/doc.txt"), "v2");
  EXPECT_TRUE(fs.CopyFile("src.txt", "link.txt", true));
  EXPECT_TRUE(IsLink(dir / "link.txt"));
  EXPECT_EQ(dir.Read("real/doc.txt"), "v3");
  EXPECT_FALSE(dir.Exists("link.~txt"));
  // The backup is named after the link and placed beside it, but holds the content of the target.
  EXPECT_EQ(fs.CreateBackupFile("link.txt"), dir / "link.~txt");
  EXPECT_EQ(dir.Read("link.~txt"), "v3");

  // Nothing is created through a dangling link.
  ASSERT_EQ(::symlink("missing.txt", (dir / "dangling.txt").c_str()), 0);
  EXPECT_TRUE(
      StartsWith(ErrorOf([&] { fs.CreateFile("dangling.txt"); }), "System error, (OS Code 2)"));
  EXPECT_FALSE(fs.CopyFile("src.txt", "dangling.txt", true, true));
  EXPECT_FALSE(dir.Exists("missing.txt"));
  EXPECT_TRUE(IsLink(dir / "dangling.txt"));
}

// Answers a backup name that it cannot turn back into a path.
class TBadBackupStorage : public TQZSimpleRootFileStorage {
  QZ_CLASS(TBadBackupStorage, TQZSimpleRootFileStorage)

 protected:
  // A usable name is absolute, such as the full path of "report.~xml". This one is relative, so
  // CreateBackupFile has to reject it.
  std::string DoCreateBackupFile(const std::string&) override { return "relative.~txt"; }
};

TEST_F(StorageTest, ErrorPaths) {
  Ref<TQZSimpleRootFileStorage> s = RootStorage(dir.Path());
  IQZFileStorage& fs = *AsStorage(s);
  dir.Write("x/f.txt", "f");
  EXPECT_EQ(ErrorOf([&] { fs.MoveDirectory("x", "x/inner", false); }),
            "\"" + dir.Path() + "/x\" folder cannot be moved into itself");
  EXPECT_FALSE(fs.MoveDirectory("x", "x/inner", false, true));
  EXPECT_EQ(ErrorOf([&] { fs.MoveDirectory("nothere", "y", false); }),
            "\"" + dir.Path() + "/nothere\" folder does not exist");
  // None of the refused moves may have touched the source.
  EXPECT_TRUE(dir.Exists("x/f.txt"));

  Ref<TBadBackupStorage> bad = Make<TBadBackupStorage>();
  bad->SetRootPath(dir.Path());
  bad->Connect();
  EXPECT_EQ(ErrorOf([&] { bad->CreateBackupFile("x/f.txt"); }),
            "Invalid backup file name: relative.~txt");
}

// Answers a fixed result code for every time query (the local file system reports code 3 only
// when a file that exists cannot be read, which a test cannot bring about reliably).
class TTimeCodeStorage : public TQZSimpleRootFileStorage {
  QZ_CLASS(TTimeCodeStorage, TQZSimpleRootFileStorage)

 public:
  // Set by the test between calls, which lets one connected storage run through all the result
  // codes.
  uint8_t Code = frcOk;

 protected:
  uint8_t DoGetFileTime(const std::string&, TDateTime&, bool, bool) override {
    // The message for frcOSError takes its number from errno. EIO is 5, which gives the expected
    // "OS Code 5"; without this line the number would be left over from some earlier call.
    errno = EIO;
    return Code;
  }
};

TEST(FileStorage, TimeResultCodesBecomeErrors) {
  TTempFolder dir;
  Ref<TTimeCodeStorage> s = Make<TTimeCodeStorage>();
  s->SetRootPath(dir.Path());
  s->Connect();
  struct Case {
    uint8_t code;
    std::string error;
  } cases[] = {
      {frcNotFound, "\"t.txt\" file does not exist"},
      {frcNoAccess, "Error accessing file: t.txt"},
      {frcOSError, "System error, (OS Code 5):"},
  };
  TDateTime t = 0;
  for (const Case& c : cases) {
    s->Code = c.code;
    // The third argument is left out here, so the code must become an exception. The call after it
    // passes true, and the same code must become false.
    EXPECT_TRUE(StartsWith(ErrorOf([&] { s->GetFileTime("t.txt", t); }), c.error)) << c.error;
    EXPECT_FALSE(s->GetFileTime("t.txt", t, true));
  }
  s->Code = frcOk;
  // No file "t.txt" was ever made: success depends on the returned code alone.
  EXPECT_TRUE(s->GetFileTimeUTC("t.txt", t));
}

// ---------------------------------------------------------------------------------------

// The system calls would see such a name only up to the NUL ("a.txt"), the checks all of it.
void ExpectNulPathsRefused(IQZFileStorage& fs, const std::string& dir, const std::string& file) {
  using namespace std::string_literals;
  // The s suffix keeps the full length of the literals, whereas a plain "\0" would end at once and
  // yield an ordinary path. The NUL is tried at the end, before an extension, before a climb out
  // of the folder, and at the very start.
  const std::string paths[] = {file + "\0"s, file + "\0.bak"s, file + "\0/../other"s, "\0"s + file};
  for (const std::string& p : paths) {
    // Names the failing path in the test output in printable form, since a raw NUL would not be
    // readable there.
    SCOPED_TRACE(::testing::PrintToString(p));
    EXPECT_FALSE(fs.FileExists(p));
    EXPECT_FALSE(fs.DirectoryExists(p));
    // The compared strings include the NUL and what follows it, so the message must not be cut
    // short.
    EXPECT_EQ(ErrorOf([&] { fs.GetFileInfo(p); }), "Error accessing file: " + p);
    EXPECT_EQ(ErrorOf([&] { fs.OpenFile(p); }), "Failed to open file: " + p);
    EXPECT_EQ(ErrorOf([&] { fs.CreateFile(p); }), "Failed to create file: " + p);
    EXPECT_EQ(ErrorOf([&] { fs.CreateDirectory(p); }), "Failed to create folder: " + p);
    EXPECT_FALSE(fs.DeleteFile(p));
    // Source and target are tested separately, each beside a path that is fine, so that a check on
    // one side cannot hide a missing check on the other.
    EXPECT_FALSE(fs.RenameFile(file, p, true));
    EXPECT_FALSE(fs.CopyFile(p, "copy.txt", true, true));
    EXPECT_FALSE(fs.CopyFile(file, p, true, true));
    EXPECT_FALSE(fs.MoveFile(file, p, true, true));
    EXPECT_FALSE(fs.RemoveDirectory(p, true, true, true));
    std::string out;
    EXPECT_FALSE(fs.TryGetAbsolutePath(p, out));
    EXPECT_FALSE(fs.TryGetLocalPath(p, out));
    EXPECT_FALSE(fs.TryGetPathFromLocal(dir + "/" + p, out));
    EXPECT_FALSE(fs.ContainsLocalPath(dir + "/" + p));
  }
  // After all attempts the real file must still be there under its name and no copy may have
  // appeared.
  EXPECT_TRUE(fs.FileExists(file));
  EXPECT_FALSE(fs.FileExists("copy.txt"));
}

TEST_F(StorageTest, PathsHoldingNulAreRefused) {
  Ref<TQZSimpleRootFileStorage> s = RootStorage(dir.Path());
  dir.Write("a.txt", "kept");
  ExpectNulPathsRefused(*AsStorage(s), dir.Path(), "a.txt");
  EXPECT_EQ(dir.Read("a.txt"), "kept");
  using namespace std::string_literals;
  // The file stream is opened without a storage in front of it, so it has to refuse the name by
  // itself, with code 22, EINVAL.
  EXPECT_TRUE(
      StartsWith(ErrorOf([&] { TQZFileStream f(dir / "a.txt\0"s, TQZFileStreamMode::OpenRead); }),
                 "System error, (OS Code 22)"));
}

// A root folder holding a NUL (a setting read from a file) must not make the paths under it
// reach the part before the NUL: removing "sub" would remove that whole folder.
TEST_F(StorageTest, ARootHoldingNulResolvesNothing) {
  using namespace std::string_literals;
  dir.MakeDir("sub");
  dir.Write("sub/a.txt", "kept");
  // The part before the NUL is the existing folder "sub", which is what a system call would see
  // for every path built under this root.
  Ref<TQZSimpleRootFileStorage> s = RootStorage(dir / "sub\0/x"s);
  IQZFileStorage& fs = *AsStorage(s);
  EXPECT_FALSE(fs.DirectoryExists("y"));
  EXPECT_FALSE(fs.FileExists("../sub/a.txt"));
  EXPECT_FALSE(fs.RemoveDirectory("y", true, true, true));
  EXPECT_FALSE(fs.DeleteFile("y"));
  EXPECT_EQ(ErrorOf([&] { fs.CreateFile("y"); }), "Failed to create file: y");
  std::string absolute;
  EXPECT_FALSE(fs.TryGetAbsolutePath("y", absolute));
  // A failed resolution must not hand out a partly built path.
  EXPECT_EQ(absolute, "");
  EXPECT_EQ(dir.Read("sub/a.txt"), "kept");
}

// The child's root is "data"; "other" lies beside it, within reach of the parent but outside the
// child. The texts "inside" and "outside" show which side a read came from.
class RootDirectoryTest : public StorageTest {
 protected:
  // The order matters: a child connects only over a connected parent, and the folder "data" is
  // made before the child is pointed at it.
  void SetUp() override {
    parent = RootStorage(dir.Path());
    dir.MakeDir("data/a");
    dir.Write("data/a/b.txt", "inside");
    dir.Write("other/f.txt", "outside");
    child = Make<TQZRootDirectoryChildFileStorage>(AsStorage(parent));
    child->set_RootDirectory("data");
    child->Connect();
  }
  IQZFileStorage& fs() {
    return *static_cast<IQZFileStorage*>(static_cast<IQZRootFileStorage*>(child.get()));
  }
  // Members are destroyed in reverse order and before the base class, so the child goes first,
  // then the parent, and the temporary folder last.
  Ref<TQZSimpleRootFileStorage> parent;
  Ref<TQZRootDirectoryChildFileStorage> child;
};

TEST_F(RootDirectoryTest, OwnNamespace) {
  // The child presents its folder as "/", so its callers do not get to see where the folder lies.
  EXPECT_EQ(fs().get_RootPath(), "/");
  EXPECT_EQ(fs().get_CurrentDirectory(), "/");
  // The object does not offer this interface when asked at run time, although fs() passes through
  // the type with a static cast.
  EXPECT_FALSE(child.As<IQZRootFileStorage>());
  EXPECT_TRUE(child.As<IQZFileStorageConfigurator>());
  EXPECT_TRUE(fs().FileExists("/a/b.txt"));
  EXPECT_TRUE(fs().FileExists("a/b.txt"));
  EXPECT_TRUE(fs().FileExists("\\a\\b.txt"));
  EXPECT_EQ(ReadAll(*fs().OpenFile("a/b.txt")), "inside");
  std::string local;
  // The two translations are inverse: "/a/b.txt" becomes the real path under "data" and comes back
  // as "/a/b.txt". A real path outside the root has no counterpart and is refused.
  EXPECT_TRUE(fs().TryGetLocalPath("/a/b.txt", local));
  EXPECT_EQ(local, dir / "data/a/b.txt");
  std::string path;
  EXPECT_TRUE(fs().TryGetPathFromLocal(dir / "data/a/b.txt", path));
  EXPECT_EQ(path, "/a/b.txt");
  EXPECT_FALSE(fs().TryGetPathFromLocal(dir / "other/f.txt", path));
  EXPECT_FALSE(fs().ContainsLocalPath(dir / "other/f.txt"));
  std::string sp;
  EXPECT_TRUE(TryGetStoragePath("a\\b.txt", sp, &fs()));
  EXPECT_EQ(sp, "/a/b.txt");
  // The backup name is given in the child's own namespace, where a root storage returns the real
  // path.
  EXPECT_EQ(fs().CreateBackupFile("/a/b.txt"), "/a/b.~txt");
  EXPECT_EQ(Names(*fs().get_FileInfoList()->GetFileInfos("a")),
            (std::vector<std::string>{"b.txt", "b.~txt"}));
  // Asked of the parent chain: no storage here has mounted directories.
  EXPECT_FALSE(child.As<IQZMountedDirectoriesInfo>());
}

TEST_F(RootDirectoryTest, PathsHoldingNulAreRefused) {
  ExpectNulPathsRefused(fs(), dir / "data", "/a/b.txt");
  EXPECT_EQ(dir.Read("data/a/b.txt"), "inside");
}

TEST_F(RootDirectoryTest, PathsLeavingTheRootAreRefused) {
  // In "/a/../../other/f.txt" the first ".." cancels "a" and the second climbs above the root. The
  // backslash form must be caught as well, so separators have to be unified before the check.
  const char* outside[] = {"/../other/f.txt", "../other/f.txt", "/a/../../other/f.txt",
                           "..\\other\\f.txt"};
  for (const char* p : outside) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(fs().FileExists(p));
    EXPECT_EQ(ErrorOf([&] { fs().OpenFile(p); }), std::string("Failed to open file: ") + p);
    EXPECT_EQ(ErrorOf([&] { fs().CreateFile(p); }), std::string("Failed to create file: ") + p);
    EXPECT_FALSE(fs().DeleteFile(p));
  }
  // Neither the attempted creation nor the deletion may have reached the file outside.
  EXPECT_EQ(dir.Read("other/f.txt"), "outside");
  std::string sp;
  EXPECT_FALSE(TryGetStoragePath("/../other/f.txt", sp, &fs()));
  // On failure the output holds the path as it was given, so the return value has to be checked
  // before using it.
  EXPECT_EQ(sp, "/../other/f.txt");
}

TEST_F(RootDirectoryTest, SymlinksOutOfTheRootAreRefused) {
  // These paths contain no "..", so comparing text is not enough: links have to be resolved before
  // the result is held against the root.
  ASSERT_EQ(::symlink((dir / "other").c_str(), (dir / "data/escape").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "other/f.txt").c_str(), (dir / "data/file-escape").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "data/a").c_str(), (dir / "data/inner").c_str()), 0);
  EXPECT_FALSE(fs().FileExists("/escape/f.txt"));
  EXPECT_FALSE(fs().FileExists("/file-escape"));
  // The file does not exist yet, so the refusal has to come from resolving the folder part,
  // "/escape".
  EXPECT_EQ(ErrorOf([&] { fs().CreateFile("/escape/new.txt"); }),
            "Failed to create file: /escape/new.txt");
  EXPECT_FALSE(dir.Exists("other/new.txt"));
  EXPECT_FALSE(fs().DirectoryExists("escape"));
  // A link that stays inside the root is followed.
  EXPECT_EQ(ReadAll(*fs().OpenFile("/inner/b.txt")), "inside");
}

TEST_F(RootDirectoryTest, CopiesAndListingsDoNotFollowLinksOutOfTheRoot) {
  const std::string outsideFile = dir / "other/f.txt";
  ASSERT_EQ(::symlink(outsideFile.c_str(), (dir / "data/a/out-file").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "other").c_str(), (dir / "data/a/out-dir").c_str()), 0);
  // Being relative, this link points to the b.txt beside it wherever it is copied, so the copy
  // leads to "/copy/b.txt" and stays inside.
  ASSERT_EQ(::symlink("b.txt", (dir / "data/a/in-file").c_str()), 0);

  // Copies take links as links: no outside content comes in.
  EXPECT_TRUE(fs().CopyDirectory("/a", "/copy", false));
  EXPECT_TRUE(IsLink(dir / "data/copy/out-file"));
  EXPECT_TRUE(IsLink(dir / "data/copy/out-dir"));
  // The copied link exists, yet it still leads out, so opening it or asking for it through the
  // child is refused as before.
  EXPECT_FALSE(fs().FileExists("/copy/out-file"));
  EXPECT_EQ(ReadAll(*fs().OpenFile("/copy/in-file")), "inside");
  // Copying a folder carries such a link along as a link, but copying the link by name would need
  // the outside content and is refused.
  EXPECT_EQ(ErrorOf([&] { fs().CopyFile("/a/out-file", "/stolen.txt", false); }),
            "Error accessing file: /a/out-file");
  EXPECT_EQ(ErrorOf([&] { fs().CreateFile("/a/out-file"); }), "Failed to create file: /a/out-file");
  EXPECT_EQ(dir.Read("other/f.txt"), "outside");

  // Listings describe a link leading out by the link itself.
  Ref<IQZFileInfoEnumerator> e = fs().get_FileInfoList()->GetFileInfos("/a", fiaAnyFile);
  std::map<std::string, std::pair<int64_t, TQZFileInfoAttributes>> seen;
  while (e->MoveNext()) {
    Ref<IQZFileInfo> i = e->get_CurrentInfo();
    seen[i->get_FileName()] = {i->get_Size(), i->get_Attributes()};
  }
  ASSERT_EQ(seen.size(), 4u);
  // The size of a link is the length of its target path. Following it would have given 7, the
  // length of "outside".
  EXPECT_EQ(seen["out-file"].first, static_cast<int64_t>(outsideFile.size()));
  // Without the directory attribute, a caller walking the tree does not descend through this link.
  EXPECT_EQ(seen["out-dir"].second, fiaNone);
  EXPECT_EQ(seen["in-file"].first, 6);  // a link inside is followed
  EXPECT_EQ(Names(*fs().get_FileInfoList()->GetDirectoryInfos("/")),
            (std::vector<std::string>{"a", "copy"}));
  Ref<IQZFileInfoItems> items = fs().get_FileInfoList()->GetFileInfoItems("/a");
  EXPECT_EQ(items->get_Count(), 3);  // out-dir is no file; the rest are

  // A move to another file system takes a link as a link as well.
  std::string templ = "/dev/shm/qzmove.XXXXXX";
  // mkdtemp writes the generated name over the X characters in the string itself, and its failure
  // skips just the remaining part, as the checks above have already run.
  if (!::mkdtemp(templ.data())) GTEST_SKIP() << "no /dev/shm";
  struct stat a {
  }, b{};
  ::stat(dir.Path().c_str(), &a);
  ::stat(templ.c_str(), &b);
  // Within one file system a move can be a plain rename, which keeps a link anyway. Different
  // device numbers are needed to force the copying way.
  bool otherDevice = a.st_dev != b.st_dev;
  // Goes through the parent, because the target lies outside the child's root. On the same device
  // the move is not attempted at all.
  bool moved = otherDevice && parent->MoveFile(dir / "data/a/out-file", templ + "/moved", false);
  // Recorded before the clean-up removes the link; the checks come after it, so a failure leaves
  // nothing behind in /dev/shm.
  bool movedIsLink = IsLink(templ + "/moved");
  ::unlink((templ + "/moved").c_str());
  ::rmdir(templ.c_str());
  if (!otherDevice) GTEST_SKIP() << "/dev/shm is on the same file system";
  EXPECT_TRUE(moved);
  EXPECT_TRUE(movedIsLink);
  EXPECT_FALSE(dir.Exists("data/a/out-file"));
}

TEST_F(RootDirectoryTest, RootReachedThroughALink) {
  ASSERT_EQ(::symlink((dir / "data").c_str(), (dir / "data-link").c_str()), 0);
  Ref<TQZRootDirectoryChildFileStorage> linked =
      Make<TQZRootDirectoryChildFileStorage>(AsStorage(parent));
  linked->set_RootDirectory("data-link");
  linked->Connect();
  std::string path;
  // A file under the root can be named through the real folder or through the link, and both must
  // give the same storage path. Comparing with just one spelling of the root would refuse the
  // other.
  EXPECT_TRUE(linked->TryGetPathFromLocal(dir / "data/a/b.txt", path));
  EXPECT_EQ(path, "/a/b.txt");
  EXPECT_TRUE(linked->TryGetPathFromLocal(dir / "data-link/a/b.txt", path));
  EXPECT_EQ(path, "/a/b.txt");
  EXPECT_FALSE(linked->TryGetPathFromLocal(dir / "other/f.txt", path));
  EXPECT_EQ(linked->CreateBackupFile("/a/b.txt"), "/a/b.~txt");
}

TEST_F(RootDirectoryTest, ChildrenOfADisconnectedParent) {
  Ref<TQZCurrentDirectoryChildFileStorage> current =
      Make<TQZCurrentDirectoryChildFileStorage>(AsStorage(parent));
  current->SetCurrentDirectory(dir / "data");
  current->Connect();
  parent->Disconnect();
  // Connected children follow the parent's rules: its path queries raise.
  EXPECT_EQ(ErrorOf([&] { fs().FileExists("/a/b.txt"); }), "File storage not connected");
  EXPECT_EQ(ErrorOf([&] { current->FileExists("a/b.txt"); }), "File storage not connected");
  Ref<TQZCurrentDirectoryChildFileStorage> late =
      Make<TQZCurrentDirectoryChildFileStorage>(AsStorage(parent));
  late->SetCurrentDirectory(dir / "data");
  // The failed Connect must leave the child unconnected, not half set up.
  EXPECT_EQ(ErrorOf([&] { late->Connect(); }), "Root file storage not connected");
  EXPECT_FALSE(late->get_Connected());
}

TEST_F(RootDirectoryTest, RootComparisonIsCaseSensitive) {
  dir.Write("Data/x.txt", "case");
  dir.Write("data2/y.txt", "sibling");
  // The file "Data/x.txt" really exists beside "data", so the refusal comes from comparing the
  // names and not from a missing file.
  EXPECT_FALSE(fs().FileExists("/../Data/x.txt"));
  EXPECT_FALSE(fs().FileExists("/../data2/y.txt"));  // a prefix of the name is not the folder
  EXPECT_FALSE(fs().IsInDirectory("/", "/../Data"));
}

TEST_F(RootDirectoryTest, ConnectionRules) {
  child->set_RootDirectory("data");
  EXPECT_TRUE(fs().get_Connected());
  // Setting a missing folder raises nothing: it just drops the connection, and the problem is
  // reported when the connection is tested.
  child->set_RootDirectory("nope");
  EXPECT_FALSE(fs().get_Connected());
  Ref<IQZFileStorageConfigurator> cfg = child.As<IQZFileStorageConfigurator>();
  // The cause is appended on a new line after a fixed heading, with the folder name as it was set.
  EXPECT_EQ(ErrorOf([&] { cfg->TestConnection(); }),
            "Connection test error:\r\n\"nope\" directory does not exist");
  EXPECT_FALSE(fs().get_Connected());
  cfg->set_RootDirectory("data");
  cfg->TestConnection();  // succeeds, and leaves the storage disconnected
  EXPECT_FALSE(fs().get_Connected());
  cfg->Connect();
  cfg->TestConnection();  // connected: nothing happens
  EXPECT_TRUE(fs().get_Connected());

  // Over a disconnected parent.
  Ref<TQZSimpleRootFileStorage> off = Make<TQZSimpleRootFileStorage>();
  Ref<TQZRootDirectoryChildFileStorage> c2 = Make<TQZRootDirectoryChildFileStorage>(AsStorage(off));
  EXPECT_EQ(ErrorOf([&] { c2->Connect(); }), "Root file storage not connected");
  EXPECT_FALSE(c2->get_Connected());

  // A root directory equal to the parent's root path shares the parent's namespace.
  Ref<TQZRootDirectoryChildFileStorage> shared =
      Make<TQZRootDirectoryChildFileStorage>(AsStorage(parent));
  // No root directory was set, so it equals the parent's empty root path. The child then has no
  // boundary of its own and accepts real absolute paths, including one outside "data".
  shared->Connect();
  EXPECT_EQ(shared->get_RootPath(), "");
  EXPECT_TRUE(shared->FileExists(dir / "other/f.txt"));
}

TEST_F(StorageTest, CurrentDirectoryChild) {
  Ref<TQZSimpleRootFileStorage> parent = RootStorage(dir.Path());
  dir.Write("pkg/report.csv", "r");
  Ref<TQZCurrentDirectoryChildFileStorage> c =
      Make<TQZCurrentDirectoryChildFileStorage>(AsStorage(parent));
  EXPECT_EQ(c->CurrentDirectory(), "");
  c->SetCurrentDirectory(dir / "pkg");
  c->SetIsOwnCurrentDirectory(true);
  c->Connect();
  std::string abs;
  EXPECT_TRUE(c->TryGetAbsolutePath("report.csv", abs));
  EXPECT_EQ(abs, dir / "pkg/report.csv");
  // Climbing out of the current directory and back is allowed, since that directory is a starting
  // point for relative paths and not a boundary. The root path below stays empty for the same
  // reason.
  EXPECT_TRUE(c->TryGetAbsolutePath("../pkg/./report.csv", abs));
  EXPECT_EQ(abs, dir / "pkg/report.csv");
  EXPECT_TRUE(c->FileExists("report.csv"));
  EXPECT_TRUE(c->get_IsOwnCurrentDirectory());
  EXPECT_EQ(c->get_CurrentDirectory(), dir / "pkg");
  EXPECT_EQ(c->get_RootPath(), "");
  EXPECT_EQ(c->CreateBackupFile("report.csv"), dir / "pkg/report.~csv");
  // The setter accepts a relative folder and drops the connection; the refusal comes from Connect.
  c->SetCurrentDirectory("relative");
  EXPECT_FALSE(c->get_Connected());
  EXPECT_EQ(ErrorOf([&] { c->Connect(); }), "Invalid current directory: relative");
}

TEST_F(StorageTest, FileInfoListKeepsItsStorageAlive) {
  Ref<IQZFileInfoList> list;
  {
    Ref<TQZSimpleRootFileStorage> s = RootStorage(dir.Path());
    // The storage's last outside reference ends with this block, so the list itself must hold the
    // storage for the call below to work.
    list = AsStorage(s)->get_FileInfoList();
  }
  // Written after the list was obtained: the folder is read when a listing is asked for, not when
  // the list object is handed out.
  dir.Write("f.txt", "x");
  EXPECT_EQ(Names(*list->GetFileInfos(dir.Path())), std::vector<std::string>{"f.txt"});
}

}  // namespace
}  // namespace qz
