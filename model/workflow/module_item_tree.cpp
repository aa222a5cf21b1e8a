#include "model/workflow/module_item_tree.h"

#include <utility>

#include "core/errors/except_utils.h"
#include "core/registry/locators.h"
#include "core/text/format.h"
#include "model/workflow/module_public_nodes.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Tree entries

Ref<IQZModelItemTreeNode> TQZModelItemTreeNode::SubNodes(int32_t Index) {
  Expand();
  return Ref<IQZModelItemTreeNode>(static_cast<IQZModelItemTreeNode*>(Child(Index)));
}

int32_t TQZModelItemTreeNode::get_Count() {
  Expand();
  return Nodes() ? Nodes()->GetCount() : 0;
}

Ref<IQZModelItemTreeNodeBuilder> TQZModelItemTreeNode::AddChild() {
  TQZModelItemTreeNode* child = NewChild();
  child->fType = ntModelItem;
  return Ref<IQZModelItemTreeNodeBuilder>(static_cast<IQZModelItemTreeNodeBuilder*>(child));
}

void TQZModelItemTreeNode::DeleteChild(IQZModelItemTreeNodeBuilder* Child) {
  auto* child = dynamic_cast<TQZModelItemTreeNode*>(Child);
  if (!child || child->Parent() != this) CreateSenderError(this, SItemNotInList)->Raise();
  child->Free();
}

void TQZModelItemTreeNode::SetLazyNodesSource(IUnknown* Supernode, TQZModelWorkFlowKinds Kinds,
                                              const std::vector<TGUID>& ExcludeGroups, uint8_t Mask,
                                              TQZModelItemTreeOptions Options) {
  const auto visibilities = TQZMemberVisibilities::FromBits(Mask);
  fNodesSource = {
      ::qz::GetReference(Supernode), Kinds, ExcludeGroups, nullptr, visibilities, Options, true};
  fExpanded = false;
}

void TQZModelItemTreeNode::SetLazyVendorsSource(IUnknown* Supernode,
                                                const std::vector<TGUID>& ExcludeGroups,
                                                IUnknown* AcceptDelegate, uint8_t Mask,
                                                TQZModelItemTreeOptions Options) {
  Ref<IQZModelComponentVendorAcceptDelegate> accept;
  if (AcceptDelegate)
    accept = QueryInterfaceOrRaise<IQZModelComponentVendorAcceptDelegate>(AcceptDelegate);
  fVendorsSource = {
      ::qz::GetReference(Supernode),         {},      ExcludeGroups, std::move(accept),
      TQZMemberVisibilities::FromBits(Mask), Options, true};
  fExpanded = false;
}

void TQZModelItemTreeNode::Expand() {
  if (fExpanded || IsDisposed()) return;
  fExpanded = true;
  Ref<IQZModelItemTreeNodeBuilder> self(static_cast<IQZModelItemTreeNodeBuilder*>(this));
  // Each source is asked only while its supernode lives.
  TQZLazySource nodes = std::exchange(fNodesSource, {});
  TQZLazySource vendors = std::exchange(fVendorsSource, {});
  if (nodes.Set)
    if (Ref<IUnknown> target = nodes.Supernode ? nodes.Supernode->get_Target() : nullptr)
      if (Ref<IQZModelUnitPublicNodesHelper> helper = target.As<IQZModelUnitPublicNodesHelper>())
        helper->AddPublicNodes(self.get(), nodes.Kinds, nodes.ExcludeGroups, nodes.Mask.Bits(),
                               nodes.Options);
  if (vendors.Set)
    if (Ref<IUnknown> target = vendors.Supernode ? vendors.Supernode->get_Target() : nullptr)
      if (Ref<IQZModelUnitPublicVendorsHelper> helper =
              target.As<IQZModelUnitPublicVendorsHelper>())
        helper->AddPublicVendors(self.get(), vendors.ExcludeGroups, vendors.Accept.get(),
                                 vendors.Mask.Bits(), vendors.Options);
}

