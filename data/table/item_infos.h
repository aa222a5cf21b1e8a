// The pieces shared by the collections of described items (column infos, variable infos): the
// update bracket of an item's collection, the interfaces scope of a collection's owner, the
// move of a collection vendor between scopes, and the build of an item's extension list.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "config/named_collection.h"
#include "data/data_intf.h"
#include "data/table/column_types.h"

namespace qz {

// An update bracket of an item's collection (none without one); closed with notification also
// when the work inside raises.
class TQZCollectionUpdateBracket {
 public:
  explicit TQZCollectionUpdateBracket(TQZCollection* collection) : fCollection(collection) {
    if (fCollection) fCollection->BeginUpdate();
  }
  ~TQZCollectionUpdateBracket() noexcept(false) {
    if (fCollection) fCollection->EndUpdate();
  }
  TQZCollectionUpdateBracket(const TQZCollectionUpdateBracket&) = delete;
  TQZCollectionUpdateBracket& operator=(const TQZCollectionUpdateBracket&) = delete;

 private:
  TQZCollection* fCollection;
};

// The interfaces scope of the collection's owner; nil without a collection, an owner that is a
// scope container, or a scope.
Ref<IQZInterfacesScope> CollectionOwnerScope(TQZCollection* collection);

// Replaces a collection's vendor: the old one leaves and the new one joins the interfaces
// scope of the collection's owner when that scope takes registrations.
void MoveVendorInOwnerScope(TQZObject* owner, IUnknown* oldVendor, IUnknown* newVendor);

// Builds an item's extension list into slot (a counted slot, published once) from the
// collection vendor's extension vendors (nil for none) followed by the item class's own;
// extensions get access as their owner. True when this call stored the list.
bool BuildItemExtensions(IQZExtensionVendors* collectionVendors,
                         const std::vector<Ref<IQZExtensionVendor>>& classVendors,
                         Ref<IUnknown> access, std::atomic<IQZExtensions*>& slot);

// Whether an item of type def (a column definition, a variable) may map a source item of type
// info: equal types always; with strict nothing else; otherwise a Float item over an Integer
// source, and any pair in which one side is Variant and the other is not None.
bool DerivedTypesPass(TQZDataType def, TQZDataType info, bool strict) noexcept;

// Queries over the items of a described collection: count items, at(i) yields the item at
// index i (with get_UsageType and get_DataType).

// The indexes of the items pred accepts, ascending.
template <class At, class Pred>
std::vector<int32_t> ItemIndexesWhere(int32_t count, At at, Pred pred) {
  std::vector<int32_t> result;
  for (int32_t i = 0; i < count; ++i)
    if (pred(at(i))) result.push_back(i);
  return result;
}

// The number of items whose usage is one of usageTypes.
template <class At>
int32_t CountItemsOfUsage(int32_t count, At at, TQZUsageTypes usageTypes) {
  int32_t result = 0;
  for (int32_t i = 0; i < count; ++i)
    if (usageTypes.Contains(at(i)->get_UsageType())) ++result;
  return result;
}

// The usages the items have.
template <class At>
TQZUsageTypes ItemsUsageTypes(int32_t count, At at) {
  TQZUsageTypes result;
  for (int32_t i = 0; i < count; ++i) result.Include(at(i)->get_UsageType());
  return result;
}

// The data types of all items, in order.
template <class At>
std::vector<TQZDataType> ItemsDataTypes(int32_t count, At at) {
  std::vector<TQZDataType> result;
  result.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) result.push_back(at(i)->get_DataType());
  return result;
}

// The data types of the items at indexes, in the order given.
template <class At>
std::vector<TQZDataType> ItemsDataTypesAt(const std::vector<int32_t>& indexes, At at) {
  std::vector<TQZDataType> result;
  result.reserve(indexes.size());
  for (int32_t index : indexes) result.push_back(at(index)->get_DataType());
  return result;
}

}  // namespace qz
