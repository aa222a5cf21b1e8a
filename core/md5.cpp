/*
 * Computes MD5 digests, piecewise through a context or in one call, and renders them as hex.
 * MD5Update counts the message bits, keeps an incomplete block in Buffer and passes each full
 * 64-byte block to MD5Transform, which folds it into State. MD5Final pads through the same path,
 * writes State out as the digest and zeroes the context, so a finished context needs its starting
 * state again before reuse.
 */
#include "core/md5.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qz {

namespace {

// n must stay within 1..31, since n = 0 would shift by 32, which is undefined; kShift holds 4..23.
constexpr uint32_t Rotl(uint32_t x, int n) noexcept { return (x << n) | (x >> (32 - n)); }

// Assembled byte by byte, so p needs no alignment and the host byte order does not matter: 01 02
// 03 04 loads as 0x04030201.
inline uint32_t LoadLE(const uint8_t* p) noexcept {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void StoreLE(uint8_t* p, uint32_t v) noexcept {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Per-step additive constants: floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Row = round, column = step modulo 4: step 17 is in round 1, column 1, and rotates by 9.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

}  // namespace

void MD5Transform(TQZMD5Context& context, const uint8_t* block) noexcept {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE(block + 4 * i);
  uint32_t a = context.State[0], b = context.State[1], c = context.State[2], d = context.State[3];
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    uint32_t f;
    int k;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        k = i;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        // The multipliers 5, 3 and 7 are coprime to 16, so a round uses each message word exactly
        // once: steps 16, 17, 18 take words 1, 6, 11.
        k = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        k = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        k = (7 * i) % 16;
        break;
    }
    const uint32_t t = d;
    d = c;
    c = b;
    // Needs the old a, which is why a is overwritten only afterwards.
    b = b + Rotl(a + f + kT[i] + x[k], kShift[round][i % 4]);
    a = t;
  }
  context.State[0] += a;
  context.State[1] += b;
  context.State[2] += c;
  context.State[3] += d;
}

void MD5Update(TQZMD5Context& context, const void* data, uint32_t count) noexcept {
  if (count == 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  // Bytes already waiting in Buffer; must be taken before Count advances.
  uint32_t used = (context.Count[0] >> 3) & 63u;
  const uint32_t low = context.Count[0] + (count << 3);
  // A sum smaller than its start has wrapped, so carry into the high word.
  if (low < context.Count[0]) ++context.Count[1];
  context.Count[0] = low;
  // The three bits that count << 3 drops: 0x20000000 bytes add 0 to the low word and 1 here.
  context.Count[1] += count >> 29;

  if (used != 0) {
    const uint32_t room = 64 - used;
    if (count < room) {
      std::memcpy(context.Buffer + used, p, count);
      return;
    }
    std::memcpy(context.Buffer + used, p, room);
    MD5Transform(context, context.Buffer);
    p += room;
    count -= room;
  }
  while (count >= 64) {
    MD5Transform(context, p);
    p += 64;
    count -= 64;
  }
  if (count) std::memcpy(context.Buffer, p, count);
}

void MD5Final(TQZMD5Digest& digest, TQZMD5Context& context) noexcept {
  uint8_t bits[8];
  // Save the length before padding, because the MD5Update calls below advance Count.
  StoreLE(bits, context.Count[0]);
  StoreLE(bits + 4, context.Count[1]);
  const uint32_t used = (context.Count[0] >> 3) & 63u;
  // Pads to 56 modulo 64, leaving 8 bytes for the length: used 55 gives 1, used 56 gives 64, the
  // whole of kPadding.
  const uint32_t padLen = used < 56 ? 56 - used : 120 - used;
  static constexpr uint8_t kPadding[64] = {0x80};
  MD5Update(context, kPadding, padLen);
  MD5Update(context, bits, 8);
  for (int i = 0; i < 4; ++i) StoreLE(digest.data() + 4 * i, context.State[i]);
  // Spent: nothing of the message stays behind.
  std::memset(context.State, 0, sizeof context.State);
  std::memset(context.Count, 0, sizeof context.Count);
  std::memset(context.Buffer, 0, sizeof context.Buffer);
}

void MD5Digest(TQZMD5Digest& digest, const void* data, int64_t count) noexcept {
  TQZMD5Context context;
  const auto* p = static_cast<const uint8_t*>(data);
  constexpr int64_t kMaxPiece = std::numeric_limits<uint32_t>::max();
  // MD5Update takes a 32-bit count, so longer input goes in pieces; a count of zero or less yields
  // the digest of the empty message.
  while (count > 0) {
    const int64_t piece = std::min(count, kMaxPiece);
    MD5Update(context, p, static_cast<uint32_t>(piece));
    p += piece;
    count -= piece;
  }
  MD5Final(digest, context);
}

std::string MD5ToHex(const TQZMD5Digest& digest, bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string s(32, '0');
  for (size_t i = 0; i < digest.size(); ++i) {
    s[2 * i] = digits[digest[i] >> 4];
    s[2 * i + 1] = digits[digest[i] & 15];
  }
  return s;
}

}  // namespace qz
