/*
 * Keeps two process-wide states, the slot of the database login handler and the memory-statistics
 * log, each behind its own lock, beside stateless helpers for user names and the weight of
 * exceptions. A login request of the database layer is wrapped as an IQZDatabaseLogin and given to
 * the installed handler, or ignored when the slot is empty. The statistics log is one thread-pool
 * task tied to a stop event; stopping sets the event, waits for the task and only then closes the
 * handle.
 */
#include "server/server_services.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/log/log.h"
#include "core/platform/cmdline.h"
#include "core/platform/process_utils.h"
#include "core/threads/sync.h"
#include "core/threads/thread_pool.h"
#include "nodes/io/db/database.h"

namespace qz {

uint32_t TQZCriticalSectionObj::CurrentThreadId() noexcept {
  // A Linux thread id is positive, so it never collides with the 0 that means no holder in fOwner.
  return static_cast<uint32_t>(static_cast<uint64_t>(gettid()) & 0xFFFFFFFFu);
}

void TQZCustomAutoSavePackagesNotifyDelegateConnectionPoint::Notify(
    const std::vector<std::string>& fileNames) {
  ForEachSink([&fileNames](IQZConnectionSink* sink) {
    // A sink without this delegate interface is passed over.
    if (auto* d = dynamic_cast<IQZAutoSavePackagesNotifyDelegate*>(sink)) d->Invoke(fileNames);
  });
}

void TQZCustomDatabaseLoginDelegateConnectionPoint::Notify(IQZDatabaseLogin* login) {
  ForEachSink([login](IQZConnectionSink* sink) {
    if (auto* d = dynamic_cast<IQZDatabaseLoginDelegate*>(sink)) d->Invoke(login);
  });
}

namespace {

struct TDatabaseLoginSlot {
  // Shared while a prompt runs the handler, exclusive to change it: removing a handler waits
  // for the prompts under way, so its owner may go right after.
  std::shared_mutex Lock;
  // 0 while no handler is installed; LastToken only grows, so a new handler never gets the token
  // of an earlier one.
  uint64_t Token = 0;
  uint64_t LastToken = 0;
  TQZDatabaseLoginHandler Handler;
};

TDatabaseLoginSlot& DatabaseLoginSlot() {
  static TDatabaseLoginSlot* slot = new TDatabaseLoginSlot();  // lives to the end of the process
  return *slot;
}

}  // namespace

uint64_t InstallDatabaseLoginHandler(TQZDatabaseLoginHandler handler) {
  TDatabaseLoginSlot& slot = DatabaseLoginSlot();
  std::unique_lock guard(slot.Lock);
  slot.Handler = std::move(handler);
  // If A gets token 1 and B then replaces it with token 2, removing 1 changes nothing and removing
  // 2 empties the slot.
  slot.Token = ++slot.LastToken;
  return slot.Token;
}

void RemoveDatabaseLoginHandler(uint64_t token) noexcept {
  TDatabaseLoginSlot& slot = DatabaseLoginSlot();
  std::unique_lock guard(slot.Lock);
  // An owner may remove its token without knowing whether its handler is still the current one.
  if (token == 0 || slot.Token != token) return;
  slot.Handler = nullptr;
  slot.Token = 0;
}

bool DatabaseLoginHandlerInstalled() noexcept {
  TDatabaseLoginSlot& slot = DatabaseLoginSlot();
  std::shared_lock guard(slot.Lock);
  // The answer may be out of date once the lock is released, so PromptDatabaseLogin looks at the
  // slot again under its own lock.
  return static_cast<bool>(slot.Handler);
}

namespace {

// A database's pending login as the server's clients see it.
class TQZDatabaseLayerLogin : public TQZImplements<TQZInterfacedObject, IQZDatabaseLogin> {
  QZ_CLASS(TQZDatabaseLayerLogin, TQZInterfacedObject)

