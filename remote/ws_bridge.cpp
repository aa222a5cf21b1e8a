#include "remote/ws_bridge.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "core/errors/except_utils.h"
#include "remote/web_socket_reader.h"

namespace qz {

namespace {

constexpr const char* kSecretParameter = "key";
constexpr const char* kSecretCookie = "tavrelo_key";

bool SameSecret(std::string_view a, std::string_view b) noexcept {
  // Constant time in the length of the expected secret.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < b.size(); ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ static_cast<unsigned char>(b[i]));
  }
  return diff == 0;
}

// The answer to every request the bridge does not take. Written whole: inside the upgrade's
// connect handler civetweb's error responses would lose their status line.
constexpr char kForbidden[] =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
    "Connection: close\r\n\r\nForbidden";

void Refuse(const mg_connection* conn) {
  // The handler is given a const connection; writing the answer is what civetweb's own
  // refusals do with it.
  mg_write(const_cast<mg_connection*>(conn), kForbidden, sizeof kForbidden - 1);
}

void InitLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mg_init_library(MG_FEATURES_WEBSOCKET); });
}

}  // namespace

void StopWebServer(mg_context* context, int port) {
  if (!context) return;
  // The WebSockets' readers hold their connections' threads, which the stop waits for.
  EndWebSocketReaders(context);
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    mg_stop(context);
    stopped = true;
  });
  // Each connection wakes the accept thread's wait; one made before the stop request is
  // served (and closed) as any other, the first after it ends the wait.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  while (!stopped && port > 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    (void)::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stopper.join();
  ForgetWebSocketReaders(context);
}

// One bridged socket: its page end and the WebSocket connection (at most one for the bridge's
// life). What the server sends on it is taken from the page end as it arrives (see
// TQZBridgeOrder).
struct TQZBridgeChannel {
  TQZWebSocketBridge::TImpl* Owner = nullptr;
  int Index = 0;
  Ref<IQZEmbeddedClientSocket> Page;
  // Under the order's lock:
  bool Used = false;                    // a connection was accepted
  const mg_connection* Conn = nullptr;  // the open connection
  bool Gone = false;                    // its connection closed or failed: nothing more is sent
  bool Ended = false;                   // the server closed the page end
  bool Closed = false;                  // its close was handled: the bridge is done with it
  // The pump's own: the bytes of a frame not yet complete.
  std::vector<char> Partial;
  bool CloseSent = false;
};

// The two sockets' frames must reach the page in the order the server's transport wrote them:
// the server sends one-way calls on the notification socket and the release of the object
// they call (or the reply they precede) on the request socket, so a page that got the release
// first would find the object gone. Two TCP connections keep no order between them (the page
// reads whatever each has gathered when it gets to it), so every frame for the page travels on
// the request socket's connection: every server send is read off its page end at once, inside
// the send's notification, and queued under one lock; one pump writes the queue to that
// connection in order. The page sorts frames by message type, whichever socket brings them.
struct TQZBridgeOrder {
  std::mutex Lock;
  std::condition_variable Wake;
  struct TChunk {
    int Channel = 0;
    std::vector<char> Bytes;
    bool Ended = false;
  };
  std::deque<TChunk> Chunks;
  std::deque<std::vector<char>> Frames;  // whole frames for the page, in order
  bool Flush = false;                    // a connection became ready: its waiting frames go out
  bool Stopping = false;
  // Held by the pump while it writes; a closing connection waits for it.
  std::mutex WriteLock;
  std::thread Pump;
};

struct TQZWebSocketBridge::TImpl {
  TQZWebSocketBridgeOptions Options;
  mg_context* Context = nullptr;
  bool OwnsContext = true;
  int Port = 0;
  std::vector<std::string> Hosts;
  std::vector<std::string> Origins;
  TQZBridgeChannel Channels[2];
  TQZBridgeOrder Order;

  // A server send (or close) on a page end: its bytes are taken at once, in send order.
  static void OnArrival(void* data) {
    auto* channel = static_cast<TQZBridgeChannel*>(data);
    TQZBridgeOrder& order = channel->Owner->Order;
    {
      std::lock_guard lock(order.Lock);
      const int32_t n = channel->Page->Available();
      if (n < 0) {
        if (channel->Ended) return;
        channel->Ended = true;
        order.Chunks.push_back({channel->Index, {}, true});
      } else if (n > 0) {
        std::vector<char> bytes(static_cast<size_t>(n));
        if (channel->Page->Receive(reinterpret_cast<uint8_t*>(bytes.data()), n) != n) return;
        order.Chunks.push_back({channel->Index, std::move(bytes), false});
      } else {
        return;
      }
    }
    order.Wake.notify_one();
  }

