// The drill-down on real components: an owning table view's scope holds the vendors of the
// embedded views and the progress tracker; the embedded table view is the product's, the
// statistics view has no vendor yet. Runs go through the process-wide thread pool, and the
// tests wait for the client's notices.
#include "views/detailing/detailing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"
#include "core/values/value_convert.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "views/table/browse_view.h"
#include "views/views_module.h"

namespace qz {
namespace {

using testing::ErrorOf;

struct TNotice {
  TQZDetailingType Type;
  int64_t Version;
  bool HasEngine;
  bool EngineChanged;
  TQZModelNodeStatus Status;
  Ref<IQZModelComponentEngine> Engine;
};

class TSink : public TImplements<TCustomInterfacedObject, IQZDetailingViewChangeDelegate> {
  QZ_CLASS(TSink, TCustomInterfacedObject)

 public:
  void Invoke(TQZDetailingType type, int64_t version, IQZModelComponentEngine* engine,
              bool engineChanged, TQZModelNodeStatus status) override {
    std::lock_guard guard(fLock);
    fNotices.push_back({type, version, engine != nullptr, engineChanged, status,
                        Ref<IQZModelComponentEngine>(engine)});
    fChanged.notify_all();
  }
  // The notices once there are n (the runs end on the pool).
  std::vector<TNotice> WaitFor(size_t n) {
    std::unique_lock lock(fLock);
    fChanged.wait(lock, [&] { return fNotices.size() >= n; });
    return fNotices;
  }
  size_t Count() {
    std::lock_guard guard(fLock);
    return fNotices.size();
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<TNotice> fNotices;
};

// The owning view's answers: the rows of a selection are its coordinates, copied; a fill may be
// held until its process is cancelled, may fail, or may raise.
class TRowsController : public IQZDetailingController {
 public:
  Ref<IQZDataSource> Source;
  std::atomic<bool> Hold{false};
  std::atomic<bool> Fail{false};
  std::atomic<bool> Raise{false};
  std::atomic<int> Fills{0};
  std::atomic<int> CancelledFills{0};

  Ref<IQZDataSource> GetDetailingDataSource() override { return Source; }
  bool FillDetailingRows(const TQZDetailingCoords& coords, TQZBaseIntCachedArray& rows,
                         IQZProgressTrackerProcess* process) override {
    {
      std::lock_guard guard(fLock);
      ++Fills;
      fChanged.notify_all();
    }
    if (process) process->StartProcess(100);
    while (Hold.load()) {
      if (process && !process->Step(0)) {
        ++CancelledFills;
        return false;
      }
      std::this_thread::yield();
    }
    if (Raise.load()) throw std::runtime_error("the view has lost its result");
    if (Fail.load()) return false;
    for (int64_t r : static_cast<const TQZDetailingRowCoords&>(coords).Rows) rows.Add(r);
    return true;
  }
  void WaitForFills(int n) {
    std::unique_lock lock(fLock);
    fChanged.wait(lock, [&] { return Fills.load() >= n; });
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
};

TQZDetailingRowCoords Rows(std::vector<int64_t> rows) {
  TQZDetailingRowCoords c;
  c.Rows = std::move(rows);
  return c;
}

// A table view whose run fails (the embedded view's execution).
class TFailingBrowseView : public TQZBrowseView {
  QZ_CLASS(TFailingBrowseView, TQZBrowseView)

 public:
  using TQZBrowseView::TQZBrowseView;

