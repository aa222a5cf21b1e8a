// The Oracle connector over the Oracle Call Interface (ora_api.h, loaded at run time). The path
// is a net service name of the client's tnsnames.ora (the drop-down lists them) or, in Direct
// mode, an address typed as host[:port]/ServiceName or host:port:SID; Direct mode means
// "without the Oracle client", which no Linux build of this program can do (Oracle ships no
// client-free protocol library): a connect in Direct mode fails with SOracleDirectUnavailable.
// Without libclntsh.so every connect fails with the binder's "Failed to load library ..." text.
//
// Every session is one OCI connection (server attach and session begin with the user and
// password as attributes of their own, never in a text the client parses). After a connect the
// session learns the client character set's width and the VARCHAR2 limit (32767 when server and
// client are 12.1 or later and the server's MAX_STRING_SIZE is EXTENDED, 4000 otherwise); a
// query's text parameter that does not fit the limit binds as a temporary CLOB, a modify's stays
// a string. The table list leaves out the 48 system schemas, except the connected user's own.
// Batches go as parameter arrays, one element per row.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nodes/io/db/dataaccess/driver.h"
#include "nodes/io/db/database.h"
#include "nodes/io/db/oracle/ora_api.h"
#include "nodes/io/db/server_sessions.h"
#include "nodes/io/db/sql_command.h"

namespace qz {

struct IQZConfigSchemeType;

inline constexpr TQZMessage<0> SOracleDirectUnavailable =
    "Direct connections to Oracle without the Oracle client are not available on this system; "
    "install the Oracle client and turn Direct off";
inline constexpr TQZMessage<1> SOracleRedundantDelimiters =
    "Redundant number of \".\" delimiters in \"%s\" table name";

// An error the client reports, with its ORA- number.
class EQZOracleException : public EQZDBException {
  QZ_EXCEPTION(EQZOracleException, EQZDBException)

 public:
  EQZOracleException(std::string message, int32_t code)
      : EQZDBException(std::move(message)), fCode(code) {}
  int32_t Code() const noexcept { return fCode; }

 private:
  int32_t fCode;
};

// The built-in system schemas, in their order.
const std::vector<std::string>& OracleBuiltInSystemSchemas();
// The built-in list without currentUser (exact comparison), in list order.
std::vector<std::string> OracleSystemSchemas(std::string_view currentUser);
// The table list's query: the schemas left out unless systemTables.
std::string OracleTableListSQL(bool systemTables, const std::vector<std::string>& schemas);
// "ProviderName=Oracle;Server=<path>;Direct=True|False;" (a description, never parsed).
std::string OracleConnectionString(std::string_view path, bool direct);
// The field type of a column by its Oracle type name (DATA_TYPE of the catalogue).
TFieldType OracleFieldType(std::string_view dataType, int32_t precision, int32_t scale) noexcept;
// The field type of a column by its OCI data type code (a described result column).
TFieldType OracleFieldTypeOfCode(uint16_t code, int32_t precision, int32_t scale) noexcept;
// 32767 when the server is not limited and server and client are 12100 (12.1) or later.
uint16_t OracleVarchar2Limit(bool limited, uint32_t serverVersion, uint32_t clientVersion) noexcept;
// Schema and table of a table name split at "." (quotes "): more than two parts raise.
std::pair<std::string, std::string> OracleSplitTableName(std::string_view name);
// The net service names of a tnsnames.ora text, in file order (each once).
std::vector<std::string> OracleNetServiceNames(std::string_view tnsnames);
// The tnsnames.ora the client reads: $TNS_ADMIN, else $ORACLE_HOME/network/admin (empty: none).
std::string OracleTnsNamesFile();

// What a connect learned of the character set and the VARCHAR2 limit.
struct TQZOracleCharsetInfo {
  uint16_t CharsetIndicator = 0;  // 1: the client's character set is UTF-8
  uint16_t BytesPerChar = 0;
  uint16_t Varchar2Limit = 0;
};
// Whether a string value fits the VARCHAR2 limit; values of other types always fit.
bool OracleStringFits(const Variant& value, const TQZOracleCharsetInfo& info) noexcept;
// The field type a parameter binds as: ftOraClob for a dtString or dtVariant parameter of a
// command that is not a modify whose string value does not fit; otherwise base.
TFieldType OracleParamFieldType(const TQZSQLParam& param, TQZSQLCommandType commandType,
                                const TQZOracleCharsetInfo& info, TFieldType base) noexcept;

struct TQZOracleParams {
  std::string Address, User, Password;
};

class TQZOracleConnection final : public dataaccess::TDriverConnection {
 public:
  explicit TQZOracleConnection(TQZOracleParams params) : fParams(std::move(params)) {}
  ~TQZOracleConnection() override { Close(); }
  void Open() override;
  bool Ping() override;
  void Close() noexcept override;
  bool IsOpen() const noexcept override { return fSvc != nullptr; }
  void Begin(TQZTransactionIsolationLevel level) override;
  void Commit() override;
  void Rollback() override;
  bool InTransaction() override { return fInTransaction; }
  // OCIBreak on the service context (from any thread).
  void Cancel() noexcept override;
  std::vector<dataaccess::TTableInfo> ListTables(bool systemTables) override;
  std::vector<dataaccess::TColumnInfo> ListColumns(std::string_view table) override;
  // The listing with the system schemas given.
  std::vector<dataaccess::TTableInfo> ListTablesOf(bool systemTables,
                                                   const std::vector<std::string>& schemas);
  // The rows of a query as text (binds by name, as text).
  std::vector<std::vector<std::string>> QueryRows(
      const std::string& sql, const std::vector<std::pair<std::string, std::string>>& binds = {});

