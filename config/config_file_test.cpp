/*
 * Checks that configuration files are saved, backed up and loaded back, and that failures on the
 * way end in a logged error which keeps its cause. The fixture gives its tests a fresh folder
 * under /tmp and a recording logger, and its Save and Load helpers run the default file functions
 * on a small two-field type. Tests then compare the bytes on disk, the names left in the folder
 * and the recorded entries, so the log is cleared wherever earlier steps could have added to it.
 * The last tests cover the create-configuration hook, which is shared by the whole process and has
 * to be put back, and the derived-item query.
 */
#include "config/config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_module.h"
#include "config/derived_scheme.h"
#include "config/testing/config_test_types.h"
#include "core/errors/except_utils.h"
#include "core/testing/failing_file_system.h"
#include "core/testing/scoped_logger.h"
#include "core/text/format.h"
#include "storage/plain_stream.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using testing::TypeMaker;

// Records every exception that reaches the log.
class TExceptionLog : public TQZImplements<TQZCustomInterfacedObject, IQZLogger> {
  // Exceptions go to Entries, plain and formatted messages to Lines, so a test can count the two
  // kinds separately.
  QZ_CLASS(TExceptionLog, TQZCustomInterfacedObject)

 public:
  struct Entry {
    TQZLogLevel Level;
    std::string Message;
    std::string Inner;  // the inner exception's message, when there is one
  };
  struct Line {
    TQZLogLevel Level;
    std::string Text;
  };
  // Reports every level as wanted, so a caller that asks first has no reason to skip a message.
  TQZLogLevels get_LogLevels() override { return llAll; }
  void Log(TQZLogLevel level, std::string_view msg) override {
    Lines.push_back({level, std::string(msg)});
  }
  void LogFmt(TQZLogLevel level, std::string_view fmt, TQZLogArgs args) override {
    Lines.push_back({level, Format(fmt, args)});
  }
  // Messages with named arguments are dropped: a count of Lines says nothing about them.
  void LogFmtEx(TQZLogLevel, std::string_view, TQZLogArgNames, TQZLogArgs) override {}
  void LogException(TQZLogLevel level, std::string_view msg, const std::exception* e) override {
    Entry entry{level, std::string(msg), {}};
    // A std::exception that is not an Exception, a null pointer and an Exception without an inner
    // one all leave Inner empty.
    if (auto* x = dynamic_cast<const Exception*>(e); x && x->InnerException())
      entry.Inner = x->InnerException()->Message();
    Entries.push_back(std::move(entry));
  }
  void Flush() override {}
  std::vector<Entry> Entries;
  std::vector<Line> Lines;  // plain and formatted messages
};

// Reads in binary so that the byte order mark and line ends take part in comparisons. A file that
// cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement and
  // the next line of a test can already load it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/cfgfile-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fFolder = pattern;
    fLog = Make<TExceptionLog>();
    // From here on the library's messages reach fLog; TearDown ends the scope before it removes
    // the folder.
    fLogScope.emplace(fLog);
  }
  void TearDown() override {
    fLogScope.reset();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(fFolder, ec);
  }
  std::string Path(const std::string& name) const { return fFolder + "/" + name; }
  // The names in the folder (temporary files included).
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fFolder)) names.push_back(e.path().filename());
    // A directory iterator gives no fixed order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Options: a name and a size (default 10).
  Ref<IQZConfigSchemeType> fType = TypeMaker("TOptions").String("Name").Int32Ex("Size", 10);

  // Writes both fields, so a later load does not fall back on the default size. The result is
  // false when the save failed; the reason is then found in fLog.
  bool Save(const std::string& file, std::string name, int32_t size, bool backup = true) {
    return SaveConfigFileDefault(
        file,
        [&](IQZConfigWriterElement* w) {
          w->WriteString("Name", name);
          w->WriteInt32("Size", size);
        },
        fType.get(), "Options", backup);
  }
  // The two out parameters change only if the reading callback runs, so after a missing or
  // unreadable file they still hold the caller's values. With suppress left on, a failure comes
  // back as a result code and a warning in the log.
  TQZConfigFileLoadResult Load(const std::string& file, std::string& name, int32_t& size,
                               bool suppress = true) {
    return LoadConfigFileDefault(
        file,
        [&](IQZConfigReaderElement* r) {
          name = r->ReadString("Name");
          size = r->ReadInt32("Size");
        },
        fType.get(), "Options", suppress, llWarn);
  }

  std::string fFolder;
  Ref<TExceptionLog> fLog;
  std::optional<ScopedLogger> fLogScope;
};

