// The ClickHouse connector against the scratch server of scripts/test_servers.sh, the bridge
// library bound at run time.
#include "nodes/io/db/clickhouse/clickhouse_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <thread>

#include "chbridge/testing/relay.h"
#include "chbridge/testing/test_server.h"
#include "chbridge/testing/unpacked.h"
#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "core/errors/standard_exceptions.h"
#include "core/platform/file_utils.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_time_zone.h"
#include "core/text/date_periods.h"
#include "core/text/number_text.h"
#include "nodes/io/db/db_connection.h"
#include "nodes/io/password_cipher.h"
#include "nodes/io/testing/step_recording_session.h"
#include "nodes/io/testing/test_pki.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorChainOf;
using testing::kNoError;

using chbridge::testing::TTestServer;
using chbridge::testing::UniqueName;

std::unique_ptr<TQZClickHouseDatabase> MakeDatabase(const TTestServer& s,
                                                    TQZClickHouseCompressionMethod c = ccmNone) {
  auto db = std::make_unique<TQZClickHouseDatabase>();
  db->SetDatabasePath(s.Host + ":" + std::to_string(s.Port));
  db->SetUserName(s.User);
  db->SetPassword(s.Password);
  db->SetCompressionMethod(c);
  return db;
}

std::vector<std::string> Column(TQZDatabaseSession& session, const std::string& sql) {
  std::unique_ptr<TQZCustomSqlCommand> command = session.CreateCommand(sctSelect);
  command->SetParamCheck(false);
  command->PrepareSQL(sql);
  command->Execute();
  std::vector<std::string> values;
  while (!command->Eof()) {
    std::string v;
    if (!command->GetValueAsString(0, v)) v = "<null>";
    values.push_back(v);
    command->Next();
  }
  return values;
}

TEST(ClickHouseBinding, MissingLibraryFailsUntilItIsThere) {
  if (chapi::ClickHouseLibrary.Loaded()) GTEST_SKIP() << "the library is loaded already";
  testing::TTempFolder folder;
  const std::string path = folder / "libchbridge.so";
  SetClickHouseLibraryPath(path);
  ClickHouseQuery query = nullptr;
  const std::string message =
      testing::ErrorOf([&] { chapi::ClickHouseQueryCreate(&query, "SELECT 1"); });
  EXPECT_EQ(message.rfind("Failed to load library " + path + ". (Code: 126) ", 0), 0u) << message;
  std::filesystem::copy_file(CHBRIDGE_LIBRARY, path);
  EXPECT_EQ(chapi::ClickHouseQueryCreate(&query, "SELECT 1"), ClickHouseSuccess);
  EXPECT_EQ(chapi::ClickHouseQueryFree(&query), ClickHouseSuccess);
  // Result codes.
  EXPECT_NO_THROW(CheckClickHouseResult(ClickHouseCancelled));
  EXPECT_THROW(CheckClickHouseResult(ClickHouseOutOfMemory), EOutOfMemory);
  ClickHouseClient client = nullptr;
  const EnumClickHouseErrorCode code =
      chapi::ClickHouseOpen(&client, "127.0.0.1", 1, nullptr, "", "", "", nullptr, -1);
  EXPECT_EQ(code, ClickHouseError);
  const std::string text = testing::ErrorOf([&] { CheckClickHouseResult(code); });
  EXPECT_EQ(text.rfind("ClickHouse error: ", 0), 0u);
  EXPECT_GT(text.size(), std::string("ClickHouse error: ").size());
}

// The result codes: 1 raises nothing, 2 the out-of-memory exception whatever the library's last
// error text, 3, 4 and 5 "ClickHouse error: %s" with that text, which is empty on a thread the
// library has not failed on yet (its last error is the thread's own).
TEST(ClickHouseBinding, ResultCodesWithAndWithoutTheLibrarysText) {
  if (!chapi::ClickHouseLibrary.Loaded()) SetClickHouseLibraryPath(CHBRIDGE_LIBRARY);
  const auto check = [](const std::string& text) {
    SCOPED_TRACE("last error \"" + text + "\"");
    const char* last = nullptr;
    chapi::ClickHouseGetLastError(&last);
    ASSERT_EQ(std::string(last ? last : ""), text);
    EXPECT_NO_THROW(CheckClickHouseResult(ClickHouseSuccess));
    EXPECT_NO_THROW(CheckClickHouseResult(ClickHouseCancelled));
    EXPECT_THROW(CheckClickHouseResult(ClickHouseOutOfMemory), EOutOfMemory);
    for (EnumClickHouseErrorCode code :
         {ClickHouseServerError, ClickHouseError, ClickHouseUnknownError}) {
      EXPECT_THROW(CheckClickHouseResult(code), EQZDBException) << code;
      EXPECT_EQ(testing::ErrorOf([&] { CheckClickHouseResult(code); }), "ClickHouse error: " + text)
          << code;
    }
  };
  std::thread([&] { check(""); }).join();
  std::thread([&] {
    ClickHouseClient client = nullptr;
    ASSERT_EQ(chapi::ClickHouseOpen(&client, "127.0.0.1", 1, nullptr, "", "", "", nullptr, -1),
              ClickHouseError);
    const char* last = nullptr;
    chapi::ClickHouseGetLastError(&last);
    ASSERT_TRUE(last && *last);
    check(last);
  }).join();
}

// The scratch server of a death test whose child runs the test again from its start: the child
// takes the server from the parent's environment (variable) rather than starting one of its
// own; the parent puts it there. Without a server Found is false and Reason says why.
struct TChildServer {
  TTestServer Server;
  bool Child = false;
  bool Found = false;
  std::string Reason;
};
TChildServer ServerForChild(const char* variable) {
  TChildServer r;
  if (const char* given = std::getenv(variable)) {
    std::istringstream in(given);
    in >> r.Server.Host >> r.Server.Port >> r.Server.User >> r.Server.Password;
    r.Child = r.Found = true;
    return r;
  }
  const TTestServer* s = chbridge::testing::ClickHouseTestServer(&r.Reason);
  if (::testing::Test::HasFatalFailure() || !s) return r;
  r.Server = *s;
  r.Found = true;
  const std::string text =
      s->Host + " " + std::to_string(s->Port) + " " + s->User + " " + s->Password;
  setenv(variable, text.c_str(), 1);
  return r;
}

// A bridge library lacking one export (ClickHouseInsert) fails only the operations that need
// it, with the binding's message naming the function: a session connects, lists its tables and
// selects, an INSERT's rows fail to go, and the session selects again after. In a child of its
// own (the library is bound once per process).
TEST(ClickHouseBindingDeathTest, AMissingExportFailsOnlyItsOperations) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TChildServer given = ServerForChild("TAVRELO_TEST_LACKING_SERVER");
  if (!given.Found) GTEST_SKIP() << given.Reason;
  const TTestServer& server = given.Server;
  EXPECT_EXIT(
      {
        SetClickHouseLibraryPath(CHBRIDGE_LACKING_INSERT);
        auto db = MakeDatabase(server);
        TQZDatabaseSession* s = db->GetSession();
        const std::string table = UniqueName("lacking");
        s->ExecSQL("CREATE TABLE " + table + " (id Int32) ENGINE = Memory");
        bool listed = false;
        for (const auto& [name, type] : s->GetTableDefs()) listed |= name == "default." + table;
        std::unique_ptr<TQZCustomSqlCommand> c = s->CreateCommand(sctModify);
        const std::string failed = ErrorChainOf([&] {
          c->PrepareSQL("INSERT INTO " + table + " (id) VALUES (:id)");
          c->Params()[0].DataType = dtInteger;
          c->Params()[0].Value = Variant(int64_t{1});
          c->Execute();
          c->Flush();
        });
        c.reset();
        const bool named =
            failed.find("Failed to get proc address for ClickHouseInsert (") != std::string::npos;
        const bool selects =
            Column(*s, "SELECT count() FROM " + table) == std::vector<std::string>{"0"};
        s->ExecSQL("DROP TABLE " + table);
        // The exit code tells which held not: 1 the listing, 2 the message, 4 the select after.
        std::_Exit((listed ? 0 : 1) | (named ? 0 : 2) | (selects ? 0 : 4));
      },
      ::testing::ExitedWithCode(0), "");
}

// The block writer alone: a row with a value the bridge refuses leaves no value in any column.
TEST(ClickHouseBlockWriter, RefusedRowsLeaveNoHalfRow) {
  if (!chapi::ClickHouseLibrary.Loaded()) SetClickHouseLibraryPath(CHBRIDGE_LIBRARY);
  auto desc = [](std::string name, std::string type) {
    return TQZClickHouseColumnDesc{std::move(name), ParseClickHouseTypeName(type), type};
  };
  TQZClickHouseBlockWriter writer(
      {desc("a", "Int32"), desc("ip", "IPv4"), desc("ip6", "IPv6"),
       desc("e", "Enum8('x' = 1, 'y' = 2)"), desc("d", "Decimal(9, 2)")},
      "t");
  auto param = [](TQZDataType type, Variant v) {
    auto p = std::make_unique<TQZSQLParam>();
    p->Name = "p";
    p->DataType = type;
    p->Value = std::move(v);
    return p;
  };
  struct Case {
    const char* Ip;
    const char* Ip6;
    const char* E;
    double D;
    const char* Error;  // "" for a row that goes in
    uint64_t Rows;      // after the row
  } cases[] = {
      {"10.0.0", "::1", "x", 1, "Invalid format", 0},
      {"10.0.0.1", "::g", "x", 1, "Invalid format", 0},
      {"10.0.0.1", "::1", "z", 1, "Unknown element 'z'", 0},
      {"10.0.0.1", "::1", "x", 9999999.995, "out of range", 0},
      {"10.0.0.1", "::1", "y", 0.29, "", 1},
      {"300.0.0.1", "::1", "y", 0.29, "Invalid format", 1},
      {"10.0.0.2", "fe80::1", "x", -0.125, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Ip) + " " + c.Ip6 + " " + c.E + " " + std::to_string(c.D));
    const auto a = param(dtInteger, Variant(int64_t{1}));
    const auto ip = param(dtString, Variant(c.Ip));
    const auto ip6 = param(dtString, Variant(c.Ip6));
    const auto e = param(dtString, Variant(c.E));
    const auto d = param(dtFloat, Variant(c.D));
    const std::string m = ErrorChainOf([&] {
      writer.AppendRow({a.get(), ip.get(), ip6.get(), e.get(), d.get()});
    });
    if (*c.Error)
      EXPECT_NE(m.find(c.Error), std::string::npos) << m;
    else
      EXPECT_EQ(m, kNoError);
    EXPECT_EQ(writer.Rows(), c.Rows);
  }
}

// A real that is no number (NaN, an infinity) has no Decimal value: the row is refused and
// names the value and the column; the rows before it stay.
TEST(ClickHouseBlockWriter, ARealOfNoNumberIsNoDecimal) {
  if (!chapi::ClickHouseLibrary.Loaded()) SetClickHouseLibraryPath(CHBRIDGE_LIBRARY);
  TQZClickHouseBlockWriter writer(
      {TQZClickHouseColumnDesc{"price", ParseClickHouseTypeName("Decimal(5, 2)"), "Decimal(5, 2)"}},
      "t");
  TQZSQLParam p;
  p.Name = "p";
  p.DataType = dtFloat;
  p.Value = Variant(999.99);
  writer.AppendRow({&p});
  const struct {
    double Value;
    const char* Error;
  } cases[] = {
      {std::nan(""),
       "Failed to convert the real value NAN to the Decimal value (\"price\" column)"},
      {HUGE_VAL, "Failed to convert the real value INF to the Decimal value (\"price\" column)"},
      {-HUGE_VAL, "Failed to convert the real value -INF to the Decimal value (\"price\" column)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Error);
    p.Value = Variant(c.Value);
    EXPECT_EQ(ErrorChainOf([&] { writer.AppendRow({&p}); }), c.Error);
    EXPECT_EQ(writer.Rows(), 1u);
  }
}

// A value of a kind no column value is written from (an array, an interface, an error code)
// is refused by a column of every type, held or not, however it is declared: never written as
// an empty text, a zero or a NULL; the row is not taken.
TEST(ClickHouseBlockWriter, AValueOfNoColumnKindIsRefusedByEveryColumn) {
  if (!chapi::ClickHouseLibrary.Loaded()) SetClickHouseLibraryPath(CHBRIDGE_LIBRARY);
  const char* types[] = {
      "Int32",         "UInt8",         "Float64", "String",        "FixedString(4)",   "DateTime",
      "Date",          "DateTime64(3)", "UUID",    "Decimal(9, 2)", "Nullable(String)", "IPv4",
      "Enum8('x' = 1)"};
  const Variant values[] = {Variant::Array(varInteger, {Variant(int32_t{1})}),
                            Variant(Ref<IUnknown>()), Variant::Error(3)};
  for (const char* type : types) {
    for (const bool holding : {false, true}) {
      TQZClickHouseBlockWriter writer(
          {TQZClickHouseColumnDesc{"c", ParseClickHouseTypeName(type), type}}, "t");
      writer.SetHolding(holding);
      for (const Variant& v : values) {
        for (const TQZDataType declared : {dtString, dtInteger, dtVariant}) {
          SCOPED_TRACE(std::string(type) + (holding ? ", held, " : ", ") +
                       VarTypeAsText(v.VarType()) + " as " + std::to_string(declared));
          TQZSQLParam p;
          p.Name = "p";
          p.DataType = declared;
          p.Value = v;
          EXPECT_EQ(ErrorChainOf([&] { writer.AppendRow({&p}); }),
                    "The value of parameter \"p\" (a variant of type " +
                        VarTypeAsText(v.VarType()) + ") cannot be sent to ClickHouse");
          EXPECT_EQ(writer.Rows(), 0u);
        }
      }
    }
  }
}

// A row of another width than the writer's columns is refused whole, held or not, and the
// rows before and after it stay in step.
TEST(ClickHouseBlockWriter, ARowOfAnotherWidthIsRefused) {
  if (!chapi::ClickHouseLibrary.Loaded()) SetClickHouseLibraryPath(CHBRIDGE_LIBRARY);
  auto desc = [](std::string name, std::string type) {
    return TQZClickHouseColumnDesc{std::move(name), ParseClickHouseTypeName(type), type};
  };
  TQZSQLParam a, b, c;
  a.DataType = b.DataType = c.DataType = dtInteger;
  a.Value = b.Value = c.Value = Variant(int64_t{1});
  for (const bool holding : {false, true}) {
    SCOPED_TRACE(holding);
    TQZClickHouseBlockWriter writer({desc("a", "Int32"), desc("b", "Int64"), desc("c", "UUID")},
                                    "t");
    writer.SetHolding(holding);
    c.DataType = dtString;
    c.Value = Variant("00000000-0000-0000-0000-000000000001");
    writer.AppendRow({&a, &b, &c});
    for (const std::vector<const TQZSQLParam*>& row :
         {std::vector<const TQZSQLParam*>{&a, &b}, {&a, &b, &c, &a}, {}}) {
      EXPECT_EQ(ErrorChainOf([&] { writer.AppendRow(row); }),
                "Mismatching count of table fields and parameters");
      EXPECT_EQ(writer.Rows(), 1u);
    }
  }
}

// The editor's address is refused (and not kept) when its port is not a number.
// Only a port that is no integer is refused here, as the client's address refuses it (an
// integer that is no port is the library's to refuse when it connects).
TEST(ClickHouseAddress, APortThatIsNoNumberIsRefused) {
  TQZClickHouseDatabase db;
  const std::pair<const char*, std::string> cases[] = {
      {"h:abc:db", "Invalid port number specified: abc"},
      {"127.0.0.1:abc:default", "Invalid port number specified: abc"},
      {"h:9x:db", "Invalid port number specified: 9x"},
      {"h:99999999999:db", "Invalid port number specified: 99999999999"},
      {"h:70000:db", kNoError},
      {"h:-1:db", kNoError},
      {"h:9000:db", kNoError},
      {":9000", kNoError},
      {"h", kNoError},
      {"", kNoError},
  };
  for (const auto& [address, error] : cases) {
    EXPECT_EQ(testing::ErrorOf([&] { db.CheckPort(address); }), error) << address;
    TQZClickHouseClient client;
    EXPECT_EQ(testing::ErrorOf([&] { client.SetAddress(address); }), error) << address;
  }
}

class ClickHouseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!chapi::ClickHouseLibrary.Loaded()) SetClickHouseLibraryPath(CHBRIDGE_LIBRARY);
    std::string reason;
    fServer = chbridge::testing::ClickHouseTestServer(&reason);
    // A server that is installed and did not start has failed the test: its body must not run.
    if (!fServer && HasFailure()) FAIL() << "no ClickHouse test server";
    if (HasFatalFailure() || !fServer) GTEST_SKIP() << reason;
    fDb = MakeDatabase(*fServer);
    fSession = fDb->GetSession();
  }
  void TearDown() override {
    if (fDb && fSession) fDb->ReleaseSession(fSession);
  }
  void Exec(const std::string& sql) { fSession->ExecSQL(sql); }
  void TablesAndFieldDefinitionsOf(TQZClickHouseCompressionMethod compression);

  const TTestServer* fServer = nullptr;
  std::unique_ptr<TQZClickHouseDatabase> fDb;
  TQZDatabaseSession* fSession = nullptr;
};

TEST_F(ClickHouseTest, ConnectsAndKnowsTheServer) {
  for (TQZClickHouseCompressionMethod compression : {ccmNone, ccmLZ4}) {
    SCOPED_TRACE(compression);
    auto db = MakeDatabase(*fServer, compression);
    TQZDatabaseSession* session = db->GetSession();
    EXPECT_TRUE(db->Connected());
    EXPECT_EQ(db->ServerDescription().rfind("ClickHouse " + fServer->Version.substr(0, 5), 0), 0u)
        << db->ServerDescription();
    EXPECT_EQ(Column(*session, "SELECT 1 + 1"), std::vector<std::string>{"2"});
    auto& client = static_cast<TQZClickHouseSession&>(*session).Client();
    EXPECT_EQ(client.ConnectTimeout, 10000);
    EXPECT_EQ(client.Host, fServer->Host);
    EXPECT_EQ(client.Compression,
              compression == ccmLZ4 ? ClickHouseCompressionLZ4 : ClickHouseCompressionNone);
    // No SET of the lock time-out on 18.16.
    EXPECT_FALSE(db->ServerVersion().Above(20, 4, 1));
    db->ReleaseSession(session);
  }
}

TEST_F(ClickHouseTest, AddressesAndTimeouts) {
  TQZClickHouseClient c;
  c.SetAddress(":" + std::to_string(fServer->Port));
  EXPECT_EQ(c.Host, "localhost");
  EXPECT_EQ(c.Port, fServer->Port);
  EXPECT_EQ(c.Database, "");
  c.SetAddress("h:9440:db");
  EXPECT_EQ(c.Port, 9440);
  EXPECT_EQ(c.Database, "db");
  c.SetAddress("h:db");
  EXPECT_EQ(c.Port, 9000);
  EXPECT_EQ(c.Database, "db");
  c.SetAddress("h:9000");
  EXPECT_EQ(c.Port, 9000);
  EXPECT_EQ(c.Database, "");
  EXPECT_EQ(testing::ErrorOf([&] { c.SetAddress("h:abc:db"); }),
            "Invalid port number specified: abc");
  for (TQZClickHouseCompressionMethod compression : {ccmNone, ccmLZ4}) {
    SCOPED_TRACE(compression);
    // Half the seconds; a time-out past the milliseconds the library takes is the longest.
    for (auto [seconds, ms] : {std::pair{20, 10000},
                               {1, 500},
                               {0, 0},
                               {4294967, 2147483500},
                               {4294968, INT32_MAX},
                               {INT32_MAX, INT32_MAX}}) {
      auto db = MakeDatabase(*fServer, compression);
      db->SetDatabasePath(":" + std::to_string(fServer->Port));
      db->SetConnectionTimeout(seconds);
      TQZDatabaseSession* s = db->GetSession();
      s->Connect();
      EXPECT_EQ(static_cast<TQZClickHouseSession*>(s)->Client().ConnectTimeout, ms) << seconds;
      EXPECT_EQ(static_cast<TQZClickHouseSession*>(s)->Client().Host, "localhost");
      EXPECT_EQ(Column(*s, "SELECT 4"), std::vector<std::string>{"4"});
      db->ReleaseSession(s);
    }
    // An integer that is no port: refused by the library when it connects.
    auto db = MakeDatabase(*fServer, compression);
    db->SetDatabasePath("127.0.0.1:70000");
    EXPECT_EQ(testing::ErrorOf([&] { db->TestConnection(); }),
              "Connection test error:\r\nClickHouse error: Invalid port number: 70000");
  }
}

// The lock time-out's SET goes only to a server that takes it (above 20.4.1, the version known
// from the database's first connection) and only when the time-out is not negative: 0 is sent
// as 1 and more than 24 days as 0. 18.16 knows no such setting, so a SET sent fails the
// connection with the server's answer.
TEST_F(ClickHouseTest, TheLockTimeoutIsSetOnlyOnServersThatTakeIt) {
  const struct {
    TQZClickHouseVersion Version;
    int32_t Lock;
    const char* Sent;  // nullptr: no SET
  } cases[] = {
      {{18, 16, 1}, 30, nullptr},
      {{20, 4, 1}, 30, nullptr},
      {{20, 4, 1}, 0, nullptr},
      {{20, 4, 2}, -1, nullptr},
      {{20, 4, 2}, 0, "SET lock_acquire_timeout=1"},
      {{20, 5, 0}, 30, "SET lock_acquire_timeout=30"},
      {{21, 0, 0}, 2073600, "SET lock_acquire_timeout=2073600"},
      {{21, 0, 0}, 3000000, "SET lock_acquire_timeout=0"},
      {{24, 1, 0}, 3000000, "SET lock_acquire_timeout=0"},
  };
  for (TQZClickHouseCompressionMethod compression : {ccmNone, ccmLZ4}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.Version.Major) + "." + std::to_string(c.Version.Minor) + "." +
                   std::to_string(c.Version.Patch) + " lock " + std::to_string(c.Lock) +
                   (compression == ccmLZ4 ? " LZ4" : ""));
      chbridge::testing::TRelay relay(fServer->Port);
      std::string error;
      {
        auto db = MakeDatabase(*fServer, compression);
        db->SetDatabasePath(fServer->Host + ":" + std::to_string(relay.Port()));
        db->SetLockTimeout(c.Lock);
        TQZDatabaseSession* s = db->GetSession();  // the first connection: no version known yet
        db->SetServerVersionForTesting(c.Version);
        error = testing::ErrorOf([&] { s->Connect(); });
        db->ReleaseSession(s);
      }
      std::string sent;
      for (const std::string& bytes : relay.ClientBytes()) sent += bytes;
      const size_t at = sent.find("SET lock_acquire_timeout=");
      if (!c.Sent) {
        EXPECT_EQ(at, std::string::npos);
        EXPECT_EQ(sent.find("lock_acquire_timeout"), std::string::npos);
        EXPECT_EQ(error, kNoError);
        continue;
      }
      ASSERT_NE(at, std::string::npos);
      const size_t end = at + std::strlen(c.Sent);
      EXPECT_EQ(sent.substr(at, std::strlen(c.Sent)), c.Sent);
      EXPECT_TRUE(end == sent.size() || !std::isdigit(static_cast<unsigned char>(sent[end])));
      EXPECT_EQ(error.rfind("ClickHouse error: ", 0), 0u) << error;
      EXPECT_NE(error.find("lock_acquire_timeout"), std::string::npos) << error;
    }
  }
}

// The DDL's boolean and date-time types follow the server's version, on a database that never
// connected and on a connected one whose version is forced after its first connection.
TEST_F(ClickHouseTest, BooleansAndDateTimesByTheServersVersion) {
  const struct {
    TQZClickHouseVersion Version;
    TQZDataType Type;
    const char* Text;
  } cases[] = {
      {{18, 16, 1}, dtBoolean, "Nullable(UInt8)"},
      {{21, 12, 1}, dtBoolean, "Nullable(UInt8)"},
      {{21, 12, 2}, dtBoolean, "Nullable(Bool)"},
      {{22, 1, 0}, dtBoolean, "Nullable(Bool)"},
      {{18, 16, 1}, dtDateTime, "Nullable(DateTime)"},
      {{22, 7, 9}, dtDateTime, "Nullable(DateTime)"},
      {{22, 8, 0}, dtDateTime, "Nullable(DateTime64(3))"},
      {{23, 1, 0}, dtDateTime, "Nullable(DateTime64(3))"},
  };
  for (const auto& c : cases) {
    TQZClickHouseDatabase db;
    for (TQZClickHouseDatabase* d : {&db, fDb.get()}) {
      SCOPED_TRACE(d == &db ? "never connected" : "connected");
      d->SetServerVersionForTesting(c.Version);
      EXPECT_EQ(d->GetSQLTypeText(c.Type, 0), c.Text)
          << c.Version.Major << "." << c.Version.Minor << "." << c.Version.Patch;
    }
  }
}

// Two threads asking a fresh database for a session at once log in once: one connection (the
// probe that reads the server's version) reaches the server before either session is used, and
// each thread gets a session of its own with its own connection. A lock time-out of 0 sends no
// SET to a server of 18.16.
TEST_F(ClickHouseTest, TwoThreadsAskingAtOnceLogInOnce) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    chbridge::testing::TRelay relay(fServer->Port);
    auto db = MakeDatabase(*fServer);
    db->SetDatabasePath(fServer->Host + ":" + std::to_string(relay.Port()));
    db->SetLockTimeout(0);
    std::atomic<int> ready{0};
    TQZDatabaseSession* sessions[2] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        sessions[i] = db->GetSession();
      });
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(sessions[0] && sessions[1]);
    EXPECT_NE(sessions[0], sessions[1]);
    EXPECT_TRUE(db->Connected());
    for (TQZDatabaseSession* s : sessions)
      EXPECT_EQ(Column(*s, "SELECT 1"), std::vector<std::string>{"1"});
    for (TQZDatabaseSession* s : sessions) db->ReleaseSession(s);
    const std::vector<std::string> sent = relay.ClientBytes();
    EXPECT_EQ(sent.size(), 3u);  // the probe, then each session's own
    for (const std::string& bytes : sent)
      EXPECT_EQ(bytes.find("lock_acquire_timeout"), std::string::npos);
  }
}

