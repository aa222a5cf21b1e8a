// The sort keys of the sort node and of the callers that build their own (the table view's
// sorting, the duplicates node): named items (the column's name, an identifier unique in the
// collection) in order of precedence, each with a direction and a case rule. Stored as the
// collection's "Item" elements with "SortDirection" and "CaseSensitive" after the inherited keys.
#pragma once

#include <string_view>

#include "config/named_collection.h"
#include "nodes/transform/sort_intf.h"

namespace qz {

class TQZSortingColumnItem
    : public TQZImplementsForwarding<TQZCollectionItem,
                                     TQZForwards<IQZCollectionItem, IQZCustomCollectionItemDef>,
                                     IQZSortingColumnItem> {
  QZ_CLASS(TQZSortingColumnItem, TQZCollectionItem)
  QZ_PUBLISHED(TQZSortingColumnItem)

 public:
  void set_Name(std::string_view value) override { SetName(value); }
  TQZSortDirection get_SortDirection() override { return fSortDirection; }
  bool get_CaseSensitive() override { return fCaseSensitive; }
  void set_SortDirection(TQZSortDirection value) override { SetSortDirection(value); }
  void set_CaseSensitive(bool value) override { SetCaseSensitive(value); }

  TQZSortDirection GetSortDirection() const noexcept { return fSortDirection; }
  bool GetCaseSensitive() const noexcept { return fCaseSensitive; }
  // Store a changed value and notify this item's change.
  void SetSortDirection(TQZSortDirection value);
  void SetCaseSensitive(bool value);

  // The name and display name, then (from a sort item) direction and case rule, in the
  // collection's update bracket.
  void Assign(TQZObject* source) override;
  // The inherited copy, then direction and case rule of a source answering IQZSortingColumnItem.
  void AssignFrom(IUnknown* source) override;

 private:
  TQZSortDirection fSortDirection = sdAsc;
  bool fCaseSensitive = true;
};

class TQZSortingColumnCollection
    : public TQZImplementsForwarding<TQZCollection,
                                     TQZForwards<IQZCollection, IQZCustomCollectionDef>,
                                     IQZSortingColumnCollection> {
  QZ_CLASS(TQZSortingColumnCollection, TQZCollection)
  QZ_PUBLISHED(TQZSortingColumnCollection)

 public:
  explicit TQZSortingColumnCollection(TQZObject* owner = nullptr) noexcept;
  Ref<IQZSortingColumnItem> AddSortingItem() override;
  Ref<IQZSortingColumnItem> SortingItemAt(int32_t index) override;

  // Column names are identifiers, unique, generated for a new item ("Item0" ...).
  TQZCollectionOptions Options() const override { return {coAutoName, coIdentifiers, coNameIndex}; }
  TQZItemClass ItemBaseClass() const override;

  // A new item at the end (defaults: ascending, case-sensitive).
  TQZSortingColumnItem* AddSortItem() { return static_cast<TQZSortingColumnItem*>(CreateItem()); }
  // Unchecked below GetCount().
  TQZSortingColumnItem* SortItem(int32_t index) const {
    return static_cast<TQZSortingColumnItem*>(GetItem(index));
  }
  // Nil when absent.
  TQZSortingColumnItem* FindSortItem(std::string_view name) const {
    return static_cast<TQZSortingColumnItem*>(FindItemByNameInternal(name));
  }
};

// The stored forms of both classes.
void RegisterSortingColumns();
void FinalizeSortingColumns() noexcept;

}  // namespace qz
