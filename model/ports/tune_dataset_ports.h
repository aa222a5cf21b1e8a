// Tuned table input ports: the ports through which a node takes a table from upstream. Each
// owns a tuned data source (model/ports/tune_data_source.h): the node's tuned column definitions,
// which live, are edited and are stored with the port, matched to the columns of the linked
// table whenever data arrives. The port's status follows the tuned source's configuration, its
// activation bracket opens the source, its configuration bracket configures it, and every
// change of the source is a change of the port:
//
//   kind                  tuned source            column vendor (without one set)
//   tune data source      TQZTuneDataSource       shared TQZCommonTuneColumnDefsVendor
//   tune-norm (learners)  TQZTuneNormDataSource   shared TQZCommonTuneNormColumnDefsVendor
//   boundary "Table"      TQZTuneDataSource       shared TQZInputColumnDefsVendor (always)
//
//     Ref<IQZTuneDataSourceSocketDefVendor> v;   // from the input definition vendors locator
//     auto def = v->GetTuneDataSourceSocketDefFactory()->CreateTuneDataSourceSocketDef();
//     def->set_Optional(true);                   // optional and minor together
//     ... the port items create the port through the mapping locator and Initialize it ...
//     port->set_Input(upstreamTable.get());      // never configured: one definition per column
//     Ref<IQZTuneDataSource> tuned = port.As<IQZTuneDataSourceSocket>()->get_TuneDataSource();
//
// The engine hands its own column vendor to the port through a vendor coupler (the port's
// IQZTuneColumnDefsVendorCouplerSlot, IQZTuneNormColumnDefsVendorCouplerSlot for the tune-norm
// kind). The slot is an object of its own, made on first request and published once, because
// its set_Input (the engine's vendor) is not the port's (the link).
//
// RegisterTuneDataSetInputSockets registers the three definition vendors, the three port
// vendors (each serving the definition vendor of its kind), the two coupler definition vendors
// and the two coupler vendors, and the configuration types of the ports.
#pragma once

#include <atomic>
#include <mutex>
#include <string_view>
#include <utility>

#include "config/persist_helpers.h"
#include "core/base/interfaces.h"
#include "core/events/delegates.h"
#include "core/text/format.h"
#include "core/threads/atomics.h"
#include "data/table/column_types.h"
#include "model/couplers/coupler_defs.h"
#include "model/couplers/couplers.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"
#include "model/ports/output_socket_types.h"
#include "model/ports/port_defs.h"
#include "model/ports/port_families.h"
#include "model/ports/ports.h"
#include "model/ports/tune_data_source.h"
#include "model/vendors/column_vendors.h"

namespace qz {

inline constexpr TQZMessage<0> SFunctionalityNotImplemented = "This functionality not implemented";

// The context usage types of a tune port that names no vendor: every context usage type but
// cutUnspecified, cutUseless, cutExcluded and cutUsed (65512).
inline constexpr TQZContextUsageTypes kTuneSocketContextUsageTypes =
    TQZContextUsageTypes::FromBits(65512);

// The column properties a user may edit on a tune port: 415, with fpUsageType (479) when the
// column vendor lets the usage type be configured.
inline constexpr TQZFieldProperties kEditableTuneColumnProperties =
    kEditableUnspecifiedColumnProperties;
inline constexpr TQZFieldProperties kEditableConfigurableTuneColumnProperties{
    fpName, fpDisplayName, fpDataType, fpDataKind, fpSize, fpUsageType, fpIndex, fpID};
static_assert(kEditableConfigurableTuneColumnProperties.Bits() == 479);

// ---------------------------------------------------------------------------------------
// Definitions.

// The base of the tune input definitions (tables and trees): Optional is spMinor and sets or
// clears spOptional and spMinor together; the automatic synchronisation flag (true at first);
// the defaults of the shared vendor a definition without a vendor of its own answers.
class TQZTuneInputSocketDef : public TQZModelInputSocketDef {
  QZ_CLASS(TQZTuneInputSocketDef, TQZModelInputSocketDef)

 public:
  using TQZModelInputSocketDef::TQZModelInputSocketDef;

  bool get_Optional() override { return get_SocketParameters().Contains(spMinor); }
  void set_Optional(bool Value) override {
    SetParameter(spOptional, Value);
    SetParameter(spMinor, Value);
  }
  bool AutoSync() const noexcept { return fAutoSync.load(); }
  void SetAutoSync(bool value) noexcept { fAutoSync.store(value); }

  // The key of the shared vendor of a definition that was given none.
  virtual TQZContextUsageTypes DefaultValidContextUsageTypes() const {
    return kTuneSocketContextUsageTypes;
  }
  virtual bool DefaultUsageTypeConfigurable() const { return true; }

 private:
  std::atomic<bool> fAutoSync{true};
};

// A stored vendor of a definition, read and written under a lock.
template <Interface V>
class TQZLockedVendor {
 public:
  Ref<V> Get() const {
    std::lock_guard lock(fLock);
    return fVendor;
  }
  void Set(Ref<V> vendor) {
    std::lock_guard lock(fLock);
    fVendor = std::move(vendor);
  }

