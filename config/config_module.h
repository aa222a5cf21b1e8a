// Initialisation of the configuration library: the configuration tree, its value kinds and
// the configuration schemes.
#pragma once

namespace qz {

// Runs once (the core modules first); later calls do nothing.
void RegisterConfigModule();

}  // namespace qz
