// Initialisation of the input and output library.
#pragma once

namespace qz {

// Runs once (the storage library and the layers below it first); later calls do nothing.
void RegisterNodesIoModule();
// Ends what the library set up process-wide: the IDNA converter, the DES provider context and
// the secret key kept in memory. Called once at program end, when no thread uses them any more.
void FinalizeNodesIoModule() noexcept;

}  // namespace qz
