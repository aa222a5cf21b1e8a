// Engine ports: binding to a component's port, the synchronisation flag, the port items and
// their synchronisation with the component's port items.
#include "model/engines/engine_ports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "data/variables/tune_variables.h"
#include "model/model_intf_forward.h"
#include "model/testing/engine_fixtures.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TPortSpec;

class EnginePorts : public testing::SocketItemsFixture {
 protected:
  void SetUp() override {
    SocketItemsFixture::SetUp();
    fEngine = Make<testing::TScriptedEngine>(nullptr, nullptr);
  }
  void TearDown() override {
    fPorts.clear();
    fItems.reset();
    fEngine = nullptr;
    SocketItemsFixture::TearDown();
  }
  TQZModelEngineInputPort* NewInputPort() {
    auto* port = New<TQZModelEngineInputPort>(fEngine->GetUnknownEntry());
    fPorts.emplace_back(port);
    return port;
  }
  static Ref<IQZModelInputSocketReference> ReferenceOf(TQZModelInputSocketItems* items,
                                                       int32_t index) {
    return items->InputItemAt(index)->GetInputSocket().As<IQZModelInputSocketReference>();
  }
  TQZModelEngineInputPortItems* Items() {
    if (!fItems) fItems = NewOwned<TQZModelEngineInputPortItems>();
    return fItems.get();
  }

  Ref<testing::TScriptedEngine> fEngine;
  std::vector<Owned<TQZObject>> fPorts;
  Owned<TQZModelEngineInputPortItems> fItems;
};

TEST_F(EnginePorts, BindingOnceToALivePort) {
  TQZModelInputSocketItems* sockets = BuiltInputs(Vendor({{"A", "A"}, {"B", "B"}}));
  TQZModelEngineInputPort* port = NewInputPort();
  EXPECT_FALSE(port->get_Socket());
  port->InitializeInput(ReferenceOf(sockets, 0).get());
  EXPECT_TRUE(SameInstance(port->get_Socket().get(), sockets->InputItemAt(0)->get_Socket().get()));
  // The same port again is accepted; another live one, or none, is refused.
  port->InitializeInput(ReferenceOf(sockets, 0).get());
  EXPECT_EQ(ErrorOf([&] { port->InitializeInput(ReferenceOf(sockets, 1).get()); }),
            "The input port already initialized");
  EXPECT_EQ(ErrorOf([&] { port->InitializeInput(nullptr); }), "The input port already initialized");
  // Once the bound port is gone the engine port answers nil and takes a new one.
  sockets->Delete(0);
  EXPECT_FALSE(port->get_Socket());
  port->InitializeInput(ReferenceOf(sockets, 0).get());
  EXPECT_EQ(sockets->InputItemAt(0)->get_Name(), "B");
  EXPECT_TRUE(SameInstance(port->get_Socket().get(), sockets->InputItemAt(0)->get_Socket().get()));
}

// An output port binds as an input port does, with its own message.
TEST_F(EnginePorts, OutputBindingOnceToALivePort) {
  TQZModelOutputSocketItems* sockets = BuiltOutputs(Vendor({}, {{"A", "A"}, {"B", "B"}}));
  auto* port = New<TQZModelEngineOutputPort>(fEngine->GetUnknownEntry());
  fPorts.emplace_back(port);
  auto reference = [&](int32_t i) {
    return sockets->OutputItemAt(i)->GetOutputSocket().As<IQZModelOutputSocketReference>();
  };
  port->InitializeOutput(reference(0).get());
  EXPECT_TRUE(SameInstance(port->get_Socket().get(), sockets->OutputItemAt(0)->get_Socket().get()));
  port->InitializeOutput(reference(0).get());
  EXPECT_EQ(ErrorOf([&] { port->InitializeOutput(reference(1).get()); }),
            "The output port already initialized");
  EXPECT_EQ(ErrorOf([&] { port->InitializeOutput(nullptr); }),
            "The output port already initialized");
  sockets->Delete(0);
  EXPECT_FALSE(port->get_Socket());
  port->InitializeOutput(reference(0).get());
  EXPECT_TRUE(SameInstance(port->get_Socket().get(), sockets->OutputItemAt(0)->get_Socket().get()));
}

