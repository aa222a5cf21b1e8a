/*
 * Runs a piece of work once, records its outcome and lets other threads wait for it, subscribe to
 * its end or collect its exception. Run executes the item and passes to Finish, which sets the
 * finished flag and the event under the item's lock and then calls the subscribers outside it. A
 * waiter may take a queued item back from its pool and run it in its own thread, so items can
 * nest; a thread-local chain tracks that nesting. When the reference count falls to one, the item
 * is recycled. The free functions at the end wait for groups of items, or queue calls together
 * with execution-context values.
 */
#include "core/threads/work_item.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "core/base/interfaces.h"
#include "core/log/log.h"
#include "core/threads/atomics.h"
#include "core/threads/execution_context.h"
#include "core/threads/thread_pool.h"

namespace qz {

namespace {

constexpr TQZMessage<0> SPoolDeleted =
    "The task cannot be completed because the thread pool containing it has been deleted";
constexpr TQZMessage<0> SSelfWait =
    "Failed to wait for completion of the same task inside the task";
constexpr TQZMessage<0> STaskNotInitialized = "Reference to task object not initialized";
constexpr TQZMessage<0> SSubtasksFailed = "One or several subtasks failed";

// The innermost item running in this thread (items run inline by waiters nest).
thread_local TQZWorkItem* tRunning = nullptr;

// Calls the wrapped delegate once, however often it is invoked: the end of a task can reach a
// subscriber both through the notification and through a late ContinueWith.
class TOnceNotifyDelegate : public TQZImplements<TQZCustomInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TOnceNotifyDelegate, TQZCustomInterfacedObject)

 public:
  explicit TOnceNotifyDelegate(IQZNotifyDelegate* inner) : fInner(inner) {}
  void Invoke() override {
    // The exchange returns false to the first caller only, so of two threads arriving together
    // exactly one reaches the inner delegate.
    if (!fFired.exchange(true, std::memory_order_acq_rel)) fInner->Invoke();
  }

 private:
  Ref<IQZNotifyDelegate> fInner;
  std::atomic<bool> fFired{false};
};

// ContinueWithEx's proxy. It holds the item uncounted: the item owns the subscription, so a
// counted reference would keep the item from ever returning to its pool.
class TSuccessDelegateProxy : public TQZImplements<TQZCustomInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TSuccessDelegateProxy, TQZCustomInterfacedObject)

 public:
  TSuccessDelegateProxy(TQZWorkItem* item, IQZBooleanDelegate* delegate)
      : fItem(item), fDelegate(delegate) {}
  void Invoke() override {
    // Run sets the failure flag before it finishes the item, so the value is final here: true
    // means success.
    if (fItem && fDelegate) fDelegate->Invoke(!fItem->get_Failed());
  }

 private:
  TQZWorkItem* fItem;
  Ref<IQZBooleanDelegate> fDelegate;
};

// Holds a counted reference, unlike the proxy above, so the item cannot be recycled while this
// delegate lives.
class TQZWorkItemRaiseExceptionDelegate
    : public TQZImplements<TQZCustomInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TQZWorkItemRaiseExceptionDelegate, TQZCustomInterfacedObject)

 public:
  explicit TQZWorkItemRaiseExceptionDelegate(IQZWorkItem* item) : fItem(item) {}
  void Invoke() override {
    if (fItem) fItem->RaiseException();
  }

 private:
  Ref<IQZWorkItem> fItem;
};

// Gives the calling worker's busy slot back for the duration of a wait.
class TWaitSlot {
 public:
  TWaitSlot() : fPool(TQZThreadPool::BeginWaitSlot()) {}
  // The destructor also runs when the wait throws, so the slot cannot be lost.
  ~TWaitSlot() { TQZThreadPool::EndWaitSlot(fPool); }
  TWaitSlot(const TWaitSlot&) = delete;
  TWaitSlot& operator=(const TWaitSlot&) = delete;

 private:
  TQZThreadPool* fPool;
};

}  // namespace

namespace detail {
// The subscription point of an item; notifies every subscriber, logging their errors, so that
// one failing subscriber neither silences the others nor reaches the worker.
class TWorkItemFinishedPoint : public TQZNotifyDelegateConnectionPoint {
  QZ_CLASS(TWorkItemFinishedPoint, TQZNotifyDelegateConnectionPoint)

