// The MySQL connector: its connection description, settings and types, the client library's
// loading, and against the scratch MariaDB server of scripts/test_servers.sh its connections
// (password, TLS modes, client keys), types, tables, parameters, the unprepared form, the
// transaction's wait time-out and cancel.
#include "nodes/io/db/mysql/my_database.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"
#include "core/text/date_periods.h"
#include "nodes/io/db/testing/my_test_server.h"
#include "nodes/io/db/testing/test_databases.h"
#include "nodes/io/password_cipher.h"
#include "nodes/io/testing/test_pki.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorChainOf;
using testing::kNoError;

namespace fs = std::filesystem;

std::function<TQZStorageLookup(std::string_view, std::string&)> FolderStorage(fs::path folder) {
  return [folder](std::string_view reference, std::string& path) {
    if (reference.empty()) return TQZStorageLookup::Found;
    const fs::path file = folder / std::string(reference);
    if (!fs::exists(file)) return TQZStorageLookup::NotFound;
    path = file.string();
    return TQZStorageLookup::Found;
  };
}

TEST(MySQLSettings, ConnectionStringNamesTheProtocol) {
  struct Case {
    const char* Path;
    bool Direct, SSL;
    const char* Expected;
  } cases[] = {
      {"localhost:name:db", false, false,
       "ProviderName=MySQL;Charset=utf8mb4;Direct=False;Database=db;Server=localhost,name;"
       "Protocol=mpMemory"},
      {"localhost:name:db", true, false,
       "ProviderName=MySQL;Charset=utf8mb4;Direct=True;Database=db;Server=localhost;Port=name;"
       "Protocol=mpTCP"},
      // The host test respects case: not shared memory.
      {"LOCALHOST:name:db", false, false,
       "ProviderName=MySQL;Charset=utf8mb4;Direct=False;Database=db;Server=LOCALHOST;Port=name;"
       "Protocol=mpTCP"},
      {"localhost:3306:db", false, false,
       "ProviderName=MySQL;Charset=utf8mb4;Direct=False;Database=db;Server=localhost;Port=3306;"
       "Protocol=mpTCP"},
      {"srv:3306:db", false, true,
       "ProviderName=MySQL;Charset=utf8mb4;Direct=False;Database=db;Server=srv;Port=3306;"
       "Protocol=mpSSL"},
      {"srv", false, false,
       "ProviderName=MySQL;Charset=utf8mb4;Direct=False;Database=;Server=srv;Protocol=mpDefault"},
      {"srv", true, true,
       "ProviderName=MySQL;Charset=utf8mb4;Direct=True;Database=;Server=srv;Protocol=mpSSL"},
      {"srv:sales", false, false,
       "ProviderName=MySQL;Charset=utf8mb4;Direct=False;Database=sales;Server=srv;"
       "Protocol=mpDefault"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MySQLConnectionString(c.Path, c.Direct, c.SSL), c.Expected) << c.Path;
}

TEST(MySQLSettings, WaitTimeoutTransactionIsClamped) {
  const std::pair<int32_t, int32_t> cases[] = {
      {0, 1}, {-7, 1}, {1, 1}, {45, 45}, {2147483, 2147483}, {3000000, 2147483}};
  for (const auto& [value, stored] : cases) {
    TQZMySQLDatabase db;
    db.SetWaitTimeoutTransaction(value);
    EXPECT_EQ(db.WaitTimeoutTransaction(), stored) << value;
  }
}

TEST(MySQLSettings, LockTimeoutInSeconds) {
  const std::pair<int32_t, int64_t> cases[] = {{0, 1}, {-1, -1},           {-30, -1},
                                               {1, 1}, {2073600, 2073600}, {2073601, 2147483647}};
  for (const auto& [seconds, value] : cases) EXPECT_EQ(MySQLLockTimeout(seconds), value) << seconds;
}

TEST(MySQLSettings, KindAnswers) {
  TQZMySQLDatabase db;
  EXPECT_EQ(db.ServerType(), dstMySQL);
  EXPECT_EQ(db.DatabasePathType(), dbpServerForm);
  EXPECT_EQ(db.ConnectionStringFormat(), "host[:port][:database]");
  EXPECT_EQ(db.GetDBMSCaption(), "MySQL");
  EXPECT_EQ(db.ObjectLeftQuote(), "`");
  EXPECT_EQ(db.ObjectRightQuote(), "`");
  EXPECT_TRUE(db.AllowEmptyDatabasePath());
  for (auto o : {dcoDirect, dcoSSL, dcoLockTimeout, dcoConnectionTimeout})
    EXPECT_TRUE(db.ConfigurableOptions().Contains(o));
  EXPECT_TRUE(db.GetDatabaseFeatures().Contains(dfSupportSchema));
  EXPECT_FALSE(db.GetDatabaseFeatures().Contains(dfSupportLikeEscapePostfix));
  const std::pair<const char*, bool> ports[] = {
      {"3306", true}, {"MYSQL_shm", true}, {"a-b", false}, {"", false}, {"1 2", false}};
  for (const auto& [port, valid] : ports) EXPECT_EQ(db.IsValidPort(port), valid) << port;
  const std::pair<TFieldType, const char*> types[] = {{ftString, "VARCHAR(?)"},
                                                      {ftSmallint, "SMALLINT"},
                                                      {ftByte, "TINYINT"},
                                                      {ftWord, "SMALLINT"},
                                                      {ftBoolean, "BOOLEAN"},
                                                      {ftFloat, "DOUBLE"},
                                                      {ftExtended, "DOUBLE"},
                                                      {ftSingle, "FLOAT"},
                                                      {ftDate, "DATE"},
                                                      {ftTime, "TIME"},
                                                      {ftDateTime, "DATETIME"},
                                                      {ftTimeStamp, "TIMESTAMP"},
                                                      {ftMemo, "LONGTEXT"},
                                                      {ftWideMemo, "LONGTEXT"},
                                                      {ftFixedChar, "CHAR(?)"},
                                                      {ftWideString, "NVARCHAR(?)"},
                                                      {ftFixedWideChar, "NCHAR(?)"},
                                                      {ftLargeint, "BIGINT"}};
  for (const auto& [type, text] : types) EXPECT_EQ(db.GetSQLTypeName(type), text) << type;
}

TEST(MySQLSettings, DirectAndWaitTimeoutChangesNotify) {
  TQZMySQLDatabase db;
  int changes = 0;
  db.OnChange = [&] { ++changes; };
  db.SetWaitTimeoutTransaction(30);  // the default: no change
  EXPECT_EQ(changes, 0);
  db.SetWaitTimeoutTransaction(0);
  EXPECT_EQ(changes, 1);
  db.SetWaitTimeoutTransaction(-5);  // clamps to the stored 1 again
  EXPECT_EQ(changes, 1);
  db.SetDirect(true);
  EXPECT_EQ(changes, 2);
  db.SetDirect(true);
  EXPECT_EQ(changes, 2);
}

// The connection and lock time-outs and Direct are stored with the connection and come back
// through their setters; without them the defaults return.
TEST(MySQLSettings, TimeoutsAndDirectRoundTrip) {
  std::vector<Ref<IQZConfig>> docs;
  auto newRoot = [&docs] {
    docs.push_back(
        CreateConfig(CreateScheme("Database", TQZMySQLDatabase::SettingsSchemeType().get()).get()));
    return docs.back()->get_Elements()->Add("Database",
                                            TQZMySQLDatabase::SettingsSchemeType().get());
  };
  TQZMySQLDatabase db;
  EXPECT_EQ(db.ConnectionTimeout(), 20);
  int changes = 0;
  db.OnChange = [&] { ++changes; };
  db.SetConnectionTimeout(20);
  EXPECT_EQ(changes, 0);
  db.SetConnectionTimeout(3);
  EXPECT_EQ(changes, 1);
  db.SetLockTimeout(9);
  db.SetDirect(true);
  Ref<IQZConfigWriterElement> root = newRoot();
  db.SaveSettings(*root);
  Ref<IQZConfigReaderElement> reader = root.As<IQZConfigReaderElement>();
  int32_t stored = 0;
  ASSERT_TRUE(reader->TryReadInt32("ConnectionTimeout", stored));
  EXPECT_EQ(stored, 3);
  TQZMySQLDatabase back;
  back.LoadSettings(*reader);
  EXPECT_EQ(back.ConnectionTimeout(), 3);
  EXPECT_EQ(back.LockTimeout(), 9);
  EXPECT_TRUE(back.Direct());
  Ref<IQZConfigWriterElement> bare = newRoot();
  bare->WriteString("DatabasePath", "h");
  back.LoadSettings(*bare.As<IQZConfigReaderElement>());
  EXPECT_EQ(back.ConnectionTimeout(), 20);
  EXPECT_EQ(back.LockTimeout(), -1);
  EXPECT_FALSE(back.Direct());
}

TEST(MySQLLibrary, MissingLibraryNamesWhatWasTried) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"libmariadb-missing.so.3"},
       "Failed to load MySQL client library (libmariadb-missing.so.3)"},
      {{"/nonexistent/libmariadb/libmariadb.so.3", "libmysql-missing.so"},
       "Failed to load MySQL client library (/nonexistent/libmariadb/libmariadb.so.3, "
       "libmysql-missing.so)"}};
  for (const auto& [names, text] : cases)
    EXPECT_EQ(ErrorChainOf([&] { BindMySQLApi(names); }), text);
  // The program folder's copy is tried before the system's soname (no such folder here).
  EXPECT_EQ(MySQLClientLibraryNames().back(), "libmariadb.so.3");
  EXPECT_EQ(MySQLClientLibraryNames().size(), MySQLProgramClientFolder().empty() ? 1u : 2u);
}

