/*
 * Provides waits and short critical sections built on atomic words. The spin locks store a
 * reserved value in the very cell they protect and hand its previous content to the caller, who
 * releases by storing an ordinary value. The lock and wait loops on integers go through
 * SpinBackoff, which turns from processor pauses to yields and sleeps as attempts grow. Locked
 * strings apply the same scheme to a pointer, while nesting words pack a depth and pending flags
 * into 64 bits so that one compare-and-swap changes both.
 */
#include "core/threads/atomics.h"

#include <sched.h>

#include <cerrno>
#include <ctime>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qz {

// ---------------------------------------------------------------------------
// Back-off and sleeping

namespace {

// -1 not yet read, 0 single processor, 1 multiprocessor.
constinit std::atomic<int> g_multiProcessor{-1};

}  // namespace

// Chooses the wait for one attempt without performing it. With several processors, attempts 0 to 5
// pause 1 to 6 times, attempt 6 yields (m = 1), attempt 9 is a Sleep0 (m = 4) and attempt 304 a
// Sleep1 (m = 299). On a single processor pausing can't help, as the lock holder needs the
// processor to go on, so attempt 0 already yields.
TQZBackoffAction SpinBackoffAction(uint32_t attempt, bool multiProcessor) {
  if (multiProcessor && attempt <= 5) return {TQZBackoffKind::Pause, attempt + 1};
  const uint32_t m = attempt < 5 ? attempt : attempt - 5;
  // Has to be tested before the next rule, because 299 % 5 is 4 as well.
  if (m % 300 == 299) return {TQZBackoffKind::Sleep1, 0};
  if (m % 5 == 4) return {TQZBackoffKind::Sleep0, 0};
  return {TQZBackoffKind::Yield, 0};
}

bool IsMultiProcessor() {
  int value = g_multiProcessor.load(std::memory_order_relaxed);
  if (value < 0) {
    // hardware_concurrency may return 0 when the number is unknown; that counts as a single
    // processor.
    value = std::thread::hardware_concurrency() > 1 ? 1 : 0;
    int expected = -1;
    // The detected value is stored only over -1. If another thread detected it first or called
    // SetMultiProcessor meanwhile, that value wins and is returned.
    if (!g_multiProcessor.compare_exchange_strong(expected, value, std::memory_order_relaxed))
      value = expected;
  }
  return value != 0;
}

// Overrides the detection, whether or not it has run yet. Relaxed order is enough, as the flag
// guards no other data.
void SetMultiProcessor(bool value) {
  g_multiProcessor.store(value ? 1 : 0, std::memory_order_relaxed);
}

void SpinPause(uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#else
    // Emits no instruction, but keeps the compiler from removing the empty loop.
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
  }
}

void ThreadYield() { sched_yield(); }

// Raising the system timer resolution around short sleeps is a Windows
// matter: the Linux timers are already fine-grained, so a sleep is a sleep.
void SleepMs(uint32_t milliseconds) {
  if (milliseconds == 0) {
    ThreadYield();
    return;
  }
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(milliseconds / 1000);
  // The remainder below one second: 1500 ms gives tv_sec 1 and tv_nsec 500000000.
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // A signal ends the sleep early with EINTR, returned directly and not through errno. The time
  // left is written back into ts, so the repeat sleeps for the rest and not the whole period
  // again.
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
  }
}

static void RunBackoff(const TQZBackoffAction& action) {
  switch (action.Kind) {
    case TQZBackoffKind::Pause:
      SpinPause(action.PauseCount);
      break;
    case TQZBackoffKind::Yield:
      ThreadYield();
      break;
    case TQZBackoffKind::Sleep0:
      SleepMs(0);
      break;
    case TQZBackoffKind::Sleep1:
      SleepMs(1);
      break;
  }
}

void SpinBackoff(uint32_t attempt) { RunBackoff(SpinBackoffAction(attempt, IsMultiProcessor())); }

// Pauses like SpinBackoff on attempts 0 to 5 with several processors, but then yields and never
// sleeps.
void SpinOrYield(uint32_t attempt) {
  if (attempt <= 5 && IsMultiProcessor())
    SpinPause(attempt + 1);
  else
    ThreadYield();
}

// ---------------------------------------------------------------------------
// Spin locks

int32_t LockInt32(std::atomic<int32_t>& cell, int32_t lockValue) {
  for (uint32_t attempt = 0;; attempt = NextSpinAttempt(attempt)) {
    // The plain read comes first so that waiters don't compete for write access to a held cell.
    int32_t old = cell.load(std::memory_order_relaxed);
    if (old != lockValue && cell.compare_exchange_strong(old, lockValue, std::memory_order_seq_cst))
      return old;
    SpinBackoff(attempt);
  }
}

int64_t LockInt64(std::atomic<int64_t>& cell, int64_t lockValue) {
  for (uint32_t attempt = 0;; attempt = NextSpinAttempt(attempt)) {
    int64_t old = cell.load(std::memory_order_relaxed);
    if (old != lockValue && cell.compare_exchange_strong(old, lockValue, std::memory_order_seq_cst))
      return old;
    SpinBackoff(attempt);
  }
}

