// The table engine base with several inputs and one derived output: its ports, an append of two
// input tables read through the output cell by cell and in blocks, the index and abstract
// errors, released readers, inputs that change places, and a second output (which gets no
// engine port).
#include "model/engines/multi_input_dataset_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "core/values/batch_read.h"
#include "model/engines/testing/dataset_engine_fixtures.h"

namespace qz {
namespace {

using testing::ErrorOf;

struct IQZAppendTestEngineVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZAppendTestEngineVendor, IQZModelComponentEngineVendor,
               "{E7100000-0000-4000-8000-0000000000C1}", "QZ_Test")
};
struct IQZBareMultiTestEngineVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZBareMultiTestEngineVendor, IQZModelComponentEngineVendor,
               "{E7100000-0000-4000-8000-0000000000C2}", "QZ_Test")
};
struct IQZTwoOutputsTestEngineVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZTwoOutputsTestEngineVendor, IQZModelComponentEngineVendor,
               "{E7100000-0000-4000-8000-0000000000C3}", "QZ_Test")
};

// Appends the integer column "a" of its second input to that of its first: one computed
// column "a" (token 1) over as many rows as both inputs have.
class TAppendEngine : public TQZDataSourceMultiInputModelComponentEngine {
  QZ_CLASS(TAppendEngine, TQZDataSourceMultiInputModelComponentEngine)

 public:
  using TQZDataSourceMultiInputModelComponentEngine::TQZDataSourceMultiInputModelComponentEngine;
  static int32_t GetDefaultInputCount() { return 2; }
  int ProxyColumnsSeen = -1;
  int Invalidations = 0;
  bool CancelInRun = false;  // the user cancels during the run

  bool GetValueAsInteger(int64_t row, int32_t, int64_t& value) override {
    int64_t first = Rows(0);
    return row < first ? Source(0)->GetValueAsInteger(row, 0, value)
                       : Source(1)->GetValueAsInteger(row - first, 0, value);
  }
  bool IsValueNull(int64_t row, int32_t column) override {
    int64_t v = 0;
    return !GetValueAsInteger(row, column, v);
  }

 protected:
  void DoAddProxyColumns(IQZDeriveProxyColumnInfosBuilder* builder,
                         IProxyColumnInfoListBuilder* list) override {
    Ref<IQZProxyColumnDef> def = builder->AddColumnType(1, "a", "", dtInteger, prtOptional);
    if (list)
      list->AddCookie(
          testing::EngineObjectOf<TQZProxyColumnInfo>(def.get())->GetProxyColumnInfoCookie().get());
  }
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader* columns) override {
    ProxyColumnsSeen = columns->Count();
    if (!CancelInRun) return;
    Ref<IQZProgressTrackerProcess> process = GetExecutionContext();
    process.As<IQZProgressTrackerProcessControl>()->Cancel();
    if (!process->Step(1)) process->CancelProcess(kNoStatuses);
  }
  void InvalidateOutput() override {
    ++Invalidations;
    TQZDataSourceMultiInputModelComponentEngine::InvalidateOutput();
  }
  // The rows of every input the engine has (one after an input was removed).
  void AdjustRowCount(int64_t& rowCount) override {
    rowCount = 0;
    for (int32_t i = 0; i < InputDataSourceCount(); ++i) rowCount += Rows(i);
  }

 private:
  Ref<IQZTuneDataSource> Source(int32_t i) {
    return InputDataSources().size() > static_cast<size_t>(i)
               ? InputDataSources()[static_cast<size_t>(i)]
               : TuneDataSource(i);
  }
  int64_t Rows(int32_t i) {
    Ref<IQZTuneDataSource> s = Source(i);
    return s && s->get_Active() ? s->get_RowCount() : 0;
  }
};

class TBareMultiEngine : public TQZDataSourceMultiInputModelComponentEngine {
  QZ_CLASS(TBareMultiEngine, TQZDataSourceMultiInputModelComponentEngine)

 public:
  using TQZDataSourceMultiInputModelComponentEngine::TQZDataSourceMultiInputModelComponentEngine;
};

