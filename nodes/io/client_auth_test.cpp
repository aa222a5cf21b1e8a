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
#include "nodes/io/certificate_data.h"
#include "nodes/io/certificate_stores.h"
#include "nodes/io/http_send.h"
#include "nodes/io/password_cipher.h"
#include "nodes/io/testing/mtls_server.h"
#include "nodes/io/testing/test_pki.h"
#include "storage/file_storage_engine.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::MakePrivate;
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

// The outcome of one request of the sender to the test server.
struct TResult {
  bool Sent = false;
  int32_t Error = 0;
  int32_t Status = 0;
  std::string Body;
  std::vector<std::string> Lines;  // the request's header lines as the hook saw them
};

// A request that verifies the server by the test CA and carries the authorisation.
TResult Request(const std::string& url, const TQZHTTPClientAuth& auth) {
  TResult result;
  TQZHTTPSend send;
  send.TLS.CABundle = TestPki().CA.CertPem();
  send.OnRequestHeaders = [&](std::vector<std::string>& lines) { result.Lines = lines; };
  ApplyHTTPClientAuth(send, auth);
  result.Sent = send.HTTPMethod("GET", url);
  result.Error = send.LastError();
  result.Status = send.ResultCode;
  result.Body = Text(send.Document.Data());
  return result;
}

TResult RequestWith(const std::string& url, TQZTLSClientCertificate certificate) {
  TQZHTTPClientAuth auth;
  auth.Certificate = std::move(certificate);
  return Request(url, auth);
}

