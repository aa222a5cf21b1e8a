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

// Both roads: the exclusive owner's process-wide barrier where the system has it, and both
// sides fencing (forced here, the only road where the system lacks the barrier).
struct TRoad {
  const char* Name;
  bool Fenced;
};
constexpr TRoad kRoads[] = {{"process-wide barrier", false}, {"both sides fence", true}};
class TRoadScope {
 public:
  explicit TRoadScope(const TRoad& road) { TQZReadMostlyLock::SetFencedForTesting(road.Fenced); }
  ~TRoadScope() { TQZReadMostlyLock::SetFencedForTesting(false); }
};

// Shared owners never see the exclusive owner's change half made (two cells kept equal), and
// an exclusive owner gets in while shared owners keep coming on every other thread.
void ExclusiveExcludesSharedOwners() {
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

TEST(ReadMostlyLock, ExclusiveExcludesSharedOwnersAndGetsIn) {
  for (const TRoad& road : kRoads) {
    SCOPED_TRACE(road.Name);
    TRoadScope scope(road);
    ExclusiveExcludesSharedOwners();
  }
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
void ThreadsThatComeAndGo() {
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

TEST(ReadMostlyLock, ThreadsThatComeAndGoKeepTheExclusion) {
  for (const TRoad& road : kRoads) {
    SCOPED_TRACE(road.Name);
    TRoadScope scope(road);
    ThreadsThatComeAndGo();
  }
}

// A thread that ends holding locks shared (marked in its record, and counted beyond it) releases
// them: an exclusive owner gets in afterwards, and the thread that takes its record up again
// holds none of them, takes each shared and gives it back, and is excluded by an exclusive owner.
TEST(ReadMostlyLock, AThreadThatEndsHoldingLocksReleasesThem) {
  constexpr size_t kLocks = 24;  // beyond the record's places
  for (const size_t held : {size_t{1}, size_t{16}, kLocks}) {
    SCOPED_TRACE(held);
    std::vector<TQZReadMostlyLock> locks(kLocks);
    std::thread([&] {
      for (size_t i = 0; i < held; ++i) locks[i].lock_shared();
      if (held > 1) locks[0].unlock_shared();  // a place given back below the others
    }).join();
    for (TQZReadMostlyLock& l : locks) {
      l.lock();
      l.unlock();
    }
    std::atomic<bool> holding{false}, release{false}, writerIn{false};
    std::thread later([&] {
      for (TQZReadMostlyLock& l : locks) {
        l.lock_shared();
        l.unlock_shared();
      }
      for (TQZReadMostlyLock& l : locks) l.lock_shared();
      holding = true;
      while (!release.load()) std::this_thread::yield();
      EXPECT_FALSE(writerIn.load());
      for (TQZReadMostlyLock& l : locks) l.unlock_shared();
    });
    while (!holding.load()) std::this_thread::yield();
    std::thread writer([&] {
      std::unique_lock guard(locks[kLocks - 1]);
      writerIn = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
    later.join();
    writer.join();
    EXPECT_TRUE(writerIn.load());
  }
}

// A shared hold released on a thread that does not hold the lock (one that holds no lock, one
// that holds others, a hold counted beyond its thread's record) is refused loudly, instead of
// leaving the next exclusive owner waiting for good.
TEST(ReadMostlyLockDeathTest, AReleaseOnAThreadThatDoesNotHoldTheLockIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct TCase {
    const char* Name;
    size_t Held;         // locks the owner holds (the last released elsewhere)
    bool ReleaserHolds;  // the releasing thread holds another lock
  };
  const TCase cases[] = {
      {"a thread that holds no lock", 1, false},
      {"a thread that holds another lock", 1, true},
      {"a hold counted beyond the owner's record", 20, false},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    EXPECT_DEATH(
        {
          std::vector<TQZReadMostlyLock> locks(k.Held + 1);
          for (size_t i = 0; i < k.Held; ++i) locks[i].lock_shared();
          std::thread([&] {
            if (k.ReleaserHolds) locks[k.Held].lock_shared();
            locks[k.Held - 1].unlock_shared();
          }).join();
        },
        "released on a thread that does not hold the lock");
  }
}

}  // namespace
}  // namespace qz
