// Unique values with occurrence counts, a user order and a reference value.
//
// The index logic comes first: the count indicators (minimum, maximum, median), the user order
// over the underlying indexes and the choice of a reference value; the list classes keep their
// state in these pieces.
//
// Underlying index space: the sorted values, with the null at index 0 when it is counted as a
// value (NullAsValue and NullExists). The user index space is a permutation of it: an explicit
// order list (user index i -> underlying index), else the reversed natural order, else the
// natural order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "data/table/stat_unique_types.h"

namespace qz {

class TQZObject;

// The four count indicators, as underlying indexes (-1: not determined).
struct TQZCountIndicators {
  int64_t MinRefCountIndex = -1;
  int64_t MaxRefCountIndex = -1;
  int64_t MedianIndex = -1;
  int64_t MedianIndexUp = -1;

  friend bool operator==(const TQZCountIndicators&, const TQZCountIndicators&) = default;
};

// The indicators of a list of count entries (count = the list's index count). refCounts holds
// one count per non-null value in list order, or nothing when the list has no counts. The
// null takes part as index 0 with nullCount when nullAsValue and nullExists.
// Minimum and maximum: the lowest index with the smallest / largest count. Median: with T the
// total and m = ceil(T / 2), the null when its count alone exceeds m, else the first value
// whose running total (from the null's count when it takes part) reaches m; MedianIndexUp is
// the next index when T is even, that running total is exactly m and the value is not the
// last. Without counts only a counted null is minimum and maximum.
TQZCountIndicators ComputeCountIndicators(int64_t count, bool nullAsValue, bool nullExists,
                                          int64_t nullCount, const std::vector<int64_t>* refCounts);

// Minimum and maximum of the counts alone (the null not counted): the lowest list position
// with the smallest / largest count, -1 for an empty array. offset is added to both.
void FindCountExtremes(std::span<const int64_t> counts, int64_t offset, int64_t& minIndex,
                       int64_t& maxIndex);

// The occurrence counts of a list: the null's count, one count per non-null value in list
// order (absent when the list has no counts) and the indicators over the underlying indexes.
// offset is 1 while the null is counted as a value (its count then belongs to index 0).
struct TQZValueCounts {
  int64_t NullCount = 0;
  std::optional<std::vector<int64_t>> RefCounts;
  TQZCountIndicators Indicators;

  void Clear() noexcept;
  // The count at an underlying index (the null's at the null index, 0 without counts).
  int64_t CountAt(int64_t index, int64_t offset) const noexcept;
  // A value was inserted at list position listPos (underlying index listPos + offset); a null
  // (isNull) has no count entry. The minimum and maximum at or above the index move up.
  void ValueInserted(bool isNull, int64_t listPos, int64_t offset);
  // The value at list position listPos is gone (a null: isNull). The minimum and maximum above
  // its underlying index move down, and both are found anew when either lands on it.
  void ValueDeleted(bool isNull, int64_t listPos, int64_t offset);
  // Sets the count at an underlying index (valueCount non-null values); the minimum and the
  // maximum take the index when undetermined or strictly passed.
  void SetCount(int64_t index, int64_t count, bool isNullIndex, int64_t valueCount, int64_t offset);
};

// The user order of a list of Count entries.
class TQZUserOrder {
 public:
  bool Reversed() const noexcept { return fReversed; }
  bool HasOrderList() const noexcept { return fOrder.has_value(); }
  // The order list (underlying indexes in user order); empty without one.
  std::span<const int64_t> OrderList() const noexcept;
  // True when user index i is underlying index i.
  bool IsNatural() const noexcept { return !fOrder && !fReversed; }

  // User index -> underlying index and back; an index outside [0, count - 1] raises the
  // index error named "Indexes" / "InvIndexes" with sender.
  int64_t Indexes(int64_t i, int64_t count, const TQZObject* sender) const;
  int64_t InvIndexes(int64_t u, int64_t count, const TQZObject* sender) const;

  // Drops the order list and sets the natural or the reversed order.
  void SetNatural(bool reversed);
  // Takes an order list as it stands (the caller checked its length).
  void SetOrderList(std::vector<int64_t> order);
  // Makes the current user order an explicit order list (Reversed is then cleared).
  void Materialize(int64_t count);

  // A value was inserted at underlying index k; count includes it. The value goes last in
  // the user order.
  void ValueInserted(int64_t k, int64_t count);
  // The value at underlying index u is gone; count excludes it.
  void ValueDeleted(int64_t u, int64_t count);
  // Swaps the user positions a and b (both in range), making an order list.
  void Swap(int64_t a, int64_t b, int64_t count);

  // Same order list and Reversed flag.
  bool SameAs(const TQZUserOrder& other) const noexcept {
    return fReversed == other.fReversed && fOrder == other.fOrder;
  }

 private:
  void OrderChanged() noexcept { fInverse.clear(); }
  const std::vector<int64_t>& Inverse() const;

  std::optional<std::vector<int64_t>> fOrder;
  bool fReversed = false;
  // underlying -> user position of the order list, built on first use.
  mutable std::vector<int64_t> fInverse;
};

// The underlying index that a reference of this type points at in a list of count entries:
// etFirst and etLast the first and last user positions, etRare and etFrequent the indexes of
// the smallest and largest counts (-1 when the counts are undetermined), etExact the explicit
// exactId. An empty list has no reference (-1).
int64_t DetermineReferenceId(TQZEventType type, int64_t count, const TQZUserOrder& order,
                             const TQZCountIndicators& indicators, int64_t exactId,
                             const TQZObject* sender);

}  // namespace qz