TEST_F(EnginePorts, SyncRequiredFollowsThePortsChanges) {
  TQZModelInputSocketItems* sockets = BuiltInputs(Vendor({{"A", "A"}}));
  TQZModelEngineInputPort* port = NewInputPort();
  std::vector<int> states;
  port->SetOnSyncToInside([&](uint8_t state, bool& keep) {
    states.push_back(state);
    keep = false;
  });
  port->InitializeInput(ReferenceOf(sockets, 0).get());
  port->InitializeInput(ReferenceOf(sockets, 0).get());  // still one subscription
  EXPECT_TRUE(port->get_SyncRequired());
  port->SyncToInside(3);
  EXPECT_FALSE(port->get_SyncRequired());
  port->SyncToInside(2);  // nothing to do
  EXPECT_EQ(states, std::vector<int>{3});
  sockets->InputItemAt(0)->GetInputSocket()->set_Input(nullptr);
  EXPECT_TRUE(port->get_SyncRequired());
  port->SyncToInside(1);
  EXPECT_EQ(states, (std::vector<int>{3, 1}));
}

TEST_F(EnginePorts, OutputPortIgnoresItsOwnMarkedChanges) {
  Ref<testing::TSpecEngineVendor> vendor = Vendor({}, {{"Out", "Out"}});
  TQZModelOutputSocketItems* sockets = BuiltOutputs(vendor);
  auto* port = New<TQZModelEngineOutputPort>(fEngine->GetUnknownEntry());
  fPorts.emplace_back(port);
  Ref<IQZModelOutputSocket> socket = sockets->OutputItemAt(0)->GetOutputSocket();
  port->InitializeOutput(socket.As<IQZModelOutputSocketReference>().get());
  socket->SetMarked();
  socket->Invalidate();
  socket->ClearMarked();
  EXPECT_TRUE(port->get_SyncRequired());  // from construction
  port->SyncToOutside(0);                 // the default step keeps the flag
  EXPECT_TRUE(port->get_SyncRequired());
  EXPECT_FALSE(socket->get_Marked());
}

TEST_F(EnginePorts, FindItemBySocketTriesTheHintFirstAndSearchesOtherwise) {
  TQZModelInputSocketItems* sockets = BuiltInputs(Vendor({{"A", "A"}, {"B", "B"}}));
  for (int32_t i = 0; i < 2; ++i) {
    TQZModelEngineInputPort* port = NewInputPort();
    port->InitializeInput(ReferenceOf(sockets, i).get());
    Items()->AddPortItem(i == 0 ? "A" : "B", "", static_cast<IQZModelEngineInputPort*>(port));
  }
  Ref<IQZModelSocket> b = sockets->InputItemAt(1)->get_Socket();
  for (int32_t hint : {-1, 0, 1, 7}) {
    Ref<IQZModelEnginePortItem> found = Items()->FindItemBySocket(b.get(), hint);
    ASSERT_TRUE(found) << hint;
    EXPECT_EQ(found->get_Name(), "B");
  }
  EXPECT_FALSE(Items()->FindItemBySocket(nullptr, 0));
  // The item GUID is the name's, without a namespace.
  EXPECT_EQ(Items()->PortItemObjectAt(0)->Guid(), NameGuid("A", {coIdentifiers}));
}

class TTuneTestPort
    : public TQZImplementsForwarding<TQZModelInputSocket, TQZForwards<IQZModelInputSocket>,
                                     IQZTuneVariablesSocket> {
  QZ_CLASS(TTuneTestPort, TQZModelInputSocket)

 public:
  TTuneTestPort() : TQZForward(nullptr) {}
  Ref<IQZTuneVariables> get_Variables() override {
    return Tuned ? Ref<IQZTuneVariables>(static_cast<IQZTuneVariables*>(Tuned)) : nullptr;
  }
  Ref<IQZTuneVariablesVendor> get_VariablesVendor() override { return nullptr; }
  TQZFieldProperties get_EditableVariableProperties() override { return {}; }
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZTuneVariablesSocket>();
  }
  TQZTuneVariables* Tuned = nullptr;

 protected:
  TQZModelSocketConfigState GetConfigState() override {
    return TQZModelSocketConfigState::Configured;
  }
  void SetInputInternal(IUnknown*) override {}
};

