// The system's file logger: the IQZLogger that writes through the log engine's root logger
// into rolling log files. It maps the system's levels to the engine's (hints are written as
// info), formats messages, renders exceptions as JSON and owns the configuration of the
// rolling file appender "filelog", whose texts go through the write-behind queue.
//
//     auto logger = Make<TQZLoggerLog4D>(llInfo);
//     TQZLogFileConfig config;
//     config.LogFolder = workFolder + "/Logs";
//     logger->Configure(config);
//     SetLogger(logger);
//
// Every line reads: time stamp, level, record id, "(program:thread>context)", " - ", the
// message followed by the JSON extra text, CR LF.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "core/log/log.h"
#include "core/log/log_engine.h"

namespace qz {

inline constexpr std::string_view kLogFileLayout = "%d %p %2u (%a:%t>%1u) - %m%j%n";
inline constexpr std::string_view kLogFileAppenderName = "filelog";

// The file logger's settings, as the logger configurator applies them.
struct TQZLogFileConfig {
  TQZLogLevel MinLogLevel = llInfo;
  // The logger type is the file type; otherwise only the level is applied.
  bool FileLogging = true;
  std::string LogFolder;
  std::string LogFileName = "app.log";  // empty: no file (the appender is removed)
  bool LogFileRewrite = false;
  int32_t LogFileMaxSize = 10485760;
  int32_t LogFileMaxIndex = 10;
  std::string LockingModel = "InterProcessLock";  // LogLockingModelFor(ExclusiveFile)
};

// "ExclusiveLock" for an exclusive file, else "InterProcessLock".
std::string_view LogLockingModelFor(bool exclusiveFile) noexcept;
// The folder with a trailing "/" added when missing, then the file name.
std::string GetLogFilePath(std::string_view folder, std::string_view fileName);
// trace, debug, info (also for hints), warn, error, fatal.
const TLogLevel& ToEngineLevel(TQZLogLevel level) noexcept;
// The JSON object of an exception tree: Message, ExceptionClass, StackTrace (when captured),
// ExceptionType ("Warning" or "Hint"), Sender (the sender's class), and InnerExceptions (of an
// aggregate) or InnerException.
std::string ExceptionToLogJson(const std::exception& e);
// 32 lower-case hexadecimal digits of a new random GUID.
std::string NewLogRecordId();

class TQZLoggerLog4D : public TQZImplements<TQZCustomInterfacedObject, IQZLogger> {
  QZ_CLASS(TQZLoggerLog4D, TQZCustomInterfacedObject)

 public:
  // Writes through the engine logger named loggerName, the root logger when empty, of the
  // given hierarchy (the process's one when nil). Sets the facade's level mask.
  explicit TQZLoggerLog4D(TQZLogLevel minLogLevel, std::string_view loggerName = {},
                          TLogHierarchy* hierarchy = nullptr);

  TQZLogLevels get_LogLevels() override;
  void Log(TQZLogLevel level, std::string_view msg) override;
  // A format that does not fit its arguments is not raised to the caller: the record is
  // written with the format text as its message and the error's JSON (ExceptionToLogJson) as
  // its extra text, for LogFmtEx as for LogFmt (the named values are not written then).
  void LogFmt(TQZLogLevel level, std::string_view fmt, TQZLogArgs args) override;
  void LogFmtEx(TQZLogLevel level, std::string_view fmt, TQZLogArgNames argNames,
                TQZLogArgs args) override;
  void LogException(TQZLogLevel level, std::string_view msg, const std::exception* e) override;
  void Flush() override;

  TQZLogLevel MinLogLevel() const noexcept;
  // Also sets the facade's mask and the engine logger's level.
  void SetMinLogLevel(TQZLogLevel level);

  // Applies the settings under the engine logger's lock: the level first, then the queued
  // records are written, then the "filelog" appender is created, changed or, for an empty
  // file name, closed and removed. A change applies every setting and then opens the file
  // once, only when its path, append mode or locking model differ; when that open fails the
  // error is raised, the new settings stay and later records try the file again.
  void Configure(const TQZLogFileConfig& config);

  TLogLogger& LogLogger() const noexcept { return *fLogLogger; }
  // The "filelog" appender, nil when none.
  TLogAppenderRef FileAppender() const;

  // The handler of the pattern character u: "1" the thread's context text, "2" a new record
  // identifier, anything else nothing.
  static void CustomPatternHandler(char key, std::string& out);

 private:
  TLogLogger* fLogLogger;  // owned by its hierarchy
  std::atomic<TQZLogLevel> fMinLogLevel;
};

// Module finalisation: writes what the root logger's appenders still queue, then resets the
// engine (every appender closed).
void FinalizeLoggerLog4D() noexcept;

}  // namespace qz
