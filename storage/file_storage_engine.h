// The file storage engine: TQZCustomFileStorage implements IQZFileStorage as a template (resolve
// the paths, check, call one virtual operation, turn the outcome into a result or an error);
// the simple root storage works on the local file system; the root-directory child keeps every
// path inside one directory of its parent (compared on canonical paths), the current-directory
// child resolves relative paths against a directory of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "storage/file_storage_intf.h"

namespace qz {

// A caller must connect a storage before using its paths: each public operation turns the given
// path into a target string through Resolve, and a Do... operation then works on that target. What
// a target means depends on the class: for the root storages it is a local file name, for the
// child storages a path that the parent resolves again by its own rules. Stacked children
// therefore translate a path level by level until a root storage reaches the file system. Each
// storage has a connected flag of its own, and listings are asked of a contained list object that
// shares the storage's lifetime.
class TQZCustomFileStorage;
class TQZThreadPool;

// The asynchronous listings of the remote protocol: GetFileInfoItemsExAsync and
// GetDirectoryItemsAsync run GetFileInfoItemsEx and GetDirectoryItems of the list as a
// work item on the thread pool (the global one when pool is nil) and return the item at once.
// AsyncFileInfoItems gives the listing once the item finished without failure (nil before,
// after a failure and for other items). The item answers IQZCancellable: Cancel stops the
// listing before its next entry, or keeps a queued one from starting; the item then fails
// with EAbort. With a process, the listing is reported as an infinite process of it (started
// under the caption "Listing files" or "Listing folders", one step per entry; its
// cancellation stops the listing as Cancel does) and ends it as completed, cancelled or
// failed.
Ref<IQZWorkItem> GetFileInfoItemsExAsync(IQZFileInfoList* list, std::string_view path,
                                         const std::vector<std::string>& masks,
                                         TQZFileInfoAttributes attributes = fiaNormalFilesOnly,
                                         IQZProgressTrackerProcess* process = nullptr,
                                         TQZThreadPool* pool = nullptr);
// Takes no masks, and its defaults differ from those of the file listing: the path may be left out
// and the attributes start from fiaAnyNormalFile instead of fiaNormalFilesOnly.
Ref<IQZWorkItem> GetDirectoryItemsAsync(IQZFileInfoList* list, std::string_view path = {},
                                        TQZFileInfoAttributes attributes = fiaAnyNormalFile,
                                        IQZProgressTrackerProcess* process = nullptr,
                                        TQZThreadPool* pool = nullptr);
// A nil result does not tell "still running" from "failed" or "not a listing item", so a caller
// who needs the difference has to look at the state of the work item itself.
Ref<IQZFileInfoItems> AsyncFileInfoItems(IQZWorkItem* item);

// The storage's listings (contained in the storage: counted through it).
class TQZFileInfoList : public TQZImplements<TQZCustomContainedObject, IQZFileInfoList> {
  QZ_CLASS(TQZFileInfoList, TQZCustomContainedObject)

 public:
  // The two arguments play different roles: controller goes to the contained base class, through
  // which references are counted, while storage is the typed pointer used to reach the storage's
  // operations.
  TQZFileInfoList(IUnknown* controller, TQZCustomFileStorage* storage)
      : TQZImplements(controller), fStorage(storage) {}

  // The list is a friend of TQZCustomFileStorage, which gives it access to the protected Resolve
  // and DoGetFileInfos without making targets part of the public interface.
  Ref<IQZFileInfoEnumerator> GetFileInfos(
      std::string_view path = {}, TQZFileInfoAttributes attributes = fiaNormalFilesOnly) override;
  // C++ takes default arguments from the static type of the call, not from the overrider that
  // runs. The defaults in this class must therefore agree with those in IQZFileInfoList, or the
  // same call would list different entries through the class and through the interface.
  Ref<IQZFileInfoEnumerator> GetFileInfosEx(
      std::string_view path, const std::vector<std::string>& masks,
      TQZFileInfoAttributes attributes = fiaNormalFilesOnly) override;
  Ref<IQZFileInfoEnumerator> GetDirectoryInfos(
      std::string_view path = {}, TQZFileInfoAttributes attributes = fiaAnyNormalFile) override;
  Ref<IQZFileInfoItems> GetFileInfoItems(
      std::string_view path = {}, TQZFileInfoAttributes attributes = fiaNormalFilesOnly) override;
  Ref<IQZFileInfoItems> GetFileInfoItemsEx(
      std::string_view path, const std::vector<std::string>& masks,
      TQZFileInfoAttributes attributes = fiaNormalFilesOnly) override;
  // Returns IQZDirectoryInfoItems, whereas GetDirectoryInfos hands out the same enumerator type as
  // the file listings; the two are not interchangeable for a caller.
  Ref<IQZDirectoryInfoItems> GetDirectoryItems(
      std::string_view path = {}, TQZFileInfoAttributes attributes = fiaAnyNormalFile) override;

