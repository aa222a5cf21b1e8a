// The ODBC connector: the target it gives the driver manager (DSN, connection string with its
// file resolved, user and password as items of their own), the checked driver answers, and on
// real drivers of a scratch ODBC configuration (the SQLite3 ODBC driver, psqlODBC against the
// scratch PostgreSQL of scripts/test_servers.sh) connections, tables, columns, parameters,
// block and row-wise reads and a cancel from another thread.
#include "nodes/io/db/odbc/odbc_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "core/errors/exceptions.h"
#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"
#include "nodes/io/db/odbc/odbc_files.h"
#include "nodes/io/db/odbc/odbc_strings.h"
#include "nodes/io/db/testing/odbc_scratch.h"
#include "nodes/io/db/testing/pg_test_server.h"
#include "nodes/io/db/testing/test_databases.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

using testing::ErrorOf;

// Paths resolved inside a folder (the package's), as a connection node's storage does.
void ResolveIn(TQZODBCDatabase& db, const std::string& folder) {
  // The folder is captured by value, since the hook is called long after this function's argument
  // has gone. An absolute path passes through unchanged, and "data/x.db" becomes the folder, a
  // slash and "data/x.db". Returning true tells the database that the path could be resolved.
  db.Context().AbsolutePath = [folder](std::string_view path, std::string& absolute) {
    absolute = fs::path(path).is_absolute() ? std::string(path) : folder + "/" + std::string(path);
    return true;
  };
}

// Runs a select and gives one string per row, with the columns joined by "|" and a null written as
// "<null>", so several columns can be checked with one comparison, as in "2500|3123750|2499". The
// command is destroyed on return, so the caller may release the session straight after.
std::vector<std::string> Query(TQZDatabaseSession& session, const std::string& sql) {
  std::unique_ptr<TQZCustomSqlCommand> c = session.CreateCommand(sctSelect);
  // Parameter checking goes off before the text is prepared, because the texts sent here are plain
  // SQL. Commands that bind names such as :id or :low leave it on.
  c->SetParamCheck(false);
  c->PrepareSQL(sql);
  c->Execute();
  std::vector<std::string> rows;
  while (!c->Eof()) {
    std::string row;
    for (size_t i = 0; i < c->FieldDefs().size(); ++i) {
      std::string v;
      if (i) row += "|";
      // A false return means null, and then v is not read. This keeps a null apart from an empty
      // string, which adds nothing to the row.
      row += c->GetValueAsString(static_cast<int32_t>(i), v) ? v : "<null>";
    }
    rows.push_back(row);
    // Execute already stands on the first row, so a row is read before the cursor moves. Calling
    // Next first would lose row one.
    c->Next();
  }
  return rows;
}

TEST(ODBCDatabase, TargetsGivenToTheDriverManager) {
  ODBC_REQUIRE_SCRATCH(scratch);
  testing::TTempFolder package;
  // Path is what the user enters and Target is what the driver manager must get. A target that was
  // rewritten ends in ";", as the absolute path case shows, while a string left as given comes
  // back character for character, without one. That difference tells the two treatments apart even
  // where the file name stays the same.
  const struct {
    const char* Name;
    std::string Path;
    std::string Target;
  } cases[] = {
      {"registered DSN passes bare", scratch->SQLiteDSN, "DSN=" + scratch->SQLiteDSN + ";"},
      {"DSN with blanks around", "  " + scratch->SQLiteDSN + " ",
       "DSN=" + scratch->SQLiteDSN + ";"},
      {"relative Database resolved in place",
       "Driver={SQLite3 ODBC Driver};Database=data/x.db;Timeout=100",
       "Driver={SQLite3 ODBC Driver};Database=" + package.Path() + "/data/x.db;Timeout=100;"},
      {"absolute Database kept", "Driver={SQLite3 ODBC Driver};Database=/abs/x.db",
       "Driver={SQLite3 ODBC Driver};Database=/abs/x.db;"},
      {"unknown driver left as given", "Driver={No Such Driver};Database=x.db",
       "Driver={No Such Driver};Database=x.db"},
      {"no driver left as given", "Database=x.db;Foo=1", "Database=x.db;Foo=1"},
      {"share Dbq left alone", "Driver={Microsoft Access Driver (*.mdb)};Dbq=\\\\share\\x.mdb",
       "Driver={Microsoft Access Driver (*.mdb)};Dbq=\\\\share\\x.mdb"},
      {"server-based string without a file", "Driver={PostgreSQL Unicode};Server=h;Database=d",
       "Driver={PostgreSQL Unicode};Server=h;Database=d"},
  };
  for (const auto& c : cases) {
    TQZODBCDatabase db;
    ResolveIn(db, package.Path());
    db.SetDatabasePath(c.Path);
    EXPECT_EQ(db.DriverTarget(), c.Target) << c.Name;
    // The description carries the same resolved target, a DSN bare, a string quoted.
    const std::string server =
        c.Target.starts_with("DSN=") ? scratch->SQLiteDSN : '"' + c.Target + '"';
    EXPECT_EQ(db.GetConnectionString(), "ProviderName=ODBC;Server=" + server + ";UseUnicode=True;")
        << c.Name;
  }
  // A relative file without a package to resolve it in.
  TQZODBCDatabase db;
  // No hook is set on this database, so the relative file has nowhere to be resolved. Setting the
  // path is accepted without complaint, and the error comes only when the target is asked for.
  db.SetDatabasePath("Driver={SQLite3 ODBC Driver};Database=x.db");
  EXPECT_EQ(ErrorOf([&] { db.DriverTarget(); }), "Failed to get path to DB");
}

TEST(ODBCDatabase, UserAndPasswordAreItemsOfTheirOwn) {
  ODBC_REQUIRE_SCRATCH(scratch);
  // The values hold the characters that have a meaning in a connection string: ";" ends an item,
  // "}" closes a braced value, and blanks at the ends can be trimmed. Unbraced, "u;DSN=other"
  // would split in two and bring in a second DSN item.
  const struct {
    std::string User, Password;
  } cases[] = {
      {"u", "p"},
      {"u;DSN=other", "a;b}c\"d"},
      {"name with }", "{braced}"},
      {" lead", "trail "},
  };
  for (const auto& c : cases) {
    TQZODBCDatabase db;
    db.SetDatabasePath(scratch->SQLiteDSN);
    const std::string s = db.DriverConnectString(c.User, c.Password);
    TQZODBCStringBuilder b;
    b.Parse(s);
    // Asserted, not just expected: a string that splits into another number of items ends the test
    // here, before the three values are looked up and dereferenced below.
    ASSERT_EQ(b.Items().size(), 3u) << s;  // DSN, UID, PWD: nothing smuggled in
    EXPECT_EQ(ODBCUnbracedValue(*b.Value("DSN")), scratch->SQLiteDSN) << s;
    EXPECT_EQ(ODBCUnbracedValue(*b.Value("UID")), c.User) << s;
    EXPECT_EQ(ODBCUnbracedValue(*b.Value("PWD")), c.Password) << s;
  }
  TQZODBCDatabase db;
  db.SetDatabasePath(scratch->SQLiteDSN);
  // An empty user and password add no UID or PWD items at all. Items with empty values would be
  // something else, since a keyword in the connection string takes precedence over the same one
  // stored in the DSN.
  EXPECT_EQ(db.DriverConnectString("", ""), "DSN=" + scratch->SQLiteDSN + ";");
}

TEST(ODBCDatabase, DescriptionAndAnswersOfTheKind) {
  TQZODBCDatabase db;
  // Nothing connects in this test, so the driver need not exist. The description has ";"
  // separators of its own, so a connection string holding ";" and "=" must be quoted inside it,
  // while a bare DSN name needs no quotes.
  db.SetDatabasePath("Driver={X};Database=a;b");
  EXPECT_EQ(db.GetConnectionString(),
            "ProviderName=ODBC;Server=\"Driver={X};Database=a;b\";UseUnicode=True;");
  db.SetDatabasePath("MyDSN");
  EXPECT_EQ(db.GetConnectionString(), "ProviderName=ODBC;Server=MyDSN;UseUnicode=True;");
  EXPECT_EQ(db.GetDBMSCaption(), "ODBC");
  EXPECT_EQ(db.DatabasePathType(), dbpServerDropDown);
  EXPECT_EQ(db.ConnectionStringFormat(), "DSN | ODBC connection string");
  EXPECT_EQ(db.ObjectLeftQuote(), "\"");
  // Before any connection: transactions on, no schema, no parameter arrays.
  const TQZDatabaseFeatures f = db.GetDatabaseFeatures();
  EXPECT_TRUE(f.Contains(dfSupportTransactions));
  EXPECT_FALSE(f.Contains(dfSupportSchema));
  EXPECT_FALSE(f.Contains(dfSupportArrayBinding));
}

