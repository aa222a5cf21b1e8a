// Compressed chunks of the native protocol: a 16-byte CityHash128 (1.0.2) of what follows, the
// method byte (0x82 LZ4, 0x02 none), the chunk's size with its 9 header bytes and the
// uncompressed size (both 32-bit little-endian), then the compressed bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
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

// LZ4 chunks of the leading bytes of a column's Native data, made while the column fills once
// an insert has asked for them (the column went out compressed). The next insert of the column
// sends them as they are and compresses only the rest: most of a block is then compressed by
// the thread that fills it, while the previous block is still on its way.
class TPackedChunks {
 public:
  bool Wanted() const noexcept { return fWanted; }
  // Chunks are made from now on, or no more (those made stay until Reset).
  void Want(bool on) noexcept {
    fWanted = on;
    fNext = on ? fCovered + MaxChunkInput() : NoChunks;
  }
  // The column's data was cleared: the chunks go, the wish stays.
  void Reset() noexcept {
    fChunks.clear();
    fCovered = 0;
    fNext = fWanted ? MaxChunkInput() : NoChunks;
  }
  // The data's bytes packed so far, and their chunks.
  size_t Covered() const noexcept { return fCovered; }
  const TByteBuffer& Chunks() const noexcept { return fChunks; }
  // For data held whole: bytes [0, size) of it, of which [0, Covered()) are packed already.
  void Update(const uint8_t* data, size_t size) noexcept {
    if (size >= fNext) Pack(data + fCovered, size - fCovered);
  }
  // Packs the whole pieces at the start of data (the bytes after Covered()); answers how many
  // bytes it packed. A failure (memory) drops the chunks and the wish: the column is then sent
  // compressed whole, as before it was wanted.
  size_t Pack(const uint8_t* data, size_t size) noexcept;

 private:
  static constexpr size_t NoChunks = std::numeric_limits<size_t>::max();
  bool fWanted = false;
  size_t fCovered = 0;
  size_t fNext = NoChunks;
  TByteBuffer fChunks;
};

// The compressed data of one block as it is sent: bytes written to Plain() are compressed a
// piece at a time, chunks made beforehand (TPackedChunks) pass as they are, in the order given.
// The output goes to send every few chunks, so the server reads the block while the rest is
// compressed.
class TPackedOutput {
 public:
  TPackedOutput(TOutput& plain, TOutput& out, std::function<void()> send)
      : fPlain(plain), fOut(out), fSend(std::move(send)) {
    fPlain.Clear();
  }
  TOutput& Plain() noexcept { return fPlain; }
  // Compresses the whole pieces written to Plain() so far (all of it when all is set).
  void Compress(bool all);
  // What was written to Plain() so far, then the chunks.
  void AppendChunks(const TByteBuffer& chunks);

 private:
  void SendWhenFull();
  TOutput& fPlain;
  TOutput& fOut;
  std::function<void()> fSend;
  size_t fDone = 0;  // bytes of Plain() compressed
};

// Unpacks the LZ4 block of size bytes at src into out (room for capacity bytes) as
// LZ4_decompress_safe does for every input, the same bytes unpacked: answers their number, or
// -1 where LZ4_decompress_safe fails (it tells where, which this does not). The sequences well
// inside both ends are unpacked here, reading a match ahead of the literals before it where they
// cannot overlap (a short match of bytes just written, such as the previous value of a column of
// ascending numbers, is otherwise read across two stores and waits for both); the block's last
// sequences and anything out of the ordinary are liblz4's, with what is unpacked so far as their
// prefix.
int DecompressLZ4(const uint8_t* src, size_t size, uint8_t* out, size_t capacity) noexcept;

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
