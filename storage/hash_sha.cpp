/*
 * Computes SHA-1, SHA-2, HMAC and PBKDF2 on top of OpenSSL. TQZHashContext runs a hash through an
 * EVP digest or, for SHA-512/t sizes set up by StartSHA512t, through the low-level SHA-512 with
 * computed initial values; its two state pointers are never set together. An HMAC context passes
 * from a key phase to a data phase, and the first AddData or Finish moves it on. PBKDF2 goes to
 * OpenSSL where the kind has an EVP digest and otherwise forks HMAC contexts. Ending a hash or an
 * HMAC wipes its state, so the context must be started again before its next use.
 */
#include "storage/hash_sha.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZHashContext

TQZHashContext::TQZHashContext(const TQZHashContext& other) { *this = other; }

// OpenSSL's low-level SHA-512 is the only way to run SHA-512 from initial values of one's own;
// it is marked deprecated, so the warnings are silenced around its few uses.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

TQZHashContext& TQZHashContext::operator=(const TQZHashContext& other) {
  if (this == &other) return *this;
  Reset();
  if (other.fSHA512) {
    // SHA512_CTX is a flat structure without pointers, so a plain copy forks the running hash.
    fSHA512 = new SHA512_CTX(*other.fSHA512);
    fDigestLength = other.fDigestLength;
  }
  if (other.fCtx) {
    fCtx = EVP_MD_CTX_new();
    // If the allocation or the copy fails, fCtx ends up null and the digest length stays 0: the
    // target is then a context that was not started, and Add and End return false.
    if (fCtx && EVP_MD_CTX_copy_ex(fCtx, other.fCtx) != 1) Reset();
    if (fCtx) fDigestLength = other.fDigestLength;
  }
  return *this;
}

TQZHashContext::~TQZHashContext() { Reset(); }

void TQZHashContext::Reset() noexcept {
  EVP_MD_CTX_free(fCtx);  // clears the hash state before freeing it
  fCtx = nullptr;
  if (fSHA512) {
    // OPENSSL_cleanse is not optimised away as a memset before delete could be; the state may
    // derive from a key.
    OPENSSL_cleanse(fSHA512, sizeof *fSHA512);
    delete fSHA512;
    fSHA512 = nullptr;
  }
  fDigestLength = 0;
}

// Starts SHA-512/t with t in bits, in whole bytes below 512; 384 is refused because the standard
// excludes it from SHA-512/t. For 192 the digest length becomes 24. A refused size leaves the
// context reset.
bool TQZHashContext::StartSHA512t(uint32_t bits) {
  Reset();
  if (bits == 0 || bits >= 512 || bits % 8 != 0 || bits == 384) return false;
  uint64_t iv[8];
  QZ_SHA2::SHA512tIV(bits, iv);
  fSHA512 = new SHA512_CTX;
  SHA512_Init(fSHA512);
  // Comes after SHA512_Init, which sets the counters and also the standard initial values that are
  // replaced here.
  std::memcpy(fSHA512->h, iv, sizeof fSHA512->h);
  OPENSSL_cleanse(iv, sizeof iv);
  fDigestLength = bits / 8;
  return true;
}

// The values depend on t alone, so SHA-512/192 is not just a shortened SHA-512/256: each size has
// its own starting point.
void QZ_SHA2::SHA512tIV(uint32_t t, uint64_t (&iv)[8]) {
  // SHA-512 of the text "SHA-512/t", started from the SHA-512 initial values each XORed with
  // a5a5a5a5a5a5a5a5; the eight words of that digest are the initial values.
  SHA512_CTX c;
  SHA512_Init(&c);
  for (auto& word : c.h) word ^= 0xA5A5A5A5A5A5A5A5ull;
  // t is written in decimal without padding, for example "SHA-512/192"; another spelling would
  // give other initial values.
  const std::string text = "SHA-512/" + std::to_string(t);
  SHA512_Update(&c, text.data(), text.size());
  uint8_t digest[64];
  SHA512_Final(digest, &c);
  for (int i = 0; i < 8; ++i) {
    uint64_t w = 0;
    // The words are read big-endian, as SHA-512 writes them: the bytes 01 02 03 04 05 06 07 08
    // become 0x0102030405060708.
    for (int k = 0; k < 8; ++k) w = (w << 8) | digest[8 * i + k];
    iv[i] = w;
  }
}

