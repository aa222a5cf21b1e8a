/*
 * Runs the log file appenders against real files in a unique folder per fixture test and compares
 * the resulting bytes, backups and loss counters. It goes from the plain text and option parsers
 * through rolling, headers and locking to failures that are provoked on purpose, and ends with
 * writers in separate processes. Many tests repeat one scenario per locking model in the same
 * folder, so each pass has to close its appender and clear its files before the next one starts.
 * Byte sums recur throughout: a mark of 3 bytes at the start of a rolling file, and 2 bytes of
 * line break after each message.
 */
#include "core/log/log_appenders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/log/log_layout.h"
#include "core/platform/file_utils.h"
#include "core/testing/file_text.h"

// POSIX leaves this declaration to the program. SpawnWriter hands it on so that a started writer
// gets the same environment as the tests.
extern char** environ;

namespace qz {
namespace {

namespace fs = std::filesystem;
const std::string kBOM = "\xEF\xBB\xBF";
const std::string kLS = "\xE2\x80\xA8";

// Gives each test a folder and a hierarchy of its own, so that the lock files and backups of one
// test cannot meet those of another.
class LogFiles : public ::testing::Test {
 protected:
  LogFiles() {
    fDir = CreateUniqueFolder();
    fHierarchy.Root().SetLevel(&LogLevelAll);
  }
  // The error code overload keeps a failed cleanup from throwing out of the destructor.
  ~LogFiles() override {
    fHierarchy.ResetAll();
    std::error_code ec;
    fs::remove_all(fDir, ec);
  }
  std::string Path(std::string_view name = "app.log") const { return (fDir / name).string(); }

  // The constructor already opens the file, so a refused lock or a bad folder is raised from this
  // call. Append defaults to true here, while the appender's own default is false and would empty
  // the file at each opening. The layout "%m%n" makes a record its message plus CR LF.
  std::shared_ptr<TLogRollingFileAppender> Rolling(std::string_view model, int64_t maxSize,
                                                   int32_t maxIndex, bool append = true) {
    return std::make_shared<TLogRollingFileAppender>("filelog", Path(),
                                                     std::make_shared<TLogPatternLayout>("%m%n"),
                                                     append, model, maxSize, maxIndex);
  }
  // Hands the event straight to the appender, past the loggers and their queue. A failed write
  // does not come back as an exception; tests see it in LostRecords and in the debug output.
  void Write(TLogCustomAppender& appender, std::string_view message) {
    TLogEvent event;
    event.Level = &LogLevelInfo;
    event.Message = message;
    appender.AppendEvent(event);
  }

