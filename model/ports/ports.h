// Ports of a node's component: the input and output port bases, their references, vendors
// and registration lists.
//
// A port kind is four classes: the port, its definition (model/ports/port_defs.h), the port's
// vendor and the definition's vendor. A port vendor names the definition vendor it serves; the
// mapping locators find the port vendor by that definition vendor's GUID:
//
//     void RegisterFooPort() {
//       static TQZRegisteredSingletonRegistration reg;
//       RegisterVendorClass<TFooInputSocketVendor>(ModelInputSocketVendors(), reg);
//     }
//     Ref<IQZModelInputSocketVendor> v;
//     ModelInputSocketMappingVendorsLocator()->GetObject(IQZFooInputSocketDefVendor::IID, v);
//
// Status and events. get_Status recomputes statuses 0-2 (ssInactive, ssPartlyConfigured,
// ssConfigured) from GetConfigState on every read; ssActive, ssConfiguring and ssOpening stay
// until a bracket or a reset changes them. A change (Changed, set_Input) fires OnChange once:
// at once outside an update bracket, else at the end of the outermost one. The configuration
// bracket (get_OperationBrackets of the access reference) fires OnChange once at a successful
// end and nothing at a failed one; the activation bracket (get_Activatable) refuses a port
// whose status is ssInactive with "Port not configured".
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "config/persist_object.h"
#include "core/base/reference.h"
#include "core/errors/exceptions.h"
#include "core/events/brackets.h"
#include "core/events/connection_points.h"
#include "core/registry/class_factory.h"
#include "core/registry/class_factory_forward.h"
#include "core/registry/scopes.h"
#include "core/text/format.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"
#include "model/ports/port_defs.h"

namespace qz {

class TQZModelSocketConstraintItems;

inline constexpr TQZMessage<0> SSocketAlreadyInitialized = "Socket already initialized";
inline constexpr TQZMessage<0> SModelSocketNotConfigured = "Port not configured";

// Activation of a port whose status is ssInactive.
class EQZModelSocketNotConfiguredException : public EQZException {
  QZ_EXCEPTION(EQZModelSocketNotConfiguredException, EQZException)

 public:
  using EQZException::EQZException;
};

// How far a port kind is configured.
enum class TQZModelSocketConfigState : uint8_t { NotConfigured, Configured, PartlyConfigured };

// The GUID with all 128 bits set: a port vendor that names no definition vendor.
inline constexpr TGUID kNoSocketDefVendorGuid{
    0xFFFFFFFFu, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

// Reasons of UpdateVirgin.
inline constexpr int32_t kVirginAfterActivation = 0;
inline constexpr int32_t kVirginAfterConfiguration = 1;

class TQZModelSocket;

// ---------------------------------------------------------------------------------------
// The port information: the interface info of the port kind plus its definition vendor's
// GUID.
class TQZModelSocketInfo : public TImplements<TCustomInterfacedObject, IQZModelSocketInfo> {
  QZ_CLASS(TQZModelSocketInfo, TCustomInterfacedObject)

 public:
  TQZModelSocketInfo(Ref<IQZInterfaceInfo> inner, const TGUID& defVendorGuid) noexcept
      : fInner(std::move(inner)), fDefVendorGuid(defVendorGuid) {}

  std::string get_Name() override { return fInner->get_Name(); }
  std::string get_Namespace() override { return fInner->get_Namespace(); }
  TGUID get_Guid() override { return fInner->get_Guid(); }
  Ref<IQZInterfaceInfo> get_Parent() override { return fInner->get_Parent(); }
  bool EqualTo(IQZInterfaceInfo* other) override { return fInner->EqualTo(other); }
  bool EqualToGuid(const TGUID& guid) override { return fInner->EqualToGuid(guid); }
  bool InheritsFrom(IQZInterfaceInfo* other) override { return fInner->InheritsFrom(other); }
  bool InheritsFromGuid(const TGUID& guid) override { return fInner->InheritsFromGuid(guid); }
  TGUID get_ModelSocketDefVendorGuid() override { return fDefVendorGuid; }

 private:
  Ref<IQZInterfaceInfo> fInner;
  TGUID fDefVendorGuid;
};

// ---------------------------------------------------------------------------------------
// References. Each get_Target answers the live port or nil.

class TQZModelSocketReference : public TImplements<TQZCustomReference, IQZModelSocketReference> {
  QZ_CLASS(TQZModelSocketReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZModelSocket> GetSocketTarget() override { return TryGetTarget().As<IQZModelSocket>(); }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZModelSocketReference*>(this));
  }
};

class TQZModelInputSocketReference
    : public TQZForwarding<TImplements<TQZModelSocketReference, IQZModelInputSocketReference>,
                           TQZForwardTo<TQZModelSocketReference, IQZModelSocketReference>> {
  QZ_CLASS(TQZModelInputSocketReference, TQZModelSocketReference)

 public:
  Ref<IQZModelInputSocket> GetInputSocketTarget() override {
    return TryGetTarget().As<IQZModelInputSocket>();
  }
};

class TQZModelOutputSocketReference
    : public TQZForwarding<TImplements<TQZModelSocketReference, IQZModelOutputSocketReference>,
                           TQZForwardTo<TQZModelSocketReference, IQZModelSocketReference>> {
  QZ_CLASS(TQZModelOutputSocketReference, TQZModelSocketReference)

 public:
  Ref<IQZModelOutputSocket> GetOutputSocketTarget() override {
    return TryGetTarget().As<IQZModelOutputSocket>();
  }
};

// Held by the owner that initialised the port.
class TQZModelSocketAccessReference
    : public TImplements<TQZCustomReference, IQZModelSocketReference,
                         IQZModelSocketAccessReference> {
  QZ_CLASS(TQZModelSocketAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZModelSocket> GetSocketTarget() override { return TryGetTarget().As<IQZModelSocket>(); }
  Ref<IQZOperationBrackets> get_OperationBrackets() override;
  Ref<IQZBracketedActivatable> get_Activatable() override;
  void ResetStatus() override;
  void RequestDispose() override;
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZModelSocketAccessReference*>(this));
  }