 private:
  mutable std::mutex fLock;
  Ref<V> fVendor;
};

// A tune input definition of a data source whose port tunes its columns: it answers Builder
// and keeps a column vendor of interface Vendor (stored under a lock, nil while none was set);
// Initialize takes the inherited parameters, then the vendor (as the source reports it, so a
// source with the default stores the shared default) and AutoSyncColumns of a source answering
// DefIntf (another object fails with the interface error after the parameters were taken). The
// kind writes get_ColumnDefsVendor: the stored vendor, else its shared default (not stored).
template <Interface Builder, Interface DefIntf, Interface Vendor>
class TQZTuneColumnsSocketDefOf
    : public TQZImplementsForwarding<TQZTuneInputSocketDef,
                                     TQZForwards<IQZModelInputSocketDefBuilder>, Builder> {
  using Inherited = TQZImplementsForwarding<TQZTuneInputSocketDef,
                                            TQZForwards<IQZModelInputSocketDefBuilder>, Builder>;

 public:
  using Inherited::Inherited;

  bool get_AutoSyncColumns() override { return this->AutoSync(); }
  void set_AutoSyncColumns(bool Value) override { this->SetAutoSync(Value); }
  void set_ColumnDefsVendor(Vendor* Value) override { fVendor.Set(Ref<Vendor>(Value)); }
  void Initialize(IUnknown* AObject) override {
    TQZTuneInputSocketDef::Initialize(AObject);
    Ref<DefIntf> source = QueryInterfaceOrRaise<DefIntf>(AObject);
    if (!source) return;
    fVendor.Set(source->get_ColumnDefsVendor());
    this->SetAutoSync(source->get_AutoSyncColumns());
  }
  const TQZTypeInfo* InputIntfType() const override { return TypeInfoOf<IQZDataSource>(); }
  // The stored vendor (nil while none was set).
  Ref<Vendor> StoredColumnDefsVendor() const { return fVendor.Get(); }

 protected:
  void DoDispose() override {
    fVendor.Set(nullptr);
    Inherited::DoDispose();
  }

 private:
  TQZLockedVendor<Vendor> fVendor;
};

class TQZTuneDataSourceSocketDef
    : public TQZTuneColumnsSocketDefOf<IQZTuneDataSourceSocketDefBuilder,
                                       IQZTuneDataSourceSocketDef, IQZTuneColumnDefsVendor> {
  QZ_CLASS(TQZTuneDataSourceSocketDef, TQZTuneInputSocketDef)

 public:
  using TQZTuneColumnsSocketDefOf::TQZTuneColumnsSocketDefOf;
  // Without a stored vendor the shared common tune vendor of DefaultValidContextUsageTypes and
  // DefaultUsageTypeConfigurable.
  Ref<IQZTuneColumnDefsVendor> get_ColumnDefsVendor() override;
};

class TQZTuneNormDataSourceSocketDef
    : public TQZTuneColumnsSocketDefOf<IQZTuneNormDataSourceSocketDefBuilder,
                                       IQZTuneNormDataSourceSocketDef,
                                       IQZTuneNormColumnDefsVendor> {
  QZ_CLASS(TQZTuneNormDataSourceSocketDef, TQZTuneInputSocketDef)

 public:
  using TQZTuneColumnsSocketDefOf::TQZTuneColumnsSocketDefOf;
  // Without a stored vendor the shared TQZCommonTuneNormColumnDefsVendor of the defaults.
  Ref<IQZTuneNormColumnDefsVendor> get_ColumnDefsVendor() override;
};

// The column vendor of the boundary "Table" input: the common tune vendor, except that a usage
// type other than utUnspecified admits every data type but dtNone (dtValid, 126) and every data
// kind (dkAll).
class TQZInputColumnDefsVendor : public TQZCommonTuneColumnDefsVendor {
  QZ_CLASS(TQZInputColumnDefsVendor, TQZCommonTuneColumnDefsVendor)