template <class Intf, class Engine>
class TTestVendor : public TQZMultiInputDataSourceEngineVendorOf<Intf, Engine> {
 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceMultiInputModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
};
class TAppendVendor : public TTestVendor<IQZAppendTestEngineVendor, TAppendEngine> {
  QZ_CLASS(TAppendVendor, TQZDataSourceMultiInputModelComponentEngineVendor)
};
class TBareMultiVendor : public TTestVendor<IQZBareMultiTestEngineVendor, TBareMultiEngine> {
  QZ_CLASS(TBareMultiVendor, TQZDataSourceMultiInputModelComponentEngineVendor)
};
// Calls the coupler helpers without a list to add to.
class TNoCouplersVendor : public TAppendVendor {
  QZ_CLASS(TNoCouplersVendor, TAppendVendor)

 public:
  void CoupleNothing() {
    AddColumnDefsCouplerDef(nullptr, nullptr);
    AddSocketCouplerDef(nullptr, nullptr, nullptr);
  }
};
// Its engines are asked for an interface they lack.
class TWrongInterfaceVendor : public TAppendVendor {
  QZ_CLASS(TWrongInterfaceVendor, TAppendVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceMultiOutputModelComponentEngine>();
  }
};

// The append node with a second derived output "DataSource_2" ("Output data set 2").
class TTwoOutputsVendor : public TTestVendor<IQZTwoOutputsTestEngineVendor, TAppendEngine> {
  QZ_CLASS(TTwoOutputsVendor, TQZDataSourceMultiInputModelComponentEngineVendor)

 protected:
  void BuildOutputSocketDefs(IQZModelOutputSocketDefItemsBuilder* outputs,
                             Ref<IQZModelOutputSocketDef>& def) override {
    TTestVendor::BuildOutputSocketDefs(outputs, def);
    Ref<IQZDerivedDataSourceOutputSocketDefBuilder> second =
        engines::DerivedDataSourceOutputSocketDefVendor()
            ->GetDerivedDataSourceOutputSocketDefFactory()
            ->CreateDerivedDataSourceOutputSocketDef();
    SetupOutputSocketDef(second.get());
    engines::AddOutputDef(outputs, "DataSource_2", "Output data set 2",
                          second.As<IQZModelOutputSocketDef>().get());
  }
};

class MultiInputDataSetEngine : public testing::DataSetEngineFixture {
 protected:
  void TearDown() override {
    DataSetEngineFixture::TearDown();
    fVendors.clear();
  }
  template <class V, class Intf>
  IQZModelComponentEngineVendor* NewVendor() {
    Ref<V> v = Make<V>();
    fRoot->Place(v->Scope()->AsScope());
    fVendors.push_back(Ref<IUnknown>(static_cast<Intf*>(v.get())));
    return static_cast<Intf*>(v.get());
  }
  // An append node whose inputs are linked to tables of those values and opened.
  Ref<IQZModelComponent> Appending(const std::vector<Variant>& first,
                                   const std::vector<Variant>& second) {
    Ref<IQZModelComponent> c = NewComponent(NewVendor<TAppendVendor, IQZAppendTestEngineVendor>());
    LinkInput(c.get(), "DataSource", testing::AsSource(NumbersTable(first)));
    LinkInput(c.get(), "DataSource_2", testing::AsSource(NumbersTable(second)));
    OpenInput(c.get(), "DataSource");
    OpenInput(c.get(), "DataSource_2");
    return c;
  }
  // The output described and mapped, the run, the output open.
  TQZDerivedDataSource* RunAndOpen(IQZModelComponent* c,
                                   const Ref<IQZProgressTrackerProcess>& process = nullptr) {
    auto* e = EngineOf<TQZDataSourceMultiInputModelComponentEngine>(c);
    e->BroadcastPortState(2);
    e->ExecuteEx(process ? process.get() : NewProcess().get());
    return OpenOutput(c, 0);
  }
  static std::vector<int64_t> Column(TQZDerivedDataSource* out, const char* name) {
    Ref<IQZValuesReader> reader;
    out->GetColumnReader(testing::ColumnIndex(out, name), reader);
    std::vector<int64_t> values;
    for (int64_t r = 0; reader && r < out->get_RowCount(); ++r) {
      int64_t v = 0;
      values.push_back(reader->GetValueAsInteger(r, v) ? v : -1);
    }
    return values;
  }

