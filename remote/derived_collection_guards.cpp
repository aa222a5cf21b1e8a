#include "remote/derived_collection_guards.h"

#include <algorithm>

#include "core/errors/except_utils.h"

namespace qz {

namespace {
bool DerivedAt(IQZList* list, int32_t index) { return IsDerivedItem(list->getItem(index).get()); }

}  // namespace

bool AnyDerivedItem(IQZList* list, int32_t first, int32_t last) {
  first = std::max(first, 0);
  last = std::min(last, list->get_Count() - 1);
  for (int32_t i = first; i <= last; ++i)
    if (DerivedAt(list, i)) return true;
  return false;
}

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
  if (AnyDerivedItem(target, 0, target->get_Count() - 1))
    RaiseDerivedItemGuard(ToUnknown(target), SDeleteDerivedCollectionItems);
}

void GuardMoveDerivedItems(IQZList* target, int32_t fromIndex, int32_t toIndex) {
  if (fromIndex == toIndex) return;
  if (AnyDerivedItem(target, std::min(fromIndex, toIndex), std::max(fromIndex, toIndex)))
    RaiseDerivedItemGuard(ToUnknown(target), SMoveDerivedCollectionItems);
}

void GuardMoveDerivedItemTo(IUnknown* sender, IQZList* list, int32_t current, int32_t index) {
  if (index == current) return;
  const bool derived =
      current < 0 ? AnyDerivedItem(list, index, list->get_Count() - 1)
                  : AnyDerivedItem(list, std::min(current, index), std::max(current, index));
  if (derived) RaiseDerivedItemGuard(sender, SMoveDerivedCollectionItems);
}

}  // namespace qz
