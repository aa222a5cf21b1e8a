/*
 * Connects a node's table input port to the tuned data source it owns, from the port's definition
 * through linking a table to registering the vendors. A definition carries a column vendor and a
 * synchronisation flag, and ApplyDefinition copies both into the source once the port is
 * initialised. After that, linked tables arrive through SetInputInternal and an engine's vendor
 * through SetVendorInput, both ending in that same source. Disposal takes the source away, so the
 * port methods test the pointer before using it. The tune-norm kind follows the same path with its
 * own definition, vendor, slot and reference types.
 */
#include "model/ports/tune_dataset_ports.h"

#include <utility>

#include "config/persist_helpers.h"
#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/registry/registries.h"
#include "core/registry/vendors.h"
#include "core/threads/atomics.h"
#include "model/vendors/tune_norm_vendors.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Definitions

Ref<IQZTuneColumnDefsVendor> TQZTuneDataSourceSocketDef::get_ColumnDefsVendor() {
  // A stored vendor wins. The fallback is looked up anew on each call from the two virtual Default
  // methods, so a derived definition changes the lookup key by overriding them.
  if (Ref<IQZTuneColumnDefsVendor> stored = StoredColumnDefsVendor()) return stored;
  return FindColumnDefsVendor(DefaultValidContextUsageTypes(), DefaultUsageTypeConfigurable())
      .As<IQZTuneColumnDefsVendor>();
}

Ref<IQZTuneNormColumnDefsVendor> TQZTuneNormDataSourceSocketDef::get_ColumnDefsVendor() {
  if (Ref<IQZTuneNormColumnDefsVendor> stored = StoredColumnDefsVendor()) return stored;
  return FindTuneNormColumnDefsVendor(DefaultValidContextUsageTypes(),
                                      DefaultUsageTypeConfigurable())
      .As<IQZTuneNormColumnDefsVendor>();
}

void TQZInputColumnDefsVendor::GetColumnConstraints(TQZUsageType usageType, TQZDataTypes& dataTypes,
                                                    TQZDataKinds& dataKinds) {
  // An unspecified usage keeps the inherited constraints. For another usage both output sets are
  // overwritten, so whatever the caller had in them is lost.
  if (usageType == utUnspecified) {
    TQZCommonTuneColumnDefsVendor::GetColumnConstraints(usageType, dataTypes, dataKinds);
    return;
  }
  dataTypes = dtValid;
  dataKinds = dkAll;
}

// Differs from the plain lookup in the vendor class given as template argument, which makes the
// cached instance one with the wider constraints above.
Ref<IQZTuneColumnDefsVendor> FindInputColumnDefsVendor(TQZContextUsageTypes validContextUsageTypes,
                                                       bool usageTypeConfigurable) {
  return FindColumnDefsVendor<TQZInputColumnDefsVendor>(validContextUsageTypes,
                                                        usageTypeConfigurable)
      .As<IQZTuneColumnDefsVendor>();
}

TQZInputDataSourceSocketDef::TQZInputDataSourceSocketDef(IQZModelInputSocketDefVendor* vendor,
                                                         IQZInterfacesScope* context)
    : TQZForward(vendor, context) {
  // Stored at construction because the inherited getter's fallback would look up the common tune
  // vendor, without the wider constraints. The temporary Ref lives until the statement ends, by
  // which time the definition holds a reference of its own.
  set_ColumnDefsVendor(FindInputColumnDefsVendor(cutCommon, true).get());
}

Ref<IQZTuneDataSourceSocketDefFactory>
TQZTuneNormDataSourceSocketDefVendor::GetTuneDataSourceSocketDefFactory() {
  // Raise leaves by exception, so no return follows. Code that reaches this vendor through the
  // plain tune interface has to expect the error.
  CreateSenderError(this, SFunctionalityNotImplemented)->Raise();
}

// ---------------------------------------------------------------------------------------
// The vendor-coupler slot

bool IsVendorCouplerSlotAncestor(const TGUID& iid) noexcept {
  // Interface ids are compared exactly, so the base interfaces of a slot must be listed one by
  // one. The port hands these ids to its slot, and the slot hands the remaining ids back to the
  // port; because both ask TakesVendorSlot, a query cannot bounce between them.
  return iid == IQZModelEngineToSocketCouplerSlot::IID || iid == IQZModelElementCouplerSlot::IID ||
         iid == IQZCouplerSlot::IID || iid == IQZSlot::IID;
}

