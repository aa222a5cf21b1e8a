// The connection to the server: TCP (no-delay on, keep-alive off) with timeouts, optionally
// TLS through OpenSSL with server name indication.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "chbridge/wire.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace qz::chbridge {

struct TTlsOptions {
  std::string CAFile;           // empty: none
  std::string CertificateFile;  // empty: no client certificate
  std::string KeyFile;          // empty: the key is in CertificateFile
  bool SkipVerification = false;
};

class TSocket {
 public:
  TSocket() = default;
  ~TSocket();
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;

  // Connects to host:port within connect_timeout_ms (0: the system's), then sets up TLS when
  // tls is given; the handshake is bounded by the same time.
  void Connect(const std::string& host, int port, int connect_timeout_ms, const TTlsOptions* tls);
  // Timeouts of later sends and receives in milliseconds; 0: none.
  void SetTimeouts(int send_timeout_ms, int receive_timeout_ms);
  void Close() noexcept;
  bool IsOpen() const noexcept { return fFd >= 0; }

  void Send(const void* data, size_t size);
  // Up to size bytes, at least one; the server closing the connection fails.
  size_t Receive(void* data, size_t size);

 private:
  void StartTls(const std::string& host, const TTlsOptions& tls);
  int fFd = -1;
  SSL_CTX* fContext = nullptr;
  SSL* fSsl = nullptr;
};

// The bytes the socket receives, read through a buffer.
class TSocketInput : public TInput {
 public:
  explicit TSocketInput(TSocket& socket) : fSocket(socket), fBuffer(size_t{1} << 16) {}
  void Reset() noexcept { fPos = fEnd = nullptr; }

 protected:
  bool Refill() override {
    const size_t n = fSocket.Receive(fBuffer.data(), fBuffer.size());
    fPos = fBuffer.data();
    fEnd = fPos + n;
    return true;
  }
  size_t ReadDirect(uint8_t* data, size_t size) override { return fSocket.Receive(data, size); }

 private:
  TSocket& fSocket;
  std::vector<uint8_t> fBuffer;
};

}  // namespace qz::chbridge
