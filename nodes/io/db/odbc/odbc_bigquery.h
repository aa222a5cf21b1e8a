// The Google BigQuery connector: the ODBC connector (odbc_database.h) over the Simba ODBC driver
// for BigQuery, which the user installs (no Debian package ships it). The path is
// "projectId[:datasetId]"; the connector builds the driver's connection string from it and its
// own settings (authentication by a service account's key file or by a refresh token, the
// Google Drive scope, the certificates), every value braced where the string's syntax reads it
// (odbc_strings.h), so a token or path holding ";" or "}" cannot add items.
//
// The driver is looked up once per process (with the Access and Excel drivers' look-up,
// odbc_files.h); without it every connection fails with SBigQueryDriverNotInstalled.
//
// String parameters reach the driver with "\" doubled and '"' escaped by "\"; date-time
// parameters lose their milliseconds. Rows are written and deleted in multi-row statements by
// TQZBigQueryDBModifyHelper: "INSERT INTO t (a,b) VALUES (?,?),(?,?)" and "DELETE FROM t WHERE
// ((a = ?) AND (b IS NULL)) OR (...)", at most 10,000 values a statement.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nodes/io/db/modify_helper.h"
#include "nodes/io/db/odbc/bigquery_types.h"
#include "nodes/io/db/odbc/odbc_database.h"

namespace qz {

inline constexpr const char* kBigQueryDriver = "Simba ODBC Driver for Google BigQuery";
// The service's page about its ODBC drivers (the host is a setting of the build).
#ifndef TAVRELO_BIGQUERY_DOCS_HOST
#define TAVRELO_BIGQUERY_DOCS_HOST "cloud.google.com"
#endif
inline constexpr const char* kBigQueryDriversPage =
    "https://" TAVRELO_BIGQUERY_DOCS_HOST "/bigquery/providers/simba-drivers/";

inline constexpr TQZMessage<1> SBigQueryDriverNotInstalled =
    "ODBC driver \"%s\" for connection to BigQuery not installed. Installation packages and "
    "brief driver description are available at the following address:";
inline constexpr TQZMessage<0> SBigQueryInvalidFormat = "Invalid format of connection string";
inline constexpr TQZMessage<0> SBigQueryInvalidProject = "Invalid project name";
inline constexpr TQZMessage<0> SBigQueryInvalidDataSet = "Invalid data set name";
inline constexpr TQZMessage<0> SBigQueryNoKeyFile = "Path to the private key file is not specified";
inline constexpr TQZMessage<1> SBigQueryKeyFileNotFound = "\"%s\" key file not found";
inline constexpr TQZMessage<0> SBigQueryNoEmail = "No service account e-mail specified";
inline constexpr TQZMessage<0> SBigQueryNoToken = "No token specified for authentication";
inline constexpr TQZMessage<1> SBigQueryCertificateNotFound = "\"%s\" certificate file not found";
inline constexpr TQZMessage<1> SBigQueryRowsDropped = SModifyRowsDropped;
inline constexpr TQZMessage<2> SBigQueryBackgroundBatchLost =
    "%s rows sent in the background were not written: %s";

class TQZBigQueryDatabase;

class TQZBigQuerySession : public TQZODBCSession {
 public:
  explicit TQZBigQuerySession(TQZBigQueryDatabase& database);
  // "\" doubled and '"' escaped in text; a date-time's milliseconds set to 0.
  void AdjustParamValue(TQZDataType type, Variant& value) const override;
  bool ReadsCancellationErrors() const override { return false; }
  // EXTERNAL tables join with the Google Drive scope.
  std::string UserTableTypes() const override;
  bool InTransaction() override { return false; }
  // "DELETE FROM <table> WHERE true", without a transaction.
  void DeleteFrom(std::string_view table) override;
  std::unique_ptr<class TQZBigQueryDBModifyHelper> CreateUpdateHelper();
  std::unique_ptr<class TQZBigQueryDBModifyHelper> CreateDeleteHelper();
  // The BigQuery helper in place of the SQL databases' one.
  std::unique_ptr<TQZDBModifyHelper> CreateModifyHelper(bool forDelete) override;

 private:
  TQZBigQueryDatabase& fBigQuery;
};

class TQZBigQueryDatabase : public TQZODBCDatabase {
  QZ_CLASS(TQZBigQueryDatabase, TQZODBCDatabase)
  QZ_PUBLISHED(TQZBigQueryDatabase)

 public:
  TQZBigQueryDatabase();

  TQZBigQueryAuthMechanismType AuthMechanism() const noexcept { return fAuth; }
  void SetAuthMechanism(TQZBigQueryAuthMechanismType value);
  const std::string& Email() const noexcept { return fEmail; }
  void SetEmail(std::string value);
  const std::string& KeyFilePath() const noexcept { return fKeyFile; }
  void SetKeyFilePath(std::string value);
  const std::string& RefreshToken() const noexcept { return fToken; }
  void SetRefreshToken(std::string value);
  bool IsRequestGoogleDrive() const noexcept { return fGoogleDrive; }
  void SetIsRequestGoogleDrive(bool value);
  const std::string& SSLCA() const noexcept { return fSSLCA; }
  void SetSSLCA(std::string value);
  bool UseSystemTrustStore() const noexcept { return fSystemStore; }
  void SetUseSystemTrustStore(bool value);
  static std::vector<std::string> KeyFileExts() { return {"*.json", "*.p12"}; }