 public:
  void NotifyAll() noexcept {
    // The inner handler covers a single subscriber, the outer one the walk itself. The method is
    // noexcept, so an exception leaving it would end the process.
    try {
      ForEachSink([](IQZConnectionSink* sink) {
        try {
          if (Ref<IQZNotifyDelegate> d = Ref<IQZConnectionSink>(sink).As<IQZNotifyDelegate>())
            d->Invoke();
        } catch (...) {
          LogCurrentException();
        }
      });
    } catch (...) {
      LogCurrentException();
    }
  }
};
}  // namespace detail

// ---------------------------------------------------------------------------------------
// TQZWorkItem

TQZWorkItem::TQZWorkItem(std::shared_ptr<detail::TPoolLink> link) : fLink(std::move(link)) {}

TQZWorkItem::~TQZWorkItem() {
  // Exchanging with nil means that a pointer already taken by DoDispose is not freed again.
  TQZHandle ev = fEvent.exchange(nullptr);
  if (ev) CloseHandleVar(ev);
  if (auto* point = fOnFinished.exchange(nullptr)) point->Free();
}

void TQZWorkItem::DoDispose() {
  fMethod = {};
  fProc = nullptr;
  fContext.reset();
  fException.Take();
  {
    std::lock_guard<std::mutex> l(fLock);
    fResult.reset();
  }
  if (auto* point = fOnFinished.exchange(nullptr)) point->Free();
  TQZImplements::DoDispose();
}

// Any release that leaves one reference sends the item back, so a caller must not touch the item
// after giving up its own reference.
int32_t TQZWorkItem::Release() noexcept {
  const int32_t remaining = TQZImplements::Release();
  // Only the owner's reference is left: the item goes back to its pool.
  if (remaining == 1) Recycle();
  return remaining;
}

void TQZWorkItem::Recycle() noexcept {
  if (IsDisposed()) return;
  if (IsRecyclable() && fLink) {
    // The shared lock keeps the pool from going away between reading the pointer and handing the
    // item over.
    std::shared_lock<std::shared_mutex> l(fLink->Lock);
    if (TQZThreadPool* pool = fLink->Pool.load(std::memory_order_acquire)) {
      pool->RecycleItem(this);
      return;
    }
  }
  // Reached with the link's lock already left: the lock lives in the link, and freeing the item
  // may drop the last hold on that.
  Free();
}

bool TQZWorkItem::HasPool() const noexcept { return PoolOrNil() != nullptr; }

// True means the caller now owns the run: it must call Run and then Release for the pool's
// scheduling reference. With start set, the pool is first asked to give the item to a worker, and
// true is returned only if it could not.
bool TQZWorkItem::TakeBackFromPool(bool start) {
  if (!fLink) return false;
  // The link's lock keeps the pool alive while it is used; its destructor clears the link
  // under the exclusive lock.
  std::shared_lock<std::shared_mutex> l(fLink->Lock);
  TQZThreadPool* pool = fLink->Pool.load(std::memory_order_seq_cst);
  if (!pool) {
    l.unlock();
    if (start) CreateNamedSenderError(TQZThreadPool::StaticClass(), SPoolDeleted)->Raise();
    CreateSenderError(this, SPoolDeleted)->Raise();
  }
  // The exchange lets one thread claim the queue position. A second waiter reads -1 and gets
  // false, and so does a caller whose item is not queued.
  const int32_t index = fQueueIndex.exchange(-1, std::memory_order_acq_rel);
  if (index == -1 || !pool->TakeBack(this, index)) return false;
  if (start && pool->StartTaken(this)) return false;
  return true;
}

TQZThreadPool* TQZWorkItem::PoolOrNil() const noexcept {
  return fLink ? fLink->Pool.load(std::memory_order_seq_cst) : nullptr;
}

// The method takes precedence over the proc. With neither set nothing happens and the item
// finishes as a success.
void TQZWorkItem::Execute() {
  if (fMethod) {
    fMethod.Code(fMethod.Data);
  } else if (fProc) {
    fProc();
  }
}

