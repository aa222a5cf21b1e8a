// The ClickHouse database and its sessions.
#include "nodes/io/db/clickhouse/clickhouse_database.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "core/errors/except_utils.h"
#include "core/text/date_periods.h"
#include "core/text/number_text.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Session

TQZClickHouseSession::TQZClickHouseSession(TQZClickHouseDatabase& database)
    : TQZDatabaseSession(database), fClickHouse(database) {
  // A connection that broke (memory, transport, unknown error) is opened again on next use.
  fClient.OnFailure = [this] {
    // Clearing the flag is what brings the reopening about: PhysicalConnect returns at once while
    // fConnected is true.
    fConnected = false;
    fClient.Close();
  };
}

TQZClickHouseSession::~TQZClickHouseSession() { PhysicalDisconnect(); }

// All client settings are written before Open, and fConnected becomes true only on the last line.
// An exception at any step therefore leaves the session counted as disconnected, and the next call
// starts again from the beginning.
void TQZClickHouseSession::PhysicalConnect() {
  if (fConnected) return;
  TQZClickHouseDatabase& db = fClickHouse;
  // Half the seconds, in milliseconds; a time-out too long for the bridge's milliseconds is
  // the longest it takes (not one wrapped round).
  fClient.ConnectTimeout = static_cast<int32_t>(
      std::clamp<int64_t>(int64_t{db.ConnectionTimeout()} * 1000 / 2, INT32_MIN, INT32_MAX));
  fClient.Compression =
      db.CompressionMethod() == ccmLZ4 ? ClickHouseCompressionLZ4 : ClickHouseCompressionNone;
  // The bridge takes key files by path only: a key with a password is decrypted into a file of
  // its own folder, removed as soon as the open has returned (it has read the key by then).
  TQZDecryptedKeyFile decrypted;
  fClient.UseTLS = db.SSL().UseSSL();
  // The client object is reused by later opens, so paths from an earlier TLS connection are wiped
  // first; otherwise they would stay set after TLS is switched off.
  fClient.CAFile.clear();
  fClient.CertificateFile.clear();
  fClient.KeyFile.clear();
  if (fClient.UseTLS) {
    const TQZSSLFiles files = db.SSL().GetSSLFiles();
    fClient.CAFile = files.CA;
    fClient.CertificateFile = files.Cert;
    // Only a key that has both a path and a password goes through the decrypted copy; a key
    // without a password, or an empty path, is passed on as it is.
    fClient.KeyFile = files.KeyPassword.empty() || files.Key.empty()
                          ? files.Key
                          : decrypted.Write(files.Key, files.KeyPassword);
  }
  fClient.Open();  // a failed open leaves nothing either: the destructor removes the key
  decrypted.Remove();
  const int32_t lock = db.LockTimeout();
  // A negative lock time-out, which is the published default of -1, sends nothing and leaves the
  // server's own setting in force.
  if (db.ServerVersion().Above(20, 4, 1) && lock >= 0) {
    // 0 becomes 1, 30 stays 30, 2073600 stays 2073600, and 2073601 becomes 0. A 0 thus reaches the
    // server only for values above the limit, never for a configured 0.
    const int32_t value = lock > 2073600 ? 0 : lock == 0 ? 1 : lock;
    try {
      fClient.Execute("SET lock_acquire_timeout=" + std::to_string(value));
    } catch (...) {
      // The client is open by now but fConnected is still false, so it has to be closed here;
      // otherwise a session that counts as disconnected would hold an open connection.
      fClient.Close();
      throw;
    }
  }
  fConnected = true;
}

// There is no test of fConnected here: the destructor calls this in whatever state the session is,
// including one that never connected.
void TQZClickHouseSession::PhysicalDisconnect() {
  fClient.Claim(nullptr);
  fClient.Close();
  fConnected = false;
}

std::unique_ptr<TQZCustomSqlCommand> TQZClickHouseSession::CreateCommand(TQZSQLCommandType type) {
  return std::make_unique<TQZClickHouseCommand>(*this, type);
}

