/*
 * Turns an operation kind into its lock level through a table and gives both selection lists their
 * bounds-checked element access, raising on a value out of range.
 */
#include "model/model_common.h"

#include <iterator>

#include "core/errors/except_utils.h"
#include "model/model_links.h"

namespace qz {

int32_t LockKindToLevel(uint8_t kind) {
  static constexpr int32_t kLevels[10] = {1, 2, 0, 2, 2, 2, 0, 0, 0, 0};
  // Derived from the table's size, so the check follows the table: with ten entries, kind 9 gives
  // 0 and kind 10 raises.
  constexpr int32_t kLast = static_cast<int32_t>(std::size(kLevels)) - 1;
  if (kind > kLast) CreateRangeError(nullptr, "Kind", kind, 0, kLast)->Raise();
  return kLevels[kind];
}

namespace {

template <class T>
Ref<T> ListItem(const TQZObject* list, const std::vector<Ref<T>>& items, int32_t index) {
  const int32_t count = static_cast<int32_t>(items.size());
  // For an empty list count - 1 is -1, so every index raises.
  if (index < 0 || index >= count) CreateIndexError(list, "Items", index, 0, count - 1)->Raise();
  return items[static_cast<size_t>(index)];
}

}  // namespace

Ref<IQZModelNode> TQZModelNodeList::getItem(int32_t Index) { return ListItem(this, fItems, Index); }

Ref<IQZModelAnnotation> TQZModelAnnotationList::getItem(int32_t Index) {
  return ListItem(this, fItems, Index);
}

void RaisePortWithoutList() {
  CreateError("Reference to the node port is not included into list")->Raise();
}

void RaisePortListWithoutNode() {
  CreateError("The node port list does not belong to any node")->Raise();
}

}  // namespace qz
