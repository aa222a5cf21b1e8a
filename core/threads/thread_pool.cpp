/*
 * Turns submitted work into reference-counted items and runs them on worker threads that are
 * created on demand, parked when out of work and retired when surplus. Submission first tries to
 * take a busy slot and a worker; failing that, the item goes to the queue, from which finishing
 * workers, freed slots and the manager's cycle take it. The busy count covers default work and not
 * background work, so the type of an item decides whether handing it over moves the count. One
 * mutex guards the worker list, the worker count and the retired threads; the queue, the idle
 * stack and the counters are used without it. A worker's own lock may be taken while that mutex is
 * held, never the other way round. Shutdown stops new work, then the manager, then the workers,
 * and only then abandons what is still queued.
 */
#include "core/threads/thread_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <utility>

#include "core/log/log.h"
#include "core/threads/atomics.h"

namespace qz {

namespace {

std::atomic<TQZContextHook> gCaptureHook{nullptr};
std::atomic<TQZContextHook> gInstallHook{nullptr};
std::atomic<TQZContextHook> gClearHook{nullptr};
std::atomic<TQZThreadPool*> gGlobalPool{nullptr};
std::atomic<int64_t> gQueueFailure{-1};

void CallHook(const std::atomic<TQZContextHook>& hook, std::thread::id thread,
              std::shared_ptr<TQZThreadContext>& context) noexcept {
  // The pointer is loaded once, so the test and the call see the same hook even while another
  // thread replaces it. With no hook set the context stays as it is.
  if (TQZContextHook h = hook.load(std::memory_order_acquire)) h(thread, context);
}

TQZThreadPoolOptions MakeOptions(int64_t threads, int64_t maxThreads) {
  TQZThreadPoolOptions options;
  options.Threads = threads;
  options.MaxThreads = maxThreads;
  return options;
}

int64_t SystemProcessorCount() noexcept {
  // hardware_concurrency may return 0 when the count is unknown; the floor of 1 keeps the limits
  // derived from it above zero.
  static const int64_t count = std::max<int64_t>(1, std::thread::hardware_concurrency());
  return count;
}

}  // namespace

void SetThreadPoolContextHooks(TQZContextHook capture, TQZContextHook install,
                               TQZContextHook clear) noexcept {
  gCaptureHook.store(capture, std::memory_order_release);
  gInstallHook.store(install, std::memory_order_release);
  gClearHook.store(clear, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------
// Workers

namespace detail {

// A worker thread and its one-place mailbox. It is a list node so that the pool can link it into
// fWorkers without a further allocation. The object must outlive its thread: JoinZombies and the
// pool's destructor join the thread before deleting it.
struct TPoolWorker : TQZListNode {
  explicit TPoolWorker(TQZThreadPool* pool) : Pool(pool) {}

  // Hands the worker an item (or the order to end) and wakes it.
  void Signal(TQZWorkItem* item, bool terminate) noexcept {
    // A null item leaves an earlier one in Given. If an item and then the order to end arrive
    // before the worker wakes, it sees both at once and Loop passes the item on as abandoned
    // instead of losing it.
    std::lock_guard<std::mutex> l(Lock);
    if (item) Given = item;
    if (terminate) Terminated = true;
    Signaled = true;
    Wake.notify_one();
  }

  void Loop();

  TQZThreadPool* Pool;
  std::thread Thread;
  // Written by AcquireWorker after the thread has started. The worker reads it only once it holds
  // an item, and the Signal that brought the item came after the write, under Lock.
  std::thread::id Id;
  std::mutex Lock;
  std::condition_variable Wake;
  bool Signaled = false;           // auto-reset wake event; under Lock
  bool Terminated = false;         // under Lock
  TQZWorkItem* Given = nullptr;    // under Lock
  TQZWorkItem* Current = nullptr;  // the worker's own thread only
  bool SlotReleased = false;       // the worker's own thread only: a wait gave the slot back
};

namespace {
thread_local TPoolWorker* tWorker = nullptr;
}

TPoolWorker* CurrentWorker() noexcept { return tWorker; }
TQZWorkItem* CurrentWorkerItem() noexcept { return tWorker ? tWorker->Current : nullptr; }

// The outer loop sleeps until signalled; the inner one runs items for as long as WorkerDone
// returns another, so a busy worker goes from item to item without a wake-up. It ends on
// Terminated, or directly when WorkerDone says this worker was retired.
void TPoolWorker::Loop() {
  tWorker = this;
  for (;;) {
    TQZWorkItem* item = nullptr;
    {
      std::unique_lock<std::mutex> l(Lock);
      // The flag also catches a signal that came before the wait: WorkerDone parks the worker
      // before this thread gets back here, and another thread may pop it and give it an item in
      // between.
      Wake.wait(l, [this] { return Signaled; });
      Signaled = false;
      item = std::exchange(Given, nullptr);
      if (Terminated) {
        // RetireLocked signals a worker while it holds fLock, so the order is fLock first, then
        // Lock. Taking fLock below with Lock still held would reverse that and could deadlock.
        l.unlock();
        if (item) {
          std::lock_guard<std::mutex> pl(Pool->fLock);
          Pool->fAbandoned.push_back(item);
        }
        break;
      }
    }
    while (item) {
      // Read before the run because the item may be recycled once it is released below, while
      // WorkerDone still needs to know whether it held a busy slot.
      const TQZWorkType type = item->fWorkType;
      Current = item;
      CallHook(gInstallHook, Id, item->fContext);
      item->Run();
      std::shared_ptr<TQZThreadContext> none;
      CallHook(gClearHook, Id, none);
      // Cleared before the release, so that CurrentWorkerItem and BeginWaitSlot never look at an
      // item that may already be back in the cache.
      Current = nullptr;
      item->Release();  // the pool's scheduling reference
      bool retired = false;
      item = Pool->WorkerDone(this, type, retired);
      if (retired) {
        tWorker = nullptr;
        return;
      }
    }
  }
  tWorker = nullptr;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------
// Construction and destruction

TQZThreadPool::TQZThreadPool(int64_t threads, int64_t maxThreads)
    : TQZThreadPool(MakeOptions(threads, maxThreads)) {}

// With 8 processors the defaults are 16 busy slots, 4096 workers at most and 256 parked ones. A
// MaxThreads of 0 is a real setting (park nobody), while 0 for the other numbers selects the
// default. The limits use fProcessorCount, so it must stay declared before them in the class.
TQZThreadPool::TQZThreadPool(const TQZThreadPoolOptions& options)
    : fLink(std::make_shared<detail::TPoolLink>()),
      fIdle(0),
      fQueue(kItemCacheCapacity),
      fCache(0),
      fProcessorCount(options.ProcessorCount > 0 ? options.ProcessorCount : SystemProcessorCount()),
      fThreads(options.Threads > 0 ? options.Threads : 2 * fProcessorCount),
      fThreadLimit(options.ThreadLimit > 0 ? options.ThreadLimit : 512 * fProcessorCount),
      fMaxThreads(options.MaxThreads >= 0 ? options.MaxThreads : 32 * fProcessorCount),
      fManualManager(options.ManualManager),
      fSampleCpu(options.SampleCpuUsage ? options.SampleCpuUsage : MakeSystemCpuSampler()),
      fManagerStarting(options.ManagerStarting),
      fOnDestroying(options.Destroying) {
  ListInit(fWorkers);
  fIdle.Trim(static_cast<int32_t>(std::min(fMaxThreads, fThreads)), 0, nullptr);
  // Published last, so that whoever finds the pool through the link finds its members set up.
  fLink->Pool.store(this, std::memory_order_release);
}

TQZThreadPool::~TQZThreadPool() {
  // Set before anything is torn down: from here on WorkerDone takes no further queued items,
  // RecycleItem stops filling the cache and AcquireWorker creates no new worker.
  fDestroying.store(true, std::memory_order_seq_cst);
  // A waiter that took an item back under the link's lock finishes starting it now; later
  // ones see fDestroying and start no worker.
  { std::unique_lock<std::shared_mutex> barrier(fLink->Lock); }
  if (fOnDestroying) {
    // A destructor is noexcept by default, so an exception that left the hook would end the
    // process.
    try {
      fOnDestroying();
    } catch (...) {
      LogCurrentException(llError, "Thread pool destruction hook failed");
    }
  }

  // The manager.
  LockInt32(fManagerState, kLockedCell);
  const bool hasManager = fManager.joinable();
  // Any state but 0 makes SignalManager believe a manager is running, so tasks that still queue
  // work during the shutdown start no second one. A manager that reads 2 at the end of its cycle
  // also goes on, instead of moving fManager away under the join below.
  fManagerState.store(2, std::memory_order_release);
  if (hasManager) {
    {
      // The flag changes under the wait lock, so it cannot slip in between the manager's test of
      // it and its going to sleep, which would cost a full wait period.
      std::lock_guard<std::mutex> l(fManagerWaitLock);
      fManagerStop = true;
    }
    fManagerWake.notify_all();
    fManager.join();
  }

  // Every worker ends; a running task finishes first.
  std::vector<TWorker*> workers;
  {
    std::lock_guard<std::mutex> l(fLock);
    ListForEach(fWorkers, [&](TQZListNode* n) { workers.push_back(static_cast<TWorker*>(n)); });
    ListInit(fWorkers);
    fWorkerCount = 0;
    fWorkersCollected = true;  // a worker retiring from now on is ours to join
  }
  // Signalled outside fLock, since workers may need that lock to finish their current task. All
  // get the order before the first join, so they wind down side by side.
  for (TWorker* w : workers) w->Signal(nullptr, true);
  std::vector<TQZWorkItem*> leftOver;
  for (TWorker* w : workers) {
    if (w->Thread.joinable()) w->Thread.join();
    // An item handed to a worker that had already ended.
    if (TQZWorkItem* given = std::exchange(w->Given, nullptr)) leftOver.push_back(given);
    delete w;
  }
  // Workers retired earlier are joined before fAbandoned is read below, because an ending worker
  // may still add an item to it.
  JoinZombies();

  // Items still waiting lose their pool; their waiters wake up and raise.
  {
    std::unique_lock<std::shared_mutex> l(fLink->Lock);
    fLink->Pool.store(nullptr, std::memory_order_seq_cst);
  }
  std::vector<TQZWorkItem*> abandoned = std::move(leftOver);
  {
    std::lock_guard<std::mutex> l(fLock);
    abandoned.insert(abandoned.end(), fAbandoned.begin(), fAbandoned.end());
    fAbandoned.clear();
  }
  void* p = nullptr;
  while (fQueue.DequeueAssigned(p)) abandoned.push_back(static_cast<TQZWorkItem*>(p));
  for (TQZWorkItem* item : abandoned) {
    item->fQueueIndex.store(-1, std::memory_order_release);
    item->Abandon();
    item->Release();
  }
  while (fCache.Pop(p)) static_cast<TQZWorkItem*>(p)->Free();
}

TQZThreadPool* TQZThreadPool::GetGlobal() {
  if (TQZThreadPool* pool = gGlobalPool.load(std::memory_order_acquire)) return pool;
  // Threads that race here may each build a pool; PublishOnce keeps one and the others are
  // deleted. That is why the pointer is read again below instead of returning the one created
  // here.
  PublishOnce(gGlobalPool, new TQZThreadPool(0, -1), [](TQZThreadPool* loser) { delete loser; });
  return gGlobalPool.load(std::memory_order_acquire);
}

// The pointer is taken out before the pool is destroyed, so later calls to GetGlobal do not find
// it. Without a pool this deletes null, which does nothing.
void FinalizeThreadPool() noexcept { delete gGlobalPool.exchange(nullptr); }

void TQZThreadPool::SetQueueFailureForTesting(int64_t task) noexcept {
  gQueueFailure.store(task, std::memory_order_release);
}

bool TQZThreadPool::QueueFailureForTesting(size_t task) noexcept {
  // Unarmed (always outside the tests): one plain read, no write to the shared line.
  if (gQueueFailure.load(std::memory_order_relaxed) < 0) return false;
  // Armed with 2, queueings 0 and 1 find a different number and go on; number 2 swaps it for -1
  // and fails. The exchange lets just one of several concurrent askers win.
  int64_t armed = static_cast<int64_t>(task);
  return gQueueFailure.compare_exchange_strong(armed, -1, std::memory_order_acq_rel);
}

void RunPoolTasks(int64_t count, int64_t workers, const std::function<void(int64_t)>& task,
                  bool callerTakesPart, TQZQueueMode mode) {
  // One place per task, so the threads write to different elements and need no lock. A negative
  // count gives an empty vector.
  std::vector<std::exception_ptr> failures(static_cast<size_t>(std::max<int64_t>(count, 0)));
  std::atomic<int64_t> next{0};
  auto work = [&] {
    // The shared counter hands out each index once: with count 3 the callers draw 0, 1 and 2, and
    // whoever draws 3 or more stops.
    for (int64_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      try {
        task(i);
      } catch (...) {
        failures[static_cast<size_t>(i)] = std::current_exception();
      }
    }
  };
  // Number of pool workers to queue. For count 10 and workers 4 it is 4, or 3 when the caller
  // takes part; for count 1 with the caller taking part it is 0. A workers value below 1 counts as
  // 1.
  const int64_t n = std::min(count, std::max<int64_t>(1, workers)) - (callerTakesPart ? 1 : 0);
  std::vector<Ref<IQZWorkItem>> items;
  // Reserved up front so that push_back cannot fail after a worker was queued. Its reference would
  // be lost, and nobody would wait for a worker that uses this frame.
  items.reserve(static_cast<size_t>(std::max<int64_t>(n, 0)));
  TQZThreadPool* pool = TQZThreadPool::GetGlobal();
  try {
    for (int64_t w = 0; w < n; ++w) {
      if (TQZThreadPool::QueueFailureForTesting(static_cast<size_t>(w))) throw std::bad_alloc();
      items.push_back(pool->QueueExecutable(work, mode));
    }
  } catch (...) {
    // The workers queued use this frame: they take no further task and end before the
    // failure leaves.
    next.store(count, std::memory_order_relaxed);
    WaitForAllNoThrow(items);
    throw;
  }
  // The lambda keeps a task's exception in failures, so a failing task cannot leave this frame
  // before the wait below.
  if (callerTakesPart) work();
  WaitForAllAndRaise(items);
  // Scanned from index 0, so the lowest failed task decides which exception leaves, whatever the
  // order in time.
  for (const std::exception_ptr& e : failures)
    if (e) std::rethrow_exception(e);
}

// Joins and frees retired workers and ended managers. The lists are swapped out under fLock and
// joined without it, since a thread that is still ending may need fLock. The calling thread cannot
// join itself, so its own entry is put back for a later call.
void TQZThreadPool::JoinZombies() {
  std::vector<std::thread> threads;
  std::vector<TWorker*> workers;
  {
    std::lock_guard<std::mutex> l(fLock);
    threads.swap(fZombieThreads);
    workers.swap(fZombieWorkers);
  }
  const std::thread::id self = std::this_thread::get_id();
  std::vector<std::thread> keepThreads;
  std::vector<TWorker*> keepWorkers;
  for (std::thread& t : threads) {
    if (t.get_id() == self) {
      keepThreads.push_back(std::move(t));
    } else if (t.joinable()) {
      t.join();
    }
  }
  for (TWorker* w : workers) {
    if (w->Thread.get_id() == self) {
      keepWorkers.push_back(w);
      continue;
    }
    if (w->Thread.joinable()) w->Thread.join();
    delete w;
  }
  if (!keepThreads.empty() || !keepWorkers.empty()) {
    std::lock_guard<std::mutex> l(fLock);
    for (auto& t : keepThreads) fZombieThreads.push_back(std::move(t));
    for (TWorker* w : keepWorkers) fZombieWorkers.push_back(w);
  }
}

// ---------------------------------------------------------------------------------------
// Items

TQZWorkItem* TQZThreadPool::NewItem() {
  void* p = nullptr;
  if (fCache.Pop(p)) return static_cast<TQZWorkItem*>(p);
  return New<TQZWorkItem>(fLink);
}

void TQZThreadPool::RecycleItem(TQZWorkItem* item) noexcept {
  // The destructor empties the cache once at its end, so items that come back during the shutdown
  // are freed directly.
  if (fDestroying.load(std::memory_order_acquire)) {
    item->Free();
    return;
  }
  // Reset comes before the push because another thread may pop the item the moment it is in the
  // cache.
  item->Reset();
  // A failed push is not an error here: the item falls through to Free, as it does when the cache
  // is full.
  try {
    if (fCache.Count() < kItemCacheCapacity) {
      fCache.Push(item);
      return;
    }
  } catch (...) {
  }
  item->Free();
}

void TQZThreadPool::QueueMethod(Ref<IQZWorkItem>& item, TQZNotifyMethod method, TQZQueueMode mode) {
  TQZWorkItem* it = NewItem();
  it->fMethod = method;
  QueueItem(item, it, mode);
}

void TQZThreadPool::QueueProc(Ref<IQZWorkItem>& item, TQZArgsMethod method,
                              std::span<const TVarRec> args, TQZQueueMode mode) {
  TQZWorkItem* it = NewItem();
  // An immediate run ends before this call returns, so the lambda may refer to the caller's
  // arguments. A queued one outlives them and needs its own copy.
  if (mode == qmImmediate) {
    it->fProc = [method, args] { method.Code(method.Data, args); };
  } else {
    TQZTaggedArgumentListData copy;
    try {
      // Until QueueItem the fresh item belongs to nobody else, so a failed copy has to give it
      // back here.
      CopyTaggedArguments(copy, args);
    } catch (...) {
      RecycleItem(it);
      throw;
    }
    it->fProc = [method, copy = std::move(copy)] { method.Code(method.Data, copy.Args); };
  }
  QueueItem(item, it, mode);
}

void TQZThreadPool::QueueExecutable(Ref<IQZWorkItem>& item, TQZProc proc, TQZQueueMode mode) {
  TQZWorkItem* it = NewItem();
  it->fProc = std::move(proc);
  QueueItem(item, it, mode);
}

// The caller receives the reference only after scheduling, so the task may run before the caller's
// variable is set. A task that reads that variable needs the overload with an item argument.
Ref<IQZWorkItem> TQZThreadPool::QueueMethod(TQZNotifyMethod method, TQZQueueMode mode) {
  Ref<IQZWorkItem> item;
  QueueMethod(item, method, mode);
  return item;
}

Ref<IQZWorkItem> TQZThreadPool::QueueProc(TQZArgsMethod method, std::span<const TVarRec> args,
                                          TQZQueueMode mode) {
  Ref<IQZWorkItem> item;
  QueueProc(item, method, args, mode);
  return item;
}

Ref<IQZWorkItem> TQZThreadPool::QueueExecutable(TQZProc proc, TQZQueueMode mode) {
  Ref<IQZWorkItem> item;
  QueueExecutable(item, std::move(proc), mode);
  return item;
}

void TQZThreadPool::QueueItem(Ref<IQZWorkItem>& item, TQZWorkItem* custom, TQZQueueMode mode) {
  custom->fWorkType = mode == qmBackground ? wtBackground : wtDefault;
  // The caller's reference first, so that the item outlives the owner's reference we
  // hand over to it below.
  item = Ref<IQZWorkItem>(custom);
  if (mode == qmImmediate) {
    custom->Run();  // no hooks, no worker, no busy slot
    return;
  }
  Enqueue(custom, mode);
}

void TQZThreadPool::RunMethodAndWait(TQZNotifyMethod method, TQZQueueMode mode) {
  Ref<IQZWorkItem> item;
  QueueMethod(item, method, mode);
  if (mode == qmImmediate) item->WaitForAndRaise(kWaitInfinite);
}

// ---------------------------------------------------------------------------------------
// Scheduling

void TQZThreadPool::Enqueue(TQZWorkItem* item, TQZQueueMode mode) {
  item->AddRef();  // the pool's scheduling reference, released after the run
  const bool forced = mode == qmStart || mode == qmBackground;
  TWorker* worker = nullptr;
  try {
    worker = AcquireWorker(item->fWorkType, forced);
  } catch (...) {
    // Nothing was scheduled, so no worker will drop the reference taken above.
    item->Release();
    throw;
  }
  if (worker) {
    // Captured before the item is given away: the worker may start on it as soon as it is
    // signalled.
    CallHook(gCaptureHook, worker->Id, item->fContext);
    GiveItem(worker, item);
    return;
  }
  // No worker is known yet, hence the empty thread identifier. The capture must happen now, on the
  // submitting thread, because the item will be handed over from another one.
  CallHook(gCaptureHook, std::thread::id(), item->fContext);
  Requeue(item);
  SignalManager();
  // A worker may have given its slot back between our limit test and the append: re-check
  // so that the item does not wait for the manager while a slot is free.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // The fence above pairs with the one in WorkerDone. Either this thread sees the lowered busy
  // count or the finishing worker sees the queued item, so at least one of them dispatches it.
  if (fBusyCount.load(std::memory_order_seq_cst) < fThreads) DispatchFreedSlot();
}

void TQZThreadPool::Requeue(TQZWorkItem* item) {
  item->fQueueIndex.store(-2, std::memory_order_release);  // queued, slot not yet known
  const int32_t index = fQueue.Enqueue(item);
  int32_t expected = -2;
  // A worker may dequeue the item and store -1 before Enqueue has returned its index. The exchange
  // then fails and leaves the -1; a plain store would mark a running item as queued. Since the
  // item may even have finished by now, the caller must hold a reference of its own.
  item->fQueueIndex.compare_exchange_strong(expected, index, std::memory_order_acq_rel);
}

// Takes a busy slot for default work, then an idle or new worker. When it returns null the caller
// holds no slot. A worker it returns must be passed to GiveItem or ReleaseAcquired, or both worker
// and slot are lost to the pool. forced skips the busy limit, not the cap on workers.
TQZThreadPool::TWorker* TQZThreadPool::AcquireWorker(TQZWorkType type, bool forced) {
  if (type == wtDefault) {
    if (forced) {
      fBusyCount.fetch_add(1, std::memory_order_seq_cst);
    } else {
      int64_t busy = fBusyCount.load(std::memory_order_seq_cst);
      // Test and increment are one exchange, so unforced callers never push the count past the
      // limit. With limit 16 and 15 busy, two callers race: one makes it 16, the other reloads 16
      // and returns null.
      for (uint32_t attempt = 0;; attempt = NextSpinAttempt(attempt)) {
        if (busy >= fThreads) return nullptr;
        if (fBusyCount.compare_exchange_weak(busy, busy + 1, std::memory_order_seq_cst)) break;
        SpinBackoff(attempt);
      }
    }
  }
  void* p = nullptr;
  if (fIdle.Pop(p)) return static_cast<TWorker*>(p);

  // A new worker, within the hard cap on workers.
  {
    std::lock_guard<std::mutex> l(fLock);
    if (fDestroying.load(std::memory_order_seq_cst)) {
      if (type == wtDefault) fBusyCount.fetch_sub(1, std::memory_order_seq_cst);
      return nullptr;
    }
    if (fWorkerCount >= fThreadLimit) {
      fLimitReached.store(true, std::memory_order_release);
      if (type == wtDefault) fBusyCount.fetch_sub(1, std::memory_order_seq_cst);
      return nullptr;
    }
    // Counted before the thread exists, because fLock is free while the thread is created and
    // other callers must already see this worker against the cap.
    ++fWorkerCount;  // reserved
  }
  auto* worker = new TWorker(this);
  try {
    worker->Thread = std::thread([worker] { worker->Loop(); });
  } catch (...) {
    delete worker;
    std::lock_guard<std::mutex> l(fLock);
    --fWorkerCount;
    if (type == wtDefault) fBusyCount.fetch_sub(1, std::memory_order_seq_cst);
    throw;
  }
  worker->Id = worker->Thread.get_id();
  std::lock_guard<std::mutex> l(fLock);
  ListInsertBefore(fWorkers, worker, &fWorkers.Head);
  // The flag goes up with the last permitted worker, not first with the refused one, so
  // BeginWaitSlot sees it at once.
  if (fWorkerCount >= fThreadLimit) fLimitReached.store(true, std::memory_order_release);
  return worker;
}

// Undoes AcquireWorker when no item was left for the worker. Must be called without fLock, which
// MaxThreads takes. A failed push retires the worker, so it does not stay alive with nobody able
// to reach it.
void TQZThreadPool::ReleaseAcquired(TWorker* worker, TQZWorkType type) noexcept {
  if (type == wtDefault) fBusyCount.fetch_sub(1, std::memory_order_seq_cst);
  bool parked = false;
  try {
    if (fIdle.Count() < MaxThreads()) {
      fIdle.Push(worker);
      parked = true;
    }
  } catch (...) {
  }
  if (!parked) {
    std::lock_guard<std::mutex> l(fLock);
    RetireLocked(worker);
  }
}

void TQZThreadPool::GiveItem(TWorker* worker, TQZWorkItem* item) noexcept {
  worker->Signal(item, false);
}

// Needs fLock held, and a worker that is neither parked nor running an item for anyone else. It
// moves the worker to the zombies, where a later JoinZombies joins and deletes it, and frees its
// place under the cap.
void TQZThreadPool::RetireLocked(TWorker* worker) {
  if (fWorkersCollected) {
    // The destructor took the worker list already: it ends, joins and frees this worker.
    worker->Signal(nullptr, true);
    return;
  }
  ListRemove(worker);
  --fWorkerCount;
  if (fWorkerCount < fThreadLimit) fLimitReached.store(false, std::memory_order_release);
  fZombieWorkers.push_back(worker);
  worker->Signal(nullptr, true);
}

TQZWorkItem* TQZThreadPool::WorkerDone(TWorker* worker, TQZWorkType type, bool& retired) {
  retired = false;
  // The worker goes back to its wait, where the destructor's order to end reaches it. Queued items
  // stay for the destructor to abandon.
  if (fDestroying.load(std::memory_order_acquire)) return nullptr;
  // Being over the limit matters only when the processors are loaded. With limit 16, 18 busy and
  // usage 60, the worker keeps its slot and takes the next item; at 97 it gives the slot back. An
  // unknown usage of -1 counts as low.
  bool over = fBusyCount.load(std::memory_order_seq_cst) > fThreads;
  if (over && fCpuUsage.load(std::memory_order_acquire) < 95) {
    over = false;
    SignalManager();
  }
  bool gaveBack = false;
  if (over && type == wtDefault) {
    int64_t busy = fBusyCount.load(std::memory_order_seq_cst);
    // The surplus is tested again at each attempt: with 18 busy and limit 16, two workers give
    // their slots back, and a third finds 16, keeps its slot and goes on to the queue.
    for (uint32_t attempt = 0; busy > fThreads; attempt = NextSpinAttempt(attempt)) {
      if (fBusyCount.compare_exchange_weak(busy, busy - 1, std::memory_order_seq_cst)) {
        gaveBack = true;
        break;
      }
      SpinBackoff(attempt);
    }
    over = gaveBack;
  }
  if (!over) {
    void* p = nullptr;
    if (fQueue.DequeueAssigned(p)) {
      auto* next = static_cast<TQZWorkItem*>(p);
      next->fQueueIndex.store(-1, std::memory_order_release);
      // The slot passes to the next item; it is taken or given back when the work types
      // differ, so the busy count never drifts.
      if (type == wtDefault && next->fWorkType == wtBackground)
        fBusyCount.fetch_sub(1, std::memory_order_seq_cst);
      else if (type == wtBackground && next->fWorkType == wtDefault)
        fBusyCount.fetch_add(1, std::memory_order_seq_cst);
      return next;
    }
  }
  if (!gaveBack && type == wtDefault) fBusyCount.fetch_sub(1, std::memory_order_seq_cst);
  bool parked = false;
  try {
    if (fIdle.Count() < MaxThreads()) {
      // Once pushed, the worker may be popped and signalled by another thread at any moment, so
      // nothing below touches it on this path.
      fIdle.Push(worker);
      parked = true;
    }
  } catch (...) {
  }
  if (!parked) {
    std::lock_guard<std::mutex> l(fLock);
    RetireLocked(worker);
    retired = true;
    // RetireLocked signalled the worker; it is this thread, which leaves its loop now.
  }
  // Work queued while this worker was giving its slot back must not wait for the manager.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (fQueue.Count() > 0 && fBusyCount.load(std::memory_order_seq_cst) < fThreads)
    DispatchFreedSlot();
  return nullptr;
}

// Fills free slots from the queue until the slots, the workers or the items run out. The worker is
// taken first, because an item dequeued without one would have to be queued again and lose its
// place.
void TQZThreadPool::DispatchFreedSlot() {
  while (!fDestroying.load(std::memory_order_acquire) && fQueue.Count() > 0) {
    TWorker* worker = nullptr;
    try {
      worker = AcquireWorker(wtDefault, false);
    } catch (...) {
      return;  // no thread now: the manager or a finishing worker takes the item later
    }
    if (!worker) return;
    void* p = nullptr;
    if (!fQueue.DequeueAssigned(p)) {
      ReleaseAcquired(worker, wtDefault);
      return;
    }
    auto* item = static_cast<TQZWorkItem*>(p);
    item->fQueueIndex.store(-1, std::memory_order_release);
    // The slot was taken before the type of the item was known. Background work does not count, so
    // the slot goes back and the loop can use it for the next item.
    if (item->fWorkType == wtBackground) fBusyCount.fetch_sub(1, std::memory_order_seq_cst);
    GiveItem(worker, item);
  }
}

TQZThreadPool* TQZThreadPool::BeginWaitSlot() {
  TWorker* worker = detail::CurrentWorker();
  // The calling thread holds a slot only if it runs a default item. SlotReleased covers a wait
  // inside a wait: a second release would lower the count twice for one task.
  if (!worker || !worker->Current || worker->Current->fWorkType != wtDefault ||
      worker->SlotReleased)
    return nullptr;
  TQZThreadPool* pool = worker->Pool;
  if (pool->fLimitReached.load(std::memory_order_acquire)) return nullptr;
  worker->SlotReleased = true;
  pool->fBusyCount.fetch_sub(1, std::memory_order_seq_cst);
  try {
    // The slot is already given back here, so a failure must not leave this method: the caller
    // needs the returned pool to restore the count in EndWaitSlot.
    pool->DispatchFreedSlot();
  } catch (...) {
  }
  return pool;
}

// Must run on the thread that called BeginWaitSlot, with its result. The slot is taken back
// without testing the limit: at 16 of 16 the waiter leaves 15, a queued task makes it 16, and the
// end of the wait makes it 17. WorkerDone deals with the surplus.
void TQZThreadPool::EndWaitSlot(TQZThreadPool* pool) noexcept {
  if (!pool) return;
  pool->fBusyCount.fetch_add(1, std::memory_order_seq_cst);
  if (TWorker* worker = detail::CurrentWorker()) worker->SlotReleased = false;
}

bool TQZThreadPool::StartTaken(TQZWorkItem* item) {
  if (fDestroying.load(std::memory_order_seq_cst)) return false;
  TWorker* worker = nullptr;
  try {
    // Forced, so the item starts even past the busy limit. No reference is added: the worker's
    // release drops the one Enqueue took. On false the item is in neither the queue nor a worker,
    // and is still the caller's to handle.
    worker = AcquireWorker(item->fWorkType, true);
  } catch (...) {
    return false;
  }
  if (!worker) return false;
  CallHook(gCaptureHook, worker->Id, item->fContext);
  GiveItem(worker, item);
  return true;
}

bool TQZThreadPool::TakeBack(TQZWorkItem* item, int32_t hint) noexcept {
  try {
    return fQueue.Remove(item, hint);
  } catch (...) {
    return false;  // the queue is finalised: the pool is going away
  }
}

void TQZThreadPool::SetMaxThreads(int64_t maxThreads) {
  // Called before fLock is taken, because it locks that mutex itself.
  JoinZombies();
  if (maxThreads < 0) maxThreads = 32 * fProcessorCount;
  std::lock_guard<std::mutex> l(fLock);
  if (maxThreads == fMaxThreads) return;
  const int64_t old = fMaxThreads;
  fMaxThreads = maxThreads;
  try {
    // Runs under fLock because the callback is RetireLocked. With 16 threads, a maximum of 100
    // passes 16 and 100, and a maximum of 8 passes 8 twice. The stack counts in 32 bits, hence the
    // clamp.
    fIdle.Trim(static_cast<int32_t>(std::min(maxThreads, fThreads)),
               static_cast<int32_t>(std::min<int64_t>(maxThreads, INT32_MAX)),
               [this](void* p) { RetireLocked(static_cast<TWorker*>(p)); });
  } catch (...) {
    fMaxThreads = old;
    throw;
  }
}

int64_t TQZThreadPool::MaxThreads() const {
  std::lock_guard<std::mutex> l(fLock);
  return fMaxThreads;
}

int64_t TQZThreadPool::WorkerCount() const {
  std::lock_guard<std::mutex> l(fLock);
  return fWorkerCount;
}

bool TQZThreadPool::LimitReached() const { return fLimitReached.load(std::memory_order_acquire); }

int32_t TQZThreadPool::ManagerState() const noexcept {
  for (uint32_t attempt = 0;; attempt = NextSpinAttempt(attempt)) {
    const int32_t s = fManagerState.load(std::memory_order_acquire);
    // kLockedCell only marks that another thread is changing the state; it is waited out and never
    // returned.
    if (s != kLockedCell) return s;
    SpinBackoff(attempt);
  }
}

// ---------------------------------------------------------------------------------------
// The manager

void TQZThreadPool::SignalManager() noexcept {
  // The cell is both state and lock: LockInt32 returns the old state, and the store of a new one
  // unlocks it. Each path from here must therefore store a state, or the next caller spins for
  // good.
  const int32_t old = LockInt32(fManagerState, kLockedCell);
  if (old != 0) {
    fManagerState.store(2, std::memory_order_release);
    return;
  }
  // The countdowns belong to the manager's cycle while one runs; they are set here only because
  // the state was 0.
  fDispatchCountdown = 10;
  fIdleCountdown = 60;
  try {
    if (fManagerStarting) fManagerStarting();
    if (!fManualManager && !fDestroying.load(std::memory_order_acquire))
      fManager = std::thread([this] { ManagerLoop(); });
  } catch (...) {
    // Queued work still moves on as workers finish; the next signal tries again.
    fManagerState.store(0, std::memory_order_release);
    LogCurrentException(llError, "Thread pool manager could not be started");
    return;
  }
  fManagerState.store(1, std::memory_order_release);
}

void TQZThreadPool::ManagerLoop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> l(fManagerWaitLock);
      // True means stop, and ends the wait at once; a time-out returns false and leads to a cycle.
      if (fManagerWake.wait_for(l, std::chrono::milliseconds(500), [this] { return fManagerStop; }))
        return;
    }
    if (!ManagerCycle()) return;
  }
}

bool TQZThreadPool::RunManagerCycle() { return ManagerCycle(); }

// One half-second step. Both countdowns count cycles: 10 of them are five seconds without a
// dispatch or a retirement, 60 are thirty seconds without work, after which the manager ends
// itself.
bool TQZThreadPool::ManagerCycle() {
  JoinZombies();
  --fDispatchCountdown;
  --fIdleCountdown;
  int32_t usage = -1;
  try {
    // An unknown usage stays -1, which passes the test for under 80 below, so queued work still
    // moves on when sampling fails.
    usage = fSampleCpu ? fSampleCpu() : -1;
  } catch (...) {
    usage = -1;
  }
  fCpuUsage.store(usage, std::memory_order_release);

  if (usage < 80 && fQueue.Count() > 0) {
    // The worker first: at the cap on workers the item stays at the head of the queue, where
    // a finishing worker or an infinite waiter takes it.
    TWorker* worker = nullptr;
    try {
      // Asked for as background so that no busy slot is taken yet. If the item turns out to be
      // default work, it is counted below without testing the limit, which is how the pool grows
      // past it.
      worker = AcquireWorker(wtBackground, true);
    } catch (...) {
      LogCurrentException(llError, "Thread pool worker could not be started");
    }
    if (worker) {
      void* p = nullptr;
      if (fQueue.DequeueAssigned(p)) {
        auto* item = static_cast<TQZWorkItem*>(p);
        item->fQueueIndex.store(-1, std::memory_order_release);
        if (item->fWorkType == wtDefault) fBusyCount.fetch_add(1, std::memory_order_seq_cst);
        GiveItem(worker, item);  // the context captured at scheduling stays
      } else {
        ReleaseAcquired(worker, wtBackground);
      }
    }
    fDispatchCountdown = 10;
    fIdleCountdown = 60;
  }

  if (fDispatchCountdown <= 0) {
    bool retired = false;
    {
      std::lock_guard<std::mutex> l(fLock);
      void* p = nullptr;
      // The surplus is tested before the pop, so no worker leaves the idle stack without reason.
      // With 16 threads and 18 workers, two of them parked, one retires now and the other ten
      // cycles later.
      if (fWorkerCount > fThreads && fIdle.Pop(p)) {
        RetireLocked(static_cast<TWorker*>(p));
        retired = true;
      }
    }
    if (retired) {
      fDispatchCountdown = 10;
      fIdleCountdown = 60;
    }
  }

  // A 2 means work was signalled since the last cycle, so the idle period starts again. Holding
  // the cell while deciding to end means a signal comes either before the decision or after the
  // state is 0, when it starts a new manager.
  const int32_t state = LockInt32(fManagerState, kLockedCell);
  if (state == 2) {
    fIdleCountdown = 60;
    fManagerState.store(1, std::memory_order_release);
    return true;
  }
  if (fIdleCountdown <= 0) {
    // The manager cannot join itself, so its handle goes to the zombies. It must be gone before
    // the state turns 0: SignalManager then assigns fManager, and assigning over a joinable thread
    // ends the process. Manual pools have no handle to move.
    if (fManager.joinable()) {
      std::lock_guard<std::mutex> l(fLock);
      fZombieThreads.push_back(std::move(fManager));
    }
    fManagerState.store(0, std::memory_order_release);
    return false;
  }
  fManagerState.store(state, std::memory_order_release);
  return true;
}

// ---------------------------------------------------------------------------------------
// Processor usage from the kernel's cumulative counters.

std::function<int32_t()> MakeSystemCpuSampler() {
  struct TTimes {
    uint64_t Busy = 0;
    uint64_t Total = 0;
  };
  auto read = []() -> std::pair<bool, TTimes> {
    FILE* f = std::fopen("/proc/stat", "r");
    if (!f) return {false, {}};
    unsigned long long v[8] = {};
    const int n = std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2],
                              &v[3], &v[4], &v[5], &v[6], &v[7]);
    std::fclose(f);
    // The first four counters include the idle time needed below; the later ones are optional, and
    // fields that were not read stay 0.
    if (n < 4) return {false, {}};
    TTimes t;
    for (int i = 0; i < n; ++i) t.Total += v[i];
    // For counters 100, 0, 50, 800, 50, 0, 0, 0 the total is 1000 and the idle part 850, which
    // leaves 150 busy.
    const uint64_t idle = v[3] + (n > 4 ? v[4] : 0);  // idle and I/O wait
    t.Busy = t.Total - idle;
    return {true, t};
  };
  // The first reading is taken now, so the first call of the sampler already covers an interval.
  // The shared pointer lets copies of the returned function use one baseline.
  auto previous = std::make_shared<TTimes>(read().second);
  return [read, previous]() -> int32_t {
    auto [ok, now] = read();
    // The baseline stays as it was, so the next successful call covers the longer interval.
    if (!ok) return -1;
    const uint64_t total = now.Total - previous->Total;
    const uint64_t busy = now.Busy - previous->Busy;
    *previous = now;
    // Two calls within one counter tick see no progress; returning here avoids a division by zero.
    // Otherwise 50 busy out of 200 gives 25.
    if (total == 0) return 0;
    return static_cast<int32_t>(busy * 100 / total);
  };
}

}  // namespace qz
