// Engine ports: an engine's typed views of its component's ports. An engine does not work on
// the component's ports directly; it owns one engine port per input it reads and per output
// it fills, each bound (weakly) to one port of the component, and lists them in two named,
// GUID-identified collections of port items.
//
//     auto* port = New<TQZConnectionEngineInputPort>(engine->GetUnknownEntry());
//     auto* item = engine->InputPortItems()->AddPortItem("Connection", "Connection", port);
//     port->InitializeInput(socket->GetInputSocketReference());  // the component binds it
//
// A port remembers whether its engine has to synchronise it with its port (SyncRequired): it
// starts set, a change notification of the bound port sets it, and a synchronisation step
// that reports it is done (Keep false) clears it. An output port marks its port while it
// synchronises, so the changes it causes there do not set the flag again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "config/guided_collection.h"
#include "core/base/reference.h"
#include "core/text/format.h"
#include "data/table/derived_types.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"

namespace qz {

inline constexpr TQZMessage<0> SInputPortAlreadyInitialized = "The input port already initialized";
inline constexpr TQZMessage<0> SOutputPortAlreadyInitialized =
    "The output port already initialized";

// What the synchronisation step of a mapping output port does in a port state: the proxy
// generation mode, the revive options and whether the target is verified afterwards.
struct TQZMappingSyncLevels {
  TQZGenerateProxyMode generation;
  TQZReviveOptions options;
  bool verify;
};

// The levels of port states 0 to 3; false for any other state (the step then does nothing).
bool DecodeMappingSyncState(uint8_t state, TQZMappingSyncLevels& levels);

// ---------------------------------------------------------------------------------------
// Ports.

class TQZCustomModelEnginePort : public TQZCustomReferencedContainedObject {
  QZ_CLASS(TQZCustomModelEnginePort, TQZCustomReferencedContainedObject)

 public:
  // controller: the engine (the port is contained in it and counted through it).
  explicit TQZCustomModelEnginePort(IUnknown* controller) noexcept
      : TQZCustomReferencedContainedObject(controller) {}

  bool SyncRequired() const noexcept { return fSyncRequired.load(std::memory_order_acquire); }

  // The type of the port kind's main interface; every kind answers its own.
  virtual const TQZTypeInfo* PortInterfaceType() const = 0;
  // The interface information of that type (the registry's one object per type), kept once
  // it was asked for; the port answers it for IQZInterfaceInfo and its kind's info interface.
  Ref<IQZInterfaceInfo> GetPortInfo();

 protected:
  // Answers IQZInterfaceInfo and infoIid with the port information.
  HRESULT QueryPortInfo(const TGUID& iid, const TGUID& infoIid, void** obj) noexcept;
  // Runs before SyncRequired is set by a change of the bound port (or Invalidate).
  virtual void SocketChanged() {}
  // One synchronisation step; Keep false reports that the port is in step.
  virtual void DoSync(uint8_t /*state*/, bool& /*keep*/) {}
  void SetSyncRequired(bool value) noexcept { fSyncRequired.store(value); }
  // Subscribes to the port's changes; the new subscription replaces any earlier one.
  void SubscribeSocket(IQZModelSocket* socket);
  void UnsubscribeSocket() noexcept;
  virtual void OnSocketChange(bool marked) = 0;
  void DoDispose() override;

  std::mutex fLock;  // fReference, fCookie

