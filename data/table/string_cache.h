// The string cache: interns the strings a writer stores so that equal cell values share one
// counted instance.
//
// It starts as an exact hash set (open addressing, linear probing, power-of-two capacity, load
// factor 0.7) that grows by doubling; when the set would reach its maximum size it turns into a
// fixed-size lossy cache of MaxSize / 4 buckets of four references, most recently used first,
// so that memory stays bounded however many distinct strings arrive. A cached reference keeps
// the top four bits of its string's hash in its low bits (character data is 16-byte aligned).
//
// While exact, the cache marks the instances it holds (see counted_string.h): an instance it is
// given that carries its mark is its own entry, and is answered without a lookup. Switching to
// lossy and destruction take the marks off first.
//
// The cache always holds a counted reference to every string it keeps, so an owner that drops
// its own references (a cell written twice) can never leave a dangling entry; the weak-references
// setting is accepted and recorded but does not change that.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "data/table/counted_string.h"

namespace qz {

class TQZStringCache {
 public:
  // maxSize is rounded up to a power of two, at least 4; the initial capacity is the smallest
  // power of two >= ceil(expectedCount / loadFactor). maxSize below 1 or a capacity below 1
  // raises.
  explicit TQZStringCache(int64_t maxSize, int64_t expectedCount = 4, double loadFactor = 0.7,
                          bool weakRefs = false);
  ~TQZStringCache();
  TQZStringCache(const TQZStringCache&) = delete;
  TQZStringCache& operator=(const TQZStringCache&) = delete;

  // The cached string equal to s, or s itself after caching it. The empty string is returned
  // unchanged.
  TQZStringRef Intern(const TQZStringRef& s) {
    if (s.IsEmpty() || HoldsExact(s.Data())) return s;
    return TQZStringRef::Adopt(InternGiven(s.Data()));
  }
  // The same for text: a new instance is made only when no equal string is cached.
  TQZStringRef Intern(std::string_view s);

  // Whether the counted string data is an entry of the exact table (by its mark).
  bool HoldsExact(const char* data) const noexcept {
    return !fLossy && TQZStringRef::CacheMarkOf(data) == fId;
  }

  bool Lossy() const noexcept { return fLossy; }
  bool WeakRefs() const noexcept { return fWeakRefs; }
  int64_t MaxSize() const noexcept { return fMaxSize; }
  int64_t Threshold() const noexcept { return fThreshold; }
  int64_t Count() const noexcept { return fCount; }
  int64_t Mask() const noexcept { return fMask; }
  double LoadFactor() const noexcept { return fLoadFactor; }
  // Slots of the exact table (0 in lossy mode) / buckets of the lossy table (0 in exact mode).
  int64_t Capacity() const noexcept { return static_cast<int64_t>(fEntries.size()); }
  int64_t BucketCount() const noexcept { return static_cast<int64_t>(fBuckets.size()); }

  static uint64_t Hash(std::string_view s) noexcept;

 private:
  struct Entry {
    uint64_t Hash;
    const char* Value;  // counted; nil = free
  };
  using Bucket = std::array<uintptr_t, 4>;  // tagged counted references; 0 = empty

  // The cached data pointer equal to s, else the pointer given (borrowed: nil or counted data
  // holding s) or a new one after caching it; counted anew for the caller.
  const char* InternData(std::string_view s, const char* given);
  // InternData for an instance that is not an exact entry, through the recent answers.
  const char* InternGiven(const char* given);
  static size_t RecentSlot(const char* given) noexcept {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(given) >> 4) * 0x9E3779B97F4A7C15ull >>
                               54);
  }
  const char* InternExact(std::string_view s, uint64_t h, const char* given);
  const char* InternLossy(std::string_view s, uint64_t h, const char* given);
  void Grow();
  void SwitchToLossy();

  std::vector<Entry> fEntries;
  std::vector<Bucket> fBuckets;
  // While exact: entries answered lately for instances of their text that are not entries
  // themselves, by the instance's address (nil: none). An entry stays valid while the table is
  // exact; an answer is taken only when its text is the instance's.
  std::array<const char*, 1024> fRecent{};
  int64_t fThreshold = 0;
  int64_t fCount = 0;
  int64_t fMask = 0;
  double fLoadFactor = 0.7;
  int64_t fMaxSize = 4;
  bool fLossy = false;
  bool fWeakRefs = false;
  uint32_t fId = 0;  // the mark of this cache's instances, never 0
};

}  // namespace qz
