/*
 * Brings up the workflow layer by calling the registration functions of its parts in one fixed
 * order, and takes it down in the opposite order.
 */
#include "model/workflow/workflow_module.h"

#include "core/values/enum_registry.h"
#include "model/workflow/model_node.h"
#include "model/workflow/model_reports.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/module.h"
#include "model/workflow/node_links.h"
#include "model/workflow/package_context.h"
#include "model/workflow/package_index.h"
#include "model/workflow/package_variables.h"
#include "model/workflow/workflow.h"
#include "model/workflow/workflow_types.h"

namespace qz {

void RegisterWorkFlows() {
  RegisterWorkFlowGraph();
  RegisterNodeLinks();
  RegisterModelNodes();
  RegisterModelWorkFlow();
  RegisterModelReports();
  RegisterModelPackageIndex();
  RegisterModelUnits();
  RegisterPackageVariables();
  InstallPackageFileStorageResolver();
}

void FinalizeWorkFlows() noexcept {
  // The resolver was installed last, so it goes first; from here the calls run backwards through
  // RegisterWorkFlows(), and a new pair should keep to that order.
  RemovePackageFileStorageResolver();
  FinalizeModelUnits();
  FinalizeModelPackageIndex();
  FinalizeModelReports();
  FinalizeModelWorkFlow();
  FinalizeModelNodes();
  FinalizeNodeLinks();
  FinalizeWorkFlowGraph();
}

}  // namespace qz
