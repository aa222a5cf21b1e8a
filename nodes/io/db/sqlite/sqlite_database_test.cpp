/*
 * Runs the SQLite database layer against real database files in a temporary folder, and partly
 * against shared in-memory databases. Most tests follow one path: NewDatabase builds a database
 * object, GetSession opens a session, CreateCommand and PrepareSQL set up a statement, Execute
 * runs it, and Rows turns the cursor into text that is compared with literals. Failures are
 * checked on two levels, the statement's own message outside and the cause in InnerException. The
 * tests at the end need no database and call the LIKE matchers and the date conversions directly.
 */
#include "nodes/io/db/sqlite/sqlite_database.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "nodes/io/db/sqlite/sqlite_functions.h"
#include "nodes/io/password_cipher.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

// Google Test builds a new fixture object for each TEST_F, so names such as "a.db" can recur from
// test to test, each resolved against that fixture's own fFolder. The databases are locals of the
// test bodies and go before the fixture does.
class SQLiteTest : public ::testing::Test {
 protected:
  // Runs after the fixture's members are built, so fFolder already has its path, and before the
  // test body, so the secrets are configured by the time a password is stored or read.
  void SetUp() override { ConfigureSecrets({fFolder.Path(), kLegacyPasswordFillerSeed}); }
  // The create argument decides what a file that does not exist means: by default it may be
  // created, while tests that reopen a file or expect a path error pass false.
  std::unique_ptr<TQZSQLiteDatabase> NewDatabase(const std::string& name, bool create = true) {
    auto db = std::make_unique<TQZSQLiteDatabase>();
    std::string folder = fFolder.Path();
    // Resolves names the way a host would: with the folder "/tmp/x", "a.db" becomes "/tmp/x/a.db",
    // while a path that starts with "/" is kept. The folder is captured by value, so the callback
    // does not refer back to the fixture.
    db->Context().AbsolutePath = [folder](std::string_view path, std::string& absolute) {
      absolute = path.starts_with('/') ? std::string(path) : folder + "/" + std::string(path);
      return true;
    };
    db->SetDatabasePath(name);
    db->SetCreateDBIfNotExists(create);
    return db;
  }
  // The rows of a select as text, columns joined by "|".
  static std::vector<std::string> Rows(TQZCustomSqlCommand& c) {
    // Needs an executed command and uses up its cursor: reading starts at the current row and
    // stops at Eof, so a second call on the same execution would find no rows.
    std::vector<std::string> rows;
    int32_t n = static_cast<int32_t>(c.FieldDefs().size());
    while (!c.Eof()) {
      std::string row;
      for (int32_t i = 0; i < n; ++i) {
        std::string v;
        if (i) row += '|';
        // A false result is written as NULL, which makes a null column look the same as the text
        // 'NULL'. The row 5 and null becomes "5|NULL".
        row += c.GetValueAsString(i, v) ? v : "NULL";
      }
      rows.push_back(row);
      c.Next();
    }
    return rows;
  }
  // Outlives the databases in a test body, because the fixture is destroyed only after the body
  // has returned and its locals are gone.
  testing::TTempFolder fFolder;
};

// A select command may hold a whole script: the first two statements are run and the last one
// supplies the cursor. The comment after the final semicolon must not be taken for a last
// statement, or there would be no row to read.
TEST_F(SQLiteTest, ScriptWithTrailingCommentReturnsItsRow) {
  auto db = NewDatabase("a.db");
  TQZDatabaseSession* s = db->GetSession();
  auto c = s->CreateCommand(sctSelect);
  c->PrepareSQL(
      "CREATE TABLE t (id INTEGER, name TEXT); INSERT INTO t VALUES (1, 'x'); "
      "SELECT id, name FROM t; -- the row");
  c->Execute();
  EXPECT_EQ(Rows(*c), (std::vector<std::string>{"1|x"}));
  db->ReleaseSession(s);
  // ReleaseSession takes the pointer by reference and clears it, so the caller cannot go on using
  // a session it has given back.
  EXPECT_EQ(s, nullptr);
}

// A select command has to end in a statement that yields columns. UPDATE yields none, so Execute
// throws: the outer error quotes the SQL, the inner one gives the reason.
TEST_F(SQLiteTest, ScriptEndingInUpdateHasNoCursor) {
  auto db = NewDatabase("a.db");
  TQZDatabaseSession* s = db->GetSession();
  auto c = s->CreateCommand(sctSelect);
  c->PrepareSQL("CREATE TABLE t (id INTEGER); UPDATE t SET id = 1;");
  try {
    c->Execute();
    FAIL();
  } catch (const EQZDBException& e) {
    // The texts are compared exactly, including the CRLF and the blank before the colon, which the
    // message for modifying commands does not have.
    EXPECT_EQ(std::string(e.what()), "Error while SQL opening :\r\n" + c->SQL());
    ASSERT_TRUE(e.InnerException());
    EXPECT_EQ(e.InnerException()->Message(),
              "The last command in SQL script does not return the cursor");
  }
}

// SQLite's own failures reach the caller as "SQLite error: " and the library's message, inside
// the statement's error.
TEST_F(SQLiteTest, TheLibrarysErrorsKeepItsMessage) {
  // One failing statement per entry: the command type picks the outer wording ("executing" or
  // "opening"), and inner is the library's text behind its prefix.
  struct Case {
    TQZSQLCommandType type;
    const char* sql;
    const char* message;
    const char* inner;
  } cases[] = {
      {sctModify, "INSERT INTO missing VALUES (1)",
       "Error while SQL executing:\r\nINSERT INTO missing VALUES (1)",
       "SQLite error: no such table: missing"},
      {sctSelect, "SELEC 1", "Error while SQL opening :\r\nSELEC 1",
       "SQLite error: near \"SELEC\": syntax error"},
      {sctSelect, "SELECT absent FROM sqlite_master",
       "Error while SQL opening :\r\nSELECT absent FROM sqlite_master",
       "SQLite error: no such column: absent"},
  };
  auto db = NewDatabase("errors.db");
  TQZDatabaseSession* s = db->GetSession();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    auto c = s->CreateCommand(k.type);
    // Both stay empty when nothing is thrown, so a statement that unexpectedly succeeds fails the
    // two comparisons below instead of slipping through.
    std::string message, inner;
    try {
      // Setting the text is inside the try as well, so the outcome is the same whether the error
      // comes up here or in Execute.
      c->SetSQL(k.sql);
      c->Execute();
    } catch (const EQZDBException& e) {
      message = e.what();
      if (e.InnerException()) inner = e.InnerException()->what();
    }
    EXPECT_EQ(message, k.message);
    EXPECT_EQ(inner, k.inner);
  }
}

TEST_F(SQLiteTest, FailingModifyWrapsTheDriverError) {
  auto db = NewDatabase("a.db");
  TQZDatabaseSession* s = db->GetSession();
  auto c = s->CreateCommand(sctModify);
  c->PrepareSQL("INSERT INTO missing VALUES (1)");
  try {
    c->Execute();
    FAIL();
  } catch (const EQZDBException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error while SQL executing:\r\nINSERT INTO missing VALUES (1)");
    ASSERT_TRUE(e.InnerException());
    // Checks the class and not just the text: the cast gives null unless the inner exception is an
    // EQZSQLiteException or derives from it, so callers can tell a driver error by its type.
    EXPECT_NE(dynamic_cast<const EQZSQLiteException*>(e.InnerException().get()), nullptr);
  }
}

