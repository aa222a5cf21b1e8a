// The derived component vendor: a node kind made from an existing node, its base node. Nodes of
// the kind get a derived component (model/control/derived_component.h): a component of the base
// node's kind with the base's configuration and their own differences. The vendor lives in a
// module's vendor item (which saves it under "Vendor"), keeps a detached copy of the base
// configuration that follows the base node with a delay, and keeps working from that copy when
// the base node is gone.
//
//     auto vendor = Make<TQZDerivedModelComponentVendor>(false, false);
//     vendor->InitializeFromBaseComponent(baseNode->get_Component().get(), TGUID{});
//     node->Initialize(vendor.get());          // a derived node: the base as it is
//     // after a module load: the vendor item loads it, then
//     vendor->ResolveBaseNode(workflow, true); // binds the live base node
//
// The module finds the vendors through the IQZDerivedModelComponentVendorFactory of its scope
// chain (TQZDerivedModelComponentVendorFactory).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "model/control/derived_vendor_core.h"
#include "model/control/derived_vendor_info.h"
#include "model/control/exec_node_intf.h"
#include "model/model_common.h"
#include "model/model_intf_forward.h"
#include "model/vendors/model_vendors.h"
#include "model/workflow/workflow_intf.h"

namespace qz {

class TQZModelNode;

inline constexpr TQZMessage<0> SDerivedComponentNotPossible =
    "Creation of derived component for this node is not possible";

class TQZDerivedModelComponentVendor
    : public TQZImplementsForwarding<
          TQZModelComponentVendor, TQZForwards<IQZModelComponentVendor>,
          IQZDerivedModelComponentVendor, IQZModelComponentVendorMetadata, IQZModelComponentState,
          IQZCaptionDef, IQZDescriptionDef, IQZConfigPersistEx, IQZDerivedComponentBaseProvider,
          IQZDependentModelComponentVendor, IQZModelComponentActivateMetadata,
          IQZClosableDerivedVendor> {
  QZ_CLASS(TQZDerivedModelComponentVendor, TQZModelComponentVendor)

 public:
  // An empty vendor (to load, or to initialise from a base component); queue: where the delayed
  // base refresh waits (nil: the process-wide queue).
  TQZDerivedModelComponentVendor(bool sealed, bool generated, TQZDelayedTaskQueue* queue = nullptr);
  ~TQZDerivedModelComponentVendor() override;

  // Makes base (the component of a node in a workflow) the vendor's base: its configuration is
  // copied (the node locked), the vendor takes the base vendor's identity chain, a caption when
  // it has none, and follows the base's changes. derivedGuid null: a fresh identity unless the
  // vendor has one.
  // subscribe: the vendor also follows a change of the base node's own vendor (then the base is
  // taken again from the node's new component, DoBaseNodeVendorChange).
  void InitializeFromBaseComponent(IQZModelComponent* base, const TGUID& derivedGuid,
                                   bool subscribe = true);
  // Binds the vendor to another base node. Raises, leaving the vendor unchanged: "Base node not
  // found", "The node base component not initialized", "No vendor defined for the base node
  // component", "Circular inheritance of components is not possible" (this vendor or one
  // derived from it), "Base and derived components are incompatible" (another first vendor).
  // The derived nodes are linked to the new base node, and the module is told.
  void ReplaceBaseNode(IQZModelNode* Node) override;
  // Makes a new node (not initialised yet) the base node again: of the base kind, with the kept
  // base configuration ("Base component already exists" while a base node lives, "Base
  // component not found" without base vendor).
  void CreateNewBaseComponent(IQZModelNode* Node) override;
  // The base node goes: a last copy (the node locked; its lock error passes on), then the
  // vendor follows no base and its derived nodes lose their dependence links.
  void ReleaseBaseNode() override;

  TQZDerivedVendorSettings& Settings() noexcept { return *fSettings; }
  // The core: the copy of the base configuration, the links to the components made (nil before
  // the vendor has a base configuration).
  TQZDerivedVendorCore* Core() noexcept { return fCore ? &*fCore : nullptr; }
  // IQZDerivedComponentBaseProvider (for the execute nodes standing on the vendor; answered
  // by the core, like the vendor's own derived components).
  // The base node's vendor (found by its GUID in the vendors of the vendor's scope); nil when
  // it is unknown.
  Ref<IQZModelComponentVendor> GetBaseVendor() override;
  // The core's copy (nil before the vendor has a base configuration).
  Ref<IQZObjectConfigWrapper> GetBaseConfiguration(bool& IsCurrent) override;
  // Known from the module's stored base node while the vendor loads, before it is bound.
  TGUID get_BaseNodeGlobalID() override;
  // Linked like the vendor's own components: a base change marks them modified.
  void AddDerivedComponent(IUnknown* Component) override;
  void RemoveDerivedComponent(IUnknown* Component) override;
  // The base vendor is known and, when it is derived itself, initialised.
  bool TryResolve();

  // IQZModelComponentFactory: a derived component over a new component of the base kind
  // ("Creation of derived nodes by %s component is not allowed" without ctDerivedNode, "Base
  // component not found" without base vendor). Its Initialize (the node calls it once the
  // component is in the node's scope) loads the base unless a load follows.
  Ref<IQZModelComponent> CreateComponent() override;

  // IQZDerivedModelComponentVendor
  Ref<IQZModelComponent> get_BaseComponent() override;
  TGUID get_VendorGuid() override { return fSettings->DerivedComponentVendorGuid; }
  uint8_t get_Targets() override { return static_cast<uint8_t>(fSettings->Targets.Bits()); }
  void set_Targets(uint8_t Value) override;
  std::vector<Ref<IQZModelNode>> GetDerivedNodes() override;
  // The same nodes as a node list (TQZModelNodeList).
  Ref<IQZModelNodeList> GetDerivedNodesList() override;
  Ref<IQZDerivedModelComponentVendor> get_BaseDerivedVendor() override;
  // Finds the base node by its item GUID; false when it is missing or not initialised (with
  // RaiseErrors "Base node not found" or "The node base component not initialized" is queued).
  bool ResolveBaseNode(IQZModelWorkFlow* WorkFlow, bool RaiseErrors) override;
  void SetBaseNodeGuid(const TGUID& Guid) override { fSettings->BaseNodeGuid = Guid; }
  void AddDerivedComponent(IQZDerivedModelComponent* Component) override {
    AddDerivedComponent(static_cast<IUnknown*>(Component));
  }
  void RemoveDerivedComponent(IQZDerivedModelComponent* Component) override {
    RemoveDerivedComponent(static_cast<IUnknown*>(Component));
  }
  // cteDerivedNode: the vendor itself, no delegate. cteExecNode, cteLoop: the kind registered
  // for the target (nil when the scope has none) and a delegate that points the node made of it
  // at this vendor and names it ("%s (execution)", "%s (loop)"; an execute node of a vendor that
  // offers only execute nodes takes the plain caption).
  Ref<IQZModelComponentVendor> GetVendorByTarget(
      TQZDerivedModelComponentTargetEx Target,
      Ref<IQZModelNodeNotifyDelegate>& OnNodeCreated) override;
  // Both tell the module of a change; the description's CR LF and lone CR become LF.
  void set_Caption(std::string_view Value) override;
  void set_Description(std::string_view Value) override;

  // IQZDependentModelComponentVendor: a derived node depends on the live base node (nil when
  // it is gone), through its "BaseNode" port.
  std::string get_InputPortName() override;
  Ref<IQZModelNode> NeedDependenceLink(IQZModelComponent* Component) override;

  // IQZModelComponentVendorMetadata
  TGUID get_OriginalVendorGuid() override { return fSettings->OriginalComponentVendorGuid; }
  bool get_IsDerivedVendor() override { return true; }
  bool get_IsSealedVendor() override { return fSettings->IsSealedVendor; }

  // IQZModelComponentActivateMetadata: the component's own answer (false without one).
  bool QueryActivateFlag(IQZModelComponent* Component) override;

  // IQZModelComponentState, the resolve state: TryResolve, then whether nothing is pending.
  bool IsOutputsSynchronized() override { return TryResolve(); }
  bool IsReady() override { return !fSettings->BaseNodePending && !fSettings->BaseVendorPending; }

  // IQZClosableDerivedVendor: the module's item lets the vendor go; a base node disposed later
  // is not copied any more.
  void MarkClosed() override { fClosed.store(true); }
  bool Closed() const noexcept { return fClosed.load(); }

  std::string get_Caption() override { return fSettings->Caption; }
  std::string get_Description() override { return fSettings->Description; }
  // Tells the module that holds the vendor of a change of the vendor.
  void NotifyOwner();

  // IQZConfigPersistEx: the stored form of model/control/derived_vendor_settings.h. While a
  // module's vendor item loads it, the IQZDerivedVendorLoadContext answers for the base node.
  void Load(IQZConfigReaderElement* reader) override;
  void Save(IQZConfigWriterElement* writer) override;
  Ref<IQZConfigSchemeType> get_SchemeType() override { return fSettings->get_SchemeType(); }

 protected:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZDerivedModelComponentVendor>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelComponent>();
  }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
  bool GetCustomInfo(Ref<IQZVendorInfo>& info) override;
  // Copies of the base vendor's definitions, made once: the port definitions in order (nil while
  // the base vendor is not found) with a "BaseNode" input ("Base node") when the base has none,
  // the coupler definitions tied to the copies at the base's positions.
  Ref<IQZModelInputSocketDefItems> GetInputSocketDefs() override;
  Ref<IQZModelOutputSocketDefItems> GetOutputSocketDefs() override;
  Ref<IQZModelElementCouplerDefItems> GetCouplerDefs() override;
  Ref<IQZModelComponentSocketCouplerDefItems> GetSocketCouplerDefs() override;
  // The vendor information answers for itself (it changes when the vendor loads); a request by
  // the vendor's own GUID answers the vendor.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

