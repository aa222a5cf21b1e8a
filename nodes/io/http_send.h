// The program's HTTP client: TQZHTTPSend sends one HTTP/1.1 request at a time over libcurl,
// follows redirects with a cookie jar of the call, and hands the response out whole (into a
// stream) or piece by piece (pull mode, TQZHTTPPullingStream). Every HTTP user creates its own
// sender; a sender serves one thread at a time.
//
// libcurl does the sockets, TLS and HTTP/1.1 framing only: its redirect following, cookie
// engine, authentication, proxies from the environment and its own Accept/Expect lines are
// off. The request lines are the sender's own and the header hook sees exactly what is sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/text/format.h"
#include "nodes/io/tls_certificate.h"
#include "storage/plain_stream.h"

namespace qz {

inline constexpr TQZMessage<2> SHTTPSocketError =
    "Error executing HTTP request. TCP/IP Socket error %d: %s";
inline constexpr TQZMessage<2> SHTTPStatusError =
    "Error executing HTTP request. Status code %d: %s";
inline constexpr TQZMessage<1> SHTTPMaxRedirects = "Maximum number of redirects exceeded: %s";
inline constexpr TQZMessage<1> SHTTPRedirectLeavesTLS =
    "Redirect from a secure address to an insecure one refused: %s";
inline constexpr TQZMessage<1> SHTTPHeaderLineInvalid =
    "The HTTP request header \"%s\" holds a line break or a NUL character";
inline constexpr TQZMessage<0> SHTTPRequestLineInvalid =
    "The HTTP request line holds a line break or a NUL character";
inline constexpr TQZMessage<1> SHTTPRequestTargetInvalid =
    "The HTTP request target \"%s\" holds a blank or a control character";
inline constexpr TQZMessage<1> SHTTPResponseTooLarge = "The HTTP response is larger than %s bytes";
inline constexpr TQZMessage<0> SDataStreamSizeNotDefined = "Data stream size not defined";
inline constexpr TQZMessage<0> SStreamRandomAccess = "Random access to stream data is not possible";

// The error codes of failures the sender finds itself (the others are libcurl's CURLcode).
inline constexpr int32_t kHTTPErrorTimedOut = 28;  // no data for the read time-out
inline constexpr int32_t kHTTPErrorAborted = 42;   // the stop flag was set
inline constexpr int32_t kHTTPErrorTooLarge = 63;  // the body passed MaxResponseSize

// An HTTP status a caller does not accept (RaiseStatusError).
class EQZHTTPResultException : public EQZException {
  QZ_EXCEPTION(EQZHTTPResultException, EQZException)

 public:
  explicit EQZHTTPResultException(std::string message, int32_t statusCode = 0)
      : EQZException(std::move(message)), StatusCode(statusCode) {}

  int32_t StatusCode;
};

// Header lists are lines "Name: value".
// The index of the first line that starts with name (ASCII letters without case) immediately
// followed by ":"; value is the rest, one blank after the colon skipped, trimmed of characters
// below 33. -1 and an empty value when there is none.
int32_t FindHeader(const std::vector<std::string>& lines, std::string_view name,
                   std::string& value);
// Deletes every line that starts with one of the names (without case) followed by ":".
void RemoveHeaders(std::vector<std::string>& lines, std::initializer_list<std::string_view> names);
// Raises SHTTPHeaderLineInvalid for the first header line (request lines: every line but the
// first) that holds a CR, LF or NUL: such a line would end early on the wire and start another.
void CheckHeaderLines(const std::vector<std::string>& requestLines);

// How the body of the last response was framed.
enum class TQZHTTPTransferEncoding : uint8_t { Unknown, Identity, Chunked };

// What the status hook is told: a connection attempt begins, with the name lookup or the new
// socket, whichever comes first (the socket that served before is closed), or the connection is
// ready (TCP and TLS done). A reused connection tells nothing.
enum class TQZHTTPSocketStatus : uint8_t { Closed, Connected };

// TLS of the sender's connections. The server's certificate is always verified (chain against
// the system's certificate authorities, or CAFile / CABundle when set, and the host name),
// redirects included, unless IgnoreCertificateErrors is set.
struct TQZHTTPTLSSettings {
  bool IgnoreCertificateErrors = false;
  std::string CAFile;    // a PEM bundle instead of the system's
  std::string CABundle;  // PEM text instead of the system's (private authorities, tests)
  TQZTLSClientCertificate ClientCertificate;  // nodes/io/tls_certificate.h
};

// The attributes of a cookie the server set; a cookie of the caller's own Cookie line has none.
struct TQZCookieAttributes {
  bool HostOnly = false;
  std::string Domain;  // the setting host (host-only) or the domain in lower case
  bool Secure = false;
};

// The cookies of one call: the caller's own (sent only to the origin of the call's first
// address) and those the responses set, by name in the order first met.
class TQZCookieJar {
 public:
  struct TCookie {
    std::string Name;
    std::string Value;
    bool Bare = false;  // a caller's part without "=": Name is the whole part
    std::optional<TQZCookieAttributes> Attributes;
  };

