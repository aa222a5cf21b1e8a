// WinZip AES (AE-2) encryption of single ZIP entries, the byte-string checks with which the
// archive chooses how names are encoded, and the zlib memory callbacks.
//
// Stored data of an encrypted entry (all of it counts in the entry's compressed size):
//   salt (8, 12 or 16 bytes by strength) | 2-byte password verifier | encrypted data (n bytes)
//   | 10-byte authentication code (first 10 bytes of HMAC-SHA1 over the n encrypted bytes)
// Keys: PBKDF2-HMAC-SHA1 over the password bytes (UTF-8) and the salt, 1000 iterations,
// 2 x key length + 2 bytes: AES key, HMAC key, verifier. AES runs in WinZip's counter mode:
// a 64-bit little-endian counter in bytes 0..7 of the counter block (bytes 8..15 zero),
// starting at 1.
//
// Two ways to use it from the archive:
// 1. TQZZipCrypt directly, one entry at a time, on the archive's own buffers:
//      writing: BeginEncrypt; write salt (ZipAESSaltLength(strength)) and verifier; Update every
//               chunk in place, then write it; FinishEntry and write the 10-byte code.
//      reading: read salt and verifier; BeginDecrypt (false: raise EStackLess "Wrong password");
//               Update every chunk read, in place, before inflating; after the last byte read
//               the 10-byte code and FinishEntry (false: raise "Data encryption error").
//      restarting a read at 0: seek back to the data start and call RestartEntry() (or
//               BeginDecrypt again); never keep decrypting with the old counter.
// 2. TQZZipEncryptStream / TQZZipDecryptStream: plain streams that wrap the raw archive
//    stream and do all of the above, including the salt, verifier and code I/O.
//
// Errors are raised as the base exception class: "Wrong password" (as EStackLess), "Data
// encryption error".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/errors/exceptions.h"
#include "storage/aes.h"
#include "storage/hash_sha.h"
#include "storage/plain_stream.h"
#include "storage/random_bytes.h"

namespace qz {

// Raised for a wrong password; other modules recognise it by its class. Never carries a stack
// trace, even while exception tracing is on.
class EStackLess : public Exception {
  QZ_EXCEPTION(EStackLess, Exception)

 public:
  explicit EStackLess(std::string message) : Exception(std::move(message)) {}
  bool RecordsStackTrace() const noexcept override { return false; }
};

inline constexpr char SWrongPassword[] = "Wrong password";
inline constexpr char SDataEncryptionError[] = "Data encryption error";

// Strength codes in memory: 0 AES-128, 1 AES-192, 2 AES-256. The AES extra field (0x9901)
// stores the code plus 1.
inline constexpr uint8_t ZipAESMaxStrength = 2;
inline constexpr uint32_t ZipAESVerifierLength = 2;
inline constexpr uint32_t ZipAESMACLength = 10;
inline constexpr uint32_t ZipAESMaxSaltLength = 16;
inline constexpr uint32_t ZipAESIterations = 1000;
// Salt length 8, 12, 16; key length 16, 24, 32; 0 for a code outside 0..2.
constexpr uint32_t ZipAESSaltLength(uint8_t strength) noexcept {
  return strength <= ZipAESMaxStrength ? 8u + 4u * strength : 0u;
}
constexpr uint32_t ZipAESKeyLength(uint8_t strength) noexcept {
  return strength <= ZipAESMaxStrength ? 16u + 8u * strength : 0u;
}
// Bytes of stored data that are not entry data: salt + verifier + code.
constexpr uint32_t ZipAESOverhead(uint8_t strength) noexcept {
  return ZipAESSaltLength(strength) + ZipAESVerifierLength + ZipAESMACLength;
}

enum TQZCryptMode : uint8_t { cmNone = 0, cmEncrypt = 1, cmDecrypt = 2 };

// The state of one entry's encryption and authentication.
class TQZCustomCrypt {
 public:
  TQZCustomCrypt() = default;
  TQZCustomCrypt(const TQZCustomCrypt&) = delete;
  TQZCustomCrypt& operator=(const TQZCustomCrypt&) = delete;
  virtual ~TQZCustomCrypt() = default;

  TQZCryptMode Mode() const noexcept { return fMode; }
  // Processes a chunk in place by Mode: cmNone leaves it untouched.
  void Update(uint8_t* data, uint32_t length);
  // cmNone: true, nothing written. cmEncrypt: writes length code bytes, true. cmDecrypt:
  // whether the given code matches (compared in constant time). Mode := cmNone.
  bool Finish(uint8_t* code, uint32_t length);

