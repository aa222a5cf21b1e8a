#include "core/containers/large_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace qz::large_buffer_detail {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kHugeFrom = size_t{4} << 20;
}  // namespace

void* Allocate(size_t bytes) {
  if (bytes == 0) bytes = 1;
  void* p = nullptr;
  if (bytes >= kHugeFrom) {
    const size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    p = std::aligned_alloc(kHugePage, rounded);
    // Advice only: without huge pages the block is used as it is.
    if (p) madvise(p, rounded, MADV_HUGEPAGE);
  } else {
    p = std::malloc(bytes);
  }
  if (!p) throw std::bad_alloc();
  return p;
}

void Release(void* p) noexcept { std::free(p); }

}  // namespace qz::large_buffer_detail
