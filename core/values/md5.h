// MD5 digests (RFC 1321): incremental routines over a caller-owned context and a one-shot
// form over a memory block.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qz {

using TQZMD5Digest = std::array<uint8_t, 16>;

// A fresh context holds the RFC 1321 initial state words with the count and buffer zeroed;
// callers may also set one up themselves that way.
struct TQZMD5Context {
  uint32_t State[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
  uint32_t Count[2] = {0, 0};  // number of message bits, low word first
  uint8_t Buffer[64] = {};
};

// One compression step of the state over a 64-byte block.
void MD5Transform(TQZMD5Context& context, const uint8_t* block) noexcept;
// Adds `count` bytes of `data` to the message.
void MD5Update(TQZMD5Context& context, const void* data, uint32_t count) noexcept;
// Pads the message, appends the bit count and writes the digest (A, B, C, D little-endian).
// The context is spent afterwards.
void MD5Final(TQZMD5Digest& digest, TQZMD5Context& context) noexcept;
// The whole digest of a memory block; a negative count counts as 0.
void MD5Digest(TQZMD5Digest& digest, const void* data, int64_t count) noexcept;

// Two hexadecimal digits a byte, upper case unless asked otherwise.
std::string MD5ToHex(const TQZMD5Digest& digest, bool upperCase = true);

}  // namespace qz
