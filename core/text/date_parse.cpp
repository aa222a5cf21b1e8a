/*
 * Turns text into TDateTime values in two ways: a tolerant parser guided by the format settings,
 * and an ISO 8601 parser that does without them. The tolerant one scans the text into a short list
 * of numbers marked with separators, month names and am/pm, then uses the pattern of time
 * separators to split time from date, and finally tries date orders until one fits. A year left
 * out is taken from a reference year, by default the current local one. The ISO parser moves a
 * single position from left to right. The Try functions leave zero in the output on failure.
 */
#include "core/text/date_parse.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "core/errors/except_utils.h"
#include "core/text/date_periods.h"

namespace qz {

// The UTC year is also the local year unless the moment lies near New Year, so the zone conversion
// is skipped for most of the year. Noon on 15 May returns at once; 31 December 23:00 UTC goes
// through UtcToLocal, since the local date may already be in the next year.
int32_t LocalYearOfUtc(TDateTime utc) noexcept {
  int32_t y = 0, m = 0, d = 0;
  DecodeDate(utc, y, m, d);
  // 26 hours either side of the turn: more than any zone's offset from UTC (the C library
  // takes up to 24:59:59). (Before 31 December 1899 the days count down: the plain way.)
  constexpr double kMargin = 26.0 / 24;
  TDateTime start = 0, next = 0;
  if (utc >= 1 && TryEncodeDate(y, 1, 1, start) && TryEncodeDate(y + 1, 1, 1, next) &&
      utc - start >= kMargin && next - utc >= kMargin)
    return y;
  TDateTime local = utc;
  try {
    // If the conversion throws, local still holds the UTC time, so the UTC year is the answer and
    // nothing escapes this noexcept function.
    local = UtcToLocal(utc);
  } catch (...) {
  }
  DecodeDate(local, y, m, d);
  return y;
}

int32_t CurrentYear() noexcept { return LocalYearOfUtc(NowUtc()); }

// ---------------------------------------------------------------------------------------
// Free-form parser.

namespace {

// Three date numbers plus three time numbers; a seventh makes the scan fail. The fraction of a
// second is kept apart and takes no slot.
constexpr int32_t kMaxNumbers = 6;

// A number of the text with what was found after it. TimeSep means a time separator came right
// behind it; Am or Pm means the marker turned up while this was the latest number. A month name is
// stored as its number, 1 to 12.
struct TNumber {
  int32_t Value = 0;
  bool TimeSep = false;
  bool DateSep = false;
  bool MonthName = false;
  bool Am = false;
  bool Pm = false;
  bool AmPm() const noexcept { return Am || Pm; }
};

bool IsSpaceChar(UChar32 c) noexcept {
  return c == ' ' || c == ',' || (c >= 9 && c <= 13) || c == 0x85 || c == 0xA0 || u_isspace(c);
}
bool IsLetterChar(UChar32 c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c > 127 && u_isalpha(c));
}

// Bytes of s that match name ignoring case (0 when name is empty or no prefix of s).
size_t MatchName(std::string_view s, std::string_view name) noexcept {
  if (name.empty()) return 0;
  int32_t i = 0, j = 0;
  const auto sLen = static_cast<int32_t>(s.size());
  const auto nLen = static_cast<int32_t>(name.size());
  while (j < nLen) {
    if (i >= sLen) return 0;
    UChar32 a, b;
    U8_NEXT(s.data(), i, sLen, a);
    U8_NEXT(name.data(), j, nLen, b);
    // U8_NEXT yields a negative value for ill-formed UTF-8, which counts as no match even when
    // both sides hold the same bytes.
    if (a < 0 || b < 0) return 0;
    if (a != b && u_foldCase(a, U_FOLD_CASE_DEFAULT) != u_foldCase(b, U_FOLD_CASE_DEFAULT))
      return 0;
  }
  // The length is measured in s, not in name, because characters that fold alike can differ in
  // UTF-8 size: the three-byte Kelvin sign matches a one-byte k.
  return static_cast<size_t>(i);
}

// What follows position pos of s: end, a blank or comma, a letter or digit, or other.
bool EndBlankOrComma(std::string_view s, size_t pos) noexcept {
  if (pos >= s.size()) return true;
  return s[pos] == ' ' || s[pos] == ',';
}
bool FollowedByAlnum(std::string_view s, size_t pos) noexcept {
  if (pos >= s.size()) return false;
  int32_t i = static_cast<int32_t>(pos);
  UChar32 c;
  U8_NEXT(s.data(), i, static_cast<int32_t>(s.size()), c);
  return c >= 0 && u_isalnum(c);
}
// A match that counts: the name matched and no letter or digit follows.
size_t MatchWord(std::string_view s, std::string_view name) noexcept {
  // "Mar" against "Mar-5" gives 3; against "March" it gives 0, because a letter follows the match.
  const size_t n = MatchName(s, name);
  return n != 0 && !FollowedByAlnum(s, n) ? n : 0;
}

// Abbreviations in the settings may end in a dot. It is dropped here so that the text matches with
// or without one; the callers look for the dot in the text themselves.
std::string_view WithoutTrailingDot(std::string_view name) noexcept {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

// The values index the candidate arrays and set the sequence in which PickDate's loops try the
// orders, so oCount must stay last.
enum TOrder : uint8_t { oMDY, oYMD, oYDM, oDMY, oMYD, oCount };

struct TDateFields {
  int32_t Y, M, D;
};

// p holds the three numbers as they stand in the text: {13, 2, 2024} under oDMY gives year 2024,
// month 2, day 13.
TDateFields Assign(TOrder order, const int32_t p[3]) noexcept {
  switch (order) {
    case oMDY:
      return {p[2], p[0], p[1]};
    case oYMD:
      return {p[0], p[1], p[2]};
    case oYDM:
      return {p[0], p[2], p[1]};
    case oDMY:
      return {p[2], p[1], p[0]};
    default:
      return {p[1], p[0], p[2]};  // M-Y-D
  }
}

// The first d, m or y in the format decides: "dd/mm/yyyy" gives oDMY and "mm/dd/yyyy" gives oMDY.
// After a leading y, the next d or m settles it, so "yyyy/dd/mm" gives oYDM. A format with none of
// these letters counts as year first.
TOrder PreferredOrder(std::string_view format) noexcept {
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = static_cast<char>(format[i] | 0x20);
    if (c == 'd') return oDMY;
    if (c == 'm') return oMDY;
    if (c == 'y') {
      for (size_t j = i + 1; j < format.size(); ++j) {
        const char n = static_cast<char>(format[j] | 0x20);
        if (n == 'd') return oYDM;
        if (n == 'm') return oYMD;
      }
      return oYMD;
    }
  }
  return oYMD;
}

// Tries the candidate orders: the preferred one, those of its family, then the rest.
bool PickDate(const int32_t p[3], const std::array<bool, oCount>& candidates, TOrder preferred,
              int32_t referenceYear, int32_t window, TDateTime& date) {
  std::array<bool, oCount> tried{};
  auto attempt = [&](TOrder o) {
    if (!candidates[o] || tried[o]) return false;
    tried[o] = true;
    TDateFields f = Assign(o, p);
    // The month must be in range before DaysInAMonth is asked about it.
    if (f.M < 1 || f.M > 12 || f.D < 1) return false;
    // The century window comes before the day check, because whether 29 February exists depends on
    // the full year.
    f.Y = ApplyCenturyWindow(f.Y, referenceYear, window);
    if (f.D > DaysInAMonth(f.Y, f.M)) return false;
    return TryEncodeDate(f.Y, f.M, f.D, date);
  };
  // With {13, 2, 2024} and oMDY preferred, month 13 fails. oYMD then fails on day 2024 and oYDM on
  // month 2024, and oDMY gives 13 February 2024. An ambiguous date such as 1/2/2024 therefore
  // follows the settings.
  if (attempt(preferred)) return true;
  std::array<bool, oCount> family{};
  switch (preferred) {
    case oMDY:
    case oYMD:
      family[oMDY] = family[oYMD] = family[oMYD] = true;
      break;
    case oYDM:
      family[oMDY] = family[oYDM] = family[oDMY] = true;
      break;
    case oDMY:
      family[oYMD] = family[oDMY] = true;
      break;
    default:
      break;
  }
  for (int o = 0; o < oCount; ++o)
    if (family[o] && attempt(static_cast<TOrder>(o))) return true;
  for (int o = 0; o < oCount; ++o)
    if (attempt(static_cast<TOrder>(o))) return true;
  return false;
}

bool DateFromParts(const TNumber* parts, int32_t count, const TQZFormatSettings& s,
                   int32_t referenceYear, TDateTime& date) {
  // Expects two or three parts. With two, the reference year takes the third place, which is where
  // both oMDY and oDMY look for the year.
  int32_t p[3] = {parts[0].Value, parts[1].Value, count == 3 ? parts[2].Value : referenceYear};
  const bool m1 = parts[0].MonthName, m2 = parts[1].MonthName;
  const bool m3 = count == 3 && parts[2].MonthName;
  std::array<bool, oCount> candidates{};
  // A month name fixes where the month stands, so just the orders that agree with its place
  // remain. A name in the middle of three parts leaves two: "15 Jan 2024" fits oDMY, while "2024
  // Jan 15" fails there on day 2024 and fits oYMD.
  if (m1) {
    candidates[oMDY] = true;
  } else if (m2) {
    candidates[oDMY] = true;
    if (count == 3) candidates[oYMD] = true;
  } else if (m3) {
    candidates[oYDM] = true;
  } else if (count == 2) {
    candidates[oMDY] = candidates[oDMY] = true;
  } else {
    candidates[oMDY] = candidates[oYMD] = candidates[oYDM] = candidates[oDMY] = true;
  }
  const TOrder preferred = PreferredOrder(s.ShortDateFormat);
  const int32_t window = s.TwoDigitYearCenturyWindow;
  if (PickDate(p, candidates, preferred, referenceYear, window, date)) return true;
  if (count != 2) return false;
  // A year and a month: the first day of that month.
  p[2] = 1;
  // Reached when two parts make no day and month. For "5/2024" both earlier orders fail on 2024;
  // now the third place holds day 1 and oMYD gives 1 May 2024. "Jan 24" does not get here, as it
  // already reads as 24 January.
  std::array<bool, oCount> yearMonth{};
  yearMonth[oYMD] = yearMonth[oMYD] = true;
  return PickDate(p, yearMonth, preferred, referenceYear, window, date);
}

// Scan fills the number list and the flags, then Assemble reads them. Nothing is reset between
// calls, so an object serves for one Parse. The text and the settings are held by reference and
// must outlive it.
class TFreeFormParser {
 public:
  TFreeFormParser(std::string_view text, const TQZFormatSettings& s) : fText(text), fS(s) {}

