/*
 * Routes log records from anywhere in the process to one installed logger and, from llHint up, to
 * a sink in the calling thread's context chain. A call tests the shared level mask, hands the
 * message to the sink when one is found, then takes a counted reference to the logger and calls it
 * with no lock held. Exceptions go to the logger alone. The rest serves those paths: rendering
 * named arguments as JSON, building the thread's context text, laying a subject over a thread's
 * sink for one scope, and a logger that collects records in memory.
 */
#include "core/log/log.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "core/errors/exceptions.h"
#include "core/text/format.h"

namespace qz {

// Bit n stands for the level whose ordinal is n, so a level of ordinal 3 is enabled when the mask
// has 1 << 3 set. Until a setter runs, the levels of llRelease apply.
std::atomic<uint8_t> detail::LogLevelMask{llRelease.Bits()};

namespace {

// An alias and not a second variable: the setters below and the inline test in the header must act
// on the same atomic.
std::atomic<uint8_t>& gLogLevels = detail::LogLevelMask;
std::atomic<bool> gLogPackageName{false};

// The installed logger. Readers take a counted copy under the lock, so a logger replaced
// or removed meanwhile stays alive until every caller that read it is done with it.
std::mutex gLoggerLock;
// Guarded by gLoggerLock. The one reference it stands for is taken in SetLogger and given back
// when the pointer is replaced.
IQZLogger* gLogger = nullptr;  // counted
// Mirrors gLogger != nullptr so that logging without a logger skips the mutex. It is a hint: the
// pointer read under the lock decides, and may already be nil after the flag was seen set.
std::atomic<bool> gHasLogger{false};

// The installed logger when `level` is enabled, else nil. The mask is tested first, so a
// disabled level costs one load and one bit test.
inline Ref<IQZLogger> LoggerFor(TQZLogLevel level) noexcept {
  if (!IsLogLevelEnabled(level)) return nullptr;
  if (!gHasLogger.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(gLoggerLock);
  // The count must rise while the lock is held; otherwise SetLogger could release the last
  // reference between reading the pointer and counting it.
  return Ref<IQZLogger>(gLogger);
}

inline bool Enabled(TQZLogLevel level) noexcept { return IsLogLevelEnabled(level); }

// The installed logger (nil when none); the caller tested the level.
inline Ref<IQZLogger> InstalledLogger() noexcept {
  if (!gHasLogger.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(gLoggerLock);
  return Ref<IQZLogger>(gLogger);
}

// The record of the calling thread that takes its records of `level` (from llHint up), nil
// when none does; the caller tested the level.
inline TQZLogRecordSink* SinkFor(TQZLogLevel level) noexcept {
  if (level < llHint) return nullptr;
  return FindCurrentContext<TQZLogRecordSink>();
}

// Hands the sink the message of fmt over args (the format text itself when it does not format).
void TakeFormatted(TQZLogRecordSink* sink, TQZLogLevel level, std::string_view fmt,
                   TQZLogArgs args) noexcept {
  // Records with named values alone arrive with an empty format (see LogInfoValues), and the sink
  // has no use for an empty message.
  if (fmt.empty()) return;
  try {
    const std::string message = Format(fmt, args);
    sink->TakeLogRecord(level, message, {});
  } catch (...) {
    // Reached when Format raises, before anything was handed over, because TakeLogRecord is
    // noexcept. The sink therefore gets one record, either formatted or raw.
    sink->TakeLogRecord(level, fmt, {});
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Installation.

void SetLogger(IQZLogger* logger) noexcept {
  // The new reference is taken before the old one is dropped, so installing the same logger again
  // is harmless: a count of 1 goes to 2 and back to 1 without touching zero.
  if (logger) logger->AddRef();
  IQZLogger* old;
  {
    std::lock_guard lock(gLoggerLock);
    old = gLogger;
    gLogger = logger;
    // Stored under the lock so that two concurrent calls cannot leave the flag describing one
    // logger and the pointer another.
    gHasLogger.store(logger != nullptr, std::memory_order_release);
  }
  // Outside the lock: the old logger's end may log itself.
  if (old) old->Release();
}

Ref<IQZLogger> GetLogger() noexcept {
  std::lock_guard lock(gLoggerLock);
  return Ref<IQZLogger>(gLogger);
}

void SetMinLogLevel(TQZLogLevel level) noexcept {
  // Relaxed order is enough because the mask publishes no other data; another thread may go on
  // using the old levels for a moment.
  gLogLevels.store(LogLevelsFrom(level).Bits(), std::memory_order_relaxed);
}

TQZLogLevels GetLogLevels() noexcept {
  return TQZLogLevels::FromBits(gLogLevels.load(std::memory_order_relaxed));
}

void SetLogLevels(TQZLogLevels levels) noexcept {
  // Bits outside llAll are dropped, so GetLogLevels reports defined levels alone.
  gLogLevels.store(levels.Bits() & llAll.Bits(), std::memory_order_relaxed);
}

bool GetLogPackageName() noexcept { return gLogPackageName.load(std::memory_order_relaxed); }

void SetLogPackageName(bool value) noexcept {
  gLogPackageName.store(value, std::memory_order_relaxed);
}

// Gives up the installed reference only; a caller still holding a snapshot keeps the logger alive
// until it lets go.
void FinalizeLog() noexcept { SetLogger(nullptr); }

// ---------------------------------------------------------------------------------------
// Global routines.

void LogMessage(TQZLogLevel level, std::string_view msg) {
  if (!Enabled(level)) return;
  // The sink comes before the logger and does not depend on one being installed, so a logger that
  // raises cannot cost the sink its record.
  if (TQZLogRecordSink* sink = SinkFor(level)) sink->TakeLogRecord(level, msg, {});
  if (auto logger = InstalledLogger()) logger->Log(level, msg);
}
void LogTrace(std::string_view msg) { LogMessage(llTrace, msg); }
void LogDebug(std::string_view msg) { LogMessage(llDebug, msg); }
void LogInfo(std::string_view msg) { LogMessage(llInfo, msg); }
void LogHint(std::string_view msg) { LogMessage(llHint, msg); }
void LogWarn(std::string_view msg) { LogMessage(llWarn, msg); }
void LogError(std::string_view msg) { LogMessage(llError, msg); }

namespace {
inline void LogFmtAt(TQZLogLevel level, std::string_view fmt, TQZLogArgs args) {
  if (!Enabled(level)) return;
  // The sink's text is formatted separately, with failures caught; the logger receives the raw
  // format and arguments, and an exception from it reaches the caller.
  if (TQZLogRecordSink* sink = SinkFor(level)) TakeFormatted(sink, level, fmt, args);
  if (auto logger = InstalledLogger()) logger->LogFmt(level, fmt, args);
}
}  // namespace

void LogTraceFmt(std::string_view fmt, TQZLogArgs args) { LogFmtAt(llTrace, fmt, args); }
void LogDebugFmt(std::string_view fmt, TQZLogArgs args) { LogFmtAt(llDebug, fmt, args); }
void LogInfoFmt(std::string_view fmt, TQZLogArgs args) { LogFmtAt(llInfo, fmt, args); }
void LogHintFmt(std::string_view fmt, TQZLogArgs args) { LogFmtAt(llHint, fmt, args); }
void LogWarningFmt(std::string_view fmt, TQZLogArgs args) { LogFmtAt(llWarn, fmt, args); }
void LogErrorFmt(std::string_view fmt, TQZLogArgs args) { LogFmtAt(llError, fmt, args); }

void LogMessageEx(TQZLogLevel level, std::string_view fmt, TQZLogArgNames argNames,
                  TQZLogArgs args) {
  if (!Enabled(level)) return;
  if (TQZLogRecordSink* sink = SinkFor(level)) TakeFormatted(sink, level, fmt, args);
  if (auto logger = InstalledLogger()) logger->LogFmtEx(level, fmt, argNames, args);
}
void LogInfoValues(TQZLogArgNames argNames, TQZLogArgs args) {
  LogMessageEx(llInfo, {}, argNames, args);
}
void LogDebugFmtEx(std::string_view fmt, TQZLogArgNames argNames, TQZLogArgs args) {
  LogMessageEx(llDebug, fmt, argNames, args);
}
void LogInfoFmtEx(std::string_view fmt, TQZLogArgNames argNames, TQZLogArgs args) {
  LogMessageEx(llInfo, fmt, argNames, args);
}
void LogHintFmtEx(std::string_view fmt, TQZLogArgNames argNames, TQZLogArgs args) {
  LogMessageEx(llHint, fmt, argNames, args);
}
void LogWarningFmtEx(std::string_view fmt, TQZLogArgNames argNames, TQZLogArgs args) {
  LogMessageEx(llWarn, fmt, argNames, args);
}
void LogErrorFmtEx(std::string_view fmt, TQZLogArgNames argNames, TQZLogArgs args) {
  LogMessageEx(llError, fmt, argNames, args);
}

void LogException(TQZLogLevel level, const std::exception& e) {
  // e is passed by address and e.what() as a view, so both are good for the duration of the call;
  // a logger that defers writing has to copy what it needs.
  if (auto logger = LoggerFor(level)) logger->LogException(level, e.what(), &e);
}
void LogException(TQZLogLevel level, std::string_view msg, const std::exception& e) {
  if (auto logger = LoggerFor(level)) logger->LogException(level, msg, &e);
}

void LogCaughtException(const std::exception_ptr& e, TQZLogLevel level,
                        std::string_view msg) noexcept {
  // Also covers LogCurrentException called outside a catch block, where std::current_exception
  // gives a null pointer.
  if (!e) return;
  // Only an unknown object without a message of its own is written at warning level.
  if (!Enabled(level) && (!msg.empty() || !Enabled(llWarn))) return;
  // Two levels of try are needed: an exception raised inside one of the inner handlers is not
  // caught by its sibling catch (...), and escaping this noexcept function would end the process.
  try {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      if (msg.empty()) {
        // The level is tested again in there. With llDebug disabled, llWarn enabled and no msg,
        // control still gets this far, and a std::exception is then dropped.
        LogException(level, x);
      } else {
        LogException(level, msg, x);
      }
    } catch (...) {
      if (msg.empty()) {
        DisposeUnknownException(e);
      } else {
        LogMessage(level, msg);
      }
    }
  } catch (...) {
    // The logger itself failed: there is nobody left to tell.
  }
}

void LogCurrentException(TQZLogLevel level, std::string_view msg) noexcept {
  LogCaughtException(std::current_exception(), level, msg);
}

// ---------------------------------------------------------------------------------------
// Explicit loggers.

void LoggerFlush(IQZLogger* logger) {
  if (logger) logger->Flush();
}
void LoggerWarningFmt(IQZLogger* logger, std::string_view fmt, TQZLogArgs args) {
  if (logger) logger->LogFmt(llWarn, fmt, args);
}
void LoggerInfoFmtEx(IQZLogger* logger, std::string_view fmt, TQZLogArgNames argNames,
                     TQZLogArgs args) {
  // The global mask applies even though the logger is given explicitly, so a disabled level is
  // dropped before the logger sees it.
  if (logger && Enabled(llInfo)) logger->LogFmtEx(llInfo, fmt, argNames, args);
}
void LoggerWarningFmtEx(IQZLogger* logger, std::string_view fmt, TQZLogArgNames argNames,
                        TQZLogArgs args) {
  if (logger && Enabled(llWarn)) logger->LogFmtEx(llWarn, fmt, argNames, args);
}
void LoggerErrorFmtEx(IQZLogger* logger, std::string_view fmt, TQZLogArgNames argNames,
                      TQZLogArgs args) {
  if (logger && Enabled(llError)) logger->LogFmtEx(llError, fmt, argNames, args);
}

// ---------------------------------------------------------------------------------------
// JSON.

void AppendJsonEscaped(std::string& out, std::string_view text, bool shortForms) {
  for (char ch : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the c < 0x20 test
    // as a control character; the unsigned value is 195 and is copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    if (!shortForms && c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
}

namespace {

void AppendJsonValue(std::string& out, const TVarRec& v) {
  switch (v.kind()) {
    case TVarRec::Kind::Integer:
    case TVarRec::Kind::Int64:
      out += std::to_string(v.AsInt64());
      break;
    case TVarRec::Kind::UInt64:
      // Kept apart from the signed kinds because values above 2^63 - 1 would come out negative
      // through a signed 64-bit integer.
      out += std::to_string(v.AsUInt64());
      break;
    case TVarRec::Kind::Boolean:
      out += v.AsBoolean() ? "true" : "false";
      break;
    case TVarRec::Kind::Extended: {
      const double d = v.AsExtended();
      // JSON has no number syntax for NaN or the infinities, so they are written as quoted texts
      // to keep the object parseable.
      if (std::isnan(d)) {
        out += "\"NaN\"";
      } else if (std::isinf(d)) {
        out += d > 0 ? "\"Infinity\"" : "\"-Infinity\"";
      } else {
        const TVarRec arg(d);
        out += Format("%.15g", std::span<const TVarRec>(&arg, 1));
      }
      break;
    }
    case TVarRec::Kind::String:
      out += '"';
      AppendJsonEscaped(out, v.AsString());
      out += '"';
      break;
    default:
      out += "null";
  }
}

}  // namespace

// Names {"Table", "Rows"} with the values "T" and 5 give {"Table": "T", "Rows": 5}. With three
// names and two values the third name is left out; with no pairs the result is {}. A repeated name
// is written as often as it occurs.
std::string LogArgsToJson(TQZLogArgNames argNames, TQZLogArgs args) {
  std::string out = "{";
  const size_t n = std::min(argNames.size(), args.size());
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    // Names are escaped too, so a name with a quote cannot break the object.
    out += '"';
    AppendJsonEscaped(out, argNames[i]);
    out += "\": ";
    AppendJsonValue(out, args[i]);
  }
  out += '}';
  return out;
}

// ---------------------------------------------------------------------------------------
// Thread log context.

std::string GetContextText() {
  const auto* source = FindCurrentContext<const TQZLogContextSource>();
  if (!source) return {};
  std::string first, second, third;
  source->GetLogContextTexts(first, second, third);
  if (first.empty() && second.empty() && third.empty()) return {};
  // The second text leads: first "12" and second "ann" give "ann:12", and a third text "x" makes
  // it "ann:12:x". The first colon is written even when second is empty, so "12" alone gives
  // ":12".
  std::string text = std::move(second);
  text += ':';
  text += first;
  if (!third.empty()) {
    text += ':';
    text += third;
  }
  return text;
}

// ---------------------------------------------------------------------------------------
// Subjects of records.

namespace {

// Laid over the thread's record for one subject: hands the records down with the subject,
// and the texts of the log lines are those of the records beneath.
struct TSubjectContext final : TQZThreadContext, TQZLogContextSource, TQZLogRecordSink {
  // Keeps the covered record alive for as long as this one is referenced, which may outlast the
  // scope that created it.
  TQZThreadContextRef Beneath;
  std::string Subject;

  // Continues the chain, so a search that walks outward from this record still reaches those
  // underneath.
  TQZThreadContext* Outer() const noexcept override { return Beneath.get(); }
  void GetLogContextTexts(std::string& first, std::string& second,
                          std::string& third) const override {
    // Starts beneath this record, not at the thread's current one, which could be this record
    // itself and would recurse without end. The nearest source answers; with none the outputs are
    // cleared, so the caller sees no stale text.
    for (TQZThreadContext* r = Beneath.get(); r; r = r->Outer())
      if (const auto* source = dynamic_cast<const TQZLogContextSource*>(r))
        return source->GetLogContextTexts(first, second, third);
    first.clear();
    second.clear();
    third.clear();
  }
  void TakeLogRecord(TQZLogLevel level, std::string_view message,
                     std::string_view subject) noexcept override {
    // A subject already present is kept. With scope "Node" opened inside scope "Super", the inner
    // record fills in "Node" and passes it to the outer one, which finds it non-empty and leaves
    // it alone.
    for (TQZThreadContext* r = Beneath.get(); r; r = r->Outer())
      if (auto* sink = dynamic_cast<TQZLogRecordSink*>(r))
        return sink->TakeLogRecord(level, message, subject.empty() ? Subject : subject);
  }
};

}  // namespace

TQZLogSubjectScope::TQZLogSubjectScope(std::string subject) {
  if (!FindCurrentContext<TQZLogRecordSink>()) return;
  auto record = std::make_shared<TSubjectContext>();
  // Must be read before the new record is installed; afterwards the current context would be the
  // record itself, and walks along Outer() would loop.
  record->Beneath = GetCurrentContext();
  record->Subject = std::move(subject);
  fPrevious = SetCurrentContext(std::move(record));
  fInstalled = true;
}

TQZLogSubjectScope::~TQZLogSubjectScope() {
  // Puts back what was current at construction, so scopes have to end on the thread that opened
  // them and in reverse order.
  if (fInstalled) SetCurrentContext(std::move(fPrevious));
}

// ---------------------------------------------------------------------------------------
// TQZMemoryLogger

void TQZMemoryLogger::Add(TQZLogRecord record) {
  // Callers build the record, formatting included, before coming here, so the lock covers just the
  // append.
  std::lock_guard lock(fLock);
  fRecords.push_back(std::move(record));
}

void TQZMemoryLogger::Log(TQZLogLevel level, std::string_view msg) {
  // The logger's own minimum level decides here; the global mask is not consulted, so a direct
  // call can record a level the mask disables.
  if (Accepts(level)) Add({level, std::string(msg), {}});
}

void TQZMemoryLogger::LogFmt(TQZLogLevel level, std::string_view fmt, TQZLogArgs args) {
  if (Accepts(level)) Add({level, Format(fmt, args), {}});
}

void TQZMemoryLogger::LogFmtEx(TQZLogLevel level, std::string_view fmt, TQZLogArgNames argNames,
                               TQZLogArgs args) {
  if (!Accepts(level)) return;
  // An empty format skips Format and leaves an empty message, while the named values still go into
  // Extra. If Format raises, nothing is added.
  std::string msg = fmt.empty() ? std::string() : Format(fmt, args);
  Add({level, std::move(msg), LogArgsToJson(argNames, args)});
}

void TQZMemoryLogger::LogException(TQZLogLevel level, std::string_view msg,
                                   const std::exception* e) {
  // Without an exception object Extra stays empty and the record holds the message alone.
  if (Accepts(level)) Add({level, std::string(msg), e ? ExceptionClassName(*e) : std::string()});
}

std::vector<TQZLogRecord> TQZMemoryLogger::Records() const {
  std::lock_guard lock(fLock);
  // Returns a copy made under the lock, so the caller can go through it while other threads keep
  // adding or clear the logger.
  return fRecords;
}

size_t TQZMemoryLogger::RecordCount() const {
  std::lock_guard lock(fLock);
  return fRecords.size();
}

void TQZMemoryLogger::Clear() {
  std::lock_guard lock(fLock);
  fRecords.clear();
}

}  // namespace qz
