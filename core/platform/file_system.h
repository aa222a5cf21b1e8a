// The file system calls that can fail in ways a test cannot provoke with permissions alone (a
// full disk, a failing flush, a rename refused half-way). The file routines
// (core/platform/file_utils, the storage's file streams and local files) make these calls through
// FileSystem(); by default the table holds the plain POSIX calls, so a call costs one pointer load
// more. Tests swap the table for the scope of a test (core/testing/failing_file_system.h);
// production code never does.
#pragma once

#include <sys/types.h>

#include <atomic>

namespace qz {

struct TFileSystem {
  int (*Open)(const char* path, int flags, mode_t mode);
  int (*OpenAt)(int dirFd, const char* path, int flags, mode_t mode);
  ssize_t (*Read)(int fd, void* buffer, size_t count);
  ssize_t (*Write)(int fd, const void* buffer, size_t count);
  ssize_t (*CopyFileRange)(int from, int to, size_t count);  // from/to at their positions
  int (*Fsync)(int fd);
  int (*Ftruncate)(int fd, off_t size);
  int (*Close)(int fd);
  int (*Rename)(const char* from, const char* to);
  int (*RenameAt2)(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
  int (*Unlink)(const char* path);
  int (*UnlinkAt)(int dirFd, const char* path, int flags);
  int (*Mkdir)(const char* path, mode_t mode);
};

// The plain POSIX calls.
extern const TFileSystem PosixFileSystem;

namespace detail {
extern std::atomic<const TFileSystem*> CurrentFileSystem;
}

// The table the file routines call through.
inline const TFileSystem& FileSystem() noexcept {
  return *detail::CurrentFileSystem.load(std::memory_order_relaxed);
}

// Installs fs (nullptr: the POSIX calls); the table installed before. For tests.
const TFileSystem* SwapFileSystem(const TFileSystem* fs) noexcept;

}  // namespace qz
