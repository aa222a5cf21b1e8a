#include "data/table/counted_string.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "core/containers/asan_poison.h"
#include "core/containers/large_buffer.h"

namespace qz {

TQZStringRef::TQZStringRef(std::string_view s) : fData(NewData(s)) {}

const char* TQZStringRef::NewData(std::string_view s) {
  if (s.empty()) return nullptr;
  void* block = ::operator new (sizeof(Header) + s.size(), std::align_val_t{16});
  auto* h = new (block) Header{{1}, {0}, static_cast<int64_t>(s.size())};
  char* data = reinterpret_cast<char*>(h + 1);
  std::memcpy(data, s.data(), s.size());
  return data;
}

void TQZStringRef::ReleaseHeader(Header* h) noexcept {
  if (h->RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    const auto units = static_cast<uint64_t>(h->Length) >> kLengthBits;
    const auto length = static_cast<size_t>(h->Length & kLengthMask);
    h->~Header();
    if (units == 0) {
      ::operator delete (static_cast<void*>(h), std::align_val_t{16});
    } else {
      // A slab's text gone: its place poisoned (up to where the next text's begins), so that a
      // read after its release is caught as one of a freed text.
      ASAN_POISON_MEMORY_REGION(h, sizeof(Header) + ((length + 15) & ~size_t{15}));
      char* start = reinterpret_cast<char*>(h) - units * sizeof(Header);
      TQZStringSlab::ReleaseBlock(reinterpret_cast<TQZStringSlab::Block*>(start), 1);
    }
  }
}

int32_t TQZStringRef::RefCount() const noexcept {
  return fData ? HeaderOf(fData)->RefCount.load(std::memory_order_relaxed) : 0;
}

// ---------------------------------------------------------------------------------------
// TQZStringSlab

// The block's holds: kOpen while the slab fills it, less one for each of its texts released;
// the slab's close gives back kOpen less the texts it made, so the count reaches 0 with the
// last text (or at the close, when every text is gone already).
struct alignas(16) TQZStringSlab::Block {
  std::atomic<int64_t> Live;
  int64_t Size;
};

namespace {

constexpr int64_t kOpen = int64_t{1} << 62;
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kGap = 16;  // poisoned behind each text, so that a read past its end is caught
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kGap = 16;
#else
constexpr size_t kGap = 0;
#endif
#else
constexpr size_t kGap = 0;
#endif

}  // namespace

void TQZStringSlab::ReleaseBlock(Block* block, int64_t count) noexcept {
  if (block->Live.fetch_sub(count, std::memory_order_acq_rel) == count) {
    const auto size = static_cast<size_t>(block->Size);
    ASAN_UNPOISON_MEMORY_REGION(block, size);
    block->~Block();
    FreeStorageBlock(block, size);
  }
}

void TQZStringSlab::Close() noexcept {
  static_assert(sizeof(Block) == 16);  // the texts keep the 16-byte alignment
  if (!fBlock) return;
  ReleaseBlock(fBlock, kOpen - fMade);
  fBlock = nullptr;
  fNext = fEnd = nullptr;
  fMade = 0;
}

const char* TQZStringSlab::NewData(std::string_view s) {
  if (s.empty()) return nullptr;
  if (s.size() > kMaxText) return TQZStringRef::NewData(s);
  const size_t bytes = sizeof(TQZStringRef::Header) + ((s.size() + 15) & ~size_t{15}) + kGap;
  if (static_cast<size_t>(fEnd - fNext) < bytes) {
    Close();
    const size_t size = fNextSize;
    static_assert(alignof(std::max_align_t) >= 16);  // as the texts' headers need
    void* memory = NewStorageBlock(size);
    if (!memory) throw std::bad_alloc();
    fNextSize = std::min(size * 2, kLastBlock);
    fBlock = new (memory) Block{{kOpen}, static_cast<int64_t>(size)};
    fBlockBytes += static_cast<int64_t>(size);
    fNext = static_cast<char*>(memory) + sizeof(Block);
    fEnd = static_cast<char*>(memory) + size;
    ASAN_POISON_MEMORY_REGION(fNext, static_cast<size_t>(fEnd - fNext));
  }
  return NewInBlock(s, bytes);
}

const char* TQZStringSlab::NewInBlock(std::string_view s, size_t bytes) {
  using Header = TQZStringRef::Header;
  char* at = fNext;
  ASAN_UNPOISON_MEMORY_REGION(at, sizeof(Header) + s.size());
  const auto units = static_cast<uint64_t>(at - reinterpret_cast<char*>(fBlock)) / sizeof(Header);
  auto* h = new (at) Header{
      {1},
      {0},
      static_cast<int64_t>(static_cast<uint64_t>(s.size()) | units << TQZStringRef::kLengthBits)};
  char* data = reinterpret_cast<char*>(h + 1);
  std::memcpy(data, s.data(), s.size());
  fNext = at + bytes;
  ++fMade;
  return data;
}

}  // namespace qz
