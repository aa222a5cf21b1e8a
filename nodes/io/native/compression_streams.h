// Compressing and decompressing streams of the native data file's body: LZO1X in the system's
// own block framing (blocks of 131,072 bytes) and LZ4 in the standard LZ4 frame format (linked
// blocks of 64 KB, xxHash32 block and content checksums), plus the older LZ4 block framing, which
// is still read. The first HeaderSize bytes of a stream (the file header) pass through as they
// are.
//
// Packed length (LZO framing and the older LZ4 framing): a length below 0x8000 is one uint16;
// otherwise two uint16 values, (L and 0x7FFF) or 0x8000, then L shr 15. Little-endian.
// LZO block: packed compressed size C, then C bytes: packed raw size U and the LZO1X data
// (without the end-of-stream instruction); or, when compression does not pay, packed U, uint16 0
// and the U raw bytes.
//
// Writing: after the last Write the owner calls FlushBlock and FinishStream (Commit does both,
// once, then commits the inner stream); destruction alone writes neither the partial block nor
// the trailer. Reading: every decoded block is checked against its bounds (a declared size above
// the block size, a block that decodes outside its buffer or to another size is refused), LZ4
// only through the library's safe decoder; with VerifyChecksum the LZ4 checksums are compared.
// Decoding of the next block runs on the thread pool while the caller reads the current one.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/threads/work_item.h"
#include "nodes/io/native/streams.h"
#include "nodes/io/native/xxhash32.h"

namespace qz {

inline constexpr TQZMessage<0> SLZ4BlockError = "LZ4-block error";
inline constexpr TQZMessage<0> SLZOBlockError = "LZO-block error";
inline constexpr TQZMessage<0> SChecksumError = "Checksum error";

inline constexpr int32_t LzoBlockSize = 131072;
inline constexpr int32_t Lz4BlockSize = 65536;
// The blocks a decompressing stream decodes at a time: LZO blocks side by side, LZ4 blocks (each
// the next one's history) in a row, as many as let the decoding run ahead of a reader that
// stops to hand its rows over.
inline constexpr int32_t DecodeFillBlocks = 64;
inline constexpr int32_t Lz4DecodeFillBlocks = 64;
// The bytes a decompressing stream decodes ahead of the fill read (in whole fills).
inline constexpr int32_t DecodeAheadBytes = 16777216;
inline constexpr uint32_t Lz4FrameMagic = 0x184D2204;

// The packed length of the LZO and the older LZ4 framing: bytes written (2 or 4).
int32_t WritePackedLength(uint8_t* out, uint32_t length) noexcept;
// Decodes a packed length from data[0, available): the bytes used, or 0 when they do not hold
// it.
int32_t ReadPackedLength(const uint8_t* data, int32_t available, uint32_t& length) noexcept;

// Aligned to 4,096 bytes.
struct TQZAlignedFree {
  void operator()(uint8_t* p) const noexcept;
};
using TQZAlignedBuffer = std::unique_ptr<uint8_t[], TQZAlignedFree>;
TQZAlignedBuffer AllocAligned(size_t size);
// For tests: lays buffers out as an allocator of size classes may, each right after the one
// before. While set, AllocAligned takes every buffer of exactly slotSize bytes from the next
// unused of the slots slots of arena (4,096-aligned), then from the heap again; nullptr ends it.
// It stays set until the buffers taken from the arena are freed.
void SetAlignedArenaForTesting(uint8_t* arena, size_t slots, size_t slotSize) noexcept;

// Waits for the item (taking it) and raises its failure, which it keeps in failure; once a
// failure is kept, every later call raises it again.
void WaitKeepingFailure(Ref<IQZWorkItem>& item, std::exception_ptr& failure);

// The compression of one batch of blocks on the thread pool, begun by Start and waited for
// (its failure raised) by Wait, so that the batch before it is written meanwhile. A failure
// stays: every later Wait raises it again.
class TQZBatchCompression {
 public:
  TQZBatchCompression() = default;
  ~TQZBatchCompression() { WaitNoThrow(); }
  TQZBatchCompression(const TQZBatchCompression&) = delete;
  TQZBatchCompression& operator=(const TQZBatchCompression&) = delete;
  // Waits for the batch begun before, then runs task(0..count-1) on the pool (the task is
  // called until Wait returns).
  void Start(int64_t count, std::function<void(int64_t)> task);
  void Wait();
  void WaitNoThrow() noexcept;
  bool Pending() const noexcept { return fItem != nullptr; }

