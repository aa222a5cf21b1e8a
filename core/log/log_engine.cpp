/*
 * Routes log messages from named loggers to appenders and keeps the registry of levels both refer
 * to. A logger checks the hierarchy's threshold and its own effective level, builds an event, then
 * hands it to its appenders and on up the parent chain. Each appender applies its threshold and
 * filters, formats the event, and writes the text at once or through a queue. Write failures are
 * counted and reported in the output later, not thrown at the logging caller. Trouble inside the
 * engine itself goes to a separate debug output. Logger and appender locks must be recursive,
 * because methods holding them call others that lock again.
 */
#include "core/log/log_engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/base/object.h"
#include "core/errors/exceptions.h"
#include "core/log/log_queue.h"
#include "core/text/date_periods.h"
#include "core/text/format.h"

namespace qz {

namespace {

// The levels FindLogLevel searches, by descending value. Created levels are never freed:
// loggers and appenders keep plain pointers to levels.
struct TLevelList {
  std::mutex Lock;
  std::vector<const TLogLevel*> Levels{&LogLevelOff,  &LogLevelFatal, &LogLevelError, &LogLevelWarn,
                                       &LogLevelInfo, &LogLevelDebug, &LogLevelTrace, &LogLevelAll};
  // Each pair keeps a level beside the string its name is taken from. Allocating pairs singly
  // keeps their addresses fixed while this vector grows.
  std::vector<std::unique_ptr<std::pair<std::string, TLogLevel>>> Created;
};
TLevelList& Levels() {
  static auto* list = new TLevelList;  // never destroyed: levels outlive static loggers
  return *list;
}

// The first call fixes the start time. The hierarchy constructor makes that call, so elapsed times
// count from no later than then.
TDateTime& StartTime() {
  static TDateTime start = Now();
  return start;
}

// ---------------------------------------------------------------------------------------
// Debug output and the internal log.

// Never destroyed: appenders closed by static destructors at exit may still report.
std::mutex& DebugOutputLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
TDebugOutputHook& DebugOutputHook() {
  static auto* hook = new TDebugOutputHook;
  return *hook;
}
// The environment is read once, at the first call, so later changes have no effect. A variable
// that is set but empty counts as off.
bool DebugOutputToStderr() {
  static const bool on = [] {
    const char* v = std::getenv("TAVRELO_DEBUG_OUTPUT");
    return v && *v;
  }();
  return on;
}

std::atomic<bool> gDebugInternals{false};

void InternalLog(const TLogLevel& level, std::string_view message) {
  std::string text;
  text.reserve(message.size() + 16);
  text += level.Name;
  text += " - ";
  text += message;
  text += "\r\n";
  OutputDebugText(text);
}

}  // namespace

// Returns the previous hook so that a caller can put it back; an empty hook brings back the stderr
// handling. Hooks run under this same lock, so once this returns the old one is no longer running.
TDebugOutputHook SetDebugOutputHook(TDebugOutputHook hook) {
  std::lock_guard lock(DebugOutputLock());
  return std::exchange(DebugOutputHook(), std::move(hook));
}

void OutputDebugText(std::string_view text) {
  std::lock_guard lock(DebugOutputLock());
  if (auto& hook = DebugOutputHook()) {
    // The hook runs with the non-recursive lock held, so it must not send debug or error text or
    // replace the hook itself.
    hook(text);
  } else if (DebugOutputToStderr()) {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

// Unlike OutputDebugText, falls back to stderr whatever the environment variable says, and flushes
// so that the text is out even if the process ends soon after.
void OutputErrorText(std::string_view text) {
  std::lock_guard lock(DebugOutputLock());
  if (auto& hook = DebugOutputHook()) {
    hook(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
}

void LogLogDebug(std::string_view message) {
  // Relaxed order is enough because the flag guards no other data; a thread may just notice a
  // change slightly late.
  if (gDebugInternals.load(std::memory_order_relaxed)) InternalLog(LogLevelDebug, message);
}
// Warnings and errors ignore the debug switch, which silences only LogLogDebug.
void LogLogWarn(std::string_view message) { InternalLog(LogLevelWarn, message); }
void LogLogError(std::string_view message) { InternalLog(LogLevelError, message); }
void SetLogLogDebugInternals(bool value) { gDebugInternals.store(value); }

// ---------------------------------------------------------------------------------------
// Levels and events.

const TLogLevel* FindLogLevel(std::string_view name, const TLogLevel* def) noexcept {
  TLevelList& list = Levels();
  std::lock_guard lock(list.Lock);
  // The match is exact, including case. If two levels share a name, the one with the higher value
  // is found first.
  for (const TLogLevel* level : list.Levels)
    if (level->Name == name) return level;
  return def;
}

// Keeps the list in descending order with one entry per value. Given values 50, 40 and 30,
// registering 35 stops at 30 and inserts before it, while registering 40 replaces the old entry.
// Code holding a pointer to the replaced level can go on using it, but name lookup no longer
// returns it. Only the pointer is stored, so the level must live as long as the list.
void RegisterLogLevel(const TLogLevel* level) {
  if (!level) return;
  TLevelList& list = Levels();
  std::lock_guard lock(list.Lock);
  auto& v = list.Levels;
  auto it = std::find_if(v.begin(), v.end(),
                         [&](const TLogLevel* l) { return l->Value <= level->Value; });
  if (it != v.end() && (*it)->Value == level->Value)
    *it = level;
  else
    v.insert(it, level);
}

const TLogLevel* RegisterLogLevel(int32_t value, std::string_view name) {
  auto created =
      std::make_unique<std::pair<std::string, TLogLevel>>(std::string(name), TLogLevel{value, {}});
  // Set from the string inside the pair, so the name does not depend on the caller's text staying
  // alive.
  created->second.Name = created->first;
  const TLogLevel* level = &created->second;
  {
    // This scope must end before the other overload is called, since that locks the same
    // non-recursive mutex.
    TLevelList& list = Levels();
    std::lock_guard lock(list.Lock);
    list.Created.push_back(std::move(created));
  }
  RegisterLogLevel(level);
  return level;
}

std::vector<const TLogLevel*> LogLevels() {
  TLevelList& list = Levels();
  std::lock_guard lock(list.Lock);
  // Copied under the lock, so the caller can iterate while other threads register levels.
  return list.Levels;
}

TDateTime LogEngineStartTime() noexcept { return StartTime(); }

int64_t TLogEvent::ElapsedMs() const noexcept {
  // Times are in days and a day has 86400000 ms, so a difference of 0.5 gives 43200000. An event
  // stamped before the start time gives a negative result.
  return static_cast<int64_t>(std::llround((TimeStamp - StartTime()) * 86400000.0));
}

std::string_view TLogEvent::LoggerName() const noexcept {
  return Logger ? std::string_view(Logger->Name()) : std::string_view();
}

// ---------------------------------------------------------------------------------------
// Options and layouts.

std::string TLogOptionHandler::GetOption(std::string_view name) const {
  auto it = fOptions.find(name);
  // An option that was never set cannot be told from one set to an empty string.
  return it == fOptions.end() ? std::string() : it->second;
}

void TLogOptionHandler::SetOption(std::string_view name, std::string_view value) {
  fOptions.insert_or_assign(std::string(name), std::string(value));
}

std::string TLogCustomLayout::GetOption(std::string_view name) const {
  if (name == "dateFormat")
    return fDateFormat.empty() ? std::string(kLogDefaultDateFormat) : fDateFormat;
  return TLogOptionHandler::GetOption(name);
}

void TLogCustomLayout::SetOption(std::string_view name, std::string_view value) {
  TLogOptionHandler::SetOption(name, value);
  // The default format is held as an empty string, which GetOption turns back into the default.
  // Setting an empty value therefore also selects the default.
  if (name == "dateFormat")
    fDateFormat = value == kLogDefaultDateFormat ? std::string() : std::string(value);
}

std::string TLogCustomLayout::Format(const TLogEvent& event) const {
  std::string out;
  Format(event, out);
  return out;
}

// Appends to out without clearing it. Error details and Extra are not part of this layout.
void TLogSimpleLayout::Format(const TLogEvent& event, std::string& out) const {
  out += event.Level->Name;
  out += " - ";
  out += event.Message;
  out += "\r\n";
}

// ---------------------------------------------------------------------------------------
// Error handlers.

std::shared_ptr<TLogCustomAppender> TLogCustomErrorHandler::Appender() const {
  std::lock_guard lock(fRefsLock);
  // The handler holds the appender weakly, as the appender owns the handler and two strong
  // references would keep both alive. The result is null once the appender is gone.
  return fAppender.lock();
}

void TLogCustomErrorHandler::SetAppender(const std::shared_ptr<TLogCustomAppender>& appender) {
  {
    std::lock_guard lock(fRefsLock);
    fAppender = appender;
  }
  // Logged after the lock is released, because Name() takes the appender's own lock and the two
  // should not nest.
  LogLogDebug(qz::Format("Setting appender \"%s\" in error handler",
                         {appender ? appender->Name() : std::string()}));
}

std::shared_ptr<TLogCustomAppender> TLogCustomErrorHandler::BackupAppender() const {
  std::lock_guard lock(fRefsLock);
  return fBackupAppender.lock();
}

void TLogCustomErrorHandler::SetBackupAppender(
    const std::shared_ptr<TLogCustomAppender>& appender) {
  {
    std::lock_guard lock(fRefsLock);
    fBackupAppender = appender;
  }
  LogLogDebug(qz::Format("Setting backup appender \"%s\" in error handler",
                         {appender ? appender->Name() : std::string()}));
}

TLogLogger* TLogCustomErrorHandler::Logger() const {
  std::lock_guard lock(fRefsLock);
  return fLogger;
}

void TLogCustomErrorHandler::SetLogger(TLogLogger* logger) {
  {
    std::lock_guard lock(fRefsLock);
    // A plain pointer: the logger has to outlive its use through this handler.
    fLogger = logger;
  }
  LogLogDebug(qz::Format("Setting logger \"%s\" in error handler",
                         {logger ? logger->Name() : std::string()}));
}

void TLogOnlyOnceErrorHandler::Error(std::string_view message) {
  {
    std::lock_guard lock(fLock);
    // Test and set happen in one step under the lock, so of several threads failing together only
    // one gets past here.
    if (std::exchange(fSeen, true)) return;
  }
  LogLogError(message);
}

// Code is 0 when the failure carried no system error. Message "write", code 28 and text "disk
// full" give "write - (28) disk full", which then passes the same once-only check.
void TLogOnlyOnceErrorHandler::Error(std::string_view message, const std::exception& e,
                                     int32_t code) {
  Error(qz::Format("%s - (%d) %s", {message, code, std::string_view(e.what())}));
}

// ---------------------------------------------------------------------------------------
// TLogCustomAppender

TLogCustomAppender::TLogCustomAppender(std::string name, std::shared_ptr<TLogCustomLayout> layout)
    : fName(std::move(name)),
      fLayout(layout ? std::move(layout) : std::make_shared<TLogSimpleLayout>()),
      fErrorHandler(std::make_shared<TLogOnlyOnceErrorHandler>()) {}

// Does not close the appender: by now the derived part and its WriteText are gone. Derived
// destructors call Close themselves, which also stops the queue whose callback uses this object.
TLogCustomAppender::~TLogCustomAppender() = default;

void TLogCustomAppender::SetOption(std::string_view name, std::string_view value) {
  TLogOptionHandler::SetOption(name, value);
  // An unknown level name selects LogLevelAll, so a misspelt threshold lets everything through.
  if (name == "threshold") SetThreshold(FindLogLevel(value, &LogLevelAll));
}

std::string TLogCustomAppender::Name() const {
  std::lock_guard lock(fLock);
  return fName;
}
void TLogCustomAppender::SetName(std::string name) {
  std::lock_guard lock(fLock);
  fName = std::move(name);
}
std::shared_ptr<TLogCustomLayout> TLogCustomAppender::Layout() const {
  std::lock_guard lock(fLock);
  return fLayout;
}
void TLogCustomAppender::SetLayout(std::shared_ptr<TLogCustomLayout> layout) {
  std::lock_guard lock(fLock);
  // Null is accepted here, unlike in the constructor, which substitutes a simple layout. Code
  // using fLayout must therefore check it.
  fLayout = std::move(layout);
}
std::shared_ptr<TLogErrorHandler> TLogCustomAppender::ErrorHandler() const {
  std::lock_guard lock(fLock);
  return fErrorHandler;
}
void TLogCustomAppender::SetErrorHandler(std::shared_ptr<TLogErrorHandler> handler) {
  // Refusing null lets the write paths call fErrorHandler without a check.
  if (!handler) {
    LogLogWarn("An appender cannot have a nil error handler");
    return;
  }
  std::lock_guard lock(fLock);
  fErrorHandler = std::move(handler);
}
const TLogLevel* TLogCustomAppender::Threshold() const {
  std::lock_guard lock(fLock);
  return fThreshold;
}
void TLogCustomAppender::SetThreshold(const TLogLevel* level) {
  std::lock_guard lock(fLock);
  // Null is stored as LogLevelAll, since AppendEvent dereferences the threshold unchecked.
  fThreshold = level ? level : &LogLevelAll;
}
bool TLogCustomAppender::Async() const {
  std::lock_guard lock(fLock);
  return fAsync;
}
void TLogCustomAppender::SetAsync(bool value) {
  std::lock_guard lock(fLock);
  fAsync = value;
}
bool TLogCustomAppender::Closed() const {
  std::lock_guard lock(fLock);
  return fClosed;
}
uint64_t TLogCustomAppender::LostRecords() const {
  std::lock_guard lock(fLock);
  return fLost;
}
TAsyncLogQueue* TLogCustomAppender::Queue() const {
  std::lock_guard lock(fLock);
  // Null until the first event is accepted in asynchronous mode.
  return fQueue.get();
}

void TLogCustomAppender::AddFilter(std::shared_ptr<TLogFilter> filter) {
  std::lock_guard lock(fLock);
  if (filter) fFilters.push_back(std::move(filter));
}
void TLogCustomAppender::RemoveFilter(const std::shared_ptr<TLogFilter>& filter) {
  std::lock_guard lock(fLock);
  std::erase(fFilters, filter);
}
void TLogCustomAppender::ClearFilters() {
  std::lock_guard lock(fLock);
  fFilters.clear();
}

// The caller must hold fLock, as the fields are read here without locking.
bool TLogCustomAppender::CanWrite() {
  if (fClosed) {
    LogLogWarn("Not allowed to write to a closed appender");
    return false;
  }
  if (!fLayout && NeedsLayout()) {
    fErrorHandler->Error(qz::Format("No layout set for appender named \"%s\"", {fName}));
    return false;
  }
  return true;
}

// The first filter that is not neutral decides. With Neutral, Accept, Deny in that order the event
// passes and the third filter is never asked. No filters, or only neutral ones, let it pass.
bool TLogCustomAppender::PassesFilters(const TLogEvent& event) {
  for (const auto& filter : fFilters) {
    switch (filter->Decide(event)) {
      case TLogFilter::Deny:
        return false;
      case TLogFilter::Accept:
        return true;
      case TLogFilter::Neutral:
        break;
    }
  }
  return true;
}

void TLogCustomAppender::AppendEvent(const TLogEvent& event) {
  std::string text;
  TAsyncLogQueue* queue = nullptr;
  {
    std::lock_guard lock(fLock);
    if (!event.Level->IsAsSevereAs(*fThreshold)) return;
    if (!CanWrite() || !PassesFilters(event)) return;
    // Formatting happens in the logging thread, so the queue carries finished text and the event
    // need not outlive this call.
    if (fLayout) fLayout->Format(event, text);
    if (!fAsync) {
      // Written with the lock still held, which keeps texts in the order they were accepted.
      // SafeWriteTexts takes the lock again.
      SafeWriteText(text);
      return;
    }
    // Created on first need, so appenders that stay synchronous never own a queue. The callback
    // captures this.
    if (!fQueue)
      fQueue = std::make_unique<TAsyncLogQueue>(
          [this](const std::vector<std::string>& texts) { SafeWriteTexts(texts); });
    queue = fQueue.get();
  }
  // Outside the appender's lock: a stopped queue writes in this thread and takes the queue's
  // write lock, which its worker takes before the appender's lock. The queue lives until the
  // appender is destroyed, which no logging call can overlap.
  queue->Push(std::move(text));
}

void TLogCustomAppender::SafeWriteText(const std::string& text) {
  SafeWriteTexts(std::vector<std::string>{text});
}

// Write failures stop here. If the third of five texts fails, fTextsDone is 2 and fLost grows by
// 3; the texts after the failing one are not tried.
void TLogCustomAppender::SafeWriteTexts(const std::vector<std::string>& texts) {
  std::lock_guard lock(fLock);
  fTextsDone = 0;
  try {
    // The notice goes first so that it stands in the output where the gap is. If it fails too,
    // fTextsDone is still 0 and the whole batch counts as lost.
    if (fLost) WriteLossNotice();
    WriteTexts(texts);
  } catch (const std::exception& e) {
    // Reports only the start of a run of losses. A notice that got through has reset fLost, so a
    // later failure counts as a new run.
    if (fLost == 0) {
      int32_t code = 0;
      if (auto* os = dynamic_cast<const EOSError*>(&e)) code = os->ErrorCode();
      fErrorHandler->Error(qz::Format("Failed to write to appender \"%s\"", {fName}), e, code);
    }
    // The min keeps the unsigned subtraction from wrapping if fTextsDone ever exceeds the batch
    // size.
    fLost += texts.size() - std::min(fTextsDone, texts.size());
  } catch (...) {
    fLost += texts.size() - std::min(fTextsDone, texts.size());
  }
}

void TLogCustomAppender::WriteTexts(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    WriteText(text);
    // Counted only after WriteText returns, so a text that throws is among the lost ones.
    ++fTextsDone;
  }
}

// Goes straight to WriteText, so neither the threshold nor the filters can hold the notice back.
// Needs fLock held by the caller.
void TLogCustomAppender::WriteLossNotice() {
  TLogEvent notice;
  notice.Level = &LogLevelWarn;
  notice.TimeStamp = Now();
  notice.Message = qz::Format("%d log records could not be written and were lost",
                              {static_cast<int64_t>(fLost)});
  std::string text;
  if (fLayout) fLayout->Format(notice, text);
  WriteText(text);  // raises on failure: the count stays
  fLost = 0;
}

void TLogCustomAppender::Close() {
  TAsyncLogQueue* queue;
  {
    std::lock_guard lock(fLock);
    if (fClosed) return;
    queue = fQueue.get();
  }
  // Stopped without holding fLock, because the worker needs that lock to write and would otherwise
  // block against this thread.
  if (queue) queue->Stop();
  std::lock_guard lock(fLock);
  // Checked again because another thread may have closed the appender while the lock was free.
  // This keeps the footer from being written twice.
  if (fClosed) return;
  if (fLost) {
    // A last chance for the notice; when even that fails the loss would go unseen.
    try {
      WriteLossNotice();
    } catch (...) {
    }
    if (fLost)
      OutputErrorText(qz::Format("Failed to write to appender \"%s\"", {fName}) + " - " +
                      qz::Format("%d log records could not be written and were lost",
                                 {static_cast<int64_t>(fLost)}) +
                      "\n");
  }
  // A footer that cannot be written is ignored, so that the appender still ends up closed.
  try {
    WriteFooter();
  } catch (...) {
  }
  fClosed = true;
}

void TLogCustomAppender::Flush() {
  TAsyncLogQueue* queue;
  {
    std::lock_guard lock(fLock);
    // Synchronous appenders have written their text by the time AppendEvent returns, so there is
    // nothing to wait for.
    queue = fAsync ? fQueue.get() : nullptr;
  }
  // Called without fLock, which the worker needs in order to empty the queue.
  if (queue) queue->Drain();
}

void TLogCustomAppender::WriteHeader() {
  if (!fLayout) return;
  std::string header = fLayout->Header();
  if (!header.empty()) WriteText(header);
}

void TLogCustomAppender::WriteFooter() {
  if (!fLayout) return;
  std::string footer = fLayout->Footer();
  if (!footer.empty()) WriteText(footer);
}

// ---------------------------------------------------------------------------------------

TLogODSAppender::~TLogODSAppender() { Close(); }

void TLogODSAppender::WriteText(const std::string& text) { OutputDebugText(text); }

TLogStreamAppender::TLogStreamAppender(std::string name, std::shared_ptr<TLogCustomLayout> layout,
                                       std::unique_ptr<TLogStream> stream)
    : TLogCustomAppender(std::move(name), std::move(layout)), fStream(std::move(stream)) {}

TLogStreamAppender::~TLogStreamAppender() { Close(); }

TLogStream* TLogStreamAppender::Stream() const {
  std::lock_guard lock(fLock);
  // The pointer is valid only until SetStream replaces the stream or the appender is destroyed.
  return fStream.get();
}

void TLogStreamAppender::SetStream(std::unique_ptr<TLogStream> stream) {
  std::lock_guard lock(fLock);
  // Destroys the old stream under the lock, so no write can be using it.
  fStream = std::move(stream);
}

void TLogStreamAppender::WriteText(const std::string& text) {
  std::lock_guard lock(fLock);
  // With no stream the text is dropped without an error, so it is not counted as lost.
  if (fStream) fStream->Write(text);
}

// ---------------------------------------------------------------------------------------
// TLogLogger

TLogLogger::TLogLogger(std::string name, TLogHierarchy* hierarchy)
    : fName(std::move(name)), fHierarchy(hierarchy) {}

TLogLogger::~TLogLogger() = default;

const TLogLevel* TLogLogger::Level() const {
  std::lock_guard lock(fLock);
  return fLevel;
}

void TLogLogger::SetLevel(const TLogLevel* level) {
  std::lock_guard lock(fLock);
  fLevel = level;
}

// The nearest level up the parent chain wins: if "a.b" has none and "a" has Warn, "a.b" uses Warn.
// Locks are taken one at a time, so a concurrent SetLevel may or may not be seen.
const TLogLevel& TLogLogger::EffectiveLevel() const {
  for (const TLogLogger* l = this; l; l = l->fParent)
    if (const TLogLevel* level = l->Level()) return *level;
  return LogLevelDebug;
}

bool TLogLogger::PassToParent() const {
  std::lock_guard lock(fLock);
  return fPassToParent;
}

void TLogLogger::SetPassToParent(bool value) {
  std::lock_guard lock(fLock);
  fPassToParent = value;
}

// Both gates must pass. With the hierarchy at Warn and the logger at Debug, an Info message is
// refused.
bool TLogLogger::IsEnabled(const TLogLevel& level) const {
  if (fHierarchy && !level.IsAsSevereAs(*fHierarchy->Threshold())) return false;
  return level.IsAsSevereAs(EffectiveLevel());
}

void TLogLogger::Log(const TLogLevel& level, std::string_view message, const std::exception* e) {
  if (IsEnabled(level)) LogEvent(level, message, e);
}

void TLogLogger::LogValues(const TLogLevel& level, std::string_view message, TQZLogArgNames names,
                           TQZLogArgs values, const std::exception* e) {
  // Checked before the event is built, so a disabled level costs no timestamp and no JSON
  // conversion.
  if (IsEnabled(level)) LogEventValues(level, message, names, values, e);
}

void TLogLogger::LogExtra(const TLogLevel& level, std::string_view message,
                          std::string_view extra) {
  if (IsEnabled(level)) LogEventExtra(level, message, extra, nullptr);
}

void TLogLogger::Trace(std::string_view m, const std::exception* e) { Log(LogLevelTrace, m, e); }
void TLogLogger::Debug(std::string_view m, const std::exception* e) { Log(LogLevelDebug, m, e); }
void TLogLogger::Info(std::string_view m, const std::exception* e) { Log(LogLevelInfo, m, e); }
void TLogLogger::Warn(std::string_view m, const std::exception* e) { Log(LogLevelWarn, m, e); }
void TLogLogger::Error(std::string_view m, const std::exception* e) { Log(LogLevelError, m, e); }
void TLogLogger::Fatal(std::string_view m, const std::exception* e) { Log(LogLevelFatal, m, e); }

void TLogLogger::Log(const TLogLevel& level, const TQZObject& obj, const std::exception* e) {
  if (IsEnabled(level)) LogObject(level, obj, e);
}
void TLogLogger::Trace(const TQZObject& o, const std::exception* e) { Log(LogLevelTrace, o, e); }
void TLogLogger::Debug(const TQZObject& o, const std::exception* e) { Log(LogLevelDebug, o, e); }
void TLogLogger::Info(const TQZObject& o, const std::exception* e) { Log(LogLevelInfo, o, e); }
void TLogLogger::Warn(const TQZObject& o, const std::exception* e) { Log(LogLevelWarn, o, e); }
void TLogLogger::Error(const TQZObject& o, const std::exception* e) { Log(LogLevelError, o, e); }
void TLogLogger::Fatal(const TQZObject& o, const std::exception* e) { Log(LogLevelFatal, o, e); }

// A missing renderer is logged and then thrown to the caller as EAbort. As the level is checked
// first, this shows only when the level is enabled.
void TLogLogger::LogObject(const TLogLevel& level, const TQZObject& obj, const std::exception* e) {
  TLogRendererRef renderer = fHierarchy ? fHierarchy->FindRenderer(obj.ClassType()) : nullptr;
  if (!renderer) {
    LogLogError(qz::Format("No renderer found for class %s", {obj.ClassName()}));
    throw EAbort();
  }
  LogEvent(level, renderer->Render(obj), e);
}

TLogEvent TLogLogger::MakeEvent(const TLogLevel& level, std::string_view message,
                                const std::exception* e) const {
  TLogEvent event;
  // Level and logger are kept by address, so both must outlive the event.
  event.Level = &level;
  event.Logger = this;
  event.Message = message;
  event.TimeStamp = Now();
  if (e) {
    event.ErrorMessage = e->what();
    event.ErrorClass = ExceptionClassName(*e);
  }
  return event;
}

// Does not check the level; that is left to callers such as Log. The same holds for the two
// variants below.
void TLogLogger::LogEvent(const TLogLevel& level, std::string_view message,
                          const std::exception* e) {
  DispatchEvent(MakeEvent(level, message, e));
}

void TLogLogger::LogEventValues(const TLogLevel& level, std::string_view message,
                                TQZLogArgNames names, TQZLogArgs values, const std::exception* e) {
  TLogEvent event = MakeEvent(level, message, e);
  event.Extra = LogArgsToJson(names, values);
  DispatchEvent(event);
}

void TLogLogger::LogEventExtra(const TLogLevel& level, std::string_view message,
                               std::string_view extra, const std::exception* e) {
  TLogEvent event = MakeEvent(level, message, e);
  event.Extra = extra;
  DispatchEvent(event);
}

// The logger's lock stays held while its appenders and then its parents handle the event, so locks
// are always taken from child to parent. The levels of parents are not consulted: an event enabled
// here reaches a parent's appenders even if that parent is set to Error.
void TLogLogger::DispatchEvent(const TLogEvent& event) {
  std::lock_guard lock(fLock);
  // The count includes ancestors, so a logger with no appenders of its own is fine while one it
  // passes to has some.
  if (AppenderCount() == 0) {
    LogLogError(qz::Format("No appenders could be found for logger \"%s\"", {fName}));
    LogLogError("Please initialise the Log4D system properly");
    return;
  }
  for (const auto& appender : fAppenders) appender->AppendEvent(event);
  if (fPassToParent && fParent) fParent->DispatchEvent(event);
}

void TLogLogger::AddAppender(const TLogAppenderRef& appender, bool async) {
  if (!appender) return;
  bool added = false;
  {
    std::lock_guard lock(fLock);
    // Applied even if the appender is already attached, so adding it again just changes its mode.
    // The mode belongs to the appender and so affects every logger sharing it.
    appender->SetAsync(async);
    if (std::find(fAppenders.begin(), fAppenders.end(), appender) == fAppenders.end()) {
      fAppenders.push_back(appender);
      added = true;
    }
  }
  // Listeners run after the lock is released, and only for a real change to the list.
  if (added && fHierarchy) fHierarchy->NotifyListeners(*this, appender, true);
}

void TLogLogger::RemoveAppender(const TLogAppenderRef& appender) {
  bool removed;
  {
    std::lock_guard lock(fLock);
    removed = std::erase(fAppenders, appender) > 0;
  }
  if (removed && fHierarchy) fHierarchy->NotifyListeners(*this, appender, false);
}

TLogAppenderRef TLogLogger::FindAppender(std::string_view name) const {
  std::lock_guard lock(fLock);
  for (const auto& appender : fAppenders)
    if (appender->Name() == name) return appender;
  return nullptr;
}

std::vector<TLogAppenderRef> TLogLogger::Appenders() const {
  std::lock_guard lock(fLock);
  return fAppenders;
}

void TLogLogger::RemoveAllAppenders(bool close) {
  // Walks a copy, because RemoveAppender changes the list. Closing an appender shared with other
  // loggers stops it for them as well.
  for (const auto& appender : Appenders()) {
    if (close) appender->Close();
    RemoveAppender(appender);
  }
}

// Follows the path events take. With 1 appender here, 2 on a parent that does not pass on, and 1
// on the root, the result is 3.
int32_t TLogLogger::AppenderCount() const {
  int32_t count = 0;
  for (const TLogLogger* l = this; l; l = l->fParent) {
    std::lock_guard lock(l->fLock);
    count += static_cast<int32_t>(l->fAppenders.size());
    if (!l->fPassToParent) break;
  }
  return count;
}

// Walks the same path, under the same locks, as DispatchEvent, so logging through this logger
// waits until the flush is done.
void TLogLogger::Flush() {
  std::lock_guard lock(fLock);
  if (AppenderCount() == 0) {
    LogLogError(qz::Format("No appenders could be found for logger \"%s\"", {fName}));
    LogLogError("Please initialise the Log4D system properly");
    return;
  }
  for (const auto& appender : fAppenders) appender->Flush();
  if (fPassToParent && fParent) fParent->Flush();
}

// ---------------------------------------------------------------------------------------

TLogRoot::TLogRoot(TLogHierarchy* hierarchy) : TLogLogger("root", hierarchy) {
  TLogLogger::SetLevel(&LogLevelError);
}

void TLogRoot::SetLevel(const TLogLevel* level) {
  // The root must keep a level, since it ends the chain that EffectiveLevel searches.
  if (!level) {
    LogLogError("The root can't have a nil level");
    level = &LogLevelDebug;
  }
  TLogLogger::SetLevel(level);
}

TLogHierarchy::TLogHierarchy() : fRoot(std::make_unique<TLogRoot>(this)) { StartTime(); }

TLogHierarchy::~TLogHierarchy() {
  // An exception leaving a destructor would end the program, so failures while closing are
  // dropped.
  try {
    fRoot->RemoveAllAppenders(true);
    for (auto& [name, logger] : fLoggers) logger->RemoveAllAppenders(true);
  } catch (...) {
  }
}

// Creates missing ancestors as well: "a.b.c" first makes "a.b", which first makes "a", whose
// parent is the root. The recursion locks fLock again, so that lock must be recursive too. Loggers
// are held by pointer, so returned references survive later insertions. The name "root" gives an
// ordinary logger, not the root itself.
TLogLogger& TLogHierarchy::LoggerByName(std::string_view name) {
  std::lock_guard lock(fLock);
  if (auto it = fLoggers.find(name); it != fLoggers.end()) return *it->second;
  TLogLogger* parent = fRoot.get();
  if (auto dot = name.rfind('.'); dot != std::string_view::npos)
    parent = &LoggerByName(name.substr(0, dot));
  auto logger = std::make_unique<TLogLogger>(std::string(name), this);
  logger->fParent = parent;
  return *fLoggers.emplace(std::string(name), std::move(logger)).first->second;
}

const TLogLevel* TLogHierarchy::Threshold() const {
  std::lock_guard lock(fLock);
  return fThreshold;
}

void TLogHierarchy::SetThreshold(const TLogLevel* level) {
  std::lock_guard lock(fLock);
  // Never stored as null, because IsEnabled dereferences it.
  fThreshold = level ? level : &LogLevelAll;
}

void TLogHierarchy::AddListener(TListener listener) {
  std::lock_guard lock(fLock);
  if (listener) fListeners.push_back(std::move(listener));
}

void TLogHierarchy::NotifyListeners(TLogLogger& logger, const TLogAppenderRef& appender,
                                    bool added) {
  std::vector<TListener> listeners;
  {
    std::lock_guard lock(fLock);
    // Calling from a copy lets a listener add further listeners and keeps the lock free meanwhile.
    // Those added during a round are first called in the next one.
    listeners = fListeners;
  }
  for (auto& listener : listeners) listener(logger, appender, added);
}

// A null renderer removes the entry for the class.
void TLogHierarchy::AddRenderer(const TClassInfo* cls, TLogRendererRef renderer) {
  if (!cls) return;
  std::lock_guard lock(fLock);
  if (renderer)
    fRenderers.insert_or_assign(cls, std::move(renderer));
  else
    fRenderers.erase(cls);
}

TLogRendererRef TLogHierarchy::FindRenderer(const TClassInfo* cls) const {
  std::lock_guard lock(fLock);
  // Starts at the class itself and moves up, so the renderer of the nearest ancestor wins over one
  // for a more distant base.
  for (const TClassInfo* c = cls; c; c = c->Parent)
    if (auto it = fRenderers.find(c); it != fRenderers.end()) return it->second;
  return nullptr;
}

void TLogHierarchy::ResetAll() {
  {
    std::lock_guard lock(fLock);
    // Listeners go first, so they are not told about the removals below.
    fListeners.clear();
    fRenderers.clear();
    fThreshold = &LogLevelAll;
  }
  // Debug, not the Error level a new root starts with.
  fRoot->SetLevel(&LogLevelDebug);
  fRoot->SetPassToParent(true);
  fRoot->RemoveAllAppenders(true);
  std::vector<TLogLogger*> loggers;
  {
    std::lock_guard lock(fLock);
    // Pointers are gathered under the lock and used after it is released, because closing
    // appenders can wait on their queues. The loggers themselves stay, so references handed out
    // earlier remain valid.
    for (auto& [name, logger] : fLoggers) loggers.push_back(logger.get());
  }
  for (TLogLogger* logger : loggers) {
    logger->RemoveAllAppenders(true);
    // Null makes the logger inherit its level from its parents again.
    logger->SetLevel(nullptr);
    logger->SetPassToParent(true);
  }
}

TLogHierarchy& DefaultLogHierarchy() {
  // Built on first use; its destructor closes the attached appenders at program exit.
  static TLogHierarchy hierarchy;
  return hierarchy;
}

TLogLogger& LoggerByName(std::string_view name) { return DefaultLogHierarchy().LoggerByName(name); }

TLogRoot& RootLogger() { return DefaultLogHierarchy().Root(); }

void ResetAll() { DefaultLogHierarchy().ResetAll(); }

}  // namespace qz
