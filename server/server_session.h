// The server's sessions: one TQZOrmelinServerSession per signed-in client, the server's list of
// them (TQZOrmelinServerSessions) and the in-process server's entry for the web client
// (IQZLocalOrmelinServer.CreateSession).
//
//     TQZOrmelinServerSessions& sessions = server->Sessions();
//     sessions.SetHostProcedure([&](TQZOrmelinServerSession&, std::function<void()> proc) {
//       return remoteSession->RunInSessionThread(std::move(proc));   // the desktop host's
//     });
//     Ref<TQZOrmelinServerSession> s = sessions.CreateSession();   // the local user, numbered
//     s->set_PackageAutoSavePeriod(60000);
//
// A session holds its user (whose session count the login raised), the client's progress
// tracker and the auto-save of its packages. Calls that need the server raise "Tavrelo server
// session not initialized" once the server has detached the session (the server does so for
// every session before it goes). Packages reach the session through its TQZSessionPackages.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_backup.h"
#include "core/base/object.h"
#include "core/registry/app_context.h"
#include "core/registry/scopes.h"
#include "core/text/format.h"
#include "core/threads/progress_tracker.h"
#include "core/threads/sync.h"
#include "core/threads/thread_context.h"
#include "core/threads/work_item.h"
#include "server/server_intf.h"
#include "server/server_services.h"
#include "server/server_settings.h"
#include "server/session_log.h"
#include "server/session_types.h"
#include "server/users.h"
#include "storage/file_storage_common.h"

