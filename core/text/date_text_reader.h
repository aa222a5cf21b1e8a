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
#include "core/text/locale_settings.h"

namespace qz {

class TQZDateTimeTextReader {
 public:
  explicit TQZDateTimeTextReader(const TQZFormatSettings& settings) noexcept;
  bool Read(std::string_view text, TDateTime& value) const;

 private:
  // The shape read straight; false where TryStrToDateTimeFmt has to answer.
  bool ReadShape(std::string_view text, TDateTime& value) const noexcept;
  const TQZFormatSettings* fSettings;
  int fYear = 0;      // the year's place among the date's three numbers
  int fMonth = 1;     // the month's
  bool fFast = true;  // the settings allow the straight read
};

}  // namespace qz
