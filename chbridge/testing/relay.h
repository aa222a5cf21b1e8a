// Test helper: a loopback TCP relay in front of a server port. Every connection made to Port()
// is passed on to the server, both directions as their bytes come, each piece shown to OnBytes
// first (which may change it); the bytes each client sent are kept.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qz::chbridge::testing {

class TRelay {
 public:
  // A piece of a connection (the index of the connection in the order they were accepted)
  // before it is passed on: from the server (true) or from the client.
  using TOnBytes = std::function<void(size_t connection, bool fromServer, char* data, size_t size)>;

  explicit TRelay(int targetPort, TOnBytes onBytes = {});
  ~TRelay();
  TRelay(const TRelay&) = delete;
  TRelay& operator=(const TRelay&) = delete;

  int Port() const noexcept { return fPort; }
  // The bytes each client sent, in the order the connections were accepted; waits until every
  // connection accepted so far has been closed by one side (at most a few seconds).
  std::vector<std::string> ClientBytes();

 private:
  void Accept();
  void Pass(size_t connection, int client);

  int fTarget;
  TOnBytes fOnBytes;
  int fListen = -1;
  int fPort = 0;
  std::atomic<bool> fStop{false};
  std::mutex fLock;
  std::condition_variable fClosed;
  std::vector<std::string> fSent;     // guarded by fLock
  size_t fOpen = 0;                   // connections still passed on; guarded by fLock
  std::vector<std::thread> fThreads;  // the acceptor's
  std::thread fAcceptor;
};

}  // namespace qz::chbridge::testing
