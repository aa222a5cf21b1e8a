#include "nodes/io/connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/core_intf_ids.h"
#include "core/errors/except_utils.h"
#include "core/testing/error_of.h"
#include "core/threads/sync.h"
#include "model/model_intf_ids.h"
#include "nodes/io/connections_intf_ids.h"
#include "nodes/io/testing/connection_fixtures.h"
#include "remote/message_services.h"
#include "remote/remote_invoker.h"
#include "remote/remote_module.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TNotifyCounter;

// A connection that records its steps into a log.
class TLoggingConnection : public TQZConnection {
  QZ_CLASS(TLoggingConnection, TQZConnection)

 public:
  explicit TLoggingConnection(IQZClassVendor* vendor = nullptr) : TQZConnection(vendor) {}
  void SetSetting() { Changed(); }

  std::string Log;
  bool FailConnect = false;
  std::function<void()> OnTest;

 protected:
  void DoConnect() override {
    Log += "C";
    if (FailConnect) CreateError("refused")->Raise();
  }
  void DoDisconnect() override { Log += "D"; }
  void DoTestConnection() override {
    Log += "T";
    if (OnTest) OnTest();
    TQZConnection::DoTestConnection();
  }
  void DoBeginOperation() override { Log += "("; }
  void DoEndOperation() override { Log += ")"; }
};

// A connection that supplies none of the steps.
class TBareConnection : public TQZConnection {
  QZ_CLASS(TBareConnection, TQZConnection)

 public:
  TBareConnection() : TQZConnection(nullptr) {}
};

class Connections : public ::testing::Test {
 protected:
  void Subscribe() {
    fChanges = Make<TNotifyCounter>(&fConn->Log, "!");
    fDisconnects = Make<TNotifyCounter>(&fConn->Log, "d");
    fChangeCookie = fConn->get_OnChange()->Advise(fChanges.get());
    fDisconnectCookie = fConn->get_OnDisconnect()->Advise(fDisconnects.get());
  }
  void TearDown() override {
    fChangeCookie = nullptr;
    fDisconnectCookie = nullptr;
  }

  Ref<TLoggingConnection> fConn = Make<TLoggingConnection>();
  Ref<TNotifyCounter> fChanges, fDisconnects;
  Ref<IQZDelegateConnectionCookie> fChangeCookie, fDisconnectCookie;
};

// The remote method ids the web client calls the connections by.
TEST(ConnectionIds, AreTheSystems) {
  static_assert(IQZConnection_get_Connected_MethodID == 1912);
  EXPECT_EQ(IQZConnectionConfigurator_Connect_MethodID, 1915);
  EXPECT_EQ(IQZConnectionConfigurator_Disconnect_MethodID, 1916);
  EXPECT_EQ(IQZConnectionConfigurator_TestConnection_MethodID, 1917);
  EXPECT_EQ(IQZConnectionConfigurator_TestConnectionAsync_MethodID, 1918);
  EXPECT_EQ(IQZConnectionConfigurator_Verify_MethodID, 1919);
  EXPECT_EQ(IQZConnectionConfigurator_get_OperationBrackets_MethodID, 1920);
  EXPECT_EQ(IQZXSDFilesConnectionConfigurator_ReloadFilesAsync_MethodID, 4543);
  EXPECT_EQ(IQZFileConnectionVendor_get_ClassFactory_MethodID, 4192);
  EXPECT_EQ(IQZRESTClientConnectionVendor_get_ClassFactory_MethodID, 4625);
}

// A session that keeps what an invoker exports and counts its replies.
class TExportingSession final : public TQZInvokerSession {
 public:
  TQZRemoteObjectRef GetRemoteObjectId(IUnknown* obj, int32_t interfaceId, bool) override {
    Exported = Ref<IUnknown>(obj);
    ExportedAs = interfaceId;
    return obj ? TQZRemoteObjectRef{1, 0x40000007} : NullRemoteObject;
  }
  Ref<IUnknown> GetObjectProxy(TQZRemoteObjectRef, int32_t) override { return nullptr; }
  Ref<TQZMessageDynamicData> GetDynamicData() override { return NewMessageData(); }
  void SendMessage(TQZMessageDynamicData&) override { ++Replies; }
  int32_t ReleaseInvoker(TQZRemoteInvoker& invoker, int32_t count) override {
    return invoker.SubtractRemoteRefCount(count);
  }
  Ref<IUnknown> Exported;
  int32_t ExportedAs = -1;
  int32_t Replies = 0;
};

