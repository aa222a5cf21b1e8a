// The sorted array of native keys a prepared replacement table looks values up in: exact
// lookups by binary search, nearest lookups within a tolerance for numbers and dates, and the
// duplicates found while sorting.
//
// Keys are kept in their native form (Booleans, doubles for dates and floats, 64-bit integers,
// strings, variants for variant keys) and compared by the table's case rule and locale: doubles
// order NaN first (a NaN key matches only a NaN input), strings by their collation with or
// without case, variants by the data model's total order. The value of each key is a pair's
// position or a substitution table's row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/locale_settings.h"
#include "nodes/transform/replace/replace_table.h"

namespace qz {

class TQZReplaceNativeArray {
 public:
  TQZReplaceNativeArray(TQZDataType keyType, bool caseSensitive, const TQZLocaleSettings* ls,
                        bool collectDuplicates);
  // A key (a non-null cell of the key type) with its value; position is the pair's (or row's).
  void Add(const TQZReplaceCell& key, int64_t value, int32_t position);
  // A pair whose value is null (skipped, counted; the first recorded for the duplicates).
  void AddNullKey(int32_t position);
  int32_t NullCount() const noexcept { return fNullCount; }
  // Sorts the keys (stable: of equal keys the first in order is kept) and drops the later ones;
  // false when keys were dropped or two or more null keys were met.
  bool SortUnique();
  // The positions of the duplicated pairs (at most 32; a single null key is never listed).
  const std::vector<int32_t>& Duplicates() const noexcept { return fDuplicates; }

  int64_t Count() const noexcept { return static_cast<int64_t>(fValues.size()); }
  int64_t ValueAt(int64_t index) const { return fValues[static_cast<size_t>(index)]; }
  // The index of the key equal to key; -1 when none.
  int64_t FindExact(const TQZReplaceCell& key) const;
  // Whether texts are found by their folded bytes (no locale); then FindText finds a text key
  // as FindExact finds it, without a cell.
  bool Bytewise() const noexcept { return fBytewise; }
  int64_t FindText(std::string_view key) const;
  // The nearest key within tolerance (|key - input| - tolerance <= tolerance * 1e-10, ties to
  // the larger key); -1 when none. distance gets key - input (0 for an exact hit).
  int64_t FindNearest(const TQZReplaceCell& key, double tolerance, double& distance) const;

 private:
  // -1, 0, 1 of key i against a cell.
  int CompareWith(size_t i, const TQZReplaceCell& key) const;
  int CompareKeys(size_t a, size_t b) const;
  // key i - input; +infinity for keys that have no difference and are not equal.
  double DistanceTo(size_t i, const TQZReplaceCell& key) const;
  void Permute(const std::vector<size_t>& order, size_t kept);

  TQZDataType fKeyType;
  bool fCaseSensitive;
  const TQZLocaleSettings* fSettings;
  bool fCollect;
  std::vector<uint8_t> fBooleans;
  std::vector<double> fDoubles;
  std::vector<int64_t> fIntegers;
  std::vector<std::string> fStrings;
  // Texts without a locale (after SortUnique): the keys as their comparison sees them (A-Z
  // folded when case is ignored), found by their hashes.
  bool fBytewise = false;
  std::vector<std::string> fFolded;
  // Open addressing at a quarter full: per slot the index into fFolded (-1 empty) and the
  // high half of the key's hash, compared before its bytes.
  struct TSlot {
    int32_t Index = -1;
    uint32_t Tag = 0;
  };
  std::vector<TSlot> fSlots;
  // One bit per hash value's low bits beyond the slots' (32 bits a key): most texts that are
  // no key are told by this small bitmap, without the slot's load.
  std::vector<uint64_t> fPresent;
  uint64_t fPresentMask = 0;
  std::vector<Variant> fVariants;
  std::vector<int64_t> fValues;
  std::vector<int32_t> fPositions;
  std::vector<int32_t> fNullPositions;
  int32_t fNullCount = 0;
  std::vector<int32_t> fDuplicates;
};

}  // namespace qz
