/*
 * Takes path text apart and joins or normalises it, creates uniquely named files, and serves a
 * replaceable storage to many threads. The pure path routines touch no disk; several rest on
 * LastOf, whose 1-based result doubles as the length of the text up to and including the
 * separator. The wrapper's forwarded calls pass through Call, which holds fLock shared while the
 * inner storage works, and SetStorage takes the same lock exclusively to swap fStorage. The
 * process-wide resolver is a separate atomic pointer; until one is installed, GetFileStorage
 * answers null.
 */
#include "storage/file_storage_common.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>

#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/text/date_periods.h"
#include "core/text/format.h"
#include "core/text/number_text.h"
#include "storage/local_files.h"

namespace qz {

namespace {

bool IsPathDelim(char c) noexcept { return c == '/' || c == '\\'; }
// The colon counts here but not in IsPathDelim: "c:x" splits into "c:" and "x", while splitting
// into components leaves "C:" whole.
bool IsNameDelim(char c) noexcept { return c == '/' || c == '\\' || c == ':'; }
// Stopping at name separators too keeps a folder's dot from being taken for the file's: in
// "dir.old/readme" the backward scan meets "/" first.
bool IsExtDelim(char c) noexcept { return c == '.' || IsNameDelim(c); }

// 1-based position of the last character of a class, 0 when none.
template <class Pred>
size_t LastOf(std::string_view s, Pred pred) noexcept {
  // Counting down from the size to 1 keeps the unsigned index from passing below zero; an empty
  // text falls straight through to 0.
  for (size_t i = s.size(); i > 0; --i)
    if (pred(s[i - 1])) return i;
  return 0;
}

// Holds indexes, not text, so a component has meaning only with the string it was cut from. Start
// equals End for an empty one.
struct TComponent {
  size_t Start, End;  // [Start, End) in the text; End is the separator's index or the length
};

// Components split at "/" and "\"; the text after the last separator is one more component.
std::vector<TComponent> Components(std::string_view s) {
  std::vector<TComponent> out;
  if (s.empty()) return out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsPathDelim(s[i])) {
      out.push_back({start, i});
      start = i + 1;
    }
  }
  // Runs even after a trailing separator, so n separators give n + 1 components: "/a/b/" becomes
  // "", "a", "b", "". ExtractRelativePath counts on that empty tail.
  out.push_back({start, s.size()});
  return out;
}

// Null means no resolver. Release on the exchange and acquire on the load make what a thread wrote
// before installing a resolver visible to the thread that calls it.
std::atomic<TQZFileStorageResolver> gResolver{nullptr};

uint32_t RandomBelowMaxInt() {
  // One engine for each thread, seeded on that thread's first call; a shared std::mt19937 would
  // need a lock.
  thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_int_distribution<uint32_t>(0, 2147483646u)(gen);
}

int32_t ThreadPart() { return static_cast<int32_t>(::syscall(SYS_gettid)); }

// Wraps instead of overflowing: 2147483647 + 1, added in 64 bits, is masked to 0. The result is
// never negative, so no minus sign gets into a file name.
int32_t Low31(int64_t v) { return static_cast<int32_t>(v & 0x7FFFFFFF); }

}  // namespace

// ---------------------------------------------------------------------------------------

std::string ExtractFilePath(std::string_view fileName) {
  return std::string(fileName.substr(0, LastOf(fileName, IsNameDelim)));
}

std::string ExtractFileDir(std::string_view fileName) {
  size_t p = LastOf(fileName, IsNameDelim);
  // Drops one trailing separator unless it is the whole path or follows another delimiter: "/x"
  // keeps "/", and "C:\" stays the drive's root instead of becoming "C:".
  if (p > 1 && IsPathDelim(fileName[p - 1]) && !IsNameDelim(fileName[p - 2])) --p;
  return std::string(fileName.substr(0, p));
}

std::string ExtractFileDrive(std::string_view s) {
  if (s.size() >= 2 && s[1] == ':') return std::string(s.substr(0, 2));
  if (s.size() >= 2 && IsPathDelim(s[0]) && IsPathDelim(s[1])) {
    // For "\\srv\share\a" the scan starts at the "s", passes the separator after "srv" and stops
    // at the one after "share", which the return then cuts off. "\\server\" runs to its last
    // character and loses that separator the same way.
    size_t i = 3;  // 1-based
    int delims = 0;
    while (i < s.size()) {
      if (IsPathDelim(s[i - 1]) && ++delims == 2) break;
      ++i;
    }
    // Needed for a text of just two separators, where i is 3 and the next line would read past the
    // end.
    if (i > s.size()) i = s.size();
    return std::string(s.substr(0, IsPathDelim(s[i - 1]) ? i - 1 : i));
  }
  return {};
}

