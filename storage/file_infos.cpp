/*
 * Lists folders with opendir and readdir, and describes each entry by name, size, attributes and
 * local modification time. The basic enumerator keeps one current entry, and the single info
 * object it hands out is a live view of it, so its values change with the next MoveNext. A
 * confined enumerator wraps another one and replaces links that lead out of its root by a
 * description of the link itself. An items list drains an enumerator into independent copies,
 * which stay valid when the enumeration moves on. Times that cannot be determined are NaN
 * throughout.
 */
#include "storage/file_infos.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/errors/except_utils.h"
#include "core/text/date_periods.h"
#include "storage/file_mask.h"
#include "storage/file_storage_common.h"
#include "storage/local_files.h"

namespace qz {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A failed conversion and a result of exactly 0 both become NaN, so callers test one value with
// isnan. Nothing is thrown, which lets a listing go on past a file with an odd timestamp.
TDateTime LocalTimeOf(const struct stat& st) noexcept {
  try {
    TDateTime t = UnixMsToDateTime(
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, false);
    return t == 0 ? kNaN : t;
  } catch (...) {
    return kNaN;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------

std::string TQZCurrentFileInfo::get_FileName() {
  // The acquire load pairs with the release store in DoDispose. Once that has cleared the pointer,
  // the getters answer with empty values instead of touching the enumerator.
  TQZFileInfoEnumerator* e = fEnumerator.load(std::memory_order_acquire);
  return e ? e->Entry().Name : std::string();
}
int64_t TQZCurrentFileInfo::get_Size() {
  TQZFileInfoEnumerator* e = fEnumerator.load(std::memory_order_acquire);
  return e ? e->Entry().Size : 0;
}
TQZFileInfoAttributes TQZCurrentFileInfo::get_Attributes() {
  TQZFileInfoEnumerator* e = fEnumerator.load(std::memory_order_acquire);
  return e ? e->Entry().Attributes : fiaNone;
}
TDateTime TQZCurrentFileInfo::get_Time() {
  TQZFileInfoEnumerator* e = fEnumerator.load(std::memory_order_acquire);
  // A blank entry, as left by Reset or by the end of the listing, has no name and therefore no
  // time.
  if (!e || e->Entry().Name.empty() || !e->Entry().HasTime) return kNaN;
  return e->Entry().Time;
}
void TQZCurrentFileInfo::DoDispose() {
  fEnumerator.store(nullptr, std::memory_order_release);
  TQZCustomContainedObject::DoDispose();
}

// ---------------------------------------------------------------------------------------

void TQZFileInfoEnumerator::Close() noexcept {
  // Clearing the handle makes repeated calls harmless: MoveNext, Reset and DoDispose all call
  // this, whether or not a folder is open.
  if (fSearch) {
    ::closedir(fSearch);
    fSearch = nullptr;
  }
}

void TQZFileInfoEnumerator::DoDispose() {
  Close();
  fActive = false;
  fLastResult = 18;
  if (TQZCurrentFileInfo* c = fCurrent.exchange(nullptr)) c->Free();
  TQZCustomInterfacedObject::DoDispose();
}

// Advances to the next entry that passes the filters and stores it in fEntry. Returns 0 when one
// was found, 18 at the end of the folder and 2 when no folder is open; read errors are raised.
int32_t TQZFileInfoEnumerator::Step() {
  if (!fSearch) return 2;
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end. Only
    // a cleared errno tells the two apart.
    errno = 0;
    dirent* d = ::readdir(fSearch);
    if (!d) {
      if (errno != 0) RaiseOSError(errno);
      return 18;
    }
    const char* name = d->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // The temporary file of a rewrite in progress (or left by a crash) is no entry.
    if (IsTemporaryFileName(name)) continue;
    std::string full = CombinePath(fDirectory, name);
    struct stat st {};
    // Dangling links and special files count as system entries: never listed.
    if (::stat(full.c_str(), &st) != 0 || IsSystemEntry(st)) continue;
    TQZFileInfoAttributes attrs = TQZFileInfoAttributes::FromBits(AttributesFromStat(st, name));
    if (attrs.Contains(fiaHidden) && !fAttributes.Contains(fiaHidden)) continue;
    bool isDir = attrs.Contains(fiaDirectory);
    // Directories need fiaDirectory in fAttributes even when fDirectoriesOnly is set; without it
    // that combination lists nothing.
    if (isDir && !fAttributes.Contains(fiaDirectory)) continue;
    // The pattern ignores case and applies to directory names as well as to files.
    if (!fPattern.empty() && fPattern != "*" &&
        ::fnmatch(fPattern.c_str(), name, FNM_CASEFOLD) != 0)
      continue;
    if (fDirectoriesOnly && !isDir) continue;
    // Filled only when there are several masks; a single mask has already been applied as
    // fPattern.
    if (fMaskExtensions.size() >= 2 && !MatchesAnyFileExtension(name, fMaskExtensions)) continue;
    fEntry.Name = name;
    fEntry.Size = isDir ? 0 : static_cast<int64_t>(st.st_size);
    fEntry.Attributes = attrs;
    fEntry.Time = LocalTimeOf(st);
    fEntry.HasTime = !std::isnan(fEntry.Time);
    return 0;
  }
}

bool TQZFileInfoEnumerator::MoveNext() {
  if (IsDisposed()) return false;
  // The folder is opened on the first call after construction or Reset, and the masks are read at
  // that moment.
  if (!fActive) {
    fMaskExtensions.clear();
    if (fMasks.size() == 1) {
      // fnmatch would demand a dot for "*.*" and so drop a name like "README"; "*" lets it
      // through.
      fPattern = fMasks[0] == "*.*" ? "*" : fMasks[0];
    } else {
      fPattern = "*";
      // Several masks cannot go into one pattern, so everything matches here and Step compares
      // extensions. With no masks the list stays empty and nothing is filtered by name.
      for (const std::string& m : fMasks) fMaskExtensions.push_back(MaskToExtension(m));
    }
    Close();
    fSearch = ::opendir(fDirectory.c_str());
    // Set before the result is checked: after a failed open, later calls get 2 from Step and do
    // not try the folder again until Reset.
    fActive = true;
    if (!fSearch) {
      // A missing folder ends the listing quietly; anything else is an error.
      if (errno != ENOENT && errno != ENOTDIR) RaiseOSError(errno);
      fLastResult = 2;
      fEntry = TEntry{};
      return false;
    }
  }
  fLastResult = Step();
  if (fLastResult != 0) fEntry = TEntry{};
  return fLastResult == 0;
}

void TQZFileInfoEnumerator::Reset() {
  if (fActive) {
    Close();
    fActive = false;
  }
  fLastResult = 0;
  fEntry = TEntry{};
}

// Creates the shared current object on first use without a lock. Threads may race to build one,
// but only the first is published.
TQZCurrentFileInfo* TQZFileInfoEnumerator::CurrentObject() {
  TQZCurrentFileInfo* c = fCurrent.load(std::memory_order_acquire);
  if (c) return c;
  TQZCurrentFileInfo* fresh =
      New<TQZCurrentFileInfo>(static_cast<IQZFileInfoEnumerator*>(this), this);
  // On failure the exchange writes the pointer already published into c, which is then the one to
  // return.
  if (fCurrent.compare_exchange_strong(c, fresh, std::memory_order_acq_rel)) return fresh;
  fresh->Free();  // another thread published one first
  return c;
}

Ref<IQZFileInfo> TQZFileInfoEnumerator::get_CurrentInfo() {
  // Any result other than 0 means there is no current entry.
  if (fLastResult != 0 || IsDisposed()) return nullptr;
  return Ref<IQZFileInfo>(static_cast<IQZFileInfo*>(CurrentObject()));
}

Ref<IUnknown> TQZFileInfoEnumerator::get_Current() {
  Ref<IQZFileInfo> info = get_CurrentInfo();
  return Ref<IUnknown>(info.get());
}

// ---------------------------------------------------------------------------------------

TQZPersistFileInfo::TQZPersistFileInfo(IQZFileInfo& info)
    : fSize(info.get_Size()),
      fTime(info.get_Time()),
      fFileName(info.get_FileName()),
      fAttributes(info.get_Attributes()) {}

Ref<IQZFileInfo> TQZConfinedFileInfoEnumerator::get_CurrentInfo() {
  if (IsDisposed() || !fInner) return nullptr;
  if (fLinkEntry) return fLinkEntry;
  return fInner->get_CurrentInfo();
}

Ref<IUnknown> TQZConfinedFileInfoEnumerator::get_Current() {
  Ref<IQZFileInfo> info = get_CurrentInfo();
  return Ref<IUnknown>(info.get());
}

// Skips or replaces entries of the inner enumerator; fLinkEntry is set only while the current
// entry is a link leading out of fRoot.
bool TQZConfinedFileInfoEnumerator::MoveNext() {
  fLinkEntry = nullptr;
  if (IsDisposed() || !fInner) return false;
  while (fInner->MoveNext()) {
    Ref<IQZFileInfo> current = fInner->get_CurrentInfo();
    if (!current) return false;
    std::string name = current->get_FileName();
    std::string full = CombinePath(fDirectory, name);
    struct stat ls {};
    // lstat looks at the link, not its target. The path is resolved against fRoot only for
    // symbolic links; other entries keep the inner enumerator's description.
    if (::lstat(full.c_str(), &ls) != 0 || !S_ISLNK(ls.st_mode) || IsSubPathCanonical(fRoot, full))
      return true;
    // A link leading out of the root: its target is neither described nor listed.
    if (fDirectoriesOnly) continue;
    // Size, attributes and time come from the lstat result, so they describe the link.
    Ref<TQZPersistFileInfo> link = Make<TQZPersistFileInfo>(
        name, static_cast<int64_t>(ls.st_size),
        TQZFileInfoAttributes::FromBits(AttributesFromStat(ls, name)), LocalTimeOf(ls));
    fLinkEntry = Ref<IQZFileInfo>(static_cast<IQZFileInfo*>(link.get()));
    return true;
  }
  return false;
}

void TQZConfinedFileInfoEnumerator::Reset() {
  fLinkEntry = nullptr;
  if (fInner && !IsDisposed()) fInner->Reset();
}

void TQZConfinedFileInfoEnumerator::DoDispose() {
  fLinkEntry = nullptr;
  fInner = nullptr;
  TQZCustomInterfacedObject::DoDispose();
}

// ---------------------------------------------------------------------------------------

TQZExternalFileInfo::TQZExternalFileInfo(const std::string& fileName) : fFileName(fileName) {
  struct stat st {};
  // stat follows links, so a link is described by its target. A missing file raises an error from
  // the constructor.
  if (::stat(fileName.c_str(), &st) != 0) RaiseOSError(errno);
  fSize = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
  fAttributes = TQZFileInfoAttributes::FromBits(AttributesFromStat(st, fileName));
  fTime = LocalTimeOf(st);
}

HRESULT TQZExternalFileInfo::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // The directory interface is refused for plain files, so querying for it tells the two kinds
  // apart.
  if (iid == IQZDirectoryInfo::IID && !IsDirectoryInfo()) {
    return E_NOINTERFACE;
  }
  return TQZImplements::DoQueryInterface(iid, obj);
}

TDateTime TQZDriveInfo::get_Time() { return kNaN; }

// ---------------------------------------------------------------------------------------

bool TQZDriveInfoEnumerator::MoveNext() {
  // The list holds just "/": the first call moves to index 0 and returns true, the second moves to
  // 1 and returns false, and the index then stays there.
  if (!fStarted) {
    fDrives.assign({"/"});
    fIndex = 0;
    fStarted = true;
  } else if (fIndex < static_cast<int32_t>(fDrives.size())) {
    ++fIndex;
  }
  return fIndex < static_cast<int32_t>(fDrives.size());
}

Ref<IQZFileInfo> TQZDriveInfoEnumerator::get_CurrentInfo() {
  if (!fStarted || fIndex < 0 || fIndex >= static_cast<int32_t>(fDrives.size())) return nullptr;
  Ref<TQZDriveInfo> d = Make<TQZDriveInfo>(fDrives[static_cast<size_t>(fIndex)]);
  return Ref<IQZFileInfo>(static_cast<IQZFileInfo*>(d.get()));
}

Ref<IUnknown> TQZDriveInfoEnumerator::get_Current() {
  Ref<IQZFileInfo> info = get_CurrentInfo();
  return Ref<IUnknown>(info.get());
}

// ---------------------------------------------------------------------------------------

TQZFileInfoItems::TQZFileInfoItems(Ref<IQZFileInfoEnumerator> enumerator, bool fill,
                                   const std::function<void()>& step)
    : fEnumerator(std::move(enumerator)) {
  if (!fill || !fEnumerator) return;
  // Starts from the beginning even if the caller had already advanced the enumerator.
  fEnumerator->Reset();
  while (fEnumerator->MoveNext()) {
    Ref<IQZFileInfo> current = fEnumerator->get_CurrentInfo();
    if (!current) break;
    // A copy is needed because the enumerator may hand out the same live object for each entry.
    Ref<TQZPersistFileInfo> copy = Make<TQZPersistFileInfo>(*current);
    fItems.emplace_back(static_cast<IQZFileInfo*>(copy.get()));
    // Runs after each stored item; an exception thrown here abandons the construction.
    if (step) step();
  }
}

HRESULT TQZFileInfoItems::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  if (iid == IQZDirectoryInfoItems::IID && !IsDirectoryItems()) {
    return E_NOINTERFACE;
  }
  return TQZImplements::DoQueryInterface(iid, obj);
}

