// The PostgreSQL database, its sessions and their connections.
#include "nodes/io/db/postgresql/pg_database.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "core/errors/except_utils.h"

namespace qz {

// Turns a timeout in seconds into the millisecond text for the server's lock_timeout, so 30 gives
// "30000". Zero becomes "1" because the server reads 0 as no limit at all. The largest value
// multiplied is 2073600, giving 2073600000; anything above is pinned to the 32-bit maximum. A
// negative value gives "-1", which ConnectParams takes as a sign to leave the option out.
std::string PostgreSQLLockTimeout(int32_t seconds) {
  if (seconds < 0) return "-1";
  if (seconds == 0) return "1";
  if (seconds > 2073600) return "2147483647";
  return std::to_string(static_cast<int64_t>(seconds) * 1000);
}

const char* PostgreSQLSSLMode(TQZSSLMode mode) {
  switch (mode) {
    case smDisabled:
      return "disable";
    case smAllow:
      return "allow";
    case smPrefer:
      return "prefer";
    case smRequire:
      return "require";
    case smVerifyCA:
      return "verify-ca";
    case smVerifyIdentity:
      return "verify-full";
  }
  // Reached only by a value outside the cases above.
  return "disable";
}

// ---------------------------------------------------------------------------------------
// Connection

TQZPGConnection::TQZPGConnection(TQZPGParams params) : fParams(std::move(params)) {
  // One counter serves the whole process, and being atomic it gives connections made on different
  // threads distinct serials, from 1 up.
  static std::atomic<uint64_t> serials{0};
  fSerial = ++serials;
}

// Reads the state libpq last recorded, without asking the server. A connection that was never
// opened is not lost.
bool TQZPGConnection::Lost() const noexcept { return fConn && PQstatus(fConn) == CONNECTION_BAD; }

// Looks for a hang-up without sending anything. With no COPY open and no result pending, nothing
// is expected from the server, so any waiting input counts as a close, even a notice. During a
// COPY or a running command the test would mean nothing, hence the early false.
bool TQZPGConnection::ClosedWhileIdle() const noexcept {
  if (!fConn || fOpenCopy || PQisBusy(fConn)) return false;
  const int socket = PQsocket(fConn);
  if (socket < 0) return true;
  pollfd p{socket, POLLIN, 0};
  // The zero timeout makes poll return at once. POLLHUP and POLLERR are reported without being
  // requested.
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void TQZPGConnection::Open() {
  if (fConn) return;
  std::vector<const char*> keys, values;
  for (const auto& [k, v] : fParams) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  // libpq finds the end of both arrays by a null entry. The pointers refer to the strings in
  // fParams, which must stay unchanged during the call.
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
  if (!conn) EQZPostgreSQLException("Out of memory", "").Raise();
  // A failed connect still returns an object that has to be freed. Its message belongs to it, so
  // the text is copied before PQfinish. fConn is set only after success, so a failed Open leaves
  // the connection closed and it can be tried again.
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string text = PQerrorMessage(conn);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    PQfinish(conn);
    EQZPostgreSQLException(text, "").Raise();
  }
  fConn = conn;
  std::lock_guard guard(fCancelLock);
  fCancel = PQgetCancel(fConn);
}

bool TQZPGConnection::Ping() {
  if (!fConn) return false;
  // PQexec would itself break off a COPY still open, so the COPY is ended properly first.
  Settle();
  PGresult* r = PQexec(fConn, "SELECT 1");
  const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
  PQclear(r);
  return ok;
}

void TQZPGConnection::Close() noexcept {
  {
    // Freeing the handle under the lock makes Close wait for a Cancel in progress, and a later
    // Cancel finds null. The inner block releases the lock before the connection itself is ended.
    std::lock_guard guard(fCancelLock);
    if (fCancel) PQfreeCancel(fCancel);
    fCancel = nullptr;
  }
  if (fConn) PQfinish(fConn);
  fConn = nullptr;
  fOpenCopy = nullptr;
  fTransactionOpen = false;
}

// Meant to be callable while another thread waits on a statement: it touches only the cancel
// handle, never fConn, and the lock keeps that handle alive for the call. The outcome is dropped;
// a cancelled statement reports it through its own result.
void TQZPGConnection::Cancel() noexcept {
  std::lock_guard guard(fCancelLock);
  if (!fCancel) return;
  char buffer[256];
  (void)PQcancel(fCancel, buffer, sizeof buffer);
}

// Prefers the result's own message and falls back to the connection's, which is the only source
// when the result is null. The SQLSTATE is empty if the error carries none. The result is not
// freed here, so callers hold it in a guard that clears it as the exception unwinds.
void TQZPGConnection::RaiseError(const PGresult* result) const {
  std::string text = result ? PQresultErrorMessage(result) : "";
  if (text.empty() && fConn) text = PQerrorMessage(fConn);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  EQZPostgreSQLException(text, state ? state : "").Raise();
}

// Ends a COPY left open so that the next command can run. Normally the rows sent are completed and
// a refusal is raised; with abandon the server is told to fail the COPY, and the resulting error
// is expected and swallowed.
void TQZPGConnection::Settle(bool abandon) {
  // The mark is cleared before anything can raise, so a failed COPY is not ended a second time by
  // the next call.
  if (!std::exchange(fOpenCopy, nullptr) || !fConn) return;
  PQputCopyEnd(fConn, abandon ? "Rolled back" : nullptr);
  PGresult* failed = nullptr;
  // libpq takes no new command until PQgetResult has returned null, so every result is read. The
  // first failure is kept for the report and the others are freed.
  while (PGresult* r = PQgetResult(fConn)) {
    if (!failed && PQresultStatus(r) != PGRES_COMMAND_OK)
      failed = r;
    else
      PQclear(r);
  }
  if (!failed) return;
  struct TClear {
    PGresult* R;
    ~TClear() { PQclear(R); }
  } clear{failed};
  if (!abandon) RaiseError(failed);
}

void TQZPGConnection::Exec(const std::string& sql) {
  Settle();
  PGresult* r = PQexec(fConn, sql.c_str());
  // Noted before the status check, so that a statement that fails still updates the transaction
  // flag.
  NoteTransaction();
  const ExecStatusType status = PQresultStatus(r);
  // Rows are accepted but dropped. A null result reads as a fatal error and ends up in RaiseError.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    struct TClear {
      PGresult* R;
      ~TClear() { PQclear(R); }
    } clear{r};
    RaiseError(r);
  }
  PQclear(r);
}

