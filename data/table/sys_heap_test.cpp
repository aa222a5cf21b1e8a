#include "data/table/sys_heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(LinearHeap, AlignsByRequestSize) {
  TQZLinearHeap heap;
  struct Case {
    int64_t Size;
    uintptr_t Align;
  };
  // After a 3-byte request: 1 byte directly behind, 2 on 2, 4 on 4, 8 and more on 8.
  const Case cases[] = {{1, 1}, {2, 2}, {4, 4}, {8, 8}, {24, 8}};
  for (const Case& c : cases) {
    void* a = HeapGetMem(&heap, 3);
    void* b = HeapGetMem(&heap, c.Size);
    const uintptr_t expected = (Addr(a) + 3 + c.Align - 1) & ~(c.Align - 1);
    EXPECT_EQ(Addr(b), expected) << "size " << c.Size;
  }
  EXPECT_EQ(heap.BlockCount(), 1);
}

TEST(LinearHeap, OneByteBehindThreeThenEightOnNextMultiple) {
  TQZLinearHeap heap;
  auto* a = static_cast<uint8_t*>(HeapGetMem(&heap, 3));
  auto* b = static_cast<uint8_t*>(HeapGetMem(&heap, 1));
  auto* c = static_cast<uint8_t*>(HeapGetMem(&heap, 8));
  EXPECT_EQ(b, a + 3);
  EXPECT_EQ(Addr(c) % 8, 0u);
  EXPECT_EQ(Addr(c), (Addr(b) + 1 + 7) & ~uintptr_t{7});
}

TEST(LinearHeap, LargeRequestGetsABlockOfItsOwnSize) {
  TQZLinearHeap heap;
  HeapGetMem(&heap, 16);
  void* big = HeapGetMem(&heap, 100000);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(heap.BlockCount(), 2);
  // Exactly its size: the memory manager gives 8-aligned addresses.
  ASSERT_EQ(Addr(big) % 8, 0u);
  EXPECT_EQ(heap.BlockBytes(1), 100000);
  HeapGetMem(&heap, 16);
  EXPECT_EQ(heap.BlockCount(), 3);
}

TEST(LinearHeap, FreeingTheLastAllocationReusesItsSpace) {
  TQZLinearHeap heap;
  HeapGetMem(&heap, 40);
  void* b = HeapGetMem(&heap, 40);
  HeapFreeMem(&heap, b);
  EXPECT_EQ(HeapGetMem(&heap, 40), b);
}

TEST(LinearHeap, BlockGoesBackWhenItsLastAllocationIsFreed) {
  TQZLinearHeap heap;
  std::vector<void*> first;
  for (int i = 0; i < 4; ++i) first.push_back(HeapGetMem(&heap, 16000));
  void* second = HeapGetMem(&heap, 16000);  // opens the second block
  ASSERT_EQ(heap.BlockCount(), 2);
  for (void* p : first) HeapFreeMem(&heap, p);
  EXPECT_EQ(heap.BlockCount(), 1);
  HeapFreeMem(&heap, second);
  EXPECT_EQ(heap.BlockCount(), 0);
  EXPECT_NE(HeapGetMem(&heap, 8), nullptr);
}

TEST(LinearHeap, ForeignPointerIsAnInvalidPointer) {
  TQZLinearHeap heap;
  HeapGetMem(&heap, 8);
  int local = 0;
  EXPECT_EQ(ErrorOf([&] { HeapFreeMem(&heap, &local); }), "Invalid pointer operation");
  void* p = &local;
  EXPECT_EQ(ErrorOf([&] { HeapReallocMem(&heap, p, 64); }), "Invalid pointer operation");
}

TEST(LinearHeap, ReleaseScopeCountsFreesAndReleaseAllDropsEverything) {
  TQZLinearHeap heap;
  std::vector<void*> ps;
  for (int i = 0; i < 3; ++i) ps.push_back(HeapGetMem(&heap, 32));
  heap.BeginScope();
  for (void* p : ps) HeapFreeMem(&heap, p);  // counted, nothing freed
  EXPECT_EQ(heap.BlockCount(), 1);
  EXPECT_EQ(ErrorOf([&] { HeapFreeMem(&heap, ps[0]); }), "Invalid pointer operation");
  heap.ReleaseAll();
  EXPECT_EQ(heap.BlockCount(), 0);
  EXPECT_EQ(heap.ScopeDepth(), 0);
  EXPECT_EQ(heap.BlockCapacity(), 0);
}

