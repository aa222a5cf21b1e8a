/*
 * Runs the processing server from construction through start-up, change tracking and teardown. The
 * constructor builds the collaborating objects and hands them callbacks into the server; StartUp
 * then reads the configuration files in a fixed order and applies them. After start-up, a reported
 * change goes through MarkChanged, which sets bits in one atomic pending set, to SaveTask on the
 * thread pool, which writes the files those bits name. Sessions, packages, logins and idle
 * time-outs are served from the same object. The destructor first drains pending saves, then
 * releases the objects in an order that keeps alive whatever the remaining callbacks still use.
 */
#include "server/server.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "config/config_file.h"
#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/platform/beta_features.h"
#include "core/platform/file_utils.h"
#include "core/platform/lib_binding.h"
#include "core/registry/prop_manager.h"
#include "core/text/collation.h"
#include "core/text/date_periods.h"
#include "core/threads/execution_context.h"
#include "core/values/value_convert.h"
#include "data/variables/system_environment.h"
#include "server/server_services.h"
#include "server/server_session.h"
#include "server/server_vendors.h"
#include "server/session_packages.h"
#include "server/trusted_exec.h"
#include "storage/file_storage_engine.h"

namespace qz {

namespace {

// An empty folder stays empty: adding the delimiter would turn it into "/", and the file names
// joined to it would then point at the file system root instead of the current folder.
std::string WithDelimiter(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// A drive-letter path ("C:\", "C:/") or a path that starts with two delimiters is absolute in
// the stored settings' own terms; on this platform a leading "/" is absolute too.
bool IsAbsoluteSettingPath(std::string_view path) {
  // Three characters are needed, so "C:" alone and a drive-relative "C:temp" are not absolute,
  // while "C:\" and "c:/temp" are.
  if (path.size() >= 3 &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
      path[1] == ':' && (path[2] == '\\' || path[2] == '/'))
    return true;
  // The two delimiters may differ, so "\/host" passes as well. A single leading backslash, as in
  // "\temp", matches no test here and counts as relative.
  if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') &&
      (path[1] == '\\' || path[1] == '/'))
    return true;
  return !path.empty() && path[0] == '/';
}

}  // namespace

// The component settings' controller: forwards to the server while it lives.
class TQZOrmelinServer::TComponentsController
    : public TQZImplements<TQZInterfacedObject, IQZComponentSettingsController> {
  QZ_CLASS(TComponentsController, TQZInterfacedObject)

 public:
  // The pointer is not owned. The server creates the controller before the component settings that
  // report through it.
  explicit TComponentsController(TQZOrmelinServer* server) : fServer(server) {}
  void CheckAccess() override {
    // The pointer is loaded once into a local, so the test and the call use the same value even if
    // Detach runs in between. After Detach the check passes without doing anything.
    if (TQZOrmelinServer* server = fServer.load()) server->CheckComponentAccess();
  }
  void SettingChanged(std::string_view component, std::string_view caption,
                      const Variant& value) override {
    if (TQZOrmelinServer* server = fServer.load())
      server->ComponentSettingChanged(component, caption, value);
  }
  // Called by the destructor before the component settings are released; a holder that keeps the
  // controller longer then reaches a null pointer instead of a server that has gone.
  void Detach() { fServer.store(nullptr); }

 private:
  // Atomic because reports may come from other threads than the one that destroys the server.
  std::atomic<TQZOrmelinServer*> fServer;
};

// Creates the objects and connects them but reads no configuration file; that is left to StartUp.
// Many callbacks capture this and look at members that are filled later, so several of them test
// for null first.
TQZOrmelinServer::TQZOrmelinServer(TQZOrmelinServerOptions options)
    : fOptions(std::move(options)),
      fStartTime(Now()),
      fGuid(NewRandomGuid()),
      fWorkFolder(WithDelimiter(fOptions.WorkFolder)),
      fLimiter(
          [this] {
            // The limits are read from the settings whenever the limiter asks, so a changed
            // setting needs no further step. Until fSettings is made both limits are -1.
            return TQZFailedLoginLimits{fSettings ? fSettings->get_FailedLoginCountLimit() : -1,
                                        fSettings ? fSettings->get_FailedLoginTimeout() : -1};
          },
          fOptions.LimiterClock) {
  fOnIdleHandlingChange = New<TQZBooleanDelegateConnectionPoint>();
  fOnIdleTimeoutsChange = New<TQZNotifyDelegateConnectionPoint>();
  fLocale = Make<TQZLocaleSettingsContainer>();
  fModelLock = Make<TQZOrmelinServerModelLock>();
  fSessions = std::make_unique<TQZOrmelinServerSessions>(*this);
  const auto fileTimeUtc = [this](const std::string& fileName) {
    // The value true selects the UTC time. fRootStorage is made only in StartUp, so before that a
    // named file yields NaN here.
    return GetPackageFileTime(fileName, true);
  };
  fSharedPackages = std::make_unique<TQZSharedPackageList>(fileTimeUtc);
  // The pool's second callback dereferences fSharedPackages without a test, so the list must be
  // made before the pool and released after it.
  fPackagePool = std::make_unique<TQZPackagePool>(
      TQZPackagePool::TOwner{fileTimeUtc, [this](TQZModelPackage* package) {
                               return fSharedPackages->SharedReferencesValid(package);
                             }});
  fScope = TQZInterfacesScope::Create(nullptr);
  fScope->Add(static_cast<IQZLocaleSettings*>(fLocale.get()));
  fScope->Add(static_cast<IQZOrmelinServerModelLockHelper*>(fModelLock.get()));
  fFileStorageProvider = CreateServerFileStorageProvider(*this);
  fScope->Add(fFileStorageProvider.get());
  fSystemVariables = NewOwned<TQZServiceVariables>();
  FillSystemVariables(*fSystemVariables,
                      fOptions.SystemEnvironmentAllowList.empty()
                          ? DefaultSystemEnvironmentAllowList()
                          : fOptions.SystemEnvironmentAllowList,
                      GetFileVersionValue(viFileVersion), "");
  fScope->Add(fSystemVariables->ServiceVariablesIntf().get());
  // The node kinds: the kinds derived from the registered ones, then every vendor locator.
  fBetaTesting = Make<TQZBetaTestingService>(ReadProcessEnvironment());
  fScope->Add(static_cast<IQZBetaTestingService*>(fBetaTesting.get()));
  PrepareServerVendors(fBetaTesting.get());
  fScope->Add(static_cast<IQZClassObjectsLocator*>(ServerVendorLocators().get()));
  // The modules of every package make and load their derived vendors through it.
  fDerivedVendorFactory = Make<TQZDerivedModelComponentVendorFactory>();
  fScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(fDerivedVendorFactory.get()));
  // The captions and item descriptions of enumerations, for remote callers (the web client's
  // editors of enumerated settings).
  fEnumTypeInfo = Make<TQZEnumTypeInfoService>();
  fScope->Add(static_cast<IQZEnumTypeInfoService*>(fEnumTypeInfo.get()));
  // The interface metadata of every registered table (editors of nodes' settings; once a
  // process).
  CreateInterfacePropManager();

