/*
 * Checks how vendors answer which usage types, data types and data kinds a node definition may
 * have. The tests start with the mapping from context to usage types. They then cover a plain
 * vendor, the tuned vendors shared per context and flag, and last the wrappers and the controller
 * vendor, which hand questions on to another vendor. Tests that build vendors or trees call
 * RegisterDataModule in their body or in SetUp. Failures raised by Verify are compared as text
 * through ErrorOf.
 */
#include "data/tree/node_def_vendors.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/interfaces.h"
#include "core/testing/error_of.h"
#include "data/data_module.h"
#include "data/tree/testing/node_fixtures.h"
#include "data/tree/tune_data_tree.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Builds the set by giving each value the bit at its own ordinal, so a value has to stay below 64
// for the shift to be defined. Duplicates collapse into one bit, and an empty list gives the empty
// set.
constexpr TQZContextUsageTypes Ctx(std::initializer_list<TQZContextUsageType> values) {
  uint64_t bits = 0;
  for (TQZContextUsageType v : values) bits |= uint64_t{1} << v;
  return TQZContextUsageTypes::FromBits(bits);
}

TEST(NodeDefVendorsTest, EveryContextUsageTypeStandsForOneUsageType) {
  const struct {
    TQZContextUsageType context;
    TQZUsageType usage;
  } cases[] = {
      {cutUnspecified, utUnspecified}, {cutUseless, utUseless},    {cutExcluded, utExcluded},
      {cutInfo, utUnspecified},        {cutUsed, utActive},        {cutInput, utActive},
      {cutOutput, utPredicted},        {cutGroup, utGroup},        {cutValue, utValue},
      {cutTransaction, utTransaction}, {cutItem, utItem},          {cutDimCol, utGroup},
      {cutDimRow, utActive},           {cutForecast, utPredicted}, {cutWeight, utValue},
      {cutPartition, utGroup},
  };
  // Each context value is converted alone, so the result must hold exactly one usage type. Several
  // contexts share a target: cutUsed, cutInput and cutDimRow all give utActive, so the mapping
  // cannot be reversed.
  for (const auto& c : cases)
    EXPECT_EQ(ContextToUsageTypes(Ctx({c.context})), TQZUsageTypes({c.usage})) << int(c.context);
}

TEST(NodeDefVendorsTest, PlainVendorAnswersItsUsageTypesAndConstraints) {
  RegisterDataModule();
  Ref<IQZDataTreeNodeDefsVendor> v = testing::MakeTestNodeDefsVendor({});
  // utKey is absent from this set, yet GetNodeConstraints below still answers for it, with the
  // same types and kinds as for utActive.
  EXPECT_EQ(v->get_ValidUsageTypes(), TQZUsageTypes({utUnspecified, utActive, utPredicted, utGroup,
                                                     utValue, utTransaction, utItem}));
  const struct {
    TQZUsageType usage;
    TQZDataTypes types;
    TQZDataKinds kinds;
  } cases[] = {
      {utUnspecified,
       {dtNone, dtBoolean, dtDateTime, dtFloat, dtInteger, dtString, dtVariant},
       {dkUndefined, dkContinuous, dkDiscrete}},
      {utActive, {dtBoolean, dtDateTime, dtFloat, dtInteger, dtString}, {dkContinuous, dkDiscrete}},
      {utKey, {dtBoolean, dtDateTime, dtFloat, dtInteger, dtString}, {dkContinuous, dkDiscrete}},
  };
  for (const auto& c : cases) {
    TQZDataTypes types;
    TQZDataKinds kinds;
    // Fills both sets as output arguments. They are declared inside the loop, so one case cannot
    // pass on values left by the case before.
    v->GetNodeConstraints(c.usage, types, kinds);
    EXPECT_EQ(types, c.types) << int(c.usage);
    EXPECT_EQ(kinds, c.kinds) << int(c.usage);
  }
  // The list of extension vendors is built once.
  EXPECT_EQ(v->get_ExtensionVendors().get(), v->get_ExtensionVendors().get());
  EXPECT_EQ(v->get_ExtensionVendors()->get_Count(), 0);
}

