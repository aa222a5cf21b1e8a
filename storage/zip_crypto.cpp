/*
 * Encrypts, decrypts and authenticates single ZIP entries chunk by chunk in place, and tests byte
 * strings for ASCII and UTF-8. A Begin call derives the keys from password and salt into fDerived,
 * and the counter, key schedule and HMAC are set up from there. Update then runs chunks through
 * cipher and HMAC, and Finish makes or compares the code and sets the mode to cmNone. The two
 * stream classes drive a borrowed TQZZipCrypt through this order and handle the bytes around the
 * data. That crypt holds one entry at a time, so the streams test its mode before they use it.
 */
#include "storage/zip_crypto.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/log/log.h"

namespace qz {

namespace {

// Being noreturn lets functions with a result end in this call, as the refusing Read and Write
// overrides do.
[[noreturn]] void RaiseBase(std::string_view message) {
  CreateErrorOfClass(message, ExceptClassOf<Exception>)->Raise();
}

[[noreturn]] void RaiseWrongPassword() {
  CreateErrorOfClass(SWrongPassword, ExceptClassOf<EStackLess>)->Raise();
}

constexpr int32_t EncryptChunk = 65536;
constexpr int32_t SkipChunk = 8192;

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZCustomCrypt and descendants

void TQZCustomCrypt::Update(uint8_t* data, uint32_t length) {
  switch (fMode) {
    case cmEncrypt:
      EncryptData(data, length);
      break;
    case cmDecrypt:
      DecryptData(data, length);
      break;
    case cmNone:
      break;
  }
}

bool TQZCustomCrypt::Finish(uint8_t* code, uint32_t length) {
  bool result = true;
  if (fMode == cmEncrypt)
    GetMAC(code, length);
  else if (fMode == cmDecrypt)
    result = VerifyMAC(code, length);
  // Cleared on a mismatch too, so an entry gets one Finish. A second call would answer true
  // without comparing anything, which is why the streams test Mode first.
  fMode = cmNone;
  return result;
}

// The HMAC covers the encrypted bytes, so it has to run after the cipher has overwritten data.
void TQZCustomCrypt::EncryptData(uint8_t* data, uint32_t length) {
  CryptData(data, length);
  AuthData(data, length);
}

// The reverse order of EncryptData: the cipher works in place, so the HMAC must see the encrypted
// bytes before they are gone.
void TQZCustomCrypt::DecryptData(uint8_t* data, uint32_t length) {
  AuthData(data, length);
  CryptData(data, length);
}

void TQZCryptHMAC::InitHMAC(const uint8_t* key, uint32_t keyLength, TQZHMACHash kind) {
  QZ_HMAC::Start(kind, fHMAC);
  QZ_HMAC::AddKey(key, keyLength, fHMAC);
}

void TQZCryptHMAC::AuthData(const uint8_t* data, uint32_t length) {
  QZ_HMAC::AddData(data, length, fHMAC);
}

void TQZCryptHMAC::GetMAC(uint8_t* code, uint32_t length) { QZ_HMAC::Finish(code, length, fHMAC); }

bool TQZCryptHMAC::VerifyMAC(const uint8_t* code, uint32_t length) {
  uint8_t expected[64] = {};
  // A code longer than the buffer counts as a mismatch, and the HMAC is then left unfinished.
  if (length > sizeof expected) return false;
  QZ_HMAC::Finish(expected, length, fHMAC);
  const bool equal = CRYPTO_memcmp(expected, code, length) == 0;
  // The computed code is the valid one for this data, so it does not stay on the stack.
  OPENSSL_cleanse(expected, sizeof expected);
  return equal;
}

TQZCryptAES_HMAC::~TQZCryptAES_HMAC() { fKeySchedule.Clear(); }

int TQZCryptAES_HMAC::InitAES(const uint8_t* key, uint32_t keyLength) {
  return QZ_AES::SetEncryptKey(key, keyLength, fKeySchedule);
}

TQZCryptAES_CTR_HMAC::~TQZCryptAES_CTR_HMAC() { OPENSSL_cleanse(fCounter, sizeof fCounter); }

int TQZCryptAES_CTR_HMAC::InitCTR(const uint8_t* key, uint32_t keyLength,
                                  TQZAESIncrementProc increment, const uint8_t* counter,
                                  bool incrementFirst) {
  const int result = InitAES(key, keyLength);
  if (counter)
    std::memcpy(fCounter, counter, sizeof fCounter);
  else
    std::memset(fCounter, 0, sizeof fCounter);
  fIncrement = increment;
  if (incrementFirst && fIncrement) fIncrement(fCounter);
  return result;
}

void TQZCryptAES_CTR_HMAC::CryptData(uint8_t* data, uint32_t length) {
  // CryptCTR takes a signed 32-bit length, and a larger uint32_t would turn negative in the cast.
  // 3,000,000,000 bytes go as 1,073,741,824 twice, then 852,516,352; fCounter carries on between
  // the steps.
  constexpr uint32_t MaxStep = 1u << 30;
  while (length > 0) {
    const uint32_t step = std::min(length, MaxStep);
    QZ_AES::CryptCTR(data, data, static_cast<int32_t>(step), fCounter, fIncrement, fKeySchedule);
    data += step;
    length -= step;
  }
}

// ---------------------------------------------------------------------------------------
// TQZZipCrypt

TQZZipCrypt::~TQZZipCrypt() {
  WipeKeys();
  // The source exists only if BeginEncrypt has run, so a crypt used just for reading has nothing
  // to release.
  if (fRandomReady) QZ_CryptoRandom::ReleaseRandomSource(fRandomSource);
  fRandomReady = false;
}

// Forgets what RestartEntry needs, but leaves fMode, the key schedule and the HMAC alone; EndEntry
// clears those as well.
void TQZZipCrypt::WipeKeys() noexcept {
  OPENSSL_cleanse(fDerived, sizeof fDerived);
  fKeyLength = 0;
  fEntryMode = cmNone;
}

// Rebuilds cipher and HMAC from the kept bytes, laid out as AES key, HMAC key, verifier. With a
// 32-byte key these are bytes 0..31, 32..63 and 64..65. The zero counter is incremented once, so
// it begins as 01 00 00 and so on. The caller sets fMode.
void TQZZipCrypt::InitFromDerived() {
  InitCTR(fDerived, fKeyLength, &QZ_AES::IncrementLittleEndian64, nullptr, true);
  InitHMAC(fDerived + fKeyLength, fKeyLength, hhSHA1);
}

void TQZZipCrypt::SetupKeys(std::string_view password, uint8_t strength, const uint8_t* salt,
                            uint8_t* verifier) {
  const uint32_t keyLength = ZipAESKeyLength(strength);
  // Derived into a local first, so a failed derivation leaves the previous entry's keys as they
  // were. Strength 2 needs 2 * 32 + 2 = 66 bytes, which fills the array exactly; strength 0 needs
  // 34.
  uint8_t derived[sizeof fDerived];
  if (!QZ_HMAC::PBKDF2DeriveSHA1(password.data(), static_cast<uint32_t>(password.size()), salt,
                                 ZipAESSaltLength(strength), ZipAESIterations, derived,
                                 2 * keyLength + 2)) {
    OPENSSL_cleanse(derived, sizeof derived);
    RaiseBase(SDataEncryptionError);
  }
  verifier[0] = derived[2 * keyLength];
  verifier[1] = derived[2 * keyLength + 1];
  WipeKeys();
  std::memcpy(fDerived, derived, sizeof derived);
  OPENSSL_cleanse(derived, sizeof derived);
  fKeyLength = static_cast<uint8_t>(keyLength);
}

void TQZZipCrypt::BeginEncrypt(std::string_view password, uint8_t& strength,
                               std::span<uint8_t, ZipAESMaxSaltLength> salt,
                               std::span<uint8_t, ZipAESVerifierLength> verifier) {
  strength = QZ_ZipCrypt::ChooseStrength(password.size());
  // Set up at the first encrypted entry and kept for later ones.
  if (!fRandomReady) {
    QZ_CryptoRandom::InitRandomSource(fRandomSource, true);
    fRandomReady = true;
  }
  // The counter starts at 1 for every entry, so the same password with a repeated salt would give
  // the same key stream. The salt must be filled before SetupKeys reads it.
  QZ_CryptoRandom::FillRandom(fRandomSource, salt.data(),
                              static_cast<int32_t>(ZipAESSaltLength(strength)));
  SetupKeys(password, strength, salt.data(), verifier.data());
  InitFromDerived();
  // Has to follow SetupKeys, whose WipeKeys resets fEntryMode. fEntryMode keeps the direction
  // after Finish has cleared fMode.
  fEntryMode = fMode = cmEncrypt;
}

bool TQZZipCrypt::BeginDecrypt(std::string_view password, uint8_t strength, const uint8_t* salt,
                               const uint8_t* verifier) {
  if (strength > ZipAESMaxStrength) return false;
  // Derive aside first: a wrong password leaves the current state as it was.
  const uint32_t keyLength = ZipAESKeyLength(strength);
  uint8_t derived[sizeof fDerived];
  if (!QZ_HMAC::PBKDF2DeriveSHA1(password.data(), static_cast<uint32_t>(password.size()), salt,
                                 ZipAESSaltLength(strength), ZipAESIterations, derived,
                                 2 * keyLength + 2)) {
    OPENSSL_cleanse(derived, sizeof derived);
    return false;
  }
  // Two bytes let about one wrong password in 65,536 through; such a case shows up only when the
  // authentication code is compared at the end.
  const bool match = CRYPTO_memcmp(derived + 2 * keyLength, verifier, ZipAESVerifierLength) == 0;
  if (match) {
    WipeKeys();
    std::memcpy(fDerived, derived, sizeof derived);
    fKeyLength = static_cast<uint8_t>(keyLength);
    InitFromDerived();
    fEntryMode = fMode = cmDecrypt;
  }
  OPENSSL_cleanse(derived, sizeof derived);
  return match;
}

// FinishEntry keeps the derived keys so that the entry can be restarted; this call gives that up.
void TQZZipCrypt::EndEntry() noexcept {
  WipeKeys();
  fKeySchedule.Clear();
  fHMAC.Clear();
  OPENSSL_cleanse(fCounter, sizeof fCounter);
  fMode = cmNone;
}

// The schedule and the HMAC are asked as well, because WipeKeys clears only the derived bytes.
bool TQZZipCrypt::HoldsKeys() const noexcept {
  return fKeyLength != 0 || fKeySchedule.Info[0] != 0 || fHMAC.Started();
}

// Also works after FinishEntry, since fDerived and fEntryMode outlast fMode.
bool TQZZipCrypt::RestartEntry() {
  if (fKeyLength == 0 || fEntryMode == cmNone) return false;
  InitFromDerived();
  fMode = fEntryMode;
  return true;
}

// ---------------------------------------------------------------------------------------
// Module routines

uint8_t QZ_ZipCrypt::ChooseStrength(size_t /*passwordLength*/) noexcept { return 2; }

void QZ_ZipCrypt::IncrementCounter(uint8_t* counter) noexcept {
  QZ_AES::IncrementLittleEndian64(counter);
}

bool QZ_ZipCrypt::HasNonAsciiChars(std::string_view bytes) noexcept {
  const char* p = bytes.data();
  size_t n = bytes.size();
  // Tests eight bytes at once: the mask holds the top bit of each byte, so byte order does not
  // matter. memcpy allows any alignment. Eleven bytes take one word and then three single steps.
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080ull) return true;
  }
  for (; n > 0; ++p, --n)
    if (static_cast<uint8_t>(*p) & 0x80) return true;
  return false;
}