// ---------------------------------------------------------------------------------------
// References

void TQZTuneDataSourceSocketAccessReference::SetDataEvents(IQZDerivedDataSourceDataEvents* Events,
                                                           bool Force) {
  // Holds the port alive while the raw pointer obtained with it is in use. It has to outlive the
  // SetDataEvents call at the end.
  Ref<IUnknown> keep;
  TQZObject* obj = nullptr;
  if (!TryGetTargetObject(keep, obj)) return;
  auto* port = dynamic_cast<TQZCustomTuneDataSourceSocket*>(obj);
  TQZTuneDataSource* source = port ? port->TuneDataSource() : nullptr;
  if (source) source->SetDataEvents(Events, Force);
}

// ---------------------------------------------------------------------------------------
// TQZCustomTuneDataSourceSocket

HRESULT TQZCustomTuneDataSourceSocket::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // The weak reference is an object separate from the port, so the query is passed on to it.
  // Exceptions become result codes here because the method is noexcept and a throw getting out
  // would end the process.
  if (iid == IQZTuneDataSourceSocketReference::IID) {
    try {
      Ref<IQZReference> r = FindOrCreateReference<TQZTuneDataSourceSocketReference>(this);
      if (!r) return E_NOINTERFACE;
      return r->QueryInterface(iid, obj);
    } catch (...) {
      return E_UNEXPECTED;
    }
  }
  return TQZTunedInputSocket::DoQueryInterface(iid, obj);
}

Ref<IQZTuneColumnDefsVendor> TQZCustomTuneDataSourceSocket::get_ColumnDefsVendor() {
  TQZTuneDataSource* source = TuneDataSource();
  return source ? Ref<IQZTuneColumnDefsVendor>(source->ColumnDefsVendor()) : nullptr;
}

Ref<IQZTuneDataSource> TQZCustomTuneDataSourceSocket::get_TuneDataSource() {
  TQZTuneDataSource* source = TuneDataSource();
  return source ? Ref<IQZTuneDataSource>(static_cast<IQZTuneDataSource*>(source)) : nullptr;
}

TQZFieldProperties TQZCustomTuneDataSourceSocket::get_EditableColumnProperties() {
  // A missing vendor counts as not configurable, so a disposed port answers the smaller set. The
  // two sets differ by fpUsageType alone: 415 + 64 = 479.
  Ref<IQZTuneColumnDefsVendor> vendor = get_ColumnDefsVendor();
  return vendor && vendor->get_UsageTypeConfigurable() ? kEditableConfigurableTuneColumnProperties
                                                       : kEditableTuneColumnProperties;
}

bool TQZCustomTuneDataSourceSocket::get_AutoMapping() {
  TQZTuneDataSource* source = TuneDataSource();
  return source ? source->SyncThroughColumns() : true;
}

void TQZCustomTuneDataSourceSocket::SetVendorInput(IUnknown* AInput) {
  // The conversion comes before the check for a source, so an object of the wrong kind raises even
  // on a disposed port.
  Ref<IQZTuneColumnDefsVendor> vendor = QueryInterfaceOrRaise<IQZTuneColumnDefsVendor>(AInput);
  if (TQZTuneDataSource* source = TuneDataSource()) source->SetColumnDefsVendor(vendor.get());
}

Ref<IQZModelInputSocketAccessReference>
TQZCustomTuneDataSourceSocket::GetInputSocketAccessReference() {
  // Goes through the virtual creation method, so a derived kind changes the reference class by
  // overriding that one.
  return CreateTuneAccessReference();
}

Ref<IQZModelInputSocketAccessReference> TQZCustomTuneDataSourceSocket::CreateTuneAccessReference() {
  return FindOrCreateReference<TQZTuneDataSourceSocketAccessReference>(this)
      .As<IQZModelInputSocketAccessReference>();
}

void TQZCustomTuneDataSourceSocket::AfterInitialize() {
  TQZTunedInputSocket::AfterInitialize();
  // Virtual: the tune-norm port reads its own definition interface from this same call.
  ApplyDefinition();
}

