// Generic engine ports synchronise once; the component input reference port reaches the engine
// of the node its port refers to.
#include "model/engines/generic_engine_ports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/registry/registries.h"
#include "core/testing/error_of.h"
#include "model/testing/engine_fixtures.h"
#include "model/testing/test_component.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TPortSpec;

class GenericEnginePorts : public testing::SocketItemsFixture {
 protected:
  void SetUp() override {
    SocketItemsFixture::SetUp();
    fEngine = Make<testing::TScriptedEngine>(nullptr, nullptr);
  }
  void TearDown() override {
    fPorts.clear();
    fEngine = nullptr;
    SocketItemsFixture::TearDown();
  }
  template <class TPort>
  TPort* NewPort() {
    auto* port = New<TPort>(fEngine->GetUnknownEntry());
    fPorts.emplace_back(port);
    return port;
  }

  Ref<testing::TScriptedEngine> fEngine;
  std::vector<Owned<TQZObject>> fPorts;
};

// An input port synchronises on the first occasion only; a change of its port makes it
// synchronise once more; a sync event that keeps the flag makes it synchronise every time.
TEST_F(GenericEnginePorts, InputPortSynchronisesOnceUnlessItsEventKeepsTheFlag) {
  TQZModelInputSocketItems* sockets = BuiltInputs(Vendor({{"A", "A"}}));
  struct TCase {
    const char* Name;
    bool KeepInEvent;
    std::vector<int> Expected;  // the states the event saw over the steps 0, 1, change, 2, 3
  };
  const std::vector<TCase> cases = {
      {"once", false, {0, 2}},
      {"kept by the event", true, {0, 1, 2, 3}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* port = NewPort<TQZGenericEngineInputPort>();
    port->InitializeInput(
        sockets->InputItemAt(0)->GetInputSocket().As<IQZModelInputSocketReference>().get());
    std::vector<int> seen;
    port->SetOnSyncToInside([&](uint8_t state, bool& keep) {
      EXPECT_FALSE(keep);  // the any port reports itself in step before the event runs
      seen.push_back(state);
      keep = c.KeepInEvent;
    });
    EXPECT_TRUE(port->get_SyncRequired());
    port->SyncToInside(0);
    EXPECT_EQ(port->get_SyncRequired(), c.KeepInEvent);
    port->SyncToInside(1);
    sockets->InputItemAt(0)->GetInputSocket()->set_Input(nullptr);  // the port changed
    EXPECT_TRUE(port->get_SyncRequired());
    port->SyncToInside(2);
    port->SyncToInside(3);
    EXPECT_EQ(seen, c.Expected);
  }
}

// Without an event the input port is in step after one synchronisation.
TEST_F(GenericEnginePorts, InputPortWithoutEventIsInStepAfterOneStep) {
  auto* port = NewPort<TQZGenericEngineInputPort>();
  port->SyncToInside(3);
  EXPECT_FALSE(port->get_SyncRequired());
  // A plain engine port keeps the flag without an event.
  auto* plain = NewPort<TQZModelEngineInputPort>();
  plain->SyncToInside(3);
  EXPECT_TRUE(plain->get_SyncRequired());
}

// An output port never synchronises twice until its flag is set again (Invalidate).
TEST_F(GenericEnginePorts, OutputPortSynchronisesOnceUntilInvalidated) {
  TQZModelOutputSocketItems* sockets = BuiltOutputs(Vendor({}, {{"Out", "Out"}}));
  auto* port = NewPort<TQZGenericEngineOutputPort>();
  Ref<IQZModelOutputSocket> socket = sockets->OutputItemAt(0)->GetOutputSocket();
  port->InitializeOutput(socket.As<IQZModelOutputSocketReference>().get());
  EXPECT_TRUE(port->get_SyncRequired());
  port->SyncToOutside(0);
  EXPECT_FALSE(port->get_SyncRequired());
  EXPECT_FALSE(socket->get_Marked());  // the mark is taken off after the step
  port->SyncToOutside(2);
  EXPECT_FALSE(port->get_SyncRequired());
  port->Invalidate();
  EXPECT_TRUE(port->get_SyncRequired());
  port->SyncToOutside(3);
  EXPECT_FALSE(port->get_SyncRequired());
  // A plain output port keeps the flag.
  auto* plain = NewPort<TQZModelEngineOutputPort>();
  plain->SyncToOutside(0);
  EXPECT_TRUE(plain->get_SyncRequired());
}

// Each port reports its own interface type, which inherits from its side's plain engine-port
// interface, and answers its side's port information.
TEST_F(GenericEnginePorts, PortsReportTheirOwnInterfaceTypes) {
  struct TCase {
    TQZObject* Port;
    TGUID Interface;
    TGUID Plain;
    TGUID Info;
  };
  const std::vector<TCase> cases = {
      {NewPort<TQZGenericEngineInputPort>(), IQZGenericEngineInputPort::IID,
       IQZModelEngineInputPort::IID, IQZModelEngineInputPortInfo::IID},
      {NewPort<TQZGenericEngineOutputPort>(), IQZGenericEngineOutputPort::IID,
       IQZModelEngineOutputPort::IID, IQZModelEngineOutputPortInfo::IID},
      {NewPort<TQZComponentInputReferencePort>(), IQZComponentInputReferencePort::IID,
       IQZModelEngineInputPort::IID, IQZModelEngineInputPortInfo::IID},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Port->ClassName());
    Ref<IUnknown> intf;
    ASSERT_EQ(c.Port->GetUnknownEntry()->QueryInterface(IQZInterfaceInfo::IID, intf.put_void()),
              S_OK);
    Ref<IQZInterfaceInfo> info = intf.As<IQZInterfaceInfo>();
    EXPECT_EQ(info->get_Guid(), c.Interface);
    EXPECT_TRUE(info->InheritsFromGuid(c.Plain));
    EXPECT_FALSE(info->EqualToGuid(c.Plain));
    Ref<IUnknown> typed;
    EXPECT_EQ(c.Port->GetUnknownEntry()->QueryInterface(c.Info, typed.put_void()), S_OK);
    Ref<IUnknown> own;
    EXPECT_EQ(c.Port->GetUnknownEntry()->QueryInterface(c.Interface, own.put_void()), S_OK);
  }
  // The any interfaces are answered by the generic ports too.
  EXPECT_TRUE(Supports(static_cast<IQZGenericEngineInputPort*>(
                           static_cast<TQZGenericEngineInputPort*>(cases[0].Port)),
                       IQZAnyEngineInputPort::IID));
  EXPECT_TRUE(Supports(static_cast<IQZGenericEngineOutputPort*>(
                           static_cast<TQZGenericEngineOutputPort*>(cases[1].Port)),
                       IQZAnyEngineOutputPort::IID));
}