// Waits on a dead cell just as on a locked one, so it suits cells that can't be dead; TryLockInt32
// is the form that reports death.
int32_t LockInt32Live(std::atomic<int32_t>& cell) {
  for (uint32_t attempt = 0;; attempt = NextSpinAttempt(attempt)) {
    int32_t old = cell.load(std::memory_order_relaxed);
    if (old != kLockedCell && old != kDeadCell &&
        cell.compare_exchange_strong(old, kLockedCell, std::memory_order_seq_cst))
      return old;
    SpinBackoff(attempt);
  }
}

// Still waits while another thread holds the cell; false means that it is dead, and value is then
// left unchanged.
bool TryLockInt32(std::atomic<int32_t>& cell, int32_t& value) {
  for (uint32_t attempt = 0;; attempt = NextSpinAttempt(attempt)) {
    int32_t old = cell.load(std::memory_order_relaxed);
    if (old == kDeadCell) return false;
    if (old != kLockedCell &&
        cell.compare_exchange_strong(old, kLockedCell, std::memory_order_seq_cst)) {
      value = old;
      return true;
    }
    SpinBackoff(attempt);
  }
}

// The result tells whether a wait was needed: the cell's address if the first look matched, null
// after waiting. The acquire loads make visible what the thread that stored the value wrote before
// it with release order.
std::atomic<int32_t>* WaitUntilEquals(std::atomic<int32_t>& cell, int32_t value) {
  if (cell.load(std::memory_order_acquire) == value) return &cell;
  for (uint32_t attempt = 0; cell.load(std::memory_order_acquire) != value;
       attempt = NextSpinAttempt(attempt))
    SpinBackoff(attempt);
  return nullptr;
}

void WaitUntilEquals(std::atomic<int64_t>& cell, int64_t value) {
  for (uint32_t attempt = 0; cell.load(std::memory_order_acquire) != value;
       attempt = NextSpinAttempt(attempt))
    SpinBackoff(attempt);
}

// ---------------------------------------------------------------------------
// Pairs

#if defined(__x86_64__)

static bool CompareExchangePair(TQZAtomicPair& cell, TQZAtomicPair& expected,
                                const TQZAtomicPair& desired) {
  bool ok;
  // Compares rdx:rax (expected) with the 16 bytes of cell. On a match rcx:rbx (desired) is stored;
  // otherwise the current content lands in expected. The instruction faults unless cell is aligned
  // to 16 bytes.
  __asm__ __volatile__("lock cmpxchg16b %1"
                       : "=@ccz"(ok), "+m"(cell), "+a"(expected.First), "+d"(expected.Second)
                       : "b"(desired.First), "c"(desired.Second)
                       : "memory");
  return ok;
}

#else

// Platforms without a double-word compare-and-swap serialise pair access.
static constinit std::atomic<int32_t> g_pairLock{0};

// Keeps the contract of the x86-64 form, including the refresh of expected on a mismatch. One lock
// serves all pairs, and a read or write of a pair that bypasses it could see or leave half an
// update.
static bool CompareExchangePair(TQZAtomicPair& cell, TQZAtomicPair& expected,
                                const TQZAtomicPair& desired) {
  LockInt32(g_pairLock, 1);
  const bool ok = cell == expected;
  if (ok)
    cell = desired;
  else
    expected = cell;
  g_pairLock.store(0, std::memory_order_release);
  return ok;
}

#endif

void AtomicLoadPair(TQZAtomicPair& cell, TQZAtomicPair& pair) {
  TQZAtomicPair expected{};
  // The same pair is expected and desired, so a match writes back what was there and a mismatch
  // loads the content: a cell of {7, 9} ends up in expected. The cell must be writable even for
  // this read.
  CompareExchangePair(cell, expected, expected);
  pair = expected;
}

uintptr_t AtomicExchangePair(TQZAtomicPair& cell, const TQZAtomicPair& pair) {
  TQZAtomicPair expected{};
  // A failed try refreshes expected with the real content, so the next one succeeds unless another
  // thread changed the cell in between.
  while (!CompareExchangePair(cell, expected, pair)) {
  }
  return expected.First;
}

// ---------------------------------------------------------------------------
// Locked strings

TQZLockedString::TQZLockedString(std::string_view value)
    : cell_(value.empty() ? nullptr : new std::string(value)) {}

// Takes no lock, so other threads must be done with the field. Null stands for an empty string,
// and deleting it does nothing.
TQZLockedString::~TQZLockedString() { delete cell_.load(std::memory_order_acquire); }

void LockedAssignString(std::string& copy, TQZLockedString& field) {
  const std::string* text = LockPtrLive(field.cell_);
  try {
    if (text)
      copy = *text;
    else
      copy.clear();
  } catch (...) {
    // Copying can run out of memory; without this store the field would stay locked for good.
    field.cell_.store(text, std::memory_order_release);
    throw;
  }
  field.cell_.store(text, std::memory_order_release);
}

