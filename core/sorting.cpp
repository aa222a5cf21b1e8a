/*
 * Searches ascending sequences and sorts data, either in place or through a permutation of
 * indexes. The search functions wrap their data in a reader called by index and pass it to
 * BinaryForm or LinearForm, or let DispatchSearch choose between the two by length. The in-place
 * sorts build a small policy object and hand it to QuickSortAll, which uses a single compare,
 * insertion or partition steps depending on the count. The index sorts leave the data where it is
 * and let MergeIndex reorder the numbers 0 to n - 1. Merging keeps equal elements in input order,
 * while the in-place sorts promise that only up to 24 elements.
 */
#include "core/sorting.h"

#include <algorithm>
#include <vector>

namespace qz {

namespace {

// ---------------------------------------------------------------------------------------
// Searches. Get(i) reads element i; the comparisons are the key against the element.

template <class T, class Get>
bool BinaryForm(int64_t n, const T& key, Get a, int64_t& index) {
  // An empty or negative length answers index 0 and not found before the reader is called, so a
  // reader made over a null buffer is never used to read.
  if (n <= 0) {
    index = 0;
    return false;
  }
  // The last element is tested first: a key equal to it returns n - 1 even when duplicates stand
  // earlier, and a larger key returns n, the place where it would be appended.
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
  // For ascending data a(lo) < key < a(hi) holds from here on, and each step keeps it while the
  // gap shrinks, so hi ends as the insertion point. With {1, 3, 5, 7} and key 4, mid 1 holds 3 and
  // lo becomes 1, then mid 2 holds 5 and hi becomes 2, which is returned. A hit returns at once
  // with whichever duplicate the middle landed on.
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

// Gives the first of several equal elements, unless the key equals the last element, where the
// shortcut answers n - 1: key 2 gives 1 in {1, 2, 2, 2, 3} but 2 in {1, 2, 2}.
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
  // The loop tests a negated >= rather than <, which matters for a NaN key: no comparison holds,
  // so the scan runs on until the bound n - 1 ends it, instead of stopping at 0.
  int64_t i = 0;
  while (i < n - 1 && !(a(i) >= key)) ++i;
  index = i;
  return a(i) == key;
}

constexpr int64_t kLinearSearchLimit = 20;

// With duplicates the length decides which one is reported: 20 elements are scanned for the first,
// 21 are bisected and give a middle hit.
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
// Swap(i, j), FirstGreater() (the two-element case) and Insertion(lo, hi).

constexpr int64_t kInsertionLimit = 24;  // parts of at most this many - 1 gaps
constexpr int64_t kMedianOfThreeSpan = 1024;

// One step partitions [lo, hi]; the smaller part is sorted by a recursive step and the
// larger one by the loop, so at most log2(n) steps are active whatever the data. The two
// parts are disjoint and each is sorted by the same steps whichever goes first, so the
// order of processing does not change the result.
template <class S>
void QuickSortSteps(S& s, int64_t lo, int64_t hi) {
  for (;;) {
    int64_t p = s.Pivot(lo, hi);
    int64_t i = lo;
    int64_t j = hi;
    // In the first round the pivot itself stops both scans, and later the elements already
    // exchanged do, so the scans need no bounds checks. Elements equal to the pivot also stop them
    // and are exchanged, which makes a part of all equal elements split near its middle.
    do {
      while (s.Less(i, p)) ++i;
      while (s.Greater(j, p)) --j;
      if (i <= j) {
        if (i != j) {
          s.Swap(i, j);
          // Policies that compare by index read the pivot through p, so p has to follow the pivot
          // when an exchange moves it; otherwise the rest of the round would compare against
          // another element.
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
    // The scans have crossed, so j < i, and the parts left are [lo, j] and [i, hi]. The
    // differences count gaps: 23 gaps are 24 elements and go to insertion, 24 gaps are 25 elements
    // and get another partition step.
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

// Counts below 2, negative ones included, fall through without touching the data.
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
  // Needs two or three compares. For the values x = 5, m = 9, y = 7: x < m holds but m < y does
  // not, so m is not the median; y < x is false and differs from r, so y with 7 is returned.
  const bool r = cmp(x, m) < 0;
  if (r == (cmp(m, y) < 0)) return m;
  if ((cmp(y, x) < 0) != r) return y;
  return x;
}

// Integer and real buffers: inline comparisons, middle pivot.
template <class T>
struct ValueSort {
  T* a;
  // A copy of the pivot's value, set by Pivot before the scans. Less and Greater compare with it
  // and ignore the index they are given, so exchanges cannot disturb it.
  T pivot{};
  int64_t Pivot(int64_t lo, int64_t hi) {
    const int64_t p = (lo + hi) / 2;
    pivot = a[p];
    return p;
  }
  bool Less(int64_t i, int64_t) const { return a[i] < pivot; }
  bool Greater(int64_t j, int64_t) const { return a[j] > pivot; }
  void Swap(int64_t i, int64_t j) { std::swap(a[i], a[j]); }
  bool FirstGreater() const { return a[0] > a[1]; }
  // The strict > leaves equal values in place. A NaN is never greater nor smaller, so it stops the
  // shifting on both sides of it.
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
  int64_t Pivot(int64_t lo, int64_t hi) {
    const int64_t p = (lo + hi) / 2;
    // Only parts with more than 1024 gaps pay for the extra compares. For lo = 0 and hi = 4999 the
    // candidates are 1249, 2499 and 3749.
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
  // The element being placed lives in x while larger ones move up over its slot, so each shift
  // costs one write instead of an exchange. Stopping at <= 0 keeps equal elements in input order.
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
  // One of f and m is set and the other is null; the function that builds the policy has already
  // turned away a null callback, so m is callable whenever f is null.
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
  // No element can be lifted out by index alone, so the new one sinks through exchanges of
  // neighbours. The order reached is the same as with shifting, ties included.
  void Insertion(int64_t lo, int64_t hi) const {
    for (int64_t k = lo + 1; k <= hi; ++k)
      for (int64_t j = k - 1; j >= lo && cmp(ctx, j, j + 1) > 0; --j) exch(ctx, j, j + 1);
  }
};

template <class T>
void SortValues(T* buffer, int64_t count) {
  if (!buffer) return;
  ValueSort<T> s{buffer};
  QuickSortAll(s, count);
}

// ---------------------------------------------------------------------------------------
// Bottom-up merge of index runs; takeRight(l, r) is true when element r must precede l.
template <class TakeRight>
void MergeIndex(int64_t n, int64_t* index, TakeRight takeRight) {
  for (int64_t i = 0; i < n; ++i) index[i] = i;
  if (n < 2) return;
  std::vector<int64_t> tmp(static_cast<size_t>(n));
  // Runs of length w are sorted on entry to each pass and merged in pairs; std::min cuts the final
  // pair at n, and a run without a partner is just copied. For the values {3, 1, 3, 1} the index
  // goes from {0, 1, 2, 3} to {1, 0, 3, 2} and then {1, 3, 0, 2}.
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
    // The next pass reads its runs from index again, so each pass has to be copied back before w
    // doubles.
    std::copy(tmp.begin(), tmp.end(), index);
  }
}

// The array is resized to n first, so whatever it held before is replaced and n = 0 leaves it
// empty.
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
    // Only the sign of the result is used, because negating the smallest int32_t would overflow. A
    // key below element i gives c < 0 and turns the element into 1, which is above the key's 0.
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
  // A null list counts as empty, and the search then returns before the lambda could use the
  // pointer.
  const int64_t n = values ? values->get_Count() : 0;
  return DispatchSearch(
      n, key, [values](int64_t i) { return values->get_Items(i); }, index);
}

// ---------------------------------------------------------------------------------------

void SortInt32(TArray<int32_t>& values) { SortValues(values.Data(), values.Length()); }
void SortInt32Buffer(int32_t* buffer, int64_t count) { SortValues(buffer, count); }
void SortInt64Buffer(int64_t* buffer, int64_t count) { SortValues(buffer, count); }
void SortDoubleBuffer(double* buffer, int64_t count) { SortValues(buffer, count); }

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

// The compare must see the effect of each exchange at once, since the engine goes on comparing by
// position right after it.
void SortByIndex(void* context, int64_t count, TIndexCompareFunc compare,
                 TIndexExchangeProc exchange) {
  if (!compare || !exchange) return;
  IndexSort s{context, compare, exchange};
  QuickSortAll(s, count);
}

// ---------------------------------------------------------------------------------------

void MergeSortIndexByFloat(const double* buffer, int64_t highIndex, TArray<int64_t>& index) {
  // highIndex is the last valid index, not a count, so -1 stands for an empty buffer.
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
  // A null compare empties the result here, whereas the variants writing to a caller's buffer
  // return and leave that buffer as it was.
  if (!compare) count = 0;
  MergeIndexArray(count, index, [&](int64_t l, int64_t r) { return compare(context, l, r) > 0; });
}

// The caller provides room for count entries at index; their old contents do not matter, as they
// are overwritten with 0 to count - 1 first.
void MergeSortIndexCompareBuffer(void* context, int64_t count, TIndexCompareFunc compare,
                                 int64_t* index) {
  if (!compare || !index) return;
  MergeIndex(count, index, [&](int64_t l, int64_t r) { return compare(context, l, r) > 0; });
}

}  // namespace qz
