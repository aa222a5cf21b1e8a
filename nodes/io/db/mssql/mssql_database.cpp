// The MS SQL connector over FreeTDS's ODBC driver.
#include "nodes/io/db/mssql/mssql_database.h"

#include <algorithm>
#include <charconv>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "core/text/collation.h"
#include "core/text/locale_format.h"
#include "core/text/strutils.h"
#include "core/values/enum_registry.h"
#include "nodes/io/db/odbc/odbc_strings.h"
#include "nodes/io/db/sql_text.h"

namespace qz {

namespace {

// Turns a path, a user and a connection language into an ODBC connection to MS SQL, and writes
// literals and type names in that server's dialect. A connect runs from ConnectionTarget, which
// builds the driver's string, to the session's PhysicalConnect, which then sets the lock time-out
// and adjusts the driver answers to the server's version. Those answers are kept on the database
// object, not on the session. The connection language is shared state too: it is picked lazily
// under fCharsetLock and read by both connection strings and the code page lookup.
struct TLanguage {
  const char* Name;
  uint16_t CodePage;
};

// The order is visible outside, since MSSQLLanguages copies it as it stands. CharacterSet falls
// back to "Russian" or "English", so both must stay in the table, or ClientCodePage would answer 0
// for a default language.
constexpr TLanguage kLanguages[] = {{"English", 1252},
                                    {"German", 1252},
                                    {"French", 1252},
                                    {"Japanese", 932},
                                    {"Danish", 1252},
                                    {"Spanish", 1252},
                                    {"Italian", 1252},
                                    {"Dutch", 1252},
                                    {"Norwegian", 1252},
                                    {"Portuguese", 1252},
                                    {"Finnish", 1252},
                                    {"Swedish", 1252},
                                    {"Czech", 1252},
                                    {"Hungarian", 1250},
                                    {"Polish", 1250},
                                    {"Romanian", 1250},
                                    {"Croatian", 1250},
                                    {"Slovak", 1250},
                                    {"Slovenian", 1250},
                                    {"Greek", 1253},
                                    {"Bulgarian", 1251},
                                    {"Russian", 1251},
                                    {"Turkish", 1254},
                                    {"British English", 1252},
                                    {"Estonian", 1257},
                                    {"Latvian", 1257},
                                    {"Lithuanian", 1257},
                                    {"Brazilian", 1252},
                                    {"Traditional Chinese", 950},
                                    {"Korean", 949},
                                    {"Simplified Chinese", 936},
                                    {"Arabic", 1256},
                                    {"Thai", 874}};

// The captions carry no keys, so their position is the one link to the client values: a new or
// moved value needs its caption at the same place.
constexpr std::string_view kClientCaptions[] = {"Автоматически", "SQL Server Native Client",
                                                "Microsoft OLE DB Driver for SQL Server",
                                                "Автоматически (современные)", "Без клиента"};

// Bytes from 0x80 up count as word characters, so a UTF-8 name is not split in the middle and a
// keyword-like tail of it is not taken for a keyword.
bool WordChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '_' ||
         c == '@' || c == '#' || c == '$' || u >= 0x80;
}

// Folds ASCII letters by hand ('a' 97 - 32 = 'A' 65), so the result does not depend on the process
// locale. Other bytes must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// A statement on the open connection, its failure raised.
void Exec(TQZODBCConnection& c, const std::string& sql) {
  SQLHSTMT s = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, c.Handle(), &s)))
    RaiseODBCError(SQL_HANDLE_DBC, c.Handle());
  // Declared once the handle exists, so the handle is freed on a normal return and when the raise
  // below unwinds. The diagnostics are read from the handle before that happens.
  struct TFree {
    SQLHSTMT S;
    ~TFree() { SQLFreeHandle(SQL_HANDLE_STMT, S); }
  } free{s};
  std::u16string text = Utf8ToUtf16(sql);
  // The length is passed in UTF-16 units, not bytes, so the driver does not look for a terminator.
  const SQLRETURN rc = SQLExecDirectW(s, reinterpret_cast<SQLWCHAR*>(text.data()),
                                      static_cast<SQLINTEGER>(text.size()));
  // SQL_NO_DATA is what ODBC answers for a searched update or delete that touched no row, so it
  // does not count as a failure.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) RaiseODBCError(SQL_HANDLE_STMT, s);
}

}  // namespace