// The reference port answers the engine of the component its port was given; a port of another
// kind fails with the invalid-cast error; an unbound port answers nil.
TEST_F(GenericEnginePorts, ReferencePortReachesTheReferencedEngine) {
  TPortSpec reference{"Node", "Node"};
  reference.DefVendor = IQZComponentInputReferenceSocketDefVendor::IID;
  TQZModelInputSocketItems* sockets = BuiltInputs(Vendor({reference, {"Other", "Other"}}));
  auto* port = NewPort<TQZComponentInputReferencePort>();
  EXPECT_FALSE(port->GetModelComponentEngine());
  port->InitializeInput(
      sockets->InputItemAt(0)->GetInputSocket().As<IQZModelInputSocketReference>().get());
  EXPECT_FALSE(port->GetModelComponentEngine());  // nothing linked yet

  Ref<testing::TScriptedEngine> engine = Make<testing::TScriptedEngine>(nullptr, nullptr);
  Ref<testing::TTestModelComponent> component =
      Make<testing::TTestModelComponent>(Ref<IQZModelComponentEngine>(engine.get()));
  sockets->InputItemAt(0)->GetInputSocket()->set_Input(
      static_cast<IQZModelComponent*>(component.get()));
  EXPECT_TRUE(
      SameInstance(port->GetModelComponentEngine().get(), static_cast<TQZObject*>(engine.get())));

  auto* other = NewPort<TQZComponentInputReferencePort>();
  other->InitializeInput(
      sockets->InputItemAt(1)->GetInputSocket().As<IQZModelInputSocketReference>().get());
  EXPECT_EQ(testing::ClassAndErrorOf([&] { other->GetModelComponentEngine(); }),
            "EIntfCastError: Interface not supported");
  sockets->InputItemAt(0)->GetInputSocket()->set_Input(nullptr);
}

}  // namespace
}  // namespace qz
