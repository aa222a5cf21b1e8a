// The control-variables engine and vendor bases: the "ControlVariables" port and its coupler per
// mode, the variables a mode-2 engine keeps during a run, the plug that hands out the engine's
// variables vendor; and the property binder of a common component driven end to end by the
// variables of that port.
#include "model/engines/control_variables_engine.h"

#include <gtest/gtest.h>

#include <barrier>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/config_tree.h"
#include "config/config_xml.h"
#include "core/events/delegates.h"
#include "core/testing/error_of.h"
#include "model/components/component_prop_binder.h"
#include "model/couplers/coupler_def_items.h"
#include "model/ports/socket_def_items.h"
#include "model/testing/prop_binder_fixtures.h"
#include "model/testing/socket_fixtures.h"
#include "model/testing/variables_port_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::NamesOf;
using testing::NewVariables;
using testing::TBinderTestMetadata;
using testing::TBinderTestSettings;
using testing::Vars;

struct IQZCtlTestVendor0 : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZCtlTestVendor0, IQZModelComponentEngineVendor,
               "{E7000000-0000-4000-8000-0000000000C0}", "QZ_Test")
};
struct IQZCtlTestVendor1 : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZCtlTestVendor1, IQZModelComponentEngineVendor,
               "{E7000000-0000-4000-8000-0000000000C1}", "QZ_Test")
};
struct IQZCtlTestVendor2 : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZCtlTestVendor2, IQZModelComponentEngineVendor,
               "{E7000000-0000-4000-8000-0000000000C2}", "QZ_Test")
};

// What the engines of a test saw.
struct TCtlLog {
  std::vector<std::string> SeenInRun;  // names of the kept variables during Execute
  bool KeptDuringRun = false;
  int Adjusted = 0;  // AdjustControlVariableUsageType calls
};
TCtlLog gLog;

// An engine of the mode: the control port at its place, then one output.
template <uint8_t Mode>
class TCtlEngine : public TQZControlVariablesModelComponentEngine {
  QZ_CLASS(TCtlEngine, TQZControlVariablesModelComponentEngine)

 public:
  QZ_CONTROL_VARIABLES_MODE(Mode)
  explicit TCtlEngine(IQZModelComponentEngineVendor* vendor)
      : TQZControlVariablesModelComponentEngine(vendor) {
    CreateControlVariablesPort(true);
  }
  void AdjustControlVariableUsageType(IQZVariable*, TQZUsageType& usageType) override {
    ++gLog.Adjusted;
    usageType = utActive;
  }
  using TQZControlVariablesModelComponentEngine::PrepareExecute;
  using TQZControlVariablesModelComponentEngine::ReleaseResults;

 protected:
  void Execute() override {
    gLog.KeptDuringRun = ControlVariables() != nullptr;
    gLog.SeenInRun = NamesOf(ControlVariables().get());
  }
};

template <uint8_t Mode, class Intf>
class TCtlVendor : public TQZControlVariablesEngineVendorOf<Intf, TCtlEngine<Mode>> {
 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }

 protected:
  void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                        IQZModelOutputSocketDefItemsBuilder* outputs,
                        IQZModelElementCouplerDefItemsBuilder* couplers,
                        IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override {
    TQZControlVariablesModelComponentEngineVendor::BuildDefinitions(inputs, outputs, couplers,
                                                                    socketCouplers);
    this->AddControlVariablesSocketDef(inputs, nullptr);  // through the vendor's scope
    this->AddControlVariablesCouplerDef(inputs, couplers);
  }
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder*, IQZModelOutputSocketDefItemsBuilder*,
                       IQZModelComponentSocketCouplerDefItemsBuilder*) override {}
};

class TCtlVendor0 : public TCtlVendor<0, IQZCtlTestVendor0> {
  QZ_CLASS(TCtlVendor0, TQZControlVariablesModelComponentEngineVendor)
};
class TCtlVendor1 : public TCtlVendor<1, IQZCtlTestVendor1> {
  QZ_CLASS(TCtlVendor1, TQZControlVariablesModelComponentEngineVendor)
};
class TCtlVendor2 : public TCtlVendor<2, IQZCtlTestVendor2> {
  QZ_CLASS(TCtlVendor2, TQZControlVariablesModelComponentEngineVendor)
};

// A common component whose settings the binder can bind: its class lists the test settings
// interface last, so that is the interface its editor describes.
class TBindableComponent : public TQZImplements<TQZModelCommonComponent, IQZBinderTestSettings> {
  QZ_CLASS(TBindableComponent, TQZModelCommonComponent)

