// The stored form of a user-defined input port's optional flag.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

// sioDefault: the flag was never set, the port kind's default holds.
QZ_ENUM(QZ_ModelGenericSocketItems, TQZModelGenericInputSocketItemOptional, uint8_t, sioDefault,
        sioFalse, sioTrue)

}  // namespace qz
