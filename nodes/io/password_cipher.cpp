#include "nodes/io/password_cipher.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/platform/file_system.h"
#include "core/platform/file_utils.h"
#include "core/text/strutils.h"
#include "nodes/io/des.h"
#include "storage/aes.h"
#include "storage/hash_sha.h"
#include "storage/random_bytes.h"

namespace qz {

namespace {

constexpr uint8_t kSealedMagic[4] = {'Q', 'Z', 'S', 'E'};
constexpr uint8_t kSealedVersion = 1;
constexpr size_t kKeyIdSize = 8;
constexpr size_t kHeaderSize = sizeof kSealedMagic + 1 + kKeyIdSize;
constexpr size_t kIVSize = QZ_AES::GCMIVSize;
constexpr size_t kTagSize = QZ_AES::GCMTagSize;
constexpr size_t kSealedOverhead = kHeaderSize + kIVSize + kTagSize;
// The old form is never shorter than 32 bytes (an empty value fills 32).
constexpr size_t kLegacyMinSize = 32;

// The key file: "QZSK", version 1, 32 random bytes.
constexpr uint8_t kKeyFileMagic[4] = {'Q', 'Z', 'S', 'K'};
constexpr uint8_t kKeyFileVersion = 1;
constexpr size_t kMasterSize = 32;
constexpr size_t kKeyFileSize = sizeof kKeyFileMagic + 1 + kMasterSize;

// What the sealed form uses, derived from the key file's random bytes by HMAC-SHA-256 with a
// label each: the AES key, the key of the IV derivation and the key id.
struct TSecretKey {
  uint8_t Encryption[32];
  uint8_t IV[32];
  uint8_t Id[kKeyIdSize];

