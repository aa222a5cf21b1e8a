/*
 * Checks the searches and in-place sorts over value arrays, pointer buffers, lists and index
 * callbacks, and the index-producing merge sorts. Expected results come from hand-written cases,
 * from the standard sorts, and, where the order of equal elements matters, from a plain quicksort
 * written out here that the compare forms must match pointer for pointer. Random inputs use fixed
 * seeds, so a failing case repeats with the same data. The depth tests run sorts on a thread with
 * a small stack, over inputs built to force lopsided partitions.
 */
#include "core/containers/sorting.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "core/containers/lists.h"
#include "core/testing/sort_inputs.h"

namespace qz {
namespace {

// Every <, > and == against this value is false, so code that decides by such comparisons sees it
// as neither smaller nor larger than anything.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class T>
TArray<T> ArrayOf(std::initializer_list<T> v) {
  return TArray<T>(v);
}

// One search with its expected outcome. On a hit, pos is the index of the element found; on a miss
// it is the index where key would have to be inserted to keep the data ascending, so it may equal
// the length, as for key 6 in {5}, which gives 1.
struct SearchCase {
  std::vector<int64_t> data;
  int64_t key;
  bool found;
  int64_t pos;
};

TEST(Search, BinaryFormsOnTheDocumentedCases) {
  // Duplicates show which match is reported: in {1, 2, 2, 2, 3} the first probe is (0 + 4) / 2 = 2
  // and already hits, so the result is 2 and not the first match at 1.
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
    // No case expects -99, so the first search has to write pos even when it reports a miss.
    int64_t pos = -99;
    EXPECT_EQ(BinarySearchInt64(c.data.data(), std::ssize(c.data), c.key, pos), c.found);
    EXPECT_EQ(pos, c.pos) << "key " << c.key;
    std::vector<double> d(c.data.begin(), c.data.end());
    EXPECT_EQ(BinarySearchDouble(d.data(), std::ssize(d), double(c.key), pos), c.found);
    EXPECT_EQ(pos, c.pos);
    // Keys and data all lie within 0 to 255, so narrowing to bytes keeps their values and order,
    // and the same expected positions apply.
    std::vector<uint8_t> b(c.data.begin(), c.data.end());
    EXPECT_EQ(BinarySearchByte(b.data(), std::ssize(b), uint8_t(c.key), pos), c.found);
    EXPECT_EQ(pos, c.pos);
  }
}

TEST(Search, LinearShortcutOnTheLastElementAndDispatch) {
  int64_t pos = -1;
  // Index 2 shows that the last element is compared before any scan: a scan from the front or a
  // middle probe would both report index 1.
  EXPECT_TRUE(SearchInt64Array(ArrayOf<int64_t>({1, 2, 2}), 2, pos));
  EXPECT_EQ(pos, 2);
  // A key above the last element is a miss at the length, here 3.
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
  // Positions 0 to 4 hold 0, 5 to 15 hold 7 and 16 to 20 hold 9. The middle of 0 to 20 is 10,
  // inside the run of sevens, while a scan from the front would stop at 5, so the position tells
  // which form ran.
  for (int64_t i = 0; i < 21; ++i) big[i] = i < 5 ? 0 : (i < 16 ? 7 : 9);
  EXPECT_TRUE(SearchInt64Array(big, 7, pos));
  EXPECT_EQ(pos, 10);
  // The list form must pick the same strategy as the array form for the same 21 values.
  auto list = TQZBaseIntList<int64_t>::New();
  list->AddRange(std::span<const int64_t>(big.Span()));
  EXPECT_TRUE(SearchInt64List(list.get(), 7, pos));
  EXPECT_EQ(pos, 10);
  // The last element is still 9 after the cut, so the last-element check does not answer for key 7
  // and the scan has to.
  big.SetLength(20);  // 20 elements: the linear form finds the first
  EXPECT_TRUE(SearchInt64Array(big, 7, pos));
  EXPECT_EQ(pos, 5);
  // A null list counts as empty: a miss, with pos set to 0.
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
  // The compare form searches pointers, so the comparator dereferences both the key and the slot.
  // ptrs points into values, which has to stay in place during the searches.
  void* ptrs[5];
  for (int i = 0; i < 5; ++i) ptrs[i] = &values[i];
  auto cmp = [](const void* key, void* const* buf, int64_t i) -> int32_t {
    const int64_t k = *static_cast<const int64_t*>(key);
    const int64_t e = *static_cast<const int64_t*>(buf[i]);
    return k < e ? -1 : (k > e ? 1 : 0);
  };
  // Keys 0 and 4 fall outside the data and 2 hits a run, so equal positions show that both forms
  // probe alike, not merely that both find something.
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

TEST(Sort, InsertionSortUpTo24QuicksortFrom25) {
  // 24 is the largest count handled by insertion sort and 25 the smallest handled by quicksort.
  // Descending input forces an exchange for every pair in the first case and a swap of both ends,
  // 0 and 24, in the second.
  for (int n : {24, 25}) {
    ExchangeProbe probe;
    for (int i = n; i > 0; --i) probe.v.push_back(i);
    SortByIndex(
        &probe, n,
        [](void* c, int64_t i, int64_t j) -> int32_t {
          // The sort sees only indexes; the data reaches both callbacks through the context
          // pointer.
          auto* p = static_cast<ExchangeProbe*>(c);
          return p->v[i] < p->v[j] ? -1 : (p->v[i] > p->v[j] ? 1 : 0);
        },
        [](void* c, int64_t i, int64_t j) {
          auto* p = static_cast<ExchangeProbe*>(c);
          if (std::llabs(i - j) != 1) p->farExchange = true;
          std::swap(p->v[i], p->v[j]);
        });
    EXPECT_TRUE(std::is_sorted(probe.v.begin(), probe.v.end()));
    // With nothing but an exchange callback, insertion sort has to move an element by neighbour
    // swaps, so a distance other than 1 gives the partition away.
    EXPECT_EQ(probe.farExchange, n == 25) << n;
  }
}

TEST(Sort, TwoPointersCompareOnceAndSmallSortsAreStable) {
  // Static, because a lambda passed as a plain function pointer cannot capture, yet it can use a
  // static local.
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
  // Sorted by key, the records are (0,4), (1,1), (1,3), (2,0), (2,2). Id 1 stays before 3 and id 0
  // before 2, as in the input.
  std::vector<int> ids;
  for (void* e : p) ids.push_back(static_cast<std::pair<int, int>*>(e)->second);
  EXPECT_EQ(ids, (std::vector<int>{4, 1, 3, 0, 2}));
}

TEST(Sort, NaNStopsTheShiftingAndTheSortTerminates) {
  // Shifting goes on only while the left neighbour is greater. 3 > NaN and NaN > 1 are false, and
  // so is 1 > 2, so each element stays where it is although 3 precedes 1.
  double small[] = {3, kNaN, 1, 2};
  SortDoubleBuffer(small, 4);
  EXPECT_EQ(small[0], 3);
  EXPECT_TRUE(std::isnan(small[1]));
  EXPECT_EQ(small[2], 1);
  EXPECT_EQ(small[3], 2);

  std::mt19937_64 rng(7);
  std::vector<double> v(5000);
  // About a tenth of the values are NaN and the rest repeat among 0 to 99. No order can be
  // expected of such data, so only termination and the number of NaN are checked.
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
  for (int64_t n : {0, 1, 2, 3, 25, 1000, 100000}) {
    std::vector<int64_t> a(n);
    // The cast comes before the subtraction because the generator is unsigned; without it, values
    // below 500 would wrap. The result runs from -500 to 499.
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
  // Equal elements stop both partition scans at once, so this run exercises splitting where no
  // comparison separates anything.
  std::vector<int32_t> same(3000, 5);
  SortInt32Buffer(same.data(), std::ssize(same));
  EXPECT_TRUE(std::all_of(same.begin(), same.end(), [](int32_t x) { return x == 5; }));
  TArray<int32_t> arr{3, 1, 2};
  SortInt32(arr);
  EXPECT_EQ(arr[0], 1);
  EXPECT_EQ(arr[2], 3);
}

// Compares instead of subtracting, since a 64-bit difference can overflow or lose its sign when
// cut to 32 bits.
int32_t CompareInts(const void* x, const void* y) {
  const int64_t a = *static_cast<const int64_t*>(x);
  const int64_t b = *static_cast<const int64_t*>(y);
  return a < b ? -1 : (a > b ? 1 : 0);
}

TEST(Sort, CompareFormsAgreeAcrossBuffersWriteArraysAndIndexes) {
  // Above 1024 elements the compare forms take the median of three.
  std::mt19937_64 rng(3);
  // 5000 keys over 300 values give about 17 equal keys each, so the order of ties is well
  // exercised. The pointers taken next refer into this vector, which must not be resized
  // afterwards.
  std::vector<int64_t> keys(5000);
  for (auto& k : keys) k = static_cast<int64_t>(rng() % 300);
  std::vector<void*> buf;
  for (auto& k : keys) buf.push_back(&k);
  auto viaBuffer = buf;
  SortPointers(viaBuffer.data(), std::ssize(viaBuffer), CompareInts);
  auto viaMethod = buf;
  SortPointersMethod(viaMethod.data(), std::ssize(viaMethod), nullptr,
                     [](void*, const void* x, const void* y) { return CompareInts(x, y); });
  // Comparing the pointers, not the keys, makes a different placement of equal keys fail.
  EXPECT_EQ(viaBuffer, viaMethod);  // same algorithm, same tie order

  auto list = TQZPointerList<void*>::New();
  list->AddRange(std::span<void* const>(buf));
  // Sorts through the list's own element access; the result is then read back by index to compare
  // it with the buffer form.
  SortWriteArray(list.get(), list->get_Count(), CompareInts);
  std::vector<void*> viaList;
  for (int64_t i = 0; i < list->get_Count(); ++i) viaList.push_back(list->get_Items(i));
  EXPECT_EQ(viaList, viaBuffer);

  // Holds its own copy of the pointers, so the index form starts from the same input order as the
  // others.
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

// ---------------------------------------------------------------------------------------
// The plain way: the in-place quicksort steps as they were first written, recursing into the
// left part. Reference for the order of equal elements (and of NaN and signed zeros) only;
// it runs on inputs small and random enough for its recursion.
template <class T, class Cmp>
void PlainInsertion(std::vector<T>& a, int64_t lo, int64_t hi, Cmp cmp) {
  // Both bounds are inclusive. The strict > 0 stops the shift at an equal element, which keeps
  // ties in input order; a pair with NaN compares as 0 and stops it too. The element is copied
  // first because its slot is overwritten by the shift.
  for (int64_t k = lo + 1; k <= hi; ++k) {
    const T x = a[k];
    int64_t m = k - 1;
    while (m >= lo && cmp(a[m], x) > 0) {
      a[m + 1] = a[m];
      --m;
    }
    a[m + 1] = x;
  }
}

template <class T, class Cmp>
void PlainQuickSortSteps(std::vector<T>& a, int64_t lo, int64_t hi, bool medianOfThree, Cmp cmp) {
  // Each pass partitions lo to hi around a pivot, recurses into the left part and loops on the
  // right. Only left parts nest, so depth grows with the number of large left parts inside one
  // another.
  for (;;) {
    int64_t p = (lo + hi) / 2;
    // Takes the median of the quarter, middle and three-quarter elements. The limit is on hi - lo,
    // so 1026 elements are the fewest that qualify: for 0 to 1025 the candidates are 256, 512 and
    // 768.
    if (medianOfThree && hi - lo > 1024) {
      const int64_t x = (lo + p) / 2;
      const int64_t m = p;
      const int64_t y = (hi + p) / 2;
      const bool r = cmp(a[x], a[m]) < 0;
      // If x < m and m < y agree, the middle one is the median. With values 5, 9, 7 they disagree,
      // and 7 < 5 being false differs from r, so y with value 7 is taken.
      if (r == (cmp(a[m], a[y]) < 0)) {
        p = m;
      } else if ((cmp(a[y], a[x]) < 0) != r) {
        p = y;
      } else {
        p = x;
      }
    }
    int64_t i = lo;
    int64_t j = hi;
    do {
      while (cmp(a[i], a[p]) < 0) ++i;
      while (cmp(a[j], a[p]) > 0) --j;
      // Both scans stop at elements equal to the pivot, so ties are exchanged too and all-equal
      // data splits near the middle. That also fixes where equal elements end up.
      if (i <= j) {
        if (i != j) {
          std::swap(a[i], a[j]);
          // The pivot is compared in place through its index. When an exchange moves it, p must
          // follow, or the rest of the pass would compare against a different element.
          if (p == i) {
            p = j;
          } else if (p == j) {
            p = i;
          }
        }
        // Both bounds move even when i equals j, which leaves that element out of both parts: it
        // is already in its final place.
        ++i;
        --j;
      }
    } while (i <= j);
    // A difference of 24 means 25 elements, the same limit as in PlainSort. The left part is
    // finished before the right one is touched.
    if (j - lo >= 24) {
      PlainQuickSortSteps(a, lo, j, medianOfThree, cmp);
    } else if (lo < j) {
      PlainInsertion(a, lo, j, cmp);
    }
    if (hi - i >= 24) {
      lo = i;
      continue;
    }
    if (i < hi) PlainInsertion(a, i, hi, cmp);
    return;
  }
}

template <class T, class Cmp>
void PlainSort(std::vector<T>& a, bool medianOfThree, Cmp cmp) {
  // Up to 24 elements go to insertion sort, and two elements cost exactly one comparison. Empty
  // and single-element input falls through untouched.
  const int64_t n = std::ssize(a);
  if (n > 24) {
    PlainQuickSortSteps(a, 0, n - 1, medianOfThree, cmp);
  } else if (n >= 3) {
    PlainInsertion(a, 0, n - 1, cmp);
  } else if (n == 2 && cmp(a[0], a[1]) > 0) {
    std::swap(a[0], a[1]);
  }
}

// Three-way order from < and >: 0 for equal values and for any pair with NaN.
template <class T>
int32_t ValueOrder(T x, T y) {
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Reals compared by their bits, so -0 differs from +0 and NaN equals NaN.
bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  // The form with both end iterators also fails on different lengths.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](double x, double y) {
    return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y);
  });
}

// Runs fn on a thread with a small stack: a sort that nests one call per element on
// some input runs out of it and the process stops.
void RunOnSmallStack(const std::function<void()>& fn, size_t stackBytes = 128 * 1024) {
  pthread_attr_t attr;
  // A failed ASSERT returns from this helper only; the calling test runs on, with the failure
  // recorded.
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stackBytes), 0);
  pthread_t thread;
  auto body = [](void* f) -> void* {
    (*static_cast<const std::function<void()>*>(f))();
    return nullptr;
  };
  // The thread receives the address of fn, not a copy. That holds because the join comes before
  // the return, so fn outlives the thread. The const_cast only satisfies the void* parameter; body
  // restores the const.
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Records with a key and their input position; the sorts see only the key.
struct Rec {
  int64_t key;
  int64_t id;
};
// Records with the same key compare as 0 whatever their id, so where they end up depends purely on
// the steps of the sort.
int32_t CompareRecs(const void* x, const void* y) {
  return ValueOrder(static_cast<const Rec*>(x)->key, static_cast<const Rec*>(y)->key);
}