// Fixture with the tuned tree Root{A{A1}}. Two levels below the root let a test tell a check of
// the direct children from one that descends further.
struct TunedVerifyTest : ::testing::Test {
  void SetUp() override {
    RegisterDataModule();
    a = Add(tree->RootDef(), "A");
    a->SetIsContainer(true);
    a1 = Add(a, "A1");
  }
  // The downcast relies on the parent belonging to a tuned tree, whose collections create tuned
  // definitions. A parent from a plain TQZDataTreeNodeDefTree would make the cast invalid.
  static TQZTuneDataTreeNodeDef* Add(TQZDataTreeNodeDef* parent, std::string_view name) {
    auto* node = static_cast<TQZTuneDataTreeNodeDef*>(parent->SubNodeDefs()->AddDef());
    node->SetName(name);
    return node;
  }
  // Verifies the whole tree from its root and returns the error text, or testing::kNoError when
  // nothing was raised, so that a test can compare either outcome with one EXPECT_EQ.
  std::string VerifyWith(TQZContextUsageTypes context, bool configurable) {
    Ref<IQZCommonTuneDataTreeNodeDefsVendor> v =
        GetCommonTuneDataTreeNodeDefsVendor(context, configurable);
    return ErrorOf([&] { v->Verify(static_cast<IQZDataTreeNodeDef*>(tree->RootDef())); });
  }
  Owned<TQZTuneDataTreeNodeDefTree> tree = NewOwned<TQZTuneDataTreeNodeDefTree>();
  // a and a1 are plain pointers to definitions inside tree and are valid only as long as it is.
  TQZTuneDataTreeNodeDef* a = nullptr;
  TQZTuneDataTreeNodeDef* a1 = nullptr;
};

TEST_F(TunedVerifyTest, UsageTypesOutsideTheContextFail) {
  // {used, input} allows active only: the unspecified root fails first.
  for (auto* node :
       {tree->RootDef(), static_cast<TQZDataTreeNodeDef*>(a), static_cast<TQZDataTreeNodeDef*>(a1)})
    node->StoreUsageType(utUnspecified);
  // The usage type is checked even though configurable is false; the message speaks of a
  // configurable node all the same.
  EXPECT_EQ(VerifyWith(Ctx({cutUsed, cutInput}), false),
            "Usage type \"" + GetEnumValueCaption(utUnspecified) +
                "\" is not valid for the configurable node \"Root\"");
  // With Root and A now active, A1 is the one definition left unspecified. The next error must
  // therefore name it, which shows that the check reaches the second level.
  tree->RootDef()->StoreUsageType(utActive);
  a->StoreUsageType(utActive);
  // The sub definitions are checked in turn.
  EXPECT_EQ(VerifyWith(Ctx({cutUsed, cutInput}), false),
            "Usage type \"" + GetEnumValueCaption(utUnspecified) +
                "\" is not valid for the configurable node \"A1\"");
  a1->StoreUsageType(utActive);
  EXPECT_EQ(VerifyWith(Ctx({cutUsed, cutInput}), false), testing::kNoError);
}

// The context {unspecified, used} admits both usage types in the table, so a failure can only come
// from the data type. Active does not accept dtNone or dtVariant, while unspecified accepts both.
// With configurable false, active with dtNone passes, as the data type is then not held against
// it.
TEST_F(TunedVerifyTest, ConfigurableUsageTypesCheckTheDataTypes) {
  const struct {
    TQZUsageType usage;
    TQZDataType type;
    bool configurable;
    bool fails;  // with the message naming the usage type and A1
  } cases[] = {
      {utActive, dtNone, true, true},       {utActive, dtNone, false, false},
      {utActive, dtVariant, true, true},    {utActive, dtInteger, true, false},
      {utUnspecified, dtNone, true, false}, {utUnspecified, dtVariant, true, false},
  };
  for (const auto& c : cases) {
    // The tree is shared by all cases. Root and A are put back to unspecified so that A1 alone
    // decides the outcome.
    for (auto* node : {tree->RootDef(), static_cast<TQZDataTreeNodeDef*>(a)})
      node->StoreUsageType(utUnspecified);
    a1->StoreUsageType(c.usage);
    a1->StoreDataType(c.type);
    // dkDiscrete is allowed for active and for unspecified alike, which keeps the data kind from
    // causing a failure.
    a1->StoreDataKind(dkDiscrete);
    const std::string expected = c.fails ? "Usage type \"" + GetEnumValueCaption(c.usage) +
                                               "\" is not valid for the configurable node \"A1\""
                                         : std::string(testing::kNoError);
    EXPECT_EQ(VerifyWith(Ctx({cutUnspecified, cutUsed}), c.configurable), expected)
        << int(c.usage) << " " << int(c.type);
  }
}

