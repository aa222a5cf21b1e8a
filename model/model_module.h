// Initialisation of the node-model library (vendors, palette groups, ports and their kinds).
#pragma once

namespace qz {

// Runs once (the layers below it first); later calls do nothing.
void RegisterModelModule();
// Ends what the model library set up process-wide; called once at program end.
void FinalizeModelModule() noexcept;

}  // namespace qz