  TQZOrmelinUsersOwner usersOwner;
  usersOwner.Lock = &fAccountsLock;
  // The mask is 2 | 4 = 6: a change of the accounts has both Users.cfg and SharedDirectories.cfg
  // written again.
  usersOwner.Changed = [this] { MarkChanged((1u << sckUsers) | (1u << sckSharedDirectories)); };
  usersOwner.FindSharedDirectory = [this](std::string_view name) {
    // The null test covers the time when the accounts exist without the directories: before the
    // directories are made below, and after the destructor has released them.
    return fDirectories && fDirectories->FindByName(name) != nullptr;
  };
  usersOwner.CheckLoginAllowed = [this](std::string_view name) {
    fLimiter.CheckLoginAllowed(name);
  };
  usersOwner.CreateUserFileStorage = &TQZOrmelinServer::CreateUserFileStorage;
  usersOwner.RegisterFailedLogin = [this](TQZOrmelinUser* user) {
    // A failure without an account object registers nothing with the limiter.
    if (user) fLimiter.RegisterFailedLogin(user->NameText());
  };
  fUsers.reset(New<TQZOrmelinUsers>(std::move(usersOwner)));

  TQZSharedDirectoriesOwner directoriesOwner;
  directoriesOwner.Lock = &fAccountsLock;
  directoriesOwner.Changed = [this] { MarkChanged(1u << sckSharedDirectories); };
  // fUsers is used without a test here and in CheckAdmin, which holds because the directories are
  // made after the accounts and released before them.
  directoriesOwner.FindUser = [this](std::string_view name) { return fUsers->FindUser(name); };
  directoriesOwner.CheckAdmin = [this] { fUsers->CheckAdministrator(); };
  fDirectories.reset(New<TQZSharedDirectories>(std::move(directoriesOwner)));

