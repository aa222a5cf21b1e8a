#include "nodes/io/certificate_data.h"

#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/errors/except_utils.h"
#include "core/platform/file_system.h"
#include "core/text/date_periods.h"

namespace qz {

namespace {

struct TBioFree {
  void operator()(BIO* p) const noexcept { BIO_free(p); }
};
struct TX509Free {
  void operator()(X509* p) const noexcept { X509_free(p); }
};
struct TKeyFree {
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct TPkcs12Free {
  void operator()(PKCS12* p) const noexcept { PKCS12_free(p); }
};
struct TStackFree {
  void operator()(STACK_OF(X509) * p) const noexcept { sk_X509_pop_free(p, X509_free); }
};
using TBio = std::unique_ptr<BIO, TBioFree>;
using TX509 = std::unique_ptr<X509, TX509Free>;
using TKey = std::unique_ptr<EVP_PKEY, TKeyFree>;
using TPkcs12 = std::unique_ptr<PKCS12, TPkcs12Free>;
using TX509Stack = std::unique_ptr<STACK_OF(X509), TStackFree>;

// OpenSSL's errors of this thread are not ours to leave behind: curl reads the same queue.
struct TErrorQueueGuard {
  ~TErrorQueueGuard() { ERR_clear_error(); }
};

void WipeBytes(std::vector<uint8_t>& bytes) noexcept {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

void WipeText(std::string& text) noexcept {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

TBio MemoryBio(std::span<const uint8_t> data) {
  return TBio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
}

// The password of encrypted PEM keys; nothing (no prompt) when there is none.
int PasswordCallback(char* buf, int size, int /*rwflag*/, void* user) {
  const auto* password = static_cast<const std::string_view*>(user);
  if (!password || password->empty() || size <= 0) return -1;
  const size_t n = std::min(password->size(), static_cast<size_t>(size));
  std::memcpy(buf, password->data(), n);
  return static_cast<int>(n);
}

// PEM text: a "-----BEGIN " line anywhere (files written by tools often start with other
// lines, "Bag Attributes" and the like, which the PEM reader passes over).
bool IsPemText(std::span<const uint8_t> data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  return text.find("-----BEGIN ") != std::string_view::npos;
}

TPkcs12 ParsePkcs12(std::span<const uint8_t> data) {
  TBio bio = MemoryBio(data);
  return TPkcs12(bio ? d2i_PKCS12_bio(bio.get(), nullptr) : nullptr);
}

bool HasPemPrivateKey(std::span<const uint8_t> data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  size_t pos = 0;
  while ((pos = text.find("-----BEGIN ", pos)) != std::string_view::npos) {
    const size_t end = text.find("-----", pos + 11);
    if (end == std::string_view::npos) break;
    if (text.substr(pos + 11, end - pos - 11).ends_with("PRIVATE KEY")) return true;
    pos = end;
  }
  return false;
}

// The short attribute names of distinguished names, as the platform's X.500 form writes them.
std::string AttributeName(const ASN1_OBJECT* object) {
  struct TName {
    int Nid;
    const char* Text;
  };
  static constexpr TName kNames[] = {
      {NID_commonName, "CN"},
      {NID_organizationName, "O"},
      {NID_organizationalUnitName, "OU"},
      {NID_localityName, "L"},
      {NID_stateOrProvinceName, "S"},
      {NID_countryName, "C"},
      {NID_pkcs9_emailAddress, "E"},
      {NID_streetAddress, "STREET"},
      {NID_title, "T"},
      {NID_givenName, "G"},
      {NID_initials, "I"},
      {NID_surname, "SN"},
      {NID_domainComponent, "DC"},
      {NID_serialNumber, "SERIALNUMBER"},
  };
  const int nid = OBJ_obj2nid(object);
  for (const TName& name : kNames)
    if (name.Nid == nid) return name.Text;
  char oid[128];
  const int n = OBJ_obj2txt(oid, sizeof oid, object, 1);
  return "OID." + std::string(oid, n > 0 ? std::min(static_cast<size_t>(n), sizeof oid - 1) : 0);
}

std::string QuotedValue(std::string_view value) {
  bool quote = value.empty() || value.front() == ' ' || value.back() == ' ';
  for (char c : value)
    if (std::strchr(",+=\"\r\n<>#;", c) && c != '\0') quote = true;
  if (!quote) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

// Most specific part first; parts of one relative name joined by " + ".
std::string NameText(const X509_NAME* name) {
  std::string out;
  const int count = name ? X509_NAME_entry_count(name) : 0;
  int previousSet = -1;
  for (int i = count - 1; i >= 0; --i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    std::string value = n >= 0 ? std::string(reinterpret_cast<char*>(utf8), n) : std::string();
    OPENSSL_free(utf8);
    const int set = X509_NAME_ENTRY_set(entry);
    if (!out.empty()) out += set == previousSet ? " + " : ", ";
    previousSet = set;
    out += AttributeName(X509_NAME_ENTRY_get_object(entry));
    out += '=';
    out += QuotedValue(value);
  }
  return out;
}

TDateTime TimeValue(const ASN1_TIME* time) {
  struct tm tm {};
  TDateTime value = 0;
  if (time && ASN1_TIME_to_tm(time, &tm) == 1)
    TryEncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                      tm.tm_sec, 0, value);
  return value;
}

// The content bytes of the DER integer (a leading zero byte kept where the sign needs it).
std::vector<uint8_t> SerialBytes(const X509* cert) {
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
  std::vector<uint8_t> bytes;
  if (!serial) return bytes;
  const unsigned char* data = ASN1_STRING_get0_data(serial);
  const int length = ASN1_STRING_length(serial);
  if (length > 0 && (data[0] & 0x80)) bytes.push_back(0);
  bytes.insert(bytes.end(), data, data + length);
  return bytes;
}

void FillFields(const X509* cert, bool hasKey, TQZCertificateFields& fields) {
  fields.Start = TimeValue(X509_get0_notBefore(cert));
  fields.Expiry = TimeValue(X509_get0_notAfter(cert));
  fields.Subject = NameText(X509_get_subject_name(cert));
  fields.Issuer = NameText(X509_get_issuer_name(cert));
  fields.SerialNumber = CertificateSerialText(SerialBytes(cert));
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert, &der);
  fields.MD5Hash = {};
  if (n > 0) MD5Digest(fields.MD5Hash, der, n);
  OPENSSL_free(der);
  fields.HasPrivateKey = hasKey;
}

TQZCertificateReadStatus ReadPkcs12(PKCS12* p12, std::string_view password,
                                    TQZCertificateFields& fields) {
  const std::string pass(password);
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  const int ok = PKCS12_parse(p12, pass.empty() ? nullptr : pass.c_str(), &key, &cert, &ca);
  TKey keyHolder(key);
  TX509 certHolder(cert);
  TX509Stack caHolder(ca);
  if (!ok) return TQZCertificateReadStatus::NeedsPassword;
  const X509* leaf = cert ? cert : (ca && sk_X509_num(ca) > 0 ? sk_X509_value(ca, 0) : nullptr);
  if (!leaf) return TQZCertificateReadStatus::NoCertificate;
  FillFields(leaf, key != nullptr, fields);
  return TQZCertificateReadStatus::Read;
}

TQZCertificateReadStatus ReadPem(std::span<const uint8_t> data, std::string_view password,
                                 TQZCertificateFields& fields) {
  std::vector<TX509> certs;
  {
    TBio bio = MemoryBio(data);
    while (bio) {
      X509* cert = PEM_read_bio_X509(bio.get(), nullptr, &PasswordCallback, nullptr);
      if (!cert) break;
      certs.emplace_back(cert);
    }
  }
  if (certs.empty()) return TQZCertificateReadStatus::NoCertificate;
  const bool hasKey = HasPemPrivateKey(data);
  const X509* leaf = certs.front().get();
  if (hasKey) {
    TBio bio = MemoryBio(data);
    std::string_view pass = password;
    TKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, &PasswordCallback, &pass) : nullptr);
    if (key) {
      for (const TX509& cert : certs)
        if (X509_check_private_key(cert.get(), key.get()) == 1) {
          leaf = cert.get();
          break;
        }
    }
  }
  FillFields(leaf, hasKey, fields);
  return TQZCertificateReadStatus::Read;
}

std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The file as text (its bytes), wiped where it was read.
std::string ReadFileOrRaise(const std::string& path) {
  std::vector<uint8_t> data;
  std::string error;
  if (!ReadCertificateFile(path, data, error))
    CreateErrorFmt(SCertificateFileUnreadable, {path, error})->Raise();
  std::string text(data.begin(), data.end());
  WipeBytes(data);
  return text;
}

bool IsDerPrivateKey(std::span<const uint8_t> data) {
  const unsigned char* p = data.data();
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(data.size()));
  EVP_PKEY_free(key);
  return key != nullptr;
}

}  // namespace