  bool Parse(int32_t referenceYear, TDateTime& value) {
    if (!Scan()) return false;
    return Assemble(referenceYear, value);
  }

 private:
  std::string_view fText;
  const TQZFormatSettings& fS;
  std::array<TNumber, kMaxNumbers> fNums{};
  int32_t fCount = 0;
  int32_t fDateSeps = 0;
  bool fMonthSeen = false;
  bool fAmPmSeen = false;
  bool fMsNext = false;
  bool fMsSeen = false;
  int32_t fMs = 0;

  // Positions past the end count as no digit, so callers may look ahead without a bounds check of
  // their own.
  bool DigitAt(size_t pos) const noexcept {
    return pos < fText.size() && fText[pos] >= '0' && fText[pos] <= '9';
  }

  bool AddNumber(int32_t value) {
    if (fCount >= kMaxNumbers) return false;
    fNums[static_cast<size_t>(fCount++)] = TNumber{value};
    return true;
  }

  // Needs at least one number in the list. Scan ensures this by calling it just after a number or
  // a month name. A third date separator fails, since a date has at most three parts.
  bool DateSeparator() {
    if (++fDateSeps > 2) return false;
    fNums[static_cast<size_t>(fCount - 1)].DateSep = true;
    return true;
  }

  bool Scan() {
    const auto length = static_cast<int32_t>(fText.size());
    int32_t i = 0;
    bool afterNumber = false;  // the previous item was a number
    bool afterMonth = false;   // the previous item was a month name (a number of its own)
    while (i < length) {
      const int32_t start = i;
      UChar32 c;
      U8_NEXT(fText.data(), i, length, c);
      if (c < 0) return false;
      const auto pos = static_cast<size_t>(start);
      const bool last = i >= length;
      if (c >= '0' && c <= '9') {
        // A run of at most six digits is one number.
        int32_t value = 0, digits = 0;
        size_t p = pos;
        while (DigitAt(p) && digits < 6) value = value * 10 + (fText[p++] - '0'), ++digits;
        if (fMsNext) {
          // The fraction of a second: ".5" is 500 ms.
          int32_t ms = 0;
          // Reads exactly three places, with zeros for those the run lacks: "25" gives 250, and
          // "123456" is cut to 123, not rounded.
          for (size_t k = pos; k < pos + 3; ++k) ms = ms * 10 + (k < p ? fText[k] - '0' : 0);
          fMs = ms;
          fMsNext = false;
          fMsSeen = true;
        } else {
          // A compact date such as 20240131 fails here: its first six digits make 202401, which is
          // over the limit.
          if (value > 65535 || !AddNumber(value)) return false;
        }
        i = static_cast<int32_t>(p);
        afterNumber = true;
        continue;
      }
      const bool wasAfterNumber = afterNumber;
      const bool wasAfterMonth = afterMonth;
      afterNumber = afterMonth = false;
      // Must be tested before the separators below, because a dot or comma there would be taken as
      // a time separator or a blank. It starts a fraction just when the last three numbers form
      // hours, minutes and seconds and a digit follows, as in "10:20:30.5".
      if (c == static_cast<unsigned char>(fS.DecimalSeparator) && fS.DecimalSeparator != '\0' &&
          fCount >= 3 && fNums[static_cast<size_t>(fCount - 3)].TimeSep &&
          fNums[static_cast<size_t>(fCount - 2)].TimeSep && !fMsSeen && DigitAt(pos + 1)) {
        fMsNext = true;
        continue;
      }
      if (c == ',' && last) return false;
      // The flags were cleared above, so a blank before a separator breaks the link to the number:
      // "10 :20" fails, while "10: 20" is accepted.
      if (IsSpaceChar(c)) continue;
      const bool isDateSep = c == static_cast<unsigned char>(fS.DateSeparator);
      // A dot or colon marks a time unless the settings make it the date separator. "15.1.2024" is
      // thus a date where the dot separates dates; elsewhere it reads as a time and fails on 2024
      // seconds.
      if (c == ':' || c == '.' || c == static_cast<unsigned char>(fS.TimeSeparator)) {
        // After a month name only the date separator itself may follow.
        if (!(wasAfterNumber || (wasAfterMonth && isDateSep)) || last) return false;
        if (c == static_cast<unsigned char>(fS.DateSeparator)) {
          if (!DateSeparator()) return false;
        } else {
          fNums[static_cast<size_t>(fCount - 1)].TimeSep = true;
        }
        continue;
      }
      // The hyphen and the slash separate dates whatever the settings say, unless one of them is
      // the time separator, which was handled above.
      if (c == '-' || c == '/' || isDateSep) {
        if (!(wasAfterNumber || wasAfterMonth) || last || !DateSeparator()) return false;
        continue;
      }
      if (IsLetterChar(c)) {
        size_t consumed = 0;
        const int32_t before = fCount;
        if (!Name(pos, consumed)) return false;
        i = static_cast<int32_t>(pos + consumed);
        // A month name is the number before a following date separator ("15-Jan-2024").
        afterMonth = fCount > before && fNums[static_cast<size_t>(fCount - 1)].MonthName;
        continue;
      }
      return false;
    }
    return !fMsNext;
  }

