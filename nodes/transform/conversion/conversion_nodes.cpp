#include "nodes/transform/conversion/conversion_nodes.h"

#include "nodes/transform/conversion/data_to_variables.h"
#include "nodes/transform/conversion/union_variables.h"
#include "nodes/transform/conversion/variables_to_data.h"

namespace qz {

void RegisterConversionNodes() {
  RegisterConversionPropMetadata();
  RegisterUnionVariablesNode();
  RegisterVariablesToDataNode();
  RegisterDataToVariablesNode();
}

void FinalizeConversionNodes() noexcept {
  FinalizeDataToVariablesNode();
  FinalizeVariablesToDataNode();
  FinalizeUnionVariablesNode();
  FinalizeConversionPropMetadata();
}

}  // namespace qz