  TQZOrmelinServerSettingsOwner settingsOwner;
  settingsOwner.Changed = [this](std::string_view caption, const Variant& value) {
    SettingChanged(caption, value);
  };
  settingsOwner.GetLoggerConfigurator = [this] {
    // The logger is made after the settings, so the settings can get null here while construction
    // is still going on; the same goes for the component settings below.
    return fLogger ? Ref<IQZLoggerConfigurator>(static_cast<IQZLoggerConfigurator*>(fLogger.get()))
                   : nullptr;
  };
  settingsOwner.GetComponentSettings = [this] {
    return fComponents ? Ref<IQZComponentSettingsItems>(
                             static_cast<IQZComponentSettingsItems*>(fComponents.get()))
                       : nullptr;
  };
  settingsOwner.GetWorkFolder = [this] { return fWorkFolder; };
  fSettings = Make<TQZOrmelinServerSettings>(std::move(settingsOwner));

  fComponentsController = Make<TComponentsController>(this);
  fComponents.reset(New<TQZComponentSettingsItems>(
      static_cast<IQZComponentSettingsController*>(fComponentsController.get()),
      fScope->AsScope()));
  fLogger = Make<TQZLoggerConfigurator>(
      nullptr,
      [this](std::string_view caption, const TVarRec& value, TQZLogLevel level) {
        LoggingChanged(caption, value, level);
      },
      fWorkFolder + "Logs/", false);
  // Last, so that a construction that fails leaves no handler behind.
  fDatabaseLoginHandler =
      InstallDatabaseLoginHandler([this](IQZDatabaseLogin* login) { PromptDatabaseLogin(login); });
}

// The server is owned by the pointer before StartUp runs, so an exception from the start-up
// destroys it through the full destructor. The save event is created late in StartUp, and without
// it the destructor skips the saving part.
std::unique_ptr<TQZOrmelinServer> TQZOrmelinServer::Create(TQZOrmelinServerOptions options) {
  std::unique_ptr<TQZOrmelinServer> server(new TQZOrmelinServer(std::move(options)));
  server->StartUp();
  return server;
}

// Only a missing file leads to missing and then save, in that order, so the file written holds the
// defaults just set. With a null save, as for the accounts and the shared directories, no file
// appears until a tracked change writes one.
void TQZOrmelinServer::LoadOrCreate(std::string_view fileName, std::string_view rootName,
                                    IQZConfigSchemeType* rootType, const TQZConfigLoadProc& load,
                                    const TQZConfigSaveProc& save,
                                    const std::function<void()>& missing) {
  const std::string path = FilePath(fileName);
  if (LoadConfigFileDefault(path, load, rootType, rootName, false, llFatal) == cflFileMissing) {
    if (missing) missing();
    if (save) SaveFile(fileName, rootName, rootType, save);
  }
}

bool TQZOrmelinServer::SaveFile(std::string_view fileName, std::string_view rootName,
                                IQZConfigSchemeType* rootType, const TQZConfigSaveProc& save) {
  const bool saved = SavePrivateConfigFile(FilePath(fileName), save, rootType, rootName, true);
  // OnSaved is told only after a successful write. The files that LoadOrCreate makes at start-up
  // pass through here too, so they are reported as well.
  if (saved && fOptions.OnSaved) fOptions.OnSaved(fileName);
  return saved;
}

void TQZOrmelinServer::SaveSettingsFile() {
  // The lambda runs during the save, so the file gets the settings as they are at that moment, not
  // as they were when the change was marked.
  SaveFile(kServerSettingsFileName, kServerSettingsRootName,
           TQZOrmelinServerSettings::PublishedSchemeType().get(),
           [this](IQZConfigWriterElement* w) { fSettings->SaveConfig(w); });
}

void TQZOrmelinServer::SaveUsersFiles() {
  SaveFile(kUsersFileName, kUsersRootName, TQZOrmelinUsers::PublishedSchemeType().get(),
           [this](IQZConfigWriterElement* w) { fUsers->SaveConfig(w); });
}

void TQZOrmelinServer::SaveLogFile() {
  SaveFile(kLogConfigFileName, kLogConfigRootName,
           TQZLoggerConfigurator::PublishedSchemeType().get(),
           [this](IQZConfigWriterElement* w) { fLogger->SaveConfig(w); });
}

void TQZOrmelinServer::SaveComponentsFile() {
  SaveFile(kComponentsFileName, kComponentsRootName,
           TQZComponentSettingsItems::PublishedSchemeType().get(),
           [this](IQZConfigWriterElement* w) { fComponents->SaveConfig(w); });
}

