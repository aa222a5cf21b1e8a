/*
 * Checks how trees of data node definitions behave, both through the node and collection objects
 * and through the interfaces they answer. The fixture builds a six-node tree whose collections can
 * be told to raise from their change notifications; the tests alter it, or a second tree, and read
 * back tokens, names, paths and stored settings. Small subclasses declared first supply the
 * failing notifications, a vendor that offers nothing, and a node kind with interfaces of its own.
 * The failure switch is static and so shared between tests, which is why the fixture clears it
 * before and after each one. Nodes belong to their tree, so the raw node pointers held here are
 * good only until the node is deleted.
 */
#include "data/tree/node_infos.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "config/config_tree.h"
#include "core/registry/scopes.h"
#include "core/testing/error_of.h"
#include "data/data_intf_forward.h"
#include "data/data_module.h"

namespace qz {
namespace {

using testing::ErrorOf;

// The explicit upcast picks the info interface of the node. Tests compare raw interface pointers,
// and two such pointers to one object are equal only when both come from the same interface, so
// both sides go through this helper.
Ref<IQZDataTreeNodeInfo> Intf(TQZDataTreeNodeInfo* node) {
  return Ref<IQZDataTreeNodeInfo>(static_cast<IQZDataTreeNodeInfo*>(node));
}

// A definition tree whose node notifications raise while Fail is set.
class TFailingDefs : public TQZDataTreeNodeDefs {
  QZ_CLASS(TFailingDefs, TQZDataTreeNodeDefs)

 public:
  using TQZDataTreeNodeDefs::TQZDataTreeNodeDefs;
  // The throw comes before the inherited call, so the base class does not see a refused change. A
  // notification with a null item names no single node and is passed on even while Fail is set.
  void Update(TQZBaseCollectionItem* item) override {
    if (Fail && item) throw std::runtime_error("refused");
    TQZDataTreeNodeDefs::Update(item);
  }
  // Static because the tree creates its collections itself: a test can switch all of them at once
  // without reaching for an instance.
  static inline bool Fail = false;
};

// Naming TFailingDefs as the collection class is what puts it under the fixture's nodes; with the
// inherited class the Fail switch would have no effect.
class TFailingTree : public TQZDataTreeNodeDefTree {
  QZ_CLASS(TFailingTree, TQZDataTreeNodeDefTree)

 public:
  TQZTreeNodesClass GetNodesClass() const override { return NodesClassOf<TFailingDefs>(); }
};

// A vendor with no opinions: no extension vendors, an empty set of usage types, no verification.
// What a tree does differently once this is set therefore comes from the tree having a vendor, not
// from answers given here.
class TDefsVendor : public TQZImplements<TQZInterfacedObject, IQZDataTreeNodeDefsVendor> {
  QZ_CLASS(TDefsVendor, TQZInterfacedObject)

 public:
  Ref<IQZExtensionVendors> get_ExtensionVendors() override { return nullptr; }
  TQZUsageTypes get_ValidUsageTypes() override { return {}; }
  // Both reference parameters are left as the caller filled them, so the caller's own starting
  // values stand as the constraints.
  void GetNodeConstraints(TQZUsageType, TQZDataTypes&, TQZDataKinds&) override {}
  void Verify(IQZDataTreeNodeDef*) override {}
};

// A node kind of its own, as the trees built on these classes declare them: interfaces derived
// from the definition interfaces, answered through the members macros.
struct IQZTestNodeDefEx : IQZDataTreeNodeDef {
  // The two interface identifiers below differ only in their last digit. They must stay distinct,
  // because a query finds an interface by its identifier.
  QZ_INTERFACE(IQZTestNodeDefEx, IQZDataTreeNodeDef, "{3C1B7E20-5D41-4A8B-9E63-2F7A1C0D4E51}",
               "QZ_Test")
  virtual int32_t Depth() = 0;
};
struct IQZTestNodeDefsEx : IQZDataTreeNodeDefs {
  QZ_INTERFACE(IQZTestNodeDefsEx, IQZDataTreeNodeDefs, "{3C1B7E20-5D41-4A8B-9E63-2F7A1C0D4E52}",
               "QZ_Test")
};

// The derived interface brings in the pure methods of IQZDataTreeNodeDef a second time. Forwarding
// answers them from the TQZDataTreeNodeDef base, which leaves only Depth to be written here.
class TTestNodeDef
    : public TQZImplementsForwarding<TQZDataTreeNodeDef, TQZForwards<IQZDataTreeNodeDef>,
                                     IQZTestNodeDefEx> {
  QZ_CLASS(TTestNodeDef, TQZDataTreeNodeDef)

 public:
  // The level counts steps from the root: a node inside a record that sits directly below the root
  // gives 2.
  int32_t Depth() override { return GetLevel(); }
  // Applied usage types are one step above the default ones.
  TQZUsageType CorrectUsageType(TQZUsageType value) override {
    // Only the unspecified value is lifted; a usage type chosen explicitly, such as utKey, passes
    // unchanged.
    return value == utUnspecified ? utActive : value;
  }
};

// Same arrangement as for the node: the base collection answers the repeated interface methods.
// The inherited constructors let the tree create this class the way it creates the base one.
class TTestNodeDefs
    : public TQZImplementsForwarding<TQZDataTreeNodeDefs, TQZForwards<IQZDataTreeNodeDefs>,
                                     IQZTestNodeDefsEx> {
  QZ_CLASS(TTestNodeDefs, TQZDataTreeNodeDefs)

 public:
  using TQZForward::TQZForward;
};

// The two overrides belong together. The node class makes added nodes answer IQZTestNodeDefEx, and
// the collection class makes sub node lists answer IQZTestNodeDefsEx; a missing override would
// turn the matching query into null.
class TTestTree : public TQZDataTreeNodeDefTree {
  QZ_CLASS(TTestTree, TQZDataTreeNodeDefTree)

