/*
 * Checks the searches and sorts against hand-worked results, against the standard library and
 * against each other. The small cases pin down which duplicate a search reports, what position a
 * missing key gets and where the algorithms switch. The larger ones use generators with fixed
 * seeds, so a failure repeats with the same data. NaN inputs have tests of their own, because
 * comparisons with NaN are false and the outcome then depends on how each condition is written.
 */
#include "core/sorting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "core/lists.h"

namespace qz {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class T>
TArray<T> ArrayOf(std::initializer_list<T> v) {
  return TArray<T>(v);
}

// pos is the index of the hit when found is true, otherwise the place where key would be inserted.
struct SearchCase {
  std::vector<int64_t> data;
  int64_t key;
  bool found;
  int64_t pos;
};

TEST(Search, BinaryFormsOnTheDocumentedCases) {
  // The same rows are run as int64_t, double and uint8_t, so the data and keys must stay within 0
  // to 255. In the first row the ends 1 and 3 do not match, and the middle index (0 + 4) / 2 hits
  // the second of the three equal elements.
  const SearchCase cases[] = {
      {{1, 2, 2, 2, 3}, 2, true, 2},
      {{1, 2, 3}, 4, false, 3},
      {{1, 2, 3}, 0, false, 0},
      {{}, 5, false, 0},
      {{1, 3, 5, 7}, 4, false, 2},
      {{1, 3, 5, 7}, 7, true, 3},
      {{5}, 5, true, 0},
      {{5}, 6, false, 1},
  };
  for (const auto& c : cases) {
    // -99 is no possible result, so the first position check also shows that the search wrote its
    // output.
    int64_t pos = -99;
    EXPECT_EQ(BinarySearchInt64(c.data.data(), std::ssize(c.data), c.key, pos), c.found);
    EXPECT_EQ(pos, c.pos) << "key " << c.key;
    std::vector<double> d(c.data.begin(), c.data.end());
    EXPECT_EQ(BinarySearchDouble(d.data(), std::ssize(d), double(c.key), pos), c.found);
    EXPECT_EQ(pos, c.pos);
    std::vector<uint8_t> b(c.data.begin(), c.data.end());
    EXPECT_EQ(BinarySearchByte(b.data(), std::ssize(b), uint8_t(c.key), pos), c.found);
    EXPECT_EQ(pos, c.pos);
  }
}

TEST(Search, LinearShortcutOnTheLastElementAndDispatch) {
  int64_t pos = -1;
  // The key equals the last element, so the shortcut answers 2 although an equal element stands at
  // 1.
  EXPECT_TRUE(SearchInt64Array(ArrayOf<int64_t>({1, 2, 2}), 2, pos));
  EXPECT_EQ(pos, 2);
  EXPECT_FALSE(SearchInt64Array(ArrayOf<int64_t>({1, 2, 3}), 4, pos));
  EXPECT_EQ(pos, 3);
  EXPECT_FALSE(SearchInt32Array(ArrayOf<int32_t>({1, 2, 3}), 0, pos));
  EXPECT_EQ(pos, 0);
  EXPECT_FALSE(SearchDoubleArray(TArray<double>(), 1.0, pos));
  EXPECT_EQ(pos, 0);
  const int64_t buf[] = {1, 2, 2, 2, 3};
  EXPECT_TRUE(LinearSearchInt64(buf, 5, 2, pos));
  EXPECT_EQ(pos, 1);  // the linear form finds the first
  EXPECT_FALSE(LinearSearchInt64(buf, 5, 0, pos));
  EXPECT_EQ(pos, 0);

  // 21 elements with a run of equal keys: the binary form (middle hit) answers.
  TArray<int64_t> big(21);
  // Indexes 0 to 4 hold 0, 5 to 15 hold 7 and 16 to 20 hold 9. The first middle, (0 + 20) / 2 =
  // 10, is a hit in the run of sevens.
  for (int64_t i = 0; i < 21; ++i) big[i] = i < 5 ? 0 : (i < 16 ? 7 : 9);
  EXPECT_TRUE(SearchInt64Array(big, 7, pos));
  EXPECT_EQ(pos, 10);
  auto list = TQZBaseIntList<int64_t>::New();
  list->AddRange(std::span<const int64_t>(big.Span()));
  EXPECT_TRUE(SearchInt64List(list.get(), 7, pos));
  EXPECT_EQ(pos, 10);
  big.SetLength(20);  // 20 elements: the linear form finds the first
  EXPECT_TRUE(SearchInt64Array(big, 7, pos));
  EXPECT_EQ(pos, 5);
  EXPECT_FALSE(SearchInt64List(nullptr, 7, pos));
  EXPECT_EQ(pos, 0);
}

TEST(Search, NaNKeyIsNeverFoundAndCompareFormFollowsTheBinaryForm) {
  int64_t pos = -1;
  const double d[] = {1, 2, 3, 4};
  EXPECT_FALSE(BinarySearchDouble(d, 4, kNaN, pos));
  EXPECT_FALSE(SearchDoubleArray(ArrayOf<double>({1, 2, 3}), kNaN, pos));
  EXPECT_EQ(pos, 2);  // the linear scan stops before the last element

  int64_t values[] = {1, 2, 2, 2, 3};
  void* ptrs[5];
  for (int i = 0; i < 5; ++i) ptrs[i] = &values[i];
  auto cmp = [](const void* key, void* const* buf, int64_t i) -> int32_t {
    const int64_t k = *static_cast<const int64_t*>(key);
    const int64_t e = *static_cast<const int64_t*>(buf[i]);
    return k < e ? -1 : (k > e ? 1 : 0);
  };
  // The keys cover both ends, a run of duplicates and a miss on either side. The positions must
  // match as well, so the callback form has to take the same path as the plain one.
  for (int64_t key : {0, 1, 2, 3, 4}) {
    int64_t p1 = -1;
    int64_t p2 = -1;
    EXPECT_EQ(BinarySearchCompare(ptrs, 5, &key, cmp, p1), BinarySearchInt64(values, 5, key, p2));
    EXPECT_EQ(p1, p2) << key;
  }
}

// Records whether the sort ever exchanged two elements that are not neighbours.
struct ExchangeProbe {
  std::vector<int> v;
  bool farExchange = false;
  int compares = 0;
};

// The input is descending, so elements are far from their places. Insertion by index exchanges
// only neighbours, while the first partition step on 25 elements exchanges 0 with 24, which sets
// farExchange.
TEST(Sort, InsertionSortUpTo24QuicksortFrom25) {
  for (int n : {24, 25}) {
    ExchangeProbe probe;
    for (int i = n; i > 0; --i) probe.v.push_back(i);
    SortByIndex(
        &probe, n,
        [](void* c, int64_t i, int64_t j) -> int32_t {
          auto* p = static_cast<ExchangeProbe*>(c);
          return p->v[i] < p->v[j] ? -1 : (p->v[i] > p->v[j] ? 1 : 0);
        },
        [](void* c, int64_t i, int64_t j) {
          auto* p = static_cast<ExchangeProbe*>(c);
          if (std::llabs(i - j) != 1) p->farExchange = true;
          std::swap(p->v[i], p->v[j]);
        });
    EXPECT_TRUE(std::is_sorted(probe.v.begin(), probe.v.end()));
    EXPECT_EQ(probe.farExchange, n == 25) << n;
  }
}

TEST(Sort, TwoPointersCompareOnceAndSmallSortsAreStable) {
  // Static, so that the lambda can count without a capture and still convert to a plain function
  // pointer.
  static int calls = 0;
  int a = 2;
  int b = 1;
  void* two[] = {&a, &b};
  SortPointers(two, 2, [](const void* x, const void* y) -> int32_t {
    ++calls;
    return *static_cast<const int*>(x) - *static_cast<const int*>(y);
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(two[0], &b);

  // Pairs (key, id): insertion sort keeps equal keys in input order.
  std::pair<int, int> recs[] = {{2, 0}, {1, 1}, {2, 2}, {1, 3}, {0, 4}};
  void* p[5];
  for (int i = 0; i < 5; ++i) p[i] = &recs[i];
  SortPointers(p, 5, [](const void* x, const void* y) -> int32_t {
    return static_cast<const std::pair<int, int>*>(x)->first -
           static_cast<const std::pair<int, int>*>(y)->first;
  });
  std::vector<int> ids;
  for (void* e : p) ids.push_back(static_cast<std::pair<int, int>*>(e)->second);
  // By key the records are 0 (id 4), 1 (ids 1 and 3) and 2 (ids 0 and 2); within a key the ids
  // keep their input order.
  EXPECT_EQ(ids, (std::vector<int>{4, 1, 3, 0, 2}));
}

TEST(Sort, NaNStopsTheShiftingAndTheSortTerminates) {
  // Nothing moves: 3 > NaN and NaN > 1 are both false, and 1 > 2 is false too, so each element
  // stays where it is and the 3 remains in front.
  double small[] = {3, kNaN, 1, 2};
  SortDoubleBuffer(small, 4);
  EXPECT_EQ(small[0], 3);
  EXPECT_TRUE(std::isnan(small[1]));
  EXPECT_EQ(small[2], 1);
  EXPECT_EQ(small[3], 2);

  std::mt19937_64 rng(7);
  std::vector<double> v(5000);
  // About one value in ten is NaN. No sorted order can be expected then, so only the return of the
  // call and the number of NaNs are checked.
  for (auto& x : v) x = (rng() % 10 == 0) ? kNaN : double(rng() % 100);
  auto nans = [](const std::vector<double>& x) {
    return std::count_if(x.begin(), x.end(), [](double e) { return std::isnan(e); });
  };
  const auto before = nans(v);
  SortDoubleBuffer(v.data(), std::ssize(v));  // must return
  EXPECT_EQ(nans(v), before);
}

TEST(Sort, LargeArraysAscendAllEqualStaysUnchanged) {
  std::mt19937_64 rng(42);
  // The sizes reach each branch of QuickSortAll: nothing to do for 0 and 1, one compare for 2,
  // insertion for 3 and partition steps from 25 on.
  for (int64_t n : {0, 1, 2, 3, 25, 1000, 100000}) {
    std::vector<int64_t> a(n);
    for (auto& x : a) x = static_cast<int64_t>(rng() % 1000) - 500;
    auto expect = a;
    std::sort(expect.begin(), expect.end());
    SortInt64Buffer(a.data(), n);
    EXPECT_EQ(a, expect) << n;

    std::vector<double> d(n);
    for (auto& x : d) x = double(rng() % 100000) / 7.0;
    auto dExpect = d;
    std::sort(dExpect.begin(), dExpect.end());
    SortDoubleBuffer(d.data(), n);
    EXPECT_EQ(d, dExpect) << n;
  }
  // Equal elements stop both scans at every position, so this runs the splitting of a part without
  // any order in it.
  std::vector<int32_t> same(3000, 5);
  SortInt32Buffer(same.data(), std::ssize(same));
  EXPECT_TRUE(std::all_of(same.begin(), same.end(), [](int32_t x) { return x == 5; }));
  TArray<int32_t> arr{3, 1, 2};
  SortInt32(arr);
  EXPECT_EQ(arr[0], 1);
  EXPECT_EQ(arr[2], 3);
}

// Compares instead of subtracting, because the difference of two int64_t values may not fit the
// int32_t result.
int32_t CompareInts(const void* x, const void* y) {
  const int64_t a = *static_cast<const int64_t*>(x);
  const int64_t b = *static_cast<const int64_t*>(y);
  return a < b ? -1 : (a > b ? 1 : 0);
}

TEST(Sort, CompareFormsAgreeAcrossBuffersWriteArraysAndIndexes) {
  // Above 1024 elements the compare forms take the median of three.
  std::mt19937_64 rng(3);
  std::vector<int64_t> keys(5000);
  // 5000 keys from only 300 values give many ties. The expectations below compare pointers, not
  // keys, so the forms must also agree on the order of equal keys.
  for (auto& k : keys) k = static_cast<int64_t>(rng() % 300);
  std::vector<void*> buf;
  // The pointers lead into keys, which therefore must not be resized for the rest of the test.
  for (auto& k : keys) buf.push_back(&k);
  auto viaBuffer = buf;
  SortPointers(viaBuffer.data(), std::ssize(viaBuffer), CompareInts);
  auto viaMethod = buf;
  SortPointersMethod(viaMethod.data(), std::ssize(viaMethod), nullptr,
                     [](void*, const void* x, const void* y) { return CompareInts(x, y); });
  EXPECT_EQ(viaBuffer, viaMethod);  // same algorithm, same tie order

  auto list = TQZPointerList<void*>::New();
  list->AddRange(std::span<void* const>(buf));
  SortWriteArray(list.get(), list->get_Count(), CompareInts);
  std::vector<void*> viaList;
  for (int64_t i = 0; i < list->get_Count(); ++i) viaList.push_back(list->get_Items(i));
  EXPECT_EQ(viaList, viaBuffer);

  // Starts from the unsorted buf like the other forms; otherwise the order of ties could not be
  // compared.
  struct Ctx {
    std::vector<void*> v;
  } ctx{buf};
  SortByIndex(
      &ctx, std::ssize(ctx.v),
      [](void* c, int64_t i, int64_t j) {
        auto& v = static_cast<Ctx*>(c)->v;
        return CompareInts(v[i], v[j]);
      },
      [](void* c, int64_t i, int64_t j) {
        auto& v = static_cast<Ctx*>(c)->v;
        std::swap(v[i], v[j]);
      });
  EXPECT_EQ(ctx.v, viaBuffer);
  EXPECT_TRUE(std::is_sorted(viaBuffer.begin(), viaBuffer.end(),
                             [](void* a, void* b) { return CompareInts(a, b) < 0; }));
}

TEST(MergeSortIndex, StablePermutations) {
  TArray<int64_t> index;
  MergeSortIndexByInt32(ArrayOf<int32_t>({3, 1, 3, 1}), index);
  ASSERT_EQ(index.Length(), 4);
  EXPECT_EQ(std::vector<int64_t>(index.Span().begin(), index.Span().end()),
            (std::vector<int64_t>{1, 3, 0, 2}));
  const double none[] = {1.0};
  // index still has four entries from the call above, so a length of 0 shows that old results are
  // cleared.
  MergeSortIndexByFloat(none, -1, index);
  EXPECT_EQ(index.Length(), 0);
  MergeSortIndexByInt64(TArray<int64_t>(), index);
  EXPECT_EQ(index.Length(), 0);

  std::mt19937_64 rng(9);
  std::vector<double> d(777);
  // 50 possible values over 777 elements force ties. A stable sort has exactly one correct
  // permutation, so the results can be compared for equality with std::stable_sort.
  for (auto& x : d) x = double(rng() % 50);
  std::vector<int64_t> expect(d.size());
  std::iota(expect.begin(), expect.end(), 0);
  std::stable_sort(expect.begin(), expect.end(), [&](int64_t a, int64_t b) { return d[a] < d[b]; });
  MergeSortIndexByFloat(d.data(), std::ssize(d) - 1, index);
  EXPECT_EQ(std::vector<int64_t>(index.Span().begin(), index.Span().end()), expect);

  std::vector<int64_t> out(d.size());
  MergeSortIndexCompareBuffer(
      d.data(), std::ssize(d),
      [](void* c, int64_t i, int64_t j) -> int32_t {
        const double* v = static_cast<const double*>(c);
        return v[i] < v[j] ? -1 : (v[i] > v[j] ? 1 : 0);
      },
      out.data());
  EXPECT_EQ(out, expect);

  std::vector<void*> ptrs;
  for (auto& x : d) ptrs.push_back(&x);
  // out still holds the previous result and can be reused, since the merge first resets it to 0,
  // 1, 2 and so on.
  MergeSortIndexPointers(
      ptrs.data(), std::ssize(ptrs),
      [](const void* a, const void* b, void* const*) -> int32_t {
        const double x = *static_cast<const double*>(a);
        const double y = *static_cast<const double*>(b);
        return x < y ? -1 : (x > y ? 1 : 0);
      },
      out.data());
  EXPECT_EQ(out, expect);
}

TEST(MergeSortIndex, NaNNeverOvertakesTheLeftRun) {
  const double d[] = {kNaN, 1.0, 0.5, kNaN};
  TArray<int64_t> index;
  // After 0 and 2 are taken, 1 > NaN is false as well, so index 1 goes before index 3.
  MergeSortIndexByFloat(d, 3, index);
  // w=1: (NaN,1) stays, (0.5,NaN) stays; w=2: NaN vs 0.5 is false -> NaN first; 1 > 0.5.
  EXPECT_EQ(std::vector<int64_t>(index.Span().begin(), index.Span().end()),
            (std::vector<int64_t>{0, 2, 1, 3}));
}

}  // namespace
}  // namespace qz