// The order matters: the settings come first because the locale, pool sizes and backup folder are
// read from them, and change tracking comes near the end so that loading does not itself queue
// saves. An exception from any step leaves through Create.
void TQZOrmelinServer::StartUp() {
  // The work folder holds the accounts' password hashes and the secret key: it is the user's
  // alone, as every configuration file written into it is (SaveFile).
  if (!fWorkFolder.empty() && !ForcePrivateDirectory(fWorkFolder)) {
    const TVarRec args[] = {TVarRec(fWorkFolder), TVarRec(CreateLastOSError()->Message())};
    LogWarningFmt(SWorkFolderNotPrivate, args);
  }
  // Saves and backup copies of the work folder's files that died (a killed program) left their
  // temporary files; those nobody holds go before the files are read, as the next save of each
  // would remove them.
  RemoveStaleTemporariesIn(fWorkFolder);
  // 1. The settings.
  LoadOrCreate(
      kServerSettingsFileName, kServerSettingsRootName,
      TQZOrmelinServerSettings::PublishedSchemeType().get(),
      [this](IQZConfigReaderElement* r) { fSettings->LoadConfig(r); },
      [this](IQZConfigWriterElement* w) { fSettings->SaveConfig(w); },
      [this] { fSettings->SetDefaults(); });
  // 2.-6. What the settings apply.
  ApplyLocale();
  // The idle values are stored directly rather than through the Update methods, so the start-up
  // sets the base for later comparisons without notifying anyone.
  fIdleHandling.store(ComputeIdleHandling());
  fIdleTimeouts.store(PackedIdleTimeouts());
  TQZThreadPool::GetGlobal()->SetMaxThreads(fSettings->get_ThreadPoolSize());
  fPackagePool->SetSize(fSettings->get_PackagePoolSize());
  SetTraceExceptions(fSettings->get_TraceExceptions());
  // 7. The accounts: the stored lists first, so that administrators' changes survive a
  // restart, then the local user when the accounts lack it.
  LoadOrCreate(
      kUsersFileName, kUsersRootName, TQZOrmelinUsers::PublishedSchemeType().get(),
      [this](IQZConfigReaderElement* r) { fUsers->LoadConfig(r); }, nullptr, nullptr);
  LoadOrCreate(
      kSharedDirectoriesFileName, kSharedDirectoriesRootName,
      TQZSharedDirectories::PublishedSchemeType().get(),
      [this](IQZConfigReaderElement* r) { fDirectories->LoadConfig(r); }, nullptr, nullptr);
  fLocalUserName = fOptions.LocalUserName.empty() ? GetLocalUserName() : fOptions.LocalUserName;
  const std::string& localName = fLocalUserName;
  // The local user is the program's own account: it takes its start-up form at every start
  // (empty password, local authentication, unblocked, administrator of both modes) also when
  // the stored list holds it, so that nothing saved can lock the program out of its session.
  if (!localName.empty())
    fUsers->EnsureUser(localName, "", true, true, true, true, false, true,
                       TQZApplicationModes{amDesign, amRun});
  // 8.-9. The component settings.
  fComponents->BeginUpdate();
  try {
    // The items are created from the list of kinds before Components.cfg is read, so the load
    // below finds an item for each configurable kind.
    fComponents->Clear();
    const std::vector<TGUID> kinds = fOptions.ConfigurableComponents
                                         ? fOptions.ConfigurableComponents()
                                         : ConfigurableComponentGuids(fScope);
    for (const TGUID& guid : kinds) fComponents->AddComponent(guid);
  } catch (...) {
    // EndUpdate must balance BeginUpdate on the failing path too; the exception then goes on and
    // fails the start-up.
    fComponents->EndUpdate();
    throw;
  }
  fComponents->EndUpdate();
  LoadOrCreate(
      kComponentsFileName, kComponentsRootName,
      TQZComponentSettingsItems::PublishedSchemeType().get(),
      [this](IQZConfigReaderElement* r) { fComponents->LoadItemsEx(r, clmMatchOnly); },
      [this](IQZConfigWriterElement* w) { fComponents->SaveConfig(w); }, nullptr);
  // 10. The logging.
  LoadOrCreate(
      kLogConfigFileName, kLogConfigRootName, TQZLoggerConfigurator::PublishedSchemeType().get(),
      [this](IQZConfigReaderElement* r) { fLogger->LoadConfig(r); },
      [this](IQZConfigWriterElement* w) { fLogger->SaveConfig(w); },
      [this] { fLogger->ResetToDefaults(); });
  // 11. The start line.
  std::string product = GetFileVersionValue(viProductName);
  if (product.empty()) product = "Tavrelo";
  {
    // The text "%s started" uses only the first argument, whose name is empty; the version goes
    // along as the second one under the name VERSION.
    static constexpr std::string_view kNames[] = {"", "VERSION"};
    const TVarRec args[] = {TVarRec(product), TVarRec(GetFileVersionValue(viFileVersion))};
    LogMessageEx(llInfo, SServerStarted.Text(), kNames, args);
  }
  // 12. The session backup folder.
  MakeSessionBackupFolder();
  // 13.-14. The file storages: the server's own, then every account's.
  fRootStorage = NewOwned<TQZRootFileStorageThreadSafeWrapper>();
  fRootStorage->SetStorage(CreateUserFileStorage(true, nullptr));
  fUsers->PrepareFileStorages();
  // The work folder's trusted-packages record becomes the program execution node's policy.
  fTrustedExec = std::make_unique<TQZServerTrustedExec>(fWorkFolder);
  // 15.-16. Change tracking, then the upgrade of an older account list.
  CreateEventHandle(fSaveEvent, true, false);
  // The save event has to exist before this point, because the first tracked change queues a task
  // that waits on it. Tracking goes on before ApplyUpgrade so that changes the upgrade reports are
  // saved, whereas those reported earlier were dropped by MarkChanged.
  fTracking.store(true);
  fUsers->ApplyUpgrade();
  // 17. The memory-statistics log.
  if (fOptions.StartMemoryLog) StartMemoryStatsLog();
}

