// The WebSocket bridge, driven through civetweb's WebSocket client and raw upgrade requests.
#include "remote/ws_bridge.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "core/testing/error_of.h"
#include "remote/memory_transport.h"
#include "remote/testing/transport_testing.h"

namespace qz {
namespace {

using testing::Bytes;
using testing::Guarded;
using testing::Message;
using testing::PageFrame;

constexpr const char* kSecret = "0123456789abcdef0123456789abcdef";

// A WebSocket client that collects the binary messages it receives.
class TClient {
 public:
  TClient(int port, const std::string& path, const std::string& origin) {
    char error[256] = {};
    fConn = mg_connect_websocket_client("127.0.0.1", port, 0, error, sizeof error, path.c_str(),
                                        origin.c_str(), &OnData, &OnClose, this);
    fError = error;
  }
  ~TClient() {
    if (!fConn) return;
    // The closing handshake first: civetweb's client thread notices a close of its own side
    // only between waits of up to two seconds, but ends at once when the server closes.
    if (!Closed()) {
      mg_websocket_client_write(fConn, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, nullptr, 0);
      std::unique_lock lock(fLock);
      fChanged.wait_for(lock, std::chrono::seconds(5), [&] { return fClosed; });
    }
    mg_close_connection(fConn);
  }
  bool Closed() {
    std::lock_guard lock(fLock);
    return fClosed;
  }
  bool Connected() const { return fConn != nullptr; }
  const std::string& Error() const { return fError; }

  void Send(const Bytes& b, int opcode = MG_WEBSOCKET_OPCODE_BINARY) {
    mg_websocket_client_write(fConn, opcode, reinterpret_cast<const char*>(b.data()), b.size());
  }
  Bytes Next() {
    return Guarded([&] {
      std::unique_lock lock(fLock);
      fChanged.wait(lock, [&] { return !fMessages.empty() || fClosed; });
      if (fMessages.empty()) return Bytes{};
      Bytes m = std::move(fMessages.front());
      fMessages.pop_front();
      return m;
    });
  }
  void WaitClosed() {
    Guarded([&] {
      std::unique_lock lock(fLock);
      fChanged.wait(lock, [&] { return fClosed; });
    });
  }

 private:
  static int OnData(mg_connection*, int bits, char* data, size_t size, void* user) {
    auto* self = static_cast<TClient*>(user);
    std::lock_guard lock(self->fLock);
    if ((bits & 0x0F) == MG_WEBSOCKET_OPCODE_BINARY)
      self->fMessages.emplace_back(reinterpret_cast<uint8_t*>(data),
                                   reinterpret_cast<uint8_t*>(data) + size);
    if ((bits & 0x0F) == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) self->fClosed = true;
    self->fChanged.notify_all();
    return 1;
  }
  static void OnClose(const mg_connection*, void* user) {
    auto* self = static_cast<TClient*>(user);
    std::lock_guard lock(self->fLock);
    self->fClosed = true;
    self->fChanged.notify_all();
  }