bool TQZHashContext::Start(const evp_md_st* md) {
  Reset();
  if (!md) return false;
  fCtx = EVP_MD_CTX_new();
  if (!fCtx || EVP_DigestInit_ex(fCtx, md, nullptr) != 1) {
    Reset();
    return false;
  }
  fDigestLength = static_cast<uint32_t>(EVP_MD_get_size(md));
  return true;
}

// A length of 0 succeeds on a started context without touching data, which may then be null. A
// context that is not started returns false.
bool TQZHashContext::Add(const void* data, size_t length) {
  if (fSHA512) return length == 0 || SHA512_Update(fSHA512, data, length) == 1;
  if (!fCtx) return false;
  return length == 0 || EVP_DigestUpdate(fCtx, data, length) == 1;
}

// Writes as many bytes as the digest chosen at the start has, then resets the context. A second
// End without a new start returns false and leaves digest untouched.
bool TQZHashContext::End(uint8_t* digest) {
  if (fSHA512) {
    // SHA512_Final writes all 64 bytes here, so the result goes through a full-size buffer and the
    // caller's shorter one receives just its first fDigestLength bytes.
    uint8_t full[64];
    const bool ok = SHA512_Final(full, fSHA512) == 1;
    if (ok) std::memcpy(digest, full, fDigestLength);
    OPENSSL_cleanse(full, sizeof full);
    Reset();
    return ok;
  }
  if (!fCtx) return false;
  const bool ok = EVP_DigestFinal_ex(fCtx, digest, nullptr) == 1;
  Reset();
  return ok;
}

#pragma GCC diagnostic pop

// ---------------------------------------------------------------------------------------
// SHA-1 and SHA-2

namespace {

void HashOnce(const EVP_MD* md, uint8_t* digest, const void* data, size_t length) {
  TQZHashContext ctx;
  if (ctx.Start(md)) {
    ctx.Add(data, length);
    ctx.End(digest);
  }
}

// Also serves as the validity test for a TQZSHA2Context: a DigestLength of 0 gives null, which
// makes Update return 1 and Final do nothing.
const EVP_MD* SHA2ForDigestLength(uint32_t length) {
  switch (length) {
    case 28:
      return EVP_sha224();
    case 32:
      return EVP_sha256();
    case 48:
      return EVP_sha384();
    case 64:
      return EVP_sha512();
    default:
      return nullptr;
  }
}

}  // namespace

void QZ_SHA1::Init(TQZSHA1Context& ctx) { ctx.Start(EVP_sha1()); }
void QZ_SHA1::Update(TQZSHA1Context& ctx, const void* data, size_t length) {
  ctx.Add(data, length);
}
void QZ_SHA1::Final(uint8_t* digest, TQZSHA1Context& ctx) { ctx.End(digest); }
void QZ_SHA1::Hash(uint8_t* digest, const void* data, size_t length) {
  HashOnce(EVP_sha1(), digest, data, length);
}

