/*
 * Checks a logger configurator from its published scheme through setters and defaults to loading
 * and saving. The fixture gives each configurator a private log hierarchy and a temporary folder,
 * and its callback turns every change report into an entry of fReports. Tests then compare those
 * reports with the process-wide state an apply touches: the installed logger, the level mask and
 * the package-name flag. Because that state is shared by the whole process, the fixture saves it
 * first and puts it back at the end. Creating a configurator already applies its settings, so a
 * test that looks for a later apply installs its marker logger after creation and clears the
 * reports gathered during setup.
 */
#include "config/logger_configurator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "config/scheme_model.h"
#include "config/testing/config_forms.h"
#include "core/errors/exceptions.h"
#include "core/log/log_appenders.h"
#include "core/log/log_engine.h"
#include "core/log/logger_file.h"
#include "core/platform/file_utils.h"
#include "core/values/enum_registry.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string rather
// than an error, so a check that some text is absent needs another check that the file has
// content.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One change report as the owner received it.
struct Report {
  std::string Caption;
  std::string Value;  // texts as they are, Booleans as "true" / "false", integers in decimal
  TQZLogLevel Level;
  // Taken inside the callback, so it shows whether the report came before or after the new level
  // was applied.
  TQZLogLevels MaskAtReport;  // the facade's mask when the report was made
  // MaskAtReport is left out on purpose: expected reports give it as {} and still compare equal. A
  // test that cares about the mask checks the field by itself.
  bool operator==(const Report& o) const {
    return Caption == o.Caption && Value == o.Value && Level == o.Level;
  }
};

// Lets a failed comparison print readable reports; the level appears as its ordinal, so llWarn
// prints as 4.
std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << "{" << r.Caption << ", " << r.Value << ", " << int(r.Level) << "}";
}

// Enumeration settings reach the callback as caption text, so a level change to llWarn yields
// "Warning" through the String case. A kind that is neither Boolean, text nor integer becomes "?",
// which matches no expected report and so fails the test.
std::string ValueText(const TVarRec& v) {
  switch (v.kind()) {
    case TVarRec::Kind::Boolean:
      return v.AsBoolean() ? "true" : "false";
    case TVarRec::Kind::String:
      return v.AsString();
    default:
      return v.IsInteger() ? std::to_string(v.AsInt64()) : "?";
  }
}

// Every test runs against its own log engine hierarchy and folder; the process logger, the
// level mask and the package-name flag are restored afterwards.
class LoggerConfiguratorTest : public ::testing::Test {
 protected:
  // The process-wide values are captured in the initializer list, before a test body can create a
  // configurator and change them.
  LoggerConfiguratorTest()
      : fSavedLogger(GetLogger()),
        fSavedMask(GetLogLevels()),
        fSavedPackageName(GetLogPackageName()) {
    fDir = CreateUniqueFolder();
  }
  // The fixture lets go of its configurators and puts the process logger back before the hierarchy
  // is reset, so the reset does not happen under a logger still installed for the process. The
  // folder goes last. The error_code overload matters here: a filesystem exception leaving a
  // destructor would end the process.
  ~LoggerConfiguratorTest() override {
    fConfigurators.clear();
    SetLogger(fSavedLogger);
    SetLogLevels(fSavedMask);
    SetLogPackageName(fSavedPackageName);
    fHierarchy.ResetAll();
    std::error_code ec;
    fs::remove_all(fDir, ec);
  }

  // Lies one level below the unique folder; the fixture creates only the parent.
  std::string LogFolder() const { return (fDir / "Logs").string(); }

  // An empty folder argument stands for LogFolder(). The callback captures the fixture and the
  // configurator gets a plain pointer to fHierarchy, so a configurator must not outlive the test.
  Ref<TQZLoggerConfigurator> Create(std::string folder = {}) {
    auto c = Make<TQZLoggerConfigurator>(
        nullptr,
        [this](std::string_view caption, const TVarRec& value, TQZLogLevel level) {
          // Reports can arrive from several threads at once, as in the concurrent tests, and
          // push_back on a shared vector needs the lock. The caption is copied because a
          // string_view does not own its text.
          std::lock_guard lock(fReportsLock);
          fReports.push_back({std::string(caption), ValueText(value), level, GetLogLevels()});
        },
        folder.empty() ? LogFolder() : folder, false, &fHierarchy);
    // Keeps the configurator alive until teardown even if the test drops its own reference; a test
    // about lifetime has to clear this list first.
    fConfigurators.push_back(c);
    return c;
  }

  // Installs a logger of the test's own: a later Apply shows by replacing it.
  Ref<TQZMemoryLogger> InstallMemoryLogger() {
    // Install this after Create, whose own apply would otherwise replace it. The exception is the
    // failed-apply test, which installs it first to catch the error record from creation.
    auto m = Make<TQZMemoryLogger>(llTrace);
    SetLogger(m.get());
    return m;
  }

