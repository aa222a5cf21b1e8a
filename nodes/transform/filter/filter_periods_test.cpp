// Relative periods: their bounds, the last second of a period, and their descriptions.
#include "nodes/transform/filter/filter_periods.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/text/date_periods.h"
#include "core/text/number_text.h"

namespace qz {
namespace {

// A failed encoding is reported but does not stop the test, which goes on with whatever t then
// holds.
TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  TDateTime t = 0;
  EXPECT_TRUE(TryEncodeDateTime(y, m, d, h, n, s, ms, t));
  return t;
}

// Bounds are compared as texts, so a difference in the last bits of a double need not fail a test.
std::string Iso(TDateTime t) { return DateTimeToIso(t, true, true); }

// Covers windows that cross a year, weeks from Monday to Sunday, and a count of 0, where one bound
// is the base itself with its time of day. The frtNotLastPeriod case expects the window that
// frtLastPeriod would have, since the complement differs in Passes and not in its bounds.
TEST(FilterPeriods, BoundsOfTheFourRelations) {
  struct Case {
    const char* Name;
    TQZFilterRelationType Relation;
    TDateTime Base;
    TQZDatePeriodType Unit;
    int32_t Count;
    TDateTime Start, End;
  };
  const Case cases[] = {
      {"last week of a Friday", frtLastPeriod, At(2024, 3, 15), dptWeek, 1, At(2024, 3, 11),
       At(2024, 3, 17, 23, 59, 59)},
      {"first week of a Tuesday at the year's end", frtFirstPeriod, At(2024, 12, 31), dptWeek, 1,
       At(2024, 12, 30), At(2025, 1, 5, 23, 59, 59)},
      {"last two quarters", frtLastPeriod, At(2024, 2, 10), dptQuarter, 2, At(2023, 10, 1),
       At(2024, 3, 31, 23, 59, 59)},
      {"first two years", frtFirstPeriod, At(2024, 2, 10), dptYear, 2, At(2024, 1, 1),
       At(2025, 12, 31, 23, 59, 59)},
      {"first three months", frtFirstPeriod, At(2024, 3, 15, 10), dptMonth, 3, At(2024, 3, 1),
       At(2024, 5, 31, 23, 59, 59)},
      {"last three months", frtNotLastPeriod, At(2024, 3, 15, 10), dptMonth, 3, At(2024, 1, 1),
       At(2024, 3, 31, 23, 59, 59)},
      {"two months back from January", frtLastPeriod, At(2024, 1, 20), dptMonth, 2, At(2023, 12, 1),
       At(2024, 1, 31, 23, 59, 59)},
      {"first 0 days ends at the base", frtFirstPeriod, At(2024, 3, 15, 10), dptDay, 0,
       At(2024, 3, 15), At(2024, 3, 15, 10)},
      {"last 0 days starts at the base", frtLastPeriod, At(2024, 3, 15, 10), dptDay, 0,
       At(2024, 3, 15, 10), At(2024, 3, 15, 23, 59, 59)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Iso(FilterPeriodStart(c.Relation, c.Base, c.Unit, c.Count)), Iso(c.Start)) << c.Name;
    EXPECT_EQ(Iso(FilterPeriodEnd(c.Relation, c.Base, c.Unit, c.Count)), Iso(c.End)) << c.Name;
  }
}

// With a base in March 2024 and a count of 1, the first and the last month are the same window,
// from 1 March up to 1 April, so the same moments can probe all four bounds.
TEST(FilterPeriods, TheLastSecondOfAPeriodBelongsToItAndNotToItsComplement) {
  const TDateTime base = At(2024, 3, 15);
  const TQZFilterPeriodBounds last = FilterPeriodBounds(frtLastPeriod, base, dptMonth, 1);
  const TQZFilterPeriodBounds notLast = FilterPeriodBounds(frtNotLastPeriod, base, dptMonth, 1);
  const TQZFilterPeriodBounds first = FilterPeriodBounds(frtFirstPeriod, base, dptMonth, 1);
  const TQZFilterPeriodBounds notFirst = FilterPeriodBounds(frtNotFirstPeriod, base, dptMonth, 1);
  EXPECT_EQ(Iso(last.End), "2024-03-31T23:59:59");
  const TDateTime halfSecond = At(2024, 3, 31, 23, 59, 59, 500);
  const TDateTime nextStart = At(2024, 4, 1);
  // Every moment of the month is in "last 1 month", none of it after; the next month's first
  // moment is out, and after "first 1 month".
  EXPECT_TRUE(last.Passes(halfSecond));
  EXPECT_TRUE(last.Passes(At(2024, 3, 31, 23, 59, 59)));
  EXPECT_TRUE(last.Passes(At(2024, 3, 1)));
  EXPECT_FALSE(last.Passes(nextStart));
  EXPECT_FALSE(notLast.Passes(halfSecond));
  // 2024 is a leap year, so this is the last millisecond before the window's start on 1 March.
  EXPECT_TRUE(notLast.Passes(At(2024, 2, 29, 23, 59, 59, 999)));
  EXPECT_TRUE(first.Passes(halfSecond));
  EXPECT_FALSE(notFirst.Passes(halfSecond));
  EXPECT_TRUE(notFirst.Passes(nextStart));
  // Each comparison with NaN is false, so it lands neither in the period nor in its complement.
  EXPECT_FALSE(last.Passes(std::nan("")));
  EXPECT_FALSE(notLast.Passes(std::nan("")));
}

TEST(FilterPeriods, Descriptions) {
  struct Case {
    TQZFilterRelationType Relation;
    TQZDatePeriodType Unit;
    int32_t Count;
    TQZDateSourceType Source;
    const char* Text;
  };
  // The unit word is singular for 21 and 101 but plural for 11 and 22, so it does not simply
  // follow count == 1. A count of 1 leaves two spaces where the number would stand, and a negative
  // count leaves two where the word would.
  const Case cases[] = {
      {frtLastPeriod, dptMonth, 3, dstCurrent, "last 3 months from current date"},
      {frtFirstPeriod, dptDay, 21, dstData, "first 21 day from data set"},
      {frtFirstPeriod, dptQuarter, 1, dstCurrent, "First  quarter from current date"},
      {frtNotFirstPeriod, dptQuarter, 2, dstCurrent, "first 2 quarters from current date"},
      {frtLastPeriod, dptWeek, 1, dstData, "last  week from data set"},
      {frtLastPeriod, dptDay, 11, dstCurrent, "last 11 days from current date"},
      {frtLastPeriod, dptYear, 22, dstCurrent, "last 22 years from current date"},
      {frtNotLastPeriod, dptMonth, 101, dstCurrent, "last 101 month from current date"},
      {frtLastPeriod, dptDay, -2, dstCurrent, "last -2  from current date"},
  };
  // Base date 0 and null settings suffice here because FilterPeriodText reads them for dstCustom
  // alone.
  for (const Case& c : cases)
    EXPECT_EQ(FilterPeriodText(c.Relation, c.Unit, c.Count, c.Source, 0, nullptr), c.Text);
  // The slashes of the date format stand for DateSeparator, so the dot shows up in the text.
  TQZLocaleSettings dotted;
  dotted.FormatSettings.ShortDateFormat = "dd/mm/yyyy";
  dotted.FormatSettings.DateSeparator = '.';
  EXPECT_EQ(FilterPeriodText(frtLastPeriod, dptDay, 7, dstCustom, At(2024, 3, 15), &dotted),
            "last 7 days from 15.03.2024");
}

}  // namespace
}  // namespace qz