 public:
  using TQZImplements::TQZImplements;
  int32_t get_Threshold() override { return Threshold; }
  void set_Threshold(int32_t v) override {
    Threshold = v;
    Changed();
  }
  double get_Ratio() override { return Ratio; }
  void set_Ratio(double v) override { Ratio = v; }
  Variant get_Any() override { return {}; }
  void set_Any(const Variant&) override {}
  int32_t get_Hidden() override { return 0; }
  void set_Hidden(int32_t) override {}
  std::string get_Title() override { return "bindable"; }
  int32_t Threshold = 0;
  double Ratio = 0;
};

class TBindableComponentVendor : public TQZModelCommonComponentVendor {
  QZ_CLASS(TBindableComponentVendor, TQZModelCommonComponentVendor)

 public:
  using TQZModelCommonComponentVendor::TQZModelCommonComponentVendor;
  Ref<IUnknown> DoCreateInstance(const TGUID&) override {
    Ref<TBindableComponent> c =
        Make<TBindableComponent>(static_cast<IQZModelCommonComponentVendor*>(this));
    return Ref<IUnknown>(static_cast<IQZModelCommonComponent*>(c.get()));
  }
};

class ControlVariables : public testing::SocketItemsFixture {
 protected:
  void SetUp() override {
    SocketItemsFixture::SetUp();
    gLog = {};
    Register<TCtlVendor0>(ModelComponentEngineVendors());
    Register<TCtlVendor1>(ModelComponentEngineVendors());
    Register<TCtlVendor2>(ModelComponentEngineVendors());
    fRoot->Serve(ModelComponentEngineVendors());
  }
  void TearDown() override {
    for (auto& c : fComponents) DisposeObject(c.get(), false);
    fComponents.clear();
    fComponentVendors.clear();
    SocketItemsFixture::TearDown();
  }
  static Ref<IQZModelComponentEngineVendor> EngineVendor(const TGUID& guid) {
    Ref<IQZModelComponentEngineVendor> vendor;
    ModelComponentEngineVendorsLocator()->GetObject(guid, vendor);
    return vendor;
  }
  static Ref<IQZModelComponentEngine> NewEngine(const TGUID& guid) {
    return EngineVendor(guid)->GetEngineFactory()->CreateEngine();
  }
  template <class T>
  static T* ObjectAs(IUnknown* intf) {
    return testing::ObjectOf<T>(intf);
  }
  // A built component of the engine vendor (a bindable one on request).
  Ref<IQZModelComponent> NewComponent(const TGUID& guid, bool bindable = false) {
    Ref<TQZModelCommonComponentVendor> vendor =
        bindable ? Ref<TQZModelCommonComponentVendor>(
                       Make<TBindableComponentVendor>(EngineVendor(guid).get()))
                 : Make<TQZModelCommonComponentVendor>(EngineVendor(guid).get());
    fComponentVendors.push_back(vendor);
    Ref<IQZModelComponent> c = vendor->CreateComponent();
    auto* object = ObjectAs<TQZModelComponent>(c.get());
    fRoot->Place(object->GetScope()->AsScope());
    fComponents.push_back(c);
    return c;
  }
  static Ref<IQZTuneVariablesSocket> ControlSocket(IQZModelComponent* c) {
    Ref<IQZModelInputSocketItem> item =
        c->get_InputSockets()->FindInputSocketItemByName("ControlVariables");
    return item ? item->GetInputSocket().As<IQZTuneVariablesSocket>() : nullptr;
  }

  std::vector<Ref<TQZModelCommonComponentVendor>> fComponentVendors;
  std::vector<Ref<IQZModelComponent>> fComponents;
};

