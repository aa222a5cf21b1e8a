// The kinds of drill-down: the table view shows the rows as a grid (dtBrowse) or as a form
// (dtForm), the statistics view summarises them (dtStatistics).
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

QZ_ENUM(QZ_DetailingIntf, TQZDetailingType, uint8_t, dtBrowse, dtForm, dtStatistics)

}  // namespace qz
