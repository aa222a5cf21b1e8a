/*
 * Tests the vendor lists, their locators and the vendor base classes with small component, engine
 * and connection vendors. ComponentVendorList gives each test a list of its own, where duplicates
 * and unknown groups can be registered without touching the process-wide lists; GlobalVendorLists
 * registers its vendors in those lists once for its whole suite. The tests steer the vendors
 * through static members, because registration takes only the class and the test does not
 * construct the vendor. That state has to be set before the call that reads it. Both fixtures take
 * a registration out of its list before finalising it.
 */
#include "model/model_vendors.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/testing/error_of.h"
#include "model/vendor_groups.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Test kinds. The GUIDs of A and B sort against their registration order, so an enumeration
// in GUID order would show B before A.
struct IQZTestAComponentVendor : IQZModelBaseComponentVendor {
  QZ_INTERFACE(IQZTestAComponentVendor, IQZModelBaseComponentVendor,
               "{F1000000-0000-4000-8000-00000000000A}", "QZ_Test")
};
struct IQZTestBComponentVendor : IQZModelBaseComponentVendor {
  QZ_INTERFACE(IQZTestBComponentVendor, IQZModelBaseComponentVendor,
               "{01000000-0000-4000-8000-00000000000B}", "QZ_Test")
};
struct IQZTestAEngineVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZTestAEngineVendor, IQZModelComponentEngineVendor,
               "{F2000000-0000-4000-8000-00000000000A}", "QZ_Test")
};
struct IQZTestBEngineVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZTestBEngineVendor, IQZModelComponentEngineVendor,
               "{02000000-0000-4000-8000-00000000000B}", "QZ_Test")
};
struct IQZTestConnectionVendor : IQZConnectionVendor {
  QZ_INTERFACE(IQZTestConnectionVendor, IQZConnectionVendor,
               "{F3000000-0000-4000-8000-00000000000A}", "QZ_Test")
};
struct IQZTestEngine : IQZModelComponentEngine {
  QZ_INTERFACE(IQZTestEngine, IQZModelComponentEngine, "{F4000000-0000-4000-8000-00000000000A}",
               "QZ_Test")
};
struct IQZTestInputDefs : IQZModelInputSocketDefItems {
  QZ_INTERFACE(IQZTestInputDefs, IQZModelInputSocketDefItems,
               "{F5000000-0000-4000-8000-00000000000A}", "QZ_Test")
};

class TTestEngine : public TQZImplements<TQZCustomInterfacedObject, IQZTestEngine> {
  QZ_CLASS(TTestEngine, TQZCustomInterfacedObject)
};

class TTestInputDefs : public TQZImplements<TQZCustomInterfacedObject, IQZTestInputDefs> {
  QZ_CLASS(TTestInputDefs, TQZCustomInterfacedObject)
};

// What the test vendors report: their groups and whether the next definition build fails.
struct TVendorSetup {
  std::vector<const TQZTypeInfo*> GroupTypes;
  std::vector<TGUID> GroupGuids;
  std::string Caption;
};

template <Interface VendorIntf>
class TTestComponentVendor
    : public TQZModelComponentVendorOf<TQZGroupedLabeledModelComponentVendor, VendorIntf> {
  QZ_CLASS(TTestComponentVendor, TQZGroupedLabeledModelComponentVendor)

 public:
  // One Setup exists per vendor interface, so A and B are set up separately, while
  // TADuplicateVendor shares A's through its base class.
  static inline TVendorSetup Setup;
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelComponent>();
  }
  // No component is made: the tests look only at the factory and the type it reports.
  Ref<IUnknown> DoCreateInstance(const TGUID&) override { return nullptr; }
  Ref<IQZModelInputSocketDefItems> GetInputSocketDefs() override { return nullptr; }
  Ref<IQZModelOutputSocketDefItems> GetOutputSocketDefs() override { return nullptr; }
  Ref<IQZModelElementCouplerDefItems> GetCouplerDefs() override { return nullptr; }
  Ref<IQZModelComponentSocketCouplerDefItems> GetSocketCouplerDefs() override { return nullptr; }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override {
    // Appends, so entries the caller has already collected stay. Setup is read when the groups are
    // asked for and not at registration, which lets a test change it afterwards.
    types.insert(types.end(), Setup.GroupTypes.begin(), Setup.GroupTypes.end());
  }
  void GetGroupGuids(std::vector<TGUID>& guids) override {
    guids.insert(guids.end(), Setup.GroupGuids.begin(), Setup.GroupGuids.end());
  }
  std::string GetCaption() override { return Setup.Caption; }
};

