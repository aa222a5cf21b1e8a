// The page ends of an in-memory transport carried over two loopback WebSockets, for a page
// that runs in a browser instead of an embedded window (the desktop host; the web client's
// tests). A small WebSocket server on 127.0.0.1 (a free port) serves:
//   kSocketPath              the request socket (the page's Transport.Socket)
//   kNotificationSocketPath  the notification socket (NotificationSocket)
// Every WebSocket message is binary and carries frames as the page end sees them: from the
// page, any bytes of the frame stream (written to its socket as they come); to the page, one
// whole frame per message (the 32-bit little-endian length, then the payload), all of them on
// the request socket in the order the server wrote them to either page end (the page sorts
// frames by message type; two connections would let a one-way call overtake the release of
// its object sent after it). The page's
// string form of the embedded window (one UTF-16 unit per byte) is not used: binary messages
// carry the bytes as they are.
//
// Access: the upgrade must name the per-launch secret (query parameter `key` or cookie
// `tavrelo_key`), carry a Host of 127.0.0.1 or localhost on the bridge's port and an Origin
// from the allowed list; anything else is answered 403 before the handshake, and so is every
// plain HTTP request. Each path takes one
// connection for the bridge's life: a page's close closes its socket, which ends the
// transport's connection (a second connection, during or after the first, is refused).
// A text message, or a message longer than the transport's frame cap, closes the connection.
//
// Attached to a civetweb server of the caller's (the desktop host's, which serves the page
// itself on the same port), the bridge adds its two WebSocket handlers to that server under
// the caller's paths and starts nothing; the caller's server must stop before the bridge is
// destroyed (stopping closes the connections, which ends the pumps).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/object.h"
#include "remote/transport_intf.h"

struct mg_context;

namespace qz {

// Stops a civetweb server listening on 127.0.0.1:port (mg_stop). Its accept thread looks at
// the stop request only between waits of up to two seconds for a connection; stopping
// connects to it meanwhile, so that it sees the request at once.
void StopWebServer(mg_context* context, int port);

struct TQZWebSocketBridgeOptions {
  // Required; compared in constant time.
  std::string Secret;
  // Origins that may connect; empty: http://127.0.0.1:<port> and http://localhost:<port>.
  std::vector<std::string> AllowedOrigins;
  // Longest WebSocket message taken from the page: a longer one is refused (the connection
  // closed) as soon as its frame header announces it, before any of it is read.
  int32_t MaxMessageSize = 256 * 1024 * 1024 + 4;
};

// A running server of the caller's and the paths of the two sockets on it.
struct TQZWebSocketBridgeAttachment {
  mg_context* Context = nullptr;
  int Port = 0;
  std::string SocketPath;
  std::string NotificationSocketPath;
};

class TQZWebSocketBridge {
 public:
  static constexpr const char* kSocketPath = "/transport/socket";
  static constexpr const char* kNotificationSocketPath = "/transport/notification-socket";

  // Starts the server; raises "WebSocket bridge failed to start: %s" when it cannot, and
  // "WebSocket bridge needs a secret" without one.
  TQZWebSocketBridge(Ref<IQZEmbeddedClientSocket> socket,
                     Ref<IQZEmbeddedClientSocket> notificationSocket,
                     TQZWebSocketBridgeOptions options);
  // Attached to the caller's server (see above).
  TQZWebSocketBridge(Ref<IQZEmbeddedClientSocket> socket,
                     Ref<IQZEmbeddedClientSocket> notificationSocket,
                     TQZWebSocketBridgeOptions options, const TQZWebSocketBridgeAttachment& server);
  // Stops the server; open connections are closed (and with them the page ends).
  ~TQZWebSocketBridge();
  TQZWebSocketBridge(const TQZWebSocketBridge&) = delete;
  TQZWebSocketBridge& operator=(const TQZWebSocketBridge&) = delete;

  int Port() const noexcept;
  // Every connection the bridge took has closed and its close was handled. A bridge whose
  // paths another bridge took over (a page's reload) takes no new connection: once finished,
  // it may go while the server runs.
  bool Finished() const;
  // ws://127.0.0.1:<port><path>?key=<secret>
  std::string Url(const char* path) const;

  struct TImpl;

 private:
  std::unique_ptr<TImpl> fImpl;
};

}  // namespace qz
