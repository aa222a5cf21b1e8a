// The execute node ("Node Execution"): runs the component of another node of the workflow, its
// source node, on the execute node's own inputs. The source is referenced through a derived
// vendor made for execute nodes (IQZDerivedModelComponentVendor); the execute node holds an
// internal component of the source's kind whose configuration is the source's (the vendor's
// copy of it) with the execute node's input ports laid over it, or, with SaveOwnConfiguration,
// a full configuration of the node's own stored as differences from the source's.
//
//     Ref<IQZExecNodeComponent> exec = vendor->GetExecNodeComponentFactory()
//                                          ->CreateExecNodeComponent();
//     exec->set_ReferencedVendor(derivedVendor);   // the internal component of the base kind
//     // a run: "Source component not set" without a source, else the internal component runs
//
// Ports, engine and couplers are the internal component's; its change events are the node's.
// A stored source that cannot be found while a package loads is kept (its GUID and the stored
// internal component, written back unchanged) and looked for again at the end of the load.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/base/reference.h"
#include "core/core_intf_forward.h"
#include "core/events/brackets.h"
#include "core/events/connection_points.h"
#include "core/registry/scopes.h"
#include "model/components/component.h"
#include "model/components/prop_binder.h"
#include "model/control/control_intf.h"
#include "model/control/derived_configuration.h"
#include "model/control/exec_node_intf.h"
#include "model/control/exec_node_parts.h"
#include "model/engines/engine.h"
#include "model/model_intf_forward.h"
#include "model/ports/socket_def_items.h"
#include "model/vendors/model_vendors.h"
#include "model/workflow/workflow_intf.h"

namespace qz {

// The internal component while no source is set: no ports, an engine that is never run (a run
// fails first with "Source component not set").
class TQZDummyInternalComponentEngine : public TQZModelBaseComponentEngine {
  QZ_CLASS(TQZDummyInternalComponentEngine, TQZModelBaseComponentEngine)
};

class TQZDummyInternalComponent : public TQZModelComponent {
  QZ_CLASS(TQZDummyInternalComponent, TQZModelComponent)

 public:
  using TQZModelComponent::TQZModelComponent;

 protected:
  Ref<IQZModelComponentEngine> CreateEngine() override;
  void CreateInputSockets(TQZModelInputSocketItems*) override {}
  void CreateOutputSockets(TQZModelOutputSocketItems*) override {}
  void CreateCouplers(TQZModelInputSocketItems*, TQZModelOutputSocketItems*,
                      IQZModelComponentEngine*, TQZModelElementCouplerItems*,
                      IQZModelInputSocketItem*, IQZModelOutputSocketItem*) override {}
  void CreateSocketCouplers(TQZModelInputSocketItems*, TQZModelOutputSocketItems*,
                            TQZModelComponentSocketCouplerItems*, IQZModelInputSocketItem*,
                            IQZModelOutputSocketItem*) override {}
};

// What the node of an execute node holds for its component: the internal component's access,
// whichever internal component is current, except that its component is the execute node
// itself, that the node's output ports are not
// configured (the request is aborted silently with "Port configuration not supported"): they
// follow the source; and the two brackets are the execute node's adapters around the internal
// component's (see TQZExecNodeComponent::GetUpdateAdapter and GetTuneAdapter). Before either
// bracket or an input port's configure assist is handed out, the node is updated to its source.
class TQZExecNodeAccessReference
    : public TImplements<TQZCustomReference, IQZModelComponentAccessReference> {
  QZ_CLASS(TQZExecNodeAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZModelComponentAccessReference*>(this));
  }
  Ref<IQZModelComponent> GetModelComponent() override;
  Ref<IQZOperationBrackets> GetUpdateBrackets() override;
  Ref<IQZOperationBrackets> GetTuneBrackets() override;
  Ref<IQZOperationBrackets> GetSocketConfigureAssist(IQZModelSocket* ASocket) override;
  Ref<IQZModelSocketAccessReference> GetSocketAccessReference(IQZModelSocket* ASocket) override;
  Ref<IQZModelInputSocketItem> AddSocket(IQZModelSocketDef* SocketDef) override;
  void DeleteSocket(IQZModelInputSocketItem* SocketItem) override;