 protected:
  void Execute() override { throw std::runtime_error("the view cannot run"); }
};

class TFailingBrowseViewVendor
    : public TQZViewEngineVendorOf<IQZBrowseViewEngineVendor, TFailingBrowseView,
                                   TQZModelViewDataSourceEngineVendor> {
  QZ_CLASS(TFailingBrowseViewVendor, TQZModelViewDataSourceEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IQZBrowseView>(); }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZBrowseViewVendor>();
  }
  std::string GetCaption() override { return "Failing table"; }
  std::string GetDescription() override { return "A table view whose run fails"; }
};

class Detailing : public testing::DataSetEngineFixture {
 protected:
  void SetUp() override {
    DataSetEngineFixture::SetUp();
    RegisterViewsModule();
    fBrowseVendor = Make<TQZBrowseViewEngineVendor>();
    fRoot->Place(fBrowseVendor->Scope()->AsScope());
    fComponentVendor = Make<TQZModelCommonComponentVendor>(
        static_cast<IQZBrowseViewEngineVendor*>(fBrowseVendor.get()));
    fLocator = Make<
        TQZOrderedClassVendorsLocatorOf<IQZModelComponentVendorsLocator, IQZModelComponentVendor>>(
        "Test views", false);
    fLocator->Add(kDetailingBrowseVendorGuid, fComponentVendor->GetUnknownEntry());
    fOwner = NewComponent(static_cast<IQZBrowseViewEngineVendor*>(fBrowseVendor.get()));
    fView = EngineOf<TQZBrowseView>(fOwner.get());
    fView->GetScope()->Add(fLocator->GetUnknownEntry());
    fView->GetScope()->Add(fTracker->GetUnknownEntry());
    fTable = Numbers(6);
    fController.Source = Ref<IQZDataSource>(testing::AsSource(fTable));
  }
  void TearDown() override {
    DataSetEngineFixture::TearDown();
    fComponentVendor = nullptr;
    fLocator = nullptr;
    fBrowseVendor->Dispose();
  }
  // Integer "n": 0, 10, 20, ...
  testing::TFixedInputTable* Numbers(int64_t count) {
    Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
    t->AddDef(dtInteger, "n");
    for (int64_t i = 0; i < count; ++i) t->Rows.push_back({Variant(i * 10)});
    t->UpdateConfigState(false);
    t->Open();
    fTables.push_back(std::move(t));
    return fTables.back().get();
  }
  // The values "n" an embedded table view shows.
  static std::vector<int64_t> Shown(IQZModelComponentEngine* engine) {
    Ref<IQZBrowseView> view = Ref<IQZModelComponentEngine>(engine).As<IQZBrowseView>();
    EXPECT_TRUE(view);
    if (!view) return {};
    Ref<IQZBrowseViewDataSource> data = view->get_ViewDataSource();
    std::vector<int64_t> out;
    for (const auto& row : data->GetVariantRange({0}, 0, data->get_ViewRowCount() - 1))
      out.push_back(VarToInt64Def(row[0]));
    return out;
  }

  Ref<TQZBrowseViewEngineVendor> fBrowseVendor;
  Ref<TQZModelCommonComponentVendor> fComponentVendor;
  Ref<TQZOrderedClassVendorsLocatorOf<IQZModelComponentVendorsLocator, IQZModelComponentVendor>>
      fLocator;
  Ref<IQZModelComponent> fOwner;
  TQZBrowseView* fView = nullptr;
  testing::TFixedInputTable* fTable = nullptr;
  TRowsController fController;
  Ref<TSink> fSink = Make<TSink>();
  Ref<IQZDelegateConnectionCookie> fCookie;
};

// The owning view itself as owner: its scope, its tracker.
class DetailingOfView : public Detailing {
 protected:
  TQZRowDetailing* OwnedDetailing(bool show = true) {
    auto* d = New<TQZRowDetailing>(fView, &fController,
                                   [](std::vector<int64_t>&, int64_t& count) -> int64_t {
                                     count = 1000;
                                     return -1;
                                   });
    fCookie = d->get_OnDetailingViewStatusChange()->Advise(
        static_cast<IQZDetailingViewChangeDelegate*>(fSink.get()));
    if (show) d->set_Show(true);
    return d;
  }
};

TEST_F(DetailingOfView, TheSelectedRowsAreShownByTheEmbeddedTableView) {
  TQZRowDetailing* d = OwnedDetailing();
  EXPECT_EQ(d->get_Version(), -1);
  d->SelectCoords(Rows({4, 1}), 7);
  std::vector<TNotice> n = fSink->WaitFor(1);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].Type, dtBrowse);
  EXPECT_EQ(n[0].Version, 7);
  EXPECT_TRUE(n[0].HasEngine);
  EXPECT_TRUE(n[0].EngineChanged);
  EXPECT_EQ(n[0].Status, mnsActive);
  EXPECT_EQ(Shown(n[0].Engine.get()), (std::vector<int64_t>{40, 10}));
  EXPECT_EQ(d->get_Version(), 7);
  EXPECT_EQ(d->PreparedVersion(), 7);
  EXPECT_EQ(d->ActiveViewCount(), 1);
  EXPECT_TRUE(d->HasEmbeddedView());
  EXPECT_EQ(d->GetViewStatusError(dtBrowse, 7), "");

  // The same version: nothing; a new one: the same engine, not changed, the new rows.
  d->SelectCoords(Rows({0}), 7);
  EXPECT_EQ(fController.Fills.load(), 1);
  d->SelectCoords(Rows({5, 2, 3}), 8);
  n = fSink->WaitFor(2);
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[1].Version, 8);
  EXPECT_FALSE(n[1].EngineChanged);
  EXPECT_EQ(n[1].Status, mnsActive);
  EXPECT_TRUE(SameInstance(n[0].Engine.get(), n[1].Engine.get()));
  EXPECT_EQ(Shown(n[1].Engine.get()), (std::vector<int64_t>{50, 20, 30}));
  EXPECT_EQ(fController.Fills.load(), 2);
}

