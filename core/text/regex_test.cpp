/*
 * Checks the regular expression object, its cache and the one-call routines by what they return,
 * leave in the cache or throw. The tests share one piece of state, the process-wide cache of idle
 * expressions. Tests that count or look up cache entries therefore start from an emptied cache,
 * through the fixture or by emptying it themselves. The others either borrow expressions without
 * asserting anything about the cache, or build an expression on the stack that never enters it.
 */
#include "core/text/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz {
namespace {

class RegExCacheTest : public ::testing::Test {
 protected:
  // Without this, expressions returned by earlier tests in the same process would still be idle
  // and the exact counts below would depend on test order.
  void SetUp() override { FinalizeRegExCache(); }
  void TearDown() override { FinalizeRegExCache(); }
};

TEST_F(RegExCacheTest, LendsExclusivelyAndTakesBack) {
  TPerlRegEx* a = AcquireRegEx("a+", false);
  // The first expression is still on loan, so the same pattern must yield a second object rather
  // than a shared one.
  TPerlRegEx* b = AcquireRegEx("a+", true);
  ASSERT_NE(a, b);
  EXPECT_EQ(a->get_Options().Bits(), 130);
  EXPECT_TRUE(a->Compiled());
  EXPECT_FALSE(a->Studied());
  EXPECT_TRUE(b->Studied());
  a->set_Subject("xaa");
  ASSERT_TRUE(a->Match());
  ReleaseRegEx(a);
  EXPECT_EQ(a, nullptr);
  ReleaseRegEx(b);
  // Both returned objects stay, although they have the same pattern: the cache does not merge
  // duplicates.
  EXPECT_EQ(RegExCacheCount(), 2);
  EXPECT_TRUE(IsRegExCached("a+"));

  // The returned object comes back reset: no subject, no match, the default state.
  TPerlRegEx* c = AcquireRegEx("a+", false);
  // Only idle expressions count, so lending one of the two leaves one.
  EXPECT_EQ(RegExCacheCount(), 1);
  EXPECT_EQ(c->get_Subject(), "");
  EXPECT_FALSE(c->FoundMatch());
  EXPECT_EQ(c->get_State().Bits(), 0);
  ReleaseRegEx(c);
  TPerlRegEx* none = nullptr;
  ReleaseRegEx(none);
  EXPECT_EQ(RegExCacheCount(), 2);
}

TEST_F(RegExCacheTest, EvictsTheLeastRecentlyReturnedAfter64) {
  // The 65th return exceeds the limit of 64 idle expressions, which pushes out p0, the first one
  // returned.
  for (int i = 0; i < 65; ++i) {
    TPerlRegEx* r = AcquireRegEx("p" + std::to_string(i), false);
    ReleaseRegEx(r);
  }
  EXPECT_EQ(RegExCacheCount(), 64);
  EXPECT_FALSE(IsRegExCached("p0"));
  EXPECT_TRUE(IsRegExCached("p1"));
  EXPECT_TRUE(IsRegExCached("p64"));
  // Borrowing p1 and returning it makes p2 the oldest.
  TPerlRegEx* r = AcquireRegEx("p1", false);
  ReleaseRegEx(r);
  // "q" is not cached, so borrowing it leaves 64 idle; its return makes 65 and drops p2, while p1
  // survives because it was returned more recently.
  r = AcquireRegEx("q", false);
  ReleaseRegEx(r);
  EXPECT_TRUE(IsRegExCached("p1"));
  EXPECT_FALSE(IsRegExCached("p2"));
}

TEST_F(RegExCacheTest, ChangedPatternIsCachedUnderItsNewKey) {
  TPerlRegEx* r = AcquireRegEx("old", false);
  // The key is the pattern held at return, not the one asked for. Changing it also drops the
  // compiled form, yet the next borrower must still receive a compiled expression.
  r->set_RegEx("new");
  ReleaseRegEx(r);
  EXPECT_FALSE(IsRegExCached("old"));
  EXPECT_TRUE(IsRegExCached("new"));
  TPerlRegEx* again = AcquireRegEx("new", false);
  EXPECT_TRUE(again->Compiled());
  again->set_Subject("a new day");
  EXPECT_TRUE(again->Match());
  ReleaseRegEx(again);
}

TEST_F(RegExCacheTest, ErrorsPassThroughAndTheExpressionGoesBack) {
  try {
    RegExIsMatch("(a", "a");
    FAIL();
  } catch (const ERegularExpressionError& e) {
    EXPECT_EQ(e.Message(), "Error in regular expression at offset 2: missing closing parenthesis");
  }
  // An expression whose pattern failed to compile is not kept.
  EXPECT_EQ(RegExCacheCount(), 0);
  // Invalid UTF-8 in the subject is a matching error, not undefined behaviour.
  EXPECT_THROW(RegExIsMatch("a", std::string("\xC3(a")), ERegularExpressionError);
  // Here the pattern itself compiled and only the match failed, so the expression is back in the
  // cache despite the exception.
  EXPECT_TRUE(IsRegExCached("a"));
}

TEST_F(RegExCacheTest, CatastrophicBacktrackingHitsTheMatchLimit) {
  // Each "a" can be taken by either alternative, and the "!" stops "$" from matching, so 40
  // letters give about 2^40 paths, far beyond the limit of 5,000,000.
  const std::string subject = std::string(40, 'a') + "!";
  // Matching with and without JIT must report the same error code and text.
  for (bool study : {false, true}) {
    try {
      RegExIsMatch("(a|a)+$", subject, study);
      FAIL() << "study " << study;
    } catch (const ERegularExpressionError& e) {
      EXPECT_EQ(e.ErrorCode(), -47);
      EXPECT_EQ(e.Message(), "Error matching the regex: match limit exceeded");
    }
  }
}

TEST(RegEx, OneCallRoutines) {
  const std::string s = "cat bat\nrat";
  EXPECT_TRUE(RegExIsMatch("^rat$", s));  // multiline
  EXPECT_FALSE(RegExIsMatch("dog", s));
  EXPECT_EQ(RegExCountMatches("[cbr]at", s), 3);
  // The three matches lie at offsets 0, 1 and 2, the last one at the end of the subject.
  EXPECT_EQ(RegExCountMatches("x*", "ab"), 3);               // empty matches advance one character
  EXPECT_EQ(RegExCountMatches(".", "\xC3\xA4\xC3\xB6"), 2);  // UTF-8 characters
  EXPECT_EQ(RegExCountMatches("z", s), 0);

  // The pattern has groups 1 and 2 and matches three times (0 to 2). An index outside either
  // range, negative ones included, gives an empty text instead of an error.
  struct Case {
    int32_t Group, Match;
    const char* Expected;
  } groups[] = {{0, 0, "cat"}, {1, 1, "b"}, {2, 2, "at"}, {1, 3, ""},
                {3, 0, ""},    {-1, 0, ""}, {1, -1, ""}};
  for (const Case& c : groups)
    EXPECT_EQ(RegExGetGroup("([cbr])(at)", s, c.Group, c.Match), c.Expected)
        << c.Group << "/" << c.Match;
  EXPECT_EQ(RegExGetMatch("[cbr]at", s, 2), "rat");
  EXPECT_EQ(RegExGetMatch("[cbr]at", s, 3), "");
  EXPECT_EQ(RegExGetNamedGroup("(?<first>\\w)(?<rest>\\w+)", s, "rest", 1), "at");
  EXPECT_EQ(RegExGetNamedGroup("(?<first>\\w)(?<rest>\\w+)", s, "nope", 0), "");
  EXPECT_EQ(RegExGetNamedGroup("(?<first>\\w)(?<rest>\\w+)", s, "first", 5), "");
  // An optional group that did not take part gives an empty text.
  EXPECT_EQ(RegExGetGroup("a(x)?b", "ab", 1, 0), "");
}

TEST(RegEx, Replacement) {
  // Match 2 is past the two matches of "a@b c@d", so the subject comes back unchanged. "x*" on
  // "ab" inserts before each letter and at the end. In "b ab" group 1 is unset for the first match
  // and set for the second, hence "no yes".
  struct Case {
    const char *Pattern, *Subject, *Replacement;
    int32_t Match;  // -1: replace all
    bool Extended;
    const char* Expected;
  } cases[] = {
      {"(\\w+)@(\\w+)", "a@b c@d", "$2@$1", -1, false, "b@a d@c"},
      {"(\\w+)@(\\w+)", "a@b c@d", "$2@$1", 1, false, "a@b d@c"},
      {"(\\w+)@(\\w+)", "a@b c@d", "$2@$1", 2, false, "a@b c@d"},
      {"(?<u>\\w)", "ab", "${u}.", -1, false, "a.b."},
      {"x", "abc", "y", -1, false, "abc"},
      {"a(z)?", "a", "[$1|$9]", -1, false, "[|]"},  // unset and unknown groups are empty
      {"x*", "ab", "-", -1, false, "-a-b-"},
      {"(\\w+)", "hello world", "\\u$1", -1, true, "Hello World"},
      {"(\\w+)", "hi", "\\u$1", -1, false, "\\uhi"},
      {"(a)?b", "b ab", "${1:+yes:no}", -1, true, "no yes"},
      {"b", "abc", "$$", 0, false, "a$c"},
  };
  for (const Case& c : cases) {
    const std::string got =
        c.Match < 0 ? RegExReplaceAllMatches(c.Pattern, c.Subject, c.Replacement, c.Extended)
                    : RegExReplaceMatch(c.Pattern, c.Subject, c.Replacement, c.Match, c.Extended);
    EXPECT_EQ(got, c.Expected) << c.Pattern << " / " << c.Subject << " / " << c.Replacement;
  }
  // An unterminated "${" raises an error; it is not copied through as text.
  EXPECT_THROW(RegExReplaceAllMatches("a", "a", "${", false), ERegularExpressionError);
}

TEST(RegEx, ReplaceContinuesAfterTheInsertedText) {
  TRegExLease r("a", false);
  r->set_Subject("aXa");
  r->set_Replacement("aa");
  ASSERT_TRUE(r->Match());
  EXPECT_EQ(r->Replace(), "aa");
  // The subject is now "aaXa" and the search resumes at offset 2, so it finds the last "a" at 3
  // and not the inserted one at 1. Resuming inside the inserted text would never end here.
  ASSERT_TRUE(r->MatchAgain());
  EXPECT_EQ(r->MatchedOffset(), 3u);
  r->Replace();
  EXPECT_EQ(r->get_Subject(), "aaXaa");
  EXPECT_FALSE(r->MatchAgain());
}

TEST(RegEx, BuiltInPatterns) {
  const std::string text = "Write to John.Doe@Example.COM or ops@mail.example.org today";
  EXPECT_EQ(RegExGetEmail(text, 0), "John.Doe@Example.COM");
  EXPECT_EQ(RegExGetEmail(text, 1), "ops@mail.example.org");
  EXPECT_EQ(RegExGetEmail(text, 2), "");
  // The scheme and a leading "www2." are taken by optional groups before the host group, and the
  // port and path by later ones. A text without a dotted name yields an empty host.
  struct Case {
    const char* Text;
    const char* Host;
  } domains[] = {
      {"ftps://www2.files.example.com:2121/pub/a.txt", "files.example.com"},
      {"see https://example.org/path?q=1", "example.org"},
      {"host.local", "host.local"},
      {"no domain here", ""},
  };
  for (const Case& c : domains) EXPECT_EQ(RegExGetDomain(c.Text, 0), c.Host) << c.Text;
}

TEST(RegEx, InterfacedExpressionReturnsToTheCache) {
  // An idle expression with the same pattern, left by another test, would make the check for "not
  // cached" below fail.
  FinalizeRegExCache();
  {
    Ref<IRegEx> r = CreateRegEx("(?<n>\\d+)", "a1b22c333", true);
    ASSERT_TRUE(r->Match());
    std::vector<std::string> found{r->MatchedText()};
    while (r->MatchAgain()) found.push_back(r->Groups(r->NamedGroup("n")));
    EXPECT_EQ(found, (std::vector<std::string>{"1", "22", "333"}));
    // An unknown name gives PCRE2's "no such substring" code, not an exception.
    EXPECT_EQ(r->NamedGroup("x"), -49);
    EXPECT_EQ(r->Subject(), "a1b22c333");
    EXPECT_EQ(r->RegEx(), "(?<n>\\d+)");
    // While the holder is alive its expression is on loan, so the cache does not list it; leaving
    // the block releases the reference and returns it.
    EXPECT_FALSE(IsRegExCached("(?<n>\\d+)"));
  }
  EXPECT_TRUE(IsRegExCached("(?<n>\\d+)"));
  FinalizeRegExCache();
}

TEST(RegEx, StateOptions) {
  TPerlRegEx r;
  r.set_RegEx("^a");
  // This replaces the whole option set, so multiline and UTF are not in effect for this object.
  r.set_Options({preCaseLess});
  r.set_Subject("Ab");
  EXPECT_TRUE(r.Match());
  // The state applies when matching, so the compiled form is kept; "^" no longer matches at the
  // start of the subject.
  r.set_State({preNotBOL});
  EXPECT_FALSE(r.Match());
  r.set_State({});
  r.set_RegEx("x*");
  r.set_State({preNotEmpty});
  // "Ab" has no "x", so "x*" could match only empty text, which this state forbids.
  EXPECT_FALSE(r.Match());
  EXPECT_EQ(r.Groups(0), "");
  EXPECT_FALSE(r.MatchAgain());
}

TEST(PerlRegEx, GroupSpanGivesWhereGroupsLie) {
  TPerlRegEx r;
  // The pattern has two alternatives, so "none" exists as a group but stays unset when the first
  // one matches.
  r.set_RegEx("^(inet|wnet)://(?<host>[^:/]+)(:\\w+)?/(?<rest>.*)|(?<none>x)");
  r.set_Subject("wnet://srv:3050/data/x.fdb");
  ASSERT_TRUE(r.Match());
  const struct {
    const char* Group;
    bool Set;
    size_t Offset, Length;
  } cases[] = {{"host", true, 7, 3}, {"rest", true, 16, 10}, {"none", false, 0, 0}};
  for (const auto& c : cases) {
    size_t offset = 99, length = 99;
    EXPECT_EQ(r.GroupSpan(r.NamedGroup(c.Group), offset, length), c.Set) << c.Group;
    if (!c.Set) continue;
    EXPECT_EQ(offset, c.Offset) << c.Group;
    EXPECT_EQ(length, c.Length) << c.Group;
    EXPECT_EQ(r.get_Subject().substr(offset, length), r.Groups(r.NamedGroup(c.Group))) << c.Group;
  }
  size_t offset = 0, length = 0;
  EXPECT_TRUE(r.GroupSpan(0, offset, length));
  EXPECT_EQ(length, r.get_Subject().size());
  EXPECT_FALSE(r.GroupSpan(-1, offset, length));
  EXPECT_FALSE(r.GroupSpan(99, offset, length));
  // After a failed match even group 0 has no span, although it had one for the previous subject.
  r.set_Subject("nothing");
  EXPECT_FALSE(r.Match());
  EXPECT_FALSE(r.GroupSpan(0, offset, length));
}

}  // namespace
}  // namespace qz
