// The enumerations of the learner settings the normalising engine base reads, and those of
// the row partition settings (IQZPartition) that learners and the partition node share.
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

// How a sample or a set is drawn, and whether its size is a row count or a percentage.
QZ_ENUM(QZ_SamplingIntf, TQZSamplingMethod, uint8_t, smRandom, smRandomUniform, smStratified,
        smSequence, smBiased)
QZ_ENUM(QZ_SamplingIntf, TQZSamplingType, uint8_t, stAbsolute, stRelative)

// Where a prioritised test set is taken, the set a row belongs to, and the order of the sets of
// a sequential partition.
QZ_ENUM(QZ_PartitionIntf, TQZTestPriorityPosition, uint8_t, tpDefault, tpBegin, tpEnd)
QZ_ENUM(QZ_PartitionIntf, TQZPartitionType, uint8_t, ptTeach, ptTest, ptOther)
QZ_ENUM(QZ_PartitionIntf, TQZPartitionOrder, uint8_t, poTeachTestOther, poTestTeachOther,
        poTeachOtherTest, poTestOtherTeach, poOtherTeachTest, poOtherTestTeach)

}  // namespace qz
