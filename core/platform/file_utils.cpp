#include "core/platform/file_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/platform/cmdline.h"
#include "core/platform/file_system.h"

#ifndef TAVRELO_CORE_VERSION
#define TAVRELO_CORE_VERSION "0.0.0"
#endif
#ifndef TAVRELO_PRODUCT_NAME
#define TAVRELO_PRODUCT_NAME "Tavrelo"
#endif

namespace qz {

const char* const VersionInfoKeys[VersionInfoKeyCount] = {
    "Comments",     "CompanyName",    "FileDescription", "FileVersion",
    "InternalName", "LegalCopyright", "LegalTrademarks", "OriginalFilename",
    "ProductName",  "ProductVersion", "PrivateBuild",    "SpecialBuild"};

namespace {

constexpr const char SFolderNotExists[] = "\"%s\" folder does not exist";
constexpr const char SFolderCopyIntoItself[] = "\"%s\" folder cannot be copied into itself";
constexpr const char SFolderMoveIntoItself[] = "\"%s\" folder cannot be moved into itself";
constexpr const char SNoSuchFile[] = "No such file";

// Days between 1899-12-30 and 1970-01-01.
constexpr double UnixDateDelta = 25569.0;
constexpr int64_t MsPerDay = 86400000;

// Reports the failure of the last system call (errno): false when silent, else raises.
bool Fail(bool silent) {
  if (silent) return false;
  CreateLastOSError()->Raise();
}
bool FailWith(int code, bool silent) {
  errno = code;
  return Fail(silent);
}

// Keeps errno across clean-up calls.
class TErrnoKeeper {
 public:
  TErrnoKeeper() noexcept : fErrno(errno) {}
  ~TErrnoKeeper() { errno = fErrno; }
  TErrnoKeeper(const TErrnoKeeper&) = delete;
  TErrnoKeeper& operator=(const TErrnoKeeper&) = delete;

