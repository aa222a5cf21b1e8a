// libFuzzer target: the server's side of a connection. A loopback thread answers the client's
// hello with a valid one, then sends the input as the reply to a query (packets of any kind,
// blocks plain or in chunks by the input's first byte, the client's compression).
// Built with the tests (chbridge_packet_fuzz, the replay main of replay_main.cc), whose test
// chbridge_fuzz_packet replays the seeds of seeds/packet/ under the sanitizers. For a libFuzzer
// run, from the repository's root, with clang (the clang++ lines one command):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. -o /tmp/packet_fuzz
//     chbridge/fuzz/packet_fuzz.cc chbridge/{block,buffers,cityhash,client,column_utils}.cpp
//     chbridge/{columns,compression,errors,socket,types}.cpp -llz4 -lssl -lcrypto
//   /tmp/packet_fuzz -max_total_time=60 /tmp/packet_corpus chbridge/fuzz/seeds/packet
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "chbridge/client.h"

using namespace qz::chbridge;

namespace {
class TEvents : public TQueryEvents {
 public:
  bool OnData(TBlock&) override { return ++fCalls < 50; }
  bool OnProgress(const TProgress&) override { return true; }

 private:
  int fCalls = 0;
};

// 0: Hello "ClickHouse" 18.16 revision 54412, zone "UTC", display name "f", patch 1.
const std::vector<uint8_t> Hello = {0,  10, 'C',  'l',  'i',  'c', 'k', 'H', 'o', 'u', 's', 'e',
                                    18, 16, 0x8c, 0xa9, 0x03, 3,   'U', 'T', 'C', 1,   'f', 1};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  ::listen(listener, 1);
  std::thread server([&] {
    const int peer = ::accept(listener, nullptr, nullptr);
    char buffer[4096];
    ::recv(peer, buffer, sizeof buffer, 0);  // the hello
    ::send(peer, Hello.data(), Hello.size(), MSG_NOSIGNAL);
    ::recv(peer, buffer, sizeof buffer, 0);  // the query
    ::send(peer, data + 1, size - 1, MSG_NOSIGNAL);
    ::shutdown(peer, SHUT_WR);
    while (::recv(peer, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(peer);
  });
  try {
    TClientOptions options;
    options.Host = "127.0.0.1";
    options.Port = ntohs(a.sin_port);
    options.Compression = data[0] & 1;
    options.ReceiveTimeout = 2000;
    TClient client(options);
    TEvents events;
    client.Execute("SELECT 1", events);
  } catch (const std::exception&) {
  }
  server.join();
  ::close(listener);
  return 0;
}
