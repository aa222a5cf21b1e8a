// The XML library's end in its test executable: the shared test main initialises the
// modules and finalises core's; this environment ends the XML library's process-wide state
// after the last test, before core's finalisation runs.
#include <gtest/gtest.h>

#include "xml/xml_module.h"

namespace qz::testing {
namespace {

class TXmlModuleEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { FinalizeXmlModule(); }
};

[[maybe_unused]] ::testing::Environment* const gXmlModuleEnvironment =
    ::testing::AddGlobalTestEnvironment(new TXmlModuleEnvironment);

}  // namespace
}  // namespace qz::testing
