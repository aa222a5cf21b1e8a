#include "core/threads/read_mostly_lock.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace qz {

namespace {

// The locks a thread holds shared. Written by its thread alone (Depth is its thread's alone),
// read by exclusive owners; a thread's record goes back to the list's free ones when the thread
// ends (holding no lock) and is never freed.
constexpr size_t kHeld = 16;
struct alignas(64) TReaderRecord {
  std::array<std::atomic<const void*>, kHeld> Held{};
  size_t Depth = 0;  // Held[Depth..] are free
  bool Asymmetric = false;
  std::atomic<bool> InUse{false};
  TReaderRecord* Next = nullptr;  // set before the record is listed, then never changed
};

std::atomic<TReaderRecord*> gRecords{nullptr};
// The record of a thread that has ended: full, so its locks are counted.
TReaderRecord gEndedThread{{}, kHeld};

// Whether the exclusive owner forces the barrier on every thread (membarrier, registered once
// for the process) rather than both sides fencing.
// (ThreadSanitizer knows no process-wide barrier: both sides fence there.)
#if defined(__SANITIZE_THREAD__)
#define QZ_SYMMETRIC_BARRIERS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QZ_SYMMETRIC_BARRIERS 1
#endif
#endif
bool AsymmetricBarriers() noexcept {
#if defined(QZ_SYMMETRIC_BARRIERS)
  return false;
#else
  static const bool asymmetric =
      syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  return asymmetric;
#endif
}

void HeavyBarrier() noexcept {
  if (!AsymmetricBarriers()) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return;
  }
  // Registered: it cannot fail; were it to, the shared owners' reads would go unfenced.
  if (syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0) std::abort();
}

thread_local TReaderRecord* tRecord = nullptr;

// Gives the thread's record back when the thread ends.
struct TRecordRelease {
  TReaderRecord* Record = nullptr;
  ~TRecordRelease() {
    if (!Record) return;
    tRecord = &gEndedThread;
    Record->InUse.store(false, std::memory_order_release);
  }
};
thread_local TRecordRelease tRelease;

TReaderRecord* RecordOfThisThread() {
  if (TReaderRecord* r = tRecord) return r;
  const bool asymmetric = AsymmetricBarriers();
  TReaderRecord* record = nullptr;
  for (TReaderRecord* r = gRecords.load(std::memory_order_acquire); r && !record; r = r->Next) {
    bool inUse = false;
    if (!r->InUse.load(std::memory_order_relaxed) &&
        r->InUse.compare_exchange_strong(inUse, true, std::memory_order_acq_rel))
      record = r;
  }
  if (!record) {
    record = new TReaderRecord;
    record->InUse.store(true, std::memory_order_relaxed);
    record->Next = gRecords.load(std::memory_order_relaxed);
    while (!gRecords.compare_exchange_weak(record->Next, record, std::memory_order_release,
                                           std::memory_order_relaxed)) {
    }
  }
  record->Asymmetric = asymmetric;
  tRelease.Record = record;
  tRecord = record;
  return record;
}

}  // namespace

size_t TQZReadMostlyLock::SlotOfThread() noexcept {
  static std::atomic<size_t> next{0};
  thread_local const size_t slot = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
  return slot;
}

void TQZReadMostlyLock::lock_shared() {
  TReaderRecord* r = RecordOfThisThread();
  if (r->Depth >= kHeld) {
    LockSharedCounted();
    return;
  }
  std::atomic<const void*>& held = r->Held[r->Depth];
  for (;;) {
    // The mark before the flag's read, the exclusive owner's flag before its reads of the
    // marks: one of the two sees the other (the exclusive owner's barrier stands for ours).
    held.store(this, std::memory_order_relaxed);
    if (r->Asymmetric) {
      std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
      std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    if (!fExclusiveIn.load(std::memory_order_acquire)) {
      ++r->Depth;
      return;
    }
    held.store(nullptr, std::memory_order_relaxed);
    std::lock_guard wait(fExclusive);  // until the exclusive owner leaves
  }
}

void TQZReadMostlyLock::LockSharedCounted() {
  std::atomic<int64_t>& count = fSlots[SlotOfThread()].Count;
  for (;;) {
    // The count before the flag's read, the exclusive owner's flag before its counts' reads
    // (both sequentially consistent): one of the two sees the other.
    count.fetch_add(1, std::memory_order_seq_cst);
    if (!fExclusiveIn.load(std::memory_order_seq_cst)) return;
    count.fetch_sub(1, std::memory_order_seq_cst);
    std::lock_guard wait(fExclusive);
  }
}

void TQZReadMostlyLock::unlock_shared() noexcept {
  TReaderRecord* r = tRecord;
  const size_t depth = r ? r->Depth : 0;
  for (size_t i = depth; i-- > 0;) {
    if (r->Held[i].load(std::memory_order_relaxed) != this) continue;
    r->Held[i].store(nullptr, std::memory_order_release);
    if (i + 1 == depth) {  // the last one taken: the places given back below it free as well
      size_t top = i;
      while (top > 0 && !r->Held[top - 1].load(std::memory_order_relaxed)) --top;
      r->Depth = top;
    }
    return;
  }
  fSlots[SlotOfThread()].Count.fetch_sub(1, std::memory_order_release);
}

void TQZReadMostlyLock::lock() {
  fExclusive.lock();
  fExclusiveIn.store(true, std::memory_order_seq_cst);
  HeavyBarrier();
  for (TReaderRecord* r = gRecords.load(std::memory_order_acquire); r; r = r->Next)
    for (std::atomic<const void*>& held : r->Held)
      while (held.load(std::memory_order_acquire) == this) std::this_thread::yield();
  for (TSlot& slot : fSlots)
    while (slot.Count.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

void TQZReadMostlyLock::unlock() {
  fExclusiveIn.store(false, std::memory_order_seq_cst);
  fExclusive.unlock();
}

}  // namespace qz
