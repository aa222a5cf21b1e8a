// The table engine base with several outputs: output names and captions by the engine class,
// the definitions its vendor builds, the index error, computed columns per output, renewed
// subscriptions and the run's process.
#include "model/engines/multi_output_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "core/values/batch_read.h"
#include "model/engines/testing/dataset_engine_fixtures.h"

namespace qz {

// Adds no methods of its own: what sets it apart from the next interface is the GUID, and
// TTestVendor takes it as Intf.
struct IQZSplitTestEngineVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZSplitTestEngineVendor, IQZModelComponentEngineVendor,
               "{E7A20100-0000-4000-8000-000000000002}", "QZ_Test")
};
struct IQZSingleSplitTestEngineVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZSingleSplitTestEngineVendor, IQZModelComponentEngineVendor,
               "{E7A20100-0000-4000-8000-000000000003}", "QZ_Test")
};

namespace {

using testing::ErrorOf;

// Output i (of three) computes "v" = a * 10 + i (token 3) from the input column "a".
class TSplitEngine : public TQZDataSourceMultiOutputModelComponentEngine {
  // The names, captions and abstract method errors the tests expect come from the engine class, so
  // each test engine declares itself here under its own name.
  QZ_CLASS(TSplitEngine, TQZDataSourceMultiOutputModelComponentEngine)

 public:
  using TQZDataSourceMultiOutputModelComponentEngine::TQZDataSourceMultiOutputModelComponentEngine;
  // Shadows the base's single-output layout. Numbered(3) is what gives the suffixes _1 to _3 in
  // the port names and 1 to 3 in the captions, while the output indexes passed to the methods
  // below run from 0 to 2.
  static TQZOutputLayout OutputLayout() { return TQZOutputLayout::Numbered(3); }

  // Read inside ExecuteEngine, so a test sets it before calling ExecuteEx.
  bool CancelInRun = false;
  bool OwnProgress = false;                                // CheckStartProgress clears Start
  // Starts as ptpsError, so a run that never reached ExecuteEngine, or had no process, can't be
  // mistaken for one that saw a started or a not started process.
  TQZProgressTrackerProcessStatus SeenStatus = ptpsError;  // the process's during the run
  // The answer of GetProxyColumnsBornResult, which reaches a caller as the changed flag of
  // GenerateProxyColumnInfos.
  bool BornResult = false;
  std::vector<int32_t> Borns;  // the outputs whose columns were born, in order
  int Invalidations = 0;
  // Stays -1 until a run, which keeps "never executed" apart from the 0 columns a run is expected
  // to see.
  int ProxyColumnsSeen = -1;

  // Needs fA, so values can be read only after ExecuteEngine has taken the reader. When the input
  // has no value the answer is false and no arithmetic is done. With a = 4, output 0 gives 40 and
  // output 2 gives 42. The column token is ignored because each output computes a single column.
  bool GetValueAsInteger(int32_t output, int64_t row, int32_t, int64_t& value) override {
    if (!fA->GetValueAsInteger(row, value)) return false;
    value = value * 10 + output;
    return true;
  }
  // Nullness depends on the input row alone, so a null in "a" is null in all three outputs.
  bool IsValueNull(int32_t, int64_t row, int32_t) override { return fA->IsNull(row); }

