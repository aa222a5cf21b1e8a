#include "storage/plain_stream.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "core/log/log.h"
#include "core/platform/file_system.h"
#include "core/threads/thread_pool.h"
#include "storage/local_files.h"

namespace qz {

int64_t TQZPlainStream::GetSize() {
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

// ---------------------------------------------------------------------------------------

int32_t TQZMemoryStream::Read(void* buffer, int32_t count) {
  int64_t size = GetSize();
  // Before the start there is nothing to read, as after the end.
  if (count <= 0 || fPosition < 0 || fPosition >= size) return 0;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(count, size - fPosition));
  std::memcpy(buffer, fData.data() + fPosition, static_cast<size_t>(n));
  fPosition += n;
  return n;
}

int32_t TQZMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0 || fPosition < 0) return 0;
  int64_t end = fPosition + count;
  if (end > GetSize()) fData.resize(static_cast<size_t>(end));
  std::memcpy(fData.data() + fPosition, buffer, static_cast<size_t>(count));
  fPosition = end;
  return count;
}

int64_t TQZMemoryStream::Seek(int64_t offset, TQZSeekOrigin origin) {
  switch (origin) {
    case soBeginning:
      fPosition = offset;
      break;
    case soCurrent:
      fPosition += offset;
      break;
    case soEnd:
      fPosition = GetSize() + offset;
      break;
  }
  return fPosition;
}

void TQZMemoryStream::SetSize(int64_t size) {
  fData.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
  if (fPosition > size) fPosition = size;
}

// ---------------------------------------------------------------------------------------

namespace {
int OpenFlags(TQZFileStreamMode mode) {
  switch (mode) {
    case TQZFileStreamMode::OpenRead:
      return O_RDONLY;
    case TQZFileStreamMode::OpenWrite:
      return O_WRONLY;
    case TQZFileStreamMode::OpenReadWrite:
      return O_RDWR;
    case TQZFileStreamMode::Create:
    case TQZFileStreamMode::CreateReplacing:
      break;
  }
  return O_RDWR | O_CREAT | O_TRUNC;
}

bool Creates(TQZFileStreamMode mode) {
  return mode == TQZFileStreamMode::Create || mode == TQZFileStreamMode::CreateReplacing;
}

// Creates a file of a fresh name from TemporaryFileTemplate(target) with O_EXCL; the name is
// returned in temp. permissions is the creation mode (the umask applies).
int OpenTemporaryFile(const std::string& target, mode_t permissions, std::string& temp) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string pattern = TemporaryFileTemplate(target);
  const size_t tail = pattern.size() - 6;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = pattern;
    for (size_t i = tail; i < name.size(); ++i) name[i] = kChars[random() % (sizeof kChars - 1)];
    int h = FileSystem().Open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
    if (h >= 0) {
      // Held until the file is renamed or removed: tells a save at work from one that died.
      if (LockTemporaryFile(h, name)) {
        temp = std::move(name);
        return h;
      }
      FileSystem().Close(h);  // taken away before it was locked: the name is another's now
      continue;
    }
    if (errno != EEXIST) RaiseOSError(errno);
  }
  RaiseOSError(EEXIST);
}

// A hold on the file about to be replaced, when it is large enough for its release to matter:
// a path-only handle (it opens nothing, so a file of any kind or permission is held and no
// file operation is made; failing, the rename releases the file itself), else -1.
int HoldReplacedFile(const std::string& target) noexcept {
  constexpr off_t kHeldFrom = 1 << 20;
  const int h = ::open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (h < 0) return -1;
  struct stat st {};
  if (::fstat(h, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kHeldFrom) return h;
  ::close(h);
  return -1;
}

// Lets the held file go on the pool (here when it cannot be queued).
void ReleaseReplacedFile(int hold) noexcept {
  try {
    TQZThreadPool::GetGlobal()->QueueExecutable([hold] { ::close(hold); });
  } catch (...) {
    ::close(hold);
  }
}
}  // namespace

TQZFileStream::TQZFileStream(const std::string& fileName, TQZFileStreamMode mode)
    : TQZFileStream(fileName, mode, -1) {}

