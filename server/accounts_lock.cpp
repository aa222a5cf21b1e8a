/*
 * Counts read brackets per thread and per lock, so that only a thread's outermost one touches the
 * shared lock, and none opened inside its own write bracket does.
 */
#include "server/accounts_lock.h"

#include <map>

namespace qz {

TQZAccountsLock::TReadNesting& TQZAccountsLock::ReadNesting() {
  thread_local std::map<const TQZAccountsLock*, TReadNesting> nesting;
  return nesting[this];
}

void TQZAccountsLock::BeginRead() {
  TReadNesting& nesting = ReadNesting();
  if (nesting.Count++ > 0) return;
  // Inside the thread's own write bracket the lock is held already.
  nesting.Shared = fWriter.load() != std::this_thread::get_id();
  if (nesting.Shared) fLock.EnterShared();
}

void TQZAccountsLock::EndRead() {
  TReadNesting& nesting = ReadNesting();
  if (--nesting.Count > 0) return;
  if (nesting.Shared) fLock.LeaveShared();
  nesting.Shared = false;
}

void TQZAccountsLock::BeginWrite() {
  fLock.EnterExclusive();
  fWriter.store(std::this_thread::get_id());
}

void TQZAccountsLock::EndWrite() {
  // The id is wiped while the lock is still held; done after the release, this store could erase
  // the id of the next writer.
  fWriter.store(std::thread::id());
  fLock.LeaveExclusive();
}

}  // namespace qz
