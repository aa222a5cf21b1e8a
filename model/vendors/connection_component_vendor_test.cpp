// Connection node vendors: the engine vendor takes its identity, caption and groups from its
// connection kind; the component's connection output answers the engine's connection.
#include "model/vendors/connection_component_vendor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/interfaces.h"
#include "core/testing/error_of.h"
#include "model/couplers/coupler_def_items.h"
#include "model/model_module.h"
#include "model/ports/connection_ports.h"
#include "model/ports/port_defs.h"
#include "model/ports/socket_def_items.h"
#include "model/testing/engine_fixtures.h"
#include "model/testing/test_vendors.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::IQZTestConnectionVendor;

// A connection that does nothing and holds no state. The tests compare connections by pointer
// only, so the empty answers are never looked into.
class TKindConnection
    : public TQZImplements<TQZInterfacedObject, IQZConnection, IQZConnectionConfigurator> {
  QZ_CLASS(TKindConnection, TQZInterfacedObject)

 public:
  bool get_Connected() override { return false; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override { return {}; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnDisconnect() override { return {}; }
  void Connect() override {}
  void Disconnect() override {}
  void TestConnection() override {}
  void Verify() override {}
  Ref<IQZOperationBrackets> get_OperationBrackets() override { return {}; }
};

// A connection kind whose groups a test sets.
class TKindConnectionVendor
    : public TQZConnectionVendorOf<TQZConnectionVendor, IQZTestConnectionVendor> {
  QZ_CLASS(TKindConnectionVendor, TQZConnectionVendor)

 public:
  // Read anew at every GetGroupTypes call, so a test sets it before it asks an engine vendor for
  // groups.
  std::vector<const TQZTypeInfo*> Groups;
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IQZConnection>(); }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
    Ref<IUnknown> r;
    // Every call makes a new connection, so two equal pointers later mean that the engine kept
    // one, not that the vendor handed out a shared one. The temporary lives to the end of the
    // statement, by which time r holds its own reference; for an interface the connection lacks, r
    // stays empty.
    static_cast<IQZConnection*>(Make<TKindConnection>().get())->QueryInterface(iid, r.put_void());
    return r;
  }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override {
    // Appends and leaves what the caller's list already holds.
    types.insert(types.end(), Groups.begin(), Groups.end());
  }
  std::string GetCaption() override { return "Test database"; }
  std::string GetDescription() override { return "A database of the tests"; }
};

// An interface apart from IQZTestConnectionVendor, so the kind registered for the whole suite is
// not confused with the kinds that single tests make.
struct IQZVendorsTestConnectionVendor : IQZConnectionVendor {
  QZ_INTERFACE(IQZVendorsTestConnectionVendor, IQZConnectionVendor,
               "{F3200000-0000-4000-8000-000000000001}", "QZ_Test")
};

// Registered for the suite: its output definition kind (the common one) gets registered.
class TRegisteredKind
    : public TQZConnectionVendorOf<TQZConnectionVendor, IQZVendorsTestConnectionVendor> {
  QZ_CLASS(TRegisteredKind, TQZConnectionVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IQZConnection>(); }
  // The tests that walk the registered kinds look at vendors, ports and variables, not at a
  // connection, so an empty result is enough here.
  Ref<IUnknown> DoCreateInstance(const TGUID&) override { return nullptr; }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override {
    types.push_back(TypeInfoOf<IQZDatabaseConnectionVendorGroup>());
  }
};

// Gets from a locator interface to the implementing object, because the teardown calls Unregister
// on the class. Answers nullptr for an empty locator, for one with no object behind it that can be
// reached, and for one of another class.
TQZVendorsLocator* LocatorOf(IUnknown* locator) {
  TQZObject* obj = nullptr;
  return locator && TryGetInterfaceObject(locator, obj) ? dynamic_cast<TQZVendorsLocator*>(obj)
                                                        : nullptr;
}

// A connection component whose engine cannot be made the first time.
class TFailingOnceConnectionComponent : public TQZModelConnectionComponent {
  QZ_CLASS(TFailingOnceConnectionComponent, TQZModelConnectionComponent)

