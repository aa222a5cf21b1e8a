// The module of a package: the unit a user opens as one canvas. It owns four parts, stored
// under four keys: its primary workflow ("WorkFlow", always written), its connections
// ("Connections", written only when they hold a node), its own component vendors ("Vendors",
// written only when the collection holds an item) and its visualisers ("ModelViews", always
// written). Around them it keeps an interfaces scope (child of the component's scope, whose
// parent is the owner's) in which it publishes its five component-vendor locators
// (model/workflow/module_locators.h); the workflows' scopes are children of it, so a node of
// the module finds its kind through the local locator.
//
//     auto* unit = New<TQZModelUnit>(owner);
//     unit->OnVendorChange = [] { ... };
//     TQZModelNode* node = unit->WorkFlow()->ModelNodes()->AddModelNode();
//     SaveObjectEx(writer, static_cast<IQZConfigPersistEx*>(unit), "Unit");
//
// Loading reads, in this order: the connections, the vendors (inside an update bracket; the
// own locator is rebuilt afterwards), the visualisers (left empty while the execution context
// holds an IQZCancelModelViewsLoadConfigContext), then registers the vendors' restore
// steps with the load context (priority 5), then the workflow, which must exist.
//
// Change notifications: vendor changes fire OnVendorChange, connection changes
// OnConnectionChange; inside a BeginUpdate bracket they are collected and fire once each at the
// end of the outermost bracket, vendors first; between the workflow's begin-delete and
// end-delete notifications (DeleteBegun / DeleteEnded) likewise.
//
// The visualisers are TQZModelViews (model/workflow/model_views.h) attached to the workflow.
// Parts built elsewhere: the connection workflow and the derived vendors have their stored
// slots and seams here (a plain model workflow serves as the connections until their own class
// replaces NewConnections; a vendor item keeps
// its stored "Vendor" element verbatim until the derived vendor that reads it exists, and
// RestoreVendorItem is the step registered per item when the configuration has loaded).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "config/component.h"
#include "config/config_intf_forward.h"
#include "config/guided_collection.h"
#include "core/base/reference.h"
#include "model/workflow/model_views.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/module_locators.h"
#include "model/workflow/object_config_wrapper.h"

