#include "data/variables/variable_infos.h"

#include "config/published_props.h"
#include "core/base/interfaces.h"
#include "core/base/reference.h"
#include "core/errors/except_utils.h"
#include "data/extensions/extensions.h"
#include "data/table/item_infos.h"
#include "data/table/output_column_defs.h"

namespace qz {

namespace {
// The stored form of the extension list of an item.
TQZExtensionListScheme& ExtensionListScheme() {
  static TQZExtensionListScheme scheme("TQZVariableInfoExtensionsEx");
  return scheme;
}
Ref<IQZConfigSchemeType> ExtensionListType() { return ExtensionListScheme().ListType(); }
}  // namespace

namespace {

TQZVariableInfo* VariableObjectOf(IUnknown* intf) {
  return ItemObjectOf<TQZVariableInfo, IQZVariableInfo>(intf);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZVariableInfo

TQZVariableInfos* TQZVariableInfo::VariableInfos() const noexcept {
  return dynamic_cast<TQZVariableInfos*>(Collection());
}

template <class T>
void TQZVariableInfo::SetNotified(T& field, T value) {
  if (field == value) return;
  const T old = field;
  field = value;
  try {
    Changed(false);
  } catch (...) {
    field = old;
    throw;
  }
}

void TQZVariableInfo::SetDataType(TQZDataType value) { SetNotified(fDataType, value); }

void TQZVariableInfo::SetDefaultUsageType(TQZUsageType value) {
  SetNotified(fDefaultUsageType, value);
}

void TQZVariableInfo::SetUsageType(TQZUsageType value) { SetNotified(fUsageType, value); }

void TQZVariableInfo::SetOriginType(TQZItemOriginType value) { SetNotified(fOriginType, value); }

void TQZVariableInfo::SetUsable(bool value) {
  if (value != get_Usable()) SetUsageType(value ? utActive : utUnspecified);
}

void TQZVariableInfo::AssignVariableInfo(IQZVariableInfo* source, bool resetUsage) {
  if (!source) return;
  TQZCollection* collection = NamedCollection();
  TQZCollectionUpdateBracket bracket(collection);
  // A variable published by derived variables gives the name its output variable takes.
  Ref<IQZCustomProxyVariableInfo> proxy = Ref<IUnknown>(source).As<IQZCustomProxyVariableInfo>();
  const std::string name = proxy ? proxy->get_TargetName() : source->get_Name();
  if (!collection || !collection->FindItemByNameInternal(name)) SetName(name);
  SetDisplayName(source->get_DisplayName());
  SetDataType(source->get_DataType());
  SetDefaultUsageType(source->get_DefaultUsageType());
  if (resetUsage) SetUsageType(DefaultUsageToUsage(fDefaultUsageType));
}

void TQZVariableInfo::AssignChainedExtensions(IQZVariableInfo* source, uint8_t mode) {
  UpdateExtensionsFrom(CreateChainedExtensionHelper(GetExtensions().get()).get(), source, mode);
}

void TQZVariableInfo::AssignDefaultUsageType(IQZVariableInfo* source, bool notify,
                                             bool keepUserSet) {
  if (!source || (keepUserSet && fOriginType != iotUnspecified)) return;
  if (notify) {
    SetDefaultUsageType(source->get_DefaultUsageType());
  } else {
    fDefaultUsageType = source->get_DefaultUsageType();
  }
}

Ref<IQZVariableInfoReference> TQZVariableInfo::GetVariableInfoReference() {
  return ItemReferenceAs<IQZVariableInfoReference, TQZVariableInfoReference>(this);
}

Ref<IQZVariableInfoAccessReference> TQZVariableInfo::GetVariableInfoAccessReference() {
  return ItemReferenceAs<IQZVariableInfoAccessReference, TQZVariableInfoAccessReference>(this);
}

Ref<IQZReference> TQZVariableInfo::GetReference() {
  Ref<IQZVariableInfoReference> r = GetVariableInfoReference();
  return r ? Ref<IQZReference>(r.get()) : nullptr;
}

HRESULT TQZVariableInfo::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // The item reference of a variable is its variable reference, not the collection item's
  // plain one.
  if (iid != IQZVariableInfoReference::IID && iid != IQZItemReference::IID)
    return TQZImplements::DoQueryInterface(iid, obj);
  return QueryItemReference<IQZVariableInfoReference>(
      iid, obj, [this] { return GetVariableInfoReference(); });
}

Ref<IQZExtensions> TQZVariableInfo::GetExtensions() {
  return Ref(EnsureItemExtensions(
      fExtensions, &ExtensionListScheme(), VariableInfos(),
      [this](std::vector<Ref<IQZExtensionVendor>>& own) { GetClassExtensionVendors(own); },
      [this] { return GetVariableInfoAccessReference(); }, [this] { ExtensionsCreated(); }));
}

Ref<IQZVariableInfos> TQZVariableInfo::GetVariableInfos() {
  TQZVariableInfos* infos = VariableInfos();
  return infos ? Ref<IQZVariableInfos>(static_cast<IQZVariableInfos*>(infos)) : nullptr;
}

void TQZVariableInfo::LoadExtensions(IQZConfigReaderElement* parent) {
  auto access = GetVariableInfoAccessReference();
  LoadItemExtensions(
      fExtensions, [this] { return GetExtensions(); },
      access ? Ref<IUnknown>(access.get()) : nullptr, parent);
}

void TQZVariableInfo::SaveExtensions(IQZConfigWriterElement* parent) {
  SaveItemExtensions(fExtensions, parent);
}

void TQZVariableInfo::DoDispose() {
  if (IQZExtensions* list = fExtensions.exchange(nullptr)) list->Release();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// References

Ref<IUnknown> TQZVariableInfoAccessReference::GetScope() {
  TQZVariableInfo* object = VariableObjectOf(GetVariableInfo().get());
  return CollectionOwnerScope(object ? object->NamedCollection() : nullptr);
}

void TQZVariableInfoAccessReference::NotifyChanged() {
  if (TQZVariableInfo* object = VariableObjectOf(GetVariableInfo().get())) object->Changed(false);
}

// ---------------------------------------------------------------------------------------
// TQZVariableInfos

std::string TQZVariableInfos::GenerateItemName(TQZCollectionItem* item,
                                               std::string& /*displayName*/) {
  return MakeUniqueItemName(item, AppendNumber(ItemBaseName(), item->ID() + 1));
}

void TQZVariableInfos::SetVendor(IQZVariableInfosVendor* vendor) {
  if (fVendor.get() == vendor) return;
  Ref<IQZVariableInfosVendor> old = std::move(fVendor);
  fVendor = Ref(vendor);
  MoveVendorInOwnerScope(Owner(), old.get(), fVendor.get());
}

TQZVariableInfo* TQZVariableInfos::FindItemByUsageInternal(TQZUsageType usage) const {
  for (int32_t i = 0, n = GetCount(); i < n; ++i) {
    TQZVariableInfo* variable = VariableAt(i);
    if (variable->GetUsageTypeEx(false) == usage) return variable;
  }
  return nullptr;
}

Ref<IQZVariableInfo> TQZVariableInfos::VariableInfoAt(int32_t index) {
  return Ref<IQZVariableInfo>(static_cast<IQZVariableInfo*>(VariableAt(index)));
}

int32_t TQZVariableInfos::VariableCount(TQZUsageTypes usageTypes) {
  return CountItemsOfUsage(
      GetCount(), [this](int32_t i) { return VariableAt(i); }, usageTypes);
}

TQZUsageTypes TQZVariableInfos::get_PresentUsageTypes() {
  return ItemsUsageTypes(GetCount(), [this](int32_t i) { return VariableAt(i); });
}

Ref<IQZVariableInfo> TQZVariableInfos::FindVariableInfo(std::string_view name) {
  auto* variable = static_cast<TQZVariableInfo*>(FindItemByNameInternal(name));
  return variable ? Ref<IQZVariableInfo>(static_cast<IQZVariableInfo*>(variable)) : nullptr;
}

Ref<IQZVariableInfo> TQZVariableInfos::VariableInfoByName(std::string_view name) {
  return Ref<IQZVariableInfo>(
      static_cast<IQZVariableInfo*>(static_cast<TQZVariableInfo*>(GetItemByName(name))));
}

Ref<IQZVariableInfo> TQZVariableInfos::FindItemByUsage(TQZUsageType usageType) {
  TQZVariableInfo* variable = FindItemByUsageInternal(usageType);
  return variable ? Ref<IQZVariableInfo>(static_cast<IQZVariableInfo*>(variable)) : nullptr;
}

Ref<IQZVariableInfo> TQZVariableInfos::ItemByUsage(TQZUsageType usageType) {
  TQZVariableInfo* variable = FindItemByUsageInternal(usageType);
  if (!variable)
    CreateSenderErrorFmt(this, SVariableWithUsageNotFound, {GetEnumValueCaption(usageType)})
        ->Raise();
  return Ref<IQZVariableInfo>(static_cast<IQZVariableInfo*>(variable));
}

std::vector<int32_t> TQZVariableInfos::ItemsIndexByUsage(TQZUsageTypes usageTypes) {
  return ItemIndexesWhere(
      GetCount(), [this](int32_t i) { return VariableAt(i); },
      [&](TQZVariableInfo* v) { return usageTypes.Contains(v->get_UsageType()); });
}

std::vector<int32_t> TQZVariableInfos::ItemsIndexByDataType(TQZDataTypes dataTypes) {
  return ItemIndexesWhere(
      GetCount(), [this](int32_t i) { return VariableAt(i); },
      [&](TQZVariableInfo* v) { return dataTypes.Contains(v->get_DataType()); });
}

std::vector<TQZDataType> TQZVariableInfos::GetDataTypes() {
  return ItemsDataTypes(GetCount(), [this](int32_t i) { return VariableAt(i); });
}

std::vector<TQZDataType> TQZVariableInfos::GetDataTypesByIndexes(
    const std::vector<int32_t>& indexes) {
  return ItemsDataTypesAt(indexes, [this](int32_t i) { return VariableAt(i); });
}

int32_t TQZVariableInfos::FindItemIndexByUsage(TQZUsageType usageType) {
  TQZVariableInfo* variable = FindItemByUsageInternal(usageType);
  return variable ? variable->GetIndex() : -1;
}

int32_t TQZVariableInfos::GetItemIndexByUsage(TQZUsageType usageType) {
  return VariableObjectOf(ItemByUsage(usageType).get())->GetIndex();
}

void TQZVariableInfos::DoDispose() {
  fVendor = nullptr;
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Persistence

QZ_PUBLISHED_PROPERTIES(
    TQZVariableInfo, QZ_PROP(ID).Caption("ID").Priority(kItemIDPriority),
    Prop<&TQZVariableInfo::DataType, &TQZVariableInfo::SetDataType>("DataType")
        .Caption("Тип данных"),
    Prop<&TQZVariableInfo::DefaultUsageType, &TQZVariableInfo::SetDefaultUsageType>(
        "DefaultUsageType")
        .Caption("Назначение по умолчанию"),
    Prop<&TQZVariableInfo::GetStoredUsageType, &TQZVariableInfo::SetUsageType>("UsageType")
        .Caption("Назначение"),
    Prop<&TQZVariableInfo::OriginType, &TQZVariableInfo::SetOriginType>("OriginType")
        .Default(iotUnspecified)
        .Caption("Происхождение"),
    Prop<&TQZVariableInfo::Usable, &TQZVariableInfo::SetUsable>("Usable").Stored(false),
    ChildElement<&TQZVariableInfo::LoadExtensions, &TQZVariableInfo::SaveExtensions>(
        "Extensions", &ExtensionListType, false, true)
        .Caption("Расширения"))

namespace {
// The items of a variable collection: "Item" elements of the variable's type.
void DefineVariableInfos(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZVariableInfo::StaticClass());
}
}  // namespace

const TQZPublishedClass& TQZVariableInfos::PublishedClass() {
  static const TQZPublishedClass cls(&TQZVariableInfos::StaticClass, {}, &DefineVariableInfos);
  return cls;
}

void RegisterVariableInfos() { RegisterPublishedClasses<TQZVariableInfo, TQZVariableInfos>(); }

}  // namespace qz
