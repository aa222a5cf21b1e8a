// The conversion nodes between variables, tables and data trees: their registration with the
// module.
#pragma once

namespace qz {

void RegisterConversionNodes();
void FinalizeConversionNodes() noexcept;

}  // namespace qz
