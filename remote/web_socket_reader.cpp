/*
 * Reads WebSocket frames straight from a duplicate of a civetweb connection's socket and hands
 * whole messages to a callback, within a size limit. The socket is found by its pair of loopback
 * ports among the process's open descriptors. While a read runs, it is registered under its
 * server's context, so that ending the server can set its stop flag and shut its socket down. One
 * lock guards the registry and the set of ended servers. A context in that set stops new readers
 * too, until it is forgotten.
 */
#include "remote/web_socket_reader.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace qz {

namespace {

// ---------------------------------------------------------------------------------------
// The process's sockets

bool LoopbackPort(int fd, bool peer, int& port) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  if (rc != 0 || address.sin_family != AF_INET || address.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
    return false;
  port = ntohs(address.sin_port);
  return true;
}

// Both ports must match in this direction. With a server on 8080 and a client on 50000, the
// server's end has local 8080 and peer 50000; the client's end, if it is in the same process, has
// them swapped and is passed over.
bool IsConnection(int fd, int localPort, int peerPort) {
  int local = 0, peer = 0;
  return LoopbackPort(fd, false, local) && local == localPort && LoopbackPort(fd, true, peer) &&
         peer == peerPort;
}

// Calls found for each socket descriptor of the process (with its inode) until it answers true.
template <class F>
void ForEachSocket(F found) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  const int own = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const int fd = std::atoi(e->d_name);
    // The listing includes the descriptor that opendir itself uses.
    if (fd == own) continue;
    char link[64];
    const std::string path = std::string("/proc/self/fd/") + e->d_name;
    // readlink writes no terminator, so one byte is kept for it. The link reads like
    // "socket:[12345]"; the inode starts after the 8 characters of the prefix, and a failed call
    // (-1) is skipped by the same test.
    const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
    if (n <= 8 || std::strncmp(link, "socket:[", 8) != 0) continue;
    link[n] = '\0';
    if (found(fd, static_cast<ino_t>(std::strtoull(link + 8, nullptr, 10)))) break;
  }
  ::closedir(dir);
}

// ---------------------------------------------------------------------------------------
// The readers at work, by server

struct TReader {
  int Fd = -1;
  std::atomic<bool> Stop{false};
};

std::mutex gReadersLock;
std::map<const mg_context*, std::set<TReader*>>& Readers() {
  static std::map<const mg_context*, std::set<TReader*>> readers;
  return readers;
}
std::set<const mg_context*>& EndedServers() {
  static std::set<const mg_context*> ended;
  return ended;
}

class TRegistration {
 public:
  TRegistration(const mg_context* context, TReader& reader) : fContext(context), fReader(reader) {
    std::lock_guard guard(gReadersLock);
    // A reader that starts after its server was ended is stopped before its first read.
    if (EndedServers().count(context)) reader.Stop = true;
    Readers()[context].insert(&reader);
  }
  // Once this has run, EndWebSocketReaders can no longer reach the reader, so its descriptor may
  // be closed only afterwards.
  ~TRegistration() {
    std::lock_guard guard(gReadersLock);
    auto it = Readers().find(fContext);
    if (it == Readers().end()) return;
    it->second.erase(&fReader);
    if (it->second.empty()) Readers().erase(it);
  }
  TRegistration(const TRegistration&) = delete;
  TRegistration& operator=(const TRegistration&) = delete;

 private:
  const mg_context* fContext;
  TReader& fReader;
};

// ---------------------------------------------------------------------------------------
// Frames

constexpr int kOpContinuation = 0x0;
constexpr int kOpText = 0x1;
constexpr int kOpBinary = 0x2;
constexpr int kOpClose = 0x8;
constexpr int kOpPing = 0x9;
constexpr int kOpPong = 0xA;

constexpr uint16_t kCloseNormal = 1000;
constexpr uint16_t kCloseProtocolError = 1002;
constexpr uint16_t kClosePolicy = 1008;
constexpr uint16_t kCloseTooBig = 1009;

// Payloads are read in steps of this size, so the buffer grows with the data that arrives and not
// with the length a header announces.
constexpr size_t kChunk = 64 * 1024;