TEST(ConfigFileNames, BackupNameReplacesTheExtension) {
  // The tilde goes in after the last dot of the file name. A dot in a folder name does not count,
  // so "/srv/a.b/Log" has no extension and gets ".~" appended, and "archive.tar.gz" changes only
  // its last part.
  const std::pair<std::string, std::string> cases[] = {
      {"Settings.cfg", "Settings.~cfg"},
      {"/srv/work/Components.cfg", "/srv/work/Components.~cfg"},
      {"/srv/a.b/Log", "/srv/a.b/Log.~"},
      {"archive.tar.gz", "archive.tar.~gz"},
  };
  for (const auto& [name, backup] : cases) EXPECT_EQ(ConfigBackupFileName(name), backup) << name;
}

TEST_F(ConfigFileTest, SavedFileLoadsBack) {
  const std::string file = Path("sub/dir/Options.cfg");  // the folders are created
  ASSERT_TRUE(Save(file, "Server A", 42));
  const std::string text = ReadFile(file);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // three escaped bytes are the UTF-8 byte order mark; the last escape ends at "<" because that is
  // no hex digit.
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << text;
  // No closing bracket in the search text, since attributes may follow the element name.
  EXPECT_NE(text.find("<Options"), std::string::npos) << text;

  std::string name;
  int32_t size = 0;
  EXPECT_EQ(Load(file, name, size), cflLoaded);
  EXPECT_EQ(name, "Server A");
  EXPECT_EQ(size, 42);
  EXPECT_TRUE(fLog->Entries.empty());
}

TEST_F(ConfigFileTest, MissingFileIsReportedWithoutLogging) {
  bool called = false;
  auto load = [&](IQZConfigReaderElement*) { called = true; };
  // Suppression is off here, yet nothing is raised: a missing file is an answer of its own, not a
  // loading failure.
  EXPECT_EQ(
      LoadConfigFileDefault(Path("Options.cfg"), load, fType.get(), "Options", false, llError),
      cflFileMissing);
  // A folder of that name is no file either.
  fs::create_directory(Path("Folder.cfg"));
  EXPECT_EQ(LoadConfigFileDefault(Path("Folder.cfg"), load, fType.get(), "Options", false, llError),
            cflFileMissing);
  // The opener leaves the stream empty, which counts as "nothing to load": the result is false,
  // without an exception or a log entry.
  EXPECT_FALSE(LoadConfigFile(
      "any", [](const std::string&, Ref<IQZStream>& s) { s.reset(); }, load, fType.get(),
      "Options"));
  EXPECT_FALSE(called);
  EXPECT_TRUE(fLog->Entries.empty());
}