namespace qz {

class TQZOrmelinServer;
class TQZOrmelinServerSession;
class TQZOrmelinSessionsManager;
class TQZManagedPackageNotifyDelegateConnectionPoint;
class TQZModelPackage;

inline constexpr std::string_view SServerSessionNotInitialized =
    "Tavrelo server session not initialized";
inline constexpr TQZMessage<1> SInitializedSession = "Initialized session for %s user";
inline constexpr TQZMessage<1> SClosedSession = "Closed session for %s user";
inline constexpr std::string_view SInteractiveSession = "Interactive session";
inline constexpr std::string_view SFailedToStopSession =
    "Failed to stop execution of the active session processes, perhaps, the session has "
    "already been closed";
inline constexpr TQZMessage<1> SFailedToStopPackage =
    "Failed to stop the active processes in %s package, perhaps, the session has already been "
    "closed";
inline constexpr std::string_view SPackagesAutoSaveFailed = "Packages auto save failed";
inline constexpr TQZMessage<1> SErrorWhileAutoSaving =
    "Error occurred while auto saving \"%s\" package";
inline constexpr TQZMessage<5> SFailedToTerminateSession =
    "Failed to terminate %s user session for %d milliseconds. Number of processes not "
    "completed: %d. List of active subprocesses: %s. List of not started subprocesses: %s.";
inline constexpr std::string_view SFailedToCloseSessionFromManager =
    "Failed to close session from Session Manager. Probably, it has already been closed";
inline constexpr TQZMessage<1> SFailedToClosePackageFromManager =
    "Failed to close %s package from Session Manager. Probably, the session has already been "
    "closed";
inline constexpr TQZMessage<1> SNoPackageObject =
    "Failed to get the object reference to the package with %s name";
inline constexpr TQZMessage<1> SDraftLocaleNotSupported = "\"%s\" locale not supported";
inline constexpr std::string_view kAutoSaveSuffix = ".autosave";
// The shortest interval of the auto-save worker (a shorter positive period counts as this).
inline constexpr uint32_t kMinAutoSaveIntervalMs = 10000;

// One open package as the session's auto-save, its stopping and the sessions manager see it.
struct TQZSessionPackageInfo {
  Ref<IUnknown> Package;  // the package's identity: the IUnknown it answers
  std::string Name;
  std::string Version;
  std::string FileName;  // empty for a draft
  bool ReadOnly = false;
};

// The packages a session holds (its package registry implements it).
class TQZSessionPackages {
 public:
  virtual ~TQZSessionPackages() = default;
  // The packages the user opened or created, in list order.
  virtual std::vector<TQZSessionPackageInfo> OwnPackages() = 0;
  // The packages opened as independent instances.
  virtual std::vector<TQZSessionPackageInfo> SecondaryPackages() { return {}; }
  // The package (its identity, the IUnknown it answers) in whose scope a process's target
  // stands; nil for none. By default the IQZModelPackage found in the target's interface scope.
  virtual Ref<IUnknown> PackageOfTarget(IUnknown* target);
  // Writes the auto-save copy of an own package to fileName (on the session's thread). By
  // default a package of this process through the server's storage, as an auto-save copy:
  // the package keeps its file name and identity, and no rights are needed.
  virtual void SaveCopy(TQZOrmelinServerSession& session, const TQZSessionPackageInfo& package,
                        const std::string& fileName);
  // Closes a package of the session (on the session's thread).
  virtual void ClosePackage(IUnknown* package) = 0;
  // Enters a new draft as an own package: writable, without an edit lock, its opening counted
  // (it logs "Package draft created"). The registry takes its own use of the package.
  virtual void AddDraft(TQZModelPackage* package) = 0;
  // Opens a file (an absolute path) for the session: an instance the session has open already,
  // a shared one it may take over, or the file read anew, with its edit lock.
  virtual Ref<IQZModelPackage> OpenPackage(const std::string& fileName, bool runMode, bool readOnly,
                                           bool allowReadOnly) = 0;
  // Saves an own package to fileName (an absolute path) through the server: the rights, the
  // read-only and ownership checks, the new edit lock and the replacement of its container.
  virtual void SavePackage(TQZModelPackage* package, const std::string& fileName) = 0;
  // The server has detached the session: the instances it shares are gone with it.
  virtual void ServerDetached() {}
  // The server is about to take the session out of its shared instances while the session
  // lives on: what its packages still link must stay until they go.
  virtual void LeavingSharedInstances() {}
};

// Waits of the auto-save worker on its event: wrSignaled when the event was set, wrTimeout
// after timeoutMs (kWaitInfinite: no limit).
using TQZAutoSaveWait = std::function<TQZWaitResult(TQZHandle event, uint32_t timeoutMs)>;
// Hands a procedure to a session's own thread; false when it cannot run there.
using TQZSessionThreadProc =
    std::function<bool(TQZOrmelinServerSession& session, std::function<void()> proc)>;

struct TQZServerSessionOptions {
  // Nil: WaitForHandle.
  TQZAutoSaveWait AutoSaveWait;
  // The session's progress tracker (20 saved processes; nil clock: the system's).
  TQZProgressTrackerOptions Tracker;
  // The packages of a new session; by default its package registry
  // (server/session_packages.h); nil: none.
  std::function<std::unique_ptr<TQZSessionPackages>(TQZOrmelinServerSession&)> Packages;
  // Makes the object of a new session (a descendant may show messages to its user), never nil;
  // its failure is a failed login. Nil: a TQZOrmelinServerSession. Given the options and the
  // local mode.
  std::function<Ref<TQZOrmelinServerSession>(const TQZServerSessionOptions&, bool)> MakeSession;
  // Told of every new session once it is initialised and its scope lies under the server's,
  // before it joins the server's list; its failure is a failed login. Nil: nothing.
  std::function<void(TQZOrmelinServerSession&)> SessionCreated;
};

// ---------------------------------------------------------------------------------------
class TQZOrmelinServerSession
    : public TQZImplements<TQZInterfacedObject, IQZOrmelinSessionsManagerContainer,
                           IQZManagedSession, IQZLocalOrmelinServerSession,
                           IQZOrmelinServerSessionBackupManager,
                           IQZDerivedModelComponentVendorUtils, IQZOrmelinServerSessionToken> {
  QZ_CLASS(TQZOrmelinServerSession, TQZInterfacedObject)

 public:
  TQZOrmelinServerSession(TQZServerSessionOptions options, bool localMode);

  // Keeps the server and the user and logs "Initialized session for %s user"; the user
  // becomes the current user of the calling thread for the session's life.
  void Initialize(TQZOrmelinServer* server, Ref<TQZOrmelinUser> user, TQZApplicationMode mode,
                  int32_t number);
  // The server goes: the session forgets it and lets its user go.
  void DetachServer();

  int32_t Number() const noexcept { return fNumber; }
  const std::string& UserName() const noexcept { return fUserName; }
  TDateTime CreateTime() const noexcept { return fCreateTime; }
  TQZApplicationMode Mode() const noexcept { return fMode; }
  TQZProgressTracker* Tracker() const noexcept { return fTracker; }
  // The session's undo service (it keeps one backup point), and the application context (the
  // session's mode) and processing context its packages' scopes hold.
  TQZConfigBackupService* UndoService() const noexcept { return fUndoService.get(); }
  TQZInterfacedApplicationContext* ApplicationContext() const noexcept {
    return fApplicationContext.get();
  }
  // What the session's work logs, for its client's console (also in its packages' scopes).
  TQZSessionLog* Log() const noexcept { return fLog.get(); }
  TQZInterfacedProcessingContext* ProcessingContext() const noexcept {
    return fProcessingContext.get();
  }
  TQZSessionPackages* Packages() const noexcept { return fPackages.get(); }
  // What the server's shared containers know the session by.
  IUnknown* SharedKey() noexcept { return reinterpret_cast<IUnknown*>(this); }
  // The session's interface scope: its progress tracker, undo service, application context
  // and processing context; the server links it under its own scope, so the server's services
  // are found from the session.
  TQZInterfacesScope* Scope() const noexcept { return fScope; }
  // Nil once the server has detached the session.
  TQZOrmelinServer* Server() const;
  Ref<TQZOrmelinUser> User() const;
  // The files whose last auto-save failed (taken by the worker when it notifies).
  std::vector<std::string> FailedAutoSaves() const;

  // What the sessions manager reads of a session.
  // The user name, ":" and the number; the empty user name alone.
  std::string GetName() const;
  TQZSessionRole GetRole() const;
  // The client's address; a local session has none.
  virtual std::string GetSessionIP() const { return {}; }
  TDateTime GetLastTime() const;
  std::vector<Ref<IQZProgressTrackerProcess>> GetProcesses() const;
  // Own packages, then secondary ones.
  std::vector<TQZSessionPackageInfo> GetPackages() const;
  // The package when it is among the own or secondary packages, else nil.
  Ref<IUnknown> FindPackage(IUnknown* package) const;
  bool StopPackage(IUnknown* package, std::string_view name, int32_t timeoutMs);
  bool CloseFromManager(int32_t timeoutMs);
  bool ClosePackageFromManager(IUnknown* package, std::string_view name, int32_t timeoutMs);
  // The session cannot show a message to its user.
  virtual bool SendMessage(std::string_view /*text*/) { return false; }
  bool ClosedByManager() const noexcept { return fClosedByManager.load(); }
  // A database login the session's work waits for: the subscribers of the database-login
  // point are given it; without a subscriber (or once the session ends) it is answered with
  // LoginIgnore at once.
  void PromptDatabaseLogin(IQZDatabaseLogin* login);

  // IQZCustomOrmelinServerSession
  TGUID get_Guid() override { return fGuid; }
  // IQZBaseOrmelinServerSession
  bool get_LocalMode() override { return fLocalMode; }
  Ref<IQZOrmelinUsers> GetUsers() override;
  Ref<IQZOrmelinUser> get_CurrentUser() override;
  Ref<IQZSharedDirectories> GetSharedDirectories() override;
  Ref<IUnknown> GetScheduler() override { return nullptr; }
  Ref<IQZOrmelinServerSessionBackupManager> get_SessionBackupManager() override {
    return Ref<IQZOrmelinServerSessionBackupManager>(this);
  }
  // IQZOrmelinServerSessionBackupManager: no session backups are kept.
  Ref<IUnknown> GetSessionsList() override { return nullptr; }
  void DeleteSessionBackup(const TGUID&) override {}
  void DeletePackageBackups(const TGUID&) override {}
  std::vector<Ref<IQZModelPackage>> RestoreSessionBackup(const TGUID&) override { return {}; }
  std::vector<Ref<IQZModelPackage>> RestorePackageBackups(const TGUID&) override { return {}; }
  // IQZDerivedModelComponentVendorUtils: those of every module of the own packages, in list
  // and module order (a module that does not answer the interface contributes none).
  std::vector<Ref<IQZModelComponentVendorInfo>> GetDerivedVendors(IUnknown* Vendor) override;
  Ref<IQZFileStorage> get_FileStorage() override;
  Ref<IQZOrmelinServerSettings> get_Settings() override;
  // The server's system variables (IQZVariables): their ProductVersion is the program's
  // version; nil once the server has gone.
  Ref<IUnknown> get_Version() override;
  int32_t get_PackageAutoSavePeriod() override { return fAutoSavePeriod.load(); }
  void set_PackageAutoSavePeriod(int32_t value) override;
  Ref<IQZAutoSavePackagesNotifyDelegateConnectionPoint> get_OnAutoSavePackages() override;
  // The database-login point (an IQZDatabaseLoginDelegateConnectionPoint), made on first use.
  Ref<IQZDelegateConnectionPoint> get_OnDatabaseLoginPrompt() override;
  Ref<IQZModelPackage> CreatePackage() override;
  Ref<IQZModelPackage> OpenPackage(std::string_view fileName, bool readOnly = false,
                                   bool allowReadOnly = false) override;
  void SavePackage(IQZModelPackage* package) override;
  void SavePackageAs(IQZModelPackage* package, std::string_view fileName) override;
  bool ClosePackage(Ref<IQZModelPackage>& package, int32_t timeoutMs = -1) override;
  bool StopPackage(IQZModelPackage* package, int32_t timeoutMs = -1) override;
  std::vector<Ref<IQZModelPackage>> QueryModifiedPackages() override;
  bool IsPackageModified(IQZModelPackage* package) override;
  // IQZLocalOrmelinServerSession
  bool StopSession(int32_t timeoutMs = -1) override;
  // The user's word that the package may run external programs (what the program execution
  // node editor's prompt calls): recorded in the work folder's trusted packages with its
  // current command templates (server/trusted_exec.h).
  void TrustPackage(IQZModelPackage* package) override;
  // Whether the package may run external programs now (false without a trusted-packages
  // record); the node editor shows it before it offers TrustPackage.
  bool IsPackageTrusted(IQZModelPackage* package) override;
  // IQZOrmelinSessionsManagerContainer
  Ref<IQZOrmelinSessionsManager> GetSessionsManager() override;
  // IQZManagedSession: told of each package the sessions manager closes in this session.
  Ref<IQZManagedPackageNotifyDelegateConnectionPoint> get_OnCloseManagedPackage() override;

  // "Access denied" unless the user is an active administrator.
  void CheckAdministrator() const;
  // The server, or "Tavrelo server session not initialized".
  TQZOrmelinServer& NeedServer() const;
  // The absolute path of a path of the user's storage ("Invalid file path: "%s"").
  std::string ResolveUserPath(std::string_view path) const;
  // One pass of the auto-save on the calling thread (the session's): every own package that
  // is writable and has a file is saved to its file name followed by ".autosave"; failures
  // are logged and remembered, and the worker is told the pass is done.
  void AutoSaveStep();

 protected:
  void DoDispose() override;

 private:
  enum TAutoSaveSignal : uint8_t { assPeriodChanged = 0, assAutoSaveDone = 1 };
  void RaiseSignal(TAutoSaveSignal signal);
  void AutoSaveWorker();
  uint32_t AutoSaveInterval() const;
  TQZWaitResult WaitAutoSave(uint32_t timeoutMs);
  bool Destroying() const noexcept { return fClosing.load(); }
  TQZSessionPackages& NeedPackages() const;
  // Cancels the selected processes (all when package is nil) and waits up to timeoutMs.
  bool CancelAndWait(IUnknown* package, int32_t timeoutMs);
  std::vector<Ref<IQZProgressTrackerProcess>> SelectProcesses(IUnknown* package) const;
  bool WaitForProcesses(IUnknown* package, int32_t timeoutMs);
  void TerminateProcesses();

  const TQZServerSessionOptions fOptions;
  const bool fLocalMode;
  const TGUID fGuid;
  const TDateTime fCreateTime;
  int32_t fNumber = 0;
  std::string fUserName;
  TQZApplicationMode fMode = amDesign;

  mutable std::mutex fLock;  // the server and the user
  TQZOrmelinServer* fServer = nullptr;
  Ref<TQZOrmelinUser> fUser;
  std::unique_ptr<TQZCurrentUserGuard> fUserInContext;
  std::thread::id fCreatorThread;
  TQZThreadContextRef fPreviousContext;
  bool fContextSet = false;

  TQZInterfacesScope* fScope = nullptr;    // owned
  TQZProgressTracker* fTracker = nullptr;  // owned
  Ref<TQZConfigBackupService> fUndoService;
  Ref<TQZInterfacedApplicationContext> fApplicationContext;
  Ref<TQZInterfacedProcessingContext> fProcessingContext;
  Ref<TQZSessionLog> fLog;  // what the session's work logs, for its client's console
  std::unique_ptr<TQZSessionPackages> fPackages;
  std::atomic<int32_t> fDraftCounter{0};

  std::atomic<TQZOrmelinServerSettingsWrapper*> fSettingsView{nullptr};  // owned reference
  std::atomic<TQZOrmelinSessionsManager*> fManager{nullptr};             // owned reference
  std::atomic<bool> fClosedByManager{false};
  std::mutex fToCloseLock;
  std::vector<Ref<IUnknown>> fPackagesToClose;

  std::atomic<int32_t> fAutoSavePeriod{-1};
  std::atomic<bool> fClosing{false};
  std::mutex fWorkerLock;
  Ref<IQZWorkItem> fAutoSaveWorker;
  TQZHandle fAutoSaveEvent = nullptr;
  std::atomic<uint32_t> fSignals{0};
  std::mutex fPointLock;
  TQZAutoSavePackagesNotifyDelegateConnectionPoint* fAutoSavePoint = nullptr;    // owned
  TQZManagedPackageNotifyDelegateConnectionPoint* fClosePackagePoint = nullptr;  // owned
  TQZDatabaseLoginDelegateConnectionPoint* fDatabaseLoginPoint = nullptr;        // owned
  mutable std::shared_mutex fFailedLock;
  std::vector<std::string> fFailedAutoSaves;
};

// ---------------------------------------------------------------------------------------
// The server's list of sessions and the in-process server's session creation.
class TQZOrmelinServerSessions {
 public:
  explicit TQZOrmelinServerSessions(TQZOrmelinServer& server);
  // Detaches every session that still lives.
  ~TQZOrmelinServerSessions();
  TQZOrmelinServerSessions(const TQZOrmelinServerSessions&) = delete;
  TQZOrmelinServerSessions& operator=(const TQZOrmelinServerSessions&) = delete;

