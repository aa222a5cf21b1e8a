#include "desktop/loopback_host.h"

#include <civetweb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "core/errors/except_utils.h"
#include "desktop/static_files.h"
#include "remote/web_socket_reader.h"
#include "remote/ws_bridge.h"
#include "storage/random_bytes.h"

namespace qz::desktop {

namespace {

// NewStartAddress writes this name and Begin looks for it, so the two must stay the same.
constexpr std::string_view kLaunchParameter = "launch";

// b is the value the host holds, a the one received. The loop runs b.size() rounds whatever a
// contains, so the time does not tell how many characters matched. A shorter a is padded with
// zeros and a longer one is cut, but unequal lengths have already set diff: 3 characters against
// 64 still take 64 rounds and give false.
bool SameSecret(std::string_view a, std::string_view b) noexcept {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < b.size(); ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ static_cast<unsigned char>(b[i]));
  }
  return diff == 0;
}

// The library is set up once per process, however many hosts are built; a second thread arriving
// meanwhile waits until the first is done.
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
    // Without a further '&', amp is npos: substr takes the whole rest, and the next line empties
    // it to end the loop. "x=1&launch=ab" gives the items "x=1" and "launch=ab", and the value is
    // "ab".
    const std::string_view item = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const size_t eq = item.find('=');
    // A name without '=' counts as present with an empty value, and the first of several equal
    // names wins: "launch&launch=ab" gives an empty token, not "ab".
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
    // High half first: the byte 0xAF adds 'a', then 'f'. Hexadecimal digits need no escaping in a
    // cookie or a query, the two places where these texts go.
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

bool FindLoopbackPeerUid(int peerPort, int localPort, uid_t& uid) {
  // Lines: "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...",
  // addresses as hexadecimal IPv4 (in the kernel's byte order) and port.
  char local[32], remote[32];
  // The row wanted is the client's own end, so its local port is peerPort and its remote port is
  // the server's. The rows are compared as text, hence four upper-case digits as the kernel prints
  // them: port 8080 is "1F90".
  std::snprintf(local, sizeof local, "0100007F:%04X", peerPort);
  std::snprintf(remote, sizeof remote, "0100007F:%04X", localPort);
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sl, la, ra, st, queues, timer, retransmits;
    unsigned long owner = 0;
    // The two queue sizes are joined by a colon and read as one field, as are the timer and its
    // time, which makes the owner the eighth field. A row that does not parse is passed over.
    if (!(fields >> sl >> la >> ra >> st >> queues >> timer >> retransmits >> owner)) continue;
    if (la == local && ra == remote) {
      uid = static_cast<uid_t>(owner);
      return true;
    }
  }
  return false;
}

std::vector<TQZLoopbackConnection> ReadLoopbackConnections(int localPort) {
  // Lines: "sl local rem st queues timer retransmits uid timeout inode ...", addresses as
  // hexadecimal IPv4 (in the kernel's byte order) and port; state 01: established.
  char server[32];
  std::snprintf(server, sizeof server, "0100007F:%04X", localPort);
  // Both ends of a loopback connection are rows of the same table, in no order to rely on, so they
  // are collected by the client's port first and joined after the last row.
  std::map<int, TQZLoopbackConnection> byPeer;
  std::map<int, std::pair<bool, uid_t>> clients;  // peer port -> (established, owner)
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sl, la, ra, st, queues, timer, retransmits;
    unsigned long owner = 0, timeout = 0, inode = 0;
    if (!(fields >> sl >> la >> ra >> st >> queues >> timer >> retransmits >> owner >> timeout >>
          inode))
      continue;
    const bool established = st == "01";
    // The server's end. The listening socket's remote address is 00000000:0000, so it drops out
    // here. The prefix is 9 characters long: "0100007F:C350" leaves "C350", port 50000.
    if (la == server && ra.rfind("0100007F:", 0) == 0) {
      TQZLoopbackConnection& c = byPeer[std::stoi(ra.substr(9), nullptr, 16)];
      c.PeerPort = std::stoi(ra.substr(9), nullptr, 16);
      c.ServerInode = static_cast<ino_t>(inode);
      c.Established = established;
    } else if (ra == server && la.rfind("0100007F:", 0) == 0) {
      clients[std::stoi(la.substr(9), nullptr, 16)] = {established, static_cast<uid_t>(owner)};
    }
  }
  std::vector<TQZLoopbackConnection> out;
  for (auto& [peer, c] : byPeer) {
    // The owner is taken only from an established client end: the kernel lists a socket in
    // TIME_WAIT with uid 0, which would make the user's own closed connection look like another
    // user's.
    if (auto it = clients.find(peer); it != clients.end() && it->second.first) {
      c.ClientListed = true;
      c.ClientUid = it->second.second;
    }
    out.push_back(c);
  }
  return out;
}

