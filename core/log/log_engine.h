// The log engine: levels, named loggers in a hierarchy under a root, appenders with layouts,
// thresholds and filters, and the engine's own internal log.
//
// A record passes the logger's level check, goes to the logger's appenders and, while the
// logger passes to its parent, to the parent's; each appender checks its threshold and
// filters, formats the record with its layout in the logging thread and writes the text,
// directly or through its write-behind queue (core/log/log_queue.h).
//
//     auto app = std::make_shared<TLogStreamAppender>("mem", layout);
//     RootLogger().AddAppender(app, /*async=*/false);
//     RootLogger().Info("started");
//
// Misuse (no appenders, a closed appender, a missing layout) goes to the internal log, which
// writes to the debug output: standard error when the environment variable
// TAVRELO_DEBUG_OUTPUT is set, or a hook installed by tests.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log.h"
#include "core/platform/sysutils.h"

namespace qz {

class TAsyncLogQueue;
class TLogCustomAppender;
class TLogLogger;
class TLogHierarchy;
class TQZObject;
struct TClassInfo;

// ---------------------------------------------------------------------------------------
// Levels. Level A is as severe as B when A.Value >= B.Value.
struct TLogLevel {
  int32_t Value;
  std::string_view Name;
  constexpr bool IsAsSevereAs(const TLogLevel& other) const noexcept {
    return Value >= other.Value;
  }
};

inline constexpr TLogLevel LogLevelOff{2147483647, "off"};
inline constexpr TLogLevel LogLevelFatal{50000, "fatal"};
inline constexpr TLogLevel LogLevelError{40000, "error"};
inline constexpr TLogLevel LogLevelWarn{30000, "warn"};
inline constexpr TLogLevel LogLevelInfo{20000, "info"};
inline constexpr TLogLevel LogLevelDebug{10000, "debug"};
inline constexpr TLogLevel LogLevelTrace{5000, "trace"};
inline constexpr TLogLevel LogLevelAll{-2147483647 - 1, "all"};

// The first level whose name equals `name` exactly (case included); `def` when none.
const TLogLevel* FindLogLevel(std::string_view name, const TLogLevel* def) noexcept;
// Adds a level to the list that FindLogLevel searches (kept sorted by descending value). A
// level with the value of a listed one takes its place in the list; the replaced level itself
// stays valid, since loggers and appenders may still hold it. The first form registers a
// level that outlives the engine (a constant); the second creates one and returns it.
void RegisterLogLevel(const TLogLevel* level);
const TLogLevel* RegisterLogLevel(int32_t value, std::string_view name);
// The listed levels, by descending value.
std::vector<const TLogLevel*> LogLevels();

// ---------------------------------------------------------------------------------------
// One record.
struct TLogEvent {
  const TLogLevel* Level = &LogLevelInfo;
  const TLogLogger* Logger = nullptr;
  std::string Message;
  std::string Extra;         // printed by the pattern character j
  std::string ErrorMessage;  // of an exception logged with the record
  std::string ErrorClass;
  TDateTime TimeStamp = 0;  // local time

  // Milliseconds since the engine started, rounded.
  int64_t ElapsedMs() const noexcept;
  std::string_view LoggerName() const noexcept;
};

// The local time the engine started (first use of the engine or RegisterLogEngine).
TDateTime LogEngineStartTime() noexcept;

// ---------------------------------------------------------------------------------------
// Named string options.
class TLogOptionHandler {
 public:
  virtual ~TLogOptionHandler() = default;
  virtual std::string GetOption(std::string_view name) const;
  // Stores the value; subclasses then react to the names they know.
  virtual void SetOption(std::string_view name, std::string_view value);

 protected:
  std::map<std::string, std::string, std::less<>> fOptions;
};

// ---------------------------------------------------------------------------------------
// Layouts.
inline constexpr std::string_view kLogDefaultDateFormat = "yyyy-mm-dd\"T\"hh\":\"nn\":\"ss.zzz";

class TLogCustomLayout : public TLogOptionHandler {
 public:
  // "dateFormat" answers the stored format, or the default form when none is stored; setting
  // exactly the default form clears it (the fixed fast form is used).
  std::string GetOption(std::string_view name) const override;
  void SetOption(std::string_view name, std::string_view value) override;

  virtual std::string ContentType() const { return "text/plain"; }
  virtual std::string Header() const { return {}; }
  virtual std::string Footer() const { return {}; }
  virtual bool OmitsException() const { return true; }
  // Appends the event's text to out.
  virtual void Format(const TLogEvent& event, std::string& out) const = 0;
  std::string Format(const TLogEvent& event) const;

 protected:
  // Empty when the fixed form is used.
  const std::string& DateFormat() const noexcept { return fDateFormat; }

