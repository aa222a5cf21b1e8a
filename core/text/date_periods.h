// Calendar arithmetic on date-time values: encoding and decoding, ISO weeks, interval starts,
// period windows and numbers, adding spans, rounding, and local/UTC/Unix conversions.
//
// A TDateTime counts days from 1899-12-30 00:00; the fraction is the time of day. For days
// before 1899-12-30 the time is subtracted (-1.25 is 1899-12-29 06:00). Calendar arithmetic is
// proleptic Gregorian for the years 1..65535; weeks start on Monday (ISO 8601) unless a routine
// says otherwise. Routines that take a NaN (the null date) return NaN or 0.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/platform/sysutils.h"

namespace qz {

enum TQZDatePeriodType : uint8_t { dptDay, dptWeek, dptMonth, dptQuarter, dptYear };
enum TQZDateSourceType : uint8_t { dstCurrent, dstData, dstCustom };
enum TQZDateTimePart : uint8_t {
  dtpMiliSeconds,
  dtpSeconds,
  dtpMinute,
  dtpHour,
  dtpDay,
  dtpMonth,
  dtpYear
};
enum TQZDateTimeSpanType : uint8_t {
  dtsDateTimeSpan,
  dtsMillisecond,
  dtsSeconds,
  dtsMinute,
  dtsHour,
  dtsDay,
  dtsWeek,
  dtsMonth,
  dtsYear,
  dtsCentury
};
enum TQZRoundMode : uint8_t { rmoNearestEven, rmoDown, rmoUp, rmoTruncate, rmoNearestMath };

inline constexpr int64_t MSecsPerDay = 86400000;
// Serial of 1970-01-01.
inline constexpr double UnixDateDelta = 25569.0;

// ---------------------------------------------------------------------------------------
// Encoding and decoding.

bool IsLeapYear(int32_t year) noexcept;
// 0 for a month outside 1..12.
int32_t DaysInAMonth(int32_t year, int32_t month) noexcept;
// Years 1..65535.
bool TryEncodeDate(int32_t year, int32_t month, int32_t day, TDateTime& result) noexcept;
// Raises EConvertError "Invalid argument to date encode".
TDateTime EncodeDate(int32_t year, int32_t month, int32_t day);
bool TryEncodeTime(int32_t hour, int32_t minute, int32_t second, int32_t msec,
                   TDateTime& result) noexcept;
// Raises EConvertError "Invalid argument to time encode".
TDateTime EncodeTime(int32_t hour, int32_t minute, int32_t second, int32_t msec);
bool TryEncodeDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                       int32_t second, int32_t msec, TDateTime& result) noexcept;
// Combines a date and a time of day (the time subtracted for dates before 1899-12-30).
TDateTime ComposeDateTime(TDateTime date, TDateTime time) noexcept;

struct TQZDateParts {
  int32_t Year = 0, Month = 0, Day = 0;
  int32_t Hour = 0, Minute = 0, Second = 0, MSec = 0;
};
// Rounded to the millisecond. False (parts zero) for NaN and values outside the date range.
bool TryDecodeDateTime(TDateTime value, TQZDateParts& parts) noexcept;
void DecodeDate(TDateTime value, int32_t& year, int32_t& month, int32_t& day) noexcept;
void DecodeTime(TDateTime value, int32_t& hour, int32_t& minute, int32_t& second,
                int32_t& msec) noexcept;

// Whole days (the date at 00:00) and the time of day (always in [0, 1)).
TDateTime DateOf(TDateTime value) noexcept;
TDateTime TimeOf(TDateTime value) noexcept;

// Monday 1 .. Sunday 7.
int32_t DayOfTheWeek(TDateTime value) noexcept;
// Sunday 1 .. Saturday 7.
int32_t DayOfWeek(TDateTime value) noexcept;
int32_t DayOfTheYear(TDateTime value) noexcept;
// ISO 8601 week number 1..53; isoYear receives the week-based year.
int32_t WeekOfTheYear(TDateTime value, int32_t& isoYear) noexcept;
int32_t WeekOfTheYear(TDateTime value) noexcept;
// The week of the month: a week belongs to the month that holds its Thursday; year and month
// receive that month.
int32_t WeekOfTheMonth(TDateTime value, int32_t& year, int32_t& month) noexcept;

// ---------------------------------------------------------------------------------------
// Intervals. Unit codes: 0 second, 1 minute, 2 hour, 3 day, 4 week, 5 month, 6 quarter,
// 7 year. n >= 1.

