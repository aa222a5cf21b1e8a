// Program entry. At this stage the program initialises its modules and reports
// its version; the server and the browser window come with later work.
#include <cstdio>
#include <cstring>

#include "core/base/modules.h"
#include "desktop/version.h"

int main(int argc, char** argv) {
  qz::InitializeModules();
  std::printf("Tavrelo %s\n", TAVRELO_VERSION);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) break;
  }
  qz::FinalizeModules();
  return 0;
}
