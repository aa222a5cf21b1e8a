// Certificate files read with OpenSSL: the fields a certificate list shows (validity, subject,
// issuer, serial number, the MD5 of the DER encoding), the file formats (PEM, DER, PKCS#12),
// and the certificate and key material a TLS client presents (nodes/io/tls_certificate.h),
// handed to the HTTP sender as blobs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/sysutils.h"
#include "core/text/format.h"
#include "core/values/md5.h"
#include "nodes/io/tls_certificate.h"

namespace qz {

// Files of certificates and keys are small; a larger one is refused before it is read.
inline constexpr int64_t kMaxCertificateFileSize = 1 << 20;

inline constexpr TQZMessage<2> SCertificateFileUnreadable =
    "The certificate file \"%s\" cannot be read: %s";
inline constexpr TQZMessage<0> SCertificateFileNotRegular = "it is not a regular file";
inline constexpr TQZMessage<1> SCertificateFileTooLarge = "it is larger than %d bytes";
inline constexpr TQZMessage<0> SCertificateNeedsPassword =
    "it cannot be opened without its password, or the password is wrong";
inline constexpr TQZMessage<0> SCertificateMissing = "it holds no certificate";

// The form of certificate data: PEM text, a DER certificate, or a PKCS#12 archive.
enum class TQZCertificateFormat : uint8_t { Unknown, PEM, DER, PKCS12 };

// PEM when the data holds a "-----BEGIN " line (other lines before it are passed over), PKCS#12
// when it parses as such an archive, DER otherwise; Unknown for empty data.
TQZCertificateFormat DetectCertificateFormat(std::span<const uint8_t> data);

// The fields of one certificate as the certificate list shows them.
struct TQZCertificateFields {
  TDateTime Start = 0;   // NotBefore, UTC, without a time-zone shift
  TDateTime Expiry = 0;  // NotAfter, likewise
  // Distinguished names, most specific part first: "CN=name, O=organisation, C=RU" (short
  // attribute names CN, O, OU, L, S, C, E, STREET, T, G, I, SN, DC, SERIALNUMBER, else
  // OID.n.n; a value with a separator, a quote or outer blanks is quoted, its quotes doubled).
  std::string Subject;
  std::string Issuer;
  // The serial number's bytes, least significant first (with the sign byte of the DER
  // integer), as two lower-case hexadecimal digits each, separated by blanks, two blanks after
  // every eighth byte of a line, 16 bytes a line, each line ended by CR LF.
  std::string SerialNumber;
  TQZMD5Digest MD5Hash{};  // MD5 of the certificate's DER encoding
  bool HasPrivateKey = false;
};

enum class TQZCertificateReadStatus : uint8_t { Read, NoCertificate, NeedsPassword };

// The fields of the client certificate in data: a PKCS#12 archive's certificate (the one of
// its key), else the PEM certificate that belongs to the file's private key when the key can
// be read, else the first certificate. An empty password opens PKCS#12 archives without a
// password and encrypted PEM keys not at all. Never prompts for a password.
TQZCertificateReadStatus ReadCertificateFields(std::span<const uint8_t> data,
                                               std::string_view password,
                                               TQZCertificateFields& fields);

// The serial number text of the fields above, from the big-endian bytes of the DER integer.
std::string CertificateSerialText(std::span<const uint8_t> bigEndianSerial);

// Reads a regular file of at most kMaxCertificateFileSize bytes (links followed, FIFOs and
// devices refused). False with the reason in error.
bool ReadCertificateFile(const std::string& path, std::vector<uint8_t>& data, std::string& error);

// The client certificate of a certificate file and a key file (each may be empty: a key file
// is needed only when the certificate file holds no key). Raises EQZException
// "The certificate file "%s" cannot be read: %s" when a file cannot be read.
// The files are read into the blobs (their formats found from their bytes: PEM, DER or
// PKCS#12 certificates, PEM or DER keys; a PEM certificate file that holds a key is the key
// too).
TQZTLSClientCertificate ClientCertificateFromFiles(const std::string& certFile,
                                                   const std::string& keyFile,
                                                   std::string_view keyPassword);
// The same from data already read (a store's file).
TQZTLSClientCertificate ClientCertificateFromData(std::string data, std::string_view password);

}  // namespace qz