using TAComponentVendor = TTestComponentVendor<IQZTestAComponentVendor>;
using TBComponentVendor = TTestComponentVendor<IQZTestBComponentVendor>;

// Reports A's vendor interface too: a duplicate of TAComponentVendor.
class TADuplicateVendor : public TTestComponentVendor<IQZTestAComponentVendor> {
  QZ_CLASS(TADuplicateVendor, TAComponentVendor)
};

template <Interface VendorIntf, Interface ComponentIntf>
class TTestEngineVendor
    : public TQZModelComponentEngineVendorOf<TQZModelComponentEngineVendor, VendorIntf> {
  QZ_CLASS(TTestEngineVendor, TQZModelComponentEngineVendor)

 public:
  // Counts attempts, failed ones included. Being static in a template, it is separate for the A
  // and B vendors.
  static inline int Builds = 0;
  static inline int FailingBuilds = 0;  // builds that raise before one succeeds
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IQZTestEngine>(); }
  const TQZTypeInfo* ComponentVendorType() const override { return TypeInfoOf<ComponentIntf>(); }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
    Ref<IUnknown> r;
    // The engine is a temporary that lives to the end of this statement; the reference that
    // QueryInterface puts into r keeps it alive after that. If the engine does not answer iid, r
    // stays nil.
    Make<TTestEngine>()->QueryInterface(iid, r.put_void());
    return r;
  }

 protected:
  void BuildDefinitions(TQZModelEngineDefinitions& defs) override {
    ++Builds;
    // Set before the raise below, so a failing build leaves a half-filled result behind. The
    // vendor must not take that for finished definitions. The other definition lists are left as
    // they came.
    defs.InputSocketDefs = Make<TTestInputDefs>().template As<IQZModelInputSocketDefItems>();
    if (FailingBuilds > 0) {
      --FailingBuilds;
      CreateError("definitions failed")->Raise();
    }
  }
};

using TAEngineVendor = TTestEngineVendor<IQZTestAEngineVendor, IQZTestAComponentVendor>;
using TBEngineVendor = TTestEngineVendor<IQZTestBEngineVendor, IQZTestBComponentVendor>;

class TTestConnectionVendor
    : public TQZConnectionVendorOf<TQZConnectionVendor, IQZTestConnectionVendor> {
  QZ_CLASS(TTestConnectionVendor, TQZConnectionVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IQZConnection>(); }
  Ref<IUnknown> DoCreateInstance(const TGUID&) override { return nullptr; }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override {
    types.push_back(TypeInfoOf<IQZDatabaseConnectionVendorGroup>());
  }
};

// The form in which the error texts quote a GUID: upper case, in braces.
std::string Braced(const TGUID& guid) { return GuidToString(guid, gfUpperCase | gfBraces); }

