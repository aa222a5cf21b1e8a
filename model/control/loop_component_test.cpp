// The loop node in a module: Src (a table the test gives: Id, Key) → Probe (a computed column
// "Next" = Id + 1 + Offset) is the source node, and the loop runs Probe's kind on its own input,
// Src → Loop, appending what each iteration gives to its own output. Counted loops, group loops,
// the status port of ignored errors, the progress of the iterations, cancellation, teaching and the
// module's stored form.
#include "model/control/loop_component.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/load_config_context.h"
#include "config/testing/config_forms.h"
#include "core/errors/queued_exceptions.h"
#include "core/events/delegates.h"
#include "core/platform/process_utils.h"
#include "core/platform/sysutils.h"
#include "core/testing/copying_locale.h"
#include "core/testing/error_of.h"
#include "core/threads/progress_tracker.h"
#include "data/table/stat_controller.h"
#include "data/table/testing/test_tables.h"
#include "model/control/control_module.h"
#include "model/control/derived_vendor.h"
#include "model/control/supernode.h"
#include "model/engines/datatree_engine.h"
#include "model/engines/testing/engine_bases_module.h"
#include "model/ports/dataset_ports.h"
#include "model/vendors/column_vendors.h"
#include "model/workflow/clone_contexts.h"
#include "model/workflow/model_node.h"
#include "model/workflow/module_vendors.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {

struct IQZLoopProbeTestVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZLoopProbeTestVendor, IQZModelComponentEngineVendor,
               "{5B0E7A31-2C94-4F6D-8E13-9A4C0D7B2E61}", "QZ_Test")
};

namespace {

using testing::ErrorOf;
using TRow = std::vector<std::string>;

const TGUID kProbeKind = Guid("{5B0E7A31-2C94-4F6D-8E13-9A4C0D7B2E62}");
const TGUID kRowsKind = Guid("{5B0E7A31-2C94-4F6D-8E13-9A4C0D7B2E63}");

// What the probes do and saw; one probe engine per worker runs at a time on each thread.
struct TProbeScript {
  std::atomic<int64_t> FailId{-1};  // a loop's iteration whose rows hold this Id fails
  std::atomic<bool> Teach{false};   // a run trains Offset := 10 * the first Id
  std::atomic<int64_t> Runs{0};
  std::atomic<int32_t> ExtraColumnAt{-1};  // a probe with this Offset gives a column "Extra"
  // The row count of the input's statistics as each iteration saw them (inputs with
  // statistics only).
  std::mutex Lock;
  std::vector<int64_t> StatisticsRows;
  // The row count of every computation of an input's statistics (inputs with statistics only).
  std::vector<int64_t> ComputedRows;
  // Told the caption of the run's process: the node's, or "Activating ..." for an iteration.
  std::function<void(const std::string& process)> OnRun;
  // Told the "Activating ..." process of every iteration.
  std::function<void(IQZProgressTrackerProcess* process)> OnIteration;
};
TProbeScript* gProbe = nullptr;

// The input's columns passed through and "Next" = Id + 1 + Offset.
class TProbeEngine : public TQZDataSourceModelComponentEngine {
  QZ_CLASS(TProbeEngine, TQZDataSourceModelComponentEngine)
  QZ_PUBLISHED(TProbeEngine)

 public:
  using TQZDataSourceModelComponentEngine::TQZDataSourceModelComponentEngine;
  int32_t GetOffset() const { return fOffset; }
  void SetOffset(int32_t v) { fOffset = v; }
  bool GetValueAsInteger(int64_t row, int32_t, int64_t& value) override {
    if (!fId->GetValueAsInteger(row, value)) return false;
    value += 1 + fOffset;
    return true;
  }
  bool IsValueNull(int64_t row, int32_t) override { return fId->IsNull(row); }

 protected:
  void DoAddProxyColumns(IQZDeriveProxyColumnInfosBuilder* builder,
                         IProxyColumnInfoListBuilder*) override {
    // A kind and a usage of its own (not the type's defaults), which copies keep.
    builder->AddColumnTypeKindUsage(1, "Next", "Id + 1 + Offset", dtInteger, dkDiscrete, utActive,
                                    prtOptional);
    if (gProbe && fOffset == gProbe->ExtraColumnAt)
      builder->AddColumnTypeKindUsage(2, "Extra", "Extra", dtInteger, dkDiscrete, utActive,
                                      prtOptional);
  }
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) override {
    Ref<IQZTuneDataSource> input = InputDataSource();
    input->GetColumnReader(testing::ColumnIndex(input.get(), "Id"), fId);
    int64_t first = -1;
    if (input->get_RowCount() > 0) fId->GetValueAsInteger(0, first);
    ++gProbe->Runs;
    Ref<IQZProgressTrackerProcess> process = GetExecutionContext();
    const std::string caption = process ? process->get_Caption() : std::string();
    if (gProbe->OnRun) gProbe->OnRun(caption);
    const bool iteration = caption.starts_with("Activating");
    if (iteration && gProbe->OnIteration) gProbe->OnIteration(process.get());
    Ref<IQZStatistics> statistics;
    if (iteration && TryGetStatistics(input.get(), statistics)) {
      std::lock_guard<std::mutex> guard(gProbe->Lock);
      gProbe->StatisticsRows.push_back(statistics->get_RowCount());
    }
    for (int64_t row = 0; iteration && row < input->get_RowCount(); ++row) {
      int64_t id = 0;
      if (fId->GetValueAsInteger(row, id) && id == gProbe->FailId)
        CreateErrorFmt("Id %d refused", {id})->Raise();
    }
    if (gProbe->Teach) fOffset = static_cast<int32_t>(10 * first);
  }

 private:
  Ref<IQZValuesReader> fId;
  int32_t fOffset = 0;
};

QZ_PUBLISHED_PROPERTIES(
    TProbeEngine, Prop<&TProbeEngine::GetOffset, &TProbeEngine::SetOffset>("Offset").Default(0))

class TProbeVendor : public TQZDataSourceEngineVendorOf<IQZLoopProbeTestVendor, TProbeEngine> {
  QZ_CLASS(TProbeVendor, TQZDataSourceModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
};

Ref<IQZModelComponentVendor> RegisteredKind(const TGUID& iid) {
  Ref<IQZModelComponentVendor> vendor;
  ModelComponentVendorsLocator()->GetObject(iid, vendor);
  return vendor;
}

// Every row of a table as texts ("" for null), the column names first.
std::vector<TRow> RowsOf(IQZDataSource* table) {
  std::vector<TRow> rows;
  if (!table) return rows;
  Ref<IQZColumnInfos> defs = table->get_ColumnDefs();
  TRow names;
  for (int32_t c = 0; c < defs->get_Count(); ++c)
    names.push_back(defs->ColumnInfoAt(c)->get_Name());
  rows.push_back(names);
  for (int64_t r = 0; r < table->get_RowCount(); ++r) {
    TRow row;
    for (int32_t c = 0; c < defs->get_Count(); ++c) {
      Variant v = table->AsVariant(r, c);
      row.push_back(v.IsNullOrEmpty() ? std::string() : VarToStr(v));
    }
    rows.push_back(row);
  }
  return rows;
}

// The rows after the column names, ordered by the column named (stable).
std::vector<TRow> OrderedBy(std::vector<TRow> rows, const std::string& column) {
  if (rows.empty()) return rows;
  const auto at = std::find(rows[0].begin(), rows[0].end(), column) - rows[0].begin();
  std::stable_sort(rows.begin() + 1, rows.end(), [at](const TRow& a, const TRow& b) {
    return std::stoll(a[static_cast<size_t>(at)]) < std::stoll(b[static_cast<size_t>(at)]);
  });
  return rows;
}

class LoopNodes : public testing::EngineBasesModuleFixture {
 protected:
  static void SetUpTestSuite() {
    RegisterModelControlModule();
    RegisterPublishedClasses<TProbeEngine>();
  }
  static void TearDownTestSuite() { ReleasePublishedClassTypes<TProbeEngine>(); }
  void SetUp() override {
    EngineBasesModuleFixture::SetUp();
    gProbe = &fProbe;
    AddKind<IQZLoopProbeTestVendor>(kProbeKind, Make<TProbeVendor>());
    AddSourceKind(kRowsKind, "Table", IQZOutputDataSourceSocketDefVendor::IID);
    fVendors->Vendors[kLoopComponentVendorGuid] = RegisteredKind(IQZLoopComponentVendor::IID);
    fVendors->Vendors[kExecNodeComponentVendorGuid] =
        RegisteredKind(IQZExecNodeComponentVendor::IID);
    fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(fFactory.get()));
    fUnit = NewUnit();
    SetRows({1, 2, 3}, {"Oslo", "", "Riga"});
  }
  void TearDown() override {
    fUnits.clear();
    fOwnerScope->Remove(static_cast<IQZDerivedModelComponentVendorFactory*>(fFactory.get()));
    fTable.reset();
    gProbe = nullptr;
    EngineBasesModuleFixture::TearDown();
  }
  // The table Src shows: Id and Key ("" for null).
  void SetRows(const std::vector<int64_t>& ids, const std::vector<std::string>& keys) {
    Owned<testing::TFixedInputTable> table = NewOwned<testing::TFixedInputTable>();
    table->AddDef(dtInteger, "Id");
    table->AddDef(dtString, "Key");
    for (size_t i = 0; i < ids.size(); ++i)
      table->Rows.push_back(
          {Variant(ids[i]), keys[i].empty() ? Variant::Null() : Variant(keys[i])});
    table->UpdateConfigState(false);
    table->Open();
    for (const Owned<TQZModelUnit>& unit : fUnits)
      if (NodeNamed(unit.get(), "Src"))
        Show(unit.get(), "Src", static_cast<IQZDataSource*>(table.get()));
    fTable = std::move(table);
  }

  // Src → Probe, Src → Loop (running Probe's kind).
  void Build() {
    TQZModelWorkFlow* flow = fUnit->WorkFlow();
    fSrc = AddNode(flow, "Src", kRowsKind);
    fProbeNode = AddNode(flow, "Probe", kProbeKind);
    Link(flow, fSrc, fProbeNode, "DataSource");
    TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit, fProbeNode, mvPublic, false);
    ASSERT_TRUE(item);
    DerivedVendorOf(item)->set_Targets(3);
    fLoopNode = AddNode(flow, "Loop", kLoopComponentVendorGuid);
    Loop()->set_ReferencedVendor(item->Vendor().get());
    ASSERT_EQ(fLoopNode->ModelInputPorts()->GetCount(), 1);
    ASSERT_EQ(fLoopNode->ModelOutputPorts()->GetCount(), 1);
    Link(flow, fSrc, fLoopNode, "DataSource");
    Show(fUnit, "Src", static_cast<IQZDataSource*>(fTable.get()));
  }
  Ref<IQZLoopComponent> Loop(TQZModelUnit* unit = nullptr) {
    TQZModelNode* node = unit ? NodeNamed(unit, "Loop") : fLoopNode;
    return node->GetComponent().As<IQZLoopComponent>();
  }
  TQZLoopComponent* LoopObject(TQZModelUnit* unit = nullptr) {
    return dynamic_cast<TQZLoopComponent*>(Loop(unit).get());
  }
  // The group port: the loop's only input.
  void GroupByPort(TQZModelUnit* unit = nullptr) {
    Ref<IQZModelInputSocketItems> inputs = Loop(unit)->get_InputSockets();
    Loop(unit)->set_GroupDataSourceSocket(inputs->InputSocketItemAt(0).get());
  }
  // Every node runs again; the rows of the loop's output port.
  std::vector<TRow> Run(TQZModelUnit* unit = nullptr, int32_t port = 0,
                        TQZProcessingMode mode = pmExecute) {
    if (!unit) unit = fUnit;
    Ref<IQZWorkItem> off = unit->WorkFlow()->DeactivateNode(
        static_cast<IQZModelNode*>(NodeNamed(unit, "Src")), namSynchronous);
    if (off) off->WaitForAndRaise(kWaitInfinite);
    unit->WorkFlow()->ActivateAll(mode, namSynchronous);
    return Output(unit, port);
  }
  std::vector<TRow> Output(TQZModelUnit* unit, int32_t port) {
    Ref<IQZModelOutputSocketItems> outputs = Loop(unit)->get_OutputSockets();
    if (port >= outputs->get_Count()) return {};
    Ref<IUnknown> output = outputs->OutputSocketItemAt(port)->GetOutputSocket()->get_Output();
    return RowsOf(output.As<IQZDataSource>().get());
  }
  // The columns of an output port's table.
  static Ref<IQZColumnInfos> OutputColumns(IQZModelOutputSocketItems* outputs, int32_t port) {
    Ref<IUnknown> output = outputs->OutputSocketItemAt(port)->GetOutputSocket()->get_Output();
    Ref<IQZDataSource> table = output ? output.As<IQZDataSource>() : nullptr;
    return table ? table->get_ColumnDefs() : nullptr;
  }
  // The rows of n iterations over the three rows of SetUp, with their identifiers.
  static std::vector<TRow> Expected(int64_t n) {
    std::vector<TRow> rows{{"Next", "Id", "Key", "IterationId"}};
    for (int64_t i = 0; i < n; ++i) {
      rows.push_back({"2", "1", "Oslo", std::to_string(i)});
      rows.push_back({"3", "2", "", std::to_string(i)});
      rows.push_back({"4", "3", "Riga", std::to_string(i)});
    }
    return rows;
  }
  Ref<IQZProgressTrackerProcess> LastRunProcess() {
    std::vector<Ref<TQZProgressTrackerProcess>> all = fTracker->ListProcesses(kAllStatuses, 100);
    return all.empty() ? nullptr : Ref<IQZProgressTrackerProcess>(all.back().get());
  }
  static void Find(IQZProgressTrackerProcess* process, const std::string& caption,
                   std::vector<Ref<IQZProgressTrackerProcess>>& found) {
    std::vector<Ref<IQZProgressTrackerProcess>> children;
    process->GetChildProcesses(children);
    for (auto& child : children) {
      if (child->get_Caption() == caption) found.push_back(child);
      Find(child.get(), caption, found);
    }
  }
  // The loop node's process of the last run.
  Ref<IQZProgressTrackerProcess> LoopProcess() {
    std::vector<Ref<IQZProgressTrackerProcess>> own;
    Find(LastRunProcess().get(), "Loop", own);
    return own.empty() ? nullptr : own.back();
  }
  // The captions of the children of a process (the loop node's process without one).
  std::vector<std::string> ChildCaptions(IQZProgressTrackerProcess* process = nullptr) {
    Ref<IQZProgressTrackerProcess> p =
        process ? Ref<IQZProgressTrackerProcess>(process) : LoopProcess();
    std::vector<std::string> captions;
    if (!p) return captions;
    std::vector<Ref<IQZProgressTrackerProcess>> children;
    p->GetChildProcesses(children);
    for (auto& child : children) captions.push_back(child->get_Caption());
    return captions;
  }
  static std::vector<std::string> Iterations(int64_t n) {
    std::vector<std::string> captions;
    for (int64_t i = 0; i < n; ++i) captions.push_back("Iteration #" + std::to_string(i));
    return captions;
  }

  // Ten thousand iterations over a ten-row table, on one thread, on a pool of two and on the
  // process-wide pool (or only the one of these that `only` names: 0, 1, 2): 100,000 rows, each
  // with its iteration's identifier.
  void RunTenThousandIterations(int only = -1) {
    std::vector<int64_t> ids;
    for (int64_t i = 1; i <= 10; ++i) ids.push_back(i);
    SetRows(ids, std::vector<std::string>(10, "K"));
    TQZLoopComponent* loop = LoopObject();
    loop->set_AppendIterationIdentifiers(true);
    constexpr int64_t kIterations = 10000;
    loop->set_IterationCount(kIterations);
    TQZThreadPool two(2, -1);
    const std::pair<bool, TQZThreadPool*> modes[] = {
        {false, nullptr}, {true, &two}, {true, nullptr}};
    for (int mode = 0; mode < 3; ++mode) {
      if (only >= 0 && mode != only) continue;
      auto [parallel, pool] = modes[mode];
      SCOPED_TRACE(::testing::Message() << parallel << " " << (pool ? "two threads" : "default"));
      loop->SetThreadPool(pool);
      loop->set_ParallelProcessing(parallel);
      loop->set_MaxThreadCount(parallel ? 8 : -1);
      Ref<IQZWorkItem> off =
          fUnit->WorkFlow()->DeactivateNode(static_cast<IQZModelNode*>(fSrc), namSynchronous);
      if (off) off->WaitForAndRaise(kWaitInfinite);
      fUnit->WorkFlow()->ActivateAll(pmExecute, namSynchronous);
      Ref<IUnknown> output =
          Loop()->get_OutputSockets()->OutputSocketItemAt(0)->GetOutputSocket()->get_Output();
      Ref<IQZDataSource> table = output.As<IQZDataSource>();
      ASSERT_EQ(table->get_RowCount(), kIterations * 10);
      // Every identifier carries the ten rows of its iteration.
      std::vector<int32_t> perIteration(kIterations, 0);
      std::vector<int64_t> idSum(kIterations, 0);
      int64_t wrongNext = 0;
      for (int64_t r = 0; r < table->get_RowCount(); ++r) {
        int64_t iteration = -1, id = 0, next = 0;
        ASSERT_TRUE(table->GetValueAsInteger(r, 3, iteration));
        ASSERT_TRUE(table->GetValueAsInteger(r, 1, id));
        ASSERT_TRUE(table->GetValueAsInteger(r, 0, next));
        wrongNext += next != id + 1;
        ASSERT_TRUE(iteration >= 0 && iteration < kIterations);
        ++perIteration[static_cast<size_t>(iteration)];
        idSum[static_cast<size_t>(iteration)] += id;
      }
      EXPECT_EQ(std::count(perIteration.begin(), perIteration.end(), 10), kIterations);
      EXPECT_EQ(std::count(idSum.begin(), idSum.end(), 55), kIterations);
      EXPECT_EQ(wrongNext, 0);
      EXPECT_EQ(LoopProcess()->GetStatus(), ptpsCompleted);
    }
  }

  TProbeScript fProbe;
  Ref<TQZDerivedModelComponentVendorFactory> fFactory =
      Make<TQZDerivedModelComponentVendorFactory>();
  Owned<testing::TFixedInputTable> fTable;
  TQZModelUnit* fUnit = nullptr;
  TQZModelNode *fSrc = nullptr, *fProbeNode = nullptr, *fLoopNode = nullptr;
};

