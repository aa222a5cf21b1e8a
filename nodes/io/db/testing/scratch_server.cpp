/*
 * Finds or starts one scratch server per kind and hands out the settings it wrote to server.env.
 * ScratchServerEnv looks the kind up in a list under a lock and calls Start the first time. Start
 * uses the folder named by the environment variable or runs the script itself, in which case a
 * TOwnServer stops the server at program end.
 */
#include "nodes/io/db/testing/scratch_server.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>

namespace qz::testing {
namespace {

namespace fs = std::filesystem;

// Splits at the first '=' only, so "A=b=c" gives A the value "b=c". Lines without one are skipped,
// and a repeated name keeps its last value.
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

int RunScript(const std::string& action, const char* kind, const fs::path& folder) {
  const std::string command = std::string("'") + TAVRELO_TEST_SERVERS + "' " + action + " " + kind +
                              " '" + folder.string() + "' >/dev/null";
  const int rc = std::system(command.c_str());
  // A script ended by a signal gives -1, which callers see as a failure like a nonzero exit code.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Owns a running server. The script stops it before its folder is deleted; with Kind still null
// the destructor does nothing.
struct TOwnServer {
  const char* Kind = nullptr;
  fs::path Folder;
  ~TOwnServer() {
    if (!Kind) return;
    RunScript("stop", Kind, Folder);
    std::error_code ec;
    fs::remove_all(Folder, ec);
  }
};

// Null Values record a failed attempt, so it is not repeated.
struct TEntry {
  std::string Kind;
  std::unique_ptr<std::map<std::string, std::string>> Values;
};

std::unique_ptr<std::map<std::string, std::string>> Start(const TScratchServerKind& kind) {
  if (!kind.Installed()) return nullptr;
  fs::path folder;
  // An empty variable counts as unset. A shared server gets no TOwnServer, so this program never
  // stops it.
  if (const char* shared = std::getenv(kind.EnvVar); shared && *shared) {
    folder = shared;
  } else {
    static std::list<TOwnServer> own;  // stopped when the program ends
    const fs::path path =
        fs::temp_directory_path() / (std::string(kind.Kind) + "_tests_" + std::to_string(getpid()));
    if (RunScript("start", kind.Kind, path) != 0) return nullptr;
    TOwnServer& server = own.emplace_back();  // in place: its destructor stops the server
    server.Kind = kind.Kind;
    server.Folder = path;
    folder = path;
  }
  if (!fs::exists(folder / "server.env")) return nullptr;
  return std::make_unique<std::map<std::string, std::string>>(ReadEnv(folder / "server.env"));
}

}  // namespace

const std::map<std::string, std::string>* ScratchServerEnv(const TScratchServerKind& kind,
                                                           std::string* reason) {
  static std::mutex lock;
  static std::list<TEntry> servers;
  const std::map<std::string, std::string>* values = nullptr;
  {
    // Held during Start too, so a second thread waits for the server instead of starting another.
    std::lock_guard guard(lock);
    auto it = std::find_if(servers.begin(), servers.end(),
                           [&](const TEntry& e) { return e.Kind == kind.Kind; });
    if (it == servers.end()) {
      servers.push_back({kind.Kind, Start(kind)});
      it = std::prev(servers.end());
    }
    values = it->Values.get();
  }
  // Runs on every call, not just the first, so each test that needs the server gets the failure or
  // the reason to skip.
  if (!values) {
    const std::string caption = kind.Caption;
    if (kind.Installed()) {
      ADD_FAILURE() << caption << " is installed but the test server did not start "
                    << "(scripts/test_servers.sh start " << kind.Kind << " <folder> tells why)";
    } else if (std::getenv("CI")) {
      ADD_FAILURE() << caption << "'s server is not installed (scripts/setup.sh installs it)";
    } else if (reason) {
      *reason = caption + "'s server is not installed (scripts/setup.sh installs it): skipped";
    }
  }
  return values;
}

}  // namespace qz::testing