TEST_F(ClickHouseTest, WrongPasswordAndClosedPort) {
  auto db = MakeDatabase(*fServer);
  db->SetPassword("wrong");
  const std::string m = ErrorChainOf([&] { db->TestConnection(); });
  EXPECT_NE(m.find("Connection test error:"), std::string::npos) << m;
  EXPECT_NE(m.find("ClickHouse error: "), std::string::npos) << m;
  EXPECT_NE(m.find("password"), std::string::npos) << m;
  auto closed = MakeDatabase(*fServer);
  closed->SetDatabasePath("127.0.0.1:1");
  EXPECT_NE(testing::ErrorOf([&] { closed->TestConnection(); }).find("ClickHouse error: "),
            std::string::npos);
}

// The table list leaves out the database system (by its exact name) and information_schema in
// any letter case unless SystemTables is on; a database or table name holding a dot is listed
// in object quotes; the columns of each listed table come under the same name, in the table's
// order with their types.
TEST_F(ClickHouseTest, TablesListedWithTheirColumns) {
  const std::string stem = UniqueName("list");
  const std::string dotted = stem + ".x";  // a database and a table of this name
  const std::vector<std::string> schemas = {"Information_Schema", "INFORMATION_SCHEMA"};
  Exec("CREATE TABLE " + stem + " (id Int32, name Nullable(String), d Date) ENGINE = Memory");
  Exec("CREATE TABLE `" + dotted + "` (k UInt8) ENGINE = Memory");
  Exec("CREATE DATABASE `" + dotted + "`");
  Exec("CREATE TABLE `" + dotted + "`.t (v Float64, w LowCardinality(String)) ENGINE = Memory");
  for (const std::string& schema : schemas) {
    Exec("CREATE DATABASE IF NOT EXISTS " + schema);
    Exec("CREATE TABLE IF NOT EXISTS " + schema + ".t (x Int8) ENGINE = Memory");
  }
  const std::string q = fDb->ObjectLeftQuote(), uq = fDb->ObjectRightQuote();
  const std::string plain = "default." + stem, dottedTable = "default." + q + dotted + uq,
                    inDotted = q + dotted + uq + ".t";
  auto& session = static_cast<TQZClickHouseSession&>(*fSession);
  for (const bool system : {false, true}) {
    SCOPED_TRACE(system ? "system tables" : "no system tables");
    fDb->SetSystemTables(system);
    std::set<std::string> names;
    for (const auto& [name, type] : fSession->GetTableDefs()) names.insert(name);
    for (const std::string& name : {plain, dottedTable, inDotted})
      EXPECT_TRUE(names.count(name)) << name;
    for (const std::string& name :
         {std::string("system.tables"), schemas[0] + ".t", schemas[1] + ".t"})
      EXPECT_EQ(names.count(name), system ? 1u : 0u) << name;
    const auto columns = session.ListColumns();
    std::set<std::string> listed;
    for (const auto& [name, c] : columns) listed.insert(name);
    EXPECT_EQ(listed, names);
    EXPECT_EQ(columns.at(plain),
              (std::vector<std::string>{"id Int32", "name Nullable(String)", "d Date"}));
    EXPECT_EQ(columns.at(dottedTable), std::vector<std::string>{"k UInt8"});
    EXPECT_EQ(columns.at(inDotted),
              (std::vector<std::string>{"v Float64", "w LowCardinality(String)"}));
  }
  fDb->SetSystemTables(false);
  for (const std::string& schema : schemas) Exec("DROP DATABASE IF EXISTS " + schema);
  Exec("DROP TABLE `" + dotted + "`.t");
  Exec("DROP DATABASE `" + dotted + "`");
  Exec("DROP TABLE `" + dotted + "`");
  Exec("DROP TABLE " + stem);
}

void ClickHouseTest::TablesAndFieldDefinitionsOf(TQZClickHouseCompressionMethod compression) {
  SCOPED_TRACE(compression);
  auto db = MakeDatabase(*fServer, compression);
  TQZDatabaseSession* session = db->GetSession();
  const std::string table = UniqueName("tables");
  Exec(
      "CREATE TABLE " + table +
      " (id Int32, d9 Decimal(9, 0), amount Nullable(Decimal(10, 2)), name LowCardinality(String), "
      "u UUID) ENGINE = Memory");
  const auto tables = session->GetTableDefs();
  bool found = false;
  for (const auto& [name, type] : tables) {
    EXPECT_NE(name.rfind("system.", 0), 0u) << name;
    if (name == "default." + table) found = true;
  }
  EXPECT_TRUE(found);
  const auto defs = session->GetFieldDefs(table);
  ASSERT_EQ(defs.size(), 5u);
  EXPECT_EQ(defs[1].DataType, dtInteger);  // Decimal(9, 0) from DESCRIBE
  EXPECT_EQ(defs[2].DataType, dtFloat);
  EXPECT_EQ(defs[3].DataType, dtString);
  // From a block every decimal is Decimal: a real.
  std::unique_ptr<TQZCustomSqlCommand> command = session->CreateCommand(sctSelect);
  command->PrepareSQL("SELECT * FROM " + table);
  const auto blockDefs = command->FieldDefs();
  ASSERT_EQ(blockDefs.size(), 5u);
  EXPECT_EQ(blockDefs[1].DataType, dtFloat);
  // Decimals are marked as decimals and UUIDs as GUIDs, from DESCRIBE, from the probe and from
  // an open result alike.
  using S = TQZSQLDataSubType;
  const std::vector<S> wanted = {S::sdtNone, S::sdtDecimal, S::sdtDecimal, S::sdtNone, S::sdtGuid};
  std::vector<S> subTypes;
  session->GetFieldDefs(table, subTypes);
  EXPECT_EQ(subTypes, wanted);
  auto commandSubTypes = [&] {
    std::vector<S> got;
    for (int32_t i = 0; i < 5; ++i) got.push_back(command->FieldDataSubType(i));
    return got;
  };
  EXPECT_EQ(commandSubTypes(), wanted);
  command->Execute();
  EXPECT_EQ(commandSubTypes(), wanted);
  command->Close();
  command.reset();
  Exec("DROP TABLE " + table);
  db->ReleaseSession(session);
}

TEST_F(ClickHouseTest, TablesAndFieldDefinitions) {
  for (TQZClickHouseCompressionMethod compression : {ccmNone, ccmLZ4})
    TablesAndFieldDefinitionsOf(compression);
}

TEST_F(ClickHouseTest, ParametersBecomeLiterals) {
  std::unique_ptr<TQZCustomSqlCommand> command = fSession->CreateCommand(sctSelect);
  command->PrepareSQL("SELECT :a AS a, :b AS b, :c AS c");
  command->Params().ItemByName("a").DataType = dtInteger;
  command->Params().ItemByName("b").DataType = dtString;
  command->Params().ItemByName("b").Value = Variant("O'Brien \\ x");
  command->Params().ItemByName("c").DataType = dtFloat;
  command->Params().ItemByName("c").Value = Variant(0.1);
  command->Execute();
  ASSERT_FALSE(command->Eof());
  std::string v;
  EXPECT_FALSE(command->GetValueAsString(0, v));  // NULL
  ASSERT_TRUE(command->GetValueAsString(1, v));
  EXPECT_EQ(v, "O'Brien \\ x");
  double d = 0;
  ASSERT_TRUE(command->GetValueAsFloat(2, d));
  EXPECT_EQ(d, 0.1);
  command->Params().ItemByName("a").Value = Variant("not a number");
  EXPECT_THROW(command->Execute(), EQZException);
}

// A value of a kind that has no literal (an array here) is refused before anything is sent:
// the statement that would take it fails with the value's error (an UPDATE, a DELETE, a
// select; an INSERT's row; a delete helper's key), no byte of it reaches the server, and the
// table keeps its rows.
TEST_F(ClickHouseTest, AValueOfNoLiteralIsRefusedAndNothingIsSent) {
  const std::string table = UniqueName("unsent");
  Exec("CREATE TABLE " + table + " (k Int32, s String) ENGINE = MergeTree ORDER BY tuple()");
  Exec("INSERT INTO " + table + " SELECT 1, 'a'");
  const Variant array = Variant::Array(varInteger, {Variant(int32_t{1}), Variant(int32_t{2})});
  const std::string refused =
      "The value of parameter \"v\" (a variant of type Array Integer) cannot be sent to "
      "ClickHouse";
  chbridge::testing::TRelay relay(fServer->Port);
  {
    auto db = MakeDatabase(*fServer);
    db->SetDatabasePath(fServer->Host + ":" + std::to_string(relay.Port()));
    TQZDatabaseSession* s = db->GetSession();
    const struct {
      TQZSQLCommandType Type;
      std::string Sql;
      const char* Context;  // the layer's text around the refusal
    } cases[] = {
        {sctModify, "ALTER TABLE " + table + " UPDATE s = 'unsent_marker' WHERE k = :v",
         "Error while SQL executing:\r\n"},
        {sctModify, "ALTER TABLE " + table + " DELETE WHERE k = :v AND s != 'unsent_marker'",
         "Error while SQL executing:\r\n"},
        {sctSelect, "SELECT 'unsent_marker', :v", "Error while SQL opening :\r\n"},
        {sctModify, "INSERT INTO " + table + " (k, s) VALUES (:k, :v)",
         "Error while SQL executing:\r\n"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Sql);
      std::unique_ptr<TQZCustomSqlCommand> command = s->CreateCommand(c.Type);
      command->PrepareSQL(c.Sql);
      for (int32_t i = 0; i < command->Params().Count(); ++i) {
        TQZSQLParam& p = command->Params()[i];
        p.DataType = dtVariant;
        p.Value = p.Name == "v" ? array : Variant(int32_t{2});
      }
      const std::string error = ErrorChainOf([&] {
        command->Execute();
        if (c.Type == sctModify) command->Flush();
      });
      EXPECT_EQ(error, c.Context + c.Sql + " | " + refused);
    }
    auto helper = static_cast<TQZClickHouseSession&>(*s).CreateDeleteHelper();
    helper->SetTableName(table);
    helper->AddField("v").DataType = dtVariant;
    std::vector<std::string> statements;
    helper->OnStatement = [&](const std::string& statement) { statements.push_back(statement); };
    helper->BeginModify();
    helper->GetParam(0).Value = array;
    EXPECT_EQ(ErrorChainOf([&] {
                helper->ApplyRow();
                helper->EndModify();
              }),
              refused);
    EXPECT_EQ(statements, std::vector<std::string>{});
    helper.reset();
    db->ReleaseSession(s);
  }
  for (const std::string& sent : relay.ClientBytes()) {
    EXPECT_EQ(sent.find("unsent_marker"), std::string::npos);
    EXPECT_EQ(sent.find("ALTER TABLE"), std::string::npos);
    EXPECT_EQ(sent.find("INSERT INTO"), std::string::npos);
  }
  EXPECT_EQ(Column(*fSession, "SELECT concat(toString(k), s) FROM " + table),
            std::vector<std::string>{"1a"});
  EXPECT_EQ(Column(*fSession, "SELECT count() FROM system.mutations WHERE table = '" + table + "'"),
            std::vector<std::string>{"0"});
  Exec("DROP TABLE " + table);
}

// A name used twice is two parameters (one per occurrence, with the parameter check on);
// occurrences are linked by position while the names agree, then each remaining parameter to
// the first occurrence of its name; an occurrence left without a parameter writes NULL.
TEST_F(ClickHouseTest, EachOccurrenceIsAParameterLinkedByPositionThenByName) {
  const struct {
    const char* Sql;
    bool Check;
    std::vector<std::string> Params;  // with the check off, the parameters the caller adds
    std::vector<std::string> Row;     // the values 1, 2, 3, ... of the parameters in order
  } cases[] = {
      {"SELECT :a, :b, :a", true, {"a", "b", "a"}, {"1", "2", "3"}},
      {"SELECT :a, :b, :a", false, {"a", "b"}, {"1", "2", "<null>"}},
      {"SELECT :a, :b", false, {"a", "b", "c"}, {"1", "2"}},
      {"SELECT :a, :b", false, {"b", "a"}, {"2", "1"}},
      {"SELECT :a, :b, :c", false, {"a", "c", "b"}, {"1", "3", "2"}},
      {"SELECT :a, :a", false, {"x", "a"}, {"2", "<null>"}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(std::string(t.Sql) + (t.Check ? "" : ", no check"));
    std::unique_ptr<TQZCustomSqlCommand> c = fSession->CreateCommand(sctSelect);
    c->SetParamCheck(t.Check);
    if (!t.Check)
      for (const std::string& name : t.Params) c->Params().Add(name, dtInteger);
    c->PrepareSQL(t.Sql);
    ASSERT_EQ(c->Params().Count(), static_cast<int32_t>(t.Params.size()));
    for (int32_t i = 0; i < c->Params().Count(); ++i) {
      EXPECT_EQ(c->Params()[i].Name, t.Params[static_cast<size_t>(i)]);
      c->Params()[i].DataType = dtInteger;
      c->Params()[i].Value = Variant(int64_t{i + 1});
    }
    c->Execute();
    ASSERT_FALSE(c->Eof());
    std::vector<std::string> row;
    for (size_t k = 0; k < t.Row.size(); ++k) {
      std::string v;
      row.push_back(c->GetValueAsString(static_cast<int32_t>(k), v) ? v : "<null>");
    }
    EXPECT_EQ(row, t.Row);
    // Linked afresh at each execution: the first parameter's new value where it was.
    c->Params()[0].Value = Variant(int64_t{7});
    c->Execute();
    std::vector<std::string> again, expected = t.Row;
    for (size_t k = 0; k < t.Row.size(); ++k) {
      std::string v;
      again.push_back(c->GetValueAsString(static_cast<int32_t>(k), v) ? v : "<null>");
      if (expected[k] == "1") expected[k] = "7";
    }
    EXPECT_EQ(again, expected);
  }
  // An INSERT that names a parameter twice takes a value for each column.
  const std::string table = UniqueName("twice");
  Exec("CREATE TABLE " + table + " (x Int32, y Int32) ENGINE = Memory");
  std::unique_ptr<TQZCustomSqlCommand> insert = fSession->CreateCommand(sctModify);
  insert->PrepareSQL("INSERT INTO " + table + " (x, y) VALUES (:a, :a)");
  ASSERT_EQ(insert->Params().Count(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    insert->Params()[i].DataType = dtInteger;
    insert->Params()[i].Value = Variant(int64_t{10 + i});
  }
  insert->Execute();
  insert->Flush();
  EXPECT_EQ(Column(*fSession, "SELECT concat(toString(x), ',', toString(y)) FROM " + table),
            std::vector<std::string>{"10,11"});
  insert.reset();
  Exec("DROP TABLE " + table);
}

TEST_F(ClickHouseTest, ValuesOfTheTypes) {
  std::unique_ptr<TQZCustomSqlCommand> c = fSession->CreateCommand(sctSelect);
  c->PrepareSQL(
      "SELECT toDecimal32(12.5, 2) AS dec, toDate('2024-03-01') AS d, "
      "toUUID('01234567-89ab-cdef-0123-456789abcdef') AS u, CAST(2 AS Enum8('x' = 1, 'y' = 2)) "
      "AS e, toInt8(-5) AS i, [1, 2] AS arr, toDateTime('2024-03-01 12:00:00', 'UTC') AS t, "
      "toUInt8(200) AS b");
  c->Execute();
  ASSERT_FALSE(c->Eof());
  std::string s;
  double d = 0;
  ASSERT_TRUE(c->GetValueAsFloat(0, d));
  EXPECT_EQ(d, 12.5);
  ASSERT_TRUE(c->GetValueAsDateTime(1, d));
  EXPECT_EQ(d, 45352.0);  // 2024-03-01, never shifted
  ASSERT_TRUE(c->GetValueAsString(2, s));
  EXPECT_EQ(s, "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  ASSERT_TRUE(c->GetValueAsString(3, s));
  EXPECT_EQ(s, "y");
  int64_t i = 0;
  ASSERT_TRUE(c->GetValueAsInteger(4, i));
  EXPECT_EQ(i, -5);
  EXPECT_FALSE(c->GetValueAsString(5, s));  // arrays have no reader
  Variant v;
  EXPECT_FALSE(c->GetValueAsVariant(5, v));
  ASSERT_TRUE(c->GetValueAsInteger(6, i));
  EXPECT_EQ(i, 1709294400000);  // milliseconds since the epoch
  ASSERT_TRUE(c->GetValueAsVariant(7, v));
  EXPECT_EQ(v.RawUInt64(), 200u);
  EXPECT_EQ(testing::ErrorOf([&] { c->GetValueAsString(8, s); }),
            "Column number 8 is out of [0; 7] range");
}

// Every getter of a cell as text: "-" for a getter that answers false (null or no value of
// its kind), else the value.
std::string CellDigest(TQZCustomSqlCommand& c, int32_t column) {
  std::string out;
  auto put = [&](bool ok, const std::string& text) {
    out += ok ? text : "-";
    out += '|';
  };
  char buffer[40];
  bool b = false;
  bool ok = c.GetValueAsBoolean(column, b);
  put(ok, b ? "true" : "false");
  double d = 0;
  ok = c.GetValueAsDateTime(column, d);
  std::snprintf(buffer, sizeof buffer, "%.17g", d);
  put(ok, buffer);
  ok = c.GetValueAsFloat(column, d);
  std::snprintf(buffer, sizeof buffer, "%.17g", d);
  put(ok, buffer);
  int64_t i = 0;
  ok = c.GetValueAsInteger(column, i);
  put(ok, std::to_string(i));
  std::string s;
  ok = c.GetValueAsString(column, s);
  put(ok, s);
  Variant v;
  ok = c.GetValueAsVariant(column, v);
  std::string vt = std::to_string(v.ValueType()) + ":";
  if (v.IsString()) {
    vt += v.RawString();
  } else if (v.ValueType() == varDouble || v.ValueType() == varDate) {
    std::snprintf(buffer, sizeof buffer, "%.17g", v.RawDouble());
    vt += buffer;
  } else if (!v.IsNullOrEmpty()) {
    vt += std::to_string(v.RawInt64());
  }
  put(ok, vt);
  return out;
}

// Each mapped column type over blocks of 2 rows, every third row null: every getter of every
// cell through the select command, both compressions.
TEST_F(ClickHouseTest, EveryGetterOfEveryMappedTypeAcrossBlocksAndNulls) {
  struct TCase {
    const char* Expression;         // of n, the row's number
    std::vector<std::string> Rows;  // rows 0, 3 and 6 (rows 1 and 4 are null)
    bool Nullable = true;
  };
  const std::vector<TCase> cases = {
      {"toInt8(n * 50 - 100)",
       {"true|-|-100|-100|-100|20:-100|", "true|-|50|50|50|20:50|", "true|-|-56|-56|-56|20:-56|"}},
      {"toInt16(n * 1000 - 2000)",
       {"true|-|-2000|-2000|-2000|20:-2000|", "true|-|1000|1000|1000|20:1000|",
        "true|-|4000|4000|4000|20:4000|"}},
      {"toInt32(n - 2)", {"true|-|-2|-2|-2|20:-2|", "true|-|1|1|1|20:1|", "true|-|4|4|4|20:4|"}},
      {"toInt64(n * 3000000000) - 4000000000",
       {"true|-|-4000000000|-4000000000|-4000000000|20:-4000000000|",
        "true|-|5000000000|5000000000|5000000000|20:5000000000|",
        "true|-|14000000000|14000000000|14000000000|20:14000000000|"}},
      {"toUInt8(n * 100)",
       {"false|-|0|0|0|21:0|", "true|-|44|44|44|21:44|", "true|-|88|88|88|21:88|"}},
      {"toUInt16(n * 20000)",
       {"false|-|0|0|0|21:0|", "true|-|60000|60000|60000|21:60000|",
        "true|-|54464|54464|54464|21:54464|"}},
      {"toUInt32(n * 2000000000)",
       {"false|-|0|0|0|21:0|", "true|-|1705032704|1705032704|1705032704|21:1705032704|",
        "true|-|3410065408|3410065408|3410065408|21:3410065408|"}},
      {"toUInt64(n) * 9000000000000000000",
       {"false|-|0|0|0|21:0|",
        "true|-|8.5532559262904484e+18|8553255926290448384|8553255926290448384|21:"
        "8553255926290448384|",
        "true|-|1.7106511852580897e+19|-1340232221128654848|17106511852580896768|21:-"
        "1340232221128654848|"}},
      {"toFloat32(n) / 4 - 0.25",
       {"true|-|-0.25|0|-0.25|5:-0.25|", "true|-|0.5|0|0.5|5:0.5|", "true|-|1.25|1|1.25|5:1.25|"}},
      {"toFloat64(n) * 1.5e300 - 1.5",
       {"true|-|-1.5|-2|-1.5|5:-1.5|",
        "true|-|4.5000000000000005e+300|-|4.5000000000000005E300|5:4.5000000000000005e+300|",
        "true|-|9.0000000000000011e+300|-|9.000000000000001E300|5:9.0000000000000011e+300|"}},
      {"toDecimal32(n * 2.5 - 2, 2)",
       {"true|-|-2|-2|-2|5:-2|", "true|-|5.5|6|5.5|5:5.5|", "true|-|13|13|13|5:13|"}},
      {"toDecimal64(n, 0)", {"false|-|0|0|0|20:0|", "true|-|3|3|3|20:3|", "true|-|6|6|6|20:6|"}},
      {"toDecimal128(n * 0.125, 3)",
       {"false|-|0|0|0|5:0|", "true|-|0.375|0|0.375|5:0.375|", "true|-|0.75|1|0.75|5:0.75|"}},
      {"toDate('2024-02-28') + n",
       {"true|45350|1709078400000|1709078400000|2/28/24|7:45350|",
        "true|45353|1709337600000|1709337600000|3/2/24|7:45353|",
        "true|45356|1709596800000|1709596800000|3/5/24|7:45356|"}},
      {"toDateTime('2024-03-01 23:59:58', 'UTC') + n",
       {"true|45352.999976851854|1709337598000|1709337598000|3/1/24 "
        "11:59:58 PM|7:45352.999976851854|",
        "true|45353.000011574077|1709337601000|1709337601000|3/2/24 "
        "12:00:01 AM|7:45353.000011574077|",
        "true|45353.0000462963|1709337604000|1709337604000|3/2/24 "
        "12:00:04 AM|7:45353.0000462963|"}},
      {"concat('t', toString(n), '2024-03-0', toString(n + 1))",
       {"-|-|-|-|t02024-03-01|256:t02024-03-01|", "-|-|-|-|t32024-03-04|256:t32024-03-04|",
        "-|-|-|-|t62024-03-07|256:t62024-03-07|"}},
      {"toFixedString(toString(100 + n * 111), 3)",
       {"-|-|100|100|100|256:100|", "-|-|433|433|433|256:433|", "-|-|766|766|766|256:766|"}},
      {"CAST(n % 2 + 1 AS Enum8('x' = 1, 'y' = 2))",
       {"-|-|-|-|x|256:x|", "-|-|-|-|y|256:y|", "-|-|-|-|x|256:x|"}},
      {"CAST(n % 2 + 1 AS Enum16('big' = 1, 'small' = 2))",
       {"-|-|-|-|big|256:big|", "-|-|-|-|small|256:small|", "-|-|-|-|big|256:big|"}},
      {"toUUID(concat('01234567-89ab-cdef-0123-45678', toString(9000000 + n)))",
       {"-|-|-|-|{01234567-89AB-CDEF-0123-456789000000}|256:{01234567-89AB-CDEF-0123-456789000000}"
        "|",
        "-|-|-|-|{01234567-89AB-CDEF-0123-456789000003}|256:{01234567-89AB-CDEF-0123-456789000003}"
        "|",
        "-|-|-|-|{01234567-89AB-CDEF-0123-456789000006}|256:{01234567-89AB-CDEF-0123-456789000006}"
        "|"}},
      {"toString(n * 2.5)", {"-|-|0|0|0|256:0|", "-|-|7.5|-|7.5|256:7.5|", "-|-|15|15|15|256:15|"}},
      {"[n]", {"-|-|-|-|-|-|", "-|-|-|-|-|-|", "-|-|-|-|-|-|"}, false},
  };
  for (TQZClickHouseCompressionMethod compression : {ccmNone, ccmLZ4}) {
    auto db = MakeDatabase(*fServer, compression);
    TQZDatabaseSession* session = db->GetSession();
    for (const TCase& k : cases) {
      SCOPED_TRACE(k.Expression);
      std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
      c->SetParamCheck(false);
      const std::string e = k.Expression;
      const std::string w = k.Nullable ? "if(n % 3 = 1, NULL, " + e + ")" : e;
      c->PrepareSQL("SELECT n, " + e + " AS v, " + w +
                    " AS w FROM (SELECT number AS n FROM system.numbers LIMIT 7) "
                    "SETTINGS max_block_size = 2");
      c->Execute();
      std::vector<std::string> digests;
      for (int64_t row = 0; !c->Eof(); ++row) {
        int64_t n = -1;
        ASSERT_TRUE(c->GetValueAsInteger(0, n));
        EXPECT_EQ(n, row);
        const std::string value = CellDigest(*c, 1), nullable = CellDigest(*c, 2);
        if (row % 3 == 1 && k.Nullable) {
          EXPECT_EQ(nullable, "-|-|-|-|-|-|");
          // A null cell leaves the caller's value as it was.
          int64_t i = 77;
          double d = 7.5;
          EXPECT_FALSE(c->GetValueAsInteger(2, i));
          EXPECT_FALSE(c->GetValueAsFloat(2, d));
          EXPECT_EQ(i, 77);
          EXPECT_EQ(d, 7.5);
        } else {
          EXPECT_EQ(nullable, value);
        }
        if (row == 5) {
          int64_t i = 0;
          double d = 0;
          EXPECT_EQ(testing::ErrorOf([&] { c->GetValueAsInteger(3, i); }),
                    "Column number 3 is out of [0; 2] range");
          EXPECT_EQ(testing::ErrorOf([&] { c->GetValueAsFloat(-1, d); }),
                    "Column number -1 is out of [0; 2] range");
        }
        digests.push_back(value);
        c->Next();
      }
      ASSERT_EQ(digests.size(), 7u);
      ASSERT_EQ(k.Rows.size(), 3u);
      EXPECT_EQ(digests[0], k.Rows[0]);
      EXPECT_EQ(digests[3], k.Rows[1]);
      EXPECT_EQ(digests[6], k.Rows[2]);
      EXPECT_FALSE(c->Next());
      std::string s;
      EXPECT_FALSE(c->GetValueAsString(1, s));
    }
    db->ReleaseSession(session);
  }
}

// Date-times in the machine's time zone, a cell every 61 s around changes of the offset (whole,
// half and quarter hours, a leap second in a right/ zone), the hours in turn so that several
// are learnt at once: each read as UtcToLocal reads its milliseconds.
TEST_F(ClickHouseTest, LocalDateTimesAcrossOffsetChangesAsTheCLibraryGivesThem) {
  const char* zones[] = {"Europe/Berlin",
                         "Australia/Lord_Howe",
                         "America/St_Johns",
                         "Asia/Kathmandu",
                         "Pacific/Chatham",
                         "right/Europe/Berlin",
                         "UTC"};
  // 2024-03-31, 2024-10-27 (Europe), 2024-04-06 (Australia, New Zealand), 2024-03-10 (North
  // America), 2016-12-31 (the leap second), 1986-01-01 (Nepal), 1900-01-01 12:00.
  const std::string starts =
      "[1711807200, 1729980000, 1712347200, 1712304000, 1710028800, 1483185600, 504878400, "
      "-2208945600]";
  std::unique_ptr<TQZCustomSqlCommand> c = fSession->CreateCommand(sctSelect);
  c->SetParamCheck(false);
  c->PrepareSQL(
      "SELECT toDateTime(s + n * 61) AS t, toDate(s + n * 61) AS d FROM (SELECT "
      "number AS n FROM system.numbers LIMIT 2400) ARRAY JOIN " +
      starts + " AS s SETTINGS max_block_size = 5000");
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    ScopedTimeZone tz(zone);
    c->Execute();
    int64_t rows = 0;
    for (; !c->Eof(); c->Next(), ++rows) {
      int64_t ms = 0;
      ASSERT_TRUE(c->GetValueAsInteger(0, ms));
      const double local = UnixMsToDateTime(ms, false);
      double d = 0;
      ASSERT_TRUE(c->GetValueAsDateTime(0, d));
      ASSERT_EQ(d, local) << ms;
      std::string s;
      ASSERT_TRUE(c->GetValueAsString(0, s));
      ASSERT_EQ(s, DateTimeToStr(local)) << ms;
      Variant v;
      ASSERT_TRUE(c->GetValueAsVariant(0, v));
      ASSERT_EQ(v.ValueType(), varDate);
      ASSERT_EQ(v.RawDouble(), local) << ms;
      // A date is never shifted.
      int64_t dayMs = 0;
      ASSERT_TRUE(c->GetValueAsInteger(1, dayMs));
      ASSERT_TRUE(c->GetValueAsDateTime(1, d));
      ASSERT_EQ(d, UnixMsToDateTime(dayMs, true));
    }
    EXPECT_EQ(rows, 2400 * 8);
  }
}

// An error the server raises after blocks of the result went out reaches the reader.
TEST_F(ClickHouseTest, AnErrorMidResultReachesTheReader) {
  for (TQZClickHouseCompressionMethod compression : {ccmNone, ccmLZ4}) {
    auto db = MakeDatabase(*fServer, compression);
    TQZDatabaseSession* session = db->GetSession();
    std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
    c->SetParamCheck(false);
    c->PrepareSQL(
        "SELECT number, throwIf(number = 50000) FROM system.numbers LIMIT 100000 "
        "SETTINGS max_block_size = 1000");
    c->Execute();
    int64_t rows = 0;
    const std::string error = testing::ErrorOf([&] {
      while (!c->Eof()) {
        int64_t n = -1;
        ASSERT_TRUE(c->GetValueAsInteger(0, n));
        ASSERT_EQ(n, rows);
        ++rows;
        c->Next();
      }
    });
    EXPECT_EQ(error.rfind("ClickHouse error: ", 0), 0u) << error;
    EXPECT_NE(error.find("throwIf"), std::string::npos) << error;
    EXPECT_LE(rows, 50000);
    EXPECT_TRUE(c->Eof());
    EXPECT_FALSE(c->Next());
    EXPECT_EQ(Column(*session, "SELECT 5"), std::vector<std::string>{"5"});
    db->ReleaseSession(session);
  }
}

TEST_F(ClickHouseTest, AnotherCommandEndsTheOpenResult) {
  std::unique_ptr<TQZCustomSqlCommand> first = fSession->CreateCommand(sctSelect);
  first->PrepareSQL("SELECT number FROM system.numbers LIMIT 100000 SETTINGS max_block_size = 10");
  first->Execute();
  EXPECT_FALSE(first->Eof());
  // The connection runs one query at a time: the second ends the first result.
  EXPECT_EQ(Column(*fSession, "SELECT 3"), std::vector<std::string>{"3"});
  EXPECT_TRUE(first->Eof());
}

TEST_F(ClickHouseTest, EmptyResultsAndProbes) {
  for (TQZClickHouseCompressionMethod compression : {ccmNone, ccmLZ4}) {
    SCOPED_TRACE(compression);
    auto db = MakeDatabase(*fServer, compression);
    TQZDatabaseSession* session = db->GetSession();
    std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
    c->PrepareSQL("SELECT number AS n FROM system.numbers LIMIT 0");
    const auto defs = c->FieldDefs();
    ASSERT_EQ(defs.size(), 1u);
    EXPECT_EQ(defs[0].Name, "n");
    c->Execute();
    EXPECT_TRUE(c->Eof());
    // The probe reads no rows of a result that has them.
    c->PrepareSQL("SELECT number AS m, toString(number) AS t FROM numbers(1000000)");
    const auto probed = c->FieldDefs();
    ASSERT_EQ(probed.size(), 2u);
    EXPECT_EQ(probed[0].Name, "m");
    EXPECT_EQ(probed[1].DataType, dtString);
    // Blocks of a result that the server sends empty do not end it: the command reads the five
    // odd numbers of one-row blocks among empty ones, and so does another command.
    const std::string odd =
        "SELECT number FROM numbers(10) WHERE number % 2 = 1 SETTINGS max_block_size = 1";
    const std::vector<std::string> odds{"1", "3", "5", "7", "9"};
    c->PrepareSQL(odd);
    std::vector<std::string> read;
    for (c->Execute(); !c->Eof(); c->Next()) {
      std::string v;
      EXPECT_TRUE(c->GetValueAsString(0, v));
      read.push_back(v);
    }
    EXPECT_EQ(read, odds);
    EXPECT_EQ(Column(*session, odd), odds);
    c.reset();
    db->ReleaseSession(session);
  }
}

int64_t CountRows(TQZDatabaseSession& s, const std::string& table) {
  return std::stoll(Column(s, "SELECT count() FROM " + table).at(0));
}

TEST_F(ClickHouseTest, DeleteFromEmptiesTheTable) {
  const std::string table = UniqueName("deleted");
  Exec("CREATE TABLE " + table + " (a Int32) ENGINE = MergeTree ORDER BY a");
  Exec("INSERT INTO " + table + " SELECT toInt32(number) FROM system.numbers LIMIT 5");
  ASSERT_EQ(CountRows(*fSession, table), 5);
  fSession->DeleteFrom("default." + table);
  EXPECT_EQ(CountRows(*fSession, table), 0);
  Exec("DROP TABLE " + table);
}

// Integer decimals take every value below 10^P in magnitude and refuse 10^P itself.
TEST_F(ClickHouseTest, IntegerDecimalsTakeTheirWholeRange) {
  for (int p : {9, 16, 18}) {
    SCOPED_TRACE(p);
    const std::string table = UniqueName("dec" + std::to_string(p));
    Exec("CREATE TABLE " + table + " (d Decimal(" + std::to_string(p) + ", 0)) ENGINE = Memory");
    int64_t limit = 1;
    for (int i = 0; i < p; ++i) limit *= 10;
    const std::string type = "(type Decimal(" + std::to_string(p) + ", 0))";
    {
      std::unique_ptr<TQZCustomSqlCommand> c = fSession->CreateCommand(sctModify);
      c->SetBatchSize(10);
      c->PrepareSQL("INSERT INTO " + table + " VALUES (:d)");
      auto row = [&](int64_t v) {
        c->Params()[0].DataType = dtInteger;
        c->Params()[0].Value = Variant(v);
        return ErrorChainOf([&] { c->Execute(); });
      };
      for (int64_t v : {limit - 1, -(limit - 1)}) EXPECT_EQ(row(v), kNoError) << v;
      for (int64_t v : {limit, -limit}) {
        const std::string wanted =
            "Value " + std::to_string(v) + " is out of allowed range for column \"d\" " + type;
        EXPECT_NE(row(v).find(wanted), std::string::npos) << v;
      }
      c->Unprepare();
    }
    const std::string nines(static_cast<size_t>(p), '9');
    EXPECT_EQ(Column(*fSession, "SELECT toString(d) FROM " + table + " ORDER BY d"),
              (std::vector<std::string>{"-" + nines, nines}));
    Exec("DROP TABLE " + table);
  }
}

// The bytes of each connection the same in both, compressed chunks compared by their
// uncompressed bytes (the library cuts a block into chunks as its inserts' timing asks).
void ExpectSameBytes(const std::vector<std::string>& first,
                     const std::vector<std::string>& second) {
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE("connection " + std::to_string(i));
    const std::string a = chbridge::testing::UnpackChunks(first[i]);
    const std::string b = chbridge::testing::UnpackChunks(second[i]);
    const size_t at = static_cast<size_t>(
        std::mismatch(a.begin(),
                      a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), b.size())),
                      b.begin())
            .first -
        a.begin());
    EXPECT_TRUE(a == b) << "sizes " << a.size() << " and " << b.size() << ", from byte " << at
                        << ": " << ::testing::PrintToString(a.substr(at, 48)) << " and "
                        << ::testing::PrintToString(b.substr(at, 48));
  }
}