 private:
  static void SocketChangeHandler(void* target, bool marked);
  Ref<IQZDelegateConnectionCookie> fCookie;
  std::atomic<IQZInterfaceInfo*> fPortInfo{nullptr};  // counted
  std::atomic<bool> fSyncRequired{true};
};

class TQZModelEngineInputPort
    : public TQZImplements<TQZCustomModelEnginePort, IQZModelEngineInputPort> {
  QZ_CLASS(TQZModelEngineInputPort, TQZCustomModelEnginePort)

 public:
  using TSyncEvent = std::function<void(uint8_t state, bool& keep)>;
  using TQZImplements::TQZImplements;

  // The event the default synchronisation step calls (nothing when unassigned).
  void SetOnSyncToInside(TSyncEvent event) { fOnSyncToInside = std::move(event); }

  Ref<IQZModelSocket> get_Socket() override;
  Ref<IQZModelInputSocket> GetInputSocket() override;
  bool get_SyncRequired() override { return SyncRequired(); }
  // The port's typed input reference (nil when it offers none), then InitializeInput.
  void Initialize(IQZModelSocketReference* ASocket) override;
  // Publishes the reference once: another live port raises "The input port already
  // initialized"; a gone port's reference is replaced. Then subscribes to its changes.
  void InitializeInput(IQZModelInputSocketReference* ASocket) override;
  // The bound port's Verify (nothing without one).
  void Verify() override;
  void SyncToInside(uint8_t State) override;

  Ref<IQZReference> GetReference() override;
  Ref<IQZModelEngineInputPortReference> GetPortReference();
  const TQZTypeInfo* PortInterfaceType() const override {
    return TypeInfoOf<IQZModelEngineInputPort>();
  }

 protected:
  void DoSync(uint8_t state, bool& keep) override;
  void OnSocketChange(bool marked) override;
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

 private:
  Ref<IQZModelInputSocketReference> fReference;
  TSyncEvent fOnSyncToInside;
};

class TQZModelEngineOutputPort
    : public TQZImplements<TQZCustomModelEnginePort, IQZModelEngineOutputPort> {
  QZ_CLASS(TQZModelEngineOutputPort, TQZCustomModelEnginePort)

 public:
  using TQZImplements::TQZImplements;

  Ref<IQZModelSocket> get_Socket() override;
  Ref<IQZModelOutputSocket> GetOutputSocket() override;
  bool get_SyncRequired() override { return SyncRequired(); }
  void Initialize(IQZModelSocketReference* ASocket) override;
  // As the input port's, with "The output port already initialized".
  void InitializeOutput(IQZModelOutputSocketReference* ASocket) override;
  void Verify() override;
  // The port is marked around the step.
  void SyncToOutside(uint8_t State) override;
  // SocketChanged, SyncRequired set, then the bound port's Invalidate. The outermost call opens
  // one invalidation: a port reached again by the changes it sets off (a chain below a port
  // hears of it along more than one path per node) is already invalid and is left alone.
  void Invalidate() override;

  Ref<IQZReference> GetReference() override;
  Ref<IQZModelEngineOutputPortReference> GetPortReference();
  const TQZTypeInfo* PortInterfaceType() const override {
    return TypeInfoOf<IQZModelEngineOutputPort>();
  }

 protected:
  // Changes reported while the port is marked are the port's own and ignored.
  void OnSocketChange(bool marked) override;
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

 private:
  Ref<IQZModelOutputSocketReference> fReference;
  // The invalidation that last reached the port (0: none).
  std::atomic<uint64_t> fInvalidation{0};
};

class TQZModelEngineInputPortReference
    : public TImplements<TQZCustomReference, IQZModelEngineInputPortReference> {
  QZ_CLASS(TQZModelEngineInputPortReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZModelEngineInputPort> GetInputPortTarget() override {
    return TryGetTarget().As<IQZModelEngineInputPort>();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZModelEngineInputPortReference*>(this));
  }
};

class TQZModelEngineOutputPortReference
    : public TImplements<TQZCustomReference, IQZModelEngineOutputPortReference> {
  QZ_CLASS(TQZModelEngineOutputPortReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZModelEngineOutputPort> GetOutputPortTarget() override {
    return TryGetTarget().As<IQZModelEngineOutputPort>();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZModelEngineOutputPortReference*>(this));
  }
};

// Connection ports: the connection the bound port received or publishes (nil without one, or
// for a port of another kind).
class TQZConnectionEngineInputPort
    : public TQZImplementsForwarding<TQZModelEngineInputPort, TQZForwards<IQZModelEngineInputPort>,
                                     IQZConnectionEngineInputPort> {
  QZ_CLASS(TQZConnectionEngineInputPort, TQZModelEngineInputPort)

 public:
  using TQZForward::TQZForward;
  const TQZTypeInfo* PortInterfaceType() const override {
    return TypeInfoOf<IQZConnectionEngineInputPort>();
  }
  Ref<IQZConnection> get_Connection() override;
};

class TQZConnectionEngineOutputPort
    : public TQZImplementsForwarding<TQZModelEngineOutputPort,
                                     TQZForwards<IQZModelEngineOutputPort>,
                                     IQZConnectionEngineOutputPort> {
  QZ_CLASS(TQZConnectionEngineOutputPort, TQZModelEngineOutputPort)

 public:
  using TQZForward::TQZForward;
  const TQZTypeInfo* PortInterfaceType() const override {
    return TypeInfoOf<IQZConnectionEngineOutputPort>();
  }
  Ref<IQZConnection> get_Connection() override;
};

// The tuned variables of a tune-variables port (IQZTuneVariablesSocket).
class TQZTuneVariablesEngineInputPort
    : public TQZImplementsForwarding<TQZModelEngineInputPort, TQZForwards<IQZModelEngineInputPort>,
                                     IQZTuneVariablesEnginePort> {
  QZ_CLASS(TQZTuneVariablesEngineInputPort, TQZModelEngineInputPort)

 public:
  using TQZForward::TQZForward;
  const TQZTypeInfo* PortInterfaceType() const override {
    return TypeInfoOf<IQZTuneVariablesEnginePort>();
  }
  Ref<IQZTuneVariables> get_TuneVariables() override;
  Ref<IQZTuneVariableItems> get_TuneVariableItems() override;
};

// The variables a variables output port (IQZVariablesOutputSocket) publishes.
class TQZVariablesEngineOutputPort
    : public TQZImplementsForwarding<TQZModelEngineOutputPort,
                                     TQZForwards<IQZModelEngineOutputPort>,
                                     IQZVariablesEngineOutputPort> {
  QZ_CLASS(TQZVariablesEngineOutputPort, TQZModelEngineOutputPort)

 public:
  using TQZForward::TQZForward;
  const TQZTypeInfo* PortInterfaceType() const override {
    return TypeInfoOf<IQZVariablesEngineOutputPort>();
  }
  Ref<IQZVariables> get_Variables() override;
};

// Variables mapping ports: the derived variables their bound port publishes (nil for a port of
// another kind or without one), which the engine regenerates and maps onto their description
// when it broadcasts a port state:
//
//     State  generation       synchronisation    Verify
//       0    gpmGenerate       {}                  -
//       1    gpmFastGenerate   {}                  -
//       2    gpmGenerate       {roCanRaiseError}   yes
//       3    gpmReviveLinks    {}                  -        any other State: nothing
//
// The synchronisation assigns the default usages when the state is 0 or 1 and the variables
// are still empty; what it leaves unrestored keeps SyncRequired set.
class TQZVariablesMappingEngineOutputPort
    : public TQZImplementsForwarding<TQZModelEngineOutputPort,
                                     TQZForwards<IQZModelEngineOutputPort>,
                                     IQZVariablesMappingEngineOutputPort> {
  QZ_CLASS(TQZVariablesMappingEngineOutputPort, TQZModelEngineOutputPort)

 public:
  using TQZForward::TQZForward;
  const TQZTypeInfo* PortInterfaceType() const override {
    return TypeInfoOf<IQZVariablesMappingEngineOutputPort>();
  }
  // TargetVariables' description.
  Ref<IQZDeriveProxyVariableInfos> get_SourceVariables() override;
  // The bound port's output as derived variables.
  Ref<IQZDerivedVariables> get_TargetVariables() override;

 protected:
  // What the bound port publishes (nil without a port).
  virtual Ref<IUnknown> OutputObject();
  void DoSync(uint8_t state, bool& keep) override;
};

// The same port that also answers its bound port as a derived-variables port.
class TQZDerivedVariablesMappingEngineOutputPort
    : public TQZImplementsForwarding<TQZVariablesMappingEngineOutputPort,
                                     TQZForwards<IQZVariablesMappingEngineOutputPort>,
                                     IQZDerivedVariablesMappingEngineOutputPort> {
  QZ_CLASS(TQZDerivedVariablesMappingEngineOutputPort, TQZVariablesMappingEngineOutputPort)

 public:
  using TQZForward::TQZForward;
  const TQZTypeInfo* PortInterfaceType() const override {
    return TypeInfoOf<IQZDerivedVariablesMappingEngineOutputPort>();
  }
  Ref<IQZDerivedVariables> get_DerivedVariables() override { return get_TargetVariables(); }
  Ref<IQZDerivedVariablesOutputSocket> GetDerivedVariablesSocket() override;
};

// ---------------------------------------------------------------------------------------
// Port items: named like port items ("Port" in messages, generated names "Port"); the GUID
// of a name is the version 3 GUID of the upper-cased name without a namespace. Items hold
// their ports weakly.

class TQZModelEnginePortItem : public TQZNamedGuidedCollectionItem {
  QZ_CLASS(TQZModelEnginePortItem, TQZNamedGuidedCollectionItem)

