// The package registry of a session: which packages a session holds, in which mode, and why.
//
//     TQZSessionPackageRegistry& packages = ...;   // made for each session (Options().Packages)
//     Ref<IQZModelPackage> p = packages.OpenPackage("/home/ann/Sales.tvp", false, false, false);
//     packages.ClosePackage(p.get());
//
// Three lists: the own packages (opened or created by the user; one instance per file), the
// secondary ones (independent instances, never reused by file name) and the server's shared
// instances the session uses (read-only copies that packages of the session reference). Each
// container counts its openings by kind (0 the user, 1 references from other packages of the
// session, 2 this package's own hooked references).
//
// Opening a file reuses the session's own instance (the opening counted once), takes over a
// shared instance that only this session uses, or reads the file with its edit lock (another
// process's lock: read-only when allowed, else the error). A file opened on behalf of a
// reference is shared through the server, read-only in the run mode: two sessions that
// reference one file share one instance while the file stays as it was read. The opening of
// one file is serialised through the server's file guard, which stops a package that
// references itself ("%s" package contains circular reference to itself).
//
// Closing cascades through the references: a package that another open package references
// stays until that one goes; a shared instance goes when nothing of the session needs it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/package_containers.h"
#include "server/server_session.h"

namespace qz {

inline constexpr TQZMessage<1> SEncryptedPackageNotViewable =
    "Encrypted package \"%s\" cannot be opened to be viewed and edited";
inline constexpr TQZMessage<1> SNoPackageLinkObject =
    "Failed to get the object reference to the package link with %s name";
inline constexpr TQZMessage<1> SPackageNotInSession =
    "%s package does not belong to the current session";
inline constexpr TQZMessage<1> SPackageFileOpenInSession =
    "Failed to save package in \"%s\" file. The package with such file has already been opened "
    "in the current session";
inline constexpr TQZMessage<1> SPackageAlreadyOpenInSession =
    "%s package already open in the current session";

class TQZSessionFileStorageProvider;

// The live session that a package's interface scope names (its token, which a package gets
// when it enters the session), nil for none: a shared package, a package outside a session,
// a session that has gone.
Ref<TQZOrmelinServerSession> SessionOfScope(IQZInterfacesScope* scope);

// The provider that the server's own packages find in its scope (the shared instances, and
// packages read without a session): the root file storage, and links opened as shared
// instances of the server (OpenSharedPackage). It reaches the server until detached.
Ref<IQZServerFileStorageProvider> CreateServerFileStorageProvider(TQZOrmelinServer& server);
void DetachServerFileStorageProvider(IQZServerFileStorageProvider* provider) noexcept;
// The shared instance of the file, read when there is none (as user "server", below the
// server's scope) under the file's guard; addReference counts one more referrer of it.
TQZModelPackage* OpenSharedPackage(TQZOrmelinServer& server, const std::string& fileName,
                                   bool addReference);

class TQZSessionPackageRegistry : public TQZSessionPackages {
 public:
  explicit TQZSessionPackageRegistry(TQZOrmelinServerSession& session);
  // Closes the secondary and own packages (their edit locks given up) and leaves the shared
  // instances the session used.
  ~TQZSessionPackageRegistry() override;
  TQZSessionPackageRegistry(const TQZSessionPackageRegistry&) = delete;
  TQZSessionPackageRegistry& operator=(const TQZSessionPackageRegistry&) = delete;

  // TQZSessionPackages
  std::vector<TQZSessionPackageInfo> OwnPackages() override;
  std::vector<TQZSessionPackageInfo> SecondaryPackages() override;
  void ClosePackage(IUnknown* package) override;
  void AddDraft(TQZModelPackage* package) override;
  Ref<IQZModelPackage> OpenPackage(const std::string& fileName, bool runMode, bool readOnly,
                                   bool allowReadOnly) override;
  // The server's save rules, then: the same file renews the open time; another file moves
  // the container to the new file's edit lock.
  void SavePackage(TQZModelPackage* package, const std::string& fileName) override;
  void ServerDetached() override;
  // Holds a use of every shared instance the session uses and of those they link, given back
  // (referrers first) when the session's packages have gone.
  void LeavingSharedInstances() override;

  // The session's container of one of its packages (own, then secondary); nil when none.
  TQZLockedModelPackageContainer* FindContainer(TQZModelPackage* package);
  // The session's container of a shared instance it uses; nil when none.
  TQZModelPackageContainer* FindShared(TQZModelPackage* package);
  // What the packages of the session find in their scope to resolve their links.
  IQZServerFileStorageProvider* Provider() const noexcept;

