// The scratch server of the tests: started once per test program, or shared by a CTest run.
// No call of the library here, so programs that bind the library at run time use it too.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "chbridge/testing/test_server.h"

namespace qz::chbridge::testing {
namespace {

namespace fs = std::filesystem;

// Both programs must be present and executable; otherwise tests are skipped instead of failed.
bool ServerInstalled() {
  return access("/usr/sbin/clickhouse-server", X_OK) == 0 &&
         access("/usr/bin/clickhouse-client", X_OK) == 0;
}

// Splits at the first '=', so "A=b=c" gives A the value "b=c". Lines without '=' are ignored, a
// repeated key keeps its last value, and an unreadable file gives an empty map.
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

// All seven keys are required: at() throws on a missing one and stoi on a port that is not a
// number.
TTestServer FromEnv(const std::map<std::string, std::string>& v) {
  TTestServer s;
  s.Port = std::stoi(v.at("CLICKHOUSE_PORT"));
  s.TlsPort = std::stoi(v.at("CLICKHOUSE_TLS_PORT"));
  s.HttpPort = std::stoi(v.at("CLICKHOUSE_HTTP_PORT"));
  s.User = v.at("CLICKHOUSE_USER");
  s.Password = v.at("CLICKHOUSE_PASSWORD");
  s.CAFile = v.at("CLICKHOUSE_CA");
  s.Version = v.at("CLICKHOUSE_VERSION");
  return s;
}

// Returns the script's exit status, or -1 when the shell did not exit normally. Only standard
// output is discarded, so error messages stay visible.
int RunScript(const std::string& action, const fs::path& folder) {
  const std::string command = std::string("'") + CHBRIDGE_TEST_SERVERS + "' " + action +
                              " clickhouse '" + folder.string() + "' >/dev/null";
  const int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A server of this program's own, stopped when the program ends.
struct TOwnServer {
  fs::path Folder;
  bool Started = false;
  ~TOwnServer() {
    if (Started) {
      RunScript("stop", Folder);
      // The error_code overload reports failure without throwing, which would end the program from
      // a destructor.
      std::error_code ec;
      fs::remove_all(Folder, ec);
    }
  }
};

}  // namespace

const TTestServer* ClickHouseTestServer(std::string* reason) {
  // Runs once, even with concurrent callers, and a null result is remembered as well, so a failed
  // start is not tried again.
  static const std::unique_ptr<TTestServer> server = []() -> std::unique_ptr<TTestServer> {
    if (!ServerInstalled()) return nullptr;
    fs::path folder;
    if (const char* shared = std::getenv("TAVRELO_CLICKHOUSE_SERVER")) {
      folder = shared;
    } else {
      static TOwnServer own;
      // The process id keeps test programs that run side by side in separate folders.
      own.Folder = fs::temp_directory_path() / ("chbridge_tests_" + std::to_string(getpid()));
      if (RunScript("start", own.Folder) != 0) return nullptr;
      // Set only after a successful start, so the destructor stops only a server that ran. A
      // shared server never gets here and is left running.
      own.Started = true;
      folder = own.Folder;
    }
    if (!fs::exists(folder / "server.env")) return nullptr;
    return std::make_unique<TTestServer>(FromEnv(ReadEnv(folder / "server.env")));
  }();
  if (!server) {
    if (ServerInstalled()) {
      // Reported on each call, so every test that asks for the server fails, not just the first.
      ADD_FAILURE() << "clickhouse-server is installed but the test server did not start "
                       "(scripts/test_servers.sh start clickhouse <folder> tells why)";
    } else if (reason) {
      *reason = "clickhouse-server is not installed (scripts/setup.sh installs it): skipped";
    }
  }
  return server.get();
}

std::string UniqueName(const std::string& stem) {
  static std::atomic<int> counter{0};
  // The process id separates programs and the counter separates calls: "t" may give "t_4242_1",
  // then "t_4242_2".
  return stem + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

}  // namespace qz::chbridge::testing
