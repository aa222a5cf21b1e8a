// The process-wide elastic thread pool.
//
// A fixed number of default-type tasks (Threads, two per processor by default) run at once;
// further ones wait in a first-in first-out queue. A manager thread, started on demand,
// samples the processor usage twice a second and, while it stays under 80 percent, starts one
// queued task per half second on an extra worker, so the pool grows when its tasks block.
// Idle workers are parked and reused; surplus parked workers retire one every five seconds.
// A thread that waits for a task gives up its busy slot while it waits, and an infinite wait
// for a still-queued task runs that task in the waiting thread, so nested waits never
// deadlock.
//
//     Ref<IQZWorkItem> item = TQZThreadPool::GetGlobal()->QueueExecutable([] { Work(); });
//     item->WaitForAndRaise(kWaitInfinite);
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "core/base/object.h"
#include "core/threads/thread_queues.h"
#include "core/threads/work_item.h"

namespace qz {

enum TQZQueueMode : uint8_t {
  qmQueued = 0,      // on a worker when under the busy limit, else queued
  qmImmediate = 1,   // at once in the calling thread; the item comes back finished
  qmStart = 2,       // at once on an idle or new worker, even past the busy limit
  qmBackground = 3,  // at once on an idle or new worker; never counts as busy
};

// Hooks that carry the submitting thread's context into tasks (installed by the thread
// context module). Each gets the thread identifier concerned and the item's context field.
using TQZContextHook = void (*)(std::thread::id thread, std::shared_ptr<TQZThreadContext>& context);
void SetThreadPoolContextHooks(TQZContextHook capture, TQZContextHook install,
                               TQZContextHook clear) noexcept;

// Construction settings; the defaults give the production pool.
struct TQZThreadPoolOptions {
  int64_t Threads = 0;         // busy limit; 0 or less: two per processor
  int64_t MaxThreads = -1;     // most parked workers; negative: 32 per processor
  int64_t ProcessorCount = 0;  // 0: the system's logical processors
  int64_t ThreadLimit = 0;     // hard cap on workers; 0: 512 per processor
  // Machine-wide processor usage in percent since the previous call, -1 when unknown.
  // Nil: the system's counters.
  std::function<int32_t()> SampleCpuUsage;
  // No manager thread: RunManagerCycle() performs the manager's cycles (deterministic tests).
  bool ManualManager = false;
  // Called before the manager starts; an exception fails the start, which is logged and
  // retried at the next signal (tests inject failures here).
  std::function<void()> ManagerStarting;
  // Called by the destructor once the pool takes no more work, before it waits for the
  // running tasks (tests order their events on it).
  std::function<void()> Destroying;
};

namespace detail {
struct TPoolWorker;
// Shared by a pool and its items: the items find their pool through it, and the pool's
// destructor clears it, so an item that outlives its pool never reaches freed memory.
struct TPoolLink {
  std::shared_mutex Lock;
  std::atomic<TQZThreadPool*> Pool{nullptr};
};
// The item the calling pool worker runs, nil on other threads and on an idle worker.
TQZWorkItem* CurrentWorkerItem() noexcept;
}  // namespace detail

class TQZThreadPool {
  QZ_ROOT_CLASS(TQZThreadPool)

 public:
  using TWorkItem = TQZWorkItem;

  explicit TQZThreadPool(int64_t threads = 0, int64_t maxThreads = -1);
  explicit TQZThreadPool(const TQZThreadPoolOptions& options);
  // Stops the manager, ends every worker (running tasks finish first) and abandons the
  // queued items (waiting for one raises).
  virtual ~TQZThreadPool();
  TQZThreadPool(const TQZThreadPool&) = delete;
  TQZThreadPool& operator=(const TQZThreadPool&) = delete;

  // The process-wide pool, created on first use.
  static TQZThreadPool* GetGlobal();

