#include "nodes/transform/conversion/conversion_nodes.h"

#include "nodes/transform/conversion/union_variables.h"

namespace qz {

void RegisterConversionNodes() {
  RegisterConversionPropMetadata();
  RegisterUnionVariablesNode();
}

void FinalizeConversionNodes() noexcept {
  FinalizeUnionVariablesNode();
  FinalizeConversionPropMetadata();
}

}  // namespace qz