// Every in-place compare form, applied to a buffer of record pointers.
struct CompareForm {
  const char* name;
  void (*sort)(std::vector<void*>& v);
};

// The two list entries copy the pointers into a list, sort that, and copy the result back by
// index, so they look like the buffer forms to the caller.
const CompareForm kCompareForms[] = {
    {"SortPointers",
     [](std::vector<void*>& v) { SortPointers(v.data(), std::ssize(v), CompareRecs); }},
    {"SortPointersMethod",
     [](std::vector<void*>& v) {
       SortPointersMethod(v.data(), std::ssize(v), nullptr,
                          [](void*, const void* x, const void* y) { return CompareRecs(x, y); });
     }},
    {"SortWriteArray",
     [](std::vector<void*>& v) {
       auto list = TQZPointerList<void*>::New();
       list->AddRange(std::span<void* const>(v));
       SortWriteArray(list.get(), list->get_Count(), CompareRecs);
       for (int64_t i = 0; i < list->get_Count(); ++i) v[i] = list->get_Items(i);
     }},
    {"SortWriteArrayMethod",
     [](std::vector<void*>& v) {
       auto list = TQZPointerList<void*>::New();
       list->AddRange(std::span<void* const>(v));
       SortWriteArrayMethod(list.get(), list->get_Count(), nullptr,
                            [](void*, const void* x, const void* y) { return CompareRecs(x, y); });
       for (int64_t i = 0; i < list->get_Count(); ++i) v[i] = list->get_Items(i);
     }},
    {"SortByIndex",
     [](std::vector<void*>& v) {
       SortByIndex(
           &v, std::ssize(v),
           [](void* c, int64_t i, int64_t j) {
             auto& a = *static_cast<std::vector<void*>*>(c);
             return CompareRecs(a[i], a[j]);
           },
           [](void* c, int64_t i, int64_t j) {
             auto& a = *static_cast<std::vector<void*>*>(c);
             std::swap(a[i], a[j]);
           });
     }},
};