void TQZWorkItem::Run() noexcept {
  // If item A waits for B and runs it inline, the chain is B, then A. WaitFor walks it to detect
  // an item that waits for itself.
  fOuter = tRunning;
  tRunning = this;
  fStarted.store(true, std::memory_order_seq_cst);
  try {
    Execute();
  } catch (...) {
    // Stored before the failure flag is raised, so a thread that sees the flag finds the exception
    // in place.
    fException.Store(std::current_exception());
    fFailed.store(true, std::memory_order_seq_cst);
  }
  // Restored before Finish, so subscribers run with the outer item as the current one, and a
  // result they set goes to that item, not to this one.
  tRunning = fOuter;
  fOuter = nullptr;
  Finish();
}

void TQZWorkItem::Finish() noexcept {
  bool notify = false;
  detail::TWorkItemFinishedPoint* point = nullptr;
  {
    // ContinueWith subscribes under the same lock. Either its subscription is already counted
    // here, or it finds the item finished and invokes the delegate itself; no subscriber falls
    // between the two.
    std::lock_guard<std::mutex> l(fLock);
    fFinished.exchange(true, std::memory_order_seq_cst);
    if (TQZHandle ev = fEvent.load(std::memory_order_seq_cst)) SetEventHandle(ev);
    point = fOnFinished.load(std::memory_order_acquire);
    notify = point && point->SubscriptionCount() > 0;
  }
  // Subscribers run after the lock is left: one that subscribes again, waits or releases the
  // item cannot deadlock on it.
  if (notify) point->NotifyAll();
}

// Prepares the item for another use. The event and the subscription point are kept and only
// cleared, so the next use need not create them again.
void TQZWorkItem::Reset() noexcept {
  // -1 marks the item as not queued, so a waiter cannot claim it through an old position.
  fQueueIndex.store(-1, std::memory_order_release);
  fMethod = {};
  fProc = nullptr;
  fException.Take();
  {
    std::lock_guard<std::mutex> l(fLock);
    fResult.reset();
  }
  fStarted.store(false, std::memory_order_release);
  fFailed.store(false, std::memory_order_release);
  fFinished.store(false, std::memory_order_release);
  fContext.reset();
  fWorkType = wtDefault;
  if (TQZHandle ev = fEvent.load(std::memory_order_acquire)) ResetEventHandle(ev);
  if (auto* point = fOnFinished.load(std::memory_order_acquire)) point->UnadviseAll();
}

// Wakes waiters without marking the item finished. WaitFor recognises this state, signalled but
// neither finished nor in a pool, and raises the error about the deleted pool.
void TQZWorkItem::Abandon() noexcept {
  if (TQZHandle ev = fEvent.load(std::memory_order_seq_cst)) SetEventHandle(ev);
}

// Creates the event on first need. Finish stores the flag and then reads the event; this method
// publishes the event and then reads the flag. Whichever comes second sees the other's store, so a
// finished item never keeps an unsignalled event.
TQZHandle TQZWorkItem::EnsureEvent() {
  if (TQZHandle ev = fEvent.load(std::memory_order_acquire)) return ev;
  TQZHandle h = nullptr;
  CreateEventHandle(h, true, fFinished.load(std::memory_order_seq_cst));
  TQZHandle expected = nullptr;
  // Another waiter published its event first: this one is closed and the winner's handle, now in
  // expected, is returned.
  if (!fEvent.compare_exchange_strong(expected, h, std::memory_order_seq_cst)) {
    CloseHandleVar(h);
    return expected;
  }
  // Finished (or abandoned) between the test above and the publication.
  if (fFinished.load(std::memory_order_seq_cst) || !HasPool()) SetEventHandle(h);
  return h;
}

