#include "nodes/io/db/sqlite/sqlite_database.h"

#include <unicode/uloc.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "core/errors/except_utils.h"
#include "nodes/io/db/sqlite/sqlite_functions.h"

namespace qz {

namespace {

// Attaches the property name to the exception, so its receiver can tell which setting the message
// is about.
[[noreturn]] void RaisePathError(std::string message) {
  EQZPropertyException e(std::move(message));
  e.SetPropertyName("DatabasePath");
  e.Raise();
}

// Strips control characters as well as blanks. The cast to unsigned char matters for UTF-8 paths:
// where char is signed, bytes from 0x80 up would be negative, compare below the blank and be cut
// off.
std::string Trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return std::string(s);
}

constexpr const char* kTempStore[] = {"tsDefault", "tsFile", "tsMemory"};
constexpr const char* kLocking[] = {"lmDefault", "lmNormal", "lmExclusive"};
constexpr const char* kSync[] = {"smDefault", "smOff", "smNormal", "smFull", "smExtra"};
constexpr const char* kJournal[] = {"jmDefault", "jmDelete", "jmTruncate",
                                    "jmPersist", "jmMemory", "jmWAL"};
constexpr const char* kTempStorePragma[] = {"", "FILE", "MEMORY"};
constexpr const char* kLockingPragma[] = {"", "NORMAL", "EXCLUSIVE"};
constexpr const char* kSyncPragma[] = {"", "OFF", "NORMAL", "FULL", "EXTRA"};
constexpr const char* kJournalPragma[] = {"", "DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL"};

}  // namespace

// Must run while db is still open, since the message text belongs to the connection; it is copied
// before anything is thrown. db may be null, as when SQLite could not allocate a handle.
void RaiseSQLiteError(const TQZSQLiteApi& api, sqlite3* db, int code) {
  std::string message;
  if (db && api.sqlite3_extended_errcode(db) != 0) {
    message = std::string("SQLite error: ") + api.sqlite3_errmsg(db);
  } else {
    message = api.sqlite3_errstr(code);
  }
  // Keeps the primary code, the low byte of an extended one: 517 (SQLITE_BUSY_SNAPSHOT) becomes 5
  // (SQLITE_BUSY). Open compares Code() with a primary code and relies on this.
  EQZSQLiteException(std::move(message), code & 0xFF).Raise();
}

// ---------------------------------------------------------------------------------------
// Connection

void TQZSQLiteConnection::OpenOnce(bool compatibility) {
  // The target is the one GetConnectionString stored last, so that must have run before any
  // connection opens.
  const std::string target = fDatabase.OpenTarget();
  const bool memory = fDatabase.InMemoryActive();
  // NOMUTEX leaves out SQLite's own lock on the connection, so two threads must not run calls on
  // one handle at the same time. Cancel is the exception, as sqlite3_interrupt may come from
  // another thread.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  // Without CREATE, opening a missing file fails instead of making an empty database.
  if (memory || fDatabase.CreateDBIfNotExists()) flags |= SQLITE_OPEN_CREATE;
  // Lets SQLite read the "file:...?cache=shared&mode=memory" form as a URI. An ordinary file is
  // opened without the flag, so a question mark in its name remains part of the name.
  if (memory) flags |= SQLITE_OPEN_URI;
  sqlite3* db = nullptr;
  int rc = fApi->sqlite3_open_v2(target.c_str(), &db, flags, nullptr);
  // SQLite usually returns a handle even when opening fails, and it still has to be closed. Db is
  // a reference to the local variable, so the guard closes whatever db holds on leaving, and
  // nothing once db has been set to null.
  struct TCloseOnFailure {
    const TQZSQLiteApi* Api;
    sqlite3*& Db;
    ~TCloseOnFailure() {
      if (Db) Api->sqlite3_close_v2(Db);
    }
  } guard{fApi, db};
  if (rc != SQLITE_OK) RaiseSQLiteError(*fApi, db, rc);
  fApi->sqlite3_extended_result_codes(db, 1);
  std::string password = fDatabase.SessionPassword();
  // The key must be given before the first read of the file. If the algorithm, the key function or
  // the password is lacking, the file is opened as a plain one, and an encrypted file then fails
  // at the schema read below.
  if (fDatabase.EncryptionAlgorithm() != sqltCryptNone && fApi->HasKey() && !password.empty()) {
    rc = fApi->sqlite3_key(db, password.data(), static_cast<int>(password.size()));
    if (rc != SQLITE_OK) RaiseSQLiteError(*fApi, db, rc);
    // Has to come after the key and before the first read, because it decides how the pages are
    // decrypted.
    if (compatibility)
      fApi->sqlite3_exec(db, "PRAGMA cipher_compatibility = 3;", nullptr, nullptr, nullptr);
  }
  // Reading the schema tells a wrong key (or a file that is no database) at once.
  rc = fApi->sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) RaiseSQLiteError(*fApi, db, rc);
  // Ownership passes to fHandle; clearing db keeps the guard from closing the handle that has just
  // been kept.
  fHandle = db;
  db = nullptr;
}