class ClientAuth : public ::testing::Test {
 protected:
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
  TQZTLSClientCertificate FromFiles(const std::string& certFile, const std::string& keyFile,
                                    const std::string& password) {
    Owned<TQZWSDLAuthorization> auth = NewAuth(waFileCert);
    auth->get_CertFileCredentials()->set_SSLCert(certFile);
    auth->get_CertFileCredentials()->set_SSLKey(keyFile);
    auth->get_CertFileCredentials()->set_SSLKeyPassword(password);
    return std::move(GetHTTPClientAuth(auth.get()).Certificate);
  }
  // The certificate of store credentials whose selection is the store's first certificate.
  TQZTLSClientCertificate FromStore() {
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

TEST_F(ClientAuth, TheCredentialsOfEachMode) {
  EXPECT_EQ(GetHTTPClientAuth(nullptr).Mode, waAbsent);
  EXPECT_EQ(GetHTTPClientAuth(NewAuth(waAbsent).get()).BearerHeader(), "");
  Owned<TQZWSDLAuthorization> namePass = NewAuth(waNamePass);
  namePass->get_NamePassCredentials()->set_UserName("alice");
  namePass->get_NamePassCredentials()->set_Password("s3cret");
  const TQZHTTPClientAuth basic = GetHTTPClientAuth(namePass.get());
  EXPECT_EQ(basic.Mode, waNamePass);
  EXPECT_EQ(basic.UserName, "alice");
  EXPECT_EQ(basic.Password, "s3cret");
  EXPECT_EQ(basic.BearerHeader(), "");
  EXPECT_TRUE(basic.Certificate.Empty());
  for (const char* token : {"tok-123", ""}) {
    Owned<TQZWSDLAuthorization> auth = NewAuth(waOAuth);
    auth->get_OAuthCredentials()->set_Token(token);
    EXPECT_EQ(GetHTTPClientAuth(auth.get()).BearerHeader(),
              std::string("Authorization: Bearer ") + token);
  }
  // The credentials of another mode are not sent.
  namePass->set_Mode(waFileCert);
  const TQZHTTPClientAuth none = GetHTTPClientAuth(namePass.get());
  EXPECT_EQ(none.BearerHeader(), "");
  EXPECT_EQ(none.UserName, "");
  EXPECT_TRUE(none.Certificate.Empty());
}

// What the sender puts on the wire for each mode (the request lines its hook sees).
TEST_F(ClientAuth, TheAuthorizationLineOnTheWire) {
  const auto& pki = TestPki();
  fData.Write("Tavrelo/certs/My/one.pem", pki.ClientOne.BundlePem());
  MakePrivate(fData / "Tavrelo/certs/My/one.pem");
  TMutualTlsServer server(pki.Server, pki.CA);
  auto authorizationOf = [](const TResult& result) {
    std::string lines;
    for (const std::string& line : result.Lines)
      if (line.starts_with("Authorization:")) lines += line;
    return lines;
  };
  struct Case {
    const char* User;
    const char* Password;
    const char* Line;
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
    TQZHTTPClientAuth read = GetHTTPClientAuth(auth.get());
    read.Certificate = FromStore();  // the server wants a client certificate as well
    const TResult result = Request(server.Url(), read);
    EXPECT_EQ(result.Status, 200) << c.User;
    EXPECT_EQ(authorizationOf(result), c.Line) << c.User;
  }
  Owned<TQZWSDLAuthorization> auth = NewAuth(waOAuth);
  auth->get_OAuthCredentials()->set_Token("tok-123");
  TQZHTTPClientAuth read = GetHTTPClientAuth(auth.get());
  read.Certificate = FromStore();
  EXPECT_EQ(authorizationOf(Request(server.Url(), read)), "Authorization: Bearer tok-123");
}

TEST_F(ClientAuth, TheCertificateOfTheStoreSelection) {
  const auto& pki = TestPki();
  fData.Write("Tavrelo/certs/My/one.pem", pki.ClientOne.BundlePem());
  MakePrivate(fData / "Tavrelo/certs/My/one.pem");
  Owned<TQZWSDLAuthorization> auth = NewAuth(waCert);
  EXPECT_TRUE(GetHTTPClientAuth(auth.get()).Certificate.Empty());  // nothing selected
  auth->get_CertCredentials()->get_Certificates()->set_Selected(0);
  const TQZHTTPClientAuth read = GetHTTPClientAuth(auth.get());
  EXPECT_EQ(read.Certificate.CertType, "PEM");
  EXPECT_EQ(read.Certificate.CertBlob, pki.ClientOne.BundlePem());
  EXPECT_EQ(read.Certificate.KeyBlob, pki.ClientOne.BundlePem());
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
    std::function<TQZTLSClientCertificate()> Certificate;
  };
  const Case accepted[] = {
      {"store PEM", "Client One",
       [&] {
         ClearStore();
         fData.Write("Tavrelo/certs/My/one.pem", pki.ClientOne.BundlePem());
         MakePrivate(fData / "Tavrelo/certs/My/one.pem");
         return FromStore();
       }},
      {"store PKCS#12", "Client, Two",
       [&] {
         ClearStore();
         fData.Write("Tavrelo/certs/My/two.p12", Text(pki.ClientTwo.Pkcs12()));
         MakePrivate(fData / "Tavrelo/certs/My/two.p12");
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
    const TResult result = RequestWith(server.Url(), c.Certificate());
    EXPECT_TRUE(result.Sent) << c.Name << ": " << result.Error;
    EXPECT_EQ(result.Status, 200) << c.Name;
    EXPECT_EQ(result.Body, c.Common) << c.Name;
  }

  // Without a certificate, or with one of another CA, the handshake fails (TLS 1.3 reports the
  // server's refusal after the handshake: 56; earlier versions: 35).
  const std::pair<const char*, std::string> refused[] = {
      {"none", ""},
      {"another CA", pki.Stranger.BundlePem()},
  };
  for (const auto& [name, bundle] : refused) {
    const TResult result =
        RequestWith(server.Url(), bundle.empty() ? TQZTLSClientCertificate()
                                                 : ClientCertificateFromData(bundle, ""));
    EXPECT_FALSE(result.Sent) << name;
    EXPECT_TRUE(result.Error == CURLE_SSL_CONNECT_ERROR || result.Error == CURLE_RECV_ERROR)
        << name << ": " << result.Error;
    EXPECT_EQ(result.Body, "") << name;
  }

  // A wrong key password: the key cannot be used at all.
  WriteFile("certs/locked.p12", pki.ClientOne.Pkcs12("p12 pass"));
  const TResult wrong = RequestWith(server.Url(), FromFiles("certs/locked.p12", "", "other"));
  EXPECT_FALSE(wrong.Sent);
  EXPECT_EQ(wrong.Error, CURLE_SSL_CERTPROBLEM);
}

}  // namespace
}  // namespace qz
