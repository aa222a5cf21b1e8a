// Round trips over the in-memory transport as the page makes them: the page writes a request
// frame on the request socket, the server side (a thread standing for the session) takes it
// with ReceiveMessage and answers with SendMessage, the page reads the reply frame. Each
// benchmark thread is one client with its own transport and server thread.
//
// Sizes: a getter (32-byte request, 28-byte reply: both padded to 60 on the wire) and a
// 100 x 10 GetValues reply (a 40-byte request and a 16,384-byte reply).
#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>
#include <vector>

#include "remote/memory_transport.h"
#include "remote/remote_module.h"

namespace qz {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Frame(size_t size) {
  const size_t length = size < 60 ? 60 : size;
  Bytes f(4 + length, 0x5A);
  for (int i = 0; i < 4; ++i) f[i] = static_cast<uint8_t>(length >> (8 * i));
  return f;
}

class TClient {
 public:
  TClient(size_t requestSize, int32_t replySize)
      : fTransport(Make<TQZEmbeddedMessageTransport>()),
        fPage(fTransport->Socket()),
        fRequest(Frame(requestSize)) {
    fTransport->StartDelivery();
    fServer = std::thread([this, replySize] {
      const Bytes reply(static_cast<size_t>(replySize), 0x33);
      Bytes request;
      try {
        for (;;) {
          fTransport->ReceiveMessage(MessageSinkOf(request), kRequestChannel);
          fTransport->SendMessage(reply.data(), replySize, kRequestChannel);
        }
      } catch (const std::exception&) {  // the page closed: done
      }
    });
  }
  ~TClient() {
    fPage->Close();
    fServer.join();
  }

  // One call; answers the reply's payload size.
  int32_t Call() {
    fPage->Send(fRequest.data(), static_cast<int32_t>(fRequest.size()));
    uint8_t head[4];
    fPage->Receive(head, 4);
    int32_t length;
    std::memcpy(&length, head, 4);
    if (fReply.size() < static_cast<size_t>(length)) fReply.resize(static_cast<size_t>(length));
    fPage->Receive(fReply.data(), length);
    return length;
  }

 private:
  Ref<TQZEmbeddedMessageTransport> fTransport;
  Ref<IQZEmbeddedClientSocket> fPage;
  Bytes fRequest;
  Bytes fReply;
  std::thread fServer;
};

void RoundTrip(benchmark::State& state, size_t requestSize, int32_t replySize) {
  RegisterRemoteModule();
  TClient client(requestSize, replySize);
  int64_t bytes = 0;
  for (auto _ : state)
    bytes += 8 + static_cast<int64_t>(std::max<size_t>(requestSize, 60)) + client.Call();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_MemoryTransportGetter(benchmark::State& state) { RoundTrip(state, 32, 28); }
void BM_MemoryTransportGetValues100x10(benchmark::State& state) { RoundTrip(state, 40, 16384); }

BENCHMARK(BM_MemoryTransportGetter)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_MemoryTransportGetValues100x10)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace qz