TEST_F(ClickHouseTest, InsertBatchesBothCompressions) {
  for (TQZClickHouseCompressionMethod method : {ccmNone, ccmLZ4}) {
    for (bool async : {false, true}) {
      auto db = MakeDatabase(*fServer, method);
      TQZDatabaseSession* s = db->GetSession();
      const std::string table = UniqueName("batch");
      s->ExecSQL("CREATE TABLE " + table +
                 " (a Int32, b Nullable(String), t DateTime) ENGINE = MergeTree ORDER BY tuple()");
      std::unique_ptr<TQZCustomSqlCommand> c = s->CreateCommand(sctModify);
      static_cast<TQZClickHouseCommand&>(*c).SetAsync(async);
      c->SetBatchSize(3);
      c->PrepareSQL("INSERT INTO " + table + " (a, b, t) VALUES (:a, :b, :t)");
      int sends = 0;
      c->OnBeforeSend = [&](int32_t rows) {
        ++sends;
        EXPECT_EQ(rows, 3);
      };
      for (int i = 0; i < 5; ++i) {
        c->Params()[0].Value = Variant(int64_t{i});
        c->Params()[0].DataType = dtInteger;
        c->Params()[1].DataType = dtString;
        c->Params()[1].Value = i == 2 ? Variant() : Variant("v" + std::to_string(i));
        c->Params()[2].DataType = dtDateTime;
        c->Params()[2].Value = Variant::Date(45000.5);
        c->Execute();
        // A full batch goes at the next execution: three rows at the fourth.
        EXPECT_EQ(sends, i >= 3 ? 1 : 0) << i;
        if (!async) {
          EXPECT_EQ(CountRows(*s, table), i >= 3 ? 3 : 0) << i;
        }
      }
      c->OnBeforeSend = nullptr;
      if (async) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_EQ(CountRows(*s, table), 3) << method << async;
      c->Flush();
      EXPECT_EQ(CountRows(*s, table), 5) << method << async;
      EXPECT_EQ(sends, 1);
      // A flush of an empty batch sends nothing.
      c->OnBeforeSend = [&](int32_t) { ++sends; };
      c->Flush();
      EXPECT_EQ(sends, 1);
      // With the batch of one row, each execution after the first sends the row before it.
      c->SetBatchSize(1);
      for (int64_t i = 5; i < 7; ++i) {
        c->Params()[0].Value = Variant(i);
        c->Execute();
        EXPECT_EQ(sends, i == 5 ? 1 : 2) << i;
        if (!async) {
          EXPECT_EQ(CountRows(*s, table), i == 5 ? 5 : 6) << i;
        }
      }
      c->OnBeforeSend = nullptr;
      // Rows still collected are sent when the command is unprepared.
      c->Execute();
      c->Unprepare();
      EXPECT_EQ(CountRows(*s, table), 8);
      c.reset();
      s->ExecSQL("DROP TABLE " + table);
      db->ReleaseSession(s);
    }
  }
}

// Rows still collected when the command is unprepared are sent then; a send that fails there
// is the clearing's error, with the server's cause inside, and the rows are gone with it (the
// next prepare and the command's end raise nothing more).
TEST_F(ClickHouseTest, AFailedSendWhileUnpreparingIsTheClearingError) {
  for (bool async : {false, true}) {
    const std::string table = UniqueName("clearing");
    Exec("CREATE TABLE " + table + " (a Int32) ENGINE = Memory");
    std::unique_ptr<TQZCustomSqlCommand> c = fSession->CreateCommand(sctModify);
    static_cast<TQZClickHouseCommand&>(*c).SetAsync(async);
    c->SetBatchSize(10);
    c->PrepareSQL("INSERT INTO " + table + " (a) VALUES (:a)");
    c->Params()[0].DataType = dtInteger;
    c->Params()[0].Value = Variant(int64_t{1});
    c->Execute();
    TQZDatabaseSession* other = fDb->GetSession();
    other->ExecSQL("DROP TABLE " + table);
    const std::string m = ErrorChainOf([&] { c->Unprepare(); });
    EXPECT_EQ(m.substr(0, m.find(" | ")), "Error clearing prepared query") << async;
    EXPECT_NE(m.find(table), std::string::npos) << m;
    EXPECT_FALSE(c->Prepared());
    EXPECT_EQ(ErrorChainOf([&] { c->Unprepare(); }), kNoError);
    other->ExecSQL("CREATE TABLE " + table + " (a Int32) ENGINE = Memory");
    c->PrepareSQL("INSERT INTO " + table + " (a) VALUES (:a)");
    c->Params()[0].DataType = dtInteger;
    c->Params()[0].Value = Variant(int64_t{2});
    c->Execute();
    c->Flush();
    EXPECT_EQ(Column(*other, "SELECT a FROM " + table), std::vector<std::string>{"2"});
    c.reset();
    other->ExecSQL("DROP TABLE " + table);
    fDb->ReleaseSession(other);
  }
}

// A relay's hook that sends the insert-th INSERT into table to a table of another name (which
// is not there): that send fails at the server.
chbridge::testing::TRelay::TOnBytes FailingInsert(const std::string& table, int insert,
                                                  std::atomic<int>& inserts) {
  return [wanted = "INSERT INTO " + table, insert, &inserts](size_t, bool fromServer, char* data,
                                                             size_t size) {
    if (fromServer) return;
    const std::string_view piece(data, size);
    for (size_t at = piece.find(wanted); at != std::string_view::npos;
         at = piece.find(wanted, at + 1)) {
      if (++inserts == insert) {
        char& last = data[at + wanted.size() - 1];
        last = last == 'q' ? 'r' : 'q';
      }
    }
  };
}

// A send that fails: the caller gets the failure, the failed block's rows are gone with it,
// and the call that raised it took nothing the caller cannot see: a caller executing again
// what the raising call did not take leaves every other row on the server once, in the order
// executed (never a failed block sent again after later ones). A full batch is sent at the next
// execution, before its row is taken: sent here, the failed block is the batch before the
// raising row; sent from another thread, it is a block handed over before. Either way the
// raising row was not taken (executed again, it goes in).
TEST_F(ClickHouseTest, AFailedSendLosesOnlyItsBlockAndARetryInsertsEachRowOnce) {
  constexpr int64_t kRows = 9;
  const struct {
    bool Async, Bound;
    std::vector<int64_t> Lost;  // the rows of the failed block
  } cases[] = {
      {true, false, {1}},
      {true, true, {1}},
      {false, false, {1}},  // the raising row sent the failed block before it was taken
      {false, true, {1}},   // the rows taken go on from the failed block's
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(std::string(t.Async ? "async" : "sync") + (t.Bound ? ", rows bound" : ""));
    const std::string table = UniqueName("cutsend");
    // A TinyLog table reads back in the order its rows were inserted.
    Exec("CREATE TABLE " + table + " (id Int64) ENGINE = TinyLog");
    // The second insert goes to a table that is not there: that send fails at the server.
    std::atomic<int> inserts{0};
    chbridge::testing::TRelay relay(fServer->Port, FailingInsert(table, 2, inserts));
    int failures = 0;
    {
      auto db = MakeDatabase(*fServer);
      db->SetDatabasePath(fServer->Host + ":" + std::to_string(relay.Port()));
      TQZDatabaseSession* s = db->GetSession();
      std::unique_ptr<TQZCustomSqlCommand> c = s->CreateCommand(sctModify);
      auto& command = static_cast<TQZClickHouseCommand&>(*c);
      command.SetAsync(t.Async);
      c->SetBatchSize(1);
      c->PrepareSQL("INSERT INTO " + table + " (id) VALUES (:id)");
      c->Params()[0].DataType = dtInteger;
      auto attempt = [&](auto action) {
        const bool failed = ErrorChainOf(action) != kNoError;
        failures += failed ? 1 : 0;
        return failed;
      };
      std::vector<int64_t> ids(kRows);
      for (int64_t i = 0; i < kRows; ++i) ids[static_cast<size_t>(i)] = i;
      if (t.Bound) {
        // Again from the first row not taken, until all are.
        for (uint64_t from = 0, round = 0; from < kRows && round < 3; ++round) {
          const TQZClickHouseParamColumn column{dtInteger, ids.data() + from, nullptr, nullptr,
                                                nullptr};
          const bool failed = attempt([&] {
            command.ExecuteRows(std::span<const TQZClickHouseParamColumn>(&column, 1),
                                kRows - from);
          });
          EXPECT_EQ(command.TakenRows() == kRows - from, !failed);
          from += command.TakenRows();
        }
      } else {
        for (const int64_t id : ids) {
          c->Params()[0].Value = Variant(id);
          if (attempt([&] { c->Execute(); })) {
            EXPECT_FALSE(attempt([&] { c->Execute(); })) << id;
          }
        }
      }
      EXPECT_FALSE(attempt([&] { c->Flush(); }));
      EXPECT_FALSE(attempt([&] { c->Unprepare(); }));
      c.reset();
      db->ReleaseSession(s);
    }
    EXPECT_EQ(failures, 1);
    std::vector<std::string> expected;
    for (int64_t i = 0; i < kRows; ++i)
      if (std::find(t.Lost.begin(), t.Lost.end(), i) == t.Lost.end())
        expected.push_back(std::to_string(i));
    EXPECT_EQ(Column(*fSession, "SELECT id FROM " + table), expected);
    Exec("DROP TABLE " + table);
  }
}

// A held row refused by a column that takes its values at once (a DateTime64 of nanoseconds
// past the end of an Int64) leaves nothing held: every later row keeps its own values. The
// block is read from the bytes sent (the server need not know the type).
TEST_F(ClickHouseTest, ARowRefusedBesideHeldValuesLeavesTheLaterRowsTheirOwn) {
  const std::string table = UniqueName("held64");
  Exec("CREATE TABLE " + table + " (id Int64, name String, ts Int64) ENGINE = Memory");
  auto desc = [](std::string name, std::string type) {
    return TQZClickHouseColumnDesc{std::move(name), ParseClickHouseTypeName(type), type};
  };
  auto param = [](TQZDataType type, Variant v) {
    TQZSQLParam p;
    p.Name = "p";
    p.DataType = type;
    p.Value = std::move(v);
    return p;
  };
  constexpr double kUnixDay = 25569.0;
  constexpr double kDayMs = 86400000.0;
  const struct {
    int64_t Id;
    double Ts;
    bool Refused;
  } rows[] = {
      {1, 36526.0, false},                              // 2000-01-01
      {2, 138792.0, true},                              // 2280-01-01
      {3, kUnixDay + 9223372036854.0 / kDayMs, false},  // 2262-04-11T23:47:16.854Z
      {4, kUnixDay + 9223372036855.0 / kDayMs, true},   // 2262-04-11T23:47:16.855Z
      {5, 18264.0, false},                              // 1950-01-01
  };
  chbridge::testing::TRelay relay(fServer->Port);
  std::string ids, names;
  {
    auto db = MakeDatabase(*fServer);
    db->SetDatabasePath(fServer->Host + ":" + std::to_string(relay.Port()));
    TQZDatabaseSession* s = db->GetSession();
    TQZClickHouseBlockWriter writer(
        {desc("id", "Int64"), desc("name", "String"), desc("ts", "DateTime64(9)")}, table);
    writer.Utc = true;
    writer.SetHolding(true);
    uint64_t taken = 0;
    for (const auto& row : rows) {
      SCOPED_TRACE(row.Id);
      const TQZSQLParam id = param(dtInteger, Variant(row.Id));
      const TQZSQLParam name = param(dtString, Variant("n" + std::to_string(row.Id)));
      const TQZSQLParam ts = param(dtDateTime, Variant::Date(row.Ts));
      const std::string m = ErrorChainOf([&] { writer.AppendRow({&id, &name, &ts}); });
      if (row.Refused) {
        EXPECT_NE(m.find("2262-04-11T23:47:16.855Z)"), std::string::npos) << m;
      } else {
        EXPECT_EQ(m, kNoError);
        ++taken;
        for (int b = 0; b < 8; ++b) ids += static_cast<char>((row.Id >> (8 * b)) & 0xff);
        names += static_cast<char>(2) + ("n" + std::to_string(row.Id));
      }
      EXPECT_EQ(writer.Rows(), taken);
    }
    // The server does not take the block (its column is no DateTime64); the bytes went out.
    s->ExecSQL("SELECT 1");  // the session's client is open
    ErrorChainOf([&] { writer.Send(static_cast<TQZClickHouseSession&>(*s).Client()); });
    db->ReleaseSession(s);
  }
  std::string sent;
  for (const std::string& bytes : relay.ClientBytes()) sent += bytes;
  // A column's values follow its name and type (and a byte of no custom serialisation).
  auto follows = [&](const std::string& head, const std::string& values) {
    const size_t at = sent.find(head);
    if (at == std::string::npos) return false;
    const size_t from = at + head.size();
    return sent.compare(from, values.size(), values) == 0 ||
           sent.compare(from + 1, values.size(), values) == 0;
  };
  EXPECT_TRUE(follows(std::string("\x02id\x05Int64"), ids)) << ::testing::PrintToString(sent);
  EXPECT_TRUE(follows(std::string("\x04name\x06String"), names));
  Exec("DROP TABLE " + table);
}

// Stand-ins in front of two of the library's appends that answer out of memory for one value
// each (the text "refused", a UUID whose first half is kRefusedUuid): a value the library
// refuses after the writer's checks have passed it.
constexpr uint64_t kRefusedUuid = 0xdeadbeef;
decltype(chapi::ClickHouseColumnStringAppendValue)::TFunction gStringAppend = nullptr;
decltype(chapi::ClickHouseColumnUUIDAppendValue)::TFunction gUuidAppend = nullptr;
EnumClickHouseErrorCode RefusingStringAppend(ClickHouseColumn c, const char* data, uint64_t n) {
  if (std::string_view(data ? data : "", n) == "refused") return ClickHouseOutOfMemory;
  return gStringAppend(c, data, n);
}
EnumClickHouseErrorCode RefusingUuidAppend(ClickHouseColumn c, const StructClickHouseUUID* u) {
  if (u && u->First == kRefusedUuid) return ClickHouseOutOfMemory;
  return gUuidAppend(c, u);
}
class TRefusingAppends {
 public:
  TRefusingAppends() {
    // Both cells bound first: a cell's first call would overwrite its stand-in.
    for (const char* type : {"String", "UUID"}) {
      const StructClickHouseTypeInfo info = ParseClickHouseTypeName(type);
      ClickHouseColumn c = nullptr;
      EXPECT_EQ(chapi::ClickHouseColumnCreate(&c, &info), ClickHouseSuccess);
      const StructClickHouseUUID u{1, 1};
      if (std::string_view(type) == "UUID")
        chapi::ClickHouseColumnUUIDAppendValue(c, &u);
      else
        chapi::ClickHouseColumnStringAppendValue(c, "x", 1);
      chapi::ClickHouseColumnFree(&c);
    }
    gStringAppend = chapi::ClickHouseColumnStringAppendValue.Exchange(&RefusingStringAppend);
    gUuidAppend = chapi::ClickHouseColumnUUIDAppendValue.Exchange(&RefusingUuidAppend);
    EXPECT_TRUE(gStringAppend && gUuidAppend);
  }
  ~TRefusingAppends() {
    if (gStringAppend) chapi::ClickHouseColumnStringAppendValue.Exchange(gStringAppend);
    if (gUuidAppend) chapi::ClickHouseColumnUUIDAppendValue.Exchange(gUuidAppend);
    gStringAppend = nullptr;
    gUuidAppend = nullptr;
  }
  TRefusingAppends(const TRefusingAppends&) = delete;
  TRefusingAppends& operator=(const TRefusingAppends&) = delete;
};