 protected:
  void DoDispose() override;

 private:
  // Valid as long as the list is referenced, because a reference to the list counts for the
  // storage too.
  TQZCustomFileStorage* fStorage;  // uncounted: the list lives inside its storage
};

// Path purposes: what the caller is about to do with a path.
inline constexpr int32_t ppRead = 0, ppChange = 1, ppDirectory = 2;
// Result codes of the time and rename operations.
inline constexpr uint8_t frcOk = 0, frcNotFound = 1, frcNoAccess = 2, frcOSError = 3;

// Every storage answers IQZFileStorage; IQZRootFileStorage only the root storages.
class TQZCustomFileStorage : public TQZImplements<TQZCustomInterfacedObject, IQZRootFileStorage> {
  QZ_CLASS(TQZCustomFileStorage, TQZCustomInterfacedObject)
  friend class TQZFileInfoList;

 public:
  // fFileInfoList has no initializer in the class, so the constructor has to give it a value
  // before anything reads it.
  TQZCustomFileStorage();

 protected:
  // The base list gives every storage the methods of IQZRootFileStorage, so a storage that is not
  // a root can be told apart only when the interface is queried. IsRootStorage is the property
  // that separates the two kinds.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 public:
  // BeforeConnect (an error leaves the storage disconnected), Connected, AfterConnect.
  virtual void Connect();
  // There are hooks around connecting but none around disconnecting, so a descendant that must
  // release something at this point has to override Disconnect itself and call the inherited one.
  virtual void Disconnect();
  // Nothing when connected; else tries Connect, replacing its error by "Connection test
  // error:\r\n%s"; the storage is disconnected afterwards in every case.
  virtual void TestConnection();

