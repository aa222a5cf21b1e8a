// Test helper: the scratch Firebird server of the tests (scripts/test_servers.sh firebird),
// shared by a test run through TAVRELO_FIREBIRD_SERVER (scripts/test.sh starts it) or started
// once by a test program run by hand.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qz::testing {

struct TFBTestServer {
  std::string Host;
  int Port = 0;
  std::string User, Password, Database, Data, Version;
  // "host/port:file".
  std::string Address() const { return Host + "/" + std::to_string(Port) + ":" + Database; }
};

const TFBTestServer* FirebirdTestServer(std::string* reason);

// Held by a test while it changes the metadata of the server's shared database (tables made and
// dropped): Firebird refuses metadata changes that meet another attachment's ("deadlock -update
// conflicts with concurrent update"), and the test programs run side by side. A lock on a file
// of the server's folder, so every test process takes turns.
class TFBMetadataLock {
 public:
  explicit TFBMetadataLock(const TFBTestServer& server);
  ~TFBMetadataLock();
  TFBMetadataLock(const TFBMetadataLock&) = delete;
  TFBMetadataLock& operator=(const TFBMetadataLock&) = delete;

 private:
  int fFd = -1;
};

}  // namespace qz::testing

#define FB_REQUIRE_SERVER(var)                                                                \
  std::string var##_reason;                                                                   \
  const ::qz::testing::TFBTestServer* var = ::qz::testing::FirebirdTestServer(&var##_reason); \
  if (::testing::Test::HasFatalFailure()) return;                                             \
  if (!var) GTEST_SKIP() << var##_reason
