/*
 * Resolves column links against the columns of one data source and supplies a column definition
 * that sits in no column list. A link item caches no columns: GetLinkColumns goes from the item to
 * its collection, to the data source and to its column definitions on every call, so a changed or
 * vanished source shows at the next call. The data source and the external definition's owner are
 * kept only as reference objects, whose target may be gone. Plain values are read and written
 * under a mutex; calls into other objects are made outside it.
 */
#include "model/control/column_link_items.h"

#include <utility>

#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/values/enum_registry.h"
#include "data/table/column_defs.h"
#include "data/table/column_types.h"
#include "data/table/item_infos.h"

namespace qz {

TQZColumnInfoLinkItem::TQZColumnInfoLinkItem() { CreateLink(); }

void TQZColumnInfoLinkItem::CreateLink() {
  // Runs from the constructor, where a virtual call reaches this class's version and not an
  // override in a derived class. The test on fLink makes a repeated call harmless.
  if (!fLink) fLink = NewOwned<TQZColumnInfoLink>(static_cast<IQZColumnInfoLinkOwner*>(this));
}

Ref<IQZColumnInfoLink> TQZColumnInfoLinkItem::get_Link() {
  return fLink ? Ref<IQZColumnInfoLink>(static_cast<IQZColumnInfoLinkDef*>(fLink.get())) : nullptr;
}

// Null is a normal answer: the item may be in no collection or in one of another class, and the
// source may be unset or gone.
Ref<IQZColumnInfos> TQZColumnInfoLinkItem::GetLinkColumns() {
  auto* items = dynamic_cast<TQZColumnInfoLinkItems*>(Collection());
  if (!items) return nullptr;
  Ref<IQZDataSource> source = items->DataSource();
  return source ? source->get_ColumnDefs() : nullptr;
}

// Loads into the link the item already has, so pointers handed out by Link() stay good. The
// element name has to match the one SaveLink writes.
void TQZColumnInfoLinkItem::LoadLink(IQZConfigReaderElement* parent) {
  if (fLink) parent->ReadObject("Link", static_cast<IQZConfigPersist*>(fLink.get()));
}

void TQZColumnInfoLinkItem::SaveLink(IQZConfigWriterElement* parent) {
  if (fLink) SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(fLink.get()), "Link");
}

void TQZColumnInfoLinkItem::DoDispose() {
  // The link was made with this item as its owner, so it goes first, while the item is still
  // whole.
  fLink.reset();
  TQZImplements::DoDispose();
}

QZ_PUBLISHED_PROPERTIES(
    TQZColumnInfoLinkItem,
    ChildElement<&TQZColumnInfoLinkItem::LoadLink, &TQZColumnInfoLinkItem::SaveLink>(
        "Link", &TQZColumnInfoLink::PublishedSchemeType, false, false)
        .Caption("Связь"))

// ---------------------------------------------------------------------------------------

Ref<IQZDataSource> TQZColumnInfoLinkItems::DataSource() {
  Ref<IQZDataSourceReference> reference;
  {
    // Only the copy is made under the lock. GetDataSourceTarget runs after it, on a reference that
    // the local keeps alive even if SetDataSource replaces the field meanwhile.
    std::lock_guard guard(fLock);
    reference = fDataSource;
  }
  return reference ? reference->GetDataSourceTarget() : nullptr;
}

void TQZColumnInfoLinkItems::SetDataSource(IQZDataSource* dataSource) {
  Ref<IQZDataSourceReference> reference =
      dataSource ? Ref<IUnknown>(dataSource).As<IQZDataSourceReference>() : nullptr;
  std::lock_guard guard(fLock);
  fDataSource = std::move(reference);
}

Ref<IQZColumnInfoLinkItemDef> TQZColumnInfoLinkItems::AddColumnInfoLinkItem() {
  return Ref<IQZColumnInfoLinkItemDef>(static_cast<IQZColumnInfoLinkItemDef*>(AddLinkItem()));
}