Ref<IQZRootFileStorage> TQZOrmelinServer::CreateUserFileStorage(bool /*useGlobal*/,
                                                                TQZOrmelinUser* user) {
  Ref<TQZSimpleRootFileStorage> storage = Make<TQZSimpleRootFileStorage>();
  std::error_code ec;
  // An account's files live under the home folder of the user the server runs as; the
  // server's own storage is the process's current folder.
  std::string root = user ? GetSpecialFolderPath(CSIDL_PROFILE) : std::string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // This is the server's own case, and also the fallback for an account when the profile path
  // comes back empty. The trimming above keeps a lone "/" as it is.
  if (root.empty()) root = std::filesystem::current_path(ec).string();
  storage->SetRootPath(root);
  storage->Connect();
  return Ref<IQZRootFileStorage>(static_cast<IQZRootFileStorage*>(storage.get()));
}

// Also serves the shared package list and the pool through the callbacks made in the constructor.
TDateTime TQZOrmelinServer::GetPackageFileTime(std::string_view fileName, bool alternative) {
  if (fileName.empty()) return Now();
  TDateTime time = 0;
  // Without a root storage the expression ends at the null test and the time counts as unknown.
  const bool known =
      fRootStorage && (alternative ? fRootStorage->GetFileTimeUTC(fileName, time, true)
                                   : fRootStorage->GetFileTime(fileName, time, true));
  // NaN equals no value, not even itself, so an unknown time never passes an equality test against
  // a remembered one.
  return known ? time : std::numeric_limits<double>::quiet_NaN();
}

namespace {

// The package must not be null; both callers test it first.
TQZSessionPackageInfo SharedPackageInfo(TQZModelPackage* package) {
  TQZSessionPackageInfo info;
  info.Package = ObjectToIUnknown(package);
  info.Name = package->Info()->GetName();
  info.Version = package->Info()->GetVersion();
  info.FileName = package->FileName();
  info.ReadOnly = package->GetReadOnly();
  return info;
}

}  // namespace

// Appends to the three vectors without clearing them. An entry of shared and the entry of counts
// at the same position belong together; the pool entries get no counts.
void TQZOrmelinServer::GetSharedPackages(std::vector<TQZSessionPackageInfo>& shared,
                                         std::vector<TQZSessionPackageInfo>& pool,
                                         std::vector<int32_t>& counts) {
  // A shared package's users: its sessions, and one more when other shared packages
  // reference it.
  fSharedPackages->ForEach([&](TQZServerModelPackageContainer& c) {
    // A container without a package is skipped before either push, which keeps shared and counts
    // in step.
    if (!c.Package()) return;
    shared.push_back(SharedPackageInfo(c.Package()));
    // With 3 sessions and 2 referrers the count is 3 + 1 = 4: however many packages refer to it,
    // they add one in total.
    counts.push_back(static_cast<int32_t>(c.Sessions().size()) + (c.Referrers() > 0 ? 1 : 0));
  });
  fPackagePool->EnumeratePackages([&pool](IQZModelPackage* package, int32_t /*count*/) {
    if (TQZModelPackage* object = PackageOfInterface(package))
      pool.push_back(SharedPackageInfo(object));
  });
}

void TQZOrmelinServer::ClearPackagePool() { fPackagePool->Clear(); }

