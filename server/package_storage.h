// Package files on a file storage: the package manager's hooks bound to a storage, opening and
// saving a package file, and the edit locks that keep a second process from editing a package.
//
// Saving never writes the old file in place: the storage's CreateFile writes into a temporary
// file beside the target, which replaces it only when the whole archive is written, flushed
// and committed; before that the previous content is copied to its backup ("Sales.tvp" ->
// "Sales.~tvp"; put back after a failed save; an ordinary save keeps it, an auto-save copy
// removes its own). A save that fails, or a process killed in the middle of one, leaves the
// old file opening as before.
//
// Edit locks: an exclusive flock(LOCK_EX | LOCK_NB) on "<file>.lck", held as long as the lock
// object lives (a lock file this process may not write is locked through a read handle). A lock
// file that nobody holds (left by a process that died) is taken over; a lock file that another
// process holds is never deleted or replaced. After locking, the path must still name the locked
// file (a releasing holder may have removed it meanwhile), else the lock is tried again.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "core/base/object.h"
#include "core/registry/scopes.h"
#include "server/package.h"
#include "server/package_file.h"
#include "storage/storage_intf.h"

namespace qz {

inline constexpr TQZMessage<1> SPackageUsedByAnotherProcess =
    "Package with %s name has already been used by another process and it cannot be opened for "
    "editing";
inline constexpr TQZMessage<1> SPackageReadOnlySave = "Failed to save %s read-only package";
inline constexpr TQZMessage<1> SPackageNoSaveRights =
    "No appropriate rights to save package with %s name";
inline constexpr TQZMessage<0> SPackageNoFileName = "No file name specified";
inline constexpr TQZMessage<1> SPackageEncryptedSave =
    "Failed to save encrypted package with %s name";
inline constexpr TQZMessage<1> SPackageFileUsedByAnotherProcess =
    "Failed to save package in \"%s\" file. This file has already been used by another process";
inline constexpr TQZMessage<1> SPackageSaved = "\"%s\" package saved";
inline constexpr TQZMessage<1> SPackageCircularReference =
    "\"%s\" package contains circular reference to itself";

// One guard per package file being opened: a second opener of the file waits until the first
// is done; the thread that holds it meets its own guard only through a package that
// references itself (directly or through others), which raises ""%s" package contains
// circular reference to itself" at once instead of waiting forever. So does a wait that would
// close a circle of waits (two threads that opened two packages referencing each other, each
// waiting for the other's file).
class TQZPackageFileGuards {
 public:
  void Enter(const std::string& fileName);
  void Leave(const std::string& fileName);

 private:
  // Under fLock: the holder of the file, or a thread the holder waits for, and so on, is the
  // given thread.
  bool WaitsReach(const std::string& fileName, uint32_t thread) const;
  std::mutex fLock;
  std::map<std::string, Ref<IQZCriticalSection>> fGuards;
  std::map<uint32_t, std::string> fWaiting;  // thread -> the file it waits for
};

// The held edit lock of one package file. Releasing the last reference closes the lock file
// (the lock goes with it); Unlock also removes the file while the lock is still held.
class TQZPackageEditLock : public TQZInterfacedObject {
  QZ_CLASS(TQZPackageEditLock, TQZInterfacedObject)

 public:
  TQZPackageEditLock(int fd, std::string lockFileName) noexcept
      : fFd(fd), fLockFileName(std::move(lockFileName)) {}
  ~TQZPackageEditLock() override;
  const std::string& LockFileName() const noexcept { return fLockFileName; }
  bool Held() const noexcept { return fFd >= 0; }
  // Removes the lock file (only while this object holds it) and gives the lock up.
  void Unlock() noexcept;

 private:
  int fFd;
  std::string fLockFileName;
};

// "<file>.lck".
std::string PackageLockFileName(const std::string& fileName);

// Takes the edit lock of a package file of the local file system. False, and no lock, when
// another process (or another lock object of this process) holds it; errors of the file system
// (a lock file that can be neither made nor opened) raise as EOSError.
bool TryLockPackageFile(const std::string& localFileName, Ref<TQZPackageEditLock>& lock);
// As TryLockPackageFile for a file of a storage (its local path); a lock held elsewhere raises
// "Package with %s name has already been used by another process and it cannot be opened for
// editing" with the package name, unless allowReadOnly: then false and no lock. A lock file
// that cannot be opened, or made for want of rights, counts as held too; when there is no
// lock file, the error of the file system raises instead of the message.
bool AcquirePackageEditLock(IQZFileStorage* storage, const std::string& fileName,
                            const std::string& packageName, bool allowReadOnly,
                            Ref<TQZPackageEditLock>& lock);

// The manager's hooks for a storage: reading (open, exists, UTC file time) and, when
// forSave, writing (create, backup, restore, and for an auto-save copy deleting the backup).
void BindPackageManager(TQZModelPackageManager& manager, IQZFileStorage* storage, bool forSave,
                        bool autoSaveCopy);

// The request-context variables of a package: UserName, SessionGuid (braced upper-case text)
// and RequestId (Null: unassigned).
void SetRequestContextVariables(TQZModelPackage* package, std::string_view userName,
                                std::string_view sessionGuid, const Variant& requestId);

// A new empty package (use count 1) whose interfaces scope is a child of parent (the server's
// scope), so its nodes find the server's services; nil parent: a package on its own. Its
// request-context variables are empty, the request id unassigned.
TQZModelPackage* CreatePackageObject(TQZInterfacesScope* parent);

// A new package read from the storage's file (its file name set; the converters of the
// process). fileTime: the file's time as read. The package's scope is a child of parent
// (CreatePackageObject) before anything is read. provider: what the package's links open their
// packages through (in the package's scope before its links are read); nil: none.
TQZModelPackage* OpenPackageFile(IQZFileStorage* storage, const std::string& fileName,
                                 const std::string& userName, double& fileTime,
                                 TQZInterfacesScope* parent = nullptr,
                                 IQZServerFileStorageProvider* provider = nullptr);

// What a save needs to know of the caller.
struct TQZPackageSaveRequest {
  std::string FileName;
  std::string UserName;
  // The user may save (IsDesigner or UseGlobalFileStorage).
  bool MaySave = true;
  // An auto-save copy: neither the rights nor the package's file name or GUID are touched.
  bool AutoSaveCopy = false;
  // Asked with the new file's name once its edit lock is held (a save under another name);
  // what it raises gives the lock up again and fails the save.
  std::function<void(const std::string& fileName)> CheckNewFile;
};

// The save rules and the write: read-only to its own file ("Failed to save %s read-only
// package"), no rights ("No appropriate rights to save package with %s name", not for an
// auto-save copy), no name, encrypted; a save under another name locks that file first
// ("Failed to save package in "%s" file. This file has already been used by another process",
// also for a lock file there that cannot be opened), making its folder first, and gives the package
// a new GUID; a failed one restores GUID and file name and removes the new lock. newLock: the lock
// of the new file (nil for the same file and auto-save copies).
void SavePackageFile(TQZModelPackage* package, IQZFileStorage* storage,
                     const TQZPackageSaveRequest& request, double& fileTime,
                     Ref<TQZPackageEditLock>& newLock);

}  // namespace qz