// A component vendor list of the test's own, its locator joined with the groups locator.
class ComponentVendorList : public ::testing::Test {
 protected:
  // The name becomes part of the list's error texts, as in "already exists in component identifier
  // list".
  ComponentVendorList() : fList("component") {}
  // Each registration leaves the list before it is finalised, and the locator goes last. The
  // registration objects themselves are freed only after this body, when fOwned is destroyed;
  // fList, declared first, outlives them.
  ~ComponentVendorList() override {
    for (TQZRegisteredSingletonRegistration* reg : fRegs) {
      fList.RemoveRegistration(reg);
      reg->Finalize();
    }
    fList.ReleaseLocator();
  }
  // The setups are static and would otherwise carry the groups of one test into the next.
  void SetUp() override {
    TAComponentVendor::Setup = {};
    TBComponentVendor::Setup = {};
  }
  template <class T>
  void Register() {
    auto* reg = fRegs.emplace_back(new TQZRegisteredSingletonRegistration);
    // Ownership is taken before registering, because RegisterVendorClass raises for a late
    // duplicate. The registration is then already in fRegs and fOwned, so the destructor still
    // removes, finalises and frees it.
    fOwned.emplace_back(reg);
    RegisterVendorClass<T>(fList, *reg);
  }
  TQZVendorsLocator* Raw() {
    TQZVendorsLocator* l = fList.GetLocator();
    // The first call creates the locator and adds the groups locator to its scope; the flag keeps
    // later calls from adding it a second time.
    if (!fJoined) {
      fJoined = true;
      l->Scope()->Add(CreateJoinedVendorGroupsLocator().get());
    }
    return l;
  }
  Ref<IQZModelComponentVendorsLocator> Locator() {
    // Called for its effect: the groups must be joined before the locator is handed out.
    Raw();
    return fList.Locator();
  }
  // Raises when the vendor is unknown, and passes on what get_Groups raises for an unknown group.
  Ref<IQZVendorGroupList> GroupsOf(const TGUID& vendorGuid) {
    Ref<IQZClassVendor> v;
    Locator()->GetObject(vendorGuid, v);
    return QueryInterfaceOrRaise<IQZVendorGroupsMember>(v)->get_Groups();
  }
  std::vector<TGUID> EnumeratedGuids() {
    std::vector<TGUID> guids;
    Ref<IQZEnumerator> e = Raw()->GetEnumerator();
    while (e->MoveNext())
      guids.push_back(QueryInterfaceOrRaise<IQZVendorInfo>(e->get_Current())->get_Guid());
    return guids;
  }

  // Declared first and so destroyed last, after the registrations that were entered in it.
  TQZOrderedClassVendorsListOf<IQZModelComponentVendorsLocator> fList;
  std::vector<TQZRegisteredSingletonRegistration*> fRegs;
  std::vector<std::unique_ptr<TQZRegisteredSingletonRegistration>> fOwned;
  bool fJoined = false;
};

TEST_F(ComponentVendorList, EnumeratesInRegistrationOrderAndTakesLateRegistrations) {
  Register<TAComponentVendor>();
  // Enumerating also creates the locator, which is what makes the next registration a late one.
  EXPECT_EQ(EnumeratedGuids(), std::vector<TGUID>{IQZTestAComponentVendor::IID});
  // The locator exists: a late registration lands in it at once, after A.
  Register<TBComponentVendor>();
  Ref<IQZClassVendor> b;
  EXPECT_TRUE(Locator()->FindObject(IQZTestBComponentVendor::IID, b));
  EXPECT_EQ(EnumeratedGuids(),
            (std::vector<TGUID>{IQZTestAComponentVendor::IID, IQZTestBComponentVendor::IID}));
}

// Neither registration raises, since no locator exists yet to notice the clash; it shows only when
// GetLocator gathers the vendors.
TEST_F(ComponentVendorList, DuplicateRaisesWhenTheLocatorIsBuilt) {
  Register<TAComponentVendor>();
  Register<TADuplicateVendor>();
  EXPECT_EQ(ErrorOf([&] { fList.GetLocator(); }),
            Braced(IQZTestAComponentVendor::IID) + " already exists in component identifier list");
}

TEST_F(ComponentVendorList, LateDuplicateRaisesAndTheFirstVendorStays) {
  Register<TAComponentVendor>();
  Ref<IQZClassVendor> first;
  // Creates the locator before the duplicate arrives, so this time the error comes out of the
  // registration itself.
  Locator()->GetObject(IQZTestAComponentVendor::IID, first);
  EXPECT_EQ(ErrorOf([&] { Register<TADuplicateVendor>(); }),
            Braced(IQZTestAComponentVendor::IID) + " already exists in component identifier list");
  Ref<IQZClassVendor> now;
  Locator()->GetObject(IQZTestAComponentVendor::IID, now);
  EXPECT_TRUE(SameInterfaceInstance(first.get(), now.get()));
  // The refused duplicate has left no second entry behind.
  EXPECT_EQ(EnumeratedGuids(), std::vector<TGUID>{IQZTestAComponentVendor::IID});
}