int QZ_ZipCrypt::ScanUTF8Run(const uint8_t* bytes, int64_t count, bool acceptCut) noexcept {
  // Continuation bytes still due for the current sequence.
  int expected = 0;
  bool multibyte = false;
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    // Tested before the lead bytes, so an ASCII or lead byte inside an unfinished sequence makes
    // the run invalid.
    if (expected > 0) {
      if ((b & 0xC0) != 0x80) return 2;
      --expected;
      multibyte = true;
    } else if ((b & 0xC0) == 0x80) {
      return 2;
    } else if (b >= 0xFC) {
      expected = 5;
    } else if (b >= 0xF8) {
      expected = 4;
    } else if (b >= 0xF0) {
      expected = 3;
    } else if (b >= 0xE0) {
      expected = 2;
    } else if (b >= 0xC0) {
      expected = 1;
    }
  }
  // For E2 82 one byte is still due at the end: the answer is 1 with acceptCut and 0 without it,
  // not 2.
  return multibyte && (expected == 0 || acceptCut) ? 1 : 0;
}

int QZ_ZipCrypt::ClassifyText(std::string_view bytes) noexcept {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto* end = data + bytes.size();
  const auto* first = std::find_if(data, end, [](uint8_t b) { return b >= 0x80; });
  if (first == end) return 0;
  // The run starts at a high byte, so a 0 here can only mean a sequence cut off at the end, and it
  // becomes 2. 61 C3 A9 gives 1, while 61 C3 gives 2.
  return ScanUTF8Run(first, end - first, false) == 1 ? 1 : 2;
}

