// The reading side of the WebSockets of the loopback servers (civetweb's, in the desktop host
// and the WebSocket bridge). civetweb reads a whole frame into memory, of whatever length its
// header announces, before any handler sees it; so each connection's ready handler reads the
// connection's frames itself instead, on the connection's thread, for the connection's life:
//
//     static void OnReady(mg_connection* conn, void*) {
//       ReadWebSocketMessages(conn, {64 << 20, [&](bool text, std::string_view data) {
//         ...           // one whole message; false closes the connection
//         return true;
//       }});
//     }
//
// A message (all its fragments together) longer than MaxMessageSize is refused as soon as a
// frame header announces it, before any of it is read or stored: the connection is closed with
// the status 1009 ("message too big"). Payloads are stored as they arrive, never by the length
// a header announces. Pings are answered, pongs passed over, a close frame is answered and ends
// the connection; a frame the protocol forbids (unmasked, reserved bits, a control frame over
// 125 bytes or fragmented, a continuation without a start) closes it with 1002. When the
// reader returns, the socket is shut down, so that civetweb's own reading, which follows the
// ready handler, ends at once and runs the close handler.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <set>
#include <string_view>

struct mg_connection;
struct mg_context;

namespace qz {

struct TQZWebSocketReadOptions {
  size_t MaxMessageSize = 0;
  // One whole message, text (true) or binary; false closes the connection.
  std::function<bool(bool text, std::string_view data)> OnMessage;
};

// Reads the connection's messages until it closes, the peer breaks the protocol or the server
// stops (EndWebSocketReaders). False when the connection's socket could not be found: then
// nothing was read, and civetweb's own reading takes over.
bool ReadWebSocketMessages(mg_connection* conn, const TQZWebSocketReadOptions& options);

// Ends the readers of the server's connections (they return soon after) and lets no new one
// start, until ForgetWebSocketReaders: stopping a server (StopWebServer) waits for them.
void EndWebSocketReaders(const mg_context* context);
void ForgetWebSocketReaders(const mg_context* context);

// A duplicate of the process's descriptor of the TCP connection 127.0.0.1:localPort to
// 127.0.0.1:peerPort (the caller closes it), or -1 when the process holds none.
int DuplicateConnectionSocket(int localPort, int peerPort);
// Shuts down both ways the process's sockets of those inodes (the kernel's numbers of the
// sockets, as /proc/net/tcp lists them); the number shut down. Their descriptors stay open for
// their owners, whose next read ends.
int ShutDownSocketsByInode(const std::set<ino_t>& inodes);

}  // namespace qz
