// The MySQL and MariaDB connector over MariaDB's Connector/C (my_api.h, loaded at run time).
// Every connection is opened by mysql_real_connect with its parts given one by one (host, user,
// password, database, port or socket) and the rest as mysql_options: utf8mb4, the lock
// time-out, the TLS files and the key's passphrase, and the server certificate's verification
// as the SSL mode asks; no setting is ever put into a text the client parses. A command turns
// its ":name" marks into "?" marks and prepares its text; a select is read forward only, its
// rows streaming from the server as they are taken (no server cursor and no round trip per
// block of rows); anything else sent on the connection meanwhile first has the streaming select
// take the rest of its rows off the connection (into memory up to a bound, then a temporary
// file), so it reads on as it would have; a reader may pause as long as the connection may idle
// (net_write_timeout is raised to wait_timeout at connect). A text the server refuses to prepare
// with error 1064 runs unprepared (one text protocol query, several statements allowed). A cancel
// from another thread sends KILL QUERY for the connection's thread on a connection of its own.
// While a transaction is open the session's wait_timeout is WaitTimeoutTransaction; the server's
// own value is restored at commit and rollback. The sessions other than the main one take their
// connections from the database's pool and give them back reset (mysql_reset_connection: the
// server's session state, variables, temporary tables, prepared statements and locks, as a new
// connection has it, the connect's own SET statements run again).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nodes/io/db/dataaccess/driver.h"
#include "nodes/io/db/database.h"
#include "nodes/io/db/mysql/my_api.h"
#include "nodes/io/db/server_sessions.h"
#include "nodes/io/db/sql_command.h"
#include "nodes/io/db/ssl_settings.h"

namespace qz {

struct IQZConfigSchemeType;

inline constexpr TQZMessage<0> SMySQLSharedMemory =
    "Shared memory connections are not available on this system";
inline constexpr TQZMessage<0> SMySQLTLSRequired =
    "TLS/SSL error: SSL is required, but the server does not support it";

// A server's (or the client's) error with its error number.
class EQZMySQLException : public EQZDBException {
  QZ_EXCEPTION(EQZMySQLException, EQZDBException)

 public:
  EQZMySQLException(std::string message, unsigned code)
      : EQZDBException(std::move(message)), fCode(code) {}
  unsigned Code() const noexcept { return fCode; }

 private:
  unsigned fCode;
};

// The connection's description: "ProviderName=MySQL;Charset=utf8mb4;Direct=...;Database=...;
// Server=..." and the protocol (mpMemory for localhost with a named port and Direct off,
// mpSSL/mpTCP with a port, mpSSL/mpDefault without). It is shown, never parsed.
std::string MySQLConnectionString(std::string_view path, bool direct, bool useSSL);
// The lock time-out of L seconds as innodb_lock_wait_timeout's seconds: 1 <= L <= 2,073,600
// gives L, 0 gives 1, below 0 -1 (the server's own setting is kept), above 2,073,600 2147483647.
int64_t MySQLLockTimeout(int32_t seconds) noexcept;
inline constexpr int32_t MySQLMaxWaitTimeout = 2147483;

// The parts of one connect.
struct TQZMySQLParams {
  std::string Host, User, Password, Database, Socket;
  unsigned Port = 0;
  bool SharedMemory = false;  // a named port on localhost (not available here)
  int64_t LockTimeout = -1;
  // Seconds the connect may take (MYSQL_OPT_CONNECT_TIMEOUT); 0 or below: the client's own.
  int32_t ConnectTimeout = 20;
  TQZSSLMode SSLMode = smDisabled;
  TQZSSLFiles SSL;
  // The client's plugin folder (MYSQL_PLUGIN_DIR); empty: the client's own.
  std::string PluginDir;
};

class TQZMySQLCommand;

class TQZMySQLConnection final : public dataaccess::TDriverConnection {
 public:
  explicit TQZMySQLConnection(TQZMySQLParams params);
  ~TQZMySQLConnection() override { Close(); }
  void Open() override;
  bool Ping() override;
  void Close() noexcept override;
  bool IsOpen() const noexcept override { return fConn != nullptr; }
  // The client closed its end after the server's went (no socket left).
  bool Lost() const noexcept override;
  // The server's error packet or end of stream waits on the idle connection's socket (a KILL,
  // the server's wait_timeout or its shutdown).
  bool ClosedWhileIdle() const noexcept override;
  void Begin(TQZTransactionIsolationLevel level) override;
  // Commit of a transaction whose connection was lost raises the client's error; Rollback ends
  // it quietly (the server has dropped its work).
  void Commit() override;
  void Rollback() override;
  // Begin's transaction; after a loss also one the statements opened as last seen.
  bool InTransaction() override { return fInTransaction || (fSeenInTransaction && Lost()); }
  // Notes whether the server reports a transaction open after a statement ran (START
  // TRANSACTION and COMMIT as statements of their own included); nothing on a lost connection.
  void NoteTransaction() noexcept;
  void Cancel() noexcept override;
  std::vector<dataaccess::TTableInfo> ListTables(bool systemTables) override;
  std::vector<dataaccess::TColumnInfo> ListColumns(std::string_view table) override;

