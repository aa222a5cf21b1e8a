/*
 * Input ports that each own a tuned data source, together with the definitions that configure
 * them, the slot through which a column vendor reaches them, and their registration. A definition
 * hands the port a column vendor and a sync flag, a linked table goes through SetInputInternal
 * into the source, and a coupled vendor comes in through SetVendorInput. Activation and execution
 * pass to the source's operation brackets only while CanUseData holds. The port owns the source
 * through a raw pointer, fSource, which is null once the port is disposed, so methods test it
 * before use. Registration must precede use of the vendors, and finalization undoes it in reverse
 * order.
 */
#include "model/tune_dataset_ports.h"

#include <utility>

#include "config/persist_helpers.h"
#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/registry/registries.h"
#include "core/registry/vendors.h"
#include "core/threads/atomics.h"
#include "model/tune_norm_vendors.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Definitions

Ref<IQZTuneColumnDefsVendor> TQZTuneDataSourceSocketDef::get_ColumnDefsVendor() {
  // A stored vendor wins. The fallback is looked up by the default usage types and configurable
  // flag on each call and is not stored here, so fVendor stays empty until something sets it.
  if (Ref<IQZTuneColumnDefsVendor> stored = fVendor.Get()) return stored;
  return FindColumnDefsVendor(DefaultValidContextUsageTypes(), DefaultUsageTypeConfigurable())
      .As<IQZTuneColumnDefsVendor>();
}

// Copies through the getter, not the field: a source of this class with nothing stored returns its
// fallback vendor, and the copy then holds that vendor as a stored one.
void TQZTuneDataSourceSocketDef::Initialize(IUnknown* AObject) {
  TQZTuneInputSocketDef::Initialize(AObject);
  Ref<IQZTuneDataSourceSocketDef> source =
      QueryInterfaceOrRaise<IQZTuneDataSourceSocketDef>(AObject);
  // With no source definition the vendor and the sync flag stay as the base call left them.
  if (!source) return;
  fVendor.Set(source->get_ColumnDefsVendor());
  SetAutoSync(source->get_AutoSyncColumns());
}

// Lets go of the vendor at disposal instead of waiting for the last reference to the definition. A
// getter call after this finds nothing stored and takes the fallback path.
void TQZTuneDataSourceSocketDef::DoDispose() {
  fVendor.Set(nullptr);
  TQZImplements::DoDispose();
}

// The same lookup order as in the plain definition, but both the stored vendor and the fallback
// are norm vendors, so a caller gets the narrower interface without a query of its own.
Ref<IQZTuneNormColumnDefsVendor> TQZTuneNormDataSourceSocketDef::get_ColumnDefsVendor() {
  if (Ref<IQZTuneNormColumnDefsVendor> stored = fVendor.Get()) return stored;
  return FindTuneNormColumnDefsVendor(DefaultValidContextUsageTypes(),
                                      DefaultUsageTypeConfigurable())
      .As<IQZTuneNormColumnDefsVendor>();
}

// Accepts only a definition with the norm interface; another kind of object raises after the base
// part has already been initialized.
void TQZTuneNormDataSourceSocketDef::Initialize(IUnknown* AObject) {
  TQZTuneInputSocketDef::Initialize(AObject);
  Ref<IQZTuneNormDataSourceSocketDef> source =
      QueryInterfaceOrRaise<IQZTuneNormDataSourceSocketDef>(AObject);
  if (!source) return;
  fVendor.Set(source->get_ColumnDefsVendor());
  SetAutoSync(source->get_AutoSyncColumns());
}

void TQZTuneNormDataSourceSocketDef::DoDispose() {
  fVendor.Set(nullptr);
  TQZImplements::DoDispose();
}

// Opens the constraints of a boundary input: a column with a chosen usage type may have any type
// in dtValid and any data kind, whatever that usage type is. Only utUnspecified keeps the
// inherited constraints. Both output arguments are overwritten on the open path, so values the
// caller put there are lost.
void TQZInputColumnDefsVendor::GetColumnConstraints(TQZUsageType usageType, TQZDataTypes& dataTypes,
                                                    TQZDataKinds& dataKinds) {
  if (usageType == utUnspecified) {
    TQZCommonTuneColumnDefsVendor::GetColumnConstraints(usageType, dataTypes, dataKinds);
    return;
  }
  dataTypes = dtValid;
  dataKinds = dkAll;
}