TQZWaitResult TQZWorkItem::WaitFor(uint32_t timeoutMs) {
  if (get_Finished()) return wrSignaled;
  // A zero timeout is a pure poll and returns before the checks below, so it never raises.
  if (timeoutMs == 0) return wrTimeout;
  if (!HasPool()) CreateSenderError(this, SPoolDeleted)->Raise();
  if (get_Started()) {
    // The whole chain is searched, not just its top: if A runs B inline and B waits for A, A can
    // never finish and the wait would not end.
    for (TQZWorkItem* p = tRunning; p; p = p->fOuter)
      if (p == this) CreateSenderError(this, SSelfWait)->Raise();
  }
  // Running the item here cannot be cut short at a deadline, so only an endless wait may do it.
  if (!get_Started() && timeoutMs == kWaitInfinite && TakeBackFromPool()) {
    Run();
    // The caller needs a reference of its own: WaitForAndRaise still reads the failure flag after
    // this.
    Release();  // the pool's scheduling reference
    return wrSignaled;
  }
  // Taken only now, because the thread is about to block; while it ran the item inline it was
  // really busy.
  TWaitSlot slot;
  if (get_Finished()) return wrSignaled;
  const TQZHandle ev = EnsureEvent();
  const TQZWaitResult result = WaitForHandle(ev, timeoutMs);
  // The event was set by Abandon, not by Finish: the pool went away before the item could run.
  if (result == wrSignaled && !get_Finished() && !HasPool())
    CreateSenderError(this, SPoolDeleted)->Raise();
  return result;
}

TQZWaitResult TQZWorkItem::WaitForAndRaise(uint32_t timeoutMs) {
  const TQZWaitResult result = WaitFor(timeoutMs);
  if (result != wrTimeout && get_Failed()) RaiseException();
  return result;
}

void TQZWorkItem::RaiseException() { RaisePending(fException); }

// Returns a copy made under the lock; it is empty when no result was set.
std::any TQZWorkItem::Result() {
  std::lock_guard<std::mutex> l(fLock);
  return fResult;
}

void TQZWorkItem::ContinueWith(IQZNotifyDelegate* delegate,
                               Ref<IQZDelegateConnectionCookie>& cookie) {
  cookie = nullptr;
  if (!delegate) return;
  detail::TWorkItemFinishedPoint* point = fOnFinished.load(std::memory_order_acquire);
  if (!point) {
    auto* fresh = New<detail::TWorkItemFinishedPoint>();
    detail::TWorkItemFinishedPoint* expected = nullptr;
    // Several threads may subscribe for the first time at once. One publishes its point; the
    // others free theirs and use the published one.
    if (fOnFinished.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
      point = fresh;
    } else {
      fresh->Free();
      point = expected;
    }
  }
  Ref<TOnceNotifyDelegate> once = Make<TOnceNotifyDelegate>(delegate);
  bool finished = false;
  {
    // Testing the flag and subscribing form one step against Finish. If Finish has set the flag
    // but not yet notified, the delegate may be reached both ways, which the once-wrapper absorbs.
    std::lock_guard<std::mutex> l(fLock);
    finished = get_Finished();
    cookie = point->Advise(static_cast<IQZNotifyDelegate*>(once.get()));
  }
  // Runs in the caller's thread and outside the lock. An exception from the delegate reaches the
  // caller here, whereas NotifyAll would log it.
  if (finished) once->Invoke();
}

void TQZWorkItem::ContinueWithEx(IQZBooleanDelegate* delegate,
                                 Ref<IQZDelegateConnectionCookie>& cookie) {
  cookie = nullptr;
  if (!delegate) return;
  Ref<TSuccessDelegateProxy> proxy = Make<TSuccessDelegateProxy>(this, delegate);
  ContinueWith(proxy.get(), cookie);
}

// Nil for an item implemented by another class, as well as for a nil item.
TQZWorkItem* WorkItemOf(IQZWorkItem* item) noexcept {
  return item ? dynamic_cast<TQZWorkItem*>(item) : nullptr;
}

// ---------------------------------------------------------------------------------------
// Waiting for several items

TQZWaitResult WaitForAll(std::span<const Ref<IQZWorkItem>> items, uint32_t timeoutMs) {
  // Zero and infinite are passed to each item unchanged; only a real timeout is shared out among
  // them.
  const bool finite = timeoutMs != kWaitInfinite && timeoutMs != 0;
  const uint64_t start = finite ? TickCount64() : 0;
  uint32_t remaining = timeoutMs;
  for (const Ref<IQZWorkItem>& item : items) {
    if (!item) return wrError;
    const TQZWaitResult r = item->WaitFor(remaining);
    if (r == wrTimeout || r == wrError) return r;
    if (finite) {
      const uint64_t elapsed = TickCount64() - start;
      if (elapsed > timeoutMs) return wrTimeout;
      // With a timeout of 100 and 30 ms used by the first item, the next may take 70. At exactly
      // 100 the rest is 0 and later items are only polled.
      remaining = static_cast<uint32_t>(timeoutMs - elapsed);
    }
  }
  return wrSignaled;
}

