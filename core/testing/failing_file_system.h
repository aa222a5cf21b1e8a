// Test helper: a file system whose calls fail as a TFaultPlan says. For its scope every file
// routine that goes through FileSystem() (core/platform/file_system.h) asks the plan before each
// call:
//   open without O_CREAT: Open;  open with O_CREAT, mkdir: Create;  read: Read;
//   write, copy_file_range: Write;  fsync: Commit;  ftruncate: SetSize;  close: Close;
//   rename, renameat2: Rename;  unlink, unlinkat: Remove.
// A failing call sets the fault's errno and returns -1; a short fault returns the count it moved.
// A read or write moves up to the fault's Partial bytes first. A failing close still closes the
// descriptor, as close(2) does. One such scope at a time; the calls may come from any thread
// (the plan is asked under a lock), also while the scope begins or ends.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>

#include "core/platform/file_system.h"
#include "core/testing/fault_plan.h"

namespace qz::testing {

class ScopedFailingFileSystem {
 public:
  explicit ScopedFailingFileSystem(TFaultPlan& plan) {
    {
      std::lock_guard lock(Lock());
      Plan() = &plan;
    }
    fPrevious = SwapFileSystem(&Table);
  }
  ~ScopedFailingFileSystem() {
    SwapFileSystem(fPrevious);
    std::lock_guard lock(Lock());
    Plan() = nullptr;
  }
  ScopedFailingFileSystem(const ScopedFailingFileSystem&) = delete;
  ScopedFailingFileSystem& operator=(const ScopedFailingFileSystem&) = delete;

 private:
  static TFaultPlan*& Plan() {
    static TFaultPlan* plan = nullptr;
    return plan;
  }
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::optional<TFault> Next(TFaultOp op) {
    std::lock_guard lock(Lock());
    return Plan() ? Plan()->Next(op) : std::nullopt;
  }
  static int Failed(const TFault& f) {
    errno = f.Error;
    return -1;
  }
  // A read or write that meets fault f: moves up to Partial bytes, then fails or comes back short.
  template <class TMove>
  static ssize_t Transfer(const TFault& f, size_t count, TMove move) {
    ssize_t moved = 0;
    if (f.Partial > 0) {
      moved = move(std::min(count, static_cast<size_t>(f.Partial)));
      if (moved < 0) return moved;
    }
    if (f.Short) return moved;
    return Failed(f);
  }
  static TFaultOp OpenOp(int flags) {
    return (flags & O_CREAT) ? TFaultOp::Create : TFaultOp::Open;
  }

  static inline const TFileSystem Table = {
      [](const char* path, int flags, mode_t mode) {
        if (auto f = Next(OpenOp(flags))) return Failed(*f);
        return PosixFileSystem.Open(path, flags, mode);
      },
      [](int dirFd, const char* path, int flags, mode_t mode) {
        if (auto f = Next(OpenOp(flags))) return Failed(*f);
        return PosixFileSystem.OpenAt(dirFd, path, flags, mode);
      },
      [](int fd, void* buffer, size_t count) -> ssize_t {
        if (auto f = Next(TFaultOp::Read))
          return Transfer(*f, count, [&](size_t n) { return PosixFileSystem.Read(fd, buffer, n); });
        return PosixFileSystem.Read(fd, buffer, count);
      },
      [](int fd, const void* buffer, size_t count) -> ssize_t {
        if (auto f = Next(TFaultOp::Write))
          return Transfer(*f, count,
                          [&](size_t n) { return PosixFileSystem.Write(fd, buffer, n); });
        return PosixFileSystem.Write(fd, buffer, count);
      },
      [](int from, int to, size_t count) -> ssize_t {
        if (auto f = Next(TFaultOp::Write))
          return Transfer(*f, count,
                          [&](size_t n) { return PosixFileSystem.CopyFileRange(from, to, n); });
        return PosixFileSystem.CopyFileRange(from, to, count);
      },
      [](int fd) {
        if (auto f = Next(TFaultOp::Commit)) return Failed(*f);
        return PosixFileSystem.Fsync(fd);
      },
      [](int fd, off_t size) {
        if (auto f = Next(TFaultOp::SetSize)) return Failed(*f);
        return PosixFileSystem.Ftruncate(fd, size);
      },
      [](int fd) {
        if (auto f = Next(TFaultOp::Close)) {
          PosixFileSystem.Close(fd);
          return Failed(*f);
        }
        return PosixFileSystem.Close(fd);
      },
      [](const char* from, const char* to) {
        if (auto f = Next(TFaultOp::Rename)) return Failed(*f);
        return PosixFileSystem.Rename(from, to);
      },
      [](int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
        if (auto f = Next(TFaultOp::Rename)) return Failed(*f);
        return PosixFileSystem.RenameAt2(fromDir, from, toDir, to, flags);
      },
      [](const char* path) {
        if (auto f = Next(TFaultOp::Remove)) return Failed(*f);
        return PosixFileSystem.Unlink(path);
      },
      [](int dirFd, const char* path, int flags) {
        if (auto f = Next(TFaultOp::Remove)) return Failed(*f);
        return PosixFileSystem.UnlinkAt(dirFd, path, flags);
      },
      [](const char* path, mode_t mode) {
        if (auto f = Next(TFaultOp::Create)) return Failed(*f);
        return PosixFileSystem.Mkdir(path, mode);
      },
  };

  const TFileSystem* fPrevious = nullptr;
};

}  // namespace qz::testing
