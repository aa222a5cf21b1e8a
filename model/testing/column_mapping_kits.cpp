// The mapping kit of the node model's tests: the mapping tests of tables run over the shared
// output vendor and its output mapping extension.
#include "core/threads/execution_context.h"
#include "data/table/testing/derived_fixtures.h"
#include "model/vendors/column_extensions.h"
#include "model/vendors/column_vendors.h"

namespace qz::testing {

std::vector<const TColumnMappingKit*> ColumnMappingKits() {
  static const TColumnMappingKit kit{
      "OutputMapping",
      [](TQZColumnDefs* defs) { defs->SetVendor(FindOutputColumnDefsVendor(utAll, false).get()); },
      [](IQZColumnDef* def, const std::string& name) {
        Ref<IQZColumnDefMappingExtension> e = ColumnDefMappingExtensionOf(def);
        InterfaceToObject<TQZColumnDefMappingExtension>(e.get())->StoreSourceName(name);
      },
      false};
  return {&kit};
}

}  // namespace qz::testing