TEST_F(LoopNodes, TheKindAnswersItsIdentity) {
  Ref<IQZModelComponentVendor> kind = RegisteredKind(IQZLoopComponentVendor::IID);
  ASSERT_TRUE(kind);
  EXPECT_EQ(GetCaption(kind.get()), "Loop");
  EXPECT_EQ(GetDescription(kind.get()), "Multiple model execution based on new data");
  EXPECT_EQ(kind.As<IQZModelComponentVendorInfo>()->get_Guid(),
            Guid("{9875BC6A-17A2-465F-B37A-7B300AC52324}"));
  EXPECT_TRUE(kind.As<IQZModelComponentVendorMetadata>()->get_IsSealedVendor());
  Ref<IQZLoopComponent> made =
      kind.As<IQZLoopComponentVendor>()->GetLoopComponentFactory()->CreateLoopComponent();
  ASSERT_TRUE(made);
  EXPECT_EQ(made.As<IQZInterfaceInfo>()->get_Guid(), IQZLoopComponent::IID);
  EXPECT_TRUE(made.As<IQZExecNodeComponent>());
  EXPECT_EQ(made->get_LoopKind(), lkFor);
  EXPECT_EQ(made->get_IterationCount(), 10);
  EXPECT_EQ(made->get_MaxThreadCount(), -1);
  // The stored form's elements in the order the class declares them.
  Ref<IQZConfigSchemeElements> elements =
      dynamic_cast<TQZLoopComponent*>(made.get())->get_SchemeType()->get_Elements();
  const std::vector<std::string> order{"GroupColumns", "ConditionVariable", "LoopVariable",
                                       "MappedVariables", "IterationConfigurations"};
  std::vector<std::string> declared;
  for (const std::string& name : order)
    declared.push_back(elements->IndexOf(name) >= 0 ? name : "");
  std::vector<int32_t> at;
  for (const std::string& name : order) at.push_back(elements->IndexOf(name));
  EXPECT_EQ(declared, order);
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << "GroupColumns at " << at[0];
  TGUID target{};
  EXPECT_TRUE(TargetVendorGuid(cteLoop, target));
  EXPECT_EQ(target, kLoopComponentVendorGuid);
  DisposeObject(made.get(), false);
}

TEST_F(LoopNodes, ACountLoopAppendsEveryIterationWithItsIdentifier) {
  Build();
  Loop()->set_IterationCount(3);
  Loop()->set_AppendIterationIdentifiers(true);
  EXPECT_EQ(Run(), Expected(3));
  EXPECT_EQ(fLoopNode->Status(), mnsActive);
  EXPECT_EQ(ChildCaptions(), Iterations(3));
}

// Counted runs on one thread and on several (the pool given, saturated or not) give the same
// rows, ordered by their identifiers; the worker count follows the thread limit, the iteration
// count and the pool's threads (each worker holds a copy of the executed component: a limit far
// above the pool makes no more copies than the pool runs at once).
TEST_F(LoopNodes, SequentialAndParallelCountLoopsGiveTheSameRows) {
  Build();
  TQZLoopComponent* loop = LoopObject();
  loop->set_AppendIterationIdentifiers(true);
  TQZThreadPool one(1, -1), two(2, -1), four(4, -1);
  // A pool of a machine with four processors: autodetection takes its processor count.
  TQZThreadPoolOptions fourProcessors;
  fourProcessors.ProcessorCount = 4;
  fourProcessors.Threads = 16;
  TQZThreadPool quad(fourProcessors);
  struct Case {
    bool Parallel;
    int32_t MaxThreads;
    TQZThreadPool* Pool;
    int64_t Iterations;
    int32_t Workers;
  };
  const Case cases[] = {
      {false, -1, &four, 20, 1}, {true, 1, &four, 20, 1},       {true, 2, &four, 20, 2},
      {true, 8, &one, 20, 1},    {true, 8, &two, 20, 2},        {true, 8, &four, 3, 3},
      {true, -1, &quad, 100, 4}, {true, 1000000, &four, 20, 4}, {true, 1000000, &quad, 40, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Parallel << " " << c.MaxThreads << " " << c.Iterations);
    loop->SetThreadPool(c.Pool);
    loop->set_ParallelProcessing(c.Parallel);
    loop->set_MaxThreadCount(c.MaxThreads);
    loop->set_IterationCount(c.Iterations);
    EXPECT_EQ(OrderedBy(Run(), "IterationId"), Expected(c.Iterations));
    EXPECT_EQ(fLoopNode->Status(), mnsActive);
    EXPECT_EQ(loop->LastWorkerCount(), c.Workers);
    EXPECT_EQ(ChildCaptions(), Iterations(c.Iterations));
    EXPECT_EQ(LoopProcess()->GetStatus(), ptpsCompleted);
  }
}

TEST_F(LoopNodes, ZeroIterationsEmptyTheOutputAndComplete) {
  Build();
  Loop()->set_IterationCount(2);
  ASSERT_EQ(Run().size(), 7u);
  Loop()->set_IterationCount(0);
  fProbe.Runs = 0;
  EXPECT_EQ(Run(), (std::vector<TRow>{{"Next", "Id", "Key"}}));
  EXPECT_EQ(fProbe.Runs, 0 + 1) << "only the source node ran";
  EXPECT_EQ(LoopProcess()->GetStatus(), ptpsCompleted);
  EXPECT_EQ(fLoopNode->Status(), mnsActive);
}

// The groups of ten rows: consecutive blocks of a size, a number of blocks, and the identifier
// each row carries; afterwards the group port shows every row again.
TEST_F(LoopNodes, GroupLoopsRunOneIterationPerGroup) {
  Build();
  std::vector<int64_t> ids;
  for (int64_t i = 1; i <= 10; ++i) ids.push_back(i);
  SetRows(ids, std::vector<std::string>(10, "K"));
  TQZLoopComponent* loop = LoopObject();
  loop->set_LoopKind(lkGroupProcessing);
  loop->set_AppendIterationIdentifiers(true);
  GroupByPort();
  TQZThreadPool pool(3, -1);
  loop->SetThreadPool(&pool);
  struct Case {
    TQZGroupProcessingKind Kind;
    int64_t Value;
    std::vector<int64_t> Groups;  // the group of each row in order
  };
  const Case cases[] = {{gpkFixedGroupSize, 3, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3}},
                        {gpkFixedGroupCount, 3, {0, 0, 0, 1, 1, 1, 2, 2, 2, 2}},
                        {gpkFixedGroupCount, 20, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}};
  for (const Case& c : cases) {
    for (bool parallel : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.Kind << " " << c.Value << " " << parallel);
      loop->set_GroupProcessingKind(c.Kind);
      if (c.Kind == gpkFixedGroupSize)
        loop->set_GroupSize(c.Value);
      else
        loop->set_GroupCount(c.Value);
      loop->set_ParallelProcessing(parallel);
      loop->set_MaxThreadCount(3);
      std::vector<TRow> expected{{"Next", "Id", "Key", "IterationId"}};
      for (int64_t i = 0; i < 10; ++i)
        expected.push_back({std::to_string(i + 2), std::to_string(i + 1), "K",
                            std::to_string(c.Groups[static_cast<size_t>(i)])});
      EXPECT_EQ(OrderedBy(Run(), "IterationId"), expected);
      EXPECT_EQ(ChildCaptions(), Iterations(c.Groups.back() + 1));
      // The group port shows every row again.
      Ref<IQZModelInputSocket> port =
          Loop()->get_InputSockets()->InputSocketItemAt(0)->GetInputSocket();
      Ref<IQZTuneDataSource> tuned = port.As<IQZTuneDataSourceSocket>()->get_TuneDataSource();
      EXPECT_EQ(tuned.As<IQZDataSource>()->get_RowCount(), 10);
    }
  }
}

// Groups by the unique values of a column, in key order, each row carrying its group's key.
TEST_F(LoopNodes, GroupsByUniqueValuesFollowTheKeyOrder) {
  Build();
  SetRows({1, 2, 3, 4, 5}, {"B", "A", "B", "C", "A"});
  TQZLoopComponent* loop = LoopObject();
  loop->set_LoopKind(lkGroupProcessing);
  loop->set_GroupProcessingKind(gpkGroupByUniqueValues);
  loop->set_AppendIterationIdentifiers(true);
  GroupByPort();
  loop->SetGroupColumnNames({"Key"});
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel);
    loop->set_ParallelProcessing(parallel);
    std::vector<TRow> rows = OrderedBy(Run(), "IterationId");
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].size(), 5u) << "the key column follows the identifier";
    std::vector<TRow> ids;
    for (size_t r = 1; r < rows.size(); ++r) ids.push_back({rows[r][1], rows[r][3], rows[r][4]});
    EXPECT_EQ(
        ids,
        (std::vector<TRow>{
            {"2", "0", "A"}, {"5", "0", "A"}, {"1", "1", "B"}, {"3", "1", "B"}, {"4", "2", "C"}}));
    std::vector<Ref<IQZProgressTrackerProcess>> groups;
    Find(LoopProcess().get(), "Group processing", groups);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(ChildCaptions(groups[0].get()), Iterations(3));
    EXPECT_EQ(ChildCaptions()[0], "Defining groups in the source data set");
  }
  // Ignored failures: the status rows carry the group's key after its identifier.
  loop->set_IgnoreErrors(true);
  fProbe.FailId = 4;  // group C
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel);
    loop->set_ParallelProcessing(parallel);
    EXPECT_EQ(Run().size(), 5u) << "A and B";
    std::vector<TRow> status = OrderedBy(Output(fUnit, 1), "IterationId");
    ASSERT_EQ(status.size(), 4u);
    EXPECT_EQ(status[0], (TRow{"IterationId", "Key", "IterationSuccessFlag",
                               "IterationErrorMessage", "IterationErrorDetails"}));
    EXPECT_EQ(status[1], (TRow{"0", "A", "True", "", ""}));
    EXPECT_EQ(status[2], (TRow{"1", "B", "True", "", ""}));
    EXPECT_EQ((TRow{status[3][0], status[3][1], status[3][2], status[3][3]}),
              (TRow{"2", "C", "False", "Id 4 refused"}));
  }
  loop->set_IgnoreErrors(false);
  fProbe.FailId = -1;
  loop->SetGroupColumnNames({"Nope"});
  EXPECT_EQ(ErrorOf([&] { Run(); }), "\"Nope\" column used for data grouping not found");
  ASSERT_TRUE(fLoopNode->LastActivateException());
  EXPECT_EQ(fLoopNode->LastActivateException()->Message(),
            "\"Nope\" column used for data grouping not found");
}

// The node reaches the loop's own output ports through the loop's access reference: each port's
// item access, and the configuration of "IterationStatus" alone. The columns the user removed
// from that port stay removed at the start of every run; a removed required column (the
// identifier or the success flag) brings the port's columns back in full.
TEST_F(LoopNodes, TheStatusPortKeepsTheColumnsTheUserConfigured) {
  Build();
  TQZLoopComponent* loop = LoopObject();
  loop->set_LoopKind(lkGroupProcessing);
  loop->set_GroupSize(1);
  GroupByPort();
  loop->set_IgnoreErrors(true);
  fProbe.FailId = 2;
  Run();
  Ref<IQZModelOutputSocketItems> outputs = loop->get_OutputSockets();
  ASSERT_EQ(outputs->get_Count(), 2);
  Ref<IQZModelSocket> data(outputs->OutputSocketItemAt(0)->GetOutputSocket().get());
  Ref<IQZModelSocket> status(outputs->OutputSocketItemAt(1)->GetOutputSocket().get());
  for (const Ref<IQZModelSocket>& socket : {data, status}) {
    Ref<IQZModelSocketAccessReference> port = loop->GetOutputSocketAccessReference(socket.get());
    ASSERT_TRUE(port);
    EXPECT_EQ(port->GetSocketTarget().get(), socket.get());
  }
  // A port of the internal component is none of the loop's outputs.
  Ref<IQZModelSocket> inner(
      loop->get_InternalOutputSockets()->OutputSocketItemAt(0)->GetOutputSocket().get());
  EXPECT_FALSE(loop->GetOutputSocketAccessReference(inner.get()));
  EXPECT_EQ(ErrorOf([&] { loop->GetOutputSocketConfigureAssist(data.get()); }),
            "Port configuration not supported");
  EXPECT_EQ(ErrorOf([&] { loop->GetOutputSocketConfigureAssist(nullptr); }),
            "ASocket parameter of TQZLoopComponent.GetOutputSocketConfigureAssist method must be "
            "initialized");
  EXPECT_EQ(ErrorOf([&] { loop->GetOutputSocketAccessReference(nullptr); }),
            "ASocket parameter of TQZLoopComponent.GetOutputSocketAccessReference method must be "
            "initialized");
  {
    Ref<IQZOperationBracketsEx> assist = fLoopNode->GetSocketConfigureAssist(data.get());
    Ref<IQZOperationBracketsExCookie> cookie;
    EXPECT_EQ(ErrorOf([&] { assist->BeginOperationEx(cookie); }),
              "Port configuration not supported");
  }
  // The user's edit of the status port's columns, through the node.
  auto removeColumn = [&](const std::string& name) {
    TQZObject* object = nullptr;
    ASSERT_TRUE(TryGetInterfaceObject(status.get(), object));
    auto* port = dynamic_cast<TQZDataSetOutputSocket*>(object);
    ASSERT_TRUE(port);
    Ref<IQZOperationBracketsEx> assist = fLoopNode->GetSocketConfigureAssist(status.get());
    Ref<IQZOperationBracketsExCookie> cookie;
    assist->BeginOperationEx(cookie);
    // Columns of one's own: the port's table no longer follows every column it is given.
    port->DataSet()->set_SyncThroughColumns(false);
    TQZColumnDefs* defs = port->DataSet()->ColumnDefs();
    for (int32_t c = 0; c < defs->GetCount(); ++c)
      if (defs->ColumnInfoAt(c)->get_Name() == name) {
        defs->Delete(c);
        break;
      }
    assist->EndOperationEx(cookie, false);
  };
  removeColumn("IterationErrorDetails");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Run();
    EXPECT_EQ(OrderedBy(Output(fUnit, 1), "IterationId"),
              (std::vector<TRow>{{"IterationId", "IterationSuccessFlag", "IterationErrorMessage"},
                                 {"0", "True", ""},
                                 {"1", "False", "Id 2 refused"},
                                 {"2", "True", ""}}));
  }
  for (const std::string required : {"IterationSuccessFlag", "IterationId"}) {
    SCOPED_TRACE(required);
    removeColumn(required);
    Run();
    std::vector<TRow> rows = OrderedBy(Output(fUnit, 1), "IterationId");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (TRow{"IterationId", "IterationSuccessFlag", "IterationErrorMessage",
                             "IterationErrorDetails"}));
    EXPECT_EQ(rows[2][1], "False");
  }
}

// With IgnoreErrors a failing iteration leaves a status row and the others run; without, the
// run fails with the iteration's error (one thread) or the parallel error (several).
TEST_F(LoopNodes, FailingIterationsAndTheStatusPort) {
  Build();
  TQZLoopComponent* loop = LoopObject();
  loop->set_LoopKind(lkGroupProcessing);
  loop->set_GroupSize(1);
  GroupByPort();
  fProbe.FailId = 2;
  EXPECT_EQ(fLoopNode->ModelOutputPorts()->GetCount(), 1);
  loop->set_IgnoreErrors(true);
  ASSERT_EQ(fLoopNode->ModelOutputPorts()->GetCount(), 2);
  EXPECT_EQ(loop->get_OutputSockets()->OutputSocketItemAt(1)->get_Name(), "IterationStatus");
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel);
    loop->set_ParallelProcessing(parallel);
    EXPECT_EQ(OrderedBy(Run(), "Id"),
              (std::vector<TRow>{{"Next", "Id", "Key"}, {"2", "1", "Oslo"}, {"4", "3", "Riga"}}));
    std::vector<TRow> status = OrderedBy(Output(fUnit, 1), "IterationId");
    ASSERT_EQ(status.size(), 4u);
    EXPECT_EQ(status[0], (TRow{"IterationId", "IterationSuccessFlag", "IterationErrorMessage",
                               "IterationErrorDetails"}));
    EXPECT_EQ(status[1], (TRow{"0", "True", "", ""}));
    EXPECT_EQ((TRow{status[2][0], status[2][1], status[2][2]}),
              (TRow{"1", "False", "Id 2 refused"}));
    EXPECT_NE(status[2][3].find("Id 2 refused"), std::string::npos) << status[2][3];
    EXPECT_EQ(status[3], (TRow{"2", "True", "", ""}));
    EXPECT_EQ(fLoopNode->Status(), mnsActive);
    // Copied columns keep the iteration's kind and usage; the loop's own have theirs.
    Ref<IQZColumnInfos> own = OutputColumns(Loop()->get_OutputSockets().get(), 0);
    Ref<IQZColumnInfos> inner = OutputColumns(Loop()->get_InternalOutputSockets().get(), 0);
    ASSERT_TRUE(own && inner);
    ASSERT_EQ(own->get_Count(), inner->get_Count());
    for (int32_t c = 0; c < own->get_Count(); ++c) {
      SCOPED_TRACE(inner->ColumnInfoAt(c)->get_Name());
      EXPECT_EQ(own->ColumnInfoAt(c)->get_DataKind(), inner->ColumnInfoAt(c)->get_DataKind());
      EXPECT_EQ(own->ColumnInfoAt(c)->get_UsageType(), inner->ColumnInfoAt(c)->get_UsageType());
    }
    Ref<IQZColumnInfos> statusColumns = OutputColumns(Loop()->get_OutputSockets().get(), 1);
    const std::pair<const char*, TQZDataKind> kinds[] = {{"IterationId", dkContinuous},
                                                         {"IterationSuccessFlag", dkDiscrete},
                                                         {"IterationErrorMessage", dkDiscrete},
                                                         {"IterationErrorDetails", dkDiscrete}};
    for (const auto& [name, kind] : kinds)
      EXPECT_EQ(statusColumns->ColumnInfoByName(name)->get_DataKind(), kind) << name;
  }
  loop->set_IgnoreErrors(false);
  EXPECT_EQ(fLoopNode->ModelOutputPorts()->GetCount(), 1);
  for (auto [parallel, message] : {std::pair<bool, std::string>{false, "Id 2 refused"},
                                   {true, "Error occurred while parallel loop processing"}}) {
    SCOPED_TRACE(parallel);
    loop->set_ParallelProcessing(parallel);
    EXPECT_EQ(ErrorOf([&] { Run(); }), message);
    ASSERT_TRUE(fLoopNode->LastActivateException());
    EXPECT_EQ(fLoopNode->LastActivateException()->Message(), message);
    EXPECT_NE(fLoopNode->Status(), mnsActive);
    ASSERT_TRUE(LoopProcess());
    EXPECT_EQ(LoopProcess()->GetStatus(), ptpsError) << "the loop's own process failed";
  }
}

// A cancel while an iteration runs ends the run cancelled at the next check, without error and
// without a further iteration.
TEST_F(LoopNodes, ACancelStopsTheLoopAtTheNextCheck) {
  Build();
  Loop()->set_IterationCount(5);
  Ref<IQZCancellationCookie> cookie;
  std::atomic<int> loopRuns{0};
  fProbe.OnRun = [&](const std::string& process) {
    // The user cancels during the loop's second iteration.
    if (process.starts_with("Activating") && ++loopRuns == 2) cookie = nullptr;
  };
  Ref<IQZWorkItem> item =
      fUnit->WorkFlow()->ActivateAllCancellable(pmExecute, cookie, namSynchronous);
  ASSERT_TRUE(item);
  EXPECT_NO_THROW(item->WaitForAndRaise(kWaitInfinite));
  fProbe.OnRun = nullptr;
  EXPECT_EQ(loopRuns, 2) << "no iteration starts after the cancel";
  EXPECT_EQ(LastRunProcess()->GetStatus(), ptpsExplicitCanceled);
  EXPECT_NE(fLoopNode->Status(), mnsActive);
  EXPECT_EQ(fLoopNode->LastActivateException(), nullptr);
}

