// Types of the text file import and export.
#pragma once

#include <cstdint>
#include <string>

#include "core/values/enum_registry.h"

namespace qz {

// The line break the text export ends its lines with.
QZ_ENUM(QZ_ExportTextFileIntf, TQZTextFileLineEnding, uint8_t, leLF, leCRLF)

// The node locale's formats that the text import and export start from: its long time format,
// short date format and separators.
struct TQZTextFileDefaultFormatSettings {
  std::string TimeFormat;
  std::string DateFormat;
  char DateSeparator = '\0';
  char TimeSeparator = '\0';
  char DecimalSeparator = '\0';
  friend bool operator==(const TQZTextFileDefaultFormatSettings&,
                         const TQZTextFileDefaultFormatSettings&) = default;
};

}  // namespace qz
