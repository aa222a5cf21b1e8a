/*
 * Tests the logging facade, the JSON text of named arguments, the logging of caught exceptions and
 * the records that a thread's context takes. The facade tests install a logger that keeps what it
 * receives, call facade routines and compare what was kept with the expected calls or records. The
 * installed logger and the level mask are global and the context belongs to the thread, so
 * fixtures put them back after each test. One test swaps loggers while other threads log, to check
 * who keeps a logger alive.
 */
#include "core/log/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/log/logger_file.h"
#include "core/testing/scoped_logger.h"
#include "core/threads/thread_pool.h"
#include "core/threads/work_item.h"

namespace qz {
namespace {

enum class Method { Log, LogFmt, LogFmtEx, LogException, Flush };

struct Call {
  Method M;
  TQZLogLevel Level;
  std::string Text;  // message or format
  size_t Names = 0;
  size_t Args = 0;
};

// Records which logger method was called, without formatting anything.
class TSpyLogger : public TQZImplements<TQZCustomInterfacedObject, IQZLogger> {
  QZ_CLASS(TSpyLogger, TQZCustomInterfacedObject)

 public:
  // Everything is enabled here, so a call that stays away was held back by the facade's own mask.
  TQZLogLevels get_LogLevels() override { return llAll; }
  void Log(TQZLogLevel l, std::string_view msg) override {
    Calls.push_back({Method::Log, l, std::string(msg)});
  }
  void LogFmt(TQZLogLevel l, std::string_view fmt, TQZLogArgs args) override {
    Calls.push_back({Method::LogFmt, l, std::string(fmt), 0, args.size()});
  }
  void LogFmtEx(TQZLogLevel l, std::string_view fmt, TQZLogArgNames names,
                TQZLogArgs args) override {
    Calls.push_back({Method::LogFmtEx, l, std::string(fmt), names.size(), args.size()});
  }
  void LogException(TQZLogLevel l, std::string_view msg, const std::exception*) override {
    Calls.push_back({Method::LogException, l, std::string(msg)});
  }
  void Flush() override { Calls.push_back({Method::Flush, llTrace, {}}); }

  std::vector<Call> Calls;
};

// Counts how often it is turned into an argument value.
struct ConversionSpy {
  // Static, so it counts over all spy objects, temporaries included, and carries over from test to
  // test until LogFormatting::SetUp sets it to 0.
  static inline int Conversions = 0;
  operator std::string() const {
    ++Conversions;
    return "spy";
  }
};

// Saves and restores the global logger and mask around each test.
class LogFacade : public ::testing::Test {
 protected:
  // Declared ahead of fLogScope, whose initialiser uses it; members are built in declaration
  // order. This reference also keeps the spy readable after a test installs another logger.
  Ref<TSpyLogger> spy = Make<TSpyLogger>();
  const std::vector<Call>& calls() const { return spy->Calls; }