// The text brings its own leading space and WHERE, so it is appended straight after the table
// name, and a select using it can't have a WHERE of its own. The second name is compared in lower
// case because the server lists that schema in both upper and lower case.
std::string TQZClickHouseSession::SystemFilter() {
  if (Database().SystemTables()) return {};
  return " WHERE database <> 'system' AND lower(database) <> 'information_schema'";
}

// Only a part that contains a dot is quoted, so that the dot between database and table stays
// unambiguous: sales and orders give sales.orders, while for sales and a.b the second part is put
// in quotes.
std::string TQZClickHouseSession::ListedName(const std::string& database, const std::string& name) {
  auto quoted = [&](const std::string& part) {
    if (part.find('.') == std::string::npos) return part;
    return Database().ObjectLeftQuote() + part + Database().ObjectRightQuote();
  };
  return quoted(database) + "." + quoted(name);
}

namespace {
// The session's connection for one step: opened when it was not, and closed again after it.
class TConnectedHere {
 public:
  // Connected() is read before Connect is called, so fHere records who opened the connection.
  // Guards may be nested: an inner one finds the session connected, does nothing, and leaves the
  // closing to the outermost.
  explicit TConnectedHere(TQZClickHouseSession& session)
      : fSession(session), fHere(!session.Connected()) {
    if (fHere) fSession.Connect();
  }
  ~TConnectedHere() {
    if (fHere) fSession.Disconnect();
  }
  bool Here() const noexcept { return fHere; }
  // A copy would disconnect the same session a second time, perhaps while the other guard's step
  // is still running.
  TConnectedHere(const TConnectedHere&) = delete;
  TConnectedHere& operator=(const TConnectedHere&) = delete;

 private:
  TQZClickHouseSession& fSession;
  bool fHere;
};

// Runs a select of the session and hands each row's texts to row, until row answers false:
// the query is stopped there (its result closed).
void ForEachRow(TQZClickHouseSession& session, const std::string& sql, int32_t columns,
                const std::function<bool(const std::vector<std::string>&)>& row) {
  // Declared before the command, so it is destroyed after it: the command and its result are gone
  // before a connection opened here is closed, also when an exception passes through.
  TConnectedHere connected(session);
  std::unique_ptr<TQZCustomSqlCommand> command = session.CreateCommand(sctSelect);
  command->SetParamCheck(false);
  command->PrepareSQL(sql);
  command->Execute();
  // One buffer serves all rows, so a row callback must copy whatever it wants to keep.
  std::vector<std::string> texts(static_cast<size_t>(columns));
  while (!command->Eof()) {
    // A value that yields no text is cleared explicitly; otherwise the column would still show the
    // text of the previous row.
    for (int32_t c = 0; c < columns; ++c)
      if (!command->GetValueAsString(c, texts[static_cast<size_t>(c)]))
        texts[static_cast<size_t>(c)].clear();
    if (!row(texts)) break;
    command->Next();
  }
  command->Close();
}
}  // namespace

// A listing that is stopped early returns normally, with the rows taken so far left in the list.
// Because the guard here already holds the connection, the one inside ForEachRow neither opens nor
// closes anything.
void TQZClickHouseSession::ListTables(std::vector<std::pair<std::string, TQZDBObjectType>>& list) {
  list.clear();
  // A connect the listing makes is one step; each row's step comes before the row is taken.
  TConnectedHere connected(*this);
  if (connected.Here() && !ListingStep()) return;
  ForEachRow(*this, "SELECT database, name, engine FROM system.tables" + SystemFilter(), 3,
             [&](const std::vector<std::string>& t) {
               if (!ListingStep()) return false;
               // The engine name decides the kind by a case-sensitive search: View and
               // MaterializedView give dboView, MergeTree gives dboTable.
               list.emplace_back(ListedName(t[0], t[1]),
                                 t[2].find("View") != std::string::npos ? dboView : dboTable);
               return true;
             });
}

