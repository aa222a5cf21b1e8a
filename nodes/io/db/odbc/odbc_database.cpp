// The ODBC database, its sessions and their connections.
#include "nodes/io/db/odbc/odbc_database.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "core/log/log.h"
#include "core/text/strutils.h"
#include "nodes/io/db/odbc/odbc_strings.h"
#include "nodes/io/db/sql_text.h"

namespace qz {

namespace {

// SQLWCHAR is treated as a 16-bit unit here: W only reinterprets the char16_t storage. The string
// passed to W must outlive the ODBC call, which is why callers keep it in a named variable.
std::u16string Wide(std::string_view text) { return Utf8ToUtf16(text); }
SQLWCHAR* W(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

// The length counts UTF-16 units, not bytes. No terminator is looked for, so the caller has to cut
// the text to what the buffer really holds.
std::string Narrow(const SQLWCHAR* text, size_t length) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

// A column of a catalog result as text ("" for NULL).
std::string CatalogText(SQLHSTMT stmt, SQLUSMALLINT column) {
  // Text longer than 511 units is cut rather than fetched in pieces. A failed read also gives "",
  // so a caller can't tell it from NULL.
  SQLWCHAR buffer[512];
  SQLLEN ind = 0;
  if (!SQL_SUCCEEDED(SQLGetData(stmt, column, SQL_C_WCHAR, buffer, sizeof buffer, &ind)) ||
      ind == SQL_NULL_DATA)
    return {};
  // The indicator is the full length in bytes, even when the text was cut: 1200 bytes are 600
  // units, limited to 511 because the last place holds the terminator. A negative indicator, the
  // driver not knowing the total, counts as 0 and gives "".
  const size_t chars =
      std::min<size_t>(ind < 0 ? 0 : static_cast<size_t>(ind) / sizeof(SQLWCHAR), 511);
  return Narrow(buffer, chars);
}

// The fallback stands in for both NULL and a failed read, so each caller picks the value that
// means "not told" for its column.
int64_t CatalogInteger(SQLHSTMT stmt, SQLUSMALLINT column, int64_t fallback) {
  SQLBIGINT v = 0;
  SQLLEN ind = 0;
  if (!SQL_SUCCEEDED(SQLGetData(stmt, column, SQL_C_SBIGINT, &v, sizeof v, &ind)) ||
      ind == SQL_NULL_DATA)
    return fallback;
  return v;
}

// Owns one statement handle and frees it on every way out, including a raise. RaiseODBCError gets
// the handle while the struct is still in scope, so the diagnostics can be read before it goes.
// Don't copy it: two owners would free the same handle twice.
struct TStatement {
  SQLHSTMT H = SQL_NULL_HSTMT;
  ~TStatement() {
    if (H) SQLFreeHandle(SQL_HANDLE_STMT, H);
  }
};

// True for names of ASCII letters, digits and "_" that don't start with a digit. An empty name or
// one with any other byte, such as a UTF-8 letter, is not plain and ends up quoted in
// ODBCListedName.
bool PlainName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The name as a driver folding unquoted identifiers to that case stores it (ASCII letters:
// the plain identifiers are ASCII).
std::string Folded(std::string_view name, SQLUSMALLINT identifierCase) {
  // With SQL_IC_UPPER "Orders" becomes "ORDERS", with SQL_IC_LOWER "orders". For any other
  // identifier case the name comes back unchanged.
  std::string out(name);
  for (char& c : out) {
    if (identifierCase == SQL_IC_UPPER && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (identifierCase == SQL_IC_LOWER && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The driver's answers

std::vector<std::string> ODBCDataSourceNames() {
  // SQLDataSources keeps its position in the environment handle, so two threads listing at once
  // would take names from each other. The lock is held for the whole enumeration.
  static std::mutex lock;
  std::lock_guard guard(lock);
  SQLHENV env = ODBCEnvironment();
  std::vector<std::string> names;
  // SQL_FETCH_FIRST restarts the list, whatever position an earlier call that raised halfway has
  // left behind.
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    SQLCHAR name[SQL_MAX_DSN_LENGTH + 1];
    SQLSMALLINT nameLength = 0;
    SQLCHAR description[256];
    SQLSMALLINT descriptionLength = 0;
    const SQLRETURN rc = SQLDataSources(env, direction, name, sizeof name, &nameLength, description,
                                        sizeof description, &descriptionLength);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) RaiseODBCError(SQL_HANDLE_ENV, env);
    // The reported length may exceed the buffer when the driver manager had to cut the name, so it
    // is held between 0 and SQL_MAX_DSN_LENGTH.
    names.emplace_back(reinterpret_cast<const char*>(name),
                       std::clamp<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(nameLength, 0)),
                                          0, SQL_MAX_DSN_LENGTH));
    direction = SQL_FETCH_NEXT;
  }
  return names;
}

// Turns the driver's replies into answers, reaching the driver only through getInfo. A question
// without a reply adds a warning and leaves a default, so this doesn't fail a connect. The driver
// name is asked first because the later warnings and the pooling rule use it.
TQZODBCDriverAnswers ODBCInterpretDriver(const TQZODBCInfoCall& getInfo,
                                         std::vector<std::string>& warnings) {
  TQZODBCDriverAnswers a;
  {
    // The size passed is one less than the buffer, which keeps the last byte zero. strlen
    // therefore stays inside the buffer and bounds a length reported for a longer, cut name.
    char name[256] = {0};
    SQLSMALLINT length = 0;
    if (SQL_SUCCEEDED(getInfo(SQL_DRIVER_NAME, name, sizeof name - 1, &length)))
      a.DriverName.assign(
          name, std::clamp<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)), 0,
                                   std::strlen(name)));
    else
      warnings.push_back(Format(SODBCInfoUnanswered, {std::string(), "SQL_DRIVER_NAME"}));
  }
  {
    char quote[4] = {0};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = getInfo(SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &length);
    if (!SQL_SUCCEEDED(rc)) {
      warnings.push_back(Format(SODBCInfoUnanswered, {a.DriverName, "SQL_IDENTIFIER_QUOTE_CHAR"}));
    } else if (length < 1 || quote[0] == '\0' || quote[0] == ' ') {
      // ODBC answers a single space when the driver has no quoted identifiers. Quote then keeps
      // its initial value, as it does when the question fails.
      warnings.push_back(Format(SODBCNoQuotedIdentifiers, {a.DriverName}));
    } else {
      a.Quote = std::string(1, quote[0]);
    }
  }
  // The info types differ in width: SQL_TXN_CAPABLE fills a 16-bit value, the usage masks a 32-bit
  // one. The small flag picks the variable that matches; with the wrong one the driver would write
  // past it or fill only a part.
  auto number = [&](SQLUSMALLINT info, const char* question, bool fallback, bool small) {
    SQLUINTEGER wide = 0;
    SQLUSMALLINT narrow = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN rc = small ? getInfo(info, &narrow, sizeof narrow, &length)
                               : getInfo(info, &wide, sizeof wide, &length);
    if (!SQL_SUCCEEDED(rc)) {
      warnings.push_back(Format(SODBCInfoUnanswered, {a.DriverName, question}));
      return fallback;
    }
    return small ? narrow != 0 : wide != 0;
  };
  // A usage mask with any bit set counts as support. Without a reply, schemas and catalogs are
  // taken as absent but transactions as present.
  a.SchemaUsage = number(SQL_SCHEMA_USAGE, "SQL_SCHEMA_USAGE", false, false);
  a.CatalogUsage = number(SQL_CATALOG_USAGE, "SQL_CATALOG_USAGE", false, false);
  a.Transactions = number(SQL_TXN_CAPABLE, "SQL_TXN_CAPABLE", true, true);
  // An exact, case-sensitive comparison. An unanswered driver name is not equal either, so pooling
  // is then allowed.
  a.PoolingAllowed = a.DriverName != "ACEODBC.DLL";
  return a;
}

// Adds the identifier case and the pattern escape to answers already filled by
// ODBCInterpretDriver. A question that fails leaves its field as it was and gives no warning.
void ODBCInterpretNameRules(const TQZODBCInfoCall& getInfo, TQZODBCDriverAnswers& answers) {
  SQLUSMALLINT identifierCase = 0;
  SQLSMALLINT length = 0;
  if (SQL_SUCCEEDED(getInfo(SQL_IDENTIFIER_CASE, &identifierCase, sizeof identifierCase, &length)))
    answers.IdentifierCase = identifierCase;
  char escape[8] = {0};
  length = 0;
  if (SQL_SUCCEEDED(getInfo(SQL_SEARCH_PATTERN_ESCAPE, escape, sizeof escape - 1, &length)))
    answers.SearchEscape.assign(
        escape, std::clamp<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)), 0,
                                   std::strlen(escape)));
}