std::string ExtractFileName(std::string_view fileName) {
  return std::string(fileName.substr(LastOf(fileName, IsNameDelim)));
}

std::string ExtractFileExt(std::string_view fileName) {
  // The dot belongs to the result, even alone: "file." gives ".". A name whose only dot comes
  // first is all extension, unlike in MatchesFileExtension.
  size_t p = LastOf(fileName, IsExtDelim);
  if (p > 0 && fileName[p - 1] == '.') return std::string(fileName.substr(p - 1));
  return {};
}

std::string ExtractRelativePath(std::string_view baseName, std::string_view destName) {
  std::string baseDrive = ExtractFileDrive(baseName), destDrive = ExtractFileDrive(destName);
  // No relative path leads from one drive or share to another, so the target comes back whole.
  if (!SameText(baseDrive, destDrive)) return std::string(destName);
  // What follows the last separator of baseName is taken for a file name and dropped, so a base
  // folder has to end with a separator.
  std::string source = ExtractFilePath(baseName).substr(baseDrive.size());
  std::string dest = ExtractFilePath(destName).substr(destDrive.size());
  std::vector<TComponent> sc = Components(source), dc = Components(dest);
  size_t i = 0;
  while (i < sc.size() && i < dc.size() &&
         SameText(std::string_view(source).substr(sc[i].Start, sc[i].End - sc[i].Start),
                  std::string_view(dest).substr(dc[i].Start, dc[i].End - dc[i].Start)))
    ++i;
  std::string result;
  // The source ends with an empty component, so counting from i + 1 gives one "../" for each
  // folder to leave. From "/a/b/x.txt" to "/a/c/d/y.txt" the components "" and "a" agree, i is 2,
  // and only index 3 counts: "../", then "c/", "d/" and "y.txt".
  if (i < sc.size())
    for (size_t k = i + 1; k < sc.size(); ++k) result += "../";
  if (i < dc.size()) {
    const TComponent& c = dc[i];
    // An empty tail adds nothing: from "/a/b/c/x" to "/a/y" the result is two steps up and the
    // name, "../../y".
    if (c.End > c.Start) {
      result.append(dest, c.Start, c.End - c.Start);
      result += '/';
    }
    // The rest is copied with its own separators; only the one after the first differing component
    // is rewritten as "/".
    if (c.End < dest.size()) result.append(dest, c.End + 1, std::string::npos);
  }
  result += ExtractFileName(destName);
  return result;
}

std::string IncludeTrailingSlash(std::string_view path) {
  if (!path.empty() && IsPathDelim(path.back())) return std::string(path);
  return std::string(path) + "/";
}

bool IsContainedRelativePath(std::string_view path) noexcept {
  // C functions end a name at NUL, so a name holding one would be tested here in full but used cut
  // short.
  if (path.find('\0') != std::string_view::npos) return false;
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return false;
  if (path.size() >= 2 && path[1] == ':') return false;  // a drive
  while (!path.empty()) {
    const size_t end = path.find_first_of("/\\");
    // Whole segments are compared, so "..a" and "b.." pass, while ".." is refused even where it
    // would stay inside, as in "a/../b".
    if (path.substr(0, end) == "..") return false;
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return true;
}

std::string NormalizePath(std::string_view path, bool keepFirstSegment) {
  size_t f = path.find('.');
  size_t s = LastOf(path, IsPathDelim);
  // f is 0-based and s 1-based, so f > s puts the first dot behind the first character of the last
  // segment, and no segment can be "." or "..". The path then comes back untouched, doubled
  // separators and backslashes included: "x//y.txt" has f 4 and s 3.
  if (f == std::string_view::npos || f + 1 > s + 1) return std::string(path);
  // The loop below drops empty segments, so leading separators are counted here and put back as
  // "/"; otherwise an absolute path would turn relative.
  size_t leading = 0;
  while (leading < path.size() && IsPathDelim(path[leading])) ++leading;
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = i;
    while (j < path.size() && !IsPathDelim(path[j])) ++j;
    std::string_view seg = path.substr(i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!out.empty() && out.back() != "..") {
        // A ".." that would remove the protected first segment vanishes: "C:\..\x" gives "C:/x".
        // Without protection the list can run empty, and the next ".." is kept: "/a/../../x" gives
        // "/../x".
        if (keepFirstSegment && out.size() == 1) continue;
        out.pop_back();
      } else {
        out.push_back(seg);
      }
      continue;
    }
    out.push_back(seg);
  }
  std::string result(leading, '/');
  for (size_t k = 0; k < out.size(); ++k) {
    if (k) result += '/';
    result += out[k];
  }
  // A bare drive gets its separator back, because "C:" means the drive's current folder and "C:/"
  // its root.
  if (out.size() == 1 && out[0].back() == ':') result += '/';
  return result;
}

