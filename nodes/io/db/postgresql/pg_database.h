// The PostgreSQL connector over libpq. Every connection is opened by PQconnectdbParams with
// keywords and values (the settings never go into a connection string): host, port and dbname
// from "host[:port][:database]", the user and password, lock_timeout in milliseconds, the SSL
// mode as libpq's sslmode, and the CA certificate, client certificate and key from the
// package's file storage with the key's password as sslpassword (the key is checked in memory
// first; nothing is written to disk). A command turns its ":name" marks into $n marks and
// prepares its text by PQprepare; a select runs in single-row mode, one row held at a time, in
// binary form when every result column has a type the reader decodes (text form otherwise); a
// cancel from another thread goes through PQcancel; a batch of a modify command is sent in
// pipeline mode, all its rows in one round trip.
#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "nodes/io/db/dataaccess/driver.h"
#include "nodes/io/db/database.h"
#include "nodes/io/db/server_sessions.h"
#include "nodes/io/db/sql_command.h"
#include "nodes/io/db/ssl_settings.h"

namespace qz {

struct IQZConfigSchemeType;

// A server's error: the server's (or libpq's) text, with its SQLSTATE when it gave one.
class EQZPostgreSQLException : public EQZDBException {
  QZ_EXCEPTION(EQZPostgreSQLException, EQZDBException)

 public:
  EQZPostgreSQLException(std::string message, std::string sqlState)
      : EQZDBException(std::move(message)), fSqlState(std::move(sqlState)) {}
  const std::string& SqlState() const noexcept { return fSqlState; }

 private:
  std::string fSqlState;
};

// The lock time-out of L seconds as milliseconds' text: 1 <= L <= 2,073,600 gives L * 1000,
// 0 gives "1", below 0 "-1" (the server's own setting is kept), above 2,073,600 "2147483647".
std::string PostgreSQLLockTimeout(int32_t seconds);
// libpq's sslmode of a mode ("disable" ... "verify-full").
const char* PostgreSQLSSLMode(TQZSSLMode mode);

// The keywords and values of one connect, in order.
using TQZPGParams = std::vector<std::pair<std::string, std::string>>;

class TQZPostgreSQLDatabase;

// One server connection.
class TQZPGConnection final : public dataaccess::TDriverConnection {
 public:
  explicit TQZPGConnection(TQZPGParams params);
  ~TQZPGConnection() override { Close(); }
  void Open() override;
  bool Ping() override;
  void Close() noexcept override;
  bool IsOpen() const noexcept override { return fConn != nullptr; }
  bool Lost() const noexcept override;
  // Something waits on the idle connection's socket: the server's FATAL error and end of
  // stream (a terminated backend, its idle time-out, a shutdown).
  bool ClosedWhileIdle() const noexcept override;
  void Begin(TQZTransactionIsolationLevel level) override;
  // Commit of a transaction whose connection was lost raises libpq's error; Rollback ends it
  // quietly (the server has dropped its work).
  void Commit() override;
  void Rollback() override;
  // After a loss: whether a transaction was open on it as last seen (NoteTransaction).
  bool InTransaction() override;
  // Notes whether a transaction is open after a statement ran (BEGIN and COMMIT as statements
  // of their own included); nothing is noted on a lost connection.
  void NoteTransaction() noexcept;
  void Cancel() noexcept override;
  std::vector<dataaccess::TTableInfo> ListTables(bool systemTables) override;
  std::vector<dataaccess::TColumnInfo> ListColumns(std::string_view table) override;

  PGconn* Handle() const noexcept { return fConn; }
  // A number no other connection of the process has (a command knows the connection it
  // prepared its statement on by it).
  uint64_t Serial() const noexcept { return fSerial; }
  // Runs a statement without parameters and raises the server's error.
  void Exec(const std::string& sql);
  // Raises the connection's last error (with the result's SQLSTATE when given).
  [[noreturn]] void RaiseError(const PGresult* result = nullptr) const;
  // A name of its own for a prepared statement of this connection.
  std::string NewStatementName();
  // A COPY ... FROM STDIN left open between the batches of a modify inside a transaction (the
  // next batch's rows go on in it; the server's per-statement cost is paid once): owner is the
  // command that keeps it. Anything else that uses the connection ends it first (Settle): its
  // end reads the server's verdict, and a refusal is raised there, by that use; a rollback
  // abandons it.
  void KeepCopyOpen(const void* owner) noexcept { fOpenCopy = owner; }
  const void* OpenCopy() const noexcept { return fOpenCopy; }
  void Settle(bool abandon = false);
  // The COPY statements begun on the connection.
  int64_t CopiesBegun() const noexcept { return fCopiesBegun; }
  void CopyBegun() noexcept { ++fCopiesBegun; }

