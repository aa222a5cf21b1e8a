/*
 * Implements two sets of integers: TBigSet packs one bit per index into 64-bit words, while
 * TIndexSet keeps its values ascending in an array whose first fCount entries are in use.
 * TBigSet's bulk operations keep the bits beyond fSize zero, and counting and searching rely on
 * that. In TIndexSet, Find supplies both the membership answer and the position at which IncludeEx
 * and ExcludeEx shift the array.
 */
#include "data/table/big_set.h"

#include <algorithm>
#include <bit>

#include "core/containers/lists.h"
#include "core/errors/except_utils.h"

namespace qz {

namespace {

[[noreturn]] void RaiseBitIndex() { CreateError(SBitIndexOutOfRange)->Raise(); }

// Dividing first avoids the overflow of bits + 63 near the int64 limit; 65 bits need 1 + 1 = 2
// words.
int64_t WordsFor(int64_t bits) noexcept { return bits / 64 + (bits % 64 != 0 ? 1 : 0); }

// The mask of the bits in use in the last word of a set of size bits (all ones when full).
uint64_t LastWordMask(int64_t size) noexcept {
  const int64_t rest = size % 64;
  // Size 70 leaves rest 6 and mask 0x3F. A rest of 0 needs its own case, since (1 << 0) - 1 would
  // wipe a full word.
  return rest == 0 ? ~uint64_t{0} : (uint64_t{1} << rest) - 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
void TBigSet::SetSize(int64_t n) {
  if (n == fSize) return;
  if (n < 0) RaiseBitIndex();
  fWords.resize(static_cast<size_t>(WordsFor(n)), 0);
  fSize = n;
  // Bits cut off inside the last kept word must not come back when the set grows again.
  if (!fWords.empty()) fWords.back() &= LastWordMask(n);
}

void TBigSet::SetBitGrowing(int64_t index, bool value) {
  // The set grows even when value is false: index 100 makes the size 101.
  if (index >= fSize) {
    // The largest index has no size index + 1.
    if (index < 0 || index == INT64_MAX) RaiseBitIndex();
    SetSize(index + 1);
  } else if (index < 0) {
    RaiseBitIndex();
  }
  SetBit(index, value);
}

void TBigSet::Clear() noexcept {
  fWords.clear();
  fWords.shrink_to_fit();
  fSize = 0;
}

void TBigSet::SetAll() noexcept {
  if (fWords.empty()) return;
  std::fill(fWords.begin(), fWords.end(), ~uint64_t{0});
  fWords.back() = LastWordMask(fSize);
}

int64_t TBigSet::CountSet() const noexcept {
  int64_t n = 0;
  for (uint64_t w : fWords) n += std::popcount(w);
  return n;
}

int64_t TBigSet::FirstClear() const noexcept {
  for (size_t i = 0; i < fWords.size(); ++i) {
    if (fWords[i] != ~uint64_t{0}) {
      const int64_t bit = static_cast<int64_t>(i) * 64 + std::countr_one(fWords[i]);
      // A full set of 70 bits yields bit 70, an unused zero in the last word, so the size check
      // turns it into -1.
      return bit < fSize ? bit : -1;
    }
  }
  return -1;
}

std::string TBigSet::ToString() const {
  std::string s(static_cast<size_t>(fSize), '0');
  for (int64_t i = 0; i < fSize; ++i) {
    if (Bit(i)) s[static_cast<size_t>(i)] = '1';
  }
  return s;
}

// ---------------------------------------------------------------------------------------
int64_t TIndexSet::Item(int64_t position) const {
  if (position < 0 || position >= fCount) {
    CreateIndexError64(nullptr, "Index", position, 0, fCount - 1)->Raise();
  }
  return fItems[static_cast<size_t>(position)];
}

// Sets position on every path: the index of value when found, otherwise where it must be inserted
// to keep the order.
bool TIndexSet::Find(int64_t value, int64_t& position) const noexcept {
  if (fCount == 0) {
    position = 0;
    return false;
  }
  const int64_t* items = fItems.data();
  const int64_t last = items[fCount - 1];
  if (value >= last) {
    position = value == last ? fCount - 1 : fCount;
    return value == last;
  }
  if (fCount <= 20) {
    int64_t i = 0;
    while (items[i] < value) ++i;  // the last value is greater, so the scan stops
    position = i;
    return items[i] == value;
  }
  if (value <= items[0]) {
    position = 0;
    return value == items[0];
  }
  // Both ends are already ruled out, so the search covers only the entries between them; if all
  // are smaller, it stops at the last entry, which is still readable.
  position = std::lower_bound(items + 1, items + fCount - 1, value) - items;
  return items[position] == value;
}

int64_t TIndexSet::IndexOf(int64_t value) const noexcept {
  int64_t position;
  return Find(value, position) ? position : -1;
}

bool TIndexSet::IncludeEx(int64_t value, bool silent) {
  int64_t position;
  // The result tells whether the value was present before the call, as in ExcludeEx; Changed is
  // skipped when nothing changes.
  if (Find(value, position)) return true;
  if (fCount == Capacity()) Grow(fCount + 1);
  // Fetched after Grow, which may move the storage. Including 4 in {2, 5, 9} gives position 1, and
  // 5 and 9 move up, last first, so neither is overwritten.
  int64_t* items = fItems.data();
  std::copy_backward(items + position, items + fCount, items + fCount + 1);
  items[position] = value;
  ++fCount;
  if (!silent) Changed(value, true);
  return false;
}

bool TIndexSet::ExcludeEx(int64_t value, bool silent) {
  int64_t position;
  if (!Find(value, position)) return false;
  int64_t* items = fItems.data();
  std::copy(items + position + 1, items + fCount, items + position);
  --fCount;
  if (!silent) Changed(value, false);
  return true;
}

void TIndexSet::SetCount(int64_t n) {
  if (n < 0) CreateRangeError64(nullptr, "Count", n, 0, INT64_MAX)->Raise();
  if (n > Capacity()) Grow(n);
  // Entries newly counted hold whatever the storage has, so they must be filled in ascending order
  // before Find is used.
  fCount = n;
}

void TIndexSet::SetCapacity(int64_t n) {
  if (n < 0) CreateRangeError64(nullptr, "Capacity", n, 0, INT64_MAX)->Raise();
  fItems.resize(static_cast<size_t>(n), 0);
  fItems.shrink_to_fit();
  // Shrinking below the count drops the largest values.
  fCount = std::min(fCount, n);
}

void TIndexSet::Grow(int64_t n) { SetCapacity(n + GrowDelta(n)); }

// The largest value decides the size: {3, 70} gives 71 bits. A negative value raises the bit index
// error.
TBigSet TIndexSet::ToBigSet() const {
  TBigSet bits;
  // From the largest value down: the first one sizes the set once.
  for (int64_t i = fCount - 1; i >= 0; --i)
    bits.SetBitGrowing(fItems[static_cast<size_t>(i)], true);
  return bits;
}

void TIndexSet::Assign(const TIndexSet& source) {
  if (&source != this) {
    if (source.fCount > Capacity()) SetCapacity(source.fCount);
    std::copy(source.fItems.begin(), source.fItems.begin() + source.fCount, fItems.begin());
    fCount = source.fCount;
  }
  // Runs after self-assignment too, with -1 where single edits pass their value.
  Changed(-1, true);
}

}  // namespace qz