 public:
  using TQZCommonTuneColumnDefsVendor::TQZCommonTuneColumnDefsVendor;
  void GetColumnConstraints(TQZUsageType usageType, TQZDataTypes& dataTypes,
                            TQZDataKinds& dataKinds) override;
};

// The shared boundary input vendor of the key ({cutUnspecified, cutUsed}, true for the port):
// one instance per key, in the shared cache of the column vendors.
Ref<IQZTuneColumnDefsVendor> FindInputColumnDefsVendor(TQZContextUsageTypes validContextUsageTypes,
                                                       bool usageTypeConfigurable);

// The definition of the boundary "Table" input: constructed with the shared
// TQZInputColumnDefsVendor of ({cutUnspecified, cutUsed}, true) stored.
class TQZInputDataSourceSocketDef
    : public TQZImplementsForwarding<TQZTuneDataSourceSocketDef,
                                     TQZForwards<IQZTuneDataSourceSocketDefBuilder>,
                                     IQZInputDataSourceSocketDefBuilder> {
  QZ_CLASS(TQZInputDataSourceSocketDef, TQZTuneDataSourceSocketDef)

 public:
  TQZInputDataSourceSocketDef(IQZModelInputSocketDefVendor* vendor, IQZInterfacesScope* context);
  TQZContextUsageTypes DefaultValidContextUsageTypes() const override { return cutCommon; }
};

// ---------------------------------------------------------------------------------------
// Definition vendors. Each answers its kind's factory (whose creation method answers the
// kind's builder) and vendor interfaces.

class TQZTuneDataSourceSocketDefVendor
    : public TQZSocketDefVendorOf<TQZTuneDataSourceSocketDef, TQZModelInputSocketDefVendor,
                                  IQZTuneDataSourceSocketDefBuilder,
                                  IQZTuneDataSourceSocketDefFactory,
                                  IQZTuneDataSourceSocketDefVendor> {
  QZ_CLASS(TQZTuneDataSourceSocketDefVendor, TQZModelInputSocketDefVendor)

 public:
  Ref<IQZTuneDataSourceSocketDefFactory> GetTuneDataSourceSocketDefFactory() override {
    return OwnFactory();
  }
  Ref<IQZTuneDataSourceSocketDefBuilder> CreateTuneDataSourceSocketDef() override {
    return NewBuilder();
  }
};

// Also answers IQZTuneDataSourceSocketDefVendor, whose class factory it refuses ("This
// functionality not implemented").
class TQZTuneNormDataSourceSocketDefVendor
    : public TQZSocketDefVendorOf<
          TQZTuneNormDataSourceSocketDef, TQZModelInputSocketDefVendor,
          IQZTuneNormDataSourceSocketDefBuilder, IQZTuneNormDataSourceSocketDefFactory,
          IQZTuneNormDataSourceSocketDefVendor, IQZTuneDataSourceSocketDefVendor> {
  QZ_CLASS(TQZTuneNormDataSourceSocketDefVendor, TQZModelInputSocketDefVendor)

 public:
  Ref<IQZTuneNormDataSourceSocketDefFactory> GetTuneNormDataSourceSocketDefFactory() override {
    return OwnFactory();
  }
  Ref<IQZTuneNormDataSourceSocketDefBuilder> CreateTuneNormDataSourceSocketDef() override {
    return NewBuilder();
  }
  // "This functionality not implemented".
  Ref<IQZTuneDataSourceSocketDefFactory> GetTuneDataSourceSocketDefFactory() override;
};

// The outer "Table" port of a nested workflow's boundary: caption "Table", spInside and
// spOutside, paired on both sides with the inner "Table" port (IQZOutputDataSourceSocketDefVendor),
// so the inside and outside input definition mapping locators hold it under that GUID.
class TQZInputDataSourceSocketDefVendor
    : public TQZBoundarySocketDefVendor<
          TQZSocketDefVendorOf<TQZInputDataSourceSocketDef, TQZTuneDataSourceSocketDefVendor,
                               IQZInputDataSourceSocketDefBuilder,
                               IQZInputDataSourceSocketDefFactory,
                               IQZInputDataSourceSocketDefVendor>,
          IQZOutputDataSourceSocketDefVendor> {
  QZ_CLASS(TQZInputDataSourceSocketDefVendor, TQZTuneDataSourceSocketDefVendor)

 public:
  Ref<IQZTuneDataSourceSocketDefFactory> GetTuneDataSourceSocketDefFactory() override {
    return Ref<IQZTuneDataSourceSocketDefFactory>(
        static_cast<IQZInputDataSourceSocketDefFactory*>(this));
  }
  Ref<IQZInputDataSourceSocketDefFactory> GetInputDataSourceSocketDefFactory() override {
    return OwnFactory();
  }
  Ref<IQZInputDataSourceSocketDefBuilder> CreateInputDataSourceSocketDef() override {
    return NewBuilder();
  }
  std::string GetCaption() override { return "Table"; }
};

// ---------------------------------------------------------------------------------------
// The vendor-coupler slot of a tune port.

// The four slot interfaces every vendor-coupler slot derives from.
bool IsVendorCouplerSlotAncestor(const TGUID& iid) noexcept;

// A tune port's vendor-coupler slot: an object of its own, contained in the port (a reference
// to it keeps the port alive, and the port frees it last), that answers the slot interfaces
// the port takes (Port::TakesVendorSlot) and hands every other query to the port. Its
// set_Input goes to the port's SetVendorInput.
template <class Port, Interface... Slots>
class TQZTuneSocketVendorSlot : public TQZImplements<TQZContainedObject, Slots...> {
  using Inherited = TQZImplements<TQZContainedObject, Slots...>;
  QZ_CLASS(TQZTuneSocketVendorSlot, TQZContainedObject)

 public:
  explicit TQZTuneSocketVendorSlot(Port* port) noexcept
      : Inherited(port->GetUnknownEntry()), fPort(port) {}
  void set_Input(IUnknown* AInput) override { fPort->SetVendorInput(AInput); }

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override {
    if (fPort->TakesVendorSlot(iid)) return Inherited::DoQueryInterface(iid, obj);
    return fPort->GetUnknownEntry()->QueryInterface(iid, obj);
  }

