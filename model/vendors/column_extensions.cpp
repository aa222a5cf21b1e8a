/*
 * Implements the extensions that hang on columns and the mapping that ties a column to its source
 * column. A mapping extension makes its mapping on first use, and the mapping reaches its target
 * back through the extension's owner access reference, so neither stores the target column. A
 * source set through the checking path is tested first, then the chained extensions are
 * synchronised, and only then is the link stored and the owner notified. The vendor getters read
 * registration slots that RegisterColumnExtensions fills, so registration has to come first.
 */
#include "model/vendors/column_extensions.h"

#include "config/published_props.h"
#include "core/base/reference.h"
#include "core/errors/except_utils.h"
#include "core/threads/atomics.h"
#include "data/table/derived_data_set.h"
#include "data/table/item_infos.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Extensions

Ref<IQZExtensionAccessReference> TQZColumnInfoExtension::GetExtensionAccessReference() {
  Ref<IQZReference> r = FindOrCreateReference<TQZColumnInfoExtensionAccessReference>(this);
  // The static downcast relies on the reference having been upcast from this same interface, the
  // path the reference class takes in GetReferenceInterface; change both together.
  return r ? Ref<IQZExtensionAccessReference>(
                 static_cast<IQZColumnInfoExtensionAccessReference*>(r.get()))
           : nullptr;
}

void TQZColumnInfoExtension::NotifyOwner() {
  if (Initializing()) return;
  if (Ref<IQZColumnInfoAccessReference> access = OwnerAccessAs<IQZColumnInfoAccessReference>())
    access->Changed(false);
}

Ref<IQZExtensionAccessReference> TQZTuneColumnDefExtension::GetExtensionAccessReference() {
  // A tuned column needs its own reference class because only that one can carry OwnerChanged and
  // GetTuneColumnDefExtension; the inherited getter would create the plain column info reference.
  Ref<IQZReference> r = FindOrCreateReference<TQZTuneColumnDefExtensionAccessReference>(this);
  return r ? Ref<IQZExtensionAccessReference>(
                 static_cast<IQZTuneColumnDefExtensionAccessReference*>(r.get()))
           : nullptr;
}

void TQZTuneColumnDefExtensionAccessReference::OwnerChanged() {
  // hold keeps the target alive while the raw object pointer is in use, so it must stay in scope
  // until OwnerChanged returns.
  Ref<IUnknown> hold;
  TQZObject* object = nullptr;
  if (!TryGetTargetObject(hold, object)) return;
  if (auto* extension = dynamic_cast<TQZTuneColumnDefExtension*>(object)) extension->OwnerChanged();
}

// ---------------------------------------------------------------------------------------
// TQZBaseColumnInfoMapping

std::string TQZBaseColumnInfoMapping::get_SourceName() { return fSource.Name(); }

Ref<IQZColumnInfo> TQZBaseColumnInfoMapping::get_Source() { return fSource.Get(); }

bool TQZBaseColumnInfoMapping::IsSourceChanged(IQZColumnInfo* source) {
  return fSource.Differs(source);
}

void TQZBaseColumnInfoMapping::AssignSource(IQZColumnInfo* source) {
  // Must be computed before Assign, which overwrites the stored name that the comparison reads.
  // Moving from one source named "Age" to another also named "Age" gives false: the link and the
  // target's share are still renewed, but no notification goes out.
  const bool changed = IsSourceChanged(source);
  fSource.Assign(source);  // a source without a reference raises before anything changed
  AssignFromSource(source, false);
  if (changed) NotifyChanged();
}

void TQZBaseColumnInfoMapping::SetSourceQueried(IQZColumnInfo* source,
                                                IQZMessageQueryDelegate* query) {
  // Runs before the synchronisation because that step may already alter the target's extensions; a
  // raise here leaves both the extensions and the link as they were.
  CheckSource(source);
  bool cancelled = false;
  SyncExtensionsFrom(GetChainedExtensionsAccess().get(), source, query, cancelled);
  // After a cancel the old source stays bound and nobody is notified.
  if (!cancelled) AssignSource(source);
}

