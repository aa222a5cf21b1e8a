/*
 * Checks the generation of common component vendors with engine vendors made for the purpose. The
 * fixture keeps an engine vendor list of its own beside the component list it inherits: a test
 * registers engine classes, calls Generate to fill the component locator, then looks up both sides
 * by GUID and compares them. Generate walks the engine locator when it is called, so the
 * registrations have to come first. Registrations and locators are taken down by hand, in the
 * fixture's destructor and between the cases of the order test.
 */
#include "model/vendors/common_component_vendor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/component_settings.h"
#include "core/platform/beta_features.h"
#include "core/testing/error_of.h"
#include "model/testing/test_vendors.h"

namespace qz {
namespace {

using namespace qz::testing;
using testing::ErrorOf;

// Each test vendor needs GUIDs of its own, since both lists are searched by GUID. The parent
// decides the outcome: a component vendor interface derived from IQZModelBaseComponentVendor
// passes the filter of the enumeration, one derived only from IQZModelComponentVendor does not.
#define QZ_TEST_INTF(Name, Parent, Guid)        \
  struct Name : Parent {                        \
    QZ_INTERFACE(Name, Parent, Guid, "QZ_Test") \
  };
// A view's component vendor is no base component vendor: no common vendor for it.
QZ_TEST_INTF(IQZTestViewComponentVendor, IQZModelComponentVendor,
             "{E1000000-0000-4000-8000-000000000001}")
QZ_TEST_INTF(IQZTestViewEngineVendor, IQZModelComponentEngineVendor,
             "{E1000000-0000-4000-8000-000000000002}")
QZ_TEST_INTF(IQZTestOptionalComponentVendor, IQZModelBaseComponentVendor,
             "{E1000000-0000-4000-8000-000000000003}")
QZ_TEST_INTF(IQZTestOptionalEngineVendor, IQZModelComponentEngineVendor,
             "{E1000000-0000-4000-8000-000000000004}")
QZ_TEST_INTF(IQZTestDisabledComponentVendor, IQZModelBaseComponentVendor,
             "{E1000000-0000-4000-8000-000000000005}")
QZ_TEST_INTF(IQZTestDisabledEngineVendor, IQZModelComponentEngineVendor,
             "{E1000000-0000-4000-8000-000000000006}")
QZ_TEST_INTF(IQZTestActivatingEngineVendor, IQZModelComponentEngineVendor,
             "{E1000000-0000-4000-8000-000000000007}")
QZ_TEST_INTF(IQZTestConfigurableComponentVendor, IQZModelBaseComponentVendor,
             "{E1000000-0000-4000-8000-000000000008}")
QZ_TEST_INTF(IQZTestConfigurableEngineVendor, IQZModelComponentEngineVendor,
             "{E1000000-0000-4000-8000-000000000009}")
QZ_TEST_INTF(IQZTestSplitComponentVendor, IQZModelBaseComponentVendor,
             "{E1000000-0000-4000-8000-00000000000A}")
QZ_TEST_INTF(IQZTestSplitEngineVendor, IQZModelComponentEngineVendor,
             "{E1000000-0000-4000-8000-00000000000B}")
#undef QZ_TEST_INTF

template <Interface VendorIntf, Interface ComponentIntf, TQZBetaEnableType Enabled>
class TBetaEngineVendor : public TQZBetaVendor<TTestEngineVendor<VendorIntf, ComponentIntf>> {
  QZ_CLASS(TBetaEngineVendor, TQZModelComponentEngineVendor)