// The plugin folder beside the program goes to the client unless Direct is on.
TEST(MySQLLibrary, PluginFolderOfTheProgramUnlessDirect) {
  TQZMySQLDatabase db;
  db.SetDatabasePath("127.0.0.1:3306:db");
  auto& session = static_cast<TQZMySQLSession&>(db.MainSession());
  EXPECT_EQ(session.ConnectParams().PluginDir, MySQLProgramClientFolder());
  db.SetDirect(true);
  EXPECT_EQ(session.ConnectParams().PluginDir, "");
}

class MySQLTest : public ::testing::Test {
 protected:
  void SetUp() override { ConfigureSecrets({fFolder.Path(), kLegacyPasswordFillerSeed}); }
  std::unique_ptr<TQZMySQLDatabase> NewDatabase(const testing::TMariaDBTestServer& s) {
    auto db = std::make_unique<TQZMySQLDatabase>();
    db->Context().StorageFile = FolderStorage(fFolder.Path());
    db->SetDatabasePath(s.Address());
    db->SetUserName(s.User);
    db->SetPassword(s.Password);
    return db;
  }
  void Store(const std::string& from, const std::string& name) {
    fs::copy_file(from, fs::path(fFolder.Path()) / name, fs::copy_options::overwrite_existing);
  }
  static std::vector<std::string> Rows(TQZCustomSqlCommand& c) {
    std::vector<std::string> rows;
    const int32_t n = static_cast<int32_t>(c.FieldDefs().size());
    while (!c.Eof()) {
      std::string row;
      for (int32_t i = 0; i < n; ++i) {
        std::string v;
        if (i) row += '|';
        row += c.GetValueAsString(i, v) ? v : "NULL";
      }
      rows.push_back(row);
      c.Next();
    }
    return rows;
  }
  static std::vector<std::string> Query(TQZDatabaseSession& session, const std::string& sql) {
    std::unique_ptr<TQZCustomSqlCommand> c = session.CreateCommand(sctSelect);
    c->SetParamCheck(false);
    c->PrepareSQL(sql);
    c->Execute();
    std::vector<std::string> rows = Rows(*c);
    c->Close();
    return rows;
  }
  static void Run(TQZDatabaseSession& session, const std::string& sql) {
    std::unique_ptr<TQZCustomSqlCommand> c = session.CreateCommand(sctModify);
    c->SetParamCheck(false);
    c->PrepareSQL(sql);
    c->Execute();
  }
  testing::TTempFolder fFolder;
};

// A column's value as a variant of the column's data type (a decimal a float); a null column
// gives a null and false.
TEST_F(MySQLTest, ValuesArriveAsVariantsOfTheirDataTypes) {
  MARIADB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
  c->SetParamCheck(false);
  c->PrepareSQL(
      "SELECT CAST(9000000000 AS SIGNED), CAST(12.50 AS DECIMAL(12,2)), 1.5e0, "
      "'x''y', DATE '2024-02-29', CAST(NULL AS SIGNED)");
  c->Execute();
  testing::ExpectRowVariants(
      *c, {Variant(int64_t{9000000000}), Variant(12.5), Variant(1.5), Variant(std::string("x'y")),
           Variant::Date(45351), Variant::Null()});
  c.reset();
  db->ReleaseSession(session);
}

TEST_F(MySQLTest, TypedParametersRoundTrip) {
  MARIADB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  Run(*session, "DROP TABLE IF EXISTS round_trip");
  // The small integer column as the connector creates it: values beyond a byte's range fit.
  Run(*session, "CREATE TABLE round_trip (k INT, s " + db->GetSQLTypeName(ftSmallint) +
                    ", b BIGINT, f DOUBLE, t VARCHAR(40), d DATETIME(3), n DECIMAL(12,2))");
  TDateTime when = 0;
  ASSERT_TRUE(TryEncodeDateTime(2024, 2, 29, 13, 45, 10, 250, when));
  struct Case {
    int k;
    Variant s, b, f, t, d, n;
    const char* Row;
  } cases[] = {
      {1, Variant(int64_t{-300}), Variant(int64_t{9007199254740993}), Variant(0.1),
       Variant(std::string("ab'c; DROP")), Variant::Date(when), Variant(std::string("1234.56")),
       "1|-300|9007199254740993|0.1|ab'c; DROP|2024-02-29 13:45:10.25|1234.56"},
      {2, Variant(int64_t{32767}), Variant(int64_t{-1}), Variant(-2.5e300),
       Variant(std::string("Ünïcødé 😀")), Variant::Null(), Variant::Null(),
       "2|32767|-1|-2.5e+300|Ünïcødé 😀|NULL|NULL"},
      {3, Variant::Null(), Variant::Null(), Variant::Null(), Variant(std::string("")),
       Variant::Null(), Variant(std::string("-0.01")), "3|NULL|NULL|NULL||NULL|-0.01"},
  };
  std::unique_ptr<TQZCustomSqlCommand> insert = session->CreateCommand(sctModify);
  insert->PrepareSQL("INSERT INTO round_trip VALUES (:k, :s, :b, :f, :t, :d, :n)");
  const std::pair<const char*, TQZDataType> types[] = {
      {"k", dtInteger}, {"s", dtInteger},  {"b", dtInteger}, {"f", dtFloat},
      {"t", dtString},  {"d", dtDateTime}, {"n", dtString}};
  for (const auto& [name, type] : types) insert->Params().ItemByName(name).DataType = type;
  for (const Case& c : cases) {
    insert->Params().ItemByName("k").Value = Variant(int64_t{c.k});
    insert->Params().ItemByName("s").Value = c.s;
    insert->Params().ItemByName("b").Value = c.b;
    insert->Params().ItemByName("f").Value = c.f;
    insert->Params().ItemByName("t").Value = c.t;
    insert->Params().ItemByName("d").Value = c.d;
    insert->Params().ItemByName("n").Value = c.n;
    ASSERT_EQ(ErrorChainOf([&] { insert->Execute(); }), kNoError) << c.k;
  }
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.emplace_back(c.Row);
  EXPECT_EQ(Query(*session, "SELECT * FROM round_trip ORDER BY k"), expected);
  // A marked select with a repeated name binds the same value at each mark; quoted ":x" is text.
  std::unique_ptr<TQZCustomSqlCommand> select = session->CreateCommand(sctSelect);
  select->PrepareSQL("SELECT k, ':x' FROM round_trip WHERE k >= :lo AND k <= :lo + 1 ORDER BY k");
  select->Params().ItemByName("lo").DataType = dtInteger;
  select->Params().ItemByName("lo").Value = Variant(int64_t{2});
  select->Execute();
  EXPECT_EQ(Rows(*select), (std::vector<std::string>{"2|:x", "3|:x"}));
  const std::vector<TQZSQLFieldDefRec> defs = select->FieldDefs();
  ASSERT_EQ(defs.size(), 2u);
  // The date column reads back as the value it was given.
  std::unique_ptr<TQZCustomSqlCommand> date = session->CreateCommand(sctSelect);
  date->SetParamCheck(false);
  date->PrepareSQL("SELECT d FROM round_trip WHERE k = 1");
  date->Execute();
  double back = 0;
  ASSERT_TRUE(date->GetValueAsDateTime(0, back));
  EXPECT_NEAR(back, when, 1e-9);
  select.reset();
  date.reset();
  insert.reset();
  Run(*session, "DROP TABLE round_trip");
  db->ReleaseSession(session);
}