TEST_F(DetailingOfView, FormReusesTheTableSlotAndStatisticsReusesTheRows) {
  TQZRowDetailing* d = OwnedDetailing();
  d->SelectCoords(Rows({1, 2}), 1);
  fSink->WaitFor(1);
  d->set_DetailingType(dtForm);  // slot 0 shows version 1 already
  EXPECT_EQ(fController.Fills.load(), 1);
  EXPECT_EQ(d->ActiveViewCount(), 1);
  d->set_DetailingType(dtStatistics);
  std::vector<TNotice> n = fSink->WaitFor(2);
  EXPECT_EQ(fController.Fills.load(), 1);  // the rows of version 1 again
  EXPECT_EQ(d->ActiveViewCount(), 2);
  // No statistics view is installed: the run fails, and its notice says so.
  EXPECT_EQ(n[1].Type, dtStatistics);
  EXPECT_EQ(n[1].Version, 1);
  EXPECT_FALSE(n[1].HasEngine);
  EXPECT_EQ(n[1].Status, mnsInactiveError);
  EXPECT_EQ(d->GetViewStatusError(dtStatistics, 1),
            "Detailing initialization error \"Statistics\"");
  EXPECT_EQ(d->GetViewStatusError(dtStatistics, 2), "");
  EXPECT_EQ(d->GetViewStatusError(dtBrowse, 1), "");
  // The failed slot stays on that version: choosing it again tries nothing.
  d->set_DetailingType(dtBrowse);
  d->set_DetailingType(dtStatistics);
  EXPECT_EQ(fSink->Count(), 2u);
}

TEST_F(DetailingOfView, NothingStartsWhileHiddenOrDeselected) {
  TQZRowDetailing* d = OwnedDetailing(false);
  d->SelectCoords(Rows({1}), 1);
  EXPECT_EQ(fController.Fills.load(), 0);
  EXPECT_EQ(d->get_Version(), 1);
  d->set_Show(true);  // now
  std::vector<TNotice> n = fSink->WaitFor(1);
  EXPECT_EQ(n[0].Version, 1);
  d->Deselect();
  EXPECT_EQ(d->PreparedVersion(), -2);
  d->set_DetailingType(dtStatistics);  // nothing selected: nothing starts
  EXPECT_EQ(fSink->Count(), 1u);
  // The table view keeps what it showed.
  EXPECT_EQ(Shown(n[0].Engine.get()), (std::vector<int64_t>{10}));
}

TEST_F(DetailingOfView, ANewVersionCancelsTheRunThatStillPreparesTheOldRows) {
  TQZRowDetailing* d = OwnedDetailing();
  fController.Hold = true;
  d->SelectCoords(Rows({1}), 1);
  fController.WaitForFills(1);
  d->SelectCoords(Rows({2, 3}), 2);  // the old run is asked to cancel; nothing else starts
  fController.WaitForFills(2);       // the new run began once the old one ended
  fController.Hold = false;
  std::vector<TNotice> n = fSink->WaitFor(2);
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(fController.CancelledFills.load(), 1);
  EXPECT_EQ(n[0].Version, 1);
  EXPECT_EQ(n[0].Status, mnsInactiveError);           // cancelled, not completed
  EXPECT_EQ(d->GetViewStatusError(dtBrowse, 1), "");  // a cancelled run is no error
  EXPECT_EQ(n[1].Version, 2);
  EXPECT_EQ(n[1].Status, mnsActive);
  EXPECT_EQ(Shown(n[1].Engine.get()), (std::vector<int64_t>{20, 30}));
}