bool TQZOrmelinServer::IsPackageReadOnly(IQZModelPackage* package) const {
  TQZModelPackage* object = PackageOfInterface(package);
  if (!object) {
    // The name is looked up only for the error text, and a null interface or a missing name gives
    // an empty one. Raise leaves the method, so object is not null at the return below.
    Ref<IQZModelPackageName> name = package ? package->get_Name() : nullptr;
    CreateErrorFmt(SNoPackageObject, {TVarRec(name ? name->get_Name() : std::string())})->Raise();
  }
  return object->GetReadOnly();
}

std::string TQZOrmelinServer::ResolveSessionHost(const TGUID& session,
                                                 std::string_view clientAddress) {
  // The reference is held until the resolver returns, so the session object stays alive during the
  // call.
  Ref<TQZOrmelinServerSession> live = fSessions->FindSession(session);
  if (!live || !fOptions.ResolveSessionHost) return {};
  return fOptions.ResolveSessionHost(*live, clientAddress);
}

void TQZOrmelinServer::PromptDatabaseLogin(IQZDatabaseLogin* login) {
  if (!login) return;
  // The session reference lives through the whole if statement, so the session cannot be freed
  // while its prompt is running. A request must be answered on either path, hence LoginIgnore when
  // the thread works for no session.
  if (Ref<TQZOrmelinServerSession> session = fSessions->CurrentSession())
    session->PromptDatabaseLogin(login);
  else
    login->LoginIgnore();
}

void TQZOrmelinServer::MakeSessionBackupFolder() {
  std::string folder = fSettings->get_SessionBackupDirectory();
  // A relative folder is placed under the work folder: "Backup" with the work folder "/srv/data/"
  // becomes "/srv/data/Backup". An empty setting gives the work folder itself.
  if (!IsAbsoluteSettingPath(folder)) folder = fWorkFolder + folder;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Finding the folder already there is not an error. The second test makes sure that the path
  // really is a directory, and the member is set only after both tests pass.
  if (ec || !std::filesystem::is_directory(folder, ec))
    CreateErrorFmt(SFailedToCreateFolder, {TVarRec(folder)})->Raise();
  fSessionBackupFolder = folder;
}

// Called only from StartUp. A name that cannot be applied is logged and does not stop the start;
// the default settings are installed only for an empty name.
void TQZOrmelinServer::ApplyLocale() {
  const std::string name = fSettings->get_LocaleName();
  if (name.empty()) {
    fLocale->SetLocaleSettings(DefaultLocaleSettings());
    return;
  }
  if (name == kRootLocaleName || IsLocaleKnown(name)) {
    // The root locale skips the IsLocaleKnown test. If SetLocaleName raises, the empty handler
    // lets control fall to the error line below, the same end as for an unknown name.
    try {
      fLocale->SetLocaleName(name);
      return;
    } catch (const std::exception&) {
    }
  }
  const TVarRec args[] = {TVarRec(name)};
  LogErrorFmt(SLocaleNotSupportedBySystem.Text(), args);
}

bool TQZOrmelinServer::ComputeIdleHandling() const {
  // Zero counts as a set time-out: -1 and 0 turn idle handling on, and only two negative values
  // turn it off.
  return !(fSettings->get_IdleLockTimeout() < 0 && fSettings->get_IdleDisconnectTimeout() < 0);
}

Ref<IQZBooleanDelegateConnectionPoint> TQZOrmelinServer::OnIdleHandlingChange() const {
  return Ref<IQZBooleanDelegateConnectionPoint>(fOnIdleHandlingChange);
}

uint64_t TQZOrmelinServer::PackedIdleTimeouts() const {
  // The casts to uint32_t keep a negative value from spreading its sign into the other half. A
  // lock time-out of 5 and a disconnect time-out of -1 pack to 0x00000005FFFFFFFF. One word lets a
  // single atomic exchange compare both.
  return (static_cast<uint64_t>(static_cast<uint32_t>(fSettings->get_IdleLockTimeout())) << 32) |
         static_cast<uint32_t>(fSettings->get_IdleDisconnectTimeout());
}

Ref<IQZNotifyDelegateConnectionPoint> TQZOrmelinServer::OnIdleTimeoutsChange() const {
  return Ref<IQZNotifyDelegateConnectionPoint>(fOnIdleTimeoutsChange);
}

void TQZOrmelinServer::UpdateIdleTimeouts() {
  const uint64_t value = PackedIdleTimeouts();
  // The exchange stores and compares in one step, so when two threads bring the same new value
  // only the first one notifies. The value is stored before the subscribers are told.
  if (fIdleTimeouts.exchange(value) == value) return;
  fOnIdleTimeoutsChange->Notify();
}

void TQZOrmelinServer::UpdateIdleHandling() {
  const bool value = ComputeIdleHandling();
  // Going from 10 to 20 minutes leaves the flag true and returns here; only a switch between on
  // and off is told.
  if (fIdleHandling.exchange(value) == value) return;
  fOnIdleHandlingChange->Notify(value);
}

