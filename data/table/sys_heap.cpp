/*
 * Carves allocations out of blocks listed in a table whose last entry is the one being filled. An
 * allocation carries no header: its address leads back to its block, which knows its live count
 * and its latest allocation. The heap's methods report failure through nil, kInvalidBlock or a
 * non-zero code, and the Heap functions turn these into raised errors, or use malloc, realloc and
 * free when the heap is nil.
 */
#include "data/table/sys_heap.h"

#include <cstdlib>
#include <cstring>

#include "core/containers/large_buffer.h"
#include "core/errors/except_utils.h"

namespace qz {

namespace {

constexpr int64_t kMaxBlockTable = 230584300921369395;

// The request size sets the alignment, up to 8: from address 9 a request of 6 starts at 12, one of
// 3 at 10 and one of 1 at 9.
uintptr_t AlignFor(uintptr_t a, int64_t size) noexcept {
  if ((a & 7) == 0) return a;
  if (size >= 8) return (a + 7) & ~uintptr_t{7};
  if (size >= 4) return (a + 3) & ~uintptr_t{3};
  if (size >= 2) return (a + 1) & ~uintptr_t{1};
  return a;
}

}  // namespace

TQZLinearHeap::~TQZLinearHeap() { ReleaseAll(); }

bool TQZLinearHeap::GrowTable() noexcept {
  // Capacities run 4, 8, 12, 28, 44, 60, 76, 95, growing by a quarter once past 64.
  int64_t delta = fCapacity > 64 ? fCapacity / 4 : (fCapacity > 8 ? 16 : 4);
  int64_t n = fCapacity + delta;
  if (n > kMaxBlockTable) n = kMaxBlockTable;
  if (n <= fCapacity) return false;
  auto* table = static_cast<Block*>(std::realloc(fBlocks, static_cast<size_t>(n) * sizeof(Block)));
  if (!table) return false;
  fBlocks = table;
  fCapacity = n;
  return true;
}

void* TQZLinearHeap::NewBlock(int64_t size) noexcept {
  // Securing the table slot first means a failed table growth cannot strand a storage block.
  if (fCount == fCapacity && !GrowTable()) return nullptr;
  const int64_t blockSize = fNextBlockSize;
  int64_t bytes = size > blockSize ? size : blockSize;
  auto* start = static_cast<uint8_t*>(NewStorageBlock(static_cast<size_t>(bytes)));
  if (!start) return nullptr;
  // An oversized request leaves the doubling where it was. A maximum of 196608 gives 65536,
  // 131072, then 196608.
  if (size <= blockSize && blockSize < fMaxBlockSize)
    fNextBlockSize = blockSize * 2 < fMaxBlockSize ? blockSize * 2 : fMaxBlockSize;
  uintptr_t first = reinterpret_cast<uintptr_t>(start);
  if ((first & 7) != 0) {
    const uintptr_t aligned = (first + 7) & ~uintptr_t{7};
    if (bytes - static_cast<int64_t>(aligned - first) >= size) {
      first = aligned;
    } else {
      FreeStorageBlock(start, static_cast<size_t>(bytes));
      // Eight spare bytes cover the largest possible shift, 7.
      bytes = size + 8;
      start = static_cast<uint8_t*>(NewStorageBlock(static_cast<size_t>(bytes)));
      if (!start) return nullptr;
      first = (reinterpret_cast<uintptr_t>(start) + 7) & ~uintptr_t{7};
    }
  }
  auto* p = reinterpret_cast<uint8_t*>(first);
  fBlocks[fCount] = Block{start, p, bytes, 1, size};
  ++fCount;
  return p;
}

void* TQZLinearHeap::GetMem(int64_t size) {
  if (size <= 0) return nullptr;
  if (fCount == 0) return NewBlock(size);
  Block& cur = fBlocks[fCount - 1];
  // LastSize is 0 once the latest allocation was freed, so its address is tried again.
  const uintptr_t a = AlignFor(reinterpret_cast<uintptr_t>(cur.Last) + cur.LastSize, size);
  const uintptr_t end = reinterpret_cast<uintptr_t>(cur.Start) + static_cast<uintptr_t>(cur.Size);
  if (a <= end && static_cast<uintptr_t>(size) <= end - a) {
    cur.Last = reinterpret_cast<uint8_t*>(a);
    cur.LastSize = size;
    ++cur.Live;
    return cur.Last;
  }
  return NewBlock(size);
}

// The upper bound is Last because no allocation in the block starts beyond it.
int64_t TQZLinearHeap::FindBlock(const void* p) const noexcept {
  const auto a = reinterpret_cast<uintptr_t>(p);
  for (int64_t i = 0; i < fCount; ++i) {
    const Block& b = fBlocks[i];
    if (reinterpret_cast<uintptr_t>(b.Start) <= a && a <= reinterpret_cast<uintptr_t>(b.Last))
      return i;
  }
  return -1;
}

void TQZLinearHeap::RemoveBlock(int64_t index) noexcept {
  FreeStorageBlock(fBlocks[index].Start, static_cast<size_t>(fBlocks[index].Size));
  // Closing the gap keeps the order, so the last entry stays current. If that entry was the one
  // removed, the block before it becomes current and GetMem goes on behind its latest allocation.
  std::memmove(fBlocks + index, fBlocks + index + 1,
               static_cast<size_t>(fCount - index - 1) * sizeof(Block));
  --fCount;
}

int32_t TQZLinearHeap::FreeMem(void* p) {
  // In a scope p is not looked at. With 3 live allocations at the opening, three frees give 0 and
  // a fourth gives -1.
  if (fScopeDepth > 0) {
    ++fScopeFrees;
    return fScopeFrees <= fScopeLive ? 0 : -1;
  }
  const int64_t i = FindBlock(p);
  if (i < 0) return -1;
  Block& b = fBlocks[i];
  if (--b.Live == 0) {
    RemoveBlock(i);
  } else if (p == b.Last) {
    b.LastSize = 0;
  }
  return 0;
}

void* TQZLinearHeap::ReallocMem(void* p, int64_t newSize) {
  const int64_t i = FindBlock(p);
  if (i < 0) return kInvalidBlock;
  Block* b = &fBlocks[i];
  const int64_t room = b->Start + b->Size - b->Last;
  if (p == b->Last && newSize <= room) {
    b->LastSize = newSize;
    return p;
  }
  // The heap keeps no allocation sizes: copy what may belong to the old allocation, which
  // ends at its block's end at most, and before the new one when that lands in the same block.
  auto* from = static_cast<uint8_t*>(p);
  int64_t available = b->Start + b->Size - from;
  void* q = GetMem(newSize);
  if (!q) return nullptr;
  const auto* to = static_cast<uint8_t*>(q);
  // If p has 64 bytes at offset 0, a neighbour 8 bytes at 64 and q lands at 72, then 72 bytes are
  // copied, the neighbour's 8 among them.
  if (to > from && to - from < available) available = to - from;
  std::memmove(q, p, static_cast<size_t>(newSize < available ? newSize : available));
  // The table may have moved while the new block was made.
  const int64_t j = FindBlock(p);
  if (j < 0) return kInvalidBlock;
  if (--fBlocks[j].Live == 0) RemoveBlock(j);
  return q;
}

// Closes all nested scopes at once. The heap stays usable, and fNextBlockSize keeps the size it
// had reached.
void TQZLinearHeap::ReleaseAll() {
  fScopeDepth = 0;
  for (int64_t i = fCount - 1; i >= 0; --i)
    FreeStorageBlock(fBlocks[i].Start, static_cast<size_t>(fBlocks[i].Size));
  std::free(fBlocks);
  fBlocks = nullptr;
  fCount = 0;
  fCapacity = 0;
  fScopeFrees = 0;
  fScopeLive = 0;
}

void TQZLinearHeap::Adopt(TQZLinearHeap& other) {
  if (&other == this || other.fCount == 0) return;
  // Growing up front means a failure raises before any block has changed owner.
  while (fCapacity - fCount < other.fCount)
    if (!GrowTable()) OutOfMemoryError();
  // The adopted blocks go before the current one, whose free space later allocations keep using.
  Block current{};
  const bool hasCurrent = fCount > 0;
  if (hasCurrent) current = fBlocks[--fCount];
  std::memcpy(fBlocks + fCount, other.fBlocks, static_cast<size_t>(other.fCount) * sizeof(Block));
  fCount += other.fCount;
  if (hasCurrent) fBlocks[fCount++] = current;
  std::free(other.fBlocks);
  other.fBlocks = nullptr;
  other.fCount = 0;
  other.fCapacity = 0;
}

void TQZLinearHeap::BeginScope() {
  // Only the outermost call takes the live total that FreeMem checks against; nested calls keep
  // the running tally.
  if (fScopeDepth++ == 0) {
    fScopeFrees = 0;
    fScopeLive = 0;
    for (int64_t i = 0; i < fCount; ++i) fScopeLive += fBlocks[i].Live;
  }
}

int64_t TQZLinearHeap::ReservedBytes() const noexcept {
  int64_t n = 0;
  for (int64_t i = 0; i < fCount; ++i) n += fBlocks[i].Size;
  return n;
}

// ---------------------------------------------------------------------------------------

void RaiseInvalidPointer() { CreateError("Invalid pointer operation")->Raise(); }

void* HeapGetMem(TQZHeap* heap, int64_t size) {
  if (size <= 0) return nullptr;
  void* p = heap ? heap->GetMem(size) : std::malloc(static_cast<size_t>(size));
  if (!p) OutOfMemoryError();
  return p;
}

void* HeapAllocMem(TQZHeap* heap, int64_t size, bool zero) {
  void* p = HeapGetMem(heap, size);
  if (zero && p) std::memset(p, 0, static_cast<size_t>(size));
  return p;
}

void* HeapAllocZeroed(TQZHeap* heap, int64_t size) { return HeapAllocMem(heap, size, true); }

void HeapGetMemZeroed(TQZHeap* heap, void*& p, int64_t size) { p = HeapAllocZeroed(heap, size); }

void HeapFreeMem(TQZHeap* heap, void* p) {
  if (!p) return;
  if (!heap) {
    std::free(p);
    return;
  }
  if (heap->FreeMem(p) != 0) RaiseInvalidPointer();
}

void HeapFreeMemAndNil(TQZHeap* heap, void*& p) {
  void* q = p;
  // Cleared first, so the caller's pointer is nil even when the free raises.
  p = nullptr;
  HeapFreeMem(heap, q);
}

void HeapReallocMem(TQZHeap* heap, void*& p, int64_t newSize) {
  if (!p) {
    p = HeapGetMem(heap, newSize);
    return;
  }
  if (newSize <= 0) {
    HeapFreeMemAndNil(heap, p);
    return;
  }
  if (!heap) {
    void* q = std::realloc(p, static_cast<size_t>(newSize));
    if (!q) OutOfMemoryError();
    p = q;
    return;
  }
  // p is assigned after both checks, so a failed resize leaves it at the old allocation.
  void* q = heap->ReallocMem(p, newSize);
  if (!q) OutOfMemoryError();
  if (q == TQZHeap::kInvalidBlock) RaiseInvalidPointer();
  p = q;
}

// The caller must supply the true oldSize, as the heap stores none. Growing from 64 to 128 clears
// bytes 64 to 127, including neighbour bytes ReallocMem copied.
void HeapReallocMemZeroed(TQZHeap* heap, void*& p, int64_t newSize, int64_t oldSize) {
  HeapReallocMem(heap, p, newSize);
  if (newSize > oldSize && p)
    std::memset(static_cast<uint8_t*>(p) + oldSize, 0, static_cast<size_t>(newSize - oldSize));
}

// With a heap, allocations made before the scope are released too, so no pointer into the heap may
// be used afterwards.
void HeapScope(TQZHeap* heap, const std::function<void()>& body) {
  if (!heap) {
    body();
    return;
  }
  heap->BeginScope();
  try {
    body();
  } catch (...) {
    heap->ReleaseAll();
    throw;
  }
  heap->ReleaseAll();
}

}  // namespace qz