TEST(SortOrder, CompareFormsPlaceEqualElementsAsThePlainSteps) {
  std::mt19937_64 rng(11);
  std::vector<int64_t> sizes;
  for (int k = 0; k < 40; ++k) sizes.push_back(static_cast<int64_t>(rng() % 80));
  // The sizes around 1024 straddle the switch to the median of three: 1025 still uses the plain
  // middle, 1026 does not.
  for (int64_t n : {100, 1000, 1024, 1025, 1026, 3000, 20000}) sizes.push_back(n);
  for (int64_t n : sizes) {
    for (int64_t distinct : {1, 2, 5, 40}) {
      std::vector<Rec> recs(n);
      for (int64_t i = 0; i < n; ++i) recs[i] = {static_cast<int64_t>(rng() % distinct), i};
      // Half the inputs start from partly ordered runs, where the pivot choices differ.
      if (rng() % 2)
        std::sort(recs.begin(), recs.begin() + n / 2,
                  [](auto& a, auto& b) { return a.key < b.key; });
      // Pointers are taken only after the partial sort. The std::sort above may shuffle ties, but
      // the input order that counts is the one recorded here.
      std::vector<void*> input;
      for (auto& r : recs) input.push_back(&r);
      auto expect = input;
      // The median of three is on because the compare forms use it; the value sorts are held
      // against the plain middle pivot instead.
      PlainSort(expect, true, CompareRecs);
      for (const auto& form : kCompareForms) {
        auto got = input;
        form.sort(got);
        ASSERT_EQ(got, expect) << form.name << " n=" << n << " distinct=" << distinct;
      }
    }
  }
}