// The declared type text decides the data type, with precision and scale taken into account.
// NUMERIC(10,0) becomes an integer, while NUMERIC(20,0) becomes a float, as 20 digits exceed a
// 64-bit integer. DECIMAL without a size is a float too, and BLOB is a variant.
TEST_F(SQLiteTest, DeclaredTypesDescribeColumns) {
  auto db = NewDatabase("a.db");
  TQZDatabaseSession* s = db->GetSession();
  s->ExecSQL(
      "CREATE TABLE t (a VARCHAR(20), b NUMERIC(10,0), c NUMERIC(20,0), d DECIMAL, "
      "e DATETIME, f BOOL NOT NULL, g BLOB, h REAL)");
  auto c = s->CreateCommand(sctSelect);
  c->PrepareSQL("SELECT * FROM t");
  // The definitions are available after PrepareSQL alone; the command is never executed here and
  // the table holds no rows.
  std::vector<TQZSQLFieldDefRec> defs = c->FieldDefs();
  std::vector<TQZDataType> types;
  for (auto& d : defs) types.push_back(d.DataType);
  EXPECT_EQ(types, (std::vector<TQZDataType>{dtString, dtInteger, dtFloat, dtFloat, dtDateTime,
                                             dtBoolean, dtVariant, dtFloat}));
  // Column 1 is b: its data type is integer, yet the subtype still tells that it was declared as a
  // decimal.
  EXPECT_EQ(SQLiteColumnSubType(*c, 1), TQZSQLDataSubType::sdtDecimal);
  // Index 5 is f, the one column declared NOT NULL.
  EXPECT_TRUE(defs[5].Required);
  // The layer's probe text and its field definitions.
  EXPECT_EQ(db->GetSelectSQLText("t"), "SELECT * FROM \"t\"  WHERE 1 = 0");
  EXPECT_EQ(s->GetFieldNames("t"),
            (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"}));
}

// A statement run with a list of parameters hands the list back: with ParamCheck the
// statement's own list (its marks in order, each with the given settings and value of its
// name; an equal list keeps its items), without it the list as given.
TEST_F(SQLiteTest, ParameterListsComeBackAsTheStatementSawThem) {
  // One parameter of the list handed in, in the order in which it is added.
  struct Given {
    const char* name;
    TQZDataType type;
    TQZSQLParamType paramType;
    int64_t value;
  };
  struct Case {
    const char* sql;
    std::vector<Given> given;
    bool paramCheck;
    // The middle part is the number of ParamType, not of the data type: "b:3:4" is b as
    // sptInputOutput with the value 4.
    std::vector<std::string> after;  // name:type:value
    // Whether the list still holds the very same objects afterwards, judged by their addresses.
    // This matters to callers that keep references to items across the call.
    bool sameItems;
    const char* rows;
  };
  const std::vector<Case> cases = {
      // The marks' order, the extra parameter dropped.
      {"INSERT INTO r (a, b) VALUES (:a, :b)",
       {{"b", dtInteger, sptInput, 2},
        {"a", dtInteger, sptInput, 1},
        {"x", dtInteger, sptInput, 9}},
       true,
       {"a:1:1", "b:1:2"},
       false,
       "1|2"},
      // The same names and parameter types in order: the items stay, the values too.
      {"INSERT INTO r (a, b) VALUES (:a, :b)",
       {{"a", dtInteger, sptInput, 3}, {"b", dtInteger, sptInputOutput, 4}},
       true,
       {"a:1:3", "b:3:4"},
       true,
       "3|4"},
      // A mark without a given parameter comes back unset.
      {"INSERT INTO r (a, b) VALUES (:a, :b)",
       {{"a", dtInteger, sptInput, 5}},
       true,
       {"a:1:5", "b:1:NULL"},
       false,
       "5|NULL"},
      // As given: nothing but the output values changes, the extra stays.
      {"INSERT INTO r (a, b) VALUES (:a, :b)",
       {{"b", dtInteger, sptInput, 7},
        {"a", dtInteger, sptInput, 6},
        {"x", dtInteger, sptInput, 9}},
       false,
       {"b:1:7", "a:1:6", "x:1:9"},
       true,
       "6|7"},
  };
  auto db = NewDatabase("a.db");
  TQZDatabaseSession* s = db->GetSession();
  for (const Case& k : cases) {
    // The cases share one database, so the table is made anew each time; otherwise rows of an
    // earlier case would show up in the final select.
    s->ExecSQL("DROP TABLE IF EXISTS r");
    s->ExecSQL("CREATE TABLE r (a INTEGER, b INTEGER)");
    TQZSQLParams list;
    for (const Given& g : k.given) {
      TQZSQLParam& p = list.Add(g.name, g.type);
      p.ParamType = g.paramType;
      p.Value = Variant(g.value);
    }
    std::vector<const TQZSQLParam*> before;
    // Only the addresses are kept. They are compared later and never followed, since the call may
    // have replaced the items.
    for (int32_t i = 0; i < list.Count(); ++i) before.push_back(&list[i]);
    EXPECT_TRUE(s->ExecSQLParams(k.sql, list, k.paramCheck)) << k.sql;
    std::vector<std::string> after;
    for (int32_t i = 0; i < list.Count(); ++i) {
      std::string v;
      after.push_back(list[i].Name + ":" + std::to_string(static_cast<int>(list[i].ParamType)) +
                      ":" + (list[i].GetAsString(v) ? v : "NULL"));
    }
    EXPECT_EQ(after, k.after) << k.sql << " " << k.paramCheck;
    // The count is compared first, which also keeps the loop within the recorded addresses. In the
    // first case three items go in and two come back, so the result is false without comparing an
    // address.
    bool same = static_cast<size_t>(list.Count()) == before.size();
    for (int32_t i = 0; same && i < list.Count(); ++i) same = &list[i] == before[i];
    EXPECT_EQ(same, k.sameItems) << k.sql << " " << k.paramCheck;
    auto c = s->CreateCommand(sctSelect);
    c->PrepareSQL("SELECT a, b FROM r");
    c->Execute();
    EXPECT_EQ(Rows(*c), (std::vector<std::string>{k.rows})) << k.sql << " " << k.paramCheck;
  }
  // A failure passed over leaves the list as it was.
  TQZSQLParams list;
  list.Add("a", dtInteger).Value = Variant(int64_t{1});
  list.Add("x", dtInteger).Value = Variant(int64_t{2});
  // With the last argument true, the failure is reported as a false result instead of an
  // exception. ParamCheck is on, so a successful run would have dropped "x", which has no mark;
  // finding both items still there shows that the list is replaced only after success.
  EXPECT_FALSE(s->ExecSQLParams("INSERT INTO missing (a) VALUES (:a)", list, true, true));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[1].Name, "x");
  db->ReleaseSession(s);
}

// FieldDefs may have to prepare the statement but must not carry it out. If describing ran it too,
// the first insert would give "1,2,3,3" and the update of all rows "21,22". Semicolons inside a
// string or a comment must not make the text look like a script.
TEST_F(SQLiteTest, DescribingALoneModifyDoesNotRunIt) {
  struct Case {
    const char* sql;
    const char* rows;  // the table's rows after Execute, by "," in order of a
  };
  const Case cases[] = {
      {"INSERT INTO t VALUES (3)", "1,2,3"},
      {"INSERT INTO t VALUES (3);", "1,2,3"},
      {"INSERT INTO t VALUES (3); -- with a comment", "1,2,3"},
      {"INSERT INTO t VALUES (';')", "1,2,;"},
      {"UPDATE t SET a = a + 10", "11,12"},
      {"UPDATE t SET a = a + 10 WHERE a = 1 /* ; */", "2,11"},
      {"DELETE FROM t WHERE a = 1", "2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    // Each case starts from a new file with the rows 1 and 2. Removing a file that does not exist
    // is no error, and the previous case's database object is already destroyed at this point.
    std::filesystem::remove(fFolder.Path() + "/once.db");
    auto db = NewDatabase("once.db");
    TQZDatabaseSession* s = db->GetSession();
    // Column a has no declared type, so SQLite keeps values as given. The text ';' stays text and
    // sorts after the numbers, which gives "1,2,;".
    s->ExecSQL("CREATE TABLE t (a); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)");
    auto m = s->CreateCommand(sctModify);
    m->PrepareSQL(k.sql);
    // Has to come before Execute, because describing the statement is the step under test. A
    // modifying statement has no columns, so the list is empty.
    EXPECT_TRUE(m->FieldDefs().empty());
    m->Execute();
    auto c = s->CreateCommand(sctSelect);
    // The inner select fixes the order before the values are joined, so the expected text does not
    // depend on where the rows are stored.
    c->PrepareSQL("SELECT group_concat(a, ',') FROM (SELECT a FROM t ORDER BY a)");
    c->Execute();
    EXPECT_EQ(Rows(*c), (std::vector<std::string>{k.rows}));
    db->ReleaseSession(s);
  }
}

// The select cannot be described until its table exists, so FieldDefs has to run the CREATE TABLE
// ahead of it. Reading the definitions of a script can therefore change the database.
TEST_F(SQLiteTest, DescribingAScriptRunsTheStatementsBeforeItsSelect) {
  auto db = NewDatabase("a.db");
  TQZDatabaseSession* s = db->GetSession();
  auto c = s->CreateCommand(sctSelect);
  c->PrepareSQL("CREATE TABLE t (id INTEGER, name TEXT); SELECT id, name FROM t");
  std::vector<TQZSQLFieldDefRec> defs = c->FieldDefs();
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[0].Name, "id");
  EXPECT_EQ(defs[1].DataType, dtString);
  // A failing statement before the select surfaces instead of being passed over.
  auto bad = s->CreateCommand(sctSelect);
  // The second of the two equal values violates UNIQUE. The select itself would be valid, so
  // passing over the failed insert would return definitions and hide the error.
  bad->PrepareSQL("CREATE TABLE u (a UNIQUE); INSERT INTO u VALUES (1), (1); SELECT a FROM u");
  EXPECT_THROW(bad->FieldDefs(), EQZException);
}

// Uses a second database object on the same file as the competing writer. At the two lower levels
// StartTransaction takes no write lock, and since s runs no statement afterwards, the other insert
// goes through.
TEST_F(SQLiteTest, TransactionsBeginAtTheDatabasesIsolationLevel) {
  struct Case {
    TQZTransactionIsolationLevel level;
    bool otherWriterBlocked;  // a serializable transaction holds the write lock from its start
  };
  const Case cases[] = {
      {tilReadCommitted, false}, {tilRepeatableRead, false}, {tilSerializable, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.level));
    std::filesystem::remove(fFolder.Path() + "/iso.db");
    auto db = NewDatabase("iso.db");
    auto other = NewDatabase("iso.db");
    TQZDatabaseSession* w = other->GetSession();
    // The table is created before s begins its transaction; at the serializable level this
    // statement would otherwise be refused as well.
    w->ExecSQL("CREATE TABLE t (a)");
    // Set before the session is requested and the transaction started, so both work with the level
    // of this case.
    db->SetTransactionIsolationLevel(k.level);
    TQZDatabaseSession* s = db->GetSession();
    s->StartTransaction();
    EXPECT_TRUE(s->InTransaction());
    bool blocked = false;
    try {
      // An exception is the sign of being blocked. Without one the row is written while s still
      // has its transaction open.
      w->ExecSQL("INSERT INTO t VALUES (1)");
    } catch (const EQZException&) {
      blocked = true;
    }
    EXPECT_EQ(blocked, k.otherWriterBlocked);
    // Ends the transaction before the session goes back, so no lock is left for the writer or for
    // the next case.
    s->Rollback();
    db->ReleaseSession(s);
    other->ReleaseSession(w);
  }
}