 protected:
  // The live port (with its interface held in keep), or nil.
  TQZModelSocket* LivePort(Ref<IUnknown>& keep) noexcept;
};

class TQZModelInputSocketAccessReference
    : public TQZForwarding<
          TImplements<TQZModelSocketAccessReference, IQZModelInputSocketReference,
                      IQZModelInputSocketAccessReference>,
          TQZForwardTo<TQZModelSocketAccessReference, IQZModelSocketAccessReference>> {
  QZ_CLASS(TQZModelInputSocketAccessReference, TQZModelSocketAccessReference)

 public:
  Ref<IQZModelInputSocket> GetInputSocketTarget() override {
    return TryGetTarget().As<IQZModelInputSocket>();
  }
  bool get_Optional() override;
  void set_Optional(bool Value) override;
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZModelInputSocketAccessReference*>(this));
  }
};

class TQZModelOutputSocketAccessReference
    : public TQZForwarding<
          TImplements<TQZModelSocketAccessReference, IQZModelOutputSocketReference,
                      IQZModelOutputSocketAccessReference>,
          TQZForwardTo<TQZModelSocketAccessReference, IQZModelSocketAccessReference>> {
  QZ_CLASS(TQZModelOutputSocketAccessReference, TQZModelSocketAccessReference)

 public:
  Ref<IQZModelOutputSocket> GetOutputSocketTarget() override {
    return TryGetTarget().As<IQZModelOutputSocket>();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZModelOutputSocketAccessReference*>(this));
  }
};

// ---------------------------------------------------------------------------------------
// Ports.

