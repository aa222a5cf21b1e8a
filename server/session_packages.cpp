/*
 * Keeps the packages a session works with: its own, secondary independent instances, and the
 * server's shared instances it refers to. An opening tries the session's own package, then a
 * shared instance, and reads the file last; what becomes the session's own passes through
 * AddPackageToSession, which sets its scope, edit lock and link hooks. Open counts on the
 * containers record why a package is held, and Cascade removes what nothing needs after they fall.
 * Two storage providers lead packages' links back into these openings, one for a session and one
 * for the server. fLock guards the lists.
 */
#include "server/session_packages.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <utility>

#include "core/errors/except_utils.h"
#include "core/platform/versions.h"
#include "core/registry/scopes.h"
#include "core/text/date_periods.h"
#include "server/package_file.h"
#include "server/package_storage.h"
#include "server/server.h"

namespace qz {

namespace {
// A package outside the sessions whose links the server's provider counts stops counting:
// answers what gives the count of one linked package back (once its session counts that
// link), nil for another package.
std::function<void(TQZModelPackage* linked)> TakeServerLinkCounts(TQZModelPackage* package);
}  // namespace

// What the packages of a session find in their scope: the session's token (the scope names its
// session), the user's storage and the way their links open the packages they name. It reaches
// the registry and the session only while the registry lives.
class TQZSessionFileStorageProvider
    : public TQZImplements<TQZInterfacedObject, IQZServerFileStorageProvider,
                           IQZOrmelinServerSessionToken> {
  QZ_CLASS(TQZSessionFileStorageProvider, TQZInterfacedObject)

 public:
  TQZSessionFileStorageProvider(TQZSessionPackageRegistry* registry,
                                TQZOrmelinServerSession* session) noexcept
      : fRegistry(registry), fSession(session) {}
  // Called by the registry's destructor. The provider is reference counted and can outlive the
  // registry; from here on GetFileStorage answers null and both Open methods answer false.
  void Detach() noexcept {
    fRegistry.store(nullptr);
    fSession.store(nullptr);
  }
  TQZOrmelinServerSession* Session() const noexcept { return fSession.load(); }

  // The storage of the session's current user, which decides what paths the links of the session's
  // packages can name. Null after Detach or without a user; OpenLinked and OpenReferenced then
  // open nothing.
  Ref<IQZFileStorage> GetFileStorage() override {
    TQZOrmelinServerSession* session = fSession.load();
    if (!session) return nullptr;
    Ref<TQZOrmelinUser> user = session->User();
    if (!user) return nullptr;
    Ref<IQZRootFileStorage> storage = user->GetFileStorage();
    return Ref<IQZFileStorage>(static_cast<IQZFileStorage*>(storage.get()));
  }
  // Package is cleared first, so an answer of false does not leave the caller an older package.
  // False means that the link could not be resolved, while a link object of another implementation
  // raises an error, since its hint path and owner cannot be read here.
  bool OpenLinkedPackage(Ref<IQZModelPackage>& Package, IQZModelPackageLink* Link) override {
    Package = nullptr;
    TQZSessionPackageRegistry* registry = fRegistry.load();
    if (!registry || !Link) return false;
    auto* link = dynamic_cast<TQZModelPackageLink*>(Link);
    if (!link) {
      Ref<IQZModelPackageLinkName> name = Link->get_PackageName();
      CreateErrorFmt(SNoPackageLinkObject, {name ? name->get_Name() : std::string()})->Raise();
    }
    TQZModelPackage* package = registry->OpenLinked(link);
    if (!package) return false;
    Package = Ref<IQZModelPackage>(static_cast<IQZModelPackage*>(package));
    return true;
  }
  // Unlike a link, a reference by file name carries no GUID or version mask, so whatever package
  // lies at the path is accepted. BasePackage gives the folder for a relative name.
  bool OpenReferencedPackage(Ref<IQZModelPackage>& Package, std::string_view FileName,
                             IQZModelPackage* BasePackage) override {
    Package = nullptr;
    TQZSessionPackageRegistry* registry = fRegistry.load();
    if (!registry) return false;
    TQZModelPackage* package =
        registry->OpenReferenced(std::string(FileName), PackageOfInterface(BasePackage));
    if (!package) return false;
    Package = Ref<IQZModelPackage>(static_cast<IQZModelPackage*>(package));
    return true;
  }

 private:
  std::atomic<TQZSessionPackageRegistry*> fRegistry;
  std::atomic<TQZOrmelinServerSession*> fSession;
};

Ref<TQZOrmelinServerSession> SessionOfScope(IQZInterfacesScope* scope) {
  Ref<IUnknown> found;
  if (!scope || !scope->FindObject(IQZOrmelinServerSessionToken::IID, found) || !found)
    return nullptr;
  // The token interface has no way to the session itself, so the object behind it must be this
  // file's provider. A token implemented by another class gives null.
  auto* provider = dynamic_cast<TQZSessionFileStorageProvider*>(
      static_cast<IQZOrmelinServerSessionToken*>(found.As<IQZOrmelinServerSessionToken>().get()));
  TQZOrmelinServerSession* session = provider ? provider->Session() : nullptr;
  // The provider holds no reference to the session, which may be ending on another thread.
  // TryAddRefLive answers a negative number when no reference could be taken; otherwise Adopt
  // takes over the one just added without adding a second.
  if (!session || session->TryAddRefLive() < 0) return nullptr;
  return Ref<TQZOrmelinServerSession>::Adopt(session);
}

namespace {

TQZSessionPackageInfo InfoOf(TQZModelPackage* package) {
  TQZSessionPackageInfo info;
  info.Package = ObjectToIUnknown(package);
  info.Name = package->GetPackageName();
  info.Version = package->Info()->GetVersion();
  info.FileName = package->FileName();
  info.ReadOnly = package->GetReadOnly();
  return info;
}

// Compares direct links only. For a chain A to B to C, Links(A, C) is false; callers that need the
// chain go step by step, as Collect does.
bool Links(TQZModelPackage* package, TQZModelPackage* linked) {
  const std::vector<TQZModelPackage*> links = package->DirectLinks();
  return std::find(links.begin(), links.end(), linked) != links.end();
}

// Leaves a file's guard however the guarded block ends.
class TGuardScope {
 public:
  TGuardScope(TQZPackageFileGuards& guards, const std::string& fileName)
      : fGuards(guards), fFileName(fileName) {
    fGuards.Enter(fFileName);
  }
  ~TGuardScope() { fGuards.Leave(fFileName); }
  TGuardScope(const TGuardScope&) = delete;
  TGuardScope& operator=(const TGuardScope&) = delete;