  // Gives an empty root element, so a test adds just the groups and keys it needs. The document
  // stays in fDocument during the test, and a second call replaces it.
  Ref<IQZConfigWriterElement> NewLoggingElement() {
    fDocument =
        CreateConfig(kLogConfigRootName, TQZLoggerConfigurator::PublishedSchemeType().get());
    return fDocument->get_Elements()->Add(kLogConfigRootName, nullptr);
  }

  Ref<IQZLogger> fSavedLogger;
  TQZLogLevels fSavedMask;
  bool fSavedPackageName;
  fs::path fDir;
  // Declared before fConfigurators, so it is destroyed after them; they refer to it by pointer.
  TLogHierarchy fHierarchy;
  Ref<IQZConfig> fDocument;
  // Guards fReports while other threads may still be reporting; tests read the list without it
  // once those threads are joined or when none were started.
  std::mutex fReportsLock;
  std::vector<Report> fReports;
  std::vector<Ref<TQZLoggerConfigurator>> fConfigurators;
};

// ---------------------------------------------------------------------------------------
// Captions and the scheme.

TEST(LoggerEnumerations, CarryTheirCaptions) {
  EXPECT_EQ(GetEnumTypeCaption(EnumInfoOf<TQZLogLevel>()), "Logging Level");
  EXPECT_EQ(GetEnumTypeCaption(EnumInfoOf<TQZLogType>()), "Logging Options");
  // The qualified name carries the unit given when the enumeration was registered, not the C++
  // namespace.
  EXPECT_EQ(EnumInfoOf<TQZLogLevel>()->QualifiedName(), "QZ_LoggerIntf.TQZLogLevel");
  std::vector<std::string> names, captions;
  GetEnumNamesAndCaptions(EnumInfoOf<TQZLogLevel>(), names, captions);
  EXPECT_EQ(names, (std::vector<std::string>{"llTrace", "llDebug", "llInfo", "llHint", "llWarn",
                                             "llError", "llFatal"}));
  // Captions cannot be derived by cutting the prefix off the name: llHint reads "Event" and llWarn
  // reads "Warning". The position in the list is the ordinal, from 0 for llTrace to 6 for llFatal.
  EXPECT_EQ(captions, (std::vector<std::string>{"Trace", "Debug", "Info", "Event", "Warning",
                                                "Error", "Fatal"}));
  // The vectors still hold the seven level entries, so this also requires the call to replace
  // their contents instead of appending.
  GetEnumNamesAndCaptions(EnumInfoOf<TQZLogType>(), names, captions);
  EXPECT_EQ(names, (std::vector<std::string>{"ltFile", "ltJournald"}));
  EXPECT_EQ(captions, (std::vector<std::string>{"File", "journald"}));
}

// Brings defaults of different types to one text form so that a single table can hold them. The
// data type picks the typed interface to ask; an unhandled type gives "?", which equals no
// expected default.
std::string DefaultText(IQZConfigSchemeAttribute* a) {
  Ref<IQZConfigSchemeAttribute> attr(a);
  switch (a->get_DataType()) {
    case sdtBoolean:
      return attr.As<IQZConfigSchemeAttributeBoolean>()->get_Default() ? "true" : "false";
    case sdtString:
      return attr.As<IQZConfigSchemeAttributeString>()->get_Default();
    case sdtInt32:
      return std::to_string(attr.As<IQZConfigSchemeAttributeInt32>()->get_Default());
    case sdtEnum: {
      auto e = attr.As<IQZConfigSchemeAttributeEnum>();
      // The default is held as an ordinal and compared by name, so ordinal 2 of the level shows as
      // "llInfo".
      return e->ValueToName(e->get_Default());
    }
    default:
      return "?";
  }
}

