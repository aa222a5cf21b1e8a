// Rows of the native data file: the slot layouts of the file's versions, the row converter that
// rewrites a file row into a table's row layout (another column order or mapping, the 32-bit
// and UTF-16 forms of version 2, the flag-per-field form and 8-bit text of version 1), and the
// decoding of a row into Variants for previews.
//
// A converted row is a row image (data/table/row_image.h) of the target layout: the fixed part
// with the target's offsets and null bitmap (spare bits 0), then the items at multiples of 4
// from the fixed size raised to a multiple of 4, in the order Variant columns, String columns
// (by rising target offset); back-references (negative slots) pass unchanged. Every item is
// checked against the row ("Invalid string data"), every Variant type against the storable set.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/values/variant.h"
#include "data/table/cached_rows.h"

namespace qz {

enum class TQZNativeRowFormat : uint8_t {
  Version3,     // 64-bit layout, UTF-8
  Version2x64,  // 64-bit layout, UTF-16
  Version2x32,  // 32-bit layout, UTF-16
  Version1,     // a flag byte before every field, 8-bit text
};

// The layout of a file's rows.
struct TQZNativeFileLayout {
  TQZNativeRowFormat Format = TQZNativeRowFormat::Version3;
  std::vector<TQZDataType> Types;
  std::vector<int32_t> Offsets;  // slots; version 1: fields (flag byte first)
  int32_t NullsOffset = 0;       // unused for version 1
  int32_t NullsSize = 0;
  int32_t FixedSize = 0;
  // A String column exists (version 1), or a String or Variant column: rows carry a length.
  bool Variable = false;
};

// The slot size of a type in a format (version 1: the field size, flag included).
int32_t NativeSlotSize(TQZNativeRowFormat format, TQZDataType type) noexcept;
// A version 2 or 3 layout from the file's offsets: the bitmap follows the slot with the highest
// offset (the first such column), the fixed size is the bitmap's end.
TQZNativeFileLayout NativeFileLayout(TQZNativeRowFormat format, std::vector<TQZDataType> types,
                                     std::vector<int32_t> offsets);
// The version 1 layout: fields one after another in column order.
TQZNativeFileLayout Version1FileLayout(std::vector<TQZDataType> types);
// The in-memory tuple layout of the types (what the writer writes, a table holds).
TQZNativeRowLayout TupleRowLayout(std::span<const TQZDataType> types);

class TQZNativeRowConverter {
 public:
  // mapping[j]: the source column of target column j. codePage: version-1 text.
  TQZNativeRowConverter(const TQZNativeFileLayout& source, const TQZNativeRowLayout& target,
                        std::span<const int32_t> mapping, uint16_t codePage = 0);

  // The target row of a source row (valid until the next call).
  std::span<const uint8_t> ConvertRow(const uint8_t* data, int64_t length);
  // As ConvertRow; the row ends at its last item (the file's form).
  std::span<const uint8_t> ConvertRowForWrite(const uint8_t* data, int64_t length);
  // The row is copied as it is and only its null bitmap rebuilt.
  bool DirectCopy() const noexcept { return fDirect; }

 private:
  struct TEntry {
    int32_t Source;
    int32_t Target;
    TQZDataType Type;
    int32_t SourceOffset;
    int32_t TargetOffset;
  };
  bool SourceNull(const uint8_t* data, int32_t column) const noexcept;
  int64_t Convert(const uint8_t* data, int64_t length);
  void ConvertString(const TEntry& e, const uint8_t* data, int64_t length, int64_t& pos,
                     int64_t& end);
  void ConvertVariant(const TEntry& e, const uint8_t* data, int64_t length, int64_t& pos,
                      int64_t& end);
  uint8_t* Reserve(int64_t at, int64_t bytes);

  TQZNativeFileLayout fSource;
  TQZNativeRowLayout fTarget;
  std::vector<int32_t> fMapping;
  std::vector<TEntry> fPlan;  // Variant, String, then the rest; by rising target offset
  int32_t fVarStart = 0;
  bool fTargetVariable = false;
  bool fDirect = false;
  uint16_t fCodePage = 0;
  std::vector<uint8_t> fOut;
  // Version 1: per String column the previous text and the distance counter.
  struct TRepeat {
    std::string Previous;
    bool Has = false;
    int64_t Counter = -1;
  };
  std::vector<TRepeat> fRepeats;
};

// Decodes a row of version-3 form (layout: types, offsets, null bitmap) into one Variant per
// column: Null for a null cell, the slot's value, strings as strings; Variant arrays too. A
// back-reference goes to resolve(column, back) (a nil resolver raises "Invalid string data",
// resp. "Invalid Variant data").
using TQZBackReferenceResolver = std::function<Variant(int32_t column, int64_t back)>;
void DecodeNativeRow(const uint8_t* data, int64_t length, std::span<const TQZDataType> types,
                     const TQZNativeRowLayout& layout, std::vector<Variant>& values,
                     const TQZBackReferenceResolver& resolve);

// Previews: every text longer than NativePreviewTextLimit characters (in a String column, or a
// Variant of type 8, 256 or 258 there or in a Variant column, also behind a reference) becomes
// its first NativePreviewTextLimit characters followed by "…".
inline constexpr int32_t NativePreviewTextLimit = 5000;
void TruncatePreviewTexts(std::vector<std::vector<Variant>>& rows,
                          std::span<const TQZDataType> types);

}  // namespace qz
