// The ODBC connector over unixODBC's driver manager: the path names either a data source
// registered in the driver manager (a DSN) or a whole ODBC connection string. Every session is
// one connection opened by SQLDriverConnect:
// - a registered DSN goes as "DSN=<name>;";
// - any other text is a connection string: its Driver item finds the driver's descriptor
//   (odbc_strings.h), and a local file or folder in it is resolved like any database path and
//   written back in its place; a string the descriptors do not know goes as it was typed;
// - the user name and password follow as the items UID and PWD of their own.
// Every value the connector writes into the string is braced with "}" doubled when it holds a
// character the string's syntax reads, so a password holding ";" or "}" cannot add items.
//
// After a connect the connector asks the driver (SQLGetInfo) for its file name, identifier
// quote, schema and catalog usage and transaction capability, each answer checked: a question
// the driver does not answer keeps its default (quote ", no schema or catalog usage,
// transactions on) and logs a warning naming the question; and probes parameter arrays
// (SQL_ATTR_PARAMSET_SIZE 2). It also learns, without warnings, how the driver folds unquoted
// identifiers (SQL_IDENTIFIER_CASE) and its search-pattern escape (SQL_SEARCH_PATTERN_ESCAPE):
// a table's columns are looked up with "_" and "%" escaped, so "a_b" never lists "aXb"'s.
//
// Sessions other than the main one take their connections from the database's pool and give
// them back (a transaction left open rolled back, autocommit on); a connection opened under
// settings changed since is not kept. A driver whose name is "ACEODBC.DLL" is never pooled.
// A session letting its connection go (given back, closed, or lost) frees its commands'
// statements on it first: a command's cursor ends there, and the command prepares again on
// the session's next connection, so nothing of it stays on a connection another session holds.
//
// A select reads through a block cursor (SQL_ATTR_ROW_ARRAY_SIZE,
// SQLBindCol) unless a column is long, when rows are fetched one by one with SQLGetData. Text
// travels as UTF-16 (SQL_C_WCHAR). A cancel from another thread runs SQLCancel on the running
// statement.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nodes/io/db/dataaccess/driver.h"
#include "nodes/io/db/database.h"
#include "nodes/io/db/odbc/odbc_handles.h"
#include "nodes/io/db/server_sessions.h"
#include "nodes/io/db/sql_command.h"

namespace qz {

struct IQZConfigSchemeType;

inline constexpr TQZMessage<1> SODBCNoQuotedIdentifiers =
    "Data source does not support quoted identifiers, \"%s\" driver";
inline constexpr TQZMessage<1> SODBCRedundantDelimiters =
    "Redundant number of \".\" delimiters in \"%s\" table name";
inline constexpr TQZMessage<2> SODBCInfoUnanswered =
    "ODBC driver \"%s\" does not answer %s; the default is used";
inline constexpr TQZMessage<2> SODBCIsolationRefused =
    "ODBC driver \"%s\" does not accept the isolation level %s; the driver's own is used";

// What the last connection learned of its driver.
struct TQZODBCDriverAnswers {
  std::string DriverName;
  std::string Quote = "\"";
  bool SchemaUsage = false;
  bool CatalogUsage = false;
  bool Transactions = true;
  bool ArrayBinding = false;
  bool PoolingAllowed = true;                  // false for the driver "ACEODBC.DLL"
  SQLUSMALLINT IdentifierCase = SQL_IC_MIXED;  // how unquoted identifiers are stored
  std::string SearchEscape;                    // the catalog functions' pattern escape ("": none)
};

// A Commit on a connection the driver reports dead (SQLSTATE 08S01: communication link failure).
inline constexpr TQZMessage<0> SODBCCommitOnLostConnection =
    "[08S01] The connection was lost: the transaction was not committed";

class TQZODBCConnection final : public dataaccess::TDriverConnection {
 public:
  TQZODBCConnection(std::string connectString, int32_t loginTimeout);
  ~TQZODBCConnection() override { Close(); }
  void Open() override;
  bool Ping() override;
  void Close() noexcept override;
  bool IsOpen() const noexcept override { return fDbc != SQL_NULL_HDBC; }
  // The driver reports the connection dead (SQL_ATTR_CONNECTION_DEAD; a driver without the
  // attribute never does).
  bool Lost() const noexcept override;
  // At the level asked for (SQL_ATTR_TXN_ISOLATION); a driver that does not take it (its
  // level read back differs) runs at its own, and the connection warns once per level
  // (SODBCIsolationRefused).
  void Begin(TQZTransactionIsolationLevel level) override;
  // Commit of a transaction whose connection was lost raises the driver's error; Rollback ends
  // it quietly.
  void Commit() override;
  void Rollback() override;
  bool InTransaction() override { return fInTransaction; }
  void Cancel() noexcept override;
  // The table types of the user tables (and of the system tables when asked) in one request.
  std::vector<dataaccess::TTableInfo> ListTables(bool systemTables) override;
  // The same with the user tables' types given ("TABLE,VIEW,...").
  std::vector<dataaccess::TTableInfo> ListTablesOf(const std::string& userTypes, bool systemTables);
  // The name split by the caller: use ListColumnsOf.
  std::vector<dataaccess::TColumnInfo> ListColumns(std::string_view table) override;
  // SQLColumns with catalog, schema and table (empty parts are not restricted); NativeType is
  // the ODBC SQL type's number.
  std::vector<dataaccess::TColumnInfo> ListColumnsOf(const std::string& catalog,
                                                     const std::string& schema,
                                                     const std::string& table);
  // The driver's answers, each SQLGetInfo checked; asked once per connection (a pooled
  // connection keeps the answers it got when it opened).
  const TQZODBCDriverAnswers& AskDriver();