// The module's stored form: the loop's settings come back and the copy gives the same rows.
TEST_F(LoopNodes, AModuleRoundTripGivesTheSameRows) {
  Build();
  TQZLoopComponent* loop = LoopObject();
  loop->set_LoopKind(lkGroupProcessing);
  loop->set_GroupProcessingKind(gpkGroupByUniqueValues);
  loop->set_AppendIterationIdentifiers(true);
  loop->set_ParallelProcessing(true);
  loop->set_MaxThreadCount(2);
  GroupByPort();
  loop->SetGroupColumnNames({"Key"});
  const std::vector<TRow> rows = Run();
  ASSERT_EQ(rows.size(), 4u);
  for (const testing::TStoredForm& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string bytes =
        testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fUnit), form.Binary);
    TQZModelUnit* copy = NewUnit();
    {
      TQZLoadConfigFrame load;
      testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                               TQZModelUnit::PublishedSchemeType().get(), bytes, form.Binary);
      load.Finish();
    }
    EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(copy), form.Binary), bytes);
    TQZLoopComponent* back = LoopObject(copy);
    ASSERT_TRUE(back && back->get_ReferencedVendor());
    EXPECT_EQ(back->get_LoopKind(), lkGroupProcessing);
    EXPECT_EQ(back->get_GroupProcessingKind(), gpkGroupByUniqueValues);
    EXPECT_EQ(back->get_MaxThreadCount(), 2);
    EXPECT_TRUE(back->get_ParallelProcessing());
    EXPECT_EQ(back->GroupColumnNames(), std::vector<std::string>{"Key"});
    EXPECT_TRUE(back->get_GroupDataSourceSocket());
    Show(copy, "Src", static_cast<IQZDataSource*>(fTable.get()));
    EXPECT_EQ(OrderedBy(Run(copy), "IterationId"), OrderedBy(rows, "IterationId"));
  }
}

// A teaching run keeps one configuration per iteration (by key for groups by unique values); a
// later run gives each group the configuration of its key, unknown keys the base one, and the
// node keeps its base configuration.
TEST_F(LoopNodes, TeachingKeepsAConfigurationPerIterationAndGroupsFindThemByKey) {
  Build();
  TQZLoopComponent* loop = LoopObject();
  loop->set_SaveOwnConfiguration(true);
  loop->set_IterationCount(3);
  fProbe.Teach = true;
  Run(nullptr, 0, pmTeach);
  EXPECT_EQ(fLoopNode->LastActivateException(), nullptr);
  EXPECT_EQ(loop->IterationConfigurations().StoredCount(), 3);
  const std::string stored =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(loop), false);
  EXPECT_NE(stored.find("IterationConfigurations"), std::string::npos);

  // A cancelled teaching run keeps the configurations stored before.
  {
    Ref<IQZCancellationCookie> cookie;
    std::atomic<int> iterations{0};
    fProbe.OnRun = [&](const std::string& process) {
      if (process.starts_with("Activating") && ++iterations == 2) cookie = nullptr;
    };
    SetRows({4, 5, 6}, {"Oslo", "", "Riga"});
    Ref<IQZWorkItem> off =
        fUnit->WorkFlow()->DeactivateNode(static_cast<IQZModelNode*>(fSrc), namSynchronous);
    if (off) off->WaitForAndRaise(kWaitInfinite);
    Ref<IQZWorkItem> item =
        fUnit->WorkFlow()->ActivateAllCancellable(pmTeach, cookie, namSynchronous);
    ASSERT_TRUE(item);
    EXPECT_NO_THROW(item->WaitForAndRaise(kWaitInfinite));
    fProbe.OnRun = nullptr;
    EXPECT_EQ(iterations, 2);
    EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(loop), false), stored);
    SetRows({1, 2, 3}, {"Oslo", "", "Riga"});
  }
  // A damaged package: a stored slot beyond the stored count is skipped with a queued error.
  {
    std::string damaged = stored;
    const std::string slot = "IterationIndex=\"2\"";
    const size_t at = damaged.find(slot);
    ASSERT_NE(at, std::string::npos);
    damaged.replace(at, slot.size(), "IterationIndex=\"7\"");
    Ref<IQZLoopComponent> other = RegisteredKind(IQZLoopComponentVendor::IID)
                                      .As<IQZLoopComponentVendor>()
                                      ->GetLoopComponentFactory()
                                      ->CreateLoopComponent();
    auto* object = dynamic_cast<TQZLoopComponent*>(other.get());
    // (Outside a module the component also misses its source.)
    const std::vector<std::string> messages = testing::QueuedMessages([&] {
      TQZLoadConfigFrame load;
      testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(object),
                               object->get_SchemeType().get(), damaged, false);
      load.Finish();
    });
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(),
              "Stored iteration configuration number 7 lies outside the 3 stored configurations");
    EXPECT_EQ(object->IterationConfigurations().StoredCount(), 3);
    int slots = 0;
    object->IterationConfigurations().ForEachStored([&](int64_t, const TQZTupleMetaData*,
                                                        const uint8_t*,
                                                        IQZObjectConfigWrapper*) { ++slots; });
    EXPECT_EQ(slots, 2);
    DisposeObject(other.get(), false);
  }

  loop->set_LoopKind(lkGroupProcessing);
  EXPECT_FALSE(loop->IterationConfigurations().HasStored()) << "a new kind drops them";
  loop->set_GroupProcessingKind(gpkGroupByUniqueValues);
  GroupByPort();
  loop->SetGroupColumnNames({"Key"});
  SetRows({1, 2}, {"A", "B"});
  Run(nullptr, 0, pmTeach);  // A trains Offset 10, B Offset 20
  EXPECT_EQ(loop->IterationConfigurations().StoredCount(), 2);
  fProbe.Teach = false;
  SetRows({5, 6, 7}, {"B", "C", "D"});
  EXPECT_EQ(OrderedBy(Run(), "Id"),
            (std::vector<TRow>{
                {"Next", "Id", "Key"}, {"26", "5", "B"}, {"7", "6", "C"}, {"8", "7", "D"}}));
  auto* engine = dynamic_cast<TProbeEngine*>(loop->get_Engine().get());
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->GetOffset(), 0) << "the node keeps its base configuration";
  // The stored form keeps them.
  const std::string bytes =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fUnit), false);
  TQZModelUnit* copy = NewUnit();
  {
    TQZLoadConfigFrame load;
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                             TQZModelUnit::PublishedSchemeType().get(), bytes, false);
    load.Finish();
  }
  EXPECT_EQ(LoopObject(copy)->IterationConfigurations().StoredCount(), 2);
  Show(copy, "Src", static_cast<IQZDataSource*>(fTable.get()));
  EXPECT_EQ(OrderedBy(Run(copy), "Id")[1], (TRow{"26", "5", "B"}));
}

// Ten thousand iterations over a ten-row table, on one thread, on a pool of two and on the
// process-wide pool: 100,000 rows, each with its iteration's identifier.
TEST_F(LoopNodes, TenThousandIterations) {
  Build();
  RunTenThousandIterations();
}

// After a first run of ten thousand iterations, three more (on one thread, a pool of two and the
// process-wide pool) leave the process's private memory where the first left it: nothing an
// iteration makes outlives its run. The finished runs' processes, which the tracker keeps as
// its history, are cleared after each run. A checked build keeps freed blocks aside for a while
// (its quarantine), which would hide the figure: there the measurement runs in a child process
// of the same test without that quarantine.
TEST_F(LoopNodes, TenThousandIterationsLeaveTheProcessAtItsBaseline) {
  [[maybe_unused]] constexpr std::string_view kChildVariable = "TAVRELO_LOOP_MEMORY_CHILD";
#if defined(__SANITIZE_ADDRESS__)
  if (!std::getenv(kChildVariable.data())) {
    const std::string name =
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
        "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    TEnvironmentBlock environment = BuildEnvironmentBlock(
        {std::string(kChildVariable), "ASAN_OPTIONS"},
        {"1", "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:detect_leaks=0"});
    int32_t exitCode = -1;
    ASSERT_EQ(RunProcess("/proc/self/exe", {"model_control_tests", "--gtest_filter=" + name},
                         &environment, {}, exitCode),
              rpFinished);
    EXPECT_EQ(exitCode, 0) << "the measuring child failed";
    return;
  }
#endif
  Build();
  RunTenThousandIterations(0);
  fTracker->ClearTerminatedProcesses();
  uint64_t baseline = 0, now = 0, resident = 0;
  ASSERT_TRUE(GetProcessMemory(baseline, resident));
  for (int mode = 0; mode < 3; ++mode) {
    RunTenThousandIterations(mode);
    fTracker->ClearTerminatedProcesses();
  }
  ASSERT_TRUE(GetProcessMemory(now, resident));
  // Thirty thousand iterations: a kilobyte kept by each would be 30 MB.
  const double grown = (static_cast<double>(now) - static_cast<double>(baseline)) / (1 << 20);
  EXPECT_LT(grown, 16.0) << "MB grown over three runs, from a baseline of " << baseline / (1 << 20)
                         << " MB";
}

TEST_F(LoopNodes, SettingsAndSourcesRefused) {
  Build();
  EXPECT_EQ(ErrorOf([&] { Loop()->set_MaxThreadCount(0); }),
            "Maximum thread count must be no less than 1");
  EXPECT_EQ(ErrorOf([&] { Loop()->set_IterationCount(-1); }), "Iteration count cannot be negative");
  EXPECT_EQ(Loop()->get_IterationCount(), 10);
  Loop()->set_GroupDataSourceSocket(nullptr);
  EXPECT_FALSE(Loop()->get_GroupDataSourceSocket());
  // A condition node cannot be the loop's source; the source stays.
  fVendors->Vendors[IQZConditionComponentVendor::IID] =
      RegisteredKind(IQZConditionComponentVendor::IID);
  TQZModelNode* condition =
      AddNode(fUnit->WorkFlow(), "Condition", IQZConditionComponentVendor::IID);
  TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit, condition, mvPublic, false);
  ASSERT_TRUE(item);
  DerivedVendorOf(item)->set_Targets(3);
  Ref<IQZModelComponentVendor> before = Loop()->get_ReferencedVendor();
  EXPECT_EQ(ErrorOf([&] { Loop()->set_ReferencedVendor(item->Vendor().get()); }),
            "Execution of the Condition in the loop component is not possible");
  EXPECT_TRUE(SameInstance(Loop()->get_ReferencedVendor().get(), before.get()));
  Loop()->set_LoopKind(lkGroupProcessing);
  EXPECT_EQ(ErrorOf([&] { Run(); }), "No port containing columns to group specified");
  ASSERT_TRUE(fLoopNode->LastActivateException());
  EXPECT_EQ(fLoopNode->LastActivateException()->Message(),
            "No port containing columns to group specified");
}

// VariablesSource (A = 4) → Double (Twice = 2 A) is the source node; the loop runs Double's
// kind on its own variables: a post-tested loop stops after the first iteration after which
// its condition on Twice holds; the loop variable gives A the iteration index, a mapped pair
// gives A the previous iteration's Twice; afterwards A shows its own value again.
TEST_F(LoopNodes, APostTestedLoopStopsWhenItsConditionHolds) {
  TQZModelWorkFlow* flow = fUnit->WorkFlow();
  TQZModelNode* source = AddNode(flow, "VariablesSource", testing::kVariablesSourceKind);
  TQZModelNode* twice = AddNode(flow, "Double", testing::kDoubleKind);
  Link(flow, source, twice, "Variables");
  TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit, twice, mvPublic, false);
  ASSERT_TRUE(item);
  DerivedVendorOf(item)->set_Targets(3);
  fLoopNode = AddNode(flow, "Loop", kLoopComponentVendorGuid);
  Ref<IQZLoopComponent> loop = Loop();
  loop->set_ReferencedVendor(item->Vendor().get());
  Link(flow, source, fLoopNode, "Variables");
  Show(fUnit, "VariablesSource", testing::Vars(fVariables));
  loop->set_IterationCount(1);
  auto run = [&] {
    Ref<IQZWorkItem> off =
        fUnit->WorkFlow()->DeactivateNode(static_cast<IQZModelNode*>(source), namSynchronous);
    if (off) off->WaitForAndRaise(kWaitInfinite);
    fUnit->WorkFlow()->ActivateAll(pmExecute, namSynchronous);
    return static_cast<int64_t>(ChildCaptions().size());
  };
  ASSERT_EQ(run(), 1);
  Ref<IQZModelInputSocketItems> inputs = loop->get_InputSockets();
  Ref<IQZModelInputSocket> port;
  for (int32_t i = 0; i < inputs->get_Count(); ++i)
    if (inputs->InputSocketItemAt(i)->get_Name() == "Variables")
      port = inputs->InputSocketItemAt(i)->GetInputSocket();
  ASSERT_TRUE(port);
  Ref<IQZVariable> a = port.As<IQZTuneVariablesSocket>()
                           ->get_Variables()
                           .As<IQZVariables>()
                           ->get_Elements()
                           ->FindVariableItem("A");
  Ref<IQZVariable> out = loop->get_InternalOutputSockets()
                             ->OutputSocketItemAt(0)
                             ->GetOutputSocket()
                             .As<IQZCustomVariablesOutputSocket>()
                             ->get_Variables()
                             ->get_Elements()
                             ->FindVariableItem("Twice");
  ASSERT_TRUE(a && out);
  loop->set_LoopKind(lkRepeat);
  loop->get_ConditionVariableLink()->set_Variable(out.get());
  loop->set_TerminateCondition(rtGreaterOrEqual);
  struct Case {
    const char* Name;
    bool LoopVariable, Mapped;
    int64_t Bound;
    int64_t Iterations;
  };
  const Case cases[] = {
      {"the loop variable: Twice 0, 2, 4, 6", true, false, 6, 4},
      {"mapped Twice to A: Twice 8, 16, 32, 64", false, true, 64, 4},
      {"holds after the first", false, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    loop->get_LoopVariableLink()->set_Variable(c.LoopVariable ? a.get() : nullptr);
    while (loop->get_MappedVariables()->get_Count() > 0) loop->get_MappedVariables()->Delete(0);
    if (c.Mapped) loop->get_MappedVariables()->SocketAddLink2(out.get(), a.get());
    loop->set_CompareValue(Variant(c.Bound));
    EXPECT_EQ(run(), c.Iterations);
    EXPECT_EQ(fLoopNode->LastActivateException(), nullptr);
    ASSERT_TRUE(LoopProcess());
    EXPECT_EQ(LoopProcess()->GetStatus(), ptpsCompleted);
    EXPECT_EQ(a->get_Value()->get_AsInteger(), 4) << "A shows its own value again";
  }
  // The stored form keeps the condition, the loop variable and the mapped pair.
  loop->get_LoopVariableLink()->set_Variable(nullptr);
  loop->get_MappedVariables()->SocketAddLink2(out.get(), a.get());
  loop->set_CompareValue(Variant(int64_t{64}));
  const std::string bytes =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fUnit), false);
  TQZModelUnit* copy = NewUnit();
  {
    TQZLoadConfigFrame load;
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                             TQZModelUnit::PublishedSchemeType().get(), bytes, false);
    load.Finish();
  }
  Ref<IQZLoopComponent> back = Loop(copy);
  EXPECT_EQ(back->get_LoopKind(), lkRepeat);
  EXPECT_EQ(back->get_ConditionVariableLink()->get_Name(), "Twice");
  EXPECT_EQ(back->get_CompareValue(), Variant(int64_t{64}));
  EXPECT_EQ(back->get_MappedVariables()->get_Count(), 1);
  EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(copy), false), bytes);
  // A stored pair naming a variable the node has no more raises the link's own error.
  {
    std::string damaged = bytes;
    const size_t pairs = damaged.find("MappedVariables");
    ASSERT_NE(pairs, std::string::npos);
    const size_t name = damaged.find("Twice", pairs);
    ASSERT_NE(name, std::string::npos);
    damaged.replace(name, 5, "Gone!");
    TQZModelUnit* stale = NewUnit();
    {
      TQZLoadConfigFrame load;
      testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(stale),
                               TQZModelUnit::PublishedSchemeType().get(), damaged, false);
      load.Finish();
    }
    EXPECT_EQ(ErrorOf([&] { Loop(stale).As<IQZActivatable>()->ExecuteEx(nullptr); }),
              "Variable with Gone! name not found");
  }
  while (loop->get_MappedVariables()->get_Count() > 0) loop->get_MappedVariables()->Delete(0);
  // The group port takes only a table input, and says which property refused.
  try {
    loop->set_GroupDataSourceSocket(inputs->InputSocketItemAt(0).get());
    ADD_FAILURE() << "a port of variables taken as the group port";
  } catch (const EQZPropertyException& e) {
    EXPECT_EQ(e.Message(), "\"Variables\" port is not input port containing data set");
    EXPECT_EQ(e.PropertyName(), "GroupDataSourceSocket");
  }
  EXPECT_FALSE(loop->get_GroupDataSourceSocket());
  // The loop variable cannot also receive a mapped value; a parallel post-tested loop is
  // refused.
  loop->get_LoopVariableLink()->set_Variable(a.get());
  loop->get_MappedVariables()->SocketAddLink2(out.get(), a.get());
  EXPECT_EQ(ErrorOf([&] { loop.As<IQZActivatable>()->ExecuteEx(nullptr); }),
            "The loop variable cannot receive at the inlet the output variable value");
  while (loop->get_MappedVariables()->get_Count() > 0) loop->get_MappedVariables()->Delete(0);
  loop->set_ParallelProcessing(true);
  EXPECT_EQ(ErrorOf([&] { loop.As<IQZActivatable>()->ExecuteEx(nullptr); }),
            "Posttested loop does not support parallel processing");
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST_F(LoopNodes, OnlyTheStatusPortIsTheUsersToEdit) {
  Build();
  Loop()->set_IgnoreErrors(true);
  Run();
  Ref<IQZModelComponentSocketsMetadata> metadata =
      RegisteredKind(IQZLoopComponentVendor::IID).As<IQZModelComponentSocketsMetadata>();
  ASSERT_TRUE(metadata);
  Ref<IQZModelOutputSocketItems> outputs = Loop()->get_OutputSockets();
  ASSERT_EQ(outputs->get_Count(), 2);
  std::vector<std::pair<std::string, bool>> answers;
  for (int32_t k = 0; k < outputs->get_Count(); ++k) {
    Ref<IQZModelOutputSocketItem> item = outputs->OutputSocketItemAt(k);
    answers.emplace_back(item->get_Name(),
                         metadata->AllowEditOutputSocket(item->GetOutputSocket().get()));
  }
  EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{{"DataSource", false},
                                                                {"IterationStatus", true}}));
  // A port of another node, and no port, are never the loop's to allow.
  Ref<IQZModelOutputSocket> source(
      fSrc->GetComponent()->get_OutputSockets()->OutputSocketItemAt(0)->GetOutputSocket().get());
  EXPECT_FALSE(metadata->AllowEditOutputSocket(source.get()));
  EXPECT_FALSE(metadata->AllowEditOutputSocket(nullptr));
  EXPECT_FALSE(metadata->AllowEditEngineOutputPort(nullptr));
}