  // IQZPathUtils
  std::string ExtractFilePath(std::string_view fileName) override;
  std::string ExtractFileDir(std::string_view fileName) override;
  std::string ExtractFileDrive(std::string_view fileName) override;
  std::string ExtractFileName(std::string_view fileName) override;
  std::string ExtractFileExt(std::string_view fileName) override;
  std::string ExtractRelativePath(std::string_view baseName, std::string_view destName) override;
  // IQZFileStorage
  bool get_Connected() override { return fConnected; }
  // The returned reference is counted through the storage: a caller who keeps only the list keeps
  // the whole storage alive.
  Ref<IQZFileInfoList> get_FileInfoList() override;
  std::string get_CurrentDirectory() override;
  // Answers from the virtual getter without looking at the connection, so it also works on a
  // disconnected storage. The base getter says false; the current-directory child returns its own
  // flag.
  bool get_IsOwnCurrentDirectory() override { return GetIsOwnCurrentDirectory(); }
  std::string get_RootPath() override;
  bool TryGetAbsolutePath(std::string_view path, std::string& absolutePath) override;
  bool IsAbsolutePath(std::string_view path) override;
  bool FileExists(std::string_view path) override;
  bool DirectoryExists(std::string_view path) override;
  Ref<IQZFileInfo> GetFileInfo(std::string_view path) override;
  bool GetFileTime(std::string_view path, TDateTime& time, bool silent = false) override;
  bool GetFileTimeUTC(std::string_view path, TDateTime& time, bool silent = false) override;
  bool GetFileCreationTime(std::string_view path, TDateTime& time, bool silent = false) override;
  bool GetFileCreationTimeUTC(std::string_view path, TDateTime& time, bool silent = false) override;
  Ref<IQZDirectoryInfo> GetDirectoryInfo(std::string_view path) override;
  Ref<IQZStream> CreateFile(std::string_view path,
                            TQZShareFileMode share = sfmShareDenyWrite) override;
  Ref<IQZStream> OpenFile(std::string_view path, TQZFileOpenMode mode = fomOpenRead,
                          TQZShareFileMode share = sfmShareDenyWrite) override;
  bool CreateDirectory(std::string_view path) override;
  bool ForceDirectories(std::string_view path) override;
  // The flags are neighbouring bools, so the compiler does not notice a mix-up. DeleteFile(p,
  // true) sets clearAttributes, which is true by default anyway; a silent delete needs
  // DeleteFile(p, true, true). In RenameFile the third argument is already silent.
  bool DeleteFile(std::string_view path, bool clearAttributes = true, bool silent = false) override;
  bool RenameFile(std::string_view oldPath, std::string_view newPath, bool silent = false) override;
  // overwrite has no default here or in the other copy and move operations, so each caller must
  // decide what happens to an existing target. A fourth argument is silent.
  bool CopyFile(std::string_view source, std::string_view target, bool overwrite,
                bool silent = false) override;
  bool CopyDirectory(std::string_view source, std::string_view target, bool overwrite,
                     bool silent = false) override;
  // The second argument is recursive, not clearAttributes as in DeleteFile: RemoveDirectory(p,
  // true) asks for the whole tree, and silent comes only in fourth place.
  bool RemoveDirectory(std::string_view path, bool recursive = false, bool clearAttributes = true,
                       bool silent = false) override;
  bool MoveFile(std::string_view source, std::string_view target, bool overwrite,
                bool silent = false) override;
  bool MoveDirectory(std::string_view source, std::string_view target, bool overwrite,
                     bool silent = false) override;
  // The returned string names the backup and is the only link to it, so the caller must keep it to
  // pass it to RestoreBackupFile together with the original path.
  std::string CreateBackupFile(std::string_view path) override;
  bool RestoreBackupFile(std::string_view path, std::string_view backupPath) override;
  bool SetFileAttributes(std::string_view path, TQZFileInfoAttributes attributes) override;
  // Takes the time as a 64-bit unixMs number, while the time getters deliver TDateTime, so a time
  // that was read has to be converted before it is written back. There is no result value, unlike
  // SetFileAttributes.
  void SetFileDate(std::string_view path, int64_t unixMs) override;
  bool IsInDirectory(std::string_view directory, std::string_view path) override;
  bool TryGetLocalPath(std::string_view path, std::string& localPath) override;
  bool ContainsLocalPath(std::string_view localPath) override;
  // The reverse direction of TryGetLocalPath: a local name comes in and a path of this storage
  // goes out. The bool is needed because a local file need not lie within the storage.
  bool TryGetPathFromLocal(std::string_view localPath, std::string& path) override;

 protected:
  // Overridden with true by TQZCustomRootFileStorage; the child storages keep this answer.
  virtual bool IsRootStorage() const noexcept { return false; }
  void DoDispose() override;

