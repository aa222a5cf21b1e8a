#include "remote/derived_collection_guards.h"

#include <algorithm>

#include "core/errors/except_utils.h"

namespace qz {

namespace {
bool DerivedAt(IQZList* list, int32_t index) { return IsDerivedItem(list->getItem(index).get()); }

// Some item at a position from first to last (clipped to the list) is derived.
bool AnyDerived(IQZList* list, int32_t first, int32_t last) {
  first = std::max(first, 0);
  last = std::min(last, list->get_Count() - 1);
  for (int32_t i = first; i <= last; ++i)
    if (DerivedAt(list, i)) return true;
  return false;
}
}  // namespace

void RaiseDerivedItemGuard(IUnknown* target, std::string_view message) {
  TQZObject* sender = nullptr;
  TryGetInterfaceObject(target, sender);
  CreateSenderError(sender, message)->Raise();
}

void GuardDeleteDerivedItemAt(IQZList* target, int32_t index) {
  if (index >= 0 && index < target->get_Count() && DerivedAt(target, index))
    RaiseDerivedItemGuard(ToUnknown(target), SDeleteDerivedCollectionItems);
}

void GuardDeleteDerivedItem(IQZList* target, IUnknown* item) {
  if (IsDerivedItem(item)) RaiseDerivedItemGuard(ToUnknown(target), SDeleteDerivedCollectionItems);
}

void GuardClearDerivedItems(IQZList* target) {
  if (AnyDerived(target, 0, target->get_Count() - 1))
    RaiseDerivedItemGuard(ToUnknown(target), SDeleteDerivedCollectionItems);
}

void GuardMoveDerivedItems(IQZList* target, int32_t fromIndex, int32_t toIndex) {
  if (fromIndex == toIndex) return;
  if (AnyDerived(target, std::min(fromIndex, toIndex), std::max(fromIndex, toIndex)))
    RaiseDerivedItemGuard(ToUnknown(target), SMoveDerivedCollectionItems);
}

}  // namespace qz
