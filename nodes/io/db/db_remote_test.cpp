// A SQLite database used as a remote client uses it: through the generated proxies and
// invokers of IQZDatabase and IQZDatabaseSession (parameter records, stored procedures, tables
// made from field definitions, the definitions' data subtypes), against a real database file.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "core/values/value_convert.h"
#include "data/data_intf_ids.h"
#include "data/table/testing/test_tables.h"
#include "nodes/io/db/db_connection.h"
#include "nodes/io/db/db_intf_ids.h"
#include "nodes/io/db/sql_defs.h"
#include "nodes/io/db/sqlite/sqlite_database.h"
#include "nodes/io/password_cipher.h"
#include "remote/remote_module.h"
#include "remote/testing/loop_session.h"
#include "storage/testing/temp_folder.h"

namespace qz {

void RegisterGeneratedRemoteProxies();

namespace {

using testing::ErrorOf;
using testing::kNoError;

TQZSQLParamRec Rec(std::string name, TQZDataType type, Variant value,
                   TQZSQLParamType paramType = sptInput) {
  TQZSQLParamRec rec;
  rec.Name = std::move(name);
  rec.DataType = type;
  rec.ParamType = paramType;
  rec.Value = std::move(value);
  return rec;
}

class DatabaseRemote : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterRemoteModule();
    RegisterGeneratedRemoteProxies();
  }
  void SetUp() override {
    ConfigureSecrets({fFolder.Path(), kLegacyPasswordFillerSeed});
    Ref<IQZConnectionVendor> vendor;
    ConnectionVendorsLocator()->GetObject(IQZSQLiteUniDACDBConnectionVendor::IID, vendor);
    fConnection = vendor->GetConnectionFactory()->CreateConnection();
    auto& db = SQLite();
    db.Context().AbsolutePath = [](std::string_view path, std::string& absolute) {
      absolute = path;
      return true;
    };
    Ref<IQZDatabaseConfigurator> config =
        fConnection.As<IQZDBConnectionConfigurator>()->get_DatabaseConfigurator();
    config.As<IQZSQLiteUniDACDatabaseConfigurator>()->set_CreateDBIfNotExists(true);
    config->set_DatabasePath(fFolder.Path() + "/remote.db");
    fLocal = config.As<IQZDatabase>();
    Loop = std::make_unique<testing::TLoopSession>();
    Database = Loop->Connect(fLocal.get(), IQZDatabase_InterfaceID);
    Session = Database->GetSession();
    ASSERT_TRUE(Session);
  }
  void TearDown() override {
    if (Session) Database->ReleaseSession(Session);
    Database.reset();
    Loop.reset();
  }
  TQZSQLiteDatabase& SQLite() {
    return dynamic_cast<TQZSQLiteDBConnection*>(fConnection.get())->SQLite();
  }
  // The rows of a query through a session of this process, columns joined by "|", NULL for
  // none.
  std::vector<std::string> Rows(const std::string& sql) {
    TQZDatabaseSession* own = SQLite().GetSession();
    std::vector<std::string> rows;
    {
      auto c = own->CreateCommand(sctSelect);
      c->PrepareSQL(sql);
      c->Execute();
      const int32_t n = static_cast<int32_t>(c->FieldDefs().size());
      for (; !c->Eof(); c->Next()) {
        std::string row;
        for (int32_t i = 0; i < n; ++i) {
          std::string v;
          if (i) row += '|';
          row += c->GetValueAsString(i, v) ? v : "NULL";
        }
        rows.push_back(row);
      }
    }
    SQLite().ReleaseSession(own);
    return rows;
  }

  testing::TTempFolder fFolder;
  Ref<IQZConnection> fConnection;
  Ref<IQZDatabase> fLocal;
  std::unique_ptr<testing::TLoopSession> Loop;  // goes before the objects it exported
  Ref<IQZDatabase> Database;
  Ref<IQZDatabaseSession> Session;
};

// A node linked to a database connection reaches the database through the connection's
// get_Database: here through a proxy of the connection, the database's answers and a session
// of it alike.
TEST_F(DatabaseRemote, TheConnectionAnswersItsDatabase) {
  Ref<IQZDBConnection> connection =
      Loop->Connect(static_cast<IQZDBConnection*>(fConnection.As<IQZDBConnection>().get()),
                    IQZDBConnection_InterfaceID);
  ASSERT_TRUE(connection);
  Ref<IQZDatabase> database = connection->get_Database();
  ASSERT_TRUE(database);
  EXPECT_EQ(database->get_ServerType(), dstSQLite);
  EXPECT_EQ(database->get_DatabasePath(), fFolder.Path() + "/remote.db");
  EXPECT_EQ(database->PrepareObjectName("a\"b"), "\"a\"\"b\"");
  Ref<IQZDatabaseSession> session = database->GetSession();
  ASSERT_TRUE(session);
  session->ExecSQL("CREATE TABLE through_connection (a INTEGER)", false);
  session->ExecSQL("INSERT INTO through_connection VALUES (7)", false);
  EXPECT_EQ(Rows("SELECT a FROM through_connection"), std::vector<std::string>{"7"});
  // The session is the same database's: the database reached directly takes it back.
  Database->ReleaseSession(session);
  EXPECT_FALSE(session);
}

