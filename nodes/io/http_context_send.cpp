/*
 * Sends the requests of the XML services through the program's own HTTP sender. Execute copies the
 * context's address, headers, credentials, limits and body into the sender, which afterwards holds
 * the response; the getters read it from there and give fallbacks while no sender exists.
 * CreateTransport makes a fresh sender, and Execute calls it when there is none. The cancel
 * callback is kept in the context, so it can be hooked into each new sender.
 */
#include "nodes/io/http_context_send.h"

#include <utility>

#include "core/log/log.h"
#include "nodes/io/client_auth.h"
#include "nodes/io/http_intf.h"
#include "storage/intf_stream.h"
#include "xml/uri.h"

namespace qz {

namespace {

// The result is a view into the caller's text and is valid only as long as that text. The cast
// keeps bytes from 128 up, which as signed chars would be negative and get trimmed.
std::string_view TrimControls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

}  // namespace

THTTPContextSynapse::~THTTPContextSynapse() = default;

std::unique_ptr<THTTPContext> THTTPContextSynapse::Create() {
  return std::make_unique<THTTPContextSynapse>();
}

int32_t THTTPContextSynapse::GetStatusCode() { return fSend ? fSend->ResultCode : 0; }

std::string THTTPContextSynapse::GetStatusText() { return fSend ? fSend->ResultString : ""; }

std::string THTTPContextSynapse::GetMimeType() {
  return fSend && !fSend->MimeType.empty() ? fSend->MimeType : "text/html";
}

bool THTTPContextSynapse::IsSuccess() { return fSend && fSend->ResultCode == 200; }

Ref<IQZStream> THTTPContextSynapse::CreateResponse() {
  std::vector<uint8_t> body;
  if (fSend) body = fSend->Document.Data();
  return TQZInterfacedStreamAdapter::CreateIntf(new TQZMemoryStream(std::move(body)), true, true);
}

void THTTPContextSynapse::CreateTransport() {
  fSend = std::make_unique<TQZHTTPSend>();
  if (fCancelQuery) InstallCancelHook();
}

void THTTPContextSynapse::Execute(std::string_view url, std::string_view method, IQZStream* body,
                                  bool ignoreCertificateErrors) {
  if (!fSend) CreateTransport();
  TQZHTTPSend& send = *fSend;
  fErrorText.clear();
  TURIPartsEx parts = ParseURIEx(url);
  NormalizeURIEx(parts, {}, kHTTPDefaultPorts, true);
  const std::string address = ComposeURIEx(parts);

  for (const TQZHTTPHeader& h : Headers) send.Headers.push_back(h.Name + ": " + h.Value);

  Ref<IQZWSDLAuthorization> auth = Authentication.As<IQZWSDLAuthorization>();
  TQZHTTPClientAuth credentials = GetHTTPClientAuth(auth.get());
  ApplyHTTPClientAuth(send, credentials);

  send.TLS.IgnoreCertificateErrors = ignoreCertificateErrors;
  send.TLS.CAFile = CAFile;
  // "No limit" is 0 for the connect time-out but -1 for the read time-out: with both at 0 in the
  // context, the sender gets 0 and -1.
  send.ConnectTimeout = ConnectTimeoutMs > 0 ? ConnectTimeoutMs : 0;
  send.Timeout = TimeoutMs > 0 ? TimeoutMs : -1;
  send.MaxResponseSize = MaxResponseSize;

  if (body) {
    std::vector<uint8_t> bytes(static_cast<size_t>(body->get_Size()));
    // The size counts the whole stream, so a body that was already partly read has to be rewound
    // before that many bytes are asked for.
    body->set_Position(0);
    if (!bytes.empty()) body->ReadBuffer(std::span<uint8_t>(bytes.data(), bytes.size()));
    fRequestBody = std::make_unique<TQZMemoryStream>(std::move(bytes));
    // The sender gets a plain pointer, so fRequestBody has to own the bytes for the whole request,
    // redirects included.
    send.RequestStream = fRequestBody.get();
  } else {
    send.RequestStream = nullptr;
  }

  // The log shows no password and no query value.
  const std::string shown = ShownURI(address), m(method);
  try {
    send.HTTPMethodFollowRedirects(m, address);
  } catch (const EQZException& e) {
    fErrorText = e.Message();
    LogWarn(Format("HTTP %s %s failed: %s", {m, shown, fErrorText}));
    throw;
  }
  LogInfo(Format("HTTP %s %s: %d %s, %d bytes",
                 {m, shown, send.ResultCode, send.ResultString, send.ResponseBody().GetSize()}));
}

void THTTPContextSynapse::SetProgressCallback(TProgressCallback callback) {
  // The time-out is read at this moment, so it has to be set before the callback: 500 returns
  // here, while 0 and 600 go on.
  if (ConnectTimeoutMs >= 1 && ConnectTimeoutMs <= 599) return;
  fCancelQuery = std::move(callback);
  if (fSend && fCancelQuery) InstallCancelHook();
}

void THTTPContextSynapse::InstallCancelHook() {
  TQZHTTPSend* send = fSend.get();
  std::function<void(TQZHTTPSocketStatus)> previous = send->OnStatus;
  send->OnStatus = [this, send, previous](TQZHTTPSocketStatus status) {
    if (previous) previous(status);
    if (status == TQZHTTPSocketStatus::Closed) {
      send->HeartbeatRate = 300;
      send->OnHeartbeat = [this, send] {
        try {
          if (fCancelQuery) fCancelQuery(0, 0);
        } catch (...) {
          // The callback's exception goes no further than this. It becomes the stop flag, and the
          // sender ends the attempt with an error of its own.
          send->StopFlag = true;
        }
      };
    } else {
      send->HeartbeatRate = 0;
      send->OnHeartbeat = nullptr;
    }
  };
}

void THTTPContextSynapse::Clear() {
  THTTPContext::Clear();
  // The sender goes before the body it may still point to. fCancelQuery is not reset here, so the
  // next CreateTransport can hook it again.
  fSend.reset();
  fRequestBody.reset();
}

bool THTTPContextSynapse::EnumerateHeaders(const THeaderCallback& callback) {
  // True means that no callback asked to stop, which also holds when there is nothing to list.
  if (!fSend) return true;
  for (const std::string& line : fSend->Headers) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string_view value(line);
    value.remove_prefix(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (!callback(std::string_view(line).substr(0, colon), TrimControls(value))) return false;
  }
  return true;
}

void RegisterHTTPContextOverSender() noexcept {
  THTTPContext::SetDefaultFactory(&THTTPContextSynapse::Create);
}

void FinalizeHTTPContextOverSender() noexcept { THTTPContext::SetDefaultFactory(nullptr); }

}  // namespace qz