// The text of a GUID whose 16 bytes are all b (the same in any order of its halves).
std::string UuidOfBytes(int64_t b) {
  char g[40];
  const unsigned x = static_cast<unsigned>(b & 0xff);
  std::snprintf(g, sizeof g, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x);
  return g;
}

// A value the library refuses after the writer's checks leaves the block's columns even:
// nothing of the refused row stays in any column, the rows before it stay whole, and the rows
// after it arrive whole and in order. The value goes at once (the last of a row's columns,
// after a column that also takes its value at once, holding on or off), is held and refused
// when the held values are applied (the send raises), or comes bound (rows after the refused
// one are refused with it); with the block built by an earlier send or not yet.
TEST_F(ClickHouseTest, AValueRefusedAfterItsChecksLeavesTheColumnsEven) {
  enum TWay { kRows, kHeld, kBound };
  struct TCase {
    TWay Way;
    bool LastIsText;  // the last column: String (held when holding) or UUID (never held)
    std::vector<int64_t> Stored;  // of rows 3 to 6 (4 refused) and 7 sent after them
  } cases[] = {
      {kRows, true, {3, 5, 6, 7}},  {kRows, false, {3, 5, 6, 7}}, {kHeld, true, {3, 7}},
      {kHeld, false, {3, 5, 6, 7}}, {kBound, true, {3, 7}},       {kBound, false, {3, 7}},
  };
  auto desc = [](std::string name, std::string type) {
    return TQZClickHouseColumnDesc{std::move(name), ParseClickHouseTypeName(type), type};
  };
  TQZClickHouseClient& client = static_cast<TQZClickHouseSession&>(*fSession).Client();
  TRefusingAppends refusing;
  for (const TCase& c : cases) {
    for (const bool sentBefore : {false, true}) {
      SCOPED_TRACE(std::to_string(c.Way) + (c.LastIsText ? " text" : " uuid") +
                   (sentBefore ? ", block built" : ""));
      const std::string table = UniqueName("even");
      const std::string last = c.LastIsText ? "String" : "UUID";
      Exec("CREATE TABLE " + table + " (id Int64, w UUID, x String, z " + last +
           ") ENGINE = TinyLog");
      TQZClickHouseBlockWriter writer(
          {desc("id", "Int64"), desc("w", "UUID"), desc("x", "String"), desc("z", last)}, table);
      writer.SetHolding(c.Way == kHeld);
      // Row id's values; row 4's last one is refused.
      auto text = [&](int64_t id, int column) -> std::string {
        switch (column) {
          case 1:
            return "{" + UuidOfBytes(id) + "}";
          case 2:
            return "x" + std::to_string(id);
          default:
            if (id != 4)
              return c.LastIsText ? "z" + std::to_string(id) : "{" + UuidOfBytes(id) + "}";
            return c.LastIsText ? "refused" : "{00000000-DEAD-BEEF-0404-040404040404}";
        }
      };
      TQZSQLParams params;
      for (int i = 0; i < 4; ++i)
        params.Add("p" + std::to_string(i), i == 0 ? dtInteger : dtString);
      auto append = [&](int64_t id) {
        params[0].Value = Variant(id);
        for (int i = 1; i < 4; ++i) params[i].Value = Variant(text(id, i));
        return ErrorChainOf([&] {
          writer.AppendRow({&params[0], &params[1], &params[2], &params[3]});
        });
      };
      std::vector<int64_t> stored;
      if (sentBefore) {
        for (const int64_t id : {1, 2}) EXPECT_EQ(append(id), kNoError);
        writer.Send(client);
        writer.Clear();
        stored = {1, 2};
      }
      std::vector<std::string> errors;
      auto attempt = [&](const std::string& m) {
        if (m != kNoError) errors.push_back(m);
      };
      if (c.Way == kBound) {
        std::vector<int64_t> ids = {3, 4, 5, 6};
        std::vector<std::vector<std::string>> texts(4);
        std::vector<std::vector<std::string_view>> views(4);
        std::vector<TQZClickHouseParamColumn> columns(4);
        columns[0] = {dtInteger, ids.data(), nullptr, nullptr, nullptr};
        for (int i = 1; i < 4; ++i) {
          for (const int64_t id : ids) texts[static_cast<size_t>(i)].push_back(text(id, i));
          for (const std::string& t : texts[static_cast<size_t>(i)])
            views[static_cast<size_t>(i)].push_back(t);
          columns[static_cast<size_t>(i)] = {dtString, nullptr, nullptr,
                                             views[static_cast<size_t>(i)].data(), nullptr};
        }
        attempt(ErrorChainOf([&] { writer.AppendRows(columns, params, 0, ids.size()); }));
      } else {
        for (const int64_t id : {3, 4, 5, 6}) attempt(append(id));
      }
      // A refusal when the held values are applied is the send's; the rows before it go then.
      const std::string sent = ErrorChainOf([&] { writer.Send(client); });
      attempt(sent);
      if (sent != kNoError) {
        EXPECT_EQ(ErrorChainOf([&] { writer.Send(client); }), kNoError);
      }
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find("Out of memory"), std::string::npos) << errors[0];
      writer.Clear();
      EXPECT_EQ(append(7), kNoError);
      writer.Send(client);
      std::vector<std::string> expected;
      for (const int64_t id : stored) expected.push_back(std::to_string(id));
      for (const int64_t id : c.Stored) expected.push_back(std::to_string(id));
      for (std::string& e : expected) {
        const int64_t id = std::stoll(e);
        e += " " + UuidOfBytes(id) + " x" + e + " " + (c.LastIsText ? "z" + e : UuidOfBytes(id));
      }
      EXPECT_EQ(Column(*fSession,
                       "SELECT concat(toString(id), ' ', toString(w), ' ', x, ' ', "
                       "toString(z)) FROM " +
                           table),
                expected);
      Exec("DROP TABLE " + table);
    }
  }
}

// Through the INSERT command, batches of 3: a value refused after its checks (row 5) fails its
// own row's execution when rows go at once; when held values are applied on the appending
// thread, the rows of its block before it (row 4) are sent and the rows after it (row 6) go
// with the error a later call raises; every other row reaches the server once, whole and in
// order.
TEST_F(ClickHouseTest, AValueRefusedInTheInsertCommandLeavesTheOtherRowsWhole) {
  TRefusingAppends refusing;
  for (const bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "sync");
    const std::string table = UniqueName("cmdeven");
    Exec("CREATE TABLE " + table + " (id Int64, w UUID, z String) ENGINE = TinyLog");
    std::unique_ptr<TQZCustomSqlCommand> c = fSession->CreateCommand(sctModify);
    static_cast<TQZClickHouseCommand&>(*c).SetAsync(async);
    c->SetBatchSize(3);
    c->PrepareSQL("INSERT INTO " + table + " (id, w, z) VALUES (:id, :w, :z)");
    c->Params()[0].DataType = dtInteger;
    c->Params()[1].DataType = dtString;
    c->Params()[2].DataType = dtString;
    std::vector<std::string> errors;
    auto attempt = [&](auto action) {
      const std::string m = ErrorChainOf(action);
      if (m != kNoError) errors.push_back(m);
    };
    for (int64_t id = 1; id <= 7; ++id) {
      c->Params()[0].Value = Variant(id);
      c->Params()[1].Value = Variant("{" + UuidOfBytes(id) + "}");
      c->Params()[2].Value = Variant(id == 5 ? std::string("refused") : "z" + std::to_string(id));
      attempt([&] { c->Execute(); });
    }
    attempt([&] { c->Flush(); });
    attempt([&] { c->Unprepare(); });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Out of memory"), std::string::npos) << errors[0];
    std::vector<std::string> expected;
    for (const int64_t id :
         async ? std::vector<int64_t>{1, 2, 3, 4, 7} : std::vector<int64_t>{1, 2, 3, 4, 6, 7})
      expected.push_back(std::to_string(id) + " " + UuidOfBytes(id) + " z" + std::to_string(id));
    EXPECT_EQ(
        Column(*fSession, "SELECT concat(toString(id), ' ', toString(w), ' ', z) FROM " + table),
        expected);
    c.reset();
    Exec("DROP TABLE " + table);
  }
}

// Rows sent from another thread: when the block sent before failed and a held value of the
// next block is refused too, the earlier block's failure is raised with the refusal as its
// cause (neither is lost), before the row that meets them is taken (executed again, it goes
// in).
TEST_F(ClickHouseTest, AnEarlierFailedSendAndAHeldRefusalAreBothRaised) {
  TRefusingAppends refusing;
  const std::string table = UniqueName("twofail");
  Exec("CREATE TABLE " + table + " (id Int64, z String) ENGINE = TinyLog");
  std::atomic<int> inserts{0};
  chbridge::testing::TRelay relay(fServer->Port, FailingInsert(table, 2, inserts));
  std::vector<std::string> errors;
  {
    auto db = MakeDatabase(*fServer);
    db->SetDatabasePath(fServer->Host + ":" + std::to_string(relay.Port()));
    TQZDatabaseSession* s = db->GetSession();
    std::unique_ptr<TQZCustomSqlCommand> c = s->CreateCommand(sctModify);
    static_cast<TQZClickHouseCommand&>(*c).SetAsync(true);
    c->SetBatchSize(1);
    c->PrepareSQL("INSERT INTO " + table + " (id, z) VALUES (:id, :z)");
    c->Params()[0].DataType = dtInteger;
    c->Params()[1].DataType = dtString;
    // Row 1's block fails at the server, row 2's held text is refused.
    for (int64_t id = 0; id <= 4; ++id) {
      c->Params()[0].Value = Variant(id);
      c->Params()[1].Value = Variant(id == 2 ? std::string("refused") : "z" + std::to_string(id));
      const std::string m = ErrorChainOf([&] { c->Execute(); });
      if (m != kNoError) {
        errors.push_back(m);
        EXPECT_EQ(ErrorChainOf([&] { c->Execute(); }), kNoError) << id;
      }
    }
    c->Flush();
    c.reset();
    db->ReleaseSession(s);
  }
  ASSERT_EQ(errors.size(), 1u);
  const std::string& m = errors[0];
  const size_t send = m.find(table.substr(0, table.size() - 1));
  const size_t refusal = m.find("| Out of memory");
  EXPECT_NE(send, std::string::npos) << m;
  EXPECT_NE(refusal, std::string::npos) << m;
  EXPECT_LT(send, refusal) << m;
  // Blocks go at the execution after they filled: row 3's sent row 2's block, row 4's met the
  // failures; rows 1 and 2 are the failures'.
  EXPECT_EQ(Column(*fSession, "SELECT id FROM " + table),
            (std::vector<std::string>{"0", "3", "4"}));
  Exec("DROP TABLE " + table);
}

// Columns cut back after a refused value (made anew from the library's readers, every column
// when the block was built by an earlier send, else only those cut) send the same bytes as
// columns that never took the refused row: every column type, nulls, dates before 1970.
TEST_F(ClickHouseTest, ColumnsCutBackSendTheBytesOfTheRowsTheyKept) {
  const std::vector<std::string> types = {"Int8",
                                          "Int16",
                                          "Int32",
                                          "Int64",
                                          "UInt8",
                                          "UInt16",
                                          "UInt32",
                                          "UInt64",
                                          "Bool",
                                          "Float32",
                                          "Float64",
                                          "String",
                                          "FixedString(4)",
                                          "LowCardinality(String)",
                                          "LowCardinality(Nullable(String))",
                                          "Enum8('a' = 1, 'b' = -2)",
                                          "Enum16('x' = 300, 'y' = 2)",
                                          "UUID",
                                          "IPv4",
                                          "IPv6",
                                          "Int128",
                                          "Decimal(9, 2)",
                                          "Decimal(18, 4)",
                                          "Decimal(38, 10)",
                                          "Decimal(9, 0)",
                                          "Date",
                                          "Date32",
                                          "DateTime",
                                          "DateTime64(1)",
                                          "DateTime64(3)",
                                          "DateTime64(6)",
                                          "DateTime64(9)",
                                          "Nullable(Int32)",
                                          "Nullable(UInt16)",
                                          "Nullable(Float64)",
                                          "Nullable(IPv4)",
                                          "Nullable(IPv6)",
                                          "Nullable(Decimal(18, 4))",
                                          "Nullable(DateTime64(6))",
                                          "Nullable(Enum8('a' = 1, 'b' = -2))",
                                          "Nullable(UUID)",
                                          "Nullable(String)",
                                          "String"};  // the last: refused in row 6
  // Row r's value of a column.
  auto value = [](const std::string& t, int64_t r) -> std::pair<TQZDataType, Variant> {
    auto has = [&](const char* s) { return t.find(s) != std::string::npos; };
    if (has("Nullable") && r % 3 == 0) return {dtString, Variant()};
    char text[64];
    if (has("Enum8")) return {dtString, Variant(r % 2 ? "a" : "b")};
    if (has("Enum16")) return {dtString, Variant(r % 2 ? "x" : "y")};
    if (has("UUID")) return {dtString, Variant("{" + UuidOfBytes(r * 17) + "}")};
    if (has("IPv6")) {
      std::snprintf(text, sizeof text, "fe80::%llx:1", static_cast<unsigned long long>(r * 4099));
      return {dtString, Variant(text)};
    }
    if (has("IPv4")) {
      std::snprintf(text, sizeof text, "10.%d.%d.%d", static_cast<int>(r % 256),
                    static_cast<int>(r * 7 % 256), static_cast<int>(r * 13 % 256));
      return {dtString, Variant(text)};
    }
    if (has("String"))
      return {dtString, Variant((has("Fixed") ? "f" : "s") + std::to_string(r % 100))};
    if (has("Decimal(9, 0)")) return {dtInteger, Variant(int64_t{r * 1000 - 7777})};
    if (has("Decimal")) return {dtFloat, Variant(static_cast<double>(r) * 1.25 - 7.5)};
    if (has("DateTime64"))  // before 1970 as well
      return {dtDateTime, Variant::Date(25569.0 - static_cast<double>(r) * 3.3 + 0.123456)};
    if (has("Date")) return {dtDateTime, Variant::Date(25569.0 + static_cast<double>(r) * 13.37)};
    if (has("Float")) return {dtFloat, Variant(static_cast<double>(r) / 64.0 - 1)};
    if (has("Int128")) return {dtInteger, Variant(int64_t{-r * 1000000000007})};
    if (has("UInt") || has("Bool")) return {dtInteger, Variant(int64_t{r * 37 % 256})};
    return {dtInteger, Variant(int64_t{r * 37 % 256 - 128})};
  };
  TQZClickHouseColumnDescs descs;
  std::string columns;
  for (size_t i = 0; i < types.size(); ++i) {
    descs.push_back({"c" + std::to_string(i), ParseClickHouseTypeName(types[i]), types[i]});
    columns += (i ? ", c" : "c") + std::to_string(i) + " String";
  }
  TRefusingAppends refusing;
  for (const bool sentBefore : {false, true}) {
    SCOPED_TRACE(sentBefore ? "block built" : "no block yet");
    // The server takes no block (it lacks some of the types); the bytes go out all the same.
    const std::string table = UniqueName("cut");
    Exec("CREATE TABLE " + table + " (" + columns + ") ENGINE = Memory");
    std::vector<std::string> sent[2];
    for (const bool refused : {true, false}) {
      chbridge::testing::TRelay relay(fServer->Port);
      // Each send on a connection of its own: the server closes one whose block it refused.
      auto send = [&](TQZClickHouseBlockWriter& writer) {
        auto db = MakeDatabase(*fServer);
        db->SetDatabasePath(fServer->Host + ":" + std::to_string(relay.Port()));
        TQZDatabaseSession* s = db->GetSession();
        s->ExecSQL("SELECT 1");  // the session's client is open
        const std::string m =
            ErrorChainOf([&] { writer.Send(static_cast<TQZClickHouseSession&>(*s).Client()); });
        EXPECT_NE(m.find("Unknown data type"), std::string::npos) << m;
        db->ReleaseSession(s);
      };
      TQZClickHouseBlockWriter writer(descs, table);
      writer.Utc = true;
      TQZSQLParams params;
      for (size_t i = 0; i < types.size(); ++i) params.Add("p" + std::to_string(i));
      std::vector<const TQZSQLParam*> row;
      for (int32_t i = 0; i < params.Count(); ++i) row.push_back(&params[i]);
      auto append = [&](int64_t r) {
        for (size_t i = 0; i < types.size(); ++i) {
          auto [type, v] = value(types[i], r);
          params[static_cast<int32_t>(i)].DataType = type;
          params[static_cast<int32_t>(i)].Value = std::move(v);
        }
        if (r == 6) params[params.Count() - 1].Value = Variant("refused");
        return ErrorChainOf([&] { writer.AppendRow(row); });
      };
      if (sentBefore) {
        for (int64_t r = 1; r <= 4; ++r) EXPECT_EQ(append(r), kNoError) << r;
        send(writer);
        writer.Clear();
      }
      for (int64_t r = 5; r <= 8; ++r) {
        if (r == 6 && !refused) continue;
        const std::string m = append(r);
        if (r == 6)
          EXPECT_NE(m.find("Out of memory"), std::string::npos) << m;
        else
          EXPECT_EQ(m, kNoError) << r;
        EXPECT_EQ(writer.Rows(), static_cast<uint64_t>(r <= 6 ? 1 : r - 5));
      }
      send(writer);
      sent[refused ? 0 : 1] = relay.ClientBytes();
      // The server closes a connection whose block it refused as soon as it has read it: the
      // empty block that ends the data reaches it, and the relay's record, only when it went
      // before that (the relay stops at the first side to close). The blocks of the rows are
      // compared, not that race.
      static const std::string kEnd("\x02\x00\x01\x00\x02\xFF\xFF\xFF\xFF\x00\x00\x00", 12);
      for (std::string& bytes : sent[refused ? 0 : 1])
        if (bytes.size() >= kEnd.size() &&
            bytes.compare(bytes.size() - kEnd.size(), kEnd.size(), kEnd) == 0)
          bytes.resize(bytes.size() - kEnd.size());
    }
    ExpectSameBytes(sent[0], sent[1]);
    size_t bytes = 0;
    for (const std::string& b : sent[0]) bytes += b.size();
    EXPECT_GT(bytes, 1000u);  // the blocks went out
    Exec("DROP TABLE " + table);
  }
}

// Many refusals in one block, at every column that takes its value at once, one by one and
// bound, with the block built by an earlier send or not yet: the columns send the bytes and
// store the rows of a writer that was given only the rows taken, and each refusal costs the
// rows it takes back (a cut never copies the block).
TEST_F(ClickHouseTest, ManyRefusalsSendTheBytesOfTheRowsTaken) {
  const std::vector<std::string> types = {
      "Int64", "UUID", "String", "Nullable(String)", "Float64", "Nullable(Int32)", "String"};
  constexpr int64_t kRows = 1500;
  std::mt19937_64 gen(75);
  // Row r's value of column k, and where the row is refused: a column whose value the
  // library refuses (a UUID or a text "refused"), or none (-1).
  std::vector<int> refusedAt(kRows, -1);
  for (int64_t r = 0; r < kRows; ++r)
    if (gen() % 3 == 0) {
      const int pick = static_cast<int>(gen() % 4);
      refusedAt[static_cast<size_t>(r)] = pick == 0 ? 1 : pick == 1 ? 2 : pick == 2 ? 3 : 6;
    }
  auto value = [&](size_t k, int64_t r) -> std::pair<TQZDataType, Variant> {
    const bool refused = refusedAt[static_cast<size_t>(r)] == static_cast<int>(k);
    switch (k) {
      case 0:
        return {dtInteger, Variant(r)};
      case 1:
        return {dtString, Variant(refused ? "{00000000-DEAD-BEEF-0000-000000000000}"
                                          : "{" + UuidOfBytes(r) + "}")};
      case 3:
        if (!refused && r % 5 == 0) return {dtString, Variant()};
        [[fallthrough]];
      case 2:
      case 6:
        return {dtString, Variant(refused ? std::string("refused") : "t" + std::to_string(r))};
      case 4:
        return {dtFloat, Variant(static_cast<double>(r) / 8)};
      default:
        return r % 7 == 0 ? std::pair{dtInteger, Variant()} : std::pair{dtInteger, Variant(-r)};
    }
  };
  TQZClickHouseColumnDescs descs;
  std::string columns;
  for (size_t i = 0; i < types.size(); ++i) {
    descs.push_back({"c" + std::to_string(i), ParseClickHouseTypeName(types[i]), types[i]});
    columns += (i ? ", c" : "c") + std::to_string(i) + " " + types[i];
  }
  TRefusingAppends refusing;
  for (const bool bound : {false, true}) {
    for (const bool sentBefore : {false, true}) {
      SCOPED_TRACE(std::string(bound ? "bound" : "one by one") +
                   (sentBefore ? ", block built" : ""));
      const std::string table = UniqueName("refusals");
      Exec("CREATE TABLE " + table + " (" + columns + ") ENGINE = TinyLog");
      std::vector<std::string> sent[2];
      std::vector<std::string> stored[2];
      for (const bool refusals : {true, false}) {
        chbridge::testing::TRelay relay(fServer->Port);
        auto db = MakeDatabase(*fServer);
        db->SetDatabasePath(fServer->Host + ":" + std::to_string(relay.Port()));
        TQZDatabaseSession* s = db->GetSession();
        s->ExecSQL("TRUNCATE TABLE " + table);
        TQZClickHouseClient& client = static_cast<TQZClickHouseSession&>(*s).Client();
        TQZClickHouseBlockWriter writer(descs, table);
        TQZSQLParams params;
        for (size_t i = 0; i < types.size(); ++i) params.Add("p" + std::to_string(i));
        std::vector<const TQZSQLParam*> row;
        for (int32_t i = 0; i < params.Count(); ++i) row.push_back(&params[i]);
        // The rows the refusing writer is given; the other is given those it takes.
        std::vector<int64_t> rows;
        for (int64_t r = 0; r < kRows; ++r)
          if (refusals || refusedAt[static_cast<size_t>(r)] < 0) rows.push_back(r);
        size_t refused = 0;
        // Before a row both writers are given (no refused one).
        int64_t sendAt = sentBefore ? kRows / 3 : -1;
        while (sendAt >= 0 && refusedAt[static_cast<size_t>(sendAt)] >= 0) ++sendAt;
        auto sendIfDue = [&](int64_t r) {
          if (r != sendAt) return;
          writer.Send(client);
          writer.Clear();
        };
        if (!bound) {
          for (const int64_t r : rows) {
            sendIfDue(r);
            for (size_t i = 0; i < types.size(); ++i) {
              auto [type, v] = value(i, r);
              params[static_cast<int32_t>(i)].DataType = type;
              params[static_cast<int32_t>(i)].Value = std::move(v);
            }
            const std::string m = ErrorChainOf([&] { writer.AppendRow(row); });
            const bool refusal = refusedAt[static_cast<size_t>(r)] >= 0;
            EXPECT_EQ(m == kNoError, !refusal) << r << ": " << m;
            refused += m == kNoError ? 0 : 1;
          }
        } else {
          // In calls of up to 40 rows; a refused row ends its call, the next begins after it.
          std::vector<std::vector<int64_t>> ints(types.size());
          std::vector<std::vector<double>> reals(types.size());
          std::vector<std::vector<std::string>> texts(types.size());
          std::vector<std::vector<uint8_t>> nulls(types.size());
          for (size_t i = 0; i < types.size(); ++i)
            for (const int64_t r : rows) {
              auto [type, v] = value(i, r);
              nulls[i].push_back(v.IsNull() ? 1 : 0);
              ints[i].push_back(type == dtInteger && !v.IsNull() ? v.RawInt64() : 0);
              reals[i].push_back(type == dtFloat ? v.RawDouble() : 0);
              texts[i].push_back(type == dtString && !v.IsNull() ? v.RawString() : "");
            }
          std::vector<std::vector<std::string_view>> views(types.size());
          for (size_t i = 0; i < types.size(); ++i)
            for (const std::string& t : texts[i]) views[i].push_back(t);
          std::vector<TQZClickHouseParamColumn> bound(types.size());
          for (size_t i = 0; i < types.size(); ++i) {
            const TQZDataType type = value(i, 1).first;
            bound[i] = {type, ints[i].data(), reals[i].data(), views[i].data(), nulls[i].data()};
          }
          for (size_t at = 0; at < rows.size();) {
            // A call ends before the row the send comes before.
            size_t count = std::min<size_t>(40, rows.size() - at);
            if (sendAt >= 0 && rows[at] < sendAt) {
              size_t k = at;
              while (k < rows.size() && rows[k] < sendAt) ++k;
              count = std::min(count, k - at);
            }
            sendIfDue(rows[at]);
            const std::string m =
                ErrorChainOf([&] { writer.AppendRows(bound, params, at, count); });
            if (m == kNoError) {
              at += count;
              continue;
            }
            ++refused;
            // The refused row: the first of the call's rows whose value is refused.
            size_t first = at;
            while (refusedAt[static_cast<size_t>(rows[first])] < 0) ++first;
            EXPECT_LT(first, at + count) << m;
            at = first + 1;
          }
        }
        EXPECT_EQ(refused > 100, refusals) << refused;
        writer.Send(client);
        writer.Clear();
        db->ReleaseSession(s);
        sent[refusals ? 0 : 1] = relay.ClientBytes();
        stored[refusals ? 0 : 1] = Column(*fSession,
                                          "SELECT concat(toString(c0), toString(c1), "
                                          "c2, ifNull(c3, '-'), toString(c4), "
                                          "ifNull(toString(c5), '-'), c6) FROM " +
                                              table);
      }
      EXPECT_EQ(stored[0].size(),
                static_cast<size_t>(std::count(refusedAt.begin(), refusedAt.end(), -1)));
      EXPECT_EQ(stored[0], stored[1]);
      ExpectSameBytes(sent[0], sent[1]);
      Exec("DROP TABLE " + table);
    }
  }
}

