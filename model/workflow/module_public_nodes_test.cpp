/*
 * Checks the node searches, the public node list, the combined vendor delegate and the
 * available-items trees of a module. The fixture builds three modules: fUnit is the one under
 * test, fInner lies behind its supernode, and fOther is reachable only through the owner hook. A
 * supernode is played by a component that forwards its calls to fInner, which it picks up from
 * gInner while it is being constructed. Tests add nodes or vendor items with chosen visibilities
 * and then compare pointers, names or a text dump of a tree.
 */
#include "model/workflow/module_public_nodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/registry/vendors.h"
#include "core/testing/error_of.h"
#include "model/components/component.h"
#include "model/model_intf_forward.h"
#include "model/testing/engine_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/module_item_tree.h"
#include "model/workflow/testing/derived_vendor_fixtures.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {
namespace {

using testing::TScriptedEngineVendor;

// The two kinds are keys into fKinds: the first leads to the plain component vendor, the second to
// the vendor that makes supernode components.
const TGUID kSourceKind = Guid("{FD2701FA-77CE-41CA-B68F-8CB57B110AA1}");
const TGUID kSupernodeKind = Guid("{0C8F3E52-7A41-4D6B-9E2C-5B1D3A4F6E71}");

// The module the next supernode component stands for.
TQZModelUnit* gInner = nullptr;

// A supernode as the module sees it: a component that answers for the nodes of its inner
// module.
class TSupernodeComponent
    : public TQZImplements<TQZModelCommonComponent, IQZModelUnitPublicNodesHelper,
                           IQZModelUnitPublicVendorsHelper> {
  QZ_CLASS(TSupernodeComponent, TQZModelCommonComponent)

 public:
  using TQZImplements::TQZImplements;
  std::vector<Ref<IQZModelNode>> GetPublicNodes() override { return GetModulePublicNodes(fInner); }
  Ref<IQZModelNode> FindPublicNode(const TGUID& GlobalNodeID, bool AnyVisibility) override {
    // Uses the find that stops at the supernodes, so a search coming in through a supernode does
    // not reach the inner module's owner.
    TQZModelNode* node = FindModulePublicNode(fInner, GlobalNodeID, AnyVisibility);
    return node ? Ref<IQZModelNode>(static_cast<IQZModelNode*>(node)) : nullptr;
  }
  Ref<IQZModelNode> FindPublicNodeFrom(const TGUID& GlobalNodeID, IQZModelComponent* Supernode,
                                       bool AnyVisibility) override {
    TQZModelNode* node = FindModulePublicNodeFrom(fInner, GlobalNodeID, Supernode, AnyVisibility);
    return node ? Ref<IQZModelNode>(static_cast<IQZModelNode*>(node)) : nullptr;
  }
  void AddPublicNodes(IQZModelItemTreeNodeBuilder* TreeNode, TQZModelWorkFlowKinds Kinds,
                      const std::vector<TGUID>& ExcludeGroups, uint8_t Mask,
                      TQZModelItemTreeOptions Options) override {
    fInner->AddPublicNodes(TreeNode, Kinds, ExcludeGroups, Mask, Options);
  }
  // Left empty, as is the vendor counterpart below: the tests call these operations on fUnit
  // directly, not through the component.
  void AddSupernodePublicNodes(IQZModelItemTreeBuilder*, TQZModelWorkFlowKinds,
                               const std::vector<TGUID>&, IQZModelComponent*,
                               TQZModelItemTreeOptions) override {}
  void AddPublicVendors(IQZModelItemTreeNodeBuilder* TreeNode,
                        const std::vector<TGUID>& ExcludeGroups,
                        IQZModelComponentVendorAcceptDelegate* AcceptDelegate, uint8_t Mask,
                        TQZModelItemTreeOptions Options) override {
    fInner->AddPublicVendors(TreeNode, ExcludeGroups, AcceptDelegate, Mask, Options);
  }
  void AddSupernodePublicVendors(IQZModelItemTreeBuilder*, const std::vector<TGUID>&,
                                 IQZModelComponent*, IQZModelComponentVendorAcceptDelegate*,
                                 TQZModelItemTreeOptions) override {}

 private:
  // Captured once at construction, because DoCreateInstance has no parameter for the module.
  // gInner must therefore be set before the component is made; later changes to it have no effect
  // on this component.
  TQZModelUnit* fInner = gInner;
};

class TSupernodeVendor : public TQZModelCommonComponentVendor {
  QZ_CLASS(TSupernodeVendor, TQZModelCommonComponentVendor)

