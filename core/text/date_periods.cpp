/*
 * Converts between date-times, held as days from 1899-12-30 with the time as a fraction, and
 * calendar fields, and derives weeks, quarters, intervals, rounding and time-zone shifts from
 * them. Public functions first test the value with Valid, then turn it into a whole count of
 * milliseconds or days, work on integers and convert back at the end. Bad input gives 0, NaN, the
 * unchanged value or an exception, depending on the function. Zone conversion uses the C library
 * for the local zone and an ICU calendar for a named one. Nothing is cached between calls.
 */
#include "core/text/date_periods.h"

#include <time.h>
#include <unicode/ucal.h>
#include <unicode/ustring.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <string>

#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"

namespace qz {

namespace {

constexpr int64_t kMinDay = -693593;  // 0001-01-01
// 65535-12-31, the last day that TryEncodeDate accepts.
constexpr int64_t kMaxDay = 23242572;
// The serial of 1970-01-01, which ties serial days to Unix days.
constexpr int64_t kUnixDays = 25569;

// Division rounded down, where C++ rounds toward zero: FloorDiv(-1, 7) is -1, not 0. Days before
// the origin would otherwise share a period with the days after it. The divisor must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) noexcept {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
// With a positive b the result lies in 0 to b - 1 even for negative a: FloorMod(-1, 7) is 6.
int64_t FloorMod(int64_t a, int64_t b) noexcept { return a - FloorDiv(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) noexcept {
  // The year is counted from March 1, so January and February belong to the year before and the
  // leap day comes last, where it shifts no other month.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0: March 1 gives 2 / 5 + 0 = 0, and February 29 gives 1685 /
  // 5 + 28 = 365.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, after which the calendar repeats; 719468 is the
  // number of days from 0000-03-01 to 1970-01-01.
  return era * 146097 + doe - 719468;
}

// The days of the calendar's range counted from 1970-01-01 (kMinDay .. kMaxDay).
constexpr int64_t kFirstCivil = kMinDay - kUnixDays;
constexpr int64_t kLastCivil = kMaxDay - kUnixDays;

// The inverse of DaysFromCivil. Days of the calendar's range take the fast 32-bit way, others the
// plain 64-bit way below. Those others do occur: the Thursday of a week at the edge of the range
// can lie outside it.
void CivilFromDays(int64_t z, int32_t& year, int32_t& month, int32_t& day) noexcept {
  if (z >= kFirstCivil && z <= kLastCivil) {
    // The calendar's days by C. Neri's and L. Schneider's Euclidean affine functions, in 32-bit
    // numbers: the day moved by 82 eras of 400 years, so that every count is positive.
    constexpr uint32_t kEras = 82;
    constexpr uint32_t kShift = 719468 + 146097 * kEras;
    const auto n = static_cast<uint32_t>(z + kShift);
    // The largest n is 35916425, so 4 * n + 3 stays well within 32 bits. Raising the day limit or
    // the shift needs this checked again.
    const uint32_t n1 = 4 * n + 3;
    const uint32_t century = n1 / 146097;
    const uint32_t n2 = n1 % 146097 / 4 * 4 + 3;
    // Multiplying by 2939745 and taking the upper 32 bits divides by 1461, the days of four years.
    // The product needs 64 bits; its lower half still holds the position within the year, used for
    // dayOfYear.
    const uint64_t p2 = uint64_t{2939745} * n2;
    const auto yearOfCentury = static_cast<uint32_t>(p2 >> 32);
    const uint32_t dayOfYear = static_cast<uint32_t>(p2) / 2939745 / 4;  // from March 1
    // The upper 16 bits become the month, and the lower 16 divided by 2141 the day less one. For
    // March 1 the number is 197913 = 3 * 65536 + 1305, so month 3 and day 1.
    const uint32_t n3 = 2141 * dayOfYear + 197913;
    const bool january = dayOfYear >= 306;  // January or February: of the next year
    year = static_cast<int32_t>(int64_t{100} * century + yearOfCentury - 400 * kEras + january);
    month = static_cast<int32_t>(january ? (n3 >> 16) - 12 : n3 >> 16);
    day = static_cast<int32_t>((n3 & 0xFFFF) / 2141 + 1);
    return;
  }
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. For the last day of an era, 146096, that is
  // 146096 - 100 + 4 - 1 = 145999, which gives year 399; without the corrections it would give
  // 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int32_t>(yoe + era * 400 + (month <= 2));
}

// Serial day of a date, 25569 for 1970-01-01. It checks nothing, so month must be 1 to 12; day and
// year may lie outside the accepted range.
int64_t SerialOf(int32_t y, int32_t m, int32_t d) noexcept {
  return DaysFromCivil(y, m, d) + kUnixDays;
}

// A date-time as a linear count of milliseconds from 1899-12-30 00:00 (the time of a negative
// day counts forward from that day's midnight, like for every other day).
int64_t ToLinear(TDateTime value) noexcept {
  const auto total = static_cast<int64_t>(std::llround(value * static_cast<double>(MSecsPerDay)));
  const int64_t days = total / MSecsPerDay;  // toward zero
  const int64_t time = (total < 0 ? -total : total) % MSecsPerDay;
  return days * MSecsPerDay + time;
}

// The inverse of ToLinear: -64800000 is day -1 and a quarter of a day, written as -1 - 0.25 =
// -1.25. For negative days the time is subtracted, as the fraction counts away from zero.
TDateTime FromLinear(int64_t linear) noexcept {
  const int64_t days = FloorDiv(linear, MSecsPerDay);
  const double time = static_cast<double>(linear - days * MSecsPerDay) / MSecsPerDay;
  return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

TDateTime FromDays(int64_t days) noexcept { return static_cast<double>(days); }
// A value less than half a millisecond before midnight is rounded by ToLinear and so counts as the
// next day.
int64_t DayOf(TDateTime value) noexcept { return FloorDiv(ToLinear(value), MSecsPerDay); }

// Monday is 1 and Sunday 7. Serial 2 is Monday 1900-01-01, hence the shift by 2; serial 0 gives 5
// + 1 = 6, a Saturday.
int32_t IsoDow(int64_t day) noexcept { return static_cast<int32_t>(FloorMod(day - 2, 7) + 1); }
int64_t MondayOf(int64_t day) noexcept { return day - (IsoDow(day) - 1); }

void CivilOfDay(int64_t day, int32_t& y, int32_t& m, int32_t& d) noexcept {
  CivilFromDays(day - kUnixDays, y, m, d);
}

// A week belongs to the year that holds its Thursday, so isoYear can differ from the calendar
// year. Friday 2027-01-01 has its Thursday on 2026-12-31, day 365, which makes it week 53 of 2026.
int32_t IsoWeekOfDay(int64_t day, int32_t& isoYear) noexcept {
  const int64_t thursday = MondayOf(day) + 3;
  int32_t m = 0, d = 0;
  CivilOfDay(thursday, isoYear, m, d);
  return static_cast<int32_t>((thursday - SerialOf(isoYear, 1, 1)) / 7 + 1);
}

// The same Thursday rule for months: 2027-01-01 is in week 5 of December 2026. The year and month
// returned are those of the week, not of the day.
int32_t WeekOfMonthOfDay(int64_t day, int32_t& year, int32_t& month) noexcept {
  const int64_t thursday = MondayOf(day) + 3;
  int32_t d = 0;
  CivilOfDay(thursday, year, month, d);
  return (d - 1) / 7 + 1;
}

// The first day of a month index (year * 12 + month - 1).
int64_t MonthIndexStart(int64_t index) noexcept {
  return SerialOf(static_cast<int32_t>(FloorDiv(index, 12)),
                  static_cast<int32_t>(FloorMod(index, 12)) + 1, 1);
}
// Numbers months without gaps, so quarters and years are plain multiples of 3 and 12. March 2024
// is 2024 * 12 + 2 = 24290.
int64_t MonthIndexOfDay(int64_t day) noexcept {
  int32_t y, m, d;
  CivilOfDay(day, y, m, d);
  return int64_t{y} * 12 + m - 1;
}

// Milliseconds of a second, a minute and an hour, indexed by unit 0 to 2.
constexpr std::array<int64_t, 3> kSubDayUnits = {1000, 60000, 3600000};

// Start of the interval of n units holding value, intervals counted from the unit start of
// originLinear (a linear millisecond count).
TDateTime IntervalStart(TDateTime value, int64_t n, int32_t unit, int64_t originLinear) noexcept {
  const int64_t linear = ToLinear(value);
  if (unit >= 0 && unit <= 3) {
    const int64_t unitMs = unit == 3 ? MSecsPerDay : kSubDayUnits[static_cast<size_t>(unit)];
    // The origin is first moved to the start of its own unit, so an origin of 10:15 still gives
    // intervals on full hours when the unit is the hour.
    const int64_t o = FloorDiv(originLinear, unitMs) * unitMs;
    // Whole units since the origin, negative before it. Flooring twice finds the interval start at
    // or before value on both sides of the origin. With 15 minutes, 10:37 on day 0 is unit 637,
    // 637 / 15 is 42, and the result is unit 630, 10:30.
    const int64_t k = FloorDiv(linear - o, unitMs);
    return FromLinear(o + n * FloorDiv(k, n) * unitMs);
  }
  const int64_t day = FloorDiv(linear, MSecsPerDay);
  const int64_t originDay = FloorDiv(originLinear, MSecsPerDay);
  if (unit == 4) {
    // Weeks begin on Monday whatever weekday the origin has.
    const int64_t o = MondayOf(originDay);
    const int64_t k = FloorDiv(day - o, 7);
    return FromDays(o + 7 * n * FloorDiv(k, n));
  }
  // Months (step 1), quarters (3) and years (12) as month indexes.
  const int64_t step = unit == 5 ? 1 : unit == 6 ? 3 : 12;
  // Origin and value are both counted in steps of the unit. August 2024 with two quarters counted
  // from year 0: month index 24295 is quarter 8098, which is even, so the interval starts at index
  // 24294, July 2024.
  const int64_t o = FloorDiv(MonthIndexOfDay(originDay), step);
  const int64_t k = FloorDiv(MonthIndexOfDay(day), step) - o;
  return FromDays(MonthIndexStart((o + n * FloorDiv(k, n)) * step));
}

// False for NaN and infinity too. The extra day on each side leaves room for a time of day: noon
// of the first day is kMinDay - 0.5, noon of the last kMaxDay + 0.5. TryDecodeDateTime tests the
// exact day afterwards.
bool Valid(TDateTime value) noexcept {
  return std::isfinite(value) && value >= static_cast<double>(kMinDay) - 1 &&
         value <= static_cast<double>(kMaxDay) + 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------

bool IsLeapYear(int32_t year) noexcept {
  return (year % 4 == 0) && ((year % 100 != 0) || (year % 400 == 0));
}

int32_t DaysInAMonth(int32_t year, int32_t month) noexcept {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month out of range has 0 days. The test also has to come before the table is indexed.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int32_t year, int32_t month, int32_t day, TDateTime& result) noexcept {
  // SerialOf's count and DaysInAMonth's test, in unsigned 32-bit numbers: within the years
  // 1 to 65535 every count is positive (the text import reads a date a row this way).
  static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 65535 || month < 1 || month > 12 || day < 1) return false;
  const auto y = static_cast<uint32_t>(year);
  const auto m = static_cast<uint32_t>(month);
  const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
  // The day is tested after the month, which indexes the table. On failure result keeps its old
  // value.
  if (static_cast<uint32_t>(day) > kDays[m - 1] + (m == 2 && leap ? 1u : 0u)) return false;
  // H. Hinnant's days from the civil date, from March 1 of the year 0.
  const uint32_t fromMarch = y - (m <= 2 ? 1 : 0);
  const uint32_t era = fromMarch / 400;
  const uint32_t yoe = fromMarch - era * 400;
  // Example for 2024-01-15: fromMarch is 2023, era 5, yoe 23, doy 306 + 14 = 320 and doe 8720. The
  // result is 730485 + 8720 - 719468 + 25569 = 45306.
  const uint32_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<uint32_t>(day) - 1;
  const uint32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  result = FromDays(int64_t{era} * 146097 + doe - 719468 + kUnixDays);
  return true;
}

TDateTime EncodeDate(int32_t year, int32_t month, int32_t day) {
  TDateTime result = 0;
  if (!TryEncodeDate(year, month, day, result))
    throw EConvertError("Invalid argument to date encode");
  return result;
}

// Hour 24 and second 60 are refused, so the result is below 1 and can't move a date to the next
// day. On failure result isn't written.
bool TryEncodeTime(int32_t hour, int32_t minute, int32_t second, int32_t msec,
                   TDateTime& result) noexcept {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999)
    return false;
  result = static_cast<double>(int64_t{hour} * 3600000 + minute * 60000 + second * 1000 + msec) /
           static_cast<double>(MSecsPerDay);
  return true;
}

TDateTime EncodeTime(int32_t hour, int32_t minute, int32_t second, int32_t msec) {
  TDateTime result = 0;
  if (!TryEncodeTime(hour, minute, second, msec, result))
    throw EConvertError("Invalid argument to time encode");
  return result;
}

bool TryEncodeDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                       int32_t second, int32_t msec, TDateTime& result) noexcept {
  // Both halves go into local variables first, so a good date with a bad time leaves result
  // untouched.
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, msec, time))
    return false;
  result = ComposeDateTime(date, time);
  return true;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) noexcept {
  return date < 0 ? date - time : date + time;
}

