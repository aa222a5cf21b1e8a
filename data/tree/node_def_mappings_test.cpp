#include "data/tree/node_def_mappings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/base/interfaces.h"
#include "core/testing/error_of.h"
#include "data/data_module.h"
#include "data/extensions/testing/extension_fixtures.h"
#include "data/tree/output_node_defs.h"
#include "data/tree/testing/node_fixtures.h"

namespace qz {
namespace {

using testing::AddNodeDef;
using testing::ErrorOf;
using testing::InfoOf;

const TQZUsageTypes kAllUsages = {utUnspecified, utActive,      utPredicted, utGroup,
                                  utValue,       utTransaction, utItem};

// Source Root{Order{Id}, Total}; output Root{Order{Id}, Total}.
struct NodeDefMappingsTest : ::testing::Test {
  void SetUp() override {
    RegisterDataModule();
    order = AddNodeDef(source->RootDef(), "Order", dtNone);
    id = AddNodeDef(order, "Id", dtInteger);
    total = AddNodeDef(source->RootDef(), "Total", dtFloat);
    total->SetDefaultUsageType(utValue);
    output->SetVendor(GetOutputDataTreeNodeDefsVendor(kAllUsages, true).get());
    outOrder =
        static_cast<TQZOutputDataTreeNodeDef*>(AddNodeDef(output->RootDef(), "Order", dtNone));
    outTotal =
        static_cast<TQZOutputDataTreeNodeDef*>(AddNodeDef(output->RootDef(), "Total", dtFloat));
  }
  Owned<TQZDataTreeNodeDefTree> source = NewOwned<TQZDataTreeNodeDefTree>();
  Owned<TQZOutputDataTreeNodeDefTree> output = NewOwned<TQZOutputDataTreeNodeDefTree>();
  TQZDataTreeNodeDef* order = nullptr;
  TQZDataTreeNodeDef* id = nullptr;
  TQZDataTreeNodeDef* total = nullptr;
  TQZOutputDataTreeNodeDef* outOrder = nullptr;
  TQZOutputDataTreeNodeDef* outTotal = nullptr;
};

TEST_F(NodeDefMappingsTest, SourceNamesArePathsForRootTargetsOnly) {
  Ref<IQZDataTreeNodeInfoMappingTarget> rootMapping = NodeDefMappingOf(output->RootDef());
  rootMapping->SetSource(InfoOf(order), nullptr);
  EXPECT_EQ(rootMapping->get_SourceName(), "Root/Order");
  Ref<IQZDataTreeNodeInfoMappingTarget> inner = NodeDefMappingOf(outOrder);
  inner->SetSource(InfoOf(order), nullptr);
  EXPECT_EQ(inner->get_SourceName(), "Order");
  // A root target over the source root stores its plain name.
  rootMapping->SetSource(InfoOf(source->RootDef()), nullptr);
  EXPECT_EQ(rootMapping->get_SourceName(), "Root");
}

TEST_F(NodeDefMappingsTest, SourceIndexAndNameFollowTheLiveSource) {
  Ref<IQZDataTreeNodeDefMappingExtension> e = NodeDefMappingExtensionOf(outTotal);
  EXPECT_EQ(e->get_SourceIndex(), -1);
  EXPECT_FALSE(e->get_Source());
  e->get_Mapping()->SetSource(InfoOf(total), nullptr);
  EXPECT_EQ(e->get_SourceIndex(), 1);
  total->SetName("Sum");
  EXPECT_EQ(e->get_Mapping()->get_SourceName(), "Sum");
  // Once the source is gone the last name stays.
  source->RootDef()->SubNodeDefs()->Delete(1);
  EXPECT_FALSE(e->get_Source());
  EXPECT_EQ(e->get_SourceIndex(), -1);
  EXPECT_EQ(e->get_Mapping()->get_SourceName(), "Sum");
}

TEST_F(NodeDefMappingsTest, IncompatibleSourceRaisesAndKeepsTheOldOne) {
  Ref<IQZDataTreeNodeInfoMappingTarget> m = NodeDefMappingOf(outTotal);
  m->SetSource(InfoOf(total), nullptr);
  EXPECT_EQ(ErrorOf([&] { m->SetSource(InfoOf(order), nullptr); }),
            "Total node type is not compatible with Order source node type");
  EXPECT_TRUE(SameInterfaceInstance(m->get_Source().get(), InfoOf(total)));
  // An Integer source suits a Float target.
  m->SetSource(InfoOf(id), nullptr);
  EXPECT_TRUE(SameInterfaceInstance(m->get_Source().get(), InfoOf(id)));
  // Nil unbinds.
  m->SetSource(nullptr, nullptr);
  EXPECT_FALSE(m->get_Source());
  EXPECT_EQ(m->get_SourceName(), "");
}

TEST_F(NodeDefMappingsTest, TargetIsReadOnly) {
  Ref<IQZDataTreeNodeInfoMappingTarget> m = NodeDefMappingOf(outTotal);
  EXPECT_TRUE(SameInterfaceInstance(m->get_Target().get(), InfoOf(outTotal)));
  EXPECT_EQ(ErrorOf([&] { m->set_Target(InfoOf(total)); }), "Target property is read-only");
}

TEST_F(NodeDefMappingsTest, OutputVendorsAreSharedPerPair) {
  auto one = GetOutputDataTreeNodeDefsVendor(kAllUsages, true);
  EXPECT_EQ(one.get(), GetOutputDataTreeNodeDefsVendor(kAllUsages, true).get());
  EXPECT_NE(one.get(), GetOutputDataTreeNodeDefsVendor(kAllUsages, false).get());
  EXPECT_NE(one.get(), GetOutputDataTreeNodeDefsVendor({utActive}, true).get());
  EXPECT_TRUE(one->get_DefaultUsageTypeConfigurable());
  EXPECT_EQ(one->get_ValidUsageTypes(), kAllUsages);
}

TEST_F(NodeDefMappingsTest, DefaultUsageFollowsTheSourceUnlessTheUserSetIt) {
  const struct {
    bool configurable;
    TQZItemOriginType origin;
    TQZUsageType expected;
  } cases[] = {
      {true, iotCustom, utItem},
      {true, iotUnspecified, utValue},
      {false, iotCustom, utValue},
  };
  int n = 0;
  for (const auto& c : cases) {
    output->SetVendor(GetOutputDataTreeNodeDefsVendor(kAllUsages, c.configurable).get());
    TQZOutputDataTreeNodeDef* def = static_cast<TQZOutputDataTreeNodeDef*>(
        AddNodeDef(output->RootDef(), "D" + std::to_string(n++), dtFloat));
    def->StoreOriginType(c.origin);
    def->StoreDefaultUsageType(utItem);
    NodeDefMappingOf(def)->SetSource(InfoOf(total), nullptr);
    EXPECT_EQ(def->DefaultUsageType(), c.expected) << c.configurable << " " << int(c.origin);
  }
}

TEST_F(NodeDefMappingsTest, InitTakesTheSourcesPropertiesAndBinds) {
  TQZOutputDataTreeNodeDef* def =
      static_cast<TQZOutputDataTreeNodeDef*>(AddNodeDef(output->RootDef(), "X", dtString));
  NodeDefMappingOf(def)->Init(InfoOf(total), true, false);
  EXPECT_EQ(def->DataType(), dtFloat);
  EXPECT_EQ(def->DefaultUsageType(), utValue);
  EXPECT_TRUE(SameInterfaceInstance(NodeDefMappingOf(def)->get_Source().get(), InfoOf(total)));
}

TEST_F(NodeDefMappingsTest, OnlyDefinitionsWithSomethingOfTheirOwnAreStored) {
  NodeDefMappingOf(outTotal)->SetSource(InfoOf(total), nullptr);
  EXPECT_FALSE(outTotal->StoreItem());
  outTotal->StoreOriginType(iotCustom);
  EXPECT_TRUE(outTotal->StoreItem());
  outTotal->StoreOriginType(iotPattern);
  EXPECT_TRUE(outTotal->StoreItem());
  outTotal->StoreOriginType(iotUnspecified);
  EXPECT_FALSE(outTotal->StoreItem());
  // Something beside the mapping: stored.
  Owned<TQZOutputDataTreeNodeDefTree> more = NewOwned<TQZOutputDataTreeNodeDefTree>();
  Ref<testing::TTestOutputNodeDefsVendor> vendor = Make<testing::TTestOutputNodeDefsVendor>(
      std::vector<Ref<IQZExtensionVendor>>{testing::MakeTestNodeDefExtensionVendor()});
  more->SetVendor(static_cast<IQZOutputDataTreeNodeDefsVendor*>(vendor.get()));
  ASSERT_TRUE(more->OutputVendor());
  auto* def = static_cast<TQZOutputDataTreeNodeDef*>(AddNodeDef(more->RootDef(), "Total", dtFloat));
  NodeDefMappingOf(def)->SetSource(InfoOf(total), nullptr);
  EXPECT_TRUE(def->StoreItem());
  // A definition without a mapping extension is refused by the lookup.
  Owned<TQZOutputDataTreeNodeDefTree> bare = NewOwned<TQZOutputDataTreeNodeDefTree>();
  Ref<testing::TTestNodeDefsVendor> plain = Make<testing::TTestNodeDefsVendor>(
      std::vector<Ref<IQZExtensionVendor>>{testing::MakeTestNodeDefExtensionVendor()});
  bare->SetVendor(static_cast<IQZDataTreeNodeDefsVendor*>(plain.get()));
  EXPECT_FALSE(bare->OutputVendor());
}

// A mapping vendor of plain definitions: each carries the base mapping extension.
class TPlainMappingVendor : public TQZDataTreeNodeDefsMappingVendor {
  QZ_CLASS(TPlainMappingVendor, TQZDataTreeNodeDefsMappingVendor)