// The template argument matters: without it the lookup is that of the plain tuned vendor, whose
// constraints depend on the usage type.
Ref<IQZTuneColumnDefsVendor> FindInputColumnDefsVendor(TQZContextUsageTypes validContextUsageTypes,
                                                       bool usageTypeConfigurable) {
  return FindColumnDefsVendor<TQZInputColumnDefsVendor>(validContextUsageTypes,
                                                        usageTypeConfigurable)
      .As<IQZTuneColumnDefsVendor>();
}

// A new definition starts with the open input vendor already stored, for the common context usages
// and with the usage type configurable.
TQZInputDataSourceSocketDef::TQZInputDataSourceSocketDef(IQZModelInputSocketDefVendor* vendor,
                                                         IQZInterfacesScope* context)
    : TQZImplements(vendor, context) {
  set_ColumnDefsVendor(FindInputColumnDefsVendor(cutCommon, true).get());
}

Ref<IQZTuneDataSourceSocketDefFactory>
TQZTuneNormDataSourceSocketDefVendor::GetTuneDataSourceSocketDefFactory() {
  // The plain factory is not offered by this vendor. Raise does not return, which is why the
  // function has no return statement.
  CreateSenderError(this, SFunctionalityNotImplemented)->Raise();
}

// ---------------------------------------------------------------------------------------
// The vendor-coupler slot

bool IsVendorCouplerSlotAncestor(const TGUID& iid) noexcept {
  // The base interfaces that both kinds of vendor slot answer for. A query for one of them must be
  // sent to the slot object as well, or a caller that knows only the general slot interface would
  // not reach the vendor slot.
  return iid == IQZModelEngineToSocketCouplerSlot::IID || iid == IQZModelElementCouplerSlot::IID ||
         iid == IQZCouplerSlot::IID || iid == IQZSlot::IID;
}

// ---------------------------------------------------------------------------------------
// References

void TQZTuneDataSourceSocketAccessReference::SetDataEvents(IQZDerivedDataSourceDataEvents* Events,
                                                           bool Force) {
  // Holds the target for the whole call, because obj, port and source below are raw pointers that
  // do not keep it alive.
  Ref<IUnknown> keep;
  TQZObject* obj = nullptr;
  // Events are dropped silently when the target is gone, is not a tuned port, or is a disposed
  // port whose source is null.
  if (!TryGetTargetObject(keep, obj)) return;
  auto* port = dynamic_cast<TQZCustomTuneDataSourceSocket*>(obj);
  TQZTuneDataSource* source = port ? port->TuneDataSource() : nullptr;
  if (source) source->SetDataEvents(Events, Force);
}

// ---------------------------------------------------------------------------------------
// TQZCustomTuneDataSourceSocket

TQZCustomTuneDataSourceSocket::TQZCustomTuneDataSourceSocket(IQZModelInputSocketVendor* vendor,
                                                             TCreateTuneDataSource create)
    : TQZImplements(vendor) {
  // The source holds the port as its controller: a reference to the source keeps the port.
  fSource = create(GetUnknownEntry());
  // If a constructor throws, the destructor of this class does not run, so the source created
  // above has to be freed here before the exception goes on.
  try {
    AdviseMethod(fSource->get_OnChange().get(),
                 MakeNotifyMethod<&TQZCustomTuneDataSourceSocket::SourceChanged>(this),
                 fChangeSubscription);
    // The source's scope becomes a child of the port's scope; a source without a scope is left as
    // it is.
    if (TQZInterfacesScope* scope = fSource->GetScope()) {
      InitializeChildScope(get_Scope().get(), scope->AsScope());
    }
  } catch (...) {
    ReleaseSource();
    throw;
  }
}

