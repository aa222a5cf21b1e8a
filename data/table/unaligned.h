// Reads and writes of plain values at byte addresses that need not be aligned (row images,
// group working areas).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qz {

template <class T>
T LoadUnaligned(const uint8_t* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void StoreUnaligned(uint8_t* p, T v) noexcept {
  std::memcpy(p, &v, sizeof v);
}

// Whether n bytes at a and b are the same: what memcmp(a, b, n) == 0 answers, without a call
// for the short runs of key tuples compared once a row (two overlapping loads cover 4 to 16
// bytes).
inline bool SameBytes(const void* x, const void* y, size_t n) noexcept {
  const auto* a = static_cast<const uint8_t*>(x);
  const auto* b = static_cast<const uint8_t*>(y);
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8)
    return ((LoadUnaligned<uint64_t>(a) ^ LoadUnaligned<uint64_t>(b)) |
            (LoadUnaligned<uint64_t>(a + n - 8) ^ LoadUnaligned<uint64_t>(b + n - 8))) == 0;
  if (n >= 4)
    return ((LoadUnaligned<uint32_t>(a) ^ LoadUnaligned<uint32_t>(b)) |
            (LoadUnaligned<uint32_t>(a + n - 4) ^ LoadUnaligned<uint32_t>(b + n - 4))) == 0;
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace qz
