// A table engine run by a model workflow: a source node hands on a table of 10^7 generated
// rows, a node whose engine reads every row of it reports its steps in its own process, a
// child of the run's process; a run cancelled while the engine reads ends cancelled, with no
// exception, and leaves the node inactive.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/threads/progress_process.h"
#include "core/threads/progress_tracker.h"
#include "core/values/batch_read.h"
#include "data/table/data_source.h"
#include "model/control/testing/flow_fixtures.h"
#include "model/engines/dataset_engine.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "model/ports/dataset_ports.h"
#include "model/testing/engine_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/node_activation.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {

struct IQZReadAllTestEngineVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZReadAllTestEngineVendor, IQZModelComponentEngineVendor,
               "{3C9E51A7-82D4-4F16-9B0E-6A17D4C2E853}", "QZ_Test")
};

namespace {

constexpr int64_t kRows = 10'000'000;
constexpr size_t kBlock = 65'536;

// Integer column "a" holding the row number: nothing is stored.
class TRowNumberReader
    : public TImplements<TCustomInterfacedObject, IQZValuesReader, IQZValuesBatchReader> {
  QZ_CLASS(TRowNumberReader, TCustomInterfacedObject)

 public:
  explicit TRowNumberReader(int64_t rows) noexcept : fRows(rows) {}
  int64_t get_Count() override { return fRows; }
  TQZDataType get_DataType() override { return dtInteger; }
  bool GetValueAsBoolean(int64_t i, bool& v) override {
    v = i != 0;
    return true;
  }
  bool GetValueAsDateTime(int64_t i, double& v) override {
    v = static_cast<double>(i);
    return true;
  }
  bool GetValueAsFloat(int64_t i, double& v) override {
    v = static_cast<double>(i);
    return true;
  }
  bool GetValueAsInteger(int64_t i, int64_t& v) override {
    v = i;
    return true;
  }
  bool GetValueAsString(int64_t i, std::string& v) override {
    v = std::to_string(i);
    return true;
  }
  Variant AsVariant(int64_t i) override { return Variant(i); }
  bool IsNull(int64_t) override { return false; }

  int64_t ReadFloats(int64_t start, TQZFloatBatch values, TQZNullsBatch nulls) override {
    for (size_t k = 0; k < values.size(); ++k) values[k] = static_cast<double>(start + k);
    std::ranges::fill(nulls, uint8_t{0});
    return 0;
  }
  int64_t ReadIntegers(int64_t start, TQZIntegerBatch values, TQZNullsBatch nulls) override {
    for (size_t k = 0; k < values.size(); ++k) values[k] = start + static_cast<int64_t>(k);
    std::ranges::fill(nulls, uint8_t{0});
    return 0;
  }
  int64_t ReadStrings(int64_t start, TQZStringBatch values, TQZNullsBatch nulls,
                      TQZStringBatchStore& store) override {
    return ReadCellsBatch<std::string_view>(start, values, nulls, std::string_view{},
                                            [&](int64_t row, std::string_view& v) {
                                              store.push_back(std::to_string(row));
                                              v = store.back();
                                              return true;
                                            });
  }

 private:
  int64_t fRows;
};

class TRowNumberTable : public TQZDataSource {
  QZ_CLASS(TRowNumberTable, TQZDataSource)

 public:
  explicit TRowNumberTable(int64_t rows) : fRows(rows) {
    testing::AddTestDef(ColumnDefs(), dtInteger, "a");
  }

 protected:
  Ref<IQZValuesReader> CreateColumnReader(int32_t, TQZDataType) override {
    return Ref<IQZValuesReader>(Make<TRowNumberReader>(fRows).get());
  }
  void GetRowCount(int64_t& n) override { n = fRows; }

 private:
  int64_t fRows;
};

// What the reading engines share with the test.
struct TReadScript {
  std::atomic<int64_t> Read{0};     // rows read by the last run
  std::atomic<int64_t> Sum{0};      // the sum of "a" over them
  int64_t CancelAfter = -1;         // rows after which CancelRun is called (-1: never)
  std::function<void()> CancelRun;  // what the user does to cancel
  std::atomic<bool> StepRefused{false};
  bool MarkCancelled = true;  // a refused step marks the engine's process cancelled
};
TReadScript* gScript = nullptr;

// Reads every row of "a" a block at a time, one step of its process per row read; a refused
// step ends the read (and, when the script says so, marks the process cancelled).
class TReadAllEngine : public TQZDataSourceModelComponentEngine {
  QZ_CLASS(TReadAllEngine, TQZDataSourceModelComponentEngine)