// Repeats the release for a port that was never disposed. After DoDispose the call finds fSource
// null and frees nothing.
TQZCustomTuneDataSourceSocket::~TQZCustomTuneDataSourceSocket() {
  ReleaseSource();
  // Freed last: a reference to the slot keeps the port, so none is left by now.
  if (TQZTuneColumnDefsVendorSlot* slot = fSlot.exchange(nullptr)) slot->Free();
}

// The order counts. The change subscription goes first, so that the source cannot notify a port
// that is letting it go, then the bracket cookie, then the source. The exchange clears fSource
// before Free runs, so a call that comes back into the port meanwhile sees no source, and a second
// release does nothing.
void TQZCustomTuneDataSourceSocket::ReleaseSource() noexcept {
  UnadviseCookie(fChangeSubscription, true);
  fOperationCookie.reset();
  if (TQZTuneDataSource* source = std::exchange(fSource, nullptr)) source->Free();
}

// From here on the port may still be referenced but has no source: getters return null or a
// default, and the activation methods do nothing with data.
void TQZCustomTuneDataSourceSocket::DoDispose() {
  ReleaseSource();
  TQZImplements::DoDispose();
}

// Two groups of interfaces are answered by helper objects and not by the port itself: the tune
// reference and the vendor slot. The rest goes to the base. The method is noexcept, so an
// exception while a helper is made has to become a result code here.
HRESULT TQZCustomTuneDataSourceSocket::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  try {
    if (iid == IQZTuneDataSourceSocketReference::IID) {
      Ref<IQZReference> r = FindOrCreateReference<TQZTuneDataSourceSocketReference>(this);
      if (!r) return E_NOINTERFACE;
      return r->QueryInterface(iid, obj);
    }
    // TakesVendorSlot is virtual, so a derived port changes which slot interface is accepted
    // without repeating this routing. A disposed port has no slot and answers E_NOINTERFACE.
    if (TakesVendorSlot(iid)) {
      Ref<IUnknown> slot = VendorSlot();
      if (!slot) return E_NOINTERFACE;
      return slot->QueryInterface(iid, obj);
    }
  } catch (...) {
    return E_UNEXPECTED;
  }
  return TQZImplements::DoQueryInterface(iid, obj);
}

Ref<IQZTuneColumnDefsVendor> TQZCustomTuneDataSourceSocket::get_ColumnDefsVendor() {
  return fSource ? Ref<IQZTuneColumnDefsVendor>(fSource->ColumnDefsVendor()) : nullptr;
}

Ref<IQZTuneDataSource> TQZCustomTuneDataSourceSocket::get_TuneDataSource() {
  return fSource ? Ref<IQZTuneDataSource>(static_cast<IQZTuneDataSource*>(fSource)) : nullptr;
}

// The usage type can be edited only if the current vendor allows it, so the answer may change when
// another vendor is set. Without a vendor the narrower set applies.
TQZFieldProperties TQZCustomTuneDataSourceSocket::get_EditableColumnProperties() {
  Ref<IQZTuneColumnDefsVendor> vendor = get_ColumnDefsVendor();
  return vendor && vendor->get_UsageTypeConfigurable() ? kEditableConfigurableTuneColumnProperties
                                                       : kEditableTuneColumnProperties;
}

// The inner cast names the base class from which the IQZDataSource interface is taken.
Ref<IUnknown> TQZCustomTuneDataSourceSocket::get_Output() {
  return fSource ? Ref<IUnknown>(
                       static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(fSource)))
                 : nullptr;
}

bool TQZCustomTuneDataSourceSocket::get_AutoMapping() {
  return fSource ? fSource->SyncThroughColumns() : true;
}

// Decides whether the source may be run. An optional port without an input gives false, and so
// does a port that allows an inactive input when the input is missing or inactive. With neither
// parameter the result is true even without an input, so the source is still started and has to
// deal with the missing table itself.
bool TQZCustomTuneDataSourceSocket::CanUseData() {
  if (!fSource) return false;
  const TQZSocketParameters params = get_SocketParameters();
  const bool hasInput = fSource->HasInputDataSource();
  if (params.Contains(spOptional) && !hasInput) return false;
  // A port allowing an inactive input takes a missing one (its link taken away) as inactive.
  if (params.Contains(spAllowInactiveInput) && (!hasInput || !fSource->IsInputActive()))
    return false;
  return true;
}