bool TryDecodeDateTime(TDateTime value, TQZDateParts& parts) noexcept {
  // Cleared first, so a failed call leaves zeros. DecodeDate and DecodeTime ignore the return
  // value and rely on this.
  parts = TQZDateParts{};
  if (!Valid(value)) return false;
  const int64_t linear = ToLinear(value);
  const int64_t day = FloorDiv(linear, MSecsPerDay);
  // Needed after Valid, whose limits are a day wider on each side.
  if (day < kMinDay || day > kMaxDay) return false;
  CivilOfDay(day, parts.Year, parts.Month, parts.Day);
  auto t = static_cast<int32_t>(linear - day * MSecsPerDay);
  parts.MSec = t % 1000;
  t /= 1000;
  parts.Second = t % 60;
  t /= 60;
  parts.Minute = t % 60;
  parts.Hour = t / 60;
  return true;
}

// Gives 0 for year, month and day when the value is out of range.
void DecodeDate(TDateTime value, int32_t& year, int32_t& month, int32_t& day) noexcept {
  TQZDateParts p;
  TryDecodeDateTime(value, p);
  year = p.Year;
  month = p.Month;
  day = p.Day;
}

// An invalid value gives 00:00:00.000, the same as midnight; a caller who must tell them apart
// needs TryDecodeDateTime.
void DecodeTime(TDateTime value, int32_t& hour, int32_t& minute, int32_t& second,
                int32_t& msec) noexcept {
  TQZDateParts p;
  TryDecodeDateTime(value, p);
  hour = p.Hour;
  minute = p.Minute;
  second = p.Second;
  msec = p.MSec;
}

