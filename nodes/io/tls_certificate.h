// The client certificate a TLS connection presents, as the credentials hand it to the HTTP
// sender (nodes/io/http_send.h): files (named by the caller) or bytes (the credentials read the
// files, or took them from a certificate store). The key material and its password are wiped
// with the struct.
#pragma once

#include <string>

namespace qz {

struct TQZTLSClientCertificate {
  std::string CertFile;          // PEM, DER, or PKCS#12 with CertType "P12"
  std::string KeyFile;           // PEM or DER (KeyType); empty when the certificate holds the key
  std::string CertBlob;          // the certificate (and, for "P12", the key) as bytes
  std::string KeyBlob;           // the key as bytes (KeyType); empty when CertBlob holds it
  std::string CertType = "PEM";  // "PEM", "DER" or "P12" (CURLOPT_SSLCERTTYPE)
  std::string KeyType = "PEM";   // "PEM" or "DER" (CURLOPT_SSLKEYTYPE)
  std::string KeyPassword;

  TQZTLSClientCertificate() = default;
  TQZTLSClientCertificate(const TQZTLSClientCertificate&) = default;
  TQZTLSClientCertificate(TQZTLSClientCertificate&& other) noexcept;
  TQZTLSClientCertificate& operator=(const TQZTLSClientCertificate& other);
  TQZTLSClientCertificate& operator=(TQZTLSClientCertificate&& other) noexcept;
  ~TQZTLSClientCertificate();
  bool Empty() const noexcept { return CertFile.empty() && CertBlob.empty(); }
  // Wipes the key material and the password and empties everything (the types back to PEM).
  void Clear() noexcept;
};

}  // namespace qz
