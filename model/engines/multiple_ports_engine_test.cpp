// Engines whose ports follow the component's port lists: the component hands them its lists
// once built, after a port is added or deleted and after a load; the engine makes, forgets and
// renumbers its ports through its callbacks.
#include "model/engines/multiple_ports_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/scheme_builder.h"
#include "core/testing/error_of.h"
#include "model/components/component.h"
#include "model/testing/engine_fixtures.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TPortSpec;

// Makes an engine port for every port it is asked for, and records the callbacks.
class TFollowingEngine : public TQZModelComponentMultiplePortsEngine {
  QZ_CLASS(TFollowingEngine, TQZModelComponentMultiplePortsEngine)

 public:
  using TQZModelComponentMultiplePortsEngine::TQZModelComponentMultiplePortsEngine;
  std::vector<std::string> Log;

 protected:
  void Execute() override {}
  void SyncInputPort(int32_t index, TQZEnginePortAction action,
                     TQZEnginePortCallbackRecord& item) override {
    Log.push_back("in " + std::to_string(static_cast<int>(action)) + "@" + std::to_string(index));
    if (action == TQZEnginePortAction::Create)
      item.Port =
          Ref<IUnknown>(static_cast<IQZModelEngineInputPort*>(NewPort<TQZModelEngineInputPort>()));
  }
  void SyncOutputPort(int32_t index, TQZEnginePortAction action,
                      TQZEnginePortCallbackRecord& item) override {
    Log.push_back("out " + std::to_string(static_cast<int>(action)) + "@" + std::to_string(index));
    if (action == TQZEnginePortAction::Create)
      item.Port = Ref<IUnknown>(
          static_cast<IQZModelEngineOutputPort*>(NewPort<TQZModelEngineOutputPort>()));
  }
  void InputPortsSynced() override { Log.push_back("synced"); }
};

// Leaves the callbacks as the base has them.
class TUnfinishedEngine : public TQZModelComponentMultiplePortsEngine {
  QZ_CLASS(TUnfinishedEngine, TQZModelComponentMultiplePortsEngine)

 public:
  using TQZModelComponentMultiplePortsEngine::TQZModelComponentMultiplePortsEngine;

 protected:
  void Execute() override {}
};

// Makes an engine port only for the first port of each list and leaves the rest to the
// inherited callbacks; hands out an access reference of its own.
class TFirstOnlyEngine : public TQZModelComponentMultiplePortsEngine {
  QZ_CLASS(TFirstOnlyEngine, TQZModelComponentMultiplePortsEngine)

 public:
  using TQZModelComponentMultiplePortsEngine::TQZModelComponentMultiplePortsEngine;
  class TOwnReference : public TQZModelComponentMultipleInputPortsEngineAccessReference {
    QZ_CLASS(TOwnReference, TQZModelComponentMultipleInputPortsEngineAccessReference)

   public:
    using TQZModelComponentMultipleInputPortsEngineAccessReference::
        TQZModelComponentMultipleInputPortsEngineAccessReference;
  };
  int ReferencesMade = 0;

 protected:
  void Execute() override {}
  void CreateAccessReference(
      Ref<IQZModelComponentMultipleInputPortsEngineAccessReference>& reference) override {
    ++ReferencesMade;
    reference = FindOrCreateReference<TOwnReference>(this)
                    .As<IQZModelComponentMultipleInputPortsEngineAccessReference>();
  }
  void SyncInputPort(int32_t index, TQZEnginePortAction action,
                     TQZEnginePortCallbackRecord& item) override {
    if (action == TQZEnginePortAction::Create && index == 0)
      item.Port =
          Ref<IUnknown>(static_cast<IQZModelEngineInputPort*>(NewPort<TQZModelEngineInputPort>()));
    else
      TQZModelComponentMultiplePortsEngine::SyncInputPort(index, action, item);
  }
  void SyncOutputPort(int32_t index, TQZEnginePortAction action,
                      TQZEnginePortCallbackRecord& item) override {
    if (action == TQZEnginePortAction::Create && index == 0)
      item.Port = Ref<IUnknown>(
          static_cast<IQZModelEngineOutputPort*>(NewPort<TQZModelEngineOutputPort>()));
    else
      TQZModelComponentMultiplePortsEngine::SyncOutputPort(index, action, item);
  }
};