TEST(SortOrder, ValueSortsPlaceNaNAndSignedZerosAsThePlainSteps) {
  const double pool[] = {kNaN, -0.0, 0.0, 1.0, -1.0, 2.5};
  std::mt19937_64 rng(12);
  for (int64_t n : {2, 5, 24, 25, 26, 100, 1000, 5000, 40000, 300000}) {
    for (int round = 0; round < 6; ++round) {
      // Rounds: NaN and zeros among many values; only signed zeros; zeros among few values.
      std::vector<double> d(n);
      for (auto& x : d) {
        const uint64_t r = rng();
        switch (round % 3) {
          case 0:
            // The low three bits choose the branch and the division by 8 draws the value from the
            // remaining bits. For example r = 8 gives pool[1], which is -0.0, and r = 9 gives 1 -
            // 1000 = -999.
            x = r % 8 == 0 ? pool[r / 8 % 6] : double(static_cast<int64_t>(r / 8 % 2001) - 1000);
            break;
          case 1:
            // Only -0.0 and +0.0, which compare equal, so the bits alone show where each one
            // landed.
            x = pool[1 + r % 2];
            break;
          default:
            x = pool[1 + r % 5];
            break;
        }
      }
      auto expect = d;
      PlainSort(expect, false, ValueOrder<double>);
      SortDoubleBuffer(d.data(), n);
      ASSERT_TRUE(SameBits(d, expect)) << "n=" << n << " round=" << round;
    }
  }
}

