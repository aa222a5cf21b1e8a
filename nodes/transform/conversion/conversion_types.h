// The forms of the table the variables-to-table node makes.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

// One row with one column per variable ("To columns"), or one row per variable with its name,
// display name and value ("To rows"); remote clients also know the two forms as vdtrDefault
// and vdtrKeyValue.
QZ_ENUM(QZ_VariablesToDataEngineIntf, TQZVariablesToDataResultTableKind, uint8_t, vdtrColumns,
        vdtrRows, vdtrDefault = vdtrColumns, vdtrKeyValue = vdtrRows)

}  // namespace qz