 private:
  Port* fPort;  // the controller
};

// ---------------------------------------------------------------------------------------
// The tuned input ports' base.

// A tuned input port of a family: it owns its tuned object (made by the creation function with
// the port as its controller, contained in it: a reference to the object keeps the port alive;
// its change event reaches the port; its scope a child of the port's) and drives it through
// the port's brackets; its vendor-coupler slot (Traits::TSlot<Port>, taking the interface
// Traits::TSlotIntf and the slot interfaces it derives from) is made on first request. The
// family's traits:
//
//   TObject                          the tuned object's class
//   TSlotIntf, TSlot<Port>           the slot interface and the slot class
//   kElement                         the name of the child element the object is stored in
//   MainInterface(o)                 the plug (get_Output)
//   HasInput(o), Synchronize(o)      whether it has an input; its synchronisation before the
//                                    activation checks and the configuration bracket
//   UsesData(o, params)              whether a port with an input is to use it in the brackets
//   ConfiguredWithoutInput(params)   whether a port of these parameters without an input is
//                                    configured
template <class Traits, Interface... Intfs>
class TQZTunedInputSocket
    : public TQZImplementsForwarding<TQZModelInputSocket, TQZForwards<IQZModelInputSocket>,
                                     Intfs...> {
  using Inherited =
      TQZImplementsForwarding<TQZModelInputSocket, TQZForwards<IQZModelInputSocket>, Intfs...>;

 public:
  using TObject = typename Traits::TObject;
  using TSlot = typename Traits::template TSlot<TQZTunedInputSocket>;
  // Makes the tuned object of the kind contained in the port (controller: the port; no owner).
  using TCreateObject = TObject* (*)(IUnknown* controller);

  TQZTunedInputSocket(IQZModelInputSocketVendor* vendor, TCreateObject create) : Inherited(vendor) {
    fObject = create(this->GetUnknownEntry());
    try {
      AdviseMethod(fObject->get_OnChange().get(),
                   MakeNotifyMethod<&TQZTunedInputSocket::ObjectChanged>(this),
                   fChangeSubscription);
      if (TQZInterfacesScope* scope = fObject->GetScope()) {
        InitializeChildScope(this->get_Scope().get(), scope->AsScope());
      }
    } catch (...) {
      ReleaseObject();
      throw;
    }
  }
  ~TQZTunedInputSocket() override {
    ReleaseObject();
    // Freed last: a reference to the slot keeps the port, so none is left by now.
    if (TSlot* slot = fSlot.exchange(nullptr)) slot->Free();
  }

  // The plug of the component's socket coupler: the tuned object's main interface (nil once
  // disposed).
  Ref<IUnknown> get_Output() override {
    return fObject ? Ref<IUnknown>(Traits::MainInterface(fObject)) : nullptr;
  }

  // The owned tuned object (nil once disposed).
  TObject* OwnedObject() const noexcept { return fObject; }
  // Whether the object is to be used in the brackets: not for an optional port without an
  // input, nor where the family's UsesData refuses.
  bool CanUseData() {
    if (!fObject) return false;
    const TQZSocketParameters params = this->get_SocketParameters();
    const bool hasInput = Traits::HasInput(fObject);
    if (params.Contains(spOptional) && !hasInput) return false;
    return Traits::UsesData(fObject, params, hasInput);
  }

  // The vendor-coupler slot: whether the port takes a slot interface (the kind's slot and the
  // slot interfaces it derives from), and what the slot's set_Input gives.
  virtual bool TakesVendorSlot(const TGUID& iid) const noexcept {
    return iid == Traits::TSlotIntf::IID || IsVendorCouplerSlotAncestor(iid);
  }
  virtual void SetVendorInput(IUnknown* AInput) = 0;
  // The slot, made on first request and published once (of threads asking at once all get the
  // one kept, the others' are released); nil once disposed.
  Ref<IUnknown> VendorSlot() {
    if (this->IsDisposed()) return nullptr;
    TSlot* slot = fSlot.load(std::memory_order_acquire);
    if (!slot) {
      PublishOnce(fSlot, New<TSlot>(this), [](TSlot* loser) { loser->Free(); });
      slot = fSlot.load(std::memory_order_acquire);
    }
    return slot ? Ref<IUnknown>(slot->GetUnknownEntry()) : nullptr;
  }

  // The child element Traits::kElement: required when loading; the loaded definitions are
  // those of the input the stored link names.
  void LoadTunedObject(IQZConfigReaderElement* parent) {
    if (!fObject) return;  // disposed
    LoadObject(parent, static_cast<IQZConfigPersist*>(fObject), Traits::kElement);
    fUnlinked.store(false);
    fObject->ForgetReplacedInput();
  }
  void SaveTunedObject(IQZConfigWriterElement* parent) {
    if (fObject) SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(fObject), Traits::kElement);
  }