// Prepared statements belong to one server connection, so a counter per connection is enough to
// keep the names distinct.
std::string TQZPGConnection::NewStatementName() { return "tvs" + std::to_string(++fStatements); }

// Snapshot shares REPEATABLE READ, which PostgreSQL implements as snapshot isolation. Levels not
// listed get READ COMMITTED.
void TQZPGConnection::Begin(TQZTransactionIsolationLevel level) {
  const char* text = level == tilSerializable      ? "SERIALIZABLE"
                     : level == tilRepeatableRead  ? "REPEATABLE READ"
                     : level == tilSnapshot        ? "REPEATABLE READ"
                     : level == tilReadUnCommitted ? "READ UNCOMMITTED"
                                                   : "READ COMMITTED";
  Exec(std::string("BEGIN ISOLATION LEVEL ") + text);
}

void TQZPGConnection::Commit() {
  // (A COPY that ends refused leaves the transaction open, in error.)
  Settle();
  // Cleared after Settle, so a refused COPY leaves the flag standing for a Rollback, but before
  // COMMIT: if the connection breaks there, NoteTransaction does not touch the flag and
  // InTransaction answers false.
  fTransactionOpen = false;
  Exec("COMMIT");
}

void TQZPGConnection::Rollback() {
  fTransactionOpen = false;
  // The server drops the transaction along with a lost connection, so there is nothing to send and
  // only the local COPY mark is cleared.
  if (Lost()) {
    fOpenCopy = nullptr;
    return;
  }
  Settle(true);
  Exec("ROLLBACK");
}

// Skips a broken connection on purpose: the flag then keeps its last known value, which
// InTransaction needs once libpq can no longer tell.
void TQZPGConnection::NoteTransaction() noexcept {
  if (fConn && PQstatus(fConn) == CONNECTION_OK)
    fTransactionOpen = PQtransactionStatus(fConn) != PQTRANS_IDLE;
}

bool TQZPGConnection::InTransaction() {
  if (!fConn) return false;
  if (Lost()) return fTransactionOpen;
  const PGTransactionStatusType s = PQtransactionStatus(fConn);
  // A transaction in error still counts, because the server refuses further work until it is
  // rolled back. A command still running counts too.
  return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
}