 public:
  using TQZModelConnectionComponent::TQZModelConnectionComponent;
  // Counts the calls of CreateEngine, the failed one included: call 1 raises, call 2 and later
  // ones go to the base class.
  int32_t Attempts = 0;

 protected:
  Ref<IQZModelComponentEngine> CreateEngine() override {
    if (++Attempts == 1) throw EQZException("no engine yet");
    return TQZModelConnectionComponent::CreateEngine();
  }
};

// Registers one connection kind and the connection output definitions for the whole suite and
// takes them out again afterwards, so that other suites in the same process find the locators as
// they were. Each test makes its own vendors through Kind and places scopes under the fixture's
// root.
class ConnectionVendors : public testing::ComponentFixture {
 protected:
  static void SetUpTestSuite() {
    RegisterModelModule();
    // Inside the fixture the plain name ConnectionVendors means the fixture class, so the function
    // needs its namespace.
    RegisterVendorClass<TRegisteredKind>(qz::ConnectionVendors(), sReg);
    Ref<IUnknown> held;
    // Has to be asked before RegisterConnectionOutputSockets: afterwards the definition vendor
    // would be found in either case, and the teardown could not tell whether this suite brought it
    // in.
    sOwnDefVendor = !ModelOutputSocketDefVendors().GetLocator()->FindObject(
        IQZConnectionOutputSocketDefVendor::IID, held);
    RegisterConnectionOutputSockets();
  }
  static void TearDownTestSuite() {
    // The registration leaves the list before it is finalized, so the list does not keep a
    // finalized entry.
    qz::ConnectionVendors().RemoveRegistration(&sReg);
    sReg.Finalize();
    // The definition and port vendors this suite brought in, unless another registered kind
    // had them already.
    const TGUID g = IQZConnectionOutputSocketDefVendor::IID;
    Ref<IUnknown> held;
    TQZVendorsLocator* defs = ModelOutputSocketDefVendors().GetLocator();
    if (sOwnDefVendor && defs->FindObject(g, held)) defs->Unregister(g);
    TQZVendorsLocator* mapping = LocatorOf(ModelOutputSocketMappingVendorsLocator().get());
    // The flag was set from the definition locator alone and decides for the port mapping as well.
    // LocatorOf may answer nullptr, hence the extra check.
    if (sOwnDefVendor && mapping && mapping->FindObject(g, held)) mapping->Unregister(g);
  }
  static inline TQZRegisteredSingletonRegistration sReg;
  static inline bool sOwnDefVendor = true;

  // Makes a kind with these groups and places its scope under the fixture's root. An empty list is
  // allowed and stands for a kind without groups.
  Ref<TKindConnectionVendor> Kind(std::vector<const TQZTypeInfo*> groups) {
    Ref<TKindConnectionVendor> kind = Make<TKindConnectionVendor>();
    kind->Groups = std::move(groups);
    fRoot->Place(kind->get_Scope().get());
    return kind;
  }
  static IQZConnectionVendor* AsVendor(const Ref<TKindConnectionVendor>& kind) {
    // The step through IQZTestConnectionVendor names the path to the base interface, so the cast
    // stays unambiguous even if the class inherits IQZConnectionVendor more than once.
    return static_cast<IQZConnectionVendor*>(static_cast<IQZTestConnectionVendor*>(kind.get()));
  }
  static IQZModelComponentEngineVendor* AsEngineVendor(
      const Ref<TQZModelConnectionComponentEngineVendor>& v) {
    return static_cast<IQZModelComponentEngineVendor*>(
        static_cast<IQZModelConnectionComponentEngineVendor*>(v.get()));
  }
};