 protected:
  void EncryptData(uint8_t* data, uint32_t length);  // crypt, then authenticate the result
  void DecryptData(uint8_t* data, uint32_t length);  // authenticate the input, then crypt
  virtual void CryptData(uint8_t* data, uint32_t length) = 0;
  virtual void AuthData(const uint8_t* /*data*/, uint32_t /*length*/) {}
  virtual void GetMAC(uint8_t* /*code*/, uint32_t /*length*/) {}
  virtual bool VerifyMAC(const uint8_t* /*code*/, uint32_t /*length*/) { return true; }

  TQZCryptMode fMode = cmNone;
};

class TQZCryptHMAC : public TQZCustomCrypt {
 public:
  void InitHMAC(const uint8_t* key, uint32_t keyLength, TQZHMACHash kind);

 protected:
  void AuthData(const uint8_t* data, uint32_t length) override;
  void GetMAC(uint8_t* code, uint32_t length) override;
  bool VerifyMAC(const uint8_t* code, uint32_t length) override;

  TQZHMACContext fHMAC;
};

class TQZCryptAES_HMAC : public TQZCryptHMAC {
 public:
  ~TQZCryptAES_HMAC() override;  // wipes the key schedule
  int InitAES(const uint8_t* key, uint32_t keyLength);

 protected:
  TQZAESContext fKeySchedule;
};

class TQZCryptAES_CTR_HMAC : public TQZCryptAES_HMAC {
 public:
  ~TQZCryptAES_CTR_HMAC() override;  // zeroes the counter
  // counter: 16 bytes, or nullptr for zeros; incrementFirst runs the routine once on it.
  int InitCTR(const uint8_t* key, uint32_t keyLength, TQZAESIncrementProc increment,
              const uint8_t* counter, bool incrementFirst);
  const uint8_t* Counter() const noexcept { return fCounter; }

 protected:
  void CryptData(uint8_t* data, uint32_t length) override;

  uint8_t fCounter[16] = {};
  TQZAESIncrementProc fIncrement = nullptr;
};

// The archive's encryptor: serves any number of entries one after the other.
class TQZZipCrypt final : public TQZCryptAES_CTR_HMAC {
 public:
  TQZZipCrypt() = default;
  ~TQZZipCrypt() override;  // wipes the kept key material, releases the random source

  // New entry: strength := QZ_ZipCrypt::ChooseStrength (always 2), a fresh random salt (raises when
  // no random bytes can be had), keys from the password; Mode := cmEncrypt. Fills
  // ZipAESSaltLength(strength) bytes of salt and the 2-byte verifier.
  void BeginEncrypt(std::string_view password, uint8_t& strength,
                    std::span<uint8_t, ZipAESMaxSaltLength> salt,
                    std::span<uint8_t, ZipAESVerifierLength> verifier);
  // True when the password's verifier equals the stored one; then Mode := cmDecrypt. False
  // (Mode unchanged) for a wrong password or a strength code outside 0..2. Only the first
  // ZipAESSaltLength(strength) bytes of salt are read.
  bool BeginDecrypt(std::string_view password, uint8_t strength, const uint8_t* salt,
                    const uint8_t* verifier);
  // Starts the last begun entry over from its first byte (same keys, counter 1, new HMAC),
  // in the direction of that Begin. False when no keys are held.
  bool RestartEntry();
  // Finish with the 10-byte code.
  bool FinishEntry(uint8_t* code) { return Finish(code, ZipAESMACLength); }
  // Ends the entry for good: derived keys, key schedule, HMAC state and counter are wiped;
  // Mode := cmNone and RestartEntry answers false until the next Begin.
  void EndEntry() noexcept;
  // True while any key material of an entry is held.
  bool HoldsKeys() const noexcept;

 private:
  void SetupKeys(std::string_view password, uint8_t strength, const uint8_t* salt,
                 uint8_t* verifier);
  void InitFromDerived();
  void WipeKeys() noexcept;

  TQZRandomSource fRandomSource;
  bool fRandomReady = false;
  uint8_t fDerived[2 * 32 + 2] = {};  // kept for RestartEntry, wiped when no longer needed
  uint8_t fKeyLength = 0;             // 0: no keys held
  TQZCryptMode fEntryMode = cmNone;
};

// Module routines.
struct QZ_ZipCrypt {
  // The strength code for new entries: 2 (AES-256) for every password length.
  static uint8_t ChooseStrength(size_t passwordLength) noexcept;
  // Adds 1 to the little-endian 64-bit counter in bytes 0..7; bytes 8..15 are never touched.
  static void IncrementCounter(uint8_t* counter) noexcept;

