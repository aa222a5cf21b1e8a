// The thread context slot and two small thread classes.
//
// Each thread has one context slot: the context record of the code running on it (the server
// session sets it on the thread that serves the session; logging and the look-ups of the
// current session read it). The slot holds a shared reference, so a record stays alive as
// long as any thread or queued task carries it. Tasks queued on the thread pool run with the
// submitting thread's record and leave the worker's slot empty afterwards.
//
// TQZAnonymousThread runs one procedure once; TQZSyncExecuteThread runs one fixed procedure
// each time it is asked to and hands its exception to the owner:
//
//     TQZSyncExecuteThread sender([&] { SendBatch(back); });
//     for (...) { Fill(front); sender.WaitAndRaise(); std::swap(front, back); sender.Run(); }
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qz {

// Base of context records; the owner defines what a record holds. A record may lie over
// another one (a piece of work inside a session's, Outer() the session's record): look-ups of
// a kind of record walk down from the current one (FindCurrentContext).
struct TQZThreadContext {
  virtual ~TQZThreadContext() = default;
  virtual TQZThreadContext* Outer() const noexcept { return nullptr; }
};
using TQZThreadContextRef = std::shared_ptr<TQZThreadContext>;

// Stores the record in the calling thread's slot and returns the previous one.
TQZThreadContextRef SetCurrentContext(TQZThreadContextRef context);
// The calling thread's record (nil when none).
const TQZThreadContextRef& GetCurrentContext() noexcept;
// SetCurrentContext(nil).
TQZThreadContextRef ClearCurrentContext();

// The first record of kind T from the calling thread's record down through the records it
// lies over; nil when none is.
template <class T>
T* FindCurrentContext() noexcept {
  for (TQZThreadContext* r = GetCurrentContext().get(); r; r = r->Outer())
    if (auto* found = dynamic_cast<T*>(r)) return found;
  return nullptr;
}

// Installs (and removes) the thread pool's hooks that carry the slot into pool tasks. Before
// the install, and after the removal, tasks run without the submitter's context.
void RegisterThreadContextHooks() noexcept;
void UnregisterThreadContextHooks() noexcept;

// ---------------------------------------------------------------------------------------
// A thread that runs one procedure once. Created suspended; Start runs it.
class TQZAnonymousThread {
 public:
  explicit TQZAnonymousThread(std::function<void()> proc);
  // Waits for the thread when it was started.
  ~TQZAnonymousThread();
  TQZAnonymousThread(const TQZAnonymousThread&) = delete;
  TQZAnonymousThread& operator=(const TQZAnonymousThread&) = delete;

  void Start();
  void Terminate() noexcept { fTerminated.store(true, std::memory_order_release); }
  bool Terminated() const noexcept { return fTerminated.load(std::memory_order_acquire); }
  // Waits until the procedure returned (at once when never started).
  void WaitFor();
  std::thread::id ThreadId() const noexcept { return fThread.get_id(); }

 private:
  std::function<void()> fProc;
  std::thread fThread;
  std::atomic<bool> fTerminated{false};
};

// ---------------------------------------------------------------------------------------
// A long-lived thread that runs its procedure on request; at most one run at a time.
class TQZSyncExecuteThread {
 public:
  explicit TQZSyncExecuteThread(std::function<void()> proc);
  // Stops the thread (after a run in progress); an exception nobody took is dropped.
  ~TQZSyncExecuteThread();
  TQZSyncExecuteThread(const TQZSyncExecuteThread&) = delete;
  TQZSyncExecuteThread& operator=(const TQZSyncExecuteThread&) = delete;

  // Waits for the previous run, then starts a new one (the thread starts on the first call).
  void Run();
  // Waits for the current run; raises its exception (once) when it failed.
  void WaitAndRaise();

 private:
  void Execute();
  std::function<void()> fProc;
  std::thread fThread;
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fDone = true;  // manual-reset, created signalled
  bool fGo = false;   // auto-reset
  bool fRunning = false;
  bool fPending = false;
  bool fStopRequested = false;
  std::exception_ptr fException;
};

}  // namespace qz