  void Wipe() noexcept { OPENSSL_cleanse(this, sizeof *this); }
};

// Wipes a key or buffer when the scope ends.
template <class T>
struct TWipe {
  T& Value;
  ~TWipe() { OPENSSL_cleanse(&Value, sizeof Value); }
};

std::mutex gLock;
TQZSecretSettings gSettings;
std::optional<TSecretKey> gKey;

void ForgetKey() noexcept {
  if (gKey) gKey->Wipe();
  gKey.reset();
}

TSecretKey DeriveSecretKey(const uint8_t (&master)[kMasterSize]) {
  TSecretKey key;
  auto derive = [&](std::string_view label, uint8_t* out, uint32_t length) {
    QZ_HMAC::Compute(hhSHA256, master, kMasterSize, label.data(),
                     static_cast<uint32_t>(label.size()), out, length);
  };
  derive("Tavrelo secrets: encryption", key.Encryption, sizeof key.Encryption);
  derive("Tavrelo secrets: iv", key.IV, sizeof key.IV);
  derive("Tavrelo secrets: key id", key.Id, sizeof key.Id);
  return key;
}

std::string KeyFilePath(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path + "/" + std::string(kSecretKeyFileName);
}

[[noreturn]] void RaiseKeyFailed(const std::string& path, int error) {
  CreateErrorFmt(SSecretKeyFailed, {path, std::strerror(error)})->Raise();
}

// Reads the key file; false when there is none. Raises when it is there but cannot be used: a
// link or another kind of entry, another owner, access for others, another size or marker.
bool ReadKeyFile(const std::string& path, uint8_t (&master)[kMasterSize]) {
  const int fd = FileSystem().Open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    RaiseKeyFailed(path, errno == ELOOP ? EINVAL : errno);
  }
  struct Closer {
    int Fd;
    ~Closer() { FileSystem().Close(Fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) RaiseKeyFailed(path, errno);
  if (!S_ISREG(st.st_mode)) RaiseKeyFailed(path, EINVAL);
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    CreateErrorFmt(SSecretKeyUnsafe, {path})->Raise();
  uint8_t content[kKeyFileSize + 1];
  TWipe<decltype(content)> wipe{content};
  size_t done = 0;
  while (done < sizeof content) {
    const ssize_t n = FileSystem().Read(fd, content + done, sizeof content - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseKeyFailed(path, errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (done != kKeyFileSize || std::memcmp(content, kKeyFileMagic, sizeof kKeyFileMagic) != 0 ||
      content[sizeof kKeyFileMagic] != kKeyFileVersion)
    CreateErrorFmt(SSecretKeyDamaged, {path})->Raise();
  std::memcpy(master, content + sizeof kKeyFileMagic + 1, kMasterSize);
  return true;
}

// Writes a new key file through a temporary file of mode 0600 that is flushed and then put in
// place without replacing anything. When another process was first, its key is read instead.
void CreateKeyFile(const std::string& folder, const std::string& path,
                   uint8_t (&master)[kMasterSize]) {
  // The key's folder is the user's alone, as the key is.
  if (!ForcePrivateDirectory(folder)) RaiseKeyFailed(path, errno);
  uint8_t content[kKeyFileSize];
  TWipe<decltype(content)> wipe{content};
  std::memcpy(content, kKeyFileMagic, sizeof kKeyFileMagic);
  content[sizeof kKeyFileMagic] = kKeyFileVersion;
  QZ_CryptoRandom::GetRandomBytes(content + sizeof kKeyFileMagic + 1, kMasterSize);

  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string pattern = TemporaryFileTemplate(path);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = pattern;
    uint8_t random[6];
    QZ_CryptoRandom::GetRandomBytes(random, sizeof random);
    for (size_t i = 0; i < 6; ++i) temp[temp.size() - 6 + i] = kChars[random[i] % 62];
    fd = FileSystem().Open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno != EEXIST) RaiseKeyFailed(path, errno);
      continue;
    }
    if (!LockTemporaryFile(fd, temp)) {  // removed as stale before it was locked
      FileSystem().Close(fd);
      fd = -1;
    }
  }
  if (fd < 0) RaiseKeyFailed(path, EEXIST);
  bool ok = ::fchmod(fd, 0600) == 0;  // whatever the umask left
  for (size_t done = 0; ok && done < sizeof content;) {
    const ssize_t n = FileSystem().Write(fd, content + done, sizeof content - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      ok = false;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  ok = ok && FileSystem().Fsync(fd) == 0;
  int error = errno;
  if (FileSystem().Close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok) {
    TFileRules rules;
    rules.Silent = true;
    rules.Flush = true;
    ok = MoveFile(temp, path, false, rules);
    error = errno;
  }
  if (!ok) {
    FileSystem().Unlink(temp.c_str());
    if (error == EEXIST && ReadKeyFile(path, master)) return;
    RaiseKeyFailed(path, error);
  }
  std::memcpy(master, content + sizeof kKeyFileMagic + 1, kMasterSize);
}

// The secret key of the settings, read (or, with create, made) on first use and kept.
// False without one (no work folder or no key file, without create).
bool GetSecretKey(bool create, TSecretKey& key) {
  std::lock_guard g(gLock);
  if (!gKey) {
    if (gSettings.WorkFolder.empty()) {
      if (create) CreateError(SSecretsNoWorkFolder)->Raise();
      return false;
    }
    const std::string path = KeyFilePath(gSettings.WorkFolder);
    uint8_t master[kMasterSize];
    TWipe<decltype(master)> wipe{master};
    if (!ReadKeyFile(path, master)) {
      if (!create) return false;
      CreateKeyFile(gSettings.WorkFolder, path, master);
    }
    gKey = DeriveSecretKey(master);
  }
  key = *gKey;
  return true;
}

uint32_t LegacySeed() {
  std::lock_guard g(gLock);
  return gSettings.LegacyFillerSeed;
}

std::span<const uint8_t> AsBytes(std::string_view text) noexcept {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The associated data: the header, then the key text.
std::vector<uint8_t> AssociatedData(std::span<const uint8_t> header, std::string_view keyText) {
  std::vector<uint8_t> aad(header.size() + keyText.size());
  std::copy(header.begin(), header.end(), aad.begin());
  std::copy(keyText.begin(), keyText.end(), aad.begin() + static_cast<ptrdiff_t>(header.size()));
  return aad;
}

// The text of decrypted bytes: ill-formed UTF-8 (the old form read with another key text)
// becomes U+FFFD, so no malformed text goes on.
std::string TextOfBytes(std::span<const uint8_t> bytes) {
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return Utf16ToUtf8(Utf8ToUtf16(raw));
}

std::string OpenSealed(std::string_view keyText, std::span<const uint8_t> bytes) {
  TSecretKey key;
  TWipe<TSecretKey> wipe{key};
  try {
    if (!GetSecretKey(false, key)) {
      LogWarn(SSecretFromElsewhere);
      return {};
    }
  } catch (const Exception& e) {
    LogWarn(Format(SSecretKeyUnavailable, {e.Message()}));
    return {};
  }
  const std::span<const uint8_t> header = bytes.first(kHeaderSize);
  if (std::memcmp(header.data() + kHeaderSize - kKeyIdSize, key.Id, kKeyIdSize) != 0) {
    LogWarn(SSecretFromElsewhere);
    return {};
  }
  const std::span<const uint8_t> iv = bytes.subspan(kHeaderSize, kIVSize);
  const std::span<const uint8_t> cipher =
      bytes.subspan(kHeaderSize + kIVSize, bytes.size() - kSealedOverhead);
  const std::span<const uint8_t> tag = bytes.last(kTagSize);
  const std::vector<uint8_t> aad = AssociatedData(header, keyText);
  std::vector<uint8_t> plain(cipher.size());
  if (QZ_AES::DecryptGCM(key.Encryption, sizeof key.Encryption, iv.data(), aad.data(),
                         static_cast<int32_t>(aad.size()), cipher.data(), plain.data(),
                         static_cast<int32_t>(cipher.size()), tag.data()) != 0) {
    LogWarn(SSecretDoesNotOpen);
    return {};
  }
  std::string value(plain.begin(), plain.end());
  OPENSSL_cleanse(plain.data(), plain.size());
  return value;
}

}  // namespace

void ConfigureSecrets(const TQZSecretSettings& settings) {
  std::lock_guard g(gLock);
  gSettings = settings;
  ForgetKey();
}

void ConfigureProgramSecrets() { ConfigureSecrets({GetWorkDirectory()}); }

TQZSecretSettings GetSecretSettings() {
  std::lock_guard g(gLock);
  return gSettings;
}

TQZPasswordForm GetPasswordForm(std::span<const uint8_t> bytes) noexcept {
  if (bytes.empty()) return TQZPasswordForm::Empty;
  if (bytes.size() > sizeof kSealedMagic &&
      std::memcmp(bytes.data(), kSealedMagic, sizeof kSealedMagic) == 0) {
    if (bytes[sizeof kSealedMagic] != kSealedVersion) return TQZPasswordForm::Newer;
    return bytes.size() >= kSealedOverhead ? TQZPasswordForm::Sealed : TQZPasswordForm::Damaged;
  }
  return bytes.size() >= kLegacyMinSize && bytes.size() % kDESBlockSize == 0
             ? TQZPasswordForm::Legacy
             : TQZPasswordForm::Damaged;
}

std::vector<uint8_t> EncryptPassword(std::string_view keyText, std::string_view value) {
  TSecretKey key;
  TWipe<TSecretKey> wipe{key};
  GetSecretKey(true, key);
  std::vector<uint8_t> out(kSealedOverhead + value.size());
  std::memcpy(out.data(), kSealedMagic, sizeof kSealedMagic);
  out[sizeof kSealedMagic] = kSealedVersion;
  std::memcpy(out.data() + sizeof kSealedMagic + 1, key.Id, kKeyIdSize);
  // The IV: HMAC of the key text's length, the key text and the value, so that only the same
  // value under the same key text and key repeats an IV (and then all the bytes).
  uint8_t digest[32];
  TWipe<decltype(digest)> wipeDigest{digest};
  TQZHMACContext mac;
  QZ_HMAC::Start(hhSHA256, mac);
  QZ_HMAC::AddKey(key.IV, sizeof key.IV, mac);
  const uint8_t length[4] = {
      static_cast<uint8_t>(keyText.size()), static_cast<uint8_t>(keyText.size() >> 8),
      static_cast<uint8_t>(keyText.size() >> 16), static_cast<uint8_t>(keyText.size() >> 24)};
  QZ_HMAC::AddData(length, sizeof length, mac);
  QZ_HMAC::AddData(keyText.data(), static_cast<uint32_t>(keyText.size()), mac);
  QZ_HMAC::AddData(value.data(), static_cast<uint32_t>(value.size()), mac);
  QZ_HMAC::Finish(digest, sizeof digest, mac);
  uint8_t* iv = out.data() + kHeaderSize;
  std::memcpy(iv, digest, kIVSize);
  const std::vector<uint8_t> aad =
      AssociatedData(std::span<const uint8_t>(out.data(), kHeaderSize), keyText);
  const std::span<const uint8_t> plain = AsBytes(value);
  if (QZ_AES::EncryptGCM(key.Encryption, sizeof key.Encryption, iv, aad.data(),
                         static_cast<int32_t>(aad.size()), plain.data(), iv + kIVSize,
                         static_cast<int32_t>(plain.size()),
                         out.data() + out.size() - kTagSize) != 0)
    CreateError("AES-GCM encryption failed")->Raise();
  return out;
}

std::string DecryptPassword(std::string_view keyText, std::span<const uint8_t> bytes,
                            uint8_t terminator) {
  switch (GetPasswordForm(bytes)) {
    case TQZPasswordForm::Empty:
      return {};
    case TQZPasswordForm::Sealed:
      return OpenSealed(keyText, bytes);
    case TQZPasswordForm::Newer:
      LogWarn(Format(SSecretNewerForm, {static_cast<int32_t>(bytes[sizeof kSealedMagic])}));
      return {};
    case TQZPasswordForm::Legacy: {
      std::string value;
      QZ_LegacyPasswordCipher::Decrypt(keyText, bytes, terminator, LegacySeed(), value);
      return value;
    }
    case TQZPasswordForm::Damaged:
      break;
  }
  LogWarn(SSecretDamaged);
  return {};
}

std::vector<uint8_t> UpgradePassword(std::string_view keyText, std::span<const uint8_t> bytes,
                                     uint8_t terminator) {
  if (GetPasswordForm(bytes) != TQZPasswordForm::Legacy)
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  std::string value = DecryptPassword(keyText, bytes, terminator);
  std::vector<uint8_t> sealed = EncryptPassword(keyText, value);
  OPENSSL_cleanse(value.data(), value.size());
  return sealed;
}

void QZ_LegacyPasswordCipher::Fill(uint8_t* out, size_t count, uint32_t seed) noexcept {
  uint32_t x = seed;
  for (size_t i = 0; i < count; ++i) {
    x = x * 134775813u + 1u;
    out[i] = static_cast<uint8_t>(32 + ((uint64_t{x} * 222) >> 32));
  }
}

void QZ_LegacyPasswordCipher::DeriveKey(std::string_view keyText, uint8_t terminator, uint32_t seed,
                                        uint8_t (&key)[8], uint8_t (&iv)[8]) noexcept {
  uint8_t k[16];
  const size_t n = std::min<size_t>(keyText.size(), sizeof k);
  std::memcpy(k, keyText.data(), n);
  if (n < sizeof k) {
    k[n] = terminator;
    Fill(k + n + 1, sizeof k - n - 1, seed);
  }
  std::reverse(std::begin(k), std::end(k));
  std::memcpy(key, k, 8);
  std::memcpy(iv, k + 8, 8);
  OPENSSL_cleanse(k, sizeof k);
}

bool QZ_LegacyPasswordCipher::Decrypt(std::string_view keyText, std::span<const uint8_t> bytes,
                                      uint8_t terminator, uint32_t seed, std::string& value) {
  value.clear();
  if (bytes.size() % kDESBlockSize != 0) return false;
  if (bytes.empty()) return true;
  uint8_t key[8], iv[8];
  DeriveKey(keyText, terminator, seed, key, iv);
  std::vector<uint8_t> plain(bytes.size());
  const bool ok = DESCryptCBC(false, key, iv, bytes, plain);
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) CreateError(SDESUnavailable)->Raise();
  std::reverse(plain.begin(), plain.end());
  const auto end = std::find(plain.begin(), plain.end(), terminator);
  value = TextOfBytes(std::span<const uint8_t>(plain.data(), end - plain.begin()));
  OPENSSL_cleanse(plain.data(), plain.size());
  return true;
}

void FinalizeSecrets() noexcept {
  std::lock_guard g(gLock);
  ForgetKey();
}

}  // namespace qz