 private:
  TQZPGParams fParams;
  PGconn* fConn = nullptr;
  const void* fOpenCopy = nullptr;
  int64_t fCopiesBegun = 0;
  std::mutex fCancelLock;
  PGcancel* fCancel = nullptr;
  int64_t fStatements = 0;
  bool fTransactionOpen = false;  // as last seen while the connection was up
  uint64_t fSerial;
};

// A session of the database. The main one (the database's Connect and TestConnection) opens
// a connection of its own; the others take one from the database's pool and give it back, a
// transaction left open rolled back, when they disconnect or go.
class TQZPostgreSQLSession : public TQZPooledSession<TQZPGConnection> {
 public:
  explicit TQZPostgreSQLSession(TQZPostgreSQLDatabase& database, bool pooled = false);
  ~TQZPostgreSQLSession() override;
  std::unique_ptr<TQZCustomSqlCommand> CreateCommand(TQZSQLCommandType type) override;
  // The connect's keywords as the settings give them (the password left out).
  TQZPGParams ConnectParams(bool withPassword = true);

 protected:
  void PhysicalConnect() override;
  bool ResetForPool(TQZPGConnection& connection) override;
  std::vector<TQZSQLFieldDefRec> FieldDefsCore(std::string_view table) override;

 private:
  TQZPostgreSQLDatabase& fPostgreSQL;
};

class TQZPostgreSQLDatabase : public TQZPooledSessionsDatabase {
  QZ_CLASS(TQZPostgreSQLDatabase, TQZPooledSessionsDatabase)
  QZ_PUBLISHED(TQZPostgreSQLDatabase)

 public:
  TQZPostgreSQLDatabase();
  ~TQZPostgreSQLDatabase() override;

  int32_t LockTimeout() const noexcept { return fLockTimeout; }
  void SetLockTimeout(int32_t value);
  int32_t ConnectionTimeout() const noexcept { return fConnectionTimeout; }
  void SetConnectionTimeout(int32_t value);
  TQZDBSSLConfigurator& SSL() noexcept { return fSSL; }
  TQZDBSSLConfigurator* SSLSettings() const noexcept {
    return const_cast<TQZDBSSLConfigurator*>(&fSSL);
  }

  // The layer's keys, then the pooled kinds' (Direct always true, never stored) and the inline
  // element SSLOptions with the SSL settings (pg_database.cpp's table).
  const TQZPublishedClass& SettingsClass() const override;
  static Ref<IQZConfigSchemeType> SettingsSchemeType();

  TQZDBServerType ServerType() override { return dstPostgreSQL; }
  TQZDatabasePathType DatabasePathType() override { return dbpServerForm; }
  std::string ConnectionStringFormat() override { return "host[:port][:database]"; }
  std::string GetDBMSCaption() override { return "PostgreSQL"; }
  // E'...': quotes and backslashes doubled, the same text whether standard_conforming_strings
  // is on or off.
  std::string StringLiteral(std::string_view text) override;
  // The base's, but a time of day untyped as the timestamp of its day 0 ('1899-12-30
  // 10:20:30'), which the server reads as a time against a time column and as that timestamp
  // against a timestamp (TIME '10:20:30' compares with no timestamp).
  std::string DateTimeLiteral(TDateTime value) override;
  std::string BooleanLiteral(bool value) override { return value ? "TRUE" : "FALSE"; }
  // NaN (of double precision and numeric) sorts above every number and equals itself.
  std::string NotNaNForm() override { return "%s <> 'NaN'"; }
  // Double-quoted names and literals.
  TQZSQLScanSettings ParamScanSettings() const override { return {"\"\"''", '\0'}; }
  bool AllowEmptyDatabasePath() override { return true; }
  TQZDatabaseFeatures GetDatabaseFeatures() override;
  TQZDatabaseConfigurableOptions ConfigurableOptions() override;
  std::string GetSQLTypeName(TFieldType type) override;
  std::string UnboundedTextType() override { return "text"; }
  void ValidateDatabasePath(const std::string& path) override;

