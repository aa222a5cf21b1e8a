#include "core/registry/vendors.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

struct IQZTestAlphaVendor : IQZVendor {
  QZ_INTERFACE(IQZTestAlphaVendor, IQZVendor, "{7A553D90-4029-4903-9B0F-C26067569FDB}", "QZ_Test")
};
struct IQZTestBetaVendor : IQZVendor {
  QZ_INTERFACE(IQZTestBetaVendor, IQZVendor, "{D7A756D1-FBB3-4299-9A59-536589F5B2F6}", "QZ_Test")
};
struct IQZTestGroupA : IQZVendorGroup {
  QZ_INTERFACE(IQZTestGroupA, IQZVendorGroup, "{F3072D48-147D-4CDC-AAF4-4E8BAB89C83A}", "QZ_Test")
};
struct IQZTestGroupB : IQZVendorGroup {
  QZ_INTERFACE(IQZTestGroupB, IQZVendorGroup, "{0A6E3D51-7C2B-4C67-9D8F-2B1E4A5C6D70}", "QZ_Test")
};

template <class I>
class TTestVendor : public TQZImplements<TQZInterfacedVendor, I> {
 public:
  const TQZTypeInfo* VendorInterfaceType() const override { return TypeInfoOf<I>(); }
};
class TAlphaVendor : public TTestVendor<IQZTestAlphaVendor> {
  QZ_CLASS(TAlphaVendor, TQZInterfacedVendor)
};
class TAlphaTwin : public TTestVendor<IQZTestAlphaVendor> {
  QZ_CLASS(TAlphaTwin, TQZInterfacedVendor)
};
class TBetaVendor : public TTestVendor<IQZTestBetaVendor> {
  QZ_CLASS(TBetaVendor, TQZInterfacedVendor)
};

template <class I>
class TTestGroup : public TQZImplements<TQZLabeledVendorGroup, I> {
 public:
  const TQZTypeInfo* VendorInterfaceType() const override { return TypeInfoOf<I>(); }
};
class TGroupA : public TTestGroup<IQZTestGroupA> {
  QZ_CLASS(TGroupA, TQZLabeledVendorGroup)
};
class TGroupB : public TTestGroup<IQZTestGroupB> {
  QZ_CLASS(TGroupB, TQZLabeledVendorGroup)

 public:
  int32_t GetPriority() override { return 5; }
  std::string GetCaption() override { return "Группа B"; }
};

TQZRegiseredSingleton* InstanceOf(TQZRegisteredSingletonRegistration& reg) {
  return reg.GetInstance();
}

// A registered list with its registrations; the locator and the singletons go at the end.
class RegisteredVendors : public ::testing::Test {
 protected:
  void TearDown() override {
    list.ReleaseLocator();
    for (auto* r : {&alpha, &twin, &beta}) r->Finalize();
  }
  TQZRegisteredVendorsList list;
  TQZRegisteredSingletonRegistration alpha, twin, beta;
};

TEST_F(RegisteredVendors, FoundByTheGuidOfTheVendorInterface) {
  RegisterVendorClass<TAlphaVendor>(list, alpha);
  TQZVendorsLocator* locator = list.GetLocator();
  EXPECT_EQ(list.GetLocator(), locator);

  Ref<IQZVendor> v;
  ASSERT_TRUE(locator->FindObject(IQZTestAlphaVendor::IID, v));
  Ref<IQZVendorInfo> info = v.As<IQZVendorInfo>();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->get_Guid(), IQZTestAlphaVendor::IID);
  EXPECT_EQ(info->get_Name(), "IQZTestAlphaVendor");
  EXPECT_TRUE(info->InheritsFromGuid(IQZVendor::IID));
  EXPECT_TRUE(v.As<IQZInterfaceInfo>());
  EXPECT_TRUE(v.As<IQZTestAlphaVendor>());

  // The vendor's scope reaches the locator's surroundings.
  auto* vendor = dynamic_cast<TQZInterfacedVendor*>(InstanceOf(alpha));
  ASSERT_NE(vendor, nullptr);
  EXPECT_EQ(vendor->Scope()->get_Parent().get(), locator->Scope()->AsScope());
  EXPECT_TRUE(vendor->Scope()->Exist(IQZVendorsLocator::IID));

  // Registered after the build: findable at once; removed: gone.
  RegisterVendorClass<TBetaVendor>(list, beta);
  EXPECT_TRUE(locator->FindObject(IQZTestBetaVendor::IID, v));
  list.RemoveRegistration(&beta);
  EXPECT_FALSE(locator->FindObject(IQZTestBetaVendor::IID, v));
  EXPECT_EQ(ErrorOf([&] { locator->GetObject(IQZTestBetaVendor::IID, v); }),
            "{D7A756D1-FBB3-4299-9A59-536589F5B2F6} does not exist in vendor identifier list");
}