// The caption serves only the log line: any change recomputes the pool size and both idle values,
// and the Update methods filter out those that stayed the same. The thread pool size and exception
// tracing are applied later, in SaveTask.
void TQZOrmelinServer::SettingChanged(std::string_view caption, const Variant& value) {
  MarkChanged(1u << sckSettings);
  if (fPackagePool) fPackagePool->SetSize(fSettings->get_PackagePoolSize());
  UpdateIdleHandling();
  UpdateIdleTimeouts();
  static constexpr std::string_view kNames[] = {"NAME", "NEW_VALUE"};
  const std::string text = VarToStr(value);
  const TVarRec args[] = {TVarRec(caption), TVarRec(text)};
  LogMessageEx(llInfo, SServerParameterChanged.Text(), kNames, args);
}

void TQZOrmelinServer::LoggingChanged(std::string_view caption, const TVarRec& value,
                                      TQZLogLevel level) {
  MarkChanged(1u << sckLogging);
  static constexpr std::string_view kNames[] = {"COMPONENT", "NAME", "NEW_VALUE"};
  const TVarRec args[] = {TVarRec("Logging"), TVarRec(caption), value};
  // The level is raised to at least llInfo, and a higher one is kept.
  LogMessageEx(level < llInfo ? llInfo : level, SServerComponentParameterChanged.Text(), kNames,
               args);
}

void TQZOrmelinServer::ComponentSettingChanged(std::string_view component, std::string_view caption,
                                               const Variant& value) {
  MarkChanged(1u << sckComponents);
  static constexpr std::string_view kNames[] = {"COMPONENT", "NAME", "NEW_VALUE"};
  const std::string text = VarToStr(value);
  const TVarRec args[] = {TVarRec(component), TVarRec(caption), TVarRec(text)};
  LogMessageEx(llInfo, SServerComponentParameterChanged.Text(), kNames, args);
}

void TQZOrmelinServer::CheckComponentAccess() {
  // Only a call on behalf of a session user is checked.
  if (ContextHasValue(IQZOrmelinUserReference::IID)) fUsers->CheckAdministrator();
}

// Only the caller that finds the set empty queues a task. With nothing pending, a settings change
// (1) queues one; an accounts change (6) then finds 1, makes the set 7 and returns, and the single
// task writes all three files.
void TQZOrmelinServer::MarkChanged(uint16_t kinds) {
  // A zero mask must stop here, since it would find an empty set and queue a task with nothing to
  // write.
  if (!fTracking.load() || kinds == 0) return;
  const uint16_t before = fPending.fetch_or(kinds);
  if (before != 0) return;
  Ref<IQZWorkItem> item =
      TQZThreadPool::GetGlobal()->QueueExecutable([this] { SaveTask(); }, qmQueued);
  // The destructor takes the work items from this list to wait for them, so each queued task has
  // to be recorded.
  std::lock_guard guard(fTaskLock);
  // Only the tasks that may still run are kept: the finished ones of earlier bursts go.
  std::erase_if(fTasks, [](const Ref<IQZWorkItem>& task) { return task->get_Finished(); });
  fTasks.push_back(std::move(item));
}

void TQZOrmelinServer::SaveTask() {
  // The bits are taken after the wait, so changes made during it join this write. The wait is not
  // restarted by later changes, and only the destructor signals the event to end it early.
  WaitForHandle(fSaveEvent, fOptions.SaveDelayMs);
  // The set is emptied before the files are written: a change that arrives during the writing
  // finds it empty and queues a task of its own instead of being lost.
  const uint16_t kinds = fPending.exchange(0);
  // A later task can come due while this one still writes; the lock makes it wait, so two tasks
  // never write the same file together.
  std::lock_guard guard(fSaveLock);
  // Files are written in bit order, so a set of 6 writes Users.cfg and then SharedDirectories.cfg.
  // Bits without a kind fall to the default case.
  for (int bit = 0; bit <= 8; ++bit) {
    if (!(kinds & (1u << bit))) continue;
    switch (bit) {
      case sckSettings:
        try {
          SaveSettingsFile();
          TQZThreadPool::GetGlobal()->SetMaxThreads(fSettings->get_ThreadPoolSize());
        } catch (...) {
          // A failed save of the settings is logged and ends here, so the other files of the same
          // burst still get their turn. Exception tracing is applied afterwards in either case.
          LogCurrentException(llError);
        }
        SetTraceExceptions(fSettings->get_TraceExceptions());
        break;
      case sckUsers:
        SaveUsersFiles();
        break;
      case sckSharedDirectories:
        SaveFile(kSharedDirectoriesFileName, kSharedDirectoriesRootName,
                 TQZSharedDirectories::PublishedSchemeType().get(),
                 [this](IQZConfigWriterElement* w) { fDirectories->SaveConfig(w); });
        break;
      case sckLogging:
        SaveLogFile();
        break;
      case sckComponents:
        SaveComponentsFile();
        break;
      default:
        break;
    }
  }
}

