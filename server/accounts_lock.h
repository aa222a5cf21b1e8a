// The server's one reader/writer lock over the accounts, the shared directories and their
// permissions. Read brackets nest within a thread (a thread that holds the lock shared takes it
// again without touching it), and the thread that holds it exclusive may also take read
// brackets (a setter's rights check reads accounts). Exclusive brackets do not nest.
#pragma once

#include <atomic>
#include <thread>

#include "core/threads/sync.h"

namespace qz {

class TQZAccountsLock {
 public:
  void BeginRead();
  void EndRead();
  void BeginWrite();
  void EndWrite();

 private:
  struct TReadNesting {
    int Count = 0;
    bool Shared = false;  // the outermost bracket took the lock shared
  };
  TReadNesting& ReadNesting();
  TQZSRWLock fLock;
  std::atomic<std::thread::id> fWriter{};
};

// Brackets of the lock for one scope.
class TQZAccountsReadGuard {
 public:
  explicit TQZAccountsReadGuard(TQZAccountsLock& lock) : fLock(lock) { fLock.BeginRead(); }
  ~TQZAccountsReadGuard() { fLock.EndRead(); }
  TQZAccountsReadGuard(const TQZAccountsReadGuard&) = delete;
  TQZAccountsReadGuard& operator=(const TQZAccountsReadGuard&) = delete;

 private:
  TQZAccountsLock& fLock;
};

class TQZAccountsWriteGuard {
 public:
  explicit TQZAccountsWriteGuard(TQZAccountsLock& lock) : fLock(lock) { fLock.BeginWrite(); }
  ~TQZAccountsWriteGuard() { fLock.EndWrite(); }
  TQZAccountsWriteGuard(const TQZAccountsWriteGuard&) = delete;
  TQZAccountsWriteGuard& operator=(const TQZAccountsWriteGuard&) = delete;

 private:
  TQZAccountsLock& fLock;
};

}  // namespace qz