  // Byte-string checks (lengths are taken from the view; no terminating zero is looked at).
  static bool HasNonAsciiChars(std::string_view bytes) noexcept;
  // 0: no multibyte sequence; 1: a valid run with one (a cut sequence at the end counts when
  // acceptCut); 2: invalid.
  static int ScanUTF8Run(const uint8_t* bytes, int64_t count, bool acceptCut) noexcept;
  // 0: ASCII only; 1: valid UTF-8 from the first high byte on; 2: anything else.
  static int ClassifyText(std::string_view bytes) noexcept;
  static bool IsUTF8Text(std::string_view bytes) noexcept { return ClassifyText(bytes) == 1; }

  // zlib memory callbacks (alloc_func / free_func; the opaque pointer is not used; no block
  // for a product of 0).
  static void* ZAlloc(void* opaque, unsigned items, unsigned size);
  static void ZFree(void* opaque, void* block);
  // The allocator behind ZAlloc (malloc by default); answers the one it replaces. For tests
  // that need zlib to run out of memory; nullptr restores the default.
  using TZAllocProc = void* (*)(size_t bytes);
  static TZAllocProc SetZAllocProc(TZAllocProc proc) noexcept;
};

// Writes one encrypted entry's stored data to dest at its current position: the salt and
// verifier at once, then the encrypted data; Commit (or Finish, or the destructor) appends the
// authentication code. The crypt (the archive's encryptor) must outlive the stream.
class TQZZipEncryptStream : public TQZPlainStream {
 public:
  TQZZipEncryptStream(TQZPlainStream* dest, TQZZipCrypt& crypt, std::string_view password);
  ~TQZZipEncryptStream() override;  // runs Finish

  uint8_t Strength() const noexcept { return fStrength; }
  // Encrypts a copy of the bytes and writes it; raises "Stream write error" on a short write
  // and "Stream already completed" after the code was written.
  int32_t Write(const void* buffer, int32_t count) override;
  // Encrypts the caller's buffer in place and writes it (no copy).
  void WriteInPlace(uint8_t* buffer, int32_t count);
  // Writes the authentication code; later calls do nothing. Raises when writing fails.
  void Commit() override;
  // Commit unless aborted; a failure is logged (the entry then fails its code check).
  void Finish() noexcept override;
  // Ends the entry without a code.
  void Abort() noexcept override { fFinished = true; }
  bool Finished() const noexcept { return fFinished; }
  // Everything written so far: salt, verifier, data (and the code once committed).
  int64_t StoredSize() const noexcept { return fStored; }

  int32_t Read(void* buffer, int32_t count) override;           // "Stream read error"
  int64_t Seek(int64_t offset, TQZSeekOrigin origin) override;  // only (0, soCurrent)
  int64_t GetSize() override { return fStored; }
  void SetSize(int64_t) override {}

 private:
  void WriteRaw(const uint8_t* data, int32_t count);
  TQZPlainStream* fDest;
  TQZZipCrypt& fCrypt;
  uint8_t fStrength = 0;
  bool fFinished = false;
  int64_t fStored = 0;
};

// Reads one encrypted entry's data from source, which stands at the start of the stored data
// (the salt). storedSize is the entry's compressed size (salt, verifier and code included).
// Raises EStackLess "Wrong password" at creation when the verifier differs, and "Data
// encryption error" for a strength outside 0..2, a stored size too small for salt, verifier
// and code, data that ends early, or a code that does not match (checked when the last byte
// has been read). Seeking to 0 restarts with fresh counter and HMAC; other moves go forward
// only. Its position is the number of data bytes delivered; its size the data length.
class TQZZipDecryptStream : public TQZPlainStream {
 public:
  TQZZipDecryptStream(TQZPlainStream* source, TQZZipCrypt& crypt, std::string_view password,
                      uint8_t strength, int64_t storedSize);

  int32_t Read(void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TQZSeekOrigin origin) override;
  int64_t GetSize() override { return fDataLength; }
  void SetSize(int64_t) override {}
  int32_t Write(const void* buffer, int32_t count) override;  // "Stream write error"

  // Reads and checks the code when all data has been read and it is not checked yet; a failed
  // check raises again on every later call.
  void CheckEnd();
  bool Verified() const noexcept { return fEnd == TEnd::Verified; }

 private:
  enum class TEnd : uint8_t { Pending, Verified, Failed };
  void Restart();
  TQZPlainStream* fSource;
  TQZZipCrypt& fCrypt;
  int64_t fDataStart = 0;  // source position of the first data byte
  int64_t fDataLength = 0;
  int64_t fPosition = 0;
  TEnd fEnd = TEnd::Pending;
};

}  // namespace qz