  fs::path fDir;
  TLogHierarchy fHierarchy;
};

const char* const kModels[] = {"ExclusiveLock", "InterProcessLock", "MinimalLock"};

// Just one final LF or CR LF counts as the record's end. In "a\n\n" the body is therefore "a\n",
// whose LF is replaced while the last one stays; "a\r\n\r\nb" has no final break, so both pairs
// are replaced, each by one separator.
TEST(LogLineBreaks, InnerBreaksBecomeLineSeparators) {
  struct Case {
    std::string_view in;
    std::string out;
  };
  for (const Case& c : {Case{"one line\r\n", "one line\r\n"},
                        Case{"a\nb\r\nc\r\n", "a" + kLS + "b" + kLS + "c\r\n"},
                        Case{"a\n\n", "a" + kLS + "\n"}, Case{"lone\rcr", "lone\rcr"},
                        Case{"a\r\n\r\nb", "a" + kLS + kLS + "b"}, Case{"", ""}, Case{"\n", "\n"}})
    EXPECT_EQ(ToLogFileText(c.in), c.out) << c.in;
}

TEST(LogLineBreaks, IllFormedUtf8BecomesReplacementCharacters) {
  const std::string kFFFD = "\xEF\xBF\xBD";
  struct Case {
    std::string_view in;
    std::string out;
  };
  // The number of replacements follows the ill-formed runs, not the bytes: the cut sequence F0 9F
  // 98 gives one, the surrogate ED A0 80 three. The last case needs both steps, bad bytes first
  // and line breaks after. The literal "a\xFF" is split before "b" because b is a hex digit and
  // would be read as part of the escape.
  for (const Case& c :
       {Case{"caf\xC3\xA9 \xE2\x80\xA8\r\n", "caf\xC3\xA9 \xE2\x80\xA8\r\n"},  // well-formed stays
        Case{"a\xFF"
             "b\r\n",
             "a" + kFFFD + "b\r\n"},                         // invalid byte
        Case{"\xC3(\n", kFFFD + "(\n"},                      // cut sequence
        Case{"\xC0\xAF", kFFFD + kFFFD},                     // overlong
        Case{"\xED\xA0\x80x", kFFFD + kFFFD + kFFFD + "x"},  // surrogate
        Case{"x\xF0\x9F\x98", "x" + kFFFD},                  // cut at the end
        Case{"\x80\nb\xBF\r\n", kFFFD + kLS + "b" + kFFFD + "\r\n"}})
    EXPECT_EQ(ToLogFileText(c.in), c.out) << c.in;
}

TEST(LogFileOptions, SizesBooleansAndLockingModels) {
  struct SizeCase {
    std::string_view text;
    int64_t size;
  };
  // "5MB" is 5 * 1048576. Suffixes are matched in upper case only, so "5mb" stops the number
  // parser at "m" and falls back to the default, as zero and negative sizes do. For
  // "99999999999GB" the number is above the int64 maximum divided by 1073741824 (8589934591), so
  // it is dropped before the multiplication could overflow.
  for (const SizeCase& c :
       {SizeCase{"5MB", 5242880}, SizeCase{"5mb", 10485760}, SizeCase{"10KB", 10240},
        SizeCase{"2GB", 2147483648}, SizeCase{"123", 123}, SizeCase{"", 10485760},
        SizeCase{"0", 10485760}, SizeCase{"-5", 10485760}, SizeCase{"x5", 10485760},
        SizeCase{"99999999999GB", 10485760}})
    EXPECT_EQ(ParseLogFileSize(c.text), c.size) << c.text;

  struct BoolCase {
    std::string_view text;
    bool current, result;
  };
  // Only the exact spellings switch the value. "false" leaves true as it is and "TRUE" leaves
  // false as it is, since anything else keeps the current setting.
  for (const BoolCase& c :
       {BoolCase{"no", true, false}, BoolCase{"False", true, false}, BoolCase{"false", true, true},
        BoolCase{"yes", false, true}, BoolCase{"True", false, true}, BoolCase{"TRUE", false, false},
        BoolCase{"1", false, false}})
    EXPECT_EQ(ParseLogBoolOption(c.text, c.current), c.result) << c.text;

  // Starts from a value other than the enum's first one, so that the check below shows a rejected
  // name leaves the output argument untouched.
  TLogLockingModel model = TLogLockingModel::Minimal;
  EXPECT_FALSE(TryParseLockingModel("interprocesslock", model));
  EXPECT_EQ(model, TLogLockingModel::Minimal);
  for (const char* name : kModels) {
    ASSERT_TRUE(TryParseLockingModel(name, model));
    EXPECT_EQ(LockingModelName(model), name);
  }
}

TEST_F(LogFiles, ANewFileStartsWithABomAndAnAppendedOneGetsNoSecond) {
  for (const char* model : kModels) {
    SCOPED_TRACE(model);
    fs::remove(Path());
    {
      auto a = Rolling(model, 1000, 1);
      Write(*a, "first\nsecond");
    }
    {
      // Opens only because the block above has ended: under ExclusiveLock the first appender would
      // still hold the open lock. The file now has a size above zero, which is why no second mark
      // is written.
      auto a = Rolling(model, 1000, 1);
      Write(*a, "third");
    }
    EXPECT_EQ(ReadFileText(Path()), kBOM + "first" + kLS + "second\r\nthird\r\n");
    // Rewrite mode empties the file when it is opened.
    auto a = Rolling(model, 1000, 1, /*append=*/false);
    Write(*a, "fresh");
    a.reset();
    EXPECT_EQ(ReadFileText(Path()), kBOM + "fresh\r\n");
  }
}

// The lock file lies beside the log, so the folders have to be made before the lock file is
// opened, not just before the log itself.
TEST_F(LogFiles, MissingFoldersAreCreated) {
  auto a = std::make_shared<TLogFileAppender>("f", (fDir / "x" / "y" / "z.log").string(),
                                              std::make_shared<TLogPatternLayout>("%m%n"));
  Write(*a, "deep");
  EXPECT_EQ(ReadFileText(fDir / "x" / "y" / "z.log"), "deep\r\n");  // no mark: not rolling
}

// The limit check needs a current size above zero, otherwise an oversized record would roll empty
// files. Here 52 bytes go into an empty file despite the limit of 10; with the mark it then holds
// 55, so the next record, 6 bytes long, rolls it.
TEST_F(LogFiles, ARecordLargerThanTheLimitGoesWholeIntoAnEmptyFile) {
  auto a = Rolling("InterProcessLock", 10, 3);
  const std::string big(50, 'b');
  Write(*a, big);
  EXPECT_EQ(ReadFileText(Path()), kBOM + big + "\r\n");
  EXPECT_FALSE(fs::exists(Path("app.log.1")));
  Write(*a, "next");  // now it rolls
  EXPECT_EQ(ReadFileText(Path("app.log.1")), kBOM + big + "\r\n");
  EXPECT_EQ(ReadFileText(Path()), kBOM + "next\r\n");
}

TEST_F(LogFiles, RollOverShiftsTheBackupsUnderEveryModel) {
  for (const char* model : kModels) {
    SCOPED_TRACE(model);
    for (const char* f : {"app.log", "app.log.1", "app.log.2", "app.log.3"}) fs::remove(Path(f));
    WriteFileText(Path("app.log.1"), "old1");
    WriteFileText(Path("app.log.2"), "old2");
    {
      // With .1 and .2 present and .3 free, the shift moves .2 to .3, then .1 to .2, then the log
      // to .1. Going from the highest number down keeps a rename from landing on a backup that has
      // not moved yet.
      auto a = Rolling(model, 20, 3);
      Write(*a, "0123456789");  // 3 + 12 bytes
      Write(*a, "abcdefghij");  // would make 27: rolls
      EXPECT_EQ(a->CurrentSize(), 15);
    }
    EXPECT_EQ(ReadFileText(Path("app.log.3")), "old2");
    EXPECT_EQ(ReadFileText(Path("app.log.2")), "old1");
    EXPECT_EQ(ReadFileText(Path("app.log.1")), kBOM + "0123456789\r\n");
    EXPECT_EQ(ReadFileText(Path()), kBOM + "abcdefghij\r\n");
    {
      // Appends to the 15 bytes left by the block above, so its first record already makes 27 and
      // rolls. All three backup names are taken now, so .3 is deleted before the shift.
      auto a = Rolling(model, 20, 3);
      Write(*a, "ABCDEFGHIJ");  // .1 to .3 present: the oldest goes
    }
    EXPECT_EQ(ReadFileText(Path("app.log.3")), "old1");
    EXPECT_EQ(ReadFileText(Path("app.log.2")), kBOM + "0123456789\r\n");
    EXPECT_EQ(ReadFileText(Path("app.log.1")), kBOM + "abcdefghij\r\n");
    EXPECT_EQ(ReadFileText(Path()), kBOM + "ABCDEFGHIJ\r\n");
    EXPECT_FALSE(fs::exists(Path("app.log.4")));
  }
}

TEST_F(LogFiles, AQueuedBatchRollsOverBetweenItsRecords) {
  auto a = Rolling("InterProcessLock", 40, 5);
  fHierarchy.Root().AddAppender(a, /*async=*/true);
  for (int i = 0; i < 10; ++i) fHierarchy.Root().Info("record " + std::to_string(i));  // 10 bytes
  // The appender was added as asynchronous, so the queue has to be written out before the files
  // are read.
  fHierarchy.Root().Flush();
  std::string all;
  // Three records of 10 bytes and the mark fit into 40 bytes.
  for (const char* f : {"app.log.3", "app.log.2", "app.log.1", "app.log"}) {
    const std::string text = ReadFileText(Path(f));
    EXPECT_LE(text.size(), 40u) << f;
    EXPECT_EQ(text.substr(0, 3), kBOM) << f;
    // Joined from the oldest backup to the log itself. The mark and three records make 33 bytes
    // and a fourth would make 43, so ten records split 3, 3, 3 and 1 over four files.
    all += text.substr(3);
  }
  EXPECT_FALSE(fs::exists(Path("app.log.4")));
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += "record " + std::to_string(i) + "\r\n";
  EXPECT_EQ(all, expected);
}

// With a backup index of 0 RollOver returns at once, though the limit is exceeded from the second
// record on. The file is never empty again, so the mark is counted once: 3 + 5 * 12 = 63 bytes.
TEST_F(LogFiles, WithoutBackupsTheFileKeepsGrowing) {
  auto a = Rolling("ExclusiveLock", 10, 0);
  for (int i = 0; i < 5; ++i) Write(*a, "0123456789");
  EXPECT_EQ(fs::file_size(Path()), 3u + 5 * 12);
  EXPECT_FALSE(fs::exists(Path("app.log.1")));
}

TEST_F(LogFiles, SharedFileRespectsTheLimitAndIsNotRolledEarlyByAnotherWriter) {
  // Two writers on one file, as two processes would be (each its own handles).
  auto a = Rolling("InterProcessLock", 100, 20);
  auto b = Rolling("InterProcessLock", 100, 20);
  for (int i = 0; i < 30; ++i) {
    Write(i % 3 ? *a : *b, "record " + std::to_string(100 + i) + "........");  // 22 bytes
    ASSERT_LE(fs::file_size(Path()), 100u);
  }
  // a rolled last; b's next record must go on in the fresh file instead of rolling it again.
  const auto backupsBefore = std::distance(fs::directory_iterator(fDir), fs::directory_iterator());
  const auto sizeBefore = fs::file_size(Path());
  // A precondition of the check: b's record takes 12 bytes with its line break, and if they did
  // not fit, b would be right to roll.
  ASSERT_LT(sizeBefore + 12, 100u);
  const std::string fromB = "from b ...";
  Write(*b, fromB);
  // Both counts include the hidden lock file, which does not matter because only a change would
  // reveal a new backup.
  EXPECT_EQ(std::distance(fs::directory_iterator(fDir), fs::directory_iterator()), backupsBefore);
  EXPECT_EQ(fs::file_size(Path()), sizeBefore + fromB.size() + 2);
}

TEST_F(LogFiles, AnExclusiveFileCannotBeOpenedByASecondWriter) {
  auto a = Rolling("ExclusiveLock", 1000, 1);
  // Refused even within one process, because the locks belong to the open file description and not
  // to the process as classic POSIX record locks do.
  EXPECT_THROW(Rolling("ExclusiveLock", 1000, 1), EOSError);
  a.reset();
  EXPECT_NO_THROW(Rolling("ExclusiveLock", 1000, 1));
}

TEST_F(LogFiles, MinimalLockInRewriteModeKeepsEveryRecordOfTheRun) {
  WriteFileText(Path(), "previous run\r\n");
  auto a = Rolling("MinimalLock", 1000, 1, /*append=*/false);
  // The constructor empties the file once. Each later write opens it in append mode even though
  // the append option is false; truncating there would leave only the last record.
  EXPECT_EQ(ReadFileText(Path()), "");
  for (const char* m : {"one", "two", "three"}) Write(*a, m);
  EXPECT_EQ(ReadFileText(Path()), kBOM + "one\r\ntwo\r\nthree\r\n");
}

TEST_F(LogFiles, OptionsReopenTheFile) {
  auto a = Rolling("ExclusiveLock", 1000, 1);
  Write(*a, "in app");
  a->SetOption("lockingModel", "Bogus");  // ignored
  EXPECT_EQ(a->LockingModel(), TLogLockingModel::Exclusive);
  a->SetOption("lockingModel", "InterProcessLock");
  EXPECT_EQ(a->LockingModel(), TLogLockingModel::InterProcess);
  a->SetOption("fileName", Path("other.log"));
  Write(*a, "in other");
  a->SetOption("maxFileSize", "5KB");
  a->SetOption("maxBackupIndex", "seven");
  a->SetOption("writeBOM", "no");
  EXPECT_EQ(a->MaxFileSize(), 5120);
  EXPECT_EQ(a->MaxBackupIndex(), 1);
  EXPECT_FALSE(a->WriteBOM());
  // Comes after writeBOM was turned off, so the emptied file starts without a mark. The reopening
  // concerns other.log, the current name, and app.log keeps what it had.
  a->SetOption("append", "False");  // rewrite: the file is emptied
  Write(*a, "again");
  EXPECT_EQ(ReadFileText(Path()), kBOM + "in app\r\n");
  EXPECT_EQ(ReadFileText(Path("other.log")), "again\r\n");
}

// The first argument is the path of the program, as posix_spawn does not search PATH. The argument
// array points into the strings of args, which outlive the call. Returns -1 when the start fails;
// otherwise the caller has to collect the process with WaitExit.
pid_t SpawnWriter(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  return rc == 0 ? pid : -1;
}

// Gives the exit code, or -1 when the wait fails or the process was ended by a signal, so a killed
// child cannot pass for a successful one.
int WaitExit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How often each record "<tag> <n> ..." occurs in the log file and its backups.
std::map<std::string, int> RecordOccurrences(const fs::path& dir) {
  std::map<std::string, int> seen;
  // The space after the digits makes the number complete: without it a torn "A 12" could be
  // counted as record 12 when it was the start of 123.
  const std::regex record("([A-Z]) (\\d+) ");
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(".")) continue;  // the lock file
    const std::string text = ReadFileText(entry.path());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), record);
         it != std::sregex_iterator(); ++it)
      ++seen[(*it)[1].str() + " " + (*it)[2].str()];
  }
  return seen;
}