// Stand-ins for the library's column clear and create that answer out of memory while
// gFailClears or gFailCreates says so: a column the library fails to empty or to make.
int gFailClears = 0;
int gFailCreates = 0;
decltype(chapi::ClickHouseColumnClear)::TFunction gClear = nullptr;
decltype(chapi::ClickHouseColumnCreate)::TFunction gCreate = nullptr;
EnumClickHouseErrorCode FailingClear(ClickHouseColumn c) {
  if (gFailClears > 0) {
    --gFailClears;
    return ClickHouseOutOfMemory;
  }
  return gClear(c);
}
// Also makes a column of a kind the bridge does not make (an array) as one of Int32 values.
EnumClickHouseErrorCode FailingCreate(ClickHouseColumn* c, const StructClickHouseTypeInfo* type) {
  if (gFailCreates > 0) {
    --gFailCreates;
    return ClickHouseOutOfMemory;
  }
  if (type && type->Code == ClickHouseTypeArray) {
    StructClickHouseTypeInfo int32 = *type;
    int32.Code = ClickHouseTypeInt32;
    return gCreate(c, &int32);
  }
  return gCreate(c, type);
}
class TFailingColumns {
 public:
  TFailingColumns() {
    // Both cells bound first: a cell's first call would overwrite its stand-in.
    const StructClickHouseTypeInfo info = ParseClickHouseTypeName("String");
    ClickHouseColumn c = nullptr;
    EXPECT_EQ(chapi::ClickHouseColumnCreate(&c, &info), ClickHouseSuccess);
    chapi::ClickHouseColumnClear(c);
    chapi::ClickHouseColumnFree(&c);
    gClear = chapi::ClickHouseColumnClear.Exchange(&FailingClear);
    gCreate = chapi::ClickHouseColumnCreate.Exchange(&FailingCreate);
    gFailClears = gFailCreates = 0;
  }
  ~TFailingColumns() {
    chapi::ClickHouseColumnClear.Exchange(gClear);
    chapi::ClickHouseColumnCreate.Exchange(gCreate);
    gFailClears = gFailCreates = 0;
  }
  TFailingColumns(const TFailingColumns&) = delete;
  TFailingColumns& operator=(const TFailingColumns&) = delete;
};

// A column the library fails to clear (when a block was sent, or the emptying after a cut that
// could not be made) raises that failure, and the writer goes on with every column made anew
// and empty: the next block holds exactly the rows appended after it. When the columns cannot
// be made either, both failures are raised and every later append fails.
TEST_F(ClickHouseTest, AFailedClearIsRaisedAndLeavesTheColumnsEven) {
  auto desc = [](std::string name, std::string type) {
    return TQZClickHouseColumnDesc{std::move(name), ParseClickHouseTypeName(type), type};
  };
  TQZClickHouseClient& client = static_cast<TQZClickHouseSession&>(*fSession).Client();
  TFailingColumns failing;
  for (const bool remade : {true, false}) {
    for (const bool sentBefore : {false, true}) {
      SCOPED_TRACE(std::string(remade ? "columns made anew" : "no columns") +
                   (sentBefore ? ", block built" : ""));
      const std::string table = UniqueName("clear");
      Exec("CREATE TABLE " + table + " (id Int64, x String) ENGINE = TinyLog");
      TQZClickHouseBlockWriter writer({desc("id", "Int64"), desc("x", "String")}, table);
      TQZSQLParam id, x;
      id.DataType = dtInteger;
      x.DataType = dtString;
      auto append = [&](int64_t n) {
        id.Value = Variant(n);
        x.Value = Variant("x" + std::to_string(n));
        return ErrorChainOf([&] { writer.AppendRow({&id, &x}); });
      };
      std::vector<std::string> expected;
      if (sentBefore) {
        EXPECT_EQ(append(1), kNoError);
        writer.Send(client);
        EXPECT_EQ(ErrorChainOf([&] { writer.Clear(); }), kNoError);
        expected.push_back("1x1");
      }
      for (const int64_t n : {2, 3}) EXPECT_EQ(append(n), kNoError);
      gFailClears = 1;  // the first column keeps its rows
      gFailCreates = remade ? 0 : 1;
      const std::string m = ErrorChainOf([&] { writer.Clear(); });
      EXPECT_EQ(m.rfind("Out of memory", 0), 0u) << m;
      EXPECT_EQ(writer.Rows(), 0u);
      if (remade) {
        EXPECT_EQ(m, "Out of memory");
        EXPECT_EQ(append(4), kNoError);
        writer.Send(client);
        expected.push_back("4x4");
      } else {
        EXPECT_NE(m.find(" | Out of memory"), std::string::npos) << m;
        EXPECT_NE(append(4), kNoError);
        EXPECT_EQ(writer.Rows(), 0u);
        writer.Send(client);  // nothing to send
      }
      EXPECT_EQ(Column(*fSession, "SELECT concat(toString(id), x) FROM " + table), expected);
      Exec("DROP TABLE " + table);
    }
  }
}

// Columns are cut back by copying the rows they keep through the library's readers: a column
// of a kind no reader gives back as stored (an array) refuses the copy clearly, and the rows
// stay unsent rather than read as another kind.
TEST_F(ClickHouseTest, AColumnOfAnUnknownKindIsNotCopied) {
  TQZClickHouseClient& client = static_cast<TQZClickHouseSession&>(*fSession).Client();
  TFailingColumns failing;
  TRefusingAppends refusing;
  TQZClickHouseColumnDesc array{"a", ParseClickHouseTypeName("Int32"), "Array(Int32)"};
  array.Type.Code = ClickHouseTypeArray;
  array.Type.Nullable = 1;
  TQZClickHouseBlockWriter writer({array, {"x", ParseClickHouseTypeName("String"), "String"}},
                                  UniqueName("unknown"));
  TQZSQLParam a, x;
  a.DataType = dtInteger;
  x.DataType = dtString;
  x.Value = Variant("x");
  EXPECT_EQ(ErrorChainOf([&] { writer.AppendRow({&a, &x}); }), kNoError);
  x.Value = Variant("refused");
  EXPECT_EQ(ErrorChainOf([&] { writer.AppendRow({&a, &x}); }), "Out of memory");
  EXPECT_EQ(writer.Rows(), 1u);
  EXPECT_EQ(ErrorChainOf([&] { writer.Send(client); }),
            "Column data type \"Array(Int32)\" not supported");
}

// An INSERT whose text is set without a prepare, then executed row by row and unprepared,
// goes in as blocks of its rows, promptly: the server reads no VALUES written into a
// statement's text over this protocol (it waits for the rows as blocks, until the receive
// time-out). Values written into the text are refused at once; setting another text sends the
// rows collected first.
TEST_F(ClickHouseTest, AnInsertSetWithoutAPrepareGoesInAsBlocks) {
  const std::string table = UniqueName("setsql");
  Exec("CREATE TABLE " + table + " (a Int32, b String) ENGINE = TinyLog");
  for (const bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "sync");
    std::unique_ptr<TQZCustomSqlCommand> c = fSession->CreateCommand(sctModify);
    static_cast<TQZClickHouseCommand&>(*c).SetAsync(async);
    c->SetBatchSize(2);
    c->SetSQL("INSERT INTO " + table + " (a, b) VALUES (:a, :b)");
    for (int64_t a = 1; a <= 3; ++a) {
      c->Params()[0].DataType = dtInteger;
      c->Params()[0].Value = Variant(a);
      c->Params()[1].DataType = dtString;
      c->Params()[1].Value = Variant("x" + std::to_string(a));
      EXPECT_EQ(ErrorChainOf([&] { c->Execute(); }), kNoError) << a;
    }
    EXPECT_EQ(ErrorChainOf([&] { c->Unprepare(); }), kNoError);
    c->SetSQL("INSERT INTO " + table + " (a, b) VALUES (:a, :b)");
    c->Params()[0].Value = Variant(int64_t{4});
    c->Params()[1].Value = Variant("x4");
    c->Execute();
    c->SetSQL("SELECT 1");  // the row collected goes first
    EXPECT_EQ(Column(*fSession, "SELECT concat(toString(a), b) FROM " + table),
              (std::vector<std::string>{"1x1", "2x2", "3x3", "4x4"}));
    c->SetSQL("INSERT INTO " + table + " (a, b) VALUES (5, 'x5')");
    EXPECT_NE(ErrorChainOf([&] { c->Execute(); }).find("Only parametrized INSERT supported"),
              std::string::npos);
    c.reset();
    Exec("TRUNCATE TABLE " + table);
  }
  Exec("DROP TABLE " + table);
}

// A Date column compared with a date takes the date's Date literal: the value's calendar date
// whatever the client's zone (here +05:45 beside the server's UTC) and time of day, so its rows
// are those whose date the connector reads equal, before or after it. The date-time literal
// is no Date: the server compares the two by their raw numbers (days against seconds).
TEST_F(ClickHouseTest, DateLiteralsSelectTheDatesTheClientReads) {
  ScopedTimeZone zone("Asia/Kathmandu");
  const std::string table = UniqueName("dates");
  Exec("CREATE TABLE " + table + " (id Int32, d Date) ENGINE = TinyLog");
  const std::vector<TDateTime> dates = {EncodeDate(2023, 12, 31), EncodeDate(2024, 1, 1),
                                        EncodeDate(2024, 3, 14),  EncodeDate(2024, 3, 15),
                                        EncodeDate(2024, 3, 16),  EncodeDate(1999, 7, 4)};
  {
    std::unique_ptr<TQZCustomSqlCommand> c = fSession->CreateCommand(sctModify);
    c->PrepareSQL("INSERT INTO " + table + " (id, d) VALUES (:id, :d)");
    for (size_t i = 0; i < dates.size(); ++i) {
      c->Params()[0].DataType = dtInteger;
      c->Params()[0].Value = Variant(static_cast<int64_t>(i));
      c->Params()[1].DataType = dtDateTime;
      c->Params()[1].Value = Variant::Date(dates[i]);
      c->Execute();
    }
    c->Flush();
  }
  // The dates as the connector reads them, by row.
  std::vector<TDateTime> read(dates.size());
  {
    std::unique_ptr<TQZCustomSqlCommand> c = fSession->CreateCommand(sctSelect);
    c->PrepareSQL("SELECT id, d FROM " + table);
    for (c->Execute(); !c->Eof(); c->Next()) {
      int64_t id = 0;
      double d = 0;
      ASSERT_TRUE(c->GetValueAsInteger(0, id) && c->GetValueAsDateTime(1, d));
      read.at(static_cast<size_t>(id)) = d;
    }
  }
  EXPECT_EQ(read, dates);
  EXPECT_EQ(fDb->DateLiteral(EncodeDate(2024, 3, 15) + 0.75), "toDate('2024-03-15')");
  EXPECT_NE(ErrorChainOf([&] {
              fDb->DateLiteral(EncodeDate(1969, 12, 31));
            }).find("date is out of allowable range"),
            std::string::npos);
  const struct {
    const char* Op;
    bool (*Holds)(TDateTime, TDateTime);
  } ops[] = {{"=", [](TDateTime a, TDateTime b) { return a == b; }},
             {"<", [](TDateTime a, TDateTime b) { return a < b; }},
             {">=", [](TDateTime a, TDateTime b) { return a >= b; }}};
  for (const TDateTime v : dates) {
    for (const auto& op : ops) {
      SCOPED_TRACE(std::string(op.Op) + " " + fDb->DateLiteral(v));
      std::vector<std::string> expected;
      for (size_t i = 0; i < read.size(); ++i)
        if (op.Holds(read[i], v)) expected.push_back(std::to_string(i));
      EXPECT_EQ(Column(*fSession, "SELECT id FROM " + table + " WHERE d " + op.Op + " " +
                                      fDb->DateLiteral(v) + " ORDER BY id"),
                expected);
    }
    // No date equals a date-time literal there.
    EXPECT_TRUE(
        Column(*fSession, "SELECT id FROM " + table + " WHERE d = " + fDb->DateTimeLiteral(v))
            .empty());
  }
  Exec("DROP TABLE " + table);
}

// A date-time parameter compared with a Date column of the statement's table is written as a
// Date ("d = toDate(19724)"): the server compares a Date with a DateTime by their raw numbers,
// so toDateTime would select nothing. A DateTime column keeps toDateTime.
TEST_F(ClickHouseTest, ADateParameterComparedWithADateColumnSelectsThatDate) {
  ScopedTimeZone zone("Asia/Kathmandu");
  const std::string table = UniqueName("param_dates");
  Exec("CREATE TABLE " + table +
       " (id Int32, d Date, n Nullable(Date), dt DateTime) ENGINE = Memory");
  const TDateTime days[] = {EncodeDate(2024, 1, 1), EncodeDate(2024, 1, 2), EncodeDate(2024, 1, 3)};
  {
    std::unique_ptr<TQZCustomSqlCommand> c = fSession->CreateCommand(sctModify);
    c->PrepareSQL("INSERT INTO " + table + " (id, d, n, dt) VALUES (:id, :d, :n, :dt)");
    for (int64_t i = 0; i < 3; ++i) {
      c->Params()[0].DataType = dtInteger;
      c->Params()[0].Value = Variant(i);
      for (int32_t k = 1; k < 4; ++k) {
        c->Params()[k].DataType = dtDateTime;
        c->Params()[k].Value = Variant::Date(days[i]);
      }
      c->Execute();
    }
    c->Flush();
  }
  const struct {
    std::string Where;
    TQZDataType Kind;
    std::vector<std::string> Ids;
  } cases[] = {
      {"d = :p", dtDateTime, {"1"}},         {":p < d", dtDateTime, {"2"}},
      {"`d` >= :p", dtDateTime, {"1", "2"}}, {"t.n = :p", dtDateTime, {"1"}},
      {"d <> :p", dtDateTime, {"0", "2"}},   {"d = :p", dtVariant, {"1"}},
      {"dt = :p", dtDateTime, {"1"}},        {"dt > :p", dtDateTime, {"2"}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.Where);
    std::unique_ptr<TQZCustomSqlCommand> c = fSession->CreateCommand(sctSelect);
    c->PrepareSQL("SELECT id FROM " + table + " AS t WHERE " + t.Where + " ORDER BY id");
    ASSERT_EQ(c->Params().Count(), 1);
    c->Params()[0].DataType = t.Kind;
    c->Params()[0].Value = Variant::Date(days[1]);
    std::vector<std::string> ids;
    for (c->Execute(); !c->Eof(); c->Next()) {
      std::string v;
      ASSERT_TRUE(c->GetValueAsString(0, v));
      ids.push_back(v);
    }
    EXPECT_EQ(ids, t.Ids);
  }
  Exec("DROP TABLE " + table);
}

// The literals of a table's conditions tell its Date columns (nullable or not) by DESCRIBE: a
// date there takes its Date literal, a date-time with a time of day fails; any other column, and
// a value apart from a column, take the date-time literal.
TEST_F(ClickHouseTest, TableLiteralsTellDateColumns) {
  const std::string table = UniqueName("tablelits");
  Exec("CREATE TABLE " + table +
       " (id Int32, d Date, n Nullable(Date), t DateTime) ENGINE = Memory");
  const TQZSQLLiterals l = fDb->TableSQLLiterals(*fSession, table);
  const TDateTime day = EncodeDate(2024, 3, 15);
  EXPECT_EQ(l.DateTime(day, "d"), "toDate('2024-03-15')");
  EXPECT_EQ(l.DateTime(day, "n"), "toDate('2024-03-15')");
  EXPECT_EQ(l.DateTime(day, "t"), fDb->DateTimeLiteral(day));
  EXPECT_EQ(l.DateTime(day, ""), fDb->DateTimeLiteral(day));
  EXPECT_EQ(l.DateTime(day + 0.5, "t"), fDb->DateTimeLiteral(day + 0.5));
  EXPECT_EQ(testing::ErrorOf([&] { l.DateTime(day + 0.5, "d"); }),
            "The date-time 2024-03-15 12:00:00 has a time of day: the Date column \"d\" cannot be "
            "compared with it");
  Exec("DROP TABLE " + table);
}

TEST_F(ClickHouseTest, InsertChecks) {
  const std::string table = UniqueName("checks");
  Exec("CREATE TABLE " + table + " (a Int8, b String, t DateTime) ENGINE = Memory");
  std::unique_ptr<TQZCustomSqlCommand> c = fSession->CreateCommand(sctModify);
  auto prepare = [&](const std::string& sql) { return ErrorChainOf([&] { c->PrepareSQL(sql); }); };
  EXPECT_NE(prepare("INSERT INTO " + table + " FORMAT CSV")
                .find("\"CSV\" data format not supported in INSERT"),
            std::string::npos);
  EXPECT_NE(prepare("INSERT INTO " + table + " (a, b) VALUES (1, :b)")
                .find("Only parametrized INSERT supported"),
            std::string::npos);
  EXPECT_NE(prepare("INSERT INTO " + table + " (a, zz) VALUES (:a, :b)")
                .find("\"zz\" column not found in target table"),
            std::string::npos);
  EXPECT_NE(prepare("INSERT INTO " + table + " (a, b, t) VALUES (:a, :b)")
                .find("Mismatching count of table fields and parameters"),
            std::string::npos);
  EXPECT_EQ(prepare("INSERT INTO " + table + " (a) VALUES (:a), (2)"),
            "SQL preparation error:\r\nINSERT INTO " + table +
                " (a) VALUES (:a), (2) | INSERT with several rows of VALUES not supported: one row "
                "of parameters is sent per execution");
  std::unique_ptr<TQZCustomSqlCommand> select = fSession->CreateCommand(sctSelect);
  EXPECT_NE(ErrorChainOf([&] {
              select->PrepareSQL("INSERT INTO " + table + " VALUES (:a, :b, :t)");
            }).find("INSERT queries are not supported, SELECT query is expected"),
            std::string::npos);
  c->SetBatchSize(10);
  c->PrepareSQL("INSERT INTO " + table + " VALUES (:a, :b, :t)");
  auto row = [&](int64_t a, double t) {
    c->Params()[0].DataType = dtInteger;
    c->Params()[0].Value = Variant(a);
    c->Params()[1].DataType = dtString;
    c->Params()[1].Value = Variant("x");
    c->Params()[2].DataType = dtDateTime;
    c->Params()[2].Value = Variant::Date(t);
    return ErrorChainOf([&] { c->Execute(); });
  };
  EXPECT_NE(row(128, 45000).find("Value 128 is out of allowed range for column \"a\" (type Int8)"),
            std::string::npos);
  // A row whose last value fails leaves nothing behind: the next rows go in whole.
  EXPECT_NE(row(1, 25569.0 - 1.0 / 86400.0).find("date is out of allowable range"),
            std::string::npos);
  EXPECT_EQ(row(127, 45000), kNoError);
  c->Params()[1].Value = Variant();
  EXPECT_NE(ErrorChainOf([&] {
              c->Execute();
            }).find("Column \"b\" (type String) cannot have Null values"),
            std::string::npos);
  c->Flush();
  EXPECT_EQ(Column(*fSession, "SELECT a FROM " + table), std::vector<std::string>{"127"});
  Exec("DROP TABLE " + table);
}

// Each value is read once, by its check, and appended as read: values of other kinds than
// their columns' go in converted, texts as they are, for row after row of a batch.
TEST_F(ClickHouseTest, ValuesGoInAsTheirChecksReadThem) {
  struct TCase {
    const char* Type;
    TQZDataType DataType;
    Variant Value;
    const char* Text;  // toString() of the stored value
  };
  const TCase cases[] = {
      {"String", dtString, Variant("O'Brien"), "O'Brien"},
      {"String", dtInteger, Variant(int64_t{42}), "42"},
      {"FixedString(4)", dtString, Variant("ab"), "61620000"},  // read as hex()
      {"Int32", dtString, Variant("-17"), "-17"},
      {"UInt16", dtInteger, Variant(int64_t{65535}), "65535"},
      {"Float64", dtFloat, Variant(0.25), "0.25"},
      {"Float32", dtInteger, Variant(int64_t{3}), "3"},
      {"DateTime", dtDateTime, Variant::Date(25569.5), "1970-01-01 12:00:00"},
      {"Date", dtDateTime, Variant::Date(25570.0), "1970-01-02"},
      {"Nullable(String)", dtString, Variant(), "\\N"},
      {"Nullable(Int64)", dtFloat, Variant(7.0), "7"},
      {"Enum8('x' = 1, 'y' = 2)", dtString, Variant("y"), "y"},
  };
  const std::string table = UniqueName("read_once");
  std::string columns;
  std::string params;
  for (size_t i = 0; i < std::size(cases); ++i) {
    columns += (i ? ", c" : "c") + std::to_string(i) + " " + cases[i].Type;
    params += (i ? ", :p" : ":p") + std::to_string(i);
  }
  Exec("CREATE TABLE " + table + " (n Int32, " + columns + ") ENGINE = MergeTree ORDER BY n");
  std::unique_ptr<TQZCustomSqlCommand> c = fSession->CreateCommand(sctModify);
  c->SetBatchSize(2);
  c->PrepareSQL("INSERT INTO " + table + " VALUES (:n, " + params + ")");
  for (int64_t n = 0; n < 3; ++n) {
    c->Params()[0].DataType = dtInteger;
    c->Params()[0].Value = Variant(n);
    for (size_t i = 0; i < std::size(cases); ++i) {
      c->Params()[static_cast<int32_t>(i) + 1].DataType = cases[i].DataType;
      c->Params()[static_cast<int32_t>(i) + 1].Value = cases[i].Value;
    }
    c->Execute();
  }
  c->Flush();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].Type);
    const std::string column = "c" + std::to_string(i);
    const std::string text = i == 2 ? "hex(" + column + ")" : "toString(" + column + ")";
    EXPECT_EQ(
        Column(*fSession, "SELECT ifNull(" + text + ", '\\\\N') FROM " + table + " ORDER BY n"),
        std::vector<std::string>(3, cases[i].Text));
  }
  Exec("DROP TABLE " + table);
}

// Values that only the bridge refuses (an enumeration's unknown name, a decimal that rounds
// past its precision) are refused before the row's first value goes in;
// reals go into decimals rounded half away from zero at the scale, at scale 0 too.
TEST_F(ClickHouseTest, RefusedRowsLeaveNothingAndDecimalsRound) {
  const std::string table = UniqueName("whole_rows");
  Exec("CREATE TABLE " + table +
       " (a Int32, e Enum8('x' = 1, 'y' = 2), ip String, d Decimal(9, 2), d0 Decimal(9, 0), "
       "n Nullable(Decimal(18, 2))) ENGINE = Memory");
  std::unique_ptr<TQZCustomSqlCommand> c = fSession->CreateCommand(sctModify);
  c->SetBatchSize(100);
  c->PrepareSQL("INSERT INTO " + table + " VALUES (:a, :e, :ip, :d, :d0, :n)");
  struct Row {
    int64_t A;
    const char* E;
    const char* Ip;
    double D;
    Variant D0;
    Variant N;
    const char* Error;  // "" for a row that goes in
  };
  const Row rows[] = {
      {1, "z", "10.0.0.1", 1, Variant(int64_t{1}), Variant(), "Unknown element 'z'"},
      {3, "x", "10.0.0.1", 9999999.995, Variant(int64_t{1}), Variant(), "out of range"},
      {4, "x", "10.0.0.1", 1, Variant(int64_t{1}), Variant(1e17),
       "is out of allowed range for column \"n\""},
      {5, "y", "10.0.0.2", 0.29, Variant(2.5), Variant(-0.001), ""},
      {6, "x", "10.0.0.3", 0.125, Variant(-2.5), Variant(-0.125), ""},
      {7, "y", "10.0.0.4", -0.005, Variant(int64_t{123456789}), Variant(), ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.A);
    c->Params()[0].DataType = dtInteger;
    c->Params()[0].Value = Variant(r.A);
    c->Params()[1].DataType = dtString;
    c->Params()[1].Value = Variant(r.E);
    c->Params()[2].DataType = dtString;
    c->Params()[2].Value = Variant(r.Ip);
    c->Params()[3].DataType = dtFloat;
    c->Params()[3].Value = Variant(r.D);
    c->Params()[4].DataType = dtVariant;
    c->Params()[4].Value = r.D0;
    c->Params()[5].DataType = dtFloat;
    c->Params()[5].Value = r.N;
    const std::string m = ErrorChainOf([&] { c->Execute(); });
    if (*r.Error)
      EXPECT_NE(m.find(r.Error), std::string::npos) << m;
    else
      EXPECT_EQ(m, kNoError);
  }
  c->Flush();
  EXPECT_EQ(Column(*fSession,
                   "SELECT concat(toString(a), ' ', toString(e), ' ', toString(ip), ' ', "
                   "toString(d), ' ', toString(d0), ' ', ifNull(toString(n), 'NULL')) FROM " +
                       table + " ORDER BY a"),
            (std::vector<std::string>{"5 y 10.0.0.2 0.29 3 0.00", "6 x 10.0.0.3 0.13 -3 -0.13",
                                      "7 y 10.0.0.4 -0.01 123456789 NULL"}));
  Exec("DROP TABLE " + table);
}