const std::vector<std::string>& MSSQLLanguages() {
  // Built on the first call and kept until the process ends, so callers may hold the reference.
  // The language guarantees one initialization even with concurrent first callers.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    for (const TLanguage& l : kLanguages) list.emplace_back(l.Name);
    return list;
  }();
  return names;
}

uint16_t MSSQLCodePage(std::string_view language) noexcept {
  for (const TLanguage& l : kLanguages)
    if (language == l.Name) return l.CodePage;
  return 0;
}

// The product is formed in 64 bits. The largest value multiplied, 2073600, gives 2073600000, still
// within a 32-bit int; one second more jumps to 2147483647. To the server -1 means wait without
// limit and 0 means do not wait at all.
int64_t MSSQLLockTimeout(int32_t seconds) noexcept {
  if (seconds < 0) return -1;
  if (seconds > 2073600) return 2147483647;
  return static_cast<int64_t>(seconds) * 1000;
}

// Describes the connection in another syntax than the driver's: "srv:1433:sales" ends in
// "Database=sales;Server=srv,1433", while ConnectionTarget writes the port as a key of its own. An
// empty database is still written, as "Database=;".
std::string MSSQLConnectionString(std::string_view path, bool windowsAuthentication,
                                  std::string_view language) {
  const TQZServerAddress a = SplitServerAddress(path);
  std::string s = "ProviderName=SQL Server;";
  s += windowsAuthentication ? "Authentication = auWindows;" : "Authentication = auServer;";
  s += "AutoTranslate=False;Language=" + std::string(language) + ";";
  s += "Database=" + a.Database + ";";
  s += "Server=" + a.Server;
  if (!a.Port.empty()) s += "," + a.Port;
  return s;
}

