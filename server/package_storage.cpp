/*
 * Opens and saves package files through a storage, and keeps users of one file apart: lock files
 * between processes, critical sections between threads. Opening and saving both go through
 * BindPackageManager, which hands the manager its file access as closures over the storage. A save
 * makes its refusals first, then locks a new target, then changes the package's name and GUID, and
 * undoes those steps when the write fails. Edit locks belong to the open file rather than to its
 * path, so taking one and removing its file both compare the two.
 */
#include "server/package_storage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "converters/compat_converter.h"
#include "core/errors/except_utils.h"
#include "core/errors/standard_exceptions.h"
#include "core/log/log.h"
#include "core/registry/scopes.h"
#include "server/server_services.h"
#include "storage/intf_stream.h"
#include "storage/local_files.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Edit locks

TQZPackageEditLock::~TQZPackageEditLock() {
  // The file itself stays on disk here, which blocks nobody: the flock ends with the descriptor,
  // and the next taker locks the same file.
  if (fFd >= 0) ::close(fFd);
}

void TQZPackageEditLock::Unlock() noexcept {
  if (fFd < 0) return;
  // Removed while the lock is held: a process waiting for it finds the path gone (or naming a
  // new file) once it gets the lock, and tries again.
  struct stat held {};
  struct stat named {};
  // Device and inode together identify the file. Without the comparison, a lock file that another
  // process has since made under this name would be unlinked.
  if (::fstat(fFd, &held) == 0 && ::stat(fLockFileName.c_str(), &named) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino)
    ::unlink(fLockFileName.c_str());
  ::close(fFd);
  // Marks the lock as given up, so a second Unlock or the destructor does not close a descriptor
  // number that may already be reused.
  fFd = -1;
}

std::string PackageLockFileName(const std::string& fileName) { return fileName + ".lck"; }

namespace {

bool IsAccessDenied(int code) noexcept { return code == EACCES || code == EPERM || code == EROFS; }

// The lock file, made when missing. One that may not be written (another user's, or in a
// folder this process may not write to) is opened for reading: flock needs no more. Raises
// the error of the first open when neither works.
int OpenLockFile(const std::string& name) {
  // O_CLOEXEC keeps a program started by this process from inheriting the descriptor and holding
  // the lock on; O_NOFOLLOW makes a symbolic link at this name fail the open.
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) return fd;
  const int err = errno;
  // No O_CREAT here: the second try succeeds only for a lock file that already exists.
  if (IsAccessDenied(err)) fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) RaiseOSError(err);
  return fd;
}

bool LockFileExists(const std::string& localFileName) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link that OpenLockFile refuses still counts as an
  // existing lock file.
  return ::lstat(PackageLockFileName(localFileName).c_str(), &st) == 0;
}

// A storage without a local path for the file leaves its name as given.
std::string LocalPath(IQZFileStorage* storage, const std::string& fileName) {
  std::string local;
  if (!storage->TryGetLocalPath(fileName, local)) local = fileName;
  return local;
}

}  // namespace

bool TryLockPackageFile(const std::string& localFileName, Ref<TQZPackageEditLock>& lock) {
  lock = nullptr;
  const std::string name = PackageLockFileName(localFileName);
  // Another round is needed only when the lock file changed between open and flock; the bound
  // turns endless bad luck into EAGAIN.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = OpenLockFile(name);
    // A flock belongs to one open of the file, and each call opens its own, so a second lock
    // object in this process is refused like another process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Kept before close, which may change errno.
      const int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return false;
      RaiseOSError(err);
    }
    struct stat held {};
    struct stat named {};
    // Example: we open inode 10, its holder unlinks it and closes, and our flock succeeds. The
    // path now names nothing, or inode 11 that someone else can lock, so the lock on 10 would
    // exclude nobody.
    if (::fstat(fd, &held) == 0 && ::stat(name.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      // From here the lock object owns the descriptor and closes it.
      lock = Make<TQZPackageEditLock>(fd, name);
      return true;
    }
    ::close(fd);  // the file we locked was removed or replaced meanwhile
  }
  RaiseOSError(EAGAIN);
}

bool AcquirePackageEditLock(IQZFileStorage* storage, const std::string& fileName,
                            const std::string& packageName, bool allowReadOnly,
                            Ref<TQZPackageEditLock>& lock) {
  const std::string local = LocalPath(storage, fileName);
  try {
    if (TryLockPackageFile(local, lock)) return true;
  } catch (const EOSError& e) {
    // In use too: a lock file this process may not open for writing, or cannot make for
    // want of rights. Without a lock file to blame, the error itself is the answer.
    const bool exists = LockFileExists(local);
    // Example: EACCES with no lock file gives false when allowReadOnly is set and raises EACCES
    // itself when not; a full disk raises in both cases.
    if (!exists && !IsAccessDenied(e.ErrorCode())) throw;
    if (allowReadOnly) return false;
    if (!exists) throw;
  }
  if (allowReadOnly) return false;
  CreateErrorFmt(SPackageUsedByAnotherProcess, {packageName})->Raise();
}

