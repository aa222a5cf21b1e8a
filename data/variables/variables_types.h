// The states of a variables set, as the interfaces of variables carry them.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

// Closed: vsInactive (nothing configured), vsConfigured, vsPartlyConfigured. Readable:
// vsActive, vsOpening, and vsEdit (being written) for an editable set. Transient: vsClosing.
QZ_ENUM(QZ_VariablesIntf, TQZVariablesState, uint8_t, vsInactive, vsConfigured, vsPartlyConfigured,
        vsActive, vsEdit, vsOpening, vsClosing)

}  // namespace qz
