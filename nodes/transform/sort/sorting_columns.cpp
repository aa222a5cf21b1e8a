/*
 * Implements sort keys that report a change only when a value really differs, and the typed
 * collection that holds them. Callers reach a key through its interface or its class, and both
 * roads end in the same setters, so the owning collection hears of each edit. The published tables
 * at the end give both classes their stored form and have to be registered before that form is
 * used.
 */
#include "nodes/transform/sort/sorting_columns.h"

#include "config/published_props.h"

namespace qz {

void TQZSortingColumnItem::SetSortDirection(TQZSortDirection value) {
  // Writing the value already held ends here without a notification.
  if (fSortDirection == value) return;
  fSortDirection = value;
  NotifyChanged();
}

void TQZSortingColumnItem::SetCaseSensitive(bool value) {
  if (fCaseSensitive == value) return;
  fCaseSensitive = value;
  NotifyChanged();
}

// An item without a collection is assigned without a bracket. A source that is not a sort item
// leaves direction and case rule as they were.
void TQZSortingColumnItem::Assign(TQZObject* source) {
  TQZCustomCollection* owner = CustomCollection();
  if (owner) owner->BeginUpdate();
  try {
    TQZCollectionItem::Assign(source);
    if (auto* s = dynamic_cast<TQZSortingColumnItem*>(source)) {
      SetSortDirection(s->GetSortDirection());
      SetCaseSensitive(s->GetCaseSensitive());
    }
  } catch (...) {
    // The bracket opened above is closed on failure too; otherwise the collection would stay in
    // its update state.
    if (owner) owner->EndUpdate();
    throw;
  }
  if (owner) owner->EndUpdate();
}

// Opens no update bracket of its own, unlike Assign.
void TQZSortingColumnItem::AssignFrom(IUnknown* source) {
  TQZCollectionItem::AssignFrom(source);
  Ref<IQZSortingColumnItem> item;
  if (source && Supports(source, item)) {
    SetSortDirection(item->get_SortDirection());
    SetCaseSensitive(item->get_CaseSensitive());
  }
}

// Items are created as this class, which the unchecked static_casts in AddSortItem, SortItem and
// SortingItemAt depend on.
TQZSortingColumnCollection::TQZSortingColumnCollection(TQZObject* owner) noexcept
    : TQZForward(owner, ItemClassOf<TQZSortingColumnItem>()) {}

Ref<IQZSortingColumnItem> TQZSortingColumnCollection::AddSortingItem() {
  return Ref<IQZSortingColumnItem>(static_cast<IQZSortingColumnItem*>(AddSortItem()));
}

Ref<IQZSortingColumnItem> TQZSortingColumnCollection::SortingItemAt(int32_t index) {
  // The list's index error outside 0..count-1.
  return Ref<IQZSortingColumnItem>(
      static_cast<IQZSortingColumnItem*>(static_cast<TQZSortingColumnItem*>(GetItem(index))));
}

TQZItemClass TQZSortingColumnCollection::ItemBaseClass() const {
  return ItemClassOf<TQZSortingColumnItem>();
}

// Loading reads both straight into the fields: a loaded key reports no change of its own.
QZ_PUBLISHED_PROPERTIES(
    TQZSortingColumnItem,
    QZ_PROP_FIELD(SortDirection, fSortDirection).Default(sdAsc).Caption("Порядок сортировки"),
    QZ_PROP_FIELD(CaseSensitive, fCaseSensitive)
        .Default(true)
        .Caption("Чувствительность к регистру"))

namespace {
void DefineSortingColumns(IQZPublishedConfigSchemeTypeBuilder* b) {
  DefineCollectionItems(b, TQZSortingColumnItem::StaticClass());
}
}  // namespace

const TQZPublishedClass& TQZSortingColumnCollection::PublishedClass() {
  static const TQZPublishedClass cls(&TQZSortingColumnCollection::StaticClass, {},
                                     &DefineSortingColumns);
  return cls;
}

void RegisterSortingColumns() {
  RegisterPublishedClasses<TQZSortingColumnItem, TQZSortingColumnCollection>();
}

void FinalizeSortingColumns() noexcept {
  // The function is noexcept, so an exception leaving it would end the process.
  try {
    ReleasePublishedClassTypes<TQZSortingColumnItem, TQZSortingColumnCollection>();
  } catch (...) {
  }
}

}  // namespace qz
