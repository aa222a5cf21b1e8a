// Test helper: the scratch ClickHouse server of the tests (scripts/test_servers.sh), shared by a
// CTest run through TAVRELO_CLICKHOUSE_SERVER or started once for a test program run by hand.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "chbridge/chbridge.h"

namespace qz::chbridge::testing {

struct TTestServer {
  std::string Host = "127.0.0.1";
  int Port = 0;
  int TlsPort = 0;
  int HttpPort = 0;
  std::string User;
  std::string Password;
  std::string CAFile;
  std::string Version;
};

// The server, or null with the reason in *reason (clickhouse-server is not installed).
// A server that is installed but does not start fails the calling test.
const TTestServer* ClickHouseTestServer(std::string* reason);

// A table or database name of its own for each call in this process.
std::string UniqueName(const std::string& stem);

// The last error text of the calling thread.
std::string LastError();

// A client of the test user (null when the open failed; the test has failed then).
ClickHouseClient OpenTestClient(const TTestServer& server, int32_t compression = -1);
// Runs a statement that must succeed.
void Execute(ClickHouseClient client, const std::string& sql);
// The first column of a query's result as texts (through the string, integer and double
// readers).
std::vector<std::string> QueryTexts(ClickHouseClient client, const std::string& sql);

}  // namespace qz::chbridge::testing

// Skips the test when there is no server to run against.
#define CHB_REQUIRE_SERVER(var)                                     \
  std::string var##_reason;                                         \
  const ::qz::chbridge::testing::TTestServer* var =                 \
      ::qz::chbridge::testing::ClickHouseTestServer(&var##_reason); \
  if (::testing::Test::HasFatalFailure()) return;                   \
  if (!var) GTEST_SKIP() << var##_reason
