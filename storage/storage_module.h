// Initialisation of the storage library: the file-mask registry.
#pragma once

namespace qz {

// Runs once (the core modules first); later calls do nothing.
void RegisterStorageModule();

}  // namespace qz