// A modify command's batches go to a MariaDB server as arrays, every row of a batch in one
// execution: the rows arrive as one by one (NULLs of every type, long and non-ASCII texts,
// dates with milliseconds, Booleans), a batch of one row goes on its own; a failing row fails
// the batch with the server's text.
TEST_F(MySQLTest, BatchesGoAsArraysWithTheRowsOfSingleExecutions) {
  MARIADB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  for (const char* table : {"one_by_one", "arrays"}) {
    Run(*session, std::string("DROP TABLE IF EXISTS ") + table);
    Run(*session, std::string("CREATE TABLE ") + table +
                      " (k BIGINT PRIMARY KEY, v MEDIUMTEXT, f DOUBLE, d DATETIME(3), b BOOLEAN)");
  }
  struct Case {
    const char* Table;
    int32_t Batch;
    int64_t Arrays, ArrayRows;
  } cases[] = {{"one_by_one", 1, 0, 0}, {"arrays", 3, 333, 999}};
  for (const Case& c : cases) {
    std::unique_ptr<TQZCustomSqlCommand> m = session->CreateCommand(sctModify);
    m->PrepareSQL(std::string("INSERT INTO ") + c.Table +
                  " (k, v, f, d, b) VALUES (:k, :v, :f, :d, :b)");
    m->Params().ItemByName("k").DataType = dtInteger;
    m->Params().ItemByName("v").DataType = dtString;
    m->Params().ItemByName("f").DataType = dtFloat;
    m->Params().ItemByName("d").DataType = dtDateTime;
    m->Params().ItemByName("b").DataType = dtBoolean;
    m->Unprepare();
    m->SetBatchSize(c.Batch);
    for (int64_t k = 0; k < 1000; ++k) {
      m->Params().ItemByName("k").Value = Variant(k);
      m->Params().ItemByName("v").Value =
          k % 7 == 0
              ? Variant::Null()
              : Variant("Grüße " + std::to_string(k * k) + (k % 50 ? "" : std::string(70000, 'x')));
      m->Params().ItemByName("f").Value = k % 5 == 0 ? Variant::Null() : Variant(k / 8.0);
      m->Params().ItemByName("d").Value =
          k % 11 == 0 ? Variant::Null() : Variant::Date(45000.0 + static_cast<double>(k) / 7.0);
      m->Params().ItemByName("b").Value = k % 3 == 0 ? Variant::Null() : Variant(k % 2 == 0);
      m->Execute();
    }
    m->Flush();
    auto* my = static_cast<TQZMySQLCommand*>(m.get());
    EXPECT_EQ(my->ArrayBatches(), c.Arrays) << c.Table;
    EXPECT_EQ(my->ArrayRows(), c.ArrayRows) << c.Table;
  }
  const std::string columns = "k, v, f, d, b";
  const auto one = Query(*session, "SELECT " + columns + " FROM one_by_one ORDER BY k");
  EXPECT_EQ(one.size(), 1000u);
  EXPECT_EQ(one, Query(*session, "SELECT " + columns + " FROM arrays ORDER BY k"));
  EXPECT_EQ(Query(*session, "SELECT char_length(v) FROM arrays WHERE k = 50"),
            std::vector<std::string>{"70010"});

  // A row the server refuses fails its batch with the server's text.
  std::unique_ptr<TQZCustomSqlCommand> m = session->CreateCommand(sctModify);
  m->PrepareSQL("INSERT INTO arrays (k) VALUES (:k)");
  m->Params().ItemByName("k").DataType = dtInteger;
  m->Unprepare();
  m->SetBatchSize(10);
  for (int64_t k : {5000, 1}) {
    m->Params().ItemByName("k").Value = Variant(k);
    m->Execute();
  }
  EXPECT_NE(ErrorChainOf([&] { m->Flush(); }).find("Duplicate entry '1'"), std::string::npos);
  m.reset();
  Run(*session, "DROP TABLE one_by_one");
  Run(*session, "DROP TABLE arrays");
  db->ReleaseSession(session);
}

TEST_F(MySQLTest, ManyRowsAndLongValuesThroughTheCursor) {
  MARIADB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  for (int32_t prefetch : {1, 7, 1000}) {
    std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
    c->SetParamCheck(false);
    c->SetFetchRows(prefetch);
    c->PrepareSQL("SELECT seq, REPEAT('x', seq * 10) FROM seq_1_to_3000");
    c->Execute();
    int64_t rows = 0, sum = 0;
    size_t length = 0;
    while (!c->Eof()) {
      int64_t v = 0;
      std::string text;
      ASSERT_TRUE(c->GetValueAsInteger(0, v));
      ASSERT_TRUE(c->GetValueAsString(1, text));
      ASSERT_EQ(text.size(), static_cast<size_t>(v * 10));
      sum += v;
      length += text.size();
      ++rows;
      c->Next();
    }
    EXPECT_EQ(rows, 3000) << prefetch;
    EXPECT_EQ(sum, 3000 * 3001 / 2) << prefetch;
    EXPECT_EQ(length, size_t{3000} * 3001 / 2 * 10) << prefetch;
  }
  // A select left before its end leaves the connection usable.
  std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
  c->SetParamCheck(false);
  c->PrepareSQL("SELECT seq FROM seq_1_to_100000");
  c->Execute();
  c->Close();
  EXPECT_EQ(Query(*session, "SELECT 1"), (std::vector<std::string>{"1"}));
  c.reset();
  db->ReleaseSession(session);
}

// A prepared select streams its rows; whatever else goes to the connection while it does (a
// statement, a transaction, another select read alternately with it) first has it take the
// rest of its rows off the connection (into memory, past a bound into a temporary file), so every
// row reads as through the plain text protocol: NULLs of every type, long texts, blobs with zero
// bytes, microseconds, decimals; and the other statement's changes are not seen by the rows already
// due.
TEST_F(MySQLTest, StreamedRowsEqualThePlainPathWhateverRunsBetween) {
  MARIADB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  Run(*session, "DROP TABLE IF EXISTS streamed");
  Run(*session,
      "CREATE TABLE streamed (k INT PRIMARY KEY, i BIGINT, f DOUBLE, d DATETIME(6), tm TIME, "
      "n DECIMAL(20,6), t MEDIUMTEXT, b MEDIUMBLOB, v VARCHAR(300))");
  Run(*session,
      "INSERT INTO streamed SELECT seq, IF(seq % 7 = 0, NULL, CAST(seq AS SIGNED) * -3000000007), "
      "IF(seq % 5 = 0, NULL, seq / 8), IF(seq % 11 = 0, NULL, TIMESTAMP '2024-02-29 "
      "13:45:10.000001' + INTERVAL seq * 1001 MICROSECOND + INTERVAL seq HOUR), "
      "IF(seq % 13 = 0, NULL, SEC_TO_TIME(seq * 37)), IF(seq % 3 = 0, NULL, seq / 64 - 20), "
      "IF(seq % 17 = 0, NULL, IF(seq % 97 = 0, REPEAT('Grüße ', 12000 + seq), CONCAT('ü', seq))), "
      "IF(seq % 19 = 0, NULL, CONCAT(CHAR(0 USING binary), REPEAT(CHAR(seq % 256 USING binary), "
      "seq % 600), CHAR(0 USING binary))), IF(seq % 2 = 0, '', REPEAT('v', seq % 300)) "
      "FROM seq_1_to_3000");
  const std::string select = "SELECT k, i, f, d, tm, n, t, b, v FROM streamed ORDER BY k";
  // The plain path: the text protocol (a text of two statements runs unprepared).
  const std::vector<std::string> plain = Query(*session, select + "; SELECT 1");
  ASSERT_EQ(plain.size(), 3000u);
  ASSERT_EQ(plain[96].substr(0, 8), "97|-2910");
  enum TBetween { None, Statements, OtherSelect };
  // The rows taken off the connection stay in memory up to RestMemory bytes, the rest goes to
  // a temporary file.
  constexpr size_t kMemory = TQZMySQLCommand::kRestMemory;
  struct Case {
    int32_t FetchRows;
    size_t At;  // rows read before something else is sent
    TBetween Between;
    size_t RestMemory = kMemory;
  } cases[] = {{25, 0, None},
               {1, 0, Statements},
               {25, 1, OtherSelect},
               {25, 1500, Statements},
               {1000, 2999, Statements},
               {7, 2000, OtherSelect},
               {25, 1, OtherSelect, 0},
               {7, 1500, Statements, 100000},
               {1, 2990, Statements, 0}};
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.FetchRows) + "/" + std::to_string(c.At);
    std::unique_ptr<TQZCustomSqlCommand> read = session->CreateCommand(sctSelect);
    read->SetParamCheck(false);
    read->SetFetchRows(c.FetchRows);
    read->PrepareSQL(select);
    auto* my = static_cast<TQZMySQLCommand*>(read.get());
    my->SetRestMemory(c.RestMemory);
    ASSERT_FALSE(my->Unprepared());
    read->Execute();
    std::vector<std::string> rows;
    const int32_t n = static_cast<int32_t>(read->FieldDefs().size());
    auto take = [&](TQZCustomSqlCommand& from, std::vector<std::string>& into) {
      std::string row;
      for (int32_t i = 0; i < n; ++i) {
        std::string v;
        if (i) row += '|';
        row += from.GetValueAsString(i, v) ? v : "NULL";
      }
      into.push_back(row);
      from.Next();
    };
    while (!read->Eof() && rows.size() < c.At) take(*read, rows);
    EXPECT_TRUE(my->Streaming()) << label;
    std::vector<std::string> other;
    std::unique_ptr<TQZCustomSqlCommand> second;
    if (c.Between == Statements) {
      // A transaction that deletes the rows still due and is rolled back, and a query between.
      session->StartTransaction();
      Run(*session, "DELETE FROM streamed WHERE k > " + std::to_string(c.At));
      EXPECT_EQ(Query(*session, "SELECT COUNT(*) FROM streamed"),
                std::vector<std::string>{std::to_string(c.At)})
          << label;
      session->Rollback();
      EXPECT_FALSE(my->Streaming()) << label;
      EXPECT_EQ(my->RestInFile(), c.RestMemory < kMemory) << label;
    } else if (c.Between == OtherSelect) {
      // A second select of the same rows, read in turn with the first (which now reads from
      // memory while the second streams).
      second = session->CreateCommand(sctSelect);
      second->SetParamCheck(false);
      second->PrepareSQL(select);
      second->Execute();
      EXPECT_FALSE(my->Streaming()) << label;
      EXPECT_EQ(my->RestInFile(), c.RestMemory < kMemory) << label;
      EXPECT_TRUE(static_cast<TQZMySQLCommand*>(second.get())->Streaming()) << label;
      while (!read->Eof() || !second->Eof()) {
        if (!read->Eof()) take(*read, rows);
        if (!second->Eof()) take(*second, other);
      }
      EXPECT_EQ(other, plain) << label;
    }
    while (!read->Eof()) take(*read, rows);
    EXPECT_FALSE(my->Streaming()) << label;
    ASSERT_EQ(rows.size(), plain.size()) << label;
    for (size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(rows[r], plain[r]) << label << " row " << r;
    // Typed values of a row with a long text and a blob, as the string getter gave them.
    read->Execute();
    for (int k = 1; k < 97; ++k) read->Next();
    int64_t i = 0;
    double f = 0;
    std::string t, b;
    ASSERT_TRUE(read->GetValueAsInteger(1, i)) << label;
    EXPECT_EQ(i, int64_t{97} * -3000000007) << label;
    ASSERT_TRUE(read->GetValueAsFloat(2, f)) << label;
    EXPECT_EQ(f, 97 / 8.0) << label;
    ASSERT_TRUE(read->GetValueAsString(6, t)) << label;
    EXPECT_EQ(t.size(), (12000 + 97) * std::string("Grüße ").size()) << label;
    ASSERT_TRUE(read->GetValueAsString(7, b)) << label;
    EXPECT_EQ(b, std::string(1, '\0') + std::string(97, 'a') + std::string(1, '\0')) << label;
    read->Close();
    second.reset();
    read.reset();
  }
  // The unprepared road the same way: a text of two statements read in part, a statement
  // between (the client refused it with "Commands out of sync" before), then the rest.
  for (size_t memory : {kMemory, size_t{0}}) {
    std::unique_ptr<TQZCustomSqlCommand> read = session->CreateCommand(sctSelect);
    read->SetParamCheck(false);
    read->PrepareSQL(select + "; SELECT 1");
    auto* my = static_cast<TQZMySQLCommand*>(read.get());
    my->SetRestMemory(memory);
    ASSERT_TRUE(my->Unprepared());
    read->Execute();
    std::vector<std::string> rows;
    auto take = [&] {
      std::string row;
      for (int32_t i = 0; i < 9; ++i) {
        std::string v;
        if (i) row += '|';
        row += read->GetValueAsString(i, v) ? v : "NULL";
      }
      rows.push_back(row);
      read->Next();
    };
    while (rows.size() < 100) take();
    EXPECT_TRUE(my->Streaming()) << memory;
    EXPECT_EQ(Query(*session, "SELECT COUNT(*) FROM streamed"), std::vector<std::string>{"3000"})
        << memory;
    EXPECT_FALSE(my->Streaming()) << memory;
    EXPECT_EQ(my->RestInFile(), memory == 0) << memory;
    while (!read->Eof()) take();
    EXPECT_EQ(rows, plain) << memory;
    EXPECT_EQ(Query(*session, "SELECT 2"), std::vector<std::string>{"2"}) << memory;
  }
  EXPECT_EQ(Query(*session, "SELECT COUNT(*) FROM streamed"), std::vector<std::string>{"3000"});
  Run(*session, "DROP TABLE streamed");
  db->ReleaseSession(session);
}

