/*
 * Keeps the SSL settings of a connector and turns them into what a client library can open. The
 * setters compare before they store, so a change is announced once per real change, and the
 * property table at the end saves and loads the same fields. GetSSLFiles resolves the stored
 * references to local paths through ResolveFile and tries the private key before handing anything
 * out. CheckPrivateKey and TQZDecryptedKeyFile both open keys through ReadPrivateKey; the first
 * only tests the key, the second leaves an unencrypted copy on disk until Remove.
 */
#include "nodes/io/db/ssl_settings.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "core/errors/except_utils.h"
#include "core/platform/file_utils.h"
#include "nodes/io/password_cipher.h"

namespace qz {

// Compares on or off, not the mode itself: setting true while another mode than smDisabled is
// chosen returns early and keeps that mode instead of resetting it to smRequire.
void TQZDBSSLConfigurator::SetUseSSL(bool value) {
  if (value == UseSSL()) return;
  fMode = value ? smRequire : smDisabled;
  Changed();
}

void TQZDBSSLConfigurator::SetSSLMode(TQZSSLMode value) {
  if (value == fMode) return;
  fMode = value;
  Changed();
}

// Each use defines one string setter. An equal value returns before Changed, so OnChange does not
// fire for it.
#define QZ_SSL_SETTER(Name, Field)                     \
  void TQZDBSSLConfigurator::Name(std::string value) { \
    if (value == Field) return;                        \
    Field = std::move(value);                          \
    Changed();                                         \
  }
QZ_SSL_SETTER(SetSSLCA, fCA)
QZ_SSL_SETTER(SetSSLCert, fCert)
QZ_SSL_SETTER(SetSSLKey, fKey)
QZ_SSL_SETTER(SetSSLKeyPassword, fKeyPassword)
#undef QZ_SSL_SETTER

namespace {
// The private key of a PEM file opened with the password (null when it does not open).
EVP_PKEY* ReadPrivateKey(const std::string& path, const std::string& password) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be read gives no bytes, and so ends as a null key like a wrong password
  // does.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The BIO reads straight from bytes without a copy, so the vector has to outlive it and is wiped
  // only after BIO_free.
  BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  // The password only from here: OpenSSL never asks at the terminal.
  auto give = [](char* buffer, int size, int, void* data) -> int {
    // OpenSSL takes the length from the return value, so no terminator is written: a 5-character
    // password copies 5 bytes and returns 5.
    const auto* text = static_cast<const std::string*>(data);
    const int n = static_cast<int>(std::min<size_t>(text->size(), static_cast<size_t>(size)));
    std::memcpy(buffer, text->data(), static_cast<size_t>(n));
    return n;
  };
  EVP_PKEY* key =
      bio ? PEM_read_bio_PrivateKey(bio, nullptr, give, const_cast<std::string*>(&password))
          : nullptr;
  BIO_free(bio);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  // A failed parse leaves entries in the thread's OpenSSL error queue; a later, unrelated call on
  // this thread could take them for its own.
  ERR_clear_error();
  return key;
}
}  // namespace

// Only tests that the key opens: the parsed key is freed at once and nothing is kept.
void CheckPrivateKey(const std::string& path, const std::string& password) {
  EVP_PKEY* key = ReadPrivateKey(path, password);
  if (!key) EQZException(std::string(SErrorDecryptingPrivateKey)).Raise();
  EVP_PKEY_free(key);
}