  mg_connection* fConn = nullptr;
  std::string fError;
  std::mutex fLock;
  std::condition_variable fChanged;
  std::deque<Bytes> fMessages;
  bool fClosed = false;
};

struct TFixture {
  Ref<TQZEmbeddedMessageTransport> Transport = Make<TQZEmbeddedMessageTransport>();
  TQZWebSocketBridge Bridge{Transport->Socket(), Transport->NotificationSocket(),
                            TQZWebSocketBridgeOptions{kSecret, {}}};
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(Bridge.Port()); }
  std::string Path(const char* path, const std::string& key = kSecret) const {
    return std::string(path) + "?key=" + key;
  }
  Bytes Receive() {
    Bytes m;
    Transport->ReceiveMessage(MessageSinkOf(m), kRequestChannel);
    return m;
  }
};

TEST(WebSocketBridge, CarriesFramesBothWaysOnTheTwoSockets) {
  TFixture f;
  f.Transport->StartDelivery();
  TClient socket(f.Bridge.Port(), f.Path(TQZWebSocketBridge::kSocketPath), f.Origin());
  TClient notifications(f.Bridge.Port(), f.Path(TQZWebSocketBridge::kNotificationSocketPath),
                        f.Origin());
  ASSERT_TRUE(socket.Connected()) << socket.Error();
  ASSERT_TRUE(notifications.Connected()) << notifications.Error();

  // A request frame in two WebSocket messages: the page's bytes are a stream.
  const Bytes request = Message(100, 1);
  const Bytes frame = PageFrame(request);
  socket.Send(Bytes(frame.begin(), frame.begin() + 30));
  socket.Send(Bytes(frame.begin() + 30, frame.end()));
  EXPECT_EQ(Guarded([&] { return f.Receive(); }), request);

  // Each frame the server sends arrives as one message, on the request socket whichever
  // channel it was sent on (in the order they were sent).
  const Bytes reply = Message(20, 2), notice = Message(5000, 3), later = Message(70, 4);
  f.Transport->SendMessage(reply.data(), 20, kRequestChannel);
  EXPECT_EQ(socket.Next(), PageFrame(reply));
  f.Transport->SendMessage(notice.data(), 5000, kNotificationChannel);
  f.Transport->SendMessage(later.data(), 70, kRequestChannel);
  EXPECT_EQ(socket.Next(), PageFrame(notice));
  EXPECT_EQ(socket.Next(), PageFrame(later));
}

TEST(WebSocketBridge, CarriesFramesOfEverySizeInOrderWhileBothSidesSend) {
  // Sizes around the padding, the transport's one-buffer send and the WebSocket length forms
  // (7-bit, 16-bit, 64-bit payload lengths).
  const size_t sizes[] = {1, 59, 60, 61, 121, 122, 200, 4092, 4093, 65531, 65532, 70000, 300000};
  TFixture f;
  f.Transport->StartDelivery();
  TClient socket(f.Bridge.Port(), f.Path(TQZWebSocketBridge::kSocketPath), f.Origin());
  ASSERT_TRUE(socket.Connected()) << socket.Error();

  // The server side answers every request with a message of the same size as soon as it
  // arrives, while the page is still sending.
  std::vector<Bytes> received;
  std::thread server([&] {
    try {
      for (size_t i = 0; i < std::size(sizes); ++i) {
        received.push_back(f.Receive());
        const Bytes reply = Message(sizes[i], static_cast<uint8_t>(i + 100));
        f.Transport->SendMessage(reply.data(), static_cast<int32_t>(reply.size()), kRequestChannel);
      }
    } catch (const std::exception&) {  // checked below: fewer messages arrived
    }
  });
  // The page's stream cut into messages at boundaries unrelated to the frames.
  Bytes stream;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const Bytes frame = PageFrame(Message(sizes[i], static_cast<uint8_t>(i)));
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  for (size_t at = 0, piece = 1; at < stream.size(); at += piece, piece = piece * 3 % 9973 + 1) {
    const size_t end = std::min(stream.size(), at + piece);
    socket.Send(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                      stream.begin() + static_cast<std::ptrdiff_t>(end)));
  }
  for (size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(socket.Next(), PageFrame(Message(sizes[i], static_cast<uint8_t>(i + 100))));
  }
  Guarded([&] { server.join(); });
  ASSERT_EQ(received.size(), std::size(sizes));
  for (size_t i = 0; i < std::size(sizes); ++i) {
    // Short messages arrive padded to the frame's 60 bytes.
    Bytes expected = Message(sizes[i], static_cast<uint8_t>(i));
    expected.resize(std::max<size_t>(sizes[i], 60), 0);
    EXPECT_EQ(received[i], expected) << sizes[i];
  }
}

TEST(WebSocketBridge, APageCloseEndsTheTransportsConnection) {
  TFixture f;
  f.Transport->StartDelivery();
  {
    TClient socket(f.Bridge.Port(), f.Path(TQZWebSocketBridge::kSocketPath), f.Origin());
    ASSERT_TRUE(socket.Connected()) << socket.Error();
  }
  EXPECT_EQ(Guarded([&] { return testing::ErrorOf([&] { f.Receive(); }); }),
            "Remote host connection lost");
  // The path takes no second connection.
  TClient again(f.Bridge.Port(), f.Path(TQZWebSocketBridge::kSocketPath), f.Origin());
  EXPECT_FALSE(again.Connected());
}

TEST(WebSocketBridge, TheTransportsEndClosesTheWebSocket) {
  TFixture f;
  TClient socket(f.Bridge.Port(), f.Path(TQZWebSocketBridge::kSocketPath), f.Origin());
  ASSERT_TRUE(socket.Connected()) << socket.Error();
  f.Transport->Dispose();
  socket.WaitClosed();
}