  oci::OCIEnv* Env() const noexcept { return fEnv; }
  oci::OCIError* Err() const noexcept { return fErr; }
  oci::OCISvcCtx* Svc() const noexcept { return fSvc; }
  const TQZOracleCharsetInfo& Charset() const noexcept { return fCharset; }
  void Check(oci::sword rc) const;
  [[noreturn]] void RaiseError() const;

 private:
  TQZOracleParams fParams;
  oci::OCIEnv* fEnv = nullptr;
  oci::OCIError* fErr = nullptr;
  oci::OCIServer* fServer = nullptr;
  oci::OCISession* fSession = nullptr;
  oci::OCISvcCtx* fSvc = nullptr;
  bool fAttached = false;
  bool fInTransaction = false;
  TQZOracleCharsetInfo fCharset;
};

class TQZOracleDatabase;

class TQZOracleSession : public TQZConnectionSession<TQZOracleConnection> {
 public:
  explicit TQZOracleSession(TQZOracleDatabase& database);
  std::unique_ptr<TQZCustomSqlCommand> CreateCommand(TQZSQLCommandType type) override;
  // The connected user's schema ("SELECT user FROM dual" once, cached by the database).
  std::string CurrentUser();
  std::vector<std::string> SystemSchemas() { return OracleSystemSchemas(CurrentUser()); }

 protected:
  void PhysicalConnect() override;
  void ListTables(std::vector<std::pair<std::string, TQZDBObjectType>>& list) override;
  std::vector<TQZSQLFieldDefRec> FieldDefsCore(std::string_view table) override;

 private:
  TQZOracleDatabase& fOracle;
};

class TQZOracleDatabase : public TQZServerSessionsDatabase {
  QZ_CLASS(TQZOracleDatabase, TQZServerSessionsDatabase)
  QZ_PUBLISHED(TQZOracleDatabase)

 public:
  TQZOracleDatabase();
  ~TQZOracleDatabase() override;

  bool Direct() const noexcept { return fDirect; }
  void SetDirect(bool value);
  int32_t ConnectionTimeout() const noexcept { return fConnectionTimeout; }
  void SetConnectionTimeout(int32_t value);

  // The character set and the VARCHAR2 limit of the last connect.
  TQZOracleCharsetInfo Charset() const;
  void SetCharset(const TQZOracleCharsetInfo& info);
  // The first value published stays (a later one is discarded); Reset drops it.
  std::string PublishCurrentUser(std::string value);
  std::optional<std::string> CachedCurrentUser() const;
  void ResetCurrentUser();

  // The layer's keys, then TransactionIsolationLevel, Direct and ConnectionTimeout (the table
  // in ora_database.cpp).
  const TQZPublishedClass& SettingsClass() const override;
  static Ref<IQZConfigSchemeType> SettingsSchemeType();

