// Initialisation of the remote layer: the generated registrations of every interface
// description (interface descriptions, lock lists, exception classes), in layer order.
#pragma once

namespace qz {

// Runs once; later calls do nothing.
void RegisterRemoteModule();

}  // namespace qz
