/*
 * Appends to byte buffers that track length and capacity as 32-bit numbers beside a std::string
 * resized to the whole capacity. The store, which owns its string, and the writer, which borrows
 * the caller's, share Needed and StringGrowCapacity, so both grow alike. Appends copy into the
 * spare room, and MoveTo or Finish cuts the string to the bytes written before handing it over.
 * The reader moves a 1-based position through its own copy of a text, and its delimiter methods go
 * through ReadToCharRef. The local string switches between an inline array and the heap by length.
 */
#include "core/text/string_builder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace qz {

namespace {
constexpr int32_t kMinCapacity = 15;
constexpr int32_t kMaxInt = std::numeric_limits<int32_t>::max();

// The new length for appending count bytes at length; -1 when it would overflow 32 bits.
int32_t Needed(int32_t length, int32_t count) noexcept {
  // Comparing with kMaxInt - length avoids the signed overflow that testing length + count
  // directly could cause.
  if (count > kMaxInt - length) return -1;
  return length + count;
}

[[noreturn]] void RaiseTooLong() { throw std::length_error("String too long"); }
}  // namespace

int32_t StringGrowCapacity(int32_t capacity, int32_t needed) noexcept {
  // Computed in 64 bits so that doubling cannot wrap. Capacity 15 and needed 110 give 30, which is
  // too small, so 220; capacity 0 and needed 1 give 2, raised to 15.
  int64_t next = int64_t{capacity} * 2;
  if (next < needed) next = int64_t{needed} * 2;
  if (next > kMaxInt) next = needed;
  return static_cast<int32_t>(std::max<int64_t>(next, kMinCapacity));
}

// ---------------------------------------------------------------------------------------

TQZStringStore::TQZStringStore(std::string_view text, int32_t capacity) {
  // Reserved before the append, so that a text that fits the requested capacity is copied without
  // a second resize.
  if (capacity > 0) SetCapacity(std::max(capacity, kMinCapacity));
  AppendString(text);
}

void TQZStringStore::Append(const void* data, int32_t count) {
  if (count <= 0) return;
  const int32_t needed = Needed(fLength, count);
  if (needed < 0) RaiseTooLong();
  if (needed > fCapacity) {
    const int32_t cap = StringGrowCapacity(fCapacity, needed);
    fBuffer.resize(static_cast<size_t>(cap));  // may throw; nothing changed yet
    fCapacity = cap;
  }
  if (count == 1)
    fBuffer[static_cast<size_t>(fLength)] = *static_cast<const char*>(data);
  else
    std::memmove(fBuffer.data() + fLength, data, static_cast<size_t>(count));
  fLength = needed;
}

void TQZStringStore::AppendSub(std::string_view text, int32_t index, int32_t count) {
  const int32_t len = static_cast<int32_t>(text.size());
  // The index is checked before the pointer is formed. For "hello", index 4 and count 10, min(10,
  // 5 - 4 + 1) copies the 2 bytes "lo"; a negative count passes through min and is dropped by
  // Append.
  if (len == 0 || index < 1 || len < index) return;
  Append(text.data() + index - 1, std::min(count, len - index + 1));
}

void TQZStringStore::AppendChar(char c) { Append(&c, 1); }

void TQZStringStore::Clear() noexcept {
  // Swapping with a temporary gives up the allocation, which clear() would normally keep.
  std::string().swap(fBuffer);
  fLength = 0;
  fCapacity = 0;
}

void TQZStringStore::SetCapacity(int32_t bytes) {
  if (bytes < 0) bytes = 0;
  fBuffer.resize(static_cast<size_t>(bytes));
  fCapacity = bytes;
  fLength = std::min(fLength, bytes);
}

void TQZStringStore::CopyTo(std::string& target) const { target.assign(View()); }

void TQZStringStore::MoveTo(std::string& target) {
  // The string still has its full capacity as size, so without this cut the target would receive
  // the unused bytes after the text as well.
  fBuffer.resize(static_cast<size_t>(fLength));
  target = std::move(fBuffer);
  // A moved-from string has an unspecified value; a fresh one restores size() == capacity at 0.
  fBuffer = std::string();
  fLength = 0;
  fCapacity = 0;
}

// ---------------------------------------------------------------------------------------

void TQZStringWriter::Init(std::string& target, std::string_view text, int32_t capacity) {
  fTarget = &target;
  // A std::string is never shared between variables, so its storage is always reusable.
  fCapacity = static_cast<int32_t>(std::min<size_t>(target.size(), kMaxInt));
  // The old contents stay in the string but count as free room, so they are overwritten from the
  // start.
  fPosition = 0;
  if (capacity > fCapacity) {
    if (fCapacity == 0) capacity = std::max(capacity, kMinCapacity);
    target.resize(static_cast<size_t>(capacity));
    fCapacity = capacity;
  }
  AppendString(text);
}

void TQZStringWriter::Append(const void* data, int32_t count) {
  // With no target, before Init or after Finish, an append does nothing.
  if (count <= 0 || !fTarget) return;
  const int32_t needed = Needed(fPosition, count);
  if (needed < 0) RaiseTooLong();
  if (needed > fCapacity) {
    const int32_t cap = StringGrowCapacity(fCapacity, needed);
    fTarget->resize(static_cast<size_t>(cap));
    fCapacity = cap;
  }
  std::memmove(fTarget->data() + fPosition, data, static_cast<size_t>(count));
  fPosition = needed;
}

