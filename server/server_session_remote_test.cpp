// The local server and its sessions as the web client reaches them: the generated proxies
// over an in-process session, the server's main object serving CreateSession on the session
// thread.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <utility>

#include "core/testing/error_of.h"
#include "core/values/value_convert.h"
#include "remote/proxy_table.h"
#include "remote/remote_module.h"
#include "server/package.h"
#include "server/server.h"
#include "server/server_intf_ids.h"
#include "server/server_session.h"
#include "server/testing/remote_server_session.h"
#include "server/trusted_exec.h"

namespace qz {

namespace {

namespace fs = std::filesystem;
using testing::ErrorOf;

using RemoteServerSession = testing::RemoteServerSessionFixture;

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

// The client's subscriber of database logins: counts the requests it is given.
class TClientLoginSink : public TQZImplements<TQZInterfacedObject, IQZDatabaseLoginDelegate> {
  QZ_CLASS(TClientLoginSink, TQZInterfacedObject)

 public:
  void Invoke(IQZDatabaseLogin* login) override {
    if (login) ++Calls;
  }
  std::atomic<int> Calls{0};
};

class TServerLogin : public TQZImplements<TQZInterfacedObject, IQZDatabaseLogin> {
  QZ_CLASS(TServerLogin, TQZInterfacedObject)

 public:
  Ref<IQZConnectionVendor> get_Vendor() override { return nullptr; }
  std::string get_DatabaseTag() override { return "Sales"; }
  std::string get_DatabasePath() override { return ""; }
  std::string get_UserName() override { return ""; }
  bool HasUserName() override { return true; }
  void Login(std::string_view, std::string_view) override { ++Logins; }
  void LoginIgnore() override { ++Ignores; }
  std::atomic<int> Logins{0};
  std::atomic<int> Ignores{0};
};

// The client subscribes through the proxies of the session's database-login point; a prompt
// of the session's work reaches it instead of being ignored.
TEST_F(RemoteServerSession, TheClientHearsOfDatabaseLogins) {
  Ref<IQZLocalOrmelinServerSession> session;
  Remote->CreateSession(session);
  ASSERT_TRUE(session);
  const auto promptOnSessionThread = [this] {
    auto login = Make<TServerLogin>();
    std::promise<void> done;
    EXPECT_TRUE(Link.ServerSession->RunInSessionThread([&] {
      PromptDatabaseLogin(static_cast<IQZDatabaseLogin*>(login.get()));
      done.set_value();
    }));
    done.get_future().get();
    return login;
  };
  EXPECT_EQ(promptOnSessionThread()->Ignores.load(), 1);  // nobody subscribed
  Ref<IQZDelegateConnectionPoint> point = session->get_OnDatabaseLoginPrompt();
  ASSERT_TRUE(point);
  Ref<IQZDatabaseLoginDelegateConnectionPoint> typed =
      point.As<IQZDatabaseLoginDelegateConnectionPoint>();
  ASSERT_TRUE(typed);
  auto sink = Make<TClientLoginSink>();
  Ref<IQZDelegateConnectionCookie> cookie =
      typed->Advise(static_cast<IQZDatabaseLoginDelegate*>(sink.get()));
  ASSERT_TRUE(cookie);
  Ref<TServerLogin> login = promptOnSessionThread();
  EXPECT_TRUE(testing::Eventually([&] { return sink->Calls.load() == 1; }));
  EXPECT_EQ(login->Ignores.load(), 0);
}

// The drafts of a session, held with one use each (no files).
class TDraftPackages : public TQZSessionPackages {
 public:
  explicit TDraftPackages(TQZOrmelinServer& server) : fServer(server) {}
  ~TDraftPackages() override {
    for (TQZModelPackage* p : fHeld) p->ReleasePackageRef();
  }
  std::vector<TQZSessionPackageInfo> OwnPackages() override {
    std::vector<TQZSessionPackageInfo> own;
    for (TQZModelPackage* p : fHeld) {
      TQZSessionPackageInfo info;
      info.Package = ObjectToIUnknown(p);
      info.Name = p->GetPackageName();
      own.push_back(std::move(info));
    }
    return own;
  }
  void ClosePackage(IUnknown*) override {}
  void AddDraft(TQZModelPackage* package) override {
    package->AddPackageRef();  // its scope already lies under the server's
    fHeld.push_back(package);
  }
  Ref<IQZModelPackage> OpenPackage(const std::string&, bool, bool, bool) override {
    return nullptr;
  }
  void SavePackage(TQZModelPackage*, const std::string&) override {}