// Mode 0 declares nothing; mode 1 a service port, mode 2 an ordinary one, each with its coupler
// from the engine vendor to that port; the engine's port item is there unless the mode is 0.
TEST_F(ControlVariables, ThePortAndItsCouplerFollowTheMode) {
  struct TCase {
    const char* Name;
    TGUID Vendor;
    bool HasPort;
    bool Service;
  };
  for (const TCase& c : {TCase{"mode 0", IQZCtlTestVendor0::IID, false, false},
                         TCase{"mode 1", IQZCtlTestVendor1::IID, true, true},
                         TCase{"mode 2", IQZCtlTestVendor2::IID, true, false}}) {
    SCOPED_TRACE(c.Name);
    Ref<IQZModelComponentEngineVendor> vendor = EngineVendor(c.Vendor);
    Ref<IQZModelInputSocketDefItems> defs = vendor->get_InputSocketDefs();
    Ref<IQZModelElementCouplerDefItems> couplers = vendor->get_CouplerDefs();
    Ref<IQZModelInputSocketDefItem> item = defs->FindInputSocketDefItemByName("ControlVariables");
    ASSERT_EQ(item != nullptr, c.HasPort);
    EXPECT_EQ(couplers->get_Count(), c.HasPort ? 1 : 0);
    Ref<IQZModelComponentEngine> engine = NewEngine(c.Vendor);
    auto* object = ObjectAs<TQZControlVariablesModelComponentEngine>(engine.get());
    ASSERT_TRUE(object);
    EXPECT_EQ(engine->get_InputPorts()->get_Count(), c.HasPort ? 1 : 0);
    EXPECT_EQ(object->GetControlVariables(), nullptr);  // nothing linked (or no port)
    DisposeObject(engine.get(), false);
    if (!c.HasPort) continue;
    EXPECT_EQ(item->get_DisplayName(), "Control variables");
    Ref<IQZControlVariablesInputSocketDef> def =
        item->get_SocketDef().As<IQZControlVariablesInputSocketDef>();
    ASSERT_TRUE(def);
    EXPECT_EQ(def->get_IsService(), c.Service);
    Ref<IQZModelEngineToSocketCouplerDef> coupler =
        couplers->CouplerDefItemAt(0)->get_CouplerDef().As<IQZModelEngineToSocketCouplerDef>();
    ASSERT_TRUE(coupler);
    EXPECT_TRUE(SameInterfaceInstance(coupler->GetSocketDefDest().get(), def.get()));
    EXPECT_TRUE(coupler.As<IQZControlVariablesVendorCouplerDef>());
  }
}

// Only a mode-2 engine answers the coupler's plug; each output is a new vendor bound to the
// engine, whose usage-type answers the engine adjusts while it lives.
TEST_F(ControlVariables, OnlyAModeTwoEngineGivesTheCouplerItsVendor) {
  Ref<IQZModelComponentEngine> plain = NewEngine(IQZCtlTestVendor1::IID);
  EXPECT_FALSE(plain.As<IQZControlVariablesVendorCouplerPlug>());
  EXPECT_TRUE(plain.As<IQZControlVariablesVendorSource>());
  EXPECT_TRUE(plain.As<IQZControlVariablesModelComponentEngine>());
  DisposeObject(plain.get(), false);

  Ref<IQZModelComponentEngine> engine = NewEngine(IQZCtlTestVendor2::IID);
  Ref<IQZControlVariablesVendorCouplerPlug> plug =
      engine.As<IQZControlVariablesVendorCouplerPlug>();
  ASSERT_TRUE(plug);
  EXPECT_TRUE(SameInterfaceInstance(plug.As<IQZModelComponentEngine>().get(), engine.get()));
  Ref<IQZTuneVariablesVendor> first = plug->get_Output().As<IQZTuneVariablesVendor>();
  Ref<IQZTuneVariablesVendor> second = plug->get_Output().As<IQZTuneVariablesVendor>();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(SameInterfaceInstance(first.get(), second.get()));
  TQZUsageType usage = utUnspecified;
  first->AdjustUsageType(nullptr, usage);
  EXPECT_EQ(usage, utActive);
  EXPECT_EQ(gLog.Adjusted, 1);
  DisposeObject(engine.get(), false);
  plug = nullptr;
  engine = nullptr;
  usage = utUnspecified;
  second->AdjustUsageType(nullptr, usage);  // the engine is gone: the inherited answer only
  EXPECT_EQ(gLog.Adjusted, 1);
}

// Through a component: the coupler hands a mode-2 engine's vendor to the port (a mode-1 port
// keeps the shared one); a run of a mode-2 engine keeps the linked variables until its results
// are released, a mode-1 engine never keeps them.
TEST_F(ControlVariables, AModeTwoRunKeepsTheLinkedVariables) {
  Owned<TQZVariables> upstream =
      NewVariables({{"Alpha", dtInteger, Variant(int64_t{1})}, {"Beta", dtString, Variant("b")}});
  for (const bool modeTwo : {false, true}) {
    SCOPED_TRACE(modeTwo ? "mode 2" : "mode 1");
    gLog = {};
    Ref<IQZModelComponent> c =
        NewComponent(modeTwo ? IQZCtlTestVendor2::IID : IQZCtlTestVendor1::IID);
    Ref<IQZTuneVariablesSocket> socket = ControlSocket(c.get());
    ASSERT_TRUE(socket);
    TQZUsageType usage = utUnspecified;
    socket->get_VariablesVendor()->AdjustUsageType(nullptr, usage);
    EXPECT_EQ(gLog.Adjusted, modeTwo ? 1 : 0);
    socket->set_Input(Vars(upstream));
    Ref<IQZModelComponentEngine> engine = c->get_Engine();
    auto* object = ObjectAs<TQZControlVariablesModelComponentEngine>(engine.get());
    ASSERT_TRUE(object);
    EXPECT_EQ(NamesOf(object->GetControlVariables().get()),
              (std::vector<std::string>{"Alpha", "Beta"}));
    Ref<IUnknown> process = Make<TQZInterfacedObject>().As<IUnknown>();
    engine.As<IQZActivatable>()->ExecuteEx(process.get());
    EXPECT_EQ(gLog.KeptDuringRun, modeTwo);
    if (modeTwo) {
      EXPECT_EQ(gLog.SeenInRun, (std::vector<std::string>{"Alpha", "Beta"}));
    }
    EXPECT_EQ(object->ControlVariables() != nullptr, modeTwo);  // kept until released
    engine.As<IQZDeactivatable>()->Deactivate();
    EXPECT_EQ(object->ControlVariables(), nullptr);
  }
}

