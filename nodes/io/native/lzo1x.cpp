#include "nodes/io/native/lzo1x.h"

#include <cstring>
#include <memory>

namespace qz {

namespace {

constexpr uint32_t kDictBits = 14;
constexpr uint32_t kDictMask = (1u << kDictBits) - 1;
constexpr size_t kM2MaxOffset = 0x0800;
constexpr size_t kM3MaxOffset = 0x4000;
constexpr size_t kM4MaxOffset = 0xBFFF;
constexpr size_t kM2MaxLen = 8;
constexpr size_t kM3MaxLen = 33;
constexpr size_t kM4MaxLen = 9;

inline uint32_t Hash1(const uint8_t* p) noexcept {
  const uint32_t v = ((((static_cast<uint32_t>(p[3]) << 6) ^ p[2]) << 5 ^ p[1]) << 5) ^ p[0];
  return ((v * 0x21u) >> 5) & kDictMask;
}

inline uint32_t Hash2(uint32_t h) noexcept { return (h & (kDictMask & 0x7FF)) ^ 0x201F; }

// Literals before a match or at the end. first: nothing has been written yet.
uint8_t* StoreLiterals(uint8_t* op, const uint8_t* out, const uint8_t* lit, size_t t) {
  if (t == 0) return op;
  if (op == out && t <= 238) {
    *op++ = static_cast<uint8_t>(17 + t);
  } else if (t <= 3) {
    op[-2] = static_cast<uint8_t>(op[-2] | t);
  } else if (t <= 18) {
    *op++ = static_cast<uint8_t>(t - 3);
  } else {
    size_t tt = t - 18;
    *op++ = 0;
    while (tt > 255) {
      tt -= 255;
      *op++ = 0;
    }
    *op++ = static_cast<uint8_t>(tt);
  }
  std::memcpy(op, lit, t);
  return op + t;
}

uint8_t* StoreLongLength(uint8_t* op, size_t n) {
  while (n > 255) {
    n -= 255;
    *op++ = 0;
  }
  *op++ = static_cast<uint8_t>(n);
  return op;
}

uint8_t* StoreMatch(uint8_t* op, size_t len, size_t off) {
  if (len <= kM2MaxLen && off <= kM2MaxOffset) {
    --off;
    *op++ = static_cast<uint8_t>(((len - 1) << 5) | ((off & 7) << 2));
    *op++ = static_cast<uint8_t>(off >> 3);
    return op;
  }
  if (off <= kM3MaxOffset) {
    --off;
    if (len <= kM3MaxLen) {
      *op++ = static_cast<uint8_t>(32 | (len - 2));
    } else {
      *op++ = 32;
      op = StoreLongLength(op, len - kM3MaxLen);
    }
  } else {
    off -= 0x4000;
    const auto high = static_cast<uint8_t>((off & 0x4000) >> 11);
    if (len <= kM4MaxLen) {
      *op++ = static_cast<uint8_t>(16 | high | (len - 2));
    } else {
      *op++ = static_cast<uint8_t>(16 | high);
      op = StoreLongLength(op, len - kM4MaxLen);
    }
  }
  *op++ = static_cast<uint8_t>((off & 63) << 2);
  *op++ = static_cast<uint8_t>(off >> 6);
  return op;
}

// Copies n bytes from from to to in chunks of Chunk bytes, the last one whole.
template <size_t Chunk>
inline void CopyChunks(uint8_t* to, const uint8_t* from, size_t n) noexcept {
  for (size_t i = 0; i < n; i += Chunk) std::memcpy(to + i, from + i, Chunk);
}

}  // namespace

size_t Lzo1xCompress(const uint8_t* in, size_t size, uint8_t* out) {
  uint8_t* op = out;
  if (size <= 13) return static_cast<size_t>(StoreLiterals(op, out, in, size) - out);
  // Positions + 1 (0: empty), cleared for every call.
  auto dict = std::make_unique<uint32_t[]>(size_t{1} << kDictBits);
  const uint8_t* const inEnd = in + size;
  const uint8_t* const ipEnd = inEnd - kM2MaxLen - 5;
  const uint8_t* ip = in + 4;
  const uint8_t* ii = in;
  while (ip < ipEnd) {
    uint32_t index = Hash1(ip);
    const uint8_t* mPos = nullptr;
    size_t mOff = 0;
    bool found = false;
    auto candidate = [&](uint32_t at) {
      const uint32_t e = dict[at];
      if (e == 0) return false;
      mPos = in + (e - 1);
      mOff = static_cast<size_t>(ip - mPos);
      return mOff > 0 && mOff <= kM4MaxOffset && (mOff <= kM2MaxOffset || mPos[3] == ip[3]);
    };
    if (candidate(index)) {
      found = true;
    } else if (dict[index] != 0 && mOff > kM2MaxOffset && mOff <= kM4MaxOffset) {
      index = Hash2(index);
      found = candidate(index);
    } else if (dict[index] != 0) {
      found = false;
    }
    if (found && (mPos[0] != ip[0] || mPos[1] != ip[1] || mPos[2] != ip[2])) found = false;
    dict[index] = static_cast<uint32_t>(ip - in) + 1;
    if (!found) {
      // Long runs without a match are crossed in growing steps.
      ip += 1 + ((ip - ii) >> 5);
      continue;
    }
    // A match of at least 3 bytes at mOff, extended 8 bytes at a time.
    op = StoreLiterals(op, out, ii, static_cast<size_t>(ip - ii));
    const uint8_t* m = mPos + 3;
    const uint8_t* p = ip + 3;
    while (p + 8 <= inEnd) {
      uint64_t a, b;
      std::memcpy(&a, m, 8);
      std::memcpy(&b, p, 8);
      if (a != b) {
        const int same = __builtin_ctzll(a ^ b) >> 3;
        m += same;
        p += same;
        goto extended;
      }
      m += 8;
      p += 8;
    }
    while (p < inEnd && *m == *p) {
      ++m;
      ++p;
    }
  extended:
    const size_t len = static_cast<size_t>(p - ip);
    op = StoreMatch(op, len, mOff);
    ip = p;
    ii = ip;
  }
  op = StoreLiterals(op, out, ii, static_cast<size_t>(inEnd - ii));
  return static_cast<size_t>(op - out);
}

namespace {

// Chunks: runs copied in whole chunks where the buffers allow (the same bytes as run by run).
template <bool Chunks>
int64_t Decompress(const uint8_t* in, size_t size, uint8_t* out, size_t capacity) noexcept {
  const uint8_t* ip = in;
  const uint8_t* const ipEnd = in + size;
  uint8_t* op = out;
  uint8_t* const opEnd = out + capacity;
  // The states between instructions: 0 after a match without trailing literals (a byte below
  // 16 starts literals), 1 after a literal run of 4 or more, 2 after 1 to 3 trailing literals.
  int state = 0;
  // Runs are copied in whole chunks of 16 (8) bytes where both buffers hold the chunks: the
  // bytes past a run are written again by what follows it, or lie past the count returned.
  auto literals = [&](size_t t) {
    const auto inLeft = static_cast<size_t>(ipEnd - ip), outLeft = static_cast<size_t>(opEnd - op);
    if (t > inLeft || t > outLeft) return false;
    if (const size_t wide = (t + 15) & ~size_t{15}; Chunks && wide <= inLeft && wide <= outLeft)
      CopyChunks<16>(op, ip, t);
    else
      std::memcpy(op, ip, t);
    op += t;
    ip += t;
    return true;
  };
  // Adds the zero-byte extension of a length; false past the input or beyond any output.
  auto longLength = [&](size_t& t, size_t base) {
    while (ip < ipEnd && *ip == 0) {
      t += 255;
      ++ip;
      if (t > capacity + 255) return false;
    }
    if (ip >= ipEnd) return false;
    t += base + *ip++;
    return true;
  };
  auto copyMatch = [&](size_t dist, size_t len) {
    if (dist == 0 || dist > static_cast<size_t>(op - out) || len > static_cast<size_t>(opEnd - op))
      return false;
    const uint8_t* m = op - dist;
    // A chunk reads only bytes before the one it writes first (dist at least the chunk).
    const auto outLeft = static_cast<size_t>(opEnd - op);
    if (Chunks && dist >= 16 && ((len + 15) & ~size_t{15}) <= outLeft) {
      CopyChunks<16>(op, m, len);
      op += len;
    } else if (Chunks && dist >= 8 && ((len + 7) & ~size_t{7}) <= outLeft) {
      CopyChunks<8>(op, m, len);
      op += len;
    } else if (dist >= len) {
      std::memcpy(op, m, len);
      op += len;
    } else {
      while (len--) *op++ = *m++;
    }
    return true;
  };
  if (ip<ipEnd&& * ip> 17) {
    const size_t t = static_cast<size_t>(*ip++ - 17);
    if (!literals(t)) return -1;
    state = t < 4 ? 2 : 1;
  }
  while (ip < ipEnd) {
    size_t t = *ip++;
    size_t dist = 0, len = 0, trailing = 0;
    if (t < 16) {
      if (state == 0) {
        if (t == 0 && !longLength(t, 15)) return -1;
        if (!literals(t + 3)) return -1;
        state = 1;
        continue;
      }
      if (ip >= ipEnd) return -1;
      dist = 1 + (t >> 2) + (static_cast<size_t>(*ip++) << 2);
      if (state == 1) {
        dist += kM2MaxOffset;
        len = 3;
      } else {
        len = 2;
      }
      trailing = t & 3;
    } else if (t >= 64) {
      if (ip >= ipEnd) return -1;
      dist = 1 + ((t >> 2) & 7) + (static_cast<size_t>(*ip++) << 3);
      len = (t >> 5) + 1;
      trailing = t & 3;
    } else if (t >= 32) {
      t &= 31;
      if (t == 0 && !longLength(t, 31)) return -1;
      if (ipEnd - ip < 2) return -1;
      dist = 1 + (ip[0] >> 2) + (static_cast<size_t>(ip[1]) << 6);
      trailing = ip[0] & 3;
      ip += 2;
      len = t + 2;
    } else {
      const size_t high = (t & 8) << 11;
      t &= 7;
      if (t == 0 && !longLength(t, 7)) return -1;
      if (ipEnd - ip < 2) return -1;
      const size_t d = high + (ip[0] >> 2) + (static_cast<size_t>(ip[1]) << 6);
      trailing = ip[0] & 3;
      ip += 2;
      if (d == 0) {
        // The end-of-stream instruction.
        return ip == ipEnd ? static_cast<int64_t>(op - out) : -1;
      }
      dist = d + 0x4000;
      len = t + 2;
    }
    if (!copyMatch(dist, len)) return -1;
    if (trailing == 0) {
      state = 0;
    } else {
      if (!literals(trailing)) return -1;
      state = 2;
    }
  }
  return static_cast<int64_t>(op - out);
}

}  // namespace

int64_t Lzo1xDecompress(const uint8_t* in, size_t size, uint8_t* out, size_t capacity) noexcept {
  return Decompress<true>(in, size, out, capacity);
}

int64_t Lzo1xDecompressRunByRunForTesting(const uint8_t* in, size_t size, uint8_t* out,
                                          size_t capacity) noexcept {
  return Decompress<false>(in, size, out, capacity);
}

}  // namespace qz