void TQZBaseColumnInfoMapping::set_Target(IQZColumnInfo* /*value*/) {
  RaiseReadOnlyProperty(this, "Target");
}

void TQZBaseColumnInfoMapping::Init(IQZColumnInfo* source, bool copyUsage) {
  // The target is filled first, so the notification that AssignSource may send finds the copied
  // properties in place. Chained extensions are not synchronised on this path.
  InitTarget(source, copyUsage);
  AssignSource(source);
}

void TQZBaseColumnInfoMapping::DoDispose() {
  fSource.Unlink();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZExtensionContainedColumnDefMapping

Ref<IQZColumnInfo> TQZExtensionContainedColumnDefMapping::get_Target() {
  // Looked up through the extension on each call and never cached, so the answer turns to nil when
  // the owner column goes.
  return fExtension->GetColumnInfoValue();
}

// NotifyOwner stays silent while the extension is initialising, so a source bound during that time
// does not mark the column as changed.
void TQZExtensionContainedColumnDefMapping::NotifyChanged() { fExtension->NotifyOwner(); }

void TQZExtensionContainedColumnDefMapping::InitTarget(IQZColumnInfo* source, bool copyUsage) {
  // Without a reachable owner nothing is copied, yet Init still goes on to bind the source.
  if (Ref<IQZColumnDefAccessReference> access =
          fExtension->OwnerAccessAs<IQZColumnDefAccessReference>())
    access->AssignColumnInfo(source, copyUsage);
}

// ---------------------------------------------------------------------------------------
// TQZExtensionOutputColumnDefMapping

Ref<IQZOutputColumnDefAccessReference> TQZExtensionOutputColumnDefMapping::OutputAccess() {
  return Extension()->OwnerAccessAs<IQZOutputColumnDefAccessReference>();
}

void TQZExtensionOutputColumnDefMapping::CheckSource(IQZColumnInfo* source) {
  if (!source) return;
  Ref<IQZColumnInfo> target = get_Target();
  // The argument order matters because the test is not symmetric: a Float target accepts an
  // Integer source, while an Integer target with a Float source raises.
  if (target && !DerivedTypesPass(target->get_DataType(), source->get_DataType(), false))
    CreateSenderErrorFmt(this, SColumnTypeNotCompatible, {target->get_Name(), source->get_Name()})
        ->Raise();
}

void TQZExtensionOutputColumnDefMapping::AssignFromSource(IQZColumnInfo* source, bool flag) {
  // AssignSource calls this for a nil source too, so unbinding also reaches ApplyDefaultUsage,
  // with nil.
  if (Ref<IQZOutputColumnDefAccessReference> access = OutputAccess())
    access->ApplyDefaultUsage(source, flag);
}

Ref<IQZChainedExtensionsAccess> TQZExtensionOutputColumnDefMapping::GetChainedExtensionsAccess() {
  Ref<IQZChainedExtensionsAccess> helper;
  if (Ref<IQZOutputColumnDefAccessReference> access = OutputAccess())
    access->GetChainedExtensionHelper(helper);
  // Stays nil when the owner offers no output access; callers pass that nil straight on to the
  // extension helpers.
  return helper;
}

void TQZExtensionOutputColumnDefMapping::SetSourceEx(IQZColumnInfo* source, uint8_t mode) {
  // The order is the reverse of SetSourceQueried: the link is stored, and the owner possibly
  // notified, before the chained extensions are updated. A listener on that notification still
  // sees the old extension values.
  AssignSource(source);
  UpdateExtensionsFrom(GetChainedExtensionsAccess().get(), source, mode);
}

// ---------------------------------------------------------------------------------------
// Mapping extensions

TQZBaseColumnInfoMapping* TQZColumnDefMappingExtension::CreateMapping() {
  // The extension is passed twice: as the controlling unknown that makes the mapping a contained
  // object, and as the raw back pointer, which is valid because the extension owns the mapping and
  // frees it in DoDispose.
  return New<TQZExtensionContainedColumnDefMapping>(GetUnknownEntry(), this);
}

TQZBaseColumnInfoMapping* TQZColumnDefMappingExtension::Mapping() {
  TQZBaseColumnInfoMapping* mapping = fMapping.load(std::memory_order_acquire);
  // The disposed test keeps a late call from making a new mapping after DoDispose has taken the
  // old one away.
  if (mapping || IsDisposed()) return mapping;
  // Two threads may both get here and each create a mapping. One is published and the other freed,
  // which is why the pointer is loaded again below instead of returning the one just created.
  PublishOnce(fMapping, CreateMapping(), [](TQZBaseColumnInfoMapping* loser) { loser->Free(); });
  return fMapping.load(std::memory_order_acquire);
}

Ref<IQZColumnInfoMappingTarget> TQZColumnDefMappingExtension::get_Mapping() {
  TQZBaseColumnInfoMapping* mapping = Mapping();
  return mapping
             ? Ref<IQZColumnInfoMappingTarget>(static_cast<IQZColumnInfoMappingTarget*>(mapping))
             : nullptr;
}

Ref<IQZColumnInfo> TQZColumnDefMappingExtension::get_Source() {
  TQZBaseColumnInfoMapping* mapping = Mapping();
  return mapping ? mapping->get_Source() : nullptr;
}

int32_t TQZColumnDefMappingExtension::get_SourceIndex() {
  Ref<IQZColumnInfo> source = get_Source();
  return source ? source->get_Index() : -1;
}

std::string TQZColumnDefMappingExtension::SavedSourceName() const {
  // The cast is needed because reading the name may create the mapping, so even saving an
  // extension that was never used can allocate one.
  TQZBaseColumnInfoMapping* mapping = const_cast<TQZColumnDefMappingExtension*>(this)->Mapping();
  return mapping ? mapping->get_SourceName() : std::string();
}

void TQZColumnDefMappingExtension::StoreSourceName(const std::string& value) {
  // Loading records the name only: no source is linked, no check runs and the owner is not
  // notified. On a disposed extension the value is dropped.
  if (TQZBaseColumnInfoMapping* mapping = Mapping()) mapping->StoreSourceName(value);
}

void TQZColumnDefMappingExtension::DoDispose() {
  // The exchange takes ownership out of the field in one step, so a mapping is freed once even if
  // this runs again.
  if (TQZBaseColumnInfoMapping* mapping = fMapping.exchange(nullptr)) mapping->Free();
  TQZImplements::DoDispose();
}

TQZBaseColumnInfoMapping* TQZOutputColumnDefMappingExtension::CreateMapping() {
  return New<TQZExtensionOutputColumnDefMapping>(GetUnknownEntry(), this);
}

Ref<IQZOutputColumnDefMapping> TQZOutputColumnDefMappingExtension::GetOutputMapping() {
  // The unchecked cast holds because CreateMapping above makes this kind; a derived extension that
  // overrides CreateMapping must return a TQZExtensionOutputColumnDefMapping or a descendant.
  auto* mapping = static_cast<TQZExtensionOutputColumnDefMapping*>(Mapping());
  return mapping ? Ref<IQZOutputColumnDefMapping>(static_cast<IQZOutputColumnDefMapping*>(mapping))
                 : nullptr;
}

QZ_PUBLISHED_PROPERTIES(TQZColumnDefMappingExtension,
                        Group("Mapping", true).Caption("Сопоставление с исходным столбцом"),
                        Prop<&TQZColumnDefMappingExtension::SavedSourceName,
                             &TQZColumnDefMappingExtension::StoreSourceName>("Source")
                            .In("Mapping")
                            .Default("")
                            .Caption("Исходный столбец"))

// ---------------------------------------------------------------------------------------
// Shared vendors and the empty tune extension

namespace {

TQZRegisteredSingletonRegistration gNullTuneVendorReg;
TQZRegisteredSingletonRegistration gOutputMappingVendorReg;
// Owns one reference to the shared instance, handed over by detach and given back in
// FinalizeColumnExtensions.
std::atomic<IQZNullTuneColumnDefExtension*> gNullExtension{nullptr};

}  // namespace

Ref<IQZClassVendor> TQZNullTuneColumnDefExtension::get_Vendor() {
  return Ref<IQZClassVendor>(NullTuneColumnDefExtensionVendor().get());
}

Ref<IUnknown> TQZNullTuneColumnDefExtensionVendor::DoCreateInstance(const TGUID& iid) {
  Ref<IUnknown> r;
  // Every "created" instance is the same shared object; QueryInterface adds the reference that the
  // caller then owns.
  NullTuneColumnDefExtension()->QueryInterface(iid, r.put_void());
  return r;
}

Ref<IQZTuneColumnDefExtensionVendor> NullTuneColumnDefExtensionVendor() {
  return RegisteredInstanceAs<IQZTuneColumnDefExtensionVendor>(gNullTuneVendorReg);
}

Ref<IQZExtensionVendor> OutputColumnDefMappingExtensionVendor() {
  return RegisteredInstanceAs<IQZExtensionVendor>(gOutputMappingVendorReg);
}

Ref<IQZNullTuneColumnDefExtension> NullTuneColumnDefExtension() {
  if (IQZNullTuneColumnDefExtension* e = gNullExtension.load(std::memory_order_acquire))
    return Ref(e);
  Ref<IQZNullTuneColumnDefExtension> made(
      static_cast<IQZNullTuneColumnDefExtension*>(Make<TQZNullTuneColumnDefExtension>().get()));
  // detach passes the reference to the global slot without releasing it. If another thread
  // published first, the loser callback releases this one and the load below returns the winner.
  PublishOnce(gNullExtension, made.detach(),
              [](IQZNullTuneColumnDefExtension* loser) { loser->Release(); });
  return Ref(gNullExtension.load(std::memory_order_acquire));
}

// ---------------------------------------------------------------------------------------
// Lookups

Ref<IQZColumnDefMappingExtension> ColumnDefMappingExtensionOf(IQZColumnInfo* column) {
  // column must not be nil: GetExtensionOf dereferences it at once, unlike
  // FindColumnInfoExtension, which answers nil.
  return GetExtensionOf<IQZColumnDefMappingExtension>(column);
}

Ref<IQZColumnInfoMappingTarget> ColumnDefMappingOf(IQZColumnInfo* column) {
  // A missing extension raises inside the lookup, but the mapping returned can still be nil once
  // the extension is disposed.
  return ColumnDefMappingExtensionOf(column)->get_Mapping();
}

void UpdateColumnExtensions(IQZChainedExtensionsAccess* access, IQZColumnInfo* column,
                            uint8_t mode) {
  UpdateExtensionsFrom(access, column, mode);
}

void SyncColumnExtensions(IQZChainedExtensionsAccess* access, IQZColumnInfo* column,
                          IQZMessageQueryDelegate* query, bool& cancelled) {
  SyncExtensionsFrom(access, column, query, cancelled);
}

void RegisterColumnExtensions() {
  RegisterPublishedClasses<TQZColumnDefMappingExtension>();
  RegisterVendorClass<TQZNullTuneColumnDefExtensionVendor>(ExtensionVendors(), gNullTuneVendorReg);
  RegisterVendorClass<TQZOutputColumnDefMappingExtensionVendor>(ExtensionVendors(),
                                                                gOutputMappingVendorReg);
}

void FinalizeColumnExtensions() noexcept {
  // The vendors are withdrawn before the shared extension is released, since the empty vendor
  // hands that object out. Nothing should ask for the extension afterwards: the slot is nil again,
  // and NullTuneColumnDefExtension would make a new one.
  WithdrawRegistrations(ExtensionVendors(), {&gOutputMappingVendorReg, &gNullTuneVendorReg});
  if (IQZNullTuneColumnDefExtension* e = gNullExtension.exchange(nullptr)) e->Release();
}

}  // namespace qz