namespace qz {

class TQZModelUnitInnerCookie;
class TQZConnectionVendorItems;

// One component vendor of the module with the visibility that decides who may use it.
class TQZModelComponentVendorItem
    : public TQZImplementsForwarding<TQZGuidedCollectionItem, TQZForwards<IQZGuidedCollectionItem>,
                                     IQZModelComponentVendorItem, IQZModelComponentVendorItemInfo> {
  QZ_CLASS(TQZModelComponentVendorItem, TQZGuidedCollectionItem)
  QZ_PUBLISHED(TQZModelComponentVendorItem)

 public:
  using TQZForward::TQZForward;

  const Ref<IQZModelComponentVendor>& Vendor() const noexcept { return fVendor; }
  // The vendor's GUID (its key in the own locator); the null GUID without a vendor.
  const TGUID& VendorGuid() const noexcept { return fVendorGuid; }
  // The vendor it held before is let go (a derived vendor is told, IQZClosableDerivedVendor).
  void SetVendor(Ref<IQZModelComponentVendor> vendor, const TGUID& vendorGuid) {
    if (fVendor && fVendor.get() != vendor.get()) ReleaseVendor();
    fVendor = std::move(vendor);
    fVendorGuid = fVendor ? vendorGuid : TGUID{};
  }
  TQZMemberVisibility GetVisibility() const noexcept { return fVisibility; }
  // A different value is stored and reported to the collection; the same does nothing.
  void SetVisibility(TQZMemberVisibility value);
  void StoreVisibility(TQZMemberVisibility value) noexcept { fVisibility = value; }
  // The stored "Vendor" element as read (empty when the item was not loaded).
  const Ref<TQZObjectConfigWrapper>& StoredVendor() const noexcept { return fStoredVendor; }

  // The keys, "Visibility", then "Vendor" (required). An item without vendor gets a derived
  // vendor from its collection's NewDerivedVendor, which loads from "Vendor" while the
  // execution context holds the collection's load callbacks (IQZDerivedVendorLoadContext);
  // without one (no derived components) the element is kept as read.
  void LoadConfig(IQZConfigReaderElement* reader) override;
  // The keys, "Visibility", then "Vendor": the vendor's own form when it stores itself, else the
  // element as read.
  void SaveConfig(IQZConfigWriterElement* writer) override;

  // IQZModelComponentVendorItem, IQZModelComponentVendorItemInfo
  Ref<IQZModelComponentVendor> get_Vendor() override { return fVendor; }
  TGUID get_VendorGuid() override { return fVendorGuid; }
  TQZMemberVisibility get_Visibility() override { return fVisibility; }
  void set_Visibility(TQZMemberVisibility Value) override { SetVisibility(Value); }

 protected:
  void DoDispose() override;

 private:
  // Drops the vendor, telling a derived vendor that its owner lets it go.
  void ReleaseVendor() noexcept;
  Ref<IQZModelComponentVendor> fVendor;
  TGUID fVendorGuid{};
  TQZMemberVisibility fVisibility = mvPrivate;
  Ref<TQZObjectConfigWrapper> fStoredVendor;
};

class TQZModelComponentVendors
    : public TQZImplementsForwarding<TQZGuidedCollection, TQZForwards<IQZGuidedCollection>,
                                     IQZModelComponentVendors> {
  QZ_CLASS(TQZModelComponentVendors, TQZGuidedCollection)
  QZ_PUBLISHED(TQZModelComponentVendors)

 public:
  explicit TQZModelComponentVendors(TQZObject* owner = nullptr) noexcept
      : TQZForward(owner, ItemClassOf<TQZModelComponentVendorItem>()) {}
  Ref<IQZModelComponentVendorItem> VendorItemAt(int32_t Index) override;
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZModelComponentVendorItem>(); }
  TQZModelComponentVendorItem* VendorItem(int32_t index) const {
    return static_cast<TQZModelComponentVendorItem*>(GetItem(index));
  }
  TQZModelComponentVendorItem* AddVendorItem() {
    return static_cast<TQZModelComponentVendorItem*>(Add());
  }
  // The item whose vendor is that object; nil when none.
  TQZModelComponentVendorItem* FindItemOfVendor(IQZModelComponentVendor* vendor) const;
  // Called on every change of the collection or of an item.
  std::function<void()> OnChange;
  // Set while the vendors load: what their derived vendors ask about their base nodes.
  struct TQZLoadCallbacks {
    std::function<Ref<IQZConfigReaderElement>(const TGUID&)> FindNodeElement;
    std::function<bool(const TGUID&, TGUID&)> GlobalIdentity;
    std::function<void(TQZModelComponentVendorItem*)> MarkItem;
    // The base configuration and base vendor GUID kept apart from the stored nodes.
    std::function<Ref<IQZConfigReaderElement>(const TGUID&, TGUID&)> BaseConfiguration;
  };
  TQZLoadCallbacks LoadCallbacks;
  // Makes the derived vendor of an item to load; nil (or unset): the item keeps its element.
  std::function<Ref<IQZDerivedModelComponentVendor>()> NewDerivedVendor;

 protected:
  void DoUpdate(TQZCustomCollectionItem* item) override;
};

