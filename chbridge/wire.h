// The byte level of the native protocol: little-endian fixed-width values, LEB128 lengths
// (varints) and length-prefixed strings, read from a buffered source and written to a buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chbridge/errors.h"

namespace qz::chbridge {

// The largest string, column and compressed chunk the reader accepts (as the server does).
inline constexpr uint64_t MaxWireSize = uint64_t{1} << 30;

// Large buffers (a block's column, a chunk run) are taken from a few kept when such buffers
// were freed, of their size rounded up to a power of two: the blocks of a result, each about as
// large as the one before, then reuse pages already mapped instead of the system mapping fresh
// ones for every block (a page fault every 4 KiB) and unmapping them when it is freed.
void* AllocateBuffer(size_t bytes);
void FreeBuffer(void* p, size_t bytes) noexcept;

// An allocator whose resize() leaves new elements uninitialised (resize(n, value) still fills):
// buffers that are about to be overwritten by received bytes are not zeroed first.
template <class T>
class TNoInitAllocator : public std::allocator<T> {
 public:
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(AllocateBuffer(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { FreeBuffer(p, n * sizeof(T)); }
  using value_type = T;
  template <class U>
  struct rebind {
    using other = TNoInitAllocator<U>;
  };
  TNoInitAllocator() = default;
  template <class U>
  TNoInitAllocator(const TNoInitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Bytes of columns and chunks.
using TByteBuffer = std::vector<uint8_t, TNoInitAllocator<uint8_t>>;

// A source of bytes read through a window [fPos, fEnd) that Refill() moves on.
class TInput {
 public:
  virtual ~TInput() = default;

  // Copies n bytes; fails with "Unexpected end of data" (or the source's own error).
  void ReadExact(void* dst, size_t n) {
    auto* out = static_cast<uint8_t*>(dst);
    while (n > 0) {
      if (fPos == fEnd && n >= DirectReadSize) {
        // Large reads skip the window.
        if (const size_t k = ReadDirect(out, n)) {
          out += k;
          n -= k;
          continue;
        }
      }
      if (fPos == fEnd) Next();
      const size_t k = std::min(n, static_cast<size_t>(fEnd - fPos));
      std::memcpy(out, fPos, k);
      fPos += k;
      out += k;
      n -= k;
    }
  }
  void Skip(uint64_t n) {
    while (n > 0) {
      if (fPos == fEnd) Next();
      const size_t k = static_cast<size_t>(std::min<uint64_t>(n, fEnd - fPos));
      fPos += k;
      n -= k;
    }
  }
  uint8_t ReadByte() {
    if (fPos == fEnd) Next();
    return *fPos++;
  }
  template <class T>
  T ReadFixed() {
    T v;
    if (static_cast<size_t>(fEnd - fPos) >= sizeof(T)) {
      std::memcpy(&v, fPos, sizeof(T));
      fPos += sizeof(T);
    } else {
      ReadExact(&v, sizeof(T));
    }
    return v;
  }
  uint64_t ReadVarUInt() {
    uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
      const uint8_t b = ReadByte();
      v |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) return v;
    }
    throw TConnectionError("Malformed variable-length integer");
  }
  // A varint length, then that many bytes; longer than max fails before anything is allocated
  // beyond what arrived.
  std::string ReadString(uint64_t max = MaxWireSize) {
    const uint64_t n = ReadVarUInt();
    if (n > max) throw TConnectionError("Too large string size: " + std::to_string(n));
    std::string s;
    ReadAppend(s, static_cast<size_t>(n));
    return s;
  }
  // Appends n bytes to out, growing it as the bytes arrive.
  template <class Buffer>
  void ReadAppend(Buffer& out, size_t n) {
    constexpr size_t Step = size_t{1} << 20;
    size_t done = out.size();
    const size_t target = done + n;
    while (done < target) {
      const size_t k = std::min(Step, target - done);
      out.resize(done + k);
      ReadExact(reinterpret_cast<uint8_t*>(out.data()) + done, k);
      done += k;
    }
  }
  // True when no byte is left in the window (the source may still have more).
  bool WindowEmpty() const noexcept { return fPos == fEnd; }

 protected:
  // Moves the window on; false at the end of the source.
  virtual bool Refill() = 0;
  // Reads up to n bytes past the window, when the source can (0: it cannot).
  virtual size_t ReadDirect(uint8_t*, size_t) { return 0; }
  static constexpr size_t DirectReadSize = size_t{1} << 15;
  const uint8_t* fPos = nullptr;
  const uint8_t* fEnd = nullptr;

 private:
  void Next() {
    if (!Refill() || fPos == fEnd) throw TConnectionError("Unexpected end of data");
  }
};

// Bytes in memory.
class TMemoryInput : public TInput {
 public:
  TMemoryInput(const void* data, size_t size) {
    fPos = static_cast<const uint8_t*>(data);
    fEnd = fPos + size;
  }
  bool AtEnd() const noexcept { return fPos == fEnd; }

 protected:
  bool Refill() override { return false; }
};

// A growing buffer of bytes to send.
class TOutput {
 public:
  std::vector<uint8_t>& Bytes() noexcept { return fBytes; }
  const std::vector<uint8_t>& Bytes() const noexcept { return fBytes; }
  size_t Size() const noexcept { return fBytes.size(); }
  void Clear() noexcept { fBytes.clear(); }

  void Write(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    fBytes.insert(fBytes.end(), p, p + n);
  }
  void WriteByte(uint8_t b) { fBytes.push_back(b); }
  template <class T>
  void WriteFixed(T v) {
    Write(&v, sizeof(T));
  }
  void WriteVarUInt(uint64_t v) {
    while (v >= 0x80) {
      fBytes.push_back(static_cast<uint8_t>(v | 0x80));
      v >>= 7;
    }
    fBytes.push_back(static_cast<uint8_t>(v));
  }
  void WriteString(std::string_view s) {
    WriteVarUInt(s.size());
    Write(s.data(), s.size());
  }

 private:
  std::vector<uint8_t> fBytes;
};

}  // namespace qz::chbridge
