/*
 * Resolves a global node identity to a node reachable from a module, and lists the nodes the
 * module exposes. A search tries the module's own workflows, then the supernodes of the primary
 * workflow, and ends at the first hit. FindModuleNode and FindModulePublicNodeFrom then turn to
 * the owner; FindModulePublicNode stops at the supernodes. Nothing is kept between calls, so the
 * result follows the current status and visibility of the nodes.
 */
#include "model/workflow/module_public_nodes.h"

#include <utility>

namespace qz {

namespace {

Ref<IQZModelNode> NodeIntf(TQZModelNode* node) {
  return node ? Ref<IQZModelNode>(static_cast<IQZModelNode*>(node)) : nullptr;
}

// Gives null for an empty reference and for a node not implemented by TQZModelNode; the supernode
// search treats both as no hit and goes on.
TQZModelNode* ModelNodeOf(const Ref<IQZModelNode>& node) {
  return dynamic_cast<TQZModelNode*>(node.get());
}

// A range test that relies on the declared order of the states: a state inserted between
// mnsInactive and mnsActive would count as usable.
bool Usable(const TQZModelNode* node) {
  return node->Status() >= mnsInactive && node->Status() <= mnsActive;
}

// The supernode's helper when node is a usable supernode of a visibility in mask, and not the
// excluded one.
Ref<IQZModelUnitPublicNodesHelper> SupernodeHelper(TQZModelNode* node, TQZMemberVisibilities mask,
                                                   IQZModelComponent* excluded) {
  // Status and visibility come first, so the component of an unusable or hidden node is not
  // requested.
  if (!Usable(node) || !mask.Contains(node->GetVisibility())) return nullptr;
  Ref<IQZModelComponent> component = node->GetComponent();
  if (!component || component.get() == excluded) return nullptr;
  return component.As<IQZModelUnitPublicNodesHelper>();
}

// mask filters the supernodes themselves, while anyVisibility is passed on to govern the nodes
// inside them.
TQZModelNode* FindInSupernodes(TQZModelUnit* unit, const TGUID& globalNodeID,
                               TQZMemberVisibilities mask, bool anyVisibility,
                               IQZModelComponent* excluded) {
  TQZModelNodes* nodes = unit->WorkFlow()->ModelNodes();
  for (int32_t i = 0; i < nodes->GetCount(); ++i) {
    Ref<IQZModelUnitPublicNodesHelper> helper =
        SupernodeHelper(nodes->ModelNodeAt(i), mask, excluded);
    if (!helper) continue;
    if (TQZModelNode* found = ModelNodeOf(helper->FindPublicNode(globalNodeID, anyVisibility)))
      return found;
  }
  return nullptr;
}

TQZModelNode* FindInFlows(TQZModelUnit* unit, const TGUID& globalNodeID,
                          TQZMemberVisibilities mask) {
  // A node hidden by mask ends the search of its own flow only; the next flow is still tried.
  for (TQZModelWorkFlow* flow : {unit->WorkFlow(), unit->Connections(), unit->Views()})
    if (TQZModelNode* node = FindFlowNode(flow, globalNodeID, mask)) return node;
  return nullptr;
}

}  // namespace

TQZModelNode* FindFlowNode(TQZModelWorkFlow* flow, const TGUID& globalNodeID,
                           TQZMemberVisibilities mask) {
  // A null flow or node list ends the loop before its first pass, so both mean not found.
  TQZModelNodes* nodes = flow ? flow->ModelNodes() : nullptr;
  for (int32_t i = 0; nodes && i < nodes->GetCount(); ++i) {
    TQZModelNode* node = nodes->ModelNodeAt(i);
    if (node->GetGlobalNodeID() != globalNodeID) continue;
    return mask.Contains(node->GetVisibility()) ? node : nullptr;
  }
  return nullptr;
}

TQZModelNode* FindModuleNode(TQZModelUnit* unit, const TGUID& globalNodeID, bool anyVisibility) {
  // The module's own nodes match here even when anyVisibility is false; the flag affects only the
  // later steps.
  if (TQZModelNode* node = FindInFlows(unit, globalNodeID, kAllVisibilities)) return node;
  const TQZMemberVisibilities mask = anyVisibility ? kAllVisibilities : kInternalVisibilities;
  if (TQZModelNode* node = FindInSupernodes(unit, globalNodeID, mask, anyVisibility, nullptr))
    return node;
  return unit->FindOwnerNode(globalNodeID, anyVisibility);
}

TQZModelNode* FindModulePublicNode(TQZModelUnit* unit, const TGUID& globalNodeID,
                                   bool anyVisibility) {
  const TQZMemberVisibilities mask = anyVisibility ? kAllVisibilities : kInternalVisibilities;
  if (TQZModelNode* node = FindInFlows(unit, globalNodeID, mask)) return node;
  return FindInSupernodes(unit, globalNodeID, mask, anyVisibility, nullptr);
}

TQZModelNode* FindModulePublicNodeFrom(TQZModelUnit* unit, const TGUID& globalNodeID,
                                       IQZModelComponent* supernode, bool anyVisibility) {
  // Without anyVisibility, protected nodes match here but private ones do not.
  if (TQZModelNode* node = FindInFlows(unit, globalNodeID,
                                       anyVisibility ? kAllVisibilities : kProtectedVisibilities))
    return node;
  const TQZMemberVisibilities mask = anyVisibility ? kAllVisibilities : kInternalVisibilities;
  // Skipping the asking supernode keeps the search from going back into the module it came from.
  if (TQZModelNode* node = FindInSupernodes(unit, globalNodeID, mask, anyVisibility, supernode))
    return node;
  return unit->FindOwnerNode(globalNodeID, anyVisibility);
}

std::vector<Ref<IQZModelNode>> GetModulePublicNodes(TQZModelUnit* unit) {
  std::vector<Ref<IQZModelNode>> result;
  for (TQZModelWorkFlow* flow : {unit->WorkFlow(), unit->Connections()}) {
    TQZModelNodes* nodes = flow->ModelNodes();
    for (int32_t i = 0; i < nodes->GetCount(); ++i)
      if (kInternalVisibilities.Contains(nodes->ModelNodeAt(i)->GetVisibility()))
        result.push_back(NodeIntf(nodes->ModelNodeAt(i)));
  }
  // A second pass keeps the module's own nodes ahead of those its supernodes contribute. A visible
  // supernode is itself already listed by the first pass.
  TQZModelNodes* nodes = unit->WorkFlow()->ModelNodes();
  for (int32_t i = 0; i < nodes->GetCount(); ++i)
    if (Ref<IQZModelUnitPublicNodesHelper> helper =
            SupernodeHelper(nodes->ModelNodeAt(i), kInternalVisibilities, nullptr))
      for (Ref<IQZModelNode>& node : helper->GetPublicNodes()) result.push_back(std::move(node));
  return result;
}

}  // namespace qz
