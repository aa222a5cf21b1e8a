#include "server/server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>

#include "core/log/log.h"
#include "core/registry/prop_manager.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_env.h"
#include "core/testing/scoped_logger.h"
#include "core/text/date_periods.h"
#include "data/extensions/extensions.h"
#include "model/column_extensions.h"
#include "model/control/control_intf.h"
#include "model/model_vendors.h"
#include "nodes/io/connections_intf.h"
#include "nodes/io/exec_cmd_intf.h"
#include "server/server_vendors.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using qz::testing::ErrorOf;
using qz::testing::kNoError;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fSavedIterations = TQZPasswordHash::Iterations();
    TQZPasswordHash::SetIterations(1000);
    fDir = fs::temp_directory_path() /
           ("tavrelo_server_" + std::to_string(std::random_device{}()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(fDir);
  }
  void TearDown() override {
    if (Ref<IQZLogger> logger = GetLogger()) LoggerFlush(logger.get());
    fRestoreLogger.reset();
    std::error_code ec;
    fs::remove_all(fDir, ec);
    TQZPasswordHash::SetIterations(fSavedIterations);
  }

  TQZOrmelinServerOptions Options(uint32_t saveDelayMs = 60000) {
    TQZOrmelinServerOptions options;
    options.WorkFolder = fDir.string();
    options.LocalUserName = "tester";
    options.SaveDelayMs = saveDelayMs;
    options.StartMemoryLog = false;
    // No node kinds' settings unless a test asks for them.
    options.ConfigurableComponents = [] { return std::vector<TGUID>{}; };
    options.OnSaved = [this](std::string_view file) {
      std::lock_guard guard(fSavesLock);
      ++fSaves[std::string(file)];
    };
    return options;
  }
  int Saves(std::string_view file) {
    std::lock_guard guard(fSavesLock);
    return fSaves[std::string(file)];
  }
  std::string LogText() {
    if (Ref<IQZLogger> logger = GetLogger()) LoggerFlush(logger.get());
    return ReadText(fDir / "Logs" / "app.log");
  }

  fs::path fDir;
  std::mutex fSavesLock;
  std::map<std::string, int> fSaves;
  uint32_t fSavedIterations = 0;
  // The server installs its own file logger; the test's logger comes back afterwards.
  std::unique_ptr<ScopedLogger> fRestoreLogger = std::make_unique<ScopedLogger>(GetLogger());
};

TEST_F(ServerTest, EmptyWorkFolderGetsItsFiles) {
  auto server = TQZOrmelinServer::Create(Options());
  for (const char* file : {"Settings.cfg", "Components.cfg", "Log.cfg"})
    EXPECT_TRUE(fs::exists(fDir / file)) << file;
  const std::string settings = ReadText(fDir / "Settings.cfg");
  EXPECT_NE(settings.find("<Settings"), std::string::npos) << settings;
  EXPECT_EQ(settings.find("Directories"), std::string::npos) << settings;
  EXPECT_EQ(settings.find("Security"), std::string::npos) << settings;
  EXPECT_TRUE(fs::is_directory(fDir / "SessionBackup"));
  EXPECT_EQ(server->SessionBackupFolder(), (fDir / "SessionBackup").string());
  TQZOrmelinUser* local = server->Users()->FindUser("tester");
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->IsActiveAdmin());
  EXPECT_EQ(ErrorOf([&] { server->CheckLogin("tester", "", amRun); }), kNoError);
  EXPECT_FALSE(server->IdleHandling());
  Ref<IQZOrmelinServerModelLockHelper> lock;
  ScopeGetObject(server->Scope(), lock);
  EXPECT_EQ(lock.get(), static_cast<IQZOrmelinServerModelLockHelper*>(server->ModelLock()));
  const std::string log = LogText();
  EXPECT_NE(log.find(" started"), std::string::npos) << log;
}

TEST_F(ServerTest, SystemVariablesHoldOnlyAllowedEntries) {
  ScopedEnv allowed("TAVRELO_SERVER_TEST_DIR", "/data");
  ScopedEnv secret("TAVRELO_SERVER_TEST_TOKEN", "s3cr3t");
  auto server = TQZOrmelinServer::Create(Options());
  TQZServiceVariables* vars = server->SystemVariables();
  ASSERT_TRUE(vars->Items()->FindVariable("TAVRELO_SERVER_TEST_DIR"));
  EXPECT_EQ(vars->Items()->FindVariable("TAVRELO_SERVER_TEST_DIR")->get_AsString(), "/data");
  EXPECT_FALSE(vars->Items()->FindVariable("TAVRELO_SERVER_TEST_TOKEN"));
  EXPECT_TRUE(vars->Items()->FindVariable("ProductVersion"));
  Ref<IQZSystemVariables> found;
  ScopeGetObject(server->Scope(), found);
  EXPECT_TRUE(found);
}