 public:
  // The answer is fixed by the template argument, so one class template yields both the optional
  // and the disabled vendor.
  TQZBetaEnableType GetBetaEnabled() override { return Enabled; }
};

// Activates its components (IQZModelComponentEngineActivateMetadata answers true).
class TActivatingEngineVendor
    : public TQZImplements<
          TTestEngineVendor<IQZTestActivatingEngineVendor, IQZTestCComponentVendor>,
          IQZModelComponentEngineActivateMetadata> {
  QZ_CLASS(TActivatingEngineVendor, TQZModelComponentEngineVendor)

 public:
  // Static, so the count is shared by all instances and outlives a test; a test that reads it sets
  // it to 0 first.
  static inline int Queries = 0;
  bool QueryActivateFlag() override {
    ++Queries;
    return true;
  }
};

// Carries the settings of its node kind (its component vendor is a common one).
class TConfigurableEngineVendor
    : public TQZImplements<
          TTestEngineVendor<IQZTestConfigurableEngineVendor, IQZTestConfigurableComponentVendor>,
          IQZComponentConfigurable> {
  QZ_CLASS(TConfigurableEngineVendor, TQZModelComponentEngineVendor)

 public:
  TConfigurableEngineVendor()
      : fSettings(NewOwned<TQZComponentDisableSettings>(GetUnknownEntry(), "Configurable")) {}
  Ref<IQZComponentSettings> get_Settings() override {
    // Hands out the one object held in fSettings on each call, which lets a test compare settings
    // by pointer.
    return Ref<IQZComponentSettings>(static_cast<IQZComponentSettings*>(fSettings.get()));
  }

 private:
  Owned<TQZComponentDisableSettings> fSettings;
};

// Answers the family interface from another entry than its own vendor interface.
class TSplitEngineVendor
    : public TTestEngineVendor<IQZTestSplitEngineVendor, IQZTestSplitComponentVendor> {
  QZ_CLASS(TSplitEngineVendor, TQZModelComponentEngineVendor)

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override {
    if (iid == IQZModelComponentEngineVendor::IID) {
      // The inner cast picks the base subobject through which the family pointer is taken, so that
      // its address differs from the one answered for IQZTestSplitEngineVendor.
      auto* family = static_cast<IQZModelComponentEngineVendor*>(
          static_cast<TQZCustomModelComponentEngineVendor*>(this));
      // The pointer goes out raw through obj, so the reference the caller will release has to be
      // added by hand.
      family->AddRef();
      *obj = family;
      return S_OK;
    }
    return TTestEngineVendor::DoQueryInterface(iid, obj);
  }
};

using TViewEngineVendor = TTestEngineVendor<IQZTestViewEngineVendor, IQZTestViewComponentVendor>;
using TOptionalEngineVendor =
    TBetaEngineVendor<IQZTestOptionalEngineVendor, IQZTestOptionalComponentVendor, betOptional>;
using TDisabledEngineVendor =
    TBetaEngineVendor<IQZTestDisabledEngineVendor, IQZTestDisabledComponentVendor, betDisabled>;

// Engine vendors of a list of the test's own, generated into the fixture's component list.
class CommonComponentVendors : public ComponentVendorList {
 protected:
  CommonComponentVendors() : fEngines("component engine vendor") {}
  ~CommonComponentVendors() override {
    // Runs in the destructor body because the members go in reverse order of declaration:
    // fOwnedEngineRegs would delete the registrations while fEngines still listed them. Each one
    // is removed from the list before it is finalized.
    for (TQZRegisteredSingletonRegistration* reg : fEngineRegs) {
      fEngines.RemoveRegistration(reg);
      reg->Finalize();
    }
    fEngines.ReleaseLocator();
    fEnginesJoined = false;
  }
  template <class T>
  void RegisterEngine() {
    // The raw pointer goes into the list of active registrations and the owning one into
    // fOwnedEngineRegs. They are kept apart so that a test can clear the active list without
    // deleting the objects.
    auto* reg = fEngineRegs.emplace_back(new TQZRegisteredSingletonRegistration);
    fOwnedEngineRegs.emplace_back(reg);
    RegisterVendorClass<T>(fEngines, *reg);
  }
  void Generate(IQZBetaTestingService* beta) {
    TQZVendorsLocator* components = Raw();
    TQZVendorsLocator* engines = fEngines.GetLocator();
    // The joined groups locator is added once for each engine locator, however often Generate is
    // called. Code that releases the engine locator must therefore set the flag back to false, or
    // the next locator would go without it.
    if (!fEnginesJoined) {
      fEnginesJoined = true;
      engines->Scope()->Add(CreateJoinedVendorGroupsLocator().get());
    }
    EnumerateCommonComponentVendors(
        engines,
        [&](const TGUID& guid, IUnknown* v) { RegisterVendorInLocator(components, guid, v); },
        beta);
  }
  // Takes the GUID of an engine vendor interface; Component takes that of a component vendor
  // interface. The two lists do not share keys.
  Ref<IQZClassVendor> Engine(const TGUID& guid) {
    Ref<IQZClassVendor> v;
    fEngines.Locator()->GetObject(guid, v);
    return v;
  }
  Ref<IQZClassVendor> Component(const TGUID& guid) {
    Ref<IQZClassVendor> v;
    Locator()->GetObject(guid, v);
    return v;
  }

