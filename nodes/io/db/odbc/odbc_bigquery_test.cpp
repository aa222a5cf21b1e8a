// The BigQuery connector: the driver's connection string built from its settings (as text:
// the BigQuery driver is not a Debian package), the settings check, the stored settings, the
// parameter forms, and the batched INSERT and DELETE run through the SQLite3 ODBC driver of
// the scratch ODBC configuration.
#include "nodes/io/db/odbc/odbc_bigquery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/errors/queued_exceptions.h"
#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"
#include "core/text/date_periods.h"
#include "core/values/value_convert.h"
#include "nodes/io/db/db_connection.h"
#include "nodes/io/db/odbc/odbc_files.h"
#include "nodes/io/db/odbc/odbc_strings.h"
#include "nodes/io/db/testing/odbc_scratch.h"
#include "nodes/io/password_cipher.h"
#include "nodes/io/testing/config_text.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

using testing::ErrorOf;

// Makes the database resolve file settings against a folder of the test. A relative "key.json"
// becomes folder + "/key.json" and an absolute path stays as it is. The callback returns true
// without looking at the disk, so a path to a missing file still resolves and the existence check
// is left to the connector. The folder is captured by value, because the callback outlives this
// call.
void ResolveIn(TQZDatabase& db, const std::string& folder) {
  db.Context().AbsolutePath = [folder](std::string_view path, std::string& absolute) {
    absolute = fs::path(path).is_absolute() ? std::string(path) : folder + "/" + std::string(path);
    return true;
  };
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so it exists on disk before the next line runs.
void Touch(const std::string& path) { std::ofstream(path) << "{}"; }

// Every error the check reports, collected as a connection's Verify collects them.
std::vector<std::string> CheckErrors(TQZBigQueryDatabase& db) {
  // Each error becomes "Property: message", in the order reported, and a check that passes gives
  // an empty list. An exception of another type is not caught here and fails the test that called.
  std::vector<std::string> errors;
  try {
    // With qeaRaise the queued errors come out as an exception once the check has run. Both shapes
    // are handled below: an aggregate holding several errors, and a property exception arriving by
    // itself.
    RunQueued(qeaRaise, [&] { db.CheckConnectionParams(); });
  } catch (const EQZAggregateException& e) {
    for (const ExceptionPtr& item : e.Items()) {
      // An item that is no property exception is listed under "?", which matches no expected text,
      // so it shows up as a failed comparison instead of being lost.
      auto* p = dynamic_cast<const EQZPropertyException*>(item.get());
      errors.push_back(std::string(p ? p->PropertyName() : "?") + ": " + item->what());
    }
  } catch (const EQZPropertyException& e) {
    errors.push_back(std::string(e.PropertyName()) + ": " + e.what());
  }
  return errors;
}

// Replaces the process-wide driver look-up by one over fInstalled, so the tests do not depend on
// the drivers of the machine. The look-up's answer is remembered for the whole process, which is
// why it has to be reset on both sides of each test.
class BigQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops an answer remembered from an earlier test; otherwise the look-up set next might never
    // be called and fLookups would stay 0.
    ResetODBCFileDrivers();
    // The lambda reads fInstalled when it is called, not when it is set, so a test may still
    // change the list in its body as long as nothing has looked up the driver yet.
    SetODBCFileDriverLookup([this](const std::vector<std::string>& candidates) {
      ++fLookups;
      return FindODBCDriverIn(fInstalled, candidates);
    });
    ResolveIn(fDb, fPackage.Path());
  }
  void TearDown() override {
    // The lambda holds a pointer to this fixture, so it has to go before the fixture is destroyed.
    // The reset after it keeps the answer found in the fake list from reaching later tests.
    SetODBCFileDriverLookup(nullptr);
    ResetODBCFileDrivers();
  }
  std::vector<std::string> fInstalled{kBigQueryDriver};
  int fLookups = 0;
  testing::TTempFolder fPackage;
  TQZBigQueryDatabase fDb;
};

