// What one HTTP request needs of an authorisation (nodes/io/authorization.h), read once
// before the request is sent, and handed to the sender (nodes/io/http_send.h):
//
//     TQZHTTPClientAuth auth = GetHTTPClientAuth(connection->Authorization());
//     ApplyHTTPClientAuth(send, auth);   // Basic credentials, the bearer line, the certificate
//     send.HTTPMethodFollowRedirects("GET", url);
//
// The values are plain secrets: they are wiped when the object goes and are never logged. The
// sender sends them to the origin of the first address only (a redirect to another origin
// drops the Basic credentials and the Authorization line).
#pragma once

#include <string>

#include "nodes/io/auth_types.h"
#include "nodes/io/http_intf.h"
#include "nodes/io/tls_certificate.h"

namespace qz {

class TQZHTTPSend;

inline constexpr TQZMessage<1> SClientCertificateNotInStore =
    "The selected client certificate is not in the certificate store \"%s\"";

struct TQZHTTPClientAuth {
  TQZWSDLAuthorizationMode Mode = waAbsent;
  // waNamePass: HTTP Basic (the sender sends it only with a user name).
  std::string UserName;
  std::string Password;
  // waOAuth: the bearer token, sent whenever the mode is waOAuth (also an empty token).
  std::string BearerToken;
  // waCert (the selected certificate of the store) and waFileCert (the certificate and key
  // files, read); empty: the handshake presents none.
  TQZTLSClientCertificate Certificate;

  TQZHTTPClientAuth() = default;
  TQZHTTPClientAuth(const TQZHTTPClientAuth&) = delete;
  TQZHTTPClientAuth& operator=(const TQZHTTPClientAuth&) = delete;
  TQZHTTPClientAuth(TQZHTTPClientAuth&&) noexcept = default;
  TQZHTTPClientAuth& operator=(TQZHTTPClientAuth&&) noexcept = default;
  ~TQZHTTPClientAuth() { Wipe(); }

  // For waOAuth "Authorization: " followed by "Bearer %s" with the token, else "".
  std::string BearerHeader() const;
  void Wipe() noexcept;
};

// The current mode's credentials of auth (nil: none). waCert looks the selected certificate
// up in its store (SClientCertificateNotInStore when it is not there; no selection: no
// certificate); waFileCert reads the files named by the credentials (their errors: "No
// reference to file storage", ""%s" file not found", ""%s" file unavailable", and "The
// certificate file "%s" cannot be read: %s").
TQZHTTPClientAuth GetHTTPClientAuth(IQZWSDLAuthorization* auth);

// The sender's Basic credentials (waNamePass), the bearer line appended to its header lines
// (waOAuth) and the client certificate of its TLS settings (a copy).
void ApplyHTTPClientAuth(TQZHTTPSend& send, const TQZHTTPClientAuth& auth);

}  // namespace qz