namespace {

// What the host knows of one connection (civetweb's connection data).
struct TConnectionRecord {
  bool Begun = false;  // its request head came (a request or an upgrade)
  int PeerPort = 0;
};

}  // namespace

// civetweb hands the address of this object to the callbacks, so it must not move while the server
// runs.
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
  // Null when the one control slot is free. OnControlClose compares it by address, so a connection
  // that has lost the slot changes nothing when it closes.
  const mg_connection* ControlConn = nullptr;
  bool PageServed = false;  // the start page was served once
  // The bridges of the page loads whose connections are still open; the last one takes new
  // connections. Earlier ones serve the connections they took and go once those have closed.
  std::vector<std::unique_ptr<TQZWebSocketBridge>> Bridges;

  // The sweep of connections: other users' are cut at once, and the user's own that keep
  // their request head back past the time-out.
  std::mutex SweepLock;                                         // one sweep at a time; guards Seen
  std::map<ino_t, std::chrono::steady_clock::time_point> Seen;  // server ends, first seen
  // Under Lock:
  std::set<int> Begun;  // peer ports of connections whose request head came
  // Goes up in OnInitConnection and down once per connection, in HeadCame or else in
  // OnConnectionClosed. At zero the sweeper leaves the kernel's table unread.
  int Waiting = 0;      // connections taken whose request head has not come
  // The records of the open connections (those the server still holds when it stops go with
  // the host).
  std::map<const TConnectionRecord*, std::unique_ptr<TConnectionRecord>> Records;
  bool SweeperStopping = false;
  std::condition_variable SweeperWake;
  std::thread Sweeper;

  // wait: false when another sweep is at work (the sweeper's next round sees what this one
  // would have).
  void Sweep(bool wait) {
    std::unique_lock sweep(SweepLock, std::defer_lock);
    if (wait)
      sweep.lock();
    else if (!sweep.try_lock())
      return;
    std::set<int> begun;
    {
      std::lock_guard guard(Lock);
      // A copy, so that requests need not wait for Lock while the kernel's table is read and
      // parsed.
      begun = Begun;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto timeout = std::chrono::milliseconds(Options.HeaderTimeoutMs);
    std::map<ino_t, std::chrono::steady_clock::time_point> seen;
    std::set<ino_t> cut;
    for (const TQZLoopbackConnection& c : ReadLoopbackConnections(Port)) {
      if (!c.Established) continue;
      // emplace leaves an existing entry alone, so first is the time of the earliest sweep that
      // saw this inode. With a time-out of 10000 ms, a socket first seen at 0 s is kept at exactly
      // 10 s and cut by the next sweep after that, unless its head has come.
      const auto first = Seen.emplace(c.ServerInode, now).first->second;
      seen.emplace(c.ServerInode, first);
      // A client end that is not listed does not count as foreign here; Begin still refuses a
      // request whose owner it cannot find.
      const bool foreign = c.ClientListed && c.ClientUid != Options.AllowedUid;
      const bool late = !begun.count(c.PeerPort) && now - first > timeout;
      if (foreign || late) cut.insert(c.ServerInode);
    }
    // Only the inodes of this round are carried over. The kernel may give a closed socket's inode
    // number out again, and the new socket must start with a time of its own.
    Seen.swap(seen);
    ShutDownSocketsByInode(cut);
  }

  void RunSweeper() {
    std::unique_lock lock(Lock);
    while (!SweeperStopping) {
      // Wakes for a new connection or after 250 ms. A notification sent while a sweep is running
      // is lost, but the next round comes within that period anyway.
      SweeperWake.wait_for(lock, std::chrono::milliseconds(250));
      if (SweeperStopping || Waiting == 0) continue;
      // Sweep takes Lock itself, and a std::mutex cannot be taken twice by one thread.
      lock.unlock();
      Sweep(true);
      lock.lock();
    }
  }

  // A connection taken by a thread of the server, before anything of it is read.
  static int OnInitConnection(const mg_connection* conn, void** data) {
    auto* self = static_cast<TImpl*>(mg_get_user_data(mg_get_context(conn)));
    auto record = std::make_unique<TConnectionRecord>();
    *data = record.get();
    {
      std::lock_guard guard(self->Lock);
      ++self->Waiting;
      const TConnectionRecord* key = record.get();
      self->Records.emplace(key, std::move(record));
    }
    // The sweeper is woken as well because the sweep on this thread gives up when another is
    // running.
    self->SweeperWake.notify_one();
    self->Sweep(false);
    return 0;
  }

  static void OnConnectionClosed(const mg_connection* conn) {
    auto* self = static_cast<TImpl*>(mg_get_user_data(mg_get_context(conn)));
    auto* record = static_cast<TConnectionRecord*>(mg_get_user_connection_data(conn));
    if (!record) return;
    std::lock_guard guard(self->Lock);
    // A connection is counted in one place at a time: in Waiting until its head comes, then by its
    // port in Begun. The record is read before the erase below frees it.
    if (record->Begun)
      self->Begun.erase(record->PeerPort);
    else
      --self->Waiting;
    self->Records.erase(record);
  }

  void HeadCame(mg_connection* conn, int peerPort) {
    auto* record = static_cast<TConnectionRecord*>(mg_get_user_connection_data(conn));
    // Waiting must drop once per connection, so a second call for the same one does nothing.
    if (!record || record->Begun) return;
    record->Begun = true;
    record->PeerPort = peerPort;
    std::lock_guard guard(Lock);
    Begun.insert(peerPort);
    --Waiting;
  }

  std::string CommonHeaders() const {
    return "Content-Security-Policy: " + Csp +
           "\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
           "Cache-Control: no-store\r\n";
  }

  // extraHeaders must be whole lines, each ending in CRLF, as they are put straight before
  // Content-Type. A HEAD request gets the Content-Length of the body (9 for "Forbidden") but not
  // the body.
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
    // The result is negative when the cookie is missing or does not fit into the 64 + 64 = 128
    // bytes, and both count as no secret. Secret is passed second, as the argument that sets the
    // number of rounds in SameSecret.
    const int n = mg_get_cookie(cookies, kSessionCookie, value.data(), value.size());
    return n >= 0 && SameSecret(std::string_view(value.data(), static_cast<size_t>(n)), Secret);
  }

  // Every request and upgrade passes here first; 1: answered (refused or served).
  static int OnBeginRequest(mg_connection* conn) {
    auto* self = static_cast<TImpl*>(mg_get_user_data(mg_get_context(conn)));
    return self->Begin(conn);
  }

  // The result goes to civetweb: 0 lets it carry on with the request, any other number says that
  // it has been answered. Each failed check gives the same plain 403, so the answer does not tell
  // which one failed.
  int Begin(mg_connection* conn) {
    const mg_request_info* info = mg_get_request_info(conn);
    if (!info) return 1;
    // Done before the checks, so that a refused connection leaves the waiting count too.
    HeadCame(conn, info->remote_port);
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
    // A plain GET may lack Origin, since browsers leave it out when they open a page or load its
    // own files. They do send it with a WebSocket upgrade, so there it is required.
    if (!get || (origin && Origin != origin) || (upgrade && !origin)) {
      Refuse(conn);
      return 403;
    }
    std::string token;
    // A launch parameter decides the request by itself: with a wrong token it is refused even if
    // the cookie is right.
    if (!upgrade && QueryValue(info->query_string, kLaunchParameter, token)) {
      bool valid = false;
      {
        // The token is found and erased under one hold of Lock, so of two requests with the same
        // token just one gets the cookie.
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
      // The path without its query, so the spent token leaves the address bar:
      // "/index.html?launch=ab" becomes "/index.html". Browsers keep the "#" part of the address
      // across a redirect that names none, so the route survives.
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
        // Read and set in one step, so of two loads at the same time just one counts as the first.
        again = PageServed;
        PageServed = true;
        // The old page's control socket may close after the new page opens its own.
        if (again) ControlConn = nullptr;
      }
      // Lock must be free here, as AttachTransport takes it. The call comes before the page is
      // sent, so the new bridge is in place when the page opens its sockets.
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
    // Decoding never lengthens the text, so the query's length and a closing zero are room enough:
    // "m=%7B%7D" has 8 characters, gets 9 bytes and decodes to n = 2.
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
    // The slot is taken before the handshake ends, so of two upgrades at once the later one finds
    // it full. A result other than 0 makes civetweb drop the upgrade.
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
    // The low four bits are the opcode: 0x81 gives 1, text, and 0x89 gives 9, a ping. A
    // continuation frame has opcode 0 and falls to the default, whose 0 makes civetweb close the
    // socket.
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

  void AnswerControl(mg_connection* conn, std::string_view message) {
    if (!Options.Control) return;
    // The handler runs without Lock, so it may call SendControl. Lock is held for the write, which
    // keeps the reply from mixing with a frame that SendControl writes on another thread.
    const std::string reply = Options.Control(std::string(message));
    if (!reply.empty()) {
      std::lock_guard guard(Lock);
      mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, reply.data(), reply.size());
    }
  }

  using TTextHandler = std::function<std::string(const std::string&)>;

  static void AnswerText(mg_connection* conn, const TTextHandler& handler,
                         std::string_view message) {
    const std::string reply = handler(std::string(message));
    if (!reply.empty())
      mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, reply.data(), reply.size());
  }

  // The sockets' messages are read here, each refused above the limit before any of it is
  // read; a message other than text closes the socket. The data handlers below take them
  // only where the connection's socket could not be had.
  static void OnControlReady(mg_connection* conn, void* cb) {
    auto* self = static_cast<TImpl*>(cb);
    ReadWebSocketMessages(
        conn, {self->Options.MaxMessageSize, [self, conn](bool text, std::string_view message) {
                 if (text) self->AnswerControl(conn, message);
                 return text;
               }});
  }

  static int OnControlData(mg_connection* conn, int bits, char* data, size_t size, void* cb) {
    auto* self = static_cast<TImpl*>(cb);
    if (const auto answer = NonTextAnswer(bits)) return *answer;
    if (size > self->Options.MaxMessageSize) return 0;
    self->AnswerControl(conn, std::string_view(data, size));
    return 1;
  }

  // The text sockets (data: the socket's handler and the host): answered on the connection's
  // thread.
  struct TTextSocket {
    TImpl* Host = nullptr;
    // Points into Options.TextSockets. Map nodes stay where they are, but the entry must not be
    // removed while the server runs.
    const TTextHandler* Handler = nullptr;
  };
  std::vector<std::unique_ptr<TTextSocket>> TextSockets;

  static void OnTextSocketReady(mg_connection* conn, void* cb) {
    const auto* socket = static_cast<const TTextSocket*>(cb);
    ReadWebSocketMessages(conn, {socket->Host->Options.MaxMessageSize,
                                 [socket, conn](bool text, std::string_view message) {
                                   if (text) AnswerText(conn, *socket->Handler, message);
                                   return text;
                                 }});
  }

  static int OnTextSocketData(mg_connection* conn, int bits, char* data, size_t size, void* cb) {
    const auto* socket = static_cast<const TTextSocket*>(cb);
    if (const auto answer = NonTextAnswer(bits)) return *answer;
    if (size > socket->Host->Options.MaxMessageSize) return 0;
    AnswerText(conn, *socket->Handler, std::string_view(data, size));
    return 1;
  }

  static void OnControlClose(const mg_connection* conn, void* data) {
    auto* self = static_cast<TImpl*>(data);
    {
      std::lock_guard guard(self->Lock);
      // After a reload the slot is free or belongs to the new page, so the old socket's late close
      // must neither clear it nor report the page as gone.
      if (self->ControlConn != conn) return;
      self->ControlConn = nullptr;
    }
    if (self->Options.ControlClosed) self->Options.ControlClosed();
  }

  // The 1 tells civetweb that the message has been dealt with, so it writes no log of its own.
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
  callbacks.init_connection = &TImpl::OnInitConnection;
  callbacks.connection_closed = &TImpl::OnConnectionClosed;
  // Small request/answer frames: no Nagle delay (40 ms per call against delayed ACKs).
  const std::string workers = std::to_string(kLoopbackWorkers);
  // Port 0 lets the kernel choose a free port, which is read back below.
  const char* config[] = {"listening_ports", "127.0.0.1:0", "num_threads", workers.c_str(),
                          "tcp_nodelay",     "1",           nullptr};
  fImpl->Context = mg_start(&callbacks, fImpl.get(), config);
  mg_server_port ports[2]{};
  if (!fImpl->Context || mg_get_server_ports(fImpl->Context, 2, ports) < 1) {
    // The destructor does not run for a constructor that throws, so a server that did start is
    // stopped here.
    if (fImpl->Context) mg_stop(fImpl->Context);
    CreateErrorFmt("Loopback host failed to start: %s", {"no listening port on 127.0.0.1"})
        ->Raise();
  }
  fImpl->Port = ports[0].port;
  fImpl->Sweeper = std::thread([impl = fImpl.get()] { impl->RunSweeper(); });
  const std::string port = std::to_string(fImpl->Port);
  fImpl->Host = "127.0.0.1:" + port;
  fImpl->Origin = "http://127.0.0.1:" + port;
  std::string connect = "'self' ws://127.0.0.1:" + port;
  // Without space, semicolon or quote a source cannot end the directive or add a keyword. One bad
  // character drops the whole entry, and since brackets are not in the set, so does a literal IPv6
  // address.
  constexpr std::string_view kSourceChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789:/.-";
  for (const std::string& source : fImpl->Options.ConnectSources)
    if (!source.empty() && source.find_first_not_of(kSourceChars) == std::string::npos)
      connect += " " + source;
  fImpl->Csp = "default-src 'self'; connect-src " + connect + "; frame-ancestors 'none'";
  // civetweb prefers a handler with a closer path, so "/" gets what is left, including the
  // transport paths until AttachTransport registers them.
  mg_set_websocket_handler(fImpl->Context, "/", &TImpl::OnOtherUpgrade, nullptr, nullptr, nullptr,
                           fImpl.get());
  mg_set_websocket_handler(fImpl->Context, kControlSocketPath, &TImpl::OnControlConnect,
                           &TImpl::OnControlReady, &TImpl::OnControlData, &TImpl::OnControlClose,
                           fImpl.get());
  for (auto& [path, handler] : fImpl->Options.TextSockets) {
    if (!handler) continue;
    // civetweb gets the bare address of each entry, so they are allocated singly and stay put when
    // the vector grows.
    auto socket = std::make_unique<TImpl::TTextSocket>();
    socket->Host = fImpl.get();
    socket->Handler = &handler;
    mg_set_websocket_handler(fImpl->Context, path.c_str(), nullptr, &TImpl::OnTextSocketReady,
                             &TImpl::OnTextSocketData, nullptr, socket.get());
    fImpl->TextSockets.push_back(std::move(socket));
  }
}

