#include "server/server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "core/events/delegates.h"
#include "core/log/log.h"
#include "core/platform/file_utils.h"
#include "core/registry/prop_manager.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_env.h"
#include "core/testing/scoped_logger.h"
#include "core/text/date_periods.h"
#include "data/extensions/extensions.h"
#include "model/control/control_intf.h"
#include "model/vendors/column_extensions.h"
#include "model/vendors/model_vendors.h"
#include "nodes/io/connections_intf.h"
#include "nodes/io/db/db_intf.h"
#include "nodes/io/db/interbase/ib_database.h"
#include "nodes/io/exec_cmd_intf.h"
#include "server/server_session.h"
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
  const std::string version = GetFileVersionValue(viFileVersion);
  ASSERT_FALSE(version.empty());
  const size_t line = log.find(GetFileVersionValue(viProductName) + " started");
  ASSERT_NE(line, std::string::npos) << log;
  const std::string startLine = log.substr(line, log.find('\n', line) - line);
  EXPECT_NE(startLine.find("VERSION"), std::string::npos) << startLine;
  EXPECT_NE(startLine.find(version), std::string::npos) << startLine;
}

// Saves and backup copies of the work folder's files that died (the program killed while it
// wrote) leave temporary files; the next start removes those nobody holds, whichever file they
// were for. A save at work in another process keeps its own.
TEST_F(ServerTest, TheStartRemovesWhatDeadSavesAndBackupCopiesLeft) {
  // A temporary file of the name TemporaryFileTemplate makes for file.
  const auto temporary = [&](const std::string& file, char fill) {
    std::string name = TemporaryFileTemplate((fDir / file).string());
    std::fill(name.end() - 6, name.end(), fill);
    WriteText(name, "partial");
    return fs::path(name);
  };
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  std::vector<fs::path> dead;
  for (const char* file :
       {"Settings.cfg", "Settings.~cfg", "Users.cfg", "Users.~cfg", "Options.~cfg", "Log.~cfg"})
    dead.push_back(temporary(file, 'd'));
  for (const fs::path& path : dead) fs::last_write_time(path, old);
  const fs::path atWork = temporary("Users.~cfg", 'w');
  fs::last_write_time(atWork, old);
  const int held = ::open(atWork.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);  // as its writer holds it
  {
    auto server = TQZOrmelinServer::Create(Options());
    for (const fs::path& path : dead) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(atWork));
  }
  ::close(held);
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

TEST_F(ServerTest, ScopeAnswersEnumerationDescriptions) {
  auto server = TQZOrmelinServer::Create(Options());
  Ref<IQZEnumTypeInfoService> enums;
  ScopeGetObject(server->Scope(), enums);
  ASSERT_TRUE(enums);
  std::vector<std::string> names, descs;
  enums->GetEnumInfo("QZ_Types.TQZSortDirection", names, descs);
  EXPECT_EQ(names, (std::vector<std::string>{"sdAsc", "sdDesc"}));
  EXPECT_EQ(descs, (std::vector<std::string>{"Ascending", "Descending"}));
}

TEST_F(ServerTest, DamagedSettingsFailTheStartUp) {
  WriteText(fDir / "Settings.cfg", "<Settings StopTimeout=");
  const std::string error = ErrorOf([&] { TQZOrmelinServer::Create(Options()); });
  EXPECT_NE(error.find("Configuration file loading error"), std::string::npos) << error;
  EXPECT_NE(LogText().find(" fatal "), std::string::npos) << LogText();
}

