/*
 * Checks the calendar, interval, rounding and time zone routines against fixed dates and by
 * walking the whole calendar. D turns parts into a serial through TryEncodeDateTime, and Text
 * turns a serial back into parts through TryDecodeDateTime, so the later tests lean on the
 * encoding and decoding that the DateEncoding tests check. Whole days are mostly compared as exact
 * doubles, while values with a time of day tend to go through Text, where binary fractions no
 * longer matter. Tests of the current time zone first create a ScopedTimeZone, because conversions
 * without a zone name depend on that process-wide setting.
 */
#include "core/text/date_periods.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <string>

#include "core/testing/scoped_time_zone.h"

namespace qz {
namespace {

// Builds a test date from parts. Invalid parts record a failure with the date in the message, but
// the test goes on, since EXPECT_TRUE does not return.
TDateTime D(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  TDateTime r = 0;
  EXPECT_TRUE(TryEncodeDateTime(y, m, d, h, n, s, ms, r)) << y << "-" << m << "-" << d;
  return r;
}

// Gives a readable form rounded to the millisecond, so two doubles that differ only in their last
// bits compare equal. A value that cannot be decoded becomes "invalid" and fails against a literal
// date.
std::string Text(TDateTime v) {
  TQZDateParts p;
  if (!TryDecodeDateTime(v, p)) return "invalid";
  char buf[64];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.Year, p.Month, p.Day, p.Hour,
           p.Minute, p.Second, p.MSec);
  return buf;
}

TEST(DateEncoding, KnownSerials) {
  EXPECT_EQ(D(1899, 12, 30), 0.0);
  EXPECT_EQ(D(1900, 1, 1), 2.0);
  EXPECT_EQ(D(1970, 1, 1), UnixDateDelta);
  EXPECT_EQ(D(1, 1, 1), MinDateTimeValue);
  EXPECT_EQ(D(65535, 12, 31), MaxDateTimeValue);
  EXPECT_EQ(D(2024, 2, 29) - D(2024, 2, 28), 1.0);
  EXPECT_EQ(Text(-1.25), "1899-12-29 06:00:00.000");
  EXPECT_EQ(Text(D(1800, 5, 6, 18, 30, 15, 250)), "1800-05-06 18:30:15.250");
  EXPECT_EQ(Text(D(2024, 5, 17, 23, 59, 59, 999)), "2024-05-17 23:59:59.999");
}

// Every day of the calendar, 0001-01-01 to 65535-12-31, decodes as the day after the one
// before it.
TEST(DateEncoding, EveryDayOfTheCalendarDecodesAsTheNextDay) {
  // The expected date y-m-d is advanced by hand next to the serial, with DaysInAMonth as its only
  // help. DecodeDate is therefore checked against simple counting and not against the encoder.
  int32_t y = 1, m = 1, d = 1;
  int64_t wrong = 0;
  for (auto serial = static_cast<int64_t>(MinDateTimeValue);
       serial <= static_cast<int64_t>(MaxDateTimeValue); ++serial) {
    int32_t year = 0, month = 0, day = 0;
    DecodeDate(static_cast<double>(serial), year, month, day);
    // The && chain raises wrong only on a mismatch and prints only the first five, so a systematic
    // error over some 24 million days does not flood the log. The total is checked after the loop.
    if ((year != y || month != m || day != d) && ++wrong <= 5)
      ADD_FAILURE() << serial << ": " << year << "-" << month << "-" << day << ", not " << y << "-"
                    << m << "-" << d;
    if (++d > DaysInAMonth(y, m)) {
      d = 1;
      if (++m > 12) m = 1, ++y;
    }
  }
  EXPECT_EQ(wrong, 0);
  // The step after 65535-12-31 carries day and month over into year 65536. Ending there proves
  // that the range holds exactly the days the counting expects.
  EXPECT_EQ(y, 65536);
  EXPECT_EQ(Text(MinDateTimeValue - 1), "invalid");
  EXPECT_EQ(Text(MaxDateTimeValue + 1), "invalid");
}

// Every day of the calendar encodes as the day after the one before it, and every part out of
// its range around each month of every year is rejected (the years 0 and 65536, the months 0
// and 13, the days 0 and one past the month's last, negative ones).
TEST(DateEncoding, EveryDayOfTheCalendarEncodesAsTheNextSerial) {
  auto serial = static_cast<int64_t>(MinDateTimeValue);
  int64_t wrong = 0;
  // Reads serial by reference, so each call compares with the day the loops have reached. The
  // result is looked at only when ok is true; for rejected parts just the return value counts.
  auto expect = [&](bool ok, int32_t year, int32_t month, int32_t day) {
    // Starts far below the smallest valid serial, so an encoder that returned true without storing
    // a result would be noticed.
    TDateTime r = -1e9;
    const bool encoded = TryEncodeDate(year, month, day, r);
    if ((encoded != ok || (ok && r != static_cast<double>(serial))) && ++wrong <= 5)
      ADD_FAILURE() << year << "-" << month << "-" << day << ": " << encoded << " " << r << ", not "
                    << ok << " " << serial;
  };
  // Here the year alone has to cause the rejection, as the inner loops also pass valid months and
  // days. Cut to 16 bits, 65537 would become year 1 and be accepted by mistake.
  for (const int32_t year : {0, -1, -400, 65536, 65537, 100000})
    for (int32_t month = -1; month <= 13; ++month)
      for (int32_t day = -1; day <= 32; ++day) expect(false, year, month, day);
  for (int32_t year = 1; year <= 65535; ++year) {
    for (const int32_t month : {-1, 0, 13, 14}) expect(false, year, month, 1);
    for (int32_t month = 1; month <= 12; ++month) {
      const int32_t last = DaysInAMonth(year, month);
      for (const int32_t day : {-1, 0, last + 1, 32}) expect(false, year, month, day);
      // Only valid days advance serial. The rejected ones above leave it alone, so the first day
      // of a month must follow directly on the last day of the month before.
      for (int32_t day = 1; day <= last; ++day, ++serial) expect(true, year, month, day);
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(serial, static_cast<int64_t>(MaxDateTimeValue) + 1);
}

TEST(DateEncoding, RejectsInvalidParts) {
  TDateTime r = 0;
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, r));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, r));
  EXPECT_FALSE(TryEncodeDate(2024, 13, 1, r));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, r));
  EXPECT_FALSE(TryEncodeTime(1, 60, 0, 0, r));
  EXPECT_FALSE(TryEncodeTime(1, 0, 0, 1000, r));
  // The century rule: 2000 is divisible by 400 and has a February 29, while 1900 is divisible by
  // 100 only and has none.
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, r));
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, r));
  try {
    EncodeDate(2023, 2, 30);
    // Reached only if nothing was thrown. FAIL returns from the test, so the NaN check below would
    // then not run.
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Invalid argument to date encode");
  }
  TQZDateParts p;
  EXPECT_FALSE(TryDecodeDateTime(NAN, p));
}

