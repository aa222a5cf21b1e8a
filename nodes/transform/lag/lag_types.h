// What the lag node does with the rows that lack some shifted values.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

// Keep them ("Leave incomplete records"), keep only the input's rows ("Delete added incomplete
// records"), or drop every row that lacks a value ("Delete all incomplete records").
QZ_ENUM(QZ_SlidingWindow, TQZSlidingWindowIncompleteRecordsProcessing, uint8_t, irpLeave,
        irpCutPadded, irpCutAll)

}  // namespace qz