// A damaged account list or directory list stops the start-up as a damaged Settings.cfg does.
TEST_F(ServerTest, DamagedAccountFilesFailTheStartUp) {
  struct TCase {
    const char* File;
    const char* Text;
  };
  const TCase cases[] = {
      {"Users.cfg", "<Users><Item Name="},
      {"Users.cfg",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Users><Item Name=\"x\" "
       "Password=\"ABCD\" IsAdmin=\"true\"/></Users>\n"},
      {"SharedDirectories.cfg", "<SharedDirectories><Item"},
  };
  for (const TCase& c : cases) {
    std::error_code ec;
    fs::remove(fDir / "Users.cfg", ec);
    fs::remove(fDir / "SharedDirectories.cfg", ec);
    WriteText(fDir / c.File, c.Text);
    const std::string error = ErrorOf([&] { TQZOrmelinServer::Create(Options()); });
    EXPECT_NE(error.find("Configuration file loading error"), std::string::npos)
        << c.File << ": " << error;
    EXPECT_NE(error.find(c.File), std::string::npos) << error;
  }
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

// Without a release, a burst of changes is written once, after the delay, with the last value.
TEST_F(ServerTest, ABurstIsWrittenOnceAfterTheDelay) {
  std::mutex lock;
  std::condition_variable saved;
  int settingsSaves = 0;
  TQZOrmelinServerOptions options = Options(200);
  options.OnSaved = [&](std::string_view file) {
    std::lock_guard guard(lock);
    if (file == "Settings.cfg") ++settingsSaves;
    saved.notify_all();
  };
  auto server = TQZOrmelinServer::Create(std::move(options));
  {
    std::lock_guard guard(lock);
    settingsSaves = 0;  // the missing file was written at the start
  }
  for (int i = 1; i <= 10; ++i) server->Settings()->set_PackagePoolSize(30 + i);
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(saved.wait_for(guard, std::chrono::seconds(60), [&] { return settingsSaves > 0; }));
  }
  EXPECT_NE(ReadText(fDir / "Settings.cfg").find("PackagePoolSize=\"40\""), std::string::npos);
  // A later burst is a task of its own; the earlier one has finished and nothing else came.
  server->Settings()->set_PackagePoolSize(5);
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(saved.wait_for(guard, std::chrono::seconds(60), [&] { return settingsSaves > 1; }));
  }
  server.reset();
  std::lock_guard guard(lock);
  EXPECT_EQ(settingsSaves, 2);
}

// A file that cannot be written is logged at error level; the other kinds of the same task are
// still written and the server goes on.
TEST_F(ServerTest, AFailedSaveIsLoggedAndTheOtherFilesAreWritten) {
  auto server = TQZOrmelinServer::Create(Options());
  const int settingsSaves = Saves("Settings.cfg");
  const int logSaves = Saves("Log.cfg");
  // A folder in the place of Settings.cfg: the new file cannot replace it.
  fs::remove(fDir / "Settings.cfg");
  fs::create_directories(fDir / "Settings.cfg" / "inside");
  server->Settings()->set_PackagePoolSize(9);
  server->LoggerConfigurator()->set_NeedDN(true);
  server.reset();
  EXPECT_EQ(Saves("Settings.cfg"), settingsSaves);
  EXPECT_EQ(Saves("Log.cfg"), logSaves + 1);
  EXPECT_NE(ReadText(fDir / "Log.cfg").find("NeedDN=\"true\""), std::string::npos);
  EXPECT_TRUE(fs::is_directory(fDir / "Settings.cfg" / "inside"));
  const std::string log = LogText();
  EXPECT_NE(log.find("Configuration file saving error"), std::string::npos) << log;
  EXPECT_NE(log.find(" error "), std::string::npos) << log;
}

