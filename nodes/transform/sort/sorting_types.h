// The row buffer of the keyed sort (sorting.h) and its captions.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

// How many rows' key values the keyed sort keeps: 4096 ("Default"), every row ("All data"),
// one ("Minimum"), or 2 to the power of the buffer depth ("Set").
QZ_ENUM(QZ_SortingCommon, TQZSortingBufferingType, uint8_t, sbtDefault, sbtWhole, sbtMinimal,
        sbtUserDefined)

// "Data Buffer Type": "Default", "All data", "Minimum", "Set".
void RegisterSortingTypes();
void FinalizeSortingTypes() noexcept;

}  // namespace qz
