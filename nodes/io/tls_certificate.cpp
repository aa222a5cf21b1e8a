/*
 * Gives the certificate struct its copy, move and destruction, all built around Clear. Both
 * assignments clear the target before they fill it, the moves also clear the source, and the
 * destructor clears whatever is left.
 */
#include "nodes/io/tls_certificate.h"

#include <openssl/crypto.h>

namespace qz {

namespace {
void Wipe(std::string& s) noexcept {
  // Overwriting has to come before clear(), which sets the size to 0 and would leave nothing to
  // overwrite.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}
}  // namespace

TQZTLSClientCertificate::TQZTLSClientCertificate(TQZTLSClientCertificate&& other) noexcept
    : CertFile(std::move(other.CertFile)),
      KeyFile(std::move(other.KeyFile)),
      CertBlob(std::move(other.CertBlob)),
      KeyBlob(std::move(other.KeyBlob)),
      CertType(std::move(other.CertType)),
      KeyType(std::move(other.KeyType)),
      KeyPassword(std::move(other.KeyPassword)) {
  other.Clear();
}

TQZTLSClientCertificate& TQZTLSClientCertificate::operator=(const TQZTLSClientCertificate& other) {
  // Without this test a self-assignment would clear the very values it is about to copy.
  if (this != &other) {
    // Wipes the old secrets first, since assigning a longer string may free the old buffer with
    // its content still in it.
    Clear();
    CertFile = other.CertFile;
    KeyFile = other.KeyFile;
    CertBlob = other.CertBlob;
    KeyBlob = other.KeyBlob;
    CertType = other.CertType;
    KeyType = other.KeyType;
    KeyPassword = other.KeyPassword;
  }
  return *this;
}

TQZTLSClientCertificate& TQZTLSClientCertificate::operator=(
    TQZTLSClientCertificate&& other) noexcept {
  if (this != &other) {
    Clear();
    CertFile = std::move(other.CertFile);
    KeyFile = std::move(other.KeyFile);
    CertBlob = std::move(other.CertBlob);
    KeyBlob = std::move(other.KeyBlob);
    CertType = std::move(other.CertType);
    KeyType = std::move(other.KeyType);
    KeyPassword = std::move(other.KeyPassword);
    other.Clear();
  }
  return *this;
}

TQZTLSClientCertificate::~TQZTLSClientCertificate() { Clear(); }

void TQZTLSClientCertificate::Clear() noexcept {
  Wipe(KeyPassword);
  Wipe(KeyBlob);
  Wipe(CertBlob);
  CertFile.clear();
  KeyFile.clear();
  CertType = "PEM";
  KeyType = "PEM";
}

}  // namespace qz
