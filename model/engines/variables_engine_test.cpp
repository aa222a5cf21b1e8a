// Variables engines: the node's ports, a run whose derived variable the engine computes when
// the output is read, a failed and a cancelled run, and a kind that computes nothing.
#include "model/engines/variables_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "core/threads/progress_tracker.h"
#include "data/variables/derived_variables.h"
#include "model/engines/testing/engine_kind_fixture.h"
#include "model/testing/socket_fixtures.h"
#include "model/testing/variables_port_fixtures.h"
#include "model/vendors/common_component_vendor.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::NewVariables;
using testing::Vars;

struct IQZTwiceTestVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZTwiceTestVendor, IQZModelComponentEngineVendor,
               "{E7100000-0000-4000-8000-0000000000B1}", "QZ_Test")
};
struct IQZSilentTestVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZSilentTestVendor, IQZModelComponentEngineVendor,
               "{E7100000-0000-4000-8000-0000000000B2}", "QZ_Test")
};

struct IQZUnsyncedTestVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZUnsyncedTestVendor, IQZModelComponentEngineVendor,
               "{E7100000-0000-4000-8000-0000000000B3}", "QZ_Test")
};

int64_t IntegerOf(IQZVariables* vars, const std::string& name) {
  Ref<IQZVariable> v = vars->get_Elements()->FindVariableItem(name);
  return v ? v->get_Value()->get_AsInteger() : -1;
}

// Adds "Twice" (token 1), the input's "A" doubled; a run computes it.
class TTwiceEngine : public TQZVariablesModelComponentEngine {
  QZ_CLASS(TTwiceEngine, TQZVariablesModelComponentEngine)

 public:
  using TQZVariablesModelComponentEngine::TQZVariablesModelComponentEngine;
  bool Fails = false;
  bool Cancels = false;
  bool AsksToCancel = false;  // asks for a cancel and stops, leaving the ending to the base
  int64_t Factor = 2;
  int64_t Twice = 0;
  std::vector<int32_t> Asked;  // the tokens whose values were asked for
  int Derives = 0;             // DeriveProxyVariable calls
  int Borns = 0;               // ProxyVariablesBorn calls

 protected:
  void DeriveProxyVariable(IQZDeriveProxyVariableInfoItemBuilder*) override { ++Derives; }
  void ProxyVariablesBorn(IQZDeriveProxyVariableInfosBuilder* builder) override {
    ++Borns;
    builder->AddVariable(1, "Twice", "", dtInteger, prtOptional);
  }
  void ExecuteEngine() override {
    if (Cancels) GetExecutionContext()->CancelProcess({});
    if (AsksToCancel) {
      GetExecutionContext().As<IQZProgressTrackerProcessControl>()->Cancel();
      return;
    }
    if (Fails) throw std::runtime_error("no value");
    Twice = Factor * IntegerOf(get_TuneVariables().get(), "A");
  }
  void GetDerivedVariableValue(IQZVariable* variable, int32_t token) override {
    Asked.push_back(token);
    Ref<IQZVariable>(variable).As<IQZEditableVariable>()->GetEditableValue()->set_AsInteger(Twice);
  }
};

// Leaves out the variables base's port synchronisation (its runs come without one).
class TUnsyncedTwiceEngine : public TTwiceEngine {
  QZ_CLASS(TUnsyncedTwiceEngine, TTwiceEngine)

 public:
  using TTwiceEngine::TTwiceEngine;
  void SyncPorts() override { TQZControlVariablesModelComponentEngine::SyncPorts(); }

 protected:
  void GetDerivedVariableValue(IQZVariable*, int32_t token) override { Asked.push_back(token); }
};

// Adds the same variable but computes no values.
class TSilentEngine : public TQZVariablesModelComponentEngine {
  QZ_CLASS(TSilentEngine, TQZVariablesModelComponentEngine)

 public:
  using TQZVariablesModelComponentEngine::TQZVariablesModelComponentEngine;

 protected:
  void ProxyVariablesBorn(IQZDeriveProxyVariableInfosBuilder* builder) override {
    builder->AddVariable(1, "Twice", "", dtInteger, prtOptional);
  }
};