 public:
  TPlainMappingVendor() : TQZDataTreeNodeDefsMappingVendor(kAllUsages) {}

 protected:
  Ref<IQZExtensionVendor> GetMappingExtensionVendor() override {
    return Ref<IQZExtensionVendor>(static_cast<IQZDataTreeNodeDefMappingExtensionVendor*>(
        Make<TQZDataTreeNodeDefMappingExtensionVendor>().get()));
  }
};

// A recursive Init builds the subtree through the mappings of the definitions it appends, of
// whatever class they are: every sub definition is bound to its source.
TEST_F(NodeDefMappingsTest, ARecursiveInitBindsThePlainDefinitionsOfAMappingVendor) {
  Owned<TQZDataTreeNodeDefTree> plain = NewOwned<TQZDataTreeNodeDefTree>();
  Ref<TPlainMappingVendor> vendor = Make<TPlainMappingVendor>();
  plain->SetVendor(static_cast<IQZDataTreeNodeDefsMappingVendor*>(vendor.get()));
  NodeDefMappingOf(plain->RootDef())->Init(InfoOf(source->RootDef()), false, true);
  TQZDataTreeNodeDefs* subs = plain->RootDef()->SubNodeDefs();
  ASSERT_EQ(subs->GetCount(), 2);
  ASSERT_EQ(subs->NodeDefAtIndex(0)->SubNodeDefs()->GetCount(), 1);
  const struct {
    TQZDataTreeNodeDef* def;
    TQZDataTreeNodeDef* source;
  } cases[] = {{plain->RootDef(), source->RootDef()},
               {subs->NodeDefAtIndex(0), order},
               {subs->NodeDefAtIndex(0)->SubNodeDefs()->NodeDefAtIndex(0), id},
               {subs->NodeDefAtIndex(1), total}};
  for (const auto& c : cases) {
    Ref<IQZDataTreeNodeInfoMappingTarget> m = NodeDefMappingOf(c.def);
    EXPECT_TRUE(SameInterfaceInstance(m->get_Source().get(), InfoOf(c.source))) << c.source->Name();
    EXPECT_EQ(m->get_SourceName(), c.source->Name());
    EXPECT_EQ(c.def->Name(), c.source->Name());
  }
}

// An output vendor whose definitions carry the given extensions and no mapping.
class TUnmappedOutputVendor : public TQZOutputDataTreeNodeDefsVendor {
  QZ_CLASS(TUnmappedOutputVendor, TQZOutputDataTreeNodeDefsVendor)