// Groups named by type come before those named by GUID, and each part keeps its own order: item 0
// comes from GroupTypes, items 1 and 2 from GroupGuids.
TEST_F(ComponentVendorList, GroupsByTypeThenByGuid) {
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

// A vendor without groups answers an empty list and not nil.
TEST_F(ComponentVendorList, NoGroupsGiveAnEmptyList) {
  Register<TAComponentVendor>();
  EXPECT_EQ(GroupsOf(IQZTestAComponentVendor::IID)->get_Count(), 0);
}

// A group the locators lack raises on every call: nothing is cached in between.
TEST_F(ComponentVendorList, UnknownGroupRaisesOnEveryCall) {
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
    TAComponentVendor::Setup = {};
    if (c.ByType)
      TAComponentVendor::Setup.GroupTypes = {TypeInfoOf<IQZModelComponentVendorHiddenGroup>()};
    else
      TAComponentVendor::Setup.GroupGuids = {c.Group};
    // Each case registers the vendor anew, so a group list built for the case before cannot answer
    // for this one.
    Register<TAComponentVendor>();
    const std::string expected =
        Braced(c.Group) + " does not exist in vendor group identifier list";
    EXPECT_EQ(ErrorOf([&] { GroupsOf(IQZTestAComponentVendor::IID); }), expected);
    EXPECT_EQ(ErrorOf([&] { GroupsOf(IQZTestAComponentVendor::IID); }), expected);
    // Once the vendor names known groups only, the list builds.
    TAComponentVendor::Setup.GroupTypes = {};
    TAComponentVendor::Setup.GroupGuids = {IQZExportModelComponentVendorGroup::IID};
    EXPECT_EQ(GroupsOf(IQZTestAComponentVendor::IID)->get_Count(), 1);
    // The next case registers the same vendor interface, which would be a duplicate if this one
    // stayed. Taking it out of fRegs keeps the destructor from removing and finalising it again;
    // fOwned holds the object until the fixture ends.
    fList.RemoveRegistration(fRegs.back());
    fRegs.back()->Finalize();
    fRegs.pop_back();
  }
}

TEST_F(ComponentVendorList, ComponentVendorAnswersItsInfoAndFactory) {
  Register<TAComponentVendor>();
  Ref<IQZClassVendor> v;
  Locator()->GetObject(IQZTestAComponentVendor::IID, v);
  Ref<IQZModelComponentVendorInfo> info = QueryInterfaceOrRaise<IQZModelComponentVendorInfo>(v);
  EXPECT_EQ(info->get_Guid(), IQZTestAComponentVendor::IID);
  Ref<IQZModelComponentVendor> vendor = QueryInterfaceOrRaise<IQZModelComponentVendor>(v);
  // Both getters must lead to one factory object, whichever interface they return it as.
  EXPECT_TRUE(
      SameInterfaceInstance(vendor->get_ClassFactory().get(), vendor->GetComponentFactory().get()));
  EXPECT_EQ(vendor->get_ClassFactory()->get_ObjectType()->get_Guid(), IQZModelComponent::IID);
}

// ---------------------------------------------------------------------------------------
// The process-wide lists.