 private:
  std::function<void(int64_t)> fTask;
  Ref<IQZWorkItem> fItem;
  std::exception_ptr fFailure;
};

// Collects written bytes into blocks and hands each full block to CompressBlock.
class TQZCompressionStream : public TQZCustomStreamAdapter {
 public:
  TQZCompressionStream(TQZStreamHold stream, int32_t headerSize, int32_t blockSize);

  int32_t Write(const void* buffer, int32_t count) override;
  // "Abstract method calling <class>.Read".
  int32_t Read(void* buffer, int32_t count) override;
  // The position is TotalWritten; other seeks raise.
  int64_t Seek(int64_t offset, TQZSeekOrigin origin) override;
  int64_t GetSize() override { return fTotalWritten; }
  void SetSize(int64_t size) override;
  // FlushBlock and FinishStream (once), then the inner stream's Commit.
  void Commit() override;

  virtual void FlushBlock();
  virtual void FinishStream() {}
  int64_t TotalWritten() const noexcept { return fTotalWritten; }
  virtual const char* ClassName() const noexcept = 0;

 protected:
  virtual void CompressBlock(const uint8_t* data, int32_t size) = 0;
  // Writes to the inner stream, raising "Stream write error" when it takes fewer bytes.
  void Out(const void* data, int32_t size);
  // Writes fFramed in one write (a large write passes a write-behind stream's buffer) and
  // empties it, also when the write fails.
  void WriteFramed();
  std::vector<uint8_t> fFramed;  // stored blocks to write
  int64_t fTotalWritten = 0;
  int32_t fBlockSize;
  int32_t fCount;  // negative while header bytes are still to pass through
  TQZAlignedBuffer fBlockBuffer;
  TQZAlignedBuffer fOutputBuffer;
  // The block just compressed came from fBlockBuffer.
  bool fFromOwnBuffer = false;
  bool Failed() const noexcept override { return fFailed; }

 private:
  bool fFinished = false;
  bool fFailed = false;
};

// The blocks are independent: up to ParallelBlocks full blocks are collected and compressed on
// the thread pool at once, then written in their order (the same bytes as one by one). A batch
// is compressed while the batch before it is written and the next one collected (two sides in
// turn); FlushBlock writes every batch.
class TQZLZOCompressStream : public TQZCompressionStream {
 public:
  static constexpr int32_t ParallelBlocks = 16;
  TQZLZOCompressStream(TQZStreamHold stream, int32_t headerSize);
  const char* ClassName() const noexcept override { return "TQZLZOCompressStream"; }
  // The partial block, then every collected one.
  void FlushBlock() override;

 protected:
  void CompressBlock(const uint8_t* data, int32_t size) override;

 private:
  // Starts the collected side's compression (after the other side's), then writes the other.
  void CompressCollected();
  // Writes the side whose compression was started last.
  void WritePending();
  void WriteSide(int side);
  struct TSide {
    TQZAlignedBuffer Collected;  // ParallelBlocks raw blocks
    std::vector<int32_t> Sizes;  // of the collected blocks
    std::vector<TQZAlignedBuffer> Outputs;
    std::vector<int32_t> Packed;  // their compressed sizes
  };
  TSide fSides[2];
  int fSide = 0;                     // collecting
  TQZBatchCompression fCompression;  // last: ends before the sides are freed
};

// The blocks are linked (a block's matches may reach into the 64 KB before it), yet up to
// ParallelBlocks full blocks are collected and compressed on the thread pool side by side, in
// segments of SegmentBlocks consecutive blocks: each segment by a stream of its own that first
// compresses the WarmBlocks blocks before it, so that it meets its blocks with the match table
// the one stream would have. A block keeps those bytes only when the entries of that table that
// reach into the block before agree, one by one, with those of the one stream (the only part of
// the history a block's compression reads); any other block is compressed again by the one
// stream. Either way the bytes are those of the block by block compression (SetSideBySide(false)),
// which a library of another version than the one built against always gets. A full batch is
// compressed while the batch before it is written and the next one collected (two batches held
// at once); FlushBlock and FinishStream write every batch.
class TQZLZ4CompressStream : public TQZCompressionStream {
 public:
  static constexpr int32_t ParallelBlocks = 128;
  static constexpr int32_t SegmentBlocks = 8;
  static constexpr int32_t WarmBlocks = 3;
  TQZLZ4CompressStream(TQZStreamHold stream, int32_t headerSize, bool blockChecksum,
                       bool contentChecksum);
  ~TQZLZ4CompressStream() override;
  // The collected blocks, then the end mark and, with the content checksum, the content digest
  // (once a frame was begun).
  void FinishStream() override;
  // The partial block, then every collected one.
  void FlushBlock() override;
  const char* ClassName() const noexcept override { return "TQZLZ4CompressStream"; }
  bool BlockChecksum() const noexcept { return fBlockChecksum; }
  bool ContentChecksum() const noexcept { return fContentChecksum; }
  // Before the first block (later calls change nothing): off compresses block by block in the
  // writing thread.
  void SetSideBySide(bool value) noexcept;
  bool SideBySide() const noexcept { return fBatch != nullptr; }
  // Side by side: the blocks whose bytes were kept, and those compressed again.
  int64_t BlocksKept() const noexcept { return fKept; }
  int64_t BlocksRedone() const noexcept { return fRedone; }

