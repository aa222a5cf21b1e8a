// The exact lookup of text keys against the comparison it stands for: random keys and probes
// (mixed case, control and high bytes, prefixes of one another) give the pair that a scan by
// the table's text comparison finds, with and without regard to case and locale.
#include "nodes/transform/replace/replace_lookup.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/text/collation.h"

namespace qz {
namespace {

std::string RandomText(std::mt19937& gen) {
  static const char alphabet[] = "aAbBzZ09_ \x01\x7f";
  std::uniform_int_distribution<int> length(0, 5), pick(0, sizeof alphabet - 1);
  std::string s;
  const int n = length(gen);
  for (int i = 0; i < n; ++i) {
    const int k = pick(gen);
    // The last pick: a byte of a two-byte UTF-8 character ("é", "É").
    s += k < static_cast<int>(sizeof alphabet - 1)
             ? std::string(1, alphabet[k])
             : std::string(gen() % 2 ? "\xc3\xa9" : "\xc3\x89");
  }
  return s;
}

TEST(ReplaceLookup, TextKeysAreFoundAsTheirComparisonFindsThem) {
  TQZLocaleSettings root;
  root.LocaleId = LocaleIdRoot;
  for (const TQZLocaleSettings* settings : {static_cast<const TQZLocaleSettings*>(nullptr),
                                            static_cast<const TQZLocaleSettings*>(&root)}) {
    for (bool caseSensitive : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "locale " << (settings != nullptr) << " case " << caseSensitive);
      std::mt19937 gen(20240315);
      for (int round = 0; round < 40; ++round) {
        TQZReplaceNativeArray array(dtString, caseSensitive, settings, true);
        std::vector<std::string> keys;
        for (int i = 0; i < 30; ++i) {
          keys.push_back(RandomText(gen));
          TQZReplaceCell cell;
          cell.SetString(keys.back());
          array.Add(cell, i, i);
        }
        array.SortUnique();
        auto equal = [&](const std::string& a, const std::string& b) {
          return (caseSensitive ? CompareStrings(a, b, settings) : CompareText(a, b, settings)) ==
                 0;
        };
        for (int probe = 0; probe < 60; ++probe) {
          const std::string text = probe % 2 ? keys[probe % keys.size()] : RandomText(gen);
          int64_t expected = -1;  // the first pair whose key compares equal
          for (size_t i = 0; i < keys.size() && expected < 0; ++i)
            if (equal(keys[i], text)) expected = static_cast<int64_t>(i);
          TQZReplaceCell key;
          key.SetString(text);
          const int64_t at = array.FindExact(key);
          EXPECT_EQ(at < 0 ? -1 : array.ValueAt(at), expected) << '"' << text << '"';
        }
      }
    }
  }
}

// Keys as long as several words, made of the bytes next to A-Z and a-z ("@", "[", "`", "{"),
// high bytes and the letters: each found again with its case swapped at every position (when
// case is ignored) and missed with any one byte changed.
TEST(ReplaceLookup, LongTextKeysFoldEveryByteAsTheComparisonDoes) {
  static const char alphabet[] = "@AZ[`az{\x7f\xc3\x80\xc1\xdaM0";
  std::mt19937 gen(20250101);
  std::uniform_int_distribution<int> pick(0, sizeof alphabet - 2);
  for (bool caseSensitive : {false, true}) {
    SCOPED_TRACE(caseSensitive ? "case" : "no case");
    TQZReplaceNativeArray array(dtString, caseSensitive, nullptr, true);
    std::vector<std::string> keys;
    for (int n = 0; n <= 24; ++n) {
      std::string s;
      for (int i = 0; i < n; ++i) s += alphabet[pick(gen)];
      keys.push_back(s);
      TQZReplaceCell cell;
      cell.SetString(s);
      array.Add(cell, n, n);
    }
    ASSERT_TRUE(array.SortUnique());
    auto find = [&](const std::string& text) {
      TQZReplaceCell key;
      key.SetString(text);
      const int64_t at = array.FindExact(key);
      return at < 0 ? int64_t{-1} : array.ValueAt(at);
    };
    for (int n = 0; n <= 24; ++n) {
      const std::string& key = keys[static_cast<size_t>(n)];
      EXPECT_EQ(find(key), n);
      for (size_t i = 0; i < key.size(); ++i) {
        std::string swapped = key, changed = key;
        const char c = key[i];
        swapped[i] = c >= 'a' && c <= 'z'   ? static_cast<char>(c - 32)
                     : c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32)
                                            : c;
        changed[i] = c == '0' ? '1' : '0';
        EXPECT_EQ(find(swapped), caseSensitive && swapped != key ? -1 : n) << n << ':' << i;
        EXPECT_EQ(find(changed), -1) << n << ':' << i;
      }
      // The bytes next to the letters are not letters: "@" is not "`", "[" is not "{".
      for (const char* next : {"@", "`", "[", "{"}) {
        const std::string longer = key + next;
        int64_t expected = -1;
        for (size_t k = 0; k < keys.size() && expected < 0; ++k)
          if ((caseSensitive ? CompareStrings(keys[k], longer, nullptr)
                             : CompareText(keys[k], longer, nullptr)) == 0)
            expected = static_cast<int64_t>(k);
        EXPECT_EQ(find(longer), expected) << n << next;
      }
    }
  }
}

}  // namespace
}  // namespace qz