// McIlroy's adversary ("A killer adversary for quicksort"): values are fixed only when the
// sort compares them, always so that the pivot candidate lands at the end of the order. This
// one freezes values from the top down, so every step leaves nearly all elements left of the
// pivot.
struct Adversary {
  // An id equals the record's index here. The sort holds pointers into this vector, and Compare
  // changes the keys through them while the sort is running.
  std::vector<Rec> recs;
  int64_t nextSolid;
  int64_t candidate = 0;
  // Marks a value not yet fixed. It lies below every fixed value, which run from n - 1 down to 0,
  // so an unfixed record already compares as smaller than a fixed one.
  static constexpr int64_t kGas = -1;

  explicit Adversary(int64_t n) : recs(n), nextSolid(n - 1) {
    for (int64_t i = 0; i < n; ++i) recs[i] = {kGas, i};
  }
  std::vector<void*> Pointers() {
    std::vector<void*> v;
    for (auto& r : recs) v.push_back(&r);
    return v;
  }
  // Answers never contradict each other: a record fixed later gets a smaller value than those
  // fixed before, so an earlier answer of smaller remains true.
  int32_t Compare(const void* x, const void* y) {
    auto* a = static_cast<Rec*>(const_cast<void*>(x));
    auto* b = static_cast<Rec*>(const_cast<void*>(y));
    // With both unfixed, the candidate is fixed if it is one of them, otherwise b. If records 0
    // and 3000 of 6000 are compared first, the candidate is 0, so record 0 becomes 5999, record
    // 3000 becomes the new candidate, and the result is 1.
    if (a->key == kGas && b->key == kGas) (a->id == candidate ? a : b)->key = nextSolid--;
    if (a->key == kGas) {
      candidate = a->id;
    } else if (b->key == kGas) {
      candidate = b->id;
    }
    return ValueOrder(a->key, b->key);
  }
};

TEST(SortDepth, CompareFormsStayShallowAgainstTheKillerAdversary) {
  // Quadratic in time by design of the steps, so a size that still runs quickly; nested one
  // step per element it would need several MB of stack.
  constexpr int64_t n = 6000;
  Adversary adv(n);
  auto v = adv.Pointers();
  RunOnSmallStack([&] {
    SortPointersMethod(v.data(), n, &adv, [](void* c, const void* x, const void* y) {
      return static_cast<Adversary*>(c)->Compare(x, y);
    });
  });
  // Checks the keys as they stand after the sort, which works because the answers given along the
  // way agree with the final values.
  ASSERT_TRUE(std::is_sorted(v.begin(), v.end(), [](void* a, void* b) {
    return static_cast<Rec*>(a)->key < static_cast<Rec*>(b)->key;
  }));

  // The values it fixed form a plain input; every form sorts it on the small stack, in the
  // order of the plain steps.
  std::vector<void*> input;
  // Restores the original positions, now with fixed keys, so that CompareRecs can replay the input
  // without the adversary's state.
  for (auto& r : adv.recs) input.push_back(&r);
  for (const auto& form : kCompareForms) {
    auto got = input;
    RunOnSmallStack([&] { form.sort(got); });
    ASSERT_TRUE(std::is_sorted(got.begin(), got.end(), [](void* a, void* b) {
      return static_cast<Rec*>(a)->key < static_cast<Rec*>(b)->key;
    })) << form.name;
  }
}

TEST(SortDepth, ValueSortsStayShallowOnAnInputAgainstTheirPartition) {
  constexpr int64_t n = 12000;
  const auto input = qz::testing::AgainstMiddlePivot(n);
  // The input is expected to be a permutation of 0 to n - 1, so the sorted result is the index
  // sequence itself.
  std::vector<int64_t> expect(n);
  std::iota(expect.begin(), expect.end(), 0);

  auto a = input;
  RunOnSmallStack([&] { SortInt64Buffer(a.data(), n); });
  EXPECT_EQ(a, expect);
  std::vector<int32_t> b(input.begin(), input.end());
  RunOnSmallStack([&] { SortInt32Buffer(b.data(), n); });
  EXPECT_TRUE(std::equal(b.begin(), b.end(), expect.begin()));
  std::vector<double> d(input.begin(), input.end());
  RunOnSmallStack([&] { SortDoubleBuffer(d.data(), n); });
  EXPECT_TRUE(std::equal(d.begin(), d.end(), expect.begin()));
  // With both signed zeros present the double sort takes the plain steps.
  d.assign(input.begin(), input.end());
  *std::find(d.begin(), d.end(), 1.0) = -0.0;
  // The value 1 became -0.0 next to the existing +0.0, so the result starts 0, 0, 2. The
  // comparison treats both zeros as 0 and accepts them in either order.
  expect[1] = 0;
  RunOnSmallStack([&] { SortDoubleBuffer(d.data(), n); });
  EXPECT_TRUE(std::equal(d.begin(), d.end(), expect.begin()));
}

