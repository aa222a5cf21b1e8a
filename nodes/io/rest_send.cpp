#include "nodes/io/rest_send.h"

#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/platform/sysutils.h"
#include "core/text/collation.h"
#include "core/text/strutils.h"
#include "nodes/io/http_cached_stream.h"
#include "nodes/io/request_dump.h"
#include "nodes/io/rest_params.h"
#include "nodes/io/text_stream.h"
#include "storage/intf_stream.h"
#include "xml/uri.h"
#include "xml/xml_encoding.h"

namespace qz {

namespace {

constexpr std::string_view kVerbMethods[] = {"GET", "POST", "PUT", "DELETE", "PATCH"};

// Ends a request whose answer the stub gave.
struct TStubAnswered {};

std::string_view TrimControls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

// The charset of a Content-Type value: "charset=" (ASCII case ignored) at the start or after a
// blank or ";", up to the next ";", trimmed, one pair of double quotes removed; "" without one.
std::string CharsetOf(std::string_view type) {
  for (size_t p = 0; p + 8 <= type.size(); ++p) {
    if (!SameText(type.substr(p, 8), "charset=")) continue;
    if (p > 0 && type[p - 1] != ' ' && type[p - 1] != ';') continue;
    std::string_view v = type.substr(p + 8);
    v = TrimControls(v.substr(0, v.find(';')));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
  }
  return {};
}

constexpr int32_t kResponseReaderBufferSize = 65536;

}  // namespace

void TQZRESTSend::Prepare(TQZRESTClientConnection& connection) {
  fSend = std::make_unique<TQZHTTPSend>();
  fSend->OnRequestHeaders = [this](std::vector<std::string>& lines) { OnRequestLines(lines); };
  const TQZHTTPVerb verb = connection.get_Verb();
  fMethod = std::string(kVerbMethods[verb <= httpPATCH ? verb : httpGET]);
  fRequestType = connection.get_RequestContentType() + "; charset=UTF-8";
  fExpectedType = connection.get_ResponseContentType();
  if (fExpectedType == "*/*") fExpectedType.clear();

  TURIPartsEx parts = ParseURIEx(connection.GetPreparedURL());
  NormalizeURIEx(parts, {}, kHTTPDefaultPorts, true);
  // User information of the address is never sent; the connection's credentials are.
  parts.UserName.clear();
  parts.Password.clear();
  fURL = ComposeURIEx(parts);
  fURLParts = std::move(parts);

  TQZHTTPSend& s = *fSend;
  s.TLS.IgnoreCertificateErrors = connection.get_IgnoreCertificateErrors();
  s.TLS.CABundle = connection.TestCABundle;
  s.ConnectTo = connection.TestConnectTo;
  fAuth = GetHTTPClientAuth(connection.get_ClientAuth().get());
  ApplyHTTPClientAuth(s, fAuth);
  const int32_t timeOut = connection.get_TimeOut();
  const int32_t exchange = connection.get_ExchangeTimeOut();
  s.ConnectTimeout = timeOut > 0 ? timeOut : 0;
  s.Timeout = exchange > 0 ? exchange : -1;

  if (CancelQuery) {
    TQZHTTPSend* send = fSend.get();
    s.OnStatus = [this, send](TQZHTTPSocketStatus status) {
      if (status == TQZHTTPSocketStatus::Closed) {
        send->HeartbeatRate = 300;
        send->OnHeartbeat = [this, send] {
          if (CancelQuery && !CancelQuery()) send->StopFlag = true;
        };
      } else {
        send->HeartbeatRate = 0;
        send->OnHeartbeat = nullptr;
      }
    };
  }
}

void TQZRESTSend::Execute(const std::vector<std::pair<std::string, std::string>>& query,
                          const std::optional<std::string>& body) {
  if (!fSend) CreateParamNotInitializedError("Connection", "Prepare")->Raise();
  TQZHTTPSend& s = *fSend;
  fHasResponse = false;
  fHeadersMerged = false;
  fPreparing = true;
  s.StopFlag = false;
  s.Headers.clear();
  if (const std::string bearer = fAuth.BearerHeader(); !bearer.empty()) s.Headers.push_back(bearer);
  s.MimeType = fRequestType;
  s.RequestStream = nullptr;
  s.ResponseStream = nullptr;
  s.Document.SetSize(0);
  s.Document.SetPosition(0);
  std::string url = fURL;
  const bool message = fMethod == "POST" || fMethod == "PUT" || fMethod == "PATCH";
  if (message) {
    if (body && !body->empty()) s.Document.Write(body->data(), static_cast<int32_t>(body->size()));
  } else if (!query.empty()) {
    // The row's parameters follow the address's own query, after one "&" (the query's own
    // when it ends in one); a fragment stays last.
    TURIPartsEx parts = fURLParts;
    const std::string rowQuery = BuildRESTQuery(query);
    if (!parts.Query.empty() && parts.Query.back() != '&') parts.Query += '&';
    parts.Query += rowQuery;
    url = ComposeURIEx(parts);
  }
  try {
    s.HTTPMethodFollowRedirects(fMethod, url);
  } catch (const TStubAnswered&) {
    // The stub's answer stands in the sender.
  }
  if (!fExpectedType.empty()) {
    const std::string received = s.MimeType.substr(0, s.MimeType.find(';'));
    if (received != fExpectedType)
      CreateErrorFmt(SInvalidContentTypeReceived, {received, fExpectedType})->Raise();
  }
  fHasResponse = true;
}

void TQZRESTSend::OnRequestLines(std::vector<std::string>& lines) {
  if (fHeadersMerged) return;  // follow-up requests after redirects stay as they are
  fHeadersMerged = true;
  if (!CustomHeaders.empty()) {
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    // The request line (the first) is not a header: a ":" in its target names nothing.
    for (size_t i = lines.size(); i-- > 1;) {
      const size_t colon = lines[i].find(':');
      if (colon == std::string::npos || colon == 0) continue;
      const std::string_view name = std::string_view(lines[i]).substr(0, colon);
      bool custom = false;
      for (const TQZHTTPHeader& h : CustomHeaders) custom = custom || SameText(h.Name, name);
      if (!custom) continue;
      if (name == "Content-Type") {
        LogDebug(Format(SHeaderAlreadyExists, {lines[i]}));
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        CreateErrorFmt(SHeaderAlreadyExists, {lines[i]})->Raise();
      }
    }
    for (const TQZHTTPHeader& h : CustomHeaders) lines.push_back(h.Name + ": " + h.Value);
    lines.emplace_back();
  }
  // No value (a custom header, a token) may add lines to the request: refused while the
  // request is made, before anything is dumped or sent.
  CheckHeaderLines(lines);
  if (DumpStorage) {
    const std::vector<uint8_t>& data = fSend->Document.Data();
    SaveRequestDump(DumpStorage.get(), lines,
                    std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                    DumpCredentials);
  }
  fPreparing = false;
  if (!UseStub) return;
  const TQZStubResponse stub = LoadResponseStub(StubStorage.get(), StubFile);
  TQZHTTPSend& s = *fSend;
  s.Document.SetSize(0);
  s.Document.SetPosition(0);
  if (!stub.Body.empty())
    s.Document.Write(stub.Body.data(), static_cast<int32_t>(stub.Body.size()));
  s.ResultCode = stub.Found ? 200 : 404;
  s.ResultString = stub.Found ? "OK" : "Not found";
  s.MimeType = stub.ContentType;
  throw TStubAnswered{};
}

std::string TQZRESTSend::GetResponseText() const {
  if (!fSend) return {};
  const std::string charset = CharsetOf(fSend->MimeType);
  uint16_t codePage = 65001;
  if (!charset.empty() && charset != "utf-8" &&
      (!GetCharsetCodePage(charset, codePage) ||
       (codePage != 65001 && codePage != 1200 && codePage != 1201 &&
        CodePageMaxCharSize(codePage) != 1)))
    CreateErrorFmt(SCodePageNotSupported, {charset})->Raise();
  // The response stream (the sender's document, which Execute has the body written to) goes
  // through the text reader from its start, which decodes it (a byte-order mark dropped); the
  // lines are joined again with the breaks they had, so the text is the body's.
  TQZMemoryStream& body = fSend->Document;
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(&body, true, false);
  stream->Seek(0, ssoBegin);
  TQZTextIStreamReader reader(std::move(stream), codePage, false, kResponseReaderBufferSize, false);
  std::string text, line;
  text.reserve(body.Data().size());
  while (!reader.Eof()) {
    reader.ReadLine(line);
    text += line;
    text += LineBreakText(reader.LastLineBreak());
  }
  return text;
}

}  // namespace qz
