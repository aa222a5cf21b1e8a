// Word-sized spin locks, the back-off schedule every spin loop follows,
// publish-once and exchange of lazily created shared objects, and nesting
// words that let a notification fire once at the outermost end of brackets.
//
// Everything works on memory cells owned by the caller. A lock cell holding
// -1 is "locked: the holder has the value in hand"; -2 marks a terminal state
// (dead, detaching) in which lockers give up or wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qz {

// ---------------------------------------------------------------------------
// Back-off and sleeping

// What one step of a spin loop does.
enum class TQZBackoffKind : uint8_t {
  Pause,   // execute the pause instruction PauseCount times
  Yield,   // give up the rest of the time slice
  Sleep0,  // sleep 0 ms
  Sleep1,  // sleep 1 ms
};

struct TQZBackoffAction {
  TQZBackoffKind Kind;
  uint32_t PauseCount;  // only for Pause
  friend bool operator==(const TQZBackoffAction&, const TQZBackoffAction&) = default;
};

// The action SpinBackoff takes in the given attempt (pure; no side effects).
TQZBackoffAction SpinBackoffAction(uint32_t attempt, bool multiProcessor);

// The attempt counter after a failed attempt: +1, and 0xFFFFFFFF continues at
// 6 so that a long wait never falls back into the pause phase.
constexpr uint32_t NextSpinAttempt(uint32_t attempt) {
  return attempt == 0xFFFFFFFFu ? 6u : attempt + 1u;
}

// True when the machine has more than one processor. Read from the system on
// first use; SetMultiProcessor overrides it (tests).
bool IsMultiProcessor();
void SetMultiProcessor(bool value);

// One waiting step of a spin loop (see SpinBackoffAction).
void SpinBackoff(uint32_t attempt);
// Pauses attempt + 1 times on a multiprocessor machine for attempts 0 to 5,
// otherwise yields; never sleeps.
void SpinOrYield(uint32_t attempt);
// True exactly when SpinBackoff sleeps 1 ms in this attempt.
constexpr bool IsSleepAttempt(uint32_t attempt) {
  return attempt >= 5 && (attempt - 5) % 300 == 299;
}
// Sleeps the given milliseconds; 0 gives up the time slice.
void SleepMs(uint32_t milliseconds);
// Executes the processor's pause instruction count times.
void SpinPause(uint32_t count);
// Gives up the rest of the time slice to another ready thread.
void ThreadYield();

// ---------------------------------------------------------------------------
// Spin locks. Each returns the value the cell held before it was locked; the
// holder unlocks by a release store of the (possibly changed) value.

inline constexpr int32_t kLockedCell = -1;
inline constexpr int32_t kDeadCell = -2;

// The pointer value of a marker (-1 locked, -2 dead) in a pointer cell.
template <class T>
inline T* CellMarker(intptr_t marker) {
  return reinterpret_cast<T*>(marker);
}

// Locks the cell with lockValue: waits while the cell holds lockValue.
int32_t LockInt32(std::atomic<int32_t>& cell, int32_t lockValue);
int64_t LockInt64(std::atomic<int64_t>& cell, int64_t lockValue);
// Locks with -1; also waits while the cell is -2.
int32_t LockInt32Live(std::atomic<int32_t>& cell);
// Locks with -1 unless the cell is or becomes -2: false then (no waiting for a
// terminal state).
bool TryLockInt32(std::atomic<int32_t>& cell, int32_t& value);
// Spins until the cell equals value. Returns the cell's address when it
// already held the value, nullptr after waiting.
std::atomic<int32_t>* WaitUntilEquals(std::atomic<int32_t>& cell, int32_t value);
void WaitUntilEquals(std::atomic<int64_t>& cell, int64_t value);

template <class T>
T* LockPtrLive(std::atomic<T*>& cell) {
  T* const locked = CellMarker<T>(kLockedCell);
  T* const dead = CellMarker<T>(kDeadCell);
  for (uint32_t attempt = 0;; attempt = NextSpinAttempt(attempt)) {
    T* old = cell.load(std::memory_order_relaxed);
    if (old != locked && old != dead &&
        cell.compare_exchange_strong(old, locked, std::memory_order_seq_cst))
      return old;
    SpinBackoff(attempt);
  }
}

template <class T>
bool TryLockPtr(std::atomic<T*>& cell, T*& value) {
  T* const locked = CellMarker<T>(kLockedCell);
  T* const dead = CellMarker<T>(kDeadCell);
  for (uint32_t attempt = 0;; attempt = NextSpinAttempt(attempt)) {
    T* old = cell.load(std::memory_order_relaxed);
    if (old == dead) return false;
    if (old != locked && cell.compare_exchange_strong(old, locked, std::memory_order_seq_cst)) {
      value = old;
      return true;
    }
    SpinBackoff(attempt);
  }
}

