/*
 * Brings the conversion nodes into the module and takes them out again by calling each node's own
 * register and finalize functions.
 */
#include "nodes/transform/conversion/conversion_nodes.h"

#include "nodes/transform/conversion/data_to_tree.h"
#include "nodes/transform/conversion/data_to_variables.h"
#include "nodes/transform/conversion/tree_to_data.h"
#include "nodes/transform/conversion/union_variables.h"
#include "nodes/transform/conversion/variables_to_data.h"

namespace qz {

void RegisterConversionNodes() {
  RegisterConversionPropMetadata();
  RegisterUnionVariablesNode();
  RegisterVariablesToDataNode();
  RegisterDataToVariablesNode();
  RegisterDataToTreeNode();
  RegisterTreeToDataNode();
}

// Mirrors RegisterConversionNodes in reverse, so the property metadata, registered first, goes
// last. A node added there belongs here at the mirrored place.
void FinalizeConversionNodes() noexcept {
  FinalizeTreeToDataNode();
  FinalizeDataToTreeNode();
  FinalizeDataToVariablesNode();
  FinalizeVariablesToDataNode();
  FinalizeUnionVariablesNode();
  FinalizeConversionPropMetadata();
}

}  // namespace qz