 private:
  // The current internal component's access (nil once the execute node is gone).
  Ref<IQZModelComponentAccessReference> Internal(Ref<IUnknown>& hold);
};

class TQZExecNodeComponent;
class TQZModelWorkFlow;

// What the execute node answers for its property binder: the node's own bindings, with the
// internal component's binder joined where both count: empty only when both are, and Bind
// writes the node's bindings and then the internal component's.
class TQZExecNodePropBinderWrapper
    : public TQZImplements<TQZInterfacedObject, IQZRunPropBinder, IQZCommonPropBinderInfo,
                           IQZComponentPropBinder> {
  QZ_CLASS(TQZExecNodePropBinderWrapper, TQZInterfacedObject)

 public:
  TQZExecNodePropBinderWrapper(TQZExecNodeComponent* owner, Ref<TQZComponentPropBinder> own)
      : fOwner(owner), fOwn(std::move(own)) {}

  // IQZCommonPropBinderInfo
  Ref<IQZPropBindTreeInfo> GetPropBindTreeInfo() override;
  bool get_Empty() override;
  // IQZComponentPropBinder
  Ref<IQZPropBindTree> get_PropBindTree() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override;
  void Bind() override;
  Ref<IQZPropBind> FindBind(IUnknown* AObject, std::string_view APath) override;
  Ref<IQZPropBind> FindBindEditor(IUnknown* AObject, Ref<IQZInterfaceEditor>& AEditor,
                                  std::string_view APath) override;
  Ref<IQZPropBind> FindBindInvoker(IUnknown* AObject, Ref<IQZInterfacePropInvoker>& AInvoker,
                                   std::string_view APath) override;
  // Nothing once the wrapper is disposed.
  void ClearBindTree() override;
  void PrepareBindTree() override;
  void Synchronize(IUnknown* AObject) override;
  void SynchronizeDelete(IUnknown* AObject, int32_t AIndex) override;
  Ref<IQZVariableItems> get_Variables() override;
  // IQZRunPropBinder: the node's own bindings for the run, then the internal component's.
  void BindForRun() override;

 protected:
  void DoDispose() override;

 private:
  // The internal component's binder (nil without one).
  Ref<IQZComponentPropBinder> Internal() const;
  TQZExecNodeComponent* fOwner;
  Ref<TQZComponentPropBinder> fOwn;
};