 private:
  ScopedLogger fLogScope{spy};
};

const TVarRec kOneArg[] = {TVarRec(1)};
const std::string_view kOneName[] = {"A"};

struct Route {
  const char* Name;
  std::function<void()> Run;
  TQZLogLevel Level;
  Method M;
};

// Two tests walk this table, so a new row is checked both with and without a logger. LogMessage,
// LogMessageEx and LogException take their level from the caller; in the other rows the routine
// itself fixes it.
const Route kRoutes[] = {
    {"LogMessage", [] { LogMessage(llFatal, "m"); }, llFatal, Method::Log},
    {"LogTrace", [] { LogTrace("m"); }, llTrace, Method::Log},
    {"LogDebug", [] { LogDebug("m"); }, llDebug, Method::Log},
    {"LogInfo", [] { LogInfo("m"); }, llInfo, Method::Log},
    {"LogHint", [] { LogHint("m"); }, llHint, Method::Log},
    {"LogWarn", [] { LogWarn("m"); }, llWarn, Method::Log},
    {"LogError", [] { LogError("m"); }, llError, Method::Log},
    {"LogTraceFmt", [] { LogTraceFmt("m", kOneArg); }, llTrace, Method::LogFmt},
    {"LogDebugFmt", [] { LogDebugFmt("m", kOneArg); }, llDebug, Method::LogFmt},
    {"LogInfoFmt", [] { LogInfoFmt("m", kOneArg); }, llInfo, Method::LogFmt},
    {"LogHintFmt", [] { LogHintFmt("m", kOneArg); }, llHint, Method::LogFmt},
    {"LogWarningFmt", [] { LogWarningFmt("m", kOneArg); }, llWarn, Method::LogFmt},
    {"LogErrorFmt", [] { LogErrorFmt("m", kOneArg); }, llError, Method::LogFmt},
    {"LogMessageEx", [] { LogMessageEx(llHint, "m", kOneName, kOneArg); }, llHint,
     Method::LogFmtEx},
    {"LogDebugFmtEx", [] { LogDebugFmtEx("m", kOneName, kOneArg); }, llDebug, Method::LogFmtEx},
    {"LogInfoFmtEx", [] { LogInfoFmtEx("m", kOneName, kOneArg); }, llInfo, Method::LogFmtEx},
    {"LogHintFmtEx", [] { LogHintFmtEx("m", kOneName, kOneArg); }, llHint, Method::LogFmtEx},
    {"LogWarningFmtEx", [] { LogWarningFmtEx("m", kOneName, kOneArg); }, llWarn, Method::LogFmtEx},
    {"LogErrorFmtEx", [] { LogErrorFmtEx("m", kOneName, kOneArg); }, llError, Method::LogFmtEx},
    {"LogException", [] { LogException(llWarn, std::runtime_error("m")); }, llWarn,
     Method::LogException},
    {"variadic LogWarningFmt", [] { LogWarningFmt("m", 1, "x"); }, llWarn, Method::LogFmt},
    {"variadic LogInfoFmtEx",
     [] {
       LogInfoFmtEx("m", {"A", "B"}, 1, 2.5);
     },
     llInfo, Method::LogFmtEx},
};

TEST_F(LogFacade, EachRoutineCallsItsMethodAtItsLevelOnlyWhenEnabled) {
  for (const auto& r : kRoutes) {
    SCOPED_TRACE(r.Name);
    spy->Calls.clear();
    SetLogLevels(llAll);
    r.Run();
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].M, r.M);
    EXPECT_EQ(calls()[0].Level, r.Level);
    EXPECT_EQ(calls()[0].Text, "m");

    // Every level but this one enabled: nothing reaches the logger.
    spy->Calls.clear();
    // Clears one bit of the mask: llHint is bit 3, so 127 & ~8 gives 119. Leaving the other levels
    // on shows that the routine tests its own level and not just whether logging is on.
    SetLogLevels(TQZLogLevels::FromBits(llAll.Bits() & ~(1u << r.Level)));
    r.Run();
    EXPECT_TRUE(calls().empty());
  }
}

TEST_F(LogFacade, WithoutLoggerEveryRoutineDoesNothing) {
  SetLogger(nullptr);
  for (const auto& r : kRoutes) r.Run();  // must not crash
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(GetLogger());
}

TEST_F(LogFacade, ArgumentsAndNamesAreForwardedUnchanged) {
  const TVarRec args[] = {TVarRec(1), TVarRec("two"), TVarRec(3.0)};
  const std::string_view names[] = {"A", "B"};
  // Two names for three arguments: the facade passes both lists on at their own length and leaves
  // the pairing to the logger.
  LogMessageEx(llInfo, "f", names, args);
  // A call with values only travels as LogFmtEx with an empty format, so the logger sees no
  // message text but all the names.
  LogInfoValues({"A", "B", "C"}, 1, 2, 3);
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[0].Names, 2u);
  EXPECT_EQ(calls()[0].Args, 3u);
  EXPECT_EQ(calls()[1].M, Method::LogFmtEx);
  EXPECT_EQ(calls()[1].Level, llInfo);
  EXPECT_EQ(calls()[1].Text, "");
  EXPECT_EQ(calls()[1].Names, 3u);
  EXPECT_EQ(calls()[1].Args, 3u);
}

