// Heaps for row storage: an abstract heap and the linear heap (an arena of 64 KiB blocks, or
// of blocks growing from there), and
// the allocation routines that take a heap (nil: the process memory manager).
//
// The linear heap hands out memory by bumping a pointer inside its current block and gives a
// block back when its last allocation is freed; space left in older blocks is never reused. A
// release scope lets an owner tear down a whole structure: inside it frees are only counted, and
// ReleaseAll drops every block at once. Its blocks are storage blocks (NewStorageBlock of
// core/containers/large_buffer.h): those of the kept sizes, given back, serve the next heap's.
#pragma once

#include <cstdint>
#include <functional>

namespace qz {

class TQZHeap {
 public:
  TQZHeap() = default;
  TQZHeap(const TQZHeap&) = delete;
  TQZHeap& operator=(const TQZHeap&) = delete;
  virtual ~TQZHeap() = default;

  // A block of size bytes; nil when no memory can be had.
  virtual void* GetMem(int64_t size) = 0;
  // 0 when done; any other value when p is not a block of this heap or a release scope saw
  // more frees than allocations.
  virtual int32_t FreeMem(void* p) = 0;
  // The resized block; nil when no memory; kInvalidBlock when p is not a block of this heap.
  virtual void* ReallocMem(void* p, int64_t newSize) = 0;
  // Frees everything at once and closes any release scope.
  virtual void ReleaseAll() {}
  // Opens a release scope.
  virtual void BeginScope() {}

  static inline void* const kInvalidBlock = reinterpret_cast<void*>(~uintptr_t{0});
};

class TQZLinearHeap final : public TQZHeap {
 public:
  static constexpr int64_t kBlockSize = 65536;

  TQZLinearHeap() = default;
  // Blocks from kBlockSize on, each new one twice the size of the last up to maxBlockSize: for
  // a heap that fills many blocks in a row (a batch of rows), fewer and larger requests to the
  // memory manager while a heap of a few allocations stays at one small block.
  explicit TQZLinearHeap(int64_t maxBlockSize) noexcept
      : fMaxBlockSize(maxBlockSize > kBlockSize ? maxBlockSize : kBlockSize) {}
  ~TQZLinearHeap() override;

  void* GetMem(int64_t size) override;
  int32_t FreeMem(void* p) override;
  void* ReallocMem(void* p, int64_t newSize) override;
  void ReleaseAll() override;
  void BeginScope() override;
  // Takes every block of other over (other is left empty): its allocations now belong to this
  // heap. Neither heap may be in a release scope.
  void Adopt(TQZLinearHeap& other);

  // Bookkeeping, for owners and tests.
  int64_t BlockCount() const noexcept { return fCount; }
  int64_t BlockCapacity() const noexcept { return fCapacity; }
  int64_t ScopeDepth() const noexcept { return fScopeDepth; }
  // Bytes obtained for block i (creation order).
  int64_t BlockBytes(int64_t i) const noexcept { return fBlocks[i].Size; }
  int64_t BlockLive(int64_t i) const noexcept { return fBlocks[i].Live; }
  // Bytes obtained from the memory manager for all blocks.
  int64_t ReservedBytes() const noexcept;

 private:
  struct Block {
    uint8_t* Start;
    uint8_t* Last;
    int64_t Size;
    int64_t Live;
    int64_t LastSize;
  };
  bool GrowTable() noexcept;
  void* NewBlock(int64_t size) noexcept;
  int64_t FindBlock(const void* p) const noexcept;
  void RemoveBlock(int64_t index) noexcept;

  int64_t fCapacity = 0;
  int64_t fCount = 0;
  int64_t fScopeDepth = 0;
  int64_t fScopeFrees = 0;
  int64_t fScopeLive = 0;
  Block* fBlocks = nullptr;
  int64_t fMaxBlockSize = kBlockSize;
  int64_t fNextBlockSize = kBlockSize;  // of the next block made for small allocations
};

// nil for size 0; else heap->GetMem, raising the out-of-memory error when it gives nil.
void* HeapGetMem(TQZHeap* heap, int64_t size);
void* HeapAllocMem(TQZHeap* heap, int64_t size, bool zero);
void* HeapAllocZeroed(TQZHeap* heap, int64_t size);
void HeapGetMemZeroed(TQZHeap* heap, void*& p, int64_t size);
// Nothing for nil; else heap->FreeMem, raising the invalid-pointer error on a non-zero result.
void HeapFreeMem(TQZHeap* heap, void* p);
void HeapFreeMemAndNil(TQZHeap* heap, void*& p);
void HeapReallocMem(TQZHeap* heap, void*& p, int64_t newSize);
void HeapReallocMemZeroed(TQZHeap* heap, void*& p, int64_t newSize, int64_t oldSize);
// Without a heap: runs body. Else BeginScope, body, ReleaseAll (also when body raises).
void HeapScope(TQZHeap* heap, const std::function<void()>& body);

// "Invalid pointer operation".
[[noreturn]] void RaiseInvalidPointer();

}  // namespace qz
