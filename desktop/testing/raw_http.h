// Test helpers that play the page (or an intruder) against the loopback host: raw HTTP
// requests and a minimal WebSocket client, written by hand so that every header is the test's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qz::desktop::testing {

struct THttpAnswer {
  int Status = 0;  // 0: no answer (the connection was closed)
  std::string Head;
  std::string Body;
  std::string Header(const std::string& name) const;  // "" when missing
};

// A connection to 127.0.0.1:<port>; -1 when none is made within 10 s.
int ConnectLoopback(int port);
// Sends the request text as it stands and reads until the server closes; with a positive
// timeoutMs, no answer (Status 0) when the server has not closed by then.
THttpAnswer RawRequest(int port, const std::string& request, int timeoutMs = 0);
// A GET with Host 127.0.0.1:<port> and, when given, the cookie and other header lines.
THttpAnswer Get(int port, const std::string& target, const std::string& cookie = {},
                const std::string& extraHeaders = {}, int timeoutMs = 0);

// A WebSocket connection after a 101 answer (Status holds the upgrade's status otherwise).
class TWebSocket {
 public:
  TWebSocket(int port, const std::string& path, const std::string& headers);
  ~TWebSocket();
  TWebSocket(const TWebSocket&) = delete;
  TWebSocket& operator=(const TWebSocket&) = delete;

  int Status() const noexcept { return fStatus; }
  bool Send(const std::string& payload, bool binary);
  // Only the head of a frame that announces size bytes (as a hostile page would send it).
  bool SendFrameHead(uint64_t size, bool binary);
  // Whether the server ends the connection, or sends its close frame, within the time.
  bool ClosedWithin(int milliseconds);
  // The next data message (ping/pong skipped); false when the connection closed.
  bool Receive(std::string& payload);
  // Ends the connection both ways: a Receive waiting on another thread returns false.
  void Shutdown();

 private:
  bool ReadExactly(void* buffer, size_t size);
  int fFd = -1;
  int fStatus = 0;
  std::string fPending;  // bytes read past the handshake
};

}  // namespace qz::desktop::testing
