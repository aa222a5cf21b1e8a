#include "core/text/date_text_reader.h"

#include <cstdint>

#include "core/text/date_periods.h"
#include "core/text/number_text.h"

namespace qz {

namespace {

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// A separator the straight read can tell from the numbers and the blank.
bool Distinct(char c) noexcept { return c != '\0' && c != ' ' && !IsDigit(c); }

}  // namespace

TQZDateTimeTextReader::TQZDateTimeTextReader(const TQZFormatSettings& settings) noexcept
    : fSettings(&settings) {
  const TQZFormatSettings& s = settings;
  fYear = 0, fMonth = 1;
  // The field order of the short date format, as the date-time reader takes it: the first of
  // its d, m and y letters (year first when it has none).
  for (char c : s.ShortDateFormat) {
    const char l = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    if (l == 'd') {
      fYear = 2, fMonth = 1;
      break;
    }
    if (l == 'm') {
      fYear = 2, fMonth = 0;
      break;
    }
    if (l == 'y') break;
  }
  auto startsWithDigit = [](const std::string& w) { return !w.empty() && IsDigit(w[0]); };
  fFast = Distinct(s.DateSeparator) && Distinct(s.TimeSeparator) && Distinct(s.DecimalSeparator) &&
          s.DateSeparator != s.TimeSeparator && s.DecimalSeparator != s.TimeSeparator &&
          !startsWithDigit(s.TimeAMString) && !startsWithDigit(s.TimePMString);
}

bool TQZDateTimeTextReader::ReadShape(std::string_view text, TDateTime& value) const noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  // 1 to 9 digits; len receives their count.
  auto number = [&](int32_t& v, int32_t& len) noexcept {
    v = 0, len = 0;
    for (; p < end && IsDigit(*p); ++p) {
      if (len == 9) return false;
      v = v * 10 + (*p - '0'), ++len;
    }
    return len > 0;
  };
  auto skip = [&](char c) noexcept { return p < end && *p == c ? (++p, true) : false; };
  const TQZFormatSettings& s = *fSettings;
  int32_t n[3], len[3];
  if (!number(n[0], len[0]) || !skip(s.DateSeparator) || !number(n[1], len[1]) ||
      !skip(s.DateSeparator) || !number(n[2], len[2]))
    return false;
  // A two-digit year takes its century from today's date.
  if (len[fYear] < 3) return false;
  TDateTime date = 0;
  if (!TryEncodeDate(n[fYear], n[fMonth], n[3 - fYear - fMonth], date)) return false;
  if (p == end) return value = date, true;
  int32_t h = 0, m = 0, sec = 0, ms = 0, l = 0;
  if (!skip(' ') || !number(h, l) || !skip(s.TimeSeparator) || !number(m, l)) return false;
  if (skip(s.TimeSeparator)) {
    if (!number(sec, l)) return false;
    if (skip(s.DecimalSeparator)) {
      // A fraction of a second: ".5" is 500 ms.
      int32_t digits = 0;
      for (; p < end && IsDigit(*p); ++p, ++digits)
        if (digits < 3) ms = ms * 10 + (*p - '0');
      if (digits == 0) return false;
      for (int32_t k = digits; k < 3; ++k) ms *= 10;
    }
  }
  TDateTime time = 0;
  if (p != end || !TryEncodeTime(h, m, sec, ms, time)) return false;
  value = ComposeDateTime(date, time);
  return true;
}

bool TQZDateTimeTextReader::Read(std::string_view text, TDateTime& value) const {
  if (fFast && ReadShape(text, value)) return true;
  return TryStrToDateTimeFmt(text, value, fSettings);
}

}  // namespace qz
