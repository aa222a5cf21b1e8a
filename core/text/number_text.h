// Number, Boolean and date texts under a locale format record, the invariant forms used in
// configuration, and the text forms of loosely typed values.
//
// A nil settings record means the run-time default (DefaultFormatSettings(), resp. the process
// default locale record for the Boolean routines). Try forms never raise; the raising forms
// throw with a fixed message naming the offending text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/sysutils.h"
#include "core/text/format.h"
#include "core/text/locale_format.h"
#include "core/values/variant.h"

namespace qz {

// The format part of a locale record (nil for nil).
inline const TQZFormatSettings* FormatPart(const TQZLocaleSettings* ls) noexcept {
  return ls ? &ls->FormatSettings : nullptr;
}

// ---------------------------------------------------------------------------------------
// Numbers to text.

std::string IntToStr(int64_t value);
// Separator '\0': plain decimal; else groups of three digits joined by the separator.
std::string IntToStrSep(int64_t value, char separator);
std::string IntToStrThousands(int64_t value, const TQZFormatSettings* fs = nullptr);
// No format: plain; "#,##0": thousands; |value| <= 2^53 - 1 or a format with "E": FormatFloat;
// otherwise thousands when the format has ",", else plain.
std::string FormatInt(int64_t value, std::string_view format,
                      const TQZFormatSettings* fs = nullptr);
// Shortest text that reads back to the same double: plain notation while the integer digit
// count g satisfies -5 < g <= 17, else "d.dddE[-]x"; "Nan", "+Inf", "-Inf"; zero is "0".
std::string FloatToStr(double value, const TQZFormatSettings* fs = nullptr);
// FloatToStr's text with the decimal separator given, written at out (room for
// kFloatTextCapacity characters); answers its end.
inline constexpr size_t kFloatTextCapacity = 48;
char* FloatToText(char* out, double value, char decimalSeparator) noexcept;
// General format with precision (1..17) significant digits; E-notation as FloatToStr when the
// exponent reaches the precision or the value is below 0.00001.
std::string FloatToStrGeneral(double value, int32_t precision,
                              const TQZFormatSettings* fs = nullptr);
// Fixed notation with digits decimals, at most 17 significant digits (further digits 0).
std::string FloatToStrFixed(double value, int32_t digits, const TQZFormatSettings* fs = nullptr);
// Numeric picture formatting: up to three sections "positive;negative;zero" of "0" (digit),
// "#" (optional digit), "." (decimal separator), "," (digit grouping), "E+", "E-", "e+",
// "e-" (scientific with at least as many exponent digits as "0"s follow), quoted literals
// '...' and "...", any other character copied. An empty format is FloatToStrGeneral(15).
std::string FormatFloat(std::string_view format, double value,
                        const TQZFormatSettings* fs = nullptr);
// Both zero: run-time default; '.' or ',' without thousands: the '.'/',' variants; else a
// record with just these separators.
std::string FormatFloat(std::string_view format, double value, char decimalSeparator,
                        char thousandSeparator);

// ---------------------------------------------------------------------------------------
// Text to numbers. The integer reader: leading blanks, sign, decimal digits or hexadecimal
// after "$" / "0x"; the whole text; a value outside the type's range fails.

bool TryStrToInt(std::string_view text, int32_t& value) noexcept;
bool TryStrToInt64(std::string_view text, int64_t& value) noexcept;
// Raise EConvertError "\"%s\" is an invalid integer".
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
// The real reader: sign, digits, optional decimal separator and digits (at least one digit
// in all), optional exponent "e"/"E" with sign; or Nan, Inf, +Inf, -Inf in any case. The whole
// text, no blanks.
bool TryStrToFloatInvariant(std::string_view text, double& value) noexcept;
bool TryStrToFloatFmt(std::string_view text, double& value,
                      const TQZFormatSettings* fs = nullptr) noexcept;
// Raises EConvertError "\"%s\" is an invalid float".
double StrToFloatFmt(std::string_view text, const TQZFormatSettings* fs = nullptr);
// Lenient: blanks trimmed, and with a thousands separator in force every blank and separator
// (except a leading separator) removed. decimalSeparator '\0': the settings'; with
// allowThousands, thousandSeparator '\0': the settings'.
bool TryStrToFloatEx(std::string_view text, double& value, const TQZFormatSettings* fs = nullptr,
                     char decimalSeparator = '\0', char thousandSeparator = '\0',
                     bool allowThousands = true) noexcept;
// Invariant form of the whole text; raises EQZException "\"%s\" string cannot be converted
// to the real type value".
double StrToFloatStrict(std::string_view text);

// ---------------------------------------------------------------------------------------
// Booleans.

std::string BoolToStr(bool value, const TQZLocaleSettings* ls = nullptr);
// "0" false; "1", "-1" true; "true"/"false" in any case; any of the record's FalseStrings /
// TrueStrings compared without case under its locale; else a finite number (0 false).
bool TryStrToBool(std::string_view text, bool& value, const TQZLocaleSettings* ls = nullptr);
// Raises EConvertError "\"%s\" string cannot be converted to the boolean value".
bool StrToBool(std::string_view text, const TQZLocaleSettings* ls = nullptr);
// Exactly "true" or "false".
bool TryStrToBoolStrict(std::string_view text, bool& value) noexcept;
// Raises EQZException "\"%s\" string cannot be converted to the boolean value".
bool StrToBoolStrict(std::string_view text);

// ---------------------------------------------------------------------------------------
// Date texts.

// Integer part 0: the time (long time format); no fraction: the date (short date format);
// else date, blank, time. NaN gives "".
std::string DateTimeToStr(TDateTime value, const TQZFormatSettings* fs = nullptr);
// DateTimeToStr's text appended to out.
void AppendDateTimeText(std::string& out, TDateTime value, const TQZFormatSettings& fs);
std::string DateTimeToStrDefault(TDateTime value);

namespace date_text_detail {
// A token of a date-time picture as FormatDateTime reads it: a text written as it is, a part
// of the value (numbers at least Width digits wide), the AM or PM text by the hour, or another
// format of the record (or 'c': the short date and, with a time, the long time).
struct TPictureToken {
  enum TKind : uint8_t {
    Literal,
    Year2,
    Year4,
    Month,
    MonthShort,
    MonthLong,
    Day,
    DayShort,
    DayLong,
    Hour,
    Hour12,
    Minute,
    Second,
    MSec,
    AmPm,
    ShortDate,
    LongDate,
    ShortTime,
    LongTime,
    DateAndTime
  };
  TKind Kind = Literal;
  int32_t Width = 0;
  std::string_view Text;  // Literal: the text; AmPm: the AM text
  std::string_view Pm;    // AmPm: the PM text
};
}  // namespace date_text_detail

// AppendDateTimeText for one format record, set up once (a column of dates written as text):
// the short date and long time formats are read once into their tokens, which then write each
// value's parts, decoded once. A format holding a token that stands for another format (ddddd,
// dddddd, t, c) and a value the calendar does not decode take AppendDateTimeText itself. The
// texts are AppendDateTimeText's.
//
//     TQZDateTimeTextWriter dates(settings);   // settings outlive the writer, unchanged
//     std::string scratch;
//     std::string_view text = dates.Text(value, scratch);
class TQZDateTimeTextWriter {
 public:
  explicit TQZDateTimeTextWriter(const TQZFormatSettings& settings);
  TQZDateTimeTextWriter(const TQZDateTimeTextWriter&) = delete;
  TQZDateTimeTextWriter& operator=(const TQZDateTimeTextWriter&) = delete;
  // The value's text, held in scratch.
  std::string_view Text(TDateTime value, std::string& scratch) const;

