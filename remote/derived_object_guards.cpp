#include "remote/derived_object_guards.h"

#include "model/control/control_intf.h"
#include "model/workflow/workflow_intf.h"

namespace qz {

namespace {
bool IsConnectionNodes(IUnknown* nodes) {
  return Ref<IUnknown>(nodes).As<IQZModelConnectionNodes>() != nullptr;
}
}  // namespace

void GuardClearDerivedConnections(IQZModelWorkFlow* target) {
  Ref<IQZModelConnectionWorkFlow> connections =
      Ref<IQZModelWorkFlow>(target).As<IQZModelConnectionWorkFlow>();
  if (!connections) return;
  Ref<IQZModelConnectionNodes> nodes = connections->GetConnectionNodes();
  if (nodes && AnyDerivedItem(nodes.get(), 0, nodes->get_Count() - 1))
    RaiseDerivedItemGuard(ToUnknown(target), SDeleteDerivedConnections);
}

void GuardDeleteDerivedConnections(IQZModelWorkFlow* target,
                                   const std::vector<Ref<IQZModelNode>>& nodes,
                                   const std::vector<Ref<IQZModelNodeLink>>& /*links*/,
                                   bool /*withBackup*/, bool /*deleteReferences*/) {
  if (!Ref<IQZModelWorkFlow>(target).As<IQZModelConnectionWorkFlow>()) return;
  for (const Ref<IQZModelNode>& node : nodes)
    if (node && IsDerivedItem(ToUnknown(node.get())))
      RaiseDerivedItemGuard(ToUnknown(target), SDeleteDerivedConnections);
}

void GuardDeleteDerivedConnection(IQZWorkFlowNodes* target, IQZWorkFlowNode* node) {
  if (IsConnectionNodes(ToUnknown(target)) && IsDerivedItem(node ? ToUnknown(node) : nullptr))
    RaiseDerivedItemGuard(ToUnknown(target), SDeleteDerivedConnections);
}

void GuardDeleteDerivedConnection(IQZModelNodes* target, IQZModelNode* node, bool /*withBackup*/) {
  if (IsConnectionNodes(ToUnknown(target)) && IsDerivedItem(node ? ToUnknown(node) : nullptr))
    RaiseDerivedItemGuard(ToUnknown(target), SDeleteDerivedConnections);
}

void GuardDeleteDerivedPort(IQZModelNode* target, IQZModelInputSocketItem* item,
                            bool /*withBackup*/) {
  if (item && IsDerivedItem(ToUnknown(item)))
    RaiseDerivedItemGuard(ToUnknown(target), SDeleteDerivedPorts);
}

void GuardDeleteDerivedPort(IQZModelComponentAccessReference* target,
                            IQZModelInputSocketItem* item) {
  if (item && IsDerivedItem(ToUnknown(item)))
    RaiseDerivedItemGuard(ToUnknown(target), SDeleteDerivedPorts);
}

void GuardDeleteDerivedComponent(IQZModelUnit* target, const Ref<IQZModelComponentVendorItem>& item,
                                 bool /*deleteNodes*/, bool /*backup*/) {
  if (item && IsDerivedItem(ToUnknown(item.get())))
    RaiseDerivedItemGuard(ToUnknown(target), SDeleteDerivedComponents);
}

void GuardUnnameDerivedPort(IQZModelSocketItemPublishInfo* target, bool emptyName) {
  if (target->get_EmptyName() == emptyName) return;
  // The port item behind the publishing face is the one that is derived and named.
  Ref<IQZModelSocketItem> item =
      Ref<IQZModelSocketItemPublishInfo>(target).As<IQZModelSocketItem>();
  if (item && IsDerivedItem(ToUnknown(item.get())) && !item->get_Name().empty())
    RaiseDerivedItemGuard(ToUnknown(target), SChangeDerivedPortsName);
}

}  // namespace qz