// Pins the scheme the stored files depend on: a renamed key or a changed default would alter how
// existing files are read.
TEST(LoggerConfiguratorScheme, DeclaresBothGroupsWithKeysDefaultsAndCaptions) {
  Ref<IQZConfigSchemeType> type = TQZLoggerConfigurator::PublishedSchemeType();
  ASSERT_TRUE(type);
  EXPECT_EQ(type->get_Name(), "TQZLoggerConfigurator");
  struct Group {
    std::string_view Name, Caption;
    bool Optional;
  };
  // The Optional flag agrees with loading: a missing "Common" is an error, while a missing "File"
  // means default file settings.
  for (const Group& g : {Group{"Common", "Общие настройки логирования", false},
                         Group{"File", "Настройки логирования в файл", true}}) {
    Ref<IQZConfigSchemeElement> e = type->FindElement(g.Name);
    ASSERT_TRUE(e) << g.Name;
    EXPECT_EQ(e->get_Caption(), g.Caption);
    EXPECT_EQ(e->get_Optional(), g.Optional) << g.Name;
  }
  struct Key {
    std::string_view Group, Name;
    TQZSchemeDataType Type;
    std::string Default;
    std::string_view Caption;
  };
  // Defaults are written as DefaultText returns them. The size 10485760 is 10 * 1024 * 1024 bytes.
  const Key keys[] = {
      {"Common", "MinLogLevel", sdtEnum, "llInfo", "Logging level"},
      {"Common", "LoggerType", sdtEnum, "ltFile", "Logging type"},
      {"Common", "NeedDN", sdtBoolean, "false", "Resolve domain names"},
      {"Common", "NeedPackageName", sdtBoolean, "false", "Log the package name for the node"},
      {"File", "LogFileName", sdtString, "app.log", "File name"},
      {"File", "LogFileRewrite", sdtBoolean, "false", "Rewrite file"},
      {"File", "LogFileMaxSize", sdtInt32, "10485760", "Maximum file size"},
      {"File", "LogFileMaxIndex", sdtInt32, "10", "Number of backup files"},
  };
  for (const Key& k : keys) {
    SCOPED_TRACE(k.Name);
    Ref<IQZConfigSchemeType> group = type->FindElement(k.Group)->get_SchemeType();
    Ref<IQZConfigSchemeAttribute> a = group->FindAttribute(k.Name);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->get_DataType(), k.Type);
    EXPECT_EQ(a->get_Caption(), k.Caption);
    // The default has to be declared in the scheme, since a key left at its default is omitted
    // from the saved file and read back from here.
    EXPECT_TRUE(a->get_HasDefault());
    EXPECT_EQ(DefaultText(a.get()), k.Default);
  }
  // The level's items show their captions.
  auto level = type->FindElement("Common")
                   ->get_SchemeType()
                   ->FindAttribute("MinLogLevel")
                   .As<IQZConfigSchemeAttributeEnum>();
  EXPECT_EQ(level->get_ItemDesc(llHint), "Event");
  // The file settings have a type of their own with the same group.
  EXPECT_TRUE(TQZLoggerConfiguratorLog4D::PublishedSchemeType()->FindElement("File"));
}

// ---------------------------------------------------------------------------------------
// Creation and defaults.

TEST_F(LoggerConfiguratorTest, AFreshConfiguratorHasTheDefaultsAndInstallsTheFileLogger) {
  auto c = Create();
  EXPECT_EQ(c->get_MinLogLevel(), llInfo);
  EXPECT_EQ(c->get_LoggerType(), ltFile);
  EXPECT_FALSE(c->get_NeedDN());
  EXPECT_FALSE(c->get_NeedPackageName());
  // Only the file logger is offered, although the enumeration also has ltJournald and the setter
  // accepts it.
  EXPECT_EQ(c->get_AvailableTypes(), TQZLogTypes{ltFile});
  EXPECT_TRUE(fReports.empty());

  Ref<IQZLoggerConfiguratorFile> file = c->get_FileConfig();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->get_LogFileName(), "app.log");
  EXPECT_FALSE(file->get_LogFileRewrite());
  EXPECT_EQ(file->get_LogFileMaxSize(), 10485760);
  EXPECT_EQ(file->get_LogFileMaxIndex(), 10);
  EXPECT_EQ(file->GetLogFilePath(), LogFolder() + "/app.log");
  EXPECT_EQ(file->get_LogFileLayout(), "%d %p %2u (%a:%t>%1u) - %m%j%n");
  EXPECT_TRUE(file.As<IQZConfigPersistEx>());
  EXPECT_TRUE(Ref<IQZLoggerConfigurator>(c.get()).As<IQZCustomLoggerConfigurator>());
  EXPECT_EQ(c->Config(ltFile), c->FileSettings());
  // No settings object exists for journald, which is why choosing that type applies nothing.
  EXPECT_EQ(c->Config(ltJournald), nullptr);

  Ref<TQZLoggerLog4D> logger = c->FileSettings()->Logger();
  ASSERT_TRUE(logger);
  // Both sides are compared as IQZLogger pointers, because the address of an interface part can
  // differ from that of the whole object.
  EXPECT_EQ(GetLogger().get(), static_cast<IQZLogger*>(logger.get()));
  EXPECT_EQ(GetLogLevels(), LogLevelsFrom(llInfo));
  auto appender = std::dynamic_pointer_cast<TLogRollingFileAppender>(logger->FileAppender());
  ASSERT_NE(appender, nullptr);
  EXPECT_EQ(appender->FileName(), LogFolder() + "/app.log");
  // The inverse of LogFileRewrite: rewriting is off by default, so the appender adds to an
  // existing file.
  EXPECT_TRUE(appender->Append());
  EXPECT_EQ(appender->MaxFileSize(), 10485760);
  EXPECT_EQ(appender->MaxBackupIndex(), 10);
  EXPECT_EQ(appender->LockingModel(), TLogLockingModel::InterProcess);
}

