// Round trips over the in-memory transport as the page makes them: the page writes a request
// frame on the request socket, the server side (a thread standing for the session) takes it
// with ReceiveMessage and answers with SendMessage, the page reads the reply frame. Each
// benchmark thread is one client with its own transport and server thread.
//
// Sizes: a getter (32-byte request, 28-byte reply: both padded to 60 on the wire) and a
// 100 x 10 GetValues reply (a 40-byte request and a 16,384-byte reply).
#include <benchmark/benchmark.h>

#include <algorithm>

#include "remote/remote_module.h"
#include "remote/testing/memory_round_trip.h"

namespace qz {
namespace {

void RoundTrip(benchmark::State& state, size_t requestSize, int32_t replySize) {
  RegisterRemoteModule();
  qz::testing::TMemoryRoundTrip client(requestSize, qz::testing::FixedMemoryReply(replySize));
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
