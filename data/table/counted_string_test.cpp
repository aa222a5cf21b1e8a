#include "data/table/counted_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "data/table/string_cache.h"

#if defined(__SANITIZE_ADDRESS__)
#define TQZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TQZ_ASAN 1
#endif
#endif
#ifndef TQZ_ASAN
#define TQZ_ASAN 0
#endif
#if TQZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace qz {
namespace {

// The text of item i: lengths 1 to 40 and now and then one past the slab's own limit, so that
// the texts fill several blocks of every size and land at every offset.
std::string TextOf(size_t i) {
  if (i % 997 == 5)
    return std::string(TQZStringSlab::kMaxText + 1 + i % 3, static_cast<char>('a' + i % 26));
  std::string s = "t" + std::to_string(i);
  s.resize(1 + i * 7 % 40, static_cast<char>('A' + i % 26));
  return s;
}

// Texts made by a slab, each as a counted reference.
std::vector<TQZStringRef> MakeTexts(TQZStringSlab& slab, size_t count) {
  std::vector<TQZStringRef> texts;
  texts.reserve(count);
  for (size_t i = 0; i < count; ++i) texts.push_back(TQZStringRef::Adopt(slab.NewData(TextOf(i))));
  return texts;
}

void ExpectTexts(const std::vector<TQZStringRef>& texts) {
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string expected = TextOf(i);
    ASSERT_EQ(texts[i].Length(), static_cast<int64_t>(expected.size())) << i;
    ASSERT_EQ(texts[i].View(), expected) << i;
    ASSERT_TRUE(TQZStringRef::TextIs(texts[i].Data(), expected)) << i;
    ASSERT_EQ(reinterpret_cast<uintptr_t>(texts[i].Data()) % 16, 0u) << i;
  }
}

constexpr size_t kMany = 100000;  // about 4 MiB of texts: every block size

TEST(StringSlab, TextsHoldTheirBytesLengthAndOneCount) {
  TQZStringSlab slab;
  EXPECT_EQ(slab.NewData(std::string_view()), nullptr);
  std::vector<TQZStringRef> texts = MakeTexts(slab, kMany);
  ExpectTexts(texts);
  for (const TQZStringRef& t : texts) ASSERT_EQ(t.RefCount(), 1);
  // Texts of the slab's sizes share blocks: far fewer bytes obtained than a block each.
  EXPECT_GE(slab.BlockBytes(), static_cast<int64_t>(TQZStringSlab::kFirstBlock));
  EXPECT_LT(slab.BlockBytes(), static_cast<int64_t>(kMany * 64));
  // A long text is a block of its own: no slab bytes for it.
  const int64_t before = slab.BlockBytes();
  TQZStringRef longText =
      TQZStringRef::Adopt(slab.NewData(std::string(TQZStringSlab::kMaxText * 2, 'x')));
  EXPECT_EQ(slab.BlockBytes(), before);
  EXPECT_EQ(longText.Length(), static_cast<int64_t>(TQZStringSlab::kMaxText * 2));
}

// Texts outlive their slab and are released in any order: in order, in reverse, shuffled,
// each while copies of it live on; under the address sanitizer a block freed too early or
// never is an error.
TEST(StringSlab, TextsOutliveTheSlabAndAreReleasedInAnyOrder) {
  enum Order { kForward, kBackward, kShuffled, kBeforeClose };
  for (const Order order : {kForward, kBackward, kShuffled, kBeforeClose}) {
    SCOPED_TRACE(static_cast<int>(order));
    auto slab = std::make_unique<TQZStringSlab>();
    std::vector<TQZStringRef> texts = MakeTexts(*slab, kMany);
    // Every third text also kept by a copy, released after all the others.
    std::vector<TQZStringRef> kept;
    for (size_t i = 0; i < texts.size(); i += 3) kept.push_back(texts[i]);
    if (order != kBeforeClose) slab.reset();
    std::vector<size_t> at(texts.size());
    for (size_t i = 0; i < at.size(); ++i) at[i] = i;
    if (order == kBackward) std::reverse(at.begin(), at.end());
    if (order == kShuffled) std::shuffle(at.begin(), at.end(), std::mt19937(7));
    for (size_t i : at) texts[i] = TQZStringRef();
    // The slab still open: its block being filled keeps its place for the next texts.
    if (slab) {
      std::vector<TQZStringRef> more = MakeTexts(*slab, 1000);
      ExpectTexts(more);
      slab.reset();
      ExpectTexts(more);
    }
    for (size_t k = 0; k < kept.size(); ++k) ASSERT_EQ(kept[k].View(), TextOf(k * 3)) << k;
    kept.clear();
  }
}

