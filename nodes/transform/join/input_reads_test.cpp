// The following of the inputs' closing: the close of a followed input waits for the reads under
// way and raises nothing; a read after it finds the input closing; an input no longer followed
// (another state's, or after the release) closes without waiting; a late call of a handler
// reaches nothing.
#include "nodes/transform/join/input_reads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "core/base/object.h"
#include "core/events/connection_points.h"
#include "core/testing/error_of.h"
#include "data/table/testing/test_tables.h"

namespace qz {
namespace {

using testing::ErrorOf;

Owned<testing::TFixedInputTable> OpenTable() {
  Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
  t->AddDef(dtInteger, "a");
  t->Rows.push_back({Variant(int64_t{1})});
  t->UpdateConfigState(false);
  t->Open();
  return t;
}

// Whether closing table waits while another thread holds reads's lock shared: the table is
// still closing when that read ends (100 ms after the close began).
bool CloseWaitsForARead(TQZInputReads& reads, testing::TFixedInputTable* table) {
  std::atomic<bool> holding{false}, closingAtTheEnd{false};
  std::thread reader([&] {
    std::shared_lock pass(reads.Lock());
    holding = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    closingAtTheEnd = table->State() == dssClosing;
  });
  while (!holding.load()) std::this_thread::yield();
  table->Close();
  reader.join();
  table->Open();
  return closingAtTheEnd.load();
}

TEST(InputReads, TheCloseOfAFollowedInputWaitsForTheReadsUnderWay) {
  Owned<testing::TFixedInputTable> a = OpenTable(), b = OpenTable();
  Ref<IQZDataSource> sa(testing::AsSource(a.get())), sb(testing::AsSource(b.get()));
  const int32_t heldA = a->RefCount(), heldB = b->RefCount();
  TQZInputReads reads;
  int state = 0;
  reads.Change({sa, nullptr, sb}, [&] { state = 1; });
  EXPECT_EQ(state, 1);
  EXPECT_TRUE(CloseWaitsForARead(reads, a.get()));
  EXPECT_TRUE(CloseWaitsForARead(reads, b.get()));
  // A read after the close (its lock taken once the input is closing) finds it closed.
  {
    std::shared_lock pass(reads.Lock());
    EXPECT_EQ(ErrorOf([&] { reads.CheckOpen(sa.get(), a.get()); }), testing::kNoError);
  }
  a->Close();
  {
    std::shared_lock pass(reads.Lock());
    EXPECT_EQ(ErrorOf([&] { reads.CheckOpen(sa.get(), a.get()); }),
              "Data set is not in the opened state");
  }
  a->Open();
  // Another state that reads b alone: a closes at once.
  reads.Change({sb}, [&] { state = 2; });
  EXPECT_FALSE(CloseWaitsForARead(reads, a.get()));
  EXPECT_TRUE(CloseWaitsForARead(reads, b.get()));
  // A state of no inputs, then the release: nothing waits, and the inputs are not held.
  reads.Change({sa}, [] {});
  reads.Change({}, [] {});
  EXPECT_FALSE(CloseWaitsForARead(reads, a.get()));
  reads.Change({sb}, [] {});
  reads.Release();
  EXPECT_FALSE(CloseWaitsForARead(reads, b.get()));
  EXPECT_EQ(a->RefCount(), heldA);
  EXPECT_EQ(b->RefCount(), heldB);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// A point that keeps every sink subscribed to it, to call it after its unsubscription as a call
// taken up before it would come.
class TKeepingPoint : public TQZNotifyDelegateConnectionPoint {
  QZ_CLASS(TKeepingPoint, TQZNotifyDelegateConnectionPoint)

 public:
  using TQZNotifyDelegateConnectionPoint::Advise;
  using TQZNotifyDelegateConnectionPoint::TQZNotifyDelegateConnectionPoint;
  Ref<IQZDelegateConnectionCookie> Advise(IQZNotifyDelegate* sink) override {
    Kept.push_back(Ref<IQZNotifyDelegate>(sink));
    return TQZNotifyDelegateConnectionPoint::Advise(sink);
  }
  std::vector<Ref<IQZNotifyDelegate>> Kept;
};

// A table whose closing and opening points keep their sinks.
class TKeepingTable : public testing::TFixedInputTable {
  QZ_CLASS(TKeepingTable, testing::TFixedInputTable)

 public:
  using testing::TFixedInputTable::TFixedInputTable;
  TKeepingPoint* Closing = nullptr;
  TKeepingPoint* Opened = nullptr;
  Ref<IQZNotifyDelegateConnectionPoint> get_BeforeClose() override {
    return Ref<IQZNotifyDelegateConnectionPoint>(
        static_cast<IQZNotifyDelegateConnectionPoint*>(Closing));
  }
  Ref<IQZNotifyDelegateConnectionPoint> get_AfterOpen() override {
    return Ref<IQZNotifyDelegateConnectionPoint>(
        static_cast<IQZNotifyDelegateConnectionPoint*>(Opened));
  }
};

// The handlers' calls that come after the reads are gone (an engine freed from inside a
// notification, whose unsubscriptions wait for no call under way on another thread) or after
// the input is no longer followed reach nothing of the reads.
TEST(InputReads, ALateCallOfAHandlerReachesNothing) {
  for (const bool freed : {true, false}) {
    SCOPED_TRACE(freed ? "the reads freed" : "the input no longer followed");
    Owned<TKeepingPoint> closing = NewOwned<TKeepingPoint>();
    Owned<TKeepingPoint> opened = NewOwned<TKeepingPoint>();
    Owned<TKeepingTable> t = NewOwned<TKeepingTable>();
    t->Closing = closing.get();
    t->Opened = opened.get();
    t->AddDef(dtInteger, "a");
    t->UpdateConfigState(false);
    t->Open();
    Ref<IQZDataSource> source(testing::AsSource(t.get()));
    auto reads = std::make_unique<TQZInputReads>();
    reads->Change({source}, [] {});
    ASSERT_EQ(closing->Kept.size(), 1u);
    ASSERT_EQ(opened->Kept.size(), 1u);
    if (freed) {
      reads.reset();
    } else {
      reads->Change({}, [] {});
    }
    for (TKeepingPoint* point : {closing.get(), opened.get()}) {
      EXPECT_EQ(point->SubscriptionCount(), 0);
      point->Kept.front()->Invoke();
    }
    if (reads) {  // the lock free: nothing took it and kept it
      std::unique_lock exclusive(reads->Lock());
    }
    closing->Kept.clear();
    opened->Kept.clear();
    t->Close();
    t.reset();
    closing.reset();
    opened.reset();
  }
}

}  // namespace
}  // namespace qz
