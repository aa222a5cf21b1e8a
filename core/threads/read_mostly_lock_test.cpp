#include "core/threads/read_mostly_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace qz {
namespace {

// Shared owners never see the exclusive owner's change half made (two cells kept equal), and
// an exclusive owner gets in while shared owners keep coming on every other thread.
TEST(ReadMostlyLock, ExclusiveExcludesSharedOwnersAndGetsIn) {
  TQZReadMostlyLock lock;
  int64_t a = 0, b = 0;
  std::atomic<bool> torn{false};
  std::atomic<int> writersDone{0};
  std::vector<std::thread> threads;
  auto body = [&](int t) {
    if (t < 2) {
      for (int i = 0; i < 5000; ++i) {
        std::unique_lock guard(lock);
        ++a;
        std::this_thread::yield();
        ++b;
      }
      writersDone.fetch_add(1);
      return;
    }
    // Readers until both writers are through (they must get through).
    while (writersDone.load() < 2) {
      std::shared_lock guard(lock);
      if (a != b) torn = true;
    }
  };
  for (int t = 0; t < 8; ++t) threads.emplace_back(body, t);
  for (std::thread& th : threads) th.join();
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(a, 10000);
  EXPECT_EQ(b, 10000);
}

// Locks held shared on one thread beyond its record's places (counted instead) and given back in
// another order than taken: each exclusive owner gets in once its lock is given back, and not
// before, whichever way the lock was held.
TEST(ReadMostlyLock, ManyLocksHeldOnOneThreadInAnyOrder) {
  constexpr size_t kLocks = 40;
  std::vector<TQZReadMostlyLock> locks(kLocks);
  std::vector<std::atomic<bool>> in(kLocks);
  for (TQZReadMostlyLock& l : locks) l.lock_shared();
  std::vector<std::thread> writers;
  for (size_t i = 0; i < kLocks; ++i)
    writers.emplace_back([&, i] {
      std::unique_lock guard(locks[i]);
      in[i] = true;
    });
  // Given back odd places first, then the even ones from the last down.
  std::vector<size_t> order;
  for (size_t i = 1; i < kLocks; i += 2) order.push_back(i);
  for (size_t i = kLocks; i-- > 0;)
    if (i % 2 == 0) order.push_back(i);
  for (size_t k = 0; k < order.size(); ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (size_t j = k; j < order.size(); ++j) {
      EXPECT_FALSE(in[order[j]].load()) << "lock " << order[j] << " taken while held";
    }
    locks[order[k]].unlock_shared();
  }
  for (std::thread& w : writers) w.join();
  for (size_t i = 0; i < kLocks; ++i) EXPECT_TRUE(in[i].load()) << i;
  // The thread holds none now: every lock is taken shared and exclusively again.
  for (TQZReadMostlyLock& l : locks) {
    l.lock_shared();
    l.unlock_shared();
    l.lock();
    l.unlock();
  }
}

// Threads that come and go (their records taken up again by later threads) each hold the lock
// shared while an exclusive owner keeps changing two cells together: no shared owner sees them
// apart, and each exclusive owner gets in.
TEST(ReadMostlyLock, ThreadsThatComeAndGoKeepTheExclusion) {
  TQZReadMostlyLock lock;
  int64_t a = 0, b = 0;
  std::atomic<bool> torn{false}, done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      std::unique_lock guard(lock);
      ++a;
      ++b;
    }
    done = true;
  });
  while (!done.load()) {
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
      readers.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
          std::shared_lock guard(lock);
          if (a != b) torn = true;
        }
      });
    for (std::thread& r : readers) r.join();
  }
  writer.join();
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(a, 2000);
}

}  // namespace
}  // namespace qz