// A failed run releases the kept variables.
TEST_F(ControlVariables, AFailedRunReleasesTheKeptVariables) {
  Owned<TQZVariables> upstream = NewVariables({{"Alpha", dtInteger, Variant(int64_t{1})}});
  Ref<IQZModelComponent> c = NewComponent(IQZCtlTestVendor2::IID);
  ControlSocket(c.get())->set_Input(Vars(upstream));
  Ref<IQZModelComponentEngine> engine = c->get_Engine();
  auto* object = ObjectAs<TCtlEngine<2>>(engine.get());
  ASSERT_TRUE(object);
  object->PrepareExecute();
  EXPECT_EQ(NamesOf(object->ControlVariables().get()), (std::vector<std::string>{"Alpha"}));
  object->ReleaseResults();
  EXPECT_EQ(object->ControlVariables(), nullptr);
}

// ---------------------------------------------------------------------------------------
// The binder of a common component, driven by the variables of its "ControlVariables" port.

class TChangeCounter {
 public:
  void Count() { ++N; }
  int N = 0;
};

std::string WriteXml(IQZConfig* config) {
  auto* mem = new TQZMemoryStream();
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, false, true);
  WriteConfigXML(config, stream.get(), false);
  return std::string(mem->Data().begin(), mem->Data().end());
}

class ComponentBinder : public ControlVariables {
 protected:
  static void SetUpTestSuite() { metadata_ = new TBinderTestMetadata(); }
  static void TearDownTestSuite() { delete std::exchange(metadata_, nullptr); }
  static TQZModelComponent* Object(IQZModelComponent* c) { return ObjectAs<TQZModelComponent>(c); }
  static std::string Saved(IQZModelComponent* c) {
    TQZModelComponent* component = Object(c);
    Ref<IQZConfig> config =
        CreateConfig(CreateScheme("Node", component->GetConfigSchemeType().get()).get());
    config->WriteObjectEx("Node", static_cast<IQZConfigPersistEx*>(component));
    return WriteXml(config.get());
  }
  static void Load(IQZModelComponent* c, std::string_view text) {
    TQZModelComponent* component = Object(c);
    Ref<IQZConfig> config =
        CreateConfig(CreateScheme("Node", component->GetConfigSchemeType().get()).get());
    auto* mem = new TQZMemoryStream(std::vector<uint8_t>(text.begin(), text.end()));
    Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, true, true);
    ReadConfigXML(config.get(), stream.get());
    config->ReadObject("Node", static_cast<IQZConfigPersist*>(component));
  }
  static Ref<IQZComponentPropBinder> BinderOf(IQZModelComponent* c) {
    return Ref<IQZModelComponent>(c).As<IQZComponentPropBinderContainer>()->get_PropBinder();
  }
  static bool Empty(const Ref<IQZComponentPropBinder>& b) {
    return b.As<IQZCommonPropBinderInfo>()->get_Empty();
  }
  // Links the variables to the component's control port and activates the port, as the
  // workflow does before it binds.
  static void Link(IQZModelComponent* c, const Owned<TQZVariables>& upstream) {
    Ref<IQZTuneVariablesSocket> socket = ControlSocket(c);
    socket->set_Input(Vars(upstream));
    Ref<IQZModelInputSocketAccessReference> access =
        Object(c)->GetSocketAccessReference(socket.get()).As<IQZModelInputSocketAccessReference>();
    Ref<IQZBracketedActivatable> activatable = access->get_Activatable();
    Ref<IQZOperationBracketsCookie> cookie;
    activatable->BeginOperation(cookie);
    activatable->ExecuteEx(nullptr);
    activatable->EndOperation(cookie, false);
  }
  static TBindableComponent* Bindable(IQZModelComponent* c) {
    return ObjectAs<TBindableComponent>(c);
  }
  inline static TBinderTestMetadata* metadata_ = nullptr;
};

