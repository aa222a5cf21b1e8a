// A loopback HTTP and HTTPS server for the tests of the HTTP client (cpp-httplib, 127.0.0.1,
// an ephemeral port), and the TLS certificates it serves, made at test time with the OpenSSL
// API. Nothing leaves the loopback interface: names other than 127.0.0.1 reach the server
// through the sender's ConnectTo (kConnectToLoopback).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz::testing {

// Maps every host and port of a request to 127.0.0.1 (the port kept).
inline constexpr std::string_view kConnectToLoopback = "::127.0.0.1:";

// A certificate authority and a server certificate it issued (EC P-256, valid from an hour ago
// for a day) for IP 127.0.0.1 and the names localhost, example.test, a.example.test,
// b.example.test and other.test. Made once per process.
struct TTestCertificates {
  std::string CAPem;
  std::string ServerCertPem;
  std::string ServerKeyPem;
  static const TTestCertificates& Get();
};

struct TTestRequest {
  std::string Method;
  std::string Target;  // path and query as sent
  std::string Path;
  std::string Body;
  bool Secure = false;
  // The client's port: requests with the same port came over one connection.
  int ClientPort = 0;
  // The request's header lines as received (the server's own bookkeeping entries left out),
  // ordered by name.
  std::vector<std::pair<std::string, std::string>> Headers;

  // The value of the first line of that name (without case); empty when there is none.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // A query parameter, decoded.
  std::string Param(std::string_view name) const;
  std::vector<std::pair<std::string, std::string>> Params;
};

struct TTestResponse {
  enum class TBody {
    Whole,     // Body with its Content-Length
    Chunked,   // Pieces, chunked
    Unframed,  // Pieces without a length, ended by closing the connection
    Cut,       // Content-Length AnnouncedLength, then Body, then the connection is dropped
  };
  int Status = 200;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string ContentType = "text/plain";
  std::string Body;
  TBody Kind = TBody::Whole;
  std::vector<std::string> Pieces;
  int64_t AnnouncedLength = 0;
  // Waits before the answer and between pieces; bounded, and cut short when the server stops.
  int DelayMs = 0;
  int PieceDelayMs = 0;
};

using TTestHandler = std::function<void(const TTestRequest&, TTestResponse&)>;

class TTestHTTPServer {
 public:
  // tls: HTTPS with the test certificates.
  explicit TTestHTTPServer(bool tls = false);
  ~TTestHTTPServer();
  TTestHTTPServer(const TTestHTTPServer&) = delete;
  TTestHTTPServer& operator=(const TTestHTTPServer&) = delete;

  // The handler of one path (any method); unknown paths answer 404 "Not Found".
  void Handle(std::string path, TTestHandler handler);
  int Port() const;
  // "http[s]://host:port" followed by pathAndQuery.
  std::string URL(std::string_view pathAndQuery, std::string_view host = "127.0.0.1") const;
  // The requests served so far, in order.
  std::vector<TTestRequest> Requests() const;
  size_t RequestCount() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> fImpl;
};

// A loopback port whose listener accepts nobody and whose queue is full: a connection attempt
// to it waits until its time-out.
class TSilentPort {
 public:
  TSilentPort();
  ~TSilentPort();
  TSilentPort(const TSilentPort&) = delete;
  TSilentPort& operator=(const TSilentPort&) = delete;
  int Port = 0;

 private:
  int fListener = -1;
  std::vector<int> fFillers;
};

}  // namespace qz::testing