void TQZCustomTuneDataSourceSocket::ApplyDefinition() {
  Ref<IQZTuneDataSourceSocketDef> def =
      QueryInterfaceOrRaise<IQZTuneDataSourceSocketDef>(get_SocketDef());
  TQZTuneDataSource* source = TuneDataSource();
  if (!def || !source) return;
  // The definition's getter resolves its default, so the source receives a vendor even when the
  // definition stores none.
  source->SetColumnDefsVendor(def->get_ColumnDefsVendor().get());
  source->StoreSyncThroughColumns(def->get_AutoSyncColumns());
}

void TQZCustomTuneDataSourceSocket::SetInputInternal(IUnknown* AInput) {
  Ref<IQZDataSource> input = QueryInterfaceOrRaise<IQZDataSource>(AInput);
  TQZTuneDataSource* source = TuneDataSource();
  if (!source) return;
  // Must run before the new input is set, since it compares the source's current input with the
  // new one. Table A followed by B gives true. Unlinking A gives false but is remembered, so the
  // next table linked gives true, even if it is A again.
  const bool replaced = NoteInput(source->InputDataSource(), input.get());
  source->SetInputDataSource(input.get());
  // Follows the new table's columns before the virgin test. A port that is not virgin then skips
  // AutoSynchronize, while unlinking, which is never a replacement, still reaches it.
  if (replaced) source->FollowReplacedInput();
  if (GetVirgin()) {
    source->SynchronizeSource(true, true);
  } else if (!replaced) {
    source->AutoSynchronize();
  }
}

bool TQZCustomTuneDataSourceSocket::IsConfigEmpty() {
  TQZTuneDataSource* source = TuneDataSource();
  if (!source) return true;
  TQZTuneColumnDefs* defs = source->TuneColumnDefs();
  // Either an input or a single column definition makes the port non-empty, so a port that is
  // unlinked but still has definitions does not count as empty.
  return !source->HasInputDataSource() && (!defs || defs->GetCount() == 0);
}

void TQZCustomTuneDataSourceSocket::DoVerify() {
  if (TQZTuneDataSource* source = TuneDataSource()) {
    VerifyDataSource(source, nullptr, GetUnknownEntry(), false);
  }
}

// ---------------------------------------------------------------------------------------
// The kinds

namespace {

// Instantiated per source class to fit the port's creation function pointer. The port owns the
// returned object and frees it in ReleaseObject. The result is typed as the base class, so
// TuneNormDataSource's downcast relies on the tune-norm constructor passing the matching
// instantiation.
template <class Source>
TQZTuneDataSource* CreateContainedSource(IUnknown* controller) {
  return New<Source>(controller, nullptr);
}

Ref<IQZConfigSchemeType> TuneSourceElementType() {
  return TQZTuneDataSource::PublishedSchemeType();
}
Ref<IQZConfigSchemeType> TuneNormSourceElementType() {
  return TQZTuneNormDataSource::PublishedSchemeType();
}

// Russian for "Data set". This is the caption; the stored element is named "DataSource".
constexpr std::string_view kDataSourceCaption = "Набор данных";

}  // namespace

TQZTuneDataSourceSocket::TQZTuneDataSourceSocket(IQZModelInputSocketVendor* vendor)
    : TQZCustomTuneDataSourceSocket(vendor, &CreateContainedSource<TQZTuneDataSource>) {}

// The element name equals TQZTuneTableInputTraits::kElement, which the load and save methods use.
// Change both together, or the published description no longer matches what is stored.
QZ_PUBLISHED_PROPERTIES(
    TQZTuneDataSourceSocket,
    ChildElement<&TQZTuneDataSourceSocket::LoadDataSource,
                 &TQZTuneDataSourceSocket::SaveDataSource>("DataSource", &TuneSourceElementType)
        .Caption(kDataSourceCaption))

TQZTuneNormDataSourceSocket::TQZTuneNormDataSourceSocket(IQZModelInputSocketVendor* vendor)
    : TQZForward(vendor, &CreateContainedSource<TQZTuneNormDataSource>) {}

Ref<IQZTuneNormColumnDefsVendor> TQZTuneNormDataSourceSocket::GetTuneNormColumnDefsVendor() {
  // Either step can come back empty, the source after disposal or its definitions, and both cases
  // end in nil.
  TQZTuneNormDataSource* source = TuneNormDataSource();
  TQZTuneNormColumnDefs* defs = source ? source->TuneNormColumnDefs() : nullptr;
  return defs ? Ref<IQZTuneNormColumnDefsVendor>(defs->TuneNormVendor()) : nullptr;
}