 public:
  TQZItemClass GetNodeClass() const override { return ItemClassOf<TTestNodeDef>(); }
  TQZTreeNodesClass GetNodesClass() const override { return NodesClassOf<TTestNodeDefs>(); }
};

// Root{A{A1,A2},B{B1}}.
struct NodeInfosTest : ::testing::Test {
  // The tree member is already constructed when this runs, and a new fixture is made for each
  // test, so RegisterDataModule has to bear being called repeatedly in one process. The order of
  // the adds fixes the tokens the tests expect: A before B, A1 before A2.
  void SetUp() override {
    RegisterDataModule();
    // Cleared before any node is set up, since the setters called by the helpers notify the
    // collections and would be refused.
    TFailingDefs::Fail = false;
    a = AddContainer(Root(), "A");
    b = AddContainer(Root(), "B");
    a1 = AddLeaf(a, "A1", dtInteger);
    a2 = AddLeaf(a, "A2", dtString);
    b1 = AddLeaf(b, "B1", dtFloat);
  }
  // Runs before the fixture is destroyed, also when an assertion has failed. A test may therefore
  // leave Fail set, and the tree is still taken down without raising notifications.
  void TearDown() override { TFailingDefs::Fail = false; }
  TQZDataTreeNodeDef* Root() { return tree->RootDef(); }
  // The parent must be a container, otherwise AddDef raises. Setting the type also settles the
  // kind, so an integer leaf comes out continuous and a string leaf discrete.
  static TQZDataTreeNodeDef* AddLeaf(TQZDataTreeNodeDef* parent, std::string_view name,
                                     TQZDataType type) {
    TQZDataTreeNodeDef* node = parent->SubNodeDefs()->AddDef();
    // With an empty name the node keeps the one AddDef gave it, so a loop can add many siblings
    // without inventing unique names.
    if (!name.empty()) node->SetName(name);
    node->SetDataType(type);
    return node;
  }
  static TQZDataTreeNodeDef* AddContainer(TQZDataTreeNodeDef* parent, std::string_view name) {
    TQZDataTreeNodeDef* node = parent->SubNodeDefs()->AddDef();
    node->SetName(name);
    // A new sub node starts as a value. The flag has to be set before children are added, because
    // a value refuses them, and it cannot be taken back once there are some.
    node->SetIsContainer(true);
    return node;
  }
  // The definitions through a configuration and back into a new tree.
  Owned<TQZDataTreeNodeDefTree> SavedAndLoaded() {
    // The scheme comes from the tree class itself, so the document accepts just what the tree
    // publishes. The element written to is then queried for its reader interface and loaded from
    // directly.
    Ref<IQZConfigSchemeType> type = TQZDataTreeNodeDefTree::PublishedSchemeType();
    Ref<IQZConfig> doc = CreateConfig(CreateScheme("Tree", type.get()).get());
    Ref<IQZConfigWriterElement> top = doc->get_Elements()->Add("Tree", nullptr);
    tree->SaveConfig(top.get());
    Owned<TQZDataTreeNodeDefTree> loaded = NewOwned<TQZDataTreeNodeDefTree>();
    loaded->LoadConfig(top.As<IQZConfigReaderElement>().get());
    return loaded;
  }
  // Owns the nodes that the pointers below borrow. After a test deletes a node, for example A1
  // through Delete(0) on A's collection, the matching pointer must not be used again.
  Owned<TFailingTree> tree = NewOwned<TFailingTree>();
  TQZDataTreeNodeDef* a = nullptr;
  TQZDataTreeNodeDef* b = nullptr;
  TQZDataTreeNodeDef* a1 = nullptr;
  TQZDataTreeNodeDef* a2 = nullptr;
  TQZDataTreeNodeDef* b1 = nullptr;
};

TEST_F(NodeInfosTest, NewRootAndNewSubNode) {
  // A plain tree instead of the fixture's, so that nothing set up there can blur the initial
  // values.
  Owned<TQZDataTreeNodeDefTree> fresh = NewOwned<TQZDataTreeNodeDefTree>();
  TQZDataTreeNodeDef* root = fresh->RootDef();
  EXPECT_EQ(root->get_Name(), "Root");
  EXPECT_EQ(root->get_DisplayName(), "Root");
  EXPECT_TRUE(root->get_IsContainer());
  EXPECT_TRUE(root->get_IsRoot());
  EXPECT_EQ(root->get_DataType(), dtNone);
  EXPECT_EQ(root->get_DataKind(), dkUndefined);
  EXPECT_TRUE(fresh->IdentifierNames());
  TQZDataTreeNodeDef* sub = root->SubNodeDefs()->AddDef();
  EXPECT_FALSE(sub->get_IsContainer());
  EXPECT_FALSE(sub->get_IsRoot());
  // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
  // rest of the automatic name is left open.
  EXPECT_EQ(sub->get_Name().rfind("Node", 0), 0u) << sub->get_Name();
  EXPECT_EQ(sub->get_ParentNode().get(), Intf(root).get());
  EXPECT_EQ(sub->get_Root().get(), Intf(root).get());
}

// Nodes of a collection outside any tree have no parent: each is a container and its own root;
// the collection only keeps names unique (exactly).
TEST_F(NodeInfosTest, CollectionOutsideATree) {
  Owned<TQZDataTreeNodeDefs> free = NewOwned<TQZDataTreeNodeDefs>();
  // Automatic names and the identifier rule are missing here; the options of a collection inside a
  // tree, compared further down, have both.
  EXPECT_EQ(free->Options(), (TQZCollectionOptions{coNameIndex, coCaseSensitive}));
  TQZDataTreeNodeDef* node = free->AddDef();
  EXPECT_TRUE(node->get_IsContainer());
  EXPECT_TRUE(node->get_IsRoot());
  EXPECT_TRUE(SameInterfaceInstance(Intf(node)->get_Root().get(), Intf(node).get()));
  // Numbering belongs to the tree, so a node without one has no position and reports -1, which no
  // numbered node can have since the root starts at 0.
  EXPECT_EQ(node->NodeToken(), -1);
  EXPECT_EQ(Intf(node)->get_Vendor(), nullptr);
  EXPECT_EQ(free->GetRootNodeInfo(), nullptr);
  node->SetName("1 st");  // no identifier rule
  TQZDataTreeNodeDef* other = free->AddDef();
  EXPECT_EQ(ErrorOf([&] { other->SetName("1 st"); }), "Node with \"1 st\" name already exists");
  // Differs from the taken name in case only and is accepted; the lookup that follows must then
  // tell the two apart.
  other->SetName("1 ST");
  EXPECT_EQ(free->FindNodeDef("1 ST").get(), static_cast<IQZDataTreeNodeDef*>(other));
  const TQZCollectionOptions inTree{coAutoName, coIdentifiers, coNameIndex, coCaseSensitive};
  EXPECT_EQ(Root()->SubNodeDefs()->Options(), inTree);
  // The collection's options follow the tree's setting even though the collection already exists.
  // Only coIdentifiers drops out; unique names and case sensitivity remain.
  tree->SetIdentifierNames(false);
  EXPECT_EQ(Root()->SubNodeDefs()->Options(), inTree - TQZCollectionOptions{coIdentifiers});
}

TEST_F(NodeInfosTest, NumberingNumbersChildrenBeforeTheirSubtrees) {
  // The children of the root take 1 and 2 before A's children take 3 and 4, so this is not the
  // order in which the enumerator walks. A tree this shallow looks the same as numbering level by
  // level; the next test separates the two.
  const std::vector<std::pair<TQZDataTreeNodeDef*, int32_t>> expected = {
      {Root(), 0}, {a, 1}, {b, 2}, {a1, 3}, {a2, 4}, {b1, 5}};
  for (const auto& [node, token] : expected) EXPECT_EQ(node->NodeToken(), token) << node->Name();
  EXPECT_EQ(tree->NodeCount(), 6);
  // Checked after the tokens have been read, because a read brings an outdated numbering up to
  // date.
  EXPECT_TRUE(tree->NumberingValid());
}

// A collection's items are numbered together, then each item's whole subtree in index order.
TEST_F(NodeInfosTest, NumberingOfDeeperLevels) {
  a1->SetIsContainer(true);
  b1->SetIsContainer(true);
  TQZDataTreeNodeDef* a1x = AddLeaf(a1, "X", dtString);
  TQZDataTreeNodeDef* a1y = AddLeaf(a1, "Y", dtString);
  TQZDataTreeNodeDef* b1x = AddLeaf(b1, "X", dtString);
  // Level by level, B1 would get 5, right after A2. It gets 7 because the whole subtree of A,
  // including X and Y below A1, is finished before anything below B is numbered.
  const std::vector<std::pair<TQZDataTreeNodeDef*, int32_t>> expected = {
      {Root(), 0}, {a, 1}, {b, 2}, {a1, 3}, {a2, 4}, {a1x, 5}, {a1y, 6}, {b1, 7}, {b1x, 8}};
  for (const auto& [node, token] : expected)
    EXPECT_EQ(node->NodeToken(), token) << GetDataTreeNodePath(Intf(node).get());
  EXPECT_EQ(tree->NodeCount(), 9);
}

TEST_F(NodeInfosTest, NumberingStaysDenseAfterDeleteAddAndMove) {
  // This read makes the numbering valid first, so that the deletion can be seen to invalidate it.
  // Asking for the count or a token afterwards renumbers on demand.
  EXPECT_EQ(b1->NodeToken(), 5);
  a->SubNodeDefs()->Delete(0);  // A1 goes
  EXPECT_FALSE(tree->NumberingValid());
  EXPECT_EQ(tree->NodeCount(), 5);
  EXPECT_EQ(a2->NodeToken(), 3);
  EXPECT_EQ(b1->NodeToken(), 4);
  // A new node of A (before B1 in the numbering) and a move of B before A.
  TQZDataTreeNodeDef* a3 = AddLeaf(a, "A3", dtBoolean);
  // A3 follows A2, which holds 3, and pushes B1 from 4 to 5.
  EXPECT_EQ(a3->NodeToken(), 4);
  EXPECT_EQ(b1->NodeToken(), 5);
  // Takes B from index 1 to index 0. The children change places with their parents: B1 goes from 5
  // to 3, A2 from 3 to 4 and A3 from 4 to 5.
  Root()->SubNodeDefs()->Move(1, 0);
  const std::vector<std::pair<TQZDataTreeNodeDef*, int32_t>> moved = {
      {Root(), 0}, {b, 1}, {a, 2}, {b1, 3}, {a2, 4}, {a3, 5}};
  for (const auto& [node, token] : moved) EXPECT_EQ(node->NodeToken(), token) << node->Name();
  // Inside an update bracket the tree is not told at once; the numbering still follows.
  tree->BeginUpdate();
  // Removes A2, the first child of A by now. A3 closes the gap and goes from 5 to 4, and the token
  // is read before EndUpdate on purpose.
  a->SubNodeDefs()->Delete(0);
  EXPECT_EQ(a3->NodeToken(), 4);
  tree->EndUpdate();
  EXPECT_EQ(tree->NodeCount(), 5);
}

TEST_F(NodeInfosTest, PathsJoinWithSlashAndCompareExactly) {
  EXPECT_EQ(GetDataTreeNodePath(Intf(a2).get()), "Root/A/A2");
  EXPECT_EQ(GetDataTreeNodePath(Intf(Root()).get()), "Root");
  EXPECT_EQ(ErrorOf([] { GetDataTreeNodePath(nullptr); }),
            "ANode parameter of GetDataTreeNodePath method must be initialized");
  const Ref<IQZDataTreeNodeInfo> root = Intf(Root());
  // A path starts with the name of the node the search starts from, so "A" alone finds nothing. A
  // trailing slash adds an empty last part that no node matches, a name under the wrong parent
  // fails, and so does a step below a leaf. None of these raises; the result is null.
  const std::vector<std::pair<std::string, TQZDataTreeNodeInfo*>> cases = {
      {"Root", Root()},         {"Root/A", a},       {"Root/A/A2", a2},
      {"Root/B/B1", b1},        {"root/A", nullptr}, {"Root/a", nullptr},
      {"Root/A/B1", nullptr},   {"Root/", nullptr},  {"", nullptr},
      {"Root/A/A2/X", nullptr}, {"A", nullptr},
  };
  for (const auto& [path, node] : cases) {
    Ref<IQZDataTreeNodeInfo> found = FindDataTreeNodeByPath(root.get(), path);
    EXPECT_EQ(found.get(), node ? Intf(node).get() : nullptr) << path;
  }
}

TEST_F(NodeInfosTest, NamesAreUniqueAmongSiblingsOnlyAndCaseSensitive) {
  EXPECT_EQ(ErrorOf([&] { a2->SetName("A1"); }), "Node with \"A1\" name already exists");
  b1->SetName("A1");  // another parent
  EXPECT_EQ(b1->get_Name(), "A1");
  a2->SetName("a1");  // differs in case only
  EXPECT_EQ(a2->get_Name(), "a1");
  // With "A1" and "a1" side by side, a lookup that ignored case could return the wrong one of the
  // two.
  EXPECT_EQ(a->SubNodeDefs()->FindNodeInfo("A1").get(), Intf(a1).get());
  EXPECT_EQ(a->SubNodeDefs()->FindNodeInfo("a1").get(), Intf(a2).get());
  EXPECT_EQ(ErrorOf([&] { a2->SetName("1st"); }), "\"1st\" is not a valid identifier");
  // Lifting the rule on the tree acts at once on existing nodes: the very name refused just before
  // is accepted now.
  tree->SetIdentifierNames(false);
  a2->SetName("1st");
  EXPECT_EQ(a2->get_Name(), "1st");
}

TEST_F(NodeInfosTest, OnlyContainersTakeSubNodes) {
  EXPECT_EQ(ErrorOf([&] { a1->SubNodeDefs()->AddDef(); }), "Only container node can have subnodes");
  // The refused add must not leave a half-made node behind in the collection.
  EXPECT_EQ(a1->SubNodeDefs()->GetCount(), 0);
  EXPECT_EQ(a->SubNodeDefs()->GetCount(), 2);
  // A node moved below a value is refused and stays where it was.
  EXPECT_EQ(ErrorOf([&] { a2->SetCollection(b1->SubNodeDefs()); }),
            "Only container node can have subnodes");
  // Both ends of the refused move are checked: nothing arrived under B1, and A still has A2 at its
  // old index with its old token.
  EXPECT_EQ(b1->SubNodeDefs()->GetCount(), 0);
  ASSERT_EQ(a->SubNodeDefs()->GetCount(), 2);
  EXPECT_EQ(a->SubNodeDefs()->NodeDefAtIndex(1), a2);
  EXPECT_EQ(a2->NodeToken(), 4);
  // Moved below another container it is numbered there.
  a2->SetCollection(b->SubNodeDefs());
  EXPECT_EQ(GetDataTreeNodePath(Intf(a2).get()), "Root/B/A2");
  // A2 is appended after B1, so A1 keeps 3, B1 drops from 5 to 4 and A2 takes 5.
  EXPECT_EQ(a2->NodeToken(), 5);
  EXPECT_EQ(b1->NodeToken(), 4);
}

TEST_F(NodeInfosTest, DataTypeAdjustsTheKind) {
  struct Case {
    TQZDataKind kindBefore;
    TQZDataType type;
    TQZDataKind kindAfter;
  };
  // A kind the new type allows is kept: discrete stays discrete for a date or a float. An
  // undefined kind gets the type's default, continuous for dates and integers, discrete for
  // Booleans. A string turns continuous into discrete, and a variant leaves the kind as it is.
  const Case cases[] = {
      {dkDiscrete, dtDateTime, dkDiscrete},   {dkUndefined, dtDateTime, dkContinuous},
      {dkContinuous, dtString, dkDiscrete},   {dkUndefined, dtBoolean, dkDiscrete},
      {dkUndefined, dtVariant, dkUndefined},  {dkContinuous, dtVariant, dkContinuous},
      {dkUndefined, dtInteger, dkContinuous}, {dkDiscrete, dtFloat, dkDiscrete},
  };
  for (const Case& c : cases) {
    TQZDataTreeNodeDef* node = AddLeaf(Root(), "", dtVariant);
    // Plants the starting kind without the checks of SetDataKind, so the outcome depends on
    // SetDataType alone.
    node->StoreDataKind(c.kindBefore);
    node->SetDataType(c.type);
    EXPECT_EQ(node->get_DataKind(), c.kindAfter)
        << static_cast<int>(c.kindBefore) << " " << static_cast<int>(c.type);
  }
}

TEST_F(NodeInfosTest, SetterRefusals) {
  EXPECT_EQ(ErrorOf([&] { a->SetDataType(dtInteger); }),
            "Failed to change the data type of the node that is a container");
  EXPECT_EQ(ErrorOf([&] { a->SetDataKind(dkDiscrete); }),
            "Failed to change the data kind of the node that is a container");
  // A continuous Boolean is refused even when the kind already is continuous.
  TQZDataTreeNodeDef* flag = AddLeaf(Root(), "Flag", dtBoolean);
  flag->StoreDataKind(dkContinuous);
  // The check looks at the type before comparing old and new kind; an early return for an
  // unchanged value would let this pass.
  EXPECT_EQ(ErrorOf([&] { flag->SetDataKind(dkContinuous); }),
            "\"Flag\" node of \"Logical\" type cannot be continuous");
  // One text covers two reasons: the first call is refused because the node is the root, the
  // second because A has children.
  const std::string container =
      "Failed to change the container indicator of a node that is a root node, or contains "
      "child nodes";
  EXPECT_EQ(ErrorOf([&] { Root()->SetIsContainer(false); }), container);
  EXPECT_EQ(ErrorOf([&] { a->SetIsContainer(false); }), container);
  Root()->SetIsContainer(true);  // unchanged: no check
  a->SetIsContainer(true);
}

TEST_F(NodeInfosTest, ContainerHidesTheStoredTypeAndKind) {
  // Possible in both directions only because A1 has no children. While the flag is set the getters
  // answer for a container, but the stored type and kind stay and reappear when it is cleared.
  a1->SetIsContainer(true);
  EXPECT_EQ(a1->get_DataType(), dtNone);
  EXPECT_EQ(a1->get_DataKind(), dkUndefined);
  a1->SetIsContainer(false);
  EXPECT_EQ(a1->get_DataType(), dtInteger);
  EXPECT_EQ(a1->get_DataKind(), dkContinuous);
}

TEST_F(NodeInfosTest, FailedNotificationRestoresTheValue) {
  // Set after the tree is built, so only the changes below are refused. Each setter has to put the
  // old value back when its notification raises, and the error must still reach the caller.
  TFailingDefs::Fail = true;
  EXPECT_EQ(ErrorOf([&] { a1->SetDataType(dtString); }), "refused");
  EXPECT_EQ(a1->get_DataType(), dtInteger);
  // The kind has to be restored along with the type: changing to dtString would have turned
  // continuous into discrete.
  EXPECT_EQ(a1->get_DataKind(), dkContinuous);
  EXPECT_EQ(ErrorOf([&] { a1->SetIsArray(true); }), "refused");
  EXPECT_FALSE(a1->get_IsArray());
  EXPECT_EQ(ErrorOf([&] { a1->SetUsageType(utKey); }), "refused");
  EXPECT_EQ(a1->get_UsageType(), utUnspecified);
  EXPECT_EQ(ErrorOf([&] { a1->SetIsContainer(true); }), "refused");
  EXPECT_FALSE(a1->get_IsContainer());
}

TEST_F(NodeInfosTest, Usable) {
  // Usable has no value of its own but follows from the usage type: false for utUnspecified and
  // true for the rest up to utItem.
  for (int u = utUnspecified; u <= utItem; ++u) {
    a1->SetUsageType(static_cast<TQZUsageType>(u));
    EXPECT_EQ(a1->get_Usable(), u != utUnspecified) << u;
  }
  a1->SetUsageType(utUnspecified);
  a1->SetUsable(true);
  EXPECT_EQ(a1->get_UsageType(), utActive);
  // Turning Usable on lifts only an unspecified usage to utActive, so utKey survives. Turning it
  // off does lose the earlier usage, as the last check shows.
  a1->SetUsageType(utKey);
  a1->SetUsable(true);
  EXPECT_EQ(a1->get_UsageType(), utKey);
  a1->SetUsable(false);
  EXPECT_EQ(a1->get_UsageType(), utUnspecified);
}

// A new enumerator stands before the first node, so MoveNext must come before get_Current. The
// start node itself is listed first.
std::vector<std::string> Enumerate(IQZEnumerable* start) {
  std::vector<std::string> names;
  Ref<IQZEnumerator> e = start->GetEnumerator();
  while (e->MoveNext()) names.push_back(e->get_Current().As<IQZDataTreeNodeInfo>()->get_Name());
  return names;
}

TEST_F(NodeInfosTest, EnumeratorWalksTheSubtreeInPreOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Enumerate(Root()), (V{"Root", "A", "A1", "A2", "B", "B1"}));
  // The walk is bound to the start node's subtree: it ends after A2 and does not run on into B.
  EXPECT_EQ(Enumerate(a), (V{"A", "A1", "A2"}));
  EXPECT_EQ(Enumerate(a2), (V{"A2"}));
  EXPECT_EQ(Enumerate(b1), (V{"B1"}));
  Ref<IQZEnumerator> e = a->GetEnumerator();
  EXPECT_EQ(e->get_Current(), nullptr);
  while (e->MoveNext()) {
  }
  // Once at the end, further calls keep answering false until Reset puts the enumerator back
  // before the start node.
  EXPECT_FALSE(e->MoveNext());
  e->Reset();
  ASSERT_TRUE(e->MoveNext());
  EXPECT_EQ(e->get_Current().As<IQZDataTreeNodeInfo>()->get_Name(), "A");
}

TEST_F(NodeInfosTest, Compatibility) {
  Owned<TQZDataTreeNodeDefTree> other = NewOwned<TQZDataTreeNodeDefTree>();
  TQZDataTreeNodeDef* s = AddLeaf(other->RootDef(), "S", dtInteger);
  TQZDataTreeNodeDef* t = AddLeaf(other->RootDef(), "T", dtFloat);
  TQZDataTreeNodeDef* v = AddLeaf(other->RootDef(), "V", dtVariant);
  TQZDataTreeNodeDef* c = AddContainer(other->RootDef(), "C");
  struct Case {
    TQZDataTreeNodeDef* source;
    TQZDataTreeNodeDef* target;
    bool compatible;
  };
  // Compatibility has a direction: an integer fits a float target, but not the reverse. A variant
  // fits values both ways, and a container matches only a container. Names play no part, as A1 and
  // S show.
  const Case cases[] = {
      {s, t, true},  {t, s, false}, {s, v, true},  {v, s, true},   {c, v, false},
      {v, c, false}, {c, a, true},  {a1, s, true}, {a2, s, false}, {s, s, true},
  };
  for (const Case& k : cases)
    EXPECT_EQ(IsNodeInfoCompatible(Intf(k.source).get(), Intf(k.target).get()), k.compatible)
        << k.source->Name() << " -> " << k.target->Name();
  // S to T was accepted in the table above; the array flag on one side is enough to break it.
  t->SetIsArray(true);
  EXPECT_FALSE(IsNodeInfoCompatible(Intf(s).get(), Intf(t).get()));
  // A root target over a non-root source: the source's repeated ancestor counts.
  a->SetIsArray(true);
  other->RootDef()->SetIsArray(true);
  // B does not repeat and neither does its only ancestor, since the flag sits on its sibling A. It
  // therefore does not fit a repeating root.
  EXPECT_FALSE(IsNodeInfoCompatible(Intf(b).get(), Intf(other->RootDef()).get()));
  EXPECT_TRUE(HasArrayAncestor(Intf(a1).get()));
  // Only nodes above the given one count: A repeats itself, but has no repeating ancestor.
  EXPECT_FALSE(HasArrayAncestor(Intf(a).get()));
}

TEST_F(NodeInfosTest, AssignNodeInfoCopiesTheSubtree) {
  a->SetIsArray(true);
  a1->SetDefaultUsageType(utKey);
  Owned<TQZDataTreeNodeDefTree> target = NewOwned<TQZDataTreeNodeDefTree>();
  // A root initialised from a node below an array repeats.
  target->RootDef()->AssignNodeInfo(Intf(a).get(), true, true);
  TQZDataTreeNodeDef* root = target->RootDef();
  EXPECT_EQ(root->get_Name(), "A");
  EXPECT_TRUE(root->get_IsArray());
  ASSERT_EQ(root->SubNodeDefs()->GetCount(), 2);
  TQZDataTreeNodeDef* c1 = root->SubNodeDefs()->NodeDefAtIndex(0);
  EXPECT_EQ(c1->get_Name(), "A1");
  EXPECT_EQ(c1->get_DataType(), dtInteger);
  EXPECT_EQ(c1->get_DefaultUsageType(), utKey);
  // The copy carries both usage types, not just the default one that was set on the source.
  EXPECT_EQ(c1->get_UsageType(), utKey);
  Owned<TQZDataTreeNodeDefTree> second = NewOwned<TQZDataTreeNodeDefTree>();
  second->RootDef()->AssignNodeInfo(Intf(a1).get(), false, true);
  EXPECT_TRUE(second->RootDef()->get_IsArray());  // a1's ancestor A repeats
  // The call just before, with true as its last argument, accepted this same source for a root.
  // With false, a differing container flag is an error.
  EXPECT_EQ(ErrorOf([&] { second->RootDef()->AssignNodeInfo(Intf(a1).get(), false, false); }),
            "Failed to initialize the node from the source node which differs by the container "
            "flag value");
  // A sibling of the name already there keeps its own name.
  b1->AssignNodeInfo(Intf(a1).get(), false, false);
  EXPECT_EQ(b1->get_Name(), "A1");
  TQZDataTreeNodeDef* b2 = AddLeaf(b, "B2", dtString);
  // B1 has just taken the name "A1" under B, so it is no longer free for B2. The clash does not
  // stop the copy: the type still goes from string to integer.
  b2->AssignNodeInfo(Intf(a1).get(), false, false);
  EXPECT_EQ(b2->get_Name(), "B2");
  EXPECT_EQ(b2->get_DataType(), dtInteger);
}

TEST_F(NodeInfosTest, ReferencesLoseTheirTarget) {
  Ref<IQZDataTreeNodeInfo> info = Intf(a2);
  Ref<IQZDataTreeNodeInfoReference> weak = info.As<IQZDataTreeNodeInfoReference>();
  ASSERT_TRUE(weak);
  EXPECT_TRUE(SameInterfaceInstance(weak->GetNodeInfoTarget().get(), info.get()));
  EXPECT_TRUE(SameInterfaceInstance(weak.As<IQZDataTreeNodeInfo>().get(), info.get()));
  Ref<IQZDataTreeNodeDefAccessReference> access = a2->GetNodeDefAccessReference();
  EXPECT_EQ(a2->GetAccessReference().get(),
            static_cast<IQZDataTreeNodeInfoAccessReference*>(access.get()));
  Ref<IQZDataTreeNodeDef> def;
  access->GetNodeDef(def);
  EXPECT_EQ(def.get(), static_cast<IQZDataTreeNodeDef*>(a2));
  // The references answer their target's interfaces through the live target.
  EXPECT_TRUE(SameInterfaceInstance(access.As<IQZDataTreeNodeDef>().get(), def.get()));
  EXPECT_TRUE(SameInterfaceInstance(access.As<IQZDataTreeNodeInfo>().get(), def.get()));
  // The item reference and the info reference are two interfaces of one object, hence the
  // comparison by instance instead of by address.
  Ref<IQZItemReference> item = info.As<IQZItemReference>();
  EXPECT_TRUE(SameInterfaceInstance(item.get(), weak.get()));
  // The direct references to A2 are let go before it is deleted; from here on only the weak ones
  // remain.
  def = nullptr;
  info = nullptr;
  a->SubNodeDefs()->Delete(1);
  EXPECT_EQ(weak->GetNodeInfoTarget(), nullptr);
  EXPECT_EQ(weak.As<IQZDataTreeNodeInfo>(), nullptr);
  EXPECT_EQ(access.As<IQZDataTreeNodeDef>(), nullptr);
  // The output parameter comes back null instead of raising, so a caller has to test it.
  access->GetNodeDef(def);
  EXPECT_EQ(def, nullptr);
  // With the target gone, both calls must simply return.
  access->NotifyChanged(false);
  access->AssignNodeInfo(Intf(a1).get(), false, false);  // nothing
}

TEST_F(NodeInfosTest, OnlyRootDefinitionsOfferTheSchemaBuilder) {
  // Starting from IUnknown makes each check a full query on the object, so the answer does not
  // depend on the static type. The root offers the interface and A, an ordinary definition, does
  // not.
  EXPECT_TRUE(Ref<IUnknown>(Intf(Root()).get()).As<IQZDataTreeXSDNodeDef>());
  EXPECT_FALSE(Ref<IUnknown>(Intf(a).get()).As<IQZDataTreeXSDNodeDef>());
  // The hook is shared by the whole process, so it is saved and put back. ErrorOf catches the
  // expected error, which lets control reach the restoring call.
  const auto saved = GetCreateXSDNodeDefsBuilderHook();
  SetCreateXSDNodeDefsBuilderHook(nullptr);
  Ref<IQZDataTreeXSDNodeDefsBuilder> builder;
  EXPECT_EQ(ErrorOf([&] { Root()->GetBuilder(builder); }),
            "Reference to CreateXSDNodeDefsBuilder function must be initialized");
  SetCreateXSDNodeDefsBuilderHook(saved);
}

TEST_F(NodeInfosTest, AddDefaultUsesTheVendor) {
  // Without a vendor the default node stays untyped; the same call further down, with a vendor
  // set, gives a discrete string node.
  TQZDataTreeNodeDef* plain = a->SubNodeDefs()->AddDefaultDef();
  EXPECT_EQ(plain->DataType(), dtNone);
  Ref<TDefsVendor> vendor = Make<TDefsVendor>();
  tree->SetVendor(static_cast<IQZDataTreeNodeDefsVendor*>(vendor.get()));
  EXPECT_EQ(tree->DefsVendor(), static_cast<IQZDataTreeNodeDefsVendor*>(vendor.get()));
  TQZDataTreeNodeDef* node = a->SubNodeDefs()->AddDefaultDef();
  EXPECT_EQ(node->get_DataType(), dtString);
  EXPECT_EQ(node->get_DataKind(), dkDiscrete);
  EXPECT_EQ(Intf(node)->get_Vendor().get(), static_cast<IQZDataTreeNodeInfosVendor*>(vendor.get()));
  tree->SetVendor(nullptr);
  EXPECT_EQ(tree->Vendor(), nullptr);
}

// The collections and nodes as remote clients see them.
TEST_F(NodeInfosTest, DefinitionInterfaces) {
  Ref<IQZDataTreeNodeDef> root = Intf(Root()).As<IQZDataTreeNodeDef>();
  ASSERT_TRUE(root);
  Ref<IQZDataTreeNodeDefs> subs = root->GetSubNodeDefs();
  ASSERT_TRUE(subs);
  EXPECT_EQ(subs->get_Count(), 2);
  EXPECT_TRUE(SameInterfaceInstance(subs->GetOwnerNodeDef().get(), root.get()));
  EXPECT_TRUE(SameInterfaceInstance(subs->GetRootNodeDef().get(), root.get()));
  Ref<IQZDataTreeNodeDef> ia = subs->NodeDefByName("A");
  ASSERT_TRUE(ia);
  // The two lookups differ on a miss: FindNodeDef returns null, NodeDefByName raises. Both compare
  // case exactly.
  EXPECT_EQ(subs->FindNodeDef("a"), nullptr);
  EXPECT_EQ(ErrorOf([&] { subs->NodeDefByName("a"); }), "Node with \"a\" name not found");
  EXPECT_TRUE(SameInterfaceInstance(ia->GetParentNodeDef().get(), root.get()));
  EXPECT_TRUE(SameInterfaceInstance(ia->GetRootNodeDef().get(), root.get()));
  EXPECT_EQ(root->GetParentNodeDef(), nullptr);
  Ref<IQZDataTreeNodeDefs> aSubs = ia->GetSubNodeDefs();
  Ref<IQZDataTreeNodeDef> added = aSubs->AddNodeDef();
  added->set_Name("A9");
  added->set_DataType(dtFloat);
  EXPECT_EQ(added->get_DataKind(), dkContinuous);
  added->set_IsArray(true);
  added->set_Usable(true);
  EXPECT_EQ(added->get_UsageType(), utActive);
  EXPECT_EQ(added->get_NodeToken(), 5);  // A's third child, before B1
  // The new node moves from index 2 to the front of A, so its token falls from 5 to 3, ahead of A1
  // and A2.
  aSubs->Move(2, 0);
  EXPECT_EQ(added->get_NodeToken(), 3);
  EXPECT_EQ(GetDataTreeNodePath(added.get()), "Root/A/A9");
  aSubs->DeleteNodeDef(added.get());
  EXPECT_EQ(aSubs->get_Count(), 2);
  EXPECT_EQ(tree->NodeCount(), 6);
  // The info view of the same collection.
  Ref<IQZDataTreeNodeInfos> infos = Intf(a)->get_SubNodes();
  EXPECT_TRUE(SameInterfaceInstance(infos->NodeInfoAt(1).get(), Intf(a2).get()));
  EXPECT_TRUE(SameInterfaceInstance(infos->GetOwnerNodeInfo().get(), Intf(a).get()));
  EXPECT_TRUE(SameInterfaceInstance(infos->GetRootNodeInfo().get(), Intf(Root()).get()));
  // A has two children again, so 2 is the first index out of range. Any error will do here; its
  // text is not fixed.
  EXPECT_NE(ErrorOf([&] { infos->NodeInfoAt(2); }), testing::kNoError);
  // Takes away A1 and A2 but leaves A. Root, A, B and B1 remain, and B1 moves from 5 to 3.
  aSubs->Clear();
  EXPECT_EQ(tree->NodeCount(), 4);
  EXPECT_EQ(b1->NodeToken(), 3);
}

TEST_F(NodeInfosTest, NodeKindsOfTheirOwn) {
  Owned<TTestTree> own = NewOwned<TTestTree>();
  // The queries here and below succeed only because TTestTree names its own node and collection
  // classes.
  Ref<IQZTestNodeDefEx> root = Intf(own->RootDef()).As<IQZTestNodeDefEx>();
  ASSERT_TRUE(root);
  Ref<IQZTestNodeDefsEx> subs = root->GetSubNodeDefs().As<IQZTestNodeDefsEx>();
  ASSERT_TRUE(subs);
  Ref<IQZTestNodeDefEx> record = subs->AddNodeDef().As<IQZTestNodeDefEx>();
  ASSERT_TRUE(record);
  record->set_IsContainer(true);
  // The call goes in through the derived interface and must still meet the base class's rule,
  // which shows that forwarding does not bypass it.
  EXPECT_EQ(ErrorOf([&] { record->set_DataType(dtFloat); }),
            "Failed to change the data type of the node that is a container");
  Ref<IQZDataTreeNodeDefs> inner = record->GetSubNodeDefs();
  Ref<IQZTestNodeDefEx> value = inner->AddNodeDef().As<IQZTestNodeDefEx>();
  ASSERT_TRUE(value);
  EXPECT_EQ(value->Depth(), 2);
  // Root is 0, the record 1 and its first child 2; the depth is 2 as well because there is one
  // node on each level.
  EXPECT_EQ(value->get_NodeToken(), 2);
  EXPECT_EQ(subs->get_Count(), 1);
  EXPECT_TRUE(SameInterfaceInstance(subs->NodeDefAt(0).get(), record.get()));
  // The vendor's defaults take the kind's applied usage type.
  Ref<TDefsVendor> vendor = Make<TDefsVendor>();
  own->SetVendor(static_cast<IQZDataTreeNodeDefsVendor*>(vendor.get()));
  Ref<IQZDataTreeNodeDef> fresh = inner->AddDefault();
  // The correction touches the applied usage type only, so the default stays unspecified while the
  // applied one becomes utActive.
  EXPECT_EQ(fresh->get_DefaultUsageType(), utUnspecified);
  EXPECT_EQ(fresh->get_UsageType(), utActive);
  EXPECT_EQ(fresh->get_DataType(), dtString);
}

TEST_F(NodeInfosTest, ExtensionsAreBuiltOnce) {
  Ref<IQZExtensionsEx> list = Intf(a1)->get_Extensions();
  ASSERT_TRUE(list);
  // A node without extensions still returns a list, an empty one, and not null.
  EXPECT_EQ(list->get_Count(), 0);
  EXPECT_EQ(Intf(a1)->get_Extensions().get(), list.get());
  EXPECT_NE(Intf(a2)->get_Extensions().get(), list.get());
}

// The tree's vendor is registered in its owner's scope and replaced there; extensions reach
// that scope through the node's access reference.
TEST_F(NodeInfosTest, VendorMovesInTheOwnersScope) {
  Owned<TQZComponent> owner = NewOwned<TQZComponent>();  // components are scope containers
  Ref<IQZInterfacesScope> scope = owner->get_Scope();
  Ref<IQZClassObjectsLocator> locator = scope.As<IQZClassObjectsLocator>();
  ASSERT_TRUE(locator);
  // Passing the owner at construction is what ties the tree to the component's scope. The
  // fixture's own tree has no owner and serves as the opposite case below.
  auto* owned = New<TQZDataTreeNodeDefTree>(owner.get());
  TQZDataTreeNodeDef* node = owned->RootDef()->SubNodeDefs()->AddDef();
  Ref<IQZInterfacesScope> seen;
  // The scope can be asked for through an output parameter or as a return value; both have to give
  // the owner's.
  node->GetAccessReference()->GetScope(seen);
  EXPECT_EQ(seen.get(), scope.get());
  EXPECT_EQ(node->GetAccessReference()->get_Scope().get(), scope.get());
  Ref<TDefsVendor> first = Make<TDefsVendor>();
  Ref<TDefsVendor> second = Make<TDefsVendor>();
  Ref<IUnknown> found;
  // Nothing is registered before a vendor is set, so whatever is found later was put there by
  // SetVendor.
  EXPECT_FALSE(locator->FindObject(IQZDataTreeNodeDefsVendor::IID, found));
  owned->SetVendor(static_cast<IQZDataTreeNodeDefsVendor*>(first.get()));
  ASSERT_TRUE(locator->FindObject(IQZDataTreeNodeDefsVendor::IID, found));
  EXPECT_TRUE(
      SameInterfaceInstance(found.get(), static_cast<IQZDataTreeNodeDefsVendor*>(first.get())));
  owned->SetVendor(static_cast<IQZDataTreeNodeDefsVendor*>(second.get()));
  // A second vendor takes the place of the first: the lookup by the same identifier now has to
  // give the new one.
  ASSERT_TRUE(locator->FindObject(IQZDataTreeNodeDefsVendor::IID, found));
  EXPECT_TRUE(
      SameInterfaceInstance(found.get(), static_cast<IQZDataTreeNodeDefsVendor*>(second.get())));
  // An interface that is no definitions vendor clears it.
  Ref<TQZInterfacedObject> plain = Make<TQZInterfacedObject>();
  owned->SetVendor(plain.get());
  EXPECT_EQ(owned->Vendor(), nullptr);
  EXPECT_EQ(owned->DefsVendor(), nullptr);
  EXPECT_FALSE(locator->FindObject(IQZDataTreeNodeDefsVendor::IID, found));
  // Without a tree (or an owner scope) there is no scope.
  tree->RootDef()->GetAccessReference()->GetScope(seen);
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(tree->RootDef()->GetAccessReference()->get_Scope(), nullptr);
  // Nor once the node is gone.
  Ref<IQZDataTreeNodeInfoAccessReference> gone = node->GetAccessReference();
  owned->RootDef()->SubNodeDefs()->Clear();
  EXPECT_EQ(gone->get_Scope(), nullptr);
}

TEST_F(NodeInfosTest, SaveAndLoad) {
  a->SetIsArray(true);
  // The applied and the default usage type get different values, so that mixing them up on saving
  // or loading would show.
  a1->SetUsageType(utKey);
  a1->SetDefaultUsageType(utGroup);
  a2->SetOriginType(iotCustom);
  Ref<IQZConfigSchemeType> type = TQZDataTreeNodeDefTree::PublishedSchemeType();
  Ref<IQZConfig> doc = CreateConfig(CreateScheme("Tree", type.get()).get());
  Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("Tree", nullptr);
  tree->SaveConfig(root.get());
  Owned<TQZDataTreeNodeDefTree> loaded = NewOwned<TQZDataTreeNodeDefTree>();
  loaded->LoadConfig(root.As<IQZConfigReaderElement>().get());
  std::vector<std::string> paths;
  Ref<IQZEnumerator> e = static_cast<IQZEnumerable*>(loaded->RootDef())->GetEnumerator();
  // Comparing full paths in walking order checks names, nesting and sibling order in one go.
  while (e->MoveNext())
    paths.push_back(GetDataTreeNodePath(e->get_Current().As<IQZDataTreeNodeInfo>().get()));
  EXPECT_EQ(paths, (std::vector<std::string>{"Root", "Root/A", "Root/A/A1", "Root/A/A2", "Root/B",
                                             "Root/B/B1"}));
  Ref<IQZDataTreeNodeInfo> la = FindDataTreeNodeByPath(Intf(loaded->RootDef()).get(), "Root/A");
  Ref<IQZDataTreeNodeInfo> la1 = FindDataTreeNodeByPath(Intf(loaded->RootDef()).get(), "Root/A/A1");
  Ref<IQZDataTreeNodeInfo> la2 = FindDataTreeNodeByPath(Intf(loaded->RootDef()).get(), "Root/A/A2");
  // Stops the test before the members are read if one of the paths was not found.
  ASSERT_TRUE(la && la1 && la2);
  EXPECT_TRUE(la->get_IsContainer());
  EXPECT_TRUE(la->get_IsArray());
  EXPECT_EQ(la1->get_DataType(), dtInteger);
  EXPECT_EQ(la1->get_DataKind(), dkContinuous);
  EXPECT_EQ(la1->get_UsageType(), utKey);
  EXPECT_EQ(la1->get_DefaultUsageType(), utGroup);
  EXPECT_EQ(la2->get_DataType(), dtString);
  EXPECT_EQ(la2->get_OriginType(), iotCustom);
  EXPECT_EQ(loaded->NodeCount(), 6);
}

// Identifiers are stored with the names: a reload keeps them, and the next node of a collection
// is numbered after the loaded ones.
TEST_F(NodeInfosTest, IdentifiersSurviveSaveAndLoad) {
  // 7 is the highest identifier among A's children, so the next node added there after loading
  // gets 8. The 4 given to B lies in another collection and does not count. Nodes given no
  // identifier come back with 0.
  a2->SetID(7);
  b->SetID(4);
  Owned<TQZDataTreeNodeDefTree> loaded = SavedAndLoaded();
  const struct {
    const char* path;
    int32_t id;
  } cases[] = {{"Root/A", 0}, {"Root/B", 4}, {"Root/A/A1", 0}, {"Root/A/A2", 7}, {"Root/B/B1", 0}};
  for (const auto& c : cases) {
    Ref<IQZDataTreeNodeInfo> node = FindDataTreeNodeByPath(Intf(loaded->RootDef()).get(), c.path);
    ASSERT_TRUE(node) << c.path;
    EXPECT_EQ(node->get_ID(), c.id) << c.path;
  }
  // Adding through SubNodeDefs needs the object behind the interface. The cast is unchecked and
  // relies on the loaded tree building its nodes from TQZDataTreeNodeDef.
  auto* la = static_cast<TQZDataTreeNodeDef*>(
      DataTreeNodeObjectOf(FindDataTreeNodeByPath(Intf(loaded->RootDef()).get(), "Root/A").get()));
  EXPECT_EQ(la->SubNodeDefs()->AddDef()->ID(), 8);
}

// A source that calls itself a value but has sub nodes cannot be copied.
TEST_F(NodeInfosTest, AssignNodeInfoRefusesAValueWithSubNodes) {
  // Writes the flag directly; SetIsContainer would refuse, because A has children.
  a->StoreIsContainer(false);  // A keeps A1 and A2
  TQZDataTreeNodeDef* target = AddLeaf(b, "T", dtString);
  for (bool recursive : {false, true})
    EXPECT_EQ(ErrorOf([&] { target->AssignNodeInfo(Intf(a).get(), false, recursive); }),
              "Only container node can have subnodes")
        << recursive;
  // The refusal must come before anything is copied: the target keeps its own name and type after
  // both attempts.
  EXPECT_EQ(target->Name(), "T");
  EXPECT_EQ(target->DataType(), dtString);
  // Flag and children agree again before the fixture takes the tree down.
  a->StoreIsContainer(true);
}

TEST_F(NodeInfosTest, DeleteItemTakesOnlyItemsOfTheCollection) {
  Ref<IQZDataTreeNodeDefs> subs = static_cast<IQZDataTreeNodeDef*>(a)->GetSubNodeDefs();
  // B1 is a valid node, but its collection is B's. The counts afterwards show that the refused
  // call removed it from neither list.
  EXPECT_EQ(ErrorOf([&] { subs->DeleteNodeDef(static_cast<IQZDataTreeNodeDef*>(b1)); }),
            "The processed item does not belong to the specified list");
  EXPECT_EQ(a->SubNodeDefs()->GetCount(), 2);
  EXPECT_EQ(b->SubNodeDefs()->GetCount(), 1);
  subs->DeleteNodeDef(static_cast<IQZDataTreeNodeDef*>(a1));
  ASSERT_EQ(a->SubNodeDefs()->GetCount(), 1);
  EXPECT_EQ(a->SubNodeDefs()->NodeDefAtIndex(0)->Name(), "A2");
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Containers store no value attributes, nodes without sub nodes no "SubNodes"; the scheme
// carries the captions.
TEST_F(NodeInfosTest, SavedFormAndScheme) {
  Ref<IQZConfigSchemeType> type = TQZDataTreeNodeDefTree::PublishedSchemeType();
  Ref<IQZConfig> doc = CreateConfig(CreateScheme("Tree", type.get()).get());
  Ref<IQZConfigWriterElement> top = doc->get_Elements()->Add("Tree", nullptr);
  tree->SaveConfig(top.get());
  Ref<IQZConfigReaderElement> reader = top.As<IQZConfigReaderElement>();
  Ref<IQZConfigReaderElement> root = reader->GetReaderElements()->FindReader("Root");
  ASSERT_TRUE(root);
  // These two are written for the root as well, even though it is no array, so a false value is
  // stored too and not left out.
  EXPECT_TRUE(root->IsAssigned("IsContainer"));
  EXPECT_TRUE(root->IsAssigned("IsArray"));
  EXPECT_FALSE(root->IsAssigned("DataType"));
  EXPECT_FALSE(root->IsAssigned("DataKind"));
  Ref<IQZConfigReaderElement> subs = root->GetReaderElements()->FindReader("SubNodes");
  ASSERT_TRUE(subs);
  Ref<IQZConfigElementSequenceReader> items = subs->GetReaderElements()->ReaderSequence("Item");
  // A sequence starts before its first element, so MoveNext is needed to reach A. The assertion
  // also guards against a null sequence.
  ASSERT_TRUE(items && items->MoveNext());
  Ref<IQZConfigReaderElement> nodeA = items->get_Current();
  Ref<IQZConfigReaderElement> aSubs = nodeA->GetReaderElements()->FindReader("SubNodes");
  ASSERT_TRUE(aSubs);
  Ref<IQZConfigElementSequenceReader> aItems = aSubs->GetReaderElements()->ReaderSequence("Item");
  ASSERT_TRUE(aItems && aItems->MoveNext());
  Ref<IQZConfigReaderElement> nodeA1 = aItems->get_Current();
  EXPECT_EQ(nodeA1->ReadString("Name"), "A1");
  EXPECT_TRUE(nodeA1->IsAssigned("DataType"));
  EXPECT_TRUE(nodeA1->IsAssigned("DataKind"));
  // A1 could hold sub nodes only as a container; with none present even the empty element is left
  // out.
  EXPECT_EQ(nodeA1->GetReaderElements()->FindReader("SubNodes"), nullptr);

  // The node's scheme is published by the info class, separately from the tree's, which is looked
  // at last.
  Ref<IQZConfigSchemeType> node = TQZDataTreeNodeInfo::PublishedSchemeType();
  // The captions are compared as exact text, so the encoding of this source has to match the one
  // the scheme strings are stored in.
  const std::vector<std::pair<const char*, const char*>> attributes = {
      {"ID", "ID"},
      {"DataType", "Тип данных"},
      {"DataKind", "Вид данных"},
      {"DefaultUsageType", "Назначение по умолчанию"},
      {"UsageType", "Назначение"},
      {"OriginType", "Происхождение"},
      {"IsArray", "Признак массива"},
      {"IsContainer", "Признак контейнера"}};
  for (const auto& [name, caption] : attributes) {
    // This local hides the fixture's node of the same name inside the loop.
    Ref<IQZConfigSchemeAttribute> a = node->FindAttribute(name);
    ASSERT_TRUE(a) << name;
    EXPECT_EQ(a->get_Caption(), caption) << name;
  }
  Ref<IQZConfigSchemeElement> subNodes = node->FindElement("SubNodes");
  ASSERT_TRUE(subNodes);
  EXPECT_EQ(subNodes->get_Caption(), "Подузлы");
  Ref<IQZConfigSchemeElement> extensions = node->FindElement("Extensions");
  ASSERT_TRUE(extensions);
  EXPECT_EQ(extensions->get_Caption(), "Расширения");
  // The list's type must declare "Item", the element name under which the nodes were read above.
  EXPECT_TRUE(subNodes->get_SchemeType()->FindElement("Item"));
  Ref<IQZConfigSchemeElement> rootElement = type->FindElement("Root");
  ASSERT_TRUE(rootElement);
  EXPECT_EQ(rootElement->get_Caption(), "Корневой узел");
}

}  // namespace
}  // namespace qz