  MYSQL* Handle() const noexcept { return fConn; }
  // A number no other connection of the process has (a command knows the connection it
  // prepared its statement on by it).
  uint64_t Serial() const noexcept { return fSerial; }
  void Exec(const std::string& sql);
  // The first column of the first row of a query, as text.
  std::string QueryValue(const std::string& sql);
  [[noreturn]] void RaiseError() const;
  // The select whose rows stream on the connection (none: nullptr). Settle, called before
  // anything is sent, has that select take the rest of its rows off the connection first.
  void SetStreaming(TQZMySQLCommand* command) noexcept { fStreaming = command; }
  TQZMySQLCommand* Streaming() const noexcept { return fStreaming; }
  void Settle() noexcept;
  // The server's session state back as the connect left it (a transaction left open rolled
  // back; variables, temporary tables, user locks and prepared statements gone: the statements
  // of commands prepared on it are the client's memory only), then the connect's SET
  // statements again; false when that failed (the connection is no use to another session).
  bool Reset() noexcept;

 private:
  static MYSQL* OpenHandle(const TQZMySQLParams& params);
  // The SET statements every connect runs first.
  static std::vector<std::string> InitStatements(const TQZMySQLParams& params);
  TQZMySQLParams fParams;
  MYSQL* fConn = nullptr;
  TQZMySQLCommand* fStreaming = nullptr;
  std::atomic<unsigned long> fThreadId{0};
  bool fInTransaction = false;
  bool fSeenInTransaction = false;
  uint64_t fSerial;
};

class TQZMySQLDatabase;

// A session of the database. The main one (the database's Connect and TestConnection) opens
// a connection of its own; the others take one from the database's pool and give it back reset
// when they disconnect or go.
class TQZMySQLSession : public TQZPooledSession<TQZMySQLConnection> {
 public:
  explicit TQZMySQLSession(TQZMySQLDatabase& database, bool pooled = false);
  ~TQZMySQLSession() override;
  // SET @@session.wait_timeout to WaitTimeoutTransaction, then begins.
  void StartTransaction() override;
  // Commit or roll back, then SET @@session.wait_timeout back to the server's value.
  void Commit() override;
  void Rollback() override;
  std::unique_ptr<TQZCustomSqlCommand> CreateCommand(TQZSQLCommandType type) override;
  TQZMySQLParams ConnectParams();

 protected:
  void PhysicalConnect() override;
  // Kept only reset (what the session left on it gone, a transaction rolled back) and opened
  // under the settings as they are.
  bool ResetForPool(TQZMySQLConnection& connection) override;
  std::vector<TQZSQLFieldDefRec> FieldDefsCore(std::string_view table) override;