// A driver that answers the questions it knows.
struct TFakeDriver {
  // Each flag says whether the fake answers that question; a false one makes the call return
  // SQL_ERROR. The values below are what it answers with. By default schemas are reported (1),
  // catalogs are not (0) and transactions are (2).
  bool Name = true, Quote = true, Schema = true, Catalog = true, Txn = true;
  std::string NameText = "libfake.so", QuoteText = "`";
  uint32_t SchemaValue = 1, CatalogValue = 0;
  uint16_t TxnValue = 2;
  // The returned callable holds a pointer to this object, not a copy of it, so the fake must live
  // for as long as the callable is used. The tests call it while their fake is still in scope.
  TQZODBCInfoCall Call() const {
    return [this](SQLUSMALLINT info, void* buffer, SQLSMALLINT size,
                  SQLSMALLINT* length) -> SQLRETURN {
      auto text = [&](bool answers, const std::string& t) -> SQLRETURN {
        if (!answers) return SQL_ERROR;
        // The terminator is copied along with the text but left out of the reported length, as
        // SQLGetInfo does for character answers. "libfake.so" therefore writes 11 bytes and
        // reports 10. The size given by the caller caps the copy.
        std::memcpy(buffer, t.c_str(), std::min<size_t>(t.size() + 1, static_cast<size_t>(size)));
        *length = static_cast<SQLSMALLINT>(t.size());
        return SQL_SUCCESS;
      };
      switch (info) {
        case SQL_DRIVER_NAME:
          return text(Name, NameText);
        case SQL_IDENTIFIER_QUOTE_CHAR:
          return text(Quote, QuoteText);
        case SQL_SCHEMA_USAGE:
          if (!Schema) return SQL_ERROR;
          // Numeric answers are copied as raw bytes in the width ODBC gives the question: four
          // bytes for the two usage masks and two for the transaction capability. The length is
          // left untouched for them, so a caller can't rely on it here.
          std::memcpy(buffer, &SchemaValue, 4);
          return SQL_SUCCESS;
        case SQL_CATALOG_USAGE:
          if (!Catalog) return SQL_ERROR;
          std::memcpy(buffer, &CatalogValue, 4);
          return SQL_SUCCESS;
        case SQL_TXN_CAPABLE:
          if (!Txn) return SQL_ERROR;
          std::memcpy(buffer, &TxnValue, 2);
          return SQL_SUCCESS;
        // Other questions fail too. The "every answer" case expects an empty list of warnings, so
        // a further question left unanswered must not add a warning of its own.
        default:
          return SQL_ERROR;
      }
    };
  }
};

TEST(ODBCDatabase, DriverAnswersAreCheckedWithDefaults) {
  // One driver with the answers and warnings expected from it. The warnings are compared as a
  // whole list, so their order and number count as well as their text.
  struct TCase {
    const char* Name;
    TFakeDriver Driver;
    std::string DriverName, Quote;
    bool Schema, Catalog, Txn;
    std::vector<std::string> Warnings;
  };
  TFakeDriver all;
  TFakeDriver noQuote;
  noQuote.QuoteText = "";
  TFakeDriver blankQuote;
  // A blank is how ODBC drivers say that they have no quoted identifiers. It must lead to the same
  // result as an empty text: the double quote as a fallback, and one warning that names the
  // driver.
  blankQuote.QuoteText = " ";
  TFakeDriver silent;
  // Silence is not the same as a zero. With no answer, transactions are taken as supported and a
  // warning is given for each question; with a zero answer, as in the zeros driver, transactions
  // are off and nothing is warned about.
  silent.Name = silent.Quote = silent.Schema = silent.Catalog = silent.Txn = false;
  TFakeDriver zeros;
  zeros.SchemaValue = 0;
  zeros.TxnValue = 0;
  const TCase cases[] = {
      {"every answer", all, "libfake.so", "`", true, false, true, {}},
      {"no quote character",
       noQuote,
       "libfake.so",
       "\"",
       true,
       false,
       true,
       {"Data source does not support quoted identifiers, \"libfake.so\" driver"}},
      {"blank quote character",
       blankQuote,
       "libfake.so",
       "\"",
       true,
       false,
       true,
       {"Data source does not support quoted identifiers, \"libfake.so\" driver"}},
      {"zero answers", zeros, "libfake.so", "`", false, false, false, {}},
      {"nothing answered",
       silent,
       "",
       "\"",
       false,
       false,
       true,
       {"ODBC driver \"\" does not answer SQL_DRIVER_NAME; the default is used",
        "ODBC driver \"\" does not answer SQL_IDENTIFIER_QUOTE_CHAR; the default is used",
        "ODBC driver \"\" does not answer SQL_SCHEMA_USAGE; the default is used",
        "ODBC driver \"\" does not answer SQL_CATALOG_USAGE; the default is used",
        "ODBC driver \"\" does not answer SQL_TXN_CAPABLE; the default is used"}},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> warnings;
    const TQZODBCDriverAnswers a = ODBCInterpretDriver(c.Driver.Call(), warnings);
    EXPECT_EQ(a.DriverName, c.DriverName) << c.Name;
    EXPECT_EQ(a.Quote, c.Quote) << c.Name;
    EXPECT_EQ(a.SchemaUsage, c.Schema) << c.Name;
    EXPECT_EQ(a.CatalogUsage, c.Catalog) << c.Name;
    EXPECT_EQ(a.Transactions, c.Txn) << c.Name;
    EXPECT_EQ(warnings, c.Warnings) << c.Name;
  }
}