 protected:
  bool GetProxyColumnsBornResult(int32_t, IQZDeriveProxyColumnInfosBuilder*,
                                 TQZGenerateProxyMode) override {
    return BornResult;
  }
  // Records the output before adding its column, so Borns shows both how often and in which order
  // the outputs were asked.
  void DoProxyColumnsBorn(int32_t output, IQZDeriveProxyColumnInfosBuilder* builder,
                          TQZGenerateProxyMode) override {
    Borns.push_back(output);
    builder->AddColumnType(3, "v", "", dtInteger, prtOptional);
  }
  void CheckStartProgress(bool& start) override {
    if (OwnProgress) start = false;
  }
  // The order matters: the status is noted before the cancel can change it, and the reader is
  // taken before the early return, so both kinds of run leave fA set.
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader* columns) override {
    ProxyColumnsSeen = columns->Count();
    Ref<IQZProgressTrackerProcess> process = GetExecutionContext();
    SeenStatus = process ? process->GetStatus() : ptpsError;
    Ref<IQZTuneDataSource> input = InputDataSource();
    // The column is looked up by name in each run, so a replaced input table is read at its own
    // column position.
    input->GetColumnReader(testing::ColumnIndex(input.get(), "a"), fA);
    if (!CancelInRun) return;
    // Cancel comes from the control side of the process. The engine then learns of it as a working
    // kind would, by Step answering false, and ends the process with CancelProcess.
    process.As<IQZProgressTrackerProcessControl>()->Cancel();
    if (!process->Step(1)) process->CancelProcess(kNoStatuses);
  }
  // Dropping fA ends the engine's hold on the input's reader. From here until the next
  // ExecuteEngine no output value can be computed.
  void ReleaseResults() override {
    TQZDataSourceMultiOutputModelComponentEngine::ReleaseResults();
    fA = nullptr;
  }
  // Only counts on the way through; the inherited call still has to run, since the ports' own
  // state depends on it.
  void InvalidateOutputs() override {
    ++Invalidations;
    TQZDataSourceMultiOutputModelComponentEngine::InvalidateOutputs();
  }

 private:
  // The one reader of input column "a", shared by all outputs.
  Ref<IQZValuesReader> fA;
};

// The base's layout: one output.
class TSingleEngine : public TQZDataSourceMultiOutputModelComponentEngine {
  QZ_CLASS(TSingleEngine, TQZDataSourceMultiOutputModelComponentEngine)

 public:
  using TQZDataSourceMultiOutputModelComponentEngine::TQZDataSourceMultiOutputModelComponentEngine;
};

// What both test vendors have in common. It carries no QZ_CLASS, so each concrete vendor declares
// its own class name.
template <Interface Intf, class Engine>
class TTestVendor : public TQZDataSourceMultiOutputEngineVendorOf<Intf, Engine> {
 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceMultiOutputModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
};
class TSplitVendor : public TTestVendor<IQZSplitTestEngineVendor, TSplitEngine> {
  QZ_CLASS(TSplitVendor, TQZDataSourceMultiOutputModelComponentEngineVendor)
};
class TSingleVendor : public TTestVendor<IQZSingleSplitTestEngineVendor, TSingleEngine> {
  QZ_CLASS(TSingleVendor, TQZDataSourceMultiOutputModelComponentEngineVendor)
};

class MultiOutputEngine : public testing::DataSetEngineFixture {
 protected:
  // Returns a raw pointer that stays valid because fVendors holds a reference until TearDown. The
  // cast goes by way of Intf to name one path to the IQZModelComponentEngineVendor base.
  template <class V, Interface Intf>
  IQZModelComponentEngineVendor* NewVendor() {
    Ref<V> v = Make<V>();
    fRoot->Place(v->Scope()->AsScope());
    fVendors.emplace_back(static_cast<IQZModelComponentEngineVendor*>(static_cast<Intf*>(v.get())));
    return fVendors.back().get();
  }
  // Makes another vendor on each call, so components built through it don't share one.
  IQZModelComponentEngineVendor* Split() {
    return NewVendor<TSplitVendor, IQZSplitTestEngineVendor>();
  }
  // The fixture is torn down while the vendors are still held; they are let go last.
  void TearDown() override {
    DataSetEngineFixture::TearDown();
    fVendors.clear();
  }
  // A three-output component with its input linked and opened on a fresh table. Tests reach that
  // table as fTables.back() to report a change in it.
  Ref<IQZModelComponent> Linked(const std::vector<Variant>& values) {
    Ref<IQZModelComponent> c = NewComponent(Split());
    LinkInput(c.get(), "DataSource", testing::AsSource(NumbersTable(values)));
    OpenInput(c.get(), "DataSource");
    return c;
  }

