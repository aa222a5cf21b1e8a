#include "core/threads/read_mostly_lock.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace qz
