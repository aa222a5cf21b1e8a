// Reads and writes of plain values at byte addresses that need not be aligned (row images,
// group working areas).
#pragma once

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

}  // namespace qz
