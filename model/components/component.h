// Components: the body of a workflow node. A component holds the node's input and output
// ports, the couplers that join ports to each other and to the engine's ports, the engine
// that executes the node and the property binder. Its vendor creates it; nothing else is built
// then. Ports, couplers and engine come into being together, on the first request of any of
// them (get_Engine, get_InputSockets, ...), from the definitions the vendor declares, once
// also under concurrency; a creation that raises publishes nothing and the next request tries
// again. A component that is only created, initialised or asked for its states holds none.
//
//     Ref<IQZModelComponent> c = vendor->GetComponentFactory()->CreateComponent();
//     Ref<IQZModelComponentAccessReference> access = c->Initialize(nullptr);
//     Ref<IQZModelInputSocketItems> inputs = c->get_InputSockets();   // builds everything
//
// Changes: BeginUpdate / EndUpdate(changed) nest; a change inside fires OnChange once, at the
// end of the outermost update, and only when every enclosing end said "changed" (levels
// deeper than 32 share the 32nd level's mark). A change outside any update fires at once.
//
// Stored form: "InputSockets" (only with ports), "OutputSockets" (likewise), "Engine" (unless
// the engine stores nothing) and "PropBinder" (only when the binder binds something).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "config/component.h"
#include "core/base/reference.h"
#include "core/events/brackets.h"
#include "core/events/connection_points.h"
#include "model/couplers/coupler_items.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"
#include "model/ports/socket_items.h"

