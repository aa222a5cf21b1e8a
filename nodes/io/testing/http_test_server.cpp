#include "nodes/io/testing/http_test_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace qz::testing {

namespace {

// The longest any handler waits, whatever a test asks.
constexpr int kMaxDelayMs = 10000;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

struct TKeyFree {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct TX509Free {
  void operator()(X509* x) const noexcept { X509_free(x); }
};
using TKey = std::unique_ptr<EVP_PKEY, TKeyFree>;
using TCert = std::unique_ptr<X509, TX509Free>;

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for key named cn, issued by issuer (itself when null) and signed by issuerKey.
TCert MakeCertificate(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial,
                      bool ca, const char* altNames) {
  TCert cert(X509_new());
  Check(cert != nullptr, "X509_new");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Tavrelo tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert.get();
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (ca) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_subject_alt_name, altNames);
  }
  Check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

template <class Write>
std::string ToPem(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  Check(bio != nullptr && write(bio) == 1, "PEM");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

struct TMadeCertificates {
  TTestCertificates Texts;
  TKey CAKey, ServerKey;
  TCert CA, Server;

  TMadeCertificates() {
    CAKey.reset(EVP_EC_gen("P-256"));
    ServerKey.reset(EVP_EC_gen("P-256"));
    Check(CAKey && ServerKey, "EVP_EC_gen");
    CA = MakeCertificate(CAKey.get(), "Tavrelo Test CA", nullptr, CAKey.get(), 1, true, nullptr);
    Server = MakeCertificate(ServerKey.get(), "127.0.0.1", CA.get(), CAKey.get(), 2, false,
                             "IP:127.0.0.1,DNS:localhost,DNS:example.test,DNS:a.example.test,"
                             "DNS:b.example.test,DNS:other.test");
    Texts.CAPem = ToPem([&](BIO* b) { return PEM_write_bio_X509(b, CA.get()); });
    Texts.ServerCertPem = ToPem([&](BIO* b) { return PEM_write_bio_X509(b, Server.get()); });
    Texts.ServerKeyPem = ToPem([&](BIO* b) {
      return PEM_write_bio_PrivateKey(b, ServerKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
  }
};

const TMadeCertificates& Made() {
  static const TMadeCertificates made;
  return made;
}

bool IsBookkeeping(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

}  // namespace

const TTestCertificates& TTestCertificates::Get() { return Made().Texts; }

namespace {

const std::pair<std::string, std::string>* FindHeaderLine(
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& line : headers)
    if (line.first.size() == name.size() &&
        std::equal(line.first.begin(), line.first.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        }))
      return &line;
  return nullptr;
}

}  // namespace

std::string TTestRequest::Header(std::string_view name) const {
  const auto* line = FindHeaderLine(Headers, name);
  return line ? line->second : std::string();
}

bool TTestRequest::HasHeader(std::string_view name) const {
  return FindHeaderLine(Headers, name) != nullptr;
}

std::string TTestRequest::Param(std::string_view name) const {
  for (const auto& [n, v] : Params)
    if (n == name) return v;
  return {};
}

struct TTestHTTPServer::TImpl {
  bool TLS = false;
  std::unique_ptr<httplib::Server> Server;
  std::thread Thread;
  int Port = 0;
  mutable std::mutex Mutex;
  std::condition_variable Wake;
  bool Stopping = false;
  std::map<std::string, TTestHandler> Handlers;
  std::vector<TTestRequest> Requests;

  // Waits ms (at most kMaxDelayMs); false when the server stops meanwhile.
  bool Delay(int ms) {
    if (ms <= 0) return true;
    std::unique_lock lock(Mutex);
    return !Wake.wait_for(lock, std::chrono::milliseconds(std::min(ms, kMaxDelayMs)),
                          [this] { return Stopping; });
  }

  void Serve(const httplib::Request& req, httplib::Response& res) {
    TTestRequest r;
    r.Method = req.method;
    r.Target = req.target;
    r.Path = req.path;
    r.Body = req.body;
    r.Secure = TLS;
    r.ClientPort = req.remote_port;
    for (const auto& [n, v] : req.headers)
      if (!IsBookkeeping(n)) r.Headers.emplace_back(n, v);
    for (const auto& [n, v] : req.params) r.Params.emplace_back(n, v);
    TTestHandler handler;
    {
      std::lock_guard lock(Mutex);
      Requests.push_back(r);
      if (auto it = Handlers.find(req.path); it != Handlers.end()) handler = it->second;
    }
    TTestResponse out;
    if (handler) {
      handler(r, out);
    } else {
      out.Status = 404;
      out.Body = "Not Found";
    }
    if (!Delay(out.DelayMs)) return;
    res.status = out.Status;
    for (const auto& [n, v] : out.Headers) res.headers.emplace(n, v);
    switch (out.Kind) {
      case TTestResponse::TBody::Whole:
        res.set_content(out.Body, out.ContentType.c_str());
        break;
      case TTestResponse::TBody::Chunked:
      case TTestResponse::TBody::Unframed: {
        auto pieces = std::make_shared<std::vector<std::string>>(out.Pieces);
        auto next = std::make_shared<size_t>(0);
        const int pause = out.PieceDelayMs;
        auto provider = [this, pieces, next, pause](size_t, httplib::DataSink& sink) {
          if (*next >= pieces->size()) {
            sink.done();
            return true;
          }
          if (*next > 0 && !Delay(pause)) return false;
          const std::string& piece = (*pieces)[(*next)++];
          return sink.write(piece.data(), piece.size());
        };
        if (out.Kind == TTestResponse::TBody::Chunked)
          res.set_chunked_content_provider(out.ContentType, provider);
        else
          res.set_content_provider(out.ContentType, provider);
        break;
      }
      case TTestResponse::TBody::Cut: {
        auto body = std::make_shared<std::string>(out.Body);
        res.set_content_provider(static_cast<size_t>(out.AnnouncedLength), out.ContentType,
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset < body->size())
                                     return sink.write(body->data() + offset,
                                                       body->size() - offset);
                                   return false;  // drops the connection
                                 });
        break;
      }
    }
  }
};

TTestHTTPServer::TTestHTTPServer(bool tls) : fImpl(std::make_unique<TImpl>()) {
  TImpl& s = *fImpl;
  s.TLS = tls;
  if (tls) {
    const TMadeCertificates& made = Made();
    s.Server = std::make_unique<httplib::SSLServer>(made.Server.get(), made.ServerKey.get());
  } else {
    s.Server = std::make_unique<httplib::Server>();
  }
  auto serve = [&s](const httplib::Request& req, httplib::Response& res) { s.Serve(req, res); };
  s.Server->Get(".*", serve);
  s.Server->Post(".*", serve);
  s.Server->Put(".*", serve);
  s.Server->Patch(".*", serve);
  s.Server->Delete(".*", serve);
  s.Server->Options(".*", serve);
  s.Port = s.Server->bind_to_any_port("127.0.0.1");
  if (s.Port <= 0) throw std::runtime_error("test server: no port on 127.0.0.1");
  s.Thread = std::thread([&s] { s.Server->listen_after_bind(); });
  while (!s.Server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TTestHTTPServer::~TTestHTTPServer() {
  {
    std::lock_guard lock(fImpl->Mutex);
    fImpl->Stopping = true;
  }
  fImpl->Wake.notify_all();
  fImpl->Server->stop();
  if (fImpl->Thread.joinable()) fImpl->Thread.join();
}

void TTestHTTPServer::Handle(std::string path, TTestHandler handler) {
  std::lock_guard lock(fImpl->Mutex);
  fImpl->Handlers[std::move(path)] = std::move(handler);
}

int TTestHTTPServer::Port() const { return fImpl->Port; }

std::string TTestHTTPServer::URL(std::string_view pathAndQuery, std::string_view host) const {
  return std::string(fImpl->TLS ? "https://" : "http://") + std::string(host) + ":" +
         std::to_string(fImpl->Port) + std::string(pathAndQuery);
}

std::vector<TTestRequest> TTestHTTPServer::Requests() const {
  std::lock_guard lock(fImpl->Mutex);
  return fImpl->Requests;
}

size_t TTestHTTPServer::RequestCount() const {
  std::lock_guard lock(fImpl->Mutex);
  return fImpl->Requests.size();
}

TSilentPort::TSilentPort() {
  fListener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(fListener, 0);
  socklen_t length = sizeof address;
  getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &length);
  Port = ntohs(address.sin_port);
  for (int i = 0; i < 3; ++i) {  // fill the queue
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fFillers.push_back(fd);
  }
}

TSilentPort::~TSilentPort() {
  for (int fd : fFillers) close(fd);
  close(fListener);
}

}  // namespace qz::testing