  std::vector<Ref<IUnknown>> fVendors;
};

TEST_F(MultiInputDataSetEngine, PortsOfTheNodeAndOfTheEngine) {
  Ref<IQZModelComponent> c = NewComponent(NewVendor<TAppendVendor, IQZAppendTestEngineVendor>());
  struct TCase {
    Ref<IQZModelSocketItems> Items;
    Ref<IQZModelEnginePortItems> Ports;
    std::vector<std::string> Names, Captions;
  };
  Ref<IQZModelComponentEngine> engine = c->get_Engine();
  const TCase cases[] = {
      {c->get_InputSockets(),
       engine->get_InputPorts(),
       {"DataSource", "DataSource_2", "ControlVariables"},
       {"Input data source", "Input data source 2", "Control variables"}},
      {c->get_OutputSockets(), engine->get_OutputPorts(), {"DataSource"}, {"Output data set"}},
  };
  for (const TCase& k : cases) {
    std::vector<std::string> names, captions, engineNames;
    for (int32_t i = 0; i < k.Items->get_Count(); ++i) {
      names.push_back(k.Items->SocketItemAt(i)->get_Name());
      captions.push_back(k.Items->SocketItemAt(i)->get_DisplayName());
    }
    for (int32_t i = 0; i < k.Ports->get_Count(); ++i)
      engineNames.push_back(k.Ports->PortItemAt(i)->get_Name());
    EXPECT_EQ(names, k.Names);
    EXPECT_EQ(captions, k.Captions);
    EXPECT_EQ(engineNames, k.Names);
  }
  auto* e = EngineOf<TAppendEngine>(c.get());
  EXPECT_EQ(e->InputDataSourceCount(), 2);
  // Unlike the single-input base the output passes no columns through by default.
  Ref<IQZDerivedDataSourceOutputSocketDef> def = c->get_OutputSockets()
                                                     ->OutputSocketItemAt(0)
                                                     ->GetOutputSocket()
                                                     ->get_SocketDef()
                                                     .As<IQZDerivedDataSourceOutputSocketDef>();
  ASSERT_TRUE(def);
  EXPECT_FALSE(def->get_GenerateThroughColumns());
}

// Two inputs appended: the computed column reads both tables, cell by cell and in blocks.
TEST_F(MultiInputDataSetEngine, TwoInputsAppendedReadThroughTheOutput) {
  Ref<IQZModelComponent> c =
      Appending({Variant(int64_t{1}), Variant(int64_t{2})},
                {Variant(int64_t{30}), Variant::Null(), Variant(int64_t{50})});
  auto* e = EngineOf<TAppendEngine>(c.get());
  Ref<IQZProgressTrackerProcess> process = NewProcess();
  TQZDerivedDataSource* out = RunAndOpen(c.get(), process);
  EXPECT_EQ(e->ProxyColumnsSeen, 1);
  EXPECT_EQ(process->GetStatus(), ptpsCompleted);
  ASSERT_EQ(out->get_RowCount(), 5);
  EXPECT_EQ(Column(out, "a"), (std::vector<int64_t>{1, 2, 30, -1, 50}));
  Ref<IQZValuesReader> reader;
  out->GetColumnReader(testing::ColumnIndex(out, "a"), reader);
  std::vector<int64_t> block(5, 99);
  std::vector<uint8_t> nulls(5, 9);
  EXPECT_EQ(ReadIntegerBatch(*reader, 0, block, nulls), 1);
  EXPECT_EQ(block, (std::vector<int64_t>{1, 2, 30, 0, 50}));
  EXPECT_EQ(nulls, (std::vector<uint8_t>{0, 0, 0, 1, 0}));
  EXPECT_EQ(e->InputDataSources().size(), 2u);
  EXPECT_TRUE(e->FirstInputDataSource());

  // The view releases its readers; a kept one no longer reaches the engine.
  out->Close();
  EXPECT_EQ(e->LiveReaderCount(), 0u);
  int64_t v = 0;
  EXPECT_EQ(ErrorOf([&] { reader->GetValueAsInteger(0, v); }),
            "Reference to GetValue function must be initialized");
  EXPECT_EQ(ErrorOf([&] { reader->IsNull(0); }),
            "Reference to GetIsNull function must be initialized");
  e->Deactivate();
  EXPECT_TRUE(e->InputDataSources().empty());
  EXPECT_FALSE(e->FirstInputDataSource());
}

