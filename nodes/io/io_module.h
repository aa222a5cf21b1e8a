// Initialisation of the input and output library.
#pragma once

namespace qz {

// Runs once (the configuration library and the layers below it first): the captions and
// stored forms of the credentials and certificate lists, and this platform's certificate
// stores. Later calls do nothing.
void RegisterNodesIoModule();
// Ends what the library set up process-wide: the registrations, the IDNA converter, the DES
// provider context and the secret key kept in memory. Called once at program end, when no
// thread uses them any more.
void FinalizeNodesIoModule() noexcept;

}  // namespace qz