TEST(ODBCDatabase, FieldTypesOfSQLTypes) {
  const struct {
    // Precision and scale decide only for some types. A SQL_NUMERIC of 9 digits and scale 0 goes
    // to ftInteger, as 999,999,999 fits in 32 bits, while a SQL_DECIMAL of 10 digits with scale 2
    // goes to ftFMTBcd. Type code 16 depends on the driver's name: boolean for "libodbcHDB.so",
    // unknown for "other". A code with no mapping gives ftUnknown, not an error.
    SQLSMALLINT Type;
    int32_t Precision, Scale;
    const char* Driver;
    TFieldType Field;
  } cases[] = {
      {SQL_VARCHAR, 0, 0, "", ftString},
      {SQL_NUMERIC, 9, 0, "", ftInteger},
      {SQL_DECIMAL, 10, 2, "", ftFMTBcd},
      {SQL_REAL, 0, 0, "", ftSingle},
      {SQL_TYPE_TIMESTAMP, 0, 0, "", ftDateTime},
      {16, 0, 0, "libodbcHDB.so", ftBoolean},
      {16, 0, 0, "other", ftUnknown},
      {SQL_LONGVARCHAR, 0, 0, "", ftMemo},
      {SQL_WLONGVARCHAR, 0, 0, "", ftWideMemo},
      {SQL_GUID, 0, 0, "", ftGuid},
      {-150, 0, 0, "", ftBlob},
      {SQL_TINYINT, 0, 0, "", ftByte},
      {SQL_BIT, 0, 0, "", ftBoolean},
      {1234, 0, 0, "", ftUnknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ODBCFieldType(c.Type, c.Precision, c.Scale, c.Driver), c.Field) << c.Type;
}

TEST(ODBCDrivers, ScratchConfigurationIsListed) {
  ODBC_REQUIRE_SCRATCH(scratch);
  const std::vector<std::string> drivers = InstalledODBCDrivers();
  // Searched for, not compared as a whole list, so that further drivers in the configuration don't
  // break the test.
  EXPECT_NE(std::find(drivers.begin(), drivers.end(), "SQLite3 ODBC Driver"), drivers.end());
  EXPECT_NE(std::find(drivers.begin(), drivers.end(), "MDBTools"), drivers.end());
  // The candidates are in order of preference, and the first one that is installed wins. A missing
  // first name is passed over here, and below MDBTools wins because it comes first. When none is
  // installed the result is an empty string.
  EXPECT_EQ(FindInstalledODBCDriver({"No Such Driver", "SQLite3 ODBC Driver"}),
            "SQLite3 ODBC Driver");
  EXPECT_EQ(FindInstalledODBCDriver({"MDBTools", "SQLite3 ODBC Driver"}), "MDBTools");
  EXPECT_EQ(FindInstalledODBCDriver({"No Such Driver"}), "");
  const std::vector<std::string> names = ODBCDataSourceNames();
  EXPECT_NE(std::find(names.begin(), names.end(), scratch->SQLiteDSN), names.end());
}

class ODBCSQLiteTest : public ::testing::Test {
 protected:
  // Makes a database whose relative files land in the fixture's own folder. GoogleTest builds a
  // new fixture for each test, so a file such as "names.db" starts out empty and its tables can be
  // created without a drop first. The DSN points at a file outside this folder, so tests that use
  // it drop their tables beforehand.
  std::unique_ptr<TQZODBCDatabase> NewDatabase(const std::string& path) {
    auto db = std::make_unique<TQZODBCDatabase>();
    ResolveIn(*db, fPackage.Path());
    db->SetDatabasePath(path);
    return db;
  }
  testing::TTempFolder fPackage;
};

TEST_F(ODBCSQLiteTest, DSNConnectsAndReadsTablesRowsAndColumns) {
  ODBC_REQUIRE_SCRATCH(scratch);
  auto db = NewDatabase(scratch->SQLiteDSN);
  db->TestConnection();
  TQZDatabaseSession* session = db->GetSession();
  session->ExecSQL("DROP TABLE IF EXISTS people");
  session->ExecSQL("CREATE TABLE people (id INTEGER, name VARCHAR(20), score DOUBLE, note TEXT)");
  std::unique_ptr<TQZCustomSqlCommand> ins = session->CreateCommand(sctModify);
  ins->PrepareSQL("INSERT INTO people VALUES (:id, :name, :score, :note)");
  const struct {
    int64_t Id;
    const char* Name;
    double Score;
    const char* Note;
  } rows[] = {{1, "Anna", 1.5, "first"}, {2, "Борис", -2.25, nullptr}, {3, "a;b}c", 0, "x"}};
  // One prepared insert is run three times with new values. The null note still gets its data type
  // set, so the parameter has a type even where its value, an empty Variant, carries none.
  for (const auto& r : rows) {
    ins->Params().ItemByName("id").DataType = dtInteger;
    ins->Params().ItemByName("id").Value = Variant(r.Id);
    ins->Params().ItemByName("name").DataType = dtString;
    ins->Params().ItemByName("name").Value = Variant(std::string(r.Name));
    ins->Params().ItemByName("score").DataType = dtFloat;
    ins->Params().ItemByName("score").Value = Variant(r.Score);
    ins->Params().ItemByName("note").DataType = dtString;
    ins->Params().ItemByName("note").Value = r.Note ? Variant(std::string(r.Note)) : Variant();
    ins->Execute();
  }
  // The insert's command ends here, before the selects read the table back through the same
  // session.
  ins.reset();
  // Short columns: a block cursor.
  {
    std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
    c->SetFetchRows(2);  // blocks of two rows: the third comes with a second fetch
    c->PrepareSQL("SELECT id, name, score FROM people ORDER BY id");
    c->Execute();
    // The cast reaches the ODBC command's own members; it holds because a session of
    // TQZODBCDatabase creates commands of that class. It is checked after Execute and with short
    // columns only, as the note column below turns block reading off.
    EXPECT_TRUE(static_cast<TQZODBCCommand&>(*c).BlockCursor());
    std::vector<std::string> got;
    while (!c->Eof()) {
      int64_t id = 0;
      std::string name;
      double score = 0;
      ASSERT_TRUE(c->GetValueAsInteger(0, id));
      ASSERT_TRUE(c->GetValueAsString(1, name));
      ASSERT_TRUE(c->GetValueAsFloat(2, score));
      // std::to_string writes a double with six decimals, so 1.5 becomes "1.500000". The scores
      // 1.5, -2.25 and 0 are exact in binary, so the comparison of texts does not depend on
      // rounding.
      got.push_back(std::to_string(id) + name + std::to_string(score));
      c->Next();
    }
    EXPECT_EQ(got,
              (std::vector<std::string>{"1Anna1.500000", "2Борис-2.250000", "3a;b}c0.000000"}));
  }
  // A long column: row by row.
  {
    std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
    c->PrepareSQL("SELECT id, note FROM people ORDER BY id");
    c->Execute();
    EXPECT_FALSE(static_cast<TQZODBCCommand&>(*c).BlockCursor());
    // Being read row by row does not change the type the column reports: the long text is still a
    // string column.
    EXPECT_EQ(c->FieldDefs()[1].DataType, dtString);
    std::vector<std::string> notes;
    while (!c->Eof()) {
      std::string note;
      notes.push_back(c->GetValueAsString(1, note) ? note : "<null>");
      c->Next();
    }
    EXPECT_EQ(notes, (std::vector<std::string>{"first", "<null>", "x"}));
  }
  const std::vector<std::string> tables = session->GetTableNames();
  EXPECT_NE(std::find(tables.begin(), tables.end(), "people"), tables.end());
  const std::vector<TQZSQLFieldDefRec> defs = session->GetFieldDefs("people");
  ASSERT_EQ(defs.size(), 4u);
  EXPECT_EQ(defs[0].Name, "id");
  EXPECT_EQ(defs[0].DataType, dtInteger);
  EXPECT_EQ(defs[1].DataType, dtString);
  EXPECT_EQ(defs[2].DataType, dtFloat);
  // The SQLite driver reports neither schema nor catalog usage.
  EXPECT_EQ(ErrorOf([&] { session->GetFieldDefs("a.b.people"); }),
            "Redundant number of \".\" delimiters in \"a.b.people\" table name");
  EXPECT_EQ(db->ObjectLeftQuote(), "\"");
  db->ReleaseSession(session);
}

TEST_F(ODBCSQLiteTest, DSNLessStringWithARelativeDatabase) {
  ODBC_REQUIRE_SCRATCH(scratch);
  auto db = NewDatabase("Driver={SQLite3 ODBC Driver};Database=sub.db");
  TQZDatabaseSession* session = db->GetSession();
  // SQLite can put off making the file until something is written, so a table is created here
  // instead of only opening the connection.
  session->ExecSQL("CREATE TABLE t (a INTEGER)");
  db->ReleaseSession(session);
  // The file was made in the package's folder, not in the working folder.
  EXPECT_TRUE(fs::exists(fPackage.Path() + "/sub.db"));
  EXPECT_FALSE(fs::exists("sub.db"));
}

TEST_F(ODBCSQLiteTest, UnknownDriverFailsWithTheDriverManagersText) {
  ODBC_REQUIRE_SCRATCH(scratch);
  auto db = NewDatabase("Driver={No Such Driver};Database=x.db");
  const std::string text = ErrorOf([&] { db->TestConnection(); });
  // Searching backwards from position 0 can match only at the start, so this checks the prefix.
  // The driver manager's part is looked for anywhere in the text, as other details may stand
  // around it.
  EXPECT_EQ(text.rfind("Connection test error:\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("[unixODBC][Driver Manager]Can't open lib 'No Such Driver'"),
            std::string::npos)
      << text;
}

TEST_F(ODBCSQLiteTest, ALongQueryCancelledFromAnotherThreadEndsAsCancellation) {
  ODBC_REQUIRE_SCRATCH(scratch);
  auto db = NewDatabase("Driver={SQLite3 ODBC Driver};Database=cancel.db");
  TQZDatabaseSession* session = db->GetSession();
  std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
  c->SetParamCheck(false);
  // The count needs all two billion rows before it can give its single one, so Execute itself
  // blocks for far longer than the canceller's 300 ms. A query that yielded rows early could
  // return from Execute before the cancel came.
  c->PrepareSQL(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000000000) "
      "SELECT count(*) FROM n");
  // The thread uses the command through a reference, so it must be joined before the command is
  // reset. The wait gives Execute time to get into the driver before Cancel is called.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c->Cancel();
  });
  // Expected, not asserted: a failed assertion would leave the function before the join, and
  // destroying a std::thread that is still joinable ends the whole program.
  EXPECT_THROW(c->Execute(), EAbort);
  canceller.join();
  // The cancel ends the statement only; the session goes on working with a new command.
  EXPECT_EQ(Query(*session, "SELECT 7"), (std::vector<std::string>{"7"}));
  c.reset();
  db->ReleaseSession(session);
}

class ODBCPostgreSQLTest : public ::testing::Test {
 protected:
  static std::string Target(const testing::TPGTestServer& s) {
    // The user and password are not part of this string, as the tests set them on the database.
    // There is no ";" at the end either, so a test can append an option such as ";BoolsAsChar=0".
    return "Driver={PostgreSQL Unicode};Server=" + s.Host + ";Port=" + std::to_string(s.Port) +
           ";Database=" + s.Database + ";SSLmode=disable";
  }
};

// A column's value as a variant of the column's data type (a boolean one as the driver gives
// it with BoolsAsChar off: SQL_BIT); a null column gives a null and false.
TEST_F(ODBCPostgreSQLTest, ValuesArriveAsVariantsOfTheirDataTypes) {
  ODBC_REQUIRE_SCRATCH(scratch);
  PG_REQUIRE_SERVER(s);
  TQZODBCDatabase db;
  db.SetDatabasePath(Target(*s) + ";BoolsAsChar=0");
  db.SetUserName(s->User);
  db.SetPassword(s->Password);
  TQZDatabaseSession* session = db.GetSession();
  std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
  c->SetParamCheck(false);
  // Each value tests an edge: 9000000000 does not fit in 32 bits, the doubled quote must arrive as
  // one, and 29 February 2024 is day 45351 counted from 30 December 1899. The "::" casts hold
  // colons, which is why parameter checking is off.
  c->PrepareSQL(
      "SELECT 9000000000::int8, 1.5::float8, true, 'x''y'::varchar(10), date '2024-02-29', "
      "NULL::int4");
  c->Execute();
  testing::ExpectRowVariants(
      *c, {Variant(int64_t{9000000000}), Variant(1.5), Variant(true), Variant(std::string("x'y")),
           Variant::Date(45351), Variant::Null()});
  c.reset();
  db.ReleaseSession(session);
}

TEST_F(ODBCPostgreSQLTest, LongVarcharTextArrivesAsStrings) {
  ODBC_REQUIRE_SCRATCH(scratch);
  PG_REQUIRE_SERVER(s);
  TQZODBCDatabase db;
  db.SetDatabasePath(Target(*s));
  db.SetUserName(s->User);
  db.SetPassword(s->Password);
  TQZDatabaseSession* session = db.GetSession();
  session->ExecSQL("DROP TABLE IF EXISTS odbc_texts");
  session->ExecSQL("CREATE TABLE odbc_texts (id integer, body text)");
  // Lengths are compared in bytes. The first text has 10 characters and then 10,000 more, giving
  // 10010; the second is one Cyrillic letter, which takes two bytes in UTF-8. The long one checks
  // that a text of more than ten thousand bytes arrives whole.
  session->ExecSQL(
      "INSERT INTO odbc_texts VALUES (1, 'long text ' || repeat('x', 10000)), (2, 'Ж')");
  std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
  c->PrepareSQL("SELECT id, body FROM odbc_texts ORDER BY id");
  c->Execute();
  EXPECT_EQ(c->FieldDefs()[1].DataType, dtString);
  std::vector<size_t> lengths;
  std::string last;
  while (!c->Eof()) {
    // The same string is reused for each row, so the two-byte text after the long one also shows
    // that nothing of the earlier value is left behind.
    ASSERT_TRUE(c->GetValueAsString(1, last));
    lengths.push_back(last.size());
    c->Next();
  }
  EXPECT_EQ(lengths, (std::vector<size_t>{10010, 2}));
  EXPECT_EQ(last, "Ж");
  c.reset();
  // The name carries its schema, and the lookup accepts it because this driver reports schema
  // usage. The feature checked below is absent until a driver has answered.
  const std::vector<TQZSQLFieldDefRec> defs = session->GetFieldDefs("public.odbc_texts");
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[1].DataType, dtString);
  EXPECT_TRUE(db.GetDatabaseFeatures().Contains(dfSupportSchema));
  session->ExecSQL("DROP TABLE odbc_texts");
  db.ReleaseSession(session);
}