// Inputs that change places take their engine ports along.
TEST_F(MultiInputDataSetEngine, InputsThatChangePlacesAreReadFromTheirNewPlace) {
  Ref<IQZModelComponent> c = Appending({Variant(int64_t{1})}, {Variant(int64_t{2})});
  auto* e = EngineOf<TAppendEngine>(c.get());
  Ref<IQZModelInputSocketItems> inputs = c->get_InputSockets();
  TQZObject* list = nullptr;
  ASSERT_TRUE(TryGetInterfaceObject(inputs.get(), list));
  static_cast<TQZModelInputSocketItems*>(list)->InputItemAt(1)->SetIndex(0);
  e->SyncInputPorts(inputs.get());
  for (int32_t i = 0; i < 2; ++i) {
    Ref<IQZTuneDataSource> expected = inputs->InputSocketItemAt(i)
                                          ->GetInputSocket()
                                          .As<IQZTuneDataSourceSocket>()
                                          ->get_TuneDataSource();
    EXPECT_TRUE(SameInstance(e->TuneDataSource(i).get(), expected.get())) << i;
  }
  EXPECT_EQ(Column(RunAndOpen(c.get()), "a"), (std::vector<int64_t>{2, 1}));
}

// The first input goes: the second input's port takes its place, and the run reads it first.
TEST_F(MultiInputDataSetEngine, RemovingTheFirstInputMovesTheSecondPortFirst) {
  Ref<IQZModelComponent> c = Appending({Variant(int64_t{1})}, {Variant(int64_t{2})});
  auto* e = EngineOf<TAppendEngine>(c.get());
  Ref<IQZModelInputSocketItems> inputs = c->get_InputSockets();
  Ref<IQZTuneDataSource> second = e->TuneDataSource(1);
  TQZObject* list = nullptr;
  ASSERT_TRUE(TryGetInterfaceObject(inputs.get(), list));
  static_cast<TQZModelInputSocketItems*>(list)->Delete(0);
  e->SyncInputPorts(inputs.get());
  ASSERT_EQ(e->InputDataSourceCount(), 1);
  EXPECT_TRUE(SameInstance(e->TuneDataSource(0).get(), second.get()));
  EXPECT_EQ(Column(RunAndOpen(c.get()), "a"), (std::vector<int64_t>{2}));
}

// A change of any input invalidates the output once, however often the ports were
// synchronised; the subscriptions follow the inputs: once the first input is gone its table's
// changes reach the engine no more.
TEST_F(MultiInputDataSetEngine, InputChangesInvalidateTheOutputOnceAndFollowTheInputs) {
  Ref<IQZModelComponent> c = Appending({Variant(int64_t{1})}, {Variant(int64_t{2})});
  auto* e = EngineOf<TAppendEngine>(c.get());
  testing::TFixedInputTable* first = fTables[0].get();
  testing::TFixedInputTable* second = fTables[1].get();
  for (int n = 0; n < 10; ++n) e->SyncPorts();
  e->Invalidations = 0;
  first->Touch();
  EXPECT_EQ(e->Invalidations, 1);
  second->Touch();
  EXPECT_EQ(e->Invalidations, 2);

  Ref<IQZModelInputSocketItems> inputs = c->get_InputSockets();
  TQZObject* list = nullptr;
  ASSERT_TRUE(TryGetInterfaceObject(inputs.get(), list));
  static_cast<TQZModelInputSocketItems*>(list)->Delete(0);
  e->SyncInputPorts(inputs.get());
  e->Invalidations = 0;
  first->Touch();
  EXPECT_EQ(e->Invalidations, 0);
  second->Touch();
  EXPECT_EQ(e->Invalidations, 1);
}

