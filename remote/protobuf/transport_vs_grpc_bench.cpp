// Calls of a getter and of the 100 x 10 GetValues reply, 1 and 8 clients: over the in-memory
// transport and over gRPC unary calls (an in-process channel and loopback TCP), in one program
// with one allocation count (alloc_count.c).
//
// In-memory transport: each client thread has its own transport, served by a thread standing
// for its session (as remote/memory_transport_bench.cpp). The getter sends a 32-byte request
// and gets a 28-byte reply (both padded to 60); GetValues sends a 40-byte request, the server
// codes the reply from the block per call and the client reads it back into a block.
// gRPC: one synchronous server; each client thread has its own channel and stub. The server
// fills the reply from the block per call; gRPC serialises and parses it.
// Counters: calls/s, bytes per second (request and reply frames or messages), and per call the
// heap allocations and the CPU time of the whole process (client, server and transport threads).
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <ctime>
#include <memory>
#include <string>

#include "alloc_count.h"
#include "get_values.grpc.pb.h"
#include "get_values_protobuf.h"
#include "remote/memory_transport.h"
#include "remote/message_factory.h"
#include "remote/remote_module.h"
#include "remote/testing/get_values_reply.h"
#include "remote/testing/memory_round_trip.h"

namespace qz {
namespace {

using qz::testing::AllocationCount;
using qz::testing::FillGetValuesReply;
using qz::testing::MakeGetValuesBlock;
using qz::testing::ReadGetValuesReply;
using qz::testing::TGetValuesBlock;
using qz::testing::WriteGetValuesReply;
namespace pb = tavrelo::bench;

// Counts the whole process's allocations and CPU time (every thread's: client, server and
// transport threads) between the first iteration and the end of the run; thread 0 reports them
// per call (the other threads' setup and teardown stay out).
class TCallCounters {
 public:
  void Start(benchmark::State& state) {
    if (state.thread_index() == 0 && !fStarted) {
      fBefore = AllocationCount();
      fCpuBefore = ProcessCpuSeconds();
    }
    fStarted = true;
  }
  void Report(benchmark::State& state, int64_t bytes) const {
    if (state.thread_index() == 0) {
      state.counters["allocs/call"] = benchmark::Counter(
          static_cast<double>(AllocationCount() - fBefore), benchmark::Counter::kAvgIterations);
      state.counters["cpu_us/call"] = benchmark::Counter((ProcessCpuSeconds() - fCpuBefore) * 1e6,
                                                         benchmark::Counter::kAvgIterations);
    }
    state.counters["calls/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
  }

 private:
  static double ProcessCpuSeconds() noexcept {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }

  int64_t fBefore = 0;
  double fCpuBefore = 0;
  bool fStarted = false;
};

// ---- The in-memory transport

// The in-memory round trip with the reply coded from the block per call (coded), or replySize
// bytes as they are.
class TMemoryClient {
 public:
  TMemoryClient(size_t requestSize, int32_t replySize, bool coded)
      : fRoundTrip(requestSize, coded ? CodedReply() : qz::testing::FixedMemoryReply(replySize)),
        fMessage(NewMessageData()) {}

  // One call; answers the bytes moved (both frames).
  int64_t Call() {
    return static_cast<int64_t>(fRoundTrip.RequestFrameSize()) + 4 + fRoundTrip.Call();
  }
  // One GetValues call whose reply is read into the block.
  int64_t CallGetValues() {
    const int32_t length = fRoundTrip.Call();
    fMessage->AssignReceived(fRoundTrip.Reply(), length);
    fMessage->set_StaticDataSize(qz::testing::kGetValuesStaticSize);
    ReadGetValuesReply(*fMessage, fBlock);
    return static_cast<int64_t>(fRoundTrip.RequestFrameSize()) + 4 + length;
  }

 private:
  static qz::testing::TMemoryReplier CodedReply() {
    return [factory = Make<TQZBinaryMessage>(),
            block = MakeGetValuesBlock()](TQZEmbeddedMessageTransport& transport) {
      Ref<TQZMessageDynamicData> m = factory->GetMessageData();
      WriteGetValuesReply(*m, block);
      transport.SendMessage(m->Data(), m->DataSize(), kRequestChannel);
    };
  }