// Creation installs the logger and the level but does not push its default false into the
// process-wide flag. A changed setting, a load and a reset do write the flag.
TEST_F(LoggerConfiguratorTest, CreatingAConfiguratorLeavesThePackageNameFlagAlone) {
  SetLogPackageName(true);
  auto c = Create();
  EXPECT_FALSE(c->get_NeedPackageName());
  EXPECT_TRUE(GetLogPackageName());
}

// The folder and file name are joined with exactly one separator, whether or not the folder
// already ends in one.
TEST_F(LoggerConfiguratorTest, AFolderWithATrailingSlashGivesTheSamePath) {
  auto c = Create(LogFolder() + "/");
  EXPECT_EQ(c->get_FileConfig()->GetLogFilePath(), LogFolder() + "/app.log");
}

TEST_F(LoggerConfiguratorTest, ResetToDefaultsRestoresEverySettingAndApplies) {
  auto c = Create();
  c->set_MinLogLevel(llWarn);
  // From here on the type has no settings object, so the changes below are stored without being
  // applied until the reset brings ltFile back.
  c->set_LoggerType(ltJournald);
  c->set_NeedDN(true);
  c->set_NeedPackageName(true);
  c->FileSettings()->set_LogFileName("x.log");
  c->FileSettings()->set_LogFileMaxIndex(2);
  // Installed after the changes, so that finding the file logger in place later can only come from
  // the reset.
  auto memory = InstallMemoryLogger();
  fReports.clear();

  c->ResetToDefaults();
  EXPECT_EQ(c->get_MinLogLevel(), llInfo);
  EXPECT_EQ(c->get_LoggerType(), ltFile);
  EXPECT_FALSE(c->get_NeedDN());
  // The process-wide flag follows the setting back.
  EXPECT_FALSE(c->get_NeedPackageName());
  EXPECT_FALSE(GetLogPackageName());
  EXPECT_EQ(c->FileSettings()->get_LogFileName(), "app.log");
  EXPECT_EQ(c->FileSettings()->get_LogFileMaxIndex(), 10);
  // A reset stores silently, unlike setting the same values one by one through the setters.
  EXPECT_TRUE(fReports.empty());
  // Applied: the file logger is installed again, at the default level.
  EXPECT_EQ(GetLogger().get(), static_cast<IQZLogger*>(c->FileSettings()->Logger().get()));
  EXPECT_EQ(GetLogLevels(), LogLevelsFrom(llInfo));
}

// ---------------------------------------------------------------------------------------
// Setters.

TEST_F(LoggerConfiguratorTest, EachChangeIsReportedWithItsCaptionValueAndLevel) {
  auto c = Create();
  // Starting with journald makes the return to ltFile a real change; setting ltFile on a fresh
  // configurator would report nothing.
  c->set_LoggerType(ltJournald);
  c->set_LoggerType(ltFile);
  c->set_NeedDN(true);
  c->set_NeedPackageName(true);
  c->set_MinLogLevel(llWarn);
  // The level change itself is reported at llInfo, the level in force before it, and not at
  // llWarn.
  const std::vector<Report> expected = {
      {"Logging type", "journald", llInfo, {}},
      {"Logging type", "File", llInfo, {}},
      {"Resolve domain names", "true", llInfo, {}},
      {"Log the package name for the node", "true", llInfo, {}},
      {"Logging level", "Warning", llInfo, {}},
  };
  EXPECT_EQ(fReports, expected);
  EXPECT_TRUE(GetLogPackageName());
  c->set_NeedPackageName(false);
  EXPECT_FALSE(GetLogPackageName());
}

TEST_F(LoggerConfiguratorTest, AnUnchangedValueIsNeitherReportedNorApplied) {
  auto c = Create();
  // Acts as a marker: any apply would put the file logger in its place, so finding it at the end
  // proves that none of the eight calls applied anything.
  auto memory = InstallMemoryLogger();
  c->set_MinLogLevel(llInfo);
  c->set_LoggerType(ltFile);
  c->set_NeedDN(false);
  c->set_NeedPackageName(false);
  c->FileSettings()->set_LogFileName("app.log");
  c->FileSettings()->set_LogFileRewrite(false);
  c->FileSettings()->set_LogFileMaxSize(10485760);
  c->FileSettings()->set_LogFileMaxIndex(10);
  EXPECT_TRUE(fReports.empty());
  EXPECT_EQ(GetLogger().get(), static_cast<IQZLogger*>(memory.get()));
}