  // Runs while the storage still counts as disconnected, so an override cannot use the storage's
  // own path operations yet. Raising an error is how it refuses the connection.
  virtual void BeforeConnect() {}
  // Runs with the connected flag already set, so Resolve works here, unlike in BeforeConnect.
  virtual void AfterConnect() {}
  // The one place where a class decides which paths it accepts and what they mean. purpose is
  // ppRead, ppChange or ppDirectory; false refuses the path, and target must not be used then.
  virtual bool ResolvePath(std::string_view path, int32_t purpose, std::string& target) = 0;
  // The way back from ResolvePath, needed wherever an operation yields a target but the caller
  // expects a path. It can fail because a target need not have a path in this storage.
  virtual bool TargetToPath(std::string_view target, std::string& path) = 0;
  // From here on the Do... operations that take a target get it already resolved and must not
  // resolve it again. With a child rooted at "/data", the path "/a.txt" becomes "/data/a.txt"; a
  // second pass would give "/data/data/a.txt".
  virtual Ref<IQZFileInfoEnumerator> DoGetFileInfos(const std::string& target,
                                                    TQZFileInfoAttributes attributes) = 0;
  virtual Ref<IQZFileInfoEnumerator> DoGetFileInfosEx(const std::string& target,
                                                      const std::vector<std::string>& masks,
                                                      TQZFileInfoAttributes attributes) = 0;
  virtual Ref<IQZFileInfoEnumerator> DoGetDirectoryInfos(const std::string& target,
                                                         TQZFileInfoAttributes attributes) = 0;
  virtual bool GetIsOwnCurrentDirectory() { return false; }
  // Runs against the usual direction: it takes a local name instead of a target and returns a path
  // of this storage.
  virtual bool DoTryGetPathFromLocal(std::string_view localPath, std::string& path) = 0;
  // Each concrete storage answers differently: the simple root gives its root path, the
  // root-directory child its root, the current-directory child the directory set on it.
  virtual std::string GetCurrentDirectory() = 0;
  virtual std::string GetRootPath() { return "/"; }
  // This and DoIsAbsolutePath work on the caller's path before it is resolved, and the result is
  // again a path of this storage, not a target.
  virtual bool DoTryGetAbsolutePath(std::string_view path, std::string& absolutePath) = 0;
  virtual bool DoIsAbsolutePath(std::string_view path) = 0;
  virtual bool DoFileExists(const std::string& target) = 0;
  virtual bool DoDirectoryExists(const std::string& target) = 0;
  virtual Ref<IQZFileInfo> DoGetFileInfo(const std::string& target) = 0;
  // Returns one of the frc codes, so the caller can tell a missing file from a refused one.
  // Success is frcOk, which is 0: a plain "if (DoGetFileTime(...))" is true on failure, the
  // opposite of the bool operations around it.
  virtual uint8_t DoGetFileTime(const std::string& target, TDateTime& time, bool utc,
                                bool silent) = 0;
  virtual uint8_t DoGetFileCreationTime(const std::string& target, TDateTime& time, bool utc,
                                        bool silent) = 0;
  virtual Ref<IQZDirectoryInfo> DoGetDirectoryInfo(const std::string& target) = 0;
  virtual Ref<IQZStream> DoCreateFile(const std::string& target, TQZShareFileMode share) = 0;
  virtual Ref<IQZStream> DoOpenFile(const std::string& target, TQZFileOpenMode mode,
                                    TQZShareFileMode share) = 0;
  virtual bool DoCreateDirectory(const std::string& target) = 0;
  virtual bool DoForceDirectories(const std::string& target) = 0;
  virtual bool DoDeleteFile(const std::string& target, bool clearAttributes, bool silent) = 0;
  // Uses the frc codes like the time operations, with 0 for success; both names are targets, so
  // both paths have to be resolved first.
  virtual uint8_t DoRenameFile(const std::string& oldTarget, const std::string& newTarget,
                               bool silent) = 0;
  virtual bool DoCopyFile(const std::string& source, const std::string& target, bool overwrite,
                          bool silent) = 0;
  virtual bool DoCopyDirectory(const std::string& source, const std::string& target, bool overwrite,
                               bool silent) = 0;
  virtual bool DoRemoveDirectory(const std::string& target, bool recursive, bool clearAttributes,
                                 bool silent) = 0;
  virtual bool DoMoveFile(const std::string& source, const std::string& target, bool overwrite,
                          bool silent) = 0;
  virtual bool DoMoveDirectory(const std::string& source, const std::string& target, bool overwrite,
                               bool silent) = 0;
  // Works in targets on both sides: the returned name is a local file name in a root storage and a
  // path of the parent in a child, so it needs TargetToPath before a caller can use it.
  virtual std::string DoCreateBackupFile(const std::string& target) = 0;
  virtual bool DoRestoreBackupFile(const std::string& target, const std::string& backup) = 0;
  virtual bool DoSetFileAttributes(const std::string& target, TQZFileInfoAttributes attributes) = 0;
  virtual void DoSetFileDate(const std::string& target, int64_t unixMs) = 0;
  virtual bool DoIsInDirectory(const std::string& directory, const std::string& target) = 0;
  virtual bool DoTryGetLocalPath(const std::string& target, std::string& localPath) = 0;