class TQZModelSocket
    : public TQZConfigPersistImplements<TQZCustomConfigPersistReferencedInterfacedObject,
                                        IQZInterfacesScopeContainer, IQZClassVendorObject,
                                        IQZModelSocket> {
  QZ_CLASS(TQZModelSocket, TQZCustomConfigPersistReferencedInterfacedObject)
  QZ_PUBLISHED(TQZModelSocket)

 public:
  TQZModelSocket();
  ~TQZModelSocket() override;

  // IQZModelSocket.
  Ref<IQZModelSocketDef> get_SocketDef() override { return fSocketDef; }
  Ref<IQZModelSocketDefVendor> get_SocketDefVendor() override;
  // Each direction answers its own; declared here (the abstract-method error) so that a
  // direction's base forwards this base's interface to it (TQZForwards<IQZModelSocket>).
  TQZModelSocketType get_SocketType() override = 0;
  TQZSocketStatus get_Status() override;
  TQZSocketParameters get_SocketParameters() override { return fParams.load(); }
  Ref<IQZBooleanDelegateConnectionPoint> get_OnChange() override;
  Ref<IQZNotifyExDelegateConnectionPoint> get_OnStatusChange() override;
  Ref<IQZNotifyExDelegateConnectionPoint> get_OnItemCountChange() override;
  bool get_Marked() override { return fMarked.load(); }
  void SetMarked() override { fMarked.store(true); }
  void ClearMarked() override { fMarked.store(false); }
  // The port kind's DoVerify and DoInvalidate.
  void Verify() override { DoVerify(); }
  void Invalidate() override { DoInvalidate(); }
  Ref<IQZInterfacesScope> get_Scope() override;
  // IQZClassVendorObject: the vendor that created the port.
  Ref<IQZClassVendor> get_Vendor() override;

  // The never-configured flag (stored as "Virgin").
  bool GetVirgin() const noexcept { return fVirgin.load(); }
  void SetVirgin(bool value) noexcept { fVirgin.store(value); }
  bool Initialized() const noexcept { return fInitialized.load(); }

  // Records a change of the port's product or configuration (see the header comment).
  void Changed();
  // Fires OnItemCountChange with the port as sender.
  void ItemCountChanged();
  // Sets ssInactive, runs DoReset(true), then stores the recomputed status without an event.
  void ResetStatus();
  // Disposes now, or at the end of the open configuration bracket.
  void RequestDispose();
  void BeginUpdate();
  void EndUpdate(bool notify);

  // The brackets handed out by the access reference.
  Ref<IQZOperationBrackets> GetOperationBrackets();
  Ref<IQZBracketedActivatable> GetActivatable();
  bool OperationOpen() const noexcept { return fOperationOpen.load(); }

  // The port information (nil once disposed), made on first use.
  Ref<IQZModelSocketInfo> GetSocketInfo();
  virtual Ref<IQZModelSocketReference> GetSocketReference();
  virtual Ref<IQZModelSocketAccessReference> GetSocketAccessReference();
  Ref<IQZReference> GetReference() override;

  // The creating vendor, as IQZModelSocketVendor.
  virtual Ref<IQZModelSocketVendor> GetVendor() = 0;
  // The type of the port kind's own interface.
  virtual const TQZTypeInfo* SocketIntfType() const = 0;

 protected:
  // Also answers IQZInterfaceInfo and IQZModelSocketInfo with the port information.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

  virtual TQZModelSocketConfigState GetConfigState() = 0;
  virtual void UpdateVirgin(bool& virgin, int32_t /*reason*/) { virgin = false; }
  virtual void DoExecute(IUnknown* /*context*/) {}
  virtual void Execute(IUnknown* context) { DoExecute(context); }
  virtual void DoActivationBegin() {}
  virtual void DoActivationEnd(bool /*failed*/) {}
  virtual void DoOperationBegin() {}
  virtual void DoOperationEnd(bool /*failed*/) {}
  virtual void DoReset(bool /*full*/) {}
  virtual void DoActivationPrepare() {}
  // Verify and Invalidate of a port kind (nothing here).
  virtual void DoVerify() {}
  virtual void DoInvalidate() {}

  // Stores the status; fires OnStatusChange when it changed.
  void SetStatus(TQZSocketStatus status);
  // Stores the status recomputed from the configuration, without an event.
  void StoreConfigStatus();
  // Once: "Socket already initialized" on a second call (the first definition stays).
  void InitializeSocket(IQZModelSocketDef* def, bool dynamic);
  void SetParameters(TQZSocketParameters params) noexcept { fParams.store(params); }
  // The definition vendor GUID of the port information when the port has no definition.
  TGUID VendorSocketDefVendorGuid();

 private:
  struct TOperationController : IQZOperationBracketsController {
    TQZModelSocket* Owner;
    explicit TOperationController(TQZModelSocket* owner) noexcept : Owner(owner) {}
    void BeginOperation() override { Owner->OperationBegin(); }
    // A bracket ended with notify (also a dropped cookie) failed.
    void EndOperation(bool failed) override { Owner->OperationEnd(failed); }
  };
  struct TActivationController : IQZBracketedActivatableController {
    TQZModelSocket* Owner;
    explicit TActivationController(TQZModelSocket* owner) noexcept : Owner(owner) {}
    void BeginOperation() override { Owner->ActivationBegin(); }
    void EndOperation(bool failed) override { Owner->ActivationEnd(failed); }
    void ExecuteOperation(IUnknown* context) override { Owner->Execute(context); }
  };

  void OperationBegin();
  void OperationEnd(bool failed);
  void ActivationBegin();
  void ActivationEnd(bool failed);
  TQZSocketStatus ConfigStatus();
  void DisposeNow();

  Ref<IQZModelSocketDef> fSocketDef;
  TQZInterfacesScope* fScope = nullptr;                   // owned
  std::atomic<IQZModelSocketInfo*> fSocketInfo{nullptr};  // counted
  std::atomic<TQZSocketParameters> fParams{TQZSocketParameters{}};
  std::atomic<uint8_t> fStatus{ssInactive};
  TQZUpdateCounter fUpdate;
  TQZBooleanDelegateConnectionPoint* fOnChange = nullptr;            // owned
  TQZNotifyExDelegateConnectionPoint* fOnStatusChange = nullptr;     // owned
  TQZNotifyExDelegateConnectionPoint* fOnItemCountChange = nullptr;  // owned
  TOperationController fOperationController{this};
  TActivationController fActivationController{this};
  std::atomic<TQZContainedOperationBracketsAssist*> fOperationBrackets{nullptr};  // owned
  std::atomic<TQZContainedBracketedActivatableAssist*> fActivatable{nullptr};     // owned
  std::atomic<bool> fInitialized{false};
  std::atomic<bool> fDisposeRequested{false};
  std::atomic<bool> fMarked{false};
  std::atomic<bool> fVirgin{true};
  std::atomic<bool> fOperationOpen{false};
};