// Every failure on the way becomes the loading error of the file, with the cause inside.
TEST_F(ConfigFileTest, LoadFailuresBecomeTheLoadingError) {
  const std::string file = Path("Options.cfg");
  // One way to make a load fail. Each case runs twice, first with the error suppressed and then
  // with it raised.
  struct Case {
    const char* What;
    std::string Content;
    std::function<void(IQZConfigReaderElement*)> Load;
    std::string Inner;  // expected inner message; empty: any
  };
  const Case cases[] = {
      {"unreadable", "this is not XML", nullptr, ""},
      {"other root", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Other Name=\"x\"/>\n", nullptr,
       ""},
      {"callback raising", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Options Name=\"x\"/>\n",
       [](IQZConfigReaderElement*) { CreateError("callback failed")->Raise(); }, "callback failed"},
  };
  // The reader may log problems inside the document itself; the loading error is logged once.
  auto loadingErrors = [&] {
    std::vector<TExceptionLog::Entry> found;
    for (const auto& e : fLog->Entries)
      if (e.Message.rfind("Configuration file loading error", 0) == 0) found.push_back(e);
    return found;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    WriteFile(file, c.Content);
    fLog->Entries.clear();
    // Suppressed: logged once at the caller's level, answered with 2.
    EXPECT_EQ(LoadConfigFileDefault(file, c.Load, fType.get(), "Options", true, llWarn), cflFailed);
    auto logged = loadingErrors();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].Level, llWarn);
    EXPECT_EQ(logged[0].Message, "Configuration file loading error: " + file);
    // The wrapper alone is not enough: each case has to carry its cause, even where the exact text
    // is left open.
    EXPECT_FALSE(logged[0].Inner.empty());
    if (!c.Inner.empty()) {
      EXPECT_EQ(logged[0].Inner, c.Inner);
    }
    // Not suppressed: logged once, then raised.
    fLog->Entries.clear();
    // A try block instead of a throw assertion, because the message and the inner exception are
    // examined too.
    try {
      LoadConfigFileDefault(file, c.Load, fType.get(), "Options", false, llError);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Configuration file loading error: " + file);
      ASSERT_TRUE(e.InnerException());
    }
    logged = loadingErrors();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].Level, llError);
  }
}

// The file is a well-formed document, but its root is called "Other" while the load asks for
// "Options". The message must name the element that was looked for, not the one found.
TEST_F(ConfigFileTest, OtherRootNameNamesTheMissingElement) {
  const std::string file = Path("Options.cfg");
  ASSERT_TRUE(SaveConfigFileDefault(
      file, [](IQZConfigWriterElement* w) { w->WriteString("Name", "x"); }, fType.get(), "Other",
      false));
  try {
    // The callback is null because the search for the root fails before there is an element to
    // hand over.
    LoadConfigFile(file, &OpenConfigFileDefault, nullptr, fType.get(), "Options");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Configuration file loading error: " + file);
    ASSERT_TRUE(e.InnerException());
    EXPECT_EQ(e.InnerException()->Message(), "Configuration element with Options name not found");
  }
}

TEST_F(ConfigFileTest, BackupKeepsThePreviousContent) {
  const std::string file = Path("Options.cfg");
  const std::string backup = Path("Options.~cfg");
  ASSERT_TRUE(Save(file, "first", 1));
  EXPECT_FALSE(fs::exists(backup));  // nothing to back up yet
  const std::string first = ReadFile(file);

  ASSERT_TRUE(Save(file, "second", 2));
  // Compared byte for byte with the file as it was before the second save, so the backup is a copy
  // and not a newly written document.
  EXPECT_EQ(ReadFile(backup), first);
  std::string name;
  int32_t size = 0;
  ASSERT_EQ(Load(file, name, size), cflLoaded);
  EXPECT_EQ(name, "second");

  // An older backup is replaced; without the flag none is made.
  const std::string second = ReadFile(file);
  ASSERT_TRUE(Save(file, "third", 3));
  // The backup is one generation deep: with "third" in the file it holds "second", and "first" is
  // gone.
  EXPECT_EQ(ReadFile(backup), second);
  ASSERT_TRUE(Save(file, "fourth", 4, /*backup=*/false));
  // The file went from "third" to "fourth" without a copy, so the backup still holds "second".
  EXPECT_EQ(ReadFile(backup), second);

  // An empty file is not backed up.
  fs::remove(backup);
  WriteFile(file, "");
  ASSERT_TRUE(Save(file, "fifth", 5));
  // The old backup was removed above, so its absence now shows that the fifth save made none from
  // the empty file.
  EXPECT_FALSE(fs::exists(backup));
}

