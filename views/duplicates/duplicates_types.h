// The values the duplicates view and its client exchange: a row's groups and the column in
// which it differs from the selected row.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

QZ_ENUM(QZ_DuplicatesViewIntf, TQZDuplicatesRowStatus, uint8_t, drsNone, drsDup, drsCon, drsDupCon)

// No selected row.
inline constexpr int64_t kEmptySelectedRowIndex = -1;

struct TQZDuplicatesRowInfo {
  TQZDuplicatesRowStatus Status = drsNone;
  int32_t ContradictionColIndex = -1;
  friend bool operator==(const TQZDuplicatesRowInfo&, const TQZDuplicatesRowInfo&) = default;
};

}  // namespace qz
