// The view bases: the computation protocol (the lock taken without waiting, nothing before
// the run, the release that cancels a running computation and waits for it) and the input of
// the views of one table.
#include "views/view_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/testing/error_of.h"
#include "core/threads/progress_tracker.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "views/views_module.h"

namespace qz {
namespace {

using testing::ErrorOf;

class TCountingView : public TQZModelViewAsyncEngine {
  QZ_CLASS(TCountingView, TQZModelViewAsyncEngine)

 public:
  TCountingView() : TQZModelViewAsyncEngine(nullptr) {}
  std::string ProcessCaption() const override { return "Counting"; }
  std::atomic<int> Cleared{0};

 protected:
  void ClearViewData() override { ++Cleared; }
};

class ViewBases : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterViewsModule(); }
  void TearDown() override { fTracker.reset(); }
  // A tracker in the view's scope, so a computation outside a run gets a process of its own.
  void GiveTracker(TCountingView* view) {
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    fTracker = NewOwned<TQZProgressTracker>(options);
    view->GetScope()->Add(static_cast<IQZProgressTracker*>(fTracker.get()));
  }
  Owned<TQZProgressTracker> fTracker;
};

TEST_F(ViewBases, NothingIsComputedBeforeTheRunNorAfterTheRelease) {
  Ref<TCountingView> view = Make<TCountingView>();
  int runs = 0;
  EXPECT_FALSE(view->RunViewComputation([&] { ++runs; }));
  view->ExecuteEx(nullptr);  // the run prepares the view and computes nothing
  EXPECT_TRUE(view->Prepared());
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(view->RunViewComputation([&] { ++runs; }));
  EXPECT_EQ(runs, 1);
  view->Deactivate();
  EXPECT_FALSE(view->Prepared());
  EXPECT_EQ(view->Cleared.load(), 1);
  EXPECT_FALSE(view->RunViewComputation([&] { ++runs; }));
  EXPECT_EQ(runs, 1);
}

TEST_F(ViewBases, OfTwoComputationsAtOnceTheSecondReturnsAtOnce) {
  Ref<TCountingView> view = Make<TCountingView>();
  view->ExecuteEx(nullptr);
  std::promise<void> entered, release;
  std::shared_future<void> go = release.get_future().share();
  std::thread first([&] {
    view->RunViewComputation([&] {
      entered.set_value();
      go.wait();
    });
  });
  entered.get_future().wait();
  int second = 0;
  EXPECT_FALSE(view->RunViewComputation([&] { ++second; }));
  EXPECT_EQ(second, 0);
  release.set_value();
  first.join();
  EXPECT_TRUE(view->RunViewComputation([&] { ++second; }));
  EXPECT_EQ(second, 1);
}

// The release cancels the running computation's process and returns only once the
// computation has left the lock; the data is cleared after that.
TEST_F(ViewBases, ReleaseCancelsARunningComputationThenWaitsForIt) {
  Ref<TCountingView> view = Make<TCountingView>();
  GiveTracker(view.get());
  view->ExecuteEx(nullptr);
  std::promise<void> entered;
  std::atomic<bool> left{false};
  std::atomic<int> clearedWhenLeft{-1};
  std::thread computation([&] {
    view->RunViewComputation([&] {
      Ref<IQZProgressTrackerProcess> process = view->GetViewProcess();
      ASSERT_TRUE(process);
      process->StartProcess(-1);
      entered.set_value();
      while (process->Step(0)) std::this_thread::yield();  // until cancelled
      clearedWhenLeft = view->Cleared.load();
      left = true;
    });
  });
  entered.get_future().wait();
  view->Deactivate();
  EXPECT_TRUE(left.load());
  EXPECT_EQ(clearedWhenLeft.load(), 0);
  EXPECT_EQ(view->Cleared.load(), 1);
  computation.join();
}

class DataSourceViews : public testing::DataSetEngineFixture {
 protected:
  void SetUp() override {
    DataSetEngineFixture::SetUp();
    RegisterViewsModule();
  }
};

class TTableViewVendor
    : public TQZViewEngineVendorOf<IQZModelViewDataSourceEngineVendor, TQZModelViewDataSourceEngine,
                                   TQZModelViewDataSourceEngineVendor> {
  QZ_CLASS(TTableViewVendor, TQZModelViewDataSourceEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelViewDataSourceEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelViewDataSourceVendor>();
  }
  std::string GetCaption() override { return "Table of one input"; }
};

TEST_F(DataSourceViews, TheInputIsNilWithoutALinkAndTheRunNeedsOne) {
  Ref<TTableViewVendor> vendor = Make<TTableViewVendor>();
  fRoot->Place(vendor->Scope()->AsScope());
  Ref<IQZModelComponent> c =
      NewComponent(static_cast<IQZModelViewDataSourceEngineVendor*>(vendor.get()));
  EXPECT_EQ(c->get_InputSockets()->SocketItemAt(0)->get_Name(), "DataSource");
  EXPECT_EQ(c->get_InputSockets()->SocketItemAt(0)->get_DisplayName(), "Data set");
  auto* engine = EngineOf<TQZModelViewDataSourceEngine>(c.get());
  ASSERT_TRUE(engine);
  // The port's socket carries its tuned source, which has no input yet.
  EXPECT_FALSE(engine->get_DataSource());
  ASSERT_TRUE(engine->get_TuneDataSource());
  EXPECT_FALSE(engine->get_TuneDataSource()->get_InputDataSource());
  EXPECT_EQ(ErrorOf([&] { engine->ExecuteEx(nullptr); }), "No input data set defined");

  testing::TFixedInputTable* t = NumbersTable({1, 2, Variant::Null()});
  LinkInput(c.get(), "DataSource", testing::AsSource(t));
  OpenInput(c.get(), "DataSource");
  ASSERT_TRUE(engine->get_DataSource());
  EXPECT_EQ(engine->get_DataSource()->get_RowCount(), 3);
  engine->ExecuteEx(nullptr);
  engine->CacheDataSource();
  EXPECT_TRUE(engine->CachedDataSource());
  engine->Deactivate();
  EXPECT_FALSE(engine->CachedDataSource());
}

// A view accepts every column of its input, whatever the usage asked.
TEST_F(DataSourceViews, TheColumnSettingsAcceptEveryTypeAndKind) {
  Ref<IQZTuneColumnDefsVendor> vendor = ModelViewTuneColumnDefsVendor();
  ASSERT_TRUE(vendor);
  for (TQZUsageType usage : {utUnspecified, utActive}) {
    TQZDataTypes types;
    TQZDataKinds kinds;
    vendor->GetColumnConstraints(usage, types, kinds);
    EXPECT_EQ(types, TQZDataTypes::FromBits(127));
    EXPECT_EQ(kinds, TQZDataKinds::FromBits(7));
  }
  EXPECT_TRUE(SameInstance(vendor.get(), ModelViewTuneColumnDefsVendor().get()));
}

}  // namespace
}  // namespace qz
