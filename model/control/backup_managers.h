// The backup managers of a package's edits: one class per kind of edit, registered with the
// backup service (config/config_backup.h) under the GUID of the kind's interface, so that the
// service makes them by that GUID alone.
//
//     service->CreateBackupPoint(node, IQZDeleteNodeBackupManager::IID);   // before the delete
//     ... the node is deleted ...
//     service->UndoBackupHistory();      // the node comes back; redo deletes it again
//
// A manager records, when the edit happens, where the edited object lives (a weak reference to
// its package, the module's GUID and, inside a supernode, the supernode node's GlobalNodeID)
// and what it needs to undo it: identifiers and, for most kinds, a snapshot of the object's
// configuration. It holds no reference to the object itself: a closed package ("The package to
// which the object belonged was closed") or an object deleted meanwhile is noticed at the
// rollback. Rolling back performs the inverse edit and answers the manager of that edit (the
// redo point), or nil when nothing was rolled back; an object that cannot be found then is
// named in a queued warning.
//
// The package is reached through IQZBackupPackage in the module's interfaces scope.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/config_backup.h"
#include "config/config_intf_forward.h"
#include "core/values/sets.h"
#include "model/control/control_intf.h"
#include "model/workflow/module.h"
#include "model/workflow/object_config_wrapper.h"

namespace qz {

inline constexpr TQZMessage<0> SBackupPackageClosed =
    "The package to which the object belonged was closed";
inline constexpr TQZMessage<0> SBackupNoNode = "No node specified";
inline constexpr TQZMessage<0> SBackupNoLink = "No link set";
inline constexpr TQZMessage<1> SBackupNodeLocked = "\"%s\" node is locked";
inline constexpr TQZMessage<1> SBackupNodeNotLocked =
    "\"%s\" node is not locked for its configuration";
// The warning of a rollback that cannot find what it must restore: the kind of object ("node",
// "link", "port", "annotation", "vendor", "module", "supernode") and its name.
inline constexpr TQZMessage<2> SBackupObjectNotFound =
    "Failed to undo the change: %s \"%s\" not found";
// The warning of a rollback that finds its object but cannot bring back its former state.
inline constexpr TQZMessage<2> SBackupObjectNotRestored =
    "Failed to undo the change: %s \"%s\" cannot be restored";
// The warning of a rollback that would make an object whose identity is taken.
inline constexpr TQZMessage<2> SBackupObjectExists =
    "Failed to undo the change: %s \"%s\" already exists";

// Captions.
inline constexpr TQZMessage<1> SConfiguredNodeCaption = "Configured \"%s\" Node";
inline constexpr TQZMessage<0> SNodeConfiguredCaption = "Node Configured";
inline constexpr TQZMessage<2> SConfiguredPortCaption = "Configured \"%s\" port of \"%s\" node";
inline constexpr TQZMessage<0> SNodePortConfiguredCaption = "Node Port Configured";
inline constexpr TQZMessage<1> SNodeAddedCaption = "\"%s\" Node Added";
inline constexpr TQZMessage<0> SNodeAddedPlainCaption = "Node Added";
inline constexpr TQZMessage<1> SNodeDeletedCaption = "\"%s\" Node Deleted";
inline constexpr TQZMessage<0> SNodeDeletedPlainCaption = "Node Deleted";
inline constexpr TQZMessage<1> SViewAddedCaption = "\"%s\" Visualizer Added";
inline constexpr TQZMessage<0> SViewAddedPlainCaption = "Visualizer Added";
inline constexpr TQZMessage<1> SViewDeletedCaption = "\"%s\" Visualizer Deleted";
inline constexpr TQZMessage<0> SViewDeletedPlainCaption = "Visualizer Deleted";
inline constexpr TQZMessage<0> SAnnotationAddedCaption = "Annotation Added";
inline constexpr TQZMessage<0> SAnnotationDeletedCaption = "Annotation Deleted";
inline constexpr TQZMessage<4> SLinkAddedCaption = "\"%s.%s\" - \"%s.%s\" Link Added";
inline constexpr TQZMessage<0> SLinkAddedPlainCaption = "Link Added";
inline constexpr TQZMessage<4> SLinkDeletedCaption = "\"%s.%s\" - \"%s.%s\" Link Deleted";
inline constexpr TQZMessage<0> SLinkDeletedPlainCaption = "Delete Link";
inline constexpr TQZMessage<4> SLinkMovedCaption = "\"%s.%s\" - \"%s.%s\" Link Moved";
inline constexpr TQZMessage<0> SLinkMovedPlainCaption = "Link Moved";
inline constexpr TQZMessage<1> SConnectionAddedCaption = "\"%s\" Connection Added";
inline constexpr TQZMessage<0> SConnectionAddedPlainCaption = "Connection Added";
inline constexpr TQZMessage<1> SConnectionDeletedCaption = "Delete \"%s\" connection";
inline constexpr TQZMessage<0> SConnectionDeletedPlainCaption = "Delete Connection";
inline constexpr TQZMessage<1> SComponentAddedCaption = "\"%s\" Component Added";
inline constexpr TQZMessage<0> SComponentAddedPlainCaption = "Component Added";
inline constexpr TQZMessage<1> SComponentDeletedCaption = "\"%s\" Component Deleted";
inline constexpr TQZMessage<0> SComponentDeletedPlainCaption = "Component Deleted";
inline constexpr TQZMessage<1> SNodesComposedCaption = "Nodes Composed in \"%s\" Supernode";
inline constexpr TQZMessage<0> SNodesComposedPlainCaption = "Nodes Composed in Supernode";
inline constexpr TQZMessage<1> SSupernodeExpandedCaption = "Expanded \"%s\" supernode";
inline constexpr TQZMessage<0> SSupernodeExpandedPlainCaption = "Expanded supernode";
inline constexpr TQZMessage<1> SPackageVariablesSetCaption = "\"%s\" Package Variables Set";
inline constexpr TQZMessage<0> SPackageVariablesSetPlainCaption = "Package Variables Set";

// Where an edited object lives: its package (weak), the module's GUID among the package's
// modules and, inside a supernode, the GlobalNodeID of the supernode whose inner workflow
// holds it (found again at any depth).
struct TQZBackupLocation {
  Ref<IQZReference> Package;
  bool InSupernode = false;
  TGUID SupernodeID{};
  TGUID UnitGuid{};

