// The codec on the reply of a cached data source's GetValues: 100 rows of 10 columns (two
// each of Boolean, DateTime, Float and Integer, one String, one Variant), as seven arrays of
// arrays, written into a pooled buffer and read back. Reports bytes per second and the heap
// allocations per reply (counted by this program's operator new).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "remote/message_factory.h"
#include "remote/testing/get_values_reply.h"

namespace {
std::atomic<int64_t> gAllocations{0};
}  // namespace

// The replacements stay out of line: inlined, GCC pairs the built-in new or delete with malloc
// or free and warns of a mismatch.
[[gnu::noinline]] void* operator new(size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace qz {
namespace {

using qz::testing::MakeGetValuesBlock;
using qz::testing::ReadGetValuesReply;
using qz::testing::TGetValuesBlock;
using qz::testing::WriteGetValuesReply;

void BM_GetValuesReplyWrite(benchmark::State& state) {
  Ref<TQZBinaryMessage> factory = Make<TQZBinaryMessage>();
  const TGetValuesBlock block = MakeGetValuesBlock();
  int64_t bytes = 0;
  const int64_t before = gAllocations.load();
  for (auto _ : state) {
    Ref<TQZMessageDynamicData> m = factory->GetMessageData();
    WriteGetValuesReply(*m, block);
    bytes += m->DataSize();
    benchmark::DoNotOptimize(m->Data());
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs/reply"] = benchmark::Counter(
      static_cast<double>(gAllocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GetValuesReplyWrite);

void BM_GetValuesReplyRead(benchmark::State& state) {
  Ref<TQZMessageDynamicData> reply = NewMessageData();
  WriteGetValuesReply(*reply, MakeGetValuesBlock());
  Ref<TQZMessageDynamicData> m = NewMessageData();
  m->AssignReceived(reply->Data(), reply->DataSize());
  m->set_StaticDataSize(qz::testing::kGetValuesStaticSize);
  TGetValuesBlock block;
  ReadGetValuesReply(*m, block);  // warm: the vectors keep their room
  const int64_t before = gAllocations.load();
  for (auto _ : state) {
    ReadGetValuesReply(*m, block);
    benchmark::DoNotOptimize(block.Strings.data());
  }
  state.SetBytesProcessed(state.iterations() * m->DataSize());
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs/reply"] = benchmark::Counter(
      static_cast<double>(gAllocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GetValuesReplyRead);

}  // namespace
}  // namespace qz
