/*
 * Keeps the list of sessions that a server database has handed out and ties the connection pool's
 * content to connecting, disconnecting and changes of settings. ShareSession connects once if the
 * server is not known yet, then lists a new session that the caller shares. DropSession and
 * ReleaseAllSessions take sessions off the list under fSessionsLock and free them after it.
 */
#include "nodes/io/db/server_sessions.h"

#include <algorithm>
#include <string>
#include <utility>

namespace qz {

void TQZServerSessionsDatabase::Connect() {
  TQZDatabaseSession& main = MainSession();
  main.Connect();
  // Reached only when the main session's Connect did not raise; otherwise the flag stays as it
  // was.
  fServerKnown = true;
  if (main.Connected()) main.Disconnect();
}

void TQZServerSessionsDatabase::SetTransactionIsolationLevel(TQZTransactionIsolationLevel value) {
  // exchange gives the level before, so setting the same level twice notifies once.
  if (fIsolation.exchange(value) != value) Changed();
}

void TQZServerSessionsDatabase::ReleaseAllSessions() {
  std::vector<std::shared_ptr<TQZDatabaseSession>> sessions;
  {
    std::lock_guard guard(fSessionsLock);
    sessions.swap(fSessions);
  }
  // Freed (those nobody else shares) outside the lock.
  sessions.clear();
}

void TQZServerSessionsDatabase::Disconnect() {
  TQZDatabase::Disconnect();
  ReleaseAllSessions();
  fServerKnown = false;
}

std::shared_ptr<TQZDatabaseSession> TQZServerSessionsDatabase::ShareSession() {
  if (!fServerKnown) {
    std::lock_guard lock(fFirstConnection);
    // Asked again under the lock: a thread that waited while another connected goes straight on to
    // NewSession.
    if (!fServerKnown) {
      RunLoginPrompt();
      Connect();
    }
  }
  std::shared_ptr<TQZDatabaseSession> session = NewSession();
  std::lock_guard guard(fSessionsLock);
  fSessions.push_back(session);
  return session;
}

bool TQZServerSessionsDatabase::DropSession(TQZDatabaseSession* session) {
  std::shared_ptr<TQZDatabaseSession> owned;
  {
    std::lock_guard guard(fSessionsLock);
    auto it = std::find_if(fSessions.begin(), fSessions.end(),
                           [&](const auto& p) { return p.get() == session; });
    if (it == fSessions.end()) return false;
    // Moved out so that a session with no other holder is destroyed after the lock is released.
    owned = std::move(*it);
    fSessions.erase(it);
  }
  owned.reset();
  return true;
}

TQZPooledSessionsDatabase::TQZPooledSessionsDatabase(dataaccess::TQZConnectionPool::TFactory make)
    : fPool(std::make_shared<dataaccess::TQZConnectionPool>(std::move(make))) {}

TQZPooledSessionsDatabase::~TQZPooledSessionsDatabase() { fPool->Clear(); }

void TQZPooledSessionsDatabase::Connect() {
  try {
    TQZServerSessionsDatabase::Connect();
  } catch (...) {
    fPool->Clear();
    throw;
  }
}

void TQZPooledSessionsDatabase::Disconnect() {
  TQZServerSessionsDatabase::Disconnect();
  // After the sessions are let go, since a pooled one may give its connection back as it goes.
  if (fPool->Options().ClearPoolOnDeactivate) fPool->Clear();
}

void TQZPooledSessionsDatabase::SettingsChanged() {
  if (fPoolChange) return;
  // Clear reaches only idle connections. One in use that was opened under generation 3 finds 4
  // when its session gives it back, and is closed.
  ++*fGeneration;
  fPool->Clear();
}

void TQZPooledSessionsDatabase::SetPoolOptions(const dataaccess::TPoolOptions& options) {
  const dataaccess::TPoolOptions old = fPool->Options();
  if (old.MinPoolSize == options.MinPoolSize && old.MaxPoolSize == options.MaxPoolSize &&
      old.ConnectionLifeTime == options.ConnectionLifeTime && old.Validate == options.Validate &&
      old.ClearPoolOnDeactivate == options.ClearPoolOnDeactivate)
    return;
  fPool->SetOptions(options);
  fPoolChange = true;
  // Lowers the flag even when Changed raises; left up, it would make SettingsChanged ignore later
  // changes.
  struct TEnd {
    bool& Flag;
    ~TEnd() { Flag = false; }
  } end{fPoolChange};
  Changed();
}

}  // namespace qz