TEST_F(ServerTest, DamagedSettingsFailTheStartUp) {
  WriteText(fDir / "Settings.cfg", "<Settings StopTimeout=");
  const std::string error = ErrorOf([&] { TQZOrmelinServer::Create(Options()); });
  EXPECT_NE(error.find("Configuration file loading error"), std::string::npos) << error;
  EXPECT_NE(LogText().find(" fatal "), std::string::npos) << LogText();
}

TEST_F(ServerTest, UncreatableSessionBackupFailsTheStartUp) {
  WriteText(fDir / "blocker", "a file");
  const std::string folder = (fDir / "blocker" / "sub").string();
  WriteText(fDir / "Settings.cfg",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings><Directories SessionBackup=\"" +
                folder + "\"/></Settings>\n");
  EXPECT_EQ(ErrorOf([&] { TQZOrmelinServer::Create(Options()); }),
            "Failed to create \"" + folder + "\" folder");
}

TEST_F(ServerTest, ABurstOfChangesIsWrittenOnceAndAtOnceWhenTheServerGoes) {
  auto server = TQZOrmelinServer::Create(Options());
  const int atStart = Saves("Settings.cfg");  // the missing file was written at once
  EXPECT_EQ(atStart, 1);
  const std::string before = ReadText(fDir / "Settings.cfg");
  for (int i = 1; i <= 10; ++i) server->Settings()->set_PackagePoolSize(10 + i);
  EXPECT_EQ(Saves("Settings.cfg"), atStart);  // the task waits for more changes
  server.reset();                             // released: written at once
  EXPECT_EQ(Saves("Settings.cfg"), atStart + 1);
  EXPECT_NE(ReadText(fDir / "Settings.cfg").find("PackagePoolSize=\"20\""), std::string::npos);
  EXPECT_EQ(ReadText(fDir / "Settings.~cfg"), before);  // the old file stays as the backup
  auto again = TQZOrmelinServer::Create(Options());
  EXPECT_EQ(again->Settings()->get_PackagePoolSize(), 20);
}

TEST_F(ServerTest, ChangesAreLoggedAndTheirFilesWritten) {
  auto server = TQZOrmelinServer::Create(Options());
  server->Settings()->set_PackagePoolSize(4);
  server->LoggerConfigurator()->set_NeedDN(true);
  server.reset();
  EXPECT_NE(ReadText(fDir / "Log.cfg").find("NeedDN=\"true\""), std::string::npos);
  EXPECT_EQ(Saves("Log.cfg"), 2);  // at start-up (missing) and after the change
  const std::string log = LogText();
  EXPECT_NE(log.find("Server parameter \"Package pool size\" changed"), std::string::npos) << log;
  EXPECT_NE(log.find("Server component parameter Logging:\"Resolve domain names\" changed"),
            std::string::npos)
      << log;
}

TEST_F(ServerTest, IdleHandlingFollowsTheTimeouts) {
  auto server = TQZOrmelinServer::Create(Options());
  std::vector<bool> notified;
  server->OnIdleHandlingChanged([&](bool value) { notified.push_back(value); });
  server->Settings()->set_IdleLockTimeout(0);
  server->Settings()->set_IdleDisconnectTimeout(5);  // still on: no second notification
  EXPECT_TRUE(server->IdleHandling());
  EXPECT_EQ(notified, std::vector<bool>{true});
}

TEST_F(ServerTest, AccountEditsSurviveARestart) {
  {
    auto server = TQZOrmelinServer::Create(Options());
    TQZCurrentUserGuard current(server->Users()->FindUser("tester"));
    server->Users()->Add("bob");
    server->SharedDirectories()->Add("Reports")->get_Permissions()->Add(
        {Ref<IQZBaseOrmelinUser>(server->Users()->FindUser("bob")->BaseIntf())});
    server->Users()->FindUser("tester")->set_DisplayName("Tester");
  }
  EXPECT_TRUE(fs::exists(fDir / "Users.cfg"));
  EXPECT_TRUE(fs::exists(fDir / "SharedDirectories.cfg"));
  EXPECT_EQ(ReadText(fDir / "Users.cfg").find("Password=\"\""), std::string::npos);
  auto server = TQZOrmelinServer::Create(Options());
  ASSERT_TRUE(server->Users()->FindUser("bob"));
  EXPECT_EQ(server->Users()->FindUser("tester")->GetDisplayName(), "Tester");
  EXPECT_EQ(server->SharedDirectories()->GetDirectoryNames(server->Users()->FindUser("bob")),
            std::vector<std::string>{"Reports"});
}

