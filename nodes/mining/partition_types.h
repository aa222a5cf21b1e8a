// The enumerations of the train/test partition: where a prioritised test set is taken, the
// set a row belongs to, and the order of the sets of a sequential partition.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

QZ_ENUM(QZ_PartitionIntf, TQZTestPriorityPosition, uint8_t, tpDefault, tpBegin, tpEnd)
QZ_ENUM(QZ_PartitionIntf, TQZPartitionType, uint8_t, ptTeach, ptTest, ptOther)
QZ_ENUM(QZ_PartitionIntf, TQZPartitionOrder, uint8_t, poTeachTestOther, poTestTeachOther,
        poTeachOtherTest, poTestOtherTeach, poOtherTeachTest, poOtherTestTeach)

}  // namespace qz