// Checks numbers 0 to count - 1 for each tag and prints at most five wrong ones, so that a broad
// failure stays readable. The second pass counts the distinct keys of these tags, which reveals
// numbers outside the expected range that the first pass does not look up.
void ExpectEveryRecordOnce(const fs::path& dir, std::initializer_list<const char*> tags,
                           int count) {
  const std::map<std::string, int> seen = RecordOccurrences(dir);
  int wrong = 0;
  for (const char* tag : tags)
    for (int i = 0; i < count; ++i) {
      const std::string key = std::string(tag) + " " + std::to_string(i);
      const auto it = seen.find(key);
      const int n = it == seen.end() ? 0 : it->second;
      if (n != 1 && ++wrong <= 5) ADD_FAILURE() << key << " found " << n << " times";
    }
  EXPECT_EQ(wrong, 0);
  size_t tagged = 0;  // records of these writers that should not be there at all
  for (const auto& [key, n] : seen)
    for (const char* tag : tags)
      if (key.starts_with(std::string(tag) + " ")) ++tagged;
  EXPECT_EQ(tagged, tags.size() * size_t(count));
}

TEST_F(LogFiles, SharedAndMinimalWritersOnOneFileKeepEveryRecord) {
  // The MinimalLock writer rolls over by renaming the file the shared writer holds open.
  auto a = Rolling("InterProcessLock", 400, 100);
  auto b = Rolling("MinimalLock", 400, 100);
  for (int i = 0; i < 200; ++i) {
    Write(*a, "A " + std::to_string(i) + " ........");
    Write(*b, "B " + std::to_string(i) + " ........");
  }
  EXPECT_EQ(a->LostRecords() + b->LostRecords(), 0u);
  a.reset();
  b.reset();
  // Backup numbers are filled from 1 upwards and a backup is deleted only once the highest one
  // exists, so its absence proves that the counts below see every file. The records take at most
  // 16 bytes, 24 or more fit into a file, and 400 of them need about 17 files.
  ASSERT_FALSE(fs::exists(Path("app.log.100")));  // no backup dropped
  ExpectEveryRecordOnce(fDir, {"A", "B"}, 200);
  for (const auto& entry : fs::directory_iterator(fDir)) {
    if (entry.path().filename().string().starts_with(".")) continue;
    EXPECT_LE(fs::file_size(entry.path()), 400u) << entry.path();
  }
}