Ref<IQZColumnInfoLinkItemDef> TQZColumnInfoLinkItems::ColumnInfoLinkItemAt(int32_t Index) {
  return Ref<IQZColumnInfoLinkItemDef>(static_cast<IQZColumnInfoLinkItemDef*>(LinkItemAt(Index)));
}

namespace {
void DefineColumnInfoLinkItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZColumnInfoLinkItem::StaticClass());
}
}  // namespace

const TQZPublishedClass& TQZColumnInfoLinkItems::PublishedClass() {
  static const TQZPublishedClass cls(&TQZColumnInfoLinkItems::StaticClass, {},
                                     &DefineColumnInfoLinkItems);
  return cls;
}

// ---------------------------------------------------------------------------------------

TQZExternalColumnDef::TQZExternalColumnDef(IQZDataSource* dataSource) {
  // Without a source or definitions fOwner stays null, and every parent getter below then answers
  // null.
  if (!dataSource) return;
  Ref<IQZColumnInfos> defs = dataSource->get_ColumnDefs();
  if (defs) fOwner = Ref<IUnknown>(static_cast<IUnknown*>(defs.get())).As<IQZReference>();
}

int32_t TQZExternalColumnDef::get_Index() {
  std::lock_guard guard(fLock);
  return fIndex;
}

void TQZExternalColumnDef::set_Index(int32_t Value) {
  std::lock_guard guard(fLock);
  fIndex = Value;
}

std::string TQZExternalColumnDef::get_Name() {
  std::lock_guard guard(fLock);
  return fName;
}

void TQZExternalColumnDef::set_Name(std::string_view Value) {
  std::lock_guard guard(fLock);
  fName = std::string(Value);
  // An empty fDisplayName means that the name is shown. With name "x" and display name "label",
  // renaming to "label" empties the field, so a later rename to "z" shows "z".
  if (fDisplayName == fName) fDisplayName.clear();
}

std::string TQZExternalColumnDef::get_DisplayName() {
  std::lock_guard guard(fLock);
  return fDisplayName.empty() ? fName : fDisplayName;
}

void TQZExternalColumnDef::set_DisplayName(std::string_view Value) {
  std::lock_guard guard(fLock);
  fDisplayName = Value == fName ? std::string() : std::string(Value);
}

Ref<IQZColumnDefs> TQZExternalColumnDef::GetColumnDefs() {
  // Read without fLock, since only the constructor writes fOwner.
  Ref<IUnknown> target = fOwner ? fOwner->get_Target() : nullptr;
  return target ? target.As<IQZColumnDefs>() : nullptr;
}

Ref<IQZColumnInfos> TQZExternalColumnDef::GetColumnInfos() {
  Ref<IQZColumnDefs> defs = GetColumnDefs();
  return defs ? Ref<IQZColumnInfos>(defs.get()) : nullptr;
}

Ref<IQZCollection> TQZExternalColumnDef::get_Collection() {
  Ref<IQZColumnDefs> defs = GetColumnDefs();
  return defs ? Ref<IQZCollection>(defs.get()) : nullptr;
}

Ref<IQZItems> TQZExternalColumnDef::GetItemParent() {
  Ref<IQZColumnDefs> defs = GetColumnDefs();
  return defs ? Ref<IQZItems>(defs.get()) : nullptr;
}

Ref<IQZNamedItems> TQZExternalColumnDef::GetNamedParent() {
  Ref<IQZColumnDefs> defs = GetColumnDefs();
  return defs ? Ref<IQZNamedItems>(defs.get()) : nullptr;
}

Ref<IQZCustomCollection> TQZExternalColumnDef::GetCustomCollection() {
  Ref<IQZColumnDefs> defs = GetColumnDefs();
  return defs ? defs.As<IQZCustomCollection>() : nullptr;
}

TQZDataType TQZExternalColumnDef::get_DataType() {
  std::lock_guard guard(fLock);
  return fDataType;
}

