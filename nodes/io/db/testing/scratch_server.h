// Test helper: a scratch database server of scripts/test_servers.sh, shared by a test run
// through an environment variable naming its folder (scripts/test.sh starts it) or started once
// by a test program run by hand and stopped when the program ends.
#pragma once

#include <map>
#include <string>

namespace qz::testing {

struct TScratchServerKind {
  const char* Kind;     // test_servers.sh's kind ("postgresql", "mariadb")
  const char* EnvVar;   // the variable of a shared server's folder
  const char* Caption;  // the server's name in messages
  bool (*Installed)();  // whether the server is installed
};

// The values of the server's server.env, or null: not installed (with the reason in *reason),
// or (a failure of the calling test) installed but not started, or missing under CI.
const std::map<std::string, std::string>* ScratchServerEnv(const TScratchServerKind& kind,
                                                           std::string* reason);

}  // namespace qz::testing
