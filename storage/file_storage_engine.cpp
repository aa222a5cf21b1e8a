/*
 * Gives callers one path-based file API over several kinds of storage. A typical call turns the
 * caller's path into a target with Resolve, which refuses a disconnected storage or an unusable
 * name, and hands that target to a Do... hook. A root storage carries the hook out on the local
 * file system, while a child storage passes it to its parent, which resolves the target again, so
 * a path climbs the chain one namespace at a time. Names that come back are mapped through
 * TargetToPath. Connect has to come first, parent before child, and listings can also run on a
 * thread pool.
 */
#include "storage/file_storage_engine.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/events/delegates.h"
#include "core/threads/progress_process.h"
#include "core/threads/thread_pool.h"
#include "core/threads/work_item.h"
#include "storage/file_infos.h"
#include "storage/file_storage_common.h"
#include "storage/local_files.h"

namespace qz {

namespace {

// Over a storage whose root path is empty the first segment survives "..", but only when it is
// a drive ("C:"); a Linux path has no drive segment.
bool KeepFirstSegment(std::string_view rootPath, std::string_view path) {
  // With a root path set, no segment is special and ".." may remove the first one as well.
  if (!rootPath.empty()) return false;
  size_t i = 0;
  while (i < path.size() && (path[i] == '/' || path[i] == '\\')) ++i;
  // Without a further separator j is npos and the rest of the path is the segment. "/C:/tmp" gives
  // "C:" and true, "/home/x" gives "home" and false, and "//" gives an empty segment and false.
  size_t j = path.find_first_of("/\\", i);
  std::string_view first = path.substr(i, j == std::string_view::npos ? j : j - i);
  return !first.empty() && first.back() == ':';
}

// The system calls see a name only up to its first NUL, while the checks see all of it: such
// a name is refused before it gets to either.
bool HasNulCharacter(std::string_view path) noexcept {
  return path.find('\0') != std::string_view::npos;
}

// Changes the interface type of a reference by static_cast: the types must be related at compile
// time, nothing is checked at run time, and a null reference stays null.
template <class T, class U>
Ref<T> AsRef(const Ref<U>& obj) {
  return Ref<T>(static_cast<T*>(obj.get()));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Listings.

Ref<IQZFileInfoEnumerator> TQZFileInfoList::GetFileInfos(std::string_view path,
                                                         TQZFileInfoAttributes attributes) {
  // A path that cannot be resolved, or a list already cut off from its storage, gives the dummy
  // enumerator instead of an exception or null, so callers can enumerate the result without
  // testing it first.
  std::string target;
  if (fStorage && fStorage->Resolve(path, ppDirectory, target))
    return fStorage->DoGetFileInfos(target, attributes);
  return AsRef<IQZFileInfoEnumerator>(Make<TQZDummyFileInfoEnumerator>());
}

Ref<IQZFileInfoEnumerator> TQZFileInfoList::GetFileInfosEx(std::string_view path,
                                                           const std::vector<std::string>& masks,
                                                           TQZFileInfoAttributes attributes) {
  std::string target;
  // Resolve also tests the connection, so a list obtained earlier and used after Disconnect ends
  // in the dummy enumerator too.
  if (fStorage && fStorage->Resolve(path, ppDirectory, target))
    return fStorage->DoGetFileInfosEx(target, masks, attributes);
  return AsRef<IQZFileInfoEnumerator>(Make<TQZDummyFileInfoEnumerator>());
}

Ref<IQZFileInfoEnumerator> TQZFileInfoList::GetDirectoryInfos(std::string_view path,
                                                              TQZFileInfoAttributes attributes) {
  std::string target;
  // The target must be used at once: it belongs to the namespace that DoGetDirectoryInfos expects
  // and is not a path to give back to the caller.
  if (fStorage && fStorage->Resolve(path, ppDirectory, target))
    return fStorage->DoGetDirectoryInfos(target, attributes);
  return AsRef<IQZFileInfoEnumerator>(Make<TQZDummyFileInfoEnumerator>());
}

Ref<IQZFileInfoItems> TQZFileInfoList::GetFileInfoItems(std::string_view path,
                                                        TQZFileInfoAttributes attributes) {
  // Goes through GetFileInfos above, so a refused path leads to an items object over the dummy
  // enumerator, not to null.
  return AsRef<IQZFileInfoItems>(Make<TQZFileInfoItems>(GetFileInfos(path, attributes), true));
}

Ref<IQZFileInfoItems> TQZFileInfoList::GetFileInfoItemsEx(std::string_view path,
                                                          const std::vector<std::string>& masks,
                                                          TQZFileInfoAttributes attributes) {
  return AsRef<IQZFileInfoItems>(
      Make<TQZFileInfoItems>(GetFileInfosEx(path, masks, attributes), true));
}

Ref<IQZDirectoryInfoItems> TQZFileInfoList::GetDirectoryItems(std::string_view path,
                                                              TQZFileInfoAttributes attributes) {
  return AsRef<IQZDirectoryInfoItems>(
      Make<TQZDirectoryInfoItems>(GetDirectoryInfos(path, attributes), true));
}

void TQZFileInfoList::DoDispose() {
  // The back pointer goes before the base class is torn down. The listing methods test it first,
  // so a list that outlives its storage answers with dummy enumerators.
  fStorage = nullptr;
  TQZCustomContainedObject::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Asynchronous listings.

namespace {

// Pool task that builds one listing. The inputs are fixed at construction, Execute runs on the
// pool and publishes the items under a lock, and Cancel merely raises a flag that Execute looks at
// before it starts and at each step.
class TQZFileInfoItemsWorkItem : public TQZImplements<TQZWorkItem, IQZCancellable> {
  QZ_CLASS(TQZFileInfoItemsWorkItem, TQZWorkItem)

 public:
  TQZFileInfoItemsWorkItem(std::shared_ptr<detail::TPoolLink> link, Ref<IQZFileInfoList> list,
                           std::string path, std::vector<std::string> masks,
                           TQZFileInfoAttributes attributes, bool directories,
                           Ref<IQZProgressTrackerProcess> process)
      : TQZImplements(std::move(link)),
        fList(std::move(list)),
        fPath(std::move(path)),
        fMasks(std::move(masks)),
        fAttributes(attributes),
        fDirectories(directories),
        fProcess(std::move(process)) {}

  // May be called from another thread while Execute runs. The release store pairs with the acquire
  // loads in Execute; the task ends at its next check, not at the moment of the call.
  void Cancel() override { fCancelled.store(true, std::memory_order_release); }

  // Null until Execute has stored a result, after a failed or cancelled run, and after disposal.
  // The lock covers callers that ask while the worker is storing.
  Ref<IQZFileInfoItems> Items() {
    std::lock_guard<std::mutex> l(fResultLock);
    return fItems;
  }

 protected:
  // One instance serves one run: the cancel flag is never lowered again and the list reference is
  // dropped at the end of a successful run.
  bool IsRecyclable() const noexcept override { return false; }

  void Execute() override {
    if (fProcess)
      fProcess->StartInfiniteProcessEx(fDirectories ? "Listing folders" : "Listing files", 0);
    try {
      // An item cancelled while it was still waiting in the queue stops here, before the storage
      // is touched.
      CheckCancelled();
      Ref<IQZFileInfoItems> items;
      // Handed to the items object as its progress callback. A Step that returns false counts as a
      // cancel request, so both ways of cancelling end in the same EAbort, thrown out of the
      // constructor before anything is published.
      auto step = [this] {
        if (fProcess && !fProcess->Step(1)) fCancelled.store(true, std::memory_order_release);
        CheckCancelled();
      };
      // The folder branch has no use for fMasks, because GetDirectoryInfos takes none;
      // QueueListing receives an empty vector for it.
      if (fDirectories) {
        items = AsRef<IQZFileInfoItems>(
            Make<TQZDirectoryInfoItems>(fList->GetDirectoryInfos(fPath, fAttributes), true, step));
      } else {
        items = AsRef<IQZFileInfoItems>(
            Make<TQZFileInfoItems>(fList->GetFileInfosEx(fPath, fMasks, fAttributes), true, step));
      }
      {
        // The listing is built outside the lock and only the move is done under it, so Items()
        // does not wait for a long listing.
        std::lock_guard<std::mutex> l(fResultLock);
        fItems = std::move(items);
      }
      // Completion is reported after the items are stored, so whoever reacts to it finds the
      // result already in place.
      if (fProcess) fProcess->Complete(kNoStatuses);
    } catch (...) {
      // The flag decides how the failure is reported: once a cancel was requested, any exception
      // counts as a cancellation, even an I/O error that happened to come first. Without a request
      // it is reported as an error.
      if (fProcess) {
        if (fCancelled.load(std::memory_order_acquire))
          fProcess->CancelProcess(kNoStatuses);
        else
          fProcess->SetError(
              TQZRaiseExceptionNotifyDelegateHelper::NewFromCurrentException().get());
      }
      // Passed on after the process was told. Swallowing it would make the run look successful
      // while Items() is null.
      throw;
    }
    // The list is released as soon as the run succeeds, not when the last holder of the work item
    // lets go. After an exception it stays until DoDispose.
    fList = nullptr;
  }

  void DoDispose() override {
    fList = nullptr;
    fProcess = nullptr;
    {
      // Items() can be called from another thread, so even the clearing takes the lock.
      std::lock_guard<std::mutex> l(fResultLock);
      fItems = nullptr;
    }
    TQZWorkItem::DoDispose();
  }

 private:
  void CheckCancelled() {
    if (fCancelled.load(std::memory_order_acquire)) throw EAbort();
  }

  // Keeps the list referenced while the item waits in the queue and runs.
  Ref<IQZFileInfoList> fList;
  std::string fPath;
  std::vector<std::string> fMasks;
  TQZFileInfoAttributes fAttributes;
  bool fDirectories;
  // Optional: each use in Execute tests it for null.
  Ref<IQZProgressTrackerProcess> fProcess;
  // Raised by Cancel or by a refused progress step, and not reset anywhere in this class.
  std::atomic<bool> fCancelled{false};
  // Guards fItems alone; the other fields are set up before the item is queued.
  std::mutex fResultLock;
  Ref<IQZFileInfoItems> fItems;
};

// Common part of both asynchronous calls. A null list raises here, in the calling thread, instead
// of failing later on the pool; a null pool means the global one, and a null process means no
// progress reports.
Ref<IQZWorkItem> QueueListing(IQZFileInfoList* list, std::string_view path,
                              std::vector<std::string> masks, TQZFileInfoAttributes attributes,
                              bool directories, IQZProgressTrackerProcess* process,
                              TQZThreadPool* pool) {
  if (!list) CreateError("File information list not assigned")->Raise();
  if (!pool) pool = TQZThreadPool::GetGlobal();
  // The path is copied into a string because the caller's view may be gone by the time a worker
  // picks the item up.
  TQZFileInfoItemsWorkItem* task = New<TQZFileInfoItemsWorkItem>(
      pool->Link(), Ref<IQZFileInfoList>(list), std::string(path), std::move(masks), attributes,
      directories, Ref<IQZProgressTrackerProcess>(process));
  Ref<IQZWorkItem> item;
  pool->QueueItem(item, task, qmQueued);
  return item;
}

}  // namespace

Ref<IQZWorkItem> GetFileInfoItemsExAsync(IQZFileInfoList* list, std::string_view path,
                                         const std::vector<std::string>& masks,
                                         TQZFileInfoAttributes attributes,
                                         IQZProgressTrackerProcess* process, TQZThreadPool* pool) {
  // QueueListing takes the masks by value, so the task owns its own copy and the caller's vector
  // may change afterwards.
  return QueueListing(list, path, masks, attributes, false, process, pool);
}

Ref<IQZWorkItem> GetDirectoryItemsAsync(IQZFileInfoList* list, std::string_view path,
                                        TQZFileInfoAttributes attributes,
                                        IQZProgressTrackerProcess* process, TQZThreadPool* pool) {
  return QueueListing(list, path, {}, attributes, true, process, pool);
}

// Null stands for "no result to hand out": a work item of another kind, one that has not finished,
// or one that failed. An empty folder is different, as it gives an items object without entries.
Ref<IQZFileInfoItems> AsyncFileInfoItems(IQZWorkItem* item) {
  auto* task = dynamic_cast<TQZFileInfoItemsWorkItem*>(WorkItemOf(item));
  if (!task || !item->get_Finished() || item->get_Failed()) return nullptr;
  return task->Items();
}

// ---------------------------------------------------------------------------------------
// The template.

TQZCustomFileStorage::TQZCustomFileStorage()
    : fFileInfoList(New<TQZFileInfoList>(static_cast<IQZFileStorage*>(this), this)) {}

void TQZCustomFileStorage::DoDispose() {
  // The flag is lowered first, so from here on Resolve refuses paths and no hook is reached
  // through it.
  fConnected = false;
  // The field is emptied before the list is freed, so a repeated or nested dispose finds null and
  // does not free it twice; get_FileInfoList raises from then on.
  if (TQZFileInfoList* list = std::exchange(fFileInfoList, nullptr)) list->Free();
  TQZCustomInterfacedObject::DoDispose();
}

HRESULT TQZCustomFileStorage::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // Whether this interface is offered depends on the instance: a storage that does not report
  // itself as root refuses it here, whatever the inherited lookup would answer.
  if (iid == IQZRootFileStorage::IID && !IsRootStorage()) {
    return E_NOINTERFACE;
  }
  return TQZImplements::DoQueryInterface(iid, obj);
}

// Raise() leaves by throwing, and terminate() makes sure that control never comes back. Callers
// depend on that: after a failed Resolve they go straight on to use the target with no return of
// their own.
void TQZCustomFileStorage::RaiseNotConnected() {
  CreateSenderError(this, "File storage not connected")->Raise();
  std::terminate();
}

void TQZCustomFileStorage::RaisePathError(std::string_view fmt, std::string_view path) {
  CreateSenderErrorFmt(this, fmt, {std::string(path)})->Raise();
  std::terminate();
}

void TQZCustomFileStorage::CheckConnected() {
  if (!fConnected) RaiseNotConnected();
}

// Gate between caller paths and the Do... hooks. On false the target is empty, but an empty target
// with true is valid too and stands for the level above the drives, so callers must go by the
// result and not by the string. The purpose is passed on to ResolvePath; the overrides below leave
// it unused.
bool TQZCustomFileStorage::Resolve(std::string_view path, int32_t purpose, std::string& target) {
  target.clear();
  // A disconnected or disposed storage is refused without an exception. That lets FileExists
  // simply answer false, while calls such as OpenFile turn the refusal into their own error.
  if (!fConnected || IsDisposed() || HasNulCharacter(path)) return false;
  // A root or current folder holding a NUL makes every target hold one.
  if (ResolvePath(path, purpose, target) && !HasNulCharacter(target)) return true;
  target.clear();
  return false;
}

void TQZCustomFileStorage::Connect() {
  // May veto the connection by throwing, in which case the flag is not raised by this call.
  BeforeConnect();
  fConnected = true;
  // Runs with the flag already set, so an override can use members that insist on a connection.
  // Calling Connect on a connected storage runs both hooks again.
  AfterConnect();
}

void TQZCustomFileStorage::Disconnect() { fConnected = false; }

// Probes by really connecting and leaves the storage disconnected afterwards. One that is already
// connected passes at once, with no new probe and with its connection kept.
void TQZCustomFileStorage::TestConnection() {
  if (fConnected) return;
  try {
    Connect();
  } catch (const Exception& e) {
    // AfterConnect may have thrown with the flag already up, so it is lowered before the wrapped
    // error is raised.
    fConnected = false;
    CreateSenderErrorFmt(this, "Connection test error:\r\n%s", {e.Message()})->Raise();
  }
  fConnected = false;
}

std::string TQZCustomFileStorage::ExtractFilePath(std::string_view n) {
  // The qz:: prefix is needed here and in the helpers below: the plain name would find the member
  // function itself and recurse without end.
  return qz::ExtractFilePath(n);
}
std::string TQZCustomFileStorage::ExtractFileDir(std::string_view n) {
  return qz::ExtractFileDir(n);
}
std::string TQZCustomFileStorage::ExtractFileDrive(std::string_view n) {
  return qz::ExtractFileDrive(n);
}
std::string TQZCustomFileStorage::ExtractFileName(std::string_view n) {
  return qz::ExtractFileName(n);
}
std::string TQZCustomFileStorage::ExtractFileExt(std::string_view n) {
  return qz::ExtractFileExt(n);
}
std::string TQZCustomFileStorage::ExtractRelativePath(std::string_view b, std::string_view d) {
  return qz::ExtractRelativePath(b, d);
}

Ref<IQZFileInfoList> TQZCustomFileStorage::get_FileInfoList() {
  CheckConnected();
  // The list is gone once the storage has been disposed, and that case is reported as not
  // connected as well.
  if (!fFileInfoList) RaiseNotConnected();
  return Ref<IQZFileInfoList>(static_cast<IQZFileInfoList*>(fFileInfoList));
}

std::string TQZCustomFileStorage::get_CurrentDirectory() {
  CheckConnected();
  return GetCurrentDirectory();
}

std::string TQZCustomFileStorage::get_RootPath() {
  CheckConnected();
  return GetRootPath();
}

// Raises on a disconnected storage, unlike Resolve, but reports a bad path through the result. On
// false the string may still hold what the override left in it, so only the result counts.
bool TQZCustomFileStorage::TryGetAbsolutePath(std::string_view path, std::string& absolutePath) {
  CheckConnected();
  absolutePath.clear();
  if (HasNulCharacter(path)) return false;
  const bool ok = DoTryGetAbsolutePath(path, absolutePath);
  // The path itself was checked above, but a root or current folder joined in front of it can
  // bring in a NUL of its own.
  if (!HasNulCharacter(absolutePath)) return ok;
  absolutePath.clear();
  return false;
}

bool TQZCustomFileStorage::IsAbsolutePath(std::string_view path) {
  CheckConnected();
  return DoIsAbsolutePath(path);
}

bool TQZCustomFileStorage::FileExists(std::string_view path) {
  std::string t;
  // Answers false for a path that is refused as well as for a file that is missing; nothing here
  // tells the two apart.
  return Resolve(path, ppRead, t) && DoFileExists(t);
}

bool TQZCustomFileStorage::DirectoryExists(std::string_view path) {
  std::string t;
  return Resolve(path, ppDirectory, t) && DoDirectoryExists(t);
}

Ref<IQZFileInfo> TQZCustomFileStorage::GetFileInfo(std::string_view path) {
  std::string t;
  // Refused and missing are separate errors: the first comes from Resolve, the second from a hook
  // that returns null.
  if (!Resolve(path, ppRead, t)) RaisePathError("Error accessing file: %s", path);
  Ref<IQZFileInfo> info = DoGetFileInfo(t);
  if (!info) RaisePathError("\"%s\" file does not exist", path);
  return info;
}

Ref<IQZDirectoryInfo> TQZCustomFileStorage::GetDirectoryInfo(std::string_view path) {
  std::string t;
  if (!Resolve(path, ppDirectory, t)) RaisePathError("Error accessing file: %s", path);
  Ref<IQZDirectoryInfo> info = DoGetDirectoryInfo(t);
  if (!info) RaisePathError("\"%s\" directory does not exist", path);
  return info;
}

// Shared body of the four time getters. With silent set a failure becomes false, and otherwise
// each result code is turned into its own exception, so a non-silent call that returns has
// succeeded in those cases.
bool TQZCustomFileStorage::GetTime(std::string_view path, TDateTime& time, bool silent, bool utc,
                                   bool creation) {
  std::string t;
  if (!Resolve(path, ppRead, t)) {
    if (silent) return false;
    RaisePathError("Error accessing file: %s", path);
  }
  uint8_t code =
      creation ? DoGetFileCreationTime(t, time, utc, silent) : DoGetFileTime(t, time, utc, silent);
  if (!silent) {
    if (code == frcNotFound) RaisePathError("\"%s\" file does not exist", path);
    if (code == frcNoAccess) RaisePathError("Error accessing file: %s", path);
    // The system error is read only here, after the hook has returned, so a hook answering
    // frcOSError has to leave errno as the failed call set it. TimeCode takes care of that.
    if (code == frcOSError) RaiseLastOSError();
  }
  return code == frcOk;
}

// The last two arguments pick the variant: utc, then creation. The UTC creation time is therefore
// true, true.
bool TQZCustomFileStorage::GetFileTime(std::string_view p, TDateTime& t, bool silent) {
  return GetTime(p, t, silent, false, false);
}
bool TQZCustomFileStorage::GetFileTimeUTC(std::string_view p, TDateTime& t, bool silent) {
  return GetTime(p, t, silent, true, false);
}
bool TQZCustomFileStorage::GetFileCreationTime(std::string_view p, TDateTime& t, bool silent) {
  return GetTime(p, t, silent, false, true);
}
bool TQZCustomFileStorage::GetFileCreationTimeUTC(std::string_view p, TDateTime& t, bool silent) {
  return GetTime(p, t, silent, true, true);
}

Ref<IQZStream> TQZCustomFileStorage::CreateFile(std::string_view path, TQZShareFileMode share) {
  std::string t;
  // There is no silent flag, so a refused path raises; returning from here means the hook was
  // reached.
  if (!Resolve(path, ppChange, t)) RaisePathError("Failed to create file: %s", path);
  return DoCreateFile(t, share);
}

Ref<IQZStream> TQZCustomFileStorage::OpenFile(std::string_view path, TQZFileOpenMode mode,
                                              TQZShareFileMode share) {
  std::string t;
  if (!Resolve(path, ppRead, t)) RaisePathError("Failed to open file: %s", path);
  return DoOpenFile(t, mode, share);
}

bool TQZCustomFileStorage::CreateDirectory(std::string_view path) {
  std::string t;
  if (!Resolve(path, ppChange, t)) RaisePathError("Failed to create folder: %s", path);
  return DoCreateDirectory(t);
}

bool TQZCustomFileStorage::ForceDirectories(std::string_view path) {
  std::string t;
  if (!Resolve(path, ppChange, t)) RaisePathError("Failed to create folder: %s", path);
  return DoForceDirectories(t);
}

bool TQZCustomFileStorage::DeleteFile(std::string_view path, bool clearAttributes, bool silent) {
  std::string t;
  // A refused path gives false whatever silent says, because silent goes to the hook and does not
  // affect resolving.
  return Resolve(path, ppChange, t) && DoDeleteFile(t, clearAttributes, silent);
}

bool TQZCustomFileStorage::RenameFile(std::string_view oldPath, std::string_view newPath,
                                      bool silent) {
  std::string o, n;
  // Both names are resolved before anything is touched, so a refused new name leaves the old file
  // as it was.
  if (!Resolve(oldPath, ppRead, o)) {
    if (silent) return false;
    RaisePathError("Error accessing file: %s", oldPath);
  }
  if (!Resolve(newPath, ppChange, n)) {
    if (silent) return false;
    RaisePathError("Error accessing file: %s", newPath);
  }
  // The messages below name the old path, also when the hook failed because of the new one;
  // frcOSError raises the system's own error instead.
  uint8_t code = DoRenameFile(o, n, silent);
  if (!silent) {
    if (code == frcNotFound) RaisePathError("\"%s\" file does not exist", oldPath);
    if (code == frcNoAccess) RaisePathError("Error accessing file: %s", oldPath);
    if (code == frcOSError) RaiseLastOSError();
  }
  return code == frcOk;
}

// Resolves the source for reading and the destination for changing, before either is touched. It
// declares s and d in the calling function, reads that function's silent parameter and may return
// false from it, so it fits only functions that return bool and have such a parameter.
#define QZ_RESOLVE_TWO(src, dst)                     \
  std::string s, d;                                  \
  if (!Resolve(src, ppRead, s)) {                    \
    if (silent) return false;                        \
    RaisePathError("Error accessing file: %s", src); \
  }                                                  \
  if (!Resolve(dst, ppChange, d)) {                  \
    if (silent) return false;                        \
    RaisePathError("Error accessing file: %s", dst); \
  }

bool TQZCustomFileStorage::CopyFile(std::string_view source, std::string_view target,
                                    bool overwrite, bool silent) {
  QZ_RESOLVE_TWO(source, target)
  return DoCopyFile(s, d, overwrite, silent);
}

bool TQZCustomFileStorage::CopyDirectory(std::string_view source, std::string_view target,
                                         bool overwrite, bool silent) {
  QZ_RESOLVE_TWO(source, target)
  return DoCopyDirectory(s, d, overwrite, silent);
}

bool TQZCustomFileStorage::MoveFile(std::string_view source, std::string_view target,
                                    bool overwrite, bool silent) {
  QZ_RESOLVE_TWO(source, target)
  return DoMoveFile(s, d, overwrite, silent);
}

bool TQZCustomFileStorage::MoveDirectory(std::string_view source, std::string_view target,
                                         bool overwrite, bool silent) {
  QZ_RESOLVE_TWO(source, target)
  return DoMoveDirectory(s, d, overwrite, silent);
}

#undef QZ_RESOLVE_TWO

bool TQZCustomFileStorage::RemoveDirectory(std::string_view path, bool recursive,
                                           bool clearAttributes, bool silent) {
  std::string t;
  if (!Resolve(path, ppChange, t)) {
    if (silent) return false;
    RaisePathError("Error accessing file: %s", path);
  }
  return DoRemoveDirectory(t, recursive, clearAttributes, silent);
}

std::string TQZCustomFileStorage::CreateBackupFile(std::string_view path) {
  std::string t;
  if (!Resolve(path, ppRead, t)) RaisePathError("Error accessing file: %s", path);
  // The hook answers with a name in the target's namespace, which the caller cannot use directly.
  // An empty name means no backup was made and is passed on as an empty result without an error.
  std::string backup = DoCreateBackupFile(t);
  if (backup.empty()) return {};
  std::string result;
  // Maps the name back. With a root folder "/data" shown as "/", a backup "/data/b1" is returned
  // as "/b1", which RestoreBackupFile can resolve again.
  if (!TargetToPath(backup, result)) RaisePathError("Invalid backup file name: %s", backup);
  return result;
}

bool TQZCustomFileStorage::RestoreBackupFile(std::string_view path, std::string_view backupPath) {
  std::string t, b;
  // The file to be restored is the one that changes, so it is resolved with ppChange, while the
  // backup is only read.
  if (!Resolve(path, ppChange, t)) RaisePathError("Error accessing file: %s", path);
  if (!Resolve(backupPath, ppRead, b)) RaisePathError("Error accessing file: %s", backupPath);
  return DoRestoreBackupFile(t, b);
}

bool TQZCustomFileStorage::SetFileAttributes(std::string_view path,
                                             TQZFileInfoAttributes attributes) {
  std::string t;
  if (!Resolve(path, ppChange, t)) RaisePathError("Error accessing file: %s", path);
  return DoSetFileAttributes(t, attributes);
}

void TQZCustomFileStorage::SetFileDate(std::string_view path, int64_t unixMs) {
  std::string t;
  if (!Resolve(path, ppChange, t)) RaisePathError("Error accessing file: %s", path);
  DoSetFileDate(t, unixMs);
}

bool TQZCustomFileStorage::IsInDirectory(std::string_view directory, std::string_view path) {
  std::string d, t;
  // Both sides have to resolve first; if either is refused the answer is false, not an error.
  return Resolve(directory, ppDirectory, d) && Resolve(path, ppDirectory, t) &&
         DoIsInDirectory(d, t);
}

bool TQZCustomFileStorage::TryGetLocalPath(std::string_view path, std::string& localPath) {
  localPath.clear();
  std::string t;
  if (!Resolve(path, ppRead, t)) return false;
  return DoTryGetLocalPath(t, localPath);
}

bool TQZCustomFileStorage::ContainsLocalPath(std::string_view localPath) {
  std::string path;
  // Local paths do not pass through Resolve, so the NUL test is made here. The mapped path is
  // thrown away, as only the fact that one exists matters.
  return !HasNulCharacter(localPath) && DoTryGetPathFromLocal(localPath, path);
}

bool TQZCustomFileStorage::TryGetPathFromLocal(std::string_view localPath, std::string& path) {
  if (HasNulCharacter(localPath)) {
    // The output is emptied on refusal, so a value left from an earlier call cannot be taken for
    // the answer.
    path.clear();
    return false;
  }
  return DoTryGetPathFromLocal(localPath, path);
}

// ---------------------------------------------------------------------------------------
// The local file system.

Ref<IQZFileInfoEnumerator> TQZCustomRootFileStorage::DoGetFileInfos(
    const std::string& target, TQZFileInfoAttributes attributes) {
  return DoGetFileInfosEx(target, {}, attributes);
}

Ref<IQZFileInfoEnumerator> TQZCustomRootFileStorage::DoGetFileInfosEx(
    const std::string& target, const std::vector<std::string>& masks,
    TQZFileInfoAttributes attributes) {
  // An empty target is the level above the drives, where there are no files. A request that
  // includes folders lists the drives, and one for files only gets the dummy enumerator.
  if (!target.empty())
    return AsRef<IQZFileInfoEnumerator>(
        Make<TQZFileInfoEnumerator>(target, masks, attributes, false));
  if (attributes.Contains(fiaDirectory))
    return AsRef<IQZFileInfoEnumerator>(Make<TQZDriveInfoEnumerator>());
  return AsRef<IQZFileInfoEnumerator>(Make<TQZDummyFileInfoEnumerator>());
}

Ref<IQZFileInfoEnumerator> TQZCustomRootFileStorage::DoGetDirectoryInfos(
    const std::string& target, TQZFileInfoAttributes attributes) {
  // The folder attribute is not consulted here, because asking for directories already implies it;
  // below it is added to whatever the caller passed.
  if (target.empty()) return AsRef<IQZFileInfoEnumerator>(Make<TQZDriveInfoEnumerator>());
  return AsRef<IQZFileInfoEnumerator>(Make<TQZFileInfoEnumerator>(
      target, std::vector<std::string>{}, attributes | TQZFileInfoAttributes{fiaDirectory}, true));
}

bool TQZCustomRootFileStorage::DoTryGetPathFromLocal(std::string_view localPath,
                                                     std::string& path) {
  // TargetToPath can return false without touching its output, so the output is emptied
  // beforehand.
  path.clear();
  return TargetToPath(localPath, path);
}

bool TQZCustomRootFileStorage::DoFileExists(const std::string& target) {
  return LocalFileExists(target);
}

bool TQZCustomRootFileStorage::DoDirectoryExists(const std::string& target) {
  // The empty target, the level above the drives, exists without asking the system.
  return target.empty() || LocalDirectoryExists(target);
}

Ref<IQZFileInfo> TQZCustomRootFileStorage::DoGetFileInfo(const std::string& target) {
  // Null tells GetFileInfo in the template that the file is missing, and the error is raised there
  // with the caller's path.
  if (!LocalFileExists(target)) return nullptr;
  return AsRef<IQZFileInfo>(Make<TQZExternalFileInfo>(target));
}

Ref<IQZDirectoryInfo> TQZCustomRootFileStorage::DoGetDirectoryInfo(const std::string& target) {
  // There is no folder behind the empty target, so it is described by the drive information of
  // "/".
  if (target.empty()) return AsRef<IQZDirectoryInfo>(Make<TQZDriveInfo>("/"));
  if (!LocalDirectoryExists(target)) return nullptr;
  return AsRef<IQZDirectoryInfo>(Make<TQZExternalDirectoryInfo>(target));
}

namespace {
// Splits a failed time query into "missing" and "system error". The existence test may overwrite
// errno, so it is saved and put back: a query that failed with EACCES on an existing file gives
// frcOSError and RaiseLastOSError still sees EACCES.
uint8_t TimeCode(bool ok, const std::string& target) {
  if (ok) return frcOk;
  int err = errno;
  bool exists = LocalFileExists(target);
  errno = err;
  return exists ? frcOSError : frcNotFound;
}
}  // namespace

uint8_t TQZCustomRootFileStorage::DoGetFileTime(const std::string& target, TDateTime& time,
                                                bool utc, bool) {
  return TimeCode(GetFileLastWriteTime(target, time, utc), target);
}

uint8_t TQZCustomRootFileStorage::DoGetFileCreationTime(const std::string& target, TDateTime& time,
                                                        bool utc, bool) {
  // Qualified because the storage has a member of the same name, which the plain name would pick.
  return TimeCode(qz::GetFileCreationTime(target, time, utc), target);
}

// The share mode is accepted for the sake of the interface and has no effect here or in
// DoOpenFile.
Ref<IQZStream> TQZCustomRootFileStorage::DoCreateFile(const std::string& target, TQZShareFileMode) {
  // A new name is written through a temporary sibling as well: a save that dies half-way
  // leaves no torn file under the name.
  auto stream = std::make_unique<TQZFileStream>(target, TQZFileStreamMode::CreateReplacing);
  return TQZInterfacedStreamAdapter::CreateIntf(stream.release(), false, true);
}

Ref<IQZStream> TQZCustomRootFileStorage::DoOpenFile(const std::string& target, TQZFileOpenMode mode,
                                                    TQZShareFileMode) {
  // Any mode other than the two writing ones opens for reading, so an unexpected value does not
  // give write access.
  TQZFileStreamMode m = mode == fomOpenWrite       ? TQZFileStreamMode::OpenWrite
                        : mode == fomOpenReadWrite ? TQZFileStreamMode::OpenReadWrite
                                                   : TQZFileStreamMode::OpenRead;
  auto stream = std::make_unique<TQZFileStream>(target, m);
  return TQZInterfacedStreamAdapter::CreateIntf(stream.release(), false, true);
}

bool TQZCustomRootFileStorage::DoCreateDirectory(const std::string& target) {
  return CreateLocalDirectory(target);
}

bool TQZCustomRootFileStorage::DoForceDirectories(const std::string& target) {
  return ForceLocalDirectories(target);
}

bool TQZCustomRootFileStorage::DoDeleteFile(const std::string& target, bool clearAttributes,
                                            bool silent) {
  return DeleteLocalFile(target, clearAttributes, silent);
}

uint8_t TQZCustomRootFileStorage::DoRenameFile(const std::string& oldTarget,
                                               const std::string& newTarget, bool) {
  // A rename never replaces an existing entry.
  if (::renameat2(AT_FDCWD, oldTarget.c_str(), AT_FDCWD, newTarget.c_str(), RENAME_NOREPLACE) == 0)
    return frcOk;
  // EINVAL is what a file system without support for the flag answers, ENOSYS a kernel without the
  // call. EINVAL can also mean an impossible move, such as a folder into itself; the plain rename
  // below then fails again and leaves its own errno.
  if (errno == EINVAL || errno == ENOSYS) {
    struct stat st {};
    // lstat does not follow links, so a link that points nowhere still counts as an existing
    // entry.
    if (::lstat(newTarget.c_str(), &st) == 0) {
      // Sets the same error that the flag would have given, so callers see one code for a taken
      // name on either route.
      errno = EEXIST;
      return frcOSError;
    }
    if (::rename(oldTarget.c_str(), newTarget.c_str()) == 0) return frcOk;
  }
  return frcOSError;
}

bool TQZCustomRootFileStorage::DoCopyFile(const std::string& source, const std::string& target,
                                          bool overwrite, bool silent) {
  // CopyLocalFile takes the opposite sense of the flag, unlike the folder copy and the moves
  // below, which get overwrite unchanged.
  return CopyLocalFile(source, target, !overwrite, silent);
}

bool TQZCustomRootFileStorage::DoCopyDirectory(const std::string& source, const std::string& target,
                                               bool overwrite, bool silent) {
  return CopyLocalDirectory(source, target, overwrite, silent);
}

bool TQZCustomRootFileStorage::DoRemoveDirectory(const std::string& target, bool recursive,
                                                 bool clearAttributes, bool silent) {
  return DeleteLocalDirectory(target, recursive, clearAttributes, silent);
}

bool TQZCustomRootFileStorage::DoMoveFile(const std::string& source, const std::string& target,
                                          bool overwrite, bool silent) {
  return MoveLocalFile(source, target, overwrite, silent);
}

bool TQZCustomRootFileStorage::DoMoveDirectory(const std::string& source, const std::string& target,
                                               bool overwrite, bool silent) {
  return MoveLocalDirectory(source, target, overwrite, silent);
}

std::string TQZCustomRootFileStorage::DoCreateBackupFile(const std::string& target) {
  return qz::CreateBackupFile(target, {});
}

bool TQZCustomRootFileStorage::DoRestoreBackupFile(const std::string& target,
                                                   const std::string& backup) {
  return qz::RestoreBackupFile(target, backup);
}

bool TQZCustomRootFileStorage::DoSetFileAttributes(const std::string& target,
                                                   TQZFileInfoAttributes attributes) {
  return SetLocalAttributes(target, attributes.Bits());
}

void TQZCustomRootFileStorage::DoSetFileDate(const std::string& target, int64_t unixMs) {
  // The error arrives as the return value, with zero for success, so it is raised from that code
  // and not from errno.
  if (int code = SetFileWriteTime(target, unixMs)) RaiseOSError(code);
}

bool TQZCustomRootFileStorage::DoIsInDirectory(const std::string& directory,
                                               const std::string& target) {
  return IsSubPathCanonical(directory, target);
}

bool TQZCustomRootFileStorage::DoTryGetLocalPath(const std::string& target,
                                                 std::string& localPath) {
  // A root storage's targets are local paths already, so this always succeeds.
  localPath = target;
  return true;
}

// ---------------------------------------------------------------------------------------

void TQZSimpleRootFileStorage::SetRootPath(std::string_view value) {
  // Setting the same value keeps the connection. A new one drops it, so that no path is resolved
  // against the changed root until Connect is called again.
  if (value == fRootPath) return;
  Disconnect();
  fRootPath = std::string(value);
}

bool TQZSimpleRootFileStorage::DoIsAbsolutePath(std::string_view path) {
  // The empty path counts as absolute: it names the level above the drives and must not be put
  // under the root.
  return path.empty() || !IsRelativeLocalPath(path);
}

bool TQZSimpleRootFileStorage::DoTryGetAbsolutePath(std::string_view path,
                                                    std::string& absolutePath) {
  // The root is only a base for relative paths: with "/srv", "a/b" becomes "/srv/a/b" before
  // expansion, whereas "/etc/x" is taken as it stands.
  absolutePath = DoIsAbsolutePath(path) ? std::string(path)
                                        : IncludeTrailingSlash(fRootPath) + std::string(path);
  // An empty path is not expanded, so it keeps its meaning as the level above the drives.
  if (!absolutePath.empty()) absolutePath = ExpandFileName(absolutePath);
  return true;
}

bool TQZSimpleRootFileStorage::ResolvePath(std::string_view path, int32_t, std::string& target) {
  return DoTryGetAbsolutePath(path, target);
}

// Reverse of ResolvePath. Empty maps to empty, and a relative target is refused with the output
// left unchanged, as it names no fixed place.
bool TQZSimpleRootFileStorage::TargetToPath(std::string_view target, std::string& path) {
  if (target.empty()) {
    path.clear();
    return true;
  }
  if (IsRelativeLocalPath(target)) return false;
  path = ExpandFileName(target);
  return true;
}

// ---------------------------------------------------------------------------------------

HRESULT TQZCustomChildFileStorage::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  HRESULT r = TQZCustomFileStorage::DoQueryInterface(iid, obj);
  // Only this one interface is looked for further up, and only when the storage does not offer it
  // itself. A parent that is a child storage asks its own parent in turn, so the query climbs
  // until someone answers.
  if (r == S_OK || iid != IQZMountedDirectoriesInfo::IID || !fParent) return r;
  return fParent->QueryInterface(iid, obj);
}

void TQZCustomChildFileStorage::DoDispose() {
  TQZCustomFileStorage::DoDispose();
  // The parent is let go last, after the template has lowered the connection flag and freed the
  // list.
  fParent = nullptr;
}

// Access to the parent for the forwarding methods. After disposal it raises the not-connected
// error instead of following a null pointer.
IQZFileStorage& TQZCustomChildFileStorage::P() {
  if (!fParent) RaiseNotConnected();
  return *fParent;
}

void TQZCustomChildFileStorage::BeforeConnect() {
  // The parent's connection is tested only when connecting. If the parent disconnects later, the
  // child keeps its flag and the parent's own checks answer: FileExists gives false, get_RootPath
  // raises.
  if (!fParent || !fParent->get_Connected())
    CreateSenderError(this, "Root file storage not connected")->Raise();
}

Ref<IQZFileInfoEnumerator> TQZCustomChildFileStorage::DoGetFileInfos(const std::string& t,
                                                                     TQZFileInfoAttributes a) {
  // From here on the targets are paths in the parent's namespace, which the parent resolves once
  // more with its own rules. A disconnected parent raises in get_FileInfoList, while a path it
  // refuses gives whatever its list answers.
  return P().get_FileInfoList()->GetFileInfos(t, a);
}
Ref<IQZFileInfoEnumerator> TQZCustomChildFileStorage::DoGetFileInfosEx(
    const std::string& t, const std::vector<std::string>& masks, TQZFileInfoAttributes a) {
  return P().get_FileInfoList()->GetFileInfosEx(t, masks, a);
}
Ref<IQZFileInfoEnumerator> TQZCustomChildFileStorage::DoGetDirectoryInfos(const std::string& t,
                                                                          TQZFileInfoAttributes a) {
  return P().get_FileInfoList()->GetDirectoryInfos(t, a);
}
bool TQZCustomChildFileStorage::DoTryGetPathFromLocal(std::string_view localPath,
                                                      std::string& path) {
  std::string v;
  // Two steps: the parent maps the local path into its namespace, then TargetToPath maps that into
  // this one. With the root folder "/data" over a plain root storage, "/data/x" stays "/data/x" in
  // the parent and becomes "/x" here.
  if (!P().TryGetPathFromLocal(localPath, v)) return false;
  return TargetToPath(v, path);
}
bool TQZCustomChildFileStorage::DoFileExists(const std::string& t) { return P().FileExists(t); }
bool TQZCustomChildFileStorage::DoDirectoryExists(const std::string& t) {
  return P().DirectoryExists(t);
}
Ref<IQZFileInfo> TQZCustomChildFileStorage::DoGetFileInfo(const std::string& t) {
  // A template-based parent raises for a missing file instead of returning null, so its error,
  // with the parent's path in the text, is the one the caller sees.
  return P().GetFileInfo(t);
}
uint8_t TQZCustomChildFileStorage::DoGetFileTime(const std::string& t, TDateTime& time, bool utc,
                                                 bool silent) {
  bool ok = utc ? P().GetFileTimeUTC(t, time, silent) : P().GetFileTime(t, time, silent);
  // The parent gives only yes or no, so the exact reason is lost. With silent off a template-based
  // parent has already raised for the failure codes, and with silent on the caller only needs
  // false.
  return ok ? frcOk : frcNoAccess;
}
uint8_t TQZCustomChildFileStorage::DoGetFileCreationTime(const std::string& t, TDateTime& time,
                                                         bool utc, bool silent) {
  bool ok =
      utc ? P().GetFileCreationTimeUTC(t, time, silent) : P().GetFileCreationTime(t, time, silent);
  return ok ? frcOk : frcNoAccess;
}
Ref<IQZDirectoryInfo> TQZCustomChildFileStorage::DoGetDirectoryInfo(const std::string& t) {
  return P().GetDirectoryInfo(t);
}
Ref<IQZStream> TQZCustomChildFileStorage::DoCreateFile(const std::string& t,
                                                       TQZShareFileMode share) {
  return P().CreateFile(t, share);
}
Ref<IQZStream> TQZCustomChildFileStorage::DoOpenFile(const std::string& t, TQZFileOpenMode mode,
                                                     TQZShareFileMode share) {
  return P().OpenFile(t, mode, share);
}
bool TQZCustomChildFileStorage::DoCreateDirectory(const std::string& t) {
  return P().CreateDirectory(t);
}
bool TQZCustomChildFileStorage::DoForceDirectories(const std::string& t) {
  return P().ForceDirectories(t);
}
bool TQZCustomChildFileStorage::DoDeleteFile(const std::string& t, bool clear, bool silent) {
  return P().DeleteFile(t, clear, silent);
}
uint8_t TQZCustomChildFileStorage::DoRenameFile(const std::string& o, const std::string& n,
                                                bool silent) {
  // As with the times, a detailed error has been raised by the parent when silent is off; the code
  // returned here mainly carries the false.
  return P().RenameFile(o, n, silent) ? frcOk : frcNoAccess;
}
bool TQZCustomChildFileStorage::DoCopyFile(const std::string& s, const std::string& t,
                                           bool overwrite, bool silent) {
  return P().CopyFile(s, t, overwrite, silent);
}
bool TQZCustomChildFileStorage::DoCopyDirectory(const std::string& s, const std::string& t,
                                                bool overwrite, bool silent) {
  return P().CopyDirectory(s, t, overwrite, silent);
}
bool TQZCustomChildFileStorage::DoRemoveDirectory(const std::string& t, bool recursive, bool clear,
                                                  bool silent) {
  return P().RemoveDirectory(t, recursive, clear, silent);
}
bool TQZCustomChildFileStorage::DoMoveFile(const std::string& s, const std::string& t,
                                           bool overwrite, bool silent) {
  return P().MoveFile(s, t, overwrite, silent);
}
bool TQZCustomChildFileStorage::DoMoveDirectory(const std::string& s, const std::string& t,
                                                bool overwrite, bool silent) {
  return P().MoveDirectory(s, t, overwrite, silent);
}
std::string TQZCustomChildFileStorage::DoCreateBackupFile(const std::string& t) {
  // The name that comes back is in the parent's namespace; CreateBackupFile in the template maps
  // it into this one.
  return P().CreateBackupFile(t);
}
bool TQZCustomChildFileStorage::DoRestoreBackupFile(const std::string& t, const std::string& b) {
  return P().RestoreBackupFile(t, b);
}
bool TQZCustomChildFileStorage::DoSetFileAttributes(const std::string& t, TQZFileInfoAttributes a) {
  return P().SetFileAttributes(t, a);
}
void TQZCustomChildFileStorage::DoSetFileDate(const std::string& t, int64_t ms) {
  P().SetFileDate(t, ms);
}
bool TQZCustomChildFileStorage::DoIsInDirectory(const std::string& d, const std::string& t) {
  // The parent decides, as both arguments are its own paths; in a chain the question ends at the
  // root storage, which compares local paths.
  return P().IsInDirectory(d, t);
}
bool TQZCustomChildFileStorage::DoTryGetLocalPath(const std::string& t, std::string& localPath) {
  localPath.clear();
  return P().TryGetLocalPath(t, localPath);
}

// ---------------------------------------------------------------------------------------

namespace {
std::string ParentRootPath(IQZFileStorage* parent) {
  // get_RootPath raises on a disconnected parent, so the connection is tested first. A child can
  // thus be constructed over a parent that is not connected yet and starts with an empty folder.
  return parent && parent->get_Connected() ? parent->get_RootPath() : std::string();
}
}  // namespace

TQZRootDirectoryChildFileStorage::TQZRootDirectoryChildFileStorage(Ref<IQZFileStorage> parent)
    : TQZImplements(std::move(parent)), fRootDirectory(ParentRootPath(Parent().get())) {}

void TQZRootDirectoryChildFileStorage::set_RootDirectory(std::string_view value) {
  // The absolute form of the folder is computed only while connecting, so a new value has to drop
  // the connection or the old folder would stay in use.
  if (value == fRootDirectory) return;
  Disconnect();
  fRootDirectory = std::string(value);
}

void TQZRootDirectoryChildFileStorage::BeforeConnect() {
  // The base check goes first: a disconnected parent answers false to DirectoryExists, and the
  // error would then blame the folder instead of the connection.
  TQZCustomChildFileStorage::BeforeConnect();
  if (!P().DirectoryExists(fRootDirectory))
    RaisePathError("\"%s\" directory does not exist", fRootDirectory);
}

void TQZRootDirectoryChildFileStorage::AfterConnect() {
  // Resolving works with this absolute form and not with the value as set. A relative folder is
  // therefore fixed against the parent's base at the time of connecting.
  fAbsoluteRootDirectory.clear();
  P().TryGetAbsolutePath(fRootDirectory, fAbsoluteRootDirectory);
}

bool TQZRootDirectoryChildFileStorage::OwnNamespace() {
  // Decides between two modes. With the parent's root "/srv" and the folder "/srv/data" the
  // storage shows its own tree, in which "/x" means "/srv/data/x"; with the folder "/srv" itself,
  // paths are the same as the parent's.
  return P().get_RootPath() != fAbsoluteRootDirectory;
}

std::string TQZRootDirectoryChildFileStorage::GetRootPath() {
  return OwnNamespace() ? std::string("/") : P().get_RootPath();
}

bool TQZRootDirectoryChildFileStorage::DoIsAbsolutePath(std::string_view path) {
  // In its own tree either slash makes a path absolute. The empty path is relative here, so it
  // becomes "/", the root folder.
  if (OwnNamespace()) return !path.empty() && (path[0] == '/' || path[0] == '\\');
  return P().IsAbsolutePath(path);
}

bool TQZRootDirectoryChildFileStorage::DoTryGetAbsolutePath(std::string_view path,
                                                            std::string& absolutePath) {
  std::string root = GetRootPath();
  if (DoIsAbsolutePath(path)) {
    absolutePath = std::string(path);
  } else {
    absolutePath = root + std::string(path);
    // Over a parent with an empty root path nothing is put in front: "a" stays "a", is still
    // relative and is refused.
    if (!DoIsAbsolutePath(absolutePath)) return false;
  }
  // With a tree of its own the root is "/", so KeepFirstSegment answers false; a drive is kept
  // only when paths are shared with a parent whose root path is empty.
  absolutePath = NormalizePath(absolutePath, KeepFirstSegment(root, absolutePath));
  return true;
}

bool TQZRootDirectoryChildFileStorage::ResolvePath(std::string_view path, int32_t,
                                                   std::string& target) {
  target.clear();
  if (!DoTryGetAbsolutePath(path, target)) return false;
  if (!OwnNamespace()) return true;
  // The absolute path starts with a slash, which is cut off so that the rest joins below the
  // folder: "/a/b" over "/srv/data" becomes "/srv/data/a/b".
  target = CombinePath(fAbsoluteRootDirectory, std::string_view(target).substr(1));
  // The parent compares canonical paths: ".." above the root and links that lead out of it
  // are refused alike.
  return P().IsInDirectory(fAbsoluteRootDirectory, target);
}

bool TQZRootDirectoryChildFileStorage::TargetToPath(std::string_view target, std::string& path) {
  std::string v;
  // Reverse of ResolvePath. The target is made absolute in the parent first, and one outside the
  // root folder has no path here and is refused.
  if (!P().TryGetAbsolutePath(target, v) || !P().IsInDirectory(fAbsoluteRootDirectory, v))
    return false;
  // The trailing slash marks the root as a folder, so that the result starts below it: "/data/"
  // and "/data/a/b" give "a/b".
  std::string relative = qz::ExtractRelativePath(IncludeTrailingSlash(fAbsoluteRootDirectory), v);
  // The rfind call tests for a leading "../" and nothing further on. The bare ".." is compared
  // separately, so a file named "..x" is not mistaken for a step upwards.
  if (relative.rfind("../", 0) == 0 || relative == "..") {
    // Inside the root only once links are resolved (the root or the path goes through a
    // symbolic link): the relative path is taken between the canonical local forms.
    std::string localRoot, localPath;
    if (!P().TryGetLocalPath(fAbsoluteRootDirectory, localRoot) ||
        !P().TryGetLocalPath(v, localPath))
      return false;
    // Example: the root "/link" points to "/real" and the target is "/real/a". By text the result
    // is "../real/a", although the parent found the target inside; between the canonical forms it
    // is "a".
    relative = qz::ExtractRelativePath(IncludeTrailingSlash(CanonicalPath(localRoot)),
                                       CanonicalPath(localPath));
    if (relative.rfind("../", 0) == 0 || relative == "..") return false;
  }
  path = GetRootPath() + relative;
  return true;
}

Ref<IQZFileInfoEnumerator> TQZRootDirectoryChildFileStorage::Confine(
    Ref<IQZFileInfoEnumerator> listing, const std::string& target, bool directoriesOnly) {
  std::string localDirectory, localRoot;
  // The listing is returned as it came when paths are shared with the parent, or when either
  // folder has no local path to compare entries against.
  if (!listing || !OwnNamespace() || !P().TryGetLocalPath(target, localDirectory) ||
      !P().TryGetLocalPath(fAbsoluteRootDirectory, localRoot))
    return listing;
  return AsRef<IQZFileInfoEnumerator>(Make<TQZConfinedFileInfoEnumerator>(
      std::move(listing), std::move(localDirectory), std::move(localRoot), directoriesOnly));
}

Ref<IQZFileInfoEnumerator> TQZRootDirectoryChildFileStorage::DoGetFileInfos(
    const std::string& target, TQZFileInfoAttributes attributes) {
  // The base call fetches the parent's listing for the same target, and Confine then ties it to
  // the root folder; the masked and folder variants work alike.
  return Confine(TQZCustomChildFileStorage::DoGetFileInfos(target, attributes), target, false);
}

Ref<IQZFileInfoEnumerator> TQZRootDirectoryChildFileStorage::DoGetFileInfosEx(
    const std::string& target, const std::vector<std::string>& masks,
    TQZFileInfoAttributes attributes) {
  return Confine(TQZCustomChildFileStorage::DoGetFileInfosEx(target, masks, attributes), target,
                 false);
}

Ref<IQZFileInfoEnumerator> TQZRootDirectoryChildFileStorage::DoGetDirectoryInfos(
    const std::string& target, TQZFileInfoAttributes attributes) {
  // True tells the confined enumerator that this listing asks for folders only.
  return Confine(TQZCustomChildFileStorage::DoGetDirectoryInfos(target, attributes), target, true);
}

// ---------------------------------------------------------------------------------------

TQZCurrentDirectoryChildFileStorage::TQZCurrentDirectoryChildFileStorage(Ref<IQZFileStorage> parent)
    : TQZCustomChildFileStorage(std::move(parent)),
      fCurrentDirectory(ParentRootPath(Parent().get())) {}

void TQZCurrentDirectoryChildFileStorage::SetCurrentDirectory(std::string_view value) {
  if (value == fCurrentDirectory) return;
  // Dropping the connection makes the next Connect run BeforeConnect, which checks the new value.
  Disconnect();
  fCurrentDirectory = std::string(value);
}

void TQZCurrentDirectoryChildFileStorage::BeforeConnect() {
  TQZCustomChildFileStorage::BeforeConnect();
  // Relative paths are joined to this folder, so it has to be absolute by the parent's rules.
  // Whether it exists is not tested.
  if (!DoIsAbsolutePath(fCurrentDirectory))
    RaisePathError("Invalid current directory: %s", fCurrentDirectory);
}

// This storage adds a base for relative paths but no tree of its own, so root and absolute paths
// are the parent's.
std::string TQZCurrentDirectoryChildFileStorage::GetRootPath() { return P().get_RootPath(); }

bool TQZCurrentDirectoryChildFileStorage::DoIsAbsolutePath(std::string_view path) {
  return P().IsAbsolutePath(path);
}

bool TQZCurrentDirectoryChildFileStorage::DoTryGetAbsolutePath(std::string_view path,
                                                               std::string& absolutePath) {
  if (DoIsAbsolutePath(path)) {
    absolutePath = std::string(path);
  } else {
    // With the current folder "/srv/in", "a" becomes "/srv/in/a", and "../b" becomes "/srv/b" once
    // the path is normalized.
    absolutePath = CombinePath(fCurrentDirectory, path);
    if (!DoIsAbsolutePath(absolutePath)) return false;
  }
  // Over a parent with an empty root path a drive survives any number of "..": "C:/in" joined with
  // "../../x" ends as "C:/x" and does not lose "C:".
  absolutePath = NormalizePath(absolutePath, KeepFirstSegment(GetRootPath(), absolutePath));
  return true;
}

bool TQZCurrentDirectoryChildFileStorage::ResolvePath(std::string_view path, int32_t,
                                                      std::string& target) {
  // No limit is applied at this level: ".." may leave the current folder, and the parent applies
  // its own rules when it resolves the target.
  return DoTryGetAbsolutePath(path, target);
}

bool TQZCurrentDirectoryChildFileStorage::TargetToPath(std::string_view target, std::string& path) {
  path.clear();
  // Returns the parent's absolute path and does not shorten it against the current folder, so the
  // result stays valid after that folder is changed.
  return P().TryGetAbsolutePath(target, path);
}

}  // namespace qz
