/*
 * Tests how vendors get from a registration list into the locator that finds them by GUID,
 * covering order, duplicates, late arrivals, groups, definitions built on demand, and the links
 * from vendors to the definition vendors they serve. The ComponentVendorList tests work through
 * the fixture's own list (fList, fRegs), while GlobalVendorLists registers three test vendors once
 * per suite in the process-wide lists. Test vendors are steered and counted through static members
 * (Setup, Builds, FailingBuilds), so a test sets these before the call that reads them. Two tests
 * walk whole locators, and one of them holds a table and counts that must follow the module's
 * vendors.
 */
#include "model/vendors/model_vendors.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/registry/service_wrappers.h"
#include "core/testing/error_of.h"
#include "model/constraints/constraints.h"
#include "model/constraints/variables_constraints.h"
#include "model/couplers/coupler_defs.h"
#include "model/couplers/couplers.h"
#include "model/ports/connection_ports.h"
#include "model/ports/port_defs.h"
#include "model/ports/ports.h"
#include "model/ports/service_ports.h"
#include "model/testing/test_vendors.h"

namespace qz {
namespace {

using testing::ErrorOf;

using namespace qz::testing;

// Two vendor interfaces with GUIDs of their own, since a list refuses a second vendor under the
// same GUID. This one derives from the base component vendor interface, the other from
// IQZModelComponentVendor.
struct IQZTestPlainComponentVendor : IQZModelBaseComponentVendor {
  QZ_INTERFACE(IQZTestPlainComponentVendor, IQZModelBaseComponentVendor,
               "{C1000000-0000-4000-8000-000000000001}", "QZ_Test")
};
struct IQZTestServiceComponentVendor : IQZModelComponentVendor {
  QZ_INTERFACE(IQZTestServiceComponentVendor, IQZModelComponentVendor,
               "{C1000000-0000-4000-8000-000000000002}", "QZ_Test")
};

// Component vendors that keep the defaults of their bases.
template <class Base, Interface VendorIntf>
class TDefaultsVendor : public TQZModelComponentVendorOf<Base, VendorIntf> {
  // The class name given here is what the caption falls back to: the first test expects
  // "TDefaultsVendor" from both instantiations, without their template arguments.
  QZ_CLASS(TDefaultsVendor, Base)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelComponent>();
  }
  // The first test asks these vendors only for groups, caption and description, so creating an
  // instance and all four kinds of definitions can answer nil.
  Ref<IUnknown> DoCreateInstance(const TGUID&) override { return nullptr; }
  Ref<IQZModelInputSocketDefItems> GetInputSocketDefs() override { return nullptr; }
  Ref<IQZModelOutputSocketDefItems> GetOutputSocketDefs() override { return nullptr; }
  Ref<IQZModelElementCouplerDefItems> GetCouplerDefs() override { return nullptr; }
  Ref<IQZModelComponentSocketCouplerDefItems> GetSocketCouplerDefs() override { return nullptr; }
};
using TPlainVendor =
    TDefaultsVendor<TQZGroupedLabeledModelComponentVendor, IQZTestPlainComponentVendor>;
using TServiceVendor =
    TDefaultsVendor<TQZServiceModelComponentVendor, IQZTestServiceComponentVendor>;

// Each row pairs a vendor with the one group its base class supplies: the grouped labeled base
// gives the default group, the service base the service group. Neither vendor names a group
// itself, so a changed default in a base shows up here.
TEST_F(ComponentVendorList, BasesNameTheirDefaultGroupAndLabels) {
  Register<TPlainVendor>();
  Register<TServiceVendor>();
  struct TCase {
    TGUID Vendor;
    TGUID Group;
  };
  for (const TCase& c :
       {TCase{IQZTestPlainComponentVendor::IID, IQZModelComponentVendorDefaultGroup::IID},
        TCase{IQZTestServiceComponentVendor::IID, IQZModelComponentVendorServiceGroup::IID}}) {
    SCOPED_TRACE(Braced(c.Vendor));
    Ref<IQZVendorGroupList> groups = GroupsOf(c.Vendor);
    // An ASSERT because the next line reads item 0. On failure it leaves the whole test body, so
    // the second row is then not run.
    ASSERT_EQ(groups->get_Count(), 1);
    EXPECT_EQ(QueryInterfaceOrRaise<IQZVendorGroupInfo>(groups->getItem(0))->get_Guid(), c.Group);
    Ref<IQZClassVendor> v;
    Locator()->GetObject(c.Vendor, v);
    // Without labels of its own a vendor still answers both label interfaces: the caption is the
    // class name and the description is empty.
    EXPECT_EQ(QueryInterfaceOrRaise<IQZCaptionInfo>(v)->get_Caption(), "TDefaultsVendor");
    EXPECT_EQ(QueryInterfaceOrRaise<IQZDescriptionInfo>(v)->get_Description(), "");
  }
}

// The first enumeration brings the locator into being with A alone. B is registered afterwards and
// has to appear behind A, both by lookup and by enumeration, without the locator being built again
// by the test.
TEST_F(ComponentVendorList, EnumeratesInRegistrationOrderAndTakesLateRegistrations) {
  Register<TAComponentVendor>();
  EXPECT_EQ(EnumeratedGuids(), std::vector<TGUID>{IQZTestAComponentVendor::IID});
  // The locator exists: a late registration lands in it at once, after A.
  Register<TBComponentVendor>();
  Ref<IQZClassVendor> b;
  EXPECT_TRUE(Locator()->FindObject(IQZTestBComponentVendor::IID, b));
  EXPECT_EQ(EnumeratedGuids(),
            (std::vector<TGUID>{IQZTestAComponentVendor::IID, IQZTestBComponentVendor::IID}));
}

// A vendor registered again after its removal takes the last place.
TEST_F(ComponentVendorList, ReRegistrationGoesToTheEnd) {
  Register<TAComponentVendor>();
  Register<TBComponentVendor>();
  Raw();
  // The registration leaves the list first and is finalized second, the same order the other tests
  // and the suite teardown use. The registration object itself stays in fRegs, so it can be added
  // again below.
  fList.RemoveRegistration(fRegs.front());
  fRegs.front()->Finalize();
  EXPECT_EQ(EnumeratedGuids(), std::vector<TGUID>{IQZTestBComponentVendor::IID});
  // The same registration object goes back in. The order turns from A, B into B, A, which shows
  // that the place comes from the moment of adding and not from the earlier place.
  fList.AddRegistration(fRegs.front());
  EXPECT_EQ(EnumeratedGuids(),
            (std::vector<TGUID>{IQZTestBComponentVendor::IID, IQZTestAComponentVendor::IID}));
}

// Both Register calls stand outside ErrorOf, so they must succeed: while no locator exists, the
// clash goes unnoticed until GetLocator collects the registrations. The message carries A's GUID
// because the duplicate is keyed by the same vendor interface.
TEST_F(ComponentVendorList, DuplicateRaisesWhenTheLocatorIsBuilt) {
  Register<TAComponentVendor>();
  Register<TADuplicateVendor>();
  EXPECT_EQ(ErrorOf([&] { fList.GetLocator(); }),
            Braced(IQZTestAComponentVendor::IID) + " already exists in component identifier list");
}

// The counterpart of the test above. Here the lookup has already built the locator, so the clash
// is raised by Register itself.
TEST_F(ComponentVendorList, LateDuplicateRaisesAndTheFirstVendorStays) {
  Register<TAComponentVendor>();
  Ref<IQZClassVendor> first;
  Locator()->GetObject(IQZTestAComponentVendor::IID, first);
  EXPECT_EQ(ErrorOf([&] { Register<TADuplicateVendor>(); }),
            Braced(IQZTestAComponentVendor::IID) + " already exists in component identifier list");
  Ref<IQZClassVendor> now;
  Locator()->GetObject(IQZTestAComponentVendor::IID, now);
  // Compares object identity, because a replaced vendor would answer the same GUID and the
  // enumeration check below could not tell the two apart.
  EXPECT_TRUE(SameInterfaceInstance(first.get(), now.get()));
  EXPECT_EQ(EnumeratedGuids(), std::vector<TGUID>{IQZTestAComponentVendor::IID});
}

TEST_F(ComponentVendorList, GroupsByTypeThenByGuid) {
  // Setup must be filled before the groups are first asked for, since the list is built once per
  // vendor. Groups named by type come before those named by GUID, so export takes index 0, import
  // 1 and database connection 2.
  TAComponentVendor::Setup.GroupTypes = {TypeInfoOf<IQZExportModelComponentVendorGroup>()};
  TAComponentVendor::Setup.GroupGuids = {IQZImportModelComponentVendorGroup::IID,
                                         IQZDatabaseConnectionVendorGroup::IID};
  Register<TAComponentVendor>();
  Ref<IQZVendorGroupList> groups = GroupsOf(IQZTestAComponentVendor::IID);
  ASSERT_EQ(groups->get_Count(), 3);
  EXPECT_TRUE(QueryInterfaceOrRaise<IQZExportModelComponentVendorGroup>(groups->getItem(0)));
  EXPECT_TRUE(QueryInterfaceOrRaise<IQZImportModelComponentVendorGroup>(groups->getItem(1)));
  EXPECT_TRUE(QueryInterfaceOrRaise<IQZDatabaseConnectionVendorGroup>(groups->getItem(2)));
  // Built once.
  EXPECT_EQ(GroupsOf(IQZTestAComponentVendor::IID).get(), groups.get());
}

// Setup names neither types nor GUIDs here. The vendor must answer a list with count 0 and not
// nil, as callers read the count without a check.
TEST_F(ComponentVendorList, NoGroupsGiveAnEmptyList) {
  Register<TAComponentVendor>();
  EXPECT_EQ(GroupsOf(IQZTestAComponentVendor::IID)->get_Count(), 0);
}

// A group the locators lack raises on every call: nothing is cached in between.
TEST_F(ComponentVendorList, UnknownGroupRaisesOnEveryCall) {
  // Group is always the GUID expected in the message. It also goes into Setup when ByType is
  // false; with ByType true the hidden group is named by its type information instead, so both
  // ways of naming a group are covered.
  struct TCase {
    const char* Name;
    TGUID Group;
    bool ByType;
  };
  const TGUID unknown = {0x0BADBAD0, 0x1234, 0x4567, {0x89, 0xAB, 0xCD, 0xEF, 0, 1, 2, 3}};
  for (const TCase& c :
       {TCase{"unknown GUID", unknown, false},
        TCase{"hidden base group", IQZModelComponentVendorHiddenGroup::IID, true}}) {
    SCOPED_TRACE(c.Name);
    // Setup is static and outlives the row: the first row ends with a known group in GroupGuids,
    // which would otherwise be carried into the second.
    TAComponentVendor::Setup = {};
    if (c.ByType)
      TAComponentVendor::Setup.GroupTypes = {TypeInfoOf<IQZModelComponentVendorHiddenGroup>()};
    else
      TAComponentVendor::Setup.GroupGuids = {c.Group};
    Register<TAComponentVendor>();
    const std::string expected =
        Braced(c.Group) + " does not exist in vendor group identifier list";
    EXPECT_EQ(ErrorOf([&] { GroupsOf(IQZTestAComponentVendor::IID); }), expected);
    EXPECT_EQ(ErrorOf([&] { GroupsOf(IQZTestAComponentVendor::IID); }), expected);
    // Once the vendor names known groups only, the list builds.
    TAComponentVendor::Setup.GroupTypes = {};
    // The same vendor instance is asked a third time and now reads the changed Setup, giving one
    // group. A failure remembered from the two calls above would show here.
    TAComponentVendor::Setup.GroupGuids = {IQZExportModelComponentVendorGroup::IID};
    EXPECT_EQ(GroupsOf(IQZTestAComponentVendor::IID)->get_Count(), 1);
    // The next row registers the same class in a list whose locator already exists, which would
    // raise as a late duplicate unless this registration is gone. pop_back comes last because the
    // two steps before it reach the registration through fRegs.back().
    fList.RemoveRegistration(fRegs.back());
    fRegs.back()->Finalize();
    fRegs.pop_back();
  }
}

// The vendor information answers the GUID of the vendor interface, not of the objects made. Those
// are described by the factory, whose object type is IQZModelComponent. The general and the
// component-specific getter must hand out one and the same factory object.
TEST_F(ComponentVendorList, ComponentVendorAnswersItsInfoAndFactory) {
  Register<TAComponentVendor>();
  Ref<IQZClassVendor> v;
  Locator()->GetObject(IQZTestAComponentVendor::IID, v);
  Ref<IQZModelComponentVendorInfo> info = QueryInterfaceOrRaise<IQZModelComponentVendorInfo>(v);
  EXPECT_EQ(info->get_Guid(), IQZTestAComponentVendor::IID);
  Ref<IQZModelComponentVendor> vendor = QueryInterfaceOrRaise<IQZModelComponentVendor>(v);
  EXPECT_TRUE(
      SameInterfaceInstance(vendor->get_ClassFactory().get(), vendor->GetComponentFactory().get()));
  EXPECT_EQ(vendor->get_ClassFactory()->get_ObjectType()->get_Guid(), IQZModelComponent::IID);
}

// ---------------------------------------------------------------------------------------
// The process-wide lists.

class GlobalVendorLists : public ::testing::Test {
 protected:
  // Runs once for the suite, because these lists belong to the process: registering again for each
  // test without removal would raise as a duplicate.
  static void SetUpTestSuite() {
    RegisterVendorClass<TAEngineVendor>(ModelComponentEngineVendors(), sEngineA);
    RegisterVendorClass<TBEngineVendor>(ModelComponentEngineVendors(), sEngineB);
    RegisterVendorClass<TTestConnectionVendor>(ConnectionVendors(), sConnection);
  }
  // Takes the suite's three vendors out of the process-wide lists again, each removed before it is
  // finalized, so that later suites do not find them there.
  static void TearDownTestSuite() {
    for (auto* reg : {&sEngineA, &sEngineB}) {
      ModelComponentEngineVendors().RemoveRegistration(reg);
      reg->Finalize();
    }
    ConnectionVendors().RemoveRegistration(&sConnection);
    sConnection.Finalize();
  }
  // Looks an engine vendor up by its GUID. GetObject raises on an unknown GUID, so callers get a
  // vendor or an exception and need no nil check.
  static Ref<IQZClassVendor> Engine(const TGUID& guid) {
    Ref<IQZClassVendor> v;
    ModelComponentEngineVendorsLocator()->GetObject(guid, v);
    return v;
  }
  // Static because the set-up and teardown of a suite are static functions. The lists are handed
  // these very objects and are given their addresses again on removal, so they must stay in place
  // in between.
  static inline TQZRegisteredSingletonRegistration sEngineA, sEngineB, sConnection;
};

// A miss has two forms: FindObject answers false and leaves nil, GetObject raises with the GUID
// and the name of the list. Name is the exact text used in the message, and the component list is
// called just "component", without "vendor".
TEST_F(GlobalVendorLists, MissesNameTheListAndFindAnswersNil) {
  const TGUID unknown = {0x0BADBAD1, 0x1234, 0x4567, {0x89, 0xAB, 0xCD, 0xEF, 0, 1, 2, 3}};
  struct TCase {
    Ref<IQZClassVendorsLocator> Locator;
    std::string Name;
  };
  const std::vector<TCase> cases = {
      {ModelComponentVendorsLocator(), "component"},
      {ModelComponentEngineVendorsLocator(), "component engine vendor"},
      {ConnectionVendorsLocator(), "connection vendor"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<IQZClassVendor> v;
    EXPECT_FALSE(c.Locator->FindObject(unknown, v));
    EXPECT_FALSE(v);
    // The same miss asked through the more general IQZVendor interface, so the answer may not
    // depend on the type of the receiving reference.
    Ref<IQZVendor> any;
    EXPECT_FALSE(c.Locator->FindObject(unknown, any));
    EXPECT_EQ(ErrorOf([&] { c.Locator->GetObject(unknown, v); }),
              Braced(unknown) + " does not exist in " + c.Name + " identifier list");
  }
}

// The typed lookups of the three family locators answer the family's vendor interface.
TEST_F(GlobalVendorLists, TypedLookupsAnswerTheFamilysVendors) {
  const TGUID unknown = {0x0BADBAD2, 0x1234, 0x4567, {0x89, 0xAB, 0xCD, 0xEF, 0, 1, 2, 3}};
  Ref<IQZModelComponentEngineVendor> engine;
  EXPECT_TRUE(ModelComponentEngineVendorsLocator()->FindObject(IQZTestAEngineVendor::IID, engine));
  // The typed lookup and the untyped one in Engine give references of different interface types.
  // SameInterfaceInstance tells whether one object stands behind both.
  EXPECT_TRUE(SameInterfaceInstance(engine.get(), Engine(IQZTestAEngineVendor::IID).get()));
  ModelComponentEngineVendorsLocator()->GetObject(IQZTestBEngineVendor::IID, engine);
  EXPECT_TRUE(engine.As<IQZTestBEngineVendor>());
  // engine still holds vendor B from the lookup above, so the nil check that follows shows that a
  // miss clears the reference and does not leave the earlier result in it.
  EXPECT_FALSE(ModelComponentEngineVendorsLocator()->FindObject(unknown, engine));
  EXPECT_FALSE(engine);
  EXPECT_EQ(ErrorOf([&] { ModelComponentEngineVendorsLocator()->GetObject(unknown, engine); }),
            Braced(unknown) + " does not exist in component engine vendor identifier list");

  Ref<IQZConnectionVendor> connection;
  EXPECT_TRUE(ConnectionVendorsLocator()->FindObject(IQZTestConnectionVendor::IID, connection));
  EXPECT_TRUE(connection.As<IQZTestConnectionVendor>());
  // As with the engine, connection holds a found vendor at this point and must be nil after the
  // miss.
  EXPECT_FALSE(ConnectionVendorsLocator()->FindObject(unknown, connection));
  EXPECT_FALSE(connection);
  EXPECT_EQ(ErrorOf([&] { ConnectionVendorsLocator()->GetObject(unknown, connection); }),
            Braced(unknown) + " does not exist in connection vendor identifier list");

  Ref<IQZModelComponentVendor> component;
  // The suite registers no component vendor, so only the misses of this family are tried here.
  EXPECT_FALSE(ModelComponentVendorsLocator()->FindObject(unknown, component));
  EXPECT_FALSE(component);
  EXPECT_EQ(ErrorOf([&] { ModelComponentVendorsLocator()->GetObject(unknown, component); }),
            Braced(unknown) + " does not exist in component identifier list");
}

// A second vendor of a known vendor interface raises with the list's name; the first stays.
class TADuplicateEngineVendor : public TAEngineVendor {
  // Adds nothing to its base, and so keeps the vendor interface of TAEngineVendor. The list
  // therefore sees a second vendor under IQZTestAEngineVendor's GUID.
  QZ_CLASS(TADuplicateEngineVendor, TAEngineVendor)
};
// The same for the connection family: the inherited vendor interface is what makes it clash with
// the suite's connection vendor.
class TDuplicateConnectionVendor : public TTestConnectionVendor {
  QZ_CLASS(TDuplicateConnectionVendor, TTestConnectionVendor)
};

TEST_F(GlobalVendorLists, ADuplicateRaisesWithTheListsName) {
  struct TCase {
    const char* Name;
    TQZBaseRegisteredVendorsList* List;
    // The vendor class is a template argument of RegisterVendorClass and cannot be stored as data,
    // so each row brings a lambda without captures, which converts to this plain function pointer.
    void (*Register)(TQZBaseRegisteredVendorsList&, TQZRegisteredSingletonRegistration&);
    Ref<IQZClassVendorsLocator> Locator;
    TGUID Guid;
  };
  const TCase cases[] = {
      {"component engine vendor", &ModelComponentEngineVendors(),
       [](TQZBaseRegisteredVendorsList& l, TQZRegisteredSingletonRegistration& r) {
         RegisterVendorClass<TADuplicateEngineVendor>(l, r);
       },
       ModelComponentEngineVendorsLocator(), IQZTestAEngineVendor::IID},
      {"connection vendor", &ConnectionVendors(),
       [](TQZBaseRegisteredVendorsList& l, TQZRegisteredSingletonRegistration& r) {
         RegisterVendorClass<TDuplicateConnectionVendor>(l, r);
       },
       ConnectionVendorsLocator(), IQZTestConnectionVendor::IID},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<IQZClassVendor> first;
    c.Locator->GetObject(c.Guid, first);
    // A registration local to the row. It has to be out of the list and finalized before it goes
    // out of scope, even though registering it raises.
    TQZRegisteredSingletonRegistration reg;
    EXPECT_EQ(ErrorOf([&] { c.Register(*c.List, reg); }),
              Braced(c.Guid) + " already exists in " + c.Name + " identifier list");
    Ref<IQZClassVendor> now;
    c.Locator->GetObject(c.Guid, now);
    EXPECT_TRUE(SameInterfaceInstance(first.get(), now.get()));
    // Removal is needed although the registration failed. The lookup after it checks that dropping
    // the refused duplicate does not take the first vendor's entry along, both being keyed by the
    // same GUID.
    c.List->RemoveRegistration(&reg);
    reg.Finalize();
    c.Locator->GetObject(c.Guid, now);
    EXPECT_TRUE(SameInterfaceInstance(first.get(), now.get()));
  }
}

// The coupler definitions, couplers and constraint definitions of the module name the vendor
// that made them; the core routines read it.
TEST(VendorObjects, ObjectsNameTheVendorThatMadeThem) {
  Ref<IQZModelElementCouplerDefVendor> defVendor;
  ModelElementCouplerDefVendorsLocator()->GetObject(IQZModelComponentSocketCouplerDefVendor::IID,
                                                    defVendor);
  Ref<IQZModelElementCouplerVendor> couplerVendor;
  ModelElementCouplerVendorsLocator()->GetObject(IQZModelComponentSocketCouplerVendor::IID,
                                                 couplerVendor);
  Ref<IQZModelSocketConstraintDefVendor> constraintDefVendor;
  ModelSocketConstraintDefVendorsLocator()->GetObject(
      IQZModelSocketInterfaceConstraintDefVendor::IID, constraintDefVendor);
  // Object is freshly made by the factory of Vendor, and Guid is the key Vendor was looked up by.
  // Both are held as IUnknown so that three unrelated families fit one table.
  struct TCase {
    const char* Name;
    Ref<IUnknown> Object;
    Ref<IUnknown> Vendor;
    TGUID Guid;
  };
  const TCase cases[] = {
      {"coupler definition", defVendor->GetCouplerDefFactory()->CreateCouplerDef().As<IUnknown>(),
       defVendor.As<IUnknown>(), IQZModelComponentSocketCouplerDefVendor::IID},
      {"coupler", couplerVendor->GetCouplerFactory()->CreateCoupler().As<IUnknown>(),
       couplerVendor.As<IUnknown>(), IQZModelComponentSocketCouplerVendor::IID},
      {"constraint definition",
       constraintDefVendor->GetConstraintDefFactory()->CreateConstraintDef().As<IUnknown>(),
       constraintDefVendor.As<IUnknown>(), IQZModelSocketInterfaceConstraintDefVendor::IID},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<IQZClassVendorObject> owned = c.Object.As<IQZClassVendorObject>();
    // As gives nil when the object does not support the interface, so the test must stop here
    // before owned is used.
    ASSERT_TRUE(owned);
    // The object must point back at the registered vendor itself. The next check reaches the same
    // vendor through the core routine and compares its GUID.
    EXPECT_TRUE(SameInterfaceInstance(owned->get_Vendor().get(), c.Vendor.get()));
    EXPECT_EQ(GetVendorGuid(c.Object.get()), c.Guid);
    // These vendors carry no labels: the caption is the name of their vendor information.
    Ref<IQZVendorInfo> info = c.Vendor.As<IQZVendorInfo>();
    EXPECT_EQ(GetObjectCaption(c.Object.get()), info->get_Name());
  }
  // A coupler made without a vendor (the default coupler of an item) names none.
  auto bare = Make<TQZModelElementCoupler>(nullptr);
  // A nil vendor is a valid state: GetVendor has to answer nil for it and not raise.
  EXPECT_FALSE(GetVendor(static_cast<IQZModelElementCoupler*>(bare.get())));
}

// One engine vendor answers two kinds of information with different GUIDs: its own as an engine
// vendor, and that of the component vendor it belongs to. Asking for the wrong information
// interface thus yields a valid but different GUID.
TEST_F(GlobalVendorLists, EngineVendorAnswersBothInfos) {
  Ref<IQZClassVendor> v = Engine(IQZTestAEngineVendor::IID);
  EXPECT_EQ(QueryInterfaceOrRaise<IQZModelComponentEngineVendorInfo>(v)->get_Guid(),
            IQZTestAEngineVendor::IID);
  EXPECT_EQ(QueryInterfaceOrRaise<IQZModelComponentVendorInfo>(v)->get_Guid(),
            IQZTestAComponentVendor::IID);
  Ref<IQZModelComponentEngineVendor> engineVendor =
      QueryInterfaceOrRaise<IQZModelComponentEngineVendor>(v);
  Ref<IQZModelComponentVendorInfo> info = engineVendor->get_ComponentVendorInfo();
  // The component vendor's information can be reached from the engine vendor without that vendor
  // being registered: the suite registers engine and connection vendors only.
  EXPECT_TRUE(info->InheritsFromGuid(IQZModelBaseComponentVendor::IID));
  Ref<IQZModelComponentEngine> engine = engineVendor->GetEngineFactory()->CreateEngine();
  EXPECT_TRUE(QueryInterfaceOrRaise<IQZTestEngine>(engine));
}

// The registered vendor B keeps its definitions once they are built, so no earlier test of the
// suite may ask it for them; otherwise the first getter below would have nothing left to build and
// would not raise.
TEST_F(GlobalVendorLists, DefinitionsAreBuiltOnceAndRetriedAfterAFailure) {
  TBEngineVendor::Builds = 0;
  // Makes just the first build raise. With the counter at 0 above, the outcome is exact: the
  // output getter runs build 1 and fails, the input getter runs build 2 and succeeds, and the
  // later getters reuse it.
  TBEngineVendor::FailingBuilds = 1;
  Ref<IQZModelComponentEngineVendor> v =
      QueryInterfaceOrRaise<IQZModelComponentEngineVendor>(Engine(IQZTestBEngineVendor::IID));
  EXPECT_EQ(ErrorOf([&] { v->get_OutputSocketDefs(); }), "definitions failed");
  Ref<IQZModelInputSocketDefItems> inputs = v->get_InputSocketDefs();
  ASSERT_TRUE(inputs);
  EXPECT_EQ(v->get_InputSocketDefs().get(), inputs.get());
  // The failed build left nothing behind: one item, from the second build.
  ASSERT_EQ(inputs->get_Count(), 1);
  EXPECT_EQ(inputs->InputSocketDefItemAt(0)->get_Name(), "Input");
  // Without a BuildDefinitions of its own the kind has no element coupler definitions.
  ASSERT_TRUE(v->get_CouplerDefs());
  EXPECT_EQ(v->get_CouplerDefs()->get_Count(), 0);
  EXPECT_EQ(v->get_OutputSocketDefs()->get_Count(), 0);
  EXPECT_EQ(v->get_SocketCouplerDefs()->get_Count(), 0);
  // Two and not more: one build fills all four collections, so the getters of couplers, outputs
  // and socket couplers started none of their own.
  EXPECT_EQ(TBEngineVendor::Builds, 2);
}

// Concurrent first requests build the definitions once and all see the same collections.
TEST(EngineVendorDefinitions, ConcurrentFirstRequestsBuildOnce) {
  // Both statics are shared with the registered vendor A and may have been changed by other tests,
  // so they are reset before the threads start.
  TAEngineVendor::Builds = 0;
  TAEngineVendor::FailingBuilds = 0;
  // A vendor of its own instead of the registered one, so that its definitions are certainly not
  // built yet when the threads ask.
  Ref<TAEngineVendor> vendor = Make<TAEngineVendor>();
  // Sized before the threads start, so each thread writes only its own slot and the vector does
  // not move. That is why the results need no lock.
  std::vector<Ref<IQZModelInputSocketDefItems>> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = vendor->get_InputSocketDefs(); });
  // All threads are joined before anything is checked: this makes their writes visible here and
  // keeps vendor and seen alive for as long as a thread uses them.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(TAEngineVendor::Builds, 1);
  for (const auto& defs : seen) {
    EXPECT_TRUE(defs);
    // Every slot must hold the same pointer as slot 0. Equal contents would not do, since a thread
    // could have received a collection from a second build.
    EXPECT_EQ(defs.get(), seen[0].get());
  }
}