// A failed run: its notice's status and the error text kept for its type and version.
TEST_F(DetailingOfView, AFailedRunTellsItsErrorWithItsNotice) {
  struct TCase {
    const char* Name;
    bool Fail, Raise, NoTableVendor, FailingView;
    const char* Error;
    const char* Logged;  // the start of the error record's message
  };
  const TCase cases[] = {
      {"the rows cannot be filled", true, false, false, false,
       "Failed to prepare the data source for \"Table\" detailing",
       "Failed to prepare the data source for \"Table\" detailing"},
      // The original error is logged; the client is told the initialisation failed.
      {"the fill raises", false, true, false, false, "Detailing initialization error \"Table\"",
       "Detailing initialization error \"Table\": the view has lost its result"},
      {"no table view vendor", false, false, true, false,
       "Detailing initialization error \"Table\"", "Detailing initialization error \"Table\": "},
      // Made and bound, the embedded view's own run fails.
      {"the embedded view's run fails", false, false, true, true,
       "Error of \"Table\" detailing execution",
       "Error of \"Table\" detailing execution: the view cannot run"},
  };
  // The failing kind in place of the table view.
  Ref<TFailingBrowseViewVendor> failingVendor = Make<TFailingBrowseViewVendor>();
  fRoot->Place(failingVendor->Scope()->AsScope());
  Ref<TQZModelCommonComponentVendor> failingComponents = Make<TQZModelCommonComponentVendor>(
      static_cast<IQZBrowseViewEngineVendor*>(failingVendor.get()));
  auto failing = Make<
      TQZOrderedClassVendorsLocatorOf<IQZModelComponentVendorsLocator, IQZModelComponentVendor>>(
      "Failing views", false);
  failing->Add(kDetailingBrowseVendorGuid, failingComponents->GetUnknownEntry());
  int64_t version = 10;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fController.Fail = c.Fail;
    fController.Raise = c.Raise;
    fSink = Make<TSink>();
    if (c.NoTableVendor) fView->GetScope()->Remove(fLocator->GetUnknownEntry());
    if (c.FailingView) fView->GetScope()->Add(failing->GetUnknownEntry());
    Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>(llError);
    ScopedLogger scope(log);
    Owned<TQZRowDetailing> d(OwnedDetailing());
    d->SelectCoords(Rows({1}), ++version);
    std::vector<TNotice> n = fSink->WaitFor(1);
    EXPECT_EQ(n[0].Version, version);
    EXPECT_EQ(n[0].Status, mnsInactiveError);
    EXPECT_EQ(d->GetViewStatusError(dtBrowse, version), c.Error);
    EXPECT_EQ(d->GetViewStatusError(dtBrowse, version - 1), "");
    const std::vector<TQZLogRecord> records = log->Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Level, llError);
    EXPECT_EQ(records[0].Message.rfind(c.Logged, 0), 0u) << records[0].Message;
    if (c.FailingView) fView->GetScope()->Remove(failing->GetUnknownEntry());
    if (c.NoTableVendor) fView->GetScope()->Add(fLocator->GetUnknownEntry());
    d.reset();
  }
  failingComponents = nullptr;
  failingVendor->Dispose();
}

// A detailing without an owner has no context to make its embedded view in: the run fails,
// its notice says the initialisation failed, and the log tells why.
TEST_F(Detailing, AnOwnerWithoutContextFailsTheEmbeddedViewsInitialization) {
  Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>(llError);
  ScopedLogger scope(log);
  auto d = NewOwned<TQZRowDetailing>(nullptr, &fController,
                                     [](std::vector<int64_t>&, int64_t& count) -> int64_t {
                                       count = 1000;
                                       return -1;
                                     });
  fCookie = d->get_OnDetailingViewStatusChange()->Advise(
      static_cast<IQZDetailingViewChangeDelegate*>(fSink.get()));
  d->set_Show(true);
  d->SelectCoords(Rows({1}), 4);
  std::vector<TNotice> n = fSink->WaitFor(1);
  EXPECT_EQ(n[0].Version, 4);
  EXPECT_FALSE(n[0].HasEngine);
  EXPECT_EQ(n[0].Status, mnsInactiveError);
  EXPECT_EQ(d->GetViewStatusError(dtBrowse, 4), "Detailing initialization error \"Table\"");
  const std::vector<TQZLogRecord> records = log->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Message,
            "Detailing initialization error \"Table\": Failed to get the owner context during "
            "\"Table\" detailing initialization");
  fCookie = nullptr;
}

// The rows of a version are prepared once; after Invalidate (the owning view's result changed)
// the next refresh prepares them again for the same version. (The table slot is stopped in
// between, as loading the view's settings stops it, so that the refresh starts it again.)
TEST_F(DetailingOfView, ARefreshAfterInvalidatePreparesTheRowsAgain) {
  for (const bool invalidate : {false, true}) {
    SCOPED_TRACE(invalidate ? "invalidated" : "kept");
    fSink = Make<TSink>();
    fController.Fills = 0;
    Owned<TQZRowDetailing> d(OwnedDetailing());
    d->SelectCoords(Rows({3, 1}), 1);
    std::vector<TNotice> n = fSink->WaitFor(1);
    EXPECT_EQ(n[0].Status, mnsActive);
    EXPECT_EQ(fController.Fills.load(), 1);
    d->Slot(0)->Stop();
    EXPECT_EQ(d->ActiveViewCount(), 0);
    if (invalidate) d->Invalidate();
    EXPECT_EQ(d->PreparedVersion(), invalidate ? -2 : 1);
    d->set_Show(false);
    d->set_Show(true);
    n = fSink->WaitFor(2);
    EXPECT_EQ(n[1].Type, dtBrowse);
    EXPECT_EQ(n[1].Version, 1);
    EXPECT_EQ(n[1].Status, mnsActive);
    EXPECT_EQ(Shown(n[1].Engine.get()), (std::vector<int64_t>{30, 10}));
    EXPECT_EQ(fController.Fills.load(), invalidate ? 2 : 1);
    EXPECT_EQ(d->PreparedVersion(), 1);
    fCookie = nullptr;
    d.reset();
  }
}

TEST_F(DetailingOfView, NoActiveSourceDropsTheSelection) {
  fController.Source = nullptr;
  TQZRowDetailing* d = OwnedDetailing();
  d->SelectCoords(Rows({1}), 3);
  EXPECT_EQ(d->get_Version(), -1);
  EXPECT_EQ(fController.Fills.load(), 0);
  EXPECT_EQ(fSink->Count(), 0u);
}