// A layout whose header marks the start of every file.
class HeadedLayout : public TLogPatternLayout {
 public:
  std::string Header() const override { return "[head]\r\n"; }
};

TEST_F(LogFiles, EveryNewFileStartsWithTheHeader) {
  for (const char* model : kModels) {
    SCOPED_TRACE(model);
    {
      auto a = std::make_shared<TLogRollingFileAppender>(
          "filelog", Path(), std::make_shared<HeadedLayout>(), true, model, 30, 3);
      // Mark, header and record make 3 + 8 + 12 = 23 bytes, and the next record would make 35,
      // above the limit of 30. Each file holds one record, and the explicit roll-over then pushes
      // the first file on to .2.
      Write(*a, "0123456789");
      Write(*a, "abcdefghij");  // rolls over
      a->RollOver();            // and once more when asked to
      Write(*a, "ABCDEFGHIJ");
    }
    EXPECT_EQ(ReadFileText(Path("app.log.2")), kBOM + "[head]\r\n0123456789\r\n");
    EXPECT_EQ(ReadFileText(Path("app.log.1")), kBOM + "[head]\r\nabcdefghij\r\n");
    EXPECT_EQ(ReadFileText(Path()), kBOM + "[head]\r\nABCDEFGHIJ\r\n");
    for (const char* f : {"app.log", "app.log.1", "app.log.2"}) fs::remove(Path(f));
  }
}