TEST_F(ODBCPostgreSQLTest, ALostConnectionIsOpenedAgainOnlyOutsideATransaction) {
  ODBC_REQUIRE_SCRATCH(scratch);
  PG_REQUIRE_SERVER(s);
  TQZODBCDatabase db;
  db.SetDatabasePath(Target(*s));
  db.SetUserName(s->User);
  db.SetPassword(s->Password);
  TQZDatabaseSession* session = db.GetSession();
  // A second session is needed because the first one's server process is to be ended. It ends that
  // process, watches it go and reads the table from outside the first session's transactions.
  TQZDatabaseSession* other = db.GetSession();
  auto query = [](TQZDatabaseSession& on, const std::string& sql) {
    std::unique_ptr<TQZCustomSqlCommand> c = on.CreateCommand(sctSelect);
    c->SetParamCheck(false);
    c->PrepareSQL(sql);
    c->Execute();
    std::vector<std::string> rows;
    for (std::string v; !c->Eof(); c->Next())
      rows.push_back(c->GetValueAsString(0, v) ? v : "NULL");
    return rows;
  };
  other->ExecSQL("DROP TABLE IF EXISTS odbc_lost_rows");
  other->ExecSQL("CREATE TABLE odbc_lost_rows (n integer)");
  // Ends the server's side of the session's connection and waits until it is gone.
  auto kill = [&] {
    // The process number is asked for anew at each call, since the session may have moved to
    // another connection since the last one.
    const std::vector<std::string> pid = query(*session, "SELECT pg_backend_pid()");
    ASSERT_EQ(pid.size(), 1u);
    query(*other, "SELECT pg_terminate_backend(" + pid[0] + ")");
    // pg_terminate_backend only sends a signal, so the process may live on for a moment and still
    // accept the next insert. The loop looks up to 500 times with 10 ms between, about five
    // seconds, until the process is no longer listed.
    for (int i = 0; i < 500 && query(*other, "SELECT count(*) FROM pg_stat_activity WHERE pid = " +
                                                 pid[0]) != std::vector<std::string>{"0"};
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  // Returns the error text of the insert, or kNoError when it worked, so one helper serves for
  // statements that must succeed and for those that must fail.
  auto insert = [&](int n) {
    return ErrorOf(
        [&] { session->ExecSQL("INSERT INTO odbc_lost_rows VALUES (" + std::to_string(n) + ")"); });
  };
  // The statement the loss interrupts fails and is not run again; outside a transaction the
  // next one runs on a new connection, inside one every statement fails until it ends.
  // (psqlODBC sees the closed connection before a statement is sent: nothing is interrupted,
  // and the first statement after the loss runs on a new connection.)
  kill();
  // The result is left unchecked on purpose: whether this insert fails depends on when the driver
  // notices the closed connection. For the same reason the final query looks only at rows above 1.
  insert(1);
  EXPECT_EQ(insert(2), testing::kNoError);
  session->StartTransaction();
  EXPECT_EQ(insert(3), testing::kNoError);
  kill();
  // Both inserts must fail. A quiet reconnect here would run them outside the transaction, and
  // rows 4 and 5 would stay although row 3 was lost with the old connection.
  EXPECT_NE(insert(4), testing::kNoError);
  EXPECT_NE(insert(5), testing::kNoError);
  // Commit must report the loss, as the caller would otherwise believe that row 3 was stored. It
  // still ends the transaction, so insert 6 runs on a new connection.
  EXPECT_EQ(ErrorOf([&] { session->Commit(); }),
            "[08S01] The connection was lost: the transaction was not committed");
  EXPECT_EQ(insert(6), testing::kNoError);
  session->StartTransaction();
  EXPECT_EQ(insert(7), testing::kNoError);
  kill();
  EXPECT_NE(insert(8), testing::kNoError);
  // Rollback succeeds where Commit fails: the server drops an open transaction when its connection
  // ends, so what the caller asked for has already happened.
  EXPECT_EQ(ErrorOf([&] { session->Rollback(); }), testing::kNoError);
  EXPECT_EQ(insert(9), testing::kNoError);
  // Rows 3 and 7 went with their transactions and 4, 5 and 8 were refused, which leaves 2, 6 and
  // 9. A statement that had been run again behind the caller's back would show up here as an extra
  // row.
  EXPECT_EQ(query(*other, "SELECT n FROM odbc_lost_rows WHERE n > 1 ORDER BY n"),
            (std::vector<std::string>{"2", "6", "9"}));
  other->ExecSQL("DROP TABLE odbc_lost_rows");
  db.ReleaseSession(session);
  db.ReleaseSession(other);
}

TEST_F(ODBCPostgreSQLTest, APasswordHoldingSeparatorsRoundTrips) {
  ODBC_REQUIRE_SCRATCH(scratch);
  PG_REQUIRE_SERVER(s);
  const std::string password = "a;b}c\"d{e";
  {
    TQZODBCDatabase admin;
    admin.SetDatabasePath(Target(*s));
    admin.SetUserName(s->User);
    admin.SetPassword(s->Password);
    TQZDatabaseSession* session = admin.GetSession();
    // Roles belong to the whole server and this one is not dropped at the end, so it is dropped
    // first to let the test run again.
    session->ExecSQL("DROP ROLE IF EXISTS odbc_sep_user", true);
    session->ExecSQL("CREATE ROLE odbc_sep_user LOGIN PASSWORD 'a;b}c\"d{e'");
    admin.ReleaseSession(session);
  }
  TQZODBCDatabase db;
  db.SetDatabasePath(Target(*s));
  db.SetUserName("odbc_sep_user");
  db.SetPassword(password);
  TQZDatabaseSession* session = db.GetSession();
  EXPECT_EQ(Query(*session, "SELECT current_user"), (std::vector<std::string>{"odbc_sep_user"}));
  db.ReleaseSession(session);
  TQZODBCDatabase wrong;
  wrong.SetDatabasePath(Target(*s));
  wrong.SetUserName("odbc_sep_user");
  // "a" is what would be left of the password if it were cut at its first ";". Its refusal also
  // shows that the server does check passwords, without which the login above would prove nothing.
  wrong.SetPassword("a");
  EXPECT_NE(ErrorOf([&] { wrong.TestConnection(); }).find("Connection test error"),
            std::string::npos);
}

TEST_F(ODBCPostgreSQLTest, ALongQueryCancelledFromAnotherThreadEndsAsCancellation) {
  ODBC_REQUIRE_SCRATCH(scratch);
  PG_REQUIRE_SERVER(s);
  TQZODBCDatabase db;
  db.SetDatabasePath(Target(*s));
  db.SetUserName(s->User);
  db.SetPassword(s->Password);
  TQZDatabaseSession* session = db.GetSession();
  std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
  c->SetParamCheck(false);
  c->PrepareSQL("SELECT pg_sleep(30)");
  const auto start = std::chrono::steady_clock::now();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c->Cancel();
  });
  // As with SQLite, an assertion that left the function here would destroy a thread that has not
  // been joined.
  EXPECT_THROW(c->Execute(), EAbort);
  canceller.join();
  // The limit lies below the 30 seconds of the sleep, so it holds only if the cancel cut the query
  // short, not if the sleep ran out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(Query(*session, "SELECT 1"), (std::vector<std::string>{"1"}));
  c.reset();
  db.ReleaseSession(session);
}