TEST_F(DetailingOfView, ClearDropsTheSelectionAndKeepsTheComponent) {
  TQZRowDetailing* d = OwnedDetailing();
  d->SelectCoords(Rows({1}), 1);
  fSink->WaitFor(1);
  d->Clear();
  EXPECT_EQ(d->get_Version(), -1);
  EXPECT_EQ(d->ActiveViewCount(), 0);
  EXPECT_EQ(d->Slot(0)->State(), 0);
  EXPECT_TRUE(d->HasEmbeddedView());
  // A selection afterwards prepares its rows anew and reuses the component.
  d->SelectCoords(Rows({2}), 2);
  std::vector<TNotice> n = fSink->WaitFor(2);
  EXPECT_EQ(n[1].Status, mnsActive);
  EXPECT_FALSE(n[1].EngineChanged);
  EXPECT_EQ(Shown(n[1].Engine.get()), (std::vector<int64_t>{20}));
}

TEST_F(DetailingOfView, ARowListAReaderHoldsIsNeverRewritten) {
  TQZRowDetailing* d = OwnedDetailing();
  d->SelectCoords(Rows({1, 2}), 1);
  fSink->WaitFor(1);
  Ref<IQZDataSource> source = d->DetailingDataSource();
  auto* filtered = testing::EngineObjectOf<TQZFilteredDataSource>(source.get());
  ASSERT_TRUE(filtered);
  Ref<TQZBaseIntCachedArray> held(filtered->RowIndexes());
  ASSERT_TRUE(held);
  d->SelectCoords(Rows({5, 4, 3}), 2);
  fSink->WaitFor(2);
  EXPECT_NE(filtered->RowIndexes(), held.get());
  EXPECT_EQ(std::vector<int64_t>(held->Items().begin(), held->Items().end()),
            (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(filtered->GetRowIndexCount(), 3);
}

// Selections arriving faster than the runs: every stale run is cancelled or finished, the last
// selection is the one shown, and no slot is left counted twice.
TEST_F(DetailingOfView, ManySelectionsWhileRunsAreUnderWayEndWithTheNewest) {
  TQZRowDetailing* d = OwnedDetailing();
  constexpr int64_t kSelections = 40;
  std::thread other([&] {
    for (int i = 0; i < 10; ++i) {
      d->set_DetailingType(i % 2 ? dtStatistics : dtForm);
      std::this_thread::yield();
    }
    d->set_DetailingType(dtBrowse);
  });
  for (int64_t v = 1; v <= kSelections; ++v) d->SelectCoords(Rows({v % 6, (v + 1) % 6}), v);
  other.join();
  // The newest selection's table notice, whatever came before it.
  TNotice last{};
  bool found = false;
  for (size_t n = 1; !found; ++n) {
    const std::vector<TNotice> all = fSink->WaitFor(n);
    n = all.size();
    for (const TNotice& t : all)
      if (t.Version == kSelections && t.Type == dtBrowse) {
        last = t;
        found = true;
      }
  }
  EXPECT_EQ(last.Status, mnsActive);
  EXPECT_EQ(Shown(last.Engine.get()),
            (std::vector<int64_t>{(kSelections % 6) * 10, ((kSelections + 1) % 6) * 10}));
  EXPECT_EQ(d->Slot(0)->Version(), kSelections);
  EXPECT_EQ(d->PreparedVersion(), kSelections);
  d->Clear();
  EXPECT_EQ(d->ActiveViewCount(), 0);
}

TEST_F(DetailingOfView, CaptionsOfTypesAndRuns) {
  TQZRowDetailing* d = OwnedDetailing(false);
  EXPECT_EQ(GetEnumTypeCaption(EnumInfoOf<TQZDetailingType>()), "Detailing Type");
  EXPECT_EQ(d->GetOperationCaption(dtBrowse, Rows({})), "\"Table\" detailing");
  EXPECT_EQ(d->GetOperationCaption(dtForm, Rows({})), "\"Form\" detailing");
  EXPECT_EQ(d->GetOperationCaption(dtStatistics, Rows({})), "\"Statistics\" detailing");
  EXPECT_EQ(d->get_DetailingType(), dtBrowse);
  EXPECT_FALSE(d->get_Show());
  // A type the client sends that no slot serves is refused, the type kept.
  const std::string e = ErrorOf([&] { d->set_DetailingType(static_cast<TQZDetailingType>(3)); });
  EXPECT_NE(e.find("Value"), std::string::npos) << e;
  EXPECT_EQ(d->get_DetailingType(), dtBrowse);
}

// The table view's own drill-down: its view rows, checked against its rows, as source rows.
class BrowseViewDetailing : public Detailing {
 protected:
  TQZBrowseView* RunOwner() {
    TQZTuneDataSource* tuned = OpenInput(fOwner.get(), "DataSource");
    if (tuned->Active()) tuned->Close();
    LinkInput(fOwner.get(), "DataSource", testing::AsSource(fTable));
    OpenInput(fOwner.get(), "DataSource");
    fView->BroadcastPortState(2);
    fView->ExecuteEx(NewProcess().get());
    return fView;
  }
};

TEST_F(BrowseViewDetailing, SelectedViewRowsOutsideTheViewAreRefused) {
  TQZBrowseView* v = RunOwner();
  Ref<IQZRowDetailing> d = v->get_Detailing();
  ASSERT_TRUE(d);
  const std::vector<std::vector<int64_t>> refused = {{-1}, {6}, {0, 6}, {1, -5, 2}};
  for (const auto& rows : refused) {
    const std::string e = ErrorOf([&] { d->Select(rows, 4); });
    EXPECT_NE(e.find("Rows"), std::string::npos) << e;
    EXPECT_EQ(d->get_Version(), -1);
  }
  EXPECT_EQ(ErrorOf([&] { d->Select({0, 5}, 4); }), testing::kNoError);
  EXPECT_EQ(d->get_Version(), 4);
}

TEST_F(BrowseViewDetailing, TheViewsRowsAreShownFromItsInput) {
  TQZBrowseView* v = RunOwner();
  Ref<IQZRowDetailing> d = v->get_Detailing();
  Ref<IQZDelegateConnectionCookie> cookie = d->get_OnDetailingViewStatusChange()->Advise(
      static_cast<IQZDetailingViewChangeDelegate*>(fSink.get()));
  d->set_Show(true);
  d->Select({5, 0, 3}, 1);
  std::vector<TNotice> n = fSink->WaitFor(1);
  EXPECT_EQ(n[0].Status, mnsActive);
  EXPECT_EQ(Shown(n[0].Engine.get()), (std::vector<int64_t>{50, 0, 30}));
  // The view's result discarded: the selection goes with it.
  v->Deactivate();
  EXPECT_EQ(d->get_Version(), -1);
}

// The drill-down's settings are kept with the table view's, and only when they are not the
// defaults; loading them starts nothing.
TEST_F(BrowseViewDetailing, ShowAndTypeAreKeptWithTheView) {
  struct TCase {
    bool Show;
    TQZDetailingType Type;
    bool Stored;
  };
  const TCase cases[] = {{true, dtForm, true},
                         {false, dtStatistics, true},
                         {true, dtBrowse, true},
                         {false, dtBrowse, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Show ? "shown " : "hidden ") +
                 std::to_string(static_cast<int>(c.Type)));
    Ref<IQZModelComponent> a =
        NewComponent(static_cast<IQZBrowseViewEngineVendor*>(fBrowseVendor.get()));
    TQZBrowseView* v = EngineOf<TQZBrowseView>(a.get());
    v->Detailing()->SetShow(c.Show);
    v->Detailing()->SetDetailingType(c.Type);
    const std::string xml = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(v), false);
    EXPECT_EQ(xml.find("Detailing") != std::string::npos, c.Stored) << xml;

    Ref<IQZModelComponent> b =
        NewComponent(static_cast<IQZBrowseViewEngineVendor*>(fBrowseVendor.get()));
    TQZBrowseView* copy = EngineOf<TQZBrowseView>(b.get());
    copy->Detailing()->SetShow(!c.Show);  // overwritten by the stored form or its absence
    copy->Detailing()->SetDetailingType(dtStatistics);
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                             TQZBrowseView::PublishedSchemeType().get(), xml, false);
    EXPECT_EQ(copy->Detailing()->get_Show(), c.Show);
    EXPECT_EQ(copy->Detailing()->get_DetailingType(), c.Type);
    EXPECT_EQ(copy->Detailing()->get_Version(), -1);
  }
}