 protected:
  // Notes the input given in place of previous (nil: unlinked). True when it replaces another
  // one, now or after the port was unlinked from one since its load: the user chose a new input,
  // whose items the definitions follow.
  template <class I>
  bool NoteInput(I* previous, I* input) {
    const bool replaced =
        input && (fUnlinked.load() || (previous && !SameInstance(previous, input)));
    if (input) {
      fUnlinked.store(false);
    } else if (previous) {
      fUnlinked.store(true);
    }
    return replaced;
  }

  // Configured for a port without an input whose parameters the family names; otherwise the
  // tuned object's state.
  TQZModelSocketConfigState GetConfigState() override {
    if (!fObject) return TQZModelSocketConfigState::NotConfigured;
    if (Traits::ConfiguredWithoutInput(this->get_SocketParameters()) &&
        !Traits::HasInput(fObject)) {
      return TQZModelSocketConfigState::Configured;
    }
    return ConfigStateOf(fObject->GetConfigurableState());
  }
  // The base step, then (when CanUseData) the tuned object's activation step.
  void Execute(IUnknown* context) override {
    Inherited::Execute(context);
    if (CanUseData()) fObject->GetOperationBrackets()->ExecuteEx(context);
  }
  // The object's activation bracket opens with the port's when CanUseData, and the one opened
  // ends with the port's.
  void DoActivationBegin() override {
    fOperationCookie.reset();
    if (!CanUseData()) return;
    Ref<IQZOperationBracketsCookie> cookie;
    fObject->GetOperationBrackets()->BeginOperation(cookie);
    fOperationCookie = std::move(cookie);
  }
  void DoActivationEnd(bool failed) override {
    Ref<IQZOperationBracketsCookie> cookie = std::move(fOperationCookie);
    if (cookie && fObject) fObject->GetOperationBrackets()->EndOperation(cookie, failed);
  }
  // Before the activation checks the status: the tuned object synchronises.
  void DoActivationPrepare() override {
    if (fObject) Traits::Synchronize(fObject);
  }
  // The same synchronisation, then the object is configured inside the port's configuration
  // bracket.
  void DoOperationBegin() override {
    if (!fObject) return;
    Traits::Synchronize(fObject);
    fObject->BeginConfigure();
  }
  void DoOperationEnd(bool failed) override {
    if (fObject) fObject->EndConfigure(failed);
  }
  // An open object closes; with full its closed state is computed again.
  void DoReset(bool full) override {
    if (fObject) fObject->Close(full);
  }
  // Also answers the vendor slot interfaces with the vendor slot.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override {
    if (TakesVendorSlot(iid)) {
      try {
        Ref<IUnknown> slot = VendorSlot();
        if (!slot) return E_NOINTERFACE;
        return slot->QueryInterface(iid, obj);
      } catch (...) {
        return E_UNEXPECTED;
      }
    }
    return Inherited::DoQueryInterface(iid, obj);
  }
  // The subscription is released first, then the object is disposed.
  void DoDispose() override {
    ReleaseObject();
    Inherited::DoDispose();
  }

 private:
  void ObjectChanged() { this->Changed(); }
  void ReleaseObject() noexcept {
    UnadviseCookie(fChangeSubscription, true);
    fOperationCookie.reset();
    if (TObject* object = std::exchange(fObject, nullptr)) object->Free();
  }

  TObject* fObject = nullptr;  // owned, contained in the port
  Ref<IQZDelegateConnectionCookie> fChangeSubscription;
  Ref<IQZOperationBracketsCookie> fOperationCookie;
  std::atomic<TSlot*> fSlot{nullptr};  // owned, made on first request
  // Unlinked from an input since the load: the next input linked replaces it.
  std::atomic<bool> fUnlinked{false};
};

// ---------------------------------------------------------------------------------------
// References.

// A tune port's weak reference answers the input port reference's members as its base does
// and adds its kind's typed target.
class TQZTuneDataSourceSocketReference
    : public TQZForwarding<
          TImplements<TQZModelInputSocketReference, IQZTuneDataSourceSocketReference>,
          TQZForwardTo<TQZModelInputSocketReference, IQZModelInputSocketReference>> {
  QZ_CLASS(TQZTuneDataSourceSocketReference, TQZModelInputSocketReference)

 public:
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZTuneDataSourceSocketReference*>(this));
  }
  Ref<IQZTuneDataSourceSocket> GetTuneDataSourceSocketTarget() override {
    return TryGetTarget().As<IQZTuneDataSourceSocket>();
  }
};

class TQZTuneNormDataSourceSocketReference
    : public TQZForwarding<
          TImplements<TQZTuneDataSourceSocketReference, IQZTuneNormDataSourceSocketReference>,
          TQZForwardTo<TQZTuneDataSourceSocketReference, IQZModelInputSocketReference>> {
  QZ_CLASS(TQZTuneNormDataSourceSocketReference, TQZTuneDataSourceSocketReference)

 public:
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZTuneNormDataSourceSocketReference*>(this));
  }
  Ref<IQZTuneNormDataSourceSocket> GetTuneNormDataSourceSocketTarget() override {
    return TryGetTarget().As<IQZTuneNormDataSourceSocket>();
  }
};

