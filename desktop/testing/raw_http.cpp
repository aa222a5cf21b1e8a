#include "desktop/testing/raw_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qz::desktop::testing {

namespace {

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // send may take only a part, hence the loop. MSG_NOSIGNAL makes a connection closed by the
    // server an error here; otherwise SIGPIPE would by default end the test process.
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int ParseStatus(const std::string& head) {
  // The code starts at offset 9, after "HTTP/1.1 ", so 12 characters are the least that hold three
  // digits; atoi stops at the blank behind them.
  if (head.rfind("HTTP/1.", 0) != 0 || head.size() < 12) return 0;
  return std::atoi(head.c_str() + 9);
}

}  // namespace

std::string THttpAnswer::Header(const std::string& name) const {
  size_t pos = 0;
  // The search starts at the first line break, which skips the status line.
  while ((pos = Head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    const size_t colon = Head.find(':', pos);
    // RawRequest cuts the head before the blank line, so nothing ends the last header: end is
    // npos, no colon lies beyond it, and substr runs to the end of the text.
    const size_t end = Head.find("\r\n", pos);
    if (colon == std::string::npos || colon > end) continue;
    // The comparison covers only the length of name; the distance to the colon must match too, or
    // "Content" would find "Content-Type".
    if (strncasecmp(Head.c_str() + pos, name.c_str(), name.size()) == 0 &&
        colon - pos == name.size()) {
      size_t v = colon + 1;
      while (v < end && Head[v] == ' ') ++v;
      return Head.substr(v, end - v);
    }
  }
  return {};
}

int ConnectLoopback(int port) {
  // Non-blocking for the connect only, so that poll can bound the wait. The flag is cleared before
  // the return because the reads in this file count on a blocking recv.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A server whose queue of connections is full leaves a connect waiting for minutes: given
  // up after 10 s.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // poll also reports a refused connection as ready; only SO_ERROR tells it from one that was
    // made.
    if (errno != EINPROGRESS || ::poll(&p, 1, 10000) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      ::close(fd);
      return -1;
    }
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

THttpAnswer RawRequest(int port, const std::string& request, int timeoutMs) {
  THttpAnswer answer;
  const int fd = ConnectLoopback(port);
  if (fd < 0) return answer;
  // The result is not looked at: a server may answer and close before it has taken the whole
  // request, and that answer is still read below.
  WriteAll(fd, request);
  // One deadline for the whole exchange, not for each read. When it passes, what has been read so
  // far is dropped and the empty answer returned. With timeoutMs 0 the loop waits for as long as
  // the server keeps the connection open.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string all;
  char buffer[8192];
  for (;;) {
    if (timeoutMs > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) {
        ::close(fd);
        return answer;  // not answered in time
      }
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // Without a blank line end is npos: all the text becomes Head and Body stays empty.
  const size_t end = all.find("\r\n\r\n");
  answer.Head = all.substr(0, end);
  answer.Body = end == std::string::npos ? std::string() : all.substr(end + 4);
  answer.Status = ParseStatus(answer.Head);
  return answer;
}

THttpAnswer Get(int port, const std::string& target, const std::string& cookie,
                const std::string& extraHeaders, int timeoutMs) {
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n";
  if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
  // Each line in extraHeaders must bring its own "\r\n", as the one added here is the blank line
  // that ends the head.
  request += extraHeaders + "\r\n";
  return RawRequest(port, request, timeoutMs);
}

TWebSocket::TWebSocket(int port, const std::string& path, const std::string& headers) {
  fFd = ConnectLoopback(port);
  if (fFd < 0) return;
  // No Host line is added: headers has to hold it if the test wants one, each line with its
  // "\r\n".
  const std::string request = "GET " + path + " HTTP/1.1\r\n" + headers +
                              "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n";
  if (!WriteAll(fFd, request)) return;
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fFd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
  }
  const size_t end = head.find("\r\n\r\n");
  // Frames sent right behind the 101 answer can arrive in the same recv; if they were dropped,
  // Receive would start in the middle of the stream.
  if (end != std::string::npos) fPending = head.substr(end + 4);
  fStatus = ParseStatus(head);
}

TWebSocket::~TWebSocket() {
  if (fFd >= 0) ::close(fFd);
}

bool TWebSocket::Send(const std::string& payload, bool binary) {
  if (fStatus != 101) return false;
  std::string frame;
  // 0x80 marks the final frame of a message, so a payload goes out unfragmented; opcode 1 is text,
  // 2 binary.
  frame += static_cast<char>(0x80 | (binary ? 2 : 1));
  const uint64_t size = payload.size();
  // The length takes one of three forms: 5 bytes give 0x85, 300 bytes give 0xFE 0x01 0x2C, and
  // 70000 bytes give 0xFF and eight bytes, highest first. The 0x80 in the first is the mask bit,
  // which the protocol demands of a client.
  if (size < 126) {
    frame += static_cast<char>(0x80 | size);
  } else if (size < 65536) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(size >> 8);
    frame += static_cast<char>(size & 0xFF);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) frame += static_cast<char>((size >> (8 * i)) & 0xFF);
  }
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(mask, 4);
  for (size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return WriteAll(fFd, frame);
}

// Uses the eight-byte length form whatever the size, so any 64-bit value can be announced; the
// mask key follows, but no payload.
bool TWebSocket::SendFrameHead(uint64_t size, bool binary) {
  if (fStatus != 101) return false;
  std::string head;
  head += static_cast<char>(0x80 | (binary ? 2 : 1));
  head += static_cast<char>(0x80 | 127);
  for (int i = 7; i >= 0; --i) head += static_cast<char>((size >> (8 * i)) & 0xFF);
  head.append("\x12\x34\x56\x78", 4);
  return WriteAll(fFd, head);
}

// What arrives while waiting is read and dropped, so a later Receive cannot count on it. A
// connection that was never made counts as closed.
bool TWebSocket::ClosedWithin(int milliseconds) {
  if (fFd < 0) return true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fFd, POLLIN, 0};
    // A timeout or an interrupted poll decides nothing here; the deadline check at the top of the
    // loop does.
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fFd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    // A close frame (the server's side of the closing handshake).
    if (static_cast<unsigned char>(buffer[0]) == 0x88) return true;
  }
}

