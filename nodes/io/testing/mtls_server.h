// Test helper: an HTTPS server on 127.0.0.1 (an ephemeral port) that requires a client
// certificate signed by the given CA. Each request is answered "200 OK" with the client
// certificate's common name as the body; a refused handshake is answered by OpenSSL's alert,
// and the connection stays open until the client closes it, so the client always reads that
// alert. One connection at a time, on a thread of its own; a connection that sends nothing is
// dropped after a few seconds, so a broken client cannot hold the server.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "nodes/io/testing/test_pki.h"

namespace qz::testing {

class TMutualTlsServer {
 public:
  TMutualTlsServer(const TTestIdentity& server, const TTestIdentity& clientCA);
  ~TMutualTlsServer();
  TMutualTlsServer(const TMutualTlsServer&) = delete;
  TMutualTlsServer& operator=(const TMutualTlsServer&) = delete;

  uint16_t Port() const noexcept { return fPort; }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(fPort) + "/"; }

 private:
  void Run();
  void Serve(int fd);

  SSL_CTX* fContext = nullptr;
  int fListener = -1;
  uint16_t fPort = 0;
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

}  // namespace qz::testing
