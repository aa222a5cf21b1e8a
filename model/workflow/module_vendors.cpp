/*
 * Turns nodes of a module into reusable vendors and takes them back. The creating paths meet in
 * AddReferringVendor, which fills a new item of the Vendors collection and registers its vendor in
 * the module's own locator. The removing paths meet in RemoveItem, which undoes both in the
 * opposite order. The lookups walk that collection and recognise a node by the component its
 * vendor was built over. TQZConnectionVendorItems sits on top and remembers, by GUID, which item
 * belongs to which connection node, so its entries may outlive the items they name.
 */
#include "model/workflow/module_vendors.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "config/config_backup.h"
#include "core/errors/except_utils.h"
#include "core/registry/locators.h"
#include "core/text/format.h"
#include "core/threads/execution_context.h"
#include "model/workflow/node_locking.h"

namespace qz {

namespace {

constexpr uint8_t kConfigureLock = 2;

// Both failures raise here, before the callers touch the collection. The status is read first, so
// a node that is not initialized is not asked for its component and ends in the same error as one
// that has none.
Ref<IQZModelComponent> CheckedComponent(TQZModelNode* node, std::string_view method) {
  if (!node) CreateParamNotInitializedError("ANode", method)->Raise();
  Ref<IQZModelComponent> component =
      node->Status() == mnsNotInitialized ? nullptr : node->GetComponent();
  if (!component) CreateError(SNodeNotInitialized)->Raise();
  return component;
}

Ref<IQZConfigBackupService> BackupServiceOf(TQZModelUnit* unit) {
  Ref<IQZConfigBackupService> service;
  ScopeGetObject(unit->UnitScope(), service);
  return service;
}

// Compares component pointers, not kinds: two nodes initialized from the same vendor but holding
// separate components do not match each other. An item without a derived vendor answers false.
bool DerivesFrom(const TQZModelComponentVendorItem* item, IQZModelComponent* component) {
  Ref<IQZDerivedModelComponentVendor> derived = DerivedVendorOf(item);
  return derived && derived->get_BaseComponent().get() == component;
}

TQZDerivedModelComponentTargets TargetsOf(IQZDerivedModelComponentVendor* vendor) {
  return TQZDerivedModelComponentTargets::FromBits(vendor->get_Targets());
}

// Names the interface whose IUnknown is handed over, so both backup calls pass the same pointer
// for the same item.
IUnknown* ItemUnknown(TQZModelComponentVendorItem* item) {
  return static_cast<IQZModelComponentVendorItem*>(item);
}

}  // namespace

Ref<IQZDerivedModelComponentVendor> DerivedVendorOf(const TQZModelComponentVendorItem* item) {
  if (!item || !item->Vendor()) return nullptr;
  return item->Vendor().As<IQZDerivedModelComponentVendor>();
}

TQZModelComponentVendorItem* AddReferringVendor(TQZModelUnit* unit, TQZModelNode* node,
                                                const TQZReferringVendorParams& params,
                                                std::string_view method) {
  Ref<IQZModelComponent> component = CheckedComponent(node, method);
  TQZModelComponentVendors* vendors = unit->Vendors();
  // Declared outside the try block so that the handler can tell whether an item had been added
  // when the failure came.
  TQZModelComponentVendorItem* item = nullptr;
  // Each way out below closes this bracket once. It makes the separate changes to the item reach
  // the module's listeners as one vendor change.
  vendors->BeginUpdate();
  try {
    Ref<IQZDerivedModelComponentVendorFactory> factory;
    ScopeGetObject(unit->UnitScope(), factory);
    item = vendors->AddVendorItem();
    Ref<IQZDerivedModelComponentVendor> vendor = factory->CreateDerivedVendor(
        component.get(), params.Sealed, params.Generated, params.VendorGuid);
    // Read back from the vendor rather than taken from params, because with a null VendorGuid the
    // factory chooses the identity.
    const TGUID identity = vendor->get_VendorGuid();
    if (params.ItemGuid != TGUID{}) item->SetGuid(params.ItemGuid);
    item->StoreVisibility(params.Visibility);
    vendor->set_Targets(params.Targets.Bits());
    // The vendor enters the item before it is registered. The handler below takes item->Vendor()
    // as its sign that an identity may have to leave the locator.
    item->SetVendor(vendor.As<IQZModelComponentVendor>(), identity);
    unit->OwnLocator()->RegisterVendor(identity, item->Vendor().get());
  } catch (...) {
    // How much is undone depends on how far the work got. If the factory lookup raised, item is
    // still null and nothing is removed; if CreateDerivedVendor raised, the item has no vendor and
    // is just deleted; after SetVendor the identity is unregistered first.
    if (item && !item->IsDisposed()) {
      if (item->Vendor()) unit->OwnLocator()->UnregisterVendor(item->VendorGuid());
      vendors->DeleteItemIntf(item->GetUnknownEntry());
    }
    vendors->EndUpdate();
    throw;
  }
  vendors->EndUpdate();
  // Stands after the bracket, so a failed addition leaves no backup point.
  if (params.Backup)
    BackupServiceOf(unit)->CreateBackupPoint(ItemUnknown(item), IQZAddVendorBackupManager::IID);
  return item;
}

// Leaves both GUIDs null, so calling it twice for one node gives two items with separate
// identities.
TQZModelComponentVendorItem* CreateReferringVendor(TQZModelUnit* unit, TQZModelNode* node,
                                                   TQZMemberVisibility visibility, bool backup) {
  TQZReferringVendorParams params;
  params.Visibility = visibility;
  params.Targets = TQZDerivedModelComponentTargets{ctExecNode};
  params.Backup = backup;
  return AddReferringVendor(unit, node, params, "CreateReferringVendor");
}

TQZModelComponentVendorItem* FindReferringVendor(TQZModelUnit* unit, TQZModelNode* node) {
  Ref<IQZModelComponent> component = CheckedComponent(node, "FindReferringVendor");
  TQZModelComponentVendors* vendors = unit->Vendors();
  for (int32_t i = 0; i < vendors->GetCount(); ++i)
    if (DerivesFrom(vendors->VendorItem(i), component.get())) return vendors->VendorItem(i);
  return nullptr;
}

TQZModelComponentVendorItem* GetOrCreateReferringVendor(TQZModelUnit* unit, TQZModelNode* node,
                                                        TQZDerivedModelComponentTargets targets) {
  // Must precede the next line, which dereferences node. It also makes a null node raise under
  // this method's name instead of AddReferringVendor's.
  Ref<IQZModelComponent> component = CheckedComponent(node, "GetOrCreateReferringVendor");
  const TGUID global = node->GetGlobalNodeID();
  TQZModelComponentVendors* vendors = unit->Vendors();
  for (int32_t i = 0; i < vendors->GetCount(); ++i) {
    TQZModelComponentVendorItem* item = vendors->VendorItem(i);
    if (!DerivesFrom(item, component.get())) continue;
    Ref<IQZDerivedModelComponentVendor> vendor = DerivedVendorOf(item);
    const TQZDerivedModelComponentTargets has = TargetsOf(vendor.get());
    // Subset test. With has = [ctExecNode], a request for [ctExecNode] returns the item unchanged;
    // a request for [ctExecNode, ctDerivedNode] goes on to the identity check.
    if (targets <= has) return item;
    // Only a vendor carrying the node's own identity is widened; others keep the targets they were
    // created with. Both checks run item by item, so an earlier item with this identity is widened
    // before a later one is looked at.
    if (item->VendorGuid() == global) {
      vendor->set_Targets((has | targets).Bits());
      return item;
    }
  }
  TQZReferringVendorParams params;
  params.ItemGuid = node->Guid();
  params.VendorGuid = global;
  params.Targets = TQZDerivedModelComponentTargets{ctExecNode};
  params.Generated = true;
  TQZModelComponentVendorItem* item =
      AddReferringVendor(unit, node, params, "GetOrCreateReferringVendor");
  item->SetDisplayName(node->GetDisplayName());
  return item;
}

namespace {

// The nodes made from the item's vendor that still use that very vendor.
std::vector<Ref<IQZModelNode>> NodesOfVendor(TQZModelComponentVendorItem* item) {
  std::vector<Ref<IQZModelNode>> nodes;
  Ref<IQZDerivedModelComponentVendor> derived = DerivedVendorOf(item);
  if (!derived) return nodes;
  for (Ref<IQZModelNode>& node : derived->GetDerivedNodes()) {
    auto* model = dynamic_cast<TQZModelNode*>(node.get());
    if (model && model->Vendor().get() == item->Vendor().get()) nodes.push_back(std::move(node));
  }
  return nodes;
}

// Unregistering comes first because it reads the vendor and its GUID from the item that the second
// step deletes.
void RemoveItem(TQZModelUnit* unit, TQZModelComponentVendorItem* item) {
  if (item->Vendor()) unit->OwnLocator()->UnregisterVendor(item->VendorGuid());
  unit->Vendors()->DeleteItemIntf(item->GetUnknownEntry());
}

void RemoveWithNodes(TQZModelUnit* unit, TQZModelComponentVendorItem* item, bool backup) {
  // Looked up before anything is changed: if this raises, the item, its nodes and the locator are
  // as they were.
  Ref<IQZOrmelinServerModelLockHelper> locks;
  ScopeGetObject(unit->UnitScope(), locks);
  // Declared in the function's outer scope so that an added context lasts past Unlock. A context
  // the thread already has is used as it is, and then nothing is added or removed here.
  std::optional<TQZContextValueGuard> context;
  Ref<IQZModelLockContext> current;
  if (!TryGetContextValue(current)) {
    auto added = Make<TQZModelLockContext>();
    context.emplace(IQZModelLockContext::IID, static_cast<IQZModelLockContext*>(added.get()));
  }
  // Collected while the item still has its vendor, since the filter compares against it. The
  // references keep the nodes alive until ReleaseVendor has run on them.
  std::vector<Ref<IQZModelNode>> nodes = NodesOfVendor(item);
  Ref<IQZModelLockCookie> cookie;
  // Outside the try block: if locking itself raises, Unlock is not called.
  locks->LockNodes(nodes, kConfigureLock, cookie, nullptr);
  try {
    // A node of a dependent kind gives up its link to its master before its vendor goes.
    for (const Ref<IQZModelNode>& node : nodes) {
      auto* model = dynamic_cast<TQZModelNode*>(node.get());
      auto* flow = model ? dynamic_cast<TQZModelWorkFlow*>(model->WorkFlow()) : nullptr;
      TGUID link{};
      if (flow) flow->DisconnectDependentNode(node.get(), link);
    }
    // The point is taken while the item is still in the collection and still holds its vendor.
    if (backup)
      BackupServiceOf(unit)->CreateBackupPoint(ItemUnknown(item),
                                               IQZDeleteVendorBackupManager::IID);
    RemoveItem(unit, item);
    for (const Ref<IQZModelNode>& node : nodes)
      if (auto* model = dynamic_cast<TQZModelNode*>(node.get())) model->ReleaseVendor();
  } catch (...) {
    locks->Unlock(cookie);
    throw;
  }
  locks->Unlock(cookie);
}

}  // namespace

// The caller's pointer is cleared as the last step, so after an exception it still names the item.
void DeleteReferringVendor(TQZModelUnit* unit, TQZModelComponentVendorItem*& item, bool deleteNodes,
                           bool backup) {
  if (!item) return;
  // An item of another module, or one already taken out of this collection, raises here before a
  // backup container is opened.
  if (item->GuidedCollection() != unit->Vendors()) CreateSenderError(unit, SItemNotInList)->Raise();
  // Being a local object, the container closes on return and on an exception alike. Its caption
  // needs the display name, so it is built before the item goes.
  std::optional<TQZBackupContainerScope> container;
  if (backup)
    container.emplace(BackupServiceOf(unit),
                      Format(SDeleteDerivedComponentCaption, {item->GetDisplayName()}));
  // Keeps the item alive past its removal from the collection, until this function ends.
  Ref<IQZModelComponentVendorItem> keep(item);
  if (deleteNodes && !unit->IsDisposed())
    RemoveWithNodes(unit, item, backup);
  else {
    if (backup)
      BackupServiceOf(unit)->CreateBackupPoint(ItemUnknown(item),
                                               IQZDeleteVendorBackupManager::IID);
    RemoveItem(unit, item);
  }
  item = nullptr;
}

// A null base lets each derived vendor through. The pointers are not owning: they stay good only
// while the items do.
std::vector<TQZModelComponentVendorItem*> GetDerivedVendorItems(TQZModelUnit* unit,
                                                                IQZModelComponent* base) {
  std::vector<TQZModelComponentVendorItem*> items;
  TQZModelComponentVendors* vendors = unit->Vendors();
  for (int32_t i = 0; i < vendors->GetCount(); ++i) {
    Ref<IQZDerivedModelComponentVendor> derived = DerivedVendorOf(vendors->VendorItem(i));
    if (derived && (!base || derived->get_BaseComponent().get() == base))
      items.push_back(vendors->VendorItem(i));
  }
  return items;
}

// ---------------------------------------------------------------------------------------
// Connection vendor items

TQZModelComponentVendorItem* TQZConnectionVendorItems::ItemOf(TQZModelNode* node) const {
  if (!node) return nullptr;
  // Enter keeps at most one entry per node, so the first match decides. If its item has been
  // deleted meanwhile, the GUID lookup gives null.
  for (const auto& [nodeGuid, itemGuid] : fItems)
    if (nodeGuid == node->Guid()) return fUnit->FindVendorItemByGuid(itemGuid);
  return nullptr;
}

// The old entry has to go first: ItemOf stops at the first match and would otherwise keep
// answering with the earlier item.
void TQZConnectionVendorItems::Enter(TQZModelNode* node, TQZModelComponentVendorItem* item) {
  std::erase_if(fItems, [&](const auto& entry) { return entry.first == node->Guid(); });
  fItems.emplace_back(node->Guid(), item->Guid());
}

TQZModelComponentVendorItem* TQZConnectionVendorItems::Create(TQZModelNode* node,
                                                              const TGUID& vendorGuid) {
  TQZReferringVendorParams params;
  params.ItemGuid = node->Guid();
  params.VendorGuid = vendorGuid;
  params.Visibility = node->GetVisibility();
  params.Targets = TQZDerivedModelComponentTargets{ctDerivedNode};
  params.Sealed = true;
  params.Generated = true;
  TQZModelComponentVendorItem* item =
      AddReferringVendor(fUnit, node, params, "CreateReferringVendor");
  // Reached only when the addition succeeded, so a raised error leaves no entry behind.
  Enter(node, item);
  return item;
}

void TQZConnectionVendorItems::NodeAdded(TQZModelNode* node, const TGUID& vendorGuid) {
  Create(node, vendorGuid);
}

void TQZConnectionVendorItems::NodeDeleted(TQZModelNode* node) {
  // Looked up before the entry is erased, because ItemOf finds the item through that entry.
  TQZModelComponentVendorItem* item = ItemOf(node);
  if (node) std::erase_if(fItems, [&](const auto& entry) { return entry.first == node->Guid(); });
  if (item) DeleteReferringVendor(fUnit, item, true, false);
}

// Visibility decides about making an item, never about removing one. A node without an item that
// goes to mvPublic gets one; when it then goes to mvPrivate the item stays and becomes mvPrivate
// too.
void TQZConnectionVendorItems::NodeChanged(TQZModelNode* node, bool loading) {
  if (!loading && node && node->Vendor()) {
    if (TQZModelComponentVendorItem* item = ItemOf(node))
      item->SetVisibility(node->GetVisibility());
    else if (node->GetVisibility() == mvPublic || node->GetVisibility() == mvPublished)
      Create(node, node->GetGlobalNodeID());
  }
  fUnit->NotifyConnectionsChanged();
}

Ref<IQZModelComponentVendor> TQZConnectionVendorItems::NodeVendor(TQZModelNode* node, bool create) {
  TQZModelComponentVendorItem* item = ItemOf(node);
  // The item is made whatever the node's visibility is, unlike in NodeChanged. A null node gives
  // null even with create set.
  if (!item && create && node) item = Create(node, node->GetGlobalNodeID());
  return item ? item->Vendor() : nullptr;
}

}  // namespace qz
