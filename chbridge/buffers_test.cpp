// The large buffers kept for reuse: each thread keeps its own, and a thread's go back to the heap
// when it ends (the leak check of the sanitizer build sees any that stay).
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "chbridge/wire.h"

namespace qz::chbridge {
namespace {

constexpr size_t kLarge = size_t{1} << 20;

TEST(KeptBuffers, AFreedLargeBufferServesTheNextOfItsSizeOnTheSameThread) {
  void* first = AllocateBuffer(kLarge);
  std::memset(first, 1, kLarge);
  FreeBuffer(first, kLarge);
  void* second = AllocateBuffer(kLarge - 100);  // the same power-of-two class
  EXPECT_EQ(second, first);
  std::memset(second, 2, kLarge);  // usable again in full
  FreeBuffer(second, kLarge - 100);
}

TEST(KeptBuffers, ABufferFreedOnAnotherThreadIsThatThreadsAndGoesWhenItEnds) {
  void* mine = AllocateBuffer(kLarge);
  void* seenThere = nullptr;
  std::thread other([&] {
    FreeBuffer(mine, kLarge);  // kept by this thread, not by the allocating one
    seenThere = AllocateBuffer(kLarge);
    FreeBuffer(seenThere, kLarge);
    for (int i = 0; i < 8; ++i)
      FreeBuffer(AllocateBuffer(size_t{1} << (18 + i % 9)), size_t{1} << (18 + i % 9));
  });
  other.join();  // its kept buffers are freed here
  EXPECT_EQ(seenThere, mine);
  void* again = AllocateBuffer(kLarge);  // this thread kept nothing of that size
  std::memset(again, 3, kLarge);
  FreeBuffer(again, kLarge);
}

TEST(KeptBuffers, SmallBuffersAreTheHeapsAndNullIsIgnored) {
  void* small = AllocateBuffer(1000);
  std::memset(small, 4, 1000);
  FreeBuffer(small, 1000);
  FreeBuffer(nullptr, kLarge);
}

}  // namespace
}  // namespace qz::chbridge
