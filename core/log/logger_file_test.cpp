/*
 * Checks the file logger from its helper functions up to the bytes in real log files. Most of the
 * file tests share a fixture that gives each test its own folder and engine hierarchy, apply a
 * configuration, log, flush and read the file back. The flush matters because records pass through
 * a queue before they reach the disk. The facade's level mask belongs to the whole process, so
 * tests that build a logger save it first and put it back at the end.
 */
#include "core/log/logger_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "core/errors/exceptions.h"
#include "core/log/log_appenders.h"
#include "core/log/log_layout.h"
#include "core/log/log_queue.h"
#include "core/platform/file_utils.h"
#include "core/testing/file_text.h"
#include "core/text/strutils.h"
#include "core/threads/thread_context.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
// The UTF-8 byte order mark, expected as the first three bytes of a log file.
const std::string kBOM = "\xEF\xBB\xBF";

// Exists only for its class info, whose name must appear as the Sender member.
class TQZModelNode : public TQZObject {
  QZ_CLASS(TQZModelNode, TQZObject)
};

// Compares whole strings, so member order, spaces and separators are all fixed by this test; a
// change to the JSON rendering has to be repeated here.
TEST(ExceptionToLogJson, RendersTheTreeWithItsMembersInOrder) {
  EQZException withInner("Bad value", std::make_shared<EQZAbstractException>("Inner"));
  withInner.SetSenderClass(TQZModelNode::StaticClass());
  EXPECT_EQ(ExceptionToLogJson(withInner),
            "{\"Message\": \"Bad value\", \"ExceptionClass\": \"EQZException\", \"Sender\": "
            "\"TQZModelNode\", \"InnerException\": {\"Message\": \"Inner\", \"ExceptionClass\": "
            "\"EQZAbstractException\"}}");

  // The raw line break in the stack trace must come out as the two characters \n, and
  // ExceptionType appears because the type is not etError.
  EQZException warning("Careful", etWarning);
  warning.SetStackTrace("at A\nat B");
  EXPECT_EQ(ExceptionToLogJson(warning),
            "{\"Message\": \"Careful\", \"ExceptionClass\": \"EQZException\", \"StackTrace\": "
            "\"at A\\nat B\", \"ExceptionType\": \"Warning\"}");
  EXPECT_EQ(ExceptionToLogJson(EQZException("H", etHint)),
            "{\"Message\": \"H\", \"ExceptionClass\": \"EQZException\", \"ExceptionType\": "
            "\"Hint\"}");

  // An aggregate without items still gets its list. The two spaces come from the opening "[ " and
  // the closing " ]" with nothing between them.
  EXPECT_EQ(ExceptionToLogJson(EQZAggregateException("None")),
            "{\"Message\": \"None\", \"ExceptionClass\": \"EQZAggregateException\", "
            "\"InnerExceptions\": [  ]}");
  EQZAggregateException two(
      "Two", {std::make_shared<Exception>("a"), std::make_shared<EConvertError>("b")});
  EXPECT_EQ(ExceptionToLogJson(two),
            "{\"Message\": \"Two\", \"ExceptionClass\": \"EQZAggregateException\", "
            "\"InnerExceptions\": [ {\"Message\": \"a\", \"ExceptionClass\": \"Exception\"}, "
            "{\"Message\": \"b\", \"ExceptionClass\": \"EConvertError\"} ]}");

  EXPECT_EQ(ExceptionToLogJson(Exception("tab\there \"q\" back\\ \x01")),
            "{\"Message\": \"tab\\there \\\"q\\\" back\\\\ \\u0001\", \"ExceptionClass\": "
            "\"Exception\"}");
}

TEST(LogRecordId, ThirtyTwoLowerCaseDigitsNewEachTime) {
  const std::string a = NewLogRecordId(), b = NewLogRecordId();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}"))) << a;
  EXPECT_NE(a, b);
}