 private:
  TQZMySQLDatabase& fMySQL;
};

class TQZMySQLDatabase : public TQZPooledSessionsDatabase {
  QZ_CLASS(TQZMySQLDatabase, TQZPooledSessionsDatabase)
  QZ_PUBLISHED(TQZMySQLDatabase)

 public:
  TQZMySQLDatabase();
  ~TQZMySQLDatabase() override;

  bool Direct() const noexcept { return fDirect; }
  void SetDirect(bool value);
  int32_t WaitTimeoutTransaction() const noexcept { return fWaitTimeoutTransaction; }
  // Clamped into 1..2,147,483; a change fires the change notification.
  void SetWaitTimeoutTransaction(int32_t value);
  // The session wait_timeout the server gave the last main connect.
  int32_t SavedWaitTimeout() const noexcept { return fSavedWaitTimeout.load(); }
  void SetSavedWaitTimeout(int32_t value) noexcept { fSavedWaitTimeout = value; }
  int32_t LockTimeout() const noexcept { return fLockTimeout; }
  void SetLockTimeout(int32_t value);
  // Seconds a connect may take (20 until set); a change fires the change notification.
  int32_t ConnectionTimeout() const noexcept { return fConnectionTimeout; }
  void SetConnectionTimeout(int32_t value);
  TQZDBSSLConfigurator& SSL() noexcept { return fSSL; }
  TQZDBSSLConfigurator* SSLSettings() const noexcept {
    return const_cast<TQZDBSSLConfigurator*>(&fSSL);
  }

  // The layer's keys, the pooled kinds' (Direct stored), WaitTimeout and the inline element
  // SSLOptions (my_database.cpp's table).
  const TQZPublishedClass& SettingsClass() const override;
  static Ref<IQZConfigSchemeType> SettingsSchemeType();

  TQZDBServerType ServerType() override { return dstMySQL; }
  TQZDatabasePathType DatabasePathType() override { return dbpServerForm; }
  std::string ConnectionStringFormat() override { return "host[:port][:database]"; }
  std::string GetDBMSCaption() override { return "MySQL"; }
  // The text's bytes in hexadecimal under the utf8mb4 introducer (_utf8mb4 X'...'): the same
  // text whether backslashes escape or not (NO_BACKSLASH_ESCAPES) and whatever the connection's
  // character set.
  std::string StringLiteral(std::string_view text) override;
  std::string BooleanLiteral(bool value) override { return value ? "TRUE" : "FALSE"; }
  // Backtick names, literals and double-quoted texts.
  TQZSQLScanSettings ParamScanSettings() const override { return {"``''\"\"", '\0'}; }
  // LIKE ... ESCAPE '!': without the clause the escape is a backslash, or none at all under
  // NO_BACKSLASH_ESCAPES.
  bool LikeEscapeClause() override { return true; }
  std::string DefaultObjectLeftQuote() override { return "`"; }
  bool AllowEmptyDatabasePath() override { return true; }
  bool IsValidPort(std::string_view text) override;
  TQZDatabaseFeatures GetDatabaseFeatures() override;
  TQZDatabaseConfigurableOptions ConfigurableOptions() override;
  std::string GetSQLTypeName(TFieldType type) override;
  std::string UnboundedTextType() override { return "LONGTEXT"; }
  // The connection's description (MySQLConnectionString of the substituted path); the session
  // connects from the path's parts, never from this text.
  std::string ConnectionDescription();
  void ValidateDatabasePath(const std::string& path) override;

 protected:
  std::unique_ptr<TQZDatabaseSession> NewSession() override;

 private:
  // The table's defaults (the constructor takes them).
  bool fDirect{};
  int32_t fWaitTimeoutTransaction{};
  std::atomic<int32_t> fSavedWaitTimeout{28800};
  int32_t fLockTimeout{};
  int32_t fConnectionTimeout{};
  TQZDBSSLConfigurator fSSL;
};

// The system's data type of a Connector/C column type.
TQZDataType MySQLDataType(enum_field_types type, unsigned flags, unsigned decimals) noexcept;

class TQZMySQLCommand final : public TQZConnectionCommand<TQZMySQLSession, TQZMySQLConnection> {
 public:
  TQZMySQLCommand(TQZMySQLSession& session, TQZSQLCommandType type);
  ~TQZMySQLCommand() override;

