#include "nodes/io/client_auth.h"

#include <openssl/crypto.h>

#include "core/errors/except_utils.h"
#include "nodes/io/certificate_data.h"
#include "nodes/io/certificate_stores.h"
#include "nodes/io/http_send.h"

namespace qz {

namespace {

void WipeText(std::string& text) noexcept {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace

std::string TQZHTTPClientAuth::BearerHeader() const {
  return Mode == waOAuth ? "Authorization: " + Format("Bearer %s", {BearerToken}) : std::string();
}

void TQZHTTPClientAuth::Wipe() noexcept {
  WipeText(UserName);
  WipeText(Password);
  WipeText(BearerToken);
  Certificate.Clear();
}

TQZHTTPClientAuth GetHTTPClientAuth(IQZWSDLAuthorization* auth) {
  TQZHTTPClientAuth result;
  if (!auth) return result;
  result.Mode = auth->get_Mode();
  switch (result.Mode) {
    case waNamePass:
      if (Ref<IQZWSDLAuthCredentialsNamePassAccess> access =
              auth->get_NamePassCredentials().As<IQZWSDLAuthCredentialsNamePassAccess>()) {
        result.UserName = access->GetUserName();
        result.Password = access->GetPassword();
      }
      break;
    case waOAuth:
      if (Ref<IQZWSDLOAuthCredentials> credentials = auth->get_OAuthCredentials())
        result.BearerToken = credentials->get_Token();
      break;
    case waCert:
      if (Ref<IQZWSDLCertAuthCredentials> credentials = auth->get_CertCredentials()) {
        TQZStoreCertificateID ref;
        if (credentials->GetSelectedCertificateRef(ref) &&
            !FindStoreCertificate(ref, result.Certificate))
          CreateErrorFmt(SClientCertificateNotInStore, {ref.StoreName})->Raise();
      }
      break;
    case waFileCert:
      if (Ref<IQZWSDLCertFileAuthAccess> access =
              auth->get_CertFileCredentials().As<IQZWSDLCertFileAuthAccess>()) {
        std::string certFile, keyFile, keyPassword;
        access->GetCertificateFiles(certFile, keyFile, keyPassword);
        try {
          result.Certificate = ClientCertificateFromFiles(certFile, keyFile, keyPassword);
        } catch (...) {
          WipeText(keyPassword);
          throw;
        }
        WipeText(keyPassword);
      }
      break;
    default:
      break;
  }
  return result;
}

void ApplyHTTPClientAuth(TQZHTTPSend& send, const TQZHTTPClientAuth& auth) {
  if (auth.Mode == waNamePass) {
    send.UserName = auth.UserName;
    send.Password = auth.Password;
  }
  if (std::string line = auth.BearerHeader(); !line.empty()) {
    send.Headers.push_back(line);
    WipeText(line);
  }
  send.TLS.ClientCertificate = auth.Certificate;
}

}  // namespace qz