TEST_F(LogFiles, ASharedWriterFollowsItsFileWhenItIsMovedAway) {
  // Whatever moves the file (another writer's roll-over, a rotation tool), the next record
  // goes to the file's name, into a new file that starts like every new file.
  for (const char* model : {"InterProcessLock", "MinimalLock"}) {
    SCOPED_TRACE(model);
    auto a = std::make_shared<TLogRollingFileAppender>(
        "filelog", Path(), std::make_shared<HeadedLayout>(), true, model, 1000, 3);
    Write(*a, "before");
    // The shared model notices this by comparing device and inode of its descriptor with those of
    // the name; the minimal model opens the name for each write anyway. In both, a stream of size
    // zero makes the header due again. ExclusiveLock is left out because it does not look at the
    // name again.
    fs::rename(Path(), Path("moved.log"));
    Write(*a, "after");
    a.reset();
    EXPECT_EQ(ReadFileText(Path("moved.log")), kBOM + "[head]\r\nbefore\r\n");
    EXPECT_EQ(ReadFileText(Path()), kBOM + "[head]\r\nafter\r\n");
    fs::remove(Path("moved.log"));
    fs::remove(Path());
  }
}

// Holds the write lock of a log file the way another process would, from a description of
// its own.
class ForeignWriteLock {
 public:
  // Opens without O_CREAT, so an appender must have created the lock file before; otherwise
  // Locked() is false.
  explicit ForeignWriteLock(const std::string& lockFile)
      : fFd(::open(lockFile.c_str(), O_RDWR | O_CLOEXEC)) {
    // The zeroed structure matters: open-file-description locks require l_pid to be 0.
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    // Byte 1 is the write range. Byte 0 is left alone because shared appenders hold a read lock on
    // it for as long as they are open.
    range.l_start = 1;
    range.l_len = 1;
    fLocked = fFd >= 0 && ::fcntl(fFd, F_OFD_SETLK, &range) == 0;
  }
  ~ForeignWriteLock() {
    if (fFd >= 0) ::close(fFd);
  }
  bool Locked() const { return fLocked; }
  // Closing the only descriptor of the description drops its lock. The descriptor is then set to
  // -1 so that the destructor does not close the number a second time, when it may belong to
  // another file.
  void Release() {
    ::close(fFd);
    fFd = -1;
  }

 private:
  int fFd;
  bool fLocked = false;
};