TQZCertificateFormat DetectCertificateFormat(std::span<const uint8_t> data) {
  TErrorQueueGuard errors;
  if (data.empty()) return TQZCertificateFormat::Unknown;
  if (IsPemText(data)) return TQZCertificateFormat::PEM;
  if (ParsePkcs12(data)) return TQZCertificateFormat::PKCS12;
  return TQZCertificateFormat::DER;
}

TQZCertificateReadStatus ReadCertificateFields(std::span<const uint8_t> data,
                                               std::string_view password,
                                               TQZCertificateFields& fields) {
  TErrorQueueGuard errors;
  switch (DetectCertificateFormat(data)) {
    case TQZCertificateFormat::PEM:
      return ReadPem(data, password, fields);
    case TQZCertificateFormat::PKCS12: {
      TPkcs12 p12 = ParsePkcs12(data);
      return p12 ? ReadPkcs12(p12.get(), password, fields)
                 : TQZCertificateReadStatus::NoCertificate;
    }
    case TQZCertificateFormat::DER: {
      const unsigned char* p = data.data();
      TX509 cert(d2i_X509(nullptr, &p, static_cast<long>(data.size())));
      if (!cert) return TQZCertificateReadStatus::NoCertificate;
      FillFields(cert.get(), false, fields);
      return TQZCertificateReadStatus::Read;
    }
    default:
      return TQZCertificateReadStatus::NoCertificate;
  }
}