// 2,500 rows in batches of 1,000: two full batches and the rest sent by Flush, the values
// (a null, a text holding separators and a non-ASCII letter) as written.
void CheckBatches(TQZDatabaseSession& session, bool arraysExpected) {
  session.ExecSQL("DROP TABLE IF EXISTS odbc_batch");
  session.ExecSQL("CREATE TABLE odbc_batch (i bigint, f double precision, t varchar(20))");
  session.StartTransaction();
  std::unique_ptr<TQZCustomSqlCommand> m = session.CreateCommand(sctModify);
  m->PrepareSQL("INSERT INTO odbc_batch VALUES (:i, :f, :t)");
  // The types are set once, before the first row, and the loop changes only the values. Row 7's
  // null therefore still goes out as a float parameter.
  m->Params().ItemByName("i").DataType = dtInteger;
  m->Params().ItemByName("f").DataType = dtFloat;
  m->Params().ItemByName("t").DataType = dtString;
  m->SetBatchSize(1000);
  std::vector<int32_t> sent;
  // Called before each batch goes out with its number of rows. The list is captured by reference,
  // and the command is reset before the function ends, so the callback does not outlast it.
  m->OnBeforeSend = [&](int32_t rows) { sent.push_back(rows); };
  for (int64_t r = 0; r < 2500; ++r) {
    m->Params()[0].Value = Variant(r);
    m->Params()[1].Value = r == 7 ? Variant() : Variant(static_cast<double>(r) / 4);
    m->Params()[2].Value = Variant(r == 9 ? std::string("a;b}Ж") : "r" + std::to_string(r));
    // With a batch size of 1,000, Execute mostly just collects the row. Rows 0 to 999 go out as
    // the first batch and 1000 to 1999 as the second, and the last 500 stay behind until Flush.
    m->Execute();
  }
  m->Flush();
  // Tells how the last batch was sent: 500 rows in one parameter array, or 0 when the driver takes
  // no arrays. The batches reported to the callback are the same in both cases, so this is the
  // check that tells them apart.
  EXPECT_EQ(static_cast<TQZODBCCommand&>(*m).LastArrayRows(), arraysExpected ? 500u : 0u);
  m.reset();
  session.Commit();
  EXPECT_EQ(sent, (std::vector<int32_t>{1000, 1000, 500}));
  // The sum of 0 to 2499 is 2499 * 2500 / 2 = 3123750, so a lost or doubled row would show.
  // count(f) skips the null of row 7 and gives 2499. Further down, 2499 / 4 = 624.75 is exact in
  // binary.
  EXPECT_EQ(Query(session, "SELECT count(*), sum(i), count(f) FROM odbc_batch"),
            (std::vector<std::string>{"2500|3123750|2499"}));
  EXPECT_EQ(Query(session, "SELECT t FROM odbc_batch WHERE i = 9"),
            (std::vector<std::string>{"a;b}Ж"}));
  EXPECT_EQ(Query(session, "SELECT f FROM odbc_batch WHERE i = 2499"),
            (std::vector<std::string>{"624.75"}));
  session.ExecSQL("DROP TABLE odbc_batch");
}

TEST_F(ODBCPostgreSQLTest, BatchesGoAsParameterArrays) {
  ODBC_REQUIRE_SCRATCH(scratch);
  PG_REQUIRE_SERVER(s);
  TQZODBCDatabase db;
  db.SetDatabasePath(Target(*s));
  db.SetUserName(s->User);
  db.SetPassword(s->Password);
  TQZDatabaseSession* session = db.GetSession();
  // Asserted first, because the helper is told to expect arrays. Without the feature its check of
  // the array rows would fail for a less obvious reason.
  ASSERT_TRUE(db.GetDatabaseFeatures().Contains(dfSupportArrayBinding));
  CheckBatches(*session, true);
  db.ReleaseSession(session);
}

TEST_F(ODBCSQLiteTest, BatchesOfTheSQLiteDriver) {
  ODBC_REQUIRE_SCRATCH(scratch);
  auto db = NewDatabase("Driver={SQLite3 ODBC Driver};Database=batch.db");
  TQZDatabaseSession* session = db->GetSession();
  // The expectation comes from what the driver reports, so the test holds whether or not the
  // SQLite driver takes parameter arrays.
  CheckBatches(*session, db->GetDatabaseFeatures().Contains(dfSupportArrayBinding));
  db->ReleaseSession(session);
}

// A table name's parts as the lookup of its columns sends them, and a listed name as SQL text
// reads it.
TEST(ODBCDatabase, NamesNormalisedEscapedAndListed) {
  TQZODBCDriverAnswers lower;
  lower.IdentifierCase = SQL_IC_LOWER;
  lower.SearchEscape = "\\";
  TQZODBCDriverAnswers upper;
  upper.IdentifierCase = SQL_IC_UPPER;
  upper.Quote = "`";
  TQZODBCDriverAnswers mixed;
  // An unquoted part is folded to the driver's case only when Fold is set. A quoted one loses its
  // quotes, its doubled quotes become single, and its case stays. The quote character is the
  // driver's own: with a backquote, "x" in double quotes counts as unquoted and is folded with its
  // quotes to "X". A lone quote has no partner and is left as it is.
  const struct {
    const char* Part;
    const TQZODBCDriverAnswers& Answers;
    bool Fold;
    const char* Normalised;
  } parts[] = {
      {"People", lower, true, "people"}, {"People", lower, false, "People"},
      {"People", upper, true, "PEOPLE"}, {"People", mixed, true, "People"},
      {"\"MixT\"", lower, true, "MixT"}, {"\"a\"\"b\"", lower, false, "a\"b"},
      {"`x y`", upper, true, "x y"},     {"\"x\"", upper, true, "\"X\""},
      {"\"", lower, true, "\""},
  };
  for (const auto& c : parts)
    EXPECT_EQ(ODBCNormalizedPart(c.Part, c.Answers, c.Fold), c.Normalised) << c.Part;
  // Catalog functions read "_" and "%" as wildcards, so a name must be escaped to match only
  // itself, and the escape character must be escaped too. A driver that gives no escape character
  // gets the name unchanged.
  const std::pair<const char*, const char*> patterns[] = {
      {"a_b", "a\\_b"}, {"100%", "100\\%"}, {"a\\b", "a\\\\b"}, {"plain", "plain"}};
  for (const auto& [name, pattern] : patterns) {
    EXPECT_EQ(ODBCExactPattern(name, "\\"), pattern) << name;
    EXPECT_EQ(ODBCExactPattern(name, ""), name) << name;
  }
  // A name is quoted when SQL text would not read it back as it is. "MixT" needs quotes where the
  // driver folds to lower case but not where case is kept; a blank, a quote inside or a leading
  // digit needs them everywhere. Quotes within the name are doubled.
  const struct {
    const char* Name;
    const TQZODBCDriverAnswers& Answers;
    const char* Listed;
  } listed[] = {
      {"people", lower, "people"},   {"MixT", lower, "\"MixT\""},
      {"MixT", mixed, "MixT"},       {"PEOPLE", upper, "PEOPLE"},
      {"people", upper, "`people`"}, {"my table", mixed, "\"my table\""},
      {"a\"b", mixed, "\"a\"\"b\""}, {"1st", mixed, "\"1st\""},
  };
  for (const auto& c : listed) EXPECT_EQ(ODBCListedName(c.Name, c.Answers), c.Listed) << c.Name;
}

// The columns of exactly the table named: "_" is no wildcard; a quoted name looked up as written
// finds nothing and is looked up once more unquoted when QuotedObjectNames is off.
TEST_F(ODBCSQLiteTest, ColumnsOfTheNamedTableOnlyAndTheNormalisedRetry) {
  ODBC_REQUIRE_SCRATCH(scratch);
  auto db = NewDatabase("Driver={SQLite3 ODBC Driver};Database=names.db");
  TQZDatabaseSession* session = db->GetSession();
  session->ExecSQL("CREATE TABLE a_b (x1 INTEGER)");
  // As a pattern, a_b also matches aXb. If the underscore were not escaped, the lookup of a_b
  // would bring back y1 as well as x1.
  session->ExecSQL("CREATE TABLE aXb (y1 INTEGER)");
  session->ExecSQL("CREATE TABLE \"my table\" (z INTEGER)");
  auto names = [&](const std::string& table) {
    std::vector<std::string> out;
    for (const TQZSQLFieldDefRec& d : session->GetFieldDefs(table)) out.push_back(d.Name);
    return out;
  };
  for (bool quoted : {true, false}) {
    db->SetQuotedObjectNames(quoted);
    EXPECT_EQ(names("a_b"), std::vector<std::string>{"x1"}) << quoted;
    EXPECT_EQ(names("\"my table\""), std::vector<std::string>{"z"}) << quoted;
    EXPECT_EQ(names("my table"), std::vector<std::string>{"z"}) << quoted;
    // A table that does not exist gives an empty list, not an exception, with either setting.
    EXPECT_TRUE(names("\"no such\"").empty()) << quoted;
  }
  const std::vector<std::string> tables = session->GetTableNames();
  EXPECT_NE(std::find(tables.begin(), tables.end(), "\"my table\""), tables.end());
  db->ReleaseSession(session);
}

