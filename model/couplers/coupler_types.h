// The element kinds a coupler definition joins.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

// The kind of one end of a coupler definition: a port definition or the engine vendor.
QZ_ENUM(QZ_ModelComponentIntf, TQZModelElementCouplerItemType, uint8_t, mecSocket, mecEngine)

}  // namespace qz
