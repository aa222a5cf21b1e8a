/*
 * Opens a TCP connection, optionally runs OpenSSL over it, and moves bytes with blocking calls
 * bounded by socket timeouts. Connect resolves the host, tries its addresses in turn, sets the
 * timeouts and then lets StartTls build a context and session on the same descriptor. Send and
 * Receive take the TLS path whenever fSsl is set. Descriptor, context and session are owned
 * together and released by Close. Network failures and timeouts surface as TConnectionError, while
 * errors in preparing TLS before the handshake are TClientError.
 */
#include "chbridge/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qz::chbridge {
namespace {

std::string SystemText(int error) { return std::strerror(error); }

// The TLS library's queued errors, oldest first, joined by "; ".
std::string TlsErrors() {
  std::string text;
  // ERR_get_error removes the entry it returns, so building the text also empties the thread's
  // queue.
  while (const unsigned long e = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(e, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? "unknown error" : text;
}

[[noreturn]] void ThrowTls(const char* prefix) {
  throw TClientError(std::string(prefix) + TlsErrors());
}

// Tells IPv4 and IPv6 literals from names: "::1" is an address, "localhost" is not.
bool IsAddress(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// Splits milliseconds into seconds and microseconds: 2500 gives 2 and 500000. Zero in both fields
// means no timeout.
void SetTimeout(int fd, int option, int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// A BIO over the socket that never raises SIGPIPE and reports timeouts as such.
int BioWrite(BIO* bio, const char* data, int size) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  // With no retry flag set, a timeout's -1 is classified as SSL_ERROR_SYSCALL instead of a wish to
  // retry, which lets Send and Receive judge it by errno.
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t n = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    return -1;
  }
}
int BioRead(BIO* bio, char* data, int size) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t n = ::recv(fd, data, static_cast<size_t>(size), 0);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    return -1;
  }
}
// OpenSSL flushes the BIO during the handshake and needs success, though nothing is buffered here.
long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }
int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// Built once on first use and shared by all connections. It has no destroy callback, so freeing a
// BIO leaves the descriptor open for TSocket::Close.
BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "chbridge socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioCtrl);
    BIO_meth_set_create(m, BioCreate);
    return m;
  }();
  return method;
}

// Needs the errno saved right after the failed call. An expired SO_SNDTIMEO or SO_RCVTIMEO shows
// up as EAGAIN on a blocking socket, hence the timeout text.
[[noreturn]] void ThrowIo(const char* what, int error) {
  if (error == EAGAIN || error == EWOULDBLOCK) {
    throw TConnectionError(std::string("Timeout while ") + what + " the server");
  }
  throw TConnectionError(std::string("Failed ") + what + " the server: " + SystemText(error));
}

}  // namespace

TSocket::~TSocket() { Close(); }

// Frees the session first, together with the BIO that refers to the descriptor, and the descriptor
// last. Each member is reset, so a repeated call does nothing.
void TSocket::Close() noexcept {
  if (fSsl) {
    SSL_free(fSsl);
    fSsl = nullptr;
  }
  if (fContext) {
    SSL_CTX_free(fContext);
    fContext = nullptr;
  }
  if (fFd >= 0) {
    ::close(fFd);
    fFd = -1;
  }
}

void TSocket::Connect(const std::string& host, int port, int connect_timeout_ms,
                      const TTlsOptions* tls) {
  // Leaves fFd at -1, which the check after the loop reads as "no address worked".
  Close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    throw TConnectionError("Cannot resolve host " + host + ": " + gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(list, freeaddrinfo);
  int lastError = ECONNREFUSED;
  for (addrinfo* a = list; a; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    const int flags = fcntl(fd, F_GETFL, 0);
    // Non-blocking mode makes connect return at once, so poll can bound the wait. The limit
    // applies to each address: two silent ones at 1000 ms take about 2 s.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int result = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (result < 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int waited;
      do {
        waited = ::poll(&p, 1, connect_timeout_ms > 0 ? connect_timeout_ms : -1);
      } while (waited < 0 && errno == EINTR);
      if (waited == 0) {
        lastError = ETIMEDOUT;
        ::close(fd);
        continue;
      }
      int error = 0;
      socklen_t len = sizeof error;
      // Writability only says that the attempt has ended; SO_ERROR holds its outcome. Copying it
      // to errno lets the check below treat immediate and delayed failures alike.
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
      result = error == 0 ? 0 : -1;
      errno = error;
    }
    if (result < 0) {
      // Saved before close, which may overwrite errno.
      lastError = errno;
      ::close(fd);
      continue;
    }
    // Back to blocking mode, as the timeouts and the loops in Send and Receive expect.
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const int on = 1;
    const int off = 0;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &off, sizeof off);
    fFd = fd;
    break;
  }
  if (fFd < 0) {
    throw TConnectionError("Cannot connect to " + host + ":" + service + ": " +
                           SystemText(lastError));
  }
  SetTimeouts(connect_timeout_ms, connect_timeout_ms);
  if (tls) {
    try {
      StartTls(host, *tls);
    } catch (...) {
      // StartTls may have stopped halfway; closing keeps IsOpen from reporting a connection
      // without its TLS.
      Close();
      throw;
    }
  }
}