 public:
  // Sharing ownership keeps the request alive for as long as a client holds a reference to this
  // login.
  explicit TQZDatabaseLayerLogin(std::shared_ptr<IQZDatabaseLoginRequest> request)
      : fRequest(std::move(request)) {}
  Ref<IQZConnectionVendor> get_Vendor() override {
    Ref<IUnknown> vendor = fRequest->Vendor();
    // A request without a vendor gives null.
    return vendor ? vendor.As<IQZConnectionVendor>() : nullptr;
  }
  std::string get_DatabaseTag() override { return fRequest->DatabaseTag(); }
  std::string get_DatabasePath() override { return fRequest->DatabasePath(); }
  std::string get_UserName() override { return fRequest->UserName(); }
  bool HasUserName() override { return fRequest->HasUserName(); }
  void Login(std::string_view userName, std::string_view password) override {
    fRequest->Login(std::string(userName), std::string(password));
  }
  void LoginIgnore() override { fRequest->LoginIgnore(); }

 private:
  std::shared_ptr<IQZDatabaseLoginRequest> fRequest;
};

}  // namespace

void ConnectDatabaseLayerLogins() {
  // The layer gets a pair: the test whether prompting makes sense, and the prompt itself. A
  // handler removed between the two calls does no harm, because the prompt then answers with
  // LoginIgnore.
  SetDatabaseLoginHandler(
      {&DatabaseLoginHandlerInstalled, [](std::shared_ptr<IQZDatabaseLoginRequest> request) {
         Ref<TQZDatabaseLayerLogin> login = Make<TQZDatabaseLayerLogin>(std::move(request));
         PromptDatabaseLogin(login.get());
       }});
}

void PromptDatabaseLogin(IQZDatabaseLogin* login) {
  if (!login) return;
  TDatabaseLoginSlot& slot = DatabaseLoginSlot();
  // Held across the handler call. Several threads may prompt at once, so the handler must bear
  // concurrent calls; it must not install or remove a handler itself, as the exclusive lock would
  // wait for its own prompt to end.
  std::shared_lock guard(slot.Lock);
  if (slot.Handler)
    slot.Handler(login);
  else
    login->LoginIgnore();
}

void TQZCriticalSectionObj::Enter() {
  fSection.lock();
  // Only the outermost entry records the owner; nested ones just raise the depth.
  if (fDepth++ == 0) fOwner.store(CurrentThreadId());
}

void TQZCriticalSectionObj::Leave() {
  // The owner is cleared before the unlock; in the other order this 0 could overwrite the id of a
  // thread that has just entered.
  if (--fDepth == 0) fOwner.store(0);
  fSection.unlock();
}

std::string GetLocalUserName() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, leaving found null, so both are tested.
  // An entry too large for the buffer is an error and falls through to USER. The name points into
  // buffer and is copied by the return.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name && *found->pw_name)
    return found->pw_name;
  const char* user = std::getenv("USER");
  return user ? user : "";
}

namespace {

bool IsCriticalClass(const std::exception& e) {
  static constexpr std::string_view kCritical[] = {"EAccessViolation", "EPrivilege",
                                                   "EAbstractError",   "EInvalidPointer",
                                                   "EOutOfMemory",     "EOutOfResources"};
  // Names are compared exactly, so a class derived from a listed one does not count.
  const std::string name = ExceptionClassName(e);
  for (std::string_view c : kCritical)
    if (name == c) return true;
  return false;
}

}  // namespace

bool IsCriticalException(const std::exception& e) {
  const std::exception* current = &e;
  // Chains are finite; the bound only guards against a cycle of shared inner exceptions.
  for (int depth = 0; current && depth < 1024; ++depth) {
    if (IsCriticalClass(*current)) return true;
    const auto* own = dynamic_cast<const Exception*>(current);
    // Only Exception carries an inner exception, so any other type ends the chain.
    if (!own) return false;
    // An aggregate branches the search: each item is examined with its own chain, and the result
    // is final.
    if (ExceptionClassName(*current) == "EQZAggregateException") {
      const auto* aggregate = dynamic_cast<const EQZAggregateException*>(current);
      for (const ExceptionPtr& item : aggregate->Items())
        if (item && IsCriticalException(*item)) return true;
      return false;
    }
    current = own->InnerException().get();
  }
  return false;
}

void LogRpcException(const std::exception& e) {
  if (IsCriticalException(e)) {
    if (IsLogLevelEnabled(llError)) LogException(llError, e);
  } else if (IsLogLevelEnabled(llDebug)) {
    LogException(llDebug, e);
  }
}

