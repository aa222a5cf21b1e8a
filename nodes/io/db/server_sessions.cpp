#include "nodes/io/db/server_sessions.h"

#include <algorithm>
#include <string>

namespace qz {

void TQZServerSessionsDatabase::Connect() {
  TQZDatabaseSession& main = MainSession();
  main.Connect();
  fServerKnown = true;
  if (main.Connected()) main.Disconnect();
}

void TQZServerSessionsDatabase::ReleaseAllSessions() {
  std::lock_guard guard(fSessionsLock);
  fSessions.clear();
}

void TQZServerSessionsDatabase::Disconnect() {
  TQZDatabase::Disconnect();
  ReleaseAllSessions();
  fServerKnown = false;
}

TQZDatabaseSession* TQZServerSessionsDatabase::GetSession() {
  if (!fServerKnown) {
    std::lock_guard lock(fFirstConnection);
    if (!fServerKnown) {
      RunLoginPrompt();
      Connect();
    }
  }
  std::unique_ptr<TQZDatabaseSession> session = NewSession();
  TQZDatabaseSession* raw = session.get();
  std::lock_guard guard(fSessionsLock);
  fSessions.push_back(std::move(session));
  return raw;
}

void TQZServerSessionsDatabase::ReleaseSession(TQZDatabaseSession*& session) {
  if (!session) return;
  if (&session->Database() != this) EQZDBException(std::string(SSessionNotOfDatabase)).Raise();
  std::unique_ptr<TQZDatabaseSession> owned;
  {
    std::lock_guard guard(fSessionsLock);
    auto it = std::find_if(fSessions.begin(), fSessions.end(),
                           [&](const auto& p) { return p.get() == session; });
    if (it == fSessions.end()) EQZDBException(std::string(SSessionNotOfDatabase)).Raise();
    owned = std::move(*it);
    fSessions.erase(it);
  }
  owned.reset();
  session = nullptr;
}

}  // namespace qz