class TQZModelUnit
    : public TQZImplements<TQZComponent, IQZModelUnit, IQZModelUnitVendorsUpdatable,
                           IQZModelUnitPublicNodesHelper, IQZModelUnitPublicVendorsHelper,
                           IQZDerivedVendorItemUtils, IQZDerivedModelComponentVendorUtils> {
  QZ_CLASS(TQZModelUnit, TQZComponent)
  QZ_PUBLISHED(TQZModelUnit)

 public:
  explicit TQZModelUnit(TQZIntfComponent* owner = nullptr);
  ~TQZModelUnit() override;
  void AfterConstruction() noexcept override;

  TQZModelWorkFlow* WorkFlow() const noexcept { return fWorkFlow; }
  TQZModelWorkFlow* Connections() const noexcept { return fConnections; }
  TQZModelWorkFlow* Views() const noexcept { return fViews; }
  TQZModelComponentVendors* Vendors() const noexcept { return fVendors; }
  TQZInterfacesScope* UnitScope() const noexcept { return fScope; }
  // The vendor items kept for the connection nodes (model/workflow/module_vendors.h).
  TQZConnectionVendorItems* ConnectionVendorItems() const noexcept {
    return fConnectionVendorItems.get();
  }

  TQZOwnModelComponentVendorsLocator* OwnLocator() const noexcept { return fOwnLocator.get(); }
  TQZLocalModelComponentVendorsLocator* LocalLocator() const noexcept {
    return fLocalLocator.get();
  }
  TQZPublicModelComponentVendorsLocator* PublicLocator() const noexcept {
    return fPublicLocator.get();
  }
  TQZInnerModelComponentVendorsLocator* InnerLocator() const noexcept {
    return fInnerLocator.get();
  }
  TQZClientModelComponentVendorsLocator* ClientLocator() const noexcept {
    return fClientLocator.get();
  }

  // The filter the local locator applies to the outer context's vendors; all pass here.
  virtual bool AcceptVendor(IQZModelComponentVendor* /*vendor*/) { return true; }
  // The last step of FindAvailableNode: the owner's other modules; nil here.
  virtual TQZModelNode* FindOwnerNode(const TGUID& /*globalNodeID*/, bool /*anyVisibility*/) {
    return nullptr;
  }
  // The last steps of the available-items trees: the owner adds its other modules; nothing
  // here (model/workflow/module_item_tree.h).
  virtual void AddOwnerPublicNodes(IQZModelItemTreeBuilder* /*tree*/,
                                   TQZModelWorkFlowKinds /*kinds*/,
                                   const std::vector<TGUID>& /*excludeGroups*/,
                                   TQZModelItemTreeOptions /*options*/) {}
  virtual void AddOwnerPublicVendors(IQZModelItemTreeBuilder* /*tree*/,
                                     const std::vector<TGUID>& /*excludeGroups*/,
                                     IQZModelComponentVendorAcceptDelegate* /*accept*/,
                                     TQZModelItemTreeOptions /*options*/) {}

  // Adds an item for the vendor, registers the vendor in the own locator (under its GUID) and
  // reports the vendor change.
  TQZModelComponentVendorItem* AddVendorItem(IQZModelComponentVendor* vendor, const TGUID& guid,
                                             TQZMemberVisibility visibility);
  // The item with that item GUID; nil when none.
  TQZModelComponentVendorItem* FindVendorItemByGuid(const TGUID& guid) const;
  // The item whose vendor is that object; nil when none.
  TQZModelComponentVendorItem* FindItemOfVendor(IQZModelComponentVendor* vendor) const;
  // As above; raises "The processed item does not belong to the specified list" when none.
  TQZModelComponentVendorItem* GetItemOfVendor(IQZModelComponentVendor* vendor) const;

  // A nested workflow's vendors: the locator joins the inner vendor locators (the local and
  // inner locators look there last), a change of changePoint (when given) reports the vendor
  // change. Releasing the cookie withdraws both and reports the vendor change, unless the
  // module is being destroyed.
  Ref<IQZCookie> RegisterInnerVendors(IUnknown* locator,
                                      IQZNotifyDelegateConnectionPoint* changePoint);
  // A nested workflow's connections: a change of changePoint reports the connection change;
  // releasing the cookie reports it too, unless the module is being destroyed.
  Ref<IQZCookie> RegisterInnerConnections(IQZNotifyDelegateConnectionPoint* changePoint);
  // The module's weak access reference (one per module while it is held).
  Ref<IQZModelUnitAccessReference> GetAccessReference();
  // The item whose vendor has that GUID; nil when none.
  TQZModelComponentVendorItem* FindItemByVendorGuid(const TGUID& vendorGuid) const;
  const TQZInnerVendorLocators& InnerVendorLocators() const noexcept { return fInnerLocators; }

  // Report a change: at once, or once at the end of an open bracket.
  void NotifyVendorsChanged();
  void NotifyConnectionsChanged();
  // The workflow's delete bracket (not nested): changes noted meanwhile fire at its end,
  // vendors first.
  void DeleteBegun();
  void DeleteEnded();

  std::function<void()> OnVendorChange;
  std::function<void()> OnConnectionChange;
  // Set by the owner: the node changes of the primary workflow and of the visualisers.
  std::function<void(TQZModelWorkFlow*)> NodeChangeHandler;
  std::function<void(TQZModelWorkFlow*)> ViewsNodeChangeHandler;

  // Persistence (see the file's header).
  void LoadConfig(IQZConfigReaderElement* reader) override;
  void SaveConfig(IQZConfigWriterElement* writer) override;
  // Registered per vendor item with the load context (priority 5) when a configuration has
  // loaded; answers whether the item is settled. A derived vendor binds to its base node in
  // the workflow (its errors reported in the final pass); one whose base component is a
  // connection node of this module becomes that node's connection vendor item. Nothing to do
  // for other vendors.
  virtual bool RestoreVendorItem(TQZModelComponentVendorItem* item, bool final);
  // A vendor item made from a stored item element outside the module's own load (copies):
  // its derived vendor is told baseNodeElement and baseNodeID for every base-node question.
  // Inside one update bracket of Vendors; the vendor is registered in the own locator, and a
  // vendor of a connection component gets its restore step in the current load. A failure
  // leaves no item behind.
  TQZModelComponentVendorItem* LoadVendorItem(IQZConfigReaderElement* itemElement,
                                              const TGUID& baseNodeID,
                                              IQZConfigReaderElement* baseNodeElement);
  // What an undo of an item's deletion kept beside the item's stored element.
  struct TQZKeptVendorBase {
    TGUID VendorGuid{};        // the vendor's identity where the element holds none
    TGUID BaseNodeGuid{};      // zero: the vendor had no base component
    TGUID BaseNodeGlobalID{};  // the base node's identity as it was known
    Ref<IQZConfigReaderElement> BaseConfiguration;
    TGUID ParentGuid{};  // without a base node: the base vendor (the parent of its type)
  };
  // The same, made again from what the undo kept: the derived vendor takes the kept base
  // configuration and base vendor instead of asking for a stored base node.
  TQZModelComponentVendorItem* LoadVendorItem(IQZConfigReaderElement* itemElement,
                                              const TQZKeptVendorBase& kept);

  // IQZModelUnit: FindNode without AnyVisibility (model/workflow/module_public_nodes.h,
  // FindModuleNode).
  Ref<IQZModelNode> FindAvailableNode(const TGUID& GlobalNodeID) override;
  Ref<IQZModelNode> FindNode(const TGUID& GlobalNodeID, bool AnyVisibility) override;
  Ref<IQZModelItemTreeNode> GetAvailablePublicNodeTree(TQZModelWorkFlowKinds Kinds,
                                                       const std::vector<TGUID>& ExcludeGroups,
                                                       IQZModelNode* Node,
                                                       TQZModelItemTreeOptions Options) override;
  Ref<IQZModelItemTreeNode> GetAvailablePublicVendorTree(const std::vector<TGUID>& ExcludeGroups,
                                                         TQZModelItemTreeOptions Options) override;
  // IQZModelUnitPublicNodesHelper, IQZModelUnitPublicVendorsHelper
  std::vector<Ref<IQZModelNode>> GetPublicNodes() override;
  Ref<IQZModelNode> FindPublicNode(const TGUID& GlobalNodeID, bool AnyVisibility) override;
  Ref<IQZModelNode> FindPublicNodeFrom(const TGUID& GlobalNodeID, IQZModelComponent* Supernode,
                                       bool AnyVisibility) override;
  void AddPublicNodes(IQZModelItemTreeNodeBuilder* TreeNode, TQZModelWorkFlowKinds Kinds,
                      const std::vector<TGUID>& ExcludeGroups, uint8_t Mask,
                      TQZModelItemTreeOptions Options) override;
  void AddSupernodePublicNodes(IQZModelItemTreeBuilder* Tree, TQZModelWorkFlowKinds Kinds,
                               const std::vector<TGUID>& ExcludeGroups,
                               IQZModelComponent* Supernode,
                               TQZModelItemTreeOptions Options) override;
  void AddPublicVendors(IQZModelItemTreeNodeBuilder* TreeNode,
                        const std::vector<TGUID>& ExcludeGroups,
                        IQZModelComponentVendorAcceptDelegate* AcceptDelegate, uint8_t Mask,
                        TQZModelItemTreeOptions Options) override;
  void AddSupernodePublicVendors(IQZModelItemTreeBuilder* Tree,
                                 const std::vector<TGUID>& ExcludeGroups,
                                 IQZModelComponent* Supernode,
                                 IQZModelComponentVendorAcceptDelegate* AcceptDelegate,
                                 TQZModelItemTreeOptions Options) override;
  Ref<IQZModelWorkFlow> get_WorkFlow() override;
  Ref<IQZModelComponentVendors> get_Vendors() override;
  Ref<IQZModelWorkFlow> get_Connections() override;
  Ref<IQZModelWorkFlow> get_ModelViews() override;
  // The primary workflow's RestoreReferences.
  void RestoreReferences() override;
  Ref<IQZModelComponentVendorItem> FindVendorItem(const TGUID& Guid) override;
  Ref<IQZModelComponentVendorItem> FindReferringVendorItem(
      IQZModelComponentVendor* Vendor) override;
  Ref<IQZModelComponentVendorItem> GetReferringVendorItem(IQZModelComponentVendor* Vendor) override;
  // The referring vendors (model/workflow/module_vendors.h) through the interface.
  Ref<IQZModelComponentVendorItem> CreateReferringVendor(IQZModelNode* Node,
                                                         TQZMemberVisibility Visibility,
                                                         bool Backup) override;
  void DeleteReferringVendor(Ref<IQZModelComponentVendorItem>& Item, bool DeleteNodes,
                             bool Backup) override;
  Ref<IQZModelComponentVendorItem> FindReferringVendor(IQZModelNode* Node) override;
  Ref<IQZModelComponentVendorItem> GetOrCreateReferringVendor(
      IQZModelNode* Node, TQZDerivedModelComponentTargets Targets) override;
  // IQZDerivedVendorItemUtils, IQZDerivedModelComponentVendorUtils
  std::vector<Ref<IQZModelComponentVendorItem>> GetDerivedVendorItems(
      IQZModelComponent* BaseComponent) override;
  std::vector<Ref<IQZModelComponentVendorInfo>> GetDerivedVendors(IUnknown* Vendor) override;
  // IQZUpdatable: the module's update bracket.
  void BeginUpdate(Ref<IQZUpdateCookie>& cookie) override;
  void EndUpdate(Ref<IQZUpdateCookie>& cookie, bool notify) override;
  bool InUpdate() const noexcept { return (fUpdateState.load() & 0xFFFFFFFFu) != 0; }

 protected:
  // The parts' classes; a package's module and a supernode's module make their own workflow.
  virtual TQZModelWorkFlow* NewWorkFlow() { return New<TQZModelWorkFlow>(); }
  // The connection list (model/workflow/connection_workflow.h).
  virtual TQZModelWorkFlow* NewConnections();
  virtual TQZModelWorkFlow* NewViews() { return New<TQZModelViews>(); }
  void DoDispose() override;

 private:
  friend class TQZModelUnitInnerCookie;
  static constexpr uint64_t kVendorsChanged = 1;
  static constexpr uint64_t kConnectionsChanged = 2;
  void Notify(uint64_t flag);
  void Fire(uint64_t flags);
  void EndUpdateBracket(bool notify);
  void UnregisterInner(IUnknown* locator, bool withVendors);
  void RebuildOwnLocator();
  // The vendor item's restore step, registered with the current load (priority 5).
  void AddRestoreStep(TQZModelComponentVendorItem* item);
  TQZModelComponentVendorItem* LoadVendorItemWith(
      IQZConfigReaderElement* itemElement, const TQZModelComponentVendors::TQZLoadCallbacks& asked);
  bool VisibilityOf(IQZModelComponentVendor* vendor, TQZMemberVisibility& visibility) const;
  void LoadConnectionsElement(IQZConfigReaderElement* reader);
  void LoadVendorsElement(IQZConfigReaderElement* reader);
  void LoadViewsElement(IQZConfigReaderElement* reader);

  TQZInterfacesScope* fScope = nullptr;
  TQZModelWorkFlow* fWorkFlow = nullptr;
  TQZModelWorkFlow* fViews = nullptr;
  TQZModelWorkFlow* fConnections = nullptr;
  TQZModelComponentVendors* fVendors = nullptr;
  Ref<TQZOwnModelComponentVendorsLocator> fOwnLocator;
  Ref<TQZLocalModelComponentVendorsLocator> fLocalLocator;
  Ref<TQZPublicModelComponentVendorsLocator> fPublicLocator;
  Ref<TQZInnerModelComponentVendorsLocator> fInnerLocator;
  Ref<TQZClientModelComponentVendorsLocator> fClientLocator;
  TQZInnerVendorLocators fInnerLocators;
  std::unique_ptr<TQZConnectionVendorItems> fConnectionVendorItems;
  Ref<IQZDelegateConnectionCookie> fFindConnectionCookie;
  std::vector<TQZModelUnitInnerCookie*> fCookies;
  // Low 32 bits: open brackets; high 32 bits: pending change flags.
  std::atomic<uint64_t> fUpdateState{0};
  bool fDeleting = false;
  bool fVendorChangePending = false;
  bool fConnectionChangePending = false;
  bool fLoadingConnections = false;
  bool fDestroying = false;
};

