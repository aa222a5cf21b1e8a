/*
 * Checks the MD5 routines against the published test suite, against OpenSSL's digest interface and
 * against each other. One helper digests a text in a single call, another feeds it in pieces
 * through a context, and both give lower-case hexadecimal text, so results compare as strings. The
 * remaining tests work on the context directly to cover its setup, the single compression step and
 * the bit count.
 */
#include "core/values/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace qz {
namespace {

std::string HexOf(std::string_view text) {
  TQZMD5Digest d;
  MD5Digest(d, text.data(), static_cast<int64_t>(text.size()));
  return MD5ToHex(d, false);
}

// Feeds `text` in pieces of `piece` bytes.
std::string HexInPieces(std::string_view text, size_t piece) {
  TQZMD5Context c;
  // An empty text never enters the loop, so the digest then comes from MD5Final alone. The piece
  // size must not be 0, or the position would never advance.
  for (size_t pos = 0; pos < text.size(); pos += piece) {
    const size_t n = std::min(piece, text.size() - pos);
    MD5Update(c, text.data() + pos, static_cast<uint32_t>(n));
  }
  TQZMD5Digest d;
  MD5Final(d, c);
  return MD5ToHex(d, false);
}

// The reference digest by OpenSSL, an implementation independent of ours.
std::string OpenSslHex(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(text.data(), text.size(), md, &len, EVP_md5(), nullptr), 1);
  TQZMD5Digest d{};
  std::copy(md, md + 16, d.begin());
  return MD5ToHex(d, false);
}

struct Vector {
  std::string_view Text;
  std::string_view Hex;
};

// The test suite of RFC 1321, appendix A.5.
constexpr Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(MD5, DigestReproducesRfc1321Suite) {
  for (const auto& v : kRfc1321) {
    EXPECT_EQ(HexOf(v.Text), v.Hex) << '"' << v.Text << '"';
    EXPECT_EQ(HexInPieces(v.Text, 1), v.Hex) << '"' << v.Text << '"';
  }
}

// Splits at 0 and 80 include an update of zero bytes, which must change nothing. A split at 70
// compresses one block, keeps 6 bytes buffered and appends the last 10 to them.
TEST(MD5, UpdateSplitAtEveryPositionGivesTheSameDigest) {
  const std::string_view text = kRfc1321[6].Text;  // 80 bytes: crosses a block boundary
  for (size_t split = 0; split <= text.size(); ++split) {
    TQZMD5Context c;
    MD5Update(c, text.data(), static_cast<uint32_t>(split));
    MD5Update(c, text.data() + split, static_cast<uint32_t>(text.size() - split));
    TQZMD5Digest d;
    MD5Final(d, c);
    EXPECT_EQ(MD5ToHex(d, false), kRfc1321[6].Hex) << "split at " << split;
  }
}

TEST(MD5, PiecesAroundTheBlockSizeMatchOpenSsl) {
  std::mt19937 rng(1321);
  // The lengths surround the padding limits. 55 bytes plus the 0x80 byte and the 8-byte count fill
  // one block exactly, while 56 bytes need a second one; 119 and 120 repeat this a block later.
  for (size_t len : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 4099u}) {
    std::string text(len, '\0');
    for (auto& ch : text) ch = static_cast<char>(rng());
    const std::string expected = OpenSslHex(text);
    EXPECT_EQ(HexOf(text), expected) << len;
    // Pieces of 63 and 65 bytes shift the buffer fill with each call, whereas 64 keeps to whole
    // blocks that bypass the buffer.
    for (size_t piece : {1u, 63u, 64u, 65u}) {
      EXPECT_EQ(HexInPieces(text, piece), expected) << len << " in pieces of " << piece;
    }
  }
}

TEST(MD5, NegativeCountIsTheEmptyMessage) {
  TQZMD5Digest d;
  MD5Digest(d, "abc", -5);
  EXPECT_EQ(MD5ToHex(d, false), kRfc1321[0].Hex);
}

TEST(MD5, HexTextIsUpperCaseByDefault) {
  TQZMD5Digest d;
  MD5Digest(d, "abc", 3);
  EXPECT_EQ(MD5ToHex(d), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(MD5, ContextSetUpByTheCallerWorksAsAFreshOne) {
  TQZMD5Context c;
  // Fills every field with junk first, so the digest comes out right only if the assignments below
  // are a sufficient setup.
  std::memset(c.Buffer, 0xAB, sizeof c.Buffer);
  c.State[0] = c.State[1] = c.State[2] = c.State[3] = 0xABABABABu;
  c.Count[0] = c.Count[1] = 0xABABABABu;
  c.State[0] = 0x67452301u;
  c.State[1] = 0xEFCDAB89u;
  c.State[2] = 0x98BADCFEu;
  c.State[3] = 0x10325476u;
  c.Count[0] = c.Count[1] = 0;
  std::memset(c.Buffer, 0, sizeof c.Buffer);
  MD5Update(c, "message digest", 14);
  TQZMD5Digest d;
  MD5Final(d, c);
  EXPECT_EQ(MD5ToHex(d, false), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(MD5, TransformIsOneCompressionStepOfTheState) {
  // The empty message padded by hand is one block: 0x80 then zeros (bit count 0).
  TQZMD5Context c;
  uint8_t block[64] = {0x80};
  MD5Transform(c, block);
  TQZMD5Digest d;
  // MD5Final would add padding and a count of its own, so the state is written out by hand, low
  // byte first: the lowest byte of State[1] becomes d[4].
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b) d[4 * i + b] = static_cast<uint8_t>(c.State[i] >> (8 * b));
  EXPECT_EQ(MD5ToHex(d, false), kRfc1321[0].Hex);
}

TEST(MD5, BitCountCarriesIntoTheHighWord) {
  TQZMD5Context c;
  // Two bytes add 16 bits: 0xFFFFFFF8 + 16 wraps to 8 and carries 1. This count also means 63
  // buffered bytes, so "a" completes a block and "b" starts the next.
  c.Count[0] = 0xFFFFFFF8u;  // one byte short of a carry
  MD5Update(c, "ab", 2);
  EXPECT_EQ(c.Count[0], 8u);
  EXPECT_EQ(c.Count[1], 1u);
}

}  // namespace
}  // namespace qz