// The kind overrides nothing about its component vendor interface, so the GUID expected here is
// the one it inherits from TQZConnectionVendor. Caption and description are the kind's own
// overrides.
TEST_F(ConnectionVendors, TheEngineVendorTakesItsKindsIdentityCaptionAndConnectionGroups) {
  Ref<TKindConnectionVendor> kind =
      Kind({TypeInfoOf<IQZImportModelComponentVendorGroup>(),  // no connection group: passed over
            TypeInfoOf<IQZDatabaseConnectionVendorGroup>()});
  auto engineVendor = Make<TQZModelConnectionComponentEngineVendor>(AsVendor(kind));
  // The identity is asked along two routes, as the vendor's own information and as its component
  // vendor information, and both must lead to the same GUID.
  EXPECT_EQ(QueryInterfaceOrRaise<IQZVendorInfo>(AsEngineVendor(engineVendor))->get_Guid(),
            IQZModelConnectionComponentVendor::IID);
  EXPECT_EQ(engineVendor->get_ComponentVendorInfo()->get_Guid(),
            IQZModelConnectionComponentVendor::IID);
  EXPECT_EQ(engineVendor->get_Caption(), "Test database");
  EXPECT_EQ(engineVendor->get_Description(), "A database of the tests");
  std::vector<const TQZTypeInfo*> types;
  engineVendor->GetGroupTypes(types);
  // The group types are the engine vendor's own and do not depend on the kind; only the GUIDs
  // below come from the kind's list. Two groups go in, import and database, and one GUID comes
  // out.
  EXPECT_EQ(types,
            std::vector<const TQZTypeInfo*>{TypeInfoOf<IQZModelComponentVendorConnectionGroup>()});
  std::vector<TGUID> guids;
  engineVendor->GetGroupGuids(guids);
  EXPECT_EQ(guids, std::vector<TGUID>{IQZDatabaseConnectionVendorGroup::IID});
  engineVendor->Dispose();
}

TEST_F(ConnectionVendors, AKindWithoutConnectionGroupRaises) {
  // Both ways to have no connection group: an empty list, and a list whose only entry is of
  // another sort. The second would slip through a check for emptiness alone.
  for (auto groups :
       {std::vector<const TQZTypeInfo*>{},
        std::vector<const TQZTypeInfo*>{TypeInfoOf<IQZImportModelComponentVendorGroup>()}}) {
    Ref<TKindConnectionVendor> kind = Kind(groups);
    auto engineVendor = Make<TQZModelConnectionComponentEngineVendor>(AsVendor(kind));
    std::vector<TGUID> guids;
    // The error belongs to GetGroupGuids; making the engine vendor for such a kind succeeds.
    EXPECT_EQ(ErrorOf([&] { engineVendor->GetGroupGuids(guids); }),
              "Connection vendor must belong to at least one group");
    engineVendor->Dispose();
  }
}

TEST_F(ConnectionVendors, TheComponentsConnectionOutputAnswersTheEnginesConnection) {
  Ref<TKindConnectionVendor> kind = Kind({TypeInfoOf<IQZDatabaseConnectionVendorGroup>()});
  auto engineVendor = Make<TQZModelConnectionComponentEngineVendor>(AsVendor(kind));
  fRoot->Place(engineVendor->get_Scope().get());
  auto vendor = Make<TQZModelConnectionComponentVendor>(AsEngineVendor(engineVendor));
  EXPECT_EQ(vendor->ComponentVendorGuid(), IQZModelConnectionComponentVendor::IID);

  Ref<IQZModelComponent> component = vendor->CreateComponent();
  Ref<IQZModelConnectionComponent> own =
      QueryInterfaceOrRaise<IQZModelConnectionComponent>(component);
  EXPECT_EQ(own->GetConnectionVendor().get(),
            static_cast<IQZModelConnectionComponentVendor*>(vendor.get()));
  // The component's scope is placed under the root before Initialize, so that its surroundings are
  // in reach from then on.
  fRoot->Place(QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(component)->get_Scope().get());
  component->Initialize(nullptr);

  Ref<IQZModelOutputSocketItems> outputs = component->get_OutputSockets();
  ASSERT_EQ(outputs->get_Count(), 1);
  Ref<IQZModelOutputSocketItem> item = outputs->OutputSocketItemAt(0);
  EXPECT_EQ(item->get_Name(), "Connection");
  Ref<IQZConnectionOutputSocket> port =
      QueryInterfaceOrRaise<IQZConnectionOutputSocket>(item->GetOutputSocket());
  Ref<IQZModelConnectionComponentEngine> engine =
      QueryInterfaceOrRaise<IQZModelConnectionComponentEngine>(component->get_Engine());
  // Taken from the engine first, so the port is measured against the connection the engine already
  // has.
  Ref<IQZConnection> expected = engine->get_Connection().As<IQZConnection>();
  ASSERT_TRUE(expected);
  EXPECT_EQ(port->get_Connection().get(), expected.get());
  // Asked a second time on purpose: a port or engine that made a connection per request would
  // answer a different pointer, as the kind's factory never returns the same one twice.
  EXPECT_EQ(port->get_Connection().get(), expected.get());
  EXPECT_EQ(engine->get_Connection().As<IQZConnection>().get(), expected.get());

  // Taken down in the reverse order of making: the component, its vendor, then the engine vendor
  // beneath.
  DisposeObject(component.get(), false);
  vendor->Dispose();
  engineVendor->Dispose();
}

