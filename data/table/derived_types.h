// The options of restoring the recorded mappings of a derived table's column definitions.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"
#include "core/values/sets.h"

namespace qz {

// roCanRaiseError: an unrestorable mapping raises; roKillUnrestored: its source is cleared.
QZ_ENUM(QZ_Types, TQZReviveOption, uint8_t, roCanRaiseError, roKillUnrestored)
using TQZReviveOptions = TQZSet<TQZReviveOption, uint8_t>;

}  // namespace qz
