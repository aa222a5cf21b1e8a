// The component of a derived node: an inner component of the base node's kind presented as the
// node's component. Its configuration is the base configuration with the node's differences
// (model/control/derived_configuration.h); it answers the derived vendor as its vendor and
// forwards everything else to the inner component.
//
//     auto derived = Make<TQZDerivedModelComponent>(vendor, inner, snapshot, baseNodeID,
//                                                   currentBase);
//     derived->MarkVendorModified();      // the vendor's base changed
//     derived->UpdateConfiguration(false, false);
#pragma once

#include <optional>

#include "core/base/reference.h"
#include "core/events/connection_points.h"
#include "core/text/format.h"
#include "model/control/control_intf.h"
#include "model/control/derived_configuration.h"
#include "model/model_intf.h"

namespace qz {

inline constexpr TQZMessage<0> SDerivedSupernodeUpdateFailedDesign =
    "Failed to update configuration of the derived supernode before activation. Try to update "
    "configuration of the current supernode manually.";
inline constexpr TQZMessage<0> SDerivedSupernodeUpdateFailedUnsupported =
    "Failed to update configuration of the derived supernode before activation. Unsupported "
    "configuration of nodes dependence was used.";

// The activate flag a kind whose nodes answer it themselves gives for Component: the component's
// own IQZModelComponentActivateMetadata asked about itself; false without one.
bool ComponentActivateFlag(IQZModelComponent* Component);

// Whether a component that presents inner (a derived or an execute node) answers iid with
// inner itself: the interfaces of the inner kind (the condition node's, say), those its kind
// information inherits from, and every interface of an inner derived level.
bool InnerAnswersKindInterface(IQZModelComponent* inner, const TGUID& iid) noexcept;

class TQZDerivedModelComponent;

// What the node of a derived node holds for its component: the inner component's access, except
// that its component is the derived component itself, that configuring brings the node up to date
// with its base first (the update bracket as before an activation, UpdateConfiguration(false,
// true); the tune bracket and a port's configure assist, UpdateConfiguration(false, false)), and
// that a port added by one of the derived kind's input definitions is added by the base kind's
// definition at the same position.
class TQZDerivedComponentAccessReference
    : public TImplements<TQZCustomReference, IQZModelComponentAccessReference> {
  QZ_CLASS(TQZDerivedComponentAccessReference, TQZCustomReference)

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
  // The inner component's access (nil once the component is gone); derived: the component.
  Ref<IQZModelComponentAccessReference> Inner(Ref<IUnknown>& hold,
                                              TQZDerivedModelComponent*& derived);
};

// A weak reference to a derived component seen as such (nil once the component is gone).
class TQZDerivedModelComponentReference
    : public TImplements<TQZCustomReference, IQZDerivedModelComponentReference> {
  QZ_CLASS(TQZDerivedModelComponentReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZDerivedModelComponent> GetDerivedComponentTarget() override {
    return TryGetTarget().As<IQZDerivedModelComponent>();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZDerivedModelComponentReference*>(this));
  }
};

class TQZPackageLocaleSettingsRefCacher;

class TQZDerivedModelComponent
    : public TQZImplements<TQZCustomReferencedInterfacedObject, IQZModelComponent,
                           IQZDerivedModelComponent, IQZConfigPersistEx, IQZClassVendorObject,
                           IQZModelComponentActivateMetadata, IQZModelComponentState,
                           IQZComponentPropBinderContainer, IQZInterfacesScopeContainer,
                           IQZActivatable, IQZDeactivatable> {
  QZ_CLASS(TQZDerivedModelComponent, TQZCustomReferencedInterfacedObject)

 public:
  // vendor: the derived vendor; inner: a component of the base kind (persists itself);
  // base: the base configuration it starts from; currentBase: the vendor's current base
  // configuration (and whether it is current).
  TQZDerivedModelComponent(Ref<IQZModelComponentVendor> vendor, Ref<IQZModelComponent> inner,
                           Ref<IQZObjectConfigWrapper> base, const TGUID& baseNodeGlobalId,
                           TQZDerivedComponentState::TCurrentBase currentBase);

  const Ref<IQZModelComponent>& InnerComponent() const noexcept { return fInner; }
  // The inner component's access reference (nil before Initialize).
  const Ref<IQZModelComponentAccessReference>& InnerAccess() const noexcept { return fInnerAccess; }
  // The base kind's input definition at the position def has among the derived kind's (def
  // itself when it is not one of them or the base kind has none there).
  Ref<IQZModelSocketDef> InnerSocketDef(IQZModelSocketDef* def);
  TQZDerivedComponentState& State() noexcept { return *fState; }
  TQZDerivedConfiguration& Configuration() noexcept { return *fConfiguration; }

  // IQZModelComponent: the inner component's, except the vendor and OnDispose.
  Ref<IQZModelComponentEngine> get_Engine() override { return fInner->get_Engine(); }
  TQZModelComponentStates get_States() override { return fInner->get_States(); }
  Ref<IQZModelInputSocketItems> get_InputSockets() override { return fInner->get_InputSockets(); }
  Ref<IQZModelOutputSocketItems> get_OutputSockets() override {
    return fInner->get_OutputSockets();
  }
  Ref<IQZModelElementCouplerItems> get_Couplers() override { return fInner->get_Couplers(); }
  Ref<IQZModelComponentSocketCouplerItems> get_SocketCouplers() override {
    return fInner->get_SocketCouplers();
  }
  Ref<IQZModelComponentVendor> GetComponentVendor() override { return fVendor; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override { return fInner->get_OnChange(); }
  Ref<IQZDisposeNotifyExDelegateConnectionPoint> get_OnDispose() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnEngineChange() override {
    return fInner->get_OnEngineChange();
  }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnInputSocketsChange() override {
    return fInner->get_OnInputSocketsChange();
  }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnOutputSocketsChange() override {
    return fInner->get_OnOutputSocketsChange();
  }
  // The inner component's Initialize; unless a configuration load is under way (LoadConfig
  // follows), the inner component is then initialised from the base. Answers the node's access
  // (TQZDerivedComponentAccessReference).
  Ref<IQZModelComponentAccessReference> Initialize(IUnknown* Context) override;

  // IQZDerivedModelComponent
  bool get_VendorModified() override { return fState->VendorModified(); }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChangeVendorModified() override;
  void MarkVendorModified() override { fState->MarkVendorModified(); }
  // LockForActivation: an inner supernode with an inner node locked elsewhere is not updated:
  // "Failed to update configuration of the derived supernode before activation. ..." (the
  // design-mode text, or in another application mode the unsupported dependence).
  void UpdateConfiguration(bool AcceptOnly, bool LockForActivation) override;
  void ResetConfiguration() override { fState->ResetConfiguration(); }

  // IQZClassVendorObject: the derived vendor (not the base kind's, which the inner component
  // answers).
  Ref<IQZClassVendor> get_Vendor() override {
    return fVendor ? Ref<IQZClassVendor>(static_cast<IQZClassVendor*>(fVendor.get())) : nullptr;
  }

  // IQZModelComponentActivateMetadata: the inner component's vendor asked about the inner
  // component; false when either is missing.
  bool QueryActivateFlag(IQZModelComponent* Component) override;

  // IQZComponentPropBinderContainer: the inner component's property binder (nil without one),
  // so the node's settings bind to variables as the base kind's do.
  Ref<IQZComponentPropBinder> get_PropBinder() override;

  // IQZModelComponentState, the resolve state of the node's component: false without an inner
  // component, true when the inner component has no such state, else the inner component's.
  bool IsOutputsSynchronized() override;
  bool IsReady() override;

  // IQZInterfacesScopeContainer: the inner component's scope (nil without one).
  Ref<IQZInterfacesScope> get_Scope() override;
  // IQZActivatable and IQZDeactivatable, answered only when the inner component has them: the
  // inner component's.
  void ExecuteEx(IUnknown* context) override;
  void Deactivate() override;

  // Weak references to the component as a model component and as a derived component (one of
  // each while it lives).
  Ref<IQZModelComponentReference> GetComponentReference();
  Ref<IQZDerivedModelComponentReference> GetDerivedReference();
  // The locale settings given to the inner component's scope: the base package's when the node
  // sits in a package derived from another (nil before Initialize).
  TQZPackageLocaleSettingsRefCacher* LocaleSettings() const noexcept { return fLocale.get(); }

  // IQZConfigPersistEx: the differences from the base.
  void Load(IQZConfigReaderElement* reader) override;
  void Save(IQZConfigWriterElement* writer) override { fConfiguration->Save(writer); }
  Ref<IQZConfigSchemeType> get_SchemeType() override { return fConfiguration->SchemeType(); }

 protected:
  // In this order: its own interfaces (IQZActivatable and IQZDeactivatable only when the inner
  // component has them), its two references, the interfaces of the base kind (those the inner
  // component's kind information inherits from; all of an inner derived level), then the inner
  // component's public nodes and vendors helpers (QueryPublicHelper).
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  // IQZModelUnitPublicNodesHelper and IQZModelUnitPublicVendorsHelper: the inner component's
  // (a derived supernode's public nodes are the inner supernode's). Kinds built on this one may
  // expose neither.
  virtual HRESULT QueryPublicHelper(const TGUID& iid, void** obj) noexcept;
  // Fires OnDispose with the component first.
  void BeforeDispose() noexcept override;
  void DoDispose() override;

 private:
  Ref<IQZModelComponentVendor> fVendor;
  Ref<IQZModelComponent> fInner;
  Ref<IQZModelComponentAccessReference> fInnerAccess;
  std::optional<TQZDerivedConfiguration> fConfiguration;
  std::optional<TQZDerivedComponentState> fState;
  TQZNotifyDelegateConnectionPoint* fOnChangeVendorModified = nullptr;
  TQZDisposeNotifyExDelegateConnectionPoint* fOnDispose = nullptr;
  Ref<TQZPackageLocaleSettingsRefCacher> fLocale;
  bool fLocaleRegistered = false;  // fLocale is in the inner component's scope
  // Puts fLocale into the inner component's scope once it has settings of its own (the base
  // package's); until then the inner component keeps the settings of the scopes around it.
  void RegisterLocale();
};

}  // namespace qz
