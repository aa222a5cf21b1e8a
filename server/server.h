// The processing server: owner of the work folder's configuration files (Settings.cfg,
// Users.cfg, SharedDirectories.cfg, Components.cfg, Log.cfg) and the Logs folder, the
// accounts and shared directories with their one lock, the server settings, the component
// settings, the logger configurator and the failed-login limiter.
//
//     TQZOrmelinServerOptions options;
//     options.WorkFolder = "/srv/tavrelo/";
//     auto server = TQZOrmelinServer::Create(std::move(options));   // the whole start-up
//     ...
//     server.reset();   // pending changes are written at once, then everything goes
//
// Start-up, in this order: Settings.cfg (missing: the defaults, written at once), the locale,
// idle handling, the pool sizes and exception tracing, Users.cfg and SharedDirectories.cfg
// (so that administrators' changes survive a restart), the local user (added, or given its
// start-up form again when the stored list holds it), Components.cfg, Log.cfg, the start line "%s
// started" with VERSION, the session backup folder, the root file storage and the accounts' file
// storages, the upgrade of an older account list, the memory-statistics log. A configuration
// file that cannot be read is logged at fatal level and fails the start-up; so does a session
// backup folder that cannot be made ("Failed to create "%s" folder").
//
// Changes reach the server through the owners' callbacks; each marks its kinds (0 settings,
// 1 users, 2 shared directories, 6 logging, 7 components) and one save task on the thread pool
// writes the changed files about 3 seconds after the first change of a burst, and at once
// when the server goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/component_settings.h"
#include "config/config_file.h"
#include "config/logger_configurator.h"
#include "core/events/connection_points.h"
#include "core/platform/beta_features.h"
#include "core/registry/scopes.h"
#include "core/text/format.h"
#include "core/text/locales.h"
#include "core/threads/sync.h"
#include "core/threads/thread_pool.h"
#include "core/values/enum_description.h"
#include "data/variables/service_variables.h"
#include "model/control/derived_vendor.h"
#include "server/accounts_lock.h"
#include "server/failed_logins.h"
#include "server/model_lock.h"
#include "server/package_containers.h"
#include "server/server_settings.h"
#include "server/shared_directories.h"
#include "server/users.h"
#include "storage/file_storage_common.h"

namespace qz {

class TQZOrmelinServerSession;
class TQZOrmelinServerSessions;
struct TQZSessionPackageInfo;
class TQZServerTrustedExec;

inline constexpr TQZMessage<1> SFailedToCreateFolder = "Failed to create \"%s\" folder";
// Logged (warning) when the work folder cannot be made the user's alone; the start goes on.
inline constexpr TQZMessage<2> SWorkFolderNotPrivate =
    "The work folder %s cannot be made private to the user: %s";
inline constexpr TQZMessage<1> SLocaleNotSupportedBySystem =
    "\"%s\" locale is not supported by the system";
inline constexpr TQZMessage<1> SServerStarted = "%s started";
inline constexpr TQZMessage<1> SServerParameterChanged = "Server parameter \"%s\" changed";
inline constexpr TQZMessage<2> SServerComponentParameterChanged =
    "Server component parameter %s:\"%s\" changed";

inline constexpr std::string_view kComponentsFileName = "Components.cfg";
inline constexpr std::string_view kComponentsRootName = "ComponentSettings";

// Kinds of change (bits of the pending set).
enum TQZServerChangeKind : uint8_t {
  sckSettings = 0,
  sckUsers = 1,
  sckSharedDirectories = 2,
  sckLogging = 6,
  sckComponents = 7,
};

struct TQZOrmelinServerOptions {
  // The work folder, with or without its trailing delimiter.
  std::string WorkFolder;
  // The local user's name (empty: GetLocalUserName()).
  std::string LocalUserName;
  // The GUIDs of the configurable node kinds (one component settings item each); unset: the
  // configurable kinds of the registered component vendors, in their order. The settings
  // objects of the node kinds are process-wide: a server whose items find them held by
  // another live server's shares their values and takes the reports once that server has gone.
  std::function<std::vector<TGUID>()> ConfigurableComponents;
  // The wait of the save task for more changes (3000 ms by default).
  uint32_t SaveDelayMs = 3000;
  // Told after each configuration file the save task wrote (diagnostics, tests).
  std::function<void(std::string_view fileName)> OnSaved;
  bool StartMemoryLog = true;
  // The failed-login limiter's clock in milliseconds (unset: the tick count).
  std::function<uint64_t()> LimiterClock;
  // The environment variables the system variables may expose (empty: the default list of
  // data/variables/system_environment.h; secrets are never exposed).
  std::vector<std::string> SystemEnvironmentAllowList;
  // The host name of a session's client address (a server that serves remote clients);
  // unset: no host names (the in-process server's clients have no address).
  std::function<std::string(TQZOrmelinServerSession& session, std::string_view address)>
      ResolveSessionHost;
};

class TQZOrmelinServer {
 public:
  // Runs the start-up; raises what makes it fail.
  static std::unique_ptr<TQZOrmelinServer> Create(TQZOrmelinServerOptions options);
  // Writes pending changes at once, then releases everything.
  ~TQZOrmelinServer();
  TQZOrmelinServer(const TQZOrmelinServer&) = delete;
  TQZOrmelinServer& operator=(const TQZOrmelinServer&) = delete;