// A backup copy that cannot be made (here its name is taken by a folder) is logged as one
// warning line; the save itself goes on, and the file still changes only as a whole.
TEST_F(ConfigFileTest, FailedBackupIsLoggedAndTheSaveGoesOn) {
  const std::string file = Path("Options.cfg");
  const std::string backup = Path("Options.~cfg");
  ASSERT_TRUE(Save(file, "first", 1));
  fs::create_directory(backup);
  // The content keeps the folder from being removed like an empty one to make room for the copy.
  WriteFile(backup + "/keep", "x");
  fLog->Entries.clear();
  fLog->Lines.clear();

  ASSERT_TRUE(Save(file, "second", 2));
  std::string name;
  int32_t size = 0;
  ASSERT_EQ(Load(file, name, size), cflLoaded);
  EXPECT_EQ(name, "second");
  EXPECT_TRUE(fs::is_directory(backup));
  ASSERT_EQ(fLog->Lines.size(), 1u);
  EXPECT_EQ(fLog->Lines[0].Level, llWarn);
  EXPECT_EQ(fLog->Lines[0].Text,
            "Failed to make the backup copy " + backup + " of configuration file " + file);
  // The failed copy shows up as a text line only, not as a logged exception.
  EXPECT_TRUE(fLog->Entries.empty());

  // A file that needs no backup (empty, or missing) logs nothing.
  WriteFile(file, "");
  fLog->Lines.clear();
  // The folder still blocks the backup name, so an attempted copy would log its warning again;
  // silence means that none was tried.
  ASSERT_TRUE(Save(file, "third", 3));
  ASSERT_TRUE(Save(Path("Fresh.cfg"), "new", 4));
  EXPECT_TRUE(fLog->Lines.empty());
}

TEST_F(ConfigFileTest, RaisingSaveCallbackLeavesTheOldFile) {
  const std::string file = Path("Settings.cfg");
  ASSERT_TRUE(Save(file, "kept", 7));
  const std::string before = ReadFile(file);
  fLog->Entries.clear();

  // The exception from the callback does not reach the caller: the save turns it into false and a
  // log entry.
  EXPECT_FALSE(SaveConfigFileDefault(
      file,
      [](IQZConfigWriterElement* w) {
        // One value is written before the failure, so a half-built document exists when the
        // exception comes.
        w->WriteString("Name", "lost");
        CreateError("save failed")->Raise();
      },
      fType.get(), "Options", true));
  // The backup listed below comes from this failing save, as the first save had no earlier file to
  // copy. It is made before the callback's failure ends the save.
  EXPECT_EQ(ReadFile(file), before);
  ASSERT_EQ(fLog->Entries.size(), 1u);
  EXPECT_EQ(fLog->Entries[0].Level, llError);
  EXPECT_EQ(fLog->Entries[0].Message, "Configuration file saving error: " + file);
  EXPECT_EQ(fLog->Entries[0].Inner, "save failed");
  // Nothing but the file and its backup remains (no temporary file).
  EXPECT_EQ(Names(), (std::vector<std::string>{"Settings.cfg", "Settings.~cfg"}));

  // A raising callback on a new file leaves no file at all.
  EXPECT_FALSE(SaveConfigFileDefault(
      Path("New.cfg"), [](IQZConfigWriterElement*) { CreateError("save failed")->Raise(); },
      fType.get(), "Options", true));
  EXPECT_FALSE(fs::exists(Path("New.cfg")));
  EXPECT_EQ(Names(), (std::vector<std::string>{"Settings.cfg", "Settings.~cfg"}));
}

