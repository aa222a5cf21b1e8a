// The SSL settings of a connector that encrypts its connection: the mode and the references of
// the CA certificate, the client certificate and the private key in the owning database's file
// storage, and the key's password. The settings persist with the connector's (the password
// sealed by nodes/io/password_cipher.h under the key reference, so a password moved under
// another key reference reads empty). Before a connect, GetSSLFiles turns the references into
// the storage's local paths and checks that the key opens with its password, in memory: a
// client library that takes the password (libpq, Connector/C) gets the key's own path and the
// password; one that takes key files by path only (the ClickHouse bridge) gets the key
// decrypted into a TQZDecryptedKeyFile for the time of its open.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/published_props.h"
#include "core/base/object.h"
#include "core/base/reference.h"
#include "core/text/format.h"
#include "nodes/io/db/db_types.h"

namespace qz {

inline constexpr TQZMessage<0> SNoFileStorageReference = "No reference to file storage";
inline constexpr TQZMessage<1> SSSLFileNotFound = "\"%s\" file not found";
inline constexpr TQZMessage<1> SSSLFileUnavailable = "\"%s\" file unavailable";
inline constexpr TQZMessage<0> SErrorDecryptingPrivateKey = "Error decrypting private key";

// The local files a client library opens, and the key's password.
struct TQZSSLFiles {
  std::string CA, Cert, Key, KeyPassword;
};

// The settings' table (ssl_settings.cpp) gives their keys, their defaults, their scheme and their
// load and save. The connector that owns them holds them as a member and ends them with itself.
class TQZDBSSLConfigurator : public TQZObject {
  QZ_CLASS(TQZDBSSLConfigurator, TQZObject)
  QZ_PUBLISHED(TQZDBSSLConfigurator)

 public:
  TQZDBSSLConfigurator() { InitPublishedDefaults(this); }  // the table's defaults
  ~TQZDBSSLConfigurator() override = default;

  // Fired for every changed setting.
  std::function<void()> OnChange;
  // The local path of a reference in the owner's file storage.
  std::function<TQZStorageLookup(std::string_view reference, std::string& path)> ResolveFile;

  bool UseSSL() const noexcept { return fMode != smDisabled; }
  // On from smDisabled gives smRequire; off gives smDisabled; the same value changes nothing.
  void SetUseSSL(bool value);
  TQZSSLMode SSLMode() const noexcept { return fMode; }
  void SetSSLMode(TQZSSLMode value);
  const std::string& SSLCA() const noexcept { return fCA; }
  void SetSSLCA(std::string value);
  const std::string& SSLCert() const noexcept { return fCert; }
  void SetSSLCert(std::string value);
  const std::string& SSLKey() const noexcept { return fKey; }
  void SetSSLKey(std::string value);
  // Never handed back: "".
  std::string SSLKeyPassword() const { return {}; }
  void SetSSLKeyPassword(std::string value);
  bool HasKeyPassword() const noexcept { return !fKeyPassword.empty(); }

  // The local paths of the three references (empty for none) and the password. Raises
  // "No reference to file storage", "\"%s\" file not found", "\"%s\" file unavailable", and
  // "Error decrypting private key" when the key with its password is not a PEM private key.
  TQZSSLFiles GetSSLFiles() const;

  // The stored settings (the table in ssl_settings.cpp; a connector's table holds them as an
  // inline element, InlinePart): SSLMode, SSLCA, SSLCert, SSLKey, and SSLKeyPassword (sealed
  // under the key reference) only when there is a password. UseSSL is declared, never stored:
  // SSLMode says it. A mode the settings do not know loads as smDisabled.
  //
  // The table's accessors of the password: sealed under the key reference (none without a
  // password), and opened under the key reference loaded before it.
  std::optional<std::vector<uint8_t>> SealedKeyPassword() const;
  void UnsealKeyPassword(std::span<const uint8_t> sealed);

 private:
  void Changed() {
    if (OnChange) OnChange();
  }
  TQZSSLMode fMode{};
  std::string fCA, fCert, fKey, fKeyPassword;
};

// Opens a PEM private key in memory with the password; raises "Error decrypting private key".
void CheckPrivateKey(const std::string& path, const std::string& password);

// A password-protected private key decrypted for a client library that takes key files by path
// and no password: the key written as an unencrypted PEM file readable by its owner only (0600)
// in a folder of its own (0700) under the temporary folder. Remove (and the destructor) delete
// both; the caller removes it as soon as the library has read the key.
class TQZDecryptedKeyFile {
 public:
  TQZDecryptedKeyFile() = default;
  ~TQZDecryptedKeyFile() { Remove(); }
  TQZDecryptedKeyFile(const TQZDecryptedKeyFile&) = delete;
  TQZDecryptedKeyFile& operator=(const TQZDecryptedKeyFile&) = delete;

  // The decrypted key's path; raises "Error decrypting private key" (nothing is left then).
  const std::string& Write(const std::string& path, const std::string& password);
  const std::string& Path() const noexcept { return fPath; }
  const std::string& Folder() const noexcept { return fFolder; }
  void Remove() noexcept;

 private:
  std::string fFolder, fPath;
};

}  // namespace qz