  // The parts of a Cookie header value, split at ";" and trimmed, without attributes.
  void AddCallerCookies(std::string_view cookieValue);
  // The Set-Cookie lines of lines (a response's header lines), set by requestHost.
  void ParseSetCookies(const std::vector<std::string>& lines, std::string_view requestHost);
  // The Cookie value for host: the caller's cookies when callerOrigin, the host-only cookies of
  // host, the domain cookies whose domain host is or ends in; Secure ones only when secure.
  std::string CookieValueFor(std::string_view host, bool secure, bool callerOrigin) const;

  bool Empty() const noexcept { return fCookies.empty(); }
  const std::vector<TCookie>& Cookies() const noexcept { return fCookies; }

 private:
  void SetCookie(std::string_view name, std::string_view value, TQZCookieAttributes attributes);

  std::vector<TCookie> fCookies;
};

class TQZHTTPSend {
 public:
  TQZHTTPSend();
  TQZHTTPSend(const TQZHTTPSend&) = delete;
  TQZHTTPSend& operator=(const TQZHTTPSend&) = delete;
  ~TQZHTTPSend();

  // --- Redirects
  // On 301 and 302 after a POST, repeat the request as GET.
  bool RedirectPostAsGet = false;
  // Redirects followed before the call fails (0 and below: none).
  int32_t MaxRedirects = 20;
  // Called after every response with a status from 300 to 399.
  std::function<void()> OnRedirect;

  // --- The request and the response
  // Before a call the caller's request header lines; after it the response's lines, the
  // status line first.
  std::vector<std::string> Headers;
  // The request body and, after a call, the response body unless the streams below are set.
  TQZMemoryStream Document;
  // Not owned; nullptr means the document.
  TQZPlainStream* RequestStream = nullptr;
  TQZPlainStream* ResponseStream = nullptr;
  // Before a call the request's Content-Type (none is sent when empty); after it the
  // response's, or "text/html" when it had none.
  std::string MimeType;
  std::string Protocol = "1.1";  // "1.1" or "1.0"
  bool KeepAlive = true;
  std::string UserAgent;
  // 500 and empty at the start of every request, then the response's status line.
  int32_t ResultCode = 0;
  std::string ResultString;
  // The announced body length (Content-Length), 0 without one.
  int64_t DownloadSize = 0;
  TQZHTTPTransferEncoding TransferEncoding = TQZHTTPTransferEncoding::Unknown;
  // The read time-out: the longest silence of a connected request, in ms; -1 none.
  int32_t Timeout = 90000;
  // The longest response body taken, in bytes (kHTTPErrorTooLarge beyond it); 0 = no limit.
  int64_t MaxResponseSize = 0;
  // HTTP Basic credentials: sent when UserName is not empty, to the first address's origin only.
  // (User information written in an address is not sent.)
  std::string UserName;
  std::string Password;
  // The request returns once the response headers are read; the body is then read piece by
  // piece with ReadBodyPiece (TQZHTTPPullingStream).
  bool PullBody = false;

  // --- Connection
  // Setting up a new connection, in ms: name lookup, TCP connect and TLS handshake together;
  // 0 = no limit of the sender's own.
  int32_t ConnectTimeout = 0;
  std::function<void(TQZHTTPSocketStatus)> OnStatus;
  // While a request waits, OnHeartbeat is called every HeartbeatRate ms (0: never); a set
  // StopFlag aborts the wait (the request fails with kHTTPErrorAborted). The flag stays set
  // until the caller clears it.
  int32_t HeartbeatRate = 0;
  std::function<void()> OnHeartbeat;
  std::atomic<bool> StopFlag{false};
  TQZHTTPTLSSettings TLS;
  // libcurl's connect-to entries "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT": the address
  // keeps its host (Host line, TLS name) while the connection goes elsewhere (tests, special
  // set-ups).
  std::vector<std::string> ConnectTo;
  // Called with the complete request header lines (request line, header lines, the empty
  // line) before connecting; may change them or abort the request by raising. What it leaves
  // is checked before anything goes out: header lines without CR, LF and NUL
  // (SHTTPHeaderLineInvalid), a request target without blanks and control characters
  // (SHTTPRequestTargetInvalid).
  std::function<void(std::vector<std::string>& lines)> OnRequestHeaders;

