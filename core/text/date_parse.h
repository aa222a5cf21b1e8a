// Date and time text parsers: a free-form parser for what people write in a locale (numbers
// in any usual order, month and day names, AM/PM) and an ISO 8601 parser.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/platform/sysutils.h"
#include "core/text/locale_format.h"

namespace qz {

// A year below 100 moved into the century window around the reference year:
// year + ((reference - window) div 100) * 100, plus 100 when that is below reference - window.
inline int32_t ApplyCenturyWindow(int32_t year, int32_t referenceYear, int32_t window) noexcept {
  if (year >= 100 || year < 0) return year;
  const int32_t pivot = referenceYear - window;
  int32_t result = year + (pivot / 100) * 100;
  if (result < pivot) result += 100;
  return result;
}
// The current local year: LocalYearOfUtc of the clock's UTC instant.
int32_t CurrentYear() noexcept;
// The local year of a UTC instant, the year of UtcToLocal(utc). No zone is 26 hours from UTC,
// so further than that from the turn of a UTC year the local year is the UTC year, told without
// the local conversion (and the C library's time-zone lock it takes); nearer the turn the local
// conversion tells it.
int32_t LocalYearOfUtc(TDateTime utc) noexcept;

// Free-form date and/or time under the settings (nil: the run-time default). Two-digit years
// fall into the settings' century window around the current local year.
bool TryParseDateTimeText(std::string_view text, TDateTime& value,
                          const TQZFormatSettings* fs = nullptr);
// As above with an explicit reference year (the current local year by default) for texts
// without a year and for the two-digit-year window.
bool TryParseDateTimeTextAt(std::string_view text, TDateTime& value, const TQZFormatSettings* fs,
                            int32_t referenceYear);

// ISO 8601. Strict: extended form only; lenient: basic form too, "t" and "z" in lower case,
// and a year with a month alone. altSeparator, when not '\0', may stand for "T". A zone
// designator converts the value to local time.
bool TryIsoStrToDateTime(std::string_view text, TDateTime& value, bool strict = true,
                         char altSeparator = '\0');
// Buffer form: length 0 means up to the terminating zero byte.
bool TryIsoStrToDateTime(const char* chars, size_t length, TDateTime& value, bool strict = true,
                         char altSeparator = '\0');
// Raises EConvertError "\"%s\" string cannot be converted to the date/time value".
TDateTime IsoStrToDateTime(std::string_view text, bool strict = true, char altSeparator = '\0');
TDateTime IsoStrToDateTime(const char* chars, size_t length, bool strict = true,
                           char altSeparator = '\0');

}  // namespace qz
