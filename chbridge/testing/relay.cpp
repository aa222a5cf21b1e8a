/*
 * Relays loopback connections to a server port and records what the clients send. One thread
 * accepts, and each connection gets its own thread running Pass. The recorded bytes and the open
 * count are shared under fLock, and fClosed wakes ClientBytes when a connection ends.
 */
#include "chbridge/testing/relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace qz::chbridge::testing {

namespace {
sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}
}  // namespace

TRelay::TRelay(int targetPort, TOnBytes onBytes)
    : fTarget(targetPort), fOnBytes(std::move(onBytes)) {
  fListen = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the system choose a free port; getsockname then tells which.
  sockaddr_in a = Loopback(0);
  ::bind(fListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  ::getsockname(fListen, reinterpret_cast<sockaddr*>(&a), &length);
  fPort = ntohs(a.sin_port);
  ::listen(fListen, 8);
  fAcceptor = std::thread([this] { Accept(); });
}

TRelay::~TRelay() {
  fStop = true;
  // The acceptor must end first, because it appends to fThreads. The 50 ms polls let the threads
  // notice fStop.
  fAcceptor.join();
  for (std::thread& t : fThreads) t.join();
  ::close(fListen);
}

std::vector<std::string> TRelay::ClientBytes() {
  std::unique_lock guard(fLock);
  // After ten seconds it gives up waiting and returns what has been recorded.
  fClosed.wait_for(guard, std::chrono::seconds(10), [this] { return fOpen == 0; });
  return fSent;
}

void TRelay::Accept() {
  while (!fStop) {
    pollfd p{fListen, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept(fListen, nullptr, nullptr);
    if (client < 0) continue;
    size_t connection = 0;
    {
      // The slot and the count exist before the thread starts, so the index is fixed by accept
      // order and ClientBytes waits for this connection.
      std::lock_guard guard(fLock);
      connection = fSent.size();
      fSent.emplace_back();
      ++fOpen;
    }
    fThreads.emplace_back([this, connection, client] { Pass(connection, client); });
  }
}

void TRelay::Pass(size_t connection, int client) {
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in a = Loopback(fTarget);
  if (::connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
    std::vector<char> buffer(65536);
    while (!fStop) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(fds, 2, 50) <= 0) continue;
      bool closed = false;
      for (int side = 0; side < 2 && !closed; ++side) {
        if (!fds[side].revents) continue;
        const ssize_t n = ::recv(fds[side].fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
          closed = true;
          break;
        }
        const size_t size = static_cast<size_t>(n);
        // Runs on the connection's thread without fLock, so calls for different connections may
        // overlap. Changes it makes are recorded too.
        if (fOnBytes) fOnBytes(connection, side == 1, buffer.data(), size);
        if (side == 0) {
          std::lock_guard guard(fLock);
          // Indexed anew under the lock, since a newly accepted connection may reallocate fSent.
          fSent[connection].append(buffer.data(), size);
        }
        ::send(fds[1 - side].fd, buffer.data(), size, MSG_NOSIGNAL);
      }
      if (closed) break;
    }
  }
  ::close(client);
  ::close(server);
  std::lock_guard guard(fLock);
  --fOpen;
  fClosed.notify_all();
}

}  // namespace qz::chbridge::testing