  TQZModelComponentEngineVendorsList fEngines;
  // Registrations still in fEngines, which the destructor has to remove. An entry left here after
  // its removal would be removed and finalized a second time.
  std::vector<TQZRegisteredSingletonRegistration*> fEngineRegs;
  // Owns each registration made during the test, including those already dropped from fEngineRegs,
  // until the fixture goes.
  std::vector<std::unique_ptr<TQZRegisteredSingletonRegistration>> fOwnedEngineRegs;
  bool fEnginesJoined = false;
};

TEST_F(CommonComponentVendors, OneVendorPerListedEngineVendorInItsOrder) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Environment;
    std::vector<TGUID> Expected;
  };
  // Five engine vendors are registered in the order B, view, optional, disabled, A. The view
  // vendor drops out in each case because of its component vendor's parent. With no service the
  // optional and disabled ones drop out too, leaving B, A; with the optional one switched on it
  // appears in its registered place, giving B, optional, A. Naming the disabled one changes
  // nothing, so the third case expects B, A again.
  const std::vector<TCase> cases = {
      {"no beta service", {}, {IQZTestBComponentVendor::IID, IQZTestAComponentVendor::IID}},
      {"optional feature on",
       {{"TAVRELO_BETA_IQZTestOptionalEngineVendor", "1"}},
       {IQZTestBComponentVendor::IID, IQZTestOptionalComponentVendor::IID,
        IQZTestAComponentVendor::IID}},
      {"disabled feature named",
       {{"TAVRELO_BETA_IQZTestDisabledEngineVendor", "1"}},
       {IQZTestBComponentVendor::IID, IQZTestAComponentVendor::IID}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fList.ReleaseLocator();  // a fresh component locator per case
    fJoined = false;
    RegisterEngine<TBEngineVendor>();
    RegisterEngine<TViewEngineVendor>();
    RegisterEngine<TOptionalEngineVendor>();
    RegisterEngine<TDisabledEngineVendor>();
    RegisterEngine<TAEngineVendor>();
    Ref<TQZBetaTestingService> beta;
    // An empty environment stands for no service at all, so the first case passes null to Generate
    // and not a service without entries.
    if (!c.Environment.empty()) beta = Make<TQZBetaTestingService>(c.Environment);
    Generate(beta ? static_cast<IQZBetaTestingService*>(beta.get()) : nullptr);
    EXPECT_EQ(EnumeratedGuids(), c.Expected);
    // The next case registers the same five classes again, so this one has to leave the engine
    // list empty. Clearing fEngineRegs afterwards keeps the destructor from finalizing these
    // registrations again.
    for (TQZRegisteredSingletonRegistration* reg : fEngineRegs) {
      fEngines.RemoveRegistration(reg);
      reg->Finalize();
    }
    fEngineRegs.clear();
    fEngines.ReleaseLocator();
    fEnginesJoined = false;
  }
}

TEST_F(CommonComponentVendors, GeneratedGuidTakenByARegisteredVendorRaises) {
  // Takes the component vendor GUID in the component list first, so the vendor generated from the
  // engine vendor collides with it when the callback registers it.
  Register<TAComponentVendor>();
  RegisterEngine<TAEngineVendor>();
  EXPECT_EQ(ErrorOf([&] { Generate(nullptr); }),
            Braced(IQZTestAComponentVendor::IID) + " already exists in component identifier list");
}

TEST_F(CommonComponentVendors, AnswersForItsEngineVendor) {
  // Static state of the vendor class, set here so that a value left by another test has no effect.
  TBEngineVendor::FailingBuilds = 0;
  RegisterEngine<TBEngineVendor>();
  Generate(nullptr);
  Ref<IQZClassVendor> engine = Engine(IQZTestBEngineVendor::IID);
  Ref<IQZClassVendor> component = Component(IQZTestBComponentVendor::IID);

  // Its component vendor GUID as an interface answers the common vendor itself.
  Ref<IUnknown> asGuid;
  // An ASSERT, because the identity check below needs the pointer.
  ASSERT_EQ(component->QueryInterface(IQZTestBComponentVendor::IID, asGuid.put_void()), S_OK);
  Ref<IQZModelCommonComponentVendor> common =
      QueryInterfaceOrRaise<IQZModelCommonComponentVendor>(component);
  EXPECT_TRUE(SameInterfaceInstance(asGuid.get(), common.get()));
  EXPECT_TRUE(SameInterfaceInstance(common->get_EngineVendor().get(), engine.get()));

  EXPECT_EQ(QueryInterfaceOrRaise<IQZModelComponentVendorInfo>(component)->get_Guid(),
            IQZTestBComponentVendor::IID);

  // Caption, description and groups are the engine vendor's.
  EXPECT_EQ(QueryInterfaceOrRaise<IQZCaptionInfo>(component)->get_Caption(),
            QueryInterfaceOrRaise<IQZCaptionInfo>(engine)->get_Caption());
  // Pins the actual text as well, since the comparison above would also hold if both captions were
  // empty.
  EXPECT_EQ(QueryInterfaceOrRaise<IQZCaptionInfo>(component)->get_Caption(), "TTestEngineVendor");
  EXPECT_TRUE(QueryInterfaceOrRaise<IQZDescriptionInfo>(component));
  Ref<IQZVendorGroupList> groups =
      QueryInterfaceOrRaise<IQZVendorGroupsMember>(component)->get_Groups();
  ASSERT_EQ(groups->get_Count(), 1);
  EXPECT_TRUE(QueryInterfaceOrRaise<IQZModelComponentVendorDefaultGroup>(groups->getItem(0)));

  // Definitions come from the engine vendor.
  Ref<IQZModelComponentVendor> asVendor = QueryInterfaceOrRaise<IQZModelComponentVendor>(component);
  // Compares the collection pointers, so the component vendor has to pass on the engine vendor's
  // own object and not an equal copy. The check that follows rules out two nulls comparing equal.
  EXPECT_EQ(
      asVendor->get_InputSocketDefs().get(),
      QueryInterfaceOrRaise<IQZModelComponentEngineVendor>(engine)->get_InputSocketDefs().get());
  EXPECT_TRUE(asVendor->get_InputSocketDefs());

  // No activation metadata on the engine vendor: the flag is false.
  EXPECT_FALSE(
      QueryInterfaceOrRaise<IQZModelComponentActivateMetadata>(component)->QueryActivateFlag(
          nullptr));
}

// The engine vendor is held as the interface it answers for its own vendor interface.
TEST_F(CommonComponentVendors, TheEngineVendorIsHeldAsItsOwnVendorInterface) {
  RegisterEngine<TSplitEngineVendor>();
  Generate(nullptr);
  Ref<IQZClassVendor> engine = Engine(IQZTestSplitEngineVendor::IID);
  Ref<IQZModelComponentEngineVendor> family =
      QueryInterfaceOrRaise<IQZModelComponentEngineVendor>(engine);
  Ref<IQZTestSplitEngineVendor> own = QueryInterfaceOrRaise<IQZTestSplitEngineVendor>(engine);
  // Guards the premise of the test: if both queries gave the same address, the last check would
  // pass whichever interface the common vendor held.
  ASSERT_NE(static_cast<void*>(family.get()), static_cast<void*>(own.get()));
  Ref<IQZModelCommonComponentVendor> common = QueryInterfaceOrRaise<IQZModelCommonComponentVendor>(
      Component(IQZTestSplitComponentVendor::IID));
  // Compares raw addresses on purpose. An identity check through IUnknown could not tell two
  // interfaces of one object apart.
  EXPECT_EQ(static_cast<void*>(common->get_EngineVendor().get()), static_cast<void*>(own.get()));
}

TEST_F(CommonComponentVendors, ActivateFlagIsTheEngineVendorsAskedOnce) {
  TActivatingEngineVendor::Queries = 0;
  RegisterEngine<TActivatingEngineVendor>();
  Generate(nullptr);
  Ref<IQZModelComponentActivateMetadata> metadata =
      QueryInterfaceOrRaise<IQZModelComponentActivateMetadata>(
          Component(IQZTestCComponentVendor::IID));
  // The first call asks the engine vendor and stores the answer; the second has to come from the
  // stored value, so the count stays at 1. The component argument is ignored, hence null.
  EXPECT_TRUE(metadata->QueryActivateFlag(nullptr));
  EXPECT_TRUE(metadata->QueryActivateFlag(nullptr));
  EXPECT_EQ(TActivatingEngineVendor::Queries, 1);
}

// The component settings find a node kind's vendor in the component vendors locator of their
// scope, and the settings of a common component vendor's kind on its engine vendor.
TEST_F(CommonComponentVendors, ComponentSettingsFindTheirVendorsThroughTheScope) {
  RegisterEngine<TConfigurableEngineVendor>();
  RegisterEngine<TBEngineVendor>();
  Generate(nullptr);
  // The component locator is the only interface put into the scope, so the items can reach the
  // vendors only through it.
  IUnknown* intfs[] = {Locator().get()};
  Owned<TQZInterfacesScope> scope(TQZInterfacesScope::CreateWithInterfaces(nullptr, intfs));
  // Declared after scope and so destroyed before it, because the items are given a pointer into
  // the scope.
  Owned<TQZComponentSettingsItems> items =
      NewOwned<TQZComponentSettingsItems>(nullptr, scope->AsScope());
  // Both items are added by component vendor GUID, though the caption and the settings expected
  // below belong to the engine vendor behind it.
  TQZComponentSettingsItem* configurable =
      items->AddComponent(IQZTestConfigurableComponentVendor::IID);
  TQZComponentSettingsItem* plain = items->AddComponent(IQZTestBComponentVendor::IID);
  EXPECT_EQ(configurable->GetDisplayName(), "TConfigurableEngineVendor");
  Ref<IQZComponentConfigurable> engine =
      QueryInterfaceOrRaise<IQZComponentConfigurable>(Engine(IQZTestConfigurableEngineVendor::IID));
  ASSERT_TRUE(configurable->Settings());
  EXPECT_EQ(configurable->Settings(), engine->get_Settings());
  EXPECT_EQ(plain->GetDisplayName(), "TTestEngineVendor");
  // This engine vendor does not offer IQZComponentConfigurable, so the item has a caption but no
  // settings.
  EXPECT_FALSE(plain->Settings());
}

TEST(CommonComponentVendor, WithoutEngineVendorAnswersNothingOfIt) {
  // With no engine vendor the GUID stays empty and nothing is there to forward to: queries for
  // caption and groups fail, the definition getters give null and the activation flag settles on
  // "no".
  Ref<TQZModelCommonComponentVendor> v = Make<TQZModelCommonComponentVendor>(nullptr);
  Ref<IUnknown> probe;
  EXPECT_NE(v->QueryInterface(IQZCaptionInfo::IID, probe.put_void()), S_OK);
  EXPECT_NE(v->QueryInterface(IQZVendorGroupsMember::IID, probe.put_void()), S_OK);
  EXPECT_FALSE(v->get_InputSocketDefs());
  EXPECT_FALSE(v->get_SocketCouplerDefs());
  EXPECT_FALSE(v->get_EngineVendor());
  EXPECT_FALSE(v->QueryActivateFlag(nullptr));
}

}  // namespace
}  // namespace qz
