#include "desktop/loopback_host.h"

#include <civetweb.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "core/errors/except_utils.h"
#include "desktop/static_files.h"
#include "remote/ws_bridge.h"
#include "storage/random_bytes.h"

namespace qz::desktop {

namespace {

constexpr std::string_view kLaunchParameter = "launch";

bool SameSecret(std::string_view a, std::string_view b) noexcept {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < b.size(); ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ static_cast<unsigned char>(b[i]));
  }
  return diff == 0;
}

void InitLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mg_init_library(MG_FEATURES_WEBSOCKET); });
}

// The value of one query parameter (raw, undecoded), or nothing.
bool QueryValue(const char* query, std::string_view name, std::string& value) {
  if (!query) return false;
  std::string_view rest(query);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view item = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const size_t eq = item.find('=');
    if (item.substr(0, eq) == name) {
      value = eq == std::string_view::npos ? std::string() : std::string(item.substr(eq + 1));
      return true;
    }
  }
  return false;
}

}  // namespace

std::string NewHostSecret() {
  uint8_t bytes[32];
  TQZRandomSource source;
  QZ_CryptoRandom::InitRandomSource(source, false);
  QZ_CryptoRandom::FillRandom(source, bytes, sizeof bytes);
  QZ_CryptoRandom::ReleaseRandomSource(source);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

bool FindLoopbackPeerUid(int peerPort, int localPort, uid_t& uid) {
  // Lines: "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...",
  // addresses as hexadecimal IPv4 (in the kernel's byte order) and port.
  char local[32], remote[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", peerPort);
  std::snprintf(remote, sizeof remote, "0100007F:%04X", localPort);
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sl, la, ra, st, queues, timer, retransmits;
    unsigned long owner = 0;
    if (!(fields >> sl >> la >> ra >> st >> queues >> timer >> retransmits >> owner)) continue;
    if (la == local && ra == remote) {
      uid = static_cast<uid_t>(owner);
      return true;
    }
  }
  return false;
}

struct TQZLoopbackHost::TImpl {
  TQZLoopbackHostOptions Options;
  mg_context* Context = nullptr;
  int Port = 0;
  std::string Secret;
  std::string Host;
  std::string Origin;
  std::string Csp;
  std::mutex Lock;
  std::set<std::string> Tokens;  // launch tokens not yet spent
  const mg_connection* ControlConn = nullptr;
  bool PageServed = false;  // the start page was served once
  // The bridges of every page load; the last one takes new connections. Earlier ones keep
  // serving the connections they took until the server stops.
  std::vector<std::unique_ptr<TQZWebSocketBridge>> Bridges;

  std::string CommonHeaders() const {
    return "Content-Security-Policy: " + Csp +
           "\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
           "Cache-Control: no-store\r\n";
  }

  void Answer(mg_connection* conn, int status, const char* reason, std::string_view type,
              std::string_view body, std::string_view extraHeaders = {}) const {
    std::string head =
        "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + CommonHeaders() +
        std::string(extraHeaders) + "Content-Type: " + std::string(type) +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    mg_write(conn, head.data(), head.size());
    const mg_request_info* info = mg_get_request_info(conn);
    if (!info || std::strcmp(info->request_method, "HEAD") != 0)
      mg_write(conn, body.data(), body.size());
  }

  void Refuse(mg_connection* conn) const {
    Answer(conn, 403, "Forbidden", "text/plain", "Forbidden");
  }

  bool CookieHoldsSecret(const mg_connection* conn) const {
    const char* cookies = mg_get_header(conn, "Cookie");
    if (!cookies) return false;
    std::string value(Secret.size() + 64, '\0');
    const int n = mg_get_cookie(cookies, kSessionCookie, value.data(), value.size());
    return n >= 0 && SameSecret(std::string_view(value.data(), static_cast<size_t>(n)), Secret);
  }

  // Every request and upgrade passes here first; 1: answered (refused or served).
  static int OnBeginRequest(mg_connection* conn) {
    auto* self = static_cast<TImpl*>(mg_get_user_data(mg_get_context(conn)));
    return self->Begin(conn);
  }

  int Begin(mg_connection* conn) {
    const mg_request_info* info = mg_get_request_info(conn);
    if (!info) return 1;
    uid_t peer = 0;
    if (!FindLoopbackPeerUid(info->remote_port, Port, peer) || peer != Options.AllowedUid) {
      Refuse(conn);
      return 403;
    }
    const char* host = mg_get_header(conn, "Host");
    if (!host || Host != host) {
      Refuse(conn);
      return 403;
    }
    const bool upgrade = mg_get_header(conn, "Upgrade") != nullptr;
    const bool get = std::strcmp(info->request_method, "GET") == 0 ||
                     std::strcmp(info->request_method, "HEAD") == 0;
    const char* origin = mg_get_header(conn, "Origin");
    if (!get || (origin && Origin != origin) || (upgrade && !origin)) {
      Refuse(conn);
      return 403;
    }
    std::string token;
    if (!upgrade && QueryValue(info->query_string, kLaunchParameter, token)) {
      bool valid = false;
      {
        std::lock_guard guard(Lock);
        for (auto it = Tokens.begin(); it != Tokens.end(); ++it) {
          if (SameSecret(token, *it)) {
            Tokens.erase(it);
            valid = true;
            break;
          }
        }
      }
      if (!valid) {
        Refuse(conn);
        return 403;
      }
      const std::string location = info->local_uri_raw ? info->local_uri_raw : "/";
      Answer(conn, 303, "See Other", "text/plain", "",
             "Set-Cookie: " + std::string(kSessionCookie) + "=" + Secret +
                 "; Path=/; HttpOnly; SameSite=Strict\r\nLocation: " + location + "\r\n");
      return 303;
    }
    if (!CookieHoldsSecret(conn)) {
      Refuse(conn);
      return 403;
    }
    if (upgrade) return 0;  // the WebSocket handlers (which check once more)
    if (info->local_uri_raw && std::strcmp(info->local_uri_raw, kSyncCallPath) == 0)
      return AnswerSyncCall(conn, info);
    TQZStaticFile file;
    const std::string name = RequestPathToEntryName(info->local_uri_raw ? info->local_uri_raw : "");
    if (name == "index.html") {
      // A reload: the new page gets a transport (and with it a session) of its own.
      bool again;
      {
        std::lock_guard guard(Lock);
        again = PageServed;
        PageServed = true;
        // The old page's control socket may close after the new page opens its own.
        if (again) ControlConn = nullptr;
      }
      if (again && Options.PageReloaded) Options.PageReloaded();
    }
    if (!Options.Content || !Options.Content->Find(name, file)) {
      Answer(conn, 404, "Not Found", "text/plain", "Not Found");
      return 404;
    }
    Answer(conn, 200, "OK", file.MimeType, file.Body);
    return 200;
  }

  int AnswerSyncCall(mg_connection* conn, const mg_request_info* info) {
    const char* query = info->query_string ? info->query_string : "";
    const size_t length = std::strlen(query);
    std::string message(length + 1, '\0');
    const int n = mg_get_var(query, length, "m", message.data(), message.size());
    if (n < 0 || !Options.SyncCall) {
      Answer(conn, 400, "Bad Request", "text/plain", "Bad Request");
      return 400;
    }
    message.resize(static_cast<size_t>(n));
    const std::string reply = Options.SyncCall(message);
    Answer(conn, 200, "OK", "application/json", reply);
    return 200;
  }

  // Upgrades of paths nobody took.
  static int OnOtherUpgrade(const mg_connection* conn, void* data) {
    static_cast<TImpl*>(data)->Refuse(const_cast<mg_connection*>(conn));
    return 1;
  }

  static int OnControlConnect(const mg_connection* conn, void* data) {
    auto* self = static_cast<TImpl*>(data);
    std::lock_guard guard(self->Lock);
    if (self->ControlConn) {
      self->Refuse(const_cast<mg_connection*>(conn));
      return 1;
    }
    self->ControlConn = conn;
    return 0;
  }

  // A socket's answer to a frame other than text (nullopt for a text frame): pings and pongs
  // are passed over, anything else closes the socket.
  static std::optional<int> NonTextAnswer(int bits) {
    switch (bits & 0x0F) {
      case MG_WEBSOCKET_OPCODE_TEXT:
        return std::nullopt;
      case MG_WEBSOCKET_OPCODE_PING:
      case MG_WEBSOCKET_OPCODE_PONG:
        return 1;
      default:
        return 0;
    }
  }

  static int OnControlData(mg_connection* conn, int bits, char* data, size_t size, void* cb) {
    auto* self = static_cast<TImpl*>(cb);
    if (const auto answer = NonTextAnswer(bits)) return *answer;
    if (!self->Options.Control) return 1;
    const std::string reply = self->Options.Control(std::string(data, size));
    if (!reply.empty()) {
      std::lock_guard guard(self->Lock);
      mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, reply.data(), reply.size());
    }
    return 1;
  }

  // A message of a text socket (data: its handler): answered on the connection's thread.
  static int OnTextSocketData(mg_connection* conn, int bits, char* data, size_t size, void* cb) {
    if (const auto answer = NonTextAnswer(bits)) return *answer;
    const auto& handler = *static_cast<const std::function<std::string(const std::string&)>*>(cb);
    const std::string reply = handler(std::string(data, size));
    if (!reply.empty())
      mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, reply.data(), reply.size());
    return 1;
  }

  static void OnControlClose(const mg_connection* conn, void* data) {
    auto* self = static_cast<TImpl*>(data);
    {
      std::lock_guard guard(self->Lock);
      if (self->ControlConn != conn) return;
      self->ControlConn = nullptr;
    }
    if (self->Options.ControlClosed) self->Options.ControlClosed();
  }

  static int OnLog(const mg_connection*, const char*) { return 1; }
};