// Every value kind crosses as a parameter record and lands in its column (a date-time in a REAL
// column as its Julian day: 2024-05-01 12:00 is 2460432.0, the zero date 2415018.5); a Null or
// Empty value is NULL; marks bind by name whatever the records' order, a repeated mark twice.
TEST_F(DatabaseRemote, ParameterRecordsReachTheirColumnsByName) {
  Session->ExecSQL("CREATE TABLE t (k INTEGER, i INTEGER, f REAL, s TEXT, b BOOLEAN, d REAL)",
                   false);
  struct Case {
    const char* name;
    int key;
    std::vector<TQZSQLParamRec> recs;
    const char* row;
  };
  const Case cases[] = {
      {"every kind",
       1,
       {Rec("k", dtInteger, Variant(int64_t{1})), Rec("i", dtInteger, Variant(int64_t{-42})),
        Rec("f", dtFloat, Variant(2.5)), Rec("s", dtString, Variant("Straße 'x'")),
        Rec("b", dtBoolean, Variant(true)), Rec("d", dtDateTime, Variant::Date(45413.5))},
       "1|-42|2.5|Straße 'x'|1|2460432.0"},
      {"nulls and empties",
       2,
       {Rec("k", dtInteger, Variant(int64_t{2})), Rec("i", dtInteger, Variant::Null()),
        Rec("f", dtFloat, Variant()), Rec("s", dtString, Variant::Null()),
        Rec("b", dtBoolean, Variant()), Rec("d", dtDateTime, Variant::Null())},
       "2|NULL|NULL|NULL|NULL|NULL"},
      {"records in another order",
       3,
       {Rec("s", dtString, Variant("last first")), Rec("d", dtDateTime, Variant::Date(1.25)),
        Rec("b", dtBoolean, Variant(false)), Rec("f", dtFloat, Variant(-0.5)),
        Rec("i", dtInteger, Variant(int64_t{7})), Rec("k", dtInteger, Variant(int64_t{3}))},
       "3|7|-0.5|last first|0|2415019.75"},
      {"an empty text is a text",
       4,
       {Rec("k", dtInteger, Variant(int64_t{4})), Rec("i", dtInteger, Variant(int64_t{0})),
        Rec("f", dtFloat, Variant(0.0)), Rec("s", dtString, Variant("")),
        Rec("b", dtBoolean, Variant(false)), Rec("d", dtDateTime, Variant::Date(0))},
       "4|0|0.0||0|2415018.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session->ExecSQLParamRecs("INSERT INTO t (k, i, f, s, b, d) VALUES (:k, :i, :f, :s, :b, :d)",
                              c.recs, false);
    const std::vector<std::string> rows =
        Rows("SELECT k, i, f, s, b, d FROM t WHERE k = " + std::to_string(c.key));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], c.row);
  }
  // A repeated mark takes the one record of its name at both places.
  Session->ExecSQLParamRecs("INSERT INTO t (k, i) VALUES (:n, :n * 10)",
                            {Rec("n", dtInteger, Variant(int64_t{9}))}, false);
  EXPECT_EQ(Rows("SELECT k, i FROM t WHERE k = 9"), std::vector<std::string>{"9|90"});
}

// A failing statement comes back with the statement's text and the driver's error, unless the
// caller ignores it; nothing of it is stored.
TEST_F(DatabaseRemote, AFailingStatementReportsItsTextUnlessIgnored) {
  Session->ExecSQL("CREATE TABLE u (a INTEGER NOT NULL)", false);
  const std::vector<TQZSQLParamRec> none = {Rec("a", dtInteger, Variant::Null())};
  const std::string error =
      ErrorOf([&] { Session->ExecSQLParamRecs("INSERT INTO u (a) VALUES (:a)", none, false); });
  EXPECT_NE(error.find("Error while SQL executing:\r\nINSERT INTO u (a) VALUES (:a)"),
            std::string::npos)
      << error;
  EXPECT_EQ(
      ErrorOf([&] { Session->ExecSQLParamRecs("INSERT INTO u (a) VALUES (:a)", none, true); }),
      kNoError);
  EXPECT_TRUE(Rows("SELECT a FROM u").empty());
  // A stored procedure's failure names the procedure.
  EXPECT_NE(ErrorOf([&] {
              Session->ExecProc("no_such_procedure", false);
            }).find("Error executing stored procedure \"no_such_procedure\""),
            std::string::npos);
  EXPECT_EQ(ErrorOf([&] { Session->ExecProc("no_such_procedure", true); }), kNoError);
  std::vector<TQZSQLParamRec> out;
  EXPECT_EQ(
      ErrorOf([&] { Session->ExecProcParamRecsOut("no_such_procedure", none, out, true, true); }),
      kNoError);
  EXPECT_TRUE(out.empty());
}

