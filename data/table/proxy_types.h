// The enumerations of proxy column infos: whether an output column must be mapped to an info
// and how a generation runs. What becomes of an input column with derived children
// (TQZDerivedProxyProduceType) is one of core's shared enumerations.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

// Whether an output column must be mapped to the info.
QZ_ENUM(QZ_Types, TQZProxyRequiredType, uint8_t, prtDefault, prtOptional, prtRequired)

// How a generation runs (handed to the node's born delegate).
QZ_ENUM(QZ_Types, TQZGenerateProxyMode, uint8_t, gpmReviveLinks, gpmGenerate, gpmFastGenerate)

}  // namespace qz