template <class Intf, class Engine>
class TTestVendor
    : public TQZControlVariablesEngineVendorOf<Intf, Engine,
                                               TQZVariablesModelComponentEngineVendor> {
 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZVariablesModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
};
class TTwiceVendor : public TTestVendor<IQZTwiceTestVendor, TTwiceEngine> {
  QZ_CLASS(TTwiceVendor, TQZVariablesModelComponentEngineVendor)
};
class TSilentVendor : public TTestVendor<IQZSilentTestVendor, TSilentEngine> {
  QZ_CLASS(TSilentVendor, TQZVariablesModelComponentEngineVendor)
};
class TUnsyncedVendor : public TTestVendor<IQZUnsyncedTestVendor, TUnsyncedTwiceEngine> {
  QZ_CLASS(TUnsyncedVendor, TQZVariablesModelComponentEngineVendor)
};

// Builds its couplers without lists to add to.
class TNoCouplersVendor : public TTwiceVendor {
  QZ_CLASS(TNoCouplersVendor, TTwiceVendor)

 public:
  void CoupleNothing() {
    BuildSocketCouplerDefs(nullptr, nullptr, nullptr);
    BuildDefinitions(nullptr, nullptr, nullptr, nullptr);
  }

 protected:
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder*, IQZModelOutputSocketDefItemsBuilder*,
                       IQZModelComponentSocketCouplerDefItemsBuilder*) override {}
};

class VariablesEngines : public testing::EngineKindFixture {
 protected:
  // Links upstream to the node's input and activates it, as a run of the workflow would.
  void Link(IQZModelComponent* c, const Owned<TQZVariables>& upstream) {
    Ref<IQZModelInputSocket> socket = c->get_InputSockets()->InputSocketItemAt(0)->GetInputSocket();
    socket->set_Input(Vars(upstream));
    Activate(socket.As<IQZModelSocket>().get(), [] {});
  }
  // One run inside the output port's activation, which prepares the output's variables.
  void Run(IQZModelComponent* c, IQZProgressTrackerProcess* process) {
    Ref<IQZModelComponentEngine> engine = c->get_Engine();
    engine->BroadcastPortState(2);
    Activate(OutputSocket(c).get(), [&] { engine.As<IQZActivatable>()->ExecuteEx(process); });
  }
  static Ref<IQZModelSocket> OutputSocket(IQZModelComponent* c) {
    return c->get_OutputSockets()->SocketItemAt(0)->get_Socket();
  }
  static IQZVariables* Output(IQZModelComponent* c) {
    auto* engine = EngineOf<TQZVariablesModelComponentEngine>(c);
    Ref<IQZDerivedVariables> derived = engine->OutputPort()->get_DerivedVariables();
    return static_cast<IQZVariables*>(static_cast<IQZEditableVariables*>(derived.get()));
  }
};

TEST_F(VariablesEngines, PortsOfTheNodeAndOfTheEngine) {
  Ref<IQZModelComponent> c = NewComponent<TTwiceVendor, IQZTwiceTestVendor>();
  struct TCase {
    const char* Side;
    std::vector<std::string> Names, Captions, EngineNames;
  };
  auto names = [](IQZModelSocketItems* items, IQZModelEnginePortItems* ports) {
    TCase got{"", {}, {}, {}};
    for (int32_t i = 0; i < items->get_Count(); ++i) {
      got.Names.push_back(items->SocketItemAt(i)->get_Name());
      got.Captions.push_back(items->SocketItemAt(i)->get_DisplayName());
    }
    for (int32_t i = 0; i < ports->get_Count(); ++i)
      got.EngineNames.push_back(ports->PortItemAt(i)->get_Name());
    return got;
  };
  Ref<IQZModelComponentEngine> engine = c->get_Engine();
  const TCase expected[] = {
      {"inputs",
       {"Variables", "ControlVariables"},
       {"Input variables", "Control variables"},
       {"Variables", "ControlVariables"}},
      {"outputs", {"Variables"}, {"Output variables"}, {"Variables"}},
  };
  const TCase got[] = {names(c->get_InputSockets().get(), engine->get_InputPorts().get()),
                       names(c->get_OutputSockets().get(), engine->get_OutputPorts().get())};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].Side);
    EXPECT_EQ(got[i].Names, expected[i].Names);
    EXPECT_EQ(got[i].Captions, expected[i].Captions);
    EXPECT_EQ(got[i].EngineNames, expected[i].EngineNames);
  }
  // The input and the output are joined by a socket coupler; the input is not minor.
  EXPECT_EQ(fEngineVendors.back()->get_SocketCouplerDefs()->get_Count(), 1);
  Ref<IQZTuneVariablesSocketDefBuilder> def = c->get_InputSockets()
                                                  ->InputSocketItemAt(0)
                                                  ->GetInputSocket()
                                                  ->get_SocketDef()
                                                  .As<IQZTuneVariablesSocketDefBuilder>();
  ASSERT_TRUE(def);
  EXPECT_FALSE(def->get_Minor());
  EXPECT_FALSE(EngineOf<TTwiceEngine>(c.get())->get_TuneVariables() == nullptr);
}