// The errors have an order. An empty or blank path is reported first. When the path cannot be
// resolved, the create flag picks the message: "file unavailable" if the file might be created,
// "Failed to get path to DB" if it must exist already.
TEST_F(SQLiteTest, PathErrorsNameTheirCause) {
  struct Case {
    const char* path;
    bool create;
    bool resolves;  // the package's storage gives the absolute path
    const char* error;
  };
  const Case cases[] = {
      {"", false, true, "No file name specified"},
      {"   ", true, true, "No file name specified"},
      {"none.db", false, true, "\"none.db\" file not found"},
      {"new.db", true, false, "\"new.db\" file unavailable"},
      {"old.db", false, false, "Failed to get path to DB"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    auto db = NewDatabase(k.path, k.create);
    // Replaces the resolver installed by NewDatabase with one that refuses every path.
    if (!k.resolves)
      db->Context().AbsolutePath = [](std::string_view, std::string&) { return false; };
    // Kept when nothing is thrown, so the comparison then fails with a readable text.
    std::string error = "no error";
    try {
      db->GetConnectionString();
    } catch (const Exception& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, k.error);
  }
}

// Case conversion must not cut or spoil texts that outgrow a fixed buffer.
TEST_F(SQLiteTest, LongTextsThroughTheUnicodeFunctions) {
  auto db = NewDatabase("a.db");
  TQZDatabaseSession* s = db->GetSession();
  // Beyond the 4,096-byte buffer: 3,000 two-byte letters are 6,000 bytes.
  std::string upper, lower;
  for (int i = 0; i < 3000; ++i) {
    upper += "\u00C9";
    lower += "\u00E9";
  }
  auto c = s->CreateCommand(sctSelect);
  // The comparison is made inside SQLite, so only short results come back. length counts
  // characters and gives 3000, although the text takes 6,000 bytes; a result cut at the buffer's
  // end would change both columns.
  c->PrepareSQL("SELECT lower('" + upper + "') = '" + lower + "', length(lower('" + upper +
                "')), upper('" + lower + "') = '" + upper + "'");
  c->Execute();
  EXPECT_EQ(Rows(*c), (std::vector<std::string>{"1|3000|1"}));
  // A LIKE pattern over SQLite's length limit is refused.
  auto e = s->CreateCommand(sctSelect);
  // One byte over the limit of 50,000. The pattern consists of wildcards only, so nothing but its
  // length can be the reason for the refusal.
  e->PrepareSQL("SELECT 'a' LIKE '" + std::string(50001, '%') + "'");
  try {
    e->Execute();
    FAIL();
  } catch (const EQZDBException& ex) {
    ASSERT_TRUE(ex.InnerException());
    EXPECT_NE(ex.InnerException()->Message().find("LIKE pattern too complex"), std::string::npos)
        << ex.InnerException()->Message();
  }
}

// Times with an offset are converted to local time, and times without one are taken as they stand.
// The zone is fixed so that the expected values do not depend on the machine.
TEST_F(SQLiteTest, DatesFromTextAndJulianDays) {
  // The sign in these zone names is reversed: "GMT-3" lies three hours ahead of UTC. tzset makes
  // the C library take up the new value.
  setenv("TZ", "Etc/GMT-3", 1);  // UTC+3
  tzset();
  auto db = NewDatabase("a.db");
  TQZDatabaseSession* s = db->GetSession();
  auto c = s->CreateCommand(sctSelect);
  c->PrepareSQL(
      "SELECT '2024-05-01T10:20:30.5+02:00', '2024-05-01T10:20:30.5', 2460431.5, 'abc', '0'");
  c->Execute();
  double v;
  ASSERT_TRUE(c->GetValueAsDateTime(0, v));
  const double day = 45413.0;  // 2024-05-01
  // 10:20:30.5 at +02:00 is 08:20:30.5 UTC, which is 11:20:30.5 in the zone set above. The
  // tolerance of 1e-9 days is about 0.09 milliseconds.
  EXPECT_NEAR(v, day + (11 * 3600 + 20 * 60 + 30.5) / 86400.0, 1e-9);
  ASSERT_TRUE(c->GetValueAsDateTime(1, v));
  EXPECT_NEAR(v, day + (10 * 3600 + 20 * 60 + 30.5) / 86400.0, 1e-9);
  ASSERT_TRUE(c->GetValueAsDateTime(2, v));
  // Julian days start at noon, so midnight ends in .5. Day 0 of the date values is Julian day
  // 2415018.5, and 2460431.5 - 2415018.5 = 45413.
  EXPECT_DOUBLE_EQ(v, day);
  // Text that is no number gives false and NaN, while '0' below gives true and 0.0. A caller can
  // thus tell a real zero from a failed conversion.
  EXPECT_FALSE(c->GetValueAsFloat(3, v));
  EXPECT_TRUE(std::isnan(v));
  ASSERT_TRUE(c->GetValueAsFloat(4, v));
  EXPECT_EQ(v, 0.0);
  // The zone is a setting of the whole process and would otherwise carry over into tests that run
  // later.
  unsetenv("TZ");
  tzset();
}

// Values have to reach the marks by name. The list runs a, b, d and the marks b, a, d, so binding
// by position would swap the number and the text.
TEST_F(SQLiteTest, ParametersBindByNameInEveryOrder) {
  auto db = NewDatabase("a.db");
  TQZDatabaseSession* s = db->GetSession();
  s->ExecSQL("CREATE TABLE t (a INTEGER, b TEXT, d DATETIME)");
  auto m = s->CreateCommand(sctModify);
  m->PrepareSQL("INSERT INTO t (b, a, d) VALUES (:b, :a, :d)");
  // The list in another order than the marks.
  TQZSQLParams list;
  list.Add("a", dtInteger).Value = Variant(int64_t{7});
  list.Add("b", dtString).Value = Variant("seven");
  // The fraction is the time of day: 45413.5 is noon on 2024-05-01. It has to survive the trip
  // through a DATETIME column unchanged.
  list.Add("d", dtDateTime).Value = Variant::Date(45413.5);
  TQZSQLParams& params = m->Params();
  // The statement's own items stay in place and take over the settings of the item with the same
  // name, so the order of the list has no influence.
  for (int32_t i = 0; i < list.Count(); ++i) params.ItemByName(list[i].Name).Assign(list[i]);
  m->Execute();
  auto c = s->CreateCommand(sctSelect);
  c->PrepareSQL("SELECT a, b, d FROM t WHERE a = :id");
  c->Params().ItemByName("id").DataType = dtInteger;
  c->Params().ItemByName("id").Value = Variant(int64_t{7});
  c->Execute();
  ASSERT_FALSE(c->Eof());
  int64_t a;
  std::string b;
  double d;
  EXPECT_TRUE(c->GetValueAsInteger(0, a));
  EXPECT_EQ(a, 7);
  EXPECT_TRUE(c->GetValueAsString(1, b));
  EXPECT_EQ(b, "seven");
  EXPECT_TRUE(c->GetValueAsDateTime(2, d));
  EXPECT_DOUBLE_EQ(d, 45413.5);
}

// A text with parameters may hold a single statement. The refusal comes from PrepareSQL already,
// before anything runs, and the same command can then be prepared again. A trailing comment does
// not count as a second statement.
TEST_F(SQLiteTest, ParameterisedModifyRefusesASecondStatement) {
  auto db = NewDatabase("a.db");
  TQZDatabaseSession* s = db->GetSession();
  s->ExecSQL("CREATE TABLE t (a INTEGER)");
  auto m = s->CreateCommand(sctModify);
  EXPECT_THROW(m->PrepareSQL("INSERT INTO t VALUES (:a); DELETE FROM t"), EQZDBException);
  m->PrepareSQL("INSERT INTO t VALUES (:a); -- trailing comment");
  m->Params()[0].DataType = dtInteger;
  m->Params()[0].Value = Variant(int64_t{1});
  m->Execute();
  // Without parameters every statement of the text runs.
  s->ExecSQL("INSERT INTO t VALUES (2); INSERT INTO t VALUES (3)");
  auto c = s->CreateCommand(sctSelect);
  c->PrepareSQL("SELECT count(*) FROM t");
  c->Execute();
  int64_t n;
  EXPECT_TRUE(c->GetValueAsInteger(0, n));
  // One row from the parameterised insert and two from the script. The refused text has added and
  // deleted nothing.
  EXPECT_EQ(n, 3);
}

// With a batch size above zero, Execute collects rows. A full batch goes out only when the next
// row arrives: with size 3, row 4 sends rows 1 to 3 and row 7 sends rows 4 to 6. Row 7 itself
// waits for Flush, so leaving Flush out would lose the tail.
TEST_F(SQLiteTest, BatchesSendOnTheFourthAndSeventhRowAndFlush) {
  auto db = NewDatabase("a.db");
  TQZDatabaseSession* s = db->GetSession();
  s->ExecSQL("CREATE TABLE t (a INTEGER)");
  auto m = s->CreateCommand(sctModify);
  m->PrepareSQL("INSERT INTO t VALUES (:a)");
  m->Params()[0].DataType = dtInteger;
  m->SetBatchSize(3);
  std::vector<int32_t> sentAt;
  // Declared outside the loop because the callback captures it by reference and records which row
  // was being executed when a batch went out.
  int32_t row = 0;
  m->OnBeforeSend = [&](int32_t rows) {
    EXPECT_EQ(rows, 3);
    sentAt.push_back(row);
  };
  for (row = 1; row <= 7; ++row) {
    m->Params()[0].Value = Variant(int64_t{row});
    m->Execute();
  }
  EXPECT_EQ(sentAt, (std::vector<int32_t>{4, 7}));
  // Replaced before Flush, as the number of rows expected is now 1 instead of 3.
  m->OnBeforeSend = [&](int32_t rows) { EXPECT_EQ(rows, 1); };
  m->Flush();
  auto c = s->CreateCommand(sctSelect);
  c->PrepareSQL("SELECT sum(a), count(*) FROM t");
  c->Execute();
  int64_t sum, count;
  c->GetValueAsInteger(0, sum);
  c->GetValueAsInteger(1, count);
  // 1 + 2 + ... + 7 = 28. Together with the count this shows that no row was lost or sent twice.
  EXPECT_EQ(sum, 28);
  EXPECT_EQ(count, 7);
}

// Texts of collected rows are bound in place: each row's own text reaches the file, whatever the
// batch size, with rows that need a conversion or hold NULL among them, and the statement runs
// on afterwards with a batch size of 0 (each row at once).
TEST_F(SQLiteTest, BatchedTextRowsKeepTheirOwnTexts) {
  // The sizes split the ten rows differently: 3 leaves one row for Flush, 4 leaves two, and 100
  // keeps all ten collected until Flush. Each size has its own file, so the rows do not mix.
  for (int32_t batch : {1, 3, 4, 100}) {
    SCOPED_TRACE(batch);
    auto db = NewDatabase("texts" + std::to_string(batch) + ".db");
    TQZDatabaseSession* s = db->GetSession();
    s->ExecSQL("CREATE TABLE t (n INTEGER, s TEXT)");
    auto m = s->CreateCommand(sctModify);
    m->PrepareSQL("INSERT INTO t VALUES (:n, :s)");
    m->Params()[0].DataType = dtInteger;
    m->Params()[1].DataType = dtString;
    m->SetBatchSize(batch);
    std::vector<std::string> expected;
    for (int64_t n = 1; n <= 10; ++n) {
      m->Params()[0].Value = Variant(n);
      if (n == 4) {
        // A null among the texts: this row must not pick up the text of a neighbouring row.
        m->Params()[1].Value = Variant();
        expected.push_back(std::to_string(n) + "|NULL");
      } else if (n == 7) {
        // The parameter is declared as a string but given a number, so the text to bind has to be
        // produced by a conversion and is not the parameter's own.
        m->Params()[1].Value = Variant(int64_t{700});  // converted to text
        expected.push_back(std::to_string(n) + "|700");
      } else {
        // A long text: not held in the string's own buffer.
        std::string text(40 + n, static_cast<char>('a' + n));
        m->Params()[1].Value = Variant(text);
        expected.push_back(std::to_string(n) + "|" + text);
      }
      m->Execute();
      // The parameter's value is changed before the row is sent: the row keeps its own.
      m->Params()[1].Value = Variant(std::string("changed"));
    }
    // Sends what is still collected before the batch size changes, so row 11 starts with nothing
    // pending.
    m->Flush();
    m->SetBatchSize(0);
    m->Params()[0].Value = Variant(int64_t{11});
    m->Params()[1].Value = Variant(std::string("single"));
    m->Execute();
    expected.push_back("11|single");
    auto c = s->CreateCommand(sctSelect);
    c->PrepareSQL("SELECT n, s FROM t ORDER BY n");
    c->Execute();
    EXPECT_EQ(Rows(*c), expected);
    // The commands go before their session is released, and the session before the database is
    // destroyed at the end of the pass.
    c.reset();
    m.reset();
    db->ReleaseSession(s);
  }
}

// The recursive query has no end, so Execute can return only by being cancelled; without a working
// Cancel the test would hang instead of failing.
TEST_F(SQLiteTest, CancelFromAnotherThreadStopsALongQuery) {
  auto db = NewDatabase("a.db");
  TQZDatabaseSession* s = db->GetSession();
  auto c = s->CreateCommand(sctSelect);
  c->PrepareSQL(
      "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) SELECT count(*) FROM r");
  // The delay lets Execute get under way on the main thread, so that the cancellation meets a
  // running query. The thread uses c by reference and is joined before c is prepared again.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c->Cancel();
  });
  // A cancelled statement surfaces as EAbort, which lets callers tell the user's own stop from a
  // database error.
  EXPECT_THROW(c->Execute(), EAbort);
  canceller.join();
  // The next execution is not cancelled any more.
  c->PrepareSQL("SELECT 1");
  c->Execute();
  EXPECT_FALSE(c->Eof());
}

