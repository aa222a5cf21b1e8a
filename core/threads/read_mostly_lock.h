#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace qz {

// A read-mostly lock: a shared owner marks the lock in its thread's record of held locks (one
// record per thread, up to 16 locks held at once; beyond them it counts itself in one of
// several counters, each on a cache line of its own and chosen by the thread), a plain store
// with no read-modify-write; the exclusive owner raises a flag, which turns new shared owners
// away until it leaves, and waits until no record marks the lock and every counter drains.
// Where the system forces a memory barrier on every thread of the process (Linux membarrier)
// the exclusive owner does so and a shared owner needs no fence of its own; elsewhere both
// fence. For state read far more often than changed (cells read from many threads). The
// exclusive mode is not re-entrant, a shared owner must not take the lock again (an exclusive
// owner waiting between would wait for it) and must not upgrade. A shared hold is released on
// the thread that took it: a release on a thread that does not hold the lock is refused (the
// process stops with a message, rather than an exclusive owner waiting for good). A thread that
// ends holding locks shared (after its thread_local objects have gone) releases them. Usable
// with std::unique_lock and std::shared_lock.
class TQZReadMostlyLock {
 public:
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared() noexcept;

  // Both sides fence (the road without the process-wide barrier) while fenced; set only while
  // no lock is held on any thread.
  static void SetFencedForTesting(bool fenced) noexcept;

 private:
  static constexpr size_t kSlots = 32;
  struct alignas(64) TSlot {
    std::atomic<int64_t> Count{0};
    char Pad[64 - sizeof(std::atomic<int64_t>)];
  };
  static size_t SlotOfThread() noexcept;
  // The shared owner beyond its thread's record, counted in count.
  void LockSharedCounted(std::atomic<int64_t>& count);

  std::array<TSlot, kSlots> fSlots{};
  std::atomic<bool> fExclusiveIn{false};
  std::mutex fExclusive;  // one exclusive owner at a time; turned-away shared owners wait on it
};

}  // namespace qz