TEST_F(ConnectionVendors, EveryConnectionKindGetsAConnectionComponentVendor) {
  Ref<IQZEnumerable> kinds = QueryInterfaceOrRaise<IQZEnumerable>(ConnectionVendorsLocator());
  int32_t expected = 0;
  // Counts the kinds by a separate walk, so the expected number does not come from the function
  // under test.
  for (Ref<IQZEnumerator> e = kinds->GetEnumerator(); e->MoveNext();) ++expected;
  std::vector<Ref<IUnknown>> made;
  EnumerateConnectionComponentVendors(kinds.get(), [&](const TGUID& guid, IUnknown* vendor) {
    EXPECT_EQ(guid, IQZModelConnectionComponentVendor::IID);
    Ref<IQZModelConnectionComponentVendor> v =
        QueryInterfaceOrRaise<IQZModelConnectionComponentVendor>(vendor);
    EXPECT_TRUE(
        Supports(v->get_EngineVendor().get(), IQZModelConnectionComponentEngineVendor::IID));
    // The list holds a reference to each vendor beyond the callback, so that they can be counted
    // and then disposed together.
    made.emplace_back(vendor);
  });
  // Without this, an empty locator would pass the next check as 0 == 0. The kind registered in
  // SetUpTestSuite makes the count at least 1.
  EXPECT_GT(expected, 0);
  EXPECT_EQ(static_cast<int32_t>(made.size()), expected);
  for (const Ref<IUnknown>& v : made) DisposeObject(v.get(), false);
}