// The output records: an in-out record is a parameter too; with the outputs collected the
// array becomes the command's output, in-out and result parameters (the inputs left out);
// without, each
// record takes the value of the parameter of its name, which must exist and be of its type.
TEST_F(DatabaseRemote, OutputRecordsFollowTheirParameters) {
  Session->ExecSQL("CREATE TABLE v (a INTEGER, b TEXT)", false);
  const std::vector<TQZSQLParamRec> in = {Rec("a", dtInteger, Variant(int64_t{5}))};
  std::vector<TQZSQLParamRec> out = {Rec("b", dtString, Variant("in-out"), sptInputOutput)};
  Session->ExecSQLParamRecsOut("INSERT INTO v (a, b) VALUES (:a, :b)", in, out, false, false);
  EXPECT_EQ(Rows("SELECT a, b FROM v"), std::vector<std::string>{"5|in-out"});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(VarToStr(out[0].Value), "in-out");

  out = {Rec("b", dtString, Variant("collected"), sptInputOutput)};
  Session->ExecSQLParamRecsOut("INSERT INTO v (a, b) VALUES (:a, :b)", in, out, true, false);
  EXPECT_EQ(Rows("SELECT b FROM v ORDER BY rowid DESC LIMIT 1"),
            std::vector<std::string>{"collected"});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Name, "b");
  EXPECT_EQ(out[0].ParamType, sptInputOutput);
  EXPECT_EQ(out[0].DataType, dtString);
  EXPECT_EQ(VarToStr(out[0].Value), "collected");

  struct Case {
    const char* name;
    TQZSQLParamRec rec;
    const char* error;
  };
  const Case cases[] = {
      {"a parameter of the record's type", Rec("a", dtInteger, Variant()), kNoError},
      {"another type", Rec("a", dtString, Variant()), "Parameter types do not match"},
      {"no parameter of the name", Rec("zz", dtInteger, Variant()), "Parameter \"zz\" not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TQZSQLParamRec> answers = {c.rec};
    const std::string error = ErrorOf([&] {
      Session->ExecSQLParamRecsOut("INSERT INTO v (a) VALUES (:a)", in, answers, false, false);
    });
    EXPECT_EQ(error, c.error);
    if (std::string_view(c.error) == kNoError) {
      EXPECT_EQ(VarToStr(answers[0].Value), "5");
    }
  }
}

// Tables made from definitions: a blank name is replaced by a unique one handed back; the
// definitions that come back describe the columns, with the data subtype a declared type
// tells (NUMERIC(10,0): an integer kept as a decimal), and the definitions, sent back to the
// server, give the same CREATE TABLE text as the records.
TEST_F(DatabaseRemote, TablesFromDefinitionsAndTheirSubtypes) {
  const std::vector<TQZSQLFieldDefRec> recs = {
      MakeFieldDefRec("id", dtInteger, true), MakeFieldDefRec("Name \"q\"", dtString, 40),
      MakeFieldDefRec("Note", dtString, 0), MakeFieldDefRec("at", dtDateTime)};
  std::string table = "  ";
  Session->CreateTableByFieldDefArray(table, recs);
  EXPECT_EQ(table.rfind("TABLE_", 0), 0u) << table;
  Ref<IQZSQLFieldDefs> defs = Session->GetFieldDefs(table);
  ASSERT_TRUE(defs);
  ASSERT_EQ(defs->get_Count(), 4);
  EXPECT_EQ(defs->FieldDefAt(1)->get_Name(), "Name \"q\"");
  EXPECT_EQ(defs->FieldDefAt(1)->get_DataType(), dtString);
  EXPECT_EQ(Database->GetCreateTableSQLTextByFieldDefArray("T2", recs),
            "CREATE TABLE \"T2\" (\r\n    \"id\" BIGINT,\r\n    \"Name \"\"q\"\"\" "
            "VARCHAR(40),\r\n    \"Note\" TEXT,\r\n    \"at\" DATETIME\r\n)");
  EXPECT_EQ(Database->GetCreateTableSQLTextByFieldDefs("T2", defs.get()),
            Database->GetCreateTableSQLTextByFieldDefArray("T2", FieldDefRecsOf(defs.get())));
  std::string copy = "Copy";
  Session->CreateTableByFieldDefs(copy, defs.get());
  EXPECT_EQ(copy, "Copy");
  EXPECT_EQ(FieldDefRecsOf(Session->GetFieldDefs("Copy").get()).size(), 4u);

  struct Case {
    const char* declared;
    TQZDataType type;
    TQZSQLDataSubType sub;
  };
  const Case cases[] = {{"NUMERIC(10,0)", dtInteger, TQZSQLDataSubType::sdtDecimal},
                        {"NUMERIC(20,0)", dtFloat, TQZSQLDataSubType::sdtDecimal},
                        {"INTEGER", dtInteger, TQZSQLDataSubType::sdtNone},
                        {"TEXT", dtString, TQZSQLDataSubType::sdtNone},
                        {"REAL", dtFloat, TQZSQLDataSubType::sdtNone}};
  std::string create = "CREATE TABLE w (";
  for (size_t i = 0; i < std::size(cases); ++i)
    create += (i ? ", c" : "c") + std::to_string(i) + " " + cases[i].declared;
  Session->ExecSQL(create + ")", false);
  Ref<IQZSQLFieldDefs> typed = Session->GetFieldDefs("w");
  ASSERT_EQ(typed->get_Count(), static_cast<int32_t>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].declared);
    Ref<IQZSQLFieldDef> def = typed->FieldDefAt(static_cast<int32_t>(i));
    EXPECT_EQ(def->get_DataType(), cases[i].type);
    EXPECT_EQ(def->get_DataSubType(), cases[i].sub);
  }
}

