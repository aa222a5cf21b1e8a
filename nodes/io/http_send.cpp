/*
 * Sends HTTP/1.x requests through libcurl and follows their redirects itself. HTTPMethod builds
 * the request lines, lets a hook edit them, checks them and hands them to an easy handle that Run
 * drives inside a private multi handle. libcurl's callbacks fill the TTransfer, whose completed
 * header block replaces the sender's Headers, so that list is request input before a call and
 * response output after it. In pull mode HTTPMethod returns once the headers are in, and
 * ReadBodyPiece, or a pulling stream on top of it, moves the same transfer on. The cookie jar
 * lives for one redirect chain.
 */
#include "nodes/io/http_send.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <exception>

#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/text/number_text.h"
#include "nodes/io/http_cached_stream.h"
#include "xml/http_context.h"
#include "xml/uri.h"

namespace qz {

namespace {

using TClock = std::chrono::steady_clock;

// Control characters count as blank too. Without the cast, bytes from 0x80 up would be negative
// where char is signed and would be trimmed from UTF-8 text.
bool IsBlank(char c) noexcept { return static_cast<unsigned char>(c) < 33; }

std::string_view TrimBlanks(std::string_view s) noexcept {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// line starts with name (ASCII letters without case) immediately followed by ":".
bool IsHeaderLine(std::string_view line, std::string_view name) noexcept {
  // The strict size test comes first, so the index of the colon lies inside the line. "Hostname:
  // x" does not match "Host", because "n" stands where the colon must be.
  return line.size() > name.size() && line[name.size()] == ':' &&
         SameText(line.substr(0, name.size()), name);
}

void LowerAscii(std::string& text) noexcept {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

std::string LowerCopy(std::string_view text) {
  std::string s(text);
  LowerAscii(s);
  return s;
}

// host is domain or ends with "." + domain (ASCII letters without case).
bool DomainMatches(std::string_view host, std::string_view domain) noexcept {
  // A host that ends with the domain is at least as long, so the subtraction below cannot wrap
  // once the sizes differ. For "example.com" (11), "a.example.com" (13) looks at index 1, a dot,
  // and matches; "badexample.com" (14) looks at index 2, a "d", and does not.
  if (domain.empty() || !EndsText(domain, host)) return false;
  return host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.';
}

std::string Base64(std::string_view bytes) {
  // Every started group of 3 bytes gives 4 characters, and EVP_EncodeBlock also writes a closing
  // NUL that its result does not count. For 5 bytes this reserves 4 * 2 + 1 = 9, and the resize
  // below keeps 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

void Wipe(std::string& s) noexcept {
  // A plain fill just before the clear could be optimised away; OPENSSL_cleanse is not. It has to
  // run while size() still tells how much there is to overwrite.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

// Header lines may hold secrets (Basic credentials, bearer tokens): wiped before they go.
void WipeLines(std::vector<std::string>& lines) noexcept {
  for (std::string& line : lines) Wipe(line);
  lines.clear();
}

void WipeAndFree(curl_slist*& list) noexcept {
  // curl_slist_append copies its text, so the list holds its own copy of an Authorization line
  // that wiping our strings does not reach. The caller's pointer becomes null with the free, so a
  // second release finds nothing.
  for (curl_slist* item = list; item; item = item->next)
    if (item->data) OPENSSL_cleanse(item->data, std::strlen(item->data));
  curl_slist_free_all(std::exchange(list, nullptr));
}

// A line break or a NUL would end a header line early on the wire (and start another).
bool HoldsLineBreak(std::string_view line) noexcept {
  // The length is given because a view made from the plain literal would stop at the NUL and miss
  // it.
  return line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsControlOrBlank(char c) noexcept {
  const auto b = static_cast<unsigned char>(c);
  // Differs from IsBlank in counting DEL (127) as well. Bytes from 128 up pass.
  return b <= 32 || b == 127;
}

// text with its blanks and control characters percent-encoded, for messages.
std::string Visible(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    if (IsControlOrBlank(c)) {
      const auto b = static_cast<unsigned char>(c);
      // The high four bits pick the first digit and the low four the second: a tab (9) becomes
      // "%09", DEL (127) becomes "%7F".
      out.append({'%', kHex[b >> 4], kHex[b & 15]});
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The name of a header line for messages: up to its colon or the first control character.
std::string HeaderNameOf(std::string_view line) {
  // The value stays out of the message because it may be a credential. The cut at 64 characters
  // keeps a line without a colon from filling the message.
  size_t end = 0;
  while (end < line.size() && line[end] != ':' && !IsControlOrBlank(line[end]) && end < 64) ++end;
  return std::string(line.substr(0, end));
}

// host is an IP address (v4, or v6 with or without brackets): cookies of a Domain do not reach
// addresses.
bool IsIPAddress(std::string_view host) {
  std::string h(host);
  // inet_pton takes an IPv6 address without brackets, so "[::1]" is tried as "::1". The buffer
  // below has the size of an IPv6 address, which holds the shorter IPv4 form as well.
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  unsigned char buffer[sizeof(struct in6_addr)];
  return ::inet_pton(AF_INET, h.c_str(), buffer) == 1 ||
         ::inet_pton(AF_INET6, h.c_str(), buffer) == 1;
}

// An address for messages: a password in it is masked.
std::string MaskedURL(TURIPartsEx parts) {
  // parts is a copy, so masking does not touch the address that is still to be requested.
  if (!parts.Password.empty()) parts.Password = "***";
  return ComposeURIEx(parts);
}

// Scheme, host and port of an address, for telling origins apart.
struct TOrigin {
  std::string Scheme;
  std::string Host;
  std::string Port;
  friend bool operator==(const TOrigin&, const TOrigin&) = default;
};

TOrigin OriginOf(const TURIPartsEx& parts) {
  TOrigin o{LowerCopy(parts.Scheme), LowerCopy(parts.Host), parts.Port};
  if (o.Scheme.empty()) o.Scheme = "http";
  if (o.Port.empty()) o.Port = o.Scheme == "https" ? "443" : o.Scheme == "http" ? "80" : "";
  return o;
}

bool IsRedirectStatus(int32_t code) noexcept {
  // Other 3xx codes, such as 300 and 304, are not followed and stay as the final result.
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// The host as it goes out: escapes decoded and an internationalised name in its IDNA form.
std::string OutgoingHost(const std::string& host) {
  // Plain ASCII without "%" goes out untouched. In other hosts the escapes are decoded first,
  // since they may hide the non-ASCII bytes that the IDNA step has to see.
  const bool plain = std::all_of(host.begin(), host.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && c != '%';
  });
  return plain ? host : IDNAToASCII(PercentDecode(host, true));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Header lists

int32_t FindHeader(const std::vector<std::string>& lines, std::string_view name,
                   std::string& value) {
  // The first matching line wins. When none matches, value is emptied and -1 returned, so text
  // from an earlier call cannot be taken for a result.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!IsHeaderLine(lines[i], name)) continue;
    std::string_view rest = std::string_view(lines[i]).substr(name.size() + 1);
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    value = TrimBlanks(rest);
    return static_cast<int32_t>(i);
  }
  value.clear();
  return -1;
}

void RemoveHeaders(std::vector<std::string>& lines, std::initializer_list<std::string_view> names) {
  // Runs from the end so that an erase shifts only lines already visited. The test compares before
  // it decrements, which lets an unsigned index stop at 0.
  for (size_t i = lines.size(); i-- > 0;) {
    for (std::string_view name : names) {
      if (IsHeaderLine(lines[i], name)) {
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        // The line at i is gone now; testing further names would read a different line, or one
        // past the end.
        break;
      }
    }
  }
}

void CheckHeaderLines(const std::vector<std::string>& requestLines) {
  // Starts at 1 because entry 0 is the request line, which HTTPMethod checks itself.
  for (size_t i = 1; i < requestLines.size(); ++i)
    if (HoldsLineBreak(requestLines[i]))
      CreateErrorFmt(SHTTPHeaderLineInvalid, {HeaderNameOf(requestLines[i])})->Raise();
}

// ---------------------------------------------------------------------------------------
// Cookie jar

void TQZCookieJar::AddCallerCookies(std::string_view cookieValue) {
  while (!cookieValue.empty()) {
    const size_t semicolon = cookieValue.find(';');
    const std::string_view part = TrimBlanks(cookieValue.substr(0, semicolon));
    if (!part.empty()) {
      const size_t eq = part.find('=');
      TCookie cookie;
      // Without "=", eq is npos and the whole part becomes the name. "a=1; flag" gives the cookie
      // a with value 1 and the bare cookie flag. No attributes are set on them, and that is how
      // CookieValueFor recognises the caller's cookies.
      cookie.Name = part.substr(0, eq);
      if (eq != std::string_view::npos)
        cookie.Value = part.substr(eq + 1);
      else
        cookie.Bare = true;  // goes out as it came
      fCookies.push_back(std::move(cookie));
    }
    if (semicolon == std::string_view::npos) break;
    cookieValue.remove_prefix(semicolon + 1);
  }
}

void TQZCookieJar::SetCookie(std::string_view name, std::string_view value,
                             TQZCookieAttributes attributes) {
  for (TCookie& c : fCookies) {
    // The name alone is the key, compared with case. A server's cookie thus takes the place of a
    // caller's cookie of the same name, keeps its position in the list and follows its attributes
    // from then on.
    if (c.Name == name) {
      c.Value = value;
      c.Bare = false;
      c.Attributes = std::move(attributes);
      return;
    }
  }
  fCookies.push_back(TCookie{std::string(name), std::string(value), false, std::move(attributes)});
}

void TQZCookieJar::ParseSetCookies(const std::vector<std::string>& lines,
                                   std::string_view requestHost) {
  constexpr std::string_view kPrefix = "Set-Cookie:";
  for (const std::string& line : lines) {
    if (line.size() < kPrefix.size() || !SameText(line.substr(0, kPrefix.size()), kPrefix))
      continue;
    const std::string_view rest = std::string_view(line).substr(kPrefix.size());
    size_t p = rest.find(';');
    TQZCookieAttributes attributes;
    std::string domain;
    if (p == 0 || p == std::string_view::npos) {
      p = rest.size();
    } else {
      // The attributes after the first ";": Domain and Secure are read, the others not used.
      std::string_view attrs = rest.substr(p + 1);
      bool domainSeen = false;
      while (!attrs.empty()) {
        const size_t next = attrs.find(';');
        const std::string_view attr = TrimBlanks(attrs.substr(0, next));
        const size_t eq = attr.find('=');
        const std::string_view attrName = TrimBlanks(attr.substr(0, eq));
        if (SameText(attrName, "domain") && eq != std::string_view::npos && !domainSeen) {
          domainSeen = true;
          domain = LowerCopy(TrimBlanks(attr.substr(eq + 1)));
        } else if (SameText(attrName, "secure") && eq == std::string_view::npos) {
          attributes.Secure = true;
        }
        if (next == std::string_view::npos) break;
        attrs.remove_prefix(next + 1);
      }
    }
    // The search stops at the first ";", so the "=" of an attribute is not mistaken for the
    // pair's: "flag; Path=/" has no pair and is skipped.
    const size_t e = rest.substr(0, p).find('=');
    if (e == std::string_view::npos) continue;
    const std::string_view name = TrimBlanks(rest.substr(0, e));
    if (name.empty()) continue;
    // In " id=7; Path=/" the ";" is at p = 5 and the "=" at e = 3, so one character, "7", is
    // taken. A later "=" stays part of the value.
    const std::string_view value = TrimBlanks(rest.substr(e + 1, p - e - 1));
    if (!domain.empty() && IsIPAddress(requestHost)) {
      // An address sets host-only cookies: a Domain that names it changes nothing, any other
      // Domain drops the cookie.
      if (domain.front() == '.') domain.erase(0, 1);
      if (!SameText(domain, requestHost)) continue;
      domain.clear();
    }
    if (!domain.empty()) {
      if (domain.front() == '.') domain.erase(0, 1);
      // A host may set cookies for itself and for domains above it. "a.example.com" may name
      // "example.com", but not "b.example.com" or a foreign domain.
      if (!DomainMatches(requestHost, domain)) continue;
      // A domain of one label other than the host itself ("test", "com") would reach every
      // host below it.
      if (domain.find('.') == std::string::npos && !SameText(domain, requestHost)) continue;
      attributes.HostOnly = false;
      attributes.Domain = domain;
    } else {
      attributes.HostOnly = true;
      attributes.Domain = requestHost;
    }
    SetCookie(name, value, std::move(attributes));
  }
}

std::string TQZCookieJar::CookieValueFor(std::string_view host, bool secure,
                                         bool callerOrigin) const {
  std::string value;
  // The tests run from the strictest owner down: a cookie without attributes is the caller's and
  // goes only to the caller's origin, a Secure one needs TLS, a host-only one needs the exact
  // host, and the others reach their domain's hosts but no IP address. The result is empty when
  // nothing applies.
  for (const TCookie& c : fCookies) {
    bool take;
    if (!c.Attributes)
      take = callerOrigin;
    else if (c.Attributes->Secure && !secure)
      take = false;
    else if (c.Attributes->HostOnly)
      take = c.Attributes->Domain == host;
    else
      take = !IsIPAddress(host) && DomainMatches(host, c.Attributes->Domain);
    if (!take) continue;
    if (!value.empty()) value.append("; ");
    value.append(c.Name);
    if (!c.Bare) value.append("=").append(c.Value);
  }
  return value;
}

// ---------------------------------------------------------------------------------------
// The transfer: one easy handle driven through a multi handle of its own.

struct TQZHTTPSend::TTransfer {
  explicit TTransfer(TQZHTTPSend* owner) : Owner(owner) {
    InitHTTPTransport();
    Multi = curl_multi_init();
    Easy = curl_easy_init();
    // A constructor that throws does not run its destructor, so whichever handle was created has
    // to be released here before raising.
    if (!Multi || !Easy) {
      Release();
      CreateError("HTTP transport cannot be created")->Raise();
    }
  }
  ~TTransfer() { Release(); }

  void Release() noexcept {
    // The order matters to libcurl: the easy handle leaves the multi handle before either is
    // cleaned up. The lists go last, because libcurl keeps pointers to them instead of copies.
    if (Active && Multi && Easy) curl_multi_remove_handle(Multi, Easy);
    Active = false;
    if (Easy) curl_easy_cleanup(std::exchange(Easy, nullptr));
    if (Multi) curl_multi_cleanup(std::exchange(Multi, nullptr));
    FreeLists();
  }
  void FreeLists() noexcept {
    if (HeaderList) WipeAndFree(HeaderList);
    if (ConnectToList) curl_slist_free_all(std::exchange(ConnectToList, nullptr));
  }
  // Ready for a new request (the handles and their connections stay).
  void Reset() {
    // Clears Active without detaching the easy handle, so AbortTransfer has to run first, as it
    // does in HTTPMethod. The easy handle still points to the freed lists until curl_easy_reset
    // drops its options.
    FreeLists();
    ErrorBuffer[0] = '\0';
    Active = HeadersDone = Done = false;
    SocketOpened = Connected = ClosedTold = ConnectedTold = Watching = IsHead = false;
    Received = 0;
    TooLarge = false;
    Result = CURLE_OK;
    Pieces.clear();
    BodyCopy.clear();
    BodySource = nullptr;
    BodyLeft = 0;
    BodyCopyPos = 0;
    Sink = nullptr;
    SinkStart = 0;
    ResponseLines.clear();
    Error = nullptr;
  }

  void Touch() noexcept { LastActivity = TClock::now(); }

  // The response's header block is complete: the sender takes over its state.
  void HeadersComplete() {
    TQZHTTPSend& s = *Owner;
    // ResponseLines must hold a status line here; OnHeader makes sure of that before it calls.
    // From this point the sender's Headers are those of the response.
    s.Headers = ResponseLines;
    const std::string& status = ResponseLines.front();
    const size_t sp = status.find(' ');
    int32_t code = 0;
    if (sp != std::string::npos) {
      // "HTTP/1.1 404 Not Found" has its spaces at 8 and 12, which gives the code 404 and the text
      // "Not Found". Without a second space the count is huge, substr cuts it to the end of the
      // line, and the text stays empty.
      const size_t sp2 = status.find(' ', sp + 1);
      TryStrToInt(std::string_view(status).substr(sp + 1, sp2 - sp - 1), code);
      s.ResultString = sp2 == std::string::npos ? std::string() : status.substr(sp2 + 1);
    }
    s.ResultCode = code;
    std::string value;
    s.MimeType = FindHeader(ResponseLines, "Content-Type", value) >= 0 ? value : "text/html";
    int64_t length = 0;
    // A length that is negative or no number counts as absent, so it is not reported as a known
    // size.
    const bool hasLength = FindHeader(ResponseLines, "Content-Length", value) >= 0 &&
                           TryStrToInt64(value, length) && length >= 0;
    s.DownloadSize = hasLength ? length : 0;
    // Chunked wins over a stated length. Unknown means that neither is there and the body ends
    // with the connection, which Run relies on when it judges a reset connection.
    if (FindHeader(ResponseLines, "Transfer-Encoding", value) >= 0 &&
        LowerCopy(value).find("chunked") != std::string::npos)
      s.TransferEncoding = TQZHTTPTransferEncoding::Chunked;
    else if (hasLength)
      s.TransferEncoding = TQZHTTPTransferEncoding::Identity;
    else
      s.TransferEncoding = TQZHTTPTransferEncoding::Unknown;
    HeadersDone = true;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<TTransfer*>(user);
    const size_t n = size * count;
    t->Touch();
    if (t->HeadersDone) return n;  // trailers of a chunked body are not kept
    try {
      std::string line(data, n);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      if (line.rfind("HTTP/", 0) == 0) {
        // A new response: after an interim one (1xx) the final one starts over.
        t->ResponseLines.clear();
        t->ResponseLines.push_back(std::move(line));
      } else if (line.empty()) {
        if (t->ResponseLines.empty()) return n;
        const std::string& status = t->ResponseLines.front();
        const size_t sp = status.find(' ');
        int32_t code = 0;
        // Takes just the three digits after the first space. A block with 100 is complete but
        // interim, so HeadersDone stays false and the next status line starts the list over.
        if (sp != std::string::npos) TryStrToInt(std::string_view(status).substr(sp + 1, 3), code);
        if (code >= 200) t->HeadersComplete();
      } else if (!t->ResponseLines.empty()) {
        t->ResponseLines.push_back(std::move(line));
      }
      return n;
    } catch (...) {
      // An exception must not travel through libcurl's C frames. It is stored, the count of 0
      // makes libcurl stop, and Run throws it again on our side.
      t->Error = std::current_exception();
      return 0;
    }
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<TTransfer*>(user);
    const size_t n = size * count;
    t->Touch();
    // Counts before storing, so a piece that crosses the limit is dropped whole: with a limit of
    // 100 and 60 received, a piece of 50 makes 110 and none of it is written. A limit of 0 or
    // below is no limit.
    t->Received += static_cast<int64_t>(n);
    const int64_t limit = t->Owner->MaxResponseSize;
    if (limit > 0 && t->Received > limit) {
      t->TooLarge = true;
      return 0;  // libcurl ends the transfer
    }
    try {
      if (t->Owner->PullBody) {
        // Copied because libcurl's buffer is valid only during the callback.
        t->Pieces.emplace_back(reinterpret_cast<uint8_t*>(data),
                               reinterpret_cast<uint8_t*>(data) + n);
        return n;
      }
      size_t done = 0;
      while (done < n) {
        // Write takes a 32-bit count, hence the cap of 1 << 30. The loop also carries on after a
        // short write; a result of 0 or less is a failure, or it would spin.
        const int32_t chunk = static_cast<int32_t>(std::min<size_t>(n - done, 1 << 30));
        const int32_t w = t->Sink->Write(data + done, chunk);
        if (w <= 0) CreateError("The HTTP response could not be stored")->Raise();
        done += static_cast<size_t>(w);
      }
      return n;
    } catch (...) {
      t->Error = std::current_exception();
      return 0;
    }
  }

  static size_t OnReadBody(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<TTransfer*>(user);
    // BodyLeft caps the read, so a source that has grown since cannot send more than the announced
    // length. Returning 0 tells libcurl that the body is complete.
    const size_t want = std::min<size_t>(size * count, static_cast<size_t>(t->BodyLeft));
    if (want == 0) return 0;
    t->Touch();
    try {
      size_t got = 0;
      if (t->BodySource) {
        const int32_t r = t->BodySource->Read(buffer, static_cast<int32_t>(want));
        // The length has already been announced, so a source that runs dry early has to fail the
        // request; ending quietly would leave the server waiting for the rest.
        if (r <= 0) CreateError("The HTTP request body ended before its size")->Raise();
        got = static_cast<size_t>(r);
      } else {
        got = std::min(want, t->BodyCopy.size() - t->BodyCopyPos);
        std::copy_n(t->BodyCopy.data() + t->BodyCopyPos, got, buffer);
        t->BodyCopyPos += got;
      }
      t->BodyLeft -= static_cast<int64_t>(got);
      return got;
    } catch (...) {
      t->Error = std::current_exception();
      return CURL_READFUNC_ABORT;
    }
  }

  // A new connection begins with its name lookup (or, without one, with its socket).
  static int OnResolverStart(void*, void*, void* user) {
    static_cast<TTransfer*>(user)->SocketOpened = true;
    return 0;
  }

  static int OnSocketOption(void* user, curl_socket_t, curlsocktype) {
    // A reused connection opens no socket, so the flag stays false there and Run gives no status
    // notices for that request.
    static_cast<TTransfer*>(user)->SocketOpened = true;
    return CURL_SOCKOPT_OK;
  }

  static int OnConnected(void* user, char*, char*, int, int) {
    auto* t = static_cast<TTransfer*>(user);
    // libcurl calls this when the connection is ready and the request is about to go out, on
    // reused connections too. Run therefore asks for SocketOpened as well before it reports a new
    // connection.
    t->Connected = true;
    return CURL_PREREQFUNC_OK;
  }

  // Points back to the sender that owns this object, so the transfer must not outlive it.
  TQZHTTPSend* Owner;
  CURLM* Multi = nullptr;
  CURL* Easy = nullptr;
  curl_slist* HeaderList = nullptr;
  curl_slist* ConnectToList = nullptr;
  // libcurl writes here while the transfer runs, so it lives beside the handle and not on a
  // caller's stack.
  char ErrorBuffer[CURL_ERROR_SIZE] = {};
  bool Active = false;  // the easy handle is in the multi handle
  bool HeadersDone = false;
  bool Done = false;
  CURLcode Result = CURLE_OK;
  // Pull mode: the pieces received and not yet handed out. The transfer moves only while the
  // reader asks for a piece, so they are what one turn of the loop brought (a few socket
  // reads). (libcurl's pause is not used: libcurl 7.88 drops data held by a pause when the
  // end of a chunked body came in the same read.)
  std::deque<std::vector<uint8_t>> Pieces;
  // The request body: a stream of the caller's or a copy (when it is also the response stream)
  std::string BodyCopy;
  size_t BodyCopyPos = 0;
  // Borrowed, not owned. When null, the body comes from BodyCopy, or there is none.
  TQZPlainStream* BodySource = nullptr;
  int64_t BodyLeft = 0;
  // The response body
  TQZPlainStream* Sink = nullptr;
  // Where the response began in the sink; HTTPMethod returns the position there after the
  // transfer.
  int64_t SinkStart = 0;
  std::vector<std::string> ResponseLines;
  // Connection state and the notices told of it
  bool SocketOpened = false;
  bool Connected = false;
  bool ClosedTold = false;
  bool ConnectedTold = false;
  bool Watching = false;  // the read time-out runs
  bool IsHead = false;
  int64_t Received = 0;   // body bytes of the response so far
  bool TooLarge = false;  // they passed MaxResponseSize
  TClock::time_point LastActivity{};
  // The exception caught in a callback, waiting for Run to throw it again.
  std::exception_ptr Error;
};

// ---------------------------------------------------------------------------------------
// TQZHTTPSend

TQZHTTPSend::TQZHTTPSend() : UserAgent(GetUserAgent()) {}

TQZHTTPSend::~TQZHTTPSend() {
  // The transfer goes first, because it points back to this object and its callbacks use the
  // sender's fields.
  fTransfer.reset();
  Wipe(Password);
}

void TQZHTTPSend::Clear() {
  Headers.clear();
  Document.SetSize(0);
  Document.SetPosition(0);
  MimeType.clear();
}

void TQZHTTPSend::Fail(int32_t code, std::string description) noexcept {
  // Records the failure without raising. The code may be a CURLcode, a CURLMcode or one of the
  // kHTTPError values, so it needs the description beside it.
  fLastError = code;
  fLastErrorDesc = std::move(description);
}

void TQZHTTPSend::AbortTransfer() noexcept {
  if (fTransfer && fTransfer->Active) {
    // Leaving a transfer unfinished closes its connection.
    curl_multi_remove_handle(fTransfer->Multi, fTransfer->Easy);
    fTransfer->Active = false;
  }
}

// Needs the easy handle added to the multi handle. Returns true when the transfer has finished, or
// when enough is satisfied and the transfer stays active for a later call; returns false after
// Fail has recorded the reason. What a callback or handler throws comes out of here once the
// transfer is detached.
bool TQZHTTPSend::Run(const std::function<bool()>& enough) {
  TTransfer& t = *fTransfer;
  auto nextBeat = TClock::now() + std::chrono::milliseconds(HeartbeatRate);
  try {
    for (;;) {
      int running = 0;
      const CURLMcode mc = curl_multi_perform(t.Multi, &running);
      // Comes before the other results, or the caller would see libcurl's general write or read
      // error in place of the real cause.
      if (t.Error) std::rethrow_exception(t.Error);
      if (mc != CURLM_OK) {
        Fail(static_cast<int32_t>(mc), curl_multi_strerror(mc));
        AbortTransfer();
        return false;
      }
      // Notices are told from the loop, not from libcurl's callbacks, so a handler that raises
      // unwinds through our own code only. The Told flags limit each notice to once per request,
      // with Closed before Connected.
      if (t.SocketOpened && !t.ClosedTold) {
        t.ClosedTold = true;
        if (OnStatus) OnStatus(TQZHTTPSocketStatus::Closed);
      }
      if (t.Connected && t.SocketOpened && !t.ConnectedTold) {
        t.ConnectedTold = true;
        if (OnStatus) OnStatus(TQZHTTPSocketStatus::Connected);
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(t.Multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == t.Easy) {
          t.Done = true;
          t.Result = msg->data.result;
        }
      }
      if (t.Done) {
        // Taking the easy handle out keeps its open connection in the multi handle's pool, where
        // the next request can use it again.
        curl_multi_remove_handle(t.Multi, t.Easy);
        t.Active = false;
        const CURLcode rc = t.Result;
        if (rc == CURLE_OK) return true;
        // Two ways lead here: OnBody counted past the limit, or libcurl refused a stated length
        // above it before the body came.
        if (t.TooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
          Fail(kHTTPErrorTooLarge,
               Format(SHTTPResponseTooLarge, {std::to_string(MaxResponseSize)}));
          return false;
        }
        // A body that ends with the connection ends as well when the connection is reset.
        if (rc == CURLE_RECV_ERROR && t.HeadersDone && !t.IsHead &&
            TransferEncoding == TQZHTTPTransferEncoding::Unknown)
          return true;
        Fail(static_cast<int32_t>(rc),
             t.ErrorBuffer[0] ? std::string(t.ErrorBuffer) : std::string(curl_easy_strerror(rc)));
        return false;
      }
      // Asked only after completion has been handled, so a transfer that failed in this turn is
      // not reported as success.
      if (enough && enough()) return true;
      // The wait below is at most 1000 ms, so a stop request is noticed within about a second even
      // on a silent connection, as long as the handlers return promptly.
      if (StopFlag.load()) {
        Fail(kHTTPErrorAborted, "Operation aborted");
        AbortTransfer();
        return false;
      }
      const auto now = TClock::now();
      // The read time-out counts from the moment the connection is up (TCP; TLS is read
      // under it) and restarts with every byte sent or received.
      if (!t.Watching) {
        curl_off_t connectTime = 0;
        curl_easy_getinfo(t.Easy, CURLINFO_CONNECT_TIME_T, &connectTime);
        // The connect time is set once TCP is up, while OnConnected waits for TLS too. Testing
        // both starts the clock during a stalled TLS handshake.
        if (t.Connected || connectTime > 0) {
          t.Watching = true;
          t.LastActivity = now;
        }
      }
      auto wait = std::chrono::milliseconds(1000);
      if (t.Watching && Timeout >= 0) {
        const auto idle =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - t.LastActivity);
        if (idle.count() >= Timeout) {
          Fail(kHTTPErrorTimedOut, Format("No data received for %d ms", {Timeout}));
          AbortTransfer();
          return false;
        }
        // Sleeps no longer than the time-out has left: with Timeout 300 and 120 ms idle, the wait
        // is 180 ms instead of 1000. A negative Timeout skips this block and so sets no limit.
        wait = std::min(wait, std::chrono::milliseconds(Timeout) - idle);
      }
      // A beat that is already due gives a negative difference; the max turns it into no wait at
      // all.
      if (HeartbeatRate > 0 && OnHeartbeat)
        wait = std::min(
            wait, std::max(std::chrono::milliseconds(0),
                           std::chrono::duration_cast<std::chrono::milliseconds>(nextBeat - now)));
      // Returns early on socket activity, so the wait is an upper bound and does not delay data.
      curl_multi_poll(t.Multi, nullptr, 0, static_cast<int>(std::max<int64_t>(wait.count(), 0)),
                      nullptr);
      if (HeartbeatRate > 0 && OnHeartbeat && TClock::now() >= nextBeat) {
        // Counted from now and not from the missed moment, so beats do not pile up after a long
        // pause.
        nextBeat = TClock::now() + std::chrono::milliseconds(HeartbeatRate);
        OnHeartbeat();
      }
    }
  } catch (...) {
    AbortTransfer();
    throw;
  }
}

namespace {

// The blobs libcurl reads the TLS material from (copied by libcurl when set).
struct TTLSBlobs {
  curl_blob CA{}, Cert{}, Key{};
};

// TLS: verified unless the caller accepts any certificate; the client certificate only with
// credentials.
void ApplyTLS(CURL* c, const TQZHTTPTLSSettings& tls, bool credentials, TTLSBlobs& b) {
  const bool verify = !tls.IgnoreCertificateErrors;
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
  // 2 makes libcurl compare the certificate with the host name, 0 turns that check off. It is
  // separate from the check of the issuer above, and both follow the same setting.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
  if (!tls.CAFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, tls.CAFile.c_str());
  b.CA = curl_blob{const_cast<char*>(tls.CABundle.data()), tls.CABundle.size(), CURL_BLOB_COPY};
  if (!tls.CABundle.empty()) curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &b.CA);
  const TQZTLSClientCertificate& cert = tls.ClientCertificate;
  b.Cert = curl_blob{const_cast<char*>(cert.CertBlob.data()), cert.CertBlob.size(), CURL_BLOB_COPY};
  b.Key = curl_blob{const_cast<char*>(cert.KeyBlob.data()), cert.KeyBlob.size(), CURL_BLOB_COPY};
  // HTTPMethod passes false after a redirect to another origin, so the client certificate is not
  // presented there. The settings for checking the server above still apply.
  if (cert.Empty() || !credentials) return;
  curl_easy_setopt(c, CURLOPT_SSLCERTTYPE, cert.CertType.c_str());
  // Material held in memory wins over a file, for the certificate here and for the key below.
  if (!cert.CertBlob.empty())
    curl_easy_setopt(c, CURLOPT_SSLCERT_BLOB, &b.Cert);
  else
    curl_easy_setopt(c, CURLOPT_SSLCERT, cert.CertFile.c_str());
  if (!cert.KeyBlob.empty()) {
    curl_easy_setopt(c, CURLOPT_SSLKEYTYPE, cert.KeyType.c_str());
    curl_easy_setopt(c, CURLOPT_SSLKEY_BLOB, &b.Key);
  } else if (!cert.KeyFile.empty()) {
    curl_easy_setopt(c, CURLOPT_SSLKEYTYPE, cert.KeyType.c_str());
    curl_easy_setopt(c, CURLOPT_SSLKEY, cert.KeyFile.c_str());
  }
  if (!cert.KeyPassword.empty()) curl_easy_setopt(c, CURLOPT_KEYPASSWD, cert.KeyPassword.c_str());
}

}  // namespace

bool TQZHTTPSend::ConnectOnly(std::string_view scheme, std::string_view host,
                              std::string_view port) {
  // Connects, with TLS for https, and sends no request. It uses a handle of its own that is
  // cleaned up at the end, so it tests whether the server can be reached but leaves no connection
  // for HTTPMethod to reuse.
  AbortTransfer();
  fLastError = 0;
  fLastErrorDesc.clear();
  InitHTTPTransport();
  CURL* c = curl_easy_init();
  if (!c) {
    Fail(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
    return false;
  }
  const std::string h = OutgoingHost(std::string(host));
  const std::string url =
      std::string(scheme) + "://" + h + (port.empty() ? "" : ":") + std::string(port) + "/";
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl_slist* connectTo = nullptr;
  for (const std::string& entry : ConnectTo)
    connectTo = curl_slist_append(connectTo, entry.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
  // libcurl takes 0 as its own default of 300 seconds, so no limit is expressed as INT_MAX
  // milliseconds, about 24.8 days.
  curl_easy_setopt(
      c, CURLOPT_CONNECTTIMEOUT_MS,
      ConnectTimeout > 0 ? static_cast<long>(ConnectTimeout) : static_cast<long>(INT_MAX));
  if (connectTo) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo);
  TTLSBlobs blobs;
  ApplyTLS(c, TLS, true, blobs);
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK)
    Fail(static_cast<int32_t>(rc), errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc));
  // The handle goes before the list it still points to. The error text was handed to Fail above,
  // while the buffer and the handle were still there.
  curl_easy_cleanup(c);
  curl_slist_free_all(connectTo);
  return rc == CURLE_OK;
}

// Sends one request without following redirects. False means that the transfer failed, with the
// reason in LastError; an HTTP error such as 404 is a completed transfer and returns true with its
// ResultCode. Requests that fail the checks raise instead.
bool TQZHTTPSend::HTTPMethod(std::string_view method, std::string_view url) {
  AbortTransfer();
  // Stands until a response's headers arrive, so a call that fails earlier does not show the code
  // of the previous one.
  ResultCode = 500;
  ResultString.clear();
  DownloadSize = 0;
  TransferEncoding = TQZHTTPTransferEncoding::Unknown;
  fLastError = 0;
  fLastErrorDesc.clear();
  // Created once and kept, because the open connections live in its multi handle.
  if (!fTransfer) fTransfer = std::make_unique<TTransfer>(this);
  TTransfer& t = *fTransfer;
  t.Reset();

  TURIPartsEx parts = ParseURIEx(url);
  LowerAscii(parts.Scheme);
  if (parts.Scheme.empty()) parts.Scheme = "http";
  const std::string host = OutgoingHost(parts.Host);
  const std::string hostPort = parts.Port.empty() ? host : host + ":" + parts.Port;
  // The request line needs a path, so an empty one becomes "/"; with the query "x=1" the target is
  // "/?x=1".
  std::string target = parts.Path.empty() ? std::string("/") : parts.Path;
  if (!parts.Query.empty()) target.append("?").append(parts.Query);
  // A blank would end the target early in the request line (an address a server redirected to
  // is taken without re-encoding).
  if (std::any_of(target.begin(), target.end(), IsControlOrBlank))
    CreateErrorFmt(SHTTPRequestTargetInvalid, {Visible(target)})->Raise();

  // Both may be the same stream. In that case the request body has to be copied before the
  // response may overwrite it, which the address comparisons below take care of.
  TQZPlainStream& body = RequestBody();
  TQZPlainStream& sink = ResponseBody();
  // GET and HEAD carry no body: after a call the document holds the response, which must not
  // go out again with the next request.
  const bool bodyless = method == "GET" || method == "HEAD";
  const int64_t size = fSuppressBody || bodyless ? 0 : body.GetSize();

  // The request lines, exactly as they are sent; wiped when the request has been handed over.
  std::vector<std::string> lines;
  // A destructor does the wiping so that it also happens when the hook or one of the checks
  // raises.
  struct TWipeLines {
    std::vector<std::string>& Lines;
    ~TWipeLines() { WipeLines(Lines); }
  } wipeLines{lines};
  // Eight more than the caller's lines: the request line, up to six generated header lines and the
  // closing empty one.
  lines.reserve(Headers.size() + 8);
  lines.push_back(std::string(method) + " " + target + " HTTP/" + Protocol);
  lines.push_back("Host: " + hostPort);
  if (!UserAgent.empty()) lines.push_back("User-Agent: " + UserAgent);
  if (!MimeType.empty()) lines.push_back("Content-Type: " + MimeType);
  // POST, PUT and PATCH state a length even when it is 0, so the server does not have to guess
  // whether a body follows. Another method without a body, such as DELETE, gets no such line.
  if (size > 0 || method == "POST" || method == "PUT" || method == "PATCH")
    lines.push_back("Content-Length: " + std::to_string(size));
  if (!UserName.empty() && !fSuppressCredentials) {
    std::string pair = UserName + ":" + Password;
    lines.push_back("Authorization: Basic " + Base64(pair));
    // The clear text of the password is no longer needed once it is encoded.
    Wipe(pair);
  }
  if (!KeepAlive) lines.push_back("Connection: close");
  for (const std::string& line : Headers) lines.push_back(line);
  lines.emplace_back();
  // The hook may change any line, the request line included. That is why the checks and the choice
  // of method and target come after it.
  if (OnRequestHeaders) OnRequestHeaders(lines);

  // The request line after the hook: method and target go out as it has them.
  std::string sendMethod(method), sendTarget = target;
  if (!lines.empty()) {
    const std::string& first = lines.front();
    if (HoldsLineBreak(first)) CreateError(SHTTPRequestLineInvalid)->Raise();
    const size_t sp = first.find(' ');
    const size_t sp2 = sp == std::string::npos ? sp : first.find(' ', sp + 1);
    // In "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives "GET" and "/a". The version text
    // is not read back; Protocol decides it. Without two spaces the original method and target
    // stay.
    if (sp != std::string::npos && sp2 != std::string::npos) {
      sendMethod = first.substr(0, sp);
      sendTarget = first.substr(sp + 1, sp2 - sp - 1);
    }
  }
  // Nothing of what the lines hold (a header value, a token, an address a server redirected
  // to) may add lines or split the request.
  if (std::any_of(sendMethod.begin(), sendMethod.end(), IsControlOrBlank))
    CreateError(SHTTPRequestLineInvalid)->Raise();
  if (sendTarget.empty() || std::any_of(sendTarget.begin(), sendTarget.end(), IsControlOrBlank))
    CreateErrorFmt(SHTTPRequestTargetInvalid, {Visible(sendTarget)})->Raise();
  CheckHeaderLines(lines);
  bool hasAccept = false, hasExpect = false, hasContentType = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Skips the closing empty line, since libcurl ends the header block itself.
    if (line.empty()) continue;
    hasAccept = hasAccept || IsHeaderLine(line, "Accept");
    hasExpect = hasExpect || IsHeaderLine(line, "Expect");
    hasContentType = hasContentType || IsHeaderLine(line, "Content-Type");
    // The list gets its own copy, so lines may be wiped when this method returns while the
    // transfer is still running.
    t.HeaderList = curl_slist_append(t.HeaderList, line.c_str());
  }
  // libcurl's own lines that are not the sender's are taken out.
  if (!hasAccept) t.HeaderList = curl_slist_append(t.HeaderList, "Accept:");
  // A name with nothing after its colon tells libcurl to leave its own line out. Otherwise it
  // could add "Expect: 100-continue" to a larger body, and a form Content-Type to a POST.
  if (!hasExpect) t.HeaderList = curl_slist_append(t.HeaderList, "Expect:");
  if (!hasContentType) t.HeaderList = curl_slist_append(t.HeaderList, "Content-Type:");
  for (const std::string& entry : ConnectTo)
    t.ConnectToList = curl_slist_append(t.ConnectToList, entry.c_str());

  // The request body; a body that is also the response stream is copied first.
  if (size > 0) {
    if (&body == &sink) {
      t.BodyCopy.resize(static_cast<size_t>(size));
      body.SetPosition(0);
      int64_t got = 0;
      while (got < size) {
        const int32_t r = body.Read(t.BodyCopy.data() + got,
                                    static_cast<int32_t>(std::min<int64_t>(size - got, 1 << 30)));
        if (r <= 0) break;
        got += r;
      }
      t.BodyCopy.resize(static_cast<size_t>(got));
      t.BodyLeft = got;
    } else {
      body.SetPosition(0);
      // The stream is read while the transfer runs, so it has to stay alive and unmoved until
      // then.
      t.BodySource = &body;
      t.BodyLeft = size;
    }
  }
  // Comes after the copy above; emptying the shared stream earlier would lose the request body.
  if (&body == &sink) {
    sink.SetSize(0);
    sink.SetPosition(0);
  }
  t.Sink = &sink;
  // A separate sink is not emptied: the response is written from its current position, and this
  // remembers where it starts.
  t.SinkStart = sink.GetPosition();
  // The lines above already hold these, and the response will fill the list again. A caller who
  // repeats the request has to set its headers anew, which is why the redirect loop keeps its own
  // copy.
  WipeLines(Headers);

  CURL* c = t.Easy;
  // Drops the previous request's options, among them pointers to lists that Reset has freed. Open
  // connections are not affected.
  curl_easy_reset(c);
  // This address serves the connection only. The checked target goes out separately and as it is,
  // so libcurl does not rewrite dots or escapes in the path.
  const std::string curlURL = parts.Scheme + "://" + hostPort + "/";
  curl_easy_setopt(c, CURLOPT_URL, curlURL.c_str());
  curl_easy_setopt(c, CURLOPT_REQUEST_TARGET, sendTarget.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t.ErrorBuffer);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION,
                   Protocol == "1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  // The body is stored as it was sent, so a compressed one stays compressed and its size agrees
  // with Content-Length.
  curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, KeepAlive ? 0L : 1L);
  curl_easy_setopt(
      c, CURLOPT_CONNECTTIMEOUT_MS,
      ConnectTimeout > 0 ? static_cast<long>(ConnectTimeout) : static_cast<long>(INT_MAX));
  // libcurl keeps this pointer and no copy. The transfer owns the list and frees it at the next
  // Reset or at Release.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, t.HeaderList);
  if (t.ConnectToList) curl_easy_setopt(c, CURLOPT_CONNECT_TO, t.ConnectToList);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &TTransfer::OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &TTransfer::OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Works only when the server states a length; OnBody counts the bytes for the other cases.
  if (MaxResponseSize > 0)
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MaxResponseSize));
  curl_easy_setopt(c, CURLOPT_RESOLVER_START_FUNCTION, &TTransfer::OnResolverStart);
  curl_easy_setopt(c, CURLOPT_RESOLVER_START_DATA, &t);
  curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &TTransfer::OnSocketOption);
  curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, &t);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &TTransfer::OnConnected);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);

  TTLSBlobs blobs;
  ApplyTLS(c, TLS, !fSuppressCredentials, blobs);

  // Uses the method after the hook. Without NOBODY, libcurl would wait for the body that a HEAD
  // response's Content-Length describes but does not send.
  t.IsHead = sendMethod == "HEAD";
  if (t.IsHead) {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (t.BodyLeft > 0 || sendMethod == "POST") {
    // A body of any method goes through libcurl's POST path, with the real name set below: a PUT
    // of 10 bytes is a POST transfer that says PUT. A PUT without a body needs only the name and
    // takes the last branch.
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.BodyLeft));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &TTransfer::OnReadBody);
    curl_easy_setopt(c, CURLOPT_READDATA, &t);
    if (sendMethod != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, sendMethod.c_str());
  } else if (sendMethod == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, sendMethod.c_str());
  }

  const CURLMcode added = curl_multi_add_handle(t.Multi, c);
  // Active is still false here, so a later AbortTransfer does not try to remove a handle that was
  // not added.
  if (added != CURLM_OK) {
    Fail(static_cast<int32_t>(added), curl_multi_strerror(added));
    return false;
  }
  t.Active = true;
  t.Touch();
  bool ok;
  if (PullBody) {
    // Returns with the transfer still active. Body pieces that came along with the headers already
    // wait in Pieces.
    ok = Run([&t] { return t.HeadersDone; });
  } else {
    ok = Run(nullptr);
    // Back to the start of the response so that the caller can read it at once; this happens after
    // a failed transfer too, when part of a body may be there.
    sink.SetPosition(t.SinkStart);
  }
  return ok;
}

