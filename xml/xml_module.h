// Initialisation of the XML library: the enumeration captions of the XML document model and
// the value conversions, and libxml2's one-time set-up.
#pragma once

namespace qz {

// Runs once (the storage library and the layers below it first); later calls do nothing.
void RegisterXmlModule();

}  // namespace qz