TQZFileStream::TQZFileStream(const std::string& fileName, TQZFileStreamMode mode, int permissions)
    : fFileName(fileName) {
  // The system would see the name only up to its first NUL.
  if (fileName.find('\0') != std::string::npos) RaiseOSError(EINVAL);
  if (!Creates(mode)) {
    fHandle = FileSystem().Open(fileName.c_str(), OpenFlags(mode) | O_CLOEXEC, 0);
    if (fHandle < 0) RaiseOSError(errno);
    struct stat st {};
    int refused = 0;
    if (::fstat(fHandle, &st) != 0) {
      refused = errno;
    } else if (S_ISDIR(st.st_mode)) {
      refused = EISDIR;
    } else if (mode != TQZFileStreamMode::OpenRead && S_ISREG(st.st_mode) &&
               (st.st_mode & 0222) == 0) {
      // Read-only is the absence of every write bit; root would be let through otherwise.
      refused = EACCES;
    }
    if (refused) {
      FileSystem().Close(fHandle);
      fHandle = -1;
      RaiseOSError(refused);
    }
    return;
  }
  if (mode == TQZFileStreamMode::Create) {
    // A new name is created in place; an existing file is replaced through a temporary file.
    fHandle = FileSystem().Open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                                permissions >= 0 ? permissions & 07777 : 0666);
    if (fHandle >= 0) {
      if (permissions >= 0) ::fchmod(fHandle, permissions & 07777);  // whatever the umask left
      return;
    }
    if (errno != EEXIST) RaiseOSError(errno);
  }
  // A link is rewritten at its target (a dangling link fails with ENOENT: nothing is created
  // through it).
  std::string target = ResolveRewriteTarget(fileName);
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  // Create got here because the name exists; only CreateReplacing writes a missing one.
  if (!exists && (errno != ENOENT || mode == TQZFileStreamMode::Create)) RaiseOSError(errno);
  if (exists) {
    if (!S_ISREG(st.st_mode)) RaiseOSError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    if ((st.st_mode & 0222) == 0) RaiseOSError(EACCES);
  }
  std::string temp;
  // The replacement of an existing file is private until it has the old file's permissions
  // (nobody may open it in between); a new file gets what any new file gets. Permissions given
  // win over both (and over the umask).
  fHandle = OpenTemporaryFile(target, exists || permissions >= 0 ? 0600 : 0666, temp);
  fReplacesFile = exists;
  if (permissions >= 0 || exists)
    ::fchmod(fHandle, permissions >= 0 ? permissions & 07777 : st.st_mode & 07777);
  if (exists && ::fchown(fHandle, st.st_uid, st.st_gid) != 0) {
    // Only a privileged process may give the file away; the caller's ownership stays.
  }
  fTargetName = std::move(target);
  fTempName = std::move(temp);
}

TQZFileStream::~TQZFileStream() {
  if (fHandle < 0) return;
  if (!fTempName.empty()) {
    try {
      LogWarn(fReplacesFile
                  ? "File " + fFileName + " was not rewritten: its new content was never committed"
                  : "File " + fFileName + " was not written: its content was never committed");
    } catch (...) {
    }
  }
  Abort();
}

void TQZFileStream::MarkFailed(int error) noexcept {
  if (!fFailed) fFailed = error ? error : EIO;
}

void TQZFileStream::Abort() noexcept {
  // The temporary file goes while its lock is still held.
  if (!fTempName.empty()) FileSystem().Unlink(fTempName.c_str());
  fTempName.clear();
  if (fHandle >= 0) FileSystem().Close(fHandle);
  fHandle = -1;
}

void TQZFileStream::Finish() noexcept {
  if (fHandle < 0) return;
  if (fFailed) {
    Abort();  // the writer saw the error; the old file stays
    return;
  }
  try {
    Commit();
  } catch (const std::exception& e) {
    try {
      LogError("Failed to write file " + fFileName + ": " + e.what());
    } catch (...) {
    }
  }
}

void TQZFileStream::Commit() {
  if (fHandle < 0) return;
  if (fTempName.empty()) {
    int h = std::exchange(fHandle, -1);
    if (FileSystem().Close(h) != 0) RaiseOSError(errno);
    return;
  }
  if (fFailed) {
    int err = fFailed;
    Abort();
    RaiseOSError(err);
  }
  int h = std::exchange(fHandle, -1);
  std::string temp = std::exchange(fTempName, std::string());
  bool ok = FileSystem().Fsync(h) == 0;
  int err = errno;
  // The file replaced is released (its cached pages and blocks) when the rename drops its last
  // link, which for a large file takes as long as writing a good part of it: a hold on it makes
  // the rename only relink, and the release happens on the pool once the hold goes.
  const int replaced = ok && fReplacesFile ? HoldReplacedFile(fTargetName) : -1;
  // Renamed while the handle (and with it the writer's lock) is still held, so the file is
  // never taken for the leftover of a save that died. Once flushed, a failing close loses
  // nothing.
  if (ok && FileSystem().Rename(temp.c_str(), fTargetName.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (replaced >= 0) ReleaseReplacedFile(replaced);
  if (!ok) FileSystem().Unlink(temp.c_str());
  FileSystem().Close(h);
  if (!ok) RaiseOSError(err);
  SyncParentDirectory(fTargetName);
  // Earlier saves of the file that died leave their temporary files behind; they go now.
  RemoveStaleTemporaries(fTargetName);
}

int32_t TQZFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  int32_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = FileSystem().Read(fHandle, p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseOSError(errno);
    }
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t TQZFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  int32_t done = 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = FileSystem().Write(fHandle, p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      MarkFailed(errno);
      RaiseOSError(errno);
    }
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  if (done < count) MarkFailed(EIO);
  return done;
}

int64_t TQZFileStream::Seek(int64_t offset, TQZSeekOrigin origin) {
  int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fHandle, static_cast<off_t>(offset), whence);
  if (r < 0) RaiseOSError(errno);
  return r;
}

int64_t TQZFileStream::GetSize() {
  struct stat st {};
  if (::fstat(fHandle, &st) != 0) RaiseOSError(errno);
  return st.st_size;
}

void TQZFileStream::SetSize(int64_t size) {
  if (FileSystem().Ftruncate(fHandle, static_cast<off_t>(size)) != 0) {
    MarkFailed(errno);
    RaiseOSError(errno);
  }
}

TQZFileStream* CreateExclusiveFileStream(const std::string& fileName) {
  int h = FileSystem().Open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (h < 0) {
    if (errno == EEXIST) return nullptr;
    RaiseOSError(errno);
  }
  FileSystem().Close(h);
  // The name is ours now: open it in place (it exists, so no replacement is involved).
  return new TQZFileStream(fileName, TQZFileStreamMode::OpenReadWrite);
}

}  // namespace qz
