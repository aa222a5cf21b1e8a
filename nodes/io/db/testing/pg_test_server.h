// Test helper: the scratch PostgreSQL server of the tests (scripts/test_servers.sh postgresql),
// shared by a test run through TAVRELO_POSTGRESQL_SERVER (scripts/test.sh starts it) or started
// once by a test program run by hand and stopped when the program ends.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qz::testing {

struct TPGTestServer {
  std::string Host;
  int Port = 0;
  std::string User, Password, Database;
  std::string CA, OtherCA, ClientCert, ClientKey, ClientKeyPassword;
  std::string Version;
  // "host:port:database".
  std::string Address() const { return Host + ":" + std::to_string(Port) + ":" + Database; }
};

// The server, or null with the reason in *reason (PostgreSQL's server is not installed). A
// server that is installed but does not start fails the calling test; so does a missing one
// under CI.
const TPGTestServer* PostgreSQLTestServer(std::string* reason);

}  // namespace qz::testing

#define PG_REQUIRE_SERVER(var)                                                                  \
  std::string var##_reason;                                                                     \
  const ::qz::testing::TPGTestServer* var = ::qz::testing::PostgreSQLTestServer(&var##_reason); \
  if (::testing::Test::HasFatalFailure()) return;                                               \
  if (!var) GTEST_SKIP() << var##_reason