Ref<IQZTuneNormDataSource> TQZTuneNormDataSourceSocket::get_TuneNormDataSource() {
  TQZTuneNormDataSource* source = TuneNormDataSource();
  return source ? Ref<IQZTuneNormDataSource>(static_cast<IQZTuneNormDataSource*>(source)) : nullptr;
}

// Replaces the base test, so the plain tune slot is not taken here. The slot class implements both
// slot interfaces, and this answer decides which one the port offers.
bool TQZTuneNormDataSourceSocket::TakesVendorSlot(const TGUID& iid) const noexcept {
  return iid == IQZTuneNormColumnDefsVendorCouplerSlot::IID || IsVendorCouplerSlotAncestor(iid);
}

void TQZTuneNormDataSourceSocket::SetVendorInput(IUnknown* AInput) {
  // Asking for the tune-norm interface keeps a plain tune vendor from entering through the slot.
  // The cast below goes to its base interface and leaves nil as nil, which clears the vendor.
  Ref<IQZTuneNormColumnDefsVendor> vendor =
      QueryInterfaceOrRaise<IQZTuneNormColumnDefsVendor>(AInput);
  if (TQZTuneNormDataSource* source = TuneNormDataSource()) {
    source->SetColumnDefsVendor(static_cast<IQZTuneColumnDefsVendor*>(vendor.get()));
  }
}

// Stands in for the base step and does not call it, so a change to what the base copies from the
// definition has to be repeated here.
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

HRESULT TQZTuneNormDataSourceSocket::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // The plain tune id is caught here too. Left to the base class, it would yield a plain tune
  // reference, which lacks the tune-norm target; the tune-norm reference class derives from the
  // plain one and answers both.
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
  // A local static is built once, on first use, even when several threads ask at the same time.
  static const TQZPublishedClass cls(&TQZInputDataSourceSocket::StaticClass, {}, nullptr);
  return cls;
}

// ---------------------------------------------------------------------------------------
// Registration

namespace {

// Ten matches the Register calls below: 3 definition vendors + 3 port vendors + 2 coupler
// definition vendors + 2 coupler vendors. Adjust it when adding or removing one.
TQZPortVendorRegistrations<10> gVendorRegs;

}  // namespace

// Registers definitions before ports and ports before couplers, the reverse of the order in which
// finalisation gives them up. Keep a new vendor within its group.
void RegisterTuneDataSetInputSockets() {
  RegisterPublishedClasses<TQZTuneDataSourceSocket, TQZTuneNormDataSourceSocket,
                           TQZInputDataSourceSocket>();
  gVendorRegs.Register<TQZTuneDataSourceSocketDefVendor>(ModelInputSocketDefVendors());
  gVendorRegs.Register<TQZTuneNormDataSourceSocketDefVendor>(ModelInputSocketDefVendors());
  gVendorRegs.Register<TQZInputDataSourceSocketDefVendor>(ModelInputSocketDefVendors());
  gVendorRegs.Register<TQZTuneDataSourceSocketVendor>(ModelInputSocketVendors());
  gVendorRegs.Register<TQZTuneNormDataSourceSocketVendor>(ModelInputSocketVendors());
  gVendorRegs.Register<TQZInputDataSourceSocketVendor>(ModelInputSocketVendors());
  gVendorRegs.Register<TQZTuneColumnDefsVendorCouplerDefVendor>(ModelElementCouplerDefVendors());
  gVendorRegs.Register<TQZTuneNormColumnDefsVendorCouplerDefVendor>(
      ModelElementCouplerDefVendors());
  gVendorRegs.Register<TQZTuneColumnDefsVendorCouplerVendor>(ModelElementCouplerVendors());
  gVendorRegs.Register<TQZTuneNormColumnDefsVendorCouplerVendor>(ModelElementCouplerVendors());
}

void FinalizeTuneDataSetInputSockets() noexcept {
  // Couplers first, then the port vendors (out of the mapping locator too), then the
  // definition vendors (out of the boundary mapping locators too).
  gVendorRegs.Withdraw();
  // Comes after the withdrawal, mirroring registration, where the published classes went in first.
  // The list must name the same three classes as there.
  ReleasePublishedClassTypes<TQZTuneDataSourceSocket, TQZTuneNormDataSourceSocket,
                             TQZInputDataSourceSocket>();
}

}  // namespace qz