TEST_F(TunedVerifyTest, APlainDefinitionIsRefused) {
  Owned<TQZDataTreeNodeDefTree> plain = NewOwned<TQZDataTreeNodeDefTree>();
  Ref<IQZCommonTuneDataTreeNodeDefsVendor> v =
      GetCommonTuneDataTreeNodeDefsVendor(cutCommon, false);
  // A definition of a plain tree lacks an interface the tuned vendor asks for. Verify raises the
  // general unsupported-interface error instead of skipping the node, and the identifier in the
  // text pins down which interface was asked for.
  EXPECT_EQ(ErrorOf([&] { v->Verify(static_cast<IQZDataTreeNodeDef*>(plain->RootDef())); }),
            "Interface with {4B8BB1AD-FB06-4220-832F-D79E8631BC7C} identifier not supported by "
            "the object");
}

// The context set and the configurable flag together select the shared vendor. All the references
// are held until the end, so equal addresses mean one object and not memory used again after a
// release.
TEST(NodeDefVendorsTest, CommonVendorsAreSharedPerPair) {
  RegisterDataModule();
  auto one = GetCommonTuneDataTreeNodeDefsVendor(Ctx({cutUsed}), false);
  auto same = GetCommonTuneDataTreeNodeDefsVendor(Ctx({cutUsed}), false);
  auto flagged = GetCommonTuneDataTreeNodeDefsVendor(Ctx({cutUsed}), true);
  auto other = GetCommonTuneDataTreeNodeDefsVendor(Ctx({cutInput}), false);
  EXPECT_EQ(one.get(), same.get());
  EXPECT_NE(one.get(), flagged.get());
  EXPECT_NE(one.get(), other.get());
  EXPECT_TRUE(flagged->get_UsageTypeConfigurable());
  EXPECT_FALSE(one->get_UsageTypeConfigurable());
  EXPECT_EQ(one->get_ValidContextUsageTypes(), Ctx({cutUsed}));
  // Every definition of a tuned tree gets the tuned extension.
  Ref<IQZExtensionVendors> vendors = one->get_ExtensionVendors();
  // An assertion that ends the test, because the next check reads entry 0.
  ASSERT_EQ(vendors->get_Count(), 1);
  EXPECT_TRUE(SameInterfaceInstance(vendors->VendorAt(0).get(),
                                    GetNullTuneDataTreeNodeDefExtensionVendor().get()));
}

TEST(NodeDefVendorsTest, RequiredComesFromTheDefinition) {
  RegisterDataModule();
  Owned<TQZTuneDataTreeNodeDefTree> tree = NewOwned<TQZTuneDataTreeNodeDefTree>();
  auto* a = static_cast<TQZTuneDataTreeNodeDef*>(tree->RootDef()->SubNodeDefs()->AddDef());
  auto v = GetCommonTuneDataTreeNodeDefsVendor(cutCommon, false);
  // A freshly added definition is not required; setting its usage type to active makes it so. The
  // root is required without any such change, and null is answered with false.
  EXPECT_FALSE(v->GetNodeDefRequired(a));
  a->SetUsageType(utActive);
  EXPECT_TRUE(v->GetNodeDefRequired(a));
  EXPECT_TRUE(v->GetNodeDefRequired(tree->RootTuneDef()));
  EXPECT_FALSE(v->GetNodeDefRequired(nullptr));
}

// A wrapper that replaces one answer.
class TNarrowWrapper : public TQZTuneDataTreeNodeDefsVendorWrapper {
  QZ_CLASS(TNarrowWrapper, TQZTuneDataTreeNodeDefsVendorWrapper)

 public:
  using TQZTuneDataTreeNodeDefsVendorWrapper::TQZTuneDataTreeNodeDefsVendorWrapper;

 protected:
  // Reached through get_ValidUsageTypes of the interface. The questions not overridden here go on
  // to the wrapped vendor.
  TQZUsageTypes GetValidUsageTypes() override { return {utItem}; }
};

// A tuned vendor that answers vendor information (that of the shared empty extension vendor).
class TInformedVendor : public TQZCommonTuneDataTreeNodeDefsVendor {
  QZ_CLASS(TInformedVendor, TQZCommonTuneDataTreeNodeDefsVendor)

 public:
  TInformedVendor() : TQZCommonTuneDataTreeNodeDefsVendor(cutCommon, false) {}
  // Obtained by querying the extension vendor through IUnknown, so it is empty if that vendor does
  // not support the interface.
  Ref<IQZVendorInfo> Info =
      Ref<IUnknown>(GetNullTuneDataTreeNodeDefExtensionVendor().get()).As<IQZVendorInfo>();