namespace {
void* DefaultZAlloc(size_t bytes) { return std::malloc(bytes); }
// Atomic, so the allocator can be swapped while other threads allocate. ZFree uses std::free
// whatever is installed, so a replacement must return blocks that free accepts.
std::atomic<QZ_ZipCrypt::TZAllocProc> gZAlloc{&DefaultZAlloc};
}  // namespace

void* QZ_ZipCrypt::ZAlloc(void* /*opaque*/, unsigned items, unsigned size) {
  // Multiplied in 64 bits: 65,536 items of 65,536 bytes would wrap to 0 in 32 bits.
  const uint64_t bytes = uint64_t{static_cast<uint32_t>(items)} * static_cast<uint32_t>(size);
  if (bytes == 0) return nullptr;
  return gZAlloc.load()(static_cast<size_t>(bytes));
}

QZ_ZipCrypt::TZAllocProc QZ_ZipCrypt::SetZAllocProc(TZAllocProc proc) noexcept {
  return gZAlloc.exchange(proc ? proc : &DefaultZAlloc);
}

void QZ_ZipCrypt::ZFree(void* /*opaque*/, void* block) { std::free(block); }

// ---------------------------------------------------------------------------------------
// TQZZipEncryptStream

TQZZipEncryptStream::TQZZipEncryptStream(TQZPlainStream* dest, TQZZipCrypt& crypt,
                                         std::string_view password)
    : fDest(dest), fCrypt(crypt) {
  uint8_t salt[ZipAESMaxSaltLength];
  uint8_t verifier[ZipAESVerifierLength];
  fCrypt.BeginEncrypt(password, fStrength, salt, verifier);
  // If this raises, the object was never completed, so its destructor and Finish do not run.
  WriteRaw(salt, static_cast<int32_t>(ZipAESSaltLength(fStrength)));
  WriteRaw(verifier, ZipAESVerifierLength);
}

