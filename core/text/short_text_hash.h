// The short texts' part of HashBytes (core/text/strutils.h), inline for callers that hash and
// compare many short texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qz {

// The two words HashBytes reads of a text of at most 16 bytes (overlapping loads): with the
// length they hold every byte of it, so that texts of one length are equal when their words
// are; HashShortText gives HashBytes's hash from them, inline where a caller hashes and compares
// many short texts.
struct TQZShortTextWords {
  uint64_t A = 0;
  uint64_t B = 0;
};
[[gnu::always_inline]] inline TQZShortTextWords ShortTextWords(const void* data,
                                                               size_t length) noexcept {
  const auto* p = static_cast<const uint8_t*>(data);
  auto r4 = [](const uint8_t* at) noexcept {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return uint64_t{v};
  };
  if (length >= 4) {
    const size_t k = (length >> 3) << 2;
    return {(r4(p) << 32) | r4(p + k), (r4(p + length - 4) << 32) | r4(p + length - 4 - k)};
  }
  if (length > 0)
    return {(uint64_t{p[0]} << 16) | (uint64_t{p[length >> 1]} << 8) | p[length - 1], 0};
  return {};
}
inline uint64_t HashShortText(TQZShortTextWords words, size_t length, uint64_t seed = 0) noexcept {
  constexpr uint64_t kP0 = 0xa0761d6478bd642full, kP1 = 0xe7037ed1a0b428dbull;
  auto mum = [](uint64_t a, uint64_t b) noexcept {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
  };
  return mum(mum(words.A ^ kP1, words.B ^ seed ^ kP0), length ^ kP1);
}
}  // namespace qz