#define MULTIPLE_PORTS_VENDOR(Name, Engine)                                            \
  class Name : public testing::TScriptedEngineVendor {                                 \
    QZ_CLASS(Name, testing::TScriptedEngineVendor)                                     \
                                                                                       \
   public:                                                                             \
    using TScriptedEngineVendor::TScriptedEngineVendor;                                \
    Ref<IUnknown> DoCreateInstance(const TGUID&) override {                            \
      Ref<Engine> engine = Make<Engine>(static_cast<IQZItemsTestEngineVendor*>(this)); \
      return Ref<IUnknown>(static_cast<IQZModelComponentEngine*>(                      \
          static_cast<IQZModelComponentMultipleInputPortsEngine*>(engine.get())));     \
    }                                                                                  \
  };
MULTIPLE_PORTS_VENDOR(TFollowingVendor, TFollowingEngine)
MULTIPLE_PORTS_VENDOR(TUnfinishedVendor, TUnfinishedEngine)
MULTIPLE_PORTS_VENDOR(TFirstOnlyVendor, TFirstOnlyEngine)
#undef MULTIPLE_PORTS_VENDOR

class MultiplePortsEngines : public testing::ComponentFixture {
 protected:
  template <class TVendor>
  Ref<TQZModelCommonComponent> NewMultiple(std::vector<TPortSpec> inputs,
                                           std::vector<TPortSpec> outputs) {
    fEngineVendors.push_back(Make<TVendor>(std::move(inputs), std::move(outputs)));
    return NewComponent(fEngineVendors.back());
  }
  static TFollowingEngine* Following(TQZModelCommonComponent* c) {
    Ref<IQZModelComponentEngine> e = c->get_Engine();
    TQZObject* object = nullptr;
    TryGetInterfaceObject(e.get(), object);
    return dynamic_cast<TFollowingEngine*>(object);
  }
  // Whether engine port i stands for the component's port i, for every port of both lists.
  static bool PortsMatch(TQZModelCommonComponent* c) {
    Ref<IQZModelComponentEngine> e = c->get_Engine();
    Ref<IQZModelInputSocketItems> inputs = c->get_InputSockets();
    Ref<IQZModelOutputSocketItems> outputs = c->get_OutputSockets();
    if (e->get_InputPorts()->get_Count() != inputs->get_Count()) return false;
    if (e->get_OutputPorts()->get_Count() != outputs->get_Count()) return false;
    for (int32_t i = 0; i < inputs->get_Count(); ++i) {
      Ref<IQZModelEngineInputPort> port =
          e->get_InputPorts()->PortItemAt(i)->get_Port().As<IQZModelEngineInputPort>();
      if (!port ||
          !SameInstance(port->get_Socket().get(), inputs->SocketItemAt(i)->get_Socket().get()))
        return false;
    }
    for (int32_t i = 0; i < outputs->get_Count(); ++i) {
      Ref<IQZModelEngineOutputPort> port =
          e->get_OutputPorts()->PortItemAt(i)->get_Port().As<IQZModelEngineOutputPort>();
      if (!port ||
          !SameInstance(port->get_Socket().get(), outputs->SocketItemAt(i)->get_Socket().get()))
        return false;
    }
    return true;
  }
};

TEST_F(MultiplePortsEngines, TheEngineMakesItsPortsToMatchThePortLists) {
  TPortSpec multiple{"Data", "Data source", true, 1, -1};
  Ref<TQZModelCommonComponent> c =
      NewMultiple<TFollowingVendor>({{"Fixed", "Fixed"}, multiple}, {{"Out", "Output"}});
  Ref<IQZModelComponentAccessReference> access = c->Initialize(nullptr);
  TFollowingEngine* engine = Following(c.get());
  ASSERT_TRUE(engine);
  EXPECT_TRUE(PortsMatch(c.get()));
  EXPECT_EQ(engine->Log, (std::vector<std::string>{"in 0@0", "in 0@1", "in 3@-1", "synced",
                                                   "out 0@0", "out 3@-1"}));
  // The component took the reference; nobody else may.
  EXPECT_EQ(ErrorOf([&] { engine->Initialize(); }), "The component engine already initialized");

  // A port added at run time gets its engine port; a deleted one loses it.
  Ref<IQZModelInputSocketItems> inputs = c->get_InputSockets();
  Ref<IQZModelSocketDef> def = inputs->SocketItemAt(1)->get_Socket()->get_SocketDef();
  engine->Log.clear();
  Ref<IQZModelInputSocketItem> first = access->AddSocket(def.get());
  ASSERT_EQ(inputs->get_Count(), 3);
  EXPECT_TRUE(PortsMatch(c.get()));
  EXPECT_EQ(engine->Log, (std::vector<std::string>{"in 0@2", "in 3@-1", "synced"}));
  access->AddSocket(def.get());
  engine->Log.clear();
  // The later port takes the deleted one's place.
  access->DeleteSocket(first.get());
  ASSERT_EQ(inputs->get_Count(), 3);
  EXPECT_TRUE(PortsMatch(c.get()));
  EXPECT_EQ(engine->Log, (std::vector<std::string>{"in 1@2", "in 2@2", "in 3@-1", "synced"}));
}