// A connection node takes its control variables on an ordinary input, coupled to the engine; the
// engine vendor made by the enumeration finds its surroundings through its component vendor,
// and the component hands the input's variables to the connection's scope.
TEST_F(ConnectionVendors, TheNodeHasAnOrdinaryControlVariablesInputCoupledToItsEngine) {
  Ref<IQZEnumerable> kinds = QueryInterfaceOrRaise<IQZEnumerable>(ConnectionVendorsLocator());
  Ref<IQZModelConnectionComponentVendor> vendor;
  EnumerateConnectionComponentVendors(kinds.get(), [&](const TGUID&, IUnknown* made) {
    Ref<IQZModelConnectionComponentVendor> v =
        QueryInterfaceOrRaise<IQZModelConnectionComponentVendor>(made);
    // Keeps the first vendor for the rest of the test and disposes each further one at once.
    if (!vendor) {
      vendor = v;
      return;
    }
    DisposeObject(made, false);
  });
  ASSERT_TRUE(vendor);
  // Placed before the first request for definitions, because the engine vendor looks outward
  // through this vendor's scope.
  fRoot->Place(QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(vendor)->get_Scope().get());
  Ref<IQZModelComponentEngineVendor> engineVendor = vendor->get_EngineVendor();

  Ref<IQZModelInputSocketDefItems> defs = engineVendor->get_InputSocketDefs();
  ASSERT_EQ(defs->get_Count(), 1);
  EXPECT_EQ(defs->InputSocketDefItemAt(0)->get_Name(), "ControlVariables");
  EXPECT_EQ(defs->InputSocketDefItemAt(0)->get_DisplayName(), "Control variables");
  Ref<IQZControlVariablesInputSocketDef> def =
      defs->InputSocketDefItemAt(0)->get_SocketDef().As<IQZControlVariablesInputSocketDef>();
  ASSERT_TRUE(def);
  EXPECT_FALSE(def->get_IsService());
  Ref<IQZModelElementCouplerDefItems> couplers = engineVendor->get_CouplerDefs();
  ASSERT_EQ(couplers->get_Count(), 1);
  Ref<IQZModelEngineToSocketCouplerDef> coupler =
      couplers->CouplerDefItemAt(0)->get_CouplerDef().As<IQZModelEngineToSocketCouplerDef>();
  ASSERT_TRUE(coupler);
  EXPECT_TRUE(coupler.As<IQZControlVariablesVendorCouplerDef>());
  // Compares object identity: the two sides are held through interfaces that may have different
  // pointer values for the same object.
  EXPECT_TRUE(SameInterfaceInstance(coupler->GetSocketDefDest().get(), def.get()));

  TQZObject* object = nullptr;
  ASSERT_TRUE(TryGetInterfaceObject(vendor.get(), object));
  // A plain pointer to the same object; vendor holds the reference, so it must not be disposed
  // until the last use of own.
  auto* own = dynamic_cast<TQZModelConnectionComponentVendor*>(object);
  ASSERT_TRUE(own);
  Ref<IQZModelComponent> component = own->CreateComponent();
  Ref<IQZInterfacesScope> scope =
      QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(component)->get_Scope();
  fRoot->Place(scope.get());
  component->Initialize(nullptr);
  // This request must come before the search for the variables, since creating the input ports is
  // what puts them into the scope.
  Ref<IQZModelInputSocketItems> inputs = component->get_InputSockets();
  ASSERT_EQ(inputs->get_Count(), 1);
  EXPECT_EQ(inputs->InputSocketItemAt(0)->get_Name(), "ControlVariables");
  EXPECT_TRUE(
      Supports(inputs->InputSocketItemAt(0)->GetInputSocket().get(), IQZTuneVariablesSocket::IID));
  Ref<IUnknown> utils;
  EXPECT_TRUE(scope->FindObject(IQZVariableUtils::IID, utils));
  Ref<IQZModelComponentEngine> engine = component->get_Engine();
  ASSERT_EQ(engine->get_InputPorts()->get_Count(), 1);
  EXPECT_TRUE(Supports(engine.get(), IQZControlVariablesVendorCouplerPlug::IID));

  DisposeObject(component.get(), false);

  // A failed creation step leaves no second variables behind: after the retry the scope
  // holds exactly the variables of the sockets that were published.
  Ref<TFailingOnceConnectionComponent> failing =
      Make<TFailingOnceConnectionComponent>(static_cast<IQZModelCommonComponentVendor*>(
          static_cast<IQZModelConnectionComponentVendor*>(own)));
  TQZInterfacesScope* failingScope = failing->GetScope();
  fRoot->Place(failingScope->AsScope());
  failing->Initialize(nullptr);
  // Initialize passes although the engine cannot be made; the creation runs, and fails, at the
  // first request for ports. The next request starts it again, which brings Attempts to 2.
  EXPECT_EQ(ErrorOf([&] { failing->get_InputSockets(); }), "no engine yet");
  ASSERT_EQ(failing->get_InputSockets()->get_Count(), 1);
  EXPECT_EQ(failing->Attempts, 2);
  Ref<IUnknown> found;
  ASSERT_TRUE(failingScope->FindObject(IQZVariableUtils::IID, found));
  // Removing the one entry and then finding nothing shows that there was exactly one. Had the
  // failed attempt left its variables behind, the second search would still find them.
  EXPECT_TRUE(failingScope->Remove(found.get()));
  EXPECT_FALSE(failingScope->FindObject(IQZVariableUtils::IID, found));
  DisposeObject(static_cast<IQZModelConnectionComponent*>(failing.get()), false);
  // Last, because the failing component was made over this vendor too.
  DisposeObject(vendor.get(), false);
}

}  // namespace
}  // namespace qz