// Parses the key, serializes it unencrypted to memory, then copies that to a new file. The
// returned reference is to fPath, so the next Write or Remove empties it.
const std::string& TQZDecryptedKeyFile::Write(const std::string& path,
                                              const std::string& password) {
  // One object holds at most one key: a copy from an earlier Write goes first, even when the new
  // key then fails to open.
  Remove();
  EVP_PKEY* key = ReadPrivateKey(path, password);
  if (!key) EQZException(std::string(SErrorDecryptingPrivateKey)).Raise();
  BIO* out = BIO_new(BIO_s_mem());
  const bool written =
      out && PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  EVP_PKEY_free(key);
  // data points into the BIO's own buffer, so the BIO must live until the write loop has finished.
  char* data = nullptr;
  const long size = written ? BIO_get_mem_data(out, &data) : 0;
  // Wipes and frees the plain key text on every way out, including the raises below. It asks the
  // BIO for its buffer again, so a partly written key is wiped too.
  struct TFree {
    BIO* Bio;
    ~TFree() {
      if (!Bio) return;
      char* d = nullptr;
      const long n = BIO_get_mem_data(Bio, &d);
      if (d && n > 0) OPENSSL_cleanse(d, static_cast<size_t>(n));
      BIO_free(Bio);
    }
  } free{out};
  ERR_clear_error();
  if (!written || size <= 0) EQZException(std::string(SErrorDecryptingPrivateKey)).Raise();
  // mkdtemp makes the folder 0700; the file is made 0600 before anything is written to it.
  std::string folder = GetTempFolder() + "tavrelo-key-XXXXXX";
  if (!::mkdtemp(folder.data()))
    EQZException(std::string(SErrorDecryptingPrivateKey) + ": " + std::strerror(errno)).Raise();
  // Recorded before the file is opened, so that Remove deletes the folder even when the open
  // fails.
  fFolder = folder;
  const std::string file = folder + "/key.pem";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0;
  if (fd >= 0) fPath = file;
  // write may take less than asked: of 1700 bytes a first call taking 1000 leaves done at 1000,
  // and the next asks for 700. An interrupted call is repeated with done unchanged.
  for (long done = 0; ok && done < size;) {
    const ssize_t n = ::write(fd, data + done, static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += n;
  }
  const int error = errno;
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (!ok) {
    Remove();
    EQZException(std::string(SErrorDecryptingPrivateKey) + ": " + std::strerror(error)).Raise();
  }
  return fPath;
}

// The file goes before the folder because rmdir only deletes an empty one. The cleared paths make
// a second call, such as the destructor's, do nothing.
void TQZDecryptedKeyFile::Remove() noexcept {
  if (!fPath.empty()) ::unlink(fPath.c_str());
  if (!fFolder.empty()) ::rmdir(fFolder.c_str());
  fPath.clear();
  fFolder.clear();
}

TQZSSLFiles TQZDBSSLConfigurator::GetSSLFiles() const {
  TQZSSLFiles files;
  std::string probe;
  // Asks with an empty reference just to learn whether there is a storage, so a missing one raises
  // even when all three references are empty. Other answers are ignored here.
  if (!ResolveFile || ResolveFile({}, probe) == TQZStorageLookup::NoStorage)
    EQZException(std::string(SNoFileStorageReference)).Raise();
  auto resolve = [&](const std::string& reference, std::string& path) {
    // An empty reference is a setting not given: its path stays empty and no error is raised.
    if (reference.empty()) return;
    switch (ResolveFile(reference, path)) {
      case TQZStorageLookup::NoStorage:
        EQZException(std::string(SNoFileStorageReference)).Raise();
      case TQZStorageLookup::NotFound:
        EQZException(Format(SSSLFileNotFound, {reference})).Raise();
      case TQZStorageLookup::Unavailable:
        EQZException(Format(SSSLFileUnavailable, {reference})).Raise();
      case TQZStorageLookup::Found:
        break;
    }
  };
  resolve(fCA, files.CA);
  resolve(fCert, files.Cert);
  resolve(fKey, files.Key);
  // The key must open with its password (none for a plain key): a key that would not open
  // fails here with one text, before the client library is asked.
  if (!files.Key.empty()) {
    CheckPrivateKey(files.Key, fKeyPassword);
    files.KeyPassword = fKeyPassword;
  }
  return files;
}

QZ_PUBLISHED_PROPERTIES(
    TQZDBSSLConfigurator,
    Prop<&TQZDBSSLConfigurator::UseSSL, &TQZDBSSLConfigurator::SetUseSSL>("UseSSL")
        .Default(false)
        .Stored(false)
        .Caption("Использовать SSL"),
    Prop<&TQZDBSSLConfigurator::SSLMode, &TQZDBSSLConfigurator::SetSSLMode>("SSLMode")
        .Default(smDisabled)
        .OutOfRangeAsDefault()
        .Caption("Использование SSL"),
    Prop<&TQZDBSSLConfigurator::SSLCA, &TQZDBSSLConfigurator::SetSSLCA>("SSLCA")
        .Default("")
        .Caption("Сертификат CA"),
    Prop<&TQZDBSSLConfigurator::SSLCert, &TQZDBSSLConfigurator::SetSSLCert>("SSLCert")
        .Default("")
        .Caption("Сертификат пользователя"),
    Prop<&TQZDBSSLConfigurator::SSLKey, &TQZDBSSLConfigurator::SetSSLKey>("SSLKey")
        .Default("")
        .Caption("Приватный ключ"),
    // After SSLKey: the password opens under the key reference the same load gives.
    Bytes<&TQZDBSSLConfigurator::SealedKeyPassword, &TQZDBSSLConfigurator::UnsealKeyPassword>(
        "SSLKeyPassword"))

std::optional<std::vector<uint8_t>> TQZDBSSLConfigurator::SealedKeyPassword() const {
  // No value, rather than a sealed empty string, stands for no password.
  if (fKeyPassword.empty()) return std::nullopt;
  // Sealed under the key reference of this moment: after SetSSLKey the next call seals the same
  // password under the new reference.
  return EncryptPassword(fKey, fKeyPassword);
}

// Needs fKey already loaded. Empty bytes clear the password without a call to DecryptPassword.
void TQZDBSSLConfigurator::UnsealKeyPassword(std::span<const uint8_t> sealed) {
  SetSSLKeyPassword(sealed.empty() ? std::string() : DecryptPassword(fKey, sealed));
}

}  // namespace qz