TQZLoopbackHost::TQZLoopbackHost(TQZLoopbackHostOptions options)
    : fImpl(std::make_unique<TImpl>()) {
  fImpl->Options = std::move(options);
  fImpl->Secret = NewHostSecret();
  InitLibraryOnce();
  mg_callbacks callbacks{};
  callbacks.begin_request = &TImpl::OnBeginRequest;
  callbacks.log_message = &TImpl::OnLog;
  // Small request/answer frames: no Nagle delay (40 ms per call against delayed ACKs).
  const char* config[] = {"listening_ports", "127.0.0.1:0", "num_threads", "8",
                          "tcp_nodelay",     "1",           nullptr};
  fImpl->Context = mg_start(&callbacks, fImpl.get(), config);
  mg_server_port ports[2]{};
  if (!fImpl->Context || mg_get_server_ports(fImpl->Context, 2, ports) < 1) {
    if (fImpl->Context) mg_stop(fImpl->Context);
    CreateErrorFmt("Loopback host failed to start: %s", {"no listening port on 127.0.0.1"})
        ->Raise();
  }
  fImpl->Port = ports[0].port;
  const std::string port = std::to_string(fImpl->Port);
  fImpl->Host = "127.0.0.1:" + port;
  fImpl->Origin = "http://127.0.0.1:" + port;
  fImpl->Csp =
      "default-src 'self'; connect-src 'self' ws://127.0.0.1:" + port + "; frame-ancestors 'none'";
  mg_set_websocket_handler(fImpl->Context, "/", &TImpl::OnOtherUpgrade, nullptr, nullptr, nullptr,
                           fImpl.get());
  mg_set_websocket_handler(fImpl->Context, kControlSocketPath, &TImpl::OnControlConnect, nullptr,
                           &TImpl::OnControlData, &TImpl::OnControlClose, fImpl.get());
  for (auto& [path, handler] : fImpl->Options.TextSockets) {
    if (!handler) continue;
    mg_set_websocket_handler(fImpl->Context, path.c_str(), nullptr, nullptr,
                             &TImpl::OnTextSocketData, nullptr, &handler);
  }
}

