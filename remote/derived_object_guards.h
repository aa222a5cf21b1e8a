// Guards of derived model objects (unit DerivedObjectGuards): connections of a module's
// connection list, the input ports of a node, the components (vendor items) of a module and
// the user-defined ports of a supernode and its inner nodes that were inherited from a base
// may not be deleted, moved, renamed, unnamed or given another port kind from the client. They are
// called as the collection guards are (remote/invoker_guards.h) and raise in the same way:
// EQZException with the object behind the target as sender. The port collections and items take the
// collection guards for their positions and names.
//
// The guards over the workflow and its node collections take the interfaces of the model's
// descriptions, declared here only; remote/derived_object_guards.cpp reads them through the
// generated headers (no library of the model is linked). The port item guards are templates
// over the item interface, like the item guards of derived_collection_guards.h, instantiated
// in the invoker file of the description that declares the item.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/base/interfaces.h"
#include "core/core_intf.h"
#include "remote/derived_collection_guards.h"

namespace qz {

struct IQZModelWorkFlow;
struct IQZWorkFlowNodes;
struct IQZWorkFlowNode;
struct IQZModelNodes;
struct IQZModelNode;
struct IQZModelNodeLink;
struct IQZModelSocketItemPublishInfo;
struct IQZModelInputSocketItem;
struct IQZModelComponentAccessReference;
struct IQZModelUnit;
struct IQZModelComponentVendorItem;

inline constexpr std::string_view SDeleteDerivedConnections =
    "It is not possible to delete the derived connections";
inline constexpr std::string_view SChangeDerivedPortsDataType =
    "It is not possible to change the derived ports data type";
inline constexpr std::string_view SChangeDerivedPortsName =
    "It is not possible to change the derived ports name";
inline constexpr std::string_view SDeleteDerivedPorts =
    "It is not possible to delete the derived ports";
inline constexpr std::string_view SDeleteDerivedComponents =
    "It is not possible to delete the derived components";

// Clear of a workflow: it is a connection list (IQZModelConnectionWorkFlow) and any of its
// nodes is derived. Other workflows pass.
void GuardClearDerivedConnections(IQZModelWorkFlow* target);
// Delete of nodes and links: the workflow is a connection list and any of the nodes is derived.
void GuardDeleteDerivedConnections(IQZModelWorkFlow* target,
                                   const std::vector<Ref<IQZModelNode>>& nodes,
                                   const std::vector<Ref<IQZModelNodeLink>>& links, bool withBackup,
                                   bool deleteReferences);
// Delete of a node: the collection is the nodes of a connection list (IQZModelConnectionNodes)
// and the node is derived. Other node collections pass.
void GuardDeleteDerivedConnection(IQZWorkFlowNodes* target, IQZWorkFlowNode* node);
void GuardDeleteDerivedConnection(IQZModelNodes* target, IQZModelNode* node, bool withBackup);
// Delete of a node's input port, through the node or its component's access: the port item
// is derived.
void GuardDeleteDerivedPort(IQZModelNode* target, IQZModelInputSocketItem* item, bool withBackup);
void GuardDeleteDerivedPort(IQZModelComponentAccessReference* target,
                            IQZModelInputSocketItem* item);
// Delete of a component of a module (its vendor item): the item is derived.
void GuardDeleteDerivedComponent(IQZModelUnit* target, const Ref<IQZModelComponentVendorItem>& item,
                                 bool deleteNodes, bool backup);

// The port kind of a port item: the new kind's vendor is not the object of the current one
// (SameInterfaceInstance) and the item is derived.
template <class Item, class Vendor>
void GuardRetypeDerivedPort(Item* target, Vendor* vendor) {
  if (!IsDerivedItem(ToUnknown(target))) return;
  auto current = [target] {
    if constexpr (requires { target->GetInputSocketDefVendor(); })
      return target->GetInputSocketDefVendor();
    else if constexpr (requires { target->GetOutputSocketDefVendor(); })
      return target->GetOutputSocketDefVendor();
    else
      return target->get_SocketDefVendor();
  }();
  IUnknown* now = current ? ToUnknown(current.get()) : nullptr;
  if (!SameInterfaceInstance(now, vendor ? ToUnknown(vendor) : nullptr))
    RaiseDerivedItemGuard(ToUnknown(target), SChangeDerivedPortsDataType);
}

// The declared absence of a port item's name: the flag differs from the current one, the item
// has a name and is derived.
template <class Item>
void GuardUnnameDerivedPort(Item* target, bool emptyName) {
  if (target->get_EmptyName() != emptyName && IsDerivedItem(ToUnknown(target)) &&
      !target->get_Name().empty())
    RaiseDerivedItemGuard(ToUnknown(target), SChangeDerivedPortsName);
}
// The same through the publishing face of a port item (the item is its IQZModelSocketItem).
void GuardUnnameDerivedPort(IQZModelSocketItemPublishInfo* target, bool emptyName);

}  // namespace qz