// The expected texts put the second constructor argument first: ("12", "bob") gives "bob:12". A
// third argument is added only when not empty, yet alone it keeps both colons, as in "::x". No
// context, a context of another type and three empty parts all give an empty text.
TEST(LogContextText, SecondFirstAndTheThirdWhenPresent) {
  struct Other : TQZThreadContext {};
  struct Case {
    TQZThreadContextRef context;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, ""},
      {std::make_shared<Other>(), ""},
      {std::make_shared<TQZLogThreadContext>("", "", ""), ""},
      {std::make_shared<TQZLogThreadContext>("12", "bob"), "bob:12"},
      {std::make_shared<TQZLogThreadContext>("12", "bob", "pkg"), "bob:12:pkg"},
      {std::make_shared<TQZLogThreadContext>("", "", "x"), "::x"},
  };
  for (const Case& c : cases) {
    // The handler reads the current context, so each case installs its own and restores the
    // previous one before checking, leaving nothing behind for later tests.
    auto old = SetCurrentContext(c.context);
    std::string one, other;
    TQZLoggerLog4D::CustomPatternHandler('1', one);
    // An unknown key must add nothing to the output.
    TQZLoggerLog4D::CustomPatternHandler('3', other);
    SetCurrentContext(old);
    EXPECT_EQ(one, c.expected);
    EXPECT_EQ(other, "");
  }
  std::string id;
  TQZLoggerLog4D::CustomPatternHandler('2', id);
  EXPECT_EQ(id.size(), 32u);
}

TEST(LogFileSettings, PathsLevelsAndModels) {
  EXPECT_EQ(GetLogFilePath("/w/Logs", "app.log"), "/w/Logs/app.log");
  // A folder that already ends in a slash must not get a second one.
  EXPECT_EQ(GetLogFilePath("/w/Logs/", "app.log"), "/w/Logs/app.log");
  EXPECT_EQ(LogLockingModelFor(false), "InterProcessLock");
  EXPECT_EQ(LogLockingModelFor(true), "ExclusiveLock");
  EXPECT_EQ(ToEngineLevel(llHint).Name, "info");
  EXPECT_EQ(ToEngineLevel(llTrace).Name, "trace");
  EXPECT_EQ(ToEngineLevel(llFatal).Name, "fatal");
  EXPECT_EQ(TQZLogFileConfig{}.LockingModel, "InterProcessLock");
}

// Gives each test a private hierarchy, so the process's root logger stays untouched. The
// configuration starts at llTrace so that no record is dropped unless a test raises the level.
class FileLogger : public ::testing::Test {
 protected:
  // The mask is saved in the initializer list, before the logger is made below, because the
  // logger's constructor already overwrites it.
  FileLogger() : fSavedMask(GetLogLevels()) {
    fDir = CreateUniqueFolder();
    fConfig.LogFolder = (fDir / "Logs").string();
    fConfig.MinLogLevel = llTrace;
    fLogger = Make<TQZLoggerLog4D>(llTrace, "", &fHierarchy);
  }
  ~FileLogger() override {
    // The hierarchy is reset before the folder goes, so its appenders are finished with their
    // files by then. The error_code overload keeps a failed removal from throwing out of the
    // destructor.
    fHierarchy.ResetAll();
    SetLogLevels(fSavedMask);
    std::error_code ec;
    fs::remove_all(fDir, ec);
  }
  // Flushes before reading; without that, records still in the queue would be missing from the
  // text.
  std::string LogText(std::string_view name = "app.log") {
    fLogger->Flush();
    return ReadFileText(fDir / "Logs" / name);
  }

  TQZLogLevels fSavedMask;
  fs::path fDir;
  // Declared before fLogger and therefore destroyed after it: the logger keeps a plain pointer to
  // an engine logger that this hierarchy owns.
  TLogHierarchy fHierarchy;
  TQZLogFileConfig fConfig;
  Ref<TQZLoggerLog4D> fLogger;
};

TEST_F(FileLogger, DefaultSettingsGiveAnAsynchronousRollingAppender) {
  fLogger->Configure(fConfig);
  auto file = std::dynamic_pointer_cast<TLogRollingFileAppender>(fLogger->FileAppender());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Name(), "filelog");
  EXPECT_EQ(file->FileName(), (fDir / "Logs" / "app.log").string());
  EXPECT_TRUE(file->Append());
  EXPECT_TRUE(file->Async());
  EXPECT_EQ(file->MaxFileSize(), 10485760);
  EXPECT_EQ(file->MaxBackupIndex(), 10);
  EXPECT_EQ(file->LockingModel(), TLogLockingModel::InterProcess);
  // From llTrace up all seven level bits are set, 0x7F & ~0 = 127, which equals llAll.
  EXPECT_EQ(GetLogLevels(), llAll);
  EXPECT_EQ(fLogger->get_LogLevels(), llAll);
}

