// DES (FIPS 46-3) in CBC mode over OpenSSL's libcrypto, for reading secrets written in the old
// password form. OpenSSL 3 keeps single DES in its legacy provider: it is loaded into a library
// context of this module only, so the rest of the process keeps the default algorithms. Where
// that provider cannot be loaded, the cipher runs as triple DES with the key three times, which
// equals single DES and is in the default provider.
#pragma once

#include <cstdint>
#include <span>

namespace qz {

inline constexpr int32_t kDESBlockSize = 8;

enum class TQZDESEngine : uint8_t {
  Automatic,  // the legacy provider's DES, else the triple-DES form
  Legacy,     // the legacy provider's DES only
  TripleDES,  // triple DES with the key three times
};

// Encrypts or decrypts whole blocks in CBC mode (no padding); in and out have the same length,
// a multiple of kDESBlockSize, and may be the same buffer. The parity bits of the key are
// ignored. False when the length is not whole blocks or the engine cannot be had.
bool DESCryptCBC(bool encrypt, const uint8_t (&key)[8], const uint8_t (&iv)[8],
                 std::span<const uint8_t> in, std::span<uint8_t> out,
                 TQZDESEngine engine = TQZDESEngine::Automatic);
// True when the legacy provider's DES is available.
bool HasLegacyDES();
// Frees the module's library context and ciphers (module end).
void FinalizeDES() noexcept;

}  // namespace qz