  qz::testing::TMemoryRoundTrip fRoundTrip;
  Ref<TQZMessageDynamicData> fMessage;
  TGetValuesBlock fBlock;
};

void BM_MemoryTransportGetter(benchmark::State& state) {
  RegisterRemoteModule();
  TMemoryClient client(32, 28, false);
  TCallCounters counters;
  int64_t bytes = 0;
  for (auto _ : state) {
    counters.Start(state);
    bytes += client.Call();
  }
  counters.Report(state, bytes);
}

void BM_MemoryTransportGetValues100x10(benchmark::State& state) {
  RegisterRemoteModule();
  TMemoryClient client(40, 0, true);
  TCallCounters counters;
  int64_t bytes = 0;
  for (auto _ : state) {
    counters.Start(state);
    bytes += client.CallGetValues();
  }
  counters.Report(state, bytes);
}

BENCHMARK(BM_MemoryTransportGetter)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_MemoryTransportGetValues100x10)->Threads(1)->Threads(8)->UseRealTime();

// ---- gRPC

class TDataSourceService final : public pb::CachedDataSource::Service {
 public:
  grpc::Status GetRowCount(grpc::ServerContext*, const pb::GetterRequest*,
                           pb::Int32Reply* reply) override {
    reply->set_value(qz::testing::kGetValuesRows);
    return grpc::Status::OK;
  }
  grpc::Status GetValues(grpc::ServerContext*, const pb::GetValuesRequest*,
                         pb::GetValuesReply* reply) override {
    FillGetValuesReply(fBlock, *reply);
    return grpc::Status::OK;
  }

 private:
  const TGetValuesBlock fBlock = MakeGetValuesBlock();
};

// The server of every gRPC benchmark, started at the first and kept to the end of the program
// (gRPC's own threads may outlive static destruction, so it is never torn down).
struct TGrpcServer {
  TDataSourceService Service;
  std::unique_ptr<grpc::Server> Server;
  int Port = 0;

  TGrpcServer() {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &Port);
    builder.RegisterService(&Service);
    Server = builder.BuildAndStart();
  }
};

TGrpcServer& GrpcServer() {
  static TGrpcServer* const server = new TGrpcServer;
  return *server;
}

enum TGrpcChannel { gcInProcess, gcTcp };

std::shared_ptr<grpc::Channel> NewChannel(TGrpcChannel kind) {
  TGrpcServer& server = GrpcServer();
  grpc::ChannelArguments args;
  if (kind == gcInProcess) return server.Server->InProcessChannel(args);
  // A connection of its own per client.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(server.Port),
                                   grpc::InsecureChannelCredentials(), args);
}

template <class Request, class Reply, class Method>
void GrpcCalls(benchmark::State& state, Request& request, Method method) {
  auto stub = pb::CachedDataSource::NewStub(NewChannel(static_cast<TGrpcChannel>(state.range(0))));
  auto call = [&](Reply& reply) {
    grpc::ClientContext context;
    return ((*stub).*method)(&context, request, &reply);
  };
  Reply reply;
  if (grpc::Status s = call(reply); !s.ok()) {  // connects
    state.SkipWithError(s.error_message().c_str());
    return;
  }
  const int64_t size = static_cast<int64_t>(request.ByteSizeLong() + reply.ByteSizeLong());
  TCallCounters counters;
  for (auto _ : state) {
    counters.Start(state);
    Reply r;
    if (!call(r).ok()) {
      state.SkipWithError("call failed");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  counters.Report(state, state.iterations() * size);
}

void BM_GrpcGetter(benchmark::State& state) {
  pb::GetterRequest request;
  request.set_object(0x40000001);
  request.set_method(303);
  GrpcCalls<pb::GetterRequest, pb::Int32Reply>(state, request,
                                               &pb::CachedDataSource::Stub::GetRowCount);
}

void BM_GrpcGetValues100x10(benchmark::State& state) {
  pb::GetValuesRequest request;
  request.set_object(0x40000001);
  request.set_first_row(0);
  request.set_row_count(qz::testing::kGetValuesRows);
  GrpcCalls<pb::GetValuesRequest, pb::GetValuesReply>(state, request,
                                                      &pb::CachedDataSource::Stub::GetValues);
}

// Argument "tcp": 0 the server's in-process channel, 1 loopback TCP.
BENCHMARK(BM_GrpcGetter)->ArgName("tcp")->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_GrpcGetValues100x10)
    ->ArgName("tcp")
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

}  // namespace
}  // namespace qz