// The execution-context value under which modules skip their visualisers while they load
// (IQZCancelModelViewsLoadConfigContext).
Ref<IUnknown> NewCancelModelViewsLoadContext();

// The module's access reference: a weak reference whose methods reach the module while it
// lives.
class TQZModelUnitAccessReference
    : public TImplements<TQZCustomReference, IQZModelUnitAccessReference> {
  QZ_CLASS(TQZModelUnitAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZModelUnitAccessReference*>(this));
  }
  static IUnknown* GetTargetInterface(TQZObject* target) noexcept;

  Ref<IQZModelUnit> GetModelUnit() override;
  Ref<IQZCookie> RegisterInnerVendors(IUnknown* Locator,
                                      IQZNotifyDelegateConnectionPoint* ChangePoint) override;
  void UnregisterInnerVendors(Ref<IQZCookie>& Cookie) override { Cookie = nullptr; }
  Ref<IQZCookie> RegisterInnerConnections(IQZNotifyDelegateConnectionPoint* ChangePoint) override;
  void UnregisterInnerConnections(Ref<IQZCookie>& Cookie) override { Cookie = nullptr; }
  bool ContainsVendor(const TGUID& VendorGuid) override;
  Ref<IQZModelComponentVendorItem> FindVendorItemByVendorGuid(const TGUID& VendorGuid) override;

 private:
  // The live module (held by target) or nil.
  TQZModelUnit* Unit(Ref<IUnknown>& target) noexcept;
};

void RegisterModelUnits();
void FinalizeModelUnits() noexcept;

}  // namespace qz
