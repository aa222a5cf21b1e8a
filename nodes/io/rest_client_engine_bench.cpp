// The REST request node's run: 10,000 request rows, one keep-alive GET each, through the
// engine's own pass (the row's parameter taken from the request table, the sending object,
// the response text, the status), against a loopback server. The output tables' appends are
// left out (the table's write path has its own benchmark). Requests per second are the items
// per second.
//
// With TAVRELO_BENCH_REST_URL set (e.g. http://127.0.0.1:8089/get) the node asks that server
// instead of the one in the process: bench/rest/run_peers.sh runs the node, Python's
// requests.Session and wrk -c1 -t1 against one outside server.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "core/base/modules.h"
#include "data/table/cached_data_set.h"
#include "nodes/io/io_module.h"
#include "nodes/io/rest_client_engine.h"
#include "nodes/io/rest_connection.h"

namespace qz {
namespace {

constexpr int64_t kRows = 10000;

class TLoopback {
 public:
  TLoopback() {
    fServer.Get("/get", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"ok\":true,\"n\":12345}", "application/json");
    });
    fServer.set_tcp_nodelay(true);
    fPort = fServer.bind_to_any_port("127.0.0.1");
    fThread = std::thread([this] { fServer.listen_after_bind(); });
    while (!fServer.is_running()) std::this_thread::yield();
  }
  ~TLoopback() {
    fServer.stop();
    fThread.join();
  }
  int Port() const { return fPort; }

 private:
  httplib::Server fServer;
  std::thread fThread;
  int fPort = 0;
};

// The node's engine with its two inputs given directly instead of through linked ports.
class TBenchRESTClient : public TQZRESTClient {
  QZ_CLASS(TBenchRESTClient, TQZRESTClient)

 public:
  using TQZRESTClient::TQZRESTClient;
  Ref<IQZConnection> Connection;
  Ref<IQZDataSource> Table;
  Ref<IQZConnection> GetConnection() override { return Connection; }
  Ref<IQZDataSource> RequestTable() override { return Table; }
  void Run() {
    TQZImportContext context;
    ReadData(nullptr, context, nullptr);
  }
};

void BM_RESTNodeKeepAliveGets(benchmark::State& state) {
  static const bool init = [] {
    InitializeModules();
    RegisterNodesIoModule();
    return true;
  }();
  (void)init;
  std::unique_ptr<TLoopback> server;
  std::string url;
  if (const char* outside = std::getenv("TAVRELO_BENCH_REST_URL"); outside && *outside) {
    url = outside;
  } else {
    server = std::make_unique<TLoopback>();
    url = "http://127.0.0.1:" + std::to_string(server->Port()) + "/get";
  }
  Ref<TQZRESTClientConnection> connection = Make<TQZRESTClientConnection>(nullptr);
  connection->set_URL(url);
  TQZGetRequestParamItem* param = connection->Params()->AddParam();
  param->SetName("row");
  param->SetDataType(dtInteger);

  Owned<TQZVariantCachedDataSet> table = NewOwned<TQZVariantCachedDataSet>();
  auto* def = static_cast<TQZColumnDef*>(table->ColumnDefs()->Add());
  def->set_Name("row");
  def->set_DataType(dtInteger);
  {
    Ref<IQZBracketedActivatable> brackets = table->GetOperationBrackets();
    Ref<IQZOperationBracketsCookie> cookie;
    brackets->BeginOperation(cookie);
    table->PrepareRowsCapacity(kRows);
    for (int64_t r = 0; r < kRows; ++r) {
      table->Append();
      table->SetAsInteger(0, r);
      table->Post();
    }
    brackets->EndOperation(cookie);
  }

  Ref<TBenchRESTClient> engine = Make<TBenchRESTClient>(nullptr);
  engine->Connection = Ref<IQZConnection>(static_cast<IQZRESTClientConnection*>(connection.get()));
  engine->Table = Ref<IUnknown>(static_cast<IQZDataSet*>(table.get())).As<IQZDataSource>();
  engine->RequestParamLinks()->AddLink("row", "row");
  for (auto _ : state) engine->Run();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
  DisposeObject(static_cast<IQZRESTClient*>(engine.get()), false);
}
BENCHMARK(BM_RESTNodeKeepAliveGets)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qz