// The midnight of the day; an invalid value, NaN included, comes back unchanged.
TDateTime DateOf(TDateTime value) noexcept {
  if (!Valid(value)) return value;
  return FromDays(DayOf(value));
}

// The time since midnight, 0 or more even for a negative day: -1.25 gives 0.25.
TDateTime TimeOf(TDateTime value) noexcept {
  if (!Valid(value)) return value;
  return static_cast<double>(FloorMod(ToLinear(value), MSecsPerDay)) / MSecsPerDay;
}

int32_t DayOfTheWeek(TDateTime value) noexcept { return Valid(value) ? IsoDow(DayOf(value)) : 0; }

// Counts from Sunday as 1, unlike DayOfTheWeek, which counts from Monday: Sunday is 7 % 7 + 1 = 1
// and Monday 2. Both give 0 for an invalid value.
int32_t DayOfWeek(TDateTime value) noexcept {
  return Valid(value) ? IsoDow(DayOf(value)) % 7 + 1 : 0;
}

int32_t DayOfTheYear(TDateTime value) noexcept {
  if (!Valid(value)) return 0;
  const int64_t day = DayOf(value);
  int32_t y, m, d;
  CivilOfDay(day, y, m, d);
  return static_cast<int32_t>(day - SerialOf(y, 1, 1) + 1);
}