namespace {
// Frees the result on every way out, including when RaiseError throws. PQclear accepts null.
struct TResult {
  PGresult* R = nullptr;
  ~TResult() { PQclear(R); }
};
}  // namespace

std::vector<dataaccess::TTableInfo> TQZPGConnection::ListTables(bool systemTables) {
  std::string sql = "SELECT table_schema, table_name, table_type FROM information_schema.tables";
  if (!systemTables) sql += " WHERE table_schema NOT IN ('information_schema', 'pg_catalog')";
  sql += " ORDER BY table_schema, table_name";
  Settle();
  TResult r{PQexec(fConn, sql.c_str())};
  if (PQresultStatus(r.R) != PGRES_TUPLES_OK) RaiseError(r.R);
  std::vector<dataaccess::TTableInfo> tables;
  // Unquoted names are folded to lower case by the server, so a name with capitals or other
  // characters, or with a leading digit, is quoted and its inner quotes doubled: Orders becomes
  // "Orders", while order_2 stays bare.
  auto quoted = [](std::string name) {
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    }) && !(name[0] >= '0' && name[0] <= '9');
    if (plain) return name;
    std::string q = "\"";
    for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
  };
  for (int i = 0; i < PQntuples(r.R); ++i) {
    dataaccess::TTableInfo t;
    t.Name = quoted(PQgetvalue(r.R, i, 0)) + "." + quoted(PQgetvalue(r.R, i, 1));
    // Everything that is not a plain view, foreign tables included, is listed as a table.
    t.Type = std::string_view(PQgetvalue(r.R, i, 2)) == "VIEW" ? dboView : dboTable;
    tables.push_back(std::move(t));
  }
  return tables;
}

// The name goes into the statement unchanged, so one that needs quotes must arrive quoted, in the
// form ListTables returns.
std::vector<dataaccess::TColumnInfo> TQZPGConnection::ListColumns(std::string_view table) {
  // The table's columns as a select of no rows describes them (the name as given).
  const std::string sql = "SELECT * FROM " + std::string(table) + " WHERE false";
  Settle();
  TResult r{PQexecParams(fConn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1)};
  if (PQresultStatus(r.R) != PGRES_TUPLES_OK) RaiseError(r.R);
  std::vector<dataaccess::TColumnInfo> columns;
  for (int c = 0; c < PQnfields(r.R); ++c) {
    dataaccess::TColumnInfo info;
    info.Name = PQfname(r.R, c);
    // Holds the type's OID in decimal, such as "1043" for varchar; FieldDefsCore parses it back
    // into a number.
    info.NativeType = std::to_string(PQftype(r.R, c));
    const int mod = PQfmod(r.R, c);
    // For varchar and char the modifier is the declared length plus 4, so varchar(20) reports 24
    // and gives 20. A column without a length reports -1 and leaves Size alone.
    if (mod >= 4) info.Size = mod - 4;
    columns.push_back(std::move(info));
  }
  return columns;
}

// ---------------------------------------------------------------------------------------
// Session

TQZPostgreSQLSession::TQZPostgreSQLSession(TQZPostgreSQLDatabase& database, bool pooled)
    : TQZPooledSession(database, pooled), fPostgreSQL(database) {}

// Disconnects here because this class's own members are already gone when the base destructor
// runs.
TQZPostgreSQLSession::~TQZPostgreSQLSession() { PhysicalDisconnect(); }