// Gives one part of a qualified name as the catalog stores it. A quoted part loses its quotes and
// keeps its case even when fold is set; only an unquoted part is folded.
std::string ODBCNormalizedPart(std::string_view part, const TQZODBCDriverAnswers& answers,
                               bool fold) {
  const std::string& q = answers.Quote;
  // The size check keeps a part that is just one quote character from counting as both its opening
  // and its closing quote.
  if (part.size() >= 2 * q.size() && part.starts_with(q) && part.ends_with(q)) {
    TQZSQLScanSettings quotes;
    quotes.QuotePairs = q + q;
    return UnquoteSQLName(part, quotes);
  }
  return fold ? Folded(part, answers.IdentifierCase) : std::string(part);
}

// Makes a catalog pattern that matches only this name. With the escape "\", "my_table" becomes
// "my\_table", and a "\" inside the name is doubled. Without an escape the name goes out as it is,
// and "_" or "%" in it still act as wildcards.
std::string ODBCExactPattern(std::string_view name, std::string_view escape) {
  if (escape.empty()) return std::string(name);
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '_' || name[i] == '%' || name.substr(i).starts_with(escape)) {
      out += escape;
      if (name[i] != '_' && name[i] != '%') {
        out += escape;
        // The whole escape sequence was consumed; the loop's own increment takes the last step.
        i += escape.size() - 1;
        continue;
      }
    }
    out += name[i];
  }
  return out;
}