void WaitForAllNoThrow(std::span<const Ref<IQZWorkItem>> items) noexcept {
  for (const Ref<IQZWorkItem>& item : items) {
    if (!item) continue;
    try {
      // WaitFor may raise, for instance for a deleted pool or a wait on itself. The exception is
      // dropped and the finished flag is polled instead.
      if (item->WaitFor(kWaitInfinite) == wrSignaled) continue;
    } catch (...) {
    }
    while (!item->get_Finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TQZWaitResult WaitForAllAndRaise(std::span<const Ref<IQZWorkItem>> items, uint32_t timeoutMs) {
  const TQZWaitResult result = WaitForAll(items, timeoutMs);
  if (result == wrTimeout) return result;
  int failures = 0;
  for (const Ref<IQZWorkItem>& item : items) {
    if (!item || item->get_Failed()) ++failures;
    // Only none, one or several matter, so counting stops at two. A nil item counts as a failure.
    if (failures >= 2) break;
  }
  if (failures == 0) return result;
  // A single failure is raised as it is, so the caller can catch its own type; two or more are
  // gathered in an aggregate.
  if (failures == 1) {
    for (const Ref<IQZWorkItem>& item : items) {
      if (!item) CreateError(STaskNotInitialized)->Raise();
      if (item->get_Failed()) {
        item->RaiseException();
        return result;  // the exception was taken by an earlier call
      }
    }
    return result;
  }
  OwnedException aggregate = CreateEmptyAggregateError(SSubtasksFailed);
  for (const Ref<IQZWorkItem>& item : items) {
    if (!item) {
      AddAggregateItem(*aggregate, ExceptionPtr(CreateError(STaskNotInitialized)));
    } else if (item->get_Failed()) {
      try {
        // Raised only to be caught at once: the handler adds the current exception to the
        // aggregate, in the order of the items.
        item->RaiseException();
      } catch (...) {
        AddCurrentExceptionToAggregate(*aggregate);
      }
    }
  }
  aggregate->Raise();
}

// Returns the index of a finished item. The first loop stops at the first finished or nil item, so
// a finished item followed by nil gives 0, and the reverse order gives -1.
int32_t WaitForAny(std::span<const Ref<IQZWorkItem>> items) {
  if (items.empty()) return -1;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i]) return -1;
    if (items[i]->get_Finished()) return static_cast<int32_t>(i);
  }
  if (items.size() == 1) {
    items[0]->WaitFor(kWaitInfinite);
    return 0;
  }
  std::vector<TQZWorkItem*> objects(items.size(), nullptr);
  for (size_t i = 0; i < items.size(); ++i) {
    objects[i] = WorkItemOf(items[i].get());
    if (!objects[i]) return -1;
  }
  TWaitSlot slot;
  std::vector<TQZHandle> events;
  std::vector<int32_t> positions;
  // Each round collects the events of the started items again, since items may start between
  // rounds. Those not yet started have no entry and are watched through their flags.
  for (uint32_t attempt = 0;; attempt = NextSpinAttempt(attempt)) {
    events.clear();
    positions.clear();
    bool allStarted = true;
    for (size_t i = 0; i < objects.size(); ++i) {
      TQZWorkItem* item = objects[i];
      if (item->get_Finished()) return static_cast<int32_t>(i);
      if (item->get_Started()) {
        events.push_back(item->EnsureEvent());
        positions.push_back(static_cast<int32_t>(i));
        if (item->get_Finished()) return static_cast<int32_t>(i);
      } else {
        allStarted = false;
      }
    }
    // Nothing has started, so there is nothing to wait on. The first item is pushed towards a
    // worker so that at least one can make progress.
    if (events.empty()) {
      TQZWorkItem* first = objects[0];
      if (!first->HasPool())
        CreateNamedSenderError(TQZThreadPool::StaticClass(), SPoolDeleted)->Raise();
      if (first->TakeBackFromPool(/*start=*/true)) {
        // No worker can be had (the cap on workers, or the pool is going away): the waiter
        // runs the task itself.
        first->Run();
        first->Release();
        return 0;
      }
      // Either a worker now has the item or another thread claimed it; the next round looks again.
      SpinBackoff(attempt);
      continue;
    }
    // Blocking without limit is right only if the events cover all items and fit into one call.
    // Otherwise an item left out could finish unnoticed, so the loop polls.
    if (allStarted && events.size() <= kMaxWaitObjects) {
      int32_t signalled = -1;
      const TQZWaitResult r = WaitForAnyHandle(events.data(), static_cast<uint32_t>(events.size()),
                                               signalled, kWaitInfinite);
      if (r == wrError || signalled < 0) return -1;
      // Events and items are numbered separately. If item 0 has not started and items 1 and 2
      // have, event 0 belongs to item 1, and positions translates it back.
      TQZWorkItem* item = objects[static_cast<size_t>(positions[static_cast<size_t>(signalled)])];
      if (!item->get_Finished() && !item->HasPool()) CreateSenderError(item, SPoolDeleted)->Raise();
      return positions[static_cast<size_t>(signalled)];
    }
    const uint32_t pollMs = IsSleepAttempt(attempt) ? 1 : 0;
    // Waits in slices of at most kMaxWaitObjects. If that were 64, 150 events would be polled as
    // 64, 64 and 22, with signalled counting from the start of its slice.
    for (size_t start = 0; start < events.size(); start += kMaxWaitObjects) {
      const auto count =
          static_cast<uint32_t>(std::min<size_t>(kMaxWaitObjects, events.size() - start));
      int32_t signalled = -1;
      const TQZWaitResult r = WaitForAnyHandle(events.data() + start, count, signalled, pollMs);
      if (r == wrError) return -1;
      if (r == wrSignaled || r == wrAbandoned) {
        const int32_t pos = positions[start + static_cast<size_t>(signalled)];
        // A signal alone is not enough: Abandon sets the event of an item that has not finished.
        if (objects[static_cast<size_t>(pos)]->get_Finished()) return pos;
      }
    }
    if (pollMs == 0) SpinBackoff(attempt);
    // Catches items that had not started when the events were collected but have finished since.
    for (size_t i = 0; i < objects.size(); ++i)
      if (objects[i]->get_Finished()) return static_cast<int32_t>(i);
  }
}

