// Two small set containers of row and column indexes.
//
//   TBigSet     a bit set of any size stored in 64-bit words; bit i is bit (i mod 64) of word
//               (i div 64), so on this little-endian platform it is also bit (i mod 8) of byte
//               (i div 8) and callers may address the words byte-wise.
//   TIndexSet   a sorted set of distinct 64-bit indexes that can be turned into a TBigSet.
//
// Indexes and sizes are 64-bit. Negative sizes and bit indexes raise "Bit index is out of
// range"; a bad position of an index set raises the list index error of
// core/containers/lists.h. Bits at and beyond Size are always clear, so a set that shrinks and
// grows again shows new bits clear. Neither class is thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qz {

inline constexpr char SBitIndexOutOfRange[] = "Bit index is out of range";

class TBigSet {
 public:
  TBigSet() noexcept = default;
  explicit TBigSet(int64_t size) { SetSize(size); }

  int64_t Size() const noexcept { return fSize; }
  int64_t WordCount() const noexcept { return static_cast<int64_t>(fWords.size()); }
  // The words for direct bit work: callers keep below Size and leave the bits beyond it clear.
  uint64_t* Words() noexcept { return fWords.data(); }
  const uint64_t* Words() const noexcept { return fWords.data(); }
  uint8_t* Bytes() noexcept { return reinterpret_cast<uint8_t*>(fWords.data()); }
  const uint8_t* Bytes() const noexcept { return reinterpret_cast<const uint8_t*>(fWords.data()); }

  // Unchecked bit access below Size.
  bool Bit(int64_t i) const noexcept { return (fWords[i >> 6] >> (i & 63)) & 1u; }
  void SetBit(int64_t i, bool value) noexcept {
    const uint64_t mask = uint64_t{1} << (i & 63);
    if (value) {
      fWords[i >> 6] |= mask;
    } else {
      fWords[i >> 6] &= ~mask;
    }
  }

  // Resizes to n bits: new bits clear, the bits below min(n, Size) kept.
  void SetSize(int64_t n);
  // Sets or clears bit index, growing the set to index + 1 bits when the index is beyond it.
  void SetBitGrowing(int64_t index, bool value);
  // Size 0 and no words.
  void Clear() noexcept;
  // Every bit below Size set.
  void SetAll() noexcept;
  // The number of set bits.
  int64_t CountSet() const noexcept;
  // The lowest clear bit, -1 when there is none (also for an empty set).
  int64_t FirstClear() const noexcept;
  // Size characters, '1' for a set bit and '0' for a clear one, bit 0 first.
  std::string ToString() const;
  void Assign(const TBigSet& source) { *this = source; }

  friend bool operator==(const TBigSet&, const TBigSet&) = default;

 private:
  std::vector<uint64_t> fWords;
  int64_t fSize = 0;
};

class TIndexSet {
 public:
  TIndexSet() noexcept = default;
  TIndexSet(const TIndexSet&) = delete;
  TIndexSet& operator=(const TIndexSet&) = delete;
  virtual ~TIndexSet() = default;

  int64_t Count() const noexcept { return fCount; }
  int64_t Capacity() const noexcept { return static_cast<int64_t>(fItems.size()); }
  // The value at a position (checked against Count).
  int64_t Item(int64_t position) const;
  // The values in ascending order.
  std::span<const int64_t> Items() const noexcept {
    return std::span<const int64_t>(fItems.data(), static_cast<size_t>(fCount));
  }
  // Direct access to the slots, for callers that fill a set after SetCount: they keep the
  // values strictly ascending.
  int64_t* Data() noexcept { return fItems.data(); }

  // The position of value, -1 when absent.
  int64_t IndexOf(int64_t value) const noexcept;
  bool Contains(int64_t value) const noexcept { return IndexOf(value) >= 0; }

  // Include and exclude answer whether the value was in the set before. A change calls
  // Changed(value, added) unless silent; a call that changes nothing calls nothing.
  bool IncludeEx(int64_t value, bool silent = false);
  bool ExcludeEx(int64_t value, bool silent = false);
  bool SetIncludedEx(int64_t value, bool included, bool silent = false) {
    return included ? IncludeEx(value, silent) : ExcludeEx(value, silent);
  }
  void Include(int64_t value) { IncludeEx(value); }
  void Exclude(int64_t value) { ExcludeEx(value); }
  void SetIncluded(int64_t value, bool included) { SetIncludedEx(value, included); }

  // Count := n, growing the capacity first when needed (Grow).
  void SetCount(int64_t n);
  // Reallocates to n slots (new slots zero); Count is cut to n.
  void SetCapacity(int64_t n);

  // A bit set with the bits of all values (sized by the largest one).
  TBigSet ToBigSet() const;
  std::string ToString() const { return ToBigSet().ToString(); }
  // Copies the values, then Changed(-1, true).
  void Assign(const TIndexSet& source);

 protected:
  // Makes room for n values: capacity n + GrowDelta(n).
  virtual void Grow(int64_t n);
  // Called after a value was added or removed; -1 with added for a whole new content.
  virtual void Changed(int64_t /*value*/, bool /*added*/) {}

 private:
  // The position of value when found, else the position of the first greater value.
  bool Find(int64_t value, int64_t& position) const noexcept;

  std::vector<int64_t> fItems;  // Capacity slots, the first fCount ascending
  int64_t fCount = 0;
};

}  // namespace qz
