// The occasion of a port-constraint check.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

// A link is being drawn or re-connected (mscmConnectLink), or the port is being activated.
QZ_ENUM(QZ_ModelSocketConstraintsIntf, TQZModelSocketConstraintMode, uint8_t, mscmConnectLink,
        mscmActivate)

}  // namespace qz