// A save whose writes, flush or rename fail on the disk is the saving error; the old file stays
// whole, no temporary file remains, and a new file is not created.
TEST_F(ConfigFileTest, DiskFailuresLeaveTheOldFile) {
  using testing::TFault;
  using testing::TFaultOp;
  // Two files are tried per fault: this one, which must keep its bytes, and "New.cfg", which must
  // not appear.
  const std::string file = Path("Options.cfg");
  ASSERT_TRUE(Save(file, "kept", 7));
  const std::string before = ReadFile(file);
  const struct {
    const char* What;
    TFaultOp Op;
    int Error;
  } cases[] = {
      {"disk full", TFaultOp::Write, ENOSPC},
      {"flush", TFaultOp::Commit, EIO},
      {"rename", TFaultOp::Rename, EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // A new plan for each case, so its counter starts from zero and earlier faults do not carry
    // over.
    testing::TFaultPlan plan;
    plan.FailAll(c.Op, TFault::Raising({}, 0, c.Error));
    fLog->Entries.clear();
    {
      // The inner block ends the faults before the results are examined.
      testing::ScopedFailingFileSystem files(plan);
      // No backup is asked for, so the folder can be expected to hold "Options.cfg" alone.
      EXPECT_FALSE(Save(file, "lost", 1, false));
      EXPECT_FALSE(Save(Path("New.cfg"), "lost", 1, false));
    }
    // Both saves must have run into the planned fault; otherwise a save that failed earlier for
    // another reason would pass unnoticed.
    EXPECT_GE(plan.Count(c.Op), 2);
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(Names(), std::vector<std::string>{"Options.cfg"});
    ASSERT_EQ(fLog->Entries.size(), 2u);
    EXPECT_EQ(fLog->Entries[0].Message, "Configuration file saving error: " + file);
    // Only the start is compared, since the text after the code is the system's own. On Linux,
    // ENOSPC is 28, so the first case expects "System error, (OS Code 28)".
    EXPECT_EQ(
        fLog->Entries[0].Inner.rfind("System error, (OS Code " + std::to_string(c.Error) + ")", 0),
        0u)
        << fLog->Entries[0].Inner;
    EXPECT_EQ(fLog->Entries[1].Message, "Configuration file saving error: " + Path("New.cfg"));
  }
}

// The target keeps its old content until the new document is complete.
TEST_F(ConfigFileTest, TargetIsReplacedOnlyWhenComplete) {
  const std::string file = Path("Options.cfg");
  ASSERT_TRUE(Save(file, "old", 1));
  const std::string before = ReadFile(file);
  std::string seenDuringSave;
  ASSERT_TRUE(SaveConfigFileDefault(
      file,
      [&](IQZConfigWriterElement* w) {
        w->WriteString("Name", "new");
        // Reads the target from inside the callback, while the new document is still being built,
        // to catch a save that opens or truncates it too early.
        seenDuringSave = ReadFile(file);
      },
      fType.get(), "Options", false));
  EXPECT_EQ(seenDuringSave, before);
  std::string name;
  int32_t size = 0;
  ASSERT_EQ(Load(file, name, size), cflLoaded);
  EXPECT_EQ(name, "new");
  EXPECT_EQ(size, 10);  // not written: the declared default
}

// A creator that truncates the file in place: the backup is copied back after a failure.
TEST_F(ConfigFileTest, FailedInPlaceSaveRestoresTheBackup) {
  const std::string file = Path("Options.cfg");
  ASSERT_TRUE(Save(file, "original", 3));
  const std::string before = ReadFile(file);
  auto inPlace = [](const std::string& name, Ref<IQZStream>& stream) {
    auto* s = new TQZFileStream(name, TQZFileStreamMode::OpenWrite);
    // The old content is gone from here on, before the callback has run, so the copy made
    // beforehand is the one source it can come back from.
    s->SetSize(0);
    stream = TQZInterfacedStreamAdapter::CreateIntf(s, false, true);
  };
  // The backup flag matters: the restoring step copies from the file that it asks for.
  EXPECT_FALSE(SaveConfigFileWithBackup(
      file, inPlace, [](IQZConfigWriterElement*) { CreateError("save failed")->Raise(); },
      fType.get(), "Options", true));
  EXPECT_EQ(ReadFile(file), before);
}

TEST_F(ConfigFileTest, CreatorWithoutStreamSavesNothing) {
  bool called = false;
  // Without a stream the save ends with false before the writing callback is called, and the
  // creator itself made no file either.
  EXPECT_FALSE(SaveConfigFile(
      Path("x.cfg"), [](const std::string&, Ref<IQZStream>& s) { s.reset(); },
      [&](IQZConfigWriterElement*) { called = true; }, fType.get(), "Options"));
  EXPECT_FALSE(called);
  EXPECT_TRUE(Names().empty());
}

TEST_F(ConfigFileTest, ReadOnlyFileIsNotReplaced) {
  const std::string file = Path("Options.cfg");
  ASSERT_TRUE(Save(file, "fixed", 1));
  const std::string before = ReadFile(file);
  // On POSIX a rename is governed by the folder's rights and not by the mode of the file it
  // replaces, so the save has to look at the file itself to refuse.
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  fLog->Entries.clear();
  EXPECT_FALSE(Save(file, "changed", 2));
  EXPECT_EQ(ReadFile(file), before);
  ASSERT_EQ(fLog->Entries.size(), 1u);
  EXPECT_EQ(fLog->Entries[0].Message, "Configuration file saving error: " + file);
}

TEST(ConfigFileHooks, CreateConfigGoesThroughTheHook) {
  Ref<IQZConfigSchemeType> type = TypeMaker("TRoot").Int32("Size");
  Ref<IQZConfig> config = CreateConfig("Root", type.get());
  ASSERT_TRUE(config);
  // No type is given, so the element takes the one declared for "Root".
  config->get_Elements()->Add("Root", nullptr)->WriteInt32("Size", 5);
  EXPECT_TRUE(config->Exists("Root"));

  // The hook is shared by the whole process. Between this line and the restoring call there are
  // only EXPECT checks, which do not leave the function, so the hook is put back even if one
  // fails.
  const TQZCreateConfigHook saved = ConfigHooks().CreateConfig;
  SetCreateConfigHook(nullptr);
  EXPECT_FALSE(CreateConfig("Root", type.get()));
  SetCreateConfigHook(saved);
}

// Passes reading on to a wrapped element and adds the derived-item interface with a fixed answer,
// so that both answers can be tested on the same element.
class TDerivedReader : public TQZImplements<testing::ForwardingReader, IQZConfigDerivedItemInfo> {
  QZ_CLASS(TDerivedReader, testing::ForwardingReader)

 public:
  TDerivedReader(Ref<IQZConfigReaderElement> target, bool derived)
      : TQZImplements(std::move(target)), fDerived(derived) {}
  bool IsDerivedItem() override { return fDerived; }

 private:
  bool fDerived;
};

TEST(ConfigFileHooks, ReaderIsDerivedItemAsksTheElement) {
  Ref<IQZConfigSchemeType> type = TypeMaker("TRoot").Int32("Size");
  Ref<IQZConfig> config = CreateConfig("Root", type.get());
  Ref<IQZConfigReaderElement> plain =
      config->get_Elements()->Add("Root", nullptr).As<IQZConfigReaderElement>();
  ASSERT_TRUE(plain);
  // Null and an element without the derived-item interface both count as not derived; otherwise
  // the element's own answer decides.
  EXPECT_FALSE(ReaderIsDerivedItem(nullptr));
  EXPECT_FALSE(ReaderIsDerivedItem(plain.get()));
  // The temporary reader lives until the end of the full expression, so the raw pointer stays
  // valid during the call.
  EXPECT_TRUE(ReaderIsDerivedItem(Make<TDerivedReader>(plain, true).get()));
  EXPECT_FALSE(ReaderIsDerivedItem(Make<TDerivedReader>(plain, false).get()));
}

}  // namespace
}  // namespace qz
