// The import engine base: its settings and stored form, the string cache it gives the table,
// and the template of one import (empty source, cancelling, the cost of a progress step).

#include "model/engines/import_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config_tree.h"
#include "config/config_xml.h"
#include "core/events/connection_points.h"
#include "core/events/delegates.h"
#include "core/testing/error_of.h"
#include "core/threads/progress_process.h"
#include "core/threads/progress_tracker.h"
#include "data/table/cached_data_set.h"
#include "model/model_module.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"

namespace qz {
namespace {

// Counts its tick reads; the ticks move when a test moves them.
struct TCountingClock {
  std::atomic<int64_t> TickReads{0};
  std::atomic<uint64_t> Ticks{0};
  TQZProgressClockPtr Make() {
    return std::make_shared<const TQZProgressClock>(TQZProgressClock{[this] {
                                                                       ++TickReads;
                                                                       return Ticks.load();
                                                                     },
                                                                     [] { return 0.0; },
                                                                     [] { return 0.0; }});
  }
};

// A kind that "reads" Rows rows from nowhere; the table is one of its own.
class TCountingImportEngine : public TQZImportModelComponentEngine {
  QZ_CLASS(TCountingImportEngine, TQZImportModelComponentEngine)

 public:
  TCountingImportEngine() : fTable(NewOwned<TQZVariantCachedDataSet>()) {}
  Ref<IQZDataSet> GetDataSet() override {
    return Ref<IQZDataSet>(static_cast<IQZDataSet*>(fTable.get()));
  }
  TQZVariantCachedDataSet* Table() const { return fTable.get(); }
  int64_t Rows = 0;
  int64_t CancelAtRow = -1;    // ReadRow of this row cancels the run
  int64_t RunRows = 0;         // above 0: the rows are read in runs of this many, stepped at once
  int64_t RowsKept = 0;        // the rows the last run counted
  bool StopsOnItsOwn = false;  // ReadData asks for a cancel and stops without ending anything
  int64_t RowsRead = 0;
  Ref<IQZProgressTrackerProcessControl> Control;
  bool FinishCalled = false;
  int64_t AutoSize = -1;  // AdjustAutoStringCache's size, when set
  // The source's columns, announced to the table; the contexts made for them.
  std::vector<std::pair<std::string, TQZDataType>> SourceColumns;
  int ContextsMade = 0;
  bool AnnounceWhileReading = false;
  bool Invalidates = false;
  Ref<IQZConnection> Connection;
  Ref<IQZConnection> GetConnection() override { return Connection; }
  int Invalidations = 0;
  TCountingClock* Clock = nullptr;  // set: each row takes MsPerRow on it
  uint64_t MsPerRow = 0;
  int64_t StallAtRow = -1;  // this row stalls for more than a second
  std::vector<TQZProgressTrackerProcessStatus> Seen;
  void InvalidateDataSet() override {
    ++Invalidations;
    TQZImportModelComponentEngine::InvalidateDataSet();
  }

 protected:
  void DoDispose() override {
    TQZImportModelComponentEngine::DoDispose();
    fTable.reset();
  }
  bool Eof(TQZImportContext& c) override { return c.RowCount >= Rows; }
  void ReadData(IQZDataSet*, TQZImportContext& c, IQZProgressTrackerProcess* p) override {
    if (StopsOnItsOwn && Control) {
      Control->Cancel();
      return;
    }
    if (RunRows <= 0) {
      ReadRows(nullptr, c, p);  // the rows are counted; the table stays unopened
      RowsKept = c.RowCount;
      return;
    }
    while (!Eof(c)) {
      const int64_t n = std::min(RunRows, Rows - c.RowCount);
      for (int64_t i = 0; i < n; ++i) {
        if (c.RowCount + i == CancelAtRow && Control) Control->Cancel();
        ++RowsRead;
      }
      int64_t stepped = 0;
      const bool going = StepReadProgressRows(p, n, stepped);
      c.RowCount += stepped;
      if (!going) {
        if (p) p->CancelProcess(kNoStatuses);
        break;
      }
    }
    RowsKept = c.RowCount;
  }
  void ReadRow(IQZDataSetWriter*, TQZImportContext& c) override {
    ++RowsRead;
    if (AnnounceWhileReading) {  // the table describes its columns again mid-read
      bool changed = false;
      fTable->GenerateProxyColumnInfos(gpmGenerate, changed);
    }
    if (c.RowCount == CancelAtRow && Control) Control->Cancel();
    if (Clock && Control) {  // a slow source, watched while it reads
      Clock->Ticks += MsPerRow;
      Seen.push_back(Control->GetStatus());
      if (c.RowCount == StallAtRow) {
        Clock->Ticks += 1001;
        Seen.push_back(Control->GetStatus());
      }
    }
  }
  void AdjustAutoStringCache(bool&, int64_t& size) override {
    if (AutoSize >= 0) size = AutoSize;
  }
  void FinishImport(TQZImportContext&) override { FinishCalled = true; }
  void DoCreateContext(IQZProxyColumnInfosBuilder* columns, TQZGenerateProxyMode,
                       IQZProgressTrackerProcess*, std::unique_ptr<TQZImportContext>& context,
                       bool& result) override {
    EXPECT_FALSE(context);
    ++ContextsMade;
    if (!columns) return;  // a run without an announcement: the base's context
    for (size_t i = 0; i < SourceColumns.size(); ++i)
      columns->AddColumnType(static_cast<int32_t>(i + 1), SourceColumns[i].first, "",
                             SourceColumns[i].second, prtOptional);
    result = true;
    context = std::make_unique<TQZImportContext>(fTable->get_ProxyColumnInfos());
  }
  bool InvalidateOnDisconnect() override { return Invalidates; }

