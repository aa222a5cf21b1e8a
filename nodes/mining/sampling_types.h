// The enumerations of the sampling settings: the method and whether a size is a row count or a
// percentage (shared with the partition settings, model/engines/learn_data_types.h), and where
// the sequence method takes its rows.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"
#include "model/engines/learn_data_types.h"

namespace qz {

QZ_ENUM(QZ_SamplingIntf, TQZSamplingPlace, uint8_t, spBegin, spEnd)

}  // namespace qz