TEST(DateWeeks, IsoWeeksAndDays) {
  struct Case {
    int y, m, d, isoWeek, isoYear, isoDow;
  };
  // The dates sit mainly around New Year, where the ISO year can differ from the calendar year in
  // both directions: 2021-01-01 still belongs to 2020, and 2024-12-30 already to 2025. The last
  // two have serial 0 and a negative serial.
  const Case cases[] = {
      {2021, 1, 1, 53, 2020, 5},   {2021, 1, 4, 1, 2021, 1},  {2024, 12, 30, 1, 2025, 1},
      {2026, 1, 1, 1, 2026, 4},    {2027, 1, 1, 53, 2026, 5}, {2024, 5, 17, 20, 2024, 5},
      {1899, 12, 30, 52, 1899, 6}, {1800, 1, 1, 1, 1800, 3},
  };
  for (const auto& c : cases) {
    int32_t year = 0;
    // 13:00 makes sure the time of day does not move the date. 1800-01-01 is serial -36522, and
    // with the time subtracted about -36522.54; rounding that down would land on the day before.
    const TDateTime v = D(c.y, c.m, c.d, 13);
    EXPECT_EQ(WeekOfTheYear(v, year), c.isoWeek) << Text(v);
    EXPECT_EQ(year, c.isoYear) << Text(v);
    EXPECT_EQ(DayOfTheWeek(v), c.isoDow) << Text(v);
    // Converts Monday 1 .. Sunday 7 to Sunday 1 .. Saturday 7: Friday 5 becomes 6, and Sunday 7
    // would become 1.
    EXPECT_EQ(DayOfWeek(v), c.isoDow % 7 + 1) << Text(v);
  }
}

