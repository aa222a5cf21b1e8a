// Who holds an open package and why: the containers a session keeps for its packages, the
// server's container of a package shared between sessions, and the server's package pool.
//
// A container counts the openings of its package by kind: 0 opened by the user (0 or 1),
// 1 referenced by other packages open in the session, 2 references of this package hooked in
// the session. Every container that holds a package holds one use of it (AddPackageRef);
// the session container's owner releases it when the container goes, the server container
// releases it itself.
//
// The pool keeps, per file name, instances of packages for reuse. It is sized, cleared,
// trimmed and listed; nothing in the server puts packages into it (AddContainer is there for
// whoever does), so it stays empty.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "server/package.h"
#include "server/package_storage.h"

namespace qz {

inline constexpr TQZMessage<1> SPackageOpenedReadOnly =
    "\"%s\" package opened in the read-only mode";
inline constexpr TQZMessage<1> SPackageOpenedForEdit = "\"%s\" package opened in the edit mode";
inline constexpr TQZMessage<0> SPackageDraftCreated = "Package draft created";
inline constexpr TQZMessage<1> SPackageClosed = "\"%s\" package closed";
inline constexpr TQZMessage<0> SPackageDraftClosed = "Package draft closed";

// One package held by a session.
class TQZModelPackageContainer {
 public:
  explicit TQZModelPackageContainer(TQZModelPackage* package) noexcept : fPackage(package) {}
  virtual ~TQZModelPackageContainer() = default;
  TQZModelPackageContainer(const TQZModelPackageContainer&) = delete;
  TQZModelPackageContainer& operator=(const TQZModelPackageContainer&) = delete;

  TQZModelPackage* Package() const noexcept { return fPackage; }
  // Kind 0 sets its count to 1, kinds 1 and 2 add 1; then the opening is logged.
  void Open(int32_t kind);
  // Kind 0 sets its count to 0, kinds 1 and 2 subtract 1; then the closing is logged.
  void Close(int32_t kind);
  int32_t OpenCount(int32_t kind) const noexcept;
  // Neither opened by the user nor referenced (counts 0 and 1 both 0 or less).
  bool Unused() const noexcept { return OpenCount(0) <= 0 && OpenCount(1) <= 0; }
  // Takes the three counts of another container.
  void TakeCounts(const TQZModelPackageContainer& other) noexcept;

 private:
  TQZModelPackage* fPackage;
  int32_t fCounts[3] = {0, 0, 0};
};

// An own package of a session: the time it entered the session and its edit lock.
class TQZLockedModelPackageContainer : public TQZModelPackageContainer {
 public:
  TQZLockedModelPackageContainer(TQZModelPackage* package, double openTime,
                                 Ref<TQZPackageEditLock> lock) noexcept
      : TQZModelPackageContainer(package), fOpenTime(openTime), fLock(std::move(lock)) {}
  // Gives the edit lock up (its lock file removed).
  ~TQZLockedModelPackageContainer() override;

  double OpenTime() const noexcept { return fOpenTime; }
  void SetOpenTime(double value) noexcept { fOpenTime = value; }
  const Ref<TQZPackageEditLock>& Lock() const noexcept { return fLock; }
  // The lock file's name; empty without a lock.
  std::string LockFileName() const { return fLock ? fLock->LockFileName() : std::string(); }
  // Replaces the lock; the previous one is given up.
  void SetLock(Ref<TQZPackageEditLock> lock);

 private:
  double fOpenTime;
  Ref<TQZPackageEditLock> fLock;
};

// A package shared by the server between sessions (read-only while shared).
class TQZServerModelPackageContainer {
 public:
  TQZServerModelPackageContainer(TQZModelPackage* package, double fileTime) noexcept
      : fPackage(package), fFileTime(fileTime) {}
  // Releases the package's use unless it was detached.
  ~TQZServerModelPackageContainer();
  TQZServerModelPackageContainer(const TQZServerModelPackageContainer&) = delete;
  TQZServerModelPackageContainer& operator=(const TQZServerModelPackageContainer&) = delete;

  TQZModelPackage* Package() const noexcept { return fPackage; }
  double FileTime() const noexcept { return fFileTime; }
  // The package, which the container no longer releases.
  TQZModelPackage* DetachPackage() noexcept { return std::exchange(fPackage, nullptr); }
  std::vector<IUnknown*>& Sessions() noexcept { return fSessions; }
  bool HasSession(IUnknown* session) const;
  // False when it was there already.
  bool AddSession(IUnknown* session);
  bool RemoveSession(IUnknown* session);
  int32_t Referrers() const noexcept { return fReferrers; }
  void AddReferrer() noexcept { ++fReferrers; }
  void RemoveReferrer() noexcept { --fReferrers; }
  bool Unused() const noexcept { return fSessions.empty() && fReferrers <= 0; }

