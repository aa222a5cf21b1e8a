// The process-wide logging facade: one installed logger and a one-byte mask of enabled
// levels. Every routine first tests the level's bit and whether a logger is installed; a
// disabled level formats, converts and copies nothing.
//
// The installed logger is read as a counted snapshot, so installing another logger (or
// removing it) while other threads log never frees a logger under a caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/base/object.h"
#include "core/core_intf.h"
#include "core/log/log_types.h"
#include "core/text/format.h"
#include "core/threads/thread_context.h"
#include "core/values/sets.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Installation.
void SetLogger(IQZLogger* logger) noexcept;
inline void SetLogger(const Ref<IQZLogger>& logger) noexcept { SetLogger(logger.get()); }
// A counted snapshot of the installed logger (nil when none).
Ref<IQZLogger> GetLogger() noexcept;
// The mask becomes every level from `level` up to llFatal.
void SetMinLogLevel(TQZLogLevel level) noexcept;
TQZLogLevels GetLogLevels() noexcept;
void SetLogLevels(TQZLogLevels levels) noexcept;
bool GetLogPackageName() noexcept;
void SetLogPackageName(bool value) noexcept;
// Module finalisation: releases the installed logger.
void FinalizeLog() noexcept;

namespace detail {
extern std::atomic<uint8_t> LogLevelMask;
}
// True when `level` is enabled in the mask (the logger may still be absent).
inline bool IsLogLevelEnabled(TQZLogLevel level) noexcept {
  return (detail::LogLevelMask.load(std::memory_order_relaxed) >> level) & 1u;
}

// ---------------------------------------------------------------------------------------
// Writing through the global logger: nothing happens unless the level is enabled and a
// logger is installed.
void LogMessage(TQZLogLevel level, std::string_view msg);
void LogTrace(std::string_view msg);
void LogDebug(std::string_view msg);
void LogInfo(std::string_view msg);
void LogHint(std::string_view msg);
void LogWarn(std::string_view msg);
void LogError(std::string_view msg);

void LogTraceFmt(std::string_view fmt, TQZLogArgs args);
void LogDebugFmt(std::string_view fmt, TQZLogArgs args);
void LogInfoFmt(std::string_view fmt, TQZLogArgs args);
void LogHintFmt(std::string_view fmt, TQZLogArgs args);
void LogWarningFmt(std::string_view fmt, TQZLogArgs args);
void LogErrorFmt(std::string_view fmt, TQZLogArgs args);

void LogMessageEx(TQZLogLevel level, std::string_view fmt, TQZLogArgNames argNames,
                  TQZLogArgs args);
// The record's message is empty; only the named values are recorded.
void LogInfoValues(TQZLogArgNames argNames, TQZLogArgs args);
void LogDebugFmtEx(std::string_view fmt, TQZLogArgNames argNames, TQZLogArgs args);
void LogInfoFmtEx(std::string_view fmt, TQZLogArgNames argNames, TQZLogArgs args);
void LogHintFmtEx(std::string_view fmt, TQZLogArgNames argNames, TQZLogArgs args);
void LogWarningFmtEx(std::string_view fmt, TQZLogArgNames argNames, TQZLogArgs args);
void LogErrorFmtEx(std::string_view fmt, TQZLogArgNames argNames, TQZLogArgs args);

// The exception's message (what()) is the record's message.
void LogException(TQZLogLevel level, const std::exception& e);
// With a message of the caller's own.
void LogException(TQZLogLevel level, std::string_view msg, const std::exception& e);

// Logs a caught object at `level`; never raises, nil is ignored.
// - An exception (a qz::Exception or any other std::exception, logged as it is): LogException,
//   the record's message being msg, or the exception's own message when msg is empty.
// - Any other object: msg alone when it is not empty; otherwise the object is disposed of
//   with the warning of DisposeUnknownException (core/errors/exceptions.h).
void LogCaughtException(const std::exception_ptr& e, TQZLogLevel level = llError,
                        std::string_view msg = {}) noexcept;
// The same for the object being handled: call it inside a catch block.
void LogCurrentException(TQZLogLevel level = llError, std::string_view msg = {}) noexcept;

// ---------------------------------------------------------------------------------------
// Writing through an explicit logger; each does nothing when the logger is nil.
void LoggerFlush(IQZLogger* logger);
// Writes at llWarn without looking at the mask.
void LoggerWarningFmt(IQZLogger* logger, std::string_view fmt, TQZLogArgs args);
void LoggerInfoFmtEx(IQZLogger* logger, std::string_view fmt, TQZLogArgNames argNames,
                     TQZLogArgs args);