void TWebSocket::Shutdown() {
  // The descriptor stays open until the destructor, so its number cannot pass to another file
  // while a thread is still reading from it.
  if (fFd >= 0) ::shutdown(fFd, SHUT_RDWR);
}

bool TWebSocket::ReadExactly(void* buffer, size_t size) {
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  const size_t fromPending = std::min(size, fPending.size());
  std::memcpy(out, fPending.data(), fromPending);
  fPending.erase(0, fromPending);
  done = fromPending;
  while (done < size) {
    const ssize_t n = ::recv(fFd, out + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool TWebSocket::Receive(std::string& payload) {
  if (fStatus != 101) return false;
  for (;;) {
    uint8_t head[2];
    if (!ReadExactly(head, 2)) return false;
    // A server's frames are unmasked, so no key is read after the length.
    uint64_t size = head[1] & 0x7F;
    if (size == 126) {
      uint8_t ext[2];
      if (!ReadExactly(ext, 2)) return false;
      size = (uint64_t{ext[0]} << 8) | ext[1];
    } else if (size == 127) {
      uint8_t ext[8];
      if (!ReadExactly(ext, 8)) return false;
      size = 0;
      for (uint8_t b : ext) size = (size << 8) | b;
    }
    payload.assign(size, '\0');
    if (size > 0 && !ReadExactly(payload.data(), size)) return false;
    const int opcode = head[0] & 0x0F;
    if (opcode == 8) return false;
    // Other opcodes, such as ping and pong, go round again: their payload has been read already,
    // so the next two bytes are a new head. No pong is sent. A continuation frame is handed over
    // by itself, not joined to the one before.
    if (opcode == 1 || opcode == 2 || opcode == 0) return true;
  }
}

}  // namespace qz::desktop::testing
