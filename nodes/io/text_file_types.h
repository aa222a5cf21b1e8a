// Enumerations of the text file export.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

// The line break the text export ends its lines with.
QZ_ENUM(QZ_ExportTextFileIntf, TQZTextFileLineEnding, uint8_t, leLF, leCRLF)

}  // namespace qz