void QZ_SHA2::SHA224Init(TQZSHA256Context& ctx) { ctx.Start(EVP_sha224()); }
void QZ_SHA2::SHA256Init(TQZSHA256Context& ctx) { ctx.Start(EVP_sha256()); }
void QZ_SHA2::SHA384Init(TQZSHA512Context& ctx) { ctx.Start(EVP_sha384()); }
void QZ_SHA2::SHA512Init(TQZSHA512Context& ctx) { ctx.Start(EVP_sha512()); }
void QZ_SHA2::SHA512_256Init(TQZSHA512Context& ctx) { ctx.Start(EVP_sha512_256()); }
void QZ_SHA2::SHA512_224Init(TQZSHA512Context& ctx) { ctx.Start(EVP_sha512_224()); }
// The digest is fixed at Init and kept in the context, so SHA-224 and SHA-256 share this update,
// as the SHA-384 and SHA-512 variants share SHA512Update.
void QZ_SHA2::SHA256Update(TQZSHA256Context& ctx, const void* data, size_t length) {
  ctx.Add(data, length);
}
void QZ_SHA2::SHA512Update(TQZSHA512Context& ctx, const void* data, size_t length) {
  ctx.Add(data, length);
}
// The Final routines all end the context in the same way. The number of bytes written follows from
// the Init call, not from the name: a context started by SHA224Init yields 28 bytes from either
// routine.
void QZ_SHA2::SHA224Final(uint8_t* digest, TQZSHA256Context& ctx) { ctx.End(digest); }
void QZ_SHA2::SHA256Final(uint8_t* digest, TQZSHA256Context& ctx) { ctx.End(digest); }
void QZ_SHA2::SHA384Final(uint8_t* digest, TQZSHA512Context& ctx) { ctx.End(digest); }
void QZ_SHA2::SHA512Final(uint8_t* digest, TQZSHA512Context& ctx) { ctx.End(digest); }
void QZ_SHA2::SHA512_256Final(uint8_t* digest, TQZSHA512Context& ctx) { ctx.End(digest); }
void QZ_SHA2::SHA512_224Final(uint8_t* digest, TQZSHA512Context& ctx) { ctx.End(digest); }
void QZ_SHA2::SHA224Hash(uint8_t* digest, const void* data, size_t length) {
  HashOnce(EVP_sha224(), digest, data, length);
}
void QZ_SHA2::SHA256Hash(uint8_t* digest, const void* data, size_t length) {
  HashOnce(EVP_sha256(), digest, data, length);
}
void QZ_SHA2::SHA384Hash(uint8_t* digest, const void* data, size_t length) {
  HashOnce(EVP_sha384(), digest, data, length);
}
void QZ_SHA2::SHA512Hash(uint8_t* digest, const void* data, size_t length) {
  HashOnce(EVP_sha512(), digest, data, length);
}
void QZ_SHA2::SHA512_256Hash(uint8_t* digest, const void* data, size_t length) {
  HashOnce(EVP_sha512_256(), digest, data, length);
}
void QZ_SHA2::SHA512_224Hash(uint8_t* digest, const void* data, size_t length) {
  HashOnce(EVP_sha512_224(), digest, data, length);
}
// These two sizes start from computed initial values, since there is no EVP digest for them here;
// data is added with SHA512Update as for the others.
void QZ_SHA2::SHA512_192Init(TQZSHA512Context& ctx) { ctx.StartSHA512t(192); }
void QZ_SHA2::SHA512_128Init(TQZSHA512Context& ctx) { ctx.StartSHA512t(128); }
void QZ_SHA2::SHA512_192Final(uint8_t* digest, TQZSHA512Context& ctx) { ctx.End(digest); }
void QZ_SHA2::SHA512_128Final(uint8_t* digest, TQZSHA512Context& ctx) { ctx.End(digest); }
void QZ_SHA2::SHA512_192Hash(uint8_t* digest, const void* data, size_t length) {
  TQZHashContext ctx;
  if (ctx.StartSHA512t(192) && ctx.Add(data, length)) ctx.End(digest);
}
void QZ_SHA2::SHA512_128Hash(uint8_t* digest, const void* data, size_t length) {
  TQZHashContext ctx;
  if (ctx.StartSHA512t(128) && ctx.Add(data, length)) ctx.End(digest);
}