TEST_F(EnginePorts, TuneVariablesPortAnswersItsPortsTunedVariables) {
  Owned<TQZTuneVariables> tuned = NewOwned<TQZTuneVariables>();
  Ref<TTuneTestPort> socket = Make<TTuneTestPort>();
  auto* port = New<TQZTuneVariablesEngineInputPort>(fEngine->GetUnknownEntry());
  fPorts.emplace_back(port);
  EXPECT_FALSE(port->get_TuneVariables());
  EXPECT_FALSE(port->get_TuneVariableItems());
  port->InitializeInput(Ref<IQZModelInputSocket>(static_cast<IQZTuneVariablesSocket*>(socket.get()))
                            .As<IQZModelInputSocketReference>()
                            .get());
  EXPECT_FALSE(port->get_TuneVariables());  // none yet
  socket->Tuned = tuned.get();
  EXPECT_TRUE(
      SameInstance(port->get_TuneVariables().get(), static_cast<IQZTuneVariables*>(tuned.get())));
  EXPECT_TRUE(port->get_TuneVariableItems());
  // A port of another kind gives nil.
  TQZModelInputSocketItems* plain = BuiltInputs(Vendor({{"A", "A"}}));
  auto* other = New<TQZTuneVariablesEngineInputPort>(fEngine->GetUnknownEntry());
  fPorts.emplace_back(other);
  other->InitializeInput(ReferenceOf(plain, 0).get());
  EXPECT_FALSE(other->get_TuneVariables());
  socket->Tuned = nullptr;
}

class TVariablesTestPort
    : public TQZImplementsForwarding<TQZModelOutputSocket, TQZForwards<IQZModelOutputSocket>,
                                     IQZVariablesOutputSocket> {
  QZ_CLASS(TVariablesTestPort, TQZModelOutputSocket)

 public:
  TVariablesTestPort() : TQZForward(nullptr) {}
  Ref<IUnknown> get_Output() override { return nullptr; }
  Ref<IQZVariables> get_Variables() override { return Variables; }
  TQZFieldProperties get_EditableVariableProperties() override { return {}; }
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZVariablesOutputSocket>();
  }
  Ref<IQZVariables> Variables;

 protected:
  TQZModelSocketConfigState GetConfigState() override {
    return TQZModelSocketConfigState::Configured;
  }
};

TEST_F(EnginePorts, VariablesPortAnswersWhatItsPortPublishes) {
  Owned<TQZVariables> published = NewOwned<TQZVariables>();
  Ref<TVariablesTestPort> socket = Make<TVariablesTestPort>();
  auto* port = New<TQZVariablesEngineOutputPort>(fEngine->GetUnknownEntry());
  fPorts.emplace_back(port);
  EXPECT_FALSE(port->get_Variables());
  port->InitializeOutput(
      Ref<IQZModelOutputSocket>(static_cast<IQZVariablesOutputSocket*>(socket.get()))
          .As<IQZModelOutputSocketReference>()
          .get());
  EXPECT_FALSE(port->get_Variables());
  socket->Variables = QueryInterfaceOrRaise<IQZVariables>(published->GetUnknownEntry());
  EXPECT_TRUE(SameInstance(port->get_Variables().get(), published->GetUnknownEntry()));
  socket->Variables = nullptr;
}

struct TCallbackLog {
  std::vector<std::string> Calls;
  std::vector<Owned<TQZModelEngineInputPort>>* Ports = nullptr;
  IUnknown* Controller = nullptr;
  TQZEnginePortCallback Callback() {
    return [this](int32_t index, TQZEnginePortAction action, TQZEnginePortCallbackRecord& r) {
      Calls.push_back(std::to_string(static_cast<int>(action)) + "@" + std::to_string(index) +
                      (action == TQZEnginePortAction::Moved
                           ? " from " + std::to_string(r.FormerIndex)
                           : std::string()));
      if (action == TQZEnginePortAction::Create) {
        auto* port = New<TQZModelEngineInputPort>(Controller);
        Ports->emplace_back(port);
        r.Port = Ref<IUnknown>(static_cast<IQZModelEngineInputPort*>(port));
      }
    };
  }
};

