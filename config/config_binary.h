// The binary form of a configuration document: the compact stream that package parts, node
// configurations and configuration files are stored in (beside their XML form).
//
// WriteConfigStream always writes the current form: the signature 51 5A 42 C3, the int32
// version 1, then the root element list, with counts, lengths, enumerations, sets and native
// integers as packed integers and every attribute tagged with its data type.
// ReadConfigStream reads that form and also the older form without signature (plain int32
// counts, untagged attributes typed by the scheme). Both work at the stream's current
// position and only through ReadBuffer/WriteBuffer (and single-byte Read for packed
// integers), so a short stream raises the stream's own error.
//
// Reading never trusts the stream: a count or length is never used to reserve memory and a
// string is read only when the stream still holds that many bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "config/config_tree.h"
#include "config/scheme_model.h"
#include "core/text/format.h"
#include "storage/intf_stream.h"

namespace qz {

// Messages.
inline constexpr TQZMessage<0> SConfigStreamUnsupported = "Unsupported configuration data stream";
inline constexpr TQZMessage<1> SConfigStreamUnsupportedVersion =
    "Unsupported version of configuration data stream %d";
inline constexpr TQZMessage<0> SConfigStreamPackedInt = "Error reading packed integer number";
inline constexpr TQZMessage<1> SConfigStreamAttributeMismatch =
    "\"%s\" attribute data type mismatch";
inline constexpr TQZMessage<1> SConfigStreamInvalidDataType =
    "Invalid attribute data type %d in configuration data stream";
inline constexpr TQZMessage<1> SConfigStreamInvalidLength =
    "Invalid string length %d in configuration data stream";
// An enumeration ordinal or a set mask that the attribute's scheme does not name (a value
// stored before the scheme dropped items): loaded as stored, with this warning.
inline constexpr TQZMessage<2> SConfigEnumValueOutOfItems =
    "Value %d of \"%s\" attribute is not an item of its enumeration";
inline constexpr TQZMessage<2> SConfigSetValueOutOfItems =
    "Value %s of \"%s\" attribute holds members that its set does not name";

// Whether an enumeration ordinal (sdtEnum) or set mask (sdtSet) stays within the items that
// the scheme attribute names: an ordinal must be one of its items; a set with item names may
// hold only those members (one without names takes any mask). Other values always pass.
bool ConfigItemsValueValid(IQZConfigSchemeAttribute* attribute, TQZSchemeDataType type,
                           int64_t value) noexcept;
// Logs the warning for a value that ConfigItemsValueValid refuses and that loads as it is.
void WarnConfigItemsValue(TQZSchemeDataType type, std::string_view name, int64_t value);

// The signature bytes and the version the writer produces.
inline constexpr uint8_t kConfigStreamSignature[4] = {0x51, 0x5A, 0x42, 0xC3};
inline constexpr int32_t kConfigStreamVersion = 1;

// Writes the signature, the version and the root elements of config at the stream position.
void WriteConfigStream(TQZConfig* config, IQZStream* stream);
// Reads from the stream position and appends the elements found to config's root list (the
// list is not cleared first). Accepts the current and the older headerless form.
void ReadConfigStream(TQZConfig* config, IQZStream* stream);
// The same over the interface of a document made by CreateConfig (another implementation
// raises "Invalid class typecast").
void WriteConfigStream(IQZConfig* config, IQZStream* stream);
void ReadConfigStream(IQZConfig* config, IQZStream* stream);

// ---- Packed integers: sign and magnitude, seven value bits per byte under a continuation bit
// 0x80, the last byte six value bits and the sign bit 0x40.
inline constexpr int32_t kPackedInt32MaxBytes = 5;
inline constexpr int32_t kPackedInt64MaxBytes = 10;

// Encode into a buffer of at least 5 (10) bytes; the number of bytes used.
int32_t WritePackedInt32(uint8_t* buffer, int32_t value) noexcept;
int32_t WritePackedInt64(uint8_t* buffer, int64_t value) noexcept;
// Decode collected bytes (at most `length` are looked at); the number of bytes used, 0 when
// the number is invalid or incomplete.
int32_t ReadPackedInt32(const uint8_t* bytes, int32_t length, int32_t& value) noexcept;
int32_t ReadPackedInt64(const uint8_t* bytes, int32_t length, int64_t& value) noexcept;

// A byte source: reads one byte into `byte`, returns how many it read (0 at the end).
using TQZPackedByteSource = std::function<int32_t(uint8_t& byte)>;
// Pulls bytes until one below 0x80 arrives; false at the end of data or after ten bytes
// without one. `count` receives the number of bytes collected into buffer (10 bytes at most).
bool ReadPackedBytes(const TQZPackedByteSource& source, uint8_t* buffer, int32_t& count);
bool TryReadPackedInt32(const TQZPackedByteSource& source, int32_t& value);
bool TryReadPackedInt64(const TQZPackedByteSource& source, int64_t& value);

}  // namespace qz
