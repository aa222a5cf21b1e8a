#include "nodes/io/testing/test_pki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <stdexcept>

namespace qz::testing {

namespace {

struct TBioFree {
  void operator()(BIO* p) const noexcept { BIO_free(p); }
};
using TBio = std::unique_ptr<BIO, TBioFree>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("OpenSSL failed: ") + what);
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

void AddName(X509_NAME* name, const char* field, const std::string& value) {
  if (value.empty()) return;
  Check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                   0) == 1,
        "name");
}

}  // namespace

std::vector<uint8_t> ToBytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

void MakePrivate(const std::string& path) {
  if (::chmod(path.c_str(), 0600) != 0) throw std::runtime_error("chmod failed: " + path);
}

std::string TTestIdentity::CertPem() const {
  TBio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), Cert.get());
  return BioText(bio.get());
}

std::vector<uint8_t> TTestIdentity::CertDer() const {
  unsigned char* der = nullptr;
  const int n = i2d_X509(Cert.get(), &der);
  std::vector<uint8_t> out(der, der + n);
  OPENSSL_free(der);
  return out;
}

std::string TTestIdentity::KeyPem(std::string_view password) const {
  TBio bio(BIO_new(BIO_s_mem()));
  const std::string pass(password);
  if (pass.empty()) {
    PEM_write_bio_PrivateKey(bio.get(), Key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  } else {
    PEM_write_bio_PKCS8PrivateKey(bio.get(), Key.get(), EVP_aes_256_cbc(), pass.data(),
                                  static_cast<int>(pass.size()), nullptr, nullptr);
  }
  return BioText(bio.get());
}

std::vector<uint8_t> TTestIdentity::KeyDer() const {
  unsigned char* der = nullptr;
  const int n = i2d_PrivateKey(Key.get(), &der);
  std::vector<uint8_t> out(der, der + n);
  OPENSSL_free(der);
  return out;
}

std::string TTestIdentity::BundlePem(std::string_view password) const {
  std::string text = CertPem();
  if (Issuer) {
    TBio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), Issuer);
    text += BioText(bio.get());
  }
  return text + KeyPem(password);
}

std::vector<uint8_t> TTestIdentity::Pkcs12(std::string_view password) const {
  STACK_OF(X509)* ca = sk_X509_new_null();
  if (Issuer) sk_X509_push(ca, Issuer);
  const std::string pass(password);
  PKCS12* p12 =
      pass.empty()
          ? PKCS12_create(nullptr, "client", Key.get(), Cert.get(), ca, -1, -1, 0, -1, 0)
          : PKCS12_create(pass.c_str(), "client", Key.get(), Cert.get(), ca, 0, 0, 0, 0, 0);
  sk_X509_free(ca);
  Check(p12 != nullptr, "PKCS12_create");
  unsigned char* der = nullptr;
  const int n = i2d_PKCS12(p12, &der);
  PKCS12_free(p12);
  std::vector<uint8_t> out(der, der + n);
  OPENSSL_free(der);
  return out;
}

std::vector<uint8_t> TTestIdentity::DerMD5() const {
  const std::vector<uint8_t> der = CertDer();
  std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  Check(EVP_Digest(der.data(), der.size(), digest.data(), &n, EVP_md5(), nullptr) == 1, "MD5");
  digest.resize(n);
  return digest;
}

TTestIdentity MakeIdentity(const TTestCertOptions& options, const TTestIdentity* issuer) {
  TTestIdentity id;
  id.Key.reset(EVP_EC_gen("P-256"));
  Check(id.Key != nullptr, "key");
  id.Cert.reset(X509_new());
  X509* cert = id.Cert.get();
  X509_set_version(cert, 2);
  BIGNUM* serial =
      BN_bin2bn(options.Serial.data(), static_cast<int>(options.Serial.size()), nullptr);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert));
  BN_free(serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(options.NotBeforeOffset));
  X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(options.NotAfterOffset));
  X509_set_pubkey(cert, id.Key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  AddName(name, "C", options.Country);
  AddName(name, "O", options.Organization);
  AddName(name, "CN", options.CommonName);
  X509* issuerCert = issuer ? issuer->Cert.get() : nullptr;
  X509_set_issuer_name(cert, issuerCert ? X509_get_subject_name(issuerCert) : name);
  AddExtension(cert, issuerCert, NID_basic_constraints,
               options.IsCA ? "critical,CA:TRUE" : "critical,CA:FALSE");
  AddExtension(cert, issuerCert, NID_key_usage,
               options.IsCA ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  AddExtension(cert, issuerCert, NID_subject_key_identifier, "hash");
  if (issuerCert) AddExtension(cert, issuerCert, NID_authority_key_identifier, "keyid:always");
  if (!options.AltNames.empty())
    AddExtension(cert, issuerCert, NID_subject_alt_name, options.AltNames);
  if (options.ServerAuth || options.ClientAuth) {
    std::string usage = options.ServerAuth ? "serverAuth" : "";
    if (options.ClientAuth) usage += usage.empty() ? "clientAuth" : ",clientAuth";
    AddExtension(cert, issuerCert, NID_ext_key_usage, usage);
  }
  Check(X509_sign(cert, issuer ? issuer->Key.get() : id.Key.get(), EVP_sha256()) > 0, "sign");
  id.Issuer = issuerCert;
  return id;
}

namespace {
TTestCertOptions Options(std::string commonName, std::vector<uint8_t> serial) {
  TTestCertOptions options;
  options.CommonName = std::move(commonName);
  options.Serial = std::move(serial);
  return options;
}
}  // namespace

const TTestPki& TestPki() {
  static const TTestPki pki = [] {
    TTestPki p;
    TTestCertOptions ca = Options("Tavrelo Test CA", {0x10});
    ca.IsCA = true;
    p.CA = MakeIdentity(ca);
    TTestCertOptions server = Options("127.0.0.1", {0x20});
    server.AltNames = "IP:127.0.0.1,DNS:localhost,DNS:server.test";
    server.ServerAuth = true;
    p.Server = MakeIdentity(server, &p.CA);
    TTestCertOptions one =
        Options("Client One", {0x8A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                               0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11});
    one.ClientAuth = true;
    p.ClientOne = MakeIdentity(one, &p.CA);
    TTestCertOptions two = Options("Client, Two", {0x31});
    two.ClientAuth = true;
    p.ClientTwo = MakeIdentity(two, &p.CA);
    TTestCertOptions other = Options("Other CA", {0x40});
    other.IsCA = true;
    p.OtherCA = MakeIdentity(other);
    TTestCertOptions stranger = Options("Stranger", {0x41});
    stranger.ClientAuth = true;
    p.Stranger = MakeIdentity(stranger, &p.OtherCA);
    return p;
  }();
  return pki;
}

}  // namespace qz::testing