bool TQZCustomTuneDataSourceSocket::TakesVendorSlot(const TGUID& iid) const noexcept {
  return iid == IQZTuneColumnDefsVendorCouplerSlot::IID || IsVendorCouplerSlotAncestor(iid);
}

// The query comes before the source test, so an object without the vendor interface raises even on
// a disposed port.
void TQZCustomTuneDataSourceSocket::SetVendorInput(IUnknown* AInput) {
  Ref<IQZTuneColumnDefsVendor> vendor = QueryInterfaceOrRaise<IQZTuneColumnDefsVendor>(AInput);
  if (fSource) fSource->SetColumnDefsVendor(vendor.get());
}

// Creates the slot on first request without a lock. If two threads both see null, both create a
// slot, one is published and the other is freed by the callback; the second load then gives both
// threads the published one. The port owns that slot until its destructor runs.
Ref<IUnknown> TQZCustomTuneDataSourceSocket::VendorSlot() {
  if (IsDisposed()) return nullptr;
  TQZTuneColumnDefsVendorSlot* slot = fSlot.load(std::memory_order_acquire);
  if (!slot) {
    PublishOnce(fSlot, New<TQZTuneColumnDefsVendorSlot>(this),
                [](TQZTuneColumnDefsVendorSlot* loser) { loser->Free(); });
    slot = fSlot.load(std::memory_order_acquire);
  }
  return slot ? Ref<IUnknown>(slot->GetUnknownEntry()) : nullptr;
}

// Goes through the virtual CreateTuneAccessReference, so a derived port can supply its own
// reference class.
Ref<IQZModelInputSocketAccessReference>
TQZCustomTuneDataSourceSocket::GetInputSocketAccessReference() {
  return CreateTuneAccessReference();
}

Ref<IQZModelInputSocketAccessReference> TQZCustomTuneDataSourceSocket::CreateTuneAccessReference() {
  return FindOrCreateReference<TQZTuneDataSourceSocketAccessReference>(this)
      .As<IQZModelInputSocketAccessReference>();
}

// The definition is applied after the base has finished, as ApplyDefinition reads it back through
// get_SocketDef.
void TQZCustomTuneDataSourceSocket::AfterInitialize() {
  TQZImplements::AfterInitialize();
  ApplyDefinition();
}

void TQZCustomTuneDataSourceSocket::ApplyDefinition() {
  Ref<IQZTuneDataSourceSocketDef> def =
      QueryInterfaceOrRaise<IQZTuneDataSourceSocketDef>(get_SocketDef());
  if (!def || !fSource) return;
  fSource->SetColumnDefsVendor(def->get_ColumnDefsVendor().get());
  fSource->StoreSyncThroughColumns(def->get_AutoSyncColumns());
}

// Links, replaces or unlinks the input table and then brings the column definitions into line.
// Linking A, then null, then B sets fUnlinked at the second step, so B counts as a replacement
// although no previous input is left. A first link to B does not, since fUnlinked is false and
// previous is null. Linking A again directly is no replacement either, but A after an unlink is.
void TQZCustomTuneDataSourceSocket::SetInputInternal(IUnknown* AInput) {
  Ref<IQZDataSource> input = QueryInterfaceOrRaise<IQZDataSource>(AInput);
  if (!fSource) return;
  // A table in place of another, now or after the port was unlinked from one: the user chose
  // a new table, whose columns the definitions follow.
  IQZDataSource* previous = fSource->InputDataSource();
  // Must be worked out before SetInputDataSource, which changes the input that previous is
  // compared with.
  const bool replaced =
      input && (fUnlinked.load() || (previous && !SameInstance(previous, input.get())));
  if (input) {
    fUnlinked.store(false);
  } else if (previous) {
    // Set only when a table was really taken away; passing null to a port without an input leaves
    // the flag as it was.
    fUnlinked.store(true);
  }
  fSource->SetInputDataSource(input.get());
  if (replaced) fSource->FollowReplacedInput();
  // A port still in its virgin state gets a forced synchronization, even for a replaced table.
  // Otherwise a replaced table is left to FollowReplacedInput, and just the remaining cases,
  // including an unlink, take the ordinary automatic synchronization.
  if (GetVirgin()) {
    fSource->SynchronizeSource(true, true);
  } else if (!replaced) {
    fSource->AutoSynchronize();
  }
}