template <class T>
std::atomic<T*>* WaitUntilEquals(std::atomic<T*>& cell, T* value) {
  if (cell.load(std::memory_order_acquire) == value) return &cell;
  for (uint32_t attempt = 0; cell.load(std::memory_order_acquire) != value;
       attempt = NextSpinAttempt(attempt))
    SpinBackoff(attempt);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Publication and exchange of shared objects. The slot owns what it holds.

// Stores obj into the slot when the slot is empty and returns true; otherwise
// hands obj to release (the loser of a race is freed) and returns false.
template <class T, class Release>
bool PublishOnce(std::atomic<T*>& slot, T* obj, Release&& release) {
  T* expected = nullptr;
  if (slot.compare_exchange_strong(expected, obj, std::memory_order_acq_rel)) return true;
  if (obj) release(obj);
  return false;
}

template <class T, class D>
bool PublishOnce(std::atomic<T*>& slot, std::unique_ptr<T, D> obj) {
  T* expected = nullptr;
  if (!slot.compare_exchange_strong(expected, obj.get(), std::memory_order_acq_rel)) return false;
  obj.release();
  return true;
}

// Puts value into the slot and returns the previous value (with the slot's
// ownership of it).
template <class T>
T* ExchangeInterface(std::atomic<T*>& slot, T* value) {
  return slot.exchange(value, std::memory_order_acq_rel);
}

// Takes the value out of the slot and releases it; true when there was one.
template <class T, class Release>
bool ExchangeClear(std::atomic<T*>& slot, Release&& release) {
  T* old = slot.exchange(nullptr, std::memory_order_acq_rel);
  if (!old) return false;
  release(old);
  return true;
}

// An owned reference that readers take while other threads clear it, filled lazily by a
// lookup. Every access holds the cell locked (-1) while it adds or drops the cell's reference,
// so a reader never adds a reference to an object that a concurrent Clear has just released.
// A Clear also starts a new generation: a lookup that began before it (and may have read what
// the cleared reference stood for) cannot store its result afterwards. T needs AddRef/Release.
template <class T>
class TQZLockedReferenceCell {
 public:
  TQZLockedReferenceCell() = default;
  TQZLockedReferenceCell(const TQZLockedReferenceCell&) = delete;
  TQZLockedReferenceCell& operator=(const TQZLockedReferenceCell&) = delete;
  ~TQZLockedReferenceCell() {
    if (T* held = cell_.load(std::memory_order_acquire)) held->Release();
  }

  // A new reference (the caller's) to what the cell holds; nullptr when empty.
  T* Take() {
    T* held = LockPtrLive(cell_);
    if (held) held->AddRef();
    cell_.store(held, std::memory_order_release);
    return held;
  }

  // Read before a lookup starts; hand it to Publish with the lookup's result.
  uint32_t Generation() const { return generation_.load(std::memory_order_seq_cst); }

  // Stores obj (a reference the caller hands over) when the cell is empty and nothing cleared
  // it since generation was read. Returns a reference for the caller: to the object the cell
  // holds (obj is released when another lookup stored first), or obj itself, not kept, when a
  // Clear came in between.
  T* Publish(T* obj, uint32_t generation) {
    T* held = LockPtrLive(cell_);
    if (held) {
      held->AddRef();
      cell_.store(held, std::memory_order_release);
      if (obj) obj->Release();
      return held;
    }
    if (!obj || generation_.load(std::memory_order_seq_cst) != generation) {
      cell_.store(nullptr, std::memory_order_release);
      return obj;
    }
    obj->AddRef();
    cell_.store(obj, std::memory_order_release);
    return obj;
  }

  // Empties the cell and starts a new generation; the held reference is dropped after the
  // cell is unlocked.
  void Clear() noexcept {
    generation_.fetch_add(1, std::memory_order_seq_cst);
    T* held = LockPtrLive(cell_);
    cell_.store(nullptr, std::memory_order_release);
    if (held) held->Release();
  }

 private:
  std::atomic<T*> cell_{nullptr};
  std::atomic<uint32_t> generation_{0};
};

// A pair of words read and written as one (for example code and object of a
// bound operation).
struct alignas(16) TQZAtomicPair {
  uintptr_t First = 0;
  uintptr_t Second = 0;
  friend bool operator==(const TQZAtomicPair&, const TQZAtomicPair&) = default;
};

// Reads the pair atomically; an all-zero cell gives a zero pair.
void AtomicLoadPair(TQZAtomicPair& cell, TQZAtomicPair& pair);
// Stores the pair atomically and returns the previous first word.
uintptr_t AtomicExchangePair(TQZAtomicPair& cell, const TQZAtomicPair& pair);

// Stores one byte (a flag written by one thread and read by others).
inline void StoreByte(std::atomic<uint8_t>& cell, uint8_t value) {
  cell.store(value, std::memory_order_seq_cst);
}

// ---------------------------------------------------------------------------
// String fields guarded by their own pointer word: the word holds the text
// (nullptr for the empty string) and is -1 while a reader or writer holds it.

class TQZLockedString {
 public:
  TQZLockedString() = default;
  explicit TQZLockedString(std::string_view value);
  TQZLockedString(const TQZLockedString&) = delete;
  TQZLockedString& operator=(const TQZLockedString&) = delete;
  ~TQZLockedString();

  // The current text storage (for identity checks); nullptr when empty.
  const std::string* Peek() const { return cell_.load(std::memory_order_acquire); }

 private:
  friend void LockedAssignString(std::string& copy, TQZLockedString& field);
  friend bool LockedSetString(TQZLockedString& field, std::string_view value, bool onlyIfDifferent);
  std::atomic<const std::string*> cell_{nullptr};
};

// Copies the field's text under its lock.
void LockedAssignString(std::string& copy, TQZLockedString& field);
// Replaces the field's text under its lock. With onlyIfDifferent an equal
// value (bytewise) leaves the field untouched and gives false; true when
// replaced.
bool LockedSetString(TQZLockedString& field, std::string_view value, bool onlyIfDifferent);

// ---------------------------------------------------------------------------
// Nesting words: low 32 bits the (signed) nesting count, high 32 bits pending
// flags, meaningful only while the count is positive.

inline constexpr int32_t NestingCount(int64_t word) { return static_cast<int32_t>(word); }
inline constexpr uint32_t NestingFlags(int64_t word) {
  return static_cast<uint32_t>(static_cast<uint64_t>(word) >> 32);
}

// count + 1, clearing the flags on the outermost entry; true on that entry.
bool BeginNesting(std::atomic<int64_t>& word);
// count - 1 (nothing when 0); the last exit zeroes the word and gives true.
bool EndNesting(std::atomic<int64_t>& word);
// As EndNesting; anyPending tells whether a flag was set before the exit.
bool EndNestingGetFlags(std::atomic<int64_t>& word, bool& anyPending);
// 2 when the count was already 0, 1 on the last exit, 0 while still nested.
int32_t EndNestingState(std::atomic<int64_t>& word, bool& anyPending);
// As EndNesting, reporting the pending flags held before the exit.
bool EndNestingGetFlagValue(std::atomic<int64_t>& word, uint32_t& flags);
// True only on a last exit with pending flags set.
bool EndNestingPending(std::atomic<int64_t>& word);
// True when not nested (the caller acts now); otherwise sets all pending
// flags and returns false (the outermost end acts).
bool MarkPendingIfNested(std::atomic<int64_t>& word);
// As MarkPendingIfNested, OR-ing the given flags into the pending flags.
bool MarkPendingFlagsIfNested(std::atomic<int64_t>& word, uint32_t flags);

// ---------------------------------------------------------------------------
// One key and one owned object, first writer wins; the object is freed with
// the container.

template <class T, class D = std::default_delete<T>>
class TQZAtomicSingleObjectContainerHelper {
 public:
  TQZAtomicSingleObjectContainerHelper() = default;
  TQZAtomicSingleObjectContainerHelper(const TQZAtomicSingleObjectContainerHelper&) = delete;
  TQZAtomicSingleObjectContainerHelper& operator=(const TQZAtomicSingleObjectContainerHelper&) =
      delete;
  ~TQZAtomicSingleObjectContainerHelper() {
    if (T* obj = object_.load(std::memory_order_acquire)) D()(obj);
  }

  // The object when key is the stored key, else nullptr.
  T* Get(const void* key) const {
    if (!key || key_.load(std::memory_order_acquire) != key) return nullptr;
    return object_.load(std::memory_order_acquire);
  }

  // Claims the key when none is set (false when another key is set), then
  // stores the object when none is stored; true when this call stored it. An
  // object not stored is freed.
  bool TrySet(const void* key, std::unique_ptr<T, D> obj) {
    const void* expected = nullptr;
    if (!key_.compare_exchange_strong(expected, key, std::memory_order_acq_rel) && expected != key)
      return false;
    return PublishOnce(object_, std::move(obj));
  }

 private:
  std::atomic<const void*> key_{nullptr};
  std::atomic<T*> object_{nullptr};
};

}  // namespace qz