// The options of a slot's embedded table view (nil without a component).
Ref<IQZBrowseViewOptions> EmbeddedOptions(TQZDetailing* d, int slot) {
  Ref<IQZModelComponent> c = d->Slot(slot)->Component();
  Ref<IQZModelComponentEngine> engine = c ? c->get_Engine() : nullptr;
  Ref<IQZBrowseView> view = engine ? engine.As<IQZBrowseView>() : nullptr;
  return view ? view->get_Options() : nullptr;
}

std::string Replaced(std::string text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The embedded views' own settings go with the owning view's: a slot's element only when it
// has a component, loaded without starting anything, and the loaded component serves the next
// selection.
TEST_F(BrowseViewDetailing, TheEmbeddedViewsSettingsAreKeptWithTheView) {
  TQZBrowseView* v = RunOwner();
  TQZRowDetailing* d = v->Detailing();
  const std::string before = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(v), false);
  EXPECT_EQ(before.find("BrowseAndForm"), std::string::npos) << before;
  Ref<IQZDelegateConnectionCookie> cookie = d->get_OnDetailingViewStatusChange()->Advise(
      static_cast<IQZDetailingViewChangeDelegate*>(fSink.get()));
  d->set_Show(true);
  d->Select({1, 2}, 1);
  fSink->WaitFor(1);
  Ref<IQZBrowseViewOptions> options = EmbeddedOptions(d, 0);
  ASSERT_TRUE(options);
  options->set_ShowRecNo(true);
  options->set_HeaderWordWrap(true);
  d->set_Show(false);
  const std::string xml = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(v), false);
  EXPECT_NE(xml.find("<BrowseAndForm"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("<Statistics"), std::string::npos) << xml;

  Ref<IQZModelComponent> b =
      NewComponent(static_cast<IQZBrowseViewEngineVendor*>(fBrowseVendor.get()));
  TQZBrowseView* copy = EngineOf<TQZBrowseView>(b.get());
  copy->GetScope()->Add(fLocator->GetUnknownEntry());
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                           TQZBrowseView::PublishedSchemeType().get(), xml, false);
  TQZRowDetailing* loaded = copy->Detailing();
  Ref<IQZBrowseViewOptions> kept = EmbeddedOptions(loaded, 0);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->get_ShowRecNo());
  EXPECT_TRUE(kept->get_HeaderWordWrap());
  EXPECT_FALSE(kept->get_ShowNulls());
  EXPECT_FALSE(loaded->Slot(1)->Component());
  EXPECT_EQ(loaded->Slot(0)->State(), 0);
  EXPECT_EQ(loaded->get_Version(), -1);
  // Saved again: the same stored form.
  EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(copy), false), xml);

  // The loaded component shows the next selection, with its settings.
  TQZTuneDataSource* tuned = OpenInput(b.get(), "DataSource");
  if (tuned->Active()) tuned->Close();
  LinkInput(b.get(), "DataSource", testing::AsSource(fTable));
  OpenInput(b.get(), "DataSource");
  copy->BroadcastPortState(2);
  copy->ExecuteEx(NewProcess().get());
  Ref<TSink> sink = Make<TSink>();
  Ref<IQZDelegateConnectionCookie> copyCookie = loaded->get_OnDetailingViewStatusChange()->Advise(
      static_cast<IQZDetailingViewChangeDelegate*>(sink.get()));
  loaded->set_Show(true);
  loaded->Select({4, 0}, 1);
  std::vector<TNotice> n = sink->WaitFor(1);
  EXPECT_EQ(n[0].Status, mnsActive);
  EXPECT_EQ(n[0].Engine.get(), loaded->Slot(0)->Component()->get_Engine().get());
  EXPECT_EQ(Shown(n[0].Engine.get()), (std::vector<int64_t>{40, 0}));
  EXPECT_TRUE(EmbeddedOptions(loaded, 0)->get_ShowRecNo());
}

