// The SQLite connector: a database file (or a named in-memory database shared by the
// connections of the process) through the SQLite C interface of libsqlite3 or, for encrypted
// files, libsqlcipher. Settings for pragmas, the client library and encryption, a file-name
// check of its own, the system's Unicode functions and collations on every connection
// (sqlite_functions.h), and its own command that prepares, binds, steps and reads statements
// over the connection's handle. Every caller of GetSession gets a session of its own over a
// connection of the database's pool.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include "config/config_intf.h"
#include "nodes/io/db/dataaccess/driver.h"
#include "nodes/io/db/database.h"
#include "nodes/io/db/sql_command.h"
#include "nodes/io/db/sqlite/sqlite_api.h"
#include "nodes/io/db/sqlite/sqlite_types.h"

namespace qz {

inline constexpr TQZMessage<1> SSQLiteProhibitedChars =
    "File name is incorrectly specified, the following characters are prohibited: %s";
inline constexpr TQZMessage<1> SSQLiteFileUnavailable = "\"%s\" file unavailable";
inline constexpr TQZMessage<0> SSQLiteNoFileName = "No file name specified";
inline constexpr TQZMessage<0> SSQLiteNoCursor =
    "The last command in SQL script does not return the cursor";
inline constexpr TQZMessage<0> SSQLiteParamsOneStatement =
    "A command with parameters runs one statement: the text after the first statement must be "
    "blank";

class EQZSQLiteException : public EQZDBException {
  QZ_EXCEPTION(EQZSQLiteException, EQZDBException)

 public:
  explicit EQZSQLiteException(std::string message, int32_t code = 0)
      : EQZDBException(std::move(message)), fCode(code) {}
  int32_t Code() const noexcept { return fCode; }

 private:
  int32_t fCode = 0;
};
// "SQLite error: " + the connection's message when it has an extended code; else the
// library's text of the code.
[[noreturn]] void RaiseSQLiteError(const TQZSQLiteApi& api, sqlite3* db, int code);

struct TQZSQLitePragmas {
  TQZSQLiteTempStore TempStore = sqltTempDefault;
  TQZSQLiteSync Synchronous = sqltSyncDefault;
  TQZSQLiteLockingMode LockingMode = sqltLockDefault;
  TQZSQLiteJournalMode JournalMode = sqltJournalDefault;
  int32_t CacheSize = 0;
  friend bool operator==(const TQZSQLitePragmas&, const TQZSQLitePragmas&) = default;
};

struct TQZSQLiteFunctionDefs {
  bool NoCaseUnicode = true;
  TQZSQLiteLikeMode LikeMode = sqltLikeUnicode;
  bool CaseChangeUnicode = true;
  friend bool operator==(const TQZSQLiteFunctionDefs&, const TQZSQLiteFunctionDefs&) = default;
};

class TQZSQLiteDatabase;

// One physical connection.
class TQZSQLiteConnection : public dataaccess::TDriverConnection {
 public:
  explicit TQZSQLiteConnection(TQZSQLiteDatabase& database) : fDatabase(database) {}
  ~TQZSQLiteConnection() override { Close(); }
  void Open() override;
  bool Ping() override;
  void Close() noexcept override;
  bool IsOpen() const noexcept override { return fHandle != nullptr; }
  void Begin(TQZTransactionIsolationLevel level) override;
  void Commit() override;
  void Rollback() override;
  bool InTransaction() override;
  void Cancel() noexcept override;
  std::vector<dataaccess::TTableInfo> ListTables(bool systemTables) override;
  std::vector<dataaccess::TColumnInfo> ListColumns(std::string_view table) override;

  sqlite3* Handle() const noexcept { return fHandle; }
  const TQZSQLiteApi& Api() const noexcept { return *fApi; }
  void Exec(const std::string& sql);
  bool Utf8() const noexcept { return fUtf8; }

 private:
  void OpenOnce(bool compatibility);
  TQZSQLiteDatabase& fDatabase;
  const TQZSQLiteApi* fApi = nullptr;
  sqlite3* fHandle = nullptr;
  std::mutex fCancelLock;
  bool fUtf8 = true;
};

class TQZSQLiteSession : public TQZDatabaseSession {
 public:
  explicit TQZSQLiteSession(TQZSQLiteDatabase& database);
  ~TQZSQLiteSession() override;
  bool Connected() override { return fConnection && fConnection->IsOpen(); }
  bool InTransaction() override { return Connected() && fConnection->InTransaction(); }
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  std::unique_ptr<TQZCustomSqlCommand> CreateCommand(TQZSQLCommandType type) override;
  TQZSQLiteConnection& Connection();

