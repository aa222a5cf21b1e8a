// The Access and Excel connectors over ODBC drivers.
#include "nodes/io/db/odbc/odbc_files.h"

#include <atomic>
#include <mutex>

#include "config/scheme_service.h"
#include "nodes/io/db/odbc/odbc_bigquery.h"
#include "nodes/io/db/odbc/odbc_strings.h"

namespace qz {

namespace {

// Guards the lookup function and the driver names below. LookUp holds it while the search runs,
// and std::mutex is not recursive, so a lookup function must not call back into LookUp,
// SetODBCFileDriverLookup or ResetODBCFileDrivers.
std::mutex gLookupLock;
TQZODBCDriverLookup gLookup;
// The drivers found: empty not yet looked for; "-" none installed.
std::string gAccessDriver, gExcelDriver, gBigQueryDriver;

// Takes one of the cached names by reference and fills it on first use. The candidates matter only
// for that first search; later calls return the stored result whatever list they pass.
std::string LookUp(std::string& found, const std::vector<std::string>& candidates) {
  std::lock_guard guard(gLookupLock);
  if (found.empty()) {
    const std::string name = gLookup ? gLookup(candidates) : FindInstalledODBCDriver(candidates);
    // A failed search is stored too, as "-", so a driver installed later is not noticed until
    // ResetODBCFileDrivers clears the name.
    found = name.empty() ? "-" : name;
  }
  return found == "-" ? std::string() : found;
}

// Strips spaces and control characters (codes up to 32) from both ends. The cast to unsigned keeps
// bytes from 128 up, such as those of UTF-8 letters, from comparing as negative and being cut.
std::string Trimmed(std::string t) {
  while (!t.empty() && static_cast<unsigned char>(t.back()) <= 32) t.pop_back();
  size_t start = 0;
  while (start < t.size() && static_cast<unsigned char>(t[start]) <= 32) ++start;
  return t.substr(start);
}

// The extension from the last "." of the file name, as written.
std::string Extension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  // A dot before the last separator belongs to a folder: "C:\data.v2\book" has its dot at 7 and
  // its last slash at 10, so the result is empty.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot);
}

bool NetworkPath(std::string_view p) { return p.starts_with("\\\\") || p.starts_with("//"); }

}  // namespace

void SetODBCFileDriverLookup(TQZODBCDriverLookup lookup) {
  std::lock_guard guard(gLookupLock);
  // Names already found stay cached, so a new lookup function takes effect for them only after
  // ResetODBCFileDrivers.
  gLookup = std::move(lookup);
}

void ResetODBCFileDrivers() {
  std::lock_guard guard(gLookupLock);
  gAccessDriver.clear();
  gExcelDriver.clear();
  gBigQueryDriver.clear();
}

bool BigQueryODBCDriverInstalled() { return !LookUp(gBigQueryDriver, {kBigQueryDriver}).empty(); }

// ---------------------------------------------------------------------------------------
// Access

TQZSQLDataSubType TQZAccessSession::ColumnSubType(SQLSMALLINT sqlType) const {
  return sqlType == SQL_LONGVARCHAR || sqlType == SQL_WLONGVARCHAR
             ? TQZSQLDataSubType::sdtLongText
             : TQZODBCSession::ColumnSubType(sqlType);
}

SQLSMALLINT TQZAccessSession::ParamSqlType(TQZDataType type, TQZSQLDataSubType subType) const {
  // Tested before the subtype, so an integer stays SQL_INTEGER even if it is marked as long text.
  if (type == dtInteger) return SQL_INTEGER;
  return subType == TQZSQLDataSubType::sdtLongText ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
}

TQZAccessDatabase::TQZAccessDatabase() {
  // Virtual calls made while a base constructor runs don't reach this class's NewSession, so the
  // main session is created here with the Access type.
  InitMainSession(std::make_unique<TQZAccessSession>(*this));
}

std::unique_ptr<TQZDatabaseSession> TQZAccessDatabase::NewSession() {
  return std::make_unique<TQZAccessSession>(*this);
}

Ref<IQZConfigSchemeType> TQZAccessDatabase::SettingsSchemeType() {
  static TQZSchemeTypeCell cell;
  return DatabaseSettingsScheme(cell, "TQZAccessODBCUniDACDatabase",
                                DatabaseSettingsOf<TQZODBCDatabase>());
}

TQZDatabaseFeatures TQZAccessDatabase::GetDatabaseFeatures() {
  return {dfSupportCreateTable, dfSupportTransactions, dfSupportUpdate};
}

TQZDatabaseConfigurableOptions TQZAccessDatabase::ConfigurableOptions() {
  return {dcoPassword, dcoTransactionIsolation, dcoSupportSystemTables};
}

namespace {
// The Access database engine's patterns: the wildcards and "[" in brackets.
std::string JetLikePattern(std::string_view text) {
  // One pass over the input, so the brackets added for one character are never escaped again:
  // "a[b_" gives "a[[]b[_]". A "]" is copied unchanged.
  std::string out;
  for (char c : text) {
    if (c == '[')
      out += "[[]";
    else if (c == '_')
      out += "[_]";
    else if (c == '%')
      out += "[%]";
    else
      out += c;
  }
  return out;
}
}  // namespace

std::string TQZAccessDatabase::ReplaceLikeEscapeSymbols(std::string_view text, char) const {
  return JetLikePattern(text);
}

