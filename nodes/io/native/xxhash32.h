// xxHash32, the 32-bit xxHash: one call over a buffer, or a running state fed piece by piece.
// The LZ4 frames of the native data file use it with seed 0 for their descriptor, block and
// content checksums.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

uint32_t XXHash32(const void* data, size_t size, uint32_t seed = 0) noexcept;

class TQZXXHash32 {
 public:
  explicit TQZXXHash32(uint32_t seed = 0) noexcept { Reset(seed); }
  void Reset(uint32_t seed = 0) noexcept;
  void Update(const void* data, size_t size) noexcept;
  // The digest of everything fed so far (the state stays usable).
  uint32_t Digest() const noexcept;

 private:
  uint64_t fTotal = 0;
  uint32_t fV[4] = {};
  uint8_t fMem[16] = {};
  uint32_t fMemSize = 0;
  uint32_t fSeed = 0;
};

}  // namespace qz