  // False without calling ResolvePath while disconnected.
  bool Resolve(std::string_view path, int32_t purpose, std::string& target);
  // Must leave by an exception on every way through, since returning from a noreturn function is
  // undefined behaviour. In exchange, callers need no return statement after it.
  [[noreturn]] void RaiseNotConnected();
  [[noreturn]] void RaisePathError(std::string_view fmt, std::string_view path);
  // Without a result value it can report a missing connection only by raising, whereas Resolve
  // reports it by returning false. Which of them suits depends on whether the operation has a
  // quiet way to fail.
  void CheckConnected();
  // Changes the flag alone: neither BeforeConnect nor AfterConnect runs, so the caller is
  // responsible for the order of the steps.
  void SetConnected(bool value) noexcept { fConnected = value; }

 private:
  // The flags utc and creation span the four public time getters; GetFileCreationTimeUTC, for
  // example, corresponds to utc = true and creation = true. utc and silent go on to the Do...
  // operation, while creation selects which of the two is meant.
  bool GetTime(std::string_view path, TDateTime& time, bool silent, bool utc, bool creation);
  // A plain pointer, because the list counts its references through this storage: a counted
  // reference here would make the storage hold itself and its count would never reach zero.
  TQZFileInfoList* fFileInfoList;
  // Starts false, so Resolve refuses every path until Connect has run. The flag belongs to this
  // storage alone; a child has its own beside that of its parent.
  bool fConnected = false;
};

// Works on the local file system itself: targets are local file names.
class TQZCustomRootFileStorage : public TQZCustomFileStorage {
  QZ_CLASS(TQZCustomRootFileStorage, TQZCustomFileStorage)

 protected:
  bool IsRootStorage() const noexcept override { return true; }
  // This class supplies the file operations but leaves ResolvePath, TargetToPath,
  // GetCurrentDirectory and the two absolute-path operations pure. It stays abstract, and a
  // descendant decides how paths map to local names.
  Ref<IQZFileInfoEnumerator> DoGetFileInfos(const std::string& target,
                                            TQZFileInfoAttributes attributes) override;
  Ref<IQZFileInfoEnumerator> DoGetFileInfosEx(const std::string& target,
                                              const std::vector<std::string>& masks,
                                              TQZFileInfoAttributes attributes) override;
  Ref<IQZFileInfoEnumerator> DoGetDirectoryInfos(const std::string& target,
                                                 TQZFileInfoAttributes attributes) override;
  // A local name is already a target here, so only the step from target to path separates it from
  // the result.
  bool DoTryGetPathFromLocal(std::string_view localPath, std::string& path) override;
  bool DoFileExists(const std::string& target) override;
  bool DoDirectoryExists(const std::string& target) override;
  Ref<IQZFileInfo> DoGetFileInfo(const std::string& target) override;
  uint8_t DoGetFileTime(const std::string& target, TDateTime& time, bool utc, bool silent) override;
  uint8_t DoGetFileCreationTime(const std::string& target, TDateTime& time, bool utc,
                                bool silent) override;
  Ref<IQZDirectoryInfo> DoGetDirectoryInfo(const std::string& target) override;
  Ref<IQZStream> DoCreateFile(const std::string& target, TQZShareFileMode share) override;
  Ref<IQZStream> DoOpenFile(const std::string& target, TQZFileOpenMode mode,
                            TQZShareFileMode share) override;
  bool DoCreateDirectory(const std::string& target) override;
  bool DoForceDirectories(const std::string& target) override;
  bool DoDeleteFile(const std::string& target, bool clearAttributes, bool silent) override;
  uint8_t DoRenameFile(const std::string& oldTarget, const std::string& newTarget,
                       bool silent) override;
  bool DoCopyFile(const std::string& source, const std::string& target, bool overwrite,
                  bool silent) override;
  bool DoCopyDirectory(const std::string& source, const std::string& target, bool overwrite,
                       bool silent) override;
  bool DoRemoveDirectory(const std::string& target, bool recursive, bool clearAttributes,
                         bool silent) override;
  bool DoMoveFile(const std::string& source, const std::string& target, bool overwrite,
                  bool silent) override;
  bool DoMoveDirectory(const std::string& source, const std::string& target, bool overwrite,
                       bool silent) override;
  std::string DoCreateBackupFile(const std::string& target) override;
  bool DoRestoreBackupFile(const std::string& target, const std::string& backup) override;
  bool DoSetFileAttributes(const std::string& target, TQZFileInfoAttributes attributes) override;
  void DoSetFileDate(const std::string& target, int64_t unixMs) override;
  bool DoIsInDirectory(const std::string& directory, const std::string& target) override;
  // The target is itself the local file name, so no translation between name spaces is involved,
  // unlike in a child storage.
  bool DoTryGetLocalPath(const std::string& target, std::string& localPath) override;
};

// The root storage of the work folder: relative paths are taken against RootPath; the empty
// path is the top level of the file system.
class TQZSimpleRootFileStorage : public TQZCustomRootFileStorage {
  QZ_CLASS(TQZSimpleRootFileStorage, TQZCustomRootFileStorage)

