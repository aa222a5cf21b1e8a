// TryStrToDateTimeFmt for one set of format settings, set up once: a text of the common shape,
// a date of three numbers whose year has three or more digits, alone or with a 24-hour time
// (hours and minutes, seconds, a fraction of a second), is read straight; any other text (blanks
// around or inside, AM/PM, a two-digit year, a date of two numbers, a time alone, a number of
// more than nine digits, any other character), and a text of the shape that is no valid date or
// time, goes to TryStrToDateTimeFmt. The answers are TryStrToDateTimeFmt's.
//
//     TQZDateTimeTextReader dates(settings);   // settings outlive the reader
//     TDateTime v = 0;
//     if (dates.Read("2024-01-15 13:45:00", v)) ...
#pragma once

#include <string_view>

#include "core/platform/sysutils.h"
#include "core/text/date_periods.h"
#include "core/text/locale_settings.h"

namespace qz {

class TQZDateTimeTextReader {
 public:
  explicit TQZDateTimeTextReader(const TQZFormatSettings& settings) noexcept;
  bool Read(std::string_view text, TDateTime& value) const;
  // Read's answer for a date alone of ten characters, a four-digit year and a two-digit month
  // and day in the settings' order and separator (2024-01-15, 15.01.2024, 01/15/2024), read
  // inline; false for any other text and for an invalid date (Read answers those).
  bool ReadTenCharDate(std::string_view text, TDateTime& value) const noexcept {
    if (text.size() != 10 || !fFast) return false;
    const char* p = text.data();
    const char separator = fSettings->DateSeparator;
    auto two = [p](int at, int32_t& v) noexcept {
      const auto a = static_cast<unsigned>(p[at] - '0'), b = static_cast<unsigned>(p[at + 1] - '0');
      v = static_cast<int32_t>(a * 10 + b);
      return a <= 9 && b <= 9;
    };
    // The three numbers in the text's order; the year's two halves.
    int32_t n[3], high = 0, low = 0;
    const int year = fYear == 0 ? 0 : 6;
    const int first = fYear == 0 ? 5 : 0;
    if (p[first + 2] != separator || p[year == 0 ? 4 : 5] != separator || !two(year, high) ||
        !two(year + 2, low) || !two(first, n[fYear == 0 ? 1 : 0]) ||
        !two(first + 3, n[fYear == 0 ? 2 : 1]))
      return false;
    n[fYear] = high * 100 + low;
    return TryEncodeDate(n[fYear], n[fMonth], n[3 - fYear - fMonth], value);
  }

 private:
  // The shape read straight; false where TryStrToDateTimeFmt has to answer.
  bool ReadShape(std::string_view text, TDateTime& value) const noexcept;
  const TQZFormatSettings* fSettings;
  int fYear = 0;      // the year's place among the date's three numbers
  int fMonth = 1;     // the month's
  bool fFast = true;  // the settings allow the straight read
};

}  // namespace qz