// Takes the size in bytes or in bits: 256 is divided to 32, while 32 is used as it is. Returns 0
// on success and 1 for a size outside SHA-2, such as 20.
int QZ_SHA2::Init(uint32_t digestSize, TQZSHA2Context& ctx) {
  if (digestSize >= 224) digestSize /= 8;
  const EVP_MD* md = SHA2ForDigestLength(digestSize);
  if (!md) return 1;
  // A failed start stores 0, so later Update and Final calls on this context are turned away.
  ctx.DigestLength = ctx.Hash.Start(md) ? digestSize : 0;
  return ctx.DigestLength ? 0 : 1;
}

int QZ_SHA2::Update(const void* data, size_t length, TQZSHA2Context& ctx) {
  if (!SHA2ForDigestLength(ctx.DigestLength)) return 1;
  return ctx.Hash.Add(data, length) ? 0 : 1;
}

void QZ_SHA2::Final(uint8_t* digest, TQZSHA2Context& ctx) {
  if (SHA2ForDigestLength(ctx.DigestLength)) ctx.Hash.End(digest);
}

int QZ_SHA2::Hash(uint8_t* digest, uint32_t digestSize, const void* data, size_t length) {
  TQZSHA2Context ctx;
  if (Init(digestSize, ctx) != 0) return 1;
  Update(data, length, ctx);
  Final(digest, ctx);
  return 0;
}

// ---------------------------------------------------------------------------------------
// HMAC

namespace {

// Digest is a function pointer because the EVP getters cannot be called in a constant expression.
// BlockLength is the input block of the hash, which sets the size of the padded key.
struct THMACKind {
  const EVP_MD* (*Digest)();
  uint32_t BlockLength;
  uint32_t SHA512tBits;  // for the kinds without an OpenSSL digest
};

// Lets Start and PBKDF2Derive call Digest on any row without a null test on the pointer.
const EVP_MD* NoDigest() { return nullptr; }

// Indexed directly by TQZHMACHash, so the rows have to stay in the order of that enumeration, and
// a new kind needs its row at the matching place.
constexpr THMACKind HMACKinds[] = {
    {&EVP_sha1, 64, 0},        {&EVP_sha224, 64, 0},  {&EVP_sha256, 64, 0},
    {&EVP_sha384, 128, 0},     {&EVP_sha512, 128, 0}, {&EVP_sha512_256, 128, 0},
    {&EVP_sha512_224, 128, 0}, {&NoDigest, 128, 192}, {&NoDigest, 128, 128},
};

constexpr uint8_t IPad = 0x36, OPad = 0x5C;

}  // namespace

// Assignment begins with Clear, which frees fMac, so the member initialisers have to leave the
// pointers null.
TQZHMACContext::TQZHMACContext(const TQZHMACContext& other) { *this = other; }

TQZHMACContext& TQZHMACContext::operator=(const TQZHMACContext& other) {
  if (this == &other) return *this;
  Clear();
  fMD = other.fMD;
  fSHA512tBits = other.fSHA512tBits;
  std::memcpy(fKeyBlock, other.fKeyBlock, sizeof fKeyBlock);
  fKeyHash = other.fKeyHash;
  fInner = other.fInner;
  // Duplicates the keyed state with the data added so far, so that the copy and the source go on
  // separately; PBKDF2 depends on such forks.
  if (other.fMac) fMac = EVP_MAC_CTX_dup(other.fMac);
  fBlockLength = other.fBlockLength;
  fDigestLength = other.fDigestLength;
  fKeyLength = other.fKeyLength;
  if (other.fMac && !fMac) Clear();  // out of memory: an unusable context, never a wrong one
  return *this;
}

TQZHMACContext::~TQZHMACContext() { Clear(); }