 public:
  std::string_view ItemTypeName() const override { return "Port"; }
  TGUID GuidFromKey(std::string_view key) const override;
  virtual Ref<IQZModelEnginePort> GetPort() const = 0;
  // Stores the port's typed reference (nil clears it).
  virtual void SetPort(IUnknown* port) = 0;
  // The bound port of the item's port; nil without either.
  Ref<IQZModelSocket> PortSocket() const;
  // The object of the engine port the item holds; nil without one.
  TQZObject* PortObject() const;
};

class TQZModelEngineInputPortItem
    : public TQZImplementsForwarding<TQZModelEnginePortItem,
                                     TQZForwards<IQZNamedGuidedCollectionItem>,
                                     IQZModelEngineInputPortItem> {
  QZ_CLASS(TQZModelEngineInputPortItem, TQZModelEnginePortItem)

 public:
  Ref<IQZModelEnginePort> GetPort() const override;
  void SetPort(IUnknown* port) override;
  Ref<IQZModelEnginePort> get_Port() override { return GetPort(); }
  Ref<IQZModelEngineInputPort> GetInputPort() override;

 private:
  Ref<IQZModelEngineInputPortReference> fPortReference;
};

class TQZModelEngineOutputPortItem
    : public TQZImplementsForwarding<TQZModelEnginePortItem,
                                     TQZForwards<IQZNamedGuidedCollectionItem>,
                                     IQZModelEngineOutputPortItem> {
  QZ_CLASS(TQZModelEngineOutputPortItem, TQZModelEnginePortItem)

 public:
  Ref<IQZModelEnginePort> GetPort() const override;
  void SetPort(IUnknown* port) override;
  Ref<IQZModelEnginePort> get_Port() override { return GetPort(); }
  Ref<IQZModelEngineOutputPort> GetOutputPort() override;

 private:
  Ref<IQZModelEngineOutputPortReference> fPortReference;
};

// What SyncWithSocketItems asks of its engine: create (0), deleted (1), moved (2), changed (3).
enum class TQZEnginePortAction : uint8_t { Create = 0, Deleted = 1, Moved = 2, Changed = 3 };
struct TQZEnginePortCallbackRecord {
  Ref<IQZModelSocket> Socket;  // Create: the port to make an engine port for
  Ref<IUnknown> Port;          // Create: the engine port made
  bool IsNew = false;          // Create: the item is new
  int32_t FormerIndex = -1;    // Moved: where the item stood
};
using TQZEnginePortCallback =
    std::function<void(int32_t index, TQZEnginePortAction action, TQZEnginePortCallbackRecord&)>;

class TQZModelEnginePortItems : public TQZNamedGuidedCollection {
  QZ_CLASS(TQZModelEnginePortItems, TQZNamedGuidedCollection)