// A loop whose source is a supernode: Src → Sup (inside: InputNode → Probe → OutputNode) and
// Src → Loop running Sup's kind.
class LoopOverSupernode : public LoopNodes {
 protected:
  void SetUp() override {
    LoopNodes::SetUp();
    for (const TGUID& iid : {IQZModelGenericComponentVendor::IID, IQZModelInputComponentVendor::IID,
                             IQZModelOutputComponentVendor::IID})
      fVendors->Vendors[iid] = RegisteredKind(iid);
  }
  // A supernode with one table input and one table output; inside, the node middle adds
  // (given the inner workflow) stands between them.
  TQZModelNode* AddSupernode(TQZModelWorkFlow* flow, std::string_view name,
                             const std::function<TQZModelNode*(TQZModelGenericWorkFlow*)>& middle) {
    TQZModelNode* sup = AddNode(flow, name, IQZModelGenericComponentVendor::IID);
    auto* s = dynamic_cast<TQZModelGenericComponent*>(sup->GetComponent().get());
    EXPECT_TRUE(s);
    if (!s) return nullptr;
    Ref<IQZModelInputSocketDefVendor> inKind;
    ModelInputSocketDefVendorsLocator()->GetObject(IQZInputDataSourceSocketDefVendor::IID, inKind);
    Ref<IQZModelOutputSocketDefVendor> outKind;
    ModelOutputSocketDefVendorsLocator()->GetObject(IQZOutputDataSourceSocketDefVendor::IID,
                                                    outKind);
    TQZModelGenericInputSocketItem* in = s->Inputs()->AddGenericInputItem();
    in->SetItemName("DataSource");
    in->SetSocketDefVendor(inKind.get());
    TQZModelGenericOutputSocketItem* result = s->Outputs()->AddGenericOutputItem();
    result->SetItemName("Result");
    result->SetSocketDefVendor(outKind.get());
    s->Apply();
    TQZModelGenericWorkFlow* inner = s->InnerWorkFlow();
    TQZModelNode* node = middle(inner);
    TQZWorkFlowLink* link = inner->LinksObject()->AddLink();
    link->SetSourcePort(inner->InputNode()->ModelOutputPorts()->ModelPortAt(0));
    link->SetTargetPort(node->ModelInputPorts()->ModelPortAt(0));
    TQZWorkFlowLink* out = inner->LinksObject()->AddLink();
    out->SetSourcePort(node->ModelOutputPorts()->ModelPortAt(0));
    out->SetTargetPort(inner->OutputNode()->ModelInputPorts()->ModelPortAt(0));
    return sup;
  }
  // Src → Sup and Src → Loop running Sup's kind.
  void BuildOverSupernode() {
    TQZModelWorkFlow* flow = fUnit->WorkFlow();
    fSrc = AddNode(flow, "Src", kRowsKind);
    TQZModelNode* sup = AddSupernode(flow, "Sup", [&](TQZModelGenericWorkFlow* inner) {
      return AddNode(inner, "Probe", kProbeKind);
    });
    ASSERT_TRUE(sup);
    Link(flow, fSrc, sup, "DataSource");
    AddLoopOver(sup);
  }
  // Loop running the kind of source, fed by Src.
  void AddLoopOver(TQZModelNode* source) {
    TQZModelWorkFlow* flow = fUnit->WorkFlow();
    TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit, source, mvPublic, false);
    ASSERT_TRUE(item);
    DerivedVendorOf(item)->set_Targets(3);
    fLoopNode = AddNode(flow, "Loop", kLoopComponentVendorGuid);
    Loop()->set_ReferencedVendor(item->Vendor().get());
    ASSERT_EQ(fLoopNode->ModelInputPorts()->GetCount(), 1);
    Link(flow, fSrc, fLoopNode, "DataSource");
    Show(fUnit, "Src", static_cast<IQZDataSource*>(fTable.get()));
  }
};

// The copy of the supernode shows in every iteration the columns its inner nodes give, the
// ones passed through included (also in the first, when the ports had been configured only
// with the columns known before the inner nodes ran); on one thread and on several, with
// pools smaller than the workers asked for.
TEST_F(LoopOverSupernode, ASupernodeAsTheSourceRunsInEveryIteration) {
  BuildOverSupernode();
  TQZLoopComponent* loop = LoopObject();
  loop->set_AppendIterationIdentifiers(true);
  TQZThreadPool one(1, -1), two(2, -1);
  struct Case {
    bool Parallel;
    int32_t MaxThreads;
    TQZThreadPool* Pool;
    int64_t Iterations;
  };
  const Case cases[] = {
      {false, -1, nullptr, 3}, {true, -1, nullptr, 3}, {true, 8, &one, 12}, {true, 8, &two, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Parallel << " " << c.MaxThreads << " " << c.Iterations);
    loop->SetThreadPool(c.Pool);
    loop->set_ParallelProcessing(c.Parallel);
    loop->set_MaxThreadCount(c.MaxThreads);
    loop->set_IterationCount(c.Iterations);
    EXPECT_EQ(OrderedBy(Run(), "IterationId"), Expected(c.Iterations));
    EXPECT_EQ(fLoopNode->Status(), mnsActive);
    EXPECT_EQ(LoopProcess()->GetStatus(), ptpsCompleted);
  }
}

// A parallel loop inside a supernode inside a parallel loop: Src → Outer (inside: InputNode →
// Probe, InputNode → Inner, a parallel loop of two iterations running the inner Probe's kind →
// OutputNode), Src → Loop running Outer's kind in parallel. Every outer worker runs its own copy
// of the supernode, whose inner loop finds the copied probe kind and waits for its own workers
// without deadlocking a pool smaller than the workers asked for.
TEST_F(LoopOverSupernode, AParallelLoopInsideASupernodeInsideAParallelLoop) {
  // The copy's stored derived vendor of the inner probe finds the probe's kind again by the
  // kind's own GUID, as in the registered vendors list (the test's kinds are listed by keys of
  // their own, and this test derives from no other of them).
  Ref<IQZModelComponentVendor> probe = fVendors->Vendors[kProbeKind];
  fVendors->Vendors[probe.As<IQZModelComponentVendorInfo>()->get_Guid()] = probe;
  TQZModelWorkFlow* flow = fUnit->WorkFlow();
  fSrc = AddNode(flow, "Src", kRowsKind);
  TQZModelNode* outer = AddSupernode(flow, "Outer", [&](TQZModelGenericWorkFlow* inner) {
    TQZModelNode* probe = AddNode(inner, "Probe", kProbeKind);
    TQZWorkFlowLink* link = inner->LinksObject()->AddLink();
    link->SetSourcePort(inner->InputNode()->ModelOutputPorts()->ModelPortAt(0));
    link->SetTargetPort(probe->ModelInputPorts()->ModelPortAt(0));
    TQZModelComponentVendorItem* probeKind =
        CreateReferringVendor(inner->Supernode()->Engine()->Unit(), probe, mvPublic, false);
    EXPECT_TRUE(probeKind);
    DerivedVendorOf(probeKind)->set_Targets(3);
    TQZModelNode* node = AddNode(inner, "Inner", kLoopComponentVendorGuid);
    Ref<IQZLoopComponent> loop = node->GetComponent().As<IQZLoopComponent>();
    loop->set_ReferencedVendor(probeKind->Vendor().get());
    loop->set_IterationCount(2);
    loop->set_ParallelProcessing(true);
    loop->set_MaxThreadCount(8);
    return node;
  });
  ASSERT_TRUE(outer);
  Link(flow, fSrc, outer, "DataSource");
  AddLoopOver(outer);
  TQZLoopComponent* loop = LoopObject();
  loop->set_AppendIterationIdentifiers(true);
  loop->set_ParallelProcessing(true);
  loop->set_MaxThreadCount(8);
  loop->set_IterationCount(6);
  // Each outer iteration gives the three rows twice, once per inner iteration; within an
  // iteration the inner workers may append in either order.
  auto SortWithinIterations = [](std::vector<TRow>& rows) {
    for (auto from = rows.begin() + 1; from != rows.end();) {
      auto to = std::find_if(from, rows.end(), [&](const TRow& r) { return r[3] != (*from)[3]; });
      std::sort(from, to);
      from = to;
    }
  };
  std::vector<TRow> expected{{"Next", "Id", "Key", "IterationId"}};
  for (int64_t i = 0; i < 6; ++i)
    for (int twice = 0; twice < 2; ++twice)
      for (const TRow& row : Expected(1))
        if (row[0] != "Next") expected.push_back({row[0], row[1], row[2], std::to_string(i)});
  SortWithinIterations(expected);
  TQZThreadPool one(1, -1), two(2, -1);
  for (TQZThreadPool* pool : {&one, &two, static_cast<TQZThreadPool*>(nullptr)}) {
    SCOPED_TRACE(pool == &one ? "one thread" : pool == &two ? "two threads" : "default");
    loop->SetThreadPool(pool);
    std::vector<TRow> rows = OrderedBy(Run(), "IterationId");
    SortWithinIterations(rows);
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(fLoopNode->Status(), mnsActive);
    EXPECT_EQ(LoopProcess()->GetStatus(), ptpsCompleted);
    // As many workers as iterations, but never more than the pool runs at once.
    EXPECT_EQ(loop->LastWorkerCount(),
              std::min<int64_t>(6, (pool ? pool : TQZThreadPool::GetGlobal())->Threads()));
  }
}

// The same ten thousand iterations with a supernode as the source: every iteration runs the
// inner nodes of its copy afresh (one test a pool, so that each stays short in a checked build).
TEST_F(LoopOverSupernode, TenThousandIterationsOnOneThread) {
  BuildOverSupernode();
  RunTenThousandIterations(0);
}

TEST_F(LoopOverSupernode, TenThousandIterationsOnAPoolOfTwo) {
  BuildOverSupernode();
  RunTenThousandIterations(1);
}

TEST_F(LoopOverSupernode, TenThousandIterationsOnTheDefaultPool) {
  BuildOverSupernode();
  RunTenThousandIterations(2);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Counts the notifications of a connection point.
class TChangeCounter : public TQZImplements<TQZInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TChangeCounter, TQZInterfacedObject)

 public:
  void Invoke() override { ++Count; }
  int Count = 0;
};

// A group loop's trained configurations, pinned as text: the identifier columns' types, then
// each configuration's slot and its group's key typed by them (a missing key is a null); the
// text loads back to the same configurations.
TEST_F(LoopNodes, TheStoredConfigurationsKeepTheirTypedKeys) {
  Build();
  SetRows({1, 2, 2}, {"A", "B", ""});
  TQZLoopComponent* loop = LoopObject();
  loop->set_LoopKind(lkGroupProcessing);
  loop->set_GroupProcessingKind(gpkGroupByUniqueValues);
  loop->set_SaveOwnConfiguration(true);
  GroupByPort();
  loop->SetGroupColumnNames({"Key", "Id"});
  fProbe.Teach = true;
  Run(nullptr, 0, pmTeach);
  fProbe.Teach = false;
  ASSERT_EQ(loop->IterationConfigurations().StoredCount(), 3);
  auto persist = [&] { return static_cast<IQZConfigPersistEx*>(loop); };
  const std::string xml = testing::SaveObjectXml("Loop", persist());
  // Every element of the name, as written (a configuration's own contents left out).
  auto elements = [](const std::string& text, const std::string& name) {
    std::vector<std::string> found;
    const std::string open = "<" + name + " ", close = "</" + name + ">";
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
      const size_t end = text.find(close, at);
      found.push_back(end == std::string::npos ? text.substr(at)
                                               : text.substr(at, end + close.size() - at));
    }
    return found;
  };
  EXPECT_EQ(elements(xml, "IdentifierDataType"),
            (std::vector<std::string>{"<IdentifierDataType Count=\"2\">\n\t\t\t<I>5</I>\n"
                                      "\t\t\t<I>4</I>\n\t\t</IdentifierDataType>"}));
  auto key = [](const std::string& first, const std::string& second) {
    return "<Identifiers Count=\"2\">\n\t\t\t\t" + first + "\n\t\t\t\t" + second +
           "\n\t\t\t</Identifiers>";
  };
  EXPECT_EQ(elements(xml, "Identifiers"),
            (std::vector<std::string>{
                key("<I _.VarType=\"vrtNull\"/>", "<I _.VarType=\"vrtInt64\">2</I>"),
                key("<I _.VarType=\"vrtString\">A</I>", "<I _.VarType=\"vrtInt64\">1</I>"),
                key("<I _.VarType=\"vrtString\">B</I>", "<I _.VarType=\"vrtInt64\">2</I>")}));
  testing::LoadObjectXml("Loop", persist(), xml);
  EXPECT_EQ(loop->IterationConfigurations().StoredCount(), 3);
  EXPECT_EQ(testing::SaveObjectXml("Loop", persist()), xml);
}

// A client edits the group columns and the mapped pairs through their interfaces: the group
// columns list the group port's columns, and every edit marks the loop changed; an edit of the
// group columns also drops the trained configurations.
TEST_F(LoopNodes, EditsThroughTheInterfacesReachTheLoop) {
  Build();
  SetRows({1, 2}, {"A", "B"});
  TQZLoopComponent* loop = LoopObject();
  loop->set_LoopKind(lkGroupProcessing);
  loop->set_GroupProcessingKind(gpkGroupByUniqueValues);
  loop->set_SaveOwnConfiguration(true);
  GroupByPort();
  loop->SetGroupColumnNames({"Key"});
  fProbe.Teach = true;
  Run(nullptr, 0, pmTeach);
  fProbe.Teach = false;
  ASSERT_EQ(loop->IterationConfigurations().StoredCount(), 2);

  auto counter = Make<TChangeCounter>();
  Ref<IQZDelegateConnectionCookie> cookie =
      Loop()->get_OnChange()->Advise(static_cast<IQZNotifyDelegate*>(counter.get()));
  Ref<IQZColumnInfoLinkItemDefs> columns = Loop()->get_GroupColumns();
  ASSERT_EQ(columns->get_Count(), 1);
  Ref<IQZColumnInfo> key = columns->ColumnInfoLinkItemAt(0)->get_Link()->get_Column();
  ASSERT_TRUE(key) << "the link resolves against the group port's columns";
  EXPECT_EQ(key->get_DataType(), dtString);
  Ref<IQZColumnInfoLinkDef> added =
      columns->AddColumnInfoLinkItem()->get_Link().As<IQZColumnInfoLinkDef>();
  ASSERT_TRUE(added);
  EXPECT_EQ(ErrorOf([&] { added->set_Name("Nope"); }), "Column with \"Nope\" name not found");
  added->set_Name("Id");
  ASSERT_TRUE(added->get_Column());
  EXPECT_GT(counter->Count, 0);
  EXPECT_FALSE(loop->IterationConfigurations().HasStored()) << "trained on other groups";
  EXPECT_EQ(loop->GroupColumnNames(), (std::vector<std::string>{"Key", "Id"}));
  // The pairs: their tables' GUIDs, and their edits.
  const int before = counter->Count;
  Ref<IQZSocketVariablesPairLinks> pairs = Loop()->get_MappedVariables();
  pairs->AddSocketPairLink();
  EXPECT_EQ(counter->Count, before + 1);
  pairs->Delete(0);
  EXPECT_EQ(counter->Count, before + 2);
  TQZObject* object = nullptr;
  ASSERT_TRUE(TryGetInterfaceObject(pairs.get(), object));
  auto* links = dynamic_cast<TQZSocketVariablesPairLinks*>(object);
  ASSERT_TRUE(links);
  const std::pair<int32_t, TGUID> tables[] = {{0, Guid("{CFCD2084-95D5-35EF-A6E7-DFF9F98764DA}")},
                                              {1, Guid("{C4CA4238-A0B9-3382-8DCC-509A6F75849B}")}};
  for (const auto& [table, expected] : tables) {
    TGUID guid{};
    EXPECT_TRUE(links->GetTableGuid(table, guid));
    EXPECT_EQ(guid, expected);
  }
  TGUID none{};
  EXPECT_FALSE(links->GetTableGuid(2, none));
  UnadviseCookie(cookie, true);
}

// The workers of a parallel loop read the inputs the internal component is linked to: a
// connection input too.
TEST_F(LoopNodes, AParallelLoopCopiesConnectionInputs) {
  testing::TTempDir dir;
  testing::gFolders[0] = dir.Path;
  TQZModelWorkFlow* flow = fUnit->WorkFlow();
  fSrc = AddNode(flow, "Src", kRowsKind);
  TQZModelNode* exporter = AddNode(flow, "Export", testing::kCsvKind);
  TQZModelNode* folder = AddNode(flow, "Folder", testing::kNextFolderKind);
  Link(flow, fSrc, exporter, "DataSource");
  Link(flow, folder, exporter, kExportConnectionPortName);
  TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit, exporter, mvPublic, false);
  ASSERT_TRUE(item);
  DerivedVendorOf(item)->set_Targets(3);
  fLoopNode = AddNode(flow, "Loop", kLoopComponentVendorGuid);
  Loop()->set_ReferencedVendor(item->Vendor().get());
  Link(flow, fSrc, fLoopNode, "DataSource");
  Link(flow, folder, fLoopNode, kExportConnectionPortName);
  Show(fUnit, "Src", static_cast<IQZDataSource*>(fTable.get()));
  TQZLoopComponent* loop = LoopObject();
  TQZThreadPool pool(2, -1);
  loop->SetThreadPool(&pool);
  loop->set_IterationCount(4);
  loop->set_ParallelProcessing(true);
  loop->set_MaxThreadCount(2);
  Run();
  EXPECT_EQ(fLoopNode->LastActivateException(), nullptr);
  EXPECT_EQ(loop->LastWorkerCount(), 2);
  ASSERT_TRUE(LoopProcess());
  EXPECT_EQ(LoopProcess()->GetStatus(), ptpsCompleted);
  EXPECT_EQ(ChildCaptions(), Iterations(4));
}

// Collects the ports of one node that the workflow's socket events name.
class TNodePortEvents : public TQZImplements<TQZInterfacedObject, IQZModelNodePortNotifyDelegate> {
  QZ_CLASS(TNodePortEvents, TQZInterfacedObject)

 public:
  explicit TNodePortEvents(TQZModelNode* node) : fNode(node) {}
  void Invoke(IQZModelNodePort* Port) override {
    for (int32_t i = 0; i < fNode->ModelInputPorts()->GetCount(); ++i)
      if (SameInstance(
              Port,
              QueryItemInterface<IQZModelNodePort>(fNode->ModelInputPorts()->ModelPortAt(i)).get()))
        ++Count;
  }
  std::atomic<int> Count{0};

 private:
  TQZModelNode* fNode;
};