TEST_F(LoggerConfiguratorTest, ALevelChangeIsReportedAtTheFormerLevelBeforeItIsApplied) {
  auto c = Create();
  // Raising the level first makes the former level llError, which a report made at a fixed llInfo
  // could not match.
  c->set_MinLogLevel(llError);
  ASSERT_EQ(GetLogLevels(), LogLevelsFrom(llError));
  fReports.clear();

  c->set_MinLogLevel(llTrace);
  ASSERT_EQ(fReports.size(), 1u);
  // Reported at llError because the old mask still holds at that moment and would filter out an
  // llInfo record.
  EXPECT_EQ(fReports[0], (Report{"Logging level", "Trace", llError, {}}));
  EXPECT_EQ(fReports[0].MaskAtReport, LogLevelsFrom(llError));
  // Starting from the lowest level, llTrace, the mask contains all levels. The new level has to
  // reach three places: the process mask, the logger's own mask and the root of the hierarchy.
  EXPECT_EQ(GetLogLevels(), llAll);
  EXPECT_EQ(c->FileSettings()->Logger()->get_LogLevels(), llAll);
  EXPECT_EQ(fHierarchy.Root().Level(), &LogLevelTrace);
}

TEST_F(LoggerConfiguratorTest, JournaldIsStoredAndReportedButLeavesTheLoggerAsItWas) {
  auto c = Create();
  auto memory = InstallMemoryLogger();
  const TQZLogLevels mask = GetLogLevels();

  c->set_LoggerType(ltJournald);
  EXPECT_EQ(c->get_LoggerType(), ltJournald);
  EXPECT_EQ(fReports, (std::vector<Report>{{"Logging type", "journald", llInfo, {}}}));
  // Nothing is applied while the type has no settings: not even the level.
  c->set_MinLogLevel(llError);
  c->FileSettings()->set_LogFileName("other.log");
  EXPECT_EQ(GetLogger().get(), static_cast<IQZLogger*>(memory.get()));
  EXPECT_EQ(GetLogLevels(), mask);
  // One report each for the type, the level and the file name: changes are reported even while
  // nothing is applied.
  EXPECT_EQ(fReports.size(), 3u);

  c->set_LoggerType(ltFile);  // back: everything stored so far takes effect
  EXPECT_EQ(GetLogLevels(), LogLevelsFrom(llError));
  // The file logger already exists from creation, so its appender can be reached again as soon as
  // the type returns to ltFile.
  EXPECT_EQ(c->FileSettings()->Logger()->FileAppender()->Name(), "filelog");
  EXPECT_EQ(std::dynamic_pointer_cast<TLogRollingFileAppender>(
                c->FileSettings()->Logger()->FileAppender())
                ->FileName(),
            LogFolder() + "/other.log");
}

TEST_F(LoggerConfiguratorTest, ConcurrentChangesEndWithTheLastStoredLevelApplied) {
  auto c = Create();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        // The remainder stays within ordinals 0 to 6, and the offset t makes the threads ask for
        // different levels: at i = 5, thread 0 sets 5 while thread 3 sets 8 % 7 = 1.
        c->set_MinLogLevel(static_cast<TQZLogLevel>((t + i) % 7));
        c->set_NeedDN(i % 2 == 0);
      }
    });
  for (std::thread& th : threads) th.join();
  // Every apply reads the settings as they are, so the last one leaves the stored level.
  EXPECT_EQ(GetLogLevels(), LogLevelsFrom(c->get_MinLogLevel()));
  EXPECT_EQ(c->FileSettings()->Logger()->get_LogLevels(), LogLevelsFrom(c->get_MinLogLevel()));
  // Which thread wins is open, so only the captions are checked, not the number or order of
  // reports. A mixed-up caption would point to reports disturbing one another.
  for (const Report& r : fReports)
    EXPECT_TRUE(r.Caption == "Logging level" || r.Caption == "Resolve domain names");
}

TEST_F(LoggerConfiguratorTest, AnOrdinalOutsideTheEnumerationIsRefused) {
  auto c = Create();
  struct Case {
    std::function<void()> Set;
    std::string Message;
  };
  const Case cases[] = {
      {[&] { c->set_MinLogLevel(static_cast<TQZLogLevel>(7)); },
       "Value 7 of \"MinLogLevel\" parameter is out of [0; 6] range"},
      {[&] { c->set_LoggerType(static_cast<TQZLogType>(2)); },
       "Value 2 of \"LoggerType\" parameter is out of [0; 1] range"},
  };
  for (const Case& k : cases) {
    try {
      k.Set();
      ADD_FAILURE() << "no error for " << k.Message;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), k.Message);
    }
  }
  // The refusal comes before the value is stored or reported, so the former settings remain.
  EXPECT_EQ(c->get_MinLogLevel(), llInfo);
  EXPECT_EQ(c->get_LoggerType(), ltFile);
  EXPECT_TRUE(fReports.empty());
}