// ---------------------------------------------------------------------------------------
// File guards

bool TQZPackageFileGuards::WaitsReach(const std::string& fileName, uint32_t thread) const {
  // Example: thread 1 holds A and waits for B, thread 2 holds B and asks for A. The walk goes from
  // A to thread 1, to B, to thread 2, which is the asker: true.
  const std::string* file = &fileName;
  // Each thread waits for one file at most: a chain longer than the waits is none.
  for (size_t step = 0; step <= fWaiting.size(); ++step) {
    auto held = fGuards.find(*file);
    if (held == fGuards.end()) return false;
    const uint32_t owner = held->second->GetOwningThreadId();
    if (owner == thread) return true;
    auto waits = fWaiting.find(owner);
    if (owner == 0 || waits == fWaiting.end()) return false;
    file = &waits->second;
  }
  return false;
}

void TQZPackageFileGuards::Enter(const std::string& fileName) {
  // Entered before it is put in the map, so a thread that finds it there really waits.
  Ref<IQZCriticalSection> own(Make<TQZCriticalSectionObj>().get());
  own->Enter();
  const uint32_t me = TQZCriticalSectionObj::CurrentThreadId();
  for (;;) {
    Ref<IQZCriticalSection> held;
    bool circular = false;
    {
      std::lock_guard lock(fLock);
      auto [it, added] = fGuards.emplace(fileName, own);
      if (added) return;
      held = it->second;
      // The check and the entry in fWaiting share one hold of fLock; otherwise two threads closing
      // a circle could each miss the other's wait.
      circular = WaitsReach(fileName, me);
      if (!circular) fWaiting[me] = fileName;
    }
    if (circular) {
      own->Leave();
      CreateErrorFmt(SPackageCircularReference, {fileName})->Raise();
    }
    // Waited for outside fLock, since the holder needs fLock to leave. The guard is only a signal:
    // the loop then competes for the map entry again, as another waiter may be first.
    held->Enter();  // waits for the opener of the file
    held->Leave();
    std::lock_guard lock(fLock);
    fWaiting.erase(me);
  }
}

// Must run on the thread that entered, which owns the guard. The entry goes before the guard is
// released, so a woken waiter does not find the finished one again. An unknown name does nothing.
void TQZPackageFileGuards::Leave(const std::string& fileName) {
  Ref<IQZCriticalSection> held;
  {
    std::lock_guard lock(fLock);
    auto it = fGuards.find(fileName);
    if (it == fGuards.end()) return;
    held = std::move(it->second);
    fGuards.erase(it);
  }
  held->Leave();
}

// ---------------------------------------------------------------------------------------
// The manager on a storage

void BindPackageManager(TQZModelPackageManager& manager, IQZFileStorage* storage, bool forSave,
                        bool autoSaveCopy) {
  // Each hook copies this reference, so the storage lives as long as the hooks do.
  Ref<IQZFileStorage> fs(storage);
  manager.OnCreateReadStream = [fs](const std::string& name, Ref<IQZStream>& stream) {
    stream = fs->OpenFile(name, fomOpenRead, sfmShareDenyWrite);
  };
  manager.OnFileExists = [fs](const std::string& name) { return fs->FileExists(name); };
  manager.OnGetFileDate = [fs](const std::string& name) {
    // NaN stands for a time that could not be read.
    double time = std::nan("");
    if (!fs->GetFileTimeUTC(name, time, true)) return std::nan("");
    return time;
  };
  if (!forSave) return;
  manager.OnCreateWriteStream = [fs](const std::string& name, Ref<IQZStream>& stream) {
    const std::string folder = fs->ExtractFileDir(name);
    if (!folder.empty()) fs->ForceDirectories(folder);
    stream = fs->CreateFile(name, sfmShareDenyWrite);
  };
  manager.OnBackupFile = [fs](const std::string& name) {
    // An empty name tells that there was no earlier file to copy.
    return fs->FileExists(name) ? fs->CreateBackupFile(name) : std::string();
  };
  manager.OnRestoreBackup = [fs](const std::string& name, const std::string& backup) {
    return fs->RestoreBackupFile(name, backup);
  };
  // The copy of the previous file stays beside an ordinary save; an auto-save copy's goes.
  if (autoSaveCopy)
    manager.OnDeleteBackup = [fs](const std::string& backup) {
      fs->DeleteFile(backup, true, true);
    };
}

void SetRequestContextVariables(TQZModelPackage* package, std::string_view userName,
                                std::string_view sessionGuid, const Variant& requestId) {
  package->SetCustomVariables({"UserName", "SessionGuid", "RequestId"},
                              {Variant(userName), Variant(sessionGuid), requestId});
}

