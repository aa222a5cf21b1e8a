/*
 * Interns strings through one of two tables: an exact open-addressing table, or small buckets that
 * evict their oldest entry. Text enters by InternData and existing instances by InternGiven; both
 * end in InternExact or InternLossy, and the pointer returned carries a reference for the caller
 * besides the table's own. An insertion past the threshold calls Grow, which doubles the table or
 * switches to buckets for good. fMask selects a slot in the first mode and a bucket in the second,
 * so it must change together with the table.
 */
#include "data/table/string_cache.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "core/errors/except_utils.h"
#include "core/text/strutils.h"

namespace qz {

namespace {

// Gives 8 for 5 and 1 for anything below 2; stopping at 2^62 keeps the shift from overflowing.
int64_t PowerOfTwoAtLeast(int64_t n) noexcept {
  int64_t p = 1;
  while (p < n && p < (int64_t{1} << 62)) p <<= 1;
  return p;
}

constexpr uintptr_t kTagMask = 15;

uintptr_t Tag(uint64_t h) noexcept { return static_cast<uintptr_t>(h >> 60); }
const char* Untag(uintptr_t t) noexcept { return reinterpret_cast<const char*>(t & ~kTagMask); }

uint32_t NewCacheId() noexcept {
  static std::atomic<uint32_t> last{0};
  uint32_t id;
  // Skips 0 when the counter wraps, as 0 is no cache's mark. Relaxed order is enough because only
  // uniqueness matters.
  do id = last.fetch_add(1, std::memory_order_relaxed) + 1;
  while (id == 0);
  return id;
}

// The caller's reference to a string not cached yet: the given one (counted anew) or a new one.
const char* Answer(std::string_view s, const char* given) {
  if (!given) return TQZStringRef::NewData(s);
  TQZStringRef::AddRefData(given);
  return given;
}

}  // namespace

uint64_t TQZStringCache::Hash(std::string_view s) noexcept {
  return HashBytes(s.data(), s.size(), ProcessHashSeed());  // seeded per process, never stored
}

TQZStringCache::TQZStringCache(int64_t maxSize, int64_t expectedCount, double loadFactor,
                               bool weakRefs)
    : fLoadFactor(loadFactor), fWeakRefs(weakRefs), fId(NewCacheId()) {
  const double need = std::ceil(static_cast<double>(expectedCount) / loadFactor);
  // Written as a negation so that NaN (0 expected with a factor of 0) raises too.
  if (!(need >= 1)) CreateMoreOrEqualError64(nullptr, "ExpectedCount", expectedCount, 1)->Raise();
  if (maxSize < 1) CreateMoreOrEqualError64(nullptr, "MaxSize", maxSize, 1)->Raise();
  // By default 4 / 0.7 rounds up to 6, giving 8 slots and a threshold of 5. The cap keeps the cast
  // within int64_t.
  const int64_t capacity = PowerOfTwoAtLeast(static_cast<int64_t>(std::min(need, 4.0e18)));
  fMaxSize = PowerOfTwoAtLeast(maxSize < 4 ? 4 : maxSize);
  fLossy = fMaxSize <= capacity;
  if (fLossy) {
    fBuckets.assign(static_cast<size_t>(fMaxSize / 4), Bucket{});
    fThreshold = fMaxSize;
    fMask = fMaxSize / 4 - 1;
  } else {
    fEntries.assign(static_cast<size_t>(capacity), Entry{0, nullptr});
    fThreshold = static_cast<int64_t>(static_cast<double>(capacity) * fLoadFactor);
    fMask = capacity - 1;
  }
}

TQZStringCache::~TQZStringCache() {
  for (const Entry& e : fEntries) {
    if (!e.Value) continue;
    // Other holders may keep the string alive, so the mark must go before this cache's reference
    // does.
    TQZStringRef::ClearCacheMark(e.Value, fId);
    TQZStringRef::ReleaseData(e.Value);
  }
  for (const Bucket& b : fBuckets)
    for (uintptr_t t : b) TQZStringRef::ReleaseData(Untag(t));
}

TQZStringRef TQZStringCache::Intern(std::string_view s) {
  if (s.empty()) return TQZStringRef();
  return TQZStringRef::Adopt(InternData(s, nullptr));
}

const char* TQZStringCache::InternGiven(const char* given) {
  const std::string_view s = TQZStringRef::ViewOf(given);
  if (fLossy) return InternLossy(s, Hash(s), given);
  // Slots are chosen by address, which can collide or be reused for other text, hence the text
  // comparison.
  const char*& recent = fRecent[RecentSlot(given)];
  if (recent && TQZStringRef::TextIs(recent, s)) {
    TQZStringRef::AddRefData(recent);
    return recent;
  }
  const char* value = InternExact(s, Hash(s), given);
  // InternExact may just have switched to lossy and cleared fRecent. Storing then would leave an
  // uncounted pointer that eviction can invalidate.
  if (!fLossy) recent = value;
  return value;
}

const char* TQZStringCache::InternData(std::string_view s, const char* given) {
  const uint64_t h = Hash(s);
  return fLossy ? InternLossy(s, h, given) : InternExact(s, h, given);
}

const char* TQZStringCache::InternExact(std::string_view s, uint64_t h, const char* given) {
  // Probing ends only at a match or a free slot, so the table must never fill up.
  uint64_t i = h & static_cast<uint64_t>(fMask);
  for (;;) {
    Entry& e = fEntries[i];
    if (!e.Value) break;
    if (e.Hash == h && (e.Value == given || TQZStringRef::TextIs(e.Value, s))) {
      TQZStringRef::AddRefData(e.Value);
      // Another cache may have marked it since.
      if (TQZStringRef::CacheMarkOf(e.Value) != fId) TQZStringRef::SetCacheMark(e.Value, fId);
      return e.Value;
    }
    i = (i + 1) & static_cast<uint64_t>(fMask);
  }
  const char* value = Answer(s, given);
  TQZStringRef::AddRefData(value);  // the cache's own reference
  TQZStringRef::SetCacheMark(value, fId);
  fEntries[i] = Entry{h, value};
  // Even if growing drops the table's reference, value stays alive through the caller's.
  if (++fCount > fThreshold) Grow();
  return value;
}

void TQZStringCache::Grow() {
  const int64_t n = 2 * static_cast<int64_t>(fEntries.size());
  if (n >= fMaxSize) {
    SwitchToLossy();
    return;
  }
  std::vector<Entry> table(static_cast<size_t>(n), Entry{0, nullptr});
  const uint64_t mask = static_cast<uint64_t>(n - 1);
  // Stored hashes are reused and references move along uncounted; entries are already distinct, so
  // no text is compared.
  for (const Entry& e : fEntries) {
    if (!e.Value) continue;
    uint64_t i = e.Hash & mask;
    while (table[i].Value) i = (i + 1) & mask;
    table[i] = e;
  }
  fEntries.swap(table);
  fMask = n - 1;
  fThreshold = static_cast<int64_t>(static_cast<double>(n) * fLoadFactor);
}

void TQZStringCache::SwitchToLossy() {
  fThreshold = fMaxSize;
  fLossy = true;
  fBuckets.assign(static_cast<size_t>(fMaxSize / 4), Bucket{});
  fMask = fMaxSize / 4 - 1;
  for (const Entry& e : fEntries) {
    if (!e.Value) continue;
    TQZStringRef::ClearCacheMark(e.Value, fId);
    Bucket& b = fBuckets[e.Hash & static_cast<uint64_t>(fMask)];
    bool placed = false;
    for (uintptr_t& slot : b) {
      if (slot == 0) {
        slot = reinterpret_cast<uintptr_t>(e.Value) | Tag(e.Hash);
        placed = true;
        break;
      }
    }
    // A fifth entry for a bucket is dropped, which costs only a later duplicate instance.
    if (!placed) TQZStringRef::ReleaseData(e.Value);
  }
  std::vector<Entry>().swap(fEntries);
  fRecent.fill(nullptr);
}

const char* TQZStringCache::InternLossy(std::string_view s, uint64_t h, const char* given) {
  Bucket& b = fBuckets[h & static_cast<uint64_t>(fMask)];
  const uintptr_t tag = Tag(h);
  int hit = -1;
  for (int k = 0; k < 4; ++k) {
    const uintptr_t t = b[k];
    // A tag of 0 is legitimate, so emptiness is tested on the whole word; the tag spares most text
    // comparisons.
    if (t != 0 && (t & kTagMask) == tag && TQZStringRef::TextIs(Untag(t), s)) {
      hit = k;
      break;
    }
  }
  const char* value;
  int pos;
  if (hit >= 0) {
    value = Untag(b[hit]);
    pos = hit;
  } else {
    value = Answer(s, given);
    TQZStringRef::ReleaseData(Untag(b[3]));
    TQZStringRef::AddRefData(value);  // the cache's own reference
    pos = 3;
  }
  // Moves the answer to the front: a hit on C in [A, B, C, D] gives [C, A, B, D], while a miss
  // pushes D out.
  for (int k = pos; k > 0; --k) b[k] = b[k - 1];
  b[0] = reinterpret_cast<uintptr_t>(value) | tag;
  // On a hit the table's reference only changes place, so the caller's is added here; on a miss
  // Answer has already counted it.
  if (hit >= 0) TQZStringRef::AddRefData(value);
  return value;
}

}  // namespace qz