 private:
  struct TTokens {
    std::vector<date_text_detail::TPictureToken> Tokens;
    size_t MaxSize = 0;  // of the text they write
  };
  bool Read(std::string_view format, TTokens& tokens) const;

  const TQZFormatSettings* fSettings;
  TTokens fDate, fTime;
  std::string fLiterals;  // the literals' texts
  bool fRead = false;
};

// Date picture formatting, tokens in any letter case: y yy yyyy, m mm mmm mmmm (minutes after
// h), d dd ddd dddd ddddd (short date) dddddd (long date), h hh, n nn, s ss, z zzz, t (short
// time), tt (long time), c (date and a non-zero time), am/pm, a/p, ampm, "/" date separator,
// ":" time separator, quoted literals. An empty format is DateTimeToStr.
std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TQZFormatSettings* fs = nullptr);
// The date part only; the short date format when format is empty.
std::string DateToStrFmt(TDateTime value, std::string_view format,
                         const TQZFormatSettings* fs = nullptr);
// With the format, else date and (non-zero) time.
std::string DateTimeToStrFmt(TDateTime value, std::string_view format,
                             const TQZFormatSettings* fs = nullptr);
// ISO 8601: "yyyy-mm-ddThh:nn:ss.zzz" (extended) or "yyyymmddThhnnss.zzz".
std::string DateTimeToIso(TDateTime value, bool forceDate = false, bool forceTime = false,
                          bool extended = true, bool withMilliseconds = false);
