// The variables union on real components: its ports and kind, the output's names, types and
// values over inputs whose names clash, inactive inputs, added "JoinedVariables" ports, the
// input index error and the limit of input variables.
#include "nodes/transform/conversion/union_variables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "data/variables/derived_variables.h"
#include "data/variables/tune_variables.h"
#include "model/engines/testing/engine_kind_fixture.h"
#include "model/testing/variables_port_fixtures.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::NewVariables;
using testing::Vars;

struct TOut {
  std::string Name;
  TQZDataType Type;
  std::string Value;  // "null" when it has none
};

bool operator==(const TOut& a, const TOut& b) {
  return a.Name == b.Name && a.Type == b.Type && a.Value == b.Value;
}
void PrintTo(const TOut& o, std::ostream* os) {
  *os << o.Name << ":" << static_cast<int>(o.Type) << "=" << o.Value;
}

struct IQZSmallUnionTestVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZSmallUnionTestVendor, IQZModelComponentEngineVendor,
               "{E7100000-0000-4000-8000-0000000000C1}", "QZ_Test")
};

// The union with a limit of 3 variables per input and of 3 input ports.
class TSmallUnion : public TQZUnionVariables {
  QZ_CLASS(TSmallUnion, TQZUnionVariables)

 public:
  using TQZUnionVariables::TQZUnionVariables;

 protected:
  int32_t MaxInputVariables() const override { return 3; }
  int32_t MaxInputPorts() const override { return 3; }
};
class TSmallUnionVendor
    : public TQZVariablesMultiInputEngineVendorOf<IQZSmallUnionTestVendor, TSmallUnion,
                                                  TQZUnionVariablesEngineVendor> {
  QZ_CLASS(TSmallUnionVendor, TQZUnionVariablesEngineVendor)
};

struct IQZLargeUnionTestVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZLargeUnionTestVendor, IQZModelComponentEngineVendor,
               "{E7100000-0000-4000-8000-0000000000C4}", "QZ_Test")
};

// The union with a limit of 16,384 variables per input: sets of a size where a step that is
// not linear in the number of variables shows, which a set of the kind's own limit (1,048,576)
// would make too slow for a test under the sanitizers.
inline constexpr int32_t kLargeUnionLimit = 16384;
class TLargeUnion : public TQZUnionVariables {
  QZ_CLASS(TLargeUnion, TQZUnionVariables)

 public:
  using TQZUnionVariables::TQZUnionVariables;

 protected:
  int32_t MaxInputVariables() const override { return kLargeUnionLimit; }
};
class TLargeUnionVendor
    : public TQZVariablesMultiInputEngineVendorOf<IQZLargeUnionTestVendor, TLargeUnion,
                                                  TQZUnionVariablesEngineVendor> {
  QZ_CLASS(TLargeUnionVendor, TQZUnionVariablesEngineVendor)
};

// An input of Count variables that makes none of them: its one variable is each one in turn,
// holding j while it is variable j, named "last" while it is the last one and "v" before (each
// read of the union takes what it needs at once: the output's builder copies the name, the run
// the value).
class TLightInput : public TQZTuneVariables {
  QZ_CLASS(TLightInput, TQZTuneVariables)

 public:
  explicit TLightInput(int32_t count) : fCount(count) {
    fShape->Edit();  // its one variable renamed and written in turn
  }
  bool get_Active() override { return true; }
  int32_t get_Count() override { return fCount; }
  Ref<IQZVariable> VariableItemAt(int32_t index) override {
    TQZVariable* v = fShape->Items()->VariableAt(0);
    const std::string_view name = index == fCount - 1 ? "last" : "v";
    if (v->get_Name() != name) v->SetName(name);
    v->SetValue(Variant(int64_t{index}));
    return Ref<IQZVariable>(static_cast<IQZEditableVariable*>(v));
  }

 private:
  int32_t fCount;
  Owned<TQZVariables> fShape = NewVariables({{"v", dtInteger, Variant(int64_t{0})}});
};

