/*
 * Hashes a byte range to 128 bits by a path chosen from its length. CityHash128 takes a seed pair
 * from the input's own bytes or from constants, then CityHash128WithSeed mixes the rest in
 * 128-byte steps, or hands anything shorter to CityMurmur. No state outlives a call. The order and
 * width of the arithmetic steps are part of the result, so rearranging them changes the hash.
 */
#include "chbridge/cityhash.h"

#include <cstring>

namespace qz::chbridge {
namespace {

constexpr uint64_t k0 = 0xc3a5c85c97cb3127ULL;
constexpr uint64_t k1 = 0xb492b66fbe98f273ULL;
constexpr uint64_t k2 = 0x9ae16a3b2f90404fULL;
constexpr uint64_t k3 = 0xc949d7c7509e6557ULL;

inline uint64_t Fetch64(const uint8_t* p) noexcept {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint32_t Fetch32(const uint8_t* p) noexcept {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t Rotate(uint64_t v, int shift) noexcept {
  return shift == 0 ? v : ((v >> shift) | (v << (64 - shift)));
}
// The shift must be 1 to 63, since 0 would shift left by 64, which is undefined. The one caller
// passes a length of 9 to 16.
inline uint64_t RotateByAtLeast1(uint64_t v, int shift) noexcept {
  return (v >> shift) | (v << (64 - shift));
}
inline uint64_t ShiftMix(uint64_t v) noexcept { return v ^ (v >> 47); }

inline uint64_t Hash128to64(uint64_t low, uint64_t high) noexcept {
  constexpr uint64_t kMul = 0x9ddfea08eb382d69ULL;
  uint64_t a = (low ^ high) * kMul;
  a ^= (a >> 47);
  uint64_t b = (high ^ a) * kMul;
  b ^= (b >> 47);
  b *= kMul;
  return b;
}
inline uint64_t HashLen16(uint64_t u, uint64_t v) noexcept { return Hash128to64(u, v); }

// Overlapping reads replace a byte loop: for len 10 the two words cover bytes 0-7 and 2-9, for len
// 5 bytes 0-3 and 1-4. Length 0 reads nothing, so s may then be null.
uint64_t HashLen0to16(const uint8_t* s, size_t len) noexcept {
  if (len > 8) {
    const uint64_t a = Fetch64(s);
    const uint64_t b = Fetch64(s + len - 8);
    return HashLen16(a, RotateByAtLeast1(b + len, static_cast<int>(len))) ^ b;
  }
  if (len >= 4) {
    const uint64_t a = Fetch32(s);
    return HashLen16(len + (a << 3), Fetch32(s + len - 4));
  }
  if (len > 0) {
    const uint8_t a = s[0];
    const uint8_t b = s[len >> 1];
    const uint8_t c = s[len - 1];
    const uint32_t y = static_cast<uint32_t>(a) + (static_cast<uint32_t>(b) << 8);
    const uint32_t z = static_cast<uint32_t>(len) + (static_cast<uint32_t>(c) << 2);
    return ShiftMix(y * k2 ^ z * k3) * k2;
  }
  return k2;
}

std::pair<uint64_t, uint64_t> WeakHashLen32WithSeeds(uint64_t w, uint64_t x, uint64_t y, uint64_t z,
                                                     uint64_t a, uint64_t b) noexcept {
  a += w;
  b = Rotate(b + a + z, 21);
  const uint64_t c = a;
  a += x;
  a += y;
  b += Rotate(a, 44);
  return {a + z, b + c};
}
std::pair<uint64_t, uint64_t> WeakHashLen32WithSeeds(const uint8_t* s, uint64_t a,
                                                     uint64_t b) noexcept {
  return WeakHashLen32WithSeeds(Fetch64(s), Fetch64(s + 8), Fetch64(s + 16), Fetch64(s + 24), a, b);
}

TCityHash128 CityMurmur(const uint8_t* s, size_t len, TCityHash128 seed) noexcept {
  uint64_t a = seed.first;
  uint64_t b = seed.second;
  uint64_t c = 0;
  uint64_t d = 0;
  if (len <= 16) {
    a = ShiftMix(a * k1) * k1;
    c = b * k1 + HashLen0to16(s, len);
    d = ShiftMix(a + (len >= 8 ? Fetch64(s) : c));
  } else {
    // The last 16 bytes go in first, so the loop needs no partial step: for len 40, l goes 24, 8,
    // -8 and two rounds cover bytes 0-31. l is signed because it can drop below zero.
    c = HashLen16(Fetch64(s + len - 8) + k1, a);
    d = HashLen16(b + len, c + Fetch64(s + len - 16));
    a += d;
    ptrdiff_t l = static_cast<ptrdiff_t>(len) - 16;
    do {
      a ^= ShiftMix(Fetch64(s) * k1) * k1;
      a *= k1;
      b ^= a;
      c ^= ShiftMix(Fetch64(s + 8) * k1) * k1;
      c *= k1;
      d ^= c;
      s += 16;
      l -= 16;
    } while (l > 0);
  }
  a = HashLen16(a, c);
  b = HashLen16(d, b);
  return {a ^ b, HashLen16(b, a)};
}

TCityHash128 CityHash128WithSeed(const uint8_t* s, size_t len, TCityHash128 seed) noexcept {
  if (len < 128) return CityMurmur(s, len, seed);

  std::pair<uint64_t, uint64_t> v, w;
  uint64_t x = seed.first;
  uint64_t y = seed.second;
  uint64_t z = len * k1;
  v.first = Rotate(y ^ k1, 49) * k1 + Fetch64(s);
  v.second = Rotate(v.first, 42) * k1 + Fetch64(s + 8);
  w.first = Rotate(y + z, 35) * k1 + x;
  w.second = Rotate(x + Fetch64(s + 88), 53) * k1;

  do {
    for (int half = 0; half < 2; ++half) {
      x = Rotate(x + y + v.first + Fetch64(s + 16), 37) * k1;
      y = Rotate(y + v.second + Fetch64(s + 48), 42) * k1;
      x ^= w.second;
      y ^= v.first;
      z = Rotate(z ^ w.first, 33);
      // v must be replaced before w, as it takes the old w.first; w then takes the z and y updated
      // above.
      v = WeakHashLen32WithSeeds(s, v.second * k1, x + w.first);
      w = WeakHashLen32WithSeeds(s + 32, z + w.second, y);
      std::swap(z, x);
      s += 64;
    }
    len -= 128;
  } while (len >= 128);
  y += Rotate(w.first, 37) * k0 + z;
  x += Rotate(v.first + z, 49) * k0;
  // Walks back from the end in 32-byte pieces. With 40 bytes left it reads s+8 to s+39, then s-24
  // to s+7; reaching before s is valid because the loop above has consumed at least 128 bytes.
  for (size_t tail_done = 0; tail_done < len;) {
    tail_done += 32;
    y = Rotate(y - x, 42) * k0 + v.second;
    w.first += Fetch64(s + len - tail_done + 16);
    x = Rotate(x, 49) * k0 + w.first;
    w.first += v.first;
    v = WeakHashLen32WithSeeds(s + len - tail_done, v.first, v.second);
  }
  x = HashLen16(x, v.first);
  y = HashLen16(y, w.first);
  return {HashLen16(x + v.second, w.second) + y, HashLen16(x + w.second, y + v.second)};
}

}  // namespace

TCityHash128 CityHash128(const void* data, size_t len) noexcept {
  const auto* s = static_cast<const uint8_t*>(data);
  if (len >= 16) return CityHash128WithSeed(s + 16, len - 16, {Fetch64(s) ^ k3, Fetch64(s + 8)});
  if (len >= 8) {
    // The two overlapping words in the seed already hold all 8 to 15 bytes, so zero bytes remain
    // to hash and the null pointer is not read.
    return CityHash128WithSeed(nullptr, 0, {Fetch64(s) ^ (len * k0), Fetch64(s + len - 8) ^ k1});
  }
  return CityHash128WithSeed(s, len, {k0, k1});
}

}  // namespace qz::chbridge
