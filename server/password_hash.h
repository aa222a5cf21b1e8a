// Stored password hashes of local accounts.
//
// The form written for a new password is versioned and carries its cost:
//     PBKDF2-SHA256$<iterations>$<32 hex digits of the 16-byte salt>$<64 hex digits of the key>
// (PBKDF2-HMAC-SHA256, 600000 iterations, a random 16-byte salt). The older form, 72 upper-case
// hexadecimal digits (16 salt bytes, then SHA-1 over the password bytes and the salt), is still
// read and checked; an account that holds it is given the new form at its next successful login
// or password change. Hashes compare in constant time. An empty text means "no password".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/object.h"
#include "core/text/format.h"

namespace qz {

inline constexpr TQZMessage<0> SInvalidPasswordHash =
    "Configuration file contains invalid password hash";

inline constexpr uint32_t kPasswordHashIterations = 600000;
// The largest cost a stored hash may name (ten times the current one): a stored count beyond
// it is refused as a damaged hash, so an edited file cannot make every login of an account
// hang.
inline constexpr uint32_t kMaxPasswordHashIterations = 10 * kPasswordHashIterations;
inline constexpr std::string_view kPasswordHashPrefix = "PBKDF2-SHA256$";

// A stored hash: empty (no password), the legacy SHA-1 form, or the PBKDF2 form.
class TQZPasswordHash {
 public:
  TQZPasswordHash() = default;

  // The hash of a password with a fresh salt, in the current form.
  static TQZPasswordHash Create(std::string_view password);
  // From its stored text; raises "Configuration file contains invalid password hash" for a
  // text of neither form (a hexadecimal text that is not 36 bytes, a damaged PBKDF2 text, a
  // cost of 0 or above kMaxPasswordHashIterations), with the sender given.
  static TQZPasswordHash Parse(std::string_view stored, const TQZObject* sender = nullptr);
  // The legacy form from its salt and digest (tests, files of older versions).
  static TQZPasswordHash Legacy(std::string_view password, const uint8_t (&salt)[16]);

  bool IsEmpty() const noexcept { return fText.empty(); }
  bool IsLegacy() const noexcept { return fLegacy; }
  // The legacy form, or a cost below the one new hashes get: the next successful check or
  // password change stores the current form.
  bool NeedsRehash() const noexcept {
    return !fText.empty() && (fLegacy || fIterations < Iterations());
  }
  // The stored text.
  const std::string& Text() const noexcept { return fText; }
  // Recomputes the hash of the password over the stored salt (and cost) and compares it in
  // constant time. An empty hash matches nothing.
  bool Matches(std::string_view password) const;

  // The iterations new hashes get (tests lower it; never below 1).
  static uint32_t Iterations() noexcept;
  static void SetIterations(uint32_t iterations) noexcept;

 private:
  std::string fText;
  bool fLegacy = false;
  uint32_t fIterations = 0;
};

}  // namespace qz