// Loading the settings into a view whose drill-down shows a selection: the slot is stopped
// before its component loads, and the next selection runs on the loaded component.
TEST_F(BrowseViewDetailing, LoadingStopsTheSlotThatShowsASelection) {
  TQZBrowseView* v = RunOwner();
  TQZRowDetailing* d = v->Detailing();
  Ref<IQZDelegateConnectionCookie> cookie = d->get_OnDetailingViewStatusChange()->Advise(
      static_cast<IQZDetailingViewChangeDelegate*>(fSink.get()));
  d->set_Show(true);
  d->Select({1, 2}, 1);
  fSink->WaitFor(1);
  EXPECT_EQ(d->Slot(0)->State(), 1);
  EXPECT_EQ(d->ActiveViewCount(), 1);
  Ref<IQZModelComponent> shown = d->Slot(0)->Component();
  EmbeddedOptions(d, 0)->set_ShowRecNo(true);
  const std::string xml = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(v), false);
  EmbeddedOptions(d, 0)->set_ShowRecNo(false);
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(v),
                           TQZBrowseView::PublishedSchemeType().get(), xml, false);
  EXPECT_EQ(d->Slot(0)->State(), 0);
  EXPECT_EQ(d->Slot(0)->Version(), -1);
  EXPECT_EQ(d->ActiveViewCount(), 0);
  EXPECT_EQ(d->Slot(0)->Component().get(), shown.get());
  EXPECT_TRUE(EmbeddedOptions(d, 0)->get_ShowRecNo());
  d->Select({4, 0}, 2);
  std::vector<TNotice> n = fSink->WaitFor(2);
  EXPECT_EQ(n[1].Version, 2);
  EXPECT_EQ(n[1].Status, mnsActive);
  EXPECT_EQ(Shown(n[1].Engine.get()), (std::vector<int64_t>{40, 0}));
  EXPECT_EQ(d->ActiveViewCount(), 1);
}