// A statement's parameters as a remote caller edits them: derived from the text's marks, typed,
// written and read back with the conversions of their types, and looked up by name and index;
// a parameter face whose parameter the list dropped refuses instead of reaching a freed item.
TEST_F(DatabaseRemote, ACommandsParametersAreEditedThroughTheProxies) {
  Session->ExecSQL("CREATE TABLE p (a INTEGER, b REAL, c TEXT, d TEXT)", false);
  Ref<IQZModifySQLCommand> insert = Session->CreateModifyCommand(sctModify);
  ASSERT_TRUE(insert);
  EXPECT_TRUE(insert->get_ParamCheck());
  insert->set_SQL("INSERT INTO p (a, b, c, d) VALUES (:a, :b, :c, :d)");
  Ref<IQZSQLParams> params = insert->get_Params();
  ASSERT_EQ(params->get_Count(), 4);
  std::vector<std::string> names;
  for (int32_t i = 0; i < 4; ++i) names.push_back(params->ParamAt(i)->get_Name());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d"}));

  Ref<IQZSQLParam> a = params->ParamByName("a");
  EXPECT_EQ(a->get_Index(), 0);
  // Without a data type there is no value to write.
  EXPECT_FALSE(a->get_IsAssigned());
  a->set_AsInteger(5);
  EXPECT_TRUE(a->get_IsNull());
  struct Case {
    const char* name;
    TQZDataType type;
    Variant written;
    const char* text;  // nullptr: no value
    bool asInteger;    // the value reads as an integer
    int64_t integer;
  };
  const Case cases[] = {
      {"a text into an integer", dtInteger, Variant("42"), "42", true, 42},
      {"a float into an integer", dtInteger, Variant(7.0), "7", true, 7},
      {"Null", dtInteger, Variant::Null(), nullptr, false, 0},
      {"Empty", dtFloat, Variant(), nullptr, false, 0},
      {"an integer into a text", dtString, Variant(int64_t{12}), "12", true, 12},
      {"a text that is no number", dtString, Variant("twelve"), "twelve", false, 0},
      {"a variant keeps its own", dtVariant, Variant(true), "True", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<IQZSQLParam> p = params->FindParam("c");
    ASSERT_TRUE(p);
    p->set_DataType(c.type);
    p->set_Value(c.written);
    EXPECT_EQ(p->get_DataType(), c.type);
    EXPECT_TRUE(p->get_IsAssigned());
    EXPECT_EQ(p->get_IsNull(), c.text == nullptr);
    std::string text;
    EXPECT_EQ(p->GetValueAsString(text), c.text != nullptr);
    EXPECT_EQ(p->get_AsString(), c.text ? c.text : "");
    int64_t integer = -99;
    EXPECT_EQ(p->GetValueAsInteger(integer), c.asInteger);
    EXPECT_EQ(p->get_AsInteger(), c.asInteger ? c.integer : 0);
    EXPECT_EQ(p->get_Value().IsNull(), c.text == nullptr);
    p->Clear();
    EXPECT_TRUE(p->get_IsNull());
  }
  // A new data type converts the value kept.
  Ref<IQZSQLParam> b = params->ParamAt(1);
  b->set_DataType(dtInteger);
  b->set_AsInteger(3);
  b->set_DataType(dtFloat);
  EXPECT_EQ(b->get_AsFloat(), 3.0);
  b->set_ParamType(sptInput);
  b->set_Size(8);
  b->set_DataSubType(TQZSQLDataSubType::sdtDecimal);
  EXPECT_EQ(b->get_Size(), 8);
  EXPECT_EQ(b->get_DataSubType(), TQZSQLDataSubType::sdtDecimal);

  a->set_DataType(dtInteger);
  a->set_AsInteger(5);
  Ref<IQZSQLParam> c = params->ParamAt(2);
  c->set_DataType(dtString);
  c->set_AsString("five");
  Ref<IQZSQLParam> d = params->ParamAt(3);
  d->set_DataType(dtString);
  d->Assign(c.get());  // name, type and value of c: two parameters named "c" now
  EXPECT_EQ(d->get_Name(), "c");
  d->set_Name("d");
  d->set_Value(Variant("copied"));
  insert->Execute();
  EXPECT_EQ(Rows("SELECT a, b, c, d FROM p"), std::vector<std::string>{"5|3.0|five|copied"});

  // The errors of the lookups, and a face whose parameter is gone.
  EXPECT_EQ(ErrorOf([&] { params->ParamByName("zz"); }), "Parameter \"zz\" not found");
  EXPECT_EQ(params->FindParam("zz").get(), nullptr);
  EXPECT_EQ(ErrorOf([&] { params->ParamAt(4); }), "List index (4) out of bounds");
  EXPECT_EQ(ErrorOf([&] { params->ParamAt(-1); }), "List index (-1) out of bounds");
  Ref<IQZNamedValue> asValue = params->NamedValueAt(0);
  EXPECT_EQ(asValue->get_AsInteger(), 5);
  params->Delete(0);
  EXPECT_EQ(params->get_Count(), 3);
  EXPECT_EQ(ErrorOf([&] { a->get_AsInteger(); }), "Parameter no longer belongs to its list");
  EXPECT_EQ(ErrorOf([&] { asValue->set_AsInteger(1); }), "Parameter no longer belongs to its list");
  // A list of equal names and types keeps its items; another one rebuilds it.
  Ref<IQZModifySQLCommand> other = Session->CreateModifyCommand(sctModify);
  other->set_SQL("UPDATE p SET b = :b, c = :c, d = :d");
  other->get_Params()->ParamAt(1)->set_DataType(dtString);
  other->get_Params()->ParamAt(1)->set_AsString("from the other");
  params->Assign(other->get_Params().get());
  EXPECT_EQ(c->get_AsString(), "from the other");
  insert->set_SQL("INSERT INTO p (a) VALUES (:x)");
  EXPECT_EQ(ErrorOf([&] { c->get_Name(); }), "Parameter no longer belongs to its list");
  EXPECT_EQ(insert->get_Params()->ParamAt(0)->get_Name(), "x");
}

// A query through the proxies: prepared with a parameter, executed, its definitions (with their
// subtypes) and rows read by the typed getters; a modify command in batches of 3 sends 7 rows
// at the 4th and 7th Execute and the rest at Flush; commands of the wrong kind are refused.
TEST_F(DatabaseRemote, CommandsQueryAndModifyThroughTheProxies) {
  Session->ExecSQL("CREATE TABLE q (k INTEGER, n NUMERIC(10,0), s TEXT)", false);
  Ref<IQZModifySQLCommand> insert = Session->CreateModifyCommand(sctModify);
  insert->PrepareSQL("INSERT INTO q (k, n, s) VALUES (:k, :k * 10, :s)");
  insert->set_BatchSize(3);
  EXPECT_EQ(insert->get_BatchSize(), 3);
  EXPECT_FALSE(insert->get_AsyncSend());
  Ref<IQZSQLParams> params = insert->get_Params();
  params->ParamByName("k")->set_DataType(dtInteger);
  params->ParamByName("s")->set_DataType(dtString);
  std::vector<size_t> stored;
  for (int64_t k = 1; k <= 7; ++k) {
    params->ParamByName("k")->set_AsInteger(k);
    params->ParamByName("s")->set_AsString(k % 2 ? "odd" : "even");
    insert->Execute();
    stored.push_back(Rows("SELECT k FROM q").size());
  }
  EXPECT_EQ(stored, (std::vector<size_t>{0, 0, 0, 3, 3, 3, 6}));
  insert->Flush();
  EXPECT_EQ(Rows("SELECT count(*) FROM q"), std::vector<std::string>{"7"});

  Ref<IQZSelectSQLCommand> select = Session->CreateSelectCommand(sctSelect);
  select->PrepareSQL("SELECT k, n, s FROM q WHERE k >= :from ORDER BY k");
  select->get_Params()->ParamAt(0)->set_DataType(dtInteger);
  select->get_Params()->ParamAt(0)->set_AsInteger(6);
  select->Execute();
  Ref<IQZSQLFieldDefs> defs = select->get_FieldDefs();
  ASSERT_EQ(defs->get_Count(), 3);
  EXPECT_EQ(defs->FieldDefAt(1)->get_Name(), "n");
  EXPECT_EQ(defs->FieldDefAt(1)->get_DataSubType(), TQZSQLDataSubType::sdtDecimal);
  EXPECT_EQ(defs->FieldDefAt(2)->get_DataSubType(), TQZSQLDataSubType::sdtNone);
  std::vector<std::string> rows;
  for (; !select->get_Eof(); select->Next()) {
    int64_t k = 0;
    double n = 0;
    std::string s;
    Variant v;
    ASSERT_TRUE(select->GetValueAsInteger(0, k));
    ASSERT_TRUE(select->GetValueAsFloat(1, n));
    ASSERT_TRUE(select->GetValueAsString(2, s));
    ASSERT_TRUE(select->GetValueAsVariant(2, v));
    rows.push_back(std::to_string(k) + "|" + std::to_string(static_cast<int64_t>(n)) + "|" + s +
                   "|" + VarToStr(v));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"6|60|even|even", "7|70|odd|odd"}));
  select->Close();
  EXPECT_TRUE(select->get_Eof());

  // A select command is of a select type, a modify command of a modify type.
  EXPECT_EQ(ErrorOf([&] { Session->CreateSelectCommand(sctModify); }),
            "sctModify type of SQL command not supported yet");
  EXPECT_EQ(ErrorOf([&] { Session->CreateSelectCommand(sctStoredProc); }),
            "sctStoredProc type of SQL command not supported yet");
  EXPECT_EQ(ErrorOf([&] { Session->CreateModifyCommand(sctTable); }),
            "sctTable type of SQL command not supported yet");
  EXPECT_EQ(ErrorOf([&] { Session->CreateModifyCommand(sctSelect); }),
            "sctSelect type of SQL command not supported yet");
  // A failing statement reports its text.
  Ref<IQZModifySQLCommand> bad = Session->CreateModifyCommand(sctModify);
  bad->set_ParamCheck(false);
  bad->set_SQL("INSERT INTO missing VALUES (1)");
  EXPECT_NE(ErrorOf([&] {
              bad->Execute();
            }).find("Error while SQL executing:\r\nINSERT INTO missing VALUES (1)"),
            std::string::npos);
  // A session given back leaves its commands without one.
  Database->ReleaseSession(Session);
  EXPECT_EQ(ErrorOf([&] { select->get_Eof(); }), "Session does not belong to the database");
}

