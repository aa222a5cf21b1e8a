/*
 * Checks what the desktop host keeps in its work folder, and the small helpers beside it, against
 * real files in a temporary folder. The fixture gives a test its own folder and a memory logger,
 * so a test saves or loads and then looks at the returned value, the file's bytes and the warnings
 * logged. Failures are brought about for real, by a limit on the file size or by the folder's
 * permissions. The tests of the zoom steps, the local storage value and the origin need no folder
 * and run over tables.
 */
#include "desktop/options.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/log/log.h"
#include "core/testing/scoped_logger.h"
#include "storage/testing/temp_folder.h"

namespace qz::desktop {
namespace {

// GoogleTest builds a new fixture for each test, so files and log records do not carry over from
// one to the next.
class OptionsTest : public ::testing::Test {
 protected:
  // Ends with a slash because the code under test uses the folder as a prefix: the damaged file's
  // name is this string followed directly by Options.cfg.damaged.
  std::string Work() const { return fDir.Path() + "/"; }
  // The text goes between the root tags as it is, so a case can pass a whole element or a mere
  // space.
  void WriteOptions(const std::string& window) {
    fDir.Write("Options.cfg",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Options>" + window + "</Options>\n");
  }
  // Keeps the level llWarn alone: the logger is made with llTrace, so records of other levels may
  // stand between.
  std::vector<std::string> Warnings() const {
    std::vector<std::string> out;
    for (const auto& r : fLog->Records())
      if (r.Level == llWarn) out.push_back(r.Message);
    return out;
  }

  qz::testing::TTempFolder fDir;
  // Declared before fScoped, which takes its raw pointer; members are destroyed in reverse order,
  // so the scope ends while the logger still exists.
  Ref<TQZMemoryLogger> fLog = Make<TQZMemoryLogger>(llTrace);
  ScopedLogger fScoped{fLog.get()};
  // Left at its defaults: one 1920 x 1080 display at the origin, against which a stored window is
  // tested for overlap.
  TQZScreens fScreens;
};

TEST_F(OptionsTest, TheDefaultPlacementIsCentred) {
  // 1920 x 1080 with 2-pixel edges: 1924 x 1088 -> 1603 x 989 at (158, 50).
  EXPECT_EQ(DefaultWindowBounds(fScreens), (TQZRect{158, 50, 1761, 1039}));
  // A work area that does not begin at 0 shows that its offset counts: 1200 / 1.2 = 1000 leaves
  // 200, and half of that plus 100 gives Left 200. 900 / 1.1 = 818.18 becomes 818, and half of the
  // 82 left over gives Top 41.
  TQZScreens odd;
  odd.PrimaryWorkArea = {100, 0, 1300, 900};
  odd.EdgeWidth = 0;
  odd.EdgeHeight = 0;
  EXPECT_EQ(DefaultWindowBounds(odd), (TQZRect{200, 41, 1200, 859}));  // 1200/1.2, 900/1.1
}

// The result is a percentage from the table, not an index into it. 85 is 10 from 75 and 5 from 90,
// so 90 wins; 29 is 4 from both 25 and 33, and the lower one is taken. Values beyond the table end
// at 25 or 500.
TEST(ZoomSteps, TheNearestStep) {
  struct Case {
    int32_t Percent, Step;
  } cases[] = {{80, 75}, {100, 100}, {85, 90},    {120, 125}, {29, 25},
               {71, 67}, {10, 25},   {1000, 500}, {-5, 25},   {450, 400}};
  for (const Case& c : cases) EXPECT_EQ(NearestZoomStep(c.Percent), c.Step) << c.Percent;
}

TEST_F(OptionsTest, SavedPlacementComesBack) {
  TQZWindowPlacement saved;
  // 800 x 600 inside the display, so the load has no reason to fall back to the centred default.
  saved.Bounds = {100, 80, 900, 680};
  saved.Zoom = 125;
  ASSERT_TRUE(SaveOptionsFile(Work(), saved));
  const TQZWindowPlacement loaded = LoadOptionsFile(Work(), fScreens);
  EXPECT_EQ(loaded.Bounds, saved.Bounds);
  EXPECT_EQ(loaded.Zoom, 125);
  EXPECT_FALSE(loaded.Maximized);
  // The second save keeps the first file as the backup.
  saved.Maximized = true;
  ASSERT_TRUE(SaveOptionsFile(Work(), saved));
  EXPECT_TRUE(fDir.Exists("Options.~cfg"));
  EXPECT_TRUE(LoadOptionsFile(Work(), fScreens).Maximized);
}

TEST_F(OptionsTest, TheBackupHoldsThePreviousOptionsAndAFailedSaveKeepsThem) {
  TQZWindowPlacement first;
  first.Bounds = {100, 80, 900, 680};
  first.Zoom = 125;
  ASSERT_TRUE(SaveOptionsFile(Work(), first));
  // Compared byte for byte with the backup below: it must be the earlier file itself, not just one
  // that loads alike.
  const std::string firstText = fDir.Read("Options.cfg");
  TQZWindowPlacement second = first;
  second.Zoom = 150;
  ASSERT_TRUE(SaveOptionsFile(Work(), second));
  EXPECT_EQ(fDir.Read("Options.~cfg"), firstText);
  const std::string secondText = fDir.Read("Options.cfg");
  // A full device, as the write sees it (also for root): files may not grow beyond 4 bytes.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default; when it is ignored
  // the write fails with EFBIG and the save can report it.
  void (*previous)(int) = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // The soft limit alone goes down: it can be raised again up to the hard limit without
  // privileges, which the restore below needs.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  TQZWindowPlacement third = first;
  third.Zoom = 175;
  bool result = true;
  // An exception must not skip the restoring calls below: limit and signal setting belong to the
  // whole process and would disturb later writes.
  try {
    result = SaveOptionsFile(Work(), third);
  } catch (...) {
    ADD_FAILURE() << "a failed save raised";
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  EXPECT_FALSE(result);
  // What the last good save wrote is still there and loads.
  EXPECT_EQ(LoadOptionsFile(Work(), fScreens).Zoom, 150);
  EXPECT_EQ(fDir.Read("Options.cfg"), secondText);
}

TEST_F(OptionsTest, UnusableOrMissingPlacementGivesTheDefault) {
  const TQZRect centred = DefaultWindowBounds(fScreens);
  struct Case {
    const char* Name;
    std::string Window;  // "" : no file
    // Read apart from the size: the case without Width and Height still comes back maximized.
    bool Maximized;
    int32_t Zoom;  // a stored size reads the zoom, wherever the window was
  } cases[] = {
      {"no file", "", false, 100},
      {"no element", " ", false, 100},
      {"no size", "<Window Maximized=\"true\" Left=\"10\" Top=\"10\" Zoom=\"150\"/>", true, 100},
      {"zero width", "<Window Left=\"10\" Top=\"10\" Width=\"0\" Height=\"300\" Zoom=\"150\"/>",
       false, 100},
      {"off every display",
       "<Window Left=\"-2000\" Top=\"-2000\" Width=\"800\" Height=\"600\" Zoom=\"150\"/>", false,
       150},
  };
  // The window off every display ends at -2000 + 800 = -1200 and -2000 + 600 = -1400, before the
  // display begins at 0. Its bounds are dropped while its zoom of 150 stays; a width of 0 loses
  // both.
  for (const Case& c : cases) {
    ::unlink((fDir / "Options.cfg").c_str());
    // A lone space still writes a file, one with a root and no Window element; the empty string
    // leaves the folder without a file.
    if (!c.Window.empty()) WriteOptions(c.Window);
    const TQZWindowPlacement p = LoadOptionsFile(Work(), fScreens);
    EXPECT_EQ(p.Bounds, centred) << c.Name;
    EXPECT_EQ(p.Zoom, c.Zoom) << c.Name;
    EXPECT_EQ(p.Maximized, c.Maximized) << c.Name;
  }
  // The log collects over the whole loop: a missing file, element or size is an ordinary start and
  // no damage.
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(OptionsTest, ADamagedFileIsKeptAsideWithAWarning) {
  // Breaks off inside an attribute, so the XML cannot be parsed.
  fDir.Write("Options.cfg", "<Options><Window Left=");
  fDir.Write("Options.cfg.damaged", "older");
  const TQZWindowPlacement p = LoadOptionsFile(Work(), fScreens);
  EXPECT_EQ(p.Bounds, DefaultWindowBounds(fScreens));
  EXPECT_EQ(p.Zoom, 100);
  // Moved and not copied, so the next start does not meet the same damage again.
  EXPECT_FALSE(fDir.Exists("Options.cfg"));
  EXPECT_EQ(fDir.Read("Options.cfg.damaged"), "<Options><Window Left=");
  const auto warnings = Warnings();
  ASSERT_EQ(warnings.size(), 1u);
  // rfind at position 0 can match at the start alone, which makes this a prefix test; the parser's
  // own wording after it is left open.
  EXPECT_EQ(warnings[0].rfind("Damaged options file kept as " + Work() +
                                  "Options.cfg.damaged; the window starts at its default place: "
                                  "Configuration file loading error: ",
                              0),
            0u)
      << warnings[0];
  // The next save writes a fresh file.
  EXPECT_TRUE(SaveOptionsFile(Work(), p));
  EXPECT_EQ(LoadOptionsFile(Work(), fScreens).Bounds, p.Bounds);
}

TEST_F(OptionsTest, PlacementWritesTheSizeUnlessMaximizedAndEmpty) {
  TQZWindowPlacement p;
  p.Maximized = true;
  // Left equals Right and Top equals Bottom, a size of 0 x 0. Written out, the zeros would read
  // back as unusable, so the size is left out of the file.
  p.Bounds = {5, 6, 5, 6};
  ASSERT_TRUE(SaveOptionsFile(Work(), p));
  // Read back as "size not stored": the default place, still maximized.
  const TQZWindowPlacement loaded = LoadOptionsFile(Work(), fScreens);
  EXPECT_EQ(loaded.Bounds, DefaultWindowBounds(fScreens));
  EXPECT_TRUE(loaded.Maximized);
  // Looks into the file itself, because the load gives the default bounds for a size of 0 as well
  // as for a missing one.
  EXPECT_EQ(fDir.Read("Options.cfg").find("Width=\"0\""), std::string::npos);
}

TEST_F(OptionsTest, LocalStorageRoundTripsAndAnEmptyOneDeletesTheFile) {
  std::string text = "unchanged";
  EXPECT_EQ(LoadLocalStorage(Work(), text), TQZStorageLoad::Missing);
  EXPECT_EQ(text, "unchanged");
  // The first \n is a real line break; \\x3d and \\n reach the file as a backslash and letters.
  // Save and load pass the page's escapes through undecoded.
  SaveLocalStorage(Work(), "a=1\nk\\x3d=v\\n");
  EXPECT_EQ(fDir.Read("LocalStorage/LocalStorage.txt"), "a=1\nk\\x3d=v\\n");
  ASSERT_EQ(LoadLocalStorage(Work(), text), TQZStorageLoad::Loaded);
  EXPECT_EQ(text, "a=1\nk\\x3d=v\\n");
  // A byte order mark is skipped and not written back.
  fDir.Write("LocalStorage/LocalStorage.txt",
             "\xEF\xBB\xBF"
             "b=2");
  // The literal above is in two pieces because b is a hexadecimal digit and would otherwise be
  // read as part of \xBF.
  ASSERT_EQ(LoadLocalStorage(Work(), text), TQZStorageLoad::Loaded);
  EXPECT_EQ(text, "b=2");
  SaveLocalStorage(Work(), text);
  EXPECT_EQ(fDir.Read("LocalStorage/LocalStorage.txt"), "b=2");
  SaveLocalStorage(Work(), "");
  EXPECT_FALSE(fDir.Exists("LocalStorage/LocalStorage.txt"));
  SaveLocalStorage(Work(), "");  // nothing to delete: no warning
  EXPECT_TRUE(Warnings().empty());
}

// A storage that could not be read (here: its folder may not be searched by the user) is
// reported, and the empty storage of the page does not delete it at the end.
TEST_F(OptionsTest, AnUnreadableLocalStorageIsReportedAndNotDeleted) {
  SaveLocalStorage(Work(), "kept=1");
  if (::geteuid() == 0) {
    // root reads everything: the load runs in a child as nobody.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The child has its own copy of the logger, so it checks the warnings itself and sends the
    // outcome through the pipe. It leaves with _exit, which runs no destructors, so the fixture is
    // torn down in the parent alone.
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      // Stays the answer when the user cannot be changed, and the comparison in the parent then
      // shows this word.
      char answer[8] = "setuid";
      // The group goes first: once the user id is given up, the process may no longer change its
      // group.
      if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
        std::string text = "untouched";
        const TQZStorageLoad result = LoadLocalStorage(Work(), text);
        const auto warnings = Warnings();
        const bool warned =
            !warnings.empty() && warnings.back().rfind("Local Storage load failed: ", 0) == 0;
        std::snprintf(answer, sizeof answer, "%d%d%d", static_cast<int>(result), warned ? 1 : 0,
                      text == "untouched" ? 1 : 0);
      }
      (void)!::write(fds[1], answer, std::strlen(answer));
      ::_exit(0);
    }
    ::close(fds[1]);
    // Zeroed and read one byte short, so the text is terminated whatever arrives.
    char answer[8] = {};
    // The parent has closed its copy of the write end, so a child that dies without writing gives
    // 0 here and not an endless wait.
    const ssize_t n = ::read(fds[0], answer, sizeof answer - 1);
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    ASSERT_GT(n, 0);
    EXPECT_STREQ(answer, "211");  // Failed, warned, text untouched
  } else {
    // Without search permission it cannot even be told whether the file exists, which has to count
    // as Failed and not as Missing.
    ASSERT_EQ(::chmod((fDir / "LocalStorage").c_str(), 0), 0);
    std::string text = "untouched";
    EXPECT_EQ(LoadLocalStorage(Work(), text), TQZStorageLoad::Failed);
    EXPECT_EQ(text, "untouched");
    ASSERT_FALSE(Warnings().empty());
    EXPECT_EQ(Warnings().back().rfind("Local Storage load failed: ", 0), 0u);
    ::chmod((fDir / "LocalStorage").c_str(), 0755);
  }
  // The same empty text deletes the file further down; the third argument alone makes the
  // difference.
  SaveLocalStorage(Work(), "", TQZStorageLoad::Failed);
  EXPECT_EQ(fDir.Read("LocalStorage/LocalStorage.txt"), "kept=1");
  // What the page stored itself replaces it.
  SaveLocalStorage(Work(), "new=1", TQZStorageLoad::Failed);
  EXPECT_EQ(fDir.Read("LocalStorage/LocalStorage.txt"), "new=1");
  SaveLocalStorage(Work(), "", TQZStorageLoad::Loaded);
  EXPECT_FALSE(fDir.Exists("LocalStorage/LocalStorage.txt"));
}

TEST_F(OptionsTest, AFailedLocalStorageSaveKeepsTheOldFile) {
  SaveLocalStorage(Work(), "old");
  // A full device, as the write sees it (also for root): files may not grow beyond 4 bytes.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*previous)(int) = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 17 bytes against a limit of 4. Nothing is returned, so the file and the log have to tell of
  // the failure.
  SaveLocalStorage(Work(), "a longer new text");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  EXPECT_EQ(fDir.Read("LocalStorage/LocalStorage.txt"), "old");
  const auto warnings = Warnings();
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.back().rfind("Local Storage save failed: ", 0), 0u) << warnings.back();
}

TEST_F(OptionsTest, TheLocalStorageGoesThroughATemporaryFile) {
  // The file is replaced by a rename: a reader that opened the old file keeps the old text.
  SaveLocalStorage(Work(), "old");
  struct stat before {};
  ASSERT_EQ(::stat((fDir / "LocalStorage/LocalStorage.txt").c_str(), &before), 0);
  // Opens the old file without reading yet: stdio fills its buffer at the first fread, which comes
  // after the second save.
  FILE* reader = std::fopen((fDir / "LocalStorage/LocalStorage.txt").c_str(), "rb");
  ASSERT_NE(reader, nullptr);
  SaveLocalStorage(Work(), "new text");
  char buffer[16] = {};
  // Asks for 15 bytes and gets 3; a save into the same file would have shown the new text here.
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer - 1, reader), 3u);
  std::fclose(reader);
  EXPECT_STREQ(buffer, "old");
  struct stat after {};
  ASSERT_EQ(::stat((fDir / "LocalStorage/LocalStorage.txt").c_str(), &after), 0);
  // Old and new file exist side by side until the rename, so they cannot share an inode number.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(fDir.Read("LocalStorage/LocalStorage.txt"), "new text");
}

