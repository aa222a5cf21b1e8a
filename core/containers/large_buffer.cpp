#include "core/containers/large_buffer.h"

#include <sys/mman.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <new>

namespace qz::large_buffer_detail {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kHugeFrom = size_t{4} << 20;
static_assert(kKeptFrom > kHugeFrom && kKeptFrom % kHugePage == 0);

// The released huge blocks kept for reuse, oldest first.
class TKeptBlocks {
 public:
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
    if (bytes > kKeptBytes) {
      std::free(p);
      return;
    }
    // Advice only: where the kernel has no lazy freeing the pages stay as they are.
    madvise(p, bytes, MADV_FREE);
    std::array<void*, kKeptBlocks> dropped{};
    size_t drops = 0;
    {
      const std::lock_guard<std::mutex> l(fLock);
      while (fCount > 0 && (fCount == kKeptBlocks || fBytes + bytes > kKeptBytes)) {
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
  std::mutex fLock;
  std::array<TBlock, kKeptBlocks> fBlocks{};
  size_t fCount = 0;
  size_t fBytes = 0;
};

// Never destroyed: a buffer released while the process ends still finds it.
TKeptBlocks& Kept() noexcept {
  static TKeptBlocks* const kept = new TKeptBlocks;
  return *kept;
}
}  // namespace

void* Allocate(size_t& bytes) {
  if (bytes == 0) bytes = 1;
  void* p = nullptr;
  if (bytes >= kHugeFrom) {
    bytes = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    if (bytes >= kKeptFrom && (p = Kept().Take(bytes))) return p;
    p = std::aligned_alloc(kHugePage, bytes);
    // Advice only: without huge pages the block is used as it is.
    if (p) madvise(p, bytes, MADV_HUGEPAGE);
  } else {
    p = std::malloc(bytes);
  }
  if (!p) throw std::bad_alloc();
  return p;
}

void Release(void* p, size_t bytes) noexcept {
  if (!p) return;
  if (bytes >= kKeptFrom)
    Kept().Keep(p, bytes);
  else
    std::free(p);
}

size_t KeptBytes() noexcept { return Kept().Bytes(); }

}  // namespace qz::large_buffer_detail