// Column definitions alone make the configuration non-empty, so a port whose table was unlinked
// still counts as configured content while definitions remain.
bool TQZCustomTuneDataSourceSocket::IsConfigEmpty() {
  if (!fSource) return true;
  TQZTuneColumnDefs* defs = fSource->TuneColumnDefs();
  return !fSource->HasInputDataSource() && (!defs || defs->GetCount() == 0);
}

TQZModelSocketConfigState TQZCustomTuneDataSourceSocket::GetConfigState() {
  if (!fSource) return TQZModelSocketConfigState::NotConfigured;
  // Without an input an optional port is configured, and so is a port allowing an inactive
  // input, which takes a missing one as inactive (its source is left closed, CanUseData): a
  // union whose inputs were all taken away runs into its own "No active inputs".
  const TQZSocketParameters params = get_SocketParameters();
  if ((params.Contains(spOptional) || params.Contains(spAllowInactiveInput)) &&
      !fSource->HasInputDataSource()) {
    return TQZModelSocketConfigState::Configured;
  }
  // A deferred source maps to partly configured, distinct from a source that is not configured at
  // all.
  switch (fSource->GetConfigurableState()) {
    case cosConfigured:
      return TQZModelSocketConfigState::Configured;
    case cosDeferred:
      return TQZModelSocketConfigState::PartlyConfigured;
    case cosNotConfigured:
      break;
  }
  return TQZModelSocketConfigState::NotConfigured;
}

// CanUseData is false without a source, so the source needs no test of its own here. The base part
// runs even when the data is not used.
void TQZCustomTuneDataSourceSocket::Execute(IUnknown* context) {
  TQZImplements::Execute(context);
  if (CanUseData()) fSource->GetOperationBrackets()->ExecuteEx(context);
}

// Drops any old cookie first, so an activation skipped by CanUseData cannot be ended with the
// cookie of an earlier one. The new cookie is stored only after BeginOperation returns; if that
// throws, the field stays empty and DoActivationEnd has nothing to close.
void TQZCustomTuneDataSourceSocket::DoActivationBegin() {
  fOperationCookie.reset();
  if (!CanUseData()) return;
  Ref<IQZOperationBracketsCookie> cookie;
  fSource->GetOperationBrackets()->BeginOperation(cookie);
  fOperationCookie = std::move(cookie);
}

// Works from the cookie and does not ask CanUseData again: the input may have changed since the
// beginning, yet an operation that was begun must still be ended. The cookie leaves the field
// before EndOperation runs, so it is not used twice.
void TQZCustomTuneDataSourceSocket::DoActivationEnd(bool failed) {
  Ref<IQZOperationBracketsCookie> cookie = std::move(fOperationCookie);
  if (cookie && fSource) fSource->GetOperationBrackets()->EndOperation(cookie, failed);
}

void TQZCustomTuneDataSourceSocket::DoActivationPrepare() {
  if (fSource) fSource->AutoSynchronize();
}

// Synchronizes before BeginConfigure, so the configuring bracket opens on definitions that already
// match the input. DoOperationEnd closes that bracket and passes on whether the operation failed.
void TQZCustomTuneDataSourceSocket::DoOperationBegin() {
  if (!fSource) return;
  fSource->AutoSynchronize();
  fSource->BeginConfigure();
}

void TQZCustomTuneDataSourceSocket::DoOperationEnd(bool failed) {
  if (fSource) fSource->EndConfigure(failed);
}