 private:
  TQZModelPackage* fPackage;
  double fFileTime;
  std::vector<IUnknown*> fSessions;
  int32_t fReferrers = 0;
};

// The server's list of shared packages (read-only instances that packages of several sessions
// reference). A container is found by file name only while the file has not changed since it
// was read (a time that is not a number on either side matches) and while the packages it
// links are still valid; it goes when no session uses it and no other shared package
// references it.
class TQZSharedPackageList {
 public:
  // The file's current time (UTC); NaN when unknown (a missing file, say).
  using TFileTime = std::function<double(const std::string& fileName)>;
  explicit TQZSharedPackageList(TFileTime fileTime) : fFileTime(std::move(fileTime)) {}
  ~TQZSharedPackageList();
  TQZSharedPackageList(const TQZSharedPackageList&) = delete;
  TQZSharedPackageList& operator=(const TQZSharedPackageList&) = delete;

  // The first usable container of the file; with addSession the session joins its users.
  TQZServerModelPackageContainer* Find(const std::string& fileName, IUnknown* session,
                                       bool addSession);
  // A new container of a package read at fileTime (the package's use passes to it): marked
  // read-only; every shared package it links counts one more referrer.
  TQZServerModelPackageContainer* Create(TQZModelPackage* package, IUnknown* session,
                                         double fileTime);
  TQZServerModelPackageContainer* FindContainer(TQZModelPackage* package);
  void AddSession(TQZModelPackage* package, IUnknown* session);
  // Frees the container when it has become unused.
  void RemoveSession(TQZModelPackage* package, IUnknown* session);
  // The session leaves every container; those it leaves unused go, and with them the
  // containers only they referenced.
  void RemoveSessionFromAll(IUnknown* session);
  // Takes the container out of the list (the caller owns it then) when this session is its
  // only user and nothing references it.
  std::unique_ptr<TQZServerModelPackageContainer> Detach(TQZServerModelPackageContainer* c,
                                                         IUnknown* session);
  // The referrer counts of the shared containers of the packages that package links.
  void AdjustReferenceCounts(TQZModelPackage* package, bool up);
  // One more referrer of the package's container (nothing when it is not shared).
  void AddReferrer(TQZModelPackage* package);
  // One referrer fewer; the container goes when it has become unused (as RemoveSession).
  void RemoveReferrer(TQZModelPackage* package);
  // Every linked package that is shared still has a file not newer than when it was read,
  // through its own links too.
  bool SharedReferencesValid(TQZModelPackage* package);
  int32_t Count();
  // Every container in list order, under the list's lock (visit must not change the list).
  void ForEach(const std::function<void(TQZServerModelPackageContainer& c)>& visit);

 private:
  bool ReferencesValid(TQZModelPackage* package, std::vector<TQZModelPackage*>& seen);
  TQZServerModelPackageContainer* FindLocked(TQZModelPackage* package);
  // Moves c into gone when unused, and the containers that only it held after it.
  void ReleaseUnusedLocked(TQZServerModelPackageContainer* c,
                           std::vector<std::unique_ptr<TQZServerModelPackageContainer>>& gone);
  TFileTime fFileTime;
  std::recursive_mutex fLock;
  std::vector<std::unique_ptr<TQZServerModelPackageContainer>> fContainers;
};

// The pooled instances of one package file, oldest first.
struct TQZPackagePoolContainerGroup {
  std::vector<std::unique_ptr<TQZServerModelPackageContainer>> Containers;
  double FileTime = std::nan("");
};

class TQZPackagePool {
 public:
  // What the pool asks of its server.
  struct TOwner {
    // The file's time; NaN when unknown.
    std::function<double(const std::string& fileName)> GetFileTime;
    // The links of a package still name valid shared packages.
    std::function<bool(TQZModelPackage* package)> SharedReferencesValid;
  };
  explicit TQZPackagePool(TOwner owner) : fOwner(std::move(owner)) {}
  ~TQZPackagePool() = default;
  TQZPackagePool(const TQZPackagePool&) = delete;
  TQZPackagePool& operator=(const TQZPackagePool&) = delete;

  int32_t Capacity() const;
  int32_t Count() const;
  // Trims to n, then the capacity becomes n.
  void SetSize(int32_t n);
  // Trims to 0; the capacity stays.
  void Clear();
  // Every pooled package in table order with the pool's count.
  void EnumeratePackages(
      const std::function<void(IQZModelPackage* package, int32_t count)>& callback);
  // Pools a container (the newest of its file's group); nothing in the server calls it.
  void AddContainer(const std::string& fileName, std::unique_ptr<TQZServerModelPackageContainer> c);

 private:
  using TTaken = std::vector<std::unique_ptr<TQZServerModelPackageContainer>>;
  // Under the lock; the containers taken out are returned to be destroyed after it.
  TTaken Trim(int32_t n);
  TOwner fOwner;
  mutable std::mutex fLock;
  std::map<std::string, TQZPackagePoolContainerGroup> fGroups;
  int32_t fCapacity = 10;
  int32_t fCount = 0;
};

}  // namespace qz
