// The counted immutable UTF-8 string of row storage.
//
// A String cell of a tuple is one 8-byte reference: nil for the empty string, else the address
// of the character data of a counted string. The 16-byte header in front of the data holds the
// reference count and the byte length; the data starts on a 16-byte boundary (the string cache
// keeps hash bits in the low bits of cached references). Equal cell values may share one
// instance; the string is never changed once made.
//
// The header also carries a cache mark: the id of the one string cache (if any) that holds the
// instance as an entry of its exact table, so that the cache knows an instance it was given is
// its own entry without hashing the text. Only that cache sets or clears its own id.
//
// An instance is a memory block of its own, or one of the texts of a slab's block
// (TQZStringSlab): the length word's high bits then tell where its block starts. Either kind
// is shared, released and read the same way.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "data/table/unaligned.h"

namespace qz {

class TQZStringRef {
 public:
  TQZStringRef() noexcept = default;
  // A new instance holding s; the empty string gives nil.
  explicit TQZStringRef(std::string_view s);
  TQZStringRef(const TQZStringRef& o) noexcept : fData(o.fData) { AddRefData(fData); }
  TQZStringRef(TQZStringRef&& o) noexcept : fData(std::exchange(o.fData, nullptr)) {}
  TQZStringRef& operator=(const TQZStringRef& o) noexcept {
    AddRefData(o.fData);
    ReleaseData(std::exchange(fData, o.fData));
    return *this;
  }
  TQZStringRef& operator=(TQZStringRef&& o) noexcept {
    if (this != &o) ReleaseData(std::exchange(fData, std::exchange(o.fData, nullptr)));
    return *this;
  }
  ~TQZStringRef() { ReleaseData(fData); }

  bool IsEmpty() const noexcept { return fData == nullptr; }
  const char* Data() const noexcept { return fData; }
  int64_t Length() const noexcept { return LengthOf(fData); }
  std::string_view View() const noexcept { return ViewOf(fData); }
  std::string ToString() const { return std::string(View()); }
  int32_t RefCount() const noexcept;

  // Raw references, as stored in tuple slots and caches.
  // The data pointer without a change of count / taking over a counted pointer.
  const char* Detach() noexcept { return std::exchange(fData, nullptr); }
  static TQZStringRef Adopt(const char* data) noexcept {
    TQZStringRef r;
    r.fData = data;
    return r;
  }
  static void AddRefData(const char* data) noexcept {
    if (data) HeaderOf(data)->RefCount.fetch_add(1, std::memory_order_relaxed);
  }
  // count references at once.
  static void AddRefData(const char* data, int32_t count) noexcept {
    if (data) HeaderOf(data)->RefCount.fetch_add(count, std::memory_order_relaxed);
  }
  static void ReleaseData(const char* data) noexcept {
    if (data) ReleaseHeader(HeaderOf(data));
  }
  // A counted data pointer holding s (nil for the empty string).
  static const char* NewData(std::string_view s);
  static int64_t LengthOf(const char* data) noexcept {
    return data ? HeaderOf(data)->Length & kLengthMask : 0;
  }
  // The cache mark of a non-nil data pointer (0: none).
  static uint32_t CacheMarkOf(const char* data) noexcept {
    return HeaderOf(data)->CacheMark.load(std::memory_order_relaxed);
  }
  static void SetCacheMark(const char* data, uint32_t mark) noexcept {
    HeaderOf(data)->CacheMark.store(mark, std::memory_order_relaxed);
  }
  // Clears the mark when it is still mark.
  static void ClearCacheMark(const char* data, uint32_t mark) noexcept {
    HeaderOf(data)->CacheMark.compare_exchange_strong(mark, 0, std::memory_order_relaxed);
  }
  // Whether the data pointer (nil: the empty string) holds s; short texts are compared
  // without a library call.
  static bool TextIs(const char* data, std::string_view s) noexcept {
    const size_t n = s.size();
    if (static_cast<size_t>(LengthOf(data)) != n) return false;
    return n == 0 || SameBytes(data, s.data(), n);
  }
  static std::string_view ViewOf(const char* data) noexcept {
    return data ? std::string_view(data, static_cast<size_t>(LengthOf(data))) : std::string_view();
  }

 private:
  friend class TQZStringSlab;
  // Length: the byte length in the low kLengthBits bits; above them, for a slab's text, the
  // distance from its block's start to the header in 16-byte units (0: a block of its own).
  struct alignas(16) Header {
    std::atomic<int32_t> RefCount;
    std::atomic<uint32_t> CacheMark;
    int64_t Length;
  };
  static_assert(sizeof(Header) == 16);
  static constexpr int kLengthBits = 40;
  static constexpr int64_t kLengthMask = (int64_t{1} << kLengthBits) - 1;
  static void ReleaseHeader(Header* h) noexcept;
  static Header* HeaderOf(const char* data) noexcept {
    return reinterpret_cast<Header*>(const_cast<char*>(data) - sizeof(Header));
  }

  const char* fData = nullptr;
};

static_assert(sizeof(TQZStringRef) == 8);

// Counted strings made side by side in blocks of the slab's own (from 64 KiB, doubling up to
// 1 MiB; a text of more than 4 KiB gets a block of its own): one allocation for many texts
// instead of one each. The texts are counted strings like any other: shared, released in any
// order and on any thread, and valid after the slab is gone; a block goes back (as a storage
// block of core/containers/large_buffer.h, kept warm for the next slab or heap) when the slab
// has moved past it (or is destroyed) and its last text is released.
// One thread makes the texts of a slab.
//
//     TQZStringSlab slab;
//     const char* data = slab.NewData("north");   // counted, as TQZStringRef::NewData
class TQZStringSlab {
 public:
  static constexpr size_t kFirstBlock = size_t{1} << 16;
  static constexpr size_t kLastBlock = size_t{1} << 20;
  static constexpr size_t kMaxText = 4096;

  TQZStringSlab() = default;
  TQZStringSlab(const TQZStringSlab&) = delete;
  TQZStringSlab& operator=(const TQZStringSlab&) = delete;
  ~TQZStringSlab() { Close(); }

  // A counted data pointer holding s (nil for the empty string).
  const char* NewData(std::string_view s);
  // Lets go of the block being filled: its texts keep it while they live.
  void Close() noexcept;
  // Bytes of the blocks obtained so far (for tests).
  int64_t BlockBytes() const noexcept { return fBlockBytes; }

 private:
  friend class TQZStringRef;
  struct Block;
  // Drops count of the block's holds; the last one frees it.
  static void ReleaseBlock(Block* block, int64_t count) noexcept;
  const char* NewInBlock(std::string_view s, size_t bytes);

  Block* fBlock = nullptr;
  char* fNext = nullptr;  // the next text's header
  char* fEnd = nullptr;
  int64_t fMade = 0;  // texts made in the block
  size_t fNextSize = kFirstBlock;
  int64_t fBlockBytes = 0;
};

}  // namespace qz