// Compares whole strings, so the order of the items counts as well as their values. None of the
// key or certificate files named here is created: building the string resolves the paths but does
// not need the files to exist.
TEST_F(BigQueryTest, ConnectionStringOfTheSettings) {
  const std::string p = fPackage.Path();
  // The common start has no ";" at its end; every case adds its own items beginning with one. It
  // holds RequestGoogleDriveScope=1, so the case with Google Drive off spells out its whole
  // string.
  const std::string head =
      "Driver={Simba ODBC Driver for Google BigQuery};Catalog=proj;RequestGoogleDriveScope=1;"
      "UseWVarChar=1;Timeout=120";
  const struct {
    const char* Name;
    std::string Path;
    TQZBigQueryAuthMechanismType Auth;
    std::string KeyFile, Email, Token, CA;
    bool Drive, SystemStore;
    std::string Target;
  } cases[] = {
      {"project only: no data set", "proj", authServiceAcc, "key.json", "", "", "", true, false,
       head + ";OAuthMechanism=0;KeyFilePath=" + p + "/key.json;Email={}"},
      {"project and data set", "proj:sales", authServiceAcc, "key.p12", "svc@proj.iam", "", "",
       true, false,
       head + ";OAuthMechanism=0;KeyFilePath=" + p +
           "/key.p12;Email=svc@proj.iam;DefaultDataset=sales"},
      {"refresh token braced with } doubled", "proj", authUserAcc, "", "", "tok;Email=x}y", "",
       true, false, head + ";OAuthMechanism=1;RefreshToken={tok;Email=x}}y}"},
      {"e-mail and key path braced", "proj", authServiceAcc, "k;ey}.json", "a;b=c", "", "", true,
       false, head + ";OAuthMechanism=0;KeyFilePath={" + p + "/k;ey}}.json};Email={a;b=c}"},
      {"Google Drive off", "proj", authUserAcc, "", "", "t", "", false, false,
       "Driver={Simba ODBC Driver for Google BigQuery};Catalog=proj;RequestGoogleDriveScope=0;"
       "UseWVarChar=1;Timeout=120;OAuthMechanism=1;RefreshToken=t"},
      {"certificate resolved", "proj", authUserAcc, "", "", "t", "ca.pem", true, false,
       head + ";OAuthMechanism=1;RefreshToken=t;TrustedCerts=" + p + "/ca.pem"},
      {"system store wins over the certificate", "proj", authUserAcc, "", "", "t", "ca.pem", true,
       true, head + ";OAuthMechanism=1;RefreshToken=t;UseSystemTrustStore=1"},
  };
  for (const auto& c : cases) {
    // A new database for each case keeps settings from carrying over. It needs its own resolver,
    // since the one set in SetUp belongs to fDb.
    TQZBigQueryDatabase db;
    ResolveIn(db, p);
    db.SetDatabasePath(c.Path);
    db.SetAuthMechanism(c.Auth);
    db.SetKeyFilePath(c.KeyFile);
    db.SetEmail(c.Email);
    db.SetRefreshToken(c.Token);
    db.SetSSLCA(c.CA);
    db.SetIsRequestGoogleDrive(c.Drive);
    db.SetUseSystemTrustStore(c.SystemStore);
    EXPECT_EQ(db.ConnectionTarget(), c.Target) << c.Name;
    // The data-access description only quotes the target (the descriptor has no file key).
    EXPECT_EQ(db.DriverTarget(), c.Target) << c.Name;
  }
  // A braced token cannot add an item: the string parses back to the same items.
  TQZBigQueryDatabase db;
  ResolveIn(db, p);
  db.SetDatabasePath("proj");
  db.SetAuthMechanism(authUserAcc);
  // The token imitates two further items. Unbraced, it would parse as a second OAuthMechanism and
  // a KeyFilePath beside the RefreshToken.
  db.SetRefreshToken("x;OAuthMechanism=0;KeyFilePath=/etc/passwd");
  TQZODBCStringBuilder b;
  ASSERT_TRUE(b.Parse(db.ConnectionTarget()));
  ASSERT_TRUE(b.Value("RefreshToken"));
  // The parsed value still carries its braces, so they are taken off before comparing with the
  // token that was set.
  EXPECT_EQ(ODBCUnbracedValue(*b.Value("RefreshToken")),
            "x;OAuthMechanism=0;KeyFilePath=/etc/passwd");
  // The mechanism is the 1 that authUserAcc gives, not the 0 inside the token, and KeyFilePath is
  // absent because this mechanism writes no such item.
  EXPECT_EQ(*b.Value("OAuthMechanism"), "1");
  EXPECT_EQ(b.Value("KeyFilePath"), nullptr);
}

TEST_F(BigQueryTest, MissingDriverIsReportedEveryTimeAfterOneLookUp) {
  // Has to come before the first use of fDb that looks up the driver, since the answer is
  // remembered from then on.
  fInstalled = {"SQLite3 ODBC Driver"};
  fDb.SetDatabasePath("proj");
  const std::string expected =
      "ODBC driver \"Simba ODBC Driver for Google BigQuery\" for connection to BigQuery not "
      "installed. Installation packages and brief driver description are available at the "
      "following address:\r\n" +
      std::string(kBigQueryDriversPage);
  EXPECT_EQ(ErrorOf([&] { fDb.ConnectionTarget(); }), expected);
  EXPECT_EQ(ErrorOf([&] { fDb.ConnectionTarget(); }), expected);
  // Two failing calls, one look-up: the answer "not installed" is remembered like a found driver,
  // and the error is raised again from it.
  EXPECT_EQ(fLookups, 1);
  // Checks the tail of the address alone, because the host can be replaced by a build setting.
  EXPECT_TRUE(std::string(kBigQueryDriversPage).ends_with("/bigquery/providers/simba-drivers/"));
}

TEST_F(BigQueryTest, SettingsCheck) {
  // The cases below need these three files on disk; "gone.json", "gone.p12" and "none.pem" are
  // left out on purpose of the set. The upper-case "key.P12" shows that the extension is compared
  // without regard to case, as its case without an e-mail still reports the missing e-mail.
  Touch(fPackage.Path() + "/key.json");
  Touch(fPackage.Path() + "/key.P12");
  Touch(fPackage.Path() + "/ca.pem");
  // The expected lists also fix the order of the reports: path, key file, e-mail, certificate.
  // Messages quote a file as it was entered ("gone.json"), not as resolved. In the last case the
  // missing "gone.p12" does not stop the e-mail check that its extension calls for, so one run
  // gives all four errors.
  const struct {
    const char* Name;
    std::string Path;
    TQZBigQueryAuthMechanismType Auth;
    std::string KeyFile, Email, Token, CA;
    std::vector<std::string> Errors;
  } cases[] = {
      {"json key without e-mail passes", "proj:sales", authServiceAcc, "key.json", "", "", "", {}},
      {"P12 key without e-mail",
       "proj",
       authServiceAcc,
       "key.P12",
       "",
       "",
       "",
       {"Email: No service account e-mail specified"}},
      {"P12 key with e-mail passes", "proj", authServiceAcc, "key.P12", "a@b", "", "", {}},
      {"project with a space passes", "my proj", authServiceAcc, "key.json", "", "", "", {}},
      {"data set with a hyphen",
       "proj:sales-2024",
       authServiceAcc,
       "key.json",
       "",
       "",
       "",
       {"DatabasePath: Invalid data set name"}},
      {"project with a dot",
       "my.proj",
       authServiceAcc,
       "key.json",
       "",
       "",
       "",
       {"DatabasePath: Invalid project name"}},
      {"trailing colon",
       "proj:",
       authServiceAcc,
       "key.json",
       "",
       "",
       "",
       {"DatabasePath: Invalid format of connection string"}},
      {"two colons",
       "a:b:c",
       authServiceAcc,
       "key.json",
       "",
       "",
       "",
       {"DatabasePath: Invalid format of connection string"}},
      {"no key file",
       "proj",
       authServiceAcc,
       "",
       "",
       "",
       "",
       {"KeyFilePath: Path to the private key file is not specified"}},
      {"key file missing",
       "proj",
       authServiceAcc,
       "gone.json",
       "",
       "",
       "",
       {"KeyFilePath: \"gone.json\" key file not found"}},
      {"user account without token",
       "proj",
       authUserAcc,
       "",
       "",
       "",
       "",
       {"RefreshToken: No token specified for authentication"}},
      {"user account with token passes", "proj", authUserAcc, "", "", "t", "", {}},
      {"certificate missing",
       "proj",
       authUserAcc,
       "",
       "",
       "t",
       "none.pem",
       {"SSLCA: \"none.pem\" certificate file not found"}},
      {"certificate present passes", "proj", authUserAcc, "", "", "t", "ca.pem", {}},
      {"every failure collected",
       "proj:bad-set",
       authServiceAcc,
       "gone.p12",
       "",
       "",
       "none.pem",
       {"DatabasePath: Invalid data set name", "KeyFilePath: \"gone.p12\" key file not found",
        "Email: No service account e-mail specified",
        "SSLCA: \"none.pem\" certificate file not found"}},
  };
  for (const auto& c : cases) {
    TQZBigQueryDatabase db;
    ResolveIn(db, fPackage.Path());
    db.SetDatabasePath(c.Path);
    db.SetAuthMechanism(c.Auth);
    db.SetKeyFilePath(c.KeyFile);
    db.SetEmail(c.Email);
    db.SetRefreshToken(c.Token);
    db.SetSSLCA(c.CA);
    // The comparison covers the whole list, so an additional error fails a case just as a missing
    // one does.
    EXPECT_EQ(CheckErrors(db), c.Errors) << c.Name;
  }
}

