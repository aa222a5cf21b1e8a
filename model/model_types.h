// Enumerations of the node model.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

// What a derived component targets: node execution and loops, or derived nodes.
QZ_ENUM(QZ_DerivedModelComponentIntf, TQZDerivedModelComponentTarget, uint8_t, ctExecNode,
        ctDerivedNode)

// Module initialisation: the captions of the enumerations above.
void RegisterModelTypes();

}  // namespace qz