// Does nothing on an open connection. fHandle is set only by a successful OpenOnce, and a failure
// in the set-up after it closes the handle again, so the caller gets a fully configured connection
// or an exception.
void TQZSQLiteConnection::Open() {
  if (fHandle) return;
  const bool cipher = fDatabase.ClientLibrary() == libSqlcipher;
  fApi = &SQLiteApi(cipher);
  try {
    OpenOnce(false);
  } catch (const EQZSQLiteException& e) {
    // A wrong key and a file in the older format give the same code, so a wrong password is tried
    // twice and the second attempt's error reaches the caller. Other errors, and any error with
    // the plain library, are not retried. The retry starts on a new handle.
    if (e.Code() != SQLITE_NOTADB || !cipher) throw;
    OpenOnce(true);  // the older cipher format
  }
  try {
    const TQZSQLitePragmas& p = fDatabase.Pragmas();
    if (p.TempStore) Exec(Format("PRAGMA temp_store = %s;", {kTempStorePragma[p.TempStore]}));
    if (p.LockingMode) Exec(Format("PRAGMA locking_mode = %s;", {kLockingPragma[p.LockingMode]}));
    if (p.Synchronous) Exec(Format("PRAGMA synchronous = %s;", {kSyncPragma[p.Synchronous]}));
    if (p.JournalMode) Exec(Format("PRAGMA journal_mode = %s;", {kJournalPragma[p.JournalMode]}));
    fUtf8 = true;
    if (!fDatabase.CreateDBIfNotExists()) {
      sqlite3_stmt* stmt = nullptr;
      if (fApi->sqlite3_prepare_v2(fHandle, "PRAGMA encoding;", -1, &stmt, nullptr) == SQLITE_OK &&
          fApi->sqlite3_step(stmt) == SQLITE_ROW) {
        const char* enc = reinterpret_cast<const char*>(fApi->sqlite3_column_text(stmt, 0));
        // Looks at the fifth character: "UTF-8" has '8' there, "UTF-16le" and "UTF-16be" have '1'.
        // The length is tested first so that a shorter text is not read past its end.
        fUtf8 = enc && std::strlen(enc) >= 5 && enc[4] == '8';
      }
      // Must come after the text has been examined, as the text belongs to the statement. If
      // preparing failed, stmt is null, which sqlite3_finalize accepts.
      fApi->sqlite3_finalize(stmt);
    }
    TQZSQLiteVersion version = ParseSQLiteVersion(fApi->sqlite3_libversion());
    fDatabase.fVersion = version;
    SetupSQLiteConnection(*fApi, fHandle, fDatabase.Functions(), p.CacheSize, version,
                          fDatabase.CollationLocale(), fUtf8);
  } catch (...) {
    Close();
    throw;
  }
}

