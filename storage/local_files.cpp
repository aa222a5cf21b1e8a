/*
 * Path questions are answered in two stages: the text is made absolute and normalised first, then
 * resolved against the disk, and containment is decided by comparing the components of two
 * resolved paths. Existence, attribute and time functions rest on stat or statx data and are
 * noexcept, so a failure shows in the result instead of being raised. The copy, move, delete and
 * backup functions only choose the rules and forward to the shared platform routines. No state is
 * kept between calls apart from errno.
 */
#include "storage/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/platform/file_system.h"
#include "core/text/date_periods.h"

namespace qz {

namespace {

// Empty components are dropped, so "/a//b/" gives "a" and "b", and "/" gives none. The views point
// into the caller's text, which must outlive them unchanged.
std::vector<std::string_view> SplitComponents(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// The size check keeps the root: "/" stays "/" instead of becoming empty.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

// The code is handed over through errno because CreateLastOSError takes no argument. The abort
// keeps the [[noreturn]] promise should Raise ever return.
void RaiseOSError(int code) {
  errno = code;
  CreateLastOSError()->Raise();
  std::abort();  // not reached
}

bool IsRelativeLocalPath(std::string_view path) noexcept {
  return path.empty() || (path[0] != '/' && path[0] != '\\');
}

// Example: with current folder /w, "a/../b//c/" becomes "/w/a/../b//c/" and then "/w/b/c/". An
// empty path stays empty and does not turn into the current folder.
std::string ExpandFileName(std::string_view path) {
  if (path.empty()) return {};
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p[0] != '/') {
    char cwd[PATH_MAX];
    std::string base = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    p = base + "/" + p;
  }
  bool trailing = p.size() > 1 && p.back() == '/';
  // These views refer to p, so p must not be modified from here on.
  std::vector<std::string_view> out;
  for (std::string_view part : SplitComponents(p)) {
    if (part == ".") continue;
    if (part == "..") {
      // At the root there is nothing left to pop, so "/../a" gives "/a".
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(part);
  }
  std::string result;
  for (std::string_view part : out) {
    result += '/';
    result += part;
  }
  if (result.empty()) return "/";
  if (trailing) result += '/';
  return result;
}

// ".." is already gone before realpath runs, so "link/.." means the folder that holds the link,
// not the parent of its target.
std::string CanonicalPath(std::string_view path) {
  std::string expanded = WithoutTrailingSlash(ExpandFileName(path));
  std::vector<std::string_view> parts = SplitComponents(expanded);
  // The longest existing prefix is resolved by the system; the rest is appended as it is.
  for (size_t keep = parts.size() + 1; keep-- > 0;) {
    std::string prefix = "/";
    // With keep at 0 the prefix is plain "/", the last candidate tried. For /a/b/new where only
    // /a/b exists, "/a/b/new" fails, "/a/b" resolves, and "new" is appended below.
    for (size_t i = 0; i < keep; ++i) prefix += std::string(parts[i]) + (i + 1 < keep ? "/" : "");
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(prefix.c_str(), nullptr),
                                                     &std::free);
    if (!real) continue;
    std::string result = real.get();
    for (size_t i = keep; i < parts.size(); ++i) {
      if (result.back() != '/') result += '/';
      result += parts[i];
    }
    return result;
  }
  return expanded;
}

// Comparing whole components keeps "/database" out of "/data", which a plain text prefix test
// would let in. The root has no components and therefore contains every non-empty path.
bool IsSubPathCanonical(std::string_view directory, std::string_view path) {
  if (directory.empty()) return true;
  if (path.empty()) return false;
  // Both strings need names here, since the component views point into them.
  std::string dir = CanonicalPath(directory);
  std::string target = CanonicalPath(path);
  std::vector<std::string_view> a = SplitComponents(dir);
  std::vector<std::string_view> b = SplitComponents(target);
  if (b.size() < a.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

bool LocalFileExists(const std::string& path) noexcept {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool LocalDirectoryExists(const std::string& path) noexcept {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Example: a folder "/x/.cfg/" with mode 0555 gives 1 + 2 + 4 = 7. Trailing slashes go first, as
// the last component would otherwise be empty and the leading dot missed.
uint8_t AttributesFromStat(const struct stat& st, std::string_view name) noexcept {
  uint8_t a = 0;
  if ((st.st_mode & 0222) == 0) a |= 1;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  size_t p = name.rfind('/');
  if (p != std::string_view::npos) name.remove_prefix(p + 1);
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= 2;
  if (S_ISDIR(st.st_mode)) a |= 4;
  return a;
}

bool IsSystemEntry(const struct stat& st) noexcept {
  return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// Setting the bit turns 0664 into 0444; clearing it then gives 0644, because only the owner's
// write bit comes back. A file with any write bit already counts as writable and keeps its mode.
bool SetLocalAttributes(const std::string& path, uint8_t attributes) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  if (attributes & 1) {
    mode &= ~static_cast<mode_t>(0222);
  } else if ((mode & 0222) == 0) {
    mode |= S_IWUSR;
  }
  // An unchanged mode succeeds without chmod, which could be refused to a caller who does not own
  // the file.
  if (mode == (st.st_mode & 07777)) return true;
  return ::chmod(path.c_str(), mode) == 0;
}

namespace {
// Nanoseconds are cut to whole milliseconds: 5 s and 250999999 ns give 5250.
TDateTime TimespecToDateTime(int64_t sec, int64_t nsec, bool utc) {
  return UnixMsToDateTime(sec * 1000 + nsec / 1000000, utc);
}
}  // namespace

bool GetFileLastWriteTime(const std::string& path, TDateTime& time, bool utc) noexcept {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    // A stat that succeeds on a folder sets no error, so ENOENT is supplied. After a failed stat
    // the zeroed st is no folder, and the errno of the call is kept.
    if (errno == 0 || S_ISDIR(st.st_mode)) errno = ENOENT;
    return false;
  }
  try {
    time = TimespecToDateTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec, utc);
    return true;
  } catch (...) {
    errno = EINVAL;
    return false;
  }
}

bool GetFileCreationTime(const std::string& path, TDateTime& time, bool utc) noexcept {
  struct statx stx {};
  if (path.empty() ||
      ::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME | STATX_TYPE, &stx) != 0 ||
      S_ISDIR(stx.stx_mode)) {
    if (S_ISDIR(stx.stx_mode)) errno = ENOENT;
    return false;
  }
  // Not every file system records a birth time; the returned mask tells, and the last-write time
  // stands in when it is absent.
  const struct statx_timestamp& t = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
  try {
    time = TimespecToDateTime(t.tv_sec, t.tv_nsec, utc);
    return true;
  } catch (...) {
    errno = EINVAL;
    return false;
  }
}

bool CopyLocalFile(const std::string& source, const std::string& dest, bool failIfExists,
                   bool silent) {
  // The flag has the opposite sense of the overwrite parameter taken by the other copy and move
  // functions.
  return CopyFile(source, dest, failIfExists, TFileRules::Strict(silent));
}

bool DeleteLocalFile(const std::string& path, bool clearAttributes, bool silent) {
  return DeleteFileEx(path, clearAttributes, TFileRules::Strict(silent));
}

bool DeleteLocalDirectory(const std::string& path, bool recursive, bool clearAttributes,
                          bool silent) {
  return DeleteDirectory(path, recursive, clearAttributes, TFileRules::Strict(silent));
}

bool CopyLocalDirectory(const std::string& source, const std::string& dest, bool overwrite,
                        bool silent) {
  return CopyDirectory(source, dest, overwrite, TFileRules::Strict(silent));
}

bool MoveLocalFile(const std::string& source, const std::string& dest, bool overwrite,
                   bool silent) {
  return MoveFileChecked(source, dest, overwrite, TFileRules::Strict(silent));
}

bool MoveLocalDirectory(const std::string& source, const std::string& dest, bool overwrite,
                        bool silent) {
  return MoveDirectory(source, dest, overwrite, TFileRules::Strict(silent));
}

// There is no silent parameter: the rules are always silent, so callers have to check the returned
// name.
std::string CreateBackupFile(const std::string& fileName, TBackupCopyOptions options) {
  return MakeBackupCopy(fileName, options, TFileRules::Strict(true));
}

bool RestoreBackupFile(const std::string& fileName, const std::string& backupName) {
  return RestoreBackupCopy(fileName, backupName, TFileRules::Strict(true));
}

bool CreateLocalDirectory(const std::string& path) {
  // The umask reduces 0777. An existing folder makes mkdir fail, so the result is false then too.
  return FileSystem().Mkdir(WithoutTrailingSlash(path).c_str(), 0777) == 0;
}

bool ForceLocalDirectories(const std::string& path) { return ForceDirectories(path); }

}  // namespace qz