bool MSSQLNeedPrepareSelect(std::string_view text) {
  TQZSQLScanSettings settings;
  settings.QuotePairs = "\"\"''[]";
  // Comments go first, with the quote pairs known to the remover, so that a "--" inside a literal
  // is not taken for a comment and the loop below needs to know quotes alone.
  const std::string plain = RemoveSQLComments(text, settings);
  size_t i = 0;
  while (i < plain.size()) {
    const char c = plain[i];
    if (c == '\'' || c == '"' || c == '[') {
      const char close = c == '[' ? ']' : c;
      ++i;
      while (i < plain.size()) {
        if (plain[i] == close) {
          // A doubled closing quote is a quote character inside the part, not its end: in 'it''s'
          // the scan steps over both and stops at the last one. If no closing quote comes, the
          // scan runs to the end of the text and the answer is true.
          if (i + 1 < plain.size() && plain[i + 1] == close) {
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      ++i;
      continue;
    }
    if (!WordChar(c)) {
      ++i;
      continue;
    }
    // One name: words joined by ".".
    const size_t start = i;
    bool dotted = false;
    while (i < plain.size() && (WordChar(plain[i]) || plain[i] == '.')) {
      if (plain[i] == '.') dotted = true;
      ++i;
    }
    const std::string_view token(plain.data() + start, i - start);
    // The whole token is compared, so "deleted_rows" and "updated" pass, and "x.delete" passes
    // because it is dotted.
    if (!dotted && (EqualsNoCase(token, "DELETE") || EqualsNoCase(token, "INSERT") ||
                    EqualsNoCase(token, "UPDATE")))
      return false;
  }
  return true;
}

// Parsing stops at the first character that is no digit, so "10.50.1600" gives 10 and a leading
// zero does no harm. The 0 for an unreadable text counts as an old server in MSSQLSendsArrays,
// which turns arrays off.
int32_t MSSQLMajorVersion(std::string_view v) noexcept {
  int32_t major = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), major);
  return ec == std::errc() ? major : 0;
}

void RegisterMSSQLConnector() {
  RegisterEnumDescriptions(EnumInfoOf<TQZMsSQLClient>(), "Клиент", kClientCaptions);
}

void FinalizeMSSQLConnector() noexcept { UnregisterEnumDescriptions(EnumInfoOf<TQZMsSQLClient>()); }

// ---------------------------------------------------------------------------------------
// Session

TQZMSSQLSession::TQZMSSQLSession(TQZMSSQLDatabase& database)
    : TQZODBCSession(database), fMSSQL(database) {}

// The text is scanned for selects alone; a command of another type is prepared even when it is
// itself a DELETE.
bool TQZMSSQLSession::PreparesText(TQZSQLCommandType type, const std::string& text) const {
  return type != sctSelect || MSSQLNeedPrepareSelect(text);
}

TQZSQLDataSubType TQZMSSQLSession::ColumnSubType(SQLSMALLINT sqlType) const {
  return sqlType == SQL_DECIMAL || sqlType == SQL_NUMERIC ? TQZSQLDataSubType::sdtDecimal
                                                          : TQZSQLDataSubType::sdtNone;
}

void TQZMSSQLSession::PhysicalConnect() {
  if (Connected()) return;
  // Raised before the base class connects, so no driver or network is touched without a user name.
  if (fUser.empty()) EQZDBException(std::string(SMSSQLWindowsAuthentication)).Raise();
  TQZODBCSession::PhysicalConnect();
  TQZODBCConnection& c = *fConnection;
  // The connection is already open here. If the set-up fails it is closed again, so that a later
  // call does not find Connected() true and skip the lock time-out and the version check.
  try {
    Exec(c, "SET LOCK_TIMEOUT " + std::to_string(MSSQLLockTimeout(fMSSQL.LockTimeout())));
    SQLWCHAR version[64] = {};
    SQLSMALLINT length = 0;
    // Cleared before the query, so a reconnect whose version cannot be read does not keep the
    // previous server's number. A failed query is no error; it just leaves 0.
    fMajorVersion = 0;
    // Both the buffer size and the returned length are in bytes for this call, hence the division:
    // "16.00.1000" has 10 characters and comes back as 20 bytes.
    if (SQL_SUCCEEDED(SQLGetInfoW(c.Handle(), SQL_DBMS_VER, version, sizeof version, &length)))
      fMajorVersion = MSSQLMajorVersion(
          Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(version),
                                          static_cast<size_t>(length) / sizeof(SQLWCHAR))));
    TQZODBCDriverAnswers a = fMSSQL.DriverAnswers();
    // Arrays are switched off here but never on, so a driver that already answered no keeps that
    // answer whatever the server's version is.
    if (!MSSQLSendsArrays(fMajorVersion)) a.ArrayBinding = false;
    fMSSQL.SetDriverAnswers(a);
  } catch (...) {
    Disconnect();
    throw;
  }
}

// ---------------------------------------------------------------------------------------
// Database

TQZMSSQLDatabase::TQZMSSQLDatabase() {
  InitMainSession(std::make_unique<TQZMSSQLSession>(*this));
  fLocaleSource = [] { return GetLocaleNameById(DefaultLocaleSettings().LocaleId); };
  // Must come before the clear below: the published default of CharacterSet is "English", and a
  // non-empty value would keep the locale from ever being asked.
  InitPublishedDefaults(this);
  fCharacterSet.clear();  // follows the locale until set (CharacterSet)
}

std::unique_ptr<TQZDatabaseSession> TQZMSSQLDatabase::NewSession() {
  return std::make_unique<TQZMSSQLSession>(*this);
}

void TQZMSSQLDatabase::SetDBClient(TQZMsSQLClient value) {
  if (value == fClient) return;
  fClient = value;
  Changed();
}