Ref<IQZFileInfo> TQZFileInfoItems::getFileInfo(int32_t index) {
  // The cast turns a negative index into a huge one, -1 into 4294967295, so one comparison covers
  // both ends.
  if (static_cast<uint32_t>(index) >= fItems.size())
    CreateIndexError(this, "Items", index, 0, get_Count() - 1)->Raise();
  return fItems[static_cast<size_t>(index)];
}

Ref<IUnknown> TQZFileInfoItems::getItem(int32_t index) {
  Ref<IQZFileInfo> info = getFileInfo(index);
  return Ref<IUnknown>(info.get());
}

Ref<IQZDirectoryInfo> TQZFileInfoItems::getDirectoryInfo(int32_t index) {
  Ref<IQZFileInfo> info = getFileInfo(index);
  Ref<IQZDirectoryInfo> dir = info.As<IQZDirectoryInfo>();
  if (!dir)
    CreateSenderErrorFmt(this, "%s interface not supported by object", {"IQZDirectoryInfo"})
        ->Raise();
  return dir;
}

void TQZFileInfoItems::DoDispose() {
  // The list is emptied before its items are disposed, so code reached from their disposal finds
  // no half-disposed items here.
  std::vector<Ref<IQZFileInfo>> items = std::move(fItems);
  fItems.clear();
  for (const Ref<IQZFileInfo>& item : items) {
    try {
      DisposeObject(item.get(), false);
    } catch (...) {
    }
  }
  fEnumerator = nullptr;
  TQZCustomInterfacedObject::DoDispose();
}

}  // namespace qz