 public:
  // Not the same as get_RootPath, which goes by GetRootPath and gives an empty string in this
  // class. The reference follows later changes by SetRootPath, so copy the string to keep the old
  // value.
  const std::string& RootPath() const noexcept { return fRootPath; }
  // A different value disconnects the storage.
  void SetRootPath(std::string_view value);

 protected:
  std::string GetRootPath() override { return {}; }
  // The work folder acts as the current directory. After SetRootPath("/srv/work") this gives
  // "/srv/work", GetRootPath still gives the empty string, and the relative path "a.txt" means
  // "/srv/work/a.txt".
  std::string GetCurrentDirectory() override { return fRootPath; }
  bool DoIsAbsolutePath(std::string_view path) override;
  bool DoTryGetAbsolutePath(std::string_view path, std::string& absolutePath) override;
  bool ResolvePath(std::string_view path, int32_t purpose, std::string& target) override;
  bool TargetToPath(std::string_view target, std::string& path) override;

 private:
  // A base for relative paths, not a boundary: absolute paths are not taken against it. Keeping
  // paths inside a directory is the task of TQZRootDirectoryChildFileStorage.
  std::string fRootPath;
};

// Sits on a parent storage and calls its public interface; targets are paths of the parent.
class TQZCustomChildFileStorage : public TQZCustomFileStorage {
  QZ_CLASS(TQZCustomChildFileStorage, TQZCustomFileStorage)

 public:
  // Takes a counted reference, so the parent lives at least until this storage is disposed. A null
  // parent is accepted here and shows up only later, when P() raises.
  explicit TQZCustomChildFileStorage(Ref<IQZFileStorage> parent) : fParent(std::move(parent)) {}
  // IQZMountedDirectoriesInfo is asked of the parent.
 protected:
  // For the forwarded interface the caller receives a pointer into the parent, so further queries
  // on it reach the parent's interfaces and not those of this storage.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 public:
  // Gives the reference unchecked and can be empty after disposal; code that is about to call the
  // parent should go through P() instead.
  const Ref<IQZFileStorage>& Parent() const noexcept { return fParent; }