// Two couplers run from the vendor: the tune-variables one to "Variables", then the
// control-variables one to "ControlVariables".
TEST_F(VariablesEngines, TheVendorCouplesItselfToBothInputs) {
  NewComponent<TTwiceVendor, IQZTwiceTestVendor>();
  IQZModelComponentEngineVendor* vendor = fEngineVendors.back().get();
  Ref<IQZModelInputSocketDefItems> inputs = vendor->get_InputSocketDefs();
  Ref<IQZModelElementCouplerDefItems> couplers = vendor->get_CouplerDefs();
  ASSERT_EQ(couplers->get_Count(), 2);
  struct TCase {
    const char* Input;
    TGUID Kind;
  };
  const TCase cases[] = {{"Variables", IQZTuneVariablesVendorCouplerDef::IID},
                         {"ControlVariables", IQZControlVariablesVendorCouplerDef::IID}};
  for (int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].Input);
    Ref<IQZModelEngineToSocketCouplerDef> coupler =
        couplers->CouplerDefItemAt(i)->get_CouplerDef().As<IQZModelEngineToSocketCouplerDef>();
    ASSERT_TRUE(coupler);
    Ref<IUnknown> kind;
    EXPECT_EQ(coupler->QueryInterface(cases[i].Kind, kind.put_void()), S_OK);
    Ref<IQZModelInputSocketDefItem> item = inputs->FindInputSocketDefItemByName(cases[i].Input);
    ASSERT_TRUE(item);
    EXPECT_TRUE(
        SameInterfaceInstance(coupler->GetSocketDefDest().get(), item->get_SocketDef().get()));
  }
}

