// Test main shared by every test executable: the modules are initialised in
// their fixed order exactly as the program does before any test runs.
#include <gtest/gtest.h>

#include "core/modules.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qz::InitializeModules();
  const int rc = RUN_ALL_TESTS();
  qz::FinalizeModules();
  return rc;
}