 private:
  std::string fDateFormat;
};

// Level name, " - ", the message and CR LF.
class TLogSimpleLayout : public TLogCustomLayout {
 public:
  using TLogCustomLayout::Format;
  void Format(const TLogEvent& event, std::string& out) const override;
};

// ---------------------------------------------------------------------------------------
// Error handlers of appenders.
class TLogErrorHandler : public TLogOptionHandler {
 public:
  virtual void Error(std::string_view message) = 0;
  // message formatted as "%s - (%d) %s" with code and the exception's message.
  virtual void Error(std::string_view message, const std::exception& e, int32_t code) = 0;
};

// Holds the appender it serves, a backup appender and a logger; each setter reports at debug
// level to the internal log. The appenders are held weakly (an appender holds its handler).
class TLogCustomErrorHandler : public TLogErrorHandler {
 public:
  std::shared_ptr<TLogCustomAppender> Appender() const;
  void SetAppender(const std::shared_ptr<TLogCustomAppender>& appender);
  std::shared_ptr<TLogCustomAppender> BackupAppender() const;
  void SetBackupAppender(const std::shared_ptr<TLogCustomAppender>& appender);
  TLogLogger* Logger() const;
  void SetLogger(TLogLogger* logger);

 private:
  mutable std::mutex fRefsLock;
  std::weak_ptr<TLogCustomAppender> fAppender;
  std::weak_ptr<TLogCustomAppender> fBackupAppender;
  TLogLogger* fLogger = nullptr;
};

// Reports only the first error it is given to the internal log; ignores the later ones.
class TLogOnlyOnceErrorHandler : public TLogCustomErrorHandler {
 public:
  void Error(std::string_view message) override;
  void Error(std::string_view message, const std::exception& e, int32_t code) override;

 private:
  std::mutex fLock;
  bool fSeen = false;
};

// ---------------------------------------------------------------------------------------
// Filters: the first filter that does not stay neutral decides; passing the end accepts.
class TLogFilter : public TLogOptionHandler {
 public:
  enum Decision : int8_t { Deny = -1, Neutral = 0, Accept = 1 };
  virtual Decision Decide(const TLogEvent& event) = 0;
};

// ---------------------------------------------------------------------------------------
// Appenders.
class TLogCustomAppender : public TLogOptionHandler {
 public:
  explicit TLogCustomAppender(std::string name, std::shared_ptr<TLogCustomLayout> layout = {});
  // Derived classes close the appender in their own destructor (closing writes the footer and
  // the queued texts through their WriteText).
  ~TLogCustomAppender() override;
  TLogCustomAppender(const TLogCustomAppender&) = delete;
  TLogCustomAppender& operator=(const TLogCustomAppender&) = delete;

  // "threshold": the level of that name, "all" for an unknown name.
  void SetOption(std::string_view name, std::string_view value) override;

  void AppendEvent(const TLogEvent& event);
  // Final: stops the queue (its texts are written), writes the footer, refuses later events.
  void Close();
  // Writes what the queue holds before returning.
  void Flush();

  std::string Name() const;
  void SetName(std::string name);
  std::shared_ptr<TLogCustomLayout> Layout() const;
  void SetLayout(std::shared_ptr<TLogCustomLayout> layout);
  std::shared_ptr<TLogErrorHandler> ErrorHandler() const;
  // Nil is refused with a warning to the internal log.
  void SetErrorHandler(std::shared_ptr<TLogErrorHandler> handler);
  const TLogLevel* Threshold() const;
  void SetThreshold(const TLogLevel* level);
  bool Async() const;
  void SetAsync(bool value);
  bool Closed() const;
  virtual bool NeedsLayout() const { return true; }

  void AddFilter(std::shared_ptr<TLogFilter> filter);
  void RemoveFilter(const std::shared_ptr<TLogFilter>& filter);
  void ClearFilters();

  // Records that could not be written and are not yet reported in the output.
  uint64_t LostRecords() const;
  // The queue, nil before the first asynchronous record (tests drive its drain).
  TAsyncLogQueue* Queue() const;

 protected:
  virtual bool CanWrite();
  virtual bool PassesFilters(const TLogEvent& event);
  virtual void WriteText(const std::string& text) = 0;
  // Writes several texts in order (a batch of the queue); the default writes them one by
  // one. Implementations count the texts written so far in fTextsDone.
  virtual void WriteTexts(const std::vector<std::string>& texts);
  virtual void WriteHeader();
  virtual void WriteFooter();
  // WriteText(s) that never raise: the texts not written are counted, the first failure goes
  // to the error handler, and the next successful write is preceded by a warning record that
  // tells how many records were lost. Closing tries that record once more; when it still
  // cannot be written, the loss goes to OutputErrorText.
  void SafeWriteText(const std::string& text);
  void SafeWriteTexts(const std::vector<std::string>& texts);

  mutable std::recursive_mutex fLock;
  size_t fTextsDone = 0;

