// The delayed base refresh of derived vendors on a manual clock: quiet time after the last
// change, retries while the base is locked, one task per vendor, nothing without derived
// components, and no pool worker held by a waiting refresh.

#include "model/control/derived_refresh.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/testing/error_of.h"
#include "core/threads/thread_pool.h"
#include "model/control/control_module.h"
#include "model/control/derived_vendor_settings.h"

namespace qz {
namespace {

using testing::ErrorOf;

struct ManualClock {
  std::shared_ptr<std::atomic<uint64_t>> Tick = std::make_shared<std::atomic<uint64_t>>(0);
  TQZProgressClockPtr Clock() const {
    auto tick = Tick;
    auto clock = std::make_shared<TQZProgressClock>();
    clock->TickCount = [tick] { return tick->load(); };
    return clock;
  }
};

class DerivedRefresh : public ::testing::Test {
 protected:
  DerivedRefresh()
      : fQueue(TQZDelayedTaskQueue::TOptions{fClock.Clock(), nullptr, true}),
        fRefresh(fQueue, [this] { return TrySnapshot(); }) {}

  bool TrySnapshot() {
    Attempts.push_back(fClock.Tick->load());
    if (fClock.Tick->load() < LockedUntil) return false;
    fRefresh.SnapshotTaken();
    ++Snapshots;
    return true;
  }
  // Moves the clock to tick and runs what is due.
  void At(uint64_t tick) {
    fClock.Tick->store(tick);
    fQueue.RunDue();
  }

  ManualClock fClock;
  TQZDelayedTaskQueue fQueue;
  TQZDerivedBaseRefresh fRefresh;
  std::vector<uint64_t> Attempts;
  int Snapshots = 0;
  uint64_t LockedUntil = 0;
};

TEST_F(DerivedRefresh, TwoChangesThirtySecondsApartGiveOneSnapshotAMinuteAfterTheSecond) {
  fRefresh.BaseChanged(true);
  At(30000);
  fRefresh.BaseChanged(true);
  EXPECT_EQ(fQueue.Count(), 1u);
  At(60000);  // the first due time: the later change moves it
  EXPECT_EQ(Snapshots, 0);
  EXPECT_TRUE(fRefresh.RefreshPending());
  At(89999);
  EXPECT_EQ(Snapshots, 0);
  At(90000);
  EXPECT_EQ(Snapshots, 1);
  EXPECT_EQ(Attempts, (std::vector<uint64_t>{90000}));
  EXPECT_FALSE(fRefresh.Modified());
  EXPECT_FALSE(fRefresh.RefreshPending());
  EXPECT_EQ(fQueue.Count(), 0u);
}

TEST_F(DerivedRefresh, ALockedBaseIsRetriedEveryMinuteUntilItIsFree) {
  LockedUntil = 150000;  // locked for two and a half minutes after the change
  fRefresh.BaseChanged(true);
  for (uint64_t t = 0; t <= 240000; t += 10000) At(t);
  EXPECT_EQ(Attempts, (std::vector<uint64_t>{60000, 120000, 180000}));
  EXPECT_EQ(Snapshots, 1);
  EXPECT_EQ(fQueue.Count(), 0u);
}

TEST_F(DerivedRefresh, WithoutDerivedComponentsNothingIsScheduled) {
  fRefresh.BaseChanged(false);
  EXPECT_TRUE(fRefresh.Modified());
  EXPECT_FALSE(fRefresh.RefreshPending());
  EXPECT_EQ(fQueue.Count(), 0u);
  At(120000);
  EXPECT_TRUE(Attempts.empty());
}

TEST_F(DerivedRefresh, AtMostOneTaskAndASynchronousSnapshotEndsIt) {
  for (int i = 0; i < 5; ++i) {
    At(static_cast<uint64_t>(i) * 1000);
    fRefresh.BaseChanged(true);
  }
  EXPECT_EQ(fQueue.Count(), 1u);
  EXPECT_EQ(fRefresh.LastChangeTick(), 4000u);
  fRefresh.SnapshotTaken();  // a consumer took the snapshot at once
  EXPECT_EQ(fQueue.Count(), 0u);
  At(200000);
  EXPECT_TRUE(Attempts.empty());
  // A change afterwards starts a new wait.
  fRefresh.BaseChanged(true);
  EXPECT_EQ(fQueue.Count(), 1u);
  At(260000);
  EXPECT_EQ(Snapshots, 1);
}

TEST_F(DerivedRefresh, ClosingDropsTheWaitingTask) {
  fRefresh.BaseChanged(true);
  fRefresh.Close();
  EXPECT_EQ(fQueue.Count(), 0u);
  fRefresh.BaseChanged(true);  // closed: nothing is scheduled any more
  EXPECT_EQ(fQueue.Count(), 0u);
  At(120000);
  EXPECT_TRUE(Attempts.empty());
}

// A hundred vendors whose bases change at once wait in the queue, not in the pool: a pool of
// two workers stays free to run other work (an activation).
TEST(DerivedRefreshPool, WaitingRefreshesHoldNoWorker) {
  TQZThreadPool pool(2, 2);
  std::vector<std::unique_ptr<TQZDerivedBaseRefresh*>> selves;
  ManualClock clock;
  TQZDelayedTaskQueue queue(TQZDelayedTaskQueue::TOptions{
      clock.Clock(),
      [&pool](TQZDelayedTaskQueue::TTask task) { pool.QueueExecutable(std::move(task)); }, false});
  std::atomic<int> snapshots{0};
  std::vector<std::unique_ptr<TQZDerivedBaseRefresh>> vendors(100);
  for (auto& vendor : vendors) {
    auto* self = new TQZDerivedBaseRefresh*(nullptr);
    vendor = std::make_unique<TQZDerivedBaseRefresh>(queue, [self, &snapshots] {
      (*self)->SnapshotTaken();
      ++snapshots;
      return true;
    });
    *self = vendor.get();
    selves.emplace_back(self);
  }
  for (auto& vendor : vendors) vendor->BaseChanged(true);
  EXPECT_EQ(queue.Count(), 100u);
  EXPECT_EQ(pool.BusyCount(), 0);

  std::promise<void> ran;
  pool.QueueExecutable([&ran] { ran.set_value(); });
  ran.get_future().wait();  // an activation's task runs while the refreshes wait

  // Once due, the snapshots run on the pool, each as a short task.
  clock.Tick->store(kDerivedRefreshDelay);
  queue.Schedule(0, [] {});  // wakes the timer to look at the clock again
  for (auto& vendor : vendors)
    while (vendor->RefreshPending()) std::this_thread::yield();
  EXPECT_EQ(snapshots.load(), 100);
  vendors.clear();
}

// The vendor's copy of its base configuration: taken on demand without derived components, a new
// object per copy, the previous copy while the base node is locked.
class DerivedBaseSnapshot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterModelControlModule(); }
  DerivedBaseSnapshot()
      : fQueue(TQZDelayedTaskQueue::TOptions{fClock.Clock(), nullptr, true}),
        fSnapshot(
            TQZDerivedBaseSnapshot::TBase{[this] {
                                            return Ref<IQZConfigPersistEx>(
                                                static_cast<IQZConfigPersistEx*>(fBase.get()));
                                          },
                                          [this](bool tryLock, std::function<void()>& unlock) {
                                            if (Locked) {
                                              if (!tryLock)
                                                CreateError("\"Base\" node is locked")->Raise();
                                              return false;
                                            }
                                            ++Locks;
                                            unlock = [this] { ++Unlocks; };
                                            return true;
                                          },
                                          [] { return std::string("Model"); }},
            fQueue) {
    fBase->Caption = "one";
  }
  std::string CaptionOf(IQZObjectConfigWrapper* w) {
    Ref<IQZConfigReaderElement> e;
    w->GetConfigElement(e);
    return e ? e->ReadString("Caption") : std::string("(empty)");
  }