// ExecSQLParams with a list of parameters (here a command's, as a remote caller gets one): by
// the text's marks with ParamCheck (a parameter the text lacks stays out), and the list comes
// back as the statement's own; as given without, the list then kept as it is.
TEST_F(DatabaseRemote, StatementsRunWithAListOfParameters) {
  Session->ExecSQL("CREATE TABLE r (a INTEGER, b TEXT)", false);
  Ref<IQZModifySQLCommand> holder = Session->CreateModifyCommand(sctModify);
  holder->set_SQL("SELECT :b, :a, :extra");
  Ref<IQZSQLParams> list = holder->get_Params();
  ASSERT_EQ(list->get_Count(), 3);
  list->ParamByName("a")->set_DataType(dtInteger);
  list->ParamByName("a")->set_AsInteger(1);
  list->ParamByName("b")->set_DataType(dtString);
  list->ParamByName("b")->set_AsString("by marks");
  list->ParamByName("extra")->set_DataType(dtInteger);
  Ref<IQZSQLParam> heldExtra = list->ParamByName("extra");
  auto names = [&list] {
    std::vector<std::string> out;
    for (int32_t i = 0; i < list->get_Count(); ++i) out.push_back(list->ParamAt(i)->get_Name());
    return out;
  };
  // By the text's marks: the extra parameter is not the statement's and stays out; the list
  // becomes the statement's, in the order of its marks, with the values given.
  Session->ExecSQLParams("INSERT INTO r (a, b) VALUES (:a, :b)", list.get(), true, false);
  EXPECT_EQ(Rows("SELECT a, b FROM r"), std::vector<std::string>{"1|by marks"});
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(list->ParamByName("a")->get_AsInteger(), 1);
  EXPECT_EQ(list->ParamByName("b")->get_AsString(), "by marks");
  EXPECT_EQ(ErrorOf([&] { heldExtra->get_Name(); }), "Parameter no longer belongs to its list");
  // As given: the extra parameter goes to the statement too, which binds its marks by name and
  // passes it over; the list keeps its items.
  Ref<IQZSQLParam> extra = list->AddParam();
  extra->set_Name("extra");
  extra->set_DataType(dtInteger);
  Session->ExecSQLParams("INSERT INTO r (a, b) VALUES (:a, :b)", list.get(), false, false);
  EXPECT_EQ(Rows("SELECT a, b FROM r"), (std::vector<std::string>{"1|by marks", "1|by marks"}));
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "extra"}));
  EXPECT_EQ(extra->get_Name(), "extra");
  list->Delete(2);
  list->ParamByName("a")->set_AsInteger(2);
  Session->ExecSQLParams("INSERT INTO r (a, b) VALUES (:a, :b)", list.get(), false, false);
  EXPECT_EQ(Rows("SELECT a FROM r ORDER BY a"), (std::vector<std::string>{"1", "1", "2"}));
  // An in-out parameter's value comes back into the list; the statement's list equals the
  // given one (names and parameter types in order), so the items stay.
  list->ParamByName("b")->set_ParamType(sptInputOutput);
  list->ParamByName("a")->set_AsInteger(3);
  Ref<IQZSQLParam> heldB = list->ParamByName("b");
  Session->ExecSQLParams("INSERT INTO r (a, b) VALUES (:a, :b)", list.get(), true, false);
  EXPECT_EQ(list->ParamByName("b")->get_AsString(), "by marks");
  EXPECT_EQ(heldB->get_ParamType(), sptInputOutput);
  EXPECT_EQ(heldB->get_AsString(), "by marks");
  EXPECT_EQ(Rows("SELECT count(*) FROM r"), std::vector<std::string>{"4"});
}

