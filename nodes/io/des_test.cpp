/*
 * Checks the DES routine against published answers through each engine, then its handling of
 * parity bits, shared buffers and bad lengths. Test data is written as hex text, which small
 * helpers turn into bytes and back so that failures print readably.
 */
#include "nodes/io/des.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz {
namespace {

// Two digits make one byte, so "0123" gives 0x01, 0x23; a single digit left at the end is dropped.
std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The text must hold exactly 16 digits, since the copy is as long as the decoded bytes and not as
// long as the key.
void Key(const std::string& hex, uint8_t (&key)[8]) {
  const std::vector<uint8_t> b = Bytes(hex);
  std::copy(b.begin(), b.end(), key);
}

std::string Hex(const std::vector<uint8_t>& v) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : v) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

constexpr TQZDESEngine kEngines[] = {TQZDESEngine::Automatic, TQZDESEngine::Legacy,
                                     TQZDESEngine::TripleDES};

// Known answers of DES (FIPS 46-3): the textbook block, entries of the variable-plaintext and
// variable-key tables of NIST SP 800-17, and the CBC example of FIPS 81, through each engine.
TEST(DES, KnownAnswers) {
  // Stops here when the provider is absent, as the Legacy engine would then fail in each case
  // below.
  ASSERT_TRUE(HasLegacyDES());  // Debian's libssl3 ships the legacy provider
  struct Case {
    const char* Key;
    const char* IV;
    const char* Plain;
    const char* Cipher;
  };
  const Case cases[] = {
      {"133457799bbcdff1", "0000000000000000", "0123456789abcdef", "85e813540f0ab405"},
      {"0101010101010101", "0000000000000000", "8000000000000000", "95f8a5e5dd31d900"},
      {"0101010101010101", "0000000000000000", "4000000000000000", "dd7f121ca5015619"},
      {"0101010101010101", "0000000000000000", "0000000000000001", "166b40b44aba4bd6"},
      {"8001010101010101", "0000000000000000", "0000000000000000", "95a8d72813daa94d"},
      {"0101010101010180", "0000000000000000", "0000000000000000", "9cc62df43b6eed74"},
      // "Now is the time for all "
      {"0123456789abcdef", "1234567890abcdef", "4e6f77206973207468652074696d6520666f7220616c6c20",
       "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
  };
  // The last case is the only one with several blocks and a nonzero IV, so it alone shows that
  // chaining works.
  for (TQZDESEngine engine : kEngines) {
    for (const Case& c : cases) {
      uint8_t key[8], iv[8];
      Key(c.Key, key);
      Key(c.IV, iv);
      const std::vector<uint8_t> plain = Bytes(c.Plain);
      std::vector<uint8_t> out(plain.size()), back(plain.size());
      ASSERT_TRUE(DESCryptCBC(true, key, iv, plain, out, engine));
      EXPECT_EQ(Hex(out), c.Cipher) << static_cast<int>(engine) << " " << c.Key;
      // The IV array is const to the call, so decryption starts from the same value as encryption
      // did.
      ASSERT_TRUE(DESCryptCBC(false, key, iv, out, back, engine));
      EXPECT_EQ(back, plain);
    }
  }
}

TEST(DES, ParityBitsWholeBlocksAndInPlace) {
  uint8_t key[8], even[8], iv[8] = {};
  Key("0101010101010101", key);
  // 0x00 and 0x01 differ just in the lowest bit of each byte, which DES leaves out of the key.
  Key("0000000000000000", even);  // the same key with other parity bits
  std::vector<uint8_t> data = Bytes("80000000000000004000000000000000"), a(16), b(16);
  ASSERT_TRUE(DESCryptCBC(true, key, iv, data, a));
  ASSERT_TRUE(DESCryptCBC(true, even, iv, data, b));
  EXPECT_EQ(a, b);
  std::vector<uint8_t> inPlace = data;
  ASSERT_TRUE(DESCryptCBC(true, key, iv, inPlace, inPlace));
  EXPECT_EQ(inPlace, a);
  std::vector<uint8_t> seven(7), out7(7), empty;
  // 7 is no multiple of 8, while the 16-byte input below fails because its output has 7 bytes;
  // zero bytes count as zero whole blocks.
  EXPECT_FALSE(DESCryptCBC(true, key, iv, seven, out7));
  EXPECT_FALSE(DESCryptCBC(true, key, iv, data, out7));  // lengths differ
  EXPECT_TRUE(DESCryptCBC(true, key, iv, empty, empty));
}

}  // namespace
}  // namespace qz