void TQZHTTPSend::HTTPMethodChecked(std::string_view method, std::string_view url) {
  // Only a failed transfer raises; statuses such as 404 or 500 are left to the caller. OnRedirect
  // is told of all 3xx codes, also those that are not followed.
  if (!HTTPMethod(method, url)) RaiseSocketError();
  if (ResultCode >= 300 && ResultCode <= 399 && OnRedirect) OnRedirect();
}

void TQZHTTPSend::HTTPMethodFollowRedirects(std::string_view method, std::string_view url) {
  std::string finalURL;
  HTTPMethodFollowRedirects(method, url, finalURL);
}

void TQZHTTPSend::HTTPMethodFollowRedirects(std::string_view method, std::string_view url,
                                            std::string& finalURL) {
  std::optional<std::vector<std::string>> saved;
  // HTTPMethod wipes Headers and the response replaces them, so each further hop starts from this
  // copy. The guard below wipes it on every way out.
  if (!Headers.empty()) saved = Headers;
  struct TWipeSaved {
    std::optional<std::vector<std::string>>& Saved;
    ~TWipeSaved() {
      if (Saved) WipeLines(*Saved);
    }
  } wipeSaved{saved};
  TQZPlainStream& request = RequestBody();
  TQZPlainStream& response = ResponseBody();
  std::optional<std::vector<char>> savedBody;
  // A shared stream will hold the response after the first request, so its body is kept for a
  // redirect that sends it again. A separate request stream keeps its content, and HTTPMethod
  // rewinds it.
  if (&request == &response && request.GetSize() > 0) {
    savedBody.emplace(static_cast<size_t>(request.GetSize()));
    request.SetPosition(0);
    const int32_t got = request.Read(savedBody->data(), static_cast<int32_t>(savedBody->size()));
    savedBody->resize(static_cast<size_t>(std::max(got, 0)));
    request.SetPosition(0);
  }
  // The response overwrites MimeType with its own type, but a repeated body needs the original
  // one.
  const std::string savedMimeType = MimeType;
  struct TRestore {
    TQZHTTPSend& Send;
    // Also runs when a hop raises; otherwise the next plain HTTPMethod would go out without its
    // body or credentials.
    ~TRestore() { Send.fSuppressBody = Send.fSuppressCredentials = false; }
  } restore{*this};

  std::string current(method);
  finalURL = std::string(url);
  // Every hop is compared with this first origin, not with the one before it. In a chain from a to
  // b and back to a, b gets no credentials and a gets them again.
  const TOrigin first = OriginOf(ParseURIEx(url));
  HTTPMethodChecked(current, finalURL);

  int32_t count = 0;
  bool switched = false;
  TQZCookieJar jar;
  bool jarMade = false;
  std::string location;
  // A redirect status without a Location ends the loop, and that response is the result.
  while (IsRedirectStatus(ResultCode) && FindHeader(Headers, "Location", location) >= 0) {
    // Taken before finalURL changes: the old scheme decides the TLS rule and the old host is the
    // one whose cookies are read below.
    const TURIPartsEx previous = ParseURIEx(finalURL);
    TURIPartsEx next = ParseURIEx(location);
    NormalizeURIEx(next, finalURL, kHTTPDefaultPorts, false);
    finalURL = ComposeURIEx(next);
    // A limit of 0 or below fails on the first redirect.
    if (count >= MaxRedirects) CreateErrorFmt(SHTTPMaxRedirects, {MaskedURL(next)})->Raise();
    // With MaxRedirects 2, two redirects are followed and the third raises, since count is 2 by
    // then.
    ++count;
    // A redirect never leaves TLS unless certificates are not checked anyway.
    if (SameText(previous.Scheme, "https") && next.Scheme != "https" &&
        !TLS.IgnoreCertificateErrors)
      CreateErrorFmt(SHTTPRedirectLeavesTLS, {MaskedURL(next)})->Raise();
    // Drops the redirect's own body, so that the final response is not appended to it.
    response.SetSize(0);
    response.SetPosition(0);

    // 303 turns a method other than GET and HEAD into GET. 301 and 302 do so only for POST and
    // only when RedirectPostAsGet is set. 307 and 308 keep method and body.
    const bool toGet =
        (ResultCode == 303 && current != "GET" && current != "HEAD") ||
        (RedirectPostAsGet && (ResultCode == 301 || ResultCode == 302) && current == "POST");
    if (toGet) {
      current = "GET";
      // Stays set for the rest of the chain, so later hops carry no body either. The removed
      // headers described that body and would be wrong without it.
      switched = true;
      if (saved)
        RemoveHeaders(*saved,
                      {"Content-Encoding", "Content-Language", "Content-Location", "Content-Type"});
    } else if (savedBody && !switched) {
      request.SetSize(0);
      request.SetPosition(0);
      if (!savedBody->empty())
        request.Write(savedBody->data(), static_cast<int32_t>(savedBody->size()));
      request.SetPosition(0);
    }

    if (!jarMade) {
      // The caller's cookies enter the jar once. Reading them again on a later hop would bring
      // back values that a server has replaced since.
      jarMade = true;
      std::string cookie;
      if (saved && FindHeader(*saved, "Cookie", cookie) >= 0) jar.AddCallerCookies(cookie);
    }
    // Has to come before Headers is overwritten below, because the Set-Cookie lines are still in
    // it.
    jar.ParseSetCookies(Headers, previous.Host);

    Headers = saved ? *saved : std::vector<std::string>();
    // What the caller meant for the first address's origin stays with it: credentials,
    // tokens and the caller's own cookies.
    const bool sameOrigin = OriginOf(next) == first;
    if (!sameOrigin) {
      std::erase_if(Headers, [](std::string& line) {
        if (!IsHeaderLine(line, "Authorization") && !IsHeaderLine(line, "Proxy-Authorization") &&
            !IsHeaderLine(line, "Cookie"))
          return false;
        // Erasing only frees the memory, so the credential is overwritten first.
        Wipe(line);
        return true;
      });
    }
    if (!jar.Empty()) {
      const std::string value = jar.CookieValueFor(next.Host, next.Scheme == "https", sameOrigin);
      if (!value.empty()) {
        std::string old;
        // On the first origin the jar's value already includes the caller's cookies, so replacing
        // the line loses none of them. Elsewhere the caller's line was removed above and a new one
        // is added.
        const int32_t index = FindHeader(Headers, "Cookie", old);
        if (index >= 0)
          Headers[static_cast<size_t>(index)] = "Cookie: " + value;
        else
          Headers.push_back("Cookie: " + value);
      }
    }
    MimeType = switched ? std::string() : savedMimeType;
    fSuppressBody = switched;
    fSuppressCredentials = !sameOrigin;
    HTTPMethodChecked(current, finalURL);
  }
}