void TQZHMACContext::Clear() noexcept {
  OPENSSL_cleanse(fKeyBlock, sizeof fKeyBlock);
  fKeyHash = TQZHashContext();
  fInner = TQZHashContext();
  EVP_MAC_CTX_free(fMac);
  fMac = nullptr;
  fMD = nullptr;
  fSHA512tBits = 0;
  fBlockLength = fDigestLength = fKeyLength = 0;
}

// A null fMD marks a kind that runs as SHA-512/t, with its size in fSHA512tBits.
bool TQZHMACContext::StartHash(TQZHashContext& h) const {
  return fMD ? h.Start(fMD) : h.StartSHA512t(fSHA512tBits);
}

// Ends the key phase: keys longer than a block are replaced by their hash.
bool TQZHMACContext::BeginData() {
  // Later calls only report whether the first one succeeded. A failed start stays failed, as the
  // key block is wiped by then.
  if (fKeyLength == DataPhase) return fMac != nullptr || fInner.Started();
  if (!fMD && !fSHA512tBits) return false;
  uint32_t keyLength = fKeyLength;
  if (keyLength > fBlockLength) {
    // AddKey has already put the whole key into fKeyHash. With SHA-256, a key of 70 bytes exceeds
    // the block of 64 and is replaced by its 32-byte digest.
    fKeyHash.End(fKeyBlock);
    keyLength = fDigestLength;
  }
  fKeyLength = DataPhase;
  if (!fMD) {
    // The inner hash starts over the key XOR ipad; the block is kept for the outer one.
    std::memset(fKeyBlock + keyLength, 0, fBlockLength - keyLength);
    // The zero fill before this matters after a long key: the block still holds old key bytes
    // behind the digest, and they would otherwise enter the inner hash.
    for (uint32_t i = 0; i < fBlockLength; ++i) fKeyBlock[i] ^= IPad;
    if (StartHash(fInner) && fInner.Add(fKeyBlock, fBlockLength)) return true;
    fInner = TQZHashContext();
    OPENSSL_cleanse(fKeyBlock, sizeof fKeyBlock);
    return false;
  }
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  fMac = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  // The new context holds its own reference to the algorithm, so this one can be released at once.
  EVP_MAC_free(mac);
  OSSL_PARAM params[2] = {OSSL_PARAM_construct_utf8_string(
                              OSSL_MAC_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(fMD)), 0),
                          OSSL_PARAM_construct_end()};
  // A key of length 0 still needs a valid pointer.
  const bool ok = fMac && EVP_MAC_init(fMac, fKeyBlock, keyLength, params) == 1;
  // EVP_MAC_init has taken in the key, so the block is no longer needed. The path without fMD
  // keeps its block until Finish.
  OPENSSL_cleanse(fKeyBlock, sizeof fKeyBlock);
  if (!ok) {
    EVP_MAC_CTX_free(fMac);
    fMac = nullptr;
  }
  return ok;
}

// Drops any earlier key and state first. Returns the digest length in bytes, for example 32 for
// SHA-256 and 24 for SHA-512/192, or 0 for an unknown kind.
uint32_t QZ_HMAC::Start(TQZHMACHash kind, TQZHMACContext& ctx) {
  ctx.Clear();
  if (kind >= std::size(HMACKinds)) return 0;
  const THMACKind& k = HMACKinds[kind];
  const EVP_MD* md = k.Digest();
  if (!md && !k.SHA512tBits) return 0;
  ctx.fMD = md;
  ctx.fSHA512tBits = md ? 0 : k.SHA512tBits;
  ctx.fBlockLength = k.BlockLength;
  ctx.fDigestLength = md ? static_cast<uint32_t>(EVP_MD_get_size(md)) : k.SHA512tBits / 8;
  return ctx.fDigestLength;
}

