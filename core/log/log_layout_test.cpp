/*
 * Checks the pattern layout without a hierarchy or an appender: the fixture fills one event with
 * fixed values, and the tests compare the text that different patterns make of it. Other tests
 * look at the parsed parts, the two options and the fixed time stamp directly.
 */
#include "core/log/log_layout.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/text/date_periods.h"

namespace qz {
namespace {

class PatternLayout : public ::testing::Test {
 protected:
  // The event only points to its logger, so fLogger is a member beside it and lives as long as the
  // tests use the event.
  PatternLayout() : fLogger("app.db", nullptr) {
    fEvent.Level = &LogLevelInfo;
    fEvent.Logger = &fLogger;
    fEvent.Message = "hello";
    fEvent.Extra = "{\"A\": 1}";
    fEvent.ErrorMessage = "bad";
    fEvent.TimeStamp = EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 10);
  }
  std::string Format(std::string_view pattern, TLogPatternHandler handler = {}) {
    // Each call parses the pattern into a new layout, so nothing carries over from one case to the
    // next.
    return TLogPatternLayout(pattern, std::move(handler)).Format(fEvent);
  }

  TLogLogger fLogger;
  TLogEvent fEvent;
};

TEST_F(PatternLayout, Conversions) {
  struct Case {
    std::string_view pattern, expected;
  };
  for (const Case& c : {
           Case{"%d", "2024-03-05T07:08:09.010"},
           Case{"%p", "info"},
           Case{"%5p|", "info|"},  // no padding
           Case{"%-20m", "hello"},
           Case{"%c", "app.db"},
           Case{"%e", "bad"},
           Case{"%C %F %l %L %M", "Unknown Unknown Unknown Unknown Unknown"},
           Case{"%x", ""},
           Case{"100%%", "100%"},
           Case{"%m%j%n", "hello{\"A\": 1}\r\n"},
           Case{"abc%", "abchello"},
           Case{"abc%5", "abchello"},
           Case{"[%2u]", "[]"},  // no handler
           Case{"plain text", "plain text"},
           Case{"", ""},
       })
    EXPECT_EQ(Format(c.pattern), c.expected) << c.pattern;
}

TEST_F(PatternLayout, ProgramThreadAndElapsedTime) {
  // Holds only while the test program's file is named core_tests.
  EXPECT_EQ(Format("%a"), "core_tests");
  EXPECT_EQ(Format("%t"), std::to_string(LogThreadId()));
  EXPECT_EQ(Format("%h"), LogHostName());
  EXPECT_EQ(Format("%w"), LogUserName());
  // A TDateTime counts in days, so 1.5 seconds is 1.5 / 86400, and the elapsed time comes out as
  // 1500 ms.
  fEvent.TimeStamp = LogEngineStartTime() + 1.5 / 86400.0;
  EXPECT_EQ(Format("%r"), "1500");
}

TEST_F(PatternLayout, TheCustomHandlerGetsTheCharacterAfterThePercentSign) {
  std::string keys;
  auto handler = [&](char key, std::string& out) {
    keys += key;
    out += '<';
    out += key;
    out += '>';
  };
  // "%12u" passes on just the "1"; the "2" is skipped. With no digit, as in "%u", the handler gets
  // the "u".
  EXPECT_EQ(Format("%2u %1u %u %12u", handler), "<2> <1> <u> <1>");
  EXPECT_EQ(keys, "21u1");
}

TEST_F(PatternLayout, ParsesEachSpecifierIntoOnePart) {
  TLogPatternLayout layout("%d %p %2u (%a:%t>%1u) - %m%j%n");
  std::vector<std::pair<std::string, int>> parts;
  for (const auto& p : layout.Parts()) parts.emplace_back(p.Text, p.Kind);
  // The numbers are TPartKind values. Literal text between two specifiers forms a single part, as
  // " (" does, and a specifier keeps its full text so that "%2u" can later yield its key.
  EXPECT_EQ(parts, (std::vector<std::pair<std::string, int>>{{"%d", 3},
                                                             {" ", 0},
                                                             {"%p", 11},
                                                             {" ", 0},
                                                             {"%2u", 20},
                                                             {" (", 0},
                                                             {"%a", 16},
                                                             {":", 0},
                                                             {"%t", 13},
                                                             {">", 0},
                                                             {"%1u", 20},
                                                             {") - ", 0},
                                                             {"%m", 8},
                                                             {"%j", 19},
                                                             {"%n", 10}}));
  layout.SetOption("pattern", "");  // ignored
  EXPECT_EQ(layout.Pattern(), "%d %p %2u (%a:%t>%1u) - %m%j%n");
  layout.SetOption("pattern", "%p");
  EXPECT_EQ(layout.Format(fEvent), "info");
}

TEST_F(PatternLayout, DateFormatOption) {
  TLogPatternLayout layout("%d");
  layout.SetOption("dateFormat", "yyyy-mm-dd\"T\"hh\":\"nn\":\"ss.zzz");
  // The default format gives the same text as the fixed form.
  EXPECT_EQ(layout.Format(fEvent), "2024-03-05T07:08:09.010");
  layout.SetOption("dateFormat", "dd.mm.yyyy hh:nn");
  // In these formats "mm" is the month and "nn" the minute, hence 03 and 08.
  EXPECT_EQ(layout.Format(fEvent), "05.03.2024 07:08");
}

TEST(LogTimeStamp, FixedFormRoundsToTheMillisecondWithLeadingZeros) {
  std::string out;
  // 999 ms is the delicate case: a day fraction is rarely exact, so cutting it off could give 998
  // and rounding too far would carry into the next year. The year 987 shows the padding to four
  // digits.
  AppendLogTimeStamp(out, ComposeDateTime(EncodeDate(987, 12, 31), EncodeTime(23, 59, 59, 999)));
  EXPECT_EQ(out, "0987-12-31T23:59:59.999");
}

}  // namespace
}  // namespace qz
