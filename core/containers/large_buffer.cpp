#include "core/containers/large_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "core/containers/asan_poison.h"

namespace qz::large_buffer_detail {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kHugeFrom = size_t{4} << 20;
static_assert(kKeptFrom > kHugeFrom && kKeptFrom % kHugePage == 0);

// Released blocks kept for reuse, oldest first: at most maxBlocks of them (up to kListBlocks),
// maxBytes together.
class TKeptBlocks {
 public:
  static constexpr size_t kListBlocks = 16;
  // lazy: a kept block's pages are handed back lazily.
  TKeptBlocks(size_t maxBlocks, size_t maxBytes, bool lazy) noexcept
      : fMaxBlocks(std::min(maxBlocks, kListBlocks)), fMaxBytes(maxBytes), fLazy(lazy) {}

  // The smallest kept block of at least bytes and at most twice as many, taken out of the list
  // (bytes set to its size); null when there is none.
  void* Take(size_t& bytes) noexcept {
    const std::lock_guard<std::mutex> l(fLock);
    size_t best = fCount;
    for (size_t i = 0; i < fCount; ++i) {
      const size_t b = fBlocks[i].Bytes;
      if (b >= bytes && b / 2 <= bytes && (best == fCount || b < fBlocks[best].Bytes)) best = i;
    }
    if (best == fCount) return nullptr;
    const TBlock taken = fBlocks[best];
    for (size_t i = best + 1; i < fCount; ++i) fBlocks[i - 1] = fBlocks[i];
    --fCount;
    fBytes -= taken.Bytes;
    bytes = taken.Bytes;
    return taken.P;
  }

  // Keeps the block (its pages given back lazily), the oldest ones freed beyond the bounds; a
  // block above the bytes bound is freed at once.
  void Keep(void* p, size_t bytes) noexcept {
    if (bytes > fMaxBytes) {
      std::free(p);
      return;
    }
    // Advice only: where the kernel has no lazy freeing the pages stay as they are.
    if (fLazy) madvise(p, bytes, MADV_FREE);
    std::array<void*, kListBlocks> dropped{};
    size_t drops = 0;
    {
      const std::lock_guard<std::mutex> l(fLock);
      while (fCount > 0 && (fCount == fMaxBlocks || fBytes + bytes > fMaxBytes)) {
        dropped[drops++] = fBlocks[0].P;
        fBytes -= fBlocks[0].Bytes;
        for (size_t i = 1; i < fCount; ++i) fBlocks[i - 1] = fBlocks[i];
        --fCount;
      }
      fBlocks[fCount++] = {p, bytes};
      fBytes += bytes;
    }
    for (size_t i = 0; i < drops; ++i) std::free(dropped[i]);
  }

  size_t Bytes() noexcept {
    const std::lock_guard<std::mutex> l(fLock);
    return fBytes;
  }

 private:
  struct TBlock {
    void* P = nullptr;
    size_t Bytes = 0;
  };
  const size_t fMaxBlocks, fMaxBytes;
  const bool fLazy;
  std::mutex fLock;
  std::array<TBlock, kListBlocks> fBlocks{};
  size_t fCount = 0;
  size_t fBytes = 0;
};

// Never destroyed: a buffer released while the process ends still finds them.
TKeptBlocks& Kept() noexcept {
  static TKeptBlocks* const kept = new TKeptBlocks(kKeptBlocks, kKeptBytes, true);
  return *kept;
}
TKeptBlocks& KeptRepeated() noexcept {
  static TKeptBlocks* const kept = new TKeptBlocks(kRepeatedBlocks, kRepeatedBytes, false);
  return *kept;
}
static_assert(kKeptBlocks <= TKeptBlocks::kListBlocks &&
              kRepeatedBlocks <= TKeptBlocks::kListBlocks && kRepeatedFrom < kKeptFrom);

constexpr size_t kPage = 4096;

// The list that keeps a released block of this size and kind, if any.
TKeptBlocks* KeptListOf(size_t bytes, bool repeated) noexcept {
  if (bytes >= kKeptFrom) return &Kept();
  if (repeated && bytes >= kRepeatedFrom) return &KeptRepeated();
  return nullptr;
}
}  // namespace

void* Allocate(size_t& bytes, bool repeated) {
  if (bytes == 0) bytes = 1;
  void* p = nullptr;
  if (bytes >= kHugeFrom) {
    bytes = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    if (TKeptBlocks* kept = KeptListOf(bytes, repeated); kept && (p = kept->Take(bytes))) return p;
    p = std::aligned_alloc(kHugePage, bytes);
    // Advice only: without huge pages the block is used as it is.
    if (p) madvise(p, bytes, MADV_HUGEPAGE);
  } else if (TKeptBlocks* kept = KeptListOf(bytes, repeated)) {
    // Whole pages, as the large blocks are.
    bytes = (bytes + kPage - 1) & ~(kPage - 1);
    p = kept->Take(bytes);
    if (!p) p = std::aligned_alloc(kPage, bytes);
  } else {
    p = std::malloc(bytes);
  }
  if (!p) throw std::bad_alloc();
  return p;
}

void Release(void* p, size_t bytes, bool repeated) noexcept {
  if (!p) return;
  if (TKeptBlocks* kept = KeptListOf(bytes, repeated))
    kept->Keep(p, bytes);
  else
    std::free(p);
}

