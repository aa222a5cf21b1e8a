// The local server as the page's session host serves it: the page's connect sequence asks for
// the main object and creates its session through the generated proxies; the server's work for
// a session runs on the page session's thread while there is one.
#include "desktop/local_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <utility>

#include "core/testing/error_of.h"
#include "remote/proxy_table.h"
#include "remote/remote_module.h"
#include "remote/session_intf_ids.h"
#include "remote/testing/session_testing.h"
#include "server/server_intf_ids.h"
#include "server/server_session.h"
#include "storage/testing/temp_folder.h"

namespace qz {

void RegisterGeneratedRemoteProxies();

namespace desktop {
namespace {

struct LocalServerTest : ::testing::Test {
  static void SetUpTestSuite() {
    RegisterRemoteModule();
    RegisterGeneratedRemoteProxies();
  }
  LocalServerTest() {
    Server = StartLocalServer(Dir.Path() + "/");
    Link.Server.SetInvokerFactory(nullptr);
    Link.Client.SetInvokerFactory(nullptr);
    Link.Server.SetProxyProvider(&ServerProxies);
    Link.Client.SetProxyProvider(&ClientProxies);
    Served = ServeLocalServer(Link.Server, *Server, [this] { return PageSession; });
  }
  ~LocalServerTest() override {
    Link.ClientSession->Close();
    Link.ServerSession->Close();
    PageSession = nullptr;
    Served.reset();
    Server.reset();
  }

  // The page's connect sequence: the main object, then its proxy.
  Ref<IQZLocalOrmelinServer> Connect() {
    const TQZRemoteObjectRef main =
        Link.ClientSession->RequestMainObject(IQZLocalOrmelinServer::IID);
    Ref<IUnknown> u = ClientProxies.GetObjectProxy(*Link.ClientSession, main.OwnerID, main.ObjectID,
                                                   IQZLocalOrmelinServer_InterfaceID);
    return Ref<IQZLocalOrmelinServer>::Adopt(static_cast<IQZLocalOrmelinServer*>(u.detach()));
  }

  qz::testing::TTempFolder Dir;
  std::unique_ptr<TQZOrmelinServer> Server;
  TQZProxyTable ServerProxies;
  TQZProxyTable ClientProxies;
  qz::testing::TSessionLink Link;
  Ref<TQZSession> PageSession;
  std::unique_ptr<TQZServedLocalServer> Served;
};

// One server per process: its start-up takes the component settings.
TEST_F(LocalServerTest, ThePageCreatesNumberedSessionsThroughTheMainObject) {
  Ref<IQZLocalOrmelinServer> remote = Connect();
  ASSERT_TRUE(remote);
  Ref<IQZLocalOrmelinServerSession> first, second;
  remote->CreateSession(first);
  remote->CreateSession(second);
  ASSERT_TRUE(first && second);
  const std::vector<Ref<TQZOrmelinServerSession>> sessions = Server->Sessions().List();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0]->Number(), 1);
  EXPECT_EQ(sessions[1]->Number(), 2);
  EXPECT_EQ(first->get_Guid(), sessions[0]->get_Guid());
  EXPECT_TRUE(first->get_LocalMode());
  EXPECT_EQ(first->get_CurrentUser()->get_Name(), Server->LocalUserName());

  // The server's work for a session runs on the page session's thread while there is one; no
  // page session yet (or no more): refused, so the auto-save tells its failure.
  const Ref<TQZOrmelinServerSession> own = sessions[0];
  EXPECT_FALSE(Server->Sessions().QueueInSessionThread(*own, [] {}));
  PageSession = Link.ServerSession;
  std::atomic<bool> onThread{false};
  TQZSession* page = Link.ServerSession.get();
  std::promise<void> ran;
  EXPECT_TRUE(Server->Sessions().QueueInSessionThread(*own, [&] {
    onThread = page->OnSessionThread();
    ran.set_value();
  }));
  ran.get_future().wait();
  EXPECT_TRUE(onThread);
  PageSession = nullptr;
  EXPECT_FALSE(Server->Sessions().QueueInSessionThread(*own, [] {}));
  first = nullptr;
  second = nullptr;
  remote = nullptr;
}

void OtherRpcHandler(const Exception&) {}

// Serving installs the server's filter of remote exceptions (a second handler is refused while
// it is served, and taken once it is not) and gives the host's sessions the idle time-outs of
// the server's settings, also when they change.
TEST_F(LocalServerTest, TheHostGetsTheServersExceptionFilterAndIdleTimeouts) {
  EXPECT_EQ(
      qz::testing::ErrorOf([&] { Link.Server.RegisterRpcExceptionDelegate(&OtherRpcHandler); }),
      "Another RPC exception handler already registered");
  EXPECT_FALSE(Link.ServerSession->Locked());
  Server->Settings()->set_IdleLockTimeout(0);  // locks at once
  EXPECT_TRUE(qz::testing::Eventually([&] { return Link.ServerSession->Locked(); }));
  Served.reset();
  Server->Settings()->set_IdleLockTimeout(-1);  // no longer told to the host
  EXPECT_EQ(
      qz::testing::ErrorOf([&] { Link.Server.RegisterRpcExceptionDelegate(&OtherRpcHandler); }),
      qz::testing::kNoError);
  Link.Server.RegisterRpcExceptionDelegate(nullptr);
}

// The page unlocks its session through the second main object: while the idle lock holds, the
// session refuses the page's calls, but UnLock passes and lifts it.
TEST_F(LocalServerTest, ThePageUnlocksItsSessionThroughTheUnlockMainObject) {
  PageSession = Link.ServerSession;
  Ref<IQZLocalOrmelinServer> remote = Connect();
  const TQZRemoteObjectRef ref =
      Link.ClientSession->RequestMainObject(IQZRemoteOrmelinServerSession::IID);
  Ref<IUnknown> u = ClientProxies.GetObjectProxy(*Link.ClientSession, ref.OwnerID, ref.ObjectID,
                                                 IQZRemoteOrmelinServerSession_InterfaceID);
  ASSERT_TRUE(u);
  Ref<IQZRemoteOrmelinServerSession> unlock = Ref<IQZRemoteOrmelinServerSession>::Adopt(
      static_cast<IQZRemoteOrmelinServerSession*>(u.detach()));
  Server->Settings()->set_IdleLockTimeout(0);  // locks at once
  ASSERT_TRUE(qz::testing::Eventually([&] { return Link.ServerSession->Locked(); }));
  Server->Settings()->set_IdleLockTimeout(-1);  // and not again after the unlock
  Ref<IQZLocalOrmelinServerSession> session;
  EXPECT_EQ(qz::testing::ErrorOf([&] { remote->CreateSession(session); }),
            "Failed to perform the operation because the session is locked");
  unlock->UnLock();
  EXPECT_FALSE(Link.ServerSession->Locked());
  remote->CreateSession(session);
  EXPECT_TRUE(session);
  session = nullptr;
  unlock = nullptr;
  remote = nullptr;
}

}  // namespace
}  // namespace desktop
}  // namespace qz