void TQZModelItemTreeNode::DoDispose() {
  fTarget = nullptr;
  fNodesSource = {};
  fVendorsSource = {};
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// The tree

Ref<TQZModelItemTree> TQZModelItemTree::Create() {
  // The reference New hands over is the only one: the tree goes with the last reference.
  return Ref<TQZModelItemTree>::Adopt(New<TQZModelItemTree>());
}

Ref<IQZModelItemTreeNodeBuilder> TQZModelItemTree::GetRootBuilder() {
  return Ref<IQZModelItemTreeNodeBuilder>(static_cast<IQZModelItemTreeNodeBuilder*>(RootNode()));
}

Ref<IQZModelItemTreeNodeBuilder> TQZModelItemTree::GroupRootNodes() {
  TQZModelItemTreeNode* root = RootNode();
  std::vector<TQZTreeNode*> current;
  for (int32_t i = 0; i < root->Nodes()->GetCount(); ++i) current.push_back(root->Child(i));
  TQZModelItemTreeNode* group = root->NewChild();
  group->set_NodeType(ntModelItem);
  for (TQZTreeNode* node : current) node->SetCollection(group->Nodes());
  return Ref<IQZModelItemTreeNodeBuilder>(static_cast<IQZModelItemTreeNodeBuilder*>(group));
}

// ---------------------------------------------------------------------------------------
// The module's nodes

namespace {

bool InExcludedGroup(IQZModelComponentVendor* vendor, const std::vector<TGUID>& excludeGroups) {
  Ref<IQZVendorGroupsMember> member;
  if (!vendor || vendor->QueryInterface(IQZVendorGroupsMember::IID, member.put_void()) != S_OK)
    return true;
  Ref<IQZVendorGroupList> groups = member->get_Groups();
  for (const TGUID& group : excludeGroups)
    if (groups && groups->Contains(group)) return true;
  return false;
}

IUnknown* NodeUnknown(TQZModelNode* node) { return static_cast<IQZModelNode*>(node); }

void Describe(IQZModelItemTreeNodeBuilder* entry, std::string_view caption,
              TQZModelItemTreeNodeType type, IUnknown* target) {
  entry->set_DisplayName(caption);
  entry->set_NodeType(type);
  entry->set_Target(target);
}

void AddFlowNodes(TQZModelWorkFlow* flow, bool listNodes, IQZModelItemTreeNodeBuilder* treeNode,
                  TQZModelWorkFlowKinds kinds, const std::vector<TGUID>& excludeGroups,
                  TQZMemberVisibilities maskA, TQZMemberVisibilities maskB,
                  TQZModelNode* excludedNode, IQZModelComponent* excludedSupernode,
                  TQZModelItemTreeOptions options) {
  TQZModelNodes* nodes = flow ? flow->ModelNodes() : nullptr;
  for (int32_t i = 0; nodes && i < nodes->GetCount(); ++i) {
    TQZModelNode* node = nodes->ModelNodeAt(i);
    if (node == excludedNode || !maskA.Contains(node->GetVisibility())) continue;
    if (node->Status() == mnsNotInitialized || node->Status() == mnsVendorMalfunction) continue;
    if (!excludeGroups.empty() && InExcludedGroup(node->Vendor().get(), excludeGroups)) continue;
    Ref<IQZModelComponent> component = node->GetComponent();
    Ref<IQZModelUnitPublicNodesHelper> supernode =
        component ? component.As<IQZModelUnitPublicNodesHelper>() : nullptr;
    if (supernode && component.get() == excludedSupernode) continue;
    Ref<IQZModelItemTreeNodeBuilder> entry;
    if (listNodes) {
      entry = treeNode->AddChild();
      Describe(entry.get(), node->GetDisplayName(), ntModelItem, NodeUnknown(node));
    }
    if (!supernode || !maskB.Contains(node->GetVisibility())) continue;
    if (options.Contains(mitoFlattenModelHierarchy)) {
      supernode->AddPublicNodes(treeNode, kinds, excludeGroups, maskB.Bits(), options);
      continue;
    }
    if (!entry) {
      entry = treeNode->AddChild();
      Describe(entry.get(), node->GetDisplayName(), ntExcludedModelItem, NodeUnknown(node));
    }
    entry->SetLazyNodesSource(supernode.get(), kinds, excludeGroups, maskB.Bits(), options);
  }
}

// The node of the primary workflow whose component is supernode.
TQZModelNode* SupernodeNode(TQZModelUnit* unit, IQZModelComponent* supernode) {
  TQZModelNodes* nodes = unit->WorkFlow()->ModelNodes();
  if (supernode && nodes->GetCount() > 5) {
    Ref<IQZModelNode> found;
    if (ScopeTryGetObject(supernode, found)) {
      auto* node = dynamic_cast<TQZModelNode*>(found.get());
      if (node && node->Collection() == nodes && node->GetComponent().get() == supernode)
        return node;
    }
  }
  for (int32_t i = 0; supernode && i < nodes->GetCount(); ++i)
    if (nodes->ModelNodeAt(i)->Status() != mnsNotInitialized &&
        nodes->ModelNodeAt(i)->GetComponent().get() == supernode)
      return nodes->ModelNodeAt(i);
  CreateError(SSupernodeNotInWorkflow)->Raise();
  return nullptr;
}

// Unless the hierarchy is flattened, the tree's current entries go below one entry for node.
void GroupBelow(IQZModelItemTreeBuilder* tree, TQZModelNode* node,
                TQZModelItemTreeOptions options) {
  if (options.Contains(mitoFlattenModelHierarchy)) return;
  Ref<IQZModelItemTreeNodeBuilder> group = tree->GroupRootNodes();
  Describe(group.get(), node->GetDisplayName(), ntExcludedModelItem, NodeUnknown(node));
}

Ref<IQZModelItemTreeNodeBuilder> CurrentModuleEntry(TQZModelUnit* unit, TQZModelItemTree* tree) {
  TQZModelItemTreeNode* entry = tree->RootNode()->NewChild();
  entry->SetIndex(0);
  Describe(entry, kCurrentModuleCaption, ntCurrentModelUnit, static_cast<IQZModelUnit*>(unit));
  return Ref<IQZModelItemTreeNodeBuilder>(static_cast<IQZModelItemTreeNodeBuilder*>(entry));
}

bool Unusable(TQZModelUnit* unit) { return unit->IsDisposed() || !unit->WorkFlow(); }

}  // namespace

void AddModulePublicNodes(TQZModelUnit* unit, IQZModelItemTreeNodeBuilder* treeNode,
                          TQZModelWorkFlowKinds kinds, const std::vector<TGUID>& excludeGroups,
                          TQZMemberVisibilities maskA, TQZMemberVisibilities maskB,
                          TQZModelNode* excludedNode, IQZModelComponent* excludedSupernode,
                          TQZModelItemTreeOptions options) {
  if (Unusable(unit)) return;
  AddFlowNodes(unit->WorkFlow(), kinds.Contains(mwfkPrimary), treeNode, kinds, excludeGroups, maskA,
               maskB, excludedNode, excludedSupernode, options);
  if (kinds.Contains(mwfkConnections))
    AddFlowNodes(unit->Connections(), true, treeNode, kinds, excludeGroups, maskA, maskB,
                 excludedNode, excludedSupernode, options);
}

void AddModuleSupernodePublicNodes(TQZModelUnit* unit, IQZModelItemTreeBuilder* tree,
                                   TQZModelWorkFlowKinds kinds,
                                   const std::vector<TGUID>& excludeGroups,
                                   IQZModelComponent* supernode, TQZModelItemTreeOptions options) {
  if (Unusable(unit)) return;
  GroupBelow(tree, SupernodeNode(unit, supernode), options);
  AddModulePublicNodes(unit, tree->GetRootBuilder().get(), kinds, excludeGroups,
                       kProtectedVisibilities, kInternalVisibilities, nullptr, supernode, options);
  unit->AddOwnerPublicNodes(tree, kinds, excludeGroups, options);
}

Ref<IQZModelItemTreeNode> GetModulePublicNodeTree(TQZModelUnit* unit, TQZModelWorkFlowKinds kinds,
                                                  const std::vector<TGUID>& excludeGroups,
                                                  IQZModelNode* node,
                                                  TQZModelItemTreeOptions options) {
  auto* excluded = dynamic_cast<TQZModelNode*>(node);
  if (node) {
    Ref<IQZModelUnit> owner;
    if (!excluded || !ScopeFindObject(excluded->Scope(), owner) ||
        owner.get() != static_cast<IQZModelUnit*>(unit))
      CreateErrorFmt(SNodeNotOfCurrentModule, {node->get_DisplayName()})->Raise();
  }
  if (Unusable(unit)) return nullptr;
  Ref<TQZModelItemTree> tree = TQZModelItemTree::Create();
  AddModulePublicNodes(unit, tree->GetRootBuilder().get(), kinds, excludeGroups, kAllVisibilities,
                       kInternalVisibilities, excluded, nullptr, options);
  unit->AddOwnerPublicNodes(tree.get(), kinds, excludeGroups, options);
  if (options.Contains(mitoAddNodeForCurrentModelUnit)) {
    Ref<IQZModelItemTreeNodeBuilder> current = CurrentModuleEntry(unit, tree.get());
    AddModulePublicNodes(unit, current.get(), kinds, excludeGroups, kAllVisibilities,
                         options.Contains(mitoFlattenModelHierarchy) ? TQZMemberVisibilities{}
                                                                     : kInternalVisibilities,
                         excluded, nullptr, options);
  }
  return Ref<IQZModelItemTreeNode>(static_cast<IQZModelItemTreeNode*>(tree.get()));
}

// ---------------------------------------------------------------------------------------
// The module's vendors

void AddModulePublicVendors(TQZModelUnit* unit, IQZModelItemTreeNodeBuilder* treeNode,
                            const std::vector<TGUID>& excludeGroups,
                            IQZModelComponentVendorAcceptDelegate* accept,
                            TQZMemberVisibilities maskA, TQZMemberVisibilities maskB,
                            IQZModelComponent* excludedSupernode, TQZModelItemTreeOptions options) {
  if (Unusable(unit)) return;
  TQZModelNodes* nodes = unit->WorkFlow()->ModelNodes();
  for (int32_t i = 0; i < nodes->GetCount(); ++i) {
    TQZModelNode* node = nodes->ModelNodeAt(i);
    if (node->Status() < mnsInactive || !maskB.Contains(node->GetVisibility())) continue;
    Ref<IQZModelComponent> component = node->GetComponent();
    Ref<IQZModelUnitPublicVendorsHelper> supernode =
        component ? component.As<IQZModelUnitPublicVendorsHelper>() : nullptr;
    if (!supernode || component.get() == excludedSupernode) continue;
    if (options.Contains(mitoFlattenModelHierarchy)) {
      supernode->AddPublicVendors(treeNode, excludeGroups, accept, maskB.Bits(), options);
      continue;
    }
    Ref<IQZModelItemTreeNodeBuilder> entry = treeNode->AddChild();
    Describe(entry.get(), node->GetDisplayName(), ntExcludedModelItem, NodeUnknown(node));
    entry->SetLazyVendorsSource(supernode.get(), excludeGroups, accept, maskB.Bits(), options);
  }
  TQZModelComponentVendors* vendors = unit->Vendors();
  for (int32_t i = 0; i < vendors->GetCount(); ++i) {
    TQZModelComponentVendorItem* item = vendors->VendorItem(i);
    IQZModelComponentVendor* vendor = item->Vendor().get();
    if (!vendor || !maskA.Contains(item->GetVisibility())) continue;
    if (InExcludedGroup(vendor, excludeGroups)) continue;
    if (accept && !accept->AcceptVendor(vendor)) continue;
    Ref<IQZCaptionInfo> caption;
    vendor->QueryInterface(IQZCaptionInfo::IID, caption.put_void());
    Ref<IQZModelItemTreeNodeBuilder> entry = treeNode->AddChild();
    Describe(entry.get(), caption ? caption->get_Caption() : std::string(), ntModelItem, vendor);
  }
}

void AddModuleSupernodePublicVendors(TQZModelUnit* unit, IQZModelItemTreeBuilder* tree,
                                     const std::vector<TGUID>& excludeGroups,
                                     IQZModelComponent* supernode,
                                     IQZModelComponentVendorAcceptDelegate* accept,
                                     TQZModelItemTreeOptions options) {
  if (Unusable(unit)) return;
  GroupBelow(tree, SupernodeNode(unit, supernode), options);
  AddModulePublicVendors(unit, tree->GetRootBuilder().get(), excludeGroups, accept,
                         kProtectedVisibilities, kInternalVisibilities, supernode, options);
  unit->AddOwnerPublicVendors(tree, excludeGroups, accept, options);
}

Ref<IQZModelItemTreeNode> GetModulePublicVendorTree(TQZModelUnit* unit,
                                                    const std::vector<TGUID>& excludeGroups,
                                                    TQZModelItemTreeOptions options) {
  if (Unusable(unit)) return nullptr;
  Ref<TQZModelItemTree> tree = TQZModelItemTree::Create();
  AddModulePublicVendors(unit, tree->GetRootBuilder().get(), excludeGroups, nullptr,
                         kAllVisibilities, kInternalVisibilities, nullptr, options);
  unit->AddOwnerPublicVendors(tree.get(), excludeGroups, nullptr, options);
  if (options.Contains(mitoAddNodeForCurrentModelUnit)) {
    Ref<IQZModelItemTreeNodeBuilder> current = CurrentModuleEntry(unit, tree.get());
    AddModulePublicVendors(unit, current.get(), excludeGroups, nullptr, kAllVisibilities,
                           options.Contains(mitoFlattenModelHierarchy) ? TQZMemberVisibilities{}
                                                                       : kInternalVisibilities,
                           nullptr, options);
  }
  return Ref<IQZModelItemTreeNode>(static_cast<IQZModelItemTreeNode*>(tree.get()));
}

}  // namespace qz