 private:
  Ref<IQZModelComponentVendor> FindVendorByGuid(const TGUID& guid);
  Ref<IQZModelComponentVendor> LocateBaseVendor(bool silent);
  void RebuildInfo(Ref<IQZInterfaceInfo> parent);
  void MakeCore();
  Ref<IQZModelNode> BaseNode();
  // Whether the save into writer writes the copy of the base ("ModelComponent"): without a live
  // base node; never for a generated vendor that has one; for a base node inherited from a
  // derived level when the vendor's own item is not; else when the element the save replaces
  // has one (a derived writer's base element; for a plain save, the one last loaded).
  bool NeedStoreBaseConfiguration(IQZConfigWriterElement* writer);
  void SubscribeBase(Ref<IQZModelComponent> base);
  void OnBaseChange();
  static void OnBaseDispose(void* self, IUnknown* sender);
  // Follows the vendor changes of node (nil: of none).
  void SubscribeBaseNode(TQZModelNode* node);
  // The base node took another vendor or made its component again: the base is its new
  // component; the derived nodes of this vendor on a derived base are made again, and the
  // execute nodes that reference the vendor make their internal component again at their next
  // update.
  void DoBaseNodeVendorChange(IUnknown* sender);
  void RefreshDerivedNodes();
  // Every link follows the live base; with rebuild the derived nodes' dependence links are made
  // again in their workflows.
  void UpdateDerivedLinks(bool rebuild);

