// What the native data file import's preview hands out (nodes/io/native_import_engine.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/values/variant.h"
#include "nodes/io/native/native_format.h"

namespace qz {

struct TQZImportNativePreviewData {
  // The rows' values one after the other, ColumnCount a row (a Variant array does not cross the
  // wire).
  std::vector<Variant> Data;
  int32_t ColumnCount = 0;
  int64_t TotalRowCount = 0;
  TQZOXDHeaderInformation HeaderInfo;
  // The hints the file's opening gave (an older 32-bit file: "File was opened in
  // compatibility mode"), which the editor shows as they are.
  std::vector<std::string> Hints;
};

}  // namespace qz