// The access reference of the tune ports (the tune-norm kind's answers the tune interfaces as
// well): SetDataEvents installs the node's data events in the live port's tuned source.
class TQZTuneDataSourceSocketAccessReference
    : public TQZForwarding<
          TImplements<TQZModelInputSocketAccessReference, IQZTuneDataSourceSocketReference,
                      IQZTuneDataSourceSocketAccessReference>,
          TQZForwardTo<TQZModelInputSocketAccessReference, IQZModelInputSocketAccessReference>> {
  QZ_CLASS(TQZTuneDataSourceSocketAccessReference, TQZModelInputSocketAccessReference)

 public:
  Ref<IQZTuneDataSourceSocket> GetTuneDataSourceSocketTarget() override {
    return TryGetTarget().As<IQZTuneDataSourceSocket>();
  }
  // Nothing once the port is gone; otherwise the tuned source's SetDataEvents ("Data set not
  // configured" unless it is configured; the installed events, without Force, change nothing).
  void SetDataEvents(IQZDerivedDataSourceDataEvents* Events, bool Force) override;
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZTuneDataSourceSocketAccessReference*>(this));
  }
};

class TQZTuneNormDataSourceSocketAccessReference
    : public TQZForwarding<
          TImplements<TQZTuneDataSourceSocketAccessReference, IQZTuneNormDataSourceSocketReference,
                      IQZTuneNormDataSourceSocketAccessReference>,
          TQZForwardTo<TQZTuneDataSourceSocketAccessReference,
                       IQZTuneDataSourceSocketAccessReference>> {
  QZ_CLASS(TQZTuneNormDataSourceSocketAccessReference, TQZTuneDataSourceSocketAccessReference)

 public:
  Ref<IQZTuneNormDataSourceSocket> GetTuneNormDataSourceSocketTarget() override {
    return TryGetTarget().As<IQZTuneNormDataSourceSocket>();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZTuneNormDataSourceSocketAccessReference*>(this));
  }
};

// ---------------------------------------------------------------------------------------
// Ports.

// What the tune table ports own: a tuned data source, plugged in as its IQZDataSource and
// stored as the child "DataSource"; its vendor slot takes IQZTuneColumnDefsVendorCouplerSlot
// (the tune-norm kind's IQZTuneNormColumnDefsVendorCouplerSlot).
struct TQZTuneTableInputTraits {
  using TObject = TQZTuneDataSource;
  using TSlotIntf = IQZTuneColumnDefsVendorCouplerSlot;
  template <class Port>
  using TSlot = TQZTuneSocketVendorSlot<Port, IQZTuneColumnDefsVendorCouplerSlot,
                                        IQZTuneNormColumnDefsVendorCouplerSlot>;
  static constexpr std::string_view kElement = "DataSource";
  static IUnknown* MainInterface(TObject* source) {
    return static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(source));
  }
  static bool HasInput(TObject* source) { return source->HasInputDataSource(); }
  static void Synchronize(TObject* source) { source->AutoSynchronize(); }
  // A port allowing an inactive input takes a missing one (its link taken away) as inactive.
  static bool UsesData(TObject* source, TQZSocketParameters params, bool hasInput) {
    return !(params.Contains(spAllowInactiveInput) && (!hasInput || !source->IsInputActive()));
  }
  // Without an input an optional port is configured, and so is a port allowing an inactive
  // input, which takes a missing one as inactive (its source is left closed, CanUseData): a
  // union whose inputs were all taken away runs into its own "No active inputs".
  static bool ConfiguredWithoutInput(TQZSocketParameters params) {
    return params.Contains(spOptional) || params.Contains(spAllowInactiveInput);
  }
};