 public:
  using TQZDataSourceModelComponentEngine::TQZDataSourceModelComponentEngine;

 protected:
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) override {
    Ref<IQZProgressTrackerProcess> process = GetExecutionContext();
    Ref<IQZTuneDataSource> input = InputDataSource();
    Ref<IQZValuesReader> a;
    input->GetColumnReader(testing::ColumnIndex(input.get(), "a"), a);
    const int64_t rows = input->get_RowCount();
    std::vector<int64_t> block(kBlock);
    int64_t sum = 0;
    gScript->Read = 0;
    for (int64_t start = 0; start < rows; start += static_cast<int64_t>(kBlock)) {
      const auto n = static_cast<size_t>(std::min<int64_t>(rows - start, kBlock));
      ReadIntegerBatch(*a, start, TQZIntegerBatch(block.data(), n));
      for (size_t k = 0; k < n; ++k) sum += block[k];
      gScript->Read = start + static_cast<int64_t>(n);
      if (gScript->CancelAfter >= 0 && gScript->Read >= gScript->CancelAfter && gScript->CancelRun)
        std::exchange(gScript->CancelRun, nullptr)();
      if (process && !process->Step(static_cast<int32_t>(n))) {
        gScript->StepRefused = true;
        if (gScript->MarkCancelled) process->CancelProcess(kNoStatuses);
        break;
      }
    }
    gScript->Sum = sum;
  }
};

class TReadAllVendor
    : public TQZDataSourceEngineVendorOf<IQZReadAllTestEngineVendor, TReadAllEngine> {
  QZ_CLASS(TReadAllVendor, TQZDataSourceModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
};

TQZProgressTrackerProcess* ProcessObject(IQZProgressTrackerProcess* p) {
  return dynamic_cast<TQZProgressTrackerProcess*>(p);
}

// The descendants of process, depth first.
void Descendants(IQZProgressTrackerProcess* process,
                 std::vector<Ref<IQZProgressTrackerProcess>>& all) {
  std::vector<Ref<IQZProgressTrackerProcess>> children;
  process->GetChildProcesses(children);
  for (auto& child : children) {
    all.push_back(child);
    Descendants(child.get(), all);
  }
}

class EngineRun : public testing::FlowFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    gScript = &fScript;
    SetUpFlow({});

    fRowTable = NewOwned<TRowNumberTable>(kRows);
    fRowTable->UpdateConfigState(false);
    fRowTable->Open();

    // The source: its "Table" output shows the generated table.
    fSourceVendor = Make<testing::TScriptedEngineVendor>(
        std::vector<testing::TPortSpec>{},
        std::vector<testing::TPortSpec>{
            {"Table", "Table", false, 1, -1, IQZOutputDataSourceSocketDefVendor::IID}});
    fSource = AddNode(fFlow.get(), "Source",
                      Kind(static_cast<testing::IQZItemsTestEngineVendor*>(fSourceVendor.get())));
    Ref<IQZModelSocket> out =
        fSource->GetComponent()->get_OutputSockets()->SocketItemAt(0)->get_Socket();
    out.As<IQZModelComponentSocketCouplerSlot>()->set_Input(
        static_cast<IQZDataSource*>(fRowTable.get()));

    fReadVendor = Make<TReadAllVendor>();
    fRoot->Place(fReadVendor->Scope()->AsScope());
    fReader = AddNode(fFlow.get(), "Read",
                      Kind(static_cast<IQZReadAllTestEngineVendor*>(fReadVendor.get())));
    Link(fFlow.get(), fSource, 0, fReader, 0);
  }
  void TearDown() override {
    TearDownFlow();
    fRowTable.reset();
    fSourceVendor = nullptr;
    fReadVendor = nullptr;
    gScript = nullptr;
    ComponentFixture::TearDown();
  }
  // The progress process of the last run started in the tracker.
  Ref<IQZProgressTrackerProcess> LastRunProcess() {
    std::vector<Ref<TQZProgressTrackerProcess>> all = fTracker->ListProcesses(kAllStatuses, 100);
    return all.empty() ? nullptr : Ref<IQZProgressTrackerProcess>(all.back().get());
  }
  // The deepest process of the run that belongs to the node named caption (the engine's).
  static Ref<IQZProgressTrackerProcess> EngineProcess(IQZProgressTrackerProcess* run,
                                                      const std::string& caption) {
    std::vector<Ref<IQZProgressTrackerProcess>> all;
    Descendants(run, all);
    Ref<IQZProgressTrackerProcess> found;
    for (auto& p : all)
      if (p->get_Caption() == caption) found = p;
    return found;
  }

  TReadScript fScript;
  Owned<TRowNumberTable> fRowTable;
  Ref<testing::TScriptedEngineVendor> fSourceVendor;
  Ref<TReadAllVendor> fReadVendor;
  TQZModelNode* fSource = nullptr;
  TQZModelNode* fReader = nullptr;
};