TEST_F(LoggerConfiguratorTest, FileSettingChangesAreReportedAtInfoAndApplied) {
  auto c = Create();
  TQZLoggerConfiguratorLog4D* file = c->FileSettings();
  file->set_LogFileName("server.log");
  file->set_LogFileRewrite(true);
  file->set_LogFileMaxSize(4096);
  file->set_LogFileMaxIndex(3);
  const std::vector<Report> expected = {
      {"File name", "server.log", llInfo, {}},
      {"Rewrite file", "true", llInfo, {}},
      {"Maximum file size", "4096", llInfo, {}},
      {"Number of backup files", "3", llInfo, {}},
  };
  EXPECT_EQ(fReports, expected);
  auto appender =
      std::dynamic_pointer_cast<TLogRollingFileAppender>(file->Logger()->FileAppender());
  ASSERT_NE(appender, nullptr);
  EXPECT_EQ(appender->FileName(), LogFolder() + "/server.log");
  // Rewriting is now on, so the appender must no longer append.
  EXPECT_FALSE(appender->Append());
  EXPECT_EQ(appender->MaxFileSize(), 4096);
  EXPECT_EQ(appender->MaxBackupIndex(), 3);
  // One appender throughout.
  EXPECT_EQ(fHierarchy.Root().AppenderCount(), 1);

  // An empty file name means no log file: the apply takes the file appender away while the logger
  // itself stays.
  file->set_LogFileName("");
  EXPECT_EQ(file->Logger()->FileAppender(), nullptr);
}

TEST_F(LoggerConfiguratorTest, AFailedApplyIsLoggedNotRaisedAndTheSettingsStay) {
  // The log folder lies below a regular file, so the log file cannot be opened.
  std::ofstream(fDir / "blocker") << "x";
  // Must come before Create: the failure is logged to whichever process logger is installed, and
  // creation is the first thing to fail.
  auto memory = InstallMemoryLogger();
  auto c = Create((fDir / "blocker" / "Logs").string());  // the first apply fails already

  ASSERT_EQ(memory->RecordCount(), 1u);
  TQZLogRecord r = memory->Records()[0];
  EXPECT_EQ(r.Level, llError);
  EXPECT_EQ(r.Message, "Failed to use logging parameters");
  // The record carries the class name of the exception as its extra text.
  EXPECT_EQ(r.Extra, "EQZException");

  memory->Clear();
  c->FileSettings()->set_LogFileMaxIndex(4);
  // The new value is kept and reported although applying it fails again, so stored settings can
  // differ from those in effect.
  EXPECT_EQ(c->FileSettings()->get_LogFileMaxIndex(), 4);
  EXPECT_EQ(fReports.size(), 1u);
  ASSERT_EQ(memory->RecordCount(), 1u);
  EXPECT_EQ(memory->Records()[0].Message, "Failed to use logging parameters");
  // A failed apply leaves the previous process logger installed, so its error record still has
  // somewhere to go.
  EXPECT_EQ(GetLogger().get(), static_cast<IQZLogger*>(memory.get()));
}

// ---------------------------------------------------------------------------------------
// Load and save.

TEST_F(LoggerConfiguratorTest, LoadingRequiresTheCommonElement) {
  auto c = Create();
  // The root has no children, so the search for "Common" fails before any setting is read.
  Ref<IQZConfigWriterElement> root = NewLoggingElement();
  try {
    c->Load(root.As<IQZConfigReaderElement>().get());
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Configuration element with Common name not found");
  }
}

TEST_F(LoggerConfiguratorTest, LoadingReadsDefaultsForWhatWasNotWrittenAndReportsNothing) {
  auto c = Create();
  // Moves two settings off their defaults first; otherwise a load that left absent keys untouched
  // would look the same as one that restores defaults.
  c->set_NeedDN(true);
  c->FileSettings()->set_LogFileMaxSize(77);
  fReports.clear();

  Ref<IQZConfigWriterElement> root = NewLoggingElement();
  root->get_Elements()->Add("Common", nullptr)->WriteEnum("MinLogLevel", llWarn);
  c->Load(root.As<IQZConfigReaderElement>().get());
  EXPECT_EQ(c->get_MinLogLevel(), llWarn);
  EXPECT_EQ(c->get_LoggerType(), ltFile);
  EXPECT_FALSE(c->get_NeedDN());
  // Without a "File" element the file settings return to their defaults.
  EXPECT_EQ(c->FileSettings()->get_LogFileMaxSize(), 10485760);
  EXPECT_TRUE(fReports.empty());
  EXPECT_EQ(GetLogLevels(), LogLevelsFrom(llWarn));
}