  SQLHDBC Handle() const noexcept { return fDbc; }
  // A number no other connection of the process has (a command knows the connection it
  // prepared its statement on by it).
  uint64_t Serial() const noexcept { return fSerial; }
  // The statement a cancel from another thread stops (null: none).
  void SetRunning(SQLHSTMT statement) noexcept;
  const std::string& ConnectString() const noexcept { return fConnectString; }

 private:
  void EndTransaction(SQLSMALLINT completion);
  std::string fConnectString;
  int32_t fLoginTimeout;
  SQLHDBC fDbc = SQL_NULL_HDBC;
  std::optional<TQZODBCDriverAnswers> fAnswers;
  bool fInTransaction = false;
  std::mutex fRunningLock;
  SQLHSTMT fRunning = SQL_NULL_HSTMT;
  uint64_t fSerial;
  SQLULEN fRefusedIsolation = 0;  // the level last refused (warned about)
};

class TQZODBCDatabase;
class TQZODBCCommand;

class TQZODBCSession : public TQZPooledSession<TQZODBCConnection> {
 public:
  explicit TQZODBCSession(TQZODBCDatabase& database);
  ~TQZODBCSession() override;
  std::unique_ptr<TQZCustomSqlCommand> CreateCommand(TQZSQLCommandType type) override;
  // A connection (not yet open) of this session's settings.
  std::unique_ptr<TQZODBCConnection> NewConnection();
  // A connector's own treatment of a parameter's value before it is bound (none here).
  virtual void AdjustParamValue(TQZDataType /*type*/, Variant& /*value*/) const {}
  // Whether a failure after a cancel request is read as the cancellation (the driver's
  // cancellation states); a connector answering false reports the failure as it is.
  virtual bool ReadsCancellationErrors() const { return true; }
  // The table types of the user tables a listing asks for.
  virtual std::string UserTableTypes() const { return "TABLE,VIEW,SYNONYM,ALIAS"; }
  // The data subtype of a result column of that ODBC SQL type: sdtDecimal for NUMERIC and
  // DECIMAL, else none.
  virtual TQZSQLDataSubType ColumnSubType(SQLSMALLINT sqlType) const {
    return sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL ? TQZSQLDataSubType::sdtDecimal
                                                            : TQZSQLDataSubType::sdtNone;
  }
  // The ODBC SQL type a parameter of that data type and subtype is bound as, for the integer
  // and text parameters (SQL_BIGINT, SQL_WVARCHAR here).
  virtual SQLSMALLINT ParamSqlType(TQZDataType type, TQZSQLDataSubType /*subType*/) const {
    return type == dtInteger ? SQL_BIGINT : SQL_WVARCHAR;
  }
  // Whether a command's text is prepared (SQLPrepare once, SQLExecute each time); false: sent
  // whole by SQLExecDirect at each execution (a select asked for its columns before it ran is
  // prepared then). Here the selects are sent whole: psqlODBC reads a prepared select's rows
  // slower (1e6 rows: 1.3 to 1.5 s against 1.1 to 1.2 s sent whole, bench/db/README.md).
  virtual bool PreparesText(TQZSQLCommandType type, const std::string& /*text*/) const {
    return type != sctSelect && type != sctTable;
  }

 protected:
  void PhysicalConnect() override;
  // Frees the statements of the session's commands first.
  void PhysicalDisconnect() override;
  // A transaction left open is rolled back (autocommit on again); a connection the driver
  // reports dead, or that cannot roll back, is not kept.
  bool ResetForPool(TQZODBCConnection& connection) override;
  void ListTables(std::vector<std::pair<std::string, TQZDBObjectType>>& list) override;
  // Frees the statements of the session's commands on the connection (before it goes).
  void FreeStatements() noexcept;
  // The name's parts looked up as the database's QuotedObjectNames reads them: on, each part
  // normalised (a quoted part unquoted, a plain one as written); off, the parts as written
  // first and, when that finds no column, once more normalised with the plain parts folded as
  // the driver folds unquoted identifiers.
  std::vector<TQZSQLFieldDefRec> FieldDefsCore(std::string_view table) override;

