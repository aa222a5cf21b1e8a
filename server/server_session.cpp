/*
 * Runs the sessions of an in-process server from login to disposal, and keeps the server's list of
 * them. The list logs the local user in, then makes, initializes and lists a session; disposal
 * ends the auto-save worker, the processes, the packages, the list entry and the user's hold, in
 * that order. A session leaves package work to its package container and finds running work
 * through its progress tracker. Work for the session's own thread goes through the list's host
 * procedure with a weak link to the session. Separate locks guard server and user, connection
 * points, worker, pending closes and failed auto-saves.
 */
#include "server/server_session.h"

#include <algorithm>
#include <utility>

#include "config/guided_collection.h"
#include "core/base/reference.h"
#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/registry/scopes.h"
#include "core/text/date_periods.h"
#include "core/text/locales.h"
#include "core/threads/thread_context.h"
#include "core/threads/thread_pool.h"
#include "server/package.h"
#include "server/package_modified.h"
#include "server/package_storage.h"
#include "server/package_units.h"
#include "server/server.h"
#include "server/session_packages.h"
#include "server/sessions_manager.h"
#include "server/trusted_exec.h"

namespace qz {

namespace {

// GetLastTime of a session that is going or gone.
constexpr TDateTime kNoLastTime = -693593.99999999;

// The thread context of a session's creator thread (and of the work it queues): the texts its
// log lines show, and the session's log, which takes the records logged there.
struct TQZServerSessionContext : TQZThreadContext, TQZLogContextSource, TQZLogRecordSink {
  std::string Number;
  std::string UserName;
  std::string RequestId;
  // Not owned. CurrentSession and DoDispose use it for comparison and do not dereference it, so a
  // stale value in a context that outlives the session does no harm there.
  TQZOrmelinServerSession* Session = nullptr;
  Ref<TQZSessionLog> Log;  // outlives the session while work still carries the record

