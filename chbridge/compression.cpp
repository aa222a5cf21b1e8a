#include "chbridge/compression.h"

#include <lz4.h>

#include <climits>
#include <cstdio>

#include "chbridge/cityhash.h"

namespace qz::chbridge {

// The largest input whose worst-case LZ4 output fits a chunk of MaxCompressedChunk bytes.
size_t MaxChunkInput() {
  static const size_t max = [] {
    size_t n = MaxCompressedChunk - 9;
    while (n > 0 &&
           static_cast<size_t>(LZ4_compressBound(static_cast<int>(n))) + 9 > MaxCompressedChunk) {
      --n;
    }
    return n;
  }();
  return max;
}

namespace {
// Bytes of compressed output handed to the sender at a time.
constexpr size_t SendRun = 4 * MaxCompressedChunk;

template <class Bytes>
void AppendCompressed(Bytes& bytes, const uint8_t* data, size_t size) {
  const size_t piece = MaxChunkInput();
  size_t done = 0;
  do {
    const size_t n = std::min(piece, size - done);
    const size_t start = bytes.size();
    bytes.resize(start + ChunkHeaderSize +
                 static_cast<size_t>(LZ4_compressBound(static_cast<int>(n))));
    uint8_t* header = bytes.data() + start + 16;
    const int packed = LZ4_compress_default(
        reinterpret_cast<const char*>(data + done), reinterpret_cast<char*>(header + 9),
        static_cast<int>(n), LZ4_compressBound(static_cast<int>(n)));
    if (packed <= 0) throw TClientError("LZ4 compression failed");
    const uint32_t chunk = static_cast<uint32_t>(packed) + 9;
    const uint32_t raw = static_cast<uint32_t>(n);
    header[0] = CompressionMethodLZ4;
    std::memcpy(header + 1, &chunk, 4);
    std::memcpy(header + 5, &raw, 4);
    const TCityHash128 sum = CityHash128(header, chunk);
    std::memcpy(bytes.data() + start, &sum.first, 8);
    std::memcpy(bytes.data() + start + 8, &sum.second, 8);
    bytes.resize(start + 16 + chunk);
    done += n;
  } while (done < size);
}
}  // namespace

namespace {
uint64_t Load8(const uint8_t* p) noexcept {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
void Store8(uint8_t* p, uint64_t v) noexcept { std::memcpy(p, &v, 8); }
struct TBytes16 {
  uint8_t Bytes[16];
};
TBytes16 Load16(const uint8_t* p) noexcept {
  TBytes16 v;
  std::memcpy(&v, p, 16);
  return v;
}
void Store16(uint8_t* p, const TBytes16& v) noexcept { std::memcpy(p, &v, 16); }

// Adds the bytes of a length whose four bits in the token were all set: bytes of 255 and one
// below, each added. False when it would read from limit on.
constexpr size_t MaxLength = size_t{1} << 30;
bool ReadLength(const uint8_t*& ip, const uint8_t* limit, size_t& length) noexcept {
  for (;;) {
    if (ip >= limit) return false;
    const uint8_t b = *ip++;
    length += b;
    // A length beyond any block's is left to liblz4 to refuse (the sum never wraps then).
    if (length > MaxLength) return false;
    if (b != 255) return true;
  }
}

// Copies a match of length bytes from offset (at least 1) bytes back, byte after byte as the
// format has it (a match may repeat its own first bytes); writes up to 15 bytes past its end.
void CopyMatch(uint8_t* op, size_t offset, size_t length) noexcept {
  const uint8_t* match = op - offset;
  uint8_t* const end = op + length;
  if (offset >= 16) {
    do {
      Store16(op, Load16(match));
      op += 16;
      match += 16;
    } while (op < end);
    return;
  }
  if (offset < 8) {
    if (offset == 1) {
      const uint64_t v = uint64_t{0x0101010101010101} * *match;
      do {
        Store8(op, v);
        op += 8;
      } while (op < end);
      return;
    }
    for (int i = 0; i < 8; ++i) op[i] = match[i];
    // The bytes repeat every offset: the rest is copied from a whole number of periods back,
    // at least 8.
    static constexpr uint8_t Back[8] = {0, 8, 8, 9, 8, 10, 12, 14};
    op += 8;
    match = op - Back[offset];
  }
  for (; op < end; op += 8, match += 8) Store8(op, Load8(match));
}
}  // namespace

int DecompressLZ4(const uint8_t* src, size_t size, uint8_t* out, size_t capacity) noexcept {
  // Sequences that start this far from both ends have their widest copies inside the input and
  // the output, and LZ4's rules for a block's last bytes cannot apply to them.
  constexpr size_t InputMargin = 32;
  constexpr size_t OutputMargin = 64;
  // liblz4 takes sizes of an int; larger ones are no block of ours.
  if (size > static_cast<size_t>(INT_MAX) || capacity > static_cast<size_t>(INT_MAX)) return -1;
  const uint8_t* ip = src;
  uint8_t* op = out;
  if (size >= InputMargin && capacity >= OutputMargin) {
    const uint8_t* const ilimit = src + size - InputMargin;
    uint8_t* const olimit = out + capacity - OutputMargin;
    while (ip <= ilimit && op <= olimit) {
      const uint8_t* const start = ip;
      const unsigned token = *ip++;
      size_t literals = token >> 4;
      size_t length = token & 15;
      if (literals != 15 && length != 15) {
        // The common sequence: at most 14 literals and 18 bytes of match.
        const TBytes16 text = Load16(ip);
        ip += literals;
        const size_t offset = size_t{ip[0]} | size_t{ip[1]} << 8;
        ip += 2;
        uint8_t* const at = op + literals;
        length += 4;
        // A zero offset and one before the start are liblz4's (zeros; a failure).
        if (offset == 0 || offset > static_cast<size_t>(at - out)) {
          ip = start;
          break;
        }
        const uint8_t* const match = at - offset;
        if (offset >= literals + length) {
          // The match lies wholly before the literals: read before they are written.
          const TBytes16 head = Load16(match);
          const uint64_t tail = Load8(match + 16);
          Store16(op, text);
          Store16(at, head);
          Store8(at + 16, tail);
        } else if (offset >= 8) {
          Store16(op, text);
          Store8(at, Load8(match));
          Store8(at + 8, Load8(match + 8));
          Store8(at + 16, Load8(match + 16));
        } else {
          Store16(op, text);
          CopyMatch(at, offset, length);
        }
        op = at + length;
        continue;
      }
      // Long literals or a long match: their lengths read and checked against the margins.
      if (literals == 15 && !ReadLength(ip, ilimit, literals)) {
        ip = start;
        break;
      }
      if (ip > ilimit || literals > static_cast<size_t>(ilimit - ip) ||
          literals > static_cast<size_t>(olimit - op)) {
        ip = start;
        break;
      }
      for (size_t i = 0; i < literals; i += 32) {
        Store16(op + i, Load16(ip + i));
        Store16(op + i + 16, Load16(ip + i + 16));
      }
      ip += literals;
      uint8_t* const at = op + literals;
      const size_t offset = size_t{ip[0]} | size_t{ip[1]} << 8;
      ip += 2;
      if (length == 15 && !ReadLength(ip, ilimit, length)) {
        ip = start;
        break;
      }
      length += 4;
      if (offset == 0 || offset > static_cast<size_t>(at - out) ||
          length > static_cast<size_t>(olimit - at)) {
        ip = start;
        break;
      }
      CopyMatch(at, offset, length);
      op = at + length;
    }
  }
  const int rest = LZ4_decompress_safe_usingDict(
      reinterpret_cast<const char*>(ip), reinterpret_cast<char*>(op),
      static_cast<int>(src + size - ip), static_cast<int>(out + capacity - op),
      reinterpret_cast<const char*>(out), static_cast<int>(op - out));
  return rest < 0 ? -1 : static_cast<int>(op - out) + rest;
}

void WriteCompressed(TOutput& out, const uint8_t* data, size_t size) {
  AppendCompressed(out.Bytes(), data, size);
}

size_t TPackedChunks::Pack(const uint8_t* data, size_t size) noexcept {
  const size_t piece = MaxChunkInput();
  const size_t whole = size / piece * piece;
  if (whole == 0) return 0;
  try {
    AppendCompressed(fChunks, data, whole);
  } catch (...) {
    fWanted = false;
    fChunks = TByteBuffer();
    fCovered = 0;
    fNext = NoChunks;
    return 0;
  }
  fCovered += whole;
  fNext = fCovered + piece;
  return whole;
}

void TPackedOutput::SendWhenFull() {
  if (fOut.Size() >= SendRun) fSend();
}

void TPackedOutput::Compress(bool all) {
  const size_t piece = MaxChunkInput();
  const uint8_t* data = fPlain.Bytes().data();
  for (;;) {
    const size_t left = fPlain.Size() - fDone;
    const size_t n = all ? std::min(left, 4 * piece) : std::min(left / piece, size_t{4}) * piece;
    if (n == 0) break;
    WriteCompressed(fOut, data + fDone, n);
    fDone += n;
    SendWhenFull();
  }
  if (fDone == fPlain.Size()) {
    fPlain.Clear();
    fDone = 0;
  }
}

void TPackedOutput::AppendChunks(const TByteBuffer& chunks) {
  Compress(true);
  // Passed on a run at a time (the server reads the stream, not our runs).
  for (size_t at = 0; at < chunks.size();) {
    const size_t n = std::min(SendRun, chunks.size() - at);
    fOut.Write(chunks.data() + at, n);
    at += n;
    SendWhenFull();
  }
}

size_t TCompressedInput::LoadChunk() {
  uint8_t head[ChunkHeaderSize];
  fRaw.ReadExact(head, sizeof head);
  const uint8_t method = head[16];
  uint32_t chunk = 0;
  uint32_t raw = 0;
  std::memcpy(&chunk, head + 17, 4);
  std::memcpy(&raw, head + 21, 4);
  if (chunk < 9 || chunk > MaxWireSize || raw > MaxWireSize) {
    throw TConnectionError("Too large size of compressed chunk: " + std::to_string(chunk) +
                           " compressed, " + std::to_string(raw) + " uncompressed");
  }
  if (method != CompressionMethodLZ4 && method != CompressionMethodNone) {
    char text[64];
    std::snprintf(text, sizeof text, "Unknown compression method: 0x%02x", method);
    throw TConnectionError(text);
  }
  fChunk.assign(head + 16, head + ChunkHeaderSize);
  fRaw.ReadAppend(fChunk, chunk - 9);
  const TCityHash128 sum = CityHash128(fChunk.data(), fChunk.size());
  uint64_t low = 0;
  uint64_t high = 0;
  std::memcpy(&low, head, 8);
  std::memcpy(&high, head + 8, 8);
  if (sum.first != low || sum.second != high) {
    throw TConnectionError("Checksum doesn't match: corrupted data");
  }
  const size_t packed = chunk - 9;
  if (method == CompressionMethodNone) {
    if (packed != raw) throw TConnectionError("Uncompressed chunk has a wrong size");
  } else if (raw / 255 > packed + 16) {
    // LZ4 expands by at most 255 times.
    throw TConnectionError("Cannot decompress: wrong sizes");
  }
  return raw;
}

void TCompressedInput::Unpack(uint8_t* out) const {
  const uint8_t* payload = fChunk.data() + 9;
  const size_t packed = fChunk.size() - 9;
  uint32_t raw = 0;
  std::memcpy(&raw, fChunk.data() + 5, 4);
  if (fChunk[0] == CompressionMethodNone) {
    if (packed > 0) std::memcpy(out, payload, packed);
    return;
  }
  const int n = DecompressLZ4(payload, packed, out, raw);
  if (n < 0 || static_cast<uint32_t>(n) != raw) {
    throw TConnectionError("Cannot decompress LZ4 chunk: corrupted data");
  }
}

void TCompressedInput::UnpackToWindow(size_t raw) {
  // A failure leaves the window empty.
  fPos = fEnd = nullptr;
  fData.resize(raw);
  Unpack(fData.data());
  fPos = fData.data();
  fEnd = fPos + raw;
}

bool TCompressedInput::Refill() {
  UnpackToWindow(LoadChunk());
  return true;
}

size_t TCompressedInput::ReadDirect(uint8_t* data, size_t size) {
  const size_t raw = LoadChunk();
  // An empty chunk ends the data here as it does for a read through the window.
  if (raw == 0) throw TConnectionError("Unexpected end of data");
  if (raw > size) {
    UnpackToWindow(raw);
    return 0;
  }
  Unpack(data);
  return raw;
}

}  // namespace qz::chbridge