 private:
  bool Pooled();
  friend class TQZODBCCommand;
  void AddCommand(TQZODBCCommand* command);
  void RemoveCommand(TQZODBCCommand* command) noexcept;
  TQZODBCDatabase& fODBC;
  std::mutex fCommandsLock;
  std::vector<TQZODBCCommand*> fCommands;  // the commands alive on the session
};

class TQZODBCDatabase : public TQZPooledSessionsDatabase {
  QZ_CLASS(TQZODBCDatabase, TQZPooledSessionsDatabase)
  QZ_PUBLISHED(TQZODBCDatabase)

 public:
  TQZODBCDatabase();
  ~TQZODBCDatabase() override;

  // The main session's connect; a driver that may not be pooled empties the pool.
  void Connect() override;
  // Connected with a connection in the pool (pooling allowed), or a database of files.
  bool Ready() override {
    return PoolReady(GetDatabaseFeatures().Contains(dfSupportPooling) && Pool()->Count() > 0);
  }

  // The connection time-out in seconds (20 until set) and the lock time-out (-1 until set,
  // applied by the kinds that offer dcoLockTimeout); a change fires the change notification.
  int32_t ConnectionTimeout() const noexcept { return fConnectionTimeout; }
  void SetConnectionTimeout(int32_t value);
  int32_t LockTimeout() const noexcept { return fLockTimeout; }
  void SetLockTimeout(int32_t value);

  // The layer's keys and the pooled kinds' (PoolOptions when the kind offers dcoPooling; Direct
  // always false, never stored: no DBMS client to leave out), the table in odbc_database.cpp.
  const TQZPublishedClass& SettingsClass() const override;
  static Ref<IQZConfigSchemeType> SettingsSchemeType();

  TQZDBServerType ServerType() override { return dstOther; }
  TQZDatabasePathType DatabasePathType() override { return dbpServerDropDown; }
  std::string ConnectionStringFormat() override {
    return DatabasePathType() == dbpServerDropDown ? "DSN | ODBC connection string" : "";
  }
  std::string GetDBMSCaption() override { return "ODBC"; }
  // The driver's escapes {d '2024-03-15'}, {t '10:20:30'} and {ts '2024-03-15 10:20:30'}. The
  // strings are the base's: the server behind the driver, and the code page the statement
  // reaches it in, are unknown, so a text with a backslash (or a character a code page may make
  // one) or any other character outside ASCII is refused (parameters carry any text).
  std::string DateTimeLiteral(TDateTime value) override;
  // Double-quoted, bracketed and backtick names and literals (whatever the driver's server).
  TQZSQLScanSettings ParamScanSettings() const override { return {"\"\"''[]``", '\0'}; }
  std::string DefaultObjectLeftQuote() override;
  TQZDatabaseFeatures GetDatabaseFeatures() override;
  TQZDatabaseConfigurableOptions ConfigurableOptions() override;
  // The data source names the driver manager lists (SQLDataSources).
  std::vector<std::string> ServerNames() override;
  // The description of the connection: "ProviderName=ODBC;Server=<target>;UseUnicode=True;",
  // a registered DSN bare, a connection string with its file value resolved and inside double
  // quotes.
  std::string GetConnectionString() override;

  // The DSN or connection string the path names (variables substituted, blanks trimmed).
  virtual std::string ConnectionTarget();
  // The target as the driver manager gets it: a registered DSN as "DSN=<name>;", a
  // connection string with its file value resolved; user and password not yet added.
  std::string DriverTarget();
  // As DriverTarget, a registered DSN as its bare name and `dsn` set.
  std::string ResolvedTarget(bool& dsn);
  // The whole string of SQLDriverConnect.
  std::string DriverConnectString(const std::string& user, const std::string& password);

  TQZODBCDriverAnswers DriverAnswers() const;
  void SetDriverAnswers(const TQZODBCDriverAnswers& answers);

 protected:
  std::unique_ptr<TQZDatabaseSession> NewSession() override;