 protected:
  void CompressBlock(const uint8_t* data, int32_t size) override;

 private:
  void WriteFrameHeader();
  // Appends the block's size word, stored bytes and (given or computed) checksum to fFramed.
  void FrameBlock(const uint8_t* data, int32_t size, const uint8_t* packed, int32_t c,
                  const uint32_t* checksum = nullptr);
  // Starts the collected blocks' compression (after the batch before them is compressed)
  // and writes that batch.
  void CompressCollected();
  // Writes the batch whose compression was started last.
  void WritePending();
  void WriteBatch(int64_t first, const std::vector<int32_t>& sizes, int side);
  struct TState;
  struct TBatch;
  std::unique_ptr<TState> fState;
  std::unique_ptr<TBatch> fBatch;  // side by side
  int64_t fKept = 0;
  int64_t fRedone = 0;
  // Block by block: the history of the next block (the block before, or its last 64 KB), where
  // it ends, and a place to move it to.
  TQZAlignedBuffer fDictBuffer;
  const uint8_t* fHistoryEnd = nullptr;
  TQZAlignedBuffer fAsideBuffer;
  bool fHeaderWritten = false;
  bool fTrailerWritten = false;
  bool fBlockChecksum;
  bool fContentChecksum;
  TQZXXHash32 fContentHash;
};

struct TQZDecompressSettings {
  int32_t HeaderSize = 0;
  bool VerifyChecksum = false;
};

// Reads and decodes blocks into the read-ahead buffers, many blocks a fill (LZO
// DecodeFillBlocks, LZ4 Lz4DecodeFillBlocks; one hand-off to the thread pool for many blocks);
// a fill is short only at the end of the data or
// before a block that failed, whose failure the next fill raises (so the bytes before it are
// read as with a fill a block). The fills go on DecodeAheadBytes ahead of the one read, also
// while its reader stops to hand rows over. Seeking is not supported: Seek answers the position for
// a seek to where the stream stands and raises for any other.
class TQZDecompressStream : public TQZAsyncInputStream {
 public:
  TQZDecompressStream(TQZStreamHold stream, int32_t bufferSize, int32_t blockCapacity,
                      const TQZDecompressSettings& settings);
  ~TQZDecompressStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  void Skip(int32_t count) override;
  // "Abstract method calling <class>.Write".
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TQZSeekOrigin origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t size) override;
  virtual const char* ClassName() const noexcept = 0;

 protected:
  // Reads the next stored block into fBlockData; false at the end of the data. room[0,
  // roomSize) is where the reader's next bytes go: a stream may decode the blocks it reads
  // straight there (DecodeInto hands them over).
  virtual bool ReadBlock(uint8_t* room, int32_t roomSize) = 0;
  // Decodes the block read last straight into room[0, roomSize) when it fits there: true with
  // written, its decoded length; false leaves it to DecompressBlock. The default: false.
  virtual bool DecodeInto(uint8_t* room, int32_t roomSize, int32_t& written);
  // Decodes the block read last: its bytes are at data, length bytes (valid until the next
  // ReadBlock).
  virtual void DecompressBlock(const uint8_t*& data, int32_t& length) = 0;
  int32_t InternalRead(void* data, int32_t size) override;
  // Reads up to count bytes (the bytes given back first), looping over short reads: the
  // number read.
  int32_t ReadSome(void* data, int32_t count);
  // Exactly count bytes, or the stream read error.
  void ReadExact(uint8_t* data, int32_t count);
  // Gives bytes read ahead of a block back (at most 8 are held).
  void Unread(const uint8_t* data, int32_t count);
  bool FillCutShort() const noexcept override { return fDeferred != nullptr; }

  std::vector<uint8_t> fHeaderBuffer;
  TQZAlignedBuffer fBlockData;
  int32_t fBlockCapacity;
  int32_t fBlockLength = 0;
  int32_t fRawLength = 0;
  bool fFinished = false;
  bool fVerifyChecksum;