// The base of the tune ports: the tuned input port of the table family. Not registered.
class TQZCustomTuneDataSourceSocket
    : public TQZTunedInputSocket<TQZTuneTableInputTraits, IQZTuneDataSourceSocket,
                                 IQZModelComponentSocketCouplerPlug,
                                 IQZModelSocketAutoMappingInfo> {
  QZ_CLASS(TQZCustomTuneDataSourceSocket, TQZModelInputSocket)

 public:
  using TCreateTuneDataSource = TCreateObject;

  TQZCustomTuneDataSourceSocket(IQZModelInputSocketVendor* vendor, TCreateTuneDataSource create)
      : TQZTunedInputSocket(vendor, create) {}

  // IQZTuneDataSourceSocket
  // The vendor of the tuned source's column definitions; nil without one (or a source).
  Ref<IQZTuneColumnDefsVendor> get_ColumnDefsVendor() override;
  Ref<IQZTuneDataSource> get_TuneDataSource() override;
  // 415, or 479 when the column vendor answers get_UsageTypeConfigurable True.
  TQZFieldProperties get_EditableColumnProperties() override;
  // The tuned source's SyncThroughColumns (true once disposed).
  bool get_AutoMapping() override;

  // The owned tuned source (nil once disposed).
  TQZTuneDataSource* TuneDataSource() const noexcept { return OwnedObject(); }

  // The object as IQZTuneColumnDefsVendor (nil clears; another object raises the
  // interface-cast error) becomes the vendor of the tuned column definitions; nothing once
  // disposed.
  void SetVendorInput(IUnknown* AInput) override;

  // The access reference handed out by Initialize: the kind's class, found among the port's
  // live references or made.
  Ref<IQZModelInputSocketAccessReference> GetInputSocketAccessReference() override;

  // The child "DataSource": required when loading.
  void LoadDataSource(IQZConfigReaderElement* parent) { LoadTunedObject(parent); }
  void SaveDataSource(IQZConfigWriterElement* parent) { SaveTunedObject(parent); }

 protected:
  // The constraints, then the definition's column vendor and automatic synchronisation (stored
  // without synchronising). The tune kinds read an IQZTuneDataSourceSocketDef (another
  // definition raises the interface-cast error).
  void AfterInitialize() override;
  virtual void ApplyDefinition();
  // The object as IQZDataSource (nil unlinks; another object raises the interface-cast error)
  // becomes the tuned source's input. Given a table in place of another (directly, or after
  // the port was unlinked from one since its load) the definitions first follow the new
  // table's columns (FollowReplacedInput). A port never configured then synchronises in full
  // (SynchronizeSource(true, true)); a configured one given the same table or its first one
  // with (no definitions yet, SyncThroughColumns).
  void SetInputInternal(IUnknown* AInput) override;
  // No input and no column definitions.
  bool IsConfigEmpty() override;
  // The tuned source's verification, then its column vendor's.
  void DoVerify() override;
  // The kind's access reference class.
  virtual Ref<IQZModelInputSocketAccessReference> CreateTuneAccessReference();
  // Also answers IQZTuneDataSourceSocketReference (a weak reference), then as the tuned input
  // port does.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
};

// The tune data-source input port: the common table input of nodes.
class TQZTuneDataSourceSocket : public TQZCustomTuneDataSourceSocket {
  QZ_CLASS(TQZTuneDataSourceSocket, TQZCustomTuneDataSourceSocket)
  QZ_PUBLISHED(TQZTuneDataSourceSocket)

 public:
  explicit TQZTuneDataSourceSocket(IQZModelInputSocketVendor* vendor);
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZTuneDataSourceSocket>();
  }
};

// The table input of learner nodes: its tuned source is a TQZTuneNormDataSource, its column
// vendor a tune-norm one (definition and slot).
class TQZTuneNormDataSourceSocket
    : public TQZImplementsForwarding<TQZCustomTuneDataSourceSocket,
                                     TQZForwards<IQZTuneDataSourceSocket>,
                                     IQZTuneNormDataSourceSocket> {
  QZ_CLASS(TQZTuneNormDataSourceSocket, TQZCustomTuneDataSourceSocket)
  QZ_PUBLISHED(TQZTuneNormDataSourceSocket)

 public:
  explicit TQZTuneNormDataSourceSocket(IQZModelInputSocketVendor* vendor);

  // The tune-norm vendor of the tuned column definitions; nil without one.
  Ref<IQZTuneNormColumnDefsVendor> GetTuneNormColumnDefsVendor() override;
  Ref<IQZTuneNormDataSource> get_TuneNormDataSource() override;
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZTuneNormDataSourceSocket>();
  }
  TQZTuneNormDataSource* TuneNormDataSource() const noexcept {
    return static_cast<TQZTuneNormDataSource*>(TuneDataSource());
  }
  // The tune-norm slot only.
  bool TakesVendorSlot(const TGUID& iid) const noexcept override;
  // The object as IQZTuneNormColumnDefsVendor (nil clears; another object raises the
  // interface-cast error) becomes the vendor of the tuned column definitions.
  void SetVendorInput(IUnknown* AInput) override;

 protected:
  // From an IQZTuneNormDataSourceSocketDef.
  void ApplyDefinition() override;
  Ref<IQZModelInputSocketAccessReference> CreateTuneAccessReference() override;
  // Also answers IQZTuneNormDataSourceSocketReference.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
};

// The outer "Table" port of a nested workflow's boundary.
class TQZInputDataSourceSocket
    : public TQZImplementsForwarding<TQZTuneDataSourceSocket, TQZForwards<IQZTuneDataSourceSocket>,
                                     IQZInputDataSourceSocket> {
  QZ_CLASS(TQZInputDataSourceSocket, TQZTuneDataSourceSocket)
  QZ_PUBLISHED(TQZInputDataSourceSocket)

 public:
  using TQZForward::TQZForward;
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZInputDataSourceSocket>();
  }
};

// ---------------------------------------------------------------------------------------
// Port vendors.

