/*
 * Supplies what the undo managers share: recording where an edited object lives, finding it again
 * at rollback, and comparing or reloading its saved configuration. Locate climbs from a workflow
 * through the enclosing supernodes to the module and its package; ResolveUnit later comes back
 * down from the identifiers alone. TQZBackupVendorUsers does the same for the nodes that use a
 * vendor: Record must run while they still use it, Reattach once it is back. The base manager
 * routes the service's calls to the virtual Init, GetCaption and DoRollBack, and the unit item
 * base adds lookup by GUID inside one module.
 */
#include "model/control/backup_managers.h"

#include <functional>
#include <mutex>

#include "config/load_config_context.h"
#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/registry/scopes.h"
#include "model/backup_context.h"
#include "model/control/derived_vendor.h"
#include "model/control/supernode.h"
#include "model/workflow/node_locking.h"

namespace qz {

namespace {

// The checks and reports below pass their errors through here and then answer false or nil, so
// their callers have to test the result.
void QueueError(const OwnedException& e) { QueueOrRaise(*e, false); }

TQZModelWorkFlow* ModelWorkFlowOf(TQZWorkFlow* flow) {
  return dynamic_cast<TQZModelWorkFlow*>(flow);
}

TQZModelNode* NodeOf(TQZWorkFlowPort* port) {
  return port ? dynamic_cast<TQZModelNode*>(port->Node()) : nullptr;
}
// A cross cast from the interface to the implementing class, which gives nil when the port is some
// other implementation.
TQZWorkFlowPort* PortObject(IUnknown* port) {
  return port ? dynamic_cast<TQZWorkFlowPort*>(port) : nullptr;
}

// The supernode component of a node; nil for any other node.
TQZModelGenericComponent* SupernodeOf(TQZModelNode* node) {
  // A node below mnsInactive is not initialised and is not asked for its component, so such a
  // supernode is passed over together with everything inside it.
  if (!node || node->Status() < mnsInactive) return nullptr;
  Ref<IQZModelComponent> component = node->GetComponent();
  // The local reference ends here, so the raw pointer is valid only while something else holds the
  // component.
  return dynamic_cast<TQZModelGenericComponent*>(component.get());
}

// GlobalNodeID → inner workflow of every supernode under flow, at any depth.
void CollectSupernodes(TQZModelWorkFlow* flow, std::map<TGUID, TQZModelGenericWorkFlow*>& found) {
  TQZModelNodes* nodes = flow ? flow->ModelNodes() : nullptr;
  for (int32_t i = 0; nodes && i < nodes->GetCount(); ++i) {
    TQZModelNode* node = nodes->ModelNodeAt(i);
    if (TQZModelGenericComponent* super = SupernodeOf(node)) {
      TQZModelGenericWorkFlow* inner = super->InnerWorkFlow();
      // emplace keeps the first entry of an ID, so of two supernodes sharing a GlobalNodeID the
      // one met first stays, an outer one before those inside it. A nil inner workflow is stored
      // as well; ResolveUnit treats it like a missing entry.
      found.emplace(node->GetGlobalNodeID(), inner);
      CollectSupernodes(inner, found);
    }
  }
}

TQZModelUnit* UnitOfFlow(TQZModelWorkFlow* flow) {
  Ref<IQZModelUnit> unit = flow ? flow->GetModelUnit() : nullptr;
  return unit ? dynamic_cast<TQZModelUnit*>(unit.get()) : nullptr;
}

// The flow of a node's collection (model workflow, views or connections).
TQZModelWorkFlow* FlowOfNode(TQZModelNode* node) {
  return node ? ModelWorkFlowOf(node->WorkFlow()) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Location

bool TQZBackupLocation::Locate(TQZModelWorkFlow* flow) {
  // All four fields are cleared first, so a location used a second time keeps nothing of the
  // former object. After a false answer the supernode fields may already be set, so the result
  // decides whether the location counts.
  InSupernode = false;
  SupernodeID = {};
  UnitGuid = {};
  Package = nullptr;
  // Out of the supernodes, the innermost one recorded.
  int depth = 0;
  // Each turn goes one level out, from an inner workflow to the workflow that holds its supernode
  // node. For an object in supernode B, itself inside supernode A, the loop runs twice and ends at
  // the module's own workflow.
  while (auto* inner = dynamic_cast<TQZModelGenericWorkFlow*>(flow)) {
    TQZModelGenericComponent* super = inner->Supernode();
    TQZModelNode* node = super ? super->OuterNode() : nullptr;
    if (!node) return false;
    // Only the first turn records an ID, B in that example. The outer levels need no record
    // because ResolveUnit searches the supernodes at every depth.
    if (depth++ == 0) {
      InSupernode = true;
      SupernodeID = node->GetGlobalNodeID();
    }
    flow = FlowOfNode(node);
  }
  TQZModelUnit* unit = UnitOfFlow(flow);
  if (!unit) return false;
  Ref<IQZBackupPackage> package;
  if (!ScopeFindObject(unit->UnitScope(), package) || !package) return false;
  const int32_t count = package->GetBackupUnitCount();
  for (int32_t i = 0; i < count; ++i) {
    Ref<IQZModelUnit> candidate = package->GetBackupUnit(i);
    // The module is matched by object identity, and its GUID is then read from the package under
    // the same index, the pair that ResolveUnit compares later.
    if (candidate && SameInterfaceInstance(candidate.get(), static_cast<IQZModelUnit*>(unit))) {
      UnitGuid = package->GetBackupUnitGuid(i);
      // The package is kept through its reference object, so a recorded location does not hold a
      // closed package open.
      Package = package->GetBackupReference();
      return Package != nullptr;
    }
  }
  return false;
}

Ref<IQZBackupPackage> TQZBackupLocation::LivePackage() const {
  // A location that never had a package and one whose package is gone both end as a nil target and
  // give the same queued error.
  Ref<IUnknown> target = Package ? Package->get_Target() : nullptr;
  Ref<IQZBackupPackage> package = target ? target.As<IQZBackupPackage>() : nullptr;
  if (!package) QueueError(CreateErrorFmt(SBackupPackageClosed, {}));
  return package;
}

TQZModelUnit* TQZBackupLocation::ResolveUnit() const {
  Ref<IQZBackupPackage> package = LivePackage();
  if (!package) return nullptr;
  // The loop stops at the first module that has the GUID and converts to TQZModelUnit; a match
  // that does not convert lets the search go on.
  TQZModelUnit* unit = nullptr;
  const int32_t count = package->GetBackupUnitCount();
  for (int32_t i = 0; i < count && !unit; ++i)
    if (package->GetBackupUnitGuid(i) == UnitGuid)
      if (Ref<IQZModelUnit> found = package->GetBackupUnit(i))
        unit = dynamic_cast<TQZModelUnit*>(found.get());
  if (!unit) {
    TQZCustomPackageItemBackupManager::ReportNotFound("module", GuidToString(UnitGuid));
    return nullptr;
  }
  if (!InSupernode) return unit;
  // The map is built anew for every call, since supernodes may have been added, moved or expanded
  // after the location was recorded.
  std::map<TGUID, TQZModelGenericWorkFlow*> supernodes;
  CollectSupernodes(unit->WorkFlow(), supernodes);
  auto it = supernodes.find(SupernodeID);
  // UnitOfFlow accepts nil, so an unknown supernode and one without an inner workflow both end in
  // the warning below.
  TQZModelUnit* inner = it == supernodes.end() ? nullptr : UnitOfFlow(it->second);
  if (!inner)
    TQZCustomPackageItemBackupManager::ReportNotFound("supernode", GuidToString(SupernodeID));
  return inner;
}

// ---------------------------------------------------------------------------------------
// Users of a vendor

namespace {

// GlobalNodeID → node over a workflow, into its supernodes when deep.
void CollectNodes(TQZModelWorkFlow* flow, bool deep, std::map<TGUID, TQZModelNode*>& found) {
  TQZModelNodes* nodes = flow ? flow->ModelNodes() : nullptr;
  for (int32_t i = 0; nodes && i < nodes->GetCount(); ++i) {
    TQZModelNode* node = nodes->ModelNodeAt(i);
    // The first node found under an ID stays in the map. Visiting the same package twice therefore
    // changes nothing, and Record has to compare the node itself as well as its ID.
    found.emplace(node->GetGlobalNodeID(), node);
    if (deep)
      if (TQZModelGenericComponent* super = SupernodeOf(node))
        CollectNodes(super->InnerWorkFlow(), true, found);
  }
}

void CollectPackageNodes(IQZBackupPackage* package, std::map<TGUID, TQZModelNode*>& found) {
  const int32_t count = package ? package->GetBackupUnitCount() : 0;
  for (int32_t i = 0; i < count; ++i)
    if (Ref<IQZModelUnit> unit = package->GetBackupUnit(i))
      if (auto* object = dynamic_cast<TQZModelUnit*>(unit.get()))
        CollectNodes(object->WorkFlow(), true, found);
}

}  // namespace

namespace {

// The nodes a vendor of the visibility reaches, seen from unit (the nodes of the packages a
// public vendor's users were in are reached through the recorded references).
void CollectScope(TQZModelUnit* unit, TQZMemberVisibility visibility,
                  const std::vector<Ref<IQZReference>>& packages,
                  std::map<TGUID, TQZModelNode*>& found) {
  // The scope widens step by step: the module's own workflow, then its supernodes too, then every
  // module of the package, then the packages listed by the caller. Nodes are taken from the model
  // workflows, not from a module's connections or views. Another visibility value finds nothing.
  switch (visibility) {
    case mvPrivate:
      CollectNodes(unit->WorkFlow(), false, found);
      break;
    case mvProtected:
      CollectNodes(unit->WorkFlow(), true, found);
      break;
    case mvInternal: {
      // Locate climbs out of the supernodes first, so a unit that is a supernode's inner module
      // still leads to the whole package.
      TQZBackupLocation location;
      if (location.Locate(unit->WorkFlow()))
        if (Ref<IUnknown> target = location.Package ? location.Package->get_Target() : nullptr)
          CollectPackageNodes(target.As<IQZBackupPackage>().get(), found);
      break;
    }
    case mvPublic:
      for (const Ref<IQZReference>& reference : packages)
        if (Ref<IUnknown> target = reference ? reference->get_Target() : nullptr)
          CollectPackageNodes(target.As<IQZBackupPackage>().get(), found);
      break;
    default:
      break;
  }
}

}  // namespace

TGUID VendorGuidOf(IQZModelComponentVendor* vendor) {
  // The zero GUID stands both for no vendor and for a vendor without the info interface, so a
  // caller cannot tell these apart by the result.
  Ref<IQZModelComponentVendorInfo> info =
      vendor ? Ref<IQZModelComponentVendor>(vendor).As<IQZModelComponentVendorInfo>() : nullptr;
  return info ? info->get_Guid() : TGUID{};
}

void TQZBackupVendorUsers::Record(IQZDerivedModelComponentVendor* vendor, TQZModelUnit* unit,
                                  TQZMemberVisibility visibility) {
  // Clearing comes before the checks, so a call without vendor or unit leaves an empty record, for
  // which Reattach does nothing.
  Nodes.clear();
  Packages.clear();
  if (!vendor || !unit) return;
  // Only a public vendor reaches other packages: every user counts, with its package.
  std::map<TGUID, TQZModelNode*> scope;
  if (visibility != mvPublic) CollectScope(unit, visibility, {}, scope);
  for (const Ref<IQZModelNode>& user : vendor->GetDerivedNodes()) {
    auto* node = dynamic_cast<TQZModelNode*>(user.get());
    // A derived node may have changed to another vendor since, so only those whose current vendor
    // is this very object count.
    if (!node || !node->Vendor() ||
        !SameInterfaceInstance(node->Vendor().get(), static_cast<IUnknown*>(vendor)))
      continue;
    if (visibility != mvPublic) {
      // The ID alone is not enough: a different node in scope may carry the same GlobalNodeID, and
      // then this user is outside the scope and is left out.
      auto it = scope.find(node->GetGlobalNodeID());
      if (it == scope.end() || it->second != node) continue;
    }
    Nodes.push_back(node->GetGlobalNodeID());
    TQZBackupLocation location;
    // One entry is added per located user, so three users in one package give three equal
    // references. A user that cannot be located keeps its ID but adds no package.
    if (visibility == mvPublic && location.Locate(FlowOfNode(node)))
      Packages.push_back(location.Package);
  }
}

void TQZBackupVendorUsers::Reattach(TQZModelUnit* unit, TQZMemberVisibility visibility,
                                    IQZModelComponentVendor* restored) const {
  if (Nodes.empty() || !unit) return;
  std::map<TGUID, TQZModelNode*> found;
  // The scope is collected afresh because nodes may have been deleted or replaced since Record;
  // only IDs were kept, and those no longer found are skipped.
  CollectScope(unit, visibility, Packages, found);

  for (const TGUID& id : Nodes) {
    auto it = found.find(id);
    if (it == found.end()) continue;
    TQZModelNode* node = it->second;
    // A node still working on the vendor that went (its entry was removed without its nodes)
    // changes over to the restored one; a node on some other vendor is left as it is. A node
    // that cannot change is reported, and the others still get theirs.
    if (Ref<IQZModelComponentVendor> vendor = node->Vendor();
        restored && vendor && !SameInterfaceInstance(vendor.get(), restored) &&
        node->Status() >= mnsInactive && VendorGuidOf(vendor.get()) == VendorGuidOf(restored) &&
        IsDerivedVendorListedNowhere(vendor.get())) {
      // Each node has its own try block, so one failure ends neither the loop nor the rollback.
      // The guard holds the node locked from before it is deactivated until the new vendor is set.
      try {
        TQZModelLockGuard lock = LockModelNode(node, lkConfigure);
        node->Deactivate(namSynchronous);
        node->ChangeVendor(restored);
      } catch (...) {
        QueueOrRaise(std::current_exception(), false);
      }
      // Such a node is finished here even if the change failed; the initialisation below is for
      // nodes that were not working on the removed vendor.
      continue;
    }
    // With restored nil this is the only step that applies: nodes already initialised are left
    // alone.
    if (node->Status() < mnsInactive) node->DeferredInitialize(false);
  }
}

// ---------------------------------------------------------------------------------------
// The base

bool TQZCustomPackageItemBackupManager::InitializeBackup(IQZConfigPersistEx* instance,
                                                         std::string_view /*caption*/) {
  return Init(instance);
}

std::string TQZCustomPackageItemBackupManager::GetDefaultCaption(IQZConfigPersistEx* instance) {
  // GetCaption is virtual, so the kind's own caption is used; the base answers an empty one.
  return GetCaption(instance);
}

std::string TQZCustomPackageItemBackupManager::GetCaption(IQZConfigPersistEx* /*object*/) {
  return {};
}

bool TQZCustomPackageItemBackupManager::Init(IQZConfigPersistEx* object) {
  return object != nullptr;
}

Ref<IQZConfigBackupManager> TQZCustomPackageItemBackupManager::RollBack() {
  // The kind's DoRollBack does the inverse edit and creates the manager for redo. Nil passes
  // through unchanged and means there is no redo point.
  Ref<TQZCustomPackageItemBackupManager> inverse = DoRollBack();
  if (!inverse) return nullptr;
  // The interface is queried from the object's IUnknown entry because a kind has
  // IQZConfigBackupManager more than once among its bases, which makes a direct conversion
  // ambiguous.
  return Ref<IUnknown>(inverse->GetUnknownEntry()).As<IQZConfigBackupManager>();
}

bool TQZCustomPackageItemBackupManager::InitPackageOf(TQZModelWorkFlow* flow) {
  TQZBackupLocation location;
  if (!location.Locate(flow)) return false;
  // Only the package is kept, and only on success, so fPackage is untouched when the flow cannot
  // be located.
  fPackage = location.Package;
  return true;
}

void TQZCustomPackageItemBackupManager::TakeSnapshot(IQZConfigPersistEx* object) {
  // The new wrapper is filled before it replaces the old one, so an exception from SaveObject
  // leaves the former snapshot in place.
  Ref<TQZObjectConfigWrapper> snapshot = Make<TQZObjectConfigWrapper>();
  snapshot->SaveObject(object);
  fSnapshot = std::move(snapshot);
}

bool TQZCustomPackageItemBackupManager::SnapshotDiffers(IQZConfigPersistEx* object) const {
  // Without a snapshot or an object there is nothing to compare, and the answer is false, the same
  // as for an unchanged object.
  if (!fSnapshot || fSnapshot->IsEmpty() || !object) return false;
  Ref<TQZObjectConfigWrapper> present = Make<TQZObjectConfigWrapper>();
  present->SaveObject(object);
  // The present state is saved the same way as the snapshot and the two trees are compared; a
  // present state without a configuration counts as different.
  return !present->Config() || !present->Config()->Equals(fSnapshot->Config().get());
}

bool TQZCustomPackageItemBackupManager::RestoreSnapshot(IQZConfigPersistEx* object,
                                                        bool onlyIfChanged) {
  if (!fSnapshot || fSnapshot->IsEmpty() || !object) return false;
  // False here means the object already has the recorded state, so a caller must not read every
  // false as a failed restore.
  if (onlyIfChanged && !SnapshotDiffers(object)) return false;
  fSnapshot->LoadObject(object);
  return true;
}

bool TQZCustomPackageItemBackupManager::CheckEditableNode(IQZModelNode* node) {
  if (!node) {
    QueueError(CreateErrorFmt(SBackupNoNode, {}));
    return false;
  }
  if (node->get_Locked()) {
    QueueError(CreateErrorFmt(SBackupNodeLocked, {node->get_DisplayName()}));
    return false;
  }
  return true;
}

bool TQZCustomPackageItemBackupManager::CheckNodeUnderConfiguration(IQZModelNode* node) {
  if (!node) {
    QueueError(CreateErrorFmt(SBackupNoNode, {}));
    return false;
  }
  if (!node->get_Locked()) {
    QueueError(CreateErrorFmt(SBackupNodeNotLocked, {node->get_DisplayName()}));
    return false;
  }
  return true;
}

bool TQZCustomPackageItemBackupManager::CheckLinkEnds(IQZWorkFlowLink* link) {
  auto* object = link ? dynamic_cast<TQZWorkFlowLink*>(link) : nullptr;
  if (!object) {
    QueueError(CreateErrorFmt(SBackupNoLink, {}));
    return false;
  }
  // A port that is missing or whose node is no TQZModelNode yields nil here, which
  // CheckEditableNode reports as a missing node.
  TQZModelNode* source = NodeOf(PortObject(object->SourcePort().get()));
  TQZModelNode* target = NodeOf(PortObject(object->TargetPort().get()));
  // The source is checked first and a failure there skips the target, so at most one error is
  // queued per link.
  return CheckEditableNode(source) && CheckEditableNode(target);
}

void TQZCustomPackageItemBackupManager::ReportNotFound(std::string_view kind,
                                                       std::string_view name) {
  QueueError(
      CreateErrorFmt(SBackupObjectNotFound, {std::string(kind), std::string(name)}, etWarning));
}

void TQZCustomPackageItemBackupManager::ReportNotRestored(std::string_view kind,
                                                          std::string_view name) {
  QueueError(
      CreateErrorFmt(SBackupObjectNotRestored, {std::string(kind), std::string(name)}, etWarning));
}

void TQZCustomPackageItemBackupManager::ReportExists(std::string_view kind, std::string_view name) {
  QueueError(
      CreateErrorFmt(SBackupObjectExists, {std::string(kind), std::string(name)}, etWarning));
}

bool TQZCustomUnitItemBackupManager::InitUnit(TQZModelWorkFlow* flow) {
  if (!fLocation.Locate(flow)) return false;
  // fPackage repeats the location's package so that code in the base that works with fPackage also
  // serves the unit items.
  fPackage = fLocation.Package;
  return true;
}

void TQZCustomUnitItemBackupManager::RestoreIndex(TQZCustomCollectionItem* item) const {
  // The item is only ever moved towards the front. Recorded at 2 and made again at 5, it goes back
  // to 2; recorded at 5 but now at 3, it stays, because the old place is past its present one.
  if (!item || fIndex < 0 || fIndex >= item->GetIndex()) return;
  item->SetIndex(fIndex);
}

TQZModelNode* TQZCustomUnitItemBackupManager::FindNode(TQZModelUnit* unit, const TGUID& guid,
                                                       TQZUnitFlows flows) {
  if (!unit) return nullptr;
  // The array fixes the search order, so a GUID present in two of the workflows is answered from
  // the earlier one; flows can leave workflows out but not reorder them.
  for (auto [member, flow] :
       {std::pair{ufWorkFlow, unit->WorkFlow()}, std::pair{ufConnections, unit->Connections()},
        std::pair{ufViews, unit->Views()}}) {
    if (!flows.Contains(member) || !flow) continue;
    if (auto* node = dynamic_cast<TQZModelNode*>(flow->FindNodeByGuid(guid))) return node;
  }
  return nullptr;
}

TQZModelNodeLink* TQZCustomUnitItemBackupManager::FindLink(TQZModelUnit* unit, const TGUID& guid,
                                                           TQZUnitFlows flows) {
  if (!unit) return nullptr;
  for (auto [member, flow] :
       {std::pair{ufWorkFlow, unit->WorkFlow()}, std::pair{ufConnections, unit->Connections()},
        std::pair{ufViews, unit->Views()}}) {
    if (!flows.Contains(member) || !flow) continue;
    if (Ref<IQZModelNodeLink> link = flow->FindLinkByGuid(guid))
      return dynamic_cast<TQZModelNodeLink*>(link.get());
    // FindLinkByGuid did not find the GUID, so this workflow's service links, a separate
    // collection, are compared one by one before the next workflow is tried.
    TQZModelNodeServiceLinks* service = flow->ServiceLinksObject();
    for (int32_t i = 0; service && i < service->GetCount(); ++i)
      if (auto* link = dynamic_cast<TQZModelNodeLink*>(service->GetItem(i));
          link && link->Guid() == guid)
        return link;
  }
  return nullptr;
}

}  // namespace qz