TEST_F(RegisteredVendors, DuplicateKeyRaisesAndKeepsTheFirst) {
  RegisterVendorClass<TAlphaVendor>(list, alpha);
  TQZVendorsLocator* locator = list.GetLocator();
  EXPECT_EQ(ErrorOf([&] { RegisterVendorClass<TAlphaTwin>(list, twin); }),
            "{7A553D90-4029-4903-9B0F-C26067569FDB} already exists in vendor identifier list");
  Ref<IQZVendor> v;
  ASSERT_TRUE(locator->FindObject(IQZTestAlphaVendor::IID, v));
  EXPECT_TRUE(SameInterfaceInstance(v.get(), ObjectToIUnknown(InstanceOf(alpha)).get()));
  EXPECT_FALSE(SameInterfaceInstance(v.get(), ObjectToIUnknown(InstanceOf(twin)).get()));
  // The loser's scope is not linked.
  auto* loser = dynamic_cast<TQZInterfacedVendor*>(InstanceOf(twin));
  EXPECT_EQ(loser->Scope()->get_Parent().get(), nullptr);
}

TEST_F(RegisteredVendors, DuplicateKeyFailsTheBuild) {
  RegisterVendorClass<TAlphaVendor>(list, alpha);
  RegisterVendorClass<TAlphaTwin>(list, twin);
  EXPECT_EQ(ErrorOf([&] { list.GetLocator(); }),
            "{7A553D90-4029-4903-9B0F-C26067569FDB} already exists in vendor identifier list");
}

TEST_F(RegisteredVendors, RejectedDuplicateIsNotListedAndItsRemovalKeepsTheFirst) {
  RegisterVendorClass<TAlphaVendor>(list, alpha);
  TQZVendorsLocator* locator = list.GetLocator();
  EXPECT_EQ(ErrorOf([&] { RegisterVendorClass<TAlphaTwin>(list, twin); }),
            "{7A553D90-4029-4903-9B0F-C26067569FDB} already exists in vendor identifier list");
  EXPECT_EQ(twin.Owner(), nullptr);
  EXPECT_EQ(list.Head(), &alpha);
  EXPECT_EQ(list.Tail(), &alpha);
  list.RemoveRegistration(&twin);
  Ref<IQZVendor> v;
  ASSERT_TRUE(locator->FindObject(IQZTestAlphaVendor::IID, v));
  EXPECT_TRUE(SameInterfaceInstance(v.get(), ObjectToIUnknown(InstanceOf(alpha)).get()));
}

// A list whose register hook refuses the beta vendor (as a mapping refuses a second vendor
// for one served kind).
class TRefusingList : public TQZRegisteredVendorsList {
 protected:
  void AfterRegister(TQZVendorsLocator*, TQZRegiseredSingleton* inst) override {
    if (dynamic_cast<TBetaVendor*>(inst)) CreateError("refused by the hook")->Raise();
  }
};

TEST(RegisteredVendorsHook, AVendorItsHookRefusesIsNotRegistered) {
  TRefusingList list;
  TQZRegisteredSingletonRegistration alpha, beta;
  RegisterVendorClass<TAlphaVendor>(list, alpha);
  TQZVendorsLocator* locator = list.GetLocator();
  EXPECT_EQ(ErrorOf([&] { RegisterVendorClass<TBetaVendor>(list, beta); }), "refused by the hook");
  Ref<IQZVendor> v;
  EXPECT_FALSE(locator->FindObject(IQZTestBetaVendor::IID, v));
  EXPECT_EQ(beta.Owner(), nullptr);
  auto* refused = dynamic_cast<TQZInterfacedVendor*>(InstanceOf(beta));
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->Scope()->get_Parent().get(), nullptr);
  EXPECT_TRUE(locator->FindObject(IQZTestAlphaVendor::IID, v));
  list.RemoveRegistration(&beta);
  list.RemoveRegistration(&alpha);
  list.ReleaseLocator();
  alpha.Finalize();
  beta.Finalize();
}

