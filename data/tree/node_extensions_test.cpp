/*
 * Tests how extensions attach to data tree nodes: a lookup by interface on a node, the way back
 * from an extension to its node, and what the vendors' factories hand out. Where a tree gets a
 * vendor, the vendor is set before the nodes are added and the extension is then looked up on a
 * node. ProductsOf takes a vendor through the factory of each level its interface has and collects
 * the results, so the vendor tests only have to compare products. Further tests cover extensions
 * that outlive their node, access references that outlive their extension, and lookups that raise.
 */
#include "data/tree/node_extensions.h"

#include <gtest/gtest.h>

#include "core/base/interfaces.h"
#include "core/registry/service_wrappers.h"
#include "core/testing/error_of.h"
#include "data/data_module.h"
#include "data/tree/node_def_mappings.h"
#include "data/tree/node_def_vendors.h"
#include "data/tree/testing/node_fixtures.h"
#include "data/tree/tune_data_tree.h"
#include "data/tree/tune_node_def_mapping.h"

namespace qz {
namespace {

using testing::MakeTestNodeDefExtensionVendor;
using testing::MakeTestNodeDefsVendor;

// GoogleTest builds a new fixture for each test, so a tree changed by one test is not seen by the
// next.
struct NodeExtensionsTest : ::testing::Test {
  void SetUp() override { RegisterDataModule(); }
  // The node belongs to the root's collection. The returned pointer owns nothing and is good only
  // until that node is deleted.
  TQZDataTreeNodeDef* AddLeaf(TQZDataTreeNodeDefTree* t, std::string_view name) {
    TQZDataTreeNodeDef* node = t->RootDef()->SubNodeDefs()->AddDef();
    node->SetName(name);
    return node;
  }
  // Has no vendor until a test sets one; the lookup that must raise for a missing extension
  // depends on this.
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
  // Both references are dropped before the deletion, so the test itself no longer holds the node
  // through them.
  info = nullptr;
  def = nullptr;