// Rows bound by type (ExecuteRows) go in as the same rows executed one by one with those values
// set do: the same values and nulls read back, the same batches sent, and, for a refused value
// anywhere in a block, the same error and the same rows before it (none of the refused row).
TEST_F(ClickHouseTest, TypedRowsGoInAsRowsExecutedOneByOne) {
  struct TValue {
    int64_t I = 0;
    double D = 0;
    std::string S;
    bool Null = false;
  };
  auto I = [](int64_t v) { return TValue{v, 0, {}, false}; };
  auto D = [](double v) { return TValue{0, v, {}, false}; };
  auto S = [](std::string v) { return TValue{0, 0, std::move(v), false}; };
  const TValue null{0, 0, {}, true};
  struct TKind {
    const char* Type;
    TQZDataType DataType;
    std::vector<TValue> Values;  // row r takes Values[r % size]
  };
  const double maxDateTime = 25569.0 + 4294967295.0 / 86400.0;
  const std::vector<TKind> kinds = {
      {"Int8", dtInteger, {I(-128), I(127), I(0)}},
      {"Int16", dtInteger, {I(-32768), I(32767)}},
      {"Int32", dtInteger, {I(INT32_MIN), I(INT32_MAX), I(5)}},
      {"Int64", dtInteger, {I(INT64_MIN), I(INT64_MAX)}},
      {"UInt8", dtInteger, {I(0), I(255)}},
      {"UInt16", dtInteger, {I(65535), I(0)}},
      {"UInt32", dtInteger, {I(4294967295LL), I(1)}},
      {"UInt64", dtInteger, {I(INT64_MAX), I(0)}},
      {"UInt8", dtBoolean, {I(1), I(0), I(7)}},
      {"Float32", dtFloat, {D(0.1), D(-1e30), D(3.5)}},
      {"Float64", dtFloat, {D(1e308), D(-0.0), D(0.29)}},
      {"Float64", dtInteger, {I(3), I(-9007199254740993LL)}},
      {"String", dtString, {S(""), S("O'Brien"), S("\xc3\xbc\t\\")}},
      {"FixedString(3)", dtString, {S("ab"), S("abc"), S("")}},
      {"String", dtInteger, {I(42), I(-1)}},
      {"Int32", dtString, {S("-17"), S("12")}},
      {"DateTime", dtDateTime, {D(25569.0), D(45000.5), D(maxDateTime)}},
      {"Date", dtDateTime, {D(25569.0), D(45000.75)}},
      {"Nullable(Int32)", dtInteger, {null, I(-1), I(INT32_MAX)}},
      {"Nullable(UInt64)", dtInteger, {I(1), null}},
      {"Nullable(String)", dtString, {S("x"), null, S("")}},
      {"Nullable(Float64)", dtFloat, {null, D(2.5)}},
      {"Nullable(DateTime)", dtDateTime, {D(45000.25), null}},
      {"Decimal(9, 2)", dtFloat, {D(0.29), D(-0.005), D(0.125)}},
      {"Nullable(Decimal(18, 2))", dtFloat, {null, D(-0.001), D(1234.565)}},
      {"Decimal(9, 0)", dtInteger, {I(123456789), I(-5)}},
      {"Enum8('x' = 1, 'y' = 2)", dtString, {S("x"), S("y")}},
      {"UUID", dtString, {S("{01234567-89AB-CDEF-0123-456789ABCDEF}")}},
  };
  auto variant = [](TQZDataType type, const TValue& v) {
    if (v.Null) return Variant();
    switch (type) {
      case dtInteger:
        return Variant(v.I);
      case dtBoolean:
        return Variant(v.I != 0);
      case dtFloat:
        return Variant(v.D);
      case dtDateTime:
        return Variant::Date(v.D);
      default:
        return Variant(v.S);
    }
  };
  std::string columns = "n Int64", params = ":n", text = "toString(n)";
  for (size_t k = 0; k < kinds.size(); ++k) {
    const std::string c = "c" + std::to_string(k);
    columns += ", " + c + " " + kinds[k].Type;
    params += ", :p" + std::to_string(k);
    const std::string value = std::string(kinds[k].Type).find("FixedString") != std::string::npos
                                  ? "hex(" + c + ")"
                                  : "toString(" + c + ")";
    text += ", '|', ifNull(" + value + ", 'NULL')";
  }
  // A refused value: column, row, value.
  struct TBad {
    size_t Kind;
    uint64_t Row;
    TValue Value;
  };
  struct TCase {
    const char* Name;
    uint64_t Rows;
    std::vector<TBad> Bad;
    const char* Error;  // "" when every row goes in
  };
  const int32_t batch = 4;
  const std::vector<TCase> cases = {
      {"all rows", 10, {}, ""},
      {"first row", 8, {{0, 0, I(128)}}, "Value 128 is out of allowed range for column \"c0\""},
      {"first of a block", 8, {{7, 4, I(-1)}}, "Value -1 is out of allowed range"},
      {"middle of a block", 8, {{16, 5, D(20000.0)}}, "date is out of allowable range"},
      {"last of a block", 8, {{12, 7, null}}, "cannot have Null values"},
      {"last row", 7, {{13, 6, S("abcd")}}, "String length 4 exceeds"},
      {"bridge's check", 8, {{26, 5, S("z")}}, "Unknown element 'z'"},
      {"decimal too large", 8, {{23, 2, D(9999999.995)}}, "out of range"},
      {"first column of the row",
       8,
       {{17, 5, D(1.0)}, {2, 5, null}},
       "Column \"c2\" (type Int32) cannot have Null values"},
      {"earlier row of a later column",
       8,
       {{1, 6, I(40000)}, {24, 3, D(1e17)}},
       "is out of allowed range for column \"c24\""},
      {"not convertible",
       8,
       {{15, 3, S("x")}},
       "The value of parameter \"p15\" cannot be written as a literal of type Integer"},
  };
  for (const bool async : {false, true}) {
    for (const TCase& t : cases) {
      SCOPED_TRACE(std::string(t.Name) + (async ? " async" : ""));
      auto value = [&](size_t k, uint64_t r) -> const TValue& {
        for (const TBad& b : t.Bad)
          if (b.Kind == k && b.Row == r) return b.Value;
        return kinds[k].Values[r % kinds[k].Values.size()];
      };
      // The same table for both (its name is in the errors).
      const std::string table = UniqueName("typed");
      std::vector<std::string> errors;
      std::vector<std::vector<int32_t>> sends(2);
      std::vector<std::string> rows[2];
      for (int road = 0; road < 2; ++road) {
        Exec("CREATE TABLE " + table + " (" + columns + ") ENGINE = MergeTree ORDER BY n");
        std::unique_ptr<TQZCustomSqlCommand> c = fSession->CreateCommand(sctModify);
        auto& command = static_cast<TQZClickHouseCommand&>(*c);
        command.SetAsync(async);
        c->SetBatchSize(batch);
        c->PrepareSQL("INSERT INTO " + table + " VALUES (" + params + ")");
        c->OnBeforeSend = [&, road](int32_t rows) { sends[road].push_back(rows); };
        if (road == 0) {
          // Row by row; the caller stops at the first refused row.
          errors.push_back(ErrorChainOf([&] {
            for (uint64_t r = 0; r < t.Rows; ++r) {
              c->Params()[0].DataType = dtInteger;
              c->Params()[0].Value = Variant(static_cast<int64_t>(r));
              for (size_t k = 0; k < kinds.size(); ++k) {
                TQZSQLParam& p = c->Params()[static_cast<int32_t>(k) + 1];
                p.DataType = kinds[k].DataType;
                p.Value = variant(kinds[k].DataType, value(k, r));
              }
              c->Execute();
            }
          }));
        } else {
          // The same rows bound by type, in two calls that split a batch.
          std::vector<std::vector<int64_t>> ints(kinds.size() + 1);
          std::vector<std::vector<double>> reals(kinds.size() + 1);
          std::vector<std::vector<std::string_view>> texts(kinds.size() + 1);
          std::vector<std::vector<uint8_t>> nulls(kinds.size() + 1);
          std::vector<TQZClickHouseParamColumn> bound(kinds.size() + 1);
          for (uint64_t r = 0; r < t.Rows; ++r) ints[0].push_back(static_cast<int64_t>(r));
          bound[0].DataType = dtInteger;
          for (size_t k = 0; k < kinds.size(); ++k) {
            for (uint64_t r = 0; r < t.Rows; ++r) {
              const TValue& v = value(k, r);
              ints[k + 1].push_back(v.I);
              reals[k + 1].push_back(v.D);
              texts[k + 1].push_back(v.S);
              nulls[k + 1].push_back(v.Null ? 1 : 0);
            }
            bound[k + 1].DataType = kinds[k].DataType;
            bound[k + 1].Nulls = nulls[k + 1].data();
          }
          auto from = [&](uint64_t first) {
            std::vector<TQZClickHouseParamColumn> part = bound;
            for (size_t k = 0; k < part.size(); ++k) {
              part[k].Integers = ints[k].data() + first;
              part[k].Reals = k ? reals[k].data() + first : nullptr;
              part[k].Texts = k ? texts[k].data() + first : nullptr;
              part[k].Nulls = k ? nulls[k].data() + first : nullptr;
            }
            return part;
          };
          errors.push_back(ErrorChainOf([&] {
            const uint64_t split = std::min<uint64_t>(t.Rows, 3);
            command.ExecuteRows(from(0), split);
            command.ExecuteRows(from(split), t.Rows - split);
          }));
        }
        c->Flush();
        c.reset();
        rows[road] = Column(*fSession, "SELECT concat(" + text + ") FROM " + table + " ORDER BY n");
        Exec("DROP TABLE " + table);
      }
      EXPECT_EQ(errors[0], errors[1]);
      if (*t.Error) {
        EXPECT_NE(errors[0].find(t.Error), std::string::npos) << errors[0];
      } else if (t.Bad.empty()) {
        EXPECT_EQ(errors[0], kNoError);
      }
      EXPECT_EQ(sends[0], sends[1]);
      EXPECT_EQ(rows[0], rows[1]);
      uint64_t expected = t.Rows;
      for (const TBad& b : t.Bad) expected = std::min(expected, b.Row);
      if (!t.Bad.empty() && errors[0] == kNoError) expected = t.Rows;
      EXPECT_EQ(rows[0].size(), expected) << errors[0];
    }
  }
  // Rows bound by type need a parametrized INSERT and every parameter bound to values.
  const std::string table = UniqueName("typed");
  Exec("CREATE TABLE " + table + " (a Int32, b String) ENGINE = Memory");
  std::unique_ptr<TQZCustomSqlCommand> c = fSession->CreateCommand(sctModify);
  auto& command = static_cast<TQZClickHouseCommand&>(*c);
  const int64_t a[] = {1, 2};
  std::vector<TQZClickHouseParamColumn> bound(2);
  bound[0].DataType = dtInteger;
  bound[0].Integers = a;
  bound[1].DataType = dtString;
  c->PrepareSQL("ALTER TABLE " + table + " DELETE WHERE a = :a AND b = :b");
  EXPECT_NE(ErrorChainOf([&] {
              command.ExecuteRows(bound, 2);
            }).find("Rows bound by type go only to a parametrized INSERT"),
            std::string::npos);
  c->PrepareSQL("INSERT INTO " + table + " VALUES (:a, :b)");
  EXPECT_NE(ErrorChainOf([&] {
              command.ExecuteRows(bound, 2);
            }).find("Parameter \"b\" is bound to no values of a kind it takes"),
            std::string::npos);
  c->Flush();
  EXPECT_EQ(CountRows(*fSession, table), 0);
  c.reset();
  Exec("DROP TABLE " + table);
}

// Rows whose parameters are set one by one send, byte for byte, the blocks of the same rows
// bound by type: random tables of every column type an INSERT takes, with nulls, the values set
// in any kind that converts to them (a value of the column's own kind, another width, a text, a
// reference, Null or Empty), both compressions, batches sent in turn and asynchronously. The
// client's bytes of each road are taken on their way to the server.
TEST_F(ClickHouseTest, RowsSetOneByOneSendTheBlocksOfRowsBoundByType) {
  struct TKind {
    const char* Type;
    TQZDataType DataType;
  };
  const std::vector<TKind> kinds = {
      {"Int8", dtInteger},
      {"Int16", dtInteger},
      {"Int32", dtInteger},
      {"Int64", dtInteger},
      {"UInt8", dtInteger},
      {"UInt16", dtInteger},
      {"UInt32", dtInteger},
      {"UInt64", dtInteger},
      {"UInt8", dtBoolean},
      {"Float32", dtFloat},
      {"Float64", dtFloat},
      {"Float64", dtInteger},
      {"String", dtString},
      {"FixedString(4)", dtString},
      {"LowCardinality(String)", dtString},
      {"DateTime", dtDateTime},
      {"Date", dtDateTime},
      {"Enum8('a' = 1, 'b' = -2)", dtString},
      {"Enum16('x' = 300, 'y' = 2)", dtString},
      {"UUID", dtString},
      {"Decimal(9, 2)", dtFloat},
      {"Decimal(18, 4)", dtFloat},
      {"Decimal(9, 0)", dtInteger},
      {"Nullable(Int32)", dtInteger},
      {"Nullable(UInt64)", dtInteger},
      {"Nullable(Float64)", dtFloat},
      {"Nullable(String)", dtString},
      {"Nullable(FixedString(4))", dtString},
      {"LowCardinality(Nullable(String))", dtString},
      {"Nullable(DateTime)", dtDateTime},
      {"Nullable(Date)", dtDateTime},
      {"Nullable(Enum8('a' = 1, 'b' = -2))", dtString},
      {"Nullable(UUID)", dtString},
      {"Nullable(Decimal(18, 4))", dtFloat},
  };
  // TAVRELO_CLICKHOUSE_SEED runs the tables of a seed a failure names again.
  const char* given = std::getenv("TAVRELO_CLICKHOUSE_SEED");
  const uint64_t seed = given ? std::strtoull(given, nullptr, 10) : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  auto below = [&](uint64_t n) {
    return std::uniform_int_distribution<uint64_t>(0, n - 1)(random);
  };
  auto between = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(random);
  };
  struct TValue {
    bool Null = false;
    int64_t I = 0;
    double D = 0;
    std::string S;
  };
  // A value of a column, its limits more often than the rest.
  auto draw = [&](const std::string& type) {
    TValue v;
    const bool nullable = type.find("Nullable") != std::string::npos;
    if (nullable && below(4) == 0) {
      v.Null = true;
      return v;
    }
    auto integer = [&](int64_t lo, int64_t hi) {
      const uint64_t pick = below(6);
      return pick == 0 ? lo : pick == 1 ? hi : between(lo, hi);
    };
    auto text = [&](size_t longest) {
      static const char* const pieces[] = {"a", "Z", "'", "\\", "\t", "\xc3\xbc", "0", " "};
      std::string t;
      for (size_t n = below(longest + 1); t.size() < n;) {
        const std::string piece = pieces[below(std::size(pieces))];
        if (t.size() + piece.size() > longest) break;
        t += piece;
      }
      return t;
    };
    if (type.find("Enum8") != std::string::npos) {
      v.S = below(2) ? "a" : "b";
    } else if (type.find("Enum16") != std::string::npos) {
      v.S = below(2) ? "x" : "y";
    } else if (type.find("UUID") != std::string::npos) {
      char g[40];
      std::snprintf(g, sizeof g, "{%08X-%04X-%04X-%04X-%012llX}",
                    static_cast<unsigned>(below(1ULL << 32)), static_cast<unsigned>(below(65536)),
                    static_cast<unsigned>(below(65536)), static_cast<unsigned>(below(65536)),
                    static_cast<unsigned long long>(below(1ULL << 48)));
      v.S = g;
    } else if (type.find("FixedString") != std::string::npos) {
      v.S = text(4);
    } else if (type.find("String") != std::string::npos) {
      v.S = text(12);
    } else if (type.find("Decimal(9, 2)") != std::string::npos) {
      v.D = static_cast<double>(integer(-9999999, 9999999)) / 100.0;
    } else if (type.find("Decimal(18, 4)") != std::string::npos) {
      v.D = static_cast<double>(integer(-999999999999, 999999999999)) / 10000.0;
    } else if (type.find("Decimal(9, 0)") != std::string::npos) {
      v.I = integer(-999999999, 999999999);
    } else if (type.find("DateTime") != std::string::npos) {
      v.D = 25569.0 + static_cast<double>(integer(0, 4294967295)) / 86400.0;
    } else if (type.find("Date") != std::string::npos) {
      v.D = 25569.0 + static_cast<double>(integer(0, 49000)) + static_cast<double>(below(4)) / 4;
    } else if (type.find("Float32") != std::string::npos) {
      v.D = static_cast<double>(between(-1000000, 1000000)) / 64.0;
    } else if (type.find("Float64") != std::string::npos) {
      const double specials[] = {-0.0, 1e300, -2.5e-300, 0.1, 9007199254740993.0};
      v.D = below(3) == 0 ? specials[below(std::size(specials))]
                          : static_cast<double>(between(-1000000000, 1000000000)) / 1000.0;
      v.I = between(-(int64_t{1} << 53), int64_t{1} << 53);
    } else if (type.find("UInt8") != std::string::npos) {
      v.I = integer(0, 255);
    } else if (type.find("UInt16") != std::string::npos) {
      v.I = integer(0, 65535);
    } else if (type.find("UInt32") != std::string::npos) {
      v.I = integer(0, 4294967295LL);
    } else if (type.find("UInt64") != std::string::npos) {
      v.I = integer(0, INT64_MAX);
    } else if (type.find("Int8") != std::string::npos) {
      v.I = integer(-128, 127);
    } else if (type.find("Int16") != std::string::npos) {
      v.I = integer(-32768, 32767);
    } else if (type.find("Int32") != std::string::npos) {
      v.I = integer(INT32_MIN, INT32_MAX);
    } else {
      v.I = integer(INT64_MIN, INT64_MAX);
    }
    return v;
  };
  // The parameter's value set in a kind drawn from those that convert to the value; references
  // point into held (one Variant per column).
  auto variant = [&](TQZDataType type, const TValue& v, Variant& held) {
    const uint64_t pick = below(5);
    Variant exact;
    if (v.Null) {
      exact = pick % 2 ? Variant::Null() : Variant();
    } else {
      switch (type) {
        case dtInteger:
          exact = Variant(v.I);
          if (pick == 1 && v.I >= INT32_MIN && v.I <= INT32_MAX)
            return Variant(static_cast<int32_t>(v.I));
          if (pick == 2) return Variant(std::to_string(v.I));
          if (pick == 3 && v.I > -(int64_t{1} << 53) && v.I < (int64_t{1} << 53))
            return Variant(static_cast<double>(v.I));
          break;
        case dtBoolean:
          exact = Variant(v.I != 0);
          break;
        case dtFloat:
          exact = Variant(v.D);
          if (pick == 1 && v.D == std::trunc(v.D) && std::fabs(v.D) < 1e15 && !std::signbit(v.D))
            return Variant(static_cast<int64_t>(v.D));
          break;
        case dtDateTime:
          exact = Variant::Date(v.D);
          if (pick == 1) return Variant(v.D);
          break;
        default:
          exact = Variant(v.S);
          if (pick == 1) return Variant::String(v.S, varUString);
      }
    }
    if (pick == 4) {
      held = exact;
      return Variant::ByRef(&held);
    }
    return exact;
  };
  for (const TQZClickHouseCompressionMethod method : {ccmNone, ccmLZ4}) {
    for (const bool async : {false, true}) {
      SCOPED_TRACE(std::string(method == ccmLZ4 ? "LZ4" : "none") + (async ? ", async" : ""));
      // A table of every kind, in an order of its own.
      std::vector<size_t> chosen(kinds.size());
      for (size_t k = 0; k < kinds.size(); ++k) chosen[k] = k;
      std::shuffle(chosen.begin(), chosen.end(), random);
      const int32_t batch = static_cast<int32_t>(1 + below(16));
      // Now and then enough rows for every block of the asynchronous round to be used again.
      const uint64_t rows =
          below(2) ? 1 + below(60)
                   : 4 * static_cast<uint64_t>(batch) + below(static_cast<uint64_t>(batch));
      std::string columns, params;
      for (size_t i = 0; i < chosen.size(); ++i) {
        columns += (i ? ", c" : "c") + std::to_string(i) + " " + kinds[chosen[i]].Type;
        params += (i ? ", :p" : ":p") + std::to_string(i);
      }
      std::vector<std::vector<TValue>> values(chosen.size());
      for (size_t i = 0; i < chosen.size(); ++i)
        for (uint64_t r = 0; r < rows; ++r) values[i].push_back(draw(kinds[chosen[i]].Type));
      // A text too long to be held among the held ones of its column.
      for (size_t i = 0; i < chosen.size(); ++i) {
        if (std::string_view(kinds[chosen[i]].Type) != "String") continue;
        TValue& v = values[i][below(rows)];
        v.Null = false;
        v.S = std::string((size_t{1} << 20) + 1 + below(64), 'L') + v.S;
        break;
      }
      const std::string table = UniqueName("roads");
      std::vector<std::string> sent[2];
      for (int road = 0; road < 2; ++road) {
        Exec("CREATE TABLE " + table + " (" + columns + ") ENGINE = MergeTree ORDER BY tuple()");
        chbridge::testing::TRelay relay(fServer->Port);
        std::vector<Variant> held(chosen.size());
        {
          auto db = MakeDatabase(*fServer, method);
          db->SetDatabasePath(fServer->Host + ":" + std::to_string(relay.Port()));
          TQZDatabaseSession* s = db->GetSession();
          std::unique_ptr<TQZCustomSqlCommand> c = s->CreateCommand(sctModify);
          auto& command = static_cast<TQZClickHouseCommand&>(*c);
          command.SetAsync(async);
          c->SetBatchSize(batch);
          c->PrepareSQL("INSERT INTO " + table + " VALUES (" + params + ")");
          for (size_t i = 0; i < chosen.size(); ++i)
            c->Params()[static_cast<int32_t>(i)].DataType = kinds[chosen[i]].DataType;
          if (road == 0) {
            for (uint64_t r = 0; r < rows; ++r) {
              for (size_t i = 0; i < chosen.size(); ++i)
                c->Params()[static_cast<int32_t>(i)].Value =
                    variant(kinds[chosen[i]].DataType, values[i][r], held[i]);
              c->Execute();
            }
          } else {
            std::vector<std::vector<int64_t>> ints(chosen.size());
            std::vector<std::vector<double>> reals(chosen.size());
            std::vector<std::vector<std::string_view>> texts(chosen.size());
            std::vector<std::vector<uint8_t>> nulls(chosen.size());
            std::vector<TQZClickHouseParamColumn> bound(chosen.size());
            for (size_t i = 0; i < chosen.size(); ++i) {
              for (const TValue& v : values[i]) {
                ints[i].push_back(v.I);
                reals[i].push_back(v.D);
                texts[i].push_back(v.S);
                nulls[i].push_back(v.Null ? 1 : 0);
              }
              bound[i] = {kinds[chosen[i]].DataType, ints[i].data(), reals[i].data(),
                          texts[i].data(), nulls[i].data()};
            }
            command.ExecuteRows(bound, rows);
          }
          c->Flush();
          c.reset();
          db->ReleaseSession(s);
        }
        sent[road] = relay.ClientBytes();
        EXPECT_EQ(CountRows(*fSession, table), static_cast<int64_t>(rows));
        Exec("DROP TABLE " + table);
      }
      ExpectSameBytes(sent[0], sent[1]);
    }
  }
}