std::string CombinePath(std::string_view directory, std::string_view name) {
  // IncludeTrailingSlash turns "" into "/", which would make a relative name absolute.
  if (directory.empty()) return std::string(name);
  return IncludeTrailingSlash(directory) + std::string(name);
}

// ---------------------------------------------------------------------------------------

bool FileExists(std::string_view path, IQZFileStorage* storage) {
  if (storage) return storage->FileExists(path);
  return LocalFileExists(std::string(path));
}

std::string ExtractFilePath(std::string_view path, IQZFileStorage* storage) {
  if (storage) return storage->ExtractFilePath(path);
  return ExtractFilePath(path);
}

// The storage must not be null here, unlike in the two routines above. Separators are changed only
// after the containment test, so a path refused by it keeps them as the storage wrote them.
bool TryGetStoragePath(std::string_view path, std::string& storagePath, IQZFileStorage* storage) {
  storagePath.clear();
  if (!storage->TryGetAbsolutePath(path, storagePath)) return false;
  std::string root = storage->get_RootPath();
  if (!storage->IsInDirectory(root, storagePath)) return false;
  for (char& c : storagePath)
    if (c == '\\') c = '/';
  return true;
}

void GetFileStorage(Ref<IQZFileStorage>& storage, IUnknown* context) {
  storage = nullptr;
  // The pointer is read once into r; testing and calling gResolver separately could meet a null
  // installed in between.
  if (TQZFileStorageResolver r = gResolver.load(std::memory_order_acquire)) r(storage, context);
}

TQZFileStorageResolver SetFileStorageResolver(TQZFileStorageResolver resolver) {
  // Another thread may have loaded the old resolver just before the exchange and still be running
  // it, so its code and data must outlive this call.
  return gResolver.exchange(resolver, std::memory_order_acq_rel);
}

Ref<IQZStream> CreateUniqueTimeStampedFile(IQZFileStorage* storage, std::string_view prefix,
                                           std::string_view suffix) {
  if (!storage) CreateParamNotInitializedError("Storage", "CreateUniqueTimeStampedFile")->Raise();
  // The time is taken once and shared by all attempts; only the numbers behind it change.
  std::string base = std::string(prefix) +
                     FormatDateTime("yyyy\"-\"mm\"-\"dd\"_\"hh\"-\"nn\"-\"ss\".\"zzz", Now());
  const int32_t thread = ThreadPart();
  int32_t n = Low31(static_cast<int64_t>(thread) + RandomBelowMaxInt());
  bool collision = false;
  std::string name = Format("%s_%d", {base, n}) + std::string(suffix);
  for (int32_t attempt = 0; attempt < UniqueFileAttempts; ++attempt) {
    // Merely skips names already taken. Another creator can still get in before the creation
    // below, so each branch detects a lost race itself.
    if (!storage->FileExists(name)) {
      std::string local;
      if (storage->TryGetLocalPath(name, local)) {
        // The storage names a local file: O_CREAT|O_EXCL decides the race, nothing is replaced.
        if (std::unique_ptr<TQZFileStream> s{CreateExclusiveFileStream(local)})
          return TQZInterfacedStreamAdapter::CreateIntf(s.release(), false, true);
        collision = true;  // created by another one since the existence test
      } else {
        try {
          return storage->CreateFile(name, sfmShareDenyWrite);
        } catch (...) {
          // With the name now present the failure counts as a lost race, and the next name is
          // tried. With the name still absent the cause lies elsewhere, and the error goes to the
          // caller.
          if (!storage->FileExists(name)) throw;
          collision = true;  // another creator won the race
        }
      }
    }
    n = Low31(static_cast<int64_t>(n) + 1);
    // collision is never reset, so one lost race gives all later names the third part. If number
    // 41 is taken, 42 follows; if 42 is lost in a race, the next name ends in 43 and a random
    // number.
    if (!collision) {
      name = Format("%s_%d", {base, n}) + std::string(suffix);
    } else {
      int32_t r = Low31(static_cast<int64_t>(thread) + RandomBelowMaxInt());
      name = Format("%s_%d_%d", {base, n, r}) + std::string(suffix);
    }
  }
  CreateErrorFmt("Failed to create file: %s", {name})->Raise();
  return nullptr;
}