TEST_F(LogFiles, AnExplicitRollOverWaitsForTheWriteLock) {
  for (const char* model : {"InterProcessLock", "MinimalLock"}) {
    SCOPED_TRACE(model);
    auto a = Rolling(model, 1000, 3);
    Write(*a, "record");
    ForeignWriteLock other(Path(".app.log.lock"));
    ASSERT_TRUE(other.Locked());
    std::atomic<bool> done{false};
    std::thread roller([&] {
      a->RollOver();
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // EXPECT and not ASSERT while the thread runs: an early return would destroy a joinable
    // std::thread, which terminates the program.
    EXPECT_FALSE(done);
    EXPECT_FALSE(fs::exists(Path("app.log.1")));
    // Has to come before the join, since the roller waits for this lock without a time limit.
    other.Release();
    roller.join();
    EXPECT_EQ(ReadFileText(Path("app.log.1")), kBOM + "record\r\n");
    a.reset();
    for (const char* f : {"app.log", "app.log.1"}) fs::remove(Path(f));
  }
}

TEST_F(LogFiles, AForkedChildWritesWithLocksOfItsOwn) {
  // The child inherits the appender, opened by the parent; both write into one small rolling
  // file at the same time.
  constexpr int kCount = 1500;
  for (const char* model : {"InterProcessLock", "MinimalLock"}) {
    SCOPED_TRACE(model);
    auto a = Rolling(model, 4000, 500);
    // Makes sure that the descriptors are open and in use before the fork, so the child really
    // inherits them. The tag S is not among those checked below.
    Write(*a, "S 0 before the fork");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    const char* tag = pid == 0 ? "C" : "P";
    if (pid == 0) ::alarm(60);  // a child that hangs fails instead of stopping the tests
    for (int i = 0; i < kCount; ++i)
      Write(*a, std::string(tag) + " " + std::to_string(i) + " xxxxxxxxxxxxxxxxxxxx");
    // _exit skips the destructors and the rest of the test run, so the child neither deletes the
    // folder the parent still uses nor reports results of its own. The exit code carries its
    // verdict to WaitExit.
    if (pid == 0) ::_exit(a->LostRecords() == 0 ? 0 : 1);
    EXPECT_EQ(WaitExit(pid), 0);
    EXPECT_EQ(a->LostRecords(), 0u);
    a.reset();
    ASSERT_FALSE(fs::exists(Path("app.log.500")));
    ExpectEveryRecordOnce(fDir, {"P", "C"}, kCount);
    for (const auto& entry : fs::directory_iterator(fDir))
      if (!entry.path().filename().string().starts_with(".")) fs::remove(entry.path());
  }
}

// ---------------------------------------------------------------------------------------
// Failures: nothing is dropped silently.

// What the engine reports to its debug output while it lives.
class DebugLines {
 public:
  DebugLines() {
    // The hook captures this object, so it has to live until the old hook is back. Tests declare
    // it before their appender, which makes the appender go first and lets anything it reports
    // while closing still arrive here.
    fOld = SetDebugOutputHook([this](std::string_view t) { fLines.emplace_back(t); });
  }
  ~DebugLines() { SetDebugOutputHook(std::move(fOld)); }
  const std::vector<std::string>& Lines() const { return fLines; }

 private:
  TDebugOutputHook fOld;
  std::vector<std::string> fLines;
};

// The appender name is the one Rolling passes. The error text is the system's English wording for
// the code.
std::string WriteFailure(int code, std::string_view text) {
  return "error - Failed to write to appender \"filelog\" - (" + std::to_string(code) +
         ") System error, (OS Code " + std::to_string(code) + "):\r\n" + std::string(text) + "\r\n";
}

const std::string kLostThree = "3 log records could not be written and were lost\r\n";

TEST_F(LogFiles, AFailedFileNameChangeIsRetriedByLaterWritesUnderEveryModel) {
  for (const char* model : kModels) {
    SCOPED_TRACE(model);
    DebugLines debug;
    auto a = Rolling(model, 1000, 1);
    Write(*a, "before");
    // A folder that cannot be made: a file stands in its place.
    WriteFileText(Path("blocker"), "");
    const std::string moved = Path("blocker/app.log");
    // The new name is kept although the open fails, so later writes try the new place and do not
    // fall back to the old file.
    EXPECT_THROW(a->SetOption("fileName", moved), EOSError);
    for (const char* m : {"lost 1", "lost 2", "lost 3"}) Write(*a, m);
    EXPECT_EQ(a->LostRecords(), 3u);
    // Three failed records, one report: only the first failure of a row is shown, and the others
    // appear just in the counter until the loss line is written.
    EXPECT_EQ(debug.Lines(), std::vector<std::string>{WriteFailure(ENOTDIR, "Not a directory")});
    fs::remove(Path("blocker"));
    Write(*a, "after");
    EXPECT_EQ(a->LostRecords(), 0u);
    EXPECT_EQ(ReadFileText(moved), kBOM + kLostThree + "after\r\n");
    EXPECT_EQ(ReadFileText(Path()), kBOM + "before\r\n");
    a.reset();
    fs::remove_all(Path("blocker"));
    fs::remove(Path());
  }
}

// Lowers the process's descriptor limit so that no file can be opened.
class NoMoreDescriptors {
 public:
  NoMoreDescriptors() {
    // The sanitizer's dynamic-type check of a class seen for the first time probes memory
    // through a pipe; without descriptors it would take a sound object for a bad one. Raise
    // the error type once beforehand so the check is cached.
    try {
      CreateLastOSError("warm-up")->Raise();
    } catch (const EOSError&) {
    }
    ::getrlimit(RLIMIT_NOFILE, &fSaved);
    rlimit limit = fSaved;
    // Only the soft limit is lowered, so the destructor can raise it again without privileges.
    // Descriptors that are already open keep working; just new ones are refused with EMFILE.
    limit.rlim_cur = 0;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  ~NoMoreDescriptors() { ::setrlimit(RLIMIT_NOFILE, &fSaved); }

 private:
  rlimit fSaved{};
};

TEST_F(LogFiles, AFailedReopenDuringRollOverIsRetriedByTheNextWrite) {
  {
    // The same failure and recovery once while descriptors are available, so that the
    // sanitizer has checked every class involved before the limit (see NoMoreDescriptors).
    DebugLines warmUp;
    auto w = Rolling("ExclusiveLock", 100, 2);
    WriteFileText(Path("blocker"), "");
    EXPECT_THROW(w->SetOption("fileName", Path("blocker/app.log")), EOSError);
    Write(*w, "lost");
    fs::remove(Path("blocker"));
    Write(*w, "after");
    w.reset();
    fs::remove_all(Path("blocker"));
    fs::remove(Path());
  }
  DebugLines debug;
  auto a = Rolling("ExclusiveLock", 100, 2);
  const std::string first(90, 'x');
  // Leaves the file at 3 + 90 + 2 = 95 bytes, so that the 8 bytes of "lost 1" exceed the limit of
  // 100 and start the roll-over. The rename needs no descriptor and succeeds; opening the new file
  // does need one and fails.
  Write(*a, first);
  {
    NoMoreDescriptors limit;
    // The file is renamed to .1, but the new one cannot be opened.
    for (const char* m : {"lost 1", "lost 2", "lost 3"}) Write(*a, m);
  }
  EXPECT_EQ(a->LostRecords(), 3u);
  EXPECT_EQ(debug.Lines(), std::vector<std::string>{WriteFailure(EMFILE, "Too many open files")});
  Write(*a, "after");
  EXPECT_EQ(a->LostRecords(), 0u);
  EXPECT_EQ(ReadFileText(Path("app.log.1")), kBOM + first + "\r\n");
  EXPECT_EQ(ReadFileText(Path()), kBOM + kLostThree + "after\r\n");
  // Shows that the later writes only tried to open the file again. A second roll-over would have
  // moved .1 on to .2.
  EXPECT_FALSE(fs::exists(Path("app.log.2")));
  // The retried file is still held exclusively.
  EXPECT_THROW(Rolling("InterProcessLock", 100, 2), EOSError);
}

// Points the appender's descriptor of its lock file at a read-only description of that file:
// every later wait for the lock fails.
void BreakLockDescriptor(const std::string& lockFile) {
  // Each entry is a link named after a descriptor and pointing to its file. The link holds the
  // absolute, resolved path, so lockFile has to be spelled the same way. An entry that cannot be
  // read gives an empty path and is skipped.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) != fs::path(lockFile)) continue;
    const int readOnly = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    // Replaces the description behind the number the appender keeps using. A write lock needs a
    // descriptor opened for writing, so its next fcntl fails with EBADF. Returning after the first
    // match means that just one appender may have the file open.
    ASSERT_GE(::dup2(readOnly, std::stoi(entry.path().filename().string())), 0);
    ::close(readOnly);
    return;
  }
  FAIL() << "no descriptor of " << lockFile;
}

TEST_F(LogFiles, WriteErrorsAreCountedAndReportedOnce) {
  const struct {
    const char* name;
    const char* model;
    bool deviceFull;  // else the lock cannot be waited for
    int code;
    const char* text;
  } cases[] = {
      {"full device", "ExclusiveLock", true, ENOSPC, "No space left on device"},
      {"full device, shared", "InterProcessLock", true, ENOSPC, "No space left on device"},
      {"failing lock wait", "InterProcessLock", false, EBADF, "Bad file descriptor"},
      {"failing lock wait, minimal", "MinimalLock", false, EBADF, "Bad file descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DebugLines debug;
    // Opening /dev/full works and writing to it gives ENOSPC, so the constructor succeeds and the
    // records fail. The removal at the end of the pass takes away the link, not the device.
    if (c.deviceFull) fs::create_symlink("/dev/full", Path());
    auto a = Rolling(c.model, 1000, 1);
    // Done after the constructor, which needs a working lock to open the file.
    if (!c.deviceFull) BreakLockDescriptor(Path(".app.log.lock"));
    for (const char* m : {"lost 1", "lost 2"}) EXPECT_NO_THROW(Write(*a, m));
    EXPECT_EQ(a->LostRecords(), 2u);
    EXPECT_EQ(debug.Lines(), std::vector<std::string>{WriteFailure(c.code, c.text)});
    a.reset();
    fs::remove(Path());
  }
}

TEST_F(LogFiles, AFailedRollOverKeepsWritingIntoTheOldFile) {
  for (const char* model : kModels) {
    SCOPED_TRACE(model);
    ASSERT_FALSE(fs::exists(Path()));
    // The backup's name is taken by a folder that can be neither deleted nor replaced.
    fs::create_directories(Path("app.log.1/keep"));
    {
      // What the test relies on: the file system refuses both for a folder with content.
      WriteFileText(Path("probe"), "");
      EXPECT_NE(::unlink(Path("app.log.1").c_str()), 0);
      EXPECT_NE(::rename(Path("probe").c_str(), Path("app.log.1").c_str()), 0);
      fs::remove(Path("probe"));
    }
    DebugLines debug;  // a record that could not be written names its error here
    auto a = Rolling(model, 20, 1);
    // The second record would make 27 bytes and asks for a roll-over. Deleting .1 fails with
    // something other than ENOENT, so the shift stops before the log is touched, and the record
    // goes into the old file. The third record tries again with the same result.
    for (const char* m : {"0123456789", "abcdefghij", "klmnopqrst"}) Write(*a, m);
    EXPECT_EQ(a->LostRecords(), 0u);
    EXPECT_EQ(debug.Lines(), std::vector<std::string>{});
    a.reset();
    EXPECT_EQ(ReadFileText(Path()), kBOM + "0123456789\r\nabcdefghij\r\nklmnopqrst\r\n");
    EXPECT_TRUE(fs::is_directory(Path("app.log.1/keep")));
    fs::remove_all(Path("app.log.1"));
    fs::remove(Path());
  }
}

TEST_F(LogFiles, ABlockedBackupShiftLosesNoBackup) {
  for (const char* model : kModels) {
    SCOPED_TRACE(model);
    // ".3" cannot be deleted, so ".2" cannot move on: neither ".2" nor ".1" may be replaced.
    fs::create_directories(Path("app.log.3/keep"));
    WriteFileText(Path("app.log.1"), "one");
    WriteFileText(Path("app.log.2"), "two");
    // Here .1 and .2 exist, so .3 has to be deleted first. That fails and ends the roll-over
    // before the first rename, which keeps "one" and "two" in their places.
    auto a = Rolling(model, 20, 3);
    for (const char* m : {"0123456789", "abcdefghij"}) Write(*a, m);
    EXPECT_EQ(a->LostRecords(), 0u);
    a.reset();
    EXPECT_EQ(ReadFileText(Path()), kBOM + "0123456789\r\nabcdefghij\r\n");
    EXPECT_EQ(ReadFileText(Path("app.log.1")), "one");
    EXPECT_EQ(ReadFileText(Path("app.log.2")), "two");
    EXPECT_TRUE(fs::is_directory(Path("app.log.3/keep")));
    for (const char* name : {"app.log", "app.log.1", "app.log.2", "app.log.3"})
      fs::remove_all(Path(name));
  }
}

TEST_F(LogFiles, AnExclusiveHolderAndSharedWritersExcludeEachOtherWithoutWaiting) {
  const struct {
    const char* first;
    const char* second;
    bool secondOpens;
  } cases[] = {
      {"ExclusiveLock", "ExclusiveLock", false}, {"ExclusiveLock", "InterProcessLock", false},
      {"ExclusiveLock", "MinimalLock", false},   {"InterProcessLock", "ExclusiveLock", false},
      {"MinimalLock", "ExclusiveLock", false},   {"InterProcessLock", "InterProcessLock", true},
      {"InterProcessLock", "MinimalLock", true}, {"MinimalLock", "MinimalLock", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    auto first = Rolling(c.first, 1000, 1);
    Write(*first, "first");
    std::shared_ptr<TLogRollingFileAppender> second;
    if (c.secondOpens) {
      ASSERT_NO_THROW(second = Rolling(c.second, 1000, 1));
      Write(*second, "second");
    } else {
      try {
        second = Rolling(c.second, 1000, 1);
        ADD_FAILURE() << "opened";
      } catch (const EOSError& e) {
        // The open lock is requested without waiting, and a conflict is reported as EAGAIN.
        // ExclusiveLock asks for a write lock on that byte and the other two models for a read
        // lock, so only pairs without ExclusiveLock can coexist.
        EXPECT_EQ(e.ErrorCode(), EAGAIN);
      }
    }
    // The refused writer took nothing from the holder.
    Write(*first, "first again");
    EXPECT_EQ(first->LostRecords(), 0u);
    EXPECT_EQ(ReadFileText(Path()),
              kBOM + "first\r\n" + (c.secondOpens ? "second\r\n" : "") + "first again\r\n");
    second.reset();
    first.reset();
    // The temporary appender is gone at the end of the statement, so the next case finds the file
    // free.
    EXPECT_NO_THROW(Rolling(c.second, 1000, 1));  // free again
    fs::remove(Path());
  }
}

// ---------------------------------------------------------------------------------------
// Two processes on one file.

TEST_F(LogFiles, TwoProcessesWriteOneRollingFileWithEveryLineIntact) {
  constexpr int kCount = 3000, kMaxSize = 40000, kMaxIndex = 50;
  std::vector<pid_t> pids;
  // Both processes are started before either is waited for, so that their writes can overlap.
  for (const char* tag : {"A", "B"})
    pids.push_back(
        SpawnWriter({TAVRELO_LOG_WRITER_HELPER, Path(), "InterProcessLock", std::to_string(kCount),
                     tag, std::to_string(kMaxSize), std::to_string(kMaxIndex)}));
  for (pid_t pid : pids) {
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid), 0);
  }
  // Oldest first: the highest backup down to .1, then the file itself.
  std::vector<fs::path> files;
  for (int n = kMaxIndex; n >= 1; --n)
    if (fs::exists(Path("app.log." + std::to_string(n))))
      files.push_back(Path("app.log." + std::to_string(n)));
  files.push_back(Path());
  // More than two files means at least two roll-overs took place. A record has at most 49 bytes,
  // so 6000 of them fill about eight files of 40000 bytes, far from the 50 backups allowed.
  ASSERT_GT(files.size(), 2u);
  ASSERT_FALSE(fs::exists(Path("app.log." + std::to_string(kMaxIndex))));  // nothing dropped

  const std::regex line("(A|B) (\\d+) x{40}");
  std::map<std::string, int> next{{"A", 0}, {"B", 0}};
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.string());
    std::string text = ReadFileText(f);
    EXPECT_LE(text.size(), size_t{kMaxSize});
    ASSERT_EQ(text.substr(0, 3), kBOM);
    text.erase(0, 3);
    size_t pos = 0;
    while (pos < text.size()) {
      const size_t end = text.find("\r\n", pos);
      ASSERT_NE(end, std::string::npos);
      const std::string l = text.substr(pos, end - pos);
      std::smatch m;
      ASSERT_TRUE(std::regex_match(l, m, line)) << l;
      // The counters run on from file to file. The two writers may interleave in any way, but the
      // numbers of each one have to appear without a gap, repetition or change of order from the
      // oldest backup to the log.
      EXPECT_EQ(std::stoi(m[2]), next[m[1]]++);
      pos = end + 2;
    }
  }
  EXPECT_EQ(next["A"], kCount);
  EXPECT_EQ(next["B"], kCount);
}

TEST_F(LogFiles, AWriterProcessIsRefusedWhileTheFileIsHeldTheOtherWay) {
  const struct {
    const char* held;
    const char* other;
  } cases[] = {{"ExclusiveLock", "InterProcessLock"},
               {"ExclusiveLock", "MinimalLock"},
               {"InterProcessLock", "ExclusiveLock"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.held) + " held, " + c.other + " refused");
    auto held = Rolling(c.held, 100000, 1);
    // The appender's descriptors are close-on-exec, so the started process inherits none of them
    // and has to ask for the lock through a description of its own. The exit code 1 expected below
    // is the refusal; a process killed by a signal would give -1.
    const pid_t pid =
        SpawnWriter({TAVRELO_LOG_WRITER_HELPER, Path(), c.other, "1", "X", "100000", "1"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid), 1);
    held.reset();
    const pid_t again =
        SpawnWriter({TAVRELO_LOG_WRITER_HELPER, Path(), c.other, "1", "X", "100000", "1"});
    ASSERT_GT(again, 0);
    EXPECT_EQ(WaitExit(again), 0);
    fs::remove(Path());
  }
}

}  // namespace
}  // namespace qz
