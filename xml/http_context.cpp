/*
 * Fetches web resources with libcurl, parses XML with libxml2 from memory or from a file storage,
 * and decides whether a resource location is remote or lies in the storage. A request context is
 * used in the order HttpGet shows: CreateTransport, Execute, PrepareResponse, then reading
 * ResponseStream. During Execute the static callbacks fill the body, header lines and status text
 * of the context itself, so one context serves one request at a time.
 */
#include "xml/http_context.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/uri.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/platform/sysutils.h"
#include "core/text/format.h"
#include "storage/plain_stream.h"
#include "xml/libxml_setup.h"
#include "xml/uri.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// THTTPContext

THTTPContext::~THTTPContext() = default;

// The caller's settings, such as Headers and the timeouts, stay as they are.
void THTTPContext::Clear() {
  ResponseStream = nullptr;
  Authentication = nullptr;
}

void THTTPContext::PrepareResponse() { ResponseStream = CreateResponse(); }

namespace {

// Set once curl_global_init has been called, so that FinalizeHTTPTransport does nothing when no
// transport was ever used or when it is called twice.
std::atomic<bool> gCurlInitialized{false};

// The small libcurl GET behind the request context: the body is kept in memory up to
// MaxResponseSize.
class THTTPContextCurl final : public THTTPContext {
 public:
  ~THTTPContextCurl() override { FreeTransport(); }

  int32_t GetStatusCode() override { return fStatus; }
  std::string GetStatusText() override { return fStatusText; }
  std::string GetMimeType() override { return fMimeType.empty() ? "text/html" : fMimeType; }
  std::string GetErrorText() override { return fErrorText; }

  Ref<IQZStream> CreateResponse() override {
    // The stream gets its own copy of the body, so it stays valid when the next Execute clears
    // fBody.
    auto* memory = new TQZMemoryStream(std::vector<uint8_t>(fBody.begin(), fBody.end()));
    return TQZInterfacedStreamAdapter::CreateIntf(memory, true, true);
  }

  void CreateTransport() override {
    FreeTransport();
    InitHTTPTransport();
    fCurl = curl_easy_init();
    if (!fCurl) CreateError("HTTP transport cannot be created")->Raise();
  }

