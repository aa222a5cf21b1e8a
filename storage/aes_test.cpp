#include "storage/aes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qz {
namespace {

std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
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

// SP 800-38A: the block as a 128-bit big-endian number.
void IncrementBigEndian(uint8_t* block) {
  for (int i = 15; i >= 0; --i)
    if (++block[i] != 0) break;
}

// WinZip's AES: the block as a 128-bit little-endian number.
void IncrementLittleEndian(uint8_t* block) {
  for (int i = 0; i < 16; ++i)
    if (++block[i] != 0) break;
}

// Only the first 32 bits count (wrapping there): equal to the 128-bit little-endian increment
// until a carry leaves the first four bytes.
void IncrementLow32(uint8_t* block) {
  for (int i = 0; i < 4; ++i)
    if (++block[i] != 0) break;
}

// Steps the last byte by two.
void IncrementByTwo(uint8_t* block) { block[15] = static_cast<uint8_t>(block[15] + 2); }

// The 128-bit big-endian increment, except that a last byte of 0x80 is skipped: the same
// results as the standard increment on every carry pattern and on most counters, different
// once the counter passes ...7f.
void IncrementBigEndianSkipping80(uint8_t* block) {
  IncrementBigEndian(block);
  if (block[15] == 0x80) block[15] = 0x81;
}

// The 128-bit big-endian increment that counts its calls.
int gIncrementCalls = 0;
void CountingIncrementBigEndian(uint8_t* block) {
  ++gIncrementCalls;
  IncrementBigEndian(block);
}

const std::string Plain38A =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const std::string Key128 = "2b7e151628aed2a6abf7158809cf4f3c";
const std::string IV38A = "000102030405060708090a0b0c0d0e0f";

TEST(AES, FIPS197KnownAnswers) {
  struct Case {
    const char* key;
    const char* cipher;
  };
  const Case cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  const auto plain = Bytes("00112233445566778899aabbccddeeff");
  for (const auto& c : cases) {
    const auto key = Bytes(c.key);
    TQZAESContext enc, dec;
    ASSERT_EQ(QZ_AES::SetEncryptKey(key.data(), key.size(), enc), 0);
    ASSERT_EQ(QZ_AES::SetDecryptKey(key.data(), key.size(), dec), 0);
    EXPECT_EQ(enc.Info[0], 16 * (6 + key.size() / 4));
    std::vector<uint8_t> out(16), back(16);
    ASSERT_EQ(QZ_AES::EncryptBlock(plain.data(), out.data(), enc), 0);
    EXPECT_EQ(Hex(out), c.cipher);
    ASSERT_EQ(QZ_AES::DecryptBlock(out.data(), back.data(), dec), 0);
    EXPECT_EQ(back, plain);
    // In place.
    ASSERT_EQ(QZ_AES::EncryptBlock(back.data(), back.data(), enc), 0);
    EXPECT_EQ(Hex(back), c.cipher);
  }
}

TEST(AES, KeyLengthsAndMissingKeys) {
  const auto key = Bytes(Key128);
  TQZAESContext a, b;
  ASSERT_EQ(QZ_AES::SetEncryptKey(key.data(), 16, a), 0);
  ASSERT_EQ(QZ_AES::SetEncryptKey(key.data(), 128, b), 0);
  uint8_t block[16] = {}, x[16], y[16];
  QZ_AES::EncryptBlock(block, x, a);
  QZ_AES::EncryptBlock(block, y, b);
  EXPECT_EQ(std::memcmp(x, y, 16), 0);

  TQZAESContext c;
  EXPECT_EQ(QZ_AES::SetEncryptKey(key.data(), 20, c), 1);
  EXPECT_EQ(QZ_AES::EncryptBlock(block, x, c), 1);  // no key
  EXPECT_EQ(QZ_AES::SetEncryptKey(key.data(), 20, a), 1);
  EXPECT_EQ(QZ_AES::EncryptBlock(block, y, a), 0);  // a failed set-up keeps the old key
  EXPECT_EQ(QZ_AES::DecryptBlock(block, y, a), 1);  // an encryption schedule only
  a.Clear();
  EXPECT_EQ(a.Info[0], 0);
  EXPECT_EQ(QZ_AES::EncryptBlock(block, y, a), 1);
}

TEST(AES, ECBAndCBCRefuseLengthsThatAreNotWholeBlocks) {
  const auto key = Bytes(Key128);
  TQZAESContext ctx;
  QZ_AES::SetEncryptKey(key.data(), 16, ctx);
  for (int32_t length : {15, 17}) {
    std::vector<uint8_t> in(32, 1), out(32, 0xEE), iv(16, 7);
    EXPECT_EQ(QZ_AES::EncryptECB(in.data(), out.data(), length, ctx), 1);
    EXPECT_EQ(QZ_AES::EncryptCBC(in.data(), out.data(), length, iv.data(), ctx), 1);
    EXPECT_EQ(out, std::vector<uint8_t>(32, 0xEE));
    EXPECT_EQ(iv, std::vector<uint8_t>(16, 7));
  }
}

TEST(AES, SP80038AModes) {
  const auto key = Bytes(Key128);
  const auto plain = Bytes(Plain38A);
  TQZAESContext enc, dec;
  QZ_AES::SetEncryptKey(key.data(), 16, enc);
  QZ_AES::SetDecryptKey(key.data(), 16, dec);
  std::vector<uint8_t> out(plain.size()), back(plain.size());

  // F.1.1 ECB-AES128
  ASSERT_EQ(QZ_AES::EncryptECB(plain.data(), out.data(), 64, enc), 0);
  EXPECT_EQ(Hex(out).substr(0, 32), "3ad77bb40d7a3660a89ecaf32466ef97");
  ASSERT_EQ(QZ_AES::DecryptECB(out.data(), back.data(), 64, dec), 0);
  EXPECT_EQ(back, plain);

  // F.2.1 CBC-AES128, and two calls of 32 bytes equal one of 64.
  auto iv = Bytes(IV38A);
  ASSERT_EQ(QZ_AES::EncryptCBC(plain.data(), out.data(), 64, iv.data(), enc), 0);
  EXPECT_EQ(Hex(out),
            "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
            "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  EXPECT_EQ(Hex(iv), "3ff1caa1681fac09120eca307586e1a7");
  std::vector<uint8_t> twoCalls(64);
  iv = Bytes(IV38A);
  QZ_AES::EncryptCBC(plain.data(), twoCalls.data(), 32, iv.data(), enc);
  QZ_AES::EncryptCBC(plain.data() + 32, twoCalls.data() + 32, 32, iv.data(), enc);
  EXPECT_EQ(twoCalls, out);
  iv = Bytes(IV38A);
  ASSERT_EQ(QZ_AES::DecryptCBC(out.data(), back.data(), 64, iv.data(), dec), 0);
  EXPECT_EQ(back, plain);

  // F.3.13 CFB128-AES128
  iv = Bytes(IV38A);
  ASSERT_EQ(QZ_AES::EncryptCFB(plain.data(), out.data(), 64, iv.data(), enc), 0);
  EXPECT_EQ(Hex(out),
            "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
            "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6");
  EXPECT_EQ(enc.Info[2], 0);
  iv = Bytes(IV38A);
  ASSERT_EQ(QZ_AES::DecryptCFB(out.data(), back.data(), 64, iv.data(), enc), 0);
  EXPECT_EQ(back, plain);

  // F.4.1 OFB-AES128
  iv = Bytes(IV38A);
  ASSERT_EQ(QZ_AES::CryptOFB(plain.data(), out.data(), 64, iv.data(), enc), 0);
  EXPECT_EQ(Hex(out),
            "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
            "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e");

  // F.5.1 CTR-AES128
  auto counter = Bytes("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  ASSERT_EQ(
      QZ_AES::CryptCTR(plain.data(), out.data(), 64, counter.data(), &IncrementBigEndian, enc), 0);
  EXPECT_EQ(Hex(out),
            "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
            "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee");
}

// F.5.1, F.5.3 and F.5.5 (CTR-AES128, -AES192, -AES256): the same keystream in one call and
// in pieces that end inside blocks and on block bounds, and the counter block afterwards four
// blocks on as a 128-bit big-endian number.
TEST(AES, SP80038ACounterModeKnownAnswers) {
  struct Case {
    const char* Key;
    const char* Cipher;
  };
  const Case cases[] = {
      {Key128.c_str(),
       "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
       "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
       "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
       "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
  };
  const auto plain = Bytes(Plain38A);
  const std::vector<std::vector<int32_t>> splits = {
      {64}, {1, 15, 16, 32}, {17, 31, 16}, {63, 1}, {0, 5, 0, 59}};
  for (const Case& c : cases) {
    const auto key = Bytes(c.Key);
    for (const auto& pieces : splits) {
      SCOPED_TRACE(testing::Message() << key.size() << " byte key, " << pieces.size() << " pieces");
      TQZAESContext ctx;
      ASSERT_EQ(QZ_AES::SetEncryptKey(key.data(), static_cast<uint32_t>(key.size()), ctx), 0);
      auto counter = Bytes("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
      std::vector<uint8_t> out(plain.size());
      int32_t at = 0;
      for (int32_t n : pieces) {
        ASSERT_EQ(QZ_AES::CryptCTR(plain.data() + at, out.data() + at, n, counter.data(),
                                   &QZ_AES::IncrementBigEndian, ctx),
                  0);
        at += n;
      }
      EXPECT_EQ(Hex(out), c.Cipher);
      EXPECT_EQ(Hex(counter), "f0f1f2f3f4f5f6f7f8f9fafbfcfdff03");
      EXPECT_EQ(ctx.Info[2], 0);
      // Deciphering is the same operation, here in place.
      counter = Bytes("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
      QZ_AES::ResetStreamPosition(ctx);
      ASSERT_EQ(QZ_AES::CryptCTR(out.data(), out.data(), 64, counter.data(),
                                 &QZ_AES::IncrementBigEndian, ctx),
                0);
      EXPECT_EQ(out, plain);
    }
  }
}

// Runs a mode over 300 bytes in the given pieces from a fresh state.
template <class Fn>
std::vector<uint8_t> InPieces(const std::vector<int32_t>& pieces, Fn fn) {
  std::vector<uint8_t> in(300);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 13 + 1);
  std::vector<uint8_t> out(in.size());
  int32_t at = 0;
  for (int32_t p : pieces) {
    EXPECT_EQ(fn(in.data() + at, out.data() + at, p), 0);
    at += p;
  }
  EXPECT_EQ(at, 300);
  return out;
}

TEST(AES, StreamModesDoNotDependOnHowTheInputIsSplit) {
  const auto key = Bytes(Key128);
  const std::vector<int32_t> whole{300}, pieces{1, 15, 16, 17, 251, 0};
  enum Mode { CTR, CFB, OFB };
  for (Mode mode : {CTR, CFB, OFB}) {
    auto run = [&](const std::vector<int32_t>& split) {
      TQZAESContext ctx;
      QZ_AES::SetEncryptKey(key.data(), 16, ctx);
      auto state = Bytes(IV38A);
      return InPieces(split, [&](const uint8_t* in, uint8_t* out, int32_t n) {
        switch (mode) {
          case CTR:
            return QZ_AES::CryptCTR(in, out, n, state.data(), &IncrementBigEndian, ctx);
          case CFB:
            return QZ_AES::EncryptCFB(in, out, n, state.data(), ctx);
          default:
            return QZ_AES::CryptOFB(in, out, n, state.data(), ctx);
        }
      });
    };
    EXPECT_EQ(run(whole), run(pieces)) << mode;
  }
}

TEST(AES, CounterAdvancesOncePerCompletedBlock) {
  const auto key = Bytes(Key128);
  struct Case {
    std::vector<int32_t> pieces;
    uint8_t lastCounterByte;
    uint8_t position;
  };
  const Case cases[] = {
      {{32}, 2, 0}, {{16, 16}, 2, 0}, {{20}, 1, 4}, {{3, 17}, 1, 4}, {{0}, 0, 0}, {{15, 1}, 1, 0},
  };
  for (const auto& c : cases) {
    TQZAESContext ctx;
    QZ_AES::SetEncryptKey(key.data(), 16, ctx);
    uint8_t counter[16] = {};
    std::vector<uint8_t> data(64);
    int32_t at = 0;
    for (int32_t p : c.pieces) {
      ASSERT_EQ(QZ_AES::CryptCTR(data.data() + at, data.data() + at, p, counter,
                                 &IncrementBigEndian, ctx),
                0);
      at += p;
    }
    EXPECT_EQ(counter[15], c.lastCounterByte);
    EXPECT_EQ(ctx.Info[2], c.position);
  }
}

TEST(AES, CopiedContextContinuesFromTheSamePosition) {
  const auto key = Bytes(Key128);
  TQZAESContext a;
  QZ_AES::SetEncryptKey(key.data(), 16, a);
  uint8_t ca[16] = {}, buf[40] = {};
  QZ_AES::CryptCTR(buf, buf, 5, ca, &IncrementBigEndian, a);
  TQZAESContext b = a;
  uint8_t cb[16];
  std::memcpy(cb, ca, 16);
  uint8_t x[20] = {}, y[20] = {};
  QZ_AES::CryptCTR(x, x, 20, ca, &IncrementBigEndian, a);
  QZ_AES::CryptCTR(y, y, 20, cb, &IncrementBigEndian, b);
  EXPECT_EQ(std::memcmp(x, y, 20), 0);
  EXPECT_EQ(QZ_AES::ResetStreamPosition(b), 0);
  EXPECT_EQ(b.Info[2], 0);
}

// Long runs go through the counter words when the increment gives the results of a standard
// one; the keystream must be that of the procedure itself, block after block, for every kind
// of procedure and across every carry.
TEST(AES, CounterModeFollowsTheIncrementProcedureExactly) {
  const auto key = Bytes("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  TQZAESContext ctx;
  ASSERT_EQ(QZ_AES::SetEncryptKey(key.data(), 32, ctx), 0);
  const TQZAESIncrementProc procs[] = {&IncrementBigEndian,
                                       &IncrementLittleEndian,
                                       &IncrementLow32,
                                       &IncrementByTwo,
                                       &IncrementBigEndianSkipping80,
                                       &QZ_AES::IncrementBigEndian,
                                       &QZ_AES::IncrementLittleEndian64};
  const std::string counters[] = {
      "00000000000000000000000000000000", "f0ffffffffffffffffffffffffffffff",
      "fffffff0000000000000000000000000", "fffffffffffffff00000000000000000",
      "fffffffffffffffffffffffffffffff0", "00000000000000000000000ffffffff0",
      "0123456789abcdeffedcba9876543210"};
  std::vector<uint8_t> plain(5000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 3);
  for (TQZAESIncrementProc proc : procs) {
    for (const std::string& start : counters) {
      SCOPED_TRACE(start);
      // Expected: the keystream block by block with the procedure.
      std::vector<uint8_t> expected(plain.size());
      auto c = Bytes(start);
      for (size_t at = 0; at < plain.size(); at += 16) {
        uint8_t keystream[16];
        ASSERT_EQ(QZ_AES::EncryptBlock(c.data(), keystream, ctx), 0);
        for (size_t i = 0; i < 16 && at + i < plain.size(); ++i)
          expected[at + i] = plain[at + i] ^ keystream[i];
        if (at + 16 <= plain.size()) proc(c.data());
      }
      // In one call and in uneven pieces, long and short: ending a block short of, at and a
      // block past the 512 bytes the cipher takes at once, and resuming inside a block that
      // the next piece completes at that boundary; apart and in place.
      for (const std::vector<int32_t>& pieces : {std::vector<int32_t>{5000},
                                                 {7, 4093, 900},
                                                 {1024, 1, 3975},
                                                 {511, 1, 512, 513, 16, 17, 3430},
                                                 {500, 12, 4488}}) {
        for (const bool inPlace : {false, true}) {
          SCOPED_TRACE(::testing::Message() << pieces.size() << " pieces, in place " << inPlace);
          auto counter = Bytes(start);
          QZ_AES::ResetStreamPosition(ctx);
          std::vector<uint8_t> out = inPlace ? plain : std::vector<uint8_t>(plain.size());
          const uint8_t* in = inPlace ? out.data() : plain.data();
          int32_t at = 0;
          for (int32_t n : pieces) {
            ASSERT_EQ(QZ_AES::CryptCTR(in + at, out.data() + at, n, counter.data(), proc, ctx), 0);
            at += n;
          }
          EXPECT_EQ(Hex(out), Hex(expected));
          EXPECT_EQ(Hex(counter), Hex(c));
        }
      }
    }
  }
}

// The increment procedure is called once per completed keystream block and on the caller's
// counter only, also for long runs (a procedure may count or log its calls).
TEST(AES, CounterModeCallsTheIncrementOncePerCompletedBlock) {
  const auto key = Bytes("2b7e151628aed2a6abf7158809cf4f3c");
  TQZAESContext ctx;
  ASSERT_EQ(QZ_AES::SetEncryptKey(key.data(), 16, ctx), 0);
  std::vector<uint8_t> data(4100);
  auto counter = Bytes("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  gIncrementCalls = 0;
  ASSERT_EQ(QZ_AES::CryptCTR(data.data(), data.data(), 4100, counter.data(),
                             &CountingIncrementBigEndian, ctx),
            0);
  EXPECT_EQ(gIncrementCalls, 4100 / 16);
  EXPECT_EQ(ctx.Info[2], 4100 % 16);
}

// The test cases of the GCM specification (McGrew and Viega), as NIST SP 800-38D lists them:
// an empty message, one zero block without data, and a message of 60 bytes with 20 bytes of
// associated data under a 256-bit key.
TEST(AES, GCMKnownAnswers) {
  struct Case {
    const char* Key;
    const char* IV;
    const char* AAD;
    const char* Plain;
    const char* Cipher;
    const char* Tag;
  };
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"00000000000000000000000000000000", "000000000000000000000000", "",
       "00000000000000000000000000000000", "0388dace60b6a392f328c2b971b2fe78",
       "ab6e47d42cec13bdf53a67b21257bddf"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
       "49a6b525b16aedf5aa0de657ba637b39",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
       "56828838c5f61e6393ba7a0abcc9f662",
       "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> key = Bytes(c.Key), iv = Bytes(c.IV), aad = Bytes(c.AAD),
                               plain = Bytes(c.Plain);
    const int32_t n = static_cast<int32_t>(plain.size());
    std::vector<uint8_t> out(plain.size()), tag(QZ_AES::GCMTagSize);
    ASSERT_EQ(QZ_AES::EncryptGCM(key.data(), static_cast<uint32_t>(key.size()), iv.data(),
                                 aad.data(), static_cast<int32_t>(aad.size()), plain.data(),
                                 out.data(), n, tag.data()),
              0);
    EXPECT_EQ(Hex(out), c.Cipher);
    EXPECT_EQ(Hex(tag), c.Tag);
    std::vector<uint8_t> back(plain.size());
    ASSERT_EQ(QZ_AES::DecryptGCM(key.data(), static_cast<uint32_t>(key.size()), iv.data(),
                                 aad.data(), static_cast<int32_t>(aad.size()), out.data(),
                                 back.data(), n, tag.data()),
              0);
    EXPECT_EQ(back, plain);
  }
}

// Any change of the ciphertext, the associated data, the IV or the tag fails the check, and
// the plaintext buffer then holds zeros, not the unauthenticated decryption.
TEST(AES, GCMRefusesChangedMessagesAndWipesTheOutput) {
  const std::vector<uint8_t> key(32, 7), iv(12, 9), aad = {1, 2, 3};
  const std::string text = "a secret that must not leak out";
  std::vector<uint8_t> plain(text.begin(), text.end());
  const int32_t n = static_cast<int32_t>(plain.size());
  std::vector<uint8_t> cipher(plain.size()), tag(16);
  ASSERT_EQ(QZ_AES::EncryptGCM(key.data(), 32, iv.data(), aad.data(), 3, plain.data(),
                               cipher.data(), n, tag.data()),
            0);
  enum Change { ctCipher, ctAAD, ctIV, ctTag };
  for (Change change : {ctCipher, ctAAD, ctIV, ctTag}) {
    std::vector<uint8_t> c = cipher, a = aad, v = iv, t = tag;
    (change == ctCipher ? c : change == ctAAD ? a : change == ctIV ? v : t)[0] ^= 1;
    std::vector<uint8_t> out(plain.size(), 0xEE);
    EXPECT_EQ(QZ_AES::DecryptGCM(key.data(), 32, v.data(), a.data(), 3, c.data(), out.data(), n,
                                 t.data()),
              1)
        << change;
    EXPECT_EQ(out, std::vector<uint8_t>(plain.size(), 0)) << change;
  }
  // In place, and a key length GCM does not have.
  std::vector<uint8_t> inPlace = plain;
  ASSERT_EQ(QZ_AES::EncryptGCM(key.data(), 32, iv.data(), nullptr, 0, inPlace.data(),
                               inPlace.data(), n, tag.data()),
            0);
  ASSERT_EQ(QZ_AES::DecryptGCM(key.data(), 32, iv.data(), nullptr, 0, inPlace.data(),
                               inPlace.data(), n, tag.data()),
            0);
  EXPECT_EQ(inPlace, plain);
  EXPECT_EQ(QZ_AES::EncryptGCM(key.data(), 20, iv.data(), nullptr, 0, plain.data(), cipher.data(),
                               n, tag.data()),
            1);
}

}  // namespace
}  // namespace qz
