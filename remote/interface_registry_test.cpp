/*
 * Exercises the identifier registries with small hand-made sets of registrations, then checks what
 * the generated registrations put into the process-wide set. The earlier tests each work on a
 * local TQZRemoteRegistry, so ids such as 20 or 4000 never mix with the process-wide ones. Several
 * of them look up, register and look up again; the order matters, because the first lookup builds
 * an index that the registration has to drop. The last tests use the free routines, which need
 * RegisterRemoteModule to have run. Error cases compare the whole message, so rewording one in the
 * registry fails them here.
 */
#include "remote/interface_registry.h"

#include <gtest/gtest.h>

#include <string>

#include "core/containers/arrays.h"
#include "core/core_intf.h"
#include "core/core_intf_ids.h"
#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"
#include "remote/remote_module.h"

namespace qz {
namespace {

using testing::ErrorOf;

// A small family of interfaces only this test registers.
struct ITestBase : IUnknown {
  QZ_INTERFACE(ITestBase, IUnknown, "{11111111-2222-3333-4444-000000000001}", "QZ_Test")
};
struct ITestChild : ITestBase {
  QZ_INTERFACE(ITestChild, ITestBase, "{11111111-2222-3333-4444-000000000002}", "QZ_Test")
};
struct ITestGrandChild : ITestChild {
  QZ_INTERFACE(ITestGrandChild, ITestChild, "{11111111-2222-3333-4444-000000000003}", "QZ_Test")
};
struct ITestSibling : ITestBase {
  QZ_INTERFACE(ITestSibling, ITestBase, "{11111111-2222-3333-4444-000000000004}", "QZ_Test")
};
struct ITestOrphan : ITestBase {  // its parent stays unregistered in one test
  QZ_INTERFACE(ITestOrphan, ITestBase, "{11111111-2222-3333-4444-000000000005}", "QZ_Test")
};

// Matches none of the GUIDs above; its text form reappears, braces included, in the expected error
// message.
constexpr TGUID kUnknownGuid = Guid("{0BADF00D-0000-0000-0000-000000000000}");

// GoogleTest constructs a new fixture object for each test, so a registration made in one test is
// not seen by the next.
class RemoteRegistryTest : public ::testing::Test {
 protected:
  // Builds the tree that the expected lists below rely on: 0 is the parent of 20, 20 of 21 and 23,
  // and 21 of 22. Ids 1 to 19 stay empty inside the array.
  void SetUp() override {
    // The root has to be registered too: ITestBase names IUnknown as its parent, and building the
    // derived map raises for a parent without registration.
    reg.RegisterRemoteInterface(TQZRemoteInterfaceInfo::Of<IUnknown>(), 0);
    reg.RegisterRemoteInterface(TQZRemoteInterfaceInfo::Of<ITestBase>(), 20);
    reg.RegisterRemoteInterface(TQZRemoteInterfaceInfo::Of<ITestChild>(), 21);
    reg.RegisterRemoteInterface(TQZRemoteInterfaceInfo::Of<ITestGrandChild>(), 22);
    reg.RegisterRemoteInterface(TQZRemoteInterfaceInfo::Of<ITestSibling>(), 23);
  }
  TQZRemoteRegistry reg;
};

TEST_F(RemoteRegistryTest, FindsDescriptionsByIdGuidAndType) {
  EXPECT_EQ(reg.FindRemoteInterfaceID(ITestChild::IID), 21);
  EXPECT_EQ(reg.GetRemoteInterfaceID(ITestChild::IID), 21);
  EXPECT_EQ(reg.FindRemoteInterfaceID(TypeInfoOf<ITestSibling>()), 23);
  EXPECT_EQ(reg.FindRemoteInterfaceID(IUnknown::IID), 0);
  const TQZRemoteInterfaceInfo& info = reg.GetRemoteInterface(21);
  EXPECT_EQ(info.Name(), "ITestChild");
  EXPECT_EQ(info.Guid, ITestChild::IID);
  // BaseType holds a getter, so it is called here, and the descriptors are compared by address.
  EXPECT_EQ(info.BaseType(), TypeInfoOf<ITestBase>());
  EXPECT_TRUE(info.AllowQueryInterface);
  EXPECT_FALSE(info.Generic);
  // Of fills in the type, GUID and parent but leaves the method list empty.
  EXPECT_EQ(info.MethodIndexCount(), 0);
}

TEST_F(RemoteRegistryTest, UnknownLookupsAnswerNilOrRaiseTheExactTexts) {
  EXPECT_EQ(reg.FindRemoteInterfaceID(kUnknownGuid), -1);
  EXPECT_EQ(ErrorOf<Exception>([&] { reg.GetRemoteInterfaceID(kUnknownGuid); }),
            "Interface with {0BADF00D-0000-0000-0000-000000000000} identifier not registered");
  EXPECT_EQ(reg.FindRemoteInterface(5000), nullptr);
  EXPECT_EQ(reg.FindRemoteInterface(-1), nullptr);
  EXPECT_EQ(reg.FindRemoteInterface(19), nullptr);  // inside the array, never registered
  EXPECT_EQ(ErrorOf<Exception>([&] { reg.GetRemoteInterface(5000); }),
            "Unknown interface identifier: 5000");
  // The type has a descriptor of its own, yet without a registration Find answers -1 and Get
  // raises with the type's name instead of a GUID.
  EXPECT_EQ(reg.FindRemoteInterfaceID(TypeInfoOf<ITestOrphan>()), -1);
  EXPECT_EQ(ErrorOf<Exception>([&] { reg.GetRemoteInterfaceID(TypeInfoOf<ITestOrphan>()); }),
            "ITestOrphan interface not registered");
}

TEST_F(RemoteRegistryTest, GenericDescriptionIsFoundByIdOnly) {
  auto info = TQZRemoteInterfaceInfo::Of<ITestOrphan>();
  info.Generic = true;
  reg.RegisterRemoteInterface(info, 30);
  // Description 30 carries exactly this GUID, but the GUID index leaves it out because Generic is
  // set.
  EXPECT_EQ(reg.FindRemoteInterfaceID(ITestOrphan::IID), -1);
  ASSERT_NE(reg.FindRemoteInterface(30), nullptr);
  EXPECT_TRUE(reg.FindRemoteInterface(30)->Generic);
  // The type index does include generic descriptions, since each instance has its own type.
  EXPECT_EQ(reg.FindRemoteInterfaceID(TypeInfoOf<ITestOrphan>()), 30);
}

TEST_F(RemoteRegistryTest, RegistrationAfterALookupIsSeenByTheNextLookup) {
  EXPECT_EQ(reg.FindRemoteInterfaceID(ITestOrphan::IID), -1);  // builds the indexes
  // 22 is missing because its parent is 21, not 20. This call also builds the derived map, so the
  // registration below has more than the GUID index to drop.
  EXPECT_EQ(reg.GetDerivedInterfaces(20, false), (std::vector<int32_t>{21, 23}));
  reg.RegisterRemoteInterface(TQZRemoteInterfaceInfo::Of<ITestOrphan>(), 4000);  // grows
  EXPECT_EQ(reg.FindRemoteInterfaceID(ITestOrphan::IID), 4000);
  EXPECT_EQ(reg.FindRemoteInterfaceID(TypeInfoOf<ITestOrphan>()), 4000);
  EXPECT_EQ(reg.GetDerivedInterfaces(20, false), (std::vector<int32_t>{21, 23, 4000}));
  // Re-registering an id replaces its description; the old one stays valid for holders.
  const TQZRemoteInterfaceInfo* old = reg.FindRemoteInterface(23);
  auto replaced = TQZRemoteInterfaceInfo::Of<ITestSibling>();
  replaced.AllowQueryInterface = false;
  reg.RegisterRemoteInterface(replaced, 23);
  EXPECT_FALSE(reg.GetRemoteInterface(23).AllowQueryInterface);
  // Reads through the pointer taken before the replacement. It works because the registry keeps
  // replaced descriptions instead of freeing them; without that this would be a dangling read.
  EXPECT_TRUE(old->AllowQueryInterface);
}

TEST_F(RemoteRegistryTest, DerivedInterfacesDirectAndDepthFirst) {
  EXPECT_EQ(reg.GetDerivedInterfaces(20, false), (std::vector<int32_t>{21, 23}));
  // Depth first: 21 is followed at once by its own child 22, and then comes 23. A breadth-first
  // walk would give 21, 23, 22.
  EXPECT_EQ(reg.GetDerivedInterfaces(20, true), (std::vector<int32_t>{21, 22, 23}));
  EXPECT_EQ(reg.GetDerivedInterfaces(0, true), (std::vector<int32_t>{20, 21, 22, 23}));
  EXPECT_TRUE(reg.GetDerivedInterfaces(22, true).empty());
  // An unknown id gives an empty list and does not raise, unlike GetRemoteInterface.
  EXPECT_TRUE(reg.GetDerivedInterfaces(9999, true).empty());
}

TEST(RemoteRegistry, DerivedMapNeedsEveryParentRegistered) {
  TQZRemoteRegistry reg;
  reg.RegisterRemoteInterface(TQZRemoteInterfaceInfo::Of<ITestChild>(), 21);
  // Interface 21 has no descendants here, but the call still raises: the map is built for all
  // registered interfaces at once, and the parent of 21 is absent.
  EXPECT_EQ(ErrorOf<Exception>([&] { reg.GetDerivedInterfaces(21, true); }),
            "ITestBase interface not registered");
  // Supplying the first absent parent moves the failure one level up, to the parent of ITestBase.
  reg.RegisterRemoteInterface(TQZRemoteInterfaceInfo::Of<ITestBase>(), 20);
  EXPECT_EQ(ErrorOf<Exception>([&] { reg.GetDerivedInterfaces(21, true); }),
            "IUnknown interface not registered");
  // IUnknown has no parent, so the chain ends here and the map can be completed.
  reg.RegisterRemoteInterface(TQZRemoteInterfaceInfo::Of<IUnknown>(), 0);
  EXPECT_EQ(reg.GetDerivedInterfaces(20, true), (std::vector<int32_t>{21}));
}

TEST(RemoteRegistry, NegativeInterfaceIdIsRefused) {
  TQZRemoteRegistry reg;
  EXPECT_EQ(ErrorOf<Exception>(
                [&] { reg.RegisterRemoteInterface(TQZRemoteInterfaceInfo::Of<ITestBase>(), -3); }),
            "Unknown interface identifier: -3");
}

// Stand-ins for generated proxy and invoker classes: a class that tells its interface id.
template <int32_t Id, int Kind>
struct TTestGlueClass {
  // The function-local static gives each instantiation one record with a fixed address, which the
  // pointer comparisons below depend on.
  static const TClassInfo* StaticClass() {
    static const TClassInfo info{Kind == 0 ? "TTestProxy" : "TTestInvoker", nullptr};
    return &info;
  }
  static int32_t InterfaceID() { return Id; }
};

TEST(RemoteRegistry, ProxyAndInvokerClassesByInterfaceId) {
  TQZRemoteRegistry reg;
  using Proxy20 = TTestGlueClass<20, 0>;
  using Proxy4000 = TTestGlueClass<4000, 0>;
  using Invoker20 = TTestGlueClass<20, 1>;
  // Pointers to the three members of one registry kind, so that the same checks run for proxies
  // and invokers. The find pointer is noexcept as part of its type; get raises for an unknown id
  // and so cannot be.
  struct Case {
    const char* label;
    void (TQZRemoteRegistry::*reg)(const TQZRemoteGlueClass*);
    const TQZRemoteGlueClass* (TQZRemoteRegistry::*find)(int32_t) const noexcept;
    const TQZRemoteGlueClass* (TQZRemoteRegistry::*get)(int32_t) const;
  };
  const Case cases[] = {
      {"proxy", &TQZRemoteRegistry::RegisterProxyMetaClass, &TQZRemoteRegistry::FindProxyMetaClass,
       &TQZRemoteRegistry::GetProxyMetaClass},
      {"invoker", &TQZRemoteRegistry::RegisterInvokerClass, &TQZRemoteRegistry::FindInvokerClass,
       &TQZRemoteRegistry::GetInvokerClass},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // On the second pass the proxy array already holds a class for 20, so nil here also shows that
    // the invoker array is a separate one.
    EXPECT_EQ((reg.*c.find)(20), nullptr);
    EXPECT_EQ(ErrorOf<Exception>([&] { (reg.*c.get)(20); }), "Unknown interface identifier: 20");
    (reg.*c.reg)(RemoteGlueClassOf<Proxy20>());
    (reg.*c.reg)(RemoteGlueClassOf<Proxy4000>());  // beyond the end: the array grows
    EXPECT_EQ((reg.*c.get)(20), RemoteGlueClassOf<Proxy20>());
    EXPECT_EQ((reg.*c.get)(20)->Class, Proxy20::StaticClass());
    EXPECT_EQ((reg.*c.get)(4000)->InterfaceID, 4000);
    // 21 lies inside the grown array, between 20 and 4000, but no class was registered for it.
    EXPECT_EQ((reg.*c.find)(21), nullptr);
    EXPECT_EQ((reg.*c.find)(-1), nullptr);
    EXPECT_EQ(ErrorOf<Exception>([&] { (reg.*c.get)(5000); }),
              "Unknown interface identifier: 5000");
    EXPECT_EQ(ErrorOf<Exception>([&] { (reg.*c.reg)(RemoteGlueClassOf<TTestGlueClass<-2, 0>>()); }),
              "Unknown interface identifier: -2");
  }
  // The two registries are separate; a later class replaces the earlier one.
  reg.RegisterInvokerClass(RemoteGlueClassOf<Invoker20>());
  // The loop had stored the Proxy20 record as the invoker for 20. The new record replaces it,
  // while the proxy entry for the same id stays as it was.
  EXPECT_EQ(reg.GetInvokerClass(20), RemoteGlueClassOf<Invoker20>());
  EXPECT_EQ(reg.GetProxyMetaClass(20), RemoteGlueClassOf<Proxy20>());
}

TEST(RemoteRegistry, LockListsAnswerOnlyRegisteredIds) {
  TQZRemoteRegistry reg;
  reg.RegisterAllowedMethodWhenLocked(610);
  reg.RegisterAllowedMethodWhenLocked(2062);
  reg.RegisterSkippedMethodWhenLocked(1383);
  EXPECT_TRUE(reg.IsAllowedMethodWhenLocked(610));
  EXPECT_TRUE(reg.IsAllowedMethodWhenLocked(2062));
  // 1383 is in the skipped list, and membership in one list says nothing about the other.
  EXPECT_FALSE(reg.IsAllowedMethodWhenLocked(1383));
  EXPECT_TRUE(reg.IsSkippedMethodWhenLocked(1383));
  EXPECT_FALSE(reg.IsSkippedMethodWhenLocked(610));
}

TEST(RemoteRegistry, ExceptionClassesByIdBothWays) {
  TQZRemoteRegistry reg;
  reg.RegisterExceptionClass(detail::MakeExceptClass<EQZException>(), 1);
  // EAbort goes out as 19, but the receiver of 19 creates an EQZAbstractException.
  reg.RegisterExceptionClass(detail::MakeExceptClass<EAbort>(), 19,
                             detail::MakeExceptClass<EQZAbstractException>());
  EXPECT_EQ(reg.GetExceptionID(EQZException::StaticClass()), 1);
  EXPECT_EQ(reg.GetExceptionID(EAbort::StaticClass()), 19);
  // Registered only as a receiving class: found through the second index.
  EXPECT_EQ(reg.GetExceptionID(EQZAbstractException::StaticClass()), 19);
  // A class that was not registered and a null class both answer -1 without raising.
  EXPECT_EQ(reg.GetExceptionID(EConvertError::StaticClass()), -1);
  EXPECT_EQ(reg.GetExceptionID(nullptr), -1);
  EXPECT_TRUE(reg.GetExtendedExceptionClass(1).Is(EQZException::StaticClass()));
  EXPECT_TRUE(reg.GetExtendedExceptionClass(19).Is(EQZAbstractException::StaticClass()));
  // Unknown ids give the run-time base exception.
  EXPECT_TRUE(reg.GetExtendedExceptionClass(1000).Is(Exception::StaticClass()));
  // A negative id falls back to the base class as well, so the lookup must check both ends of the
  // range.
  EXPECT_TRUE(reg.GetExtendedExceptionClass(-1).Is(Exception::StaticClass()));
  // A registration after a lookup is seen.
  reg.RegisterExceptionClass(detail::MakeExceptClass<EConvertError>(), 28);
  EXPECT_EQ(reg.GetExceptionID(EConvertError::StaticClass()), 28);
}

// The registrations generated from the interface descriptions.
class GeneratedRegistrations : public ::testing::Test {
 protected:
  // Runs once before the first test of this suite and fills the registries that the free routines
  // read.
  static void SetUpTestSuite() { RegisterRemoteModule(); }
};

TEST_F(GeneratedRegistrations, CoreInterfacesCarryTheirLockedIds) {
  // The number is written out on purpose: only ids cross the wire, so a renumbered method would be
  // misread by a peer built with the old number.
  EXPECT_EQ(IQZReference_get_Target_MethodID, 131);
  EXPECT_EQ(IUnknown_InterfaceID, 0);
  EXPECT_EQ(FindRemoteInterfaceID(IQZReference::IID), IQZReference_InterfaceID);
  EXPECT_EQ(GetRemoteInterfaceID<IQZAccessReference>(), IQZAccessReference_InterfaceID);
  EXPECT_EQ(GetRemoteInterface(0).Name(), "IUnknown");
  EXPECT_EQ(GetRemoteInterface(IQZReference_InterfaceID).BaseType(), TypeInfoOf<IUnknown>());
  const auto derived = GetDerivedInterfaces(IQZReference_InterfaceID, true);
  // Tests for membership instead of the full list, so further descendants of IQZReference do not
  // break it.
  EXPECT_NE(std::find(derived.begin(), derived.end(), IQZAccessReference_InterfaceID),
            derived.end());
  EXPECT_EQ(GetExceptionID(EQZPropertyException::StaticClass()), 3);
  EXPECT_EQ(GetExceptionID(EOSError::StaticClass()), 55);
  EXPECT_TRUE(GetExtendedExceptionClass(16).Is(EQZAbstractException::StaticClass()));
  // Ids the system fixes, from the lock file.
  EXPECT_EQ(IQZEnumerator_MoveNext_MethodID, 483);
  EXPECT_EQ(IQZEnumerable_GetEnumerator_MethodID, 1295);
  EXPECT_EQ(IQZLocaleSettingsInfoEx_get_BinaryCmpUniqValues_MethodID, 1333);
  EXPECT_EQ(IQZInterfaceInfo_InheritsFromGuid_MethodID, 263);
}

TEST_F(GeneratedRegistrations, GenericInstancesAreFoundByIdOnly) {
  const TQZRemoteInterfaceInfo& doubles = GetRemoteInterface(IArray_Double_InterfaceID);
  EXPECT_TRUE(doubles.Generic);
  EXPECT_EQ(doubles.Type(), TypeInfoOf<IArray<double>>());
  EXPECT_EQ(doubles.Guid, IArray<double>::WireIID);
  // The description holds this very GUID, but it is shared by the generic instances and could not
  // tell them apart.
  EXPECT_EQ(FindRemoteInterfaceID(IArray<double>::WireIID), -1);
  // The type does identify the instance: an array of int64_t resolves to the NativeInt id.
  EXPECT_EQ(GetRemoteInterfaceID<IArray<int64_t>>(), IArray_NativeInt_InterfaceID);
  EXPECT_NE(IArray_NativeInt_InterfaceID, IArray_Double_InterfaceID);
}

}  // namespace
}  // namespace qz
