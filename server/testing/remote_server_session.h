// The local server as the web client reaches it: the generated proxies over an in-process
// session, the server's main object serving CreateSession on the session thread, the server's
// own session work run on that thread as the desktop host runs it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "remote/proxy_table.h"
#include "remote/remote_module.h"
#include "remote/testing/session_testing.h"
#include "server/server.h"
#include "server/server_intf_ids.h"
#include "server/server_session.h"

namespace qz {

void RegisterGeneratedRemoteProxies();

namespace testing {

struct RemoteServerSessionFixture : ::testing::Test {
  static void SetUpTestSuite() {
    RegisterRemoteModule();
    RegisterGeneratedRemoteProxies();
  }
  RemoteServerSessionFixture() {
    namespace fs = std::filesystem;
    Dir = fs::temp_directory_path() /
          ("tavrelo_remote_session_" + std::to_string(std::random_device{}()));
    fs::create_directories(Dir);
    TQZOrmelinServerOptions options;
    options.WorkFolder = Dir.string();
    options.LocalUserName = "tester";
    options.SaveDelayMs = 60000;
    options.StartMemoryLog = false;
    options.ConfigurableComponents = [] { return std::vector<TGUID>{}; };
    Server = TQZOrmelinServer::Create(std::move(options));
    // The desktop host's procedure: the remote session's own thread.
    Server->Sessions().SetHostProcedure(
        [this](TQZOrmelinServerSession&, std::function<void()> proc) {
          return Link.ServerSession->RunInSessionThread(std::move(proc));
        });
    Link.Server.SetInvokerFactory(nullptr);
    Link.Client.SetInvokerFactory(nullptr);
    Link.Server.SetProxyProvider(&ServerProxies);
    Link.Client.SetProxyProvider(&ClientProxies);
    Link.Server.RegisterMainObject(Ref<IUnknown>(Server->Sessions().LocalServer().get()),
                                   IQZLocalOrmelinServer::IID, IQZLocalOrmelinServer_InterfaceID);
    const TQZRemoteObjectRef main =
        Link.ClientSession->RequestMainObject(IQZLocalOrmelinServer::IID);
    Ref<IUnknown> u = ClientProxies.GetObjectProxy(*Link.ClientSession, main.OwnerID, main.ObjectID,
                                                   IQZLocalOrmelinServer_InterfaceID);
    Remote = Ref<IQZLocalOrmelinServer>::Adopt(static_cast<IQZLocalOrmelinServer*>(u.detach()));
  }
  ~RemoteServerSessionFixture() override {
    Remote = nullptr;
    Link.ClientSession->Close();
    Link.ServerSession->Close();
    Server.reset();
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }

  std::filesystem::path Dir;
  std::unique_ptr<TQZOrmelinServer> Server;
  TQZProxyTable ServerProxies;
  TQZProxyTable ClientProxies;
  TSessionLink Link;
  Ref<IQZLocalOrmelinServer> Remote;
};

}  // namespace testing
}  // namespace qz
