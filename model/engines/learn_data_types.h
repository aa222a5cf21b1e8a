// The enumerations of the learner settings the normalising engine base reads.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

// How the rows of a learner's input split into training and test parts.
QZ_ENUM(QZ_LearnPartitionIntf, TQZLearnPartitionMethod, uint8_t, tsmRandom, tsmSequence,
        tsmByColumn)

// What a learner does with missing values in its input.
QZ_ENUM(QZ_NormalDataTypes, TQZNormalDataMissingValuesTreatment, uint8_t, mvtAllow, mvtThrowError,
        mvtUserDefined)

}  // namespace qz