// The path ends up inside a connection string whose parts are separated by ";", so that character
// and quotes are refused. In memory mode it also becomes part of a "file:" URI, where "?" starts
// the options and "#" a fragment, so these two are refused there as well.
TEST_F(SQLiteTest, PathCheckAndMemoryMode) {
  auto db = NewDatabase("x;y.db");
  try {
    db->CheckConnectionParams();
    FAIL();
  } catch (const EQZPropertyException& e) {
    EXPECT_EQ(e.PropertyName(), "DatabasePath");
    EXPECT_EQ(
        std::string(e.what()),
        "File name is incorrectly specified, the following characters are prohibited: ; ' \"");
  }
  // The same name is fine for a file and refused once memory mode is on, so the check depends on
  // the current mode and not on the name alone.
  auto hash = NewDatabase("a#b");
  EXPECT_NO_THROW(hash->CheckConnectionParams());
  hash->SetInMemoryDBMode(true);
  EXPECT_THROW(hash->CheckConnectionParams(), EQZPropertyException);
  // Each prohibited character on its own, and the text that names them.
  const std::string prohibited =
      "File name is incorrectly specified, the following characters are prohibited: ";
  struct Case {
    const char* path;
    bool inMemory;
    std::string message;
  } cases[] = {{"a#b", true, prohibited + "# ?"},     {"a?b", true, prohibited + "# ?"},
               {"a?b#;", true, prohibited + "# ?"},   {"a'b", false, prohibited + "; ' \""},
               {"a\"b", true, prohibited + "; ' \""}, {"a;b", true, prohibited + "; ' \""}};
  for (const Case& c : cases) {
    // None of these files exists and creating is off, yet the messages are about characters: the
    // name is checked before the file is looked for.
    auto checked = NewDatabase(c.path, false);
    checked->SetInMemoryDBMode(c.inMemory);
    std::string message = "(no exception)";
    try {
      checked->CheckConnectionParams();
    } catch (const EQZPropertyException& e) {
      EXPECT_EQ(e.PropertyName(), "DatabasePath") << c.path;
      message = e.what();
    }
    EXPECT_EQ(message, c.message) << c.path;
  }
  auto missing = NewDatabase("none.db", false);
  EXPECT_THROW(missing->CheckConnectionParams(), EQZPropertyException);

  // Creating is off and no file "data" exists, yet both objects connect, because memory mode needs
  // no file.
  auto m1 = NewDatabase("data", false);
  auto m2 = NewDatabase("data", false);
  m1->SetInMemoryDBMode(true);
  m2->SetInMemoryDBMode(true);
  std::string text = m1->GetConnectionString();
  // Two objects that build the same URI with cache=shared meet in one in-memory database within
  // the process. That is what lets m2 read the table made through m1.
  EXPECT_NE(text.find(";Database=file:" + fFolder.Path() + "/data?cache=shared&mode=memory;"),
            std::string::npos)
      << text;
  EXPECT_FALSE(m1->Ready());
  // SQLite drops a shared in-memory database when its last connection closes, so both objects stay
  // connected while the data is passed between them.
  m1->Connect();
  m2->Connect();
  // A database file: ready as soon as connected.
  EXPECT_TRUE(m1->Ready());
  TQZDatabaseSession* s1 = m1->GetSession();
  s1->ExecSQL("CREATE TABLE shared (a INTEGER); INSERT INTO shared VALUES (5)");
  TQZDatabaseSession* s2 = m2->GetSession();
  auto c = s2->CreateCommand(sctSelect);
  c->PrepareSQL("SELECT a FROM shared");
  c->Execute();
  int64_t a;
  EXPECT_TRUE(c->GetValueAsInteger(0, a));
  EXPECT_EQ(a, 5);
  // Memory mode must not leave a file behind under the resolved path.
  EXPECT_FALSE(std::filesystem::exists(fFolder.Path() + "/data"));
}

