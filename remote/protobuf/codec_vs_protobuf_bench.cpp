// The 100 x 10 GetValues reply (remote/testing/get_values_reply.h) coded by the remote codec
// and by Protocol Buffers, in one program with one allocation count (alloc_count.c).
//
// Write: the block into a message buffer (ours: a pooled buffer; Protocol Buffers: the message
// filled, then serialised into a kept string). Read: the bytes back (ours: into the block's
// vectors; Protocol Buffers: parsed into a message). "reused" keeps the message between
// replies, as a server's pooled buffers or a kept message do; "fresh" makes one per reply.
// Counters: the reply's bytes, bytes per second, heap allocations per reply.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "alloc_count.h"
#include "get_values_protobuf.h"
#include "remote/message_factory.h"
#include "remote/testing/get_values_reply.h"

namespace qz {
namespace {

using qz::testing::AllocationCount;
using qz::testing::FillGetValuesReply;
using qz::testing::MakeGetValuesBlock;
using qz::testing::ReadGetValuesReply;
using qz::testing::TGetValuesBlock;
using qz::testing::WriteGetValuesReply;
using tavrelo::bench::GetValuesReply;

class TAllocations {
 public:
  TAllocations() : fBefore(AllocationCount()) {}
  void Report(benchmark::State& state, int64_t replyBytes) const {
    state.counters["allocs/reply"] = benchmark::Counter(
        static_cast<double>(AllocationCount() - fBefore), benchmark::Counter::kAvgIterations);
    state.counters["bytes/reply"] = static_cast<double>(replyBytes);
    state.SetBytesProcessed(state.iterations() * replyBytes);
    state.SetItemsProcessed(state.iterations());
  }

 private:
  int64_t fBefore;
};

void BM_CodecGetValuesReplyWrite(benchmark::State& state) {
  Ref<TQZBinaryMessage> factory = Make<TQZBinaryMessage>();
  const TGetValuesBlock block = MakeGetValuesBlock();
  int32_t size = 0;
  const TAllocations allocations;
  for (auto _ : state) {
    Ref<TQZMessageDynamicData> m = factory->GetMessageData();
    WriteGetValuesReply(*m, block);
    size = m->DataSize();
    benchmark::DoNotOptimize(m->Data());
  }
  allocations.Report(state, size);
}
BENCHMARK(BM_CodecGetValuesReplyWrite);

void BM_CodecGetValuesReplyRead(benchmark::State& state) {
  Ref<TQZMessageDynamicData> reply = NewMessageData();
  WriteGetValuesReply(*reply, MakeGetValuesBlock());
  Ref<TQZMessageDynamicData> m = NewMessageData();
  m->AssignReceived(reply->Data(), reply->DataSize());
  m->set_StaticDataSize(qz::testing::kGetValuesStaticSize);
  TGetValuesBlock block;
  ReadGetValuesReply(*m, block);  // warm: the vectors keep their room
  const TAllocations allocations;
  for (auto _ : state) {
    ReadGetValuesReply(*m, block);
    benchmark::DoNotOptimize(block.Strings.data());
  }
  allocations.Report(state, m->DataSize());
}
BENCHMARK(BM_CodecGetValuesReplyRead);

void BM_ProtobufGetValuesReplyWrite(benchmark::State& state) {
  const bool fresh = state.range(0) != 0;
  const TGetValuesBlock block = MakeGetValuesBlock();
  GetValuesReply kept;
  std::string bytes;
  const TAllocations allocations;
  for (auto _ : state) {
    std::unique_ptr<GetValuesReply> made;
    GetValuesReply& reply = fresh ? *(made = std::make_unique<GetValuesReply>()) : kept;
    FillGetValuesReply(block, reply);
    if (fresh) {
      bytes = reply.SerializeAsString();
    } else {
      bytes.resize(reply.ByteSizeLong());
      reply.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(bytes.data()));
    }
    benchmark::DoNotOptimize(bytes.data());
  }
  allocations.Report(state, static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ProtobufGetValuesReplyWrite)->ArgName("fresh")->Arg(0)->Arg(1);

void BM_ProtobufGetValuesReplyRead(benchmark::State& state) {
  const bool fresh = state.range(0) != 0;
  GetValuesReply source;
  FillGetValuesReply(MakeGetValuesBlock(), source);
  const std::string bytes = source.SerializeAsString();
  GetValuesReply kept;
  if (!kept.ParseFromString(bytes)) state.SkipWithError("the reply does not parse");
  const TAllocations allocations;
  for (auto _ : state) {
    std::unique_ptr<GetValuesReply> made;
    GetValuesReply& reply = fresh ? *(made = std::make_unique<GetValuesReply>()) : kept;
    if (!reply.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
      state.SkipWithError("the reply does not parse");
      break;
    }
    benchmark::DoNotOptimize(reply.strings_size());
  }
  allocations.Report(state, static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ProtobufGetValuesReplyRead)->ArgName("fresh")->Arg(0)->Arg(1);

}  // namespace
}  // namespace qz