// Three records cover the three kinds of line: a plain message, one with named values and one with
// an exception. The hint is expected as "info", and its line break as U+2028, so that a record
// stays on one line.
TEST_F(FileLogger, LinesAreLaidOutByTheSystemPattern) {
  fLogger->Configure(fConfig);
  fLogger->Log(llHint, "hello\nworld");
  {
    const std::string_view names[] = {"Table", "Rows"};
    const TVarRec args[] = {TVarRec("T1"), TVarRec(3)};
    fLogger->LogFmtEx(llWarn, "%s: %d rows", names, args);
  }
  auto old = SetCurrentContext(std::make_shared<TQZLogThreadContext>("7", "alice"));
  const EQZException e("Bad\tvalue");
  fLogger->LogException(llError, "failed", &e);
  // The context is taken away before LogText flushes, so finding "alice:7" in the file shows that
  // it was captured when the record was logged, not when it was written.
  SetCurrentContext(old);

  const std::string text = LogText();
  ASSERT_EQ(text.substr(0, 3), kBOM);
  const std::string stamp = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}";
  // The pattern contains the program name core_tests, so the test depends on the name of the test
  // executable. The number after it is the id of the logging thread.
  const std::string head = " [0-9a-f]{32} \\(core_tests:" + std::to_string(LogThreadId()) + ">";
  const std::regex expected(
      stamp + " info" + head + "\\) - hello\u2028world\r\n" + stamp + " warn" + head +
      "\\) - T1: 3 rows\\{\"Table\": \"T1\", \"Rows\": 3\\}\r\n" + stamp + " error" + head +
      "alice:7\\) - failed\\{\"Message\": \"Bad\\\\tvalue\", "
      "\"ExceptionClass\": \"EQZException\"\\}\r\n");
  // The first three bytes are the mark checked above. regex_match must cover all the rest, so an
  // extra or missing record fails too.
  EXPECT_TRUE(std::regex_match(text.substr(3), expected)) << text;
}

// A text argument for %d makes formatting fail. The record must then carry the unformatted text
// followed by the error's JSON, and the caller must see no exception.
TEST_F(FileLogger, ABadFormatIsLoggedInsteadOfRaised) {
  fLogger->Configure(fConfig);
  const TVarRec args[] = {TVarRec("text")};
  EXPECT_NO_THROW(fLogger->LogFmt(llInfo, "count %d", args));
  // One value is named "Message" like a member of the error's JSON, and the line must still end
  // right after ExceptionClass, with no named values added.
  const std::string_view names[] = {"N", "Message"};
  const TVarRec values[] = {TVarRec("text"), TVarRec(int32_t{5})};
  EXPECT_NO_THROW(fLogger->LogFmtEx(llInfo, "%d%d", names, values));
  const std::string text = LogText();
  EXPECT_NE(text.find(") - count %d{\"Message\": "), std::string::npos) << text;
  EXPECT_NE(text.find("\"ExceptionClass\": \"EConvertError\"}\r\n"), std::string::npos) << text;
  // LogFmtEx writes the same record as LogFmt: the error's JSON, without a member of its own.
  const size_t ex = text.find(") - %d%d{\"Message\": ");
  ASSERT_NE(ex, std::string::npos) << text;
  // Cuts out the single record up to its line end, so that the checks below cannot be met by the
  // other record.
  const std::string line = text.substr(ex, text.find("\r\n", ex) - ex);
  EXPECT_TRUE(line.ends_with("\"ExceptionClass\": \"EConvertError\"}")) << line;
  EXPECT_EQ(line.find("Values"), std::string::npos) << line;
}

