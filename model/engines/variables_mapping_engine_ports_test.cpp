// Variables mapping engine ports: how a port state drives the derived variables of the bound
// port (generation, synchronisation, verification), and a derived-variables port whose input
// changes (added, removed, renamed and retyped variables) followed through the engine port.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "data/variables/derived_variables.h"
#include "model/engines/engine_ports.h"
#include "model/model_module.h"
#include "model/ports/variables_output_ports.h"
#include "model/testing/engine_fixtures.h"
#include "model/testing/model_scope.h"
#include "model/testing/variables_port_fixtures.h"

namespace qz {
namespace {

using testing::NamesOf;
using testing::NewOutputDef;
using testing::NewOutputPort;
using testing::NewVariables;
using testing::ObjectOf;
using testing::TModelRootScope;
using testing::Vars;

// What the derived variables were asked, in order.
struct TCalls {
  std::vector<std::string> Log;
  bool Unrestored = false;  // what the synchronisation leaves in its flag
};

class TRecordingDerivedVariables : public TQZDerivedVariables {
  QZ_CLASS(TRecordingDerivedVariables, TQZDerivedVariables)

 public:
  explicit TRecordingDerivedVariables(TCalls* calls) : fCalls(calls) {}
  void GenerateProxyVariableInfos(TQZGenerateProxyMode mode) override {
    fCalls->Log.push_back("Generate " + std::to_string(static_cast<int>(mode)));
  }
  void SyncVariables(TQZReviveOptions options, bool assignUsage, bool& unrestored) override {
    fCalls->Log.push_back(std::string("Sync ") +
                          (options.Contains(roCanRaiseError) ? "raise " : "quiet ") +
                          (assignUsage ? "empty" : "filled") + (unrestored ? " kept" : ""));
    unrestored = fCalls->Unrestored;
  }
  void Verify(IUnknown*, IUnknown*, bool) override { fCalls->Log.push_back("Verify"); }

 private:
  TCalls* fCalls;
};

// A mapping port whose output is given directly (in place of a component's port).
template <class TPort>
class TDirectPort : public TPort {
  QZ_CLASS(TDirectPort, TPort)

 public:
  using TPort::TPort;
  Ref<IUnknown> fOutput;

 protected:
  Ref<IUnknown> OutputObject() override { return fOutput; }
};

class VariablesMappingEnginePorts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterModelModule(); }
  void SetUp() override {
    fEngine = Make<testing::TScriptedEngine>(nullptr, nullptr);
    root_.Serve(ModelInputSocketDefVendors());
    root_.Serve(ModelOutputSocketDefVendors());
  }
  void TearDown() override {
    fPorts.clear();
    fEngine = nullptr;
  }
  template <class TPort>
  TPort* NewPort() {
    auto* port = New<TPort>(fEngine->GetUnknownEntry());
    fPorts.emplace_back(port);
    return port;
  }

  Ref<testing::TScriptedEngine> fEngine;
  std::vector<Owned<TQZObject>> fPorts;
  TModelRootScope root_;
};

// The state decodes into the generation and the synchronisation; the synchronisation assigns
// usages only for states 0 and 1 on empty variables; an unknown state touches nothing and
// leaves SyncRequired as it was.
TEST_F(VariablesMappingEnginePorts, StatesDecodeIntoGenerationAndSynchronisation) {
  struct TCase {
    uint8_t State;
    std::vector<std::string> Log;
  };
  const std::vector<TCase> cases = {
      {0, {"Generate 1", "Sync quiet empty"}},
      {1, {"Generate 2", "Sync quiet empty"}},
      {2, {"Generate 1", "Sync raise filled", "Verify"}},
      {3, {"Generate 0", "Sync quiet filled"}},
      {4, {}},
      {255, {}},
  };
  TCalls calls;
  Owned<TRecordingDerivedVariables> vars = NewOwned<TRecordingDerivedVariables>(&calls);
  auto* port = NewPort<TDirectPort<TQZDerivedVariablesMappingEngineOutputPort>>();
  port->fOutput = Ref<IUnknown>(static_cast<IQZDerivedVariables*>(vars.get()));
  for (const TCase& c : cases) {
    SCOPED_TRACE("state " + std::to_string(c.State));
    calls.Log.clear();
    port->Invalidate();
    port->SyncToOutside(c.State);
    EXPECT_EQ(calls.Log, c.Log);
    // Only a step that ran and restored everything reports the port in step.
    EXPECT_EQ(port->get_SyncRequired(), c.Log.empty());
  }
  // Variables that are not empty any more are synchronised as filled in every state.
  vars->Edit();
  vars->Items()->AddVariable()->SetName("A");
  vars->Post();
  calls.Log.clear();
  port->Invalidate();
  port->SyncToOutside(0);
  EXPECT_EQ(calls.Log, (std::vector<std::string>{"Generate 1", "Sync quiet filled"}));
  // What the synchronisation could not restore keeps the port out of step.
  calls.Unrestored = true;
  port->Invalidate();
  port->SyncToOutside(0);
  EXPECT_TRUE(port->get_SyncRequired());

  EXPECT_TRUE(SameInstance(port->get_TargetVariables().get(),
                           static_cast<IQZDerivedVariables*>(vars.get())));
  EXPECT_TRUE(SameInstance(port->get_DerivedVariables().get(),
                           static_cast<IQZDerivedVariables*>(vars.get())));
  EXPECT_TRUE(
      SameInstance(port->get_SourceVariables().get(),
                   static_cast<IQZDerivedVariables*>(vars.get())->get_ProxyVariableInfos().get()));
  EXPECT_FALSE(port->GetDerivedVariablesSocket());  // not bound to a port
}

