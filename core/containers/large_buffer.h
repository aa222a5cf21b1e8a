// Uninitialised scratch arrays of numbers for passes over whole tables (sorts, scatters): a block
// of 4 MiB or more is aligned to 2 MiB and offered to the kernel for transparent huge pages, so
// that its first touch costs one fault per 2 MiB rather than one per 4 KiB page (the faults of a
// fresh 160 MB buffer cost about as much as the pass that fills it).
//
// A block of 32 MiB or more, once released, is kept warm for the next buffer of about its size
// (a few blocks, up to kKeptBytes in all, the oldest let go first): a sort run again on a table
// of the same size takes its scratch without page faults, without the kernel zeroing it and
// without the compaction a huge page may cost on a fragmented machine. The C library maps every
// such block (with its alignment, above 32 MiB) afresh and unmaps it on release; a smaller one it
// serves from its heap once one as large was released (its mapping threshold rises to each block
// it unmaps), so those are left to it: kept here, they would keep that threshold low, and the
// other buffers of a pass (the sort's result and what reads it out) would fault in afresh
// instead. A kept block's pages are handed back to the kernel lazily (MADV_FREE): the kernel
// takes them only when it runs short of memory, and a block it took faults in again as a fresh
// one.
//
// A pass that runs again and again over tables of about one size (a sort's keys, its scatter
// and the row mapping it makes, a table sorted again and again in a view) may ask for its
// scratch to be kept from kRepeatedFrom bytes on (kForRepeats), below kKeptFrom too, in a list
// of its own (at most kRepeatedBlocks blocks, kRepeatedBytes together, the oldest let go
// first): its pages are not faulted in, zeroed and handed back on every run. Those blocks stay
// resident while kept (lazy hand-back's page-table walk and TLB shootdowns on every release cost
// more than a sort of 10^6 rows already in order); from kKeptFrom on a block of the pass goes
// to the large blocks' list, handed back lazily. Its blocks are page-aligned (huge-page-aligned
// from 4 MiB). Such a pass keeps every large buffer it makes that way, so that it hands no
// block of its size to the C library that would keep that library's mapping threshold low for
// others.
//
// The elements are left unwritten (a kept block holds what its last owner wrote): every slot must
// be written before it is read.
//
//     TLargeBuffer<uint64_t> keys = NewLargeBuffer<uint64_t>(rows);
//     TLargeBuffer<uint64_t> scatter = NewLargeBuffer<uint64_t>(rows, kForRepeats);
//
// Blocks of a table's storage (the blocks of its row heaps and text slabs) are kept the same
// way: a released block of a kept size (a power of two from kStorageFrom to kStorageTo bytes)
// serves the next block of that size, the blocks kept together at most a sixteenth of the
// machine's memory; the others, and those beyond the bound, go back to the C library. So a
// closed table's blocks make the rows of the next one (an import run again) without page faults
// and without the C library's heaps shrinking and growing again under the process' memory lock
// (an mprotect call for each MiB, which the faulting threads wait for). Their pages, too, are
// handed back lazily: the kernel takes them when it runs short of memory. (These sizes lie below
// the C library's mapping threshold once that has risen, so the threshold reasoning above does
// not apply: a kept block never goes back to be mapped again.)
//
//     void* block = NewStorageBlock(size_t{1} << 20);   // nil when there is no memory
//     FreeStorageBlock(block, size_t{1} << 20);         // the size it was made with
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

namespace qz {

namespace large_buffer_detail {
// The blocks kept warm for reuse: of kKeptFrom bytes or more, at most kKeptBlocks of them,
// kKeptBytes together.
constexpr size_t kKeptFrom = size_t{32} << 20;
constexpr size_t kKeptBlocks = 8;
constexpr size_t kKeptBytes = size_t{256} << 20;

// The blocks of the passes run again and again (kForRepeats) kept below kKeptFrom: of
// kRepeatedFrom bytes or more, at most kRepeatedBlocks of them, kRepeatedBytes together.
constexpr size_t kRepeatedFrom = size_t{64} << 10;
constexpr size_t kRepeatedBlocks = 16;
constexpr size_t kRepeatedBytes = size_t{64} << 20;

// bytes: the bytes asked for; on return the block's own size (a kept block may be larger).
// repeated: the block is a repeated pass's (kForRepeats), kept from kRepeatedFrom bytes on.
void* Allocate(size_t& bytes, bool repeated = false);
void Release(void* p, size_t bytes, bool repeated = false) noexcept;
// The bytes of the blocks kept for reuse now, and of those of the repeated passes.
size_t KeptBytes() noexcept;
size_t KeptRepeatedBytes() noexcept;
struct TRelease {
  size_t Bytes = 0;
  bool Repeated = false;
  void operator()(void* p) const noexcept { Release(p, Bytes, Repeated); }
};

// The blocks of a table's storage kept for reuse: of kStorageFrom to kStorageTo bytes, powers
// of two.
constexpr size_t kStorageFrom = size_t{64} << 10;
constexpr size_t kStorageTo = size_t{1} << 20;
// The bytes of the storage blocks kept for reuse now, and their bound.
size_t KeptStorageBytes() noexcept;
size_t KeptStorageLimit() noexcept;
// Sets the bound (for tests; blocks kept beyond a lowered one go back at once); answers the
// previous one.
size_t SetKeptStorageLimit(size_t bytes) noexcept;
}  // namespace large_buffer_detail

// A block of bytes for a table's storage, aligned for any value (as malloc's); nil when there
// is no memory. Its bytes are left unwritten.
void* NewStorageBlock(size_t bytes) noexcept;
// Releases a block of NewStorageBlock (bytes: the size it was made with); nil does nothing.
void FreeStorageBlock(void* p, size_t bytes) noexcept;

template <class T>
using TLargeBuffer = std::unique_ptr<T[], large_buffer_detail::TRelease>;

namespace large_buffer_detail {
template <class T>
TLargeBuffer<T> NewBuffer(size_t count, bool repeated) {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "a large buffer holds plain values");
  size_t bytes = count * sizeof(T);
  void* p = Allocate(bytes, repeated);
  return TLargeBuffer<T>(static_cast<T*>(p), TRelease{bytes, repeated});
}
}  // namespace large_buffer_detail

// The scratch of a pass run again and again (above).
struct TForRepeats {};
inline constexpr TForRepeats kForRepeats{};

template <class T>
TLargeBuffer<T> NewLargeBuffer(size_t count) {
  return large_buffer_detail::NewBuffer<T>(count, false);
}
template <class T>
TLargeBuffer<T> NewLargeBuffer(size_t count, TForRepeats) {
  return large_buffer_detail::NewBuffer<T>(count, true);
}

}  // namespace qz