// Views are listed along with tables. A session can be returned only to the database it came from.
TEST_F(SQLiteTest, SessionsBelongToTheirDatabaseAndTablesAreListed) {
  auto db = NewDatabase("a.db");
  auto other = NewDatabase("b.db");
  TQZDatabaseSession* s = db->GetSession();
  TQZDatabaseSession* o = other->GetSession();
  s->ExecSQL("CREATE TABLE t1 (a INTEGER); CREATE VIEW v1 AS SELECT a FROM t1");
  EXPECT_EQ(s->GetTableNames(), (std::vector<std::string>{"t1", "v1"}));
  TQZDatabaseSession* wrong = o;
  try {
    db->ReleaseSession(wrong);
    FAIL();
  } catch (const EQZDBException& e) {
    EXPECT_EQ(std::string(e.what()), "Session does not belong to the database");
  }
  // After the refused release the pointer is unchanged, so the session is not lost and can still
  // be given back to its real owner below. A null pointer is accepted and ignored.
  EXPECT_EQ(wrong, o);
  db->ReleaseSession(s);
  other->ReleaseSession(o);
  TQZDatabaseSession* none = nullptr;
  EXPECT_NO_THROW(db->ReleaseSession(none));
}

// Turning encryption on also switches the client library and makes the password a configurable
// option. The file must then open with the right password alone.
TEST_F(SQLiteTest, EncryptedFileOpensWithItsPasswordOnly) {
  auto db = NewDatabase("secret.db");
  db->SetEncrypted(true);
  EXPECT_EQ(db->ClientLibrary(), libSqlcipher);
  EXPECT_TRUE(db->ConfigurableOptions().Contains(dcoPassword));
  db->SetPassword("right");
  TQZDatabaseSession* s = db->GetSession();
  s->ExecSQL("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1)");
  db->ReleaseSession(s);
  // Disconnecting and emptying the pool leaves none of this object's connections on the file, so
  // the attempts below have to open it and prove their password themselves.
  db->Disconnect();
  db->Pool().Clear();

  // Creating is off from here on, so a wrong path would be an error and could not pass as a new,
  // empty database.
  auto wrong = NewDatabase("secret.db", false);
  wrong->SetEncrypted(true);
  wrong->SetPassword("wrong");
  EXPECT_THROW(wrong->TestConnection(), EQZException);
  // No encryption and no password: an encrypted file must not be readable as an ordinary one.
  auto plain = NewDatabase("secret.db", false);
  EXPECT_THROW(plain->TestConnection(), EQZException);
  auto right = NewDatabase("secret.db", false);
  right->SetEncrypted(true);
  right->SetPassword("right");
  EXPECT_NO_THROW(right->TestConnection());
  // The password is never answered, and stored sealed.
  EXPECT_EQ(right->PasswordMask(), "********");
  auto stored = right->StoredPassword();
  ASSERT_TRUE(stored);
  EXPECT_EQ(GetPasswordForm(*stored), TQZPasswordForm::Sealed);
  // With the login prompt on, the user is asked each time, so there is no password to store and
  // the result is empty.
  right->SetLoginPrompt(true);
  EXPECT_FALSE(right->StoredPassword());
}