class TQZModelOutputSocket
    : public TQZImplementsForwarding<TQZModelSocket, TQZForwards<IQZModelSocket>,
                                     IQZModelOutputSocket> {
  QZ_CLASS(TQZModelOutputSocket, TQZModelSocket)
  QZ_PUBLISHED(TQZModelOutputSocket)

 public:
  explicit TQZModelOutputSocket(IQZModelOutputSocketVendor* vendor) noexcept : fVendor(vendor) {}

  TQZModelSocketType get_SocketType() override { return stOutput; }
  // The port's product: each kind answers its own; here the abstract-method error (which
  // lets a kind forward the output port's members to this base, TQZForwards).
  Ref<IUnknown> get_Output() override;
  Ref<IQZModelOutputSocketDef> GetOutputSocketDef() override;
  Ref<IQZModelOutputSocketDefVendor> GetOutputSocketDefVendor() override;
  Ref<IQZModelOutputSocketAccessReference> Initialize(IQZModelOutputSocketDef* ASocketDef,
                                                      bool ADynamic) override;
  Ref<IQZModelSocketVendor> GetVendor() override;
  Ref<IQZModelOutputSocketVendor> GetVendorIntf() { return fVendor; }
  Ref<IQZModelSocketReference> GetSocketReference() override;
  Ref<IQZModelSocketAccessReference> GetSocketAccessReference() override;
  Ref<IQZModelOutputSocketReference> GetOutputSocketReference();
  Ref<IQZModelOutputSocketAccessReference> GetOutputSocketAccessReference();

 protected:
  virtual void AfterInitialize() {}
  // Also answers IQZModelOutputSocketReference with the output weak reference.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

 private:
  Ref<IQZModelOutputSocketVendor> fVendor;
};