bool LockedSetString(TQZLockedString& field, std::string_view value, bool onlyIfDifferent) {
  // Built before locking so that nothing can fail while the field is held.
  std::unique_ptr<const std::string> fresh(value.empty() ? nullptr : new std::string(value));
  const std::string* old = LockPtrLive(field.cell_);
  const std::string_view current = old ? std::string_view(*old) : std::string_view();
  if (onlyIfDifferent && current == value) {
    // Stores the old pointer back to release the lock; fresh still owns the unused copy and frees
    // it.
    field.cell_.store(old, std::memory_order_release);
    return false;
  }
  field.cell_.store(fresh.release(), std::memory_order_release);
  // Readers copy the text while holding the cell, so after the swap nobody can still be using old,
  // and it is freed outside the lock.
  delete old;
  return true;
}

// ---------------------------------------------------------------------------
// Nesting words

namespace {

constexpr int64_t MakeNestingWord(int32_t count, uint32_t flags) {
  // Flags sit in the upper half, the count in the lower: count 2 with flags 1 gives 0x100000002.
  // The cast to uint32_t stops a negative count from spreading its sign bits into the flags.
  return static_cast<int64_t>((static_cast<uint64_t>(flags) << 32) | static_cast<uint32_t>(count));
}

// 2 when the count was 0 (word unchanged), 1 on the last exit, 0 while still
// nested; oldWord receives the word before the exit.
int32_t EndNestingCore(std::atomic<int64_t>& word, int64_t& oldWord) {
  int64_t old = word.load(std::memory_order_relaxed);
  for (;;) {
    const int32_t count = NestingCount(old);
    if (count == 0) {
      oldWord = old;
      return 2;
    }
    // The last exit clears the flags with the count, so callers learn them from oldWord.
    const int64_t next =
        count == 1 ? 0
                   : MakeNestingWord(static_cast<int32_t>(static_cast<uint32_t>(count) - 1u),
                                     NestingFlags(old));
    // On failure old receives the current word, and the loop decides afresh from it.
    if (word.compare_exchange_weak(old, next, std::memory_order_seq_cst)) {
      oldWord = old;
      return count == 1 ? 1 : 0;
    }
  }
}

}  // namespace

// True for the outermost entry, which starts with no flags; deeper entries keep those already
// marked.
bool BeginNesting(std::atomic<int64_t>& word) {
  int64_t old = word.load(std::memory_order_relaxed);
  for (;;) {
    const int32_t count = NestingCount(old);
    const int64_t next = MakeNestingWord(static_cast<int32_t>(static_cast<uint32_t>(count) + 1u),
                                         count == 0 ? 0u : NestingFlags(old));
    if (word.compare_exchange_weak(old, next, std::memory_order_seq_cst)) return count == 0;
  }
}

bool EndNesting(std::atomic<int64_t>& word) {
  int64_t old;
  return EndNestingCore(word, old) == 1;
}

// anyPending is also reported on an inner exit, where the result is false. An exit without a
// matching entry gives false for both.
bool EndNestingGetFlags(std::atomic<int64_t>& word, bool& anyPending) {
  int64_t old;
  const int32_t state = EndNestingCore(word, old);
  anyPending = state != 2 && NestingFlags(old) != 0;
  return state == 1;
}

int32_t EndNestingState(std::atomic<int64_t>& word, bool& anyPending) {
  int64_t old;
  const int32_t state = EndNestingCore(word, old);
  anyPending = state != 2 && NestingFlags(old) != 0;
  return state;
}

bool EndNestingGetFlagValue(std::atomic<int64_t>& word, uint32_t& flags) {
  int64_t old;
  const int32_t state = EndNestingCore(word, old);
  flags = state == 2 ? 0u : NestingFlags(old);
  return state == 1;
}

// True only if this was the last exit and something was marked, which is when postponed work is
// due.
bool EndNestingPending(std::atomic<int64_t>& word) {
  int64_t old;
  return EndNestingCore(word, old) == 1 && NestingFlags(old) != 0;
}

// True means not nested and nothing recorded; false means the flags were merged into the word for
// a later exit. Marking 2 on count 2 with flags 1 leaves count 2 with flags 3. Checking the count
// and setting the flags in one swap keeps a mark from landing after the last exit.
bool MarkPendingFlagsIfNested(std::atomic<int64_t>& word, uint32_t flags) {
  int64_t old = word.load(std::memory_order_relaxed);
  for (;;) {
    if (NestingCount(old) == 0) return true;
    const int64_t next = MakeNestingWord(NestingCount(old), NestingFlags(old) | flags);
    if (word.compare_exchange_weak(old, next, std::memory_order_seq_cst)) return false;
  }
}

bool MarkPendingIfNested(std::atomic<int64_t>& word) {
  return MarkPendingFlagsIfNested(word, 0xFFFFFFFFu);
}

}  // namespace qz