// A load stores without reports, but a setter that runs meanwhile on another thread is the
// owner's change: it is reported (and applied) all the same.
TEST_F(LoggerConfiguratorTest, AChangeMadeOnAnotherThreadDuringALoadIsStillReported) {
  auto c = Create();
  Ref<IQZConfigWriterElement> root = NewLoggingElement();
  root->get_Elements()->Add("Common", nullptr)->WriteEnum("MinLogLevel", llWarn);
  fReports.clear();
  std::atomic<bool> done{false};
  int changes = 0;
  std::thread setter([&] {
    // 100 and 200 alternate and a load stores the default 10: every call is a change.
    while (!done.load(std::memory_order_acquire)) {
      // Since a load stores 10, the former value is never the one being set, whichever thread ran
      // last. An unchanged value would go unreported and spoil the count.
      c->FileSettings()->set_LogFileMaxIndex(changes % 2 == 0 ? 100 : 200);
      // Written only by this thread and read by the test after join, so it needs no atomic type.
      ++changes;
    }
  });
  for (int i = 0; i < 300; ++i) c->Load(root.As<IQZConfigReaderElement>().get());
  done.store(true, std::memory_order_release);
  setter.join();
  std::lock_guard lock(fReportsLock);
  int reported = 0;
  for (const Report& r : fReports) reported += r.Caption == "Number of backup files" ? 1 : 0;
  // Equality catches both errors: a report suppressed because a load was running on the other
  // thread, and an extra report made by a load that stored 10.
  EXPECT_EQ(reported, changes);
}

TEST_F(LoggerConfiguratorTest, LoadingSetsThePackageNameFlagBeforeApplying) {
  auto c = Create();
  // Starts from the opposite value, so a true seen by the listener can only come from the load.
  SetLogPackageName(false);
  // The stored empty file name makes the apply remove the file appender, which the
  // hierarchy announces while the apply runs.
  std::vector<bool> flagDuringApply;
  fHierarchy.AddListener([&](TLogLogger&, const TLogAppenderRef&, bool added) {
    // Only removals are recorded, because removing the file appender is the step that surely falls
    // inside the apply.
    if (!added) flagDuringApply.push_back(GetLogPackageName());
  });
  Ref<IQZConfigWriterElement> root = NewLoggingElement();
  root->get_Elements()->Add("Common", nullptr)->WriteBoolean("NeedPackageName", true);
  root->get_Elements()->Add("File", nullptr)->WriteString("LogFileName", "");
  c->Load(root.As<IQZConfigReaderElement>().get());
  // Exactly one removal, with the flag already true. Setting the flag after the apply would record
  // false here.
  EXPECT_EQ(flagDuringApply, std::vector<bool>{true});
  EXPECT_TRUE(c->get_NeedPackageName());
  EXPECT_TRUE(fReports.empty());
}

TEST_F(LoggerConfiguratorTest, ADamagedLevelIsRefusedOnLoadAndNothingChanges) {
  auto c = Create();
  Ref<IQZConfigWriterElement> root = NewLoggingElement();
  Ref<IQZConfigWriterElement> common = root->get_Elements()->Add("Common", nullptr);
  // Written as a bare ordinal, which the writer accepts even though the enumeration ends at 6; the
  // range is checked when the configurator loads it.
  common->WriteEnum("MinLogLevel", 9);
  common->WriteBoolean("NeedDN", true);
  try {
    c->Load(root.As<IQZConfigReaderElement>().get());
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Value 9 of \"MinLogLevel\" parameter is out of [0; 6] range");
  }
  EXPECT_EQ(c->get_MinLogLevel(), llInfo);
  // The valid NeedDN in the same element is not taken over either: a load is refused as a whole,
  // without storing part of it.
  EXPECT_FALSE(c->get_NeedDN());
}