TEST(DateIntervals, StartOfInterval) {
  const TDateTime v = D(2024, 5, 17, 13, 47, 29, 500);
  struct Case {
    int n, unit;
    TDateTime expected;
  };
  // Months are counted from January of year 0, so May 2024 is 2024 * 12 + 4 = 24292. That is a
  // multiple of 2, which keeps May, but one more than a multiple of 3, which gives April. Quarters
  // work alike: 2024 * 4 + 1 = 8097 is odd, so pairs of quarters start in January.
  const Case cases[] = {
      {1, 0, D(2024, 5, 17, 13, 47, 29)},
      {15, 0, D(2024, 5, 17, 13, 47, 15)},
      {1, 1, D(2024, 5, 17, 13, 47)},
      {10, 1, D(2024, 5, 17, 13, 40)},
      {1, 2, D(2024, 5, 17, 13)},
      {6, 2, D(2024, 5, 17, 12)},
      {1, 3, D(2024, 5, 17)},
      {1, 4, D(2024, 5, 13)},
      {2, 5, D(2024, 5, 1)},
      {3, 5, D(2024, 4, 1)},
      {1, 6, D(2024, 4, 1)},
      {2, 6, D(2024, 1, 1)},
      {1, 7, D(2024, 1, 1)},
      {10, 7, D(2020, 1, 1)},
      {1, 99, D(2024, 1, 1)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Text(StartOfInterval(v, c.n, c.unit)), Text(c.expected)) << c.n << " of " << c.unit;
  // Days count from day 0; weeks from Monday 1900-01-01.
  EXPECT_EQ(StartOfInterval(D(1899, 12, 31), 2, 3), 0.0);
  // 1900-01-14 is the Sunday 13 days after the origin, the last day of the first two-week
  // interval; the next day opens the second.
  EXPECT_EQ(StartOfInterval(D(1900, 1, 14), 2, 4), D(1900, 1, 1));
  EXPECT_EQ(StartOfInterval(D(1900, 1, 15), 2, 4), D(1900, 1, 15));
  // Before 1899-12-30 the intervals keep counting backwards.
  EXPECT_EQ(Text(StartOfInterval(D(1899, 12, 29, 18), 12, 2)), "1899-12-29 12:00:00.000");
  // NaN is unequal even to itself, so EXPECT_EQ could not check this.
  EXPECT_TRUE(std::isnan(StartOfInterval(NAN, 1, 3)));
}

TEST(DateIntervals, StartOfIntervalFrom) {
  // The 08:30 is there to be dropped: day intervals count from 2024-05-01 00:00 and hour intervals
  // from 08:00.
  const TDateTime from = D(2024, 5, 1, 8, 30);
  EXPECT_EQ(StartOfIntervalFrom(D(2024, 5, 17), 10, 3, from), D(2024, 5, 11));
  // A value before the origin must round down, not toward zero. 2024-04-25 is 6 days before May 1,
  // so it falls in the interval that starts 10 days before, on April 21.
  EXPECT_EQ(StartOfIntervalFrom(D(2024, 4, 25), 10, 3, from), D(2024, 4, 21));
  EXPECT_EQ(Text(StartOfIntervalFrom(D(2024, 5, 1, 11, 10), 2, 2, from)),
            "2024-05-01 10:00:00.000");
  EXPECT_EQ(Text(StartOfIntervalFrom(D(2024, 5, 1, 7, 10), 2, 2, from)), "2024-05-01 06:00:00.000");
  // The origin's week starts on Monday 2024-04-29.
  EXPECT_EQ(StartOfIntervalFrom(D(2024, 5, 17), 2, 4, from), D(2024, 5, 13));
  EXPECT_EQ(StartOfIntervalFrom(D(2024, 4, 20), 2, 4, from), D(2024, 4, 15));
  // April is one month before the origin's May, so the five-month interval reaches back to
  // December 2023.
  EXPECT_EQ(StartOfIntervalFrom(D(2024, 4, 20), 5, 5, from), D(2023, 12, 1));
  EXPECT_EQ(StartOfIntervalFrom(D(2025, 3, 20), 1, 6, from), D(2025, 1, 1));
  EXPECT_EQ(StartOfIntervalFrom(D(2025, 3, 20), 3, 7, from), D(2024, 1, 1));
  // Another unit code means seconds.
  EXPECT_EQ(Text(StartOfIntervalFrom(D(2024, 5, 17, 1, 2, 3, 400), 1, -1, from)),
            "2024-05-17 01:02:03.000");
}

TEST(DateIntervals, QuarterBounds) {
  EXPECT_EQ(StartOfTheQuarter(D(2024, 5, 17, 10)), D(2024, 4, 1));
  EXPECT_EQ(Text(EndOfTheQuarter(D(2024, 5, 17, 10))), "2024-06-30 23:59:59.999");
  // The following quarter begins in another year, but the end must stay in 2024.
  EXPECT_EQ(Text(EndOfTheQuarter(D(2024, 12, 1))), "2024-12-31 23:59:59.999");
}

TEST(DatePeriods, WindowBounds) {
  const TDateTime v = D(2024, 1, 15, 10, 20);
  struct Case {
    TQZDatePeriodType period;
    int n;
    const char* expected;
  };
  // The value's own period counts as the first one: -3 months from January covers January,
  // December and November. Upper bounds end at 23:59:59.000, unlike EndOfTheQuarter, which ends at
  // .999.
  const Case cases[] = {
      {dptMonth, -3, "2023-11-01 00:00:00.000"},   {dptMonth, 3, "2024-03-31 23:59:59.000"},
      {dptQuarter, -1, "2024-01-01 00:00:00.000"}, {dptQuarter, -2, "2023-10-01 00:00:00.000"},
      {dptQuarter, 2, "2024-06-30 23:59:59.000"},  {dptDay, -1, "2024-01-15 00:00:00.000"},
      {dptDay, -3, "2024-01-13 00:00:00.000"},     {dptDay, 2, "2024-01-16 23:59:59.000"},
      {dptWeek, -2, "2024-01-08 00:00:00.000"},    {dptWeek, 1, "2024-01-21 23:59:59.000"},
      {dptYear, -2, "2023-01-01 00:00:00.000"},    {dptYear, 1, "2024-12-31 23:59:59.000"},
      {dptMonth, 0, "2024-01-15 10:20:00.000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Text(PeriodWindowBound(v, c.period, c.n)), c.expected) << c.period << " " << c.n;
}

TEST(DatePeriods, Numbers) {
  // 2021-01-01 is a Friday in ISO week 53 of 2020.
  const TDateTime newYear = D(2021, 1, 1);
  EXPECT_EQ(WeekOfYearNumber(newYear, false), 1);
  EXPECT_EQ(WeekOfYearNumber(newYear, true), 53);
  EXPECT_EQ(YearNumber(newYear, false), 2021);
  EXPECT_EQ(YearNumber(newYear, true), 2020);
  EXPECT_EQ(MonthNumber(newYear, true), 12);  // its week's Thursday is 2020-12-31
  EXPECT_EQ(QuarterNumber(newYear, true), 4);
  // A week-based day number is full weeks before this one times 7, plus the ISO weekday. Week 53
  // and Friday give 52 * 7 + 5 = 369, more than a calendar year has days.
  EXPECT_EQ(DayOfYearNumber(newYear, true), 52 * 7 + 5);
  // The week's Thursday, 2020-12-31, is the fifth Thursday of December, so four weeks come before
  // it and the result is 33.
  EXPECT_EQ(DayOfMonthNumber(newYear, true), 4 * 7 + 5);
  // 2021-01-04 Monday: calendar week 2 (January 1 was a Friday), ISO week 1.
  EXPECT_EQ(WeekOfYearNumber(D(2021, 1, 4), false), 2);
  EXPECT_EQ(WeekOfYearNumber(D(2021, 1, 4), true), 1);
  // 2024-12-30 Monday is in ISO week 1 of 2025: calendar week 52 + 1.
  EXPECT_EQ(WeekOfYearNumber(D(2024, 12, 30), false), 53);
  // 2024-01-01 is a Monday, so calendar and ISO weeks coincide here: day 138 gives (138 - 1) / 7 +
  // 1 = 20.
  EXPECT_EQ(WeekOfYearNumber(D(2024, 5, 17), false), 20);
  EXPECT_EQ(DayOfMonthNumber(D(2024, 5, 17), false), 17);
  EXPECT_EQ(DayOfMonthNumber(D(2024, 5, 17), true), 2 * 7 + 5);
  EXPECT_EQ(DayOfQuarterNumber(D(2024, 5, 17), false), 30 + 17);
  EXPECT_EQ(DayOfYearNumber(D(2024, 5, 17), false), 138);
  EXPECT_EQ(DayOfWeekNumber(D(2024, 5, 19), false), 7);
  // Week-based day of the quarter, second month: ISO week 20 minus the week of 2024-04-01
  // (a Monday, week 14).
  EXPECT_EQ(DayOfQuarterNumber(D(2024, 5, 17), true), (20 - 14) * 7 + 5);
  // 2023-07-01 is a Saturday, so the quarter's first week starts one week later.
  EXPECT_EQ(DayOfQuarterNumber(D(2023, 8, 16), true), (33 - 27) * 7 + 3);
  EXPECT_EQ(DayOfQuarterNumber(D(2024, 4, 3), true), 3);
  EXPECT_EQ(MonthNumber(NAN, false), 0);
}

TEST(DateArithmetic, IncDateTime) {
  const TDateTime v = D(2024, 1, 31, 10, 0);
  struct Case {
    int64_t n;
    TQZDateTimeSpanType span;
    const char* expected;
  };
  // January 31 forces the clamping: one month on is February 29 in 2024, thirteen months on is
  // February 28 in 2025. The -601 minutes are 10 hours and 1 minute, just enough to cross midnight
  // backwards.
  const Case cases[] = {
      {1, dtsMonth, "2024-02-29 10:00:00.000"},
      {13, dtsMonth, "2025-02-28 10:00:00.000"},
      {-2, dtsMonth, "2023-11-30 10:00:00.000"},
      {1, dtsYear, "2025-01-31 10:00:00.000"},
      {2, dtsCentury, "2224-01-31 10:00:00.000"},
      {3, dtsWeek, "2024-02-21 10:00:00.000"},
      {-1, dtsDay, "2024-01-30 10:00:00.000"},
      {15, dtsHour, "2024-02-01 01:00:00.000"},
      {-601, dtsMinute, "2024-01-30 23:59:00.000"},
      {61, dtsSeconds, "2024-01-31 10:01:01.000"},
      {1500, dtsMillisecond, "2024-01-31 10:00:01.500"},
      {2, dtsDateTimeSpan, "2024-02-02 10:00:00.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(IncDateTime(v, c.n, c.span)), c.expected) << c.n;
  // Crossing 1899-12-30 keeps the time of day right.
  EXPECT_EQ(Text(IncDateTime(D(1899, 12, 30, 6), -1, dtsDay)), "1899-12-29 06:00:00.000");
  // Adding -1 to the plain number 0.25 would give -0.75, which reads as 1899-12-30 18:00. The time
  // has to be split off and put back with the sign of the new date.
  EXPECT_EQ(IncDateTime(D(1899, 12, 30, 6), -1, dtsDay), -1.25);
}

TEST(DateArithmetic, RoundToTimeUnits) {
  // Exactly halfway between 10:29 and 10:30, so the modes separate: nearest-even picks the even
  // minute 30. The tie at 10:28:30 below goes down to 28 for the same reason, and one more
  // millisecond breaks it upward.
  const TDateTime t = D(2024, 5, 17, 10, 29, 30);
  struct Case {
    TQZRoundMode mode;
    const char* expected;
  };
  const Case cases[] = {
      {rmoNearestEven, "10:30"}, {rmoNearestMath, "10:30"}, {rmoTruncate, "10:29"},
      {rmoDown, "10:29"},        {rmoUp, "10:30"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Text(RoundDateTime(t, dtpMinute, c.mode)),
              std::string("2024-05-17 ") + c.expected + ":00.000")
        << c.mode;
  EXPECT_EQ(Text(RoundDateTime(D(2024, 5, 17, 10, 28, 30), dtpMinute, rmoNearestEven)),
            "2024-05-17 10:28:00.000");
  EXPECT_EQ(Text(RoundDateTime(D(2024, 5, 17, 10, 28, 30, 1), dtpMinute, rmoNearestEven)),
            "2024-05-17 10:29:00.000");
  EXPECT_EQ(Text(RoundDateTime(D(2024, 5, 17, 10, 28, 0, 1), dtpMinute, rmoUp)),
            "2024-05-17 10:29:00.000");
  // Rounding up the last hour must carry into the next date.
  EXPECT_EQ(Text(RoundDateTime(D(2024, 5, 17, 23, 40), dtpHour, rmoNearestMath)),
            "2024-05-18 00:00:00.000");
  // Noon is a tie between two days and stays on the same day. Evenness of the serial does not
  // decide it: 2024-05-17 is 45429, an odd number, and the even neighbour would be May 18.
  EXPECT_EQ(Text(RoundDateTime(D(2024, 5, 17, 12), dtpDay, rmoNearestEven)),
            "2024-05-17 00:00:00.000");
  EXPECT_EQ(Text(RoundDateTime(D(2024, 5, 17, 1, 2, 3, 499), dtpSeconds, rmoNearestMath)),
            "2024-05-17 01:02:03.000");
}

TEST(DateArithmetic, RoundToMonthsAndYears) {
  // 2024-02-15 12:00 is exactly half of February.
  EXPECT_EQ(RoundDateTime(D(2024, 2, 15, 11, 59, 59), dtpMonth, rmoNearestMath), D(2024, 2, 1));
  EXPECT_EQ(RoundDateTime(D(2024, 2, 15, 12), dtpMonth, rmoNearestMath), D(2024, 3, 1));
  // At the exact middle rmoNearestMath moves on to March while rmoNearestEven stays in February; a
  // second later both would move on.
  EXPECT_EQ(RoundDateTime(D(2024, 2, 15, 12), dtpMonth, rmoNearestEven), D(2024, 2, 1));
  EXPECT_EQ(RoundDateTime(D(2024, 2, 15, 12, 0, 1), dtpMonth, rmoNearestEven), D(2024, 3, 1));
  // For months, rmoUp goes to the next month even from the first instant of one.
  EXPECT_EQ(RoundDateTime(D(2024, 2, 1), dtpMonth, rmoUp), D(2024, 3, 1));
  EXPECT_EQ(RoundDateTime(D(2024, 2, 28), dtpMonth, rmoDown), D(2024, 2, 1));
  EXPECT_EQ(RoundDateTime(D(2024, 2, 28), dtpMonth, rmoTruncate), D(2024, 2, 1));
  EXPECT_EQ(RoundDateTime(D(2024, 12, 20), dtpMonth, rmoNearestMath), D(2025, 1, 1));
  // 2023 has 365 days, so its middle is 182.5 days after January 1, at noon on July 2. July 3 is
  // past it and July 1, in the next check, is not.
  EXPECT_EQ(RoundDateTime(D(2023, 7, 3), dtpYear, rmoNearestMath), D(2024, 1, 1));
  EXPECT_EQ(RoundDateTime(D(2023, 7, 1), dtpYear, rmoNearestMath), D(2023, 1, 1));
}

TEST(DateZones, UnixTime) {
  EXPECT_EQ(DateTimeToUnix(D(1969, 12, 31), true), -86400);
  EXPECT_EQ(DateTimeToUnix(D(1970, 1, 1), true), 0);
  EXPECT_EQ(DateTimeToUnixMs(D(2024, 1, 15, 10, 0, 0, 250), true), 1705312800250);
  EXPECT_EQ(UnixToDateTime(-86400, true), D(1969, 12, 31));
  EXPECT_EQ(Text(UnixMsToDateTime(1705312800250, true)), "2024-01-15 10:00:00.250");
}

TEST(DateZones, CurrentZoneFollowsTz) {
  ScopedTimeZone tz("Europe/Berlin");
  // Winter +1, summer +2.
  EXPECT_EQ(Text(LocalToUtc(D(2024, 1, 15, 10, 0, 0, 5))), "2024-01-15 09:00:00.005");
  EXPECT_EQ(Text(LocalToUtc(D(2024, 7, 15, 10))), "2024-07-15 08:00:00.000");
  EXPECT_EQ(Text(UtcToLocal(D(2024, 7, 15, 23, 30))), "2024-07-16 01:30:00.000");
  // Berlin was at +1 in January 1970, so 01:00 local time is the epoch itself.
  EXPECT_EQ(DateTimeToUnix(D(1970, 1, 1, 1), false), 0);
  EXPECT_EQ(Text(UnixToDateTime(0, false)), "1970-01-01 01:00:00.000");
  // 10:00 at +03:00 is 07:00 UTC, which is 08:00 in Berlin in winter.
  EXPECT_EQ(Text(ApplyUtcOffset(D(2024, 1, 15, 10), 3.0 / 24)), "2024-01-15 08:00:00.000");
  TDateTime local = 0, utc = 0;
  NowLocalAndUtc(local, utc);
  // Either offset is accepted because the result depends on the season in which the test runs. The
  // tolerance of 1e-6 hours is 3.6 ms, so both values must stand for practically the same instant.
  EXPECT_TRUE(std::fabs((local - utc) * 24 - 1) < 1e-6 || std::fabs((local - utc) * 24 - 2) < 1e-6);
}

TEST(DateZones, CurrentZoneCoversTheWholeDateRange) {
  // The C library converts every date of the range, so no OS error is raised: the -1 that
  // mktime answers one second before the epoch is a time, not a failure.
  ScopedTimeZone tz("UTC");
  EXPECT_EQ(Text(LocalToUtc(D(1969, 12, 31, 23, 59, 59))), "1969-12-31 23:59:59.000");
  // This is -500 ms in Unix time, which has to split into second -1 plus 500 ms; cutting toward
  // zero would give second 0.
  EXPECT_EQ(Text(UtcToLocal(D(1969, 12, 31, 23, 59, 59, 500))), "1969-12-31 23:59:59.500");
  // Replaces the zone while tz is still alive. Locals are destroyed in reverse order, so berlin
  // goes before tz.
  ScopedTimeZone berlin("Europe/Berlin");
  // Only the round trip is checked, so no particular offset is assumed for distant years. Noon
  // leaves room for the shift: midnight of 0001-01-01 less an hour would fall before the first
  // valid date.
  for (const TDateTime v : {D(1, 1, 1, 12), D(1899, 12, 30), D(9999, 12, 31, 12)}) {
    EXPECT_EQ(Text(UtcToLocal(LocalToUtc(v))), Text(v));
  }
  EXPECT_EQ(Text(LocalToUtc(D(1970, 1, 1, 0, 59, 59))), "1969-12-31 23:59:59.000");
}

TEST(DateZones, TimeAloneIsShiftedByTheCurrentOffset) {
  // POSIX TZ strings count hours west of Greenwich, so "MSK-3" means UTC+3. It has no summer time,
  // which keeps the current difference the same on whatever day the test runs.
  ScopedTimeZone tz("MSK-3");
  // 10:00 at +05:00 is 05:00 UTC, 08:00 in Moscow; 23:00 at -02:00 wraps to 04:00.
  EXPECT_EQ(Text(ApplyUtcOffset(10.0 / 24, 5.0 / 24)), "1899-12-30 08:00:00.000");
  EXPECT_EQ(Text(ApplyUtcOffset(23.0 / 24, -2.0 / 24)), "1899-12-30 04:00:00.000");
}

TEST(DateZones, NamedZones) {
  // No ScopedTimeZone here: a named zone must give the same answer whatever the current zone is.
  // New York is at -4 in July and Tokyo at +9.
  EXPECT_EQ(Text(LocalToUtc(D(2024, 7, 15, 10), "America/New_York")), "2024-07-15 14:00:00.000");
  EXPECT_EQ(Text(UtcToLocal(D(2024, 1, 15, 10, 0, 0, 7), "Asia/Tokyo")), "2024-01-15 19:00:00.007");
  try {
    UtcToLocal(D(2024, 1, 15), "Nowhere/Atlantis");
    FAIL();
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), "Time zone \"Nowhere/Atlantis\" is unknown");
  }
}

TEST(RelativePeriodWording, FormsAndTable) {
  EXPECT_EQ(RelativePeriodText(0), "%s %s %s from %s");
  EXPECT_EQ(RelativePeriodText(1), "data set");
  EXPECT_EQ(RelativePeriodText(2), "current date");
  EXPECT_EQ(RelativePeriodText(20), "periods");
  // The first index past the table gives an empty view.
  EXPECT_EQ(RelativePeriodText(21), "");
  struct Case {
    int64_t count;
    const char* word;
  };
  // English uses one word for forms 1 and 2, so this table only separates "month" from "months";
  // the RelativePeriodForm checks below tell the two plurals apart. The last two digits decide:
  // 101 ends in 01 and is singular, 111 ends in 11 and is not.
  const Case cases[] = {{1, "month"},   {2, "months"},   {4, "months"},  {5, "months"},
                        {11, "months"}, {12, "months"},  {21, "month"},  {22, "months"},
                        {0, "months"},  {111, "months"}, {101, "month"}, {104, "months"}};
  for (const auto& c : cases)
    EXPECT_EQ(RelativePeriodUnitWord(rpuMonth, c.count), c.word) << c.count;
  EXPECT_EQ(RelativePeriodForm(3), 1);
  // The last digit 4 alone would mean form 1, but 14 lies in 11..20, and that range takes
  // precedence.
  EXPECT_EQ(RelativePeriodForm(14), 2);
  EXPECT_EQ(RelativePeriodUnitWord(rpuQuarter, 1), "quarter");
  EXPECT_EQ(RelativePeriodUnitWord(rpuPeriod, 7), "periods");
}

}  // namespace
}  // namespace qz
