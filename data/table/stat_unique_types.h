// The enumerations of unique values with counts: how a reference value is chosen and why a
// tuned list no longer agrees with freshly built values.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"
#include "core/values/sets.h"

namespace qz {

QZ_ENUM(QZ_StatisticsIntf, TQZEventType, uint8_t, etFirst, etLast, etRare, etFrequent, etExact)
QZ_ENUM(QZ_StatisticsIntf, TQZStatUniqueValuesSyncError, uint8_t, uvseUserTunedOrder,
        uvseUserTunedRefId, uvseUnspecified)
using TQZStatUniqueValuesSyncErrors = TQZSet<TQZStatUniqueValuesSyncError, uint8_t>;

}  // namespace qz