  // A response with an error status such as 404 is a completed transfer and returns normally, so
  // callers that care must read GetStatusCode. Failures of the transfer itself, among them a
  // timeout, too many redirects or an oversized body, raise an error.
  void Execute(std::string_view url, std::string_view method, IQZStream* body,
               bool /*ignoreCertificateErrors*/) override {
    if (!fCurl) CreateTransport();
    // The results of an earlier request go first: WriteBody appends to fBody, and a request that
    // fails before a header arrives must not show the old status.
    fStatus = 0;
    fStatusText.clear();
    fMimeType.clear();
    fErrorText.clear();
    fBody.clear();
    fHeaderLines.clear();
    fOverflow = false;
    // The address goes out normalised as every request of the program's: dot segments
    // removed, the host in its IDNA form, the default port dropped, the parts encoded.
    TURIPartsEx parts = ParseURIEx(url);
    NormalizeURIEx(parts, {}, kHTTPDefaultPorts, true);
    // Logs and messages show no password and no query value.
    const std::string u = ComposeURIEx(parts), m(method), shown = ShownURI(url);
    std::string requestBody;
    if (body) {
      body->set_Position(0);
      requestBody.resize(static_cast<size_t>(body->get_Size()));
      if (!requestBody.empty())
        body->ReadBuffer(
            std::span<uint8_t>(reinterpret_cast<uint8_t*>(requestBody.data()), requestBody.size()));
    }
    // Starts out empty, so its first character tells below whether libcurl left a message.
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    CURL* c = fCurl;
    // Drops the options of the previous request, such as a custom method or a body, so each call
    // has to set everything it needs again.
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, u.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    // Only the web: no file:, ftp:, dict:, gopher: ... not even through a redirect.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never leaves TLS: from https only https is followed.
    const bool secure = StartsText("https://", u);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // TLS is always verified, whatever the caller asks.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!CAFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, CAFile.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeoutMs));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(TimeoutMs));
    // Keeps libcurl from using signals for its timeouts, which does not work reliably in a program
    // with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Refuses a response whose announced length is too large. One without an announced length is
    // stopped by WriteBody instead.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MaxResponseSize));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &THTTPContextCurl::WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &THTTPContextCurl::WriteHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    if (fProgress) {
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &THTTPContextCurl::Progress);
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
      // libcurl does not call the progress function until this option is switched off.
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }
    if (m == "GET") {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    if (body) {
      // libcurl keeps this pointer without copying the data, so requestBody must live until
      // curl_easy_perform returns. The explicit size lets the body contain zero bytes.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, requestBody.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(requestBody.size()));
    }
    curl_slist* headers = nullptr;
    for (const TQZHTTPHeader& h : Headers)
      headers = curl_slist_append(headers, (h.Name + ": " + h.Value).c_str());
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

    CURLcode rc = curl_easy_perform(c);
    // The transfer uses the list, so it can be freed only now, and it must be freed before the
    // error below can be raised.
    curl_slist_free_all(headers);
    // libcurl writes a long here, which can be wider than the status field. It stays 0 when no
    // response arrived.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    fStatus = static_cast<int32_t>(status);
    if (const char* type = nullptr;
        curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
      fMimeType = type;
    // The limit is reported in two ways: an announced length gives this code, while a stop by
    // WriteBody arrives as a write error with fOverflow already set. Both lead to the same
    // message.
    if (rc == CURLE_FILESIZE_EXCEEDED) fOverflow = true;
    if (rc != CURLE_OK) {
      fErrorText = fOverflow        ? Format("response exceeds %d bytes", {MaxResponseSize})
                   : errorBuffer[0] ? std::string(errorBuffer)
                                    : std::string(curl_easy_strerror(rc));
      // Part of the body may have arrived before the failure; it is dropped so that
      // PrepareResponse cannot hand out a truncated document.
      fBody.clear();
      LogWarn(Format("HTTP %s %s failed: %s", {m, shown, fErrorText}));
      CreateErrorFmt("HTTP request to %s failed: %s", {shown, fErrorText})->Raise();
    }
    LogInfo(Format("HTTP %s %s: %d %s, %d bytes",
                   {m, shown, fStatus, fStatusText, static_cast<int64_t>(fBody.size())}));
  }

  void SetProgressCallback(TProgressCallback callback) override { fProgress = std::move(callback); }

  void Clear() override {
    THTTPContext::Clear();
    FreeTransport();
  }

  // Each line is split at its first colon, so "X-Range: a:b" gives the name "X-Range" and the
  // value "a:b". The views passed point into the stored lines, so a callback that keeps them must
  // copy. The result is false as soon as the callback stops the enumeration.
  bool EnumerateHeaders(const THeaderCallback& callback) override {
    for (const std::string& line : fHeaderLines) {
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string_view value(line);
      value.remove_prefix(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (!callback(std::string_view(line).substr(0, colon), value)) return false;
    }
    return true;
  }

 private:
  void FreeTransport() noexcept {
    // The pointer is cleared along with the handle, so CreateTransport, Clear and the destructor
    // can each call this whether or not a handle exists.
    if (fCurl) curl_easy_cleanup(std::exchange(fCurl, nullptr));
  }

  static size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<THTTPContextCurl*>(user);
    size_t n = size * count;
    // Checked before appending, so the body does not grow past the limit: with a limit of 100 and
    // 90 bytes held, a block of 10 is kept and one of 11 is refused.
    if (static_cast<int64_t>(self->fBody.size() + n) > self->MaxResponseSize) {
      self->fOverflow = true;
      return 0;  // stops the transfer
    }
    self->fBody.append(data, n);
    return n;
  }

  static size_t WriteHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<THTTPContextCurl*>(user);
    size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
      // A new response (after a redirect or 100 Continue): its status line starts over.
      self->fHeaderLines.clear();
      // The status text follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found",
      // while "HTTP/2 200" has no second space and gives an empty text.
      size_t sp = line.find(' ');
      sp = sp == std::string::npos ? sp : line.find(' ', sp + 1);
      self->fStatusText = sp == std::string::npos ? std::string() : line.substr(sp + 1);
    } else if (!line.empty()) {
      self->fHeaderLines.push_back(std::move(line));
    }
    // The full count is returned although the line was trimmed, since libcurl takes any other
    // number as a failure.
    return n;
  }

  static int Progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* self = static_cast<THTTPContextCurl*>(user);
    // An exception must not unwind through libcurl's C code, so it becomes a return code. The
    // total passed on is 0 while the length is unknown.
    try {
      self->fProgress(dlnow, dltotal);
    } catch (...) {
      return 1;  // an error of the callback aborts the transfer
    }
    return 0;
  }

  CURL* fCurl = nullptr;
  int32_t fStatus = 0;
  std::string fStatusText;
  std::string fMimeType;
  std::string fErrorText;
  std::string fBody;
  std::vector<std::string> fHeaderLines;
  bool fOverflow = false;
  TProgressCallback fProgress;
};

}  // namespace

