#include "nodes/io/client_auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/errors/except_utils.h"
#include "nodes/io/certificate_stores.h"

namespace qz {

namespace {

void WipeText(std::string& text) noexcept {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

std::string Base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

CURLcode SetBlob(CURL* curl, CURLoption option, const std::vector<uint8_t>& data) {
  curl_blob blob{};
  blob.data = const_cast<uint8_t*>(data.data());
  blob.len = data.size();
  blob.flags = CURL_BLOB_COPY;
  return curl_easy_setopt(curl, option, &blob);
}

}  // namespace

std::string TQZHTTPClientAuth::AuthorizationHeader() const {
  switch (Mode) {
    case waNamePass: {
      if (UserName.empty()) return {};
      std::string pair = UserName + ":" + Password;
      std::string line = "Authorization: Basic " + Base64(pair);
      WipeText(pair);
      return line;
    }
    case waOAuth:
      return "Authorization: " + Format("Bearer %s", {BearerToken});
    default:
      return {};
  }
}

void TQZHTTPClientAuth::Wipe() noexcept {
  WipeText(UserName);
  WipeText(Password);
  WipeText(BearerToken);
  Certificate.Wipe();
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

CURLcode ApplyClientCertificate(CURL* curl, const TQZClientCertificate& certificate) {
  if (certificate.IsEmpty()) return CURLE_OK;
  CURLcode rc = curl_easy_setopt(curl, CURLOPT_SSLCERTTYPE, certificate.CertificateType.c_str());
  if (rc == CURLE_OK) rc = SetBlob(curl, CURLOPT_SSLCERT_BLOB, certificate.Certificate);
  if (rc == CURLE_OK && !certificate.Key.empty()) {
    rc = curl_easy_setopt(curl, CURLOPT_SSLKEYTYPE, certificate.KeyType.c_str());
    if (rc == CURLE_OK) rc = SetBlob(curl, CURLOPT_SSLKEY_BLOB, certificate.Key);
  }
  if (rc == CURLE_OK && !certificate.KeyPassword.empty())
    rc = curl_easy_setopt(curl, CURLOPT_KEYPASSWD, certificate.KeyPassword.c_str());
  return rc;
}

}  // namespace qz
