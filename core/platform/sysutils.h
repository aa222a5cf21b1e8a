// Small utilities of the root module: guarded conversions between integers, reals, dates
// and Booleans, integer text, 128-bit multiply-divide, float comparison, GUID text,
// identifier and prefix tests, per-thread finalisation procedures and the floating-point
// exception mask.
//
// Dates (TDateTime) count days from 1899-12-30, the fraction being the time of day; NaN is the
// null date; valid dates lie in MinDateTimeValue..MaxDateTimeValue.
// Every raising conversion throws an EQZException built by the exception factory with a fixed
// message naming the value; every Try form returns false instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/types.h"
#include "core/errors/exceptions.h"
#include "core/values/sets.h"

namespace qz {

using TDateTime = double;

inline constexpr double MinDateTimeValue = -693593.0;
inline constexpr double MaxDateTimeValue = 23242572.0;
// Integers a double holds exactly: -(2^53 - 1) .. 2^53 - 1.
inline constexpr int64_t MaxExactFloatInteger = 9007199254740991;

// ---------------------------------------------------------------------------------------
// Guarded conversions.

inline double Int32ToFloat(int32_t value) noexcept { return value; }
// allowLoss false: |value| must not exceed MaxExactFloatInteger, else raises "Failed to convert
// the integer value %d to the real number without accuracy loss". allowLoss true: the nearest
// real.
double Int64ToFloat(int64_t value, bool allowLoss = false);

// Raise "Failed to convert the integer value %d to the Date/time value" outside the date range.
TDateTime Int32ToDateTime(int32_t value);
TDateTime Int64ToDateTime(int64_t value);
inline TDateTime IntToDateTime(int64_t value) { return Int64ToDateTime(value); }

// value != 0; NaN raises "Failed to convert the real value %g to the boolean value".
bool FloatToBoolean(double value);
bool TryFloatToBoolean(double value, bool& result) noexcept;
// Nearest integer, ties to even; NaN or a result outside the type's range raises "Failed to
// convert the real value %g to integer".
int32_t FloatToInt32(double value);
int64_t FloatToInt64(double value);
bool TryFloatToInt64(double value, int64_t& result) noexcept;
// NaN (the null date) or a value in the date range, unchanged; else raises "Failed to convert
// the real value %g to the Date/time value".
TDateTime FloatToDateTime(double value);
bool TryFloatToDateTime(double value, TDateTime& result) noexcept;

// As the real forms, with the messages "Failed to convert the Date/time value %g to the
// boolean value" and "Failed to convert the Date/time value %g to integer".
bool DateTimeToBoolean(TDateTime value);
bool TryDateTimeToBoolean(TDateTime value, bool& result) noexcept;
int32_t DateTimeToInt32(TDateTime value);
int64_t DateTimeToInt64(TDateTime value);

// The error "Failed to convert number %d of %d bits to the set of %d bits" for a number of
// numberSize bytes that has bits outside a set of setBits bits; the caller raises it.
OwnedException CreateSetConversionError(int64_t number, int32_t numberSize, int32_t setBits);

// Bit set of context usage types (bit i = ordinal i, cutUnspecified .. cutPartition) to the
// bit set of usage types (utUnspecified .. utItem).
uint16_t ContextUsageTypesToUsageTypes(uint16_t contextUsageTypes) noexcept;

// ---------------------------------------------------------------------------------------
// Integer text.

// Leading blanks, an optional sign, then decimal digits or hexadecimal ones after "$", "x",
// "X", "0x" or "0X". errorPos is 0 on success, else the 1-based position of the first
// character that is not part of the number (the position after the text when the text ends
// too early). Stops at a digit that would overflow; returns the value read so far.
int64_t TextToInt64(std::string_view text, int32_t& errorPos) noexcept;
inline int64_t TextToInt64(const char* chars, size_t length, int32_t& errorPos) noexcept {
  return TextToInt64(std::string_view(chars, length), errorPos);
}
// As TextToInt64; a value outside the 32-bit range gives errorPos 11 (positive) or 12
// (negative).
int32_t TextToInt32(std::string_view text, int32_t& errorPos) noexcept;
// A 32-bit integer text; raises EConvertError "\"%s\" is an invalid integer" otherwise.
int32_t StrToInt32(std::string_view text);

// ---------------------------------------------------------------------------------------
// Arithmetic and ordering.

// a * b / c through a 128-bit product, truncated toward zero. The caller guarantees c != 0
// and a quotient that fits in 64 bits.
int64_t MulDiv64(int64_t a, int64_t b, int64_t c) noexcept;
int64_t MulDivRem(int64_t a, int64_t b, int64_t c, int64_t& remainder) noexcept;

// -1, 0 or 1; a NaN is neither smaller nor greater (0).
int CompareFloat(double a, double b) noexcept;
// -1, 0 or 1; NaN sorts before every number and equals NaN.
int CompareFloatNaN(double a, double b) noexcept;

// ---------------------------------------------------------------------------------------
// GUID text: 36 characters in the 8-4-4-4-12 grouping of hexadecimal digits, lower case unless
// the form has gfUpperCase, 38 in braces with gfBraces (GuidToString(guid) of core/base/types.h
// writes both). One byte: bit 0 upper-cases, bit 1 braces.
enum TQZGuidFormat : uint8_t { gfUpperCase, gfBraces };
using TQZGuidFormats = TQZSet<TQZGuidFormat, uint8_t>;
// Two forms combine into a set (TQZGuidFormats{gfUpperCase, gfBraces}), never into an integer.
TQZGuidFormats operator|(TQZGuidFormat, TQZGuidFormat) = delete;
TQZGuidFormats operator&(TQZGuidFormat, TQZGuidFormat) = delete;

// Writes 36 characters (38 with braces) to buffer (no terminator); returns the count.
size_t GuidToText(const TGUID& guid, char* buffer, TQZGuidFormats format) noexcept;
std::string GuidToString(const TGUID& guid, TQZGuidFormats format);
// The 32 hexadecimal digits without dashes or braces.
std::string GuidToHex32(const TGUID& guid, bool upperCase);
// With useNames, "IInterface" for IUnknown's identifier and "IDispatch" for IDispatch's;
// otherwise GuidToString in the form.
std::string InterfaceIdToString(const TGUID& iid, bool useNames,
                                TQZGuidFormats format = {gfUpperCase, gfBraces});
// Exactly 38 characters in braces or 36 without, dashes at their places, hexadecimal digits
// of either case elsewhere.
bool TryStringToGuid(std::string_view text, TGUID& guid) noexcept;
// Raises "Failed to convert "%s" row to GUID".
TGUID StringToGuid(std::string_view text);

// ---------------------------------------------------------------------------------------
// Text tests on bytes (ASCII case rules). Positions are 1-based.

bool IsValidIdent(std::string_view text) noexcept;
// The count characters from index (cut at the end of the text) are identifier characters and
// a character at position 1 is not a digit; false when no character is tested.
bool IsValidIdentPart(std::string_view text, int32_t index, int32_t count) noexcept;
bool CharsIn2(const char* buffer, size_t count, char c1, char c2) noexcept;
bool CharsIn3(const char* buffer, size_t count, char c1, char c2, char c3) noexcept;
bool SameBytes(const void* a, size_t lengthA, const void* b, size_t lengthB) noexcept;
// Difference of the first differing bytes after upper-casing ASCII letters; 0 when equal.
int CompareTextN(const char* a, const char* b, size_t length) noexcept;
// Equal texts after upper-casing ASCII letters (other bytes compare as they are).
bool SameText(std::string_view a, std::string_view b) noexcept;
// False for an empty prefix or suffix and for a shorter text (StrStartsWith and StrEndsWith
// of core/text/strutils.h hold for the empty one).
bool StartsText(std::string_view prefix, std::string_view text) noexcept;
bool EndsText(std::string_view suffix, std::string_view text) noexcept;
bool StartsStr(std::string_view prefix, std::string_view text) noexcept;
bool EndsStr(std::string_view suffix, std::string_view text) noexcept;
std::string LeftStr(std::string_view text, int32_t count);
std::string RightStr(std::string_view text, int32_t count);
// The rest from index (the whole text for index <= 1).
std::string CopyFrom(std::string_view text, int32_t index);
std::string CopyRange(std::string_view text, int32_t index, int32_t count);

// ---------------------------------------------------------------------------------------
// Per-thread finalisation procedures: at most two per thread, called from the last to the
// first as the thread ends (with exit code 0); an exception from one is dropped.

using TThreadFinalizationProc = void (*)(uint32_t exitCode);
inline constexpr int32_t MaxThreadFinalizationProcs = 2;

// Raises "Failed to register more than %d procedures of finalization for a stream" when the
// thread has two already.
void RegisterThreadFinalization(TThreadFinalizationProc proc);
// Removes the last registration of proc (only clears its slot while the procedures run);
// false when it is not registered.
bool UnregisterThreadFinalization(TThreadFinalizationProc proc) noexcept;

// ---------------------------------------------------------------------------------------
// Floating-point exceptions: bits 0..5 = invalid operation, denormal, division by zero,
// overflow, underflow, precision (a set bit masks the exception).

inline constexpr uint32_t fpeAll = 63;

// Sets the mask bits selected by mask to those of values; returns the previous values of the
// selected bits. Affects the calling thread and the threads it starts afterwards.
uint32_t SetSSEExceptionMask(uint32_t values, uint32_t mask) noexcept;

// Module initialisation: masks every floating-point exception.
void RegisterSystemUtils() noexcept;

}  // namespace qz