  ManualClock fClock;
  TQZDelayedTaskQueue fQueue;
  Ref<TQZDerivedVendorSettings> fBase = Make<TQZDerivedVendorSettings>();
  TQZDerivedBaseSnapshot fSnapshot;
  bool Locked = false;
  int Locks = 0;
  int Unlocks = 0;
};

TEST_F(DerivedBaseSnapshot, WithoutDerivedComponentsTheCopyIsTakenWhenAskedFor) {
  fSnapshot.BaseChanged(false);
  EXPECT_EQ(fQueue.Count(), 0u);
  bool current = false;
  Ref<IQZObjectConfigWrapper> first = fSnapshot.GetBaseConfiguration(current);
  ASSERT_TRUE(first);
  EXPECT_TRUE(current);
  EXPECT_EQ(CaptionOf(first.get()), "one");
  EXPECT_EQ(Locks, 1);
  EXPECT_EQ(Unlocks, 1);
  // No change: the same copy, no lock.
  EXPECT_EQ(fSnapshot.GetBaseConfiguration(current).get(), first.get());
  EXPECT_EQ(Locks, 1);
  // A change: a new object with the new content; the old one keeps its own.
  fBase->Caption = "two";
  fSnapshot.BaseChanged(false);
  Ref<IQZObjectConfigWrapper> second = fSnapshot.GetBaseConfiguration(current);
  EXPECT_NE(second.get(), first.get());
  EXPECT_EQ(CaptionOf(second.get()), "two");
  EXPECT_EQ(CaptionOf(first.get()), "one");
}

TEST_F(DerivedBaseSnapshot, ALockedBaseAnswersThePreviousCopy) {
  fSnapshot.BaseChanged(false);
  bool current = false;
  Ref<IQZObjectConfigWrapper> first = fSnapshot.GetBaseConfiguration(current);
  fBase->Caption = "two";
  fSnapshot.BaseChanged(false);
  Locked = true;
  EXPECT_EQ(fSnapshot.GetBaseConfiguration(current).get(), first.get());
  EXPECT_FALSE(current);
  EXPECT_TRUE(fSnapshot.Modified());
  EXPECT_EQ(ErrorOf([&] { fSnapshot.RefreshBaseConfiguration(false); }), "\"Base\" node is locked");
  Locked = false;
  EXPECT_EQ(CaptionOf(fSnapshot.RefreshBaseConfiguration(false).get()), "two");
  EXPECT_EQ(Locks, Unlocks);
}

TEST_F(DerivedBaseSnapshot, TheDelayedRefreshTakesTheCopy) {
  fSnapshot.BaseChanged(false);
  bool current = false;
  Ref<IQZObjectConfigWrapper> first = fSnapshot.GetBaseConfiguration(current);
  fBase->Caption = "two";
  fSnapshot.BaseChanged(true);
  EXPECT_EQ(fSnapshot.Current().get(), first.get());  // postponed
  fClock.Tick->store(kDerivedRefreshDelay);
  fQueue.RunDue();
  EXPECT_FALSE(fSnapshot.Modified());
  EXPECT_EQ(CaptionOf(fSnapshot.Current().get()), "two");
}

}  // namespace
}  // namespace qz
