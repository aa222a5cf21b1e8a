/*
 * Gives model elements input ports for tuned variables and for component references, along with
 * the definitions, vendors and couplers registered for them. A definition holds settings and
 * creates its default constraint definitions; the tuned-variables port copies vendor and sync flag
 * from it in AfterInitialize and from then on drives a TQZTuneVariables object it owns. Linking
 * enters through SetInputInternal, which synchronizes that object with the new source, while the
 * activation, operation and reset hooks move it through its states. A separate slot object takes
 * the variables vendor as a second input and passes other queries back to the port. Disposal sets
 * fTune to null, so the port's methods test it before use.
 */
#include "model/ports/variables_ports.h"

#include <string_view>
#include <utility>

#include "config/persist_helpers.h"
#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "core/registry/registries.h"
#include "core/registry/vendors.h"
#include "core/threads/atomics.h"
#include "model/constraints/constraints.h"
#include "model/constraints/variables_constraints.h"
#include "model/ports/port_families.h"

namespace qz {

namespace {

// The constraint definition vendor of that key in the constraint definition vendors locator
// of the context's chain (both lookups raise when absent).
Ref<IQZModelSocketConstraintDefVendor> ConstraintDefVendor(IQZInterfacesScope* context,
                                                           const TGUID& vendorGuid) {
  Ref<IQZModelSocketConstraintDefVendorsLocator> locator;
  LocatorGetObject(context, IQZModelSocketConstraintDefVendorsLocator::IID, locator.put_void());
  Ref<IQZModelSocketConstraintDefVendor> vendor;
  locator->GetObject(vendorGuid, vendor);
  return vendor;
}

// A new item of the collection holding def under name.
void AddConstraintDefItem(IQZModelSocketConstraintDefItems* items, IUnknown* def,
                          std::string_view name) {
  // The collection creates the item itself through its builder interface. A collection without
  // that interface raises, and so does a def that is not a constraint definition.
  Ref<IQZModelSocketConstraintDefItemBuilder> item =
      QueryInterfaceOrRaise<IQZModelSocketConstraintDefItemsBuilder>(static_cast<IUnknown*>(items))
          ->AddConstraintDefItem();
  item->set_ConstraintDef(QueryInterfaceOrRaise<IQZModelSocketConstraintDef>(def).get());
  item->set_Name(name);
}

// The object behind an interface as T; nil when it is none.
template <class T>
T* ObjectOf(IUnknown* intf) noexcept {
  // The result is a borrowed pointer without a reference of its own. Callers keep the Ref they
  // passed in alive for as long as they use it, as the slot's methods do with target.
  TQZObject* obj = nullptr;
  return intf && TryGetInterfaceObject(intf, obj) ? dynamic_cast<T*>(obj) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZInputVariablesVendor

void TQZInputVariablesVendor::GetVariableConstraints(TQZUsageType usageType,
                                                     TQZDataTypes& dataTypes) {
  // Only utUnspecified goes to the common rules. Any other usage type gets the whole dtValid set,
  // and the base is not asked.
  if (usageType == utUnspecified) {
    TQZCommonTuneVariablesVendor::GetVariableConstraints(usageType, dataTypes);
    return;
  }
  dataTypes = dtValid;
}

// ---------------------------------------------------------------------------------------
// TQZTuneVariablesSocketDef

Ref<IQZTuneVariablesVendor> TQZTuneVariablesSocketDef::get_VariablesVendor() {
  {
    // The guard's block ends before the shared lookup, so fLock covers just the field and is not
    // held while vendors are searched. A definition without a vendor of its own answers with the
    // shared one.
    std::lock_guard guard(fLock);
    if (fVariablesVendor) return fVariablesVendor;
  }
  return SharedVariablesVendor();
}

// The result is not stored in fVariablesVendor, so a definition without its own vendor searches
// again on each request.
Ref<IQZTuneVariablesVendor> TQZTuneVariablesSocketDef::SharedVariablesVendor() {
  return FindTuneVariablesVendor(DefaultValidContextUsageTypes(), DefaultUsageTypeConfigurable());
}

void TQZTuneVariablesSocketDef::set_VariablesVendor(IQZTuneVariablesVendor* Value) {
  // The reference is taken before the lock, which then covers only the assignment. Passing null
  // clears the definition's own vendor, and get_VariablesVendor falls back to the shared one.
  Ref<IQZTuneVariablesVendor> vendor(Value);
  std::lock_guard guard(fLock);
  fVariablesVendor = std::move(vendor);
}

void TQZTuneVariablesSocketDef::set_Optional(bool Value) {
  // Ordered so that a reader never sees spMinor without spOptional.
  if (Value) {
    SetParameter(spOptional, true);
  } else {
    SetParameter(spMinor, false);
    SetParameter(spOptional, false);
  }
}

// Together with set_Optional this keeps the rule that spMinor implies spOptional. Starting with
// neither, set_Minor(true) sets both; set_Optional(false) then clears both, whereas
// set_Minor(false) would have cleared spMinor alone and left the port optional.
void TQZTuneVariablesSocketDef::set_Minor(bool Value) {
  if (Value) {
    SetParameter(spOptional, true);
    SetParameter(spMinor, true);
  } else {
    SetParameter(spMinor, false);
  }
}

// Copies the settings of another definition, which must support IQZTuneVariablesSocketDef or the
// query raises. The vendor is read through the getter, so a source that relies on the shared
// vendor hands that one over, and this definition then holds it as its own.
void TQZTuneVariablesSocketDef::Initialize(IUnknown* AObject) {
  TQZModelInputSocketDef::Initialize(AObject);
  Ref<IQZTuneVariablesSocketDef> source = QueryInterfaceOrRaise<IQZTuneVariablesSocketDef>(AObject);
  Ref<IQZTuneVariablesVendor> vendor = source->get_VariablesVendor();
  set_VariablesVendor(vendor.get());
  set_AutoSyncVariables(source->get_AutoSyncVariables());
}

void TQZTuneVariablesSocketDef::CreateDefaultConstraintDefs(
    IQZModelSocketConstraintDefItems* items) {
  TQZModelInputSocketDef::CreateDefaultConstraintDefs(items);
  // Both kinds can be created through the common factory and initialized with the socket
  // definition alone, so a further kind of that sort needs only a new row here. A kind that needs
  // more data wants its own code, as in TQZComponentInputReferenceSocketDef.
  const std::pair<TGUID, std::string_view> kinds[] = {
      {IQZTuneVariablesSocketConstraintDefVendor::IID, kTuneVariablesConstraintName},
      {IQZTuneVariablesStatisticsSocketConstraintDefVendor::IID,
       kTuneVariablesStatisticsConstraintName}};
  for (const auto& [vendorGuid, name] : kinds) {
    Ref<IQZModelSocketConstraintDefBuilder> def = ConstraintDefVendor(Context(), vendorGuid)
                                                      ->GetConstraintDefFactory()
                                                      ->CreateConstraintDef();
    def->Initialize(GetInputSocketDefReference().get());
    AddConstraintDefItem(items, def.get(), name);
  }
}

void TQZTuneVariablesSocketDef::DoDispose() {
  // The vendor is moved out under the lock but released when this local goes out of scope, after
  // the guard is gone. Its release may run foreign code, which must not happen while fLock is
  // held.
  Ref<IQZTuneVariablesVendor> vendor;
  {
    std::lock_guard guard(fLock);
    vendor = std::move(fVariablesVendor);
  }
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZInputVariablesSocketDef

TQZInputVariablesSocketDef::TQZInputVariablesSocketDef(IQZModelInputSocketDefVendor* vendor,
                                                       IQZInterfacesScope* context)
    : TQZForward(vendor, context) {
  // Stores the vendor explicitly, so the getter does not reach its shared fallback, which looks
  // for a vendor by other means, unless the field is cleared later.
  Ref<IQZCommonTuneVariablesVendor> shared = FindTuneVariablesVendorOf<TQZInputVariablesVendor>(
      DefaultValidContextUsageTypes(), DefaultUsageTypeConfigurable());
  set_VariablesVendor(shared.get());
}

// ---------------------------------------------------------------------------------------
// TQZComponentInputReferenceSocketDef

TGUID TQZComponentInputReferenceSocketDef::get_EngineGuid() {
  // A TGUID is a 16-byte structure and is not copied in one atomic step. Without the lock, a
  // reader running beside set_EngineGuid could get half of the old value and half of the new.
  std::lock_guard guard(fLock);
  return fEngineGuid;
}

// Returns the same field as get_EngineGuid, so set_EngineGuid changes the interface GUID reported
// for the input as well.
TGUID TQZComponentInputReferenceSocketDef::InputIntfGuid() const {
  std::lock_guard guard(fLock);
  return fEngineGuid;
}

void TQZComponentInputReferenceSocketDef::set_EngineGuid(const TGUID& Value) {
  std::lock_guard guard(fLock);
  fEngineGuid = Value;
}

void TQZComponentInputReferenceSocketDef::CreateDefaultConstraintDefs(
    IQZModelSocketConstraintDefItems* items) {
  Ref<IQZModelSocketConstraintDefVendor> vendor =
      ConstraintDefVendor(Context(), IQZComponentInputSocketConstraintDefVendor::IID);
  // This constraint needs the engine GUID besides the socket definition, hence the more specific
  // factory and InitializeWithGuid. The GUID is read at this moment; set_EngineGuid itself only
  // stores the field.
  Ref<IQZComponentInputSocketConstraintDefBuilder> def =
      QueryInterfaceOrRaise<IQZComponentInputSocketConstraintDefFactory>(
          vendor->GetConstraintDefFactory())
          ->CreateComponentInputConstraintDef();
  def->InitializeWithGuid(GetInputSocketDefReference().get(), get_EngineGuid());
  AddConstraintDefItem(items, def.get(), kComponentInputConstraintName);
}

// ---------------------------------------------------------------------------------------
// TQZTuneVariablesVendorSlot

TQZTuneVariablesVendorSlot::TQZTuneVariablesVendorSlot(TQZTuneVariablesSocket* port)
    : TQZImplements(port->GetUnknownEntry()), fPort(port->GetReference()) {}

// The port is reached through its reference object rather than a raw pointer. When the slot is
// disposed, or the target is gone or is no tuned-variables port, the input is dropped without an
// error.
void TQZTuneVariablesVendorSlot::set_Input(IUnknown* AInput) {
  Ref<IUnknown> target = fPort ? fPort->get_Target() : nullptr;
  if (auto* port = ObjectOf<TQZTuneVariablesSocket>(target.get())) port->SetVendorInput(AInput);
}

// Uses the same test as the port's DoQueryInterface, and the two must agree. The port sends
// IQZSlot to the slot, which answers it itself; the slot sends IQZTuneVariables to the port, which
// answers that itself. If each side took an interface for the other's, the query would bounce
// between them without end. Exceptions become E_UNEXPECTED because the method is noexcept.
HRESULT TQZTuneVariablesVendorSlot::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  try {
    Ref<IUnknown> target = fPort ? fPort->get_Target() : nullptr;
    auto* port = ObjectOf<TQZTuneVariablesSocket>(target.get());
    if (port && port->AnswersWithVendorSlot(iid)) return TQZImplements::DoQueryInterface(iid, obj);
    // Every other interface is the port's: the slot is a part of it.
    return target ? target->QueryInterface(iid, obj) : E_NOINTERFACE;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

void TQZTuneVariablesVendorSlot::DoDispose() {
  fPort.reset();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZTuneVariablesSocket

TQZTuneVariablesSocket::TQZTuneVariablesSocket(IQZModelInputSocketVendor* vendor)
    : TQZForward(vendor), fTune(New<TQZTuneVariables>()) {
  // fTune is a raw owning pointer, and C++ does not run the destructor of an object whose
  // constructor throws. The object must therefore be released here before the exception goes on.
  try {
    InitializeChildScope(get_Scope().get(), fTune->GetScope()->AsScope());
    AdviseMethod(fTune->OnChange().get(),
                 MakeNotifyMethod<&TQZTuneVariablesSocket::TuneChanged>(this), fChangeSubscription);
  } catch (...) {
    ReleaseTune();
    throw;
  }
}

// Covers a port destroyed without DoDispose. After DoDispose both pointers are already null, so
// nothing is freed twice.
TQZTuneVariablesSocket::~TQZTuneVariablesSocket() {
  ReleaseTune();
  if (TQZTuneVariablesVendorSlot* slot = fSlot.exchange(nullptr)) slot->Free();
}

// The subscription goes first, so that TuneChanged is not called for an object being freed. The
// exchange leaves fTune null, which is the mark of disposal that other methods check.
void TQZTuneVariablesSocket::ReleaseTune() noexcept {
  UnadviseCookie(fChangeSubscription, true);
  if (TQZTuneVariables* tune = std::exchange(fTune, nullptr)) tune->Free();
}

void TQZTuneVariablesSocket::DoDispose() {
  ReleaseTune();
  if (TQZTuneVariablesVendorSlot* slot = fSlot.exchange(nullptr)) slot->Free();
  TQZImplements::DoDispose();
}

// The general slot interfaces are listed beside those of TakesVendorSlot, so asking the port for
// any of them yields the slot object. An interface added here must be one that the slot
// implements.
bool TQZTuneVariablesSocket::AnswersWithVendorSlot(const TGUID& iid) const noexcept {
  return TakesVendorSlot(iid) || iid == IQZModelEngineToSocketCouplerSlot::IID ||
         iid == IQZModelElementCouplerSlot::IID || iid == IQZCouplerSlot::IID ||
         iid == IQZSlot::IID;
}

// The first query for a slot interface creates the slot. On a disposed port VendorSlot returns
// null and the answer is E_NOINTERFACE.
HRESULT TQZTuneVariablesSocket::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  if (AnswersWithVendorSlot(iid)) {
    try {
      Ref<IUnknown> slot = VendorSlot();
      return slot ? slot->QueryInterface(iid, obj) : E_NOINTERFACE;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }
  return TQZImplements::DoQueryInterface(iid, obj);
}

Ref<IUnknown> TQZTuneVariablesSocket::VendorSlot() {
  if (IsDisposed()) return nullptr;
  if (TQZTuneVariablesVendorSlot* slot = fSlot.load(std::memory_order_acquire)) {
    return Ref<IUnknown>(slot->GetUnknownEntry());
  }
  // Two threads may get here together and each build a slot. PublishOnce keeps one and frees the
  // other, so the field is read again instead of returning the object just made. It can also read
  // null, if disposal took the slot out in the meantime.
  PublishOnce(fSlot, New<TQZTuneVariablesVendorSlot>(this),
              [](TQZTuneVariablesVendorSlot* lost) { lost->Free(); });
  TQZTuneVariablesVendorSlot* kept = fSlot.load(std::memory_order_acquire);
  return kept ? Ref<IUnknown>(kept->GetUnknownEntry()) : nullptr;
}

// An input that is no variables vendor raises before the tune items are touched, so the previous
// vendor stays. A null input clears the vendor.
void TQZTuneVariablesSocket::SetVendorInput(IUnknown* AInput) {
  Ref<IQZTuneVariablesVendor> vendor;
  if (AInput) vendor = QueryInterfaceOrRaise<IQZTuneVariablesVendor>(AInput);
  if (fTune) fTune->TuneItems()->SetVariablesVendor(vendor.get());
}

void TQZTuneVariablesSocket::Verify() {
  if (fTune) fTune->Verify(nullptr, nullptr, false);
}

Ref<IQZTuneVariablesVendor> TQZTuneVariablesSocket::get_VariablesVendor() {
  return fTune ? fTune->TuneItems()->GetTuneVariablesVendor() : nullptr;
}

Ref<IQZTuneVariables> TQZTuneVariablesSocket::get_Variables() {
  return fTune ? Ref<IQZTuneVariables>(static_cast<IQZTuneVariables*>(fTune)) : nullptr;
}

// A port without a vendor gets the plain set, like one whose vendor does not let the usage type be
// configured.
TQZFieldProperties TQZTuneVariablesSocket::get_EditableVariableProperties() {
  Ref<IQZTuneVariablesVendor> vendor = get_VariablesVendor();
  return vendor && vendor->get_UsageTypeConfigurable() ? kEditableConfigurableTuneVariableProperties
                                                       : kEditableTuneVariableProperties;
}

Ref<IUnknown> TQZTuneVariablesSocket::get_Output() {
  return fTune ? Ref<IUnknown>(static_cast<IQZVariables*>(static_cast<IQZTuneVariables*>(fTune)))
               : nullptr;
}

bool TQZTuneVariablesSocket::get_AutoMapping() {
  return fTune ? fTune->SyncThroughVariables() : true;
}

// The values are taken over once. Setting another vendor on the definition later replaces only its
// own field, while the port keeps this one until SetVendorInput changes it.
void TQZTuneVariablesSocket::AfterInitialize() {
  TQZModelInputSocket::AfterInitialize();
  Ref<IQZTuneVariablesSocketDef> def =
      QueryInterfaceOrRaise<IQZTuneVariablesSocketDef>(get_SocketDef());
  if (!fTune) return;
  Ref<IQZTuneVariablesVendor> vendor = def->get_VariablesVendor();
  fTune->TuneItems()->SetVariablesVendor(vendor.get());
  fTune->SetSyncThroughVariablesSilently(def->get_AutoSyncVariables());
}

void TQZTuneVariablesSocket::SetInputInternal(IUnknown* AInput) {
  Ref<IQZVariables> source;
  if (AInput) source = QueryInterfaceOrRaise<IQZVariables>(AInput);
  if (!fTune) return;
  // Variables in place of others, now or after the port was unlinked from some: the user chose
  // a new source, whose variables the tuned ones follow.
  IQZVariables* previous = fTune->SourceVariables();
  // Must be computed before fUnlinked is cleared and the source is set, since both feed it.
  // Linking a fresh port to A gives false, as there is no previous source. Going from A straight
  // to B gives true. Unlinking A sets fUnlinked, so the next link gives true, even back to A.
  // Setting A again while it is linked gives false.
  const bool replaced =
      source && (fUnlinked.load() || (previous && !SameInstance(previous, source.get())));
  // A second unlink in a row finds previous null and takes neither branch, so the flag set by the
  // first one survives until a source is linked or variables are loaded.
  if (source) {
    fUnlinked.store(false);
  } else if (previous) {
    fUnlinked.store(true);
  }
  fTune->SetSourceVariables(source.get());
  // Runs after the new source is set and before synchronization. A virgin port skips it, because
  // it has no configuration of its own to carry over and takes the source's structure below.
  if (replaced && !GetVirgin()) fTune->FollowReplacedSource();
  if (GetVirgin()) {
    // Never configured: the port takes over the whole structure of what it is linked to.
    fTune->SynchronizeSource(true, true);
  } else {
    fTune->SyncWithSource();
  }
}

// A linked port with no variables is not empty, and neither is an unlinked one that still has
// some.
bool TQZTuneVariablesSocket::IsConfigEmpty() {
  return !fTune || (!fTune->HasSource() && fTune->Count() == 0);
}

TQZModelSocketConfigState TQZTuneVariablesSocket::GetConfigState() {
  return fTune ? ConfigStateOf(fTune->GetConfigurableState())
               : TQZModelSocketConfigState::NotConfigured;
}

// False for a live port only if three things hold together: the port allows inactive input, a
// source is linked, and that source is inactive. With no source, or with an inactive one on a port
// lacking spAllowInactiveInput, the answer is true and the variables are still prepared and
// opened.
bool TQZTuneVariablesSocket::CanUseVariables() {
  if (!fTune) return false;
  return !(get_SocketParameters().Contains(spAllowInactiveInput) && fTune->HasSource() &&
           !fTune->SourceActive());
}

void TQZTuneVariablesSocket::DoExecute(IUnknown* /*context*/) {
  if (CanUseVariables()) fTune->Prepare();
}

void TQZTuneVariablesSocket::DoActivationBegin() {
  if (CanUseVariables()) fTune->Open();
}

void TQZTuneVariablesSocket::DoActivationEnd(bool failed) {
  if (CanUseVariables()) fTune->FinishOpen(failed);
}

// CanUseVariables is not asked here, so the variables are matched to the source even when it is
// inactive and they will not be opened.
void TQZTuneVariablesSocket::DoActivationPrepare() {
  if (fTune) fTune->SyncWithSource();
}

void TQZTuneVariablesSocket::DoOperationBegin() {
  if (!fTune) return;
  // The locale format settings of the surroundings (the plain variables' preparation).
  fTune->TQZVariables::Prepare();
  // Synchronizing comes before Edit, so that the edit starts from the source's current variables.
  fTune->SyncWithSource();
  fTune->Edit();
}

void TQZTuneVariablesSocket::DoOperationEnd(bool failed) {
  // The state test covers an operation that never reached Edit, for instance because synchronizing
  // raised: there is nothing to post then. Post gets true on success and false on failure.
  if (fTune && fTune->State() == vsEdit) fTune->Post(!failed);
}

void TQZTuneVariablesSocket::DoReset(bool full) {
  // An edit in progress is left alone, since DoOperationEnd posts only while the state is still
  // vsEdit.
  if (!fTune || fTune->State() == vsEdit) return;
  fTune->Close(full);
  // Without the full recomputation a closed set would stay vsClosing.
  if (fTune->State() == vsClosing) fTune->UpdateState(false);
}

void TQZTuneVariablesSocket::LoadVariables(IQZConfigReaderElement* parent) {
  if (!fTune) return;  // disposed
  // The marks are cleared only after loading succeeds. Without that, a port unlinked before the
  // load would take the stored source, when linked again, for a replacement and make its variables
  // follow it.
  LoadObject(parent, static_cast<IQZConfigPersist*>(fTune), "Variables");
  // The loaded variables are those of the source the stored link names.
  fUnlinked.store(false);
  fTune->ForgetReplacedSource();
}

void TQZTuneVariablesSocket::SaveVariables(IQZConfigWriterElement* parent) {
  if (fTune) SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(fTune), "Variables");
}

namespace {

Ref<IQZConfigSchemeType> TuneVariablesElementType() {
  return TQZTuneVariables::PublishedSchemeType();
}

}  // namespace

// The element name here is the one LoadVariables and SaveVariables use, and the three have to
// change together.
QZ_PUBLISHED_PROPERTIES(
    TQZTuneVariablesSocket,
    ChildElement<&TQZTuneVariablesSocket::LoadVariables, &TQZTuneVariablesSocket::SaveVariables>(
        "Variables", &TuneVariablesElementType)
        .Caption("Переменные"))

// ---------------------------------------------------------------------------------------
// TQZComponentInputReferenceSocket

Ref<IQZModelComponentEngine> TQZComponentInputReferenceSocket::get_ModelComponentEngine() {
  std::lock_guard guard(fLock);
  return fEngine;
}

// The port keeps the component's engine, not the component. The engine is obtained before the
// lock, so a wrong input raises with the old engine still in place and no foreign call runs under
// fLock. A null input clears it.
void TQZComponentInputReferenceSocket::SetInputInternal(IUnknown* AInput) {
  Ref<IQZModelComponentEngine> engine;
  if (AInput) engine = QueryInterfaceOrRaise<IQZModelComponent>(AInput)->get_Engine();
  std::lock_guard guard(fLock);
  fEngine = std::move(engine);
}

void TQZComponentInputReferenceSocket::DoDispose() {
  // Released on leaving the method, outside the lock, as with the definition's vendor.
  Ref<IQZModelComponentEngine> engine;
  {
    std::lock_guard guard(fLock);
    engine = std::move(fEngine);
  }
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Registration

namespace {

// The sizes match the RegisterVendorClass calls below, with one record for each vendor. Adding a
// vendor means enlarging its array and using the new index; the loops in FinalizeVariablesSockets
// then cover it by themselves.
TQZRegisteredSingletonRegistration gDefVendorRegs[4];
TQZRegisteredSingletonRegistration gPortVendorRegs[4];
TQZRegisteredSingletonRegistration gCouplerDefVendorRegs[2];
TQZRegisteredSingletonRegistration gCouplerVendorRegs[2];

}  // namespace

void RegisterVariablesSockets() {
  RegisterPublishedClasses<TQZTuneVariablesSocket>();
  TQZRegisteredVendorsList& defs = ModelInputSocketDefVendors();
  RegisterVendorClass<TQZTuneVariablesSocketDefVendor>(defs, gDefVendorRegs[0]);
  RegisterVendorClass<TQZControlVariablesInputSocketDefVendor>(defs, gDefVendorRegs[1]);
  RegisterVendorClass<TQZInputVariablesSocketDefVendor>(defs, gDefVendorRegs[2]);
  RegisterVendorClass<TQZComponentInputReferenceSocketDefVendor>(defs, gDefVendorRegs[3]);
  TQZRegisteredVendorsList& ports = ModelInputSocketVendors();
  RegisterVendorClass<TQZTuneVariablesSocketVendor>(ports, gPortVendorRegs[0]);
  RegisterVendorClass<TQZControlVariablesInputSocketVendor>(ports, gPortVendorRegs[1]);
  RegisterVendorClass<TQZInputVariablesSocketVendor>(ports, gPortVendorRegs[2]);
  RegisterVendorClass<TQZComponentInputReferenceSocketVendor>(ports, gPortVendorRegs[3]);
  TQZRegisteredVendorsList& couplerDefs = ModelElementCouplerDefVendors();
  RegisterVendorClass<TQZTuneVariablesVendorCouplerDefVendor>(couplerDefs,
                                                              gCouplerDefVendorRegs[0]);
  RegisterVendorClass<TQZControlVariablesVendorCouplerDefVendor>(couplerDefs,
                                                                 gCouplerDefVendorRegs[1]);
  TQZRegisteredVendorsList& couplers = ModelElementCouplerVendors();
  RegisterVendorClass<TQZTuneVariablesVendorCouplerVendor>(couplers, gCouplerVendorRegs[0]);
  RegisterVendorClass<TQZControlVariablesVendorCouplerVendor>(couplers, gCouplerVendorRegs[1]);
}

// The groups are withdrawn in the reverse of their registration order: couplers, coupler
// definitions, ports, port definitions, and the published class types last.
void FinalizeVariablesSockets() noexcept {
  // Vendors first (out of the mapping locators too), then the definition vendors.
  auto withdraw = [](TQZRegisteredVendorsList& list, TQZRegisteredSingletonRegistration& reg) {
    // A failed removal is swallowed so that Finalize still runs for this record and the remaining
    // ones get their turn. An exception leaving this noexcept function would end the program.
    try {
      list.RemoveRegistration(&reg);
    } catch (...) {
    }
    reg.Finalize();
  };
  for (TQZRegisteredSingletonRegistration& reg : gCouplerVendorRegs) {
    withdraw(ModelElementCouplerVendors(), reg);
  }
  for (TQZRegisteredSingletonRegistration& reg : gCouplerDefVendorRegs) {
    withdraw(ModelElementCouplerDefVendors(), reg);
  }
  for (TQZRegisteredSingletonRegistration& reg : gPortVendorRegs) {
    withdraw(ModelInputSocketVendors(), reg);
  }
  for (TQZRegisteredSingletonRegistration& reg : gDefVendorRegs) {
    withdraw(ModelInputSocketDefVendors(), reg);
  }
  ReleasePublishedClassTypes<TQZTuneVariablesSocket>();
}

}  // namespace qz