// A slab's block, once its texts and the slab are gone, makes the next slab's first block (the
// storage blocks kept warm).
TEST(StringSlab, TheBlockOfASlabGoneServesTheNextSlab) {
  const char* first = nullptr;
  {
    TQZStringSlab slab;
    const TQZStringRef text = TQZStringRef::Adopt(slab.NewData("north"));
    first = text.Data();
  }
  TQZStringSlab slab;
  const TQZStringRef text = TQZStringRef::Adopt(slab.NewData("south"));
  EXPECT_EQ(text.Data(), first);
  EXPECT_EQ(text.View(), "south");
}

// Under the address sanitizer a released slab text's bytes are poisoned, its neighbours' not.
TEST(StringSlab, AReleasedTextIsPoisonedItsNeighboursAreNot) {
#if !TQZ_ASAN
  GTEST_SKIP() << "without the address sanitizer";
#else
  TQZStringSlab slab;
  std::vector<TQZStringRef> texts = MakeTexts(slab, 3);
  const char* gone = texts[1].Data();
  const char* before = texts[0].Data();
  const char* after = texts[2].Data();
  EXPECT_FALSE(__asan_address_is_poisoned(gone));
  texts[1] = TQZStringRef();
  EXPECT_TRUE(__asan_address_is_poisoned(gone));
  EXPECT_TRUE(__asan_address_is_poisoned(gone - 16));  // its header
  EXPECT_FALSE(__asan_address_is_poisoned(before));
  EXPECT_FALSE(__asan_address_is_poisoned(after));
  EXPECT_FALSE(__asan_address_is_poisoned(after - 16));
  EXPECT_EQ(texts[0].View(), TextOf(0));
  EXPECT_EQ(texts[2].View(), TextOf(2));
#endif
}

// Texts made on one thread and shared, released on several at once.
TEST(StringSlab, TextsReleasedOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  std::vector<TQZStringRef> texts;
  {
    TQZStringSlab slab;
    texts = MakeTexts(slab, kMany);
  }
  std::vector<std::vector<TQZStringRef>> copies(kThreads);
  for (auto& c : copies) c = texts;
  texts.clear();
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([&, k] {
      // Each thread reads its copies and lets go of them in an order of its own.
      ExpectTexts(copies[k]);
      std::vector<size_t> at(copies[k].size());
      for (size_t i = 0; i < at.size(); ++i) at[i] = i;
      std::shuffle(at.begin(), at.end(), std::mt19937(k));
      for (size_t i : at) copies[k][i] = TQZStringRef();
    });
  for (auto& t : threads) t.join();
}

// A string cache's entry may be a slab's text: it lives on in the cache after the slab and
// every other reference are gone, and the cache knows its own entry again.
TEST(StringSlab, TextKeptByAStringCache) {
  TQZStringCache cache(1024, 4, 0.7, false);
  TQZStringRef interned;
  {
    TQZStringSlab slab;
    std::vector<TQZStringRef> texts = MakeTexts(slab, 5000);
    interned = cache.Intern(texts[17]);
    EXPECT_EQ(interned.Data(), texts[17].Data());
  }
  EXPECT_EQ(interned.View(), TextOf(17));
  EXPECT_TRUE(cache.HoldsExact(interned.Data()));
  EXPECT_EQ(cache.Intern(TextOf(17)).Data(), interned.Data());
  interned = TQZStringRef();
}

}  // namespace
}  // namespace qz