// A builder of the output's variables that keeps their number and the last one's key and name.
class TCountingBuilder
    : public TQZImplements<TQZInterfacedObject, IQZDeriveProxyVariableInfosBuilder> {
  QZ_CLASS(TCountingBuilder, TQZInterfacedObject)

 public:
  int64_t Count = 0;
  uint32_t LastKey = 0;
  std::string LastName;
  bool KeysInOrder = true;  // each key above the one before

  Ref<IQZProxyVariableDefBuilder> AddVariableDef() override { return nullptr; }
  Ref<IQZProxyVariableDef> AddVariable(int32_t token, std::string_view name, std::string_view,
                                       TQZDataType, TQZProxyRequiredType) override {
    Add(token, name);
    return nullptr;
  }
  Ref<IQZProxyVariableDef> AddVariableUsage(int32_t token, std::string_view name, std::string_view,
                                            TQZDataType, TQZUsageType,
                                            TQZProxyRequiredType) override {
    Add(token, name);
    return nullptr;
  }
  Ref<IQZDeriveProxyVariableInfoItemsBuilder> get_ItemsBuilder() override { return nullptr; }

 private:
  void Add(int32_t token, std::string_view name) {
    const auto key = static_cast<uint32_t>(token);
    if (Count++ > 0 && key <= LastKey) KeysInOrder = false;
    LastKey = key;
    LastName = name;
  }
};

struct IQZLightUnionTestVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZLightUnionTestVendor, IQZModelComponentEngineVendor,
               "{E7100000-0000-4000-8000-0000000000C5}", "QZ_Test")
};

// The union of the kind's own limits whose inputs may be set by the test (Inputs: an input
// given there instead of its port's), its steps called one by one.
class TLightUnion : public TQZUnionVariables {
  QZ_CLASS(TLightUnion, TQZUnionVariables)

 public:
  using TQZUnionVariables::BuildOutputVariables;
  using TQZUnionVariables::ExecuteEngine;
  using TQZUnionVariables::GetOutputValue;
  using TQZUnionVariables::PrepareExecute;
  using TQZUnionVariables::ReleaseResults;
  using TQZUnionVariables::TQZUnionVariables;
  std::vector<Ref<IQZTuneVariables>> Inputs;
  Ref<IQZTuneVariables> TuneVariables(int32_t index) override {
    Ref<IQZTuneVariables> port = TQZUnionVariables::TuneVariables(index);
    return static_cast<size_t>(index) < Inputs.size() && Inputs[static_cast<size_t>(index)]
               ? Inputs[static_cast<size_t>(index)]
               : port;
  }
};
class TLightUnionVendor
    : public TQZVariablesMultiInputEngineVendorOf<IQZLightUnionTestVendor, TLightUnion,
                                                  TQZUnionVariablesEngineVendor> {
  QZ_CLASS(TLightUnionVendor, TQZUnionVariablesEngineVendor)
};

class UnionVariables : public testing::EngineKindFixture {
 protected:
  Ref<IQZModelComponent> Node() {
    return NewComponent<TQZUnionVariablesEngineVendor, IQZUnionVariablesEngineVendor>();
  }
  static TQZUnionVariables* Engine(IQZModelComponent* c) { return EngineOf<TQZUnionVariables>(c); }
  // Links upstream to input index and activates the input, as a run of the workflow would.
  void Link(IQZModelComponent* c, int32_t index, const Owned<TQZVariables>& upstream) {
    Ref<IQZModelInputSocket> socket =
        c->get_InputSockets()->InputSocketItemAt(index)->GetInputSocket();
    socket->set_Input(Vars(upstream));
    Activate(socket.As<IQZModelSocket>().get(), [] {});
  }
  // One more "JoinedVariables" input, as the user adds it.
  void AddJoined(IQZModelComponent* c) {
    (void)c;
    Ref<IQZModelSocketDef> def = fEngineVendors.back()
                                     ->get_InputSocketDefs()
                                     ->InputSocketDefItemAt(1)
                                     ->get_SocketDef()
                                     .As<IQZModelSocketDef>();
    fAccess->AddSocket(def.get());
  }
  static Ref<IQZModelSocket> OutputSocket(IQZModelComponent* c) {
    return c->get_OutputSockets()->SocketItemAt(0)->get_Socket();
  }
  // One run inside the output port's activation, which builds the output's variables.
  void Run(IQZModelComponent* c, IQZProgressTrackerProcess* process) {
    Ref<IQZModelComponentEngine> engine = c->get_Engine();
    engine->BroadcastPortState(2);
    Activate(OutputSocket(c).get(), [&] { engine.As<IQZActivatable>()->ExecuteEx(process); });
  }
  static IQZVariables* Output(IQZModelComponent* c) {
    Ref<IQZDerivedVariables> derived = Engine(c)->OutputVariables();
    return static_cast<IQZVariables*>(static_cast<IQZEditableVariables*>(derived.get()));
  }
  static std::vector<TOut> Read(IQZModelComponent* c) {
    std::vector<TOut> out;
    Ref<IQZVariableItems> items = Output(c)->get_Elements();
    for (int32_t i = 0; i < items->get_Count(); ++i) {
      Ref<IQZVariable> v = items->VariableItemAt(i);
      Ref<IQZValue> value = v->get_Value();
      out.push_back(
          {v->get_Name(), v->get_DataType(), value->get_IsNull() ? "null" : value->get_AsString()});
    }
    return out;
  }
};

