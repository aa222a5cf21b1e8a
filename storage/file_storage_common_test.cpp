/*
 * Checks the path routines, extension matching and the file masks against literal inputs and
 * expected results. The path tests work on text alone and create no files. Tables of cases are
 * local arrays walked in a loop that names the input of a failing row. The last test adds to a
 * registry that outlives it, so its entry is still there for whatever runs later in the process.
 */
#include "storage/file_storage_common.h"

#include <gtest/gtest.h>

#include "storage/file_mask.h"

namespace qz {
namespace {

TEST(StoragePaths, ExtractRoutines) {
  struct Case {
    const char* in;
    const char* path;
    const char* dir;
    const char* drive;
    const char* name;
    const char* ext;
  } cases[] = {
      {"C:\\", "C:\\", "C:\\", "C:", "", ""},
      {"C:\\dir\\", "C:\\dir\\", "C:\\dir", "C:", "", ""},
      {"/x", "/", "/", "", "x", ""},
      {"a/b/", "a/b/", "a/b", "", "", ""},
      {"\\\\srv\\share\\a\\b.txt", "\\\\srv\\share\\a\\", "\\\\srv\\share\\a", "\\\\srv\\share",
       "b.txt", ".txt"},
      {"\\\\server\\", "\\\\server\\", "\\\\server", "\\\\server", "", ""},
      {"/a/b", "/a/", "/a", "", "b", ""},
      {"c:x", "c:", "c:", "c:", "x", ""},
      {"dir.old/readme", "dir.old/", "dir.old", "", "readme", ""},
      {".profile", "", "", "", ".profile", ".profile"},
      {"file.", "", "", "", "file.", "."},
      {"", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    // Five checks share a row, and a failed comparison alone would not show which input it came
    // from.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ExtractFilePath(c.in), c.path);
    EXPECT_EQ(ExtractFileDir(c.in), c.dir);
    EXPECT_EQ(ExtractFileDrive(c.in), c.drive);
    EXPECT_EQ(ExtractFileName(c.in), c.name);
    EXPECT_EQ(ExtractFileExt(c.in), c.ext);
  }
}

TEST(StoragePaths, RelativePath) {
  struct Case {
    const char* base;
    const char* dest;
    const char* expected;
  } cases[] = {
      {"/a/b/x.txt", "/a/c/d/y.txt", "../c/d/y.txt"},
      {"C:/a/b/f.txt", "D:/a/g.txt", "D:/a/g.txt"},
      {"/a/x", "/a/y", "y"},
      {"/A/B/x", "/a/b/y", "y"},
      {"/a/b/c/x", "/a/y", "../../y"},
      {"/a/", "/a/b\\c/z", "b/c/z"},
  };
  // In the row with base "/a/" the trailing separator marks a folder, so there is nothing to climb
  // and the result starts with "b/".
  for (const Case& c : cases) EXPECT_EQ(ExtractRelativePath(c.base, c.dest), c.expected) << c.base;
}

TEST(StoragePaths, ContainedRelativePaths) {
  struct Case {
    // A string_view and not a char pointer, because the last row holds a NUL: a pointer would end
    // the text there and test just "a".
    std::string_view in;
    bool contained;
  } cases[] = {
      {"", true},      {"a.json", true},  {"dumps/a.json", true},
      {"a/./b", true}, {"..a/b..", true}, {"..", false},
      {"../a", false}, {"a/../b", false}, {"a\\..\\b", false},
      {"a/..", false}, {"/etc", false},   {"\\srv\\x", false},
      {"C:x", false},  {"C:\\x", false},  {std::string_view("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsContainedRelativePath(c.in), c.contained) << c.in;
}

TEST(StoragePaths, NormalizeAndCombine) {
  struct Case {
    const char* in;
    bool keepFirst;
    const char* expected;
  } cases[] = {
      {"/a/./b/../c", false, "/a/c"},
      {"x//y.txt", false, "x//y.txt"},
      {"C:\\..\\x", true, "C:/x"},
      {"/..", false, "/.."},
      {"./", false, ""},
      {"/a/../../x", false, "/../x"},
      {"C:/..", true, "C:/"},
      {"a\\b\\..\\c", false, "a/c"},
      {"no/dots/here", false, "no/dots/here"},
  };
  // "x//y.txt" takes the early return and keeps its doubled separator, while "a\b\..\c" is rebuilt
  // with "/".
  for (const Case& c : cases) EXPECT_EQ(NormalizePath(c.in, c.keepFirst), c.expected) << c.in;
  EXPECT_EQ(IncludeTrailingSlash(""), "/");
  EXPECT_EQ(IncludeTrailingSlash("a\\"), "a\\");
  EXPECT_EQ(IncludeTrailingSlash("a"), "a/");
  EXPECT_EQ(CombinePath("", "n"), "n");
  EXPECT_EQ(CombinePath("/d", "n"), "/d/n");
}

TEST(StoragePaths, ExtensionMatching) {
  EXPECT_TRUE(MatchesAnyFileExtension("Data.CSV", {"txt", "csv"}));
  EXPECT_TRUE(MatchesFileExtension("README", ""));
  EXPECT_FALSE(MatchesFileExtension(".profile", "profile"));
  EXPECT_TRUE(MatchesFileExtension("dir/.profile", ""));
  EXPECT_TRUE(MatchesFileExtension("anything.x", "*"));
  // Only the text after the last dot is compared, so a two-part extension cannot match.
  EXPECT_FALSE(MatchesFileExtension("a.tar.gz", "tar.gz"));
  EXPECT_TRUE(MatchesFileExtension("a.tar.gz", "GZ"));
}

TEST(FileMasks, MaskToExtension) {
  struct Case {
    const char* mask;
    const char* ext;
  } cases[] = {
      {"*.txt", "txt"}, {"*.htm; *.html", "htm"},
      {"*.*", "*"},     {"name.tar.gz", "tar.gz"},
      {".txt", "txt"},  {"nodot", ""},
      {"name.", ""},    {"*.db; *.sdb; *.sqlite; *.db3; *.s3db; *.sqlite3; *.sl3", "db"},
  };
  // A list yields the extension of its first mask, and "name.tar.gz" yields all that follows its
  // first dot, where MatchesFileExtension would see "gz" alone.
  for (const Case& c : cases) EXPECT_EQ(MaskToExtension(c.mask), c.ext) << c.mask;
}

TEST(FileMasks, RegistryRefusesDuplicatesIgnoringCase) {
  const TQZFileMaskItem* item = FileMasks().Find("*.tvd; *.oxd");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(*item->Caption, "Tavrelo files");
  EXPECT_EQ(*FileMasks().Find("*.XLSX")->Caption, "Excel 2007 workbook");
  try {
    // The call has to raise, so FAIL is reached only if the duplicate was accepted.
    RegisterFileMask("*.TXT", item->Caption);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "String list does not allow duplicates");
  }
  // Static because the registry is handed its address and the registered item outlives this test.
  static const std::string caption = "Tavrelo packages";
  // A second registration would raise, so this guard lets the test run repeatedly in one process,
  // as with --gtest_repeat.
  if (!FileMasks().Find("*.tvp")) RegisterFileMask("*.tvp", &caption);
  EXPECT_EQ(*FileMasks().Find("*.tvp")->Caption, "Tavrelo packages");
}

}  // namespace
}  // namespace qz
