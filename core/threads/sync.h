// Waiting primitives for the rest of the system: the one-word synchronizer
// spin lock that refuses use after finalisation, slim reader/writer locks,
// critical sections, events and mutexes kept in handle variables, and waits on
// one or many handles with one result type.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <span>

namespace qz {

// Result of every waiting operation.
enum TQZWaitResult : uint8_t {
  wrSignaled = 0,
  wrTimeout = 1,
  wrAbandoned = 2,
  wrError = 3,
};

// A time-out that never expires.
inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;
// The most handles one wait accepts.
inline constexpr uint32_t kMaxWaitObjects = 64;

// ---------------------------------------------------------------------------
// Synchronizer lock: a 32-bit cell, 0 free, 1 held, -1 finalised (the owner
// has been destroyed and the lock must not be used again). Not re-entrant.

inline constexpr int32_t kSynchronizerFree = 0;
inline constexpr int32_t kSynchronizerHeld = 1;
inline constexpr int32_t kSynchronizerFinalized = -1;

// The contended path of SpinLockEnter.
void SpinLockEnterContended(std::atomic<int32_t>& lock);

// Takes the lock; throws "Synchronizer %p cannot be used as it has already
// been finalized" when the lock is finalised.
inline void SpinLockEnter(std::atomic<int32_t>& lock) {
  int32_t expected = kSynchronizerFree;
  if (!lock.compare_exchange_strong(expected, kSynchronizerHeld, std::memory_order_acquire))
    SpinLockEnterContended(lock);
}

inline void SpinLockLeave(std::atomic<int32_t>& lock) {
  lock.store(kSynchronizerFree, std::memory_order_release);
}

// Marks the lock finalised: every later enter throws.
inline void SpinLockFinalize(std::atomic<int32_t>& lock) {
  lock.store(kSynchronizerFinalized, std::memory_order_release);
}

class TQZSpinLockGuard {
 public:
  explicit TQZSpinLockGuard(std::atomic<int32_t>& lock) : lock_(lock) { SpinLockEnter(lock_); }
  ~TQZSpinLockGuard() { SpinLockLeave(lock_); }
  TQZSpinLockGuard(const TQZSpinLockGuard&) = delete;
  TQZSpinLockGuard& operator=(const TQZSpinLockGuard&) = delete;

 private:
  std::atomic<int32_t>& lock_;
};

// ---------------------------------------------------------------------------
// Slim reader/writer lock. The exclusive mode is not re-entrant and shared
// owners must not upgrade. Usable with std::unique_lock and std::shared_lock.

class TQZSRWLock {
 public:
  void EnterExclusive() { lock_.lock(); }
  bool TryEnterExclusive() { return lock_.try_lock(); }
  void LeaveExclusive() { lock_.unlock(); }
  void EnterShared() { lock_.lock_shared(); }
  bool TryEnterShared() { return lock_.try_lock_shared(); }
  void LeaveShared() { lock_.unlock_shared(); }

  void lock() { EnterExclusive(); }
  bool try_lock() { return TryEnterExclusive(); }
  void unlock() { LeaveExclusive(); }
  void lock_shared() { EnterShared(); }
  bool try_lock_shared() { return TryEnterShared(); }
  void unlock_shared() { LeaveShared(); }

 private:
  std::shared_mutex lock_;
};

// ---------------------------------------------------------------------------
// Critical section: a re-entrant lock for one process. Usable with
// std::lock_guard.

class TQZCriticalSection {
 public:
  void Enter() { lock_.lock(); }
  bool TryEnter() { return lock_.try_lock(); }
  void Leave() { lock_.unlock(); }

  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex lock_;
};

// ---------------------------------------------------------------------------
// Handle variables: a cell holding a waitable object (an event or a mutex) or
// nullptr. A handle stays valid until CloseHandleVar; closing it while other
// threads still wait on it is safe for them.

struct TQZHandleObject;
using TQZHandle = TQZHandleObject*;

// Closes a non-empty handle and empties the variable.
void CloseHandleVar(TQZHandle& handle);

// Waits for one handle: signalled, timed out, abandoned (a mutex whose owner
// thread ended without releasing it), or error (also for an empty handle).
TQZWaitResult WaitForHandle(TQZHandle handle, uint32_t timeoutMs);

// Waits until any of the handles is signalled; index receives the first such
// handle's index (also for an abandoned mutex), -1 on time-out and error.
// More than 64 handles throws "Invalid count of %d objects for waiting
// operation".
TQZWaitResult WaitForAnyHandle(const TQZHandle* handles, uint32_t count, int32_t& index,
                               uint32_t timeoutMs);
// Waits on count handles from start; index counts from the array's start. A
// start or a range beyond the array throws the count message.
TQZWaitResult WaitForAnyHandleIn(uint32_t start, uint32_t count, std::span<const TQZHandle> handles,
                                 int32_t& index, uint32_t timeoutMs);
// Waits on the whole array; an empty array throws the count message.
TQZWaitResult WaitForAnyHandleOf(std::span<const TQZHandle> handles, int32_t& index,
                                 uint32_t timeoutMs);

// Creates an unnamed event into the variable: a manual-reset event stays set
// until reset; an auto-reset event is reset by the one wait it releases.
void CreateEventHandle(TQZHandle& handle, bool manualReset, bool initialState);
// False when the handle is empty or not an event.
bool SetEventHandle(TQZHandle handle);
bool ResetEventHandle(TQZHandle handle);

// Creates an unnamed, re-entrant mutex into the variable; a wait takes
// ownership. A mutex whose owner thread ends without releasing it is
// abandoned: the next wait takes it and reports wrAbandoned.
void CreateMutexHandle(TQZHandle& handle, bool initialOwner);
// False when the calling thread does not own the mutex.
bool ReleaseMutexHandle(TQZHandle handle);

// Milliseconds since system start.
uint64_t TickCount64();

// ---------------------------------------------------------------------------
// Waitable object interfaces (identified by type only).

struct IQZWaitObject {
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;
  virtual TQZWaitResult WaitFor(uint32_t timeoutMs) = 0;

 protected:
  ~IQZWaitObject() = default;
};

struct IQZWaitHandleObject : IQZWaitObject {
  virtual TQZHandle get_Handle() = 0;

 protected:
  ~IQZWaitHandleObject() = default;
};

struct IQZEvent : IQZWaitHandleObject {
  virtual void SetEvent() = 0;
  virtual void ResetEvent() = 0;
  virtual void GetHandle(TQZHandle& handle) = 0;

 protected:
  ~IQZEvent() = default;
};

// A reference-counted event. Created with a count of 0 on the heap; the first
// AddRef takes ownership and the Release that reaches 0 destroys it.
class TQZRefCountedEvent final : public IQZEvent {
 public:
  TQZRefCountedEvent(bool manualReset, bool initialState);
  TQZRefCountedEvent(const TQZRefCountedEvent&) = delete;
  TQZRefCountedEvent& operator=(const TQZRefCountedEvent&) = delete;

  int32_t AddRef() override;
  int32_t Release() override;
  TQZWaitResult WaitFor(uint32_t timeoutMs) override;
  TQZHandle get_Handle() override { return handle_; }
  void SetEvent() override;
  void ResetEvent() override;
  void GetHandle(TQZHandle& handle) override { handle = handle_; }

 private:
  ~TQZRefCountedEvent();
  std::atomic<int32_t> refCount_{0};
  TQZHandle handle_ = nullptr;
};

}  // namespace qz