// Leaves a name bare only if the driver would read it back unchanged. On a driver folding to upper
// case "ORDERS" stays bare, while "Orders" is quoted because unquoted it would mean ORDERS. A
// quote inside the name is doubled: a"b becomes "a""b".
std::string ODBCListedName(const std::string& name, const TQZODBCDriverAnswers& answers) {
  if (PlainName(name) && Folded(name, answers.IdentifierCase) == name) return name;
  const std::string& quote = answers.Quote;
  std::string q = quote;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name.substr(i).starts_with(quote)) {
      q += quote + quote;
      i += quote.size() - 1;
    } else {
      q += name[i];
    }
  }
  return q + quote;
}

// Maps an ODBC type code to a field type. An unlisted code gives ftUnknown rather than an error,
// so one exotic column doesn't stop the listing of a table. Precision and scale matter only for
// decimals, the driver name for a single code.
TFieldType ODBCFieldType(SQLSMALLINT sqlType, int32_t precision, int32_t scale,
                         std::string_view driverName) noexcept {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
      return ftString;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      // Only a positive scale counts as having decimals, so a scale of 0 or a negative one is
      // passed as a whole number.
      return DecimalFieldType(precision, scale > 0);
    case SQL_INTEGER:
      return ftInteger;
    case SQL_SMALLINT:
      return ftSmallint;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return ftFloat;
    case SQL_REAL:
      return ftSingle;
    case 9:
    case SQL_TYPE_DATE:
      return ftDate;
    case 10:
    case SQL_TYPE_TIME:
      return ftTime;
    case 11:
    case SQL_TYPE_TIMESTAMP:
      return ftDateTime;
    case 16:
      // The same code is a Boolean for one driver family only. The test is on the start of the
      // name, so any ending after "libodbcHDB" is accepted.
      return driverName.starts_with("libodbcHDB") ? ftBoolean : ftUnknown;
    case SQL_LONGVARCHAR:
    case -99:
      return ftMemo;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case -95:
    case -96:
      return ftWideString;
    case SQL_WLONGVARCHAR:
    case -97:
    case -350:
      return ftWideMemo;
    case SQL_BINARY:
      return ftBytes;
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return ftVarBytes;
    case SQL_BIGINT:
      return ftLargeint;
    case SQL_TINYINT:
      return ftByte;
    case SQL_BIT:
      return ftBoolean;
    case SQL_GUID:
      return ftGuid;
    case -98:
    case -150:
    case -152:
    case -370:
      return ftBlob;
    default:
      return ftUnknown;
  }
}

// ---------------------------------------------------------------------------------------
// Connection

void TQZODBCConnection::Open() {
  // Opening an open connection does nothing. fDbc is set only after the connect has succeeded, so
  // a failed Open leaves the object closed and it can be tried again.
  if (fDbc) return;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHENV env = ODBCEnvironment();
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)))
    RaiseODBCError(SQL_HANDLE_ENV, env);
  // The login timeout must be on the handle before the connect to have effect. Zero or less leaves
  // the driver's own default.
  if (fLoginTimeout > 0)
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(fLoginTimeout)), 0);
  std::u16string text = Wide(fConnectString);
  SQLWCHAR out[1024];
  SQLSMALLINT outLength = 0;
  const SQLRETURN rc =
      SQLDriverConnectW(dbc, nullptr, W(text), static_cast<SQLSMALLINT>(text.size()), out,
                        static_cast<SQLSMALLINT>(std::size(out)), &outLength, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    std::string state;
    // The diagnostics belong to the handle, so they are read before it is freed.
    std::string message = ODBCDiagnostics(SQL_HANDLE_DBC, dbc, &state);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    EQZODBCException(message.empty() ? "ODBC connection failed" : message, state).Raise();
  }
  fDbc = dbc;
}

// A closed connection answers false. A driver that can't report the attribute is taken as alive,
// otherwise its connections would be dropped at each check.
bool TQZODBCConnection::Ping() {
  if (!fDbc) return false;
  SQLUINTEGER dead = SQL_CD_FALSE;
  if (!SQL_SUCCEEDED(SQLGetConnectAttr(fDbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)))
    return true;
  return dead == SQL_CD_FALSE;
}

void TQZODBCConnection::Close() noexcept {
  if (!fDbc) return;
  // ODBC refuses to disconnect while a transaction is open, so it is rolled back first. The
  // results are ignored: Close is noexcept and also serves connections that are already dead.
  if (fInTransaction) SQLEndTran(SQL_HANDLE_DBC, fDbc, SQL_ROLLBACK);
  fInTransaction = false;
  SQLDisconnect(fDbc);
  SQLFreeHandle(SQL_HANDLE_DBC, fDbc);
  fDbc = SQL_NULL_HDBC;
}