TEST_F(EnginePorts, SyncWithSocketItemsCreatesDeletesAndReportsOnce) {
  TQZModelInputSocketItems* sockets =
      BuiltInputs(Vendor({{"A", "First"}, {"B", "Second"}, {"C", "Third"}}));
  std::vector<Owned<TQZModelEngineInputPort>> made;
  TCallbackLog log{{}, &made, fEngine->GetUnknownEntry()};
  Items()->SyncWithSocketItems(sockets, log.Callback(), true, true);
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"0@0", "0@1", "0@2", "3@-1"}));
  ASSERT_EQ(Items()->GetCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    auto* item = Items()->PortItemObjectAt(i);
    EXPECT_EQ(item->Guid(), sockets->InputItemAt(i)->Guid());
    EXPECT_EQ(item->Name(), sockets->InputItemAt(i)->Name());
    EXPECT_EQ(item->GetDisplayName(), sockets->InputItemAt(i)->GetDisplayName());
    EXPECT_TRUE(SameInstance(item->PortSocket().get(), sockets->InputItemAt(i)->GetSocket().get()));
  }
  // In step already: nothing is reported.
  log.Calls.clear();
  Items()->SyncWithSocketItems(sockets, log.Callback(), true, true);
  EXPECT_TRUE(log.Calls.empty());
  // The middle port goes: its item is deleted, the others keep their order, and the last
  // one, now at index 1, is reported as moved there from 2.
  sockets->Delete(1);
  Items()->SyncWithSocketItems(sockets, log.Callback(), true, false);
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"1@1", "2@1 from 2", "3@-1"}));
  ASSERT_EQ(Items()->GetCount(), 2);
  EXPECT_EQ(Items()->PortItemObjectAt(0)->Name(), "A");
  EXPECT_EQ(Items()->PortItemObjectAt(1)->Name(), "C");
}

// Ports that change places move their items along, each move reported with where it came from.
TEST_F(EnginePorts, SyncWithSocketItemsFollowsPortsThatChangePlaces) {
  TQZModelInputSocketItems* sockets =
      BuiltInputs(Vendor({{"A", "First"}, {"B", "Second"}, {"C", "Third"}}));
  std::vector<Owned<TQZModelEngineInputPort>> made;
  TCallbackLog log{{}, &made, fEngine->GetUnknownEntry()};
  Items()->SyncWithSocketItems(sockets, log.Callback(), true, true);
  log.Calls.clear();
  sockets->InputItemAt(2)->SetIndex(0);  // C, A, B
  Items()->SyncWithSocketItems(sockets, log.Callback(), true, true);
  EXPECT_EQ(log.Calls,
            (std::vector<std::string>{"2@0 from 2", "2@1 from 0", "2@2 from 1", "3@-1"}));
  ASSERT_EQ(Items()->GetCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Items()->PortItemObjectAt(i)->Name(), sockets->InputItemAt(i)->Name());
    EXPECT_TRUE(SameInstance(Items()->PortItemObjectAt(i)->PortSocket().get(),
                             sockets->InputItemAt(i)->GetSocket().get()));
  }
}

TEST_F(EnginePorts, SyncWithSocketItemsWithoutCallbackRaisesInsteadOfCrashing) {
  TQZModelInputSocketItems* sockets = BuiltInputs(Vendor({{"A", "A"}}));
  // An item of the port's GUID without an engine port: making one needs the callback.
  auto* item = static_cast<TQZModelEnginePortItem*>(Items()->Add());
  item->SetGuidAndName(sockets->InputItemAt(0)->Guid(), "A");
  EXPECT_EQ(ErrorOf([&] { Items()->SyncWithSocketItems(sockets, nullptr, false, true); }),
            "PortCallback parameter of SyncWithSocketItems method must be initialized");
  EXPECT_EQ(Items()->UpdateCount(), 0);  // the update is closed
  // Without ports to make, no callback is needed.
  Items()->Clear();
  Items()->SyncWithSocketItems(sockets, nullptr, true, true);
  EXPECT_EQ(Items()->GetCount(), 0);
}

TEST_F(EnginePorts, MatchBySocketOnlyDeletesItemsOfPortsThatLeft) {
  TQZModelInputSocketItems* sockets = BuiltInputs(Vendor({{"A", "A"}, {"B", "B"}}));
  TQZModelInputSocketItems* others = BuiltInputs(Vendor({{"X", "X"}}));
  TQZModelEngineInputPort* stranger = NewInputPort();
  stranger->InitializeInput(ReferenceOf(others, 0).get());
  Items()->AddPortItem("X", "", static_cast<IQZModelEngineInputPort*>(stranger));
  std::vector<Owned<TQZModelEngineInputPort>> made;
  TCallbackLog log{{}, &made, fEngine->GetUnknownEntry()};
  Items()->SyncWithSocketItems(sockets, log.Callback(), true, false);
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"1@0", "0@0", "0@1", "3@-1"}));
  ASSERT_EQ(Items()->GetCount(), 2);
  EXPECT_EQ(Items()->PortItemObjectAt(0)->Name(), "A");
}

}  // namespace
}  // namespace qz