TQZModelPackage* CreatePackageObject(TQZInterfacesScope* parent) {
  TQZModelPackage* package = TQZModelPackage::Create();
  // The package is counted by hand, so a failure on the way must release it here; on success the
  // caller gets that reference.
  try {
    SetRequestContextVariables(package, "", "", Variant::Null());
    if (parent) InitializeChildScope(parent, package->GetScope()->AsScope());
    package->ApplyLocale();  // the surroundings' locale until the info names one
  } catch (...) {
    package->ReleasePackageRef();
    throw;
  }
  return package;
}

TQZModelPackage* OpenPackageFile(IQZFileStorage* storage, const std::string& fileName,
                                 const std::string& userName, double& fileTime,
                                 TQZInterfacesScope* parent,
                                 IQZServerFileStorageProvider* provider) {
  TQZModelPackage* package = CreatePackageObject(parent);
  try {
    if (provider) package->GetScope()->Add(provider);
    package->SetFileName(fileName);
    TQZModelPackageManager manager;
    manager.Package = package;
    manager.UserName = userName.empty() ? "server" : userName;
    manager.Converters = GetConverters();
    manager.OnReferencesLoaded = [](TQZModelPackage* read) { read->ReferencesLoaded(); };
    BindPackageManager(manager, storage, false, false);
    manager.Open(fileName);
    // Set only after a successful read; a failed open leaves the caller's value alone.
    fileTime = manager.FileDate;
  } catch (...) {
    package->ReleasePackageRef();
    throw;
  }
  return package;
}

void SavePackageFile(TQZModelPackage* package, IQZFileStorage* storage,
                     const TQZPackageSaveRequest& request, double& fileTime,
                     Ref<TQZPackageEditLock>& newLock) {
  newLock = nullptr;
  const std::string& name = request.FileName;
  const std::string oldName = package->FileName();
  const bool sameFile = name == oldName;
  const std::string packageName = package->GetPackageName();
  // Applies to an auto-save copy too if it names the package's own file; under another name a
  // read-only package may be saved.
  if (package->GetReadOnly() && sameFile)
    CreateErrorFmt(SPackageReadOnlySave, {packageName})->Raise();
  if (!request.AutoSaveCopy && !request.MaySave)
    CreateErrorFmt(SPackageNoSaveRights, {packageName})->Raise();
  if (name.empty()) CreateErrorFmt(SPackageNoFileName, {})->Raise();
  if (package->Info()->Encrypted()) CreateErrorFmt(SPackageEncryptedSave, {packageName})->Raise();
  if (!sameFile && !request.AutoSaveCopy) {
    // The lock file goes beside the new file: its folder is made first.
    const std::string folder = storage->ExtractFileDir(name);
    if (!folder.empty()) storage->ForceDirectories(folder);
    const std::string local = LocalPath(storage, name);
    bool locked = false;
    try {
      locked = TryLockPackageFile(local, newLock);
    } catch (const EOSError&) {
      // A lock file that exists but cannot be opened leaves locked false and gets the message
      // below; with no lock file, the system's error is passed on.
      if (!LockFileExists(local)) throw;
    }
    if (!locked) CreateErrorFmt(SPackageFileUsedByAnotherProcess, {name})->Raise();
    if (request.CheckNewFile) {
      try {
        request.CheckNewFile(name);
      } catch (...) {
        // The check runs outside the try block further down, so the new lock has to be given up
        // here.
        newLock->Unlock();
        newLock = nullptr;
        throw;
      }
    }
  }
  // Taken before any change, as the rollback below needs the old values.
  const TGUID oldGuid = package->Info()->GetGuid();
  const bool nameFollowedFile = package->Info()->NameFollowsFile();
  try {
    if (!request.AutoSaveCopy) {
      // A package that never had a file keeps its GUID on its first save; only a save from one
      // file to another makes a new identity.
      if (!oldName.empty() && !sameFile) package->Info()->SetGuid(NewRandomGuid());
      package->SetFileName(name);
    }
    TQZModelPackageManager manager;
    manager.Package = package;
    manager.UserName = request.UserName;
    BindPackageManager(manager, storage, true, request.AutoSaveCopy);
    manager.Save(name);
    LogHintFmtEx(SPackageSaved.Text(), {"PACKAGE_FILE"}, name);
    fileTime = manager.FileDate;
  } catch (...) {
    if (!request.AutoSaveCopy) {
      package->SetFileName(oldName);
      package->Info()->SetGuid(oldGuid);
      // Compared with the name read at the start, since changing the file name can change the
      // package name with it.
      if (package->GetPackageName() != packageName) package->Info()->SetName(packageName);
      // A draft's name follows no file again, so its client may rename it.
      package->Info()->SetNameFollowsFile(nameFollowedFile);
    }
    if (newLock) {
      // Unlock rather than just dropping the reference, so no lock file stays beside a file that
      // was not saved.
      newLock->Unlock();
      newLock = nullptr;
    }
    throw;
  }
  // Reached only after a successful write: a read-only package saved under another name becomes
  // editable there.
  if (!request.AutoSaveCopy) package->SetReadOnly(false);
}

}  // namespace qz