  // The last failure of the connection: libcurl's code (or kHTTPErrorTimedOut,
  // kHTTPErrorAborted) and its text; 0 and empty after a request that went through.
  int32_t LastError() const noexcept { return fLastError; }
  const std::string& LastErrorDesc() const noexcept { return fLastErrorDesc; }

  // Only sets up a connection to host and port (TCP, and for "https" the TLS handshake with
  // the host as server name and the TLS settings), then closes it; no HTTP exchange. False on a
  // failure (LastError, LastErrorDesc). ConnectTimeout and ConnectTo apply.
  bool ConnectOnly(std::string_view scheme, std::string_view host, std::string_view port);
  // One request, no redirects followed; false on a failure of the connection (LastError).
  bool HTTPMethod(std::string_view method, std::string_view url);
  // HTTPMethod; a failure raises the socket error. Afterwards OnRedirect for 300 to 399.
  void HTTPMethodChecked(std::string_view method, std::string_view url);
  // The request with redirects, cookies and body handling; finalURL is the last address asked.
  void HTTPMethodFollowRedirects(std::string_view method, std::string_view url,
                                 std::string& finalURL);
  void HTTPMethodFollowRedirects(std::string_view method, std::string_view url);

  // Pull mode: the next piece of the response body; false at its end or on a failure
  // (LastError tells them apart).
  bool ReadBodyPiece(std::vector<uint8_t>& piece);

  // SHTTPSocketError with LastError and LastErrorDesc.
  [[noreturn]] void RaiseSocketError() const;
  // EQZHTTPResultException SHTTPStatusError with ResultCode and ResultString.
  [[noreturn]] void RaiseStatusError() const;

  // Empties the headers, the document and the MIME type.
  void Clear();

  TQZPlainStream& RequestBody() noexcept { return RequestStream ? *RequestStream : Document; }
  TQZPlainStream& ResponseBody() noexcept { return ResponseStream ? *ResponseStream : Document; }

 private:
  struct TTransfer;
  void AbortTransfer() noexcept;
  bool Run(const std::function<bool()>& enough);
  void Fail(int32_t code, std::string description) noexcept;

  std::unique_ptr<TTransfer> fTransfer;
  int32_t fLastError = 0;
  std::string fLastErrorDesc;
  // Set by the redirect loop for a follow-up that must go without a body and credentials.
  bool fSuppressBody = false;
  bool fSuppressCredentials = false;
};

// A forward-only stream over data that arrives in pieces.
class TQZCustomPullingStream : public TQZPlainStream {
 public:
  int32_t Read(void* buffer, int32_t count) override;
  // Raises EQZException: these streams are read only.
  int32_t Write(const void* buffer, int32_t count) override;
  // Succeeds only where it does not move; raises SStreamRandomAccess elsewhere.
  int64_t Seek(int64_t offset, TQZSeekOrigin origin) override;
  // GetDataSize; raises SDataStreamSizeNotDefined when the size is not known in advance.
  int64_t GetSize() override;
  void SetSize(int64_t size) override;
  // The total size, negative when it cannot be told in advance (where GetSize raises).
  int64_t KnownSize() { return GetDataSize(); }

 protected:
  // The total size, negative when it cannot be told in advance.
  virtual int64_t GetDataSize() = 0;
  // Replaces Buffer by the next piece; false at the end.
  virtual bool PullData() = 0;

  int64_t Position = 0;
  std::vector<uint8_t> Buffer;
  int32_t BufferPos = 0;
  bool EndReached = false;
};

// The body of a sender's response in pull mode (the request is made before the stream reads).
class TQZHTTPPullingStream : public TQZCustomPullingStream {
 public:
  TQZHTTPPullingStream(TQZHTTPSend* httpSend, bool ownsHTTPSend);
  ~TQZHTTPPullingStream() override;

  TQZHTTPSend* HTTPSend() const noexcept { return fHTTPSend; }

 protected:
  // The announced length after an identity-framed response, else -1.
  int64_t GetDataSize() override;
  // The sender's next piece; a failure of the connection raises the socket error.
  bool PullData() override;

 private:
  TQZHTTPSend* fHTTPSend;
  bool fOwnsHTTPSend;
};

}  // namespace qz
