#include "remote/interface_registry.h"

#include <gtest/gtest.h>

#include <string>

#include "core/core_intf.h"
#include "core/core_intf_ids.h"
#include "core/exceptions.h"
#include "remote/remote_module.h"

namespace qz {
namespace {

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

constexpr TGUID kUnknownGuid = Guid("{0BADF00D-0000-0000-0000-000000000000}");

template <class F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(nothing raised)";
}

class RemoteRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  EXPECT_EQ(info.BaseType(), TypeInfoOf<ITestBase>());
  EXPECT_TRUE(info.AllowQueryInterface);
  EXPECT_FALSE(info.Generic);
  EXPECT_EQ(info.MethodIndexCount(), 0);
}

TEST_F(RemoteRegistryTest, UnknownLookupsAnswerNilOrRaiseTheExactTexts) {
  EXPECT_EQ(reg.FindRemoteInterfaceID(kUnknownGuid), -1);
  EXPECT_EQ(MessageOf([&] { reg.GetRemoteInterfaceID(kUnknownGuid); }),
            "Interface with {0BADF00D-0000-0000-0000-000000000000} identifier not registered");
  EXPECT_EQ(reg.FindRemoteInterface(5000), nullptr);
  EXPECT_EQ(reg.FindRemoteInterface(-1), nullptr);
  EXPECT_EQ(reg.FindRemoteInterface(19), nullptr);  // inside the array, never registered
  EXPECT_EQ(MessageOf([&] { reg.GetRemoteInterface(5000); }), "Unknown interface identifier: 5000");
  EXPECT_EQ(reg.FindRemoteInterfaceID(TypeInfoOf<ITestOrphan>()), -1);
  EXPECT_EQ(MessageOf([&] { reg.GetRemoteInterfaceID(TypeInfoOf<ITestOrphan>()); }),
            "ITestOrphan interface not registered");
}

TEST_F(RemoteRegistryTest, GenericDescriptionIsFoundByIdOnly) {
  auto info = TQZRemoteInterfaceInfo::Of<ITestOrphan>();
  info.Generic = true;
  reg.RegisterRemoteInterface(info, 30);
  EXPECT_EQ(reg.FindRemoteInterfaceID(ITestOrphan::IID), -1);
  ASSERT_NE(reg.FindRemoteInterface(30), nullptr);
  EXPECT_TRUE(reg.FindRemoteInterface(30)->Generic);
  EXPECT_EQ(reg.FindRemoteInterfaceID(TypeInfoOf<ITestOrphan>()), 30);
}

TEST_F(RemoteRegistryTest, RegistrationAfterALookupIsSeenByTheNextLookup) {
  EXPECT_EQ(reg.FindRemoteInterfaceID(ITestOrphan::IID), -1);  // builds the indexes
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
  EXPECT_TRUE(old->AllowQueryInterface);
}

TEST_F(RemoteRegistryTest, DerivedInterfacesDirectAndDepthFirst) {
  EXPECT_EQ(reg.GetDerivedInterfaces(20, false), (std::vector<int32_t>{21, 23}));
  EXPECT_EQ(reg.GetDerivedInterfaces(20, true), (std::vector<int32_t>{21, 22, 23}));
  EXPECT_EQ(reg.GetDerivedInterfaces(0, true), (std::vector<int32_t>{20, 21, 22, 23}));
  EXPECT_TRUE(reg.GetDerivedInterfaces(22, true).empty());
  EXPECT_TRUE(reg.GetDerivedInterfaces(9999, true).empty());
}

TEST(RemoteRegistry, DerivedMapNeedsEveryParentRegistered) {
  TQZRemoteRegistry reg;
  reg.RegisterRemoteInterface(TQZRemoteInterfaceInfo::Of<ITestChild>(), 21);
  EXPECT_EQ(MessageOf([&] { reg.GetDerivedInterfaces(21, true); }),
            "ITestBase interface not registered");
  reg.RegisterRemoteInterface(TQZRemoteInterfaceInfo::Of<ITestBase>(), 20);
  EXPECT_EQ(MessageOf([&] { reg.GetDerivedInterfaces(21, true); }),
            "IUnknown interface not registered");
  reg.RegisterRemoteInterface(TQZRemoteInterfaceInfo::Of<IUnknown>(), 0);
  EXPECT_EQ(reg.GetDerivedInterfaces(20, true), (std::vector<int32_t>{21}));
}

