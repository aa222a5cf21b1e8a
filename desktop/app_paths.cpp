/*
 * Turns the first plain command line parameter into the start route, finds the help folder and
 * tells whether another instance holds the work folder. StartRoute splits the parameter, looks for
 * a package file on disk, then escapes the result. The lock functions share a state and a
 * descriptor under one mutex, so the first answer stands until the lock is released.
 */
#include "desktop/app_paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "core/platform/cmdline.h"
#include "core/platform/file_utils.h"
#include "core/platform/sysutils.h"
#include "storage/file_mask.h"

namespace qz::desktop {

void RegisterPackageFileMask() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The flag stops repeated calls of this function; Find also covers a mask registered
    // elsewhere.
    if (!FileMasks().Find(kPackageMask)) RegisterFileMask(kPackageMask, &SPackagesCaption);
  });
}

namespace {

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whatever exists and is not a folder counts; a path that cannot be examined is neither file nor
// folder.
bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) return path;
  return full.lexically_normal().string();
}

// Empty parts are kept: "/a" gives "" and "a", and an empty text gives one empty part.
std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(sep, start);
    parts.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::string GetHelpDirectory() {
  char buffer[PATH_MAX];
  // readlink adds no terminating zero, so the length comes from n. On failure the result becomes
  // "./help".
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string program = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  const size_t slash = program.rfind('/');
  return (slash == std::string::npos ? std::string("./") : program.substr(0, slash + 1)) + "help";
}

std::string StartRoute(std::string_view param) {
  std::string text(param);
  for (char& c : text)
    if (c == '\\') c = '/';
  const std::vector<std::string> parts = Split(text, '/');
  bool anyPackage = false;
  for (const std::string& part : parts)
    anyPackage = anyPackage || EndsText(kPackageExtension, part);

  std::string route;
  std::string packageFile;
  if (!anyPackage) {
    route = text;
  } else {
    size_t i = !parts.empty() && parts[0] == "packages" ? 1 : 0;
    std::string path;
    bool found = false;
    // For "/abs/sales.tvp" the first part is empty, so the flag, not an empty path, decides about
    // the slash: "", "/abs", "/abs/sales.tvp".
    for (bool first = true; i < parts.size(); ++i, first = false) {
      path += first ? parts[i] : "/" + parts[i];
      if (EndsText(kPackageExtension, path) && !IsFolder(path)) {
        found = true;
        // The break skips the loop's own increment, so this steps past the package part.
        ++i;
        break;
      }
    }
    if (found) {
      packageFile = AbsolutePath(path);
      route = "packages/" + packageFile;
      for (; i < parts.size(); ++i) route += "/" + parts[i];
    } else {
      route = "packages";
    }
  }
  std::string escaped;
  for (char c : route) {
    if (c == '%')
      escaped += "%25";
    else
      escaped += c;
  }
  // Added after the escaping, which would turn its "%F0" into "%25F0".
  if (!packageFile.empty() && IsFile(packageFile)) escaped += kFirstModuleWorkflow;
  return escaped;
}

std::string StartRouteFromCommandLine() {
  std::string param;
  return FindFirstNonSwitchParam(param) ? StartRoute(param) : std::string();
}

bool NoWindowRequested() {
  // The switch set "-" finds "-no-window" as the name of "--no-window".
  return FindCmdLineFlag("no-window") || FindCmdLineFlag("-no-window", "-");
}

namespace {

std::mutex gLockMutex;
int gLockState = 0;  // 0 undecided, 1 held (gLockFd), 2 another instance or no lock
// In state 2 this holds the reason: -2 for another instance, -1 for no lock.
int gLockFd = -1;

}  // namespace

bool IsWorkDirectoryInUse() {
  std::lock_guard guard(gLockMutex);
  // Opening the file again would conflict with this process's own lock, so later calls use the
  // stored answer.
  if (gLockState != 0) return gLockState == 2 && gLockFd == -2;
  // Not inherited by the processes the program starts (the browser, the dialogs): the lock
  // goes with this process alone.
  const std::string name = GetWorkDirectory() + kWorkDirectoryLockFile;
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    gLockState = 2;  // no lock could be made: not in use
    gLockFd = -1;
    return false;
  }
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc == 0) {
    gLockFd = fd;
    gLockState = 1;
    return false;
  }
  // Read before close, which may change errno.
  const bool inUse = errno == EWOULDBLOCK;
  ::close(fd);
  gLockState = 2;
  gLockFd = inUse ? -2 : -1;
  return inUse;
}

void ReleaseWorkDirectoryLock() noexcept {
  std::lock_guard guard(gLockMutex);
  if (gLockFd >= 0) ::close(gLockFd);
  gLockFd = -1;
  // Undecided again, so the next query tries afresh.
  gLockState = 0;
}

}  // namespace qz::desktop