 private:
  Owned<TQZVariantCachedDataSet> fTable;
};

class ImportEngines : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterModelModule(); }
  void SetUp() override {
    TQZProgressTrackerOptions o;
    o.Clock = fClock.Make();
    o.ManualNotifier = true;
    fTracker = NewOwned<TQZProgressTracker>(o);
    fEngine = Make<TCountingImportEngine>();
  }
  void TearDown() override {
    DisposeObject(static_cast<IQZImportModelComponentEngine*>(fEngine.get()), false);
    fEngine = nullptr;
    fTracker.reset();
  }
  Ref<IQZProgressTrackerProcess> NewProcess() {
    Ref<IQZProgressTrackerProcess> p;
    fTracker->CreateProcess(p, "Import", nullptr);
    return p;
  }
  void Run(const Ref<IQZProgressTrackerProcess>& p) {
    fEngine->Control = p ? p.As<IQZProgressTrackerProcessControl>() : nullptr;
    fEngine->ExecuteEx(p.get());
  }

  TCountingClock fClock;
  Owned<TQZProgressTracker> fTracker;
  Ref<TCountingImportEngine> fEngine;
};

std::string Save(TQZImportModelComponentEngine* engine) {
  Ref<IQZConfig> config =
      CreateConfig(CreateScheme("Engine", engine->GetConfigSchemeType().get()).get());
  config->WriteObjectEx("Engine", static_cast<IQZConfigPersistEx*>(engine));
  auto* mem = new TQZMemoryStream();
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, false, true);
  WriteConfigXML(config.get(), stream.get(), false);
  return std::string(mem->Data().begin(), mem->Data().end());
}

TEST_F(ImportEngines, DefaultsArePortsAutoCacheAndTheStoredKeys) {
  EXPECT_EQ(fEngine->get_CacheStringsMode(), csmAuto);
  EXPECT_EQ(fEngine->get_StringCacheMaxSize(), 2097152);
  ASSERT_EQ(fEngine->InputPortItems()->GetCount(), 2);
  EXPECT_EQ(fEngine->InputPortItems()->PortItemObjectAt(0)->get_Name(), "Connection");
  EXPECT_EQ(fEngine->InputPortItems()->PortItemObjectAt(1)->get_Name(), "ControlVariables");
  ASSERT_EQ(fEngine->OutputPortItems()->GetCount(), 1);
  EXPECT_EQ(fEngine->OutputPortItems()->PortItemObjectAt(0)->get_Name(), "DataSet");
  const std::string xml = Save(fEngine.get());
  EXPECT_NE(xml.find("CacheStringsMode=\"csmAuto\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("StringCacheMaxSize=\"2097152\""), std::string::npos) << xml;
}