  // Records the location of an object of flow (a workflow of a module or of a supernode's
  // inner module); false when the module or its package cannot be found.
  bool Locate(TQZModelWorkFlow* flow);
  // The live package; nil (and the queued "closed" error) once it is gone.
  Ref<IQZBackupPackage> LivePackage() const;
  // The module holding the object again (the supernode's inner module inside one); nil when
  // the package, the module or the supernode is gone (only the closed package is reported).
  TQZModelUnit* ResolveUnit() const;
};

// The GUID a vendor answers (nil for none).
TGUID VendorGuidOf(IQZModelComponentVendor* vendor);

// The nodes that use a vendor (a connection's or a vendor item's) by GlobalNodeID, with the
// packages of those in other packages; given the vendor back when it is restored.
struct TQZBackupVendorUsers {
  std::vector<TGUID> Nodes;
  std::vector<Ref<IQZReference>> Packages;

  // The nodes made from vendor (its derived nodes whose vendor it is) in the scope of
  // visibility seen from unit; the packages are kept for a public vendor only.
  void Record(IQZDerivedModelComponentVendor* vendor, TQZModelUnit* unit,
              TQZMemberVisibility visibility);
  // The recorded nodes found in the scope of visibility (seen from unit) that are not
  // initialised look for their vendor again; those still working on the removed vendor (one
  // no module lists, with restored's GUID) change over to restored.
  void Reattach(TQZModelUnit* unit, TQZMemberVisibility visibility,
                IQZModelComponentVendor* restored) const;
};

// The base of the managers of this library: the snapshot, the rollback protocol and the
// checks the kinds share. The backup service's InitializeBackup is Init here; its default
// caption is GetCaption.
class TQZCustomPackageItemBackupManager : public TQZCustomBackupManager {
  QZ_CLASS(TQZCustomPackageItemBackupManager, TQZCustomBackupManager)

 public:
  bool InitializeBackup(IQZConfigPersistEx* instance, std::string_view caption) override;
  std::string GetDefaultCaption(IQZConfigPersistEx* instance) override;
  // Runs DoRollBack; the inverse manager, or nil.
  Ref<IQZConfigBackupManager> RollBack() override;

