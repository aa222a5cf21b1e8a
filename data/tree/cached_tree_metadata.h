// What a reader of the materialised data tree tells about each of its nodes.
#pragma once

#include <cstdint>

#include "core/values/variant.h"

namespace qz {

struct TQZDataTreeReaderNodeMetadata {
  TQZDataType DataType = dtNone;  // dtNone for a container
  bool IsArray = false;
  bool IsContainer = false;
  int32_t ParentContainerToken = -1;  // the parent's node token; -1 for the root
};

}  // namespace qz
