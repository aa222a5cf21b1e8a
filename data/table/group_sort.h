// The order of groups by key, shared by the one-thread grouping and the grouping on several
// threads so that both put groups in the same places, ties included.
//
//     TQZGroupKeySorter<Item*, TKeys> sorter(keys, meta, orderSettings, progress, count);
//     sorter.MergeSort(items, tmp, 0, count);  // stable
//     sorter.QuickSort(items, 0, count - 1);   // not stable
//
// keys(element, second) gives an element's key tuple (second: the other of two buffers when
// keys are read on demand). Keys compare as tuples of meta, their texts under orderSettings
// when given. progress is told the share of elements in their final places; a false answer
// raises the silent abort (EAbort).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/platform/sysutils.h"
#include "data/table/group_data_set.h"
#include "data/table/tuple.h"

namespace qz {

inline constexpr int64_t kGroupSortInsertionRun = 7;     // merge sort: runs sorted by insertion
inline constexpr int64_t kGroupSortQuickInsertion = 24;  // quicksort: parts sorted by insertion
inline constexpr int64_t kGroupSortMedianOfThree = 1024;

template <class Element, class Keys>
class TQZGroupKeySorter {
 public:
  TQZGroupKeySorter(Keys& keys, const TQZTupleMetaData& meta,
                    const TQZLocaleSettings* orderSettings, const TQZGroupStepProgress& progress,
                    int64_t count)
      : fKeys(keys), fMeta(meta), fProgress(progress), fCount(count) {
    if (orderSettings) {
      // The same layout, its texts compared under the order's settings.
      std::vector<TQZDataType> types;
      fMeta.GetDataTypes(types);
      fOrderMeta = std::make_unique<TQZTupleMetaData>(types, orderSettings);
    }
  }

  // Stable merge sort of a[lo, hi) through tmp.
  void MergeSort(Element* a, Element* tmp, int64_t lo, int64_t hi) {
    if (hi - lo <= kGroupSortInsertionRun) {
      InsertionSort(a, lo, hi - 1);
      Done(hi - lo);
      return;
    }
    const int64_t mid = lo + (hi - lo) / 2;
    MergeSort(a, tmp, lo, mid);
    MergeSort(a, tmp, mid, hi);
    if (CompareItems(a[mid - 1], a[mid]) <= 0) return;  // already in order
    std::copy(a + lo, a + mid, tmp + lo);
    int64_t i = lo, j = mid, k = lo;
    while (i < mid && j < hi) a[k++] = CompareItems(a[j], tmp[i]) < 0 ? a[j++] : tmp[i++];
    while (i < mid) a[k++] = tmp[i++];
  }

  // Quicksort of a[lo..hi] (inclusive): the smaller part recursively, the larger in the loop,
  // so the depth stays below log2(n).
  void QuickSort(Element* a, int64_t lo, int64_t hi) {
    while (hi - lo + 1 > kGroupSortQuickInsertion) {
      const int64_t mid = lo + (hi - lo) / 2;
      int64_t p = mid;
      if (hi - lo > kGroupSortMedianOfThree)
        p = MedianOfThree(a, lo + (mid - lo) / 2, mid, mid + (hi - mid) / 2);
      std::swap(a[p], a[mid]);
      // The pivot's key, kept aside while the elements move.
      Element pivot = a[mid];
      const uint8_t* pivotKey = fKeys(pivot, false);
      int64_t i = lo, j = hi;
      while (i <= j) {
        while (Compare(fKeys(a[i], true), pivotKey) < 0) ++i;
        while (Compare(fKeys(a[j], true), pivotKey) > 0) --j;
        if (i <= j) {
          std::swap(a[i], a[j]);
          ++i;
          --j;
        }
      }
      // a[lo..j] <= pivot <= a[i..hi]; anything between equals the pivot.
      Done(i - j - 1);
      if (j - lo < hi - i) {
        QuickSort(a, lo, j);
        lo = i;
      } else {
        QuickSort(a, i, hi);
        hi = j;
      }
    }
    if (hi > lo) InsertionSort(a, lo, hi);
    if (hi >= lo) Done(hi - lo + 1);
  }

 private:
  int32_t Compare(const uint8_t* a, const uint8_t* b) const {
    int32_t column;
    return (fOrderMeta ? *fOrderMeta : fMeta).CompareTuples(a, b, column);
  }
  int32_t CompareItems(const Element& a, const Element& b) {
    const uint8_t* ka = fKeys(a, false);
    return Compare(ka, fKeys(b, true));
  }

  void Done(int64_t items) {
    fDone += items;
    if (!fProgress) return;
    const auto percent = static_cast<int32_t>(MulDiv64(std::min(fDone, fCount), 100, fCount));
    if (percent == fReported) return;
    fReported = percent;
    if (!fProgress(percent)) throw EAbort();
  }

  void InsertionSort(Element* a, int64_t lo, int64_t hi) {  // inclusive
    for (int64_t i = lo + 1; i <= hi; ++i) {
      Element x = a[i];
      int64_t j = i - 1;
      while (j >= lo && CompareItems(a[j], x) > 0) {
        a[j + 1] = a[j];
        --j;
      }
      a[j + 1] = x;
    }
  }

  int64_t MedianOfThree(Element* a, int64_t x, int64_t y, int64_t z) {
    if (CompareItems(a[x], a[y]) < 0) {
      if (CompareItems(a[y], a[z]) < 0) return y;
      return CompareItems(a[x], a[z]) < 0 ? z : x;
    }
    if (CompareItems(a[x], a[z]) < 0) return x;
    return CompareItems(a[y], a[z]) < 0 ? z : y;
  }

  Keys& fKeys;
  const TQZTupleMetaData& fMeta;
  std::unique_ptr<TQZTupleMetaData> fOrderMeta;  // the comparison of another order, if any
  const TQZGroupStepProgress& fProgress;
  int64_t fCount;
  int64_t fDone = 0;
  int32_t fReported = -1;
};

}  // namespace qz
