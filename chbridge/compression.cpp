#include "chbridge/compression.h"

#include <lz4.h>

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
  const int n =
      LZ4_decompress_safe(reinterpret_cast<const char*>(payload), reinterpret_cast<char*>(out),
                          static_cast<int>(packed), static_cast<int>(raw));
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