TEST_F(ImportEngines, SettersAnnounceOnlyADifferentValue) {
  static int changes;
  changes = 0;
  auto sink = TQZUniversalDelegateHelper<IQZNotifyDelegate>::New(
      static_cast<TQZObject*>(fEngine.get()), [](void*) { ++changes; }, udmNoReference);
  Ref<IQZDelegateConnectionCookie> cookie = fEngine->GetChangeNotifier()->Advise(sink.get());
  fEngine->set_CacheStringsMode(csmAuto);
  fEngine->set_StringCacheMaxSize(2097152);
  EXPECT_EQ(changes, 0);
  fEngine->set_CacheStringsMode(csmManual);
  fEngine->set_StringCacheMaxSize(10);
  EXPECT_EQ(changes, 2);
  UnadviseCookie(cookie, true);
}

TEST_F(ImportEngines, TheModeChoosesTheTablesStringCache) {
  struct Case {
    TQZCacheStringsMode Mode;
    int64_t Size;
    int64_t AutoSize;
    bool Enabled;
    int64_t MaxSize;
  };
  const Case cases[] = {
      {csmOff, 5000, -1, false, 0},      {csmManual, 0, -1, false, 0},
      {csmManual, 4096, -1, true, 4096}, {csmAuto, 10, -1, true, 2097152},
      {csmAuto, 10, 8192, true, 8192},  // the kind adjusts the automatic size
  };
  for (const Case& c : cases) {
    fEngine->set_CacheStringsMode(c.Mode);
    fEngine->set_StringCacheMaxSize(c.Size);
    fEngine->AutoSize = c.AutoSize;
    fEngine->Table()->set_CacheStrings(!c.Enabled);
    Run(NewProcess());
    EXPECT_EQ(fEngine->Table()->get_CacheStrings(), c.Enabled) << int(c.Mode) << " " << c.Size;
    EXPECT_EQ(fEngine->Table()->get_StringCacheMaxSize(), c.MaxSize)
        << int(c.Mode) << " " << c.Size;
  }
}

TEST_F(ImportEngines, AnEmptySourceReadsNoRowAndCompletesTheRun) {
  Ref<IQZProgressTrackerProcess> p = NewProcess();
  Run(p);
  EXPECT_EQ(fEngine->RowsRead, 0);
  EXPECT_TRUE(fEngine->FinishCalled);
  EXPECT_EQ(p->GetStatus(), ptpsCompleted);
  ASSERT_TRUE(fEngine->Context());
  EXPECT_EQ(fEngine->Context()->RowCount, 0);  // CloseContext reset it
}

TEST_F(ImportEngines, ACancelStopsAfterTheCurrentRowAndKeepsTheRowsRead) {
  fEngine->Rows = 100;
  fEngine->CancelAtRow = 3;  // while reading the fourth row
  Ref<IQZProgressTrackerProcess> p = NewProcess();
  Run(p);
  EXPECT_EQ(fEngine->RowsRead, 4);
  EXPECT_FALSE(fEngine->FinishCalled);
  EXPECT_EQ(p->GetStatus(), ptpsExplicitCanceled);
}

TEST_F(ImportEngines, AKindThatStopsOnACancelRequestEndsCancelled) {
  fEngine->Rows = 10;
  fEngine->StopsOnItsOwn = true;
  Ref<IQZProgressTrackerProcess> p = NewProcess();
  Run(p);
  EXPECT_EQ(fEngine->RowsRead, 0);
  EXPECT_FALSE(fEngine->FinishCalled);
  EXPECT_EQ(p->GetStatus(), ptpsExplicitCanceled);
}

TEST_F(ImportEngines, ACancelBeforeReadingReadsNothing) {
  fEngine->Rows = 10;
  Ref<IQZProgressTrackerProcess> p = NewProcess();
  p.As<IQZProgressTrackerProcessControl>()->Cancel();
  Run(p);
  EXPECT_LE(fEngine->RowsRead, 1);
  EXPECT_FALSE(fEngine->FinishCalled);
}

TEST_F(ImportEngines, AProgressStepPerRowReadsNoClock) {
  fEngine->Rows = 100000;
  Ref<IQZProgressTrackerProcess> p = NewProcess();
  const int64_t before = fClock.TickReads.load();
  Run(p);
  EXPECT_EQ(fEngine->RowsRead, 100000);
  // One clock read per stride of rows and a few for starting and ending, not one per row.
  EXPECT_LT(fClock.TickReads.load() - before, 100000 / int64_t{kReadProgressStride} + 50);
}