  // True when object is given and its package is found; the kinds extend it.
  virtual bool Init(IQZConfigPersistEx* object);
  virtual std::string GetCaption(IQZConfigPersistEx* object);
  // The inverse manager (its Init has run on the object in its present state), or nil.
  virtual Ref<TQZCustomPackageItemBackupManager> DoRollBack() { return nullptr; }

  // The snapshot: the object's configuration under one element "ConfigElement" of its scheme
  // type, a new tree for every snapshot.
  const Ref<TQZObjectConfigWrapper>& Snapshot() const noexcept { return fSnapshot; }
  void TakeSnapshot(IQZConfigPersistEx* object);
  // Loads the object from the snapshot; with onlyIfChanged nothing is loaded when the object's
  // present state equals it. True when it loaded.
  bool RestoreSnapshot(IQZConfigPersistEx* object, bool onlyIfChanged);
  // Whether the object's present state differs from the snapshot.
  bool SnapshotDiffers(IQZConfigPersistEx* object) const;

  // A manager of class T initialised for object; nil when its Init answers false.
  template <class T>
  static Ref<TQZCustomPackageItemBackupManager> CreateInverse(IQZConfigPersistEx* object) {
    Ref<T> made = Make<T>();
    if (!made->Init(object)) {
      made->Dispose();
      return nullptr;
    }
    return Ref<TQZCustomPackageItemBackupManager>(made.get());
  }

  // Checks, reported as queued errors, false on failure. An editable node exists and is not
  // locked; a node under configuration exists and is locked (its configuration operation holds
  // it); a link exists and its two ends' nodes are editable.
  static bool CheckEditableNode(IQZModelNode* node);
  static bool CheckNodeUnderConfiguration(IQZModelNode* node);
  static bool CheckLinkEnds(IQZWorkFlowLink* link);
  // Queues the warning of something a rollback cannot find: its kind and name.
  static void ReportNotFound(std::string_view kind, std::string_view name);
  // Queues the warning of something a rollback finds but cannot restore.
  static void ReportNotRestored(std::string_view kind, std::string_view name);
  // Queues the warning of something a rollback would make again although it is there.
  static void ReportExists(std::string_view kind, std::string_view name);

 protected:
  // The package of an object given by its workflow.
  bool InitPackageOf(TQZModelWorkFlow* flow);
  Ref<IQZReference> fPackage;

 private:
  Ref<TQZObjectConfigWrapper> fSnapshot;
};

// The workflows of a module a backup manager looks for its node or link in.
enum TQZUnitFlow : uint8_t { ufWorkFlow, ufConnections, ufViews };
using TQZUnitFlows = TQZSet<TQZUnitFlow, uint8_t>;
inline constexpr TQZUnitFlows kAllUnitFlows{ufWorkFlow, ufConnections, ufViews};

// The managers of an object inside one module of the package.
class TQZCustomUnitItemBackupManager : public TQZCustomPackageItemBackupManager {
  QZ_CLASS(TQZCustomUnitItemBackupManager, TQZCustomPackageItemBackupManager)

 public:
  const TQZBackupLocation& Location() const noexcept { return fLocation; }

 protected:
  // Records the location of an object of flow (and the package).
  bool InitUnit(TQZModelWorkFlow* flow);
  // The module again; nil when it is gone.
  TQZModelUnit* Unit() const { return fLocation.ResolveUnit(); }
  // The node or link of the GUID in the module's workflows of flows, in the order workflow,
  // connections, views (nil: none).
  static TQZModelNode* FindNode(TQZModelUnit* unit, const TGUID& guid, TQZUnitFlows flows);
  static TQZModelNodeLink* FindLink(TQZModelUnit* unit, const TGUID& guid, TQZUnitFlows flows);

  // An object made again goes back to the place it had in its collection (when that place
  // still exists), so that the collection is stored as before.
  void RecordIndex(TQZCustomCollectionItem* item) { fIndex = item ? item->GetIndex() : -1; }
  void RestoreIndex(TQZCustomCollectionItem* item) const;