TEST_F(RegisteredVendors, FailedBuildLeavesNoLinksSoItFailsAlikeAndThenSucceeds) {
  RegisterVendorClass<TAlphaVendor>(list, alpha);
  RegisterVendorClass<TAlphaTwin>(list, twin);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(ErrorOf([&] { list.GetLocator(); }),
              "{7A553D90-4029-4903-9B0F-C26067569FDB} already exists in vendor identifier list");
    for (auto* reg : {&alpha, &twin}) {
      auto* vendor = dynamic_cast<TQZInterfacedVendor*>(InstanceOf(*reg));
      ASSERT_NE(vendor, nullptr);
      EXPECT_EQ(vendor->Scope()->get_Parent().get(), nullptr);
    }
  }
  list.RemoveRegistration(&twin);
  TQZVendorsLocator* locator = list.GetLocator();
  auto* vendor = dynamic_cast<TQZInterfacedVendor*>(InstanceOf(alpha));
  EXPECT_EQ(vendor->Scope()->get_Parent().get(), locator->Scope()->AsScope());
  EXPECT_TRUE(vendor->Scope()->Exist(IQZVendorsLocator::IID));
}

TEST(VendorGroups, LabeledGroupDefaultsAndGroupInfo) {
  Ref<TGroupA> a = Make<TGroupA>();
  Ref<TGroupB> b = Make<TGroupB>();
  EXPECT_EQ(a->get_Priority(), 0);
  EXPECT_EQ(a->get_Caption(), "TGroupA");
  EXPECT_EQ(a->get_Description(), "");
  EXPECT_EQ(b->get_Priority(), 5);
  EXPECT_EQ(b->get_Caption(), "Группа B");

  Ref<IQZVendorGroupInfo> info;
  ASSERT_EQ(a->QueryInterface(IQZVendorGroupInfo::IID, info.put_void()), S_OK);
  EXPECT_EQ(info->get_Guid(), IQZTestGroupA::IID);
  EXPECT_TRUE(info->InheritsFromGuid(IQZVendorGroup::IID));
}

TEST(VendorGroups, MemberHelperBuildsTheListOnce) {
  Ref<TQZVendorGroupsLocator> groups = Make<TQZVendorGroupsLocator>(false);
  Ref<TGroupA> a = Make<TGroupA>();
  Ref<TGroupB> b = Make<TGroupB>();
  groups->Register(IQZTestGroupA::IID,
                   static_cast<IQZVendor*>(static_cast<IQZTestGroupA*>(a.get())));
  groups->Register(IQZTestGroupB::IID,
                   static_cast<IQZVendor*>(static_cast<IQZTestGroupB*>(b.get())));
  Owned<TQZInterfacesScope> scope(TQZInterfacesScope::Create(nullptr));

  TQZVendorGroupsMemberHelper helper;
  int calls = 0;
  auto types = [&](std::vector<const TQZTypeInfo*>& t) {
    ++calls;
    t.push_back(TypeInfoOf<IQZTestGroupB>());
  };
  auto guids = [&](std::vector<TGUID>& g) { g.push_back(IQZTestGroupA::IID); };
  EXPECT_EQ(ErrorOf([&] { helper.GetGroups(scope.get(), types, guids); }),
            "Context does not contain the object with {1F3815D9-4B41-4391-A713-11F1BF4BE6AA} "
            "identifier");

  scope->Add(static_cast<IQZVendorGroupsLocator*>(groups.get()));
  IQZVendorGroupList* notified = nullptr;
  Ref<IQZVendorGroupList> list =
      helper.GetGroups(scope.get(), types, guids, [&](IQZVendorGroupList* l) { notified = l; });
  ASSERT_EQ(list->get_Count(), 2);
  EXPECT_EQ(notified, list.get());
  // Groups named by type first, then by GUID.
  EXPECT_TRUE(list->getItem(0).As<IQZTestGroupB>());
  EXPECT_TRUE(list->getItem(1).As<IQZTestGroupA>());
  EXPECT_TRUE(list->Contains(IQZTestGroupA::IID));
  EXPECT_TRUE(list->Contains(IQZVendorGroup::IID));
  EXPECT_FALSE(list->Contains(IQZTestAlphaVendor::IID));
  EXPECT_EQ(helper.GetGroups(scope.get(), types, guids).get(), list.get());
  EXPECT_EQ(calls, 1);  // the locator is looked up first; the cached list is reused

  TQZVendorGroupsMemberHelper unknown;
  EXPECT_EQ(ErrorOf([&] {
              unknown.GetGroups(scope.get(), nullptr, [](std::vector<TGUID>& g) {
                g.push_back(IQZTestAlphaVendor::IID);
              });
            }),
            "{7A553D90-4029-4903-9B0F-C26067569FDB} does not exist in vendor group identifier "
            "list");
}

