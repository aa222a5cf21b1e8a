/*
 * Gives tests the address, login and certificate files of the scratch MariaDB server.
 * ScratchServerEnv finds or starts the server, and its values are copied once into a struct shared
 * by later calls.
 */
#include "nodes/io/db/testing/my_test_server.h"

#include <unistd.h>

#include <memory>

#include "nodes/io/db/testing/scratch_server.h"

namespace qz::testing {

const TMariaDBTestServer* MariaDBTestServer(std::string* reason) {
  // Installed means that both the server and the tool that creates its data folder can be run.
  static const TScratchServerKind kind{"mariadb", "TAVRELO_MARIADB_SERVER", "MariaDB", [] {
                                         return access("/usr/sbin/mariadbd", X_OK) == 0 &&
                                                access("/usr/bin/mariadb-install-db", X_OK) == 0;
                                       }};
  const auto* v = ScratchServerEnv(kind, reason);
  if (!v) return nullptr;
  // Built on the first call that has values. A missing name makes at() throw; the static then
  // stays unset and the next call tries again.
  static const std::unique_ptr<TMariaDBTestServer> server = [v] {
    auto s = std::make_unique<TMariaDBTestServer>();
    s->Host = v->at("MARIADB_HOST");
    s->Port = std::stoi(v->at("MARIADB_PORT"));
    s->Socket = v->at("MARIADB_SOCKET");
    s->User = v->at("MARIADB_USER");
    s->Password = v->at("MARIADB_PASSWORD");
    s->Database = v->at("MARIADB_DATABASE");
    s->CA = v->at("MARIADB_CA");
    s->OtherCA = v->at("MARIADB_OTHER_CA");
    s->ClientCert = v->at("MARIADB_CLIENT_CERT");
    s->ClientKey = v->at("MARIADB_CLIENT_KEY");
    s->ClientKeyPassword = v->at("MARIADB_CLIENT_KEY_PASSWORD");
    s->Version = v->at("MARIADB_VERSION");
    return s;
  }();
  return server.get();
}

}  // namespace qz::testing