TEST(LocalStorageValue, TakesTheKeysValueWithTheEscapesUndone) {
  struct TCase {
    std::string_view Text, Key, Want;
  };
  // A line is split before its escapes are undone: in k\x3dx=1 the first plain '=' is the one
  // before 1, and the key then reads k=x. An unknown escape such as \q keeps its backslash, and
  // case counts in keys.
  const TCase cases[] = {
      {"a=1\nProductServiceAddress=http://x.example\nb=2", kProductServiceAddressKey,
       "http://x.example"},
      {"ProductServiceAddress=", kProductServiceAddressKey, ""},
      {"other=1\n", kProductServiceAddressKey, ""},
      {"", kProductServiceAddressKey, ""},
      // The value runs to the line's end; the first '=' ends the key.
      {"k=a=b", "k", "a=b"},
      {"k\\x3dx=1\nk=2", "k=x", "1"},
      {"k=a\\nb\\\\c\\rd\\q", "k", "a\nb\\c\rd\\q"},
      // A line without '=' is no pair; the last line of a key wins.
      {"k\nk=1\nk=2\n", "k", "2"},
      {"K=1", "k", ""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(LocalStorageValue(c.Text, c.Key), c.Want) << c.Text << " / " << c.Key;
}

TEST(WebServiceOrigin, GivesThePlainOriginOfAnHttpAddressAndNothingElse) {
  struct TCase {
    std::string_view Address, Want;
  };
  // The result becomes one of the page's connect sources, where a space or ';' has a meaning of
  // its own, so an address with such a character gives nothing rather than a shortened origin. A
  // path, query or fragment is just cut off. A hyphen may stand inside a host but not begin it.
  const TCase cases[] = {
      {"https://news.example.com", "https://news.example.com"},
      {"https://news.example.com/", "https://news.example.com"},
      {"HTTP://News.Example.COM:8080/site/x?y#z", "http://news.example.com:8080"},
      {"http://127.0.0.1:41234", "http://127.0.0.1:41234"},
      {"https://a-b.example?x", "https://a-b.example"},
      {"", ""},
      {"news.example.com", ""},
      {"ftp://news.example.com", ""},
      {"javascript://x.example", ""},
      {"https://", ""},
      {"https:///path", ""},
      {"https://user@news.example.com", ""},
      {"https://news.example.com:", ""},
      {"https://news.example.com:0", ""},
      {"https://news.example.com:65536", ""},
      {"https://news.example.com:80a", ""},
      {"https://news.example.com; script-src *", ""},
      {"https://news.example.com 'unsafe-inline'", ""},
      {"https://*.example.com", ""},
      {"https://[::1]:80", ""},
      {"https://-x.example", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(WebServiceOrigin(c.Address), c.Want) << c.Address;
}

}  // namespace
}  // namespace qz::desktop