 private:
  void WriteLossNotice();

  std::string fName;
  std::shared_ptr<TLogCustomLayout> fLayout;
  std::shared_ptr<TLogErrorHandler> fErrorHandler;
  std::vector<std::shared_ptr<TLogFilter>> fFilters;
  const TLogLevel* fThreshold = &LogLevelAll;
  bool fClosed = false;
  bool fAsync = false;
  std::unique_ptr<TAsyncLogQueue> fQueue;
  uint64_t fLost = 0;
};

using TLogAppenderRef = std::shared_ptr<TLogCustomAppender>;

// Writes to the debug output (OutputDebugText).
class TLogODSAppender : public TLogCustomAppender {
 public:
  using TLogCustomAppender::TLogCustomAppender;
  ~TLogODSAppender() override;

 protected:
  void WriteText(const std::string& text) override;
};

// A byte stream that an appender writes to at its end.
class TLogStream {
 public:
  virtual ~TLogStream() = default;
  virtual void Write(std::string_view bytes) = 0;
  virtual int64_t Size() = 0;
  virtual void Truncate() = 0;
};

// A stream in memory.
class TLogStringStream : public TLogStream {
 public:
  void Write(std::string_view bytes) override { fData.append(bytes); }
  int64_t Size() override { return static_cast<int64_t>(fData.size()); }
  void Truncate() override { fData.clear(); }
  const std::string& Data() const noexcept { return fData; }

 private:
  std::string fData;
};

// Writes the texts' bytes at the end of its (owned) stream; nothing without one.
class TLogStreamAppender : public TLogCustomAppender {
 public:
  explicit TLogStreamAppender(std::string name, std::shared_ptr<TLogCustomLayout> layout = {},
                              std::unique_ptr<TLogStream> stream = {});
  ~TLogStreamAppender() override;
  TLogStream* Stream() const;
  void SetStream(std::unique_ptr<TLogStream> stream);

 protected:
  void WriteText(const std::string& text) override;
  std::unique_ptr<TLogStream> fStream;
};

// ---------------------------------------------------------------------------------------
// Renderers turn an object into the message of a record (TLogLogger::Log with an object).
class TLogCustomRenderer : public TLogOptionHandler {
 public:
  virtual std::string Render(const TQZObject& obj) = 0;
};
using TLogRendererRef = std::shared_ptr<TLogCustomRenderer>;

// ---------------------------------------------------------------------------------------
// Loggers.
class TLogLogger : public TLogOptionHandler {
 public:
  TLogLogger(std::string name, TLogHierarchy* hierarchy);
  ~TLogLogger() override;

  const std::string& Name() const noexcept { return fName; }
  TLogLogger* Parent() const noexcept { return fParent; }
  TLogHierarchy* Hierarchy() const noexcept { return fHierarchy; }
  // Nil: inherit the parent's level.
  const TLogLevel* Level() const;
  virtual void SetLevel(const TLogLevel* level);
  const TLogLevel& EffectiveLevel() const;
  bool PassToParent() const;
  void SetPassToParent(bool value);

  // False below the hierarchy's threshold; else level as severe as the effective level.
  bool IsEnabled(const TLogLevel& level) const;

  void Log(const TLogLevel& level, std::string_view message, const std::exception* e = nullptr);
  // Extra is the JSON object of the names and values (LogArgsToJson).
  void LogValues(const TLogLevel& level, std::string_view message, TQZLogArgNames names,
                 TQZLogArgs values, const std::exception* e = nullptr);
  void LogExtra(const TLogLevel& level, std::string_view message, std::string_view extra);

  void Trace(std::string_view message, const std::exception* e = nullptr);
  void Debug(std::string_view message, const std::exception* e = nullptr);
  void Info(std::string_view message, const std::exception* e = nullptr);
  void Warn(std::string_view message, const std::exception* e = nullptr);
  void Error(std::string_view message, const std::exception* e = nullptr);
  void Fatal(std::string_view message, const std::exception* e = nullptr);

  // An object rendered by the hierarchy's renderer for its class (or nearest ancestor). Without
  // one, "No renderer found for class %s" goes to the internal log and EAbort is raised.
  void Log(const TLogLevel& level, const TQZObject& obj, const std::exception* e = nullptr);
  void Trace(const TQZObject& obj, const std::exception* e = nullptr);
  void Debug(const TQZObject& obj, const std::exception* e = nullptr);
  void Info(const TQZObject& obj, const std::exception* e = nullptr);
  void Warn(const TQZObject& obj, const std::exception* e = nullptr);
  void Error(const TQZObject& obj, const std::exception* e = nullptr);
  void Fatal(const TQZObject& obj, const std::exception* e = nullptr);

