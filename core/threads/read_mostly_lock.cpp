#include "core/threads/read_mostly_lock.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

namespace qz {

namespace {

// The locks a thread holds shared. Written by its thread alone (Depth and Counted are its
// thread's alone), Held read by exclusive owners; a thread's record goes back to the list's free
// ones when the thread ends, its holds released, and is never freed.
constexpr size_t kHeld = 16;
struct alignas(64) TReaderRecord {
  std::array<std::atomic<const void*>, kHeld> Held{};
  size_t Depth = 0;  // Held[Depth..] are free
  // The locks held beyond Held, each with the counter it counts itself in.
  std::vector<std::pair<const void*, std::atomic<int64_t>*>> Counted;
  std::atomic<bool> InUse{false};
  TReaderRecord* Next = nullptr;  // set before the record is listed, then never changed
};

std::atomic<TReaderRecord*> gRecords{nullptr};
// The record of a thread that has ended (while the last of its thread-specific data goes): full,
// so its locks are counted, in the lock's first counter and without being followed.
TReaderRecord gEndedThread{{}, kHeld, {}, {false}, nullptr};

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
// Whether the barrier is registered, asked once for the process before the first lock or
// record; AsymmetricBarriers() is the road taken (both sides fence while a test forces them).
std::atomic<bool> gAsymmetric{false};
bool BarrierRegistered() noexcept {
#if defined(QZ_SYMMETRIC_BARRIERS)
  return false;
#else
  static const bool registered = [] {
    const bool r = syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    gAsymmetric.store(r, std::memory_order_relaxed);
    return r;
  }();
  return registered;
#endif
}
bool AsymmetricBarriers() noexcept { return gAsymmetric.load(std::memory_order_relaxed); }

void HeavyBarrier() noexcept {
  if (!AsymmetricBarriers()) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return;
  }
  // Registered: it cannot fail; were it to, the shared owners' reads would go unfenced.
  if (syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0) std::abort();
}

thread_local TReaderRecord* tRecord = nullptr;

// A thread's end (after its thread_local objects have gone, so after every hold they gave
// back): the holds left are released, and the record goes back to the free ones.
void ThreadEnded(void* data) noexcept {
  auto* record = static_cast<TReaderRecord*>(data);
  tRecord = &gEndedThread;
  for (std::atomic<const void*>& held : record->Held)
    held.store(nullptr, std::memory_order_release);
  record->Depth = 0;
  for (const auto& [lock, count] : record->Counted) count->fetch_sub(1, std::memory_order_release);
  record->Counted.clear();
  record->InUse.store(false, std::memory_order_release);
}

pthread_key_t ThreadEndKey() noexcept {
  static const pthread_key_t key = [] {
    pthread_key_t k{};
    if (pthread_key_create(&k, ThreadEnded) != 0) std::abort();
    return k;
  }();
  return key;
}

TReaderRecord* RecordOfThisThread() {
  if (TReaderRecord* r = tRecord) return r;
  BarrierRegistered();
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
  if (pthread_setspecific(ThreadEndKey(), record) != 0) std::abort();
  tRecord = record;
  return record;
}

[[noreturn]] void ReleasedWithoutHold() noexcept {
  std::fputs("TQZReadMostlyLock: a shared hold released on a thread that does not hold the lock\n",
             stderr);
  std::abort();
}

}  // namespace

void TQZReadMostlyLock::SetFencedForTesting(bool fenced) noexcept {
  gAsymmetric.store(!fenced && BarrierRegistered(), std::memory_order_relaxed);
}

size_t TQZReadMostlyLock::SlotOfThread() noexcept {
  static std::atomic<size_t> next{0};
  thread_local const size_t slot = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
  return slot;
}

void TQZReadMostlyLock::lock_shared() {
  TReaderRecord* r = RecordOfThisThread();
  if (r->Depth >= kHeld) {
    if (r == &gEndedThread) {
      LockSharedCounted(fSlots[0].Count);
      return;
    }
    std::atomic<int64_t>& count = fSlots[SlotOfThread()].Count;
    r->Counted.reserve(r->Counted.size() + 1);  // no failure once counted
    LockSharedCounted(count);
    r->Counted.emplace_back(this, &count);
    return;
  }
  std::atomic<const void*>& held = r->Held[r->Depth];
  const bool asymmetric = AsymmetricBarriers();
  for (;;) {
    // The mark before the flag's read, the exclusive owner's flag before its reads of the
    // marks: one of the two sees the other (the exclusive owner's barrier stands for ours).
    held.store(this, std::memory_order_relaxed);
    if (asymmetric) {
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

void TQZReadMostlyLock::LockSharedCounted(std::atomic<int64_t>& count) {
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
  if (!r) ReleasedWithoutHold();
  const size_t depth = r->Depth;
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
  if (r == &gEndedThread) {
    fSlots[0].Count.fetch_sub(1, std::memory_order_release);
    return;
  }
  for (size_t i = r->Counted.size(); i-- > 0;) {
    if (r->Counted[i].first != this) continue;
    r->Counted[i].second->fetch_sub(1, std::memory_order_release);
    r->Counted.erase(r->Counted.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
  ReleasedWithoutHold();
}

void TQZReadMostlyLock::lock() {
  BarrierRegistered();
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