TEST(VendorGroups, ContainerAnswersFromItsInterfaces) {
  Ref<TGroupA> a = Make<TGroupA>();
  Ref<TQZVendorGroupsContainer> c = Make<TQZVendorGroupsContainer>();
  c->Add(static_cast<IQZTestGroupA*>(a.get()));
  Ref<IQZVendorGroup> g;
  EXPECT_TRUE(c->FindObject(IQZTestGroupA::IID, g));
  EXPECT_TRUE(c->Exist(IQZTestGroupA::IID));
  EXPECT_FALSE(c->Exist(IQZTestGroupB::IID));
  EXPECT_EQ(ErrorOf([&] { c->GetObject(IQZTestGroupB::IID, g); }),
            "{0A6E3D51-7C2B-4C67-9D8F-2B1E4A5C6D70} does not exist in vendor group identifier "
            "list");
}

// ---------------------------------------------------------------------------------------
// Module helpers: the registered instance, the withdrawal, the wrappers' pass-through

TEST_F(RegisteredVendors, RegisteredInstanceAsAnswersTheSingletonOnceMade) {
  EXPECT_FALSE(RegisteredInstanceAs<IQZTestAlphaVendor>(alpha));  // not initialised yet
  RegisterVendorClass<TAlphaVendor>(list, alpha);
  list.GetLocator();
  Ref<IQZTestAlphaVendor> a = RegisteredInstanceAs<IQZTestAlphaVendor>(alpha);
  ASSERT_TRUE(a);
  Ref<IQZVendor> found;
  ASSERT_TRUE(list.GetLocator()->FindObject(IQZTestAlphaVendor::IID, found));
  EXPECT_TRUE(SameInterfaceInstance(found.get(), a.get()));
  EXPECT_FALSE(RegisteredInstanceAs<IQZTestBetaVendor>(alpha));  // an interface it lacks
}

TEST_F(RegisteredVendors, WithdrawRegistrationsTakesEveryOneOutAndFinalizesIt) {
  RegisterVendorClass<TAlphaVendor>(list, alpha);
  RegisterVendorClass<TBetaVendor>(list, beta);
  TQZVendorsLocator* locator = list.GetLocator();
  WithdrawRegistrations(list, {&beta, &alpha, &twin});  // twin was never listed: passed over
  Ref<IQZVendor> v;
  EXPECT_FALSE(locator->FindObject(IQZTestAlphaVendor::IID, v));
  EXPECT_FALSE(locator->FindObject(IQZTestBetaVendor::IID, v));
  // The list is empty again: a fresh registration of the same kind is found.
  RegisterVendorClass<TAlphaTwin>(list, twin);
  EXPECT_TRUE(locator->FindObject(IQZTestAlphaVendor::IID, v));
}

TEST(QueryWrappedVendorInfo, OnlyTheInformationInterfacesGoToTheWrappedVendor) {
  Ref<TAlphaVendor> wrapped = Make<TAlphaVendor>();
  auto answer = [&](HRESULT own, const TGUID& iid, auto wrappedOf) {
    Ref<IUnknown> out;
    const HRESULT hr = QueryWrappedVendorInfo(own, iid, out.put_void(), wrappedOf);
    return std::pair(hr, out);
  };
  auto present = [&] { return Ref<IQZTestAlphaVendor>(wrapped.get()); };
  auto none = [] { return Ref<IQZTestAlphaVendor>(); };
  auto raising = []() -> Ref<IQZTestAlphaVendor> { throw std::runtime_error("no vendor"); };

  auto [hr, info] = answer(E_NOINTERFACE, IQZVendorInfo::IID, present);
  EXPECT_EQ(hr, S_OK);
  ASSERT_TRUE(info);
  EXPECT_EQ(info.As<IQZVendorInfo>()->get_Guid(), IQZTestAlphaVendor::IID);
  EXPECT_EQ(answer(E_NOINTERFACE, IQZInterfaceInfo::IID, present).first, S_OK);
  // Another interface, a wrapper's own answer, no wrapped vendor or one that raises: own stays.
  EXPECT_EQ(answer(E_NOINTERFACE, IQZTestAlphaVendor::IID, present).first, E_NOINTERFACE);
  EXPECT_EQ(answer(E_NOINTERFACE, IQZVendorInfo::IID, none).first, E_NOINTERFACE);
  EXPECT_EQ(answer(E_NOINTERFACE, IQZVendorInfo::IID, raising).first, E_NOINTERFACE);
}

}  // namespace
}  // namespace qz
