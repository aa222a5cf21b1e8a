#include "data/data_module.h"

#include <mutex>

#include "data/extensions/display_format_extension.h"
#include "data/extensions/extensions.h"
#include "data/table/column_defs.h"
#include "data/table/data_set.h"
#include "data/table/derived_data_set.h"
#include "data/table/group_data_types.h"
#include "data/table/proxy_column_infos.h"
#include "data/table/stat_unique_values.h"
#include "data/table/statistic_constraints.h"
#include "data/table/typed_lists.h"
#include "data/table/typed_value.h"
#include "data/table/unique_values.h"
#include "data/tree/data_tree.h"
#include "data/tree/derived_data_tree.h"
#include "data/tree/node_def_mappings.h"
#include "data/tree/node_def_vendors.h"
#include "data/tree/node_extensions.h"
#include "data/tree/node_infos.h"
#include "data/tree/proxy_node_infos.h"
#include "data/tree/tune_data_tree.h"
#include "data/tree/writable_data_tree.h"
#include "data/tree/xsd_node_defs.h"
#include "data/variables/derived_variables.h"
#include "data/variables/model_variables.h"
#include "data/variables/proxy_variable_infos.h"
#include "data/variables/tune_variable_mapping.h"
#include "data/variables/tune_variables.h"
#include "data/variables/variable_infos.h"
#include "data/variables/variables.h"
#include "xml/xml_module.h"

namespace qz {

void RegisterDataModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterXmlModule();  // the layers below first
    RegisterExtensions();
    RegisterDisplayFormatExtension();
    RegisterColumnDefs();
    RegisterDataSets();
    RegisterDerivedDataSets();
    RegisterTypedLists();
    RegisterTypedValues();
    RegisterUniqueValues();
    RegisterStatUniqueValues();
    RegisterGroupDataTypes();
    RegisterStatisticConstraints();
    RegisterVariableInfos();
    RegisterDataTreeNodeInfos();
    RegisterDataTreeNodeExtensions();
    RegisterDataTreeNodeDefMappings();
    RegisterDataTrees();
    RegisterWritableDataTrees();  // the writable tree with proxy node infos
    RegisterDerivedDataTrees();
    RegisterTuneDataTrees();
    RegisterXSDNodeDefsBuilder();
    RegisterVariables();
    RegisterTuneVariables();

    RegisterDerivedVariables();
    RegisterModelVariables();
  });
}

void FinalizeDataModule() {
  FinalizeTuneDataTrees();
  FinalizeDataTreeNodeDefMappings();
  FinalizeDataTreeNodeDefsVendors();
  FinalizeDataTreeNodeExtensions();
  FinalizeDataTreeNodeInfos();
  FinalizeProxyColumnInfos();
  FinalizeProxyVariableInfos();
  FinalizeTuneVariableMapping();
  FinalizeProxyDataTreeNodeInfos();
  FinalizeDisplayFormatExtension();
  FinalizeExtensions();
}

}  // namespace qz
