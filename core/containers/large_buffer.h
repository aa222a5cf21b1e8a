// Uninitialised scratch arrays of numbers for passes over whole tables (sorts, scatters): a block
// of 4 MiB or more is aligned to 2 MiB and offered to the kernel for transparent huge pages, so
// that its first touch costs one fault per 2 MiB rather than one per 4 KiB page (the faults of a
// fresh 160 MB buffer cost about as much as the pass that fills it). Smaller blocks come from
// the heap as usual. The elements are left unwritten: every slot must be written before it is
// read.
//
//     TLargeBuffer<uint64_t> keys = NewLargeBuffer<uint64_t>(rows);
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

namespace qz {

namespace large_buffer_detail {
void* Allocate(size_t bytes);
void Release(void* p) noexcept;
struct TRelease {
  void operator()(void* p) const noexcept { Release(p); }
};
}  // namespace large_buffer_detail

template <class T>
using TLargeBuffer = std::unique_ptr<T[], large_buffer_detail::TRelease>;

template <class T>
TLargeBuffer<T> NewLargeBuffer(size_t count) {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "a large buffer holds plain values");
  return TLargeBuffer<T>(static_cast<T*>(large_buffer_detail::Allocate(count * sizeof(T))));
}

}  // namespace qz