  // Tests: a run of queueings (RunPoolTasks' workers, a node's tasks side by side) fails at its
  // queueing number `task` as a thread that cannot be created or memory running out does
  // (std::bad_alloc), once; -1 disarms. QueueFailureForTesting answers whether queueing `task`
  // of a run fails now (and disarms it then); the runs ask it before each queueing.
  static void SetQueueFailureForTesting(int64_t task) noexcept;
  static bool QueueFailureForTesting(size_t task) noexcept;

  // The item is set before the task is scheduled (qmImmediate: after it ran).
  void QueueMethod(Ref<IQZWorkItem>& item, TQZNotifyMethod method, TQZQueueMode mode = qmQueued);
  // qmImmediate calls the method with the caller's arguments; other modes run it with a copy.
  void QueueProc(Ref<IQZWorkItem>& item, TQZArgsMethod method, std::span<const TVarRec> args,
                 TQZQueueMode mode = qmQueued);
  void QueueExecutable(Ref<IQZWorkItem>& item, TQZProc proc, TQZQueueMode mode = qmQueued);
  Ref<IQZWorkItem> QueueMethod(TQZNotifyMethod method, TQZQueueMode mode = qmQueued);
  Ref<IQZWorkItem> QueueProc(TQZArgsMethod method, std::span<const TVarRec> args,
                             TQZQueueMode mode = qmQueued);
  Ref<IQZWorkItem> QueueExecutable(TQZProc proc, TQZQueueMode mode = qmQueued);
  // Schedules an item of a derived class (made with this pool's Link()); the pool takes over
  // the owner's reference.
  void QueueItem(Ref<IQZWorkItem>& item, TQZWorkItem* custom, TQZQueueMode mode = qmQueued);
  // qmImmediate: runs the method here and re-raises its exception; other modes schedule it
  // and return at once.
  void RunMethodAndWait(TQZNotifyMethod method, TQZQueueMode mode);
  // The most parked workers (negative: 32 per processor); surplus parked workers retire now.
  void SetMaxThreads(int64_t maxThreads);

  // Waiting code: a waiting worker running default work gives its busy slot back for the wait (nil
  // when the calling thread holds none or the pool has reached its cap on workers).
  static TQZThreadPool* BeginWaitSlot();
  static void EndWaitSlot(TQZThreadPool* pool) noexcept;

  // One manager cycle (ManualManager pools); false when the manager ended itself.
  bool RunManagerCycle();

  const std::shared_ptr<detail::TPoolLink>& Link() const noexcept { return fLink; }
  int64_t Threads() const noexcept { return fThreads; }
  int64_t ThreadLimit() const noexcept { return fThreadLimit; }
  int64_t MaxThreads() const;
  int64_t ProcessorCount() const noexcept { return fProcessorCount; }
  int64_t BusyCount() const noexcept { return fBusyCount.load(std::memory_order_acquire); }
  int64_t WorkerCount() const;
  int32_t IdleCount() const noexcept { return fIdle.Count(); }
  int32_t QueuedCount() const noexcept { return fQueue.Count(); }
  bool LimitReached() const;
  // 0 no manager, 1 running, 2 running with new work signalled since its last cycle.
  int32_t ManagerState() const noexcept;
  int32_t CpuUsage() const noexcept { return fCpuUsage.load(std::memory_order_acquire); }

 private:
  friend class TQZWorkItem;
  friend struct detail::TPoolWorker;
  friend int32_t WaitForAny(std::span<const Ref<IQZWorkItem>> items);
  using TWorker = detail::TPoolWorker;