 public:
  using TQZNamedGuidedCollection::TQZNamedGuidedCollection;

  TQZCollectionOptions Options() const override { return {coIdentifiers}; }
  std::string ItemBaseName() const override { return "Port"; }

  TQZModelEnginePortItem* PortItemObjectAt(int32_t index) const {
    return static_cast<TQZModelEnginePortItem*>(GetItem(index));
  }
  // Appends an item named name (GUID from the name), shown as displayName, holding port.
  TQZModelEnginePortItem* AddPortItem(std::string_view name, std::string_view displayName,
                                      IUnknown* port);
  // The item whose port's bound port is that very object; the item at hintIndex first.
  TQZModelEnginePortItem* FindItemBySocketObject(IQZModelSocket* socket, int32_t hintIndex) const;

  // Keeps the items in step with socketItems (see docs/model.md). Creating a port for an item
  // without one needs callback: without it such an item raises "PortCallback parameter of
  // SyncWithSocketItems method must be initialized" (the update is closed).
  void SyncWithSocketItems(IQZModelSocketItems* socketItems, const TQZEnginePortCallback& callback,
                           bool matchBySocket, bool matchByGuid);

 private:
  void CreateItemPort(int32_t index, TQZModelEnginePortItem* item, IQZModelSocket* socket,
                      bool isNew, const TQZEnginePortCallback& callback);
};

// The engine port items of one side (Intf, a descendant of IQZModelEnginePortItems): the
// collection's members answered as the named collection answers them, the port-item lookups
// over the items.
template <class Intf>
class TQZModelEnginePortItemsOf
    : public TQZForwarding<TQZImplements<TQZModelEnginePortItems, Intf>,
                           TQZForwardTo<TQZNamedGuidedCollection, IQZNamedGuidedCollection>> {
  using Inherited = TQZForwarding<TQZImplements<TQZModelEnginePortItems, Intf>,
                                  TQZForwardTo<TQZNamedGuidedCollection, IQZNamedGuidedCollection>>;

 public:
  using Inherited::Inherited;
  Ref<IQZModelEnginePortItem> PortItemAt(int32_t Index) override {
    return QueryItemInterface<IQZModelEnginePortItem>(this->PortItemObjectAt(Index));
  }
  Ref<IQZModelEnginePortItem> FindPortItemByName(std::string_view Name) override {
    return QueryItemInterface<IQZModelEnginePortItem>(this->FindItemByNameInternal(Name));
  }
  Ref<IQZModelEnginePortItem> PortItemByName(std::string_view Name) override {
    return QueryItemInterface<IQZModelEnginePortItem>(this->GetItemByName(Name));
  }
  Ref<IQZModelEnginePortItem> FindPortItemByGuid(const TGUID& Guid) override {
    return QueryItemInterface<IQZModelEnginePortItem>(this->FindItemByGuidInternal(Guid));
  }
  Ref<IQZModelEnginePortItem> PortItemByGuid(const TGUID& Guid) override {
    return QueryItemInterface<IQZModelEnginePortItem>(this->GetItemByGuid(Guid));
  }
  Ref<IQZModelEnginePortItem> FindItemBySocket(IQZModelSocket* Socket, int32_t HintIndex) override {
    return QueryItemInterface<IQZModelEnginePortItem>(
        this->FindItemBySocketObject(Socket, HintIndex));
  }
};

class TQZModelEngineInputPortItems
    : public TQZModelEnginePortItemsOf<IQZModelEngineInputPortItems> {
  QZ_CLASS(TQZModelEngineInputPortItems, TQZModelEnginePortItems)

 public:
  explicit TQZModelEngineInputPortItems(TQZObject* owner = nullptr) noexcept
      : TQZModelEnginePortItemsOf(owner, ItemClassOf<TQZModelEngineInputPortItem>()) {}

  Ref<IQZModelEngineInputPortItem> InputPortItemAt(int32_t Index) override;
  Ref<IQZModelEngineInputPortItem> FindInputPortItemByName(std::string_view Name) override;
  Ref<IQZModelEngineInputPortItem> InputPortItemByName(std::string_view Name) override;
};

class TQZModelEngineOutputPortItems
    : public TQZModelEnginePortItemsOf<IQZModelEngineOutputPortItems> {
  QZ_CLASS(TQZModelEngineOutputPortItems, TQZModelEnginePortItems)

 public:
  explicit TQZModelEngineOutputPortItems(TQZObject* owner = nullptr) noexcept
      : TQZModelEnginePortItemsOf(owner, ItemClassOf<TQZModelEngineOutputPortItem>()) {}

  Ref<IQZModelEngineOutputPortItem> OutputPortItemAt(int32_t Index) override;
  Ref<IQZModelEngineOutputPortItem> FindOutputPortItemByName(std::string_view Name) override;
  Ref<IQZModelEngineOutputPortItem> OutputPortItemByName(std::string_view Name) override;
};

// Module initialisation: the interface information of the input and output port kinds; the
// finaliser takes it out again.
void RegisterModelEnginePorts();
void FinalizeModelEnginePorts() noexcept;

}  // namespace qz
