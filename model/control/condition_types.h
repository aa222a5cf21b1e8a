// The sets of aggregations and relations a condition item allows (bit n: value n), apart from
// the condition's own header so that the interface description can name them.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"
#include "core/values/sets.h"
#include "core/values/value_convert.h"

namespace qz {

using TQZAggregationTypes = TQZSet<TQZAggregationType, uint8_t>;
using TQZRelationTypes = TQZSet<TQZRelationType, uint16_t>;

}  // namespace qz