TEST(WebSocketBridge, ATextMessageClosesTheConnection) {
  TFixture f;
  f.Transport->StartDelivery();
  TClient socket(f.Bridge.Port(), f.Path(TQZWebSocketBridge::kSocketPath), f.Origin());
  ASSERT_TRUE(socket.Connected()) << socket.Error();
  socket.Send(Bytes{'h', 'i'}, MG_WEBSOCKET_OPCODE_TEXT);
  EXPECT_EQ(Guarded([&] { return testing::ErrorOf([&] { f.Receive(); }); }),
            "Remote host connection lost");
}

// A WebSocket client on a plain TCP socket that reads one message at a time when asked (the
// page's browser reads its sockets on one thread, in the order they became readable).
class TRawClient {
 public:
  TRawClient(int port, const std::string& target) {
    fFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                                "\r\nOrigin: http://" + host +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
    if (::send(fFd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()))
      return;
    std::string head;
    char c = 0;
    while (head.size() < 4096 && ::recv(fFd, &c, 1, 0) == 1) {
      head += c;
      if (head.ends_with("\r\n\r\n")) break;
    }
    fUpgraded = head.starts_with("HTTP/1.1 101");
  }
  ~TRawClient() {
    if (fFd >= 0) ::close(fFd);
  }
  bool Upgraded() const { return fUpgraded; }
  int Fd() const { return fFd; }

