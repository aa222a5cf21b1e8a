// The trees of the nodes and vendors a module offers to references (reference nodes, derived
// components), as the web client browses them. Every request builds a new tree; the caller
// holds it through the answered root (IQZModelItemTreeNode), and it lives as long as that
// reference.
//
//     Ref<IQZModelItemTreeNode> root = GetModulePublicNodeTree(unit, {mwfkPrimary}, {}, nullptr,
//     {}); for (int32_t i = 0; i < root->get_Count(); ++i) root->SubNodes(i)->get_DisplayName();
//
// Entries get their IDs as they are inserted (the tree's counter plus one; the root is 0). A
// supernode's items are produced lazily: its entry holds the supernode's helper weakly and asks
// it once, on the first read of the entry's count or of a child (nodes before vendors); a
// supernode that is gone by then gives no children.
//
// Visibility masks are TQZMemberVisibilities sets (model/workflow/module_public_nodes.h); the
// published interface's Byte parameters carry them as bit n for value n. "Mask A" decides which
// nodes or vendor items are listed, "mask B" which supernodes contribute their own items.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/named_tree.h"
#include "model/workflow/module.h"
#include "model/workflow/package_types.h"

namespace qz {

inline constexpr TQZMessage<1> SNodeNotOfCurrentModule =
    "\"%s\" node does not belong to the current module";
inline constexpr TQZMessage<0> SSupernodeNotInWorkflow =
    "Supernode does not belong to the current workflow";
inline constexpr std::string_view kCurrentModuleCaption = "Current module";

class TQZModelItemTreeNode
    : public TQZImplements<TQZTreeNode, IQZModelItemTreeNode, IQZModelItemTreeNodeBuilder> {
  QZ_CLASS(TQZModelItemTreeNode, TQZTreeNode)

 public:
  TQZModelItemTreeNode* Child(int32_t index) const {
    return static_cast<TQZModelItemTreeNode*>(Nodes()->GetNode(index));
  }
  TQZModelItemTreeNode* NewChild() {
    return static_cast<TQZModelItemTreeNode*>(Nodes()->AddNode());
  }
  // Produces the lazy children when they were not produced yet.
  void Expand();

  // IQZModelItemTreeNode
  int32_t get_ID() override { return NodeID(); }
  std::string get_DisplayName() override { return GetDisplayName(); }
  TQZModelItemTreeNodeType get_NodeType() override { return fType; }
  Ref<IUnknown> get_Target() override { return fTarget; }
  Ref<IQZModelItemTreeNode> SubNodes(int32_t Index) override;
  int32_t get_Count() override;
  // IQZModelItemTreeNodeBuilder
  void set_DisplayName(std::string_view Value) override { SetDisplayName(Value); }
  void set_NodeType(TQZModelItemTreeNodeType Value) override { fType = Value; }
  void set_Target(IUnknown* Value) override { fTarget = Ref<IUnknown>(Value); }
  Ref<IQZModelItemTreeNodeBuilder> AddChild() override;
  void DeleteChild(IQZModelItemTreeNodeBuilder* Child) override;
  void SetLazyNodesSource(IUnknown* Supernode, TQZModelWorkFlowKinds Kinds,
                          const std::vector<TGUID>& ExcludeGroups, uint8_t Mask,
                          TQZModelItemTreeOptions Options) override;
  void SetLazyVendorsSource(IUnknown* Supernode, const std::vector<TGUID>& ExcludeGroups,
                            IUnknown* AcceptDelegate, uint8_t Mask,
                            TQZModelItemTreeOptions Options) override;

 protected:
  void DoDispose() override;

 private:
  struct TQZLazySource {
    Ref<IQZReference> Supernode;  // weak
    TQZModelWorkFlowKinds Kinds{};
    std::vector<TGUID> ExcludeGroups;
    Ref<IQZModelComponentVendorAcceptDelegate> Accept;
    TQZMemberVisibilities Mask;
    TQZModelItemTreeOptions Options{};
    bool Set = false;
  };
  TQZModelItemTreeNodeType fType = ntRoot;
  Ref<IUnknown> fTarget;
  TQZLazySource fNodesSource;
  TQZLazySource fVendorsSource;
  bool fExpanded = true;
};

// The tree: answers IQZModelItemTreeNode for its root and IQZModelItemTreeBuilder.
class TQZModelItemTree
    : public TQZImplements<TQZTree, IQZModelItemTreeNode, IQZModelItemTreeBuilder> {
  QZ_CLASS(TQZModelItemTree, TQZTree)

 public:
  using TQZImplements::TQZImplements;
  // A new tree, held only by the answered reference.
  static Ref<TQZModelItemTree> Create();
  TQZModelItemTreeNode* RootNode() const { return static_cast<TQZModelItemTreeNode*>(Root()); }
  TQZItemClass GetNodeClass() const override { return ItemClassOf<TQZModelItemTreeNode>(); }

  // IQZModelItemTreeNode (the root's)
  int32_t get_ID() override { return RootNode()->get_ID(); }
  std::string get_DisplayName() override { return {}; }
  TQZModelItemTreeNodeType get_NodeType() override { return ntRoot; }
  Ref<IUnknown> get_Target() override { return nullptr; }
  Ref<IQZModelItemTreeNode> SubNodes(int32_t Index) override { return RootNode()->SubNodes(Index); }
  int32_t get_Count() override { return RootNode() ? RootNode()->get_Count() : 0; }
  // IQZModelItemTreeBuilder
  Ref<IQZModelItemTreeNodeBuilder> GetRootBuilder() override;
  Ref<IQZModelItemTreeNodeBuilder> GroupRootNodes() override;
};

// The module's side of the trees (IQZModelUnitPublicNodesHelper, IQZModelUnitPublicVendorsHelper
// and IQZModelUnit of TQZModelUnit).

// The nodes of the primary workflow (and of the connections with mwfkConnections) below
// treeNode: those of visibility in maskA, usable, not excluded, not of an excluded vendor group;
// the primary workflow's only with mwfkPrimary. A supernode of visibility in maskB adds its
// own nodes, beside its entry with mitoFlattenModelHierarchy, else lazily below it.
void AddModulePublicNodes(TQZModelUnit* unit, IQZModelItemTreeNodeBuilder* treeNode,
                          TQZModelWorkFlowKinds kinds, const std::vector<TGUID>& excludeGroups,
                          TQZMemberVisibilities maskA, TQZMemberVisibilities maskB,
                          TQZModelNode* excludedNode, IQZModelComponent* excludedSupernode,
                          TQZModelItemTreeOptions options);
void AddModuleSupernodePublicNodes(TQZModelUnit* unit, IQZModelItemTreeBuilder* tree,
                                   TQZModelWorkFlowKinds kinds,
                                   const std::vector<TGUID>& excludeGroups,
                                   IQZModelComponent* supernode, TQZModelItemTreeOptions options);
Ref<IQZModelItemTreeNode> GetModulePublicNodeTree(TQZModelUnit* unit, TQZModelWorkFlowKinds kinds,
                                                  const std::vector<TGUID>& excludeGroups,
                                                  IQZModelNode* node,
                                                  TQZModelItemTreeOptions options);

// The vendor items of visibility in maskA (of a vendor group member in no excluded group, and
// accepted by accept when given) below treeNode, after the supernodes of visibility in maskB.
void AddModulePublicVendors(TQZModelUnit* unit, IQZModelItemTreeNodeBuilder* treeNode,
                            const std::vector<TGUID>& excludeGroups,
                            IQZModelComponentVendorAcceptDelegate* accept,
                            TQZMemberVisibilities maskA, TQZMemberVisibilities maskB,
                            IQZModelComponent* excludedSupernode, TQZModelItemTreeOptions options);
void AddModuleSupernodePublicVendors(TQZModelUnit* unit, IQZModelItemTreeBuilder* tree,
                                     const std::vector<TGUID>& excludeGroups,
                                     IQZModelComponent* supernode,
                                     IQZModelComponentVendorAcceptDelegate* accept,
                                     TQZModelItemTreeOptions options);
Ref<IQZModelItemTreeNode> GetModulePublicVendorTree(TQZModelUnit* unit,
                                                    const std::vector<TGUID>& excludeGroups,
                                                    TQZModelItemTreeOptions options);

}  // namespace qz
