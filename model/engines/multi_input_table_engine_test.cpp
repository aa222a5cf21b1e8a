// Engines with several table (and variables) inputs and one table of their own: the ports their
// vendors define and the engines make, the index errors, a run that fills the output from
// fixture tables, inputs that change places, and the removal of the only variables input.
#include "model/engines/multi_input_table_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "core/threads/progress_tracker.h"
#include "model/engines/testing/engine_kind_fixture.h"
#include "model/testing/socket_fixtures.h"
#include "model/testing/tune_fixtures.h"
#include "model/vendors/common_component_vendor.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TFixedInputTable;

// The five test interfaces declare no method of their own. Each gives one kind of vendor an
// identifier, and NewComponent takes it next to the vendor class. The identifiers must differ from
// each other. A vendor that only varies an existing kind, such as TRemovableTableVendor, is used
// with that kind's interface.
struct IQZAppendTablesTestVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZAppendTablesTestVendor, IQZModelComponentEngineVendor,
               "{E7100000-0000-4000-8000-0000000000A1}", "QZ_Test")
};
struct IQZNoTablesTestVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZNoTablesTestVendor, IQZModelComponentEngineVendor,
               "{E7100000-0000-4000-8000-0000000000A3}", "QZ_Test")
};
struct IQZTablesAndVariablesTestVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZTablesAndVariablesTestVendor, IQZModelComponentEngineVendor,
               "{E7100000-0000-4000-8000-0000000000A2}", "QZ_Test")
};
struct IQZTwoVariablesTestVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZTwoVariablesTestVendor, IQZModelComponentEngineVendor,
               "{E7100000-0000-4000-8000-0000000000A4}", "QZ_Test")
};
struct IQZTwoTableOutputsTestVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZTwoTableOutputsTestVendor, IQZModelComponentEngineVendor,
               "{E7100000-0000-4000-8000-0000000000A5}", "QZ_Test")
};

// Three table inputs; a run appends the integer column "A" of every input, in input order, to
// its own table "A".
class TAppendTablesEngine : public TQZDataSourceMultiInputDataSetOutputModelComponentEngine {
  QZ_CLASS(TAppendTablesEngine, TQZDataSourceMultiInputDataSetOutputModelComponentEngine)

 public:
  using TQZDataSourceMultiInputDataSetOutputModelComponentEngine::
      TQZDataSourceMultiInputDataSetOutputModelComponentEngine;
  // Static, so a derived engine hides this function instead of overriding it. The vendor template
  // receives the engine class as a parameter, and the number of table inputs its vendor defines
  // follows the count of that class: 3 here, 0 for TNoTablesEngine.
  static int32_t GetDefaultInputCount() { return 3; }
  bool StartsProgress = true;
  bool KeepsColumns = false;      // the output port option
  bool Cancels = false;           // the user cancels while the run reads
  bool CancelAsked = false;       // a cancel is asked for and the kind does not act on it
  // Column generations can be heard before a test starts to count, so a test that checks this
  // number sets it to 0 first.
  int Borns = 0;                  // generations of the output's columns the kind heard of
  std::vector<std::string> Seen;  // what the run saw
  TQZProgressTrackerProcessStatus StatusInRun = ptpsNotStarted;

 protected:
  // Declares the one column of the output table. Execute writes it by position 0, so a column
  // added ahead of it would shift the run's values into the wrong column.
  void DoProxyColumnsBorn(IQZProxyColumnInfosBuilder* infos, TQZGenerateProxyMode,
                          bool& result) override {
    ++Borns;
    infos->AddColumnType(1, "A", "", dtInteger, prtOptional);
    result = true;
  }
  void CheckStartProgress(bool& start) override { start = StartsProgress; }
  bool GetOutputPortOption() override { return KeepsColumns; }
  // Notes the status and the inputs first, then applies a cancel, then copies rows. The notes
  // therefore describe the run as it was handed over, whatever the cancel changes afterwards.
  void Execute() override {
    StatusInRun = GetExecutionContext()->GetStatus();
    Seen.push_back("inputs " + std::to_string(InputDataSources().size()));
    Seen.push_back(std::string("first ") + (FirstInputDataSource() ? "set" : "nil"));
    // Two routes to a cancel, through the execution context itself and through its process control
    // interface. ACancelledRunIsNotCompleted expects the same final status from both.
    if (Cancels) GetExecutionContext()->CancelProcess({});
    if (CancelAsked) GetExecutionContext().As<IQZProgressTrackerProcessControl>()->Cancel();
    // The output table is used through two interfaces at once: the writer opens and closes a row,
    // while the value is set on the data set itself.
    Ref<IQZDataSetWriter> writer = OutputDataSet().As<IQZDataSetWriter>();
    for (const Ref<IQZTuneDataSource>& source : InputDataSources()) {
      // Unlinked inputs still count in the list, so its size is 3 even when a test links nothing;
      // the loop then appends no row.
      if (!source || !source->get_Active()) continue;  // an input left unlinked
      for (int64_t r = 0; r < source->get_RowCount(); ++r) {
        // Declared inside the loop, so a row starts from 0 and cannot show the value of the row
        // before it.
        int64_t value = 0;
        source->GetValueAsInteger(r, 0, value);
        // One Append and one Post enclose each value. Inputs of {1, 2} and {10} give three rows:
        // 1, 2 and 10.
        writer->Append();
        OutputDataSet()->SetAsInteger(0, value);
        writer->Post();
      }
    }
    // Stands after the loop over the inputs, so rows are posted before the output is published,
    // and a run without linked inputs publishes an empty table.
    PublishOutput(3, false);
  }
};