TEST(LinearHeap, HeapScopeReleasesEvenWhenTheBodyRaises) {
  TQZLinearHeap heap;
  void* p = HeapGetMem(&heap, 32);
  EXPECT_THROW(HeapScope(&heap,
                         [&] {
                           HeapFreeMem(&heap, p);
                           throw std::runtime_error("x");
                         }),
               std::runtime_error);
  EXPECT_EQ(heap.BlockCount(), 0);
  EXPECT_EQ(heap.ScopeDepth(), 0);
}

TEST(LinearHeap, BlockTableGrowsByTheArrayRule) {
  TQZLinearHeap heap;
  std::vector<int64_t> seen;
  for (int i = 0; i < 120; ++i) {
    HeapGetMem(&heap, TQZLinearHeap::kBlockSize - 64);
    if (seen.empty() || seen.back() != heap.BlockCapacity()) seen.push_back(heap.BlockCapacity());
  }
  const std::vector<int64_t> expected = {4, 8, 12, 28, 44, 60, 76, 95, 118, 147};
  EXPECT_EQ(seen, expected);
}

// A heap given a larger block size doubles its blocks up to it, an allocation larger than the
// next block gets a block of its own size (the doubling goes on after it), and the default
// heap stays at blocks of kBlockSize.
TEST(LinearHeap, BlocksDoubleUpToTheHeapsBlockSize) {
  constexpr int64_t k = TQZLinearHeap::kBlockSize;
  struct Case {
    int64_t MaxBlockSize;
    std::vector<int64_t> Requests;
    std::vector<int64_t> Blocks;
  };
  const Case cases[] = {
      {0, {k - 64, k - 64, k - 64}, {k, k, k}},
      {k * 8,
       {k - 64, 2 * k - 64, 4 * k - 64, 8 * k - 64, 8 * k - 64, 20 * k, 8 * k - 64},
       {k, 2 * k, 4 * k, 8 * k, 8 * k, 20 * k, 8 * k}},
      {k * 3, {k - 64, 2 * k - 64, 3 * k - 64, 3 * k - 64}, {k, 2 * k, 3 * k, 3 * k}},
      // Small allocations share a block as before.
      {k * 8, {64, 64, 64}, {k}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.MaxBlockSize);
    auto heap = c.MaxBlockSize > 0 ? std::make_unique<TQZLinearHeap>(c.MaxBlockSize)
                                   : std::make_unique<TQZLinearHeap>();
    std::vector<void*> got;
    for (const int64_t size : c.Requests) {
      void* p = HeapGetMem(heap.get(), size);
      std::memset(p, 0x5A, static_cast<size_t>(size));
      got.push_back(p);
    }
    std::vector<int64_t> blocks;
    for (int64_t i = 0; i < heap->BlockCount(); ++i) blocks.push_back(heap->BlockBytes(i));
    EXPECT_EQ(blocks, c.Blocks);
    for (void* p : got) HeapFreeMem(heap.get(), p);
    EXPECT_EQ(heap->BlockCount(), 0);
  }
}

// A heap's blocks, once it is gone, make the next heap's (the storage blocks kept warm): a
// table read again takes the rows of the one closed before it.
TEST(LinearHeap, TheBlocksOfAHeapGoneServeTheNextHeap) {
  constexpr int64_t k = TQZLinearHeap::kBlockSize;
  const std::vector<int64_t> requests = {k - 64, 2 * k - 64, 4 * k - 64, 8 * k - 64, 16 * k - 64};
  auto starts = [&](TQZLinearHeap& heap) {
    std::set<uintptr_t> got;
    for (const int64_t size : requests) {
      void* p = HeapGetMem(&heap, size);
      std::memset(p, 0x5A, static_cast<size_t>(size));
      got.insert(Addr(p));
    }
    return got;
  };
  auto first = std::make_unique<TQZLinearHeap>(16 * k);
  const std::set<uintptr_t> before = starts(*first);
  ASSERT_EQ(first->BlockCount(), 5);
  first.reset();
  TQZLinearHeap second(16 * k);
  EXPECT_EQ(starts(second), before);
}

