// The server settings as a client sees them: the session's wrapper behind the generated
// invoker, reached through the generated proxy over an in-process session.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>

#include "core/errors/except_utils.h"
#include "core/testing/error_of.h"
#include "remote/proxy_table.h"
#include "remote/remote_module.h"
#include "remote/testing/session_testing.h"
#include "server/server_intf_ids.h"
#include "server/server_settings.h"

namespace qz {

// Declared outside the unnamed namespace below: inside it, this would name a different function
// with internal linkage, and the call would not link.
void RegisterGeneratedRemoteProxies();

namespace {

using qz::testing::ErrorOf;

// A call on Remote travels from the client session to the server session and reaches Wrapper,
// which asks the controller for permission and for the settings object. Settings is that same
// object, so a test can write through Remote and read the result directly, without the check.
struct RemoteServerSettings : ::testing::Test {
  static void SetUpTestSuite() {
    RegisterRemoteModule();
    RegisterGeneratedRemoteProxies();
  }
  RemoteServerSettings() {
    Settings = Make<TQZOrmelinServerSettings>();
    Settings->SetDefaults();
    TQZServerSettingsController controller;
    // Admin is read through this on each check, so a test can withdraw the right after the
    // connection is made.
    controller.CheckAdministrator = [this] {
      if (!Admin.load()) CreateError("Access denied")->Raise();
    };
    controller.GetServerSettings = [this] {
      return Ref<IQZOrmelinServerSettings>(static_cast<IQZOrmelinServerSettings*>(Settings.get()));
    };
    Wrapper = Make<TQZOrmelinServerSettingsWrapper>(std::move(controller));
    Link.Server.SetInvokerFactory(nullptr);
    Link.Client.SetInvokerFactory(nullptr);
    Link.Server.SetProxyProvider(&ServerProxies);
    Link.Client.SetProxyProvider(&ClientProxies);
    Link.Server.RegisterMainObject(
        Ref<IUnknown>(static_cast<IQZOrmelinServerSettings*>(Wrapper.get())),
        IQZOrmelinServerSettings::IID, IQZOrmelinServerSettings_InterfaceID);
    const TQZRemoteObjectRef main =
        Link.ClientSession->RequestMainObject(IQZOrmelinServerSettings::IID);
    Ref<IUnknown> u = ClientProxies.GetObjectProxy(*Link.ClientSession, main.OwnerID, main.ObjectID,
                                                   IQZOrmelinServerSettings_InterfaceID);
    // detach gives up the reference held by u and Adopt takes it over without adding one, so the
    // proxy's count stays balanced.
    Remote =
        Ref<IQZOrmelinServerSettings>::Adopt(static_cast<IQZOrmelinServerSettings*>(u.detach()));
  }
  // The proxy goes first, so that its release still finds an open session.
  ~RemoteServerSettings() override {
    Remote = nullptr;
    Link.ClientSession->Close();
  }

  std::atomic<bool> Admin{true};
  Ref<TQZOrmelinServerSettings> Settings;
  Ref<TQZOrmelinServerSettingsWrapper> Wrapper;
  // Link holds the addresses of both tables. Members are destroyed in reverse order, so the tables
  // must stay declared before Link to outlive it.
  TQZProxyTable ServerProxies;
  TQZProxyTable ClientProxies;
  testing::TSessionLink Link;
  Ref<IQZOrmelinServerSettings> Remote;
};

TEST_F(RemoteServerSettings, ValuesCrossTheWire) {
  ASSERT_TRUE(Remote);
  EXPECT_EQ(Remote->get_SessionBackupDirectory(), "SessionBackup");
  Remote->set_SessionBackupDirectory("/var/backup");
  EXPECT_EQ(Settings->get_SessionBackupDirectory(), "/var/backup");
  Remote->set_FailedLoginCountLimit(3);
  EXPECT_EQ(Remote->get_FailedLoginCountLimit(), 3);
  Remote->set_TraceExceptions(true);
  EXPECT_TRUE(Settings->get_TraceExceptions());
  // The setter raises nothing; the value is dropped and the getter still gives 0.
  Remote->set_RAMLimitKB(4096);  // not supported
  EXPECT_EQ(Remote->get_RAMLimitKB(), 0);
  EXPECT_FALSE(Remote->IsMemLimitSupported());
  const TQZMemoryInfo info = Remote->get_MemoryInfo();
  EXPECT_EQ(info.RAM, Settings->get_MemoryInfo().RAM);
  EXPECT_EQ(info.Limit, 0);
}

// The error raised on the server side must reach the client with its text intact, for reads as
// well as writes. The last check reads Settings directly because Remote would refuse it; 10 is the
// untouched default.
TEST_F(RemoteServerSettings, ANonAdministratorIsRefused) {
  Admin = false;
  EXPECT_EQ(ErrorOf([&] { Remote->set_PackagePoolSize(1); }), "Access denied");
  EXPECT_EQ(ErrorOf([&] { Remote->get_PackagePoolSize(); }), "Access denied");
  EXPECT_EQ(Settings->get_PackagePoolSize(), 10);
}

}  // namespace
}  // namespace qz