void TSocket::StartTls(const std::string& host, const TTlsOptions& tls) {
  ERR_clear_error();
  fContext = SSL_CTX_new(TLS_client_method());
  if (!fContext) ThrowTls("Cannot create TLS context, OpenSSL error: ");
  // The system's CA paths are loaded first, and CAFile adds to them instead of replacing them.
  SSL_CTX_set_default_verify_paths(fContext);
  if (!tls.SkipVerification) {
    SSL_CTX_set_verify(fContext, SSL_VERIFY_PEER, nullptr);
    if (!tls.CAFile.empty() &&
        SSL_CTX_load_verify_locations(fContext, tls.CAFile.c_str(), nullptr) != 1) {
      ThrowTls("Unable to load CA certificate(s), OpenSSL error: ");
    }
  } else {
    SSL_CTX_set_verify(fContext, SSL_VERIFY_NONE, nullptr);
  }
  if (!tls.CertificateFile.empty() || !tls.KeyFile.empty()) {
    const std::string& keyFile = tls.KeyFile.empty() ? tls.CertificateFile : tls.KeyFile;
    if (SSL_CTX_use_PrivateKey_file(fContext, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      ThrowTls("Unable to load client private key, OpenSSL error: ");
    }
    if (!tls.CertificateFile.empty() &&
        SSL_CTX_use_certificate_chain_file(fContext, tls.CertificateFile.c_str()) != 1) {
      ThrowTls("Unable to load client certificate, OpenSSL error: ");
    }
    // A KeyFile without a CertificateFile ends here, since there is no certificate for the key to
    // match.
    if (SSL_CTX_check_private_key(fContext) != 1) {
      ThrowTls("Private key check failed, OpenSSL error: ");
    }
  }
  fSsl = SSL_new(fContext);
  if (!fSsl) ThrowTls("Cannot create TLS connection, OpenSSL error: ");
  BIO* bio = BIO_new(SocketBioMethod());
  if (!bio) ThrowTls("Cannot create TLS connection, OpenSSL error: ");
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fFd)));
  // Using one BIO for both directions hands over its single reference, which SSL_free later
  // releases.
  SSL_set_bio(fSsl, bio, bio);
  const bool address = IsAddress(host);
  // Server name indication carries host names, not address literals.
  if (!address) SSL_set_tlsext_host_name(fSsl, host.c_str());
  if (!tls.SkipVerification) {
    // The chain check alone would accept a valid certificate issued for another host; this ties it
    // to the host asked for.
    X509_VERIFY_PARAM* param = SSL_get0_param(fSsl);
    if (address) {
      X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
      X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    }
  }
  if (SSL_connect(fSsl) != 1) {
    const long verify = SSL_get_verify_result(fSsl);
    std::string text = TlsErrors();
    if (verify != X509_V_OK) {
      text += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      text = "timeout";
    }
    throw TConnectionError("TLS handshake with " + host + " failed: " + text);
  }
}

void TSocket::SetTimeouts(int send_timeout_ms, int receive_timeout_ms) {
  if (fFd < 0) return;
  // Negative values are treated like 0: no timeout.
  SetTimeout(fFd, SO_SNDTIMEO, send_timeout_ms > 0 ? send_timeout_ms : 0);
  SetTimeout(fFd, SO_RCVTIMEO, receive_timeout_ms > 0 ? receive_timeout_ms : 0);
}

void TSocket::Send(const void* data, size_t size) {
  if (fFd < 0) throw TConnectionError("Not connected to the server");
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    if (fSsl) {
      // SSL_get_error also looks at the thread's error queue, so leftovers would make it misjudge
      // this call.
      ERR_clear_error();
      // SSL_write takes an int, so a call gets at most 2^30 bytes and the loop sends the rest.
      const int n = SSL_write(fSsl, p, static_cast<int>(std::min<size_t>(size, 1 << 30)));
      if (n <= 0) {
        // Saved before further library calls can change it.
        const int error = errno;
        if (SSL_get_error(fSsl, n) == SSL_ERROR_SYSCALL) ThrowIo("sending to", error);
        throw TConnectionError("Failed sending to the server: " + TlsErrors());
      }
      p += n;
      size -= static_cast<size_t>(n);
    } else {
      const ssize_t n = ::send(fFd, p, size, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        ThrowIo("sending to", errno);
      }
      p += n;
      size -= static_cast<size_t>(n);
    }
  }
}

size_t TSocket::Receive(void* data, size_t size) {
  if (fFd < 0) throw TConnectionError("Not connected to the server");
  for (;;) {
    if (fSsl) {
      ERR_clear_error();
      const int n = SSL_read(fSsl, data, static_cast<int>(std::min<size_t>(size, 1 << 30)));
      if (n > 0) return static_cast<size_t>(n);
      const int error = errno;
      const int kind = SSL_get_error(fSsl, n);
      // Covers both a TLS close notification and a connection that ends without one.
      if (kind == SSL_ERROR_ZERO_RETURN || (kind == SSL_ERROR_SYSCALL && n == 0)) {
        throw TConnectionError("Connection closed by the server");
      }
      if (kind == SSL_ERROR_SYSCALL) ThrowIo("receiving from", error);
      throw TConnectionError("Failed receiving from the server: " + TlsErrors());
    }
    // The size must be above 0: recv returns 0 for an empty request too, which would be taken for
    // a closed connection.
    const ssize_t n = ::recv(fFd, data, size, 0);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) throw TConnectionError("Connection closed by the server");
    if (errno == EINTR) continue;
    ThrowIo("receiving from", errno);
  }
}

}  // namespace qz::chbridge