  // After the first month name the month tests in Name are skipped, so an abbreviation shared by a
  // month and a weekday can still be read as the weekday later in the text.
  bool AddMonth(int32_t month) {
    if (!AddNumber(month)) return false;
    TNumber& n = fNums[static_cast<size_t>(fCount - 1)];
    n.MonthName = n.DateSep = true;
    fMonthSeen = true;
    return true;
  }

  // A name at pos; consumed receives its length.
  bool Name(size_t pos, size_t& consumed) {
    // The tests run in a fixed order: short month name, am/pm, full month name, day name. The
    // first that accepts the text wins. Text that fits none of them makes the whole parse fail.
    const std::string_view rest = fText.substr(pos);
    if (!fMonthSeen) {
      for (int m = 1; m <= 12; ++m) {
        const size_t len = MatchName(rest, WithoutTrailingDot(fS.ShortMonthNames[m]));
        if (len == 0) continue;
        size_t counted = 0;
        // The dot belongs to the abbreviation and is consumed with it; left in place, Scan would
        // take it for a separator.
        if (len < rest.size() && rest[len] == '.') {
          counted = len + 1;
        } else if (EndBlankOrComma(rest, len)) {
          counted = len;
        } else {
          size_t full = MatchWord(rest, fS.LongMonthNames[m]);
          if (full == 0 && fS.StandaloneMonthNamesDiffer)
            full = MatchWord(rest, fS.StandaloneMonthNames[m]);
          if (full != 0)
            counted = full;
          else if (!FollowedByAlnum(rest, len))
            counted = len;
        }
        if (counted != 0) {
          consumed = counted;
          return AddMonth(m);
        }
        // The short name matched but the word goes on differently, as in "Janus". No other short
        // month is tried; the later tests get the same text.
        break;
      }
    }
    if (!fAmPmSeen) {
      bool am = false, pm = false;
      size_t len = MatchWord(rest, fS.TimeAMString);
      if (len != 0) {
        am = true;
      } else if ((len = MatchWord(rest, fS.TimePMString)) != 0) {
        pm = true;
      } else if (static_cast<unsigned char>(rest[0]) < 128 && !FollowedByAlnum(rest, 1)) {
        // A lone ASCII a or p is enough, as in "5p". Another single letter leaves both flags false
        // and falls through to the names below.
        const char c = static_cast<char>(rest[0] | 0x20);
        am = c == 'a';
        pm = c == 'p';
        len = 1;
      }
      if (am || pm) {
        // The marker is attached to the latest number, so text that begins with one is refused.
        if (fCount == 0) return false;
        TNumber& n = fNums[static_cast<size_t>(fCount - 1)];
        n.Am = am;
        n.Pm = pm;
        fAmPmSeen = true;
        consumed = len;
        return true;
      }
    }
    if (!fMonthSeen) {
      size_t best = 0;
      int32_t bestMonth = 0;
      // Finds months whose short form does not begin the full name. A match that ends at a blank,
      // a comma or the end of the text is taken at once; otherwise the longest one wins. The
      // standalone names are tried just when the regular ones gave nothing.
      auto longest = [&](const TQZMonthNames& names) {
        for (int m = 1; m <= 12; ++m) {
          const size_t len = MatchWord(rest, names[m]);
          if (len == 0) continue;
          if (EndBlankOrComma(rest, len)) {
            best = len;
            bestMonth = m;
            return true;
          }
          if (len > best) best = len, bestMonth = m;
        }
        return false;
      };
      if (!longest(fS.LongMonthNames) && bestMonth == 0 && fS.StandaloneMonthNamesDiffer)
        longest(fS.StandaloneMonthNames);
      if (bestMonth != 0) {
        consumed = best;
        return AddMonth(bestMonth);
      }
    }
    // Day names are skipped.
    size_t best = 0;
    for (int d = 1; d <= 7; ++d) {
      const size_t len = MatchWord(rest, fS.LongDayNames[d]);
      if (len == 0) continue;
      if (EndBlankOrComma(rest, len)) {
        best = len;
        break;
      }
      best = std::max(best, len);
    }
    if (best != 0) {
      consumed = best;
      return true;
    }
    for (int d = 1; d <= 7; ++d) {
      const size_t len = MatchWord(rest, WithoutTrailingDot(fS.ShortDayNames[d]));
      if (len == 0) continue;
      consumed = len < rest.size() && rest[len] == '.' ? len + 1 : len;
      return true;
    }
    return false;
  }