  bool DoEof() override { return fEof; }
  std::vector<TQZSQLFieldDefRec> FieldDefs() override;
  bool DoNext() override;
  void Close() override;
  bool GetValueAsBoolean(int32_t c, bool& v) override;
  bool GetValueAsDateTime(int32_t c, double& v) override;
  bool GetValueAsFloat(int32_t c, double& v) override;
  bool DoGetValueAsInteger(int32_t c, int64_t& v) override;
  bool GetValueAsString(int32_t c, std::string& v) override;
  bool GetValueAsVariant(int32_t c, Variant& v) override;

  // The text sent to the server ("?" marks); whether it runs unprepared (refused with 1064).
  const std::string& ServerText() const noexcept { return fServerText; }
  bool Unprepared() const noexcept { return fUnprepared; }
  // Batches sent with every row's values bound in arrays, in one execution each (a MariaDB
  // server), and the rows they held.
  int64_t ArrayBatches() const noexcept { return fArrayBatches; }
  int64_t ArrayRows() const noexcept { return fArrayRows; }
  // Whether the open select's rows still stream from the server (false once they are all
  // read, or were taken off it because something else was sent on the connection).
  bool Streaming() noexcept;
  // The streaming rows not yet read, taken off the connection: the first RestMemory bytes of
  // them kept in memory, the rest in a temporary file (never named, gone when closed), so that
  // any size of rest fits; the rows read from there as they would have streamed. A failure
  // while taking them is raised by the Next after the rows taken before it.
  void TakeRest() noexcept;
  static constexpr size_t kRestMemory = size_t{16} << 20;
  void SetRestMemory(size_t bytes) noexcept { fRestMemory = bytes; }
  // Whether rows taken off the connection went into the temporary file.
  bool RestInFile() const noexcept;

 protected:
  void DoPrepare() override;
  void DoUnprepare() override;
  void DoExecute() override;
  void DoCancel() override;
  bool IsCancellationError(const std::exception& e) override;
  // A prepared modify on a server that takes arrays: all rows in one execution; otherwise
  // row by row.
  void SendBatch(const std::vector<std::vector<Variant>>& rows) override;

 private:
  struct TColumn;
  void RunArray(const std::vector<std::vector<Variant>>& rows);
  void Describe(MYSQL_RES* meta);
  void BindParams();
  void RunPrepared();
  void RunText();
  void FetchRow();
  // The next row of a prepared select from the client into the columns: false at the end;
  // raises the client's error (a failure of the statement also ends its result).
  bool FetchServerRow();
  // The next row of an unprepared text's result the same way.
  bool FetchTextRow();
  struct TRest;
  void PutRestRow(TRest& rest);
  bool GetRestRow(TRest& rest);
  void Drain() noexcept;
  void StopStreaming() noexcept;
  const TColumn& Cell(int32_t c) const;

  std::string fServerText;
  std::vector<std::string> fNames;
  std::vector<size_t> fMarkNames;
  MYSQL_STMT* fStmt = nullptr;
  MYSQL_RES* fTextResult = nullptr;
  bool fUnprepared = false;
  std::vector<TColumn> fColumns;
  std::vector<MYSQL_BIND> fResultBinds;
  std::vector<MYSQL_BIND> fParamBinds;
  struct TParamValue;
  std::vector<TParamValue> fParamValues;
  bool fActive = false;
  bool fEof = true;
  // The rows TakeRest took (null while none were taken) and its failure (code and text), raised
  // after them.
  std::unique_ptr<TRest> fRest;
  size_t fRestMemory = kRestMemory;
  unsigned fRestCode = 0;
  std::string fRestText;
  int64_t fArrayBatches = 0;
  int64_t fArrayRows = 0;
};

void RegisterMySQLConnector();
void FinalizeMySQLConnector() noexcept;

}  // namespace qz