// Reloading a trained configuration for each iteration reports no status change of the loop's
// ports.
TEST_F(LoopNodes, ReloadedConfigurationsReportNoPortStatus) {
  Build();
  TQZLoopComponent* loop = LoopObject();
  loop->set_SaveOwnConfiguration(true);
  loop->set_IterationCount(3);
  fProbe.Teach = true;
  Run(nullptr, 0, pmTeach);
  fProbe.Teach = false;
  ASSERT_EQ(loop->IterationConfigurations().StoredCount(), 3);
  Ref<IQZWorkItem> off =
      fUnit->WorkFlow()->DeactivateNode(static_cast<IQZModelNode*>(fSrc), namSynchronous);
  if (off) off->WaitForAndRaise(kWaitInfinite);
  auto events = Make<TNodePortEvents>(fLoopNode);
  Ref<IQZDelegateConnectionCookie> cookie = fUnit->WorkFlow()->get_OnSocketStatusChange()->Advise(
      static_cast<IQZModelNodePortNotifyDelegate*>(events.get()));
  int during = -1;
  fProbe.OnRun = [&](const std::string& process) {
    // The first iteration's run: what came before is the run's start.
    if (process.starts_with("Activating") && during < 0) during = events->Count;
  };
  fUnit->WorkFlow()->ActivateAll(pmExecute, namSynchronous);
  fProbe.OnRun = nullptr;
  const int first = during;
  const int total = events->Count;
  UnadviseCookie(cookie, true);
  EXPECT_EQ(fLoopNode->LastActivateException(), nullptr);
  EXPECT_GE(first, 0);
  EXPECT_EQ(total, first) << "the iterations' reloads were reported";
}

// Resetting the node's configuration also drops what a teaching run trained.
TEST_F(LoopNodes, AResetDropsTheTrainedConfigurations) {
  Build();
  TQZLoopComponent* loop = LoopObject();
  loop->set_SaveOwnConfiguration(true);
  loop->set_IterationCount(2);
  fProbe.Teach = true;
  Run(nullptr, 0, pmTeach);
  fProbe.Teach = false;
  ASSERT_EQ(loop->IterationConfigurations().StoredCount(), 2);
  Loop().As<IQZDerivedModelComponent>()->ResetConfiguration();
  EXPECT_FALSE(loop->IterationConfigurations().HasStored());
  EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(loop), false)
                .find("IterationConfigurations"),
            std::string::npos);
}

// The group port: a port without a data set is refused naming the property; nil clears the
// port and the group columns.
TEST_F(LoopNodes, TheGroupPortIsATableInput) {
  Build();
  TQZLoopComponent* loop = LoopObject();
  GroupByPort();
  loop->SetGroupColumnNames({"Key"});
  ASSERT_TRUE(Loop()->get_GroupDataSourceSocket());
  Loop()->set_GroupDataSourceSocket(nullptr);
  EXPECT_FALSE(Loop()->get_GroupDataSourceSocket());
  EXPECT_EQ(loop->LoopSettings().GroupDataSourceSocketGuid(), TGUID{});
  EXPECT_TRUE(loop->GroupColumnNames().empty());
}

// A copied loop's stored configurations refer to the copied nodes and vendors: under a copy's
// context their GUIDs are mapped as they load; a plain load keeps them.
TEST_F(LoopNodes, ACopiedLoopMapsTheGuidsOfItsStoredConfigurations) {
  Build();
  TQZLoopComponent* loop = LoopObject();
  loop->set_SaveOwnConfiguration(true);
  loop->set_IterationCount(2);
  fProbe.Teach = true;
  Run(nullptr, 0, pmTeach);
  ASSERT_EQ(loop->IterationConfigurations().StoredCount(), 2);
  // The first configuration names a vendor (as an inner node that refers to one does).
  const std::string original{"0B9F3C6E-4D2A-4E71-8A5C-1F2E3D4C5B6A"};
  const std::string copied{"7C1D2E3F-5A6B-4C8D-9E0F-A1B2C3D4E5F6"};
  std::string stored = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(loop), false);
  const std::string element = "<Configuration xsi:type=\"TQZModelComponent\">";
  const size_t at = stored.find(element);
  ASSERT_NE(at, std::string::npos);
  const std::string end = "</Configuration>";
  const size_t last = stored.find(end, at);
  ASSERT_NE(last, std::string::npos);
  stored.replace(at, last + end.size() - at,
                 "<Configuration xsi:type=\"TQZExecNodeSettings\" ReferencedVendorGuid=\"" +
                     original + "\"/>");
  struct Case {
    const char* Name;
    bool Copy;
    std::string Expected;
  };
  const Case cases[] = {{"a copy", true, copied}, {"a plain load", false, original}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<IQZLoopComponent> other = RegisteredKind(IQZLoopComponentVendor::IID)
                                      .As<IQZLoopComponentVendor>()
                                      ->GetLoopComponentFactory()
                                      ->CreateLoopComponent();
    auto* object = dynamic_cast<TQZLoopComponent*>(other.get());
    auto clone = Make<TQZCloneComponentInitializeContext>(TGUID{});
    clone->AddMapping(StringToGuid("{" + original + "}"), StringToGuid("{" + copied + "}"));
    testing::QueuedMessages([&] {
      std::optional<TQZCloneContextRegistration> registration;
      if (c.Copy) registration.emplace(clone.get());
      TQZLoadConfigFrame load;
      testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(object),
                               object->get_SchemeType().get(), stored, false);
      load.Finish();
    });
    ASSERT_EQ(object->IterationConfigurations().StoredCount(), 2);
    std::vector<std::string> vendors;
    object->IterationConfigurations().ForEachStored(
        [&](int64_t, const TQZTupleMetaData*, const uint8_t*, IQZObjectConfigWrapper* config) {
          Ref<IQZConfigReaderElement> root;
          config->GetConfigElement(root);
          Ref<IQZConfigSchemeType> type = root ? root->get_SchemeType() : nullptr;
          if (type && type->FindAttribute("ReferencedVendorGuid") &&
              root->IsAssigned("ReferencedVendorGuid"))
            vendors.push_back(GuidToString(root->ReadGuid("ReferencedVendorGuid")));
        });
    ASSERT_EQ(vendors.size(), 1u);
    EXPECT_EQ(vendors[0], "{" + c.Expected + "}");
    DisposeObject(other.get(), false);
  }
}

// A repeat loop converts its compare value and compares with the locale settings of its
// surroundings.
TEST_F(LoopNodes, TheLocaleComesFromTheSurroundings) {
  const char own = DefaultLocaleSettings().FormatSettings.DecimalSeparator == ',' ? ';' : ',';
  Ref<testing::TCopyingLocale> locale = Make<testing::TCopyingLocale>();
  locale->Settings.FormatSettings.DecimalSeparator = own;
  fOwnerScope->Add(static_cast<IQZLocaleSettings*>(locale.get()));
  Build();
  const TQZSharedLocaleSettingsRef settings = LoopObject()->ScopeFormatSettings();
  fOwnerScope->Remove(static_cast<IQZLocaleSettings*>(locale.get()));
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->Settings.FormatSettings.DecimalSeparator, own);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TQZVariantCachedDataSet* OutputTable(IQZModelOutputSocketItems* outputs, int32_t port) {
  TQZObject* object = nullptr;
  Ref<IQZModelOutputSocket> socket = outputs->OutputSocketItemAt(port)->GetOutputSocket();
  if (!TryGetInterfaceObject(socket.get(), object)) return nullptr;
  auto* ds = dynamic_cast<TQZDataSetOutputSocket*>(object);
  return ds ? ds->DataSet() : nullptr;
}

std::vector<std::string> ColumnNames(IQZColumnInfos* defs) {
  std::vector<std::string> names;
  for (int32_t c = 0; defs && c < defs->get_Count(); ++c)
    names.push_back(defs->ColumnInfoAt(c)->get_Name());
  return names;
}

// Editing the loop's source through the node's tune bracket holds a configuration bracket on
// every output port of the loop (a port that appears meanwhile included); a bracket that ends
// lays the ports' columns again from the source, a cancelled one leaves them.
TEST_F(LoopNodes, TheTuneBracketHoldsTheOutputPortsAndResetsThemAtItsEnd) {
  Build();
  TQZLoopComponent* loop = LoopObject();
  loop->set_AppendIterationIdentifiers(true);
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "ended");
    loop->set_IgnoreErrors(false);
    Ref<IQZOperationBrackets> tune = loop->GetTuneAdapter();
    ASSERT_TRUE(tune);
    Ref<IQZOperationBracketsCookie> cookie;
    const std::vector<std::string> before =
        ColumnNames(OutputColumns(loop->get_OutputSockets().get(), 0).get());
    tune->BeginOperation(cookie);
    EXPECT_EQ(OutputTable(loop->get_OutputSockets().get(), 0)->State(), dssConfiguring);
    // The status port comes inside the bracket: it is held too.
    loop->set_IgnoreErrors(true);
    Ref<IQZModelOutputSocketItems> outputs = loop->get_OutputSockets();
    ASSERT_EQ(outputs->get_Count(), 2);
    for (int32_t k = 0; k < 2; ++k)
      EXPECT_EQ(OutputTable(outputs.get(), k)->State(), dssConfiguring) << k;
    tune->EndOperation(cookie, cancel);
    for (int32_t k = 0; k < 2; ++k)
      EXPECT_NE(OutputTable(outputs.get(), k)->State(), dssConfiguring) << k;
    const std::vector<std::string> after = ColumnNames(OutputColumns(outputs.get(), 0).get());
    std::vector<std::string> inner =
        ColumnNames(OutputColumns(loop->get_InternalOutputSockets().get(), 0).get());
    ASSERT_FALSE(inner.empty());
    inner.push_back("IterationId");
    EXPECT_EQ(after, cancel ? before : inner);
    if (!cancel) {
      EXPECT_EQ(ColumnNames(OutputColumns(outputs.get(), 1).get()),
                (std::vector<std::string>{"IterationId", "IterationSuccessFlag",
                                          "IterationErrorMessage", "IterationErrorDetails"}));
    }
  }
}

// A loop disposed inside the tune bracket ends the brackets it held on its ports (cancelled),
// so that nothing is left open on them; the bracket's own end then finds nothing to close.
TEST_F(LoopNodes, DisposalEndsTheBracketsHeldOnThePorts) {
  Build();
  Ref<IQZLoopComponent> loop = Loop();
  loop->set_IgnoreErrors(true);
  Ref<IQZModelOutputSocketItems> outputs = loop->get_OutputSockets();
  ASSERT_EQ(outputs->get_Count(), 2);
  std::vector<Ref<IUnknown>> tables;
  for (int32_t k = 0; k < 2; ++k)
    tables.push_back(outputs->OutputSocketItemAt(k)->GetOutputSocket()->get_Output());
  auto state = [](IUnknown* table) {
    TQZObject* object = nullptr;
    auto* ds =
        TryGetInterfaceObject(table, object) ? dynamic_cast<TQZCustomDataSet*>(object) : nullptr;
    return ds ? ds->State() : dssInactive;
  };
  Ref<IQZOperationBrackets> tune = LoopObject()->GetTuneAdapter();
  ASSERT_TRUE(tune);
  Ref<IQZOperationBracketsCookie> cookie;
  tune->BeginOperation(cookie);
  for (const Ref<IUnknown>& table : tables) ASSERT_EQ(state(table.get()), dssConfiguring);
  outputs = nullptr;
  DisposeObject(loop.get(), false);
  for (const Ref<IUnknown>& table : tables) EXPECT_NE(state(table.get()), dssConfiguring);
  tune->EndOperation(cookie, false);
}

// A source whose outputs are (table, variables, table) gives the loop two table ports, for the
// internal outputs 0 and 2, and with IgnoreErrors the status port after them.
TEST_F(LoopNodes, OnlyTheTableOutputsOfTheSourceBecomePorts) {
  const TGUID kMixedKind = Guid("{5B0E7A31-2C94-4F6D-8E13-9A4C0D7B2E6A}");
  Ref<testing::TScriptedEngineVendor> engine = EngineVendor(
      {}, {{"First", "First table", false, 1, -1, IQZOutputDataSourceSocketDefVendor::IID},
           {"Values", "Values", false, 1, -1, IQZOutputVariablesSocketDefVendor::IID},
           {"Second", "Second table", false, 1, -1, IQZOutputDataSourceSocketDefVendor::IID}});
  auto vendor = Make<TQZModelCommonComponentVendor>(
      static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
  fKinds.push_back(vendor);
  fVendors->Vendors[kMixedKind] =
      Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
  TQZModelWorkFlow* flow = fUnit->WorkFlow();
  TQZModelNode* mixed = AddNode(flow, "Mixed", kMixedKind);
  TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit, mixed, mvPublic, false);
  ASSERT_TRUE(item);
  DerivedVendorOf(item)->set_Targets(3);
  fLoopNode = AddNode(flow, "Loop", kLoopComponentVendorGuid);
  Ref<IQZLoopComponent> loop = Loop();
  loop->set_ReferencedVendor(item->Vendor().get());
  Ref<IQZModelOutputSocketItems> internal = loop->get_InternalOutputSockets();
  ASSERT_EQ(internal->get_Count(), 3);
  auto ports = [&] {
    std::vector<std::string> names;
    Ref<IQZModelOutputSocketItems> own = loop->get_OutputSockets();
    for (int32_t k = 0; k < own->get_Count(); ++k) {
      Ref<IQZModelOutputSocketItem> port = own->OutputSocketItemAt(k);
      names.push_back(port->get_Name() + ":" + port->get_DisplayName());
    }
    return names;
  };
  using TNames = std::vector<std::string>;
  EXPECT_EQ(ports(), (TNames{"First:First table", "Second:Second table"}));
  Ref<IQZModelOutputSocketItems> own = loop->get_OutputSockets();
  EXPECT_EQ(own->OutputSocketItemAt(0)->get_Guid(), internal->OutputSocketItemAt(0)->get_Guid());
  EXPECT_EQ(own->OutputSocketItemAt(1)->get_Guid(), internal->OutputSocketItemAt(2)->get_Guid());
  loop->set_IgnoreErrors(true);
  EXPECT_EQ(ports(), (TNames{"First:First table", "Second:Second table",
                             "IterationStatus:Iteration execution status"}));
  loop->set_IgnoreErrors(false);
  EXPECT_EQ(ports(), (TNames{"First:First table", "Second:Second table"}));
}

// A post-tested loop whose condition names no variable never starts an iteration: its checks
// refuse it, and when they are only queued the run itself raises before the first iteration.
TEST_F(LoopNodes, APostTestedLoopWithoutAConditionVariableRunsNoIteration) {
  Build();
  Ref<IQZLoopComponent> loop = Loop();
  loop->set_LoopKind(lkRepeat);
  loop->set_TerminateCondition(rtIsNull);
  Ref<IQZActivatable> activatable = loop.As<IQZActivatable>();
  EXPECT_EQ(ErrorOf([&] { activatable->ExecuteEx(nullptr); }),
            "No variable to check the loop termination condition");
  std::vector<std::string> queued;
  EXPECT_EQ(
      ErrorOf([&] { queued = testing::QueuedMessages([&] { activatable->ExecuteEx(nullptr); }); }),
      "No reference to variable specified");
  EXPECT_EQ(fProbe.Runs, 0);
}

// A loaded loop shows its ports' columns before it ever runs.
TEST_F(LoopNodes, ALoadedLoopLaysItsOutputColumns) {
  Build();
  TQZLoopComponent* loop = LoopObject();
  loop->set_AppendIterationIdentifiers(true);
  loop->set_IgnoreErrors(true);
  Run();
  const std::string bytes =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fUnit), false);
  TQZModelUnit* copy = NewUnit();
  {
    TQZLoadConfigFrame load;
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                             TQZModelUnit::PublishedSchemeType().get(), bytes, false);
    load.Finish();
  }
  Ref<IQZModelOutputSocketItems> outputs = Loop(copy)->get_OutputSockets();
  ASSERT_EQ(outputs->get_Count(), 2);
  std::vector<std::string> inner =
      ColumnNames(OutputColumns(Loop(copy)->get_InternalOutputSockets().get(), 0).get());
  ASSERT_FALSE(inner.empty());
  inner.push_back("IterationId");
  EXPECT_EQ(ColumnNames(OutputColumns(outputs.get(), 0).get()), inner);
  EXPECT_EQ(ColumnNames(OutputColumns(outputs.get(), 1).get()),
            (std::vector<std::string>{"IterationId", "IterationSuccessFlag",
                                      "IterationErrorMessage", "IterationErrorDetails"}));
}

// On one thread the loop's process advances one step per iteration; the workers of a parallel
// run only ask it whether to go on.
TEST_F(LoopNodes, TheLoopProcessStepsOncePerIterationOnOneThread) {
  Build();
  TQZLoopComponent* loop = LoopObject();
  TQZThreadPool pool(3, -1);
  loop->SetThreadPool(&pool);
  loop->set_MaxThreadCount(3);
  struct Case {
    TQZLoopKind Kind;
    bool Parallel;
    std::string Process;  // the caption of the process that holds the iterations
    int64_t Steps;
  };
  const Case cases[] = {{lkFor, false, "Loop", 4},
                        {lkFor, true, "Loop", 0},
                        {lkGroupProcessing, false, "Loop", 3},
                        {lkGroupProcessing, true, "Loop", 0}};
  loop->set_IterationCount(4);
  GroupByPort();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Kind << " " << c.Parallel);
    loop->set_LoopKind(c.Kind);
    loop->set_ParallelProcessing(c.Parallel);
    Run();
    TQZObject* object = nullptr;
    ASSERT_TRUE(TryGetInterfaceObject(LoopProcess().get(), object));
    auto* process = dynamic_cast<TQZProgressTrackerProcess*>(object);
    ASSERT_TRUE(process);
    EXPECT_EQ(process->GetStatus(), ptpsCompleted);
    EXPECT_EQ(process->Done(), c.Steps);
  }
}

// Out-of-range settings in a stored loop are refused as the setters refuse them; in a module
// the node's component is reported malfunctioning.
TEST_F(LoopNodes, StoredSettingsOutOfRangeAreRefused) {
  Build();
  TQZLoopComponent* loop = LoopObject();
  const std::string own = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(loop), false);
  const std::string module =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fUnit), false);
  // Settings at their defaults are not written: the damaged one is added to the loop's.
  const std::string anchor = "SaveOwnConfiguration=\"false\"";
  auto damage = [&](const std::string& bytes, const std::string& attribute) {
    // The loop's element in a module; the root of the loop's own form.
    const size_t loopAt = bytes.find("TQZLoopStoredSettings");
    const size_t at = bytes.find(anchor, loopAt == std::string::npos ? 0 : loopAt);
    EXPECT_NE(at, std::string::npos);
    std::string damaged = bytes;
    if (at != std::string::npos) damaged.insert(at + anchor.size(), " " + attribute);
    return damaged;
  };
  struct Case {
    std::string Attribute, Message;
  };
  const Case cases[] = {
      {"IterationCount=\"-1\"", "Iteration count cannot be negative"},
      {"GroupSize=\"0\"", "Group row count must be positive"},
      {"GroupCount=\"0\"", "Group count must be positive"},
      {"MaxThreadCount=\"0\"", "Maximum thread count must be no less than 1"},
      {"MaxThreadCount=\"-2\"", "Maximum thread count must be no less than 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Attribute);
    EXPECT_EQ(ErrorOf([&] {
                testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(loop),
                                         loop->get_SchemeType().get(), damage(own, c.Attribute),
                                         false);
              }),
              c.Message);
    TQZModelUnit* copy = NewUnit();
    {
      TQZLoadConfigFrame load;
      testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                               TQZModelUnit::PublishedSchemeType().get(),
                               damage(module, c.Attribute), false);
      load.Finish();
    }
    EXPECT_EQ(NodeNamed(copy, "Loop")->Status(), mnsVendorMalfunction);
  }
  // A value in range is taken.
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(loop), loop->get_SchemeType().get(),
                           damage(own, "IterationCount=\"7\""), false);
  EXPECT_EQ(loop->get_IterationCount(), 7);
}