  // Each accepted combination of t and f stands for one layout. "1/2/2024 10:20" has five numbers
  // with a time separator after the fourth, so t is 0b1000: date from the first three, time from
  // the last two. A combination not listed is refused rather than guessed.
  bool Assemble(int32_t referenceYear, TDateTime& value) {
    const int32_t f = fCount;
    if (f == 0) return false;
    uint32_t t = 0;  // bit k-1: number k is followed by a time separator
    for (int32_t k = 0; k < f; ++k)
      if (fNums[static_cast<size_t>(k)].TimeSep) t |= 1u << k;
    int32_t timeFirst = -1, timeCount = 0;  // 0-based first time number, 0 none
    int32_t dateFirst = 0, dateCount = 0;
    int32_t hourAlone = -1;
    auto anyAmPm = [&](int32_t from, int32_t count) {
      for (int32_t k = from; k < from + count; ++k)
        if (fNums[static_cast<size_t>(k)].AmPm()) return true;
      return false;
    };
    const bool am1 = fNums[0].AmPm();
    const bool amLast = fNums[static_cast<size_t>(f - 1)].AmPm();
    // Without a time separator, two or three numbers are a date. An hour must then carry am/pm and
    // stand first or last, as in "5pm 1/2" or "1/2/2024 5pm"; a single number needs the marker
    // too.
    if (t == 0) {
      if (f == 1) {
        if (!fAmPmSeen) return false;
        hourAlone = 0;
      } else if ((f == 2 || f == 3) && !fAmPmSeen) {
        dateCount = f;
      } else if ((f == 3 || f == 4) && (am1 || amLast)) {
        hourAlone = am1 ? 0 : f - 1;
        dateFirst = am1 ? 1 : 0;
        dateCount = f - 1;
      } else {
        return false;
      }
    } else if (t == 0b1 && (f == 2 || f == 4 || f == 5)) {
      timeFirst = 0, timeCount = 2, dateFirst = 2, dateCount = f - 2;
    } else if (t == 0b11 && (f == 3 || f == 5 || f == 6)) {
      timeFirst = 0, timeCount = 3, dateFirst = 3, dateCount = f - 3;
    } else if (t == 0b100 && f == 4) {
      timeFirst = 2, timeCount = 2, dateCount = 2;
    } else if (t == 0b1000 && f == 5) {
      timeFirst = 3, timeCount = 2, dateCount = 3;
    } else if (t == 0b1100 && f == 5) {
      timeFirst = 2, timeCount = 3, dateCount = 2;
    } else if (t == 0b11000 && f == 6) {
      timeFirst = 3, timeCount = 3, dateCount = 3;
    } else {
      return false;
    }
    // An am/pm mark on a date number means the marker stood in the wrong place.
    if (dateCount != 0 && anyAmPm(dateFirst, dateCount)) return false;
    if (dateCount == 1) return false;

    int32_t h = 0, n = 0, sec = 0;
    const bool hasTime = timeCount != 0 || hourAlone >= 0;
    if (hourAlone >= 0) h = fNums[static_cast<size_t>(hourAlone)].Value;
    if (timeCount != 0) {
      h = fNums[static_cast<size_t>(timeFirst)].Value;
      n = fNums[static_cast<size_t>(timeFirst + 1)].Value;
      if (timeCount == 3) sec = fNums[static_cast<size_t>(timeFirst + 2)].Value;
    }
    TDateTime time = 0;
    if (hasTime) {
      bool pm = false, am = false;
      // In "10:20 pm" the marker sits on the minutes, so all numbers are searched for it.
      for (int32_t k = 0; k < f; ++k) {
        pm = pm || fNums[static_cast<size_t>(k)].Pm;
        am = am || fNums[static_cast<size_t>(k)].Am;
      }
      if (h > 23 || n > 59 || sec > 59 || fMs > 999) return false;
      // "12 am" becomes hour 0, "12 pm" stays 12 and "5 pm" becomes 17. An hour already past 12 is
      // left as it is.
      if (pm && h < 12) h += 12;
      if (am && h == 12) h = 0;
      time = static_cast<double>(int64_t{h} * 3600000 + n * 60000 + sec * 1000 + fMs) /
             static_cast<double>(MSecsPerDay);
    }
    // A time alone is returned as a bare fraction of a day, with no date added.
    if (dateCount == 0) {
      value = time;
      return true;
    }
    TDateTime date = 0;
    if (!DateFromParts(&fNums[static_cast<size_t>(dateFirst)], dateCount, fS, referenceYear, date))
      return false;
    value = ComposeDateTime(date, time);
    return true;
  }
};

}  // namespace

