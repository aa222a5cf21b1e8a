#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace qz {

// A read-mostly lock: a shared owner counts itself in one of several counters, each on a cache
// line of its own and chosen by the thread, so shared owners on many threads do not all write
// one line (a slim reader/writer lock's count); the exclusive owner raises a flag, which turns
// new shared owners away until it leaves, and waits until every counter drains. For state read
// far more often than changed (cells read from many threads). The exclusive mode is not
// re-entrant, a shared owner must not take the lock again (an exclusive owner waiting between
// would wait for it) and must not upgrade. Usable with std::unique_lock and std::shared_lock.
class TQZReadMostlyLock {
 public:
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared() noexcept;

 private:
  static constexpr size_t kSlots = 32;
  struct alignas(64) TSlot {
    std::atomic<int64_t> Count{0};
    char Pad[64 - sizeof(std::atomic<int64_t>)];
  };
  static size_t SlotOfThread() noexcept;

  std::array<TSlot, kSlots> fSlots{};
  std::atomic<bool> fExclusiveIn{false};
  std::mutex fExclusive;  // one exclusive owner at a time; turned-away shared owners wait on it
};

}  // namespace qz
