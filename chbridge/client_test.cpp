// The C interface against Debian's clickhouse-server (the scratch server of
// scripts/test_servers.sh): connections, TLS, queries with their handlers, stopping, inserts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "chbridge/chbridge.h"
#include "chbridge/testing/golden.h"
#include "chbridge/testing/relay.h"
#include "chbridge/testing/test_server.h"
#include "nodes/io/testing/test_pki.h"

namespace qz::chbridge {
namespace {
using namespace testing;

// Closes the client when the scope ends, which covers the early return of a failed ASSERT too. It
// must not be copied, since both copies would close the same handle. The conversion lets a guard
// stand where the C calls expect a plain handle, while Open gets the address of Client.
struct TClientGuard {
  ClickHouseClient Client = nullptr;
  ~TClientGuard() { ClickHouseClose(&Client); }
  operator ClickHouseClient() const { return Client; }
};

// Owns a query for one scope. The constructor checks with EXPECT because gtest's ASSERT macros
// return from the function and can't be used in a constructor. A failed creation is therefore
// reported, but the test goes on to its next line.
struct TQueryGuard {
  ClickHouseQuery Query = nullptr;
  explicit TQueryGuard(const std::string& sql) {
    EXPECT_EQ(ClickHouseQueryCreate(&Query, sql.c_str()), 0);
  }
  ~TQueryGuard() { ClickHouseQueryFree(&Query); }
  operator ClickHouseQuery() const { return Query; }
};

// Returns the code of ClickHouseOpen unchecked, so that refusals can be tested as well. In these
// tests 0 is success, 3 an error reported by the server and 4 a failure on the client's side, such
// as a bad argument, a lost connection or a time-out. A null host means the scratch server's own
// address.
int32_t Open(ClickHouseClient* client, const TTestServer& server, int port, const char* password,
             const StructClickHouseSSLOptions* ssl = nullptr,
             const StructClickHouseClientOptions* options = nullptr, int32_t compression = -1,
             const char* host = nullptr) {
  return ClickHouseOpen(client, host ? host : server.Host.c_str(), port, ssl, "default",
                        server.User.c_str(), password, options, compression);
}

// Counts the handler calls; answers false from the call given.
struct TCounter {
  // The counts run on across executions of the same query, because nothing resets them.
  int Blocks = 0;
  uint64_t Rows = 0;
  int Progress = 0;
  uint64_t ProgressRows = 0;
  // Compared with the running total of Blocks, not with the blocks of one execution.
  int StopDataAt = 0;      // 0: never
  int StopProgressAt = 0;  // 0: never
  // The counts when a handler answered false.
  int BlocksAtStop = -1;
  // Both handlers share one counter, and the one that stops the query records both counts. A
  // handler called afterwards raises its count above the recorded one, which the tests detect. The
  // initial -1 equals no real count, so a query that was never stopped fails the comparison too.
  int ProgressAtStop = -1;
};

// Data handler: 1 lets the query go on, 0 stops it. The user pointer is the TCounter given when
// the handler was set, so that counter has to live until the execution is over.
uint8_t CountData(ClickHouseBlock block, void* user) {
  auto* c = static_cast<TCounter*>(user);
  uint64_t rows = 0;
  ClickHouseBlockGetRowCount(block, &rows);
  ++c->Blocks;
  c->Rows += rows;
  // With >= the handler goes on answering 0 if it is called again after the stop, and Blocks still
  // rises, so an extra call shows.
  if (c->StopDataAt != 0 && c->Blocks >= c->StopDataAt) {
    c->BlocksAtStop = c->Blocks;
    c->ProgressAtStop = c->Progress;
    return 0;
  }
  return 1;
}

// Progress handler with the same contract as CountData. It adds up the rows of the reports and
// records the same two counts when it stops the query.
uint8_t CountProgress(const StructClickHouseProgressInfo* info, void* user) {
  auto* c = static_cast<TCounter*>(user);
  ++c->Progress;
  c->ProgressRows += info->Rows;
  if (c->StopProgressAt != 0 && c->Progress >= c->StopProgressAt) {
    c->BlocksAtStop = c->Blocks;
    c->ProgressAtStop = c->Progress;
    return 0;
  }
  return 1;
}

// The parameter is the compression argument of Open, so each TEST_P below runs twice: with -1 for
// none and with 1 for LZ4.
class ChbridgeServer : public ::testing::TestWithParam<int32_t> {};
INSTANTIATE_TEST_SUITE_P(Compression, ChbridgeServer, ::testing::Values(-1, 1),
                         [](const auto& info) { return info.param == 1 ? "LZ4" : "None"; });

TEST(ChbridgeConnect, ServerInfoFromTheLogin) {
  CHB_REQUIRE_SERVER(server);
  TClientGuard client;
  ASSERT_EQ(Open(&client.Client, *server, server->Port, server->Password.c_str()), 0)
      << LastError();
  StructClickHouseServerInfo info{};
  ASSERT_EQ(ClickHouseGetServerInfo(client, &info), 0);
  EXPECT_STREQ(info.Name, "ClickHouse");
  // Built from the three numbers alone, so the version it is compared with must have exactly three
  // parts.
  const std::string version = std::to_string(info.VersionMajor) + "." +
                              std::to_string(info.VersionMinor) + "." +
                              std::to_string(info.VersionPatch);
  EXPECT_EQ(version, server->Version);
  EXPECT_GT(info.Revision, 54000u);
  EXPECT_NE(std::string(info.TimeZone), "");
  EXPECT_NE(info.DisplayName, nullptr);
  // Always 0, keeping the last error: a null client describes no server, a null record is
  // left alone.
  ASSERT_EQ(ClickHouseColumnCreate(nullptr, nullptr), 4);
  // The failed call just above plants a known error. Finding the same text at the end shows that
  // none of the ClickHouseGetServerInfo calls replaced it.
  const std::string error = LastError();
  // Filled with real strings and the numbers 1 to 4 beforehand, so that the empty strings and
  // zeros expected next can only come from the call. The numbers are unsigned and small, and a
  // field left as it was would show in their sum.
  StructClickHouseServerInfo none{info.Name, info.TimeZone, info.DisplayName, 1, 2, 3, 4};
  EXPECT_EQ(ClickHouseGetServerInfo(nullptr, &none), 0);
  EXPECT_STREQ(none.Name, "");
  EXPECT_STREQ(none.TimeZone, "");
  EXPECT_STREQ(none.DisplayName, "");
  EXPECT_EQ(none.VersionMajor + none.VersionMinor + none.VersionPatch + none.Revision, 0u);
  EXPECT_EQ(ClickHouseGetServerInfo(client, nullptr), 0);
  EXPECT_EQ(ClickHouseGetServerInfo(nullptr, nullptr), 0);
  EXPECT_EQ(LastError(), error);
}

TEST(ChbridgeConnect, RefusalsLeaveTheHandleNullAndTheLastErrorStays) {
  CHB_REQUIRE_SERVER(server);
  // The handle starts as a non-null value, here its own address, so that the null found afterwards
  // proves Open wrote it. A handle that began as null would pass even if the failing call never
  // touched it.
  ClickHouseClient client = reinterpret_cast<ClickHouseClient>(&client);
  ASSERT_EQ(Open(&client, *server, server->Port, "wrong"), 3);
  EXPECT_EQ(client, nullptr);
  const std::string refused = LastError();
  EXPECT_NE(refused.find("password"), std::string::npos) << refused;

  // A successful call keeps the thread's last error.
  TClientGuard good;
  ASSERT_EQ(Open(&good.Client, *server, server->Port, server->Password.c_str()), 0);
  EXPECT_EQ(LastError(), refused);

  // A closed port: a port the kernel gave and took back.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which makes bind choose a free one, and getsockname reads back which it was.
  // The socket never listens and is closed before the connection attempt, so the connection is
  // refused at once instead of waiting for a time-out.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // Made non-null again, as the refusal before has left it null.
  client = reinterpret_cast<ClickHouseClient>(&client);
  EXPECT_EQ(Open(&client, *server, ntohs(a.sin_port), server->Password.c_str()), 4);
  EXPECT_EQ(client, nullptr);
  EXPECT_NE(LastError().find("Connection refused"), std::string::npos) << LastError();

  // A compression of 0 is no way to say "none"; that is -1. It fails with 4, as does a null
  // password, whereas the wrong password above reached the server and gave 3.
  EXPECT_EQ(Open(&client, *server, server->Port, server->Password.c_str(), nullptr, nullptr, 0), 4);
  EXPECT_EQ(Open(&client, *server, server->Port, nullptr), 4);
  EXPECT_EQ(client, nullptr);
}

// A receive time-out fails the query; the next one connects again.
TEST(ChbridgeConnect, TimeoutThenReconnect) {
  CHB_REQUIRE_SERVER(server);
  StructClickHouseClientOptions options{1, 1, 0, 2000, 0, 300};
  TClientGuard client;
  ASSERT_EQ(
      Open(&client.Client, *server, server->Port, server->Password.c_str(), nullptr, &options), 0);
  // Sleeps two seconds, longer than the receive time-out in the options, so the client gives up
  // while the server is still busy.
  TQueryGuard slow("SELECT sleep(2)");
  EXPECT_EQ(ClickHouseQueryExecute(client, slow), 4);
  EXPECT_NE(LastError().find("Timeout"), std::string::npos) << LastError();
  // The test doesn't open the client again, so the new connection is made inside this call. The
  // exact text matters as well: a late answer to the sleeping query must not be taken for this
  // result.
  EXPECT_EQ(QueryTexts(client, "SELECT 'again'"), std::vector<std::string>{"again"});
}

TEST_P(ChbridgeServer, HandlersSeeEveryBlockAndStopTheQuery) {
  CHB_REQUIRE_SERVER(server);
  TClientGuard client;
  ASSERT_EQ(Open(&client.Client, *server, server->Port, server->Password.c_str(), nullptr, nullptr,
                 GetParam()),
            0);
  {
    // The empty header block is handed over too.
    TQueryGuard q("SELECT number FROM numbers(10) WHERE number > 100");
    TCounter c;
    ClickHouseQuerySetOnDataHandler(q, CountData, &c);
    ASSERT_EQ(ClickHouseQueryExecute(client, q), 0) << LastError();
    // A handler must cope with a block of no rows: here it is called although the result is empty.
    EXPECT_GE(c.Blocks, 1);
    EXPECT_EQ(c.Rows, 0u);
  }
  TQueryGuard q("SELECT number FROM system.numbers LIMIT 50000000");
  TCounter c;
  // The first block ends a query of 50 million rows, so the server still has most of the work
  // ahead and the stop can't be mistaken for a normal end. The unusual limit also serves to find
  // the query among the server's processes below.
  c.StopDataAt = 1;
  ClickHouseQuerySetOnDataHandler(q, CountData, &c);
  ClickHouseQuerySetOnProgressHandler(q, CountProgress, &c);
  ASSERT_EQ(ClickHouseQueryExecute(client, q), 1) << LastError();
  // Neither handler was called after the stop.
  EXPECT_EQ(c.Blocks, 1);
  // Block and progress reports arrive interleaved, so the number of progress calls before the stop
  // isn't known in advance. It is compared with the count recorded at the stop instead of a fixed
  // number.
  EXPECT_EQ(c.Progress, c.ProgressAtStop);
  // The server stopped it (the Cancel reached it): it is no longer among the processes.
  std::vector<std::string> running;
  // The server needs a moment to act on the cancel, so it is asked up to 20 times, 100 ms apart,
  // about two seconds in all. The second LIKE keeps the polling query, whose own text contains the
  // limit too, out of the count. Asking through the same client also shows that nothing of the
  // stopped result is left on the connection.
  for (int i = 0; i < 20; ++i) {
    running = QueryTexts(client,
                         "SELECT toString(count()) FROM system.processes WHERE query LIKE "
                         "'%LIMIT 50000000' AND query NOT LIKE '%system.processes%'");
    if (running == std::vector<std::string>{"0"}) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(running, std::vector<std::string>{"0"});
  // The next execution calls the handlers again.
  c.StopDataAt = 3;
  ASSERT_EQ(ClickHouseQueryExecute(client, q), 1) << LastError();
  EXPECT_EQ(c.Blocks, 3);
  EXPECT_EQ(c.Progress, c.ProgressAtStop);
  // Progress stops a query as well.
  TQueryGuard counting("SELECT count() FROM numbers(2000000000)");
  // An aggregate over two billion rows has no result until its end, which leaves time for a
  // progress report to arrive and stop it first.
  TCounter p;
  p.StopProgressAt = 1;
  ClickHouseQuerySetOnDataHandler(counting, CountData, &p);
  ClickHouseQuerySetOnProgressHandler(counting, CountProgress, &p);
  ASSERT_EQ(ClickHouseQueryExecute(client, counting), 1) << LastError();
  EXPECT_EQ(p.Progress, 1);
  EXPECT_GT(p.ProgressRows, 0u);
  // Not compared with 0, because an empty header block may reach the data handler before the first
  // progress report.
  EXPECT_EQ(p.Blocks, p.BlocksAtStop);
  // The connection goes on.
  EXPECT_EQ(QueryTexts(client, "SELECT 7"), std::vector<std::string>{"7"});
}

// Covers results that end normally and results that end in a server error, all on one connection.
// In the first query the totals would show up as a third text after "0" and "1" if they were
// handed to the data handler.
TEST_P(ChbridgeServer, ResultsTotalsAndServerErrors) {
  CHB_REQUIRE_SERVER(server);
  TClientGuard client;
  ASSERT_EQ(Open(&client.Client, *server, server->Port, server->Password.c_str(), nullptr, nullptr,
                 GetParam()),
            0);
  // Totals are read, not handed over.
  EXPECT_EQ(QueryTexts(client,
                       "SELECT number % 2 AS k, count() FROM numbers(10) GROUP BY k WITH TOTALS "
                       "ORDER BY k"),
            (std::vector<std::string>{"0", "1"}));
  // Many blocks.
  TQueryGuard many("SELECT toString(number) FROM numbers(300000)");
  TCounter c;
  ClickHouseQuerySetOnDataHandler(many, CountData, &c);
  ASSERT_EQ(ClickHouseQueryExecute(client, many), 0) << LastError();
  EXPECT_EQ(c.Rows, 300000u);
  // More than two, so that the rows are known to come in several blocks even when one of them is
  // the empty header.
  EXPECT_GT(c.Blocks, 2);
  // An error in the middle of the result: code 3 with the server's text; the connection stays.
  TQueryGuard failing("SELECT throwIf(number = 150000) FROM numbers(300000)");
  // The error comes after execution has begun, unlike the unknown table below, which fails before
  // there is any row. Both have to be reported the same way and leave the client usable for the
  // last query.
  EXPECT_EQ(ClickHouseQueryExecute(client, failing), 3);
  EXPECT_NE(LastError().find("throwIf"), std::string::npos) << LastError();
  TQueryGuard unknown("SELECT * FROM no_such_table_here");
  EXPECT_EQ(ClickHouseQueryExecute(client, unknown), 3);
  EXPECT_NE(LastError().find("no_such_table_here"), std::string::npos) << LastError();
  EXPECT_EQ(QueryTexts(client, "SELECT 'still'"), std::vector<std::string>{"still"});
}

// Every kind of column the connector writes, inserted and read back.
TEST_P(ChbridgeServer, InsertAndReadBackEveryColumnKind) {
  CHB_REQUIRE_SERVER(server);
  TClientGuard client;
  ASSERT_EQ(Open(&client.Client, *server, server->Port, server->Password.c_str(), nullptr, nullptr,
                 GetParam()),
            0);
  const std::string table = UniqueName("chb_insert");
  Execute(client, "CREATE TABLE " + table +
                      " (i8 Int8, u64 UInt64, f Float64, d9 Decimal(9, 2), d18 Decimal(18, 4), "
                      "d38 Decimal(38, 10), s Nullable(String), lc LowCardinality(String), "
                      "lcn LowCardinality(Nullable(String)), fs FixedString(3), "
                      "e Enum8('x' = 1, 'y' = 2), dt DateTime, dd Date, u UUID) "
                      "ENGINE = MergeTree ORDER BY tuple()");
  ClickHouseBlock block = nullptr;
  ASSERT_EQ(ClickHouseBlockCreate(&block), 0);
  // The sum of i8 expected below is a literal worked out for this number of rows, so the two must
  // change together.
  const int rows = 70000;  // more than one compressed chunk
  // The arguments after the type are nullable, low cardinality and two type parameters: precision
  // and scale for a Decimal, the length for a FixedString.
  ClickHouseColumn i8 = MakeColumn(ClickHouseTypeInt8);
  ClickHouseColumn u64 = MakeColumn(ClickHouseTypeUInt64);
  ClickHouseColumn f = MakeColumn(ClickHouseTypeFloat64);
  ClickHouseColumn d9 = MakeColumn(ClickHouseTypeDecimal, false, false, 9, 2);
  ClickHouseColumn d18 = MakeColumn(ClickHouseTypeDecimal, false, false, 18, 4);
  ClickHouseColumn d38 = MakeColumn(ClickHouseTypeDecimal, false, false, 38, 10);
  ClickHouseColumn s = MakeColumn(ClickHouseTypeString, true);
  ClickHouseColumn lc = MakeColumn(ClickHouseTypeString, false, true);
  ClickHouseColumn lcn = MakeColumn(ClickHouseTypeString, true, true);
  ClickHouseColumn fs = MakeColumn(ClickHouseTypeFixedString, false, false, 3);
  // Names and values have to match the Enum8 in the CREATE TABLE above.
  const StructClickHouseEnumItem items[] = {{"x", 1}, {"y", 2}};
  ClickHouseColumn e = nullptr;
  ASSERT_EQ(ClickHouseEnumColumnCreate(&e, ClickHouseTypeEnum8, 0, items, 2), 0);
  ClickHouseColumn dt = MakeColumn(ClickHouseTypeDateTime);
  ClickHouseColumn dd = MakeColumn(ClickHouseTypeDate);
  ClickHouseColumn u = MakeColumn(ClickHouseTypeUUID);
  for (int r = 0; r < rows; ++r) {
    ClickHouseColumnIntAppendValue(i8, r % 200);
    // Different for each row, so the checks can pick row r with u64 = 1000003 * r. The largest
    // values are near 7 * 10^10 and don't fit into 32 bits, which would expose a truncated column.
    ClickHouseColumnUIntAppendValue(u64, static_cast<uint64_t>(r) * 1000003);
    // Quarters are exact in binary, so the sum can be compared as text without rounding errors.
    ClickHouseColumnFloatAppendValue(f, r / 4.0);
    // 0.29 * 100 is 28.999999999999996 in a double, so cutting off the fraction would store 0.28.
    // The other rows are negative: row 7 holds -0.07.
    ClickHouseColumnFloatAppendValue(d9, r == 0 ? 0.29 : -r / 100.0);
    ClickHouseColumnFloatAppendValue(d18, 1.00005);
    // Exactly minus one unit of the scale 10, the smallest negative value of the type. Its sign
    // has to fill the whole 128-bit integer, or the value would read back as a huge positive
    // number.
    ClickHouseColumnFloatAppendValue(d38, -0.0000000001);
    const std::string text = "t" + std::to_string(r % 7);
    // Rows 0, 3, 6 and so on are null. A null still takes a row of its own, so each branch appends
    // one entry to both columns and all columns keep the same length.
    if (r % 3 == 0) {
      ClickHouseColumnAppendNull(s);
      ClickHouseColumnAppendNull(lcn);
    } else {
      ClickHouseColumnStringAppendValue(s, text.data(), text.size());
      ClickHouseColumnStringAppendValue(lcn, text.data(), text.size());
    }
    ClickHouseColumnStringAppendValue(lc, text.data(), text.size());
    // Two bytes for a FixedString(3): the missing third is filled with a zero byte, which the
    // check on fs looks for.
    ClickHouseColumnStringAppendValue(fs, "ab", 2);
    ClickHouseColumnStringAppendValue(e, r % 2 ? "y" : "x", 1);
    ClickHouseColumnDateTimeAppendValue(dt, 1600000000000 + r * 1000LL);
    // Dates are passed in milliseconds as well, here whole days from day 18000 to day 18099 after
    // 1970-01-01.
    ClickHouseColumnDateTimeAppendValue(dd, 86400000LL * (18000 + r % 100));
    // The high half comes first and the row number fills the low half, so row 1 ends in
    // ...000000000001.
    const StructClickHouseUUID id{0x0123456789abcdefull, static_cast<uint64_t>(r)};
    ClickHouseColumnUUIDAppendValue(u, &id);
  }
  for (const auto& [name, column] :
       std::vector<std::pair<const char*, ClickHouseColumn>>{{"i8", i8},
                                                             {"u64", u64},
                                                             {"f", f},
                                                             {"d9", d9},
                                                             {"d18", d18},
                                                             {"d38", d38},
                                                             {"s", s},
                                                             {"lc", lc},
                                                             {"lcn", lcn},
                                                             {"fs", fs},
                                                             {"e", e},
                                                             {"dt", dt},
                                                             {"dd", dd},
                                                             {"u", u}}) {
    // The server matches columns by these names. The test never frees a column itself: after this
    // it frees only the block.
    ASSERT_EQ(ClickHouseBlockAppendColumn(block, name, column), 0) << name << LastError();
  }
  ASSERT_EQ(ClickHouseInsert(client, table.c_str(), block), 0) << LastError();
  ClickHouseBlockFree(&block);

  // Evaluates an expression over the table and returns its text. If the result isn't a single row,
  // the text "rows: N" takes its place, so the failed comparison says what happened.
  const auto one = [&](const std::string& expression) {
    const auto texts = QueryTexts(client, "SELECT toString(" + expression + ") FROM " + table);
    return texts.size() == 1 ? texts[0] : "rows: " + std::to_string(texts.size());
  };
  EXPECT_EQ(one("count()"), std::to_string(rows));
  // A cycle of 200 rows adds 0 to 127, which is 8128, and -128 to -57, which is -6660, together
  // 1468. The 70000 rows hold 350 cycles: 350 * 1468 = 513800.
  EXPECT_EQ(one("sum(i8)"), "513800");  // 128 to 199 wrapped to -128 to -57
  EXPECT_EQ(one("sum(u64)"), std::to_string(1000003ull * (rows - 1) * rows / 2));
  // The sum of r / 4 for r below rows is (rows - 1) * rows / 8. The product is about 4.9 * 10^9,
  // too large for an int, hence the int64_t.
  EXPECT_EQ(one("sum(f)"), std::to_string(int64_t{rows - 1} * rows / 8));
  EXPECT_EQ(one("anyIf(d9, u64 = 0)"), "0.29");
  EXPECT_EQ(one("anyIf(d9, u64 = 1000003 * 7)"), "-0.07");
  EXPECT_EQ(one("any(d18)"), "1.0001");  // 1.00005 rounded half away from zero
  EXPECT_EQ(one("any(d38)"), "-0.0000000001");
  EXPECT_EQ(one("countIf(isNull(s))"), std::to_string((rows + 2) / 3));
  EXPECT_EQ(one("countIf(isNull(lcn))"), std::to_string((rows + 2) / 3));
  EXPECT_EQ(one("uniqExact(lc)"), "7");
  EXPECT_EQ(one("anyIf(lcn, u64 = 1000003)"), "t1");
  EXPECT_EQ(one("any(fs) = 'ab\\0'"), "1");
  EXPECT_EQ(one("countIf(e = 'y')"), std::to_string(rows / 2));
  // 1600000000 seconds after 1970 in UTC. The column has no time zone of its own, so the text
  // depends on the server running in UTC.
  EXPECT_EQ(one("min(dt)"), "2020-09-13 12:26:40");
  EXPECT_EQ(one("min(dd)"), "2019-04-14");
  EXPECT_EQ(one("anyIf(u, u64 = 1000003)"), "01234567-89ab-cdef-0000-000000000001");

  // Read back through the readers: LowCardinality and Decimal columns as the server sends them.
  struct TRead {
    // The result may come in several blocks, so the handler adds to these fields over all its
    // calls.
    uint64_t Rows = 0;
    int Nulls = 0;
    double DecimalSum = 0;
    int64_t FirstMs = 0;
  } read;
  TQueryGuard q("SELECT lcn, d9, dt FROM " + table + " ORDER BY u64 LIMIT 10");
  // The lambda captures nothing, as only such a lambda converts to the C function pointer; its
  // state comes in through the user pointer. It returns a value, so it has to use EXPECT rather
  // than ASSERT.
  ClickHouseQuerySetOnDataHandler(
      q,
      [](ClickHouseBlock b, void* user) -> uint8_t {
        auto* r = static_cast<TRead*>(user);
        uint64_t n = 0;
        ClickHouseBlockGetRowCount(b, &n);
        // The empty header block has no rows to read.
        if (n == 0) return 1;
        ClickHouseColumn c0 = nullptr, c1 = nullptr, c2 = nullptr;
        ClickHouseBlockGetColumn(b, 0, &c0);
        ClickHouseBlockGetColumn(b, 1, &c1);
        ClickHouseBlockGetColumn(b, 2, &c2);
        StructClickHouseTypeInfo t{};
        ClickHouseColumnGetTypeInfo(c0, &t);
        EXPECT_EQ(t.Code, ClickHouseTypeString);
        EXPECT_EQ(t.Nullable, 1);
        EXPECT_EQ(t.LowCardinality, 1);
        ClickHouseColumnGetTypeInfo(c1, &t);
        EXPECT_EQ(t.Code, ClickHouseTypeDecimal);
        EXPECT_EQ(t.Parameter1, 9);
        EXPECT_EQ(t.Parameter2, 2);
        ClickHouseColumnStringReader sr = nullptr;
        ClickHouseColumnDoubleReader dr = nullptr;
        ClickHouseColumnDateTimeReader tr = nullptr;
        ClickHouseColumnReaderContext sc = nullptr, dc = nullptr, tc = nullptr;
        // Each create call yields a function and a context. The function takes that context and a
        // row index, and the contexts are freed before the handler returns, while the block is
        // still there.
        EXPECT_EQ(ClickHouseColumnStringReaderCreate(&sr, &sc, c0), 0);
        EXPECT_EQ(ClickHouseColumnDoubleReaderCreate(&dr, &dc, c1), 0);
        EXPECT_EQ(ClickHouseColumnDateTimeReaderCreate(&tr, &tc, c2), 0);
        for (uint64_t i = 0; i < n; ++i) {
          const char* data = nullptr;
          uint64_t length = 0;
          uint8_t isNull = 0;
          EXPECT_EQ(sr(sc, i, &data, &length, &isNull), 0);
          r->Nulls += isNull;
          double v = 0;
          EXPECT_EQ(dr(dc, i, &v, &isNull), 0);
          r->DecimalSum += v;
          int64_t ms = 0;
          EXPECT_EQ(tr(tc, i, &ms, &isNull), 0);
          // Rows grows only after the loop, so this holds just for the first row of the first
          // block that has any.
          if (r->Rows == 0 && i == 0) r->FirstMs = ms;
        }
        r->Rows += n;
        ClickHouseColumnReaderContextFree(&sc);
        ClickHouseColumnReaderContextFree(&dc);
        ClickHouseColumnReaderContextFree(&tc);
        return 1;
      },
      &read);
  ASSERT_EQ(ClickHouseQueryExecute(client, q), 0) << LastError();
  EXPECT_EQ(read.Rows, 10u);
  EXPECT_EQ(read.Nulls, 4);  // rows 0, 3, 6, 9
  // Row 0 gives 0.29 and rows 1 to 9 give -0.01 to -0.09, together -0.45, so about -0.16 is
  // expected. The tolerance is for the additions in double.
  EXPECT_NEAR(read.DecimalSum, 0.29 - 0.45, 1e-9);
  EXPECT_EQ(read.FirstMs, 1600000000000);

  // An insert the server refuses: a column the table lacks.
  ClickHouseBlock wrong = nullptr;
  ClickHouseBlockCreate(&wrong);
  ClickHouseColumn extra = MakeColumn(ClickHouseTypeInt8);
  ClickHouseColumnIntAppendValue(extra, 1);
  ClickHouseBlockAppendColumn(wrong, "no_such_column", extra);
  EXPECT_EQ(ClickHouseInsert(client, table.c_str(), wrong), 3);
  EXPECT_NE(LastError().find("no_such_column"), std::string::npos) << LastError();
  ClickHouseBlockFree(&wrong);
  Execute(client, "DROP TABLE " + table);
}

TEST_P(ChbridgeServer, ColumnsClearedAndRefilledBetweenInsertsArriveWhole) {
  // As the connector's INSERT does: one block whose columns are cleared after each insert and
  // filled again, and a block sent again after more rows were appended to it. Each block goes
  // twice, the second time at once: a caller that quick has the columns pack their next rows
  // as they fill (with LZ4).
  CHB_REQUIRE_SERVER(server);
  TClientGuard client;
  ASSERT_EQ(Open(&client.Client, *server, server->Port, server->Password.c_str(), nullptr, nullptr,
                 GetParam()),
            0);
  const std::string table = UniqueName("chb_refill");
  Execute(client, "CREATE TABLE " + table +
                      " (i Int64, s String, ns Nullable(String), nf Nullable(Float64)) "
                      "ENGINE = MergeTree ORDER BY tuple()");
  ClickHouseBlock block = nullptr;
  ASSERT_EQ(ClickHouseBlockCreate(&block), 0);
  // These handles are used on after the columns have joined the block: fill appends through them
  // and clear empties them, while the block stays the same.
  ClickHouseColumn i = MakeColumn(ClickHouseTypeInt64);
  ClickHouseColumn s = MakeColumn(ClickHouseTypeString);
  ClickHouseColumn ns = MakeColumn(ClickHouseTypeString, true);
  ClickHouseColumn nf = MakeColumn(ClickHouseTypeFloat64, true);
  for (const auto& [name, column] : std::vector<std::pair<const char*, ClickHouseColumn>>{
           {"i", i}, {"s", s}, {"ns", ns}, {"nf", nf}}) {
    ASSERT_EQ(ClickHouseBlockAppendColumn(block, name, column), 0) << LastError();
  }
  // What the table must hold: rows, sum(i), sum of s read as numbers, sum(length(ns)), nulls.
  int64_t rows = 0, sumI = 0, sumS = 0, lengths = 0, nulls = 0;
  // A second insert of an unchanged block walks the same ranges again and so counts its rows
  // twice, just as the table receives them twice.
  std::vector<std::pair<int64_t, int64_t>> pending;  // the block's rows (from, to)
  const auto fill = [&](int64_t from, int64_t to) {
    for (int64_t r = from; r < to; ++r) {
      ClickHouseColumnIntAppendValue(i, r);
      const std::string text = std::to_string(r * 31);
      ClickHouseColumnStringAppendValue(s, text.data(), text.size());
      if (r % 5 == 0) {
        ClickHouseColumnAppendNull(ns);
        ClickHouseColumnAppendNull(nf);
      } else {
        // Lengths run from 1 to 149. A multiple of 150 is also a multiple of 5 and was made null
        // above, so no empty text is appended here.
        const std::string pad(static_cast<size_t>(r % 150), 'p');
        ClickHouseColumnStringAppendValue(ns, pad.data(), pad.size());
        ClickHouseColumnFloatAppendValue(nf, 0.5);
      }
    }
    pending.emplace_back(from, to);
    uint64_t count = 0;
    // The rows were appended to the columns directly, so the block has to take over their new
    // length before it is inserted.
    ASSERT_EQ(ClickHouseBlockRefreshRowCount(block, &count), 0) << LastError();
  };
  const auto insert = [&] {
    // On failure this returns before the expected totals grow, so rows are added only for inserts
    // that succeeded.
    ASSERT_EQ(ClickHouseInsert(client, table.c_str(), block), 0) << LastError();
    for (const auto& [from, to] : pending) {
      for (int64_t r = from; r < to; ++r) {
        ++rows;
        sumI += r;
        sumS += r * 31;
        lengths += r % 5 == 0 ? 0 : r % 150;
        nulls += r % 5 == 0 ? 1 : 0;
      }
    }
  };
  // The columns and the list of pending ranges must be emptied together, or insert would expect
  // rows that the block no longer holds.
  const auto clear = [&] {
    for (ClickHouseColumn column : {i, s, ns, nf}) ASSERT_EQ(ClickHouseColumnClear(column), 0);
    pending.clear();
  };
  int64_t next = 0;
  // A larger fill after a small one and then smaller ones, down to 7 rows, would show rows left
  // over from an earlier fill. With both sends and the last two inserts the table gets 2 * 240007
  // + 80000 + 100000 = 660014 rows.
  for (const int64_t size : {30000, 120000, 90000, 7}) {
    fill(next, next + size);
    next += size;
    insert();
    insert();
    clear();
  }
  fill(next, next + 80000);
  insert();
  fill(next + 80000, next + 100000);
  insert();  // the first 80,000 rows again, and the 20,000 after them
  ClickHouseBlockFree(&block);

  const auto one = [&](const std::string& expression) {
    const auto texts = QueryTexts(client, "SELECT toString(" + expression + ") FROM " + table);
    return texts.size() == 1 ? texts[0] : "rows: " + std::to_string(texts.size());
  };
  EXPECT_EQ(one("count()"), std::to_string(rows));
  EXPECT_EQ(one("sum(i)"), std::to_string(sumI));
  EXPECT_EQ(one("sum(toInt64(s))"), std::to_string(sumS));
  EXPECT_EQ(one("sum(length(ns))"), std::to_string(lengths));
  EXPECT_EQ(one("countIf(isNull(ns))"), std::to_string(nulls));
  EXPECT_EQ(one("countIf(isNull(nf))"), std::to_string(nulls));
  // Each non-null value is 0.5, so twice the sum is the number of rows that aren't null.
  EXPECT_EQ(one("sum(nf) * 2"), std::to_string(rows - nulls));
  // Compares ns with i row by row. The sums above would still agree if the values of one column
  // had moved to other rows.
  EXPECT_EQ(one("countIf(length(ns) != i % toInt64(150) AND isNotNull(ns))"), "0");
  Execute(client, "DROP TABLE " + table);
}

TEST_P(ChbridgeServer, RefusedInsertsLeaveTheConnectionReadyForTheNext) {
  // The server refuses an insert before it asks for the rows (no such table, no such column)
  // or while it reads them (a text it cannot read as a number): the call fails with the
  // server's text, the refused rows are nowhere, and the same client goes on with the next
  // insert and query. Blocks of a few rows and blocks larger than the socket's buffers alike.
  CHB_REQUIRE_SERVER(server);
  TClientGuard client;
  ASSERT_EQ(Open(&client.Client, *server, server->Port, server->Password.c_str(), nullptr, nullptr,
                 GetParam()),
            0);
  const std::string table = UniqueName("chb_refused");
  Execute(client, "CREATE TABLE " + table + " (n UInt64) ENGINE = MergeTree ORDER BY tuple()");
  struct TCase {
    const char* What;
    std::string Table;
    const char* Column;
    bool Text;  // the column is a String of texts that are no numbers
    const char* Expected;
  };
  // The first two cases fail before rows are asked for, the third while they are read. Each runs
  // with a block the server can take in at once and with one it can't, where the client may still
  // be sending when the refusal arrives.
  const std::vector<TCase> cases = {
      {"no such table", UniqueName("chb_missing"), "n", false, "doesn't exist"},
      {"no such column", table, "no_such_column", false, "no_such_column"},
      {"a text for a number", table, "n", true, "Bad cast from type DB::ColumnString"},
  };
  // Both the number of rows accepted so far and the next value to insert, so the table holds 0, 1,
  // 2 and so on without gaps.
  uint64_t good = 0;
  uint64_t goodSum = 0;
  for (const TCase& c : cases) {
    for (const uint64_t rows : {uint64_t{3}, uint64_t{1000000}}) {
      SCOPED_TRACE(std::string(c.What) + ", rows " + std::to_string(rows));
      ClickHouseBlock refused = nullptr;
      ASSERT_EQ(ClickHouseBlockCreate(&refused), 0);
      ClickHouseColumn column = MakeColumn(c.Text ? ClickHouseTypeString : ClickHouseTypeUInt64);
      for (uint64_t r = 0; r < rows; ++r) {
        if (c.Text) {
          ClickHouseColumnStringAppendValue(column, "abc", 3);
        } else {
          // Far above the accepted values, which stay below 30, so a refused row that got stored
          // would change the sum as well as the count.
          ClickHouseColumnUIntAppendValue(column, 1000000 + r);
        }
      }
      ASSERT_EQ(ClickHouseBlockAppendColumn(refused, c.Column, column), 0) << LastError();
      EXPECT_EQ(ClickHouseInsert(client, c.Table.c_str(), refused), 3);
      EXPECT_NE(LastError().find(c.Expected), std::string::npos) << LastError();
      ClickHouseBlockFree(&refused);

      // The next insert and query on the same client.
      ClickHouseBlock block = nullptr;
      ASSERT_EQ(ClickHouseBlockCreate(&block), 0);
      ClickHouseColumn n = MakeColumn(ClickHouseTypeUInt64);
      for (uint64_t r = 0; r < 5; ++r) {
        ClickHouseColumnUIntAppendValue(n, good + r);
        goodSum += good + r;
      }
      good += 5;
      ASSERT_EQ(ClickHouseBlockAppendColumn(block, "n", n), 0) << LastError();
      EXPECT_EQ(ClickHouseInsert(client, table.c_str(), block), 0) << LastError();
      ClickHouseBlockFree(&block);
      // After the first pass this is "5 10": five rows, 0 + 1 + 2 + 3 + 4. It proves both that the
      // connection works and that no refused row was stored.
      EXPECT_EQ(
          QueryTexts(client, "SELECT toString(count()) || ' ' || toString(sum(n)) FROM " + table),
          std::vector<std::string>{std::to_string(good) + " " + std::to_string(goodSum)});
    }
  }
  Execute(client, "DROP TABLE " + table);
}

// ---- TLS

struct TTempFile {
  std::filesystem::path Path;
  TTempFile(const std::string& stem, const std::string& text)
      : Path(std::filesystem::temp_directory_path() / UniqueName(stem)) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is used.
    std::ofstream(Path) << text;
  }
  ~TTempFile() {
    // With an error code remove doesn't throw on a file system error, which matters in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove(Path, ec);
  }
  // The pointer belongs to Path, and the SSL options only hold the pointer, so the file object has
  // to outlive the Open call that uses it.
  const char* c_str() const { return Path.c_str(); }
};

TEST(ChbridgeTls, TrustCertificatesAndTheirFailures) {
  CHB_REQUIRE_SERVER(server);
  const char* pw = server->Password.c_str();
  ClickHouseClient client = nullptr;
  // Trusted through the scratch CA, by address and by name.
  StructClickHouseSSLOptions trusted{server->CAFile.c_str(), nullptr, nullptr, 0, 0};
  ASSERT_EQ(Open(&client, *server, server->TlsPort, pw, &trusted), 0) << LastError();
  EXPECT_EQ(QueryTexts(client, "SELECT 'tls'"), std::vector<std::string>{"tls"});
  ClickHouseClose(&client);
  // The same certificate has to be valid for the name "localhost" as well as for the address, and
  // compression is on here to run it through TLS.
  ASSERT_EQ(Open(&client, *server, server->TlsPort, pw, &trusted, nullptr, 1, "localhost"), 0)
      << LastError();
  EXPECT_EQ(QueryTexts(client, "SELECT toString(sum(number)) FROM numbers(100000)"),
            std::vector<std::string>{"4999950000"});
  ClickHouseClose(&client);

  // Without the CA the certificate is not trusted, unless verification is off (byte 25).
  StructClickHouseSSLOptions none{nullptr, nullptr, nullptr, 1, 0};
  EXPECT_EQ(Open(&client, *server, server->TlsPort, pw, &none), 4);
  EXPECT_NE(LastError().find("certificate"), std::string::npos) << LastError();
  // The path names no file, yet the connection succeeds because the last field turns verification
  // off. The same path with verification on fails below.
  StructClickHouseSSLOptions skip{"/no/such/ca.pem", nullptr, nullptr, 0, 1};
  ASSERT_EQ(Open(&client, *server, server->TlsPort, pw, &skip), 0) << LastError();
  ClickHouseClose(&client);

  StructClickHouseSSLOptions missing{"/no/such/ca.pem", nullptr, nullptr, 0, 0};
  EXPECT_EQ(Open(&client, *server, server->TlsPort, pw, &missing), 4);
  // Searching backwards from position 0 matches only at the start, so this tests the prefix. The
  // OpenSSL detail after it isn't compared.
  EXPECT_EQ(LastError().rfind("Unable to load CA certificate(s), OpenSSL error: ", 0), 0u)
      << LastError();

  // A client certificate whose key is in the same file (empty key path).
  const auto& pki = ::qz::testing::TestPki();
  TTempFile bundle("chb_bundle", pki.ClientOne.BundlePem());
  StructClickHouseSSLOptions withCert{server->CAFile.c_str(), bundle.c_str(), "", 0, 0};
  ASSERT_EQ(Open(&client, *server, server->TlsPort, pw, &withCert), 0) << LastError();
  ClickHouseClose(&client);
  TTempFile cert("chb_cert", pki.ClientOne.CertPem());
  TTempFile otherKey("chb_key", pki.ClientTwo.KeyPem());
  // Both files load by themselves, but the key belongs to the other client, so the failure comes
  // from comparing the pair.
  StructClickHouseSSLOptions mismatch{server->CAFile.c_str(), cert.c_str(), otherKey.c_str(), 0, 0};
  EXPECT_EQ(Open(&client, *server, server->TlsPort, pw, &mismatch), 4);
  EXPECT_EQ(LastError().rfind("Private key check failed, OpenSSL error: ", 0), 0u) << LastError();
  // The certificate file holds no key this time, unlike the bundle above, so loading the key from
  // it fails.
  StructClickHouseSSLOptions noKey{server->CAFile.c_str(), cert.c_str(), "", 0, 0};
  EXPECT_EQ(Open(&client, *server, server->TlsPort, pw, &noKey), 4);
  EXPECT_EQ(LastError().rfind("Unable to load client private key, OpenSSL error: ", 0), 0u)
      << LastError();
  TTempFile key("chb_key1", pki.ClientOne.KeyPem());
  StructClickHouseSSLOptions badCert{server->CAFile.c_str(), "/no/such/cert.pem", key.c_str(), 0,
                                     0};
  EXPECT_EQ(Open(&client, *server, server->TlsPort, pw, &badCert), 4);
  EXPECT_EQ(LastError().rfind("Unable to load client certificate, OpenSSL error: ", 0), 0u)
      << LastError();
  EXPECT_EQ(client, nullptr);
}

// ---- corrupted data on the way

// A relay between the client and the server that flips one byte of what the server sends,
// counted from its first answer to a query (after the hello).
testing::TRelay::TOnBytes FlipServerByte(size_t flipAt) {
  // The captured values are the relay's memory between calls, hence mutable. They are not reset
  // for a second connection through the same relay.
  return [flipAt, helloSeen = false, clientSentQuery = false, fromServer = size_t{0}](
             size_t, bool server, char* data, size_t size) mutable {
    // Bytes from the client are only noted, not changed. Those sent before the server's first
    // chunk belong to the login and don't start the count.
    if (!server) {
      if (helloSeen) clientSentQuery = true;
      return;
    }
    if (!helloSeen) {
      helloSeen = true;
    } else if (clientSentQuery) {
      // The offset runs over all chunks, so the byte is found in whichever one holds it. With
      // flipAt 20000 and chunks of 16384 bytes it is index 3616 of the second chunk.
      if (flipAt >= fromServer && flipAt < fromServer + size) data[flipAt - fromServer] ^= 0x01;
      fromServer += size;
    }
  };
}

TEST(ChbridgeCompression, ARelayedBlockWithAFlippedByteFails) {
  CHB_REQUIRE_SERVER(server);
  // Offset 20000 lies well inside the answer, whose 300000 numbers take 2.4 MB before compression.
  // The client must connect with compression 1, since the checksums are part of the compressed
  // blocks.
  testing::TRelay relay(server->Port, FlipServerByte(20000));
  TClientGuard client;
  ASSERT_EQ(
      Open(&client.Client, *server, relay.Port(), server->Password.c_str(), nullptr, nullptr, 1), 0)
      << LastError();
  TQueryGuard q("SELECT number FROM system.numbers LIMIT 300000");
  TCounter c;
  ClickHouseQuerySetOnDataHandler(q, CountData, &c);
  EXPECT_EQ(ClickHouseQueryExecute(client, q), 4);
  EXPECT_EQ(LastError(), "Checksum doesn't match: corrupted data");
  // Blocks that arrived before the damaged one may have been handed over, so the count can be
  // above 0, but the damaged block must not be among them.
  EXPECT_LT(c.Rows, 300000u);
}

}  // namespace
}  // namespace qz::chbridge