TEST_F(UnionVariables, KindPortsAndDefinitions) {
  Ref<IQZModelComponent> c = Node();
  IQZModelComponentEngineVendor* vendor = fEngineVendors.back().get();
  EXPECT_EQ(QueryInterfaceOrRaise<IQZCaptionInfo>(vendor)->get_Caption(), "Variable Union");
  EXPECT_EQ(QueryInterfaceOrRaise<IQZDescriptionInfo>(vendor)->get_Description(),
            "Combine several sets of variables into one");
  EXPECT_TRUE(
      QueryInterfaceOrRaise<IQZModelComponentEngineActivateMetadata>(vendor)->QueryActivateFlag());
  std::vector<const TQZTypeInfo*> groups;
  static_cast<TQZUnionVariablesEngineVendor*>(static_cast<IQZUnionVariablesEngineVendor*>(vendor))
      ->GetGroupTypes(groups);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0], TypeInfoOf<IQZVariableModelComponentVendorGroup>());

  struct TCase {
    std::string Name, Caption;
    bool Multiple;
  };
  const TCase inputs[] = {{"Variables", "Input variables", false},
                          {"JoinedVariables", "Added variables", true}};
  Ref<IQZModelInputSocketItems> items = c->get_InputSockets();
  ASSERT_EQ(items->get_Count(), 2);  // no control variables
  for (int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(inputs[i].Name);
    EXPECT_EQ(items->SocketItemAt(i)->get_Name(), inputs[i].Name);
    EXPECT_EQ(items->SocketItemAt(i)->get_DisplayName(), inputs[i].Caption);
    Ref<IQZModelSocketDef> def = items->InputSocketItemAt(i)->GetInputSocket()->get_SocketDef();
    Ref<IQZTuneVariablesSocketDefBuilder> tune = def.As<IQZTuneVariablesSocketDefBuilder>();
    ASSERT_TRUE(tune);
    EXPECT_TRUE(tune->get_Minor());
    Ref<IQZModelInputSocketDefBuilder> builder = def.As<IQZModelInputSocketDefBuilder>();
    EXPECT_TRUE(builder->get_AllowInactiveInput());
    EXPECT_EQ(builder->get_Multiple(), inputs[i].Multiple);
  }
  Ref<IQZModelOutputSocketItems> outputs = c->get_OutputSockets();
  ASSERT_EQ(outputs->get_Count(), 1);
  EXPECT_EQ(outputs->SocketItemAt(0)->get_Name(), "Variables");
  EXPECT_EQ(outputs->SocketItemAt(0)->get_DisplayName(), "Output variables");
  EXPECT_EQ(vendor->get_SocketCouplerDefs()->get_Count(), 1);
  EXPECT_EQ(Engine(c.get())->InputCount(), 2);
}