  // Index 0 is A, the only sub node. The extension e stays referenced here and so outlives its
  // node; from now on it must answer null for both interfaces instead of a pointer to the deleted
  // node.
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
    // The reference also answers the extension's interface directly, by passing the query on to
    // its live target.
    EXPECT_TRUE(r.As<IQZDataTreeNodeInfoExtension>());
    // Whatever holds the extension itself is local to this block. Leaving the block therefore ends
    // the extension, while the reference lives on in access.
    access = r;
  }
  EXPECT_FALSE(access.As<IQZDataTreeNodeInfoExtension>());
  Ref<IQZDataTreeNodeInfoExtension> target;
  // The reference still answers its own interface after the extension has gone; just the target it
  // hands out is null.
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
  // Nothing is compared afterwards: the call passes as long as it raises no exception.
  r->InitTuneExtension();
}

TEST_F(NodeExtensionsTest, NodesOfATunedTreeShareTheNullExtension) {
  Owned<TQZTuneDataTreeNodeDefTree> tuned = NewOwned<TQZTuneDataTreeNodeDefTree>();
  Ref<IQZCommonTuneDataTreeNodeDefsVendor> vendor =
      GetCommonTuneDataTreeNodeDefsVendor(cutCommon, false);
  tuned->SetVendor(vendor.get());
  TQZDataTreeNodeDef* a = AddLeaf(tuned.get(), "A");
  TQZDataTreeNodeDef* b = AddLeaf(tuned.get(), "B");
  Ref<IQZTuneDataTreeNodeDefExtension> ea = FindNodeExtension<IQZTuneDataTreeNodeDefExtension>(a);
  Ref<IQZTuneDataTreeNodeDefExtension> eb = FindNodeExtension<IQZTuneDataTreeNodeDefExtension>(b);
  ASSERT_TRUE(ea);
  // A and B get one and the same object, so it cannot belong to either node. That is why it
  // answers null for the node definition and the node info below.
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
  // Its class vendor is the null vendor, found by the vendor's GUID as every extension's.
  EXPECT_TRUE(SameInterfaceInstance(GetVendor(ea.get()).get(), nullVendor.get()));
  EXPECT_EQ(GetVendorGuid(ea.get()), IQZNullTuneDataTreeNodeDefExtensionVendor::IID);
}

TEST_F(NodeExtensionsTest, GetNodeExtensionRaisesForNoneAndSeveral) {
  TQZDataTreeNodeDef* a = AddLeaf(tree.get(), "A");
  // The fixture's tree has no vendor, so node A has no extension to find.
  EXPECT_EQ(testing::ErrorOf([&] { GetNodeExtension<IQZDataTreeNodeDefExtension>(a); }),
            "No extension for {C59B0CDC-E670-4E06-907A-5B4EACEBEEBB} base identifier found");
  Owned<TQZDataTreeNodeDefTree> two = NewOwned<TQZDataTreeNodeDefTree>();
  // Both vendors give an extension that answers the definition interface, so a lookup by that
  // interface finds two and has to raise rather than pick one.
  Ref<IQZDataTreeNodeDefsVendor> vendor = MakeTestNodeDefsVendor(
      {MakeTestNodeDefExtensionVendor(),
       Ref<IQZExtensionVendor>(GetNullTuneDataTreeNodeDefExtensionVendor().get())});
  two->SetVendor(vendor.get());
  TQZDataTreeNodeDef* b = AddLeaf(two.get(), "B");
  EXPECT_EQ(testing::ErrorOf([&] { GetNodeExtension<IQZDataTreeNodeDefExtension>(b); }),
            "There are several extensions for {C59B0CDC-E670-4E06-907A-5B4EACEBEEBB} base "
            "identifier");
  // The tuned interface is answered by just one of the two extensions, the null one, so the same
  // node gives a clear result when asked more narrowly.
  EXPECT_TRUE(GetNodeExtension<IQZTuneDataTreeNodeDefExtension>(b));
}

// Every level of a vendor answers the vendor itself as its factory, and each factory creates
// the vendor's product through the interface of its level.
template <class Vendor, Interface VendorIntf>
Ref<VendorIntf> MakeVendor() {
  // The temporary from Make lives to the end of the full expression, so the returned reference has
  // taken its own count before the temporary drops its one.
  return Ref<VendorIntf>(static_cast<VendorIntf*>(Make<Vendor>().get()));
}

// The product of each level's factory, answering the level's interface (nil when it is none).
struct TLevelProducts {
  // Held as IUnknown so that products of different levels can be listed together, compared by
  // identity and asked for further interfaces.
  Ref<IUnknown> info, def, tune, mapping;
};

// The bases of VendorIntf choose the levels at compile time. For the plain info vendor just info
// is filled; for a tuned vendor info, def and tune are, and mapping stays null. A discarded branch
// is not instantiated, so an interface lacking that level's getter still compiles.
template <Interface VendorIntf>
TLevelProducts ProductsOf(const Ref<VendorIntf>& vendor) {
  TLevelProducts p;
  Ref<IQZDataTreeNodeInfoExtensionFactory> info = vendor->GetNodeInfoExtensionFactory();
  EXPECT_TRUE(SameInterfaceInstance(info.get(), vendor.get()));
  p.info = Ref<IUnknown>(info->CreateNodeInfoExtension().get());
  if constexpr (std::is_base_of_v<IQZDataTreeNodeDefExtensionVendor, VendorIntf>) {
    Ref<IQZDataTreeNodeDefExtensionFactory> def = vendor->GetNodeDefExtensionFactory();
    EXPECT_TRUE(SameInterfaceInstance(def.get(), vendor.get()));
    p.def = Ref<IUnknown>(def->CreateNodeDefExtension().get());
  }
  if constexpr (std::is_base_of_v<IQZTuneDataTreeNodeDefExtensionVendor, VendorIntf>) {
    Ref<IQZTuneDataTreeNodeDefExtensionFactory> tune = vendor->GetTuneNodeDefExtensionFactory();
    EXPECT_TRUE(SameInterfaceInstance(tune.get(), vendor.get()));
    p.tune = Ref<IUnknown>(tune->CreateTuneNodeDefExtension().get());
  }
  if constexpr (std::is_base_of_v<IQZDataTreeNodeDefMappingExtensionVendor, VendorIntf>) {
    Ref<IQZDataTreeNodeDefMappingExtensionFactory> mapping =
        vendor->GetNodeDefMappingExtensionFactory();
    EXPECT_TRUE(SameInterfaceInstance(mapping.get(), vendor.get()));
    p.mapping = Ref<IUnknown>(mapping->CreateNodeDefMappingExtension().get());
  }
  // The factory of the generic level is the same object.
  EXPECT_TRUE(SameInterfaceInstance(vendor->GetExtensionFactory().get(), vendor.get()));
  return p;
}

TEST_F(NodeExtensionsTest, EveryLevelOfAVendorCreatesItsProduct) {
  {
    TLevelProducts p = ProductsOf(
        MakeVendor<TQZDataTreeNodeInfoExtensionVendor, IQZDataTreeNodeInfoExtensionVendor>());
    ASSERT_TRUE(p.info);
    EXPECT_TRUE(p.info.As<IQZDataTreeNodeInfoExtension>());
    // The info vendor's product must stop at its own level and not answer the definition
    // interface.
    EXPECT_FALSE(p.info.As<IQZDataTreeNodeDefExtension>());
  }
  {
    TLevelProducts p = ProductsOf(
        MakeVendor<TQZDataTreeNodeDefExtensionVendor, IQZDataTreeNodeDefExtensionVendor>());
    ASSERT_TRUE(p.info && p.def);
    EXPECT_FALSE(SameInterfaceInstance(p.info.get(), p.def.get()));  // one new each
    // The info factory is the lowest level, yet it makes the vendor's own product, which answers
    // the wider definition interface too.
    EXPECT_TRUE(p.info.As<IQZDataTreeNodeDefExtension>());
  }
  {
    TLevelProducts p = ProductsOf(
        MakeVendor<TQZTuneDataTreeNodeDefExtensionVendor, IQZTuneDataTreeNodeDefExtensionVendor>());
    ASSERT_TRUE(p.tune);
    EXPECT_TRUE(p.info.As<IQZTuneDataTreeNodeDefExtension>());
  }
  // The mapping vendors: the plain, the output and the tuned mapping extension.
  {
    TLevelProducts p = ProductsOf(MakeVendor<TQZDataTreeNodeDefMappingExtensionVendor,
                                             IQZDataTreeNodeDefMappingExtensionVendor>());
    ASSERT_TRUE(p.mapping);
    EXPECT_TRUE(p.info.As<IQZDataTreeNodeDefMappingExtension>());
  }
  {
    TLevelProducts p = ProductsOf(MakeVendor<TQZOutputDataTreeNodeDefMappingExtensionVendor,
                                             IQZOutputDataTreeNodeDefMappingExtensionVendor>());
    ASSERT_TRUE(p.mapping);
    EXPECT_TRUE(p.mapping.As<IQZOutputDataTreeNodeDefMappingExtension>());
    // The product of the definition level is asked for the output mapping interface, which shows
    // that a lower level does not fall back to a plain extension.
    EXPECT_TRUE(p.def.As<IQZOutputDataTreeNodeDefMappingExtension>());
  }
  {
    // This vendor comes from a function as a generic extension vendor, so its typed interface has
    // to be queried before ProductsOf can see the mapping level.
    Ref<IQZExtensionVendor> shared = TuneDataTreeNodeDefMappingExtensionVendor();
    Ref<IQZTuneDataTreeNodeDefMappingExtensionVendor> vendor =
        shared.As<IQZTuneDataTreeNodeDefMappingExtensionVendor>();
    ASSERT_TRUE(vendor);
    TLevelProducts p = ProductsOf(vendor);
    ASSERT_TRUE(p.mapping);
    EXPECT_TRUE(p.mapping.As<IQZTuneDataTreeNodeDefMappingExtension>());
    EXPECT_TRUE(p.info.As<IQZTuneDataTreeNodeDefMappingExtension>());
  }
}

TEST_F(NodeExtensionsTest, TheNullVendorAnswersTheSharedExtensionOnEveryLevel) {
  Ref<IQZTuneDataTreeNodeDefExtensionVendor> vendor = GetNullTuneDataTreeNodeDefExtensionVendor();
  Ref<IQZNullTuneDataTreeNodeDefExtension> shared = GetNullTuneDataTreeNodeDefExtension();
  TLevelProducts p = ProductsOf(vendor);
  // An ordinary vendor makes a new object for each call, whereas here three calls on three levels
  // must give back the one shared object.
  for (const Ref<IUnknown>& made : {p.info, p.def, p.tune})
    EXPECT_TRUE(SameInterfaceInstance(made.get(), shared.get()));
  EXPECT_TRUE(Ref<IUnknown>(vendor.get()).As<IQZNullTuneDataTreeNodeDefExtensionVendor>());
}

// The extension classes with a stored form of their own: each has a scheme type named after it.
TEST_F(NodeExtensionsTest, MappingExtensionsHaveSchemeTypesOfTheirOwn) {
  // Pairs each published scheme type with the name it must carry; the name is also printed when
  // the type is null, to show which row failed.
  const struct {
    Ref<IQZConfigSchemeType> type;
    const char* name;
  } cases[] = {
      {TQZDataTreeNodeDefMappingExtension::PublishedSchemeType(),
       "TQZDataTreeNodeDefMappingExtension"},
      {TQZOutputDataTreeNodeDefMappingExtension::PublishedSchemeType(),
       "TQZOutputDataTreeNodeDefMappingExtension"},
      {TQZTuneDataTreeNodeDefMappingExtension::PublishedSchemeType(),
       "TQZTuneDataTreeNodeDefMappingExtension"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.type) << c.name;
    EXPECT_EQ(c.type->get_Name(), c.name);
  }
  // The output mapping stores what the mapping extension stores; the tuned one stores nothing.
  EXPECT_FALSE(TQZOutputDataTreeNodeDefMappingExtension::PublishedSchemeType()->IsEmpty());
  EXPECT_TRUE(TQZTuneDataTreeNodeDefMappingExtension::PublishedSchemeType()->IsEmpty());
}

}  // namespace
}  // namespace qz