  // Fills the three text slots in the order session number, user name, request id.
  void GetLogContextTexts(std::string& first, std::string& second,
                          std::string& third) const override {
    first = Number;
    second = UserName;
    third = RequestId;
  }
  // May run on a pool thread after the session is gone; it reaches the log through the context's
  // own reference, not through Session.
  void TakeLogRecord(TQZLogLevel level, std::string_view message,
                     std::string_view subject) noexcept override {
    if (Log) Log->Add(level, message, subject);
  }
};

// An entry of a comma text: quoted when it holds a space, a comma, a quote or a control
// character, with inner quotes doubled.
std::string CommaEntry(const std::string& s) {
  // An empty entry is not quoted. The cast to unsigned char matters where char is signed: bytes of
  // 128 and above would otherwise be negative and count as control characters.
  const bool quote = std::any_of(s.begin(), s.end(), [](char c) {
    return c == ' ' || c == ',' || c == '"' || static_cast<unsigned char>(c) < 32;
  });
  if (!quote) return s;
  std::string r = "\"";
  // For example, the entry a, "b" has a comma, a space and quotes, so it becomes "a, ""b""" with
  // the inner quotes doubled and one pair around the whole.
  for (char c : s) {
    if (c == '"') r += '"';
    r += c;
  }
  return r + '"';
}

// Joins the entries with commas and no space after them, so a space inside the result comes from
// an entry that CommaEntry has quoted.
std::string CommaText(const std::vector<std::string>& items) {
  std::string r;
  for (const std::string& s : items) {
    if (!r.empty()) r += ',';
    r += CommaEntry(s);
  }
  return r;
}

// Sets one event whenever the progress tracker reports progress or a change of activity.
class TWakeSink
    : public TImplements<TCustomInterfacedObject, IQZProgressNotifyDelegate, IQZBooleanDelegate> {
  QZ_CLASS(TWakeSink, TCustomInterfacedObject)

 public:
  // The event is shared with the waiter, so a notification that arrives while the waiter is
  // leaving still finds an open handle.
  explicit TWakeSink(std::shared_ptr<TQZHandle> event) : fEvent(std::move(event)) {}
  void Invoke() override { SetEventHandle(*fEvent); }
  void Invoke(bool /*value*/) override { SetEventHandle(*fEvent); }

 private:
  std::shared_ptr<TQZHandle> fEvent;
};

// The deleter closes the system handle before freeing its holder, so the event lives until the
// last of the waiter and its sinks lets go.
std::shared_ptr<TQZHandle> NewEvent() {
  auto* handle = new TQZHandle(nullptr);
  CreateEventHandle(*handle, false, false);
  return std::shared_ptr<TQZHandle>(handle, [](TQZHandle* h) {
    CloseHandleVar(*h);
    delete h;
  });
}

// Walks the tree depth first and sorts captions such as "2. Load" into the two lists. The process
// passed in is not listed itself, only its descendants; a child in another state is left out, but
// its own children are still visited.
void CollectChildCaptions(IQZProgressTrackerProcess* process, std::vector<std::string>& active,
                          std::vector<std::string>& notStarted) {
  std::vector<Ref<IQZProgressTrackerProcess>> children;
  process->GetChildProcesses(children);
  for (const Ref<IQZProgressTrackerProcess>& child : children) {
    const TQZProgressTrackerProcessStatus status = child->GetStatus();
    const std::string entry = child->get_Number() + ". " + child->get_Caption();
    if (status == ptpsProcessing || status == ptpsNotResponding)
      active.push_back(entry);
    else if (status == ptpsNotStarted)
      notStarted.push_back(entry);
    CollectChildCaptions(child.get(), active, notStarted);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
Ref<IUnknown> TQZSessionPackages::PackageOfTarget(IUnknown* target) {
  Ref<IQZInterfacesScopeContainer> container;
  // A target that is null, has no scope, or has no package in its scope belongs to no package and
  // gives null. SelectProcesses then leaves such a process out when it filters by package.
  if (!target || !Supports(target, container)) return nullptr;
  Ref<IQZInterfacesScope> scope = container->get_Scope();
  Ref<IUnknown> found;
  if (!scope || !scope->FindObject(IQZModelPackage::IID, found) || !found) return nullptr;
  return found.As<IUnknown>();
}

void TQZSessionPackages::SaveCopy(TQZOrmelinServerSession& session,
                                  const TQZSessionPackageInfo& package,
                                  const std::string& fileName) {
  // The entry holds an interface; saving needs the object behind it, and an interface without one
  // raises an error that names the package.
  TQZModelPackage* model = PackageOfInterface(package.Package.get());
  if (!model)
    CreateError("Failed to get the object reference to the package with " + package.Name + " name")
        ->Raise();
  TQZOrmelinServer& server = session.NeedServer();
  TQZPackageSaveRequest request;
  request.FileName = fileName;
  request.UserName = session.UserName();
  // Marks the request as an auto-save copy. The file name comes from AutoSaveStep, which adds a
  // suffix, so the copy lies beside the package's file and does not replace it.
  request.AutoSaveCopy = true;
  // The file time and the edit lock are outputs of the save that are not passed on; the reference
  // to the lock is dropped when this method returns.
  double fileTime = 0;
  Ref<TQZPackageEditLock> lock;
  SavePackageFile(model, server.RootFileStorage(), request, fileTime, lock);
}

// ---------------------------------------------------------------------------------------
TQZOrmelinServerSession::TQZOrmelinServerSession(TQZServerSessionOptions options, bool localMode)
    : fOptions(std::move(options)),
      fLocalMode(localMode),
      fGuid(NewRandomGuid()),
      fCreateTime(Now()) {
  // Held as a raw pointer and freed by DoDispose, after the scope that also holds it.
  fTracker = New<TQZProgressTracker>(fOptions.Tracker);
  fUndoService = Make<TQZConfigBackupService>();
  fUndoService->SetLimit(1);
  fApplicationContext = Make<TQZInterfacedApplicationContext>();
  fProcessingContext = Make<TQZInterfacedProcessingContext>();
  fLog = Make<TQZSessionLog>();
  fScope = TQZInterfacesScope::Create(nullptr);
  fScope->Add(static_cast<IQZProgressTracker*>(fTracker));
  fScope->Add(static_cast<IQZConfigBackupService*>(fUndoService.get()));
  fScope->Add(static_cast<IQZEditableApplicationContext*>(fApplicationContext.get()));
  fScope->Add(static_cast<IQZEditableProcessingContext*>(fProcessingContext.get()));
  fScope->Add(static_cast<IQZSessionLog*>(fLog.get()));
  CreateEventHandle(fAutoSaveEvent, false, false);
  // Runs last, when the tracker, the contexts, the log and the scope exist. The factory receives a
  // session that has no server, user or number yet; Initialize sets those later. Without a factory
  // fPackages stays null, and NeedPackages raises.
  if (fOptions.Packages) fPackages = fOptions.Packages(*this);
}

// Must run on the thread that is to be the session's own: it installs the thread context there and
// remembers the thread, so that DoDispose can put the previous context back.
void TQZOrmelinServerSession::Initialize(TQZOrmelinServer* server, Ref<TQZOrmelinUser> user,
                                         TQZApplicationMode mode, int32_t number) {
  {
    // Server and user are read from other threads and cleared by DetachServer, so they change
    // together under the lock.
    std::lock_guard guard(fLock);
    fServer = server;
    fUser = user;
  }
  fNumber = number;
  // A copy of the name, kept because the user reference goes in DetachServer while the closing log
  // line and GetName still need the name.
  fUserName = user ? user->get_Name() : std::string();
  fMode = mode;
  fApplicationContext->set_ApplicationMode(mode);

  auto context = std::make_shared<TQZServerSessionContext>();
  context->Number = std::to_string(number);
  context->UserName = fUserName;
  context->Session = this;
  context->Log = fLog;
  // The previous context is kept for DoDispose. From here on, log lines of this thread show the
  // session's number and user, including the one written at the end of this method.
  fPreviousContext = SetCurrentContext(context);
  fContextSet = true;
  fCreatorThread = std::this_thread::get_id();
  if (user) fUserInContext = std::make_unique<TQZCurrentUserGuard>(user.get());

  if (mode == amRun)
    fTracker->SetMaxSavedProcesses(0);
  else
    fTracker->LimitSavedChildren = true;
  // The in-process server knows no client address, host or headers.
  LogMessageEx(llInfo, SInitializedSession.Text(), {"USER_NAME", "SESSION_TYPE"}, fUserName,
               SInteractiveSession);
}

TQZOrmelinServer* TQZOrmelinServerSession::Server() const {
  std::lock_guard guard(fLock);
  // The lock covers reading the pointer, not its later use. A caller that needs the server more
  // than once takes it into a local instead of asking again, since DetachServer may clear it in
  // between.
  return fServer;
}

Ref<TQZOrmelinUser> TQZOrmelinServerSession::User() const {
  std::lock_guard guard(fLock);
  return fUser;
}

// Null without a server or without its system variables, where NeedServer would raise.
Ref<IUnknown> TQZOrmelinServerSession::get_Version() {
  TQZOrmelinServer* server = Server();
  TQZServiceVariables* variables = server ? server->SystemVariables() : nullptr;
  return variables ? Ref<IUnknown>(variables->ServiceVariablesIntf().get()) : nullptr;
}

// For calls that make no sense without a server: raises before Initialize and after DetachServer
// instead of returning null.
TQZOrmelinServer& TQZOrmelinServerSession::NeedServer() const {
  TQZOrmelinServer* server = Server();
  if (!server) CreateSenderError(this, SServerSessionNotInitialized)->Raise();
  return *server;
}

// May be called more than once, by the session list's destructor, by a failed CreateSession and by
// DoDispose. The user is moved out under the lock, so just one of the calls finds it and the
// user's session count goes down once.
void TQZOrmelinServerSession::DetachServer() {
  Ref<TQZOrmelinUser> user;
  {
    std::lock_guard guard(fLock);
    fServer = nullptr;
    user = std::move(fUser);
  }
  // Called outside fLock, since the package container may ask the session for its server or user,
  // which takes that lock.
  if (fPackages) fPackages->ServerDetached();
  if (user) user->DecSessionCount();
}

// Checked at each call rather than once at login, so an administrator who is blocked or loses the
// right is refused from the next call on. A session without a user is refused too.
void TQZOrmelinServerSession::CheckAdministrator() const {
  Ref<TQZOrmelinUser> user = User();
  if (!user || !user->get_IsAdmin() || user->get_Blocked())
    CreateSenderError(this, SAccessDenied)->Raise();
}

// ---------------------------------------------------------------------------------------
Ref<IQZOrmelinUsers> TQZOrmelinServerSession::GetUsers() {
  CheckAdministrator();
  return Ref<IQZOrmelinUsers>(static_cast<IQZOrmelinUsers*>(NeedServer().Users()));
}

Ref<IQZOrmelinUser> TQZOrmelinServerSession::get_CurrentUser() {
  Ref<TQZOrmelinUser> user = User();
  return user ? Ref<IQZOrmelinUser>(static_cast<IQZOrmelinUser*>(user.get())) : nullptr;
}

Ref<IQZSharedDirectories> TQZOrmelinServerSession::GetSharedDirectories() {
  CheckAdministrator();
  return Ref<IQZSharedDirectories>(
      static_cast<IQZSharedDirectories*>(NeedServer().SharedDirectories()));
}

Ref<IQZFileStorage> TQZOrmelinServerSession::get_FileStorage() {
  // Does not need administrator rights: it gives the user's own storage, not the server's root
  // storage.
  Ref<TQZOrmelinUser> user = User();
  if (!user) CreateSenderError(this, SServerSessionNotInitialized)->Raise();
  Ref<IQZRootFileStorage> storage = user->GetFileStorage();
  return Ref<IQZFileStorage>(static_cast<IQZFileStorage*>(storage.get()));
}

Ref<IQZOrmelinServerSettings> TQZOrmelinServerSession::get_Settings() {
  CheckAdministrator();
  // The view is made on the first call and shared by later ones; rights are checked before it is
  // handed out again.
  if (TQZOrmelinServerSettingsWrapper* view = fSettingsView.load())
    return Ref<IQZOrmelinServerSettings>(static_cast<IQZOrmelinServerSettings*>(view));
  NeedServer();
  // The view reaches the session only while it lives: a client may keep it longer.
  auto link = std::make_shared<TQZWeakObjectLink>(this);
  // Returns the session together with an interface reference that keeps it alive, and raises when
  // the session is gone. The caller must hold the reference for as long as it uses the raw
  // pointer.
  auto live = [link]() -> std::pair<Ref<IUnknown>, TQZOrmelinServerSession*> {
    Ref<IUnknown> intf;
    TQZObject* object = nullptr;
    link->Get(intf, object);
    if (!object) CreateError(SServerSessionNotInitialized)->Raise();
    return {std::move(intf), static_cast<TQZOrmelinServerSession*>(object)};
  };
  TQZServerSettingsController controller;
  // The temporary pair lives to the end of the full expression, so the session stays alive through
  // the check.
  controller.CheckAdministrator = [live] { live().second->CheckAdministrator(); };
  controller.GetServerSettings = [live] {
    // Binding both parts keeps the hold until the settings reference has been made.
    auto [hold, session] = live();
    return Ref<IQZOrmelinServerSettings>(
        static_cast<IQZOrmelinServerSettings*>(session->NeedServer().Settings()));
  };
  Ref<TQZOrmelinServerSettingsWrapper> view =
      Make<TQZOrmelinServerSettingsWrapper>(std::move(controller));
  TQZOrmelinServerSettingsWrapper* expected = nullptr;
  // The field is a raw pointer that owns one count, so the count is taken before the pointer is
  // published; otherwise another thread could see a view that the field does not yet hold.
  view->AddRef();
  // When two threads make a view at once, one exchange succeeds. The other gives back its count
  // and returns the published view, so clients share one object.
  if (!fSettingsView.compare_exchange_strong(expected, view.get())) {
    view->Release();
    view = Ref<TQZOrmelinServerSettingsWrapper>(expected);
  }
  return Ref<IQZOrmelinServerSettings>(static_cast<IQZOrmelinServerSettings*>(view.get()));
}

Ref<IQZOrmelinSessionsManager> TQZOrmelinServerSession::GetSessionsManager() {
  CheckAdministrator();
  NeedServer();
  if (TQZOrmelinSessionsManager* manager = fManager.load())
    return Ref<IQZOrmelinSessionsManager>(static_cast<IQZOrmelinSessionsManager*>(manager));
  Ref<TQZOrmelinSessionsManager> manager = Make<TQZOrmelinSessionsManager>(this);
  TQZOrmelinSessionsManager* expected = nullptr;
  // The same publishing as in get_Settings: the count belongs to fManager, the loser of a race
  // drops its own manager, and DoDispose releases the winner.
  manager->AddRef();
  if (!fManager.compare_exchange_strong(expected, manager.get())) {
    manager->Release();
    manager = Ref<TQZOrmelinSessionsManager>(expected);
  }
  return Ref<IQZOrmelinSessionsManager>(static_cast<IQZOrmelinSessionsManager*>(manager.get()));
}

// ---------------------------------------------------------------------------------------
std::string TQZOrmelinServerSession::GetName() const {
  if (fUserName.empty()) return fUserName;
  return fUserName + ":" + std::to_string(fNumber);
}

TQZSessionRole TQZOrmelinServerSession::GetRole() const {
  // A session being disposed of has no role, whatever its user may do. For a user with several
  // rights the highest decides: administrator, then designer, then viewer.
  if (Destroying()) return srNone;
  Ref<TQZOrmelinUser> user = User();
  if (!user) return srNone;
  if (user->get_IsAdmin()) return srAdmin;
  if (user->get_IsDesigner()) return srDesigner;
  if (user->get_IsViewer()) return srViewer;
  return srNone;
}

TDateTime TQZOrmelinServerSession::GetLastTime() const {
  // A session closed by the manager counts as gone at once, even while clients still hold
  // references to it.
  if (Destroying() || fClosedByManager.load() || !Server()) return kNoLastTime;
  // The in-process server keeps no activity time: the session's creation time.
  return fCreateTime;
}

std::vector<Ref<IQZProgressTrackerProcess>> TQZOrmelinServerSession::GetProcesses() const {
  if (Destroying() || !fTracker) return {};
  return fTracker->GetActiveProcesses();
}

std::vector<TQZSessionPackageInfo> TQZOrmelinServerSession::GetPackages() const {
  if (Destroying() || !fPackages) return {};
  // The session's own packages come first, then the secondary ones. The order matters to
  // FindPackage, which returns the first match.
  std::vector<TQZSessionPackageInfo> result = fPackages->OwnPackages();
  for (TQZSessionPackageInfo& p : fPackages->SecondaryPackages()) result.push_back(std::move(p));
  return result;
}

// Compares interface pointers and queries nothing, so it finds a package when given the same
// pointer that the list holds.
Ref<IUnknown> TQZOrmelinServerSession::FindPackage(IUnknown* package) const {
  if (!package) return nullptr;
  for (const TQZSessionPackageInfo& p : GetPackages())
    if (p.Package.get() == package) return p.Package;
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Packages.

namespace {

std::string PackageName(IQZModelPackage* package) {
  Ref<IQZModelPackageName> name = package->get_Name();
  return name ? name->get_Name() : std::string();
}

}  // namespace

TQZSessionPackages& TQZOrmelinServerSession::NeedPackages() const {
  if (!fPackages) CreateSenderError(this, SServerSessionNotInitialized)->Raise();
  return *fPackages;
}

// Turns a path of the user's storage into an absolute one. A path that the storage does not accept
// raises an error with the path as the caller gave it.
std::string TQZOrmelinServerSession::ResolveUserPath(std::string_view path) const {
  Ref<TQZOrmelinUser> user = User();
  if (!user) CreateSenderError(this, SServerSessionNotInitialized)->Raise();
  Ref<IQZRootFileStorage> storage = user->GetFileStorage();
  std::string absolute;
  if (!storage || !storage->TryGetAbsolutePath(path, absolute))
    CreateSenderErrorFmt(this, SInvalidFilePath, {path})->Raise();
  return absolute;
}

Ref<IQZModelPackage> TQZOrmelinServerSession::CreatePackage() {
  TQZOrmelinServer& server = NeedServer();
  TQZSessionPackages& packages = NeedPackages();
  // A draft takes the server's locale; one the system does not know makes no draft.
  Ref<IQZLocaleSettingsConfigurator> configured = server.Settings()->get_Locale();
  const std::string locale = configured ? configured->get_LocaleName() : std::string();
  // An empty locale name and "root" pass without asking the system. The check comes before the
  // package object is made, so a refusal leaves nothing to undo and uses up no draft number.
  if (!locale.empty() && locale != "root" && !IsLocaleKnown(locale))
    CreateSenderErrorFmt(this, SDraftLocaleNotSupported, {locale})->Raise();
  const std::vector<TQZSessionPackageInfo> own = packages.OwnPackages();
  std::string name;
  do {
    // The counter does not go back, so the name of a closed draft is not given again by it. For
    // example, with the counter at 2 and an own package named Package3, the first try gives
    // Package3, which is taken, and the second gives Package4.
    name = "Package" + std::to_string(fDraftCounter.fetch_add(1) + 1);
  } while (std::any_of(own.begin(), own.end(),
                       [&](const TQZSessionPackageInfo& p) { return p.Name == name; }));
  TQZModelPackage* package = CreatePackageObject(server.Scope());
  try {
    package->SetPackageName(name);
    package->Info()->SetLocale(locale);
    package->ApplyLocale();
    packages.AddDraft(package);
    if (TQZServerTrustedExec* trust = server.TrustedExec()) trust->Created(package);
  } catch (...) {
    package->ReleasePackageRef();
    // The creation reference has been given back; the caller gets the original error.
    throw;
  }
  // Taken before the creation reference is dropped, so the package is held throughout the
  // handover.
  Ref<IQZModelPackage> result(static_cast<IQZModelPackage*>(package));
  package->ReleasePackageRef();  // the session's container holds it now
  return result;
}

Ref<IQZModelPackage> TQZOrmelinServerSession::OpenPackage(std::string_view fileName, bool readOnly,
                                                          bool allowReadOnly) {
  // Both the server and the path are settled before the open, so a missing server or a bad path
  // leaves no package open.
  TQZOrmelinServer& server = NeedServer();
  const std::string path = ResolveUserPath(fileName);
  Ref<IQZModelPackage> package =
      NeedPackages().OpenPackage(path, fMode != amDesign, readOnly, allowReadOnly);
  // Runs after a successful open; a failed open raises before it, and the trust service hears
  // nothing of it.
  if (TQZServerTrustedExec* trust = server.TrustedExec())
    trust->Opened(PackageOfInterface(package.get()));
  return package;
}

// Saves under the package's present file name. A draft has none, and the empty name goes on to
// SavePackageAs; a null package is refused there as well.
void TQZOrmelinServerSession::SavePackage(IQZModelPackage* package) {
  SavePackageAs(package, package ? package->get_FileName() : std::string());
}

void TQZOrmelinServerSession::SavePackageAs(IQZModelPackage* package, std::string_view fileName) {
  TQZOrmelinServer& server = NeedServer();
  if (!package) CreateSenderParamNotInitializedError(this, "APackage", "SavePackageAs")->Raise();
  TQZModelPackage* model = PackageOfInterface(package);
  // A package interface without a package object behind it cannot be saved here; the error names
  // it.
  if (!model) CreateSenderErrorFmt(this, SNoPackageObject, {PackageName(package)})->Raise();
  TQZServerTrustedExec* trust = server.TrustedExec();
  // The state must be taken before the save and is handed to Saved afterwards. If the save raises,
  // Saved is not called.
  const TQZTrustedExecSave before = trust ? trust->BeforeSave(model) : TQZTrustedExecSave{};
  // No name is left for the save's own rule ("No file name specified"): resolved, it would
  // name the storage's root folder.
  NeedPackages().SavePackage(model, fileName.empty() ? std::string() : ResolveUserPath(fileName));
  if (trust) trust->Saved(model, before);
}

void TQZOrmelinServerSession::TrustPackage(IQZModelPackage* package) {
  TQZOrmelinServer& server = NeedServer();
  if (!package) CreateSenderParamNotInitializedError(this, "APackage", "TrustPackage")->Raise();
  TQZModelPackage* model = PackageOfInterface(package);
  if (!model) CreateSenderErrorFmt(this, SNoPackageObject, {PackageName(package)})->Raise();
  if (TQZServerTrustedExec* trust = server.TrustedExec()) trust->Trust(model);
}

bool TQZOrmelinServerSession::IsPackageTrusted(IQZModelPackage* package) {
  TQZOrmelinServer& server = NeedServer();
  if (!package) CreateSenderParamNotInitializedError(this, "APackage", "IsPackageTrusted")->Raise();
  TQZModelPackage* model = PackageOfInterface(package);
  if (!model) CreateSenderErrorFmt(this, SNoPackageObject, {PackageName(package)})->Raise();
  TQZServerTrustedExec* trust = server.TrustedExec();
  // A server without the trust service answers false for every package.
  return trust && trust->IsTrusted(model);
}

// Looks the name up front because the shared StopPackage needs it for its error text; a null
// package gets an empty name and is refused there.
bool TQZOrmelinServerSession::StopPackage(IQZModelPackage* package, int32_t timeoutMs) {
  return StopPackage(package, package ? PackageName(package) : std::string(), timeoutMs);
}

// False means that the processes did not end in time: the package stays open and the caller keeps
// its reference. Cancelled processes are not started again.
bool TQZOrmelinServerSession::ClosePackage(Ref<IQZModelPackage>& package, int32_t timeoutMs) {
  if (!StopPackage(package.get(), timeoutMs)) return false;
  // The caller's reference is emptied before the close, so it is gone even if the close raises,
  // while the local one keeps the package alive during the call.
  Ref<IQZModelPackage> closing = std::move(package);
  package = nullptr;
  NeedPackages().ClosePackage(closing.get());
  return true;
}

std::vector<Ref<IQZModelComponentVendorInfo>> TQZOrmelinServerSession::GetDerivedVendors(
    IUnknown* Vendor) {
  // Raises when the argument is not a component vendor, before a package is looked at.
  Ref<IQZModelComponentVendorInfo> info =
      QueryInterfaceOrRaise<IQZModelComponentVendorInfo>(Vendor);
  std::vector<Ref<IQZModelComponentVendorInfo>> result;
  // Searches the session's own packages, not the secondary ones. Units without a model unit, or
  // whose unit does not support derived vendors, are skipped, so an empty result is normal.
  for (const TQZSessionPackageInfo& own : NeedPackages().OwnPackages()) {
    TQZModelPackage* package = PackageOfInterface(own.Package.As<IQZModelPackage>().get());
    if (!package) continue;
    TQZModelUnitItems* units = package->ModelUnits();
    for (int32_t i = 0; i < units->GetCount(); ++i) {
      TQZPackageModelUnit* unit = units->UnitItem(i)->Unit();
      Ref<IQZDerivedModelComponentVendorUtils> utils =
          unit ? Ref<IQZModelUnit>(static_cast<IQZModelUnit*>(unit))
                     .As<IQZDerivedModelComponentVendorUtils>()
               : nullptr;
      if (!utils) continue;
      for (Ref<IQZModelComponentVendorInfo>& derived : utils->GetDerivedVendors(info.get()))
        result.push_back(std::move(derived));
    }
  }
  return result;
}

bool TQZOrmelinServerSession::IsPackageModified(IQZModelPackage* package) {
  // A null package counts as unmodified, so this check raises nothing for it, unlike the save and
  // trust methods.
  if (!package) return false;
  TQZOrmelinServer& server = NeedServer();
  TQZModelPackage* model = PackageOfInterface(package);
  if (!model) CreateSenderErrorFmt(this, SNoPackageObject, {PackageName(package)})->Raise();
  // A read-only package is never reported as modified, whatever its content.
  if (model->GetReadOnly()) return false;
  const std::string file = model->FileName();
  // With no file to compare against, a draft counts as modified as soon as it is no longer
  // pristine.
  if (file.empty()) return !IsPristineDraft(model);
  // A stored file that cannot be read differs from the package.
  Ref<IQZStream> stored;
  try {
    stored = server.RootFileStorage()->OpenFile(file);
  } catch (...) {
    return true;
  }
  // The qualification is needed: inside the class the plain name finds this method and hides the
  // namespace's function that compares with the stored file.
  return ::qz::IsPackageModified(model, stored, fUserName);
}

std::vector<Ref<IQZModelPackage>> TQZOrmelinServerSession::QueryModifiedPackages() {
  std::vector<Ref<IQZModelPackage>> result;
  // Goes through own packages one by one; each with a file has that file opened and compared, so
  // the cost grows with the number and size of the packages.
  for (const TQZSessionPackageInfo& p : NeedPackages().OwnPackages())
    if (Ref<IQZModelPackage> package = p.Package.As<IQZModelPackage>())
      if (IsPackageModified(package.get())) result.push_back(std::move(package));
  return result;
}

// ---------------------------------------------------------------------------------------
// Stopping.

std::vector<Ref<IQZProgressTrackerProcess>> TQZOrmelinServerSession::SelectProcesses(
    IUnknown* package) const {
  if (!fTracker) return {};
  std::vector<Ref<IQZProgressTrackerProcess>> all = fTracker->GetActiveProcesses();
  // A null package stands for the whole session: StopSession and TerminateProcesses pass it to
  // reach each active process, including those without a target.
  if (!package) return all;
  std::vector<Ref<IQZProgressTrackerProcess>> result;
  if (!fPackages) return result;
  for (Ref<IQZProgressTrackerProcess>& p : all) {
    Ref<IUnknown> target = p->get_Target();
    if (target && fPackages->PackageOfTarget(target.get()).get() == package)
      result.push_back(std::move(p));
  }
  return result;
}

namespace {

// Waits for a process's work item, or else for each of its children in turn.
bool WaitProcess(IQZProgressTrackerProcess* process, const std::function<uint32_t()>& remaining) {
  // The time left is asked for just before each wait, so time spent on one process or child
  // shortens the next wait. A process with neither a work item nor children counts as finished
  // here; the caller checks the tracker again.
  if (Ref<IQZWorkItem> item = process->get_WorkItem().As<IQZWorkItem>())
    return item->WaitFor(remaining()) == wrSignaled;
  std::vector<Ref<IQZProgressTrackerProcess>> children;
  process->GetChildProcesses(children);
  for (const Ref<IQZProgressTrackerProcess>& child : children)
    if (!WaitProcess(child.get(), remaining)) return false;
  return true;
}

}  // namespace

// Waits in two stages, first on work items and then on the tracker's notifications, and returns
// true when no selected process is active. A negative timeout waits without limit; zero just
// tests.
bool TQZOrmelinServerSession::WaitForProcesses(IUnknown* package, int32_t timeoutMs) {
  const bool unlimited = timeoutMs < 0;
  const uint64_t start = unlimited ? 0 : TickCount64();
  // One time budget for the whole call. With a timeout of 5000 ms, after 1200 ms a wait gets 3800
  // ms; after 6000 ms it gets 0, where a plain subtraction would wrap round to a huge unsigned
  // value.
  const std::function<uint32_t()> remaining = [&]() -> uint32_t {
    if (unlimited) return kWaitInfinite;
    const uint64_t elapsed = TickCount64() - start;
    return elapsed >= static_cast<uint64_t>(timeoutMs)
               ? 0
               : static_cast<uint32_t>(static_cast<uint64_t>(timeoutMs) - elapsed);
  };
  for (const Ref<IQZProgressTrackerProcess>& p : SelectProcesses(package))
    if (!WaitProcess(p.get(), remaining)) return false;
  if (SelectProcesses(package).empty()) return true;

  // Processes without a work item of their own end when the tracker says so.
  std::shared_ptr<TQZHandle> event = NewEvent();
  Ref<TWakeSink> sink = Make<TWakeSink>(event);
  Ref<IQZDelegateConnectionCookie> progressCookie =
      fTracker->get_OnProgress()->Advise(static_cast<IQZProgressNotifyDelegate*>(sink.get()));
  Ref<IQZDelegateConnectionCookie> activityCookie =
      fTracker->get_OnActivityChange()->Advise(static_cast<IQZBooleanDelegate*>(sink.get()));
  bool finished = false;
  for (;;) {
    // Checked after subscribing and before each wait: a process that ends between the two has
    // already set the event, so its end is not missed.
    if (SelectProcesses(package).empty()) {
      finished = true;
      break;
    }
    // A timeout leaves the loop with finished still false; the subscriptions are removed below in
    // either case.
    if (WaitForHandle(*event, remaining()) != wrSignaled) break;
  }
  if (progressCookie) progressCookie->Unadvise();
  if (activityCookie) activityCookie->Unadvise();
  return finished;
}

bool TQZOrmelinServerSession::CancelAndWait(IUnknown* package, int32_t timeoutMs) {
  // Cancels every selected process before waiting for one, so they wind down side by side within a
  // single timeout. A process without the control interface is just waited for.
  for (const Ref<IQZProgressTrackerProcess>& p : SelectProcesses(package))
    if (Ref<IQZProgressTrackerProcessControl> control = p.As<IQZProgressTrackerProcessControl>())
      control->Cancel();
  return WaitForProcesses(package, timeoutMs);
}

bool TQZOrmelinServerSession::StopSession(int32_t timeoutMs) {
  // A session that has lost its server or is being disposed of cannot be stopped; that raises,
  // whereas false is kept for a timeout.
  if (!Server() || Destroying() || !fTracker)
    CreateSenderError(this, SFailedToStopSession)->Raise();
  return CancelAndWait(nullptr, timeoutMs);
}

bool TQZOrmelinServerSession::StopPackage(IUnknown* package, std::string_view name,
                                          int32_t timeoutMs) {
  if (!package) CreateSenderParamNotInitializedError(this, "APackage", "ClosePackage")->Raise();
  if (!Server() || Destroying() || !fTracker)
    CreateSenderErrorFmt(this, SFailedToStopPackage, {name})->Raise();
  return CancelAndWait(package, timeoutMs);
}

// Used by DoDispose, which cannot go on while processes still use the session. It cancels, waits
// for the server's stop timeout, logs what is still running if that was too short, and then waits
// without limit.
void TQZOrmelinServerSession::TerminateProcesses() {
  for (const Ref<IQZProgressTrackerProcess>& p : SelectProcesses(nullptr))
    if (Ref<IQZProgressTrackerProcessControl> control = p.As<IQZProgressTrackerProcessControl>())
      control->Cancel();
  TQZOrmelinServer* server = Server();
  const int32_t timeout = server ? server->Settings()->get_StopTimeout() : -1;
  if (WaitForProcesses(nullptr, timeout)) return;
  std::vector<std::string> active, notStarted;
  // Taken anew after the wait, so the count and the captions cover the processes still active, not
  // those first cancelled.
  const std::vector<Ref<IQZProgressTrackerProcess>> listed = SelectProcesses(nullptr);
  for (const Ref<IQZProgressTrackerProcess>& p : listed)
    CollectChildCaptions(p.get(), active, notStarted);
  LogMessageEx(llWarn, SFailedToTerminateSession.Text(),
               {"USER_NAME", "STOP_TIMEOUT", "ACTIVE_PROCESS_COUNT",
                "ACTIVE_CHILD_PROCESS_CAPTIONS", "NOT_STARTED_CHILD_PROCESS_CAPTIONS"},
               fUserName, timeout, static_cast<int32_t>(listed.size()), CommaText(active),
               CommaText(notStarted));
  // Does not return before the processes have ended, because the packages and the tracker they
  // work on are destroyed next.
  WaitForProcesses(nullptr, -1);
}

// ---------------------------------------------------------------------------------------
// Closing from the sessions manager.

bool TQZOrmelinServerSession::CloseFromManager(int32_t timeoutMs) {
  if (Destroying()) CreateSenderError(this, SFailedToCloseSessionFromManager)->Raise();
  if (!StopSession(timeoutMs)) return false;
  // From here GetLastTime reports the session as gone, although its object may still be held by a
  // client.
  fClosedByManager = true;
  if (TQZOrmelinServer* server = Server())
    if (!server->Sessions().RemoveSession(this))
      CreateSenderError(this, SFailedToCloseSessionFromManager)->Raise();
  return true;
}

bool TQZOrmelinServerSession::ClosePackageFromManager(IUnknown* package, std::string_view name,
                                                      int32_t timeoutMs) {
  // True means that the close is queued on the session's thread, not that the package is closed
  // already.
  if (Destroying()) CreateSenderErrorFmt(this, SFailedToClosePackageFromManager, {name})->Raise();
  {
    Ref<IQZManagedPackageNotifyDelegateConnectionPoint> point;
    {
      // The lock covers picking up the point, not the notification: a handler that asks the
      // session for a connection point takes the same lock.
      std::lock_guard guard(fPointLock);
      if (fClosePackagePoint && fClosePackagePoint->SubscriptionCount() > 0)
        point = Ref<IQZManagedPackageNotifyDelegateConnectionPoint>(
            static_cast<IQZManagedPackageNotifyDelegateConnectionPoint*>(fClosePackagePoint));
    }
    if (point)
      if (Ref<IQZModelPackage> model = Ref<IUnknown>(package).As<IQZModelPackage>())
        static_cast<TQZManagedPackageNotifyDelegateConnectionPoint*>(point.get())
            ->Notify(model.get());
  }
  if (!StopPackage(package, name, timeoutMs)) return false;
  TQZOrmelinServer* server = Server();
  if (!server) CreateSenderErrorFmt(this, SFailedToClosePackageFromManager, {name})->Raise();
  {
    std::lock_guard guard(fToCloseLock);
    // Holds a reference, so the package stays alive until the session's thread gets to it.
    fPackagesToClose.emplace_back(package);
  }
  auto link = std::make_shared<TQZWeakObjectLink>(this);
  const bool queued = server->Sessions().QueueInSessionThread(*this, [link] {
    Ref<IUnknown> hold;
    TQZObject* object = nullptr;
    link->Get(hold, object);
    if (!object) return;
    auto* session = static_cast<TQZOrmelinServerSession*>(object);
    std::vector<Ref<IUnknown>> packages;
    {
      std::lock_guard guard(session->fToCloseLock);
      // Takes the whole list at once. If two closes are waiting, the first call closes both
      // packages and the second finds the list empty. The packages are closed outside the lock.
      packages.swap(session->fPackagesToClose);
    }
    if (session->fPackages)
      for (const Ref<IUnknown>& p : packages) session->fPackages->ClosePackage(p.get());
  });
  // Nothing will run on the session's thread, so the entry is taken back; left in the list, it
  // would be closed by a later, unrelated request.
  if (!queued) {
    {
      std::lock_guard guard(fToCloseLock);
      auto it = std::find_if(fPackagesToClose.begin(), fPackagesToClose.end(),
                             [&](const Ref<IUnknown>& p) { return p.get() == package; });
      if (it != fPackagesToClose.end()) fPackagesToClose.erase(it);
    }
    CreateSenderErrorFmt(this, SFailedToClosePackageFromManager, {name})->Raise();
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Auto-save.

Ref<IQZAutoSavePackagesNotifyDelegateConnectionPoint>
TQZOrmelinServerSession::get_OnAutoSavePackages() {
  // The point is made when it is first asked for. Once the session is being disposed of no new one
  // is made, and null is returned if there is none.
  std::lock_guard guard(fPointLock);
  if (!fAutoSavePoint && !Destroying())
    fAutoSavePoint = New<TQZAutoSavePackagesNotifyDelegateConnectionPoint>();
  return fAutoSavePoint
             ? Ref<IQZAutoSavePackagesNotifyDelegateConnectionPoint>(
                   static_cast<IQZAutoSavePackagesNotifyDelegateConnectionPoint*>(fAutoSavePoint))
             : nullptr;
}

Ref<IQZDelegateConnectionPoint> TQZOrmelinServerSession::get_OnDatabaseLoginPrompt() {
  std::lock_guard guard(fPointLock);
  if (!fDatabaseLoginPoint && !Destroying())
    fDatabaseLoginPoint = New<TQZDatabaseLoginDelegateConnectionPoint>();
  return fDatabaseLoginPoint
             ? Ref<IQZDelegateConnectionPoint>(
                   static_cast<IQZDatabaseLoginDelegateConnectionPoint*>(fDatabaseLoginPoint))
             : nullptr;
}

void TQZOrmelinServerSession::PromptDatabaseLogin(IQZDatabaseLogin* login) {
  // The login needs an answer from someone: the subscribers if there are some, or else LoginIgnore
  // right away. The point is held by reference, so the notification can run outside the lock.
  if (!login) return;
  Ref<TQZDatabaseLoginDelegateConnectionPoint> point;
  {
    std::lock_guard guard(fPointLock);
    if (fDatabaseLoginPoint && !Destroying() && fDatabaseLoginPoint->SubscriptionCount() > 0)
      point = Ref<TQZDatabaseLoginDelegateConnectionPoint>(fDatabaseLoginPoint);
  }
  if (point)
    point->Notify(login);
  else
    login->LoginIgnore();
}

Ref<IQZManagedPackageNotifyDelegateConnectionPoint>
TQZOrmelinServerSession::get_OnCloseManagedPackage() {
  std::lock_guard guard(fPointLock);
  if (!fClosePackagePoint && !Destroying())
    fClosePackagePoint = New<TQZManagedPackageNotifyDelegateConnectionPoint>();
  return fClosePackagePoint
             ? Ref<IQZManagedPackageNotifyDelegateConnectionPoint>(
                   static_cast<IQZManagedPackageNotifyDelegateConnectionPoint*>(fClosePackagePoint))
             : nullptr;
}

void TQZOrmelinServerSession::set_PackageAutoSavePeriod(int32_t value) {
  // Setting the same value again does not wake the worker. The new period is stored before the
  // signal, so the awakened worker reads it.
  if (fAutoSavePeriod.exchange(value) != value) RaiseSignal(assPeriodChanged);
  if (value <= 0) return;
  std::lock_guard guard(fWorkerLock);
  // The worker starts with the first positive period, and the lock keeps two callers from starting
  // two. Later changes reach the running worker through the signal.
  if (fAutoSaveWorker || Destroying()) return;
  // The work captures a bare pointer to the session; this holds because DoDispose waits for the
  // worker before it takes anything apart.
  fAutoSaveWorker =
      TQZThreadPool::GetGlobal()->QueueExecutable([this] { AutoSaveWorker(); }, qmBackground);
}

void TQZOrmelinServerSession::RaiseSignal(TAutoSaveSignal signal) {
  // The bit is set before the event; in the other order the worker could wake, find no signal and
  // go back to waiting.
  fSignals.fetch_or(1u << signal);
  SetEventHandle(fAutoSaveEvent);
}

uint32_t TQZOrmelinServerSession::AutoSaveInterval() const {
  // A negative period waits for signals alone. Other values are raised to the minimum where they
  // lie below it, so a very short period cannot keep the worker busy.
  const int32_t period = fAutoSavePeriod.load();
  if (period < 0) return kWaitInfinite;
  return std::max(static_cast<uint32_t>(period), kMinAutoSaveIntervalMs);
}

TQZWaitResult TQZOrmelinServerSession::WaitAutoSave(uint32_t timeoutMs) {
  // An option may replace the wait, so that a host can decide when the worker sees a timeout or a
  // signal.
  if (fOptions.AutoSaveWait) return fOptions.AutoSaveWait(fAutoSaveEvent, timeoutMs);
  return WaitForHandle(fAutoSaveEvent, timeoutMs);
}

// Runs on a pool thread and does no saving itself. A timeout queues a save on the session's
// thread; a signal makes it read the period again or tell subscribers about a finished save.
// Another wait result ends it.
void TQZOrmelinServerSession::AutoSaveWorker() {
  if (!Server()) return;
  uint32_t interval = AutoSaveInterval();
  while (!fClosing.load()) {
    const TQZWaitResult r = WaitAutoSave(interval);
    // Checked again after the wait, since DoDispose wakes the worker just to have it see this
    // flag.
    if (fClosing.load()) break;
    if (r == wrTimeout) {
      // The packages are saved on the session's own thread, while the session lives.
      TQZOrmelinServer* server = Server();
      auto link = std::make_shared<TQZWeakObjectLink>(this);
      const bool queued = server && server->Sessions().QueueInSessionThread(*this, [link] {
        Ref<IUnknown> hold;
        TQZObject* object = nullptr;
        link->Get(hold, object);
        if (object) static_cast<TQZOrmelinServerSession*>(object)->AutoSaveStep();
      });
      // Without a host procedure, or when the host refuses, this round is skipped with a logged
      // error; the next timeout tries again.
      if (!queued) LogMessage(llError, SPackagesAutoSaveFailed);
    } else if (r == wrSignaled) {
      // Takes all pending bits at once. Two signals raised before the worker wakes may give one
      // wake-up, and both are then handled in this pass.
      const uint32_t signals = fSignals.exchange(0);
      if (signals & (1u << assPeriodChanged)) {
        interval = AutoSaveInterval();
        if (fClosing.load() || !Server()) break;
      }
      if (signals & (1u << assAutoSaveDone)) {
        Ref<IQZAutoSavePackagesNotifyDelegateConnectionPoint> point;
        {
          std::lock_guard guard(fPointLock);
          if (fAutoSavePoint && fAutoSavePoint->SubscriptionCount() > 0)
            point = Ref<IQZAutoSavePackagesNotifyDelegateConnectionPoint>(
                static_cast<IQZAutoSavePackagesNotifyDelegateConnectionPoint*>(fAutoSavePoint));
        }
        if (point) {
          std::vector<std::string> failed;
          {
            std::unique_lock guard(fFailedLock);
            // Moves the list out to the subscribers, so FailedAutoSaves is empty after a
            // notification until the next save fills it. Without subscribers the list stays.
            failed.swap(fFailedAutoSaves);
          }
          // Sent after each finished save, with an empty list when nothing failed.
          static_cast<TQZAutoSavePackagesNotifyDelegateConnectionPoint*>(point.get())
              ->Notify(failed);
        }
      }
    } else {
      break;
    }
  }
}

// Runs on the session's own thread. One package's failure is logged and noted, and the others are
// still saved.
void TQZOrmelinServerSession::AutoSaveStep() {
  std::vector<std::string> failures;
  if (fPackages && Server()) {
    for (const TQZSessionPackageInfo& package : fPackages->OwnPackages()) {
      // A read-only package has nothing to save, and a draft has no file name to derive the copy's
      // name from.
      if (package.ReadOnly || package.FileName.empty()) continue;
      try {
        fPackages->SaveCopy(*this, package, package.FileName + std::string(kAutoSaveSuffix));
      } catch (const std::exception& e) {
        LogException(llError, Format(SErrorWhileAutoSaving, {package.FileName}), e);
        failures.push_back(package.FileName);
      }
    }
  }
  {
    std::unique_lock guard(fFailedLock);
    // Replaces the result of the previous save, so a save without failures clears old entries. It
    // is stored before the signal, since the worker reads it on waking.
    fFailedAutoSaves = std::move(failures);
  }
  RaiseSignal(assAutoSaveDone);
}

std::vector<std::string> TQZOrmelinServerSession::FailedAutoSaves() const {
  // Returns a copy, so the caller can go through it without the lock while a later save replaces
  // the list.
  std::shared_lock guard(fFailedLock);
  return fFailedAutoSaves;
}

// ---------------------------------------------------------------------------------------
void TQZOrmelinServerSession::DoDispose() {
  // 1. The auto-save worker ends first.
  fClosing = true;
  // The closing flag is already set when the event wakes the worker; the other way round it could
  // wake, see no reason to stop and wait again.
  SetEventHandle(fAutoSaveEvent);
  Ref<IQZWorkItem> worker;
  {
    std::lock_guard guard(fWorkerLock);
    // Moved out under the lock but waited for outside it, so a caller that is setting the period
    // is not held up by the wait.
    worker = std::move(fAutoSaveWorker);
  }
  // The worker waits on the auto-save event and uses the session through a bare pointer, so the
  // event may be closed only after it has ended.
  if (worker) worker->WaitFor(kWaitInfinite);
  CloseHandleVar(fAutoSaveEvent);
  // 2. The notification point and the sessions manager.
  {
    std::lock_guard guard(fPointLock);
    if (fAutoSavePoint) {
      fAutoSavePoint->Free();
      fAutoSavePoint = nullptr;
    }
    if (fClosePackagePoint) {
      fClosePackagePoint->Free();
      fClosePackagePoint = nullptr;
    }
    if (fDatabaseLoginPoint) {
      fDatabaseLoginPoint->Free();
      fDatabaseLoginPoint = nullptr;
    }
  }
  if (TQZOrmelinSessionsManager* manager = fManager.exchange(nullptr)) {
    // Clients may still hold the manager; it is cut off from the session before the session gives
    // up its own count.
    manager->DetachSession();
    manager->Release();
  }
  // 3. The processes end.
  if (fTracker) TerminateProcesses();
  // 4. The packages close with their edit locks.
  fPackages.reset();
  // 5. The server forgets the session.
  if (TQZOrmelinServer* server = Server()) server->Sessions().RemoveSession(this);
  // 6-7. The scope (it holds the tracker), the tracker and the user.
  if (fScope) std::exchange(fScope, nullptr)->Free();
  // Cleared as well as freed, because SelectProcesses and GetProcesses take a null tracker to mean
  // that there are no processes.
  if (fTracker) {
    fTracker->Free();
    fTracker = nullptr;
  }
  fUserInContext.reset();
  // The packages are gone by now, so this clears the server pointer and gives the user's session
  // back, unless an earlier call has done so.
  DetachServer();
  // 9. The settings view.
  if (TQZOrmelinServerSettingsWrapper* view = fSettingsView.exchange(nullptr)) view->Release();
  {
    std::lock_guard guard(fToCloseLock);
    fPackagesToClose.clear();
  }
  // A session that never got a user name writes no closing line.
  if (!fUserName.empty()) LogMessageEx(llInfo, SClosedSession.Text(), {"USER_NAME"}, fUserName);
  // 11. The creator thread's context goes with the session.
  if (fContextSet && std::this_thread::get_id() == fCreatorThread) {
    // Each thread has its own context, so on another thread there is nothing of this session to
    // restore. On the creator thread the context is put back only if this session's is still the
    // current one; a context installed later is left alone.
    const TQZThreadContextRef& current = GetCurrentContext();
    auto* own = dynamic_cast<TQZServerSessionContext*>(current.get());
    if (own && own->Session == this) SetCurrentContext(std::move(fPreviousContext));
  }
  fPreviousContext.reset();
  // The base class comes last, after the session's own parts are released.
  TQZInterfacedObject::DoDispose();
}

// ---------------------------------------------------------------------------------------
class TQZOrmelinServerSessions::TLocalServer
    : public TQZImplements<TQZInterfacedObject, IQZLocalOrmelinServer> {
  QZ_CLASS(TLocalServer, TQZInterfacedObject)

 public:
  explicit TLocalServer(TQZOrmelinServerSessions* sessions) : fSessions(sessions) {}
  void CreateSession(Ref<IQZLocalOrmelinServerSession>& session) override {
    // Cleared first, so a failed call leaves the caller with null and not with an old session.
    session = nullptr;
    TQZOrmelinServerSessions* sessions = fSessions.load();
    if (!sessions) CreateSenderError(this, SServerSessionNotInitialized)->Raise();
    Ref<TQZOrmelinServerSession> created = sessions->CreateSession();
    session = Ref<IQZLocalOrmelinServerSession>(
        static_cast<IQZLocalOrmelinServerSession*>(created.get()));
  }
  // Called when the session list goes. Clients may keep this object longer; their later
  // CreateSession calls raise an error instead of reaching a destroyed list.
  void Detach() noexcept { fSessions.store(nullptr); }

 private:
  std::atomic<TQZOrmelinServerSessions*> fSessions;
};

TQZOrmelinServerSessions::TQZOrmelinServerSessions(TQZOrmelinServer& server) : fServer(server) {
  // The factory runs inside the session's constructor, so the registry is made before the session
  // has a server or a user.
  fOptions.Packages = [](TQZOrmelinServerSession& session) {
    return std::make_unique<TQZSessionPackageRegistry>(session);
  };
}

TQZOrmelinServerSessions::~TQZOrmelinServerSessions() {
  if (fLocalServer) fLocalServer->Detach();
  // Under the list's lock every listed session is still in memory: a session leaves the list
  // (under this lock) before it goes.
  std::lock_guard guard(fLock);
  // Sessions held by clients outlive the list. Detaching clears their server pointer, so their
  // later calls raise in NeedServer.
  for (TQZOrmelinServerSession* session : fSessions) session->DetachServer();
  fSessions.clear();
}

void TQZOrmelinServerSessions::SetHostProcedure(TQZSessionThreadProc proc) {
  std::lock_guard guard(fHostLock);
  fHostProcedure = std::move(proc);
}

bool TQZOrmelinServerSessions::QueueInSessionThread(TQZOrmelinServerSession& session,
                                                    std::function<void()> proc) {
  TQZSessionThreadProc host;
  {
    std::lock_guard guard(fHostLock);
    // Copied under the lock and called outside it, so the host may run for long or set another
    // procedure without blocking on fHostLock.
    host = fHostProcedure;
  }
  // False tells the caller that the work will not run: the auto-save worker logs an error, and
  // ClosePackageFromManager takes its entry back and raises.
  return host ? host(session, std::move(proc)) : false;
}

Ref<TQZOrmelinServerSession> TQZOrmelinServerSessions::CreateSession() {
  const std::string name = fServer.LocalUserName();
  // The login counts a session for the user. From here on each failure path has to give that count
  // back, or the user would seem to have a session that does not exist.
  Ref<TQZOrmelinUser> user = fServer.CheckLocalLogin(amDesign);
  Ref<TQZOrmelinServerSession> session;
  try {
    session = fOptions.MakeSession ? fOptions.MakeSession(fOptions, true)
                                   : Make<TQZOrmelinServerSession>(fOptions, true);
  } catch (const std::exception& e) {
    user->DecSessionCount();
    TQZFailedLoginLimiter::LogFailedLogin(name, e.what(), {});
    throw;
  }
  // Numbers are handed out before initialization, so a session that fails there leaves a gap in
  // the sequence.
  const int32_t number = fCounter.fetch_add(1) + 1;
  try {
    session->Initialize(&fServer, user, amDesign, number);
    // Services of the server's scope are found from the session.
    InitializeChildScope(fServer.Scope(), session->Scope()->AsScope());
    // Called with a fully initialized session that is not yet in the list; an exception from it
    // undoes the session like a failed initialization.
    if (fOptions.SessionCreated) fOptions.SessionCreated(*session);
  } catch (const std::exception& e) {
    // The session gives the user's session back when it holds the user; else it is done here.
    if (session->User())
      session->DetachServer();
    else
      user->DecSessionCount();
    TQZFailedLoginLimiter::LogFailedLogin(name, e.what(), {});
    throw;
  }
  std::lock_guard guard(fLock);
  // Listed last, so other threads do not find a half-made session. The list keeps a bare pointer
  // and no count; otherwise no session could end while the list exists.
  fSessions.push_back(session.get());
  return session;
}

// Called by the manager's close and again by disposal. The second call finds the session unlisted
// and returns true without touching the shared packages again.
bool TQZOrmelinServerSessions::RemoveSession(TQZOrmelinServerSession* session) {
  {
    std::lock_guard guard(fLock);
    auto it = std::find(fSessions.begin(), fSessions.end(), session);
    if (it == fSessions.end()) return true;
    fSessions.erase(it);
  }
  // The session is no user of the shared instances any more; those it leaves unused go, and
  // what its packages still link is kept by the session until they go.
  if (TQZSessionPackages* packages = session->Packages()) packages->LeavingSharedInstances();
  fServer.SharedPackages().RemoveSessionFromAll(session->SharedKey());
  return true;
}

std::vector<Ref<TQZOrmelinServerSession>> TQZOrmelinServerSessions::List() const {
  std::vector<Ref<TQZOrmelinServerSession>> result;
  std::lock_guard guard(fLock);
  for (TQZOrmelinServerSession* session : fSessions)
    if (session->TryAddRefLive() >= 0)
      result.push_back(Ref<TQZOrmelinServerSession>::Adopt(session));
  return result;
}

Ref<TQZOrmelinServerSession> TQZOrmelinServerSessions::FindSession(const TGUID& guid) const {
  std::lock_guard guard(fLock);
  for (TQZOrmelinServerSession* session : fSessions)
    if (session->get_Guid() == guid && session->TryAddRefLive() >= 0)
      return Ref<TQZOrmelinServerSession>::Adopt(session);
  return nullptr;
}

Ref<TQZOrmelinServerSession> TQZOrmelinServerSessions::CurrentSession() const {
  // The context's pointer may belong to a session that is gone. It is therefore only compared with
  // the listed sessions, and the result is null unless that session is still listed and alive.
  const auto* context = FindCurrentContext<const TQZServerSessionContext>();
  TQZOrmelinServerSession* wanted = context ? context->Session : nullptr;
  if (!wanted) return nullptr;
  std::lock_guard guard(fLock);
  for (TQZOrmelinServerSession* session : fSessions)
    if (session == wanted && session->TryAddRefLive() >= 0)
      return Ref<TQZOrmelinServerSession>::Adopt(session);
  return nullptr;
}

Ref<IQZLocalOrmelinServer> TQZOrmelinServerSessions::LocalServer() {
  std::lock_guard guard(fHostLock);
  // Made on the first call under the lock, so callers share one object, which the destructor can
  // then detach.
  if (!fLocalServer) fLocalServer = Make<TLocalServer>(this);
  return Ref<IQZLocalOrmelinServer>(static_cast<IQZLocalOrmelinServer*>(fLocalServer.get()));
}

}  // namespace qz