// The local user is the program's own account: nothing saved about it keeps the program out
// of its session at the next start, and a password it gives itself does not keep it out now.
TEST_F(ServerTest, SavedChangesOfTheLocalUserNeverLockTheProgramOut) {
  struct TCase {
    const char* Name;
    std::function<void(TQZOrmelinUser* local, TQZOrmelinUser* other)> Change;
  };
  const TCase cases[] = {
      {"own password",
       [](TQZOrmelinUser* local, TQZOrmelinUser*) {
         TQZCurrentUserGuard current(local);
         local->SetPassword("secret");
       }},
      {"blocked",
       [](TQZOrmelinUser* local, TQZOrmelinUser* other) {
         TQZCurrentUserGuard current(other);
         local->set_Blocked(true);
       }},
      {"authentication none",
       [](TQZOrmelinUser* local, TQZOrmelinUser* other) {
         TQZCurrentUserGuard current(other);
         local->set_AuthMode(uamNone);
       }},
      {"execution only, no administrator",
       [](TQZOrmelinUser* local, TQZOrmelinUser* other) {
         TQZCurrentUserGuard current(other);
         local->set_AllowedApplicationModes(TQZApplicationModes{amRun});
         local->set_IsAdmin(false);
       }},
  };
  WriteText(fDir / "Settings.cfg",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings><Directories/>"
            "<Security FailedLoginCountLimit=\"1\" FailedLoginTimeout=\"600000\"/></Settings>\n");
  for (const TCase& c : cases) {
    std::error_code ec;
    fs::remove(fDir / "Users.cfg", ec);
    {
      auto server = TQZOrmelinServer::Create(Options());
      TQZOrmelinUser* local = server->Users()->FindUser("tester");
      TQZOrmelinUser* other = server->Users()->AddUser("root", "pw", true, true, true, true, false,
                                                       true, TQZApplicationModes{amDesign, amRun});
      c.Change(local, other);
      if (std::string_view(c.Name) == "own password") {
        // The running program still opens its session, and again (a reloaded page).
        for (int i = 0; i < 2; ++i) {
          Ref<TQZOrmelinUser> user;
          EXPECT_EQ(ErrorOf([&] { user = server->CheckLocalLogin(amDesign); }), kNoError);
          if (user) user->DecSessionCount();
        }
      }
    }
    ASSERT_TRUE(fs::exists(fDir / "Users.cfg")) << c.Name;
    auto server = TQZOrmelinServer::Create(Options());
    TQZOrmelinUser* local = server->Users()->FindUser("tester");
    ASSERT_TRUE(local) << c.Name;
    EXPECT_TRUE(local->IsActiveAdmin()) << c.Name;
    EXPECT_EQ(local->get_AuthMode(), uamLocal) << c.Name;
    EXPECT_EQ(local->get_AllowedApplicationModes(), (TQZApplicationModes{amDesign, amRun}))
        << c.Name;
    Ref<TQZOrmelinUser> user;
    EXPECT_EQ(ErrorOf([&] { user = server->CheckLocalLogin(amDesign); }), kNoError) << c.Name;
    if (user) user->DecSessionCount();
    EXPECT_EQ(ErrorOf([&] { server->CheckLogin("tester", "", amDesign)->DecSessionCount(); }),
              kNoError)
        << c.Name;
    // The other account's edits survive.
    EXPECT_EQ(ErrorOf([&] { server->CheckLogin("root", "pw", amRun)->DecSessionCount(); }),
              kNoError)
        << c.Name;
  }
}

// The changes still pending when the server goes are written while the sessions and the
// package pool live: a change that arrives during that last write reaches the pool and is
// written too.
TEST_F(ServerTest, PendingChangesAreWrittenBeforeThePackagesGo) {
  TQZOrmelinServerOptions options = Options();
  std::atomic<TQZOrmelinServer*> self{nullptr};
  std::atomic<int32_t> poolDuringSave{-1};
  std::atomic<bool> changed{false};
  options.OnSaved = [&](std::string_view file) {
    TQZOrmelinServer* server = self.load();
    if (!server || file != "Settings.cfg" || changed.exchange(true)) return;
    poolDuringSave = server->PackagePool().Capacity();
    server->Settings()->set_PackagePoolSize(7);
  };
  auto server = TQZOrmelinServer::Create(std::move(options));
  self = server.get();
  server->Settings()->set_PackagePoolSize(4);
  server.reset();
  EXPECT_EQ(poolDuringSave.load(), 4);
  EXPECT_NE(ReadText(fDir / "Settings.cfg").find("PackagePoolSize=\"7\""), std::string::npos)
      << ReadText(fDir / "Settings.cfg");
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

class TIdleHandlingSink : public TQZImplements<TQZInterfacedObject, IQZBooleanDelegate> {
  QZ_CLASS(TIdleHandlingSink, TQZInterfacedObject)

 public:
  void Invoke(bool value) override { Values.push_back(value); }
  std::vector<bool> Values;
};

TEST_F(ServerTest, IdleHandlingFollowsTheTimeouts) {
  auto server = TQZOrmelinServer::Create(Options());
  auto sink = Make<TIdleHandlingSink>();
  Ref<IQZDelegateConnectionCookie> cookie =
      server->OnIdleHandlingChange()->Advise(static_cast<IQZBooleanDelegate*>(sink.get()));
  server->Settings()->set_IdleLockTimeout(0);
  server->Settings()->set_IdleDisconnectTimeout(5);  // still on: no second notification
  EXPECT_TRUE(server->IdleHandling());
  EXPECT_EQ(sink->Values, std::vector<bool>{true});
  // A subscription that ended is told nothing more.
  UnadviseCookie(cookie, false);
  server->Settings()->set_IdleLockTimeout(-1);
  server->Settings()->set_IdleDisconnectTimeout(-1);
  EXPECT_FALSE(server->IdleHandling());
  EXPECT_EQ(sink->Values, std::vector<bool>{true});
}

// A subscriber that outlives the server holds a disconnected cookie, and one that goes first
// leaves nothing behind that a later change could call.
TEST_F(ServerTest, IdleHandlingSubscribersMayGoBeforeOrAfterTheServer) {
  auto server = TQZOrmelinServer::Create(Options());
  auto kept = Make<TIdleHandlingSink>();
  Ref<IQZDelegateConnectionCookie> outliving =
      server->OnIdleHandlingChange()->Advise(static_cast<IQZBooleanDelegate*>(kept.get()));
  {
    auto gone = Make<TIdleHandlingSink>();
    Ref<IQZDelegateConnectionCookie> cookie =
        server->OnIdleHandlingChange()->Advise(static_cast<IQZBooleanDelegate*>(gone.get()));
    UnadviseCookie(cookie, false);
  }
  server->Settings()->set_IdleLockTimeout(0);
  EXPECT_EQ(kept->Values, std::vector<bool>{true});
  server.reset();
  EXPECT_EQ(ErrorOf([&] { UnadviseCookie(outliving, false); }), kNoError);
  EXPECT_EQ(kept->Values, std::vector<bool>{true});
}

class TIdleTimeoutsSink : public TQZImplements<TQZInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TIdleTimeoutsSink, TQZInterfacedObject)

 public:
  explicit TIdleTimeoutsSink(std::function<void()> told) : fTold(std::move(told)) {}
  void Invoke() override { fTold(); }

 private:
  std::function<void()> fTold;
};