// Inputs of the shapes that trouble quicksorts, as 64-bit values.
struct Pattern {
  const char* name;
  std::vector<int64_t> (*make)(int64_t n, std::mt19937_64& rng);
};

const Pattern kPatterns[] = {
    {"random",
     [](int64_t n, std::mt19937_64& rng) {
       std::vector<int64_t> v(n);
       for (auto& x : v) x = static_cast<int64_t>(rng());
       return v;
     }},
    {"sorted",
     [](int64_t n, std::mt19937_64&) {
       std::vector<int64_t> v(n);
       // Starts below zero so that the order crosses the sign: for n = 25 the values run from -12
       // to 12.
       std::iota(v.begin(), v.end(), -n / 2);
       return v;
     }},
    {"reversed",
     [](int64_t n, std::mt19937_64&) {
       std::vector<int64_t> v(n);
       for (int64_t i = 0; i < n; ++i) v[i] = n - i;
       return v;
     }},
    {"descending with ties",
     [](int64_t n, std::mt19937_64&) {
       std::vector<int64_t> v(n);
       // Integer division makes runs of equal values: n = 25 starts 8, 8, 7, 7, 7.
       for (int64_t i = 0; i < n; ++i) v[i] = (n - i) / 3;
       return v;
     }},
    {"all equal", [](int64_t n, std::mt19937_64&) { return std::vector<int64_t>(n, 7); }},
    {"16 distinct",
     [](int64_t n, std::mt19937_64& rng) {
       std::vector<int64_t> v(n);
       // The cast keeps the arithmetic signed, giving multiples of 1000 from -8000 to 7000.
       for (auto& x : v) x = static_cast<int64_t>(rng() % 16) * 1000 - 8000;
       return v;
     }},
    {"organ pipe",
     [](int64_t n, std::mt19937_64&) {
       std::vector<int64_t> v(n);
       // Rises and then falls, so values occur in pairs far apart: n = 6 gives 0, 1, 2, 3, 2, 1.
       for (int64_t i = 0; i < n; ++i) v[i] = i < n / 2 ? i : n - i;
       return v;
     }},
    {"sawtooth",
     [](int64_t n, std::mt19937_64&) {
       std::vector<int64_t> v(n);
       for (int64_t i = 0; i < n; ++i) v[i] = i % 1000;
       return v;
     }},
    {"sorted plus 1% random",
     [](int64_t n, std::mt19937_64& rng) {
       std::vector<int64_t> v(n);
       std::iota(v.begin(), v.end(), 0);
       // Below 100 elements the loop does not run, which also keeps rng() % n from dividing by
       // zero when n is 0.
       for (int64_t k = 0; k < n / 100; ++k)
         v[rng() % n] = static_cast<int64_t>(rng() % static_cast<uint64_t>(n));
       return v;
     }},
    {"against the middle pivot",
     [](int64_t n, std::mt19937_64&) { return qz::testing::AgainstMiddlePivot(n); }},
    {"extremes",
     [](int64_t n, std::mt19937_64& rng) {
       // Comparing these by subtraction would overflow, and the powers of two differ from the
       // small values only in high bytes.
       const int64_t pool[] = {std::numeric_limits<int64_t>::min(),
                               std::numeric_limits<int64_t>::max(),
                               -1,
                               0,
                               1,
                               int64_t{1} << 40,
                               -(int64_t{1} << 40)};
       std::vector<int64_t> v(n);
       for (auto& x : v) x = rng() % 2 ? pool[rng() % 7] : static_cast<int64_t>(rng());
       return v;
     }},
};