  // A link's package: its hint path relative to the folder of the package that holds it
  // (unless absolute) in the user's storage; a file whose GUID and version meet the link's
  // requirement is opened as a reference. Nil when there is none.
  TQZModelPackage* OpenLinked(TQZModelPackageLink* link);
  // A file named relative to a package's folder, opened as a reference (no requirement).
  TQZModelPackage* OpenReferenced(const std::string& path, TQZModelPackage* base);

  // Enters a package into the session: attached, with its edit lock (given, or asked for when
  // it has a file and is not read-only; none to be had makes it read-only unless that is not
  // allowed), in a container of the secondary or the own list. The package's use passes to the
  // session; it is released when the entry fails. checkDuplicates: an own package of the same
  // file raises "%s package already open in the current session" (the file name) instead.
  TQZLockedModelPackageContainer* AddPackageToSession(TQZModelPackage* package, double openTime,
                                                      bool readOnly, bool secondary,
                                                      bool checkDuplicates,
                                                      Ref<TQZPackageEditLock> lock,
                                                      bool allowReadOnly);

 private:
  using TOwnList = std::vector<std::unique_ptr<TQZLockedModelPackageContainer>>;
  using TSharedList = std::vector<std::unique_ptr<TQZModelPackageContainer>>;
  struct TOpenRequest {
    bool RunMode = false;
    bool Count = true;
    bool ReadOnly = false;
    bool Independent = false;
    bool TakeOver = true;
    bool AllowReadOnly = false;
  };

  TQZOrmelinServer& NeedServer() const;
  TQZModelPackage* OpenPackageInternal(const std::string& fileName, const TOpenRequest& request);
  // Under the file's guard: a shared instance for a reference, or a take-over for the user.
  // own: the package read is to be entered as an own one (fileTime: its file's time).
  TQZModelPackage* OpenGuarded(const std::string& fileName, const TOpenRequest& request, bool& own,
                               double& fileTime);
  TQZModelPackage* ReadFile(const std::string& fileName, double& fileTime);
  void Attach(TQZModelPackage* package);
  void RegisterSharedPackage(TQZModelPackage* package, bool count);
  void CheckEncryption(TQZModelPackage* package, const std::string& fileName, bool runMode) const;
  // The edit lock of a package's file; nil when another process holds it and read-only is
  // allowed.
  Ref<TQZPackageEditLock> AcquireEditLock(TQZModelPackage* package, bool allowReadOnly);
  bool BelongsToSession(TQZModelPackage* package);
  TQZLockedModelPackageContainer* FindOwnByFileName(const std::string& fileName);
  // This package or one it reaches through its links is open in the session by file name.
  bool OpenInSession(TQZModelPackage* package);
  bool LinksSessionPackage(TQZModelPackage* package);
  bool StillNeeded(TQZModelPackageContainer* shared);

  void ReferenceAdded(TQZModelPackage* package, TQZModelPackage* linked);
  void ReferenceRemoved(TQZModelPackage* package, TQZModelPackage* linked);
  void ClosePackageInternal(TQZModelPackage* package);
  // One container goes, then the cascade.
  void RemoveContainer(TQZLockedModelPackageContainer* container);
  void ReleaseShared(TQZModelPackageContainer* shared);
  bool RemoveOne(TQZLockedModelPackageContainer* container);
  bool ReleaseOne(TQZModelPackageContainer* shared);
  // Removes the own containers nobody needs any more, then the shared ones, until none is left.
  void Cascade();
  void ReleaseHeldShared();
  // Releases the session's hold of a package leaving it: its hooks, its references' counts.
  void Let(TQZModelPackage* package);

  // Take-over of a shared instance that only this session uses.
  bool Collect(TQZServerModelPackageContainer* c,
               std::vector<TQZServerModelPackageContainer*>& collected);
  TQZModelPackage* TakeOver(TQZServerModelPackageContainer* c, const TOpenRequest& request,
                            bool count);

  TQZOrmelinServerSession& fSession;
  // The session's identity in the server's shared containers (compared, never called).
  IUnknown* const fKey;
  Ref<TQZSessionFileStorageProvider> fProvider;
  std::recursive_mutex fLock;  // the three lists
  TOwnList fOwn;
  TOwnList fSecondary;
  TSharedList fShared;
  // The shared instances held since the session left the server's containers, each before
  // the instances it links.
  std::vector<TQZModelPackage*> fHeldShared;
  bool fClosing = false;
};

}  // namespace qz
