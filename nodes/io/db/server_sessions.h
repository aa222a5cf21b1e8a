// A server database whose sessions are each a connection of their own (no pool): the first
// session asks the login prompt and connects once, under a lock, so that two threads on a fresh
// database prompt and connect once; a session is given back to the database that made it
// ("Session does not belong to the database" otherwise); Disconnect lets every session go.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "nodes/io/db/database.h"

namespace qz {

class TQZServerSessionsDatabase : public TQZDatabase {
 public:
  // Connects the main session once to learn that the server answers, then lets it go.
  void Connect() override;
  void Disconnect() override;
  bool Connected() override { return fServerKnown.load(); }
  TQZDatabaseSession* GetSession() override;
  void ReleaseSession(TQZDatabaseSession*& session) override;

 protected:
  // A new session of the connector (not yet connected).
  virtual std::unique_ptr<TQZDatabaseSession> NewSession() = 0;
  // The server answered a connection (a connector's own Connect).
  void SetServerKnown() noexcept { fServerKnown = true; }
  // Lets every session go: a connector's destructor calls it, while the sessions can still
  // reach the connector they were made by.
  void ReleaseAllSessions();

 private:
  std::atomic<bool> fServerKnown{false};
  std::mutex fFirstConnection;
  std::mutex fSessionsLock;
  std::vector<std::unique_ptr<TQZDatabaseSession>> fSessions;
};

}  // namespace qz