Ref<IQZWorkItem> GetCurrentWorkItem() { return Ref<IQZWorkItem>(detail::CurrentWorkerItem()); }

// The result goes to the innermost item running in this thread. While A runs B inline it is stored
// in B, and after B ends in A again. False outside of any item.
bool SetCurrentWorkItemResult(std::any result) {
  TQZWorkItem* item = tRunning;
  if (!item) return false;
  std::lock_guard<std::mutex> l(item->fLock);
  item->fResult = std::move(result);
  return true;
}

Ref<IQZNotifyDelegate> CreateRaiseExceptionDelegate(IQZWorkItem* item) {
  Ref<TQZWorkItemRaiseExceptionDelegate> d = Make<TQZWorkItemRaiseExceptionDelegate>(item);
  return Ref<IQZNotifyDelegate>(d.get());
}

// ---------------------------------------------------------------------------------------
// Queueing with execution-context values

void RunWithContextValues(std::span<const TGUID> keys, std::span<const Ref<IUnknown>> values,
                          const std::function<void()>& fn) {
  if (keys.empty()) {
    fn();
    return;
  }
  TQZExecutionContext* created = nullptr;
  Ref<IQZExecutionContext> context;
  size_t pushed = 0;
  // A context created here is cleared whole; one that already existed loses just the values pushed
  // here. If the third push throws, pushed is 2 and two values are popped. Errors are logged, so
  // they cannot replace the exception from fn.
  auto cleanup = [&]() noexcept {
    try {
      if (created) {
        created->Clear();
      } else if (context) {
        for (size_t i = 0; i < pushed; ++i) context->Pop(keys[i]);
      }
    } catch (...) {
      LogCurrentException();
    }
    context = nullptr;
  };
  try {
    context = GetOrCreateCurrentExecutionContext(created);
    for (size_t i = 0; i < keys.size(); ++i) {
      // Missing values count as nil: with 3 keys and 2 values, the third key is pushed with nil.
      context->Push(keys[i], i < values.size() ? values[i].get() : nullptr);
      ++pushed;
    }
    fn();
  } catch (...) {
    cleanup();
    throw;
  }
  cleanup();
}

