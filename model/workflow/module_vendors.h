// Referring vendors of a module: derived vendors that make an existing node of the module
// reusable as a component. Each lives in a vendor item of the module's Vendors collection, is
// registered in the module's own locator under its identity and is offered to others by the
// item's visibility (model/workflow/module_locators.h).
//
//     TQZModelComponentVendorItem* item = CreateReferringVendor(unit, node, mvPublic, true);
//     FindReferringVendor(unit, node);                     // the same item
//     DeleteReferringVendor(unit, item, true, true);       // item is cleared
//
// The derived vendors themselves are made by the IQZDerivedModelComponentVendorFactory of the
// module's scope chain (the derived-components library provides it); the additions and
// deletions are recorded on the module's backup service under IQZAddVendorBackupManager and
// IQZDeleteVendorBackupManager.
#pragma once

#include <string_view>
#include <vector>

#include "config/config_backup.h"
#include "core/values/sets.h"
#include "model/model_types.h"
#include "model/workflow/module.h"

namespace qz {

inline constexpr TQZMessage<0> SNodeNotInitialized = "Node not initialized";
inline constexpr TQZMessage<1> SDeleteDerivedComponentCaption = "Delete \"%s\" Derived Component";

// TQZBackupContainerScope (config/config_backup.h) closes the backup containers here.

// The parameters of the referring-vendor core. Null GUIDs: the item keeps its own GUID, the
// factory gives the vendor a new identity.
struct TQZReferringVendorParams {
  TGUID ItemGuid{};
  TGUID VendorGuid{};
  TQZMemberVisibility Visibility = mvPrivate;
  TQZDerivedModelComponentTargets Targets{};
  bool Backup = false;
  bool Sealed = false;
  bool Generated = false;
};

// The core: checks the node (nil raises the argument error of `method`, a node without
// component "Node not initialized"), then, inside one update bracket of Vendors, adds an item,
// makes its derived vendor over the node's component, sets the item's GUID, visibility and the
// vendor's targets and registers the vendor in the own locator. A failure there takes the item
// out again. With Backup the addition is then recorded (the module's scope must hold a backup
// service).
TQZModelComponentVendorItem* AddReferringVendor(TQZModelUnit* unit, TQZModelNode* node,
                                                const TQZReferringVendorParams& params,
                                                std::string_view method);

// A new item for node: visibility as given, targets [ctExecNode], not sealed, not generated.
TQZModelComponentVendorItem* CreateReferringVendor(TQZModelUnit* unit, TQZModelNode* node,
                                                   TQZMemberVisibility visibility, bool backup);

// The first item, in collection order, whose derived vendor has node's component as base
// component; nil when none.
TQZModelComponentVendorItem* FindReferringVendor(TQZModelUnit* unit, TQZModelNode* node);

// The first item of node's component whose targets hold all of targets; else the first whose
// vendor identity is node's GlobalNodeID, with targets added; else a new generated item (item
// GUID = node's GUID, identity = its GlobalNodeID, mvPrivate, [ctExecNode], no backup) named
// after the node.
TQZModelComponentVendorItem* GetOrCreateReferringVendor(TQZModelUnit* unit, TQZModelNode* node,
                                                        TQZDerivedModelComponentTargets targets);

// Removes item and clears it. With deleteNodes (ignored while the module is destroyed) the
// nodes made from its vendor are locked through the IQZOrmelinServerModelLockHelper of the
// module's scope (kind 2, under a lock context of this thread), recorded, and release their
// vendor after the removal. With backup everything is one backup container captioned
// "Delete "%s" Derived Component" (the item's display name), closed also when a step fails.
void DeleteReferringVendor(TQZModelUnit* unit, TQZModelComponentVendorItem*& item, bool deleteNodes,
                           bool backup);

// The items whose vendor is a derived vendor, in collection order; with base given only those
// whose vendor derives from that component.
std::vector<TQZModelComponentVendorItem*> GetDerivedVendorItems(TQZModelUnit* unit,
                                                                IQZModelComponent* base);

// The derived vendor of an item; nil for other vendors.
Ref<IQZDerivedModelComponentVendor> DerivedVendorOf(const TQZModelComponentVendorItem* item);

// The vendor items a module keeps for its connection nodes, so that other nodes can use a
// connection as a component (derived connection nodes). The connection list reports its nodes'
// events here. An entry maps the node's GUID to its item's GUID, so an item deleted by other
// means is simply not found any more.
class TQZConnectionVendorItems {
 public:
  explicit TQZConnectionVendorItems(TQZModelUnit* unit) noexcept : fUnit(unit) {}

  // A connection node was added with the identity for its vendor item: a sealed, generated item
  // (GUID = the node's, the node's visibility, [ctDerivedNode], no backup record).
  void NodeAdded(TQZModelNode* node, const TGUID& vendorGuid);
  // The node's item, if any, goes with the nodes derived from it.
  void NodeDeleted(TQZModelNode* node);
  // The node's visibility changed (nothing while the connections load): an item follows it; a
  // node with a vendor and no item gets one only at mvPublic or mvPublished. The connection
  // change is reported in both cases.
  void NodeChanged(TQZModelNode* node, bool loading);
  // The node's item's vendor; with create, an item is made first when there is none.
  Ref<IQZModelComponentVendor> NodeVendor(TQZModelNode* node, bool create);
  TQZModelComponentVendorItem* ItemOf(TQZModelNode* node) const;
  // Enters a restored item under its connection node.
  void Enter(TQZModelNode* node, TQZModelComponentVendorItem* item);

 private:
  TQZModelComponentVendorItem* Create(TQZModelNode* node, const TGUID& vendorGuid);
  TQZModelUnit* fUnit;
  std::vector<std::pair<TGUID, TGUID>> fItems;  // node GUID, item GUID
};

}  // namespace qz
