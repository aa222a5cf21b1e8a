// The states of a table and of a configurable object, as the interfaces of tables carry them,
// and the texts of a cell read outside a table.
#pragma once

#include <cstdint>

#include "core/text/format.h"
#include "core/values/enum_registry.h"

namespace qz {

// A cell read outside a table (also by the clients of a peer's table).
inline constexpr TQZMessage<3> SColumnOutOfRange = "Column number %d is out of [%d; %d] range";
inline constexpr TQZMessage<3> SRowOutOfRange = "Row number %d is out of [%d; %d] range";

// A table's state. Closed: dssInactive (no or empty configuration), dssConfigured,
// dssPartlyConfigured (configuration deferred). Open: dssActive (reading), dssEdit (being
// written). Transient: dssOpening, dssClosing, dssConfiguring.
QZ_ENUM(QZ_DataSetIntf, TQZDataSourceState, uint8_t, dssInactive, dssConfigured,
        dssPartlyConfigured, dssActive, dssEdit, dssOpening, dssClosing, dssConfiguring)

// How far an object is configured; maps in this order to the three closed table states.
QZ_ENUM(QZ_DataSetIntf, TQZConfigurableObjectState, uint8_t, cosNotConfigured, cosConfigured,
        cosDeferred)

}  // namespace qz