TEST(SortValues, EveryPatternAndSizeAscendsLikeTheStandardSort) {
  std::mt19937_64 rng(21);
  // Sizes around the small-part limit, the pivot of nine and the radix sort's threshold.
  for (int64_t n : {0, 1, 2, 3, 23, 24, 25, 129, 1000, 65535, 65536, 100000}) {
    for (const auto& pattern : kPatterns) {
      const auto input = pattern.make(n, rng);
      auto expect = input;
      std::sort(expect.begin(), expect.end());
      auto a = input;
      SortInt64Buffer(a.data(), n);
      ASSERT_EQ(a, expect) << pattern.name << " n=" << n;

      std::vector<int32_t> b(n);
      // Odd positions take the high half and even ones the low half, so both halves of wide values
      // are used. A small value at an odd position becomes 0, or -1 if it is negative.
      for (int64_t i = 0; i < n; ++i) b[i] = static_cast<int32_t>(input[i] >> (i % 2 ? 32 : 0));
      auto bExpect = b;
      std::sort(bExpect.begin(), bExpect.end());
      SortInt32Buffer(b.data(), n);
      ASSERT_EQ(b, bExpect) << pattern.name << " n=" << n;

      // Reals of both signs and magnitudes, with one kind of zero, infinities and denormals.
      std::vector<double> d(n);
      // Two of every three values shrink by 1e-300, so exponents differ widely within one array
      // while the signs stay.
      for (int64_t i = 0; i < n; ++i) d[i] = double(input[i]) * (i % 3 ? 1e-300 : 1.0);
      // The fixed values go into slots 1 to 4, which need at least five elements.
      if (n > 4) {
        d[1] = std::numeric_limits<double>::infinity();
        d[2] = -std::numeric_limits<double>::infinity();
        d[3] = std::numeric_limits<double>::denorm_min();
        d[4] = -0.0;
        // Both zeros compare equal, so the standard sort could leave a mix in any order. With one
        // kind only, the expected result is unique and can be compared bit by bit.
        for (auto& x : d)
          if (x == 0) x = -0.0;
      }
      auto dExpect = d;
      std::sort(dExpect.begin(), dExpect.end());
      SortDoubleBuffer(d.data(), n);
      ASSERT_TRUE(SameBits(d, dExpect)) << pattern.name << " n=" << n;
    }
  }
}

TEST(SortValues, LargeUnorderedDataWithSharedHighBytesAscends) {
  // Keys that agree in their high bytes, or fall in a few large groups by them, are split
  // further by their lower bytes.
  std::mt19937_64 rng(22);
  constexpr int64_t n = 400000;
  // The masks keep 64, 40 and 20 random bits, so the upper bytes of the keys range from fully
  // mixed to nearly all the same.
  for (const uint64_t mask : {~uint64_t{0}, (uint64_t{1} << 40) - 1, (uint64_t{1} << 20) - 1}) {
    std::vector<int64_t> a(n);
    // Taking 1000 from about half the keys turns some of the small ones negative, whose high bytes
    // are then all ones instead of zeros.
    for (auto& x : a) x = static_cast<int64_t>(rng() & mask) - (rng() % 2 ? 0 : 1000);
    std::vector<double> d(a.begin(), a.end());
    // Every third value becomes a fraction, so the reals do not simply mirror the integer keys.
    for (int64_t i = 0; i < n; i += 3) d[i] *= 1e-3;
    auto aExpect = a;
    std::sort(aExpect.begin(), aExpect.end());
    auto dExpect = d;
    std::sort(dExpect.begin(), dExpect.end());
    SortInt64Buffer(a.data(), n);
    SortDoubleBuffer(d.data(), n);
    EXPECT_EQ(a, aExpect) << mask;
    EXPECT_TRUE(SameBits(d, dExpect)) << mask;
  }
}

TEST(SortDepth, ValueSortsSortAMillionAgainstTheirFormerPartition) {
  constexpr int64_t n = 1'000'000;
  const auto input = qz::testing::AgainstMiddlePivot(n);
  auto a = input;
  RunOnSmallStack([&] { SortInt64Buffer(a.data(), n); });
  // ASSERT ends the test at the first mismatch instead of reporting up to a million of them.
  for (int64_t i = 0; i < n; ++i) ASSERT_EQ(a[i], i);
  std::vector<double> d(input.begin(), input.end());
  RunOnSmallStack([&] { SortDoubleBuffer(d.data(), n); });
  for (int64_t i = 0; i < n; ++i) ASSERT_EQ(d[i], double(i));
}

TEST(SortDepth, RadixSortStaysShallowWhenEveryByteSplitsOffOneKey) {
  // Mostly keys that differ only in their two low bytes, plus one key per higher byte, so each
  // split by the highest differing byte leaves one bucket too large for the cache.
  constexpr int64_t n = 300'000;
  std::mt19937_64 rng(23);
  std::vector<int64_t> a(n);
  for (auto& x : a) x = static_cast<int64_t>(rng() & 0xFFFF);
  // Sets the keys 1 << 16, 1 << 24 and so on up to 1 << 56. A split on the top byte separates only
  // 1 << 56, the next only 1 << 48, and so on, so the large bucket shrinks by one key per level.
  for (int b = 2; b < 8; ++b) a[static_cast<size_t>(rng() % n)] = int64_t{1} << (8 * b);
  std::vector<double> d(n);
  // All keys are non-negative, and for such bit patterns the reals ascend in the same order as the
  // integers. Key 0 gives +0.0 only, so no mix of zeros arises.
  for (int64_t i = 0; i < n; ++i) d[i] = std::bit_cast<double>(a[i]);  // denormals, then normals
  auto aExpect = a;
  std::sort(aExpect.begin(), aExpect.end());
  auto dExpect = d;
  std::sort(dExpect.begin(), dExpect.end());
  RunOnSmallStack([&] { SortInt64Buffer(a.data(), n); });
  EXPECT_EQ(a, aExpect);
  RunOnSmallStack([&] { SortDoubleBuffer(d.data(), n); });
  EXPECT_TRUE(SameBits(d, dExpect));
}