std::string CertificateSerialText(std::span<const uint8_t> bigEndianSerial) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  size_t column = 0;
  for (size_t i = bigEndianSerial.size(); i-- > 0;) {
    if (column == 8) out += ' ';
    if (column > 0) out += ' ';
    out += kDigits[bigEndianSerial[i] >> 4];
    out += kDigits[bigEndianSerial[i] & 15];
    if (++column == 16) {
      out += "\r\n";
      column = 0;
    }
  }
  if (column > 0) out += "\r\n";
  return out;
}

bool ReadCertificateFile(const std::string& path, std::vector<uint8_t>& data, std::string& error) {
  data.clear();
  const int fd = FileSystem().Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct TCloser {
    int Fd;
    ~TCloser() { FileSystem().Close(Fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = std::string(SCertificateFileNotRegular.Text());
    return false;
  }
  if (st.st_size > kMaxCertificateFileSize) {
    error = Format(SCertificateFileTooLarge, {static_cast<int32_t>(kMaxCertificateFileSize)});
    return false;
  }
  data.resize(static_cast<size_t>(st.st_size) + 1);
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = FileSystem().Read(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      WipeBytes(data);
      return false;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (done > static_cast<size_t>(kMaxCertificateFileSize)) {
    // The file grew while it was read.
    error = Format(SCertificateFileTooLarge, {static_cast<int32_t>(kMaxCertificateFileSize)});
    WipeBytes(data);
    return false;
  }
  data.resize(done);
  return true;
}

// ---------------------------------------------------------------------------------------
// Client certificates.

TQZTLSClientCertificate ClientCertificateFromData(std::string data, std::string_view password) {
  TQZTLSClientCertificate result;
  const auto bytes = AsBytes(data);
  switch (DetectCertificateFormat(bytes)) {
    case TQZCertificateFormat::PEM:
      result.CertType = "PEM";
      if (HasPemPrivateKey(bytes)) {
        result.KeyType = "PEM";
        result.KeyBlob = data;
      }
      break;
    case TQZCertificateFormat::PKCS12:
      result.CertType = "P12";
      break;
    case TQZCertificateFormat::DER:
      result.CertType = "DER";
      break;
    default:
      return result;
  }
  result.CertBlob = std::move(data);
  result.KeyPassword = std::string(password);
  return result;
}

TQZTLSClientCertificate ClientCertificateFromFiles(const std::string& certFile,
                                                   const std::string& keyFile,
                                                   std::string_view keyPassword) {
  TQZTLSClientCertificate result;
  if (certFile.empty()) return result;
  result = ClientCertificateFromData(ReadFileOrRaise(certFile), keyPassword);
  if (!keyFile.empty()) {
    std::string key = ReadFileOrRaise(keyFile);
    TErrorQueueGuard errors;
    const auto bytes = AsBytes(key);
    result.KeyType = IsPemText(bytes) || !IsDerPrivateKey(bytes) ? "PEM" : "DER";
    WipeText(result.KeyBlob);
    result.KeyBlob = std::move(key);
  }
  return result;
}

}  // namespace qz