// The output passes the input through and adds the engine's variable, whose value the engine
// computes when the output is read.
TEST_F(VariablesEngines, ARunComputesTheDerivedVariable) {
  Ref<IQZModelComponent> c = NewComponent<TTwiceVendor, IQZTwiceTestVendor>();
  auto* engine = EngineOf<TTwiceEngine>(c.get());
  Owned<TQZVariables> upstream = NewVariables({{"A", dtInteger, Variant(int64_t{21})}});
  Link(c.get(), upstream);
  Ref<IQZProgressTrackerProcess> process = NewProcess();
  Run(c.get(), process.get());
  std::vector<std::string> names = testing::NamesOf(Output(c.get()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A", "Twice"}));
  EXPECT_EQ(IntegerOf(Output(c.get()), "A"), 21);
  EXPECT_EQ(IntegerOf(Output(c.get()), "Twice"), 42);
  EXPECT_EQ(engine->Asked, std::vector<int32_t>{1});
  EXPECT_EQ(process->GetStatus(), ptpsCompleted);

  // A second run replaces the subscription: one computation per read, of the new value.
  engine->Factor = 3;
  engine->Asked.clear();
  Run(c.get(), NewProcess().get());
  EXPECT_EQ(IntegerOf(Output(c.get()), "Twice"), 63);
  EXPECT_EQ(engine->Asked, std::vector<int32_t>{1});
}

// A failed run keeps the previous run's subscription and does not complete the process; a
// cancelled run stays cancelled.
TEST_F(VariablesEngines, FailedAndCancelledRuns) {
  Ref<IQZModelComponent> c = NewComponent<TTwiceVendor, IQZTwiceTestVendor>();
  auto* engine = EngineOf<TTwiceEngine>(c.get());
  Owned<TQZVariables> upstream = NewVariables({{"A", dtInteger, Variant(int64_t{4})}});
  Link(c.get(), upstream);
  Run(c.get(), NewProcess().get());
  ASSERT_EQ(IntegerOf(Output(c.get()), "Twice"), 8);

  engine->Fails = true;
  Ref<IQZProgressTrackerProcess> failed = NewProcess();
  EXPECT_EQ(ErrorOf([&] { Run(c.get(), failed.get()); }), "no value");
  EXPECT_NE(failed->GetStatus(), ptpsCompleted);
  engine->Asked.clear();
  Activate(OutputSocket(c.get()).get(), [] {});
  EXPECT_EQ(IntegerOf(Output(c.get()), "Twice"), 8);  // still the engine's, from the last run
  EXPECT_EQ(engine->Asked, std::vector<int32_t>{1});

  engine->Fails = false;
  engine->Cancels = true;
  Ref<IQZProgressTrackerProcess> cancelled = NewProcess();
  Run(c.get(), cancelled.get());
  EXPECT_EQ(cancelled->GetStatus(), ptpsExplicitCanceled);

  // A kind that only stopped on a cancel request is not reported as completed.
  engine->Cancels = false;
  engine->AsksToCancel = true;
  Ref<IQZProgressTrackerProcess> cut = NewProcess();
  Run(c.get(), cut.get());
  EXPECT_EQ(cut->GetStatus(), ptpsExplicitCanceled);
}

// However often the ports were synchronised, one generation of the output's variables asks
// the engine once per input variable and once for the whole set.
TEST_F(VariablesEngines, RepeatedSyncPortsKeepOneSubscriptionEach) {
  Ref<IQZModelComponent> c = NewComponent<TTwiceVendor, IQZTwiceTestVendor>();
  auto* engine = EngineOf<TTwiceEngine>(c.get());
  Owned<TQZVariables> upstream =
      NewVariables({{"A", dtInteger, Variant(int64_t{1})}, {"B", dtInteger, Variant(int64_t{2})}});
  Link(c.get(), upstream);
  for (int n = 0; n < 10; ++n) engine->SyncPorts();
  engine->Derives = 0;
  engine->Borns = 0;
  engine->OutputPort()->Invalidate();
  engine->BroadcastPortState(2);
  EXPECT_EQ(engine->Derives, 2);
  EXPECT_EQ(engine->Borns, 1);
  std::vector<std::string> names = testing::NamesOf(Output(c.get()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "Twice"}));
}

// A run no port synchronisation came before still takes the output's value requests.
TEST_F(VariablesEngines, ARunWithoutAPortSynchronisationAnswersTheOutputsValues) {
  Ref<IQZModelComponent> c = NewComponent<TUnsyncedVendor, IQZUnsyncedTestVendor>();
  auto* engine = EngineOf<TUnsyncedTwiceEngine>(c.get());
  Owned<TQZVariables> upstream = NewVariables({{"A", dtInteger, Variant(int64_t{5})}});
  Link(c.get(), upstream);
  Run(c.get(), NewProcess().get());
  Ref<IQZDerivedVariables> derived = engine->OutputPort()->get_DerivedVariables();
  auto* variables = dynamic_cast<TQZDerivedVariables*>(derived.get());
  ASSERT_TRUE(variables);
  Owned<TQZVariables> values = NewVariables({{"Twice", dtInteger, Variant(int64_t{0})}});
  Ref<IQZVariable> twice = values->get_Elements()->FindVariableItem("Twice");
  EXPECT_EQ(ErrorOf([&] { variables->OnDerivedVariable()->Fire(twice.get(), 1); }),
            testing::kNoError);
  EXPECT_EQ(engine->Asked, std::vector<int32_t>{1});
}

// Without lists to add to, the vendor adds no couplers and raises nothing.
TEST_F(VariablesEngines, CouplersWithoutAListAreNotAdded) {
  Ref<TNoCouplersVendor> vendor = Make<TNoCouplersVendor>();
  EXPECT_EQ(ErrorOf([&] { vendor->CoupleNothing(); }), testing::kNoError);
}

// A kind that adds a variable but computes no values fails when the value is read.
TEST_F(VariablesEngines, AKindWithoutValuesFailsWhenOneIsRead) {
  Ref<IQZModelComponent> c = NewComponent<TSilentVendor, IQZSilentTestVendor>();
  Owned<TQZVariables> upstream = NewVariables({{"A", dtInteger, Variant(int64_t{1})}});
  Link(c.get(), upstream);
  Run(c.get(), NewProcess().get());
  EXPECT_EQ(ErrorOf([&] { IntegerOf(Output(c.get()), "Twice"); }),
            "Abstract method calling TSilentEngine.GetDerivedVariableValue");
}

}  // namespace
}  // namespace qz