TEST_F(EngineRun, ProgressOfAnEngineReadingEveryRowReachesTheRunAndACancelLeavesTheNodeInactive) {
  // A full run: every row read, each one a step of the engine's process under the run's.
  fFlow->ActivateAll(pmExecute, namSynchronous);
  EXPECT_EQ(fSource->Status(), mnsActive);
  EXPECT_EQ(fReader->Status(), mnsActive);
  EXPECT_EQ(fScript.Read.load(), kRows);
  EXPECT_EQ(fScript.Sum.load(), kRows * (kRows - 1) / 2);
  Ref<IQZProgressTrackerProcess> run = LastRunProcess();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->GetStatus(), ptpsCompleted);
  Ref<IQZProgressTrackerProcess> engine = EngineProcess(run.get(), "Read");
  ASSERT_TRUE(engine);
  EXPECT_TRUE(engine->HasAncestor(run.get()));
  EXPECT_EQ(ProcessObject(engine.get())->Done(), kRows);
  EXPECT_EQ(engine->GetStatus(), ptpsCompleted);

  // Second runs, cancelled by the user while the engine reads: whether the engine marks its
  // process cancelled itself or only stops reading, nothing of the run reads as completed.
  for (const bool marks : {true, false}) {
    SCOPED_TRACE(marks ? "the engine marks its process" : "the engine stops reading");
    fReader->Deactivate(namSynchronous);
    ASSERT_EQ(fReader->Status(), mnsInactive);
    Ref<IQZCancellationCookie> cookie;
    fScript.StepRefused = false;
    fScript.MarkCancelled = marks;
    fScript.CancelAfter = kRows / 2;
    fScript.CancelRun = [&] { cookie = nullptr; };
    Ref<IQZWorkItem> item = fFlow->ActivateAllCancellable(pmExecute, cookie, namSynchronous);
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->get_Finished());
    EXPECT_FALSE(item->get_Failed());
    EXPECT_NO_THROW(item->WaitForAndRaise(kWaitInfinite));
    EXPECT_TRUE(fScript.StepRefused.load());
    EXPECT_LT(fScript.Read.load(), kRows);
    Ref<IQZProgressTrackerProcess> cancelled = LastRunProcess();
    ASSERT_TRUE(cancelled);
    EXPECT_NE(cancelled, run);
    EXPECT_EQ(cancelled->GetStatus(), ptpsExplicitCanceled);
    Ref<IQZProgressTrackerProcess> stopped = EngineProcess(cancelled.get(), "Read");
    ASSERT_TRUE(stopped);
    const TQZProgressTrackerProcessStatus status = stopped->GetStatus();
    EXPECT_TRUE(status == ptpsExplicitCanceled || status == ptpsParentCanceled)
        << static_cast<int>(status);
    EXPECT_GE(ProcessObject(stopped.get())->Done(), kRows / 2);
    // The node's own process, between the run's and the engine's, ends cancelled too.
    std::vector<Ref<IQZProgressTrackerProcess>> nodes;
    cancelled->GetChildProcesses(nodes);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->get_Caption(), "Read");
    EXPECT_TRUE(stopped->HasAncestor(nodes[0].get()));
    EXPECT_EQ(nodes[0]->GetStatus(), ptpsExplicitCanceled);
    EXPECT_EQ(fReader->Status(), mnsInactive);
    EXPECT_EQ(fSource->Status(), mnsActive);
  }
}

}  // namespace
}  // namespace qz