std::string TQZMSSQLDatabase::CharacterSet() {
  std::lock_guard guard(fCharsetLock);
  if (fCharacterSet.empty()) {
    // An empty field means "not decided yet", so setting "" makes the next read ask the locale
    // again. The source runs with the lock held and must not call CharacterSet or SetCharacterSet
    // on this database, as the mutex is not recursive.
    const std::string locale = fLocaleSource ? fLocaleSource() : std::string();
    const bool ru = locale.size() >= 2 && (locale[0] == 'r' || locale[0] == 'R') &&
                    (locale[1] == 'u' || locale[1] == 'U');
    fCharacterSet = ru ? "Russian" : "English";
  }
  return fCharacterSet;
}

void TQZMSSQLDatabase::SetCharacterSet(std::string value) {
  {
    // The lock ends with this block, before Changed(): a change handler that reads CharacterSet
    // would otherwise block on its own thread. The comparison uses the raw field, so setting
    // "English" on an undecided database counts as a change.
    std::lock_guard guard(fCharsetLock);
    if (value == fCharacterSet) return;
    fCharacterSet = std::move(value);
  }
  Changed();
}

uint16_t TQZMSSQLDatabase::ClientCodePage() { return MSSQLCodePage(CharacterSet()); }

std::string TQZMSSQLDatabase::GetConnectionString() {
  return MSSQLConnectionString(Substituted(DatabasePath()), WindowsAuthentication(),
                               CharacterSet());
}

std::string TQZMSSQLDatabase::ConnectionTarget() {
  // Looked up first, so a missing driver gives a message naming the package to install instead of
  // a failed connect.
  std::string driver = FindInstalledODBCDriver({kMSSQLDriver});
  if (driver.empty()) EQZDBException(Format(SMSSQLDriverNotInstalled, {kMSSQLDriver})).Raise();
  std::string path = Substituted(DatabasePath());
  while (!path.empty() && static_cast<unsigned char>(path.back()) <= 32) path.pop_back();
  const TQZServerAddress a = SplitServerAddress(path);
  // Every value goes through the strings' own quoting: braced, "}" doubled, where needed.
  std::string t = "Driver=" + ODBCBracedValue(driver) + ";Server=" + ODBCValue(a.Server) + ";";
  // Port and database are left out when the path has none, rather than sent as empty values.
  if (!a.Port.empty()) t += "Port=" + ODBCValue(a.Port) + ";";
  if (!a.Database.empty()) t += "Database=" + ODBCValue(a.Database) + ";";
  t += "Language=" + ODBCValue(CharacterSet()) + ";ClientCharset=UTF-8;";
  return t;
}

TQZDatabaseFeatures TQZMSSQLDatabase::GetDatabaseFeatures() {
  TQZDatabaseFeatures f = TQZODBCDatabase::GetDatabaseFeatures();
  f.Include(dfSupportSchema);
  return f;
}

TQZDatabaseConfigurableOptions TQZMSSQLDatabase::ConfigurableOptions() {
  TQZDatabaseConfigurableOptions o = TQZODBCDatabase::ConfigurableOptions();
  o.Include(dcoCharacterSet).Include(dcoLockTimeout).Include(dcoConnectionTimeout);
  return o;
}

std::string TQZMSSQLDatabase::GetSQLTypeName(TFieldType type) {
  switch (type) {
    case ftInteger:
    case ftAutoInc:
      return "int";
    case ftBoolean:
      return "bit";
    case ftFloat:
      return "float";
    case ftCurrency:
      return "money";
    // A time is stored as a datetime as well, which is why DateTimeLiteral puts a time of day on a
    // full date.
    case ftDate:
    case ftTime:
    case ftDateTime:
      return "datetime";
    case ftMemo:
      return "varchar(max)";
    case ftWideString:
      return "nvarchar(?)";
    case ftFixedWideChar:
      return "nchar(?)";
    case ftWideMemo:
      return "nvarchar(max)";
    case ftByte:
      return "tinyint";
    default:
      // Goes straight to TQZDatabase, so types not named above skip whatever TQZODBCDatabase may
      // answer.
      return TQZDatabase::GetSQLTypeName(type);
  }
}

