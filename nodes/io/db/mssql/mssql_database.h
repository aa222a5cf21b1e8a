// The MS SQL connector: the ODBC connector (odbc_database.h) over FreeTDS's ODBC driver (Debian
// package tdsodbc, registered in odbcinst.ini as "FreeTDS"). The path is host[:port]:database;
// the connector builds the driver's string from its parts, the connection language and UTF-8
// as the client character set, every value braced where the string's syntax reads it
// (odbc_strings.h). User and password follow as UID and PWD of their own.
//
// Windows authentication (an empty user with the login prompt off) needs the Windows security
// provider, which no Linux system has: such a connect fails with SMSSQLWindowsAuthentication.
// The client setting is kept and stored; on this system every choice is served by FreeTDS.
//
// After a connect the session sets the lock time-out (SET LOCK_TIMEOUT, milliseconds) and reads
// the server's major version: a server of version 9 or older gets one row per execution where
// later ones take parameter arrays. A select whose text holds a DELETE, INSERT or UPDATE runs
// unprepared. Text parameters travel as UTF-16 (the ODBC connector's SQL_C_WCHAR).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nodes/io/db/mssql/mssql_types.h"
#include "nodes/io/db/odbc/odbc_database.h"

namespace qz {

inline constexpr const char* kMSSQLDriver = "FreeTDS";
inline constexpr TQZMessage<0> SMSSQLWindowsAuthentication =
    "Windows authentication is not available on this system: give the server's user name and "
    "password";
inline constexpr TQZMessage<1> SMSSQLDriverNotInstalled =
    "ODBC driver \"%s\" for connection to MS SQL not installed (Debian package tdsodbc)";

// The connection languages in their order, and the client code page of one (0: unknown).
const std::vector<std::string>& MSSQLLanguages();
uint16_t MSSQLCodePage(std::string_view language) noexcept;
// The lock time-out of L seconds in milliseconds: 0..2,073,600 gives L * 1000, below 0 -1,
// above 2,073,600 2147483647.
int64_t MSSQLLockTimeout(int32_t seconds) noexcept;
// The data-access description: "ProviderName=SQL Server;Authentication = auWindows|auServer;
// AutoTranslate=False;Language=<language>;Database=<db>;Server=<host>[,<port>]" (no final ";").
std::string MSSQLConnectionString(std::string_view path, bool windowsAuthentication,
                                  std::string_view language);
// Whether a select's text is prepared: false when it holds a DELETE, INSERT or UPDATE keyword
// (comments and quoted parts skipped, "." joining the parts of a name).
bool MSSQLNeedPrepareSelect(std::string_view text);
// The major version of an SQL_DBMS_VER answer ("09.00.1399" -> 9; 0 when unreadable).
int32_t MSSQLMajorVersion(std::string_view dbmsVersion) noexcept;
// Whether a server of that major version takes parameter arrays (above 9).
inline bool MSSQLSendsArrays(int32_t majorVersion) noexcept { return majorVersion > 9; }

class TQZMSSQLDatabase;

class TQZMSSQLSession : public TQZODBCSession {
 public:
  explicit TQZMSSQLSession(TQZMSSQLDatabase& database);
  bool PreparesText(TQZSQLCommandType type, const std::string& text) const override;
  // Decimal and numeric columns: sdtDecimal.
  TQZSQLDataSubType ColumnSubType(SQLSMALLINT sqlType) const override;
  int32_t ServerMajorVersion() const noexcept { return fMajorVersion; }

 protected:
  void PhysicalConnect() override;

 private:
  TQZMSSQLDatabase& fMSSQL;
  int32_t fMajorVersion = 0;
};

class TQZMSSQLDatabase : public TQZODBCDatabase {
  QZ_CLASS(TQZMSSQLDatabase, TQZODBCDatabase)
  QZ_PUBLISHED(TQZMSSQLDatabase)

 public:
  TQZMSSQLDatabase();

  TQZMsSQLClient DBClient() const noexcept { return fClient; }
  void SetDBClient(TQZMsSQLClient value);
  // The connection language; the first read fixes the default ("Russian" on a locale whose
  // name begins with "ru", "English" otherwise) once, for every concurrent first reader.
  std::string CharacterSet();
  void SetCharacterSet(std::string value);
  uint16_t ClientCodePage();
  // The locale name the default language follows (the process's default locale unless set).
  void SetLocaleSource(std::function<std::string()> source) { fLocaleSource = std::move(source); }
  // Windows authentication: no user name and the login prompt off.
  bool WindowsAuthentication() { return UserName().empty() && !LoginPrompt(); }

  // The ODBC connector's keys (the lock time-out among them), then DBClient and CharacterSet
  // (the table in mssql_database.cpp).
  const TQZPublishedClass& SettingsClass() const override;
  static Ref<IQZConfigSchemeType> SettingsSchemeType();

  TQZDBServerType ServerType() override { return dstMSSQL; }
  TQZDatabasePathType DatabasePathType() override { return dbpServerForm; }
  std::string ConnectionStringFormat() override { return "host[:port]:database"; }
  std::string GetDBMSCaption() override { return "MS SQL (OLE DB)"; }
  // N'...' with the quotes doubled: a Unicode text whatever the database's code page. A
  // backslash before a line break would join the lines (T-SQL's line continuation): the
  // literal is cut there and its parts joined, (N'a\' + N'<line feed>b').
  std::string StringLiteral(std::string_view text) override;
  bool StandardStrings() override { return true; }
  // A string the server converts to the column's type ('20240315', '1899-12-30T10:20:30.250',
  // '2024-03-15T10:20:30.250', forms no language setting reads otherwise): a datetime column
  // takes the milliseconds its 1/300 seconds are read as (.003 is its 1/300) exactly, a date,
  // time or datetime2 column takes it as it is. Milliseconds between a datetime's steps are
  // written CAST('2024-03-15T10:20:30.001' AS DATETIME2(3)): a datetime column compares with
  // it exactly instead of rounding it onto a value it holds.
  std::string DateTimeLiteral(TDateTime value) override;
  // The base's escapes and "[", which opens a character class in T-SQL's patterns.
  std::string ReplaceLikeEscapeSymbols(std::string_view text, char escape) const override;
  std::string DefaultObjectLeftQuote() override { return "["; }
  std::string DefaultObjectRightQuote() override { return "]"; }
  TQZDatabaseFeatures GetDatabaseFeatures() override;
  TQZDatabaseConfigurableOptions ConfigurableOptions() override;
  std::vector<std::string> ServerNames() override { return {}; }
  std::string GetSQLTypeName(TFieldType type) override;
  std::string UnboundedTextType() override { return "nvarchar(max)"; }
  std::string GetConnectionString() override;
  // FreeTDS's connection string (SMSSQLDriverNotInstalled without the driver).
  std::string ConnectionTarget() override;

 protected:
  std::unique_ptr<TQZDatabaseSession> NewSession() override;

 private:
  TQZMsSQLClient fClient{};  // the table's default (the constructor takes it)
  std::mutex fCharsetLock;
  std::string fCharacterSet;
  std::function<std::string()> fLocaleSource;
};

void RegisterMSSQLConnector();
void FinalizeMSSQLConnector() noexcept;

}  // namespace qz
