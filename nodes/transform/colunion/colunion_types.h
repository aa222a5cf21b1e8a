// The settings' types of the column union node.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

// Which input decides the output's row count: the shortest, the longest, a chosen one.
QZ_ENUM(QZ_ColUnionDataIntf, TQZColUnionDataTailsAlignType, uint8_t, atCutToShortest,
        atExtendToLongest, atUserSpecified)
// How an input shorter than the output fills its missing rows: nulls, its rows again from the
// start, its last row again.
QZ_ENUM(QZ_ColUnionDataIntf, TQZColUnionRowsPaddingType, uint8_t, rptNone, rptRepeat, rptLastRow)

}  // namespace qz