bool TryParseDateTimeTextAt(std::string_view text, TDateTime& value, const TQZFormatSettings* fs,
                            int32_t referenceYear) {
  // The output is cleared first and set again after full success, so a failed parse leaves 0. A
  // null fs selects the default settings.
  value = 0;
  TFreeFormParser parser(text, fs ? *fs : DefaultFormatSettings());
  TDateTime result = 0;
  if (!parser.Parse(referenceYear, result)) return false;
  value = result;
  return true;
}

bool TryParseDateTimeText(std::string_view text, TDateTime& value, const TQZFormatSettings* fs) {
  return TryParseDateTimeTextAt(text, value, fs, CurrentYear());
}

// ---------------------------------------------------------------------------------------
// ISO 8601.

namespace {

// Parse decides between a bare time and a date with an optional time. fPos is the next unread
// character, and the digit runs move it forward. One object serves for one Parse, since position
// and zone state are not reset.
class TIsoParser {
 public:
  TIsoParser(std::string_view text, bool strict, char alt) : fS(text), fStrict(strict), fAlt(alt) {}

  bool Parse(TDateTime& value) {
    if (fS.empty()) return false;
    if (IsTime()) {
      if (fS[0] == 'T' || fS[0] == 't') ++fPos;
      return Time(kNoDate, value);
    }
    return DateAndTime(value);
  }