Ref<IQZWorkItem> QueueWithContext(TQZNotifyMethod method, std::vector<TGUID> keys,
                                  std::vector<Ref<IUnknown>> values, TQZQueueMode mode) {
  TQZThreadPool* pool = TQZThreadPool::GetGlobal();
  if (keys.empty()) return pool->QueueMethod(method, mode);
  // The keys and values move into the closure, because the task may run after this call has
  // returned.
  return pool->QueueExecutable(
      [method, keys = std::move(keys), values = std::move(values)] {
        RunWithContextValues(keys, values, [&] { method.Code(method.Data); });
      },
      mode);
}

Ref<IQZWorkItem> QueueWithContextEx(TQZArgsMethod method, std::span<const TVarRec> args,
                                    std::vector<TGUID> keys, std::vector<Ref<IUnknown>> values,
                                    TQZQueueMode mode) {
  TQZTaggedArgumentListData copy;
  // The span belongs to the caller and may be gone when the task runs, so the closure carries its
  // own copy of the arguments.
  CopyTaggedArguments(copy, args);
  return TQZThreadPool::GetGlobal()->QueueExecutable(
      [method, copy = std::move(copy), keys = std::move(keys), values = std::move(values)] {
        RunWithContextValues(keys, values, [&] { method.Code(method.Data, copy.Args); });
      },
      mode);
}

Ref<IQZWorkItem> QueueWithCurrentContext(TQZNotifyMethod method, TQZQueueMode mode) {
  // With no context values, or in qmImmediate mode, nothing is captured and the method goes to the
  // pool as it is.
  if (ExecutionContextCount() == 0 || mode == qmImmediate)
    return TQZThreadPool::GetGlobal()->QueueMethod(method, mode);
  std::vector<TGUID> keys;
  std::vector<Ref<IUnknown>> values;
  // The set of keys and values is fixed at queueing time; what the caller pushes or pops later
  // does not change what the task gets.
  GetCurrentKeysAndValues(keys, values);
  return QueueWithContext(method, std::move(keys), std::move(values), mode);
}

Ref<IQZWorkItem> QueueWithCurrentContextEx(TQZArgsMethod method, std::span<const TVarRec> args,
                                           TQZQueueMode mode) {
  if (ExecutionContextCount() == 0 || mode == qmImmediate)
    return TQZThreadPool::GetGlobal()->QueueProc(method, args, mode);
  std::vector<TGUID> keys;
  std::vector<Ref<IUnknown>> values;
  GetCurrentKeysAndValues(keys, values);
  return QueueWithContextEx(method, args, std::move(keys), std::move(values), mode);
}

// Looks the interface up in the object's extension list, not on the object itself. The output is
// nil from the start, so the early exits leave no stale pointer behind.
bool TryGetExtension(IUnknown* extendable, const TGUID& iid, void** extension) {
  *extension = nullptr;
  if (!extendable) return false;
  Ref<IUnknown> list;
  if (!SupportsIntf(extendable, kExtensionListIID, list.put_void()) || !list) return false;
  Ref<IUnknown> found;
  if (!SupportsIntf(list.get(), iid, found.put_void()) || !found) return false;
  // The hit was held as a plain IUnknown, so it is queried once more to give the caller a pointer
  // of the requested interface.
  return SupportsIntf(found.get(), iid, extension);
}

// For callers that cannot do without the extension: a missing one raises an error instead of
// returning false.
void GetExtension(IUnknown* extendable, const TGUID& iid, void** extension) {
  if (!TryGetExtension(extendable, iid, extension)) CreateIntfNotSupportedError(iid)->Raise();
}

}  // namespace qz