 protected:
  void SetConnectionString(const std::string& text) override { fConnectionString = text; }
  void SetUserName(const std::string&) override {}
  void SetPassword(const std::string& text) override { fPassword = text; }
  void PhysicalConnect() override;
  void PhysicalDisconnect() override;
  void ListTables(std::vector<std::pair<std::string, TQZDBObjectType>>& list) override;

 private:
  friend class TQZSQLiteConnection;
  friend class TQZSQLiteDatabase;
  TQZSQLiteDatabase& fSQLite;
  std::string fConnectionString;
  std::string fPassword;
  std::unique_ptr<TQZSQLiteConnection> fConnection;
  bool fPooled = false;
};

class TQZSQLiteDatabase : public TQZDatabase {
  QZ_CLASS(TQZSQLiteDatabase, TQZDatabase)
  QZ_PUBLISHED(TQZSQLiteDatabase)

 public:
  TQZSQLiteDatabase();
  ~TQZSQLiteDatabase() override;

  // Settings.
  const TQZSQLitePragmas& Pragmas() const noexcept { return fPragmas; }
  void SetPragmas(const TQZSQLitePragmas& value);
  const TQZSQLiteFunctionDefs& Functions() const noexcept { return fFunctions; }
  void SetFunctions(const TQZSQLiteFunctionDefs& value);
  TQZSQLiteClientLibrary ClientLibrary() const noexcept { return fClientLibrary; }
  void SetClientLibrary(TQZSQLiteClientLibrary value);
  TQZSQLiteEncryptionAlgorithm EncryptionAlgorithm() const noexcept { return fEncryption; }
  void SetEncryptionAlgorithm(TQZSQLiteEncryptionAlgorithm value);
  bool CreateDBIfNotExists() const noexcept { return fCreate; }
  void SetCreateDBIfNotExists(bool value);
  bool InMemoryDBMode() const noexcept { return fInMemory; }
  void SetInMemoryDBMode(bool value);
  bool Encrypted() const noexcept {
    return fEncryption != sqltCryptNone && fClientLibrary == libSqlcipher;
  }
  void SetEncrypted(bool value);
  bool FastUnsafeMode() const noexcept {
    return fPragmas.Synchronous == sqltSyncOff && fPragmas.JournalMode == sqltJournalMemory;
  }
  void SetFastUnsafeMode(bool value);
  dataaccess::TPoolOptions PoolOptions() const { return fPool.Options(); }
  void SetPoolOptions(const dataaccess::TPoolOptions& options);

  TQZTransactionIsolationLevel TransactionIsolationLevel() const noexcept override {
    return fIsolation;
  }
  void SetTransactionIsolationLevel(TQZTransactionIsolationLevel value) override;
  // Seconds; kept and stored with the settings.
  int32_t ConnectionTimeout() const noexcept { return fConnectionTimeout; }
  void SetConnectionTimeout(int32_t value);
  int32_t LockTimeout() const noexcept { return fLockTimeout; }  // -1: no limit
  void SetLockTimeout(int32_t value);

  // After the layer's keys: the pooled kinds' (Direct always false, never stored); then
  // InMemoryDBMode, ClientLibrary, CreateDBIfNotExists, EncryptionAlgorithm, Pragmas (TempStore,
  // Synchronous, LockingMode, JournalMode, CacheSize) and Functions (NoCaseUnicode, LikeMode,
  // CaseChangeUnicode). A missing Pragmas element resets the pragmas; a missing Functions
  // element keeps the function settings, as does a like mode it does not know. The table is in
  // sqlite_database.cpp.
  const TQZPublishedClass& SettingsClass() const override;
  // The scheme type of the stored settings (the element the connection writes them into).
  static Ref<IQZConfigSchemeType> SettingsSchemeType();
  // The settings' table sets the pool's options without reporting a change, as a load always
  // did.
  void SetStoredPoolOptions(const dataaccess::TPoolOptions& options) { fPool.SetOptions(options); }