class TAppendTablesVendor
    : public TQZMultiInputDataSetOutputEngineVendorOf<IQZAppendTablesTestVendor,
                                                      TAppendTablesEngine> {
  QZ_CLASS(TAppendTablesVendor, TQZDataSourceMultiInputDataSetOutputModelComponentEngineVendor)

 public:
  // The interface a newly created engine has to support. CreateInstance raises when it does not,
  // which TWrongInterfaceVendor brings about by answering another one here.
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceMultiInputDataSetOutputModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
};

// No table inputs at all.
class TNoTablesEngine : public TAppendTablesEngine {
  QZ_CLASS(TNoTablesEngine, TAppendTablesEngine)

 public:
  using TAppendTablesEngine::TAppendTablesEngine;
  // With 0 the component is left with its control-variables input alone. The rest comes from
  // TAppendTablesEngine, so a run still records what it sees.
  static int32_t GetDefaultInputCount() { return 0; }
};

class TNoTablesVendor
    : public TQZMultiInputDataSetOutputEngineVendorOf<IQZNoTablesTestVendor, TNoTablesEngine> {
  QZ_CLASS(TNoTablesVendor, TQZDataSourceMultiInputDataSetOutputModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceMultiInputDataSetOutputModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
};

// Two tables and one variables input.
class TTablesAndVariablesEngine
    : public TQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngine {
  QZ_CLASS(TTablesAndVariablesEngine,
           TQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngine)

 public:
  using TQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngine::
      TQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngine;
  // Only the table count is given here. The single variables input comes from the base class's
  // default, which TTwoVariablesEngine replaces with 2.
  static int32_t GetDefaultInputCount() { return 2; }
  // The input callbacks heard, as "in <action>@<index>".
  std::vector<std::string> Log;

 protected:
  // The tests with this engine look at ports and sockets and never run it, so there is nothing to
  // produce.
  void Execute() override {}
  // Writes the log entry before it calls the base class, so the order of entries is the order in
  // which the callbacks arrive. The base call has to stay, because it does the actual work on the
  // port. Action value 1 at index 2 is logged as "in 1@2".
  void SyncInputPort(int32_t index, TQZEnginePortAction action,
                     TQZEnginePortCallbackRecord& item) override {
    Log.push_back("in " + std::to_string(static_cast<int>(action)) + "@" + std::to_string(index));
    TQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngine::SyncInputPort(index, action,
                                                                                     item);
  }
};

class TTablesAndVariablesVendor
    : public TQZVariablesMultiInputDataSetOutputEngineVendorOf<IQZTablesAndVariablesTestVendor,
                                                               TTablesAndVariablesEngine> {
  QZ_CLASS(TTablesAndVariablesVendor,
           TQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
};

// Two tables and two variables inputs.
class TTwoVariablesEngine : public TTablesAndVariablesEngine {
  QZ_CLASS(TTwoVariablesEngine, TTablesAndVariablesEngine)

 public:
  using TTablesAndVariablesEngine::TTablesAndVariablesEngine;
  // Hides the default of the base engine in the same way as the table count. The second input gets
  // the name "Variables_2" and the caption "Input variables 2".
  static int32_t GetDefaultVariablesInputCount() { return 2; }
};

class TTwoVariablesVendor
    : public TQZVariablesMultiInputDataSetOutputEngineVendorOf<IQZTwoVariablesTestVendor,
                                                               TTwoVariablesEngine> {
  QZ_CLASS(TTwoVariablesVendor,
           TQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
};

// The three-tables node with a second table output "DataSet_2".
class TTwoTableOutputsVendor
    : public TQZMultiInputDataSetOutputEngineVendorOf<IQZTwoTableOutputsTestVendor,
                                                      TAppendTablesEngine> {
  QZ_CLASS(TTwoTableOutputsVendor, TQZDataSourceMultiInputDataSetOutputModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceMultiInputDataSetOutputModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }

 protected:
  void BuildOutputSocketDefs(IQZModelOutputSocketDefItemsBuilder* outputs,
                             Ref<IQZModelOutputSocketDef>& def) override {
    // The inherited output has to be added first: "DataSet" must be output 0, the one that gets
    // the engine port and that OutputValues reads. The reference def keeps what this call put in
    // it, as the second output does not touch it.
    TQZMultiInputDataSetOutputEngineVendorOf::BuildOutputSocketDefs(outputs, def);
    // The locator hands back a general socket definition vendor for the identifier. It is then
    // asked for the data set interface, and QueryInterfaceOrRaise stops the build with an error if
    // that is not supported.
    Ref<IQZModelOutputSocketDefVendor> found;
    ModelOutputSocketDefVendorsLocator()->GetObject(IQZDataSetOutputSocketDefVendor::IID, found);
    Ref<IQZDataSetOutputSocketDefBuilder> second =
        QueryInterfaceOrRaise<IQZDataSetOutputSocketDefVendor>(found)
            ->GetDataSetOutputSocketDefFactory()
            ->CreateDataSetOutputSocketDef();
    engines::AddOutputDef(outputs, "DataSet_2", "Output data set 2",
                          second.As<IQZModelOutputSocketDef>().get());
  }
};

// The same node whose variables input may be removed (a dynamic input of 0 or more).
class TRemovableVariablesVendor : public TTablesAndVariablesVendor {
  QZ_CLASS(TRemovableVariablesVendor, TTablesAndVariablesVendor)

 protected:
  void SetupVariablesSocketDef(IQZTuneVariablesSocketDefBuilder* def, int32_t index) override {
    // The inherited setup comes first, so the definition is complete before the two changes below.
    // The builder is asked for two further interfaces of the same definition; no second definition
    // is made.
    TTablesAndVariablesVendor::SetupVariablesSocketDef(def, index);
    QueryInterfaceOrRaise<IQZModelInputSocketDefBuilder>(def)->set_Multiple(true);
    // A minimum of 0 means that a new component has no variables socket. It starts with 3 inputs
    // instead of 4, and the test has to add the socket before it can remove it.
    QueryInterfaceOrRaise<IQZModelMultipleSocketDefBuilder>(def)->set_MinOccurs(0);
  }
};

// The same node whose second table input is a dynamic one (an added one may be removed).
class TRemovableTableVendor : public TTablesAndVariablesVendor {
  QZ_CLASS(TRemovableTableVendor, TTablesAndVariablesVendor)

 protected:
  void SetupInputSocketDef(IQZTuneDataSourceSocketDefBuilder* def, int32_t index) override {
    TTablesAndVariablesVendor::SetupInputSocketDef(def, index);
    // The index counts from 0, so this is "DataSource_2". The minimum is left alone, unlike in
    // TRemovableVariablesVendor: the component starts with both tables, and an added input comes
    // third.
    if (index == 1) QueryInterfaceOrRaise<IQZModelInputSocketDefBuilder>(def)->set_Multiple(true);
  }
};

// Two parallel lists: the entries at one index belong to the same port.
struct TPortNames {
  std::vector<std::string> Names;
  std::vector<std::string> Captions;
};

// A template, because input and output items are different types that share get_Count and
// SocketItemAt. The pointer is only borrowed for the call, so a temporary Ref at the call site
// lives long enough.
template <class Items>
TPortNames NamesOf(Items* items) {
  TPortNames names;
  for (int32_t i = 0; i < items->get_Count(); ++i) {
    names.Names.push_back(items->SocketItemAt(i)->get_Name());
    names.Captions.push_back(items->SocketItemAt(i)->get_DisplayName());
  }
  return names;
}

class MultiInputTableEngines : public testing::EngineKindFixture {
 protected:
  Ref<IQZModelComponent> NewTables() {
    return NewComponent<TAppendTablesVendor, IQZAppendTablesTestVendor>();
  }
  Ref<IQZModelComponent> NewMixed() {
    return NewComponent<TTablesAndVariablesVendor, IQZTablesAndVariablesTestVendor>();
  }
  // Links fixture table t to the component's table input index and opens it as a run would.
  void Link(IQZModelComponent* c, int32_t index, TFixedInputTable* t) {
    // The index runs over the component's whole input list. Table inputs come first in it, so 0 to
    // 2 are the three tables of TAppendTablesEngine.
    Ref<IQZModelInputSocket> socket =
        c->get_InputSockets()->InputSocketItemAt(index)->GetInputSocket();
    // The cast selects which of the fixture table's interfaces the socket receives. Linking,
    // opening and activating follow in this order, and Execute passes over a source that is not
    // active.
    socket->set_Input(static_cast<IQZDataSource*>(t));
    t->Open();
    // The body is empty because only the activation of the input socket matters here; the engine
    // itself runs later, in Run.
    Activate(socket.As<IQZModelSocket>().get(), [] {});
  }
  // One run of the engine inside the output port's activation, as a node's activation runs it.
  template <class E>
  void Run(IQZModelComponent* c, E* engine, IQZProgressTrackerProcess* process) {
    // Comes before the activation so that the output's column is known when Execute writes to
    // position 0. RepeatedSyncPortsKeepOneColumnsBornSubscription uses the same broadcast to have
    // the columns born.
    engine->BroadcastPortState(2);
    Ref<IQZModelSocket> out = c->get_OutputSockets()->SocketItemAt(0)->get_Socket();
    // The run happens inside the callback. The tests read the status and the output right after
    // Run returns, so they rely on the callback having finished by then. The process is borrowed
    // and must live until that point.
    Activate(out.get(), [&] { engine->ExecuteEx(process); });
  }
  // Reads position 0 of the first output, the column "A" that the engine declares, from top to
  // bottom.
  static std::vector<int64_t> OutputValues(IQZModelComponent* c) {
    Ref<IQZDataSource> table = c->get_OutputSockets()
                                   ->OutputSocketItemAt(0)
                                   ->GetOutputSocket()
                                   ->get_Output()
                                   .As<IQZDataSource>();
    std::vector<int64_t> values;
    // The table is tested in the loop condition, so an output without a table gives an empty list
    // instead of a call on null.
    for (int64_t r = 0; table && r < table->get_RowCount(); ++r) {
      int64_t v = 0;
      table->GetValueAsInteger(r, 0, v);
      values.push_back(v);
    }
    return values;
  }
  // Builds a table with one integer column "A" and one row per value: Table({1, 2}) has two rows.
  // The caller owns it and has to keep it while a component is linked to it.
  static Owned<TFixedInputTable> Table(std::initializer_list<int64_t> values) {
    testing::TTestRows rows;
    for (int64_t v : values) rows.push_back({Variant(v)});
    return testing::MakeInput({{"A", dtInteger}}, std::move(rows));
  }
};

// The node's ports, the vendor's definitions and the engine's port items agree, in one order.
TEST_F(MultiInputTableEngines, PortNamesAndCaptions) {
  struct TCase {
    const char* Kind;
    // Holds the component for the whole test, because the engine pointers taken from it after the
    // loop do not keep it alive themselves.
    Ref<IQZModelComponent> Component;
    TPortNames Inputs;
  };
  // The first input of a kind has the plain name and later ones a number from 2 on. Tables come
  // first, then variables, and the control variables are last in both cases.
  std::vector<TCase> cases{
      {"three tables",
       NewTables(),
       {{"DataSource", "DataSource_2", "DataSource_3", "ControlVariables"},
        {"Input data source", "Input data source 2", "Input data source 3", "Control variables"}}},
      {"two tables and variables",
       NewMixed(),
       {{"DataSource", "DataSource_2", "Variables", "ControlVariables"},
        {"Input data source", "Input data source 2", "Input variables", "Control variables"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    TPortNames inputs = NamesOf(c.Component->get_InputSockets().get());
    EXPECT_EQ(inputs.Names, c.Inputs.Names);
    EXPECT_EQ(inputs.Captions, c.Inputs.Captions);
    TPortNames outputs = NamesOf(c.Component->get_OutputSockets().get());
    EXPECT_EQ(outputs.Names, std::vector<std::string>{"DataSet"});
    EXPECT_EQ(outputs.Captions, std::vector<std::string>{"Output data set"});
    // The engine made one port per port, bound to it.
    Ref<IQZModelComponentEngine> engine = c.Component->get_Engine();
    Ref<IQZModelEngineInputPortItems> ports = engine->get_InputPorts();
    // An ASSERT, because the loop below uses the port index to read the expected names; a larger
    // port count would read past their end.
    ASSERT_EQ(ports->get_Count(), static_cast<int32_t>(c.Inputs.Names.size()));
    for (int32_t i = 0; i < ports->get_Count(); ++i) {
      EXPECT_EQ(ports->PortItemAt(i)->get_Name(), c.Inputs.Names[static_cast<size_t>(i)]);
      Ref<IQZModelEnginePort> port = ports->PortItemAt(i)->get_Port();
      ASSERT_TRUE(port);
      // Compares the socket objects themselves, since ports with matching names could still be
      // bound to the wrong sockets.
      EXPECT_TRUE(
          SameInstance(port->get_Socket().get(),
                       c.Component->get_InputSockets()->SocketItemAt(i)->get_Socket().get()));
    }
    EXPECT_EQ(engine->get_OutputPorts()->get_Count(), 1);
  }
  auto* tables = EngineOf<TAppendTablesEngine>(cases[0].Component.get());
  EXPECT_EQ(tables->get_InputDataSourceCount(), 3);
  EXPECT_TRUE(tables->ControlVariablesPort());
  auto* mixed = EngineOf<TTablesAndVariablesEngine>(cases[1].Component.get());
  // Only table inputs count here, although the component has four inputs in all.
  EXPECT_EQ(mixed->get_InputDataSourceCount(), 2);
  // The control-variables input keeps the engine's control port; it is no variables input.
  EXPECT_EQ(mixed->get_InputVariablesCount(), 1);
  EXPECT_TRUE(
      SameInstance(mixed->ControlVariablesPort()->get_Socket().get(),
                   cases[1].Component->get_InputSockets()->SocketItemAt(3)->get_Socket().get()));
}

// Their engines are asked for an interface they lack.
template <class Vendor>
class TWrongInterfaceVendor : public Vendor {
 public:
  // Replaces the answer of whichever vendor it is put on and leaves everything else as it was. The
  // vendor still makes its usual engine, and only the check for the interface fails.
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceMultiOutputModelComponentEngine>();
  }
};
class TWrongTablesVendor : public TWrongInterfaceVendor<TAppendTablesVendor> {
  // Names the real vendor as the base and passes over the template in between, which has no
  // QZ_CLASS line.
  QZ_CLASS(TWrongTablesVendor, TAppendTablesVendor)
};
class TWrongMixedVendor : public TWrongInterfaceVendor<TTablesAndVariablesVendor> {
  QZ_CLASS(TWrongMixedVendor, TTablesAndVariablesVendor)
};

TEST_F(MultiInputTableEngines, TheVendorsAnswerANewEngineForTheirInterfaceOrRaise) {
  using TVendor = TQZDataSourceMultiInputDataSetOutputModelComponentEngineVendor;
  struct TCase {
    const char* Name;
    // Both kinds of vendor are held through the tables vendor class, so one loop can create
    // instances from either.
    Ref<TVendor> Right, Wrong;
    TGUID Answered;
  };
  const std::vector<TCase> cases{
      {"tables", Make<TAppendTablesVendor>(), Make<TWrongTablesVendor>(),
       IQZDataSourceMultiInputDataSetOutputModelComponentEngine::IID},
      {"tables and variables", Make<TTablesAndVariablesVendor>(), Make<TWrongMixedVendor>(),
       IQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngine::IID},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<IUnknown> made = c.Right->CreateInstance();
    ASSERT_TRUE(made);
    Ref<IUnknown> answered;
    EXPECT_EQ(made->QueryInterface(c.Answered, answered.put_void()), S_OK);
    // This engine was created directly by the vendor and belongs to no component, so the test
    // disposes of it itself.
    DisposeObject(made.get(), false);
    // Both wrong vendors answer the same interface type, so one message with one identifier fits
    // both rows.
    EXPECT_EQ(ErrorOf([&] { c.Wrong->CreateInstance(); }),
              "Interface with {F414C4FC-C1A6-44A1-A69A-A0B9CCC9E9E4} identifier not supported by "
              "the object");
  }
}

// Without a list to add to, the coupler helpers add nothing and raise nothing.
TEST_F(MultiInputTableEngines, CouplerHelpersWithoutAListDoNothing) {
  Ref<TTablesAndVariablesVendor> vendor = Make<TTablesAndVariablesVendor>();
  EXPECT_EQ(ErrorOf([&] {
              vendor->AddColumnDefsCouplerDef(nullptr, nullptr);
              vendor->AddVariablesCouplerDef(nullptr, nullptr);
            }),
            testing::kNoError);
}

TEST_F(MultiInputTableEngines, IndexesOutsideTheInputsRaise) {
  auto* tables = EngineOf<TAppendTablesEngine>(NewTables().get());
  auto* mixed = EngineOf<TTablesAndVariablesEngine>(NewMixed().get());
  struct TCase {
    std::function<void()> Call;
    const char* Message;
  };
  // The upper bound is the input count less one: three tables give [0; 2], two give [0; 1] and one
  // variables input gives [0; 0]. The cases take the first index past the end and one below 0.
  // ColumnDefs reports the same parameter name as TuneDataSource, since both take a table input's
  // index.
  const std::vector<TCase> cases{
      {[&] { tables->TuneDataSource(3); },
       "Index value 3 of \"InputDataSources\" parameter is out of [0; 2] range"},
      {[&] { tables->ColumnDefs(-1); },
       "Index value -1 of \"InputDataSources\" parameter is out of [0; 2] range"},
      {[&] { mixed->TuneDataSource(2); },
       "Index value 2 of \"InputDataSources\" parameter is out of [0; 1] range"},
      {[&] { mixed->TuneVariables(1); },
       "Index value 1 of \"InputVariabless\" parameter is out of [0; 0] range"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ErrorOf(c.Call), c.Message);
  // Inside the range: an unlinked input still has its tuned source.
  EXPECT_TRUE(tables->TuneDataSource(2));
}

// A run reads the fixture tables of the inputs and fills the node's own table; the process is
// started open-ended and completed.
TEST_F(MultiInputTableEngines, ARunFillsTheOutputFromTheInputTables) {
  Ref<IQZModelComponent> c = NewTables();
  auto* engine = EngineOf<TAppendTablesEngine>(c.get());
  // The three tables differ in length and in size of values, so the result shows which input a row
  // came from and in which order the inputs were read.
  Owned<TFixedInputTable> first = Table({1, 2});
  Owned<TFixedInputTable> second = Table({10});
  Owned<TFixedInputTable> third = Table({100, 200});
  Link(c.get(), 0, first.get());
  Link(c.get(), 1, second.get());
  Link(c.get(), 2, third.get());
  Ref<IQZProgressTrackerProcess> process = NewProcess();
  Run(c.get(), engine, process.get());
  EXPECT_EQ(engine->Seen, (std::vector<std::string>{"inputs 3", "first set"}));
  EXPECT_EQ(OutputValues(c.get()), (std::vector<int64_t>{1, 2, 10, 100, 200}));
  EXPECT_EQ(process->GetStatus(), ptpsCompleted);
  // The sources are still held after the run has completed. Checking this first gives the empty
  // list after Deactivate its meaning.
  EXPECT_EQ(engine->InputDataSources().size(), 3u);
  // Deactivation releases what the run took.
  engine->Deactivate();
  EXPECT_TRUE(engine->InputDataSources().empty());
  EXPECT_FALSE(engine->FirstInputDataSource());
  EXPECT_FALSE(engine->OutputDataSet());
}

// A kind that clears Start starts the run's process itself; the output port keeps its column
// definitions as the kind's option says when the output's columns are born.
TEST_F(MultiInputTableEngines, TheKindDecidesOnTheProcessStartAndOnKeepingColumns) {
  struct TCase {
    bool Option;
    TQZProgressTrackerProcessStatus InRun;
  };
  // One flag drives both options. With true the process is already in progress when Execute looks
  // at it, and the columns are kept; with false Execute finds it not started, and they are not.
  for (const TCase& k : {TCase{true, ptpsProcessing}, TCase{false, ptpsNotStarted}}) {
    SCOPED_TRACE(k.Option);
    Ref<IQZModelComponent> c = NewTables();
    auto* engine = EngineOf<TAppendTablesEngine>(c.get());
    engine->StartsProgress = k.Option;
    engine->KeepsColumns = k.Option;
    // The temporary process lives to the end of this statement, which covers the run. What matters
    // afterwards was stored in StatusInRun.
    Run(c.get(), engine, NewProcess().get());
    EXPECT_EQ(engine->StatusInRun, k.InRun);
    // The values are dropped; the call is there to fetch and read the output before the port's
    // option is checked.
    OutputValues(c.get());
    EXPECT_EQ(engine->OutputPort()->KeepColumnDefs(), k.Option);
  }
}

// A run cancelled while it works stays cancelled, also when the kind did not act on the cancel
// (it may have cut its work short).
TEST_F(MultiInputTableEngines, ACancelledRunIsNotCompleted) {
  // True sets Cancels and false sets CancelAsked, as the conditional below yields the field itself
  // and not a copy of it.
  for (bool kindActs : {true, false}) {
    SCOPED_TRACE(kindActs);
    Ref<IQZModelComponent> c = NewTables();
    auto* engine = EngineOf<TAppendTablesEngine>(c.get());
    (kindActs ? engine->Cancels : engine->CancelAsked) = true;
    Ref<IQZProgressTrackerProcess> process = NewProcess();
    Run(c.get(), engine, process.get());
    // The same sequence without a cancel ends in ptpsCompleted, so this shows that the end of the
    // run did not replace the cancelled status.
    EXPECT_EQ(process->GetStatus(), ptpsExplicitCanceled);
  }
}

// A kind without table inputs has only the control-variables input; its run sees no inputs.
TEST_F(MultiInputTableEngines, AKindWithoutTableInputs) {
  Ref<IQZModelComponent> c = NewComponent<TNoTablesVendor, IQZNoTablesTestVendor>();
  EXPECT_EQ(NamesOf(c->get_InputSockets().get()).Names,
            std::vector<std::string>{"ControlVariables"});
  auto* engine = EngineOf<TNoTablesEngine>(c.get());
  EXPECT_EQ(engine->get_InputDataSourceCount(), 0);
  // With no inputs the computed range is [0; -1], which contains nothing, so even index 0 raises.
  EXPECT_EQ(ErrorOf([&] { engine->TuneDataSource(0); }),
            "Index value 0 of \"InputDataSources\" parameter is out of [0; -1] range");
  Run(c.get(), engine, NewProcess().get());
  EXPECT_EQ(engine->Seen, (std::vector<std::string>{"inputs 0", "first nil"}));
  EXPECT_TRUE(OutputValues(c.get()).empty());
}

// The only variables input goes: the engine hears of the deletion at the index after the
// tables, drops its variables port and keeps the tables' ports as they were.
TEST_F(MultiInputTableEngines, RemovingTheOnlyVariablesInputLeavesTheTablePortsAlone) {
  Ref<IQZModelComponent> c =
      NewComponent<TRemovableVariablesVendor, IQZTablesAndVariablesTestVendor>();
  auto* engine = EngineOf<TTablesAndVariablesEngine>(c.get());
  Ref<IQZModelInputSocketItems> inputs = c->get_InputSockets();
  // A dynamic input of 0 or more starts without a socket: the user adds one.
  ASSERT_EQ(inputs->get_Count(), 3);
  // The last entry of the vendor list is taken as the vendor of the component just made, so no
  // other component may be created in between. The definition at index 2 exists even while the
  // component has no socket for it.
  Ref<IQZModelSocketDef> def = fEngineVendors.back()
                                   ->get_InputSocketDefs()
                                   ->InputSocketDefItemAt(2)
                                   ->get_SocketDef()
                                   .As<IQZModelSocketDef>();
  Ref<IQZModelInputSocketItem> variables = fAccess->AddSocket(def.get());
  ASSERT_EQ(inputs->get_Count(), 4);
  ASSERT_TRUE(SameInstance(inputs->InputSocketItemAt(2).get(), variables.get()));
  // A copy, not a reference, so it still holds the earlier port pointers when the engine's list is
  // compared with it after the deletion.
  const std::vector<TQZTuneDataSourceEngineInputPort*> tables = engine->InputDataSourcePorts();
  ASSERT_EQ(tables.size(), 2u);
  ASSERT_EQ(engine->VariablesPorts().size(), 1u);
  // Drops what was logged while the component was built and the socket added, so that the first
  // entry belongs to the deletion.
  engine->Log.clear();
  fAccess->DeleteSocket(variables.get());
  ASSERT_EQ(inputs->get_Count(), 3);
  // Has to stop the test here, because front() on an empty vector is undefined.
  ASSERT_FALSE(engine->Log.empty());
  // The index counts over all inputs: two tables at 0 and 1 put the variables input at 2. Counted
  // among the variables inputs it would be 0.
  EXPECT_EQ(engine->Log.front(), "in 1@2");
  EXPECT_TRUE(engine->VariablesPorts().empty());
  EXPECT_EQ(engine->get_InputVariablesCount(), 0);
  EXPECT_EQ(engine->InputDataSourcePorts(), tables);
  for (int32_t i = 0; i < 2; ++i) {
    Ref<IQZTuneDataSource> expected = inputs->InputSocketItemAt(i)
                                          ->GetInputSocket()
                                          .As<IQZTuneDataSourceSocket>()
                                          ->get_TuneDataSource();
    EXPECT_TRUE(SameInstance(engine->TuneDataSource(i).get(), expected.get())) << i;
  }
  EXPECT_TRUE(engine->ControlVariablesPort());
}

// Inputs that change places take their engine ports along: the run reads each table from the
// input it is linked to now.
TEST_F(MultiInputTableEngines, InputsThatChangePlacesAreReadFromTheirNewPlace) {
  Ref<IQZModelComponent> c = NewTables();
  auto* engine = EngineOf<TAppendTablesEngine>(c.get());
  Owned<TFixedInputTable> first = Table({1});
  Owned<TFixedInputTable> second = Table({2});
  Owned<TFixedInputTable> third = Table({3});
  Link(c.get(), 0, first.get());
  Link(c.get(), 1, second.get());
  Link(c.get(), 2, third.get());
  Ref<IQZModelInputSocketItems> inputs = c->get_InputSockets();
  // SetIndex is called on the implementing class, so the test goes from the interface to the
  // object behind it. The pointer is borrowed; the Ref in inputs keeps the list alive.
  TQZObject* list = nullptr;
  ASSERT_TRUE(TryGetInterfaceObject(inputs.get(), list));
  // DataSource_2, DataSource, DataSource_3
  static_cast<TQZModelInputSocketItems*>(list)->InputItemAt(1)->SetIndex(0);
  // The engine is told to synchronise by hand after the move. Afterwards its source at each index
  // must be the one of the socket now at that index.
  engine->SyncInputPorts(inputs.get());
  for (int32_t i = 0; i < 3; ++i) {
    Ref<IQZTuneDataSource> expected = inputs->InputSocketItemAt(i)
                                          ->GetInputSocket()
                                          .As<IQZTuneDataSourceSocket>()
                                          ->get_TuneDataSource();
    EXPECT_TRUE(SameInstance(engine->TuneDataSource(i).get(), expected.get())) << i;
  }
  Run(c.get(), engine, NewProcess().get());
  // The input linked to {2} is now first, so the rows come as 2, 1, 3 where the order of linking
  // would give 1, 2, 3.
  EXPECT_EQ(OutputValues(c.get()), (std::vector<int64_t>{2, 1, 3}));
}

// However often the ports were synchronised, one generation of the output's columns reaches
// the kind once.
TEST_F(MultiInputTableEngines, RepeatedSyncPortsKeepOneColumnsBornSubscription) {
  Ref<IQZModelComponent> c = NewTables();
  auto* engine = EngineOf<TAppendTablesEngine>(c.get());
  // If each call added another subscription, the one generation below would be counted many times
  // over.
  for (int n = 0; n < 10; ++n) engine->SyncPorts();
  engine->Borns = 0;
  // The columns are made invalid first, so that the broadcast has a new generation to announce.
  engine->OutputPort()->Invalidate();
  engine->BroadcastPortState(2);
  EXPECT_EQ(engine->Borns, 1);
}

// A table input removed ahead of the variables inputs: the variables ports stay as they were.
TEST_F(MultiInputTableEngines, RemovingATableInputLeavesTheVariablesPortsAlone) {
  Ref<IQZModelComponent> c = NewComponent<TRemovableTableVendor, IQZTablesAndVariablesTestVendor>();
  auto* engine = EngineOf<TTablesAndVariablesEngine>(c.get());
  Ref<IQZModelInputSocketItems> inputs = c->get_InputSockets();
  Ref<IQZModelSocketDef> def = fEngineVendors.back()
                                   ->get_InputSocketDefs()
                                   ->InputSocketDefItemAt(1)
                                   ->get_SocketDef()
                                   .As<IQZModelSocketDef>();
  Ref<IQZModelInputSocketItem> added = fAccess->AddSocket(def.get());
  // DataSource, DataSource_2, the added one, Variables, ControlVariables
  ASSERT_TRUE(SameInstance(inputs->InputSocketItemAt(2).get(), added.get()));
  ASSERT_EQ(engine->InputDataSourcePorts().size(), 3u);
  // Taken while the variables input stands at index 3, behind the added table. Its deletion moves
  // the input back to 2, and the port pointers must not change with it.
  const auto variables = engine->VariablesPorts();
  ASSERT_EQ(variables.size(), 1u);
  Ref<IQZTuneVariables> tuned = engine->TuneVariables(0);
  fAccess->DeleteSocket(added.get());
  EXPECT_EQ(engine->InputDataSourcePorts().size(), 2u);
  EXPECT_EQ(engine->VariablesPorts(), variables);
  // The index of TuneVariables counts among the variables inputs only, so it is 0 both before and
  // after the table input goes.
  EXPECT_TRUE(SameInstance(engine->TuneVariables(0).get(), tuned.get()));
  EXPECT_EQ(engine->get_InputVariablesCount(), 1);
}

// Variables inputs that change places take their engine ports along, the table ports stay.
TEST_F(MultiInputTableEngines, VariablesInputsThatChangePlacesAreReadFromTheirNewPlace) {
  Ref<IQZModelComponent> c = NewComponent<TTwoVariablesVendor, IQZTwoVariablesTestVendor>();
  auto* engine = EngineOf<TTwoVariablesEngine>(c.get());
  Ref<IQZModelInputSocketItems> inputs = c->get_InputSockets();
  ASSERT_EQ(NamesOf(inputs.get()).Names,
            (std::vector<std::string>{"DataSource", "DataSource_2", "Variables", "Variables_2",
                                      "ControlVariables"}));
  EXPECT_EQ(NamesOf(inputs.get()).Captions,
            (std::vector<std::string>{"Input data source", "Input data source 2", "Input variables",
                                      "Input variables 2", "Control variables"}));
  // Takes an index over all inputs, unlike the engine's TuneVariables: inputs 2 and 3 here are its
  // variables 0 and 1.
  auto tuned = [&](int32_t i) {
    return inputs->InputSocketItemAt(i)
        ->GetInputSocket()
        .As<IQZTuneVariablesSocket>()
        ->get_Variables();
  };
  // Both objects are held from before the move, so the later checks can tell them apart by
  // identity.
  Ref<IQZTuneVariables> first = tuned(2);
  Ref<IQZTuneVariables> second = tuned(3);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(SameInstance(engine->TuneVariables(0).get(), first.get()));
  const std::vector<TQZTuneDataSourceEngineInputPort*> tables = engine->InputDataSourcePorts();
  TQZObject* list = nullptr;
  ASSERT_TRUE(TryGetInterfaceObject(inputs.get(), list));
  // DataSource, DataSource_2, Variables_2, Variables, ControlVariables
  static_cast<TQZModelInputSocketItems*>(list)->InputItemAt(3)->SetIndex(2);
  // After this the former "Variables_2" is variables input 0 and the former "Variables" is 1,
  // while the table ports keep both their place and their identity.
  engine->SyncInputPorts(inputs.get());
  ASSERT_EQ(engine->get_InputVariablesCount(), 2);
  EXPECT_TRUE(SameInstance(engine->TuneVariables(0).get(), second.get()));
  EXPECT_TRUE(SameInstance(engine->TuneVariables(1).get(), first.get()));
  EXPECT_EQ(engine->InputDataSourcePorts(), tables);
  EXPECT_TRUE(SameInstance(engine->ControlVariablesPort()->get_Socket().get(),
                           inputs->SocketItemAt(4)->get_Socket().get()));
}

// Only the first output gets an engine port, however often the ports are synchronised.
TEST_F(MultiInputTableEngines, ASecondOutputGetsNoEnginePort) {
  Ref<IQZModelComponent> c = NewComponent<TTwoTableOutputsVendor, IQZTwoTableOutputsTestVendor>();
  auto* engine = EngineOf<TAppendTablesEngine>(c.get());
  Ref<IQZModelOutputSocketItems> outputs = c->get_OutputSockets();
  ASSERT_EQ(NamesOf(outputs.get()).Names, (std::vector<std::string>{"DataSet", "DataSet_2"}));
  // Round 0 checks the ports as the component was made, and round 1 checks them again after one
  // more synchronisation.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) engine->SyncOutputPorts(outputs.get());
    Ref<IQZModelEngineOutputPortItems> ports = engine->get_OutputPorts();
    // Both outputs have a port item. The difference lies in the port inside it, which is null for
    // the second output.
    ASSERT_EQ(ports->get_Count(), 2);
    Ref<IQZModelEnginePort> port = ports->PortItemAt(0)->get_Port();
    ASSERT_TRUE(port);
    EXPECT_TRUE(
        SameInstance(port->get_Socket().get(), outputs->SocketItemAt(0)->get_Socket().get()));
    // The cast picks one interface of the engine's own output port, so that its identity can be
    // compared with the port the item returns.
    EXPECT_TRUE(SameInstance(
        port.get(), static_cast<IQZColumnsMappingEngineOutputPort*>(engine->OutputPort())));
    EXPECT_FALSE(ports->PortItemAt(1)->get_Port());
  }
}

}  // namespace
}  // namespace qz