  // The ODBC connector's keys, then IsRequestGoogleDrive, Email, KeyFilePath, AuthMechanism,
  // RefreshToken (sealed like the password; a plain stored value is still read), SSLCA and
  // UseSystemTrustStore (the table in odbc_bigquery.cpp).
  const TQZPublishedClass& SettingsClass() const override;
  static Ref<IQZConfigSchemeType> SettingsSchemeType();
  // The table's accessors of the token: sealed under the user name (none without a token) and
  // opened under the user name loaded before it; the plain form of older files, never written
  // ("" read), taken where no sealed token was loaded.
  std::optional<std::vector<uint8_t>> SealedRefreshToken() const;
  void UnsealRefreshToken(std::span<const uint8_t> sealed);
  std::string PlainRefreshToken() const { return {}; }
  void LoadPlainRefreshToken(std::string value);

  std::string GetDBMSCaption() override { return "BigQuery (ODBC)"; }
  // Backslash escapes: the quote as \x27 (a "\'" would end the literal for the parameter
  // scanner, which knows no escapes), backslash, line feed and carriage return.
  std::string StringLiteral(std::string_view text) override;
  // A string ('2024-03-15', '10:20:30', '2024-03-15 10:20:30.250') that BigQuery coerces to
  // the DATE, TIME, DATETIME or TIMESTAMP it is compared with.
  std::string DateTimeLiteral(TDateTime value) override;
  // LIKE has no ESCAPE clause: a backslash escapes the wildcards.
  char LikeEscapeCharacter() override { return '\\'; }
  bool LikeEscapeClause() override { return false; }
  std::string BooleanLiteral(bool value) override { return value ? "TRUE" : "FALSE"; }
  TQZDatabasePathType DatabasePathType() override { return dbpUnknown; }
  std::string ConnectionStringFormat() override { return "projectId[:datasetId]"; }
  TQZDatabaseFeatures GetDatabaseFeatures() override;
  TQZDatabaseConfigurableOptions ConfigurableOptions() override { return {dcoPooling}; }
  std::vector<std::string> ServerNames() override { return {}; }
  std::string GetSQLTypeName(TFieldType type) override;
  // The inherited check, then every failure of the settings as a property error naming its
  // setting, reported through the queued exceptions (a collecting caller gets them all).
  void ValidateDatabasePath(const std::string& path) override;
  // The driver's connection string (SBigQueryDriverNotInstalled without the driver).
  std::string ConnectionTarget() override;

 protected:
  std::unique_ptr<TQZDatabaseSession> NewSession() override;

 private:
  std::string Resolved(const std::string& path);
  // The table's defaults (the constructor takes them).
  TQZBigQueryAuthMechanismType fAuth{};
  bool fGoogleDrive{};
  bool fSystemStore{};
  std::string fEmail, fKeyFile, fToken, fSSLCA;
};

// Whether the BigQuery driver is installed (looked up once per process, odbc_files.h).
bool BigQueryODBCDriverInstalled();
// The authentication mechanisms' captions.
void RegisterBigQueryConnector();
void FinalizeBigQueryConnector() noexcept;

// Rows inserted or deleted in multi-row statements: add the fields, begin, put each row's
// values into the field parameters and add it, finish. A full batch is executed at once (or in
// the background while the next one is gathered); finish executes the last, partial one.
// Freeing a helper with rows still buffered logs SBigQueryRowsDropped with their count; freeing
// it before a failure of the background batch was reported (by the next batch or finish) logs
// SBigQueryBackgroundBatchLost with that batch's rows and the error.
class TQZBigQueryDBModifyHelper : public TQZDBModifyHelper {
 public:
  TQZBigQueryDBModifyHelper(TQZBigQuerySession& session, TKind kind);
  ~TQZBigQueryDBModifyHelper() override;
  TQZBigQueryDBModifyHelper(const TQZBigQueryDBModifyHelper&) = delete;
  TQZBigQueryDBModifyHelper& operator=(const TQZBigQueryDBModifyHelper&) = delete;

  // 0 below one field, 1000 up to 10 fields, 10000 / fields above.
  static int32_t RowsPerBatch(int32_t fields) noexcept;

  // The batch size is replaced at begin by RowsPerBatch.
  TQZSQLParam& AddField(std::string name) override;
  void BeginModify() override;
  void ApplyRow() override;
  void EndModify() override;

  // Called with each statement, its rows and its bound values before it runs.
  std::function<void(const std::string& sql, int32_t rows, int32_t params)> OnStatement;
  int32_t RowsPending() const noexcept { return fRowsInBatch; }

 private:
  void Bind(const TQZSQLParam& field);
  void Execute();
  void Wait();

  TQZBigQuerySession& fSession;
  std::vector<std::string> fNames;  // prepared field names
  std::string fSQL, fRows, fColumns;
  std::unique_ptr<TQZCustomSqlCommand> fQuery;
  int32_t fParamCount = 0;
  int32_t fFieldCount = 0;
  TQZSQLParams fCurrent;
  int32_t fRowsInBatch = 0;
  int32_t fBackgroundRows = 0;  // rows of the statement given to the worker last
  bool fFinal = false;
  std::thread fWorker;
  std::exception_ptr fWorkerError;
};

}  // namespace qz