// A component without ports of a kind leaves its engine without ports of that kind (an empty
// list changes nothing, so no whole-list change is reported), and the input synchronisation
// still ends with InputPortsSynced; a refused second Initialize leaves every port as it was.
TEST_F(MultiplePortsEngines, NoPortsOfAKindGiveNoEnginePortsOfThatKind) {
  struct TCase {
    const char* Name;
    std::vector<TPortSpec> Inputs, Outputs;
    std::vector<std::string> Log;
  };
  const std::vector<TCase> cases = {
      {"no inputs", {}, {{"Out", "Output"}}, {"synced", "out 0@0", "out 3@-1"}},
      {"no outputs", {{"In", "Input"}}, {}, {"in 0@0", "in 3@-1", "synced"}},
      {"none", {}, {}, {"synced"}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    Ref<TQZModelCommonComponent> c = NewMultiple<TFollowingVendor>(k.Inputs, k.Outputs);
    c->Initialize(nullptr);
    TFollowingEngine* engine = Following(c.get());
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->get_InputPorts()->get_Count(), static_cast<int32_t>(k.Inputs.size()));
    EXPECT_EQ(engine->get_OutputPorts()->get_Count(), static_cast<int32_t>(k.Outputs.size()));
    EXPECT_TRUE(PortsMatch(c.get()));
    EXPECT_EQ(engine->Log, k.Log);
    EXPECT_EQ(ErrorOf([&] { engine->Initialize(); }), "The component engine already initialized");
    EXPECT_EQ(engine->Log, k.Log);
    EXPECT_TRUE(PortsMatch(c.get()));
  }
}

// The middle one of three ports goes: the engine hears of the deletion, of the move of the last
// port into its place and of the changed list.
TEST_F(MultiplePortsEngines, RemovingTheMiddlePortReportsTheDeletionAndTheMove) {
  TPortSpec multiple{"Data", "Data source", true, 1, -1};
  Ref<TQZModelCommonComponent> c = NewMultiple<TFollowingVendor>({multiple}, {});
  Ref<IQZModelComponentAccessReference> access = c->Initialize(nullptr);
  TFollowingEngine* engine = Following(c.get());
  ASSERT_TRUE(engine);
  Ref<IQZModelInputSocketItems> inputs = c->get_InputSockets();
  Ref<IQZModelSocketDef> def = inputs->SocketItemAt(0)->get_Socket()->get_SocketDef();
  Ref<IQZModelInputSocketItem> middle = access->AddSocket(def.get());
  access->AddSocket(def.get());
  ASSERT_EQ(inputs->get_Count(), 3);
  engine->Log.clear();
  access->DeleteSocket(middle.get());
  EXPECT_EQ(engine->Log, (std::vector<std::string>{"in 1@1", "in 2@1", "in 3@-1", "synced"}));
  EXPECT_TRUE(PortsMatch(c.get()));
}

// A load re-makes the ports added at run time; the engine follows.
TEST_F(MultiplePortsEngines, ALoadHandsTheEngineTheReMadePorts) {
  TPortSpec multiple{"Data", "Data source", true, 1, -1};
  Ref<TQZModelCommonComponent> c = NewMultiple<TFollowingVendor>({multiple}, {});
  Ref<IQZModelComponentAccessReference> access = c->Initialize(nullptr);
  Ref<IQZModelSocketDef> def =
      c->get_InputSockets()->SocketItemAt(0)->get_Socket()->get_SocketDef();
  access->AddSocket(def.get());
  access->AddSocket(def.get());
  Ref<IQZConfigSchemeType> type = c->GetConfigSchemeType();
  Ref<IQZConfig> stored = CreateConfig(CreateScheme("Node", type.get()).get());
  stored->WriteObjectEx("Node", static_cast<IQZConfigPersistEx*>(c.get()));

  Ref<TQZModelCommonComponent> loaded = NewComponent(fEngineVendors.back());
  loaded->Initialize(nullptr);
  stored->ReadObject("Node", static_cast<IQZConfigPersist*>(loaded.get()));
  EXPECT_EQ(loaded->get_InputSockets()->get_Count(), 3);
  EXPECT_TRUE(PortsMatch(loaded.get()));
}

