// The local server and its sessions as the web client reaches them: the generated proxies
// over an in-process session, the server's main object serving CreateSession on the session
// thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <utility>

#include "core/testing/error_of.h"
#include "remote/proxy_table.h"
#include "remote/remote_module.h"
#include "remote/testing/session_testing.h"
#include "server/server.h"
#include "server/server_intf_ids.h"
#include "server/server_session.h"

namespace qz {

void RegisterGeneratedRemoteProxies();

namespace {

namespace fs = std::filesystem;

struct RemoteServerSession : ::testing::Test {
  static void SetUpTestSuite() {
    RegisterRemoteModule();
    RegisterGeneratedRemoteProxies();
  }
  RemoteServerSession() {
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
  ~RemoteServerSession() override {
    Remote = nullptr;
    Link.ClientSession->Close();
    Link.ServerSession->Close();
    Server.reset();
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }

  fs::path Dir;
  std::unique_ptr<TQZOrmelinServer> Server;
  TQZProxyTable ServerProxies;
  TQZProxyTable ClientProxies;
  testing::TSessionLink Link;
  Ref<IQZLocalOrmelinServer> Remote;
};

TEST_F(RemoteServerSession, TheClientCreatesItsSession) {
  ASSERT_TRUE(Remote);
  Ref<IQZLocalOrmelinServerSession> session;
  Remote->CreateSession(session);
  ASSERT_TRUE(session);
  const std::vector<Ref<TQZOrmelinServerSession>> sessions = Server->Sessions().List();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(session->get_Guid(), sessions[0]->get_Guid());
  EXPECT_TRUE(session->get_LocalMode());
  EXPECT_EQ(session->get_CurrentUser()->get_Name(), "tester");
  EXPECT_EQ(session->get_PackageAutoSavePeriod(), -1);
  EXPECT_TRUE(session->StopSession(0));
  EXPECT_EQ(session->get_Settings()->get_PackagePoolSize(), 10);
  // The server's session runs work on the remote session's thread.
  EXPECT_TRUE(Server->Sessions().QueueInSessionThread(*sessions[0], [] {}));
  Ref<IQZOrmelinSessionsManager> manager =
      session.As<IQZOrmelinSessionsManagerContainer>()->GetSessionsManager();
  ASSERT_TRUE(manager);
  manager->UpdateSessionInfos();
  EXPECT_EQ(manager->get_Count(), 3);
  EXPECT_EQ(manager->SessionInfo(0)->get_Name(), "tester:1");
}

}  // namespace
}  // namespace qz
