// Keep-alive GETs of the REST request sending against a loopback server in the process: one
// prepared sending object, one request per iteration (requests per second).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <thread>

#include "core/base/modules.h"
#include "nodes/io/io_module.h"
#include "nodes/io/rest_send.h"

namespace qz {
namespace {

class TLoopback {
 public:
  TLoopback() {
    fServer.Get("/get", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"ok\":true,\"n\":12345}", "application/json");
    });
    fServer.set_tcp_nodelay(true);  // the answer's two writes go out at once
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

void BM_RESTSendKeepAliveGets(benchmark::State& state) {
  static const bool init = [] {
    InitializeModules();
    RegisterNodesIoModule();
    return true;
  }();
  (void)init;
  TLoopback server;
  Ref<TQZRESTClientConnection> connection = Make<TQZRESTClientConnection>(nullptr);
  connection->set_URL("http://127.0.0.1:" + std::to_string(server.Port()) + "/get");
  TQZRESTSend send;
  send.Prepare(*connection);
  const std::vector<std::pair<std::string, std::string>> query = {{"row", "1"}};
  for (auto _ : state) {
    send.Execute(query, std::nullopt);
    benchmark::DoNotOptimize(send.GetResponseText());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RESTSendKeepAliveGets)
    ->Iterations(10000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qz