  // The next binary message; empty at the end of the connection.
  Bytes Next() {
    for (;;) {
      uint8_t head[2];
      if (!Read(head, 2)) return {};
      uint64_t length = head[1] & 0x7F;
      if (length >= 126) {
        uint8_t ext[8];
        const size_t n = length == 126 ? 2 : 8;
        if (!Read(ext, n)) return {};
        length = 0;
        for (size_t i = 0; i < n; ++i) length = length << 8 | ext[i];
      }
      Bytes payload(length);
      if (length > 0 && !Read(payload.data(), length)) return {};
      if ((head[0] & 0x0F) == MG_WEBSOCKET_OPCODE_BINARY) return payload;
      if ((head[0] & 0x0F) == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return {};
    }
  }

 private:
  bool Read(uint8_t* to, size_t n) {
    while (n > 0) {
      const ssize_t got = ::recv(fFd, to, n, 0);
      if (got <= 0) return false;
      to += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }

  int fFd = -1;
  bool fUpgraded = false;
};

TEST(WebSocketBridge, KeepsTheOrderTheServerWroteAcrossTheTwoSockets) {
  // A one-way call on the notification socket, then the release of the object it calls on the
  // request socket: a page that saw the release first would drop the call. (Releases queued
  // before a later call in one flush of the transport travel with it on the notification
  // socket; the kinds are told apart by their sizes.)
  TFixture f;
  TRawClient socket(f.Bridge.Port(), f.Path(TQZWebSocketBridge::kSocketPath));
  TRawClient notifications(f.Bridge.Port(), f.Path(TQZWebSocketBridge::kNotificationSocketPath));
  ASSERT_TRUE(socket.Upgraded());
  ASSERT_TRUE(notifications.Upgraded());
  constexpr int kPairs = 400;
  constexpr int32_t kCall = 70, kRelease = 90;
  std::thread server([&] {
    for (int i = 0; i < kPairs; ++i) {
      const Bytes call = Message(kCall, static_cast<uint8_t>(i)),
                  release = Message(kRelease, static_cast<uint8_t>(i));
      f.Transport->SendMessage(call.data(), kCall, kNotificationChannel);
      f.Transport->SendMessage(release.data(), kRelease, kRequestChannel);
      if (i % 8 == 7) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // One message per readiness, from whichever socket became readable first.
  const int poll = ::epoll_create1(0);
  for (const TRawClient* c : {&socket, &notifications}) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = c->Fd();
    ::epoll_ctl(poll, EPOLL_CTL_ADD, c->Fd(), &e);
  }
  int calls = 0, releases = 0, overtaken = 0;
  while (calls < kPairs || releases < kPairs) {
    epoll_event e{};
    if (::epoll_wait(poll, &e, 1, 10000) != 1) break;
    const Bytes frame = (e.data.fd == socket.Fd() ? socket : notifications).Next();
    if (frame.size() == 4 + kCall) {
      ++calls;
    } else if (frame.size() == 4 + kRelease) {
      if (++releases > calls) ++overtaken;  // a release before its call
    } else {
      break;
    }
  }
  ::close(poll);
  server.join();
  EXPECT_EQ(calls, kPairs);
  EXPECT_EQ(releases, kPairs);
  EXPECT_EQ(overtaken, 0);
}

// The status of a raw request (an upgrade unless told otherwise); -1 without an answer.
int StatusOf(int port, const std::string& target, const std::string& host,
             const std::string& origin, const std::string& cookie, bool upgrade = true) {
  char error[256] = {};
  mg_connection* conn = mg_connect_client("127.0.0.1", port, 0, error, sizeof error);
  if (!conn) return -1;
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  if (upgrade)
    request +=
        "Upgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
  if (!origin.empty()) request += "Origin: " + origin + "\r\n";
  if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
  request += "\r\n";
  mg_write(conn, request.data(), request.size());
  const int got = mg_get_response(conn, error, sizeof error, 10000);
  const int status = got >= 0 ? mg_get_response_info(conn)->status_code : -1;
  mg_close_connection(conn);
  return status;
}

struct TAccessCase {
  const char* Name;
  const char* Path;
  const char* Key;     // query key, nullptr for none
  const char* Cookie;  // cookie header, "" for none
  const char* Host;    // "" for the bridge's own
  const char* Origin;  // "" for the bridge's own, "-" for none
  int Status;
};

TEST(WebSocketBridge, AdmitsOnlyUpgradesWithTheSecretAndTheLoopbackHostAndOrigin) {
  // One bridge for the whole table, in order: the refusals come first (a path takes one
  // connection), then one admitted upgrade per path, then a second one on a path.
  const char* socket = TQZWebSocketBridge::kSocketPath;
  const char* notifications = TQZWebSocketBridge::kNotificationSocketPath;
  const std::string wrong = "0123456789abcdef0123456789abcdeX";
  const TAccessCase cases[] = {
      {"no key", socket, nullptr, "", "", "", 403},
      {"wrong key", socket, wrong.c_str(), "", "", "", 403},
      {"short key", socket, "0123", "", "", "", 403},
      {"empty key", socket, "", "", "", "", 403},
      {"wrong cookie", socket, nullptr, "tavrelo_key=nope", "", "", 403},
      {"foreign origin", socket, kSecret, "", "", "http://evil.example", 403},
      {"origin of another port", socket, kSecret, "", "", "http://127.0.0.1:1", 403},
      {"no origin", socket, kSecret, "", "", "-", 403},
      {"foreign host", socket, kSecret, "", "evil.example", "", 403},
      {"another path", "/transport/other", kSecret, "", "", "", 403},
      {"key in the query", socket, kSecret, "", "", "", 101},
      {"key in the cookie", notifications, nullptr,
       "a=1; tavrelo_key=0123456789abcdef0123456789abcdef", "", "", 101},
      {"second connection", socket, kSecret, "", "", "", 403},
  };
  TFixture f;
  const std::string port = std::to_string(f.Bridge.Port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string target = c.Path;
    if (c.Key) target += std::string("?key=") + c.Key;
    const std::string host = *c.Host ? std::string(c.Host) : "127.0.0.1:" + port;
    const std::string origin =
        std::string(c.Origin) == "-" ? "" : (*c.Origin ? std::string(c.Origin) : f.Origin());
    EXPECT_EQ(Guarded([&] { return StatusOf(f.Bridge.Port(), target, host, origin, c.Cookie); }),
              c.Status);
  }
  // Plain requests get nothing, with the secret or without.
  EXPECT_EQ(StatusOf(f.Bridge.Port(), f.Path(socket), "127.0.0.1:" + port, f.Origin(), "", false),
            403);
  EXPECT_EQ(StatusOf(f.Bridge.Port(), "/", "127.0.0.1:" + port, "", "", false), 403);
}

TEST(WebSocketBridge, NeedsASecretAndGivesItsAddress) {
  auto t = Make<TQZEmbeddedMessageTransport>();
  EXPECT_EQ(
      testing::ErrorOf([&] { TQZWebSocketBridge b(t->Socket(), t->NotificationSocket(), {}); }),
      "WebSocket bridge needs a secret");
  TQZWebSocketBridge b(t->Socket(), t->NotificationSocket(), {kSecret, {}});
  EXPECT_GT(b.Port(), 0);
  EXPECT_EQ(b.Url(TQZWebSocketBridge::kSocketPath),
            "ws://127.0.0.1:" + std::to_string(b.Port()) + "/transport/socket?key=" + kSecret);
}

}  // namespace
}  // namespace qz
