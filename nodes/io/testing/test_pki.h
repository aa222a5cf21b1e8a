// Test helper: certificates and keys made at test time with the OpenSSL API (a CA, servers and
// clients it signs), written as PEM, DER and PKCS#12 with and without a password.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qz::testing {

struct TKeyFree {
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct TCertFree {
  void operator()(X509* p) const noexcept { X509_free(p); }
};
using TTestKey = std::unique_ptr<EVP_PKEY, TKeyFree>;
using TTestCert = std::unique_ptr<X509, TCertFree>;

// A certificate with its private key (and the certificate that signed it, when another).
struct TTestIdentity {
  TTestKey Key;
  TTestCert Cert;
  X509* Issuer = nullptr;  // not owned; nil for a self-signed one

  std::string CertPem() const;
  std::vector<uint8_t> CertDer() const;
  // The key as PEM (PKCS#8), encrypted with AES-256 under password when one is given.
  std::string KeyPem(std::string_view password = {}) const;
  std::vector<uint8_t> KeyDer() const;
  // The certificate, the issuer's certificate, then the key (unencrypted or under password).
  std::string BundlePem(std::string_view password = {}) const;
  // A PKCS#12 archive of key, certificate and issuer; an empty password gives an archive
  // without encryption and MAC.
  std::vector<uint8_t> Pkcs12(std::string_view password = {}) const;
  // The MD5 of the DER encoding, computed by OpenSSL's EVP digest.
  std::vector<uint8_t> DerMD5() const;
};

struct TTestCertOptions {
  std::string CommonName;
  std::string Organization = "Tavrelo Test";
  std::string Country = "RU";
  std::vector<uint8_t> Serial = {0x01};  // big-endian
  // Validity, seconds relative to now.
  int64_t NotBeforeOffset = -3600;
  int64_t NotAfterOffset = 30 * 24 * 3600;
  bool IsCA = false;
  // Subject alternative names, as OpenSSL's configuration writes them ("IP:127.0.0.1").
  std::string AltNames;
  bool ServerAuth = false;
  bool ClientAuth = false;
};

// A new P-256 key and a certificate signed by issuer (self-signed when nil).
TTestIdentity MakeIdentity(const TTestCertOptions& options, const TTestIdentity* issuer = nullptr);

// A CA, a server certificate for 127.0.0.1 and localhost, and two client certificates, all
// made once per test program.
struct TTestPki {
  TTestIdentity CA;
  TTestIdentity Server;
  TTestIdentity ClientOne;
  TTestIdentity ClientTwo;
  // A client certificate of another CA, which the test server refuses.
  TTestIdentity OtherCA;
  TTestIdentity Stranger;
};
const TTestPki& TestPki();

std::vector<uint8_t> ToBytes(std::string_view text);

// Makes a file readable by its owner only, as certificate stores want files with keys.
void MakePrivate(const std::string& path);

}  // namespace qz::testing
