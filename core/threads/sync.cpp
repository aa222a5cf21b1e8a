/*
 * Provides a spinning slow path for a synchronizer word, and waitable events and mutexes built on
 * reference-counted handle objects. Waits funnel into WaitAnyLocked, which tries each handle in
 * order under g_waitLock and sleeps on a condition variable of its own when none can be taken.
 * Setting an event, releasing a mutex or ending a thread that owns one changes the state under
 * that same lock and wakes the registered waiters, which then try again. TQZRefCountedEvent wraps
 * one event handle with its own separate reference count.
 */
#include "core/threads/sync.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/threads/atomics.h"

namespace qz {

// ---------------------------------------------------------------------------
// Synchronizer lock

void SpinLockEnterContended(std::atomic<int32_t>& lock) {
  // The word is reloaded on every round, so a synchronizer finalized while a thread spins raises
  // here instead of leaving it spinning. Testing the value before the exchange keeps waiting
  // threads on plain reads while the lock is held.
  for (uint32_t attempt = 0;; attempt = NextSpinAttempt(attempt)) {
    int32_t value = lock.load(std::memory_order_relaxed);
    if (value == kSynchronizerFinalized) {
      CreateErrorFmt("Synchronizer %p cannot be used as it has already been finalized",
                     {static_cast<const void*>(&lock)})
          ->Raise();
    }
    if (value == kSynchronizerFree &&
        lock.compare_exchange_strong(value, kSynchronizerHeld, std::memory_order_acquire))
      return;
    SpinBackoff(attempt);
  }
}

// ---------------------------------------------------------------------------
// Handle objects. All their state is guarded by one process-wide mutex: waits
// on several handles then need no lock ordering, and events are never hot.

namespace {

// One per wait call, living on the waiting thread's stack; it has to leave every Waiters list
// before that call returns.
struct TQZWaiter {
  std::condition_variable Wake;
};

constinit std::mutex g_waitLock;

}  // namespace

struct TQZHandleObject {
  enum class TKind : uint8_t { Event, Mutex };

  explicit TQZHandleObject(TKind kind) : Kind(kind) {}

  // Never changes after construction, which is why it can be tested without g_waitLock.
  const TKind Kind;
  int32_t Refs = 1;  // the handle variable's reference, plus waiters and owners
  std::vector<TQZWaiter*> Waiters;
  // Event
  bool ManualReset = false;
  bool Signaled = false;
  // Mutex
  std::thread::id Owner;
  // Zero means the mutex is free; Owner counts only while this is above zero.
  uint32_t Recursion = 0;
  bool Abandoned = false;
};

namespace {

// May delete the object, so it comes last in any sequence that uses obj.
void ReleaseLocked(TQZHandleObject* obj) {
  if (--obj->Refs == 0) delete obj;
}

// Wakes every waiter, not just one, as each must retest under the lock. With an auto-reset event
// the first to get the lock consumes the signal and the others go back to sleep.
void WakeWaitersLocked(TQZHandleObject* obj) {
  for (TQZWaiter* waiter : obj->Waiters) waiter->Wake.notify_one();
}

// Mutexes owned by the current thread; a thread that ends still owning one
// abandons it.
struct TQZOwnedMutexes {
  std::vector<TQZHandleObject*> Items;