// ODBC has no call to begin a transaction: once autocommit is off, the next statement opens it.
// The isolation level is set before that, because it can't be changed inside a transaction.
// Snapshot has no level of its own here and asks for repeatable read.
void TQZODBCConnection::Begin(TQZTransactionIsolationLevel level) {
  const SQLULEN isolation = level == tilSerializable      ? SQL_TXN_SERIALIZABLE
                            : level == tilRepeatableRead  ? SQL_TXN_REPEATABLE_READ
                            : level == tilSnapshot        ? SQL_TXN_REPEATABLE_READ
                            : level == tilReadUnCommitted ? SQL_TXN_READ_UNCOMMITTED
                                                          : SQL_TXN_READ_COMMITTED;
  // A driver that offers fewer levels keeps its own: an answer other than plain success (the
  // SQLite driver's "option value changed" for every level but serializable) is checked by
  // the level read back.
  if (SQLSetConnectAttr(fDbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(isolation), 0) !=
      SQL_SUCCESS) {
    SQLULEN actual = 0;
    const bool known = SQL_SUCCEEDED(
        SQLGetConnectAttr(fDbc, SQL_ATTR_TXN_ISOLATION, &actual, sizeof actual, nullptr));
    // fRefusedIsolation holds the last level warned about, so repeated transactions at one refused
    // level log a single line. Using another refused level in between makes the first one warn
    // again.
    if ((!known || actual != isolation) && fRefusedIsolation != isolation) {
      fRefusedIsolation = isolation;
      const char* name = isolation == SQL_TXN_SERIALIZABLE       ? "SQL_TXN_SERIALIZABLE"
                         : isolation == SQL_TXN_REPEATABLE_READ  ? "SQL_TXN_REPEATABLE_READ"
                         : isolation == SQL_TXN_READ_UNCOMMITTED ? "SQL_TXN_READ_UNCOMMITTED"
                                                                 : "SQL_TXN_READ_COMMITTED";
      LogWarn(Format(SODBCIsolationRefused, {fAnswers ? fAnswers->DriverName : "", name}));
    }
  }
  if (!SQL_SUCCEEDED(SQLSetConnectAttr(fDbc, SQL_ATTR_AUTOCOMMIT,
                                       reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
    RaiseODBCError(SQL_HANDLE_DBC, fDbc);
  // Set only once autocommit is really off, so a failed Begin leaves nothing for Commit or
  // Rollback to end.
  fInTransaction = true;
}

// The shared end of Commit and Rollback; without an open transaction it does nothing.
// fInTransaction is cleared on every path, so the connection doesn't stay marked as in a
// transaction after a failure.
void TQZODBCConnection::EndTransaction(SQLSMALLINT completion) {
  if (!fInTransaction) return;
  // Only a commit raises here, because the caller would otherwise believe its work was stored.
  // 08S01 is the SQLSTATE for a broken communication link, so callers can treat this like other
  // lost connections.
  if (completion == SQL_COMMIT && Lost()) {
    // A driver may answer success for a connection that is gone (psqlODBC does): the work of
    // the transaction went with the connection.
    fInTransaction = false;
    EQZODBCException(std::string(SODBCCommitOnLostConnection), "08S01").Raise();
  }
  const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, fDbc, completion);
  fInTransaction = false;
  // Autocommit goes back on even when ending the transaction failed, so later statements outside a
  // transaction are committed one by one.
  SQLSetConnectAttr(fDbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  if (!SQL_SUCCEEDED(rc)) RaiseODBCError(SQL_HANDLE_DBC, fDbc);
}

void TQZODBCConnection::Commit() { EndTransaction(SQL_COMMIT); }

void TQZODBCConnection::Rollback() {
  // On a lost connection the server has already dropped the work, so the rollback counts as done
  // and no error is raised.
  if (fInTransaction && Lost()) {
    fInTransaction = false;
    return;
  }
  EndTransaction(SQL_ROLLBACK);
}

TQZODBCConnection::TQZODBCConnection(std::string connectString, int32_t loginTimeout)
    : fConnectString(std::move(connectString)), fLoginTimeout(loginTimeout) {
  // The counter is shared by all connections of the process and atomic, so each gets its own
  // serial, starting at 1. Unlike an address, a serial is not used again after a connection is
  // destroyed.
  static std::atomic<uint64_t> serials{0};
  fSerial = ++serials;
}

// True only when the driver positively reports the connection dead. A closed connection or a
// driver without an answer gives false, so in doubt a commit is still sent.
bool TQZODBCConnection::Lost() const noexcept {
  if (fDbc == SQL_NULL_HDBC) return false;
  SQLUINTEGER dead = SQL_CD_FALSE;
  const SQLRETURN rc = SQLGetConnectAttr(fDbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
  return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

// Records the statement Cancel may stop; a null handle means none. Because of the shared lock, a
// caller that clears it before freeing the statement can't have SQLCancel running on a freed
// handle.
void TQZODBCConnection::SetRunning(SQLHSTMT statement) noexcept {
  std::lock_guard guard(fRunningLock);
  fRunning = statement;
}

// Meant to be called while another thread is inside the running statement, which SQLCancel
// permits. With nothing running it does nothing.
void TQZODBCConnection::Cancel() noexcept {
  std::lock_guard guard(fRunningLock);
  if (fRunning) SQLCancel(fRunning);
}

std::vector<dataaccess::TTableInfo> TQZODBCConnection::ListTables(bool systemTables) {
  return ListTablesOf("TABLE,VIEW,SYNONYM,ALIAS", systemTables);
}

// Lists the objects whose type is in the comma-separated userTypes, with "SYSTEM TABLE" added on
// request. Catalog, schema and name stay unrestricted.
std::vector<dataaccess::TTableInfo> TQZODBCConnection::ListTablesOf(const std::string& userTypes,
                                                                    bool systemTables) {
  TStatement s;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, fDbc, &s.H)))
    RaiseODBCError(SQL_HANDLE_DBC, fDbc);
  // Every wanted type in one restriction.
  std::u16string types = Wide(systemTables ? userTypes + ",SYSTEM TABLE" : userTypes);
  if (!SQL_SUCCEEDED(SQLTablesW(s.H, nullptr, 0, nullptr, 0, nullptr, 0, W(types),
                                static_cast<SQLSMALLINT>(types.size()))))
    RaiseODBCError(SQL_HANDLE_STMT, s.H);
  std::vector<dataaccess::TTableInfo> tables;
  for (;;) {
    const SQLRETURN rc = SQLFetch(s.H);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) RaiseODBCError(SQL_HANDLE_STMT, s.H);
    dataaccess::TTableInfo t;
    // Columns 2, 3 and 4 of SQLTables are schema, name and type. They are read in rising order,
    // since many drivers don't let SQLGetData go back to an earlier column.
    const std::string schema = CatalogText(s.H, 2), name = CatalogText(s.H, 3),
                      type = CatalogText(s.H, 4);
    t.Name = name;
    if (!schema.empty()) t.Name = schema + "." + name;
    // Anything but a view is reported as a table, synonyms and aliases included.
    t.Type = type == "VIEW" ? dboView : dboTable;
    tables.push_back(std::move(t));
  }
  return tables;
}

// The table goes to SQLColumns as a pattern without any escaping, so "_" and "%" in it match other
// names too.
std::vector<dataaccess::TColumnInfo> TQZODBCConnection::ListColumns(std::string_view table) {
  return ListColumnsOf({}, {}, std::string(table));
}

// Schema and table are search patterns, which the caller escapes if it wants one table; the
// catalog is a plain name. An empty catalog or schema is passed as null and so doesn't restrict
// the search.
std::vector<dataaccess::TColumnInfo> TQZODBCConnection::ListColumnsOf(const std::string& catalog,
                                                                      const std::string& schema,
                                                                      const std::string& table) {
  TStatement s;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, fDbc, &s.H)))
    RaiseODBCError(SQL_HANDLE_DBC, fDbc);
  std::u16string c = Wide(catalog), sc = Wide(schema), t = Wide(table);
  if (!SQL_SUCCEEDED(
          SQLColumnsW(s.H, catalog.empty() ? nullptr : W(c), static_cast<SQLSMALLINT>(c.size()),
                      schema.empty() ? nullptr : W(sc), static_cast<SQLSMALLINT>(sc.size()), W(t),
                      static_cast<SQLSMALLINT>(t.size()), nullptr, 0)))
    RaiseODBCError(SQL_HANDLE_STMT, s.H);
  std::vector<dataaccess::TColumnInfo> columns;
  for (;;) {
    const SQLRETURN rc = SQLFetch(s.H);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) RaiseODBCError(SQL_HANDLE_STMT, s.H);
    dataaccess::TColumnInfo info;
    // The columns are read in rising order for the same reason as in ListTablesOf; keep that order
    // when adding one.
    info.Name = CatalogText(s.H, 4);
    // The type code is carried as decimal text, which FieldDefsCore turns back into a number. A
    // NULL becomes "0", which ODBCFieldType maps to ftUnknown.
    info.NativeType = std::to_string(CatalogInteger(s.H, 5, 0));
    info.Precision = static_cast<int32_t>(CatalogInteger(s.H, 7, 0));
    // Column 8 is the length in bytes. If the driver leaves it NULL, the column size from column 7
    // is used.
    info.Size = static_cast<int32_t>(CatalogInteger(s.H, 8, info.Precision));
    info.Scale = static_cast<int32_t>(CatalogInteger(s.H, 9, 0));
    // Only an explicit "no nulls" makes the column required; unknown or missing information counts
    // as nullable.
    info.Nullable = CatalogInteger(s.H, 11, SQL_NULLABLE) != SQL_NO_NULLS;
    columns.push_back(std::move(info));
  }
  return columns;
}