// The server's own storage is the process's current folder; every account's storage is
// rooted at the home folder of the user the server runs as, not at the process's folder.
TEST_F(ServerTest, TheServerHasAStorageOfTheCurrentFolderAndEveryAccountOneOfTheHomeFolder) {
  const fs::path home = fDir / "home";
  fs::create_directories(home);
  ScopedEnv homeEnv("HOME", home.string().c_str());
  auto server = TQZOrmelinServer::Create(Options());
  const std::string current = fs::current_path().string();
  ASSERT_TRUE(server->RootFileStorage());
  EXPECT_TRUE(server->RootFileStorage()->get_Connected());
  EXPECT_EQ(server->RootFileStorage()->get_CurrentDirectory(), current);
  EXPECT_TRUE(QueryInterfaceOrRaise<IQZRootFileStorage>(
      static_cast<IQZRootFileStorage*>(server->RootFileStorage())));
  // The local user got its storage at start-up; accounts added later get theirs at once.
  Ref<IQZRootFileStorage> local;
  EXPECT_EQ(ErrorOf([&] { local = server->Users()->FindUser("tester")->GetFileStorage(); }),
            kNoError);
  if (local) {
    EXPECT_EQ(local->get_CurrentDirectory(), home.string());
  }
  TQZCurrentUserGuard currentUser(server->Users()->FindUser("tester"));
  server->Users()->Add("bob");
  server->Users()->Add("team", dukGroup);
  server->Users()->AddUser("carol", "", false, true, true, false, false, false,
                           TQZApplicationModes{amRun});
  for (const char* name : {"bob", "team", "carol"}) {
    Ref<IQZRootFileStorage> storage;
    EXPECT_EQ(ErrorOf([&] { storage = server->Users()->FindUser(name)->GetFileStorage(); }),
              kNoError)
        << name;
    if (storage) {
      EXPECT_TRUE(storage->get_Connected()) << name;
      EXPECT_EQ(storage->get_CurrentDirectory(), home.string()) << name;
    }
  }
}

// The only test of this binary whose server collects the configurable node kinds itself.
TEST_F(ServerTest, TheServerFindsTheRegisteredNodeKinds) {
  TQZOrmelinServerOptions options = Options();
  options.ConfigurableComponents = nullptr;
  auto server = TQZOrmelinServer::Create(std::move(options));
  Ref<IQZModelComponentVendorsLocator> components;
  ScopeGetObject(server->Scope(), components);
  ASSERT_TRUE(components);
  Ref<IQZModelComponentVendor> found;
  // A kind registered as a component vendor, a kind made from a connection kind and one made
  // from an engine vendor.
  Ref<IQZConnectionVendor> file;
  ConnectionVendorsLocator()->GetObject(IQZFileConnectionVendor::IID, file);
  for (const TGUID& guid :
       {IQZModelGenericComponentVendor::IID, file->get_ModelComponentVendorInfo()->get_Guid(),
        IQZExecCmdComponentVendor::IID})
    EXPECT_TRUE(components->FindObject(guid, found)) << GuidToString(guid);
  Ref<IQZVendorGroupsLocator> groups;
  EXPECT_EQ(ErrorOf([&] { ScopeGetObject(server->Scope(), groups); }), kNoError);
  Ref<IQZModelOutputSocketDefVendorsLocator> outputDefs;
  ScopeGetObject(server->Scope(), outputDefs);
  Ref<IUnknown> outputDef;
  EXPECT_TRUE(static_cast<IQZClassObjectsLocator*>(outputDefs.get())
                  ->FindObject(file->get_ModelOutputSocketDefVendorInfo()->get_Guid(), outputDef));
  // The extension vendors are found through the scope as well.
  Ref<IQZExtensionVendorsLocator> extensions;
  ScopeGetObject(server->Scope(), extensions);
  ASSERT_TRUE(extensions);
  EXPECT_EQ(extensions.get(), ExtensionVendorsLocator().get());
  Ref<IQZExtensionVendor> nullTune;
  extensions->GetObject(IQZNullTuneColumnDefExtensionVendor::IID, nullTune);
  EXPECT_EQ(static_cast<IUnknown*>(nullTune.get()),
            static_cast<IUnknown*>(
                Ref<IQZExtensionVendor>(NullTuneColumnDefExtensionVendor().get()).get()));
  // The program execution node has settings: it has its item.
  std::vector<TGUID> items;
  for (int32_t i = 0; i < server->ComponentSettings()->GetCount(); ++i)
    items.push_back(server->ComponentSettings()->SettingsItemAtIndex(i)->Guid());
  EXPECT_NE(std::find(items.begin(), items.end(), IQZExecCmdComponentVendor::IID), items.end());
  EXPECT_EQ(items, ConfigurableComponentGuids(server->Scope()));
  // Deriving again (a later server) finds every kind there already.
  EXPECT_EQ(ErrorOf([] { PrepareServerVendors(nullptr); }), kNoError);
}

