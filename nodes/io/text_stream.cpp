/*
 * Reads lines from a byte source in any supported code page as UTF-8, and writes UTF-8 text out in
 * a chosen code page. The base reader owns buffering, byte order mark detection, the end marker
 * and line breaks, and gets its bytes through ReadSource from the two stream readers; SetSource
 * must come first, and ReadLine expects Eof to have been asked before. On the writing side, text
 * gathers in a buffer, Flush passes it to FlushBuffer for the mark and the conversion, and
 * WriteOutput delivers the bytes. Both sides copy plain ASCII through unconverted where the code
 * page allows it.
 */
#include "nodes/io/text_stream.h"

#include <algorithm>
#include <cstring>

#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/text/collation.h"
#include "core/text/strutils.h"

namespace qz {

namespace {

constexpr uint8_t kCtrlZ = 0x1A;

// Gives 1024 for 1 and for 1024, and 2048 for 1025, so conversion buffers grow in steps and not
// with each slightly longer text.
int32_t RoundUp1024(int64_t n) { return static_cast<int32_t>((n + 1023) / 1024 * 1024); }

[[noreturn]] void RaiseCodePage(uint16_t codePage) {
  CreateErrorFmt(SCodePageNumberNotSupported, {TVarRec(static_cast<int32_t>(codePage))})->Raise();
}

bool IsUtf16(uint16_t cp) noexcept { return cp == 1200 || cp == 1201; }
bool IsUtf32(uint16_t cp) noexcept { return cp == 12000 || cp == 12001; }
// Reaches beyond 1250 to 1258: the other code pages listed are also treated as one byte per
// character and ASCII compatible, without a probe.
bool IsWindowsAnsi(uint16_t cp) noexcept {
  return (cp >= 1250 && cp <= 1258) || cp == 20866 || (cp >= 28591 && cp <= 28599);
}

}  // namespace

// The texts are UTF-8, so the LS and PS breaks are three bytes long. A kind without a text of its
// own, such as lbkNone, gives an empty view.
std::string_view LineBreakText(TQZLineBreakKind kind) noexcept {
  switch (kind) {
    case lbkCR:
      return "\r";
    case lbkLF:
      return "\n";
    case lbkCRLF:
      return "\r\n";
    case lbkVT:
      return "\v";
    case lbkFF:
      return "\f";
    case lbkLS:
      return "\xE2\x80\xA8";
    case lbkPS:
      return "\xE2\x80\xA9";
    default:
      return {};
  }
}

uint16_t SystemDefaultCodePage() noexcept { return 65001; }

// Encodes the characters 1 to 127 and accepts the code page only if each comes out as the same
// single byte. ReadByteLine and FlushBuffer rely on the answer to leave out the conversion of
// ASCII text.
bool CodePageIsAsciiCompatible(uint16_t codePage) {
  if (IsWindowsAnsi(codePage)) return true;
  if (codePage == 37) return false;
  char16_t units[127];
  for (int i = 0; i < 127; ++i) units[i] = static_cast<char16_t>(i + 1);
  char bytes[512];
  const int32_t n = CodePageFromUtf16(codePage, bytes, sizeof bytes, units, 127);
  if (n != 127) return false;
  for (int i = 0; i < 127; ++i)
    if (static_cast<uint8_t>(bytes[i]) != i + 1) return false;
  return true;
}

// ---------------------------------------------------------------------------------------
// Reading

bool TQZCustomTextStreamReader::ContainsLineBreak(std::string_view text,
                                                  uint16_t codePage) noexcept {
  if (text.find_first_of("\r\n") != std::string_view::npos) return true;
  // The further breaks count for UTF-16 only, in line with the readers: ReadByteLine ends a line
  // at CR and LF alone, ReadWideLine at these four as well.
  if (!IsUtf16(codePage)) return false;
  return text.find_first_of("\v\f") != std::string_view::npos ||
         text.find("\xE2\x80\xA8") != std::string_view::npos ||
         text.find("\xE2\x80\xA9") != std::string_view::npos;
}

// Puts the reader back to an empty buffer and settles how the bytes are to be read: fEncoding is 1
// for UTF-16 with the low byte first, 2 with the high byte first and 0 for byte text. It raises
// for code pages that cannot be read.
void TQZCustomTextStreamReader::InitEncoding(uint16_t codePage, bool checkEofMarker,
                                             int32_t bufferSize) {
  fState = 0;
  fBufferSize = bufferSize > 0 ? bufferSize : 3840;
  fBufferCount = 0;
  fBufferPos = 0;
  fRequestedCodePage = codePage;
  fCodePage = codePage == 0 ? SystemDefaultCodePage() : codePage;
  if (IsUtf32(fCodePage)) RaiseCodePage(fCodePage);
  fEncoding = fCodePage == 1200 ? 1 : fCodePage == 1201 ? 2 : 0;
  // For other code pages the first bytes are plain text, so no mark is looked for.
  fDetectBOM = fEncoding != 0 || fRequestedCodePage == 65001 || fRequestedCodePage == 0;
  fLineBreakChar = 10;
  fAsciiCompatible = true;
  if (fEncoding == 0 && fCodePage != 65001) {
    if (CodePageMaxCharSize(fCodePage) <= 0) RaiseCodePage(fCodePage);
    fAsciiCompatible = CodePageIsAsciiCompatible(fCodePage);
    if (!fAsciiCompatible) {
      // Finds the byte that stands for a line feed by encoding CR and LF. In code page 37, for
      // example, it is 0x25. ReadByteLine has 13 fixed as CR, so a code page with another CR byte
      // is refused.
      const char16_t crlf[2] = {13, 10};
      char bytes[16];
      const int32_t n = CodePageFromUtf16(fCodePage, bytes, sizeof bytes, crlf, 2);
      if (n == 2) {
        if (static_cast<uint8_t>(bytes[0]) != 13) RaiseCodePage(fCodePage);
        fLineBreakChar = static_cast<uint8_t>(bytes[1]);
      }
    }
  }
  fCheckEofMarker = checkEofMarker;
  fLinesRead = 0;
}

// Reads behind the first offset bytes, which stay in place, and returns the number of new bytes, 0
// at the end. With offset 0 the old content is lost, so callers must have used it up.
int32_t TQZCustomTextStreamReader::FillBuffer(int32_t offset) {
  if (static_cast<int32_t>(fBuffer.size()) < fBufferSize) fBuffer.resize(fBufferSize);
  int64_t size = fBufferSize - offset;
  // A negative ReadLimit means no limit. fReadLimitReached is set only when a read is tried with
  // nothing left under the limit, not when the last allowed byte comes in.
  if (ReadLimit >= 0) {
    const int64_t rest = std::max<int64_t>(ReadLimit - fTotalBytesRead, 0);
    // The limit cut a read that wanted more: nothing is left under it.
    if (rest == 0) fReadLimitReached = true;
    size = std::min(size, rest);
  }
  int32_t n = size > 0 ? ReadSource(fBuffer.data() + offset, static_cast<int32_t>(size)) : 0;
  if (n < 0) n = 0;
  fTotalBytesRead += n;
  // UTF-16 data must arrive in whole units of two bytes, so buffer size and ReadLimit need to be
  // even for it.
  if (fEncoding != 0 && (n & 1) != 0) CreateErrorFmt(SInvalidUnicodeSource.Text(), {})->Raise();
  fBufferPos = offset == 0 ? 0 : fBufferPos;
  fBufferCount = offset + n;
  return n;
}

// The line feed and ASCII settings fit the Unicode code pages that a byte order mark can name;
// other code pages would need the probing done in InitEncoding.
void TQZCustomTextStreamReader::SwitchCodePage(uint16_t codePage) {
  fCodePage = codePage;
  fEncoding = codePage == 1200 ? 1 : codePage == 1201 ? 2 : 0;
  fAsciiCompatible = true;
  fLineBreakChar = 10;
}

// Works only at the start of the buffer and switches itself off after one look at real data, so
// that later fills are never searched for a mark. With nothing buffered it stays on for the next
// call.
void TQZCustomTextStreamReader::DetectByteOrderMark(bool fill) {
  if (!fDetectBOM || fBufferPos != 0) return;
  if (fill && fBufferCount == 0) FillBuffer();
  if (fBufferCount == 0) return;
  const uint8_t* b = fBuffer.data();
  // A mark overrides the requested code page: with 65001 asked for, data starting FF FE is read as
  // UTF-16. The counts require at least one byte behind the mark.
  if (fBufferCount >= 3 && b[0] == 0xFF && b[1] == 0xFE) {
    SwitchCodePage(1200);
    fBufferPos = 2;
  } else if (fBufferCount >= 3 && b[0] == 0xFE && b[1] == 0xFF) {
    SwitchCodePage(1201);
    fBufferPos = 2;
  } else if (fBufferCount >= 4 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    SwitchCodePage(65001);
    fBufferPos = 3;
  }
  fDetectBOM = false;
}

// Needs two buffered bytes at pos. The bytes 0A 00 give 10 under encoding 1, and 00 0A give it
// under encoding 2.
uint16_t TQZCustomTextStreamReader::UnitAt(int32_t pos) const noexcept {
  const uint8_t* b = fBuffer.data() + pos;
  return fEncoding == 1 ? static_cast<uint16_t>(b[0] | (b[1] << 8))
                        : static_cast<uint16_t>((b[0] << 8) | b[1]);
}

bool TQZCustomTextStreamReader::IsEofMarkerAt(int32_t pos) const noexcept {
  if (fEncoding == 0) return fBuffer[pos] == kCtrlZ;
  return UnitAt(pos) == kCtrlZ;
}

// More than a query: it may refill the buffer and take in the byte order mark. fState is 1 while
// data is left and 2 at the end. Asking again without reading gives the same answer.
bool TQZCustomTextStreamReader::Eof() {
  if (!fActive) {
    fState = 2;
    std::vector<uint8_t>().swap(fBuffer);
    fBufferPos = fBufferCount = 0;
    return true;
  }
  if (fBufferPos >= fBufferCount) {
    if (FillBuffer() == 0) {
      fState = 2;
      return true;
    }
    fState = 1;
    DetectByteOrderMark(false);
    // A fill that brings nothing but the marker counts as the end at once.
    if (fCheckEofMarker && fBufferCount - fBufferPos == UnitSize() && IsEofMarkerAt(fBufferPos)) {
      fState = 2;
      return true;
    }
    return fBufferPos >= fBufferCount ? Eof() : false;
  }
  fState = 1;
  if (fCheckEofMarker) {
    DetectByteOrderMark(false);
    const int32_t unit = UnitSize();
    if (fBufferCount - fBufferPos == unit && IsEofMarkerAt(fBufferPos)) {
      // The last character of the buffer is the marker: is it the last of the data?
      std::memmove(fBuffer.data(), fBuffer.data() + fBufferPos, unit);
      fBufferPos = 0;
      fBufferCount = unit;
      // The marker stays at position 0 while the read goes in behind it. If nothing comes, it was
      // the last character and the data ends; otherwise it is ordinary text and the next line
      // starts with it.
      if (FillBuffer(unit) == 0) fState = 2;
    }
  }
  return fState == 2;
}

void TQZCustomTextStreamReader::ReadLine(std::string& line) {
  // The mark has to be taken in before the choice below, as it can change fEncoding and with it
  // the line reader.
  if (fDetectBOM && fActive) DetectByteOrderMark(true);
  if (!fActive) CreateErrorFmt(SSourceNotInitialized.Text(), {})->Raise();
  if (Eof()) CreateErrorFmt(SReadOutsideFile.Text(), {})->Raise();
  if (fEncoding == 0)
    ReadByteLine(line);
  else
    ReadWideLine(line);
  ++fLinesRead;
}

// Hands over raw bytes without conversion, first those already buffered and only then straight
// from the source. With 10 bytes buffered, a request for 100 returns 10, and the next one reads
// from the source; a short count is therefore not the end, but 0 is.
int32_t TQZCustomTextStreamReader::ReadBytes(uint8_t* buffer, int32_t count) {
  if (!fActive || count <= 0) return 0;
  if (fDetectBOM) DetectByteOrderMark(true);
  if (fBufferPos < fBufferCount) {
    const int32_t n = std::min(count, fBufferCount - fBufferPos);
    std::memcpy(buffer, fBuffer.data() + fBufferPos, static_cast<size_t>(n));
    fBufferPos += n;
    return n;
  }
  int64_t size = count;
  if (ReadLimit >= 0) {
    const int64_t rest = std::max<int64_t>(ReadLimit - fTotalBytesRead, 0);
    if (rest == 0) fReadLimitReached = true;
    size = std::min(size, rest);
  }
  int32_t n = size > 0 ? ReadSource(buffer, static_cast<int32_t>(size)) : 0;
  if (n < 0) n = 0;
  fTotalBytesRead += n;
  // Nothing is buffered: the reader's own reads go on behind these bytes.
  fBufferPos = fBufferCount = 0;
  return n;
}

// Collects the line across as many buffers as it takes and turns it into UTF-8 only when it is
// complete, so a character split between two fills is converted whole.
void TQZCustomTextStreamReader::ReadByteLine(std::string& line) {
  line.clear();
  const uint8_t lf = fLineBreakChar;
  for (;;) {
    if (fBufferPos >= fBufferCount && FillBuffer() == 0) {
      // lbkNone tells the caller that the last line had no break. An end marker at its end is not
      // part of the text.
      fLastLineBreak = lbkNone;
      if (fCheckEofMarker && !line.empty() && static_cast<uint8_t>(line.back()) == kCtrlZ)
        line.pop_back();
      break;
    }
    const uint8_t* start = fBuffer.data() + fBufferPos;
    const uint8_t* end = fBuffer.data() + fBufferCount;
    const uint8_t* q = start;
    while (q < end && *q != 13 && *q != lf) ++q;
    line.append(reinterpret_cast<const char*>(start), q - start);
    // No break in this buffer: its text is already appended, so the buffer can be refilled.
    if (q == end) {
      fBufferPos = fBufferCount;
      continue;
    }
    fBufferPos = static_cast<int32_t>(q - fBuffer.data()) + 1;
    if (*q != 13) {
      fLastLineBreak = lbkLF;
      break;
    }
    // A CR may be the last buffered byte with its LF still in the source. Without this refill such
    // a pair would count as two breaks and add an empty line.
    if (fBufferPos >= fBufferCount && FillBuffer() == 0) {
      fLastLineBreak = lbkCR;
      break;
    }
    if (fBuffer[fBufferPos] == lf) {
      ++fBufferPos;
      fLastLineBreak = lbkCRLF;
    } else {
      fLastLineBreak = lbkCR;
    }
    break;
  }
  if (fCodePage == 65001) return;
  if (fAsciiCompatible &&
      std::none_of(line.begin(), line.end(), [](char c) { return (c & 0x80) != 0; }))
    return;
  ConvertBytes(line);
}

// Replaces the bytes by their UTF-8 form. The wide buffer gets at least one unit per byte and
// keeps its size for later lines; a negative result of the conversion leaves an empty text.
void TQZCustomTextStreamReader::ConvertBytes(std::string& bytes) {
  if (bytes.empty()) return;
  const int32_t capacity = RoundUp1024(static_cast<int64_t>(bytes.size()));
  if (static_cast<int32_t>(fWideBuffer.size()) < capacity) fWideBuffer.resize(capacity);
  const int32_t n = CodePageToUtf16(fCodePage, fWideBuffer.data(), capacity, bytes.data(),
                                    static_cast<int32_t>(bytes.size()));
  bytes = Utf16ToUtf8(std::u16string_view(fWideBuffer.data(), std::max(n, 0)));
}

// Gathers UTF-16 units and converts them once at the end of the line, so a surrogate pair split
// between two fills stays together. It shares fWideBuffer with ConvertBytes, hence the clearing at
// the start.
void TQZCustomTextStreamReader::ReadWideLine(std::string& line) {
  std::u16string& units = fWideBuffer;
  units.clear();
  for (;;) {
    if (fBufferPos >= fBufferCount && FillBuffer() == 0) {
      fLastLineBreak = lbkNone;
      if (fCheckEofMarker && !units.empty() && units.back() == kCtrlZ) units.pop_back();
      break;
    }
    bool ended = false;
    while (fBufferPos < fBufferCount) {
      const uint16_t u = UnitAt(fBufferPos);
      fBufferPos += 2;
      switch (u) {
        case 10:
          fLastLineBreak = lbkLF;
          ended = true;
          break;
        case 11:
          fLastLineBreak = lbkVT;
          ended = true;
          break;
        case 12:
          fLastLineBreak = lbkFF;
          ended = true;
          break;
        case 0x2028:
          fLastLineBreak = lbkLS;
          ended = true;
          break;
        case 0x2029:
          fLastLineBreak = lbkPS;
          ended = true;
          break;
        case 13:
          fLastLineBreak = lbkCR;
          ended = true;
          // As in ReadByteLine, an LF may only come with the next fill. This break leaves just the
          // switch, and ended, already set, finishes the line with lbkCR.
          if (fBufferPos >= fBufferCount && FillBuffer() == 0) break;
          if (UnitAt(fBufferPos) == 10) {
            fBufferPos += 2;
            fLastLineBreak = lbkCRLF;
          }
          break;
        default:
          units.push_back(static_cast<char16_t>(u));
          break;
      }
      if (ended) break;
    }
    if (ended) break;
  }
  line = Utf16ToUtf8(units);
}

// Swapping with an empty vector gives the memory back, which clear would not do. The source is
// released as well, so reading again takes a new SetSource.
void TQZCustomTextStreamReader::Close() {
  std::vector<uint8_t>().swap(fBuffer);
  fBufferCount = fBufferPos = 0;
  fTotalBytesRead = 0;
  fReadLimitReached = false;
  fState = 2;
  fEncoding = 0;
  fDetectBOM = false;
  ReleaseSource();
  fActive = false;
}

void TQZCustomTextStreamReader::Reset() {
  fState = 0;
  fReadLimitReached = false;
  fBufferCount = fBufferPos = 0;
  fTotalBytesRead = 0;
  // The mark's bytes will be read again from the start, so detection must be on again or they
  // would become part of the first line.
  fDetectBOM = fEncoding != 0 || fRequestedCodePage == 65001 || fRequestedCodePage == 0;
  if (fActive) SeekSourceStart();
}

TQZTextStreamReader::TQZTextStreamReader(TQZPlainStream* stream, uint16_t codePage,
                                         bool checkEofMarker, int32_t bufferSize, bool ownsStream) {
  try {
    SetSource(stream, codePage, checkEofMarker, bufferSize, ownsStream);
  } catch (...) {
    // A destructor does not run when its constructor throws, for instance on an unsupported code
    // page. If the stream was not stored yet, it is deleted here; otherwise ReleaseSource does it,
    // so it is freed exactly once.
    if (ownsStream && fStream != stream) delete stream;
    ReleaseSource();
    throw;
  }
}

// Close has to be called from this class, because ReleaseSource is implemented here and a base
// destructor could no longer reach it.
TQZTextStreamReader::~TQZTextStreamReader() {
  try {
    Close();
  } catch (...) {
  }
}

// Setting the same stream again keeps it alive, while another one releases the old. The stream and
// its ownership are stored before InitEncoding, which can raise, so cleanup finds them in place.
void TQZTextStreamReader::SetSource(TQZPlainStream* stream, uint16_t codePage, bool checkEofMarker,
                                    int32_t bufferSize, bool ownsStream) {
  if (fStream != stream) ReleaseSource();
  fStream = stream;
  fOwnsStream = ownsStream;
  SetActive(stream != nullptr);
  InitEncoding(codePage, checkEofMarker, bufferSize);
}

// Keeps reading until count is met or the source gives no more. Sources that deliver in small
// pieces thus cannot split a UTF-16 unit at the end of a fill.
int32_t TQZTextStreamReader::ReadSource(uint8_t* buffer, int32_t count) {
  int32_t total = 0;
  while (total < count) {
    const int32_t n = fStream->Read(buffer + total, count - total);
    if (n <= 0) break;
    total += n;
  }
  return total;
}

void TQZTextStreamReader::SeekSourceStart() { fStream->Seek(0, soBeginning); }

void TQZTextStreamReader::ReleaseSource() {
  if (fOwnsStream) delete fStream;
  fStream = nullptr;
  fOwnsStream = false;
}

TQZTextIStreamReader::TQZTextIStreamReader(Ref<IQZStream> stream, uint16_t codePage,
                                           bool checkEofMarker, int32_t bufferSize,
                                           bool ownsStream) {
  SetSource(std::move(stream), codePage, checkEofMarker, bufferSize, ownsStream);
}

TQZTextIStreamReader::~TQZTextIStreamReader() {
  try {
    Close();
  } catch (...) {
  }
}

void TQZTextIStreamReader::SetSource(Ref<IQZStream> stream, uint16_t codePage, bool checkEofMarker,
                                     int32_t bufferSize, bool ownsStream) {
  if (fStream.get() != stream.get()) ReleaseSource();
  fStream = std::move(stream);
  fOwnsStream = ownsStream;
  SetActive(static_cast<bool>(fStream));
  InitEncoding(codePage, checkEofMarker, bufferSize);
}

int32_t TQZTextIStreamReader::ReadSource(uint8_t* buffer, int32_t count) {
  int32_t total = 0;
  while (total < count) {
    const int32_t n = fStream->Read(std::span<uint8_t>(buffer + total, count - total));
    if (n <= 0) break;
    total += n;
  }
  return total;
}

void TQZTextIStreamReader::SeekSourceStart() { fStream->Seek(0, ssoBegin); }

void TQZTextIStreamReader::ReleaseSource() {
  // An owned stream is disposed of explicitly; one that is not owned only loses this reference.
  if (fStream && fOwnsStream) {
    DisposeObject(fStream.get(), false);
  }
  fStream = nullptr;
  fOwnsStream = false;
}

// ---------------------------------------------------------------------------------------
// Writing

void TQZTextWriter::WriteLineBreak() {
  // Style 1 writes LF, and any other value writes CR and LF.
  if (LineBreakStyle == 1)
    WriteChar('\n');
  else
    WriteBuffer("\r\n", 2);
}

// Pending text goes out first, as a smaller buffer would cut it off. A size of 0 or less makes the
// writer unbuffered.
void TQZBufferedTextWriter::SetBufferSize(int32_t size) {
  Flush();
  fBufferSize = std::max(size, 0);
  fBuffer.resize(fBufferSize);
}

void TQZBufferedTextWriter::Flush() {
  const int32_t n = fBufferCount;
  // Reset before the output, so that text whose writing raised is not sent a second time by a
  // later flush.
  fBufferCount = 0;
  FlushBuffer(fBuffer.data(), n);
}

// Runs in destructors, where an exception must not get out, so failures are only logged. Callers
// who need to know about them must call Flush themselves beforehand.
void TQZBufferedTextWriter::FlushAtDestroy() noexcept {
  if (!FlushOnDestroy) return;
  try {
    Flush();
  } catch (const Exception& e) {
    LogError(e.Message());
  } catch (...) {
    LogError("Text writer flush failed");
  }
}

void TQZBufferedTextWriter::WriteChar(char ch) {
  if (fBufferCount >= fBufferSize && fBufferCount > 0) Flush();
  if (fBufferSize <= 0) {
    FlushBuffer(&ch, 1);
    return;
  }
  fBuffer[fBufferCount++] = ch;
}

// Flushing before a direct write keeps the order of the text. With a buffer of 10 holding 8, a
// block of 5 causes a flush and is then stored, while a block of 12 causes a flush and goes
// straight out.
void TQZBufferedTextWriter::WriteBuffer(const char* p, int32_t count) {
  if (count <= 0) return;
  if (fBufferSize - fBufferCount < count) {
    Flush();
    if (count > fBufferSize) {
      FlushBuffer(p, count);
      return;
    }
  }
  std::memcpy(fBuffer.data() + fBufferCount, p, count);
  fBufferCount += count;
}

TQZEncodedTextWriter::TQZEncodedTextWriter(uint16_t codePage, int32_t bufferSize)
    : fCodePage(codePage) {
  SetBufferSize(bufferSize);
  // FlushBuffer handles 1200 and 65001 itself; the others go through CodePageFromUtf16 and need a
  // maximum character size to measure its output buffer.
  const bool converts = codePage != 1200 && codePage != 65001;
  if (converts) {
    if (IsWindowsAnsi(codePage)) {
      if (CodePageMaxCharSize(codePage) <= 0) RaiseCodePage(codePage);
      fMaxCharSize = 1;
    } else {
      fMaxCharSize = CodePageMaxCharSize(codePage);
      if (fMaxCharSize <= 0) RaiseCodePage(codePage);
    }
  }
  if (IsUtf16(codePage) || IsUtf32(codePage))
    fAsciiCompatible = false;
  else if (codePage == 65001)
    fAsciiCompatible = true;
  else
    fAsciiCompatible = CodePageIsAsciiCompatible(codePage);
}

// Arms the mark for the next flush, so it must be called before any output for the mark to stand
// at the start. Code pages without a mark ignore it.
void TQZEncodedTextWriter::SetWriteBOM(bool value) {
  fWriteBOM = value;
  fBOMPending = value && (IsUtf16(fCodePage) || IsUtf32(fCodePage) || fCodePage == 65001);
}

// A flush of an empty buffer also gets here, so a pending mark is written even when no text
// follows. It is cleared first and therefore goes out once.
void TQZEncodedTextWriter::FlushBuffer(const char* p, int32_t count) {
  if (fBOMPending) {
    fBOMPending = false;
    switch (fCodePage) {
      case 1200:
        WriteOutput("\xFF\xFE", 2);
        break;
      case 1201:
        WriteOutput("\xFE\xFF", 2);
        break;
      case 12000:
        WriteOutput("\xFF\xFE\x00\x00", 4);
        break;
      case 12001:
        WriteOutput("\x00\x00\xFE\xFF", 4);
        break;
      default:
        WriteOutput("\xEF\xBB\xBF", 3);
        break;
    }
  }
  if (count <= 0) return;
  // The held text is UTF-8 already, and pure ASCII has the same bytes in a compatible code page,
  // so both go out as they are.
  if (fCodePage == 65001 ||
      (fAsciiCompatible && std::none_of(p, p + count, [](char c) { return (c & 0x80) != 0; }))) {
    WriteOutput(p, count);
    return;
  }
  fWide = Utf8ToUtf16(std::string_view(p, count));
  if (fCodePage == 1200) {
    // Each unit is written low byte first: 0x20AC becomes AC 20.
    fBytes.resize(fWide.size() * 2);
    for (size_t i = 0; i < fWide.size(); ++i) {
      fBytes[2 * i] = static_cast<char>(fWide[i] & 0xFF);
      fBytes[2 * i + 1] = static_cast<char>(fWide[i] >> 8);
    }
    WriteOutput(fBytes.data(), static_cast<int32_t>(fBytes.size()));
    return;
  }
  // Room for the worst case: 300 units of up to 4 bytes need 1200, rounded up to 2048.
  const int32_t capacity = RoundUp1024(static_cast<int64_t>(fMaxCharSize) * fWide.size());
  if (static_cast<int32_t>(fBytes.size()) < capacity) fBytes.resize(capacity);
  const int32_t n = CodePageFromUtf16(fCodePage, fBytes.data(), capacity, fWide.data(),
                                      static_cast<int32_t>(fWide.size()));
  if (n > 0) WriteOutput(fBytes.data(), n);
}

TQZTextStreamWriter::TQZTextStreamWriter(TQZPlainStream* stream, uint16_t codePage,
                                         int32_t bufferSize)
    : TQZEncodedTextWriter(codePage, bufferSize), fStream(stream) {}

// With ownsStream the stream is taken over even when the construction fails, so the caller must
// not delete it after an exception.
TQZTextStreamWriter* TQZTextStreamWriter::CreateEx(TQZPlainStream* stream, bool ownsStream,
                                                   uint16_t codePage, int32_t bufferSize) {
  try {
    auto* writer = new TQZTextStreamWriter(stream, codePage, bufferSize);
    writer->fOwnsStream = ownsStream;
    return writer;
  } catch (...) {
    if (ownsStream) delete stream;
    throw;
  }
}

// The flush needs both the stream and this class's WriteOutput, so it happens here and before the
// stream is deleted.
TQZTextStreamWriter::~TQZTextStreamWriter() {
  FlushAtDestroy();
  if (fOwnsStream) delete fStream;
}

// A stream may accept only part of the bytes, so the rest is offered again. A count of 0 raises
// too, as the loop would otherwise never end.
void TQZTextStreamWriter::WriteOutput(const void* p, int32_t count) {
  const char* bytes = static_cast<const char*>(p);
  while (count > 0) {
    const int32_t n = fStream->Write(bytes, count);
    if (n <= 0) CreateErrorFmt("Stream write error", {})->Raise();
    bytes += n;
    count -= n;
  }
}

}  // namespace qz