// Looks at what a connection vendor answers about its surroundings: no export, the common
// connection component vendor, and the common connection output definition vendor. Its own
// information still carries its own GUID.
TEST_F(GlobalVendorLists, ConnectionVendorDefaults) {
  Ref<IQZClassVendor> v;
  ConnectionVendorsLocator()->GetObject(IQZTestConnectionVendor::IID, v);
  Ref<IQZConnectionVendor> c = QueryInterfaceOrRaise<IQZConnectionVendor>(v);
  EXPECT_FALSE(c->SupportExport());
  EXPECT_EQ(c->get_ModelComponentVendorInfo()->get_Guid(), IQZModelConnectionComponentVendor::IID);
  EXPECT_EQ(c->get_ModelOutputSocketDefVendorInfo()->get_Guid(),
            IQZConnectionOutputSocketDefVendor::IID);
  EXPECT_EQ(QueryInterfaceOrRaise<IQZConnectionVendorInfo>(v)->get_Guid(),
            IQZTestConnectionVendor::IID);
}

// Every registered vendor and group of every locator of the module is found under the GUID of
// its own vendor interface; every port, coupler and constraint vendor serves the definition
// vendor it should, and the mapping locator finds it under that definition vendor's GUID. The
// output definition vendor of a connection kind holds the information of the interface the kind
// names (here the suite's connection vendor: the default), which inherits from its own.
TEST_F(GlobalVendorLists, EveryVendorIsKeyedByItsVendorInterface) {
  // Must run before the output ports are counted. Both tests that walk the output ports call it
  // themselves, so either of them can run alone.
  RegisterConnectionOutputSockets();
  using TServed = bool (*)(TQZObject * vendor, TGUID & served);
  // The three functions share a contract: the result tells whether the object is a vendor of the
  // expected class, and served receives the GUID of the definition vendor it serves. A false
  // result fails the test at the ASSERT in the loop.
  const TServed byPort = [](TQZObject* v, TGUID& served) {
    auto* port = dynamic_cast<TQZModelSocketVendor*>(v);
    if (port) served = port->get_SocketDefVendorGuid();
    return port != nullptr;
  };
  // A coupler vendor names its definition vendor by type information, which is checked for nil
  // before its GUID is read. A port vendor, by contrast, answers the GUID directly.
  const TServed byCoupler = [](TQZObject* v, TGUID& served) {
    auto* coupler = dynamic_cast<TQZModelElementCouplerVendor*>(v);
    const TQZTypeInfo* type = coupler ? coupler->CouplerDefVendorType() : nullptr;
    if (type) served = type->Guid;
    return coupler != nullptr;
  };
  const TServed byConstraint = [](TQZObject* v, TGUID& served) {
    auto* constraint = dynamic_cast<TQZModelSocketConstraintVendor*>(v);
    if (constraint) served = constraint->ConstraintDefVendorType()->Guid;
    return constraint != nullptr;
  };
  // Served and Mapping go together: Mapping is read only when Served is set, so the families
  // without a served definition vendor leave both nil.
  struct TCase {
    const char* Name;
    Ref<IQZClassObjectsLocator> Locator;
    TServed Served;  // nil: the family serves no definition vendor
    Ref<IQZClassObjectsLocator> Mapping;
    int Registered;  // the module's own vendors and the suite's test vendors
  };
  // A vendor added to the module needs a higher count here and, in the input port, output port,
  // coupler and constraint families, a row in the table below: 20 + 15 + 7 + 4 = 46 rows. There
  // are 7 couplers but only 6 coupler definitions, so one coupler serves a definition vendor that
  // is not registered. This test allows that, as it looks definition GUIDs up only in the mapping
  // locator.
  const TCase cases[] = {
      {"component", ModelComponentVendorsLocator(), nullptr, nullptr, 3},
      {"engine", ModelComponentEngineVendorsLocator(), nullptr, nullptr, 5},
      {"connection", ConnectionVendorsLocator(), nullptr, nullptr, 1},
      {"component group", ModelComponentVendorGroupsLocator(), nullptr, nullptr, 20},
      {"connection group", ConnectionVendorGroupsLocator(), nullptr, nullptr, 8},
      {"input port", ModelInputSocketVendorsLocator(), byPort,
       ModelInputSocketMappingVendorsLocator(), 20},
      {"output port", ModelOutputSocketVendorsLocator(), byPort,
       ModelOutputSocketMappingVendorsLocator(), 15},
      {"input port definition", ModelInputSocketDefVendorsLocator(), nullptr, nullptr, 20},
      {"output port definition", ModelOutputSocketDefVendorsLocator(), nullptr, nullptr, 15},
      {"coupler", ModelElementCouplerVendorsLocator(), byCoupler,
       ModelElementCouplerMappingVendorsLocator(), 7},
      {"coupler definition", ModelElementCouplerDefVendorsLocator(), nullptr, nullptr, 6},
      {"constraint", ModelSocketConstraintVendorsLocator(), byConstraint,
       ModelSocketConstraintMappingVendorsLocator(), 4},
      {"constraint definition", ModelSocketConstraintDefVendorsLocator(), nullptr, nullptr, 4},
  };
  // The definition vendor each vendor of the module serves.
  const std::map<TGUID, TGUID> served = {
      {IQZModelElementCouplerVendor::IID, IQZModelElementCouplerDefVendor::IID},
      {IQZModelComponentSocketCouplerVendor::IID, IQZModelComponentSocketCouplerDefVendor::IID},
      {IQZModelSocketInterfaceConstraintVendor::IID,
       IQZModelSocketInterfaceConstraintDefVendor::IID},
      {IQZTuneVariablesSocketConstraintVendor::IID, IQZTuneVariablesSocketConstraintDefVendor::IID},
      {IQZTuneVariablesStatisticsSocketConstraintVendor::IID,
       IQZTuneVariablesStatisticsSocketConstraintDefVendor::IID},
      {IQZComponentInputSocketConstraintVendor::IID,
       IQZComponentInputSocketConstraintDefVendor::IID},
      {IQZFileConnectionInputSocketVendor::IID, IQZFileConnectionInputSocketDefVendor::IID},
      {IQZXSDConnectionInputSocketVendor::IID, IQZXSDConnectionInputSocketDefVendor::IID},
      {IQZRESTClientConnectionInputSocketVendor::IID,
       IQZRESTClientConnectionInputSocketDefVendor::IID},
      {IQZTableauRestConnectionInputSocketVendor::IID,
       IQZTableauRestConnectionInputSocketDefVendor::IID},
      {IQZXSDFilesConnectionInputSocketVendor::IID, IQZXSDFilesConnectionInputSocketDefVendor::IID},
      {IQZDWConnectionInputSocketVendor::IID, IQZDWConnectionInputSocketDefVendor::IID},
      {IQZ1Cv8ConnectionInputSocketVendor::IID, IQZ1Cv8ConnectionInputSocketDefVendor::IID},
      {IQZSynchronizationInputSocketVendor::IID, IQZSynchronizationInputSocketDefVendor::IID},
      {IQZSynchronizationOutputSocketVendor::IID, IQZSynchronizationOutputSocketDefVendor::IID},
      {IQZComponentInputSocketVendor::IID, IQZComponentInputSocketDefVendor::IID},
      {IQZReferenceNodeInputSocketVendor::IID, IQZReferenceNodeInputSocketDefVendor::IID},
      {IQZReferenceNodeOutputSocketVendor::IID, IQZReferenceNodeOutputSocketDefVendor::IID},
      {IQZComponentOutputSocketVendor::IID, IQZComponentOutputSocketDefVendor::IID},
      {IQZDependentNodeInputSocketVendor::IID, IQZDependentNodeInputSocketDefVendor::IID},
      {IQZDependentNodeOutputSocketVendor::IID, IQZDependentNodeOutputSocketDefVendor::IID},
      {IQZDataSetOutputSocketVendor::IID, IQZDataSetOutputSocketDefVendor::IID},
      {IQZDerivedDataSourceOutputSocketVendor::IID, IQZDerivedDataSourceOutputSocketDefVendor::IID},
      {IQZOutputDataSourceSocketVendor::IID, IQZOutputDataSourceSocketDefVendor::IID},
      {IQZTuneDataSourceSocketVendor::IID, IQZTuneDataSourceSocketDefVendor::IID},
      {IQZTuneNormDataSourceSocketVendor::IID, IQZTuneNormDataSourceSocketDefVendor::IID},
      {IQZInputDataSourceSocketVendor::IID, IQZInputDataSourceSocketDefVendor::IID},
      {IQZTuneColumnDefsVendorCouplerVendor::IID, IQZTuneColumnDefsVendorCouplerDefVendor::IID},
      {IQZTuneNormColumnDefsVendorCouplerVendor::IID,
       IQZTuneNormColumnDefsVendorCouplerDefVendor::IID},
      {IQZCachedDataTreeOutputSocketVendor::IID, IQZCachedDataTreeOutputSocketDefVendor::IID},
      {IQZDerivedDataTreeOutputSocketVendor::IID, IQZDerivedDataTreeOutputSocketDefVendor::IID},
      {IQZOutputDataTreeSocketVendor::IID, IQZOutputDataTreeSocketDefVendor::IID},
      {IQZTuneDataTreeSocketVendor::IID, IQZTuneDataTreeSocketDefVendor::IID},
      {IQZInputDataTreeSocketVendor::IID, IQZInputDataTreeSocketDefVendor::IID},
      {IQZTuneDataTreeNodeDefsVendorCouplerVendor::IID,
       IQZTuneDataTreeNodeDefsVendorCouplerDefVendor::IID},
      // Variables ports and their vendor couplers.
      {IQZTuneVariablesSocketVendor::IID, IQZTuneVariablesSocketDefVendor::IID},
      {IQZControlVariablesInputSocketVendor::IID, IQZControlVariablesInputSocketDefVendor::IID},
      {IQZInputVariablesSocketVendor::IID, IQZInputVariablesSocketDefVendor::IID},
      {IQZComponentInputReferenceSocketVendor::IID, IQZComponentInputReferenceSocketDefVendor::IID},
      {IQZVariablesOutputSocketVendor::IID, IQZVariablesOutputSocketDefVendor::IID},
      {IQZEditableVariablesOutputSocketVendor::IID, IQZEditableVariablesOutputSocketDefVendor::IID},
      {IQZDerivedVariablesOutputSocketVendor::IID, IQZDerivedVariablesOutputSocketDefVendor::IID},
      {IQZModelVariablesOutputSocketVendor::IID, IQZModelVariablesOutputSocketDefVendor::IID},
      {IQZOutputVariablesSocketVendor::IID, IQZOutputVariablesSocketDefVendor::IID},
      {IQZTuneVariablesVendorCouplerVendor::IID, IQZTuneVariablesVendorCouplerDefVendor::IID},
      {IQZControlVariablesVendorCouplerVendor::IID, IQZControlVariablesVendorCouplerDefVendor::IID},
  };
  // Counts over all families, not per row, how many vendors answer information other than that of
  // their own interface.
  int held = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(c.Locator);
    int seen = 0;
    Ref<IQZEnumerator> e = QueryInterfaceOrRaise<IQZEnumerable>(c.Locator)->GetEnumerator();
    while (e->MoveNext()) {
      Ref<IUnknown> obj = e->get_Current();
      Ref<IQZVendorInfo> info = QueryInterfaceOrRaise<IQZVendorInfo>(obj);
      const TGUID guid = info->get_Guid();
      SCOPED_TRACE(info->get_Name());
      TQZObject* impl = nullptr;
      // The checks below need methods of the implementing classes, which the interfaces do not
      // offer, so the object behind the interface is fetched and then narrowed with dynamic_cast.
      ASSERT_TRUE(TryGetInterfaceObject(obj.get(), impl));
      auto* vendor = dynamic_cast<TQZInterfacedVendor*>(impl);
      ASSERT_TRUE(vendor);
      Ref<IQZVendorInfo> custom;
      // Normally a vendor's information has the GUID of its vendor interface. A vendor holding
      // custom information is registered under that information's GUID instead, so only descent
      // from its own interface can be asked of it.
      if (vendor->GetCustomInfo(custom)) {
        ++held;
        EXPECT_TRUE(info->InheritsFromGuid(vendor->VendorInterfaceType()->Guid));
      } else {
        EXPECT_EQ(vendor->VendorInterfaceType()->Guid, guid);
      }
      Ref<IUnknown> asIntf;
      // The object must also answer QueryInterface for the GUID it reports, which covers custom
      // information too: the vendor has to support the interface it claims to be.
      EXPECT_EQ(obj->QueryInterface(guid, asIntf.put_void()), S_OK);
      Ref<IUnknown> found;
      ASSERT_TRUE(c.Locator->FindObject(guid, found));
      // Ties enumeration and lookup together: the key a vendor is found under must lead back to
      // the very object that was enumerated.
      EXPECT_TRUE(SameInterfaceInstance(found.get(), obj.get()));
      if (c.Served) {
        TGUID defVendor;
        ASSERT_TRUE(c.Served(impl, defVendor));
        // find and not an insertion, so that a vendor without a row stops the test with a message
        // of its own instead of being compared with an empty GUID.
        auto expected = served.find(guid);
        ASSERT_NE(expected, served.end()) << "a vendor of the module missing from the table";
        EXPECT_EQ(defVendor, expected->second);
        Ref<IUnknown> mapped;
        ASSERT_TRUE(c.Mapping->FindObject(defVendor, mapped));
        // Identity also rules out two vendors serving one definition vendor: the lookup gives a
        // single object, so the check would fail for the other.
        EXPECT_TRUE(SameInterfaceInstance(mapped.get(), obj.get()));
      }
      ++seen;
    }
    EXPECT_EQ(seen, c.Registered);
  }
  // The one holder is the output definition vendor of the suite's only connection vendor.
  // Registering another connection kind would change this number as well as the connection count.
  EXPECT_EQ(held, 1);
}

