/*
 * Exercises the containers of thread_queues.h, first the queue, then the stack, the object cache
 * and the intrusive list. Single-threaded cases pin down capacities, slot indexes, order and tags,
 * while two cases run several threads and check that no item is lost. Queue and stack items are
 * plain integers cast to pointers; the cache cases use real objects that count their own
 * destruction.
 */
#include "core/threads/thread_queues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <numeric>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/errors/exceptions.h"

namespace qz {
namespace {

// Makes a pointer out of a number. The result must never be dereferenced; the queue and the stack
// only store and compare it.
void* P(intptr_t v) { return reinterpret_cast<void*>(v); }

// With offset 40, head and tail both start at 40. After 63 items the tail is (40 + 63) % 64 = 39,
// just behind the head, so the 64th item triggers the grow while the buffer is wrapped.
TEST(ThreadSafeQueue, GrowsFourfoldKeepingOrderAlsoWhenWrapped) {
  for (int wrapOffset : {0, 40}) {
    SCOPED_TRACE(wrapOffset);
    TQZThreadSafeQueue q(10);
    EXPECT_EQ(q.Capacity(), 64);
    void* item = nullptr;
    // Move head and tail forward so that the buffer wraps before it fills.
    for (int i = 0; i < wrapOffset; ++i) {
      q.Enqueue(P(1000 + i));
      ASSERT_TRUE(q.Dequeue(item));
    }
    for (intptr_t i = 1; i <= 63; ++i) q.Enqueue(P(i));
    EXPECT_EQ(q.Capacity(), 64);
    EXPECT_EQ(q.Count(), 63);
    q.Enqueue(P(64));
    EXPECT_EQ(q.Capacity(), 256);
    for (intptr_t i = 1; i <= 64; ++i) {
      ASSERT_TRUE(q.Dequeue(item));
      EXPECT_EQ(item, P(i));
    }
    EXPECT_FALSE(q.Dequeue(item));
  }
}

// The three items land in slots 0, 1 and 2. Item 9 is not found although its hint names an
// occupied slot, because the scan has to match the pointer itself.
TEST(ThreadSafeQueue, RemoveEmptiesTheSlot) {
  TQZThreadSafeQueue q;
  const int32_t i1 = q.Enqueue(P(1));
  q.Enqueue(P(2));
  q.Enqueue(P(3));
  EXPECT_FALSE(q.Remove(P(9), 0));
  EXPECT_TRUE(q.Remove(P(1), i1));
  EXPECT_TRUE(q.Remove(P(2), -5));  // a wrong hint falls back to the scan
  EXPECT_FALSE(q.Remove(P(2), 1));
  // A non-nil start value shows that Dequeue really writes nil for the removed slot.
  void* item = P(77);
  ASSERT_TRUE(q.Dequeue(item));
  EXPECT_EQ(item, nullptr);  // the removed slot
  ASSERT_TRUE(q.DequeueAssigned(item));
  EXPECT_EQ(item, P(3));  // skipped the second removed slot
  EXPECT_FALSE(q.DequeueAssigned(item));
}

// Remove takes both locks before it looks at the items, so it raises even on an empty queue,
// unlike Dequeue.
TEST(ThreadSafeQueue, FinalizedQueueRefusesUse) {
  TQZThreadSafeQueue q;
  q.Finalize();
  void* item = nullptr;
  EXPECT_FALSE(q.Dequeue(item));  // empty: no lock taken
  try {
    q.Enqueue(P(1));
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("cannot be used as it has already been finalized"),
              std::string::npos)
        << e.Message();
  }
  // The whole text, with the lock's address as sixteen hexadecimal digits.
  for (const std::function<void()>& use :
       std::vector<std::function<void()>>{[&] { q.Enqueue(P(1)); }, [&] { q.Remove(P(1), 0); }}) {
    try {
      use();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_TRUE(std::regex_match(
          e.Message(),
          std::regex("Synchronizer [0-9A-F]{16} cannot be used as it has already been finalized")))
          << e.Message();
    }
  }
}

// The values are 1 to 80000 with no gaps and no nil, which DequeueAssigned would skip. Their sum
// is 80000 * 80001 / 2 = 3200040000, too large for 32 signed bits, hence the 64-bit counter.
TEST(ThreadSafeQueue, ProducersAndConsumersLoseNothing) {
  TQZThreadSafeQueue q;
  constexpr int kProducers = 4, kPerProducer = 20000;
  std::atomic<int64_t> sum{0};
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([&, p] {
      for (int i = 1; i <= kPerProducer; ++i) q.Enqueue(P(p * kPerProducer + i));
    });
  for (int c = 0; c < 4; ++c)
    threads.emplace_back([&] {
      void* item = nullptr;
      while (taken.load() < kProducers * kPerProducer) {
        // False only means empty at this moment; the loop ends when the shared count of taken
        // items reaches the total.
        if (q.DequeueAssigned(item)) {
          sum += reinterpret_cast<intptr_t>(item);
          ++taken;
        } else {
          std::this_thread::yield();
        }
      }
    });
  for (auto& t : threads) t.join();
  const int64_t n = kProducers * kPerProducer;
  EXPECT_EQ(sum.load(), n * (n + 1) / 2);
}

// Capacity goes 0, 1, 2, 4 over three pushes. Trim then drops the items above index 1, top first,
// and cuts the array to the one slot that is kept.
TEST(ThreadSafeStack, GrowsByDoublingAndTrims) {
  TQZThreadSafeStack s(0);
  void* item = nullptr;
  EXPECT_FALSE(s.Pop(item));
  s.Push(P(1));
  EXPECT_EQ(s.Capacity(), 1);
  s.Push(P(2));
  s.Push(P(3));
  EXPECT_EQ(s.Capacity(), 4);
  std::vector<void*> dropped;
  s.Trim(1, 1, [&](void* p) { dropped.push_back(p); });
  EXPECT_EQ(dropped, (std::vector<void*>{P(3), P(2)}));
  EXPECT_EQ(s.Count(), 1);
  EXPECT_EQ(s.Capacity(), 1);
  ASSERT_TRUE(s.Pop(item));
  EXPECT_EQ(item, P(1));
  EXPECT_FALSE(s.Pop(item));
}

// Counts destructor calls through a counter that must outlive the object.
struct TCounted : TQZCacheNode {
  explicit TCounted(int* freed) : Freed(freed) {}
  ~TCounted() { ++*Freed; }
  int* Freed;
};

TEST(ObjectCache, BoundedLifoAndFreesWhatItHolds) {
  int freed = 0;
  {
    TQZObjectCache<TCounted> cache(2);
    auto* a = new TCounted(&freed);
    auto* b = new TCounted(&freed);
    auto* c = new TCounted(&freed);
    const uint16_t tag = cache.Tag();
    EXPECT_TRUE(cache.TryPush(a));
    EXPECT_TRUE(cache.TryPush(b));
    EXPECT_FALSE(cache.TryPush(c));  // full: c stays with the caller
    delete c;
    EXPECT_EQ(cache.Pop(), b);
    // Two pushes and one pop moved the tag by 3; the refused TryPush never touched the head.
    EXPECT_EQ(cache.Tag(), static_cast<uint16_t>(tag + 3));
    EXPECT_TRUE(cache.TryPush(b));
    EXPECT_EQ(cache.Count(), 2);
  }
  // One deletion by hand for c and two by the cache's destructor, which the inner scope runs
  // before this check.
  EXPECT_EQ(freed, 3);
}

// Each of the 8 threads holds at most one object, so at least 56 of the 64 stay cached. Nothing is
// freed until the threads are joined, as Pop may still read the link of a node another thread has
// just taken.
TEST(ObjectCache, ConcurrentPushPopKeepsEveryInstance) {
  int freed = 0;
  constexpr int kObjects = 64;
  {
    TQZObjectCache<TCounted> cache(kObjects);
    for (int i = 0; i < kObjects; ++i) ASSERT_TRUE(cache.TryPush(new TCounted(&freed)));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 20000; ++i)
          if (TCounted* obj = cache.Pop()) cache.Push(obj);
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(cache.Count(), kObjects);
  }
  EXPECT_EQ(freed, kObjects);
}

TEST(IntrusiveList, InsertsAtBothEndsAndAllowsUnlinkWhileWalking) {
  TQZIntrusiveList list;
  ListInit(list);
  EXPECT_TRUE(ListEmpty(list));
  TQZListNode a, b, c, d;
  ListInsertBefore(list, &b, nullptr);     // end
  ListInsertBefore(list, &a, &list.Head);  // front
  ListInsertBefore(list, &d, nullptr);     // end
  ListInsertBefore(list, &c, &d);          // before d
  std::vector<TQZListNode*> seen;
  // Unlinking b while it is visited must not end the walk: its successor c was read before the
  // call.
  ListForEach(list, [&](TQZListNode* n) {
    seen.push_back(n);
    if (n == &b) ListRemove(n);
  });
  EXPECT_EQ(seen, (std::vector<TQZListNode*>{&a, &b, &c, &d}));
  seen.clear();
  ListForEach(list, [&](TQZListNode* n) { seen.push_back(n); });
  EXPECT_EQ(seen, (std::vector<TQZListNode*>{&a, &c, &d}));
}

}  // namespace
}  // namespace qz