TEST_F(BigQueryTest, AnswersAndTypeNames) {
  EXPECT_EQ(fDb.GetDBMSCaption(), "BigQuery (ODBC)");
  EXPECT_EQ(fDb.ConnectionStringFormat(), "projectId[:datasetId]");
  EXPECT_EQ(fDb.DatabasePathType(), dbpUnknown);
  EXPECT_EQ(TQZBigQueryDatabase::KeyFileExts(), (std::vector<std::string>{"*.json", "*.p12"}));
  const TQZDatabaseFeatures f = fDb.GetDatabaseFeatures();
  // With transactions, updates and array binding all absent, rows are written through multi-row
  // INSERT and DELETE statements, which the batch tests further down run.
  EXPECT_FALSE(f.Contains(dfSupportTransactions));
  EXPECT_FALSE(f.Contains(dfSupportUpdate));
  EXPECT_FALSE(f.Contains(dfSupportArrayBinding));
  EXPECT_TRUE(f.Contains(dfSupportSchema));
  EXPECT_TRUE(fDb.ConfigurableOptions() == TQZDatabaseConfigurableOptions{dcoPooling});
  const struct {
    TFieldType Type;
    const char* Name;
  } types[] = {{ftString, "STRING"},      {ftSingle, "STRING"},       {ftGuid, "STRING"},
               {ftWideMemo, "STRING"},    {ftLargeint, "INT64"},      {ftAutoInc, "INT64"},
               {ftBoolean, "BOOL"},       {ftFloat, "FLOAT64"},       {ftBCD, "NUMERIC"},
               {ftCurrency, "NUMERIC"},   {ftDate, "DATE"},           {ftTime, "TIME"},
               {ftDateTime, "TIMESTAMP"}, {ftTimeStamp, "TIMESTAMP"}, {ftBlob, "BYTES"},
               {ftVarBytes, "BYTES"}};
  for (const auto& t : types) EXPECT_EQ(fDb.GetSQLTypeName(t.Type), t.Name) << t.Name;
  // The cast is not checked at run time; it holds as long as the database hands out a
  // TQZBigQuerySession as its main session.
  auto& session = static_cast<TQZBigQuerySession&>(fDb.MainSession());
  EXPECT_EQ(session.UserTableTypes(), "TABLE,VIEW,SYNONYM,ALIAS,EXTERNAL");
  fDb.SetIsRequestGoogleDrive(false);
  // The session object is the same as two lines above. It asks its database for the setting on
  // every call, so turning Google Drive off removes EXTERNAL without a new session.
  EXPECT_EQ(session.UserTableTypes(), "TABLE,VIEW,SYNONYM,ALIAS");
  EXPECT_FALSE(session.InTransaction());
}

TEST_F(BigQueryTest, SettersSignalOnlyChanges) {
  int changes = 0;
  fDb.OnChange = [&] { ++changes; };
  fDb.SetEmail("a");
  fDb.SetEmail("a");
  fDb.SetAuthMechanism(authUserAcc);
  fDb.SetAuthMechanism(authUserAcc);
  fDb.SetIsRequestGoogleDrive(true);  // the default
  fDb.SetUseSystemTrustStore(true);
  fDb.SetRefreshToken("t");
  fDb.SetRefreshToken("t");
  // The four changes are the first SetEmail, the first SetAuthMechanism, SetUseSystemTrustStore
  // and the first SetRefreshToken. The repeated values and the Google Drive flag set to its
  // default add nothing.
  EXPECT_EQ(changes, 4);
}