// A tune input kind's port vendor: VendorIntf its vendor interface, FactoryIntf its class
// factory, DefVendorIntf the definition vendor it serves, PortIntf the port interface, Port
// the port class.
template <Interface VendorIntf, Interface FactoryIntf, Interface DefVendorIntf, Interface PortIntf,
          class Port>
class TQZTuneInputSocketVendorOf
    : public TQZImplementsForwarding<TQZModelInputSocketVendor,
                                     TQZModelInputSocketVendor::TVendorIntfs, FactoryIntf,
                                     VendorIntf> {
  QZ_CLASS(TQZTuneInputSocketVendorOf, TQZModelInputSocketVendor)

 public:
  Ref<IQZModelInputSocketFactory> GetInputSocketFactory() override {
    return Ref<IQZModelInputSocketFactory>(static_cast<FactoryIntf*>(this));
  }
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<FactoryIntf*>(this));
  }
  const TQZTypeInfo* VendorInterfaceType() const override { return TypeInfoOf<VendorIntf>(); }
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<PortIntf>(); }
  const TQZTypeInfo* SocketDefVendorType() const override { return TypeInfoOf<DefVendorIntf>(); }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
    Ref<IUnknown> r;
    Make<Port>(this->SelfVendor())->QueryInterface(iid, r.put_void());
    return r;
  }
};

class TQZTuneDataSourceSocketVendor
    : public TQZTuneInputSocketVendorOf<
          IQZTuneDataSourceSocketVendor, IQZTuneDataSourceSocketFactory,
          IQZTuneDataSourceSocketDefVendor, IQZTuneDataSourceSocket, TQZTuneDataSourceSocket> {
  QZ_CLASS(TQZTuneDataSourceSocketVendor, TQZModelInputSocketVendor)
};

class TQZTuneNormDataSourceSocketVendor
    : public TQZTuneInputSocketVendorOf<IQZTuneNormDataSourceSocketVendor,
                                        IQZTuneNormDataSourceSocketFactory,
                                        IQZTuneNormDataSourceSocketDefVendor,
                                        IQZTuneNormDataSourceSocket, TQZTuneNormDataSourceSocket> {
  QZ_CLASS(TQZTuneNormDataSourceSocketVendor, TQZModelInputSocketVendor)
};

class TQZInputDataSourceSocketVendor
    : public TQZTuneInputSocketVendorOf<
          IQZInputDataSourceSocketVendor, IQZInputDataSourceSocketFactory,
          IQZInputDataSourceSocketDefVendor, IQZInputDataSourceSocket, TQZInputDataSourceSocket> {
  QZ_CLASS(TQZInputDataSourceSocketVendor, TQZModelInputSocketVendor)
};

// ---------------------------------------------------------------------------------------
// The vendor couplers (engine to port).

class TQZTuneColumnDefsVendorCouplerDefVendor
    : public TQZModelEngineToSocketUniversalCouplerDefVendorOf<
          IQZTuneColumnDefsVendorCouplerDefVendor, IQZTuneColumnDefsVendorCouplerDef> {
  QZ_CLASS(TQZTuneColumnDefsVendorCouplerDefVendor, TQZModelEngineToSocketUniversalCouplerDefVendor)
};

class TQZTuneColumnDefsVendorCouplerVendor
    : public TQZModelEngineToSocketUniversalCouplerVendorOf<
          IQZTuneColumnDefsVendorCouplerVendor, IQZTuneColumnDefsVendorCoupler,
          IQZTuneColumnDefsVendorCouplerDefVendor, IQZTuneColumnDefsVendorCouplerPlug,
          IQZTuneColumnDefsVendorCouplerSlot> {
  QZ_CLASS(TQZTuneColumnDefsVendorCouplerVendor, TQZModelEngineToSocketUniversalCouplerVendor)
};

class TQZTuneNormColumnDefsVendorCouplerDefVendor
    : public TQZModelEngineToSocketUniversalCouplerDefVendorOf<
          IQZTuneNormColumnDefsVendorCouplerDefVendor, IQZTuneNormColumnDefsVendorCouplerDef> {
  QZ_CLASS(TQZTuneNormColumnDefsVendorCouplerDefVendor,
           TQZModelEngineToSocketUniversalCouplerDefVendor)
};

class TQZTuneNormColumnDefsVendorCouplerVendor
    : public TQZModelEngineToSocketUniversalCouplerVendorOf<
          IQZTuneNormColumnDefsVendorCouplerVendor, IQZTuneNormColumnDefsVendorCoupler,
          IQZTuneNormColumnDefsVendorCouplerDefVendor, IQZTuneNormColumnDefsVendorCouplerPlug,
          IQZTuneNormColumnDefsVendorCouplerSlot> {
  QZ_CLASS(TQZTuneNormColumnDefsVendorCouplerVendor, TQZModelEngineToSocketUniversalCouplerVendor)
};

// Module initialisation: the vendors above and the configuration types of the three ports.
// Finalisation withdraws them (the shared column vendors go with the column vendors').
void RegisterTuneDataSetInputSockets();
void FinalizeTuneDataSetInputSockets() noexcept;

}  // namespace qz