// Keys are built by ListedName just as in ListTables, so the two results can be matched by name.
// Each entry is the column name, a space and the server's type, such as "id UInt64". The select
// has no ORDER BY, so columns stand in the order in which the server returns them.
std::map<std::string, std::vector<std::string>> TQZClickHouseSession::ListColumns() {
  std::map<std::string, std::vector<std::string>> columns;
  ForEachRow(*this, "SELECT database, table, name, type FROM system.columns" + SystemFilter(), 4,
             [&](const std::vector<std::string>& t) {
               columns[ListedName(t[0], t[1])].push_back(t[2] + " " + t[3]);
               return true;
             });
  return columns;
}

// The result is built before the guard's destructor runs, so a connection opened only for this
// call stays open until the description has been read.
TQZClickHouseColumnDescs TQZClickHouseSession::DescribeTable(std::string_view table) {
  TConnectedHere connected(*this);
  return DescribeClickHouseTable(fClient, Database().PrepareObjectName(table));
}

// As a side effect fFieldSubTypes is replaced, so it belongs to the table described last. Both
// results come from one description and therefore agree with each other.
std::vector<TQZSQLFieldDefRec> TQZClickHouseSession::FieldDefsCore(std::string_view table) {
  const TQZClickHouseColumnDescs columns = DescribeTable(table);
  fFieldSubTypes = ClickHouseFieldSubTypes(columns);
  return ClickHouseFieldDefs(columns);
}

// Removes all rows without a condition. The name goes into the statement as given, without the
// PrepareObjectName step of DescribeTable, so the caller must pass it in the form the server
// accepts.
void TQZClickHouseSession::DeleteFrom(std::string_view table) {
  ExecSQL("TRUNCATE TABLE " + std::string(table));
}

// Only deletions have a helper; for other changes the caller gets null and must allow for it.
std::unique_ptr<TQZDBModifyHelper> TQZClickHouseSession::CreateModifyHelper(bool forDelete) {
  if (!forDelete) return nullptr;
  return CreateDeleteHelper();
}

// Unlike the listing methods, this leaves a connection it opened open, because the helper is built
// on fClient and is used after the return. The size limit is read from the connected server, so
// connecting has to come first.
std::unique_ptr<TQZClickHouseDBDeleteHelper> TQZClickHouseSession::CreateDeleteHelper() {
  if (!Connected()) Connect();
  const int32_t size = StrToInt(GetClickHouseServerSetting(fClient, "max_query_size"));
  return std::make_unique<TQZClickHouseDBDeleteHelper>(fClient, size,
                                                       !fClickHouse.IsLocalTimeZone());
}

// ---------------------------------------------------------------------------------------
// Database

TQZClickHouseDatabase::TQZClickHouseDatabase() {
  (void)ClickHouseLibraryPath();  // the library's absolute path, before any first call
  // The main session and those from NewSession are all TQZClickHouseSession; the static_casts in
  // Connect and TableSQLLiterals rely on this.
  InitMainSession(std::make_unique<TQZClickHouseSession>(*this));
  AttachSSL(fSSL);
  InitPublishedDefaults(this);  // UserName "default" among them
}

// Sessions keep a reference to this database, so they are released here, while its own fields
// still exist, and not left to the base destructor.
TQZClickHouseDatabase::~TQZClickHouseDatabase() { ReleaseAllSessions(); }

std::unique_ptr<TQZDatabaseSession> TQZClickHouseDatabase::NewSession() {
  return std::make_unique<TQZClickHouseSession>(*this);
}

// Expands to several statements with a return from the enclosing setter, so it must be the
// setter's whole body. Changed() is called only when the value really differs.
#define QZ_CH_SETTER(Field, value) \
  if (Field == value) return;      \
  Field = value;                   \
  Changed();

void TQZClickHouseDatabase::SetConnectionTimeout(int32_t value) {
  QZ_CH_SETTER(fConnectionTimeout, value)
}
void TQZClickHouseDatabase::SetLockTimeout(int32_t value) { QZ_CH_SETTER(fLockTimeout, value) }
void TQZClickHouseDatabase::SetCompressionMethod(TQZClickHouseCompressionMethod value) {
  QZ_CH_SETTER(fCompression, value)
}
void TQZClickHouseDatabase::SetIsLocalTimeZone(bool value){QZ_CH_SETTER(fLocalTimeZone, value)}
#undef QZ_CH_SETTER