// The platform date-time reader: a date in the field order of ShortDateFormat with the date
// separator, a blank, a time "h:n[:s[.fraction]]" with the time separator and the AM/PM texts.
bool TryStrToDateTimeFmt(std::string_view text, TDateTime& value,
                         const TQZFormatSettings* fs = nullptr);
// Raises EConvertError "\"%s\" is not a valid date and time".
TDateTime StrToDateTimeFmt(std::string_view text, const TQZFormatSettings* fs = nullptr);
bool TryStrToDateTimeParts(std::string_view text, TDateTime& value,
                           std::string_view shortDateFormat, char dateSeparator, char timeSeparator,
                           char decimalSeparator, std::string_view amText, std::string_view pmText,
                           uint16_t twoDigitYearWindow);
TDateTime StrToDateTimeParts(std::string_view text, std::string_view shortDateFormat,
                             char dateSeparator, char timeSeparator, char decimalSeparator,
                             std::string_view amText, std::string_view pmText,
                             uint16_t twoDigitYearWindow);

// ---------------------------------------------------------------------------------------
// Loosely typed values.

// The quoted part with doubled quotes made single; unchanged when not quoted or not closed.
std::string DequoteText(std::string_view text, char quote);
// 'text' with doubled quotes inside made single; unchanged otherwise.
std::string UnquoteString(std::string_view text);
// Boolean for exactly "true"/"false", else 64-bit integer, else invariant real, else strict
// ISO 8601 date, else UnquoteString as string.
Variant GuessValueText(std::string_view text);
// 64-bit integer, else real under the settings, else date (TryStrToDateTimeFmt), else Boolean
// (TryStrToBool), else the text.
Variant GuessVariantText(std::string_view text, const TQZLocaleSettings* ls = nullptr);

// A typed value that text is parsed into (the value object of a variable).
struct IQZValueTextTarget {
  virtual TQZDataType GetDataType() = 0;
  virtual void SetNull() = 0;
  virtual void SetBoolean(bool value) = 0;
  virtual void SetDateTime(TDateTime value) = 0;
  virtual void SetFloat(double value) = 0;
  virtual void SetInteger(int64_t value) = 0;
  virtual void SetString(const std::string& value) = 0;
  virtual void SetVariant(const Variant& value) = 0;

 protected:
  ~IQZValueTextTarget() = default;
};
// "null" sets null; otherwise by the data type (errors of the conversions pass on).
void ParseValueText(std::string_view text, IQZValueTextTarget& target);

// Format with the settings' separators, on a private copy of the arguments.
std::string FormatArgs(std::string_view format, std::span<const TVarRec> args,
                       const TQZFormatSettings* fs = nullptr);

}  // namespace qz
