// The date-time text reader set up once against TryStrToDateTimeFmt: a table of the texts it
// reads straight and of those it leaves to the platform reader, then random texts near the
// common shape under settings of every date order and of separators that collide.
#include "core/text/date_text_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/text/date_periods.h"
#include "core/text/number_text.h"

namespace qz {
namespace {

TDateTime D(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  return ComposeDateTime(EncodeDate(y, m, d), EncodeTime(h, n, s, ms));
}

TQZFormatSettings Settings(const char* order, char date, char time, char decimal,
                           const char* am = "AM", const char* pm = "PM") {
  TQZFormatSettings s;
  s.ShortDateFormat = order;
  s.DateSeparator = date;
  s.TimeSeparator = time;
  s.DecimalSeparator = decimal;
  s.TimeAMString = am;
  s.TimePMString = pm;
  s.TwoDigitYearCenturyWindow = 50;
  return s;
}

bool SameBits(TDateTime a, TDateTime b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(DateTimeTextReader, AnswersAsThePlatformReader) {
  const TQZFormatSettings ymd = Settings("yyyy/MM/dd", '-', ':', '.');
  const TQZFormatSettings dmy = Settings("dd/mm/yyyy", '.', ':', ',');
  const TQZFormatSettings mdy = Settings("M/d/yyyy", '/', ':', '.');
  struct Case {
    const char* text;
    const TQZFormatSettings* fs;
    bool ok;
    TDateTime value;
  };
  const Case cases[] = {
      {"2024-01-15", &ymd, true, D(2024, 1, 15)},
      {"2024-1-5", &ymd, true, D(2024, 1, 5)},
      {"2024-02-29", &ymd, true, D(2024, 2, 29)},
      {"2000-02-29", &ymd, true, D(2000, 2, 29)},
      {"2023-02-29", &ymd, false, 0},
      {"1900-02-29", &ymd, false, 0},
      {"2024-13-01", &ymd, false, 0},
      {"2024-00-10", &ymd, false, 0},
      {"2024-04-31", &ymd, false, 0},
      {"2024-01-32", &ymd, false, 0},
      {"0000-01-01", &ymd, false, 0},
      {"0001-01-01", &ymd, true, D(1, 1, 1)},
      {"024-01-15", &ymd, true, D(24, 1, 15)},  // three digits: no century window
      {"65535-12-31", &ymd, true, D(65535, 12, 31)},
      {"65536-01-01", &ymd, false, 0},
      {"1234567890-01-01", &ymd, false, 0},
      {"1800-03-01 06:00", &ymd, true, D(1800, 3, 1, 6)},
      {"1899-12-29 12:00", &ymd, true, D(1899, 12, 29, 12)},  // before day 0: the time subtracts
      {"2024-01-15 13:45", &ymd, true, D(2024, 1, 15, 13, 45)},
      {"2024-01-15 13:45:07", &ymd, true, D(2024, 1, 15, 13, 45, 7)},
      {"2024-01-15 13:45:07.5", &ymd, true, D(2024, 1, 15, 13, 45, 7, 500)},
      {"2024-01-15 13:45:07.123456", &ymd, true, D(2024, 1, 15, 13, 45, 7, 123)},
      {"2024-01-15 13:45:07.", &ymd, false, 0},
      {"2024-01-15 13:45.5", &ymd, false, 0},
      {"2024-01-15 24:00", &ymd, false, 0},
      {"2024-01-15 23:60", &ymd, false, 0},
      {"2024-01-15 23:59:60", &ymd, false, 0},
      {"2024-01-15 13", &ymd, false, 0},
      {"2024-01-15T13:45", &ymd, false, 0},
      {"2024/01/15", &ymd, false, 0},
      {"01-15", &ymd, true, 0},  // month and day of this year (left to the platform reader)
      {"24-01-15", &ymd, true, D(2024, 1, 15)},
      {"99-01-15", &ymd, true, D(1999, 1, 15)},
      {" 2024-01-15 ", &ymd, true, D(2024, 1, 15)},
      {"2024-01-15  13:45", &ymd, true, D(2024, 1, 15, 13, 45)},
      {"2024-01-15 1:05 PM", &ymd, true, D(2024, 1, 15, 13, 5)},
      {"2024-01-15 12:05 am", &ymd, true, D(2024, 1, 15, 0, 5)},
      {"2024-01-15 13:05 PM", &ymd, false, 0},
      {"13:45", &ymd, true, D(1899, 12, 30, 13, 45)},
      {"15.01.2024", &dmy, true, D(2024, 1, 15)},
      {"15.01.2024 14:30:45,5", &dmy, true, D(2024, 1, 15, 14, 30, 45, 500)},
      {"15.01.2024 14:30:45.5", &dmy, false, 0},
      {"31.04.2024", &dmy, false, 0},
      {"1/15/2024", &mdy, true, D(2024, 1, 15)},
      {"15/1/2024", &mdy, false, 0},
      {"12/31/1999 23:59:59", &mdy, true, D(1999, 12, 31, 23, 59, 59)},
      {"", &ymd, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TQZDateTimeTextReader reader(*c.fs);
    TDateTime v = -1, w = -1;
    const bool ok = reader.Read(c.text, v);
    EXPECT_EQ(ok, TryStrToDateTimeFmt(c.text, w, c.fs));
    EXPECT_TRUE(SameBits(v, w));
    EXPECT_EQ(ok, c.ok);
    if (ok && c.value != 0) {
      EXPECT_EQ(v, c.value);
    }
  }
}

// Random texts of numbers, separators, blanks and designators, most of them near the shape the
// reader reads straight, under settings of each date order, of designators with and without a
// digit first and of separators that are the same character.
TEST(DateTimeTextReader, RandomTextsAnswerAsThePlatformReader) {
  const std::vector<TQZFormatSettings> settings = {
      Settings("yyyy/MM/dd", '-', ':', '.'),
      Settings("dd/mm/yyyy", '.', ':', ','),
      Settings("M/d/yyyy", '/', ':', '.'),
      Settings("yyyy/mm/dd", '.', '.', ','),
      Settings("dd/mm/yy", '-', '.', ':'),
      Settings("mm/dd/yyyy", '/', ':', ':'),
      Settings("hh", ' ', ':', '.'),
      Settings("yyyy/MM/dd", '-', ':', '.', "", ""),
      Settings("dd/MM/yyyy", '/', ':', '.', "1x", "2x"),
      Settings("yyyy/MM/dd", '\0', ':', '.'),
  };
  std::mt19937 rng(20270101);
  auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  auto digits = [&] {
    static const unsigned lengths[] = {0, 1, 1, 2, 2, 2, 3, 4, 4, 4, 5, 9, 10};
    std::string out;
    const unsigned n = lengths[pick(13)];
    for (unsigned i = 0; i < n; ++i) out += static_cast<char>('0' + pick(i == 0 ? 4 : 10));
    return out;
  };
  // Now and then a number that fits its place: a year, a month, a day, an hour, a minute.
  auto part = [&](int kind) {
    static const int limits[] = {2999, 13, 32, 25, 61};
    if (pick(3) == 0) return digits();
    std::string out = std::to_string(pick(static_cast<unsigned>(limits[kind])));
    if (kind == 0) out = std::to_string(1000 + pick(1100));
    if (kind > 0 && out.size() < 2 && pick(2)) out = "0" + out;
    return out;
  };
  int64_t read = 0, texts = 0;
  for (const TQZFormatSettings& s : settings) {
    const TQZDateTimeTextReader reader(s);
    // The kinds of the date's three numbers in the order of the settings' format.
    int order[3] = {0, 1, 2};
    for (char ch : s.ShortDateFormat) {
      const char l = static_cast<char>(ch | 0x20);
      if (l == 'd') order[0] = 2, order[1] = 1, order[2] = 0;
      if (l == 'm') order[0] = 1, order[1] = 2, order[2] = 0;
      if (l == 'd' || l == 'm' || l == 'y') break;
    }
    const std::string seps[] = {std::string(1, s.DateSeparator), std::string(1, s.TimeSeparator),
                                std::string(1, s.DecimalSeparator)};
    const char* others[] = {" ", "  ", "AM", "pm", "1x", "T", "x", "-", "/", ".", ":", ",", "\t"};
    for (int trial = 0; trial < 40000; ++trial) {
      std::string text;
      if (pick(4) != 0) {
        // The shape, now and then with a part changed.
        text = part(order[0]) + seps[0] + part(order[1]) + seps[0] + part(order[2]);
        if (pick(2)) {
          text += " " + part(3) + seps[1] + part(4);
          if (pick(2)) text += seps[1] + part(4);
          if (pick(3) == 0) text += seps[2] + digits();
        }
        if (pick(4) == 0)
          text.insert(pick(static_cast<unsigned>(text.size()) + 1), others[pick(13)]);
        if (pick(6) == 0) text += std::string(" ") + others[pick(6)];
      } else {
        const unsigned pieces = 1 + pick(8);
        for (unsigned k = 0; k < pieces; ++k)
          text += pick(2) ? digits() : pick(2) ? seps[pick(3)] : std::string(others[pick(13)]);
      }
      SCOPED_TRACE(text);
      TDateTime v = -1, w = -1;
      const bool ok = reader.Read(text, v);
      ASSERT_EQ(ok, TryStrToDateTimeFmt(text, w, &s));
      ASSERT_TRUE(SameBits(v, w)) << v << " " << w;
      TDateTime u = -1;
      if (reader.ReadTenCharDate(text, u)) {
        ASSERT_TRUE(ok);
        ASSERT_TRUE(SameBits(u, v)) << u << " " << v;
      }
      read += ok ? 1 : 0;
      ++texts;
    }
  }
  // A good part of the texts were dates, for the comparison to mean something.
  EXPECT_GT(read * 10, texts);
}

// The inline read of dates of ten characters against Read: every day, month and year of a range
// of calendar edges (leap years by 4, 100 and 400, year 0, the days past a month's end, months 0
// and 13) written in each order; a date in another shape, of another separator or with a
// character changed, and settings the straight read does not take, are left to Read.
TEST(DateTimeTextReader, TenCharDatesReadInlineAsReadReadsThem) {
  struct Order {
    TQZFormatSettings Settings;
    const char* Shape;  // y, m and d in the order the settings read them
  };
  const Order orders[] = {{Settings("yyyy/MM/dd", '-', ':', '.'), "ymd"},
                          {Settings("dd/mm/yyyy", '.', ':', ','), "dmy"},
                          {Settings("M/d/yyyy", '/', ':', '.'), "mdy"},
                          {Settings("yyyy/MM/dd", '\0', ':', '.'), "ymd"}};
  const int years[] = {0,    1,    4,    99,   100,  400,  1582, 1899, 1900,
                       1904, 1999, 2000, 2023, 2024, 2100, 2400, 9999};
  int64_t inlined = 0;
  for (const Order& o : orders) {
    const TQZDateTimeTextReader reader(o.Settings);
    const char sep = o.Settings.DateSeparator;
    auto text = [&](int y, int m, int d) {
      char buf[16];
      std::string out;
      for (const char* c = o.Shape; *c; ++c) {
        if (!out.empty()) out += sep;
        if (*c == 'y')
          std::snprintf(buf, sizeof buf, "%04d", y);
        else
          std::snprintf(buf, sizeof buf, "%02d", *c == 'm' ? m : d);
        out += buf;
      }
      return out;
    };
    for (const int y : years)
      for (int m = 0; m <= 13; ++m)
        for (int d = 0; d <= 32; ++d) {
          std::string t = text(y, m, d);
          for (const std::string& variant :
               {t, t.substr(1), t + "0", t.substr(0, 4) + "x" + t.substr(5),
                t.substr(0, 2) + "/" + t.substr(3), t.substr(0, 9) + " "}) {
            SCOPED_TRACE(variant);
            TDateTime u = -1, v = -1;
            const bool ok = reader.Read(variant, v);
            if (reader.ReadTenCharDate(variant, u)) {
              ASSERT_TRUE(ok);
              ASSERT_TRUE(SameBits(u, v));
              ++inlined;
            } else if (variant == t && sep != '\0') {
              // Left to Read only when it is no valid date.
              ASSERT_FALSE(ok && y > 0 && m >= 1 && m <= 12 && d >= 1 && d <= 31 &&
                           DaysInAMonth(y, m) >= d);
            }
          }
        }
  }
  EXPECT_GT(inlined, 3 * 17 * 300);
}

}  // namespace
}  // namespace qz
