// Enumerations of the import engines.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

// How the table an import fills caches its strings: not at all, with the size the node sets,
// or as the import kind decides.
QZ_ENUM(QZ_ImportModelComponentEngineIntf, TQZCacheStringsMode, uint8_t, csmOff, csmManual, csmAuto)

// The file import kinds' settings, captioned here for the settings editors.
QZ_ENUM(QZ_ImportModelComponentEngineIntf, TQZTextFileCaptionType, uint8_t, ctNoCaption,
        ctUseColumnNames, ctUseColumnDisplayNames)
QZ_ENUM(QZ_ImportModelComponentEngineIntf, TQZTextFileFormatType, uint8_t, ftDelimited, ftFixed)
QZ_ENUM(QZ_ImportModelComponentEngineIntf, TQZFileInfoColumnsType, uint8_t, cntNone, cntName,
        cntRelativePath, cntAbsolutePath, cntNameTimeModified, cntRelativePathTimeModified,
        cntAbsolutePathTimeModified)

}  // namespace qz
