#include "xml/identifiers.h"

#include <gtest/gtest.h>

namespace qz {
namespace {

TEST(StrToIdentifier, Table) {
  struct TCase {
    const char* Text;
    const char* Expected;
  };
  const TCase cases[] = {
      {"", "Node"},
      {"abc_1", "abc_1"},
      {"_", "_"},
      {"___", "___"},
      {"1abc", "_1abc"},
      {"a b-c", "a_b_c"},
      {"   ", "Node"},
      {"Объект", "Obyekt"},
      {"Красный", "Krasniy"},
      {"ёлка", "yolka"},
      {"Щука", "SCHuka"},
      {"Ъ", "Node"},
      {"ь", "Node"},
      {"ЪЕ", "YE"},
      {"выйти", "vyyti"},  // ы before й that is followed by a letter of the table
      {"КРАСНЫЙ", "KRASNIY"},
      {"Жёлтый цвет", "ZHyoltiy_tsvet"},
      {"café", "caf_"},  // one "_" per character, not per byte
      {"a\xF0\x9F\x98\x80"
       "b",
       "a_b"},  // outside the BMP
      {"x€y", "x_y"},
      {"Ё1", "YO1"},
  };
  for (const TCase& c : cases) EXPECT_EQ(StrToIdentifier(c.Text, "Node"), c.Expected) << c.Text;
}

TEST(StrToIdentifier, TruncatedCharactersStayInsideTheText) {
  // A lead byte at the end of the text asks for continuation bytes that are not there.
  EXPECT_EQ(StrToIdentifier("ab\xD0", "C"), "ab_");
  EXPECT_EQ(StrToIdentifier("\xF0\x9F", "C"), "C");
  std::string out;
  StrToIdentifier(out, "", "COL");
  EXPECT_EQ(out, "COL");
}

}  // namespace
}  // namespace qz