TQZLoopbackHost::~TQZLoopbackHost() {
  if (fImpl->Context) StopWebServer(fImpl->Context, fImpl->Port);
  fImpl->Bridges.clear();
}

int TQZLoopbackHost::Port() const noexcept { return fImpl->Port; }
std::string TQZLoopbackHost::Origin() const { return fImpl->Origin; }
std::string TQZLoopbackHost::ContentSecurityPolicy() const { return fImpl->Csp; }
const std::string& TQZLoopbackHost::SecretForTesting() const noexcept { return fImpl->Secret; }

std::string TQZLoopbackHost::NewStartAddress(std::string_view route) {
  const std::string token = NewHostSecret();
  {
    std::lock_guard guard(fImpl->Lock);
    fImpl->Tokens.insert(token);
  }
  std::string address =
      fImpl->Origin + "/index.html?" + std::string(kLaunchParameter) + "=" + token;
  if (!route.empty()) address += "#" + std::string(route);
  return address;
}

void TQZLoopbackHost::AttachTransport(Ref<IQZEmbeddedClientSocket> socket,
                                      Ref<IQZEmbeddedClientSocket> notificationSocket) {
  TQZWebSocketBridgeOptions options;
  options.Secret = fImpl->Secret;
  options.AllowedOrigins = {fImpl->Origin};
  // Registering the paths again hands new connections to the new bridge.
  auto bridge = std::make_unique<TQZWebSocketBridge>(
      std::move(socket), std::move(notificationSocket), std::move(options),
      TQZWebSocketBridgeAttachment{fImpl->Context, fImpl->Port, kSocketPath, kNotifySocketPath});
  std::lock_guard guard(fImpl->Lock);
  fImpl->Bridges.push_back(std::move(bridge));
}

bool TQZLoopbackHost::SendControl(std::string_view text) {
  std::lock_guard guard(fImpl->Lock);
  if (!fImpl->ControlConn) return false;
  return mg_websocket_write(const_cast<mg_connection*>(fImpl->ControlConn),
                            MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size()) > 0;
}

}  // namespace qz::desktop