// The getter is CharacterSet() itself, so reading this property on an undecided database also
// fixes its language.
QZ_PUBLISHED_PROPERTIES(
    TQZMSSQLDatabase,
    Prop<&TQZMSSQLDatabase::DBClient, &TQZMSSQLDatabase::SetDBClient>("DBClient")
        .Default(mcAutoModern)
        .OutOfRangeAsDefault()
        .Caption("Клиент"),
    Prop<&TQZMSSQLDatabase::CharacterSet, &TQZMSSQLDatabase::SetCharacterSet>("CharacterSet")
        .Default("English")
        .Caption("Кодировка"))

const TQZPublishedClass& TQZMSSQLDatabase::SettingsClass() const {
  return DatabaseSettingsOf<TQZMSSQLDatabase, TQZODBCDatabase>();
}

Ref<IQZConfigSchemeType> TQZMSSQLDatabase::SettingsSchemeType() {
  // One cell for the process, shared by later calls. The scheme is built from the same table as
  // SettingsClass and goes by the name given here, which differs from the class's.
  static TQZSchemeTypeCell cell;
  return DatabaseSettingsScheme(cell, "TQZMsSQLOleDbUniDACDatabase",
                                DatabaseSettingsOf<TQZMSSQLDatabase, TQZODBCDatabase>());
}

std::string TQZMSSQLDatabase::StringLiteral(std::string_view text) {
  std::string out;
  size_t start = 0;
  int parts = 0;
  // Written as i + 1 < size because size() - 1 would wrap around on an empty text. A backslash
  // that is the last character is not cut, as no line break follows it.
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '\\' && (text[i + 1] == '\n' || text[i + 1] == '\r')) {
      out +=
          (parts++ ? " + N" : "N") + TQZDatabase::StringLiteral(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  out += (parts++ ? " + N" : "N") + TQZDatabase::StringLiteral(text.substr(start));
  // The parentheses keep the joined parts one operand, so the operator in front of the literal
  // applies to the whole text and not to its first part.
  return parts > 1 ? "(" + out + ")" : out;
}

std::string TQZMSSQLDatabase::DateTimeLiteral(TDateTime value) {
  const TQZSQLDateTimeText t = SQLDateTimeText(value);
  if (t.Kind == TQZSQLDateTimeText::DateOnly) {
    // "2024-03-15" becomes '20240315'. With the dashes a datetime would be read in the day and
    // month order of the connection language.
    std::string compact = t.Date;
    std::erase(compact, '-');
    return "'" + compact + "'";
  }
  // Milliseconds a datetime cannot hold (its 1/300 seconds read as .000, .003, .007 ...): a
  // datetime2 compares them exactly, as the filter does, where a string would round them.
  // A time of day is the day 0's time ('1899-12-30T10:20:30'): a time column takes the time, a
  // datetime column the day the filter reads it on (not datetime's own day 0, 1900-01-01).
  if (t.Kind == TQZSQLDateTimeText::TimeOfDay) return "'1899-12-30T" + t.Time + "'";
  // .250 ends in 0 and .007 in 7, so both stay plain strings; .001 and .005 end in digits no
  // datetime shows and get the cast.
  const int last = t.MSec % 10;
  if (t.Kind == TQZSQLDateTimeText::Timestamp && last != 0 && last != 3 && last != 7)
    return "CAST('" + t.Text('T') + "' AS DATETIME2(3))";
  return "'" + t.Text('T') + "'";
}

std::string TQZMSSQLDatabase::ReplaceLikeEscapeSymbols(std::string_view text, char escape) const {
  std::string out;
  for (char c : text) {
    // The escape character is itself escaped, or one already in the text would swallow the next
    // character. With "\" as the escape, "5%_[a" becomes "5\%\_\[a"; "]" needs nothing once its
    // "[" is escaped.
    if (c == escape || c == '_' || c == '%' || c == '[') out += escape;
    out += c;
  }
  return out;
}

}  // namespace qz