// A result read a block at a time, a column per call, reads what the cell loop reads: every
// getter over columns of many types with nulls, in blocks of a few rows.
TEST_F(ClickHouseTest, ResultsReadABlockAtATimeAsCellByCell) {
  const std::string table = UniqueName("blocks");
  Exec("CREATE TABLE " + table +
       " (i Int32, n Nullable(Int64), u UInt64, f Float64, nf Nullable(Float32), s String, "
       "ns Nullable(String), t DateTime, nd Nullable(Date), d Decimal(9, 2), e Enum8('a' = 1, "
       "'b' = 2), fs FixedString(3), id UUID, lc LowCardinality(String)) ENGINE = MergeTree "
       "ORDER BY tuple()");
  Exec("INSERT INTO " + table +
       " SELECT toInt32(number * 7919 % 2001) - 1000, if(number % 3 = 0, NULL, number * "
       "1000003), number * 12345678901, number / 8 - 3, if(number % 4 = 1, NULL, number / 3), "
       "substring('xxxx', 1, number % 5), if(number % 2 = 0, NULL, toString(number)), "
       "toDateTime(1600000000 "
       "+ number * 3601), if(number % 5 = 2, NULL, toDate(17000 + number)), toDecimal32(number / "
       "4 - 5, 2), if(number % 2 = 0, 'a', 'b'), toFixedString(substring('abc', 1, number % 4), "
       "3), generateUUIDv4(), toString(number % 3) FROM numbers(100)");
  const int32_t columns = 14;
  std::unique_ptr<TQZCustomSqlCommand> c = fSession->CreateCommand(sctSelect);
  auto& command = static_cast<TQZClickHouseCommand&>(*c);
  c->SetParamCheck(false);
  c->PrepareSQL("SELECT * FROM " + table + " ORDER BY i, u SETTINGS max_block_size = 7");
  // Each cell as a text: "null", or the value the getter gave.
  auto read = [&](auto cell, auto block) {
    std::vector<std::string> byCell, byBlock;
    c->Execute();
    for (; !c->Eof(); c->Next())
      for (int32_t k = 0; k < columns; ++k) byCell.push_back(cell(k));
    c->Execute();
    uint64_t blocks = 0;
    for (bool more = command.BlockRows() > 0; more; more = command.NextBlock(), ++blocks) {
      const uint64_t rows = command.BlockRows();
      std::vector<std::vector<std::string>> texts(columns);
      for (int32_t k = 0; k < columns; ++k) texts[static_cast<size_t>(k)] = block(k, rows);
      for (uint64_t r = 0; r < rows; ++r)
        for (int32_t k = 0; k < columns; ++k) byBlock.push_back(texts[static_cast<size_t>(k)][r]);
    }
    EXPECT_EQ(command.BlockRows(), 0u);
    EXPECT_GT(blocks, 10u);
    ASSERT_EQ(byCell.size(), 100u * columns);
    ASSERT_EQ(byBlock.size(), byCell.size());
    for (size_t i = 0; i < byCell.size(); ++i)
      EXPECT_EQ(byBlock[i], byCell[i]) << "row " << i / columns << ", column " << i % columns;
  };
  auto texts = [](const auto& values, const std::vector<uint8_t>& nulls) {
    std::vector<std::string> out;
    for (size_t r = 0; r < nulls.size(); ++r) {
      std::ostringstream text;
      text << std::setprecision(17) << values[r];
      using T = std::decay_t<decltype(values[r])>;
      out.push_back(!nulls[r] ? text.str() : values[r] == T{} ? "null" : "null with a value");
    }
    return out;
  };
  auto number = [](auto v, bool ok) {
    std::ostringstream text;
    text << std::setprecision(17) << v;
    return ok ? text.str() : std::string("null");
  };
  // A numeric getter, cell by cell and a block at a time.
  auto numbers = [&](auto zero, auto cellGetter, auto blockGetter) {
    using T = decltype(zero);
    read(
        [&](int32_t k) {
          T v = 0;
          const bool ok = ((*c).*cellGetter)(k, v);
          return number(v, ok);
        },
        [&](int32_t k, uint64_t rows) {
          std::vector<T> v(rows, 5);
          std::vector<uint8_t> n(rows, 2);
          (command.*blockGetter)(k, v.data(), n.data());
          return texts(v, n);
        });
  };
  SCOPED_TRACE("integers");
  numbers(int64_t{0}, &TQZCustomSqlCommand::GetValueAsInteger, &TQZClickHouseCommand::GetIntegers);
  SCOPED_TRACE("reals");
  numbers(0.0, &TQZCustomSqlCommand::GetValueAsFloat, &TQZClickHouseCommand::GetFloats);
  SCOPED_TRACE("date-times");
  numbers(0.0, &TQZCustomSqlCommand::GetValueAsDateTime, &TQZClickHouseCommand::GetDateTimes);
  SCOPED_TRACE("texts");
  read(
      [&](int32_t k) {
        std::string v;
        const bool ok = c->GetValueAsString(k, v);
        return ok ? "'" + v + "'" : std::string("null");
      },
      [&](int32_t k, uint64_t rows) {
        std::vector<std::string> v(rows, "stale");
        std::vector<uint8_t> n(rows, 2);
        command.GetStrings(k, v.data(), n.data());
        std::vector<std::string> out;
        for (uint64_t r = 0; r < rows; ++r)
          out.push_back(!n[r] ? "'" + v[r] + "'" : v[r].empty() ? "null" : "null with a value");
        return out;
      });
  c.reset();
  Exec("DROP TABLE " + table);
}

// Every fixed-width type (and a LowCardinality one), plain and Nullable, each value of a
// column its type's least, greatest, zero or a hashed one in turn, every third row null; the
// numbers of n, the row's number, in blocks of 333 rows. With sixtyFourFirst the 64-bit integer
// columns come first (the first columns of a block have a road of their own).
std::string FixedWidthTypesQuery(bool sixtyFourFirst = false) {
  struct TType {
    const char* Wrap;  // of %s
    std::vector<const char*> Edges;
    const char* Hashed;
  };
  const TType types[] = {
      {"toInt8(%s)", {"128", "127", "0"}, "intHash64(n)"},
      {"toInt16(%s)", {"32768", "32767", "0"}, "intHash64(n)"},
      {"toInt32(%s)", {"2147483648", "2147483647", "0"}, "intHash64(n)"},
      {"toInt64(%s)", {"9223372036854775808", "9223372036854775807", "0"}, "intHash64(n)"},
      {"toUInt8(%s)", {"255", "0"}, "intHash64(n)"},
      {"toUInt16(%s)", {"65535", "0"}, "intHash64(n)"},
      {"toUInt32(%s)", {"4294967295", "0"}, "intHash64(n)"},
      {"toUInt64(%s)", {"18446744073709551615", "0"}, "intHash64(n)"},
      {"toFloat32(%s)",
       {"-inf", "nan", "1e-45", "-0.", "3.4028234e38"},
       "toInt32(intHash64(n)) / 1024"},
      {"toFloat64(%s)",
       {"inf", "nan", "2.2250738585072014e-308 / 4", "-0.", "-1.7976931348623157e308"},
       "toInt64(intHash64(n)) / 3."},
      {"toDate('1970-01-01') + toUInt16(%s)", {"0", "65535"}, "intHash64(n)"},
      {"toDateTime(toUInt32(%s), 'UTC')", {"0", "4294967295"}, "intHash64(n)"},
      {"toDecimal32(%s, 0)",
       {"-999999999", "999999999", "0"},
       "toInt32(intHash64(n)) % 1000000000"},
      {"toDecimal64(%s, 0)",
       {"-999999999999999999", "999999999999999999", "0"},
       "toInt64(intHash64(n)) % 1000000000000000000"},
      {"CAST(toUInt32(%s) AS LowCardinality(UInt32))", {"4294967295", "0"}, "intHash64(n) % 50"},
  };
  const auto wrap = [](const std::string& form, const std::string& argument) {
    const size_t at = form.find("%s");
    return form.substr(0, at) + argument + form.substr(at + 2);
  };
  std::vector<const TType*> order;
  for (const TType& t : types) order.push_back(&t);
  if (sixtyFourFirst) {
    std::stable_partition(order.begin(), order.end(), [](const TType* t) {
      return std::string_view(t->Wrap).find("Int64(") != std::string_view::npos;
    });
  }
  std::string columns;
  int column = 0;
  for (const TType* type : order) {
    const TType& t = *type;
    const std::string k = std::to_string(t.Edges.size() + 1);
    std::string value = "multiIf(";
    for (size_t e = 0; e < t.Edges.size(); ++e)
      value += "n % " + k + " = " + std::to_string(e) + ", " + wrap(t.Wrap, t.Edges[e]) + ", ";
    value += wrap(t.Wrap, t.Hashed) + ")";
    columns += (column ? ", " : "") + value + " AS c" + std::to_string(column) +
               ", if(n % 3 = 1, NULL, " + value + ") AS c" + std::to_string(column + 1);
    column += 2;
  }
  return "SELECT " + columns +
         " FROM (SELECT number AS n FROM system.numbers LIMIT 1500) SETTINGS max_block_size = 333";
}

// Every cell of the result through every getter (CellDigest), then each block's columns
// through the block getters, as one text.
std::string ReadEveryWay(TQZDatabaseSession& session, const std::string& sql) {
  std::unique_ptr<TQZCustomSqlCommand> c = session.CreateCommand(sctSelect);
  auto& command = static_cast<TQZClickHouseCommand&>(*c);
  c->SetParamCheck(false);
  c->PrepareSQL(sql);
  c->Execute();
  std::string out;
  const int32_t columns = static_cast<int32_t>(command.ResultColumns().size());
  uint64_t rows = 0;
  for (; !c->Eof(); c->Next(), ++rows)
    for (int32_t k = 0; k < columns; ++k) out += CellDigest(*c, k) + "\n";
  EXPECT_EQ(rows, 1500u);
  c->Execute();
  char buffer[64];
  for (bool more = command.BlockRows() > 0; more; more = command.NextBlock()) {
    const uint64_t n = command.BlockRows();
    for (int32_t k = 0; k < columns; ++k) {
      std::vector<int64_t> integers(n, 5);
      std::vector<double> reals(n, 5), times(n, 5);
      std::vector<uint8_t> a(n, 2), b(n, 2), d(n, 2);
      command.GetIntegers(k, integers.data(), a.data());
      command.GetFloats(k, reals.data(), b.data());
      command.GetDateTimes(k, times.data(), d.data());
      for (uint64_t r = 0; r < n; ++r) {
        std::snprintf(buffer, sizeof buffer, "%.17g|%.17g", reals[r], times[r]);
        out += std::to_string(integers[r]) + "|" + buffer + "|" + std::to_string(a[r]) +
               std::to_string(b[r]) + std::to_string(d[r]) + "\n";
      }
    }
  }
  return out;
}

// Stand-ins: ClickHouseColumnGetValues answering values of no width, so that the connector
// reads every column through its reader; the number readers' creation counting the columns of
// plain (not LowCardinality) values asked for.
decltype(chapi::ClickHouseColumnGetValues)::TFunction gGetValues = nullptr;
EnumClickHouseErrorCode NoWidthValues(ClickHouseColumn, const void** values, uint64_t* width,
                                      uint64_t* count) {
  *values = nullptr;
  *width = *count = 0;
  return ClickHouseSuccess;
}
std::atomic<int> gPlainColumnReaders{0};
template <auto& Cell, class Reader>
struct TCountedReaderCreate {
  static inline decltype(Cell.Exchange(nullptr)) Next = nullptr;
  static EnumClickHouseErrorCode Create(Reader* reader, ClickHouseColumnReaderContext* context,
                                        ClickHouseColumn column) {
    StructClickHouseTypeInfo type{};
    if (chapi::ClickHouseColumnGetTypeInfo(column, &type) == ClickHouseSuccess &&
        !type.LowCardinality)
      ++gPlainColumnReaders;
    return Next(reader, context, column);
  }
};
using TCountedInt =
    TCountedReaderCreate<chapi::ClickHouseColumnIntReaderCreate, ClickHouseColumnIntReader>;
using TCountedUInt =
    TCountedReaderCreate<chapi::ClickHouseColumnUIntReaderCreate, ClickHouseColumnUIntReader>;
using TCountedDouble =
    TCountedReaderCreate<chapi::ClickHouseColumnDoubleReaderCreate, ClickHouseColumnDoubleReader>;
using TCountedDateTime = TCountedReaderCreate<chapi::ClickHouseColumnDateTimeReaderCreate,
                                              ClickHouseColumnDateTimeReader>;

// The cells stood in for bound first (a cell's first call would overwrite its stand-in): a
// column of each reader family's type read once.
void BindReaderCells() {
  for (const char* type : {"Int64", "UInt64", "Float64", "DateTime"}) {
    const StructClickHouseTypeInfo info = ParseClickHouseTypeName(type);
    ClickHouseColumn c = nullptr;
    ASSERT_EQ(chapi::ClickHouseColumnCreate(&c, &info), ClickHouseSuccess);
    ClickHouseColumnReaderContext context = nullptr;
    const std::string_view t = type;
    if (t == "Int64") {
      ClickHouseColumnIntReader r = nullptr;
      EXPECT_EQ(chapi::ClickHouseColumnIntReaderCreate(&r, &context, c), ClickHouseSuccess);
    } else if (t == "UInt64") {
      ClickHouseColumnUIntReader r = nullptr;
      EXPECT_EQ(chapi::ClickHouseColumnUIntReaderCreate(&r, &context, c), ClickHouseSuccess);
    } else if (t == "Float64") {
      ClickHouseColumnDoubleReader r = nullptr;
      EXPECT_EQ(chapi::ClickHouseColumnDoubleReaderCreate(&r, &context, c), ClickHouseSuccess);
    } else {
      ClickHouseColumnDateTimeReader r = nullptr;
      EXPECT_EQ(chapi::ClickHouseColumnDateTimeReaderCreate(&r, &context, c), ClickHouseSuccess);
    }
    chapi::ClickHouseColumnReaderContextFree(&context);
    const void* values = nullptr;
    const uint8_t* nulls = nullptr;
    uint64_t width = 0, count = 0;
    EXPECT_EQ(chapi::ClickHouseColumnGetValues(c, &values, &width, &count), ClickHouseSuccess);
    EXPECT_EQ(chapi::ClickHouseColumnGetNullMap(c, &nulls, &count), ClickHouseSuccess);
    chapi::ClickHouseColumnFree(&c);
  }
}

// A number, date or date-time column read straight from the block's values reads as through its
// column reader: every getter of every cell and the block getters, both compressions; on that
// road no number reader is made for a column of plain values (a LowCardinality one still takes
// its reader).
TEST_F(ClickHouseTest, ColumnsReadFromTheirValuesReadAsThroughTheirReaders) {
  ASSERT_TRUE(ClickHouseColumnValuesExported());
  BindReaderCells();
  if (HasFatalFailure()) return;
  // Both compressions, with the columns in the types' order and with the 64-bit integers first.
  for (int round = 0; round < 4; ++round) {
    const TQZClickHouseCompressionMethod compression = round % 2 ? ccmLZ4 : ccmNone;
    const bool sixtyFourFirst = round >= 2;
    SCOPED_TRACE(compression);
    SCOPED_TRACE(sixtyFourFirst ? "64-bit integers first" : "the types in order");
    const std::string sql = FixedWidthTypesQuery(sixtyFourFirst);
    auto db = MakeDatabase(*fServer, compression);
    TQZDatabaseSession* session = db->GetSession();
    TCountedInt::Next = chapi::ClickHouseColumnIntReaderCreate.Exchange(&TCountedInt::Create);
    TCountedUInt::Next = chapi::ClickHouseColumnUIntReaderCreate.Exchange(&TCountedUInt::Create);
    TCountedDouble::Next =
        chapi::ClickHouseColumnDoubleReaderCreate.Exchange(&TCountedDouble::Create);
    TCountedDateTime::Next =
        chapi::ClickHouseColumnDateTimeReaderCreate.Exchange(&TCountedDateTime::Create);
    gPlainColumnReaders = 0;
    const std::string straight = ReadEveryWay(*session, sql);
    const int straightReaders = gPlainColumnReaders.exchange(0);
    gGetValues = chapi::ClickHouseColumnGetValues.Exchange(&NoWidthValues);
    const std::string throughReaders = ReadEveryWay(*session, sql);
    const int readers = gPlainColumnReaders.exchange(0);
    chapi::ClickHouseColumnGetValues.Exchange(gGetValues);
    chapi::ClickHouseColumnIntReaderCreate.Exchange(TCountedInt::Next);
    chapi::ClickHouseColumnUIntReaderCreate.Exchange(TCountedUInt::Next);
    chapi::ClickHouseColumnDoubleReaderCreate.Exchange(TCountedDouble::Next);
    chapi::ClickHouseColumnDateTimeReaderCreate.Exchange(TCountedDateTime::Next);
    EXPECT_EQ(straightReaders, 0);
    EXPECT_GE(readers, 2 * 28 * 5) << "28 columns of plain values, at least 5 blocks, twice";
    EXPECT_GT(straight.size(), 1500u * 30 * 20);
    ASSERT_EQ(straight.size(), throughReaders.size());
    // The first line that differs, if any.
    const size_t at = static_cast<size_t>(
        std::mismatch(straight.begin(), straight.end(), throughReaders.begin()).first -
        straight.begin());
    const size_t from = at == straight.size() ? at : straight.rfind('\n', at) + 1;
    EXPECT_EQ(at, straight.size())
        << "line " << std::count(straight.begin(), straight.begin() + from, '\n') << ": "
        << straight.substr(from, straight.find('\n', from) - from) << " / "
        << throughReaders.substr(from, throughReaders.find('\n', from) - from);
    db->ReleaseSession(session);
  }
}

// A bridge library from before ClickHouseColumnGetValues and ClickHouseColumnGetNullMap: the
// connector reads the same result through the column readers, every getter the same as with
// the library that has them (in a child of its own: the library is bound once per process).
TEST(ClickHouseBindingDeathTest, ALibraryWithoutTheColumnValuesReadsThroughTheReaders) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static constexpr const char* kExpected = "TAVRELO_TEST_LACKING_VALUES_DIGEST";
  // The parent reads the result with the whole library first (the child is bound to the other).
  if (!std::getenv("TAVRELO_TEST_LACKING_VALUES_SERVER") && !chapi::ClickHouseLibrary.Loaded())
    SetClickHouseLibraryPath(CHBRIDGE_LIBRARY);
  const TChildServer given = ServerForChild("TAVRELO_TEST_LACKING_VALUES_SERVER");
  if (!given.Found) GTEST_SKIP() << given.Reason;
  const TTestServer& server = given.Server;
  if (!given.Child) {
    auto db = MakeDatabase(server, ccmLZ4);
    TQZDatabaseSession* session = db->GetSession();
    const std::string expected = ReadEveryWay(*session, FixedWidthTypesQuery());
    db->ReleaseSession(session);
    setenv(kExpected, std::to_string(std::hash<std::string>{}(expected)).c_str(), 1);
  }
  EXPECT_EXIT(
      {
        SetClickHouseLibraryPath(CHBRIDGE_LACKING_VALUES);
        auto db = MakeDatabase(server, ccmLZ4);
        TQZDatabaseSession* session = db->GetSession();
        const std::string read = ReadEveryWay(*session, FixedWidthTypesQuery());
        const bool lacking = !ClickHouseColumnValuesExported();
        const char* expected = std::getenv(kExpected);
        const bool same = expected && std::to_string(std::hash<std::string>{}(read)) == expected;
        db->ReleaseSession(session);
        // The exit code tells which held not: 1 the library had the exports, 2 the cells.
        std::_Exit((lacking ? 0 : 1) | (same ? 0 : 2));
      },
      ::testing::ExitedWithCode(0), "");
}

// Whether a query whose text holds marker still runs on the server.
bool QueryRuns(TQZDatabaseSession& s, const std::string& marker) {
  return Column(s, "SELECT count() FROM system.processes WHERE query LIKE '%" + marker +
                       "%' AND query NOT LIKE '%system.processes%'")
             .at(0) != "0";
}

