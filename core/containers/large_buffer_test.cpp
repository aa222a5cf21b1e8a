#include "core/containers/large_buffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace qz {
namespace {

using large_buffer_detail::KeptBytes;
using large_buffer_detail::KeptRepeatedBytes;
using large_buffer_detail::KeptStorageBytes;
using large_buffer_detail::KeptStorageLimit;
using large_buffer_detail::kKeptBlocks;
using large_buffer_detail::kKeptBytes;
using large_buffer_detail::kKeptFrom;
using large_buffer_detail::kRepeatedBlocks;
using large_buffer_detail::kRepeatedBytes;
using large_buffer_detail::kRepeatedFrom;
using large_buffer_detail::kStorageFrom;
using large_buffer_detail::kStorageTo;
using large_buffer_detail::SetKeptStorageLimit;

constexpr size_t kMiB = size_t{1} << 20;

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(LargeBuffer, AReleasedLargeBlockServesTheNextBufferOfItsSizeAndNeverTwoAtOnce) {
  const size_t count = (kKeptFrom + 3 * kMiB) / sizeof(uint64_t);
  TLargeBuffer<uint64_t> a = NewLargeBuffer<uint64_t>(count);
  const size_t before = KeptBytes();
  EXPECT_EQ(Address(a.get()) % (2 * kMiB), 0u);
  a[0] = 7;
  a[count - 1] = 9;
  const uint64_t* first = a.get();
  a.reset();
  EXPECT_GT(KeptBytes(), before);
  // The same size again, and a little less: the kept block, then a block of its own.
  TLargeBuffer<uint64_t> b = NewLargeBuffer<uint64_t>(count - 1000);
  EXPECT_EQ(b.get(), first);
  EXPECT_EQ(KeptBytes(), before);
  b[count - 1001] = 1;
  TLargeBuffer<uint64_t> c = NewLargeBuffer<uint64_t>(count);
  EXPECT_NE(c.get(), first);
  EXPECT_EQ(Address(c.get()) % (2 * kMiB), 0u);
  c[count - 1] = 2;
  b.reset();
  c.reset();
}

TEST(LargeBuffer, AKeptBlockServesNoBufferUnderHalfItsSize) {
  TLargeBuffer<uint8_t> large = NewLargeBuffer<uint8_t>(2 * kKeptFrom + 4 * kMiB);
  const uint8_t* kept = large.get();
  large.reset();
  TLargeBuffer<uint8_t> half = NewLargeBuffer<uint8_t>(kKeptFrom);
  EXPECT_NE(half.get(), kept);
  TLargeBuffer<uint8_t> more = NewLargeBuffer<uint8_t>(2 * kKeptFrom);
  EXPECT_EQ(more.get(), kept);
}

TEST(LargeBuffer, SmallerBlocksAndBlocksAboveTheBoundAreNotKept) {
  const size_t before = KeptBytes();
  for (const size_t bytes : {size_t{100}, 5 * kMiB, kKeptFrom - 3 * kMiB, kKeptBytes + kMiB}) {
    TLargeBuffer<uint8_t> b = NewLargeBuffer<uint8_t>(bytes);
    b[bytes - 1] = 1;
    b.reset();
    EXPECT_EQ(KeptBytes(), before) << bytes;
  }
}

TEST(LargeBuffer, KeptBlocksStayWithinTheirBoundsAndTheOldestGoFirst) {
  // Blocks of a size whose kKeptBlocks exceed kKeptBytes (and which no block the tests above
  // left can serve): the bytes bound lets the oldest go.
  const size_t bytes = 100 * kMiB;
  ASSERT_GT(kKeptBlocks * bytes, kKeptBytes);
  ASSERT_GE(bytes, kKeptFrom);
  std::vector<TLargeBuffer<uint8_t>> live;
  for (size_t i = 0; i < kKeptBlocks; ++i) live.push_back(NewLargeBuffer<uint8_t>(bytes));
  std::vector<const uint8_t*> released;
  for (TLargeBuffer<uint8_t>& b : live) {
    released.push_back(b.get());
    b.reset();
    EXPECT_LE(KeptBytes(), kKeptBytes);
  }
  // The blocks kept are the last ones released: as many as the bound holds.
  const size_t held = kKeptBytes / bytes;
  std::set<const uint8_t*> latest(released.end() - static_cast<std::ptrdiff_t>(held),
                                  released.end());
  std::set<const uint8_t*> taken;
  for (size_t i = 0; i < held; ++i) {
    live[i] = NewLargeBuffer<uint8_t>(bytes);
    taken.insert(live[i].get());
  }
  EXPECT_EQ(taken, latest);
}

TEST(LargeBuffer, ARepeatedPassKeepsItsBlocksFromItsLeastSizeOnOnlyInItsOwnList) {
  // (bytes asked for, kept for the next buffer of the pass): below the least size, from it on
  // (page-aligned, huge-page-aligned from 4 MiB), and a size of the large blocks' own list.
  struct Case {
    size_t Bytes;
    bool Kept;
  };
  for (const Case& c : {Case{kRepeatedFrom - 1, false}, Case{kRepeatedFrom, true},
                        Case{kRepeatedFrom * 3 + 100, true}, Case{5 * kMiB + 12, true},
                        Case{kKeptFrom + kMiB, true}}) {
    const bool large = c.Bytes >= kKeptFrom;
    const size_t before = large ? KeptBytes() : KeptRepeatedBytes();
    const size_t otherBefore = large ? KeptRepeatedBytes() : KeptBytes();
    TLargeBuffer<uint8_t> a = NewLargeBuffer<uint8_t>(c.Bytes, kForRepeats);
    const uint8_t* first = a.get();
    if (c.Bytes >= kRepeatedFrom) {
      EXPECT_EQ(Address(first) % (c.Bytes >= 4 * kMiB ? 2 * kMiB : 4096), 0u) << c.Bytes;
    }
    a[0] = 1;
    a[c.Bytes - 1] = 2;
    a.reset();
    EXPECT_EQ((large ? KeptBytes() : KeptRepeatedBytes()) > before, c.Kept) << c.Bytes;
    EXPECT_EQ(large ? KeptRepeatedBytes() : KeptBytes(), otherBefore) << c.Bytes;
    // The next buffer of the pass of that size takes the kept block; a plain buffer of a size
    // below the large blocks' never does.
    if (!large) {
      TLargeBuffer<uint8_t> plain = NewLargeBuffer<uint8_t>(c.Bytes);
      if (c.Kept) {
        EXPECT_NE(plain.get(), first) << c.Bytes;
      }
      plain[c.Bytes - 1] = 3;
    }
    TLargeBuffer<uint8_t> again = NewLargeBuffer<uint8_t>(c.Bytes, kForRepeats);
    if (c.Kept) {
      EXPECT_EQ(again.get(), first) << c.Bytes;
    }
    again[c.Bytes - 1] = 4;
    EXPECT_EQ(again[c.Bytes - 1], 4);
  }
}

TEST(LargeBuffer, TheRepeatedPassesBlocksStayWithinTheirBounds) {
  // More blocks than the list holds, and together more bytes than its bound.
  const size_t bytes = kRepeatedBytes / kRepeatedBlocks + 2 * kMiB;  // whole huge pages
  ASSERT_LT(bytes, kKeptFrom);
  std::vector<TLargeBuffer<uint8_t>> live;
  for (size_t i = 0; i < kRepeatedBlocks + 2; ++i)
    live.push_back(NewLargeBuffer<uint8_t>(bytes, kForRepeats));
  std::vector<const uint8_t*> released;
  for (TLargeBuffer<uint8_t>& b : live) {
    released.push_back(b.get());
    b.reset();
    EXPECT_LE(KeptRepeatedBytes(), kRepeatedBytes);
  }
  // The blocks kept are the last ones released.
  const size_t held = KeptRepeatedBytes() / bytes;
  EXPECT_LT(held, kRepeatedBlocks);
  EXPECT_GT(held, 0u);
  std::set<const uint8_t*> latest(released.end() - static_cast<std::ptrdiff_t>(held),
                                  released.end());
  std::set<const uint8_t*> taken;
  for (size_t i = 0; i < held; ++i) {
    live[i] = NewLargeBuffer<uint8_t>(bytes, kForRepeats);
    taken.insert(live[i].get());
  }
  EXPECT_EQ(taken, latest);
}

// The bound of the kept storage blocks for the length of a test, the blocks kept before it gone.
class TStorageBound {
 public:
  explicit TStorageBound(size_t bytes) : fPrevious(SetKeptStorageLimit(0)) {
    SetKeptStorageLimit(bytes);
  }
  ~TStorageBound() { SetKeptStorageLimit(fPrevious); }
  TStorageBound(const TStorageBound&) = delete;
  TStorageBound& operator=(const TStorageBound&) = delete;