TEST(LinearHeap, ReallocInPlaceAndByMove) {
  TQZLinearHeap heap;
  void* p = HeapGetMem(&heap, 16);
  std::memcpy(p, "0123456789abcdef", 16);
  void* q = p;
  HeapReallocMem(&heap, q, 64);
  EXPECT_EQ(q, p);  // the last allocation grows in place
  void* other = HeapGetMem(&heap, 8);
  HeapReallocMemZeroed(&heap, q, 128, 64);
  EXPECT_NE(q, p);
  EXPECT_EQ(std::memcmp(q, "0123456789abcdef", 16), 0);
  for (int i = 64; i < 128; ++i) EXPECT_EQ(static_cast<uint8_t*>(q)[i], 0);
  HeapFreeMem(&heap, other);
  HeapFreeMem(&heap, q);
  EXPECT_EQ(heap.BlockCount(), 0);
}

TEST(LinearHeap, ReallocOfAMiddleAllocationNearTheBlockEndCopiesOnlyTheBlock) {
  // The copy must not read past the block the old allocation lives in.
  TQZLinearHeap heap;
  void* a = HeapGetMem(&heap, TQZLinearHeap::kBlockSize - 256);
  HeapGetMem(&heap, 128);  // a is no longer the last allocation
  void* p = a;
  HeapReallocMem(&heap, p, TQZLinearHeap::kBlockSize * 2);
  EXPECT_NE(p, a);
  HeapFreeMem(&heap, p);
}

TEST(LinearHeap, AdoptTakesTheBlocksOverAndKeepsTheCurrentBlock) {
  TQZLinearHeap heap, other;
  void* mine = heap.GetMem(16);
  std::vector<void*> theirs;
  for (int i = 0; i < 3; ++i) theirs.push_back(other.GetMem(TQZLinearHeap::kBlockSize - 64));
  heap.Adopt(other);
  EXPECT_EQ(other.BlockCount(), 0);
  EXPECT_EQ(heap.BlockCount(), 4);
  // Later allocations go on in the block that was current.
  void* next = heap.GetMem(16);
  EXPECT_EQ(static_cast<uint8_t*>(next), static_cast<uint8_t*>(mine) + 16);
  EXPECT_EQ(heap.BlockLive(3), 2);
  // The adopted allocations are this heap's: freed one by one, or counted in a scope.
  EXPECT_EQ(heap.FreeMem(theirs[1]), 0);
  EXPECT_EQ(heap.BlockCount(), 3);
  heap.BeginScope();
  EXPECT_EQ(heap.FreeMem(theirs[0]), 0);
  EXPECT_EQ(heap.FreeMem(theirs[2]), 0);
  EXPECT_EQ(heap.FreeMem(mine), 0);
  EXPECT_EQ(heap.FreeMem(next), 0);
  EXPECT_NE(heap.FreeMem(next), 0);
  heap.ReleaseAll();
  EXPECT_EQ(heap.BlockCount(), 0);
  // An empty heap adopts nothing; the other heap goes on working.
  heap.Adopt(other);
  EXPECT_EQ(heap.BlockCount(), 0);
  EXPECT_NE(other.GetMem(8), nullptr);
}

TEST(SysHeap, NilHeapUsesTheMemoryManager) {
  EXPECT_EQ(HeapGetMem(nullptr, 0), nullptr);
  void* p = HeapAllocZeroed(nullptr, 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(static_cast<uint8_t*>(p)[i], 0);
  HeapReallocMem(nullptr, p, 64);
  HeapFreeMemAndNil(nullptr, p);
  EXPECT_EQ(p, nullptr);
  int ran = 0;
  HeapScope(nullptr, [&] { ++ran; });
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace qz
