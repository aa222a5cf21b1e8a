#include "core/values/md5.h"

#include <openssl/md5.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace qz {

namespace {

// OpenSSL's MD5 compression (the block routine its EVP digest runs, assembly where the
// platform has it) applied to the caller's state words. The EVP interface cannot take a state
// of the caller's, and the context here is a plain record that callers may set up, copy and
// inspect, so the words are loaded into OpenSSL's context, the whole blocks run, and the words
// stored back. The deprecated low-level interface is the only way in; its warnings are
// silenced around this one use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void CompressBlocks(uint32_t (&state)[4], const uint8_t* blocks, size_t count) noexcept {
  MD5_CTX c{};
  c.A = state[0];
  c.B = state[1];
  c.C = state[2];
  c.D = state[3];
  if (count == 1)
    MD5_Transform(&c, blocks);
  else
    MD5_Update(&c, blocks, count * 64);  // whole blocks only: nothing stays buffered
  state[0] = c.A;
  state[1] = c.B;
  state[2] = c.C;
  state[3] = c.D;
}
#pragma GCC diagnostic pop

inline void StoreLE(uint8_t* p, uint32_t v) noexcept {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace

void MD5Transform(TQZMD5Context& context, const uint8_t* block) noexcept {
  CompressBlocks(context.State, block, 1);
}

void MD5Update(TQZMD5Context& context, const void* data, uint32_t count) noexcept {
  if (count == 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t used = (context.Count[0] >> 3) & 63u;
  const uint32_t low = context.Count[0] + (count << 3);
  if (low < context.Count[0]) ++context.Count[1];
  context.Count[0] = low;
  context.Count[1] += count >> 29;

  if (used != 0) {
    const uint32_t room = 64 - used;
    if (count < room) {
      std::memcpy(context.Buffer + used, p, count);
      return;
    }
    std::memcpy(context.Buffer + used, p, room);
    CompressBlocks(context.State, context.Buffer, 1);
    p += room;
    count -= room;
  }
  if (count >= 64) {
    CompressBlocks(context.State, p, count / 64);
    p += count & ~63u;
    count &= 63u;
  }
  if (count) std::memcpy(context.Buffer, p, count);
}

void MD5Final(TQZMD5Digest& digest, TQZMD5Context& context) noexcept {
  uint8_t bits[8];
  StoreLE(bits, context.Count[0]);
  StoreLE(bits + 4, context.Count[1]);
  const uint32_t used = (context.Count[0] >> 3) & 63u;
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
