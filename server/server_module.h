// Initialisation of the processing server's library: the layers below, the published
// classes of the settings, the accounts and the shared directories, and the interface
// metadata of server/server.idl.
#pragma once

namespace qz {

// Runs once; later calls do nothing.
void RegisterServerModule();
void FinalizeServerModule() noexcept;

}  // namespace qz
