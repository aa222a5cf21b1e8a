// Initialisation of the data library (tables, data trees, variables).
#pragma once

namespace qz {

// Runs once (the layers below it first); later calls do nothing.
void RegisterDataModule();
// Ends what the data library set up process-wide; called once at program end.
void FinalizeDataModule();

}  // namespace qz