int32_t WeekOfTheYear(TDateTime value, int32_t& isoYear) noexcept {
  isoYear = 0;
  return Valid(value) ? IsoWeekOfDay(DayOf(value), isoYear) : 0;
}

int32_t WeekOfTheYear(TDateTime value) noexcept {
  int32_t year = 0;
  return WeekOfTheYear(value, year);
}

int32_t WeekOfTheMonth(TDateTime value, int32_t& year, int32_t& month) noexcept {
  year = month = 0;
  return Valid(value) ? WeekOfMonthOfDay(DayOf(value), year, month) : 0;
}

// ---------------------------------------------------------------------------------------

TDateTime StartOfInterval(TDateTime value, int32_t n, int32_t unit) noexcept {
  // Stops n below 1 here, because IntervalStart divides by n.
  if (!Valid(value) || n < 1) return NAN;
  // An unknown unit is taken as years; StartOfIntervalFrom takes it as seconds.
  if (unit < 0 || unit > 7) unit = 7;
  // Weeks count from Monday 1900-01-01 (serial 2); months, quarters and years from year 0.
  const int64_t origin = unit == 4 ? 2 * MSecsPerDay
                         : unit >= 5
                             ? DaysFromCivil(0, 1, 1) * MSecsPerDay + kUnixDays * MSecsPerDay
                             : 0;
  return IntervalStart(value, n, unit, origin);
}

// Intervals are counted from the unit that holds origin. With a unit of months, an origin of
// 2024-02-20 and n = 3, they start on February 1, May 1 and so on, whatever the day in origin.
TDateTime StartOfIntervalFrom(TDateTime value, int32_t n, int32_t unit, TDateTime origin) noexcept {
  if (!Valid(value) || !Valid(origin) || n < 1) return NAN;
  if (unit < 0 || unit > 7) unit = 0;
  return IntervalStart(value, n, unit, ToLinear(origin));
}

TDateTime StartOfTheQuarter(TDateTime value) noexcept {
  if (!Valid(value)) return NAN;
  const int64_t index = MonthIndexOfDay(DayOf(value));
  return FromDays(MonthIndexStart(index - FloorMod(index, 3)));
}

// The last millisecond of the quarter: the start of the next quarter less 1 ms, so that
// 23:59:59.999 still belongs to it.
TDateTime EndOfTheQuarter(TDateTime value) noexcept {
  if (!Valid(value)) return NAN;
  const int64_t index = MonthIndexOfDay(DayOf(value));
  const int64_t next = MonthIndexStart(index - FloorMod(index, 3) + 3);
  return FromLinear(next * MSecsPerDay - 1);
}

// One edge of a window of |n| whole periods that includes the period of value. Negative n gives
// its start, reaching back, and positive n its end, reaching forward: with days, -3 is the
// midnight two days earlier and 1 the end of the same day. Zero leaves the value alone.
TDateTime PeriodWindowBound(TDateTime value, TQZDatePeriodType period, int32_t n) noexcept {
  if (n == 0 || !Valid(value)) return value;
  const int64_t day = DayOf(value);
  // Widened to 64 bits before the sign change, since the smallest 32-bit n has no positive
  // counterpart.
  const int64_t k = n < 0 ? -int64_t{n} - 1 : int64_t{n} - 1;
  int64_t first = 0;  // first day of the bounding period
  int64_t end = 0;    // first day after it
  switch (period) {
    case dptDay:
      first = day - k;
      end = day + k + 1;
      break;
    case dptWeek:
      first = MondayOf(day) - 7 * k;
      end = MondayOf(day) + 7 * (k + 1);
      break;
    default: {
      const int64_t step = period == dptMonth ? 1 : period == dptQuarter ? 3 : 12;
      const int64_t index = MonthIndexOfDay(day);
      const int64_t start = index - FloorMod(index, step);
      first = MonthIndexStart(start - step * k);
      end = MonthIndexStart(start + step * (k + 1));
      break;
    }
  }
  if (n < 0) return FromDays(first);
  // The end is 23:59:59 of the last day, a whole second, while EndOfTheQuarter gives 23:59:59.999.
  return FromLinear((end - 1) * MSecsPerDay + 86399000);
}

