// Compressed chunks of the native protocol: a 16-byte CityHash128 (1.0.2) of what follows, the
// method byte (0x82 LZ4, 0x02 none), the chunk's size with its 9 header bytes and the
// uncompressed size (both 32-bit little-endian), then the compressed bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chbridge/wire.h"

namespace qz::chbridge {

inline constexpr uint8_t CompressionMethodNone = 0x02;
inline constexpr uint8_t CompressionMethodLZ4 = 0x82;
// The largest chunk written: header and compressed bytes together.
inline constexpr size_t MaxCompressedChunk = 65535;
inline constexpr size_t ChunkHeaderSize = 16 + 9;

// Appends data to out as LZ4 chunks of at most MaxCompressedChunk bytes each.
void WriteCompressed(TOutput& out, const uint8_t* data, size_t size);
// The uncompressed bytes of each chunk WriteCompressed writes (but the last): data split at
// multiples of it and written piece by piece gives the same chunks.
size_t MaxChunkInput();

// Reads the uncompressed bytes of the chunks that raw delivers, each checked against its
// checksum. The uncompressed bytes of a chunk left over at the end of one block are read by
// the next one. A read that takes a whole chunk gets it unpacked straight into its buffer.
class TCompressedInput : public TInput {
 public:
  explicit TCompressedInput(TInput& raw) : fRaw(raw) {}
  // Forgets what is left of the current chunk (a new connection).
  void Reset() noexcept { fPos = fEnd = nullptr; }

 protected:
  bool Refill() override;
  size_t ReadDirect(uint8_t* data, size_t size) override;

 private:
  // Reads the next chunk into fChunk and checks it; answers its uncompressed size.
  size_t LoadChunk();
  // Unpacks the loaded chunk into out (room for its uncompressed size).
  void Unpack(uint8_t* out) const;
  // Unpacks the loaded chunk into the window.
  void UnpackToWindow(size_t raw);

  TInput& fRaw;
  TByteBuffer fChunk;  // the method byte, both sizes and the compressed bytes
  TByteBuffer fData;
};

}  // namespace qz::chbridge