  const std::string& WorkFolder() const noexcept { return fWorkFolder; }
  std::string FilePath(std::string_view fileName) const {
    return fWorkFolder + std::string(fileName);
  }
  TQZOrmelinServerSettings* Settings() const noexcept { return fSettings.get(); }
  TQZOrmelinUsers* Users() const noexcept { return fUsers.get(); }
  TQZSharedDirectories* SharedDirectories() const noexcept { return fDirectories.get(); }
  TQZComponentSettingsItems* ComponentSettings() const noexcept { return fComponents.get(); }
  TQZLoggerConfigurator* LoggerConfigurator() const noexcept { return fLogger.get(); }
  TQZLocaleSettingsContainer* Locale() const noexcept { return fLocale.get(); }
  TQZAccountsLock& AccountsLock() noexcept { return fAccountsLock; }
  const std::string& SessionBackupFolder() const noexcept { return fSessionBackupFolder; }
  // The server's interface scope: the locale settings, the coordinator of locks across
  // workflows (IQZOrmelinServerModelLockHelper), the system variables, the beta-testing
  // service and the vendor locators of the node model (server/server_vendors.h), which the
  // workflows of the sessions find in their scope chain.
  TQZInterfacesScope* Scope() const noexcept { return fScope; }
  TQZOrmelinServerModelLock* ModelLock() const noexcept { return fModelLock.get(); }
  // The system variables (allowed environment entries, ProductVersion), also in the scope.
  TQZServiceVariables* SystemVariables() const noexcept { return fSystemVariables.get(); }
  // The server's own file storage (made at start-up; nil before).
  TQZRootFileStorageThreadSafeWrapper* RootFileStorage() const noexcept {
    return fRootStorage.get();
  }
  // A new connected root storage: an account's (user given) is rooted at the home folder of
  // the user the server runs as (HOME, else the passwd entry), the server's own (no user) at
  // the process's current folder; useGlobal changes nothing.
  static Ref<IQZRootFileStorage> CreateUserFileStorage(bool useGlobal, TQZOrmelinUser* user);

  // Idle handling is on while either idle time-out is not negative; a change notifies the
  // point's subscribers with the new value. Cookies that outlive the server are disconnected.
  bool IdleHandling() const noexcept { return fIdleHandling.load(); }
  Ref<IQZBooleanDelegateConnectionPoint> OnIdleHandlingChange() const;
  // Tells its subscribers after a change of IdleLockTimeout or IdleDisconnectTimeout (the new
  // values are the settings'); unadvising the cookie also waits for a notification in progress.
  Ref<IQZNotifyDelegateConnectionPoint> OnIdleTimeoutsChange() const;

  // Adds kinds of change to the pending set; the first of a burst queues the save task.
  // Nothing is tracked before the start-up has finished.
  void MarkChanged(uint16_t kinds);

  // What the sessions manager asks of its owner, as far as it needs no sessions or packages.
  // The moment of construction.
  TDateTime GetStartTime() const noexcept { return fStartTime; }
  // A fresh GUID made at construction: the session GUID the server's shared packages see.
  const TGUID& Guid() const noexcept { return fGuid; }
  // The current time for an empty name; else the file's modification time from the root
  // storage (alternative: its UTC time, else the local one); NaN when the storage cannot tell.
  TDateTime GetPackageFileTime(std::string_view fileName, bool alternative);
  int32_t GetPackagePoolSize() const { return fSettings->get_PackagePoolSize(); }
  // There is no maintenance state: always false, and setting it does nothing.
  bool GetMaintenanceState() const noexcept { return false; }
  void SetMaintenanceState(bool /*value*/) noexcept {}

  // The packages the server shares between sessions, and the package pool (sized by
  // PackagePoolSize at start-up and at each change of the setting; nothing fills it).
  TQZSharedPackageList& SharedPackages() noexcept { return *fSharedPackages; }
  TQZPackagePool& PackagePool() noexcept { return *fPackagePool; }
  // The guards that serialise the opening of one package file (and stop a package that
  // references itself).
  TQZPackageFileGuards& PackageFileGuards() noexcept { return fPackageFileGuards; }
  // The packages the sessions manager lists: the shared ones in list order with their user
  // counts (the sessions that use one, plus one when other shared packages reference it), then
  // one entry per pooled instance.
  void GetSharedPackages(std::vector<TQZSessionPackageInfo>& shared,
                         std::vector<TQZSessionPackageInfo>& pool, std::vector<int32_t>& counts);
  // Empties the pool; its capacity stays.
  void ClearPackagePool();
  // The read-only mark of the package behind the interface ("Failed to get the object
  // reference to the package with %s name" for an object that is not one of this process's
  // packages).
  bool IsPackageReadOnly(IQZModelPackage* package) const;
  // The host name of a session's client address: empty when the session has gone or no
  // resolver is set.
  std::string ResolveSessionHost(const TGUID& session, std::string_view clientAddress);

