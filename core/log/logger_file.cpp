/*
 * Turns the system's log calls into records of the log engine and manages the one rolling file
 * appender behind them. The formatting calls map the level, leave early when the engine logger
 * would drop it, build the text and hand it on; format errors are logged as JSON instead of being
 * thrown. While a line is laid out, the pattern layout calls back into CustomPatternHandler for
 * the context text and the record id, whose random bytes come from a per-thread pool. Configure
 * holds the engine logger's lock throughout, so two reconfigurations cannot interleave.
 */
#include "core/log/logger_file.h"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <typeinfo>

#include "core/errors/exceptions.h"
#include "core/log/log_appenders.h"
#include "core/log/log_layout.h"
#include "core/text/format.h"

namespace qz {

namespace {

// The key is written unescaped, so it must be plain text like the literals passed here; only the
// value is escaped.
void AppendMember(std::string& out, std::string_view key, std::string_view value) {
  out += '"';
  out += key;
  out += "\": \"";
  AppendJsonEscaped(out, value, /*shortForms=*/true);
  out += '"';
}

void AppendExceptionJson(std::string& out, const std::exception& e) {
  const auto* base = dynamic_cast<const Exception*>(&e);
  out += '{';
  AppendMember(out, "Message", e.what());
  out += ", ";
  AppendMember(out, "ExceptionClass", ExceptionClassName(e));
  // For an exception outside the Exception hierarchy base is null: the object then has no stack
  // trace and no InnerException.
  if (base && !base->StackTrace().empty()) {
    out += ", ";
    AppendMember(out, "StackTrace", base->StackTrace());
  }
  if (const auto* qe = dynamic_cast<const EQZException*>(&e)) {
    if (qe->ExceptionType() != etError) {
      out += ", ";
      AppendMember(out, "ExceptionType", qe->ExceptionType() == etWarning ? "Warning" : "Hint");
    }
    if (const TClassInfo* sender = qe->SenderClass()) {
      out += ", ";
      AppendMember(out, "Sender", sender->Name);
    }
  }
  // typeid compares the exact dynamic type, which makes the static_cast valid. A class derived
  // from the aggregate takes the else branch.
  if (typeid(e) == typeid(EQZAggregateException)) {
    const auto& aggregate = static_cast<const EQZAggregateException&>(e);
    out += ", \"InnerExceptions\": [ ";
    bool first = true;
    for (const ExceptionPtr& item : aggregate.Items()) {
      // Null items are skipped before the comma is considered, so the list null, a, b gives "[
      // {a}, {b} ]" with no stray separator.
      if (!item) continue;
      if (!first) out += ", ";
      first = false;
      AppendExceptionJson(out, *item);
    }
    out += " ]";
  } else if (base && base->InnerException()) {
    out += ", \"InnerException\": ";
    AppendExceptionJson(out, *base->InnerException());
  }
  out += '}';
}

// Random bytes for record identifiers, taken from the system in blocks per thread (and anew
// in a forked child).
struct TRandomPool {
  unsigned char Bytes[512];
  // Starting at the full size marks the pool as empty, so the first Take16 refills it. One block
  // then serves 512 / 16 = 32 identifiers.
  size_t Used = sizeof Bytes;
  pid_t Pid = 0;

  void Take16(unsigned char* out) {
    const pid_t pid = ::getpid();
    // At Used = 496 the last 16 bytes are still handed out; at 512 the pool is refilled. The
    // process id is compared because a forked child inherits a copy of the pool and would
    // otherwise repeat its parent's identifiers.
    if (Used + 16 > sizeof Bytes || pid != Pid) {
      Refill();
      Pid = pid;
    }
    std::memcpy(out, Bytes + Used, 16);
    Used += 16;
  }