// The rest of a streamed select taken off the connection may end in a failure: the server's
// error at a later row (a subquery giving two rows from row 5001 on), or the temporary file that
// cannot take more (a file size limit). The statement sent in between runs; the select then reads
// the rows taken before the failure, each whole and as streamed, and raises the failure after
// them; the session serves the next statement.
TEST_F(MySQLTest, ATakenRestEndingInAFailureReadsItsRowsThenRaisesIt) {
  MARIADB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  const std::string failing =
      "SELECT seq, REPEAT('x', seq % 300), (SELECT 1 FROM seq_1_to_2 WHERE a.seq > 5000) "
      "FROM seq_1_to_10000 a";
  const std::string whole = "SELECT seq, REPEAT('x', seq % 300), NULL FROM seq_1_to_200000";
  struct Case {
    const char* Label;
    const std::string* Select;
    size_t RestMemory;
    bool FileLimit;
    const char* Failure;  // a part of the raised text
  } cases[] = {
      {"server error, rest in memory", &failing, TQZMySQLCommand::kRestMemory, false,
       "Subquery returns more than 1 row"},
      {"server error, rest in a file", &failing, 0, false, "Subquery returns more than 1 row"},
      {"file cannot grow", &whole, 0, true,
       "The rest of the rows could not be kept in a temporary file"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TQZCustomSqlCommand> read = session->CreateCommand(sctSelect);
    read->SetParamCheck(false);
    read->PrepareSQL(*c.Select);
    auto* my = static_cast<TQZMySQLCommand*>(read.get());
    my->SetRestMemory(c.RestMemory);
    read->Execute();
    int64_t expected = 1;
    auto check = [&] {
      int64_t k = 0;
      std::string text;
      ASSERT_TRUE(read->GetValueAsInteger(0, k)) << c.Label;
      ASSERT_EQ(k, expected) << c.Label;
      ASSERT_TRUE(read->GetValueAsString(1, text)) << c.Label;
      ASSERT_EQ(text, std::string(static_cast<size_t>(k % 300), 'x')) << c.Label;
      ++expected;
    };
    for (int i = 0; i < 10; ++i) {
      check();
      read->Next();
    }
    ASSERT_TRUE(my->Streaming()) << c.Label;
    {
      // A file size limit makes the temporary file's writes fail (the signal it would raise
      // ignored meanwhile).
      rlimit old{};
      ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
      auto* previous = std::signal(SIGXFSZ, SIG_IGN);
      if (c.FileLimit) {
        rlimit small = old;
        small.rlim_cur = 1 << 20;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
      }
      EXPECT_EQ(Query(*session, "SELECT 2"), std::vector<std::string>{"2"}) << c.Label;
      setrlimit(RLIMIT_FSIZE, &old);
      std::signal(SIGXFSZ, previous);
    }
    EXPECT_FALSE(my->Streaming()) << c.Label;
    std::string raised;
    try {
      while (!read->Eof()) {
        check();
        read->Next();
      }
    } catch (const std::exception& e) {
      raised = e.what();
    }
    EXPECT_NE(raised.find(c.Failure), std::string::npos) << c.Label << ": " << raised;
    if (c.Select == &failing) {
      // Every row the server sent before its error.
      EXPECT_EQ(expected, 5001) << c.Label;
    } else {
      // Some rows were kept before the file stopped growing, never all of them.
      EXPECT_GT(expected, 11) << c.Label;
      EXPECT_LT(expected, 200001) << c.Label;
    }
    EXPECT_EQ(Query(*session, "SELECT 3"), std::vector<std::string>{"3"}) << c.Label;
    read.reset();
  }
  db->ReleaseSession(session);
}

// A text longer than its column's buffer is fetched again into a grown buffer. When such a
// fetch fails (the client refusing it here), the row is not shown, and the rows after it read
// whole: the client is never left writing into a buffer that has gone (ASan's use-after-free
// otherwise).
TEST_F(MySQLTest, AFailedColumnFetchLeavesTheNextRowsWhole) {
  MARIADB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  auto& api = const_cast<TQZMySQLApi&>(MySQLApi());
  static decltype(api.mysql_stmt_fetch_column) real;
  static int calls, failAt;
  real = api.mysql_stmt_fetch_column;
  struct TRestore {
    TQZMySQLApi& Api;
    ~TRestore() { Api.mysql_stmt_fetch_column = real; }
  } restore{api};
  api.mysql_stmt_fetch_column = [](MYSQL_STMT* stmt, MYSQL_BIND* bind, unsigned column,
                                   unsigned long offset) -> int {
    return ++calls == failAt ? 1 : real(stmt, bind, column, offset);
  };
  // Both texts grow on every row: fetches 1-2 for row 1, 3-4 for row 2, ...; the first or the
  // second of a row's fetches fails.
  for (int fail : {5, 6}) {
    SCOPED_TRACE(fail);
    calls = 0;
    failAt = fail;
    std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
    c->SetParamCheck(false);
    c->PrepareSQL("SELECT seq, REPEAT('a', seq * 300), REPEAT('b', seq * 500) FROM seq_1_to_8");
    c->Execute();
    std::vector<int64_t> seen;
    int failures = 0;
    for (int step = 0; step < 20; ++step) {
      if (!c->Eof()) {
        int64_t k = 0;
        std::string a, b;
        ASSERT_TRUE(c->GetValueAsInteger(0, k));
        ASSERT_TRUE(c->GetValueAsString(1, a));
        ASSERT_TRUE(c->GetValueAsString(2, b));
        EXPECT_EQ(a, std::string(static_cast<size_t>(k) * 300, 'a')) << k;
        EXPECT_EQ(b, std::string(static_cast<size_t>(k) * 500, 'b')) << k;
        seen.push_back(k);
      }
      try {
        c->Next();
      } catch (const std::exception&) {
        ++failures;
        // The failed row is no current row.
        EXPECT_TRUE(c->Eof());
        EXPECT_EQ(ErrorChainOf([&] {
                    std::string v;
                    c->GetValueAsString(1, v);
                  }),
                  "No current row");
        continue;
      }
      if (c->Eof()) break;
    }
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 4, 5, 6, 7, 8}));
    c.reset();
  }
  db->ReleaseSession(session);
}