// The key may come in pieces. They collect in fKeyBlock while they fit in one block, and go to
// fKeyHash from the piece that overflows it. With a block of 64, pieces of 40 and 30 bytes make
// 70: the hash starts, takes the 40 stored bytes and then the 30. A key of exactly 64 bytes stays
// unhashed. Once data has begun, 1 is returned and the key is unchanged.
int QZ_HMAC::AddKey(const void* key, uint32_t length, TQZHMACContext& ctx) {
  if (ctx.fKeyLength == TQZHMACContext::DataPhase) return 1;
  if (!ctx.Started()) return 0;
  const uint64_t total = uint64_t{ctx.fKeyLength} + length;
  if (total > ctx.fBlockLength) {
    // True for the overflowing piece alone. After it fKeyLength is above the block length, so the
    // hash is not started a second time.
    if (ctx.fKeyLength <= ctx.fBlockLength) {
      ctx.StartHash(ctx.fKeyHash);
      ctx.fKeyHash.Add(ctx.fKeyBlock, ctx.fKeyLength);
    }
    ctx.fKeyHash.Add(key, length);
  } else if (length > 0) {
    std::memcpy(ctx.fKeyBlock + ctx.fKeyLength, key, length);
  }
  // Capped below DataPhase, so that no key length, however large, can be mistaken for the mark of
  // the data phase.
  ctx.fKeyLength = static_cast<uint32_t>(std::min<uint64_t>(total, TQZHMACContext::DataPhase - 1));
  return 0;
}

// A length of 0 adds nothing but still ends the key phase, after which AddKey returns 1.
void QZ_HMAC::AddData(const void* data, uint32_t length, TQZHMACContext& ctx) {
  if (!ctx.BeginData() || length == 0) return;
  if (ctx.fMac)
    EVP_MAC_update(ctx.fMac, static_cast<const unsigned char*>(data), length);
  else
    ctx.fInner.Add(data, length);
}

// Also works without any AddData, giving the code of an empty message. At most the digest length
// is written, and a smaller length cuts the code short. The context is cleared afterwards.
void QZ_HMAC::Finish(uint8_t* code, uint32_t length, TQZHMACContext& ctx) {
  if (!ctx.BeginData()) return;
  if (!ctx.fMac) {
    // H(key XOR opad || H(key XOR ipad || data)).
    uint8_t inner[64], outer[64];
    TQZHashContext h;
    bool ok = ctx.fInner.End(inner);
    // The block holds key XOR ipad. XOR with 0x36 ^ 0x5C = 0x6A removes ipad and puts opad in its
    // place, so the plain key need not be stored.
    for (uint32_t i = 0; i < ctx.fBlockLength; ++i) ctx.fKeyBlock[i] ^= IPad ^ OPad;
    ok = ok && ctx.StartHash(h) && h.Add(ctx.fKeyBlock, ctx.fBlockLength) &&
         h.Add(inner, ctx.fDigestLength) && h.End(outer);
    if (ok) std::memcpy(code, outer, std::min(length, ctx.fDigestLength));
    OPENSSL_cleanse(inner, sizeof inner);
    OPENSSL_cleanse(outer, sizeof outer);
    ctx.Clear();
    return;
  }
  // EVP_MAC_final needs room for the whole code, so a shortened one has to be cut from this
  // buffer.
  uint8_t full[EVP_MAX_MD_SIZE];
  size_t written = 0;
  if (EVP_MAC_final(ctx.fMac, full, &written, sizeof full) == 1)
    std::memcpy(code, full, std::min<size_t>(length, written));
  OPENSSL_cleanse(full, sizeof full);
  ctx.Clear();
}

void QZ_HMAC::Compute(TQZHMACHash kind, const void* key, uint32_t keyLength, const void* data,
                      uint32_t dataLength, uint8_t* code, uint32_t codeLength) {
  TQZHMACContext ctx;
  if (Start(kind, ctx) == 0) return;
  AddKey(key, keyLength, ctx);
  AddData(data, dataLength, ctx);
  Finish(code, codeLength, ctx);
}