TQZZipEncryptStream::~TQZZipEncryptStream() { TQZZipEncryptStream::Finish(); }

void TQZZipEncryptStream::Finish() noexcept {
  if (fFinished) return;
  try {
    Commit();
  } catch (const std::exception& e) {
    // Building the message or logging may throw too, and an exception leaving a noexcept function
    // ends the program.
    try {
      LogError(std::string("Failed to finish an encrypted entry: ") + e.what());
    } catch (...) {
    }
  }
}

void TQZZipEncryptStream::WriteRaw(const uint8_t* data, int32_t count) {
  if (count <= 0) return;
  if (fDest->Write(data, count) != count) RaiseBase("Stream write error");
  // Counted only after a full write.
  fStored += count;
}

void TQZZipEncryptStream::WriteInPlace(uint8_t* buffer, int32_t count) {
  if (fFinished) RaiseBase("Stream already completed");
  // In cmNone Update changes nothing, so without this test the plain bytes would be written.
  if (fCrypt.Mode() != cmEncrypt) RaiseBase(SDataEncryptionError);
  if (count <= 0) return;
  fCrypt.Update(buffer, static_cast<uint32_t>(count));
  WriteRaw(buffer, count);
}

int32_t TQZZipEncryptStream::Write(const void* buffer, int32_t count) {
  if (fFinished) RaiseBase("Stream already completed");
  if (count <= 0) return 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  // The cipher overwrites its input and the caller's buffer is const, hence the copy. 150,000
  // bytes go out as 65,536, 65,536 and 18,928.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min(count, EncryptChunk)));
  for (int32_t done = 0; done < count;) {
    const int32_t n = std::min<int32_t>(count - done, static_cast<int32_t>(chunk.size()));
    std::memcpy(chunk.data(), in + done, static_cast<size_t>(n));
    WriteInPlace(chunk.data(), n);
    done += n;
  }
  return count;
}