 public:
  explicit TUnmappedOutputVendor(Ref<IQZExtensionVendor> vendor)
      : TQZOutputDataTreeNodeDefsVendor(kAllUsages, false), fVendor(std::move(vendor)) {}

 protected:
  void GetNodeDefExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) override {
    vendors.push_back(fVendor);
  }

 private:
  Ref<IQZExtensionVendor> fVendor;
};

// Extensions that store nothing are rebuilt with the definition from its source: not saved,
// with or without a mapping. Stored content without a mapping is refused by the lookup.
TEST_F(NodeDefMappingsTest, ExtensionsThatStoreNothingLeaveTheDefinitionUnsaved) {
  testing::RegisterTestExtensionClasses();
  const struct {
    const char* what;
    Ref<IQZExtensionVendor> vendor;
    std::string error;  // kNoError: not saved
  } cases[] = {
      {"nothing stored", testing::MakeTestNodeDefExtensionVendor(), testing::kNoError},
      {"settings",
       Ref<IQZExtensionVendor>(static_cast<testing::IQZTestSettingsVendor*>(
           Make<testing::TTestSettingsVendor>().get())),
       "No extension for {9B87F9B2-0B38-419B-9B54-BEE0F356C8E1} base identifier found"},
  };
  for (const auto& c : cases) {
    Owned<TQZOutputDataTreeNodeDefTree> tree = NewOwned<TQZOutputDataTreeNodeDefTree>();
    Ref<TUnmappedOutputVendor> vendor = Make<TUnmappedOutputVendor>(c.vendor);
    tree->SetVendor(static_cast<IQZOutputDataTreeNodeDefsVendor*>(vendor.get()));
    ASSERT_TRUE(tree->OutputVendor()) << c.what;
    auto* def = static_cast<TQZOutputDataTreeNodeDef*>(AddNodeDef(tree->RootDef(), "X", dtFloat));
    ASSERT_EQ(def->GetExtensions()->get_Count(), 1) << c.what;
    bool stored = true;
    EXPECT_EQ(ErrorOf([&] { stored = def->StoreItem(); }), c.error) << c.what;
    if (c.error == testing::kNoError) {
      EXPECT_FALSE(stored) << c.what;
    }
  }
}

TEST(ChainedUpdateModeTest, QueryAnswersSelectTheMode) {
  std::vector<Ref<IQZExtension>> none;
  std::vector<Ref<IQZExtension>> some{Ref<IQZExtension>(
      static_cast<IQZDataTreeNodeDefExtension*>(Make<TQZDataTreeNodeDefExtension>().get()))};
  EXPECT_EQ(DecideChainedUpdateMode(nullptr, none, nullptr), ecqmChange);
  EXPECT_EQ(DecideChainedUpdateMode(nullptr, some, nullptr), ecqmIgnore);
  const struct {
    TQZMessageQueryResult answer;
    TQZSourceExtensionChangeQueryMode mode;
  } cases[] = {{mqrYes, ecqmSynchronize},
               {mqrNo, ecqmIgnore},
               {mqrCancel, ecqmCancel},
               {static_cast<TQZMessageQueryResult>(3), ecqmChange}};
  for (const auto& c : cases) {
    std::string asked;
    Ref<IQZMessageQueryDelegate> q = testing::MakeTestMessageQuery([&](const std::string& m) {
      asked = m;
      return c.answer;
    });
    EXPECT_EQ(DecideChainedUpdateMode(nullptr, some, q.get()), c.mode) << int(c.answer);
    EXPECT_EQ(asked.rfind("The following configured extensions differ", 0), 0u) << asked;
  }
  bool asked = false;
  Ref<IQZMessageQueryDelegate> unasked = testing::MakeTestMessageQuery([&](const std::string&) {
    asked = true;
    return mqrCancel;
  });
  EXPECT_EQ(DecideChainedUpdateMode(nullptr, none, unasked.get()), ecqmChange);
  EXPECT_FALSE(asked);
}

}  // namespace
}  // namespace qz