// Names that clash are numbered in input order; each variable keeps its type; an inactive
// input keeps its variables without values.
TEST_F(UnionVariables, NamesTypesAndValuesOverTwoInputs) {
  struct TInput {
    std::vector<testing::TVariableSpec> Vars;
    bool Active;
  };
  struct TCase {
    const char* Title;
    TInput A, B;
    std::vector<TOut> Expected;
  };
  const TCase cases[] = {
      {"a name in both inputs",
       {{{"x", dtInteger, Variant(int64_t{1})}, {"y", dtString, Variant("s")}}, true},
       {{{"x", dtFloat, Variant(2.5)}}, true},
       {{"x", dtInteger, "1"}, {"y", dtString, "s"}, {"x_1", dtFloat, "2.5"}}},
      {"the second input inactive",
       {{{"x", dtInteger, Variant(int64_t{1})}, {"y", dtString, Variant("s")}}, true},
       {{{"x", dtFloat, Variant(2.5)}}, false},
       {{"x", dtInteger, "1"}, {"y", dtString, "s"}, {"x_1", dtFloat, "null"}}},
      {"the first input inactive",
       {{{"a", dtInteger, Variant(int64_t{1})}}, false},
       {{{"b", dtString, Variant("t")}}, true},
       {{"a", dtInteger, "null"}, {"b", dtString, "t"}}},
      {"no clash",
       {{{"a", dtInteger, Variant(int64_t{7})}}, true},
       {{{"b", dtBoolean, Variant(true)}}, true},
       {{"a", dtInteger, "7"}, {"b", dtBoolean, "True"}}},
      {"a null value passes as null",
       {{{"a", dtInteger, Variant::Null()}}, true},
       {{{"a", dtInteger, Variant(int64_t{3})}}, true},
       {{"a", dtInteger, "null"}, {"a_1", dtInteger, "3"}}},
      {"the same name three times",
       {{{"x", dtInteger, Variant(int64_t{1})}, {"x_1", dtInteger, Variant(int64_t{2})}}, true},
       {{{"x", dtInteger, Variant(int64_t{3})}}, true},
       {{"x", dtInteger, "1"}, {"x_1", dtInteger, "2"}, {"x_2", dtInteger, "3"}}},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Title);
    Ref<IQZModelComponent> c = Node();
    Owned<TQZVariables> a = NewVariables(t.A.Vars, t.A.Active);
    Owned<TQZVariables> b = NewVariables(t.B.Vars, t.B.Active);
    Link(c.get(), 0, a);
    Link(c.get(), 1, b);
    Ref<IQZProgressTrackerProcess> process = NewProcess();
    Run(c.get(), process.get());
    EXPECT_EQ(Read(c.get()), t.Expected);
    EXPECT_EQ(process->GetStatus(), ptpsCompleted);
  }
}

TEST_F(UnionVariables, AllInputsInactiveFailTheRun) {
  Ref<IQZModelComponent> c = Node();
  Owned<TQZVariables> a = NewVariables({{"a", dtInteger, Variant(int64_t{1})}}, false);
  Owned<TQZVariables> b = NewVariables({{"b", dtInteger, Variant(int64_t{2})}}, false);
  Link(c.get(), 0, a);
  Link(c.get(), 1, b);
  Ref<IQZProgressTrackerProcess> process = NewProcess();
  EXPECT_EQ(ErrorOf([&] { Run(c.get(), process.get()); }), "No active inputs");
  EXPECT_NE(process->GetStatus(), ptpsCompleted);
}

// Inputs that nothing reaches are no active inputs either.
TEST_F(UnionVariables, UnlinkedInputsFailTheRun) {
  Ref<IQZModelComponent> c = Node();
  EXPECT_EQ(ErrorOf([&] { Run(c.get(), NewProcess().get()); }), "No active inputs");
}

// Two more "JoinedVariables" inputs take part in port order.
TEST_F(UnionVariables, AddedJoinedInputsCountInPortOrder) {
  Ref<IQZModelComponent> c = Node();
  AddJoined(c.get());
  AddJoined(c.get());
  Ref<IQZModelInputSocketItems> items = c->get_InputSockets();
  ASSERT_EQ(items->get_Count(), 4);
  // Each added input is one more "JoinedVariables" input.
  Ref<IQZModelSocketDef> joined = items->InputSocketItemAt(1)->GetInputSocket()->get_SocketDef();
  for (int32_t i = 2; i < 4; ++i)
    EXPECT_TRUE(SameInterfaceInstance(
        items->InputSocketItemAt(i)->GetInputSocket()->get_SocketDef().get(), joined.get()))
        << i;
  EXPECT_EQ(Engine(c.get())->InputCount(), 4);
  std::vector<Owned<TQZVariables>> inputs;
  for (int64_t i = 0; i < 4; ++i) {
    inputs.push_back(NewVariables({{"v", dtInteger, Variant(i * 10)}}));
    Link(c.get(), static_cast<int32_t>(i), inputs.back());
  }
  Run(c.get(), NewProcess().get());
  EXPECT_EQ(Read(c.get()), (std::vector<TOut>{{"v", dtInteger, "0"},
                                              {"v_1", dtInteger, "10"},
                                              {"v_2", dtInteger, "20"},
                                              {"v_3", dtInteger, "30"}}));
  // An added input removed again leaves the others in their order.
  fAccess->DeleteSocket(items->InputSocketItemAt(2).get());
  EXPECT_EQ(Engine(c.get())->InputCount(), 3);
  Run(c.get(), NewProcess().get());
  EXPECT_EQ(Read(c.get()),
            (std::vector<TOut>{
                {"v", dtInteger, "0"}, {"v_1", dtInteger, "10"}, {"v_2", dtInteger, "30"}}));
}