// Two threads ask an unconnected database for a session at the same time. Just one of them may
// raise the login prompt; the other has to wait for its outcome and then get a session of its own.
TEST_F(SQLiteTest, TwoThreadsOnAFreshDatabasePromptAndConnectOnce) {
  {
    auto maker = NewDatabase("locked.db");
    maker->SetEncrypted(true);
    maker->SetPassword("pw");
    TQZDatabaseSession* s = maker->GetSession();
    s->ExecSQL("CREATE TABLE t (a INTEGER)");
    maker->ReleaseSession(s);
  }
  auto db = NewDatabase("locked.db", false);
  db->SetEncrypted(true);
  db->SetLoginPrompt(true);
  db->Context().Caption = [] { return "Orders"; };
  std::atomic<int> prompts{0};
  // The handler returns before the answer is given: each Login call runs on a thread of its own,
  // as it would when a user replies later.
  std::vector<std::thread> answers;
  std::mutex answersLock;
  SetDatabaseLoginHandler({nullptr, [&](std::shared_ptr<IQZDatabaseLoginRequest> request) {
                             ++prompts;
                             EXPECT_EQ(request->DatabaseTag(), "Orders");
                             EXPECT_FALSE(request->HasUserName());
                             // The handler may run on either of the two threads, so adding to the
                             // vector needs the lock.
                             std::lock_guard guard(answersLock);
                             answers.emplace_back([request] { request->Login("", "pw"); });
                           }});
  TQZDatabaseSession* sessions[2] = {nullptr, nullptr};
  std::thread a([&] { sessions[0] = db->GetSession(); });
  std::thread b([&] { sessions[1] = db->GetSession(); });
  a.join();
  b.join();
  // No lock is needed here: both GetSession calls have returned, so the handler adds no more
  // threads.
  for (std::thread& t : answers) t.join();
  // The handler captures locals by reference, so it has to be removed before they go out of scope.
  SetDatabaseLoginHandler({});
  EXPECT_EQ(prompts.load(), 1);
  ASSERT_TRUE(sessions[0] && sessions[1]);
  EXPECT_NE(sessions[0], sessions[1]);
  EXPECT_EQ(sessions[0]->GetTableNames(), (std::vector<std::string>{"t"}));
  EXPECT_EQ(sessions[1]->GetTableNames(), (std::vector<std::string>{"t"}));
}

// Several settings are derived from each other, and OnChange has to fire once per real change,
// even when a setter alters more than one value.
TEST_F(SQLiteTest, SettingsDerivedFlags) {
  TQZSQLiteDatabase db;
  int changes = 0;
  db.OnChange = [&] { ++changes; };
  db.SetFastUnsafeMode(false);
  // The mode is off to begin with, so setting it off again is no change.
  EXPECT_EQ(changes, 0);
  db.SetFastUnsafeMode(true);
  EXPECT_EQ(db.Pragmas().Synchronous, sqltSyncOff);
  db.SetFastUnsafeMode(false);
  EXPECT_EQ(db.Pragmas().Synchronous, sqltSyncFull);
  EXPECT_EQ(db.Pragmas().JournalMode, sqltJournalDelete);
  db.SetEncrypted(true);
  db.SetClientLibrary(libSqlite3);
  // Choosing the plain SQLite library turns encryption off, since the two settings belong
  // together.
  EXPECT_FALSE(db.Encrypted());
  EXPECT_EQ(db.EncryptionAlgorithm(), sqltCryptAES256CBC);
  // The four changes are the fast mode on, the fast mode off, encryption on, and the library.
  // Encryption going off with the library is not counted separately.
  EXPECT_EQ(changes, 4);
  EXPECT_FALSE(db.GetDatabaseFeatures().Contains(dfSupportTruncate));
  EXPECT_FALSE(db.ConfigurableOptions().Contains(dcoUserName));
  // Strings without a size get SQLite's unbounded text type.
  std::vector<TQZSQLFieldDefRec> fields{MakeFieldDefRec("n", dtString),
                                        MakeFieldDefRec("m", dtString, 40),
                                        MakeFieldDefRec("i", dtInteger)};
  EXPECT_EQ(
      db.GetCreateTableSQLText("t", fields),
      "CREATE TABLE \"t\" (\r\n    \"n\" TEXT,\r\n    \"m\" VARCHAR(40),\r\n    \"i\" BIGINT\r\n)");
}

