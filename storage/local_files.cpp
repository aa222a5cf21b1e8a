#include "storage/local_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "core/date_periods.h"
#include "core/except_utils.h"

namespace qz {

namespace {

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

std::string DirectoryOf(const std::string& path) {
  size_t p = path.rfind('/');
  if (p == std::string::npos) return ".";
  if (p == 0) return "/";
  return path.substr(0, p);
}

std::string NameOf(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t p = path.rfind('/');
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

// Keeps errno across cleanup calls.
struct ErrnoKeeper {
  int saved = errno;
  ~ErrnoKeeper() { errno = saved; }
};

bool WriteAll(int fd, const uint8_t* data, size_t count) {
  while (count > 0) {
    ssize_t n = ::write(fd, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool CopyData(int from, int to) {
  std::vector<uint8_t> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(to, buffer.data(), static_cast<size_t>(n))) return false;
  }
}

void SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Publishes temp under dest: replacing, or never replacing an existing entry.
bool PublishTemp(const std::string& temp, const std::string& dest, bool replace) {
  if (replace) return ::rename(temp.c_str(), dest.c_str()) == 0;
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: link() refuses an existing name as well.
  if (::link(temp.c_str(), dest.c_str()) != 0) return false;
  ::unlink(temp.c_str());
  return true;
}

// The file a copy onto dest replaces (a link's target), or "" with errno when dest must not be
// replaced: it exists and failIfExists is set, is a folder, is read-only or a dangling link.
std::string CopyTarget(const std::string& dest, bool failIfExists) {
  struct stat dst {};
  if (::lstat(dest.c_str(), &dst) != 0) return dest;
  if (failIfExists) {
    errno = EEXIST;
    return {};
  }
  std::string target;
  try {
    target = ResolveRewriteTarget(dest);
  } catch (...) {
    errno = ENOENT;  // a dangling link: nothing is created through it
    return {};
  }
  if (::stat(target.c_str(), &dst) != 0) return {};
  if (S_ISDIR(dst.st_mode)) {
    errno = EISDIR;
    return {};
  }
  if ((dst.st_mode & 0222) == 0) {
    errno = EACCES;
    return {};
  }
  return target;
}

// Copies source into a temporary file of dest's folder (flushed, mode and last-write time of
// the source kept) and publishes it under dest. Replacing, a link at dest is rewritten at its
// target and a read-only dest is refused (EACCES). False with errno on failure; nothing is
// left.
bool CopyThroughTemp(const std::string& source, const std::string& dest, bool failIfExists) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    ErrnoKeeper keep;
    if (S_ISDIR(st.st_mode)) keep.saved = EISDIR;
    ::close(in);
    return false;
  }
  std::string target = CopyTarget(dest, failIfExists);
  if (target.empty()) {
    ErrnoKeeper keep;
    ::close(in);
    return false;
  }
  std::string temp = TemporaryFileTemplate(target);
  int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    ErrnoKeeper keep;
    ::close(in);
    return false;
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  bool ok = CopyData(in, out) && ::fchmod(out, st.st_mode & 07777) == 0 &&
            ::futimens(out, times) == 0 && ::fsync(out) == 0;
  {
    ErrnoKeeper keep;
    ::close(in);
    if (::close(out) != 0 && ok) {
      ok = false;
      keep.saved = errno;
    }
  }
  if (ok) ok = PublishTemp(temp, target, !failIfExists);
  if (!ok) {
    ErrnoKeeper keep;
    ::unlink(temp.c_str());
    return false;
  }
  SyncDirectory(DirectoryOf(target));
  return true;
}

bool ForceDirs(const std::string& path) {
  if (path.empty()) return false;
  if (LocalDirectoryExists(path)) return true;
  std::string parent = DirectoryOf(path);
  if (parent != path && !LocalDirectoryExists(parent) && !ForceDirs(parent)) return false;
  return ::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && LocalDirectoryExists(path));
}

bool FailOrRaise(bool silent) {
  if (!silent) RaiseOSError(errno);
  return false;
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string Child(const std::string& dir, const char* name) {
  return (!dir.empty() && dir.back() == '/' ? dir : dir + "/") + name;
}

// The entries of a folder except "." and ".."; false with errno when it cannot be read.
bool ListNames(const std::string& dir, std::vector<std::string>& names) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ErrnoKeeper keep;
  ::closedir(d);
  return keep.saved == 0;
}

}  // namespace

void RaiseOSError(int code) {
  errno = code;
  CreateLastOSError()->Raise();
  std::abort();  // not reached
}

std::string ResolveRewriteTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) RaiseOSError(errno);
  return real.get();
}

std::string TemporaryFileTemplate(const std::string& path) {
  static constexpr std::string_view kSuffix = ".~tmpXXXXXX";
  std::string dir = DirectoryOf(path);
  std::string name = NameOf(path);
  if (1 + name.size() + kSuffix.size() > NAME_MAX) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(name));
    name = name.substr(0, 64) + "-" + hash;
  }
  return (dir == "/" ? "" : dir) + "/." + name + std::string(kSuffix);
}

