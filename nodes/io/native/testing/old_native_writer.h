// Test fixtures: native data files of the older versions, written from the byte tables of the
// format on their own (no code of the reader is used), since no such files exist any more.
//
// Version 2: the 16-byte header with system 1 (32-bit layout: 4-byte integers and string
// offsets, 16-byte variants) or 2 (64-bit layout), UTF-16 names and texts, an uncompressed body.
// Version 1: the 8-byte header, 8-bit names and texts in the given code page, a flag byte before
// every field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/values/variant.h"

namespace qz::testing {

struct TOldColumn {
  std::string Name;
  std::string DisplayName;  // equal to Name: written as -1 (version 2)
  TQZDataType Type = dtNone;
  uint8_t Kind = 0;
  uint8_t Usage = 0;  // the file's own code
};

// One Variant per cell; Null (or Empty) is a null cell. Variant cells keep their Variant type;
// a text in a String column is UTF-8. With repeats, a String cell equal to the same column's
// cell of the row before is written as the back-reference -1.
std::vector<uint8_t> WriteVersion2File(const std::vector<TOldColumn>& columns,
                                       const std::vector<std::vector<Variant>>& rows, bool x64,
                                       bool repeats = false, int64_t declaredRows = -1);
// codePage: the 8-bit text of names and strings (20127 for plain ASCII).
std::vector<uint8_t> WriteVersion1File(const std::vector<TOldColumn>& columns,
                                       const std::vector<std::vector<Variant>>& rows,
                                       uint16_t codePage);

}  // namespace qz::testing