TEST_F(LogFacade, MinLogLevelSetsTheMaskFromThatLevelUp) {
  // Levels are bit numbers from llTrace at 0 to llFatal at 6. A minimum of llInfo clears bits 0
  // and 1, so 127 - 3 = 124; llFatal leaves only bit 6, which is 64.
  const std::pair<TQZLogLevel, uint8_t> cases[] = {
      {llTrace, 127}, {llDebug, 126}, {llInfo, 124}, {llHint, 120},
      {llWarn, 112},  {llError, 96},  {llFatal, 64},
  };
  for (auto [level, bits] : cases) {
    SetMinLogLevel(level);
    EXPECT_EQ(GetLogLevels().Bits(), bits) << int(level);
  }
  EXPECT_EQ(llRelease, LogLevelsFrom(llInfo));

  SetMinLogLevel(llWarn);
  LogInfoFmt("info", kOneArg);
  EXPECT_TRUE(calls().empty());
  LogWarningFmt("warn", kOneArg);
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(LogFacade, ExplicitLoggerRoutines) {
  // With the mask empty, two of the five calls below get through: LoggerWarningFmt and
  // LoggerFlush. The three Ex routines obey the mask even though the logger is given explicitly.
  SetLogLevels(llNone);
  LoggerWarningFmt(spy.get(), "w", kOneArg);  // ignores the mask
  LoggerInfoFmtEx(spy.get(), "i", kOneName, kOneArg);
  LoggerWarningFmtEx(spy.get(), "w", kOneName, kOneArg);
  LoggerErrorFmtEx(spy.get(), "e", kOneName, kOneArg);
  LoggerFlush(spy.get());
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[0].M, Method::LogFmt);
  EXPECT_EQ(calls()[0].Level, llWarn);
  EXPECT_EQ(calls()[1].M, Method::Flush);

  spy->Calls.clear();
  SetLogLevels(llAll);
  LoggerInfoFmtEx(spy.get(), "i", kOneName, kOneArg);
  LoggerWarningFmtEx(spy.get(), "w", kOneName, kOneArg);
  LoggerErrorFmtEx(spy.get(), "e", kOneName, kOneArg);
  ASSERT_EQ(calls().size(), 3u);
  EXPECT_EQ(calls()[0].Level, llInfo);
  EXPECT_EQ(calls()[1].Level, llWarn);
  EXPECT_EQ(calls()[2].Level, llError);

  // A nil logger is ignored by all of them.
  LoggerWarningFmt(nullptr, "w", kOneArg);
  LoggerInfoFmtEx(nullptr, "i", kOneName, kOneArg);
  LoggerWarningFmtEx(nullptr, "w", kOneName, kOneArg);
  LoggerErrorFmtEx(nullptr, "e", kOneName, kOneArg);
  LoggerFlush(nullptr);
}

// ---------------------------------------------------------------------------------------
// Nothing is formatted while a level is off.

class LogFormatting : public LogFacade {
 protected:
  // The base fixture installs the spy while it is being built, before memory exists, so the change
  // to the memory logger waits until SetUp. The base's scope still restores the earlier logger.
  void SetUp() override {
    LogFacade::SetUp();
    SetLogger(memory);
    ConversionSpy::Conversions = 0;
  }
  Ref<TQZMemoryLogger> memory = Make<TQZMemoryLogger>();
};

TEST_F(LogFormatting, DisabledLevelConvertsAndFormatsNothing) {
  // Warnings and info are off from here. The count of zero conversions shows that the level is
  // checked before the arguments are turned into values, not only before the formatting.
  SetMinLogLevel(llError);
  // "%d" over a text would raise if it were formatted.
  LogWarningFmt("%d", "not a number");
  LogWarningFmtEx("%d", {"A"}, "not a number");
  LogWarningFmt("%s", ConversionSpy{});
  LogInfoValues({"A"}, ConversionSpy{});
  EXPECT_EQ(ConversionSpy::Conversions, 0);
  EXPECT_EQ(memory->RecordCount(), 0u);

  SetMinLogLevel(llWarn);
  LogWarningFmt("%s", ConversionSpy{});
  EXPECT_EQ(ConversionSpy::Conversions, 1);
  ASSERT_EQ(memory->RecordCount(), 1u);
  EXPECT_EQ(memory->Records()[0].Message, "spy");
}