// The group port as the run finds it: a stored port that names no port of the source, a port
// that shows no table.
TEST_F(LoopNodes, AGroupLoopNamesTheGroupPortItCannotUse) {
  Build();
  TQZLoopComponent* loop = LoopObject();
  loop->set_LoopKind(lkGroupProcessing);
  const TGUID gone = Guid("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
  loop->LoopSettings().StoreGroupDataSourceSocketGuid(gone);
  EXPECT_EQ(ErrorOf([&] { Run(); }),
            "No port with \"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\" identifier containing "
            "columns to group found");
  ASSERT_TRUE(fLoopNode->LastActivateException());
  EXPECT_NE(fLoopNode->Status(), mnsActive);
}

// A group port without rows: no group, no iteration; the outputs are emptied and the run
// completes.
TEST_F(LoopNodes, AnEmptyGroupPortRunsNoIteration) {
  Build();
  TQZLoopComponent* loop = LoopObject();
  loop->set_LoopKind(lkGroupProcessing);
  loop->set_AppendIterationIdentifiers(true);
  GroupByPort();
  loop->SetGroupColumnNames({"Key"});
  ASSERT_EQ(Run().size(), 4u);
  SetRows({}, {});
  for (TQZGroupProcessingKind kind :
       {gpkFixedGroupSize, gpkFixedGroupCount, gpkGroupByUniqueValues}) {
    for (bool parallel : {false, true}) {
      SCOPED_TRACE(::testing::Message() << kind << " " << parallel);
      loop->set_GroupProcessingKind(kind);
      loop->set_ParallelProcessing(parallel);
      fProbe.Runs = 0;
      std::vector<TRow> rows = Run();
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(fProbe.Runs, 1) << "only the source node ran";
      ASSERT_TRUE(LoopProcess());
      EXPECT_EQ(LoopProcess()->GetStatus(), ptpsCompleted);
      EXPECT_EQ(fLoopNode->Status(), mnsActive);
      std::vector<std::string> iterations;
      for (const std::string& caption : ChildCaptions())
        if (caption.starts_with("Iteration")) iterations.push_back(caption);
      EXPECT_TRUE(iterations.empty());
    }
  }
}

// A cancel during a parallel or a group loop ends the run cancelled, without error; no worker
// takes an iteration after it.
TEST_F(LoopNodes, ACancelStopsParallelAndGroupLoops) {
  Build();
  std::vector<int64_t> ids;
  for (int64_t i = 1; i <= 10; ++i) ids.push_back(i);
  SetRows(ids, std::vector<std::string>(10, "K"));
  TQZLoopComponent* loop = LoopObject();
  TQZThreadPool pool(2, -1);
  loop->SetThreadPool(&pool);
  loop->set_MaxThreadCount(2);
  loop->set_IterationCount(40);
  GroupByPort();
  struct Case {
    TQZLoopKind Kind;
    TQZGroupProcessingKind Groups;
    bool Parallel;
  };
  const Case cases[] = {{lkFor, gpkFixedGroupSize, true},
                        {lkGroupProcessing, gpkFixedGroupSize, false},
                        {lkGroupProcessing, gpkFixedGroupSize, true},
                        {lkGroupProcessing, gpkGroupByUniqueValues, false}};
  loop->SetGroupColumnNames({"Id"});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Kind << " " << c.Groups << " " << c.Parallel);
    loop->set_LoopKind(c.Kind);
    loop->set_GroupProcessingKind(c.Groups);
    loop->set_ParallelProcessing(c.Parallel);
    Ref<IQZCancellationCookie> cookie;
    std::atomic<int> loopRuns{0};
    fProbe.OnRun = [&](const std::string& process) {
      if (process.starts_with("Activating") && ++loopRuns == 2) cookie = nullptr;
    };
    Ref<IQZWorkItem> item =
        fUnit->WorkFlow()->ActivateAllCancellable(pmExecute, cookie, namSynchronous);
    ASSERT_TRUE(item);
    EXPECT_NO_THROW(item->WaitForAndRaise(kWaitInfinite));
    fProbe.OnRun = nullptr;
    const int total = c.Kind == lkFor ? 40 : 10;
    // The count is of iterations (one run of the source's engine each). Besides the one that
    // cancelled, each other worker may run the one iteration it took before the cancel.
    EXPECT_LE(loopRuns, c.Parallel ? 2 + (loop->LastWorkerCount() - 1) : 2);
    if (c.Parallel) {
      EXPECT_EQ(loop->LastWorkerCount(), 2);
    }
    EXPECT_LT(loopRuns, total);
    EXPECT_EQ(LastRunProcess()->GetStatus(), ptpsExplicitCanceled);
    ASSERT_TRUE(LoopProcess());
    const TQZProgressTrackerProcessStatus status = LoopProcess()->GetStatus();
    EXPECT_TRUE(status == ptpsExplicitCanceled || status == ptpsParentCanceled) << status;
    EXPECT_NE(fLoopNode->Status(), mnsActive);
    EXPECT_EQ(fLoopNode->LastActivateException(), nullptr);
  }
}

// An iteration whose process the work failed without raising fails the iteration as if it had
// raised: a sequential run ends with the iteration's error, a parallel one with the parallel
// error carrying it; with IgnoreErrors the failure is a status row and the run completes.
TEST_F(LoopNodes, AnIterationProcessFailedWithoutRaisingFailsTheRun) {
  Build();
  TQZLoopComponent* loop = LoopObject();
  TQZThreadPool pool(2, -1);
  loop->SetThreadPool(&pool);
  loop->set_MaxThreadCount(2);
  loop->set_IterationCount(4);
  loop->set_GroupSize(1);
  GroupByPort();
  struct TCase {
    TQZLoopKind Kind;
    bool Parallel, IgnoreErrors;
    std::string Error;  // kNoError when the run completes
  };
  const TCase cases[] = {
      {lkFor, false, false, "Work failed"},
      {lkFor, true, false, "Error occurred while parallel loop processing"},
      {lkGroupProcessing, true, false, "Error occurred while parallel loop processing"},
      {lkFor, false, true, testing::kNoError},
      {lkFor, true, true, testing::kNoError},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.Kind) << " " << c.Parallel << " " << c.IgnoreErrors);
    loop->set_LoopKind(c.Kind);
    loop->set_ParallelProcessing(c.Parallel);
    loop->set_IgnoreErrors(c.IgnoreErrors);
    std::atomic<int> runs{0};
    fProbe.OnIteration = [&](IQZProgressTrackerProcess* process) {
      if (++runs != 2) return;
      Ref<IQZProgressTrackerProcess> iteration =
          process->get_ParentProcess().As<IQZProgressTrackerProcess>();
      ASSERT_TRUE(iteration);
      try {
        CreateError("Work failed")->Raise();
      } catch (...) {
        iteration->SetError(TQZRaiseExceptionNotifyDelegateHelper::NewFromCurrentException().get());
      }
    };
    const std::string error = ErrorOf([&] { Run(); });
    fProbe.OnIteration = nullptr;
    EXPECT_EQ(error, c.Error);
    ASSERT_TRUE(LoopProcess());
    if (c.Error != testing::kNoError) {
      EXPECT_EQ(LoopProcess()->GetStatus(), ptpsError);
      ExceptionPtr e = fLoopNode->LastActivateException();
      ASSERT_TRUE(e);
      if (c.Parallel) {
        ASSERT_TRUE(e->InnerException());
        EXPECT_EQ(e->InnerException()->Message(), "Work failed");
      } else {
        EXPECT_EQ(runs, 2) << "no iteration after the failed one";
      }
      continue;
    }
    EXPECT_EQ(LoopProcess()->GetStatus(), ptpsCompleted);
    EXPECT_EQ(runs, 4);
    std::vector<TRow> status = Output(fUnit, 1);
    ASSERT_EQ(status.size(), 5u);
    int failed = 0;
    for (size_t r = 1; r < status.size(); ++r)
      if (status[r][1] == "False") {
        ++failed;
        EXPECT_EQ(status[r][2], "Work failed");
      }
    EXPECT_EQ(failed, 1);
  }
}

// A cancel of the loop's process from another thread after the check that lets the next
// iteration go on, before the iteration is taken: the iteration does not run and the loop ends
// cancelled without an error, counted and post-tested.
TEST_F(LoopNodes, ACancelBetweenTheCheckAndTheNextIterationEndsTheLoopCancelled) {
  Build();
  TQZLoopComponent* loop = LoopObject();
  loop->set_IterationCount(5);
  loop->set_IgnoreErrors(true);
  std::atomic<int> runs{0};
  fProbe.OnIteration = [&](IQZProgressTrackerProcess*) { ++runs; };
  loop->SetBeforeIteration([&](int64_t index) {
    if (index != 2) return;
    Ref<IQZProgressTrackerProcess> process = LoopProcess();
    ASSERT_TRUE(process);
    std::thread([&] { process->CancelProcess(kNoStatuses); }).join();
  });
  EXPECT_EQ(ErrorOf([&] { fUnit->WorkFlow()->ActivateAll(pmExecute, namSynchronous); }),
            testing::kNoError);
  loop->SetBeforeIteration(nullptr);
  fProbe.OnIteration = nullptr;
  EXPECT_EQ(runs, 2);
  ASSERT_TRUE(LoopProcess());
  EXPECT_EQ(LoopProcess()->GetStatus(), ptpsExplicitCanceled);
  EXPECT_EQ(fLoopNode->LastActivateException(), nullptr);
  std::vector<Ref<IQZProgressTrackerProcess>> iterations;
  LoopProcess()->GetChildProcesses(iterations);
  ASSERT_EQ(iterations.size(), 5u);
  for (size_t i = 0; i < iterations.size(); ++i)
    EXPECT_EQ(iterations[i]->GetStatus(), i < 2 ? ptpsCompleted : ptpsParentCanceled) << i;
}

// An iteration whose trained configuration gives other columns than the first iteration's:
// with IgnoreErrors it leaves a failed status row and no rows, the others run; without, the
// run fails with the column count error.
TEST_F(LoopNodes, AnIterationWithOtherColumnsThanTheFirst) {
  Build();
  TQZLoopComponent* loop = LoopObject();
  loop->set_LoopKind(lkGroupProcessing);
  loop->set_GroupSize(1);
  GroupByPort();
  loop->set_SaveOwnConfiguration(true);
  fProbe.Teach = true;
  Run(nullptr, 0, pmTeach);  // the groups of Ids 1, 2, 3 train Offset 10, 20, 30
  ASSERT_EQ(loop->IterationConfigurations().StoredCount(), 3);
  fProbe.Teach = false;
  fProbe.ExtraColumnAt = 20;
  const std::string message =
      "The column count in the data set differs from the previous iteration";
  loop->set_IgnoreErrors(true);
  EXPECT_EQ(OrderedBy(Run(), "Id"),
            (std::vector<TRow>{{"Next", "Id", "Key"}, {"12", "1", "Oslo"}, {"34", "3", "Riga"}}));
  std::vector<TRow> status = OrderedBy(Output(fUnit, 1), "IterationId");
  ASSERT_EQ(status.size(), 4u);
  EXPECT_EQ(status[1], (TRow{"0", "True", "", ""}));
  EXPECT_EQ((TRow{status[2][0], status[2][1], status[2][2]}), (TRow{"1", "False", message}));
  EXPECT_EQ(status[3], (TRow{"2", "True", "", ""}));
  EXPECT_EQ(LoopProcess()->GetStatus(), ptpsCompleted);
  loop->set_IgnoreErrors(false);
  EXPECT_EQ(ErrorOf([&] { Run(); }), message);
  EXPECT_EQ(LoopProcess()->GetStatus(), ptpsError);
}

// VariablesSource (A = 4) → Double (Twice = 2 A) as the source; a counted loop of three maps
// Twice to A. On one thread each iteration reads what the one before left (Twice 8, 16, 32);
// a parallel loop passes nothing, whatever its thread count (Twice 8 each time).
TEST_F(LoopNodes, OnlyASequentialLoopPassesMappedVariables) {
  TQZModelWorkFlow* flow = fUnit->WorkFlow();
  TQZModelNode* source = AddNode(flow, "VariablesSource", testing::kVariablesSourceKind);
  TQZModelNode* twice = AddNode(flow, "Double", testing::kDoubleKind);
  Link(flow, source, twice, "Variables");
  TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit, twice, mvPublic, false);
  ASSERT_TRUE(item);
  DerivedVendorOf(item)->set_Targets(3);
  fLoopNode = AddNode(flow, "Loop", kLoopComponentVendorGuid);
  Ref<IQZLoopComponent> loop = Loop();
  loop->set_ReferencedVendor(item->Vendor().get());
  Link(flow, source, fLoopNode, "Variables");
  Show(fUnit, "VariablesSource", testing::Vars(fVariables));
  loop->set_IterationCount(3);
  auto run = [&] {
    Ref<IQZWorkItem> off =
        fUnit->WorkFlow()->DeactivateNode(static_cast<IQZModelNode*>(source), namSynchronous);
    if (off) off->WaitForAndRaise(kWaitInfinite);
    fUnit->WorkFlow()->ActivateAll(pmExecute, namSynchronous);
  };
  run();  // the ports show their variables once the source ran
  Ref<IQZVariable> a;
  Ref<IQZModelInputSocketItems> inputs = loop->get_InputSockets();
  for (int32_t i = 0; i < inputs->get_Count(); ++i)
    if (inputs->InputSocketItemAt(i)->get_Name() == "Variables")
      a = inputs->InputSocketItemAt(i)
              ->GetInputSocket()
              .As<IQZTuneVariablesSocket>()
              ->get_Variables()
              .As<IQZVariables>()
              ->get_Elements()
              ->FindVariableItem("A");
  Ref<IQZVariable> out = loop->get_InternalOutputSockets()
                             ->OutputSocketItemAt(0)
                             ->GetOutputSocket()
                             .As<IQZCustomVariablesOutputSocket>()
                             ->get_Variables()
                             ->get_Elements()
                             ->FindVariableItem("Twice");
  ASSERT_TRUE(a && out);
  loop->get_MappedVariables()->SocketAddLink2(out.get(), a.get());
  struct Case {
    bool Parallel;
    int32_t MaxThreads;
    int64_t Twice;
  };
  const Case cases[] = {{false, -1, 32}, {true, 1, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Parallel << " " << c.MaxThreads);
    loop->set_ParallelProcessing(c.Parallel);
    loop->set_MaxThreadCount(c.MaxThreads);
    run();
    EXPECT_EQ(fLoopNode->LastActivateException(), nullptr);
    EXPECT_EQ(ChildCaptions(), Iterations(3));
    auto* engine = dynamic_cast<testing::TDoubleEngine*>(loop->get_Engine().get());
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->LastTwice(), c.Twice);
    EXPECT_EQ(a->get_Value()->get_AsInteger(), 4) << "A shows its own value again";
  }
}

// The mapped pairs bind their variables again, by name, wherever the ports they name may have
// been made anew: when the internal component's input or output ports change, when the tune
// bracket begins and at the end of a load. A pair that dropped its variables (kept their
// names only) holds the ports' variables again after each of them.
TEST_F(LoopNodes, MappedPairsBindTheirVariablesAgainWhereThePortsMayChange) {
  TQZModelWorkFlow* flow = fUnit->WorkFlow();
  TQZModelNode* source = AddNode(flow, "VariablesSource", testing::kVariablesSourceKind);
  TQZModelNode* twice = AddNode(flow, "Double", testing::kDoubleKind);
  Link(flow, source, twice, "Variables");
  TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit, twice, mvPublic, false);
  ASSERT_TRUE(item);
  DerivedVendorOf(item)->set_Targets(3);
  fLoopNode = AddNode(flow, "Loop", kLoopComponentVendorGuid);
  Ref<IQZLoopComponent> loop = Loop();
  loop->set_ReferencedVendor(item->Vendor().get());
  Link(flow, source, fLoopNode, "Variables");
  Show(fUnit, "VariablesSource", testing::Vars(fVariables));
  loop->set_IterationCount(1);
  fUnit->WorkFlow()->ActivateAll(pmExecute, namSynchronous);  // the ports show their variables
  Ref<IQZModelInputSocketItems> inputs = loop->get_InputSockets();
  ASSERT_EQ(inputs->InputSocketItemAt(0)->get_Name(), "Variables");
  Ref<IQZVariable> a = inputs->InputSocketItemAt(0)
                           ->GetInputSocket()
                           .As<IQZTuneVariablesSocket>()
                           ->get_Variables()
                           .As<IQZVariables>()
                           ->get_Elements()
                           ->FindVariableItem("A");
  Ref<IQZVariable> out = loop->get_InternalOutputSockets()
                             ->OutputSocketItemAt(0)
                             ->GetOutputSocket()
                             .As<IQZCustomVariablesOutputSocket>()
                             ->get_Variables()
                             ->get_Elements()
                             ->FindVariableItem("Twice");
  ASSERT_TRUE(a && out);
  loop->get_MappedVariables()->SocketAddLink2(out.get(), a.get());
  auto pairOf = [](IQZLoopComponent* of) {
    auto* pairs = dynamic_cast<TQZSocketVariablesPairLinks*>(of->get_MappedVariables().get());
    return pairs && pairs->GetCount() == 1 ? pairs->MultiLinkItemAt(0) : nullptr;
  };
  TQZVariablesMultiLink* pair = pairOf(loop.get());
  ASSERT_TRUE(pair);
  auto bound = [](TQZVariablesMultiLink* p) {
    return p->GetLink(0)->HoldsReference() && p->GetLink(1)->HoldsReference();
  };
  auto unbind = [&] {
    for (int32_t t = 0; t < 2; ++t)
      pair->GetLink(t)->LoadStoredName(pair->GetLink(t)->StoredName());
  };
  ASSERT_TRUE(bound(pair));
  Ref<IQZModelInputSocketItem> port = inputs->InputSocketItemAt(0);
  TQZModelInputSocketItem* portObject = nullptr;
  {
    TQZObject* object = nullptr;
    ASSERT_TRUE(TryGetInterfaceObject(port.get(), object));
    portObject = dynamic_cast<TQZModelInputSocketItem*>(object);
    ASSERT_TRUE(portObject);
  }
  TQZLoopComponent* loopObject = LoopObject();
  struct Case {
    const char* Name;
    std::function<void()> Change;
  };
  const Case cases[] = {
      {"an input port of the internal component renamed",
       [&] { portObject->SetDisplayName("Variables " + std::to_string(fProbe.Runs++)); }},
      {"the outputs change (the status port comes and goes)",
       [&] { loopObject->set_IgnoreErrors(!loopObject->get_IgnoreErrors()); }},
      {"the tune bracket begins",
       [&] {
         Ref<IQZOperationBrackets> tune = loopObject->GetTuneAdapter();
         Ref<IQZOperationBracketsCookie> cookie;
         tune->BeginOperation(cookie);
         EXPECT_TRUE(bound(pair)) << "inside the bracket";
         tune->EndOperation(cookie, true);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    unbind();
    ASSERT_FALSE(bound(pair));
    c.Change();
    EXPECT_TRUE(bound(pair));
    EXPECT_TRUE(SameInstance(pair->GetLink(1)->get_Variable().get(), a.get()));
    EXPECT_TRUE(SameInstance(pair->GetLink(0)->get_Variable().get(), out.get()));
  }
  // A loaded loop's pair holds the variable of the loaded output port (the input port shows its
  // variables only once the source ran).
  loopObject->set_IgnoreErrors(false);
  const std::string bytes =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fUnit), false);
  TQZModelUnit* copy = NewUnit();
  {
    TQZLoadConfigFrame load;
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                             TQZModelUnit::PublishedSchemeType().get(), bytes, false);
    load.Finish();
  }
  TQZVariablesMultiLink* loaded = pairOf(Loop(copy).get());
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->GetLink(0)->HoldsReference());
}

}  // namespace

struct IQZLoopStatProbeTestVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZLoopStatProbeTestVendor, IQZModelComponentEngineVendor,
               "{5B0E7A31-2C94-4F6D-8E13-9A4C0D7B2E64}", "QZ_Test")
};

namespace {

const TGUID kStatProbeKind = Guid("{5B0E7A31-2C94-4F6D-8E13-9A4C0D7B2E65}");

// Statistics that only know the row count they were last computed over.
class TRowCountStatistics
    : public TImplements<TCustomInterfacedObject, IQZStatistics, IQZStatisticsSynchronizer> {
  QZ_CLASS(TRowCountStatistics, TCustomInterfacedObject)

 public:
  int32_t get_Count() override { return 0; }
  Ref<IQZStatInfoItem> getItem(int32_t) override { return nullptr; }
  Ref<IQZStatInfoItems> get_StatInfos() override { return nullptr; }
  int64_t get_RowCount() override { return Rows; }
  TQZStatIndicatorTypes Computed(bool ignoreEmpty) override {
    (void)ignoreEmpty;
    return Rows >= 0 ? kAllStatIndicators : TQZStatIndicatorTypes{};
  }
  void SynchronizeItems() override {}
  std::atomic<int64_t> Rows{-1};
};

// The holder of such statistics: a computation counts the rows its table shows then.
class TRowCountContained : public TQZContainedDataStatistics {
 public:
  explicit TRowCountContained(TQZCustomDataSource* source)
      : fStatistics(Make<TRowCountStatistics>()), fSource(source) {
    InitStatistics(static_cast<IQZStatistics*>(fStatistics.get()), nullptr);
  }
  void BindSource(TQZCustomDataSource*, int32_t, TQZNotifyMethod) override {}
  void ComputeColumns(IQZProgressTrackerProcess*, const std::vector<int32_t>*) override {
    fStatistics->Rows = fSource ? fSource->get_RowCount() : -2;
    if (gProbe) {
      std::lock_guard<std::mutex> guard(gProbe->Lock);
      gProbe->ComputedRows.push_back(fStatistics->Rows);
    }
  }

 private:
  Ref<TRowCountStatistics> fStatistics;
  TQZCustomDataSource* fSource;  // the table that holds them
};

std::unique_ptr<TQZContainedDataStatistics> RowCountStatisticsFactory(TQZCustomDataSource* source) {
  return std::make_unique<TRowCountContained>(source);
}

// The column settings of an input whose table makes its statistics and computes them as it
// opens.
class TAutoStatisticsColumns : public TQZTuneColumnDefsControllerVendor {
  QZ_CLASS(TAutoStatisticsColumns, TQZTuneColumnDefsControllerVendor)

 public:
  TAutoStatisticsColumns() : TQZTuneColumnDefsControllerVendor(nullptr, nullptr) {}

 protected:
  TQZStatContainerOptions GetStatContainerOptions() override {
    return {scoAutoCreate, scoAutoCompute};
  }
};

// The probe whose input has such column settings.
class TStatProbeVendor
    : public TQZDataSourceEngineVendorOf<IQZLoopStatProbeTestVendor, TProbeEngine> {
  QZ_CLASS(TStatProbeVendor, TQZDataSourceModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
  Ref<IQZTuneColumnDefsVendor> GetColumnDefsVendor() override {
    Ref<TAutoStatisticsColumns> vendor = Make<TAutoStatisticsColumns>();
    return Ref<IQZTuneColumnDefsVendor>(static_cast<IQZTuneColumnDefsVendor*>(vendor.get()));
  }
};

// A group port whose table computes statistics as it opens shows every group the statistics
// of the group's rows, on one thread and on several.
TEST_F(LoopNodes, AGroupPortsStatisticsFollowTheGroupsRows) {
  SetDataStatisticsFactory(&RowCountStatisticsFactory);
  struct TUnset {
    ~TUnset() { SetDataStatisticsFactory(nullptr); }
  } unset;
  AddKind<IQZLoopStatProbeTestVendor>(kStatProbeKind, Make<TStatProbeVendor>());
  TQZModelWorkFlow* flow = fUnit->WorkFlow();
  fSrc = AddNode(flow, "Src", kRowsKind);
  fProbeNode = AddNode(flow, "Probe", kStatProbeKind);
  Link(flow, fSrc, fProbeNode, "DataSource");
  TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit, fProbeNode, mvPublic, false);
  ASSERT_TRUE(item);
  DerivedVendorOf(item)->set_Targets(3);
  fLoopNode = AddNode(flow, "Loop", kLoopComponentVendorGuid);
  Loop()->set_ReferencedVendor(item->Vendor().get());
  Link(flow, fSrc, fLoopNode, "DataSource");
  Show(fUnit, "Src", static_cast<IQZDataSource*>(fTable.get()));
  std::vector<int64_t> ids;
  for (int64_t i = 1; i <= 5; ++i) ids.push_back(i);
  SetRows(ids, std::vector<std::string>(5, "K"));
  TQZLoopComponent* loop = LoopObject();
  loop->set_LoopKind(lkGroupProcessing);
  loop->set_GroupSize(2);
  GroupByPort();
  TQZThreadPool pool(2, -1);
  loop->SetThreadPool(&pool);
  loop->set_MaxThreadCount(2);
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel);
    loop->set_ParallelProcessing(parallel);
    fProbe.StatisticsRows.clear();
    // The group port's resets during the iterations are not reported as the node's.
    auto events = Make<TNodePortEvents>(fLoopNode);
    Ref<IQZDelegateConnectionCookie> cookie = fUnit->WorkFlow()->get_OnSocketStatusChange()->Advise(
        static_cast<IQZModelNodePortNotifyDelegate*>(events.get()));
    std::atomic<int> during{-1};
    fProbe.OnRun = [&](const std::string& process) {
      int none = -1;
      if (process.starts_with("Activating")) during.compare_exchange_strong(none, events->Count);
    };
    const size_t rows = Run().size();
    fProbe.OnRun = nullptr;
    UnadviseCookie(cookie, true);
    ASSERT_EQ(rows, 6u);
    EXPECT_GE(during, 0);
    EXPECT_EQ(events->Count, during) << "the group port's resets were reported";
    std::vector<int64_t> seen = fProbe.StatisticsRows;
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 2}));
    EXPECT_EQ(fLoopNode->Status(), mnsActive);
  }
}

// A parallel group run with stored configurations loads each group's configuration, then shows
// the group port the group's rows once: its statistics are computed once per group over the
// group's rows (rows 0-1, 2-3, 4 of five).
TEST_F(LoopNodes, AParallelGroupWithAStoredConfigurationShowsItsRowsOnce) {
  SetDataStatisticsFactory(&RowCountStatisticsFactory);
  struct TUnset {
    ~TUnset() { SetDataStatisticsFactory(nullptr); }
  } unset;
  AddKind<IQZLoopStatProbeTestVendor>(kStatProbeKind, Make<TStatProbeVendor>());
  TQZModelWorkFlow* flow = fUnit->WorkFlow();
  fSrc = AddNode(flow, "Src", kRowsKind);
  fProbeNode = AddNode(flow, "Probe", kStatProbeKind);
  Link(flow, fSrc, fProbeNode, "DataSource");
  TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit, fProbeNode, mvPublic, false);
  ASSERT_TRUE(item);
  DerivedVendorOf(item)->set_Targets(3);
  fLoopNode = AddNode(flow, "Loop", kLoopComponentVendorGuid);
  Loop()->set_ReferencedVendor(item->Vendor().get());
  Link(flow, fSrc, fLoopNode, "DataSource");
  std::vector<int64_t> ids;
  for (int64_t i = 1; i <= 5; ++i) ids.push_back(i);
  SetRows(ids, std::vector<std::string>(5, "K"));
  TQZLoopComponent* loop = LoopObject();
  loop->set_SaveOwnConfiguration(true);
  loop->set_LoopKind(lkGroupProcessing);
  loop->set_GroupSize(2);
  GroupByPort();
  TQZThreadPool pool(2, -1);
  loop->SetThreadPool(&pool);
  loop->set_MaxThreadCount(2);
  loop->set_ParallelProcessing(true);
  ASSERT_EQ(Run(nullptr, 0, pmTeach).size(), 6u);
  ASSERT_TRUE(loop->IterationConfigurations().HasStored());
  fProbe.ComputedRows.clear();
  ASSERT_EQ(Run().size(), 6u);
  std::vector<int64_t> groups;
  for (int64_t rows : fProbe.ComputedRows)
    if (rows >= 0 && rows < 5) groups.push_back(rows);
  std::sort(groups.begin(), groups.end());
  EXPECT_EQ(groups, (std::vector<int64_t>{1, 2, 2}));
}

// A post-tested loop under IgnoreErrors ends after its first failing iteration, with a failed
// status row for it: a failing first iteration runs once. Without IgnoreErrors the failure ends
// the run.
TEST_F(LoopNodes, APostTestedLoopEndsAfterAFailingIteration) {
  TQZModelWorkFlow* flow = fUnit->WorkFlow();
  TQZModelNode* source = AddNode(flow, "VariablesSource", testing::kVariablesSourceKind);
  TQZModelNode* twice = AddNode(flow, "Double", testing::kDoubleKind);
  Link(flow, source, twice, "Variables");
  TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit, twice, mvPublic, false);
  ASSERT_TRUE(item);
  DerivedVendorOf(item)->set_Targets(3);
  fLoopNode = AddNode(flow, "Loop", kLoopComponentVendorGuid);
  Ref<IQZLoopComponent> loop = Loop();
  loop->set_ReferencedVendor(item->Vendor().get());
  Link(flow, source, fLoopNode, "Variables");
  Show(fUnit, "VariablesSource", testing::Vars(fVariables));
  loop->set_IterationCount(1);
  auto run = [&] {
    Ref<IQZWorkItem> off =
        fUnit->WorkFlow()->DeactivateNode(static_cast<IQZModelNode*>(source), namSynchronous);
    if (off) off->WaitForAndRaise(kWaitInfinite);
    fUnit->WorkFlow()->ActivateAll(pmExecute, namSynchronous);
  };
  run();
  Ref<IQZVariable> a;
  Ref<IQZModelInputSocketItems> inputs = loop->get_InputSockets();
  for (int32_t i = 0; i < inputs->get_Count(); ++i)
    if (inputs->InputSocketItemAt(i)->get_Name() == "Variables")
      a = inputs->InputSocketItemAt(i)
              ->GetInputSocket()
              .As<IQZTuneVariablesSocket>()
              ->get_Variables()
              .As<IQZVariables>()
              ->get_Elements()
              ->FindVariableItem("A");
  Ref<IQZVariable> out = loop->get_InternalOutputSockets()
                             ->OutputSocketItemAt(0)
                             ->GetOutputSocket()
                             .As<IQZCustomVariablesOutputSocket>()
                             ->get_Variables()
                             ->get_Elements()
                             ->FindVariableItem("Twice");
  ASSERT_TRUE(a && out);
  struct TRefuse {
    explicit TRefuse(int64_t a) { testing::TDoubleEngine::RefusedA() = a; }
    ~TRefuse() { testing::TDoubleEngine::RefusedA() = std::numeric_limits<int64_t>::min(); }
  };
  // The loop variable gives A the iteration index; the condition never holds.
  loop->set_LoopKind(lkRepeat);
  loop->get_ConditionVariableLink()->set_Variable(out.get());
  loop->set_TerminateCondition(rtGreaterOrEqual);
  loop->set_CompareValue(Variant(int64_t{1000}));
  loop->get_LoopVariableLink()->set_Variable(a.get());
  loop->set_IgnoreErrors(true);
  for (int64_t refused : {0, 2}) {
    SCOPED_TRACE(refused);
    TRefuse refuse(refused);
    run();
    EXPECT_EQ(fLoopNode->LastActivateException(), nullptr);
    EXPECT_EQ(ChildCaptions(), Iterations(refused + 1));
    ASSERT_TRUE(LoopProcess());
    EXPECT_EQ(LoopProcess()->GetStatus(), ptpsCompleted);
    std::vector<TRow> status = Output(fUnit, 0);
    ASSERT_EQ(status.size(), static_cast<size_t>(refused + 2));
    EXPECT_EQ(status[0][0], "IterationId");
    for (int64_t i = 0; i < refused; ++i)
      EXPECT_EQ(status[static_cast<size_t>(i + 1)][1], "True") << i;
    const TRow& last = status.back();
    EXPECT_EQ(
        (TRow{last[0], last[1], last[2]}),
        (TRow{std::to_string(refused), "False", "A " + std::to_string(refused) + " refused"}));
  }
  loop->set_IgnoreErrors(false);
  {
    TRefuse refuse(0);
    EXPECT_EQ(ErrorOf([&] { run(); }), "A 0 refused");
    EXPECT_EQ(ChildCaptions(), Iterations(1));
    EXPECT_EQ(LoopProcess()->GetStatus(), ptpsError);
  }
  // A cancel of the loop's process from another thread after the check that lets iteration 2
  // go on and before it is taken: no iteration 2, the loop ends cancelled without an error.
  LoopObject()->SetBeforeIteration([&](int64_t index) {
    if (index != 2) return;
    Ref<IQZProgressTrackerProcess> process = LoopProcess();
    ASSERT_TRUE(process);
    std::thread([&] { process->CancelProcess(kNoStatuses); }).join();
  });
  EXPECT_EQ(ErrorOf([&] { run(); }), testing::kNoError);
  LoopObject()->SetBeforeIteration(nullptr);
  EXPECT_EQ(ChildCaptions(), Iterations(2));
  EXPECT_EQ(LoopProcess()->GetStatus(), ptpsExplicitCanceled);
}

// A group port that shows no table (its input is not linked) is named.
TEST_F(LoopNodes, AGroupPortWithoutATableIsNamed) {
  TQZModelWorkFlow* flow = fUnit->WorkFlow();
  fSrc = AddNode(flow, "Src", kRowsKind);
  fProbeNode = AddNode(flow, "Probe", kProbeKind);
  Link(flow, fSrc, fProbeNode, "DataSource");
  TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit, fProbeNode, mvPublic, false);
  ASSERT_TRUE(item);
  DerivedVendorOf(item)->set_Targets(3);
  fLoopNode = AddNode(flow, "Loop", kLoopComponentVendorGuid);
  Loop()->set_ReferencedVendor(item->Vendor().get());
  TQZLoopComponent* loop = LoopObject();
  loop->set_LoopKind(lkGroupProcessing);
  GroupByPort();
  EXPECT_EQ(ErrorOf([&] { Loop().As<IQZActivatable>()->ExecuteEx(nullptr); }),
            "\"DataSource\" port not configured");
}

