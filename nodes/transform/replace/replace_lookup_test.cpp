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

}  // namespace
}  // namespace qz