// Every port vendor is mapped under the GUID of the definition vendor it serves, and that
// definition vendor is registered, of the kind the port vendor names; the same for constraint
// vendors.
TEST_F(GlobalVendorLists, EveryPortVendorServesARegisteredDefinitionVendor) {
  RegisterConnectionOutputSockets();
  // Mapping is walked and Definitions is searched. Couplers have no row, since one of them serves
  // a definition vendor that is not registered.
  struct TFamily {
    const char* Name;
    Ref<IQZClassObjectsLocator> Mapping;
    Ref<IQZClassObjectsLocator> Definitions;
    // The definition vendor interface a vendor serves.
    const TQZTypeInfo* (*Served)(TQZObject*);
  };
  // Answers nil for an object of another class, which the ASSERT in the loop turns into a failure
  // before the type is read.
  auto servedSocketDef = [](TQZObject* v) -> const TQZTypeInfo* {
    auto* vendor = dynamic_cast<TQZModelSocketVendor*>(v);
    return vendor ? vendor->SocketDefVendorType() : nullptr;
  };
  auto servedConstraintDef = [](TQZObject* v) -> const TQZTypeInfo* {
    auto* vendor = dynamic_cast<TQZModelSocketConstraintVendor*>(v);
    return vendor ? vendor->ConstraintDefVendorType() : nullptr;
  };
  const TFamily families[] = {
      {"input ports", ModelInputSocketMappingVendorsLocator(), ModelInputSocketDefVendorsLocator(),
       servedSocketDef},
      {"output ports", ModelOutputSocketMappingVendorsLocator(),
       ModelOutputSocketDefVendorsLocator(), servedSocketDef},
      {"constraints", ModelSocketConstraintMappingVendorsLocator(),
       ModelSocketConstraintDefVendorsLocator(), servedConstraintDef},
  };
  int seen = 0;
  for (const TFamily& f : families) {
    SCOPED_TRACE(f.Name);
    Ref<IQZEnumerator> e = QueryInterfaceOrRaise<IQZEnumerable>(f.Mapping)->GetEnumerator();
    while (e->MoveNext()) {
      Ref<IUnknown> obj = e->get_Current();
      SCOPED_TRACE(QueryInterfaceOrRaise<IQZVendorInfo>(obj)->get_Name());
      TQZObject* impl = nullptr;
      ASSERT_TRUE(TryGetInterfaceObject(obj.get(), impl));
      const TQZTypeInfo* served = f.Served(impl);
      ASSERT_TRUE(served);
      // Port vendors tell the GUID they are mapped under; the others are mapped under the GUID
      // of the interface they name.
      TGUID key = served->Guid;
      // The GUID told by a port vendor can differ from that of the interface it names, so it takes
      // precedence. Constraint vendors do not offer this interface and keep the key set above.
      if (Ref<IQZModelSocketVendorSocketDefVendorGuid> g =
              obj.As<IQZModelSocketVendorSocketDefVendorGuid>()) {
        key = g->get_SocketDefVendorGuid();
      }
      Ref<IUnknown> mapped;
      ASSERT_TRUE(f.Mapping->FindObject(key, mapped));
      EXPECT_TRUE(SameInterfaceInstance(mapped.get(), obj.get()));
      Ref<IUnknown> def;
      // The plain variables output port serves the abstract definition vendor of the variables
      // output kinds, which is not registered (only its subclasses make definitions).
      if (key == IQZVariablesOutputSocketDefVendor::IID) {
        EXPECT_FALSE(f.Definitions->FindObject(key, def));
        // Counted here because the continue skips the increment at the end of the loop. The
        // continue itself is needed, as the ASSERT below demands a registered definition vendor.
        ++seen;
        continue;
      }
      ASSERT_TRUE(f.Definitions->FindObject(key, def)) << Braced(key);
      // Checks descent and not equality, because a definition vendor may be registered with the
      // information of an interface derived from the one the port vendor names.
      EXPECT_TRUE(QueryInterfaceOrRaise<IQZVendorInfo>(def)->InheritsFromGuid(served->Guid));
      ++seen;
    }
  }
  // With empty mapping locators the loops would run no checks at all and the test would pass, so
  // at least one vendor must have been seen.
  EXPECT_GT(seen, 0);
}

// Known kinds write both outputs, and unknown ones must leave both alone. Kind 2, for instance,
// gives level 1 with the flag set, which the flag alone tells from kind 0, while kinds 4 and 255
// keep the start values -7 and true.
TEST(MappingUpdateKind, DecodesTheFourKinds) {
  struct TCase {
    uint8_t Kind;
    bool Known;
    int32_t Level;
    bool Flag;
  };
  for (const TCase& c :
       {TCase{0, true, 1, false}, TCase{1, true, 2, false}, TCase{2, true, 1, true},
        TCase{3, true, 0, false}, TCase{4, false, -7, true}, TCase{255, false, -7, true}}) {
    // Cast to int because a uint8_t would be printed as a character in the trace.
    SCOPED_TRACE(static_cast<int>(c.Kind));
    // -7 is a level that none of the known kinds gives, so a level left unwritten can be told from
    // a decoded one.
    int32_t level = -7;
    bool flag = true;
    EXPECT_EQ(DecodeMappingUpdateKind(c.Kind, level, flag), c.Known);
    EXPECT_EQ(level, c.Level);
    EXPECT_EQ(flag, c.Flag);
  }
}

}  // namespace
}  // namespace qz