// The time-outs' subscribers are told of every change of either time-out (not of equal values
// nor of other settings) until their subscription ends.
TEST_F(ServerTest, IdleTimeoutSubscribersAreToldOfEachChange) {
  auto server = TQZOrmelinServer::Create(Options());
  std::vector<std::pair<int32_t, int32_t>> told;
  auto sink = Make<TIdleTimeoutsSink>([&] {
    told.emplace_back(server->Settings()->get_IdleLockTimeout(),
                      server->Settings()->get_IdleDisconnectTimeout());
  });
  Ref<IQZDelegateConnectionCookie> cookie =
      server->OnIdleTimeoutsChange()->Advise(static_cast<IQZNotifyDelegate*>(sink.get()));
  server->Settings()->set_IdleLockTimeout(60000);
  server->Settings()->set_IdleLockTimeout(60000);
  server->Settings()->set_PackagePoolSize(3);
  server->Settings()->set_IdleDisconnectTimeout(120000);
  server->Settings()->set_IdleLockTimeout(30000);  // idle handling stays on: told all the same
  UnadviseCookie(cookie, false);
  server->Settings()->set_IdleLockTimeout(-1);
  EXPECT_EQ(told, (std::vector<std::pair<int32_t, int32_t>>{
                      {60000, -1}, {60000, 120000}, {30000, 120000}}));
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

// The work folder holds the accounts' password hashes and the secret key: it is the user's
// alone (0700), and so is every configuration file the server writes into it (0600), also where
// an older version left them with the permissions of any new file.
TEST_F(ServerTest, TheWorkFolderAndItsFilesAreTheUsersAlone) {
  const mode_t mask = ::umask(022);
  fs::permissions(fDir, fs::perms(0755));
  auto mode = [](const fs::path& path) {
    return static_cast<int>(fs::status(path).permissions() & fs::perms::all);
  };
  const char* const files[] = {"Users.cfg", "Settings.cfg", "SharedDirectories.cfg",
                               "Components.cfg", "Log.cfg"};
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "a new work folder" : "one an older version left readable");
    {
      auto server = TQZOrmelinServer::Create(Options());
      TQZCurrentUserGuard current(server->Users()->FindUser("tester"));
      server->Users()->FindUser("tester")->set_DisplayName("Tester " + std::to_string(start));
      server->SharedDirectories()->Add("Reports" + std::to_string(start));
      server->Settings()->set_PackagePoolSize(4 + start);
    }
    EXPECT_EQ(mode(fDir), 0700);
    // New, every file is; written again, the three this run changed are.
    for (const char* file : files) {
      ASSERT_TRUE(fs::exists(fDir / file)) << file;
      if (start == 0 || file == files[0] || file == files[1] || file == files[2]) {
        EXPECT_EQ(mode(fDir / file), 0600) << file;
      }
      fs::permissions(fDir / file, fs::perms(0644));
    }
    fs::permissions(fDir, fs::perms(0755));
  }
  ::umask(mask);
  EXPECT_NE(ReadText(fDir / "Users.cfg").find("Tester 1"), std::string::npos);
}