TEST_F(MultiplePortsEngines, AnEngineThatMakesNoPortsFailsAtTheFirstPort) {
  Ref<TQZModelCommonComponent> in = NewMultiple<TUnfinishedVendor>({{"In", "Input"}}, {});
  EXPECT_EQ(ErrorOf([&] { in->get_Engine(); }),
            "Abstract method calling TUnfinishedEngine.SyncInputPort");
  EXPECT_TRUE(in->get_States().IsEmpty());  // nothing was published
  Ref<TQZModelCommonComponent> out = NewMultiple<TUnfinishedVendor>({}, {{"Out", "Output"}});
  EXPECT_EQ(ErrorOf([&] { out->get_Engine(); }),
            "Abstract method calling TUnfinishedEngine.SyncOutputPort");
  // Without ports of either kind the base asks for nothing.
  Ref<TQZModelCommonComponent> none = NewMultiple<TUnfinishedVendor>({}, {});
  EXPECT_TRUE(none->get_Engine());
}

// An override that passes a request to make a port on to the inherited callback leaves the
// item without a port and raises nothing.
TEST_F(MultiplePortsEngines, TheInheritedCallbackOfAnOverrideMakesNothingAndRaisesNothing) {
  Ref<TQZModelCommonComponent> c = NewMultiple<TFirstOnlyVendor>(
      {{"A", "A"}, {"B", "B"}}, {{"Out", "Output"}, {"Out_2", "Output 2"}});
  Ref<IQZModelComponentEngine> e;
  EXPECT_EQ(ErrorOf([&] { e = c->get_Engine(); }), testing::kNoError);
  ASSERT_TRUE(e);
  ASSERT_EQ(e->get_InputPorts()->get_Count(), 2);
  EXPECT_TRUE(e->get_InputPorts()->PortItemAt(0)->get_Port());
  EXPECT_FALSE(e->get_InputPorts()->PortItemAt(1)->get_Port());
  ASSERT_EQ(e->get_OutputPorts()->get_Count(), 2);
  EXPECT_TRUE(e->get_OutputPorts()->PortItemAt(0)->get_Port());
  EXPECT_FALSE(e->get_OutputPorts()->PortItemAt(1)->get_Port());
}

// Initialize hands out the reference the engine's class makes.
TEST_F(MultiplePortsEngines, AKindSuppliesItsOwnAccessReference) {
  Ref<TFirstOnlyEngine> engine = Make<TFirstOnlyEngine>();
  Ref<IQZModelComponentMultipleInputPortsEngineAccessReference> ref = engine->Initialize();
  EXPECT_EQ(engine->ReferencesMade, 1);
  EXPECT_TRUE(dynamic_cast<TFirstOnlyEngine::TOwnReference*>(ref.get()));
  EXPECT_TRUE(SameInstance(ref->TryGetEngine().get(),
                           static_cast<IQZModelComponentMultipleInputPortsEngine*>(engine.get())));
  DisposeObject(static_cast<IQZModelComponentMultipleInputPortsEngine*>(engine.get()), false);
}

TEST_F(MultiplePortsEngines, TheAccessReferenceOutlivesItsEngineHarmlessly) {
  Ref<TFollowingEngine> engine = Make<TFollowingEngine>();
  Ref<IQZModelComponentMultipleInputPortsEngineAccessReference> ref = engine->Initialize();
  EXPECT_TRUE(SameInstance(ref->TryGetEngine().get(),
                           static_cast<IQZModelComponentMultipleInputPortsEngine*>(engine.get())));
  DisposeObject(static_cast<IQZModelComponentMultipleInputPortsEngine*>(engine.get()), false);
  engine = nullptr;
  EXPECT_FALSE(ref->TryGetEngine());
  ref->SyncInputPorts(nullptr);
  ref->SyncOutputPorts(nullptr);
}

}  // namespace
}  // namespace qz