 private:
  int fErrno;
};

class TFd {
 public:
  explicit TFd(int fd = -1) noexcept : fFd(fd) {}
  ~TFd() { Reset(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const noexcept { return fFd; }
  int Release() noexcept {
    int fd = fFd;
    fFd = -1;
    return fd;
  }
  void Reset() noexcept {
    if (fFd >= 0) {
      TErrnoKeeper keep;
      FileSystem().Close(fFd);
      fFd = -1;
    }
  }
  explicit operator bool() const noexcept { return fFd >= 0; }

 private:
  int fFd;
};

class TDirHandle {
 public:
  explicit TDirHandle(DIR* dir = nullptr) noexcept : fDir(dir) {}
  ~TDirHandle() {
    if (fDir) {
      TErrnoKeeper keep;
      ::closedir(fDir);
    }
  }
  TDirHandle(const TDirHandle&) = delete;
  TDirHandle& operator=(const TDirHandle&) = delete;
  DIR* Get() const noexcept { return fDir; }

 private:
  DIR* fDir;
};

// The path without trailing separators (the root stays "/"), so that lstat names a link itself.
std::string StripTrailingSeparators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::string WithTrailingSeparator(std::string_view path) {
  std::string result(path);
  if (result.empty() || result.back() != '/') result += '/';
  return result;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string result = WithTrailingSeparator(folder);
  result += name;
  return result;
}

std::string LastComponent(std::string_view path) {
  std::string p = StripTrailingSeparators(path);
  size_t pos = p.rfind('/');
  return pos == std::string::npos || p.size() == 1 ? p : p.substr(pos + 1);
}

TDateTime UnixMsToDateTime(int64_t ms, bool utc) {
  if (utc) return static_cast<double>(ms) / static_cast<double>(MsPerDay) + UnixDateDelta;
  time_t seconds = static_cast<time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
  struct tm local {};
  if (!localtime_r(&seconds, &local)) CreateLastOSError()->Raise();
  int64_t localMs = ms + static_cast<int64_t>(local.tm_gmtoff) * 1000;
  int64_t days = localMs >= 0 ? localMs / MsPerDay : -((-localMs + MsPerDay - 1) / MsPerDay);
  double fraction = static_cast<double>(localMs - days * MsPerDay) / static_cast<double>(MsPerDay);
  double day = static_cast<double>(days) + UnixDateDelta;
  // Dates before 1899-12-30 carry the time of day as a negative fraction.
  return day >= 0 ? day + fraction : day - fraction;
}

int64_t TimespecToMs(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TGUID NewRandomGuid() {
  uint8_t bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      CreateLastOSError()->Raise();
    }
    filled += static_cast<size_t>(n);
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  TGUID g;
  g.D1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  g.D2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  g.D3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) g.D4[i] = bytes[8 + i];
  return g;
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return StripTrailingSeparators(home);
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir)
    return StripTrailingSeparators(found->pw_dir);
  return {};
}

std::string XdgFolder(const char* variable, const char* homeRelative) {
  if (const char* value = std::getenv(variable); value && *value == '/')
    return StripTrailingSeparators(value);
  std::string home = HomeFolder();
  return home.empty() ? home : home + homeRelative;
}

std::string ProgramFile() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

// Copies everything from one descriptor to another.
bool CopyContent(int from, int to) {
  bool tryRange = true;
  for (;;) {
    if (tryRange) {
      ssize_t n = FileSystem().CopyFileRange(from, to, 1 << 30);
      if (n > 0) continue;
      if (n == 0) return true;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
          errno != EBADF && errno != EPERM)
        return false;
      tryRange = false;  // not offered here: plain reads and writes
    }
    char buffer[65536];
    ssize_t n = FileSystem().Read(from, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = FileSystem().Write(to, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (w == 0) {  // no progress (a file system that accepts nothing): fail, do not spin
        errno = EIO;
        return false;
      }
      done += w;
    }
  }
}

bool FolderExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Renames from to to; without replace an existing target (even a dangling link) fails with
// EEXIST. errno on failure.
bool RenameEntry(const std::string& from, const std::string& to, bool replace) {
  if (replace) return FileSystem().Rename(from.c_str(), to.c_str()) == 0;
  if (FileSystem().RenameAt2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return FileSystem().Rename(from.c_str(), to.c_str()) == 0;
}

// Publishes a temporary file (or link) under target: replacing, or never replacing an existing
// entry. errno on failure; the temporary entry is left to the caller.
bool PublishTemp(const std::string& temp, const std::string& target, bool replace) {
  if (replace) return FileSystem().Rename(temp.c_str(), target.c_str()) == 0;
  if (FileSystem().RenameAt2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
      0)
    return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the no-replace rename: link() refuses an existing name as well.
  if (::link(temp.c_str(), target.c_str()) != 0) return false;
  FileSystem().Unlink(temp.c_str());
  return true;
}

void SyncFolder(const std::string& folder) noexcept {
  int fd = FileSystem().Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd >= 0) {
    FileSystem().Fsync(fd);
    FileSystem().Close(fd);
  }
}

// The folder part of a path as the temporary names see it ("." without one).
std::string DirectoryPart(const std::string& path) {
  size_t p = path.rfind('/');
  if (p == std::string::npos) return ".";
  if (p == 0) return "/";
  return path.substr(0, p);
}

bool IsReadOnlyMode(mode_t mode) { return (mode & 0222) == 0; }

// Where a copy onto target writes, or "" with errno when it must not: an existing target with
// failIfExists (EEXIST), a folder (EISDIR), a read-only file under KeepReadOnly (EACCES). With
// throughLinks a link at target is resolved to the file it leads to; a dangling one fails
// (ENOENT).
std::string CopyDestination(const std::string& target, bool failIfExists, bool throughLinks,
                            const TFileRules& rules) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return target;
  if (failIfExists) {
    errno = EEXIST;
    return {};
  }
  std::string dest = target;
  if (S_ISLNK(st.st_mode)) {
    if (!throughLinks) return dest;  // the link itself is replaced
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(target.c_str(), nullptr),
                                                     &std::free);
    if (!real || ::stat(real.get(), &st) != 0) {
      errno = ENOENT;  // nothing is created through a dangling link
      return {};
    }
    dest = real.get();
  }
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return {};
  }
  if (rules.KeepReadOnly && IsReadOnlyMode(st.st_mode)) {
    errno = EACCES;
    return {};
  }
  return dest;
}

// Copies a file's content through a temporary sibling of the destination, keeping mode and
// times. followSource false refuses a link as the source (ELOOP); throughLinks applies
// WriteThroughLinks of rules (only for a target the caller named); clearStale removes the stale
// temporary files of the target once the copy is in place. errno on failure.
bool CopyFileContent(const std::string& source, const std::string& target, bool failIfExists,
                     bool followSource, bool throughLinks, const TFileRules& rules,
                     bool clearStale = false) {
  // Non-blocking, so that a pipe or a device named as the source cannot stall the open.
  TFd in(FileSystem().Open(source.c_str(),
                           O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followSource ? 0 : O_NOFOLLOW), 0));
  if (!in) return false;
  struct stat st {};
  if (::fstat(in.Get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  std::string dest =
      CopyDestination(target, failIfExists, throughLinks && rules.WriteThroughLinks, rules);
  if (dest.empty()) return false;
  const std::string pattern = TemporaryFileTemplate(dest);
  std::string tempName;
  int created = -1;
  for (int attempt = 0; attempt < 10 && created < 0; ++attempt) {
    tempName = pattern;
    created = ::mkostemp(tempName.data(), O_CLOEXEC);
    if (created < 0) return false;
    if (!LockTemporaryFile(created, tempName)) {
      FileSystem().Close(created);  // taken away before it was locked: the name is another's now
      created = -1;
    }
  }
  TFd out(created);
  if (!out) return false;
  // A second descriptor of the same open file keeps the writer's lock until the copy is in
  // place: the copy carries the source's (old) times, so without the lock it would pass for
  // the leftover of a copy that died between the close and the rename.
  TFd lock(::fcntl(out.Get(), F_DUPFD_CLOEXEC, 0));
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  bool ok = lock && CopyContent(in.Get(), out.Get()) &&
            ::fchmod(out.Get(), st.st_mode & 07777) == 0 && ::futimens(out.Get(), times) == 0 &&
            (!rules.Flush || FileSystem().Fsync(out.Get()) == 0);
  if (ok) ok = FileSystem().Close(out.Release()) == 0;
  if (ok) ok = PublishTemp(tempName, dest, !failIfExists);
  if (!ok) {
    TErrnoKeeper keep;
    FileSystem().Unlink(tempName.c_str());
    return false;
  }
  lock.Reset();
  if (rules.Flush) SyncFolder(DirectoryPart(dest));
  // Earlier copies or saves of the target that died leave their temporary files behind (a
  // tree copy leaves them: it would read each target folder once per file).
  if (clearStale) RemoveStaleTemporaries(dest);
  return true;
}

bool MoveEntry(const std::string& source, const std::string& target, bool overwrite,
               const TFileRules& rules);

// Makes sure folder exists as a real folder (a link standing there is not accepted).
bool EnsureRealFolder(const std::string& folder, bool followLink) {
  struct stat st {};
  int rc = followLink ? ::stat(folder.c_str(), &st) : ::lstat(folder.c_str(), &st);
  if (rc == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
    return false;
  }
  if (errno != ENOENT) return false;
  return FileSystem().Mkdir(folder.c_str(), 0777) == 0 ||
         (errno == EEXIST && EnsureRealFolder(folder, false));
}

bool ForceFolders(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  if (FolderExists(path)) return true;
  std::string parent = DirectoryPart(path);
  if (parent != path && !FolderExists(parent) && !ForceFolders(parent)) return false;
  return FileSystem().Mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && FolderExists(path));
}