class TQZModelInputSocket
    : public TQZImplementsForwarding<TQZModelSocket, TQZForwards<IQZModelSocket>,
                                     IQZModelInputSocket> {
  QZ_CLASS(TQZModelInputSocket, TQZModelSocket)
  QZ_PUBLISHED(TQZModelInputSocket)

 public:
  // Makes the (empty) constraint collection, owned by the port.
  explicit TQZModelInputSocket(IQZModelInputSocketVendor* vendor);

  TQZModelSocketType get_SocketType() override { return stInput; }
  Ref<IQZModelSocketConstraintItems> get_Constraints() override { return fConstraints; }
  Ref<IQZModelInputSocketDef> GetInputSocketDef() override;
  Ref<IQZModelInputSocketDefVendor> GetInputSocketDefVendor() override;
  // Links (nil: unlinks) the product of an output port; ignored once disposed.
  void set_Input(IUnknown* AInput) override;
  Ref<IQZModelInputSocketAccessReference> Initialize(IQZModelInputSocketDef* ASocketDef,
                                                     bool ADynamic) override;
  Ref<IQZModelSocketVendor> GetVendor() override;
  Ref<IQZModelInputSocketVendor> GetVendorIntf() { return fVendor; }
  // Replaces the parameter set (the access reference's Optional); no event fires.
  void SetOptionalParameters(TQZSocketParameters params) noexcept { SetParameters(params); }
  Ref<IQZModelSocketReference> GetSocketReference() override;
  Ref<IQZModelSocketAccessReference> GetSocketAccessReference() override;
  Ref<IQZModelInputSocketReference> GetInputSocketReference();
  // The access reference Initialize hands out (a kind may hand out its own class of one).
  virtual Ref<IQZModelInputSocketAccessReference> GetInputSocketAccessReference();

  // The child "Constraints": the constraints' own settings (an empty element without
  // constraints).
  void LoadConstraints(IQZConfigReaderElement* parent);
  void SaveConstraints(IQZConfigWriterElement* parent);

 protected:
  // True when the port kind holds no configuration of its own; the base answers the
  // never-configured flag, so the plain input port keeps it.
  virtual bool IsConfigEmpty() { return GetVirgin(); }
  // Clears the flag after an activation or a configuration only when IsConfigEmpty is False.
  void UpdateVirgin(bool& virgin, int32_t reason) override;
  // The port kind takes the new input.
  virtual void SetInputInternal(IUnknown* AInput) = 0;
  // Fills the constraint collection: one constraint per constraint definition of the
  // definition, made by the vendor that the constraint mapping locator of the port's scope
  // chain holds for the definition's vendor. Without definitions nothing is looked up. A
  // failure leaves the collection empty.
  virtual void AfterInitialize();
  // Also answers IQZModelInputSocketReference with the input weak reference.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

 private:
  Ref<IQZModelInputSocketVendor> fVendor;
  Ref<IQZModelSocketConstraintItems> fConstraints;
  TQZModelSocketConstraintItems* fConstraintItems = nullptr;  // owned, made by the constructor
};

// ---------------------------------------------------------------------------------------
// Port vendors.

class TQZModelSocketVendor
    : public TQZClassFactoryForwarding<
          TQZImplements<TQZClassVendor, IQZModelSocketVendorSocketDefVendorGuid,
                        IQZModelSocketFactory, IQZModelSocketVendor>> {
  QZ_CLASS(TQZModelSocketVendor, TQZClassVendor)

 public:
  Ref<IQZClassFactory> get_ClassFactory() override { return GetClassFactory(); }
  Ref<IQZModelSocketFactory> GetSocketFactory() override {
    return GetClassFactory().As<IQZModelSocketFactory>();
  }
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZModelSocketFactory*>(this));
  }
  Ref<IQZModelSocket> CreateSocket() override { return CreateInstanceOf<IQZModelSocket>(); }
  // The GUID of SocketDefVendorType; all ones when it is nil.
  TGUID get_SocketDefVendorGuid() override;
  // The interface of the definition vendor this port vendor serves (nil: none).
  virtual const TQZTypeInfo* SocketDefVendorType() const = 0;
};

class TQZModelInputSocketVendor
    : public TQZImplementsForwarding<TQZModelSocketVendor,
                                     TQZForwards<IQZModelSocketFactory, IQZModelSocketVendor>,
                                     IQZModelInputSocketFactory, IQZModelInputSocketVendor> {
  QZ_CLASS(TQZModelInputSocketVendor, TQZModelSocketVendor)

 public:
  // The factory and vendor interfaces of this level, which a vendor built on it answers as this
  // one does (TQZModelSocketVendorOf, TQZOutputSocketVendorLevel).
  using TVendorIntfs = TQZForwards<IQZModelInputSocketFactory, IQZModelInputSocketVendor>;
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZModelInputSocketFactory*>(this));
  }
  Ref<IQZModelInputSocketFactory> GetInputSocketFactory() override {
    return Ref<IQZModelInputSocketFactory>(static_cast<IQZModelInputSocketFactory*>(this));
  }
  Ref<IQZModelInputSocket> CreateInputSocket() override {
    return CreateInstanceOf<IQZModelInputSocket>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelInputSocket>();
  }
  // The vendor as the interface its ports are constructed with.
  IQZModelInputSocketVendor* SelfVendor() noexcept { return this; }
};