 public:
  using TQZModelCommonComponentVendor::TQZModelCommonComponentVendor;
  // Ignores the requested interface id and makes a new supernode component on each call.
  Ref<IUnknown> DoCreateInstance(const TGUID& /*iid*/) override {
    auto component = Make<TSupernodeComponent>(static_cast<IQZModelCommonComponentVendor*>(this));
    // The component has several interface bases, so the cast names the one through which IUnknown
    // is handed out.
    return Ref<IUnknown>(static_cast<IQZModelCommonComponent*>(component.get()));
  }
};

// A module whose owner knows one more node.
class TOwnedUnit : public TQZModelUnit {
  QZ_CLASS(TOwnedUnit, TQZModelUnit)

 public:
  using TQZModelUnit::TQZModelUnit;
  // Stands in for the owner's other modules. It counts each call, including those that find
  // nothing, so a test can tell "not asked" from "asked without a hit". With OwnerNode left null
  // no identity is known.
  TQZModelNode* FindOwnerNode(const TGUID& globalNodeID, bool /*anyVisibility*/) override {
    ++OwnerAsked;
    return OwnerNode && OwnerNode->GetGlobalNodeID() == globalNodeID ? OwnerNode : nullptr;
  }
  TQZModelNode* OwnerNode = nullptr;
  int OwnerAsked = 0;
};

class ModulePublicNodes : public testing::ComponentFixture {
 protected:
  // The order matters: the vendors are built on the engine, the locator and the factory go into
  // the owner scope, and the modules come last because their scopes are attached to that scope.
  void SetUp() override {
    ComponentFixture::SetUp();
    fEngine = EngineVendor({}, {{"Out", "Output"}});
    auto* engine = static_cast<testing::IQZItemsTestEngineVendor*>(fEngine.get());
    fSource = Make<TQZModelCommonComponentVendor>(engine);
    fSuper = Make<TSupernodeVendor>(engine);
    fKinds = Make<testing::TTestComponentVendors>();
    fKinds->Vendors[kSourceKind] =
        Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(fSource.get()));
    fKinds->Vendors[kSupernodeKind] =
        Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(fSuper.get()));
    fOwnerScope.reset(TQZInterfacesScope::Create(nullptr));
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fKinds.get()));
    // A public connection node gets its vendor item.
    fFactory = Make<testing::TTestDerivedVendorFactory>(engine);
    fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(fFactory.get()));
    fUnit = NewUnit<TOwnedUnit>();
    fInner = NewUnit<TQZModelUnit>();
    fOther = NewUnit<TQZModelUnit>();
  }
  // Releases in the opposite direction to SetUp: first the modules, which use the scope and the
  // vendors, then the scope, then the services and vendors, and the base fixture last.
  void TearDown() override {
    fUnits.clear();
    fOwnerScope.reset();
    fFactory = nullptr;
    fKinds = nullptr;
    fSource = nullptr;
    fSuper = nullptr;
    fEngine = nullptr;
    ComponentFixture::TearDown();
  }
  template <class T>
  T* NewUnit() {
    auto* unit = New<T>();
    // Ties the module's scope to the scope holding the vendor locator and the derived vendor
    // factory.
    InitializeChildScope(fOwnerScope.get(), unit->GetScope()->AsScope());
    // The list takes ownership and the returned pointer is only borrowed, valid until TearDown
    // clears the list. Inserting at the front puts the newest module first: after SetUp the order
    // is fOther, fInner, fUnit.
    fUnits.emplace(fUnits.begin(), unit);
    return unit;
  }
  // Adds a node with a random identity, so two nodes share one only when a test copies it. The
  // kind must be registered in fKinds, since at() throws for an unknown key.
  TQZModelNode* AddNode(TQZModelWorkFlow* flow, std::string_view name, TQZMemberVisibility v,
                        const TGUID& kind = kSourceKind) {
    TQZModelNode* node = flow->ModelNodes()->AddModelNode();
    std::string identifier(name);
    // The name gets underscores while the display name keeps its spaces: "inner private" is named
    // inner_private but still displayed as "inner private", which is what the expectations
    // compare.
    std::replace(identifier.begin(), identifier.end(), ' ', '_');
    node->SetName(identifier);
    node->Initialize(fKinds->Vendors.at(kind).get());
    node->SetDisplayName(name);
    node->SetGlobalNodeID(NewRandomGuid());
    node->SetVisibility(v);
    return node;
  }
  // A supernode of visibility v in fUnit's primary workflow over fInner.
  TQZModelNode* AddSupernode(TQZMemberVisibility v) {
    gInner = fInner;
    TQZModelNode* node = AddNode(fUnit->WorkFlow(), "Super", v, kSupernodeKind);
    // Asks for the component while gInner is still set. A component first made after the reset
    // below would capture null and fail at the first call it forwards.
    node->GetComponent();
    gInner = nullptr;
    return node;
  }
  // Turns a missing node into "-", so found and not found fit in one table of expected strings.
  static std::string NameOf(TQZModelNode* node) { return node ? node->GetDisplayName() : "-"; }

  Ref<TScriptedEngineVendor> fEngine;
  Ref<TQZModelCommonComponentVendor> fSource;
  Ref<TSupernodeVendor> fSuper;
  Ref<testing::TTestComponentVendors> fKinds;
  Ref<testing::TTestDerivedVendorFactory> fFactory;
  Owned<TQZInterfacesScope> fOwnerScope;
  std::vector<Owned<TQZModelUnit>> fUnits;
  // Borrowed from fUnits, as are the two pointers after it. The concrete type is kept here so that
  // tests can reach OwnerNode and OwnerAsked.
  TOwnedUnit* fUnit = nullptr;
  TQZModelUnit* fInner = nullptr;
  TQZModelUnit* fOther = nullptr;
};