// Reads exactly size bytes; false at the end of the connection, on an error or at a stop.
bool ReadExactly(TReader& reader, void* buffer, size_t size) {
  auto* at = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    if (reader.Stop) return false;
    pollfd p{reader.Fd, POLLIN, 0};
    // The timeout bounds how long a stop can go unnoticed: the flag is checked again at least
    // every half second.
    const int ready = ::poll(&p, 1, 500);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    const ssize_t n = ::recv(reader.Fd, at, size, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void SendClose(mg_connection* conn, uint16_t status) {
  // The status goes out high byte first: 1000 is 0x03E8, sent as 03 E8.
  const char payload[2] = {static_cast<char>(status >> 8), static_cast<char>(status & 0xFF)};
  mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, payload, sizeof payload);
}

// Reads the frames of the connection; the status to close with, 0 when the connection is
// already gone (or the server stops).
uint16_t ReadFrames(mg_connection* conn, TReader& reader, const TQZWebSocketReadOptions& options) {
  // Holds at most MaxMessageSize bytes, since a data frame is checked against the remaining room
  // before it is appended; the subtraction in that check therefore cannot wrap.
  std::string message;
  int messageOp = -1;  // the opcode of the message whose fragments are being read
  for (;;) {
    uint8_t head[2];
    if (!ReadExactly(reader, head, 2)) return 0;
    const bool fin = (head[0] & 0x80) != 0;
    const int op = head[0] & 0x0F;
    // No extension is in use, so the three reserved bits must be zero, and a client has to mask
    // its frames.
    if ((head[0] & 0x70) != 0 || (head[1] & 0x80) == 0) return kCloseProtocolError;
    uint64_t length = head[1] & 0x7F;
    // 126 and 127 announce a longer length field, high byte first: 300 arrives as 126, 01, 2C.
    if (length == 126) {
      uint8_t ext[2];
      if (!ReadExactly(reader, ext, 2)) return 0;
      length = (static_cast<uint64_t>(ext[0]) << 8) | ext[1];
    } else if (length == 127) {
      uint8_t ext[8];
      if (!ReadExactly(reader, ext, 8)) return 0;
      length = 0;
      for (uint8_t b : ext) length = (length << 8) | b;
    }
    uint8_t mask[4];
    if (!ReadExactly(reader, mask, 4)) return 0;
    const bool control = (op & 0x08) != 0;
    if (control) {
      if (!fin || length > 125) return kCloseProtocolError;
    } else if (op == kOpContinuation ? messageOp < 0
                                     : (messageOp >= 0 || (op != kOpText && op != kOpBinary))) {
      return kCloseProtocolError;
    } else if (length > options.MaxMessageSize - message.size()) {
      // Refused on the header's word: nothing of it is read or stored.
      return kCloseTooBig;
    }
    // A control frame may come between the fragments of a message, so its payload must not mix
    // with the message read so far.
    std::string controlPayload;
    std::string& into = control ? controlPayload : message;
    const size_t start = into.size();
    for (uint64_t done = 0; done < length;) {
      const size_t part = static_cast<size_t>(std::min<uint64_t>(length - done, kChunk));
      const size_t at = into.size();
      into.resize(at + part);
      if (!ReadExactly(reader, into.data() + at, part)) return 0;
      done += part;
    }
    // Every frame has its own mask, counted from the frame's first byte and not from the start of
    // the message.
    for (size_t i = start; i < into.size(); ++i)
      into[i] = static_cast<char>(into[i] ^ mask[(i - start) & 3]);
    if (control) {
      if (op == kOpClose) return kCloseNormal;
      if (op == kOpPing)
        mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_PONG, controlPayload.data(),
                           controlPayload.size());
      else if (op != kOpPong)
        return kCloseProtocolError;
      continue;
    }
    // Continuation frames carry no type of their own, so the first fragment's opcode is kept until
    // the message ends.
    if (op != kOpContinuation) messageOp = op;
    if (!fin) continue;
    const bool text = messageOp == kOpText;
    messageOp = -1;
    if (!options.OnMessage || !options.OnMessage(text, message)) return kClosePolicy;
    message.clear();
    // A large message's buffer does not stay with the connection.
    if (message.capacity() > kChunk) message.shrink_to_fit();
  }
}

}  // namespace

// The caller owns the returned descriptor and has to close it; -1 means that no socket matched.
int DuplicateConnectionSocket(int localPort, int peerPort) {
  int duplicate = -1;
  ForEachSocket([&](int fd, ino_t) {
    if (!IsConnection(fd, localPort, peerPort)) return false;
    const int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // The descriptor may have been closed and taken again meanwhile: the duplicate counts only
    // when it is still that connection.
    if (d >= 0 && IsConnection(d, localPort, peerPort)) {
      duplicate = d;
      return true;
    }
    if (d >= 0) ::close(d);
    return false;
  });
  return duplicate;
}

// Shutting down through the duplicate ends the socket for all its descriptors. The visitor answers
// false throughout so that the whole listing is searched.
int ShutDownSocketsByInode(const std::set<ino_t>& inodes) {
  int done = 0;
  if (inodes.empty()) return 0;
  ForEachSocket([&](int fd, ino_t found) {
    if (!inodes.count(found)) return false;
    const int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (d < 0) return false;
    // The descriptor may have been closed and taken again meanwhile: only that socket counts.
    struct stat st {};
    if (::fstat(d, &st) == 0 && st.st_ino == found && ::shutdown(d, SHUT_RDWR) == 0) ++done;
    ::close(d);
    return false;
  });
  return done;
}

// False means that nothing was read from the connection; true means that the reading ran, however
// it ended.
bool ReadWebSocketMessages(mg_connection* conn, const TQZWebSocketReadOptions& options) {
  const mg_request_info* info = mg_get_request_info(conn);
  if (!info) return false;
  TReader reader;
  reader.Fd = DuplicateConnectionSocket(info->server_port, info->remote_port);
  if (reader.Fd < 0) return false;
  {
    // Taken after the descriptor is set and released before it is closed, so a server being ended
    // never shuts down a number that has been reused.
    TRegistration registration(mg_get_context(conn), reader);
    const uint16_t status = ReadFrames(conn, reader, options);
    if (status != 0) SendClose(conn, status);
    // civetweb's own reading comes next: it finds the end at once.
    ::shutdown(reader.Fd, SHUT_RDWR);
  }
  ::close(reader.Fd);
  return true;
}

void EndWebSocketReaders(const mg_context* context) {
  std::lock_guard guard(gReadersLock);
  // Marked under the same lock that registration takes: a reader is either found in the map below
  // or sees the mark when it registers.
  EndedServers().insert(context);
  auto it = Readers().find(context);
  if (it == Readers().end()) return;
  for (TReader* reader : it->second) {
    reader->Stop = true;
    ::shutdown(reader->Fd, SHUT_RDWR);
  }
}

void ForgetWebSocketReaders(const mg_context* context) {
  std::lock_guard guard(gReadersLock);
  // A later server may be given the same address as its context; a mark left behind would stop its
  // readers at once.
  EndedServers().erase(context);
}

}  // namespace qz
