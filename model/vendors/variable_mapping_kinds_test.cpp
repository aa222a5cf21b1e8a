// The tests of output and derived variables that reach their mappings only through the mapping
// interfaces, run with the node model's own output mapping extension and vendor.
#include <gtest/gtest.h>

#include "data/variables/testing/derived_variables_suite.h"
#include "data/variables/testing/mapping_fixtures.h"
#include "data/variables/testing/output_mapping_suite.h"
#include "model/vendors/variable_vendors.h"

namespace qz {
namespace {

using testing::DerivedVariablesMappingSuite;
using testing::OutputMappingSuite;
using testing::TOutputMappingKind;

// The shared output vendor (every usage type valid, as the test vendor's).
TOutputMappingKind NodeModelMappingKind() {
  return {"NodeModelMapping",
          [](bool configurable) { return FindOutputVariablesVendor(utAll, configurable); }};
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutputMappingSuite, ::testing::Values(NodeModelMappingKind()),
                         testing::OutputMappingKindName);
INSTANTIATE_TEST_SUITE_P(Kinds, DerivedVariablesMappingSuite,
                         ::testing::Values(NodeModelMappingKind()), testing::OutputMappingKindName);

}  // namespace
}  // namespace qz