TEST_F(LogFormatting, FormatErrorsReachTheCaller) {
  try {
    LogWarningFmt("%d", "not a number");
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Format '%d' invalid or incompatible with argument");
  }
}

TEST_F(LogFormatting, MemoryLoggerKeepsLevelMessageAndExtra) {
  LogWarningFmt("%s has %d rows", "Sales", 12);
  LogInfoFmtEx("%s: %d", {"Table", "Rows"}, "Sales", 12);
  LogInfoValues({"Flag"}, true);
  LogException(llError, EQZException("Bad value"));
  LogException(llHint, "while loading", std::runtime_error("disk"));
  LogError("plain");

  // Extra depends on the call: empty for a formatted message, JSON for named arguments, the class
  // name for an exception. An exception is logged under its own text unless the caller gives one,
  // as r[4] shows with "while loading" in place of "disk".
  const auto r = memory->Records();
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0].Level, llWarn);
  EXPECT_EQ(r[0].Message, "Sales has 12 rows");
  EXPECT_EQ(r[0].Extra, "");
  EXPECT_EQ(r[1].Message, "Sales: 12");
  EXPECT_EQ(r[1].Extra, R"({"Table": "Sales", "Rows": 12})");
  EXPECT_EQ(r[2].Message, "");
  EXPECT_EQ(r[2].Extra, R"({"Flag": true})");
  EXPECT_EQ(r[3].Level, llError);
  EXPECT_EQ(r[3].Message, "Bad value");
  EXPECT_EQ(r[3].Extra, "EQZException");
  EXPECT_EQ(r[4].Message, "while loading");
  EXPECT_EQ(r[4].Extra, "std::runtime_error");
  EXPECT_EQ(r[5].Message, "plain");
}

TEST(MemoryLogger, RecordsOnlyFromItsMinimumLevel) {
  auto logger = Make<TQZMemoryLogger>(llWarn);
  EXPECT_EQ(logger->get_LogLevels(), LogLevelsFrom(llWarn));
  logger->Log(llInfo, "dropped");
  logger->LogFmt(llHint, "%d", kOneArg);
  logger->Log(llWarn, "kept");
  logger->Log(llFatal, "kept too");
  ASSERT_EQ(logger->RecordCount(), 2u);
  EXPECT_EQ(logger->Records()[1].Level, llFatal);
}

// ---------------------------------------------------------------------------------------
// JSON of named arguments.

TEST(LogArgsJson, ValuesByKind) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    TVarRec Value;
    const char* Json;
  };
  const Case cases[] = {
      {TVarRec(-5), "-5"},
      {TVarRec(int64_t{-9000000000}), "-9000000000"},
      {TVarRec(uint64_t{18446744073709551615u}), "18446744073709551615"},
      {TVarRec(true), "true"},
      {TVarRec(false), "false"},
      {TVarRec(2.5), "2.5"},
      {TVarRec(0.1), "0.1"},
      {TVarRec(1.0 / 3), "0.333333333333333"},
      {TVarRec(1e20), "1E20"},
      {TVarRec(nan), "\"NaN\""},
      {TVarRec(inf), "\"Infinity\""},
      {TVarRec(-inf), "\"-Infinity\""},
      {TVarRec("plain"), "\"plain\""},
      {TVarRec("q\"b\\t\tn\nc\x01"), R"("q\"b\\t\u0009n\u000Ac\u0001")"},
      {TVarRec("Привет"), "\"Привет\""},
      {TVarRec('c'), "null"},
      {TVarRec(TCurrency{15000}), "null"},
      {TVarRec(static_cast<const void*>(&nan)), "null"},
  };
  for (const auto& c : cases) {
    const std::string_view name[] = {"V"};
    EXPECT_EQ(LogArgsToJson(name, std::span<const TVarRec>(&c.Value, 1)),
              std::string("{\"V\": ") + c.Json + "}");
  }
}