int32_t DayOfMonthNumber(TDateTime value, bool weekBased) noexcept {
  if (!Valid(value)) return 0;
  const int64_t day = DayOf(value);
  int32_t y, m, d;
  // Counts from the Monday of the month's first week, so the number can exceed 31: Friday
  // 2027-01-01, in week 5 of December, is 28 + 5 = 33.
  if (weekBased) return (WeekOfMonthOfDay(day, y, m) - 1) * 7 + IsoDow(day);
  CivilOfDay(day, y, m, d);
  return d;
}

int32_t DayOfQuarterNumber(TDateTime value, bool weekBased) noexcept {
  if (!Valid(value)) return 0;
  const int64_t day = DayOf(value);
  int32_t y, m;
  if (!weekBased) {
    const int64_t index = MonthIndexOfDay(day);
    return static_cast<int32_t>(day - MonthIndexStart(index - FloorMod(index, 3)) + 1);
  }
  const int32_t weekOfMonth = WeekOfMonthOfDay(day, y, m);
  // In the first month of a quarter the weeks of the month are also the weeks of the quarter.
  if ((m - 1) % 3 == 0) return (weekOfMonth - 1) * 7 + IsoDow(day);
  int32_t isoYear;
  const int32_t week = IsoWeekOfDay(day, isoYear);
  // The ISO week that opens the quarter. It is 1 for the first quarter.
  int32_t f = 1;
  if (m > 3) {
    const int64_t quarterStart = SerialOf(y, m - (m - 1) % 3, 1);
    // A quarter starting on Friday or later has its first days in a week of the month before, so
    // its own first week is the next one. For 2024-05-15: April 1 is the Monday of week 14, the
    // day is in week 20, and the result is (20 - 14) * 7 + 3 = 45.
    f = IsoWeekOfDay(quarterStart, isoYear) + (IsoDow(quarterStart) >= 5 ? 1 : 0);
  }
  return (week - f) * 7 + IsoDow(day);
}

// A weekday is the same in both ways of counting, so the flag has no effect.
int32_t DayOfWeekNumber(TDateTime value, bool /*weekBased*/) noexcept {
  return DayOfTheWeek(value);
}

int32_t DayOfYearNumber(TDateTime value, bool weekBased) noexcept {
  if (!Valid(value)) return 0;
  if (!weekBased) return DayOfTheYear(value);
  const int64_t day = DayOf(value);
  int32_t isoYear;
  // Days since the Monday of ISO week 1, so late weeks go past 366: 2027-01-01 is 52 * 7 + 5 =
  // 369.
  return (IsoWeekOfDay(day, isoYear) - 1) * 7 + IsoDow(day);
}

int32_t MonthNumber(TDateTime value, bool weekBased) noexcept {
  if (!Valid(value)) return 0;
  int32_t y, m, d;
  if (weekBased)
    WeekOfMonthOfDay(DayOf(value), y, m);
  else
    CivilOfDay(DayOf(value), y, m, d);
  return m;
}

int32_t QuarterNumber(TDateTime value, bool weekBased) noexcept {
  const int32_t m = MonthNumber(value, weekBased);
  // Month 0 marks an invalid value and must stay 0; the formula alone would turn it into quarter
  // 1.
  return m == 0 ? 0 : (m - 1) / 3 + 1;
}

int32_t WeekOfYearNumber(TDateTime value, bool weekBased) noexcept {
  if (!Valid(value)) return 0;
  const int64_t day = DayOf(value);
  int32_t isoYear;
  const int32_t isoWeek = IsoWeekOfDay(day, isoYear);
  if (weekBased) return isoWeek;
  int32_t y, m, d;
  CivilOfDay(day, y, m, d);
  // Calendar weeks here still begin on Monday, but January 1 is in week 1. Days that ISO gives to
  // the year before are therefore in week 1.
  if (isoYear < y) return 1;
  int32_t w = isoWeek;
  // Days at the end of December that ISO gives to the next year are numbered from the week before:
  // 2024-12-31 takes week 52 of December 24 and becomes 53.
  if (isoYear > y) w = IsoWeekOfDay(day - 7, isoYear) + 1;
  // When January 1 is a Friday or later, ISO week 1 is the second calendar week, so the numbers
  // move up by one: Monday 2027-01-04 is week 2.
  if (IsoDow(SerialOf(y, 1, 1)) >= 5) ++w;
  return w;
}

int32_t YearNumber(TDateTime value, bool weekBased) noexcept {
  if (!Valid(value)) return 0;
  int32_t y, m, d;
  if (weekBased) {
    // Just the year is wanted, so the week number returned is dropped.
    IsoWeekOfDay(DayOf(value), y);
    return y;
  }
  CivilOfDay(DayOf(value), y, m, d);
  return y;
}

// ---------------------------------------------------------------------------------------