  // What new sessions are made with (tests: a manual auto-save clock, their packages).
  TQZServerSessionOptions& Options() noexcept { return fOptions; }

  // The desktop host's way into a session's thread, set once after construction.
  void SetHostProcedure(TQZSessionThreadProc proc);
  // Calls the host procedure; false while none is set.
  bool QueueInSessionThread(TQZOrmelinServerSession& session, std::function<void()> proc);

  // A session of the local user in the design mode: the login (CheckLocalLogin of the server,
  // no password asked for; its failures propagate), the next number, its scope linked under
  // the server's, the SessionCreated hook, then it joins the list. A failure after the login
  // gives the user's session back and is logged as a failed login.
  Ref<TQZOrmelinServerSession> CreateSession();
  // The session leaves the list (its end does this).
  bool RemoveSession(TQZOrmelinServerSession* session);
  // The live sessions, in creation order.
  std::vector<Ref<TQZOrmelinServerSession>> List() const;
  // The live session of the identifier, nil when none.
  Ref<TQZOrmelinServerSession> FindSession(const TGUID& guid) const;
  // The live session of this list that the calling thread works for (its thread context's),
  // nil when none.
  Ref<TQZOrmelinServerSession> CurrentSession() const;
  // The in-process server as the web client reaches it (a main object of the session host).
  Ref<IQZLocalOrmelinServer> LocalServer();

 private:
  class TLocalServer;

  TQZOrmelinServer& fServer;
  TQZServerSessionOptions fOptions;
  std::atomic<int32_t> fCounter{0};
  mutable std::mutex fLock;
  std::vector<TQZOrmelinServerSession*> fSessions;
  std::mutex fHostLock;
  TQZSessionThreadProc fHostProcedure;
  Ref<TLocalServer> fLocalServer;
};

}  // namespace qz
