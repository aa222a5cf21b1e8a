/*
 * Checks the free-form and ISO 8601 date parsers, the century window and the current-year shortcut
 * against values built by the calendar encoders. Most tests are tables of text, expected success
 * and expected value, run through a loop that names the failing text. The free-form cases go
 * through the form with an explicit reference year, so their results don't depend on the day the
 * tests run. Tests that need local time set a zone first with a scoped object, and the expected
 * values are compared as exact doubles, with no tolerance.
 */
#include "core/text/date_parse.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/testing/scoped_time_zone.h"
#include "core/text/date_periods.h"
#include "core/text/number_text.h"

namespace qz {
namespace {

// Builds an expected value for the tables. The expectation inside makes a mistyped date in a table
// fail the test; without it the result would stay 0 and be compared as if it were meant.
TDateTime D(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  TDateTime r = 0;
  EXPECT_TRUE(TryEncodeDateTime(y, m, d, h, n, s, ms, r));
  return r;
}
// An expected time alone, a fraction of a day: T(12) is 0.5. Unlike D it raises on a field out of
// range, for example hour 24.
TDateTime T(int h, int n = 0, int s = 0, int ms = 0) { return EncodeTime(h, n, s, ms); }

// Settings with the month first, so "3/4/2024" is expected to be March 4. The fields not set here
// keep the defaults of the settings type.
TQZFormatSettings English() {
  TQZFormatSettings s;
  s.ShortDateFormat = "M/d/yy";
  s.DateSeparator = '/';
  return s;
}

// Settings with the day first, a decimal comma and names in more than one grammatical form, so
// that the parser has to look a month up in several lists.
TQZFormatSettings Russian() {
  TQZFormatSettings s;
  s.ShortDateFormat = "dd/mm/yyyy";
  s.DateSeparator = '.';
  s.DecimalSeparator = ',';
  s.ThousandSeparator = ' ';
  // Most short names end in a dot that belongs to the name. "15-янв.-2024" therefore has both the
  // dot of the name and a separator after it.
  s.ShortMonthNames = {{"янв.", "февр.", "мар.", "апр.", "мая", "июн.", "июл.", "авг.", "сент.",
                        "окт.", "нояб.", "дек."}};
  s.LongMonthNames = {{"января", "февраля", "марта", "апреля", "мая", "июня", "июля", "августа",
                       "сентября", "октября", "ноября", "декабря"}};
  // Names used without a day number. "январь 2024" matches this list and not LongMonthNames, which
  // holds "января".
  s.StandaloneMonthNames = {{"январь", "февраль", "март", "апрель", "май", "июнь", "июль", "август",
                             "сентябрь", "октябрь", "ноябрь", "декабрь"}};
  s.StandaloneMonthNamesDiffer = true;
  // Day names start with Sunday, in both the short and the long list.
  s.ShortDayNames = {{"вс", "пн", "вт", "ср", "чт", "пт", "сб"}};
  s.LongDayNames = {
      {"воскресенье", "понедельник", "вторник", "среда", "четверг", "пятница", "суббота"}};
  return s;
}

// One row of a free-form table. The value is ignored when ok is false, so the failing rows just
// carry 0.
struct FreeFormCase {
  const char* text;
  bool ok;
  TDateTime value;
};

// Runs a table with 2026 as the reference year, which supplies the year of "JAN 15" and the window
// for two-digit years.
void CheckFreeForm(const TQZFormatSettings& s, std::initializer_list<FreeFormCase> cases) {
  for (const auto& c : cases) {
    // A start value that no row expects, so a parser that reports success without storing a result
    // is caught.
    TDateTime v = -12345;
    EXPECT_EQ(TryParseDateTimeTextAt(c.text, v, &s, 2026), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// Covers the month-first reading and its fallbacks. "13/4/2024" becomes April 13 because 13 can't
// be a month. "1/2/76" gives 1976 but "1/2/75" gives 2075, as the window of 50 years before 2026
// starts at 1976. A lone number, a dangling separator and AM without an hour are refused.
TEST(FreeFormDates, EnglishRecord) {
  const TQZFormatSettings en = English();
  CheckFreeForm(en, {
                        {"3/4/2024", true, D(2024, 3, 4)},
                        {"13/4/2024", true, D(2024, 4, 13)},
                        {"2024-01-15", true, D(2024, 1, 15)},
                        {"15 January 2024", true, D(2024, 1, 15)},
                        {"January 15, 2024", true, D(2024, 1, 15)},
                        {"Mon, 15 Jan 2024", true, D(2024, 1, 15)},
                        {"Monday 15 jan. 2024", true, D(2024, 1, 15)},
                        {"JAN 15", true, D(2026, 1, 15)},
                        {"Sept 3 2024", false, 0},
                        {"2024-01-15 14:30", true, D(2024, 1, 15, 14, 30)},
                        {"14:30 1/15/2024", true, D(2024, 1, 15, 14, 30)},
                        {"1/15/2024 2:30:10 PM", true, D(2024, 1, 15, 14, 30, 10)},
                        {"5 PM", true, T(17)},
                        {"12 AM", true, T(0)},
                        {"12 pm", true, T(12)},
                        {"5 p", true, T(17)},
                        {"10:30", true, T(10, 30)},
                        {"10:30 PM", true, T(22, 30)},
                        {"12:30:45.5", true, T(12, 30, 45, 500)},
                        {"12:30:45.25", true, T(12, 30, 45, 250)},
                        {"12:30:45.123456", true, T(12, 30, 45, 123)},
                        {"1/2/30", true, D(2030, 1, 2)},
                        {"1/2/80", true, D(1980, 1, 2)},
                        {"1/2/76", true, D(1976, 1, 2)},
                        {"1/2/75", true, D(2075, 1, 2)},
                        {"1/2", true, D(2026, 1, 2)},
                        {"1/2024", true, D(2024, 1, 1)},
                        {"2024/3", true, D(2024, 3, 1)},
                        {"3 PM 1/15/2024", true, D(2024, 1, 15, 15)},
                        {"1/15/2024 3 PM", true, D(2024, 1, 15, 15)},
                        {"", false, 0},
                        {"5", false, 0},
                        {"PM 5", false, 0},
                        {"1/2/2024,", false, 0},
                        {"1/2/3/4", false, 0},
                        {"12:", false, 0},
                        {":30", false, 0},
                        {"70000", false, 0},
                        {"25:00", false, 0},
                        {"10:60", false, 0},
                        {"2/30/2024", false, 0},
                        {"yesterday", false, 0},
                        {"1 2 3 4 5 6 7", false, 0},
                        {"1/15/2024 AM", false, 0},
                        {"1#2", false, 0},
                    });
}

// A month name may be followed by "-" or by the date separator of the settings, which must then
// lead to another number: "15-Jan-" fails. A dot fails here because the English separator is "/",
// and a day name can't be joined by a dash.
TEST(FreeFormDates, DateSeparatorAfterAMonthName) {
  CheckFreeForm(English(), {
                               {"15-Jan-2024", true, D(2024, 1, 15)},
                               {"Jan-15-2024", true, D(2024, 1, 15)},
                               {"15/Jan/2024", true, D(2024, 1, 15)},
                               {"2024-Jan-15", true, D(2024, 1, 15)},
                               {"15-January-2024", true, D(2024, 1, 15)},
                               {"15-Jan-2024 14:30", true, D(2024, 1, 15, 14, 30)},
                               {"Jan-2024", true, D(2024, 1, 1)},
                               {"15-Jan-", false, 0},
                               {"15-Jan-2024-1", false, 0},
                               {"Jan:15", false, 0},
                               {"January.15.2024", false, 0},
                               {"Mon-15-Jan-2024", false, 0},
                           });
  // The dot that was refused above is accepted here, since it is the separator of these settings.
  CheckFreeForm(Russian(), {
                               {"15.января.2024", true, D(2024, 1, 15)},
                               {"15-янв.-2024", true, D(2024, 1, 15)},
                           });
}

// Day-first numbers, a decimal comma in the seconds, and month names in both cases. The text with
// a trailing "г" is refused as a whole, and the no-break space (bytes C2 A0) separates words like
// a plain space.
TEST(FreeFormDates, RussianRecord) {
  const TQZFormatSettings ru = Russian();
  CheckFreeForm(ru, {
                        {"03.04.2024", true, D(2024, 4, 3)},
                        {"14:30 15.01.2024", true, D(2024, 1, 15, 14, 30)},
                        {"15.01.2024 14:30:45,5", true, D(2024, 1, 15, 14, 30, 45, 500)},
                        {"15 января 2024", true, D(2024, 1, 15)},
                        {"15 ЯНВАРЯ 2024 г", false, 0},
                        {"январь 2024", true, D(2024, 1, 1)},
                        {"1 мая 2024", true, D(2024, 5, 1)},
                        {"пн, 15 янв. 2024", true, D(2024, 1, 15)},
                        {"понедельник 15 января 2024", true, D(2024, 1, 15)},
                        {"15\xC2\xA0января\xC2\xA0"
                         "2024",
                         true, D(2024, 1, 15)},
                    });
}

// The same text is read under different formats: "2024/03/04" is April 3 with the day in the
// middle and March 4 with the month there. With dd/mm/yyyy the short "3/4" is April 3 of the
// reference year.
TEST(FreeFormDates, PreferredOrderComesFromTheShortDateFormat) {
  TQZFormatSettings s;
  s.ShortDateFormat = "yyyy/dd/mm";
  TDateTime v = 0;
  ASSERT_TRUE(TryParseDateTimeTextAt("2024/03/04", v, &s, 2026));
  EXPECT_EQ(v, D(2024, 4, 3));
  s.ShortDateFormat = "yyyy/mm/dd";
  ASSERT_TRUE(TryParseDateTimeTextAt("2024/03/04", v, &s, 2026));
  EXPECT_EQ(v, D(2024, 3, 4));
  s.ShortDateFormat = "dd/mm/yyyy";
  ASSERT_TRUE(TryParseDateTimeTextAt("3/4", v, &s, 2026));
  EXPECT_EQ(v, D(2026, 4, 3));
}

// ---------------------------------------------------------------------------------------

struct IsoCase {
  // One row of an ISO table, with the outcome for each mode. Both modes share the value, so a text
  // accepted by both must mean the same in both.
  const char* text;
  bool strictOk;
  bool lenientOk;
  TDateTime value;
};

// Rows that differ between the modes are basic forms, lower-case letters and a year with a month
// alone. "2024" is read as the time 20:24, not as a year. 24:00 is the midnight that ends the day,
// hence January 16, while 24:01 is refused. A fraction belongs to the last unit given: 10:30.5 is
// 10:30:30.
TEST(IsoDates, StrictAndLenientForms) {
  const IsoCase cases[] = {
      {"2024-01-15", true, true, D(2024, 1, 15)},
      {"2024-01-15T10:30", true, true, D(2024, 1, 15, 10, 30)},
      {"2024-01-15T10:30:15", true, true, D(2024, 1, 15, 10, 30, 15)},
      {"2024-01-15T10:30:15.25", true, true, D(2024, 1, 15, 10, 30, 15, 250)},
      {"2024-01-15T10:30:15,5", true, true, D(2024, 1, 15, 10, 30, 15, 500)},
      {"2024-01-15T10:30.5", true, true, D(2024, 1, 15, 10, 30, 30)},
      {"2024-01-15t10:30", false, true, D(2024, 1, 15, 10, 30)},
      {"2024-01-15T24:00", true, true, D(2024, 1, 16)},
      {"2024-01-15T24:01", false, false, 0},
      {"2024-02-30", false, false, 0},
      {"2024-13-01", false, false, 0},
      {"20240115", false, true, D(2024, 1, 15)},
      {"20240115T103015", false, true, D(2024, 1, 15, 10, 30, 15)},
      {"20240115T10:30", false, false, 0},
      {"2024-01-15T1030", false, false, 0},
      {"2024-0115", false, false, 0},
      {"2024-01", false, true, D(2024, 1, 1)},
      {"2024", false, true, T(20, 24)},
      {"103015", false, true, T(10, 30, 15)},
      {"10:30", true, true, T(10, 30)},
      {"T10:30:15", true, true, T(10, 30, 15)},
      {"T24:00", true, true, 1.0},
      {"T24:01", false, false, 0},
      {"T10", false, false, 0},
      {"10:30:", false, false, 0},
      {"2024-01-15 10:30", false, false, 0},
      {"2024-01-15T10:30:15.", false, false, 0},
      {"2024-01-15T10:30x", false, false, 0},
      {"", false, false, 0},
  };
  for (const auto& c : cases) {
    TDateTime v = -1;
    EXPECT_EQ(TryIsoStrToDateTime(c.text, v, true), c.strictOk) << c.text;
    if (c.strictOk) {
      EXPECT_EQ(v, c.value) << c.text;
    }
    EXPECT_EQ(TryIsoStrToDateTime(c.text, v, false), c.lenientOk) << c.text;
    if (c.lenientOk) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  TDateTime v = 0;
  // The space was refused in the table above and passes here because it is named as the
  // alternative separator.
  EXPECT_TRUE(TryIsoStrToDateTime("2024-01-15 10:30", v, true, ' '));
  EXPECT_EQ(v, D(2024, 1, 15, 10, 30));
  const char buffer[] = "2024-01-15T10:30junk";
  // The first 16 characters are exactly "2024-01-15T10:30", so the parser must stop at the given
  // length and not see "junk".
  EXPECT_TRUE(TryIsoStrToDateTime(buffer, 16, v, true));
  EXPECT_EQ(v, D(2024, 1, 15, 10, 30));
  // Length 0 means the whole string up to its zero byte, so "junk" is now part of the text and the
  // parse fails.
  EXPECT_FALSE(TryIsoStrToDateTime(buffer, 0, v, true));
}

// Berlin is one hour ahead of UTC in January and two in July, so the same 10:00Z gives 11:00 and
// 12:00. 10:00-0130 is 11:30 UTC and thus 12:30 local. An extended date may carry a short offset,
// but a basic one may not carry an offset with a colon.
TEST(IsoDates, ZoneDesignatorsGiveLocalTime) {
  ScopedTimeZone tz("Europe/Berlin");
  const IsoCase cases[] = {
      {"2024-01-15T10:00:00Z", true, true, D(2024, 1, 15, 11)},
      {"2024-07-15T10:00:00Z", true, true, D(2024, 7, 15, 12)},
      {"2024-01-15T10:00:00+03:00", true, true, D(2024, 1, 15, 8)},
      {"2024-01-15T10:00-0130", true, true, D(2024, 1, 15, 12, 30)},
      {"2024-01-15T10:00+03", true, true, D(2024, 1, 15, 8)},
      {"2024-01-15T10:00:00z", true, true, D(2024, 1, 15, 11)},
      {"20240115T100000+0300", false, true, D(2024, 1, 15, 8)},
      {"20240115T100000+03:00", false, false, 0},
      {"2024-01-15T10:00:00+24:00", false, false, 0},
      {"2024-01-15T10:00:00Z1", false, false, 0},
  };
  for (const auto& c : cases) {
    TDateTime v = -1;
    EXPECT_EQ(TryIsoStrToDateTime(c.text, v, true), c.strictOk) << c.text;
    if (c.strictOk) {
      EXPECT_EQ(v, c.value) << c.text;
    }
    EXPECT_EQ(TryIsoStrToDateTime(c.text, v, false), c.lenientOk) << c.text;
    if (c.lenientOk) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(IsoDates, TimeAloneWithZoneUsesTheCurrentOffset) {
  // In a POSIX zone string the sign counts westward, so "MSK-3" is three hours ahead of UTC. It
  // has no summer time, which keeps the results the same on whatever day the test runs.
  ScopedTimeZone tz("MSK-3");
  TDateTime v = 0;
  ASSERT_TRUE(TryIsoStrToDateTime("T10:00Z", v));
  EXPECT_EQ(v, T(13));
  ASSERT_TRUE(TryIsoStrToDateTime("23:00:00+01:00", v));
  // 23:00 at +01:00 is 22:00 UTC and 25:00 local, which has to wrap to 01:00 because a time alone
  // has no day to carry into.
  EXPECT_EQ(v, T(1));
}

TEST(IsoDates, RaisingForm) {
  EXPECT_EQ(IsoStrToDateTime("2024-01-15T10:30"), D(2024, 1, 15, 10, 30));
  // Reaching FAIL means nothing was raised. The message must quote the input text unchanged.
  try {
    IsoStrToDateTime("2024-02-30");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "\"2024-02-30\" string cannot be converted to the date/time value");
  }
}

// With 2026 and a window of 50 the pivot is 1976: 75 first becomes 1975, lies below it and moves
// to 2075, while 76 stays at 1976. With window 0 the pivot is 2026, so 5 becomes 2005 and then
// 2105. A year from 100 up is returned as it is.
TEST(CenturyWindow, MovesTwoDigitYears) {
  EXPECT_EQ(ApplyCenturyWindow(30, 2026, 50), 2030);
  EXPECT_EQ(ApplyCenturyWindow(80, 2026, 50), 1980);
  EXPECT_EQ(ApplyCenturyWindow(75, 2026, 50), 2075);
  EXPECT_EQ(ApplyCenturyWindow(76, 2026, 50), 1976);
  EXPECT_EQ(ApplyCenturyWindow(5, 2026, 0), 2105);
  EXPECT_EQ(ApplyCenturyWindow(99, 2026, 0), 2099);
  EXPECT_EQ(ApplyCenturyWindow(1999, 2026, 50), 1999);
}

// The current year without the local conversion away from the turn of a year is the year of the
// local conversion: every hour from 27 December to 6 January of many years, and random instants
// of two centuries, in zones far from UTC on either side, one whose calendar skipped a day at
// the turn of 2011 (Apia's 30 December), and a POSIX zone a whole day from UTC.
TEST(CurrentYear, IsTheYearOfTheLocalTime) {
  // The signs of "Etc/GMT+12" and the XXX zones count westward as well: "XXX-24:59:59" is almost
  // 25 hours ahead of UTC and "XXX+24:59:59" as far behind.
  const char* zones[] = {"UTC",          "Pacific/Kiritimati", "Etc/GMT+12",
                         "Pacific/Apia", "America/St_Johns",   "Asia/Kathmandu",
                         "XXX-24:59:59", "XXX+24:59:59",       "Europe/Moscow"};
  // The fixed seed gives the same random instants on each run, so a failure can be repeated.
  std::mt19937_64 gen(20270102);
  std::uniform_real_distribution<double> anyDay(D(1902, 1, 1), D(2098, 1, 1));
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    ScopedTimeZone tz(zone);
    // The reference result: the full local conversion, whose year LocalYearOfUtc must match at
    // each instant tried.
    auto plain = [](TDateTime utc) {
      int32_t y = 0, m = 0, d = 0;
      DecodeDate(UtcToLocal(utc), y, m, d);
      return y;
    };
    for (int year : {1969, 1970, 2011, 2012, 2026, 2027, 2037, 2038, 2050}) {
      for (TDateTime u = D(year, 12, 27); u < D(year + 1, 1, 6); u += 1.0 / 24)
        ASSERT_EQ(LocalYearOfUtc(u), plain(u)) << FloatToStr(u);
      // Centred on the last millisecond of the year and on the first instant of the next, to hit
      // both sides of the turn.
      for (TDateTime u : {D(year, 12, 31, 23, 59, 59, 999), D(year + 1, 1, 1)})
        for (int s = -120; s <= 120; ++s) {
          const TDateTime at = u + s * (900.0 / 86400);  // quarter hours, 30 hours either side
          ASSERT_EQ(LocalYearOfUtc(at), plain(at)) << FloatToStr(at);
        }
    }
    for (int i = 0; i < 20000; ++i) {
      const TDateTime u = anyDay(gen);
      ASSERT_EQ(LocalYearOfUtc(u), plain(u)) << FloatToStr(u);
    }
    EXPECT_EQ(CurrentYear(), plain(NowUtc()));
  }
}

}  // namespace
}  // namespace qz