Ref<TQZOrmelinUser> TQZOrmelinServer::CheckLocalLogin(TQZApplicationMode mode) {
  try {
    Ref<TQZOrmelinUser> user = fUsers->CheckLocalLogin(fLocalUserName, mode);
    // Reached only after a successful login. A failure is logged with empty client details, as
    // this login comes from the program itself, and the same exception goes on to the caller.
    fLimiter.ClearAgedFailedLogins(fLocalUserName);
    return user;
  } catch (const std::exception& e) {
    TQZFailedLoginLimiter::LogFailedLogin(fLocalUserName, e.what(), {});
    throw;
  }
}

// This method does not itself test the limits or count failures; those steps reach the limiter
// through the callbacks given to the accounts in the constructor. Here a success clears aged
// failures, and a failure is logged with the client's details and passed on.
Ref<TQZOrmelinUser> TQZOrmelinServer::CheckLogin(std::string_view name, std::string_view password,
                                                 TQZApplicationMode mode,
                                                 const TQZLoginClientInfo& client) {
  try {
    Ref<TQZOrmelinUser> user = fUsers->CheckLogin(name, password, mode);
    fLimiter.ClearAgedFailedLogins(name);
    return user;
  } catch (const std::exception& e) {
    TQZFailedLoginLimiter::LogFailedLogin(name, e.what(), client);
    throw;
  }
}

TQZOrmelinServer::~TQZOrmelinServer() {
  RemoveDatabaseLoginHandler(fDatabaseLoginHandler);
  // Pending changes are written at once, while everything a change reaches still lives: a
  // waiting save task stops waiting.
  if (fSaveEvent) {
    // Ends the wait of any save task at once, so teardown does not last the whole save delay.
    SetEventHandle(fSaveEvent);
    std::vector<Ref<IQZWorkItem>> tasks;
    {
      std::lock_guard guard(fTaskLock);
      // The list is swapped out so that the waiting below happens without fTaskLock. MarkChanged
      // needs that lock, and holding it here would block a thread that reports a change.
      tasks.swap(fTasks);
    }
    for (const Ref<IQZWorkItem>& task : tasks) {
      try {
        // An exception from a task is swallowed, since one that left the destructor would end the
        // program.
        task->WaitFor(kWaitInfinite);
      } catch (...) {
      }
    }
    // Tracking stays on until the first tasks have finished, so changes made while they wrote are
    // still saved. After this MarkChanged ignores new ones, and the second round picks up the
    // tasks those changes queued.
    fTracking.store(false);
    // A change made while the last task wrote started one more.
    std::vector<Ref<IQZWorkItem>> late;
    {
      std::lock_guard guard(fTaskLock);
      late.swap(fTasks);
    }
    for (const Ref<IQZWorkItem>& task : late) {
      try {
        task->WaitFor(kWaitInfinite);
      } catch (...) {
      }
    }
    // Closed only after both rounds of waiting, because the tasks use the handle.
    CloseHandleVar(fSaveEvent);
  }
  // The sessions that outlive the server forget it, then the packages go.
  fSessions.reset();
  // The pool goes before the shared list that its callback refers to.
  fPackagePool.reset();
  fSharedPackages.reset();
  DetachServerFileStorageProvider(fFileStorageProvider.get());
  fTrustedExec.reset();
  // Cut off before the component settings are released, so that nothing they report on the way out
  // reaches a server half taken down.
  if (fComponentsController) fComponentsController->Detach();
  fComponents.reset();
  // The directories go before the accounts, which their callbacks use without a null test.
  fDirectories.reset();
  fUsers.reset();
  if (fRootStorage) {
    fRootStorage->SetStorage(nullptr);
    fRootStorage.reset();
  }
  // The member is set to null before Free runs, so code called during the release sees no scope
  // rather than one being destroyed. The two connection points below are released the same way.
  if (fScope) std::exchange(fScope, nullptr)->Free();
  fSystemVariables.reset();
  if (fOnIdleHandlingChange) std::exchange(fOnIdleHandlingChange, nullptr)->Free();
  if (fOnIdleTimeoutsChange) std::exchange(fOnIdleTimeoutsChange, nullptr)->Free();
}

}  // namespace qz