 private:
  TQZPackageFileGuards& fGuards;
  // A reference, not a copy: the string must live until the guard is left, also when the guarded
  // block ends the package the name came from.
  const std::string& fFileName;
};

}  // namespace

// ---------------------------------------------------------------------------------------
TQZSessionPackageRegistry::TQZSessionPackageRegistry(TQZOrmelinServerSession& session)
    : fSession(session),
      fKey(session.SharedKey()),
      fProvider(Make<TQZSessionFileStorageProvider>(this, &session)) {}

TQZSessionPackageRegistry::~TQZSessionPackageRegistry() {
  // Set before anything is released, so ReferenceRemoved returns at once and links dropped during
  // the teardown do not close or remove containers that are already being taken apart.
  fClosing = true;
  fProvider->Detach();
  TOwnList secondary, own;
  TSharedList shared;
  {
    // The lists are emptied in one step and worked through outside the lock, so the end of a
    // package does not run inside it, and a search made meanwhile finds nothing.
    std::lock_guard guard(fLock);
    secondary.swap(fSecondary);
    own.swap(fOwn);
    shared.swap(fShared);
  }
  for (TOwnList* list : {&secondary, &own})
    for (std::unique_ptr<TQZLockedModelPackageContainer>& c : *list) {
      TQZModelPackage* package = c->Package();
      package->OnReferenceAdded = nullptr;
      package->OnReferenceRemoved = nullptr;
      c.reset();  // the edit lock goes first
      package->ReleasePackageRef();
    }
  // Without a server there is nobody to give the shared instances back to; ServerDetached is the
  // route that clears them in that case.
  if (TQZOrmelinServer* server = fSession.Server())
    for (const std::unique_ptr<TQZModelPackageContainer>& c : shared)
      server->SharedPackages().RemoveSession(c->Package(), fKey);
  ReleaseHeldShared();
}

// Unlike the destructor, this does not call RemoveSession for each instance, it just forgets the
// containers. The references taken by LeavingSharedInstances are released last.
void TQZSessionPackageRegistry::ServerDetached() {
  // The server's shared instances go with the server.
  {
    std::lock_guard guard(fLock);
    fShared.clear();
  }
  ReleaseHeldShared();
}

void TQZSessionPackageRegistry::LeavingSharedInstances() {
  std::lock_guard guard(fLock);
  // A second call before ReleaseHeldShared does nothing; it would otherwise overwrite the list and
  // lose the references already taken.
  if (!fHeldShared.empty()) return;
  // Ordered so that a package comes before every package it links: the links go with the
  // referring package, before the instance they reach is given back.
  std::vector<TQZModelPackage*> visited, order;
  // Depth first, with a package listed after everything it links. If A links B and B links C,
  // order becomes C, B, A and the reversal gives A, B, C, the order in which ReleaseHeldShared
  // lets them go. A package is marked before its links are visited, so a circle of links ends the
  // recursion.
  const std::function<void(TQZModelPackage*)> visit = [&](TQZModelPackage* package) {
    if (std::find(visited.begin(), visited.end(), package) != visited.end()) return;
    visited.push_back(package);
    for (TQZModelPackage* linked : package->DirectLinks()) visit(linked);
    order.push_back(package);
  };
  for (const auto& c : fShared) visit(c->Package());
  std::reverse(order.begin(), order.end());
  // One extra reference for each listed package, including linked ones that the session has no
  // container for. They keep the instances alive after their containers are gone.
  for (TQZModelPackage* package : order) package->AddPackageRef();
  fHeldShared = std::move(order);
}

void TQZSessionPackageRegistry::ReleaseHeldShared() {
  std::vector<TQZModelPackage*> held;
  {
    // The list is taken out under the lock and released after it, because the end of a package
    // drops its links and may set off further work.
    std::lock_guard guard(fLock);
    held.swap(fHeldShared);
  }
  for (TQZModelPackage* package : held) package->ReleasePackageRef();
}

TQZOrmelinServer& TQZSessionPackageRegistry::NeedServer() const { return fSession.NeedServer(); }

IQZServerFileStorageProvider* TQZSessionPackageRegistry::Provider() const noexcept {
  return static_cast<IQZServerFileStorageProvider*>(fProvider.get());
}

std::vector<TQZSessionPackageInfo> TQZSessionPackageRegistry::OwnPackages() {
  std::vector<TQZSessionPackageInfo> result;
  std::lock_guard guard(fLock);
  for (const auto& c : fOwn) result.push_back(InfoOf(c->Package()));
  return result;
}

std::vector<TQZSessionPackageInfo> TQZSessionPackageRegistry::SecondaryPackages() {
  std::vector<TQZSessionPackageInfo> result;
  std::lock_guard guard(fLock);
  for (const auto& c : fSecondary) result.push_back(InfoOf(c->Package()));
  return result;
}

// Searches the own and the secondary packages, not the shared ones. The lock covers the search
// alone: the pointer returned is good only until the container is removed, so callers look it up
// again after a step that may remove containers.
TQZLockedModelPackageContainer* TQZSessionPackageRegistry::FindContainer(TQZModelPackage* package) {
  std::lock_guard guard(fLock);
  for (TOwnList* list : {&fOwn, &fSecondary})
    for (const auto& c : *list)
      if (c->Package() == package) return c.get();
  return nullptr;
}

TQZModelPackageContainer* TQZSessionPackageRegistry::FindShared(TQZModelPackage* package) {
  std::lock_guard guard(fLock);
  for (const auto& c : fShared)
    if (c->Package() == package) return c.get();
  return nullptr;
}

TQZLockedModelPackageContainer* TQZSessionPackageRegistry::FindOwnByFileName(
    const std::string& fileName) {
  // A package that has no file has an empty name. Without this test an empty request would match
  // the first such package in the list.
  if (fileName.empty()) return nullptr;
  std::lock_guard guard(fLock);
  for (const auto& c : fOwn)
    if (c->Package()->FileName() == fileName) return c.get();
  return nullptr;
}

bool TQZSessionPackageRegistry::BelongsToSession(TQZModelPackage* package) {
  return package && FindContainer(package) != nullptr;
}

// True if the session has its own instance of this package's file or of a file it links. File
// names are compared because the session's instance and the shared one are different objects. Such
// a shared instance must not be used, or the session would see two states of one file.
bool TQZSessionPackageRegistry::OpenInSession(TQZModelPackage* package) {
  if (FindOwnByFileName(package->FileName())) return true;
  for (TQZModelPackage* linked : package->LinkedPackages())
    if (FindOwnByFileName(linked->FileName())) return true;
  return false;
}

// Compares objects, where OpenInSession compares file names: a package just read through the
// session's provider may be linked to the very instances the session holds.
bool TQZSessionPackageRegistry::LinksSessionPackage(TQZModelPackage* package) {
  for (TQZModelPackage* linked : package->LinkedPackages())
    if (BelongsToSession(linked)) return true;
  return false;
}

bool TQZSessionPackageRegistry::StillNeeded(TQZModelPackageContainer* shared) {
  // Kind 0 counts openings that ClosePackage undoes, kind 1 the links that reach the package from
  // the session's own and secondary packages, and kind 2 a package's links to other packages held
  // by the session.
  for (int32_t kind = 0; kind < 3; ++kind)
    if (shared->OpenCount(kind) >= 1) return true;
  // With all three counts at zero the instance still stays while another shared instance of this
  // session links it directly. Such links are not counted in the container, so they are looked up
  // here.
  std::lock_guard guard(fLock);
  for (const auto& other : fShared)
    if (other.get() != shared && Links(other->Package(), shared->Package())) return true;
  return false;
}

void TQZSessionPackageRegistry::CheckEncryption(TQZModelPackage* package,
                                                const std::string& fileName, bool runMode) const {
  // An encrypted package can be opened in run mode only. The check does not release the package,
  // so a caller that has just read it must do so before passing the error on.
  if (!runMode && package->Info()->Encrypted())
    CreateErrorFmt(SEncryptedPackageNotViewable, {fileName})->Raise();
}

Ref<TQZPackageEditLock> TQZSessionPackageRegistry::AcquireEditLock(TQZModelPackage* package,
                                                                   bool allowReadOnly) {
  // An empty lock is a valid answer and means that the package cannot be edited now: callers then
  // make it read-only or leave it so.
  Ref<TQZPackageEditLock> lock;
  AcquirePackageEditLock(NeedServer().RootFileStorage(), package->FileName(),
                         package->GetPackageName(), allowReadOnly, lock);
  return lock;
}

// ---------------------------------------------------------------------------------------
// Entering.

void TQZSessionPackageRegistry::Attach(TQZModelPackage* package) {
  TQZInterfacesScope* scope = package->GetScope();
  // Its scope lies under the server's, where the node kinds and the server's services are found.
  if (!scope->get_Parent()) InitializeChildScope(NeedServer().Scope(), scope->AsScope());
  IUnknown* provider = Provider();
  // A package read through ReadFile has this provider in its scope already, while a draft or a
  // taken-over instance may not. Removing before adding leaves exactly one entry in either case,
  // and the same holds for the contexts below.
  scope->Remove(provider);
  scope->Add(provider);
  // Then the session's progress tracker, application context, processing context and log.
  IUnknown* contexts[] = {
      fSession.Tracker() ? static_cast<IQZProgressTracker*>(fSession.Tracker()) : nullptr,
      static_cast<IQZEditableApplicationContext*>(fSession.ApplicationContext()),
      static_cast<IQZEditableProcessingContext*>(fSession.ProcessingContext()),
      static_cast<IQZSessionLog*>(fSession.Log())};
  for (IUnknown* intf : contexts) {
    // The tracker is the entry that can be null, when the session has none.
    if (!intf) continue;
    scope->Remove(intf);
    scope->Add(intf);
  }
  if (Ref<IQZFileStorage> storage = fProvider->GetFileStorage())
    package->SetFileStorage(storage.get());
  // A session of this program always has the empty request identifier.
  SetRequestContextVariables(package, fSession.UserName(), GuidToString(fSession.get_Guid()),
                             Variant(std::string()));
  // Only a designer in the design mode changes the package's variables.
  Ref<TQZOrmelinUser> user = fSession.User();
  package->Variables()->PackageItems()->SetRestricted(!user || !user->get_IsDesigner() ||
                                                      fSession.Mode() == amRun);
  // Its edits' undo points go to the session's undo service.
  package->SetBackupService(
      Ref<IQZConfigBackupService>(static_cast<IQZConfigBackupService*>(fSession.UndoService())));
}

// Takes over one package reference from the caller and releases it itself on the failures handled
// here, so the caller must hold a reference on entry and must not release it after an error. The
// container enters its list before the links are counted, because ReferenceAdded finds the package
// through that list.
TQZLockedModelPackageContainer* TQZSessionPackageRegistry::AddPackageToSession(
    TQZModelPackage* package, double openTime, bool readOnly, bool secondary, bool checkDuplicates,
    Ref<TQZPackageEditLock> lock, bool allowReadOnly) {
  const std::string fileName = package->FileName();
  try {
    Attach(package);
    package->SetReadOnly(readOnly);
    // A lock is sought only for a writable package with a file and only if the caller has not
    // brought one, as a take-over may. When none is granted, the package still enters the session,
    // but read-only.
    if (!lock && !readOnly && !package->FileName().empty()) {
      lock = AcquireEditLock(package, allowReadOnly);
      if (!lock) package->SetReadOnly(true);
    }
  } catch (...) {
    package->ReleasePackageRef();
    throw;
  }
  auto owned = std::make_unique<TQZLockedModelPackageContainer>(package, openTime, std::move(lock));
  TQZLockedModelPackageContainer* container = owned.get();
  {
    std::unique_lock guard(fLock);
    if (!secondary && checkDuplicates && !fileName.empty() &&
        std::any_of(fOwn.begin(), fOwn.end(),
                    [&](const auto& c) { return c->Package()->FileName() == fileName; })) {
      // The list's lock is left first, so that neither giving up the edit lock nor the end of the
      // package runs inside it.
      guard.unlock();
      owned.reset();  // gives up the edit lock it took
      package->ReleasePackageRef();
      CreateErrorFmt(SPackageAlreadyOpenInSession, {fileName})->Raise();
    }
    (secondary ? fSecondary : fOwn).push_back(std::move(owned));
  }
  // Must come before the session's hooks are set: the server's counter is recognised by its type
  // in OnReferenceRemoved, and overwriting that hook first would lose the way to give its counts
  // back.
  const std::function<void(TQZModelPackage*)> giveBack = TakeServerLinkCounts(package);
  // The hooks below report only links that come later, so the links the package already has are
  // counted by hand.
  for (TQZModelPackage* linked : package->DirectLinks()) ReferenceAdded(package, linked);
  package->OnReferenceAdded = [this](TQZModelPackage* p, TQZModelPackage* linked) {
    ReferenceAdded(p, linked);
  };
  package->OnReferenceRemoved = [this](TQZModelPackage* p, TQZModelPackage* linked) {
    ReferenceRemoved(p, linked);
  };
  // The server's counts go back where the session counts the link now; any other stays, so
  // no shared instance that a link reaches goes too early.
  if (giveBack)
    for (TQZModelPackage* linked : package->DirectLinks())
      if (FindShared(linked)) giveBack(linked);
  return container;
}

// Keeps one container per shared instance in the session, however often the instance is opened.
// With count false it is merely made known; the links that reach it are counted by ReferenceAdded.
void TQZSessionPackageRegistry::RegisterSharedPackage(TQZModelPackage* package, bool count) {
  std::lock_guard guard(fLock);
  // FindShared locks fLock again on this thread, so the lock has to be a recursive one. Cascade
  // relies on the same when it calls StillNeeded.
  TQZModelPackageContainer* container = FindShared(package);
  if (!container) {
    fShared.push_back(std::make_unique<TQZModelPackageContainer>(package));
    container = fShared.back().get();
  }
  if (count) container->Open(0);
}

void TQZSessionPackageRegistry::AddDraft(TQZModelPackage* package) {
  package->AddPackageRef();
  // The reference added above becomes the one the session holds, and the caller keeps its own. The
  // opening of kind 0 is what a later ClosePackage takes back.
  AddPackageToSession(package, Now(), false, false, false, nullptr, false)->Open(0);
}

TQZModelPackage* TQZSessionPackageRegistry::ReadFile(const std::string& fileName,
                                                     double& fileTime) {
  // The session's provider is passed to the read, so links met on the way are resolved by
  // OpenLinked and reach the session's own instances where it has them. The result carries a
  // reference that the caller must hand on or release.
  TQZOrmelinServer& server = NeedServer();
  return OpenPackageFile(server.RootFileStorage(), fileName, fSession.UserName(), fileTime,
                         server.Scope(), Provider());
}

Ref<IQZModelPackage> TQZSessionPackageRegistry::OpenPackage(const std::string& fileName,
                                                            bool runMode, bool readOnly,
                                                            bool allowReadOnly) {
  // Independent, Count and TakeOver keep the defaults of TOpenRequest; the links' openings set the
  // last two themselves.
  TOpenRequest request;
  request.RunMode = runMode;
  request.ReadOnly = readOnly;
  request.AllowReadOnly = allowReadOnly;
  TQZModelPackage* package = OpenPackageInternal(fileName, request);
  return Ref<IQZModelPackage>(static_cast<IQZModelPackage*>(package));
}

// Tries the session's own instance, then whatever OpenGuarded finds, then the file. The returned
// package is held by a container of the session, not by the caller.
TQZModelPackage* TQZSessionPackageRegistry::OpenPackageInternal(const std::string& fileName,
                                                                const TOpenRequest& request) {
  TQZOrmelinServer& server = NeedServer();
  // The session's own instance: opened once, made writable when asked and its lock granted.
  if (!request.Independent)
    if (TQZLockedModelPackageContainer* c = FindOwnByFileName(fileName)) {
      TQZModelPackage* package = c->Package();
      // Checked for an instance already open too: a package opened for running does not become
      // viewable because the session holds it.
      CheckEncryption(package, fileName, request.RunMode);
      // A read-only instance turns writable only when its lock is granted. Without one the same
      // instance is returned and stays read-only. A read-only request leaves a writable instance
      // as it is.
      if (!request.ReadOnly && package->GetReadOnly())
        if (Ref<TQZPackageEditLock> lock = AcquireEditLock(package, request.AllowReadOnly)) {
          package->SetReadOnly(false);
          c->SetLock(std::move(lock));
        }
      if (request.Count) c->Open(0);
      return package;
    }
  try {
    // Tells whether the package still has to enter the session. It stays false for a shared
    // instance, which OpenGuarded has registered, and for a taken-over one, which TakeOver has
    // entered itself.
    bool own = false;
    double fileTime = std::nan("");
    TQZModelPackage* package = nullptr;
    {
      // Held from the search for a shared instance to the end of the read, so that two openings of
      // one file do not both miss it and read it. It is left before the package enters the
      // session.
      TGuardScope guard(server.PackageFileGuards(), fileName);
      package = OpenGuarded(fileName, request, own, fileTime);
      if (!package) {
        package = ReadFile(fileName, fileTime);
        own = true;
      }
      if (own) {
        // Nothing else holds a package that was just read, so a refusal has to release it here.
        try {
          CheckEncryption(package, fileName, request.RunMode);
        } catch (...) {
          package->ReleasePackageRef();
          throw;
        }
      }
    }
    if (!own) return package;
    TQZLockedModelPackageContainer* c =
        AddPackageToSession(package, fileTime, request.ReadOnly, request.Independent, false,
                            nullptr, request.AllowReadOnly);
    if (request.Count) c->Open(0);
    return package;
  } catch (...) {
    // What a failed read or entry opened on behalf of the package's links is let go.
    Cascade();
    throw;
  }
}

// Null means that the caller must read the file itself. With own set, the package returned was
// read here and belongs to no list yet; with own false, it is already registered in the session.
TQZModelPackage* TQZSessionPackageRegistry::OpenGuarded(const std::string& fileName,
                                                        const TOpenRequest& request, bool& own,
                                                        double& fileTime) {
  own = false;
  // An independent opening wants an instance of its own, whatever is open elsewhere.
  if (request.Independent) return nullptr;
  TQZOrmelinServer& server = NeedServer();
  TQZSharedPackageList& shared = server.SharedPackages();
  if (request.ReadOnly && !request.TakeOver) {
    // A reference: the server's shared instance while the file is as it was read.
    if (TQZServerModelPackageContainer* c = shared.Find(fileName, fKey, true)) {
      TQZModelPackage* package = c->Package();
      // If the session has its own instance of this file or of one it links, the shared instance
      // is passed over and the file is read again, so that its links reach the session's
      // instances.
      if (!OpenInSession(package) && (request.RunMode || !package->Info()->Encrypted())) {
        RegisterSharedPackage(package, request.Count);
        return package;
      }
      // Read before RemoveSession, which may end the package.
      const bool encrypted = package->Info()->Encrypted();
      // The key is left in place when the session already held this instance through an earlier
      // opening; taking it off would pull the instance from under that use.
      if (!FindShared(package)) shared.RemoveSession(package, fKey);
      if (!request.RunMode && encrypted)
        CreateErrorFmt(SEncryptedPackageNotViewable, {fileName})->Raise();
    }
    TQZModelPackage* package = ReadFile(fileName, fileTime);
    if (LinksSessionPackage(package)) {
      // It references a package of this session: it cannot be shared.
      own = true;
      return package;
    }
    // A shared instance serves several sessions, so what ties it to the reading session is
    // replaced: the provider goes, the storage becomes the server's root and the request variables
    // name the server.
    try {
      CheckEncryption(package, fileName, request.RunMode);
      package->GetScope()->Remove(Provider());
      package->SetFileStorage(server.RootFileStorage());
      SetRequestContextVariables(package, "server", GuidToString(server.Guid()), Variant::Null());
    } catch (...) {
      package->ReleasePackageRef();
      throw;
    }
    // The list holds the instance under the session's key before the session registers its own
    // container for it.
    shared.Create(package, fKey, fileTime);
    RegisterSharedPackage(package, request.Count);
    return package;
  }
  // A package to be edited is not read a second time if this session alone uses the shared
  // instance: the instance itself becomes the session's own, together with the shared ones that
  // link it.
  if (request.TakeOver)
    if (TQZServerModelPackageContainer* c = shared.Find(fileName, nullptr, false)) {
      CheckEncryption(c->Package(), fileName, request.RunMode);
      std::vector<TQZServerModelPackageContainer*> collected;
      if (Collect(c, collected)) {
        // The referrers are moved along just to keep their links valid, so they enter read-only
        // and uncounted. The wanted package goes last, with the caller's request, once nothing
        // shared refers to it.
        TOpenRequest referenced;
        referenced.ReadOnly = true;
        bool taken = true;
        for (TQZServerModelPackageContainer* r : collected)
          if (!TakeOver(r, referenced, false)) taken = false;
        if (taken)
          if (TQZModelPackage* package = TakeOver(c, request, request.Count)) {
            own = false;
            return package;
          }
      }
    }
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Take-over of a shared instance.

bool TQZSessionPackageRegistry::Collect(TQZServerModelPackageContainer* c,
                                        std::vector<TQZServerModelPackageContainer*>& collected) {
  // An instance used by another session, or by none, cannot be taken over. The same test meets
  // each referrer through the recursion.
  if (c->Sessions().size() != 1 || c->Sessions()[0] != fKey) return false;
  // Each shared instance found linking c accounts for one referrer. With a count of 2 and one such
  // instance, 1 remains: something outside the shared list links c, and the take-over is refused.
  int32_t remaining = c->Referrers();
  if (remaining <= 0) return true;
  std::vector<TQZServerModelPackageContainer*> referrers;
  NeedServer().SharedPackages().ForEach([&](TQZServerModelPackageContainer& r) {
    if (&r != c && r.Package() && Links(r.Package(), c->Package())) referrers.push_back(&r);
  });
  for (TQZServerModelPackageContainer* r : referrers) {
    if (std::find(collected.begin(), collected.end(), r) == collected.end()) {
      // If A links B and B links C, Collect(C) goes to B and from there to A, and the list becomes
      // A, B. C is not listed, as the caller takes it over itself.
      if (!Collect(r, collected)) return false;
      // Its own referrers come first: a container goes only once nothing references it.
      if (std::find(collected.begin(), collected.end(), r) == collected.end())
        collected.push_back(r);
    }
    --remaining;
  }
  return remaining <= 0;
}

TQZModelPackage* TQZSessionPackageRegistry::TakeOver(TQZServerModelPackageContainer* c,
                                                     const TOpenRequest& request, bool count) {
  TQZOrmelinServer& server = NeedServer();
  TQZSharedPackageList& shared = server.SharedPackages();
  TQZModelPackage* package = c->Package();
  Ref<TQZPackageEditLock> lock;
  // Asked for before the instance is detached, so an error raised here leaves the shared list
  // untouched. When read-only is acceptable, AddPackageToSession seeks the lock instead and falls
  // back to read-only.
  if (!request.ReadOnly && !request.AllowReadOnly)
    AcquirePackageEditLock(server.RootFileStorage(), package->FileName(), package->GetPackageName(),
                           false, lock);
  std::unique_ptr<TQZServerModelPackageContainer> detached = shared.Detach(c, fKey);
  // The shared list did not give the instance up. The lock is returned, and null sends
  // OpenGuarded's caller to read the file.
  if (!detached) {
    if (lock) lock->Unlock();
    return nullptr;
  }
  // The time is read and the package taken out before the container is destroyed, since the
  // package lives on in the session.
  const double fileTime = detached->FileTime();
  detached->DetachPackage();
  detached.reset();
  {
    std::lock_guard guard(fLock);
    // The session's entry for the shared instance goes together with its open counts. They are
    // rebuilt below for the new container, so that FindShared and FindContainer do not both answer
    // for one package.
    auto it = std::find_if(fShared.begin(), fShared.end(),
                           [&](const auto& s) { return s->Package() == package; });
    if (it != fShared.end()) fShared.erase(it);
  }
  // The session becomes a user of the linked instances before the package stops counting as their
  // referrer. In the other order an instance held by this link alone would for a moment have no
  // holder.
  for (TQZModelPackage* linked : package->DirectLinks())
    if (shared.FindContainer(linked)) {
      shared.AddSession(linked, fKey);
      RegisterSharedPackage(linked, false);
    }
  // It no longer holds its links' shared instances as a shared package.
  shared.AdjustReferenceCounts(package, false);
  TQZLockedModelPackageContainer* own =
      AddPackageToSession(package, fileTime, request.ReadOnly, request.Independent, false,
                          std::move(lock), request.AllowReadOnly);
  if (count) own->Open(0);
  // Own packages that linked the shared instance had counted their links in the container just
  // dropped. They are counted again on both sides: with two such packages, the taken one gets two
  // openings of kind 1 and each referrer one of kind 2.
  std::vector<TQZLockedModelPackageContainer*> referrers;
  {
    std::lock_guard guard(fLock);
    for (const auto& o : fOwn)
      if (o.get() != own && Links(o->Package(), package)) referrers.push_back(o.get());
  }
  for (TQZLockedModelPackageContainer* o : referrers) {
    o->Open(2);
    own->Open(1);
  }
  return package;
}

// ---------------------------------------------------------------------------------------
// References and closing.

void TQZSessionPackageRegistry::ReferenceAdded(TQZModelPackage* package, TQZModelPackage* linked) {
  if (!linked) return;
  // A link between two packages of the session is counted at both ends, while a link to a shared
  // instance is counted at the instance alone. A package the session does not know is ignored.
  if (BelongsToSession(linked)) {
    if (TQZLockedModelPackageContainer* c = FindContainer(package)) c->Open(2);
    if (TQZLockedModelPackageContainer* l = FindContainer(linked)) l->Open(1);
  } else if (TQZModelPackageContainer* s = FindShared(linked)) {
    s->Open(1);
  }
}

void TQZSessionPackageRegistry::ReferenceRemoved(TQZModelPackage* package,
                                                 TQZModelPackage* linked) {
  // Reverses ReferenceAdded count for count, then removes a target that nothing else holds.
  if (fClosing || !linked) return;
  if (BelongsToSession(linked)) {
    if (TQZLockedModelPackageContainer* c = FindContainer(package)) c->Close(2);
    if (TQZLockedModelPackageContainer* l = FindContainer(linked)) {
      l->Close(1);
      // Removing l may remove more through Cascade, so neither l nor c is used after this.
      if (l->Unused()) RemoveContainer(l);
    }
  } else if (TQZModelPackageContainer* s = FindShared(linked)) {
    s->Close(1);
    if (!StillNeeded(s)) ReleaseShared(s);
  }
}

void TQZSessionPackageRegistry::ClosePackage(IUnknown* package) {
  if (TQZModelPackage* model = PackageOfInterface(package)) ClosePackageInternal(model);
}

void TQZSessionPackageRegistry::ClosePackageInternal(TQZModelPackage* package) {
  // Once the server is gone, closing has no effect; what the session still holds is released by
  // the destructor.
  if (!fSession.Server()) return;
  if (TQZLockedModelPackageContainer* c = FindContainer(package)) {
    // Takes back a single opening. A package opened twice, or still linked by another one, stays
    // until the last hold is gone.
    c->Close(0);
    if (c->Unused()) RemoveContainer(c);
    return;
  }
  if (TQZModelPackageContainer* s = FindShared(package)) {
    s->Close(0);
    if (!StillNeeded(s)) ReleaseShared(s);
  }
}

void TQZSessionPackageRegistry::Let(TQZModelPackage* package) {
  package->OnReferenceAdded = nullptr;
  package->OnReferenceRemoved = nullptr;
  package->GetScope()->Remove(Provider());
  // Its references no longer hold what they reach.
  for (TQZModelPackage* linked : package->DirectLinks()) {
    // Only the counts fall here. Containers that thereby become unused are left to Cascade, so one
    // removal does not nest inside another.
    if (TQZLockedModelPackageContainer* l = FindContainer(linked))
      l->Close(1);
    else if (TQZModelPackageContainer* s = FindShared(linked))
      s->Close(1);
  }
}

void TQZSessionPackageRegistry::RemoveContainer(TQZLockedModelPackageContainer* container) {
  // Cascade calls RemoveOne and ReleaseOne directly instead of these wrappers, so a long chain of
  // links is worked off in a loop and not by recursion.
  if (RemoveOne(container)) Cascade();
}

void TQZSessionPackageRegistry::ReleaseShared(TQZModelPackageContainer* shared) {
  if (ReleaseOne(shared)) Cascade();
}

// The container is found by comparing pointers and is not read before it is found, so one that has
// already gone simply gives false.
bool TQZSessionPackageRegistry::RemoveOne(TQZLockedModelPackageContainer* container) {
  std::unique_ptr<TQZLockedModelPackageContainer> owned;
  {
    std::lock_guard guard(fLock);
    for (TOwnList* list : {&fOwn, &fSecondary}) {
      auto it = std::find_if(list->begin(), list->end(),
                             [&](const auto& c) { return c.get() == container; });
      if (it == list->end()) continue;
      owned = std::move(*it);
      list->erase(it);
      break;
    }
  }
  if (!owned) return false;
  // Fetched before the container goes, because the package outlives it by the session's reference,
  // which is released last.
  TQZModelPackage* package = owned->Package();
  owned.reset();  // its edit lock goes
  // Clears the hooks and lowers the links' counts before the release. If the package ends there,
  // its dropped links are not reported to this registry and counted a second time.
  Let(package);
  package->ReleasePackageRef();
  return true;
}

// The links of the instance need no count lowered: once it has left fShared, StillNeeded no longer
// finds it among the holders of what it links.
bool TQZSessionPackageRegistry::ReleaseOne(TQZModelPackageContainer* shared) {
  std::unique_ptr<TQZModelPackageContainer> owned;
  {
    std::lock_guard guard(fLock);
    auto it = std::find_if(fShared.begin(), fShared.end(),
                           [&](const auto& c) { return c.get() == shared; });
    if (it == fShared.end()) return false;
    owned = std::move(*it);
    fShared.erase(it);
  }
  TQZModelPackage* package = owned->Package();
  owned.reset();
  if (TQZOrmelinServer* server = fSession.Server()) {
    // Copied, because RemoveSession may end the package while the guard still refers to the name.
    const std::string fileName = package->FileName();
    // The same guard that openings hold, so giving the instance back does not fall between another
    // opening's search for it and its use.
    TGuardScope guard(server->PackageFileGuards(), fileName);
    server->SharedPackages().RemoveSession(package, fKey);
  }
  return true;
}

void TQZSessionPackageRegistry::Cascade() {
  // One container goes per pass and the search starts again, since each removal changes the lists
  // and counts. If own package A held shared B, and B links shared C, then after A is gone the
  // first pass releases B, the second C, and the third finds nothing and ends.
  for (;;) {
    TQZLockedModelPackageContainer* unused = nullptr;
    TQZModelPackageContainer* unneeded = nullptr;
    {
      std::lock_guard guard(fLock);
      // Own packages come before shared ones, because their links may be what still holds a shared
      // instance. Secondary packages are not searched here.
      for (const auto& c : fOwn)
        if (c->Unused()) {
          unused = c.get();
          break;
        }
      if (!unused)
        for (const auto& s : fShared)
          if (!StillNeeded(s.get())) {
            unneeded = s.get();
            break;
          }
    }
    if (unused)
      RemoveOne(unused);
    else if (unneeded)
      ReleaseOne(unneeded);
    else
      return;
  }
}

// ---------------------------------------------------------------------------------------
// Links.

namespace {

bool MatchesPackageLink(const TGUID& guid, const std::string& version,
                        TQZModelPackageLinkName* name) {
  // No name means no requirement. Otherwise the GUID must be equal and the version fit the mask.
  if (!name) return true;
  if (!(name->GetGuid() == guid)) return false;
  try {
    return VersionMatchesMask(version, name->GetVersionMask());
  } catch (...) {
    return false;
  }
}

// The requirement of a link: the file's package info, from its shared instance when there is
// one.
bool MeetsLinkRequirement(TQZOrmelinServer& server, const std::string& fileName,
                          TQZModelPackageLinkName* name) {
  if (!name) return true;
  TGUID guid{};
  std::string version;
  // Searched without a session key, as only the package's info is read and no session becomes a
  // user of the instance.
  if (TQZServerModelPackageContainer* c = server.SharedPackages().Find(fileName, nullptr, false)) {
    guid = c->Package()->Info()->GetGuid();
    version = c->Package()->Info()->GetVersion();
  } else {
    Ref<TQZModelPackageInfo> info = Make<TQZModelPackageInfo>();
    // Without a shared instance just the package info is read from the file, not the whole
    // package. A failure of that read goes to the caller.
    TQZModelPackageManager manager;
    BindPackageManager(manager, server.RootFileStorage(), false, false);
    manager.ReadPackageInfo(fileName, info.get());
    guid = info->GetGuid();
    version = info->GetVersion();
  }
  return MatchesPackageLink(guid, version, name);
}

// Resolves links for packages outside the sessions and opens each target as a shared instance. It
// works in two ways: as the server's lasting provider, or with a list, for the duration of one
// load.
class TQZServerFileStorageProvider
    : public TQZImplements<TQZInterfacedObject, IQZServerFileStorageProvider> {
  QZ_CLASS(TQZServerFileStorageProvider, TQZInterfacedObject)

 public:
  // With loaded, the provider of one shared package while it loads: every package it opens
  // counts the loading package as a referrer at once and is listed in loaded, so that a load
  // that fails can give them back.
  explicit TQZServerFileStorageProvider(TQZOrmelinServer* server,
                                        std::vector<TQZModelPackage*>* loaded = nullptr) noexcept
      : fServer(server), fLoaded(loaded) {}
  void Detach() noexcept { fServer.store(nullptr); }

  Ref<IQZFileStorage> GetFileStorage() override {
    TQZOrmelinServer* server = fServer.load();
    return server ? Ref<IQZFileStorage>(static_cast<IQZFileStorage*>(server->RootFileStorage()))
                  : nullptr;
  }
  bool OpenLinkedPackage(Ref<IQZModelPackage>& Package, IQZModelPackageLink* Link) override {
    Package = nullptr;
    if (!Link) return false;
    auto* link = dynamic_cast<TQZModelPackageLink*>(Link);
    if (!link) {
      Ref<IQZModelPackageLinkName> name = Link->get_PackageName();
      CreateErrorFmt(SNoPackageLinkObject, {name ? name->get_Name() : std::string()})->Raise();
    }
    // The link's own name goes along as the requirement. OpenReferencedPackage passes null there,
    // which accepts any GUID and version.
    return Open(link->GetHintPath(), link->OwnerPackage(), link->LinkName(), Package);
  }
  bool OpenReferencedPackage(Ref<IQZModelPackage>& Package, std::string_view FileName,
                             IQZModelPackage* BasePackage) override {
    Package = nullptr;
    return Open(std::string(FileName), PackageOfInterface(BasePackage), nullptr, Package);
  }

 private:
  // The file of path (relative to the folder of base unless absolute) in the root storage, as
  // the server's shared instance; a shared base counts as one more referrer of it.
  bool Open(const std::string& path, TQZModelPackage* base, TQZModelPackageLinkName* requirement,
            Ref<IQZModelPackage>& result) {
    TQZOrmelinServer* server = fServer.load();
    if (!server || path.empty()) return false;
    IQZFileStorage* storage = server->RootFileStorage();
    std::string joined = path;
    // With a base file /work/a/main and the path ../b/lib, the joined path is /work/a/../b/lib,
    // which normalises to /work/b/lib. Without a base file the path goes to the storage as it is.
    if (!storage->IsAbsolutePath(path) && base && !base->FileName().empty())
      joined = (std::filesystem::path(base->FileName()).parent_path() / path).lexically_normal();
    std::string fileName;
    if (!storage->TryGetAbsolutePath(joined, fileName) || !storage->FileExists(fileName))
      return false;
    if (!MeetsLinkRequirement(*server, fileName, requirement)) return false;
    // A shared base has a container, and its new link is counted through OpenSharedPackage. A
    // package still loading has none yet, so the link is counted for it provisionally and listed
    // in fLoaded.
    const bool sharedBase = base && server->SharedPackages().FindContainer(base);
    // A base that is neither shared nor held by a session counts its links as referrers of
    // the shared instances they reach, so an instance goes once no link needs it.
    if (base && !sharedBase && !fLoaded) CountLinksOf(base);
    TQZModelPackage* package = OpenSharedPackage(*server, fileName, sharedBase || fLoaded);
    if (fLoaded && !sharedBase) fLoaded->push_back(package);
    result = Ref<IQZModelPackage>(static_cast<IQZModelPackage*>(package));
    return true;
  }

  // From now on the links base gains and loses (its own end drops them all) add and give back
  // referrers of the shared instances; the links it has are counted at once. A package of a
  // session is counted by its session instead.
  void CountLinksOf(TQZModelPackage* base) {
    // Existing hooks mean that a session counts this package or that an earlier call here has set
    // the counter; counting again would hold the linked instances twice.
    if (base->OnReferenceAdded || base->OnReferenceRemoved) return;
    // The counters hold the provider, so it lives at least as long as the hooks that use it.
    Ref<TQZServerFileStorageProvider> self(this);
    // Installed before the target is opened, so a link that base gains from this opening is
    // counted by the hook. That is why Open asks for no reference of its own in this case.
    base->OnReferenceAdded = TServerLinkCounter{self, true};
    base->OnReferenceRemoved = TServerLinkCounter{self, false};
    for (TQZModelPackage* linked : base->DirectLinks()) base->OnReferenceAdded(base, linked);
  }

 public:
  // What a base outside the sessions and the shared instances counts its links with.
  struct TServerLinkCounter {
    Ref<TQZServerFileStorageProvider> Provider;
    bool Add;
    void operator()(TQZModelPackage*, TQZModelPackage* linked) const {
      TQZOrmelinServer* server = Provider->fServer.load();
      // After Detach there is no shared list to count in, so the change is ignored.
      if (!server) return;
      if (Add)
        server->SharedPackages().AddReferrer(linked);
      else
        server->SharedPackages().RemoveReferrer(linked);
    }
  };

 private:
  std::atomic<TQZOrmelinServer*> fServer;
  // Not owned: it points to a local of OpenSharedPackage. A provider made with it must leave the
  // package's scope before that call ends.
  std::vector<TQZModelPackage*>* fLoaded;
};

std::function<void(TQZModelPackage*)> TakeServerLinkCounts(TQZModelPackage* package) {
  using TCounter = TQZServerFileStorageProvider::TServerLinkCounter;
  // The counter's type identifies the hook. One set by a session, or an empty one, gives null, and
  // AddPackageToSession then has nothing to give back.
  if (!package->OnReferenceRemoved.target<TCounter>()) return nullptr;
  std::function<void(TQZModelPackage*, TQZModelPackage*)> remove =
      std::move(package->OnReferenceRemoved);
  package->OnReferenceAdded = nullptr;
  package->OnReferenceRemoved = nullptr;
  // Each call gives back one referrer, for one link. The copied counter keeps the server's
  // provider alive until the function itself goes.
  return [package, remove](TQZModelPackage* linked) { remove(package, linked); };
}

}  // namespace

Ref<IQZServerFileStorageProvider> CreateServerFileStorageProvider(TQZOrmelinServer& server) {
  auto provider = Make<TQZServerFileStorageProvider>(&server);
  return Ref<IQZServerFileStorageProvider>(
      static_cast<IQZServerFileStorageProvider*>(provider.get()));
}

void DetachServerFileStorageProvider(IQZServerFileStorageProvider* provider) noexcept {
  // Null or a provider of another class fails the cast and is left alone.
  if (auto* own = dynamic_cast<TQZServerFileStorageProvider*>(provider)) own->Detach();
}

// Search, read and registration happen under the file's guard, so one file gets one shared
// instance even if two links ask for it at once. A failure leaves the list without the package.
TQZModelPackage* OpenSharedPackage(TQZOrmelinServer& server, const std::string& fileName,
                                   bool addReference) {
  TGuardScope guard(server.PackageFileGuards(), fileName);
  TQZSharedPackageList& shared = server.SharedPackages();
  TQZServerModelPackageContainer* c = shared.Find(fileName, nullptr, false);
  TQZModelPackage* package = c ? c->Package() : nullptr;
  if (!package) {
    double fileTime = std::nan("");
    // Below the server's scope, where its links find the server's provider once it is read;
    // while it is read, they find one that holds what they open for this package, so a read
    // that fails leaves no shared instance behind that nothing uses.
    std::vector<TQZModelPackage*> loaded;
    auto loading = Make<TQZServerFileStorageProvider>(&server, &loaded);
    IQZServerFileStorageProvider* loadingIntf =
        static_cast<IQZServerFileStorageProvider*>(loading.get());
    // Takes back the provisional referrers counted while loading. For a failed load they were the
    // sole hold this load had on the linked instances.
    auto giveBack = [&] {
      for (TQZModelPackage* linked : loaded) shared.RemoveReferrer(linked);
    };
    try {
      package = OpenPackageFile(server.RootFileStorage(), fileName, std::string(), fileTime,
                                server.Scope(), loadingIntf);
    } catch (...) {
      giveBack();
      throw;
    }
    package->GetScope()->Remove(loadingIntf);
    try {
      package->SetFileStorage(server.RootFileStorage());
      SetRequestContextVariables(package, "server", GuidToString(server.Guid()), Variant::Null());
    } catch (...) {
      package->ReleasePackageRef();
      // After the package's release, so that its links are dropped before the instances they reach
      // lose their provisional hold.
      giveBack();
      throw;
    }
    // The new container counts its links as referrers itself.
    shared.Create(package, nullptr, fileTime);
    // Only after Create: an instance opened just for this package goes from 1 referrer to 2 and
    // back to 1. Given back first, it would drop to 0 and could be removed while the new package
    // links it.
    giveBack();
  }
  // Still under the guard, so the instance has its new referrer before another opening or release
  // of the same file can go on.
  if (addReference) shared.AddReferrer(package);
  return package;
}

TQZModelPackage* TQZSessionPackageRegistry::OpenLinked(TQZModelPackageLink* link) {
  TQZModelPackage* owner = link->OwnerPackage();
  const std::string hint = link->GetHintPath();
  if (hint.empty()) return nullptr;
  // The user's storage translates the path, which limits a link to what that user can name.
  // Existence is then tested in the root storage, where files are opened by their absolute names.
  Ref<IQZFileStorage> storage = fProvider->GetFileStorage();
  if (!storage) return nullptr;
  std::string path = hint;
  if (!storage->IsAbsolutePath(hint) && owner && !owner->FileName().empty())
    path = (std::filesystem::path(owner->FileName()).parent_path() / hint).lexically_normal();
  std::string fileName;
  if (!storage->TryGetAbsolutePath(path, fileName)) return nullptr;
  TQZOrmelinServer& server = NeedServer();
  if (!server.RootFileStorage()->FileExists(fileName)) return nullptr;
  // Tested before the opening, so a file of the wrong GUID or version does not enter the session.
  if (!MeetsLinkRequirement(server, fileName, link->LinkName())) return nullptr;
  TOpenRequest request;
  // Run mode lets a link reach an encrypted package. Count is off because the link is counted by
  // ReferenceAdded, not as an opening that ClosePackage would take back. Read-only without
  // take-over leads to the shared instance, unless the session has the file open itself.
  request.RunMode = true;
  request.Count = false;
  request.ReadOnly = true;
  request.TakeOver = false;
  return OpenPackageInternal(fileName, request);
}

// Finds the file as OpenLinked does, but without a requirement to meet. Null covers an empty path,
// a missing storage and a missing file; errors of the read itself are raised.
TQZModelPackage* TQZSessionPackageRegistry::OpenReferenced(const std::string& path,
                                                           TQZModelPackage* base) {
  Ref<IQZFileStorage> storage = fProvider->GetFileStorage();
  if (!storage || path.empty()) return nullptr;
  std::string joined = path;
  if (!storage->IsAbsolutePath(path) && base && !base->FileName().empty())
    joined = (std::filesystem::path(base->FileName()).parent_path() / path).lexically_normal();
  std::string fileName;
  if (!storage->TryGetAbsolutePath(joined, fileName)) return nullptr;
  if (!NeedServer().RootFileStorage()->FileExists(fileName)) return nullptr;
  TOpenRequest request;
  request.RunMode = true;
  request.Count = false;
  request.ReadOnly = true;
  request.TakeOver = false;
  return OpenPackageInternal(fileName, request);
}

// ---------------------------------------------------------------------------------------
// Saving.

void TQZSessionPackageRegistry::SavePackage(TQZModelPackage* package, const std::string& fileName) {
  TQZOrmelinServer& server = NeedServer();
  // A read-only package may be saved under another name, but not over its own file.
  const bool sameFile = fileName == package->FileName();
  const std::string name = package->GetPackageName();
  if (package->GetReadOnly() && sameFile) CreateErrorFmt(SPackageReadOnlySave, {name})->Raise();
  Ref<TQZOrmelinUser> user = fSession.User();
  const bool maySave = user && (user->get_IsDesigner() || user->get_UseGlobalFileStorage());
  if (!maySave) CreateErrorFmt(SPackageNoSaveRights, {name})->Raise();
  TQZLockedModelPackageContainer* container = FindContainer(package);
  // Own and secondary packages can be saved. A shared instance has no container here and is
  // refused, even if the session refers to it.
  if (!container) CreateErrorFmt(SPackageNotInSession, {name})->Raise();
  TQZPackageSaveRequest request;
  request.FileName = fileName;
  request.UserName = fSession.UserName();
  // Asked once the new file's lock is held: a package of the session that holds the file with
  // its edit lock has made the lock fail already, as for another process.
  request.CheckNewFile = [this](const std::string& name) {
    if (FindOwnByFileName(name)) CreateErrorFmt(SPackageFileOpenInSession, {name})->Raise();
  };
  double fileTime = std::nan("");
  Ref<TQZPackageEditLock> newLock;
  SavePackageFile(package, server.RootFileStorage(), request, fileTime, newLock);
  // The container takes the time of the file just written in place of the one from its opening.
  container->SetOpenTime(fileTime);
  // An empty newLock leaves the container's present lock in force.
  if (newLock) container->SetLock(std::move(newLock));  // the old file's lock goes
}

}  // namespace qz
