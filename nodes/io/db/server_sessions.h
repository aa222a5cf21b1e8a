// A server database whose sessions are each a connection of their own (no pool): the first
// session asks the login prompt and connects once, under a lock, so that two threads on a fresh
// database prompt and connect once; a session is given back to the database that made it
// ("Session does not belong to the database" otherwise); Disconnect lets every session go (a
// session still shared lives on with its holders).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nodes/io/db/dataaccess/driver.h"
#include "nodes/io/db/database.h"
#include "nodes/io/db/modify_helper.h"
#include "nodes/io/db/sql_command.h"

namespace qz {

class TQZServerSessionsDatabase : public TQZDatabase {
  QZ_CLASS(TQZServerSessionsDatabase, TQZDatabase)

 public:
  // Connects the main session once to learn that the server answers, then lets it go.
  void Connect() override;
  void Disconnect() override;
  bool Connected() override { return fServerKnown.load(); }
  std::shared_ptr<TQZDatabaseSession> ShareSession() override;
  bool DropSession(TQZDatabaseSession* session) override;
  // The level the sessions begin their transactions at (the kind's TransactionIsolationLine
  // gives its default; a kind without one answers its own).
  TQZTransactionIsolationLevel TransactionIsolationLevel() const noexcept override {
    return fIsolation.load();
  }
  void SetTransactionIsolationLevel(TQZTransactionIsolationLevel value) override;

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
  std::atomic<TQZTransactionIsolationLevel> fIsolation{};  // the kind's line's default
  std::mutex fFirstConnection;
  std::mutex fSessionsLock;
  std::vector<std::shared_ptr<TQZDatabaseSession>> fSessions;
};

// A server database whose sessions other than the main one take their connections from a pool
// of the database's and give them back (the main session's connection never goes there). A
// failed connect empties the pool (the next attempt reuses no connection that may be broken as
// well), so does Disconnect when the pool's options ask for it, and so does a change of the
// settings: connections opened under the settings before it are neither handed out again nor
// kept when their sessions give them back (the sessions compare SettingsGeneration). A change
// of the pool's own options leaves the connections as they are.
class TQZPooledSessionsDatabase : public TQZServerSessionsDatabase {
  QZ_CLASS(TQZPooledSessionsDatabase, TQZServerSessionsDatabase)

 public:
  dataaccess::TPoolOptions PoolOptions() const { return fPool->Options(); }
  // Options equal to the pool's change nothing; others fire the change notification.
  void SetPoolOptions(const dataaccess::TPoolOptions& options);
  // The settings' table sets the options as any caller does.
  void SetStoredPoolOptions(const dataaccess::TPoolOptions& options) { SetPoolOptions(options); }
  // Counts the changes of the settings; shared with the sessions as the pool is.
  const std::shared_ptr<std::atomic<uint64_t>>& SettingsGeneration() noexcept {
    return fGeneration;
  }
  // Shared: a session a holder keeps beyond the database gives its connection back safely.
  const std::shared_ptr<dataaccess::TQZConnectionPool>& Pool() noexcept { return fPool; }
  void Connect() override;
  void Disconnect() override;
  // Connected with a connection in the pool.
  bool Ready() override { return PoolReady(fPool->Count() > 0); }

 protected:
  // make: a connection (not yet open) of the settings as the main session has them.
  explicit TQZPooledSessionsDatabase(dataaccess::TQZConnectionPool::TFactory make);
  // Empties the pool: the connector's destructor lets its sessions go first.
  ~TQZPooledSessionsDatabase() override;
  void SettingsChanged() override;

 private:
  bool fPoolChange = false;  // the change under way is one of the pool's own options
  std::shared_ptr<std::atomic<uint64_t>> fGeneration = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<dataaccess::TQZConnectionPool> fPool;
};

// A session of such a database: one connection of the connector's driver (TConnection: IsOpen,
// InTransaction, Begin, Commit, Rollback, Close, ListTables), made by the connector's own
// PhysicalConnect from the address, user and password the layer sets; transactions and the
// tables' listing go over it (a listing while not connected connects for itself alone).
template <class TConnection>
class TQZConnectionSession : public TQZDatabaseSession {
 public:
  using TQZDatabaseSession::TQZDatabaseSession;
  ~TQZConnectionSession() override { CloseConnection(); }
  bool Connected() override { return fConnection && fConnection->IsOpen(); }
  bool InTransaction() override { return Connected() && fConnection->InTransaction(); }
  // At the database's isolation level.
  void StartTransaction() override { Connection().Begin(Database().TransactionIsolationLevel()); }
  void Commit() override {
    if (InTransaction()) fConnection->Commit();
  }
  void Rollback() override {
    if (InTransaction()) fConnection->Rollback();
  }
  // The open connection (connecting first when not connected). A connection the server
  // dropped is opened again here, before the next statement, unless a transaction was open on
  // it: its work is gone, so the statements fail until Commit or Rollback ends it. The
  // statement the loss interrupted is never run again (its error reaches its caller).
  TConnection& Connection() {
    if (fConnection && fConnection->IsOpen() && fConnection->Lost() &&
        !fConnection->InTransaction())
      PhysicalDisconnect();
    if (!Connected()) Connect();
    return *fConnection;
  }
  // The connection as it is (none when not connected), without connecting.
  TConnection* Current() const noexcept { return fConnection.get(); }