 protected:
  void DoDispose() override;
  // "Root file storage not connected" over a disconnected parent.
  void BeforeConnect() override;
  // The operations below hand the target to the parent's public methods, where it is resolved once
  // more as an ordinary path. The parent's own checks thus still apply, and it must stay connected
  // for them to succeed.
  Ref<IQZFileInfoEnumerator> DoGetFileInfos(const std::string& target,
                                            TQZFileInfoAttributes attributes) override;
  Ref<IQZFileInfoEnumerator> DoGetFileInfosEx(const std::string& target,
                                              const std::vector<std::string>& masks,
                                              TQZFileInfoAttributes attributes) override;
  Ref<IQZFileInfoEnumerator> DoGetDirectoryInfos(const std::string& target,
                                                 TQZFileInfoAttributes attributes) override;
  // What the parent returns is one of its own paths, which is a target here; TargetToPath must
  // still turn it into a path of this storage, and may refuse.
  bool DoTryGetPathFromLocal(std::string_view localPath, std::string& path) override;
  bool DoFileExists(const std::string& target) override;
  bool DoDirectoryExists(const std::string& target) override;
  Ref<IQZFileInfo> DoGetFileInfo(const std::string& target) override;
  // utc selects between two public getters of the parent, and these answer only with a bool. A
  // plain false does not say whether the cause was frcNotFound, frcNoAccess or frcOSError, so the
  // code cannot simply be passed through.
  uint8_t DoGetFileTime(const std::string& target, TDateTime& time, bool utc, bool silent) override;
  uint8_t DoGetFileCreationTime(const std::string& target, TDateTime& time, bool utc,
                                bool silent) override;
  Ref<IQZDirectoryInfo> DoGetDirectoryInfo(const std::string& target) override;
  Ref<IQZStream> DoCreateFile(const std::string& target, TQZShareFileMode share) override;
  Ref<IQZStream> DoOpenFile(const std::string& target, TQZFileOpenMode mode,
                            TQZShareFileMode share) override;
  bool DoCreateDirectory(const std::string& target) override;
  bool DoForceDirectories(const std::string& target) override;
  bool DoDeleteFile(const std::string& target, bool clearAttributes, bool silent) override;
  // As with the times, the parent's RenameFile gives a bool and the frc code has to be formed from
  // it here.
  uint8_t DoRenameFile(const std::string& oldTarget, const std::string& newTarget,
                       bool silent) override;
  bool DoCopyFile(const std::string& source, const std::string& target, bool overwrite,
                  bool silent) override;
  bool DoCopyDirectory(const std::string& source, const std::string& target, bool overwrite,
                       bool silent) override;
  bool DoRemoveDirectory(const std::string& target, bool recursive, bool clearAttributes,
                         bool silent) override;
  bool DoMoveFile(const std::string& source, const std::string& target, bool overwrite,
                  bool silent) override;
  bool DoMoveDirectory(const std::string& source, const std::string& target, bool overwrite,
                       bool silent) override;
  std::string DoCreateBackupFile(const std::string& target) override;
  bool DoRestoreBackupFile(const std::string& target, const std::string& backup) override;
  bool DoSetFileAttributes(const std::string& target, TQZFileInfoAttributes attributes) override;
  void DoSetFileDate(const std::string& target, int64_t unixMs) override;
  bool DoIsInDirectory(const std::string& directory, const std::string& target) override;
  bool DoTryGetLocalPath(const std::string& target, std::string& localPath) override;

  // The parent while it is set; raises "File storage not connected" after disposal.
  IQZFileStorage& P();