std::string TQZExcelDatabase::ReplaceLikeEscapeSymbols(std::string_view text, char) const {
  return JetLikePattern(text);
}

std::string TQZAccessDatabase::AccessTypeName(TFieldType type, int32_t size) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
      // Size 255 still gives VARCHAR and 256 gives LONGTEXT. GetSQLTypeName passes 0, so it gets
      // VARCHAR for these types.
      return size >= 256 ? "LONGTEXT" : "VARCHAR";
    case ftMemo:
    case ftWideMemo:
      return "LONGTEXT";
    case ftSmallint:
    case ftWord:
    case ftByte:
      return "SHORT";
    case ftInteger:
    case ftLargeint:
      return "LONG";
    case ftBoolean:
      return "BIT";
    case ftFloat:
    case ftExtended:
      return "DOUBLE";
    case ftCurrency:
      return "CURRENCY";
    case ftBCD:
      return "NUMERIC";
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
      return "DATETIME";
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
      return "VARBINARY";
    case ftAutoInc:
      return "COUNTER";
    case ftGuid:
      return "GUID";
    case ftSingle:
      return "SINGLE";
    default:
      // Empty means that Access has no name here for the type; GetSQLTypeText then falls back to
      // the base class, while GetSQLTypeName returns the empty string.
      return {};
  }
}

std::string TQZAccessDatabase::GetSQLTypeText(TQZDataType type, int32_t size) {
  const std::string name = AccessTypeName(FieldTypeOfDataType(type), size);
  if (!name.empty()) return name;
  return TQZDatabase::GetSQLTypeText(type, size);
}

std::string TQZAccessDatabase::ConnectionTarget() {
  // Must come before the string is built: ResolvedPath also sets fDriverName, which the next line
  // reads.
  const std::string path = ResolvedPath();
  return "Driver=" + ODBCBracedValue(fDriverName) + ";Dbq=" + ODBCValue(path) + ";";
}

std::string TQZAccessDatabase::GetConnectionString() {
  // ResolvedPath makes this more than a getter: it updates the driver name and version, and raises
  // if the path can't be resolved or a needed driver is absent.
  return "ProviderName=Access;Database=" + ResolvedPath() + ";UseUnicode=True;";
}

std::string TQZAccessDatabase::ResolvedPath() {
  std::string path = Trimmed(Substituted(DatabasePath()));
  // Network paths skip the resolver; for other paths a missing resolver callback is an error, just
  // like a failed call.
  if (!NetworkPath(path)) {
    std::string absolute;
    if (!Context().AbsolutePath || !Context().AbsolutePath(path, absolute))
      EQZDBException(std::string(SFailedGetDBPath)).Raise();
    path = absolute;
  }
  if (Extension(path) == ".accdb") {
    fDriverVersion = 2;
    fDriverName = kAccessDriverAccdb;
  } else {
    // The order of the candidates is the order of preference. The cached name is shared by all
    // Access databases in the process.
    const std::string driver =
        LookUp(gAccessDriver, {kAccessDriverAccdb, kAccessDriverMdb, kAccessDriverMDBTools});
    if (driver.empty()) EQZDBException(std::string(SAccessDriverNotInstalled)).Raise();
    fDriverVersion = driver == kAccessDriverAccdb ? 2 : 1;
    fDriverName = driver;
  }
  return path;
}

// ---------------------------------------------------------------------------------------
// Excel

Ref<IQZConfigSchemeType> TQZExcelDatabase::SettingsSchemeType() {
  static TQZSchemeTypeCell cell;
  return DatabaseSettingsScheme(cell, "TQZExcelODBCUniDACDatabase",
                                DatabaseSettingsOf<TQZODBCDatabase>());
}

TQZDatabaseFeatures TQZExcelDatabase::GetDatabaseFeatures() {
  // Starts from the ODBC connector's set and removes from it, so a feature added there reaches
  // Excel as well; the Access list is written out in full and does not follow.
  TQZDatabaseFeatures f = TQZODBCDatabase::GetDatabaseFeatures();
  f.Exclude(dfSupportCreateTable)
      .Exclude(dfSupportCaseSensitive)
      .Exclude(dfSupportLikeEscapePostfix)
      .Exclude(dfSupportArrayBinding);
  return f;
}

TQZDatabaseConfigurableOptions TQZExcelDatabase::ConfigurableOptions() {
  return {dcoPooling, dcoTransactionIsolation, dcoSupportSystemTables};
}

std::string TQZExcelDatabase::ConnectionTarget() {
  const std::string path = Trimmed(Substituted(DatabasePath()));
  const std::string ext = Extension(path);
  std::string driver;
  // These formats name the current driver without a search, so its absence shows only when the
  // connection is attempted. Other extensions, including ".xls" and ".XLSX", go through LookUp.
  if (ext == ".xlsx" || ext == ".xlsm" || ext == ".xlsb") {
    driver = kExcelDriverCurrent;
  } else {
    driver = LookUp(gExcelDriver, {kExcelDriverCurrent, kExcelDriverOld});
    if (driver.empty()) EQZDBException(std::string(SExcelDriverNotInstalled)).Raise();
  }
  return "Driver=" + ODBCBracedValue(driver) + ";Dbq=" + ODBCValue(path) + ";ReadOnly=0";
}

}  // namespace qz