class GlobalVendorLists : public ::testing::Test {
 protected:
  // Registers once for the suite: the lists are process-wide, and a second registration of the
  // same vendor interface would be a duplicate.
  static void SetUpTestSuite() {
    RegisterVendorClass<TAEngineVendor>(ModelComponentEngineVendors(), sEngineA);
    RegisterVendorClass<TBEngineVendor>(ModelComponentEngineVendors(), sEngineB);
    RegisterVendorClass<TTestConnectionVendor>(ConnectionVendors(), sConnection);
  }
  // Withdraws the test vendors so that suites run later do not meet them in the process-wide
  // lists.
  static void TearDownTestSuite() {
    for (auto* reg : {&sEngineA, &sEngineB}) {
      ModelComponentEngineVendors().RemoveRegistration(reg);
      reg->Finalize();
    }
    ConnectionVendors().RemoveRegistration(&sConnection);
    sConnection.Finalize();
  }
  static Ref<IQZClassVendor> Engine(const TGUID& guid) {
    Ref<IQZClassVendor> v;
    ModelComponentEngineVendorsLocator()->GetObject(guid, v);
    return v;
  }
  // Static, because the registrations have to last from the suite's set-up to its tear-down,
  // across the fixture objects of the single tests.
  static inline TQZRegisteredSingletonRegistration sEngineA, sEngineB, sConnection;
};

// A miss has two forms: FindObject answers false and leaves the reference nil, while GetObject
// raises a text naming the GUID and the list.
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
    // The same lookup through a reference of another interface type has to miss in the same way.
    Ref<IQZVendor> any;
    EXPECT_FALSE(c.Locator->FindObject(unknown, any));
    EXPECT_EQ(ErrorOf([&] { c.Locator->GetObject(unknown, v); }),
              Braced(unknown) + " does not exist in " + c.Name + " identifier list");
  }
}

// An engine vendor answers two infos with different GUIDs. The engine info gives its own vendor
// interface; the component info gives the component vendor named by ComponentVendorType. Code
// holding an engine vendor must therefore choose the info by the GUID it wants.
TEST_F(GlobalVendorLists, EngineVendorAnswersBothInfos) {
  Ref<IQZClassVendor> v = Engine(IQZTestAEngineVendor::IID);
  EXPECT_EQ(QueryInterfaceOrRaise<IQZModelComponentEngineVendorInfo>(v)->get_Guid(),
            IQZTestAEngineVendor::IID);
  EXPECT_EQ(QueryInterfaceOrRaise<IQZModelComponentVendorInfo>(v)->get_Guid(),
            IQZTestAComponentVendor::IID);
  Ref<IQZModelComponentEngineVendor> engineVendor =
      QueryInterfaceOrRaise<IQZModelComponentEngineVendor>(v);
  Ref<IQZModelComponentVendorInfo> info = engineVendor->get_ComponentVendorInfo();
  // True through the interface's ancestry: the test vendor A derives from the base component
  // vendor.
  EXPECT_TRUE(info->InheritsFromGuid(IQZModelBaseComponentVendor::IID));
  Ref<IQZModelComponentEngine> engine = engineVendor->GetEngineFactory()->CreateEngine();
  EXPECT_TRUE(QueryInterfaceOrRaise<IQZTestEngine>(engine));
}

// The first getter raises in build 1 and uses up the one planned failure. The next getter starts
// build 2, which succeeds, and later getters answer from its result, so Builds ends at 2. That the
// failure came through the output definitions and the retry through the input ones shows that one
// build serves them together.
TEST_F(GlobalVendorLists, DefinitionsAreBuiltOnceAndRetriedAfterAFailure) {
  // The counter is static, so a repeated run in the same process would otherwise start from the
  // last run's 2.
  TBEngineVendor::Builds = 0;
  TBEngineVendor::FailingBuilds = 1;
  Ref<IQZModelComponentEngineVendor> v =
      QueryInterfaceOrRaise<IQZModelComponentEngineVendor>(Engine(IQZTestBEngineVendor::IID));
  EXPECT_EQ(ErrorOf([&] { v->get_OutputSocketDefs(); }), "definitions failed");
  Ref<IQZModelInputSocketDefItems> inputs = v->get_InputSocketDefs();
  EXPECT_TRUE(inputs);
  EXPECT_EQ(v->get_InputSocketDefs().get(), inputs.get());
  // BuildDefinitions leaves the couplers unset. A nil answer must not be taken for a missing
  // build, or the count below would be 3.
  EXPECT_FALSE(v->get_CouplerDefs());
  EXPECT_EQ(TBEngineVendor::Builds, 2);
}

