// Growable byte buffers for assembling UTF-8 text (builder, stack buffer, in-place writer),
// slices, a delimiter reader and a stack-held local string. Bytes only, no decoding.
//
// Growth: an append that does not fit sets the capacity to twice the old one, or twice the
// needed length when that is more, or the needed length itself when doubling overflows
// 32 bits; never below 15. Storage is then resized to exactly that capacity.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

// The capacity after growing from capacity to hold needed bytes.
int32_t StringGrowCapacity(int32_t capacity, int32_t needed) noexcept;

// The common algorithm of the builder and the buffer.
class TQZStringStore {
 public:
  TQZStringStore() = default;
  // An optional initial text and capacity (a positive capacity below 15 becomes 15).
  explicit TQZStringStore(std::string_view text, int32_t capacity = 0);

  // count < 0 appends nothing.
  void Append(const void* data, int32_t count);
  void AppendString(std::string_view text) {
    Append(text.data(), static_cast<int32_t>(text.size()));
  }
  // min(count, length - index + 1) bytes from the 1-based index; nothing when the text is
  // shorter than index.
  void AppendSub(std::string_view text, int32_t index, int32_t count);
  void AppendChar(char c);
  // Length and capacity 0; the storage goes.
  void Clear() noexcept;
  // Resizes storage to exactly bytes; the length is cut to it.
  void SetCapacity(int32_t bytes);
  // A copy of the bytes in use.
  void CopyTo(std::string& target) const;
  // Hands the storage over without copying (cut to the length); the store is empty after.
  void MoveTo(std::string& target);

  int32_t Length() const noexcept { return fLength; }
  int32_t Capacity() const noexcept { return fCapacity; }
  const char* Data() const noexcept { return fBuffer.data(); }
  std::string_view View() const noexcept {
    return std::string_view(fBuffer.data(), static_cast<size_t>(fLength));
  }

 protected:
  std::string fBuffer;  // size() == capacity
  int32_t fLength = 0;
  int32_t fCapacity = 0;
};

// Owned builder; GetString hands the text over.
class TQZStringBuilder : public TQZStringStore {
 public:
  using TQZStringStore::TQZStringStore;
  std::string GetString() {
    std::string s;
    MoveTo(s);
    return s;
  }
};

// Value buffer on the caller's stack.
class TQZStringBuffer : public TQZStringStore {
 public:
  using TQZStringStore::TQZStringStore;
  // Length 0, then append.
  void Assign(std::string_view text) {
    fLength = 0;
    AppendString(text);
  }
};

// Writes into a caller's string variable in place.
class TQZStringWriter {
 public:
  // The variable's current length becomes the capacity (its storage is reused) and the
  // position 0; a larger capacity resizes it (at least 15 bytes when it was empty).
  void Init(std::string& target, std::string_view text = {}, int32_t capacity = 0);
  void Append(const void* data, int32_t count);
  void AppendString(std::string_view text) {
    Append(text.data(), static_cast<int32_t>(text.size()));
  }
  void AppendSub(std::string_view text, int32_t index, int32_t count);
  void AppendChar(char c);
  // Cuts the target to the bytes written and hands it to dest (the target variable is left
  // empty when dest is another variable); position and capacity become 0.
  void Finish(std::string& dest);

  int32_t Position() const noexcept { return fPosition; }
  int32_t Capacity() const noexcept { return fCapacity; }

 private:
  std::string* fTarget = nullptr;
  int32_t fCapacity = 0;
  int32_t fPosition = 0;
};

// A part of a text (which must outlive the slice). Start is 1-based.
struct TQZStringSlice {
  std::string_view Text;
  int32_t Start = 0;
  int32_t Count = 0;

  void InitWhole(std::string_view text) noexcept;
  void Init(std::string_view text, int32_t start, int32_t count) noexcept {
    Text = text;
    Start = start;
    Count = count;
  }
  void Clear() noexcept { *this = {}; }
  std::string_view View() const noexcept;
  void ToString(std::string& target) const { target.assign(View()); }
};

// Walks a text by delimiters; Position is 1-based.
class TQZStringReader {
 public:
  TQZStringReader() = default;
  explicit TQZStringReader(std::string text) { InitText(std::move(text)); }
  void Init(std::string text) { InitText(std::move(text)); }
  void InitText(std::string text);
  void Clear() noexcept;

  void ReadRest(std::string& out);
  // distance <= 0: empty; else reads min(distance, remaining + 1) - 1 bytes and moves by
  // min(distance, remaining + 1), skipping the delimiter at that distance.
  void ReadTo(std::string& out, int32_t distance);
  void ReadToChar(std::string& out, char delimiter);
  // Pointer into the text and the length; nullptr when nothing is left.
  const char* ReadToCharRef(char delimiter, int32_t& length);
  void ReadToCharSlice(char delimiter, TQZStringSlice& slice);
  void SkipToChar(char delimiter);

  int32_t Position() const noexcept { return fPosition; }
  int32_t Size() const noexcept { return fSize; }
  bool AtEnd() const noexcept { return fPosition > fSize; }
  const std::string& Text() const noexcept { return fText; }

 private:
  // 0-based offset of the next delimiter from the position, or -1.
  int32_t FindFromPosition(char delimiter) const noexcept;

  std::string fText;
  int32_t fSize = 0;
  int32_t fPosition = 1;
};

// A text of up to 4063 bytes kept inline (on the stack); longer ones on the heap.
class TQZLocalString {
 public:
  static constexpr int32_t kInlineCapacity = 4063;

  TQZLocalString() = default;
  explicit TQZLocalString(int32_t length) { SetLength(length); }
  TQZLocalString(const TQZLocalString&) = delete;
  TQZLocalString& operator=(const TQZLocalString&) = delete;

  void Init(int32_t length) { SetLength(length); }
  // 1..4063 inline, otherwise a heap string of that length.
  void SetLength(int32_t length);
  char* Data() noexcept { return fInline ? fArea : fHeap.data(); }
  int32_t Length() const noexcept { return fLength; }
  int32_t Capacity() const noexcept { return fCapacity; }
  bool IsInline() const noexcept { return fInline; }
  // Valid only while this object lives.
  std::string_view ToString() const noexcept {
    return std::string_view(fInline ? fArea : fHeap.data(), static_cast<size_t>(fLength));
  }

 private:
  bool fInline = false;
  int32_t fLength = 0;
  int32_t fCapacity = 0;
  std::string fHeap;
  char fArea[kInlineCapacity + 1];
};

}  // namespace qz
