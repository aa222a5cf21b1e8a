// Types of the vendor interfaces (core/core.idl) that the vendor classes use as well.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

// Whether a component that is a beta feature is offered: never, always, or only when the
// beta service names its feature.
QZ_ENUM(QZ_Interfaces, TQZBetaEnableType, uint8_t, betDisabled, betEnabled, betOptional)

}  // namespace qz