struct TListedEntry {
  std::string Name;
  unsigned char Type;  // DT_DIR, DT_LNK, DT_REG, ...
};

// The entries of an open folder (without "." and ".."), types resolved without following
// links. errno on failure.
bool ListFolder(int dirFd, std::vector<TListedEntry>& entries) {
  int fd = ::dup(dirFd);
  if (fd < 0) return false;
  DIR* raw = ::fdopendir(fd);
  if (!raw) {
    TErrnoKeeper keep;
    FileSystem().Close(fd);
    return false;
  }
  TDirHandle dir(raw);
  ::rewinddir(raw);
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(raw);
    if (!e) return errno == 0;
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone meanwhile
        return false;
      }
      type = S_ISDIR(st.st_mode)    ? DT_DIR
             : S_ISLNK(st.st_mode)  ? DT_LNK
             : S_ISREG(st.st_mode)  ? DT_REG
             : S_ISFIFO(st.st_mode) ? DT_FIFO
             : S_ISSOCK(st.st_mode) ? DT_SOCK
                                    : DT_CHR;
    }
    entries.push_back({std::string(name), type});
  }
}

// Opens a folder for walking; a link there is refused (ELOOP or ENOTDIR).
int OpenFolderNoFollow(const std::string& path) {
  return FileSystem().Open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
}

// Copies or moves the content of source into target (created when missing). Never descends into
// a link: links are recreated (copy) or renamed (move) as links.
bool TreeCopyOrMove(const std::string& source, const std::string& target, bool copyMode,
                    bool overwrite, const TFileRules& rules, bool topLevel) {
  bool targetReady = topLevel && rules.CreateMissingFolders ? ForceFolders(target)
                                                            : EnsureRealFolder(target, topLevel);
  if (!targetReady) return Fail(rules.Silent);
  TFd dirFd(topLevel ? FileSystem().Open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0)
                     : OpenFolderNoFollow(source));
  if (!dirFd) return Fail(rules.Silent);
  std::vector<TListedEntry> entries;
  bool listed = ListFolder(dirFd.Get(), entries);
  int listError = listed ? 0 : errno;
  // The walk goes by names: holding the descriptor through the recursion would spend one per
  // level, and a deep tree would run out of them.
  dirFd.Reset();
  for (const TListedEntry& e : entries) {
    std::string from = JoinPath(source, e.Name);
    std::string to = JoinPath(target, e.Name);
    bool ok;
    if (e.Type == DT_DIR) {
      ok = TreeCopyOrMove(from, to, copyMode, overwrite, rules, false);
    } else if (copyMode && e.Type != DT_REG && e.Type != DT_LNK) {
      ok = true;  // pipes, sockets and devices carry no content to copy
    } else if (copyMode) {
      const bool replace = overwrite || !rules.TreeCopyKeepsExisting;
      ok = (e.Type == DT_LNK ? CopySymbolicLink(from, to, replace)
                             : CopyFileContent(from, to, !replace, false, false, rules)) ||
           Fail(rules.Silent);
    } else {
      ok = MoveEntry(from, to, overwrite, rules);
    }
    if (!ok) return false;
  }
  if (!copyMode && listError == 0 && ::rmdir(source.c_str()) != 0) return Fail(rules.Silent);
  return CheckFindResult(listError, rules.Silent);
}

