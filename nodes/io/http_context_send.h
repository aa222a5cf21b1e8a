// The HTTP request context of the XML services (xml/http_context.h) over the program's HTTP
// sender (nodes/io/http_send.h): what THTTPContext::CreateDefault() makes once this library is
// registered. Only http and https are fetched, the body is capped at MaxResponseSize, https is
// verified (redirects included) unless the caller ignores certificate errors, and credentials
// go to the first address's origin only.
#pragma once

#include <memory>

#include "nodes/io/http_send.h"
#include "xml/http_context.h"

namespace qz {

class THTTPContextSynapse final : public THTTPContext {
 public:
  ~THTTPContextSynapse() override;

  int32_t GetStatusCode() override;
  std::string GetStatusText() override;
  // The sender's: the response's Content-Type, "text/html" when it had none (or before one).
  std::string GetMimeType() override;
  // The body of the last response (a copy, read from its first byte).
  Ref<IQZStream> CreateResponse() override;
  std::string GetErrorText() override { return fErrorText; }
  // A sender exists and the status is exactly 200.
  bool IsSuccess() override;
  void CreateTransport() override;
  // The address normalised (IDNA, default ports, encoded), the extra headers in order, the
  // authorisation (Authentication as IQZWSDLAuthorization), the time-outs (connect: positive
  // or none; read: positive or none), the body, then the request with redirects.
  // ignoreCertificateErrors skips the verification of https servers. The sender's errors
  // propagate; an HTTP status does not raise.
  void Execute(std::string_view url, std::string_view method, IQZStream* body,
               bool ignoreCertificateErrors) override;
  // Asked every 300 ms while a connection is being set up (an exception of the callback
  // cancels the attempt); ignored when the connect time-out is from 1 to 599 ms.
  void SetProgressCallback(TProgressCallback callback) override;
  void Clear() override;
  // The response's header lines (the status line skipped): the name before the first colon,
  // the value after it with one blank skipped, trimmed.
  bool EnumerateHeaders(const THeaderCallback& callback) override;

  TQZHTTPSend* Sender() const noexcept { return fSend.get(); }

  static std::unique_ptr<THTTPContext> Create();

 private:
  void InstallCancelHook();

  std::unique_ptr<TQZHTTPSend> fSend;
  std::unique_ptr<TQZMemoryStream> fRequestBody;
  TProgressCallback fCancelQuery;
  std::string fErrorText;
};

// Makes THTTPContextSynapse what THTTPContext::CreateDefault() creates; the finaliser goes
// back to the libcurl GET of the XML library.
void RegisterHTTPContextOverSender() noexcept;
void FinalizeHTTPContextOverSender() noexcept;

}  // namespace qz
