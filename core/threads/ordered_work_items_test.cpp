#include "core/threads/ordered_work_items.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "core/threads/thread_pool.h"

namespace qz {
namespace {

class OrderedWorkItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TQZThreadPoolOptions o;
    o.Threads = 8;
    o.ThreadLimit = 8;
    o.ManualManager = true;
    o.SampleCpuUsage = [] { return 50; };
    fPool = std::make_unique<TQZThreadPool>(o);
  }
  void TearDown() override {
    for (size_t gate = 0; gate < fGates.size(); ++gate) Open(gate);
    fPool.reset();
  }
  Ref<IQZWorkItem> Done() {
    Ref<IQZWorkItem> item = fPool->QueueExecutable([] {}, qmImmediate);
    item->WaitFor(kWaitInfinite);
    return item;
  }
  // An item that runs until its gate opens; answers the gate's number.
  Ref<IQZWorkItem> Blocked(size_t& gate) {
    gate = fGates.size();
    std::shared_future<void> opened = fGates.emplace_back().get_future().share();
    fOpened.push_back(false);
    return fPool->QueueExecutable([opened] { opened.wait(); });
  }
  void Open(size_t gate) {
    if (fOpened[gate]) return;
    fOpened[gate] = true;
    fGates[gate].set_value();
  }

  std::unique_ptr<TQZThreadPool> fPool;
  std::vector<std::promise<void>> fGates;
  std::vector<bool> fOpened;
};

// The plain way: WaitForAny over the list in the order added, and the taken item erased.
struct TPlainItems {
  std::vector<Ref<IQZWorkItem>> Items;
  std::vector<size_t> Tags;
  bool AnyFinished() const {
    for (const Ref<IQZWorkItem>& item : Items)
      if (item && item->get_Finished()) return true;
    return false;
  }
  bool Take(size_t& tag) {
    const int32_t i = WaitForAny(Items);
    if (i < 0) return false;
    tag = Tags[static_cast<size_t>(i)];
    Items.erase(Items.begin() + i);
    Tags.erase(Tags.begin() + i);
    return true;
  }
};

// Long random runs of adds (finished items and items held running), releases and takes: every
// take answers the tag the plain way answers, with a long-running item at the front for long
// stretches (many finished items are taken from behind it and swept out).
TEST_F(OrderedWorkItemsTest, TakesFollowThePlainWay) {
  for (const uint32_t seed : {1u, 7u, 2024u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    TQZOrderedWorkItems ordered;
    TPlainItems plain;
    struct TRunning {
      Ref<IQZWorkItem> Item;
      size_t Gate;
    };
    std::vector<TRunning> running;
    size_t next = 0;
    auto add = [&](Ref<IQZWorkItem> item) {
      ordered.Add(item, next);
      plain.Items.push_back(item);
      plain.Tags.push_back(next);
      ++next;
    };
    auto takeBoth = [&] {
      size_t expected = 0, tag = 0;
      ASSERT_TRUE(plain.Take(expected));
      ASSERT_TRUE(ordered.Take(tag));
      ASSERT_EQ(tag, expected);
    };
    for (int step = 0; step < 3000; ++step) {
      const uint32_t roll = random() % 100;
      if (roll < 45) {
        add(Done());
      } else if (roll < 52 && running.size() < 6) {
        size_t gate = 0;
        Ref<IQZWorkItem> item = Blocked(gate);
        running.push_back({item, gate});
        add(item);
      } else if (roll < 55 && !running.empty()) {
        const size_t k = random() % running.size();
        Open(running[k].Gate);
        running[k].Item->WaitFor(kWaitInfinite);
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
      } else if (plain.AnyFinished()) {
        takeBoth();
      }
      ASSERT_EQ(ordered.Count(), plain.Items.size());
    }
    // Every item finished before the last takes, so that both ways see the same ones.
    for (TRunning& r : running) {
      Open(r.Gate);
      r.Item->WaitFor(kWaitInfinite);
    }
    while (!plain.Items.empty()) takeBoth();
    size_t tag = 0;
    EXPECT_FALSE(ordered.Take(tag));
    EXPECT_EQ(ordered.Count(), 0u);
  }
}

// With none finished the take waits, and answers the one that finishes (found behind taken
// entries); the ones still running stay for later takes.
TEST_F(OrderedWorkItemsTest, ATakeWaitsForTheFirstToFinish) {
  TQZOrderedWorkItems items;
  size_t a = 0, b = 0;
  items.Add(Blocked(a), 10);
  items.Add(Done(), 11);
  items.Add(Blocked(b), 12);
  items.Add(Done(), 13);
  size_t tag = 0;
  ASSERT_TRUE(items.Take(tag));
  EXPECT_EQ(tag, 11u);
  ASSERT_TRUE(items.Take(tag));
  EXPECT_EQ(tag, 13u);
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Open(b);
  });
  ASSERT_TRUE(items.Take(tag));
  opener.join();
  EXPECT_EQ(tag, 12u);
  EXPECT_EQ(items.Count(), 1u);
  Open(a);
  ASSERT_TRUE(items.Take(tag));
  EXPECT_EQ(tag, 10u);
  EXPECT_FALSE(items.Take(tag));
}

// A nil item fails a take that reaches it before a finished one, as WaitForAny does, and
// nothing is taken; one finished before it is still taken.
TEST_F(OrderedWorkItemsTest, ANilItemFailsTheTakesThatReachIt) {
  TQZOrderedWorkItems items;
  Ref<IQZWorkItem> second = Done();
  items.Add(Done(), 1);
  items.Add(nullptr, 2);
  items.Add(second, 3);
  size_t tag = 0;
  ASSERT_TRUE(items.Take(tag));
  EXPECT_EQ(tag, 1u);
  tag = 0;
  std::vector<Ref<IQZWorkItem>> plain{nullptr, second};
  EXPECT_EQ(WaitForAny(plain), -1);
  EXPECT_FALSE(items.Take(tag));
  EXPECT_EQ(tag, 0u);
  EXPECT_EQ(items.Count(), 2u);
}

}  // namespace
}  // namespace qz