TEST_F(UnionVariables, InputIndexOutsideTheInputs) {
  Ref<IQZModelComponent> c = Node();
  TQZUnionVariables* e = Engine(c.get());
  struct TCase {
    int32_t Index;
    std::string Error;
  };
  const TCase cases[] = {
      {2, "Index value 2 of \"InputVariabless\" parameter is out of [0; 1] range"},
      {-1, "Index value -1 of \"InputVariabless\" parameter is out of [0; 1] range"},
  };
  for (const TCase& t : cases) EXPECT_EQ(ErrorOf([&] { e->TuneVariables(t.Index); }), t.Error);
  EXPECT_EQ(ErrorOf([&] { e->TuneVariables(1); }), "(no error)");
}

// Outside a run's results no value is given (the read finds no input that the run saw).
TEST_F(UnionVariables, ValuesOutsideARunAreNull) {
  Ref<IQZModelComponent> c = Node();
  Owned<TQZVariables> a = NewVariables({{"a", dtInteger, Variant(int64_t{1})}});
  Owned<TQZVariables> b = NewVariables({{"b", dtInteger, Variant(int64_t{2})}});
  Link(c.get(), 0, a);
  Link(c.get(), 1, b);
  Run(c.get(), NewProcess().get());
  ASSERT_EQ(Read(c.get())[0].Value, "1");
  Engine(c.get())->Deactivate();
  Activate(OutputSocket(c.get()).get(), [] {});
  for (const TOut& o : Read(c.get())) EXPECT_EQ(o.Value, "null") << o.Name;
}

// One input may hold the limit's number of variables; one more fails while the output is
// built. The kind's limit is 1,048,576; a near-copy whose limit is 3 walks the boundary
// without sets of a million variables.
TEST_F(UnionVariables, TheLimitOfInputVariables) {
  EXPECT_EQ(kUnionMaxInputVariables, 1048576);
  struct TCase {
    int32_t Count;
    std::string Error;
  };
  const TCase cases[] = {
      {4, "Number of the input variables exceeded the maximum value = 3"},
      {3, "(no error)"},
      {0, "(no error)"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Count);
    Ref<IQZModelComponent> c = NewComponent<TSmallUnionVendor, IQZSmallUnionTestVendor>();
    std::vector<testing::TVariableSpec> specs;
    std::vector<std::string> names;
    for (int32_t i = 0; i < t.Count; ++i) names.push_back("v" + std::to_string(i));
    for (const std::string& n : names) specs.push_back({n, dtInteger, Variant(int64_t{1})});
    Owned<TQZVariables> a = NewVariables({{"w", dtInteger, Variant(int64_t{1})}});
    Owned<TQZVariables> b = NewVariables(specs);
    std::string error = ErrorOf([&] {
      Link(c.get(), 0, a);
      Link(c.get(), 1, b);
      Run(c.get(), NewProcess().get());
    });
    EXPECT_EQ(error, t.Error);
    if (t.Error == "(no error)") {
      EXPECT_EQ(Output(c.get())->get_Count(), t.Count + 1);
    }
  }
}

