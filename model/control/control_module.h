// Initialisation of the supernode library (model/control/).
#pragma once

namespace qz {

// Runs once (the node model first); later calls do nothing.
void RegisterModelControlModule();
void FinalizeModelControlModule() noexcept;

}  // namespace qz