void TQZCustomTuneDataSourceSocket::DoReset(bool full) {
  if (fSource) fSource->Close(full);
}

void TQZCustomTuneDataSourceSocket::DoVerify() {
  if (fSource) VerifyDataSource(fSource, nullptr, GetUnknownEntry(), false);
}

void TQZCustomTuneDataSourceSocket::LoadDataSource(IQZConfigReaderElement* parent) {
  if (!fSource) return;  // disposed
  LoadObject(parent, static_cast<IQZConfigPersist*>(fSource), "DataSource");
  // The loaded definitions are those of the table the stored link names.
  fUnlinked.store(false);
  // Clears the source's own replacement mark along with fUnlinked. If a port was unlinked before
  // loading, the restored link would otherwise count as a new table and the loaded definitions
  // would be changed to follow it. Both marks are cleared after LoadObject, so a load that throws
  // leaves them alone.
  fSource->ForgetReplacedInput();
}

// The element name must stay equal to the one LoadDataSource reads, or saved definitions would not
// be found again.
void TQZCustomTuneDataSourceSocket::SaveDataSource(IQZConfigWriterElement* parent) {
  if (fSource) SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(fSource), "DataSource");
}

// ---------------------------------------------------------------------------------------
// The kinds

namespace {

// Matches the creator signature the port constructor takes, so each port kind picks its source
// class by template argument. The result is a raw pointer that the port owns and frees in
// ReleaseSource.
template <class Source>
TQZTuneDataSource* CreateContainedSource(IUnknown* controller) {
  return New<Source>(controller, nullptr);
}

// Passed by address to the property table below, so the source's scheme type is asked for through
// a call and not while the table is being written out.
Ref<IQZConfigSchemeType> TuneSourceElementType() {
  return TQZTuneDataSource::PublishedSchemeType();
}
Ref<IQZConfigSchemeType> TuneNormSourceElementType() {
  return TQZTuneNormDataSource::PublishedSchemeType();
}

constexpr std::string_view kDataSourceCaption = "Набор данных";

}  // namespace

TQZTuneDataSourceSocket::TQZTuneDataSourceSocket(IQZModelInputSocketVendor* vendor)
    : TQZCustomTuneDataSourceSocket(vendor, &CreateContainedSource<TQZTuneDataSource>) {}

// Publishes the source as a child element under the same name that the load and save methods use.
QZ_PUBLISHED_PROPERTIES(
    TQZTuneDataSourceSocket,
    ChildElement<&TQZTuneDataSourceSocket::LoadDataSource,
                 &TQZTuneDataSourceSocket::SaveDataSource>("DataSource", &TuneSourceElementType)
        .Caption(kDataSourceCaption))

TQZTuneNormDataSourceSocket::TQZTuneNormDataSourceSocket(IQZModelInputSocketVendor* vendor)
    : TQZImplements(vendor, &CreateContainedSource<TQZTuneNormDataSource>) {}

// Reads the vendor from the column definitions, already typed as a norm vendor, and gives null
// when the source or its definitions are missing.
Ref<IQZTuneNormColumnDefsVendor> TQZTuneNormDataSourceSocket::GetTuneNormColumnDefsVendor() {
  TQZTuneNormDataSource* source = TuneNormDataSource();
  TQZTuneNormColumnDefs* defs = source ? source->TuneNormColumnDefs() : nullptr;
  return defs ? Ref<IQZTuneNormColumnDefsVendor>(defs->TuneNormVendor()) : nullptr;
}

Ref<IQZTuneNormDataSource> TQZTuneNormDataSourceSocket::get_TuneNormDataSource() {
  TQZTuneNormDataSource* source = TuneNormDataSource();
  return source ? Ref<IQZTuneNormDataSource>(static_cast<IQZTuneNormDataSource*>(source)) : nullptr;
}

// Takes the norm slot in place of the plain one: a query for the plain vendor slot interface is
// not routed to the slot here, while the general slot interfaces still are.
bool TQZTuneNormDataSourceSocket::TakesVendorSlot(const TGUID& iid) const noexcept {
  return iid == IQZTuneNormColumnDefsVendorCouplerSlot::IID || IsVendorCouplerSlotAncestor(iid);
}