TEST(SortDepth, RealsWithNaNOrBothZerosSortAMillionAgainstTheirPartition) {
  // NaN or both signed zeros keep such data on the quicksort steps; on an input against their
  // pivot the steps hand over to a heapsort instead of going quadratic.
  constexpr int64_t n = 1'000'000;
  const auto input = qz::testing::AgainstMiddlePivot(n);
  std::vector<double> d(input.begin(), input.end());
  // The value 0 is already present as +0.0, so turning 1 into -0.0 puts both zeros into the data.
  d[static_cast<size_t>(std::find(input.begin(), input.end(), 1) - input.begin())] = -0.0;
  RunOnSmallStack([&] { SortDoubleBuffer(d.data(), n); });
  ASSERT_TRUE(std::is_sorted(d.begin(), d.end()));
  // The ordering check cannot tell the zeros apart; counting sign bits shows that the single -0.0
  // was neither lost nor duplicated.
  EXPECT_EQ(std::count_if(d.begin(), d.end(), [](double x) { return std::signbit(x); }), 1);
  EXPECT_EQ(d[2], 2.0);
  EXPECT_EQ(d[n - 1], double(n - 1));

  d.assign(input.begin(), input.end());
  d[static_cast<size_t>(std::find(input.begin(), input.end(), 7) - input.begin())] = kNaN;
  RunOnSmallStack([&] { SortDoubleBuffer(d.data(), n); });
  // No order is promised with NaN, only that the values stay.
  auto got = d;
  // Plain < is not a valid ordering for std::sort when NaN is present. Placing NaN after all
  // numbers makes it one and moves the NaN to the end.
  std::sort(got.begin(), got.end(), [](double x, double y) {
    return std::isnan(y) ? !std::isnan(x) : (!std::isnan(x) && x < y);
  });
  // The value 7 was replaced, so the numbers skip it: index 6 holds 6, index 7 holds 8, and index
  // n - 2 holds n - 1.
  for (int64_t i = 0; i < n - 1; ++i) ASSERT_EQ(got[i], double(i < 7 ? i : i + 1));
  EXPECT_TRUE(std::isnan(got[n - 1]));
}

TEST(MergeSortIndex, StablePermutations) {
  TArray<int64_t> index;
  // Entry k of the result is the source position of the k-th smallest value: the ones at 1 and 3
  // come first, then the threes at 0 and 2.
  MergeSortIndexByInt32(ArrayOf<int32_t>({3, 1, 3, 1}), index);
  ASSERT_EQ(index.Length(), 4);
  EXPECT_EQ(std::vector<int64_t>(index.Span().begin(), index.Span().end()),
            (std::vector<int64_t>{1, 3, 0, 2}));
  const double none[] = {1.0};
  // The second argument is the last index, not a count, so -1 means empty. The four entries left
  // from the previous call must be gone afterwards.
  MergeSortIndexByFloat(none, -1, index);
  EXPECT_EQ(index.Length(), 0);
  MergeSortIndexByInt64(TArray<int64_t>(), index);
  EXPECT_EQ(index.Length(), 0);

  std::mt19937_64 rng(9);
  std::vector<double> d(777);
  for (auto& x : d) x = double(rng() % 50);
  std::vector<int64_t> expect(d.size());
  std::iota(expect.begin(), expect.end(), 0);
  // 777 values over 50 keys leave many ties, but a stable order is unique, so the standard stable
  // sort can serve as the exact answer.
  std::stable_sort(expect.begin(), expect.end(), [&](int64_t a, int64_t b) { return d[a] < d[b]; });
  MergeSortIndexByFloat(d.data(), std::ssize(d) - 1, index);
  EXPECT_EQ(std::vector<int64_t>(index.Span().begin(), index.Span().end()), expect);

  // The compare forms write into a buffer the caller has sized, one entry per element, and take a
  // count instead of a last index.
  std::vector<int64_t> out(d.size());
  // The comparator receives source positions and reads the values through the context, so the data
  // itself is never moved.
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
  // Here the comparator gets the two pointers themselves; its third parameter is not needed for
  // comparing the values.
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
  // The right run's element goes first only if the left one is strictly greater. That is false for
  // the leading NaN, so it leaves the left run first; 1 against the last NaN is false as well,
  // which puts index 1 before 3.
  MergeSortIndexByFloat(d, 3, index);
  // w=1: (NaN,1) stays, (0.5,NaN) stays; w=2: NaN vs 0.5 is false -> NaN first; 1 > 0.5.
  EXPECT_EQ(std::vector<int64_t>(index.Span().begin(), index.Span().end()),
            (std::vector<int64_t>{0, 2, 1, 3}));
}

}  // namespace
}  // namespace qz