TEST_F(SQLiteTest, UnicodeFunctionsAndCollations) {
  auto db = NewDatabase("a.db");
  TQZDatabaseSession* s = db->GetSession();
  auto c = s->CreateCommand(sctSelect);
  std::string longText(3000, 'A');
  // In like(pattern, text, escape) the escaped '%' stands for itself, so '10%' matches and '10x'
  // does not. LIKE folds letter by letter, so one 'ß' never equals 'SS', while upper may lengthen
  // the text and does give STRASSE. By bytes 'B' would come before 'a'; the UNICODE collation puts
  // 'a' first.
  c->PrepareSQL(
      "SELECT 'Straße' LIKE 'STRASSE', 'été' LIKE 'ÉTÉ', like('10\\%', '10%', '\\'), "
      "like('10\\%', '10x', '\\'), length(lower('" +
      longText +
      "')), "
      "'b' = 'B' COLLATE NOCASE, 'é' = 'É' COLLATE NOCASE, 'a' < 'B' COLLATE UNICODE, "
      "upper('straße')");
  c->Execute();
  std::vector<std::string> row = Rows(*c);
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0], "0|1|1|0|3000|1|1|1|STRASSE");
  auto e = s->CreateCommand(sctSelect);
  e->PrepareSQL("SELECT like('a', 'a', 'xy')");
  try {
    e->Execute();
    FAIL();
  } catch (const EQZDBException& ex) {
    ASSERT_TRUE(ex.InnerException());
    EXPECT_NE(ex.InnerException()->Message().find("ESCAPE expression must be a single character"),
              std::string::npos);
  }
  // NOCASE stays SQLite's own with the Unicode one off; UNICODE and LOCALIZED remain.
  auto plain = NewDatabase("b.db");
  TQZSQLiteFunctionDefs defs;
  // Set before the first session is opened, so the connection is made with these definitions.
  // SQLite's own NOCASE folds ASCII letters only: 'a' equals 'A', but 'é' differs from 'É'.
  defs.NoCaseUnicode = false;
  plain->SetFunctions(defs);
  TQZDatabaseSession* ps = plain->GetSession();
  auto p = ps->CreateCommand(sctSelect);
  p->PrepareSQL(
      "SELECT 'é' = 'É' COLLATE NOCASE, 'a' = 'A' COLLATE NOCASE, 'x' = 'x' COLLATE LOCALIZED");
  p->Execute();
  EXPECT_EQ(Rows(*p), (std::vector<std::string>{"0|1|1"}));
}

// The functions take the form of the database's text encoding: the same answers from a UTF-8
// and a UTF-16 file, and the LIKE pattern limit counted in the encoding's units.
TEST_F(SQLiteTest, UnicodeFunctionsInEitherTextEncoding) {
  {
    // A new file takes its encoding before its first table.
    auto maker = NewDatabase("utf16.db");
    TQZDatabaseSession* s = maker->GetSession();
    // SQLite fixes the encoding once the database has content, so this has to run ahead of CREATE
    // TABLE; later it would have no effect.
    s->ExecSQL("PRAGMA encoding = 'UTF-16le'");
    s->ExecSQL("CREATE TABLE t (v TEXT)");
    s->ExecSQL("INSERT INTO t VALUES ('Ärger'), ('été'), (NULL)");
    maker->ReleaseSession(s);
  }
  {
    auto maker = NewDatabase("utf8.db");
    TQZDatabaseSession* s = maker->GetSession();
    s->ExecSQL("CREATE TABLE t (v TEXT)");
    s->ExecSQL("INSERT INTO t VALUES ('Ärger'), ('été'), (NULL)");
    maker->ReleaseSession(s);
  }
  std::string longUpper, longLower;
  for (int i = 0; i < 3000; ++i) {
    longUpper += "\u00C9";
    longLower += "\u00E9";
  }
  struct Case {
    std::string sql;
    std::string row;
  };
  // Each statement must give the same row from both files. A null among the arguments of like
  // gives null, and the null row of t matches neither WHERE clause.
  const std::vector<Case> cases = {
      {"SELECT 'Straße' LIKE 'STRASSE', 'été' LIKE 'ÉTÉ', ilike('ÉTÉ', 'été')", "0|1|1"},
      {"SELECT like('10\\%', '10%', '\\'), like('10\\%', '10x', '\\'), like('a%', 'a', '')",
       "1|0|1"},
      {"SELECT like('a', NULL), like(NULL, 'a'), like('a', 'a', NULL)", "NULL|NULL|NULL"},
      // A character outside the basic plane is one character for "_" in either form.
      {"SELECT '\U0001D11E' LIKE '_', 'x\U0001D11Ey' LIKE 'x_y', '\U0001D11E' LIKE '__'", "1|1|0"},
      {"SELECT lower('ÄÖÜ ÉTÉ'), upper('straße'), lower(NULL) IS NULL", "äöü été|STRASSE|1"},
      // Beyond the functions' stack buffers (2,048 units, 4,096 bytes).
      {"SELECT lower('" + longUpper + "') = '" + longLower + "', length(upper('" + longLower +
           "')), upper('" + longLower + "') = '" + longUpper + "'",
       "1|3000|1"},
      {"SELECT v FROM t WHERE v LIKE 'ä%'", "Ärger"},
      {"SELECT count(*) FROM t WHERE ilike('%TÉ', v)", "1"},
      {"SELECT 'b' = 'B' COLLATE NOCASE, 'é' = 'É' COLLATE NOCASE, 'a' < 'B' COLLATE UNICODE, "
       "'x' = 'x' COLLATE LOCALIZED",
       "1|1|1|1"},
  };
  for (const char* file : {"utf8.db", "utf16.db"}) {
    auto db = NewDatabase(file, false);
    TQZDatabaseSession* s = db->GetSession();
    auto encoding = s->CreateCommand(sctSelect);
    encoding->PrepareSQL("PRAGMA encoding");
    encoding->Execute();
    // Confirms first that the file really has its encoding; otherwise both passes could test the
    // same form of the functions unnoticed.
    EXPECT_EQ(Rows(*encoding),
              (std::vector<std::string>{std::string(file) == "utf8.db" ? "UTF-8" : "UTF-16le"}));
    for (const Case& k : cases) {
      auto c = s->CreateCommand(sctSelect);
      c->PrepareSQL(k.sql);
      c->Execute();
      EXPECT_EQ(Rows(*c), (std::vector<std::string>{k.row})) << file << ": " << k.sql;
    }
    auto e = s->CreateCommand(sctSelect);
    e->PrepareSQL("SELECT like('a', 'a', 'xy')");
    try {
      e->Execute();
      // Records the failure without leaving the test, unlike FAIL, so the other file is still
      // checked.
      ADD_FAILURE() << file;
    } catch (const EQZDBException& ex) {
      ASSERT_TRUE(ex.InnerException());
      EXPECT_NE(ex.InnerException()->Message().find("ESCAPE expression must be a single character"),
                std::string::npos)
          << file << ": " << ex.InnerException()->Message();
    }
    db->ReleaseSession(s);
  }
  // 30,000 two-byte letters: 60,000 bytes (over the limit of 50,000) but 30,000 UTF-16 units.
  std::string pattern;
  // The same pattern falls on different sides of the limit: refused in the UTF-8 file, and in the
  // UTF-16 file compared with 'x' to give a plain "0".
  for (int i = 0; i < 30000; ++i) pattern += "\u00E9";
  for (const char* file : {"utf8.db", "utf16.db"}) {
    auto db = NewDatabase(file, false);
    TQZDatabaseSession* s = db->GetSession();
    auto c = s->CreateCommand(sctSelect);
    c->PrepareSQL("SELECT 'x' LIKE '" + pattern + "'");
    std::string outcome;
    try {
      c->Execute();
      // at throws when there is no row, where indexing an empty vector would be undefined.
      outcome = Rows(*c).at(0);
    } catch (const EQZDBException& ex) {
      outcome = ex.InnerException() ? ex.InnerException()->Message() : ex.what();
    }
    if (std::string(file) == "utf8.db")
      EXPECT_NE(outcome.find("LIKE pattern too complex"), std::string::npos) << outcome;
    else
      EXPECT_EQ(outcome, "0");
    db->ReleaseSession(s);
  }
}