void InitHTTPTransport() {
  static std::once_flag once;
  // Threads that make their first request together wait here for a single global initialisation.
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    gCurlInitialized.store(true);
  });
}

void FinalizeHTTPTransport() {
  if (gCurlInitialized.exchange(false)) curl_global_cleanup();
}

namespace {
std::atomic<THTTPContext::TFactory> gDefaultFactory{nullptr};
}  // namespace

std::unique_ptr<THTTPContext> THTTPContext::CreateDefault() {
  // The acquire pairs with the release in SetDefaultFactory, so what the setter prepared
  // beforehand is visible to the factory. A null factory selects the built-in context.
  if (TFactory factory = gDefaultFactory.load(std::memory_order_acquire)) return factory();
  return std::make_unique<THTTPContextCurl>();
}

void THTTPContext::SetDefaultFactory(TFactory factory) noexcept {
  gDefaultFactory.store(factory, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------
// TQZXMLDocumentLoader

_xmlDoc* TQZXMLDocumentLoader::LoadFromString(std::string_view text) {
  return ParseXMLMemory(text);
}

// The caller owns the returned document and frees it with xmlFreeDoc.
_xmlDoc* TQZXMLDocumentLoader::LoadFromURI(IQZFileStorage* storage, std::string_view uri) {
  InitLibXml2();
  if (!storage) CreateParamNotInitializedError("Storage", "LoadFromURI")->Raise();
  TQZLibXmlIOContext io;
  Ref<IQZStream> stream = storage->OpenFile(uri, fomOpenRead, sfmShareDenyWrite);
  // The parser's context holds a bare pointer, so this local reference must last until parsing is
  // done.
  io.Stream = stream.get();

  std::string base, absolute;
  // The base address names the document to the parser. An absolute storage path such as "/a/b.xml"
  // gets the storage prefix; if the storage gives no absolute path, the name after the last
  // separator is used, so "dir/x.xml" gives "x.xml".
  if (storage->TryGetAbsolutePath(uri, absolute)) {
    base = !absolute.empty() && absolute.front() == '/'
               ? std::string(kFileStorageURIPrefix) + absolute
               : absolute;
  } else {
    size_t p = std::string_view(uri).find_last_of("/:\\");
    base = std::string(p == std::string_view::npos ? uri : uri.substr(p + 1));
  }
  xmlChar* escaped = xmlURIEscape(reinterpret_cast<const xmlChar*>(base.c_str()));
  std::string escapedBase = escaped ? reinterpret_cast<const char*>(escaped) : base;
  if (escaped) xmlFree(escaped);

  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) RaiseXMLParseError(nullptr);
  xmlDocPtr doc = xmlCtxtReadIO(ctxt, &StreamReadCallback, nullptr, &io, escapedBase.c_str(),
                                nullptr, kLibXml2ParseOptions);
  OwnedException error;
  // A stored read error fails the load even when a document came back. A parser error that carries
  // a code comes first, with the read error passed along; a read error alone is raised as a clone.
  if (!doc || io.Error) {
    const xmlError* last = xmlCtxtGetLastError(ctxt);
    error = (last && last->code != 0) || !io.Error ? CreateXMLParseError(last, io.Error)
                                                   : io.Error->Clone();
  }
  // The error is built before this because the last error belongs to the context. Context and
  // document are both freed before raising, as nothing else would free them.
  xmlFreeParserCtxt(ctxt);
  if (error) {
    if (doc) xmlFreeDoc(doc);
    error->Raise();
  }
  return doc;
}

void TQZXMLDocumentLoader::HttpGet(Ref<IQZStream>& stream, std::string_view url,
                                   bool ignoreCertificateErrors,
                                   std::unique_ptr<THTTPContext>& context) {
  // Assigned before the request runs, so the caller can still read the error text from the context
  // after an exception.
  context = THTTPContext::CreateDefault();
  PrepareHTTPContext(*context);
  context->CreateTransport();
  context->Execute(url, "GET", nullptr, ignoreCertificateErrors);
  context->PrepareResponse();
  if (context->ResponseStream) context->ResponseStream->set_Position(0);
  stream = context->ResponseStream;
}

// ---------------------------------------------------------------------------------------
// Locations

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// "C:\..." or "C:/...".
bool HasDrive(std::string_view p) {
  // At least three characters are needed, so "C:" and "C:name" do not count as drive paths.
  return p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
         IsSeparator(p[2]);
}

}  // namespace