 private:
  // References run only from child to parent, so a stack of storages forms no cycle through this
  // field.
  Ref<IQZFileStorage> fParent;
};

// Makes one directory of the parent appear as its own root "/" and keeps every path inside it.
class TQZRootDirectoryChildFileStorage
    : public TQZImplements<TQZCustomChildFileStorage, IQZFileStorageConfigurator> {
  QZ_CLASS(TQZRootDirectoryChildFileStorage, TQZCustomChildFileStorage)

 public:
  explicit TQZRootDirectoryChildFileStorage(Ref<IQZFileStorage> parent);

  std::string get_RootDirectory() override { return fRootDirectory; }
  // A different value disconnects the storage.
  void set_RootDirectory(std::string_view value) override;
  // The class name in the call selects the base implementation directly; an unqualified Connect()
  // would call this same function without end. Disconnect and TestConnection are written this way
  // for the same reason.
  void Connect() override { TQZCustomFileStorage::Connect(); }
  void Disconnect() override { TQZCustomFileStorage::Disconnect(); }
  void TestConnection() override { TQZCustomFileStorage::TestConnection(); }
  const std::string& AbsoluteRootDirectory() const noexcept { return fAbsoluteRootDirectory; }

 protected:
  // Replaces the override of TQZCustomChildFileStorage instead of adding to it, so the test for a
  // disconnected parent survives only if the inherited version is called.
  void BeforeConnect() override;
  void AfterConnect() override;
  std::string GetRootPath() override;
  // There is no separate current directory: relative paths start at the root. Where the root is
  // "/", "docs/a.txt" and "/docs/a.txt" name the same file.
  std::string GetCurrentDirectory() override { return GetRootPath(); }
  bool DoIsAbsolutePath(std::string_view path) override;
  bool DoTryGetAbsolutePath(std::string_view path, std::string& absolutePath) override;
  // Every path has to pass here before the parent sees it, since the parent knows nothing of this
  // root. Comparing plain text would not do: "/data/../etc" begins with "/data" but names "/etc",
  // hence the canonical form.
  bool ResolvePath(std::string_view path, int32_t purpose, std::string& target) override;
  // Takes the root off again: with the root "/data", the target "/data/docs/a.txt" becomes
  // "/docs/a.txt". A target outside the root has no path to return.
  bool TargetToPath(std::string_view target, std::string& path) override;
  // Listings describe links that lead out of the root by the link itself.
  Ref<IQZFileInfoEnumerator> DoGetFileInfos(const std::string& target,
                                            TQZFileInfoAttributes attributes) override;
  Ref<IQZFileInfoEnumerator> DoGetFileInfosEx(const std::string& target,
                                              const std::vector<std::string>& masks,
                                              TQZFileInfoAttributes attributes) override;
  Ref<IQZFileInfoEnumerator> DoGetDirectoryInfos(const std::string& target,
                                                 TQZFileInfoAttributes attributes) override;

 private:
  bool OwnNamespace();
  // Takes over the parent's listing of target and returns one fit for this root. It is needed
  // because the parent follows its own rules for links and cannot know which of them leave the
  // root; directoriesOnly marks a listing of folders.
  Ref<IQZFileInfoEnumerator> Confine(Ref<IQZFileInfoEnumerator> listing, const std::string& target,
                                     bool directoriesOnly);
  // The value as it was set, which get_RootDirectory returns unchanged; the absolute form is held
  // apart from it.
  std::string fRootDirectory;
  std::string fAbsoluteRootDirectory;
};

// Keeps the parent's namespace; relative paths are taken against CurrentDirectory.
class TQZCurrentDirectoryChildFileStorage : public TQZCustomChildFileStorage {
  QZ_CLASS(TQZCurrentDirectoryChildFileStorage, TQZCustomChildFileStorage)

 public:
  explicit TQZCurrentDirectoryChildFileStorage(Ref<IQZFileStorage> parent);
  const std::string& CurrentDirectory() const noexcept { return fCurrentDirectory; }
  // A different value disconnects the storage.
  void SetCurrentDirectory(std::string_view value);
  // Unlike SetCurrentDirectory it only stores the flag and leaves the connection as it is;
  // get_IsOwnCurrentDirectory shows the new value at once.
  void SetIsOwnCurrentDirectory(bool value) noexcept { fIsOwnCurrentDirectory = value; }

 protected:
  // Here too the inherited version must be called, or the check of the parent's connection is
  // lost.
  void BeforeConnect() override;
  // The default "/" would be wrong here, because the name space is the parent's: over a simple
  // root storage, for instance, the root path is the empty string.
  std::string GetRootPath() override;
  std::string GetCurrentDirectory() override { return fCurrentDirectory; }
  bool GetIsOwnCurrentDirectory() override { return fIsOwnCurrentDirectory; }
  bool DoIsAbsolutePath(std::string_view path) override;
  bool DoTryGetAbsolutePath(std::string_view path, std::string& absolutePath) override;
  // Relative paths must be completed before they go to the parent, which would otherwise take them
  // against its own current directory. With "/docs" set here, "a.txt" becomes "/docs/a.txt".
  bool ResolvePath(std::string_view path, int32_t purpose, std::string& target) override;
  // Paths and targets share one name space in this class, so no prefix has to be removed, unlike
  // in the root-directory child.
  bool TargetToPath(std::string_view target, std::string& path) override;

 private:
  std::string fCurrentDirectory;
  bool fIsOwnCurrentDirectory = false;
};

}  // namespace qz