// psqlODBC folds unquoted names to lower case: with QuotedObjectNames off a name as written
// that finds nothing is looked up folded; on, it is looked up as written (SQL text quotes it).
TEST_F(ODBCPostgreSQLTest, NamesFoldedAsTheServerFoldsThem) {
  ODBC_REQUIRE_SCRATCH(scratch);
  PG_REQUIRE_SERVER(s);
  TQZODBCDatabase db;
  db.SetDatabasePath(Target(*s));
  db.SetUserName(s->User);
  db.SetPassword(s->Password);
  TQZDatabaseSession* session = db.GetSession();
  session->ExecSQL("DROP TABLE IF EXISTS odbc_people, \"odbc_MixT\", odbcXpeople");
  // PostgreSQL folds these unquoted names, so the tables are really odbc_people and odbcxpeople.
  // The second is there because "_" as a wildcard would match its "x". Only the quoted odbc_MixT
  // keeps its capitals.
  session->ExecSQL("CREATE TABLE Odbc_People (p integer)");
  session->ExecSQL("CREATE TABLE odbcXpeople (q integer)");
  session->ExecSQL("CREATE TABLE \"odbc_MixT\" (m integer)");
  auto names = [&](const std::string& table) {
    std::vector<std::string> out;
    for (const TQZSQLFieldDefRec& d : session->GetFieldDefs(table)) out.push_back(d.Name);
    return out;
  };
  db.SetQuotedObjectNames(false);
  EXPECT_EQ(names("Odbc_People"), std::vector<std::string>{"p"});
  EXPECT_EQ(names("public.ODBC_PEOPLE"), std::vector<std::string>{"p"});
  EXPECT_EQ(names("odbc_MixT"), std::vector<std::string>{"m"});
  EXPECT_EQ(names("\"odbc_MixT\""), std::vector<std::string>{"m"});
  // Folding goes one way: odbc_mixt is lower case already, and nothing turns it back into
  // odbc_MixT, so the lookup finds no table.
  EXPECT_TRUE(names("odbc_mixt").empty());
  db.SetQuotedObjectNames(true);
  // With the setting on there is no second lookup in lower case, so a spelling that differs from
  // the stored name finds nothing.
  EXPECT_TRUE(names("Odbc_People").empty());
  EXPECT_EQ(names("odbc_people"), std::vector<std::string>{"p"});
  EXPECT_EQ(names("odbc_MixT"), std::vector<std::string>{"m"});
  // Listed as SQL text reads them: the mixed-case name quoted.
  const std::vector<std::string> tables = session->GetTableNames();
  EXPECT_NE(std::find(tables.begin(), tables.end(), "public.\"odbc_MixT\""), tables.end());
  EXPECT_NE(std::find(tables.begin(), tables.end(), "public.odbc_people"), tables.end());
  session->ExecSQL("DROP TABLE odbc_people, \"odbc_MixT\", odbcXpeople");
  db.ReleaseSession(session);
}

// The sessions' connections come from the database's pool: a session given back leaves its
// server process to the next one (a transaction it left open rolled back), two at once have
// two; the test of the connection never takes one; at most MaxPoolSize are kept; a deactivation
// with ClearPoolOnDeactivate empties the pool; none opened under settings changed since is
// handed out again; a failed connect empties it.
TEST_F(ODBCPostgreSQLTest, SessionsTakeTheirConnectionsFromThePool) {
  ODBC_REQUIRE_SCRATCH(scratch);
  PG_REQUIRE_SERVER(s);
  const std::string pid = "SELECT pg_backend_pid()";
  TQZODBCDatabase db;
  db.SetDatabasePath(Target(*s));
  db.SetUserName(s->User);
  db.SetPassword(s->Password);
  EXPECT_TRUE(db.ConfigurableOptions().Contains(dcoPooling));
  TQZDatabaseSession* first = db.GetSession();
  first->Connect();
  EXPECT_TRUE(db.GetDatabaseFeatures().Contains(dfSupportPooling));
  const std::vector<std::string> firstPid = Query(*first, pid);
  ASSERT_EQ(firstPid.size(), 1u);
  // An ordinary table, not a temporary one, because a session on another connection has to see its
  // rows later. It may be left over from an earlier run, so it is emptied too.
  first->ExecSQL("CREATE TABLE IF NOT EXISTS odbc_pool_probe (a integer)");
  first->ExecSQL("DELETE FROM odbc_pool_probe");
  first->StartTransaction();
  first->ExecSQL("INSERT INTO odbc_pool_probe VALUES (1)");
  // Released with the transaction still open. Row 1 must be rolled back before the connection is
  // handed on, or the next session would find itself inside someone else's transaction.
  db.ReleaseSession(first);
  EXPECT_EQ(db.Pool()->Count(), 1);

  TQZDatabaseSession* second = db.GetSession();
  // The pooled connection is taken on Connect: the count goes from 1 to 0 and the server process
  // is the same as before.
  second->Connect();
  EXPECT_EQ(db.Pool()->Count(), 0);
  EXPECT_EQ(Query(*second, pid), firstPid);
  EXPECT_FALSE(second->InTransaction());
  EXPECT_EQ(Query(*second, "SELECT count(*) FROM odbc_pool_probe"), std::vector<std::string>{"0"});
  // Autocommit is on again: a row written now is seen by another connection.
  second->ExecSQL("INSERT INTO odbc_pool_probe VALUES (2)");
  TQZDatabaseSession* third = db.GetSession();
  third->Connect();
  // The pool is empty while the second session holds its connection, so the third gets a new one.
  // It then sees just row 2: the insert was committed at once, and row 1 is gone.
  EXPECT_NE(Query(*third, pid), firstPid);
  EXPECT_EQ(Query(*third, "SELECT count(*) FROM odbc_pool_probe"), std::vector<std::string>{"1"});
  EXPECT_NO_THROW(db.TestConnection());
  EXPECT_EQ(db.Pool()->Count(), 0);

  dataaccess::TPoolOptions options = db.PoolOptions();
  // Two connections are given back under a limit of one, so the pool keeps one and lets the other
  // go.
  options.MaxPoolSize = 1;
  db.SetPoolOptions(options);
  db.ReleaseSession(second);
  db.ReleaseSession(third);
  EXPECT_EQ(db.Pool()->Count(), 1);

  db.Disconnect();
  EXPECT_EQ(db.Pool()->Count(), 1);
  options.ClearPoolOnDeactivate = true;
  db.SetPoolOptions(options);
  db.Disconnect();
  EXPECT_EQ(db.Pool()->Count(), 0);

  options.ClearPoolOnDeactivate = false;
  options.MaxPoolSize = 5;
  db.SetPoolOptions(options);
  TQZDatabaseSession* before = db.GetSession();
  before->Connect();
  TQZDatabaseSession* held = db.GetSession();
  held->Connect();
  const std::vector<std::string> beforePid = Query(*before, pid);
  db.ReleaseSession(before);
  EXPECT_EQ(db.Pool()->Count(), 1);
  // Changing a connection setting empties the pool at once. The connection still held was opened
  // under the old setting, so it is not kept when it comes back either, and the next session has
  // to open a new one with the new time-out.
  db.SetConnectionTimeout(9);
  EXPECT_EQ(db.Pool()->Count(), 0);
  db.ReleaseSession(held);
  EXPECT_EQ(db.Pool()->Count(), 0);
  TQZDatabaseSession* after = db.GetSession();
  after->Connect();
  EXPECT_NE(Query(*after, pid), beforePid);
  after->ExecSQL("DROP TABLE odbc_pool_probe");
  db.ReleaseSession(after);
  EXPECT_EQ(db.Pool()->Count(), 1);

  db.Disconnect();
  // The working string is taken before the password is spoilt. Setting the password already
  // empties the pool, so a good connection is put in by hand; otherwise the zero after the failed
  // connect would prove nothing.
  const std::string good = db.DriverConnectString(s->User, s->Password);
  db.SetPassword("wrong");
  EXPECT_EQ(db.Pool()->Count(), 0);
  auto open = std::make_unique<TQZODBCConnection>(good, 5);
  open->Open();
  db.Pool()->Release(std::move(open));
  EXPECT_EQ(db.Pool()->Count(), 1);
  EXPECT_NE(ErrorOf([&] { db.Connect(); }), testing::kNoError);
  EXPECT_EQ(db.Pool()->Count(), 0);
}

// The pool's settings are stored with the kinds that offer pooling and come back; Access offers
// none: its sessions open connections of their own and nothing of a pool is written.
TEST(ODBCDatabase, PoolSettingsRoundTripAndAccessHasNone) {
  // Holds on to each document until the test ends, as the test itself works only with their root
  // elements.
  std::vector<Ref<IQZConfig>> docs;
  auto newRoot = [&docs](Ref<IQZConfigSchemeType> type) {
    docs.push_back(CreateConfig(CreateScheme("Database", type.get()).get()));
    return docs.back()->get_Elements()->Add("Database", type.get());
  };
  TQZODBCDatabase db;
  dataaccess::TPoolOptions options;
  options.MinPoolSize = 2;
  options.MaxPoolSize = 7;
  options.ConnectionLifeTime = 60000;
  options.Validate = true;
  options.ClearPoolOnDeactivate = true;
  db.SetPoolOptions(options);
  Ref<IQZConfigWriterElement> root = newRoot(TQZODBCDatabase::SettingsSchemeType());
  db.SaveSettings(*root);
  TQZODBCDatabase back;
  back.LoadSettings(*root.As<IQZConfigReaderElement>());
  const dataaccess::TPoolOptions loaded = back.PoolOptions();
  EXPECT_EQ(loaded.MinPoolSize, 2);
  EXPECT_EQ(loaded.MaxPoolSize, 7);
  EXPECT_EQ(loaded.ConnectionLifeTime, 60000);
  EXPECT_TRUE(loaded.Validate);
  EXPECT_TRUE(loaded.ClearPoolOnDeactivate);
  Ref<IQZConfigWriterElement> bare = newRoot(TQZODBCDatabase::SettingsSchemeType());
  // This document has no pool settings, and it is loaded into an object that already holds a limit
  // of 7. The result must be the default of 100, so loading resets what is missing instead of
  // keeping the old value.
  bare->WriteString("DatabasePath", "x");
  back.LoadSettings(*bare.As<IQZConfigReaderElement>());
  EXPECT_EQ(back.PoolOptions().MaxPoolSize, 100);

  TQZAccessDatabase access;
  EXPECT_FALSE(access.ConfigurableOptions().Contains(dcoPooling));
  EXPECT_FALSE(access.GetDatabaseFeatures().Contains(dfSupportPooling));
  // The options are set even though Access does not offer pooling, so the missing element below
  // shows that saving skips them, not that there was nothing to save.
  access.SetPoolOptions(options);
  Ref<IQZConfigWriterElement> accessRoot = newRoot(TQZAccessDatabase::SettingsSchemeType());
  access.SaveSettings(*accessRoot);
  EXPECT_FALSE(
      accessRoot.As<IQZConfigReaderElement>()->GetReaderElements()->FindReader("PoolOptions"));
  TQZExcelDatabase excel;
  EXPECT_TRUE(excel.ConfigurableOptions().Contains(dcoPooling));
}