// The binder of a common component offers the variables of its "ControlVariables" port, is
// stored as "PropBinder" only while it binds something, and a run writes the bound variables
// into the component's settings.
TEST_F(ComponentBinder, BindingsFollowTheControlVariablesAndTheStoredForm) {
  Owned<TQZVariables> upstream =
      NewVariables({{"Limit", dtInteger, Variant(int64_t{42})}, {"Share", dtFloat, Variant(0.25)}});
  Ref<IQZModelComponent> c = NewComponent(IQZCtlTestVendor1::IID, true);
  Ref<IQZComponentPropBinder> binder = BinderOf(c.get());
  ASSERT_TRUE(binder);
  EXPECT_TRUE(Empty(binder));
  EXPECT_EQ(Saved(c.get()).find("PropBinder"), std::string::npos);  // an empty binder
  EXPECT_EQ(binder->get_Variables()->get_Count(), 0);               // nothing linked yet
  Link(c.get(), upstream);
  Ref<IQZVariableItems> variables = binder->get_Variables();
  ASSERT_TRUE(variables);
  ASSERT_EQ(variables->get_Count(), 2);

  // A binding made outside any bracket is announced to the component at once.
  auto counter = std::make_unique<TChangeCounter>();
  Ref<IQZDelegateConnectionCookie> cookie;
  AdviseMethod(c->get_OnChange().get(), MakeNotifyMethod<&TChangeCounter::Count>(counter.get()),
               cookie);
  Ref<IQZPropBind> bind = binder->FindBind(c.get(), "Threshold");
  ASSERT_TRUE(bind);
  bind->set_Variable(variables->FindVariableItem("Limit").get());
  EXPECT_EQ(counter->N, 1);
  EXPECT_FALSE(Empty(binder));
  binder->FindBind(c.get(), "Ratio")->set_Variable(variables->FindVariableItem("Limit").get());
  const std::string stored = Saved(c.get());
  EXPECT_NE(stored.find("<PropBinder"), std::string::npos) << stored;
  EXPECT_NE(stored.find("VariableName=\"Limit\""), std::string::npos) << stored;
  EXPECT_NE(stored.find("PropertyPath=\"Threshold.Root.\""), std::string::npos) << stored;

  // The node runs: the binder writes the variables into the settings.
  binder->Bind();
  EXPECT_EQ(Bindable(c.get())->Threshold, 42);
  EXPECT_EQ(Bindable(c.get())->Ratio, 42.0);  // a float property takes an integer variable
  UnadviseCookie(cookie, true);

  // A component loaded from that form binds the same way once its port carries variables.
  Ref<IQZModelComponent> loaded = NewComponent(IQZCtlTestVendor1::IID, true);
  Load(loaded.get(), stored);
  Link(loaded.get(), upstream);
  Ref<IQZComponentPropBinder> loadedBinder = BinderOf(loaded.get());
  EXPECT_FALSE(Empty(loadedBinder));
  loadedBinder->Bind();
  EXPECT_EQ(Bindable(loaded.get())->Threshold, 42);

  // An integer property refuses a float variable.
  loadedBinder->FindBind(loaded.get(), "Threshold")
      ->set_Variable(loadedBinder->get_Variables()->FindVariableItem("Share").get());
  EXPECT_EQ(ErrorOf([&] { loadedBinder->Bind(); }),
            "Property and variable types are not compatible");

  // A load without "PropBinder" empties the bindings.
  Load(loaded.get(), Saved(NewComponent(IQZCtlTestVendor1::IID).get()));
  EXPECT_TRUE(Empty(loadedBinder));
}

// The binder is published with the component's ports: threads that race to the first request
// all find the one binder.
TEST_F(ComponentBinder, ThreadsRacingToTheFirstRequestFindOneBinder) {
  for (int round = 0; round < 8; ++round) {
    Ref<IQZModelComponent> c = NewComponent(IQZCtlTestVendor1::IID);
    std::vector<Ref<IQZComponentPropBinder>> seen(4);
    std::barrier start(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        seen[i] = BinderOf(c.get());
      });
    for (std::thread& t : threads) t.join();
    for (const auto& b : seen) {
      ASSERT_TRUE(b);
      EXPECT_TRUE(SameInterfaceInstance(b.get(), seen[0].get()));
    }
  }
}

}  // namespace
}  // namespace qz
