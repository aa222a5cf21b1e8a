#include "remote/ws_bridge.h"

#include <civetweb.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "core/errors/except_utils.h"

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

// One bridged socket: its page end, the WebSocket connection (at most one for the bridge's
// life) and the thread that moves the server's frames to it.
struct TQZBridgeChannel {
  TQZWebSocketBridge::TImpl* Owner = nullptr;
  Ref<IQZEmbeddedClientSocket> Page;
  std::mutex Lock;
  bool Used = false;                    // a connection was accepted
  const mg_connection* Conn = nullptr;  // the open connection
  std::thread Pump;

  // Moves every frame the server sends to the WebSocket, one message per frame, until the
  // socket closes or the connection fails; then ends the WebSocket.
  void RunPump(mg_connection* conn) {
    std::vector<char> frame;
    for (;;) {
      frame.resize(4);
      if (Page->Receive(reinterpret_cast<uint8_t*>(frame.data()), 4) != 4) break;
      uint32_t length = 0;
      for (int i = 0; i < 4; ++i)
        length |= static_cast<uint32_t>(static_cast<uint8_t>(frame[i])) << (8 * i);
      if (length > 0x7FFFFFFBu) break;
      frame.resize(4 + length);
      if (length > 0 && Page->Receive(reinterpret_cast<uint8_t*>(frame.data() + 4),
                                      static_cast<int32_t>(length)) != static_cast<int32_t>(length))
        break;
      if (mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_BINARY, frame.data(), frame.size()) <= 0)
        break;
    }
    mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, "", 0);
  }
};

struct TQZWebSocketBridge::TImpl {
  TQZWebSocketBridgeOptions Options;
  mg_context* Context = nullptr;
  bool OwnsContext = true;
  int Port = 0;
  std::vector<std::string> Hosts;
  std::vector<std::string> Origins;
  TQZBridgeChannel Channels[2];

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
      std::lock_guard lock(channel->Lock);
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
    std::lock_guard lock(channel->Lock);
    channel->Conn = conn;
    channel->Pump = std::thread([channel, conn] { channel->RunPump(conn); });
  }

  static int OnData(mg_connection* conn, int bits, char* data, size_t size, void* cbdata) {
    auto* channel = static_cast<TQZBridgeChannel*>(cbdata);
    {
      std::lock_guard lock(channel->Lock);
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
    std::thread pump;
    {
      std::lock_guard lock(channel->Lock);
      if (channel->Conn != conn) return;
      channel->Conn = nullptr;
      pump = std::move(channel->Pump);
    }
    // The page is gone: its close ends the transport's connection and the pump's wait.
    channel->Page->Close();
    if (pump.joinable()) pump.join();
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
  for (auto& c : fImpl->Channels) c.Owner = fImpl.get();
  InitLibraryOnce();
  mg_callbacks callbacks{};
  callbacks.log_message = &TImpl::OnLog;
  const char* config[] = {"listening_ports", "127.0.0.1:0", "num_threads", "4", nullptr};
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
  for (auto& c : fImpl->Channels) c.Owner = fImpl.get();
  fImpl->Context = server.Context;
  fImpl->OwnsContext = false;
  SetUp(*fImpl, server.Port);
  AddChannels(*fImpl, server.SocketPath.c_str(), server.NotificationSocketPath.c_str());
}

TQZWebSocketBridge::~TQZWebSocketBridge() {
  // Stopping closes the open connections; their close handlers close the page ends and
  // join the pumps.
  if (fImpl->Context && fImpl->OwnsContext) mg_stop(fImpl->Context);
  for (auto& c : fImpl->Channels) {
    if (c.Pump.joinable()) {
      c.Page->Close();
      c.Pump.join();
    }
  }
}

int TQZWebSocketBridge::Port() const noexcept { return fImpl->Port; }

std::string TQZWebSocketBridge::Url(const char* path) const {
  return "ws://127.0.0.1:" + std::to_string(fImpl->Port) + path + "?" + kSecretParameter + "=" +
         fImpl->Options.Secret;
}

}  // namespace qz