// A shared directory named as the local user (made while the program ran as another user)
// never stops the start-up: the local account is made beside it, with a warning, and both
// survive the next starts.
TEST_F(ServerTest, ADirectoryNamedAsTheLocalUserDoesNotStopTheStartUp) {
  {
    auto server = TQZOrmelinServer::Create(Options());
    TQZCurrentUserGuard current(server->Users()->FindUser("tester"));
    server->SharedDirectories()->Add("bob");
    // An administrator's edit is still refused.
    EXPECT_EQ(ErrorOf([&] { server->Users()->Add("bob"); }),
              "Username conflicts with bob shared directory name");
  }
  TQZOrmelinServerOptions options = Options();
  options.LocalUserName = "bob";
  for (int start = 0; start < 2; ++start) {
    std::unique_ptr<TQZOrmelinServer> server;
    ASSERT_EQ(ErrorOf([&] { server = TQZOrmelinServer::Create(options); }), kNoError) << start;
    ASSERT_TRUE(server->Users()->FindUser("bob")) << start;
    EXPECT_TRUE(server->SharedDirectories()->FindByName("bob")) << start;
    Ref<TQZOrmelinUser> user;
    EXPECT_EQ(ErrorOf([&] { user = server->CheckLocalLogin(amDesign); }), kNoError) << start;
    if (user) user->DecSessionCount();
    // A change writes the local account into Users.cfg: the next start loads it beside the
    // directory.
    {
      TQZCurrentUserGuard current(server->Users()->FindUser("bob"));
      server->Users()->FindUser("bob")->set_DisplayName("Bob " + std::to_string(start));
    }
    server.reset();
    EXPECT_NE(ReadText(fDir / "Users.cfg").find("Bob " + std::to_string(start)), std::string::npos);
  }
  const std::string log = LogText();
  EXPECT_NE(log.find("Username conflicts with bob shared directory name"), std::string::npos)
      << log;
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
  // Core's own table and the layers' tables alike: a node's component and engine, whose
  // editors the inspector asks for, are described.
  std::set<TGUID> described;
  for (int32_t i = 0; i < manager->get_InterfacesCount(); ++i)
    described.insert(manager->get_InterfacesInfo(i)->get_Guid());
  const struct {
    const char* name;
    TGUID guid;
  } kExpected[] = {
      {"IQZInterfacePropManager", IQZInterfacePropManager::IID},
      {"IQZModelComponent", IQZModelComponent::IID},
      {"IQZModelCommonComponent", IQZModelCommonComponent::IID},
      {"IQZModelComponentEngine", IQZModelComponentEngine::IID},
      {"IQZControlVariablesModelComponentEngine", IQZControlVariablesModelComponentEngine::IID},
  };
  for (const auto& e : kExpected) EXPECT_TRUE(described.contains(e.guid)) << e.name;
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

// The Firebird kind's default password is a node kind setting: it has its item, starts at its
// default value, and a change is saved in Components.cfg and read back by the next server.
TEST_F(ServerTest, FirebirdDefaultPasswordIsStoredWithTheComponentSettings) {
  const auto create = [this] {
    TQZOrmelinServerOptions options = Options();
    options.ConfigurableComponents = nullptr;
    return TQZOrmelinServer::Create(std::move(options));
  };
  const auto settingsOf = [](TQZOrmelinServer& server) -> Ref<IQZComponentSettings> {
    Ref<IQZComponentSettingsItem> item =
        static_cast<IQZComponentSettingsItems*>(server.ComponentSettings())
            ->FindSettingsItem(IQZFBUniDACDBConnectionComponentVendor::IID);
    return item ? item->get_Settings() : nullptr;
  };
  {
    auto server = create();
    Ref<IQZComponentSettings> settings = settingsOf(*server);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->GetValue("DefaultPassword").RawString(), "pinewoods");
    settings->SetValue("DefaultPassword", Variant("changed-by-the-admin"));
    EXPECT_EQ(FirebirdDefaultPassword(), "changed-by-the-admin");
  }
  // The change is logged without the password.
  const std::string log = LogText();
  EXPECT_NE(log.find("Default password"), std::string::npos) << log;
  EXPECT_EQ(log.find("changed-by-the-admin"), std::string::npos) << log;
  const std::string stored = ReadText(fDir / "Components.cfg");
  EXPECT_NE(stored.find("DefaultPassword"), std::string::npos) << stored;
  EXPECT_NE(stored.find("changed-by-the-admin"), std::string::npos) << stored;
  // The process's settings back at the default without a server: only the file can bring the
  // change back.
  FirebirdSettings()->SetValue("DefaultPassword", Variant("pinewoods"));
  {
    auto server = create();
    Ref<IQZComponentSettings> settings = settingsOf(*server);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->GetValue("DefaultPassword").RawString(), "changed-by-the-admin");
    EXPECT_EQ(FirebirdDefaultPassword(), "changed-by-the-admin");
  }
  FirebirdSettings()->SetValue("DefaultPassword", Variant("pinewoods"));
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