// A large input at the limit: 16,384 variables pass, one more added to the input fails the
// build of the output with the limit's message, and once it is removed again the output builds
// with every variable and its value.
TEST_F(UnionVariables, TheLimitOfInputVariablesOnALargeInput) {
  const int32_t limit = kLargeUnionLimit;
  Ref<IQZModelComponent> c = NewComponent<TLargeUnionVendor, IQZLargeUnionTestVendor>();
  Owned<TQZVariables> a = NewVariables({{"w", dtInteger, Variant(int64_t{1})}});
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(limit));
  for (int32_t i = 0; i < limit; ++i) names.push_back("v" + std::to_string(i));
  std::vector<testing::TVariableSpec> specs;
  specs.reserve(names.size());
  for (int32_t i = 0; i < limit; ++i)
    specs.push_back({names[static_cast<size_t>(i)], dtInteger, Variant(int64_t{i})});
  Owned<TQZVariables> b = NewVariables(specs);
  specs = {};
  Link(c.get(), 0, a);
  Link(c.get(), 1, b);
  // The output's size and its last variable with its value.
  auto output = [&] {
    Ref<IQZVariableItems> items = Output(c.get())->get_Elements();
    Ref<IQZVariable> v = items->VariableItemAt(items->get_Count() - 1);
    return std::to_string(items->get_Count()) + " " + v->get_Name() + "=" +
           v->get_Value()->get_AsString();
  };
  const std::string full =
      std::to_string(limit + 1) + " " + names.back() + "=" + std::to_string(limit - 1);
  EXPECT_EQ(ErrorOf([&] { Run(c.get(), NewProcess().get()); }), "(no error)");
  EXPECT_EQ(output(), full);

  auto change = [&](const std::function<void()>& edit) {
    b->Edit();
    edit();
    b->Post();
    b->Open();
    b->FinishOpen(false);
    Link(c.get(), 1, b);
  };
  change([&] {
    TQZVariable* extra = b->Items()->AddVariable();
    extra->SetName("extra");
    extra->SetDataType(dtInteger);
    extra->SetValue(Variant(int64_t{-1}));
  });
  EXPECT_EQ(ErrorOf([&] { Run(c.get(), NewProcess().get()); }),
            "Number of the input variables exceeded the maximum value = 16384");

  change([&] { b->Items()->Delete(limit); });
  EXPECT_EQ(ErrorOf([&] { Run(c.get(), NewProcess().get()); }), "(no error)");
  EXPECT_EQ(output(), full);
}

// The kind's own limit: an added input of 1,048,576 variables passes, the key of its last
// variable the last of 20 bits beside the input's (1 << 20 | 0xFFFFF), that variable's value
// read through the output by its key; one more variable fails the build of the output with the
// limit's message. The inputs answer their variables without holding them.
TEST_F(UnionVariables, TheKindsLimitOfInputVariables) {
  const int32_t limit = kUnionMaxInputVariables;
  ASSERT_EQ(limit, 1048576);
  Ref<IQZModelComponent> c = NewComponent<TLightUnionVendor, IQZLightUnionTestVendor>();
  TLightUnion* e = EngineOf<TLightUnion>(c.get());
  Owned<TQZVariables> target = NewVariables({{"t", dtInteger, Variant::Null()}});
  target->Edit();
  const auto read = [&](uint32_t key) {
    IQZVariable* t = target->Items()->VariableAt(0);
    e->GetOutputValue(t, key);
    Ref<IQZValue> value = t->get_Value();
    return value->get_IsNull() ? std::string("null") : value->get_AsString();
  };
  for (const int32_t count : {limit, limit + 1}) {
    SCOPED_TRACE(count);
    Owned<TLightInput> first = NewOwned<TLightInput>(1);
    Owned<TLightInput> added = NewOwned<TLightInput>(count);
    e->Inputs = {Ref<IQZTuneVariables>(static_cast<IQZTuneVariables*>(first.get())),
                 Ref<IQZTuneVariables>(static_cast<IQZTuneVariables*>(added.get()))};
    struct TInputsGo {
      TLightUnion* Engine;
      ~TInputsGo() { Engine->Inputs.clear(); }
    } inputsGo{e};
    Ref<TCountingBuilder> builder = Make<TCountingBuilder>();
    const std::string error = ErrorOf([&] { e->BuildOutputVariables(builder.get()); });
    if (count > limit) {
      EXPECT_EQ(error, "Number of the input variables exceeded the maximum value = 1048576");
      EXPECT_EQ(builder->Count, 1);  // the first input's variable only
      continue;
    }
    ASSERT_EQ(error, "(no error)");
    EXPECT_EQ(builder->Count, int64_t{limit} + 1);
    EXPECT_TRUE(builder->KeysInOrder);
    EXPECT_EQ(builder->LastKey, (uint32_t{1} << 20) | 0xFFFFFu);
    EXPECT_EQ(builder->LastKey, TQZUnionVariables::KeyOf(1, limit - 1));
    EXPECT_EQ(builder->LastName, "last");
    e->PrepareExecute();
    e->ExecuteEngine();
    EXPECT_EQ(read(TQZUnionVariables::KeyOf(1, limit - 1)), std::to_string(limit - 1));
    EXPECT_EQ(read(TQZUnionVariables::KeyOf(1, 0)), "0");
    EXPECT_EQ(read(TQZUnionVariables::KeyOf(0, 0)), "0");
    // The key past the last variable is the first of a third input, which there is not.
    EXPECT_EQ(read(TQZUnionVariables::KeyOf(1, limit - 1) + 1), "null");
    e->ReleaseResults();
  }
}