// A streamed select's rows wait in the server's socket while its reader pauses: a pause longer
// than the server's net_write_timeout (1 s here, for new connections) keeps the connection, as
// long as the connection may idle.
TEST_F(MySQLTest, APausedStreamedReadKeepsItsConnection) {
  MARIADB_REQUIRE_SERVER(s);
  auto admin = NewDatabase(*s);
  TQZDatabaseSession* adminSession = admin->GetSession();
  const std::string saved = Query(*adminSession, "SELECT @@global.net_write_timeout")[0];
  Run(*adminSession, "SET GLOBAL net_write_timeout = 1");
  struct TRestore {
    TQZMySQLDatabase& Admin;
    TQZDatabaseSession* Session;
    std::string Value;
    ~TRestore() {
      try {
        Run(*Session, "SET GLOBAL net_write_timeout = " + Value);
      } catch (...) {
      }
      Admin.ReleaseSession(Session);
    }
  } restore{*admin, adminSession, saved};
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  EXPECT_EQ(Query(*session, "SELECT @@session.net_write_timeout"),
            Query(*session, "SELECT @@session.wait_timeout"));
  std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
  c->SetParamCheck(false);
  // 200,000 rows of 200 bytes: far more than the sockets hold, so the server waits to write.
  c->PrepareSQL("SELECT seq, REPEAT('x', 200) FROM seq_1_to_200000");
  c->Execute();
  int64_t rows = 0, sum = 0;
  while (!c->Eof()) {
    int64_t v = 0;
    ASSERT_TRUE(c->GetValueAsInteger(0, v));
    sum += v;
    if (++rows == 10) std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    c->Next();
  }
  EXPECT_EQ(rows, 200000);
  EXPECT_EQ(sum, int64_t{200000} * 200001 / 2);
  EXPECT_EQ(Query(*session, "SELECT 1"), std::vector<std::string>{"1"});
  c.reset();
  db->ReleaseSession(session);
}

TEST_F(MySQLTest, TextRefusedWith1064RunsUnprepared) {
  MARIADB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
  c->SetParamCheck(false);
  c->PrepareSQL("SELECT 1 AS a, 'two' AS b; SELECT 3");
  auto* my = dynamic_cast<TQZMySQLCommand*>(c.get());
  ASSERT_NE(my, nullptr);
  EXPECT_TRUE(my->Unprepared());
  c->Execute();
  EXPECT_EQ(Rows(*c), (std::vector<std::string>{"1|two"}));
  c->Close();
  // The rest of the results were read: the connection serves the next statement, and several
  // statements stay refused outside the unprepared form.
  EXPECT_EQ(Query(*session, "SELECT 4"), (std::vector<std::string>{"4"}));
  // Other errors propagate: a syntax error still fails when run, an unknown table when prepared,
  // and a refused text with parameters is not run without them.
  const std::string syntax = ErrorChainOf([&] { Query(*session, "SELEC 1"); });
  EXPECT_NE(syntax.find("error in your SQL syntax"), std::string::npos) << syntax;
  EXPECT_NE(
      ErrorChainOf([&] { Query(*session, "SELECT * FROM no_such_table"); }).find("no_such_table"),
      std::string::npos);
  std::unique_ptr<TQZCustomSqlCommand> p = session->CreateCommand(sctSelect);
  EXPECT_NE(ErrorChainOf([&] { p->PrepareSQL("SELECT :a; SELECT 2"); }), kNoError);
  c.reset();
  p.reset();
  db->ReleaseSession(session);
}

// The server's own schemas are left out of table lists unless system tables are asked for; then
// they are listed with the rest, system views as views.
TEST_F(MySQLTest, SystemSchemasAreListedOnlyWithSystemTables) {
  MARIADB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  Run(*session, "CREATE TABLE IF NOT EXISTS listed (a INT)");
  Run(*session, "CREATE OR REPLACE VIEW listed_view AS SELECT a FROM listed");
  for (bool system : {false, true}) {
    db->SetSystemTables(system);
    const auto tables = session->GetTableDefs();
    bool table = false, view = false, systemView = false, systemTable = false;
    for (const auto& [name, type] : tables) {
      if (!system) {
        for (const char* schema :
             {"`mysql`.", "`sys`.", "`information_schema`.", "`performance_schema`."})
          EXPECT_FALSE(name.starts_with(schema)) << name;
      }
      if (name == "`tavrelo`.`listed`") table = type == dboTable;
      if (name == "`tavrelo`.`listed_view`") view = type == dboView;
      if (name == "`information_schema`.`TABLES`") systemView = type == dboView;
      if (name == "`mysql`.`db`") systemTable = type == dboTable;
    }
    EXPECT_TRUE(table && view) << system;
    EXPECT_EQ(systemView, system);
    EXPECT_EQ(systemTable, system);
  }
  const std::vector<TQZSQLFieldDefRec> defs = session->GetFieldDefs("`tavrelo`.`listed`");
  ASSERT_EQ(defs.size(), 1u);
  Run(*session, "DROP VIEW listed_view");
  Run(*session, "DROP TABLE listed");
  db->ReleaseSession(session);
}

TEST_F(MySQLTest, WaitTimeoutHoldsOnlyInsideATransaction) {
  MARIADB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  db->SetWaitTimeoutTransaction(77);
  TQZDatabaseSession* session = db->GetSession();
  const std::string server = Query(*session, "SELECT @@session.wait_timeout")[0];
  EXPECT_EQ(std::to_string(db->SavedWaitTimeout()), server);
  for (bool commit : {true, false}) {
    session->StartTransaction();
    EXPECT_EQ(Query(*session, "SELECT @@session.wait_timeout"), (std::vector<std::string>{"77"}));
    if (commit)
      session->Commit();
    else
      session->Rollback();
    EXPECT_EQ(Query(*session, "SELECT @@session.wait_timeout"), (std::vector<std::string>{server}));
  }
  db->ReleaseSession(session);
}

// The level holds for the transaction: a read uncommitted one sees another session's
// uncommitted row, the stricter ones do not; a repeatable read one keeps seeing what its first
// read saw after the other session commits.
TEST_F(MySQLTest, TransactionsBeginAtTheDatabasesIsolationLevel) {
  MARIADB_REQUIRE_SERVER(s);
  struct Case {
    TQZTransactionIsolationLevel level;
    const char* dirty;      // rows seen while the other session's insert is not committed
    const char* committed;  // rows seen after it committed
  };
  const Case cases[] = {{tilReadUnCommitted, "1", "1"},
                        {tilReadCommitted, "0", "1"},
                        {tilRepeatableRead, "0", "0"},
                        {tilSnapshot, "0", "0"}};
  auto db = NewDatabase(*s);
  TQZDatabaseSession* writer = db->GetSession();
  Run(*writer, "DROP TABLE IF EXISTS iso_t");
  Run(*writer, "CREATE TABLE iso_t (a INT) ENGINE=InnoDB");
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.level));
    Run(*writer, "DELETE FROM iso_t");
    db->SetTransactionIsolationLevel(k.level);
    TQZDatabaseSession* reader = db->GetSession();
    reader->StartTransaction();
    EXPECT_EQ(Query(*reader, "SELECT COUNT(*) FROM iso_t"), (std::vector<std::string>{"0"}));
    writer->StartTransaction();
    Run(*writer, "INSERT INTO iso_t VALUES (1)");
    EXPECT_EQ(Query(*reader, "SELECT COUNT(*) FROM iso_t"), (std::vector<std::string>{k.dirty}));
    writer->Commit();
    EXPECT_EQ(Query(*reader, "SELECT COUNT(*) FROM iso_t"),
              (std::vector<std::string>{k.committed}));
    reader->Rollback();
    db->ReleaseSession(reader);
  }
  Run(*writer, "DROP TABLE iso_t");
  db->ReleaseSession(writer);
}