 protected:
  std::unique_ptr<TQZDatabaseSession> NewSession() override;

 private:
  // The table's defaults (the constructor takes them).
  int32_t fLockTimeout{};
  int32_t fConnectionTimeout{};
  TQZDBSSLConfigurator fSSL;
};

// The system's data type of a server type (by its oid) and whether the binary reader decodes it.
TQZDataType PostgreSQLDataType(Oid type) noexcept;
bool PostgreSQLBinaryDecoded(Oid type) noexcept;
// The subtype of a result column's server type: numeric sdtDecimal, time with time zone
// sdtTimeTZ, xml sdtXML, json and jsonb sdtJSON, every other none (timestamptz too).
TQZSQLDataSubType PostgreSQLSubType(Oid type) noexcept;

class TQZPostgreSQLCommand final
    : public TQZConnectionCommand<TQZPostgreSQLSession, TQZPGConnection> {
 public:
  TQZPostgreSQLCommand(TQZPostgreSQLSession& session, TQZSQLCommandType type);
  ~TQZPostgreSQLCommand() override;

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

  // The text sent to the server ($n marks) and the server types of the result columns.
  const std::string& ServerText() const noexcept { return fServerText; }
  Oid ColumnType(int32_t column) const;
  TQZSQLDataSubType ColumnSubType(int32_t column) const {
    return PostgreSQLSubType(ColumnType(column));
  }
  bool BinaryResult() const noexcept { return fBinary; }
  // How the last batch went: by COPY ... FROM STDIN (a plain INSERT of parameters whose values
  // the target columns read as the statement would), or in pipeline mode.
  enum class TBatchPath : uint8_t { None, Copy, Pipeline };
  TBatchPath LastBatchPath() const noexcept { return fLastBatch; }

 protected:
  void DoPrepare() override;
  void DoUnprepare() override;
  void DoExecute() override;
  void DoCancel() override;
  bool IsCancellationError(const std::exception& e) override;
  void SendBatch(const std::vector<std::vector<Variant>>& rows) override;
  // The COPY this command's batches kept open ends: a row the server refused fails here.
  void DoBatchesSent() override;

 private:
  struct TValues;
  void BindValues(TValues& values) const;
  void RunSelect();
  void RunModify();
  void Drain() noexcept;
  void FetchRow();
  void SendPipeline(const std::vector<std::vector<Variant>>& rows);
  void SendCopy(const std::vector<std::vector<Variant>>& rows);
  // The COPY statement of a plain INSERT whose columns take the parameters' texts as the
  // INSERT would (empty: not one).
  std::string CopyStatement();
  // A select's date-time parameter holding a time of day (SQLTimeOfDay).
  bool TimeOfDayParam(const TQZSQLParam& p);
  const char* Cell(int32_t column, int& length) const;

  std::string fServerText;
  std::vector<size_t> fMarkNames;  // the parameter of each $n
  std::vector<std::string> fNames;
  // Whether each $n went untyped as a time of day (a select's date-time parameter).
  std::vector<bool> fTimeOfDayParams;
  std::string fStatement;
  std::vector<Oid> fColumnTypes;
  std::vector<std::string> fColumnNames;
  std::vector<int> fColumnSizes;
  bool fBinary = true;
  PGresult* fRow = nullptr;
  bool fEof = true;
  bool fActive = false;
  TBatchPath fLastBatch = TBatchPath::None;
  bool fCopyChecked = false;
  std::string fCopy;
  bool fCopyKept = false;  // the open COPY stays open after a batch (inside a transaction)
};

void RegisterPostgreSQLConnector();
void FinalizePostgreSQLConnector() noexcept;

}  // namespace qz