// The data-access keys every kind of the family writes: Direct (false), the connection time-out
// (20 until set) and the lock time-out (-1 until set); a file of an earlier version without them
// loads those defaults.
TEST(ODBCDatabase, DataAccessKeysAlwaysWrittenAndTheirDefaults) {
  std::vector<Ref<IQZConfig>> docs;
  auto newRoot = [&docs](Ref<IQZConfigSchemeType> type) {
    docs.push_back(CreateConfig(CreateScheme("Database", type.get()).get()));
    return docs.back()->get_Elements()->Add("Database", type.get());
  };
  // The kinds share their checks through the base class pointer, but each one brings the scheme
  // its settings are stored under.
  const struct {
    const char* Name;
    std::function<std::unique_ptr<TQZODBCDatabase>()> Make;
    Ref<IQZConfigSchemeType> (*Scheme)();
  } kinds[] = {
      {"ODBC", [] { return std::make_unique<TQZODBCDatabase>(); },
       &TQZODBCDatabase::SettingsSchemeType},
      {"Access", [] { return std::make_unique<TQZAccessDatabase>(); },
       &TQZAccessDatabase::SettingsSchemeType},
      {"Excel", [] { return std::make_unique<TQZExcelDatabase>(); },
       &TQZExcelDatabase::SettingsSchemeType},
  };
  for (const auto& k : kinds) {
    std::unique_ptr<TQZODBCDatabase> db = k.Make();
    EXPECT_EQ(db->ConnectionTimeout(), 20) << k.Name;
    EXPECT_EQ(db->LockTimeout(), -1) << k.Name;
    Ref<IQZConfigWriterElement> root = newRoot(k.Scheme());
    db->SaveSettings(*root);
    Ref<IQZConfigReaderElement> saved = root.As<IQZConfigReaderElement>();
    // The variables start with values other than those expected, so a read that reports success
    // without storing anything would be noticed.
    bool direct = true;
    int32_t connect = 0, lock = 0;
    EXPECT_TRUE(saved->TryReadBoolean("Direct", direct)) << k.Name;
    EXPECT_FALSE(direct) << k.Name;
    EXPECT_TRUE(saved->TryReadInt32("ConnectionTimeout", connect)) << k.Name;
    EXPECT_EQ(connect, 20) << k.Name;
    EXPECT_TRUE(saved->TryReadInt32("LockTimeout", lock)) << k.Name;
    EXPECT_EQ(lock, -1) << k.Name;

    db->SetConnectionTimeout(7);
    db->SetLockTimeout(3);
    Ref<IQZConfigWriterElement> changed = newRoot(k.Scheme());
    db->SaveSettings(*changed);
    std::unique_ptr<TQZODBCDatabase> back = k.Make();
    back->LoadSettings(*changed.As<IQZConfigReaderElement>());
    EXPECT_EQ(back->ConnectionTimeout(), 7) << k.Name;
    EXPECT_EQ(back->LockTimeout(), 3) << k.Name;

    // The same object is loaded again while it holds 7 and 3. Getting 20 and -1 shows that missing
    // keys set the defaults and do not leave the earlier values standing.
    Ref<IQZConfigWriterElement> old = newRoot(k.Scheme());
    old->WriteString("DatabasePath", "x");
    back->LoadSettings(*old.As<IQZConfigReaderElement>());
    EXPECT_EQ(back->ConnectionTimeout(), 20) << k.Name;
    EXPECT_EQ(back->LockTimeout(), -1) << k.Name;
  }
}

// A driver that may not be pooled ("ACEODBC.DLL"): no pooling feature, and the sessions'
// connections are not given back.
TEST(ODBCDatabase, TheACEDriverIsNotPooled) {
  TFakeDriver ace;
  ace.NameText = "ACEODBC.DLL";
  std::vector<std::string> warnings;
  TQZODBCDriverAnswers a = ODBCInterpretDriver(ace.Call(), warnings);
  EXPECT_FALSE(a.PoolingAllowed);
  TFakeDriver lower;
  // The driver's name is compared with its case: the same name in small letters is still allowed
  // to pool.
  lower.NameText = "aceodbc.dll";
  EXPECT_TRUE(ODBCInterpretDriver(lower.Call(), warnings).PoolingAllowed);
  TQZODBCDatabase db;
  EXPECT_TRUE(db.GetDatabaseFeatures().Contains(dfSupportPooling));
  // Puts the answers in directly, so no such driver has to be installed. Until then pooling is
  // offered, as no driver has said otherwise.
  db.SetDriverAnswers(a);
  EXPECT_FALSE(db.GetDatabaseFeatures().Contains(dfSupportPooling));
}

// The SQLite driver's sessions share the pool too: the second session gets the first one's
// connection (its temporary table is still there: the driver has no reset).
TEST_F(ODBCSQLiteTest, SessionsShareThePooledConnection) {
  ODBC_REQUIRE_SCRATCH(scratch);
  auto db = NewDatabase(scratch->SQLiteDSN);
  TQZDatabaseSession* first = db->GetSession();
  // A temporary table exists only in the connection that made it. The second session's count of 0
  // therefore means the table was found; on any other connection the query would fail.
  first->ExecSQL("CREATE TEMP TABLE pool_marker (a INTEGER)");
  db->ReleaseSession(first);
  EXPECT_EQ(db->Pool()->Count(), 1);
  TQZDatabaseSession* second = db->GetSession();
  EXPECT_EQ(Query(*second, "SELECT count(*) FROM temp.pool_marker"),
            (std::vector<std::string>{"0"}));
  db->ReleaseSession(second);
  EXPECT_EQ(db->Pool()->Count(), 1);
}

// A command kept over its session's disconnect runs on the session's next connection, never on
// the one given back to the pool and taken by another session.
TEST_F(ODBCPostgreSQLTest, ACommandKeptOverADisconnectRunsOnItsSessionsConnection) {
  ODBC_REQUIRE_SCRATCH(scratch);
  PG_REQUIRE_SERVER(s);
  TQZODBCDatabase db;
  db.SetDatabasePath(Target(*s));
  db.SetUserName(s->User);
  db.SetPassword(s->Password);
  TQZDatabaseSession* first = db.GetSession();
  first->Connect();
  std::unique_ptr<TQZCustomSqlCommand> c = first->CreateCommand(sctSelect);
  c->SetParamCheck(false);
  c->PrepareSQL("SELECT pg_backend_pid()");
  // Runs the same command again each time and returns the process number it ran on. The cursor is
  // closed afterwards, so the disconnect finds no open result.
  auto pid = [&] {
    c->Execute();
    std::string v;
    EXPECT_TRUE(c->GetValueAsString(0, v));
    c->Close();
    return v;
  };
  const std::string before = pid();
  first->Disconnect();
  EXPECT_EQ(db.Pool()->Count(), 1);
  TQZDatabaseSession* second = db.GetSession();
  second->Connect();
  const std::vector<std::string> secondPid = Query(*second, "SELECT pg_backend_pid()");
  EXPECT_EQ(secondPid, std::vector<std::string>{before});
  // The second session holds the pooled connection, so this opens a new one. Had the command kept
  // its statement on the old connection, it would report the first process number again.
  first->Connect();
  EXPECT_NE(pid(), before);
  c.reset();
  db.ReleaseSession(second);
  db.ReleaseSession(first);
}

// A session giving its connection back to the pool takes its commands' statements with it: the
// session that takes the connection next finds none of them on the server (psqlODBC keeps a
// prepared statement's plan there while its handle lives), a cursor left open reads no further
// rows from the connection now held by another, and the command runs again on its session's
// next connection.
TEST_F(ODBCPostgreSQLTest, StatementsGoWithTheConnectionGivenBack) {
  ODBC_REQUIRE_SCRATCH(scratch);
  PG_REQUIRE_SERVER(s);
  TQZODBCDatabase db;
  db.SetDatabasePath(Target(*s));
  db.SetUserName(s->User);
  db.SetPassword(s->Password);
  TQZDatabaseSession* first = db.GetSession();
  first->Connect();
  std::unique_ptr<TQZCustomSqlCommand> c = first->CreateCommand(sctSelect);
  c->SetParamCheck(false);
  // Fetching one row at a time leaves rows 2 and 3 unread when the session disconnects, so there
  // is something left that a stale cursor could try to fetch.
  c->SetFetchRows(1);
  c->PrepareSQL("SELECT g, pg_backend_pid() FROM generate_series(1, 3) g WHERE g > 0 ORDER BY g");
  c->Execute();
  std::string v, firstPid;
  ASSERT_TRUE(c->GetValueAsString(0, v));
  EXPECT_EQ(v, "1");
  ASSERT_TRUE(c->GetValueAsString(1, firstPid));
  first->Disconnect();
  ASSERT_EQ(db.Pool()->Count(), 1);
  TQZDatabaseSession* second = db.GetSession();
  second->Connect();
  ASSERT_EQ(Query(*second, "SELECT pg_backend_pid()"), std::vector<std::string>{firstPid});
  // The searched text is put together with || so that this query does not contain it in one piece.
  // Written whole, the pattern could match the query's own entry and the count would not be zero.
  EXPECT_EQ(Query(*second,
                  "SELECT count(*) FROM pg_prepared_statements WHERE statement LIKE "
                  "'%generate' || '_series(1, 3)%'"),
            std::vector<std::string>{"0"});
  // The cursor cut off by the disconnect acts as one at its end: Next returns false and does not
  // throw. The query that follows shows the second session is undisturbed.
  EXPECT_TRUE(c->Eof());
  EXPECT_FALSE(c->Next());
  c->Close();
  EXPECT_EQ(Query(*second, "SELECT 5"), std::vector<std::string>{"5"});
  // The first session was not connected again by hand, so running the command has to bring its
  // connection back. All three rows come again from the start.
  c->Execute();
  std::vector<std::string> rows;
  while (!c->Eof()) {
    ASSERT_TRUE(c->GetValueAsString(0, v));
    rows.push_back(v);
    c->Next();
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"1", "2", "3"}));
  c.reset();
  db.ReleaseSession(second);
  db.ReleaseSession(first);
}