 private:
  TQZOrmelinServer& fServer;
  std::vector<TQZModelPackage*> fHeld;
};

// The user's word for a package reaches the session through the proxies: a draft whose trust
// could not be recorded is trusted once the record can be written; a call without a package
// comes back with the session's error.
TEST_F(RemoteServerSession, TheClientTrustsAPackage) {
  Server->Sessions().Options().Packages = [this](TQZOrmelinServerSession&) {
    return std::make_unique<TDraftPackages>(*Server);
  };
  Ref<IQZLocalOrmelinServerSession> session;
  Remote->CreateSession(session);
  ASSERT_TRUE(session);
  ASSERT_TRUE(Server->TrustedExec());
  const fs::path record = Server->TrustedExec()->Record().FileName();
  fs::create_directories(record);  // the record cannot be replaced: the draft is not trusted
  Ref<IQZModelPackage> draft = session->CreatePackage();
  ASSERT_TRUE(draft);
  const std::vector<Ref<TQZOrmelinServerSession>> sessions = Server->Sessions().List();
  ASSERT_EQ(sessions.size(), 1u);
  const std::vector<TQZSessionPackageInfo> own = sessions[0]->GetPackages();
  ASSERT_EQ(own.size(), 1u);
  TQZModelPackage* model = PackageOfInterface(own[0].Package.get());
  ASSERT_TRUE(model);
  EXPECT_FALSE(Server->TrustedExec()->IsTrusted(model));
  EXPECT_NE(ErrorOf([&] {
              session->TrustPackage(draft.get());
            }).find("Cannot write the trusted packages record"),
            std::string::npos);
  EXPECT_FALSE(Server->TrustedExec()->IsTrusted(model));

  fs::remove_all(record);
  session->TrustPackage(draft.get());
  EXPECT_TRUE(Server->TrustedExec()->IsTrusted(model));
  EXPECT_TRUE(fs::is_regular_file(record));
  EXPECT_EQ(ErrorOf([&] { session->TrustPackage(nullptr); }),
            "APackage parameter of TQZOrmelinServerSession.TrustPackage method must be "
            "initialized");
}

// A client of a restricted package does not find its hidden variables in any list it reads:
// not counted, not at a position, not by name, not in a substitution. The set itself keeps and
// reports them, and a list change stays refused.
TEST_F(RemoteServerSession, ARestrictedPackageShowsItsClientNoHiddenVariable) {
  Server->Sessions().Options().Packages = [this](TQZOrmelinServerSession&) {
    return std::make_unique<TDraftPackages>(*Server);
  };
  Ref<IQZLocalOrmelinServerSession> session;
  Remote->CreateSession(session);
  ASSERT_TRUE(session);
  Ref<IQZModelPackage> draft = session->CreatePackage();
  ASSERT_TRUE(draft);
  const std::vector<Ref<TQZOrmelinServerSession>> sessions = Server->Sessions().List();
  ASSERT_EQ(sessions.size(), 1u);
  TQZModelPackage* model = PackageOfInterface(sessions[0]->GetPackages().at(0).Package.get());
  ASSERT_TRUE(model);
  TQZPackageEditableVariables* vars = model->Variables();
  vars->Edit();
  for (const char* name : {"secret", "open", "fixed"}) {
    TQZPackageEditableVariable* v = vars->PackageItems()->AddPackageVariableInternal();
    v->SetName(name);
    v->SetDataType(dtString);
    v->SetAsString(std::string(name) + "!");
    if (v->Name() == "secret") v->SetHidden(true);
    if (v->Name() == "fixed") v->SetReadonly(true);
  }
  vars->Post();
  if (!vars->Active()) vars->Open();

  Ref<IQZPackageEditableVariables> remote = draft->get_Variables();
  ASSERT_TRUE(remote);
  Ref<IQZPackageEditableVariableItems> items = remote->GetPackageElements();
  Ref<IQZVariableItems> elements = remote->get_Elements();
  ASSERT_TRUE(items && elements);
  const struct {
    bool Restricted;
    std::vector<std::string> Names;
    std::string Substituted;
    int32_t FixedAt;
  } cases[] = {
      {false, {"secret", "open", "fixed"}, "secret! open!", 2},
      {true, {"open", "fixed"}, "%secret% open!", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Restricted);
    vars->SetRestricted(c.Restricted);
    EXPECT_EQ(remote->get_Restricted(), c.Restricted);
    std::vector<std::string> bySet, byItems, byElements;
    for (int32_t i = 0; i < remote->get_Count(); ++i)
      bySet.push_back(remote->PackageVariableAt(i)->get_Name());
    for (int32_t i = 0; i < items->get_Count(); ++i)
      byItems.push_back(items->PackageVariableItemAt(i)->get_Name());
    for (int32_t i = 0; i < elements->get_Count(); ++i)
      byElements.push_back(elements->VariableItemAt(i)->get_Name());
    EXPECT_EQ(bySet, c.Names);
    EXPECT_EQ(byItems, c.Names);
    EXPECT_EQ(byElements, c.Names);
    EXPECT_EQ(static_cast<bool>(items->FindVariableItem("secret")), !c.Restricted);
    EXPECT_EQ(static_cast<bool>(elements->FindVariableItem("secret")), !c.Restricted);
    EXPECT_EQ(items->Exists("secret"), !c.Restricted);
    EXPECT_EQ(items->IndexByName("fixed"), c.FixedAt);
    EXPECT_EQ(VarToStr(remote->Values(c.FixedAt)), "fixed!");
    EXPECT_EQ(remote->Substitute("%secret% %open%"), c.Substituted);
    // A variable the client sees does not lead it to the hidden ones through its own list.
    Ref<IQZEditableVariable> open = items->FindEditableVariable("open");
    ASSERT_TRUE(open);
    const int32_t shown = static_cast<int32_t>(c.Names.size());
    EXPECT_EQ(open->GetVariableItems()->get_Count(), shown);
    EXPECT_EQ(static_cast<bool>(open->GetVariableItems()->FindVariableItem("secret")),
              !c.Restricted);
    EXPECT_EQ(static_cast<bool>(open->GetVariableInfos()->FindVariableInfo("secret")),
              !c.Restricted);
    EXPECT_EQ(open->get_Collection()->get_Count(), shown);
    EXPECT_EQ(open->get_Collection()->Exists("secret"), !c.Restricted);
    EXPECT_EQ(open->GetNamedParent()->IndexByName("fixed"), c.FixedAt);
    EXPECT_EQ(open->GetItemParent()->get_Count(), shown);
    EXPECT_EQ(open->GetVariableItems()->Substitute("%secret% %open%"), c.Substituted);
  }
  // Restricted: a hidden name is not found, a position past the shown ones is out of bounds,
  // and the list does not change.
  EXPECT_EQ(ErrorOf([&] { items->VariableItemByName("secret"); }),
            "Variable with \"secret\" name not found");
  EXPECT_EQ(ErrorOf([&] { remote->PackageVariableAt(2); }), "List index (2) out of bounds");
  EXPECT_EQ(ErrorOf([&] { items->AddPackageVariable(); }), "Variable list change forbidden");
  EXPECT_EQ(ErrorOf([&] { items->Delete(0); }), "Variable list change forbidden");
  EXPECT_EQ(vars->Count(), 3);
  auto* secret = dynamic_cast<TQZPackageEditableVariable*>(vars->Items()->FindVariable("secret"));
  ASSERT_TRUE(secret);
  EXPECT_TRUE(secret->Hidden());
  EXPECT_EQ(secret->get_AsString(), "secret!");
  vars->SetRestricted(false);
}

// The session answers as its own backup manager, which keeps nothing: no list, deletes that
// change nothing, restores that give no packages.
TEST_F(RemoteServerSession, TheSessionsBackupManagerKeepsNoBackups) {
  Ref<IQZLocalOrmelinServerSession> session;
  Remote->CreateSession(session);
  ASSERT_TRUE(session);
  Ref<IQZOrmelinServerSessionBackupManager> backups = session->get_SessionBackupManager();
  ASSERT_TRUE(backups);
  EXPECT_FALSE(backups->GetSessionsList());
  const TGUID id = session->get_Guid();
  backups->DeleteSessionBackup(id);
  backups->DeletePackageBackups(id);
  EXPECT_TRUE(backups->RestoreSessionBackup(id).empty());
  EXPECT_TRUE(backups->RestorePackageBackups(id).empty());
  EXPECT_EQ(Server->Sessions().List().size(), 1u);
}

}  // namespace
}  // namespace qz
