// Work items: what the thread pool hands back for every task. An item tells whether its
// task has started, finished or failed, can be waited on, keeps the task's exception for the
// waiter and notifies subscribers once when the task ends.
//
//     Ref<IQZWorkItem> item = TQZThreadPool::GetGlobal()->QueueExecutable([&] { ... });
//     item->WaitForAndRaise(kWaitInfinite);   // re-raises the task's exception here
//
// Also here: waiting for all or any of several items, and queueing a method so that it runs
// with execution-context values (given ones, or a snapshot of the caller's current context).
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/base/object.h"
#include "core/core_intf.h"
#include "core/errors/except_utils.h"
#include "core/events/connection_points.h"
#include "core/events/delegates.h"
#include "core/text/format.h"
#include "core/threads/sync.h"
#include "core/threads/work_item_types.h"

namespace qz {

class TQZThreadPool;
struct TQZThreadContext;
namespace detail {
struct TPoolLink;
struct TPoolWorker;
class TWorkItemFinishedPoint;
}  // namespace detail

// A task body taking a list of tagged argument values.
struct TQZArgsMethod {
  void (*Code)(void* data, std::span<const TVarRec> args) = nullptr;
  void* Data = nullptr;
  bool operator==(const TQZArgsMethod&) const = default;
  explicit operator bool() const noexcept { return Code != nullptr; }
};

// A procedure reference.
using TQZProc = std::function<void()>;

// The pool's work item. Owner-held by its pool (the owner's reference keeps it in the pool's
// item cache between uses); when only that reference is left the item returns to the cache.
class TQZWorkItem : public TQZImplements<TQZObject, IQZWorkItem> {
  QZ_CLASS(TQZWorkItem, TQZObject)

 public:
  explicit TQZWorkItem(std::shared_ptr<detail::TPoolLink> link);

  int32_t Release() noexcept override;

  bool get_Started() override { return fStarted.load(std::memory_order_acquire); }
  bool get_Finished() override { return fFinished.load(std::memory_order_acquire); }
  bool get_Failed() override { return fFailed.load(std::memory_order_acquire); }
  TQZWorkType get_WorkType() override { return fWorkType; }
  TQZWaitResult WaitFor(uint32_t timeoutMs) override;
  TQZWaitResult WaitForAndRaise(uint32_t timeoutMs) override;
  void RaiseException() override;
  void ContinueWith(IQZNotifyDelegate* delegate, Ref<IQZDelegateConnectionCookie>& cookie) override;
  void ContinueWithEx(IQZBooleanDelegate* delegate,
                      Ref<IQZDelegateConnectionCookie>& cookie) override;

  // What the task handed back (SetCurrentWorkItemResult): the answer of the call an
  // asynchronous twin ran; empty until then, kept until the item is reused.
  std::any Result();

  // The pool that runs the item; nil once that pool was destroyed.
  bool HasPool() const noexcept;
  // The slot position in the pool's queue; -1 when not queued.
  int32_t QueueIndex() const noexcept { return fQueueIndex.load(std::memory_order_acquire); }

 protected:
  ~TQZWorkItem() override;
  void DoDispose() override;
  // Runs the body: the method when set, else the procedure.
  virtual void Execute();
  // False keeps the item out of the pool's cache (it is freed when the owner's reference is
  // the last one left).
  virtual bool IsRecyclable() const noexcept { return true; }

 private:
  friend class TQZThreadPool;
  friend struct detail::TPoolWorker;
  friend TQZWorkItem* WorkItemOf(IQZWorkItem* item) noexcept;
  friend int32_t WaitForAny(std::span<const Ref<IQZWorkItem>> items);
  friend bool SetCurrentWorkItemResult(std::any result);

  void Recycle() noexcept;
  // Started, Execute in a guard capturing the exception, then Finish.
  void Run() noexcept;
  void Finish() noexcept;
  // Back to the state of a new item (the lock and the subscription point stay).
  void Reset() noexcept;
  // The pool was destroyed while the item waited: wake its waiters, who then raise.
  void Abandon() noexcept;
  TQZHandle EnsureEvent();
  // Takes the still-queued item back from its pool under the link's lock; with start, hands
  // it to a worker instead. True when the caller must run it (taken back, and not started
  // on a worker). Raises when the pool was destroyed.
  bool TakeBackFromPool(bool start = false);
  TQZThreadPool* PoolOrNil() const noexcept;