// Without a port, or with an output that is no derived variables, the getters answer nil and a
// step does nothing.
TEST_F(VariablesMappingEnginePorts, PortsWithoutDerivedVariablesAnswerNil) {
  auto* unbound = NewPort<TQZVariablesMappingEngineOutputPort>();
  EXPECT_FALSE(unbound->get_TargetVariables());
  EXPECT_FALSE(unbound->get_SourceVariables());
  unbound->SyncToOutside(0);
  EXPECT_TRUE(unbound->get_SyncRequired());

  Owned<TQZVariables> plain = NewVariables({{"A", dtInteger, Variant(int64_t{1})}});
  auto* wrongKind = NewPort<TDirectPort<TQZDerivedVariablesMappingEngineOutputPort>>();
  wrongKind->fOutput = Ref<IUnknown>(Vars(plain));
  EXPECT_FALSE(wrongKind->get_TargetVariables());
  EXPECT_FALSE(wrongKind->get_DerivedVariables());
  EXPECT_FALSE(wrongKind->get_SourceVariables());
}

// A derived-variables port fed by upstream variables: the engine port's steps make its
// variables follow what is added, removed, renamed and retyped upstream.
TEST_F(VariablesMappingEnginePorts, TheDerivedPortFollowsItsInputThroughTheEnginePort) {
  Owned<TQZVariables> upstream = NewVariables(
      {{"A", dtInteger, Variant(int64_t{1})}, {"B", dtString, Variant(std::string("b"))}});
  Ref<IQZModelOutputSocket> socket = NewOutputPort(
      root_, NewOutputDef<IUnknown>(IQZDerivedVariablesOutputSocketDefVendor::IID).get());
  socket.As<IQZModelComponentSocketCouplerSlot>()->set_Input(Vars(upstream));

  auto* port = NewPort<TQZDerivedVariablesMappingEngineOutputPort>();
  port->Initialize(socket.As<IQZModelSocketReference>().get());
  ASSERT_TRUE(SameInstance(port->GetDerivedVariablesSocket().get(),
                           socket.As<IQZDerivedVariablesOutputSocket>().get()));
  Ref<IQZDerivedVariables> target = port->get_TargetVariables();
  ASSERT_TRUE(target);
  EXPECT_TRUE(SameInstance(target.get(), port->get_DerivedVariables().get()));
  IQZVariables* targetVars =
      static_cast<IQZVariables*>(static_cast<IQZEditableVariables*>(target.get()));

  auto typeOf = [&](const char* name) {
    Ref<IQZVariableItems> items = targetVars->get_Elements();
    for (int32_t i = 0; i < items->get_Count(); ++i) {
      Ref<IQZVariable> v = items->VariableItemAt(i);
      if (v->get_Name() == name) return v->get_DataType();
    }
    return dtNone;
  };
  auto step = [&](uint8_t state) {
    port->Invalidate();
    port->SyncToOutside(state);
    EXPECT_FALSE(port->get_SyncRequired());
  };

  step(0);
  EXPECT_EQ(NamesOf(targetVars), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(port->get_SourceVariables()->get_Count(), 2);

  struct TCase {
    const char* Label;
    std::function<void()> Change;
    std::vector<std::string> Names;
  };
  const std::vector<TCase> cases = {
      {"added",
       [&] {
         TQZVariable* c = upstream->Items()->AddVariable();
         c->SetName("C");
         c->SetDataType(dtFloat);
       },
       {"A", "B", "C"}},
      {"removed", [&] { upstream->Items()->Delete(1); }, {"A", "C"}},
      {"renamed", [&] { upstream->Items()->FindVariable("A")->SetName("D"); }, {"C", "D"}},
      {"retyped", [&] { upstream->Items()->FindVariable("C")->SetDataType(dtString); }, {"C", "D"}},
  };
  for (uint8_t state : {uint8_t{0}, uint8_t{2}}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Label) + " state " + std::to_string(state));
      upstream->Edit();
      c.Change();
      upstream->Post();
      step(state);
      // Which variables there are; where a renamed one stands is the derived variables' own
      // business.
      std::vector<std::string> names = NamesOf(targetVars);
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, c.Names);
    }
    EXPECT_EQ(typeOf("C"), dtString);
    // Back to the start for the next state.
    upstream->Edit();
    upstream->Items()->FindVariable("D")->SetName("A");
    TQZVariable* b = upstream->Items()->AddVariable();
    b->SetName("B");
    b->SetDataType(dtString);
    upstream->Items()->Delete(1);
    upstream->Post();
    step(state);
    EXPECT_EQ(NamesOf(targetVars), (std::vector<std::string>{"A", "B"}));
  }
}