// The window through the server's logins: once the oldest of the last three failures is a
// minute old the next attempt is checked normally; a successful login drops the record only
// once the newest failure is a minute old.
TEST_F(ServerTest, TheLimiterWindowAgesThroughTheServersLogins) {
  WriteText(fDir / "Settings.cfg",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings><Directories/>"
            "<Security FailedLoginCountLimit=\"3\" FailedLoginTimeout=\"60000\"/></Settings>\n");
  std::atomic<uint64_t> now{1000000};
  TQZOrmelinServerOptions options = Options();
  options.LimiterClock = [&now] { return now.load(); };
  auto server = TQZOrmelinServer::Create(std::move(options));
  const auto login = [&](uint64_t at, std::string_view password) {
    now = 1000000 + at;
    return ErrorOf([&] { server->CheckLogin("tester", password, amDesign)->DecSessionCount(); });
  };
  // The program's own session is created through the same limiter.
  const auto local = [&](uint64_t at) {
    now = 1000000 + at;
    return ErrorOf(
        [&] { Ref<TQZOrmelinServerSession> session = server->Sessions().CreateSession(); });
  };
  const std::string kInvalid = "Invalid username or password";
  const std::string kExceeded = "Maximum number of account login attempts was exceeded";
  EXPECT_EQ(login(0, "wrong"), kInvalid);
  EXPECT_EQ(login(1000, "wrong"), kInvalid);
  EXPECT_EQ(login(2000, "wrong"), kInvalid);
  EXPECT_EQ(login(59999, ""), kExceeded);
  EXPECT_EQ(local(59999), kExceeded);          // the program's own session too
  EXPECT_EQ(login(60000, "wrong"), kInvalid);  // checked normally, and one more failure
  EXPECT_EQ(login(60999, ""), kExceeded);      // the last three: 1000, 2000, 60000
  EXPECT_EQ(login(61000, ""), kNoError);
  // The newest failure is younger than the window: the record stays.
  EXPECT_EQ(server->Limiter().Failures("tester").size(), 3u);
  EXPECT_EQ(local(119999), kNoError);
  EXPECT_EQ(server->Limiter().Failures("tester").size(), 3u);
  EXPECT_EQ(local(120000), kNoError);
  EXPECT_TRUE(server->Limiter().Failures("tester").empty());
}

// "root" is taken without asking the system whether it supports it.
TEST_F(ServerTest, TheRootLocaleIsTakenAsItIs) {
  WriteText(fDir / "Settings.cfg",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings Locale=\"root\"/>\n");
  auto server = TQZOrmelinServer::Create(Options());
  EXPECT_EQ(server->Locale()->get_LocaleName(), "root");
  EXPECT_EQ(LogText().find("locale is not supported"), std::string::npos) << LogText();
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