 protected:
  void SetConnectionString(const std::string& text) override { fAddress = text; }
  void SetUserName(const std::string& text) override { fUser = text; }
  void SetPassword(const std::string& text) override { fPassword = text; }
  void PhysicalDisconnect() override { CloseConnection(); }
  void ListTables(std::vector<std::pair<std::string, TQZDBObjectType>>& list) override {
    for (dataaccess::TTableInfo& t : ReadTables()) list.emplace_back(std::move(t.Name), t.Type);
  }
  // The database's tables and a table's columns as the driver lists them.
  std::vector<dataaccess::TTableInfo> ReadTables() {
    return OnConnection([&](TConnection& c) { return c.ListTables(Database().SystemTables()); });
  }
  std::vector<dataaccess::TColumnInfo> ReadColumns(std::string_view table) {
    return OnConnection(
        [&](TConnection& c) { return c.ListColumns(Database().PrepareObjectName(table)); });
  }
  // What read gives on the open connection; a session not connected connects for it alone.
  template <class Read>
  auto OnConnection(Read&& read) {
    const bool connectHere = !Connected();
    TConnection& c = Connection();
    decltype(read(c)) result;
    try {
      result = read(c);
    } catch (...) {
      if (connectHere) Disconnect();
      throw;
    }
    if (connectHere) Disconnect();
    return result;
  }

  std::string fAddress, fUser, fPassword;
  std::unique_ptr<TConnection> fConnection;

 private:
  void CloseConnection() {
    if (fConnection) fConnection->Close();
    fConnection.reset();
  }
};

// A session of a TQZPooledSessionsDatabase. The main one (the database's Connect and
// TestConnection) opens a connection of its own; a pooled one takes an idle connection of the
// database's pool (AcquirePooled) and gives it back when it disconnects or goes: reset by the
// connector (ResetForPool) and closed first when the reset fails or the connection opened under
// settings changed since. A connector's destructor calls PhysicalDisconnect, so that its own
// reset runs.
template <class TConnection>
class TQZPooledSession : public TQZConnectionSession<TConnection> {
 protected:
  // pooled: the session's connections come from the database's pool (never the main session's).
  TQZPooledSession(TQZPooledSessionsDatabase& database, bool pooled)
      : TQZConnectionSession<TConnection>(database),
        fPool(pooled ? database.Pool() : nullptr),
        fSettings(database.SettingsGeneration()) {}

  bool HasPool() const noexcept { return fPool != nullptr; }
  // An idle connection of the pool, else one make opens (this session's own settings): the
  // session's connection to be, given back when it disconnects.
  std::unique_ptr<TConnection> AcquirePooled(const dataaccess::TQZConnectionPool::TFactory& make) {
    fGeneration = fSettings->load();
    std::unique_ptr<dataaccess::TDriverConnection> pooled = fPool->Acquire(make);
    fFromPool = true;
    return std::unique_ptr<TConnection>(static_cast<TConnection*>(pooled.release()));
  }
  // The session's connection (or the next one, unless AcquirePooled gives it) is closed when
  // the session disconnects, never given back to the pool.
  void KeepOutOfPool() noexcept { fFromPool = false; }
  // The connection opened under settings changed since.
  bool Outdated() const noexcept { return fGeneration != fSettings->load(); }
  // Leaves a connection going back to the pool as it was opened; false: it is not kept.
  virtual bool ResetForPool(TConnection& /*connection*/) { return true; }

  void PhysicalDisconnect() override {
    if (!this->fConnection) return;
    if (!fFromPool) {
      TQZConnectionSession<TConnection>::PhysicalDisconnect();
      return;
    }
    fFromPool = false;
    std::unique_ptr<TConnection> connection = std::move(this->fConnection);
    if (!ResetForPool(*connection) || Outdated()) connection->Close();
    fPool->Release(std::move(connection));
  }

 private:
  std::shared_ptr<dataaccess::TQZConnectionPool> fPool;  // none for the main session
  std::shared_ptr<std::atomic<uint64_t>> fSettings;      // the database's settings generation
  uint64_t fGeneration = 0;                              // the one the connection opened under
  bool fFromPool = false;                                // the connection goes back to the pool
};

// A command of a TQZConnectionSession whose statement lives on the session's connection it was
// prepared on (fPreparedOn, set by the connector's DoPrepare with that connection's Serial): a
// connection opened again after a loss, or after a disconnect, is another one, even at the same
// address.
template <class TSession, class TConnection>
class TQZConnectionCommand : public TQZCustomSqlCommand {
 public:
  // A table command's text is the table's name: it runs as "SELECT * FROM <the name as the
  // database writes it>".
  void SetSQL(std::string text) override {
    if (CommandType() == sctTable)
      text = "SELECT * FROM " + Session().Database().PrepareObjectName(text);
    TQZCustomSqlCommand::SetSQL(std::move(text));
  }

 protected:
  TQZConnectionCommand(TSession& session, TQZSQLCommandType type)
      : TQZCustomSqlCommand(session, type), fSession(session) {}

  // What the connector's destructor does first: the batch worker stopped, the result closed
  // and the statement let go (a failure there is not raised).
  void EndCommand() {
    StopBatchWorker();
    Close();
    try {
      DoUnprepare();
    } catch (...) {
    }
  }

  // The connection the statement was prepared on while the session still has it open, else
  // none.
  TConnection* Live() const noexcept {
    return fPreparedOn && fSession.Current() == fPreparedOn && fPreparedOn->IsOpen() &&
                   fPreparedOn->Serial() == fPreparedSerial
               ? fPreparedOn
               : nullptr;
  }
  // Prepares the statement again when the session's connection is not the one it was prepared
  // on.
  void EnsurePrepared() {
    TConnection& c = fSession.Connection();
    if (!Prepared() || &c != fPreparedOn || c.Serial() != fPreparedSerial) Prepare();
  }

  TSession& fSession;
  TConnection* fPreparedOn = nullptr;
  uint64_t fPreparedSerial = 0;  // fPreparedOn's Serial
};

}  // namespace qz