// The remote twin of the test answers at once with the work item that runs the test on the
// pool; the item fails as the test does, and the testing flag is cleared either way.
TEST_F(Connections, TheAsyncTestAnswersAWorkItem) {
  RegisterRemoteModule();
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    fConn->Log.clear();
    fConn->OnTest = [fail] {
      if (fail) CreateError("unreachable")->Raise();
    };
    TExportingSession session;
    Owned<TQZRemoteInvoker> invoker(
        CreateRemoteInvoker(Ref<IUnknown>(static_cast<IQZConnectionConfigurator*>(fConn.get())),
                            IQZConnectionConfigurator_InterfaceID));
    Ref<TQZMessageDynamicData> request = NewMessageData();
    request->set_StaticDataSize(32);
    request->WriteRequestHeader(mtRequest, 1, 0x40000003,
                                IQZConnectionConfigurator_TestConnectionAsync_MethodID);
    request->SetMessageID(5);
    Invoke(*invoker, session, *request);
    EXPECT_EQ(session.Replies, 1);
    EXPECT_EQ(session.ExportedAs, IQZWorkItem_InterfaceID);
    Ref<IQZWorkItem> item = session.Exported ? session.Exported.As<IQZWorkItem>() : nullptr;
    ASSERT_TRUE(item);
    EXPECT_EQ(item->WaitFor(kWaitInfinite), wrSignaled);
    EXPECT_TRUE(item->get_Finished());
    EXPECT_EQ(item->get_Failed(), fail);
    EXPECT_NE(fConn->Log.find('T'), std::string::npos) << fConn->Log;
    EXPECT_FALSE(fConn->Testing());
    invoker->SubtractRemoteRefCount(invoker->RemoteRefCount());
  }
  fConn->OnTest = nullptr;
}

TEST_F(Connections, ConnectAndDisconnectOnlyWhenTheStateChanges) {
  Subscribe();
  fConn->Disconnect();  // not connected: nothing, no notice
  fConn->Connect();
  fConn->Connect();
  EXPECT_TRUE(fConn->get_Connected());
  fConn->Disconnect();
  fConn->Disconnect();
  EXPECT_FALSE(fConn->get_Connected());
  EXPECT_EQ(fConn->Log, "CDd");

  fConn->FailConnect = true;
  EXPECT_EQ(ErrorOf([&] { fConn->Connect(); }), "refused");
  EXPECT_FALSE(fConn->get_Connected());
  Ref<TBareConnection> bare = Make<TBareConnection>();
  EXPECT_NE(ErrorOf([&] { bare->Connect(); }).find("DoConnect"), std::string::npos);
  EXPECT_FALSE(bare->get_Connected());
}

TEST_F(Connections, ASettingChangeDisconnectsThenNotifies) {
  Subscribe();
  fConn->SetSetting();  // disconnected: no disconnect, one change
  EXPECT_EQ(fConn->Log, "!");
  fConn->Log.clear();
  fConn->Connect();
  fConn->SetSetting();
  EXPECT_EQ(fConn->Log, "CDd!");
  EXPECT_FALSE(fConn->get_Connected());
}

TEST_F(Connections, ChangesInsideAnUpdateBracketApplyOnceAtItsOutermostEnd) {
  Subscribe();
  for (bool apply : {true, false}) {
    fConn->Log.clear();
    fConn->Connect();
    Ref<IQZUpdateCookie> outer, inner;
    fConn->BeginUpdate(outer);
    fConn->SetSetting();
    fConn->BeginUpdate(inner);
    fConn->SetSetting();
    fConn->SetSetting();
    fConn->EndUpdate(inner, apply);
    EXPECT_EQ(fConn->Log, "C") << apply;  // nothing before the outermost end
    fConn->EndUpdate(outer, apply);
    EXPECT_EQ(fConn->Log, apply ? "CDd!" : "C") << apply;
    EXPECT_EQ(fConn->UpdateLevel(), 0);
    fConn->Disconnect();
  }
  // A bracket without a change notifies nothing; a cookie dropped without EndUpdate closes its
  // bracket without applying.
  fConn->Log.clear();
  Ref<IQZUpdateCookie> cookie;
  fConn->BeginUpdate(cookie);
  fConn->EndUpdate(cookie, true);
  fConn->BeginUpdate(cookie);
  fConn->SetSetting();
  cookie = nullptr;
  EXPECT_EQ(fConn->UpdateLevel(), 0);
  EXPECT_EQ(fConn->Log, "");
  fConn->SetSetting();  // outside a bracket again: at once
  EXPECT_EQ(fConn->Log, "!");
}

