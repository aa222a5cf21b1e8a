// Program entry: the file dialog process (--file-dialog), the version (--version), or the
// desktop program (desktop/shell.h).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "core/base/modules.h"
#include "core/platform/cmdline.h"
#include "core/platform/file_utils.h"
#include "desktop/app_paths.h"
#include "desktop/chromium_setup.h"
#include "desktop/file_dialogs.h"
#include "desktop/shell.h"
#include "desktop/version.h"
#include "remote/remote_module.h"
#include "server/server_module.h"
#ifdef TAVRELO_TEST_NODES
#include "desktop/testing/test_duplicates_node.h"
#include "desktop/testing/test_rows_json.h"
#include "desktop/testing/test_table_node.h"
#include "desktop/testing/test_tree_node.h"
#endif

namespace qz {
void RegisterGeneratedRemoteProxies();  // the program's proxies (tavrelo_remote_client_proxies)
}  // namespace qz

namespace {

// readlink writes no terminating zero, so the string is built from the returned length. When the
// link can't be read, argv[0] is used as it was given, which may be a relative path.
std::string ProgramPath(const char* argv0) {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string(argv0);
}

// A variable that is set but empty counts as no display, so DISPLAY="" with no WAYLAND_DISPLAY
// gives false.
bool HasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

}  // namespace

int main(int argc, char** argv) {
  // The dialog process branches off before any shell or module exists. The switch counts only as
  // the first argument, while --version is accepted at any position.
  if (argc > 1 && std::strcmp(argv[1], "--file-dialog") == 0)
    return qz::desktop::FileDialogMain(argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Tavrelo %s\n", TAVRELO_VERSION);
      return 0;
    }
  }
  qz::SetCmdLineParams(argc, argv);
  qz::desktop::TQZShellOptions options;
  options.WorkFolder = qz::GetWorkDirectory();
  options.Program = ProgramPath(argv[0]);
  options.NoWindow = qz::desktop::NoWindowRequested() || !HasDisplay();
  options.Chromium = qz::desktop::FindChromium();
#ifdef TAVRELO_TEST_NODES
  // The test table's rows as JSON, beside the page's block reads (bench/desktop/).
  options.TextSockets[qz::desktop::testing::kTestRowsJsonPath] =
      qz::desktop::testing::AnswerTestRowsJson;
#endif
  // Stays 1 unless Run returns a code of its own, so a start that throws ends with a failing exit
  // status.
  int rc = 1;
  auto shell = std::make_unique<qz::desktop::TQZDesktopShell>(std::move(options));
  // Takes the shell by reference, so it has to be undone by StopSignalsReachNoShell before the
  // shell is destroyed.
  qz::desktop::StopOnSignals(*shell);
  // Runs outside the try block: an exception from here is not reported by the handler below.
  qz::InitializeModules();
  try {
    qz::RegisterServerModule();
#ifdef TAVRELO_TEST_NODES
    // The test build's node kinds join the server's.
    qz::desktop::testing::RegisterTestTableNode();
    qz::desktop::testing::RegisterTestTreeNode();
    qz::desktop::testing::RegisterTestDuplicatesNode();
#endif
    qz::desktop::RegisterPackageFileMask();
    // The page reaches the server through the remote protocol.
    qz::RegisterRemoteModule();
    qz::RegisterGeneratedRemoteProxies();
    rc = shell->Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", std::string(qz::desktop::kWindowTitle).c_str(), e.what());
    rc = 1;
  }
  // Must come before shell.reset(), or a stop signal arriving during teardown could reach a
  // destroyed shell.
  qz::desktop::StopSignalsReachNoShell();
  shell.reset();
#ifdef TAVRELO_TEST_NODES
  // Teardown runs in reverse order of registration: test nodes, then the server module they join,
  // then the modules. It is reached after a caught exception too, even one thrown before some of
  // the registrations ran.
  qz::desktop::testing::FinalizeTestDuplicatesNode();
  qz::desktop::testing::FinalizeTestTreeNode();
  qz::desktop::testing::FinalizeTestTableNode();
#endif
  qz::FinalizeServerModule();
  qz::FinalizeModules();
  return rc;
}
