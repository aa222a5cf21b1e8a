/*
 * Builds certificates, keys and archives from a test PKI and checks how certificate data is told
 * apart by format, which certificate is picked from it, and how names and serial numbers are
 * printed. Picks are compared by the MD5 of the DER encoding, so a wrong choice among several
 * certificates shows. The last test writes such material to a temporary folder, loads it by path
 * and follows key and password through a move and a clear.
 */
#include "nodes/io/certificate_data.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "nodes/io/testing/test_pki.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TestPki;
using testing::ToBytes;
using testing::TTempFolder;

std::vector<uint8_t> Md5Of(const TQZCertificateFields& fields) {
  return std::vector<uint8_t>(fields.MD5Hash.begin(), fields.MD5Hash.end());
}

TEST(CertificateData, FormatsAndTheirCertificates) {
  const auto& pki = TestPki();
  const std::vector<uint8_t> md5 = pki.ClientOne.DerMD5();
  // Format is checked for each row, whatever the password; HasKey counts only where Status is
  // Read.
  struct Case {
    const char* Name;
    std::vector<uint8_t> Data;
    std::string Password;
    TQZCertificateFormat Format;
    TQZCertificateReadStatus Status;
    bool HasKey;
  };
  const Case cases[] = {
      {"PEM certificate", ToBytes(pki.ClientOne.CertPem()), "", TQZCertificateFormat::PEM,
       TQZCertificateReadStatus::Read, false},
      {"PEM after other lines",
       ToBytes("Bag Attributes\r\n    friendlyName: x\r\n" + pki.ClientOne.CertPem()), "",
       TQZCertificateFormat::PEM, TQZCertificateReadStatus::Read, false},
      {"PEM with key", ToBytes(pki.ClientOne.BundlePem()), "", TQZCertificateFormat::PEM,
       TQZCertificateReadStatus::Read, true},
      // The encrypted key cannot be read without its password: the first certificate.
      {"PEM with encrypted key", ToBytes(pki.ClientOne.BundlePem("pw")), "",
       TQZCertificateFormat::PEM, TQZCertificateReadStatus::Read, true},
      {"PEM with encrypted key and password", ToBytes(pki.ClientOne.BundlePem("pw")), "pw",
       TQZCertificateFormat::PEM, TQZCertificateReadStatus::Read, true},
      {"DER", pki.ClientOne.CertDer(), "", TQZCertificateFormat::DER,
       TQZCertificateReadStatus::Read, false},
      {"PKCS#12", pki.ClientOne.Pkcs12(), "", TQZCertificateFormat::PKCS12,
       TQZCertificateReadStatus::Read, true},
      {"PKCS#12 with password", pki.ClientOne.Pkcs12("pw"), "pw", TQZCertificateFormat::PKCS12,
       TQZCertificateReadStatus::Read, true},
      {"PKCS#12 without its password", pki.ClientOne.Pkcs12("pw"), "", TQZCertificateFormat::PKCS12,
       TQZCertificateReadStatus::NeedsPassword, false},
      {"PKCS#12 with a wrong password", pki.ClientOne.Pkcs12("pw"), "other",
       TQZCertificateFormat::PKCS12, TQZCertificateReadStatus::NeedsPassword, false},
      {"PEM key alone", ToBytes(pki.ClientOne.KeyPem()), "", TQZCertificateFormat::PEM,
       TQZCertificateReadStatus::NoCertificate, false},
      {"DER key", pki.ClientOne.KeyDer(), "", TQZCertificateFormat::DER,
       TQZCertificateReadStatus::NoCertificate, false},
      {"nothing",
       {},
       "",
       TQZCertificateFormat::Unknown,
       TQZCertificateReadStatus::NoCertificate,
       false},
  };
  // Detection gets no password, so a locked PKCS#12 archive is still told as PKCS12 while the read
  // reports NeedsPassword. Empty input is the one row with format Unknown, and it reads as
  // NoCertificate, just as a lone key does.
  for (const Case& c : cases) {
    EXPECT_EQ(DetectCertificateFormat(c.Data), c.Format) << c.Name;
    TQZCertificateFields fields;
    EXPECT_EQ(ReadCertificateFields(c.Data, c.Password, fields), c.Status) << c.Name;
    if (c.Status != TQZCertificateReadStatus::Read) continue;
    EXPECT_EQ(Md5Of(fields), md5) << c.Name;
    // An encrypted PEM key counts as present even when the password to open it is not given.
    EXPECT_EQ(fields.HasPrivateKey, c.HasKey) << c.Name;
    EXPECT_EQ(fields.Subject, "CN=Client One, O=Tavrelo Test, C=RU") << c.Name;
  }
}

TEST(CertificateData, TheCertificateOfTheKey) {
  const auto& pki = TestPki();
  // The issuer first: the key names the certificate, also when the key is encrypted and its
  // password is given.
  for (const char* password : {"", "pw"}) {
    // With the CA's certificate at the front, simply taking the first one would fail the MD5 check
    // below.
    const std::string text =
        pki.CA.CertPem() + pki.ClientTwo.CertPem() + pki.ClientTwo.KeyPem(password);
    TQZCertificateFields fields;
    ASSERT_EQ(ReadCertificateFields(ToBytes(text), password, fields),
              TQZCertificateReadStatus::Read);
    EXPECT_EQ(Md5Of(fields), pki.ClientTwo.DerMD5()) << password;
  }
  // Without the key's password, the first certificate.
  const std::string text = pki.CA.CertPem() + pki.ClientTwo.CertPem() + pki.ClientTwo.KeyPem("pw");
  TQZCertificateFields fields;
  // The key stays closed without "pw", so nothing ties it to the second certificate; the read
  // still succeeds, with the CA's.
  ASSERT_EQ(ReadCertificateFields(ToBytes(text), "", fields), TQZCertificateReadStatus::Read);
  EXPECT_EQ(Md5Of(fields), pki.CA.DerMD5());
}