 private:
  enum TForm { kNoDate, kExtended, kBasic };
  std::string_view fS;
  bool fStrict;
  char fAlt;
  size_t fPos = 0;

  bool IsDigit(size_t i) const noexcept { return i < fS.size() && fS[i] >= '0' && fS[i] <= '9'; }
  bool At(char c) const noexcept { return fPos < fS.size() && fS[fPos] == c; }
  bool AtEnd() const noexcept { return fPos >= fS.size(); }

  // Reads fS[0], so the text must not be empty; Parse checks that first.
  bool IsTime() const noexcept {
    if (fS[0] == 'T' || (!fStrict && fS[0] == 't')) return true;
    if (fS.size() >= 3 && fS[2] == ':') return true;
    // "2024-05" also starts with four digits, so it must be recognised as a date before the count
    // below takes it for a time.
    if (fS.size() >= 7 && fS[4] == '-' && IsDigit(0) && IsDigit(1) && IsDigit(2) && IsDigit(3) &&
        IsDigit(5) && IsDigit(6))
      return false;
    size_t digits = 0;
    while (IsDigit(digits)) ++digits;
    // Bare runs of four or six digits are times: "1020" is 10:20 and "202405" is 20:24:05, not May
    // 2024. "20240515" has eight digits and goes on as a date.
    return digits == 6 || digits == 4;
  }