// With these defaults PhysicalConnect uses a connect time-out of 20 * 1000 / 2 = 10000 ms, sends
// no lock time-out and does not compress.
QZ_PUBLISHED_PROPERTIES(
    TQZClickHouseDatabase,
    // The server's own user until another is set.
    Prop<&TQZDatabase::UserName, &TQZDatabase::SetUserName>("UserName")
        .Default("default")
        .Caption("Пользователь")
        .Restated(),
    Prop<&TQZClickHouseDatabase::ConnectionTimeout, &TQZClickHouseDatabase::SetConnectionTimeout>(
        "ConnectionTimeout")
        .Default(20)
        .Caption("Connection timeout"),
    Prop<&TQZClickHouseDatabase::LockTimeout, &TQZClickHouseDatabase::SetLockTimeout>("LockTimeout")
        .Default(-1)
        .Caption("Lock timeout"),
    Prop<&TQZClickHouseDatabase::CompressionMethod, &TQZClickHouseDatabase::SetCompressionMethod>(
        "CompressionMethod")
        .Default(ccmNone)
        .OutOfRangeAsDefault()
        .Caption("Метод сжатия данных"),
    Prop<&TQZClickHouseDatabase::IsLocalTimeZone, &TQZClickHouseDatabase::SetIsLocalTimeZone>(
        "IsLocalTimeZone")
        .Default(true)
        .Caption("Учитывать временную зону"),
    InlinePart<&TQZClickHouseDatabase::SSLSettings>("SSLOptions").Caption("SSL settings"))

    const TQZPublishedClass& TQZClickHouseDatabase::SettingsClass() const {
  return DatabaseSettingsOf<TQZClickHouseDatabase>();
}

Ref<IQZConfigSchemeType> TQZClickHouseDatabase::SettingsSchemeType() {
  static TQZSchemeTypeCell cell;
  return DatabaseSettingsScheme(cell, "TQZClickHouseDatabase",
                                DatabaseSettingsOf<TQZClickHouseDatabase>());
}

// Starts from the base set and changes only what differs. Leaving out dfSupportUpdate goes
// together with CreateModifyHelper, which has a helper for deletions only.
TQZDatabaseFeatures TQZClickHouseDatabase::GetDatabaseFeatures() {
  TQZDatabaseFeatures features = TQZDatabase::GetDatabaseFeatures();
  features.Exclude(dfSupportTransactions)
      .Exclude(dfSupportLikeEscapePostfix)
      .Exclude(dfSupportUpdate)
      .Include(dfSupportSchema)
      .Include(dfSupportArrayBinding);
  return features;
}

TQZDatabaseConfigurableOptions TQZClickHouseDatabase::ConfigurableOptions() {
  TQZDatabaseConfigurableOptions options = TQZDatabase::ConfigurableOptions();
  options.Include(dcoSSL).Include(dcoConnectionTimeout).Include(dcoLockTimeout);
  return options;
}

// Only the form is tested and the parsed number is dropped: 70000 passes, abc does not.
bool TQZClickHouseDatabase::IsValidPort(std::string_view text) {
  // Any integer, as the client's address takes it: the library refuses one that is no port
  // when it connects.
  int32_t port = 0;
  return TryStrToInt(text, port);
}

// An empty path, a path ending in a colon and an address without a port all pass. The error
// carries the property name, so that it can be tied to DatabasePath.
void TQZClickHouseDatabase::CheckPort(const std::string& path) {
  const TQZServerAddress a = SplitServerAddress(path);
  if (!path.empty() && path.back() != ':' && !a.Port.empty() && !IsValidPort(a.Port)) {
    EQZPropertyException e(Format(SCHInvalidPort, {a.Port}));
    e.SetPropertyName("DatabasePath");
    e.Raise();
  }
}

void TQZClickHouseDatabase::ValidateDatabasePath(const std::string& path) {
  CheckPort(path);
  TQZDatabase::ValidateDatabasePath(path);
}