// An input without variables adds none.
TEST_F(UnionVariables, AnEmptyInputAddsNothing) {
  Ref<IQZModelComponent> c = Node();
  Owned<TQZVariables> a = NewVariables({{"w", dtInteger, Variant(int64_t{1})}});
  Owned<TQZVariables> b = NewVariables({});
  Link(c.get(), 0, a);
  Link(c.get(), 1, b);
  EXPECT_EQ(ErrorOf([&] { Run(c.get(), NewProcess().get()); }), "(no error)");
  EXPECT_EQ(Read(c.get()), (std::vector<TOut>{{"w", dtInteger, "1"}}));
}

// Inputs may be added up to the limit of input ports; with one more the output fails to build
// and the node's check (Verify, which the editor asks after adding an input) fails, with the
// limit's message; once it is removed both pass again. The kind's limit is 4,096; a near-copy
// whose limit is 3 walks the boundary.
TEST_F(UnionVariables, TheLimitOfInputPorts) {
  EXPECT_EQ(kUnionMaxInputPorts, 4096);
  Ref<IQZModelComponent> c = NewComponent<TSmallUnionVendor, IQZSmallUnionTestVendor>();
  auto addJoined = [&] {
    Ref<IQZModelSocketDef> def = fEngineVendors.back()
                                     ->get_InputSocketDefs()
                                     ->InputSocketDefItemAt(1)
                                     ->get_SocketDef()
                                     .As<IQZModelSocketDef>();
    fAccess->AddSocket(def.get());
  };
  std::vector<Owned<TQZVariables>> inputs;
  auto linkAll = [&] {
    const int32_t n = c->get_InputSockets()->get_Count();
    for (int32_t i = static_cast<int32_t>(inputs.size()); i < n; ++i) {
      inputs.push_back(NewVariables({{"v", dtInteger, Variant(int64_t{i})}}));
      Link(c.get(), i, inputs.back());
    }
  };
  auto count = [&] { return Output(c.get())->get_Count(); };
  addJoined();
  linkAll();
  ASSERT_EQ(Engine(c.get())->InputCount(), 3);
  EXPECT_EQ(ErrorOf([&] { Run(c.get(), NewProcess().get()); }), "(no error)");
  EXPECT_EQ(count(), 3);
  EXPECT_EQ(ErrorOf([&] { Engine(c.get())->Verify(); }), "(no error)");
  addJoined();
  linkAll();
  ASSERT_EQ(Engine(c.get())->InputCount(), 4);
  const std::string limit = "Number of input ports exceeded the maximum value = 3";
  EXPECT_EQ(ErrorOf([&] { Run(c.get(), NewProcess().get()); }), limit);
  EXPECT_EQ(ErrorOf([&] { Engine(c.get())->Verify(); }), limit);
  fAccess->DeleteSocket(c->get_InputSockets()->InputSocketItemAt(3).get());
  EXPECT_EQ(ErrorOf([&] { Run(c.get(), NewProcess().get()); }), "(no error)");
  EXPECT_EQ(count(), 3);
  EXPECT_EQ(ErrorOf([&] { Engine(c.get())->Verify(); }), "(no error)");
}

}  // namespace
}  // namespace qz
