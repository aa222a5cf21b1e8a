// Text in any code page, line by line: readers that take bytes from a plain stream
// (TQZTextStreamReader) or an interfaced one (TQZTextIStreamReader) and hand out UTF-8 lines
// without their breaks, and writers that take UTF-8 text and write it in the target code page
// (TQZTextStreamWriter). Conversions go through the code-page converters of
// core/text/collation.h; UTF-8 and UTF-16 are handled here.
//
//     TQZTextStreamReader reader(&file, 1251, true, 3840, false);
//     std::string line;
//     while (!reader.Eof()) { reader.ReadLine(line); ... }
//
//     TQZTextStreamWriter writer(&out, 1251, 1024);
//     writer.Write("строка"); writer.WriteLineBreak(); writer.Flush();
//
// A reader recognises a byte-order mark (EF BB BF under code page 0 or 65001, FF FE and FE FF
// under 0, 65001, 1200 and 1201) before the first line and again after Reset. With
// CheckEofMarker a Ctrl-Z (0x1A) that is the last character of the data is not text. ReadLimit
// (-1: none) caps the bytes taken from the source; ReadLimitReached tells that it cut a read.
// Readers and writers are used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/format.h"
#include "storage/plain_stream.h"
#include "storage/storage_intf.h"

namespace qz {

inline constexpr TQZMessage<1> SCodePageNumberNotSupported =
    "Codepage with number %d not supported";
inline constexpr TQZMessage<0> SInvalidUnicodeSource =
    "Source data stream has invalid Unicode format";
inline constexpr TQZMessage<0> SSourceNotInitialized = "Source data stream not initialized";
inline constexpr TQZMessage<0> SReadOutsideFile = "Attempted to read outside the file";

// The break that ended the last line read.
enum TQZLineBreakKind : uint8_t {
  lbkNone = 0,  // the line ended at the end of the data
  lbkCR = 1,
  lbkLF = 2,
  lbkCRLF = 3,
  lbkVT = 4,
  lbkFF = 5,
  lbkLS = 6,  // U+2028
  lbkPS = 7,  // U+2029
};

// The UTF-8 text of a break kind ("" for lbkNone).
std::string_view LineBreakText(TQZLineBreakKind kind) noexcept;
// Whether the code page maps the bytes 1..127 to the same characters.
bool CodePageIsAsciiCompatible(uint16_t codePage);
// The code page of the running system (the one code page 0 stands for): 65001.
uint16_t SystemDefaultCodePage() noexcept;

class TQZCustomTextStreamReader {
 public:
  TQZCustomTextStreamReader(const TQZCustomTextStreamReader&) = delete;
  TQZCustomTextStreamReader& operator=(const TQZCustomTextStreamReader&) = delete;
  virtual ~TQZCustomTextStreamReader() = default;

  // True at the end of the data (also when no source is set).
  bool Eof();
  // The next line as UTF-8 without its break; raises "Source data stream not initialized"
  // without a source and "Attempted to read outside the file" at the end of the data.
  void ReadLine(std::string& line);
  std::string ReadLine() {
    std::string line;
    ReadLine(line);
    return line;
  }
  // The bytes behind the lines read, undecoded: first those the buffer holds, then the
  // source's (a byte-order mark still due is passed over first); 0 at the end of the data.
  // For readers of a one-byte encoding; the end-of-file marker is left to the caller.
  int32_t ReadBytes(uint8_t* buffer, int32_t count);
  std::string GetLastLineBreak() const { return std::string(LineBreakText(fLastLineBreak)); }
  TQZLineBreakKind LastLineBreak() const noexcept { return fLastLineBreak; }
  // Frees the buffer and releases the source (an owned one is freed).
  virtual void Close();
  // Back to the start of the source; the byte-order mark is examined again.
  virtual void Reset();

  // True when the text holds LF or CR; for 1200 and 1201 also VT, FF, U+2028 or U+2029.
  static bool ContainsLineBreak(std::string_view text, uint16_t codePage) noexcept;

