// Types the output ports hand to their clients: the entries of an item-count hint and the set of
// column (or variable) properties a user may edit. Kept apart from the port classes so that the
// generated interface declarations can use them.
#pragma once

#include <cstdint>
#include <string>

#include "core/values/enum_registry.h"
#include "core/values/sets.h"

namespace qz {

// One entry of an output port's item-count hint ("Rows", "Columns", "Variables" ...).
struct TQZOutputSocketHintParameter {
  std::string Caption;
  int64_t Value = 0;
  friend bool operator==(const TQZOutputSocketHintParameter&,
                         const TQZOutputSocketHintParameter&) = default;
};

// The properties of a column definition (TQZFieldProperty, bit n = ordinal n) as one word.
using TQZFieldProperties = TQZSet<TQZFieldProperty, uint16_t>;

// What a user may edit of the columns of an output table whose vendor lets the usage type be
// chosen (value 447), and of one whose vendor allows only utUnspecified (415).
inline constexpr TQZFieldProperties kEditableOutputColumnProperties{
    fpName, fpDisplayName, fpDataType, fpDataKind, fpSize, fpDefaultUsageType, fpIndex, fpID};
inline constexpr TQZFieldProperties kEditableUnspecifiedColumnProperties{
    fpName, fpDisplayName, fpDataType, fpDataKind, fpSize, fpIndex, fpID};
static_assert(kEditableOutputColumnProperties.Bits() == 447);
static_assert(kEditableUnspecifiedColumnProperties.Bits() == 415);

}  // namespace qz
