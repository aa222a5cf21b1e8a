// The desktop host's loopback server: the page's only way into the program. One civetweb
// server on 127.0.0.1 (a free port) serves the web client's files, the page's two transport
// sockets (/ws/socket and /ws/notify, through the remote WebSocket bridge), the host
// object's control socket (/ws/control) and its synchronous calls (/host/call).
//
// Access, checked for every request and every WebSocket upgrade before any handler runs, in
// this order; any failure is answered 403 and nothing else happens:
//  1. the peer is a process of the program's own user (the socket's owner in the kernel's
//     table of TCP connections);
//  2. Host is exactly 127.0.0.1:<port> (a rebound DNS name never matches);
//  3. GET (or HEAD) only; an upgrade needs Origin http://127.0.0.1:<port>, and any request
//     that carries an Origin needs that one;
//  4. the launch: "?launch=<token>" with the single-use token of the start address (at least
//     128 random bits) answers a redirect to the same path that sets the session cookie
//     (HttpOnly, SameSite=Strict) and spends the token; a wrong or spent token is refused;
//  5. otherwise the session cookie must hold the per-launch secret (compared in constant
//     time).
// Connections of other users are cut as soon as the server takes them, before a byte of
// theirs is read (the kernel's table names each connection's owner); a connection of the
// user's own that has not sent its request head within the header time-out is cut then. The
// server has threads enough (kLoopbackWorkers) that idle or slow connections leave the page
// answered.
// Every answer carries the content security policy
//   default-src 'self'; connect-src 'self' ws://127.0.0.1:<port>; frame-ancestors 'none'
// and no CORS header. Files that the archive does not hold are answered 404.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/object.h"
#include "remote/transport_intf.h"

namespace qz::desktop {

class TQZContentArchive;

inline constexpr const char* kSocketPath = "/ws/socket";
inline constexpr const char* kNotifySocketPath = "/ws/notify";
inline constexpr const char* kControlSocketPath = "/ws/control";
inline constexpr const char* kSyncCallPath = "/host/call";
inline constexpr const char* kSessionCookie = "tavrelo_key";
// The longest message the page may send unless the server's settings say otherwise.
inline constexpr size_t kDefaultMaxPageMessageSize = 64 * 1024 * 1024;
// The server's threads for connections: the page holds a few (its sockets), and other clients,
// idle or slow, must never take the last one.
inline constexpr int kLoopbackWorkers = 256;

struct TQZLoopbackHostOptions {
  TQZContentArchive* Content = nullptr;
  // One text message of the control socket in, the reply out (empty: no reply). Called on
  // the connection's thread, one message after the other.
  std::function<std::string(const std::string& message)> Control;
  // One synchronous call of the page (GET /host/call?m=<the message, URL-encoded>, as a
  // synchronous XMLHttpRequest): the message in, the reply out (answered as JSON).
  std::function<std::string(const std::string& message)> SyncCall;
  // Called when the control socket closes (the page went away).
  std::function<void()> ControlClosed;
  // Called before the start page is served again (a reload): the place to attach a new
  // transport, so that the new page gets a session of its own. The control socket of the old
  // page is forgotten then: the new page's takes its place.
  std::function<void()> PageReloaded;
  // Further sockets of text messages, by path: one message in, the reply out (empty: no
  // reply), called on the connection's thread, one message after the other; any number of
  // connections, each under the checks above. The product serves none (the test build's
  // program serves its generated rows as JSON on one, for comparisons).
  std::map<std::string, std::function<std::string(const std::string& message)>> TextSockets;
  // The user whose processes may connect (default: the program's).
  uid_t AllowedUid = ::getuid();
  // Longest WebSocket message taken from the page (all sockets): a longer one closes its
  // connection as soon as its frame header announces it, before any of it is read.
  size_t MaxMessageSize = kDefaultMaxPageMessageSize;
  // A connection that has not sent its whole request head this long after it came is cut.
  int HeaderTimeoutMs = 10000;
  // Further origins the page may fetch from (its policy's connect sources), each
  // scheme://host[:port] as WebServiceOrigin gives it; one of other characters is left out.
  std::vector<std::string> ConnectSources;
};

class TQZLoopbackHost {
 public:
  // Raises "Loopback host failed to start: %s" when no port can be had.
  explicit TQZLoopbackHost(TQZLoopbackHostOptions options);
  // Stops the server (closing every connection), then the bridge.
  ~TQZLoopbackHost();
  TQZLoopbackHost(const TQZLoopbackHost&) = delete;
  TQZLoopbackHost& operator=(const TQZLoopbackHost&) = delete;

  int Port() const noexcept;
  // http://127.0.0.1:<port>
  std::string Origin() const;
  std::string ContentSecurityPolicy() const;

  // A new single-use launch token and the address that spends it:
  // <origin>/index.html?launch=<token>, with "#" + route when route is not empty.
  std::string NewStartAddress(std::string_view route);

  // Carries the page ends of an in-memory transport on /ws/socket and /ws/notify: new
  // connections go to the last one attached (one connection per socket each).
  void AttachTransport(Ref<IQZEmbeddedClientSocket> socket,
                       Ref<IQZEmbeddedClientSocket> notificationSocket);

  // Sends a text message to the open control socket; false when there is none.
  bool SendControl(std::string_view text);

  // The secret of the session cookie (for tests that play the page).
  const std::string& SecretForTesting() const noexcept;

  struct TImpl;

 private:
  std::unique_ptr<TImpl> fImpl;
};

// 32 random bytes as 64 hexadecimal digits.
std::string NewHostSecret();

// The owner of the TCP connection from 127.0.0.1:<peerPort> to 127.0.0.1:<localPort>
// (false when the kernel's table does not list it).
bool FindLoopbackPeerUid(int peerPort, int localPort, uid_t& uid);

// The connections to 127.0.0.1:<localPort> in the kernel's table: the server's end (its inode,
// and whether it is established) with the owner of the client's end when that is listed.
struct TQZLoopbackConnection {
  int PeerPort = 0;
  ino_t ServerInode = 0;
  bool Established = false;
  bool ClientListed = false;  // the client's end is listed, established
  uid_t ClientUid = 0;
};
std::vector<TQZLoopbackConnection> ReadLoopbackConnections(int localPort);

}  // namespace qz::desktop
