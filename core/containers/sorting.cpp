#include "core/containers/sorting.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace qz {

namespace {

// ---------------------------------------------------------------------------------------
// Searches. Get(i) reads element i; the comparisons are the key against the element.

template <class T, class Get>
bool BinaryForm(int64_t n, const T& key, Get a, int64_t& index) {
  if (n <= 0) {
    index = 0;
    return false;
  }
  const T last = a(n - 1);
  if (key >= last) {
    index = key == last ? n - 1 : n;
    return key == last;
  }
  const T first = a(0);
  if (key <= first) {
    index = 0;
    return key == first;
  }
  int64_t lo = 0;
  int64_t hi = n - 1;
  while (hi - lo > 1) {
    const int64_t mid = (lo + hi) / 2;
    const T v = a(mid);
    if (v == key) {
      index = mid;
      return true;
    }
    if (v < key) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  index = hi;
  return false;
}

template <class T, class Get>
bool LinearForm(int64_t n, const T& key, Get a, int64_t& index) {
  if (n <= 0) {
    index = 0;
    return false;
  }
  const T last = a(n - 1);
  if (key >= last) {
    index = key == last ? n - 1 : n;
    return key == last;
  }
  int64_t i = 0;
  while (i < n - 1 && !(a(i) >= key)) ++i;
  index = i;
  return a(i) == key;
}

constexpr int64_t kLinearSearchLimit = 20;

template <class T, class Get>
bool DispatchSearch(int64_t n, const T& key, Get a, int64_t& index) {
  return n > kLinearSearchLimit ? BinaryForm(n, key, a, index) : LinearForm(n, key, a, index);
}

template <class T>
auto BufferReader(const T* buffer) {
  return [buffer](int64_t i) { return buffer[i]; };
}

// ---------------------------------------------------------------------------------------
// Quicksort engine. A policy S gives Pivot(lo, hi) -> index, Less(i, p), Greater(j, p),
// Swap(i, j), FirstGreater() (the two-element case) and Insertion(lo, hi), and Affords(lo, hi):
// whether the steps may go on with [lo, hi]; if not, Finish(lo, hi) sorts it otherwise.

constexpr int64_t kInsertionLimit = 24;  // parts of at most this many - 1 gaps
constexpr int64_t kMedianOfThreeSpan = 1024;

// One step partitions [lo, hi]; the smaller part is sorted by a recursive step and the
// larger one by the loop, so at most log2(n) steps are active whatever the data. The two
// parts are disjoint and each is sorted by the same steps whichever goes first, so the
// order of processing does not change the result.
template <class S>
void QuickSortSteps(S& s, int64_t lo, int64_t hi) {
  for (;;) {
    if (!s.Affords(lo, hi)) {
      s.Finish(lo, hi);
      return;
    }
    int64_t p = s.Pivot(lo, hi);
    int64_t i = lo;
    int64_t j = hi;
    do {
      while (s.Less(i, p)) ++i;
      while (s.Greater(j, p)) --j;
      if (i <= j) {
        if (i != j) {
          s.Swap(i, j);
          if (p == i) {
            p = j;
          } else if (p == j) {
            p = i;
          }
        }
        ++i;
        --j;
      }
    } while (i <= j);
    const bool leftSteps = j - lo >= kInsertionLimit;
    const bool rightSteps = hi - i >= kInsertionLimit;
    if (!leftSteps && lo < j) s.Insertion(lo, j);
    if (!rightSteps && i < hi) s.Insertion(i, hi);
    if (leftSteps && rightSteps) {
      if (j - lo <= hi - i) {
        QuickSortSteps(s, lo, j);
        lo = i;
      } else {
        QuickSortSteps(s, i, hi);
        hi = j;
      }
    } else if (leftSteps) {
      hi = j;
    } else if (rightSteps) {
      lo = i;
    } else {
      return;
    }
  }
}

template <class S>
void QuickSortAll(S& s, int64_t n) {
  if (n > kInsertionLimit) {
    QuickSortSteps(s, 0, n - 1);
  } else if (n >= 3) {
    s.Insertion(0, n - 1);
  } else if (n == 2) {
    if (s.FirstGreater()) s.Swap(0, 1);
  }
}

// Median of three by a compare of two indexes.
template <class Cmp>
int64_t MedianIndex(int64_t x, int64_t m, int64_t y, Cmp cmp) {
  const bool r = cmp(x, m) < 0;
  if (r == (cmp(m, y) < 0)) return m;
  if ((cmp(y, x) < 0) != r) return y;
  return x;
}

// Sorts a[lo..hi] by a heapsort with the comparisons of the steps; terminates whatever they
// answer (a comparison with NaN is false).
template <class T>
void HeapSortRange(T* a, int64_t lo, int64_t hi) {
  T* h = a + lo;
  const int64_t n = hi - lo + 1;
  auto siftDown = [h](int64_t root, int64_t size) {
    for (;;) {
      int64_t child = 2 * root + 1;
      if (child >= size) return;
      if (child + 1 < size && h[child] < h[child + 1]) ++child;
      if (!(h[root] < h[child])) return;
      std::swap(h[root], h[child]);
      root = child;
    }
  };
  for (int64_t root = n / 2 - 1; root >= 0; --root) siftDown(root, n);
  for (int64_t end = n - 1; end > 0; --end) {
    std::swap(h[0], h[end]);
    siftDown(0, end);
  }
}

template <class T>
void PatternDefeatingSort(T* begin, T* end, int badAllowed, bool leftmost);

// Real buffers with NaN or both signed zeros: inline comparisons, middle pivot. The steps
// may spend a few times n log2 n element visits on partitions, far more than any but an
// input built against the middle pivot needs; past that the parts still open are finished
// by the pattern-defeating quicksort (the zeros are equal to it) or, with NaN, which breaks
// its unguarded scans, by a heapsort, so such an input costs O(n log n) instead of O(n^2).
template <class T>
struct ValueSort {
  T* a;
  bool nan = false;
  int64_t budget = 0;
  T pivot{};
  static constexpr int64_t kBudgetFactor = 4;
  ValueSort(T* data, int64_t n, bool hasNaN)
      : a(data),
        nan(hasNaN),
        budget(kBudgetFactor * n * static_cast<int64_t>(std::bit_width(uint64_t(n)))) {}
  bool Affords(int64_t lo, int64_t hi) {
    budget -= hi - lo + 1;
    return budget >= 0;
  }
  void Finish(int64_t lo, int64_t hi) {
    if (nan) {
      HeapSortRange(a, lo, hi);
    } else {
      PatternDefeatingSort(a + lo, a + hi + 1,
                           static_cast<int>(std::bit_width(uint64_t(hi - lo + 1))), true);
    }
  }
  int64_t Pivot(int64_t lo, int64_t hi) {
    const int64_t p = (lo + hi) / 2;
    pivot = a[p];
    return p;
  }
  bool Less(int64_t i, int64_t) const { return a[i] < pivot; }
  bool Greater(int64_t j, int64_t) const { return a[j] > pivot; }
  void Swap(int64_t i, int64_t j) { std::swap(a[i], a[j]); }
  bool FirstGreater() const { return a[0] > a[1]; }
  void Insertion(int64_t lo, int64_t hi) {
    for (int64_t k = lo + 1; k <= hi; ++k) {
      const T x = a[k];
      int64_t m = k - 1;
      while (m >= lo && a[m] > x) {
        a[m + 1] = a[m];
        --m;
      }
      a[m + 1] = x;
    }
  }
};

// Elements read and written through an accessor with a three-way compare of two elements.
template <class Access>
struct CompareSort {
  Access acc;
  static constexpr bool Affords(int64_t, int64_t) { return true; }
  static void Finish(int64_t, int64_t) {}
  int64_t Pivot(int64_t lo, int64_t hi) {
    const int64_t p = (lo + hi) / 2;
    if (hi - lo <= kMedianOfThreeSpan) return p;
    return MedianIndex((lo + p) / 2, p, (hi + p) / 2,
                       [this](int64_t i, int64_t j) { return acc.Cmp(acc.Get(i), acc.Get(j)); });
  }
  bool Less(int64_t i, int64_t p) { return acc.Cmp(acc.Get(i), acc.Get(p)) < 0; }
  bool Greater(int64_t j, int64_t p) { return acc.Cmp(acc.Get(j), acc.Get(p)) > 0; }
  void Swap(int64_t i, int64_t j) {
    void* t = acc.Get(i);
    acc.Set(i, acc.Get(j));
    acc.Set(j, t);
  }
  bool FirstGreater() { return acc.Cmp(acc.Get(0), acc.Get(1)) > 0; }
  void Insertion(int64_t lo, int64_t hi) {
    for (int64_t k = lo + 1; k <= hi; ++k) {
      void* x = acc.Get(k);
      int64_t m = k - 1;
      while (m >= lo) {
        void* e = acc.Get(m);
        if (acc.Cmp(e, x) <= 0) break;
        acc.Set(m + 1, e);
        --m;
      }
      acc.Set(m + 1, x);
    }
  }
};

struct BufferAccess {
  void** a;
  void* ctx;
  TPointerCompareFunc f;
  TPointerCompareMethod m;
  void* Get(int64_t i) const { return a[i]; }
  void Set(int64_t i, void* v) const { a[i] = v; }
  int32_t Cmp(const void* x, const void* y) const { return f ? f(x, y) : m(ctx, x, y); }
};

struct WriteArrayAccess {
  IWriteArray<void*>* a;
  void* ctx;
  TPointerCompareFunc f;
  TPointerCompareMethod m;
  void* Get(int64_t i) const { return a->get_Items(i); }
  void Set(int64_t i, void* v) const { a->set_Items(i, v); }
  int32_t Cmp(const void* x, const void* y) const { return f ? f(x, y) : m(ctx, x, y); }
};

// Data addressed by index only: compare and exchange by index.
struct IndexSort {
  void* ctx;
  TIndexCompareFunc cmp;
  TIndexExchangeProc exch;
  static constexpr bool Affords(int64_t, int64_t) { return true; }
  static void Finish(int64_t, int64_t) {}
  int64_t Pivot(int64_t lo, int64_t hi) const {
    const int64_t p = (lo + hi) / 2;
    if (hi - lo <= kMedianOfThreeSpan) return p;
    return MedianIndex((lo + p) / 2, p, (hi + p) / 2,
                       [this](int64_t i, int64_t j) { return cmp(ctx, i, j); });
  }
  bool Less(int64_t i, int64_t p) const { return cmp(ctx, i, p) < 0; }
  bool Greater(int64_t j, int64_t p) const { return cmp(ctx, j, p) > 0; }
  void Swap(int64_t i, int64_t j) const { exch(ctx, i, j); }
  bool FirstGreater() const { return cmp(ctx, 0, 1) > 0; }
  void Insertion(int64_t lo, int64_t hi) const {
    for (int64_t k = lo + 1; k <= hi; ++k)
      for (int64_t j = k - 1; j >= lo && cmp(ctx, j, j + 1) > 0; --j) exch(ctx, j, j + 1);
  }
};

// ---------------------------------------------------------------------------------------
// Plain values. Equal integers are indistinguishable, and so are equal reals other than
// -0 and +0, so any correct sort gives the same array. Where that holds, a pattern-defeating
// quicksort (block partition without branches, detection of ordered parts, a heapsort when the
// pivots keep failing) or, for large unordered data, a radix sort does the work.

constexpr ptrdiff_t kSmallSort = 24;          // parts below this size: insertion sort
constexpr ptrdiff_t kNintherThreshold = 128;  // parts above this size: pivot of nine
constexpr ptrdiff_t kPartialInsertionMoves = 8;
constexpr size_t kBlock = 64;

template <class T>
void InsertionSortValues(T* begin, T* end) {
  if (begin == end) return;
  for (T* cur = begin + 1; cur != end; ++cur) {
    T* sift = cur;
    T* prev = cur - 1;
    if (*sift < *prev) {
      const T x = *sift;
      do {
        *sift-- = *prev;
      } while (sift != begin && x < *--prev);
      *sift = x;
    }
  }
}

// The element before begin is not greater than any in [begin, end).
template <class T>
void UnguardedInsertionSortValues(T* begin, T* end) {
  if (begin == end) return;
  for (T* cur = begin + 1; cur != end; ++cur) {
    T* sift = cur;
    T* prev = cur - 1;
    if (*sift < *prev) {
      const T x = *sift;
      do {
        *sift-- = *prev;
      } while (x < *--prev);
      *sift = x;
    }
  }
}

// Insertion sort that gives up (false) after a few moves: a cheap test for ordered parts.
template <class T>
bool PartialInsertionSortValues(T* begin, T* end) {
  if (begin == end) return true;
  ptrdiff_t moves = 0;
  for (T* cur = begin + 1; cur != end; ++cur) {
    T* sift = cur;
    T* prev = cur - 1;
    if (*sift < *prev) {
      const T x = *sift;
      do {
        *sift-- = *prev;
      } while (sift != begin && x < *--prev);
      *sift = x;
      moves += cur - sift;
    }
    if (moves > kPartialInsertionMoves) return false;
  }
  return true;
}

template <class T>
void Sort2(T* a, T* b) {
  if (*b < *a) std::swap(*a, *b);
}

template <class T>
void Sort3(T* a, T* b, T* c) {
  Sort2(a, b);
  Sort2(b, c);
  Sort2(a, b);
}

// Exchanges the elements at the recorded offsets of the two blocks; a cyclic move unless
// the blocks have as many entries (then swaps, which keep descending data linear).
template <class T>
void SwapOffsets(T* first, T* last, const uint8_t* offsetsL, const uint8_t* offsetsR, size_t num,
                 bool useSwaps) {
  if (useSwaps) {
    for (size_t i = 0; i < num; ++i) std::swap(first[offsetsL[i]], *(last - offsetsR[i]));
  } else if (num > 0) {
    T* l = first + offsetsL[0];
    T* r = last - offsetsR[0];
    const T tmp = *l;
    *l = *r;
    for (size_t i = 1; i < num; ++i) {
      l = first + offsetsL[i];
      *r = *l;
      r = last - offsetsR[i];
      *l = *r;
    }
    *r = tmp;
  }
}

// Partitions [begin, end) around the pivot *begin: elements less than it to its left, the
// others to its right. Returns the pivot's position and whether no element had to move.
template <class T>
std::pair<T*, bool> PartitionRight(T* begin, T* end) {
  const T pivot = *begin;
  T* first = begin;
  T* last = end;
  // The median selection leaves an element not less than the pivot at the end, and the
  // caller guarantees one not greater before begin, so the first scans need no bounds.
  while (*++first < pivot) {
  }
  if (first - 1 == begin) {
    while (first < last && !(*--last < pivot)) {
    }
  } else {
    while (!(*--last < pivot)) {
    }
  }
  const bool alreadyPartitioned = first >= last;
  if (!alreadyPartitioned) {
    std::swap(*first, *last);
    ++first;
    // Block partition: record the offsets of misplaced elements of a block from each side
    // without branches, then exchange them in a batch.
    alignas(64) uint8_t offsetsL[kBlock];
    alignas(64) uint8_t offsetsR[kBlock];
    T* baseL = first;
    T* baseR = last;
    size_t numL = 0;
    size_t numR = 0;
    size_t startL = 0;
    size_t startR = 0;
    while (first < last) {
      const auto unknown = static_cast<size_t>(last - first);
      const size_t splitL = numL == 0 ? (numR == 0 ? unknown / 2 : unknown) : 0;
      const size_t splitR = numR == 0 ? unknown - splitL : 0;
      if (splitL >= kBlock) {
#pragma GCC unroll 8
        for (size_t i = 0; i < kBlock; ++i) {
          offsetsL[numL] = static_cast<uint8_t>(i);
          numL += !(*first < pivot);
          ++first;
        }
      } else {
        for (size_t i = 0; i < splitL; ++i) {
          offsetsL[numL] = static_cast<uint8_t>(i);
          numL += !(*first < pivot);
          ++first;
        }
      }
      if (splitR >= kBlock) {
#pragma GCC unroll 8
        for (size_t i = 1; i <= kBlock; ++i) {
          offsetsR[numR] = static_cast<uint8_t>(i);
          numR += *--last < pivot;
        }
      } else {
        for (size_t i = 1; i <= splitR; ++i) {
          offsetsR[numR] = static_cast<uint8_t>(i);
          numR += *--last < pivot;
        }
      }
      const size_t num = std::min(numL, numR);
      SwapOffsets(baseL, baseR, offsetsL + startL, offsetsR + startR, num, numL == numR);
      numL -= num;
      numR -= num;
      startL += num;
      startR += num;
      if (numL == 0) {
        startL = 0;
        baseL = first;
      }
      if (numR == 0) {
        startR = 0;
        baseR = last;
      }
    }
    // One side still holds misplaced elements: move them to the boundary.
    if (numL) {
      while (numL--) std::swap(baseL[offsetsL[startL + numL]], *--last);
      first = last;
    }
    if (numR) {
      while (numR--) {
        std::swap(*(baseR - offsetsR[startR + numR]), *first);
        ++first;
      }
      last = first;
    }
  }
  T* pivotPos = first - 1;
  *begin = *pivotPos;
  *pivotPos = pivot;
  return {pivotPos, alreadyPartitioned};
}

// Partitions [begin, end) into elements not greater than the pivot *begin and greater ones;
// used when the pivot equals the element before begin, so the left part is all equal.
template <class T>
T* PartitionLeft(T* begin, T* end) {
  const T pivot = *begin;
  T* first = begin;
  T* last = end;
  while (pivot < *--last) {
  }
  if (last + 1 == end) {
    while (first < last && !(pivot < *++first)) {
    }
  } else {
    while (!(pivot < *++first)) {
    }
  }
  while (first < last) {
    std::swap(*first, *last);
    while (pivot < *--last) {
    }
    while (!(pivot < *++first)) {
    }
  }
  *begin = *last;
  *last = pivot;
  return last;
}

// Moves a few elements of a part that split badly, so the next pivots see other values.
template <class T>
void BreakPatterns(T* begin, T* end) {
  const ptrdiff_t size = end - begin;
  if (size < kSmallSort) return;
  const ptrdiff_t q = size / 4;
  std::swap(begin[0], begin[q]);
  std::swap(end[-1], end[-q]);
  if (size > kNintherThreshold) {
    std::swap(begin[1], begin[q + 1]);
    std::swap(begin[2], begin[q + 2]);
    std::swap(end[-2], end[-(q + 1)]);
    std::swap(end[-3], end[-(q + 2)]);
  }
}

// Sorts [begin, end); leftmost tells whether an element precedes begin that is not greater
// than any in the part. Recurses into the smaller part only.
template <class T>
void PatternDefeatingSort(T* begin, T* end, int badAllowed, bool leftmost) {
  for (;;) {
    const ptrdiff_t size = end - begin;
    if (size < kSmallSort) {
      if (leftmost) {
        InsertionSortValues(begin, end);
      } else {
        UnguardedInsertionSortValues(begin, end);
      }
      return;
    }
    const ptrdiff_t half = size / 2;
    if (size > kNintherThreshold) {
      Sort3(begin, begin + half, end - 1);
      Sort3(begin + 1, begin + (half - 1), end - 2);
      Sort3(begin + 2, begin + (half + 1), end - 3);
      Sort3(begin + (half - 1), begin + half, begin + (half + 1));
      std::swap(*begin, *(begin + half));
    } else {
      Sort3(begin + half, begin, end - 1);
    }
    if (!leftmost && !(*(begin - 1) < *begin)) {
      begin = PartitionLeft(begin, end) + 1;
      continue;
    }
    const auto [pivotPos, alreadyPartitioned] = PartitionRight(begin, end);
    const ptrdiff_t sizeL = pivotPos - begin;
    const ptrdiff_t sizeR = end - (pivotPos + 1);
    if (sizeL < size / 8 || sizeR < size / 8) {
      if (--badAllowed == 0) {
        std::make_heap(begin, end);
        std::sort_heap(begin, end);
        return;
      }
      BreakPatterns(begin, pivotPos);
      BreakPatterns(pivotPos + 1, end);
    } else if (alreadyPartitioned && PartialInsertionSortValues(begin, pivotPos) &&
               PartialInsertionSortValues(pivotPos + 1, end)) {
      return;
    }
    if (sizeL <= sizeR) {
      PatternDefeatingSort(begin, pivotPos, badAllowed, leftmost);
      begin = pivotPos + 1;
      leftmost = false;
    } else {
      PatternDefeatingSort(pivotPos + 1, end, badAllowed, false);
      end = pivotPos;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Radix sort on an unsigned key of the same width as the value, one byte per pass. The
// highest byte in which the keys differ splits the data into buckets, and large buckets are
// split again by their next byte, until a bucket stays in cache; it is then sorted from its
// lowest byte up. Bytes in which all keys agree are skipped.

template <class T>
struct RadixKey;

template <>
struct RadixKey<int32_t> {
  using U = uint32_t;
  static U Of(int32_t v) { return static_cast<U>(v) ^ 0x80000000u; }
};

template <>
struct RadixKey<int64_t> {
  using U = uint64_t;
  static U Of(int64_t v) { return static_cast<U>(v) ^ 0x8000000000000000ull; }
};

// Reals without NaN: flipping all bits of negatives and the sign bit of the others orders
// the bit patterns as the values (-0 below +0; the caller has at most one of them).
template <>
struct RadixKey<double> {
  using U = uint64_t;
  static U Of(double v) {
    const U b = std::bit_cast<U>(v);
    return b ^ (static_cast<U>(-static_cast<int64_t>(b >> 63)) | 0x8000000000000000ull);
  }
};

constexpr size_t kRadixDigits = 256;
constexpr size_t kRadixBucketSort = 256;  // buckets below this size: comparison sort

// Per byte position, how many keys have each byte value.
template <class T>
using RadixCounts = std::array<std::array<size_t, kRadixDigits>, sizeof(typename RadixKey<T>::U)>;

// The counts and bucket starts of one split, allocated beside the second buffer with one
// entry per remaining byte count (a split at `top` uses entry `top`, the splits it starts use
// lower ones), so the nesting of splits keeps the stack small.
template <class T>
struct RadixLevel {
  RadixCounts<T> counts;
  std::array<size_t, kRadixDigits> starts;
};

template <class T>
void CountDigits(const T* a, size_t n, RadixCounts<T>& counts) {
  using Key = RadixKey<T>;
  for (auto& c : counts) c.fill(0);
  for (size_t i = 0; i < n; ++i) {
    const auto k = Key::Of(a[i]);
    for (size_t p = 0; p < counts.size(); ++p) ++counts[p][(k >> (8 * p)) & 0xFF];
  }
}

// Turns the counts of one byte position into bucket starts; false when all keys share the
// byte (nothing to do at that position).
inline bool StartsOf(std::array<size_t, kRadixDigits>& c, size_t n) {
  size_t sum = 0;
  for (size_t& x : c) {
    if (x == n) return false;
    const size_t k = x;
    x = sum;
    sum += k;
  }
  return true;
}

// Sorts a[0..n) by the bytes below `bytes`, using tmp[0..n) as the second buffer; the result
// ends in a.
template <class T>
void RadixLowBytes(T* a, T* tmp, size_t n, size_t bytes, RadixCounts<T>& counts) {
  using Key = RadixKey<T>;
  CountDigits(a, n, counts);
  T* src = a;
  T* dst = tmp;
  for (size_t p = 0; p < bytes; ++p) {
    auto& c = counts[p];
    if (!StartsOf(c, n)) continue;
    const size_t shift = 8 * p;
    for (size_t i = 0; i < n; ++i) {
      const T v = src[i];
      dst[c[(Key::Of(v) >> shift) & 0xFF]++] = v;
    }
    std::swap(src, dst);
  }
  if (src != a) std::copy(src, src + n, a);
}

// A bucket this large still stays in cache with its second buffer: it is finished from its
// lowest byte up; larger ones are split again by their highest differing byte.
constexpr size_t kRadixCacheBytes = 1024 * 1024;

// The highest byte position below `top` in which the counted keys differ, plus one; 0 when
// they are all equal there. Turns that position's counts into bucket starts.
template <class T>
size_t SplitByte(RadixCounts<T>& counts, size_t n, size_t top) {
  while (top > 0 && !StartsOf(counts[top - 1], n)) --top;
  return top;
}

// Counts src[0..n) by every byte below `top` and moves it into dst by the highest byte in which
// the keys differ; returns that position plus one (0, nothing moved, when they are all equal
// there). The level keeps each bucket's start; the counts at the returned position - 1 hold
// each bucket's end.
template <class T>
size_t ScatterByTopByte(const T* src, T* dst, size_t n, size_t top, RadixLevel<T>& level) {
  using Key = RadixKey<T>;
  auto& [counts, starts] = level;
  CountDigits(src, n, counts);
  top = SplitByte<T>(counts, n, top);
  if (top == 0) return 0;
  auto& ends = counts[top - 1];
  starts = ends;
  const size_t shift = 8 * (top - 1);
  for (size_t i = 0; i < n; ++i) {
    const T v = src[i];
    dst[ends[(Key::Of(v) >> shift) & 0xFF]++] = v;
  }
  return top;
}

template <class T>
void RadixRangeInto(T* src, T* dst, size_t n, size_t top, RadixLevel<T>* levels);

// Sorts a[0..n) by the bytes below `top`; tmp[0..n) is scratch. The result ends in a.
template <class T>
void RadixRange(T* a, T* tmp, size_t n, size_t top, RadixLevel<T>* levels) {
  if (n < kRadixBucketSort) {
    PatternDefeatingSort(a, a + n, static_cast<int>(std::bit_width(n)), true);
    return;
  }
  auto& [counts, starts] = levels[top];
  if (n * sizeof(T) <= kRadixCacheBytes) {
    RadixLowBytes(a, tmp, n, top, counts);
    return;
  }
  top = ScatterByTopByte(a, tmp, n, top, levels[top]);
  if (top == 0) return;  // all equal in the remaining bytes
  const auto& ends = counts[top - 1];
  for (size_t d = 0; d < kRadixDigits; ++d) {
    const size_t size = ends[d] - starts[d];
    if (size > 0) RadixRangeInto(tmp + starts[d], a + starts[d], size, top - 1, levels);
  }
}

// Sorts src[0..n) by the bytes below `top` with the result in dst[0..n); src is scratch.
template <class T>
void RadixRangeInto(T* src, T* dst, size_t n, size_t top, RadixLevel<T>* levels) {
  if (n < kRadixBucketSort || n * sizeof(T) <= kRadixCacheBytes) {
    RadixRange(src, dst, n, top, levels);
    std::copy(src, src + n, dst);
    return;
  }
  auto& [counts, starts] = levels[top];
  top = ScatterByTopByte(src, dst, n, top, levels[top]);
  if (top == 0) {
    std::copy(src, src + n, dst);
    return;
  }
  const auto& ends = counts[top - 1];
  for (size_t d = 0; d < kRadixDigits; ++d) {
    const size_t size = ends[d] - starts[d];
    if (size > 0) RadixRange(dst + starts[d], src + starts[d], size, top - 1, levels);
  }
}

// Returns false (nothing done) when the temporary buffers cannot be had.
template <class T>
bool RadixSort(T* a, size_t n) {
  constexpr size_t kBytes = sizeof(typename RadixKey<T>::U);
  std::unique_ptr<T[]> buffer(new (std::nothrow) T[n]);
  std::unique_ptr<RadixLevel<T>[]> levels(new (std::nothrow) RadixLevel<T>[kBytes + 1]);
  if (!buffer || !levels) return false;
  RadixRange(a, buffer.get(), n, kBytes, levels.get());
  return true;
}

constexpr size_t kRadixMinimum = size_t{1} << 16;

// Large data that looks unordered and has many distinct values goes to the radix sort;
// ordered runs and few distinct values are the quicksort's strengths. Looks at a fixed
// sample of neighbouring pairs.
template <class T>
bool LooksUnordered(const T* a, size_t n) {
  constexpr size_t kSamples = 64;
  size_t descents = 0;
  T sample[kSamples];
  for (size_t k = 0; k < kSamples; ++k) {
    const size_t i = (n - 2) / (kSamples - 1) * k + k % 7;
    descents += a[i + 1] < a[i];
    sample[k] = a[i];
  }
  if (descents < kSamples / 4 || descents > kSamples * 3 / 4) return false;
  InsertionSortValues(sample, sample + kSamples);
  const size_t distinct = static_cast<size_t>(std::unique(sample, sample + kSamples) - sample);
  return distinct >= kSamples * 3 / 4;
}

// Values with a single sorted arrangement (no NaN, not both signed zeros). Data already in
// ascending or descending order costs one scan.
template <class T>
void SortPlainValues(T* a, int64_t count, bool ascends, bool descends) {
  if (count < 2 || ascends) return;
  if (descends) {
    std::reverse(a, a + count);
    return;
  }
  const auto n = static_cast<size_t>(count);
  if (n >= kRadixMinimum && LooksUnordered(a, n) && RadixSort(a, n)) return;
  PatternDefeatingSort(a, a + n, static_cast<int>(std::bit_width(n)), true);
}

template <class T>
void SortValues(T* a, int64_t count) {
  if (!a || count < 2) return;
  // Blocks of neighbour comparisons without branches; stops after the block that shows both
  // an ascent and a descent, so unordered data costs little.
  constexpr int64_t kScanBlock = 64;
  bool ascent = false;
  bool descent = false;
  for (int64_t i = 1; i < count && !(ascent && descent);) {
    const int64_t end = std::min(count, i + kScanBlock);
    unsigned up = 0;
    unsigned down = 0;
    for (; i < end; ++i) {
      up |= a[i - 1] < a[i];
      down |= a[i] < a[i - 1];
    }
    ascent |= up != 0;
    descent |= down != 0;
  }
  SortPlainValues(a, count, !descent, !ascent);
}

// Reals: with NaN, or with both -0 and +0, the result depends on the steps, so such data
// takes the quicksort steps (bounded in their work, above); all other data is sorted as plain
// values. One scan without
// branches, two values at a time, finds out.
struct RealScan {
  bool nan = false;
  bool bothZeros = false;
  bool ascent = false;
  bool descent = false;
};

RealScan ScanReals(const double* a, int64_t count) {
  using V = double __attribute__((vector_size(16)));
  using M = int64_t __attribute__((vector_size(16)));
  M nan{};
  M zeroOr{};  // OR and AND of the bits of the zeros: sign set in OR (a -0), clear in AND (a +0)
  M zeroAnd = ~M{};
  M ascent{};
  M descent{};
  int64_t i = 1;
  for (; i + 2 <= count; i += 2) {
    V x;
    V prev;
    M bits;
    std::memcpy(&x, a + i, sizeof x);
    std::memcpy(&prev, a + i - 1, sizeof prev);
    std::memcpy(&bits, &x, sizeof bits);
    const M zero = x == 0;
    nan |= x != x;
    zeroOr |= zero & bits;
    zeroAnd &= ~zero | bits;
    ascent |= prev < x;
    descent |= x < prev;
  }
  uint64_t n = 0;
  uint64_t zo = 0;
  uint64_t za = ~uint64_t{0};
  uint64_t as = 0;
  uint64_t de = 0;
  for (int k = 0; k < 2; ++k) {
    n |= static_cast<uint64_t>(nan[k]);
    zo |= static_cast<uint64_t>(zeroOr[k]);
    za &= static_cast<uint64_t>(zeroAnd[k]);
    as |= static_cast<uint64_t>(ascent[k]);
    de |= static_cast<uint64_t>(descent[k]);
  }
  auto one = [&](int64_t j) {
    const double x = a[j];
    const auto bits = std::bit_cast<uint64_t>(x);
    n |= x != x;
    if (x == 0) {
      zo |= bits;
      za &= bits;
    }
    if (j > 0) {
      as |= a[j - 1] < x;
      de |= x < a[j - 1];
    }
  };
  one(0);
  for (; i < count; ++i) one(i);
  return {n != 0, (zo >> 63) != 0 && (za >> 63) == 0, as != 0, de != 0};
}

void SortReals(double* a, int64_t count) {
  if (!a || count < 2) return;
  const RealScan scan = ScanReals(a, count);
  if (scan.nan || scan.bothZeros) {
    ValueSort<double> s(a, count, scan.nan);
    QuickSortAll(s, count);
    return;
  }
  SortPlainValues(a, count, !scan.descent, !scan.ascent);
}

// ---------------------------------------------------------------------------------------
// Bottom-up merge of index runs; takeRight(l, r) is true when element r must precede l.
template <class TakeRight>
void MergeIndex(int64_t n, int64_t* index, TakeRight takeRight) {
  for (int64_t i = 0; i < n; ++i) index[i] = i;
  if (n < 2) return;
  std::vector<int64_t> tmp(static_cast<size_t>(n));
  for (int64_t w = 1; w < n; w *= 2) {
    for (int64_t j = 0; j < n; j += 2 * w) {
      int64_t l = j;
      const int64_t lEnd = std::min(j + w, n);
      int64_t r = lEnd;
      const int64_t rEnd = std::min(j + 2 * w, n);
      int64_t o = j;
      while (l < lEnd && r < rEnd)
        tmp[o++] = takeRight(index[l], index[r]) ? index[r++] : index[l++];
      while (l < lEnd) tmp[o++] = index[l++];
      while (r < rEnd) tmp[o++] = index[r++];
    }
    std::copy(tmp.begin(), tmp.end(), index);
  }
}

template <class TakeRight>
void MergeIndexArray(int64_t n, TArray<int64_t>& index, TakeRight takeRight) {
  index.SetLength(n);
  if (n > 0) MergeIndex(n, index.Data(), takeRight);
}

}  // namespace

// ---------------------------------------------------------------------------------------

bool LinearSearchInt64(const int64_t* buffer, int64_t count, int64_t key, int64_t& index) {
  return LinearForm(buffer ? count : 0, key, BufferReader(buffer), index);
}
bool BinarySearchByte(const uint8_t* buffer, int64_t count, uint8_t key, int64_t& index) {
  return BinaryForm(buffer ? count : 0, key, BufferReader(buffer), index);
}
bool BinarySearchInt64(const int64_t* buffer, int64_t count, int64_t key, int64_t& index) {
  return BinaryForm(buffer ? count : 0, key, BufferReader(buffer), index);
}
bool BinarySearchDouble(const double* buffer, int64_t count, double key, int64_t& index) {
  return BinaryForm(buffer ? count : 0, key, BufferReader(buffer), index);
}

bool BinarySearchCompare(void* const* buffer, int64_t count, const void* key,
                         TSearchCompareFunc compare, int64_t& index) {
  // Map the key's order against each element onto a comparable value: the key stands
  // as 0, element i as -compare(key, i).
  struct Order {
    int32_t v;
    bool operator<(const Order& o) const { return v < o.v; }
    bool operator>(const Order& o) const { return v > o.v; }
    bool operator<=(const Order& o) const { return v <= o.v; }
    bool operator>=(const Order& o) const { return v >= o.v; }
    bool operator==(const Order& o) const { return v == o.v; }
  };
  auto get = [&](int64_t i) {
    const int32_t c = compare(key, buffer, i);
    return Order{c < 0 ? 1 : (c > 0 ? -1 : 0)};
  };
  return BinaryForm(buffer ? count : 0, Order{0}, get, index);
}

bool SearchInt32Array(const TArray<int32_t>& values, int32_t key, int64_t& index) {
  return DispatchSearch(values.Length(), key, BufferReader(values.Data()), index);
}
bool SearchInt64Array(const TArray<int64_t>& values, int64_t key, int64_t& index) {
  return DispatchSearch(values.Length(), key, BufferReader(values.Data()), index);
}
bool SearchDoubleArray(const TArray<double>& values, double key, int64_t& index) {
  return DispatchSearch(values.Length(), key, BufferReader(values.Data()), index);
}
bool SearchInt64List(IArray<int64_t>* values, int64_t key, int64_t& index) {
  const int64_t n = values ? values->get_Count() : 0;
  return DispatchSearch(
      n, key, [values](int64_t i) { return values->get_Items(i); }, index);
}

// ---------------------------------------------------------------------------------------

void SortInt32(TArray<int32_t>& values) { SortValues(values.Data(), values.Length()); }
void SortInt32Buffer(int32_t* buffer, int64_t count) { SortValues(buffer, count); }
void SortInt64Buffer(int64_t* buffer, int64_t count) { SortValues(buffer, count); }
void SortDoubleBuffer(double* buffer, int64_t count) { SortReals(buffer, count); }

void SortPointers(void** buffer, int64_t count, TPointerCompareFunc compare) {
  if (!buffer || !compare) return;
  CompareSort<BufferAccess> s{{buffer, nullptr, compare, nullptr}};
  QuickSortAll(s, count);
}

void SortPointersMethod(void** buffer, int64_t count, void* context,
                        TPointerCompareMethod compare) {
  if (!buffer || !compare) return;
  CompareSort<BufferAccess> s{{buffer, context, nullptr, compare}};
  QuickSortAll(s, count);
}

void SortWriteArray(IWriteArray<void*>* items, int64_t count, TPointerCompareFunc compare) {
  if (!items || !compare) return;
  CompareSort<WriteArrayAccess> s{{items, nullptr, compare, nullptr}};
  QuickSortAll(s, count);
}

void SortWriteArrayMethod(IWriteArray<void*>* items, int64_t count, void* context,
                          TPointerCompareMethod compare) {
  if (!items || !compare) return;
  CompareSort<WriteArrayAccess> s{{items, context, nullptr, compare}};
  QuickSortAll(s, count);
}

void SortByIndex(void* context, int64_t count, TIndexCompareFunc compare,
                 TIndexExchangeProc exchange) {
  if (!compare || !exchange) return;
  IndexSort s{context, compare, exchange};
  QuickSortAll(s, count);
}

// ---------------------------------------------------------------------------------------

void MergeSortIndexByFloat(const double* buffer, int64_t highIndex, TArray<int64_t>& index) {
  const int64_t n = buffer ? highIndex + 1 : 0;
  MergeIndexArray(n, index, [buffer](int64_t l, int64_t r) { return buffer[l] > buffer[r]; });
}

void MergeSortIndexByInt32(const TArray<int32_t>& values, TArray<int64_t>& index) {
  const int32_t* a = values.Data();
  MergeIndexArray(values.Length(), index, [a](int64_t l, int64_t r) { return a[l] > a[r]; });
}

void MergeSortIndexByInt64(const TArray<int64_t>& values, TArray<int64_t>& index) {
  const int64_t* a = values.Data();
  MergeIndexArray(values.Length(), index, [a](int64_t l, int64_t r) { return a[l] > a[r]; });
}

void MergeSortIndexPointers(void* const* buffer, int64_t count, TIndexPointerCompareFunc compare,
                            int64_t* index) {
  if (!buffer || !compare || !index) return;
  MergeIndex(count, index,
             [&](int64_t l, int64_t r) { return compare(buffer[l], buffer[r], buffer) > 0; });
}

void MergeSortIndexCompare(void* context, int64_t count, TIndexCompareFunc compare,
                           TArray<int64_t>& index) {
  if (!compare) count = 0;
  MergeIndexArray(count, index, [&](int64_t l, int64_t r) { return compare(context, l, r) > 0; });
}

void MergeSortIndexCompareBuffer(void* context, int64_t count, TIndexCompareFunc compare,
                                 int64_t* index) {
  if (!compare || !index) return;
  MergeIndex(count, index, [&](int64_t l, int64_t r) { return compare(context, l, r) > 0; });
}

}  // namespace qz