bool MatchesFileExtension(std::string_view fileName, std::string_view extension) {
  if (extension == "*") return true;
  std::string_view name = fileName.substr(LastOf(fileName, IsNameDelim));
  size_t dot = name.rfind('.');
  // The extension excludes the dot, so an extension passed as ".txt" matches nothing. A leading
  // dot starts a name, not an extension, and "file." has an empty one.
  std::string_view ext =
      (dot == std::string_view::npos || dot == 0) ? std::string_view() : name.substr(dot + 1);
  return SameText(ext, extension);
}

bool MatchesAnyFileExtension(std::string_view fileName,
                             const std::vector<std::string>& extensions) {
  for (const std::string& e : extensions)
    if (MatchesFileExtension(fileName, e)) return true;
  return false;
}

// ---------------------------------------------------------------------------------------

void TQZWriterPreferringLock::lock() {
  std::unique_lock guard(fMutex);
  // Counted before waiting: this is what makes readers arriving from now on stand back in
  // lock_shared.
  ++fWritersWaiting;
  fWriterGo.wait(guard, [this] { return !fWriter && fReaders == 0; });
  --fWritersWaiting;
  fWriter = true;
}

void TQZWriterPreferringLock::unlock() {
  {
    std::lock_guard guard(fMutex);
    fWriter = false;
  }
  // Both groups are woken because either may be waiting. Readers test their condition again and go
  // back to sleep while a writer still waits.
  fWriterGo.notify_one();
  fReadersGo.notify_all();
}

void TQZWriterPreferringLock::lock_shared() {
  std::unique_lock guard(fMutex);
  // A thread that already holds the lock shared must not come here again: a writer waiting in
  // between would wait for its first hold, and the second would wait for that writer.
  fReadersGo.wait(guard, [this] { return !fWriter && fWritersWaiting == 0; });
  ++fReaders;
}

void TQZWriterPreferringLock::unlock_shared() {
  bool wake;
  {
    std::lock_guard guard(fMutex);
    // Only the last reader out can free a writer, so the others skip the wake-up.
    wake = --fReaders == 0 && fWritersWaiting > 0;
  }
  if (wake) fWriterGo.notify_one();
}

// ---------------------------------------------------------------------------------------

void TQZCustomFileStorageThreadSafeWrapper::GetStorage(Ref<IQZFileStorage>& storage) {
  std::shared_lock guard(fLock);
  // The caller uses its own reference without the lock, so SetStorage does not wait for that use.
  storage = fStorage;
}

void TQZCustomFileStorageThreadSafeWrapper::SetStorage(Ref<IQZFileStorage> storage) {
  // Declared outside the block to outlive the guard: if the storage's teardown called back into
  // this wrapper under the exclusive lock, the thread would wait for itself. SetStorage must not
  // be called from within a forwarded call either, since it would wait for that call's shared
  // hold.
  Ref<IQZFileStorage> old;
  {
    std::unique_lock guard(fLock);
    old = std::exchange(fStorage, std::move(storage));
  }
  // The previous storage is released outside the lock.
}

void TQZCustomFileStorageThreadSafeWrapper::DoDispose() {
  // Going through SetStorage makes disposal wait for running calls; later forwarded calls raise as
  // not connected.
  SetStorage(nullptr);
  TQZObject::DoDispose();
}

HRESULT TQZCustomFileStorageThreadSafeWrapper::DoQueryInterface(const TGUID& iid,
                                                                void** obj) noexcept {
  // The class implements the root interface for all wrappers, so a plain one has to deny it here.
  if (iid == IQZRootFileStorage::IID && !IsRootWrapper()) return E_NOINTERFACE;
  return TQZImplements::DoQueryInterface(iid, obj);
}

// The result is built before the guard is released. The return type is deduced, so this definition
// has to stand above the methods that use it.
template <class F>
auto TQZCustomFileStorageThreadSafeWrapper::Call(F&& f) {
  std::shared_lock guard(fLock);
  if (!fStorage) CreateSenderError(this, "File storage not connected")->Raise();
  return f(*fStorage);
}