namespace qz {

// The stored elements of a component's port lists (each written only when it has ports).
inline constexpr std::string_view kInputSocketsElement = "InputSockets";
inline constexpr std::string_view kOutputSocketsElement = "OutputSockets";

inline constexpr TQZMessage<0> SComponentAlreadyInitialized =
    "The node component already initialized";
inline constexpr TQZMessage<0> SInvalidComponentEngine = "Invalid component engine implementation";
inline constexpr TQZMessage<0> SUnknownCouplerDefType = "Unknown type of the coupler definition";
inline constexpr TQZMessage<0> SComponentPortConfiguring =
    "The node component is in the port configuring state";

class TQZModelComponent;

// What the component needs of its property binder, which binds the node's settings to
// workflow variables. The component owns it (made by CreatePropBinder with the creation step;
// model/components/component_prop_binder.h holds the binder of components).
class TQZComponentPropBinderSlot {
 public:
  virtual ~TQZComponentPropBinderSlot() = default;
  // Nothing is bound: the component stores no "PropBinder".
  virtual bool IsEmpty() = 0;
  // The component's element: the child "PropBinder" is loaded when present, else the binder
  // starts empty.
  virtual void LoadElement(IQZConfigReaderElement* parent) = 0;
  // Writes the child "PropBinder" unless the binder is empty.
  virtual void SaveElement(IQZConfigWriterElement* parent) = 0;
  // At the end of the component's creation step, before anything is published (so it must
  // not ask the component for its ports): the binder takes it as its root and reports its
  // changes to the component's Changed.
  virtual void Attach(TQZModelComponent* component) = 0;
  // The binder's operation inside the component's tuning bracket.
  virtual void BeginOperation() {}
  virtual void EndOperation(bool /*changed*/) {}
  // The binder's interface (IQZComponentPropBinderContainer); nil for none.
  virtual Ref<IQZComponentPropBinder> GetBinder() { return nullptr; }
};

class TQZModelComponentReference
    : public TImplements<TQZCustomReference, IQZModelComponentReference> {
  QZ_CLASS(TQZModelComponentReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZModelComponent> GetComponentTarget() override {
    return TryGetTarget().As<IQZModelComponent>();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZModelComponentReference*>(this));
  }
};

class TQZModelComponentAccessReference
    : public TImplements<TQZCustomReference, IQZModelComponentAccessReference> {
  QZ_CLASS(TQZModelComponentAccessReference, TQZCustomReference)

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
  // The live component and its object (nil once gone).
  TQZModelComponent* Live(Ref<IUnknown>& hold);
};

class TQZModelComponent : public TQZImplements<TQZInterfaceCounted<TQZComponent>,
                                               IQZClassVendorObject, IQZModelSocketItemsOwner,
                                               IQZModelComponent, IQZComponentPropBinderContainer> {
  QZ_CLASS(TQZModelComponent, TQZComponent)
  QZ_PUBLISHED(TQZModelComponent)

 public:
  explicit TQZModelComponent(IQZModelComponentVendor* vendor);
  // Out of line: the controllers are complete only in component.cpp.
  ~TQZModelComponent() override;

  // IQZModelComponent
  Ref<IQZModelComponentEngine> get_Engine() override;
  TQZModelComponentStates get_States() override;
  Ref<IQZModelInputSocketItems> get_InputSockets() override;
  Ref<IQZModelOutputSocketItems> get_OutputSockets() override;
  Ref<IQZModelElementCouplerItems> get_Couplers() override;
  Ref<IQZModelComponentSocketCouplerItems> get_SocketCouplers() override;
  Ref<IQZModelComponentVendor> GetComponentVendor() override { return fVendor; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override;
  Ref<IQZDisposeNotifyExDelegateConnectionPoint> get_OnDispose() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnEngineChange() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnInputSocketsChange() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnOutputSocketsChange() override;
  // Once ("The node component already initialized"); DoInitialize, then the access reference.
  Ref<IQZModelComponentAccessReference> Initialize(IUnknown* Context) override;

  // IQZClassVendorObject: the component's vendor.
  Ref<IQZClassVendor> get_Vendor() override;

  // The interface information of the kind's main interface (ComponentInterfaceType), fetched
  // once from the per-type registry; the component answers it for IQZInterfaceInfo and
  // IQZModelComponentInfo.
  Ref<IQZInterfaceInfo> GetInterfaceInfo();
  // The type of the kind's main interface.
  virtual const TQZTypeInfo* ComponentInterfaceType() const {
    return TypeInfoOf<IQZModelComponent>();
  }

  // IQZComponentPropBinderContainer: the binder (runs the creation step first); nil for a kind
  // without one.
  Ref<IQZComponentPropBinder> get_PropBinder() override;

  // IQZModelSocketItemsOwner (the input port items)
  void SocketAdded(IQZModelSocketItem* Item) override;
  void SocketDeleted(IQZModelSocketItems* Items, int32_t Index) override;
  Ref<IQZModelInputSocketDefItem> FindSocketDefItem(IQZModelSocketDef* SocketDef) override;
  Ref<IQZModelInputSocketDefItem> FindSocketDefItemByGuid(const TGUID& Guid) override;
  Ref<IQZModelInputSocketDefItems> GetSocketDefItems() override;

  // The update bracket; also the property binder's pair.
  void BeginUpdate();
  void EndUpdate(bool changed);
  // Fires OnChange now outside an update, else marks the level changed.
  void Changed();
  int32_t UpdateCount() const noexcept { return fUpdateCount; }
  // The operation brackets of the update controller (end: EndUpdate(true)).
  Ref<IQZOperationBrackets> GetUpdateBrackets();
  // The tuning bracket: an update of the component and of both port lists, and an operation of
  // every live port, of the engine and of the binder; cancel ends them "not changed".
  Ref<IQZOperationBrackets> GetTuneBrackets();
  // The port-configuring bracket of ASocket (one port at a time: "The node component is in the
  // port configuring state" while another is stored): an update of the component and an
  // operation of the port, with the BeginSocketConfigure / EndSocketConfigure hooks. A kind
  // whose ports are configured from elsewhere answers its own bracket.
  virtual Ref<IQZOperationBrackets> GetSocketConfigureAssist(IQZModelSocket* ASocket);
  // The socket access reference kept by the item of that port (inputs first); nil for none.
  Ref<IQZModelSocketAccessReference> GetSocketAccessReference(IQZModelSocket* ASocket);
  Ref<IQZModelComponentReference> GetComponentReference();
  Ref<IQZModelComponentAccessReference> GetAccessReference();
  TQZComponentPropBinderSlot* PropBinder() const noexcept { return fPropBinder.get(); }
  // A tuning bracket is open.
  bool InTuneBracket() const noexcept { return fTuneUpdateOpen; }

  // Inside an update of the component and of both port lists.
  void LoadConfig(IQZConfigReaderElement* reader) override;
  void SaveConfig(IQZConfigWriterElement* writer) override;

  // The children of the stored form (the published table).
  void LoadInputSocketsChild(IQZConfigReaderElement* parent);
  void SaveInputSocketsChild(IQZConfigWriterElement* parent);
  void LoadOutputSocketsChild(IQZConfigReaderElement* parent);
  void SaveOutputSocketsChild(IQZConfigWriterElement* parent);
  void LoadEngineChild(IQZConfigReaderElement* parent);
  void SaveEngineChild(IQZConfigWriterElement* parent);
  void LoadPropBinderChild(IQZConfigReaderElement* parent);
  void SavePropBinderChild(IQZConfigWriterElement* parent);

 protected:
  virtual bool GetInputSocketsDynamic();
  virtual bool GetOutputSocketsDynamic();
  virtual bool GetSocketsDynamic() { return GetSocketsCustomizable(); }
  virtual bool GetInputSocketsCustomizable() { return GetSocketsCustomizable(); }
  virtual bool GetOutputSocketsCustomizable() { return GetSocketsCustomizable(); }
  virtual bool GetSocketsCustomizable() { return false; }
  // The port item lists (the component owns them).
  virtual TQZModelInputSocketItems* NewInputSocketItems(IQZInterfacesScope* scope, bool dynamic,
                                                        bool customizable);
  virtual TQZModelOutputSocketItems* NewOutputSocketItems(IQZInterfacesScope* scope, bool dynamic,
                                                          bool customizable);
  virtual Ref<IQZModelComponentEngine> CreateEngine() = 0;
  virtual void CreateInputSockets(TQZModelInputSocketItems* sockets) = 0;
  virtual void CreateOutputSockets(TQZModelOutputSocketItems* sockets) = 0;
  virtual void CreateCouplers(TQZModelInputSocketItems* inputs, TQZModelOutputSocketItems* outputs,
                              IQZModelComponentEngine* engine,
                              TQZModelElementCouplerItems* couplers,
                              IQZModelInputSocketItem* inputSocket,
                              IQZModelOutputSocketItem* outputSocket) = 0;
  virtual void CreateSocketCouplers(TQZModelInputSocketItems* inputs,
                                    TQZModelOutputSocketItems* outputs,
                                    TQZModelComponentSocketCouplerItems* socketCouplers,
                                    IQZModelInputSocketItem* inputSocket,
                                    IQZModelOutputSocketItem* outputSocket) = 0;
  virtual void DoInitialize(IUnknown* /*context*/) {}
  // Hooks at the start and the end of configuring a port.
  virtual void BeginSocketConfigure(TQZModelSocketItem* /*item*/) {}
  virtual void EndSocketConfigure(TQZModelSocketItem* /*item*/, bool /*cancel*/) {}
  // The property binder, made with the creation step: every kind has one (a component binder,
  // model/components/component_prop_binder.h).
  virtual std::unique_ptr<TQZComponentPropBinderSlot> CreatePropBinder();
  virtual void LoadEngine(IQZConfigReaderElement* reader);
  virtual void SaveEngine(IQZConfigWriterElement* writer);
  // Couples the ports the lists made again from stored run-time entries, then broadcasts
  // port state 3 to the engine.
  virtual void AfterLoadConfig();
  // The component hears the change events of the ports of one list as they are now.
  void RenewSocketSubscriptions(bool inputs);

  // Without creating anything.
  TQZModelInputSocketItems* InputSocketsObject() const noexcept { return fInputSockets.load(); }
  TQZModelOutputSocketItems* OutputSocketsObject() const noexcept { return fOutputSockets.load(); }

  // Activation requests go to the engine; the component reference.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void BeforeDispose() noexcept override;
  void DoDispose() override;

 private:
  class TUpdateController;
  class TTuneController;
  class TConfigureController;
  struct TCreated;

  void BeginTune();
  void EndTune(bool cancel);
  void BeginSocketConfiguring();
  void EndSocketConfiguring(bool cancel);

  // The creation step (nothing when the engine exists).
  void EnsureCreated();
  void Create(TCreated& made);
  void BindEnginePorts(IQZModelComponentEngine* engine, TQZModelInputSocketItems* inputs,
                       TQZModelOutputSocketItems* outputs);
  void SubscribeSockets(TQZModelSocketItems* items,
                        std::vector<Ref<IQZDelegateConnectionCookie>>& cookies);
  static void SocketChangeHandler(void* target, bool marked);
  void FireOnChange();

  Ref<IQZModelComponentVendor> fVendor;
  std::atomic<IQZInterfaceInfo*> fInterfaceInfo{nullptr};  // counted
  std::mutex fCreationLock;
  std::atomic<IQZModelComponentEngine*> fEngine{nullptr};  // counted while published
  std::atomic<TQZModelInputSocketItems*> fInputSockets{nullptr};
  std::atomic<TQZModelOutputSocketItems*> fOutputSockets{nullptr};
  std::atomic<TQZModelElementCouplerItems*> fCouplers{nullptr};
  std::atomic<TQZModelComponentSocketCouplerItems*> fSocketCouplers{nullptr};
  std::atomic<bool> fInitialized{false};
  TQZNotifyDelegateConnectionPoint* fOnChange;
  TQZDisposeNotifyExDelegateConnectionPoint* fOnDispose;
  TQZNotifyDelegateConnectionPoint* fOnInputSocketsChange;
  TQZNotifyDelegateConnectionPoint* fOnOutputSocketsChange;
  Ref<IQZDelegateConnectionCookie> fEngineChangeCookie;
  std::mutex fCookieLock;  // the socket cookies
  std::vector<Ref<IQZDelegateConnectionCookie>> fInputSocketCookies;
  std::vector<Ref<IQZDelegateConnectionCookie>> fOutputSocketCookies;
  Ref<IQZBooleanDelegate> fSocketSink;
  std::unique_ptr<TQZComponentPropBinderSlot> fPropBinder;
  // The engine's access reference when its ports follow the port lists
  // (model/engines/multiple_ports_engine.h); nil for an engine with fixed ports. Set before the
  // engine is published.
  Ref<IQZModelComponentMultipleInputPortsEngineAccessReference> fMultiplePorts;
  std::unique_ptr<TUpdateController> fUpdateController;
  std::unique_ptr<TTuneController> fTuneController;
  std::unique_ptr<TConfigureController> fConfigureController;
  std::atomic<TQZContainedOperationBracketsAssist*> fUpdateAssist{nullptr};
  std::atomic<TQZContainedOperationBracketsAssist*> fTuneAssist{nullptr};
  std::atomic<TQZContainedOperationBracketsAssist*> fConfigureAssist{nullptr};
  // The tuning bracket: what its begin opened.
  bool fTuneUpdateOpen = false;
  bool fInputTuneOpen = false;
  bool fOutputTuneOpen = false;
  std::vector<Ref<IQZOperationBracketsCookie>> fInputTuneCookies;
  std::vector<Ref<IQZOperationBracketsCookie>> fOutputTuneCookies;
  Ref<IQZOperationBracketsCookie> fEngineTuneCookie;
  bool fBinderTuneOpen = false;
  // The port being configured (set by compare-and-swap) and what its bracket opened.
  std::atomic<TQZModelSocketItem*> fConfiguringItem{nullptr};
  Ref<IQZOperationBracketsCookie> fConfiguringCookie;
  bool fConfigureUpdateOpen = false;
  bool fConfigureHookOpen = false;
  int32_t fUpdateCount = 0;
  uint32_t fPendingBits = 0;
};

// Begins a configuration operation of the live port behind an item (nil when there is none).
Ref<IQZOperationBracketsCookie> BeginSocketItemOperation(TQZModelSocketItem* item);
// Ends the operation of a cookie (nothing for nil), cancelled or not, and clears it.
void EndSocketOperation(Ref<IQZOperationBracketsCookie>& cookie, bool cancel);
// A port's activation bracket run with the process (nothing without an activatable).
void OpenSocket(IQZModelSocketAccessReference* access, IQZProgressTrackerProcess* process);
// Every input port of a component opened again inside its bracket (after a configuration was
// loaded into it, for a worker's new copy, or once an embedded view's input was bound).
void ActivateInputSockets(IQZModelComponent* component, IQZModelComponentAccessReference* access,
                          IQZProgressTrackerProcess* process);

// Makes ports and couplers from the vendor's definitions.
class TQZBaseModelComponent : public TQZModelComponent {
  QZ_CLASS(TQZBaseModelComponent, TQZModelComponent)

 public:
  using TQZModelComponent::TQZModelComponent;

 protected:
  void CreateInputSockets(TQZModelInputSocketItems* sockets) override;
  void CreateOutputSockets(TQZModelOutputSocketItems* sockets) override;
  void CreateCouplers(TQZModelInputSocketItems* inputs, TQZModelOutputSocketItems* outputs,
                      IQZModelComponentEngine* engine, TQZModelElementCouplerItems* couplers,
                      IQZModelInputSocketItem* inputSocket,
                      IQZModelOutputSocketItem* outputSocket) override;
  void CreateSocketCouplers(TQZModelInputSocketItems* inputs, TQZModelOutputSocketItems* outputs,
                            TQZModelComponentSocketCouplerItems* socketCouplers,
                            IQZModelInputSocketItem* inputSocket,
                            IQZModelOutputSocketItem* outputSocket) override;
};

// The component of an ordinary engine-based node: its engine comes from the engine vendor of
// its common component vendor.
class TQZModelCommonComponent
    : public TQZImplementsForwarding<TQZBaseModelComponent, TQZForwards<IQZModelComponent>,
                                     IQZModelCommonComponent> {
  QZ_CLASS(TQZModelCommonComponent, TQZBaseModelComponent)

 public:
  explicit TQZModelCommonComponent(IQZModelCommonComponentVendor* vendor);

  Ref<IQZModelCommonComponentVendor> GetCommonVendor() override { return fCommonVendor; }
  const TQZTypeInfo* ComponentInterfaceType() const override {
    return TypeInfoOf<IQZModelCommonComponent>();
  }

 protected:
  Ref<IQZModelComponentEngine> CreateEngine() override;
  // The component binder (model/components/component_prop_binder.h).
  void DoDispose() override;

 private:
  Ref<IQZModelCommonComponentVendor> fCommonVendor;
};

// Module initialisation: the configuration type of the components; the finaliser releases it.
void RegisterModelComponents();
void FinalizeModelComponents() noexcept;

}  // namespace qz