// An EndUpdate without an open bracket changes nothing: no notification, the count stays 0 and
// a later change outside a bracket applies at once (a nil cookie is refused by the cookie's
// check).
TEST_F(Connections, EndUpdateWithoutABracketChangesNothing) {
  Subscribe();
  fConn->Connect();
  fConn->Log.clear();
  Ref<IQZUpdateCookie> none;
  EXPECT_EQ(ErrorOf([&] { fConn->EndUpdate(none, true); }),
            "Attempt to complete the operation with null reference to the updated object Cookie");
  EXPECT_EQ(fConn->Log, "");
  EXPECT_EQ(fConn->UpdateLevel(), 0);
  EXPECT_TRUE(fConn->get_Connected());
  // A cookie whose bracket has ended: the same.
  Ref<IQZUpdateCookie> cookie;
  fConn->BeginUpdate(cookie);
  Ref<IQZUpdateCookie> stale = cookie;
  fConn->EndUpdate(cookie, true);
  ErrorOf([&] { fConn->EndUpdate(stale, true); });
  EXPECT_EQ(fConn->Log, "");
  EXPECT_EQ(fConn->UpdateLevel(), 0);
  fConn->SetSetting();
  EXPECT_EQ(fConn->Log, "Dd!");
}

TEST_F(Connections, TestingOnlyWhenDisconnectedAndOneTestAtATime) {
  fConn->Connect();
  fConn->TestConnection();  // connected counts as tested
  EXPECT_EQ(fConn->Log, "C");
  fConn->Disconnect();

  // A second test while one runs is refused with a warning; the running one goes on.
  std::atomic<bool> entered{false}, release{false};
  fConn->OnTest = [&] {
    entered = true;
    while (!release) std::this_thread::yield();
  };
  std::thread first([&] { fConn->TestConnection(); });
  while (!entered) std::this_thread::yield();
  EXPECT_TRUE(fConn->Testing());
  try {
    fConn->TestConnection();
    ADD_FAILURE() << "no error";
  } catch (const EQZException& e) {
    EXPECT_EQ(e.Message(), "Testing already executing");
    EXPECT_EQ(e.ExceptionType(), etWarning);
  }
  release = true;
  first.join();
  EXPECT_FALSE(fConn->Testing());

  // A failing test clears the flag too.
  fConn->OnTest = [] { CreateError("unreachable")->Raise(); };
  EXPECT_EQ(ErrorOf([&] { fConn->TestConnection(); }), "unreachable");
  EXPECT_FALSE(fConn->Testing());
  EXPECT_FALSE(fConn->get_Connected());
}

TEST_F(Connections, OneOperationBracketAtATime) {
  Ref<IQZOperationBrackets> brackets = fConn->get_OperationBrackets();
  EXPECT_EQ(brackets.get(), fConn->get_OperationBrackets().get());
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  EXPECT_EQ(fConn->Log, "(");
  brackets->EndOperation(cookie);
  EXPECT_EQ(fConn->Log, "()");
}

TEST_F(Connections, TheVendorTheScopeAndDisposal) {
  EXPECT_EQ(fConn->get_Vendor(), nullptr);
  Ref<IQZInterfacesScope> scope = fConn->get_Scope();
  ASSERT_TRUE(scope);
  EXPECT_EQ(scope.get(), fConn->get_Scope().get());
  scope = nullptr;

  // Disposing a connected connection disconnects it once.
  Subscribe();
  fConn->Connect();
  fConn->Dispose();
  EXPECT_EQ(fDisconnects->Count, 1);
  EXPECT_EQ(fConn->Log, "CDd");
}

}  // namespace
}  // namespace qz
