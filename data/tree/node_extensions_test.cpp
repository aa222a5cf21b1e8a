#include "data/tree/node_extensions.h"

#include <gtest/gtest.h>

#include "core/base/interfaces.h"
#include "core/testing/error_of.h"
#include "data/data_module.h"
#include "data/tree/node_def_vendors.h"
#include "data/tree/testing/node_fixtures.h"

namespace qz {
namespace {

using testing::MakeTestNodeDefExtensionVendor;
using testing::MakeTestNodeDefsVendor;
using testing::TTestTuneTree;

struct NodeExtensionsTest : ::testing::Test {
  void SetUp() override { RegisterDataModule(); }
  TQZDataTreeNodeDef* AddLeaf(TQZDataTreeNodeDefTree* t, std::string_view name) {
    TQZDataTreeNodeDef* node = t->RootDef()->SubNodeDefs()->AddDef();
    node->SetName(name);
    return node;
  }
  Owned<TQZDataTreeNodeDefTree> tree = NewOwned<TQZDataTreeNodeDefTree>();
};

TEST_F(NodeExtensionsTest, ExtensionsReachTheirNodeWhileItLives) {
  Ref<IQZDataTreeNodeDefsVendor> vendor =
      MakeTestNodeDefsVendor({MakeTestNodeDefExtensionVendor()});
  tree->SetVendor(vendor.get());
  TQZDataTreeNodeDef* a = AddLeaf(tree.get(), "A");
  Ref<IQZDataTreeNodeDefExtension> e = FindNodeExtension<IQZDataTreeNodeDefExtension>(a);
  ASSERT_TRUE(e);
  Ref<IQZDataTreeNodeInfo> info;
  Ref<IQZDataTreeNodeDef> def;
  e->GetNodeInfo(info);
  e->GetNodeDef(def);
  ASSERT_TRUE(info);
  ASSERT_TRUE(def);
  EXPECT_EQ(info->get_Name(), "A");
  EXPECT_TRUE(SameInterfaceInstance(def.get(), static_cast<IQZDataTreeNodeDef*>(a)));
  info = nullptr;
  def = nullptr;

  tree->RootDef()->SubNodeDefs()->Delete(0);
  e->GetNodeInfo(info);
  e->GetNodeDef(def);
  EXPECT_FALSE(info);
  EXPECT_FALSE(def);
}

TEST_F(NodeExtensionsTest, AccessReferenceAnswersOnlyWhileTheExtensionLives) {
  Ref<IQZExtensionAccessReference> access;
  {
    Ref<TQZDataTreeNodeDefExtension> e = Make<TQZDataTreeNodeDefExtension>();
    Ref<IQZExtensionAccessReference> r = e->GetExtensionAccessReference();
    Ref<IQZDataTreeNodeInfoExtensionAccessReference> typed =
        r.As<IQZDataTreeNodeInfoExtensionAccessReference>();
    ASSERT_TRUE(typed);
    Ref<IQZDataTreeNodeInfoExtension> target;
    typed->GetNodeInfoExtension(target);
    EXPECT_TRUE(target);
    EXPECT_TRUE(r.As<IQZDataTreeNodeInfoExtension>());
    access = r;
  }
  EXPECT_FALSE(access.As<IQZDataTreeNodeInfoExtension>());
  Ref<IQZDataTreeNodeInfoExtension> target;
  access.As<IQZDataTreeNodeInfoExtensionAccessReference>()->GetNodeInfoExtension(target);
  EXPECT_FALSE(target);
}

TEST_F(NodeExtensionsTest, TunedExtensionsAnswerTheirOwnAccessReference) {
  Ref<TQZTuneDataTreeNodeDefExtension> e = Make<TQZTuneDataTreeNodeDefExtension>();
  Ref<IQZTuneDataTreeNodeDefExtensionAccessReference> r =
      e->GetExtensionAccessReference().As<IQZTuneDataTreeNodeDefExtensionAccessReference>();
  ASSERT_TRUE(r);
  Ref<IQZTuneDataTreeNodeDefExtension> target;
  r->GetTuneExtension(target);
  EXPECT_TRUE(
      SameInterfaceInstance(target.get(), static_cast<IQZTuneDataTreeNodeDefExtension*>(e.get())));
  r->InitTuneExtension();
}

TEST_F(NodeExtensionsTest, NodesOfATunedTreeShareTheNullExtension) {
  Owned<TTestTuneTree> tuned = NewOwned<TTestTuneTree>();
  Ref<IQZCommonTuneDataTreeNodeDefsVendor> vendor =
      GetCommonTuneDataTreeNodeDefsVendor(kCommonContextUsageTypes, false);
  tuned->SetVendor(vendor.get());
  TQZDataTreeNodeDef* a = AddLeaf(tuned.get(), "A");
  TQZDataTreeNodeDef* b = AddLeaf(tuned.get(), "B");
  Ref<IQZTuneDataTreeNodeDefExtension> ea = FindNodeExtension<IQZTuneDataTreeNodeDefExtension>(a);
  Ref<IQZTuneDataTreeNodeDefExtension> eb = FindNodeExtension<IQZTuneDataTreeNodeDefExtension>(b);
  ASSERT_TRUE(ea);
  EXPECT_TRUE(SameInterfaceInstance(ea.get(), eb.get()));
  EXPECT_TRUE(SameInterfaceInstance(ea.get(), GetNullTuneDataTreeNodeDefExtension().get()));
  Ref<IQZTuneDataTreeNodeDef> def;
  ea->GetTuneNodeDef(def);
  EXPECT_FALSE(def);
  Ref<IQZDataTreeNodeInfo> info;
  ea->GetNodeInfo(info);
  EXPECT_FALSE(info);
  // The vendor creates nothing new.
  Ref<IQZExtensionVendor> nullVendor(GetNullTuneDataTreeNodeDefExtensionVendor().get());
  EXPECT_TRUE(
      SameInterfaceInstance(nullVendor->GetExtensionFactory()->CreateExtension().get(), ea.get()));
}

TEST_F(NodeExtensionsTest, GetNodeExtensionRaisesForNoneAndSeveral) {
  TQZDataTreeNodeDef* a = AddLeaf(tree.get(), "A");
  EXPECT_EQ(testing::ErrorOf([&] { GetNodeExtension<IQZDataTreeNodeDefExtension>(a); }),
            "No extension for {C59B0CDC-E670-4E06-907A-5B4EACEBEEBB} base identifier found");
  Owned<TQZDataTreeNodeDefTree> two = NewOwned<TQZDataTreeNodeDefTree>();
  Ref<IQZDataTreeNodeDefsVendor> vendor = MakeTestNodeDefsVendor(
      {MakeTestNodeDefExtensionVendor(),
       Ref<IQZExtensionVendor>(GetNullTuneDataTreeNodeDefExtensionVendor().get())});
  two->SetVendor(vendor.get());
  TQZDataTreeNodeDef* b = AddLeaf(two.get(), "B");
  EXPECT_EQ(testing::ErrorOf([&] { GetNodeExtension<IQZDataTreeNodeDefExtension>(b); }),
            "There are several extensions for {C59B0CDC-E670-4E06-907A-5B4EACEBEEBB} base "
            "identifier");
  EXPECT_TRUE(GetNodeExtension<IQZTuneDataTreeNodeDefExtension>(b));
}

}  // namespace
}  // namespace qz
