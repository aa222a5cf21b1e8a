#include "nodes/io/client_auth.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "core/testing/scoped_env.h"
#include "nodes/io/authorization.h"
#include "nodes/io/certificate_stores.h"
#include "nodes/io/password_cipher.h"
#include "nodes/io/testing/mtls_server.h"
#include "nodes/io/testing/test_pki.h"
#include "storage/file_storage_engine.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TestPki;
using testing::TMutualTlsServer;
using testing::TTempFolder;

class TAuthOwner : public TQZImplements<TQZCustomInterfacedObject, IQZWSDLAuthController> {
  QZ_CLASS(TAuthOwner, TQZCustomInterfacedObject)

 public:
  Ref<IQZFileStorage> Storage;
  void Changed() override {}
  void GetRootFileStorage(Ref<IQZFileStorage>& storage) override { storage = Storage; }
};

std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The outcome of one request of curl to the test server.
struct TResult {
  CURLcode Code = CURLE_OK;
  long Status = 0;
  std::string Body;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// A request that verifies the server by the test CA and presents the certificate.
TResult Request(const std::string& url, const TQZClientCertificate& certificate) {
  TResult result;
  CURL* curl = curl_easy_init();
  const std::string ca = TestPki().CA.CertPem();
  curl_blob caBlob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_COPY};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &caBlob);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);  // a bound for a broken run, not a measure
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.Body);
  result.Code = ApplyClientCertificate(curl, certificate);
  if (result.Code == CURLE_OK) result.Code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.Status);
  curl_easy_cleanup(curl);
  return result;
}

class ClientAuth : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  static void TearDownTestSuite() { curl_global_cleanup(); }
  void SetUp() override {
    ConfigureSecrets({fWork.Path()});
    Ref<TQZSimpleRootFileStorage> storage = Make<TQZSimpleRootFileStorage>();
    storage->SetRootPath(fFiles.Path());
    storage->Connect();
    fOwner->Storage = Ref<IQZFileStorage>(
        static_cast<IQZFileStorage*>(static_cast<IQZRootFileStorage*>(storage.get())));
  }
  void TearDown() override { ConfigureSecrets(fSavedSecrets); }
  Owned<TQZWSDLAuthorization> NewAuth(TQZWSDLAuthorizationMode mode) {
    Owned<TQZWSDLAuthorization> auth = NewOwned<TQZWSDLAuthorization>(fOwner.get());
    auth->set_Mode(mode);
    return auth;
  }
  // The certificate of file credentials naming certFile and keyFile of the file storage.
  TQZClientCertificate FromFiles(const std::string& certFile, const std::string& keyFile,
                                 const std::string& password) {
    Owned<TQZWSDLAuthorization> auth = NewAuth(waFileCert);
    auth->get_CertFileCredentials()->set_SSLCert(certFile);
    auth->get_CertFileCredentials()->set_SSLKey(keyFile);
    auth->get_CertFileCredentials()->set_SSLKeyPassword(password);
    return std::move(GetHTTPClientAuth(auth.get()).Certificate);
  }
  // The certificate of store credentials whose selection is the store's first certificate.
  TQZClientCertificate FromStore() {
    Owned<TQZWSDLAuthorization> auth = NewAuth(waCert);
    auth->get_CertCredentials()->get_Certificates()->set_Selected(0);
    return std::move(GetHTTPClientAuth(auth.get()).Certificate);
  }
  void WriteFile(const std::string& name, const std::vector<uint8_t>& data) {
    fFiles.Write(name, Text(data));
  }
  void ClearStore() { std::filesystem::remove_all(fData / "Tavrelo/certs/My"); }

  TTempFolder fWork;
  TTempFolder fData;
  TTempFolder fFiles;
  ScopedEnv fXdg{"XDG_DATA_HOME", fData.Path().c_str()};
  TQZSecretSettings fSavedSecrets = GetSecretSettings();
  Ref<TAuthOwner> fOwner = Make<TAuthOwner>();
};

TEST_F(ClientAuth, TheAuthorizationLine) {
  EXPECT_EQ(GetHTTPClientAuth(nullptr).AuthorizationHeader(), "");
  EXPECT_EQ(GetHTTPClientAuth(NewAuth(waAbsent).get()).AuthorizationHeader(), "");
  struct Case {
    std::string User, Password, Line;
  };
  const Case basic[] = {
      {"alice", "s3cret", "Authorization: Basic YWxpY2U6czNjcmV0"},
      {"\xD0\xB9", "\xD0\xBF", "Authorization: Basic 0Lk60L8="},
      {"", "s3cret", ""},  // no user name, no line
  };
  for (const Case& c : basic) {
    Owned<TQZWSDLAuthorization> auth = NewAuth(waNamePass);
    auth->get_NamePassCredentials()->set_UserName(c.User);
    auth->get_NamePassCredentials()->set_Password(c.Password);
    const TQZHTTPClientAuth read = GetHTTPClientAuth(auth.get());
    EXPECT_EQ(read.Mode, waNamePass);
    EXPECT_EQ(read.UserName, c.User);
    EXPECT_EQ(read.Password, c.Password);
    EXPECT_EQ(read.AuthorizationHeader(), c.Line) << c.User;
    EXPECT_TRUE(read.Certificate.IsEmpty());
  }
  for (const char* token : {"tok-123", ""}) {
    Owned<TQZWSDLAuthorization> auth = NewAuth(waOAuth);
    auth->get_OAuthCredentials()->set_Token(token);
    EXPECT_EQ(GetHTTPClientAuth(auth.get()).AuthorizationHeader(),
              std::string("Authorization: Bearer ") + token);
  }
  // The credentials of another mode are not sent.
  Owned<TQZWSDLAuthorization> auth = NewAuth(waNamePass);
  auth->get_NamePassCredentials()->set_UserName("alice");
  auth->set_Mode(waFileCert);
  const TQZHTTPClientAuth read = GetHTTPClientAuth(auth.get());
  EXPECT_EQ(read.AuthorizationHeader(), "");
  EXPECT_EQ(read.UserName, "");
  EXPECT_TRUE(read.Certificate.IsEmpty());
}