 private:
  // The table's defaults (the constructor takes them).
  int32_t fConnectionTimeout{};
  int32_t fLockTimeout{};
  mutable std::mutex fAnswersLock;
  TQZODBCDriverAnswers fAnswers;
};

// One SQLGetInfo question (the driver's answer into buffer).
using TQZODBCInfoCall = std::function<SQLRETURN(SQLUSMALLINT info, void* buffer, SQLSMALLINT size,
                                                SQLSMALLINT* length)>;
// The answers to the questions in order (driver name, identifier quote, schema usage, catalog
// usage, transaction capability), each return code checked: an unanswered question keeps the
// default and adds a warning naming it; an empty quote adds SODBCNoQuotedIdentifiers.
TQZODBCDriverAnswers ODBCInterpretDriver(const TQZODBCInfoCall& getInfo,
                                         std::vector<std::string>& warnings);
// How the driver stores unquoted identifiers and its search-pattern escape, asked without
// warnings (a driver that does not answer: mixed case, no escape).
void ODBCInterpretNameRules(const TQZODBCInfoCall& getInfo, TQZODBCDriverAnswers& answers);
// One part of a table name normalised: a part in the quote characters unquoted (doubled quotes
// single), a plain part folded to the driver's case when fold is set, else as written.
std::string ODBCNormalizedPart(std::string_view part, const TQZODBCDriverAnswers& answers,
                               bool fold);
// A catalog function's pattern argument matching exactly that name: "_", "%" and the escape
// itself preceded by the driver's escape (unchanged without one).
std::string ODBCExactPattern(std::string_view name, std::string_view escape);
// A listed name as SQL text reads it: plain when it is a plain identifier the driver keeps as
// written, else in the quote characters.
std::string ODBCListedName(const std::string& name, const TQZODBCDriverAnswers& answers);
// The data source names the driver manager lists, in its order.
std::vector<std::string> ODBCDataSourceNames();
// The field type of an ODBC SQL type (the driver's name decides type 16).
TFieldType ODBCFieldType(SQLSMALLINT sqlType, int32_t precision, int32_t scale,
                         std::string_view driverName) noexcept;

class TQZODBCCommand final : public TQZConnectionCommand<TQZODBCSession, TQZODBCConnection> {
 public:
  TQZODBCCommand(TQZODBCSession& session, TQZSQLCommandType type);
  ~TQZODBCCommand() override;

  bool DoEof() override { return fEof; }
  std::vector<TQZSQLFieldDefRec> FieldDefs() override;
  // The session's answer for the column's ODBC SQL type.
  TQZSQLDataSubType FieldDataSubType(int32_t column) override;
  bool DoNext() override;
  void Close() override;
  bool GetValueAsBoolean(int32_t c, bool& v) override;
  bool GetValueAsDateTime(int32_t c, double& v) override;
  bool GetValueAsFloat(int32_t c, double& v) override;
  bool DoGetValueAsInteger(int32_t c, int64_t& v) override;
  bool GetValueAsString(int32_t c, std::string& v) override;
  bool GetValueAsVariant(int32_t c, Variant& v) override;

  // The text the driver prepares ("?" marks) and whether the last select used a block cursor.
  const std::string& DriverText() const noexcept { return fDriverText; }
  bool BlockCursor() const noexcept { return fBlock; }
  // The rows the last batch sent as one parameter array (0: row by row).
  size_t LastArrayRows() const noexcept { return fLastArrayRows; }
  // Whether the text runs unprepared (the session's PreparesText said no).
  bool Unprepared() const noexcept { return fUnprepared; }

 protected:
  void DoPrepare() override;
  void DoUnprepare() override;
  void DoExecute() override;
  void DoCancel() override;
  bool IsCancellationError(const std::exception& e) override;
  // With a driver that takes parameter arrays (the connect's probe), the rows go in one
  // execution bound column-wise; row by row otherwise.
  void SendBatch(const std::vector<std::vector<Variant>>& rows) override;

 private:
  struct TColumn;
  void SendArrays(const std::vector<std::vector<Variant>>& rows);
  void Describe();
  // Before the first run of a text sent whole: prepares and describes it (FieldDefs and the
  // columns' subtypes ask).
  void DescribeBeforeRun();
  void BindColumns();
  void BindParams();
  void FetchBlock();
  void ReadRow();
  const TColumn& Cell(int32_t c) const;
  void Check(SQLRETURN rc);

  // The session lets its connection go: the statement is freed on it (its cursor ends), and
  // the command prepares again on the next one.
  friend class TQZODBCSession;
  void FreeStatement() noexcept;
  SQLHSTMT fStmt = SQL_NULL_HSTMT;
  std::string fDriverText;
  std::vector<std::string> fNames;
  std::vector<size_t> fMarkNames;
  std::vector<TColumn> fColumns;
  struct TParamBuffer;
  std::vector<TParamBuffer> fParamBuffers;
  bool fBlock = false;
  bool fUnprepared = false;
  bool fActive = false;
  bool fEof = true;
  SQLULEN fFetched = 0;
  SQLULEN fRow = 0;
  SQLULEN fRowsetSize = 1;
  size_t fLastArrayRows = 0;
};

void RegisterODBCConnector();
void FinalizeODBCConnector() noexcept;

}  // namespace qz
