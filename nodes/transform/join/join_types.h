// The small types of the join node and of its pair links.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

// The table of a pair link's side: the main table (0) and the joined table (1).
QZ_ENUM(QZ_JoinDataIntf, TQZJoinTableType, uint8_t, jttMain, jttJoined)
// Inner, left, right and full join, and the main rows without a partner.
QZ_ENUM(QZ_JoinDataIntf, TQZJoinType, uint8_t, jtJoin, jtLeftJoin, jtRightJoin, jtFullJoin,
        jtDifference)

}  // namespace qz
