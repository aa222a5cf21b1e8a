#include "model/model_module.h"

#include <mutex>

#include "data/data_module.h"
#include "model/components/component.h"
#include "model/components/connection_component.h"
#include "model/components/prop_binder.h"
#include "model/components/reference_node.h"
#include "model/components/reference_node_component.h"
#include "model/components/workflow_variables_component.h"
#include "model/constraints/constraint_items.h"
#include "model/constraints/constraints.h"
#include "model/constraints/variables_constraints.h"
#include "model/couplers/coupler_defs.h"
#include "model/couplers/couplers.h"
#include "model/engines/column_info_links.h"
#include "model/engines/engine.h"
#include "model/engines/import_engine.h"
#include "model/engines/norm_multi_output_engine.h"
#include "model/engines/random_config.h"
#include "model/model_types.h"
#include "model/ports/connection_ports.h"
#include "model/ports/dataset_ports.h"
#include "model/ports/datatree_ports.h"
#include "model/ports/ports.h"
#include "model/ports/service_ports.h"
#include "model/ports/socket_items.h"
#include "model/ports/tune_column_defs.h"
#include "model/ports/tune_data_source.h"
#include "model/ports/tune_dataset_ports.h"
#include "model/ports/variables_output_ports.h"
#include "model/ports/variables_ports.h"
#include "model/vendors/column_extensions.h"
#include "model/vendors/column_vendors.h"
#include "model/vendors/model_vendors.h"
#include "model/vendors/tune_norm_vendors.h"
#include "model/vendors/variable_def_extensions.h"
#include "model/vendors/variable_vendors.h"
#include "model/vendors/vendor_groups.h"
#include "model/workflow/blocks.h"
#include "model/workflow/workflow_module.h"

namespace qz {

void RegisterModelModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterDataModule();  // the layers below first
    RegisterModelTypes();
    RegisterModelVendors();
    RegisterModelSocketConstraints();
    RegisterModelSocketConstraintItems();
    RegisterModelSockets();
    RegisterModelVendorGroups();
    RegisterModelCouplerDefs();
    RegisterModelCouplers();
    // Port items of components.
    RegisterModelSocketItems();
    // Column and variable definitions: extensions, mappings and their vendors.
    RegisterColumnExtensions();
    RegisterVariableDefExtensions();
    // Connection ports, service ports and the constraints of variables and component inputs.
    RegisterConnectionSockets();
    RegisterServiceSockets();
    RegisterVariablesSocketConstraints();
    // Tuned data sources and their column definitions.
    RegisterTuneColumnDefs();
    RegisterTuneDataSources();
    // Table output ports: the data-set, derived and boundary "Table" kinds.
    RegisterDataSetOutputSockets();
    // Tuned table input ports and data-tree ports, with their vendor couplers.
    RegisterTuneDataSetInputSockets();
    RegisterDataTreeSockets();
    // Variables ports: the input kinds with their vendor couplers, then the output kinds.
    RegisterVariablesSockets();
    RegisterVariablesOutputSockets();
    // The random configurator of engines.
    RegisterRandomConfigurator();
    // Engines and components.
    RegisterModelEngines();
    RegisterImportEngines();
    RegisterDataSetEngines();
    // Column info links (model/engines/).
    RegisterColumnInfoLinks();
    RegisterConnectionEngines();
    RegisterReferenceNodes();
    RegisterModelComponents();
    // The property binder of components and its stored bindings.
    RegisterPropBinder();
    // Built-in nodes: the workflow variables and the reference nodes.
    RegisterWorkflowVariablesComponent();
    RegisterReferenceNodeComponents();
    // Workflow canvas blocks and annotations.
    RegisterModelBlocks();
    // Workflows: the graph, model nodes, their ports and links.
    RegisterWorkFlows();
  });
}

void FinalizeModelModule() noexcept {
  FinalizeWorkFlows();
  // Workflow canvas blocks and annotations.
  FinalizeModelBlocks();
  // Built-in nodes.
  FinalizeReferenceNodeComponents();
  FinalizeWorkflowVariablesComponent();
  // Data-tree ports and tuned table input ports (their definitions hold shared vendors).
  FinalizeDataTreeSockets();
  FinalizeTuneDataSetInputSockets();
  // Components and engines.
  FinalizeModelComponents();
  FinalizeReferenceNodes();
  FinalizeConnectionEngines();
  FinalizeDataSetEngines();
  FinalizeImportEngines();
  FinalizeModelEngines();
  FinalizePropBinder();
  // The random configurator of engines.
  FinalizeRandomConfigurator();
  // Variables ports.
  FinalizeVariablesOutputSockets();
  FinalizeVariablesSockets();
  // Table output ports (their definitions hold shared column vendors).
  FinalizeDataSetOutputSockets();
  // Tuned data sources: the shared vendors of learner columns, the tuned mapping vendor.
  FinalizeTuneNormVendors();
  FinalizeTuneColumnDefs();
  // Connection ports, service ports and the constraints of variables and component inputs.
  FinalizeVariablesSocketConstraints();
  FinalizeServiceSockets();
  FinalizeConnectionSockets();
  // Variable and column definitions: the shared vendors, then the extension vendors they list.
  FinalizeVariableVendors();
  FinalizeVariableDefExtensions();
  FinalizeColumnDefsVendors();
  FinalizeColumnExtensions();
  // Port items of components.
  FinalizeModelSocketItems();
  FinalizeModelCouplers();
  FinalizeModelCouplerDefs();
  FinalizeModelSockets();
  FinalizeModelSocketConstraintItems();
  FinalizeModelSocketConstraints();
  FinalizeModelSocketDefs();
  FinalizeModelVendorGroups();
  FinalizeModelVendors();
  FinalizeModelTypes();
  // The layers below last (their recursive configuration types, as the data trees' nodes,
  // are released only there).
  try {
    FinalizeDataModule();
  } catch (...) {
  }
}

}  // namespace qz
