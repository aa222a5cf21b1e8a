// SHA-1 and SHA-2 digests, HMAC and PBKDF2, all computed by OpenSSL's libcrypto.
//
// Contexts are owned by their callers and may be copied to fork a computation (a copy goes on
// from the same state). Nothing here raises: operations answer as documented per routine.
#pragma once

#include <cstddef>
#include <cstdint>

// Opaque OpenSSL types (kept out of this header).
struct evp_md_st;
struct evp_md_ctx_st;
struct evp_mac_ctx_st;
struct SHA512state_st;

namespace qz {

// A running digest of one hash function.
class TQZHashContext {
 public:
  TQZHashContext() noexcept = default;
  TQZHashContext(const TQZHashContext& other);
  TQZHashContext& operator=(const TQZHashContext& other);
  ~TQZHashContext();

  // Starts the hash; false when OpenSSL refuses it.
  bool Start(const evp_md_st* md);
  // Starts SHA-512/t (t in bits: a multiple of 8 below 512, not 384): SHA-512 from the
  // initial values that the SHA-512/t IV generation function yields for t, cut to t / 8
  // bytes. Serves SHA-512/192 and SHA-512/128, which OpenSSL has no digest for. False for
  // any other t.
  bool StartSHA512t(uint32_t bits);
  // Appends bytes; false when not started.
  bool Add(const void* data, size_t length);
  // Writes DigestLength() bytes; the context is spent (not started) afterwards.
  bool End(uint8_t* digest);
  uint32_t DigestLength() const noexcept { return fDigestLength; }
  bool Started() const noexcept { return fCtx != nullptr || fSHA512 != nullptr; }

 private:
  void Reset() noexcept;
  evp_md_ctx_st* fCtx = nullptr;
  SHA512state_st* fSHA512 = nullptr;  // SHA-512/t without an OpenSSL digest of its own
  uint32_t fDigestLength = 0;
};

using TQZSHA1Context = TQZHashContext;
using TQZSHA256Context = TQZHashContext;  // SHA-224 and SHA-256
using TQZSHA512Context = TQZHashContext;  // SHA-384, SHA-512 and SHA-512/t

inline constexpr uint32_t SHA1DigestSize = 20;

struct QZ_SHA1 {
  static void Init(TQZSHA1Context& ctx);
  static void Update(TQZSHA1Context& ctx, const void* data, size_t length);
  // Pads and writes the 20-byte digest; the context is spent.
  static void Final(uint8_t* digest, TQZSHA1Context& ctx);
  static void Hash(uint8_t* digest, const void* data, size_t length);
};

// The generic SHA-2 context: a running hash and its digest length in bytes.
struct TQZSHA2Context {
  TQZHashContext Hash;
  uint32_t DigestLength = 0;
};

struct QZ_SHA2 {
  static void SHA224Init(TQZSHA256Context& ctx);
  static void SHA256Init(TQZSHA256Context& ctx);
  static void SHA384Init(TQZSHA512Context& ctx);
  static void SHA512Init(TQZSHA512Context& ctx);
  static void SHA512_256Init(TQZSHA512Context& ctx);
  static void SHA512_224Init(TQZSHA512Context& ctx);
  static void SHA512_192Init(TQZSHA512Context& ctx);
  static void SHA512_128Init(TQZSHA512Context& ctx);
  static void SHA256Update(TQZSHA256Context& ctx, const void* data, size_t length);
  static void SHA512Update(TQZSHA512Context& ctx, const void* data, size_t length);
  // Final: writes the digest of the variant (28, 32, 48, 64, 32, 28 bytes).
  static void SHA224Final(uint8_t* digest, TQZSHA256Context& ctx);
  static void SHA256Final(uint8_t* digest, TQZSHA256Context& ctx);
  static void SHA384Final(uint8_t* digest, TQZSHA512Context& ctx);
  static void SHA512Final(uint8_t* digest, TQZSHA512Context& ctx);
  static void SHA512_256Final(uint8_t* digest, TQZSHA512Context& ctx);
  static void SHA512_224Final(uint8_t* digest, TQZSHA512Context& ctx);
  static void SHA512_192Final(uint8_t* digest, TQZSHA512Context& ctx);  // 24 bytes
  static void SHA512_128Final(uint8_t* digest, TQZSHA512Context& ctx);  // 16 bytes
  static void SHA224Hash(uint8_t* digest, const void* data, size_t length);
  static void SHA256Hash(uint8_t* digest, const void* data, size_t length);
  static void SHA384Hash(uint8_t* digest, const void* data, size_t length);
  static void SHA512Hash(uint8_t* digest, const void* data, size_t length);
  static void SHA512_256Hash(uint8_t* digest, const void* data, size_t length);
  static void SHA512_224Hash(uint8_t* digest, const void* data, size_t length);
  static void SHA512_192Hash(uint8_t* digest, const void* data, size_t length);
  static void SHA512_128Hash(uint8_t* digest, const void* data, size_t length);
  // The eight initial values of SHA-512/t (FIPS 180-4, 5.3.6) for t in 1..511 other than 384.
  static void SHA512tIV(uint32_t t, uint64_t (&iv)[8]);