 private:
  uint8_t fHeld[16] = {};
  int32_t fHeldCount = 0;
  std::exception_ptr fDeferred;  // the failure after the bytes of a short fill
  int32_t fHeaderPos = 0;
  const uint8_t* fPending = nullptr;
  int32_t fPendingLength = 0;
  int64_t fPosition = 0;
};

// The blocks are independent: as many as the reader's room holds (at least DecodeFillBlocks) are
// read at once and decoded side by side on the thread pool, straight into that room, then handed
// on in their order (a block's failure where its turn comes, a read failure after the blocks
// before it).
class TQZLZODecompressStream : public TQZDecompressStream {
 public:
  TQZLZODecompressStream(TQZStreamHold stream, int32_t headerSize);
  ~TQZLZODecompressStream() override;
  const char* ClassName() const noexcept override { return "TQZLZODecompressStream"; }

 protected:
  // A group of blocks decoded side by side, in the room when they fit there.
  bool ReadBlock(uint8_t* room, int32_t roomSize) override;
  bool DecodeInto(uint8_t* room, int32_t roomSize, int32_t& written) override;
  void DecompressBlock(const uint8_t*& data, int32_t& length) override;

 private:
  struct TBlock {
    TQZAlignedBuffer Stored, Decoded;
    uint8_t* Target = nullptr;  // decoded in the reader's room, else into Decoded
    int32_t StoredLength = 0;
    int32_t RawLength = 0;  // 0: stored as it is
    std::exception_ptr Error;
  };
  // The next stored block into fBlockData (fBlockLength, fRawLength); false at the end.
  bool ReadStoredBlock();
  static void Decode(TBlock& block);
  std::vector<TBlock> fBlocks;
  size_t fBlockCount = 0;  // read at the last fill
  size_t fNextBlock = 0;   // handed on
  std::exception_ptr fReadError;
  bool fEnd = false;
};

// An LZ4 frame, or the older LZ4 block framing when the data does not start with the frame's
// magic number. The frame header (or the first bytes of the older framing) is read at
// construction. The blocks are decoded one after another into the stream's own ring, which
// stays in the decoding processor's cache, and copied from there to the reader's bytes: decoded
// straight into the read-ahead buffer, whose earlier bytes another processor reads meanwhile,
// the decoding took half as long again.
class TQZLZ4DecompressStream : public TQZDecompressStream {
 public:
  TQZLZ4DecompressStream(TQZStreamHold stream, int32_t headerSize, bool verifyChecksum);
  ~TQZLZ4DecompressStream() override;
  const char* ClassName() const noexcept override { return "TQZLZ4DecompressStream"; }

  bool IsFrame() const noexcept { return fFrame; }
  bool HasBlockChecksum() const noexcept { return fFrame && fBlockChecksum; }
  bool HasContentChecksum() const noexcept { return fFrame && fContentChecksum; }

 protected:
  bool ReadBlock(uint8_t* room, int32_t roomSize) override;
  void DecompressBlock(const uint8_t*& data, int32_t& length) override;

 private:
  void ReadSizeWord();
  // A frame's blocks are read (and their checksums verified) Lz4DecodeFillBlocks at a time, the
  // next group on the thread pool while the blocks of this one are decoded: only the group's
  // reading touches the inner stream and the frame's reading state (fNext*, fEndMark,
  // fContentCrc), and only the decoding reads a group handed over.
  struct TGroup;
  void ReadGroup(TGroup& g) noexcept;
  // The next block of the groups into fBlock, fBlockLength, fRawLength, fBlockCrcBad and
  // fLastBlock; false after the last, a read failure where the blocks stop.
  bool NextGroupBlock();
  void WaitForGroup() noexcept;
  // Checks and decodes the block read last to dst in the ring (room for a whole block), the
  // ring's history right before it its dictionary: the decoded length.
  int32_t Decode(uint8_t* dst);
  bool fFrame = false;
  bool fBlockChecksum = false;
  bool fContentChecksum = false;
  bool fEndMark = false;
  uint32_t fNextSize = 0;
  bool fNextStored = false;
  uint32_t fContentCrc = 0;
  std::unique_ptr<TGroup> fGroup, fNextGroup;
  size_t fGroupNext = 0;            // of fGroup's blocks, the next one handed on
  Ref<IQZWorkItem> fGroupRead;      // reading fNextGroup
  const uint8_t* fBlock = nullptr;  // the block read last
  bool fBlockCrcBad = false;
  bool fLastBlock = false;
  TQZXXHash32 fContentHash;
  bool fDigestChecked = false;
  // Decoded data: the last 64 KB before fRingPos are the history of the next block.
  TQZAlignedBuffer fRing;
  int32_t fRingSize;
  int32_t fRingPos = 0;
  int32_t fHistory = 0;
};

}  // namespace qz