// Every type found is wrapped at the end, so ftInteger gives Nullable(Int32). An empty text from
// the base class stays empty instead of turning into "Nullable()".
std::string TQZClickHouseDatabase::GetSQLTypeName(TFieldType type) {
  std::string text;
  switch (type) {
    case ftString:
    case ftMemo:
    case ftWideString:
    case ftWideMemo:
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
      text = "String";
      break;
    case ftFixedChar:
    case ftFixedWideChar:
      // The size is not known to this method, so the question mark stays in the returned text.
      text = "FixedString(?)";
      break;
    case ftShortint:
      text = "Int8";
      break;
    case ftSmallint:
      text = "Int16";
      break;
    case ftInteger:
    case ftAutoInc:
      text = "Int32";
      break;
    case ftLargeint:
      text = "Int64";
      break;
    case ftByte:
    case ftBoolean:
      text = "UInt8";
      break;
    case ftWord:
      text = "UInt16";
      break;
    case ftLongWord:
      text = "UInt32";
      break;
    case ftSingle:
      text = "Float32";
      break;
    case ftFloat:
    case ftExtended:
      text = "Float64";
      break;
    case ftCurrency:
    case ftBCD:
      text = "Decimal(15,4)";
      break;
    case ftDate:
      text = "Date";
      break;
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
      text = "DateTime";
      break;
    case ftGuid:
      text = "UUID";
      break;
    default:
      text = TQZDatabase::GetSQLTypeName(type);
      break;
  }
  return text.empty() ? text : "Nullable(" + text + ")";
}

// Newer servers get more exact types, and the rest falls to the base class. The date test is true
// from 22.8 on: 22.7 fails it, 22.8 and 23.0 pass. DateTime64(3) keeps milliseconds, where
// DateTime holds whole seconds.
std::string TQZClickHouseDatabase::GetSQLTypeText(TQZDataType type, int32_t size) {
  const TQZClickHouseVersion v = ServerVersion();
  if (type == dtBoolean && v.Above(21, 12, 1)) return "Nullable(Bool)";
  if (type == dtDateTime && (v.Major > 22 || (v.Major == 22 && v.Minor > 7)))
    return "Nullable(DateTime64(3))";
  return TQZDatabase::GetSQLTypeText(type, size);
}

// MergeTree requires an ORDER BY, and tuple() satisfies it without a sorting key. No column has to
// be chosen, which matters because GetSQLTypeName makes columns Nullable and the server by default
// refuses those in a key.
std::string TQZClickHouseDatabase::GetCreateTableSQLText(
    std::string_view table, std::span<const TQZSQLFieldDefRec> fields) {
  // A MergeTree table: the server's deletions (ALTER TABLE ... DELETE) need one.
  return TQZDatabase::GetCreateTableSQLText(table, fields) + " Engine = MergeTree ORDER BY tuple()";
}

// Opens the main session just long enough to read the server's name and version, then closes it
// again; a failure while reading also closes it before the exception goes on.
void TQZClickHouseDatabase::Connect() {
  TQZDatabaseSession& main = MainSession();
  main.Connect();
  SetServerKnown();
  try {
    const StructClickHouseServerInfo info =
        static_cast<TQZClickHouseSession&>(main).Client().GetServerInfo();
    // Taken only after the server has answered, so readers of the name and version never wait for
    // the network.
    std::lock_guard guard(fInfoLock);
    fVersion.Major = static_cast<uint16_t>(info.VersionMajor);
    fVersion.Minor = static_cast<uint16_t>(info.VersionMinor);
    fVersion.Patch = static_cast<uint16_t>(info.VersionPatch);
    fServerName = info.Name ? info.Name : "";
  } catch (...) {
    main.Disconnect();
    throw;
  }
  if (main.Connected()) main.Disconnect();
}

// Name and numbers are read under one lock, so they come from the same Connect and not from two
// different ones.
std::string TQZClickHouseDatabase::ServerDescription() const {
  std::lock_guard guard(fInfoLock);
  return fServerName + " " + std::to_string(fVersion.Major) + "." + std::to_string(fVersion.Minor) +
         "." + std::to_string(fVersion.Patch);
}