void LoggerWarningFmtEx(IQZLogger* logger, std::string_view fmt, TQZLogArgNames argNames,
                        TQZLogArgs args);
void LoggerErrorFmtEx(IQZLogger* logger, std::string_view fmt, TQZLogArgNames argNames,
                      TQZLogArgs args);

// ---------------------------------------------------------------------------------------
// Convenience forms with the values given directly: LogWarningFmt("%s failed", name) or
// LogInfoFmtEx("%s: %d rows", {"Table", "Rows"}, table, rows). They test the level before
// any value is converted, so a disabled level copies no text.
template <class T>
concept LogArgValue =
    std::is_constructible_v<TVarRec, const T&> && !std::is_convertible_v<const T&, TQZLogArgs>;

namespace detail {
template <class F, class... A>
void WithLogArgs(F&& f, const A&... values) {
  if constexpr (sizeof...(A) == 0) {
    f(TQZLogArgs{});
  } else {
    const TVarRec args[] = {TVarRec(values)...};
    f(TQZLogArgs(args));
  }
}
}  // namespace detail

#define QZ_LOG_FMT_FORM(Name, Level)                                             \
  template <size_t M, size_t N>                                                  \
  void Name(const TQZMessage<M>& fmt, const TVarRec(&args)[N]) {                 \
    static_assert(M == N, "the message takes another number of arguments");      \
    Name(fmt.Text(), TQZLogArgs(args));                                          \
  }                                                                              \
  template <LogArgValue... A>                                                    \
  void Name(std::string_view fmt, const A&... values) {                          \
    if (IsLogLevelEnabled(Level))                                                \
      detail::WithLogArgs([&](TQZLogArgs args) { Name(fmt, args); }, values...); \
  }
#define QZ_LOG_FMT_EX_FORM(Name, Level)                                                   \
  template <size_t M, size_t N>                                                           \
  void Name(const TQZMessage<M>& fmt, TQZLogArgNames argNames, const TVarRec(&args)[N]) { \
    static_assert(M == N, "the message takes another number of arguments");               \
    Name(fmt.Text(), argNames, TQZLogArgs(args));                                         \
  }                                                                                       \
  template <LogArgValue... A>                                                             \
  void Name(std::string_view fmt, std::initializer_list<std::string_view> argNames,       \
            const A&... values) {                                                         \
    if (IsLogLevelEnabled(Level))                                                         \
      detail::WithLogArgs(                                                                \
          [&](TQZLogArgs args) {                                                          \
            Name(fmt, TQZLogArgNames(argNames.begin(), argNames.size()), args);           \
          },                                                                              \
          values...);                                                                     \
  }
QZ_LOG_FMT_FORM(LogTraceFmt, llTrace)
QZ_LOG_FMT_FORM(LogDebugFmt, llDebug)
QZ_LOG_FMT_FORM(LogInfoFmt, llInfo)
QZ_LOG_FMT_FORM(LogHintFmt, llHint)
QZ_LOG_FMT_FORM(LogWarningFmt, llWarn)
QZ_LOG_FMT_FORM(LogErrorFmt, llError)
QZ_LOG_FMT_EX_FORM(LogDebugFmtEx, llDebug)
QZ_LOG_FMT_EX_FORM(LogInfoFmtEx, llInfo)
QZ_LOG_FMT_EX_FORM(LogHintFmtEx, llHint)
QZ_LOG_FMT_EX_FORM(LogWarningFmtEx, llWarn)
QZ_LOG_FMT_EX_FORM(LogErrorFmtEx, llError)
#undef QZ_LOG_FMT_FORM
#undef QZ_LOG_FMT_EX_FORM

template <LogArgValue... A>
void LogMessageEx(TQZLogLevel level, std::string_view fmt,
                  std::initializer_list<std::string_view> argNames, const A&... values) {
  if (IsLogLevelEnabled(level))
    detail::WithLogArgs(
        [&](TQZLogArgs args) {
          LogMessageEx(level, fmt, TQZLogArgNames(argNames.begin(), argNames.size()), args);
        },
        values...);
}
template <LogArgValue... A>
void LogInfoValues(std::initializer_list<std::string_view> argNames, const A&... values) {
  LogMessageEx(llInfo, {}, argNames, values...);
}