bool HasURIScheme(std::string_view location, std::string_view scheme) {
  TQZURIPatternParts uri;
  if (!MatchURIPattern(location, uri) || uri.Scheme.empty()) return false;
  return scheme.empty() || uri.Scheme == scheme;
}

bool TryFileURIToPath(std::string_view location, std::string& path) {
  TQZURIPatternParts uri;
  if (MatchURIPattern(location, uri) && uri.Scheme == "file" &&
      (uri.Host.empty() || uri.Host == "localhost")) {
    // A rest of "tmp/a.xml" becomes "/tmp/a.xml", while "C:/a.xml" stays as it is.
    const std::string_view rest = uri.Path;
    // A drive path keeps its Windows form; a POSIX path keeps the slash after the host.
    path = HasDrive(rest) ? std::string(rest) : "/" + std::string(rest);
    return true;
  }
  // The path is set on failure too, to the unchanged location.
  path = std::string(location);
  return false;
}

std::string ResolveRelativeURI(std::string_view base, std::string_view reference) {
  return ResolveURI(base, reference);
}

bool ResolveResourceLocation(std::string& location, IQZFileStorage* storage, std::string_view base,
                             bool& isRemote) {
  isRemote = false;
  std::string path;
  bool fileURI = false;
  if (HasURIScheme(location)) {
    // A file URI that names another host fails this conversion and so counts as remote, like a web
    // address.
    if (!TryFileURIToPath(location, path)) {
      isRemote = true;
      return true;
    }
    fileURI = true;
  } else {
    path = location;
  }
  // A file URI is already absolute, so the base is not applied to it. Any other location, even one
  // that starts with a slash, is resolved against a base that has a scheme.
  if (!fileURI && HasURIScheme(base)) {
    isRemote = true;
    location = ResolveRelativeURI(base, path);
    return true;
  }
  // Remote locations have returned by now; what is left needs a storage.
  if (!storage) return false;
  // A local file (from a file URI, a drive or a UNC path) is reachable only when the storage
  // holds it.
  if (fileURI || HasDrive(path) ||
      (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])))
    return storage->TryGetPathFromLocal(path, location);
  // A storage path: absolute as it stands, relative to the folder of the base.
  if (!path.empty() && IsSeparator(path[0])) return storage->TryGetAbsolutePath(path, location);
  std::string b(base);
  // The base may carry the prefix that LoadFromURI adds, which is not part of the storage path.
  // With the folder "/a/" and the path "b.xml" the storage is then asked for "/a/b.xml".
  if (b.rfind(kFileStorageURIPrefix, 0) == 0) b.erase(0, kFileStorageURIPrefix.size());
  return storage->TryGetAbsolutePath(storage->ExtractFilePath(b) + path, location);
}

}  // namespace qz