// A vendor without the norm interface raises, so a plain vendor cannot be coupled to this port.
// The source takes vendors by their base interface, hence the upcast.
void TQZTuneNormDataSourceSocket::SetVendorInput(IUnknown* AInput) {
  Ref<IQZTuneNormColumnDefsVendor> vendor =
      QueryInterfaceOrRaise<IQZTuneNormColumnDefsVendor>(AInput);
  if (TQZTuneNormDataSource* source = TuneNormDataSource()) {
    source->SetColumnDefsVendor(static_cast<IQZTuneColumnDefsVendor*>(vendor.get()));
  }
}

// Replaces the base version entirely, because the definition is read through its norm interface.
// The local reference keeps the vendor alive while it is handed over as a raw pointer.
void TQZTuneNormDataSourceSocket::ApplyDefinition() {
  Ref<IQZTuneNormDataSourceSocketDef> def =
      QueryInterfaceOrRaise<IQZTuneNormDataSourceSocketDef>(get_SocketDef());
  TQZTuneNormDataSource* source = TuneNormDataSource();
  if (!def || !source) return;
  Ref<IQZTuneNormColumnDefsVendor> vendor = def->get_ColumnDefsVendor();
  source->SetColumnDefsVendor(static_cast<IQZTuneColumnDefsVendor*>(vendor.get()));
  source->StoreSyncThroughColumns(def->get_AutoSyncColumns());
}

Ref<IQZModelInputSocketAccessReference> TQZTuneNormDataSourceSocket::CreateTuneAccessReference() {
  return FindOrCreateReference<TQZTuneNormDataSourceSocketAccessReference>(this)
      .As<IQZModelInputSocketAccessReference>();
}

// Both reference interfaces are caught before the base is asked. Otherwise a query for the plain
// one would reach the base branch and create the plain reference class, and the port would have
// two different reference objects. Slot queries go on to the base, which calls this class's
// TakesVendorSlot.
HRESULT TQZTuneNormDataSourceSocket::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  if (iid == IQZTuneNormDataSourceSocketReference::IID ||
      iid == IQZTuneDataSourceSocketReference::IID) {
    try {
      Ref<IQZReference> r = FindOrCreateReference<TQZTuneNormDataSourceSocketReference>(this);
      if (!r) return E_NOINTERFACE;
      return r->QueryInterface(iid, obj);
    } catch (...) {
      return E_UNEXPECTED;
    }
  }
  return TQZImplements::DoQueryInterface(iid, obj);
}

QZ_PUBLISHED_PROPERTIES(TQZTuneNormDataSourceSocket,
                        ChildElement<&TQZTuneNormDataSourceSocket::LoadDataSource,
                                     &TQZTuneNormDataSourceSocket::SaveDataSource>(
                            "DataSource", &TuneNormSourceElementType)
                            .Caption(kDataSourceCaption))

// The boundary input stores what the tune port stores.
const TQZPublishedClass& TQZInputDataSourceSocket::PublishedClass() {
  // Built on the first call; C++ initializes a local static once even when several threads arrive
  // together.
  static const TQZPublishedClass cls(&TQZInputDataSourceSocket::StaticClass, {}, nullptr);
  return cls;
}

// ---------------------------------------------------------------------------------------
// Registration

namespace {

// One registration for each vendor class, kept at namespace level because the finalizer needs the
// same objects that registration filled in.
TQZRegisteredSingletonRegistration gTuneDefVendorReg;
TQZRegisteredSingletonRegistration gTuneNormDefVendorReg;
TQZRegisteredSingletonRegistration gInputDefVendorReg;
TQZRegisteredSingletonRegistration gTuneVendorReg;
TQZRegisteredSingletonRegistration gTuneNormVendorReg;
TQZRegisteredSingletonRegistration gInputVendorReg;
TQZRegisteredSingletonRegistration gTuneCouplerDefVendorReg;
TQZRegisteredSingletonRegistration gTuneNormCouplerDefVendorReg;
TQZRegisteredSingletonRegistration gTuneCouplerVendorReg;
TQZRegisteredSingletonRegistration gTuneNormCouplerVendorReg;

}  // namespace