// Asks once for each connection object and keeps the answers, so a connection reused from the pool
// isn't questioned again. The connection must be open at the first call.
const TQZODBCDriverAnswers& TQZODBCConnection::AskDriver() {
  if (fAnswers) return *fAnswers;
  std::vector<std::string> warnings;
  const TQZODBCInfoCall getInfo = [this](SQLUSMALLINT info, void* buffer, SQLSMALLINT size,
                                         SQLSMALLINT* length) {
    return SQLGetInfo(fDbc, info, buffer, size, length);
  };
  TQZODBCDriverAnswers a = ODBCInterpretDriver(getInfo, warnings);
  for (const std::string& w : warnings) LogWarn(w);
  // Parameter arrays: a set size of 2 accepted.
  TStatement s;
  // A trial on a scratch statement that is never executed. If no statement can be allocated,
  // ArrayBinding keeps its default and the connect goes on.
  if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, fDbc, &s.H)))
    a.ArrayBinding = SQL_SUCCEEDED(
        SQLSetStmtAttr(s.H, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{2}), 0));
  ODBCInterpretNameRules(getInfo, a);
  fAnswers = std::move(a);
  return *fAnswers;
}

// ---------------------------------------------------------------------------------------
// Session

TQZODBCSession::TQZODBCSession(TQZODBCDatabase& database)
    : TQZPooledSession(database, true), fODBC(database) {}

// The call made here is this class's own override, so the commands' statements are freed before
// the base class is destroyed.
TQZODBCSession::~TQZODBCSession() { PhysicalDisconnect(); }

