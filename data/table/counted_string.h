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
  static int64_t LengthOf(const char* data) noexcept { return data ? HeaderOf(data)->Length : 0; }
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
    return data ? std::string_view(data, static_cast<size_t>(HeaderOf(data)->Length))
                : std::string_view();
  }

 private:
  struct alignas(16) Header {
    std::atomic<int32_t> RefCount;
    std::atomic<uint32_t> CacheMark;
    int64_t Length;
  };
  static_assert(sizeof(Header) == 16);
  static void ReleaseHeader(Header* h) noexcept;
  static Header* HeaderOf(const char* data) noexcept {
    return reinterpret_cast<Header*>(const_cast<char*>(data) - sizeof(Header));
  }

  const char* fData = nullptr;
};

static_assert(sizeof(TQZStringRef) == 8);

}  // namespace qz