// A table made from a table's column infos, as a node that writes its input to a database
// hands them over: names, data types and string sizes; the statement text alike.
TEST_F(DatabaseRemote, TablesFromColumnInfos) {
  Owned<testing::TFixedInputTable> input = NewOwned<testing::TFixedInputTable>();
  input->AddDef(dtInteger, "Id");
  input->AddDef(dtString, "Name")->SetSize(30);
  input->AddDef(dtFloat, "Amount");
  input->AddDef(dtDateTime, "At");
  input->UpdateConfigState(false);
  Ref<IQZColumnInfos> columns = Loop->Connect(
      static_cast<IQZColumnInfos*>(input->GetColumnDefs().get()), IQZColumnInfos_InterfaceID);
  EXPECT_EQ(Database->GetCreateTableSQLTextByColumnInfos("T", columns.get()),
            "CREATE TABLE \"T\" (\r\n    \"Id\" BIGINT,\r\n    \"Name\" VARCHAR(30),\r\n    "
            "\"Amount\" DOUBLE PRECISION,\r\n    \"At\" DATETIME\r\n)");
  std::string table;
  Session->CreateTableByColumnInfos(table, columns.get());
  EXPECT_EQ(table.rfind("TABLE_", 0), 0u) << table;
  std::vector<std::string> made;
  for (const TQZSQLFieldDefRec& rec : FieldDefRecsOf(Session->GetFieldDefs(table).get()))
    made.push_back(rec.Name + ":" + std::to_string(rec.DataType) + ":" + std::to_string(rec.Size));
  // SQLite describes its text columns without a size.
  EXPECT_EQ(made, (std::vector<std::string>{"Id:4:0", "Name:5:0", "Amount:3:0", "At:2:0"}));
}