// A run the user cancels ends cancelled, not completed.
TEST_F(MultiInputDataSetEngine, ACancelledRunStaysCancelled) {
  Ref<IQZModelComponent> c = Appending({Variant(int64_t{1})}, {Variant(int64_t{2})});
  auto* e = EngineOf<TAppendEngine>(c.get());
  e->CancelInRun = true;
  Ref<IQZProgressTrackerProcess> process = NewProcess();
  e->BroadcastPortState(2);
  e->ExecuteEx(process.get());
  EXPECT_EQ(static_cast<int>(process->GetStatus()), static_cast<int>(ptpsExplicitCanceled));
}

TEST_F(MultiInputDataSetEngine, TheVendorAnswersANewEngineForItsInterfaceOrRaises) {
  Ref<TAppendVendor> right = Make<TAppendVendor>();
  Ref<IUnknown> made = right->CreateInstance();
  EXPECT_TRUE(made.As<IQZDataSourceMultiInputModelComponentEngine>());
  DisposeObject(made.get(), false);
  Ref<TAppendVendor> wrong = Make<TWrongInterfaceVendor>();
  EXPECT_EQ(ErrorOf([&] { wrong->CreateInstance(); }),
            "Interface with {F414C4FC-C1A6-44A1-A69A-A0B9CCC9E9E4} identifier not supported by the "
            "object");
}

TEST_F(MultiInputDataSetEngine, CouplerHelpersWithoutAListDoNothing) {
  Ref<TNoCouplersVendor> vendor = Make<TNoCouplersVendor>();
  EXPECT_EQ(ErrorOf([&] { vendor->CoupleNothing(); }), testing::kNoError);
}

// Only the first output gets an engine port, however often the ports are synchronised.
TEST_F(MultiInputDataSetEngine, ASecondOutputGetsNoEnginePort) {
  Ref<IQZModelComponent> c =
      NewComponent(NewVendor<TTwoOutputsVendor, IQZTwoOutputsTestEngineVendor>());
  auto* e = EngineOf<TAppendEngine>(c.get());
  Ref<IQZModelOutputSocketItems> outputs = c->get_OutputSockets();
  ASSERT_EQ(outputs->get_Count(), 2);
  EXPECT_EQ(outputs->SocketItemAt(1)->get_Name(), "DataSource_2");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) e->SyncOutputPorts(outputs.get());
    Ref<IQZModelEngineOutputPortItems> ports = c->get_Engine()->get_OutputPorts();
    ASSERT_EQ(ports->get_Count(), 2);
    EXPECT_EQ(ports->PortItemAt(1)->get_Name(), "DataSource_2");
    ASSERT_TRUE(e->OutputPort());
    EXPECT_TRUE(SameInstance(
        ports->PortItemAt(0)->get_Port().get(),
        static_cast<IQZModelEngineOutputPort*>(
            static_cast<IQZDerivedDataSourceMappingEngineOutputPort*>(e->OutputPort()))));
    EXPECT_FALSE(ports->PortItemAt(1)->get_Port());
  }
}

TEST_F(MultiInputDataSetEngine, IndexAndAbstractErrors) {
  Ref<IQZModelComponent> c =
      NewComponent(NewVendor<TBareMultiVendor, IQZBareMultiTestEngineVendor>());
  auto* e = EngineOf<TBareMultiEngine>(c.get());
  ASSERT_EQ(e->InputDataSourceCount(), 1);
  struct TCase {
    std::function<void()> Call;
    const char* Message;
  };
  int64_t i = 0;
  const std::vector<TCase> cases{
      {[&] { e->TuneDataSource(1); },
       "Index value 1 of \"InputDataSources\" parameter is out of [0; 0] range"},
      {[&] { e->ColumnDefs(-1); },
       "Index value -1 of \"InputDataSources\" parameter is out of [0; 0] range"},
      {[&] { e->ExecuteEx(nullptr); }, "Abstract method calling TBareMultiEngine.ExecuteEngine"},
      {[&] { e->GetValueAsInteger(0, 1, i); },
       "Abstract method calling TBareMultiEngine.GetValueAsInteger"},
      {[&] { e->IsValueNull(0, 1); }, "Abstract method calling TBareMultiEngine.IsValueNull"},
  };
  for (const TCase& k : cases) EXPECT_EQ(ErrorOf(k.Call), k.Message);
}

}  // namespace
}  // namespace qz
