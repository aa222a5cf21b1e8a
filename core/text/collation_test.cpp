/*
 * Checks locale packing and names, comparisons under several locales, sort keys, the collator
 * caches and code page conversion against the ICU library in use. Caches and default collators
 * outlive a single test, so the in-process tests that count collators empty the caches first.
 * Tests that need another default locale or shut the modules down do so in a child process, which
 * reports through its exit code.
 */
#include "core/text/collation.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/base/modules.h"
#include "core/text/locale_format.h"

namespace qz {
namespace {

TEST(LocaleIdTest, PackingTable) {
  struct Case {
    const char* name;
    bool packable;
    TQZLocaleId id;
  };
  // Expected ids follow from five bits per character: "en" is 5 + 14 * 32 = 453. Being packable
  // and having an id are separate: "" and "e" pass the character check but pack to 0, since an id
  // needs two characters. Thirteen characters would take 65 bits.
  const Case cases[] = {
      {"root", true, 671218},
      {"", true, 0},
      {"e", true, 0},
      {"en", true, 5 | (14u << 5)},
      {"abcdefghijkl", true, PackLocaleName("ABCDEFGHIJKL")},
      {"abcdefghijklm", false, 0},  // 13 characters
      {"es_419", false, 0},         // digit
      {"en US", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsPackableLocaleName(c.name), c.packable);
    EXPECT_EQ(PackLocaleName(c.name), c.id);
  }
}

TEST(LocaleIdTest, CaseAndSeparatorsPackToOneIdThatUnpacksUpperWithUnderscore) {
  // Packing drops case and the kind of separator, so three spellings share one id and unpacking
  // can return just one form.
  const TQZLocaleId id = PackLocaleName("ru_RU");
  EXPECT_EQ(PackLocaleName("RU-ru"), id);
  EXPECT_EQ(PackLocaleName("ru-RU"), id);
  EXPECT_EQ(UnpackLocaleId(id), "RU_RU");
  EXPECT_EQ(UnpackLocaleId(LocaleIdRoot), "ROOT");
  EXPECT_EQ(UnpackLocaleId(0), "");
}

TEST(LocaleNameTest, NamesAndDisplayNames) {
  TQZLocaleSettings s;
  s.LocaleId = PackLocaleName("ru-ru");
  // The id keeps no case, so the capitals of "ru_RU" come from ICU's canonical form.
  EXPECT_EQ(GetLocaleName(&s), "ru_RU");
  EXPECT_EQ(GetLocaleDisplayName(&s), "Russian (Russia)");
  s.LocaleId = LocaleIdRoot;
  EXPECT_EQ(GetLocaleName(&s), "root");
  EXPECT_EQ(GetLocaleDisplayName(&s), "Invariant");
  s.LocaleId = LocaleIdUnspecified;
  EXPECT_EQ(GetLocaleName(&s), "");
  EXPECT_EQ(GetLocaleDisplayName(&s), "Unspecified");
  EXPECT_EQ(GetLocaleName(nullptr), "");
  EXPECT_EQ(GetLocaleDisplayName(nullptr), "Unspecified");

  EXPECT_EQ(GetLocaleNameDisplayName(""), "Unspecified");
  EXPECT_EQ(GetLocaleNameDisplayName("root"), "Invariant");
  EXPECT_EQ(GetLocaleNameDisplayName("en_US"), "English (United States)");
  EXPECT_EQ(LocaleBaseName("de_DE@collation=phonebook"), "de_DE");
}

TEST(CompareTest, CaseAndAccentUnderRussianAndEnglish) {
  for (const char* loc : {"ru_RU", "en_US"}) {
    SCOPED_TRACE(loc);
    const TQZLocaleId id = PackLocaleName(loc);
    TQZLocaleSettings s;
    s.LocaleId = id;
    // Case vanishes at secondary strength and counts at tertiary. Both scripts are tried under
    // both locales, so folding is shown to reach beyond ASCII and beyond the locale's own script.
    EXPECT_EQ(CompareText("Привет", "пРИВЕТ", &s), 0);
    EXPECT_NE(CompareStrings("Привет", "пРИВЕТ", &s), 0);
    EXPECT_EQ(CompareText("Apple", "aPPLE", &s), 0);
    EXPECT_NE(CompareStrings("Apple", "aPPLE", &s), 0);
    // Accents count for both strengths.
    EXPECT_NE(CompareText("resume", "résumé", &s), 0);
    EXPECT_NE(CompareStrings("resume", "résumé", &s), 0);
    EXPECT_LT(CompareStrings("apple", "Banana", &s), 0);  // collation, not bytes
    EXPECT_EQ(CompareStrings("same", "same", &s), 0);
  }
}

TEST(CompareTest, CollationOrderDiffersByLocale) {
  // Swedish sorts ä after z, German before.
  EXPECT_LT(CompareStringsById("ä", "z", PackLocaleName("de_DE")), 0);
  // The second call follows the first on the same thread, so this also fails if the remembered
  // German collator were used for the Swedish id.
  EXPECT_GT(CompareStringsById("ä", "z", PackLocaleName("sv_SE")), 0);
}

// The POSIX locale (the default one under the C locale) compares as the root collation: its
// own tailoring would put every capital before every small letter, case or no case.
TEST(CompareTest, ThePosixLocaleComparesAsRoot) {
  const TQZLocaleId posix = PackLocaleName("en_US_POSIX");
  EXPECT_EQ(CompareTextById("oslo", "OSLO", posix), 0);
  EXPECT_EQ(CompareTextById("Straße", "STRASSE", posix),
            CompareTextById("Straße", "STRASSE", LocaleIdRoot));
  // With capitals sorted first, "B" would come before "a" and this result would be positive.
  EXPECT_LT(CompareStringsById("a", "B", posix), 0);
  EXPECT_LT(CompareStringsById("b", "C", posix), 0);
  EXPECT_GT(CompareTextById("b", "A", posix), 0);
}

TEST(CompareTest, IdZeroIsBytewiseAndAsciiCaseOnly) {
  // 'a' is 97 and 'B' is 66, so bytes put "apple" after "Banana", the reverse of the collated
  // order.
  EXPECT_GT(CompareStringsById("apple", "Banana", LocaleIdNone), 0);
  EXPECT_LT(CompareStringsById("ab", "abc", LocaleIdNone), 0);
  EXPECT_EQ(CompareTextById("HeLLo", "hello", LocaleIdNone), 0);
  // П is D0 9F and п is D0 BF in UTF-8. Neither byte is an ASCII letter, so nothing folds and the
  // second byte differs.
  EXPECT_NE(CompareTextById("Привет", "привет", LocaleIdNone), 0);
  EXPECT_EQ(CompareText("ABC", "abc", nullptr), 0);
  EXPECT_NE(CompareStrings("ABC", "abc", nullptr), 0);
}

TEST(CompareTest, EmptyTextWithoutStorageComparesBytewise) {
  // Its data() is null, so the result has to come from the lengths without a call to memcmp.
  const std::string_view none;  // no storage at all
  EXPECT_EQ(CompareStringsById(none, none, LocaleIdNone), 0);
  EXPECT_LT(CompareStringsById(none, "a", LocaleIdNone), 0);
  EXPECT_GT(CompareStringsById("a", none, LocaleIdNone), 0);
}

TEST(CompareTest, UnspecifiedUsesTheStringManager) {
  EXPECT_EQ(CompareTextById("Привет", "привет", LocaleIdUnspecified), 0);
  EXPECT_NE(CompareStringsById("Привет", "привет", LocaleIdUnspecified), 0);
  EXPECT_EQ(DefaultCompareText("ABC", "abc"), 0);
}

TEST(CompareTest, NamesIcuDoesNotKnowCompareLikeUnspecified) {
  // Earlier tests in the process may have filled the caches; the counts below need them empty.
  FinalizeCollation();
  const char* unknown[] = {"XYZ", "QQ_ZZ", "ABC_DEF", "XX_RU"};
  const std::pair<const char*, const char*> pairs[] = {
      {"a", "B"}, {"\xC3\xB6", "z"}, {"Привет", "привет"}, {"abc", "abc"}, {"b", "A"}};
  for (const char* name : unknown) {
    const TQZLocaleId id = PackLocaleName(name);
    for (const auto& [a, b] : pairs) {
      // Under many default locales root would give the same answers here. The test with a Swedish
      // default is the one that tells the two apart.
      EXPECT_EQ(CompareStringsById(a, b, id), CompareStringsById(a, b, LocaleIdUnspecified))
          << name << " " << a << " " << b;
      EXPECT_EQ(CompareTextById(a, b, id), CompareTextById(a, b, LocaleIdUnspecified))
          << name << " " << a << " " << b;
    }
  }
  // ICU's stand-in root collator is not kept for them...
  EXPECT_EQ(CollatorCacheCount(false), 0);
  // The caches do hold nodes for the four names, but these have no collator and are not counted.
  EXPECT_EQ(CollatorCacheCount(true), 0);
  // ...while known names keep theirs, also those whose rules are root's own.
  for (const char* name : {"en_US", "de", "ru_RU", "fr_FR", "root", "sr_Latn_RS"})
    CompareStringsById("a", "b", PackLocaleName(name));
  // Six names give six collators, all in this cache because CompareStringsById respects case.
  EXPECT_EQ(CollatorCacheCount(false), 6);
}

TEST(CompareDeathTest, UnknownNamesFollowTheProcessDefaultCollation) {
  // This style starts the test program anew for the child, so it does not inherit default
  // collators built by earlier tests. They are built once, at first use, so uloc_setDefault has to
  // run before the first default comparison.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a child whose default locale is Swedish ("ö" after "z"; before it under root).
  EXPECT_EXIT(
      {
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault("sv_SE", &status);
        const bool swedish = DefaultCompareStrings("\xC3\xB6", "z") > 0;
        const bool unknownSwedish =
            CompareStringsById("\xC3\xB6", "z", PackLocaleName("QQ_ZZ")) > 0;
        const bool rootIsNot = CompareStringsById("\xC3\xB6", "z", PackLocaleName("root")) < 0;
        std::_Exit(swedish && unknownSwedish && rootIsNot ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CompareTest, BufferFormsAgreeWithStringForms) {
  const TQZLocaleId id = PackLocaleName("en_US");
  const std::u16string a = u"Apple", b = u"aPPLE";
  EXPECT_EQ(CollateTextUtf16(a.data(), 5, b.data(), 5, id), 0);
  EXPECT_NE(CollateUtf16(a.data(), 5, b.data(), 5, id), 0);
  EXPECT_EQ(CollateTextUtf8("Apple", 5, "aPPLE", 5, id), 0);
  EXPECT_EQ(CollateUtf8("Apple", 5, "aPPLE", 5, id), CompareStringsById("Apple", "aPPLE", id));
  EXPECT_EQ(CollateTextUtf16(a.data(), 5, b.data(), 5, LocaleIdNone), 0);
  EXPECT_NE(CollateUtf16(a.data(), 5, b.data(), 5, LocaleIdNone), 0);
}

// Keys order texts as the default comparisons do, and are equal exactly when the texts compare
// equal: texts that differ in bytes but collate equal (case, composed and decomposed accents,
// ignorable characters, ill-formed UTF-8) included.
TEST(CompareTest, DefaultCollationKeysAgreeWithTheComparisons) {
  // Fragments are joined at random, so combining marks follow different bases and broken sequences
  // turn up in mid-text. The NUL needs its explicit length, because a string made from the plain
  // literal would be empty.
  const std::vector<std::string> parts = {
      "a",
      "A",
      "b",
      "\xC3\xA9" /* é */,
      "e\xCC\x81" /* e + acute */,
      "E",
      "\xC3\x89",
      "\xC2\xAD" /* soft hyphen */,
      "\xD0\xB6" /* ж */,
      "\xD0\x96",
      "1",
      "_",
      " ",
      "\xFF",
      "\xE2\x82",
      "\xF0\x9F\x98\x80",
      "\xC0\xAF",
      std::string("\0", 1),
      "\x01",
      "\xED\xA0\x80" /* an encoded surrogate */,
      "\xF4\x90\x80\x80" /* past U+10FFFF */,
      "\xC3" /* a lead byte alone */,
      "\xEA\xB0\x80" /* a Hangul syllable */,
      "\xE1\x84\x80\xE1\x85\xA1" /* its conjoining jamo */,
      "\xCC\xA3" /* dot below */,
      "\xE2\x80\x8B" /* zero width space */,
      "\xEF\xAC\x81" /* fi ligature */,
  };
  std::vector<std::string> texts = {"", "Item0", "item0", "ITEM_1"};
  // The fixed seed gives the same texts on each run, so a failing pair can be reproduced.
  std::mt19937 rng(20261218);
  for (int i = 0; i < 400; ++i) {
    std::string t;
    // Now and then a long text, whose key is read in several parts.
    const int len = static_cast<int>(i % 8 == 0 ? 20 + rng() % 60 : rng() % 5);
    for (int k = 0; k < len; ++k) t += parts[rng() % parts.size()];
    texts.push_back(t);
  }
  // Both kinds of comparison are judged by sign, since std::string::compare promises no particular
  // magnitude.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (bool ignoreCase : {false, true}) {
    std::vector<std::string> keys;
    for (const std::string& t : texts) keys.push_back(DefaultCollationKey(t, ignoreCase));
    int equalPairs = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
      // Covers all ordered pairs, 404 * 404 per mode, so swapped arguments and a text against
      // itself are tested too.
      for (size_t j = 0; j < texts.size(); ++j) {
        const int byCompare = ignoreCase ? DefaultCompareText(texts[i], texts[j])
                                         : DefaultCompareStrings(texts[i], texts[j]);
        ASSERT_EQ(sign(keys[i].compare(keys[j])), sign(byCompare))
            << ignoreCase << " [" << texts[i] << "] [" << texts[j] << "]";
        // Without such pairs, equal keys would be tested on identical texts alone.
        if (byCompare == 0 && texts[i] != texts[j]) ++equalPairs;
      }
    }
    EXPECT_GT(equalPairs, 0) << ignoreCase;  // the table holds equal texts of other bytes
  }
}

TEST(CollatorCacheTest, ConcurrentFirstUseKeepsOneCollatorPerLocale) {
  // Starting empty makes the threads race to create the caches themselves as well as the first
  // nodes.
  FinalizeCollation();
  const TQZLocaleId id = PackLocaleName("fr_FR");
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([id] {
      // The two comparisons use different caches, fr_FR the case-ignoring one and it_IT the
      // case-respecting one, hence a count of 1 in each.
      for (int k = 0; k < 50; ++k) {
        EXPECT_EQ(CompareTextById("École", "école", id), 0);
        EXPECT_LT(CompareStringsById("a", "b", PackLocaleName("it_IT")), 0);
      }
    });
  // The threads must be finished before the caches are destroyed, since they use collators the
  // caches own.
  for (auto& t : threads) t.join();
  EXPECT_EQ(CollatorCacheCount(true), 1);
  EXPECT_EQ(CollatorCacheCount(false), 1);
  // A finalised cache is rebuilt on demand; remembered collators are not reused.
  FinalizeCollation();
  EXPECT_EQ(CollatorCacheCount(true), 0);
  EXPECT_EQ(CompareTextById("École", "école", id), 0);
  EXPECT_EQ(CollatorCacheCount(true), 1);
}

TEST(CollatorCacheDeathTest, FinalizeModulesReleasesCollatorsAndTheSharedDefault) {
  // The new process starts with empty caches, so its one comparison leaves a count of 1. The
  // settings record has two references, held and the shared default; FinalizeModules gives up the
  // latter, which leaves 1.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a child process: finalising the modules there leaves this process alone.
  EXPECT_EXIT(
      {
        EXPECT_EQ(CompareTextById("École", "école", PackLocaleName("fr_FR")), 0);
        TQZSharedLocaleSettingsRef held = GetSharedDefaultSettings();
        const bool before = CollatorCacheCount(true) == 1 && held->RefCount() == 2;
        FinalizeModules();
        const bool after = CollatorCacheCount(true) == 0 && held->RefCount() == 1;
        std::_Exit(before && after ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CodePageTest, RoundTripsAndUnknownPages) {
  const std::u16string text = u"Привет";
  char bytes[32];
  const int32_t n = CodePageFromUtf16(1251, bytes, sizeof bytes, text.data(), 6);
  // windows-1251 stores a Cyrillic letter in one byte, so 6 letters give 6 bytes; UTF-8 takes two
  // each, hence the 12 further down.
  ASSERT_EQ(n, 6);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xCF);  // П in windows-1251
  char16_t back[16];
  EXPECT_EQ(CodePageToUtf16(1251, back, 16, bytes, n), 6);
  EXPECT_EQ(std::u16string(back, 6), text);
  EXPECT_EQ(CodePageFromUtf16(65001, bytes, sizeof bytes, text.data(), 6), 12);
  // Page 1 becomes the converter name "cp1", which ICU cannot open, so conversion in both
  // directions and the size query give 0.
  EXPECT_EQ(CodePageFromUtf16(1, bytes, sizeof bytes, text.data(), 6), 0);
  EXPECT_EQ(CodePageToUtf16(1, back, 16, bytes, 2), 0);
  EXPECT_EQ(CodePageMaxCharSize(1252), 1);
  EXPECT_EQ(CodePageMaxCharSize(1), 0);
}

}  // namespace
}  // namespace qz