class TQZModelOutputSocketVendor
    : public TQZImplementsForwarding<TQZModelSocketVendor,
                                     TQZForwards<IQZModelSocketFactory, IQZModelSocketVendor>,
                                     IQZModelOutputSocketFactory, IQZModelOutputSocketVendor> {
  QZ_CLASS(TQZModelOutputSocketVendor, TQZModelSocketVendor)

 public:
  using TVendorIntfs = TQZForwards<IQZModelOutputSocketFactory, IQZModelOutputSocketVendor>;
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZModelOutputSocketFactory*>(this));
  }
  Ref<IQZModelOutputSocketFactory> GetOutputSocketFactory() override {
    return Ref<IQZModelOutputSocketFactory>(static_cast<IQZModelOutputSocketFactory*>(this));
  }
  Ref<IQZModelOutputSocket> CreateOutputSocket() override {
    return CreateInstanceOf<IQZModelOutputSocket>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelOutputSocket>();
  }
  IQZModelOutputSocketVendor* SelfVendor() noexcept { return this; }
};

// A port-kind vendor: VendorIntf is its vendor interface, DefVendorIntf the interface of the
// definition vendor it serves (IUnknown: none), Port the port class (constructed with the
// vendor interface). Use the input and output forms below.
template <class Base, Interface VendorIntf, Interface DefVendorIntf, class Port>
class TQZModelSocketVendorOf
    : public TQZImplementsForwarding<Base, typename Base::TVendorIntfs, VendorIntf> {
  QZ_CLASS(TQZModelSocketVendorOf, Base)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override { return TypeInfoOf<VendorIntf>(); }
  const TQZTypeInfo* SocketDefVendorType() const override {
    if constexpr (std::is_same_v<DefVendorIntf, IUnknown>) {
      return nullptr;
    } else {
      return TypeInfoOf<DefVendorIntf>();
    }
  }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
    Ref<IUnknown> r;
    Make<Port>(this->SelfVendor())->QueryInterface(iid, r.put_void());
    return r;
  }
};

template <Interface VendorIntf, Interface DefVendorIntf, class Port>
class TQZModelInputSocketVendorOf
    : public TQZModelSocketVendorOf<TQZModelInputSocketVendor, VendorIntf, DefVendorIntf, Port> {
  using Inherited =
      TQZModelSocketVendorOf<TQZModelInputSocketVendor, VendorIntf, DefVendorIntf, Port>;
  QZ_CLASS(TQZModelInputSocketVendorOf, Inherited)
};

template <Interface VendorIntf, Interface DefVendorIntf, class Port>
class TQZModelOutputSocketVendorOf
    : public TQZModelSocketVendorOf<TQZModelOutputSocketVendor, VendorIntf, DefVendorIntf, Port> {
  using Inherited =
      TQZModelSocketVendorOf<TQZModelOutputSocketVendor, VendorIntf, DefVendorIntf, Port>;
  QZ_CLASS(TQZModelOutputSocketVendorOf, Inherited)
};

// ---------------------------------------------------------------------------------------
// Locators and registration lists.

using TQZModelInputSocketVendorsLocator =
    TQZModelVendorsLocatorOf<IQZModelInputSocketVendorsLocator, IQZModelSocketVendor,
                             IQZModelInputSocketVendor>;
using TQZModelOutputSocketVendorsLocator =
    TQZModelVendorsLocatorOf<IQZModelOutputSocketVendorsLocator, IQZModelSocketVendor,
                             IQZModelOutputSocketVendor>;
using TQZModelInputSocketMappingVendorsLocator =
    TQZModelVendorsLocatorOf<IQZModelInputSocketMappingVendorsLocator, IQZModelSocketVendor,
                             IQZModelInputSocketVendor>;
using TQZModelOutputSocketMappingVendorsLocator =
    TQZModelVendorsLocatorOf<IQZModelOutputSocketMappingVendorsLocator, IQZModelSocketVendor,
                             IQZModelOutputSocketVendor>;

// The registration lists of port vendors; their locators are built on first use.
TQZRegisteredVendorsList& ModelInputSocketVendors();
TQZRegisteredVendorsList& ModelOutputSocketVendors();
Ref<IQZModelInputSocketVendorsLocator> ModelInputSocketVendorsLocator();
Ref<IQZModelOutputSocketVendorsLocator> ModelOutputSocketVendorsLocator();
// Port vendors by the GUID of the definition vendor they serve (made on first use).
Ref<IQZModelInputSocketMappingVendorsLocator> ModelInputSocketMappingVendorsLocator();
Ref<IQZModelOutputSocketMappingVendorsLocator> ModelOutputSocketMappingVendorsLocator();

// Module initialisation and finalisation.
void RegisterModelSockets();
void FinalizeModelSockets() noexcept;

}  // namespace qz
