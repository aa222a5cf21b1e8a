// The real a null cell reads as wherever a table hands out reals (the As getters of columns,
// data sources and readers, the row store, proxy float arrays, batch reads): the quiet NaN with the
// sign bit set, bits FFF8000000000000. Numeric code then needs no separate null test, and every
// null real has the same bits wherever it was read.
#pragma once

#include <bit>
#include <cstdint>

namespace qz {

inline constexpr uint64_t kNullFloatBits = 0xFFF8000000000000u;
inline constexpr double kNullFloat = std::bit_cast<double>(kNullFloatBits);

}  // namespace qz
