#include "core/containers/large_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace qz {
namespace {

using large_buffer_detail::KeptBytes;
using large_buffer_detail::kKeptBlocks;
using large_buffer_detail::kKeptBytes;
using large_buffer_detail::kKeptFrom;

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

}  // namespace
}  // namespace qz