// Builds the libpq keywords from the session's address and login and the database's settings.
// Empty values are left out, so libpq applies its own defaults. Without withPassword, neither the
// password nor the key's password is in the list.
TQZPGParams TQZPostgreSQLSession::ConnectParams(bool withPassword) {
  TQZPGParams p;
  const TQZServerAddress a = SplitServerAddress(fAddress);
  if (!a.Server.empty()) p.emplace_back("host", a.Server);
  if (!a.Port.empty()) p.emplace_back("port", a.Port);
  if (!a.Database.empty()) p.emplace_back("dbname", a.Database);
  if (!fUser.empty()) p.emplace_back("user", fUser);
  if (withPassword && !fPassword.empty()) p.emplace_back("password", fPassword);
  // At least 2 seconds, since libpq would take 0 as waiting forever.
  p.emplace_back("connect_timeout", std::to_string(std::max(2, fPostgreSQL.ConnectionTimeout())));
  p.emplace_back("client_encoding", "UTF8");
  p.emplace_back("application_name", "Tavrelo");
  const std::string lock = PostgreSQLLockTimeout(fPostgreSQL.LockTimeout());
  // As a startup option this becomes the session's default, so the DISCARD ALL in ResetForPool
  // returns to it; a value applied with SET would be lost there.
  if (lock != "-1") p.emplace_back("options", "-c lock_timeout=" + lock);
  TQZDBSSLConfigurator& ssl = fPostgreSQL.SSL();
  p.emplace_back("sslmode", PostgreSQLSSLMode(ssl.SSLMode()));
  if (ssl.UseSSL()) {
    const TQZSSLFiles files = ssl.GetSSLFiles();
    // The CA goes to the client only in the verifying modes: given one, libpq verifies the
    // server's chain under Require too, which encrypts without verifying.
    if (!files.CA.empty() && ssl.SSLMode() >= smVerifyCA) p.emplace_back("sslrootcert", files.CA);
    if (!files.Cert.empty()) p.emplace_back("sslcert", files.Cert);
    if (!files.Key.empty()) p.emplace_back("sslkey", files.Key);
    if (withPassword && !files.KeyPassword.empty())
      p.emplace_back("sslpassword", files.KeyPassword);
  }
  return p;
}

void TQZPostgreSQLSession::PhysicalConnect() {
  if (Connected()) return;
  if (HasPool()) {
    fConnection =
        AcquirePooled([this] { return std::make_unique<TQZPGConnection>(ConnectParams()); });
    return;
  }
  auto connection = std::make_unique<TQZPGConnection>(ConnectParams());
  // Opened before it is stored, so a failed connect leaves the session without a connection.
  connection->Open();
  fConnection = std::move(connection);
}

bool TQZPostgreSQLSession::ResetForPool(TQZPGConnection& connection) {
  // A broken connection is not kept. A transaction left open is rolled back, and what the
  // session set on its connection (SET and SET ROLE, temporary tables, prepared statements,
  // LISTEN) goes with it, so the next session gets the connection as it was opened; a
  // connection that cannot is not kept.
  try {
    if (connection.IsOpen() && (PQstatus(connection.Handle()) != CONNECTION_OK ||
                                PQtransactionStatus(connection.Handle()) == PQTRANS_UNKNOWN))
      connection.Close();
    // The rollback has to come first, because DISCARD ALL is refused inside a transaction block. A
    // connection closed just above skips both steps.
    if (connection.IsOpen() && connection.InTransaction()) connection.Rollback();
    if (connection.IsOpen()) connection.Exec("DISCARD ALL");
  } catch (...) {
    return false;
  }
  return true;
}

std::unique_ptr<TQZCustomSqlCommand> TQZPostgreSQLSession::CreateCommand(TQZSQLCommandType type) {
  return std::make_unique<TQZPostgreSQLCommand>(*this, type);
}

std::vector<TQZSQLFieldDefRec> TQZPostgreSQLSession::FieldDefsCore(std::string_view table) {
  const std::vector<dataaccess::TColumnInfo> columns = ReadColumns(table);
  std::vector<TQZSQLFieldDefRec> defs;
  for (const auto& col : columns)
    defs.push_back(MakeFieldDefRec(
        col.Name, PostgreSQLDataType(static_cast<Oid>(std::stoul(col.NativeType))), col.Size));
  return defs;
}

// ---------------------------------------------------------------------------------------
// Database

TQZPostgreSQLDatabase::TQZPostgreSQLDatabase()
    : TQZPooledSessionsDatabase([this] {
        // A pooled connection takes the settings as the main session has them.
        auto& main = static_cast<TQZPostgreSQLSession&>(MainSession());
        return std::make_unique<TQZPGConnection>(main.ConnectParams());
      }) {
  // The factory above reads the main session when it is called, so no pooled connection may be
  // made before this line.
  InitMainSession(std::make_unique<TQZPostgreSQLSession>(*this));
  AttachSSL(fSSL);
  InitPublishedDefaults(this);
}

// Sessions hold a reference to this object, so they are released while its settings still exist.
TQZPostgreSQLDatabase::~TQZPostgreSQLDatabase() { ReleaseAllSessions(); }

std::unique_ptr<TQZDatabaseSession> TQZPostgreSQLDatabase::NewSession() {
  return std::make_unique<TQZPostgreSQLSession>(*this, true);
}