TDateTime IncMonth(TDateTime value, int64_t months) noexcept {
  if (!Valid(value)) return NAN;
  const int64_t linear = ToLinear(value);
  const int64_t day = FloorDiv(linear, MSecsPerDay);
  int32_t y, m, d;
  CivilOfDay(day, y, m, d);
  const int64_t index = int64_t{y} * 12 + m - 1 + months;
  const int64_t ny = FloorDiv(index, 12);
  // The result's year must be one that the calendar accepts; otherwise NaN is returned.
  if (ny < 1 || ny > 65535) return NAN;
  const auto nm = static_cast<int32_t>(FloorMod(index, 12) + 1);
  // A day the target month lacks becomes its last day: January 31, 2024 plus one month is February
  // 29. Going back one month then gives January 29, so the steps can't be undone in general.
  const int32_t nd = std::min(d, DaysInAMonth(static_cast<int32_t>(ny), nm));
  return FromLinear(SerialOf(static_cast<int32_t>(ny), nm, nd) * MSecsPerDay +
                    (linear - day * MSecsPerDay));
}

TDateTime IncDateTime(TDateTime value, int64_t n, TQZDateTimeSpanType span) noexcept {
  // Indexed by the numeric value of span, so the table must follow the order of the enum. Months,
  // years and centuries have no fixed length and go through IncMonth.
  static constexpr int64_t kUnitMs[] = {0, 1, 1000, 60000, 3600000, MSecsPerDay, 7 * MSecsPerDay};
  switch (span) {
    case dtsDateTimeSpan:
      return value + static_cast<double>(n);
    case dtsMonth:
      return IncMonth(value, n);
    case dtsYear:
      return IncMonth(value, n * 12);
    case dtsCentury:
      return IncMonth(value, n * 1200);
    default:
      if (!Valid(value)) return NAN;
      return FromLinear(ToLinear(value) + n * kUnitMs[span]);
  }
}

TDateTime RoundDateTime(TDateTime value, TQZDateTimePart part, TQZRoundMode mode) noexcept {
  if (!Valid(value)) return value;
  // Months and years vary in length, so they are rounded between two calendar dates; the smaller
  // parts are rounded within the day.
  if (part == dtpMonth || part == dtpYear) {
    const int64_t linear = ToLinear(value);
    const int64_t index = MonthIndexOfDay(FloorDiv(linear, MSecsPerDay));
    const int64_t step = part == dtpMonth ? 1 : 12;
    const int64_t start = index - FloorMod(index, step);
    const int64_t first = MonthIndexStart(start);
    const int64_t next = MonthIndexStart(start + step);
    const int64_t elapsed = linear - first * MSecsPerDay;
    const int64_t length = (next - first) * MSecsPerDay;
    bool up = false;
    switch (mode) {
      case rmoUp:
        up = true;
        break;
      case rmoNearestMath:
        // At an exact half the two nearest modes part. February 2023 has 28 days, so midnight of
        // the 15th has 14 elapsed: this mode goes to March 1 and rmoNearestEven to February 1.
        up = 2 * elapsed >= length;
        break;
      case rmoNearestEven:
        up = 2 * elapsed > length;
        break;
      default:
        break;
    }
    return FromDays(up ? next : first);
  }
  // Indexed by the numeric value of part, milliseconds to days, so it depends on the order of that
  // enum.
  static constexpr int64_t kUnitMs[] = {1, 1000, 60000, 3600000, MSecsPerDay};
  const int64_t unit = kUnitMs[part];
  const double days = std::trunc(value);
  // Whole milliseconds make the half-unit tests below exact, which the fraction of a double
  // wouldn't allow.
  const auto time = static_cast<int64_t>(std::llround(std::fabs(value - days) * MSecsPerDay));
  int64_t q = time / unit;
  const int64_t r = time % unit;
  switch (mode) {
    case rmoUp:
      q += r > 0;
      break;
    case rmoNearestMath:
      q += 2 * r >= unit;
      break;
    case rmoNearestEven:
      q += 2 * r > unit || (2 * r == unit && (q & 1));
      // A tie goes to the even count. In seconds, 1500 ms has q = 1 and becomes 2, and 2500 ms has
      // q = 2 and stays 2.
      break;
    default:
      break;
  }
  const double rounded = static_cast<double>(q * unit) / MSecsPerDay;
  return value < 0 ? days - rounded : days + rounded;
}

// ---------------------------------------------------------------------------------------

