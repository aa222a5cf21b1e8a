// The file-based connectors over ODBC drivers: MS Access databases (*.mdb, *.accdb) and Excel
// workbooks. Both are the ODBC connector (odbc_database.h) with a file path instead of a data
// source: the path is resolved like any database file's and goes as the Dbq item of a
// connection string whose Driver is the installed driver the file needs.
//
// Access: an .accdb file (extension compared with case) takes the .mdb/.accdb driver without
// looking; any other file the most preferred installed one of "Microsoft Access Driver (*.mdb,
// *.accdb)", "Microsoft Access Driver (*.mdb)" and MDBTools (Debian's read-only driver), looked
// up once per process: the first gives driver version 2, the others version 1, none fails with
// SAccessDriverNotInstalled. The Access dialect: bracket quotes, LIKE escapes in brackets and
// the Access type names.
//
// Excel: .xlsx, .xlsm and .xlsb files take the current Excel driver without looking; any other
// file the most preferred installed one of the current and the older driver, looked up once
// per process; none fails with SExcelDriverNotInstalled on every connection.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "nodes/io/db/odbc/odbc_database.h"

namespace qz {

inline constexpr TQZMessage<0> SAccessDriverNotInstalled =
    "ODBC driver for connection to MS Access databases not installed";
inline constexpr TQZMessage<0> SExcelDriverNotInstalled =
    "ODBC driver for Excel files not installed";

inline constexpr const char* kAccessDriverAccdb = "Microsoft Access Driver (*.mdb, *.accdb)";
inline constexpr const char* kAccessDriverMdb = "Microsoft Access Driver (*.mdb)";
inline constexpr const char* kAccessDriverMDBTools = "MDBTools";
inline constexpr const char* kExcelDriverCurrent =
    "Microsoft Excel Driver (*.xls, *.xlsx, *.xlsm, *.xlsb)";
inline constexpr const char* kExcelDriverOld = "Microsoft Excel Driver (*.xls)";

// How the installed driver is found (FindInstalledODBCDriver); a test counts or fakes it. The
// BigQuery connector (odbc_bigquery.h) looks its driver up the same way.
using TQZODBCDriverLookup = std::function<std::string(const std::vector<std::string>& candidates)>;
void SetODBCFileDriverLookup(TQZODBCDriverLookup lookup);
// Forgets the drivers found, BigQuery's too (the next file that needs one looks again).
void ResetODBCFileDrivers();

// A session of an Access database: the long-text columns (SQL_LONGVARCHAR, SQL_WLONGVARCHAR)
// tell sdtLongText; integer parameters go as 32-bit SQL_INTEGER and a long-text parameter as
// SQL_WLONGVARCHAR; a failure after a cancel request is reported as it is, not as the
// cancellation.
class TQZAccessSession : public TQZODBCSession {
 public:
  using TQZODBCSession::TQZODBCSession;
  TQZSQLDataSubType ColumnSubType(SQLSMALLINT sqlType) const override;
  SQLSMALLINT ParamSqlType(TQZDataType type, TQZSQLDataSubType subType) const override;
  bool ReadsCancellationErrors() const override { return false; }
};

class TQZAccessDatabase : public TQZODBCDatabase {
  QZ_CLASS(TQZAccessDatabase, TQZODBCDatabase)

 public:
  TQZAccessDatabase();
  TQZDatabasePathType DatabasePathType() override { return dbpFilePath; }
  std::vector<std::string> FileExts() override { return {"*.mdb", "*.accdb", "*.*"}; }
  std::string GetDBMSCaption() override { return "MS Access (ODBC)"; }
  // Backslashes are plain characters in the Access database engine's strings.
  bool StandardStrings() override { return true; }
  // True is -1 in a Yes/No field: the keywords compare with it.
  std::string BooleanLiteral(bool value) override { return value ? "TRUE" : "FALSE"; }
  std::string DefaultObjectLeftQuote() override { return "["; }
  std::string DefaultObjectRightQuote() override { return "]"; }
  TQZDatabaseFeatures GetDatabaseFeatures() override;
  TQZDatabaseConfigurableOptions ConfigurableOptions() override;
  std::vector<std::string> ServerNames() override { return {}; }
  // "[" → "[[]", then "_" → "[_]" and "%" → "[%]" (the escape character is not used).
  std::string ReplaceLikeEscapeSymbols(std::string_view text, char escape) const override;
  std::string GetSQLTypeName(TFieldType type) override { return AccessTypeName(type, 0); }
  std::string GetSQLTypeText(TQZDataType type, int32_t size) override;
  static std::string AccessTypeName(TFieldType type, int32_t size);
  static Ref<IQZConfigSchemeType> SettingsSchemeType();

  // "Driver={<driver>};Dbq=<resolved path>;" (a network path kept as written); sets the driver
  // version (1 or 2).
  std::string ConnectionTarget() override;
  // "ProviderName=Access;Database=<resolved path>;UseUnicode=True;".
  std::string GetConnectionString() override;
  uint8_t DriverVersion() const noexcept { return fDriverVersion; }
  const std::string& DriverName() const noexcept { return fDriverName; }

 protected:
  std::unique_ptr<TQZDatabaseSession> NewSession() override;

 private:
  // The database path resolved (a network path kept as written); sets the driver version.
  std::string ResolvedPath();

  uint8_t fDriverVersion = 0;
  std::string fDriverName;
};

class TQZExcelDatabase : public TQZODBCDatabase {
  QZ_CLASS(TQZExcelDatabase, TQZODBCDatabase)

 public:
  // A new workbook's database lists the system tables (its sheets); a file without
  // SystemTables loads the layer's default.
  TQZExcelDatabase() { SetSystemTables(true); }
  TQZDatabasePathType DatabasePathType() override { return dbpFilePath; }
  std::vector<std::string> FileExts() override {
    return {"*.xlsx", "*.xls", "*.xlsb", "*.xlsm", "*.*"};
  }
  std::string GetDBMSCaption() override { return "MS Excel (ODBC)"; }
  bool StandardStrings() override { return true; }
  // The same engine as Access: the keywords compare with its -1.
  std::string BooleanLiteral(bool value) override { return value ? "TRUE" : "FALSE"; }
  // The Access database engine's patterns, as Access: "[" → "[[]", "_" → "[_]", "%" → "[%]".
  std::string ReplaceLikeEscapeSymbols(std::string_view text, char escape) const override;
  TQZDatabaseFeatures GetDatabaseFeatures() override;
  TQZDatabaseConfigurableOptions ConfigurableOptions() override;
  std::vector<std::string> ServerNames() override { return {}; }
  static Ref<IQZConfigSchemeType> SettingsSchemeType();
  // "Driver={<driver>};Dbq=<path>;ReadOnly=0" (the path braced where the syntax needs it).
  std::string ConnectionTarget() override;
};

}  // namespace qz