TQZLoopbackHost::~TQZLoopbackHost() {
  // The server goes first because its threads use the handlers, the records and the bridges; the
  // bridges are dropped last.
  if (fImpl->Context) StopWebServer(fImpl->Context, fImpl->Port);
  {
    std::lock_guard guard(fImpl->Lock);
    fImpl->SweeperStopping = true;
  }
  fImpl->SweeperWake.notify_one();
  if (fImpl->Sweeper.joinable()) fImpl->Sweeper.join();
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
    // A token has no time limit: it holds until a request spends it or the host goes, and several
    // may be open at once.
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
  // The bridge takes an int32_t, so a larger limit is capped instead of wrapping: 64 MiB
  // (67108864) passes unchanged, 3 GiB becomes 2147483647.
  options.MaxMessageSize = static_cast<int32_t>(
      std::min<size_t>(fImpl->Options.MaxMessageSize, std::numeric_limits<int32_t>::max()));
  // Registering the paths again hands new connections to the new bridge.
  auto bridge = std::make_unique<TQZWebSocketBridge>(
      std::move(socket), std::move(notificationSocket), std::move(options),
      TQZWebSocketBridgeAttachment{fImpl->Context, fImpl->Port, kSocketPath, kNotifySocketPath});
  // The earlier pages' bridges whose connections have all closed go now (outside the lock:
  // each waits for its pump).
  std::vector<std::unique_ptr<TQZWebSocketBridge>> done;
  {
    std::lock_guard guard(fImpl->Lock);
    auto& bridges = fImpl->Bridges;
    for (auto it = bridges.begin(); it != bridges.end();) {
      if ((*it)->Finished()) {
        done.push_back(std::move(*it));
        it = bridges.erase(it);
      } else {
        ++it;
      }
    }
    // Added after the loop, so the new bridge, which has had no connection yet, is not asked
    // whether it has finished.
    bridges.push_back(std::move(bridge));
  }
}

bool TQZLoopbackHost::SendControl(std::string_view text) {
  // Held through the write: OnControlClose needs Lock too, so the connection cannot give up the
  // slot halfway.
  std::lock_guard guard(fImpl->Lock);
  if (!fImpl->ControlConn) return false;
  return mg_websocket_write(const_cast<mg_connection*>(fImpl->ControlConn),
                            MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size()) > 0;
}

}  // namespace qz::desktop