namespace {

int64_t UnixMsOfLinear(int64_t linear) noexcept { return linear - kUnixDays * MSecsPerDay; }
int64_t LinearOfUnixMs(int64_t ms) noexcept { return ms + kUnixDays * MSecsPerDay; }

// Raises for NaN as well, so functions that let NaN through must test for it before calling this.
void CheckRange(TDateTime value) {
  if (!Valid(value))
    CreateConvertError("Failed to convert the real value %g to the Date/time value", {value})
        ->Raise();
}

// Owns an ICU calendar for a named zone. A constructed object has an open calendar, because the
// constructor raises otherwise.
struct TZoneCalendar {
  UCalendar* Cal = nullptr;
  explicit TZoneCalendar(std::string_view zone) {
    std::u16string id(zone.size(), u'\0');
    // Each byte becomes one UTF-16 unit. Going through unsigned char keeps bytes above 127 from
    // turning into negative numbers first.
    for (size_t i = 0; i < zone.size(); ++i) id[i] = static_cast<unsigned char>(zone[i]);
    UErrorCode status = U_ZERO_ERROR;
    UChar canonical[128];
    UBool isSystem = false;
    // Asked first because ucal_open doesn't reject an unknown name but falls back to GMT. The
    // canonical name itself isn't used, just isSystem.
    ucal_getCanonicalTimeZoneID(reinterpret_cast<const UChar*>(id.data()),
                                static_cast<int32_t>(id.size()), canonical, 128, &isSystem,
                                &status);
    if (U_SUCCESS(status) && isSystem) {
      Cal = ucal_open(reinterpret_cast<const UChar*>(id.data()), static_cast<int32_t>(id.size()),
                      "", UCAL_GREGORIAN, &status);
      if (U_SUCCESS(status)) {
        // ICU switches to the Julian calendar before October 1582 by default, which would disagree
        // with the day counts here.
        ucal_setGregorianChange(Cal, -1.0e300, &status);  // proleptic Gregorian
      }
      // The destructor doesn't run when a constructor throws, so the calendar is closed here. This
      // also sets Cal to null, which leads to the error below.
      if (U_FAILURE(status)) Close();
    }
    if (!Cal) CreateErrorFmt("Time zone \"%s\" is unknown", {zone})->Raise();
  }
  ~TZoneCalendar() { Close(); }
  // A copy would hold the same calendar and close it a second time.
  TZoneCalendar(const TZoneCalendar&) = delete;
  TZoneCalendar& operator=(const TZoneCalendar&) = delete;
  void Close() noexcept {
    if (Cal) ucal_close(Cal);
    Cal = nullptr;
  }
};

}  // namespace

TDateTime LocalToUtc(TDateTime value, std::string_view timeZone) {
  // NaN passes through as a missing value; other values out of range raise in CheckRange.
  if (std::isnan(value)) return value;
  CheckRange(value);
  TQZDateParts p;
  TryDecodeDateTime(value, p);
  int64_t unixMs = 0;
  if (timeZone.empty()) {
    struct tm tm {};
    tm.tm_year = p.Year - 1900;
    tm.tm_mon = p.Month - 1;
    tm.tm_mday = p.Day;
    tm.tm_hour = p.Hour;
    tm.tm_min = p.Minute;
    tm.tm_sec = p.Second;
    // Lets mktime work out whether summer time applies at that local time.
    tm.tm_isdst = -1;
    errno = 0;
    const time_t t = mktime(&tm);
    // -1 is also the proper result for one second before 1970 in UTC, so errno, cleared before the
    // call, has to tell failure from that.
    if (t == static_cast<time_t>(-1) && errno != 0) CreateLastOSError()->Raise();
    unixMs = static_cast<int64_t>(t) * 1000 + p.MSec;
  } else {
    TZoneCalendar zone(timeZone);
    UErrorCode status = U_ZERO_ERROR;
    // A new calendar holds the current time; clearing it keeps leftover fields from mixing with
    // those set next.
    ucal_clear(zone.Cal);
    ucal_setDateTime(zone.Cal, p.Year, p.Month - 1, p.Day, p.Hour, p.Minute, p.Second, &status);
    // ucal_setDateTime takes no milliseconds, so they are set apart.
    ucal_set(zone.Cal, UCAL_MILLISECOND, p.MSec);
    const UDate ms = ucal_getMillis(zone.Cal, &status);
    if (U_FAILURE(status))
      CreateErrorFmt("Failed to convert the local time of \"%s\" time zone to UTC", {timeZone})
          ->Raise();
    unixMs = static_cast<int64_t>(ms);
  }
  return FromLinear(LinearOfUnixMs(unixMs));
}

TDateTime UtcToLocal(TDateTime value, std::string_view timeZone) {
  if (std::isnan(value)) return value;
  CheckRange(value);
  const int64_t unixMs = UnixMsOfLinear(ToLinear(value));
  TQZDateParts p;
  if (timeZone.empty()) {
    // Rounded down so that the milliseconds taken by FloorMod fit: -1 ms is second -1 and 999 ms,
    // not second 0.
    const time_t t = static_cast<time_t>(FloorDiv(unixMs, 1000));
    struct tm tm {};
    if (!localtime_r(&t, &tm)) CreateLastOSError()->Raise();
    p = {tm.tm_year + 1900,
         tm.tm_mon + 1,
         tm.tm_mday,
         tm.tm_hour,
         tm.tm_min,
         tm.tm_sec,
         static_cast<int32_t>(FloorMod(unixMs, 1000))};
  } else {
    TZoneCalendar zone(timeZone);
    UErrorCode status = U_ZERO_ERROR;
    ucal_setMillis(zone.Cal, static_cast<UDate>(unixMs), &status);
    // The extended year is one continuous count, so no era field has to be read with it.
    p.Year = ucal_get(zone.Cal, UCAL_EXTENDED_YEAR, &status);
    p.Month = ucal_get(zone.Cal, UCAL_MONTH, &status) + 1;
    p.Day = ucal_get(zone.Cal, UCAL_DATE, &status);
    p.Hour = ucal_get(zone.Cal, UCAL_HOUR_OF_DAY, &status);
    p.Minute = ucal_get(zone.Cal, UCAL_MINUTE, &status);
    p.Second = ucal_get(zone.Cal, UCAL_SECOND, &status);
    p.MSec = ucal_get(zone.Cal, UCAL_MILLISECOND, &status);
    if (U_FAILURE(status))
      CreateErrorFmt("Failed to convert UTC to the local time of \"%s\" time zone", {timeZone})
          ->Raise();
  }
  TDateTime result = 0;
  // Fails when the zone shift carries a value at the edge of the calendar past its first or last
  // day.
  if (!TryEncodeDateTime(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.MSec, result))
    CreateConvertError("Failed to convert the real value %g to the Date/time value", {value})
        ->Raise();
  return result;
}