// A started server has the interface metadata of every registered table: the page's property
// inspector gets its editors from it.
TEST_F(ServerTest, AStartedServerHoldsTheInterfaceMetadata) {
  auto server = TQZOrmelinServer::Create(Options());
  Ref<IQZInterfacePropManager> manager;
  EXPECT_EQ(ErrorOf([&] { manager = InterfacePropManager(); }), kNoError);
  ASSERT_TRUE(manager);
  EXPECT_GT(manager->get_InterfacesCount(), 0);
}

// The node kinds' settings objects are process-wide: a second server that collects the kinds
// while the first lives starts, and so does a server made again after both have gone.
TEST_F(ServerTest, ServersThatCollectTheKindsStartOneAfterAnother) {
  const auto create = [this](const char* folder) {
    TQZOrmelinServerOptions options = Options();
    options.WorkFolder = (fDir / folder).string();
    options.ConfigurableComponents = nullptr;
    return TQZOrmelinServer::Create(std::move(options));
  };
  const auto itemOfExec = [](TQZOrmelinServer& server) -> Ref<IQZComponentSettingsItem> {
    return static_cast<IQZComponentSettingsItems*>(server.ComponentSettings())
        ->FindSettingsItem(IQZExecCmdComponentVendor::IID);
  };
  std::unique_ptr<TQZOrmelinServer> first, second;
  ASSERT_NO_THROW(first = create("first"));
  ASSERT_NO_THROW(second = create("second"));
  ASSERT_TRUE(itemOfExec(*second));
  EXPECT_TRUE(itemOfExec(*second)->get_Settings());
  first.reset();
  second.reset();
  std::unique_ptr<TQZOrmelinServer> again;
  ASSERT_NO_THROW(again = create("again"));
  Ref<IQZComponentSettings> settings = itemOfExec(*again)->get_Settings();
  ASSERT_TRUE(settings);
  const int saves = Saves("Components.cfg");
  settings->SetValue("Disabled", Variant(true));  // reported to the new server: one more save
  settings->SetValue("Disabled", Variant(false));
  settings = nullptr;
  again.reset();
  EXPECT_EQ(Saves("Components.cfg"), saves + 1);
}

TEST_F(ServerTest, TheSessionsManagerServicesThatNeedNoSessions) {
  const TDateTime before = Now();
  auto server = TQZOrmelinServer::Create(Options());
  EXPECT_GE(server->GetStartTime(), before);
  EXPECT_LE(server->GetStartTime(), Now());
  const TDateTime asked = Now();
  EXPECT_GE(server->GetPackageFileTime("", false), asked);  // an empty name: now
  const std::string file = (fDir / "Settings.cfg").string();
  for (bool alternative : {false, true}) {
    TDateTime expected = 0;
    ASSERT_TRUE(alternative ? server->RootFileStorage()->GetFileTimeUTC(file, expected)
                            : server->RootFileStorage()->GetFileTime(file, expected));
    EXPECT_EQ(server->GetPackageFileTime(file, alternative), expected) << alternative;
    EXPECT_TRUE(
        std::isnan(server->GetPackageFileTime((fDir / "missing.ppkg").string(), alternative)))
        << alternative;
  }
  server->Settings()->set_PackagePoolSize(7);
  EXPECT_EQ(server->GetPackagePoolSize(), 7);
  server->SetMaintenanceState(true);
  EXPECT_FALSE(server->GetMaintenanceState());
}

TEST_F(ServerTest, LoginsAreLimited) {
  WriteText(fDir / "Settings.cfg",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings><Directories/>"
            "<Security FailedLoginCountLimit=\"3\" FailedLoginTimeout=\"60000\"/></Settings>\n");
  auto server = TQZOrmelinServer::Create(Options());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ErrorOf([&] { server->CheckLogin("tester", "wrong", amDesign); }),
              "Invalid username or password");
  EXPECT_EQ(ErrorOf([&] { server->CheckLogin("tester", "", amDesign); }),
            "Maximum number of account login attempts was exceeded");
  const std::string log = LogText();
  EXPECT_NE(log.find("Failed to log into tester account"), std::string::npos) << log;
}

TEST_F(ServerTest, UnsupportedLocaleKeepsThePreviousOne) {
  WriteText(fDir / "Settings.cfg",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings Locale=\"xx-YY\"/>\n");
  auto server = TQZOrmelinServer::Create(Options());
  EXPECT_EQ(server->Settings()->get_LocaleName(), "xx_YY");
  EXPECT_NE(LogText().find("\"xx_YY\" locale is not supported by the system"), std::string::npos);
}

}  // namespace
}  // namespace qz