// ---------------------------------------------------------------------------------------
// JSON helpers shared by the loggers.
// Appends `text` as the body of a JSON string: quote and backslash get a backslash, control
// characters become \u00XX (with shortForms: tab, LF and CR become \t, \n and \r); every
// other byte is copied, so UTF-8 passes unchanged.
void AppendJsonEscaped(std::string& out, std::string_view text, bool shortForms = false);
// {"name": value, ...} over the first min(names, values) pairs: integers in decimal, Booleans
// as true/false, reals in the general format with up to 15 digits ("NaN", "Infinity" and
// "-Infinity" as quoted texts), texts quoted and escaped, any other kind null.
std::string LogArgsToJson(TQZLogArgNames argNames, TQZLogArgs args);

// ---------------------------------------------------------------------------------------
// The thread log context: the texts of a thread's context record (core/threads/thread_context.h)
// that log lines show. A record that carries them implements TQZLogContextSource; the server
// session's record gives the session number, the user name and a third text.
struct TQZLogContextSource {
  virtual ~TQZLogContextSource() = default;
  virtual void GetLogContextTexts(std::string& first, std::string& second,
                                  std::string& third) const = 0;
};

// A plain context record with the three texts.
struct TQZLogThreadContext : TQZThreadContext, TQZLogContextSource {
  std::string First, Second, Third;

  TQZLogThreadContext() = default;
  TQZLogThreadContext(std::string first, std::string second, std::string third = {})
      : First(std::move(first)), Second(std::move(second)), Third(std::move(third)) {}
  void GetLogContextTexts(std::string& first, std::string& second,
                          std::string& third) const override {
    first = First;
    second = Second;
    third = Third;
  }
};

// The calling thread's context text: second, ":", first, and ":" third when the third is not
// empty; empty without a record that carries the texts, or when all three are empty.
std::string GetContextText();

// A context record that takes the records its threads log from llHint up (a session keeps
// them for its client's console). It gets each record the mask lets through, whether or not a
// logger is installed, with the message formatted and without the named values; records that
// carry an exception are not handed to it (the failure reaches the client as the error of
// what failed). `subject` names what the record is about (a node's caption), empty when
// nothing in particular. Called on the logging thread; must not raise.
struct TQZLogRecordSink {
  virtual ~TQZLogRecordSink() = default;
  virtual void TakeLogRecord(TQZLogLevel level, std::string_view message,
                             std::string_view subject) noexcept = 0;
};

// For one scope of the calling thread the records it logs are about `subject` (a node's run):
// when the thread's record takes records (a TQZLogRecordSink), a record naming the subject is
// laid over it, and the work queued meanwhile carries it; log lines and the look-ups of the
// records beneath see through it. Does nothing where no record takes records. The innermost
// subject wins (a node inside a supernode's run).
class TQZLogSubjectScope {
 public:
  explicit TQZLogSubjectScope(std::string subject);
  ~TQZLogSubjectScope();
  TQZLogSubjectScope(const TQZLogSubjectScope&) = delete;
  TQZLogSubjectScope& operator=(const TQZLogSubjectScope&) = delete;

 private:
  bool fInstalled = false;
  TQZThreadContextRef fPrevious;
};

// ---------------------------------------------------------------------------------------
// A logger that keeps its records in memory (tests, diagnostics).
struct TQZLogRecord {
  TQZLogLevel Level = llInfo;
  std::string Message;
  std::string Extra;  // JSON of the named arguments, or the exception's class name
                      // (ExceptionClassName of core/errors/exceptions.h)
};

class TQZMemoryLogger : public TQZImplements<TQZCustomInterfacedObject, IQZLogger> {
  QZ_CLASS(TQZMemoryLogger, TQZCustomInterfacedObject)

 public:
  // Records the levels from minLevel up to llFatal.
  explicit TQZMemoryLogger(TQZLogLevel minLevel = llTrace) noexcept : fMinLevel(minLevel) {}

  TQZLogLevels get_LogLevels() override { return LogLevelsFrom(fMinLevel); }
  void Log(TQZLogLevel level, std::string_view msg) override;
  void LogFmt(TQZLogLevel level, std::string_view fmt, TQZLogArgs args) override;
  void LogFmtEx(TQZLogLevel level, std::string_view fmt, TQZLogArgNames argNames,
                TQZLogArgs args) override;
  void LogException(TQZLogLevel level, std::string_view msg, const std::exception* e) override;
  void Flush() override {}

  std::vector<TQZLogRecord> Records() const;
  size_t RecordCount() const;
  void Clear();

 private:
  bool Accepts(TQZLogLevel level) const noexcept { return level >= fMinLevel; }
  void Add(TQZLogRecord record);

  const TQZLogLevel fMinLevel;
  mutable std::mutex fLock;
  std::vector<TQZLogRecord> fRecords;
};

}  // namespace qz
