// The MS SQL connector: its description and FreeTDS connection string, lock time-outs, the
// connection languages and their code pages, the default language by locale, the statements
// run unprepared, the server version's gate on parameter arrays, the type names, the stored
// settings, the kind, and the connects no server is needed for: no user (Windows
// authentication) and a closed loopback port through FreeTDS's driver of the scratch ODBC
// configuration. No MS SQL server exists on this system, so nothing here reaches one.
#include "nodes/io/db/mssql/mssql_database.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/testing/error_of.h"
#include "nodes/io/db/db_connection.h"
#include "nodes/io/db/odbc/odbc_strings.h"
#include "nodes/io/db/testing/odbc_scratch.h"
#include "nodes/io/password_cipher.h"
#include "nodes/io/testing/config_text.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorOf;

// A loopback port nobody listens on: bound, then closed.
int ClosedPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system for a free port, so the tests do not depend on a fixed number being
  // unused.
  a.sin_port = 0;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  // Reads back the port the system picked, which has to happen while the socket is still open. The
  // socket never listens, so a connect to that port is refused.
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Compares whole strings, so a changed order, spacing or separator shows. The last path has
// neither port nor database: no comma follows the server, yet "Database=" is still there.
TEST(MSSQLConnectionString, PartsAuthenticationAndNoFinalSeparator) {
  struct TCase {
    const char* Path;
    bool Windows;
    const char* Language;
    const char* Expected;
  } cases[] = {
      {"srv:1433:sales", false, "English",
       "ProviderName=SQL Server;Authentication = auServer;AutoTranslate=False;Language=English;"
       "Database=sales;Server=srv,1433"},
      {"srv:sales", false, "English",
       "ProviderName=SQL Server;Authentication = auServer;AutoTranslate=False;Language=English;"
       "Database=sales;Server=srv"},
      {"srv:1433:sales", true, "Russian",
       "ProviderName=SQL Server;Authentication = auWindows;AutoTranslate=False;Language=Russian;"
       "Database=sales;Server=srv,1433"},
      {"srv", false, "English",
       "ProviderName=SQL Server;Authentication = auServer;AutoTranslate=False;Language=English;"
       "Database=;Server=srv"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(MSSQLConnectionString(c.Path, c.Windows, c.Language), c.Expected) << c.Path;
}

// Runs the four combinations of user and prompt through a database object, where the plain
// function's test passes the flag itself. Just the empty user with the prompt off may give
// auWindows.
TEST(MSSQLConnectionString, WindowsAuthenticationOnlyWithoutUserAndWithoutPrompt) {
  struct TCase {
    const char* User;
    bool Prompt;
    const char* Authentication;
  } cases[] = {{"", false, "Authentication = auWindows;"},
               {"sa", false, "Authentication = auServer;"},
               {"", true, "Authentication = auServer;"},
               {"sa", true, "Authentication = auServer;"}};
  for (const TCase& c : cases) {
    TQZMSSQLDatabase db;
    db.SetDatabasePath("srv:1433:sales");
    db.SetUserName(c.User);
    db.SetLoginPrompt(c.Prompt);
    const std::string s = db.GetConnectionString();
    EXPECT_NE(s.find(c.Authentication), std::string::npos) << c.User << " " << c.Prompt << s;
    EXPECT_NE(s.back(), ';');
  }
}

// Covers both sides of each limit: 2073600 is the last value multiplied and 2073601 the first
// replaced by the maximum. Below zero the size does not matter, so -30 gives the same -1 as -1
// does.
TEST(MSSQLLockTimeout, SecondsToMillisecondsWithinTheRange) {
  const std::pair<int32_t, int64_t> cases[] = {{5, 5000},
                                               {0, 0},
                                               {1, 1000},
                                               {2073600, 2073600000},
                                               {2073601, 2147483647},
                                               {2147483647, 2147483647},
                                               {-1, -1},
                                               {-30, -1}};
  for (const auto& [seconds, ms] : cases) EXPECT_EQ(MSSQLLockTimeout(seconds), ms) << seconds;
}

TEST(MSSQLLanguages, TableOrderAndCodePagesByExactName) {
  const std::vector<std::string>& names = MSSQLLanguages();
  // An ASSERT, as the fixed indexes below would read past the end of a shorter list.
  ASSERT_EQ(names.size(), 33u);
  EXPECT_EQ(names.front(), "English");
  EXPECT_EQ(names[12], "Czech");
  EXPECT_EQ(names[23], "British English");
  EXPECT_EQ(names.back(), "Thai");
  // The lookup is by exact name: "czech" differs from "Czech" by case alone and gives 0, the same
  // answer as an unknown or empty name.
  const std::pair<const char*, uint16_t> cases[] = {{"Czech", 1252},
                                                    {"Hungarian", 1250},
                                                    {"Russian", 1251},
                                                    {"Greek", 1253},
                                                    {"Turkish", 1254},
                                                    {"Arabic", 1256},
                                                    {"Estonian", 1257},
                                                    {"Japanese", 932},
                                                    {"Korean", 949},
                                                    {"Thai", 874},
                                                    {"Simplified Chinese", 936},
                                                    {"Traditional Chinese", 950},
                                                    {"czech", 0},
                                                    {"Klingon", 0},
                                                    {"", 0}};
  for (const auto& [name, page] : cases) EXPECT_EQ(MSSQLCodePage(name), page) << name;
}

TEST(MSSQLCharacterSet, DefaultByLocaleFixedOnFirstRead) {
  struct TCase {
    const char* Locale;
    const char* Language;
    uint16_t CodePage;
  } cases[] = {{"ru-RU", "Russian", 1251}, {"RU", "Russian", 1251},    {"ru", "Russian", 1251},
               {"en-US", "English", 1252}, {"de-DE", "English", 1252}, {"", "English", 1252}};
  for (const TCase& c : cases) {
    TQZMSSQLDatabase db;
    std::string locale = c.Locale;
    // The lambda holds the variable by reference, so the reassignment below really changes what
    // the source would answer next.
    db.SetLocaleSource([&locale] { return locale; });
    EXPECT_EQ(db.CharacterSet(), c.Language) << c.Locale;
    EXPECT_EQ(db.ClientCodePage(), c.CodePage) << c.Locale;
    // Switches to a locale of the other language, "ru-RU" to "en-US" and "de-DE" to "ru-RU". A
    // second look at the source would therefore change the answer and fail the check that follows.
    locale = locale.rfind("ru", 0) == 0 || locale.rfind("RU", 0) == 0 ? "en-US" : "ru-RU";
    EXPECT_EQ(db.CharacterSet(), c.Language) << "a later locale change kept out";
  }
  TQZMSSQLDatabase db;
  int changes = 0;
  // Counts notifications: the first "Polish" is a change, the second equals the stored value and
  // must stay silent, so the count ends at 1.
  db.OnChange = [&] { ++changes; };
  db.SetCharacterSet("Polish");
  EXPECT_EQ(db.ClientCodePage(), 1250);
  db.SetCharacterSet("Polish");
  EXPECT_EQ(changes, 1);
}

TEST(MSSQLPrepare, SelectHoldingAModifyIsNotPrepared) {
  // The cases come in groups: a real modify after or inside the select, then keywords hidden in
  // comments and quotes, then keywords that are just part of a longer or dotted name. The last has
  // a doubled quote: a scan that lost its place there would take the DELETE for quoted text and
  // answer true.
  const std::pair<const char*, bool> cases[] = {
      {"SELECT * FROM t WHERE a = :a", true},
      {"SELECT * FROM t WHERE a = :a; DELETE FROM t WHERE a = :a", false},
      {"select * from t where a = :a delete from t", false},
      {"SELECT 1; INSERT INTO t VALUES (1)", false},
      {"SELECT 1; update t set a = 2", false},
      {"SELECT 1 -- DELETE FROM t", true},
      {"SELECT 1 /* UPDATE t */", true},
      {"SELECT 'DELETE FROM t' AS txt", true},
      {"SELECT [delete] FROM t", true},
      {"SELECT \"insert\" FROM t", true},
      {"SELECT x.delete FROM t x", true},
      {"SELECT * FROM deleted_rows", true},
      {"SELECT updated FROM t", true},
      {"SELECT 'it''s' , 1; DELETE FROM t", false},
  };
  for (const auto& [text, prepared] : cases)
    EXPECT_EQ(MSSQLNeedPrepareSelect(text), prepared) << text;
  TQZMSSQLDatabase db;
  // The cast holds because the database's constructor installs a TQZMSSQLSession as its main
  // session. No connection is opened; PreparesText looks at the type and the text alone.
  auto& session = static_cast<TQZMSSQLSession&>(db.MainSession());
  // A DELETE sent as a modify command is still prepared, which shows that the keyword scan applies
  // to selects.
  EXPECT_TRUE(session.PreparesText(sctModify, "DELETE FROM t"));
  EXPECT_FALSE(session.PreparesText(sctSelect, "SELECT 1; DELETE FROM t"));
}

// SQL_FLOAT is among the plain cases on purpose: being numeric is not enough, the subtype is for
// the two exact decimal types.
TEST(MSSQLColumns, DecimalAndNumericAreDecimalSubtypes) {
  TQZMSSQLDatabase db;
  auto& session = static_cast<TQZMSSQLSession&>(db.MainSession());
  const std::pair<SQLSMALLINT, TQZSQLDataSubType> cases[] = {
      {SQL_DECIMAL, TQZSQLDataSubType::sdtDecimal},
      {SQL_NUMERIC, TQZSQLDataSubType::sdtDecimal},
      {SQL_INTEGER, TQZSQLDataSubType::sdtNone},
      {SQL_FLOAT, TQZSQLDataSubType::sdtNone},
      {SQL_WVARCHAR, TQZSQLDataSubType::sdtNone},
      {SQL_TYPE_TIMESTAMP, TQZSQLDataSubType::sdtNone}};
  for (const auto& [type, sub] : cases) EXPECT_EQ(session.ColumnSubType(type), sub) << type;
}

// "09.00.1399" checks the leading zero, and the empty and unreadable texts check the fallback to
// 0. Version 0 must refuse arrays as 9 does, so that an unknown server gets one row per execution.
TEST(MSSQLServerVersion, ArraysOnlyAboveVersionNine) {
  const std::pair<const char*, int32_t> versions[] = {
      {"09.00.1399", 9}, {"10.50.1600", 10}, {"16.00.1000", 16}, {"8.00.194", 8}, {"", 0},
      {"x", 0}};
  for (const auto& [text, major] : versions) EXPECT_EQ(MSSQLMajorVersion(text), major) << text;
  EXPECT_FALSE(MSSQLSendsArrays(9));
  EXPECT_FALSE(MSSQLSendsArrays(0));
  EXPECT_TRUE(MSSQLSendsArrays(10));
}

TEST(MSSQLDatabase, AnswersTypesAndOptions) {
  TQZMSSQLDatabase db;
  EXPECT_EQ(db.ServerType(), dstMSSQL);
  EXPECT_EQ(db.DatabasePathType(), dbpServerForm);
  EXPECT_EQ(db.ConnectionStringFormat(), "host[:port]:database");
  EXPECT_EQ(db.GetDBMSCaption(), "MS SQL (OLE DB)");
  EXPECT_EQ(db.ObjectLeftQuote(), "[");
  EXPECT_EQ(db.ObjectRightQuote(), "]");
  EXPECT_EQ(db.DBClient(), mcAutoModern);
  EXPECT_TRUE(db.GetDatabaseFeatures().Contains(dfSupportSchema));
  const TQZDatabaseConfigurableOptions o = db.ConfigurableOptions();
  EXPECT_TRUE(o.Contains(dcoCharacterSet));
  EXPECT_TRUE(o.Contains(dcoLockTimeout));
  // The MS SQL class does not add this option itself, so finding it shows that the inherited set
  // was extended and not replaced.
  EXPECT_TRUE(o.Contains(dcoUserName));
  const std::pair<TFieldType, const char*> types[] = {{ftInteger, "int"},
                                                      {ftAutoInc, "int"},
                                                      {ftBoolean, "bit"},
                                                      {ftFloat, "float"},
                                                      {ftCurrency, "money"},
                                                      {ftDate, "datetime"},
                                                      {ftTime, "datetime"},
                                                      {ftDateTime, "datetime"},
                                                      {ftMemo, "varchar(max)"},
                                                      {ftWideString, "nvarchar(?)"},
                                                      {ftFixedWideChar, "nchar(?)"},
                                                      {ftWideMemo, "nvarchar(max)"},
                                                      {ftByte, "tinyint"}};
  for (const auto& [type, name] : types) EXPECT_EQ(db.GetSQLTypeName(type), name) << type;
  // The qualified call skips the virtual dispatch and asks the base class directly, so the test
  // follows the base's names instead of repeating them.
  for (TFieldType other : {ftString, ftLargeint, ftSmallint, ftBlob})
    EXPECT_EQ(db.GetSQLTypeName(other), db.TQZDatabase::GetSQLTypeName(other)) << other;
}

// Finds the vendor by its interface id in the shared locator. The reference starts empty and the
// result is not checked here, so a caller that wants a clear failure asserts it first, as the next
// test does.
Ref<IQZConnectionVendor> MSSQLVendor() {
  Ref<IQZConnectionVendor> vendor;
  ConnectionVendorsLocator()->GetObject(IQZMsSQLOleDbUniDACDBConnectionVendor::IID, vendor);
  return vendor;
}

TEST(MSSQLKind, RegisteredWithItsCaptionsAndComponentVendor) {
  Ref<IQZConnectionVendor> vendor = MSSQLVendor();
  ASSERT_TRUE(vendor);
  EXPECT_EQ(vendor.As<IQZCaptionInfo>()->get_Caption(), "MS SQL");
  EXPECT_EQ(vendor.As<IQZDescriptionInfo>()->get_Description(), "MS SQL (OLE DB) DBMS");
  EXPECT_EQ(vendor->get_ModelComponentVendorInfo().As<IQZInterfaceInfo>()->get_Guid(),
            IQZMsSQLOleDbUniDACDBConnectionComponentVendor::IID);
  EXPECT_TRUE(vendor.As<IQZUniDACDBConnectionVendor>());
  Ref<IQZDBConnection> c =
      vendor.As<IQZDBConnectionVendor>()->GetDBConnectionFactory()->CreateDBConnection();
  // Checks the concrete class behind the factory's interface. The settings test below relies on
  // the same cast to reach the database object.
  ASSERT_TRUE(dynamic_cast<TQZMSSQLDBConnection*>(c.get()));
}

TEST(MSSQLKind, SettingsThroughTheEditorAndBack) {
  testing::TTempFolder folder;
  // Points the secrets at the temporary folder before a password is set, so the test works with
  // files of its own.
  ConfigureSecrets({folder.Path(), kLegacyPasswordFillerSeed});
  Ref<IQZConnection> c = MSSQLVendor()->GetConnectionFactory()->CreateConnection();
  Ref<IQZMsSQLOleDbUniDACDatabaseConfigurator> ms =
      c.As<IQZDBConnectionConfigurator>()
          ->get_DatabaseConfigurator()
          .As<IQZMsSQLOleDbUniDACDatabaseConfigurator>();
  ASSERT_TRUE(ms);
  EXPECT_EQ(ms->get_DefinedCharacterSets(), MSSQLLanguages());
  ms->set_DatabasePath("srv:1433:sales");
  ms->set_UserName("sa");
  // The password holds ";" and "}", both special in an ODBC connection string, and is distinctive
  // enough to search for in the saved text.
  ms->set_Password("pa;ss}word");
  // The values set here differ from the defaults (mcAutoModern for the client), so a setting lost
  // in saving or loading cannot pass unnoticed.
  ms->set_DBClient(mcDirect);
  ms->set_CharacterSet("Polish");
  ms->set_LockTimeout(7);
  EXPECT_EQ(ms->get_DBClient(), mcDirect);
  EXPECT_EQ(ms->get_CharacterSet(), "Polish");
  EXPECT_EQ(ms->get_LockTimeout(), 7);
  // The configurator answers a fixed mask of eight characters, though the password set above has
  // ten; neither the text nor its length comes back.
  EXPECT_EQ(ms->get_Password(), "********");
  const std::string xml = testing::SaveConfigXml(c.As<IQZConfigPersistEx>().get());
  EXPECT_EQ(xml.find("pa;ss}word"), std::string::npos) << xml;
  // A second, fresh connection is loaded from the text alone, so the values checked below must
  // have travelled through the XML.
  Ref<IQZConnection> back = MSSQLVendor()->GetConnectionFactory()->CreateConnection();
  testing::LoadConfigXml(back.As<IQZConfigPersistEx>().get(), xml);
  // Reads the database object itself instead of the configurator, so the loaded values are checked
  // where a connect would take them from.
  TQZMSSQLDatabase& loaded = dynamic_cast<TQZMSSQLDBConnection*>(back.get())->MSSQL();
  EXPECT_EQ(loaded.DatabasePath(), "srv:1433:sales");
  EXPECT_EQ(loaded.UserName(), "sa");
  EXPECT_EQ(loaded.DBClient(), mcDirect);
  EXPECT_EQ(loaded.CharacterSet(), "Polish");
  EXPECT_EQ(loaded.LockTimeout(), 7);
}

TEST(MSSQLDriver, FreeTDSStringWithEveryValueQuotedWhereNeeded) {
  ODBC_REQUIRE_FREETDS(scratch);
  EXPECT_EQ(FindInstalledODBCDriver({kMSSQLDriver}), "FreeTDS");
  // In the last case ";" would end the value early, so the database is braced as {a;b}, while
  // plain names stay bare. The driver's name is braced in all three.
  const std::pair<const char*, const char*> cases[] = {
      {"srv:1433:sales",
       "Driver={FreeTDS};Server=srv;Port=1433;Database=sales;Language=English;"
       "ClientCharset=UTF-8;"},
      {"srv:sales",
       "Driver={FreeTDS};Server=srv;Database=sales;Language=English;"
       "ClientCharset=UTF-8;"},
      {"srv:1433:a;b",
       "Driver={FreeTDS};Server=srv;Port=1433;Database={a;b};Language=English;"
       "ClientCharset=UTF-8;"},
  };
  for (const auto& [path, target] : cases) {
    TQZMSSQLDatabase db;
    // Pins the locale, or the expected "Language=English" would depend on the machine running the
    // test.
    db.SetLocaleSource([] { return std::string("en-US"); });
    db.SetDatabasePath(path);
    EXPECT_EQ(db.ConnectionTarget(), target) << path;
  }
}

TEST(MSSQLDriver, EmptyUserFailsAsWindowsAuthentication) {
  ODBC_REQUIRE_SCRATCH(scratch);
  TQZMSSQLDatabase db;
  // No user name is set, so PhysicalConnect raises before the base class connects. The path is
  // complete, which leaves the missing user as the reason for the failure.
  db.SetDatabasePath("127.0.0.1:" + std::to_string(ClosedPort()) + ":master");
  const std::string text = ErrorOf([&] { db.TestConnection(); });
  EXPECT_EQ(text, "Connection test error:\r\n" + std::string(SMSSQLWindowsAuthentication));
}

TEST(MSSQLDriver, ClosedLoopbackPortShowsTheDriversText) {
  ODBC_REQUIRE_FREETDS(scratch);
  TQZMSSQLDatabase db;
  db.SetDatabasePath("127.0.0.1:" + std::to_string(ClosedPort()) + ":master");
  db.SetUserName("sa");
  db.SetPassword("secret");
  // Bounds the wait at five seconds, should the connect not be refused at once.
  db.SetConnectionTimeout(5);
  const std::string text = ErrorOf([&] { db.TestConnection(); });
  // rfind with position 0 can match at the start alone, so this checks the prefix; the driver's
  // own text after it may vary.
  EXPECT_EQ(text.rfind("Connection test error:\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("[FreeTDS]"), std::string::npos) << text;
  // The password given above must not show up in the error text, even though it is part of what
  // the driver is given.
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

// The ODBC command's unprepared path (what a select holding a modify takes) on a real driver:
// the scratch SQLite data source, through a session that prepares nothing.
class TUnpreparedSession : public TQZODBCSession {
 public:
  using TQZODBCSession::TQZODBCSession;
  // Ignores type and text, so inserts take the unprepared path too, and no keyword is needed in
  // the select to reach it.
  bool PreparesText(TQZSQLCommandType, const std::string&) const override { return false; }
  // Any type but integers and texts (a DOUBLE column here): the subtype follows the column's
  // SQL type as the command hands it over.
  TQZSQLDataSubType ColumnSubType(SQLSMALLINT sqlType) const override {
    const bool plain = sqlType == SQL_INTEGER || sqlType == SQL_BIGINT || sqlType == SQL_VARCHAR ||
                       sqlType == SQL_WVARCHAR || sqlType == SQL_CHAR || sqlType == SQL_WCHAR;
    // Marks the DOUBLE column by exclusion, so the test does not rest on which floating-point SQL
    // type the driver reports for it.
    return plain ? TQZSQLDataSubType::sdtNone : TQZSQLDataSubType::sdtDecimal;
  }
};

// Sessions are made in two places, the main one in the constructor and further ones in NewSession.
// Both must create the unprepared kind, or a command could come from a session that prepares.
class TUnpreparedDatabase : public TQZODBCDatabase {
 public:
  TUnpreparedDatabase() { InitMainSession(std::make_unique<TUnpreparedSession>(*this)); }

 protected:
  std::unique_ptr<TQZDatabaseSession> NewSession() override {
    return std::make_unique<TUnpreparedSession>(*this);
  }
};

TEST(ODBCUnprepared, TextsSentWholeReadTheirRowsAndParameters) {
  ODBC_REQUIRE_SCRATCH(scratch);
  TUnpreparedDatabase db;
  db.SetDatabasePath(scratch->SQLiteDSN);
  TQZDatabaseSession* session = db.GetSession();
  // The scratch data source may still hold the table from an earlier run, so it is dropped before
  // being created.
  session->ExecSQL("DROP TABLE IF EXISTS unprepared");
  session->ExecSQL("CREATE TABLE unprepared (id INTEGER, name VARCHAR(20), amount DOUBLE)");
  std::unique_ptr<TQZCustomSqlCommand> ins = session->CreateCommand(sctModify);
  ins->PrepareSQL("INSERT INTO unprepared VALUES (:id, :name, 1.25)");
  // Confirms that the command really took the path under test; without it the rows below could
  // come from a prepared statement and prove nothing.
  EXPECT_TRUE(static_cast<TQZODBCCommand&>(*ins).Unprepared());
  // One command is executed three times with new values, so each run has to send the current
  // parameters and not those of the first.
  for (int64_t id : {1, 2, 3}) {
    ins->Params().ItemByName("id").DataType = dtInteger;
    ins->Params().ItemByName("id").Value = Variant(id);
    ins->Params().ItemByName("name").DataType = dtString;
    ins->Params().ItemByName("name").Value = Variant("n" + std::to_string(id));
    ins->Execute();
  }
  // Ends the insert command before the select is made on the same session.
  ins.reset();
  std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
  c->PrepareSQL("SELECT id, name, amount FROM unprepared WHERE id >= :low ORDER BY id");
  EXPECT_TRUE(static_cast<TQZODBCCommand&>(*c).Unprepared());
  // The order matters: two rows, then three, then none, all from one command. Rows or an
  // end-of-data state left over from the previous execution would show in the next result.
  const std::pair<int64_t, std::vector<std::string>> cases[] = {
      {2, {"2n2", "3n3"}}, {1, {"1n1", "2n2", "3n3"}}, {4, {}}};
  for (const auto& [low, expected] : cases) {
    c->Params().ItemByName("low").DataType = dtInteger;
    c->Params().ItemByName("low").Value = Variant(low);
    c->Execute();
    // An ASSERT, since the next check indexes the list.
    ASSERT_EQ(c->FieldDefs().size(), 3u);
    EXPECT_EQ(c->FieldDefs()[1].Name, "name");
    EXPECT_EQ(c->FieldDataSubType(0), TQZSQLDataSubType::sdtNone);
    EXPECT_EQ(c->FieldDataSubType(1), TQZSQLDataSubType::sdtNone);
    EXPECT_EQ(c->FieldDataSubType(2), TQZSQLDataSubType::sdtDecimal);
    // Index 3 lies past the three columns: the answer there is sdtNone, not an error.
    EXPECT_EQ(c->FieldDataSubType(3), TQZSQLDataSubType::sdtNone);
    std::vector<std::string> got;
    while (!c->Eof()) {
      int64_t id = 0;
      std::string name;
      ASSERT_TRUE(c->GetValueAsInteger(0, id));
      ASSERT_TRUE(c->GetValueAsString(1, name));
      // Joins both columns into one text, so id 2 with name "n2" gives "2n2" and a value taken
      // from the wrong row or column shows.
      got.push_back(std::to_string(id) + name);
      c->Next();
    }
    EXPECT_EQ(got, expected) << low;
  }
  // The command was created by the session, so it is destroyed before the session is given back.
  c.reset();
  db.ReleaseSession(session);
}

}  // namespace
}  // namespace qz
