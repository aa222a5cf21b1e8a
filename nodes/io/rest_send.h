// The REST request sending: a REST service connection and the values of one request row made
// into one HTTP request, sent with the program's sender, with the status and the response
// text handed back. One object per run of the REST request node, prepared once and executed
// once per row; its sender keeps its connection alive between rows.
//
//     TQZRESTSend send;
//     send.Prepare(connection);                       // method, URL, time-outs, TLS, credentials
//     send.Execute({{"city", "Riga"}}, std::nullopt);  // GET/DELETE: query pairs
//     if (send.IsSuccess()) text = send.GetResponseText();
//
// Preparing() is true from the start of Execute until the request lines are complete (custom
// headers merged, dump written): a failure while it is true is a failure of the request itself
// (it stops the node's run); a failure after it (connecting, time-outs, TLS, the response's type
// or charset) is one of that row.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nodes/io/client_auth.h"
#include "nodes/io/http_send.h"
#include "nodes/io/rest_connection.h"
#include "xml/http_context.h"
#include "xml/uri.h"

namespace qz {

inline constexpr TQZMessage<2> SInvalidContentTypeReceived =
    "Invalid Content-Type received: \"%s\", expected: \"%s\"";
inline constexpr TQZMessage<1> SHeaderAlreadyExists = "\"%s\" header already exists in the request";

class TQZRESTSend {
 public:
  TQZRESTSend() = default;
  TQZRESTSend(const TQZRESTSend&) = delete;
  TQZRESTSend& operator=(const TQZRESTSend&) = delete;

  // Custom headers, merged into every request: one of the name of a line the sender made
  // itself raises ""%s" header already exists in the request" (Content-Type: replaced); a
  // value with a line break or NUL raises the sender's header-line error. Both while the
  // request is still being prepared.
  std::vector<TQZHTTPHeader> CustomHeaders;
  // Each request is also written into this folder (nodes/io/request_dump.h), credentials
  // masked unless DumpCredentials. The REST node never sets it: its dumps are files of the
  // package's storage, and secrets are not written there in clear.
  Ref<IQZFileStorage> DumpStorage;
  bool DumpCredentials = false;
  // With UseStub the response comes from the stub file StubFile of StubStorage instead of the
  // network; without a storage (or without the file) every request is answered 404 "Not found"
  // with the stub's page, and nothing is sent.
  bool UseStub = false;
  Ref<IQZFileStorage> StubStorage;
  std::string StubFile;
  // Asked every 300 ms while a connection is being set up; false stops the attempt. The node
  // gives one only for a connect time-out above 600 ms (or none).
  std::function<bool()> CancelQuery;

  // Method, address (the connection's prepared URL, normalised), time-outs (connect: TimeOut
  // when positive; read: ExchangeTimeOut when positive, else none), TLS (verified unless the
  // connection ignores certificate errors) and the credentials of the connection's mode (the
  // user information of the address is never sent).
  void Prepare(TQZRESTClientConnection& connection);
  // One request: GET and DELETE send the pairs as the query (each name and value one
  // component; after the address's own query, joined by "&", and before its fragment), POST,
  // PUT and PATCH the body (UTF-8; none when nullopt).
  void Execute(const std::vector<std::pair<std::string, std::string>>& query,
               const std::optional<std::string>& body);

  int32_t StatusCode() const { return fSend ? fSend->ResultCode : 0; }
  std::string StatusText() const { return fSend ? fSend->ResultString : ""; }
  bool IsSuccess() const { return StatusCode() >= 200 && StatusCode() <= 299; }
  bool HasResponse() const noexcept { return fHasResponse; }
  bool Preparing() const noexcept { return fPreparing; }
  const std::string& Method() const noexcept { return fMethod; }
  const std::string& URL() const noexcept { return fURL; }
  // The body as UTF-8 by the charset of the response's type ("utf-8" without one; a byte-order
  // mark dropped); ""%s" codepage not supported" for a charset without a code page or with a
  // multi-byte one other than UTF-8 and UTF-16.
  std::string GetResponseText() const;
  TQZHTTPSend& Sender() { return *fSend; }

 private:
  void OnRequestLines(std::vector<std::string>& lines);

  std::unique_ptr<TQZHTTPSend> fSend;
  std::string fMethod;
  std::string fURL;
  TURIPartsEx fURLParts;  // fURL's parts
  std::string fRequestType;
  std::string fExpectedType;
  TQZHTTPClientAuth fAuth;
  bool fHasResponse = false;
  bool fPreparing = false;
  bool fHeadersMerged = false;
  bool fStubbed = false;
};

}  // namespace qz