// Forms a whole method body, return included. Pasting the call behind inner_ sends it to the inner
// storage and not back to the wrapper's method of the same name; capturing by reference lets out
// parameters reach the caller's variables.
#define QZ_FORWARD(expr) return Call([&](IQZFileStorage& inner_) { return inner_.expr; })

std::string TQZCustomFileStorageThreadSafeWrapper::ExtractFilePath(std::string_view n) {
  QZ_FORWARD(ExtractFilePath(n));
}
std::string TQZCustomFileStorageThreadSafeWrapper::ExtractFileDir(std::string_view n) {
  QZ_FORWARD(ExtractFileDir(n));
}
std::string TQZCustomFileStorageThreadSafeWrapper::ExtractFileDrive(std::string_view n) {
  QZ_FORWARD(ExtractFileDrive(n));
}
std::string TQZCustomFileStorageThreadSafeWrapper::ExtractFileName(std::string_view n) {
  QZ_FORWARD(ExtractFileName(n));
}
std::string TQZCustomFileStorageThreadSafeWrapper::ExtractFileExt(std::string_view n) {
  QZ_FORWARD(ExtractFileExt(n));
}
std::string TQZCustomFileStorageThreadSafeWrapper::ExtractRelativePath(std::string_view b,
                                                                       std::string_view d) {
  QZ_FORWARD(ExtractRelativePath(b, d));
}
bool TQZCustomFileStorageThreadSafeWrapper::get_Connected() {
  // Takes the lock itself because Call would raise without a storage, where this has to answer
  // false.
  std::shared_lock guard(fLock);
  return fStorage && fStorage->get_Connected();
}
Ref<IQZFileInfoList> TQZCustomFileStorageThreadSafeWrapper::get_FileInfoList() {
  QZ_FORWARD(get_FileInfoList());
}
std::string TQZCustomFileStorageThreadSafeWrapper::get_CurrentDirectory() {
  QZ_FORWARD(get_CurrentDirectory());
}
bool TQZCustomFileStorageThreadSafeWrapper::get_IsOwnCurrentDirectory() {
  QZ_FORWARD(get_IsOwnCurrentDirectory());
}
std::string TQZCustomFileStorageThreadSafeWrapper::get_RootPath() { QZ_FORWARD(get_RootPath()); }
bool TQZCustomFileStorageThreadSafeWrapper::TryGetAbsolutePath(std::string_view p, std::string& a) {
  QZ_FORWARD(TryGetAbsolutePath(p, a));
}
bool TQZCustomFileStorageThreadSafeWrapper::IsAbsolutePath(std::string_view p) {
  QZ_FORWARD(IsAbsolutePath(p));
}
bool TQZCustomFileStorageThreadSafeWrapper::FileExists(std::string_view p) {
  QZ_FORWARD(FileExists(p));
}
bool TQZCustomFileStorageThreadSafeWrapper::DirectoryExists(std::string_view p) {
  QZ_FORWARD(DirectoryExists(p));
}
Ref<IQZFileInfo> TQZCustomFileStorageThreadSafeWrapper::GetFileInfo(std::string_view p) {
  QZ_FORWARD(GetFileInfo(p));
}
bool TQZCustomFileStorageThreadSafeWrapper::GetFileTime(std::string_view p, TDateTime& t,
                                                        bool silent) {
  QZ_FORWARD(GetFileTime(p, t, silent));
}
bool TQZCustomFileStorageThreadSafeWrapper::GetFileTimeUTC(std::string_view p, TDateTime& t,
                                                           bool silent) {
  QZ_FORWARD(GetFileTimeUTC(p, t, silent));
}
bool TQZCustomFileStorageThreadSafeWrapper::GetFileCreationTime(std::string_view p, TDateTime& t,
                                                                bool silent) {
  QZ_FORWARD(GetFileCreationTime(p, t, silent));
}
bool TQZCustomFileStorageThreadSafeWrapper::GetFileCreationTimeUTC(std::string_view p, TDateTime& t,
                                                                   bool silent) {
  QZ_FORWARD(GetFileCreationTimeUTC(p, t, silent));
}
Ref<IQZDirectoryInfo> TQZCustomFileStorageThreadSafeWrapper::GetDirectoryInfo(std::string_view p) {
  QZ_FORWARD(GetDirectoryInfo(p));
}
// The lock covers only the creation. The returned stream is used without it, so SetStorage may
// replace the storage while the stream is still open.
Ref<IQZStream> TQZCustomFileStorageThreadSafeWrapper::CreateFile(std::string_view p,
                                                                 TQZShareFileMode share) {
  QZ_FORWARD(CreateFile(p, share));
}
Ref<IQZStream> TQZCustomFileStorageThreadSafeWrapper::OpenFile(std::string_view p,
                                                               TQZFileOpenMode mode,
                                                               TQZShareFileMode share) {
  QZ_FORWARD(OpenFile(p, mode, share));
}
bool TQZCustomFileStorageThreadSafeWrapper::CreateDirectory(std::string_view p) {
  QZ_FORWARD(CreateDirectory(p));
}
bool TQZCustomFileStorageThreadSafeWrapper::ForceDirectories(std::string_view p) {
  QZ_FORWARD(ForceDirectories(p));
}
bool TQZCustomFileStorageThreadSafeWrapper::DeleteFile(std::string_view p, bool clear,
                                                       bool silent) {
  QZ_FORWARD(DeleteFile(p, clear, silent));
}
bool TQZCustomFileStorageThreadSafeWrapper::RenameFile(std::string_view o, std::string_view n,
                                                       bool silent) {
  QZ_FORWARD(RenameFile(o, n, silent));
}
bool TQZCustomFileStorageThreadSafeWrapper::CopyFile(std::string_view s, std::string_view t,
                                                     bool overwrite, bool silent) {
  QZ_FORWARD(CopyFile(s, t, overwrite, silent));
}
bool TQZCustomFileStorageThreadSafeWrapper::CopyDirectory(std::string_view s, std::string_view t,
                                                          bool overwrite, bool silent) {
  QZ_FORWARD(CopyDirectory(s, t, overwrite, silent));
}
bool TQZCustomFileStorageThreadSafeWrapper::RemoveDirectory(std::string_view p, bool recursive,
                                                            bool clear, bool silent) {
  QZ_FORWARD(RemoveDirectory(p, recursive, clear, silent));
}
bool TQZCustomFileStorageThreadSafeWrapper::MoveFile(std::string_view s, std::string_view t,
                                                     bool overwrite, bool silent) {
  QZ_FORWARD(MoveFile(s, t, overwrite, silent));
}
bool TQZCustomFileStorageThreadSafeWrapper::MoveDirectory(std::string_view s, std::string_view t,
                                                          bool overwrite, bool silent) {
  QZ_FORWARD(MoveDirectory(s, t, overwrite, silent));
}
std::string TQZCustomFileStorageThreadSafeWrapper::CreateBackupFile(std::string_view p) {
  QZ_FORWARD(CreateBackupFile(p));
}
bool TQZCustomFileStorageThreadSafeWrapper::RestoreBackupFile(std::string_view p,
                                                              std::string_view b) {
  QZ_FORWARD(RestoreBackupFile(p, b));
}
bool TQZCustomFileStorageThreadSafeWrapper::SetFileAttributes(std::string_view p,
                                                              TQZFileInfoAttributes a) {
  QZ_FORWARD(SetFileAttributes(p, a));
}
void TQZCustomFileStorageThreadSafeWrapper::SetFileDate(std::string_view p, int64_t ms) {
  QZ_FORWARD(SetFileDate(p, ms));
}
bool TQZCustomFileStorageThreadSafeWrapper::IsInDirectory(std::string_view d, std::string_view p) {
  QZ_FORWARD(IsInDirectory(d, p));
}
bool TQZCustomFileStorageThreadSafeWrapper::TryGetLocalPath(std::string_view p, std::string& l) {
  QZ_FORWARD(TryGetLocalPath(p, l));
}
bool TQZCustomFileStorageThreadSafeWrapper::ContainsLocalPath(std::string_view l) {
  QZ_FORWARD(ContainsLocalPath(l));
}
bool TQZCustomFileStorageThreadSafeWrapper::TryGetPathFromLocal(std::string_view l,
                                                                std::string& p) {
  QZ_FORWARD(TryGetPathFromLocal(l, p));
}

#undef QZ_FORWARD

std::vector<std::string> TQZCustomFileStorageThreadSafeWrapper::GetMountedDirectories() {
  // Bypasses Call so that a missing storage, like one that does not offer the interface, gives an
  // empty list instead of an error.
  std::shared_lock guard(fLock);
  if (fStorage)
    if (Ref<IQZMountedDirectoriesInfo> m = fStorage.As<IQZMountedDirectoriesInfo>())
      return m->GetMountedDirectories();
  return {};
}

}  // namespace qz
