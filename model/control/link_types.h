// Small types of the reference links (model/control/reference_links.h).
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

// The side of a pair link, used as its table index: the main table, the joined table.
QZ_ENUM(QZ_VariablesMultiLinksIntf, TQZPairLinkTableType, uint8_t, pltLeft, pltRight)

}  // namespace qz
