#include "server/password_hash.h"

#include <openssl/crypto.h>

#include <atomic>
#include <charconv>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/text/strutils.h"
#include "storage/hash_sha.h"
#include "storage/random_bytes.h"

namespace qz {

namespace {

constexpr size_t kSaltSize = 16;
constexpr size_t kKeySize = 32;
constexpr size_t kLegacyDigestSize = 20;

std::atomic<uint32_t> gIterations{kPasswordHashIterations};

[[noreturn]] void RaiseInvalidHash(const TQZObject* sender = nullptr) {
  (sender ? CreateSenderError(sender, SInvalidPasswordHash.Text())
          : CreateError(SInvalidPasswordHash.Text()))
      ->Raise();
}

bool IsUpperHex(std::string_view text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::vector<uint8_t> HexOf(std::string_view text, const TQZObject* sender) {
  if (!IsUpperHex(text) || text.size() % 2 != 0) RaiseInvalidHash(sender);
  return HexToBytes(text);
}

std::vector<uint8_t> Derive(std::string_view password, const uint8_t* salt, uint32_t iterations) {
  std::vector<uint8_t> key(kKeySize);
  if (!QZ_HMAC::PBKDF2Derive(password.data(), static_cast<uint32_t>(password.size()), salt,
                             kSaltSize, iterations, key.data(), kKeySize, hhSHA256))
    CreateError("Failed to compute the password hash")->Raise();
  return key;
}

std::vector<uint8_t> LegacyDigest(std::string_view password, const uint8_t* salt) {
  std::string data(password);
  data.append(reinterpret_cast<const char*>(salt), kSaltSize);
  std::vector<uint8_t> digest(kLegacyDigestSize);
  QZ_SHA1::Hash(digest.data(), data.data(), data.size());
  OPENSSL_cleanse(data.data(), data.size());
  return digest;
}

bool SameBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

uint32_t TQZPasswordHash::Iterations() noexcept { return gIterations.load(); }

void TQZPasswordHash::SetIterations(uint32_t iterations) noexcept {
  gIterations.store(iterations < 1 ? 1 : iterations);
}

TQZPasswordHash TQZPasswordHash::Create(std::string_view password) {
  uint8_t salt[kSaltSize];
  QZ_CryptoRandom::GetRandomBytes(salt, kSaltSize);
  const uint32_t iterations = Iterations();
  const std::vector<uint8_t> key = Derive(password, salt, iterations);
  TQZPasswordHash hash;
  hash.fIterations = iterations;
  hash.fText = std::string(kPasswordHashPrefix) + std::to_string(iterations) + "$" +
               BytesToHex(std::vector<uint8_t>(salt, salt + kSaltSize)) + "$" + BytesToHex(key);
  return hash;
}

TQZPasswordHash TQZPasswordHash::Legacy(std::string_view password, const uint8_t (&salt)[16]) {
  std::vector<uint8_t> bytes(salt, salt + kSaltSize);
  const std::vector<uint8_t> digest = LegacyDigest(password, salt);
  bytes.insert(bytes.end(), digest.begin(), digest.end());
  TQZPasswordHash hash;
  hash.fText = BytesToHex(bytes);
  hash.fLegacy = true;
  return hash;
}

TQZPasswordHash TQZPasswordHash::Parse(std::string_view stored, const TQZObject* sender) {
  TQZPasswordHash hash;
  if (stored.empty()) return hash;
  if (stored.starts_with(kPasswordHashPrefix)) {
    std::string_view rest = stored.substr(kPasswordHashPrefix.size());
    const size_t first = rest.find('$');
    const size_t second = first == std::string_view::npos ? first : rest.find('$', first + 1);
    if (second == std::string_view::npos) RaiseInvalidHash(sender);
    const std::string_view count = rest.substr(0, first);
    uint32_t iterations = 0;
    auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), iterations);
    if (ec != std::errc() || end != count.data() + count.size() || iterations < 1 ||
        iterations > kMaxPasswordHashIterations)
      RaiseInvalidHash(sender);
    if (HexOf(rest.substr(first + 1, second - first - 1), sender).size() != kSaltSize ||
        HexOf(rest.substr(second + 1), sender).size() != kKeySize)
      RaiseInvalidHash(sender);
    hash.fText = std::string(stored);
    hash.fIterations = iterations;
    return hash;
  }
  if (HexOf(stored, sender).size() != kSaltSize + kLegacyDigestSize) RaiseInvalidHash(sender);
  hash.fText = std::string(stored);
  hash.fLegacy = true;
  return hash;
}

bool TQZPasswordHash::Matches(std::string_view password) const {
  if (fText.empty()) return false;
  if (fLegacy) {
    const std::vector<uint8_t> bytes = HexToBytes(fText);
    const std::vector<uint8_t> stored(bytes.begin() + kSaltSize, bytes.end());
    return SameBytes(LegacyDigest(password, bytes.data()), stored);
  }
  std::string_view rest = std::string_view(fText).substr(kPasswordHashPrefix.size());
  const size_t first = rest.find('$');
  const size_t second = rest.find('$', first + 1);
  uint32_t iterations = 0;
  std::from_chars(rest.data(), rest.data() + first, iterations);
  const std::vector<uint8_t> salt = HexToBytes(rest.substr(first + 1, second - first - 1));
  const std::vector<uint8_t> key = HexToBytes(rest.substr(second + 1));
  return SameBytes(Derive(password, salt.data(), iterations), key);
}

}  // namespace qz