// The isolation level a transaction asks for is checked by the level the driver reads back: the
// SQLite driver runs every transaction serializable and answers any other level with "option
// value changed" (one warning a connection and level, naming the driver and the level);
// psqlODBC takes all four, and the server runs at the level asked for.
TEST(ODBCIsolation, ALevelTheDriverRefusesIsWarnedAbout) {
  ODBC_REQUIRE_SCRATCH(scratch);
  const struct {
    TQZTransactionIsolationLevel Level;
    const char* Name;  // of the refused level; "" for none
    const char* Server;
  } cases[] = {
      {tilReadCommitted, "SQL_TXN_READ_COMMITTED", "read committed"},
      {tilReadUnCommitted, "SQL_TXN_READ_UNCOMMITTED", "read uncommitted"},
      {tilRepeatableRead, "SQL_TXN_REPEATABLE_READ", "repeatable read"},
      {tilSnapshot, "SQL_TXN_REPEATABLE_READ", "repeatable read"},
      {tilSerializable, "", "serializable"},
  };
  std::string pgReason;
  // Without a PostgreSQL server the test is not skipped: the loop then checks only the SQLite half
  // for each level.
  const testing::TPGTestServer* pg = testing::PostgreSQLTestServer(&pgReason);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>(llWarn);
    ScopedLogger scoped(static_cast<IQZLogger*>(log.get()));
    TQZODBCDatabase db;
    db.SetDatabasePath(scratch->SQLiteDSN);
    db.SetTransactionIsolationLevel(c.Level);
    TQZDatabaseSession* session = db.GetSession();
    // Two transactions on one connection, yet the list below holds one warning, so the second
    // start must not warn again.
    for (int i = 0; i < 2; ++i) {
      session->StartTransaction();
      EXPECT_EQ(Query(*session, "SELECT 1"), std::vector<std::string>{"1"});
      session->Commit();
    }
    std::vector<std::string> warned;
    for (const TQZLogRecord& r : log->Records())
      if (r.Level == llWarn) warned.push_back(r.Message);
    if (*c.Name)
      EXPECT_EQ(warned, std::vector<std::string>{Format(SODBCIsolationRefused,
                                                        {db.DriverAnswers().DriverName, c.Name})});
    else
      EXPECT_TRUE(warned.empty());
    db.ReleaseSession(session);
    if (!pg) continue;
    TQZODBCDatabase server;
    server.SetDatabasePath("Driver={PostgreSQL Unicode};Server=" + pg->Host +
                           ";Port=" + std::to_string(pg->Port) + ";Database=" + pg->Database +
                           ";SSLmode=disable");
    server.SetUserName(pg->User);
    server.SetPassword(pg->Password);
    server.SetTransactionIsolationLevel(c.Level);
    session = server.GetSession();
    session->StartTransaction();
    EXPECT_EQ(Query(*session, "SHOW transaction_isolation"), std::vector<std::string>{c.Server});
    session->Commit();
    server.ReleaseSession(session);
    // The log still holds what the SQLite half wrote, so the total stays at one for a refused
    // level and zero for serializable. A warning from the PostgreSQL half would raise it.
    warned.clear();
    for (const TQZLogRecord& r : log->Records())
      if (r.Level == llWarn) warned.push_back(r.Message);
    EXPECT_EQ(warned.size(), *c.Name ? 1u : 0u);
  }
}

// Decimal columns tell sdtDecimal, in a result and in a table's field definitions, where a GUID
// column tells sdtGuid (psqlODBC: numeric is SQL_NUMERIC, uuid SQL_GUID).
TEST_F(ODBCPostgreSQLTest, DecimalAndGuidColumnsTellTheirSubtypes) {
  ODBC_REQUIRE_SCRATCH(scratch);
  PG_REQUIRE_SERVER(s);
  TQZODBCDatabase db;
  db.SetDatabasePath(Target(*s));
  db.SetUserName(s->User);
  db.SetPassword(s->Password);
  TQZDatabaseSession* session = db.GetSession();
  session->ExecSQL("DROP TABLE IF EXISTS odbc_subtypes");
  session->ExecSQL("CREATE TABLE odbc_subtypes (n numeric(12,2), u uuid, t varchar(10))");
  std::vector<TQZSQLDataSubType> subTypes;
  session->GetFieldDefs("odbc_subtypes", subTypes);
  EXPECT_EQ(subTypes, (std::vector<TQZSQLDataSubType>{TQZSQLDataSubType::sdtDecimal,
                                                      TQZSQLDataSubType::sdtGuid,
                                                      TQZSQLDataSubType::sdtNone}));
  std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
  c->PrepareSQL("SELECT n, t FROM odbc_subtypes");
  // The subtypes are known before the command runs, and the table is empty, so they come from the
  // description of the columns and not from a value.
  EXPECT_EQ(c->FieldDataSubType(0), TQZSQLDataSubType::sdtDecimal);
  EXPECT_EQ(c->FieldDataSubType(1), TQZSQLDataSubType::sdtNone);
  c.reset();
  session->ExecSQL("DROP TABLE odbc_subtypes");
  db.ReleaseSession(session);
}

// A select is sent whole when it runs, and prepared only when asked for its columns before:
// its columns and rows either way, and a text the driver refuses fails as a prepare when its
// columns are asked for, as an open when it runs.
TEST_F(ODBCSQLiteTest, SelectsRunWholeAndArePreparedWhenDescribedFirst) {
  ODBC_REQUIRE_SCRATCH(scratch);
  auto db = NewDatabase(scratch->SQLiteDSN);
  TQZDatabaseSession* session = db->GetSession();
  session->ExecSQL("DROP TABLE IF EXISTS whole");
  session->ExecSQL("CREATE TABLE whole (id INTEGER, name VARCHAR(20))");
  session->ExecSQL("INSERT INTO whole VALUES (1, 'a'), (2, 'b')");
  for (const bool describeFirst : {false, true}) {
    SCOPED_TRACE(describeFirst);
    std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
    c->PrepareSQL("SELECT id, name FROM whole WHERE id >= :low ORDER BY id");
    // PrepareSQL on its own sends nothing to be prepared. Asking for FieldDefs before running is
    // what prepares the statement, as the check inside the branch shows.
    EXPECT_TRUE(static_cast<TQZODBCCommand&>(*c).Unprepared());
    if (describeFirst) {
      ASSERT_EQ(c->FieldDefs().size(), 2u);
      EXPECT_EQ(c->FieldDefs()[1].Name, "name");
      EXPECT_FALSE(static_cast<TQZODBCCommand&>(*c).Unprepared());
    }
    // The same command runs twice with another bound value: low 1 gives a and b, low 2 gives only
    // b. The second round shows that a new value is used and that no rows of the first run remain.
    for (int64_t low : {1, 2}) {
      c->Params().ItemByName("low").DataType = dtInteger;
      c->Params().ItemByName("low").Value = Variant(low);
      c->Execute();
      ASSERT_EQ(c->FieldDefs().size(), 2u);
      std::vector<std::string> names;
      for (std::string v; !c->Eof(); c->Next())
        if (c->GetValueAsString(1, v)) names.push_back(v);
      EXPECT_EQ(names,
                low == 1 ? (std::vector<std::string>{"a", "b"}) : (std::vector<std::string>{"b"}));
    }
  }
  std::unique_ptr<TQZCustomSqlCommand> bad = session->CreateCommand(sctSelect);
  bad->SetParamCheck(false);
  // The faulty text is accepted here, in line with the preparation being put off. The same command
  // then fails in two ways, and the start of the message tells which step was being done.
  bad->PrepareSQL("SELECT nothing FROM no_such_table");
  EXPECT_TRUE(ErrorOf([&] { bad->FieldDefs(); }).starts_with("SQL preparation error:\r\n"));
  EXPECT_TRUE(ErrorOf([&] { bad->Execute(); }).starts_with("Error while SQL opening :\r\n"));
  bad.reset();
  session->ExecSQL("DROP TABLE whole");
  db->ReleaseSession(session);
}

}  // namespace
}  // namespace qz