// Hands out the next piece of the body and runs the transfer only when none is waiting. False
// means the end or a failure, which LastError tells apart.
bool TQZHTTPSend::ReadBodyPiece(std::vector<uint8_t>& piece) {
  piece.clear();
  if (!fTransfer) return false;
  TTransfer& t = *fTransfer;
  if (t.Pieces.empty() && t.Active) {
    // Restarts the idle clock, since the time the reader spent away between two pieces is not the
    // server's silence.
    t.Touch();
    // The result can be ignored: a failure is recorded by Fail, and pieces that arrived before it
    // are still delivered first.
    Run([&t] { return !t.Pieces.empty(); });
  }
  if (t.Pieces.empty()) return false;
  piece = std::move(t.Pieces.front());
  t.Pieces.pop_front();
  return true;
}

void TQZHTTPSend::RaiseSocketError() const {
  CreateErrorFmt(SHTTPSocketError, {fLastError, fLastErrorDesc})->Raise();
}

void TQZHTTPSend::RaiseStatusError() const {
  EQZHTTPResultException(Format(SHTTPStatusError, {ResultCode, ResultString}), ResultCode).Raise();
}

// ---------------------------------------------------------------------------------------
// Pulling streams

int32_t TQZCustomPullingStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || EndReached) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t delivered = 0;
  // Collects over several pieces, so a short result means the end of the data. For a count of 10
  // with pieces of 4 and 8 bytes it takes 4 and then 6, and leaves 2 for the next call.
  while (delivered < count) {
    if (BufferPos >= static_cast<int32_t>(Buffer.size())) {
      if (!PullData()) {
        // Remembered so that later reads return 0 without asking the source again.
        EndReached = true;
        return delivered;
      }
      BufferPos = 0;
      // Goes back to the test above, so an empty piece leads to another pull and not to a copy of
      // nothing.
      continue;
    }
    const int32_t n = std::min(count - delivered, static_cast<int32_t>(Buffer.size()) - BufferPos);
    std::copy_n(Buffer.data() + BufferPos, n, out + delivered);
    BufferPos += n;
    Position += n;
    delivered += n;
  }
  return delivered;
}