// Each broken sequence must become one U+FFFD while its neighbours survive: C3 lacks its second
// byte but the "(" after it stays, FF is never valid, and E2 82 and F0 9F 98 are cut short.
// Message, value name and value are all covered.
TEST_F(FileLogger, IllFormedUtf8IsWrittenAsReplacementCharacters) {
  fLogger->Configure(fConfig);
  fLogger->Log(llInfo, "raw \xC3( \xFF end");
  const std::string_view names[] = {"Name\xE2\x82"};
  const TVarRec values[] = {TVarRec("v\xF0\x9F\x98")};
  fLogger->LogFmtEx(llInfo, "%s", names, values);
  const std::string text = LogText();
  EXPECT_NE(text.find(") - raw \xEF\xBF\xBD( \xEF\xBF\xBD end\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(") - v\xEF\xBF\xBD{\"Name\xEF\xBF\xBD\": \"v\xEF\xBF\xBD\"}\r\n"),
            std::string::npos)
      << text;
  // Converts the whole file in the mode that rejects ill-formed input, so a bad byte anywhere in
  // it would show, not just in the places searched above.
  EXPECT_FALSE(Utf8ToUtf16(text, TQZUtfInvalid::Reject).empty()) << "not well-formed UTF-8";
}

TEST_F(FileLogger, AFileThatCannotBeOpenedFailsOutOfConfigure) {
  fs::create_directories(fDir);
  // A regular file stands where a folder is needed, so the path below it cannot be created
  // whatever rights the test runs with.
  std::ofstream(fDir / "blocker") << "a file, not a folder";
  fConfig.LogFolder = (fDir / "blocker" / "Logs").string();
  EXPECT_THROW(fLogger->Configure(fConfig), EOSError);
  // A first configuration that fails must leave no half-made appender registered.
  EXPECT_EQ(fLogger->FileAppender(), nullptr);

  // Moving an existing file appender there fails the same way; later records try the new
  // name again and are counted as lost until it can be opened.
  fConfig.LogFolder = (fDir / "Logs").string();
  fLogger->Configure(fConfig);
  ASSERT_NE(fLogger->FileAppender(), nullptr);
  fConfig.LogFolder = (fDir / "blocker" / "Logs").string();
  EXPECT_THROW(fLogger->Configure(fConfig), EOSError);
  fLogger->Log(llInfo, "not written");
  fLogger->Flush();
  // The appender stays on the unreachable path, so this record is counted as lost and not written
  // to the former file.
  EXPECT_EQ(fLogger->FileAppender()->LostRecords(), 1u);
  // With the obstacle gone, the next record opens the file without another Configure. The loss is
  // then reported as a warning in the log itself and the counter returns to zero.
  fs::remove(fDir / "blocker");
  fLogger->Log(llInfo, "written");
  fLogger->Flush();
  EXPECT_EQ(fLogger->FileAppender()->LostRecords(), 0u);
  const std::string text = ReadFileText(fDir / "blocker" / "Logs" / "app.log");
  EXPECT_NE(text.find(" warn "), std::string::npos) << text;
  EXPECT_NE(text.find(") - 1 log records could not be written and were lost\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(") - written\r\n"), std::string::npos) << text;
}

TEST_F(FileLogger, LevelsBelowTheMinimumAreNotWritten) {
  fConfig.MinLogLevel = llWarn;
  fLogger->Configure(fConfig);
  // The facade's mask must follow the configuration: for llWarn it is 0x70, replacing the full
  // mask set by the fixture.
  EXPECT_EQ(GetLogLevels(), LogLevelsFrom(llWarn));
  fLogger->Log(llInfo, "quiet");
  fLogger->Log(llWarn, "loud");
  const std::string text = LogText();
  EXPECT_EQ(text.find("quiet"), std::string::npos);
  EXPECT_NE(text.find("loud"), std::string::npos);
}

// The first record is logged without a flush, so Configure itself has to write it before the path
// changes; otherwise it would end up in other.log. The appender must stay the same object, with
// its new limits applied.
TEST_F(FileLogger, ReconfiguringFlushesFirstAndKeepsOneAppender) {
  fLogger->Configure(fConfig);
  auto first = fLogger->FileAppender();
  fLogger->Log(llInfo, "to the old file");
  fConfig.LogFileName = "other.log";
  fConfig.LogFileMaxSize = 2048;
  fConfig.LogFileMaxIndex = 3;
  fLogger->Configure(fConfig);
  EXPECT_EQ(fLogger->FileAppender(), first);
  EXPECT_EQ(fLogger->LogLogger().Appenders().size(), 1u);
  auto file = std::dynamic_pointer_cast<TLogRollingFileAppender>(first);
  EXPECT_EQ(file->MaxFileSize(), 2048);
  EXPECT_EQ(file->MaxBackupIndex(), 3);
  fLogger->Log(llInfo, "to the new file");
  EXPECT_NE(LogText("app.log").find("to the old file"), std::string::npos);
  EXPECT_NE(LogText("other.log").find("to the new file"), std::string::npos);
  EXPECT_EQ(LogText("app.log").find("to the new file"), std::string::npos);
}

TEST_F(FileLogger, AnEmptyFileNameRemovesTheFileAppender) {
  fLogger->Configure(fConfig);
  // This reference keeps the appender alive after its removal, so that its closed state can still
  // be checked.
  auto appender = fLogger->FileAppender();
  fConfig.LogFileName.clear();
  fLogger->Configure(fConfig);
  EXPECT_EQ(fLogger->FileAppender(), nullptr);
  EXPECT_TRUE(appender->Closed());
}

// In rewrite mode opening empties the file, so a second Configure that reopened it would lose
// "kept". Changing only the level makes the settings differ while path, append mode and locking
// model stay equal.
TEST_F(FileLogger, ReapplyingRewriteSettingsDoesNotEmptyTheFileAgain) {
  fConfig.LogFileRewrite = true;
  fLogger->Configure(fConfig);
  fLogger->Log(llInfo, "kept");
  fConfig.MinLogLevel = llDebug;  // another setting changed
  fLogger->Configure(fConfig);
  EXPECT_NE(LogText().find("kept"), std::string::npos);
  EXPECT_FALSE(std::dynamic_pointer_cast<TLogFileAppender>(fLogger->FileAppender())->Append());
}

// Both files hold earlier text, which shows how each was opened: X must follow the setting before
// the move and Y the one after it. In "to appending" X loses its old text and Y keeps it; in "to
// rewriting" it is the other way round.
TEST_F(FileLogger, MovingAndSwitchingTheRewriteSettingAtOnceTreatsOnlyTheNewFile) {
  const struct {
    const char* name;
    bool rewriteBefore, rewriteAfter;
  } cases[] = {{"to appending", true, false}, {"to rewriting", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the second case the logger still has its appender on Y from the first. The files are made
    // anew and the first Configure moves it to X.
    fs::remove_all(fDir);
    fs::create_directories(fDir / "X");
    fs::create_directories(fDir / "Y");
    std::ofstream(fDir / "X" / "app.log", std::ios::binary) << "earlier in X\r\n";
    std::ofstream(fDir / "Y" / "app.log", std::ios::binary) << "earlier in Y\r\n";
    fConfig.LogFolder = (fDir / "X").string();
    fConfig.LogFileRewrite = c.rewriteBefore;
    fLogger->Configure(fConfig);
    fLogger->Log(llInfo, "in X");
    fConfig.LogFolder = (fDir / "Y").string();
    fConfig.LogFileRewrite = c.rewriteAfter;
    fLogger->Configure(fConfig);
    fLogger->Log(llInfo, "in Y");
    fLogger->Flush();
    const std::string x = ReadFileText(fDir / "X" / "app.log");
    const std::string y = ReadFileText(fDir / "Y" / "app.log");
    EXPECT_EQ(x.starts_with("earlier in X\r\n"), !c.rewriteBefore) << x;
    EXPECT_NE(x.find(") - in X\r\n"), std::string::npos) << x;
    EXPECT_EQ(y.starts_with("earlier in Y\r\n"), !c.rewriteAfter) << y;
    EXPECT_EQ(y.find("earlier in Y"), c.rewriteAfter ? std::string::npos : 0) << y;
    EXPECT_NE(y.find(") - in Y\r\n"), std::string::npos) << y;
    // A record logged before the move must not reach the new file.
    EXPECT_EQ(y.find("in X"), std::string::npos) << y;
  }
}

TEST_F(FileLogger, MovingAndSwitchingTheLockingModelAtOnceOpensUnderTheNewModel) {
  // Another writer holds the target file: shared (the new model can join it) or exclusively
  // (the open fails, the new settings stay and later records try again).
  const struct {
    const char* holderModel;
    bool opens;
  } cases[] = {{"InterProcessLock", true}, {"ExclusiveLock", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holderModel);
    fs::remove_all(fDir);
    const fs::path target = fDir / "Z" / "app.log";
    // Plays the other writer with an appender of its own, outside the logger's hierarchy, and
    // writes one line so that the target already has content.
    auto holder = std::make_shared<TLogRollingFileAppender>(
        "other", target.string(), std::make_shared<TLogPatternLayout>("%m%n"), true, c.holderModel);
    TLogEvent event;
    event.Message = "from the other writer";
    holder->AppendEvent(event);

    fConfig.LogFolder = (fDir / "W").string();
    // Starts out exclusive on W and then changes folder and model in one step. Opening Z under the
    // old exclusive model would clash with the shared holder, so the first case fails if the order
    // inside Configure is wrong.
    fConfig.LockingModel = "ExclusiveLock";
    fLogger->Configure(fConfig);
    fConfig.LogFolder = (fDir / "Z").string();
    fConfig.LockingModel = "InterProcessLock";
    if (c.opens) {
      EXPECT_NO_THROW(fLogger->Configure(fConfig));
    } else {
      try {
        fLogger->Configure(fConfig);
        ADD_FAILURE() << "opened";
      } catch (const EOSError& e) {
        // The open must give up with EAGAIN instead of waiting for the holder to let go.
        EXPECT_EQ(e.ErrorCode(), EAGAIN);
      }
    }
    auto file = std::dynamic_pointer_cast<TLogFileAppender>(fLogger->FileAppender());
    ASSERT_NE(file, nullptr);
    // Checked in both cases: the new path and model stay in force even when the open failed.
    EXPECT_EQ(file->FileName(), target.string());
    EXPECT_EQ(file->LockingModel(), TLogLockingModel::InterProcess);
    fLogger->Log(llInfo, "shared record");
    fLogger->Flush();
    if (!c.opens) {
      EXPECT_EQ(file->LostRecords(), 1u);
      // Dropping the holder frees the file; the next record can then open it, and the lost one is
      // reported there.
      holder.reset();
      fLogger->Log(llInfo, "after the holder");
      fLogger->Flush();
    }
    EXPECT_EQ(file->LostRecords(), 0u);
    const std::string text = ReadFileText(target);
    // The other writer's line must still lead the file: joining it may neither empty nor overwrite
    // it.
    EXPECT_TRUE(text.starts_with(kBOM + "from the other writer\r\n")) << text;
    if (c.opens) {
      EXPECT_NE(text.find(") - shared record\r\n"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find(") - 1 log records could not be written and were lost\r\n"),
                std::string::npos)
          << text;
      EXPECT_NE(text.find(") - after the holder\r\n"), std::string::npos) << text;
    }
    holder.reset();
    fConfig.LogFolder = (fDir / "W").string();  // let go of Z before it is removed
    fLogger->Configure(fConfig);
  }
}

// Pending is checked only after the flush, because how much is still queued right after Log is not
// predictable.
TEST_F(FileLogger, RecordsWaitInTheQueueUntilFlushed) {
  fLogger->Configure(fConfig);
  fLogger->Log(llInfo, "queued");
  TAsyncLogQueue* queue = fLogger->FileAppender()->Queue();
  ASSERT_NE(queue, nullptr);
  fLogger->Flush();
  EXPECT_EQ(queue->Pending(), 0u);
  EXPECT_NE(ReadFileText(fDir / "Logs" / "app.log").find("queued"), std::string::npos);
}

// Uses the process's root logger, since FinalizeLoggerLog4D works on that one, and so saves and
// restores the mask without the fixture. There is no Flush here: finalisation alone has to bring
// the record to disk.
TEST(FileLoggerFinalization, WritesWhatIsQueuedAndClosesTheFile) {
  const TQZLogLevels saved = GetLogLevels();
  const fs::path dir = CreateUniqueFolder();
  {
    auto logger = Make<TQZLoggerLog4D>(llInfo);
    TQZLogFileConfig config;
    config.LogFolder = dir.string();
    logger->Configure(config);
    // Taken before finalisation, which detaches the appender from the root logger.
    auto appender = logger->FileAppender();
    logger->Log(llInfo, "last words");
    FinalizeLoggerLog4D();
    EXPECT_TRUE(appender->Closed());
    EXPECT_EQ(RootLogger().AppenderCount(), 0);
  }
  EXPECT_NE(ReadFileText(dir / "app.log").find("last words"), std::string::npos);
  SetLogLevels(saved);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qz
