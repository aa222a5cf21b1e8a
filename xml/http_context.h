// Where XML resources come from: the HTTP request context (an abstract request; the program's
// HTTP sender behind it once the input and output library is registered, else a small
// libcurl GET behind it), the XML document loader that parses texts and storage files into
// libxml2 documents and fetches web resources, and the location routines that tell web
// addresses, file URIs, storage paths and local files apart.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/object.h"
#include "storage/file_storage_intf.h"
#include "storage/intf_stream.h"

struct _xmlDoc;

namespace qz {

struct TQZHTTPHeader {
  std::string Name;
  std::string Value;
};

// One HTTP request and its response. Not reference-counted: whoever receives a context frees
// it (std::unique_ptr). Only http and https are ever fetched; https servers are verified
// against the system's certificate authorities (or CAFile) unless the caller of Execute
// ignores certificate errors and the context lets it (the libcurl GET always verifies); every
// request is logged.
class THTTPContext {
 public:
  using TProgressCallback = std::function<void(int64_t done, int64_t total)>;
  using THeaderCallback = std::function<bool(std::string_view name, std::string_view value)>;

  THTTPContext() = default;
  THTTPContext(const THTTPContext&) = delete;
  THTTPContext& operator=(const THTTPContext&) = delete;
  virtual ~THTTPContext();

  virtual int32_t GetStatusCode() = 0;
  virtual std::string GetStatusText() = 0;
  // The Content-Type of the last response; "text/html" when it had none (or before one).
  virtual std::string GetMimeType() = 0;
  // A stream over the body of the last response, read from its first byte.
  virtual Ref<IQZStream> CreateResponse() = 0;
  // The transport's text of the last failure (empty when the request went through).
  virtual std::string GetErrorText() = 0;
  virtual bool IsSuccess() { return GetStatusCode() == 200; }
  virtual void CreateTransport() = 0;
  // Sends the request. A transport failure (refused scheme, connection, TLS, time-out, size
  // cap) raises, with the error of the transport (the libcurl GET: "HTTP request to %s failed:
  // %s"); an HTTP error status does not raise. ignoreCertificateErrors skips the verification
  // of https servers where the context allows it.
  virtual void Execute(std::string_view url, std::string_view method, IQZStream* body,
                       bool ignoreCertificateErrors) = 0;
  virtual void SetProgressCallback(TProgressCallback callback) = 0;
  // Releases the response stream and the authentication and frees the transport.
  virtual void Clear();
  // Calls callback with each response header line "Name: value" until it answers false;
  // false when it was stopped.
  virtual bool EnumerateHeaders(const THeaderCallback& callback) = 0;

  // A new context of the program's HTTP client: the one the input and output library
  // registers (SetDefaultFactory), else the small libcurl GET of this library.
  static std::unique_ptr<THTTPContext> CreateDefault();
  using TFactory = std::unique_ptr<THTTPContext> (*)();
  // Registered once at start-up, before the first request; nullptr goes back to the libcurl GET.
  static void SetDefaultFactory(TFactory factory) noexcept;
  // ResponseStream := CreateResponse().
  void PrepareResponse();

  Ref<IQZStream> ResponseStream;
  Ref<IUnknown> Authentication;
  int32_t ConnectTimeoutMs = 15000;  // connecting, including the TLS handshake
  // The libcurl GET: the whole request; the program's context: the longest wait for data.
  int32_t TimeoutMs = 60000;
  int64_t MaxResponseSize = 64ll << 20;
  std::vector<TQZHTTPHeader> Headers;
  // A certificate-authority bundle to verify with instead of the system's (tests, private CAs).
  std::string CAFile;
};

// Parses XML texts and storage files into libxml2 documents (network access and entity
// expansion off) and fetches web resources. Keeps no state.
class TQZXMLDocumentLoader {
 public:
  virtual ~TQZXMLDocumentLoader() = default;
  // The caller frees the documents with FreeLibXml2Doc.
  _xmlDoc* LoadFromString(std::string_view text);
  // The document's base address is "/$filestorage" + the absolute storage path when the
  // storage resolves the location to one, so that relative references come back to it.
  _xmlDoc* LoadFromURI(IQZFileStorage* storage, std::string_view uri);
  // GET of url; stream is the response body, context the request (the caller frees it after
  // reading the body).
  void HttpGet(Ref<IQZStream>& stream, std::string_view url, bool ignoreCertificateErrors,
               std::unique_ptr<THTTPContext>& context);

 protected:
  // Adjusts a new request context (headers, authentication, time-outs) before it is sent.
  virtual void PrepareHTTPContext(THTTPContext& /*context*/) {}
};

// The storage-path prefix of document addresses.
inline constexpr std::string_view kFileStorageURIPrefix = "/$filestorage";

// True when location has a scheme ("xxx://"), equal to scheme when one is given.
bool HasURIScheme(std::string_view location, std::string_view scheme = {});
// A file URI with an empty or "localhost" host gives its local path; else path := location.
// On Linux the path keeps its leading "/" ("file:///tmp/a.xsd" gives "/tmp/a.xsd"); a drive
// path ("file:///C:/s/a.xsd") gives "C:/s/a.xsd".
bool TryFileURIToPath(std::string_view location, std::string& path);
// Resolves a schema location against storage and base: a remote address (isRemote) or a
// storage path. False when the location cannot be reached through the storage.
// On Linux a location "/x" is an absolute path of the storage (not of the file system); a
// local file is reached only through a file URI, a drive or a UNC path that the storage maps
// back to one of its own paths.
bool ResolveResourceLocation(std::string& location, IQZFileStorage* storage, std::string_view base,
                             bool& isRemote);
// Sets libcurl's global state up once; every user of libcurl calls it before its first handle.
void InitHTTPTransport();
// Ends libcurl's global state when a request set it up (program end only).
void FinalizeHTTPTransport();

// Resolution of reference against base by the program's URI routines (ResolveURI of
// xml/uri.h, as every address the program sends to is resolved).
std::string ResolveRelativeURI(std::string_view base, std::string_view reference);

}  // namespace qz