class TBatchCounter : public TQZImplements<TQZInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TBatchCounter, TQZInterfacedObject)

 public:
  void Invoke() override { ++Count; }
  int Count = 0;
};

// Through the proxies: a SQLite session hands out no modify helper (the base's answer: only
// BigQuery's and ClickHouse's sessions have their own); a modify command's background send
// crosses.
TEST_F(DatabaseRemote, ModifyHelpersAndBackgroundSendThroughTheProxies) {
  Session->ExecSQL("CREATE TABLE \"h t\" (\"k\"\"1\" INTEGER, k2 TEXT, v TEXT)", false);
  EXPECT_FALSE(Session->CreateUpdateHelper());
  EXPECT_FALSE(Session->CreateDeleteHelper());

  // A command's background batches, each announced to the subscribers of its notifier (a
  // session of this process: the loop connection serves no client sinks).
  Ref<IQZDatabaseSession> own = fLocal->GetSession();
  Ref<IQZModifySQLCommand> command = own->CreateModifyCommand(sctModify);
  command->PrepareSQL("INSERT INTO \"h t\" (v) VALUES (:v)");
  command->set_BatchSize(2);
  command->set_AsyncSend(true);
  EXPECT_TRUE(command->get_AsyncSend());
  Ref<IQZNotifyDelegateConnectionPoint> point =
      command->get_BeforeSendNotifier().As<IQZNotifyDelegateConnectionPoint>();
  ASSERT_TRUE(point);
  Ref<TBatchCounter> counter = Make<TBatchCounter>();
  Ref<IQZDelegateConnectionCookie> cookie = point->Advise(counter.get());
  command->get_Params()->ParamAt(0)->set_DataType(dtString);
  for (const char* v : {"b1", "b2", "b3", "b4", "b5"}) {
    command->get_Params()->ParamAt(0)->set_AsString(v);
    command->Execute();
  }
  EXPECT_EQ(counter->Count, 2);
  command->Flush();
  EXPECT_EQ(counter->Count, 3);
  EXPECT_EQ(Rows("SELECT count(*) FROM \"h t\" WHERE v LIKE 'b%'"), std::vector<std::string>{"5"});
  cookie.reset();
  command.reset();
  fLocal->ReleaseSession(own);
  // The background send crosses the proxies too.
  Ref<IQZModifySQLCommand> remote = Session->CreateModifyCommand(sctModify);
  remote->set_AsyncSend(true);
  EXPECT_TRUE(remote->get_AsyncSend());
}