// Renames an entry; across file systems it is copied (a folder as a tree, a link as a link)
// and the source removed.
bool MoveEntry(const std::string& source, const std::string& target, bool overwrite,
               const TFileRules& rules) {
  if (overwrite && rules.KeepReadOnly) {
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        IsReadOnlyMode(existing.st_mode))
      return FailWith(EACCES, rules.Silent);
  }
  if (RenameEntry(source, target, overwrite)) {
    if (rules.Flush) SyncFolder(DirectoryPart(target));
    return true;
  }
  if (errno != EXDEV) return Fail(rules.Silent);
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return Fail(rules.Silent);
  if (S_ISDIR(st.st_mode)) {
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0) return FailWith(EEXIST, rules.Silent);
    return TreeCopyOrMove(source, target, false, true, rules, false);
  }
  bool ok = S_ISLNK(st.st_mode) ? CopySymbolicLink(source, target, overwrite)
                                : CopyFileContent(source, target, !overwrite, false, false, rules);
  if (!ok || FileSystem().Unlink(source.c_str()) != 0) return Fail(rules.Silent);
  return true;
}

// Deletes the folder name inside parentFd with its content; links are removed, never followed.
bool DeleteTreeAt(int parentFd, const std::string& name, const std::string& path,
                  bool clearReadOnly, const TFileRules& rules) {
  const bool silent = rules.Silent;
  TFd dirFd(FileSystem().OpenAt(parentFd, name.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!dirFd) {
    if (errno == ELOOP || errno == ENOTDIR) {  // a link (or no folder any more): remove the entry
      if (FileSystem().UnlinkAt(parentFd, name.c_str(), 0) == 0) return true;
    }
    return Fail(silent);
  }
  if (clearReadOnly) {
    struct stat st {};
    if (::fstat(dirFd.Get(), &st) == 0) ::fchmod(dirFd.Get(), (st.st_mode & 07777) | S_IRWXU);
  }
  std::vector<TListedEntry> entries;
  bool listed = ListFolder(dirFd.Get(), entries);
  int listError = listed ? 0 : errno;
  for (const TListedEntry& e : entries) {
    if (e.Type == DT_DIR) {
      if (!DeleteTreeAt(dirFd.Get(), e.Name, JoinPath(path, e.Name), clearReadOnly, rules))
        return false;
      continue;
    }
    if ((clearReadOnly || rules.KeepReadOnly) && e.Type != DT_LNK) {
      struct stat st {};
      if (::fstatat(dirFd.Get(), e.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode)) {
        if (!clearReadOnly) return FailWith(EACCES, silent);
        ::fchmodat(dirFd.Get(), e.Name.c_str(), (st.st_mode & 07777) | S_IWUSR, 0);
      }
    }
    if (FileSystem().UnlinkAt(dirFd.Get(), e.Name.c_str(), 0) != 0) {
      if (errno == EISDIR) {  // turned into a folder meanwhile
        if (!DeleteTreeAt(dirFd.Get(), e.Name, JoinPath(path, e.Name), clearReadOnly, rules))
          return false;
        continue;
      }
      if (errno != ENOENT) return Fail(silent);
    }
  }
  if (!CheckFindResult(listError, silent)) return false;
  dirFd.Reset();
  if (FileSystem().UnlinkAt(parentFd, name.c_str(), AT_REMOVEDIR) != 0) return Fail(silent);
  return true;
}

// Whether target lies inside source once links and ".." are resolved on both.
bool TargetInsideSource(const std::string& source, const std::string& target) {
  std::error_code ec;
  std::filesystem::path src = std::filesystem::canonical(source, ec);
  if (ec) src = std::filesystem::absolute(source, ec).lexically_normal();
  std::filesystem::path tgt = std::filesystem::weakly_canonical(target, ec);
  if (ec) tgt = std::filesystem::absolute(target, ec).lexically_normal();
  return IsPathInside(StripTrailingSeparators(src.string()), StripTrailingSeparators(tgt.string()));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Version information.

std::string GetFileVersionValue(int32_t keyIndex, std::string_view fileName) {
  if (keyIndex < 0 || keyIndex >= VersionInfoKeyCount) return {};
  if (!fileName.empty()) {
    std::error_code ec;
    std::string own = ProgramFile();
    if (own.empty() || !std::filesystem::equivalent(std::filesystem::path(fileName), own, ec) || ec)
      return {};
  }
  switch (keyIndex) {
    case viFileVersion:
    case viProductVersion: {
      static const std::string version = TAVRELO_CORE_VERSION;
      return version;
    }
    case viFileDescription:
    case viProductName:
      return TAVRELO_PRODUCT_NAME;
    case viInternalName: {
      std::string name = TAVRELO_PRODUCT_NAME;
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      return name;
    }
    case viOriginalFilename:
      return LastComponent(ProgramFile());
    default:
      return {};
  }
}

// ---------------------------------------------------------------------------------------
// Folders and paths.

std::string GetSpecialFolderPath(int32_t csidl) {
  std::string folder;
  switch (csidl) {
    case CSIDL_APPDATA:
      folder = XdgFolder("XDG_CONFIG_HOME", "/.config");
      break;
    case CSIDL_LOCAL_APPDATA:
      folder = XdgFolder("XDG_DATA_HOME", "/.local/share");
      break;
    case CSIDL_PERSONAL:
    case CSIDL_PROFILE:
      folder = HomeFolder();
      break;
    default:
      break;
  }
  return folder.empty() ? folder : WithTrailingSeparator(folder);
}

std::string GetWorkDirectory() {
  std::string folder;
  if (!FindCmdLineSwitchValue("workdir", folder)) {
    const std::string config = GetSpecialFolderPath(CSIDL_APPDATA);
    if (!config.empty()) folder = config + "Tavrelo/Vessa";
  }
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string GetTempFolder() {
  const char* dir = std::getenv("TMPDIR");
  return WithTrailingSeparator(dir && *dir ? dir : "/tmp");
}

bool IsRelativePath(std::string_view path) noexcept {
  auto isSep = [](char c) { return c == '/' || c == '\\'; };
  if (!path.empty() && path[0] == '/') return false;
  if (path.size() > 2 &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
      path[1] == ':' && isSep(path[2]))
    return false;
  if (path.size() >= 2 && isSep(path[0]) && isSep(path[1])) return false;
  return true;
}

bool IsPathInside(std::string_view folder, std::string_view path) noexcept {
  if (path.size() < folder.size() || path.substr(0, folder.size()) != folder) return false;
  return path.size() == folder.size() || (!folder.empty() && folder.back() == '/') ||
         path[folder.size()] == '/';
}

std::string CreateUniqueFile(std::string_view folder, std::string_view prefix) {
  std::string base = WithTrailingSeparator(folder.empty() ? GetTempFolder() : std::string(folder));
  base += prefix;
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string name = base + GuidToString(NewRandomGuid(), {gfUpperCase});
    int fd = FileSystem().Open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      FileSystem().Close(fd);
      return name;
    }
    if (errno != EEXIST) break;
  }
  CreateLastOSError()->Raise();
}

std::string CreateUniqueFolder(std::string_view parent) {
  std::string base = WithTrailingSeparator(parent.empty() ? GetTempFolder() : std::string(parent));
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string name = base + GuidToString(NewRandomGuid(), {gfUpperCase});
    if (FileSystem().Mkdir(name.c_str(), 0700) == 0) return name;
    if (errno != EEXIST) break;
  }
  CreateLastOSError()->Raise();
}