TEST(VisibilityMasks, HoldBitNForValueN) {
  EXPECT_TRUE(kAllVisibilities.Contains(mvPrivate));
  EXPECT_FALSE(kProtectedVisibilities.Contains(mvPrivate));
  EXPECT_TRUE(kProtectedVisibilities.Contains(mvProtected));
  EXPECT_FALSE(kInternalVisibilities.Contains(mvProtected));
  EXPECT_TRUE(kInternalVisibilities.Contains(mvInternal));
  EXPECT_TRUE(kInternalVisibilities.Contains(mvPublished));
  EXPECT_FALSE(TQZMemberVisibilities{}.Contains(mvPublished));
  // The published helpers take these sets as a byte: bit n for visibility n.
  EXPECT_EQ(kAllVisibilities.Bits(), 31);
  // With all five bits the value is 1+2+4+8+16 = 31. Leaving out mvPrivate (bit 0) gives 30, and
  // leaving out mvProtected (bit 1) as well gives 28.
  EXPECT_EQ(kProtectedVisibilities.Bits(), 30);
  EXPECT_EQ(kInternalVisibilities.Bits(), 28);
}

TEST_F(ModulePublicNodes, FindTakesAnyVisibilityAtHomeButOnlyInternalAndAboveInSupernodes) {
  TQZModelNode* own = AddNode(fUnit->WorkFlow(), "own", mvPrivate);
  TQZModelNode* connection = AddNode(fUnit->Connections(), "connection", mvPrivate);
  TQZModelNode* view = AddNode(fUnit->Views(), "view", mvProtected);
  // The supernode is public, so it passes both masks and only the visibility of the inner nodes
  // decides the outcome.
  AddSupernode(mvPublic);
  TQZModelNode* innerPrivate = AddNode(fInner->WorkFlow(), "inner private", mvPrivate);
  TQZModelNode* innerProtected = AddNode(fInner->WorkFlow(), "inner protected", mvProtected);
  TQZModelNode* innerInternal = AddNode(fInner->WorkFlow(), "inner internal", mvInternal);
  TQZModelNode* innerConnection = AddNode(fInner->Connections(), "inner connection", mvPublic);
  TQZModelNode* elsewhere = AddNode(fOther->WorkFlow(), "elsewhere", mvPublished);
  // The node lies in a module that fUnit does not search, so finding it shows that the search went
  // on to the owner.
  fUnit->OwnerNode = elsewhere;

  struct Case {
    TQZModelNode* node;
    const char* available;  // FindModuleNode(.., false)
    const char* any;        // FindModuleNode(.., true)
  };
  // Take "inner private" with the flag false: fUnit's own flows lack it, the supernode is asked
  // but its inner search accepts only mvInternal and above, and the owner knows only "elsewhere",
  // so the result is "-". With the flag true the inner search accepts all five visibilities and
  // finds it.
  const Case cases[] = {
      {own, "own", "own"},
      {connection, "connection", "connection"},
      {view, "view", "view"},
      {innerPrivate, "-", "inner private"},
      {innerProtected, "-", "inner protected"},
      {innerInternal, "inner internal", "inner internal"},
      {innerConnection, "inner connection", "inner connection"},
      {elsewhere, "elsewhere", "elsewhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node->GetDisplayName());
    EXPECT_EQ(NameOf(FindModuleNode(fUnit, c.node->GetGlobalNodeID(), false)), c.available);
    EXPECT_EQ(NameOf(FindModuleNode(fUnit, c.node->GetGlobalNodeID(), true)), c.any);
  }
  // An identity that no node carries runs through all the steps, the owner included, and ends in
  // null.
  EXPECT_EQ(FindModuleNode(fUnit, NewRandomGuid(), false), nullptr);
}

TEST_F(ModulePublicNodes, ASupernodeIsSearchedOnlyWhenUsableAndVisible) {
  TQZModelNode* super = AddSupernode(mvProtected);
  // Published, so the inner node passes every mask and the outcome depends on the supernode's own
  // visibility and status.
  TQZModelNode* inner = AddNode(fInner->WorkFlow(), "inner", mvPublished);
  const TGUID id = inner->GetGlobalNodeID();
  // A protected supernode is outside mvInternal and above.
  EXPECT_EQ(FindModuleNode(fUnit, id, false), nullptr);
  // anyVisibility widens the mask that is applied to the supernode itself, which lets the
  // protected one in.
  EXPECT_EQ(FindModuleNode(fUnit, id, true), inner);
  super->SetVisibility(mvInternal);
  EXPECT_EQ(FindModuleNode(fUnit, id, false), inner);
  // Without its vendor the node is not usable.
  super->ReleaseVendor();
  // Asking for any visibility does not help here, because the status is tested as well as the
  // mask.
  EXPECT_EQ(FindModuleNode(fUnit, id, true), nullptr);
}

TEST_F(ModulePublicNodes, TheFirstNodeOfAnIdentityDecides) {
  TQZModelNode* first = AddNode(fUnit->WorkFlow(), "first", mvPrivate);
  TQZModelNode* second = AddNode(fUnit->WorkFlow(), "second", mvPublic);
  // Gives both nodes one identity. The second is public and would pass the narrower mask below, so
  // a null result shows that the search stopped at the first.
  second->SetGlobalNodeID(first->GetGlobalNodeID());
  EXPECT_EQ(FindFlowNode(fUnit->WorkFlow(), first->GetGlobalNodeID(), kAllVisibilities), first);
  EXPECT_EQ(FindFlowNode(fUnit->WorkFlow(), first->GetGlobalNodeID(), kInternalVisibilities),
            nullptr);
}

TEST_F(ModulePublicNodes, PublicFindsNeverAskTheOwnerAndTheFromFormSkipsItsSupernode) {
  TQZModelNode* super = AddSupernode(mvPublic);
  TQZModelNode* protectedHere = AddNode(fUnit->WorkFlow(), "protected here", mvProtected);
  TQZModelNode* privateHere = AddNode(fUnit->WorkFlow(), "private here", mvPrivate);
  TQZModelNode* inner = AddNode(fInner->WorkFlow(), "inner", mvPublic);
  TQZModelNode* elsewhere = AddNode(fOther->WorkFlow(), "elsewhere", mvPublished);
  fUnit->OwnerNode = elsewhere;

  // Without anyVisibility this form accepts mvInternal and above even for the module's own nodes,
  // so a protected node is refused. The From form below accepts it.
  EXPECT_EQ(FindModulePublicNode(fUnit, protectedHere->GetGlobalNodeID(), false), nullptr);
  EXPECT_EQ(FindModulePublicNode(fUnit, protectedHere->GetGlobalNodeID(), true), protectedHere);
  EXPECT_EQ(FindModulePublicNode(fUnit, inner->GetGlobalNodeID(), false), inner);
  EXPECT_EQ(FindModulePublicNode(fUnit, elsewhere->GetGlobalNodeID(), true), nullptr);
  // The null result above could also come from an owner without a hit; the counter shows that it
  // was not called at all.
  EXPECT_EQ(fUnit->OwnerAsked, 0);

  // The exclusion compares addresses, so this has to be the same pointer that the search obtains
  // from the node's GetComponent.
  IQZModelComponent* from = super->GetComponent().get();
  EXPECT_EQ(FindModulePublicNodeFrom(fUnit, protectedHere->GetGlobalNodeID(), from, false),
            protectedHere);
  // A reference inside the supernode sees protected nodes of the outer module but not private
  // ones.
  EXPECT_EQ(FindModulePublicNodeFrom(fUnit, privateHere->GetGlobalNodeID(), from, false), nullptr);
  // The node is public and was found through this supernode above; it is missing now because the
  // supernode that asks is skipped.
  EXPECT_EQ(FindModulePublicNodeFrom(fUnit, inner->GetGlobalNodeID(), from, false), nullptr);
  // Unlike the plain public find, this form does end at the owner.
  EXPECT_EQ(FindModulePublicNodeFrom(fUnit, elsewhere->GetGlobalNodeID(), from, false), elsewhere);
}

TEST_F(ModulePublicNodes, PublicNodesComeInWorkflowOrderThenTheSupernodes) {
  AddNode(fUnit->WorkFlow(), "a", mvInternal);
  AddNode(fUnit->WorkFlow(), "hidden", mvProtected);
  AddSupernode(mvPublished);
  AddNode(fUnit->Connections(), "c", mvPublic);
  AddNode(fInner->WorkFlow(), "inner", mvPublic);
  AddNode(fInner->WorkFlow(), "inner hidden", mvPrivate);
  std::vector<std::string> names;
  for (const Ref<IQZModelNode>& node : GetModulePublicNodes(fUnit))
    names.push_back(dynamic_cast<TQZModelNode*>(node.get())->GetDisplayName());
  // "a" and "Super" come from the primary workflow, "c" from the connections and "inner" from the
  // supernode. The protected and private nodes fall below mvInternal. "Super" is listed as a node
  // and also contributes its own.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "Super", "c", "inner"}));
}

class TAcceptRecorder
    : public TQZImplements<TQZInterfacedObject, IQZModelComponentVendorAcceptDelegate> {
  QZ_CLASS(TAcceptRecorder, TQZInterfacedObject)

 public:
  // The log is borrowed and must outlive the recorder. Several recorders may share one log, which
  // then shows the order in which they were asked.
  TAcceptRecorder(bool answer, std::vector<std::string>* log, std::string name)
      : fAnswer(answer), fLog(log), fName(std::move(name)) {}
  bool AcceptVendor(IQZModelComponentVendor* /*Vendor*/) override {
    fLog->push_back(fName);
    return fAnswer;
  }

 private:
  bool fAnswer;
  std::vector<std::string>* fLog;
  std::string fName;
};

TEST(VendorAcceptCombinedDelegate, AcceptsWhenBothDoAndAsksTheSecondOnlyAfterTheFirst) {
  struct Case {
    bool first, second, accepted;
    std::vector<std::string> asked;
  };
  // When the first delegate refuses, the log holds "first" alone, whatever the second would have
  // answered.
  const Case cases[] = {
      {true, true, true, {"first", "second"}},
      {true, false, false, {"first", "second"}},
      {false, true, false, {"first"}},
      {false, false, false, {"first"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    auto combined = Make<TQZModelComponentVendorAcceptCombinedDelegate>(
        Ref<IQZModelComponentVendorAcceptDelegate>(Make<TAcceptRecorder>(c.first, &log, "first")),
        Ref<IQZModelComponentVendorAcceptDelegate>(
            Make<TAcceptRecorder>(c.second, &log, "second")));
    // A null vendor is enough, since the combined delegate only passes it on and the recorders
    // ignore it.
    EXPECT_EQ(combined->AcceptVendor(nullptr), c.accepted);
    EXPECT_EQ(log, c.asked);
  }
}

// ---------------------------------------------------------------------------------------
// The available-items trees

// One entry per name, its type as a letter and its children in brackets: "a Super[inner]".
std::string Dump(IQZModelItemTreeNode* node) {
  // Indexed by the numeric value of the node type, so the letters must stay in the order of that
  // enumeration. Plain model items get no letter.
  static const char* const kTypes = "RPUCIX";
  std::string out;
  // Reading the count is what makes a supernode's entry create its children, so a dump expands the
  // whole tree, lazy entries included.
  for (int32_t i = 0; i < node->get_Count(); ++i) {
    Ref<IQZModelItemTreeNode> child = node->SubNodes(i);
    if (!out.empty()) out += ' ';
    out += child->get_DisplayName();
    if (child->get_NodeType() != ntModelItem)
      out += std::string("(") + kTypes[child->get_NodeType()] + ")";
    if (child->get_Count() > 0) out += "[" + Dump(child.get()) + "]";
  }
  return out;
}

TEST_F(ModulePublicNodes, TheNodeTreeListsTheModuleAndLetsSupernodesAddTheirsOnFirstRead) {
  // Private on purpose: the module's own nodes are listed whatever their visibility, while a
  // supernode contributes only its visible ones.
  AddNode(fUnit->WorkFlow(), "a", mvPrivate);
  TQZModelNode* b = AddNode(fUnit->WorkFlow(), "b", mvPublic);
  TQZModelNode* super = AddSupernode(mvPublic);
  AddNode(fInner->WorkFlow(), "inner private", mvPrivate);
  AddNode(fInner->WorkFlow(), "inner public", mvPublic);
  AddNode(fUnit->Connections(), "link", mvPublic);

  // Passes "b" as the node the tree is made for, and that node is left out. Two entries remain,
  // "a" and "Super"; the calls below that pass null list "b" as well.
  Ref<IQZModelItemTreeNode> root =
      fUnit->GetAvailablePublicNodeTree({mwfkPrimary}, {}, static_cast<IQZModelNode*>(b), {});
  EXPECT_EQ(root->get_ID(), 0);
  EXPECT_EQ(root->get_DisplayName(), "");
  EXPECT_EQ(root->get_NodeType(), ntRoot);
  EXPECT_EQ(root->get_Target(), nullptr);
  ASSERT_EQ(root->get_Count(), 2);
  Ref<IQZModelItemTreeNode> entry = root->SubNodes(1);
  // Ids count up in order of creation: the root has 0, "a" 1 and "Super" 2. The inner item gets 3
  // because it is made only when the entry is read.
  EXPECT_EQ(entry->get_ID(), 2);
  EXPECT_EQ(entry->get_Target().get(), static_cast<IUnknown*>(static_cast<IQZModelNode*>(super)));
  // The supernode's items are made when the entry is first read, and only once.
  ASSERT_EQ(entry->get_Count(), 1);
  EXPECT_EQ(entry->SubNodes(0)->get_ID(), 3);
  // A second read must not add the children again.
  EXPECT_EQ(entry->get_Count(), 1);
  EXPECT_EQ(Dump(root.get()), "a Super[inner public]");

  struct Case {
    TQZModelWorkFlowKinds kinds;
    TQZModelItemTreeOptions options;
    const char* tree;
  };
  // In the flattened tree the supernode stays, being a node itself, and its items follow at the
  // same level. With connections alone it is no selectable item but still appears, marked X. The
  // current-module group repeats the module's own list; when flattened, that group shows "Super"
  // without the inner items, which then appear only outside it.
  const Case cases[] = {
      {{mwfkPrimary}, {mitoFlattenModelHierarchy}, "a b Super inner public"},
      {{mwfkPrimary, mwfkConnections}, {}, "a b Super[inner public] link"},
      // The supernode's items follow the same kinds: its primary nodes are not listed either.
      {{mwfkConnections}, {}, "Super(X) link"},
      {{mwfkPrimary},
       {mitoAddNodeForCurrentModelUnit},
       "Current module(C)[a b Super[inner public]] a b Super[inner public]"},
      {{mwfkPrimary},
       {mitoAddNodeForCurrentModelUnit, mitoFlattenModelHierarchy},
       "Current module(C)[a b Super] a b Super inner public"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tree);
    Ref<IQZModelItemTreeNode> tree =
        fUnit->GetAvailablePublicNodeTree(c.kinds, {}, nullptr, c.options);
    EXPECT_EQ(Dump(tree.get()), c.tree);
  }
  Ref<IQZModelItemTreeNode> withCurrent = fUnit->GetAvailablePublicNodeTree(
      {mwfkPrimary}, {}, nullptr, {mitoAddNodeForCurrentModelUnit});
  Ref<IQZModelItemTreeNode> current = withCurrent->SubNodes(0);
  // The group's target is the module itself. The inner cast selects the interface whose IUnknown
  // is compared.
  EXPECT_EQ(current->get_Target().get(), static_cast<IUnknown*>(static_cast<IQZModelUnit*>(fUnit)));
  // The tree lives as long as its root is held: an entry held beyond it is an empty shell.
  withCurrent = nullptr;
  EXPECT_EQ(current->get_Target(), nullptr);
}

TEST_F(ModulePublicNodes, TheNodeTreeRefusesANodeOfAnotherModule) {
  // Belongs to fOther, so fUnit cannot build a tree for it and reports the node by its display
  // name.
  TQZModelNode* elsewhere = AddNode(fOther->WorkFlow(), "elsewhere", mvPublic);
  EXPECT_EQ(testing::ErrorOf([&] {
              fUnit->GetAvailablePublicNodeTree({mwfkPrimary}, {},
                                                static_cast<IQZModelNode*>(elsewhere), {});
            }),
            "\"elsewhere\" node does not belong to the current module");
}

TEST_F(ModulePublicNodes, ALazyEntryWhoseSupernodeIsGoneHasNoChildren) {
  TQZModelNode* super = AddSupernode(mvPublic);
  AddNode(fInner->WorkFlow(), "inner", mvPublic);
  Ref<IQZModelItemTreeNode> root =
      fUnit->GetAvailablePublicNodeTree({mwfkPrimary}, {}, nullptr, {});
  // Held without reading its children, so nothing has been created below it yet.
  Ref<IQZModelItemTreeNode> entry = root->SubNodes(0);
  // Deletes the node before that first read. The root is still held, so the empty result comes
  // from the missing supernode and not from a released tree.
  fUnit->WorkFlow()->ModelNodes()->DeleteNodeObject(super);
  EXPECT_EQ(entry->get_Count(), 0);
}

TEST_F(ModulePublicNodes, AReferenceFromInsideASupernodeSeesItsOwnItemsBelowTheSupernode) {
  // Private, so it is absent from both dumps below, while the protected "b" is present: the view
  // from inside a supernode starts at mvProtected.
  AddNode(fUnit->WorkFlow(), "a", mvPrivate);
  AddNode(fUnit->WorkFlow(), "b", mvProtected);
  TQZModelNode* super = AddSupernode(mvPublic);
  // Enough nodes that the supernode's node is looked for through its scope first.
  for (const char* name : {"c", "d", "e", "f"}) AddNode(fUnit->WorkFlow(), name, mvInternal);
  Ref<TQZModelItemTree> tree = TQZModelItemTree::Create();
  // Plays the items that the inner module has already put in the tree before the outer module is
  // asked to add its own.
  tree->GetRootBuilder()->AddChild()->set_DisplayName("inner");
  IQZModelComponent* component = super->GetComponent().get();
  // Moves what is already in the tree below a new entry for the supernode, then appends the outer
  // nodes beside it. The supernode is not repeated among those nodes.
  fUnit->AddSupernodePublicNodes(tree.get(), {mwfkPrimary}, {}, component, {});
  EXPECT_EQ(Dump(tree.get()), "Super(X)[inner] b c d e f");

  Ref<TQZModelItemTree> flat = TQZModelItemTree::Create();
  flat->GetRootBuilder()->AddChild()->set_DisplayName("inner");
  // When flattened, no supernode entry is made: "inner" stays at the top level and the outer nodes
  // follow it.
  fUnit->AddSupernodePublicNodes(flat.get(), {mwfkPrimary}, {}, component,
                                 {mitoFlattenModelHierarchy});
  EXPECT_EQ(Dump(flat.get()), "inner b c d e f");

  // Its component belongs to a node of fOther, so fUnit finds no such supernode among its own
  // nodes and raises the error.
  TQZModelNode* foreign = AddNode(fOther->WorkFlow(), "foreign", mvPublic);
  EXPECT_EQ(testing::ErrorOf([&] {
              fUnit->AddSupernodePublicNodes(tree.get(), {mwfkPrimary}, {},
                                             foreign->GetComponent().get(), {});
            }),
            "Supernode does not belong to the current workflow");
}

// A vendor group of the kind a test excludes.
class TTestDBGroup : public TQZImplements<TQZInterfacedObject, IQZDBConnectionVendorGroup> {
  QZ_CLASS(TTestDBGroup, TQZInterfacedObject)
};

// A vendor with a caption and its groups.
class TGroupedVendor : public TQZImplementsForwarding<TQZModelCommonComponentVendor,
                                                      TQZForwards<IQZModelComponentVendor>,
                                                      IQZVendorGroupsMember, IQZCaptionInfo> {
  QZ_CLASS(TGroupedVendor, TQZModelCommonComponentVendor)

 public:
  // A vendor without the db flag still gets a group list, only an empty one, so get_Groups returns
  // an object in both cases.
  TGroupedVendor(IQZModelComponentEngineVendor* engine, std::string caption, bool db)
      : TQZForward(engine), fCaption(std::move(caption)) {
    std::vector<Ref<IQZVendorGroup>> groups;
    if (db) groups.push_back(Ref<IQZVendorGroup>(Make<TTestDBGroup>()));
    fGroups = Make<TQZVendorGroupList>(std::move(groups));
  }
  Ref<IQZVendorGroupList> get_Groups() override { return Ref<IQZVendorGroupList>(fGroups); }
  std::string get_Caption() override { return fCaption; }

 private:
  std::string fCaption;
  Ref<TQZVendorGroupList> fGroups;
};

TEST_F(ModulePublicNodes, TheVendorTreeListsSupernodesFirstThenTheItemsByVisibilityAndGroup) {
  auto* engine = static_cast<testing::IQZItemsTestEngineVendor*>(fEngine.get());
  // Each item gets its own random identity. The caption is what the tree shows, so it doubles as
  // the name in the expected dumps.
  auto add = [&](TQZModelUnit* unit, std::string caption, TQZMemberVisibility v, bool db) {
    auto vendor = Make<TGroupedVendor>(engine, std::move(caption), db);
    unit->AddVendorItem(static_cast<IQZModelCommonComponentVendor*>(vendor.get()), NewRandomGuid(),
                        v);
  };
  add(fUnit, "p", mvPrivate, false);
  add(fUnit, "q", mvProtected, false);
  add(fUnit, "db", mvPublic, true);
  TQZModelNode* super = AddSupernode(mvInternal);
  add(fInner, "inner private", mvPrivate, false);
  add(fInner, "inner public", mvPublic, false);

  struct Case {
    std::vector<TGUID> exclude;
    TQZModelItemTreeOptions options;
    const char* tree;
  };
  // The second case excludes by the general connection group, while "db" carries a DB connection
  // group, and the vendor is still dropped. Flattening removes the "Super" entry altogether,
  // unlike in the node tree, because here it only groups the inner vendors. The private "p" is
  // listed in its own module, but "inner private" is not.
  const Case cases[] = {
      {{}, {}, "Super(X)[inner public] p q db"},
      {{IQZConnectionVendorGroup::IID}, {}, "Super(X)[inner public] p q"},
      {{}, {mitoFlattenModelHierarchy}, "inner public p q db"},
      {{},
       {mitoAddNodeForCurrentModelUnit, mitoFlattenModelHierarchy},
       "Current module(C)[p q db] inner public p q db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tree);
    EXPECT_EQ(Dump(fUnit->GetAvailablePublicVendorTree(c.exclude, c.options).get()), c.tree);
  }

  // A reference inside the supernode: its own items below the supernode, then the outer
  // module's vendors of mvProtected and above, the accept delegate asked for each.
  std::vector<std::string> asked;
  // Accepts every vendor, so what is missing from the tree was removed by visibility and not by
  // the delegate.
  auto accept = Make<TAcceptRecorder>(true, &asked, "asked");
  Ref<TQZModelItemTree> tree = TQZModelItemTree::Create();
  tree->GetRootBuilder()->AddChild()->set_DisplayName("inner");
  fUnit->AddSupernodePublicVendors(tree.get(), {}, super->GetComponent().get(), accept.get(), {});
  EXPECT_EQ(Dump(tree.get()), "Super(X)[inner] q db");
  // Two questions, for "q" and "db". The private "p" is dropped before the delegate is asked, and
  // the "inner" entry that was already there is not checked again.
  EXPECT_EQ(asked.size(), 2u);
}

}  // namespace
}  // namespace qz