TEST_F(MySQLTest, ALostConnectionIsOpenedAgainOnlyOutsideATransaction) {
  MARIADB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  TQZDatabaseSession* other = db->GetSession();
  Run(*other, "DROP TABLE IF EXISTS lost_rows");
  Run(*other, "CREATE TABLE lost_rows (n integer) ENGINE=InnoDB");
  // Ends the server's side of the session's connection and waits until it is gone.
  auto kill = [&] {
    const std::vector<std::string> id = Query(*session, "SELECT CONNECTION_ID()");
    ASSERT_EQ(id.size(), 1u);
    Run(*other, "KILL CONNECTION " + id[0]);
    for (int i = 0; i < 500 && Query(*other,
                                     "SELECT COUNT(*) FROM information_schema.processlist "
                                     "WHERE id = " +
                                         id[0]) != std::vector<std::string>{"0"};
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  auto insert = [&](int n) {
    return ErrorChainOf(
        [&] { Run(*session, "INSERT INTO lost_rows VALUES (" + std::to_string(n) + ")"); });
  };

  // Outside a transaction: the statement the loss interrupts fails and is not run again; the
  // next one (a prepared command's next execution too) runs on a new connection.
  std::unique_ptr<TQZCustomSqlCommand> count = session->CreateCommand(sctSelect);
  count->SetParamCheck(false);
  count->PrepareSQL("SELECT COUNT(*) FROM lost_rows");
  kill();
  EXPECT_NE(insert(1), kNoError);
  EXPECT_EQ(insert(2), kNoError);
  count->Execute();
  EXPECT_EQ(Rows(*count), std::vector<std::string>{"1"});
  count->Close();
  EXPECT_EQ(Query(*other, "SELECT n FROM lost_rows"), std::vector<std::string>{"2"});

  // Inside one: every statement fails until the transaction ends, and Commit reports the loss.
  session->StartTransaction();
  EXPECT_EQ(insert(3), kNoError);
  kill();
  EXPECT_NE(insert(4), kNoError);
  EXPECT_TRUE(session->InTransaction());
  EXPECT_NE(insert(5), kNoError);
  EXPECT_NE(ErrorChainOf([&] { session->Commit(); }), kNoError);
  EXPECT_FALSE(session->InTransaction());
  EXPECT_EQ(insert(6), kNoError);
  EXPECT_EQ(Query(*other, "SELECT n FROM lost_rows ORDER BY n"),
            (std::vector<std::string>{"2", "6"}));

  // A transaction begun by a statement of its own counts as well; Rollback ends it quietly.
  Run(*session, "START TRANSACTION");
  EXPECT_EQ(insert(7), kNoError);
  kill();
  EXPECT_NE(insert(8), kNoError);
  EXPECT_NE(insert(9), kNoError);
  EXPECT_EQ(ErrorChainOf([&] { session->Rollback(); }), kNoError);
  EXPECT_EQ(insert(10), kNoError);
  EXPECT_EQ(Query(*other, "SELECT n FROM lost_rows ORDER BY n"),
            (std::vector<std::string>{"2", "6", "10"}));

  count.reset();
  Run(*other, "DROP TABLE lost_rows");
  db->ReleaseSession(session);
  db->ReleaseSession(other);
}

// The sessions other than the main one take their connections from the database's pool and
// give them back reset: what one session left on its connection (variables, a session setting,
// a temporary table, a user lock, an open transaction's rows, a prepared statement) does not
// reach the next taker of the same connection, which finds the connect's own settings again.
TEST_F(MySQLTest, APooledConnectionComesBackWithoutTheLastSessionsState) {
  MARIADB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  db->SetLockTimeout(7);
  EXPECT_TRUE(db->GetDatabaseFeatures().Contains(dfSupportPooling));
  EXPECT_TRUE(db->ConfigurableOptions().Contains(dcoPooling));
  auto admin = NewDatabase(*s);
  TQZDatabaseSession* watcher = admin->GetSession();
  TQZDatabaseSession* first = db->GetSession();
  Run(*first, "DROP TABLE IF EXISTS pool_rows");
  Run(*first, "CREATE TABLE pool_rows (n integer) ENGINE=InnoDB");
  first->Connect();  // held for the session's own statements
  const std::vector<std::string> id = Query(*first, "SELECT CONNECTION_ID()");
  first->ExecSQL("SET @left_behind = 42");
  first->ExecSQL("SET SESSION sql_mode = 'ANSI_QUOTES'");
  first->ExecSQL("SET SESSION innodb_lock_wait_timeout = 99");
  first->ExecSQL("CREATE TEMPORARY TABLE pool_temp (a integer)");
  EXPECT_EQ(Query(*first, "SELECT GET_LOCK('h87pool', 0)"), std::vector<std::string>{"1"});
  first->StartTransaction();
  first->ExecSQL("INSERT INTO pool_rows VALUES (1)");
  // A command prepared on the connection lives on past the session's disconnect.
  std::unique_ptr<TQZCustomSqlCommand> kept = first->CreateCommand(sctSelect);
  kept->SetParamCheck(false);
  kept->PrepareSQL("SELECT COUNT(*) FROM pool_rows");
  first->Disconnect();
  EXPECT_EQ(db->Pool()->Count(), 1);

  TQZDatabaseSession* second = db->GetSession();
  second->Connect();
  EXPECT_EQ(Query(*second, "SELECT CONNECTION_ID()"), id);  // the same connection
  const std::pair<const char*, const char*> clean[] = {
      {"SELECT COALESCE(@left_behind, 'none')", "none"},
      {"SELECT @@session.sql_mode = @@global.sql_mode", "1"},
      {"SELECT @@session.innodb_lock_wait_timeout", "7"},
      {"SELECT @@session.net_write_timeout >= @@session.wait_timeout", "1"},
      {"SELECT @@in_transaction", "0"},
      {"SELECT COUNT(*) FROM pool_rows", "0"},
  };
  for (const auto& [sql, value] : clean)
    EXPECT_EQ(Query(*second, sql), std::vector<std::string>{value}) << sql;
  EXPECT_NE(ErrorChainOf([&] { Query(*second, "SELECT * FROM pool_temp"); }), kNoError);
  EXPECT_EQ(Query(*watcher, "SELECT IS_FREE_LOCK('h87pool')"), std::vector<std::string>{"1"});
  // The first session's command runs again on a connection of its own, and neither that nor
  // its going sends anything on the connection the second session holds (its statement is the
  // client's memory only): the statements closed there grow by the probes' own alone.
  auto closed = [&] {
    const std::vector<std::string> v =
        Query(*second,
              "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE "
              "VARIABLE_NAME = 'COM_STMT_CLOSE'");
    return v.empty() ? -1 : std::stoi(v[0]);
  };
  const int c1 = closed(), c2 = closed();
  EXPECT_GE(c2 - c1, 1);  // a probe's own statement closed there counts
  kept->Execute();
  EXPECT_EQ(Rows(*kept), std::vector<std::string>{"0"});
  kept.reset();
  EXPECT_EQ(closed() - c2, c2 - c1);
  EXPECT_EQ(Query(*second, "SELECT CONNECTION_ID()"), id);
  EXPECT_EQ(Query(*second, "SELECT 1"), std::vector<std::string>{"1"});
  Run(*second, "DROP TABLE pool_rows");
  db->ReleaseSession(first);
  db->ReleaseSession(second);
  admin->ReleaseSession(watcher);
}

// A session that takes back the connection it gave to the pool runs its commands again: the
// reset closed their statements on the server, so they prepare anew.
TEST_F(MySQLTest, ACommandRunsAgainOnTheResetConnectionItsSessionTakesBack) {
  MARIADB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  session->Connect();
  const std::vector<std::string> id = Query(*session, "SELECT CONNECTION_ID()");
  std::unique_ptr<TQZCustomSqlCommand> command = session->CreateCommand(sctSelect);
  command->SetParamCheck(false);
  command->PrepareSQL("SELECT 40 + 2");
  command->Execute();
  EXPECT_EQ(Rows(*command), std::vector<std::string>{"42"});
  session->Disconnect();
  EXPECT_EQ(db->Pool()->Count(), 1);
  session->Connect();
  EXPECT_EQ(Query(*session, "SELECT CONNECTION_ID()"), id);  // the same connection, reset
  EXPECT_EQ(ErrorChainOf([&] { command->Execute(); }), kNoError);
  EXPECT_EQ(Rows(*command), std::vector<std::string>{"42"});
  command.reset();
  db->ReleaseSession(session);
}

// A pooled connection that died is not handed out again: one the server ended while it was in
// use is not kept when given back; one ended while idle is found out by the pool's validation;
// connections opened under settings changed since are not kept either, and a failed connect
// empties the pool.
TEST_F(MySQLTest, DeadPooledConnectionsAreDropped) {
  MARIADB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  auto admin = NewDatabase(*s);
  TQZDatabaseSession* killer = admin->GetSession();
  auto idOf = [&](TQZDatabaseSession& session) {
    const std::vector<std::string> id = Query(session, "SELECT CONNECTION_ID()");
    return id.empty() ? std::string() : id[0];
  };
  auto kill = [&](const std::string& id) {
    Run(*killer, "KILL CONNECTION " + id);
    for (int i = 0; i < 500 && Query(*killer,
                                     "SELECT COUNT(*) FROM information_schema.processlist "
                                     "WHERE id = " +
                                         id) != std::vector<std::string>{"0"};
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };

  // Ended while in use: the statement fails, and the connection is not kept.
  TQZDatabaseSession* session = db->GetSession();
  session->Connect();
  kill(idOf(*session));
  EXPECT_NE(ErrorChainOf([&] { session->ExecSQL("SELECT 1"); }), kNoError);
  db->ReleaseSession(session);
  EXPECT_EQ(db->Pool()->Count(), 0);

  // Ended while idle in the pool, without validation: the server's goodbye waits on the socket,
  // so the next taker gets a new one and its statement runs; one idle and alive is taken
  // again, under TLS too.
  for (const TQZSSLMode mode : {smDisabled, smRequire}) {
    db->SSL().SetSSLMode(mode);
    session = db->GetSession();
    const std::string kept = idOf(*session);
    db->ReleaseSession(session);
    session = db->GetSession();
    EXPECT_EQ(idOf(*session), kept) << mode;
    db->ReleaseSession(session);
    kill(kept);
    session = db->GetSession();
    std::string taken;
    EXPECT_EQ(ErrorChainOf([&] { taken = idOf(*session); }), kNoError) << mode;
    EXPECT_NE(taken, kept) << mode;
    db->ReleaseSession(session);
  }
  db->SSL().SetSSLMode(smDisabled);

  // Ended while idle in the pool: with validation the next taker gets a new one.
  dataaccess::TPoolOptions options = db->PoolOptions();
  options.Validate = true;
  db->SetPoolOptions(options);
  session = db->GetSession();
  const std::string idle = idOf(*session);
  db->ReleaseSession(session);
  EXPECT_EQ(db->Pool()->Count(), 1);
  kill(idle);
  session = db->GetSession();
  EXPECT_NE(idOf(*session), idle);
  db->ReleaseSession(session);

  // Kept longer than ConnectionLifeTime (milliseconds): a new one.
  options.ConnectionLifeTime = 1;
  db->SetPoolOptions(options);
  session = db->GetSession();
  const std::string aged = idOf(*session);
  db->ReleaseSession(session);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  session = db->GetSession();
  EXPECT_NE(idOf(*session), aged);
  db->ReleaseSession(session);
  options.ConnectionLifeTime = 0;
  db->SetPoolOptions(options);

  // Opened before a change of the settings: not kept.
  session = db->GetSession();
  session->Connect();
  const std::string before = idOf(*session);
  db->SetLockTimeout(9);
  EXPECT_EQ(db->Pool()->Count(), 0);
  db->ReleaseSession(session);
  EXPECT_EQ(db->Pool()->Count(), 0);
  session = db->GetSession();
  EXPECT_NE(idOf(*session), before);
  EXPECT_EQ(Query(*session, "SELECT @@session.innodb_lock_wait_timeout"),
            std::vector<std::string>{"9"});
  db->ReleaseSession(session);
  EXPECT_EQ(db->Pool()->Count(), 1);

  // A deactivation keeps the pool, unless ClearPoolOnDeactivate.
  db->Disconnect();
  EXPECT_EQ(db->Pool()->Count(), 1);
  options.ClearPoolOnDeactivate = true;
  db->SetPoolOptions(options);
  EXPECT_EQ(db->Pool()->Count(), 1);  // the pool's own settings keep its connections
  db->Disconnect();
  EXPECT_EQ(db->Pool()->Count(), 0);
  admin->ReleaseSession(killer);
}

// Concurrent takers never share a connection, never see another's state, and the pool keeps
// at most its capacity of them once they are all given back.
TEST_F(MySQLTest, ConcurrentTakersAndThePoolsCapacity) {
  MARIADB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  dataaccess::TPoolOptions options = db->PoolOptions();
  options.MaxPoolSize = 3;
  db->SetPoolOptions(options);
  std::vector<TQZDatabaseSession*> held;
  for (int i = 0; i < 5; ++i) {
    held.push_back(db->GetSession());
    held.back()->Connect();
  }
  for (TQZDatabaseSession* session : held) db->ReleaseSession(session);
  EXPECT_EQ(db->Pool()->Count(), 3);
  constexpr int kThreads = 8, kRounds = 15;
  std::atomic<int> failures{0};
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      try {
        for (int r = 0; r < kRounds; ++r) {
          TQZDatabaseSession* session = db->GetSession();
          session->Connect();
          const std::string mine = std::to_string(t * 1000 + r);
          if (Query(*session, "SELECT COALESCE(@mine, 'none')") != std::vector<std::string>{"none"})
            ++failures;
          session->ExecSQL("SET @mine = " + mine);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          if (Query(*session, "SELECT @mine") != std::vector<std::string>{mine}) ++failures;
          db->ReleaseSession(session);
        }
      } catch (const std::exception& e) {
        errors[static_cast<size_t>(t)] = e.what();
        ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0) << errors[0];
  EXPECT_LE(db->Pool()->Count(), 3);
  EXPECT_GE(db->Pool()->Count(), 1);
}

TEST_F(MySQLTest, CancelStopsTheStatementOnTheServer) {
  MARIADB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  TQZDatabaseSession* watcher = db->GetSession();
  std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
  c->SetParamCheck(false);
  c->PrepareSQL("SELECT SUM(a.seq * b.seq) FROM seq_1_to_1000000 a, seq_1_to_1000000 b");
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    // Cancel once the server runs the statement.
    while (!done && Query(*watcher,
                          "SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE "
                          "'SELECT SUM(a.seq * b.seq)%'")[0] == "0") {
    }
    c->Cancel();
  });
  EXPECT_THROW(
      {
        struct TDone {
          std::atomic<bool>& Done;
          ~TDone() { Done = true; }
        } mark{done};
        c->Execute();
      },
      EAbort);
  canceller.join();
  EXPECT_EQ(Query(*session, "SELECT 1"), (std::vector<std::string>{"1"}));
  c.reset();
  db->ReleaseSession(watcher);
  db->ReleaseSession(session);
}

TEST_F(MySQLTest, ConnectionsAndTlsModes) {
  MARIADB_REQUIRE_SERVER(s);
  Store(s->CA, "ca.crt");
  Store(s->OtherCA, "other.crt");
  Store(s->ClientCert, "client.crt");
  Store(s->ClientKey, "client.key");
  struct Case {
    const char* Host;
    TQZSSLMode Mode;
    const char* CA;
    bool ClientKey;
    std::string KeyPassword;
    bool Encrypted;
    const char* Error;  // part of the error; "" none
  } cases[] = {
      {"127.0.0.1", smDisabled, "", false, "", false, ""},
      // Allow, Prefer and Require encrypt and verify nothing (a CA that signed nothing of the
      // server's, a name the certificate does not hold).
      {"127.0.0.1", smAllow, "", false, "", true, ""},
      {"127.0.0.2", smAllow, "other.crt", false, "", true, ""},
      {"127.0.0.1", smPrefer, "", false, "", true, ""},
      {"127.0.0.2", smPrefer, "other.crt", true, s->ClientKeyPassword, true, ""},
      {"127.0.0.1", smRequire, "", false, "", true, ""},
      {"127.0.0.2", smRequire, "other.crt", false, "", true, ""},
      // Verify CA checks the authority alone: another name passes, another CA does not.
      {"127.0.0.1", smVerifyCA, "ca.crt", false, "", true, ""},
      {"127.0.0.2", smVerifyCA, "ca.crt", true, s->ClientKeyPassword, true, ""},
      {"127.0.0.1", smVerifyCA, "other.crt", false, "", false, "certificate"},
      // Without a CA: the system's authorities, which did not sign the scratch server's.
      {"127.0.0.1", smVerifyCA, "", false, "", false, "certificate"},
      // Verify identity checks the name too.
      {"127.0.0.1", smVerifyIdentity, "ca.crt", false, "", true, ""},
      {"localhost", smVerifyIdentity, "ca.crt", true, s->ClientKeyPassword, true, ""},
      {"127.0.0.2", smVerifyIdentity, "ca.crt", false, "", false, "Validation of SSL server"},
      {"127.0.0.1", smVerifyIdentity, "other.crt", false, "", false, "certificate"},
      {"127.0.0.1", smVerifyIdentity, "ca.crt", true, "wrong", false,
       "Error decrypting private key"},
  };
  for (const Case& c : cases) {
    auto db = NewDatabase(*s);
    db->SetDatabasePath(std::string(c.Host) + ":" + std::to_string(s->Port) + ":" + s->Database);
    db->SSL().SetSSLMode(c.Mode);
    db->SSL().SetSSLCA(c.CA);
    if (c.ClientKey) {
      db->SSL().SetSSLCert("client.crt");
      db->SSL().SetSSLKey("client.key");
      db->SSL().SetSSLKeyPassword(c.KeyPassword);
    }
    const std::string error = ErrorChainOf([&] { db->Connect(); });
    if (*c.Error) {
      EXPECT_NE(error.find(c.Error), std::string::npos) << c.Host << " " << c.Mode << ": " << error;
      continue;
    }
    ASSERT_EQ(error, kNoError) << c.Host << " " << c.Mode;
    TQZDatabaseSession* session = db->GetSession();
    const std::string cipher =
        Query(*session,
              "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE "
              "VARIABLE_NAME = 'Ssl_cipher'")[0];
    EXPECT_EQ(!cipher.empty(), c.Encrypted) << c.Host << " " << c.Mode;
    db->ReleaseSession(session);
  }
}

// A stand-in MySQL server on loopback that offers no TLS: its handshake lacks CLIENT_SSL; it
// takes any credentials and answers every statement with OK, one connection after another.
class TNoTLSServer {
 public:
  TNoTLSServer() {
    fListener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fListener, 4);
    socklen_t length = sizeof address;
    getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &length);
    fPort = ntohs(address.sin_port);
    fThread = std::thread([this] { Serve(); });
  }
  ~TNoTLSServer() {
    shutdown(fListener, SHUT_RDWR);
    close(fListener);
    fThread.join();
  }
  unsigned Port() const { return fPort; }

 private:
  static bool Read(int s, std::string& payload, uint8_t& seq) {
    uint8_t head[4];
    if (recv(s, head, 4, MSG_WAITALL) != 4) return false;
    const size_t n = head[0] | (head[1] << 8) | (head[2] << 16);
    seq = head[3];
    payload.resize(n);
    return n == 0 || recv(s, payload.data(), n, MSG_WAITALL) == static_cast<ssize_t>(n);
  }
  static void Write(int s, const std::string& payload, uint8_t seq) {
    std::string packet(4, '\0');
    packet[0] = static_cast<char>(payload.size() & 0xff);
    packet[1] = static_cast<char>((payload.size() >> 8) & 0xff);
    packet[2] = static_cast<char>((payload.size() >> 16) & 0xff);
    packet[3] = static_cast<char>(seq);
    packet += payload;
    send(s, packet.data(), packet.size(), MSG_NOSIGNAL);
  }
  void Serve() {
    for (;;) {
      const int s = accept(fListener, nullptr, nullptr);
      if (s < 0) return;
      // Protocol 10: version, thread id, scramble, capabilities (4.1 protocol, secure and
      // plugin authentication, transactions, multiple results; no CLIENT_SSL), utf8mb4.
      const uint32_t caps = 0x000FA20F;
      std::string hello = "\x0a" + std::string("5.5.5-10.11.0-stand-in") + '\0';
      hello += std::string("\x07\0\0\0", 4) + "abcdefgh" + '\0';
      hello += static_cast<char>(caps & 0xff);
      hello += static_cast<char>((caps >> 8) & 0xff);
      hello += '\x2d';
      hello += std::string("\x02\0", 2);
      hello += static_cast<char>((caps >> 16) & 0xff);
      hello += static_cast<char>((caps >> 24) & 0xff);
      hello += '\x15';
      hello += std::string(10, '\0');
      hello += "ijklmnopqrst" + std::string(1, '\0') + "mysql_native_password" + '\0';
      Write(s, hello, 0);
      const std::string ok("\0\0\0\x02\0\0\0", 7);
      std::string payload;
      uint8_t seq = 0;
      while (Read(s, payload, seq)) {
        if (!payload.empty() && payload[0] == '\x01' && seq == 0) break;  // COM_QUIT
        Write(s, ok, static_cast<uint8_t>(seq + 1));
      }
      close(s);
    }
  }
  int fListener = -1;
  unsigned fPort = 0;
  std::thread fThread;
};