// Reads the session's user and password and the database's settings at the time of the call. The
// connection is not opened here.
std::unique_ptr<TQZODBCConnection> TQZODBCSession::NewConnection() {
  return std::make_unique<TQZODBCConnection>(fODBC.DriverConnectString(fUser, fPassword),
                                             fODBC.ConnectionTimeout());
}

bool TQZODBCSession::Pooled() {
  // The main session's connection is its own; a kind without pooling (Access, a driver that
  // may not be pooled) opens one per session.
  return this != &fODBC.MainSession() && fODBC.GetDatabaseFeatures().Contains(dfSupportPooling);
}

// Gets a connection, pooled or new, and learns the driver from it. fConnection is assigned last,
// so a failure while opening or asking leaves the session without a connection.
void TQZODBCSession::PhysicalConnect() {
  if (Connected()) return;
  const auto make = [this] { return NewConnection(); };
  std::unique_ptr<TQZODBCConnection> connection;
  KeepOutOfPool();
  if (Pooled()) {
    connection = AcquirePooled(make);
  } else {
    connection = make();
    connection->Open();
  }
  const TQZODBCDriverAnswers& answers = connection->AskDriver();
  // Stored in the database, so that Pooled and GetDatabaseFeatures of all its sessions follow the
  // real driver from now on. Before the first connect they work with the initial answers.
  fODBC.SetDriverAnswers(answers);
  // A driver that may not be pooled: this connection is not given back either.
  if (!answers.PoolingAllowed) KeepOutOfPool();
  fConnection = std::move(connection);
}

void TQZODBCSession::AddCommand(TQZODBCCommand* command) {
  std::lock_guard guard(fCommandsLock);
  fCommands.push_back(command);
}

void TQZODBCSession::RemoveCommand(TQZODBCCommand* command) noexcept {
  std::lock_guard guard(fCommandsLock);
  std::erase(fCommands, command);
}

void TQZODBCSession::FreeStatements() noexcept {
  // The lock is held while each command frees its statement, so no command can leave the list and
  // be destroyed in the middle of the loop.
  std::lock_guard guard(fCommandsLock);
  for (TQZODBCCommand* command : fCommands) command->FreeStatement();
}

void TQZODBCSession::PhysicalDisconnect() {
  if (!fConnection) return;
  // Statement handles belong to their connection. They must go before it is closed or given back,
  // or the commands would be left with handles that are dead or sit on a connection another
  // session uses.
  FreeStatements();
  TQZPooledSession::PhysicalDisconnect();
}

// Prepares a connection for its next user. A dead one is closed first, which also clears its
// transaction state, so no rollback is tried on it; the answer is still true. Only an exception
// gives false.
bool TQZODBCSession::ResetForPool(TQZODBCConnection& connection) {
  try {
    if (connection.IsOpen() && !connection.Ping()) connection.Close();
    if (connection.IsOpen() && connection.InTransaction()) connection.Rollback();
  } catch (...) {
    return false;
  }
  return true;
}

std::unique_ptr<TQZCustomSqlCommand> TQZODBCSession::CreateCommand(TQZSQLCommandType type) {
  return std::make_unique<TQZODBCCommand>(*this, type);
}

void TQZODBCSession::ListTables(std::vector<std::pair<std::string, TQZDBObjectType>>& list) {
  std::vector<dataaccess::TTableInfo> tables = OnConnection([&](TQZODBCConnection& c) {
    return c.ListTablesOf(UserTableTypes(), Database().SystemTables());
  });
  // Copied after OnConnection has run, because a connect made there may have replaced the answers.
  const TQZODBCDriverAnswers a = fODBC.DriverAnswers();
  for (auto& t : tables) {
    // The schema and the name, each quoted when SQL text would not read it as written.
    const size_t dot = t.Name.find('.');
    std::string name =
        dot == std::string::npos || !a.SchemaUsage
            ? ODBCListedName(dot == std::string::npos ? t.Name : t.Name.substr(dot + 1), a)
            : ODBCListedName(t.Name.substr(0, dot), a) + "." +
                  ODBCListedName(t.Name.substr(dot + 1), a);
    list.emplace_back(std::move(name), t.Type);
  }
}