  // The database-login prompt handler the server installs for the process while it lives: a
  // request goes to the session the calling thread works for (found under the session list's
  // lock, called outside it), else it is answered with LoginIgnore at once.
  void PromptDatabaseLogin(IQZDatabaseLogin* login);

  // The sessions of the server's clients (server/server_session.h); the server detaches every
  // session that still lives before it goes.
  TQZOrmelinServerSessions& Sessions() const noexcept { return *fSessions; }
  // The program execution node's trust in the packages of this work folder
  // (server/trusted_exec.h); nil before the start-up.
  TQZServerTrustedExec* TrustedExec() const noexcept { return fTrustedExec.get(); }
  // The local user's name (the options', else GetLocalUserName()).
  const std::string& LocalUserName() const noexcept { return fLocalUserName; }

  // The failed-login limiter (its limits are the settings').
  TQZFailedLoginLimiter& Limiter() noexcept { return fLimiter; }
  // A login of the server's accounts: the limiter first, the failures registered and logged.
  Ref<TQZOrmelinUser> CheckLogin(std::string_view name, std::string_view password,
                                 TQZApplicationMode mode, const TQZLoginClientInfo& client = {});
  // The login of the program's own session as the local user: the limiter and the failures
  // as CheckLogin, no password asked for (TQZOrmelinUsers::CheckLocalLogin).
  Ref<TQZOrmelinUser> CheckLocalLogin(TQZApplicationMode mode);

 private:
  explicit TQZOrmelinServer(TQZOrmelinServerOptions options);
  void StartUp();
  void LoadOrCreate(std::string_view fileName, std::string_view rootName,
                    IQZConfigSchemeType* rootType, const TQZConfigLoadProc& load,
                    const TQZConfigSaveProc& save, const std::function<void()>& missing);
  bool SaveFile(std::string_view fileName, std::string_view rootName, IQZConfigSchemeType* rootType,
                const TQZConfigSaveProc& save);
  void SaveSettingsFile();
  void SaveUsersFiles();
  void SaveLogFile();
  void SaveComponentsFile();
  void SaveTask();
  void ApplyLocale();
  void UpdateIdleHandling();
  void UpdateIdleTimeouts();
  uint64_t PackedIdleTimeouts() const;
  bool ComputeIdleHandling() const;
  void SettingChanged(std::string_view caption, const Variant& value);
  void LoggingChanged(std::string_view caption, const TVarRec& value, TQZLogLevel level);
  void ComponentSettingChanged(std::string_view component, std::string_view caption,
                               const Variant& value);
  void CheckComponentAccess();
  void MakeSessionBackupFolder();

  class TComponentsController;

  const TQZOrmelinServerOptions fOptions;
  const TDateTime fStartTime;
  const TGUID fGuid;
  std::string fWorkFolder;
  TQZAccountsLock fAccountsLock;
  TQZFailedLoginLimiter fLimiter;
  Ref<TQZLocaleSettingsContainer> fLocale;
  Ref<TQZOrmelinServerSettings> fSettings;
  Owned<TQZOrmelinUsers> fUsers;
  Owned<TQZSharedDirectories> fDirectories;
  Ref<TComponentsController> fComponentsController;
  Owned<TQZComponentSettingsItems> fComponents;
  Ref<TQZLoggerConfigurator> fLogger;
  std::string fSessionBackupFolder;
  TQZInterfacesScope* fScope = nullptr;  // owned
  Ref<TQZOrmelinServerModelLock> fModelLock;
  Owned<TQZServiceVariables> fSystemVariables;
  Ref<TQZBetaTestingService> fBetaTesting;
  Ref<TQZDerivedModelComponentVendorFactory> fDerivedVendorFactory;
  Ref<TQZEnumTypeInfoService> fEnumTypeInfo;
  // What the server's own packages find in its scope for their storage and links.
  Ref<IQZServerFileStorageProvider> fFileStorageProvider;
  Owned<TQZRootFileStorageThreadSafeWrapper> fRootStorage;
  std::string fLocalUserName;
  std::unique_ptr<TQZOrmelinServerSessions> fSessions;
  std::unique_ptr<TQZSharedPackageList> fSharedPackages;
  std::unique_ptr<TQZPackagePool> fPackagePool;
  TQZPackageFileGuards fPackageFileGuards;
  uint64_t fDatabaseLoginHandler = 0;
  std::unique_ptr<TQZServerTrustedExec> fTrustedExec;

  std::atomic<bool> fIdleHandling{false};
  TQZBooleanDelegateConnectionPoint* fOnIdleHandlingChange = nullptr;  // owned
  TQZNotifyDelegateConnectionPoint* fOnIdleTimeoutsChange = nullptr;   // owned
  std::atomic<uint64_t> fIdleTimeouts{0};  // both time-outs, as last told

  std::atomic<bool> fTracking{false};
  std::atomic<uint16_t> fPending{0};
  TQZHandle fSaveEvent = nullptr;
  std::mutex fSaveLock;  // held while the task writes
  std::mutex fTaskLock;  // the work items
  std::vector<Ref<IQZWorkItem>> fTasks;
};

}  // namespace qz
