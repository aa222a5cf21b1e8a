/*
 * Gives tests the address, login and certificate files of the scratch PostgreSQL server, read from
 * ScratchServerEnv and kept in one struct for the whole program.
 */
#include "nodes/io/db/testing/pg_test_server.h"

#include <unistd.h>

#include <memory>

#include "nodes/io/db/testing/scratch_server.h"

namespace qz::testing {

const TPGTestServer* PostgreSQLTestServer(std::string* reason) {
  static const TScratchServerKind kind{
      "postgresql", "TAVRELO_POSTGRESQL_SERVER", "PostgreSQL", [] {
        // The paths name major version 15, so a server of another version alone counts as not
        // installed.
        return access("/usr/lib/postgresql/15/bin/postgres", X_OK) == 0 &&
               access("/usr/lib/postgresql/15/bin/initdb", X_OK) == 0;
      }};
  const auto* v = ScratchServerEnv(kind, reason);
  if (!v) return nullptr;
  // Reached only with values in hand, so a null result is never cached here; the pointer returned
  // stays valid until the program ends.
  static const std::unique_ptr<TPGTestServer> server = [v] {
    auto s = std::make_unique<TPGTestServer>();
    s->Host = v->at("POSTGRESQL_HOST");
    s->Port = std::stoi(v->at("POSTGRESQL_PORT"));
    s->User = v->at("POSTGRESQL_USER");
    s->Password = v->at("POSTGRESQL_PASSWORD");
    s->Database = v->at("POSTGRESQL_DATABASE");
    s->CA = v->at("POSTGRESQL_CA");
    s->OtherCA = v->at("POSTGRESQL_OTHER_CA");
    s->ClientCert = v->at("POSTGRESQL_CLIENT_CERT");
    s->ClientKey = v->at("POSTGRESQL_CLIENT_KEY");
    s->ClientKeyPassword = v->at("POSTGRESQL_CLIENT_KEY_PASSWORD");
    s->Version = v->at("POSTGRESQL_VERSION");
    return s;
  }();
  return server.get();
}

}  // namespace qz::testing