  // The database layer.
  TQZDBServerType ServerType() override { return dstSQLite; }
  TQZDatabasePathType DatabasePathType() override { return dbpFilePath; }
  std::vector<std::string> FileExts() override {
    return {"*.db; *.sdb; *.sqlite; *.db3; *.s3db; *.sqlite3; *.sl3", "*.*"};
  }
  TQZDatabaseConfigurableOptions ConfigurableOptions() override;
  TQZDatabaseFeatures GetDatabaseFeatures() override;
  std::string GetDBMSCaption() override { return "SQLite"; }
  // Backslashes are plain characters in SQLite's strings.
  bool StandardStrings() override { return true; }
  // The Julian day number the connector stores a date-time as (DateTimeToJulianDay), written
  // exactly ("2460384.5" for 15 March 2024): it compares equal with the stored value.
  std::string DateTimeLiteral(TDateTime value) override;
  std::string GetSQLTypeName(TFieldType type) override;
  std::string UnboundedTextType() override { return "TEXT"; }
  void ValidateDatabasePath(const std::string& path) override;
  std::string GetConnectionString() override;
  void Connect() override;
  void Disconnect() override;
  // A database file: ready while connected.
  bool Ready() override { return PoolReady(fPool.Count() > 0); }
  bool Connected() override { return fConnected.load(); }
  std::shared_ptr<TQZDatabaseSession> ShareSession() override;
  bool DropSession(TQZDatabaseSession* session) override;

  // Where a connection opens: the file, or the shared in-memory URI; set by
  // GetConnectionString.
  std::string OpenTarget() const;
  bool InMemoryActive() const noexcept { return fInMemoryActive; }
  TQZSQLiteVersion LibraryVersion() const noexcept { return fVersion; }
  dataaccess::TQZConnectionPool& Pool() noexcept { return fPool; }
  // The locale of the LOCALIZED collation ("" until the first connect: the default locale).
  std::string CollationLocale() const;
  std::string SessionPassword() const;

 protected:
  // A connected database that has handed out no sessions is disconnected: its connections
  // were opened under the old settings; the pooled ones are dropped at the next connect, so the
  // next session opens anew.
  void SettingsChanged() override;

 private:
  friend class TQZSQLiteConnection;
  friend class TQZSQLiteSession;
  TQZSQLitePragmas fPragmas;
  TQZSQLiteFunctionDefs fFunctions;
  // The settings (the pragmas' and functions' defaults are their structures'; the others the
  // table's, taken by the constructor).
  TQZSQLiteClientLibrary fClientLibrary{};
  TQZSQLiteEncryptionAlgorithm fEncryption{};
  TQZTransactionIsolationLevel fIsolation{};
  int32_t fConnectionTimeout{};
  int32_t fLockTimeout{};
  bool fCreate{};
  bool fInMemory{};
  bool fInMemoryActive = false;
  mutable std::mutex fTargetLock;
  std::string fOpenTarget;
  std::atomic<bool> fPoolStale{false};  // the settings changed since the pool's connections opened
  std::string fCollationLocale;
  TQZSQLiteVersion fVersion;
  std::atomic<bool> fConnected{false};
  std::shared_mutex fConnectLock;
  std::mutex fSessionsLock;
  std::vector<std::shared_ptr<TQZSQLiteSession>> fSessions;
  dataaccess::TQZConnectionPool fPool;
};

// The system's date-time (days from 1899-12-30) and SQLite's Julian day numbers and ISO texts.
double DateTimeToJulianDay(double value) noexcept;
bool JulianDayToDateTime(double day, double& value) noexcept;
// "YYYY-MM-DD[( |T)HH:MM[:SS[.fff]]][Z|(+|-)HH:MM]" or a time alone; a zone converts to the
// computer's local time.
bool ParseSQLiteDateTimeText(std::string_view text, double& value);

// The data subtype of a described column of a SQLite command (TQZSQLDataSubType::sdtDecimal for
// NUMERIC ...).
TQZSQLDataSubType SQLiteColumnSubType(TQZCustomSqlCommand& command, int32_t column);

void RegisterSQLiteConnector();
void FinalizeSQLiteConnector() noexcept;

}  // namespace qz