  // Splits a chunk into whole frames (a frame may span chunks) and queues them.
  void Take(TQZBridgeOrder::TChunk& chunk) {
    TQZBridgeChannel& channel = Channels[chunk.Channel];
    std::vector<char>& partial = channel.Partial;
    partial.insert(partial.end(), chunk.Bytes.begin(), chunk.Bytes.end());
    size_t at = 0;
    std::vector<std::vector<char>> frames;
    while (partial.size() - at >= 4) {
      uint32_t length = 0;
      for (int i = 0; i < 4; ++i)
        length |= static_cast<uint32_t>(static_cast<uint8_t>(partial[at + i])) << (8 * i);
      if (length > 0x7FFFFFFBu) {
        // Not a frame stream: the page's connection ends.
        chunk.Ended = true;
        partial.clear();
        at = 0;
        break;
      }
      if (partial.size() - at - 4 < length) break;
      frames.emplace_back(partial.begin() + static_cast<std::ptrdiff_t>(at),
                          partial.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
      at += 4 + length;
    }
    partial.erase(partial.begin(), partial.begin() + static_cast<std::ptrdiff_t>(at));
    std::lock_guard lock(Order.Lock);
    for (auto& f : frames) Order.Frames.push_back(std::move(f));
    if (chunk.Ended) channel.Ended = true;
  }

  // Writes the waiting frames on the request socket's connection when it is open, and the
  // close of each connection whose page end ended (the request socket's after its frames).
  void Send() {
    std::lock_guard write(Order.WriteLock);
    mg_connection* conns[2] = {};
    bool ended[2] = {};
    std::deque<std::vector<char>> frames;
    {
      std::lock_guard lock(Order.Lock);
      for (int i = 0; i < 2; ++i) {
        TQZBridgeChannel& c = Channels[i];
        if (c.Conn && !c.Gone) conns[i] = const_cast<mg_connection*>(c.Conn);
        ended[i] = c.Ended;
      }
      if (Channels[0].Gone) Order.Frames.clear();  // nobody reads them any more
      if (conns[0]) frames.swap(Order.Frames);
    }
    bool failed = false;
    for (const auto& f : frames) {
      if (mg_websocket_write(conns[0], MG_WEBSOCKET_OPCODE_BINARY, f.data(), f.size()) <= 0) {
        failed = true;
        break;
      }
    }
    for (int i = 0; i < 2; ++i) {
      TQZBridgeChannel& c = Channels[i];
      if (!conns[i] || c.CloseSent || !(ended[i] || (i == 0 && failed))) continue;
      c.CloseSent = true;
      mg_websocket_write(conns[i], MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, "", 0);
    }
    if (failed) {
      std::lock_guard lock(Order.Lock);
      Channels[0].Gone = true;
      Order.Frames.clear();
    }
  }

  void RunPump() {
    for (;;) {
      TQZBridgeOrder::TChunk chunk;
      bool flush = false;
      {
        std::unique_lock lock(Order.Lock);
        Order.Wake.wait(lock,
                        [&] { return Order.Stopping || Order.Flush || !Order.Chunks.empty(); });
        if (Order.Stopping) return;
        flush = Order.Flush;
        Order.Flush = false;
        if (!flush) {
          chunk = std::move(Order.Chunks.front());
          Order.Chunks.pop_front();
        }
      }
      if (!flush) Take(chunk);
      Send();
    }
  }

  void Start() {
    for (int i = 0; i < 2; ++i) {
      Channels[i].Owner = this;
      Channels[i].Index = i;
    }
    Order.Pump = std::thread([this] { RunPump(); });
    for (auto& c : Channels) {
      c.Page->AsyncSelect({&TImpl::OnArrival, &c});
      OnArrival(&c);  // what came before
    }
  }

  void Stop() {
    for (auto& c : Channels) c.Page->AsyncSelect({});
    {
      std::lock_guard lock(Order.Lock);
      Order.Stopping = true;
    }
    Order.Wake.notify_one();
    if (Order.Pump.joinable()) Order.Pump.join();
  }

  bool Admits(const mg_connection* conn) const {
    const char* host = mg_get_header(conn, "Host");
    const char* origin = mg_get_header(conn, "Origin");
    if (!host || !origin) return false;
    bool hostOk = false, originOk = false;
    for (const auto& h : Hosts) hostOk = hostOk || h == host;
    for (const auto& o : Origins) originOk = originOk || o == origin;
    if (!hostOk || !originOk) return false;
    // The secret, from the query or from the cookie.
    std::string value(Options.Secret.size() + 64, '\0');
    const mg_request_info* info = mg_get_request_info(conn);
    if (info && info->query_string) {
      const int n = mg_get_var(info->query_string, std::strlen(info->query_string),
                               kSecretParameter, value.data(), value.size());
      if (n >= 0 &&
          SameSecret(std::string_view(value.data(), static_cast<size_t>(n)), Options.Secret))
        return true;
    }
    if (const char* cookies = mg_get_header(conn, "Cookie")) {
      const int n = mg_get_cookie(cookies, kSecretCookie, value.data(), value.size());
      if (n >= 0 &&
          SameSecret(std::string_view(value.data(), static_cast<size_t>(n)), Options.Secret))
        return true;
    }
    return false;
  }

  static int OnConnect(const mg_connection* conn, void* data) {
    auto* channel = static_cast<TQZBridgeChannel*>(data);
    bool admitted = channel->Owner->Admits(conn);
    if (admitted) {
      std::lock_guard lock(channel->Owner->Order.Lock);
      admitted = !channel->Used;
      channel->Used = true;
    }
    if (admitted) return 0;
    Refuse(conn);
    return 1;
  }

  // Upgrades of any other path.
  static int OnOtherUpgrade(const mg_connection* conn, void*) {
    Refuse(conn);
    return 1;
  }

  // Plain HTTP requests: the bridge serves nothing but its two sockets.
  static int OnRequest(mg_connection* conn, void*) {
    Refuse(conn);
    return 403;
  }

  static void OnReady(mg_connection* conn, void* data) {
    auto* channel = static_cast<TQZBridgeChannel*>(data);
    TQZBridgeOrder& order = channel->Owner->Order;
    {
      std::lock_guard lock(order.Lock);
      channel->Conn = conn;
      order.Flush = true;
    }
    order.Wake.notify_one();
    // The page's messages, each refused above the limit before any of it is read; a text
    // message closes the connection.
    TQZWebSocketReadOptions read;
    read.MaxMessageSize = static_cast<size_t>(channel->Owner->Options.MaxMessageSize);
    read.OnMessage = [channel](bool text, std::string_view message) {
      if (text) return false;
      channel->Page->Send(reinterpret_cast<const uint8_t*>(message.data()),
                          static_cast<int32_t>(message.size()));
      return true;
    };
    ReadWebSocketMessages(conn, read);
  }

  static int OnData(mg_connection* conn, int bits, char* data, size_t size, void* cbdata) {
    auto* channel = static_cast<TQZBridgeChannel*>(cbdata);
    {
      std::lock_guard lock(channel->Owner->Order.Lock);
      if (channel->Conn != conn) return 0;
    }
    switch (bits & 0x0F) {
      case MG_WEBSOCKET_OPCODE_BINARY:
      case MG_WEBSOCKET_OPCODE_CONTINUATION:
        if (size > static_cast<size_t>(channel->Owner->Options.MaxMessageSize)) return 0;
        channel->Page->Send(reinterpret_cast<const uint8_t*>(data), static_cast<int32_t>(size));
        return 1;
      case MG_WEBSOCKET_OPCODE_PING:
      case MG_WEBSOCKET_OPCODE_PONG:
        return 1;
      default:  // text or close
        return 0;
    }
  }

  static void OnClose(const mg_connection* conn, void* data) {
    auto* channel = static_cast<TQZBridgeChannel*>(data);
    TQZBridgeOrder& order = channel->Owner->Order;
    {
      std::lock_guard lock(order.Lock);
      if (channel->Conn != conn) return;
      channel->Conn = nullptr;
      channel->Gone = true;
    }
    // No write of the pump's is still on the connection once this returns.
    { std::lock_guard write(order.WriteLock); }
    // The page is gone: its close ends the transport's connection.
    channel->Page->Close();
    std::lock_guard lock(order.Lock);
    channel->Closed = true;
  }

  static int OnLog(const mg_connection*, const char*) { return 1; }  // no output of its own
};

namespace {

void SetUp(TQZWebSocketBridge::TImpl& impl, int port) {
  impl.Port = port;
  const std::string text = std::to_string(port);
  // A Host of another name (a rebound DNS name) is refused; the port may be left out.
  impl.Hosts = {"127.0.0.1:" + text, "localhost:" + text, "127.0.0.1", "localhost"};
  impl.Origins = impl.Options.AllowedOrigins;
  if (impl.Origins.empty()) impl.Origins = {"http://127.0.0.1:" + text, "http://localhost:" + text};
}

void AddChannels(TQZWebSocketBridge::TImpl& impl, const char* socketPath,
                 const char* notificationPath) {
  mg_set_websocket_handler(impl.Context, socketPath, &TQZWebSocketBridge::TImpl::OnConnect,
                           &TQZWebSocketBridge::TImpl::OnReady, &TQZWebSocketBridge::TImpl::OnData,
                           &TQZWebSocketBridge::TImpl::OnClose, &impl.Channels[0]);
  mg_set_websocket_handler(impl.Context, notificationPath, &TQZWebSocketBridge::TImpl::OnConnect,
                           &TQZWebSocketBridge::TImpl::OnReady, &TQZWebSocketBridge::TImpl::OnData,
                           &TQZWebSocketBridge::TImpl::OnClose, &impl.Channels[1]);
}

}  // namespace

TQZWebSocketBridge::TQZWebSocketBridge(Ref<IQZEmbeddedClientSocket> socket,
                                       Ref<IQZEmbeddedClientSocket> notificationSocket,
                                       TQZWebSocketBridgeOptions options)
    : fImpl(std::make_unique<TImpl>()) {
  if (options.Secret.empty()) CreateError("WebSocket bridge needs a secret")->Raise();
  fImpl->Options = std::move(options);
  fImpl->Channels[0].Page = std::move(socket);
  fImpl->Channels[1].Page = std::move(notificationSocket);
  InitLibraryOnce();
  mg_callbacks callbacks{};
  callbacks.log_message = &TImpl::OnLog;
  // Small request/answer frames: no Nagle delay (40 ms per call against delayed ACKs).
  const char* config[] = {"listening_ports", "127.0.0.1:0", "num_threads", "4",
                          "tcp_nodelay",     "1",           nullptr};
  fImpl->Context = mg_start(&callbacks, fImpl.get(), config);
  if (!fImpl->Context)
    CreateErrorFmt("WebSocket bridge failed to start: %s", {"no listening port on 127.0.0.1"})
        ->Raise();
  mg_server_port ports[2]{};
  if (mg_get_server_ports(fImpl->Context, 2, ports) < 1) {
    mg_stop(fImpl->Context);
    CreateErrorFmt("WebSocket bridge failed to start: %s", {"no listening port on 127.0.0.1"})
        ->Raise();
  }
  fImpl->Start();
  SetUp(*fImpl, ports[0].port);
  // Exact paths go before "/", which takes everything else.
  mg_set_request_handler(fImpl->Context, "/", &TImpl::OnRequest, nullptr);
  mg_set_websocket_handler(fImpl->Context, "/", &TImpl::OnOtherUpgrade, nullptr, nullptr, nullptr,
                           nullptr);
  AddChannels(*fImpl, kSocketPath, kNotificationSocketPath);
}

TQZWebSocketBridge::TQZWebSocketBridge(Ref<IQZEmbeddedClientSocket> socket,
                                       Ref<IQZEmbeddedClientSocket> notificationSocket,
                                       TQZWebSocketBridgeOptions options,
                                       const TQZWebSocketBridgeAttachment& server)
    : fImpl(std::make_unique<TImpl>()) {
  if (options.Secret.empty()) CreateError("WebSocket bridge needs a secret")->Raise();
  if (!server.Context)
    CreateErrorFmt("WebSocket bridge failed to start: %s", {"no server to attach to"})->Raise();
  fImpl->Options = std::move(options);
  fImpl->Channels[0].Page = std::move(socket);
  fImpl->Channels[1].Page = std::move(notificationSocket);
  fImpl->Context = server.Context;
  fImpl->OwnsContext = false;
  SetUp(*fImpl, server.Port);
  fImpl->Start();
  AddChannels(*fImpl, server.SocketPath.c_str(), server.NotificationSocketPath.c_str());
}

TQZWebSocketBridge::~TQZWebSocketBridge() {
  // Stopping closes the open connections; their close handlers close the page ends.
  if (fImpl->Context && fImpl->OwnsContext) StopWebServer(fImpl->Context, fImpl->Port);
  fImpl->Stop();
}

int TQZWebSocketBridge::Port() const noexcept { return fImpl->Port; }

bool TQZWebSocketBridge::Finished() const {
  std::lock_guard lock(fImpl->Order.Lock);
  for (const auto& c : fImpl->Channels)
    if (c.Used && !c.Closed) return false;
  return true;
}

std::string TQZWebSocketBridge::Url(const char* path) const {
  return "ws://127.0.0.1:" + std::to_string(fImpl->Port) + path + "?" + kSecretParameter + "=" +
         fImpl->Options.Secret;
}

}  // namespace qz