// Waits (2 s at most) until no query whose text holds marker runs on the server.
bool QueryGone(TQZDatabaseSession& s, const std::string& marker) {
  for (int i = 0; i < 40; ++i) {
    if (!QueryRuns(s, marker)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(ClickHouseTest, ClosingMidResultStopsTheQuery) {
  for (TQZClickHouseCompressionMethod compression : {ccmNone, ccmLZ4}) {
    SCOPED_TRACE(compression);
    auto db = MakeDatabase(*fServer, compression);
    TQZDatabaseSession* session = db->GetSession();
    const std::string marker = UniqueName("closed");
    std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
    c->PrepareSQL("SELECT number AS " + marker +
                  " FROM system.numbers LIMIT 1000000000 SETTINGS max_block_size = 1000");
    c->Execute();
    for (int i = 0; i < 2500 && !c->Eof(); ++i) c->Next();
    int64_t n = 0;
    ASSERT_TRUE(c->GetValueAsInteger(0, n));
    EXPECT_EQ(n, 2500);
    EXPECT_TRUE(QueryRuns(*fSession, marker));
    // A query stopped by closing ends without a failure, and leaves the server's process list.
    EXPECT_EQ(testing::ErrorOf([&] { c->Close(); }), kNoError);
    EXPECT_TRUE(c->Eof());
    EXPECT_TRUE(QueryGone(*fSession, marker));
    EXPECT_EQ(Column(*session, "SELECT 7"), std::vector<std::string>{"7"});
    c.reset();
    db->ReleaseSession(session);
  }
}

// A query that failed on the server while its result was open: closing the result raises the
// failure (the result's release done first), as reading on would have.
TEST_F(ClickHouseTest, ClosingAResultRaisesTheFailureOfItsQuery) {
  for (TQZClickHouseCompressionMethod compression : {ccmNone, ccmLZ4}) {
    SCOPED_TRACE(compression);
    auto db = MakeDatabase(*fServer, compression);
    TQZDatabaseSession* session = db->GetSession();
    const std::string marker = UniqueName("failing");
    std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
    c->SetParamCheck(false);
    // One thread: the first block (rows 0 to 999) goes out before the second fails.
    c->PrepareSQL("SELECT number AS " + marker +
                  ", throwIf(number = 1500) FROM numbers(100000) SETTINGS max_block_size = "
                  "1000, max_threads = 1");
    c->Execute();
    int64_t n = -1;
    ASSERT_TRUE(c->GetValueAsInteger(0, n));
    EXPECT_EQ(n, 0);
    // The server has failed the query once it has left the process list.
    ASSERT_TRUE(QueryGone(*fSession, marker));
    const std::string error = testing::ErrorOf([&] { c->Close(); });
    EXPECT_EQ(error.rfind("ClickHouse error: ", 0), 0u) << error;
    EXPECT_NE(error.find("throwIf"), std::string::npos) << error;
    EXPECT_TRUE(c->Eof());
    EXPECT_EQ(testing::ErrorOf([&] { c->Close(); }), kNoError);
    // Opened again after the failure raised by its close, the command reads afresh.
    c->PrepareSQL("SELECT 8");
    c->Execute();
    ASSERT_TRUE(c->GetValueAsInteger(0, n));
    EXPECT_EQ(n, 8);
    c.reset();
    db->ReleaseSession(session);
  }
}

// The caller's progress process is stepped to the rows read by each progress record; its
// cancel stops the query, whose execution ends as a result read to its end, and the query
// leaves the server's process list.
// The positions a recording session was stepped to, in order.
std::vector<int64_t> StepPositions(const testing::TStepRecordingSession& s) {
  std::vector<int64_t> at;
  for (size_t i = 0; i < s.Steps.size(); ++i) at.push_back(s.Done[i] + s.Steps[i]);
  return at;
}

TEST_F(ClickHouseTest, ProgressAndCancel) {
  // Through the layer's command, as a caller that knows no connector gives it.
  std::unique_ptr<TQZCustomSqlCommand> c = fSession->CreateCommand(sctSelect);
  Owned<TQZProgressTracker> tracker = NewOwned<TQZProgressTracker>();
  Ref<testing::TStepRecordingSession> progress = testing::RecordingSession(tracker.get(), "Query");
  ASSERT_TRUE(progress);
  progress->CancelAtStep = 3;
  c->SetProgressProcess(progress.get());
  c->PrepareSQL("SELECT count() FROM numbers(100000000000) SETTINGS max_block_size = 65536");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(testing::ErrorOf([&] { c->Execute(); }), kNoError);
  EXPECT_EQ(progress->Steps.size(), 3u);
  EXPECT_GT(progress->Stepped, 0);
  // The rows read, as the records add them up: forward only; numbers() sends no total.
  const std::vector<int64_t> at = StepPositions(*progress);
  EXPECT_EQ(std::adjacent_find(at.begin(), at.end(), std::greater_equal<>()), at.end())
      << ::testing::PrintToString(at);
  EXPECT_EQ(at.back(), progress->Stepped);
  EXPECT_EQ(progress->Totals, std::vector<int64_t>{});
  EXPECT_TRUE(c->Eof());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(QueryGone(*fSession, "numbers(100000000000)"));
  // Without a process, a cancel from another thread ends the execution as a cancellation.
  c->SetProgressProcess(nullptr);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c->Cancel();
  });
  EXPECT_THROW(c->Execute(), EAbort);
  canceller.join();
  EXPECT_EQ(progress->Steps.size(), 3u);
}

// The numbers of each progress record reach the caller's process: the rows read step it
// forward to the count the server reports, never back, and the total rows to read start it
// with the server's total (a MergeTree table's rows; numbers() sends none). Five blocks a
// tenth of a second apart give the server time for several records.
TEST_F(ClickHouseTest, ProgressRecordsStepTheRowsReadUpToTheServersTotal) {
  const std::string table = UniqueName("progress");
  Exec("CREATE TABLE " + table + " (x UInt64) ENGINE = MergeTree ORDER BY tuple()");
  Exec("INSERT INTO " + table + " SELECT number FROM numbers(327680)");
  const std::string slow = " WHERE NOT ignore(sleep(0.1)) SETTINGS max_block_size = 65536";
  const struct {
    std::string Sql;
    std::vector<int64_t> Totals;
  } cases[] = {
      {"SELECT count() FROM numbers(327680)" + slow, {}},
      {"SELECT count() FROM " + table + slow, {327680}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    std::unique_ptr<TQZCustomSqlCommand> command = fSession->CreateCommand(sctSelect);
    Owned<TQZProgressTracker> tracker = NewOwned<TQZProgressTracker>();
    Ref<testing::TStepRecordingSession> progress =
        testing::RecordingSession(tracker.get(), "Query");
    ASSERT_TRUE(progress);
    command->SetProgressProcess(progress.get());
    command->PrepareSQL(c.Sql);
    command->Execute();
    int64_t count = 0;
    ASSERT_TRUE(command->GetValueAsInteger(0, count));
    EXPECT_EQ(count, 327680);
    while (!command->Eof()) command->Next();
    const std::vector<int64_t> at = StepPositions(*progress);
    ASSERT_GE(at.size(), 2u);
    EXPECT_EQ(std::adjacent_find(at.begin(), at.end(), std::greater_equal<>()), at.end())
        << ::testing::PrintToString(at);
    EXPECT_EQ(at.back(), 327680);
    EXPECT_EQ(progress->Stepped, 327680);
    EXPECT_EQ(progress->Totals, c.Totals);
  }
  Exec("DROP TABLE " + table);
}

// The table list steps its caller's process as the tables arrive: one step for the connect it
// makes, one before each table; a cancel ends it quietly with the tables before that step, and
// a session it connected is disconnected again.
TEST_F(ClickHouseTest, TheTableListStepsAsTheTablesArriveAndStopsAtACancel) {
  for (const char* name : {"listing_a", "listing_b", "listing_c"})
    Exec("CREATE TABLE " + UniqueName(name) + " (x Int32) ENGINE = Memory");
  const std::vector<std::pair<std::string, TQZDBObjectType>> all = fSession->GetTableDefs();
  ASSERT_GE(all.size(), 3u);
  Owned<TQZProgressTracker> tracker = NewOwned<TQZProgressTracker>();
  const struct {
    bool Connected;
    size_t CancelAt;  // 0: never
    size_t Tables;    // of all, in order
    size_t Steps;
  } cases[] = {
      {false, 0, all.size(), all.size() + 1},
      {true, 0, all.size(), all.size()},
      {false, 1, 0, 1},
      {false, 3, 1, 3},
      {true, 2, 1, 2},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(std::string(t.Connected ? "connected" : "not connected") + ", cancel at " +
                 std::to_string(t.CancelAt));
    TQZDatabaseSession* session = fDb->GetSession();
    if (t.Connected) session->Connect();
    Ref<testing::TStepRecordingSession> progress =
        testing::RecordingSession(tracker.get(), "Tables");
    ASSERT_TRUE(progress);
    progress->CancelAtStep = t.CancelAt;
    const auto listed = session->GetTableDefs(progress.get());
    EXPECT_EQ(listed, std::vector(all.begin(), all.begin() + static_cast<ptrdiff_t>(t.Tables)));
    EXPECT_EQ(progress->Steps.size(), t.Steps);
    EXPECT_EQ(session->Connected(), t.Connected);
    fDb->ReleaseSession(session);
  }
}

TEST_F(ClickHouseTest, DeleteHelperBatchesAndNullKeys) {
  const std::string table = UniqueName("deletes");
  Exec("CREATE TABLE " + table +
       " (a Int32, b Nullable(String), d Date) ENGINE = MergeTree ORDER BY tuple()");
  // INSERT ... SELECT is a plain statement (a VALUES insert takes parameters only).
  Exec("INSERT INTO " + table +
       " SELECT toInt32(number + 1), if(number = 2, NULL, ['x', 'y', '', 'w', 'v', 'keep'][number "
       "+ 1]), toDate('2024-01-01') + number FROM numbers(6)");
  auto helper = static_cast<TQZClickHouseSession&>(*fSession).CreateDeleteHelper();
  helper->SetTableName(table);
  helper->SetBatchSize(2);
  helper->AddField("a").DataType = dtInteger;
  helper->AddField("b").DataType = dtString;
  std::vector<std::string> statements;
  helper->OnStatement = [&](const std::string& s) { statements.push_back(s); };
  // A key outside the keys: the list's index error.
  EXPECT_EQ(testing::ErrorOf([&] { helper->GetParam(2); }), "List index (2) out of bounds");
  EXPECT_EQ(testing::ErrorOf([&] { helper->FindParam("c"); }), "List index (-1) out of bounds");
  EXPECT_EQ(&helper->FindParam("b"), &helper->GetParam(1));
  helper->BeginModify();
  const char* texts[] = {"x", "y", nullptr, "w", "v"};
  for (int i = 0; i < 5; ++i) {
    helper->GetParam(0).Value = Variant(int64_t{i + 1});
    helper->GetParam(1).Value = texts[i] ? Variant(texts[i]) : Variant();
    helper->ApplyRow();
  }
  helper->EndModify();
  ASSERT_EQ(statements.size(), 3u);
  EXPECT_EQ(statements[0],
            "ALTER TABLE `" + table + "` DELETE WHERE (`a`,`b`) IN ((1,'x'),(2,'y'))");
  EXPECT_EQ(statements[1], "ALTER TABLE `" + table +
                               "` DELETE WHERE (`a`,`b`) IN ((4,'w')) OR `a`=3 AND `b` IS NULL");
  EXPECT_EQ(Column(*fSession, "SELECT a FROM " + table), std::vector<std::string>{"6"});
  Exec("DROP TABLE " + table);
}

TEST_F(ClickHouseTest, CreatedTablesTakeDeletions) {
  std::string table = UniqueName("created");
  fSession->CreateTable(table, std::vector<TQZSQLFieldDefRec>{MakeFieldDefRec("k", dtInteger),
                                                              MakeFieldDefRec("s", dtString)});
  Exec("INSERT INTO " + table + " SELECT number + 1, ['a', 'b'][number + 1] FROM numbers(2)");
  auto helper = static_cast<TQZClickHouseSession&>(*fSession).CreateDeleteHelper();
  helper->SetTableName(table);
  helper->AddField("k").DataType = dtInteger;
  helper->BeginModify();
  helper->GetParam(0).Value = Variant(int64_t{1});
  helper->ApplyRow();
  helper->EndModify();
  EXPECT_EQ(Column(*fSession, "SELECT s FROM " + table), std::vector<std::string>{"b"});
  Exec("DROP TABLE " + table);
}

// A relay's hook that replaces every occurrence of from in the bytes of one direction (from the
// server or to it) by to, of the same length.
chbridge::testing::TRelay::TOnBytes Replacing(bool server, std::string from, std::string to) {
  return [server, from = std::move(from), to = std::move(to)](size_t, bool fromServer, char* data,
                                                              size_t size) {
    if (fromServer != server) return;
    const std::string_view piece(data, size);
    for (size_t at = piece.find(from); at != std::string_view::npos; at = piece.find(from, at + 1))
      std::memcpy(data + at, to.data(), to.size());
  };
}

// A stored procedure is refused whether the command is prepared or executed without it and
// whether the session is asked to run one; so is an INSERT INTO FUNCTION, in a command and in a
// session's statement.
TEST_F(ClickHouseTest, StoredProceduresAndInsertIntoFunctionAreRefused) {
  const std::string noProcs = "ClickHouse does not support the stored procedures";
  const std::string noFormat = "Used INSERT format not supported";
  const std::string table = UniqueName("function");
  Exec("CREATE TABLE " + table + " (a Int8) ENGINE = Memory");
  const std::string function = "INSERT INTO FUNCTION remote('127.0.0.1', currentDatabase(), '" +
                               table + "') (a) VALUES (:a)";
  const struct {
    TQZSQLCommandType Type;
    std::string Sql;
    bool Prepare;  // else executed without a prepare
    std::string Error;
  } cases[] = {
      {sctStoredProc, "some_procedure", true,
       "Error preparing stored procedure \"some_procedure\" | " + noProcs},
      {sctStoredProc, "some_procedure", false,
       "Error executing stored procedure \"some_procedure\" | " + noProcs},
      {sctModify, function, true, "SQL preparation error:\r\n" + function + " | " + noFormat},
      {sctModify, function, false,
       "Error while SQL executing:\r\n" + function + " | SQL preparation error:\r\n" + function +
           " | " + noFormat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql + (c.Prepare ? ", prepared" : ", executed"));
    std::unique_ptr<TQZCustomSqlCommand> command = fSession->CreateCommand(c.Type);
    std::string error;
    if (c.Prepare) {
      error = ErrorChainOf([&] { command->PrepareSQL(c.Sql); });
    } else {
      command->SetSQL(c.Sql);
      error = ErrorChainOf([&] {
        if (command->Params().Count() > 0) {
          command->Params()[0].DataType = dtInteger;
          command->Params()[0].Value = Variant(int64_t{1});
        }
        command->Execute();
      });
    }
    EXPECT_EQ(error, c.Error);
  }
  EXPECT_EQ(ErrorChainOf([&] { fSession->ExecProc("some_procedure"); }),
            "Error preparing stored procedure \"some_procedure\" | " + noProcs);
  EXPECT_EQ(Column(*fSession, "SELECT count() FROM " + table), std::vector<std::string>{"0"});
  Exec("DROP TABLE " + table);
}

// A failure while the reader takes a block (here its progress handler's) stops the query; when
// the query fails as well (the connection's bytes spoilt after the handler failed) both reach
// the reader at its end as one error holding the handler's first and the query's second.
TEST_F(ClickHouseTest, AHandlersFailureAndTheQuerysBecomeOneError) {
  std::atomic<bool> spoil{false};
  chbridge::testing::TRelay relay(fServer->Port,
                                  [&](size_t, bool fromServer, char* data, size_t size) {
                                    if (fromServer && spoil) std::memset(data, 0xFF, size);
                                  });
  auto db = MakeDatabase(*fServer);
  db->SetDatabasePath(fServer->Host + ":" + std::to_string(relay.Port()));
  TQZDatabaseSession* session = db->GetSession();
  session->Connect();
  TQZClickHouseClient& client = static_cast<TQZClickHouseSession&>(*session).Client();
  TQZClickHouseBlockReader reader;
  reader.OnProgress = [&](uint64_t, uint64_t) -> bool {
    spoil = true;
    EQZException("The progress handler failed").Raise();
    return true;
  };
  try {
    reader.Open(client,
                "SELECT sleepEachRow(0.05), number FROM numbers(60) SETTINGS max_block_size = 1");
    while (reader.NextBlock()) {
    }
    reader.Close();
    ADD_FAILURE() << "no error";
  } catch (const EQZAggregateException& e) {
    EXPECT_EQ(std::string(e.what()), "Error occurred while data set reading");
    ASSERT_EQ(e.Count(), 2);
    EXPECT_EQ(testing::MessageOf(*e.GetItem(0)), "The progress handler failed");
    const std::string query = testing::MessageOf(*e.GetItem(1));
    EXPECT_EQ(query.rfind("ClickHouse error: ", 0), 0u) << query;
    EXPECT_GT(query.size(), std::string("ClickHouse error: ").size()) << query;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "another error: " << e.what();
  }
  db->ReleaseSession(session);
}

// The small queries' failures: a setting the server does not know, and a table description
// whose name or type cannot be read (the description's reply replaced on its way by one of
// the same length whose first column is NULL).
TEST_F(ClickHouseTest, UnknownSettingsAndUnreadableDescriptions) {
  fSession->Connect();
  TQZClickHouseClient& client = static_cast<TQZClickHouseSession&>(*fSession).Client();
  EXPECT_EQ(GetClickHouseServerSetting(client, "max_query_size").empty(), false);
  EXPECT_EQ(ErrorChainOf([&] { GetClickHouseServerSetting(client, "no_such_setting_here"); }),
            "Configuration parameter with \"no_such_setting_here\" name does not exist");
  // A name long enough for the replacing query.
  const std::string table = UniqueName("described_under_a_name_long_enough");
  Exec("CREATE TABLE " + table + " (a Int8) ENGINE = Memory");
  const std::string describe = "DESCRIBE " + table;
  std::string nulls = "SELECT CAST(NULL, 'Nullable(String)'), 'Int8'";
  ASSERT_LE(nulls.size(), describe.size());
  nulls.resize(describe.size(), ' ');
  chbridge::testing::TRelay relay(fServer->Port, Replacing(false, describe, nulls));
  auto db = MakeDatabase(*fServer);
  db->SetDatabasePath(fServer->Host + ":" + std::to_string(relay.Port()));
  TQZDatabaseSession* s = db->GetSession();
  s->Connect();
  TQZClickHouseClient& relayed = static_cast<TQZClickHouseSession&>(*s).Client();
  EXPECT_EQ(ErrorChainOf([&] { DescribeClickHouseTable(relayed, table); }),
            "Failed to get descriptions of fields for \"" + table + "\" table");
  EXPECT_EQ(DescribeClickHouseTable(client, table).size(), 1u);
  db->ReleaseSession(s);
  Exec("DROP TABLE " + table);
}

// IPv4 bytes 1, 2, 3, 4 from the most significant: the dotted text and the number. The server
// may lack the type: its UInt32 column's header is turned on its way into an IPv4 column's of
// the same length (name "v4" and type UInt32 become name "v4ip" and type IPv4), the value's
// bytes being the same.
TEST_F(ClickHouseTest, AnIPv4ReadsAsItsTextAndItsNumber) {
  chbridge::testing::TRelay relay(
      fServer->Port,
      Replacing(true, std::string("\x02v4\x06UInt32", 10), std::string("\x04v4ip\x04IPv4", 10)));
  auto db = MakeDatabase(*fServer);
  db->SetDatabasePath(fServer->Host + ":" + std::to_string(relay.Port()));
  TQZDatabaseSession* session = db->GetSession();
  {
    std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
    c->PrepareSQL("SELECT toUInt32(16909060) AS v4");
    ASSERT_EQ(ErrorChainOf([&] { c->Execute(); }), kNoError);
    ASSERT_FALSE(c->Eof());
    ASSERT_EQ(c->FieldDefs().size(), 1u);
    EXPECT_EQ(c->FieldDefs()[0].Name, "v4ip");
    std::string text;
    ASSERT_TRUE(c->GetValueAsString(0, text));
    EXPECT_EQ(text, "1.2.3.4");
    int64_t number = 0;
    ASSERT_TRUE(c->GetValueAsInteger(0, number));
    EXPECT_EQ(number, 16909060);
    Variant v;
    ASSERT_TRUE(c->GetValueAsVariant(0, v));
    EXPECT_EQ(VarTypeAsText(v.VarType()), "UInt64");
    EXPECT_EQ(v.RawUInt64(), 16909060u);
  }
  db->ReleaseSession(session);
}

// A database takes back only its own sessions: another database's is refused and keeps
// working; a null one is nothing to release; its own is released and cleared.
TEST_F(ClickHouseTest, ReleasingASessionOfAnotherDatabaseFails) {
  auto other = MakeDatabase(*fServer);
  TQZDatabaseSession* foreign = other->GetSession();
  TQZDatabaseSession* const held = foreign;
  EXPECT_EQ(ErrorChainOf([&] { fDb->ReleaseSession(foreign); }),
            "Session does not belong to the database");
  EXPECT_EQ(foreign, held);
  EXPECT_EQ(Column(*foreign, "SELECT 1"), std::vector<std::string>{"1"});
  TQZDatabaseSession* none = nullptr;
  EXPECT_EQ(ErrorChainOf([&] { fDb->ReleaseSession(none); }), kNoError);
  EXPECT_EQ(none, nullptr);
  other->ReleaseSession(foreign);
  EXPECT_EQ(foreign, nullptr);
}

// The deletion waits for the server's mutations of the table for the helper's time at most:
// with the table's merges stopped the mutation stays pending and the wait gives up.
TEST_F(ClickHouseTest, ADeletionThatDoesNotFinishInTimeFails) {
  const std::string table = UniqueName("pending");
  Exec("CREATE TABLE " + table + " (a Int32) ENGINE = MergeTree ORDER BY a");
  Exec("INSERT INTO " + table + " SELECT toInt32(number) FROM numbers(3)");
  Exec("SYSTEM STOP MERGES " + table);
  auto helper = static_cast<TQZClickHouseSession&>(*fSession).CreateDeleteHelper();
  helper->MutationWaitMs = 100;
  helper->SetTableName(table);
  helper->AddField("a").DataType = dtInteger;
  helper->BeginModify();
  helper->GetParam(0).Value = Variant(int64_t{1});
  helper->ApplyRow();
  EXPECT_EQ(ErrorChainOf([&] { helper->EndModify(); }),
            "The deletion did not finish on the server in the allowed time");
  helper.reset();
  Exec("SYSTEM START MERGES " + table);
  Exec("DROP TABLE " + table);
}

// ---- TLS and the SSL settings

namespace fs = std::filesystem;

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A file storage over a folder: references are names inside it.
std::function<TQZStorageLookup(std::string_view, std::string&)> FolderStorage(fs::path folder) {
  return [folder](std::string_view reference, std::string& path) {
    if (reference.empty()) return TQZStorageLookup::Found;
    const fs::path file = folder / std::string(reference);
    if (!fs::exists(file)) return TQZStorageLookup::NotFound;
    path = file.string();
    return TQZStorageLookup::Found;
  };
}

// TMPDIR set to a folder of the test's for its lifetime.
class TTempDirScope {
 public:
  explicit TTempDirScope(const std::string& folder) {
    if (const char* old = std::getenv("TMPDIR")) fOld = old, fHad = true;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TTempDirScope() {
    if (fHad)
      ::setenv("TMPDIR", fOld.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  std::string fOld;
  bool fHad = false;
};

size_t Entries(const std::string& folder) {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The decrypted keys' folders in the temporary folder.
size_t KeyFolders() {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(GetTempFolder()))
    if (e.path().filename().string().starts_with("tavrelo-key-")) ++n;
  return n;
}

unsigned Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The connection's editor fields carry the captions of the database's settings they edit.
TEST(ClickHouseSettings, TheConnectionsFieldsTakeTheDatabasesCaptions) {
  auto captions = [](const TQZPublishedClass& c) {
    std::map<std::string, std::string> out;
    for (const TQZPublishedProperty& p : c.Properties)
      out[std::string(p.Name)] = std::string(p.CaptionText);
    return out;
  };
  const std::map<std::string, std::string> connection =
      captions(TQZClickHouseDBConnection::PublishedClass());
  const std::map<std::string, std::string> database =
      captions(TQZClickHouseDatabase::PublishedClass());
  const struct {
    const char* Field;
    const char* Setting;
    const char* Caption;
  } fields[] = {
      {"User", "UserName", "Пользователь"},
      {"Compression", "CompressionMethod", "Метод сжатия данных"},
      {"LocalTimeZone", "IsLocalTimeZone", "Учитывать временную зону"},
      {"ConnectionTimeout", "ConnectionTimeout", "Connection timeout"},
      {"LockTimeout", "LockTimeout", "Lock timeout"},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.Field);
    ASSERT_TRUE(connection.count(f.Field));
    ASSERT_TRUE(database.count(f.Setting));
    EXPECT_EQ(connection.at(f.Field), f.Caption);
    EXPECT_EQ(database.at(f.Setting), f.Caption);
  }
}

TEST(ClickHouseSSL, DecryptedKeyIsOwnersOnlyAndGoes) {
  testing::TTempFolder keys, temp;
  const testing::TTestIdentity& client = testing::TestPki().ClientOne;
  WriteText(fs::path(keys.Path()) / "locked.key", client.KeyPem("key-password"));
  WriteText(fs::path(keys.Path()) / "plain.key", client.KeyPem());
  WriteText(fs::path(keys.Path()) / "cert.crt", client.CertPem());
  TTempDirScope scope(temp.Path());
  struct Case {
    const char* Key;
    const char* Password;
    const char* Error;
  } cases[] = {
      {"locked.key", "key-password", kNoError},
      {"plain.key", "", kNoError},
      {"locked.key", "wrong", "Error decrypting private key"},
      {"locked.key", "", "Error decrypting private key"},
      {"cert.crt", "key-password", "Error decrypting private key"},
      {"missing.key", "key-password", "Error decrypting private key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + " / " + c.Password);
    TQZDecryptedKeyFile file;
    const std::string key = (fs::path(keys.Path()) / c.Key).string();
    EXPECT_EQ(ErrorChainOf([&] { file.Write(key, c.Password); }), c.Error);
    if (std::string(c.Error) != kNoError) {
      EXPECT_EQ(Entries(temp.Path()), 0u);  // nothing left behind
      continue;
    }
    EXPECT_EQ(fs::path(file.Folder()).parent_path(), fs::path(temp.Path()));
    EXPECT_EQ(Mode(file.Folder()), 0700u);
    EXPECT_EQ(Mode(file.Path()), 0600u);
    // Unencrypted: it opens without a password.
    EXPECT_EQ(ErrorChainOf([&] { CheckPrivateKey(file.Path(), ""); }), kNoError);
    const std::string made = file.Folder();
    file.Remove();
    EXPECT_FALSE(fs::exists(made));
    EXPECT_EQ(Entries(temp.Path()), 0u);
  }
  // The destructor removes what Remove was not called for.
  {
    TQZDecryptedKeyFile file;
    file.Write((fs::path(keys.Path()) / "locked.key").string(), "key-password");
    EXPECT_EQ(Entries(temp.Path()), 1u);
  }
  EXPECT_EQ(Entries(temp.Path()), 0u);
}

TEST(ClickHouseSSL, SettingsRoundTripInTheirElement) {
  testing::TTempFolder secrets;
  ConfigureSecrets({secrets.Path(), kLegacyPasswordFillerSeed});
  std::vector<Ref<IQZConfig>> docs;
  auto newRoot = [&docs] {
    docs.push_back(CreateConfig(
        CreateScheme("Database", TQZClickHouseDatabase::SettingsSchemeType().get()).get()));
    return docs.back()->get_Elements()->Add("Database",
                                            TQZClickHouseDatabase::SettingsSchemeType().get());
  };
  TQZClickHouseDatabase db;
  EXPECT_TRUE(db.ConfigurableOptions().Contains(dcoSSL));
  int changes = 0;
  db.OnChange = [&] { ++changes; };
  db.SSL().SetSSLMode(smVerifyIdentity);
  EXPECT_EQ(changes, 1);  // an SSL setting is a change of the database
  db.SSL().SetSSLCA("ca.crt");
  db.SSL().SetSSLCert("client.crt");
  db.SSL().SetSSLKey("client.key");
  db.SSL().SetSSLKeyPassword("key-password");
  db.SetCompressionMethod(ccmLZ4);
  Ref<IQZConfigWriterElement> root = newRoot();
  db.SaveSettings(*root);
  Ref<IQZConfigReaderElement> reader = root.As<IQZConfigReaderElement>();
  Ref<IQZConfigReaderElement> ssl = reader->GetReaderElements()->FindReader("SSLOptions");
  ASSERT_TRUE(ssl);
  const std::vector<uint8_t> sealed = ssl->ReadByteArray("SSLKeyPassword");
  EXPECT_EQ(std::string(sealed.begin(), sealed.end()).find("key-password"), std::string::npos);

  TQZClickHouseDatabase back;
  back.LoadSettings(*reader);
  EXPECT_EQ(back.SSL().SSLMode(), smVerifyIdentity);
  EXPECT_EQ(back.SSL().SSLCA(), "ca.crt");
  EXPECT_EQ(back.SSL().SSLCert(), "client.crt");
  EXPECT_EQ(back.SSL().SSLKey(), "client.key");
  EXPECT_EQ(back.SSL().SSLKeyPassword(), "");
  EXPECT_TRUE(back.SSL().HasKeyPassword());
  EXPECT_EQ(back.CompressionMethod(), ccmLZ4);
  // Settings saved without the element load with TLS off.
  Ref<IQZConfigWriterElement> bare = newRoot();
  bare->WriteString("DatabasePath", "h");
  back.LoadSettings(*bare.As<IQZConfigReaderElement>());
  EXPECT_FALSE(back.SSL().UseSSL());
  EXPECT_EQ(back.SSL().SSLCA(), "");
  EXPECT_FALSE(back.SSL().HasKeyPassword());
}

TEST_F(ClickHouseTest, TlsConnectsOrSaysWhy) {
  testing::TTempFolder files;
  const fs::path folder(files.Path());
  fs::copy_file(fServer->CAFile, folder / "server-ca.crt");
  WriteText(folder / "empty.crt", "");
  WriteText(folder / "other-ca.crt", testing::TestPki().OtherCA.CertPem());
  const testing::TTestIdentity& client = testing::TestPki().ClientOne;
  WriteText(folder / "client.crt", client.CertPem());
  WriteText(folder / "client.key", client.KeyPem());
  WriteText(folder / "locked.key", client.KeyPem("key-password"));
  WriteText(folder / "other.key", testing::TestPki().ClientTwo.KeyPem("key-password"));
  const std::string tls = fServer->Host + ":" + std::to_string(fServer->TlsPort);
  const std::string plain = fServer->Host + ":" + std::to_string(fServer->Port);
  struct Case {
    std::string Address;
    const char* CA;
    const char* Cert;
    const char* Key;
    const char* Password;
    // "" for a connection, else the start of the error.
    std::string Error;
  } cases[] = {
      {tls, "server-ca.crt", "", "", "", ""},
      {"localhost:" + std::to_string(fServer->TlsPort), "server-ca.crt", "", "", "", ""},
      {tls, "server-ca.crt", "client.crt", "client.key", "", ""},
      {tls, "server-ca.crt", "client.crt", "locked.key", "key-password", ""},
      {tls, "empty.crt", "", "", "",
       "ClickHouse error: Unable to load CA certificate(s), OpenSSL error: "},
      {tls, "missing.crt", "", "", "", "\"missing.crt\" file not found"},
      {tls, "other-ca.crt", "", "", "", "ClickHouse error: "},
      {tls, "server-ca.crt", "client.crt", "locked.key", "wrong", "Error decrypting private key"},
      {tls, "server-ca.crt", "client.crt", "other.key", "key-password", "ClickHouse error: "},
      {plain, "server-ca.crt", "", "", "", "ClickHouse error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Address + " " + c.CA + " " + c.Cert + " " + c.Key + " / " + c.Password);
    auto db = MakeDatabase(*fServer);
    db->Context().StorageFile = FolderStorage(folder);
    db->SetDatabasePath(c.Address);
    db->SetConnectionTimeout(4);
    db->SSL().SetSSLMode(smRequire);
    db->SSL().SetSSLCA(c.CA);
    db->SSL().SetSSLCert(c.Cert);
    db->SSL().SetSSLKey(c.Key);
    db->SSL().SetSSLKeyPassword(c.Password);
    TQZDatabaseSession* s = nullptr;
    const std::string m = ErrorChainOf([&] {
      s = db->GetSession();
      EXPECT_EQ(Column(*s, "SELECT 'over TLS'"), std::vector<std::string>{"over TLS"});
    });
    if (c.Error.empty())
      EXPECT_EQ(m, kNoError);
    else
      EXPECT_EQ(m.rfind(c.Error, 0), 0u) << m;
    if (c.Error.starts_with("ClickHouse error: ")) {
      EXPECT_GT(m.size(), c.Error.size()) << m;
    }
    if (s) db->ReleaseSession(s);
    // A decrypted key lives only while the open runs.
    EXPECT_EQ(KeyFolders(), 0u);
  }
}

}  // namespace
}  // namespace qz