  std::shared_ptr<detail::TPoolLink> fLink;
  std::atomic<int32_t> fQueueIndex{-1};
  TQZNotifyMethod fMethod;
  TQZProc fProc;
  std::atomic<TQZHandle> fEvent{nullptr};
  std::mutex fLock;
  TPendingException fException;
  std::any fResult;  // under fLock
  std::atomic<detail::TWorkItemFinishedPoint*> fOnFinished{nullptr};
  TQZWorkType fWorkType = wtDefault;
  std::atomic<bool> fStarted{false};
  std::atomic<bool> fFinished{false};
  std::atomic<bool> fFailed{false};
  // The submitting thread's context (shared: the item keeps it alive while queued).
  std::shared_ptr<TQZThreadContext> fContext;
  TQZWorkItem* fOuter = nullptr;  // the item this thread ran before this one (while running)
};

// The pool's work item behind an interface; nil for nil and for foreign implementations.
TQZWorkItem* WorkItemOf(IQZWorkItem* item) noexcept;

// Waits for every item in order; a nil entry gives wrError, a time-out or error result is
// returned at once.
TQZWaitResult WaitForAll(std::span<const Ref<IQZWorkItem>> items,
                         uint32_t timeoutMs = kWaitInfinite);
// Waits for every item without raising (where a failure is already being handled): an item
// whose wait cannot be made (no event for it, the pool going) is polled until it finished.
void WaitForAllNoThrow(std::span<const Ref<IQZWorkItem>> items) noexcept;
// WaitForAll, then raises the failures: one failure as itself ("Reference to task object not
// initialized" for a nil entry), two or more as the aggregate "One or several subtasks failed".
TQZWaitResult WaitForAllAndRaise(std::span<const Ref<IQZWorkItem>> items,
                                 uint32_t timeoutMs = kWaitInfinite);
// Index of the first finished item (waiting until one finishes); -1 for an empty array or a
// nil entry. Starts the first item when none has started.
int32_t WaitForAny(std::span<const Ref<IQZWorkItem>> items);
// The item the calling pool worker is running; nil elsewhere.
Ref<IQZWorkItem> GetCurrentWorkItem();
// Hands a result back with the task the calling thread runs (on a pool worker, or run in the
// waiting thread): its item's Result once the task finished. False (nothing kept) outside a
// task.
bool SetCurrentWorkItemResult(std::any result);
// A delegate that calls the item's RaiseException.
Ref<IQZNotifyDelegate> CreateRaiseExceptionDelegate(IQZWorkItem* item);

// ---------------------------------------------------------------------------------------
// Queueing with execution-context values (on the global pool).

enum TQZQueueMode : uint8_t;

// Runs fn with the values pushed under their keys on the thread's current execution context
// (created for the run when the thread has none, and ended afterwards); the pushed values are
// removed afterwards, also when fn raises.
void RunWithContextValues(std::span<const TGUID> keys, std::span<const Ref<IUnknown>> values,
                          const std::function<void()>& fn);

Ref<IQZWorkItem> QueueWithContext(TQZNotifyMethod method, std::vector<TGUID> keys,
                                  std::vector<Ref<IUnknown>> values, TQZQueueMode mode);
Ref<IQZWorkItem> QueueWithContextEx(TQZArgsMethod method, std::span<const TVarRec> args,
                                    std::vector<TGUID> keys, std::vector<Ref<IUnknown>> values,
                                    TQZQueueMode mode);
// Queues the method with a snapshot of the calling thread's current context values.
Ref<IQZWorkItem> QueueWithCurrentContext(TQZNotifyMethod method, TQZQueueMode mode);
Ref<IQZWorkItem> QueueWithCurrentContextEx(TQZArgsMethod method, std::span<const TVarRec> args,
                                           TQZQueueMode mode);

// ---------------------------------------------------------------------------------------
// Extensions by interface

// The extension list interface (IQZExtensions) that extendable objects answer; the list
// itself answers an extension interface with its only extension supporting it.
inline constexpr TGUID kExtensionListIID = Guid("{B0226C13-19A3-4CFA-BAB7-09CEFA9E35A8}");
// Asks extendable for its extension list, looks iid up there and queries the found extension
// for iid; false (and nil) for a nil extendable, a missing list or no such extension.
bool TryGetExtension(IUnknown* extendable, const TGUID& iid, void** extension);
// As TryGetExtension; a miss raises "Interface with %s identifier not supported by the
// object".
void GetExtension(IUnknown* extendable, const TGUID& iid, void** extension);
template <Interface I>
bool TryGetExtension(IUnknown* extendable, Ref<I>& extension) {
  Ref<I> r;
  const bool found = TryGetExtension(extendable, I::IID, r.put_void());
  extension = std::move(r);
  return found;
}
template <Interface I>
Ref<I> GetExtension(IUnknown* extendable) {
  Ref<I> r;
  GetExtension(extendable, I::IID, r.put_void());
  return r;
}

}  // namespace qz