// Rows slower than a millisecond never read as not responding, without a clock read per row;
// a source that stalls on a row does.
TEST_F(ImportEngines, ASlowSourceRespondsAndAStalledOneDoesNot) {
  fEngine->Rows = 300;
  fEngine->Clock = &fClock;
  fEngine->MsPerRow = 5;  // 1.5 s in all against the 1000 ms time-out
  Run(NewProcess());
  ASSERT_EQ(fEngine->Seen.size(), 300u);
  for (size_t i = 0; i < fEngine->Seen.size(); ++i)
    ASSERT_EQ(fEngine->Seen[i], ptpsProcessing) << "row " << i;

  fEngine->Seen.clear();
  fEngine->StallAtRow = 10;
  Run(NewProcess());
  ASSERT_EQ(fEngine->Seen.size(), 301u);
  EXPECT_EQ(fEngine->Seen[9], ptpsProcessing);
  EXPECT_EQ(fEngine->Seen[10], ptpsProcessing);     // the row began in time
  EXPECT_EQ(fEngine->Seen[11], ptpsNotResponding);  // then it stalled
  EXPECT_EQ(fEngine->Seen[12], ptpsProcessing);     // the next row is activity again
}

// Rows stepped a run at a time keep the rows that stepping them one by one keeps and show the
// process the same activity: all of them, one when the run was cancelled before it read, and
// the first row of the run whose first row asked for the cancel.
TEST_F(ImportEngines, RowsSteppedInRunsStopWhereRowByRowSteppingStops) {
  struct TCase {
    int64_t Rows;
    int64_t CancelAtRow;  // -2: cancelled before the run
  } cases[] = {{5000, -1}, {1024, -1}, {1, -1}, {5000, -2}, {5000, 3072}, {5000, 12}};
  for (const TCase& t : cases) {
    SCOPED_TRACE(::testing::Message() << t.Rows << " rows, cancel " << t.CancelAtRow);
    std::vector<std::pair<int64_t, uint64_t>> seen;  // rows kept, activity
    for (const int64_t run : {int64_t{0}, int64_t{1}, int64_t{3}, int64_t{1024}, int64_t{700}}) {
      // Runs that begin at the cancelling row.
      if (t.CancelAtRow >= 0 && run > 0 && t.CancelAtRow % run != 0) continue;
      fEngine->Rows = t.Rows;
      fEngine->RunRows = run;
      fEngine->CancelAtRow = t.CancelAtRow;
      Ref<IQZProgressTrackerProcess> p = NewProcess();
      if (t.CancelAtRow == -2) p.As<IQZProgressTrackerProcessControl>()->Cancel();
      std::atomic<uint64_t>* activity = ProcessActivityCounter(p.get());
      const uint64_t before = activity ? activity->load() : 0;
      Run(p);
      seen.emplace_back(fEngine->RowsKept, activity ? activity->load() - before : 0);
      EXPECT_EQ(p->GetStatus(), t.CancelAtRow == -1 ? ptpsCompleted : ptpsExplicitCanceled);
    }
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[0]) << "run " << i;
    const int64_t expected = t.CancelAtRow == -1   ? t.Rows
                             : t.CancelAtRow == -2 ? 1
                                                   : t.CancelAtRow + 1;
    EXPECT_EQ(seen[0].first, expected);
  }
}

TEST_F(ImportEngines, ARunWithoutProcessReadsEverything) {
  fEngine->Rows = 5;
  fEngine->ExecuteEx(nullptr);
  EXPECT_EQ(fEngine->RowsRead, 5);
  EXPECT_TRUE(fEngine->FinishCalled);
}

// Announces the table's columns as opening it would (no definitions are mapped onto them).
void Announce(TQZVariantCachedDataSet* table) {
  bool changed = false;
  table->GenerateProxyColumnInfos(gpmGenerate, changed);
  EXPECT_TRUE(changed);
}