  uint16_t CodePage() const noexcept { return fCodePage; }
  uint16_t RequestedCodePage() const noexcept { return fRequestedCodePage; }
  int64_t ReadLimit = -1;
  bool ReadLimitReached() const noexcept { return fReadLimitReached; }
  int64_t TotalBytesRead() const noexcept { return fTotalBytesRead; }
  int32_t BufferPos() const noexcept { return fBufferPos; }
  int32_t BufferCount() const noexcept { return fBufferCount; }
  // Bytes of the source that the lines read so far took.
  int64_t BytesConsumed() const noexcept { return fTotalBytesRead + fBufferPos - fBufferCount; }
  int64_t LinesRead() const noexcept { return fLinesRead; }
  bool Active() const noexcept { return fActive; }
  bool CheckEofMarker() const noexcept { return fCheckEofMarker; }

 protected:
  TQZCustomTextStreamReader() = default;
  // Up to count bytes from the source; 0 at its end.
  virtual int32_t ReadSource(uint8_t* buffer, int32_t count) = 0;
  // Rewinds the source to its start.
  virtual void SeekSourceStart() = 0;
  // Releases the source (freed when owned).
  virtual void ReleaseSource() = 0;
  // Raises "Codepage with number %d not supported" for UTF-32 and code pages without a
  // converter or whose carriage return is not byte 13.
  void InitEncoding(uint16_t codePage, bool checkEofMarker, int32_t bufferSize);
  void SetActive(bool value) noexcept { fActive = value; }

 private:
  // Reads the next buffer from the start of Buffer (BufferPos := 0); the bytes read.
  int32_t FillBuffer(int32_t offset = 0);
  void DetectByteOrderMark(bool fill);
  void SwitchCodePage(uint16_t codePage);
  bool IsEofMarkerAt(int32_t pos) const noexcept;
  int32_t UnitSize() const noexcept { return fEncoding == 0 ? 1 : 2; }
  void ReadByteLine(std::string& line);
  void ReadWideLine(std::string& line);
  void ConvertBytes(std::string& bytes);
  uint16_t UnitAt(int32_t pos) const noexcept;

  std::vector<uint8_t> fBuffer;
  int32_t fBufferSize = 0;
  int32_t fBufferCount = 0;
  int32_t fBufferPos = 0;
  uint8_t fState = 0;  // 0 untested, 1 data, 2 end
  uint8_t fLineBreakChar = 10;
  uint16_t fRequestedCodePage = 0;
  uint16_t fCodePage = 0;
  uint8_t fEncoding = 0;  // 0 bytes, 1 UTF-16 LE, 2 UTF-16 BE
  bool fDetectBOM = false;
  bool fCheckEofMarker = false;
  int64_t fTotalBytesRead = 0;
  bool fReadLimitReached = false;
  bool fAsciiCompatible = true;
  std::u16string fWideBuffer;
  std::string fPending;
  TQZLineBreakKind fLastLineBreak = lbkNone;
  int64_t fLinesRead = 0;
  bool fActive = false;
};

// A reader over a plain stream.
class TQZTextStreamReader : public TQZCustomTextStreamReader {
 public:
  TQZTextStreamReader(TQZPlainStream* stream, uint16_t codePage, bool checkEofMarker,
                      int32_t bufferSize, bool ownsStream);
  ~TQZTextStreamReader() override;
  void SetSource(TQZPlainStream* stream, uint16_t codePage, bool checkEofMarker, int32_t bufferSize,
                 bool ownsStream);
  TQZPlainStream* Stream() const noexcept { return fStream; }

 protected:
  int32_t ReadSource(uint8_t* buffer, int32_t count) override;
  void SeekSourceStart() override;
  void ReleaseSource() override;