  ~TQZOwnedMutexes() {
    std::lock_guard lock(g_waitLock);
    for (TQZHandleObject* obj : Items) {
      obj->Owner = std::thread::id();
      obj->Recursion = 0;
      obj->Abandoned = true;
      WakeWaitersLocked(obj);
      ReleaseLocked(obj);
    }
  }
};

thread_local TQZOwnedMutexes t_ownedMutexes;

// Takes the object for the calling thread when it is signalled: an auto-reset
// event is reset, a free mutex becomes owned. False when it is not signalled.
bool TryAcquireLocked(TQZHandleObject* obj, TQZWaitResult& result) {
  if (obj->Kind == TQZHandleObject::TKind::Event) {
    if (!obj->Signaled) return false;
    if (!obj->ManualReset) obj->Signaled = false;
    result = wrSignaled;
    return true;
  }
  const std::thread::id self = std::this_thread::get_id();
  if (obj->Recursion != 0) {
    if (obj->Owner != self) return false;
    ++obj->Recursion;
    result = wrSignaled;
    return true;
  }
  obj->Owner = self;
  obj->Recursion = 1;
  // Ownership holds one reference however deep the recursion, so a mutex whose handle is closed
  // while owned lives until it is released or its thread ends.
  ++obj->Refs;
  t_ownedMutexes.Items.push_back(obj);
  // Abandonment is reported once, to the next owner, who does get the mutex; the state it guards
  // may be half changed.
  result = obj->Abandoned ? wrAbandoned : wrSignaled;
  obj->Abandoned = false;
  return true;
}

// The wait itself; the handles are non-empty and at most 64.
TQZWaitResult WaitAnyLocked(const TQZHandle* handles, uint32_t count, int32_t& index,
                            uint32_t timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = timeoutMs == kWaitInfinite
                                         ? Clock::time_point::max()
                                         : Clock::now() + std::chrono::milliseconds(timeoutMs);
  TQZWaiter waiter;
  bool registered = false;
  std::unique_lock lock(g_waitLock);

  auto unregister = [&] {
    if (!registered) return;
    for (uint32_t i = 0; i < count; ++i) {
      std::vector<TQZWaiter*>& list = handles[i]->Waiters;
      list.erase(std::find(list.begin(), list.end(), &waiter));
      ReleaseLocked(handles[i]);
    }
  };
  // The lowest signalled index wins, and only that object is taken; later ones keep their signal.
  auto tryAll = [&](TQZWaitResult& result) {
    for (uint32_t i = 0; i < count; ++i) {
      if (TryAcquireLocked(handles[i], result)) {
        index = static_cast<int32_t>(i);
        return true;
      }
    }
    return false;
  };

  TQZWaitResult result = wrTimeout;
  for (;;) {
    if (tryAll(result)) break;
    if (timeoutMs == 0) break;
    // Registration happens once, under the same hold of the lock as the failed attempt, so no
    // signal can slip in between and be missed. The added references keep the objects alive if
    // their handles are closed during the wait.
    if (!registered) {
      for (uint32_t i = 0; i < count; ++i) {
        handles[i]->Waiters.push_back(&waiter);
        ++handles[i]->Refs;
      }
      registered = true;
    }
    if (timeoutMs == kWaitInfinite) {
      waiter.Wake.wait(lock);
    } else if (waiter.Wake.wait_until(lock, deadline) == std::cv_status::timeout) {
      // A signal may arrive between the timeout and getting the lock back, so a last attempt is
      // made before reporting wrTimeout.
      if (!tryAll(result)) result = wrTimeout;
      break;
    }
  }
  // Still under the lock, since waiter is about to be destroyed and a later wake must not find it.
  unregister();
  return result;
}

[[noreturn]] void RaiseInvalidWaitCount(uint32_t count) {
  CreateErrorFmt("Invalid count of %d objects for waiting operation", {static_cast<int32_t>(count)})
      ->Raise();
}

}  // namespace

void CloseHandleVar(TQZHandle& handle) {
  if (!handle) return;
  {
    std::lock_guard lock(g_waitLock);
    ReleaseLocked(handle);
  }
  handle = nullptr;
}

TQZWaitResult WaitForHandle(TQZHandle handle, uint32_t timeoutMs) {
  if (!handle) return wrError;
  int32_t index = -1;
  return WaitAnyLocked(&handle, 1, index, timeoutMs);
}

TQZWaitResult WaitForAnyHandle(const TQZHandle* handles, uint32_t count, int32_t& index,
                               uint32_t timeoutMs) {
  // Raised before index is written, whereas a null handle or a zero count returns wrError with
  // index at -1.
  if (count > kMaxWaitObjects) RaiseInvalidWaitCount(count);
  index = -1;
  if (count == 0 || !handles) return wrError;
  for (uint32_t i = 0; i < count; ++i)
    if (!handles[i]) return wrError;
  const TQZWaitResult result = WaitAnyLocked(handles, count, index, timeoutMs);
  if (result != wrSignaled && result != wrAbandoned) index = -1;
  return result;
}

TQZWaitResult WaitForAnyHandleIn(uint32_t start, uint32_t count, std::span<const TQZHandle> handles,
                                 int32_t& index, uint32_t timeoutMs) {
  // A range reaching past the array would read beyond it: refused like a
  // start past the end.
  if (start >= handles.size() || count > handles.size() - start) RaiseInvalidWaitCount(count);
  const TQZWaitResult result = WaitForAnyHandle(handles.data() + start, count, index, timeoutMs);
  // The index becomes relative to the whole array: with start 3, a hit on the second handle of the
  // range gives 1 + 3 = 4.
  if (result == wrSignaled || result == wrAbandoned) index += static_cast<int32_t>(start);
  return result;
}

TQZWaitResult WaitForAnyHandleOf(std::span<const TQZHandle> handles, int32_t& index,
                                 uint32_t timeoutMs) {
  // An empty span raises rather than returning wrError, because start 0 is already past its end.
  return WaitForAnyHandleIn(0, static_cast<uint32_t>(handles.size()), handles, index, timeoutMs);
}

// The previous value of handle is overwritten without being released, so the variable must not
// hold a reference on entry.
void CreateEventHandle(TQZHandle& handle, bool manualReset, bool initialState) {
  handle = nullptr;
  auto* obj = new TQZHandleObject(TQZHandleObject::TKind::Event);
  obj->ManualReset = manualReset;
  obj->Signaled = initialState;
  handle = obj;
}

bool SetEventHandle(TQZHandle handle) {
  if (!handle || handle->Kind != TQZHandleObject::TKind::Event) return false;
  std::lock_guard lock(g_waitLock);
  // Signals don't add up: setting an auto-reset event twice before anyone waits lets one wait
  // through.
  handle->Signaled = true;
  WakeWaitersLocked(handle);
  return true;
}

bool ResetEventHandle(TQZHandle handle) {
  if (!handle || handle->Kind != TQZHandleObject::TKind::Event) return false;
  std::lock_guard lock(g_waitLock);
  handle->Signaled = false;
  return true;
}

void CreateMutexHandle(TQZHandle& handle, bool initialOwner) {
  handle = nullptr;
  auto* obj = new TQZHandleObject(TQZHandleObject::TKind::Mutex);
  if (initialOwner) {
    std::lock_guard lock(g_waitLock);
    TQZWaitResult ignored;
    // A new mutex is free, so this always succeeds and the result can be ignored; Refs is then 2,
    // for the handle and the owner.
    TryAcquireLocked(obj, ignored);
  }
  handle = obj;
}

bool ReleaseMutexHandle(TQZHandle handle) {
  if (!handle || handle->Kind != TQZHandleObject::TKind::Mutex) return false;
  std::lock_guard lock(g_waitLock);
  if (handle->Recursion == 0 || handle->Owner != std::this_thread::get_id()) return false;
  // An inner release only lowers the depth, for example from 2 to 1, and the thread still owns the
  // mutex.
  if (--handle->Recursion != 0) return true;
  handle->Owner = std::thread::id();
  std::vector<TQZHandleObject*>& owned = t_ownedMutexes.Items;
  owned.erase(std::find(owned.begin(), owned.end(), handle));
  WakeWaitersLocked(handle);
  ReleaseLocked(handle);
  return true;
}

uint64_t TickCount64() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Whole milliseconds, rounded down: 12 s and 345678901 ns give 12345.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// ---------------------------------------------------------------------------
// TQZRefCountedEvent

TQZRefCountedEvent::TQZRefCountedEvent(bool manualReset, bool initialState) {
  CreateEventHandle(handle_, manualReset, initialState);
}

TQZRefCountedEvent::~TQZRefCountedEvent() { CloseHandleVar(handle_); }

int32_t TQZRefCountedEvent::AddRef() {
  return refCount_.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t TQZRefCountedEvent::Release() {
  // Acquire-release ordering makes the other holders' earlier writes visible to the thread that
  // deletes; the count is kept in a local because the member is gone after that.
  const int32_t count = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) delete this;
  return count;
}

TQZWaitResult TQZRefCountedEvent::WaitFor(uint32_t timeoutMs) {
  return WaitForHandle(handle_, timeoutMs);
}

void TQZRefCountedEvent::SetEvent() { SetEventHandle(handle_); }

void TQZRefCountedEvent::ResetEvent() { ResetEventHandle(handle_); }

}  // namespace qz
