// The MySQL database, its sessions and their connections.
#include "nodes/io/db/mysql/my_database.h"

#include <openssl/x509.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <charconv>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "nodes/io/db/sql_text.h"

namespace qz {

namespace {
// Accepts one to five digits and needs the whole text consumed: "3306" passes, "33a" stops at the
// "a" and fails, "70000" fails the range check. ConnectParams relies on this to call std::stoul
// without a chance of it throwing.
bool IsPortNumber(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value <= 65535;
}
}  // namespace

// Server db1, port 3307, client mode and SSL give
// "...Direct=False;Database=...;Server=db1;Port=3307;Protocol=mpSSL". User name and password are
// not put in, so the result can serve as a description.
std::string MySQLConnectionString(std::string_view path, bool direct, bool useSSL) {
  const TQZServerAddress a = SplitServerAddress(path);
  std::string s = "ProviderName=MySQL;Charset=utf8mb4;Direct=";
  s += direct ? "True" : "False";
  s += ";Database=" + a.Database + ";Server=" + a.Server;
  if (!a.Port.empty()) {
    // The same test that makes ConnectParams choose shared memory: a named port on localhost
    // through the client. The name is appended to the Server value just written, as in
    // "Server=localhost,NAME;Protocol=mpMemory", so this must directly follow it.
    if (!direct && a.Server == "localhost" && !IsPortNumber(a.Port))
      s += "," + a.Port + ";Protocol=mpMemory";
    else
      s += ";Port=" + a.Port + (useSSL ? ";Protocol=mpSSL" : ";Protocol=mpTCP");
  } else {
    s += useSSL ? ";Protocol=mpSSL" : ";Protocol=mpDefault";
  }
  return s;
}

// Maps the setting to what InitStatements sends. Any negative value becomes -1, which means no
// statement at all; 0 becomes 1, the smallest wait InnoDB takes; 2073600 passes unchanged while
// 2073601 becomes 2147483647.
int64_t MySQLLockTimeout(int32_t seconds) noexcept {
  if (seconds < 0) return -1;
  if (seconds == 0) return 1;
  if (seconds > 2073600) return 2147483647;
  return seconds;
}

// ---------------------------------------------------------------------------------------
// Connection

MYSQL* TQZMySQLConnection::OpenHandle(const TQZMySQLParams& p) {
  // Refused before a handle exists, so there is nothing to release yet.
  if (p.SharedMemory) EQZMySQLException(std::string(SMySQLSharedMemory), 0).Raise();
  const TQZMySQLApi& api = MySQLApi();
  MYSQL* conn = api.mysql_init(nullptr);
  if (!conn) EQZMySQLException("Out of memory", 0).Raise();
  // Closes the handle when any later step raises. It holds a reference to the variable "owned",
  // not a copy, so setting that variable to null disarms it.
  struct TGuard {
    const TQZMySQLApi& Api;
    MYSQL*& Conn;
    ~TGuard() {
      if (Conn) Api.mysql_close(Conn);
    }
  };
  MYSQL* owned = conn;
  TGuard guard{api, owned};
  // Zero or a negative value leaves the client library's own timeout in force.
  if (p.ConnectTimeout > 0) {
    const unsigned timeout = static_cast<unsigned>(p.ConnectTimeout);
    api.mysql_options(conn, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  }
  if (!p.PluginDir.empty()) api.mysql_options(conn, MYSQL_PLUGIN_DIR, p.PluginDir.c_str());
  api.mysql_options(conn, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // A socket path wins over the host. Asking for TCP explicitly matters for "localhost", which the
  // client library would otherwise take as a request for the local socket. With neither given, the
  // library chooses.
  const unsigned protocol = p.Socket.empty() ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
  if (!p.Host.empty() || !p.Socket.empty()) api.mysql_options(conn, MYSQL_OPT_PROTOCOL, &protocol);
  // Each call adds a command to the list the library runs once connected, so several statements
  // can be registered.
  for (const std::string& init : InitStatements(p))
    api.mysql_options(conn, MYSQL_INIT_COMMAND, init.c_str());
  if (p.SSLMode != smDisabled) {
    // The client verifies the server's certificate chain whenever it is given a CA, and the
    // host name too with MYSQL_OPT_SSL_VERIFY_SERVER_CERT: Allow, Prefer and Require get no CA
    // (nothing verified), Verify CA the CA alone (the system's authorities without one),
    // Verify identity the CA and the host check.
    const bool verifyChain = p.SSLMode >= smVerifyCA;
    if (verifyChain) {
      if (!p.SSL.CA.empty())
        api.mysql_options(conn, MYSQL_OPT_SSL_CA, p.SSL.CA.c_str());
      else
        api.mysql_options(conn, MYSQL_OPT_SSL_CAPATH, X509_get_default_cert_dir());
    }
    if (!p.SSL.Cert.empty()) api.mysql_options(conn, MYSQL_OPT_SSL_CERT, p.SSL.Cert.c_str());
    if (!p.SSL.Key.empty()) api.mysql_options(conn, MYSQL_OPT_SSL_KEY, p.SSL.Key.c_str());
    if (!p.SSL.KeyPassword.empty())
      api.mysql_options(conn, MARIADB_OPT_TLS_PASSPHRASE, p.SSL.KeyPassword.c_str());
    // TLS when the server offers it (the client goes on unencrypted when it does not; Require
    // and the verifying modes refuse that connection below).
    const my_bool useTLS = 1;
    api.mysql_options(conn, MYSQL_OPT_SSL_ENFORCE, &useTLS);
    const my_bool verifyHost = p.SSLMode == smVerifyIdentity;
    api.mysql_options(conn, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verifyHost);
  } else {
    // Set explicitly, so the result does not depend on the connector's default.
    const my_bool verify = 0;
    api.mysql_options(conn, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  }
  // An empty setting goes in as null, which the client reads as "not given" and replaces with its
  // default. The pointers refer to strings inside p, which outlives the call.
  auto opt = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
  // CLIENT_FOUND_ROWS makes an UPDATE report the rows it matched, not those it changed: writing
  // the value already present into three rows counts 3 instead of 0.
  if (!api.mysql_real_connect(conn, opt(p.Host), opt(p.User), opt(p.Password), opt(p.Database),
                              p.Port, opt(p.Socket), CLIENT_FOUND_ROWS)) {
    // The error text belongs to the handle, so it is read here, before unwinding lets the guard
    // close it.
    EQZMySQLException(api.mysql_error(conn), api.mysql_errno(conn)).Raise();
  }
  // No cipher means the connection came up unencrypted. The comparison depends on the enum order,
  // with smRequire below the two verifying modes.
  if (p.SSLMode >= smRequire && !api.mysql_get_ssl_cipher(conn))
    EQZMySQLException(std::string(SMySQLTLSRequired), 0).Raise();
  // From here the caller owns the handle: Open keeps it in fConn, Cancel closes it itself.
  owned = nullptr;
  return conn;
}

// Needed in two places: OpenHandle registers these for the connect, and Reset runs them again.
// GREATEST can only raise the write timeout: with 60 and 28800 the session gets 28800, while a
// larger configured value stays.
std::vector<std::string> TQZMySQLConnection::InitStatements(const TQZMySQLParams& p) {
  // A streamed select's rows wait in the server's socket while the reader pauses; the server
  // gives up on a write after net_write_timeout (60 s by default) and drops the connection. A
  // pause is tolerated as long as the connection may idle (wait_timeout, 8 hours by default),
  // as it was when the rows waited in a server cursor.
  std::vector<std::string> statements{
      "SET SESSION net_write_timeout = GREATEST(@@session.net_write_timeout, "
      "@@session.wait_timeout)"};
  // A number the connector formats itself; no setting text is put into the statement.
  if (p.LockTimeout != -1)
    statements.push_back("SET SESSION innodb_lock_wait_timeout = " + std::to_string(p.LockTimeout));
  return statements;
}

namespace {

// A number of its own for each connection and each reset of one (the statements prepared on it
// are known by it).
uint64_t NextConnectionSerial() noexcept {
  // The first number handed out is 1, so 0 never denotes a connection. The atomic keeps numbers
  // distinct when several threads connect at once.
  static std::atomic<uint64_t> serials{0};
  return ++serials;
}

}  // namespace

// Prepares a used connection for its next holder. False means it must not be reused; exceptions
// are turned into false as well, because the function is noexcept.
bool TQZMySQLConnection::Reset() noexcept {
  if (!fConn || Lost()) return false;
  try {
    // A select still streaming takes its rows off first (the reset would drop them).
    Settle();
    fStreaming = nullptr;
    if (MySQLApi().mysql_reset_connection(fConn) != 0) return false;
    // The reset closed the statements prepared on the connection: a command prepared before
    // it prepares again, whoever takes the connection next (its own session included).
    fSerial = NextConnectionSerial();
    // The server rolls back an open transaction as part of the reset, so both flags are cleared
    // without sending ROLLBACK.
    fInTransaction = fSeenInTransaction = false;
    // The reset also put the session variables back to the server's global values, so the timeouts
    // have to be set again. If one statement fails, the connection is rejected instead of running
    // with the wrong settings.
    for (const std::string& init : InitStatements(fParams)) Exec(init);
    return true;
  } catch (...) {
    return false;
  }
}

// Keeps the settings only; the server is first contacted in Open.
TQZMySQLConnection::TQZMySQLConnection(TQZMySQLParams params)
    : fParams(std::move(params)), fSerial(NextConnectionSerial()) {}

// The client library drops its socket after a fatal error, so this finds a break it has already
// noticed, without any traffic. A connection never opened does not count as lost.
bool TQZMySQLConnection::Lost() const noexcept {
  return fConn && MySQLApi().mysql_get_socket(fConn) < 0;
}

// Detects a close the library has not noticed yet. The server speaks only in reply, so on an idle
// connection anything readable is an end of stream or a parting error. While a select streams,
// waiting rows are normal, hence the early false. The zero timeout keeps poll from blocking.
bool TQZMySQLConnection::ClosedWhileIdle() const noexcept {
  if (!fConn || fStreaming) return false;
  const my_socket socket = MySQLApi().mysql_get_socket(fConn);
  if (socket < 0) return true;
  pollfd p{static_cast<int>(socket), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Reads the status flags from the server's last reply, with no round trip, and so also sees a
// transaction begun by plain SQL text instead of Begin. The call returns 0 on success; on failure
// the earlier value stays.
void TQZMySQLConnection::NoteTransaction() noexcept {
  if (!fConn || Lost()) return;
  unsigned int status = 0;
  if (!MySQLApi().mariadb_get_infov(fConn, MARIADB_CONNECTION_SERVER_STATUS, &status))
    fSeenInTransaction = (status & SERVER_STATUS_IN_TRANS) != 0;
}

// Does nothing when already open. The thread id is saved because Cancel needs it while this
// connection is busy with a statement.
void TQZMySQLConnection::Open() {
  if (fConn) return;
  fConn = OpenHandle(fParams);
  fThreadId = MySQLApi().mysql_thread_id(fConn);
  fInTransaction = false;
}

bool TQZMySQLConnection::Ping() {
  if (!fConn) return false;
  Settle();
  return MySQLApi().mysql_ping(fConn) == 0;
}

// May be called repeatedly. Zeroing the thread id turns a later Cancel into a no-op.
void TQZMySQLConnection::Close() noexcept {
  fStreaming = nullptr;
  if (fConn) MySQLApi().mysql_close(fConn);
  fConn = nullptr;
  fThreadId = 0;
  fInTransaction = false;
  fSeenInTransaction = false;
}

// KILL QUERY ends the running statement but leaves its connection alive. This is best effort: the
// outcome of the kill is not examined, and a failure to connect is swallowed.
void TQZMySQLConnection::Cancel() noexcept {
  const unsigned long thread = fThreadId.load();
  if (!thread) return;
  try {
    // KILL QUERY on a connection of its own (the statement's connection is busy).
    MYSQL* other = OpenHandle(fParams);
    const std::string sql = "KILL QUERY " + std::to_string(thread);
    MySQLApi().mysql_real_query(other, sql.data(), sql.size());
    MySQLApi().mysql_close(other);
  } catch (...) {
  }
}

// Reports the handle's most recent error, so it must be called before another library call on the
// same handle replaces it.
void TQZMySQLConnection::RaiseError() const {
  const TQZMySQLApi& api = MySQLApi();
  EQZMySQLException(api.mysql_error(fConn), api.mysql_errno(fConn)).Raise();
}

// The protocol handles one command at a time, so a streaming select is settled before the new one
// is sent.
void TQZMySQLConnection::Exec(const std::string& sql) {
  const TQZMySQLApi& api = MySQLApi();
  Settle();
  if (api.mysql_real_query(fConn, sql.data(), sql.size()) != 0) RaiseError();
  // A result left unread would make the next command fail as out of sync, so it is fetched and
  // dropped. Null is normal here for statements that return no rows.
  if (MYSQL_RES* r = api.mysql_store_result(fConn)) api.mysql_free_result(r);
}

// Returns the first column of the first row. No row and SQL NULL both come back as an empty
// string, so callers cannot tell them apart.
std::string TQZMySQLConnection::QueryValue(const std::string& sql) {
  const TQZMySQLApi& api = MySQLApi();
  Settle();
  if (api.mysql_real_query(fConn, sql.data(), sql.size()) != 0) RaiseError();
  MYSQL_RES* r = api.mysql_store_result(fConn);
  if (!r) RaiseError();
  std::string value;
  if (MYSQL_ROW row = api.mysql_fetch_row(r); row && row[0]) value = row[0];
  api.mysql_free_result(r);
  return value;
}

// Snapshot shares REPEATABLE READ, under which InnoDB reads from a snapshot taken at the first
// read. A level not named here runs as READ COMMITTED.
void TQZMySQLConnection::Begin(TQZTransactionIsolationLevel level) {
  const char* text = level == tilSerializable      ? "SERIALIZABLE"
                     : level == tilRepeatableRead  ? "REPEATABLE READ"
                     : level == tilSnapshot        ? "REPEATABLE READ"
                     : level == tilReadUnCommitted ? "READ UNCOMMITTED"
                                                   : "READ COMMITTED";
  // Without SESSION or GLOBAL this affects just the next transaction, so it has to come right
  // before START TRANSACTION.
  Exec(std::string("SET TRANSACTION ISOLATION LEVEL ") + text);
  Exec("START TRANSACTION");
  fInTransaction = true;
}

void TQZMySQLConnection::Commit() {
  // Cleared before the statement is sent, so the flags stay clear even if COMMIT raises.
  fInTransaction = fSeenInTransaction = false;
  Exec("COMMIT");
}

void TQZMySQLConnection::Rollback() {
  fInTransaction = fSeenInTransaction = false;
  // The server rolls back by itself when a connection drops, so for a lost one clearing the flags
  // is enough.
  if (!Lost()) Exec("ROLLBACK");
}

std::vector<dataaccess::TTableInfo> TQZMySQLConnection::ListTables(bool systemTables) {
  // The server's own schemas and its system views are left out unless system tables are asked
  // for; then every schema is listed.
  std::string sql = "SELECT table_schema, table_name, table_type FROM information_schema.tables";
  if (!systemTables)
    sql +=
        " WHERE table_schema NOT IN ('information_schema', 'performance_schema', 'mysql', 'sys')"
        " AND table_type <> 'SYSTEM VIEW'";
  sql += " ORDER BY table_schema, table_name";
  const TQZMySQLApi& api = MySQLApi();
  Settle();
  if (api.mysql_real_query(fConn, sql.data(), sql.size()) != 0) RaiseError();
  MYSQL_RES* r = api.mysql_store_result(fConn);
  if (!r) RaiseError();
  // Doubles backticks inside a name: a`b becomes `a``b`. The joined form, such as `shop`.`orders`,
  // can go straight into the FROM that ListColumns builds.
  auto quoted = [](std::string_view name) {
    std::string q = "`";
    for (char c : name) q += c == '`' ? std::string("``") : std::string(1, c);
    return q + "`";
  };
  std::vector<dataaccess::TTableInfo> tables;
  while (MYSQL_ROW row = api.mysql_fetch_row(r)) {
    dataaccess::TTableInfo t;
    t.Name = quoted(row[0] ? row[0] : "") + "." + quoted(row[1] ? row[1] : "");
    const std::string_view type = row[2] ? row[2] : "";
    t.Type = type == "VIEW" || type == "SYSTEM VIEW" ? dboView : dboTable;
    tables.push_back(std::move(t));
  }
  api.mysql_free_result(r);
  return tables;
}

// The condition is never true, so the server sends column metadata and no rows. The table name
// goes into the statement as it stands and must already be quoted where needed.
std::vector<dataaccess::TColumnInfo> TQZMySQLConnection::ListColumns(std::string_view table) {
  const std::string sql = "SELECT * FROM " + std::string(table) + " WHERE 1 = 0";
  const TQZMySQLApi& api = MySQLApi();
  Settle();
  if (api.mysql_real_query(fConn, sql.data(), sql.size()) != 0) RaiseError();
  MYSQL_RES* r = api.mysql_store_result(fConn);
  if (!r) RaiseError();
  std::vector<dataaccess::TColumnInfo> columns;
  const unsigned n = api.mysql_num_fields(r);
  MYSQL_FIELD* fields = api.mysql_fetch_fields(r);
  for (unsigned i = 0; i < n; ++i) {
    dataaccess::TColumnInfo info;
    info.Name = fields[i].name;
    // These members carry raw MySQL metadata: NativeType the type number as text, Precision the
    // field flags, Scale the decimals. FieldDefsCore reads them back in that sense, so both must
    // change together.
    info.NativeType = std::to_string(static_cast<int>(fields[i].type));
    info.Precision = static_cast<int32_t>(fields[i].flags);
    info.Scale = static_cast<int32_t>(fields[i].decimals);
    // VARCHAR(50) reports a length of 200 and gives 50.
    info.Size = static_cast<int32_t>(fields[i].length / 4);  // utf8mb4: four bytes a character
    columns.push_back(std::move(info));
  }
  api.mysql_free_result(r);
  return columns;
}

// ---------------------------------------------------------------------------------------
// Session

TQZMySQLSession::TQZMySQLSession(TQZMySQLDatabase& database, bool pooled)
    : TQZPooledSession(database, pooled), fMySQL(database) {}

TQZMySQLSession::~TQZMySQLSession() { PhysicalDisconnect(); }

TQZMySQLParams TQZMySQLSession::ConnectParams() {
  TQZMySQLParams p;
  const TQZServerAddress a = SplitServerAddress(fAddress);
  p.Host = a.Server;
  p.Database = a.Database;
  // Three outcomes: "3306" is used as a number, a name on localhost in client mode selects shared
  // memory, and anything else raises. An empty port leaves the default in p.
  if (!a.Port.empty()) {
    if (IsPortNumber(a.Port))
      p.Port = static_cast<unsigned>(std::stoul(a.Port));
    else if (!fMySQL.Direct() && a.Server == "localhost")
      p.SharedMemory = true;
    else
      EQZDBException("Invalid port: " + a.Port).Raise();
  }
  p.User = fUser;
  p.Password = fPassword;
  p.LockTimeout = MySQLLockTimeout(fMySQL.LockTimeout());
  p.ConnectTimeout = fMySQL.ConnectionTimeout();
  if (!fMySQL.Direct()) p.PluginDir = MySQLProgramClientFolder();
  TQZDBSSLConfigurator& ssl = fMySQL.SSL();
  p.SSLMode = ssl.SSLMode();
  if (ssl.UseSSL()) p.SSL = ssl.GetSSLFiles();
  return p;
}

// A pooled session takes its connection from the pool, and the settings are read only if the
// factory is called. Otherwise the session opens one of its own.
void TQZMySQLSession::PhysicalConnect() {
  if (Connected()) return;
  if (HasPool()) {
    fConnection =
        AcquirePooled([this] { return std::make_unique<TQZMySQLConnection>(ConnectParams()); });
    return;
  }
  auto connection = std::make_unique<TQZMySQLConnection>(ConnectParams());
  connection->Open();
  // Read once from the main session's fresh connection, before StartTransaction can alter it. The
  // value is kept in the database object, and Commit and Rollback of its sessions restore it.
  if (this == &fMySQL.MainSession()) {
    const std::string value = connection->QueryValue("SELECT @@session.wait_timeout");
    int32_t seconds = 0;
    std::from_chars(value.data(), value.data() + value.size(), seconds);
    fMySQL.SetSavedWaitTimeout(seconds);
  }
  // Assigned last, so if opening or the query raises, the session stays unconnected and the new
  // connection is destroyed.
  fConnection = std::move(connection);
}

// Outdated is tested first, which spares an outdated connection the reset's round trip.
bool TQZMySQLSession::ResetForPool(TQZMySQLConnection& connection) {
  // A lost connection, or one the reset failed on, is closed.
  return !Outdated() && connection.Reset();
}

// For the length of the transaction the server gets a shorter idle limit, so a client that falls
// silent is disconnected and its locks are released. It is set before Begin: if it fails, no
// transaction has been started.
void TQZMySQLSession::StartTransaction() {
  TQZMySQLConnection& c = Connection();
  c.Exec("SET @@session.wait_timeout = " + std::to_string(fMySQL.WaitTimeoutTransaction()) + ";");
  c.Begin(fMySQL.TransactionIsolationLevel());
}

void TQZMySQLSession::Commit() {
  if (!InTransaction()) return;
  fConnection->Commit();
  // Puts back the normal idle limit; otherwise the connection would be dropped after the short one
  // while merely waiting for work.
  fConnection->Exec("SET @@session.wait_timeout = " + std::to_string(fMySQL.SavedWaitTimeout()) +
                    ";");
}

void TQZMySQLSession::Rollback() {
  if (!InTransaction()) return;
  fConnection->Rollback();
  // With the connection gone there is no session variable to restore, and Exec would raise.
  if (fConnection->Lost()) return;
  fConnection->Exec("SET @@session.wait_timeout = " + std::to_string(fMySQL.SavedWaitTimeout()) +
                    ";");
}

std::unique_ptr<TQZCustomSqlCommand> TQZMySQLSession::CreateCommand(TQZSQLCommandType type) {
  return std::make_unique<TQZMySQLCommand>(*this, type);
}

std::vector<TQZSQLFieldDefRec> TQZMySQLSession::FieldDefsCore(std::string_view table) {
  const std::vector<dataaccess::TColumnInfo> columns = ReadColumns(table);
  std::vector<TQZSQLFieldDefRec> defs;
  for (const auto& col : columns) {
    const auto type = static_cast<enum_field_types>(std::stoi(col.NativeType));
    const TQZDataType dt =
        MySQLDataType(type, static_cast<unsigned>(col.Precision), static_cast<unsigned>(col.Scale));
    // The size is passed on for strings only; for other types the length divided by four means
    // nothing.
    defs.push_back(MakeFieldDefRec(col.Name, dt, dt == dtString ? col.Size : 0));
  }
  return defs;
}

// ---------------------------------------------------------------------------------------
// Database

TQZMySQLDatabase::TQZMySQLDatabase()
    : TQZPooledSessionsDatabase([this] {
        // A pooled connection takes the settings as the main session has them.
        auto& main = static_cast<TQZMySQLSession&>(MainSession());
        // The cast holds because the constructor body installs a TQZMySQLSession as the main
        // session, before the pool has any reason to call this.
        return std::make_unique<TQZMySQLConnection>(main.ConnectParams());
      }) {
  InitMainSession(std::make_unique<TQZMySQLSession>(*this));
  AttachSSL(fSSL);
  InitPublishedDefaults(this);
}

// Sessions hold a reference to this object and use its settings, so they go before its members are
// destroyed.
TQZMySQLDatabase::~TQZMySQLDatabase() { ReleaseAllSessions(); }

std::unique_ptr<TQZDatabaseSession> TQZMySQLDatabase::NewSession() {
  return std::make_unique<TQZMySQLSession>(*this, true);
}

void TQZMySQLDatabase::SetDirect(bool value) {
  if (value == fDirect) return;
  fDirect = value;
  Changed();
}

void TQZMySQLDatabase::SetWaitTimeoutTransaction(int32_t value) {
  // Clamped before the comparison, so passing 0 when the value is already 1 counts as no change.
  value = std::clamp(value, 1, MySQLMaxWaitTimeout);
  if (value == fWaitTimeoutTransaction) return;
  fWaitTimeoutTransaction = value;
  Changed();
}

void TQZMySQLDatabase::SetLockTimeout(int32_t value) {
  if (value == fLockTimeout) return;
  // Stored as given; MySQLLockTimeout converts it when ConnectParams runs.
  fLockTimeout = value;
  Changed();
}

void TQZMySQLDatabase::SetConnectionTimeout(int32_t value) {
  if (value == fConnectionTimeout) return;
  fConnectionTimeout = value;
  Changed();
}

// Digits alone pass too. The ranges are compared directly, so the locale has no influence;
// "my-port" fails on the hyphen.
bool TQZMySQLDatabase::IsValidPort(std::string_view text) {
  // A named port: letters, digits and "_" only, at least one.
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

std::string TQZMySQLDatabase::ConnectionDescription() {
  return MySQLConnectionString(Substituted(DatabasePath()), fDirect, fSSL.UseSSL());
}

void TQZMySQLDatabase::ValidateDatabasePath(const std::string& path) {
  if (path.empty()) return;  // the client's defaults
  TQZDatabase::ValidateDatabasePath(path);
}

QZ_PUBLISHED_PROPERTIES(
    TQZMySQLDatabase,
    QZ_POOLED_DATABASE_LINES(Prop<&TQZMySQLDatabase::Direct, &TQZMySQLDatabase::SetDirect>("Direct")
                                 .Default(false)
                                 .Caption("Do not use DBMS client")),
    Prop<&TQZMySQLDatabase::WaitTimeoutTransaction, &TQZMySQLDatabase::SetWaitTimeoutTransaction>(
        "WaitTimeout")
        .Default(30)
        .Caption("Время жизни на время транзакции при неактивности"),
    InlinePart<&TQZMySQLDatabase::SSLSettings>("SSLOptions").Caption("SSL settings"))

const TQZPublishedClass& TQZMySQLDatabase::SettingsClass() const {
  return DatabaseSettingsOf<TQZMySQLDatabase>();
}

Ref<IQZConfigSchemeType> TQZMySQLDatabase::SettingsSchemeType() {
  static TQZSchemeTypeCell cell;
  return DatabaseSettingsScheme(cell, "TQZMyUniDACDatabase",
                                DatabaseSettingsOf<TQZMySQLDatabase>());
}

TQZDatabaseFeatures TQZMySQLDatabase::GetDatabaseFeatures() {
  TQZDatabaseFeatures f = TQZDatabase::GetDatabaseFeatures();
  f.Exclude(dfSupportLikeEscapePostfix).Include(dfSupportSchema);
  f.Include(dfSupportPooling);
  return f;
}

TQZDatabaseConfigurableOptions TQZMySQLDatabase::ConfigurableOptions() {
  TQZDatabaseConfigurableOptions o = TQZDatabase::ConfigurableOptions();
  o.Include(dcoPooling);
  o.Include(dcoDirect).Include(dcoSSL).Include(dcoLockTimeout).Include(dcoTransactionIsolation);
  o.Include(dcoConnectionTimeout);
  return o;
}

std::string TQZMySQLDatabase::GetSQLTypeName(TFieldType type) {
  switch (type) {
    case ftString:
      return "VARCHAR(?)";
    case ftByte:
      return "TINYINT";
    case ftSmallint:  // 16 bits: TINYINT would clip or refuse values beyond -128..127
    case ftWord:
      return "SMALLINT";
    case ftBoolean:
      return "BOOLEAN";
    case ftFloat:
    case ftExtended:
      return "DOUBLE";
    case ftSingle:
      return "FLOAT";
    case ftDate:
      return "DATE";
    case ftTime:
      return "TIME";
    case ftDateTime:
      return "DATETIME";
    case ftTimeStamp:
      return "TIMESTAMP";
    // LONGTEXT, because plain TEXT ends at 65535 bytes.
    case ftMemo:
    case ftWideMemo:
      return "LONGTEXT";
    case ftFixedChar:
      return "CHAR(?)";
    case ftWideString:
      return "NVARCHAR(?)";
    case ftFixedWideChar:
      return "NCHAR(?)";
    case ftLargeint:
      return "BIGINT";
    default:
      return TQZDatabase::GetSQLTypeName(type);
  }
}

void RegisterMySQLConnector() {}
void FinalizeMySQLConnector() noexcept {}

// Hex digits leave nothing to escape, whatever the server's backslash mode: a'b becomes _utf8mb4
// X'612762'. The prefix makes the server treat the bytes as utf8mb4 text instead of a binary
// string, so the input must be UTF-8.
std::string TQZMySQLDatabase::StringLiteral(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "_utf8mb4 X'";
  // The unsigned type matters: a byte above 127 held in a signed char would give a negative index
  // into the digits.
  for (unsigned char ch : text) (out += kDigits[ch >> 4]) += kDigits[ch & 15];
  return out += '\'';
}

}  // namespace qz
