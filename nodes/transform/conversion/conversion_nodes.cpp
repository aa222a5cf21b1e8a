#include "nodes/transform/conversion/conversion_nodes.h"

#include "nodes/transform/conversion/union_variables.h"
#include "nodes/transform/conversion/variables_to_data.h"

namespace qz {

void RegisterConversionNodes() {
  RegisterConversionPropMetadata();
  RegisterUnionVariablesNode();
  RegisterVariablesToDataNode();
}

void FinalizeConversionNodes() noexcept {
  FinalizeVariablesToDataNode();
  FinalizeUnionVariablesNode();
  FinalizeConversionPropMetadata();
}

}  // namespace qz