int64_t DateTimeToUnixMs(TDateTime value, bool valueIsUtc) {
  CheckRange(value);
  // LocalToUtc without a zone name uses the local zone of the process.
  if (!valueIsUtc) value = LocalToUtc(value);
  return UnixMsOfLinear(ToLinear(value));
}

int64_t DateTimeToUnix(TDateTime value, bool valueIsUtc) {
  return DateTimeToUnixMs(value, valueIsUtc) / 1000;
}

TDateTime UnixMsToDateTime(int64_t msecs, bool resultIsUtc) {
  // The count is UTC by definition, so the zone is applied afterwards and just on request.
  const TDateTime utc = FromLinear(LinearOfUnixMs(msecs));
  return resultIsUtc ? utc : UtcToLocal(utc);
}

TDateTime UnixToDateTime(int64_t seconds, bool resultIsUtc) {
  return UnixMsToDateTime(seconds * 1000, resultIsUtc);
}

TDateTime ApplyUtcOffset(TDateTime value, double offsetDays) {
  if (std::isnan(value)) return value;
  // A value from 0 up to 1 is taken as a time without a date. Having no day to look up, it uses
  // the present difference between local time and UTC.
  if (value >= 0 && value < 1) {
    TDateTime local = 0, utc = 0;
    NowLocalAndUtc(local, utc);
    const double shifted = value - offsetDays + (local - utc);
    // Wrapped into one day: 23:00 at +01:00 in a zone three hours ahead is 22:00 UTC, then 25:00,
    // and so 01:00.
    const int64_t ms = FloorMod(std::llround(shifted * MSecsPerDay), MSecsPerDay);
    return static_cast<double>(ms) / MSecsPerDay;
  }
  CheckRange(value);
  const int64_t offsetMs = std::llround(offsetDays * MSecsPerDay);
  // The offset is taken off first, giving UTC, and then the local zone is applied for that date,
  // summer time included.
  return UtcToLocal(FromLinear(ToLinear(value) - offsetMs));
}

TDateTime NowUtc() noexcept {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromLinear(LinearOfUnixMs(int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000));
}

// Both values come from one clock reading, so their difference is the zone offset and not also the
// time between two readings.
void NowLocalAndUtc(TDateTime& local, TDateTime& utc) noexcept {
  utc = NowUtc();
  try {
    local = UtcToLocal(utc);
  } catch (...) {
    // The function is noexcept, so a failed conversion must not escape; local time then equals
    // UTC.
    local = utc;
  }
}

TDateTime Now() noexcept {
  TDateTime local = 0, utc = 0;
  NowLocalAndUtc(local, utc);
  return local;
}

// ---------------------------------------------------------------------------------------

namespace {
// Three general texts, then three plural forms for each unit from index 3 on.
// RelativePeriodUnitWord computes its index from this layout, so entries must stay in order and in
// threes.
constexpr std::array<std::string_view, RelativePeriodTextCount> kRelativePeriodTexts = {
    "%s %s %s from %s",
    "data set",
    "current date",
    "day",
    "days",
    "days",
    "week",
    "weeks",
    "weeks",
    "month",
    "months",
    "months",
    "quarter",
    "quarters",
    "quarters",
    "year",
    "years",
    "years",
    "period",
    "periods",
    "periods"};
}

// An index outside the table gives an empty view.
std::string_view RelativePeriodText(int32_t index) noexcept {
  if (index < 0 || index >= RelativePeriodTextCount) return {};
  return kRelativePeriodTexts[static_cast<size_t>(index)];
}

// Chooses among three plural forms: 0 for numbers ending in 1, 1 for those ending in 2 to 4, and 2
// for the rest, with 11 to 20 in form 2 as well. So 21 gives 0, 22 gives 1, and 0, 5 and 12 give
// 2. The sign doesn't matter.
int32_t RelativePeriodForm(int64_t count) noexcept {
  // Negated as an unsigned number, because the smallest int64_t has no positive counterpart.
  const uint64_t magnitude =
      count < 0 ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  const uint64_t lastTwo = magnitude % 100;
  if (lastTwo >= 11 && lastTwo <= 20) return 2;
  const uint64_t last = magnitude % 10;
  if (last == 1) return 0;
  if (last >= 2 && last <= 4) return 1;
  return 2;
}

std::string_view RelativePeriodUnitWord(TQZRelativePeriodUnit unit, int64_t count) noexcept {
  // Unit value 1 with a count of 5 gives 3 + 3 + 2 = 8, "weeks". The unit's numeric values must
  // match the order of the triples.
  return RelativePeriodText(3 + static_cast<int32_t>(unit) * 3 + RelativePeriodForm(count));
}

}  // namespace qz
