#include "chbridge/testing/test_server.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace qz::chbridge::testing {
namespace {

namespace fs = std::filesystem;

bool ServerInstalled() {
  return access("/usr/sbin/clickhouse-server", X_OK) == 0 &&
         access("/usr/bin/clickhouse-client", X_OK) == 0;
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
      std::error_code ec;
      fs::remove_all(Folder, ec);
    }
  }
};

}  // namespace

const TTestServer* ClickHouseTestServer(std::string* reason) {
  static const std::unique_ptr<TTestServer> server = []() -> std::unique_ptr<TTestServer> {
    if (!ServerInstalled()) return nullptr;
    fs::path folder;
    if (const char* shared = std::getenv("TAVRELO_CLICKHOUSE_SERVER")) {
      folder = shared;
    } else {
      static TOwnServer own;
      own.Folder = fs::temp_directory_path() / ("chbridge_tests_" + std::to_string(getpid()));
      if (RunScript("start", own.Folder) != 0) return nullptr;
      own.Started = true;
      folder = own.Folder;
    }
    if (!fs::exists(folder / "server.env")) return nullptr;
    return std::make_unique<TTestServer>(FromEnv(ReadEnv(folder / "server.env")));
  }();
  if (!server) {
    if (ServerInstalled()) {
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
  return stem + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

std::string LastError() {
  const char* text = nullptr;
  ClickHouseGetLastError(&text);
  return text ? text : "";
}

ClickHouseClient OpenTestClient(const TTestServer& server, int32_t compression) {
  ClickHouseClient client = nullptr;
  const int32_t rc =
      ClickHouseOpen(&client, server.Host.c_str(), server.Port, nullptr, "default",
                     server.User.c_str(), server.Password.c_str(), nullptr, compression);
  EXPECT_EQ(rc, 0) << LastError();
  return client;
}

void Execute(ClickHouseClient client, const std::string& sql) {
  ClickHouseQuery query = nullptr;
  ASSERT_EQ(ClickHouseQueryCreate(&query, sql.c_str()), 0);
  EXPECT_EQ(ClickHouseQueryExecute(client, query), 0) << sql << ": " << LastError();
  ClickHouseQueryFree(&query);
}

namespace {
uint8_t CollectTexts(ClickHouseBlock block, void* user) {
  auto* out = static_cast<std::vector<std::string>*>(user);
  uint64_t rows = 0;
  ClickHouseBlockGetRowCount(block, &rows);
  uint64_t columns = 0;
  ClickHouseBlockGetColumnCount(block, &columns);
  if (columns == 0) return 1;
  ClickHouseColumn column = nullptr;
  ClickHouseBlockGetColumn(block, 0, &column);
  ClickHouseColumnReaderContext context = nullptr;
  ClickHouseColumnStringReader text = nullptr;
  ClickHouseColumnIntReader integer = nullptr;
  ClickHouseColumnUIntReader unsignedInteger = nullptr;
  ClickHouseColumnDoubleReader real = nullptr;
  if (ClickHouseColumnStringReaderCreate(&text, &context, column) != 0 &&
      ClickHouseColumnIntReaderCreate(&integer, &context, column) != 0 &&
      ClickHouseColumnUIntReaderCreate(&unsignedInteger, &context, column) != 0 &&
      ClickHouseColumnDoubleReaderCreate(&real, &context, column) != 0) {
    ADD_FAILURE() << "no reader for the column";
    return 0;
  }
  for (uint64_t row = 0; row < rows; ++row) {
    uint8_t isNull = 0;
    std::string value;
    if (text) {
      const char* data = nullptr;
      uint64_t length = 0;
      EXPECT_EQ(text(context, row, &data, &length, &isNull), 0) << LastError();
      if (!isNull) value.assign(data, length);
    } else if (integer) {
      int64_t v = 0;
      EXPECT_EQ(integer(context, row, &v, &isNull), 0) << LastError();
      value = std::to_string(v);
    } else if (unsignedInteger) {
      uint64_t v = 0;
      EXPECT_EQ(unsignedInteger(context, row, &v, &isNull), 0) << LastError();
      value = std::to_string(v);
    } else {
      double v = 0;
      EXPECT_EQ(real(context, row, &v, &isNull), 0) << LastError();
      std::ostringstream s;
      s << v;
      value = s.str();
    }
    out->push_back(isNull ? "NULL" : value);
  }
  ClickHouseColumnReaderContextFree(&context);
  return 1;
}
}  // namespace

std::vector<std::string> QueryTexts(ClickHouseClient client, const std::string& sql) {
  std::vector<std::string> out;
  ClickHouseQuery query = nullptr;
  EXPECT_EQ(ClickHouseQueryCreate(&query, sql.c_str()), 0);
  ClickHouseQuerySetOnDataHandler(query, CollectTexts, &out);
  EXPECT_EQ(ClickHouseQueryExecute(client, query), 0) << sql << ": " << LastError();
  ClickHouseQueryFree(&query);
  return out;
}

}  // namespace qz::chbridge::testing
