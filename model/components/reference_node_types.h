// The status of a workflow node, as the reference node reads it.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

// Not initialised and vendor malfunction come before the statuses of a usable node.
QZ_ENUM(QZ_ModelWorkFlowIntf, TQZModelNodeStatus, uint8_t, mnsNotInitialized, mnsVendorMalfunction,
        mnsInactive, mnsInactiveError, mnsActive)

}  // namespace qz