TEST(CertificateData, NamesAndSerialNumbers) {
  // The bytes come most significant first and are printed in reverse: 01 02 03 gives "03 02 01". A
  // leading zero byte is kept, two spaces part the groups of eight, and sixteen bytes fill one
  // line ended by a single CR LF. No bytes give no text, not even a line end.
  const std::pair<std::vector<uint8_t>, std::string> serials[] = {
      {{0x01}, "01\r\n"},
      {{0x01, 0x02, 0x03}, "03 02 01\r\n"},
      {{0x00, 0x80}, "80 00\r\n"},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       "0f 0e 0d 0c 0b 0a 09 08  07 06 05 04 03 02 01 00\r\n"},
      {{}, ""},
  };
  for (const auto& [bytes, text] : serials) EXPECT_EQ(CertificateSerialText(bytes), text);

  testing::TTestCertOptions options;
  // Outer spaces alone are enough to put a value in quotes.
  options.CommonName = " padded ";
  options.Organization = "A=B; \"C\"";
  // An empty country leaves no "C=" part in the expected subject.
  options.Country = "";
  const testing::TTestIdentity odd = testing::MakeIdentity(options);
  TQZCertificateFields fields;
  ASSERT_EQ(ReadCertificateFields(odd.CertDer(), "", fields), TQZCertificateReadStatus::Read);
  // Quotes inside a quoted value are doubled: "C" at the end of the organization becomes ""C"",
  // and the closing quote makes three in a row.
  EXPECT_EQ(fields.Subject, "CN=\" padded \", O=\"A=B; \"\"C\"\"\"");
}

TEST(CertificateData, TheClientCertificateOfFiles) {
  const auto& pki = TestPki();
  TTempFolder dir;
  dir.Write("bundle.pem", pki.ClientOne.BundlePem("pw"));
  dir.Write("cert.pem", pki.ClientOne.CertPem());
  dir.Write("cert.der", std::string(reinterpret_cast<const char*>(pki.ClientOne.CertDer().data()),
                                    pki.ClientOne.CertDer().size()));
  const std::vector<uint8_t> keyDer = pki.ClientOne.KeyDer();
  dir.Write("key.der", std::string(keyDer.begin(), keyDer.end()));
  dir.Write("key.pem", pki.ClientOne.KeyPem("pw"));
  const std::vector<uint8_t> p12 = pki.ClientOne.Pkcs12("pw");
  dir.Write("client.p12", std::string(p12.begin(), p12.end()));

  struct Case {
    std::string Cert, Key;
    const char* CertType;
    const char* KeyType;
    // True where no key file is given and the PEM file itself holds the key: the same bytes then
    // serve as certificate and key.
    bool KeyIsCert;
  };
  const Case cases[] = {
      {"bundle.pem", "", "PEM", "PEM", true},       {"client.p12", "", "P12", "PEM", false},
      {"cert.pem", "key.pem", "PEM", "PEM", false}, {"cert.der", "key.der", "DER", "DER", false},
      {"cert.pem", "", "PEM", "PEM", false},
  };
  for (const Case& c : cases) {
    // No key file is passed as an empty path; the folder's own path in its place would be refused,
    // as a check further down shows.
    TQZTLSClientCertificate cert =
        ClientCertificateFromFiles(dir / c.Cert, c.Key.empty() ? "" : dir / c.Key, "pw");
    EXPECT_EQ(cert.CertType, c.CertType) << c.Cert;
    EXPECT_EQ(cert.KeyType, c.KeyType) << c.Cert;
    EXPECT_EQ(cert.KeyPassword, "pw") << c.Cert;
    EXPECT_EQ(cert.CertBlob, dir.Read(c.Cert));
    EXPECT_TRUE(cert.CertFile.empty());
    if (c.KeyIsCert) {
      EXPECT_EQ(cert.KeyBlob, cert.CertBlob) << c.Cert;
    } else {
      // An archive carries its key inside, and a lone cert.pem has none, so KeyBlob stays empty
      // for both.
      EXPECT_EQ(cert.KeyBlob, c.Key.empty() ? "" : dir.Read(c.Key)) << c.Cert;
    }
  }
  EXPECT_TRUE(ClientCertificateFromFiles("", "", "pw").Empty());
  EXPECT_EQ(ErrorOf([&] { ClientCertificateFromFiles(dir / "missing.pem", "", ""); }),
            Format(SCertificateFileUnreadable,
                   {dir / "missing.pem", std::string(std::strerror(ENOENT))}));
  EXPECT_EQ(ErrorOf([&] { ClientCertificateFromFiles(dir / "cert.pem", dir.Path(), ""); }),
            Format(SCertificateFileUnreadable, {dir.Path(), SCertificateFileNotRegular.Text()}));

  TQZTLSClientCertificate cleared = ClientCertificateFromFiles(dir / "bundle.pem", "", "pw");
  TQZTLSClientCertificate moved = std::move(cleared);
  // The standard leaves the content of a moved-from std::string open, so the move has to empty the
  // source itself for the password to be gone.
  EXPECT_TRUE(cleared.Empty());
  EXPECT_TRUE(cleared.KeyPassword.empty());
  EXPECT_FALSE(moved.Empty());
  moved.Clear();
  EXPECT_TRUE(moved.Empty());
  EXPECT_TRUE(moved.KeyBlob.empty());
  EXPECT_TRUE(moved.KeyPassword.empty());
}

}  // namespace
}  // namespace qz