// Published classes come first, then definition vendors, port vendors, and the coupler definitions
// and couplers. A vendor added here also needs its own registration object and an entry in the
// finalizer's table, placed so that the table stays the exact reverse of this order.
void RegisterTuneDataSetInputSockets() {
  RegisterPublishedClasses<TQZTuneDataSourceSocket, TQZTuneNormDataSourceSocket,
                           TQZInputDataSourceSocket>();
  RegisterVendorClass<TQZTuneDataSourceSocketDefVendor>(ModelInputSocketDefVendors(),
                                                        gTuneDefVendorReg);
  RegisterVendorClass<TQZTuneNormDataSourceSocketDefVendor>(ModelInputSocketDefVendors(),
                                                            gTuneNormDefVendorReg);
  RegisterVendorClass<TQZInputDataSourceSocketDefVendor>(ModelInputSocketDefVendors(),
                                                         gInputDefVendorReg);
  RegisterVendorClass<TQZTuneDataSourceSocketVendor>(ModelInputSocketVendors(), gTuneVendorReg);
  RegisterVendorClass<TQZTuneNormDataSourceSocketVendor>(ModelInputSocketVendors(),
                                                         gTuneNormVendorReg);
  RegisterVendorClass<TQZInputDataSourceSocketVendor>(ModelInputSocketVendors(), gInputVendorReg);
  RegisterVendorClass<TQZTuneColumnDefsVendorCouplerDefVendor>(ModelElementCouplerDefVendors(),
                                                               gTuneCouplerDefVendorReg);
  RegisterVendorClass<TQZTuneNormColumnDefsVendorCouplerDefVendor>(ModelElementCouplerDefVendors(),
                                                                   gTuneNormCouplerDefVendorReg);
  RegisterVendorClass<TQZTuneColumnDefsVendorCouplerVendor>(ModelElementCouplerVendors(),
                                                            gTuneCouplerVendorReg);
  RegisterVendorClass<TQZTuneNormColumnDefsVendorCouplerVendor>(ModelElementCouplerVendors(),
                                                                gTuneNormCouplerVendorReg);
}

void FinalizeTuneDataSetInputSockets() noexcept {
  // Couplers first, then the port vendors (out of the mapping locator too), then the
  // definition vendors (out of the boundary mapping locators too).
  const std::pair<TQZBaseRegisteredVendorsList*, TQZRegisteredSingletonRegistration*> regs[] = {
      {&ModelElementCouplerVendors(), &gTuneNormCouplerVendorReg},
      {&ModelElementCouplerVendors(), &gTuneCouplerVendorReg},
      {&ModelElementCouplerDefVendors(), &gTuneNormCouplerDefVendorReg},
      {&ModelElementCouplerDefVendors(), &gTuneCouplerDefVendorReg},
      {&ModelInputSocketVendors(), &gInputVendorReg},
      {&ModelInputSocketVendors(), &gTuneNormVendorReg},
      {&ModelInputSocketVendors(), &gTuneVendorReg},
      {&ModelInputSocketDefVendors(), &gInputDefVendorReg},
      {&ModelInputSocketDefVendors(), &gTuneNormDefVendorReg},
      {&ModelInputSocketDefVendors(), &gTuneDefVendorReg}};
  for (const auto& [list, reg] : regs) {
    // A removal that throws is swallowed so that the remaining entries are still handled, and
    // because an exception leaving this noexcept function would end the program. Finalize runs for
    // the entry whether or not its removal succeeded.
    try {
      list->RemoveRegistration(reg);
    } catch (...) {
    }
    reg->Finalize();
  }
  // Released last, mirroring their place at the start of registration, when the vendors for these
  // port classes are out of the lists.
  ReleasePublishedClassTypes<TQZTuneDataSourceSocket, TQZTuneNormDataSourceSocket,
                             TQZInputDataSourceSocket>();
}

}  // namespace qz