TEST_F(BigQueryTest, ParameterValuesTheDriverGets) {
  auto& session = static_cast<TQZBigQuerySession&>(fDb.MainSession());
  Variant text("a\\b\"c");
  session.AdjustParamValue(dtString, text);
  // The five characters a\b"c become the seven a\\b\"c: the backslash is doubled and the quote
  // gets one before it. The literals here carry a further level of C++ escaping.
  EXPECT_EQ(VarToStr(text), "a\\\\b\\\"c");
  TDateTime with = 0, without = 0;
  ASSERT_TRUE(TryEncodeDateTime(2024, 5, 6, 10, 20, 30, 456, with));
  ASSERT_TRUE(TryEncodeDateTime(2024, 5, 6, 10, 20, 30, 0, without));
  // A date-time can arrive as a plain number or as a date variant. Both have to lose their
  // milliseconds and keep their kind, which the comparison with the kind noted beforehand checks.
  for (Variant v : {Variant(with), Variant::Date(with)}) {
    const TVarType kind = v.ValueType();
    session.AdjustParamValue(dtDateTime, v);
    double d = 0;
    ASSERT_TRUE(TryVarToDateTime(v, d));
    TQZDateParts parts;
    ASSERT_TRUE(TryDecodeDateTime(d, parts));
    EXPECT_EQ(parts.Second, 30);
    EXPECT_EQ(parts.MSec, 0);
    // An exact comparison of doubles: the result has to equal the encoding of 10:20:30.000 itself,
    // so a value off by a rounding error would fail even though it decodes to the same second.
    EXPECT_EQ(d, without);
    EXPECT_EQ(v.ValueType(), kind);
  }
  // Here the parameter's type says nothing about dates, so the adjustment has to go by the type of
  // the value.
  Variant date = Variant::Date(with);  // a date in a variant parameter
  session.AdjustParamValue(dtVariant, date);
  EXPECT_EQ(date.ValueType(), varDate);
  double d = 0;
  ASSERT_TRUE(TryVarToDateTime(date, d));
  EXPECT_EQ(d, without);
  Variant number(int64_t{5});
  session.AdjustParamValue(dtInteger, number);
  EXPECT_EQ(VarToStr(number), "5");
}

