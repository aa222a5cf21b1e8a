// The 100 x 10 GetValues reply (remote/testing/get_values_reply.h) coded by the remote codec
// and by Protocol Buffers, in one program with one allocation count (alloc_count.c).
//
// Write: the block into a message buffer (ours: a pooled buffer; Protocol Buffers: the message
// filled, then serialised into a kept string). Read: the bytes back (ours: into the block's
// vectors; Protocol Buffers: parsed into a message). "kept" keeps the message between
// replies, as a server's pooled buffers or a kept message do; "new" makes one on the heap per
// reply (as gRPC's synchronous calls do), "arena" one per reply on an arena with a kept block.
// Counters: the reply's bytes, bytes per second, heap allocations per reply.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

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

// Where a Protocol Buffers benchmark's message lives: one kept between replies, a new one on
// the heap per reply, or a new one per reply on an arena whose first block is kept.
enum TMessageKind { mkKept, mkNew, mkArena };

class TProtobufReplies {
 public:
  explicit TProtobufReplies(TMessageKind kind) : fKind(kind) {
    fArenaOptions.initial_block = fArenaBlock.data();
    fArenaOptions.initial_block_size = fArenaBlock.size();
  }
  // Calls use with the message of one reply.
  template <class F>
  void With(F use) {
    switch (fKind) {
      case mkKept:
        use(fKept);
        break;
      case mkNew:
        use(*std::make_unique<GetValuesReply>());
        break;
      case mkArena: {
        google::protobuf::Arena arena(fArenaOptions);
        use(*google::protobuf::Arena::CreateMessage<GetValuesReply>(&arena));
        break;
      }
    }
  }

 private:
  TMessageKind fKind;
  GetValuesReply fKept;
  std::vector<char> fArenaBlock = std::vector<char>(64 * 1024);
  google::protobuf::ArenaOptions fArenaOptions;
};

void BM_ProtobufGetValuesReplyWrite(benchmark::State& state, TMessageKind kind) {
  const TGetValuesBlock block = MakeGetValuesBlock();
  TProtobufReplies replies(kind);
  std::string bytes;
  const TAllocations allocations;
  for (auto _ : state) {
    replies.With([&](GetValuesReply& reply) {
      FillGetValuesReply(block, reply);
      bytes.resize(reply.ByteSizeLong());
      reply.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(bytes.data()));
    });
    benchmark::DoNotOptimize(bytes.data());
  }
  allocations.Report(state, static_cast<int64_t>(bytes.size()));
}
BENCHMARK_CAPTURE(BM_ProtobufGetValuesReplyWrite, kept, mkKept);
BENCHMARK_CAPTURE(BM_ProtobufGetValuesReplyWrite, new, mkNew);
BENCHMARK_CAPTURE(BM_ProtobufGetValuesReplyWrite, arena, mkArena);

void BM_ProtobufGetValuesReplyRead(benchmark::State& state, TMessageKind kind) {
  GetValuesReply source;
  FillGetValuesReply(MakeGetValuesBlock(), source);
  const std::string bytes = source.SerializeAsString();
  TProtobufReplies replies(kind);
  replies.With([&](GetValuesReply& reply) {  // warm: a kept message keeps its room
    if (!reply.ParseFromString(bytes)) state.SkipWithError("the reply does not parse");
  });
  const TAllocations allocations;
  for (auto _ : state) {
    bool parsed = false;
    replies.With([&](GetValuesReply& reply) {
      parsed = reply.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
      benchmark::DoNotOptimize(reply.strings_size());
    });
    if (!parsed) {
      state.SkipWithError("the reply does not parse");
      break;
    }
  }
  allocations.Report(state, static_cast<int64_t>(bytes.size()));
}
BENCHMARK_CAPTURE(BM_ProtobufGetValuesReplyRead, kept, mkKept);
BENCHMARK_CAPTURE(BM_ProtobufGetValuesReplyRead, new, mkNew);
BENCHMARK_CAPTURE(BM_ProtobufGetValuesReplyRead, arena, mkArena);

}  // namespace
}  // namespace qz