TEST_F(SQLiteTest, SettingsRoundTripWithoutPasswordUnderThePrompt) {
  // Keeps the configuration documents for the whole test, while the test works with elements taken
  // from them.
  std::vector<Ref<IQZConfig>> docs;
  auto newRoot = [&docs] {
    docs.push_back(CreateConfig(
        CreateScheme("Database", TQZSQLiteDatabase::SettingsSchemeType().get()).get()));
    return docs.back()->get_Elements()->Add("Database",
                                            TQZSQLiteDatabase::SettingsSchemeType().get());
  };
  Ref<IQZConfigWriterElement> root = newRoot();
  TQZSQLiteDatabase db;
  db.SetDatabasePath("file.db");
  db.SetUserName("u");
  db.SetPassword("p4ssw0rd-of-the-test");
  db.SetEncrypted(true);
  db.SetLoginPrompt(true);
  db.SetInMemoryDBMode(true);
  TQZSQLitePragmas pragmas;
  pragmas.JournalMode = sqltJournalWAL;
  pragmas.CacheSize = 64;
  db.SetPragmas(pragmas);
  TQZSQLiteFunctionDefs functions;
  functions.LikeMode = sqltLikeCase;
  db.SetFunctions(functions);
  db.SaveSettings(*root);
  Ref<IQZConfigReaderElement> reader = root.As<IQZConfigReaderElement>();
  // With the login prompt on, the password must not be written at all, not even sealed.
  EXPECT_FALSE(reader->GetReaderElements()->FindReader("PSW"));
  TQZSQLiteDatabase back;
  int changes = 0;
  back.OnChange = [&] { ++changes; };
  back.LoadSettings(*reader);
  // Loading replaces many values but reports a single change, so listeners do not see half-loaded
  // settings one by one.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(back.DatabasePath(), "file.db");
  EXPECT_EQ(back.UserName(), "u");
  EXPECT_TRUE(back.LoginPrompt());
  EXPECT_TRUE(back.Encrypted());
  EXPECT_TRUE(back.InMemoryDBMode());
  EXPECT_EQ(back.Pragmas(), pragmas);
  EXPECT_EQ(back.Functions(), functions);
  EXPECT_EQ(back.SessionPassword(), "");

  // With the prompt off the password is stored sealed and read back.
  Ref<IQZConfigWriterElement> second = newRoot();
  // The same object is saved again into a second root: the prompt setting alone decides whether
  // the password is written.
  db.SetLoginPrompt(false);
  db.SaveSettings(*second);
  Ref<IQZConfigReaderElement> secondReader = second.As<IQZConfigReaderElement>();
  ASSERT_TRUE(secondReader->GetReaderElements()->FindReader("PSW"));
  std::vector<uint8_t> bytes = secondReader->ReadByteArray("PSW");
  EXPECT_EQ(GetPasswordForm(bytes), TQZPasswordForm::Sealed);
  // The password's text is nowhere in the sealed bytes (a one-letter password would meet its
  // letter among random bytes now and then).
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("p4ssw0rd"), std::string::npos);
  // The user name goes into the decryption together with the bytes, and the exact text comes back.
  EXPECT_EQ(DecryptPassword("u", bytes), "p4ssw0rd-of-the-test");

  // Without a Pragmas element the pragmas return to their defaults.
  Ref<IQZConfigWriterElement> bare = newRoot();
  bare->WriteString("DatabasePath", "x.db");
  back.LoadSettings(*bare.As<IQZConfigReaderElement>());
  EXPECT_EQ(back.Pragmas(), TQZSQLitePragmas{});
  EXPECT_EQ(back.Functions(), functions);
}

// An escape of 0 means that there is none. "%ab" on "aab" needs the matcher to go back: the first
// 'a' has to be given to the '%'. A pattern that ends in its escape character matches nothing, and
// "_%_" needs at least two characters.
TEST(SQLiteLike, PatternCases) {
  struct Case {
    const char* pattern;
    const char* text;
    char32_t escape;
    bool match;
  } cases[] = {
      {"%ab", "aab", 0, true},     {"a%c", "abc", 0, true},         {"a_", "ab", 0, true},
      {"a_", "a", 0, false},       {"10\\%", "10%", '\\', true},    {"10\\%", "10x", '\\', false},
      {"ab\\", "ab", '\\', false}, {"STRASSE", "Straße", 0, false}, {"ÉTÉ", "été", 0, true},
      {"%", "", 0, true},          {"_%_", "ab", 0, true},          {"_%_", "a", 0, false}};
  for (const Case& c : cases)
    EXPECT_EQ(SQLiteLikeMatch(c.pattern, c.text, c.escape), c.match) << c.pattern << " " << c.text;
}

TEST(SQLiteLike, PatternCasesInUTF16) {
  struct Case {
    // String objects instead of pointers, because some cases contain a zero unit, at which a
    // pointer's length would end.
    std::u16string pattern;
    std::u16string text;
    char32_t escape;
    bool match;
  } cases[] = {
      {u"%ab", u"aab", 0, true},
      {u"a%c", u"abc", 0, true},
      {u"a_", u"ab", 0, true},
      {u"a_", u"a", 0, false},
      {u"10\\%", u"10%", '\\', true},
      {u"10\\%", u"10x", '\\', false},
      {u"ab\\", u"ab", '\\', false},
      {u"STRASSE", u"Straße", 0, false},
      {u"ÉTÉ", u"été", 0, true},
      {u"%", u"", 0, true},
      {u"_%_", u"ab", 0, true},
      {u"_%_", u"a", 0, false},
      // A surrogate pair is one character.
      {u"_", u"\U0001D11E", 0, true},
      {u"__", u"\U0001D11E", 0, false},
      {u"%\U0001D11E", u"ab\U0001D11E", 0, true},
      {u"\U00010428", u"\U00010400", 0, true},  // Deseret letters: folded outside the BMP
      // A lone lead surrogate before a zero unit stands for itself.
      {std::u16string(u"\xD834"), std::u16string(u"\xD834"), 0, true},
      {std::u16string(u"_\0", 2), std::u16string(u"\xD834\0", 2), 0, true},
  };
  // The message shows lengths, as a narrow stream cannot print UTF-16 text.
  for (const Case& c : cases)
    EXPECT_EQ(SQLiteLikeMatch16(c.pattern, c.text, c.escape), c.match)
        << c.pattern.size() << " " << c.text.size();
}

TEST(SQLiteDates, JulianDayRoundTrip) {
  // Covers day 0 (1899-12-30), a date before it, and noon on 9999-12-31. Julian days run into the
  // millions, which leaves a double a step of about 1e-9 days, hence the tolerance of 1e-8.
  for (double v : {0.0, 45413.5, 1.25, -1.5, 2958465.5}) {
    double back;
    ASSERT_TRUE(JulianDayToDateTime(DateTimeToJulianDay(v), back)) << v;
    EXPECT_NEAR(back, v, 1e-8) << v;
  }
  double v;
  // A day number far beyond the calendar is refused, as is a date with trailing characters. A time
  // alone is accepted as a fraction of a day: "10:20" is 620 minutes of 1440, about 0.43.
  EXPECT_FALSE(JulianDayToDateTime(1e12, v));
  EXPECT_FALSE(ParseSQLiteDateTimeText("2024-05-01X", v));
  EXPECT_TRUE(ParseSQLiteDateTimeText("10:20", v));
  EXPECT_NEAR(v, (10 * 60 + 20) / 1440.0, 1e-12);
}

}  // namespace
}  // namespace qz