bool IsTemporaryFileName(std::string_view name) noexcept {
  static constexpr std::string_view kMark = ".~tmp";
  return name.size() >= 1 + kMark.size() + 6 && name[0] == '.' &&
         name.substr(name.size() - 6 - kMark.size(), kMark.size()) == kMark;
}

void SyncParentDirectory(const std::string& path) noexcept {
  try {
    SyncDirectory(DirectoryOf(path));
  } catch (...) {
  }
}

bool CopySymbolicLink(const std::string& source, const std::string& dest, bool overwrite) {
  std::vector<char> text(PATH_MAX + 1);
  ssize_t n = ::readlink(source.c_str(), text.data(), PATH_MAX);
  if (n < 0) return false;
  text[static_cast<size_t>(n)] = 0;
  struct stat ds {};
  if (::lstat(dest.c_str(), &ds) == 0) {
    if (!overwrite) {
      errno = EEXIST;
      return false;
    }
    if (S_ISDIR(ds.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (::unlink(dest.c_str()) != 0) return false;
  }
  return ::symlink(text.data(), dest.c_str()) == 0;
}

bool IsRelativeLocalPath(std::string_view path) noexcept {
  return path.empty() || (path[0] != '/' && path[0] != '\\');
}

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
  std::vector<std::string_view> out;
  for (std::string_view part : SplitComponents(p)) {
    if (part == ".") continue;
    if (part == "..") {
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

std::string CanonicalPath(std::string_view path) {
  std::string expanded = WithoutTrailingSlash(ExpandFileName(path));
  std::vector<std::string_view> parts = SplitComponents(expanded);
  // The longest existing prefix is resolved by the system; the rest is appended as it is.
  for (size_t keep = parts.size() + 1; keep-- > 0;) {
    std::string prefix = "/";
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

bool IsSubPathCanonical(std::string_view directory, std::string_view path) {
  if (directory.empty()) return true;
  if (path.empty()) return false;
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

bool SetLocalAttributes(const std::string& path, uint8_t attributes) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  if (attributes & 1) {
    mode &= ~static_cast<mode_t>(0222);
  } else if ((mode & 0222) == 0) {
    mode |= S_IWUSR;
  }
  if (mode == (st.st_mode & 07777)) return true;
  return ::chmod(path.c_str(), mode) == 0;
}

namespace {
TDateTime TimespecToDateTime(int64_t sec, int64_t nsec, bool utc) {
  return UnixMsToDateTime(sec * 1000 + nsec / 1000000, utc);
}
}  // namespace

bool GetFileLastWriteTime(const std::string& path, TDateTime& time, bool utc) noexcept {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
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
  if (CopyThroughTemp(source, dest, failIfExists)) return true;
  return FailOrRaise(silent);
}

bool DeleteLocalFile(const std::string& path, bool clearAttributes, bool silent) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return FailOrRaise(silent);
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return FailOrRaise(silent);
  }
  // A read-only file is deleted only when its attributes may be cleared first.
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
    if (!clearAttributes) {
      errno = EACCES;
      return FailOrRaise(silent);
    }
    ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
  }
  if (::unlink(path.c_str()) != 0) return FailOrRaise(silent);
  return true;
}

bool DeleteLocalDirectory(const std::string& path, bool recursive, bool clearAttributes,
                          bool silent) {
  std::string dir = WithoutTrailingSlash(path);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return FailOrRaise(silent);
  if (S_ISLNK(st.st_mode)) {
    // A link to a folder is removed itself; its target is never entered.
    if (::unlink(dir.c_str()) != 0) return FailOrRaise(silent);
    return true;
  }
  if (recursive) {
    std::vector<std::string> names;
    if (!ListNames(dir, names) && errno != ENOENT && errno != ENOTDIR) return FailOrRaise(silent);
    for (const std::string& name : names) {
      std::string child = Child(dir, name.c_str());
      struct stat cs {};
      if (::lstat(child.c_str(), &cs) != 0) return FailOrRaise(silent);
      bool ok = S_ISDIR(cs.st_mode) ? DeleteLocalDirectory(child, true, clearAttributes, silent)
                                    : DeleteLocalFile(child, clearAttributes, silent);
      if (!ok) return false;
    }
  }
  if (clearAttributes && (st.st_mode & 0222) == 0)
    ::chmod(dir.c_str(), (st.st_mode & 07777) | S_IWUSR);
  if (::rmdir(dir.c_str()) != 0) return FailOrRaise(silent);
  return true;
}

bool CopyLocalDirectory(const std::string& source, const std::string& dest, bool overwrite,
                        bool silent) {
  std::string src = WithoutTrailingSlash(source);
  if (!LocalDirectoryExists(src)) CreateErrorFmt("\"%s\" folder does not exist", {src})->Raise();
  if (IsSubPathCanonical(src, dest)) {
    if (silent) return false;
    CreateErrorFmt("\"%s\" folder cannot be copied into itself", {src})->Raise();
  }
  std::string dst = WithoutTrailingSlash(dest);
  if (!ForceDirs(dst)) return FailOrRaise(silent);
  std::vector<std::string> names;
  if (!ListNames(src, names)) return FailOrRaise(silent);
  for (const std::string& name : names) {
    std::string from = Child(src, name.c_str()), to = Child(dst, name.c_str());
    struct stat ls {};
    if (::lstat(from.c_str(), &ls) != 0) return FailOrRaise(silent);
    bool ok;
    if (S_ISLNK(ls.st_mode)) {
      // Links are copied as links, never followed: a link to a folder could loop, and a link
      // that leads out of a sandboxed storage's root must not bring outside content in.
      if (!CopySymbolicLink(from, to, overwrite)) return FailOrRaise(silent);
      ok = true;
    } else if (S_ISDIR(ls.st_mode)) {
      ok = CopyLocalDirectory(from, to, overwrite, silent);
    } else {
      ok = CopyLocalFile(from, to, !overwrite, silent);
    }
    if (!ok) return false;
  }
  return true;
}

bool MoveLocalFile(const std::string& source, const std::string& dest, bool overwrite,
                   bool silent) {
  std::string src = WithoutTrailingSlash(source), dst = WithoutTrailingSlash(dest);
  struct stat st {};
  if (::lstat(src.c_str(), &st) != 0) {
    errno = ENOENT;
    if (silent) return false;
    EOSError("No such file", ENOENT).Raise();
  }
  bool moved;
  struct stat ds {};
  if (overwrite && ::lstat(dst.c_str(), &ds) == 0 && S_ISREG(ds.st_mode) &&
      (ds.st_mode & 0222) == 0) {
    errno = EACCES;  // a read-only file is not replaced
    moved = false;
  } else if (overwrite) {
    moved = ::rename(src.c_str(), dst.c_str()) == 0;
  } else {
    moved = ::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0;
    if (!moved && (errno == EINVAL || errno == ENOSYS)) {
      if (::lstat(dst.c_str(), &ds) == 0) {
        errno = EEXIST;
      } else {
        moved = ::rename(src.c_str(), dst.c_str()) == 0;
      }
    }
  }
  if (!moved && errno == EXDEV) {
    // Another volume: copy (flushed), then remove the source.
    if (S_ISDIR(st.st_mode)) {
      moved = CopyLocalDirectory(src, dst, overwrite, silent) &&
              DeleteLocalDirectory(src, true, true, silent);
      return moved;
    }
    // A link moves as a link: its target is never read (it may lead out of a sandbox).
    moved = (S_ISLNK(st.st_mode) ? CopySymbolicLink(src, dst, overwrite)
                                 : CopyThroughTemp(src, dst, !overwrite)) &&
            ::unlink(src.c_str()) == 0;
  }
  if (!moved) return FailOrRaise(silent);
  SyncDirectory(DirectoryOf(dst));
  return true;
}

bool MoveLocalDirectory(const std::string& source, const std::string& dest, bool overwrite,
                        bool silent) {
  std::string src = WithoutTrailingSlash(source);
  if (!LocalDirectoryExists(src)) CreateErrorFmt("\"%s\" folder does not exist", {src})->Raise();
  if (IsSubPathCanonical(src, dest)) {
    if (silent) return false;
    CreateErrorFmt("\"%s\" folder cannot be moved into itself", {src})->Raise();
  }
  if (!overwrite) return MoveLocalFile(src, dest, false, silent);
  std::string dst = WithoutTrailingSlash(dest);
  if (!ForceDirs(dst)) return FailOrRaise(silent);
  std::vector<std::string> names;
  if (!ListNames(src, names)) return FailOrRaise(silent);
  for (const std::string& name : names) {
    std::string from = Child(src, name.c_str()), to = Child(dst, name.c_str());
    struct stat ls {};
    if (::lstat(from.c_str(), &ls) != 0) return FailOrRaise(silent);
    bool ok = S_ISDIR(ls.st_mode) ? MoveLocalDirectory(from, to, true, silent)
                                  : MoveLocalFile(from, to, true, silent);
    if (!ok) return false;
  }
  if (::rmdir(src.c_str()) != 0) return FailOrRaise(silent);
  return true;
}

std::string CreateBackupFile(const std::string& fileName, uint32_t options) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if ((st.st_mode & 0222) == 0) return {};           // read-only
  if (st.st_size == 0 && !(options & 2)) return {};  // empty
  std::string backup = BackupFileName(fileName);
  if (options & 1) {
    if (::rename(fileName.c_str(), backup.c_str()) != 0) return {};
  } else if (!CopyThroughTemp(fileName, backup, false)) {
    return {};
  }
  return backup;
}

bool RestoreBackupFile(const std::string& fileName, const std::string& backupName) {
  if (!LocalFileExists(backupName)) return false;
  return CopyThroughTemp(backupName, fileName, false);
}

bool CreateLocalDirectory(const std::string& path) {
  return ::mkdir(WithoutTrailingSlash(path).c_str(), 0777) == 0;
}

bool ForceLocalDirectories(const std::string& path) {
  return ForceDirs(WithoutTrailingSlash(path));
}

}  // namespace qz