// TTestConnectionVendor overrides none of the answers checked here apart from its own interface,
// so they are what a connection vendor gets from its base class.
TEST_F(GlobalVendorLists, ConnectionVendorDefaults) {
  Ref<IQZClassVendor> v;
  ConnectionVendorsLocator()->GetObject(IQZTestConnectionVendor::IID, v);
  Ref<IQZConnectionVendor> c = QueryInterfaceOrRaise<IQZConnectionVendor>(v);
  EXPECT_FALSE(c->SupportExport());
  EXPECT_EQ(c->get_ModelComponentVendorInfo()->get_Guid(), IQZModelConnectionComponentVendor::IID);
  EXPECT_FALSE(c->get_ModelOutputSocketDefVendorInfo());
  EXPECT_EQ(QueryInterfaceOrRaise<IQZConnectionVendorInfo>(v)->get_Guid(),
            IQZTestConnectionVendor::IID);
}

// Every registered vendor and group is found under the GUID of its own vendor interface.
TEST_F(GlobalVendorLists, EveryVendorIsKeyedByItsVendorInterface) {
  // Covers whatever the process has registered in these five lists besides the test vendors, so a
  // new vendor is checked without being added here.
  std::vector<Ref<IQZClassObjectsLocator>> locators = {
      ModelComponentVendorsLocator(), ModelComponentEngineVendorsLocator(),
      ConnectionVendorsLocator(), ModelComponentVendorGroupsLocator(),
      ConnectionVendorGroupsLocator()};
  int seen = 0;
  for (const Ref<IQZClassObjectsLocator>& locator : locators) {
    Ref<IQZEnumerator> e = QueryInterfaceOrRaise<IQZEnumerable>(locator)->GetEnumerator();
    while (e->MoveNext()) {
      Ref<IUnknown> obj = e->get_Current();
      Ref<IQZVendorInfo> info = QueryInterfaceOrRaise<IQZVendorInfo>(obj);
      const TGUID guid = info->get_Guid();
      SCOPED_TRACE(info->get_Name());
      TQZObject* impl = nullptr;
      // Goes from the interface back to the implementing object, because the declared vendor
      // interface is read from the class and compared with the GUID that the info reports.
      ASSERT_TRUE(TryGetInterfaceObject(obj.get(), impl));
      auto* vendor = dynamic_cast<TQZInterfacedVendor*>(impl);
      ASSERT_TRUE(vendor);
      EXPECT_EQ(vendor->VendorInterfaceType()->Guid, guid);
      Ref<IUnknown> asIntf;
      // The vendor must also answer a query for its own key; otherwise a caller could find it by
      // GUID and still not get that interface from it.
      EXPECT_EQ(obj->QueryInterface(guid, asIntf.put_void()), S_OK);
      Ref<IUnknown> found;
      // Looking the key up again must lead back to the same object, which fails if two vendors
      // share a GUID or one is filed under another key.
      ASSERT_TRUE(locator->FindObject(guid, found));
      EXPECT_TRUE(SameInterfaceInstance(found.get(), obj.get()));
      ++seen;
    }
  }
  // Keeps the test from passing on empty lists, where the loops would check nothing.
  EXPECT_GT(seen, 0);
}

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
    SCOPED_TRACE(static_cast<int>(c.Kind));
    // The starting values -7 and true are what the unknown kinds 4 and 255 expect back: a failed
    // decode leaves both outputs as they were. Kind 3 is known although its level is 0, so the
    // return value and not the level tells whether a kind was recognised.
    int32_t level = -7;
    bool flag = true;
    EXPECT_EQ(DecodeMappingUpdateKind(c.Kind, level, flag), c.Known);
    EXPECT_EQ(level, c.Level);
    EXPECT_EQ(flag, c.Flag);
  }
}

}  // namespace
}  // namespace qz