TEST_F(ImportEngines, AnnouncedColumnsMakeAContextThatMapsEachProxyColumn) {
  fEngine->SourceColumns = {{"Name", dtString}, {"Count", dtInteger}, {"Weight", dtFloat}};
  fEngine->SyncPorts();
  Announce(fEngine->Table());
  ASSERT_EQ(fEngine->ContextsMade, 1);
  TQZImportContext* first = fEngine->Context();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetProxyColumnCount(), 3);
  // Not mapped onto definitions yet: no table column for any of them.
  EXPECT_EQ(first->GetColumnIndexes(), (std::vector<int32_t>{-1, -1, -1}));
  EXPECT_EQ(first->GetColumnIndex(2), -1);
  for (int32_t bad : {3, -1})
    EXPECT_EQ(testing::ErrorOf([&] { first->GetColumnIndex(bad); }),
              "Index value " + std::to_string(bad) +
                  " of \"ProxyColumnIndex\" parameter is out of [0; 2] range");

  // A new announcement replaces the context; the run reads with it and keeps it.
  Announce(fEngine->Table());
  EXPECT_EQ(fEngine->ContextsMade, 2);
  ASSERT_TRUE(fEngine->Context());
  fEngine->Rows = 2;
  fEngine->ExecuteEx(nullptr);
  EXPECT_EQ(fEngine->ContextsMade, 2);
  EXPECT_EQ(fEngine->RowsRead, 2);
}

TEST_F(ImportEngines, AnAnnouncementDuringARunKeepsTheRunsContextUntilItEnds) {
  fEngine->SourceColumns = {{"Name", dtString}};
  fEngine->SyncPorts();
  Announce(fEngine->Table());
  fEngine->Rows = 3;
  fEngine->AnnounceWhileReading = true;
  fEngine->ExecuteEx(nullptr);  // the run goes on with its own context (sanitizers watch)
  EXPECT_EQ(fEngine->RowsRead, 3);
  EXPECT_EQ(fEngine->ContextsMade, 4);
  ASSERT_TRUE(fEngine->Context());
  EXPECT_EQ(fEngine->Context()->GetProxyColumnCount(), 1);
}

TEST_F(ImportEngines, AContextWithoutProxyColumnsRaisesForAnyIndex) {
  TQZImportContext context;
  EXPECT_EQ(context.GetProxyColumnCount(), 0);
  EXPECT_TRUE(context.GetColumnIndexes().empty());
  EXPECT_EQ(testing::ErrorOf([&] { context.GetColumnIndex(0); }),
            "Index value 0 of \"ProxyColumnIndex\" parameter is out of [0; -1] range");
}

TEST_F(ImportEngines, ARunWithoutAnnouncementStillGetsAContext) {
  fEngine->Rows = 1;
  fEngine->ExecuteEx(nullptr);
  EXPECT_EQ(fEngine->ContextsMade, 1);
  ASSERT_TRUE(fEngine->Context());
  EXPECT_EQ(fEngine->RowsRead, 1);
}

// A connection whose disconnection a test fires.
class TDisconnectingConnection : public TQZImplements<TQZInterfacedObject, IQZConnection> {
  QZ_CLASS(TDisconnectingConnection, TQZInterfacedObject)

 public:
  TDisconnectingConnection() : fOnDisconnect(NewOwned<TQZNotifyDelegateConnectionPoint>()) {}
  bool get_Connected() override { return true; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override { return {}; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnDisconnect() override {
    return Ref<IQZNotifyDelegateConnectionPoint>(fOnDisconnect.get());
  }
  void Disconnect() { fOnDisconnect->Notify(); }
  int32_t Subscriptions() const { return fOnDisconnect->SubscriptionCount(); }

 private:
  Owned<TQZNotifyDelegateConnectionPoint> fOnDisconnect;
};

TEST_F(ImportEngines, InvalidatingOnDisconnectSubscribesOnceWhenAConnectionIsThere) {
  struct Case {
    bool Invalidates;
    int32_t Subscriptions;
  };
  for (const Case c : {Case{false, 0}, Case{true, 1}}) {
    TearDown();  // a fresh engine per case
    SetUp();
    Ref<TDisconnectingConnection> connection = Make<TDisconnectingConnection>();
    fEngine->Invalidates = c.Invalidates;
    fEngine->SyncPorts();
    Announce(fEngine->Table());  // no connection yet: nothing to listen to
    EXPECT_EQ(connection->Subscriptions(), 0);
    fEngine->Connection = connection.As<IQZConnection>();
    Announce(fEngine->Table());
    Announce(fEngine->Table());  // once per engine
    EXPECT_EQ(connection->Subscriptions(), c.Subscriptions) << c.Invalidates;
    connection->Disconnect();
    EXPECT_EQ(fEngine->Invalidations, c.Subscriptions) << c.Invalidates;
    DisposeObject(static_cast<IQZImportModelComponentEngine*>(fEngine.get()), false);
    EXPECT_EQ(connection->Subscriptions(), 0);
  }
}

}  // namespace
}  // namespace qz