void TQZZipEncryptStream::Commit() {
  if (fFinished) return;
  // In any other mode FinishEntry would not fill code.
  if (fCrypt.Mode() != cmEncrypt) RaiseBase(SDataEncryptionError);
  uint8_t code[ZipAESMACLength];
  fCrypt.FinishEntry(code);
  // Set before the write: the HMAC is already used up, so if the write fails, the destructor must
  // not try to commit again.
  fFinished = true;
  WriteRaw(code, ZipAESMACLength);
}

int32_t TQZZipEncryptStream::Read(void* /*buffer*/, int32_t /*count*/) {
  RaiseBase("Stream read error");
}

// Serves only to ask for the position, which counts salt and verifier: 100 data bytes at strength
// 2 give 118.
int64_t TQZZipEncryptStream::Seek(int64_t offset, TQZSeekOrigin origin) {
  if (offset != 0 || origin != soCurrent) RaiseBase("Failed to move along the data stream");
  return fStored;
}

// ---------------------------------------------------------------------------------------
// TQZZipDecryptStream

TQZZipDecryptStream::TQZZipDecryptStream(TQZPlainStream* source, TQZZipCrypt& crypt,
                                         std::string_view password, uint8_t strength,
                                         int64_t storedSize)
    : fSource(source), fCrypt(crypt) {
  // The strength is tested first because the overhead of an invalid code comes out as just 12.
  if (strength > ZipAESMaxStrength || storedSize < ZipAESOverhead(strength))
    RaiseBase(SDataEncryptionError);
  const auto header = static_cast<int32_t>(ZipAESSaltLength(strength) + ZipAESVerifierLength);
  uint8_t stored[ZipAESMaxSaltLength + ZipAESVerifierLength];
  if (fSource->Read(stored, header) != header) RaiseBase(SDataEncryptionError);
  if (!fCrypt.BeginDecrypt(password, strength, stored, stored + ZipAESSaltLength(strength)))
    RaiseWrongPassword();
  fDataStart = fSource->GetPosition();
  // At strength 2 the overhead is 16 + 2 + 10 = 28, so a stored size of 128 leaves 100 data bytes.
  fDataLength = storedSize - ZipAESOverhead(strength);
  // An empty entry is already at its end, so a bad code raises from the constructor.
  if (fDataLength == 0) CheckEnd();
}

