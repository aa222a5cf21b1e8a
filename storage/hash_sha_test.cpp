/*
 * Checks the digests, HMAC codes and PBKDF2 keys of hash_sha.h by turning output bytes into
 * lower-case hex and comparing strings. The SHA-1, SHA-2 and OpenSSL-backed HMAC results are held
 * against published values; the SHA-512/t kinds are also held against a plain HMAC and PBKDF2
 * written out here. That reference calls the one-shot QZ_SHA2 hashes, so its verdicts rest on the
 * SHA2 tests passing. Tests share no contexts: each drives its own through Init, Update, Final or
 * Start, AddKey, AddData, Finish, and several copy one midway to check that both copies finish on
 * their own.
 */
#include "storage/hash_sha.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz {
namespace {

// Writes two digits per byte, high half first, so 0x0b gives "0b". Expected strings must therefore
// be in lower case. A length of 0 gives an empty string without reading p.
std::string Hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Reads two hex digits per byte. Testing i + 1 against the size keeps an empty string out of the
// loop without unsigned wrap-around, and drops an odd last digit.
std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Passes the length explicitly, so zero bytes inside the message are hashed too. The split and
// fork tests use this one-shot result as their expected value.
std::string Sha1Hex(const std::string& message) {
  uint8_t d[20];
  QZ_SHA1::Hash(d, message.data(), message.size());
  return Hex(d, 20);
}

TEST(SHA1, StandardDigestsAndPaddingBoundaries) {
  struct Case {
    std::string message;
    const char* digest;
  };
  // SHA-1 padding takes one marker byte and an 8-byte length in 64-byte blocks. 55 bytes just fit
  // (55 + 1 + 8 = 64), 56 push the length into a second block, and 64 need a whole block of
  // padding. The million bytes fill exactly 15625 blocks before padding.
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  // A failure reports the message size, as the longest message would fill the output with a
  // million letters.
  for (const auto& c : cases) EXPECT_EQ(Sha1Hex(c.message), c.digest) << c.message.size();
}

TEST(SHA1, SplitUpdatesGiveTheSameDigest) {
  std::string message;
  // The cast keeps the low 8 bits of i * 7. As 7 is odd, the 193 bytes all differ, so a piece that
  // was lost, repeated or moved would change the message.
  for (int i = 0; i < 1 + 63 + 64 + 65; ++i) message += static_cast<char>(i * 7);
  TQZSHA1Context ctx;
  QZ_SHA1::Init(ctx);
  size_t at = 0;
  // The pieces end at 1, 64, 128 and 193: a partly filled block, its exact completion, one whole
  // block, then a whole block and one byte left over.
  for (size_t piece : {1, 63, 64, 65}) {
    QZ_SHA1::Update(ctx, message.data() + at, piece);
    at += piece;
  }
  uint8_t d[20];
  QZ_SHA1::Final(d, ctx);
  EXPECT_EQ(Hex(d, 20), Sha1Hex(message));
}

TEST(SHA1, CopiedContextForksTheComputation) {
  TQZSHA1Context a;
  QZ_SHA1::Init(a);
  QZ_SHA1::Update(a, "ab", 2);
  // The copy must own its state, including the two bytes not yet hashed as a block. With shared
  // state, "c" and "x" would both land in one message, and finishing a would spend b as well.
  TQZSHA1Context b = a;
  QZ_SHA1::Update(a, "c", 1);
  QZ_SHA1::Update(b, "x", 1);
  uint8_t da[20], db[20];
  QZ_SHA1::Final(da, a);
  QZ_SHA1::Final(db, b);
  EXPECT_EQ(Hex(da, 20), Sha1Hex("abc"));
  EXPECT_EQ(Hex(db, 20), Sha1Hex("abx"));
}

TEST(SHA2, VariantsGiveTheStandardDigests) {
  using HashFn = void (*)(uint8_t*, const void*, size_t);
  // The function pointer lets one loop run all the variants; length is the digest length in bytes,
  // so the hex string has twice as many digits.
  struct Case {
    HashFn hash;
    size_t length;
    const char* abc;
  };
  const Case cases[] = {
      {&QZ_SHA2::SHA224Hash, 28, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {&QZ_SHA2::SHA256Hash, 32,
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {&QZ_SHA2::SHA384Hash, 48,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
       "34c825a7"},
      {&QZ_SHA2::SHA512Hash, 64,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
       "a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {&QZ_SHA2::SHA512_256Hash, 32,
       "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
      {&QZ_SHA2::SHA512_224Hash, 28, "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa"},
  };
  for (const auto& c : cases) {
    // Sized for the longest digest, SHA-512; shorter variants fill just the front, which is the
    // part compared.
    uint8_t d[64] = {};
    c.hash(d, "abc", 3);
    EXPECT_EQ(Hex(d, c.length), c.abc);
  }
}

// SHA-512/192 and SHA-512/128 run SHA-512 from generated initial values. The generation
// function reproduces the standard's values for t = 256 and 224, and SHA-512/t built on it
// equals OpenSSL's own SHA-512/256 and SHA-512/224; the expected 192- and 128-bit digests
// were computed with an independent SHA-512/t implementation checked the same way.
TEST(SHA2, TruncatedVariantsFromGeneratedInitialValues) {
  uint64_t iv[8];
  // The first and last words are compared, so both ends of the generated array are covered.
  QZ_SHA2::SHA512tIV(256, iv);
  EXPECT_EQ(iv[0], 0x22312194FC2BF72Cull);
  EXPECT_EQ(iv[7], 0x0EB72DDC81C52CA2ull);
  QZ_SHA2::SHA512tIV(224, iv);
  EXPECT_EQ(iv[0], 0x8C3D37C819544DA2ull);

  // 112 bytes: SHA-512 padding needs 1 + 16 more, and 129 exceeds the 128-byte block, so the
  // padding spills into a second block.
  const std::string twoBlocks =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
      "opqrsmnopqrstnopqrstu";
  // Lengths 0, 3, 112 and 1000 cover padding alone, a single block, the spill into a second one,
  // and seven full blocks with 104 bytes left.
  const std::string messages[] = {"", "abc", twoBlocks, std::string(1000, 'a')};
  for (const auto& m : messages) {
    uint8_t ours[64] = {}, openssl[64] = {};
    TQZSHA512Context ctx;
    ASSERT_TRUE(ctx.StartSHA512t(256));
    ctx.Add(m.data(), m.size());
    ctx.End(ours);
    QZ_SHA2::SHA512_256Hash(openssl, m.data(), m.size());
    EXPECT_EQ(Hex(ours, 32), Hex(openssl, 32));
    // Starts the same context again: End left it spent, and a new Start must carry nothing over
    // from the 256-bit run.
    ASSERT_TRUE(ctx.StartSHA512t(224));
    ctx.Add(m.data(), m.size());
    ctx.End(ours);
    QZ_SHA2::SHA512_224Hash(openssl, m.data(), m.size());
    // Just 28 bytes belong to this digest; the four after them are left from the 32-byte digests
    // above.
    EXPECT_EQ(Hex(ours, 28), Hex(openssl, 28));
  }

  struct Case {
    const std::string* message;
    const char* d192;
    const char* d128;
  };
  // Named objects, because the cases hold pointers to their messages and these must outlive the
  // loop.
  const std::string abc = "abc", empty;
  const Case cases[] = {
      {&abc, "6c4cb5b80909c1f4858dd872ababebce67bc9a3ea8e9866c",
       "3b273530347747cde5c927ff8d34b6ef"},
      {&twoBlocks, "ce6a7d5b2bd17aeab01976d062fdc01b7b97b9b3f35d8160",
       "a90a38af36136d8e18614ea42f5bca19"},
      {&empty, "9896f27c73cdc4ecc8eca3e16f6eeb63afe04b6c0d39276c",
       "deca5d803a5cfcbf4191e9fc4bc065e3"},
  };
  for (const auto& c : cases) {
    uint8_t d[64] = {};
    QZ_SHA2::SHA512_192Hash(d, c.message->data(), c.message->size());
    EXPECT_EQ(Hex(d, 24), c.d192);
    QZ_SHA2::SHA512_128Hash(d, c.message->data(), c.message->size());
    // The shorter digest overwrote the first 16 bytes of the 24-byte one, so no more than those
    // are compared.
    EXPECT_EQ(Hex(d, 16), c.d128);
  }
  // Split updates and a forked context give the same digest.
  TQZSHA512Context ctx;
  QZ_SHA2::SHA512_192Init(ctx);
  // 50 bytes leave the 128-byte block partly filled, so the copy taken next has to carry the
  // buffered input as well as the hash values.
  QZ_SHA2::SHA512Update(ctx, twoBlocks.data(), 50);
  TQZSHA512Context fork = ctx;
  QZ_SHA2::SHA512Update(ctx, twoBlocks.data() + 50, twoBlocks.size() - 50);
  QZ_SHA2::SHA512Update(fork, twoBlocks.data() + 50, twoBlocks.size() - 50);
  uint8_t a[24], b[24];
  QZ_SHA2::SHA512_192Final(a, ctx);
  QZ_SHA2::SHA512_192Final(b, fork);
  EXPECT_EQ(Hex(a, 24), cases[1].d192);
  EXPECT_EQ(Hex(b, 24), cases[1].d192);
  TQZSHA512Context bad;
  // 384 is excluded by the definition of SHA-512/t, and 100 bits are not a whole number of bytes.
  // Neither refusal may leave the context started.
  EXPECT_FALSE(bad.StartSHA512t(384));
  EXPECT_FALSE(bad.StartSHA512t(100));
  EXPECT_FALSE(bad.Started());
}

TEST(SHA2, SplitUpdatesMatchOneShot) {
  const std::string message(300, 'q');
  TQZSHA512Context ctx;
  QZ_SHA2::SHA384Init(ctx);
  // 17 does not divide 128, so pieces straddle block edges: the eighth covers bytes 119 to 135.
  // After 17 full pieces (289 bytes) the min cuts the last to 11, keeping the read inside the
  // message. SHA-384 takes SHA512Update because the two share their block function and differ in
  // initial values and digest length.
  for (size_t at = 0; at < message.size(); at += 17)
    QZ_SHA2::SHA512Update(ctx, message.data() + at, std::min<size_t>(17, message.size() - at));
  uint8_t split[48], whole[48];
  QZ_SHA2::SHA384Final(split, ctx);
  QZ_SHA2::SHA384Hash(whole, message.data(), message.size());
  EXPECT_EQ(Hex(split, 48), Hex(whole, 48));
}

TEST(SHA2, GenericOperationsChooseByDigestSize) {
  // Each pair names one variant by its size in bytes and in bits; both spellings must choose the
  // same hash.
  const uint32_t sizes[][2] = {{28, 224}, {32, 256}, {48, 384}, {64, 512}};
  for (const auto& s : sizes) {
    // Zeroed, so that comparing all 64 bytes also works for the shorter digests, whose tails stay
    // zero in both buffers.
    uint8_t a[64] = {}, b[64] = {};
    EXPECT_EQ(QZ_SHA2::Hash(a, s[0], "abc", 3), 0);
    EXPECT_EQ(QZ_SHA2::Hash(b, s[1], "abc", 3), 0);
    EXPECT_EQ(Hex(a, 64), Hex(b, 64));
  }
  uint8_t d[64];
  // Ties the generic call to the direct one; the loop above would also pass if both spellings
  // chose the same wrong hash.
  QZ_SHA2::SHA256Hash(d, "abc", 3);
  uint8_t g[64] = {};
  EXPECT_EQ(QZ_SHA2::Hash(g, 32, "abc", 3), 0);
  EXPECT_EQ(Hex(g, 32), Hex(d, 32));

  uint8_t untouched[64] = {};
  // 20 bytes is a SHA-1 length, not a SHA-2 one. The call must answer 1 and leave the buffer
  // alone: 64 zero bytes print as 128 zeros.
  EXPECT_EQ(QZ_SHA2::Hash(untouched, 20, "abc", 3), 1);
  EXPECT_EQ(Hex(untouched, 64), std::string(128, '0'));
  TQZSHA2Context ctx;
  EXPECT_EQ(QZ_SHA2::Init(160, ctx), 1);
  // The refused Init leaves no known digest length, so Update has to report an error; the
  // interface promises a non-zero answer, not a particular one.
  EXPECT_NE(QZ_SHA2::Update("abc", 3, ctx), 0);
}

// One-shot HMAC through Compute. length may be at most 64, the size of the local buffer; a value
// below the digest length gives the front of the code.
std::string HmacHex(TQZHMACHash kind, const std::vector<uint8_t>& key, const std::string& data,
                    uint32_t length) {
  uint8_t code[64] = {};
  QZ_HMAC::Compute(kind, key.data(), static_cast<uint32_t>(key.size()), data.data(),
                   static_cast<uint32_t>(data.size()), code, length);
  return Hex(code, length);
}

TEST(HMAC, RFC2202AndRFC4231TestCases) {
  const std::vector<uint8_t> key20(20, 0x0b);
  const std::vector<uint8_t> jefe{'J', 'e', 'f', 'e'};
  // 131 bytes exceed both block lengths, 64 and 128, so this key is hashed first for every kind it
  // is used with. The 80-byte key is long enough for that with SHA-1's 64-byte block.
  const std::vector<uint8_t> key131(131, 0xaa);
  const std::vector<uint8_t> key80(80, 0xaa);
  const std::string hiThere = "Hi There";
  const std::string what = "what do ya want for nothing?";
  const std::string big = "Test Using Larger Than Block-Size Key - Hash Key First";
  struct Case {
    TQZHMACHash kind;
    const std::vector<uint8_t>* key;
    const std::string* data;
    const char* code;
  };
  const Case cases[] = {
      {hhSHA1, &key20, &hiThere, "b617318655057264e28bc0b6fb378c8ef146be00"},
      {hhSHA1, &jefe, &what, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {hhSHA1, &key80, &big, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {hhSHA224, &key20, &hiThere, "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
      {hhSHA256, &key20, &hiThere,
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {hhSHA384, &key20, &hiThere,
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2"
       "fa9cb6"},
      {hhSHA512, &key20, &hiThere,
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eae"
       "a3f4e4be9d914eeb61f1702e696c203a126854"},
      {hhSHA256, &jefe, &what, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {hhSHA224, &key131, &big, "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e"},
      {hhSHA256, &key131, &big, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {hhSHA384, &key131, &big,
       "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163"
       "f44952"},
      {hhSHA512, &key131, &big,
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d"
       "6a1e5295e64f73f63f0aec8b915a985d786598"},
  };
  for (const auto& c : cases) {
    // Two hex digits stand for one byte, so 40 digits ask for 20 bytes.
    uint32_t length = static_cast<uint32_t>(std::string(c.code).size() / 2);
    // The cast prints the kind as a number; its underlying type is a byte, which a stream may show
    // as a character.
    EXPECT_EQ(HmacHex(c.kind, *c.key, *c.data, length), c.code) << int(c.kind);
  }
}

TEST(HMAC, KeysAroundTheBlockLengthAndInSeveralPieces) {
  // A key of exactly B bytes is used as it is, one of B + 1 bytes is hashed first.
  EXPECT_EQ(HmacHex(hhSHA1, std::vector<uint8_t>(64, 'k'), "data", 20),
            "fd6ac0544a139c8a65af3b45cd347d1f8d6fc5c2");
  EXPECT_EQ(HmacHex(hhSHA1, std::vector<uint8_t>(65, 'k'), "data", 20),
            "ce69e0604a581a20b9758fafea17888f2fbf15ec");
  // SHA-384 has 128-byte blocks, so its boundary lies between 128 and 129 bytes.
  EXPECT_EQ(HmacHex(hhSHA384, std::vector<uint8_t>(128, 'k'), "data", 48),
            "2cead94eea4e41a378174b3d21a9d1da3c64c394e39506eb837b155b2102aa2420402b0523109ec0d4"
            "5a6336deb23987");
  EXPECT_EQ(HmacHex(hhSHA384, std::vector<uint8_t>(129, 'k'), "data", 48),
            "e73cbcfebeafe0871bb26fabfa1478802164e8e06d0eed3064c9be9591fa338f8f4b40b4cf6d3816fd"
            "3ef912d5342762");

  // The same 65-byte key given as 30 + 30 + 5 (crossing the block length in the last piece)
  // and as 64 + 1.
  for (const std::vector<uint32_t>& pieces : {std::vector<uint32_t>{30, 30, 5}, {64, 1}}) {
    const std::string key(65, 'k');
    TQZHMACContext ctx;
    ASSERT_EQ(QZ_HMAC::Start(hhSHA1, ctx), 20u);
    uint32_t at = 0;
    for (uint32_t p : pieces) {
      // The totals run 30, 60, 65 or 64, 65. At 64 the key could still be used as it is; one byte
      // later it must be hashed, including all the bytes given before.
      EXPECT_EQ(QZ_HMAC::AddKey(key.data() + at, p, ctx), 0);
      at += p;
    }
    QZ_HMAC::AddData("da", 2, ctx);
    QZ_HMAC::AddData("ta", 2, ctx);
    // The refused byte must change nothing: the code below is still that of the 65-byte key alone.
    EXPECT_EQ(QZ_HMAC::AddKey("x", 1, ctx), 1);  // the data phase has begun
    uint8_t code[20];
    QZ_HMAC::Finish(code, 20, ctx);
    EXPECT_EQ(Hex(code, 20), "ce69e0604a581a20b9758fafea17888f2fbf15ec");
  }
}

TEST(HMAC, EmptyMessageTruncationAndForks) {
  TQZHMACContext ctx;
  QZ_HMAC::Start(hhSHA1, ctx);
  QZ_HMAC::AddKey("key", 3, ctx);
  // Copied during the key phase, so the copy must hold the pending key bytes itself and outlast
  // the Finish of the original.
  TQZHMACContext fork = ctx;
  uint8_t code[20];
  // Without an AddData call, Finish has to end the key phase on its own before it can produce the
  // code.
  QZ_HMAC::Finish(code, 20, ctx);  // no data at all
  EXPECT_EQ(Hex(code, 20), "f42bb0eeb018ebbd4597ae7213711ec60760843f");

  uint8_t ten[10];
  // An empty piece also begins the data phase but adds nothing, so the code equals the one above;
  // ten bytes of it are its first ten.
  QZ_HMAC::AddData("", 0, fork);
  QZ_HMAC::Finish(ten, 10, fork);
  EXPECT_EQ(Hex(ten, 10), "f42bb0eeb018ebbd4597");

  // An empty key.
  EXPECT_EQ(HmacHex(hhSHA1, {}, "", 20), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
}

// HMAC (RFC 2104) and PBKDF2 (RFC 2898, 5.2) written out in the plainest way over a one-shot
// hash with a block of 128 bytes, independent of the contexts under test.
using THashFn = void (*)(uint8_t*, const void*, size_t);

// length must be the full digest length of hash: it sizes the buffer that hash writes into.
std::vector<uint8_t> HashOf(THashFn hash, uint32_t length, const std::vector<uint8_t>& m) {
  std::vector<uint8_t> d(length);
  hash(d.data(), m.data(), m.size());
  return d;
}

std::vector<uint8_t> ReferenceHmac(THashFn hash, uint32_t length, std::vector<uint8_t> key,
                                   const std::vector<uint8_t>& data) {
  // A key of exactly 128 bytes stays as it is, while 129 bytes shrink to one digest. Zeros then
  // fill the block, for example 104 of them after a 24-byte digest.
  if (key.size() > 128) key = HashOf(hash, length, key);
  key.resize(128, 0);
  std::vector<uint8_t> inner, outer;
  for (uint8_t b : key) inner.push_back(b ^ 0x36);
  inner.insert(inner.end(), data.begin(), data.end());
  // The code is H(key ^ opad, H(key ^ ipad, data)); the inner digest is cut to length bytes before
  // it enters the outer hash.
  const std::vector<uint8_t> innerHash = HashOf(hash, length, inner);
  for (uint8_t b : key) outer.push_back(b ^ 0x5c);
  outer.insert(outer.end(), innerHash.begin(), innerHash.end());
  return HashOf(hash, length, outer);
}

std::vector<uint8_t> ReferencePBKDF2(THashFn hash, uint32_t length,
                                     const std::vector<uint8_t>& password,
                                     const std::vector<uint8_t>& salt, uint32_t iterations,
                                     size_t keyLength) {
  std::vector<uint8_t> out;
  // Blocks count from 1, and each yields length bytes. For 40 bytes that means two blocks of 32 or
  // 24, or three of 16; the surplus is cut off at the end.
  for (uint32_t block = 1; out.size() < keyLength; ++block) {
    std::vector<uint8_t> u = salt;
    // Appends the block number as four bytes, highest first: block 2 adds 00 00 00 02 to the salt.
    for (int shift : {24, 16, 8, 0}) u.push_back(static_cast<uint8_t>(block >> shift));
    std::vector<uint8_t> x(length, 0);
    // The first pass takes salt and block number, each later one the previous result, and x
    // gathers the XOR of all of them. iterations must be at least 1, or the block would stay zero.
    for (uint32_t i = 0; i < iterations; ++i) {
      u = ReferenceHmac(hash, length, password, u);
      for (uint32_t k = 0; k < length; ++k) x[k] ^= u[k];
    }
    out.insert(out.end(), x.begin(), x.end());
  }
  out.resize(keyLength);
  return out;
}

std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

// Joins an HMAC kind to the one-shot hash the reference uses for it; length must be the digest
// length of both.
struct TSHA512tKind {
  TQZHMACHash kind;
  THashFn hash;
  uint32_t length;
};
// SHA-512/256 runs on OpenSSL's own HMAC and PBKDF2: it shows that the reference agrees with
// OpenSSL before the reference judges the two kinds built here.
const TSHA512tKind SHA512tKinds[] = {
    {hhSHA512_256, &QZ_SHA2::SHA512_256Hash, 32},
    {hhSHA512_192, &QZ_SHA2::SHA512_192Hash, 24},
    {hhSHA512_128, &QZ_SHA2::SHA512_128Hash, 16},
};

TEST(HMAC, SHA512tKindsMatchTheConstruction) {
  // 127, 128 and 129 bytes surround the block length; the empty key becomes a block of zeros.
  const std::vector<uint8_t> keys[] = {{},
                                       std::vector<uint8_t>(20, 0x0b),
                                       Text("Jefe"),
                                       std::vector<uint8_t>(127, 'k'),
                                       std::vector<uint8_t>(128, 'k'),
                                       std::vector<uint8_t>(129, 'k'),
                                       std::vector<uint8_t>(131, 0xaa)};
  const std::string messages[] = {"", "Hi There", "what do ya want for nothing?",
                                  std::string(1000, 'm')};
  for (const TSHA512tKind& k : SHA512tKinds) {
    TQZHMACContext probe;
    EXPECT_EQ(QZ_HMAC::Start(k.kind, probe), k.length);
    for (const auto& key : keys) {
      for (const std::string& message : messages) {
        SCOPED_TRACE(::testing::Message()
                     << int(k.kind) << " key " << key.size() << " message " << message.size());
        const std::vector<uint8_t> expected = ReferenceHmac(k.hash, k.length, key, Text(message));
        EXPECT_EQ(HmacHex(k.kind, key, message, k.length), Hex(expected.data(), k.length));
        // The key and the message in pieces, a fork after the key, a shortened code.
        TQZHMACContext ctx;
        QZ_HMAC::Start(k.kind, ctx);
        // Odd lengths split unevenly: 129 gives 64 + 65, so the block length is crossed within the
        // second piece. The empty key gives two empty pieces.
        const size_t half = key.size() / 2;
        QZ_HMAC::AddKey(key.data(), static_cast<uint32_t>(half), ctx);
        QZ_HMAC::AddKey(key.data() + half, static_cast<uint32_t>(key.size() - half), ctx);
        TQZHMACContext fork = ctx;
        // An 8-byte message goes in as 2 + 6 bytes, an empty one as two empty pieces.
        QZ_HMAC::AddData(message.data(), static_cast<uint32_t>(message.size() / 3), ctx);
        QZ_HMAC::AddData(message.data() + message.size() / 3,
                         static_cast<uint32_t>(message.size() - message.size() / 3), ctx);
        uint8_t code[64] = {}, shortCode[10] = {};
        QZ_HMAC::Finish(code, k.length, ctx);
        EXPECT_EQ(Hex(code, k.length), Hex(expected.data(), k.length));
        QZ_HMAC::AddData(message.data(), static_cast<uint32_t>(message.size()), fork);
        // Ten bytes are fewer than the shortest digest here, 16, so the code is cut for all three
        // kinds.
        QZ_HMAC::Finish(shortCode, 10, fork);
        EXPECT_EQ(Hex(shortCode, 10), Hex(expected.data(), 10));
      }
    }
  }
}

TEST(PBKDF2, SHA512tKindsMatchTheConstruction) {
  for (const TSHA512tKind& k : SHA512tKinds) {
    // One iteration checks the block numbering alone; three also check the chaining and the XOR.
    // The 40-byte key spans several blocks with a cut last one for each kind: 32 + 8, 24 + 16 and
    // 16 + 16 + 8.
    for (uint32_t iterations : {1u, 3u}) {
      SCOPED_TRACE(::testing::Message() << int(k.kind) << " iterations " << iterations);
      const std::vector<uint8_t> expected =
          ReferencePBKDF2(k.hash, k.length, Text("password"), Text("salt"), iterations, 40);
      std::vector<uint8_t> key(40);
      ASSERT_TRUE(
          QZ_HMAC::PBKDF2Derive("password", 8, "salt", 4, iterations, key.data(), 40, k.kind));
      EXPECT_EQ(Hex(key.data(), 40), Hex(expected.data(), 40));
    }
  }
}

TEST(HMAC, UnknownKindsLeaveTheContextUnusable) {
  // 9 is the first value past hhSHA512_128.
  for (int kind : {9, 10, 200}) {
    TQZHMACContext ctx;
    EXPECT_EQ(QZ_HMAC::Start(static_cast<TQZHMACHash>(kind), ctx), 0u) << kind;
    uint8_t code[20] = {};
    QZ_HMAC::AddData("abc", 3, ctx);
    // After a failed Start, AddData and Finish must be harmless calls: the zeroed buffer has to
    // come out as zeros.
    QZ_HMAC::Finish(code, 20, ctx);
    EXPECT_EQ(Hex(code, 20), std::string(40, '0'));
  }
}

TEST(PBKDF2, RFC6070Vectors) {
  struct Case {
    // Strings rather than char pointers, because the last case has zero bytes inside; its lengths
    // 9 and 5 are given explicitly so that the text is not cut at the zero.
    std::string password, salt;
    uint32_t iterations;
    const char* key;
  };
  const Case cases[] = {
      {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},  // 25 bytes: the last block cut
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
       "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const auto& c : cases) {
    // The expected key sets the length to derive: 50 digits ask for 25 bytes, one SHA-1 block of
    // 20 and 5 bytes of the next.
    const auto expected = Bytes(c.key);
    std::vector<uint8_t> key(expected.size());
    ASSERT_TRUE(QZ_HMAC::PBKDF2DeriveSHA1(c.password.data(), c.password.size(), c.salt.data(),
                                          c.salt.size(), c.iterations, key.data(), key.size()));
    EXPECT_EQ(Hex(key.data(), key.size()), c.key);
  }
}

TEST(PBKDF2, ZeroLengthWritesNothingAndOtherHashesWork) {
  // Non-zero values, so that any write would show. Deriving zero bytes counts as success.
  uint8_t key[4] = {1, 2, 3, 4};
  EXPECT_TRUE(QZ_HMAC::PBKDF2DeriveSHA1("p", 1, "s", 1, 1, key, 0));
  EXPECT_EQ(Hex(key, 4), "01020304");
  EXPECT_FALSE(QZ_HMAC::PBKDF2Derive("p", 1, "s", 1, 0, key, 4, hhSHA1));
  EXPECT_FALSE(QZ_HMAC::PBKDF2Derive("p", 1, "s", 1, 1, key, 4, static_cast<TQZHMACHash>(9)));
  // The count of 0 is refused for SHA-1 above and again here, since this kind's PBKDF2 does not
  // run on OpenSSL's.
  EXPECT_FALSE(QZ_HMAC::PBKDF2Derive("p", 1, "s", 1, 0, key, 4, hhSHA512_128));
  // RFC 7914 section 11: PBKDF2-HMAC-SHA256("passwd", "salt", 1, 64), first 16 bytes.
  uint8_t k256[16];
  // The requested length does not enter the PBKDF2 computation, so 16 bytes equal the start of the
  // 64-byte key in the RFC.
  ASSERT_TRUE(QZ_HMAC::PBKDF2Derive("passwd", 6, "salt", 4, 1, k256, 16, hhSHA256));
  EXPECT_EQ(Hex(k256, 16), "55ac046e56e3089fec1691c22544b605");
}

}  // namespace
}  // namespace qz