  TQZWorkItem* NewItem();
  void RecycleItem(TQZWorkItem* item) noexcept;
  void Enqueue(TQZWorkItem* item, TQZQueueMode mode);
  TWorker* AcquireWorker(TQZWorkType type, bool forced);
  void ReleaseAcquired(TWorker* worker, TQZWorkType type) noexcept;
  void GiveItem(TWorker* worker, TQZWorkItem* item) noexcept;
  // Hands the next queued item to worker (its slot carries over) or parks or retires it.
  // Returns the next item, or nil (retired tells which).
  TQZWorkItem* WorkerDone(TWorker* worker, TQZWorkType type, bool& retired);
  void RetireLocked(TWorker* worker);
  void Requeue(TQZWorkItem* item);
  // Starts the manager or tells it about new work; a failed start is logged and retried at
  // the next signal.
  void SignalManager() noexcept;
  void ManagerLoop();
  bool ManagerCycle();
  // Takes a queued item back (an infinite waiter or WaitForAny); true when removed.
  bool TakeBack(TQZWorkItem* item, int32_t hint) noexcept;
  // A waiting worker gave its busy slot back: a queued task may use it now.
  void DispatchFreedSlot();
  void JoinZombies();
  // Starts an item taken back from the queue on a worker, with the calling thread's context;
  // false when no worker can be had.
  bool StartTaken(TQZWorkItem* item);
  static constexpr int32_t kItemCacheCapacity = 1024;

  std::shared_ptr<detail::TPoolLink> fLink;
  TQZIntrusiveList fWorkers;
  int64_t fWorkerCount = 0;  // guarded by fLock
  std::atomic<int64_t> fBusyCount{0};
  mutable std::mutex fLock;  // worker list, WorkerCount, LimitReached, MaxThreads, zombies
  TQZThreadSafeStack fIdle;
  TQZThreadSafeQueue fQueue;
  TQZThreadSafeStack fCache;  // recycled items (owner-held, reset)
  int64_t fProcessorCount;
  int64_t fThreads;
  int64_t fThreadLimit;
  int64_t fMaxThreads;                     // guarded by fLock
  std::atomic<bool> fLimitReached{false};  // written under fLock
  std::atomic<bool> fDestroying{false};
  bool fManualManager;
  std::function<int32_t()> fSampleCpu;
  std::function<void()> fManagerStarting;
  std::function<void()> fOnDestroying;
  std::thread fManager;  // guarded by the ManagerState lock
  std::mutex fManagerWaitLock;
  std::condition_variable fManagerWake;
  bool fManagerStop = false;
  std::atomic<int32_t> fManagerState{0};
  std::atomic<int32_t> fCpuUsage{0};
  int32_t fDispatchCountdown = 10;
  int32_t fIdleCountdown = 60;
  std::vector<std::thread> fZombieThreads;  // guarded by fLock
  std::vector<TWorker*> fZombieWorkers;     // guarded by fLock
  std::vector<TQZWorkItem*> fAbandoned;     // given to workers that were ending; fLock
  bool fWorkersCollected = false;           // the destructor took the worker list; fLock
};

// The global pool's end (module finalisation); a later GetGlobal creates a new one.
void FinalizeThreadPool() noexcept;

// Tasks 0..count-1 on the process pool, on at most `workers` pool workers at once, each taking
// the next task in order (so tasks start in their order). Once every task has ended, the failure
// of the lowest failed task is raised again here as it stands (not folded into an aggregate of
// subtask failures). A queueing that fails takes no further task and waits for the workers
// queued before it (they use the caller's state) before its failure leaves. callerTakesPart: the
// calling thread takes tasks too, beside at most workers - 1 pool workers, instead of waiting for
// them from the start (one worker fewer to wake, and no wake-up of its own when it takes the last
// task); a failure of a task it ran is kept and raised as a worker's is. mode: how the workers
// are queued (qmStart: at once, past the busy limit, for short work the caller waits for while
// the pool is busy with long tasks).
void RunPoolTasks(int64_t count, int64_t workers, const std::function<void(int64_t)>& task,
                  bool callerTakesPart = false, TQZQueueMode mode = qmQueued);

// The system's processor usage sampler (from the kernel's cumulative counters).
std::function<int32_t()> MakeSystemCpuSampler();

}  // namespace qz
