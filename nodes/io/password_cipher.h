// Passwords that must be sent again later (user-name passwords, private-key passwords, tokens,
// the passwords of database connections) are kept in the configuration only as bytes of this
// module, each beside a companion text stored in plain: the key text (the user name, the key
// file's location; empty for a token).
//
// Two forms:
// - The sealed form, the only one written: AES-256-GCM under the secret key of the user
//   running the program, kept in the file kSecretKeyFileName (mode 0600) in the work folder.
//   The key text is authenticated with the value, so bytes moved under another companion text
//   do not open. The same value under the same key text and secret key gives the same bytes
//   (the IV is derived from them), so a setter can tell an unchanged password by its bytes.
//   Sealed secrets do not travel: a package opened by another user, or from another work
//   folder, reads them as empty, with a warning in the log.
// - The old form, read only: DES in CBC mode with key and IV derived from the key text, whose
//   bytes anyone who has the configuration can decrypt. It is never written; UpgradePassword
//   turns it into the sealed form.
//
// Layout of the sealed form (version 1), all lengths in bytes:
//   "QZSE" (4), version 1 (1), key id (8), IV (12), ciphertext (length of the value), tag (16)
// The associated data is the first 13 bytes followed by the key text. The old form is a
// multiple of 8 bytes, at least 32, without that marker.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/format.h"

namespace qz {

// The generator seed of the old form's filler bytes. The filler makes up the DES key of key
// texts shorter than 16 bytes, so it takes part in reading such passwords: a setting, not a
// constant, so that passwords written with another seed can be read.
inline constexpr uint32_t kLegacyPasswordFillerSeed = 0x2545F491;

struct TQZSecretSettings {
  // The folder of the secret key file (the server's work folder). Empty: nothing can be
  // sealed, and sealed bytes read as empty.
  std::string WorkFolder;
  uint32_t LegacyFillerSeed = kLegacyPasswordFillerSeed;
};

inline constexpr std::string_view kSecretKeyFileName = "Secrets.key";

// Replaces the process's settings; the secret key kept in memory is forgotten (wiped).
void ConfigureSecrets(const TQZSecretSettings& settings);
// The program's settings: its work folder (GetWorkDirectory, core/platform/file_utils.h) and
// the default seed. The library's initialisation (RegisterNodesIoModule) calls it; a caller
// with a work folder of its own calls ConfigureSecrets afterwards.
void ConfigureProgramSecrets();
TQZSecretSettings GetSecretSettings();

enum class TQZPasswordForm : uint8_t {
  Empty,    // no bytes
  Sealed,   // the sealed form of a known version
  Newer,    // the sealed marker with a version this program does not know
  Legacy,   // whole DES blocks, at least 32 bytes, without the sealed marker
  Damaged,  // neither
};
TQZPasswordForm GetPasswordForm(std::span<const uint8_t> bytes) noexcept;

// The sealed form of value under keyText. Makes the secret key file when there is none yet.
// Raises EQZException when there is no work folder (SSecretsNoWorkFolder) or the key file
// cannot be used (the SSecretKey... messages below).
std::vector<uint8_t> EncryptPassword(std::string_view keyText, std::string_view value);
// The value of bytes of either form. Empty bytes give "". The old form is cut before the
// first terminator byte (every caller passes 0) and never fails: another key text gives
// another text. Sealed bytes that cannot be opened here (another user's or work folder's key,
// another key text, changed bytes, a newer version, an unusable key file) give "" and a
// warning in the log; so do bytes of neither form.
std::string DecryptPassword(std::string_view keyText, std::span<const uint8_t> bytes,
                            uint8_t terminator = 0);
// Sealed bytes for bytes of the old form (decrypted, then sealed); any other bytes come back
// as they are.
std::vector<uint8_t> UpgradePassword(std::string_view keyText, std::span<const uint8_t> bytes,
                                     uint8_t terminator = 0);

// The old form's parts, for reading (and for the tests that write it).
struct QZ_LegacyPasswordCipher {
  // count filler bytes (32 to 253) from the generator restarted at seed: the Borland linear
  // congruential generator x := x * 134775813 + 1 (mod 2^32), each byte 32 + (x * 222) >> 32.
  static void Fill(uint8_t* out, size_t count, uint32_t seed) noexcept;
  // The key text's UTF-8 bytes cut or made up to 16 (the terminator, then filler), reversed:
  // bytes 0-7 are the DES key, 8-15 the IV.
  static void DeriveKey(std::string_view keyText, uint8_t terminator, uint32_t seed,
                        uint8_t (&key)[8], uint8_t (&iv)[8]) noexcept;
  // DES-CBC decryption, reversed, cut before the first terminator byte. False when the bytes
  // are not whole blocks; raises when no DES engine can be had.
  static bool Decrypt(std::string_view keyText, std::span<const uint8_t> bytes, uint8_t terminator,
                      uint32_t seed, std::string& value);
};

inline constexpr TQZMessage<0> SSecretsNoWorkFolder =
    "Passwords cannot be saved: no work folder is set for the secret key";
inline constexpr TQZMessage<1> SSecretKeyUnsafe =
    "The secret key file \"%s\" can be read or changed by other users";
inline constexpr TQZMessage<1> SSecretKeyDamaged = "The secret key file \"%s\" is damaged";
inline constexpr TQZMessage<2> SSecretKeyFailed = "The secret key file \"%s\" cannot be used: %s";
inline constexpr TQZMessage<0> SDESUnavailable = "DES is not available in the OpenSSL library";
// Warnings of DecryptPassword.
inline constexpr TQZMessage<0> SSecretFromElsewhere =
    "A saved password was sealed for another user or work folder and is read as empty; enter "
    "it again";
inline constexpr TQZMessage<0> SSecretDoesNotOpen =
    "A saved password does not match its companion value or was changed, and is read as empty; "
    "enter it again";
inline constexpr TQZMessage<1> SSecretNewerForm =
    "A saved password was written in a newer form (version %d) and is read as empty";
inline constexpr TQZMessage<0> SSecretDamaged =
    "A saved password is damaged and is read as empty; enter it again";
inline constexpr TQZMessage<1> SSecretKeyUnavailable = "A saved password is read as empty: %s";

// Wipes and forgets the secret key kept in memory (module end).
void FinalizeSecrets() noexcept;

}  // namespace qz
