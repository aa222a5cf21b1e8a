#include "core/threads/read_mostly_lock.h"

#include <thread>

namespace qz {

size_t TQZReadMostlyLock::SlotOfThread() noexcept {
  static std::atomic<size_t> next{0};
  thread_local const size_t slot = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
  return slot;
}

void TQZReadMostlyLock::lock_shared() {
  std::atomic<int64_t>& count = fSlots[SlotOfThread()].Count;
  for (;;) {
    // The count before the flag's read, the exclusive owner's flag before its counts' reads
    // (both sequentially consistent): one of the two sees the other.
    count.fetch_add(1, std::memory_order_seq_cst);
    if (!fExclusiveIn.load(std::memory_order_seq_cst)) return;
    count.fetch_sub(1, std::memory_order_seq_cst);
    std::lock_guard wait(fExclusive);  // until the exclusive owner leaves
  }
}

void TQZReadMostlyLock::unlock_shared() noexcept {
  fSlots[SlotOfThread()].Count.fetch_sub(1, std::memory_order_release);
}

void TQZReadMostlyLock::lock() {
  fExclusive.lock();
  fExclusiveIn.store(true, std::memory_order_seq_cst);
  for (TSlot& slot : fSlots)
    while (slot.Count.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

void TQZReadMostlyLock::unlock() {
  fExclusiveIn.store(false, std::memory_order_seq_cst);
  fExclusive.unlock();
}

}  // namespace qz