namespace {
// The captions carry no keys and are matched by position, so their order must follow the values of
// TQZClickHouseCompressionMethod.
constexpr std::string_view kCompressionCaptions[] = {"Without compression", "LZ4"};
}  // namespace

void RegisterClickHouseConnector() {
  (void)ClickHouseLibraryPath();
  RegisterEnumDescriptions(EnumInfoOf<TQZClickHouseCompressionMethod>(), "Data Compression Method",
                           kCompressionCaptions);
}

void FinalizeClickHouseConnector() noexcept {
  UnregisterEnumDescriptions(EnumInfoOf<TQZClickHouseCompressionMethod>());
}

std::string TQZClickHouseDatabase::StringLiteral(std::string_view text) {
  // The search goes by the view's length, so a NUL in the middle of the text is found too; such
  // text is refused rather than cut short.
  if (text.find('\0') != std::string_view::npos)
    EQZDBException(std::string(SSQLLiteralNulText)).Raise();
  return "'" + QuoteClickHouseString(text) + "'";
}

// Whole seconds go through the ordinary literal. A value such as 12:30:15.250 is typed as
// DateTime64, since plain DateTime would lose the 250 ms.
std::string TQZClickHouseDatabase::DateTimeLiteral(TDateTime value) {
  SQLDateTimeText(value);  // a NaN or a value outside the calendar fails
  TQZSQLParam p;
  p.DataType = dtDateTime;
  p.Value = Variant::Date(value);
  const bool utc = !IsLocalTimeZone();
  TQZDateParts parts;
  if (TryDecodeDateTime(value, parts) && parts.MSec != 0)
    return ClickHouseTypedLiteral(p, utc, ClickHouseTypeDateTime64);
  return ClickHouseLiteral(p, utc);
}

// The table is described once, and the returned literals keep their own set of its date columns.
// The function also captures this database, so the literals must not be used after it is
// destroyed. Column names are compared exactly, including case.
TQZSQLLiterals TQZClickHouseDatabase::TableSQLLiterals(TQZDatabaseSession& session,
                                                       std::string_view table) {
  std::set<std::string, std::less<>> dates;
  for (const TQZClickHouseColumnDesc& c :
       static_cast<TQZClickHouseSession&>(session).DescribeTable(table))
    if (c.Type.Code == ClickHouseTypeDate || c.Type.Code == ClickHouseTypeDate32)
      dates.insert(c.Name);
  // A copy of the general literals, in which only DateTime is replaced.
  TQZSQLLiterals l = SQLLiterals();
  l.DateTime = [this, dates = std::move(dates)](TDateTime value, std::string_view column) {
    if (!dates.count(column)) return DateTimeLiteral(value);
    const TQZSQLDateTimeText text = SQLDateTimeText(value);
    // For a date column a value with a time of day is an error, not silently shortened: 2024-05-01
    // passes, 2024-05-01 10:00 raises.
    if (text.Kind != TQZSQLDateTimeText::DateOnly)
      EQZException(Format(SCHDateColumnTimeOfDay, {text.Text(), std::string(column)})).Raise();
    return DateLiteral(value);
  };
  return l;
}

// Drops the time of day: 45000.75 is floored to 45000 and gives toDate('2023-03-15').
// TableSQLLiterals rejects a time of day before it calls this.
std::string TQZClickHouseDatabase::DateLiteral(TDateTime value) {
  SQLDateTimeText(value);  // a NaN or a value outside the calendar fails
  const double day = std::floor(value);
  // The result is not used; the call is made for its failure on a day that Date can't hold.
  ClickHouseUnixSeconds(day, true);  // Date's range
  int32_t year = 0, month = 0, date = 0;
  DecodeDate(day, year, month, date);
  char text[32];
  std::snprintf(text, sizeof text, "toDate('%04d-%02d-%02d')", year, month, date);
  return text;
}

}  // namespace qz