// ---------------------------------------------------------------------------------------
// The memory-statistics log.

namespace {

using TMallocGetStats = void (*)(char* buffer, int length);

struct TMemoryLog {
  std::mutex Lock;
  TQZHandle StopEvent = nullptr;
  Ref<IQZWorkItem> Item;
};

TMemoryLog& MemoryLog() {
  static TMemoryLog* log = new TMemoryLog();  // lives to the end of the process
  return *log;
}

void RunMemoryLog(TQZHandle stop, uint32_t periodMs, TMallocGetStats stats,
                  const std::function<bool(TQZHandle, uint32_t)>& wait) {
  // The wait comes first, so the first line appears one full period after the start. By default
  // only a timeout continues the loop.
  while (wait ? wait(stop, periodMs) : WaitForHandle(stop, periodMs) == wrTimeout) {
    if (stats) {
      std::vector<char> text(65536, '\0');
      stats(text.data(), static_cast<int>(text.size()));
      // Keeps the text terminated even when the statistics fill the whole buffer.
      text.back() = '\0';
      LogInfo(text.data());
    }
    uint64_t privateBytes = 0, workingSet = 0;
    if (GetProcessMemory(privateBytes, workingSet)) {
      static constexpr std::string_view kNames[] = {"PRIVATE_BYTES", "WORKING_SET"};
      const TVarRec args[] = {TVarRec(static_cast<int64_t>(privateBytes)),
                              TVarRec(static_cast<int64_t>(workingSet))};
      LogInfoValues(kNames, args);
    }
  }
}

}  // namespace

uint32_t MemoryStatsPeriodSeconds(std::string_view value) noexcept {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // from_chars skips no leading blanks and stops at the first foreign character, so " 10" fails
  // outright and "10s" fails because end falls short.
  if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return 0;
  // The upper bound keeps the milliseconds within a signed 32-bit range: 2147483 gives 2147483000,
  // while 2147484 would pass 2147483647.
  if (n <= 0 || n > 2147483) return 0;
  return static_cast<uint32_t>(n);
}

bool StartMemoryStatsLog(const TQZMemoryStatsLogOptions& options) {
  TMemoryLog& log = MemoryLog();
  std::lock_guard guard(log.Lock);
  // A running log keeps its period; the new options are not even read.
  if (log.Item) return true;
  std::string value;
  const bool present = options.PeriodSwitch
                           ? options.PeriodSwitch(value)
                           : FindCmdLineSwitchValue(kMemoryStatsPeriodSwitch, "-/", true, value);
  const uint32_t seconds = present ? MemoryStatsPeriodSeconds(value) : 0;
  if (seconds == 0) return false;
  auto stats = reinterpret_cast<TMallocGetStats>(dlsym(RTLD_DEFAULT, kMallocStatsFunction.data()));
  // A missing allocator function is reported once, and the log still runs with the process figures
  // alone.
  if (!stats) {
    const TVarRec args[] = {TVarRec(kMallocStatsFunction)};
    LogErrorFmt("Reference to %s function must be initialized", args);
  }
  CreateEventHandle(log.StopEvent, false, false);
  TQZHandle stop = log.StopEvent;
  const uint32_t periodMs = seconds * 1000;
  // Everything is captured by value, since options may be a temporary that is gone before the task
  // runs.
  log.Item = TQZThreadPool::GetGlobal()->QueueExecutable(
      [stop, periodMs, stats, wait = options.Wait] { RunMemoryLog(stop, periodMs, stats, wait); });
  return true;
}

bool MemoryStatsLogRunning() noexcept {
  TMemoryLog& log = MemoryLog();
  std::lock_guard guard(log.Lock);
  return log.Item != nullptr;
}

void StopMemoryStatsLog() noexcept {
  TMemoryLog& log = MemoryLog();
  std::lock_guard guard(log.Lock);
  if (!log.Item) return;
  SetEventHandle(log.StopEvent);
  try {
    // The lock stays held during this wait. RunMemoryLog does not take it, and a custom Wait must
    // not call the start, stop or running functions, or both sides would block.
    log.Item->WaitFor(kWaitInfinite);
  } catch (...) {
  }
  log.Item = nullptr;
  CloseHandleVar(log.StopEvent);
}

}  // namespace qz