TEST(LogArgsJson, PairsOverTheShorterListAndEscapesNames) {
  const TVarRec two[] = {TVarRec(1), TVarRec(true)};
  const std::string_view three[] = {"A", "B", "C"};
  // Three names with two values give two pairs, and C is left out. The reverse, one name with two
  // values, drops the value true.
  EXPECT_EQ(LogArgsToJson(three, two), R"({"A": 1, "B": true})");
  EXPECT_EQ(LogArgsToJson(std::span(three, 1), two), R"({"A": 1})");
  EXPECT_EQ(LogArgsToJson({}, two), "{}");
  const std::string_view odd[] = {"a\"b"};
  EXPECT_EQ(LogArgsToJson(odd, two), R"({"a\"b": 1})");
}

TEST(LogArgsJson, EscapingForms) {
  struct Case {
    std::string_view In;
    bool Short;
    std::string_view Out;
  };
  const Case cases[] = {
      {"a\tb\r\nc", true, R"(a\tb\r\nc)"},
      {"a\tb\r\nc", false, R"(a\u0009b\u000D\u000Ac)"},
      {"\"\\", true, R"(\"\\)"},
      {std::string_view("\x1F\0", 2), true, R"(\u001F\u0000)"},
      {"\x7F\xC3\xA9", false, "\x7F\xC3\xA9"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonEscaped(out, c.In, c.Short);
    EXPECT_EQ(out, c.Out) << c.In;
  }
}

// ---------------------------------------------------------------------------------------
// Reconfiguration while other threads log.

std::atomic<int64_t> gRecordsOfFreedLoggers{0};
// Global, because a logger is gone before the test can ask it for its count, and atomic, because
// the destructor runs in whichever thread drops the last reference, which may be a logging thread.
std::atomic<int> gFreedLoggers{0};

class TCountingLogger : public TQZMemoryLogger {
  QZ_CLASS(TCountingLogger, TQZMemoryLogger)

 protected:
  ~TCountingLogger() override {
    gRecordsOfFreedLoggers += static_cast<int64_t>(RecordCount());
    ++gFreedLoggers;
  }
};

TEST_F(LogFacade, LoggerSwappedWhileOtherThreadsLogIsNeverFreedUnderThem) {
  // Only the facade holds each logger: a swap drops the last reference the installer had,
  // so a caller that read the logger without counting it would touch freed memory.
  gRecordsOfFreedLoggers = 0;
  gFreedLoggers = 0;
  SetLogger(Make<TCountingLogger>());
  constexpr int kThreads = 4, kMessages = 3000, kSwaps = 300;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kMessages; ++i) LogInfoFmt("%d", i);
      --running;
    });
  int swaps = 0;
  // Both conditions have to end: the swaps go on while any thread still logs, and at least 300
  // happen even if the threads finish early.
  while (running.load() > 0 || swaps < kSwaps) {
    SetLogger(Make<TCountingLogger>());
    ++swaps;
  }
  for (auto& t : threads) t.join();
  // Comes after the joins, since a message logged with no logger installed would be missing from
  // the sum. It also releases the last logger, whose destructor adds its records before the
  // checks.
  SetLogger(nullptr);
  // The first logger plus one for each swap. Together they must have held 4 * 3000 = 12000
  // records.
  EXPECT_EQ(gFreedLoggers.load(), swaps + 1);
  // A logger was installed throughout, so every message reached one.
  EXPECT_EQ(gRecordsOfFreedLoggers.load(), int64_t{kThreads} * kMessages);
}

// ---------------------------------------------------------------------------------------
// Logging a caught object.

struct TCaughtRecord {
  Method M;
  TQZLogLevel Level;
  std::string Message;
  std::string Extra;  // the exception's JSON as the file log writes it
  bool operator==(const TCaughtRecord&) const = default;
};

void PrintTo(const TCaughtRecord& r, std::ostream* os) {
  *os << (r.M == Method::Log ? "Log" : "LogException") << "(" << int(r.Level) << ", \"" << r.Message
      << "\", " << r.Extra << ")";
}

class TCaughtSpyLogger : public TQZImplements<TQZCustomInterfacedObject, IQZLogger> {
  QZ_CLASS(TCaughtSpyLogger, TQZCustomInterfacedObject)