TEST_F(LoggerConfiguratorTest, LogCfgRoundTripsThroughTheConfigurationFiles) {
  auto source = Create();
  source->set_MinLogLevel(llDebug);
  source->set_LoggerType(ltJournald);
  source->set_NeedDN(true);
  source->set_NeedPackageName(true);
  TQZLoggerConfiguratorLog4D* sf = source->FileSettings();
  sf->set_LogFileName("tavrelo.log");
  sf->set_LogFileRewrite(true);
  sf->set_LogFileMaxSize(2048);
  sf->set_LogFileMaxIndex(3);

  const std::string path = (fDir / kLogConfigFileName).string();
  Ref<IQZConfigSchemeType> type = TQZLoggerConfigurator::PublishedSchemeType();
  ASSERT_TRUE(SaveConfigFileDefault(
      path, [&](IQZConfigWriterElement* w) { source->Save(w); }, type.get(), kLogConfigRootName,
      true));

  const std::string xml = ReadFile(path);
  // Looks for fragments, so the test does not depend on layout or key order. Enumerations are
  // stored by name and integers in decimal; for Booleans only the key is checked.
  for (std::string_view key :
       {"<Logging", "<Common", "MinLogLevel=\"llDebug\"", "LoggerType=\"ltJournald\"",
        "NeedDN=", "NeedPackageName=", "<File", "LogFileName=\"tavrelo.log\"",
        "LogFileRewrite=", "LogFileMaxSize=\"2048\"", "LogFileMaxIndex=\"3\""})
    EXPECT_NE(xml.find(key), std::string::npos) << key << " in\n" << xml;

  // The source's setter left the flag on. Without clearing it, the later check that the target's
  // load sets the flag would pass by itself.
  SetLogPackageName(false);
  auto target = Create();
  fReports.clear();
  // The target starts with defaults that differ from each stored value, so the eight checks below
  // can succeed only through the load.
  ASSERT_EQ(LoadConfigFileDefault(
                path, [&](IQZConfigReaderElement* r) { target->Load(r); }, type.get(),
                kLogConfigRootName, false, llError),
            cflLoaded);
  EXPECT_EQ(target->get_MinLogLevel(), llDebug);
  EXPECT_EQ(target->get_LoggerType(), ltJournald);
  EXPECT_TRUE(target->get_NeedDN());
  EXPECT_TRUE(target->get_NeedPackageName());
  EXPECT_TRUE(GetLogPackageName());
  TQZLoggerConfiguratorLog4D* tf = target->FileSettings();
  EXPECT_EQ(tf->get_LogFileName(), "tavrelo.log");
  EXPECT_TRUE(tf->get_LogFileRewrite());
  EXPECT_EQ(tf->get_LogFileMaxSize(), 2048);
  EXPECT_EQ(tf->get_LogFileMaxIndex(), 3);
  EXPECT_TRUE(fReports.empty());

  // Defaults are not stored: a fresh configurator's file holds the groups and no keys.
  auto fresh = Create();
  ASSERT_TRUE(SaveConfigFileDefault(
      path, [&](IQZConfigWriterElement* w) { fresh->Save(w); }, type.get(), kLogConfigRootName,
      false));
  const std::string plain = ReadFile(path);
  // Proves that the file was written and read; an empty text would satisfy the two absence checks
  // that follow.
  EXPECT_NE(plain.find("<Common"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("MinLogLevel"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("LogFileName"), std::string::npos) << plain;
}

// The stored forms are those of the element written key by key: "Common" with its four values,
// then "File" with its four, defaults included (so left unassigned).
TEST_F(LoggerConfiguratorTest, TheStoredFormsAreThoseOfTheKeysWrittenByHand) {
  auto c = Create();
  c->set_MinLogLevel(llDebug);
  c->set_NeedDN(true);
  c->FileSettings()->set_LogFileName("tavrelo.log");
  c->FileSettings()->set_LogFileMaxIndex(3);
  Ref<IQZConfigSchemeType> type = TQZLoggerConfigurator::PublishedSchemeType();
  // One document is filled by Save and the other by direct writes under the same scheme, so any
  // difference comes from the configurator.
  Ref<IQZConfig> byTable = CreateConfig(kLogConfigRootName, type.get());
  c->Save(byTable->get_Elements()->Add(kLogConfigRootName, nullptr).get());

  Ref<IQZConfig> byHand = CreateConfig(kLogConfigRootName, type.get());
  Ref<IQZConfigWriterElement> root = byHand->get_Elements()->Add(kLogConfigRootName, nullptr);
  Ref<IQZConfigWriterElement> common = root->get_Elements()->Add("Common", nullptr);
  common->WriteEnum("MinLogLevel", llDebug);
  common->WriteEnum("LoggerType", ltFile);
  common->WriteBoolean("NeedDN", true);
  common->WriteBoolean("NeedPackageName", false);
  Ref<IQZConfigWriterElement> file = root->get_Elements()->Add("File", nullptr);
  file->WriteString("LogFileName", "tavrelo.log");
  file->WriteBoolean("LogFileRewrite", false);
  file->WriteInt32("LogFileMaxSize", 10485760);
  file->WriteInt32("LogFileMaxIndex", 3);
  for (const auto& form : testing::kConfigForms) {
    SCOPED_TRACE(form.Ext);
    // Whole outputs are compared, which also fixes the order of groups and keys wherever a form
    // preserves it.
    EXPECT_EQ(form.Write(byTable.get()), form.Write(byHand.get()));
  }
}

TEST_F(LoggerConfiguratorTest, TheFileSettingsKeepTheirConfiguratorAlive) {
  Ref<IQZLoggerConfiguratorFile> file;
  {
    auto c = Create();
    file = c->get_FileConfig();
    // Drops the fixture's reference, and c goes at the end of the block, leaving only the file
    // settings to hold the configurator.
    fConfigurators.clear();
  }
  file->set_LogFileMaxIndex(5);  // reported and applied through the living configurator
  EXPECT_EQ(fReports, (std::vector<Report>{{"Number of backup files", "5", llInfo, {}}}));
  // Releases the last reference while the fixture still stands; the callback and the hierarchy the
  // configurator uses both belong to it.
  file.reset();
}

}  // namespace
}  // namespace qz