// Against a server without TLS, Allow and Prefer connect unencrypted; Require and the verifying
// modes refuse the connection.
TEST_F(MySQLTest, AServerWithoutTlsIsRefusedFromRequireOn) {
  TNoTLSServer server;
  const std::string ca = (fs::path(fFolder.Path()) / "ca.crt").string();
  std::ofstream(ca) << testing::TestPki().CA.CertPem();
  const std::pair<TQZSSLMode, bool> cases[] = {{smDisabled, true},  {smAllow, true},
                                               {smPrefer, true},    {smRequire, false},
                                               {smVerifyCA, false}, {smVerifyIdentity, false}};
  for (const auto& [mode, connects] : cases) {
    TQZMySQLParams p;
    p.Host = "127.0.0.1";
    p.Port = server.Port();
    p.User = "tavrelo";
    p.Password = "any";
    p.SSLMode = mode;
    if (mode >= smVerifyCA) p.SSL.CA = ca;
    TQZMySQLConnection c(p);
    const std::string error = ErrorChainOf([&] { c.Open(); });
    if (connects) {
      EXPECT_EQ(error, kNoError) << mode;
      if (c.Handle()) {
        EXPECT_EQ(MySQLApi().mysql_get_ssl_cipher(c.Handle()), nullptr) << mode;
      }
    } else {
      EXPECT_NE(error.find("SSL is required, but the server does not support it"),
                std::string::npos)
          << mode << ": " << error;
    }
  }
}

