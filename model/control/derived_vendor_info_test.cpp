// The vendor information of derived vendors: its name after the parent, inheritance through the
// parent's chain, the parent resolved once when needed, and the first vendor of a chain.

#include "model/control/derived_vendor_info.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace qz {
namespace {

constexpr TGUID kPlain = Guid("{00000001-0000-0000-0000-000000000001}");
// Mixed digits and letters make a lost or reordered character visible in the expected names below.
constexpr TGUID kFirst = Guid("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
constexpr TGUID kSecond = Guid("{00000002-0000-0000-0000-000000000002}");
constexpr TGUID kOther = Guid("{00000003-0000-0000-0000-000000000003}");

// The information of an ordinary vendor.
class TPlainInfo : public TQZImplements<TQZCustomInterfacedObject, IQZModelComponentVendorInfo> {
  QZ_CLASS(TPlainInfo, TQZCustomInterfacedObject)

 public:
  std::string get_Name() override { return "TQZFooComponentVendor"; }
  std::string get_Namespace() override { return "QZ_Foo"; }
  TGUID get_Guid() override { return kPlain; }
  // A null parent ends the chain here.
  Ref<IQZInterfaceInfo> get_Parent() override { return nullptr; }
  bool EqualTo(IQZInterfaceInfo* Other) override { return Other && Other->get_Guid() == kPlain; }
  bool EqualToGuid(const TGUID& Guid) override { return Guid == kPlain; }
  bool InheritsFrom(IQZInterfaceInfo* Other) override { return EqualTo(Other); }
  bool InheritsFromGuid(const TGUID& Guid) override { return Guid == kPlain; }
};

// Gives the tests the base interface pointer that constructors, Supports and OriginalVendorGuidOf
// take, wrapped in a counted reference.
Ref<IQZInterfaceInfo> AsInfo(IQZModelComponentVendorInfo* info) {
  return Ref<IQZInterfaceInfo>(static_cast<IQZInterfaceInfo*>(info));
}

TEST(DerivedVendorInfo, NamedAfterItsParentAndInheritingItsChain) {
  auto plain = Make<TPlainInfo>();
  int resolves = 0;
  // This one gets its parent through the resolver, which knows only kPlain; the counter shows how
  // often it is asked.
  auto first = Make<TQZDerivedModelComponentVendorInfo>(kFirst, kPlain, [&](const TGUID& g) {
    ++resolves;
    return g == kPlain ? AsInfo(plain.get()) : nullptr;
  });
  // This one is handed its parent directly, so the chain runs second, first, plain.
  auto second = Make<TQZDerivedModelComponentVendorInfo>(kSecond, AsInfo(first.get()));

  EXPECT_EQ(first->get_Name(), "TQZFooComponentVendor_0A1B2C3D4E5F60718293A4B5C6D7E8F9");
  EXPECT_EQ(first->get_Namespace(), "QZ_Foo");
  EXPECT_EQ(first->get_Guid(), kFirst);
  // Names nest: first's full name, suffix included, becomes the prefix of second's.
  EXPECT_EQ(second->get_Name(),
            "TQZFooComponentVendor_0A1B2C3D4E5F60718293A4B5C6D7E8F9_"
            "00000002000000000000000000000002");
  EXPECT_TRUE(second->InheritsFromGuid(kSecond));
  // Answered by first, one link up; kPlain below needs two links, and kOther fails only after the
  // whole chain was asked.
  EXPECT_TRUE(second->InheritsFromGuid(kFirst));
  EXPECT_TRUE(second->InheritsFromGuid(kPlain));
  EXPECT_FALSE(second->InheritsFromGuid(kOther));
  EXPECT_TRUE(second->InheritsFrom(AsInfo(first.get()).get()));
  // Inheritance runs upwards only: first knows nothing of the vendors derived from it.
  EXPECT_FALSE(first->InheritsFrom(AsInfo(second.get()).get()));
  EXPECT_TRUE(first->EqualToGuid(kFirst));
  EXPECT_FALSE(first->EqualTo(AsInfo(plain.get()).get()));
  EXPECT_EQ(resolves, 1);  // found once, then kept
  EXPECT_TRUE(Supports(AsInfo(first.get()).get(), IQZDerivedModelComponentVendorInfo::IID));
  EXPECT_FALSE(Supports(AsInfo(plain.get()).get(), IQZDerivedModelComponentVendorInfo::IID));

  // Both derived vendors are passed over, and the plain one, lacking the derived interface, ends
  // the walk.
  EXPECT_EQ(OriginalVendorGuidOf(AsInfo(second.get()).get()), kPlain);
  EXPECT_EQ(OriginalVendorGuidOf(AsInfo(plain.get()).get()), kPlain);
}

// The resolver always answers null here, as for a base vendor that isn't registered.
TEST(DerivedVendorInfo, WithoutAParentTheNameHasNoPrefixAndTheLookupIsRetried) {
  int resolves = 0;
  auto orphan = Make<TQZDerivedModelComponentVendorInfo>(kFirst, kOther, [&](const TGUID&) {
    ++resolves;
    return Ref<IQZInterfaceInfo>();
  });
  EXPECT_EQ(orphan->get_Name(), "_0A1B2C3D4E5F60718293A4B5C6D7E8F9");
  EXPECT_EQ(orphan->get_Namespace(), "");
  EXPECT_FALSE(orphan->get_Parent());
  // The stored base GUID alone proves nothing: without the parent's information, even the named
  // base vendor is not inherited from.
  EXPECT_FALSE(orphan->InheritsFromGuid(kOther));
  // One lookup each for get_Name, get_Namespace, get_Parent and InheritsFromGuid; the last one
  // asks because kOther differs from the own GUID.
  EXPECT_EQ(resolves, 4);  // not found: asked again each time
  // With no parent to follow, the derived vendor's own GUID is the answer.
  EXPECT_EQ(OriginalVendorGuidOf(AsInfo(orphan.get()).get()), kFirst);
}

}  // namespace
}  // namespace qz
