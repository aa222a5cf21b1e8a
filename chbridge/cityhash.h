// CityHash128 as of CityHash 1.0.2, the variant that frames the compressed chunks of the
// native protocol (later CityHash releases give other values).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace qz::chbridge {

// (low 64 bits, high 64 bits)
using TCityHash128 = std::pair<uint64_t, uint64_t>;

TCityHash128 CityHash128(const void* data, size_t length) noexcept;

}  // namespace qz::chbridge