// Finds a table's fields through the driver's catalog. It connects if needed and, in that case,
// disconnects again on leaving, also when an exception passes through.
std::vector<TQZSQLFieldDefRec> TQZODBCSession::FieldDefsCore(std::string_view table) {
  if (table.empty()) EQZDBException(std::string(SNoTableName)).Raise();
  const bool connectHere = !Connected();
  struct TEnd {
    TQZODBCSession* Self;
    bool Disconnect;
    ~TEnd() {
      if (Disconnect) Self->Disconnect();
    }
  } end{this, connectHere};
  TQZODBCConnection& c = Connection();
  // PhysicalConnect is what stores the answers, so they are read only after the connection has
  // been obtained.
  const TQZODBCDriverAnswers a = fODBC.DriverAnswers();
  TQZSQLScanSettings quotes;
  quotes.QuotePairs = a.Quote + a.Quote;
  std::vector<std::string> parts = SplitQualifiedName(table, quotes);
  // The table itself plus one part for each level the driver uses: 3 with both catalog and schema,
  // 1 with neither, where "a.b" raises.
  const size_t allowed = 1 + (a.CatalogUsage ? 1 : 0) + (a.SchemaUsage ? 1 : 0);
  if (parts.size() > allowed)
    EQZDBException(Format(SODBCRedundantDelimiters, {std::string(table)})).Raise();
  // Normalised: a quoted part unquoted; a plain one folded as the driver folds unquoted
  // identifiers when fold is set. The schema and the table are patterns of SQLColumns: "_"
  // and "%" escaped, so that only that table's columns come.
  const auto lookUp = [&](bool normalise, bool fold) {
    std::vector<std::string> p = parts;
    if (normalise)
      for (std::string& part : p) part = ODBCNormalizedPart(part, a, fold);
    std::string catalog, schema, name;
    if (p.size() == 1) {
      name = p[0];
    } else if (p.size() == 2) {
      schema = p[0];
      name = p[1];
    } else {
      catalog = p[0];
      schema = p[1];
      name = p[2];
    }
    std::vector<TQZSQLFieldDefRec> defs;
    // Each lookup starts the subtypes afresh, so after a second attempt they still match the
    // returned definitions index by index.
    fFieldSubTypes.clear();
    // Only schema and table are escaped: SQLColumns takes the catalog literally, and an escape
    // there would become part of the name.
    for (const auto& col : c.ListColumnsOf(catalog, ODBCExactPattern(schema, a.SearchEscape),
                                           ODBCExactPattern(name, a.SearchEscape))) {
      const SQLSMALLINT type = static_cast<SQLSMALLINT>(std::stoi(col.NativeType));
      const TFieldType ft = ODBCFieldType(type, col.Precision, col.Scale, a.DriverName);
      const TQZDataType dt = FieldTypeToDataType(ft);
      // Only dtString passes a size on; every other data type gets 0. The last argument marks a
      // column that may not be NULL as required.
      defs.push_back(MakeFieldDefRec(col.Name, dt, dt == dtString ? col.Size : 0, !col.Nullable));
      // Decimals and GUIDs tell their subtype.
      fFieldSubTypes.push_back(type == SQL_NUMERIC || type == SQL_DECIMAL
                                   ? TQZSQLDataSubType::sdtDecimal
                               : type == SQL_GUID ? TQZSQLDataSubType::sdtGuid
                                                  : TQZSQLDataSubType::sdtNone);
    }
    return defs;
  };
  // With quoted object names the case is exact, so folding would look for another table. Otherwise
  // the name is tried as written, then unquoted and folded: on a driver storing upper case,
  // "orders" finds nothing at first and then matches ORDERS. An unknown table gives an empty list,
  // not an error.
  if (Database().QuotedObjectNames()) return lookUp(true, false);
  std::vector<TQZSQLFieldDefRec> defs = lookUp(false, false);
  if (defs.empty()) defs = lookUp(true, true);
  return defs;
}

// ---------------------------------------------------------------------------------------
// Database

TQZODBCDatabase::TQZODBCDatabase()
    : TQZPooledSessionsDatabase([this] {
        // A pooled connection takes the settings as the main session has them.
        return static_cast<TQZODBCSession&>(MainSession()).NewConnection();
      }) {
  // The factory above looks the main session up only when it is called, so it can be handed to the
  // base class before this line creates that session.
  InitMainSession(std::make_unique<TQZODBCSession>(*this));
  InitPublishedDefaults(this);
}

// Sessions keep a reference to this object as fODBC, so they are released while its members still
// exist.
TQZODBCDatabase::~TQZODBCDatabase() { ReleaseAllSessions(); }

void TQZODBCDatabase::Connect() {
  TQZPooledSessionsDatabase::Connect();
  // The driver learned by this connect may not be pooled: what the pool holds goes.
  if (!DriverAnswers().PoolingAllowed) Pool()->Clear();
}

std::unique_ptr<TQZDatabaseSession> TQZODBCDatabase::NewSession() {
  return std::make_unique<TQZODBCSession>(*this);
}

void TQZODBCDatabase::SetConnectionTimeout(int32_t value) {
  // Setting the same value again is not a change, so Changed is called only for a real one.
  if (value == fConnectionTimeout) return;
  fConnectionTimeout = value;
  Changed();
}

void TQZODBCDatabase::SetLockTimeout(int32_t value) {
  if (value == fLockTimeout) return;
  fLockTimeout = value;
  Changed();
}

// Returns a copy taken under the lock, so the caller keeps a consistent set even if another
// session stores new answers meanwhile.
TQZODBCDriverAnswers TQZODBCDatabase::DriverAnswers() const {
  std::lock_guard guard(fAnswersLock);
  return fAnswers;
}

void TQZODBCDatabase::SetDriverAnswers(const TQZODBCDriverAnswers& answers) {
  std::lock_guard guard(fAnswersLock);
  fAnswers = answers;
}

std::string TQZODBCDatabase::DefaultObjectLeftQuote() { return DriverAnswers().Quote; }

// Worked out anew at each call, so the features can change with the first connect. Callers
// shouldn't keep them across a connect.
TQZDatabaseFeatures TQZODBCDatabase::GetDatabaseFeatures() {
  TQZDatabaseFeatures f = TQZDatabase::GetDatabaseFeatures();
  const TQZODBCDriverAnswers a = DriverAnswers();
  if (a.PoolingAllowed) f.Include(dfSupportPooling);
  if (a.SchemaUsage) f.Include(dfSupportSchema);
  if (!a.Transactions) f.Exclude(dfSupportTransactions);
  if (a.ArrayBinding) f.Include(dfSupportArrayBinding);
  return f;
}

