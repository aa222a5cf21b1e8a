// Test main shared by every test executable: the modules are initialised in their fixed
// order exactly as the program does before any test runs. A library above core names its
// own initialiser (TAVRELO_MODULE_INIT), which initialises the layers below it first.
#include <gtest/gtest.h>

#include "core/base/modules.h"
#include "core/testing/source_dir.h"

namespace qz::testing {
const std::filesystem::path& SourceDir() {
  static const std::filesystem::path dir{TAVRELO_SOURCE_DIR};
  return dir;
}
}  // namespace qz::testing

#ifdef TAVRELO_MODULE_INIT
namespace qz {
void TAVRELO_MODULE_INIT();
}
#endif
#ifdef TAVRELO_MODULE_FINALIZE
namespace qz {
void TAVRELO_MODULE_FINALIZE() noexcept;
}
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qz::InitializeModules();
#ifdef TAVRELO_MODULE_INIT
  qz::TAVRELO_MODULE_INIT();
#endif
  const int rc = RUN_ALL_TESTS();
#ifdef TAVRELO_MODULE_FINALIZE
  qz::TAVRELO_MODULE_FINALIZE();
#endif
  qz::FinalizeModules();
  return rc;
}