// A server that takes the connection and never answers: the connect gives up after the
// connection time-out.
TEST_F(MySQLTest, ConnectGivesUpAfterTheConnectionTimeout) {
  MARIADB_REQUIRE_SERVER(s);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  auto db = NewDatabase(*s);
  db->SetDatabasePath("127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + ":" + s->Database);
  db->SetConnectionTimeout(1);
  const auto start = std::chrono::steady_clock::now();
  const std::string error = ErrorChainOf([&] { db->Connect(); });
  const auto took = std::chrono::steady_clock::now() - start;
  close(listener);
  EXPECT_NE(error, kNoError);
  // Well before the 20 s default (the client may try the read more than once).
  EXPECT_LT(took, std::chrono::seconds(10)) << error;
}

// The client's plugins come from the plugin folder a connection is given: an authentication
// plugin the folder lacks cannot be loaded, and one it has signs in.
TEST_F(MySQLTest, PluginFolderServesTheClientsPlugins) {
  MARIADB_REQUIRE_SERVER(s);
  const fs::path system = "/usr/lib/x86_64-linux-gnu/libmariadb3/plugin/client_ed25519.so";
  if (!fs::exists(system)) GTEST_SKIP() << system << " is not installed";
  auto admin = NewDatabase(*s);
  TQZDatabaseSession* session = admin->GetSession();
  if (Query(*session,
            "SELECT COUNT(*) FROM information_schema.PLUGINS WHERE PLUGIN_NAME = "
            "'ed25519'")[0] == "0")
    Run(*session, "INSTALL SONAME 'auth_ed25519'");
  Run(*session, "DROP USER IF EXISTS 'tavrelo_ed'@'127.0.0.1'");
  Run(*session,
      "CREATE USER 'tavrelo_ed'@'127.0.0.1' IDENTIFIED VIA ed25519 USING PASSWORD('ed-test')");
  admin->ReleaseSession(session);
  const fs::path empty = fs::path(fFolder.Path()) / "no-plugins";
  const fs::path with = fs::path(fFolder.Path()) / "plugins";
  fs::create_directories(empty);
  fs::create_directories(with);
  fs::create_symlink(system, with / "client_ed25519.so");
  for (const fs::path& folder : {empty, with}) {
    TQZMySQLParams p;
    p.Host = s->Host;
    p.Port = static_cast<unsigned>(s->Port);
    p.User = "tavrelo_ed";
    p.Password = "ed-test";
    p.PluginDir = folder.string();
    TQZMySQLConnection c(p);
    const std::string error = ErrorChainOf([&] { c.Open(); });
    if (folder == empty)
      EXPECT_NE(error.find(empty.string()), std::string::npos) << error;
    else
      EXPECT_EQ(error, kNoError);
  }
}

// Ready once connected with a connection in the sessions' pool.
TEST_F(MySQLTest, ReadyOnlyWithAPooledConnection) {
  MARIADB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  EXPECT_FALSE(db->Ready());
  db->Connect();
  EXPECT_TRUE(db->Connected());
  EXPECT_FALSE(db->Ready());  // Connect's own connection is not pooled
  TQZDatabaseSession* session = db->GetSession();
  session->Connect();
  EXPECT_FALSE(db->Ready());
  db->ReleaseSession(session);
  EXPECT_TRUE(db->Ready());
  db->Disconnect();
  EXPECT_FALSE(db->Ready());
}

TEST_F(MySQLTest, WrongPasswordAndSharedMemorySayWhy) {
  MARIADB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  db->SetPassword("not-the-password");
  EXPECT_NE(ErrorChainOf([&] { db->Connect(); }).find("Access denied"), std::string::npos);
  auto shm = NewDatabase(*s);
  shm->SetDatabasePath("localhost:MYSQL:" + s->Database);
  EXPECT_EQ(ErrorChainOf([&] { shm->Connect(); }), std::string(SMySQLSharedMemory));
  shm->SetDirect(true);  // a name is then a port, which it is not
  EXPECT_EQ(ErrorChainOf([&] { shm->Connect(); }), "Invalid port: MYSQL");
}

}  // namespace
}  // namespace qz