// Worked limits: 10 fields at 1000 rows reach exactly 10000 values; 11 fields give 10000 / 11 =
// 909 rows, or 9999 values; 40 fields give 250. Integer division makes 10001 fields 0, the same
// answer as for no fields, since not even one row would fit the limit.
TEST_F(BigQueryTest, RowsPerBatch) {
  const struct {
    int32_t Fields, Rows;
  } cases[] = {{0, 0}, {1, 1000}, {5, 1000}, {10, 1000}, {11, 909}, {40, 250}, {10001, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(TQZBigQueryDBModifyHelper::RowsPerBatch(c.Fields), c.Rows) << c.Fields;
}

// The connection kind, its editor and its stored settings.
Ref<IQZConnectionVendor> BigQueryVendor() {
  Ref<IQZConnectionVendor> vendor;
  ConnectionVendorsLocator()->GetObject(IQZBigQueryODBCUniDACDBConnectionVendor::IID, vendor);
  return vendor;
}

TEST(BigQueryKind, RegisteredWithItsCaptionsAndComponentVendor) {
  Ref<IQZConnectionVendor> vendor = BigQueryVendor();
  ASSERT_TRUE(vendor);
  EXPECT_EQ(vendor.As<IQZCaptionInfo>()->get_Caption(), "BigQuery");
  EXPECT_EQ(vendor.As<IQZDescriptionInfo>()->get_Description(), "Google BigQuery (ODBC)");
  EXPECT_EQ(vendor->get_ModelComponentVendorInfo().As<IQZInterfaceInfo>()->get_Guid(),
            IQZBigQueryODBCUniDACDBConnectionComponentVendor::IID);
  EXPECT_TRUE(vendor.As<IQZUniDACDBConnectionVendor>());
  // Goes through the vendor's factory as the program would, so the cast below checks which class
  // the registration really creates.
  Ref<IQZDBConnection> c =
      vendor.As<IQZDBConnectionVendor>()->GetDBConnectionFactory()->CreateDBConnection();
  ASSERT_TRUE(dynamic_cast<TQZBigQueryDBConnection*>(c.get()));
}

TEST(BigQueryKind, SettingsThroughTheEditorAndBackWithTheTokenSealed) {
  testing::TTempFolder folder;
  // Comes before any token is set or saved. Saving and loading below share this set-up, so what
  // one connection seals the other can open.
  ConfigureSecrets({folder.Path(), kLegacyPasswordFillerSeed});
  Ref<IQZConnection> c = BigQueryVendor()->GetConnectionFactory()->CreateConnection();
  Ref<IQZBigQueryODBCUniDACDatabaseConfigurator> bq =
      c.As<IQZDBConnectionConfigurator>()
          ->get_DatabaseConfigurator()
          .As<IQZBigQueryODBCUniDACDatabaseConfigurator>();
  ASSERT_TRUE(bq);
  bq->set_DatabasePath("my-project:sales");
  bq->set_AuthMechanism(authUserAcc);
  bq->set_Email("svc@my-project.iam");
  bq->set_KeyFilePath("keys/k.p12");
  EXPECT_EQ(bq->get_RefreshToken(), "");
  bq->set_RefreshToken("1//refresh-secret-token");
  // The editor sees a fixed mask of eight characters for a token of 23, and an empty string when
  // there is none, so it can tell whether a token is set but not what it is.
  EXPECT_EQ(bq->get_RefreshToken(), "********");
  bq->set_IsRequestGoogleDrive(false);
  bq->set_SSLCA("ca.pem");
  bq->set_UseSystemTrustStore(true);
  EXPECT_EQ(bq->get_KeyFileExts(), (std::vector<std::string>{"*.json", "*.p12"}));
  const std::string xml = testing::SaveConfigXml(c.As<IQZConfigPersistEx>().get());
  // Looks for the readable part of the token anywhere in the saved text, which would catch it
  // under any attribute name.
  EXPECT_EQ(xml.find("refresh-secret-token"), std::string::npos) << xml;
  // A second, untouched connection, so every value checked below can have come from the XML alone.
  // The token is read from the database object here, where it is not masked.
  Ref<IQZConnection> back = BigQueryVendor()->GetConnectionFactory()->CreateConnection();
  testing::LoadConfigXml(back.As<IQZConfigPersistEx>().get(), xml);
  TQZBigQueryDatabase& loaded = dynamic_cast<TQZBigQueryDBConnection*>(back.get())->BigQuery();
  EXPECT_EQ(loaded.DatabasePath(), "my-project:sales");
  EXPECT_EQ(loaded.AuthMechanism(), authUserAcc);
  EXPECT_EQ(loaded.Email(), "svc@my-project.iam");
  EXPECT_EQ(loaded.KeyFilePath(), "keys/k.p12");
  EXPECT_EQ(loaded.RefreshToken(), "1//refresh-secret-token");
  EXPECT_FALSE(loaded.IsRequestGoogleDrive());
  EXPECT_EQ(loaded.SSLCA(), "ca.pem");
  EXPECT_TRUE(loaded.UseSystemTrustStore());

  // A token stored in clear (an older file) is still read.
  TQZBigQueryDatabase plain;
  // Holds the token as plain text with no sealed one beside it, the case that
  // LoadPlainRefreshToken accepts.
  const std::string old =
      "<Root><Database DatabasePath=\"p\" AuthMechanism=\"1\" "
      "RefreshToken=\"plain-token\"/></Root>";
  Ref<IQZConnection> third = BigQueryVendor()->GetConnectionFactory()->CreateConnection();
  testing::LoadConfigXml(third.As<IQZConfigPersistEx>().get(), old);
  EXPECT_EQ(dynamic_cast<TQZBigQueryDBConnection*>(third.get())->BigQuery().RefreshToken(),
            "plain-token");
}

// The batches on a real ODBC driver: the BigQuery session over the scratch SQLite data source.
class BigQueryOnSQLite : public TQZBigQueryDatabase {
 public:
  // With a trace file, the SQLite driver writes there every statement it runs.
  explicit BigQueryOnSQLite(std::string dsn, std::string trace = {})
      : fDSN(std::move(dsn)), fTrace(std::move(trace)) {}
  // Swaps the target alone; the session, the value adjustment and the modify helper stay those of
  // BigQuery. The driver look-up is bypassed too, because it belongs to the overridden method.
  // With a trace the result reads "DSN=name;Tracefile=path;".
  std::string ConnectionTarget() override {
    return "DSN=" + fDSN + ";" + (fTrace.empty() ? "" : "Tracefile=" + fTrace + ";");
  }

 private:
  std::string fDSN, fTrace;
};

// Runs a query and returns each row as one string with its columns joined by "|", such as "0|1|2",
// so that a test can compare a whole result at once.
std::vector<std::string> Rows(TQZDatabaseSession& session, const std::string& sql) {
  std::unique_ptr<TQZCustomSqlCommand> c = session.CreateCommand(sctSelect);
  // Scanning for named parameters is off, so text with colons, such as '07:08:09%' in a time
  // pattern, is sent as written.
  c->SetParamCheck(false);
  c->PrepareSQL(sql);
  c->Execute();
  std::vector<std::string> rows;
  while (!c->Eof()) {
    std::string row;
    for (size_t i = 0; i < c->FieldDefs().size(); ++i) {
      std::string v;
      if (i) row += "|";
      // GetValueAsString returns false for a null, which makes "<null>" distinct from an empty
      // string.
      row += c->GetValueAsString(static_cast<int32_t>(i), v) ? v : "<null>";
    }
    rows.push_back(row);
    c->Next();
  }
  return rows;
}

// The SQLite driver with parameter arrays let through, as a kind that allowed them would.
class BigQueryOnSQLiteWithArrays : public BigQueryOnSQLite {
 public:
  using BigQueryOnSQLite::BigQueryOnSQLite;
  TQZDatabaseFeatures GetDatabaseFeatures() override {
    TQZDatabaseFeatures f = BigQueryOnSQLite::GetDatabaseFeatures();
    // The feature is added when the driver reports array binding, so the test's second pass cannot
    // ask for arrays from a driver without them.
    if (DriverAnswers().ArrayBinding) f.Include(dfSupportArrayBinding);
    return f;
  }
};

// A modify command's batch: the kind keeps parameter arrays off, and whichever road the rows
// take, the text reaches the driver escaped and the date-time without its milliseconds.
TEST(BigQueryCommandBatches, RowsGoAsTheKindAllowsWithTheValuesAdjusted) {
  ODBC_REQUIRE_SCRATCH(scratch);
  for (const bool arraysAllowed : {false, true}) {
    SCOPED_TRACE(arraysAllowed ? "arrays allowed" : "the BigQuery kind");
    std::unique_ptr<BigQueryOnSQLite> db =
        arraysAllowed ? std::make_unique<BigQueryOnSQLiteWithArrays>(scratch->SQLiteDSN)
                      : std::make_unique<BigQueryOnSQLite>(scratch->SQLiteDSN);
    db->SetQuotedObjectNames(false);
    auto& session = static_cast<TQZBigQuerySession&>(db->MainSession());
    session.Connect();
    // Without this check the first pass could prove nothing: no arrays would be used either way if
    // the driver lacked them.
    ASSERT_TRUE(db->DriverAnswers().ArrayBinding);  // the driver itself would take arrays
    session.ExecSQL("DROP TABLE IF EXISTS bq_cmd");
    session.ExecSQL("CREATE TABLE bq_cmd (a INTEGER, b TEXT, d TIMESTAMP)");
    std::unique_ptr<TQZCustomSqlCommand> m = session.CreateCommand(sctModify);
    m->PrepareSQL("INSERT INTO bq_cmd VALUES (:a, :b, :d)");
    m->Params().ItemByName("a").DataType = dtInteger;
    m->Params().ItemByName("b").DataType = dtString;
    m->Params().ItemByName("d").DataType = dtDateTime;
    // Larger than the three rows that follow, so the batch never fills by itself and the rows that
    // are still held go out with Flush.
    m->SetBatchSize(10);
    TDateTime stamp = 0;
    ASSERT_TRUE(TryEncodeDateTime(2024, 5, 6, 7, 8, 9, 123, stamp));
    for (int64_t r = 0; r < 3; ++r) {
      m->Params()[0].Value = Variant(r);
      m->Params()[1].Value = Variant(r == 1 ? std::string("a\\b\"c") : "t" + std::to_string(r));
      m->Params()[2].Value = Variant::Date(stamp);
      m->Execute();
    }
    m->Flush();
    // With arrays let through, the three rows travel as one array of 3; under the BigQuery kind
    // the count stays 0.
    EXPECT_EQ(static_cast<TQZODBCCommand&>(*m).LastArrayRows(), arraysAllowed ? 3u : 0u);
    // Frees the command before the table is read and dropped, so that it leaves no open statement
    // on it.
    m.reset();
    // SQLite gives backslashes no meaning in a bound value, so the table keeps the escaped form
    // and shows exactly what the driver was handed.
    EXPECT_EQ(Rows(session, "SELECT b FROM bq_cmd WHERE a = 1"),
              std::vector<std::string>{"a\\\\b\\\"c"});
    // All three rows carry the same stamp of 7:08:09.123. A count of 3 means that the seconds
    // arrived and the .123 did not.
    EXPECT_EQ(Rows(session,
                   "SELECT COUNT(*) FROM bq_cmd WHERE d LIKE '2024-05-06 07:08:09%' AND "
                   "d NOT LIKE '%.123%'"),
              std::vector<std::string>{"3"});
    session.ExecSQL("DROP TABLE bq_cmd");
  }
}

class BigQueryBatches : public ::testing::TestWithParam<bool> {};

TEST_P(BigQueryBatches, InsertInBatchesOfAThousandTheLastFromFinish) {
  ODBC_REQUIRE_SCRATCH(scratch);
  BigQueryOnSQLite db(scratch->SQLiteDSN);
  db.SetQuotedObjectNames(false);
  auto& session = static_cast<TQZBigQuerySession&>(db.MainSession());
  session.Connect();
  session.ExecSQL("DROP TABLE IF EXISTS bq_ins");
  session.ExecSQL("CREATE TABLE bq_ins (a INTEGER, b TEXT, c DOUBLE, d INTEGER, e TEXT)");
  auto helper = session.CreateUpdateHelper();
  // This is the parameter of the test suite, false for the foreground and true for the background.
  // The helper's own GetParam(i) below is something else: the value of field i in the current row.
  helper->SetAsync(GetParam());
  helper->SetTableName("bq_ins");
  const char* names[] = {"a", "b", "c", "d", "e"};
  const TQZDataType types[] = {dtInteger, dtString, dtFloat, dtInteger, dtString};
  for (int i = 0; i < 5; ++i) helper->AddField(names[i]).DataType = types[i];
  std::vector<int32_t> batches;
  std::vector<std::string> texts;
  helper->OnStatement = [&](const std::string& sql, int32_t rows, int32_t params) {
    batches.push_back(rows);
    // In an INSERT every field of every row binds a value, nulls included, so the count is rows *
    // 5 even though some values of d are null. A DELETE differs, as the next test shows.
    EXPECT_EQ(params, rows * 5);
    if (rows <= 2) texts.push_back(sql);
  };
  helper->BeginModify();
  // Known after BeginModify, which computes it from the number of fields; the fields therefore
  // have to be added first.
  EXPECT_EQ(helper->BatchSize(), 1000);
  for (int r = 0; r < 2500; ++r) {
    helper->GetParam(0).Value = Variant(int64_t{r});
    helper->GetParam(1).Value = Variant(r == 7 ? std::string("a\\b\"c") : "t" + std::to_string(r));
    helper->GetParam(2).Value = Variant(r * 0.5);
    helper->GetParam(3).Value = r % 100 == 0 ? Variant() : Variant(int64_t{r * 2});
    helper->GetParam(4).Value = Variant("x");
    helper->ApplyRow();
  }
  // After 2500 rows two full batches have gone out from within ApplyRow, and 500 rows wait. The
  // callback has to have run by the time ApplyRow returns, in the background mode as well.
  EXPECT_EQ(batches, (std::vector<int32_t>{1000, 1000}));
  helper->EndModify();
  EXPECT_EQ(batches, (std::vector<int32_t>{1000, 1000, 500}));
  EXPECT_EQ(helper->RowsPending(), 0);
  // The sum of 0 to 2499 is 2499 * 2500 / 2 = 3123750, which would change if a row were lost or
  // written twice. COUNT(d) skips nulls: d is null for r = 0, 100, ... 2400, that is 25 rows,
  // leaving 2475.
  EXPECT_EQ(Rows(session, "SELECT COUNT(*), SUM(a), COUNT(d) FROM bq_ins"),
            std::vector<std::string>{"2500|3123750|2475"});
  // The string reaches the driver escaped.
  EXPECT_EQ(Rows(session, "SELECT b FROM bq_ins WHERE a = 7"),
            std::vector<std::string>{"a\\\\b\\\"c"});
  session.ExecSQL("DROP TABLE bq_ins");
}

TEST_P(BigQueryBatches, DeleteWithNullKeysInOneStatementOfOrConditions) {
  ODBC_REQUIRE_SCRATCH(scratch);
  BigQueryOnSQLite db(scratch->SQLiteDSN);
  // Names are left unquoted so that the statement can be compared with the plain text below.
  db.SetQuotedObjectNames(false);
  auto& session = static_cast<TQZBigQuerySession&>(db.MainSession());
  session.Connect();
  session.ExecSQL("DROP TABLE IF EXISTS bq_del");
  session.ExecSQL("CREATE TABLE bq_del (a INTEGER, b TEXT)");
  session.ExecSQL(
      "INSERT INTO bq_del VALUES (1, 'x'), (2, NULL), (3, 'y'), (4, NULL), (5, 'keep'), "
      "(6, 'a\\b\"c')");
  auto helper = session.CreateDeleteHelper();
  helper->SetAsync(GetParam());
  helper->SetTableName("bq_del");
  helper->AddField("a").DataType = dtInteger;
  helper->AddField("b").DataType = dtString;
  std::vector<std::pair<std::string, int32_t>> statements;
  helper->OnStatement = [&](const std::string& sql, int32_t, int32_t params) {
    statements.emplace_back(sql, params);
  };
  helper->BeginModify();
  const struct {
    int64_t A;
    const char* B;
  } rows[] = {{1, "x"}, {2, nullptr}, {4, nullptr}};
  for (const auto& r : rows) {
    helper->GetParam(0).Value = Variant(r.A);
    // A null B becomes a null variant, and the helper writes it as "b IS NULL"; in SQL "b = NULL"
    // is never true and the row would stay.
    helper->GetParam(1).Value = r.B ? Variant(r.B) : Variant();
    helper->ApplyRow();
  }
  // Two fields allow 1000 rows a batch, so three rows do not fill one and nothing runs before
  // EndModify.
  EXPECT_TRUE(statements.empty());
  helper->EndModify();
  ASSERT_EQ(statements.size(), 1u);
  EXPECT_EQ(statements[0].first,
            "DELETE FROM bq_del WHERE ((a = ?) AND (b = ?)) OR ((a = ?) AND (b IS NULL)) OR "
            "((a = ?) AND (b IS NULL))");
  // The first row binds two values and the other two bind one each: 2 + 1 + 1 = 4. The marks in
  // the text and the bound values have to agree in number and order.
  EXPECT_EQ(statements[0].second, 4);  // a null key binds no value
  // Row 3 shares no key with the list, and rows 5 and 6 were not asked for; the two rows with a
  // null b are gone.
  EXPECT_EQ(Rows(session, "SELECT a FROM bq_del ORDER BY a"),
            (std::vector<std::string>{"3", "5", "6"}));
  // Finish without pending rows runs nothing.
  helper->EndModify();
  // The count is still 1, so EndModify may be called again once its rows are written.
  EXPECT_EQ(statements.size(), 1u);
  session.DeleteFrom("bq_del");
  EXPECT_EQ(Rows(session, "SELECT COUNT(*) FROM bq_del"), std::vector<std::string>{"0"});
  session.ExecSQL("DROP TABLE bq_del");
}

// Runs each of these tests twice, with false and then true passed to SetAsync.
INSTANTIATE_TEST_SUITE_P(ForegroundAndBackground, BigQueryBatches, ::testing::Bool());

// Clearing a table: one DELETE with the condition that BigQuery requires.
TEST(BigQueryClearing, DeleteFromDeletesWhereTrue) {
  ODBC_REQUIRE_SCRATCH(scratch);
  testing::TTempFolder folder;
  const std::string trace = folder.Path() + "/trace.sql";
  {
    // Lives in a block of its own so that the connection is closed before the trace file is read
    // below.
    BigQueryOnSQLite db(scratch->SQLiteDSN, trace);
    db.SetQuotedObjectNames(false);
    auto& session = static_cast<TQZBigQuerySession&>(db.MainSession());
    session.Connect();
    session.ExecSQL("DROP TABLE IF EXISTS bq_clear");
    session.ExecSQL("CREATE TABLE bq_clear (a INTEGER)");
    session.ExecSQL("INSERT INTO bq_clear VALUES (1), (2)");
    session.DeleteFrom("bq_clear");
    EXPECT_EQ(Rows(session, "SELECT COUNT(*) FROM bq_clear"), std::vector<std::string>{"0"});
    session.ExecSQL("DROP TABLE bq_clear");
  }
  std::ifstream in(trace);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> deletes;
  // Cuts out each piece from "DELETE" up to the next ";" or line end. If neither follows, the
  // length is huge and substr stops at the end of the text.
  for (size_t at = text.find("DELETE"); at != std::string::npos; at = text.find("DELETE", at + 1))
    deletes.push_back(text.substr(at, text.find_first_of(";\n", at) - at));
  // The driver traces a statement as it is prepared and as it runs.
  deletes.erase(std::unique(deletes.begin(), deletes.end()), deletes.end());
  // Adjacent repeats have been merged, so the single entry left means that no DELETE of another
  // form was run.
  EXPECT_EQ(deletes, std::vector<std::string>{"DELETE FROM bq_clear WHERE true"}) << text;
}

TEST(BigQueryBatchSizes, FortyFieldsGoInBatchesOfTwoHundredFifty) {
  ODBC_REQUIRE_SCRATCH(scratch);
  BigQueryOnSQLite db(scratch->SQLiteDSN);
  db.SetQuotedObjectNames(false);
  auto& session = static_cast<TQZBigQuerySession&>(db.MainSession());
  session.Connect();
  session.ExecSQL("DROP TABLE IF EXISTS bq_wide");
  std::string columns;
  for (int i = 0; i < 40; ++i) columns += (i ? ", f" : "f") + std::to_string(i) + " INTEGER";
  session.ExecSQL("CREATE TABLE bq_wide (" + columns + ")");
  auto helper = session.CreateUpdateHelper();
  helper->SetTableName("bq_wide");
  for (int i = 0; i < 40; ++i) helper->AddField("f" + std::to_string(i)).DataType = dtInteger;
  std::vector<int32_t> batches;
  helper->OnStatement = [&](const std::string&, int32_t rows, int32_t) { batches.push_back(rows); };
  helper->BeginModify();
  // 10000 / 40 = 250 rows, which is 10000 values in a full statement. The 600 rows below then go
  // as 250, 250 and a last 100 from EndModify.
  EXPECT_EQ(helper->BatchSize(), 250);
  for (int r = 0; r < 600; ++r) {
    for (int i = 0; i < 40; ++i) helper->GetParam(i).Value = Variant(int64_t{r});
    helper->ApplyRow();
  }
  helper->EndModify();
  EXPECT_EQ(batches, (std::vector<int32_t>{250, 250, 100}));
  EXPECT_EQ(Rows(session, "SELECT COUNT(*) FROM bq_wide"), std::vector<std::string>{"600"});
  session.ExecSQL("DROP TABLE bq_wide");
}

TEST(BigQueryBatchSizes, TwoRowsOfThreeFieldsAndRowsDroppedWithoutFinish) {
  ODBC_REQUIRE_SCRATCH(scratch);
  BigQueryOnSQLite db(scratch->SQLiteDSN);
  db.SetQuotedObjectNames(false);
  auto& session = static_cast<TQZBigQuerySession&>(db.MainSession());
  session.Connect();
  session.ExecSQL("DROP TABLE IF EXISTS bq_three");
  session.ExecSQL("CREATE TABLE bq_three (a INTEGER, b INTEGER, c INTEGER)");
  std::string text;
  {
    auto helper = session.CreateUpdateHelper();
    helper->SetTableName("bq_three");
    for (const char* n : {"a", "b", "c"}) helper->AddField(n).DataType = dtInteger;
    helper->OnStatement = [&](const std::string& sql, int32_t, int32_t) { text = sql; };
    helper->BeginModify();
    for (int r = 0; r < 2; ++r) {
      // Numbers the values 0 to 5 across both rows, so a value bound to the wrong column or row
      // would show in the result.
      for (int i = 0; i < 3; ++i) helper->GetParam(i).Value = Variant(int64_t{r * 3 + i});
      helper->ApplyRow();
    }
    helper->EndModify();
    EXPECT_EQ(text, "INSERT INTO bq_three (a,b,c) VALUES (?,?,?),(?,?,?)");
    EXPECT_EQ(Rows(session, "SELECT a, b, c FROM bq_three ORDER BY a"),
              (std::vector<std::string>{"0|1|2", "3|4|5"}));
  }
  // Freed with rows buffered: nothing is written and the loss is logged with its count.
  Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>(llError);
  {
    // Declared before the helper, so it is destroyed after it: the helper's destructor, which
    // writes the message, still finds this logger in place.
    ScopedLogger scoped(static_cast<IQZLogger*>(log.get()));
    auto helper = session.CreateUpdateHelper();
    helper->SetTableName("bq_three");
    for (const char* n : {"a", "b", "c"}) helper->AddField(n).DataType = dtInteger;
    helper->BeginModify();
    for (int r = 0; r < 3; ++r) {
      for (int i = 0; i < 3; ++i) helper->GetParam(i).Value = Variant(int64_t{100 + r});
      helper->ApplyRow();
    }
  }
  std::vector<std::string> logged;
  for (const TQZLogRecord& r : log->Records())
    if (r.Level == llError) logged.push_back(r.Message);
  EXPECT_EQ(logged, std::vector<std::string>{
                        "3 buffered rows were not written: the batch was freed without finishing"});
  // The two rows are those of the first block; the three numbered from 100 never reached the
  // table.
  EXPECT_EQ(Rows(session, "SELECT COUNT(*) FROM bq_three"), std::vector<std::string>{"2"});
  session.ExecSQL("DROP TABLE bq_three");
}

// A background batch that failed is logged when the helper is freed before the failure could
// be reported, beside the rows still buffered.
TEST(BigQueryBatchSizes, ABackgroundFailureNeverReportedIsLogged) {
  ODBC_REQUIRE_SCRATCH(scratch);
  BigQueryOnSQLite db(scratch->SQLiteDSN);
  db.SetQuotedObjectNames(false);
  auto& session = static_cast<TQZBigQuerySession&>(db.MainSession());
  session.Connect();
  // The table is dropped and not created again, which makes the background INSERT fail.
  session.ExecSQL("DROP TABLE IF EXISTS bq_missing");
  Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>(llError);
  {
    ScopedLogger scoped(static_cast<IQZLogger*>(log.get()));
    auto helper = session.CreateUpdateHelper();
    helper->SetAsync(true);
    helper->SetTableName("bq_missing");
    helper->AddField("a").DataType = dtInteger;
    helper->BeginModify();
    // One field gives batches of 1000, so row 1000 starts the background statement and two rows
    // stay buffered. No second batch and no EndModify follows to pick up the failure, which leaves
    // the destructor as the place where it comes out.
    for (int r = 0; r < 1002; ++r) {
      helper->GetParam(0).Value = Variant(int64_t{r});
      helper->ApplyRow();
    }
  }
  std::vector<std::string> logged;
  for (const TQZLogRecord& r : log->Records())
    if (r.Level == llError && r.Message.find("background") != std::string::npos)
      logged.push_back(r.Message);
  // The two buffered rows are logged in a record of their own, which the filter on "background"
  // leaves out.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("1000 rows sent in the background were not written: "))
      << logged[0];
  EXPECT_NE(logged[0].find("bq_missing"), std::string::npos) << logged[0];
}

TEST(BigQueryBatchSizes, PositionalMarksOutsideQuotesTakeTheParameters) {
  ODBC_REQUIRE_SCRATCH(scratch);
  BigQueryOnSQLite db(scratch->SQLiteDSN);
  auto& session = static_cast<TQZBigQuerySession&>(db.MainSession());
  session.Connect();
  session.ExecSQL("DROP TABLE IF EXISTS bq_marks");
  session.ExecSQL("CREATE TABLE bq_marks (a INTEGER, b TEXT)");
  std::unique_ptr<TQZCustomSqlCommand> c = session.CreateCommand(sctModify);
  // Set before the SQL, so that the parameter list is not taken from the text; the two parameters
  // below are added by hand, without names.
  c->SetParamCheck(false);
  c->SetSQL("INSERT INTO bq_marks VALUES (?, '?')");
  c->Params().Add({}, dtInteger).Value = Variant(int64_t{7});
  c->Params().Add({}, dtString).Value = Variant("unused");  // more values than marks
  c->Execute();
  // The quoted '?' is stored as plain text and takes no parameter. The one real mark gets 7, and
  // the second value is left over without an error.
  EXPECT_EQ(Rows(session, "SELECT a, b FROM bq_marks"), std::vector<std::string>{"7|?"});
  session.ExecSQL("DROP TABLE bq_marks");
}

}  // namespace
}  // namespace qz