// A slot's element that cannot be loaded loses that slot's component, is logged with the
// slot's caption, and the rest of the view's settings load; a slot element without
// "Component" lets the component go; no slot element leaves the slot as it is.
TEST_F(BrowseViewDetailing, AStoredSlotThatCannotBeLoadedIsLoggedAndTheRestKept) {
  TQZBrowseView* v = RunOwner();
  TQZRowDetailing* d = v->Detailing();
  Ref<IQZDelegateConnectionCookie> cookie = d->get_OnDetailingViewStatusChange()->Advise(
      static_cast<IQZDetailingViewChangeDelegate*>(fSink.get()));
  d->set_Show(true);
  d->set_DetailingType(dtForm);
  d->Select({1}, 1);
  fSink->WaitFor(1);
  EmbeddedOptions(d, 0)->set_ShowRecNo(true);
  v->Options()->SetShowRowNo(false);
  const std::string xml = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(v), false);
  const size_t from = xml.find("<BrowseAndForm");
  const size_t to = xml.find("</BrowseAndForm>");
  ASSERT_NE(from, std::string::npos) << xml;
  ASSERT_NE(to, std::string::npos) << xml;
  const std::string slot = xml.substr(from, to + 16 - from);
  // The same element under the statistics slot's name (this build has no statistics view).
  const std::string statistics = Replaced(Replaced(slot, "<BrowseAndForm", "<Statistics"),
                                          "</BrowseAndForm>", "</Statistics>");
  std::string withoutComponent = slot;
  {
    const size_t open = withoutComponent.find("<Component");
    const size_t close = withoutComponent.rfind("</Component>");
    ASSERT_NE(open, std::string::npos) << slot;
    ASSERT_NE(close, std::string::npos) << slot;
    withoutComponent.erase(open, close + 12 - open);
  }
  struct TCase {
    const char* Name;
    std::string Stored;
    bool TableComponent;  // slot 0 has a component after the load
    bool RecNo;           // ... showing record numbers
    const char* Logged;   // the error record, "" for none
  };
  const TCase cases[] = {
      {"as saved", xml, true, true, ""},
      // Its column list names a column twice.
      {"a damaged embedded view",
       Replaced(xml, slot,
                Replaced(slot, "</ViewColumns>",
                         "<Item Name=\"n\" DataType=\"dtInteger\"/></ViewColumns>")),
       false, false, "Failed to load \"Table\" detailing configuration"},
      {"a statistics view this build cannot make", Replaced(xml, slot, slot + statistics), true,
       true, "Failed to load \"Statistics\" detailing configuration"},
      {"a table slot without its component", Replaced(xml, slot, withoutComponent), false, false,
       ""},
      {"no table slot", Replaced(xml, slot, ""), true, false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<IQZModelComponent> b =
        NewComponent(static_cast<IQZBrowseViewEngineVendor*>(fBrowseVendor.get()));
    TQZBrowseView* copy = EngineOf<TQZBrowseView>(b.get());
    copy->GetScope()->Add(fLocator->GetUnknownEntry());
    // A component of its own beforehand, without record numbers.
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                             TQZBrowseView::PublishedSchemeType().get(),
                             Replaced(xml, "ShowRecNo=\"true\"", ""), false);
    ASSERT_TRUE(EmbeddedOptions(copy->Detailing(), 0));
    Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>(llError);
    {
      ScopedLogger scope(log);
      testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                               TQZBrowseView::PublishedSchemeType().get(), c.Stored, false);
    }
    TQZRowDetailing* loaded = copy->Detailing();
    EXPECT_TRUE(loaded->get_Show());
    EXPECT_EQ(loaded->get_DetailingType(), dtForm);
    EXPECT_FALSE(copy->Options()->GetShowRowNo());
    EXPECT_EQ(loaded->get_Version(), -1);
    Ref<IQZBrowseViewOptions> options = EmbeddedOptions(loaded, 0);
    EXPECT_EQ(static_cast<bool>(options), c.TableComponent);
    if (options) {
      EXPECT_EQ(options->get_ShowRecNo(), c.RecNo);
    }
    EXPECT_FALSE(loaded->Slot(1)->Component());
    const std::vector<TQZLogRecord> records = log->Records();
    if (*c.Logged) {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].Level, llError);
      EXPECT_EQ(records[0].Message, c.Logged);
    } else {
      EXPECT_TRUE(records.empty()) << records[0].Message;
    }
  }
}

TEST_F(BrowseViewDetailing, ExportDetailingAtTheRowCountNamesTheSelectedRow) {
  TQZBrowseView* v = RunOwner();
  const std::string e = ErrorOf([&] { v->ExportDetailing(gefHTML, 6); });
  EXPECT_NE(e.find("ASelectedRowIndex"), std::string::npos) << e;
}

}  // namespace
}  // namespace qz