  // Cleared when the vendor goes: the vendor information looks its parent up through it.
  std::shared_ptr<std::atomic<TQZDerivedModelComponentVendor*>> fAlive;
  TQZDelayedTaskQueue* fQueue;
  Ref<TQZDerivedVendorSettings> fSettings;
  mutable std::mutex fLock;  // the base component and the vendor information
  Ref<TQZDerivedModelComponentVendorInfo> fInfo;
  Ref<IQZModelComponent> fBase;
  Ref<IQZModelComponentVendor> fOriginalVendor;
  TGUID fBaseNodeGlobalId{};  // under fLock
  Ref<IQZDelegateConnectionCookie> fBaseChangeCookie, fBaseInputsCookie, fBaseOutputsCookie,
      fBaseDisposeCookie, fBaseNodeVendorCookie;
  TQZModelNode* fBaseNodeObject = nullptr;  // whose vendor changes the vendor follows
  std::optional<TQZDerivedVendorCore> fCore;
  // Made on first request, published once; references count on the vendor.
  std::atomic<TQZModelInputSocketDefItems*> fInputSocketDefs{nullptr};
  std::atomic<TQZModelOutputSocketDefItems*> fOutputSocketDefs{nullptr};
  std::atomic<TQZModelElementCouplerDefItems*> fCouplerDefs{nullptr};
  std::atomic<TQZModelComponentSocketCouplerDefItems*> fSocketCouplerDefs{nullptr};
  std::atomic<bool> fClosed{false};  // the module's item let the vendor go
};

// The nodes made from a derived vendor, as a node list.
// What GetVendorByTarget hands out for an execute node or a loop: called with the node made of
// the target's kind, it points the node's component at the vendor and names the node.
class TQZTargetNodeCreated : public TQZImplements<TQZInterfacedObject, IQZModelNodeNotifyDelegate> {
  QZ_CLASS(TQZTargetNodeCreated, TQZInterfacedObject)

 public:
  explicit TQZTargetNodeCreated(Ref<IQZModelComponentVendor> vendor) : fVendor(std::move(vendor)) {}
  void Invoke(IQZModelNode* Node) override;

 private:
  Ref<IQZModelComponentVendor> fVendor;
};

// Whether a derived vendor is listed by no module any more (its entry was removed); false for
// nil and for vendors that are not derived.
bool IsDerivedVendorListedNowhere(IQZModelComponentVendor* vendor);

// The derived vendors of modules: found in a module's scope chain.
class TQZDerivedModelComponentVendorFactory
    : public TQZImplements<TQZInterfacedObject, IQZDerivedModelComponentVendorFactory> {
  QZ_CLASS(TQZDerivedModelComponentVendorFactory, TQZInterfacedObject)

 public:
  explicit TQZDerivedModelComponentVendorFactory(TQZDelayedTaskQueue* queue = nullptr) noexcept
      : fQueue(queue) {}
  // "Creation of derived component for this node is not possible" when the component's own
  // vendor is a sealed derived vendor.
  Ref<IQZDerivedModelComponentVendor> CreateDerivedVendor(IQZModelComponent* Component, bool Sealed,
                                                          bool Generated,
                                                          const TGUID& VendorGuid) override;
  Ref<IQZDerivedModelComponentVendor> CreateDerivedVendorToLoad(bool Sealed,
                                                                bool Generated) override;

 private:
  TQZDelayedTaskQueue* fQueue;
};

}  // namespace qz
