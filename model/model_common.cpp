#include "model/model_common.h"

#include <iterator>

#include "core/errors/except_utils.h"
#include "model/model_links.h"

namespace qz {

int32_t LockKindToLevel(uint8_t kind) {
  static constexpr int32_t kLevels[10] = {1, 2, 0, 2, 2, 2, 0, 0, 0, 0};
  constexpr int32_t kLast = static_cast<int32_t>(std::size(kLevels)) - 1;
  if (kind > kLast) CreateRangeError(nullptr, "Kind", kind, 0, kLast)->Raise();
  return kLevels[kind];
}

void RaisePortWithoutList() {
  CreateError("Reference to the node port is not included into list")->Raise();
}

void RaisePortListWithoutNode() {
  CreateError("The node port list does not belong to any node")->Raise();
}

}  // namespace qz
