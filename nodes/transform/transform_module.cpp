/*
 * Brings up and tears down the transformation nodes: one call registers the model, control and
 * mining libraries and then the nodes built on them, the other withdraws the nodes and then those
 * three libraries.
 */
#include "nodes/transform/transform_module.h"

#include <mutex>

#include "model/control/control_module.h"
#include "model/model_module.h"
#include "nodes/mining/mining_module.h"
#include "nodes/transform/colunion/colunion_engine.h"
#include "nodes/transform/conversion/conversion_nodes.h"
#include "nodes/transform/filter/filter_columns.h"
#include "nodes/transform/group/group_data_engine.h"
#include "nodes/transform/join/column_multi_links.h"
#include "nodes/transform/join/join_engine.h"
#include "nodes/transform/lag/lag_engine.h"
#include "nodes/transform/partition/partition_engine.h"
#include "nodes/transform/replace/replace_vendors.h"
#include "nodes/transform/rowfilter/filter_data_engine.h"
#include "nodes/transform/sampling/sampling_engine.h"
#include "nodes/transform/sort/sorting_engine.h"
#include "nodes/transform/union/union_engine.h"

namespace qz {

void RegisterNodesTransformModule() {
  // If one of the registrations throws, call_once leaves the flag unset and passes the exception
  // on, so a later call runs the whole list again from its first line.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterModelModule();  // the layers below first
    RegisterModelControlModule();
    RegisterNodesMiningModule();
    RegisterFilterColumns();
    RegisterReplaceNodes();
    RegisterSortingNode();
    RegisterFilterDataNode();
    RegisterGroupDataNode();
    RegisterLagNode();
    RegisterSamplingNode();
    RegisterPartitionNode();
    RegisterColumnsMultiLinks();
    RegisterJoinNode();
    RegisterUnionNodes();
    RegisterColUnionNode();
    RegisterConversionNodes();
  });
}

// No flag guards this list, so each call runs it whole. The model library, which the registration
// brings up first, is the last to go.
void FinalizeNodesTransformModule() noexcept {
  FinalizeColUnionNode();
  FinalizeUnionNodes();
  FinalizeJoinNode();
  FinalizeConversionNodes();
  FinalizePartitionNode();
  FinalizeSamplingNode();
  FinalizeLagNode();
  FinalizeGroupDataNode();
  FinalizeFilterDataNode();
  FinalizeSortingNode();
  FinalizeReplaceNodes();
  FinalizeFilterColumns();
  FinalizeModelControlModule();
  FinalizeNodesMiningModule();
  FinalizeModelModule();
}

}  // namespace qz
