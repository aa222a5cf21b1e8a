#include "nodes/io/db/testing/pg_test_server.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace qz::testing {
namespace {

namespace fs = std::filesystem;

bool ServerInstalled() {
  return access("/usr/lib/postgresql/15/bin/postgres", X_OK) == 0 &&
         access("/usr/lib/postgresql/15/bin/initdb", X_OK) == 0;
}

std::map<std::string, std::string> ReadEnv(const fs::path& file) {
  std::map<std::string, std::string> values;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

int RunScript(const std::string& action, const fs::path& folder) {
  const std::string command = std::string("'") + TAVRELO_TEST_SERVERS + "' " + action +
                              " postgresql '" + folder.string() + "' >/dev/null";
  const int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

struct TOwnServer {
  fs::path Folder;
  bool Started = false;
  ~TOwnServer() {
    if (Started) {
      RunScript("stop", Folder);
      std::error_code ec;
      fs::remove_all(Folder, ec);
    }
  }
};

}  // namespace

const TPGTestServer* PostgreSQLTestServer(std::string* reason) {
  static const std::unique_ptr<TPGTestServer> server = []() -> std::unique_ptr<TPGTestServer> {
    if (!ServerInstalled()) return nullptr;
    fs::path folder;
    if (const char* shared = std::getenv("TAVRELO_POSTGRESQL_SERVER"); shared && *shared) {
      folder = shared;
    } else {
      static TOwnServer own;
      own.Folder = fs::temp_directory_path() / ("pg_tests_" + std::to_string(getpid()));
      if (RunScript("start", own.Folder) != 0) return nullptr;
      own.Started = true;
      folder = own.Folder;
    }
    if (!fs::exists(folder / "server.env")) return nullptr;
    const auto v = ReadEnv(folder / "server.env");
    auto s = std::make_unique<TPGTestServer>();
    s->Host = v.at("POSTGRESQL_HOST");
    s->Port = std::stoi(v.at("POSTGRESQL_PORT"));
    s->User = v.at("POSTGRESQL_USER");
    s->Password = v.at("POSTGRESQL_PASSWORD");
    s->Database = v.at("POSTGRESQL_DATABASE");
    s->CA = v.at("POSTGRESQL_CA");
    s->OtherCA = v.at("POSTGRESQL_OTHER_CA");
    s->ClientCert = v.at("POSTGRESQL_CLIENT_CERT");
    s->ClientKey = v.at("POSTGRESQL_CLIENT_KEY");
    s->ClientKeyPassword = v.at("POSTGRESQL_CLIENT_KEY_PASSWORD");
    s->Version = v.at("POSTGRESQL_VERSION");
    return s;
  }();
  if (!server) {
    if (ServerInstalled()) {
      ADD_FAILURE() << "PostgreSQL is installed but the test server did not start "
                       "(scripts/test_servers.sh start postgresql <folder> tells why)";
    } else if (std::getenv("CI")) {
      ADD_FAILURE() << "PostgreSQL's server is not installed (scripts/setup.sh installs it)";
    } else if (reason) {
      *reason = "PostgreSQL's server is not installed (scripts/setup.sh installs it): skipped";
    }
  }
  return server.get();
}

}  // namespace qz::testing