 private:
  TQZPlainStream* fStream = nullptr;
  bool fOwnsStream = false;
};

// A reader over an interfaced stream.
class TQZTextIStreamReader : public TQZCustomTextStreamReader {
 public:
  TQZTextIStreamReader(Ref<IQZStream> stream, uint16_t codePage, bool checkEofMarker,
                       int32_t bufferSize, bool ownsStream);
  ~TQZTextIStreamReader() override;
  void SetSource(Ref<IQZStream> stream, uint16_t codePage, bool checkEofMarker, int32_t bufferSize,
                 bool ownsStream);

 protected:
  int32_t ReadSource(uint8_t* buffer, int32_t count) override;
  void SeekSourceStart() override;
  void ReleaseSource() override;

 private:
  Ref<IQZStream> fStream;
  bool fOwnsStream = false;
};

// Writers. LineBreakStyle 1 writes LF, any other value CR LF.
class TQZTextWriter {
 public:
  TQZTextWriter() = default;
  TQZTextWriter(const TQZTextWriter&) = delete;
  TQZTextWriter& operator=(const TQZTextWriter&) = delete;
  virtual ~TQZTextWriter() = default;
  void Write(std::string_view text) {
    if (!text.empty()) WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
  }
  void WriteLineBreak();
  virtual void WriteChar(char ch) = 0;
  virtual void WriteBuffer(const char* p, int32_t count) = 0;
  uint8_t LineBreakStyle = 0;
};

// Collects UTF-8 text in a buffer of BufferSize bytes and hands it on in pieces.
class TQZBufferedTextWriter : public TQZTextWriter {
 public:
  void WriteChar(char ch) override;
  void WriteBuffer(const char* p, int32_t count) override;
  void SetBufferSize(int32_t size);
  void Flush();
  bool FlushOnDestroy = false;

 protected:
  // Flushes when FlushOnDestroy is set; an error is logged, not raised. A derived class whose
  // FlushBuffer needs its own members calls it in its destructor.
  void FlushAtDestroy() noexcept;
  virtual void FlushBuffer(const char* p, int32_t count) = 0;

 private:
  std::vector<char> fBuffer;
  int32_t fBufferSize = 0;
  int32_t fBufferCount = 0;
};

// Converts the UTF-8 text to the code page (1200: UTF-16 LE; 65001 as it is). Characters the
// code page cannot hold become 0x1A.
class TQZEncodedTextWriter : public TQZBufferedTextWriter {
 public:
  // Raises "Codepage with number %d not supported" for a code page without a converter.
  TQZEncodedTextWriter(uint16_t codePage, int32_t bufferSize);
  // A byte-order mark is written first for 1200, 1201, 12000, 12001 and 65001.
  void SetWriteBOM(bool value);
  bool WriteBOM() const noexcept { return fWriteBOM; }
  uint16_t CodePage() const noexcept { return fCodePage; }

 protected:
  void FlushBuffer(const char* p, int32_t count) override;
  virtual void WriteOutput(const void* p, int32_t count) = 0;

 private:
  uint16_t fCodePage;
  int32_t fMaxCharSize = 1;
  bool fWriteBOM = false;
  bool fBOMPending = false;
  bool fAsciiCompatible = true;
  std::u16string fWide;
  std::vector<char> fBytes;
};

// An encoded writer onto a plain stream.
class TQZTextStreamWriter : public TQZEncodedTextWriter {
 public:
  // Does not own the stream.
  TQZTextStreamWriter(TQZPlainStream* stream, uint16_t codePage, int32_t bufferSize);
  // Owns the stream when asked (also when construction fails: it is freed then).
  static TQZTextStreamWriter* CreateEx(TQZPlainStream* stream, bool ownsStream, uint16_t codePage,
                                       int32_t bufferSize);
  ~TQZTextStreamWriter() override;

 protected:
  void WriteOutput(const void* p, int32_t count) override;

 private:
  TQZPlainStream* fStream;
  bool fOwnsStream = false;
};

}  // namespace qz
