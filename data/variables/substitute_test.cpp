// %Name% substitution against a small fixed lookup.
#include "data/variables/substitute.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qz {
namespace {

// Sum = 5, Name = Ann, Null holds no value, Pct holds a text that looks like a placeholder.
class SubstituteTest : public ::testing::Test {
 protected:
  std::map<std::string, std::optional<std::string>, std::less<>> vars_{
      {"Sum", "5"}, {"Name", "Ann"}, {"Null", std::nullopt}, {"Pct", "%Sum%"}};
  std::vector<std::string> asked_;

  TQZVariableLookup Lookup() {
    return [this](std::string_view name, std::string& value) {
      asked_.emplace_back(name);
      const auto it = vars_.find(name);
      if (it == vars_.end()) return false;
      if (it->second) value = *it->second;
      return true;
    };
  }
};

TEST_F(SubstituteTest, ReplacesKnownNamesAndKeepsTheRest) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"%Sum%", "5"},
      {"Total: %Sum%.", "Total: 5."},
      {"%Name% has %Sum%", "Ann has 5"},
      {"%Sum%%Sum%", "55"},
      {"[%Null%]", "[]"},
      // An unknown name stays; its closing "%" opens the next name.
      {"50% of %Sum%", "50% of 5"},
      {"%Nope%Sum%", "%Nope5"},
      {"%Sum% then %Nope% then %", "5 then %Nope% then %"},
      {"100%", "100%"},
      {"%", "%"},
      {"%%", "%%"},
      {"a %% b %Sum%", "a %% b 5"},
      {"%sum%", "%sum%"},
      // A substituted text is not expanded again.
      {"%Pct%", "%Sum%"},
      {"%Sum", "%Sum"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SubstituteVariables(c.text, Lookup()), c.expected) << c.text;
}

TEST_F(SubstituteTest, TextWithoutPercentIsReturnedWithoutLookups) {
  for (const char* text : {"", "plain text", "Sum"}) {
    EXPECT_FALSE(NeedsSubstitution(text)) << text;
    EXPECT_EQ(SubstituteVariables(text, Lookup()), text);
  }
  EXPECT_TRUE(asked_.empty());
  EXPECT_TRUE(NeedsSubstitution("50%"));
}

TEST_F(SubstituteTest, NamesAreAskedInTextOrder) {
  SubstituteVariables("x %A% y %Sum% z %B", Lookup());
  EXPECT_EQ(asked_, (std::vector<std::string>{"A", " y ", "Sum"}));
}

TEST(Substitute, NoLookupLeavesTheTextAsWritten) {
  EXPECT_EQ(SubstituteVariables("a %Sum% b", TQZVariableLookup{}), "a %Sum% b");
}

}  // namespace
}  // namespace qz