 protected:
  // Hands out an interface of another object: querying the answer further leads to the extension
  // vendor, not back to this one. That lets a test recognise where an answer came from. With Info
  // empty, the base class answers as usual.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override {
    if (Info && (iid == IQZVendorInfo::IID || iid == IQZInterfaceInfo::IID))
      return Info->QueryInterface(iid, obj);
    return TQZCommonTuneDataTreeNodeDefsVendor::DoQueryInterface(iid, obj);
  }
};

TEST(NodeDefVendorsTest, WrappersAnswerTheVendorInformationOfTheWrappedVendor) {
  RegisterDataModule();
  Ref<TInformedVendor> informed = Make<TInformedVendor>();
  // Without Info the vendor would fall back to its base class, and the comparisons below would
  // have nothing to compare with.
  ASSERT_TRUE(informed->Info);
  Ref<TNarrowWrapper> w = Make<TNarrowWrapper>(Ref<IQZTuneDataTreeNodeDefsVendor>(
      static_cast<IQZCommonTuneDataTreeNodeDefsVendor*>(informed.get())));
  Ref<IQZTuneDataTreeNodeDefsVendor> intf(static_cast<IQZTuneDataTreeNodeDefsVendor*>(w.get()));
  for (const TGUID& iid : {IQZVendorInfo::IID, IQZInterfaceInfo::IID}) {
    Ref<IUnknown> answer;
    EXPECT_EQ(intf->QueryInterface(iid, answer.put_void()), S_OK);
    // Compares object identity, since the two identifiers may be answered with different interface
    // pointers of the same object.
    EXPECT_TRUE(SameInterfaceInstance(answer.get(), informed->Info.get()));
  }
}

TEST(NodeDefVendorsTest, WrappersPassAnswersOnAndMayReplaceOne) {
  RegisterDataModule();
  auto common = GetCommonTuneDataTreeNodeDefsVendor(Ctx({cutUsed, cutGroup}), true);
  Ref<TNarrowWrapper> w = Make<TNarrowWrapper>(Ref<IQZTuneDataTreeNodeDefsVendor>(common.get()));
  Ref<IQZTuneDataTreeNodeDefsVendor> intf(static_cast<IQZTuneDataTreeNodeDefsVendor*>(w.get()));
  // The context {used, group} stands for active and group, so an answer of item can only come from
  // the override.
  EXPECT_EQ(intf->get_ValidUsageTypes(), TQZUsageTypes({utItem}));
  EXPECT_EQ(intf->get_ValidContextUsageTypes(), Ctx({cutUsed, cutGroup}));
  EXPECT_TRUE(intf->get_UsageTypeConfigurable());
  EXPECT_EQ(intf->get_ExtensionVendors().get(), common->get_ExtensionVendors().get());
  // Vendor information is the wrapped vendor's.
  Ref<IUnknown> mine;
  Ref<IUnknown> theirs;
  // Result codes and pointers are compared with each other, not with fixed values, so the check
  // holds whether or not the shared vendor offers vendor information.
  const HRESULT hrMine = intf->QueryInterface(IQZVendorInfo::IID, mine.put_void());
  const HRESULT hrTheirs = common->QueryInterface(IQZVendorInfo::IID, theirs.put_void());
  EXPECT_EQ(hrMine, hrTheirs);
  EXPECT_EQ(mine.get(), theirs.get());
}

TEST(NodeDefVendorsTest, ControllerVendorFollowsItsController) {
  RegisterDataModule();
  Owned<TQZDataTreeNodeDefTree> controller = NewOwned<TQZDataTreeNodeDefTree>();
  // The null second argument stands for no vendor given, which makes the object choose the shared
  // default checked below.
  Ref<TQZTuneDataTreeNodeDefsControllerVendor> v =
      Make<TQZTuneDataTreeNodeDefsControllerVendor>(controller.get(), nullptr);
  // Without a vendor: the common one of unspecified and used, not configurable.
  EXPECT_EQ(v->get_ValidContextUsageTypes(), cutCommon);
  EXPECT_FALSE(v->get_UsageTypeConfigurable());
  EXPECT_TRUE(SameInterfaceInstance(v->WrappedTune(),
                                    GetCommonTuneDataTreeNodeDefsVendor(cutCommon, false).get()));
  Ref<IUnknown> intf;
  TQZObject* object = nullptr;
  v->GetController(intf, object);
  EXPECT_TRUE(intf);
  EXPECT_EQ(object, controller.get());
  controller.reset();
  // Both variables still hold the first answer, so the empty results show that the call overwrites
  // them once the controller is destroyed.
  v->GetController(intf, object);
  EXPECT_FALSE(intf);
  EXPECT_EQ(object, nullptr);
}

}  // namespace
}  // namespace qz
