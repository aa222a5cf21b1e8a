// What every storage shares about paths: the pure path routines behind IQZPathUtils, dot-segment
// normalisation and joining, the URI form of storage paths, the routines that work on a path
// with an optional storage (existence, directory part, mapping into a storage, the process-wide
// storage resolver, unique time-stamped files, extension matching), and the thread-safe
// wrappers that put a replaceable storage behind one stable reference.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/format.h"
#include "storage/file_storage_intf.h"

namespace qz {

// A path a caller may not use (outside what it may reach, or not a path of the storage).
inline constexpr TQZMessage<1> SInvalidFilePath = "Invalid file path: \"%s\"";

// The prefix of a storage path in URI form: "/$filestorage" + the storage's absolute path.
inline constexpr std::string_view FileStorageUriPrefix = "/$filestorage";

// ---------------------------------------------------------------------------------------
// Pure path routines ("/" and "\" separate; ":" ends a drive; "\\srv\share" is a UNC name).

std::string ExtractFilePath(std::string_view fileName);
std::string ExtractFileDir(std::string_view fileName);
std::string ExtractFileDrive(std::string_view fileName);
std::string ExtractFileName(std::string_view fileName);
std::string ExtractFileExt(std::string_view fileName);
std::string ExtractRelativePath(std::string_view baseName, std::string_view destName);
// Path unchanged when it ends with a separator, else Path + "/"; "" gives "/".
std::string IncludeTrailingSlash(std::string_view path);
// Resolves "." and ".." segments; a ".." with nothing to cancel stays at the front.
std::string NormalizePath(std::string_view path, bool keepFirstSegment);
// True for a name that stays inside the folder it is taken in: relative (no leading "/" or
// "\", no drive "C:"), without a ".." segment and without NUL. The empty name is the folder.
bool IsContainedRelativePath(std::string_view path) noexcept;
std::string CombinePath(std::string_view directory, std::string_view name);

// ---------------------------------------------------------------------------------------
// Routines on a path and an optional storage.

// Storage.FileExists; without a storage, the local test (following links).
bool FileExists(std::string_view path, IQZFileStorage* storage);
std::string ExtractFilePath(std::string_view path, IQZFileStorage* storage);
// The path in the storage's own namespace with "/" separators; false (StoragePath holds the
// storage's absolute form) when it lies outside the storage's root.
bool TryGetStoragePath(std::string_view path, std::string& storagePath, IQZFileStorage* storage);

// The process-wide hook that answers the storage of the package holding a context object.
using TQZFileStorageResolver = void (*)(Ref<IQZFileStorage>& storage, IUnknown* context);
// Nil storage when no resolver is installed.
void GetFileStorage(Ref<IQZFileStorage>& storage, IUnknown* context);
// Installs resolver; returns the one installed before.
TQZFileStorageResolver SetFileStorageResolver(TQZFileStorageResolver resolver);

// Creates a new file named Prefix + "yyyy-mm-dd_hh-nn-ss.zzz" + "_" + a number + Suffix and
// returns its stream. Taken names are skipped by counting the number upward; after losing a
// creation race the names get a third, random part. Never opens an existing file; gives up
// after 1000 names with "Failed to create file: %s".
Ref<IQZStream> CreateUniqueTimeStampedFile(IQZFileStorage* storage, std::string_view prefix,
                                           std::string_view suffix);
inline constexpr int32_t UniqueFileAttempts = 1000;

// Extension "*" matches everything; otherwise the name's extension (ASCII case ignored), so an
// empty extension matches names without one.
bool MatchesFileExtension(std::string_view fileName, std::string_view extension);
bool MatchesAnyFileExtension(std::string_view fileName, const std::vector<std::string>& extensions);

// ---------------------------------------------------------------------------------------
// Thread-safe wrappers. Every call holds the lock shared for its whole duration; SetStorage
// takes it exclusively, so it waits for the calls running through the wrapper (calls that
// start while it waits wait behind it). Without an
// inner storage every call raises "File storage not connected" (get_Connected answers false,
// GetMountedDirectories an empty list).

// A reader/writer lock that lets a waiting writer in before readers that arrive after it, so a
// steady stream of calls cannot hold SetStorage off for ever. Not re-entrant.
class TQZWriterPreferringLock {
 public:
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

