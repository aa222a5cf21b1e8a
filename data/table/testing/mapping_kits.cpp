// The mapping kits of the data tests: the test output vendor and mapping.
#include "data/table/testing/derived_fixtures.h"

namespace qz::testing {

std::vector<const TColumnMappingKit*> ColumnMappingKits() { return {&TestColumnMappingKit()}; }

}  // namespace qz::testing