int32_t TQZCustomPullingStream::Write(const void*, int32_t) {
  CreateError("Writing to a pulled data stream is not possible")->Raise();
}

void TQZCustomPullingStream::SetSize(int64_t) {
  CreateError("Writing to a pulled data stream is not possible")->Raise();
}

int64_t TQZCustomPullingStream::GetSize() {
  const int64_t size = GetDataSize();
  // A negative size stands for unknown. Raising keeps it from being used as a number.
  if (size < 0) CreateError(SDataStreamSizeNotDefined)->Raise();
  return size;
}

int64_t TQZCustomPullingStream::Seek(int64_t offset, TQZSeekOrigin origin) {
  // Accepts only seeks that stay where the stream is, because data already read is gone. At
  // position 5, seeking to 5 from the start returns 5 and seeking to 0 raises.
  switch (origin) {
    case soBeginning:
      if (offset == Position) return Position;
      break;
    case soCurrent:
      if (offset == 0) return Position;
      break;
    case soEnd: {
      const int64_t size = GetDataSize();
      // With a size of 100 and everything read, offset 0 from the end is the current position and
      // is allowed.
      if (size >= 0 && size + offset == Position) return Position;
      break;
    }
  }
  CreateError(SStreamRandomAccess)->Raise();
}

TQZHTTPPullingStream::TQZHTTPPullingStream(TQZHTTPSend* httpSend, bool ownsHTTPSend)
    : fHTTPSend(httpSend), fOwnsHTTPSend(ownsHTTPSend) {
  if (!httpSend) CreateParamNotInitializedError("AHTTPSend", "Create")->Raise();
}

TQZHTTPPullingStream::~TQZHTTPPullingStream() {
  // Deleting an owned sender also ends a transfer that is still running.
  if (fOwnsHTTPSend) delete fHTTPSend;
}

int64_t TQZHTTPPullingStream::GetDataSize() {
  // The size is known only from a stated length. For chunked bodies and those that end with the
  // connection, GetSize raises.
  return fHTTPSend->TransferEncoding == TQZHTTPTransferEncoding::Identity ? fHTTPSend->DownloadSize
                                                                          : -1;
}

bool TQZHTTPPullingStream::PullData() {
  if (fHTTPSend->ReadBodyPiece(Buffer)) return true;
  // Without this test a connection that broke halfway would look like a normal end of the data.
  if (fHTTPSend->LastError() != 0) fHTTPSend->RaiseSocketError();
  return false;
}

}  // namespace qz
