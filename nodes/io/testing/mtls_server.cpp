#include "nodes/io/testing/mtls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

namespace qz::testing {

TMutualTlsServer::TMutualTlsServer(const TTestIdentity& server, const TTestIdentity& clientCA) {
  fContext = SSL_CTX_new(TLS_server_method());
  if (!fContext || SSL_CTX_use_certificate(fContext, server.Cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(fContext, server.Key.get()) != 1)
    throw std::runtime_error("server context");
  X509_STORE* store = SSL_CTX_get_cert_store(fContext);
  X509_STORE_add_cert(store, clientCA.Cert.get());
  SSL_CTX_set_verify(fContext, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);

  fListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t length = sizeof addr;
  if (fListener < 0 || ::bind(fListener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fListener, 8) != 0 ||
      ::getsockname(fListener, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
    throw std::runtime_error("server socket");
  fPort = ntohs(addr.sin_port);
  fThread = std::thread([this] { Run(); });
}

TMutualTlsServer::~TMutualTlsServer() {
  fStop = true;
  ::shutdown(fListener, SHUT_RDWR);  // wakes the accept
  if (fThread.joinable()) fThread.join();
  ::close(fListener);
  SSL_CTX_free(fContext);
}

void TMutualTlsServer::Run() {
  while (!fStop) {
    const int fd = ::accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (fStop) break;
      continue;
    }
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    Serve(fd);
    ::close(fd);
    ERR_clear_error();
  }
}

void TMutualTlsServer::Serve(int fd) {
  SSL* ssl = SSL_new(fContext);
  SSL_set_fd(ssl, fd);
  std::string request;
  if (SSL_accept(ssl) == 1) {
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
  }
  X509* peer = SSL_get1_peer_certificate(ssl);
  if (!peer || SSL_get_verify_result(ssl) != X509_V_OK) {
    // Until the client is done: closing at once could reset the connection before the client
    // read the alert.
    char buf[4096];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  } else if (request.find("\r\n\r\n") != std::string::npos) {
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name, sizeof name);
    const std::string body = name;
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                 body;
    SSL_write(ssl, response.data(), static_cast<int>(response.size()));
    SSL_shutdown(ssl);
  }
  X509_free(peer);
  SSL_free(ssl);
}

}  // namespace qz::testing