// ---------------------------------------------------------------------------------------
// File times and sizes.

bool GetFileCreationTime(std::string_view fileName, TDateTime& value, bool utc) {
  if (fileName.empty()) return false;
  struct statx stx {};
  if (::statx(AT_FDCWD, std::string(fileName).c_str(), 0, STATX_TYPE | STATX_BTIME, &stx) != 0)
    return false;
  if (S_ISDIR(stx.stx_mode) || !(stx.stx_mask & STATX_BTIME)) return false;
  value = UnixMsToDateTime(
      static_cast<int64_t>(stx.stx_btime.tv_sec) * 1000 + stx.stx_btime.tv_nsec / 1000000, utc);
  return true;
}

bool GetFileWriteTime(std::string_view fileName, TDateTime& value, bool utc, bool followLink) {
  if (fileName.empty()) return false;
  std::string name(fileName);
  struct stat st {};
  if ((followLink ? ::stat(name.c_str(), &st) : ::lstat(name.c_str(), &st)) != 0) return false;
  if (S_ISDIR(st.st_mode)) return false;
  value = UnixMsToDateTime(TimespecToMs(st.st_mtim), utc);
  return true;
}

bool TryGetEntryWriteTime(const TDirectoryEntry& entry, TDateTime& value) {
  if (entry.Name.empty() || entry.WriteTimeMs == 0) return false;
  value = UnixMsToDateTime(entry.WriteTimeMs, false);
  return true;
}

int64_t GetFileSizeByHandle(int fd) noexcept {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return st.st_size;
}