 private:
  size_t fPrevious;
};

TEST(StorageBlocks, AReleasedBlockServesTheNextOfItsSizeOnlyTheLastReleasedFirst) {
  const TStorageBound bound(64 * kMiB);
  for (size_t bytes = kStorageFrom; bytes <= kStorageTo; bytes *= 2) {
    SCOPED_TRACE(bytes);
    void* a = NewStorageBlock(bytes);
    void* b = NewStorageBlock(bytes);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(Address(a) % alignof(std::max_align_t), 0u);
    std::memset(a, 1, bytes);
    std::memset(b, 2, bytes);
    FreeStorageBlock(a, bytes);
    FreeStorageBlock(b, bytes);
    EXPECT_EQ(KeptStorageBytes(), 2 * bytes);
    // A block of another kept size is not one of them.
    void* other = NewStorageBlock(bytes == kStorageTo ? bytes / 2 : bytes * 2);
    EXPECT_NE(other, a);
    EXPECT_NE(other, b);
    EXPECT_EQ(KeptStorageBytes(), 2 * bytes);
    FreeStorageBlock(other, bytes == kStorageTo ? bytes / 2 : bytes * 2);
    void* first = NewStorageBlock(bytes);
    void* second = NewStorageBlock(bytes);
    EXPECT_EQ(first, b);
    EXPECT_EQ(second, a);
    std::memset(first, 3, bytes);  // writable as a block of its own
    std::memset(second, 4, bytes);
    FreeStorageBlock(first, bytes);
    FreeStorageBlock(second, bytes);
    SetKeptStorageLimit(0);  // nothing left for the next size
    EXPECT_EQ(KeptStorageBytes(), 0u);
    SetKeptStorageLimit(64 * kMiB);
  }
}

TEST(StorageBlocks, OtherSizesAreNotKept) {
  const TStorageBound bound(64 * kMiB);
  for (const size_t bytes : {size_t{0}, size_t{1}, kStorageFrom / 2, kStorageFrom + 16,
                             3 * kStorageFrom, kStorageTo - 16, kStorageTo * 2, kKeptFrom}) {
    void* p = NewStorageBlock(bytes);
    ASSERT_NE(p, nullptr) << bytes;
    if (bytes > 0) static_cast<uint8_t*>(p)[bytes - 1] = 1;
    FreeStorageBlock(p, bytes);
    EXPECT_EQ(KeptStorageBytes(), 0u) << bytes;
  }
  FreeStorageBlock(nullptr, kStorageTo);
  EXPECT_EQ(KeptStorageBytes(), 0u);
}

TEST(StorageBlocks, KeptBlocksStayWithinTheBoundAndALoweredBoundLetsTheRestGo) {
  const TStorageBound bound(3 * kStorageTo + kStorageFrom);
  EXPECT_EQ(KeptStorageLimit(), 3 * kStorageTo + kStorageFrom);
  std::vector<void*> blocks;
  for (int i = 0; i < 5; ++i) blocks.push_back(NewStorageBlock(kStorageTo));
  blocks.push_back(NewStorageBlock(kStorageFrom));
  blocks.push_back(NewStorageBlock(kStorageFrom));
  // Released in order: the first three large ones fit, the other two not; the first small one
  // fills the bound, the second finds no room.
  for (size_t i = 0; i < blocks.size(); ++i) {
    FreeStorageBlock(blocks[i], i < 5 ? kStorageTo : kStorageFrom);
    EXPECT_LE(KeptStorageBytes(), KeptStorageLimit()) << i;
  }
  EXPECT_EQ(KeptStorageBytes(), 3 * kStorageTo + kStorageFrom);
  std::set<void*> kept;
  for (int i = 0; i < 3; ++i) kept.insert(NewStorageBlock(kStorageTo));
  EXPECT_EQ(kept, std::set<void*>(blocks.begin(), blocks.begin() + 3));
  EXPECT_EQ(NewStorageBlock(kStorageFrom), blocks[5]);
  EXPECT_EQ(KeptStorageBytes(), 0u);
  for (void* p : kept) FreeStorageBlock(p, kStorageTo);
  FreeStorageBlock(blocks[5], kStorageFrom);
  EXPECT_EQ(KeptStorageBytes(), 3 * kStorageTo + kStorageFrom);
  SetKeptStorageLimit(kStorageTo + kStorageFrom);
  EXPECT_LE(KeptStorageBytes(), kStorageTo + kStorageFrom);
  SetKeptStorageLimit(0);
  EXPECT_EQ(KeptStorageBytes(), 0u);
}

// Blocks taken and released on several threads at once: a block is never held by two owners,
// and what an owner writes stays until it releases the block.
TEST(StorageBlocks, NoBlockHasTwoOwnersAtOnce) {
  const TStorageBound bound(8 * kStorageTo);
  constexpr int kThreads = 8;
  constexpr int kRounds = 400;
  std::mutex lock;
  std::set<void*> held;
  bool twice = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      std::vector<std::pair<uint64_t*, size_t>> mine;
      for (int round = 0; round < kRounds; ++round) {
        const size_t bytes = kStorageFrom << (random() % 5);
        auto* p = static_cast<uint64_t*>(NewStorageBlock(bytes));
        const size_t words = bytes / sizeof(uint64_t);
        const uint64_t tag = static_cast<uint64_t>(t) << 32 | static_cast<uint64_t>(round);
        p[0] = p[words / 2] = p[words - 1] = tag;
        {
          const std::lock_guard<std::mutex> l(lock);
          twice = !held.insert(p).second || twice;
        }
        mine.emplace_back(p, bytes);
        // Release one now and then, the rest at the end.
        if (mine.size() > 3 || random() % 2) {
          const size_t at = random() % mine.size();
          auto [q, b] = mine[at];
          const size_t w = b / sizeof(uint64_t);
          EXPECT_EQ(q[0], q[w / 2]);
          EXPECT_EQ(q[0], q[w - 1]);
          EXPECT_EQ(q[0] >> 32, static_cast<uint64_t>(t));
          {
            const std::lock_guard<std::mutex> l(lock);
            held.erase(q);
          }
          FreeStorageBlock(q, b);
          mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(at));
        }
      }
      for (auto [q, b] : mine) {
        {
          const std::lock_guard<std::mutex> l(lock);
          held.erase(q);
        }
        FreeStorageBlock(q, b);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(twice);
  EXPECT_LE(KeptStorageBytes(), 8 * kStorageTo);
}

}  // namespace
}  // namespace qz