// Engine ports answer the interface information of their kind's interface, one shared object
// per interface, as IQZInterfaceInfo and as their side's port information.
TEST_F(VariablesMappingEnginePorts, PortsAnswerTheirKindsInterfaceInformation) {
  struct TCase {
    TQZObject* Port;
    TGUID Interface;
    TGUID Info;
  };
  auto* input = NewPort<TQZModelEngineInputPort>();
  auto* tune = NewPort<TQZTuneVariablesEngineInputPort>();
  auto* output = NewPort<TQZModelEngineOutputPort>();
  auto* variables = NewPort<TQZVariablesEngineOutputPort>();
  auto* mapping = NewPort<TQZDerivedVariablesMappingEngineOutputPort>();
  auto* twin = NewPort<TQZDerivedVariablesMappingEngineOutputPort>();
  const std::vector<TCase> cases = {
      {input, IQZModelEngineInputPort::IID, IQZModelEngineInputPortInfo::IID},
      {tune, IQZTuneVariablesEnginePort::IID, IQZModelEngineInputPortInfo::IID},
      {output, IQZModelEngineOutputPort::IID, IQZModelEngineOutputPortInfo::IID},
      {variables, IQZVariablesEngineOutputPort::IID, IQZModelEngineOutputPortInfo::IID},
      {mapping, IQZDerivedVariablesMappingEngineOutputPort::IID, IQZModelEngineOutputPortInfo::IID},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Port->ClassName());
    Ref<IUnknown> intf;
    ASSERT_EQ(c.Port->GetUnknownEntry()->QueryInterface(IQZInterfaceInfo::IID, intf.put_void()),
              S_OK);
    Ref<IQZInterfaceInfo> info = intf.As<IQZInterfaceInfo>();
    EXPECT_EQ(info->get_Guid(), c.Interface);
    Ref<IUnknown> typed;
    EXPECT_EQ(c.Port->GetUnknownEntry()->QueryInterface(c.Info, typed.put_void()), S_OK);
    EXPECT_TRUE(SameInstance(typed.get(), info.get()));
    // The other side's information is not answered.
    const TGUID other = c.Info == IQZModelEngineInputPortInfo::IID
                            ? IQZModelEngineOutputPortInfo::IID
                            : IQZModelEngineInputPortInfo::IID;
    Ref<IUnknown> none;
    EXPECT_NE(c.Port->GetUnknownEntry()->QueryInterface(other, none.put_void()), S_OK);
  }
  Ref<IUnknown> a, b;
  mapping->GetUnknownEntry()->QueryInterface(IQZInterfaceInfo::IID, a.put_void());
  twin->GetUnknownEntry()->QueryInterface(IQZInterfaceInfo::IID, b.put_void());
  EXPECT_TRUE(SameInstance(a.get(), b.get()));
}

}  // namespace
}  // namespace qz
