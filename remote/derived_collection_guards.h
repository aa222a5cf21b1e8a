// Guards of derived collection items (unit DerivedCollectionGuards): columns, variables and
// tree nodes inherited from a base may not be deleted, moved, renamed or given another data
// type from the client. A generated invoker calls the guard of a method marked `guard <Name>`
// in its description with the target and the decoded arguments before it calls the target;
// a guard that raises keeps the call from the target, and the client receives the error.
//
// Whether an item is derived is IsDerivedItem (core/base/interfaces.h). The guards read the
// current state through the target's own interface and change nothing. Each raises an
// EQZException whose sender is the object behind the target.
//
// The collection guards need only core's list interface (the count and the items by index);
// the item guards are templates over the item interface, compiled in the invokers of the
// descriptions that declare it, so this library needs none of those layers.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/interfaces.h"
#include "core/core_intf.h"

namespace qz {

inline constexpr std::string_view SDeleteDerivedCollectionItems =
    "It is not possible to delete the derived collection items";
inline constexpr std::string_view SMoveDerivedCollectionItems =
    "It is not possible to change position of the derived collection items";
inline constexpr std::string_view SRenameDerivedCollectionItem =
    "It is not possible to change the derived collection item name";
inline constexpr std::string_view SChangeDerivedFieldDataType =
    "It is not possible to change the derived field data type";

// Raises EQZException with the message, the object behind target as sender.
[[noreturn]] void RaiseDerivedItemGuard(IUnknown* target, std::string_view message);
// Some item at a position from first to last (both included, clipped to the list) is derived.
bool AnyDerivedItem(IQZList* list, int32_t first, int32_t last);

// Delete by index: the item at the index is derived. An index outside the list is left to
// the target's own error.
void GuardDeleteDerivedItemAt(IQZList* target, int32_t index);
// Delete by item: the item is derived.
void GuardDeleteDerivedItem(IQZList* target, IUnknown* item);
// Clear: any item of the list is derived.
void GuardClearDerivedItems(IQZList* target);
// Move: from and to differ and an item at a position between them (both included) is
// derived. Positions outside the list are left to the target's own error.
void GuardMoveDerivedItems(IQZList* target, int32_t fromIndex, int32_t toIndex);
// A new position of an item of list: the index differs from the item's current one and an
// item between the two (both included) is derived; an item without a position yet (current
// negative) looks at the items from the index to the end. Raises with sender as sender.
void GuardMoveDerivedItemTo(IUnknown* sender, IQZList* list, int32_t current, int32_t index);

// set_Index of a collection item (its index and its collection through the item's interface).
template <class Item>
void GuardReindexDerivedItem(Item* target, int32_t index) {
  auto list = target->GetCustomCollection();
  if (list) GuardMoveDerivedItemTo(ToUnknown(target), list.get(), target->get_Index(), index);
}

// Rename: the new name differs from the item's current name and the item is derived.
template <class Item>
void GuardRenameDerivedItem(Item* target, std::string_view name) {
  if (IsDerivedItem(ToUnknown(target)) && target->get_Name() != name)
    RaiseDerivedItemGuard(ToUnknown(target), SRenameDerivedCollectionItem);
}

// Data type: the new data type differs from the item's current one and the item is derived.
template <class Item, class DataType>
void GuardRetypeDerivedItem(Item* target, DataType dataType) {
  if (IsDerivedItem(ToUnknown(target)) && target->get_DataType() != dataType)
    RaiseDerivedItemGuard(ToUnknown(target), SChangeDerivedFieldDataType);
}

}  // namespace qz
