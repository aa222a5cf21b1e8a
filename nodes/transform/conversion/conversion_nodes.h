// The conversion nodes between variables and tables: their registration with the module.
#pragma once

namespace qz {

void RegisterConversionNodes();
void FinalizeConversionNodes() noexcept;

}  // namespace qz
