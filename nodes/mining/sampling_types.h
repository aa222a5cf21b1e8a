// The enumerations of the sampling settings: the method, whether a size is a row count or a
// percentage, and where the sequence method takes its rows.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

QZ_ENUM(QZ_SamplingIntf, TQZSamplingMethod, uint8_t, smRandom, smRandomUniform, smStratified,
        smSequence, smBiased)
QZ_ENUM(QZ_SamplingIntf, TQZSamplingType, uint8_t, stAbsolute, stRelative)
QZ_ENUM(QZ_SamplingIntf, TQZSamplingPlace, uint8_t, spBegin, spEnd)

}  // namespace qz