int64_t GetFileSizeByName(std::string_view fileName) noexcept {
  try {
    struct stat st {};
    if (::stat(std::string(fileName).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return st.st_size;
  } catch (...) {
    return -1;
  }
}

int32_t SetFileWriteTime(std::string_view fileName, int64_t ms) noexcept {
  try {
    int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>((ms - seconds * 1000) * 1000000);
    if (::utimensat(AT_FDCWD, std::string(fileName).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
      return errno;
    return 0;
  } catch (...) {
    return ENOMEM;
  }
}

// ---------------------------------------------------------------------------------------
// Files.

namespace {
TFileRules SilentOnly(bool silent) {
  TFileRules rules;
  rules.Silent = silent;
  return rules;
}
}  // namespace

std::string TemporaryFileTemplate(const std::string& path) {
  static constexpr std::string_view kSuffix = ".~tmpXXXXXX";
  std::string dir = DirectoryPart(path);
  std::string name(path);
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (size_t p = name.rfind('/'); p != std::string::npos) name.erase(0, p + 1);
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

bool LockTemporaryFile(int fd, const std::string& name) noexcept {
  // Waits: a check for stale files may hold the lock of a file just created for a moment.
  while (::flock(fd, LOCK_EX) != 0) {
    // A system without locks: nobody can take the file for stale either (that takes the lock).
    if (errno != EINTR) return true;
  }
  // Between the creation and the lock the name was open to such a check: the file counts only
  // when the name still holds it.
  struct stat own {
  }, named{};
  if (::fstat(fd, &own) == 0 && ::lstat(name.c_str(), &named) == 0 && own.st_ino == named.st_ino &&
      own.st_dev == named.st_dev)
    return true;
  errno = ENOENT;
  return false;
}

namespace {

// Removes the temporary file name of the open folder when it is stale: a regular file is
// taken under its writer's lock first (a writer at work holds it), a link (the temporary
// form of a copied link, which lives for a moment only) is judged by its age alone.
bool RemoveIfStale(int dirFd, const char* name) noexcept {
  struct stat st {};
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (st.st_uid != ::geteuid()) return false;
  const time_t now = ::time(nullptr);
  auto old = [&](const struct stat& s) {
    return now - s.st_mtim.tv_sec > StaleTemporaryAgeSeconds;
  };
  if (S_ISLNK(st.st_mode)) return old(st) && FileSystem().UnlinkAt(dirFd, name, 0) == 0;
  if (!S_ISREG(st.st_mode)) return false;
  TFd fd(FileSystem().OpenAt(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
  if (!fd || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return false;
  // The entry may have been renamed in place meanwhile: only the file that is locked goes.
  struct stat locked {
  }, current{};
  if (::fstat(fd.Get(), &locked) != 0 || !old(locked) ||
      ::fstatat(dirFd, name, &current, AT_SYMLINK_NOFOLLOW) != 0 ||
      current.st_ino != locked.st_ino || current.st_dev != locked.st_dev)
    return false;
  return FileSystem().UnlinkAt(dirFd, name, 0) == 0;
}

// Removes the stale temporary files of folder whose names pass the filter.
int RemoveStaleTemporariesWhere(const std::string& folder,
                                const std::function<bool(std::string_view)>& filter) noexcept {
  TErrnoKeeper keep;
  int removed = 0;
  try {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return 0;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      if (IsTemporaryFileName(name) && filter(name)) names.emplace_back(name);
    }
    for (const std::string& name : names)
      if (RemoveIfStale(::dirfd(dir), name.c_str())) ++removed;
    ::closedir(dir);
  } catch (...) {
  }
  return removed;
}

}  // namespace

int RemoveStaleTemporaries(const std::string& path) noexcept {
  try {
    const std::string pattern = TemporaryFileTemplate(path);
    const size_t slash = pattern.rfind('/');
    const std::string folder = slash == 0 ? "/" : pattern.substr(0, slash);
    const std::string prefix = pattern.substr(slash + 1, pattern.size() - slash - 1 - 6);
    const size_t length = pattern.size() - slash - 1;
    return RemoveStaleTemporariesWhere(folder, [&](std::string_view name) {
      return name.size() == length && name.substr(0, prefix.size()) == prefix;
    });
  } catch (...) {
    return 0;
  }
}

int RemoveStaleTemporariesIn(const std::string& folder) noexcept {
  return RemoveStaleTemporariesWhere(folder, [](std::string_view) { return true; });
}

void SyncParentDirectory(const std::string& path) noexcept {
  try {
    SyncFolder(DirectoryPart(path));
  } catch (...) {
  }
}

std::string ResolveRewriteTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) CreateLastOSError()->Raise();
  return real.get();
}

bool ForceDirectories(std::string_view path) { return ForceFolders(StripTrailingSeparators(path)); }

bool ForcePrivateDirectory(std::string_view path) {
  const std::string folder = StripTrailingSeparators(path);
  if (folder.empty()) {
    errno = ENOENT;
    return false;
  }
  if (!FolderExists(folder)) {
    const std::string parent = DirectoryPart(folder);
    if (parent != folder && !FolderExists(parent) && !ForceFolders(parent)) return false;
    if (FileSystem().Mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  if ((st.st_mode & 077) == 0) return true;
  if (st.st_uid != ::geteuid()) {
    errno = EPERM;
    return false;
  }
  return ::chmod(folder.c_str(), st.st_mode & 07700) == 0;
}

bool CopySymbolicLink(std::string_view source, std::string_view target, bool overwrite) {
  std::string from = StripTrailingSeparators(source);
  std::string to = StripTrailingSeparators(target);
  std::vector<char> buffer(PATH_MAX + 1);
  ssize_t n = ::readlink(from.c_str(), buffer.data(), buffer.size());
  if (n < 0) return false;
  if (static_cast<size_t>(n) >= buffer.size()) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::string linkText(buffer.data(), static_cast<size_t>(n));
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0) {
    if (!overwrite) {
      errno = EEXIST;
      return false;
    }
    if (S_ISDIR(existing.st_mode)) {
      errno = EISDIR;
      return false;
    }
  }
  // symlink() cannot take a mkostemp name: the template's Xs are filled here.
  const std::string pattern = TemporaryFileTemplate(to);
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string tempName = pattern;
    const std::string random = GuidToHex32(NewRandomGuid(), false);
    tempName.replace(tempName.size() - 6, 6, random, 0, 6);
    if (::symlink(linkText.c_str(), tempName.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (PublishTemp(tempName, to, overwrite)) return true;
    TErrnoKeeper keep;
    FileSystem().Unlink(tempName.c_str());
    return false;
  }
  errno = EEXIST;
  return false;
}

bool CopyFile(std::string_view source, std::string_view target, bool failIfExists, bool silent) {
  return CopyFile(source, target, failIfExists, SilentOnly(silent));
}

bool CopyFile(std::string_view source, std::string_view target, bool failIfExists,
              const TFileRules& rules) {
  if (CopyFileContent(std::string(source), StripTrailingSeparators(target), failIfExists, true,
                      true, rules, true))
    return true;
  return Fail(rules.Silent);
}

bool MoveFile(std::string_view source, std::string_view target, bool overwrite, bool silent) {
  return MoveFile(source, target, overwrite, SilentOnly(silent));
}

bool MoveFile(std::string_view source, std::string_view target, bool overwrite,
              const TFileRules& rules) {
  return MoveEntry(StripTrailingSeparators(source), StripTrailingSeparators(target), overwrite,
                   rules);
}

bool MoveFileChecked(std::string_view source, std::string_view target, bool overwrite,
                     bool silent) {
  return MoveFileChecked(source, target, overwrite, SilentOnly(silent));
}

bool MoveFileChecked(std::string_view source, std::string_view target, bool overwrite,
                     const TFileRules& rules) {
  std::string from = StripTrailingSeparators(source);
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) {
    if (rules.Silent) return FailWith(ENOENT, true);
    errno = 0;  // the message is ours, not the system's text for the code
    OwnedException e = CreateErrorOfClass(SNoSuchFile, ExceptClassOf<EOSError>);
    if (auto* os = dynamic_cast<EOSError*>(e.get())) os->SetErrorCode(ENOENT);
    errno = ENOENT;
    e->Raise();
  }
  return MoveEntry(from, StripTrailingSeparators(target), overwrite, rules);
}

bool DeleteFileEx(std::string_view fileName, bool clearReadOnly, bool silent) {
  return DeleteFileEx(fileName, clearReadOnly, SilentOnly(silent));
}

bool DeleteFileEx(std::string_view fileName, bool clearReadOnly, const TFileRules& rules) {
  std::string name(fileName);
  if (clearReadOnly || rules.KeepReadOnly) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode)) {
      if (!clearReadOnly) return FailWith(EACCES, rules.Silent);
      ::chmod(name.c_str(), (st.st_mode & 07777) | S_IWUSR);
    }
  }
  if (FileSystem().Unlink(name.c_str()) == 0) return true;
  return Fail(rules.Silent);
}

// ---------------------------------------------------------------------------------------
// Folders.

bool CopyDirectory(std::string_view source, std::string_view target, bool overwrite, bool silent) {
  return CopyDirectory(source, target, overwrite, SilentOnly(silent));
}

namespace {

// The checks before a tree copy or move: the source folder must exist (raised, silent or not)
// and the target may not lie inside it (intoItself names the source; false when silent).
bool CheckTreeEnds(const std::string& from, const std::string& to, std::string_view intoItself,
                   const TFileRules& rules) {
  if (!FolderExists(from)) CreateErrorFmt(SFolderNotExists, {from})->Raise();
  if (!TargetInsideSource(from, to)) return true;
  if (rules.Silent) return false;
  CreateErrorFmt(intoItself, {rules.FullPathInMessages ? from : LastComponent(from)})->Raise();
}

}  // namespace

bool CopyDirectory(std::string_view source, std::string_view target, bool overwrite,
                   const TFileRules& rules) {
  std::string from = StripTrailingSeparators(source);
  std::string to = StripTrailingSeparators(target);
  if (!CheckTreeEnds(from, to, SFolderCopyIntoItself, rules)) return false;
  return TreeCopyOrMove(from, to, true, overwrite, rules, true);
}

bool MoveDirectory(std::string_view source, std::string_view target, bool merge, bool silent) {
  return MoveDirectory(source, target, merge, SilentOnly(silent));
}

bool MoveDirectory(std::string_view source, std::string_view target, bool merge,
                   const TFileRules& rules) {
  std::string from = StripTrailingSeparators(source);
  std::string to = StripTrailingSeparators(target);
  if (!CheckTreeEnds(from, to, SFolderMoveIntoItself, rules)) return false;
  if (!merge) return MoveFileChecked(from, to, false, rules);
  return TreeCopyOrMove(from, to, false, true, rules, true);
}

bool DeleteDirectory(std::string_view folder, bool recursive, bool clearReadOnly, bool silent) {
  return DeleteDirectory(folder, recursive, clearReadOnly, SilentOnly(silent));
}

bool DeleteDirectory(std::string_view folder, bool recursive, bool clearReadOnly,
                     const TFileRules& rules) {
  const bool silent = rules.Silent;
  std::string path = StripTrailingSeparators(folder);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Fail(silent);
  if (S_ISLNK(st.st_mode)) {  // a link is removed, never descended into
    if (FileSystem().Unlink(path.c_str()) == 0) return true;
    return Fail(silent);
  }
  if (!S_ISDIR(st.st_mode)) return FailWith(ENOTDIR, silent);
  if (recursive) return DeleteTreeAt(AT_FDCWD, path, path, clearReadOnly, rules);
  if (clearReadOnly) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
  if (::rmdir(path.c_str()) == 0) return true;
  // A folder that lists as empty may still hold temporary files of saves that died.
  if ((errno == ENOTEMPTY || errno == EEXIST) && RemoveStaleTemporariesIn(path) > 0 &&
      ::rmdir(path.c_str()) == 0)
    return true;
  return Fail(silent);
}

bool CheckFindResult(int32_t code, bool silent) {
  if (code == 0 || code == ENOENT) return true;
  return FailWith(code, silent);
}

// ---------------------------------------------------------------------------------------
// Folder enumeration.

TDirectoryEntriesEnumerable::TEnumerator::TEnumerator(std::string folder)
    : fFolder(std::move(folder)) {}

TDirectoryEntriesEnumerable::TEnumerator::~TEnumerator() {
  if (fDir) ::closedir(static_cast<DIR*>(fDir));
}

TDirectoryEntriesEnumerable::TEnumerator::TEnumerator(TEnumerator&& other) noexcept
    : fFolder(std::move(other.fFolder)),
      fDir(other.fDir),
      fCurrent(std::move(other.fCurrent)),
      fLastResult(other.fLastResult),
      fAtEnd(other.fAtEnd) {
  other.fDir = nullptr;
  other.fAtEnd = true;
}

bool TDirectoryEntriesEnumerable::TEnumerator::MoveNext() {
  fCurrent = TDirectoryEntry();
  if (!fDir) {
    if (fFolder.empty()) return false;  // listing finished
    DIR* dir = ::opendir(fFolder.c_str());
    fFolder.clear();  // the search is started once
    if (!dir) {
      fLastResult = errno;
      CheckFindResult(fLastResult, false);
      return false;
    }
    fDir = dir;
  }
  DIR* dir = static_cast<DIR*>(fDir);
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) {
      fLastResult = errno;
      ::closedir(dir);
      fDir = nullptr;
      CheckFindResult(fLastResult, false);
      return false;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
    fCurrent.Name = std::string(name);
    fCurrent.IsDirectory = S_ISDIR(st.st_mode);
    fCurrent.IsLink = S_ISLNK(st.st_mode);
    fCurrent.Size = fCurrent.IsDirectory ? 0 : st.st_size;
    fCurrent.WriteTimeMs = TimespecToMs(st.st_mtim);
    return true;
  }
}

// ---------------------------------------------------------------------------------------
// Backup copies.

std::string BackupFileName(std::string_view fileName) {
  size_t slash = fileName.rfind('/');
  size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = fileName.rfind('.');
  std::string result;
  if (dot == std::string_view::npos || dot < nameStart) {
    result = std::string(fileName) + ".~";
  } else {
    result = std::string(fileName.substr(0, dot)) + ".~";
    result += fileName.substr(dot + 1);
  }
  return result;
}

std::string MakeBackupCopy(std::string_view fileName, TBackupCopyOptions options) {
  return MakeBackupCopy(fileName, options, TFileRules());
}

std::string MakeBackupCopy(std::string_view fileName, TBackupCopyOptions options,
                           const TFileRules& rules) {
  std::string name(fileName);
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (IsReadOnlyMode(st.st_mode)) return {};
  if (st.st_size == 0 && !options.Contains(bcoEmptyFiles)) return {};
  std::string backup = BackupFileName(name);
  TFileRules quiet = rules;
  quiet.Silent = true;
  // The older backup is replaced in one step, so it stays whole when this fails. A link
  // standing at the backup name is replaced, never written through: the backup name is derived,
  // not chosen, and a link there must not make a backup overwrite a file elsewhere.
  bool ok = options.Contains(bcoRename) ? RenameEntry(name, backup, true)
                                        : CopyFileContent(name, backup, false, true, false, quiet);
  if (!ok) return {};
  // Earlier backup copies that died leave their temporary files beside the backup: they go
  // once this one is in place, as a save's own do.
  RemoveStaleTemporaries(backup);
  return backup;
}

bool RestoreBackupCopy(std::string_view fileName, std::string_view backupName) {
  return RestoreBackupCopy(fileName, backupName, TFileRules());
}

bool RestoreBackupCopy(std::string_view fileName, std::string_view backupName,
                       const TFileRules& rules) {
  struct stat st {};
  if (::stat(std::string(backupName).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  TFileRules quiet = rules;
  quiet.Silent = true;
  return CopyFile(backupName, fileName, false, quiet);
}

}  // namespace qz