TEST(RemoteRegistry, NegativeInterfaceIdIsRefused) {
  TQZRemoteRegistry reg;
  EXPECT_EQ(
      MessageOf([&] { reg.RegisterRemoteInterface(TQZRemoteInterfaceInfo::Of<ITestBase>(), -3); }),
      "Unknown interface identifier: -3");
}

TEST(RemoteRegistry, LockListsAnswerOnlyRegisteredIds) {
  TQZRemoteRegistry reg;
  reg.RegisterAllowedMethodWhenLocked(610);
  reg.RegisterAllowedMethodWhenLocked(2062);
  reg.RegisterSkippedMethodWhenLocked(1383);
  EXPECT_TRUE(reg.IsAllowedMethodWhenLocked(610));
  EXPECT_TRUE(reg.IsAllowedMethodWhenLocked(2062));
  EXPECT_FALSE(reg.IsAllowedMethodWhenLocked(1383));
  EXPECT_TRUE(reg.IsSkippedMethodWhenLocked(1383));
  EXPECT_FALSE(reg.IsSkippedMethodWhenLocked(610));
}

TEST(RemoteRegistry, ExceptionClassesByIdBothWays) {
  TQZRemoteRegistry reg;
  reg.RegisterExceptionClass(detail::MakeExceptClass<EQZException>(), 1);
  reg.RegisterExceptionClass(detail::MakeExceptClass<EAbort>(), 19,
                             detail::MakeExceptClass<EQZAbstractException>());
  EXPECT_EQ(reg.GetExceptionID(EQZException::StaticClass()), 1);
  EXPECT_EQ(reg.GetExceptionID(EAbort::StaticClass()), 19);
  // Registered only as a receiving class: found through the second index.
  EXPECT_EQ(reg.GetExceptionID(EQZAbstractException::StaticClass()), 19);
  EXPECT_EQ(reg.GetExceptionID(EConvertError::StaticClass()), -1);
  EXPECT_EQ(reg.GetExceptionID(nullptr), -1);
  EXPECT_TRUE(reg.GetExtendedExceptionClass(1).Is(EQZException::StaticClass()));
  EXPECT_TRUE(reg.GetExtendedExceptionClass(19).Is(EQZAbstractException::StaticClass()));
  // Unknown ids give the run-time base exception.
  EXPECT_TRUE(reg.GetExtendedExceptionClass(1000).Is(Exception::StaticClass()));
  EXPECT_TRUE(reg.GetExtendedExceptionClass(-1).Is(Exception::StaticClass()));
  // A registration after a lookup is seen.
  reg.RegisterExceptionClass(detail::MakeExceptClass<EConvertError>(), 28);
  EXPECT_EQ(reg.GetExceptionID(EConvertError::StaticClass()), 28);
}

// The registrations generated from the interface descriptions.
class GeneratedRegistrations : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterRemoteModule(); }
};

TEST_F(GeneratedRegistrations, CoreInterfacesCarryTheirLockedIds) {
  EXPECT_EQ(IQZReference_get_Target_MethodID, 131);
  EXPECT_EQ(IUnknown_InterfaceID, 0);
  EXPECT_EQ(FindRemoteInterfaceID(IQZReference::IID), IQZReference_InterfaceID);
  EXPECT_EQ(GetRemoteInterfaceID<IQZAccessReference>(), IQZAccessReference_InterfaceID);
  EXPECT_EQ(GetRemoteInterface(0).Name(), "IUnknown");
  EXPECT_EQ(GetRemoteInterface(IQZReference_InterfaceID).BaseType(), TypeInfoOf<IUnknown>());
  const auto derived = GetDerivedInterfaces(IQZReference_InterfaceID, true);
  EXPECT_NE(std::find(derived.begin(), derived.end(), IQZAccessReference_InterfaceID),
            derived.end());
  EXPECT_EQ(GetExceptionID(EQZPropertyException::StaticClass()), 3);
  EXPECT_EQ(GetExceptionID(EOSError::StaticClass()), 55);
  EXPECT_TRUE(GetExtendedExceptionClass(16).Is(EQZAbstractException::StaticClass()));
}

}  // namespace
}  // namespace qz