  TQZBackupLocation fLocation;
  // The name of the edited object when it was recorded (for the not-found warning).
  std::string fName;
  int32_t fIndex = -1;
};

// The kinds add their interface (one more IQZConfigBackupManager) to the base's: every one
// answers RollBack as its base does.
template <class Base, class Intf>
using TQZBackupManagerOf = TQZImplementsForwarding<Base, TQZForwards<IQZConfigBackupManager>, Intf>;

// ---------------------------------------------------------------------------------------
// Nodes, views, components, ports, annotations

class TQZConfigureNodeBackupManager
    : public TQZBackupManagerOf<TQZCustomUnitItemBackupManager, IQZConfigureNodeBackupManager> {
  QZ_CLASS(TQZConfigureNodeBackupManager, TQZCustomUnitItemBackupManager)

 public:
  bool Init(IQZConfigPersistEx* object) override;
  std::string GetCaption(IQZConfigPersistEx* object) override;
  Ref<TQZCustomPackageItemBackupManager> DoRollBack() override;

 private:
  TGUID fNodeGuid{};
};

class TQZConfigureComponentBackupManager
    : public TQZBackupManagerOf<TQZCustomUnitItemBackupManager,
                                IQZConfigureComponentBackupManager> {
  QZ_CLASS(TQZConfigureComponentBackupManager, TQZCustomUnitItemBackupManager)

 public:
  bool Init(IQZConfigPersistEx* object) override;
  std::string GetCaption(IQZConfigPersistEx* object) override;
  Ref<TQZCustomPackageItemBackupManager> DoRollBack() override;

 protected:
  // The node again, with its component; nil (reported) when either is gone.
  TQZModelNode* FindConfiguredNode(Ref<IQZModelComponent>& component) const;
  // Records the component's present state in a manager of class Inverse, then restores the
  // component (only when it changed) while a backup context names it; answers the manager.
  template <class Inverse>
  Ref<TQZCustomPackageItemBackupManager> RestoreComponent(TQZModelNode* node,
                                                          IQZModelComponent* component);
  TGUID fNodeGuid{};
};

// The two kinds that also undo the links a configuration removed or added.
class TQZAbstractConfigureComponentWithLinksBackupManager
    : public TQZConfigureComponentBackupManager {
  QZ_CLASS(TQZAbstractConfigureComponentWithLinksBackupManager, TQZConfigureComponentBackupManager)

 public:
  bool Init(IQZConfigPersistEx* object) override;
  // Link GUID → the manager of that link's edit.
  std::map<TGUID, Ref<TQZCustomPackageItemBackupManager>> LinkManagers;

 protected:
  virtual void CaptureLinks(TQZModelNode* node) = 0;
  // Every link of a node: the link of each input port, the links of each output port.
  static std::vector<TQZModelNodeLink*> LinksOf(TQZModelNode* node);
};

class TQZConfigureComponentDeleteLinksBackupManager
    : public TQZBackupManagerOf<TQZAbstractConfigureComponentWithLinksBackupManager,
                                IQZConfigureComponentDeleteLinksBackupManager> {
  QZ_CLASS(TQZConfigureComponentDeleteLinksBackupManager,
           TQZAbstractConfigureComponentWithLinksBackupManager)

 public:
  Ref<TQZCustomPackageItemBackupManager> DoRollBack() override;

 protected:
  void CaptureLinks(TQZModelNode* node) override;
};

class TQZConfigureComponentAddLinksBackupManager
    : public TQZBackupManagerOf<TQZAbstractConfigureComponentWithLinksBackupManager,
                                IQZConfigureComponentAddLinksBackupManager> {
  QZ_CLASS(TQZConfigureComponentAddLinksBackupManager,
           TQZAbstractConfigureComponentWithLinksBackupManager)

 public:
  Ref<TQZCustomPackageItemBackupManager> DoRollBack() override;
  const std::set<TGUID>& PresentLinks() const noexcept { return fPresent; }

 protected:
  void CaptureLinks(TQZModelNode* node) override;

 private:
  std::set<TGUID> fPresent;
};

class TQZConfigureSocketBackupManager
    : public TQZBackupManagerOf<TQZCustomUnitItemBackupManager, IQZConfigureSocketBackupManager> {
  QZ_CLASS(TQZConfigureSocketBackupManager, TQZCustomUnitItemBackupManager)

 public:
  bool Init(IQZConfigPersistEx* object) override;
  std::string GetCaption(IQZConfigPersistEx* object) override;
  Ref<TQZCustomPackageItemBackupManager> DoRollBack() override;

 private:
  TGUID fNodeGuid{};
  TGUID fPortGuid{};
  TQZModelSocketType fSocketType = stInput;
};

// Adding a node (collection kind 0) or a visualiser (2).
class TQZAddNodeBackupManager
    : public TQZBackupManagerOf<TQZCustomUnitItemBackupManager, IQZAddNodeBackupManager> {
  QZ_CLASS(TQZAddNodeBackupManager, TQZCustomUnitItemBackupManager)

 public:
  bool Init(IQZConfigPersistEx* object) override;
  std::string GetCaption(IQZConfigPersistEx* object) override;
  Ref<TQZCustomPackageItemBackupManager> DoRollBack() override;
  virtual int CollectionKind() const { return 0; }

 protected:
  virtual Ref<TQZCustomPackageItemBackupManager> Inverse(IQZConfigPersistEx* object);
  TGUID fNodeGuid{};
};

class TQZDeleteNodeBackupManager
    : public TQZBackupManagerOf<TQZCustomUnitItemBackupManager, IQZDeleteNodeBackupManager> {
  QZ_CLASS(TQZDeleteNodeBackupManager, TQZCustomUnitItemBackupManager)

 public:
  bool Init(IQZConfigPersistEx* object) override;
  std::string GetCaption(IQZConfigPersistEx* object) override;
  Ref<TQZCustomPackageItemBackupManager> DoRollBack() override;
  virtual int CollectionKind() const { return 0; }
  const std::vector<TGUID>& DerivedVendors() const noexcept { return fDerivedVendors; }

 protected:
  virtual Ref<TQZCustomPackageItemBackupManager> Inverse(IQZConfigPersistEx* object);

 private:
  TGUID fNodeGuid{};
  TGUID fVendorGuid{};
  bool fVendorIsDerived = false;
  std::vector<TGUID> fDerivedVendors;
  // The managers of the node's auto-deleted links.
  std::vector<Ref<TQZCustomPackageItemBackupManager>> fLinks;
};

class TQZAddViewBackupManager
    : public TQZBackupManagerOf<TQZAddNodeBackupManager, IQZAddViewBackupManager> {
  QZ_CLASS(TQZAddViewBackupManager, TQZAddNodeBackupManager)

 public:
  std::string GetCaption(IQZConfigPersistEx* object) override;
  int CollectionKind() const override { return 2; }

 protected:
  Ref<TQZCustomPackageItemBackupManager> Inverse(IQZConfigPersistEx* object) override;
};

class TQZDeleteViewBackupManager
    : public TQZBackupManagerOf<TQZDeleteNodeBackupManager, IQZDeleteViewBackupManager> {
  QZ_CLASS(TQZDeleteViewBackupManager, TQZDeleteNodeBackupManager)

 public:
  std::string GetCaption(IQZConfigPersistEx* object) override;
  int CollectionKind() const override { return 2; }

 protected:
  Ref<TQZCustomPackageItemBackupManager> Inverse(IQZConfigPersistEx* object) override;
};

class TQZAddAnnotationBackupManager
    : public TQZBackupManagerOf<TQZCustomUnitItemBackupManager, IQZAddAnnotationBackupManager> {
  QZ_CLASS(TQZAddAnnotationBackupManager, TQZCustomUnitItemBackupManager)

 public:
  bool Init(IQZConfigPersistEx* object) override;
  std::string GetCaption(IQZConfigPersistEx*) override {
    return std::string(SAnnotationAddedCaption.Text());
  }
  Ref<TQZCustomPackageItemBackupManager> DoRollBack() override;

 private:
  TGUID fAnnotationGuid{};
};

class TQZDeleteAnnotationBackupManager
    : public TQZBackupManagerOf<TQZCustomUnitItemBackupManager, IQZDeleteAnnotationBackupManager> {
  QZ_CLASS(TQZDeleteAnnotationBackupManager, TQZCustomUnitItemBackupManager)

 public:
  bool Init(IQZConfigPersistEx* object) override;
  std::string GetCaption(IQZConfigPersistEx*) override {
    return std::string(SAnnotationDeletedCaption.Text());
  }
  Ref<TQZCustomPackageItemBackupManager> DoRollBack() override;
};

// ---------------------------------------------------------------------------------------
// Links, connections, vendors, supernodes, package variables

class TQZAddLinkBackupManager
    : public TQZBackupManagerOf<TQZCustomUnitItemBackupManager, IQZAddLinkBackupManager> {
  QZ_CLASS(TQZAddLinkBackupManager, TQZCustomUnitItemBackupManager)

 public:
  bool Init(IQZConfigPersistEx* object) override;
  std::string GetCaption(IQZConfigPersistEx* object) override;
  Ref<TQZCustomPackageItemBackupManager> DoRollBack() override;

 private:
  TGUID fLinkGuid{};
};

class TQZDeleteLinkBackupManager
    : public TQZBackupManagerOf<TQZCustomUnitItemBackupManager, IQZDeleteLinkBackupManager> {
  QZ_CLASS(TQZDeleteLinkBackupManager, TQZCustomUnitItemBackupManager)

 public:
  bool Init(IQZConfigPersistEx* object) override;
  std::string GetCaption(IQZConfigPersistEx* object) override;
  Ref<TQZCustomPackageItemBackupManager> DoRollBack() override;
  const TGUID& LinkGuid() const noexcept { return fLinkGuid; }
  // Whether both nodes of the link are in their modules.
  bool EndsPresent() const;

 private:
  TGUID fLinkGuid{};
  TGUID fSourceNode{}, fSourcePort{}, fTargetNode{}, fTargetPort{};
  bool fServiceLink = false;
  TQZBackupLocation fSourceLocation;
  std::string fSourceName, fTargetName;
};

class TQZMoveLinkBackupManager
    : public TQZBackupManagerOf<TQZCustomUnitItemBackupManager, IQZMoveLinkBackupManager> {
  QZ_CLASS(TQZMoveLinkBackupManager, TQZCustomUnitItemBackupManager)

 public:
  bool Init(IQZConfigPersistEx* object) override;
  std::string GetCaption(IQZConfigPersistEx* object) override;
  Ref<TQZCustomPackageItemBackupManager> DoRollBack() override;

 private:
  TGUID fLinkGuid{};
  TGUID fTargetNode{}, fTargetPort{};
  std::string fTargetName;
};

class TQZAddConnectionBackupManager
    : public TQZBackupManagerOf<TQZCustomUnitItemBackupManager, IQZAddConnectionBackupManager> {
  QZ_CLASS(TQZAddConnectionBackupManager, TQZCustomUnitItemBackupManager)

 public:
  bool Init(IQZConfigPersistEx* object) override;
  std::string GetCaption(IQZConfigPersistEx* object) override;
  Ref<TQZCustomPackageItemBackupManager> DoRollBack() override;

 private:
  TGUID fNodeGuid{};
};

class TQZDeleteConnectionBackupManager
    : public TQZBackupManagerOf<TQZCustomUnitItemBackupManager, IQZDeleteConnectionBackupManager> {
  QZ_CLASS(TQZDeleteConnectionBackupManager, TQZCustomUnitItemBackupManager)

 public:
  bool Init(IQZConfigPersistEx* object) override;
  std::string GetCaption(IQZConfigPersistEx* object) override;
  Ref<TQZCustomPackageItemBackupManager> DoRollBack() override;

 private:
  TGUID fVendorGuid{};
  TGUID fDerivedVendorGuid{};
  // The identity, identifier and caption of the node's entry, which come back with it.
  TGUID fEntryGuid{};
  int32_t fEntryId = -1;
  std::string fEntryCaption;
  TQZBackupVendorUsers fUsers;
};

class TQZAddVendorBackupManager
    : public TQZBackupManagerOf<TQZCustomUnitItemBackupManager, IQZAddVendorBackupManager> {
  QZ_CLASS(TQZAddVendorBackupManager, TQZCustomUnitItemBackupManager)

 public:
  bool Init(IQZConfigPersistEx* object) override;
  std::string GetCaption(IQZConfigPersistEx* object) override;
  Ref<TQZCustomPackageItemBackupManager> DoRollBack() override;

 private:
  TGUID fVendorGuid{};
};

class TQZDeleteVendorBackupManager
    : public TQZBackupManagerOf<TQZCustomUnitItemBackupManager, IQZDeleteVendorBackupManager> {
  QZ_CLASS(TQZDeleteVendorBackupManager, TQZCustomUnitItemBackupManager)

 public:
  bool Init(IQZConfigPersistEx* object) override;
  std::string GetCaption(IQZConfigPersistEx* object) override;
  Ref<TQZCustomPackageItemBackupManager> DoRollBack() override;
  const TGUID& VendorGuid() const noexcept { return fVendorGuid; }
  const TGUID& BaseNodeGuid() const noexcept { return fBaseNodeGuid; }
  const TGUID& ParentGuid() const noexcept { return fParentGuid; }
  const Ref<IQZObjectConfigWrapper>& BaseConfiguration() const noexcept {
    return fBaseConfiguration;
  }

 private:
  TGUID fVendorGuid{};
  // With a base component: its node's GUID and identity and the vendor's base configuration.
  TGUID fBaseNodeGuid{};
  TGUID fBaseNodeGlobalID{};
  Ref<IQZObjectConfigWrapper> fBaseConfiguration;
  // Without one: the parent of the vendor's type (its base vendor).
  TGUID fParentGuid{};
  TQZBackupVendorUsers fUsers;
};

class TQZComposeGenericModelBackupManager
    : public TQZBackupManagerOf<TQZCustomUnitItemBackupManager,
                                IQZComposeGenericModelBackupManager> {
  QZ_CLASS(TQZComposeGenericModelBackupManager, TQZCustomUnitItemBackupManager)

 public:
  bool Init(IQZConfigPersistEx* object) override;
  std::string GetCaption(IQZConfigPersistEx* object) override;
  Ref<TQZCustomPackageItemBackupManager> DoRollBack() override;
  // The IDs the vendor-list entries of the connections inside had outside before they went
  // in: the expansion gives them back where no other entry took them meanwhile.
  void KeepConnectionEntryIDs(std::vector<std::pair<TGUID, int32_t>> ids) {
    fConnectionEntryIDs = std::move(ids);
  }

 private:
  TGUID fSupernodeGuid{};
  std::vector<std::pair<TGUID, int32_t>> fConnectionEntryIDs;
};

class TQZExplodeGenericModelBackupManager
    : public TQZBackupManagerOf<TQZCustomUnitItemBackupManager,
                                IQZExplodeGenericModelBackupManager> {
  QZ_CLASS(TQZExplodeGenericModelBackupManager, TQZCustomUnitItemBackupManager)

 public:
  bool Init(IQZConfigPersistEx* object) override;
  std::string GetCaption(IQZConfigPersistEx* object) override;
  Ref<TQZCustomPackageItemBackupManager> DoRollBack() override;
  const std::vector<TGUID>& InnerNodes() const noexcept { return fNodes; }
  const std::vector<TGUID>& InnerAnnotations() const noexcept { return fAnnotations; }
  const std::vector<TGUID>& InnerConnections() const noexcept { return fConnections; }

 private:
  std::vector<TGUID> fNodes;
  std::vector<std::string> fNodeNames;
  std::vector<TGUID> fAnnotations;
  // The connections of its inner module: the expansion takes them out with the nodes, and
  // composing again takes them back in.
  std::vector<TGUID> fConnections;
  std::vector<std::string> fConnectionNames;
  // The supernode's own identity and name: the supernode made again takes them back.
  TGUID fGlobalNodeID{};
  TGUID fInputNodeID{};
  TGUID fOutputNodeID{};
  std::string fNodeName;
  // The derived components made from the supernode: they go with it and come back with it.
  std::vector<Ref<TQZCustomPackageItemBackupManager>> fBasedVendors;
};

// The object is the package's variables (IQZBackupPackage::GetBackupVariables) or an object
// in a module of the package.
class TQZConfigurePackageVariablesBackupManager
    : public TQZBackupManagerOf<TQZCustomPackageItemBackupManager,
                                IQZConfigurePackageVariablesBackupManager> {
  QZ_CLASS(TQZConfigurePackageVariablesBackupManager, TQZCustomPackageItemBackupManager)

 public:
  bool Init(IQZConfigPersistEx* object) override;
  std::string GetCaption(IQZConfigPersistEx* object) override;
  Ref<TQZCustomPackageItemBackupManager> DoRollBack() override;
};

// The 21 kinds with their interface GUIDs, in registration order.
struct TQZBackupManagerKind {
  const char* Name;
  const TGUID* Iid;
  TQZBackupManagerClass Class;
};
const std::vector<TQZBackupManagerKind>& BackupManagerKinds();
// Registers the kinds with the process-wide registry (once).
void RegisterBackupManagers();

}  // namespace qz
