/*
 * Computes the 32-bit hash either in one call or from a running state, and both ways give the same
 * result for the same bytes and seed. Blocks of 16 bytes go through four lanes by way of Round;
 * Tail takes the remaining bytes and does the final mixing. The running state holds back an
 * incomplete block until later input fills it, so the sizes of the pieces do not affect the
 * digest.
 */
#include "nodes/io/native/xxhash32.h"

#include <cstring>

namespace qz {

namespace {

constexpr uint32_t P1 = 0x9E3779B1u;
constexpr uint32_t P2 = 0x85EBCA77u;
constexpr uint32_t P3 = 0xC2B2AE3Du;
constexpr uint32_t P4 = 0x27D4EB2Fu;
constexpr uint32_t P5 = 0x165667B1u;

// r must lie between 1 and 31: with 0 the right shift would be by 32 bits, which is undefined.
constexpr uint32_t Rotl(uint32_t x, int r) noexcept { return (x << r) | (x >> (32 - r)); }

// The copy allows p to have any alignment.
inline uint32_t Load32(const uint8_t* p) noexcept {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // the system runs on little-endian processors only
}

inline uint32_t Round(uint32_t acc, uint32_t input) noexcept {
  acc = Rotl(acc + input * P2, 13) * P1;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  // An empty fence on the lane: without it the compiler turns the four lanes of a running
  // state into one SSE vector whose 32-bit multiplications it builds from shifts and adds, six
  // times slower than the four scalar lanes.
  __asm__("" : "+r"(acc));
#endif
  return acc;
}

// Gets at most 15 bytes, since full blocks are consumed before: 7 bytes are one word and three
// single bytes.
uint32_t Tail(uint32_t h, const uint8_t* p, size_t n) noexcept {
  while (n >= 4) {
    h = Rotl(h + Load32(p) * P3, 17) * P4;
    p += 4;
    n -= 4;
  }
  while (n > 0) {
    h = Rotl(h + *p * P5, 11) * P1;
    ++p;
    --n;
  }
  h ^= h >> 15;
  h *= P2;
  h ^= h >> 13;
  h *= P3;
  h ^= h >> 16;
  return h;
}

}  // namespace

uint32_t XXHash32(const void* data, size_t size, uint32_t seed) noexcept {
  const auto* p = static_cast<const uint8_t*>(data);
  const uint8_t* end = p + size;
  uint32_t h;
  if (size >= 16) {
    uint32_t v1 = seed + P1 + P2, v2 = seed + P2, v3 = seed, v4 = seed - P1;
    // Last position where a whole block still fits. With 40 bytes it is 24, so blocks start at 0
    // and 16 and Tail gets 8 bytes.
    const uint8_t* limit = end - 16;
    do {
      v1 = Round(v1, Load32(p));
      v2 = Round(v2, Load32(p + 4));
      v3 = Round(v3, Load32(p + 8));
      v4 = Round(v4, Load32(p + 12));
      p += 16;
    } while (p <= limit);
    h = Rotl(v1, 1) + Rotl(v2, 7) + Rotl(v3, 12) + Rotl(v4, 18);
  } else {
    h = seed + P5;
  }
  h += static_cast<uint32_t>(size);
  return Tail(h, p, static_cast<size_t>(end - p));
}

void TQZXXHash32::Reset(uint32_t seed) noexcept {
  fSeed = seed;
  fTotal = 0;
  fV[0] = seed + P1 + P2;
  fV[1] = seed + P2;
  fV[2] = seed;
  fV[3] = seed - P1;
  fMemSize = 0;
}

void TQZXXHash32::Update(const void* data, size_t size) noexcept {
  if (size == 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  const uint8_t* end = p + size;
  // Counted in 64 bits so that Digest can still tell long input from short after 4 GiB; only the
  // hash itself takes the low 32 bits.
  fTotal += size;
  if (fMemSize + size < 16) {
    std::memcpy(fMem + fMemSize, p, size);
    fMemSize += static_cast<uint32_t>(size);
    return;
  }
  // Completes the held block first, to keep the byte order. With 10 bytes held and 30 new ones, 6
  // fill the block, 16 go through the loop below and 8 are held again.
  if (fMemSize > 0) {
    const size_t fill = 16 - fMemSize;
    std::memcpy(fMem + fMemSize, p, fill);
    for (int i = 0; i < 4; ++i) fV[i] = Round(fV[i], Load32(fMem + 4 * i));
    p += fill;
    fMemSize = 0;
  }
  uint32_t v1 = fV[0], v2 = fV[1], v3 = fV[2], v4 = fV[3];
  while (end - p >= 16) {
    v1 = Round(v1, Load32(p));
    v2 = Round(v2, Load32(p + 4));
    v3 = Round(v3, Load32(p + 8));
    v4 = Round(v4, Load32(p + 12));
    p += 16;
  }
  fV[0] = v1;
  fV[1] = v2;
  fV[2] = v3;
  fV[3] = v4;
  if (p < end) {
    fMemSize = static_cast<uint32_t>(end - p);
    std::memcpy(fMem, p, fMemSize);
  }
}

// Works on copies and leaves the lanes and held bytes alone, so Update may go on afterwards.
uint32_t TQZXXHash32::Digest() const noexcept {
  uint32_t h;
  if (fTotal >= 16)
    h = Rotl(fV[0], 1) + Rotl(fV[1], 7) + Rotl(fV[2], 12) + Rotl(fV[3], 18);
  else
    h = fSeed + P5;
  h += static_cast<uint32_t>(fTotal);
  return Tail(h, fMem, fMemSize);
}

}  // namespace qz
