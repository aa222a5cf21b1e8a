#include "model/ports/tune_column_defs.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "config/persist_helpers.h"
#include "core/base/interfaces.h"
#include "core/base/reference.h"
#include "core/errors/except_utils.h"
#include "core/threads/atomics.h"
#include "core/threads/execution_context.h"
#include "core/values/enum_registry.h"
#include "data/extensions/extensions.h"
#include "data/proxy_items.h"
#include "data/table/derived_data_set.h"
#include "data/table/item_infos.h"
#include "data/table/output_column_defs.h"
#include "model/ports/tune_data_source.h"
#include "model/vendors/column_vendors.h"

namespace qz {

namespace {

Ref<IQZTuneColumnDef> TuneIntf(TQZTuneColumnDef* def) {
  return def ? Ref<IQZTuneColumnDef>(static_cast<IQZTuneColumnDef*>(def)) : nullptr;
}

TQZTuneColumnDef* TuneObjectOf(IUnknown* intf) {
  if (!intf) return nullptr;
  Ref<IQZTuneColumnDef> def = Ref<IUnknown>(intf).As<IQZTuneColumnDef>();
  return def ? dynamic_cast<TQZTuneColumnDef*>(def.get()) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZTuneColumnDef

TQZTuneColumnDefs* TQZTuneColumnDef::TuneColumnDefs() const noexcept {
  return dynamic_cast<TQZTuneColumnDefs*>(Collection());
}

TQZTuneDataSource* TQZTuneColumnDef::OwnerDataSource() const noexcept {
  TQZTuneColumnDefs* defs = TuneColumnDefs();
  return defs ? defs->OwnerDataSource() : nullptr;
}

IQZTuneColumnDefsVendor* TQZTuneColumnDef::TuneVendor() const noexcept {
  TQZTuneColumnDefs* defs = TuneColumnDefs();
  return defs ? defs->TuneVendor() : nullptr;
}

bool TQZTuneColumnDef::IsCompatible(TQZDataType def, TQZDataType info) noexcept {
  return DerivedTypesPass(def, info, false);
}

// ----- The link

Ref<IQZColumnInfo> TQZTuneColumnDef::LinkedInput(bool& hadLink) const {
  std::shared_lock lock(fLinkLock);
  hadLink = fInputColumn != nullptr;
  return fInputColumn ? fInputColumn->GetColumnInfoTarget() : nullptr;
}

void TQZTuneColumnDef::StoreLink(IQZColumnInfo* info) {
  fInputColumn =
      info ? Ref<IUnknown>(static_cast<IUnknown*>(info)).As<IQZColumnInfoReference>() : nullptr;
}

Ref<IQZColumnInfo> TQZTuneColumnDef::ResolveInputColumnInfo() {
  Ref<IQZColumnInfo> found;
  {
    std::unique_lock lock(fLinkLock);
    // Another reader may have resolved the link meanwhile.
    if (fInputColumn) {
      if (Ref<IQZColumnInfo> live = fInputColumn->GetColumnInfoTarget()) return live;
    }
    fInputColumn = nullptr;
    if (fInputColumnInfoName.empty()) return nullptr;
    TQZTuneDataSource* owner = OwnerDataSource();
    IQZDataSource* input = owner ? owner->InputDataSource() : nullptr;
    if (!input) return nullptr;
    try {
      Ref<IQZColumnInfos> columns = input->get_ColumnDefs();
      Ref<IQZColumnInfo> column = columns ? columns->FindColumnInfo(fInputColumnInfoName) : nullptr;
      if (column && IsCompatible(DataType(), column->get_DataType())) {
        StoreLink(column.get());
        if (fInputColumn) found = std::move(column);
      }
    } catch (...) {
      // A name that cannot be looked up leaves the definition unlinked.
      fInputColumn = nullptr;
      return nullptr;
    }
  }
  // The extensions take the column up again; outside the lock, so that an extension may read
  // the definition.
  if (found) ChainColumnExtensions(this, found.get(), ecmRevive);
  return found;
}

Ref<IQZColumnInfo> TQZTuneColumnDef::get_InputColumnInfo() {
  bool hadLink = false;
  Ref<IQZColumnInfo> target = LinkedInput(hadLink);
  if (target) return IsCompatible(DataType(), target->get_DataType()) ? target : nullptr;
  if (!hadLink) {
    std::shared_lock lock(fLinkLock);
    if (fInputColumnInfoName.empty()) return nullptr;
  }
  return ResolveInputColumnInfo();
}

std::string TQZTuneColumnDef::get_InputColumnInfoName() {
  bool hadLink = false;
  if (Ref<IQZColumnInfo> target = LinkedInput(hadLink)) return target->get_Name();
  std::shared_lock lock(fLinkLock);
  return fInputColumnInfoName;
}

void TQZTuneColumnDef::DropInputLink() {
  std::unique_lock lock(fLinkLock);
  // A column renamed since it was linked is found again under its current name (the name that
  // is saved too).
  if (fInputColumn) {
    if (Ref<IQZColumnInfo> live = fInputColumn->GetColumnInfoTarget())
      fInputColumnInfoName = live->get_Name();
  }
  fInputColumn = nullptr;
}

void TQZTuneColumnDef::LinkInput(IQZColumnInfo* info) {
  bool hadLink = false;
  Ref<IQZColumnInfo> current = LinkedInput(hadLink);
  {
    std::unique_lock lock(fLinkLock);
    const bool other = !SameInterfaceInstance(current.get(), info);
    const bool oneEmpty = (info == nullptr) != fInputColumnInfoName.empty();
    if (!other && !oneEmpty) return;
    StoreLink(info);
    fInputColumnInfoName = info ? info->get_Name() : std::string();
  }
  Changed(false);
}

void TQZTuneColumnDef::SetInputColumnInfo(IQZColumnInfo* info, uint8_t mode) {
  if (info && !IsCompatible(DataType(), info->get_DataType()))
    CreateSenderErrorFmt(this, SColumnTypeNotCompatible, {Name(), info->get_Name()})->Raise();
  // The extensions are offered the change first; a cancel leaves everything as it was.
  if (mode == ecqmCancel) return;
  ChainColumnExtensions(this, info, mode);
  LinkInput(info);
}

void TQZTuneColumnDef::StoreInputColumnInfoName(std::string_view value) {
  std::unique_lock lock(fLinkLock);
  fInputColumnInfoName = value;
  fInputColumn = nullptr;
}

// ----- Usage types

bool TQZTuneColumnDef::UsageFits(IQZTuneColumnDefsVendor* vendor, TQZUsageType usage) {
  TQZDataTypes types;
  TQZDataKinds kinds;
  vendor->GetColumnConstraints(usage, types, kinds);
  return types.Contains(DataType()) && kinds.Contains(DataKind());
}

TQZUsageType TQZTuneColumnDef::AdjustUsageType(TQZUsageType value) {
  Ref<IQZTuneColumnDefsVendor> vendor(TuneVendor());
  if (!vendor) return value;
  return ChooseTuneUsageType(value, vendor->get_UsageTypeConfigurable(),
                             vendor->get_ValidUsageTypes(),
                             [&](TQZUsageType usage) { return UsageFits(vendor.get(), usage); });
}

TQZUsageType TQZTuneColumnDef::GetUsageTypeEx(bool forStore) {
  TQZUsageType usage = TQZColumnDef::GetUsageTypeEx(forStore);
  if (OwnerDataSource()) {
    if (Ref<IQZTuneColumnDefsVendor> vendor{TuneVendor()})
      vendor->AdjustUsageType(static_cast<IQZTuneColumnDef*>(this), usage);
  }
  if (Ref<IQZTuneColumnDefExtension> extension = get_Extension()) {
    if (auto* tuning = dynamic_cast<TQZTuneColumnDefExtension*>(InterfaceToObject(extension.get())))
      tuning->AdjustUsageType(usage);
  }
  return usage;
}

void TQZTuneColumnDef::SetUsageType(TQZUsageType value) {
  if (value == UsageType()) return;
  if (Ref<IQZTuneColumnDefsVendor> vendor{TuneVendor()}) {
    if (!vendor->get_ValidUsageTypes().Contains(value) || !UsageFits(vendor.get(), value))
      CreateSenderErrorFmt(this, SUsageTypeNotValidForColumn,
                           {GetEnumValueCaption(value), GetDisplayName()})
          ->Raise();
  }
  TQZColumnDef::SetUsageType(value);
}

bool TQZTuneColumnDef::get_Required() { return utRequired.Contains(GetUsageTypeEx(false)); }

// ----- Assignment, extensions, references, storing

void TQZTuneColumnDef::AssignColumnInfo(IQZColumnInfo* source, bool copyUsage) {
  if (!source) return;
  TQZCollectionUpdateBracket bracket(NamedCollection());
  TQZColumnDef::AssignColumnInfo(source, copyUsage);
  LinkInput(source);
  ChainColumnExtensions(this, source, ecmSynchronize);
}

void TQZTuneColumnDef::GetClassExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) {
  TQZColumnDef::GetClassExtensionVendors(vendors);
  if (Ref<IQZExtensionVendor> vendor = TuneColumnDefMappingExtensionVendor())
    vendors.push_back(std::move(vendor));
}

void TQZTuneColumnDef::ExtensionsCreated() {
  TQZColumnDef::ExtensionsCreated();
  Ref<IQZExtensions> list = GetExtensions();
  // A list built again (a load without the "Extensions" element drops the built one) replaces
  // what the previous one gave, so that no extension of a dropped list stays in use.
  fTuneExtension.Take(list.get());
}

Ref<IQZTuneColumnDefExtension> TQZTuneColumnDef::get_Extension() {
  Ref<IQZExtensions> list = GetExtensions();
  if (Ref<IQZTuneColumnDefExtension> cached = TuneExtension()) return cached;
  // Another thread may have published the list and not yet cached what it gave: the list's
  // own tune extension.
  return list ? FindExtensionAs<IQZTuneColumnDefExtension>(list.get()) : nullptr;
}

void TQZTuneColumnDef::PrepareDefinition() {
  if (Ref<IQZTuneColumnDefsVendor> vendor{TuneVendor()})
    vendor->PrepareColumnDefaults(static_cast<IQZTuneColumnDef*>(this));
  Ref<IQZExtensions> list = GetExtensions();
  Ref<IQZTuneColumnDefExtensionAccessReference> access = TuneExtensionAccess();
  if (!access && list) {
    // As in get_Extension: the list's entry when its builder has not cached it yet.
    Ref<IQZTuneColumnDefExtension> extension =
        FindExtensionAs<IQZTuneColumnDefExtension>(list.get());
    Ref<IQZExtensionAccessReference> entry = ExtensionAccessOf(list.get(), extension.get());
    access = entry ? entry.As<IQZTuneColumnDefExtensionAccessReference>() : nullptr;
  }
  if (access) access->OwnerChanged();
}

Ref<IQZColumnDefAccessReference> TQZTuneColumnDef::GetColumnDefAccessReference() {
  Ref<IQZTuneColumnDefAccessReference> r = GetTuneColumnDefAccessReference();
  return r ? Ref<IQZColumnDefAccessReference>(r.get()) : nullptr;
}

Ref<IQZTuneColumnDefAccessReference> TQZTuneColumnDef::GetTuneColumnDefAccessReference() {
  return ItemReferenceAs<IQZTuneColumnDefAccessReference, TQZTuneColumnDefAccessReference>(this);
}

bool TQZTuneColumnDef::StoreItem() const {
  TQZTuneDataSource* owner = OwnerDataSource();
  if (owner && !owner->SyncThroughColumns()) return true;
  auto* self = const_cast<TQZTuneColumnDef*>(this);
  if (self->get_Required()) return true;
  const TQZItemOriginType origin = OriginType();
  if (origin == iotCustom || origin == iotPattern) return true;
  Ref<IQZExtensions> list = self->GetExtensions();
  // Only what the definition carries beside the mapping extension, with settings to store, is
  // saved.
  if (!list || list->get_Count() <= 1) return false;
  auto* extensions = dynamic_cast<TQZExtensions*>(InterfaceToObject(list.get()));
  return extensions && extensions->HasStoredData();
}

Ref<IQZTuneColumnDefs> TQZTuneColumnDef::GetTuneColumnDefs() {
  TQZTuneColumnDefs* defs = TuneColumnDefs();
  return defs ? Ref<IQZTuneColumnDefs>(static_cast<IQZTuneColumnDefs*>(defs)) : nullptr;
}

void TQZTuneColumnDef::DoDispose() {
  fTuneExtension.Clear();
  {
    std::unique_lock lock(fLinkLock);
    fInputColumn = nullptr;
  }
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZTuneColumnDefs

TQZTuneColumnDefs::TQZTuneColumnDefs(TQZObject* owner, TQZItemClass itemClass) noexcept
    : TQZForward(owner, itemClass), fOwnerDataSource(dynamic_cast<TQZTuneDataSource*>(owner)) {}

void TQZTuneColumnDefs::SetVendor(IQZColumnInfosVendor* vendor) { SetVendorObject(vendor); }

void TQZTuneColumnDefs::SetVendorObject(IUnknown* vendor) {
  Ref<IQZTuneColumnDefsVendor> tuned =
      vendor ? Ref<IUnknown>(vendor).As<IQZTuneColumnDefsVendor>() : nullptr;
  SetColumnDefsVendor(tuned.get());
}

void TQZTuneColumnDefs::SetColumnDefsVendor(IQZColumnDefsVendor* vendor) {
  Ref<IQZTuneColumnDefsVendor> tuned =
      vendor ? Ref<IUnknown>(static_cast<IUnknown*>(vendor)).As<IQZTuneColumnDefsVendor>()
             : nullptr;
  TQZColumnDefs::SetColumnDefsVendor(tuned.get());
  fTuneVendor = std::move(tuned);
}

void TQZTuneColumnDefs::ApplyVendorDefaults(TQZColumnDef* def) {
  auto* tuned = dynamic_cast<TQZTuneColumnDef*>(def);
  if (!fTuneVendor || !tuned) return;
  tuned->SetDefaultUsageType(utUnspecified);
  const TQZUsageType usage = tuned->AdjustUsageType(utUnspecified);
  TQZDataTypes types;
  TQZDataKinds kinds;
  fTuneVendor->GetColumnConstraints(usage, types, kinds);
  TQZDataType type = dtNone;
  TQZDataKind kind = dkUndefined;
  ChooseVendorDefaultType(types, kinds, type, kind);
  // The type and kind first: the usage type must suit them.
  tuned->SetDataType(type);
  tuned->SetDataKind(kind);
  tuned->SetUsageType(usage);
  tuned->PrepareDefinition();
}

TQZTuneColumnDef* TQZTuneColumnDefs::AddInitedDef(IQZColumnInfo* inputColumn) {
  if (!inputColumn)
    CreateSenderParamNotInitializedError(this, "AInputColumnInfo", "AddInited")->Raise();
  TQZCollectionUpdateBracket bracket(this);
  auto* def = static_cast<TQZTuneColumnDef*>(Add());
  try {
    def->AssignColumnInfo(inputColumn, true);
    def->PrepareDefinition();
  } catch (...) {
    // No half-made definition stays (it would hold the column's name and link).
    Delete(def->GetIndex());
    throw;
  }
  return def;
}

Ref<IQZTuneColumnDef> TQZTuneColumnDefs::AddTuneColumnDef() {
  return TuneIntf(static_cast<TQZTuneColumnDef*>(Add()));
}

Ref<IQZTuneColumnDef> TQZTuneColumnDefs::AddDefaultTuneColumnDef() {
  Ref<IQZColumnDef> def = AddDefault();
  return TuneIntf(TuneObjectOf(def.get()));
}

Ref<IQZTuneColumnDef> TQZTuneColumnDefs::TuneColumnDefAt(int32_t index) {
  if (index < 0 || index >= GetCount())
    CreateSenderErrorFmt(this, SListIndexOutOfBounds, {index})->Raise();
  return TuneIntf(TuneDefAt(index));
}

Ref<IQZTuneColumnDef> TQZTuneColumnDefs::FindTuneColumnDef(std::string_view name) {
  return TuneIntf(static_cast<TQZTuneColumnDef*>(FindItemByNameInternal(name)));
}

Ref<IQZTuneColumnDef> TQZTuneColumnDefs::TuneColumnDefByName(std::string_view name) {
  return TuneIntf(static_cast<TQZTuneColumnDef*>(GetItemByName(name)));
}

Ref<IQZTuneColumnDef> TQZTuneColumnDefs::AddInited(IQZColumnInfo* inputColumn) {
  return TuneIntf(AddInitedDef(inputColumn));
}

void TQZTuneColumnDefs::DoDispose() {
  fTuneVendor = nullptr;
  fOwnerDataSource = nullptr;
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZTuneColumnDefAccessReference

HRESULT TQZTuneColumnDefAccessReference::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  HRESULT hr = TImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK ||
      (iid != IQZTuneColumnDef::IID && iid != IQZColumnDef::IID && iid != IQZColumnInfo::IID))
    return hr;
  try {
    Ref<IUnknown> target = TryGetTarget();
    return target ? target->QueryInterface(iid, obj) : E_NOINTERFACE;
  } catch (...) {
    return E_NOINTERFACE;
  }
}

// ---------------------------------------------------------------------------------------
// The mapping

namespace {

Ref<IQZTuneColumnDef> MappedDef(TQZTuneColumnDefMappingExtension* extension) {
  return extension ? extension->get_Parent() : nullptr;
}

}  // namespace

std::string TQZTuneColumnDefMapping::get_SourceName() {
  Ref<IQZTuneColumnDef> def = MappedDef(fExtension);
  return def ? def->get_InputColumnInfoName() : std::string();
}

Ref<IQZColumnInfo> TQZTuneColumnDefMapping::get_Source() {
  Ref<IQZTuneColumnDef> def = MappedDef(fExtension);
  return def ? def->get_InputColumnInfo() : nullptr;
}

Ref<IQZColumnInfo> TQZTuneColumnDefMapping::get_Target() {
  Ref<IQZTuneColumnDef> def = MappedDef(fExtension);
  return def ? Ref<IQZColumnInfo>(def.get()) : nullptr;
}

void TQZTuneColumnDefMapping::SetSource(IQZColumnInfo* source, uint8_t mode) {
  if (Ref<IQZTuneColumnDef> def = MappedDef(fExtension)) def->SetInputColumnInfo(source, mode);
}

void TQZTuneColumnDefMapping::set_Target(IQZColumnInfo* /*value*/) {
  RaiseReadOnlyProperty(this, "Target");
}

void TQZTuneColumnDefMapping::Init(IQZColumnInfo* source, bool copyUsage) {
  TQZTuneColumnDef* def = TuneObjectOf(MappedDef(fExtension).get());
  if (!def) return;
  if (Ref<IQZTuneColumnDefAccessReference> access = def->GetTuneColumnDefAccessReference())
    access->AssignColumnInfo(source, copyUsage);
}

Ref<IQZColumnInfo> TQZTuneColumnDefMappingExtension::get_Source() {
  Ref<IQZTuneColumnDef> def = get_Parent();
  return def ? def->get_InputColumnInfo() : nullptr;
}

int32_t TQZTuneColumnDefMappingExtension::get_SourceIndex() {
  Ref<IQZColumnInfo> source = get_Source();
  return source ? source->get_Index() : -1;
}

Ref<IQZColumnInfoMappingTarget> TQZTuneColumnDefMappingExtension::get_Mapping() {
  TQZTuneColumnDefMapping* mapping = fMapping.load(std::memory_order_acquire);
  if (!mapping) {
    if (IsDisposed()) return nullptr;
    PublishOnce(fMapping, New<TQZTuneColumnDefMapping>(GetUnknownEntry(), this),
                [](TQZTuneColumnDefMapping* loser) { loser->Free(); });
    mapping = fMapping.load(std::memory_order_acquire);
  }
  return Ref<IQZColumnInfoMappingTarget>(static_cast<IQZColumnInfoMappingTarget*>(mapping));
}

void TQZTuneColumnDefMappingExtension::DoDispose() {
  if (TQZTuneColumnDefMapping* mapping = fMapping.exchange(nullptr)) mapping->Free();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// The shared vendor

namespace {

std::atomic<IQZExtensionVendor*> gTuneMappingVendor{nullptr};

}  // namespace

Ref<IQZExtensionVendor> TuneColumnDefMappingExtensionVendor() {
  return SharedExtensionVendor<TQZTuneColumnDefMappingExtensionVendor,
                               IQZTuneColumnDefMappingExtensionVendor>(gTuneMappingVendor);
}

// ---------------------------------------------------------------------------------------
// Persistence

QZ_PUBLISHED_PROPERTIES(TQZTuneColumnDef,
                        Prop<&TQZTuneColumnDef::SavedInputColumnInfoName,
                             &TQZTuneColumnDef::StoreInputColumnInfoName>("InputColumnInfoName")
                            .Default("")
                            .Caption("Исходный столбец"))

namespace {
void DefineTuneColumnDefs(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZTuneColumnDef::StaticClass());
}
}  // namespace

const TQZPublishedClass& TQZTuneColumnDefs::PublishedClass() {
  static const TQZPublishedClass cls(&TQZTuneColumnDefs::StaticClass, {}, &DefineTuneColumnDefs);
  return cls;
}

const TQZPublishedClass& TQZTuneColumnDefMappingExtension::PublishedClass() {
  static const TQZPublishedClass cls(&TQZTuneColumnDefMappingExtension::StaticClass, {}, nullptr);
  return cls;
}

void RegisterTuneColumnDefs() {
  RegisterPublishedClasses<TQZTuneColumnDef, TQZTuneColumnDefs, TQZTuneColumnDefMappingExtension>();
}

void FinalizeTuneColumnDefs() noexcept { ReleaseSharedExtensionVendor(gTuneMappingVendor); }

}  // namespace qz
