// Initialisation of the XML library: the enumeration captions of the XML document model and
// the value conversions, and libxml2's one-time set-up.
#pragma once

namespace qz {

// Runs once (the storage library and the layers below it first); later calls do nothing.
void RegisterXmlModule();
// Ends what the XML library set up process-wide (libxml2's global state through
// xmlCleanupParser, libcurl's global state, the IDNA converter of the URI routines). Called
// once at program end, before core's FinalizeModules, when no thread uses libxml2, libcurl or
// the URI routines any more.
void FinalizeXmlModule();

}  // namespace qz
