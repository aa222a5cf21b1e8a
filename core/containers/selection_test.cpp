/*
 * Checks both selection functions against known answers and a sorted copy, and the bin count
 * against fixed values. Selection results go through ExpectSelected where the arrangement matters
 * too, since callers may rely on the partitioned array as well as on the returned value. Random
 * data comes from a fixed seed, so a failure can be repeated.
 */
#include "core/containers/selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/errors/exceptions.h"

namespace qz {
namespace {

// Neither side of k has to be sorted, only bounded by v[k]; the comparisons admit equality because
// duplicates of the selected value may lie on both sides.
void ExpectSelected(const std::vector<double>& v, int64_t lo, int64_t hi, int64_t k, double result,
                    double expected) {
  EXPECT_EQ(result, expected);
  EXPECT_EQ(v[k], expected);
  for (int64_t i = lo; i < k; ++i) EXPECT_LE(v[i], v[k]);
  for (int64_t i = k + 1; i <= hi; ++i) EXPECT_GE(v[i], v[k]);
}

TEST(QuickSelectTest, SmallExampleAndBounds) {
  std::vector<double> v{5, 1, 4, 2, 3};
  ExpectSelected(v, 0, 4, 2, QuickSelect(v.data(), 0, 4, 2), 3);
  std::vector<double> one{9, 7, 8};
  // A range of one element is answered without any exchange, so the neighbours 9 and 8 must stay
  // in place.
  EXPECT_EQ(QuickSelect(one.data(), 1, 1, 1), 7);
  EXPECT_EQ(one, (std::vector<double>{9, 7, 8}));
  try {
    QuickSelect(one.data(), 2, 1, 1);
    FAIL();
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(),
                 "The left bound 2 has been set higher than the right one 1 in QuickSelect "
                 "function");
  }
  try {
    QuickSelectAdaptive(one.data(), 0, 2, 3, nullptr, ssAdaptive);
    FAIL();
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), "Index value 3 of \"k\" parameter is out of [0; 2] range");
  }
}

TEST(QuickSelectTest, EqualValuesTerminate) {
  std::vector<double> v(100000, 4.0);
  // Guards the handling of values equal to the pivot: if each pass removed just one of them,
  // reaching k would take some 77,777 passes over a long range.
  EXPECT_EQ(QuickSelect(v.data(), 0, 99999, 77777), 4.0);
  for (uint8_t s = 0; s <= 7; ++s)
    EXPECT_EQ(QuickSelectAdaptive(v.data(), 0, 99999, 12345, nullptr, s), 4.0);
}

// Every strategy on ranges small and large, with duplicates, against a sorted copy; the
// companion keeps following its value.
TEST(QuickSelectTest, EveryStrategyAgreesWithSortingAndCarriesTheCompanion) {
  std::mt19937_64 rng(11);
  // The sizes reach different pivot paths: 1 needs no pivot, 2 and 7 are too short for a sampling
  // window, and 40000 gives samples of 66 or 88 elements that are themselves partitioned.
  for (int64_t n : {1, 2, 7, 30, 250, 3000, 40000}) {
    for (uint8_t strategy = 0; strategy <= 7; ++strategy) {
      // Two extra elements on each side of [lo, hi] reveal exchanges that stray outside the range.
      std::vector<double> v(n + 4);
      for (auto& x : v) x = static_cast<double>(rng() % (n / 2 + 3));
      const std::vector<double> orig = v;
      std::vector<int64_t> comp(v.size());
      // Starting from the identity, comp[i] names the original index of the value now at i.
      std::iota(comp.begin(), comp.end(), 0);
      const int64_t lo = 2;
      const int64_t hi = lo + n - 1;
      const int64_t k = lo + static_cast<int64_t>(rng() % n);
      std::vector<double> sorted(orig.begin() + lo, orig.begin() + hi + 1);
      std::sort(sorted.begin(), sorted.end());
      const double r = QuickSelectAdaptive(v.data(), lo, hi, k, comp.data(), strategy);
      SCOPED_TRACE("n=" + std::to_string(n) + " strategy=" + std::to_string(strategy));
      ExpectSelected(v, lo, hi, k, r, sorted[k - lo]);
      for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], orig[comp[i]]);
      EXPECT_EQ(v[0], orig[0]);  // outside the range nothing moves
      EXPECT_EQ(v.back(), orig.back());

      // Starts again from orig because the adaptive call has already rearranged v.
      std::vector<double> plain = orig;
      ExpectSelected(plain, lo, hi, k, QuickSelect(plain.data(), lo, hi, k), sorted[k - lo]);
    }
  }
}

TEST(SturgesBinCountTest, Values) {
  EXPECT_EQ(SturgesBinCount(-5), 1);
  EXPECT_EQ(SturgesBinCount(0), 1);
  EXPECT_EQ(SturgesBinCount(1), 1);
  // 3.2 * 3 + 1 = 10.6, rounded up.
  EXPECT_EQ(SturgesBinCount(1000), 11);
  EXPECT_EQ(SturgesBinCount(100), 7);  // 7.4
}

}  // namespace
}  // namespace qz