void TQZExternalColumnDef::set_DataType(TQZDataType Value) {
  std::lock_guard guard(fLock);
  fDataType = Value;
  fDataKind = KindAfterDataType(Value, fDataKind);
}

TQZDataKind TQZExternalColumnDef::get_DataKind() {
  std::lock_guard guard(fLock);
  return fDataKind;
}

void TQZExternalColumnDef::set_DataKind(TQZDataKind Value) {
  // The type is copied out so that the error can be built after the lock is released:
  // get_DisplayName takes the same mutex, which is not recursive, and would otherwise block. A
  // refused kind leaves fDataKind as it was.
  TQZDataType type;
  {
    std::lock_guard guard(fLock);
    type = fDataType;
    if (!KindRefused(type, Value)) {
      fDataKind = Value;
      return;
    }
  }
  CreateSenderErrorFmt(this, SColumnCannotBeContinuous,
                       {get_DisplayName(), GetEnumValueCaption(type)})
      ->Raise();
}

TQZUsageType TQZExternalColumnDef::get_DefaultUsageType() {
  std::lock_guard guard(fLock);
  return fDefaultUsageType;
}

void TQZExternalColumnDef::set_DefaultUsageType(TQZUsageType Value) {
  std::lock_guard guard(fLock);
  fDefaultUsageType = Value;
}

TQZUsageType TQZExternalColumnDef::get_UsageType() {
  std::lock_guard guard(fLock);
  return fUsageType;
}

void TQZExternalColumnDef::set_UsageType(TQZUsageType Value) {
  std::lock_guard guard(fLock);
  fUsageType = Value;
}

void TQZExternalColumnDef::set_Usable(bool Value) {
  std::lock_guard guard(fLock);
  // Setting true on a column that already has some usage type keeps that type; utActive is only
  // put in place of utUnspecified.
  if (Value == (fUsageType != utUnspecified)) return;
  fUsageType = Value ? utActive : utUnspecified;
}

TQZItemOriginType TQZExternalColumnDef::get_OriginType() {
  std::lock_guard guard(fLock);
  return fOriginType;
}

void TQZExternalColumnDef::set_OriginType(TQZItemOriginType Value) {
  std::lock_guard guard(fLock);
  fOriginType = Value;
}

int32_t TQZExternalColumnDef::get_Size() {
  std::lock_guard guard(fLock);
  // fSize is kept through type changes: 10 set on a string reads 0 while the type is dtFloat and
  // 10 again once it is back to dtString.
  return fDataType == dtString && fSize > 0 ? fSize : 0;
}

void TQZExternalColumnDef::set_Size(int32_t Value) {
  std::lock_guard guard(fLock);
  fSize = Value;
}

Ref<IQZColumnInfoReference> TQZExternalColumnDef::ColumnReference() {
  Ref<IQZReference> r = FindOrCreateReference<TQZColumnInfoReference>(
      this, static_cast<IQZColumnInfo*>(static_cast<IQZColumnDef*>(this)));
  return r ? Ref<IQZColumnInfoReference>(static_cast<IQZColumnInfoReference*>(r.get())) : nullptr;
}

Ref<IQZReference> TQZExternalColumnDef::GetReference() {
  Ref<IQZColumnInfoReference> r = ColumnReference();
  return r ? Ref<IQZReference>(r.get()) : nullptr;
}

HRESULT TQZExternalColumnDef::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // These three interfaces are answered by the separate reference object and not by this one, so
  // whoever asks for a reference does not keep the definition alive.
  if (iid != IQZReference::IID && iid != IQZItemReference::IID &&
      iid != IQZColumnInfoReference::IID)
    return TQZImplements::DoQueryInterface(iid, obj);
  return QueryItemReference<IQZColumnInfoReference>(iid, obj, [this] { return ColumnReference(); });
}

void RegisterColumnLinkItems() {
  RegisterPublishedClasses<TQZColumnInfoLinkItem, TQZColumnInfoLinkItems>();
}

}  // namespace qz