  // Digest size 28/224, 32/256, 48/384 or 64/512: answers 0; any other size answers 1.
  static int Init(uint32_t digestSize, TQZSHA2Context& ctx);
  // Answers 0; non-zero (hashing nothing) when the context holds no known digest length.
  static int Update(const void* data, size_t length, TQZSHA2Context& ctx);
  // Writes the digest of the stored length; nothing for any other stored length.
  static void Final(uint8_t* digest, TQZSHA2Context& ctx);
  // Answers 0, or 1 without writing for an unknown size.
  static int Hash(uint8_t* digest, uint32_t digestSize, const void* data, size_t length);
};

// Hash kinds of an HMAC context. SHA-512/192 and SHA-512/128 have no OpenSSL digest (their
// hashes are SHA-512 with other initial values, see QZ_SHA2), so OpenSSL's HMAC and PBKDF2
// cannot take them: their HMAC is built here from those hashes (RFC 2104, block length 128)
// and their PBKDF2 from that HMAC.
enum TQZHMACHash : uint8_t {
  hhSHA1 = 0,
  hhSHA224 = 1,
  hhSHA256 = 2,
  hhSHA384 = 3,
  hhSHA512 = 4,
  hhSHA512_256 = 5,
  hhSHA512_224 = 6,
  hhSHA512_192 = 7,
  hhSHA512_128 = 8,
};

// An HMAC computation: key phase (AddKey, any number of calls), then data phase (AddData),
// then Finish. Copies fork the computation. Key bytes are wiped on destruction.
class TQZHMACContext {
 public:
  TQZHMACContext() noexcept = default;
  TQZHMACContext(const TQZHMACContext& other);
  TQZHMACContext& operator=(const TQZHMACContext& other);
  ~TQZHMACContext();

  // Forgets everything and wipes the key (not started afterwards).
  void Clear() noexcept;
  // True from Start until Finish or Clear.
  bool Started() const noexcept { return fMD != nullptr || fMac != nullptr || fSHA512tBits != 0; }

 private:
  friend struct QZ_HMAC;
  static constexpr uint32_t DataPhase = 0xFFFFFFFF;
  bool BeginData();
  // Starts the context's hash on h.
  bool StartHash(TQZHashContext& h) const;

  const evp_md_st* fMD = nullptr;
  uint32_t fSHA512tBits = 0;    // SHA-512/t without an OpenSSL digest: t, the HMAC built here
  uint8_t fKeyBlock[128] = {};  // built here: the key XOR ipad during the data phase
  TQZHashContext fKeyHash;      // the key's hash while the key is longer than a block
  TQZHashContext fInner;        // built here: the inner hash during the data phase
  evp_mac_ctx_st* fMac = nullptr;
  uint32_t fBlockLength = 0;
  uint32_t fDigestLength = 0;
  uint32_t fKeyLength = 0;  // DataPhase once the data phase has begun
};

struct QZ_HMAC {
  // Starts a context for the kind; answers the digest length, or 0 (context unusable).
  static uint32_t Start(TQZHMACHash kind, TQZHMACContext& ctx);
  // Appends key bytes; answers 1 (changing nothing) once the data phase has begun, else 0.
  static int AddKey(const void* key, uint32_t length, TQZHMACContext& ctx);
  // Appends message bytes; the first call ends the key phase.
  static void AddData(const void* data, uint32_t length, TQZHMACContext& ctx);
  // Writes the first length bytes (at most the digest length) of the code; the context is spent.
  static void Finish(uint8_t* code, uint32_t length, TQZHMACContext& ctx);
  static void Compute(TQZHMACHash kind, const void* key, uint32_t keyLength, const void* data,
                      uint32_t dataLength, uint8_t* code, uint32_t codeLength);
  // PBKDF2 with HMAC over the hash as PRF; iterations at least 1; a key length of 0 writes
  // nothing. Answers false for an unknown hash kind or when OpenSSL fails.
  static bool PBKDF2Derive(const void* password, uint32_t passwordLength, const void* salt,
                           uint32_t saltLength, uint32_t iterations, uint8_t* key,
                           uint32_t keyLength, TQZHMACHash kind);
  static bool PBKDF2DeriveSHA1(const void* password, uint32_t passwordLength, const void* salt,
                               uint32_t saltLength, uint32_t iterations, uint8_t* key,
                               uint32_t keyLength);
};

}  // namespace qz