TEST_F(ClientAuth, TheCertificateOfTheStoreSelection) {
  const auto& pki = TestPki();
  fData.Write("Tavrelo/certs/My/one.pem", pki.ClientOne.BundlePem());
  Owned<TQZWSDLAuthorization> auth = NewAuth(waCert);
  EXPECT_TRUE(GetHTTPClientAuth(auth.get()).Certificate.IsEmpty());  // nothing selected
  auth->get_CertCredentials()->get_Certificates()->set_Selected(0);
  const TQZHTTPClientAuth read = GetHTTPClientAuth(auth.get());
  EXPECT_EQ(read.Certificate.CertificateType, "PEM");
  EXPECT_EQ(Text(read.Certificate.Certificate), pki.ClientOne.BundlePem());
  EXPECT_EQ(read.AuthorizationHeader(), "");
  ClearStore();
  EXPECT_EQ(ErrorOf([&] { GetHTTPClientAuth(auth.get()); }),
            "The selected client certificate is not in the certificate store \"My\"");
}

TEST_F(ClientAuth, MutualTls) {
  const auto& pki = TestPki();
  TMutualTlsServer server(pki.Server, pki.CA);

  struct Case {
    const char* Name;
    std::string Common;  // the body: the common name the server saw
    std::function<TQZClientCertificate()> Certificate;
  };
  const Case accepted[] = {
      {"store PEM", "Client One",
       [&] {
         ClearStore();
         fData.Write("Tavrelo/certs/My/one.pem", pki.ClientOne.BundlePem());
         return FromStore();
       }},
      {"store PKCS#12", "Client, Two",
       [&] {
         ClearStore();
         fData.Write("Tavrelo/certs/My/two.p12", Text(pki.ClientTwo.Pkcs12()));
         return FromStore();
       }},
      {"PKCS#12 file with password", "Client One",
       [&] {
         WriteFile("certs/one.p12", pki.ClientOne.Pkcs12("p12 pass"));
         return FromFiles("certs/one.p12", "", "p12 pass");
       }},
      {"PEM files, encrypted key", "Client, Two",
       [&] {
         fFiles.Write("certs/two.crt", pki.ClientTwo.CertPem());
         fFiles.Write("certs/two.key", pki.ClientTwo.KeyPem("key pass"));
         return FromFiles("certs/two.crt", "certs/two.key", "key pass");
       }},
      {"DER files", "Client One",
       [&] {
         WriteFile("certs/one.der", pki.ClientOne.CertDer());
         WriteFile("certs/one.key.der", pki.ClientOne.KeyDer());
         return FromFiles("certs/one.der", "certs/one.key.der", "");
       }},
  };
  for (const Case& c : accepted) {
    const TResult result = Request(server.Url(), c.Certificate());
    EXPECT_EQ(result.Code, CURLE_OK) << c.Name << ": " << curl_easy_strerror(result.Code);
    EXPECT_EQ(result.Status, 200) << c.Name;
    EXPECT_EQ(result.Body, c.Common) << c.Name;
  }

  // Without a certificate, or with one of another CA, the handshake fails (TLS 1.3 reports the
  // server's refusal after the handshake: 56; earlier versions: 35).
  const std::pair<const char*, TQZClientCertificate> refused[] = {
      {"none", TQZClientCertificate()},
      {"another CA", ClientCertificateFromData(testing::ToBytes(pki.Stranger.BundlePem()), "")},
  };
  for (const auto& [name, certificate] : refused) {
    const TResult result = Request(server.Url(), certificate);
    EXPECT_TRUE(result.Code == CURLE_SSL_CONNECT_ERROR || result.Code == CURLE_RECV_ERROR)
        << name << ": " << result.Code << " " << curl_easy_strerror(result.Code);
    EXPECT_EQ(result.Body, "") << name;
  }

  // A wrong key password: curl cannot use the key at all.
  WriteFile("certs/locked.p12", pki.ClientOne.Pkcs12("p12 pass"));
  const TResult wrong = Request(server.Url(), FromFiles("certs/locked.p12", "", "other"));
  EXPECT_EQ(wrong.Code, CURLE_SSL_CERTPROBLEM) << curl_easy_strerror(wrong.Code);
}

}  // namespace
}  // namespace qz
