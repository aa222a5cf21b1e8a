/*
 * Binds the file call table to plain POSIX functions and keeps the atomic pointer that selects the
 * current table.
 */
#include "core/platform/file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qz {

// Entries are positional: Fsync and Close share a signature, so swapping them would still compile.
const TFileSystem PosixFileSystem = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int dirFd, const char* path, int flags, mode_t mode) {
      return ::openat(dirFd, path, flags, mode);
    },
    ::read,
    ::write,
    [](int from, int to, size_t count) {
      // Null offsets advance both descriptors' own positions, which CopyContent's loop needs to
      // progress.
      return ::copy_file_range(from, nullptr, to, nullptr, count, 0);
    },
    ::fsync,
    ::ftruncate,
    ::close,
    ::rename,
    ::renameat2,
    ::unlink,
    ::unlinkat,
    ::mkdir,
};

namespace detail {
std::atomic<const TFileSystem*> CurrentFileSystem{&PosixFileSystem};
}

const TFileSystem* SwapFileSystem(const TFileSystem* fs) noexcept {
  // Null is never stored, so FileSystem() dereferences unchecked; fs must outlive its
  // installation.
  return detail::CurrentFileSystem.exchange(fs ? fs : &PosixFileSystem);
}

}  // namespace qz