TQZDatabaseConfigurableOptions TQZODBCDatabase::ConfigurableOptions() {
  TQZDatabaseConfigurableOptions o = TQZDatabase::ConfigurableOptions();
  o.Include(dcoConnectionTimeout).Include(dcoPooling).Include(dcoTransactionIsolation);
  return o;
}

std::vector<std::string> TQZODBCDatabase::ServerNames() { return ODBCDataSourceNames(); }

std::string TQZODBCDatabase::ConnectionTarget() {
  // Substitution comes before trimming, so blanks brought in by a substituted value go as well.
  // The unsigned comparison keeps UTF-8 bytes, which would be negative as signed characters.
  std::string t = Substituted(DatabasePath());
  while (!t.empty() && static_cast<unsigned char>(t.back()) <= 32) t.pop_back();
  size_t start = 0;
  while (start < t.size() && static_cast<unsigned char>(t[start]) <= 32) ++start;
  return t.substr(start);
}

std::string TQZODBCDatabase::DriverTarget() {
  bool dsn = false;
  const std::string target = ResolvedTarget(dsn);
  return dsn ? "DSN=" + ODBCValue(target) + ";" : target;
}

// Decides whether the target is a data source name or a connection string, and makes a file path
// in the latter absolute. A target that can't be parsed or has no file path is returned untouched.
std::string TQZODBCDatabase::ResolvedTarget(bool& dsn) {
  const std::string target = ConnectionTarget();
  std::vector<std::string> names;
  try {
    // A failed listing is not an error here: the names stay empty and the target is treated as a
    // connection string.
    names = ServerNames();
  } catch (const std::exception&) {
  }
  // The match is exact, including case. A name written in another case is not recognised as a data
  // source.
  dsn = std::find(names.begin(), names.end(), target) != names.end();
  if (dsn) return target;
  TQZODBCStringBuilder b;
  if (!b.Parse(target) || b.FilePath().empty()) return target;
  const std::string path = b.FilePath();
  std::string absolute;
  // The context's resolver goes first. If there is none or it fails, only a path that is already
  // absolute is accepted; a relative one raises, as it would otherwise depend on the process's
  // working directory.
  if (!Context().AbsolutePath || !Context().AbsolutePath(path, absolute)) {
    if (!std::filesystem::path(path).is_absolute())
      EQZDBException(std::string(SFailedGetDBPath)).Raise();
    absolute = path;
  }
  b.SetFilePath(absolute);
  return b.GetConnectionString();
}

// Adds the login to the target: the data source "Sales" with user "app" and no password gives
// "DSN=Sales;UID=app;". Empty values are left out, so the driver can use what its data source has
// stored.
std::string TQZODBCDatabase::DriverConnectString(const std::string& user,
                                                 const std::string& password) {
  std::string s = DriverTarget();
  // Without the separator, UID would run into the last value of a hand-written connection string.
  if (!s.empty() && s.back() != ';') s += ';';
  if (!user.empty()) s += "UID=" + ODBCValue(user) + ";";
  if (!password.empty()) s += "PWD=" + ODBCValue(password) + ";";
  return s;
}

// Builds the provider-style string, without adding the session's user or password. An empty target
// gives an empty string.
std::string TQZODBCDatabase::GetConnectionString() {
  if (ConnectionTarget().empty()) return {};
  bool dsn = false;
  std::string target = ResolvedTarget(dsn);
  // A target with "=" has pairs of its own, and its semicolons would end the Server value early;
  // the quotes keep it whole, as in Server="Driver=X;DBQ=Y". A bare data source name needs none.
  if (target.find('=') != std::string::npos) target = '"' + target + '"';
  return "ProviderName=ODBC;Server=" + target + ";UseUnicode=True;";
}

QZ_PUBLISHED_PROPERTIES(TQZODBCDatabase, QZ_POOLED_DATABASE_LINES(DeclaredDirectLine(false)))

const TQZPublishedClass& TQZODBCDatabase::SettingsClass() const {
  return DatabaseSettingsOf<TQZODBCDatabase>();
}

Ref<IQZConfigSchemeType> TQZODBCDatabase::SettingsSchemeType() {
  // One static cell serves all databases of this class, whichever instance asks first.
  static TQZSchemeTypeCell cell;
  return DatabaseSettingsScheme(cell, "TQZODBCUniDACDatabase",
                                DatabaseSettingsOf<TQZODBCDatabase>());
}

void RegisterODBCConnector() {}
void FinalizeODBCConnector() noexcept {}

// Writes the value as an ODBC escape, which the driver translates into its own syntax: {d '...'}
// for a date, {t '...'} for a time, {ts '...'} for both. Kind is the index into the table, so the
// entries must stay in the order of its values.
std::string TQZODBCDatabase::DateTimeLiteral(TDateTime value) {
  const TQZSQLDateTimeText t = SQLDateTimeText(value);
  static constexpr const char* kEscape[] = {"{d '", "{t '", "{ts '"};
  return kEscape[t.Kind] + t.Text() + "'}";
}

}  // namespace qz
