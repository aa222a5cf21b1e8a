/*
 * Implements table columns, their editable definitions, the collections that hold them and the
 * references that point back to them. Setters compare, store and then notify through the
 * collection, whereas Assign and the published store functions write the fields silently. Copying
 * from another column runs inside an update bracket and sets the data type before the data kind,
 * because the type decides which kinds are allowed. A definitions collection can also fill a new
 * column from its vendor's constraints. Access references find the column object behind their
 * target and pass calls on to it, doing nothing once no such object is found.
 */
#include "data/table/column_defs.h"

#include <algorithm>

#include "config/published_props.h"
#include "core/base/interfaces.h"
#include "core/base/reference.h"
#include "core/errors/except_utils.h"
#include "data/extensions/extensions.h"
#include "data/table/item_infos.h"

namespace qz {

// The stored form of the extension list of a column.
TQZExtensionListScheme& TQZColumnInfo::ExtensionListScheme() {
  // Built on the first call and shared by all columns, so it does not depend on the initialisation
  // order of other globals.
  static TQZExtensionListScheme scheme("TQZColumnInfoExtensionsEx");
  return scheme;
}

namespace {
Ref<IQZConfigSchemeType> ExtensionListType() {
  return TQZColumnInfo::ExtensionListScheme().ListType();
}

// The result may be null, for instance for an IQZColumnInfo that another class implements, so
// callers test it before use.
TQZColumnInfo* ColumnObjectOf(IUnknown* intf) {
  return ItemObjectOf<TQZColumnInfo, IQZColumnInfo>(intf);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZColumnInfo

TQZColumnInfos* TQZColumnInfo::ColumnInfos() const noexcept {
  // Null while the column is in no collection or in one of another class.
  return dynamic_cast<TQZColumnInfos*>(Collection());
}

// Type and kind change together under a single notification. Setting dtString on a continuous
// column, for example, also turns the kind discrete, and if a listener raises, both old values
// return, so no half-changed pair is left behind.
void TQZColumnInfo::SetDataType(TQZDataType value) {
  if (fDataType == value) return;
  const TQZDataType oldType = fDataType;
  const TQZDataKind oldKind = fDataKind;
  fDataType = value;
  fDataKind = KindAfterDataType(value, fDataKind);
  try {
    Changed(false);
  } catch (...) {
    fDataType = oldType;
    fDataKind = oldKind;
    throw;
  }
}

// The check uses the current data type, so a caller changing both must set the type first. A
// refused kind raises before anything is stored.
void TQZColumnInfo::SetDataKind(TQZDataKind value) {
  if (fDataKind == value) return;
  if (KindRefused(fDataType, value))
    CreateSenderErrorFmt(this, SColumnCannotBeContinuous,
                         {GetDisplayName(), GetEnumValueCaption(fDataType)})
        ->Raise();
  SetNotified(fDataKind, value);
}

// Zero is accepted. The size is kept for any data type, but get_Size reports it only for dtString
// columns.
void TQZColumnInfo::SetSize(int32_t value) {
  if (value < 0) CreateSenderErrorFmt(this, SDataSizeNegative, {})->Raise();
  fSize = value;
}

// Within one collection the raw size is copied, elsewhere the reported one. A non-string source
// holding 20 therefore gives 20 to a sibling but 0 to a column of another collection. The size is
// written even when the result is false, and source must not be null.
bool TQZColumnInfo::SourceSize(IQZColumnInfo* source, int32_t& size) {
  TQZColumnInfo* object = ColumnObjectOf(source);
  size = object && Collection() && object->Collection() == Collection() ? object->fSize
                                                                        : source->get_Size();
  return size != fSize;
}

void TQZColumnInfo::Assign(TQZObject* source) {
  TQZCollectionItem::Assign(source);
  if (auto* column = dynamic_cast<TQZColumnInfo*>(source)) {
    fDataKind = column->fDataKind;
    fDataType = column->fDataType;
    fDefaultUsageType = column->fDefaultUsageType;
    // Usage is taken through the getter, so the copy stores what the source reports, while the
    // neighbouring values are copied straight from the fields.
    fUsageType = column->get_UsageType();
    fOriginType = column->fOriginType;
    // Two columns that are both outside a collection do not count as siblings, so the reported
    // size is used.
    fSize =
        Collection() && column->Collection() == Collection() ? column->fSize : column->get_Size();
  } else {
    fDataKind = dkUndefined;
    fDataType = dtNone;
    fDefaultUsageType = utUnspecified;
    fUsageType = utUnspecified;
    fOriginType = iotUnspecified;
    fSize = 0;
  }
}

void TQZColumnInfo::AssignFrom(IUnknown* source) {
  TQZCollectionUpdateBracket bracket(NamedCollection());
  TQZCollectionItem::AssignFrom(source);
  Ref<IQZColumnInfo> info;
  // A source that is no column info has only its base item data copied; unlike in Assign, the
  // column fields keep their values.
  if (!Supports(source, info)) return;
  // Type goes first: SetDataType may replace the kind, and SetDataKind then checks the source's
  // kind against the new type. In the reverse order the source's kind could be refused or
  // overwritten.
  SetDataType(info->get_DataType());
  SetDataKind(info->get_DataKind());
  SetDefaultUsageType(info->get_DefaultUsageType());
  SetUsageType(info->get_UsageType());
  SetOriginType(info->get_OriginType());
  int32_t size = 0;
  // SetNotified is used because SetSize would store the value without telling listeners.
  if (SourceSize(info.get(), size)) SetNotified(fSize, size);
}

// A null source changes nothing. The origin type is not copied, unlike in AssignFrom.
void TQZColumnInfo::AssignColumnInfo(IQZColumnInfo* source, bool copyUsage) {
  if (!source) return;
  TQZCollection* collection = NamedCollection();
  TQZCollectionUpdateBracket bracket(collection);
  // A proxy column of a derived table gives the name its output column takes.
  Ref<IQZCustomProxyColumnInfo> proxy = Ref<IUnknown>(source).As<IQZCustomProxyColumnInfo>();
  const std::string name = proxy ? proxy->get_TargetName() : source->get_Name();
  // If the name is already in the collection, even on this very column, the present name stays and
  // the rest is still copied.
  if (!collection || !collection->FindItemByNameInternal(name)) SetName(name);
  SetDisplayName(source->get_DisplayName());
  SetDataType(source->get_DataType());
  SetDataKind(source->get_DataKind());
  SetDefaultUsageType(source->get_DefaultUsageType());
  // Derived from the default usage set just above, not from the source's current usage. Without
  // copyUsage the present usage stays.
  if (copyUsage) SetUsageType(DefaultUsageToUsage(fDefaultUsageType));
  int32_t size = 0;
  if (SourceSize(source, size)) SetNotified(fSize, size);
}

Ref<IQZColumnInfoReference> TQZColumnInfo::GetColumnInfoReference() {
  return ItemReferenceAs<IQZColumnInfoReference, TQZColumnInfoReference>(this);
}

Ref<IQZColumnInfoAccessReference> TQZColumnInfo::GetAccessReference() {
  return ItemReferenceAs<IQZColumnInfoAccessReference, TQZColumnInfoAccessReference>(this);
}

Ref<IQZColumnInfos> TQZColumnInfo::GetColumnInfos() {
  TQZColumnInfos* infos = ColumnInfos();
  return infos ? Ref<IQZColumnInfos>(static_cast<IQZColumnInfos*>(infos)) : nullptr;
}

// ---------------------------------------------------------------------------------------
// TQZColumnDef

TQZColumnDefs* TQZColumnDef::ColumnDefs() const noexcept {
  return dynamic_cast<TQZColumnDefs*>(Collection());
}

Ref<IQZColumnDefAccessReference> TQZColumnDef::GetColumnDefAccessReference() {
  return ItemReferenceAs<IQZColumnDefAccessReference, TQZColumnDefAccessReference>(this);
}

// Code that asks for access through the base class thus gets the definition's own reference, which
// can also assign column infos.
Ref<IQZColumnInfoAccessReference> TQZColumnDef::GetAccessReference() {
  Ref<IQZColumnDefAccessReference> r = GetColumnDefAccessReference();
  return r ? Ref<IQZColumnInfoAccessReference>(r.get()) : nullptr;
}

Ref<IQZColumnDefs> TQZColumnDef::GetColumnDefs() {
  TQZColumnDefs* defs = ColumnDefs();
  return defs ? Ref<IQZColumnDefs>(static_cast<IQZColumnDefs*>(defs)) : nullptr;
}

// A column that already reports the requested state keeps its exact usage type; setting true on a
// usable column does not force utActive.
void TQZColumnDef::set_Usable(bool value) {
  if (value != get_Usable()) SetUsageType(value ? utActive : utUnspecified);
}

// ---------------------------------------------------------------------------------------
// References

namespace {

// The scope comes from the owner of the column's collection, so it is looked up on each call and
// follows the column if it moves.
Ref<IQZInterfacesScope> ScopeOfColumn(IQZColumnInfo* column) {
  if (!column) return nullptr;
  TQZColumnInfo* object = ColumnObjectOf(column);
  return CollectionOwnerScope(object ? object->NamedCollection() : nullptr);
}

void ChangedColumn(IQZColumnInfo* column, bool allItems) {
  if (TQZColumnInfo* object = ColumnObjectOf(column)) object->Changed(allItems);
}

}  // namespace

Ref<IQZInterfacesScope> TQZColumnInfoAccessReference::GetScope() {
  return ScopeOfColumn(GetColumnInfo().get());
}

void TQZColumnInfoAccessReference::Changed(bool allItems) {
  ChangedColumn(GetColumnInfo().get(), allItems);
}

Ref<IQZInterfacesScope> TQZColumnDefAccessReference::GetScope() {
  return ScopeOfColumn(GetColumnInfo().get());
}

void TQZColumnDefAccessReference::Changed(bool allItems) {
  ChangedColumn(GetColumnInfo().get(), allItems);
}

// Does nothing when the target is gone or is not a TQZColumnInfo. The call is virtual, so a
// derived column's own version runs.
void TQZColumnDefAccessReference::AssignColumnInfo(IQZColumnInfo* source, bool copyUsage) {
  Ref<IQZColumnInfo> target = GetColumnInfo();
  if (TQZColumnInfo* object = ColumnObjectOf(target.get()))
    object->AssignColumnInfo(source, copyUsage);
}

// ---------------------------------------------------------------------------------------
// TQZColumnInfos

TQZColumnInfos::TQZColumnInfos(TQZObject* owner, TQZItemClass itemClass) noexcept
    : TQZItemInfosOf(owner, itemClass) {}

TQZCollectionOptions TQZColumnInfos::Options() const {
  TQZCollectionOptions options{coAutoName, coNameIndex};
  if (fIdentifierNames) options.Include(coIdentifiers);
  return options;
}

Ref<IQZDataSource> TQZColumnInfos::get_DataSource() {
  Ref<IQZDataSource> source;
  // The result stays null when the owner does not offer IQZDataSource.
  SupportsObject(Owner(), IQZDataSource::IID, source.put_void());
  return source;
}

std::vector<int32_t> TQZColumnInfos::ItemsIndexByDataKind(TQZDataKinds dataKinds) {
  return ItemIndexesWhere(
      GetCount(), [this](int32_t i) { return ColumnAt(i); },
      [&](TQZColumnInfo* c) { return dataKinds.Contains(c->get_DataKind()); });
}

// ---------------------------------------------------------------------------------------
// TQZColumnDefs

void TQZColumnDefs::SetVendor(IQZColumnInfosVendor* vendor) {
  Ref<IQZColumnDefsVendor> defs;
  // The query raises before anything is stored, so a vendor of the wrong kind leaves the previous
  // one in place.
  if (vendor) defs = QueryInterfaceOrRaise<IQZColumnDefsVendor>(vendor);
  SetColumnDefsVendor(defs.get());
}

void TQZColumnDefs::SetColumnDefsVendor(IQZColumnDefsVendor* vendor) {
  // The qualified call is needed: a virtual SetVendor would come back here and recurse without
  // end. The base is set first, so if it raises, fDefsVendor still matches the vendor held there.
  TQZColumnInfos::SetVendor(vendor);
  fDefsVendor = vendor;
}

// Usage is settled first because the vendor's constraints are requested for that usage.
void TQZColumnDefs::ApplyVendorDefaults(TQZColumnDef* def) {
  if (!fDefsVendor || !def) return;
  def->SetDefaultUsageType(utUnspecified);
  def->SetUsageType(def->DefaultUsageToUsage(utUnspecified));
  TQZDataTypes types;
  TQZDataKinds kinds;
  fDefsVendor->GetColumnConstraints(def->get_UsageType(), types, kinds);
  TQZDataType type = dtNone;
  TQZDataKind kind = dkUndefined;
  ChooseVendorDefaultType(types, kinds, type, kind);
  // Type before kind again, since SetDataType may put in an implied kind that the chosen one must
  // then replace.
  def->SetDataType(type);
  def->SetDataKind(kind);
}

// The cast is unchecked, so the collection's item class must be TQZColumnDef or derived from it.
Ref<IQZColumnDef> TQZColumnDefs::AddColumnDef() {
  auto* def = static_cast<TQZColumnDef*>(Add());
  return Ref<IQZColumnDef>(static_cast<IQZColumnDef*>(def));
}

Ref<IQZColumnDef> TQZColumnDefs::AddDefault() {
  // Groups the add and the default settings into one update. Without a vendor the column stays as
  // Add made it.
  TQZCollectionUpdateBracket bracket(this);
  auto* def = static_cast<TQZColumnDef*>(Add());
  ApplyVendorDefaults(def);
  return Ref<IQZColumnDef>(static_cast<IQZColumnDef*>(def));
}

Ref<IQZColumnDef> TQZColumnDefs::ColumnDefAt(int32_t index) {
  return Ref<IQZColumnDef>(static_cast<IQZColumnDef*>(ColumnDefAtIndex(index)));
}

Ref<IQZColumnDef> TQZColumnDefs::FindColumnDef(std::string_view name) {
  auto* def = static_cast<TQZColumnDef*>(FindItemByNameInternal(name));
  return def ? Ref<IQZColumnDef>(static_cast<IQZColumnDef*>(def)) : nullptr;
}

Ref<IQZColumnDef> TQZColumnDefs::ColumnDefByName(std::string_view name) {
  return Ref<IQZColumnDef>(
      static_cast<IQZColumnDef*>(static_cast<TQZColumnDef*>(GetItemByName(name))));
}

// ---------------------------------------------------------------------------------------
// Persistence

QZ_PUBLISHED_PROPERTIES(
    TQZColumnInfo,
    Prop<&TQZColumnInfo::DataType, &TQZColumnInfo::StoreDataType>("DataType").Caption("Тип данных"),
    Prop<&TQZColumnInfo::DataKind, &TQZColumnInfo::StoreDataKind>("DataKind").Caption("Вид данных"),
    Prop<&TQZColumnInfo::GetDefaultSize, &TQZColumnInfo::StoreDefaultSize>("DefaultSize")
        .Default(0)
        .Caption("Размер данных по умолчанию")
        .StoredIf<&TQZColumnInfo::IsDefaultSizeStored>()
        .AbsentMeansDefault(),
    Prop<&TQZColumnInfo::DefaultUsageType, &TQZColumnInfo::StoreDefaultUsageType>(
        "DefaultUsageType")
        .Caption("Назначение по умолчанию"),
    Prop<&TQZColumnInfo::GetStoredUsageType, &TQZColumnInfo::StoreUsageType>("UsageType")
        .Caption("Назначение"),
    Prop<&TQZColumnInfo::OriginType, &TQZColumnInfo::StoreOriginType>("OriginType")
        .Caption("Происхождение"),
    ChildElement<&TQZColumnInfo::LoadExtensions, &TQZColumnInfo::SaveExtensions>("Extensions",
                                                                                 &ExtensionListType,
                                                                                 false, true)
        .Caption("Расширения"))

namespace {
// The items of a column collection: "Item" elements of the column's type.
void DefineColumnInfos(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZColumnInfo::StaticClass());
}
}  // namespace

const TQZPublishedClass& TQZColumnInfos::PublishedClass() {
  // The collection publishes no properties of its own; its content is described by the builder
  // callback.
  static const TQZPublishedClass cls(&TQZColumnInfos::StaticClass, {}, &DefineColumnInfos);
  return cls;
}

void RegisterColumnDefs() { RegisterPublishedClasses<TQZColumnInfo, TQZColumnInfos>(); }

}  // namespace qz