void TQZStringWriter::AppendSub(std::string_view text, int32_t index, int32_t count) {
  const int32_t len = static_cast<int32_t>(text.size());
  if (len == 0 || index < 1 || len < index) return;
  Append(text.data() + index - 1, std::min(count, len - index + 1));
}

void TQZStringWriter::AppendChar(char c) { Append(&c, 1); }

void TQZStringWriter::Finish(std::string& dest) {
  if (fTarget) {
    fTarget->resize(static_cast<size_t>(fPosition));
    // When dest is the target itself, the cut above has already left the result in place, and
    // moving a string onto itself could lose it.
    if (&dest != fTarget) {
      dest = std::move(*fTarget);
      fTarget->clear();
    }
  } else {
    dest.clear();
  }
  fTarget = nullptr;
  fPosition = 0;
  fCapacity = 0;
}

// ---------------------------------------------------------------------------------------

void TQZStringSlice::InitWhole(std::string_view text) noexcept {
  Text = text;
  Start = text.empty() ? 0 : 1;
  Count = static_cast<int32_t>(text.size());
}

std::string_view TQZStringSlice::View() const noexcept {
  if (Count <= 0 || Start < 1 || static_cast<size_t>(Start) > Text.size()) return {};
  // substr shortens a Count that runs past the end of the text, so just Start needs a range check.
  return Text.substr(static_cast<size_t>(Start - 1), static_cast<size_t>(Count));
}

// ---------------------------------------------------------------------------------------

void TQZStringReader::InitText(std::string text) {
  fText = std::move(text);
  fSize = static_cast<int32_t>(fText.size());
  fPosition = 1;
}

void TQZStringReader::Clear() noexcept {
  fText.clear();
  fSize = 0;
  fPosition = 1;
}

void TQZStringReader::ReadRest(std::string& out) {
  if (fPosition > fSize) {
    out.clear();
    return;
  }
  out.assign(fText, static_cast<size_t>(fPosition - 1));
  fPosition = fSize + 1;
}

void TQZStringReader::ReadTo(std::string& out, int32_t distance) {
  if (distance <= 0) {
    out.clear();
    return;
  }
  const int32_t remaining = std::max(0, fSize - fPosition + 1);
  // The extra 1 stands for the delimiter, which is passed over but not copied. In "abc,defg" from
  // position 1, distance 4 gives step 4: 3 bytes are copied and the position becomes 5.
  const int32_t step = std::min(distance, remaining + 1);
  out.assign(fText.data() + fPosition - 1, static_cast<size_t>(step - 1));
  fPosition += step;
}

int32_t TQZStringReader::FindFromPosition(char delimiter) const noexcept {
  if (fPosition > fSize) return -1;
  const size_t p = fText.find(delimiter, static_cast<size_t>(fPosition - 1));
  return p == std::string::npos ? -1 : static_cast<int32_t>(p) - (fPosition - 1);
}

const char* TQZStringReader::ReadToCharRef(char delimiter, int32_t& length) {
  if (fPosition > fSize) {
    length = 0;
    return nullptr;
  }
  const char* start = fText.data() + fPosition - 1;
  const int32_t off = FindFromPosition(delimiter);
  if (off < 0) {
    length = fSize - fPosition + 1;
    fPosition = fSize + 1;
  } else {
    length = off;
    // Moves past the delimiter too. An empty field returns a non-null pointer with length 0, so
    // null is left to mean the end; after a final delimiter no further empty field follows.
    fPosition += off + 1;
  }
  return start;
}

void TQZStringReader::ReadToChar(std::string& out, char delimiter) {
  int32_t len = 0;
  const char* p = ReadToCharRef(delimiter, len);
  if (p)
    out.assign(p, static_cast<size_t>(len));
  else
    out.clear();
}

void TQZStringReader::ReadToCharSlice(char delimiter, TQZStringSlice& slice) {
  // Taken before ReadToCharRef moves the position. The slice views fText, so it is valid only
  // until the reader's text changes or the reader goes.
  const int32_t start = fPosition;
  int32_t len = 0;
  if (ReadToCharRef(delimiter, len))
    slice.Init(fText, start, len);
  else
    slice.Clear();
}

void TQZStringReader::SkipToChar(char delimiter) {
  int32_t len = 0;
  ReadToCharRef(delimiter, len);
}

// ---------------------------------------------------------------------------------------

void TQZLocalString::SetLength(int32_t length) {
  if (length < 0) length = 0;
  // Length 0 takes the heap branch, where the string is empty. Bytes are not carried over when the
  // storage switches between inline and heap.
  if (length >= 1 && length <= kInlineCapacity) {
    fHeap = std::string();
    fInline = true;
    fLength = length;
    fCapacity = kInlineCapacity;
    fArea[length] = '\0';
  } else {
    fHeap.resize(static_cast<size_t>(length));
    fInline = false;
    fLength = length;
    fCapacity = length;
  }
}

}  // namespace qz