 public:
  TQZLogLevels get_LogLevels() override { return llAll; }
  void Log(TQZLogLevel l, std::string_view msg) override {
    Records.push_back({Method::Log, l, std::string(msg), {}});
  }
  void LogFmt(TQZLogLevel, std::string_view, TQZLogArgs) override {}
  void LogFmtEx(TQZLogLevel, std::string_view, TQZLogArgNames, TQZLogArgs) override {}
  void LogException(TQZLogLevel l, std::string_view msg, const std::exception* e) override {
    // Thrown before the push, so a failing logger leaves Records empty.
    if (Fail) throw std::runtime_error("logger failed");
    Records.push_back({Method::LogException, l, std::string(msg), e ? ExceptionToLogJson(*e) : ""});
  }
  void Flush() override {}

  std::vector<TCaughtRecord> Records;
  bool Fail = false;
};

// The returned pointer keeps the exception object alive after the handler has ended, so it can be
// logged outside any catch block. Null means that raise returned normally.
std::exception_ptr Caught(const std::function<void()>& raise) {
  try {
    raise();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

struct CaughtCase {
  const char* Name;
  std::function<void()> Raise;
  TQZLogLevel Level;
  std::string_view Msg;
  TCaughtRecord Expected;
};

// The level is llWarn whatever the caller asked for: the last case of the table passes llError and
// still expects this record.
const TCaughtRecord kIntDisposed = {
    Method::Log, llWarn, "Internal unknown exception of int type disposed", {}};

// With an empty Msg a standard exception is logged under its own text; otherwise the caller's text
// becomes the message and the exception's text stays in the JSON. An object outside std::exception
// has no text to give: with Msg it becomes a plain Log call, without one the disposal warning.
const CaughtCase kCaughtCases[] = {
    {"system exception",
     [] { throw EQZException("Bad value"); },
     llError,
     {},
     {Method::LogException, llError, "Bad value",
      R"({"Message": "Bad value", "ExceptionClass": "EQZException"})"}},
    {"system exception with its stack",
     [] {
       EQZException e("Bad value");
       e.SetStackTrace("[0000000000401000] app+0x1000\r\n[0000000000402000] app+0x2000");
       throw e;
     },
     llError,
     {},
     {Method::LogException, llError, "Bad value",
      R"({"Message": "Bad value", "ExceptionClass": "EQZException", )"
      R"("StackTrace": "[0000000000401000] app+0x1000\r\n[0000000000402000] app+0x2000"})"}},
    {"system exception under the caller's message",
     [] { throw EConvertError("'x' is not a valid integer value"); },
     llError,
     "Thread pool manager could not be started",
     {Method::LogException, llError, "Thread pool manager could not be started",
      R"({"Message": "'x' is not a valid integer value", "ExceptionClass": "EConvertError"})"}},
    {"library exception, logged as it is",
     [] { throw std::runtime_error("disk \"C\" full"); },
     llError,
     {},
     {Method::LogException, llError, "disk \"C\" full",
      R"({"Message": "disk \"C\" full", "ExceptionClass": "std::runtime_error"})"}},
    {"library exception at the given level",
     [] { throw std::out_of_range("index"); },
     llWarn,
     "Progress notification failed",
     {Method::LogException, llWarn, "Progress notification failed",
      R"({"Message": "index", "ExceptionClass": "std::out_of_range"})"}},
    {"other object under the caller's message",
     [] { throw 42; },
     llError,
     "Thread pool worker could not be started",
     {Method::Log, llError, "Thread pool worker could not be started", {}}},
    {"other object alone is disposed of", [] { throw 42; }, llError, {}, kIntDisposed},
};

class CaughtExceptionLog : public ::testing::Test {
 protected:
  Ref<TCaughtSpyLogger> spy = Make<TCaughtSpyLogger>();

 private:
  ScopedLogger fLogScope{spy};
};

// The object being handled and a kept one give the same record.
TEST_F(CaughtExceptionLog, EachKindOfObjectGivesItsRecord) {
  for (const CaughtCase& c : kCaughtCases) {
    SCOPED_TRACE(c.Name);
    spy->Records.clear();
    try {
      c.Raise();
    } catch (...) {
      LogCurrentException(c.Level, c.Msg);
    }
    // Raises a second, separate object and logs it after its handler has ended, whereas the call
    // above needs the handler to be active.
    LogCaughtException(Caught(c.Raise), c.Level, c.Msg);
    EXPECT_EQ(spy->Records, (std::vector<TCaughtRecord>{c.Expected, c.Expected}));
  }
}

TEST_F(CaughtExceptionLog, DisabledLevelNilObjectAndFailingLoggerLogAndRaiseNothing) {
  LogCaughtException(nullptr);
  LogCaughtException(nullptr, llError, "nothing");
  SetLogLevels(llNone);
  for (const CaughtCase& c : kCaughtCases) LogCaughtException(Caught(c.Raise), c.Level, c.Msg);
  EXPECT_TRUE(spy->Records.empty());
  // Error off, warnings on: only the disposal of an unknown object is written.
  SetLogLevels(TQZLogLevels::FromBits(1u << llWarn));
  // The llWarn case is skipped because its level is on and it would be logged. Of the rest, only
  // the int thrown without a message ends up at llWarn.
  for (const CaughtCase& c : kCaughtCases)
    if (c.Level == llError) LogCaughtException(Caught(c.Raise), c.Level, c.Msg);
  EXPECT_EQ(spy->Records, (std::vector<TCaughtRecord>{kIntDisposed}));

  SetLogLevels(llAll);
  spy->Records.clear();
  spy->Fail = true;
  // The first case goes through LogException, the one method of the spy that honours Fail. The
  // logger's own exception must stop inside LogCaughtException.
  EXPECT_NO_THROW(LogCaughtException(Caught(kCaughtCases[0].Raise)));
  EXPECT_TRUE(spy->Records.empty());
}

// ---------------------------------------------------------------------------------------
// Records taken by the thread's context record.

struct TTaken {
  TQZLogLevel Level;
  std::string Message;
  std::string Subject;
  bool operator==(const TTaken&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TTaken& t) {
  return out << int(t.Level) << " '" << t.Message << "' about '" << t.Subject << "'";
}

// A session's record: log texts of its own, and the records its threads log.
struct TTakingRecord : TQZThreadContext, TQZLogContextSource, TQZLogRecordSink {
  // A pool thread can add records as well as the test's thread, so additions are guarded; the
  // tests read the list once such work has ended.
  std::mutex Lock;
  std::vector<TTaken> Taken;

  // GetContextText shows these as "alice:7", the second text before the first; the empty third
  // leaves no trace there.
  void GetLogContextTexts(std::string& first, std::string& second,
                          std::string& third) const override {
    first = "7";
    second = "alice";
    third.clear();
  }
  // The views are copied into strings, because the texts behind them need not outlive the call.
  // Being noexcept, it must not let an exception out, which would end the process.
  void TakeLogRecord(TQZLogLevel level, std::string_view message,
                     std::string_view subject) noexcept override {
    std::lock_guard guard(Lock);
    Taken.push_back({level, std::string(message), std::string(subject)});
  }
};

// The taking record is the thread's for one test, with the logger and the mask saved.
class LogRecordSinks : public ::testing::Test {
 protected:
  // SetCurrentContext returns the context it replaces; TearDown gives that back to the thread, so
  // the next test does not log into this record.
  void SetUp() override { fPrevious = SetCurrentContext(record); }
  void TearDown() override { SetCurrentContext(std::move(fPrevious)); }

  std::shared_ptr<TTakingRecord> record = std::make_shared<TTakingRecord>();
  Ref<TQZMemoryLogger> memory = Make<TQZMemoryLogger>();

 private:
  TQZThreadContextRef fPrevious;
  // The mask lets info through, so an info line missing from the record is due to the record's own
  // limit and not to the mask.
  ScopedLogger fLogScope{memory, llRelease};
};

TEST_F(LogRecordSinks, TheRecordTakesTheThreadsFormattedRecordsFromHintUp) {
  struct Case {
    const char* Name;
    std::function<void()> Run;
    std::vector<TTaken> Taken;
  };
  // A text is taken from llHint up, after formatting. The record skips info, an exception's record
  // and a call with no message text, though the logger gets them all.
  const Case cases[] = {
      {"info", [] { LogInfo("i"); }, {}},
      {"hint", [] { LogHint("h"); }, {{llHint, "h", ""}}},
      {"warning formatted", [] { LogWarningFmt("%s failed", "x"); }, {{llWarn, "x failed", ""}}},
      {"error with named values",
       [] {
         LogErrorFmtEx("%d rows of %s", {"ROWS", "TABLE"}, 3, "Sales");
       },
       {{llError, "3 rows of Sales", ""}}},
      {"fatal", [] { LogMessage(llFatal, "f"); }, {{llFatal, "f", ""}}},
      {"an exception's record", [] { LogException(llError, std::runtime_error("e")); }, {}},
      {"only named values", [] { LogMessageEx(llWarn, {}, {"A"}, 1); }, {}},
  };
  for (const Case& c : cases) {
    record->Taken.clear();
    c.Run();
    EXPECT_EQ(record->Taken, c.Taken) << c.Name;
  }
  // The logger got every record as before, the info line and the exception's included.
  EXPECT_EQ(memory->RecordCount(), std::size(cases));
  // A format that fails: the record is its format text, the caller sees the logger's error.
  record->Taken.clear();
  EXPECT_THROW(LogWarningFmt("%d", "not a number"), EConvertError);
  EXPECT_EQ(record->Taken, (std::vector<TTaken>{{llWarn, "%d", ""}}));
}

TEST_F(LogRecordSinks, TheMaskStillDecidesAndNoLoggerIsNeeded) {
  {
    // No logger, and errors as the lowest level: the mask stops the warning, while the error
    // reaches the record although no logger is there to receive it.
    ScopedLogger none(Ref<IQZLogger>(), LogLevelsFrom(llError));
    LogWarn("w");
    LogError("e");
  }
  EXPECT_EQ(record->Taken, (std::vector<TTaken>{{llError, "e", ""}}));
}

TEST_F(LogRecordSinks, ASubjectScopeNamesTheRecordsOfItsThreadAndItsQueuedWork) {
  TQZThreadPoolOptions o;
  o.Threads = 1;
  o.ProcessorCount = 1;
  o.ManualManager = true;
  TQZThreadPool pool(o);
  {
    TQZLogSubjectScope outer("Import");
    LogWarn("1");
    {
      TQZLogSubjectScope inner("Inner node");
      LogWarn("2");
      // Queued inside the inner scope, the item carries that context to the pool thread, so record
      // 3 names "Inner node" although the scope was opened in another thread.
      Ref<IQZWorkItem> item = pool.QueueExecutable([] { LogError("3"); });
      // Waits again after each timeout until the item is done. Going on earlier could put 4 ahead
      // of 3 in the list.
      while (item->WaitFor(1000) == wrTimeout) {
      }
      // Log lines and the look-ups of the records beneath see through the subjects.
      EXPECT_EQ(GetContextText(), "alice:7");
      // The scope lays its own context over the record, so the search has to look beneath it to
      // find the same object.
      EXPECT_EQ(FindCurrentContext<TTakingRecord>(), record.get());
    }
    LogWarn("4");
  }
  LogWarn("5");
  // With both scopes closed the thread has its earlier context again, the very same object, and
  // text 5 has no subject.
  EXPECT_EQ(GetCurrentContext(), record);
  EXPECT_EQ(record->Taken, (std::vector<TTaken>{{llWarn, "1", "Import"},
                                                {llWarn, "2", "Inner node"},
                                                {llError, "3", "Inner node"},
                                                {llWarn, "4", "Import"},
                                                {llWarn, "5", ""}}));
}

TEST(LogSubjectScope, WithoutARecordThatTakesRecordsNothingIsLaidOver) {
  // This context takes no records, so a subject would have no reader and the scope leaves it in
  // place. The test has no fixture and therefore saves and restores the thread's context itself.
  auto plain = std::make_shared<TQZLogThreadContext>("1", "bob");
  TQZThreadContextRef previous = SetCurrentContext(plain);
  {
    TQZLogSubjectScope subject("Import");
    EXPECT_EQ(GetCurrentContext(), plain);
  }
  SetCurrentContext(std::move(previous));
}

}  // namespace
}  // namespace qz