// The value is read when ConnectParams builds a connection's parameters, so it does not alter a
// connection already open by itself.
void TQZPostgreSQLDatabase::SetLockTimeout(int32_t value) {
  if (value == fLockTimeout) return;
  fLockTimeout = value;
  Changed();
}

void TQZPostgreSQLDatabase::SetConnectionTimeout(int32_t value) {
  if (value == fConnectionTimeout) return;
  fConnectionTimeout = value;
  Changed();
}

QZ_PUBLISHED_PROPERTIES(
    TQZPostgreSQLDatabase, QZ_POOLED_DATABASE_LINES(DeclaredDirectLine(true)),
    InlinePart<&TQZPostgreSQLDatabase::SSLSettings>("SSLOptions").Caption("SSL settings"))

const TQZPublishedClass& TQZPostgreSQLDatabase::SettingsClass() const {
  return DatabaseSettingsOf<TQZPostgreSQLDatabase>();
}

Ref<IQZConfigSchemeType> TQZPostgreSQLDatabase::SettingsSchemeType() {
  static TQZSchemeTypeCell cell;
  return DatabaseSettingsScheme(cell, "TQZPostgresUniDACDatabase",
                                DatabaseSettingsOf<TQZPostgreSQLDatabase>());
}

TQZDatabaseFeatures TQZPostgreSQLDatabase::GetDatabaseFeatures() {
  TQZDatabaseFeatures f = TQZDatabase::GetDatabaseFeatures();
  f.Include(dfSupportSchema).Include(dfCursorTransaction).Include(dfSupportPooling);
  return f;
}

TQZDatabaseConfigurableOptions TQZPostgreSQLDatabase::ConfigurableOptions() {
  TQZDatabaseConfigurableOptions o = TQZDatabase::ConfigurableOptions();
  o.Include(dcoSSL).Include(dcoLockTimeout).Include(dcoConnectionTimeout).Include(dcoPooling);
  o.Include(dcoTransactionIsolation);
  return o;
}

void TQZPostgreSQLDatabase::ValidateDatabasePath(const std::string& path) {
  if (path.empty()) return;  // libpq's defaults
  TQZDatabase::ValidateDatabasePath(path);
}

// The "(?)" marks a length this method cannot fill in, as it receives only the type. Types without
// a case here go to the base class.
std::string TQZPostgreSQLDatabase::GetSQLTypeName(TFieldType type) {
  switch (type) {
    case ftString:
    case ftWideString:
      return "varchar(?)";
    case ftSmallint:
      return "smallint";
    case ftInteger:
    case ftAutoInc:
      return "integer";
    case ftBoolean:
      return "boolean";
    case ftFloat:
    case ftExtended:
      return "double precision";
    case ftCurrency:
      return "money";
    case ftDate:
      return "date";
    case ftTime:
      return "time";
    case ftDateTime:
    case ftTimeStamp:
      return "timestamp";
    case ftMemo:
    case ftWideMemo:
      return "text";
    case ftFixedChar:
    case ftFixedWideChar:
      return "char(?)";
    case ftLargeint:
      return "bigint";
    case ftSingle:
      return "real";
    default:
      return TQZDatabase::GetSQLTypeName(type);
  }
}

void RegisterPostgreSQLConnector() {}
void FinalizePostgreSQLConnector() noexcept {}

std::string TQZPostgreSQLDatabase::StringLiteral(std::string_view text) {
  // A text value never holds a NUL.
  if (text.find('\0') != std::string_view::npos)
    EQZDBException(std::string(SSQLLiteralNulText)).Raise();
  // In an E'' string a backslash is an escape whatever the server's standard_conforming_strings
  // says, so doubling both characters holds under either setting: O'Neil\x becomes E'O''Neil\\x'.
  // Going byte by byte is fine for UTF-8, whose multibyte characters contain neither byte.
  std::string out = "E'";
  for (char ch : text) {
    if (ch == '\'' || ch == '\\') out += ch;
    out += ch;
  }
  return out += '\'';
}

std::string TQZPostgreSQLDatabase::DateTimeLiteral(TDateTime value) {
  const TQZSQLDateTimeText t = SQLDateTimeText(value);
  // A bare time is no valid timestamp, so day zero of TDateTime is put in front: 0.25, six in the
  // morning, is sent as that time on 1899-12-30.
  if (t.Kind == TQZSQLDateTimeText::TimeOfDay) return "'1899-12-30 " + t.Time + "'";
  return TQZDatabase::DateTimeLiteral(value);
}

}  // namespace qz
