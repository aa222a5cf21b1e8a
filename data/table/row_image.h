// Row images: the byte form of one tuple, for streams, caches and the native data file.
//
// An image is the tuple's bytes with every String slot and every string-valued Variant slot
// replaced by the offset of a payload after the tuple (padded to 4 bytes), by 0 for the empty
// string, or by a negative back-reference to the same column of an earlier row (row + slot).
// Payloads: a String column's Int32 byte length and UTF-8 bytes; a Variant of type 8 or 258 its
// Int32 length in UTF-16 units and the UTF-16 units; a Variant of type 256 its Int32 byte length,
// UInt16 code page (65001 for UTF-8), 2 reserved bytes and the bytes. All little-endian.
// The writer and the tuple reader are TQZTupleMetaData::WriteTuple / ReadTuple (tuple.h).
#pragma once

#include <cstdint>
#include <string>

#include "core/text/format.h"
#include "core/values/variant.h"

namespace qz {

inline constexpr TQZMessage<0> SInvalidStringData = "Invalid string data";
inline constexpr TQZMessage<0> SInvalidVariantData = "Invalid Variant data";
inline constexpr TQZMessage<0> SUnsupportedVariantByRef = "Unsupported Variant byRef type";
inline constexpr TQZMessage<0> SUnsupportedVariantArrays =
    "Unsupported arrays in Variant variables";
inline constexpr TQZMessage<0> SUnsupportedVariantTypeMask = "Unsupported Variant type mask";
inline constexpr TQZMessage<0> SUnsupportedVariantSubtype = "Unsupported Variant subtype";
inline constexpr TQZMessage<0> SInvalidVariantArrayData = "Invalid Variant array data";
inline constexpr TQZMessage<0> SInvalidVariantArrayStringData = "Invalid Variant array string data";

// Types a Variant slot of an image may hold without flags: 0-8, 11, 16-21, 256, 258.
bool IsStorableVarType(TVarType type) noexcept;
// Element types of stored Variant arrays: 0-8, 11, 16-21.
bool IsArrayElementVarType(TVarType type) noexcept;

// The signed 64-bit String slot at slotOffset: a positive value reads the payload into value, 0
// gives the empty string; a negative back-reference is returned for the caller to resolve.
int64_t ReadStringField(std::string& value, const uint8_t* image, int64_t slotOffset,
                        int64_t imageSize);
// Payload readers; a payload that does not fit the image raises "Invalid string data".
void ReadStringPayload(const uint8_t* image, int64_t offset, std::string& value, int64_t imageSize);
void ReadUnicodeStringPayload(const uint8_t* image, int64_t offset, std::string& value,
                              int64_t imageSize);
void ReadWideStringPayload(const uint8_t* image, int64_t offset, std::string& value,
                           int64_t imageSize);
void ReadAnsiStringPayload(const uint8_t* image, int64_t offset, std::string& value,
                           int64_t imageSize);
// The Variant slot at slotOffset into value: 0, or a negative back-reference for the caller
// (value then Empty). Understands stored Variant arrays.
int64_t ReadVariantField(Variant& value, const uint8_t* image, int64_t slotOffset,
                         int64_t imageSize);

}  // namespace qz