// Intervals counted from fixed origins (1899-12-30 for seconds to days, Monday 1900-01-01 for
// weeks, January of year 0 for months, quarters and years); another unit code means year.
TDateTime StartOfInterval(TDateTime value, int32_t n, int32_t unit) noexcept;
// Intervals counted from origin reduced to the start of its unit; another unit means second.
TDateTime StartOfIntervalFrom(TDateTime value, int32_t n, int32_t unit, TDateTime origin) noexcept;
TDateTime StartOfTheQuarter(TDateTime value) noexcept;
// The quarter's last day at 23:59:59.999.
TDateTime EndOfTheQuarter(TDateTime value) noexcept;

// n = 0: the value. n < 0: 00:00 of the first day of the earliest of the |n| periods ending
// with the value's period. n > 0: 23:59:59 of the last day of the latest of the n periods
// starting with the value's period.
TDateTime PeriodWindowBound(TDateTime value, TQZDatePeriodType period, int32_t n) noexcept;

// Period numbers; weekBased selects the ISO-week-based reading.
int32_t DayOfMonthNumber(TDateTime value, bool weekBased) noexcept;
int32_t DayOfQuarterNumber(TDateTime value, bool weekBased) noexcept;
int32_t DayOfWeekNumber(TDateTime value, bool weekBased) noexcept;
int32_t DayOfYearNumber(TDateTime value, bool weekBased) noexcept;
int32_t MonthNumber(TDateTime value, bool weekBased) noexcept;
int32_t QuarterNumber(TDateTime value, bool weekBased) noexcept;
int32_t WeekOfYearNumber(TDateTime value, bool weekBased) noexcept;
int32_t YearNumber(TDateTime value, bool weekBased) noexcept;

// ---------------------------------------------------------------------------------------
// Arithmetic and rounding.

// Months and years keep the day, clamped to the target month's length; dtsDateTimeSpan adds
// n days as a plain number.
TDateTime IncDateTime(TDateTime value, int64_t n, TQZDateTimeSpanType span) noexcept;
TDateTime IncMonth(TDateTime value, int64_t months) noexcept;
TDateTime RoundDateTime(TDateTime value, TQZDateTimePart part, TQZRoundMode mode) noexcept;

// ---------------------------------------------------------------------------------------
// Time zones and Unix time. An empty time zone means the current one (the C library's, which
// follows TZ); otherwise an IANA zone identifier ("Europe/Moscow"). Millisecond precision.
// A failing conversion raises EOSError (current zone) or an EQZException naming the zone.

TDateTime LocalToUtc(TDateTime value, std::string_view timeZone = {});
TDateTime UtcToLocal(TDateTime value, std::string_view timeZone = {});
// Whole seconds (milliseconds) since 1970-01-01 UTC, truncated toward zero.
int64_t DateTimeToUnix(TDateTime value, bool valueIsUtc = true);
int64_t DateTimeToUnixMs(TDateTime value, bool valueIsUtc = true);
TDateTime UnixToDateTime(int64_t seconds, bool resultIsUtc = true);
TDateTime UnixMsToDateTime(int64_t msecs, bool resultIsUtc = true);
// value − offset taken as UTC and converted to local time; a time without date ([0, 1)) is
// shifted by the offset and the current local−UTC difference and wrapped into [0, 1).
TDateTime ApplyUtcOffset(TDateTime value, double offsetDays);
TDateTime NowUtc() noexcept;
TDateTime Now() noexcept;
void NowLocalAndUtc(TDateTime& local, TDateTime& utc) noexcept;

// ---------------------------------------------------------------------------------------
// Relative-period wording: "%s %s %s from %s" (first/last word, count, unit, origin), the
// origins "data set" and "current date", and three forms of each unit word.

inline constexpr int32_t RelativePeriodTextCount = 21;
enum TQZRelativePeriodUnit : uint8_t { rpuDay, rpuWeek, rpuMonth, rpuQuarter, rpuYear, rpuPeriod };
// Index 0..20 of the table; empty outside.
std::string_view RelativePeriodText(int32_t index) noexcept;
// 0 (one), 1 (two to four) or 2 (five and more, 0, and counts ending in 11..20).
int32_t RelativePeriodForm(int64_t count) noexcept;
std::string_view RelativePeriodUnitWord(TQZRelativePeriodUnit unit, int64_t count) noexcept;

}  // namespace qz