  void Refill() {
    size_t got = 0;
    while (got < sizeof Bytes) {
      // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
      // continues from got until the block is full.
      const ssize_t n = ::getrandom(Bytes + got, sizeof Bytes - got, 0);
      if (n > 0) {
        got += static_cast<size_t>(n);
      } else if (errno != EINTR) {
        // No system randomness: fall back to the library's generator.
        thread_local std::mt19937_64 gen{std::random_device{}()};
        // Fills only what is still missing, one byte per generated number. got then equals the
        // block size, which also ends the outer loop.
        for (; got < sizeof Bytes; ++got) Bytes[got] = static_cast<unsigned char>(gen());
      }
    }
    Used = 0;
  }
};

}  // namespace

std::string_view LogLockingModelFor(bool exclusiveFile) noexcept {
  return exclusiveFile ? "ExclusiveLock" : "InterProcessLock";
}

std::string GetLogFilePath(std::string_view folder, std::string_view fileName) {
  std::string path(folder);
  // An empty folder gets no slash: the result is the bare file name, relative to the working
  // directory, not a path under the root.
  if (!path.empty() && path.back() != '/') path += '/';
  path += fileName;
  return path;
}

const TLogLevel& ToEngineLevel(TQZLogLevel level) noexcept {
  switch (level) {
    case llTrace:
      return LogLevelTrace;
    case llDebug:
      return LogLevelDebug;
    case llInfo:
    case llHint:
      return LogLevelInfo;
    case llWarn:
      return LogLevelWarn;
    case llError:
      return LogLevelError;
    case llFatal:
      return LogLevelFatal;
  }
  // Reached only for a value outside the enumeration, which is treated as fatal.
  return LogLevelFatal;
}

std::string ExceptionToLogJson(const std::exception& e) {
  std::string out;
  AppendExceptionJson(out, e);
  return out;
}

std::string NewLogRecordId() {
  // One pool per thread, so taking bytes needs no lock.
  thread_local TRandomPool pool;
  unsigned char b[16];
  pool.Take16(b);
  // Both masks keep the random low bits and fix the high ones: 0xAB becomes 0x4B here, and 0xFF
  // becomes 0xBF in the next byte.
  b[7] = static_cast<unsigned char>((b[7] & 0x0F) | 0x40);  // version 4 (high byte of D3)
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(32, '0');
  for (int i = 0; i < 16; ++i) {
    id[2 * i] = kHex[b[i] >> 4];
    id[2 * i + 1] = kHex[b[i] & 0x0F];
  }
  return id;
}

// ---------------------------------------------------------------------------------------

TQZLoggerLog4D::TQZLoggerLog4D(TQZLogLevel minLogLevel, std::string_view loggerName,
                               TLogHierarchy* hierarchy)
    : fMinLogLevel(minLogLevel) {
  TLogHierarchy& h = hierarchy ? *hierarchy : DefaultLogHierarchy();
  fLogLogger =
      loggerName.empty() ? static_cast<TLogLogger*>(&h.Root()) : &h.LoggerByName(loggerName);
  SetMinLogLevel(minLogLevel);
}

// Example: for llWarn (4) the mask is 0x7F & ~0x0F = 0x70, the bits of llWarn, llError and
// llFatal.
TQZLogLevels TQZLoggerLog4D::get_LogLevels() { return LogLevelsFrom(MinLogLevel()); }

TQZLogLevel TQZLoggerLog4D::MinLogLevel() const noexcept { return fMinLogLevel.load(); }

void TQZLoggerLog4D::SetMinLogLevel(TQZLogLevel level) {
  fMinLogLevel.store(level);
  // The qualifier is needed: unqualified, the name would find this method and recurse.
  qz::SetMinLogLevel(level);
  fLogLogger->SetLevel(&ToEngineLevel(level));
}

void TQZLoggerLog4D::Log(TQZLogLevel level, std::string_view msg) {
  fLogLogger->Log(ToEngineLevel(level), msg);
}

void TQZLoggerLog4D::LogFmt(TQZLogLevel level, std::string_view fmt, TQZLogArgs args) {
  const TLogLevel& engineLevel = ToEngineLevel(level);
  // Tested before formatting, so a suppressed record costs no text building and its format errors
  // go unnoticed.
  if (!fLogLogger->IsEnabled(engineLevel)) return;
  std::string msg;
  try {
    msg = Format(fmt, args);
  } catch (const std::exception& e) {
    fLogLogger->LogExtra(engineLevel, fmt, ExceptionToLogJson(e));
    return;
  }
  fLogLogger->Log(engineLevel, msg);
}

void TQZLoggerLog4D::LogFmtEx(TQZLogLevel level, std::string_view fmt, TQZLogArgNames argNames,
                              TQZLogArgs args) {
  const TLogLevel& engineLevel = ToEngineLevel(level);
  if (!fLogLogger->IsEnabled(engineLevel)) return;
  std::string msg;
  try {
    msg = Format(fmt, args);
  } catch (const std::exception& e) {
    // The same record as LogFmt's: the format text and the error's JSON, nothing added to it.
    fLogLogger->LogExtra(engineLevel, fmt, ExceptionToLogJson(e));
    return;
  }
  fLogLogger->LogValues(engineLevel, msg, argNames, args);
}

void TQZLoggerLog4D::LogException(TQZLogLevel level, std::string_view msg,
                                  const std::exception* e) {
  const TLogLevel& engineLevel = ToEngineLevel(level);
  if (!fLogLogger->IsEnabled(engineLevel)) return;
  // Without an exception the extra text is empty and the record is just the message.
  fLogLogger->LogExtra(engineLevel, msg, e ? ExceptionToLogJson(*e) : std::string());
}

void TQZLoggerLog4D::Flush() { fLogLogger->Flush(); }

TLogAppenderRef TQZLoggerLog4D::FileAppender() const {
  return fLogLogger->FindAppender(kLogFileAppenderName);
}

void TQZLoggerLog4D::CustomPatternHandler(char key, std::string& out) {
  if (key == '1') {
    out += GetContextText();
  } else if (key == '2') {
    out += NewLogRecordId();
  }
}

void TQZLoggerLog4D::Configure(const TQZLogFileConfig& config) {
  std::lock_guard lock(fLogLogger->Lock());
  SetMinLogLevel(config.MinLogLevel);
  // Records queued under the old settings go first.
  if (fLogLogger->AppenderCount() > 0) fLogLogger->Flush();
  // For another logger type an existing file appender stays as it is; only the level and the flush
  // above have taken effect.
  if (!config.FileLogging) return;

  TLogAppenderRef existing = FileAppender();
  if (config.LogFileName.empty()) {
    if (existing) {
      existing->Close();
      fLogLogger->RemoveAppender(existing);
    }
    return;
  }
  const std::string path = GetLogFilePath(config.LogFolder, config.LogFileName);
  auto layout = std::make_shared<TLogPatternLayout>(kLogFileLayout, &CustomPatternHandler);
  const bool append = !config.LogFileRewrite;
  if (!existing) {
    auto appender = std::make_shared<TLogRollingFileAppender>(
        std::string(kLogFileAppenderName), path, layout, append, config.LockingModel,
        config.LogFileMaxSize, config.LogFileMaxIndex);
    fLogLogger->AddAppender(appender, /*async=*/true);
    return;
  }
  // Every setting first, then the file opened once with all of them: opening it under a mix
  // of old and new values could empty the new file with the old rewrite setting, or fail
  // under the old locking model. Nothing is reopened when the file settings are unchanged
  // (in rewrite mode that would empty the file again).
  existing->SetLayout(layout);
  existing->SetOption("maxFileSize", std::to_string(config.LogFileMaxSize));
  existing->SetOption("maxBackupIndex", std::to_string(config.LogFileMaxIndex));
  // File appenders take path, append mode and locking model in one call, so they change together.
  // Another kind of appender gets them as named options.
  if (auto* file = dynamic_cast<TLogFileAppender*>(existing.get())) {
    TLogLockingModel model = file->LockingModel();
    TryParseLockingModel(config.LockingModel, model);  // an unknown name keeps the model
    file->SetFile(path, append, model);
    return;
  }
  existing->SetOption("fileName", path);
  existing->SetOption("append", append ? "True" : "False");
  existing->SetOption("lockingModel", config.LockingModel);
}

// Flushes before the reset, while the appenders are still attached. Exceptions are swallowed
// because one leaving a noexcept function would terminate the process.
void FinalizeLoggerLog4D() noexcept {
  try {
    TLogRoot& root = RootLogger();
    if (root.AppenderCount() > 0) root.Flush();
    ResetAll();
  } catch (...) {
  }
}

}  // namespace qz
