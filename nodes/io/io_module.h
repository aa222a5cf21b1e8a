// Initialisation of the input and output library.
#pragma once

namespace qz {

// Runs once (the storage and XML libraries and the layers below them first): the captions and
// stored forms of the credentials and certificate lists, this platform's certificate stores,
// and the password secrets with the program's work folder (ConfigureProgramSecrets). Later
// calls do nothing.
void RegisterNodesIoModule();
// Ends what the library set up process-wide (the registrations, the DES provider context and
// the secret key kept in memory), then the XML library below it (libcurl, the IDNA converter,
// libxml2). Called once at program end, when no thread uses them any more.
void FinalizeNodesIoModule() noexcept;

}  // namespace qz