bool TQZSQLiteConnection::Ping() {
  if (!fHandle) return false;
  return fApi->sqlite3_exec(fHandle, "SELECT 1;", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Can be called repeatedly: a closed connection is left as it is. The lock is the one Cancel
// takes, so an interrupt from another thread reaches an open handle or none, not one being closed.
void TQZSQLiteConnection::Close() noexcept {
  std::lock_guard guard(fCancelLock);
  if (fHandle) fApi->sqlite3_close_v2(fHandle);
  fHandle = nullptr;
}

void TQZSQLiteConnection::Exec(const std::string& sql) {
  int rc = fApi->sqlite3_exec(fHandle, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) RaiseSQLiteError(*fApi, fHandle, rc);
}

// A plain BEGIN takes no lock until the first statement needs one, so a competing writer shows up
// only later; BEGIN IMMEDIATE meets it here.
void TQZSQLiteConnection::Begin(TQZTransactionIsolationLevel level) {
  // SQLite's transactions are serializable; a serializable one takes the write lock at once.
  Exec(level == tilSerializable ? "BEGIN IMMEDIATE;" : "BEGIN;");
}
void TQZSQLiteConnection::Commit() { Exec("COMMIT;"); }
void TQZSQLiteConnection::Rollback() { Exec("ROLLBACK;"); }
// SQLite switches autocommit off at BEGIN and on again at the end of the transaction. This also
// notices a transaction that SQLite rolled back by itself after an error.
bool TQZSQLiteConnection::InTransaction() {
  return fHandle && fApi->sqlite3_get_autocommit(fHandle) == 0;
}

void TQZSQLiteConnection::Cancel() noexcept {
  std::lock_guard guard(fCancelLock);
  if (fHandle) fApi->sqlite3_interrupt(fHandle);
}

std::vector<dataaccess::TTableInfo> TQZSQLiteConnection::ListTables(bool systemTables) {
  std::vector<dataaccess::TTableInfo> tables;
  sqlite3_stmt* stmt = nullptr;
  int rc = fApi->sqlite3_prepare_v2(
      fHandle,
      "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') ORDER BY name;", -1,
      &stmt, nullptr);
  if (rc != SQLITE_OK) RaiseSQLiteError(*fApi, fHandle, rc);
  while ((rc = fApi->sqlite3_step(stmt)) == SQLITE_ROW) {
    std::string name = reinterpret_cast<const char*>(fApi->sqlite3_column_text(stmt, 0));
    std::string type = reinterpret_cast<const char*>(fApi->sqlite3_column_text(stmt, 1));
    // The prefix "sqlite_" is reserved for SQLite's own objects, such as sqlite_sequence.
    if (!systemTables && name.starts_with("sqlite_")) continue;
    tables.push_back({std::move(name), type == "view" ? dboView : dboTable});
  }
  fApi->sqlite3_finalize(stmt);
  // The loop ends on DONE or on an error. The statement is finalized before this test, so raising
  // does not leave it open on the connection.
  if (rc != SQLITE_DONE) RaiseSQLiteError(*fApi, fHandle, rc);
  // The schema table does not list itself, so it is added by hand, after the names sorted by the
  // query.
  if (systemTables) tables.push_back({"sqlite_master", dboTable});
  return tables;
}

std::vector<dataaccess::TColumnInfo> TQZSQLiteConnection::ListColumns(std::string_view table) {
  std::vector<dataaccess::TColumnInfo> columns;
  sqlite3_stmt* stmt = nullptr;
  int rc = fApi->sqlite3_prepare_v2(
      fHandle, "SELECT name, type, \"notnull\" FROM pragma_table_info(?1);", -1, &stmt, nullptr);
  if (rc != SQLITE_OK) RaiseSQLiteError(*fApi, fHandle, rc);
  // The length is passed because a string_view need not end in a zero byte; SQLITE_TRANSIENT makes
  // SQLite take its own copy.
  fApi->sqlite3_bind_text(stmt, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  while ((rc = fApi->sqlite3_step(stmt)) == SQLITE_ROW) {
    dataaccess::TColumnInfo c;
    c.Name = reinterpret_cast<const char*>(fApi->sqlite3_column_text(stmt, 0));
    c.NativeType = reinterpret_cast<const char*>(fApi->sqlite3_column_text(stmt, 1));
    c.Nullable = fApi->sqlite3_column_int64(stmt, 2) == 0;
    columns.push_back(std::move(c));
  }
  fApi->sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) RaiseSQLiteError(*fApi, fHandle, rc);
  return columns;
}

// ---------------------------------------------------------------------------------------
// Session

TQZSQLiteSession::TQZSQLiteSession(TQZSQLiteDatabase& database)
    : TQZDatabaseSession(database), fSQLite(database) {}

// Gives a borrowed connection back to the pool, or closes the session's own one, if the session
// still holds it.
TQZSQLiteSession::~TQZSQLiteSession() { PhysicalDisconnect(); }

// Connects on first use, so callers need not check beforehand. The reference holds until the
// session disconnects.
TQZSQLiteConnection& TQZSQLiteSession::Connection() {
  if (!Connected()) Connect();
  return *fConnection;
}

// If Open fails, the unopened connection object stays in fConnection, but Connected() is false
// because it has no handle, so the next attempt replaces it.
void TQZSQLiteSession::PhysicalConnect() {
  if (Connected()) return;
  fConnection = std::make_unique<TQZSQLiteConnection>(fSQLite);
  fConnection->Open();
}

void TQZSQLiteSession::PhysicalDisconnect() {
  if (!fConnection) return;
  if (fPooled) {
    // An unfinished transaction is rolled back before the connection is returned; otherwise the
    // next borrower would start inside it and keep its locks.
    if (fConnection->InTransaction()) fConnection->Rollback();
    auto* raw = fConnection.release();
    fSQLite.Pool().Release(std::unique_ptr<dataaccess::TDriverConnection>(raw));
  } else {
    fConnection->Close();
    fConnection.reset();
  }
}

void TQZSQLiteSession::StartTransaction() {
  Connection().Begin(fSQLite.TransactionIsolationLevel());
}
void TQZSQLiteSession::Commit() {
  // Without an open transaction this does nothing, where a bare COMMIT would be an error in
  // SQLite. Rollback has the same guard.
  if (InTransaction()) fConnection->Commit();
}
void TQZSQLiteSession::Rollback() {
  if (InTransaction()) fConnection->Rollback();
}

void TQZSQLiteSession::ListTables(std::vector<std::pair<std::string, TQZDBObjectType>>& list) {
  for (auto& t : Connection().ListTables(Database().SystemTables()))
    list.emplace_back(std::move(t.Name), t.Type);
}

// ---------------------------------------------------------------------------------------
// Database

TQZSQLiteDatabase::TQZSQLiteDatabase()
    : fPool([this] { return std::make_unique<TQZSQLiteConnection>(*this); }) {
  // The factory given to the pool only creates the connection object, bound to this database; its
  // Open reads the settings when it runs. InitPublishedDefaults then takes the defaults from the
  // property table below.
  InitMainSession(std::make_unique<TQZSQLiteSession>(*this));
  InitPublishedDefaults(this);
}

TQZSQLiteDatabase::~TQZSQLiteDatabase() {
  std::vector<std::shared_ptr<TQZSQLiteSession>> sessions;
  {
    std::lock_guard guard(fSessionsLock);
    sessions.swap(fSessions);
  }
  // Sessions go before the pool is emptied, because a pooled session returns its connection to
  // fPool as it is destroyed. The list is swapped out first so that this happens without
  // fSessionsLock.
  sessions.clear();
  fPool.Clear();
}

// Assigning the value already held reports nothing. Changed() comes after the assignment, so
// whatever reacts to it reads the new value.
#define QZ_SQLITE_SETTER(Field, value) \
  if (Field == value) return;          \
  Field = value;                       \
  Changed();

void TQZSQLiteDatabase::SetPragmas(const TQZSQLitePragmas& value) {
  QZ_SQLITE_SETTER(fPragmas, value)
}
void TQZSQLiteDatabase::SetFunctions(const TQZSQLiteFunctionDefs& value) {
  QZ_SQLITE_SETTER(fFunctions, value)
}
void TQZSQLiteDatabase::SetClientLibrary(TQZSQLiteClientLibrary value) {
  QZ_SQLITE_SETTER(fClientLibrary, value)
}
void TQZSQLiteDatabase::SetEncryptionAlgorithm(TQZSQLiteEncryptionAlgorithm value) {
  QZ_SQLITE_SETTER(fEncryption, value)
}
void TQZSQLiteDatabase::SetCreateDBIfNotExists(bool value) { QZ_SQLITE_SETTER(fCreate, value) }
void TQZSQLiteDatabase::SetInMemoryDBMode(bool value) { QZ_SQLITE_SETTER(fInMemory, value) }
#undef QZ_SQLITE_SETTER
#define QZ_SQLITE_SETTER_OUT(Field, value) \
  if (Field == value) return;              \
  Field = value;                           \
  Changed();

void TQZSQLiteDatabase::SetTransactionIsolationLevel(TQZTransactionIsolationLevel value) {
  QZ_SQLITE_SETTER_OUT(fIsolation, value)
}
void TQZSQLiteDatabase::SetConnectionTimeout(int32_t value) {
  QZ_SQLITE_SETTER_OUT(fConnectionTimeout, value)
}
void TQZSQLiteDatabase::SetLockTimeout(int32_t value){QZ_SQLITE_SETTER_OUT(fLockTimeout, value)}
// A field of a structure the database sets whole (Pragmas, Functions), in the inline element of
// the structure's name; its default is the structure's own.
#define QZ_SQLITE_FIELD(Whole, Struct, Name, Text)                                         \
  Prop<&TQZDatabase::FieldOf<&TQZSQLiteDatabase::Whole, &Struct::Name>,                    \
       &TQZDatabase::SetFieldOf<&TQZSQLiteDatabase::Whole, &TQZSQLiteDatabase::Set##Whole, \
                                &Struct::Name>>(#Name)                                     \
      .In(#Whole)                                                                          \
      .Default(Struct{}.Name)                                                              \
      .Caption(Text)
#define QZ_SQLITE_PRAGMA(Name, Text) \
  QZ_SQLITE_FIELD(Pragmas, TQZSQLitePragmas, Name, Text).OutOfRangeAsDefault()
#define QZ_SQLITE_FUNCTION(Name, Text) QZ_SQLITE_FIELD(Functions, TQZSQLiteFunctionDefs, Name, Text)
// The quoted names are the keys of the stored settings: renaming one means settings saved under
// the old name are no longer found.
QZ_PUBLISHED_PROPERTIES(
    TQZSQLiteDatabase, QZ_POOLED_DATABASE_LINES(DeclaredDirectLine(false)),
    Prop<&TQZSQLiteDatabase::InMemoryDBMode, &TQZSQLiteDatabase::SetInMemoryDBMode>(
        "InMemoryDBMode")
        .Default(false)
        .Caption("База данных в памяти"),
    Prop<&TQZSQLiteDatabase::ClientLibrary, &TQZSQLiteDatabase::SetClientLibrary>("ClientLibrary")
        .Default(libSqlite3)
        .OutOfRangeAsDefault()
        .Caption("Библиотека клиента СУБД"),
    Prop<&TQZSQLiteDatabase::CreateDBIfNotExists, &TQZSQLiteDatabase::SetCreateDBIfNotExists>(
        "CreateDBIfNotExists")
        .Default(false)
        .Caption("Создавать БД, если не существует"),
    Prop<&TQZSQLiteDatabase::EncryptionAlgorithm, &TQZSQLiteDatabase::SetEncryptionAlgorithm>(
        "EncryptionAlgorithm")
        .Default(sqltCryptNone)
        .OutOfRangeAsDefault()
        .Caption("Алгоритм шифрования"),
    Group("Pragmas", true).Caption("Прагмы"), QZ_SQLITE_PRAGMA(TempStore, "Хранилище TEMP"),
    QZ_SQLITE_PRAGMA(Synchronous, "Режим синхронизации"),
    QZ_SQLITE_PRAGMA(LockingMode, "Режим блокировки БД"),
    QZ_SQLITE_PRAGMA(JournalMode, "Режим журнала транзакций"),
    QZ_SQLITE_FIELD(Pragmas, TQZSQLitePragmas, CacheSize, "Размер кэша"),
    Group("Functions", true).KeptWhereAbsent().Caption("Переопределяемые функции"),
    QZ_SQLITE_FUNCTION(NoCaseUnicode, "NOCASE в режиме UNICODE"),
    QZ_SQLITE_FUNCTION(LikeMode, "Режим работы LIKE").OutOfRangeKept(),
    QZ_SQLITE_FUNCTION(CaseChangeUnicode, "lower, upper для UNICODE"))
#undef QZ_SQLITE_FUNCTION
#undef QZ_SQLITE_PRAGMA
#undef QZ_SQLITE_FIELD

    const TQZPublishedClass& TQZSQLiteDatabase::SettingsClass() const {
  return DatabaseSettingsOf<TQZSQLiteDatabase>();
}

Ref<IQZConfigSchemeType> TQZSQLiteDatabase::SettingsSchemeType() {
  static TQZSchemeTypeCell cell;
  return DatabaseSettingsScheme(cell, "TQZSQLiteUniDACDatabase",
                                DatabaseSettingsOf<TQZSQLiteDatabase>());
}

// Writes the algorithm and the library together and reports one change, so no state with only one
// of them set is reported. Setting false while the algorithm is AES-256 but the library is sqlite3
// changes nothing, since Encrypted() is already false.
void TQZSQLiteDatabase::SetEncrypted(bool value) {
  if (value == Encrypted()) return;
  fEncryption = value ? sqltCryptAES256CBC : sqltCryptNone;
  fClientLibrary = value ? libSqlcipher : libSqlite3;
  Changed();
}

void TQZSQLiteDatabase::SetFastUnsafeMode(bool value) {
  if (value == FastUnsafeMode()) return;
  fPragmas.Synchronous = value ? sqltSyncOff : sqltSyncFull;
  fPragmas.JournalMode = value ? sqltJournalMemory : sqltJournalDelete;
  Changed();
}

// Reports a change even when the options are equal to the old ones, unlike the setters above.
void TQZSQLiteDatabase::SetPoolOptions(const dataaccess::TPoolOptions& options) {
  fPool.SetOptions(options);
  Changed();
}

TQZDatabaseConfigurableOptions TQZSQLiteDatabase::ConfigurableOptions() {
  TQZDatabaseConfigurableOptions options = TQZDatabase::ConfigurableOptions();
  options.Include(dcoPooling).Include(dcoTransactionIsolation);
  // SQLite has no users, and the session ignores a user name. The password is offered only while
  // encryption is in effect, where it serves as the key.
  options.Exclude(dcoUserName);
  if (!Encrypted()) options.Exclude(dcoPassword);
  return options;
}

TQZDatabaseFeatures TQZSQLiteDatabase::GetDatabaseFeatures() {
  TQZDatabaseFeatures features = TQZDatabase::GetDatabaseFeatures();
  features.Include(dfSupportPooling);
  // SQLite has no TRUNCATE TABLE statement.
  features.Exclude(dfSupportTruncate);
  return features;
}

// SQLite derives a column's affinity from the words in its type name. DATETIME gets NUMERIC
// affinity, so a Julian day such as 2460384.5 remains a number; names containing CHAR or TEXT get
// TEXT, and BIGINT gets INTEGER.
std::string TQZSQLiteDatabase::GetSQLTypeName(TFieldType type) {
  switch (type) {
    case ftBoolean:
      return "BOOLEAN";
    case ftDateTime:
      return "DATETIME";
    case ftMemo:
    case ftWideMemo:
      return "TEXT";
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

void TQZSQLiteDatabase::ValidateDatabasePath(const std::string& path) {
  if (!path.empty()) {
    // In memory mode the path becomes part of a URI, where '?' starts the parameters and '#' the
    // fragment, so either would cut the name short.
    if (fInMemory && path.find_first_of("#?") != std::string::npos)
      RaisePathError(Format(SSQLiteProhibitedChars, {"# ?"}));
    // These characters would break up the semicolon-separated connection string.
    if (path.find_first_of(";'\"") != std::string::npos)
      RaisePathError(Format(SSQLiteProhibitedChars, {"; ' \""}));
    // The file need not exist in these modes, so it is enough that the path resolves to an
    // absolute one, and the base class's check is skipped. An empty path does go to the base
    // class.
    if (fInMemory || fCreate) {
      std::string absolute;
      if (!Context().AbsolutePath || !Context().AbsolutePath(path, absolute))
        RaisePathError(Format(SSQLiteFileUnavailable, {path}));
      return;
    }
  }
  TQZDatabase::ValidateDatabasePath(path);
}

// Besides building the text it stores the target that OpenOnce opens, so calling it has a lasting
// effect. The password is not part of the text.
std::string TQZSQLiteDatabase::GetConnectionString() {
  std::string path = Trimmed(Substituted(DatabasePath()));
  if (path.empty()) EQZDBException(std::string(SSQLiteNoFileName)).Raise();
  // The characters the connection string and the memory URI cannot carry.
  CheckConnectionParams();
  bool memory = false;
  if (!(path.starts_with("\\\\") || path.starts_with("//")) || fInMemory) {
    std::string absolute;
    if (!Context().AbsolutePath || !Context().AbsolutePath(path, absolute))
      EQZDBException(std::string(SFailedGetDBPath)).Raise();
    path = absolute;
    if (fInMemory) {
      // The absolute path serves as the database's name: "/data/a.db" gives
      // "file:/data/a.db?cache=shared&mode=memory". Connections in the process that use the same
      // name share one database.
      path = "file:" + path + "?cache=shared&mode=memory";
      memory = true;
    }
  }
  {
    // Target and mode are stored together, as they were when this text was built. Connections go
    // by these and not by fInMemory, so changing the setting does not affect them until the text
    // is built again.
    std::lock_guard guard(fTargetLock);
    fOpenTarget = path;
    fInMemoryActive = memory;
  }
  return "ProviderName=SQLite;ClientLibrary=" +
         std::string(fClientLibrary == libSqlite3 ? "sqlite3.dll" : "sqlcipher.dll") +
         ";ForceCreateDatabase=" + (fCreate ? "True" : "False") +
         ";TempStore=" + kTempStore[fPragmas.TempStore] +
         ";LockingMode=" + kLocking[fPragmas.LockingMode] +
         ";Synchronous=" + kSync[fPragmas.Synchronous] +
         ";JournalMode=" + kJournal[fPragmas.JournalMode] + ";Database=" + path + ";";
}

std::string TQZSQLiteDatabase::OpenTarget() const {
  std::lock_guard guard(fTargetLock);
  return fOpenTarget;
}

std::string TQZSQLiteDatabase::CollationLocale() const {
  std::lock_guard guard(fTargetLock);
  return fCollationLocale;
}

// Connections made by the pool's factory have no session while they open, so the key is taken from
// the main session.
std::string TQZSQLiteDatabase::SessionPassword() const {
  auto& main = static_cast<TQZSQLiteSession&>(MainSession());
  return main.fPassword;
}

void TQZSQLiteDatabase::SettingsChanged() {
  fPoolStale = true;
  if (!fConnected) return;
  {
    // The lock is held only for the look at the list: Disconnect takes the same non-recursive
    // mutex, and calling it from inside this block would deadlock. With sessions still out, the
    // database stays connected and only the stale mark remains.
    std::lock_guard guard(fSessionsLock);
    if (!fSessions.empty()) return;
  }
  Disconnect();
}

void TQZSQLiteDatabase::Connect() {
  {
    std::lock_guard guard(fTargetLock);
    // Chosen once and then kept, so that all connections sort by the same locale even if the
    // process default changes later.
    if (fCollationLocale.empty()) fCollationLocale = uloc_getDefault();
  }
  try {
    MainSession().Connect();
  } catch (...) {
    fPool.Clear();
    throw;
  }
  // Pooled connections opened under settings changed since are not handed out again.
  if (fPoolStale.exchange(false)) fPool.Clear();
  fConnected = true;
  // A shared in-memory database lives while a connection to it is open: the main session
  // keeps it while the database is connected.
  if (!fInMemoryActive) MainSession().Disconnect();
}

void TQZSQLiteDatabase::Disconnect() {
  {
    // A session still shared by a holder lives on with its connection; the others go here.
    std::vector<std::shared_ptr<TQZSQLiteSession>> sessions;
    {
      // The lock ends with the inner block, before the sessions are destroyed at the end of the
      // outer one. Their connections are back in the pool by the time ClearPoolOnDeactivate is
      // looked at below.
      std::lock_guard guard(fSessionsLock);
      sessions.swap(fSessions);
    }
  }
  TQZDatabase::Disconnect();
  if (fPool.Options().ClearPoolOnDeactivate) fPool.Clear();
  fConnected = false;
}

std::shared_ptr<TQZDatabaseSession> TQZSQLiteDatabase::ShareSession() {
  if (!fConnected) {
    std::unique_lock lock(fConnectLock);
    // Tested again under the lock: of two threads that both found the database disconnected, the
    // second waits here, then sees it connected and runs neither the prompt nor Connect.
    if (!fConnected) {
      RunLoginPrompt();
      Connect();
    }
  }
  auto session = std::make_shared<TQZSQLiteSession>(*this);
  session->fPooled = true;
  // If this throws, the new session has no connection yet and is not in the list, so it simply
  // goes away.
  auto pooled = fPool.Acquire();
  // The pool's factory creates only TQZSQLiteConnection objects, so the downcast holds.
  session->fConnection.reset(static_cast<TQZSQLiteConnection*>(pooled.release()));
  std::lock_guard guard(fSessionsLock);
  // The list shares ownership with the caller: a session stays alive after the caller lets go,
  // until DropSession or Disconnect removes it.
  fSessions.push_back(session);
  return session;
}

// Returns false for a session that is not in the list, such as the main session or one already
// dropped.
bool TQZSQLiteDatabase::DropSession(TQZDatabaseSession* session) {
  std::shared_ptr<TQZSQLiteSession> owned;
  {
    std::lock_guard guard(fSessionsLock);
    auto it = std::find_if(fSessions.begin(), fSessions.end(),
                           [&](const auto& p) { return p.get() == session; });
    if (it == fSessions.end()) return false;
    // Moved out under the lock but released after it, since the session's destructor may roll back
    // and return its connection. If someone else still shares the session, it lives on until they
    // release it.
    owned = std::move(*it);
    fSessions.erase(it);
  }
  owned.reset();
  return true;
}

}  // namespace qz

namespace qz {

namespace {
// Display texts by enum value, in the same order as the tables at the top: journal mode 5 is "WAL"
// there and "Write-ahead log" here.
constexpr std::string_view kTempStoreCaptions[] = {"Default", "File system", "Memory"};
constexpr std::string_view kSyncCaptions[] = {"Default", "Off", "Normal", "Full", "Extra"};
constexpr std::string_view kLockCaptions[] = {"Default", "Normal", "Exclusive"};
constexpr std::string_view kJournalCaptions[] = {"Default", "Delete", "Truncate",
                                                 "Persist", "Memory", "Write-ahead log"};
constexpr std::string_view kLikeCaptions[] = {"Case-insensitive ASCII characters", "Case-sensitive",
                                              "Case-insensitive"};
constexpr std::string_view kLibraryCaptions[] = {"sqlite3", "sqlcipher"};
constexpr std::string_view kCryptCaptions[] = {"-", "AES-256"};
}  // namespace

// Each enum registered here needs its counterpart in FinalizeSQLiteConnector, which unregisters
// them in reverse order.
void RegisterSQLiteConnector() {
  RegisterEnumDescriptions(EnumInfoOf<TQZSQLiteTempStore>(), "TEMP Store", kTempStoreCaptions);
  RegisterEnumDescriptions(EnumInfoOf<TQZSQLiteSync>(), "Sync Mode", kSyncCaptions);
  RegisterEnumDescriptions(EnumInfoOf<TQZSQLiteLockingMode>(), "Database Locking Mode",
                           kLockCaptions);
  RegisterEnumDescriptions(EnumInfoOf<TQZSQLiteJournalMode>(), "Transaction Journal Mode",
                           kJournalCaptions);
  RegisterEnumDescriptions(EnumInfoOf<TQZSQLiteLikeMode>(), "LIKE Mode", kLikeCaptions);
  RegisterEnumDescriptions(EnumInfoOf<TQZSQLiteClientLibrary>(), "DBMS Client Library",
                           kLibraryCaptions);
  RegisterEnumDescriptions(EnumInfoOf<TQZSQLiteEncryptionAlgorithm>(), "Encryption Algorithm",
                           kCryptCaptions);
}

void FinalizeSQLiteConnector() noexcept {
  UnregisterEnumDescriptions(EnumInfoOf<TQZSQLiteEncryptionAlgorithm>());
  UnregisterEnumDescriptions(EnumInfoOf<TQZSQLiteClientLibrary>());
  UnregisterEnumDescriptions(EnumInfoOf<TQZSQLiteLikeMode>());
  UnregisterEnumDescriptions(EnumInfoOf<TQZSQLiteJournalMode>());
  UnregisterEnumDescriptions(EnumInfoOf<TQZSQLiteLockingMode>());
  UnregisterEnumDescriptions(EnumInfoOf<TQZSQLiteSync>());
  UnregisterEnumDescriptions(EnumInfoOf<TQZSQLiteTempStore>());
}

// to_chars writes the shortest text that reads back as the same double, and 64 bytes are ample for
// that. Midnight on 15 March 2024 gives "2460384.5" and noon gives "2460385", an integer literal
// that SQLite still compares equal with the stored real number.
std::string TQZSQLiteDatabase::DateTimeLiteral(TDateTime value) {
  SQLDateTimeText(value);  // a NaN or a value outside the calendar fails
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, DateTimeToJulianDay(value)).ptr;
  return std::string(buffer, end);
}

}  // namespace qz