namespace {

// PBKDF2 (RFC 2898, 5.2) over the HMAC contexts: the keyed context is forked for every
// HMAC, the salted one for the first of each block.
bool PBKDF2WithContexts(const void* password, uint32_t passwordLength, const void* salt,
                        uint32_t saltLength, uint32_t iterations, uint8_t* key, uint32_t keyLength,
                        TQZHMACHash kind) {
  TQZHMACContext keyed;
  const uint32_t h = QZ_HMAC::Start(kind, keyed);
  // u and x hold 64 bytes, so a longer digest could not be handled.
  if (h == 0 || h > 64) return false;
  if (keyLength == 0) return true;
  QZ_HMAC::AddKey(password, passwordLength, keyed);
  // The copy is made while keyed is still in its key phase. The salt goes into the copy alone, and
  // keyed stays free of data for the later iterations.
  TQZHMACContext salted = keyed;
  QZ_HMAC::AddData(salt, saltLength, salted);
  uint8_t u[64], x[64];
  // Blocks count from 1, as PBKDF2 requires. With a digest of 24 bytes and a key of 40, block 1
  // gives 24 bytes and block 2 the remaining 16.
  for (uint32_t block = 1, done = 0; done < keyLength; ++block) {
    // The block number is hashed after the salt as four big-endian bytes, so block 1 is 00 00 00
    // 01.
    const uint8_t index[4] = {static_cast<uint8_t>(block >> 24), static_cast<uint8_t>(block >> 16),
                              static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
    std::memset(x, 0, sizeof x);
    for (uint32_t i = 0; i < iterations; ++i) {
      // The first HMAC of a block covers salt and block number; each later one covers the previous
      // result in u. x collects the XOR of them all.
      TQZHMACContext ctx = i == 0 ? salted : keyed;
      if (i == 0)
        QZ_HMAC::AddData(index, 4, ctx);
      else
        QZ_HMAC::AddData(u, h, ctx);
      if (!ctx.Started()) return false;
      QZ_HMAC::Finish(u, h, ctx);
      for (uint32_t k = 0; k < h; ++k) x[k] ^= u[k];
    }
    const uint32_t n = std::min(h, keyLength - done);
    std::memcpy(key + done, x, n);
    done += n;
  }
  OPENSSL_cleanse(u, sizeof u);
  OPENSSL_cleanse(x, sizeof x);
  return true;
}

}  // namespace

bool QZ_HMAC::PBKDF2Derive(const void* password, uint32_t passwordLength, const void* salt,
                           uint32_t saltLength, uint32_t iterations, uint8_t* key,
                           uint32_t keyLength, TQZHMACHash kind) {
  // The kind is tested before it indexes HMACKinds.
  if (kind >= std::size(HMACKinds) || iterations < 1) return false;
  const EVP_MD* md = HMACKinds[kind].Digest();
  if (!md)
    return PBKDF2WithContexts(password, passwordLength, salt, saltLength, iterations, key,
                              keyLength, kind);
  if (keyLength == 0) return true;
  // Used in place of the caller's pointer when the password or the salt has length 0, so that
  // pointer may be null.
  static const char empty = 0;
  return PKCS5_PBKDF2_HMAC(passwordLength ? static_cast<const char*>(password) : &empty,
                           static_cast<int>(passwordLength),
                           saltLength ? static_cast<const unsigned char*>(salt)
                                      : reinterpret_cast<const unsigned char*>(&empty),
                           static_cast<int>(saltLength), static_cast<int>(iterations), md,
                           static_cast<int>(keyLength), key) == 1;
}

bool QZ_HMAC::PBKDF2DeriveSHA1(const void* password, uint32_t passwordLength, const void* salt,
                               uint32_t saltLength, uint32_t iterations, uint8_t* key,
                               uint32_t keyLength) {
  return PBKDF2Derive(password, passwordLength, salt, saltLength, iterations, key, keyLength,
                      hhSHA1);
}

}  // namespace qz
