// What one HTTP request needs of an authorisation (nodes/io/authorization.h), read once
// before the request is sent: the header line of user-name and bearer-token authentication,
// and the client certificate of the TLS handshake with its key, as curl takes them.
//
//     TQZHTTPClientAuth auth = GetHTTPClientAuth(connection->Authorization());
//     if (std::string line = auth.AuthorizationHeader(); !line.empty()) headers.push_back(line);
//     if (ApplyClientCertificate(curl, auth.Certificate) != CURLE_OK) ...
//
// The values are plain secrets: they are wiped when the object goes, are never logged, and
// travel to the origin of the request only (a redirect to another origin drops the header).
#pragma once

#include <curl/curl.h>

#include <string>

#include "nodes/io/auth_types.h"
#include "nodes/io/certificate_data.h"
#include "nodes/io/io_intf.h"

namespace qz {

inline constexpr TQZMessage<1> SClientCertificateNotInStore =
    "The selected client certificate is not in the certificate store \"%s\"";

struct TQZHTTPClientAuth {
  TQZWSDLAuthorizationMode Mode = waAbsent;
  // waNamePass: HTTP Basic, sent only with a user name.
  std::string UserName;
  std::string Password;
  // waOAuth: the bearer token, sent whenever the mode is waOAuth (also an empty token).
  std::string BearerToken;
  // waCert (the selected certificate of the store) and waFileCert (the certificate and key
  // files); empty: the handshake presents none.
  TQZClientCertificate Certificate;

  TQZHTTPClientAuth() = default;
  TQZHTTPClientAuth(const TQZHTTPClientAuth&) = delete;
  TQZHTTPClientAuth& operator=(const TQZHTTPClientAuth&) = delete;
  TQZHTTPClientAuth(TQZHTTPClientAuth&&) noexcept = default;
  TQZHTTPClientAuth& operator=(TQZHTTPClientAuth&&) noexcept = default;
  ~TQZHTTPClientAuth() { Wipe(); }

  // "Authorization: Basic " and the Base64 of "user:password" (UTF-8), "Authorization: "
  // followed by "Bearer %s" with the token, or "" when the request sends no such line.
  std::string AuthorizationHeader() const;
  void Wipe() noexcept;
};

// The current mode's credentials of auth (nil: none). waCert looks the selected certificate
// up in its store (SClientCertificateNotInStore when it is not there; no selection: no
// certificate); waFileCert reads the files named by the credentials (their errors: "No
// reference to file storage", ""%s" file not found", ""%s" file unavailable", and "The
// certificate file "%s" cannot be read: %s").
TQZHTTPClientAuth GetHTTPClientAuth(IQZWSDLAuthorization* auth);

// Sets the client certificate options of a curl easy handle (CURLOPT_SSLCERTTYPE,
// CURLOPT_SSLCERT_BLOB, CURLOPT_SSLKEYTYPE, CURLOPT_SSLKEY_BLOB, CURLOPT_KEYPASSWD; curl copies
// the blobs). An empty certificate sets nothing. The first failing option's code.
CURLcode ApplyClientCertificate(CURL* curl, const TQZClientCertificate& certificate);

}  // namespace qz