  std::vector<Ref<IQZModelComponentEngineVendor>> fVendors;
};

// The same names and captions are checked on the engine's ports and on the vendor's socket
// definitions, and the component must have as many sockets, so the three can't drift apart.
TEST_F(MultiOutputEngine, TheEngineClassNamesAndCaptionsItsOutputs) {
  struct TCase {
    const char* Name;
    IQZModelComponentEngineVendor* Vendor;
    std::vector<std::string> Names, Captions;
    // Whether an output also carries the input's own columns. Of several outputs only the first
    // does.
    std::vector<bool> Through;
  };
  const std::vector<TCase> cases = {
      {"one output",
       NewVendor<TSingleVendor, IQZSingleSplitTestEngineVendor>(),
       {"DataSource"},
       {"Output data set"},
       {true}},
      {"three outputs",
       Split(),
       {"DataSource_1", "DataSource_2", "DataSource_3"},
       {"Output data set 1", "Output data set 2", "Output data set 3"},
       {true, false, false}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    Ref<IQZModelComponent> c = NewComponent(k.Vendor);
    Ref<IQZModelComponentEngine> engine = c->get_Engine();
    Ref<IQZModelEngineOutputPortItems> ports = engine->get_OutputPorts();
    Ref<IQZModelOutputSocketDefItems> defs = k.Vendor->get_OutputSocketDefs();
    // The counts are asserted, not just expected, because the loop below indexes up to the
    // expected size.
    ASSERT_EQ(ports->get_Count(), static_cast<int32_t>(k.Names.size()));
    ASSERT_EQ(defs->get_Count(), static_cast<int32_t>(k.Names.size()));
    ASSERT_EQ(c->get_OutputSockets()->get_Count(), static_cast<int32_t>(k.Names.size()));
    for (size_t i = 0; i < k.Names.size(); ++i) {
      const auto at = static_cast<int32_t>(i);
      EXPECT_EQ(ports->PortItemAt(at)->get_Name(), k.Names[i]);
      EXPECT_EQ(ports->PortItemAt(at)->get_DisplayName(), k.Captions[i]);
      EXPECT_EQ(defs->OutputSocketDefItemAt(at)->get_Name(), k.Names[i]);
      EXPECT_EQ(defs->OutputSocketDefItemAt(at)->get_DisplayName(), k.Captions[i]);
      EXPECT_EQ(defs->OutputSocketDefItemAt(at)
                    ->get_SocketDef()
                    .As<IQZDerivedDataSourceOutputSocketDef>()
                    ->get_GenerateThroughColumns(),
                k.Through[i]);
      // Each output's view takes the input table through its socket coupler.
      EXPECT_TRUE(OutputView(c.get(), at));
    }
    // The input side doesn't depend on the output layout, so both cases expect the same two ports
    // in the same order.
    Ref<IQZModelEngineInputPortItems> inputs = engine->get_InputPorts();
    ASSERT_EQ(inputs->get_Count(), 2);
    EXPECT_EQ(inputs->PortItemAt(0)->get_Name(), "DataSource");
    EXPECT_EQ(inputs->PortItemAt(0)->get_DisplayName(), "Input data source");
    EXPECT_EQ(inputs->PortItemAt(1)->get_Name(), "ControlVariables");
  }
}

TEST_F(MultiOutputEngine, AnOutputOutsideTheEnginesOutputsRaisesTheIndexError) {
  Ref<IQZModelComponent> c = NewComponent(Split());
  TSplitEngine* e = EngineOf<TSplitEngine>(c.get());
  Ref<IQZDerivedDataSource> view;
  // Both ends of the valid range, followed by the first index beyond each end.
  for (int32_t i : {0, 2}) {
    e->GetOutputDerivedDataSource(i, view);
    EXPECT_TRUE(view);
  }
  for (int32_t i : {3, -1})
    EXPECT_EQ(ErrorOf([&] { e->GetOutputDerivedDataSource(i, view); }),
              "Index value " + std::to_string(i) +
                  " of \"OutputDataSource\" parameter is out of [0; 2] range");
}

// The rows are 1, null and 4, so each output should give 10 + output, null and 40 + output.
TEST_F(MultiOutputEngine, EveryOutputReadsItsComputedColumnWithItsIndex) {
  Ref<IQZModelComponent> c = Linked({Variant(int64_t{1}), Variant::Null(), Variant(int64_t{4})});
  TSplitEngine* e = EngineOf<TSplitEngine>(c.get());
  e->BroadcastPortState(2);
  Ref<IQZProgressTrackerProcess> p = NewProcess();
  e->ExecuteEx(p.get());
  EXPECT_EQ(static_cast<int>(p->GetStatus()), static_cast<int>(ptpsCompleted));
  EXPECT_EQ(e->ProxyColumnsSeen, 0);  // the kind adds no cookies to the list
  // One birth per output, in output order: none is skipped or asked twice.
  EXPECT_EQ(e->Borns, (std::vector<int32_t>{0, 1, 2}));
  for (int32_t output = 0; output < 3; ++output) {
    SCOPED_TRACE(output);
    TQZDerivedDataSource* view = OpenOutput(c.get(), output);
    ASSERT_EQ(view->get_RowCount(), 3);
    EXPECT_EQ(testing::ColumnIndex(view, "a") >= 0, output == 0);  // through columns: first only
    Ref<IQZValuesReader> reader;
    view->GetColumnReader(testing::ColumnIndex(view, "v"), reader);
    int64_t v = 0;
    ASSERT_TRUE(reader->GetValueAsInteger(2, v));
    EXPECT_EQ(v, 40 + output);
    EXPECT_TRUE(reader->IsNull(1));
    std::vector<int64_t> block(3);
    std::vector<uint8_t> nulls(3);
    // Row 1 is null, so its flag is 1 and its value slot is 0. For output 2 the block is 12, 0,
    // 42.
    EXPECT_EQ(ReadIntegerBatch(*reader, 0, block, nulls), 1);
    EXPECT_EQ(block, (std::vector<int64_t>{10 + output, 0, 40 + output}));
    EXPECT_EQ(nulls, (std::vector<uint8_t>{0, 1, 0}));
  }
  // The reader variable of each pass is gone by now, yet three readers are still live: the open
  // views hold them.
  EXPECT_EQ(e->LiveReaderCount(), 3u);
  // Released readers no longer reach the engine.
  Ref<IQZValuesReader> kept;
  TQZDerivedDataSource* first = OutputView(c.get(), 0);
  first->GetColumnReader(testing::ColumnIndex(first, "v"), kept);
  // Closing the view takes its reader out of the engine's count even though kept still refers to
  // it. The reader object survives, but calls on it raise an error instead of reaching the engine.
  first->Close();
  EXPECT_EQ(e->LiveReaderCount(), 2u);
  EXPECT_EQ(ErrorOf([&] { kept->IsNull(0); }),
            "Reference to GetIsNull function must be initialized");
}

TEST_F(MultiOutputEngine, RepeatedSyncPortsKeepOneSubscriptionPerOutput) {
  Ref<IQZModelComponent> c = Linked({Variant(int64_t{1})});
  TSplitEngine* e = EngineOf<TSplitEngine>(c.get());
  e->BornResult = true;
  // If a sync added a subscription instead of keeping the existing one, Borns would list output 1
  // several times and a single Touch would invalidate more than once.
  for (int i = 0; i < 10; ++i) e->SyncPorts();
  bool changed = false;
  OutputView(c.get(), 1)->GenerateProxyColumnInfos(gpmGenerate, changed);
  EXPECT_EQ(e->Borns, (std::vector<int32_t>{1}));
  EXPECT_TRUE(changed);  // the born result the kind answers
  // Linking and syncing may already have counted some, so the count starts again just before the
  // change.
  e->Invalidations = 0;
  fTables.back()->Touch();
  EXPECT_EQ(e->Invalidations, 1);
}

TEST_F(MultiOutputEngine, AChangeOfTheInputInvalidatesEveryOutputPort) {
  Ref<IQZModelComponent> c = Linked({Variant(int64_t{1})});
  TSplitEngine* e = EngineOf<TSplitEngine>(c.get());
  Ref<IQZModelEngineOutputPortItems> ports = e->get_OutputPorts();
  ASSERT_EQ(ports->get_Count(), 3);
  auto required = [&] {
    std::vector<bool> got;
    for (int32_t i = 0; i < ports->get_Count(); ++i)
      got.push_back(
          ports->PortItemAt(i)->get_Port().As<IQZModelEngineOutputPort>()->get_SyncRequired());
    return got;
  };
  // Brings every port to a state where no sync is required, so the later true values can come only
  // from the touched table.
  e->BroadcastPortState(2);
  EXPECT_EQ(required(), (std::vector<bool>{false, false, false}));
  fTables.back()->Touch();
  EXPECT_EQ(required(), (std::vector<bool>{true, true, true}));
}

TEST_F(MultiOutputEngine, ACancelledRunStaysCancelled) {
  Ref<IQZModelComponent> c = Linked({Variant(int64_t{1})});
  TSplitEngine* e = EngineOf<TSplitEngine>(c.get());
  e->CancelInRun = true;
  Ref<IQZProgressTrackerProcess> p = NewProcess();
  e->ExecuteEx(p.get());
  EXPECT_EQ(static_cast<int>(p->GetStatus()), static_cast<int>(ptpsExplicitCanceled));
  // Cancelling ends the run but doesn't detach the input.
  EXPECT_TRUE(e->InputDataSource());
}

// The run's process starts open-ended unless the kind clears Start to start its own; either
// way the run completes it.
TEST_F(MultiOutputEngine, AKindThatStartsItsOwnProgressFindsTheProcessNotStarted) {
  for (bool own : {false, true}) {
    SCOPED_TRACE(own ? "own progress" : "the base's");
    Ref<IQZModelComponent> c = Linked({Variant(int64_t{1})});
    TSplitEngine* e = EngineOf<TSplitEngine>(c.get());
    e->OwnProgress = own;
    Ref<IQZProgressTrackerProcess> p = NewProcess();
    e->ExecuteEx(p.get());
    EXPECT_EQ(static_cast<int>(e->SeenStatus),
              static_cast<int>(own ? ptpsNotStarted : ptpsProcessing));
    EXPECT_EQ(static_cast<int>(p->GetStatus()), static_cast<int>(ptpsCompleted));
  }
}

TEST_F(MultiOutputEngine, OperationsAKindDoesNotSupplyRaiseTheAbstractMethodError) {
  Ref<TSingleEngine> e = Make<TSingleEngine>(nullptr);
  int64_t i = 0;
  // Filled beforehand to show that the string is emptied even though the call ends in an error.
  std::string s = "kept";
  EXPECT_EQ(ErrorOf([&] { e->GetValueAsInteger(0, 0, 0, i); }),
            "Abstract method calling TSingleEngine.GetValueAsInteger");
  EXPECT_EQ(ErrorOf([&] { e->GetValueAsString(1, 0, 0, s); }),
            "Abstract method calling TSingleEngine.GetValueAsString");
  EXPECT_EQ(s, "");
  // A run without a process still gets as far as ExecuteEngine, whose absence is what raises the
  // error.
  EXPECT_EQ(ErrorOf([&] { e->ExecuteEx(nullptr); }),
            "Abstract method calling TSingleEngine.ExecuteEngine");
  EXPECT_FALSE(e->get_TuneDataSource());
  // This engine was made without a component, so the test disposes of it itself.
  DisposeObject(static_cast<IQZDataSourceMultiOutputModelComponentEngine*>(e.get()), false);
}

}  // namespace
}  // namespace qz