  TQZDBServerType ServerType() override { return dstOracle; }
  TQZDatabasePathType DatabasePathType() override {
    return fDirect ? dbpUnknown : dbpServerDropDown;
  }
  std::string ConnectionStringFormat() override {
    return fDirect ? "host[:port]/ServiceName | host:port:SID" : "net_service_name";
  }
  std::string GetDBMSCaption() override { return "Oracle"; }
  // Backslashes are plain characters in Oracle's strings.
  bool StandardStrings() override { return true; }
  // DATE '2024-03-15' and TIMESTAMP '2024-03-15 10:20:30'; Oracle has no time of day: a time
  // is the timestamp of its day 0 (TIMESTAMP '1899-12-30 10:20:30'), as the connector reads it.
  std::string DateTimeLiteral(TDateTime value) override;
  // NaN (of BINARY_DOUBLE and BINARY_FLOAT) sorts above every number and equals itself.
  std::string NotNaNForm() override { return "%s IS NOT NAN"; }
  // The path and the user name, "path:user".
  std::string DisplayText() override { return DatabasePath() + ":" + UserName(); }
  TQZDatabaseFeatures GetDatabaseFeatures() override;
  TQZDatabaseConfigurableOptions ConfigurableOptions() override;
  // None in Direct mode; else the net service names of the client's tnsnames.ora.
  std::vector<std::string> ServerNames() override;
  std::string GetSQLTypeName(TFieldType type) override;
  std::string UnboundedTextType() override { return "CLOB"; }
  std::string GetConnectionString() override;
  void Disconnect() override;
  // Every session opens a connection of its own: never ready.
  bool Ready() override { return PoolReady(false); }

 protected:
  std::unique_ptr<TQZDatabaseSession> NewSession() override;

 private:
  // The table's defaults (the constructor takes them).
  bool fDirect{};
  int32_t fConnectionTimeout{};
  mutable std::mutex fCellLock;
  TQZOracleCharsetInfo fCharset;
  std::optional<std::string> fCurrentUser;
};

class TQZOracleCommand final : public TQZCustomSqlCommand {
 public:
  TQZOracleCommand(TQZOracleSession& session, TQZSQLCommandType type);
  ~TQZOracleCommand() override;

  void SetSQL(std::string text) override;
  bool DoEof() override { return fEof; }
  std::vector<TQZSQLFieldDefRec> FieldDefs() override;
  TQZSQLDataSubType FieldDataSubType(int32_t column) override;
  bool DoNext() override;
  void Close() override;
  bool GetValueAsBoolean(int32_t c, bool& v) override;
  bool GetValueAsDateTime(int32_t c, double& v) override;
  bool GetValueAsFloat(int32_t c, double& v) override;
  bool DoGetValueAsInteger(int32_t c, int64_t& v) override;
  bool GetValueAsString(int32_t c, std::string& v) override;
  bool GetValueAsVariant(int32_t c, Variant& v) override;

  // The field type each parameter was last bound as (ftOraClob: a temporary CLOB).
  const std::vector<TFieldType>& BoundTypes() const noexcept { return fBoundTypes; }

 protected:
  void DoPrepare() override;
  void DoUnprepare() override;
  void DoExecute() override;
  void DoCancel() override;
  bool IsCancellationError(const std::exception& e) override;
  // The rows bound as parameter arrays, one execution.
  void SendBatch(const std::vector<std::vector<Variant>>& rows) override;

 private:
  struct TColumn;
  struct TBindBuffer;
  void Execute(const std::vector<std::vector<Variant>>& rows);
  void Describe();
  void FetchRow();
  void FreeLobs() noexcept;
  const TColumn* Cell(int32_t c) const;

  TQZOracleSession& fSession;
  TQZOracleConnection* fPreparedOn = nullptr;
  oci::OCIStmt* fStmt = nullptr;
  bool fSelect = false;
  bool fEof = true;
  std::vector<TColumn> fColumns;
  std::vector<TBindBuffer> fBinds;
  std::vector<TFieldType> fBoundTypes;
  std::vector<oci::OCILobLocator*> fLobs;
  std::atomic<bool> fCancelRequested{false};
};

}  // namespace qz