// The SSL settings of a server connection reached by a client: every getter and setter goes out
// under its own fixed method id (the client and the server of another build agree on them), and
// the settings land on the connection's database.
// The ClickHouse database's configurator through a proxy: its own settings and the layer's
// reach the connection's database; the connection keeps its settings aside and puts them back
// through a proxy of its keeper.
TEST_F(DatabaseRemote, TheClickHouseConfiguratorAndTheKeeperCrossThroughProxies) {
  Ref<IQZConnectionVendor> vendor;
  ConnectionVendorsLocator()->GetObject(IQZClickHouseDBConnectionVendor::IID, vendor);
  ASSERT_TRUE(vendor);
  Ref<IQZConnection> connection = vendor->GetConnectionFactory()->CreateConnection();
  Ref<IQZDatabaseConfigurator> local =
      connection.As<IQZDBConnectionConfigurator>()->get_DatabaseConfigurator();
  Ref<IQZClickHouseDatabaseConfigurator> remote =
      Loop->Connect(local.As<IQZClickHouseDatabaseConfigurator>().get(),
                    IQZClickHouseDatabaseConfigurator_InterfaceID);
  ASSERT_TRUE(remote);
  remote->set_CompressionMethod(ccmLZ4);
  remote->set_IsLocalTimeZone(false);
  remote->set_DatabasePath("server:9440:sales");
  Ref<IQZClickHouseConnectionConfigurator> own =
      connection.As<IQZClickHouseConnectionConfigurator>();
  EXPECT_EQ(own->get_Compression(), ccmLZ4);
  EXPECT_FALSE(own->get_LocalTimeZone());
  EXPECT_EQ(own->get_Address(), "server:9440:sales");
  EXPECT_EQ(remote->get_CompressionMethod(), ccmLZ4);
  EXPECT_FALSE(remote->get_IsLocalTimeZone());
  Ref<IQZDBSSLConfigurator> ssl = remote->get_SSLConfigurator();
  ASSERT_TRUE(ssl);
  ssl->set_SSLMode(smVerifyIdentity);
  EXPECT_EQ(local.As<IQZDBSSLConfigurable>()->get_SSLConfigurator()->get_SSLMode(),
            smVerifyIdentity);
  Ref<IQZDBConnectionSettingsKeeper> keeper =
      Loop->Connect(connection.As<IQZDBConnectionSettingsKeeper>().get(),
                    IQZDBConnectionSettingsKeeper_InterfaceID);
  ASSERT_TRUE(keeper);
  keeper->KeepSettings();
  remote->set_CompressionMethod(ccmNone);
  remote->set_DatabasePath("other");
  keeper->RestoreSettings();
  EXPECT_EQ(remote->get_CompressionMethod(), ccmLZ4);
  EXPECT_EQ(own->get_Address(), "server:9440:sales");
  // The database and its sessions under their own interfaces.
  Ref<IQZClickHouseDatabase> database =
      Loop->Connect(local.As<IQZClickHouseDatabase>().get(), IQZClickHouseDatabase_InterfaceID);
  ASSERT_TRUE(database);
  EXPECT_FALSE(database->get_Connected());
  Ref<IQZDatabaseSession> session = database->GetSession();
  ASSERT_TRUE(session);
  EXPECT_TRUE(session.As<IQZClickHouseDatabaseSession>());
  EXPECT_FALSE(session->get_Connected());
  database->ReleaseSession(session);
}

TEST_F(DatabaseRemote, SSLSettingsCrossUnderTheirFixedIds) {
  Ref<IQZConnectionVendor> vendor;
  ConnectionVendorsLocator()->GetObject(IQZPostgresUniDACDBConnectionVendor::IID, vendor);
  ASSERT_TRUE(vendor);
  Ref<IQZConnection> connection = vendor->GetConnectionFactory()->CreateConnection();
  Ref<IQZDatabaseConfigurator> local =
      connection.As<IQZDBConnectionConfigurator>()->get_DatabaseConfigurator();
  Ref<IQZDBSSLConfigurable> configurable =
      Loop->Connect(local.As<IQZDBSSLConfigurable>().get(), IQZDBSSLConfigurable_InterfaceID);
  ASSERT_TRUE(configurable);
  // The ids of the requests sent by a call, releases left out.
  auto sent = [this](const std::function<void()>& call) {
    Loop->MethodIDs.clear();
    call();
    std::vector<int32_t> ids;
    for (int32_t id : Loop->MethodIDs)
      if (id != Release_MethodID) ids.push_back(id);
    return ids;
  };
  Ref<IQZDBSSLConfigurator> ssl;
  EXPECT_EQ(sent([&] { ssl = configurable->get_SSLConfigurator(); }), std::vector<int32_t>{4016});
  ASSERT_TRUE(ssl);
  struct Case {
    const char* name;
    std::function<void()> call;
    int32_t id;
  };
  const Case cases[] = {
      {"set_SSLMode", [&] { ssl->set_SSLMode(smVerifyCA); }, 4024},
      {"set_SSLCA", [&] { ssl->set_SSLCA("ca.crt"); }, 4025},
      {"set_SSLCert", [&] { ssl->set_SSLCert("client.crt"); }, 4026},
      {"set_SSLKey", [&] { ssl->set_SSLKey("client.key"); }, 4027},
      {"set_SSLKeyPassword", [&] { ssl->set_SSLKeyPassword("key-secret"); }, 4028},
      {"get_UseSSL", [&] { EXPECT_TRUE(ssl->get_UseSSL()); }, 4017},
      {"get_SSLMode", [&] { EXPECT_EQ(ssl->get_SSLMode(), smVerifyCA); }, 4018},
      {"get_SSLCA", [&] { EXPECT_EQ(ssl->get_SSLCA(), "ca.crt"); }, 4019},
      {"get_SSLCert", [&] { EXPECT_EQ(ssl->get_SSLCert(), "client.crt"); }, 4020},
      {"get_SSLKey", [&] { EXPECT_EQ(ssl->get_SSLKey(), "client.key"); }, 4021},
      {"get_SSLKeyPassword", [&] { EXPECT_EQ(ssl->get_SSLKeyPassword(), ""); }, 4022},
      {"set_UseSSL", [&] { ssl->set_UseSSL(false); }, 4023},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sent(c.call), std::vector<int32_t>{c.id});
  }
  // Turned off last: the mode is off on the connection's own settings.
  Ref<IQZDBSSLConfigurator> own = local.As<IQZDBSSLConfigurable>()->get_SSLConfigurator();
  EXPECT_EQ(own->get_SSLMode(), smDisabled);
  EXPECT_EQ(own->get_SSLCA(), "ca.crt");
  EXPECT_EQ(own->get_SSLKey(), "client.key");
}

}  // namespace
}  // namespace qz