 private:
  std::mutex fMutex;
  std::condition_variable fReadersGo, fWriterGo;
  int32_t fReaders = 0, fWritersWaiting = 0;
  bool fWriter = false;
};

class TQZCustomFileStorageThreadSafeWrapper
    : public TQZImplements<TQZObject, IQZRootFileStorage, IQZMountedDirectoriesInfo> {
  QZ_CLASS(TQZCustomFileStorageThreadSafeWrapper, TQZObject)

 public:
  void GetStorage(Ref<IQZFileStorage>& storage);
  void SetStorage(Ref<IQZFileStorage> storage);

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 public:
  // IQZPathUtils
  std::string ExtractFilePath(std::string_view fileName) override;
  std::string ExtractFileDir(std::string_view fileName) override;
  std::string ExtractFileDrive(std::string_view fileName) override;
  std::string ExtractFileName(std::string_view fileName) override;
  std::string ExtractFileExt(std::string_view fileName) override;
  std::string ExtractRelativePath(std::string_view baseName, std::string_view destName) override;
  // IQZFileStorage
  bool get_Connected() override;
  Ref<IQZFileInfoList> get_FileInfoList() override;
  std::string get_CurrentDirectory() override;
  bool get_IsOwnCurrentDirectory() override;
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
  bool DeleteFile(std::string_view path, bool clearAttributes = true, bool silent = false) override;
  bool RenameFile(std::string_view oldPath, std::string_view newPath, bool silent = false) override;
  bool CopyFile(std::string_view source, std::string_view target, bool overwrite,
                bool silent = false) override;
  bool CopyDirectory(std::string_view source, std::string_view target, bool overwrite,
                     bool silent = false) override;
  bool RemoveDirectory(std::string_view path, bool recursive = false, bool clearAttributes = true,
                       bool silent = false) override;
  bool MoveFile(std::string_view source, std::string_view target, bool overwrite,
                bool silent = false) override;
  bool MoveDirectory(std::string_view source, std::string_view target, bool overwrite,
                     bool silent = false) override;
  std::string CreateBackupFile(std::string_view path) override;
  bool RestoreBackupFile(std::string_view path, std::string_view backupPath) override;
  bool SetFileAttributes(std::string_view path, TQZFileInfoAttributes attributes) override;
  void SetFileDate(std::string_view path, int64_t unixMs) override;
  bool IsInDirectory(std::string_view directory, std::string_view path) override;
  bool TryGetLocalPath(std::string_view path, std::string& localPath) override;
  bool ContainsLocalPath(std::string_view localPath) override;
  bool TryGetPathFromLocal(std::string_view localPath, std::string& path) override;
  // IQZMountedDirectoriesInfo
  std::vector<std::string> GetMountedDirectories() override;

 protected:
  // Whether the wrapper answers IQZRootFileStorage.
  virtual bool IsRootWrapper() const noexcept { return false; }
  void DoDispose() override;

 private:
  template <class F>
  auto Call(F&& f);
  Ref<IQZFileStorage> fStorage;
  TQZWriterPreferringLock fLock;
};

class TQZFileStorageThreadSafeWrapper : public TQZCustomFileStorageThreadSafeWrapper {
  QZ_CLASS(TQZFileStorageThreadSafeWrapper, TQZCustomFileStorageThreadSafeWrapper)
};

// Publishes the server's work-folder storage: also answers IQZRootFileStorage.
class TQZRootFileStorageThreadSafeWrapper : public TQZCustomFileStorageThreadSafeWrapper {
  QZ_CLASS(TQZRootFileStorageThreadSafeWrapper, TQZCustomFileStorageThreadSafeWrapper)

 protected:
  bool IsRootWrapper() const noexcept override { return true; }
};

}  // namespace qz
