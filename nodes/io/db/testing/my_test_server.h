// Test helper: the scratch MariaDB server of the tests (scripts/test_servers.sh mariadb), shared
// by a test run through TAVRELO_MARIADB_SERVER (scripts/test.sh starts it) or started once by a
// test program run by hand.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qz::testing {

struct TMariaDBTestServer {
  std::string Host;
  int Port = 0;
  std::string Socket, User, Password, Database;
  std::string CA, OtherCA, ClientCert, ClientKey, ClientKeyPassword;
  std::string Version;
  // "host:port:database".
  std::string Address() const { return Host + ":" + std::to_string(Port) + ":" + Database; }
};

const TMariaDBTestServer* MariaDBTestServer(std::string* reason);

}  // namespace qz::testing

#define MARIADB_REQUIRE_SERVER(var)                                                               \
  std::string var##_reason;                                                                       \
  const ::qz::testing::TMariaDBTestServer* var = ::qz::testing::MariaDBTestServer(&var##_reason); \
  if (::testing::Test::HasFatalFailure()) return;                                                 \
  if (!var) GTEST_SKIP() << var##_reason