// The process of an iteration: its cancel reaches the loop process when the loop runs on one
// thread (no further iteration starts), and stays the iteration's when it runs on several (the
// iteration another worker holds completes, no new one starts, the loop ends cancelled), for
// counted iterations and for groups.
TEST_F(LoopNodes, AnIterationsOwnCancelReachesTheLoopOnlyOnOneThread) {
  Build();
  SetRows({1, 2, 3, 4, 5, 6}, {"a", "b", "c", "d", "e", "f"});
  TQZLoopComponent* loop = LoopObject();
  TQZThreadPool pool(4, -1);
  loop->SetThreadPool(&pool);
  loop->set_IterationCount(6);
  loop->set_GroupSize(1);
  loop->set_MaxThreadCount(2);
  struct TCase {
    TQZLoopKind Kind;
    bool Parallel;
  };
  for (const TCase c : {TCase{lkFor, false}, {lkFor, true}, {lkGroupProcessing, true}}) {
    SCOPED_TRACE(::testing::Message() << int(c.Kind) << " " << c.Parallel);
    const bool parallel = c.Parallel;
    loop->set_LoopKind(c.Kind);
    if (c.Kind == lkGroupProcessing) GroupByPort();
    loop->set_ParallelProcessing(parallel);
    std::mutex lock;
    std::condition_variable changed;
    bool cancelled = false;
    std::atomic<int> runs{0};
    Ref<IQZProgressTrackerProcessInfo> first;  // the held iteration's process
    fProbe.OnIteration = [&](IQZProgressTrackerProcess* process) {
      const int k = ++runs;
      if (k == 1 && parallel) {
        // Holds its iteration until the other worker's iteration cancelled itself.
        std::unique_lock<std::mutex> hold(lock);
        first = Ref<IQZProgressTrackerProcessInfo>(process->get_ParentProcess());
        changed.wait_for(hold, std::chrono::seconds(30), [&] { return cancelled; });
      }
      if (k == 2) {
        process->CancelProcess(kNoStatuses);
        Ref<IQZProgressTrackerProcessInfo> other;
        {
          std::lock_guard<std::mutex> guard(lock);
          cancelled = true;
          other = first;
          changed.notify_all();
        }
        // The cancelled iteration goes on only once the held one has finished its work, so
        // the other worker chooses whether to take another index while this one still runs.
        for (int wait = 0; other && wait < 30000 && !IsTerminalStatus(other->GetStatus()); ++wait)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    Ref<IQZWorkItem> off =
        fUnit->WorkFlow()->DeactivateNode(static_cast<IQZModelNode*>(fSrc), namSynchronous);
    if (off) off->WaitForAndRaise(kWaitInfinite);
    EXPECT_NO_THROW(fUnit->WorkFlow()->ActivateAll(pmExecute, namSynchronous));
    fProbe.OnIteration = nullptr;
    EXPECT_EQ(runs, 2) << "no iteration starts after the cancel";
    ASSERT_TRUE(LoopProcess());
    EXPECT_EQ(LoopProcess()->GetStatus(), ptpsExplicitCanceled);
    EXPECT_EQ(fLoopNode->LastActivateException(), nullptr);
    std::vector<Ref<IQZProgressTrackerProcess>> iterations;
    LoopProcess()->GetChildProcesses(iterations);
    ASSERT_EQ(iterations.size(), 6u);
    std::map<TQZProgressTrackerProcessStatus, int> statuses;
    for (auto& p : iterations) ++statuses[p->GetStatus()];
    EXPECT_EQ(statuses[ptpsCompleted], 1) << "the first iteration, which ended before the cancel "
                                             "or while another worker's cancel went on";
    EXPECT_EQ(statuses[ptpsExplicitCanceled], 1);
  }
}

// The loop's ports follow the internal outputs' captions and the table output kind registered
// now: a renamed caption, or another kind, lays the port again.
TEST_F(LoopNodes, TheLoopsPortsFollowTheCaptionsAndTheKindOfTheOutputs) {
  Build();
  Ref<IQZModelOutputSocketItems> internal = Loop()->get_InternalOutputSockets();
  TQZObject* object = nullptr;
  ASSERT_TRUE(TryGetInterfaceObject(internal.get(), object));
  auto* items = dynamic_cast<TQZModelOutputSocketItems*>(object);
  ASSERT_TRUE(items);
  ASSERT_EQ(Loop()->get_OutputSockets()->OutputSocketItemAt(0)->get_DisplayName(),
            "Output data set");
  items->BeginUpdate();
  items->OutputItemAt(0)->SetDisplayName("Rows of the iteration");
  items->EndUpdate();
  EXPECT_EQ(Loop()->get_OutputSockets()->OutputSocketItemAt(0)->get_DisplayName(),
            "Rows of the iteration");

  const TGUID kind = IQZDataSetOutputSocketDefVendor::IID;
  TQZVendorsLocator* defs = ModelOutputSocketDefVendors().GetLocator();
  Ref<IUnknown> registered;
  ASSERT_TRUE(defs->FindObject(kind, registered));
  Ref<TQZDataSetOutputSocketDefVendor> other = Make<TQZDataSetOutputSocketDefVendor>();
  struct TRestore {
    TQZVendorsLocator* Defs;
    TGUID Kind;
    Ref<IUnknown> Registered;
    ~TRestore() {
      Defs->Withdraw(Kind);
      RegisterVendorInLocator(Defs, Kind, Registered.get());
    }
  } restore{defs, kind, registered};
  // Withdrawn, the registered kind may be registered again afterwards.
  defs->Withdraw(kind);
  RegisterVendorInLocator(defs, kind, static_cast<IQZDataSetOutputSocketDefVendor*>(other.get()));
  items->BeginUpdate();
  items->EndUpdate();
  Ref<IQZModelOutputSocket> port =
      Loop()->get_OutputSockets()->OutputSocketItemAt(0)->GetOutputSocket();
  ASSERT_TRUE(port);
  EXPECT_EQ(port->GetOutputSocketDefVendor().As<IUnknown>().get(),
            Ref<IQZDataSetOutputSocketDefVendor>(other.get()).As<IUnknown>().get());
}

// Without a table output kind the loop offers no table ports, nor the status port, and takes a
// change of the source's outputs without raising, every time; once a kind is there again the
// ports come back.
TEST_F(LoopNodes, WithoutATableOutputKindTheLoopOffersNoPorts) {
  Build();
  Ref<IQZModelOutputSocketItems> internal = Loop()->get_InternalOutputSockets();
  TQZObject* object = nullptr;
  ASSERT_TRUE(TryGetInterfaceObject(internal.get(), object));
  auto* items = dynamic_cast<TQZModelOutputSocketItems*>(object);
  ASSERT_TRUE(items);
  TQZLoopComponent* loop = LoopObject();
  loop->set_IgnoreErrors(true);
  ASSERT_EQ(loop->get_OutputSockets()->get_Count(), 2);
  const TGUID kind = IQZDataSetOutputSocketDefVendor::IID;
  TQZVendorsLocator* defs = ModelOutputSocketDefVendors().GetLocator();
  Ref<IUnknown> registered;
  ASSERT_TRUE(defs->FindObject(kind, registered));
  struct TRestore {
    TQZVendorsLocator* Defs;
    TGUID Kind;
    Ref<IUnknown> Registered;
    bool Done = false;
    void Now() {
      if (std::exchange(Done, true)) return;
      Defs->Withdraw(Kind);
      RegisterVendorInLocator(Defs, Kind, Registered.get());
    }
    ~TRestore() { Now(); }
  } restore{defs, kind, registered};
  defs->Withdraw(kind);
  auto change = [&] {
    items->BeginUpdate();
    items->EndUpdate();
  };
  for (int time = 0; time < 2; ++time) {
    SCOPED_TRACE(time);
    EXPECT_EQ(ErrorOf(change), testing::kNoError);
    EXPECT_EQ(loop->get_OutputSockets()->get_Count(), 0);
  }
  EXPECT_EQ(ErrorOf([&] { loop->set_IgnoreErrors(false); }), testing::kNoError);
  EXPECT_EQ(ErrorOf([&] { loop->set_IgnoreErrors(true); }), testing::kNoError);
  EXPECT_EQ(loop->get_OutputSockets()->get_Count(), 0);
  restore.Now();
  change();
  EXPECT_EQ(loop->get_OutputSockets()->get_Count(), 2);
}

}  // namespace

struct IQZLoopTreeProbeTestVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZLoopTreeProbeTestVendor, IQZModelComponentEngineVendor,
               "{5B0E7A31-2C94-4F6D-8E13-9A4C0D7B2E66}", "QZ_Test")
};

namespace {

const TGUID kTreeProbeKind = Guid("{5B0E7A31-2C94-4F6D-8E13-9A4C0D7B2E67}");

// The probe with an optional data-tree input "DataTree" besides its table.
class TTreeProbeVendor
    : public TQZDataSourceEngineVendorOf<IQZLoopTreeProbeTestVendor, TProbeEngine> {
  QZ_CLASS(TTreeProbeVendor, TQZDataSourceModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }

 protected:
  void BuildInputSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                            Ref<IQZModelInputSocketDef>& def) override {
    TQZDataSourceModelComponentEngineVendor::BuildInputSocketDefs(inputs, def);
    Ref<IQZModelInputSocketDefVendor> found;
    ModelInputSocketDefVendorsLocator()->GetObject(IQZTuneDataTreeSocketDefVendor::IID, found);
    Ref<IQZTuneDataTreeSocketDefBuilder> tree =
        QueryInterfaceOrRaise<IQZTuneDataTreeSocketDefVendor>(found)
            ->GetTuneDataTreeSocketDefFactory()
            ->CreateTuneDataTreeSocketDef();
    tree->set_Optional(true);
    Ref<IQZModelInputSocketDefItemBuilder> item = inputs->get_Add();
    item->set_Name(kDataTreePortName);
    item->set_DisplayName(kInputDataTreeCaption);
    item->set_SocketDef(tree.As<IQZModelInputSocketDef>().get());
  }
};

// A parallel loop's worker copies leave an unlinked input of a kind they cannot copy unlinked
// and give the rows of one thread; a linked one fails the run with the port's name.
TEST_F(LoopNodes, WorkerCopiesRefuseOnlyALinkedInputOfAnotherKind) {
  AddKind<IQZLoopTreeProbeTestVendor>(kTreeProbeKind, Make<TTreeProbeVendor>());
  TQZModelWorkFlow* flow = fUnit->WorkFlow();
  fSrc = AddNode(flow, "Src", kRowsKind);
  fProbeNode = AddNode(flow, "Probe", kTreeProbeKind);
  Link(flow, fSrc, fProbeNode, "DataSource");
  TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit, fProbeNode, mvPublic, false);
  ASSERT_TRUE(item);
  DerivedVendorOf(item)->set_Targets(3);
  fLoopNode = AddNode(flow, "Loop", kLoopComponentVendorGuid);
  Loop()->set_ReferencedVendor(item->Vendor().get());
  ASSERT_TRUE(fLoopNode->ModelInputPorts()->FindInputPortByName(kDataTreePortName));
  Link(flow, fSrc, fLoopNode, "DataSource");
  Show(fUnit, "Src", static_cast<IQZDataSource*>(fTable.get()));
  TQZLoopComponent* loop = LoopObject();
  TQZThreadPool pool(4, -1);
  loop->SetThreadPool(&pool);
  loop->set_AppendIterationIdentifiers(true);
  loop->set_IterationCount(4);
  loop->set_ParallelProcessing(true);
  loop->set_MaxThreadCount(2);
  EXPECT_EQ(OrderedBy(Run(), "IterationId"), Expected(4));
  EXPECT_EQ(loop->LastWorkerCount(), 2);
  EXPECT_EQ(fLoopNode->LastActivateException(), nullptr);

  TQZModelNode* tree = AddNode(flow, "TreeSource", testing::kTreeSourceKind);
  Link(flow, tree, fLoopNode, kDataTreePortName);
  Show(fUnit, "TreeSource", fTownsTree->DataTreeIntf());
  EXPECT_EQ(ErrorOf([&] { Run(); }), "Unsupported \"DataTree\" port type");
}

}  // namespace

struct IQZLoopAccessProbeTestVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZLoopAccessProbeTestVendor, IQZModelComponentEngineVendor,
               "{5B0E7A31-2C94-4F6D-8E13-9A4C0D7B2E68}", "QZ_Test")
};

namespace {

const TGUID kAccessProbeKind = Guid("{5B0E7A31-2C94-4F6D-8E13-9A4C0D7B2E69}");

// What the access reference of a component initialized from now on answers.
enum class TAccessAnswer { Full, None, NoOutputs };
std::atomic<TAccessAnswer> gAccessAnswer{TAccessAnswer::Full};
std::atomic<int32_t> gOutputsRefused{0};

// An access reference that answers no port access for the output ports.
class TNoOutputsAccess : public TQZModelComponentAccessReference {
  QZ_CLASS(TNoOutputsAccess, TQZModelComponentAccessReference)

 public:
  Ref<IQZModelSocketAccessReference> GetSocketAccessReference(IQZModelSocket* ASocket) override {
    if (ASocket && ASocket->get_SocketType() == stOutput) {
      ++gOutputsRefused;
      return nullptr;
    }
    return TQZModelComponentAccessReference::GetSocketAccessReference(ASocket);
  }
};

// The probe's component, whose Initialize answers as gAccessAnswer says at that moment.
class TAccessProbeComponent : public TQZModelCommonComponent {
  QZ_CLASS(TAccessProbeComponent, TQZModelCommonComponent)

 public:
  using TQZModelCommonComponent::TQZModelCommonComponent;
  Ref<IQZModelComponentAccessReference> Initialize(IUnknown* Context) override {
    Ref<IQZModelComponentAccessReference> access = TQZModelCommonComponent::Initialize(Context);
    switch (gAccessAnswer.load()) {
      case TAccessAnswer::None:
        return nullptr;
      case TAccessAnswer::NoOutputs:
        return FindOrCreateReference<TNoOutputsAccess>(this).As<IQZModelComponentAccessReference>();
      case TAccessAnswer::Full:
        break;
    }
    return access;
  }
};

class TAccessProbeKind : public TQZModelCommonComponentVendor {
  QZ_CLASS(TAccessProbeKind, TQZModelCommonComponentVendor)

 public:
  using TQZModelCommonComponentVendor::TQZModelCommonComponentVendor;
  Ref<IUnknown> DoCreateInstance(const TGUID&) override {
    Ref<TAccessProbeComponent> component =
        Make<TAccessProbeComponent>(static_cast<IQZModelCommonComponentVendor*>(this));
    return Ref<IUnknown>(static_cast<IQZModelCommonComponent*>(component.get()));
  }
};

class TAccessProbeVendor
    : public TQZDataSourceEngineVendorOf<IQZLoopAccessProbeTestVendor, TProbeEngine> {
  QZ_CLASS(TAccessProbeVendor, TQZDataSourceModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
};

// An output of the source's component that its access reference answers no port access for
// fails the run with the port's name before the iteration's engine runs: in the loop's own
// component, and in the copies of a parallel run (the copy's error inside the parallel one).
TEST_F(LoopNodes, AnInternalOutputWithoutAccessIsNamed) {
  struct TRestore {
    ~TRestore() { gAccessAnswer = TAccessAnswer::Full; }
  } restore;
  Ref<TAccessProbeVendor> engineVendor = Make<TAccessProbeVendor>();
  fRoot->Place(engineVendor->get_Scope().get());
  IQZModelComponentEngineVendor* intf =
      static_cast<IQZLoopAccessProbeTestVendor*>(engineVendor.get());
  Ref<TAccessProbeKind> kind = Make<TAccessProbeKind>(intf);
  fEngineVendors.push_back(Ref<IUnknown>(intf));
  fKinds.push_back(kind);
  fVendors->Vendors[kAccessProbeKind] =
      Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(kind.get()));

  // The rows of three iterations over the three rows of SetUp.
  std::vector<TRow> rows = Expected(3);
  for (TRow& row : rows) row.pop_back();
  const std::string refused = "\"DataSource\" port not configured";
  struct Case {
    const char* Name;
    TAccessAnswer Answer;
    bool Parallel;
    bool Fails;
  };
  const Case cases[] = {
      {"every port answered, one thread", TAccessAnswer::Full, false, false},
      {"every port answered, copies", TAccessAnswer::Full, true, false},
      {"no access reference, one thread", TAccessAnswer::None, false, true},
      {"no output access, one thread", TAccessAnswer::NoOutputs, false, true},
      {"no output access, copies", TAccessAnswer::NoOutputs, true, true},
  };
  std::atomic<int32_t> iterations{0};
  std::atomic<bool> awaitRefusal{false};
  // Only the loop's own component reaches its engine here: with copies that fail, its first
  // iteration waits until a copy has met the output it cannot reach.
  fProbe.OnIteration = [&](IQZProgressTrackerProcess*) {
    ++iterations;
    for (int i = 0; awaitRefusal && gOutputsRefused == 0 && i < 10000; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    gAccessAnswer = TAccessAnswer::Full;
    gOutputsRefused = 0;
    fUnit = NewUnit();
    TQZModelWorkFlow* flow = fUnit->WorkFlow();
    fSrc = AddNode(flow, "Src", kRowsKind);
    fProbeNode = AddNode(flow, "Probe", kAccessProbeKind);
    Link(flow, fSrc, fProbeNode, "DataSource");
    TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit, fProbeNode, mvPublic, false);
    ASSERT_TRUE(item);
    DerivedVendorOf(item)->set_Targets(3);
    fLoopNode = AddNode(flow, "Loop", kLoopComponentVendorGuid);
    TQZLoopComponent* loop = LoopObject();
    TQZThreadPool pool(2, -1);
    loop->SetThreadPool(&pool);
    loop->set_IterationCount(3);
    loop->set_ParallelProcessing(c.Parallel);
    loop->set_MaxThreadCount(c.Parallel ? 2 : -1);
    // On one thread the loop's own component answers as the case says; with copies only the
    // copies the run makes do. The source node's component answers every port throughout.
    if (!c.Parallel) gAccessAnswer = c.Answer;
    Loop()->set_ReferencedVendor(item->Vendor().get());
    gAccessAnswer = c.Answer;
    Link(flow, fSrc, fLoopNode, "DataSource");
    Show(fUnit, "Src", static_cast<IQZDataSource*>(fTable.get()));
    iterations = 0;
    awaitRefusal = c.Parallel && c.Fails;
    if (!c.Fails) {
      EXPECT_EQ(Run(), rows);
      EXPECT_EQ(iterations, 3);
      if (c.Parallel) {
        EXPECT_EQ(loop->LastWorkerCount(), 2);
      }
    } else if (!c.Parallel) {
      EXPECT_EQ(ErrorOf([&] { Run(); }), refused);
      EXPECT_EQ(iterations, 0);
    } else {
      std::string outer = testing::kNoError;
      std::string inner;
      try {
        Run();
      } catch (const Exception& e) {
        outer = e.Message();
        if (e.InnerException()) inner = e.InnerException()->Message();
      }
      EXPECT_EQ(outer, "Error occurred while parallel loop processing");
      EXPECT_EQ(inner, refused);
      EXPECT_GT(gOutputsRefused, 0);
    }
    awaitRefusal = false;
    loop->SetThreadPool(nullptr);
  }
}

// The loop's stored settings with the execute node's, pinned as text: a new object writes the
// node's flag alone (the defaults are not stored), one with other values every attribute in the
// scheme's order; an element without the attributes (an older file) loads the defaults.
TEST(LoopStoredSettings, TheStoredFormOfTheDefaultsAndOfOtherValues) {
  RegisterModelControlModule();
  auto fresh = Make<TQZLoopStoredSettings>();
  const std::string defaults =
      testing::SaveObjectXml("Loop", static_cast<IQZConfigPersistEx*>(fresh.get()));
  EXPECT_EQ(defaults,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Loop SaveOwnConfiguration=\"false\" "
            "GroupDataSourceSocketGuid=\"00000000-0000-0000-0000-000000000000\"/>\n");

  auto set = Make<TQZLoopStoredSettings>();
  set->ReferencedVendorGuid = Guid("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  set->SaveOwnConfiguration = true;
  set->LoopKind = lkGroupProcessing;
  set->IterationCount = 7;
  set->TerminateCondition = rtGreater;
  set->CompareValue = Variant(int32_t{3});
  set->WriteCompareValue = true;
  set->GroupProcessingKind = gpkGroupByUniqueValues;
  set->GroupSize = 12;
  set->GroupCount = 4;
  set->GroupDataSourceSocketGuid = Guid("{1F2E3D4C-5B6A-4978-8796-A5B4C3D2E1F0}");
  set->ParallelProcessing = true;
  set->MaxThreadCount = 3;
  set->AppendIterationIdentifiers = true;
  set->IgnoreErrors = true;
  const std::string values =
      testing::SaveObjectXml("Loop", static_cast<IQZConfigPersistEx*>(set.get()));
  EXPECT_EQ(values,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Loop "
            "ReferencedVendorGuid=\"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9\" "
            "SaveOwnConfiguration=\"true\" LoopKind=\"lkGroupProcessing\" IterationCount=\"7\" "
            "TerminateCondition=\"rtGreater\" GroupProcessingKind=\"gpkGroupByUniqueValues\" "
            "GroupSize=\"12\" GroupCount=\"4\" "
            "GroupDataSourceSocketGuid=\"1f2e3d4c-5b6a-4978-8796-a5b4c3d2e1f0\" "
            "ParallelProcessing=\"true\" MaxThreadCount=\"3\" AppendIterationIdentifiers=\"true\" "
            "IgnoreErrors=\"true\" CompareValue.VarType=\"vrtInteger\" CompareValue=\"3\"/>\n");

  auto back = Make<TQZLoopStoredSettings>();
  testing::LoadObjectXml("Loop", static_cast<IQZConfigPersistEx*>(back.get()), values);
  back->WriteCompareValue = true;  // the component's part
  EXPECT_EQ(testing::SaveObjectXml("Loop", static_cast<IQZConfigPersistEx*>(back.get())), values);
  EXPECT_EQ(back->CompareValue, Variant(int32_t{3}));

  // An element of an older version without the attributes: every one of them is reset.
  testing::LoadObjectXml("Loop", static_cast<IQZConfigPersistEx*>(back.get()),
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Loop/>\n");
  back->WriteCompareValue = false;
  EXPECT_EQ(testing::SaveObjectXml("Loop", static_cast<IQZConfigPersistEx*>(back.get())), defaults);
  EXPECT_EQ(back->ReferencedVendorGuid, TGUID{});
  EXPECT_EQ(back->GroupDataSourceSocketGuid, TGUID{});
  EXPECT_EQ(back->IterationCount, LoopDefaultIterationCount);
  EXPECT_TRUE(back->CompareValue.IsEmpty());
}

}  // namespace
}  // namespace qz