  bool Digits(int count, int32_t& value) {
    value = 0;
    for (int k = 0; k < count; ++k) {
      if (!IsDigit(fPos)) return false;
      value = value * 10 + (fS[fPos++] - '0');
    }
    return true;
  }

  bool DateAndTime(TDateTime& value) {
    int32_t y = 0, m = 0, d = 0;
    if (!Digits(4, y)) return false;
    TForm form = kBasic;
    if (At('-')) {
      form = kExtended;
      ++fPos;
    } else if (fStrict) {
      return false;
    }
    if (!Digits(2, m) || m < 1 || m > 12) return false;
    if (AtEnd()) {
      // Year and month alone mean the first of that month, which strict mode refuses.
      if (fStrict) return false;
      return TryEncodeDate(y, m, 1, value);
    }
    // The extended form needs the second hyphen too, so a mixed "2024-0515" fails.
    if (form == kExtended) {
      if (!At('-')) return false;
      ++fPos;
    }
    if (!Digits(2, d) || d < 1 || d > 31) return false;
    TDateTime date = 0;
    if (!TryEncodeDate(y, m, d, date)) return false;
    if (AtEnd()) {
      value = date;
      return true;
    }
    const char c = fS[fPos];
    // The alternative separator is accepted in strict mode as well; '\0' means there is none. With
    // a blank given, "2024-05-15 10:20" parses.
    if (!(c == 'T' || (!fStrict && c == 't') || (fAlt != '\0' && c == fAlt))) return false;
    ++fPos;
    TDateTime time = 0;
    if (!Time(form, time)) return false;
    value = ComposeDateTime(date, time);
    // With a zone designator: from that offset to UTC, then to local time.
    if (fZoned) value = ApplyUtcOffset(value, fOffset);
    return !std::isnan(value);
  }

  // Set by Time when it finds a zone designator. With a date present, the offset waits here until
  // DateAndTime has joined date and time, because the conversion needs the whole moment.
  bool fZoned = false;
  double fOffset = 0;
  TDateTime fTimeOfDay = 0;