// The node's own interface comes last: it is the implemented interface whose properties the
// node's bindings and the inspector see (the property binder is no setting of the node).
class TQZExecNodeComponent
    : public TQZImplements<TQZCustomReferencedInterfacedObject, IQZDerivedModelComponent,
                           IQZConfigPersistEx, IQZInterfacesScopeContainer, IQZActivatable,
                           IQZDeactivatable, IQZDerivedModelComponentVendorReferenceContainer,
                           IQZClassVendorObject, IQZModelComponentState,
                           IQZModelComponentActivateMetadata, IQZComponentPropBinderContainer,
                           IQZExecNodeComponent> {
  QZ_CLASS(TQZExecNodeComponent, TQZCustomReferencedInterfacedObject)
  friend class TQZExecNodeAccessReference;

 public:
  // ownVendor: the execute-node kind (the node's vendor; the dummy's too). settings: the stored
  // form's object of a kind built on this one (nil: the execute node's own).
  explicit TQZExecNodeComponent(IQZModelComponentVendor* ownVendor,
                                Ref<TQZExecNodeSettings> settings = nullptr);

  // IQZModelComponent: the internal component's, except the vendor and the events (nothing once
  // the node is disposed).
  Ref<IQZModelComponentEngine> get_Engine() override {
    return fInternal ? fInternal->get_Engine() : nullptr;
  }
  TQZModelComponentStates get_States() override {
    return fInternal ? fInternal->get_States() : TQZModelComponentStates{};
  }
  Ref<IQZModelInputSocketItems> get_InputSockets() override {
    return fInternal ? fInternal->get_InputSockets() : nullptr;
  }
  Ref<IQZModelOutputSocketItems> get_OutputSockets() override {
    return fInternal ? fInternal->get_OutputSockets() : nullptr;
  }
  Ref<IQZModelElementCouplerItems> get_Couplers() override {
    return fInternal ? fInternal->get_Couplers() : nullptr;
  }
  Ref<IQZModelComponentSocketCouplerItems> get_SocketCouplers() override {
    return fInternal ? fInternal->get_SocketCouplers() : nullptr;
  }
  Ref<IQZModelComponentVendor> GetComponentVendor() override { return fOwnVendor; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override;
  Ref<IQZDisposeNotifyExDelegateConnectionPoint> get_OnDispose() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnEngineChange() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnInputSocketsChange() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnOutputSocketsChange() override;
  // The internal component's; a later internal component is initialised with the same context.
  // The node's own binder takes the node as its root, and its changes are the node's.
  Ref<IQZModelComponentAccessReference> Initialize(IUnknown* Context) override;

  // IQZExecNodeComponent
  Ref<IQZModelComponentVendor> get_ReferencedVendor() override;
  // A vendor that is not derived raises the interface-cast error.
  void set_ReferencedVendor(IQZModelComponentVendor* Vendor) override;
  bool get_SaveOwnConfiguration() override { return fSettings->SaveOwnConfiguration; }
  // Switching it off drops the own configuration except the input ports.
  void set_SaveOwnConfiguration(bool Value) override;

  // IQZDerivedModelComponent
  bool get_VendorModified() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChangeVendorModified() override;
  // The vendor's base changed: without an own configuration the copy is fetched again.
  void MarkVendorModified() override;
  // A lost source clears the reference; else the differences over the vendor's newest copy.
  void UpdateConfiguration(bool AcceptOnly, bool LockForActivation) override;
  void ResetConfiguration() override;

  // IQZModelComponentState, the resolve state: settled when the referenced vendor is the stored
  // one (without a vendor: when none is stored), so a source still looked for is pending.
  bool IsOutputsSynchronized() override { return ReferenceSettled(); }
  bool IsReady() override { return ReferenceSettled(); }

  // IQZModelComponentActivateMetadata: whether the node is inactive when all its inputs are is
  // the source kind's answer about the internal component (false without a source).
  bool QueryActivateFlag(IQZModelComponent* Component) override;

  // IQZComponentPropBinderContainer: the node's own bindings joined with the internal
  // component's (TQZExecNodePropBinderWrapper).
  Ref<IQZComponentPropBinder> get_PropBinder() override;
  // The node's own binder (its root is the execute node).
  TQZComponentPropBinder* OwnPropBinder() const noexcept { return fPropBinder.get(); }

  // IQZClassVendorObject: the node's own vendor.
  Ref<IQZClassVendor> get_Vendor() override {
    return Ref<IQZClassVendor>(static_cast<IQZClassVendor*>(fOwnVendor.get()));
  }

  // IQZDerivedModelComponentVendorReferenceContainer (its get_ReferencedVendor and
  // set_ReferencedVendor are the ones above).
  // The vendor's base node changed kind: the next UpdateConfiguration makes the internal
  // component again from the same vendor, the node's own part (its input ports, or its own
  // configuration) carried across. Nothing while a load still resolves the stored reference.
  void InvalidateReferencedVendor() override;
  // The stored source looked for again (after a load): found, initialised and usable, it is
  // referenced and the kept internal component is restored into it; true then.
  bool RestoreReferencedVendor() override;
  // The referenced vendor as a derived vendor.
  const Ref<IQZDerivedModelComponentVendor>& DerivedVendor() const noexcept { return fVendor; }

  // IQZConfigPersistEx: "ReferencedVendorGuid", "SaveOwnConfiguration", "InternalComponent".
  void Load(IQZConfigReaderElement* reader) override;
  void Save(IQZConfigWriterElement* writer) override;
  Ref<IQZConfigSchemeType> get_SchemeType() override;

  // IQZInterfacesScopeContainer: the node's own scope; every internal component's scope is a
  // child of it, so the internal components find the node's services.
  Ref<IQZInterfacesScope> get_Scope() override;

  // IQZActivatable: the source is checked ("Source component not set", "... source component
  // is malfunctioning", "... source component not available"), then the internal component runs
  // with the node's process.
  void ExecuteEx(IUnknown* context) override;
  // IQZDeactivatable: the internal component's.
  void Deactivate() override;

  // The reference itself: Loading (a load, no check of the vendor's chain), Check (a broken
  // chain raises). Nothing is made again for the vendor already referenced.
  void SetReferencedVendorEx(Ref<IQZDerivedModelComponentVendor> vendor, bool loading, bool check);
  // The checks of a run.
  void VerifyReferencedVendor();
  // The internal component (the dummy while no source is set).
  Ref<IQZModelComponent> Internal() const;
  bool HasDummyInternal() const;
  // The source is lost: its vendor is no longer the one the module holds under its GUID (deleted,
  // or replaced by another object, as an undo of its deletion makes).
  bool IsSourceLost();
  const TGUID& ReferencedVendorGuid() const noexcept { return fSettings->ReferencedVendorGuid; }
  // The adapter of the internal component's update bracket (nil without one). Without an own
  // configuration, a change of the internal component inside that bracket is taken back the
  // next time the adapter is handed out: the source's configuration is loaded again with the
  // node's input ports laid over it (only those are the node's).
  Ref<IQZOperationBrackets> GetUpdateAdapter();
  // The adapter of the internal component's tune bracket (nil without one): the bracket is
  // enclosed in an update bracket of the node, so the node announces one change at its end
  // (none when it is cancelled).
  Ref<IQZOperationBrackets> GetTuneAdapter();
  // Whether a change inside the update bracket is still to be taken back.
  bool InputsReloadPending() const noexcept { return fInputsReload; }
  // The update brackets of the node's change notification.
  void BeginUpdate() noexcept { fBrackets.BeginUpdate(); }
  void EndUpdate(bool changed);
  void Changed();

 protected:
  // Also the interface information of IQZExecNodeComponent (IQZInterfaceInfo,
  // IQZModelComponentInfo), and the interfaces of the source's kind, answered by the internal
  // component (a condition source's outputs route as the condition node's do).
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void BeforeDispose() noexcept override;
  void DoDispose() override;

  // For kinds built on this one: a new source is about to be referenced (a refusal raises and
  // leaves the reference as it was), a source was referenced (loading: while a package loads),
  // the internal component's input or output ports changed (the defaults announce the node's).
  virtual void ReferencedVendorChanging(IQZDerivedModelComponentVendor* /*vendor*/) {}
  virtual void ReferencedVendorChanged(bool /*loading*/) {}
  virtual void InternalInputSocketsChanged() { NotifyInputSocketsChange(); }
  virtual void InternalOutputSocketsChanged() { NotifyOutputSocketsChange(); }
  // The tune bracket of the internal component, inside an update bracket of the node (kinds
  // built on this one add their own steps around the base's).
  virtual void BeginInnerOperation();
  virtual void EndInnerOperation(bool cancelled);
  void NotifyInputSocketsChange();
  void NotifyOutputSocketsChange();
  // The access reference the internal component's Initialize answered (nil before).
  const Ref<IQZModelComponentAccessReference>& InternalAccess() const noexcept {
    return fInternalAccess;
  }
  IUnknown* InitializeContext() const noexcept { return fContext; }
  bool Initialized() const noexcept { return fInitialized; }
  TQZExecNodeSettings* Settings() const noexcept { return fSettings.get(); }
  // The node's own scope object (the parent of every internal component's scope).
  TQZInterfacesScope* ScopeObject() const noexcept { return fScope; }

 private:
  // A new internal component: of the base kind for a usable vendor ("Execution of %s component
  // is not allowed" without ctExecNode), else the placeholder; the old one is disposed.
  void CreateInternalComponent(Ref<IQZDerivedModelComponentVendor> vendor);
  bool ReferenceSettled();
  void ReplaceInternal(Ref<IQZModelComponent> component, Ref<IQZObjectConfigWrapper> base,
                       const TGUID& baseNodeGlobalId);
  void SubscribeInternal();
  void UnsubscribeInternal() noexcept;
  Ref<IQZObjectConfigWrapper> CurrentBase(bool& isCurrent);
  Ref<IQZDerivedModelComponentVendor> FindReferencedVendor();
  // The stored internal component loaded into the internal component (the held one).
  void LoadInternal(IQZConfigReaderElement* element);
  void WriteInternal(IQZConfigWriterElement* element);
  // The end-of-load step while the source was not found yet.
  bool ResolveAfterLoad(bool force);
  // The internal component back to the source's configuration, its input ports kept.
  void ReloadKeepingInputs();
  // Around a re-creation of the internal component: the node's own part kept in Held (as it is
  // stored), and loaded into the new internal component (the source's configuration when
  // nothing is held).
  void HoldConfiguration();
  void RestoreHeldConfiguration();
  // The pending re-creation from the same vendor.
  void ReapplyReferencedVendor();
  // The node's dependence link made again to the base node of the source.
  void ReconnectToSource();
  // Whether the node has its dependence link (true outside a workflow).
  bool DependsOnSource();
  // The workflow of the node given to Initialize (nil outside one).
  TQZModelWorkFlow* NodeWorkFlow(Ref<IQZModelNode>& node);
  // Whether an undo is restoring this node's configuration now.
  bool RestoringThisNode();
  void FireInternalEvent(int which);
  // The adapters' steps.
  class TUpdateAdapterController final : public IQZOperationBracketsController {
   public:
    explicit TUpdateAdapterController(TQZExecNodeComponent* owner) noexcept : fOwner(owner) {}
    void BeginOperation() override { fOwner->BeginInternalUpdate(); }
    void EndOperation(bool cancel) override { fOwner->EndInternalUpdate(cancel); }

   private:
    TQZExecNodeComponent* fOwner;
  };
  class TTuneAdapterController final : public IQZOperationBracketsController {
   public:
    explicit TTuneAdapterController(TQZExecNodeComponent* owner) noexcept : fOwner(owner) {}
    void BeginOperation() override { fOwner->BeginInnerOperation(); }
    void EndOperation(bool cancel) override { fOwner->EndInnerOperation(cancel); }

   private:
    TQZExecNodeComponent* fOwner;
  };
  void BeginInternalUpdate();
  void EndInternalUpdate(bool cancel);
  // Ends the tune bracket an adapter holds (not cancelled), before the internal component goes.
  void EndHeldTuneBracket();

  Ref<IQZModelComponentVendor> fOwnVendor;
  Ref<IQZDerivedModelComponentVendor> fVendor;
  Ref<IQZModelComponent> fInternal;
  Ref<IQZModelComponentAccessReference> fInternalAccess;
  std::optional<TQZDerivedConfiguration> fConfiguration;
  std::optional<TQZDerivedComponentState> fState;
  Ref<TQZExecNodeSettings> fSettings;
  TQZInterfacesScope* fScope = nullptr;  // owned
  IUnknown* fContext = nullptr;          // the Initialize context (the node; not counted)
  bool fInitialized = false;
  bool fStale = false;
  bool fReapply = false;    // the internal component is made again at the next update
  bool fResolving = false;  // a load has not settled the stored reference yet
  TQZNestedChangeBrackets fBrackets;
  TQZNotifyDelegateConnectionPoint* fOnChange = nullptr;
  TQZNotifyDelegateConnectionPoint* fOnEngineChange = nullptr;
  TQZNotifyDelegateConnectionPoint* fOnInputSocketsChange = nullptr;
  TQZNotifyDelegateConnectionPoint* fOnOutputSocketsChange = nullptr;
  TQZNotifyDelegateConnectionPoint* fOnChangeVendorModified = nullptr;
  TQZDisposeNotifyExDelegateConnectionPoint* fOnDispose = nullptr;
  Ref<IQZDelegateConnectionCookie> fInternalCookies[4];
  std::unique_ptr<TUpdateAdapterController> fUpdateController;
  std::unique_ptr<TTuneAdapterController> fTuneController;
  std::atomic<TQZContainedOperationBracketsAssist*> fUpdateAdapter{nullptr};  // contained
  std::atomic<TQZContainedOperationBracketsAssist*> fTuneAdapter{nullptr};    // contained
  Ref<IQZOperationBrackets> fUpdateBracket;  // the internal bracket the first adapter holds
  Ref<IQZOperationBracketsCookie> fUpdateCookie;
  Ref<IQZOperationBrackets> fTuneBracket;  // the one the second adapter holds
  Ref<IQZOperationBracketsCookie> fTuneCookie;
  bool fInputsReload = false;  // a change inside the update bracket is to be taken back
  Ref<TQZComponentPropBinder> fPropBinder;
  Ref<TQZExecNodePropBinderWrapper> fBinderWrapper;
  Ref<IQZDelegateConnectionCookie> fBinderCookie;
  bool fBinderBracket = false;  // the tune adapter opened a bracket of the binder
};

// "Node Execution": sealed, the flow-control group, no port definitions of its own (the ports
// are the internal component's), links backed up.
class TQZExecNodeComponentVendor
    : public TQZForwarding<
          TQZImplements<TQZModelComponentVendorOf<TQZGroupedLabeledModelComponentVendor,
                                                  IQZExecNodeComponentVendor>,
                        IQZModelComponentVendorMetadata, IQZModelComponentSocketsMetadata,
                        IQZModelComponentLinksMetadata, IQZModelComponentActivateMetadata,
                        IQZInnerModelComponentVendorsMetadata,
                        IQZDerivedModelComponentVendorReferenceContainerVendor,
                        IQZExecNodeComponentFactory, IQZDependentModelComponentVendor>,
          TQZForwardTo<TQZModelComponentVendor, IQZModelComponentFactory>,
          TQZForwardTo<TQZClassVendor, IQZClassFactory>> {
  QZ_CLASS(TQZExecNodeComponentVendor, TQZGroupedLabeledModelComponentVendor)

 public:
  Ref<IQZExecNodeComponentFactory> GetExecNodeComponentFactory() override {
    return Ref<IQZExecNodeComponentFactory>(static_cast<IQZExecNodeComponentFactory*>(this));
  }
  Ref<IQZExecNodeComponent> CreateExecNodeComponent() override {
    return CreateInstanceOf<IQZExecNodeComponent>();
  }
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZExecNodeComponentFactory*>(this));
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZExecNodeComponent>();
  }
  std::string GetCaption() override { return std::string(SExecNodeCaption); }
  std::string GetDescription() override { return std::string(SExecNodeDescription); }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
  // One input definition: "BaseNode" ("Base node"), a dependent-node input that ties the node to
  // its source node. Made on the first request and published by compare-and-swap (every thread
  // gets the same list).
  Ref<IQZModelInputSocketDefItems> GetInputSocketDefs() override;
  Ref<IQZModelOutputSocketDefItems> GetOutputSocketDefs() override { return nullptr; }
  Ref<IQZModelElementCouplerDefItems> GetCouplerDefs() override { return nullptr; }
  Ref<IQZModelComponentSocketCouplerDefItems> GetSocketCouplerDefs() override { return nullptr; }
  // IQZModelComponentVendorMetadata: its own original, not derived, sealed (no node can be
  // derived from an execute node).
  TGUID get_OriginalVendorGuid() override { return kExecNodeComponentVendorGuid; }
  bool get_IsDerivedVendor() override { return false; }
  bool get_IsSealedVendor() override { return true; }
  bool get_NeedLinksBackup() override { return true; }
  // IQZModelComponentSocketsMetadata: the output ports follow the source, none is the user's.
  bool AllowEditOutputSocket(IQZModelOutputSocket*) override { return false; }
  bool AllowEditEngineOutputPort(IQZModelEngineOutputPort*) override { return false; }
  // IQZModelComponentActivateMetadata: the component's own answer (false without one).
  bool QueryActivateFlag(IQZModelComponent* Component) override;
  // IQZInnerModelComponentVendorsMetadata: the vendors and connections of a supernode run by an
  // execute node stay inside it (nothing is registered with the execute node).
  bool get_IsolatesInnerVendors() override { return true; }
  // IQZDependentModelComponentVendor: an execute node depends, through its "BaseNode" port, on
  // the live base node of the vendor it references (nil without one).
  std::string get_InputPortName() override { return std::string(kBaseNodePortName); }
  Ref<IQZModelNode> NeedDependenceLink(IQZModelComponent* Component) override;

  ~TQZExecNodeComponentVendor() override;

 protected:
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;

 private:
  std::atomic<TQZModelInputSocketDefItems*> fInputSocketDefs{nullptr};  // contained
};

// Module initialisation: the kind in the component vendors list and the target table ("%s
// (execution)"); finalisation withdraws both.
void RegisterExecNodeKind();
void FinalizeExecNodeKind() noexcept;

}  // namespace qz