size_t KeptBytes() noexcept { return Kept().Bytes(); }
size_t KeptRepeatedBytes() noexcept { return KeptRepeated().Bytes(); }

// ---------------------------------------------------------------------------------------
// The blocks of tables' storage

namespace {
constexpr int kStorageFromBits = std::countr_zero(kStorageFrom);
constexpr int kStorageSizes = std::countr_zero(kStorageTo) - kStorageFromBits + 1;
static_assert(std::has_single_bit(kStorageFrom) && std::has_single_bit(kStorageTo) &&
              kStorageFrom <= kStorageTo && kStorageTo < kKeptFrom);

// A sixteenth of the machine's memory.
size_t DefaultStorageLimit() noexcept {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return size_t{256} << 20;
  return static_cast<size_t>(pages) / 16 * static_cast<size_t>(pageSize);
}

// The released storage blocks kept for reuse, by size, the last released taken first (its
// pages the most likely still in the caches).
class TKeptStorage {
 public:
  // The index of a kept size; -1 for any other.
  static int SizeIndex(size_t bytes) noexcept {
    if (bytes < kStorageFrom || bytes > kStorageTo || !std::has_single_bit(bytes)) return -1;
    return std::countr_zero(bytes) - kStorageFromBits;
  }

  // A kept block of the size, taken out of the list; null when there is none.
  void* Take(int size, size_t bytes) noexcept {
    void* p = nullptr;
    {
      const std::lock_guard<std::mutex> l(fLock);
      std::vector<void*>& blocks = fBlocks[static_cast<size_t>(size)];
      if (blocks.empty()) return nullptr;
      p = blocks.back();
      blocks.pop_back();
      fBytes -= bytes;
    }
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
    return p;
  }

  // Keeps the block (its pages given back lazily) when the bound leaves room for it; false when
  // it is not kept (the caller frees it).
  bool Keep(void* p, int size, size_t bytes) noexcept {
    {
      const std::lock_guard<std::mutex> l(fLock);
      if (fBytes + bytes > fLimit) return false;
      fBytes += bytes;  // its room taken before the lazy hand-back, outside the lock
    }
    // Only now: advice given once another owner could write the block would let the kernel
    // drop what that owner wrote. Advice only: without lazy freeing the pages stay as they are.
    const uintptr_t first = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kPage - 1);
    if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_FREE);
    ASAN_POISON_MEMORY_REGION(p, bytes);
    const std::lock_guard<std::mutex> l(fLock);
    try {
      fBlocks[static_cast<size_t>(size)].push_back(p);
    } catch (...) {
      fBytes -= bytes;
      ASAN_UNPOISON_MEMORY_REGION(p, bytes);
      return false;
    }
    return true;
  }

  size_t Bytes() noexcept {
    const std::lock_guard<std::mutex> l(fLock);
    return fBytes;
  }
  size_t Limit() noexcept {
    const std::lock_guard<std::mutex> l(fLock);
    return fLimit;
  }

  // The new bound; the blocks kept beyond it are freed, the largest first.
  size_t SetLimit(size_t bytes) noexcept {
    std::vector<std::pair<void*, size_t>> dropped;
    size_t previous = 0;
    {
      const std::lock_guard<std::mutex> l(fLock);
      previous = std::exchange(fLimit, bytes);
      for (int size = kStorageSizes - 1; size >= 0 && fBytes > fLimit; --size) {
        std::vector<void*>& blocks = fBlocks[static_cast<size_t>(size)];
        const size_t b = kStorageFrom << size;
        while (!blocks.empty() && fBytes > fLimit) {
          try {
            dropped.emplace_back(blocks.back(), b);
          } catch (...) {
            break;  // freed at a later bound
          }
          blocks.pop_back();
          fBytes -= b;
        }
      }
    }
    for (const auto& [p, b] : dropped) {
      ASAN_UNPOISON_MEMORY_REGION(p, b);
      std::free(p);
    }
    return previous;
  }

 private:
  std::mutex fLock;
  std::array<std::vector<void*>, kStorageSizes> fBlocks;
  size_t fBytes = 0;
  size_t fLimit = DefaultStorageLimit();
};

// Never destroyed, as the large blocks' list.
TKeptStorage& KeptStorage() noexcept {
  static TKeptStorage* const kept = new TKeptStorage;
  return *kept;
}
}  // namespace

size_t KeptStorageBytes() noexcept { return KeptStorage().Bytes(); }
size_t KeptStorageLimit() noexcept { return KeptStorage().Limit(); }
size_t SetKeptStorageLimit(size_t bytes) noexcept { return KeptStorage().SetLimit(bytes); }

}  // namespace qz::large_buffer_detail

namespace qz {

void* NewStorageBlock(size_t bytes) noexcept {
  const int size = large_buffer_detail::TKeptStorage::SizeIndex(bytes);
  if (size >= 0)
    if (void* p = large_buffer_detail::KeptStorage().Take(size, bytes)) return p;
  return std::malloc(bytes ? bytes : 1);
}

void FreeStorageBlock(void* p, size_t bytes) noexcept {
  if (!p) return;
  const int size = large_buffer_detail::TKeptStorage::SizeIndex(bytes);
  if (size >= 0 && large_buffer_detail::KeptStorage().Keep(p, size, bytes)) return;
  std::free(p);
}

}  // namespace qz