  bool Time(TForm dateForm, TDateTime& value) {
    int32_t h = 0, n = 0, s = 0;
    // Hour 24 passes for now; the check after the fraction allows it just for midnight at the end
    // of a day.
    if (!Digits(2, h) || h > 24) return false;
    bool extended;
    if (At(':')) {
      extended = true;
      ++fPos;
    } else if (IsDigit(fPos)) {
      extended = false;
    } else {
      return false;
    }
    // Date and time must use the same form: "2024-05-15T1020" and "20240515T10:20" both fail. A
    // bare time may use either form, but strict mode requires the colons.
    if (dateForm == kExtended && !extended) return false;
    if (dateForm == kBasic && extended) return false;
    if (dateForm == kNoDate && !extended && fStrict) return false;
    if (!Digits(2, n) || n > 59) return false;
    // A decimal fraction belongs to the smallest unit written. Without seconds that is the minute:
    // "10:30.5" adds 0.5 * 60000 = 30000 ms and gives 10:30:30.
    int64_t unitMs = 60000;
    if ((extended && At(':')) || (!extended && IsDigit(fPos))) {
      if (extended) ++fPos;
      if (!Digits(2, s) || s > 59) return false;
      unitMs = 1000;
    }
    int64_t fractionMs = 0;
    if (At('.') || At(',')) {
      ++fPos;
      if (!IsDigit(fPos)) return false;
      double fraction = 0, scale = 0.1;
      while (IsDigit(fPos)) {
        fraction += (fS[fPos++] - '0') * scale;
        scale /= 10;
      }
      // Rounding can reach a full unit: .9996 of a second becomes 1000 ms. The sum below is one
      // count of milliseconds, so this carries into the next second.
      fractionMs = std::llround(fraction * static_cast<double>(unitMs));
    }
    if (h == 24 && (n != 0 || s != 0 || fractionMs != 0)) return false;
    const int64_t ms = int64_t{h} * 3600000 + n * 60000 + s * 1000 + fractionMs;
    fTimeOfDay = static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
    value = fTimeOfDay;
    if (AtEnd()) return true;
    const char c = fS[fPos++];
    if (c == 'Z' || c == 'z') {
      if (!AtEnd()) return false;
      fOffset = 0;
    } else if (c == '+' || c == '-') {
      int32_t oh = 0, om = 0;
      if (!Digits(2, oh) || oh > 23) return false;
      if (!AtEnd()) {
        if (At(':')) {
          // A colon in the offset requires a time with colons. The reverse is allowed:
          // "10:20+0200" is accepted.
          if (!extended) return false;
          ++fPos;
        }
        if (!Digits(2, om) || om > 59 || !AtEnd()) return false;
      }
      // The offset is a signed fraction of a day: "-05:30" is -330 / 1440.
      fOffset = (c == '-' ? -1.0 : 1.0) * (oh * 60 + om) / 1440.0;
    } else {
      return false;
    }
    fZoned = true;
    if (dateForm == kNoDate) value = ApplyUtcOffset(fTimeOfDay, fOffset);
    return true;
  }
};

}  // namespace

bool TryIsoStrToDateTime(std::string_view text, TDateTime& value, bool strict, char altSeparator) {
  value = 0;
  TDateTime result = 0;
  try {
    TIsoParser parser(text, strict, altSeparator);
    if (!parser.Parse(result)) return false;
  } catch (const Exception&) {
    return false;  // a zone conversion outside the date range
  }
  value = result;
  return true;
}

bool TryIsoStrToDateTime(const char* chars, size_t length, TDateTime& value, bool strict,
                         char altSeparator) {
  if (!chars) {
    value = 0;
    return false;
  }
  // Length 0 means that the text ends at its NUL, so an empty piece of a longer buffer cannot be
  // passed this way.
  return TryIsoStrToDateTime(std::string_view(chars, length ? length : std::strlen(chars)), value,
                             strict, altSeparator);
}

// The raising form: text that TryIsoStrToDateTime refuses ends in a convert error that quotes it.
TDateTime IsoStrToDateTime(std::string_view text, bool strict, char altSeparator) {
  TDateTime value = 0;
  if (!TryIsoStrToDateTime(text, value, strict, altSeparator))
    CreateConvertError("\"%s\" string cannot be converted to the date/time value", {text})->Raise();
  return value;
}

// A null pointer is passed on as a text of length zero, which the parser refuses, so it raises the
// same convert error as malformed text.
TDateTime IsoStrToDateTime(const char* chars, size_t length, bool strict, char altSeparator) {
  return IsoStrToDateTime(
      std::string_view(chars ? chars : "", chars ? (length ? length : std::strlen(chars)) : 0),
      strict, altSeparator);
}

}  // namespace qz
