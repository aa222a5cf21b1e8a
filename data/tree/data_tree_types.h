// The states of a data tree, as the interfaces of trees carry them.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

// A data tree's state. Closed: dtsInactive (no or empty configuration), dtsConfigured,
// dtsPartlyConfigured (configuration deferred). Open: dtsActive (reading), dtsEdit (being
// written). Transient: dtsOpening, dtsClosing, dtsConfiguring. Unlike the table states the
// reading state comes right after dtsInactive.
QZ_ENUM(QZ_DataTreeIntf, TQZDataTreeState, uint8_t, dtsInactive, dtsActive, dtsConfigured,
        dtsPartlyConfigured, dtsEdit, dtsOpening, dtsClosing, dtsConfiguring)

}  // namespace qz
