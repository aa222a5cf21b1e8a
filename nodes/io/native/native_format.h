// The native data file (extension tvd): one table with its column definitions, the physical
// layout of its rows and the rows, optionally compressed (compression_streams.h).
//
// Header: "QZDATA", uint16 version (1, 2 or 3; the writer writes 3); versions 2 and 3 add the
// system byte (1 32-bit, 2 64-bit row layout; the writer writes 2), a reserved byte, the
// compression byte (0 none, 1 LZO, 2 and 3 LZ4) and 5 reserved bytes. Everything after these
// 16 bytes (the body) is compressed as the byte says.
// Body of versions 2 and 3: the column block (uint32 BlockSize = 8 + 11 x columns + name bytes
// + the bytes of display names that differ from their names, uint32 ColumnCount, per column
// int32 name length and bytes, int32 display-name length (-1: equal to the name) and bytes,
// uint8 kind, usage and data type; zero bytes up to the next multiple of 4), the layout block
// (uint32 offset count, int32 slot offsets, int64 row count) and the rows: a row image
// (data/table/row_image.h) with the bitmap's spare bits 0, ending at its last item, preceded by
// its uint32 length when a String or Variant column exists. Version 3 text is UTF-8; version 2
// text is UTF-16 and its 32-bit layout has 4-byte integers and string offsets and 16-byte
// variants. Version 1 has an 8-byte header, 8-bit text and a flag byte before every field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/text/format.h"
#include "core/values/enum_registry.h"
#include "core/values/variant.h"

namespace qz {

QZ_ENUM(QZ_OXDTypes, TQZOXDCompression, uint8_t, dcNone, dcLZO, dcLZ4)
QZ_ENUM(QZ_OXDTypes, TQZOXDSystem, uint8_t, dsUndefined, dsX32, dsX64)
QZ_ENUM(QZ_OXDTypes, TQZOXDChecksum, uint8_t, wcsNo, wcsCompressedOnly, wcsCompressedAndContent)

// The compression byte of the header.
enum TQZOXDCompressionByte : uint8_t {
  cbNone = 0,
  cbLZO = 1,
  cbLZ4Custom = 2,
  cbLZ4Standart = 3,
};

struct TQZOXDHeaderInformation {
  uint16_t Version = 0;
  TQZOXDSystem System = dsUndefined;
  TQZOXDCompression Compression = dcNone;
  TQZOXDChecksum Checksum = wcsNo;
  friend bool operator==(const TQZOXDHeaderInformation&, const TQZOXDHeaderInformation&) = default;
};

struct TQZOXDColumnInfo {
  std::string Name;
  std::string DisplayName;
  TQZDataType DataType = dtNone;
  TQZDataKind DataKind = dkUndefined;
  TQZUsageType DefaultUsageType = utUnspecified;
  friend bool operator==(const TQZOXDColumnInfo&, const TQZOXDColumnInfo&) = default;
};

inline constexpr char NativeFileSignature[6] = {'Q', 'Z', 'D', 'A', 'T', 'A'};
inline constexpr uint16_t NativeFileVersion = 3;
inline constexpr int32_t NativeFileHeaderSize = 16;

inline constexpr TQZMessage<0> SNotTavreloFile = "Not Tavrelo file";
inline constexpr TQZMessage<0> SInvalidVersion = "Invalid version";
inline constexpr TQZMessage<0> SUnknownCompression = "Unknown compression";
inline constexpr TQZMessage<0> SHeaderReadingError = "Header reading error";
inline constexpr TQZMessage<0> SSignatureMismatch = "Signature mismatch";
inline constexpr TQZMessage<1> SInvalidRowsCount =
    "Invalid rows count %d is specified in the file header";
inline constexpr TQZMessage<1> SColumnTypeChange =
    "Change of \"%s\" column type is not supported in UVD Import";
inline constexpr TQZMessage<0> SMetadataMismatch =
    "Metadata does not comply with the previously declared metadata";
inline constexpr TQZMessage<0> SCompatibilityMode = "File was opened in compatibility mode";
inline constexpr TQZMessage<2> SColumnMappingMismatch =
    "Column \"%s\" no longer matches the file, which holds \"%s\" in its place";
inline constexpr TQZMessage<0> SUnknownStringConverterOperation =
    "Unknown string converter operation";
inline constexpr TQZMessage<0> SOperationNotSupported = "Operation not supported";
// Files the system writes never hold these.
inline constexpr TQZMessage<0> SNoColumns = "A Tavrelo file holds at least one column";
inline constexpr TQZMessage<0> SInvalidColumnBlock =
    "The column definitions do not agree with their declared size";
inline constexpr TQZMessage<0> SInvalidLayoutBlock = "The row layout of the file is invalid";

// The compression of a header byte: 0 dcNone, 1 dcLZO, 2 and 3 dcLZ4; any other raises
// "Unknown compression".
TQZOXDCompression CompressionOfByte(uint8_t value);
// The byte the writer writes: dcLZO 1, dcLZ4 3, else 0.
uint8_t CompressionByteOf(TQZOXDCompression value) noexcept;

// The 8-bit code page of version-1 text: the locale's; for a UTF-8 locale 1252 when its
// language is English, else 1251.
uint16_t Version1CodePage();
uint16_t Version1CodePageFor(uint16_t localeCodePage, std::string_view localeName) noexcept;

// The enumeration captions ("Compression Algorithm", "Bitness", "Checksum").
void RegisterNativeFileTypes();

}  // namespace qz