void TQZZipDecryptStream::CheckEnd() {
  if (fEnd == TEnd::Verified || fPosition < fDataLength) return;
  if (fEnd == TEnd::Failed) RaiseBase(SDataEncryptionError);
  uint8_t code[ZipAESMACLength];
  // The order matters: FinishEntry answers true in cmNone, so the mode is tested first, and a
  // short read must stop before code is compared.
  const bool ok = fCrypt.Mode() == cmDecrypt &&
                  fSource->Read(code, ZipAESMACLength) == static_cast<int32_t>(ZipAESMACLength) &&
                  fCrypt.FinishEntry(code);
  // Stored before raising, so later calls fail without reading the source again.
  fEnd = ok ? TEnd::Verified : TEnd::Failed;
  if (!ok) RaiseBase(SDataEncryptionError);
}

int32_t TQZZipDecryptStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const int64_t remaining = fDataLength - fPosition;
  if (remaining <= 0) {
    CheckEnd();
    return 0;
  }
  // The shared encryptor must still be on this entry; never hand out bytes decrypted with
  // another entry's keys or counter.
  if (fCrypt.Mode() != cmDecrypt) RaiseBase(SDataEncryptionError);
  // Stops at the end of the data, so the authentication code after it is never decrypted: a
  // request for 100 with 40 left reads 40.
  const auto want = static_cast<int32_t>(std::min<int64_t>(count, remaining));
  auto* out = static_cast<uint8_t*>(buffer);
  const int32_t got = fSource->Read(out, want);
  if (got <= 0) RaiseBase(SDataEncryptionError);  // the stored data ends early
  // Uses got, not want, since the source may deliver less.
  fCrypt.Update(out, static_cast<uint32_t>(got));
  fPosition += got;
  // Checked in the call that delivers the last byte, so a caller who stops there still gets the
  // check. Earlier chunks were handed out before the code was compared.
  if (fPosition == fDataLength) CheckEnd();
  return got;
}

void TQZZipDecryptStream::Restart() {
  fSource->SetPosition(fDataStart);
  // The mode is tested as well, because the shared crypt may since have begun an entry for
  // writing, which RestartEntry would restart in that direction.
  if (!fCrypt.RestartEntry() || fCrypt.Mode() != cmDecrypt) RaiseBase(SDataEncryptionError);
  fPosition = 0;
  // The code is read and compared again after a restart, even if it failed before.
  fEnd = TEnd::Pending;
  if (fDataLength == 0) CheckEnd();
}

int64_t TQZZipDecryptStream::Seek(int64_t offset, TQZSeekOrigin origin) {
  int64_t target = -1;
  if (origin == soBeginning && offset == 0) {
    Restart();
    return 0;
  }
  if (origin == soCurrent && offset >= 0)
    target = fPosition + offset;
  else if (origin == soBeginning && offset > fPosition)
    target = offset;
  else if (origin == soEnd && offset == 0)
    target = fDataLength;
  else
    RaiseBase("It is possible to move only forward in the data stream");
  if (target > fDataLength) RaiseBase("Stream read error");
  uint8_t scratch[SkipChunk];
  // Skipping goes through Read because the HMAC and counter must take in every byte. From 1,000 to
  // 20,000 it reads 8,192, 8,192 and 2,616. Read advances or raises here, so the loop ends.
  while (fPosition < target) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(SkipChunk, target - fPosition));
    Read(scratch, n);
  }
  // The skipped bytes were decrypted into this buffer.
  OPENSSL_cleanse(scratch, sizeof scratch);
  return fPosition;
}

int32_t TQZZipDecryptStream::Write(const void* /*buffer*/, int32_t /*count*/) {
  RaiseBase("Stream write error");
}

}  // namespace qz
