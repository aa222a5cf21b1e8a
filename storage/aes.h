// AES (128, 192 and 256-bit keys) over OpenSSL's EVP block cipher, with the modes ECB, CBC,
// CFB-128, OFB and CTR written on top of the single-block operation so that a message can be
// processed in any number of calls (counter mode with the 128-bit big-endian increment runs
// OpenSSL's own counter mode): the IV buffer (CBC, CFB, OFB) and the counter block (CTR)
// belong to the caller, and the position inside the current feedback or keystream block is
// carried in the key schedule's Info byte 2. The authenticated mode GCM is one call per
// message, over OpenSSL's own GCM.
//
// Results are 0 for success and 1 for failure; nothing raises. In and out of every operation
// may be the same buffer.
#pragma once

#include <cstdint>

// Opaque OpenSSL cipher context (kept out of this header).
struct evp_cipher_ctx_st;

namespace qz {

// A key schedule. Holds an OpenSSL cipher context; copies duplicate it (a copy continues from
// the same position). Key material is wiped when the schedule is reset or destroyed.
class TQZAESContext {
 public:
  TQZAESContext() noexcept = default;
  TQZAESContext(const TQZAESContext& other);
  TQZAESContext& operator=(const TQZAESContext& other);
  ~TQZAESContext();

  // Forgets the key (the context holds no key afterwards).
  void Clear() noexcept;

  // Byte 0: 16 x rounds (160, 192 or 224; anything else: no key); byte 2: position 0..16.
  uint8_t Info[4] = {0, 0, 0, 0};

 private:
  friend struct QZ_AES;
  evp_cipher_ctx_st* fCtx = nullptr;
  // The same key in OpenSSL's counter mode (encryption schedules only).
  evp_cipher_ctx_st* fCounterCtx = nullptr;
  bool fDecrypt = false;
};

// Advances a 16-byte counter block in place.
using TQZAESIncrementProc = void (*)(uint8_t* counter);

struct QZ_AES {
  // Key lengths 16 or 128, 24 or 192, 32 or 256; 1 for any other (the context is unchanged).
  static int SetEncryptKey(const uint8_t* key, uint32_t keyLength, TQZAESContext& ctx);
  static int SetDecryptKey(const uint8_t* key, uint32_t keyLength, TQZAESContext& ctx);

  // One 16-byte block; 1 without a key of the right direction.
  static int EncryptBlock(const uint8_t* in, uint8_t* out, TQZAESContext& ctx);
  static int DecryptBlock(const uint8_t* in, uint8_t* out, TQZAESContext& ctx);

  // Length a multiple of 16, else 1 and nothing is written.
  static int EncryptECB(const uint8_t* in, uint8_t* out, int32_t length, TQZAESContext& ctx);
  static int DecryptECB(const uint8_t* in, uint8_t* out, int32_t length, TQZAESContext& ctx);
  // On return iv holds the last ciphertext block.
  static int EncryptCBC(const uint8_t* in, uint8_t* out, int32_t length, uint8_t* iv,
                        TQZAESContext& ctx);
  static int DecryptCBC(const uint8_t* in, uint8_t* out, int32_t length, uint8_t* iv,
                        TQZAESContext& ctx);

  // Any length; both directions use an encryption schedule.
  static int EncryptCFB(const uint8_t* in, uint8_t* out, int32_t length, uint8_t* iv,
                        TQZAESContext& ctx);
  static int DecryptCFB(const uint8_t* in, uint8_t* out, int32_t length, uint8_t* iv,
                        TQZAESContext& ctx);
  static int CryptOFB(const uint8_t* in, uint8_t* out, int32_t length, uint8_t* iv,
                      TQZAESContext& ctx);
  // The counter advances once per completed keystream block; a block only partly used keeps
  // its counter value and the next call resumes inside it.
  static int CryptCTR(const uint8_t* in, uint8_t* out, int32_t length, uint8_t* counter,
                      TQZAESIncrementProc increment, TQZAESContext& ctx);

  // The counter increments in common use. CryptCTR runs these two on machine words when it is
  // given exactly them; any other procedure is called once per completed block.
  // The block as a 128-bit big-endian number (NIST SP 800-38A).
  static void IncrementBigEndian(uint8_t* counter) noexcept;
  // The first 8 bytes as a 64-bit little-endian number, wrapping there (WinZip's AES).
  static void IncrementLittleEndian64(uint8_t* counter) noexcept;

  // Info byte 2 := 0; answers 0.
  static int ResetStreamPosition(TQZAESContext& ctx) noexcept;

  // Galois/counter mode (NIST SP 800-38D) over one whole message: a key of 16, 24 or 32 bytes,
  // a GCMIVSize-byte IV that must never repeat under one key for different messages, the
  // associated data (authenticated, not encrypted; aadLength 0 for none) and a GCMTagSize-byte
  // tag. Lengths below 0 or another key length answer 1.
  static constexpr int32_t GCMIVSize = 12;
  static constexpr int32_t GCMTagSize = 16;
  static int EncryptGCM(const uint8_t* key, uint32_t keyLength, const uint8_t* iv,
                        const uint8_t* aad, int32_t aadLength, const uint8_t* in, uint8_t* out,
                        int32_t length, uint8_t* tag);
  // Answers 1 when the tag does not match the key, IV, data and ciphertext; out is then wiped
  // (length zero bytes), so no unauthenticated plaintext is ever handed on.
  static int DecryptGCM(const uint8_t* key, uint32_t keyLength, const uint8_t* iv,
                        const uint8_t* aad, int32_t aadLength, const uint8_t* in, uint8_t* out,
                        int32_t length, const uint8_t* tag);
};

}  // namespace qz