  // Sets the appender's asynchronous flag; adds it when not yet listed.
  void AddAppender(const TLogAppenderRef& appender, bool async = false);
  void RemoveAppender(const TLogAppenderRef& appender);
  TLogAppenderRef FindAppender(std::string_view name) const;
  std::vector<TLogAppenderRef> Appenders() const;
  void RemoveAllAppenders(bool close);
  // The logger's appenders plus, while it passes to its parent, the parent's count.
  int32_t AppenderCount() const;
  // Writes what the appenders' queues hold (then the parent's, while passing to it).
  virtual void Flush();

  // Held by the logger while it calls its appenders; callers that reconfigure hold it too.
  std::recursive_mutex& Lock() const noexcept { return fLock; }

 protected:
  virtual void LogEvent(const TLogLevel& level, std::string_view message, const std::exception* e);
  virtual void LogEventValues(const TLogLevel& level, std::string_view message,
                              TQZLogArgNames names, TQZLogArgs values, const std::exception* e);
  virtual void LogEventExtra(const TLogLevel& level, std::string_view message,
                             std::string_view extra, const std::exception* e);
  virtual void LogObject(const TLogLevel& level, const TQZObject& obj, const std::exception* e);
  void DispatchEvent(const TLogEvent& event);

 private:
  friend class TLogHierarchy;
  TLogEvent MakeEvent(const TLogLevel& level, std::string_view message,
                      const std::exception* e) const;

  const std::string fName;
  TLogHierarchy* const fHierarchy;
  TLogLogger* fParent = nullptr;
  const TLogLevel* fLevel = nullptr;
  bool fPassToParent = true;
  std::vector<TLogAppenderRef> fAppenders;
  mutable std::recursive_mutex fLock;
};

// The logger named "root"; its level cannot be nil (nil is reported and debug is used).
class TLogRoot : public TLogLogger {
 public:
  explicit TLogRoot(TLogHierarchy* hierarchy);
  void SetLevel(const TLogLevel* level) override;
};

// Loggers by name under one root. A listener hears of every appender added to or removed from
// a logger of the hierarchy.
class TLogHierarchy {
 public:
  using TListener =
      std::function<void(TLogLogger& logger, const TLogAppenderRef& appender, bool added)>;

  TLogHierarchy();
  // Closes every appender first.
  ~TLogHierarchy();
  TLogHierarchy(const TLogHierarchy&) = delete;
  TLogHierarchy& operator=(const TLogHierarchy&) = delete;

  TLogRoot& Root() noexcept { return *fRoot; }
  // Created on first request; its parent is the logger named by the text before the last "."
  // (created the same way), or the root.
  TLogLogger& LoggerByName(std::string_view name);
  const TLogLevel* Threshold() const;
  void SetThreshold(const TLogLevel* level);
  void AddListener(TListener listener);
  // Renders objects of cls and its descendants (replaces cls's renderer; nil removes it).
  void AddRenderer(const TClassInfo* cls, TLogRendererRef renderer);
  // The renderer of cls or of its nearest ancestor that has one; nil when none.
  TLogRendererRef FindRenderer(const TClassInfo* cls) const;
  // Root level debug, threshold "all", every appender closed and removed, every logger's level
  // cleared and passing to its parent, renderers and listeners removed.
  void ResetAll();

 private:
  friend class TLogLogger;
  void NotifyListeners(TLogLogger& logger, const TLogAppenderRef& appender, bool added);

  mutable std::recursive_mutex fLock;
  std::unique_ptr<TLogRoot> fRoot;
  std::map<std::string, std::unique_ptr<TLogLogger>, std::less<>> fLoggers;
  const TLogLevel* fThreshold = &LogLevelAll;
  std::vector<TListener> fListeners;
  std::map<const TClassInfo*, TLogRendererRef> fRenderers;
};

// The process's hierarchy (created on first use; its root starts at level "error").
TLogHierarchy& DefaultLogHierarchy();
TLogLogger& LoggerByName(std::string_view name);
TLogRoot& RootLogger();
void ResetAll();
// Module initialisation: start time, the program, user and computer names.
void RegisterLogEngine();

// ---------------------------------------------------------------------------------------
// The engine's internal log (level name, " - ", message, CR LF to the debug output). Debug
// messages are dropped unless DebugInternals is on.
void LogLogDebug(std::string_view message);
void LogLogWarn(std::string_view message);
void LogLogError(std::string_view message);
void SetLogLogDebugInternals(bool value);

// Debug output: the hook when one is installed, else standard error when the environment
// variable TAVRELO_DEBUG_OUTPUT is set and not empty, else nothing.
using TDebugOutputHook = std::function<void(std::string_view text)>;
TDebugOutputHook SetDebugOutputHook(TDebugOutputHook hook);
void OutputDebugText(std::string_view text);
// For what must not go unseen: the hook when one is installed, else standard error always.
void OutputErrorText(std::string_view text);

}  // namespace qz
