/*
 * Keeps one context reference per thread and supplies the thread pool with hooks that copy it from
 * the submitter, place it on the worker and clear it afterwards. It also runs procedures on
 * separate threads. TQZSyncExecuteThread coordinates its owner and worker through flags guarded by
 * one mutex and one condition variable.
 */
#include "core/threads/thread_context.h"

#include <utility>

#include "core/threads/thread_pool.h"

namespace qz {

namespace {

thread_local TQZThreadContextRef tContext;

void CaptureContextHook(std::thread::id /*thread*/, TQZThreadContextRef& context) {
  // Copies the calling thread's slot, so this must run on the submitting thread, which keeps its
  // own reference.
  context = tContext;
}

void InstallContextHook(std::thread::id /*thread*/, TQZThreadContextRef& context) {
  tContext = std::move(context);
  context.reset();
}

void ClearContextHook(std::thread::id /*thread*/, TQZThreadContextRef& /*context*/) {
  tContext.reset();
}

}  // namespace

TQZThreadContextRef SetCurrentContext(TQZThreadContextRef context) {
  return std::exchange(tContext, std::move(context));
}

// Refers to the slot itself, so a later SetCurrentContext on this thread changes what the caller
// sees; copy it to keep the record.
const TQZThreadContextRef& GetCurrentContext() noexcept { return tContext; }

TQZThreadContextRef ClearCurrentContext() { return SetCurrentContext(nullptr); }

void RegisterThreadContextHooks() noexcept {
  SetThreadPoolContextHooks(&CaptureContextHook, &InstallContextHook, &ClearContextHook);
}

void UnregisterThreadContextHooks() noexcept {
  SetThreadPoolContextHooks(nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------
// TQZAnonymousThread

TQZAnonymousThread::TQZAnonymousThread(std::function<void()> proc) : fProc(std::move(proc)) {}

TQZAnonymousThread::~TQZAnonymousThread() { WaitFor(); }

void TQZAnonymousThread::Start() {
  // A finished thread stays joinable until WaitFor joins it, so a repeated Start before then does
  // nothing.
  if (fThread.joinable()) return;
  fThread = std::thread([this] {
    if (fProc) fProc();
  });
}

void TQZAnonymousThread::WaitFor() {
  // A thread cannot join itself, so a call from inside the procedure returns at once.
  if (fThread.joinable() && fThread.get_id() != std::this_thread::get_id()) fThread.join();
}

// ---------------------------------------------------------------------------------------
// TQZSyncExecuteThread

TQZSyncExecuteThread::TQZSyncExecuteThread(std::function<void()> proc) : fProc(std::move(proc)) {}

TQZSyncExecuteThread::~TQZSyncExecuteThread() {
  {
    std::unique_lock<std::mutex> l(fLock);
    fStopRequested = true;
    if (fRunning) {
      // Wakes an idle worker. Since fPending is false then, it skips the procedure and exits; a
      // run already requested is completed first.
      fGo = true;
      fChanged.notify_all();
    }
  }
  if (fThread.joinable()) fThread.join();
}

void TQZSyncExecuteThread::Run() {
  std::unique_lock<std::mutex> l(fLock);
  fChanged.wait(l, [this] { return fDone; });
  // Cleared under the lock before the worker is woken, so WaitAndRaise cannot mistake the previous
  // run's completion for this one's.
  fDone = false;
  fPending = true;
  if (!fRunning) {
    // Means that the worker thread exists, not that a procedure is running; it is never set back.
    fRunning = true;
    fThread = std::thread([this] { Execute(); });
  }
  fGo = true;
  fChanged.notify_all();
}

void TQZSyncExecuteThread::WaitAndRaise() {
  std::exception_ptr e;
  {
    std::unique_lock<std::mutex> l(fLock);
    fChanged.wait(l, [this] { return fDone; });
    // Taking the exception empties the field, so it is raised once.
    e = std::exchange(fException, nullptr);
  }
  if (e) std::rethrow_exception(e);
}

void TQZSyncExecuteThread::Execute() {
  for (;;) {
    bool pending = false;
    {
      std::unique_lock<std::mutex> l(fLock);
      fChanged.wait(l, [this] { return fGo; });
      fGo = false;
      pending = fPending;
    }
    std::exception_ptr failure;
    if (pending) {
      try {
        // Runs without the lock, so the owner can meanwhile enter its waits. An exception escaping
        // the thread would end the process, hence the capture.
        fProc();
      } catch (...) {
        failure = std::current_exception();
      }
    }
    std::lock_guard<std::mutex> l(fLock);
    if (pending) {
      fPending = false;
      if (failure) fException = failure;  // replaces one that was never taken
    }
    fDone = true;
    fChanged.notify_all();
    if (fStopRequested) return;
  }
}

}  // namespace qz
