#include "nodes/io/native/compression_streams.h"

#include <lz4.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#include "core/errors/except_utils.h"
#include "core/threads/thread_pool.h"
#include "nodes/io/native/lzo1x.h"
#include "storage/zip_format.h"

namespace qz {

namespace {

constexpr std::align_val_t kAlign{4096};
constexpr int32_t kLz4History = 65536;

inline uint32_t Load32(const uint8_t* p) noexcept {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) noexcept { std::memcpy(p, &v, 4); }

[[noreturn]] void RaiseReadError(const TQZMessage<0>& msg) {
  EStreamError(std::string(msg.Text())).Raise();
}

[[noreturn]] void RaiseAbstract(const char* className, const char* method) {
  CreateErrorFmtOfClass(SAbstractMethodCalling, {className, method}, ExceptClassOf<EStreamError>)
      ->Raise();
}

// Where AllocAligned takes buffers of one size from while a test lays them out.
struct TAlignedArena {
  std::atomic<uint8_t*> Start{nullptr};
  std::atomic<size_t> Slots{0};
  std::atomic<size_t> SlotSize{0};
  std::atomic<size_t> Used{0};
};

TAlignedArena& Arena() noexcept {
  static TAlignedArena arena;
  return arena;
}

}  // namespace

void SetAlignedArenaForTesting(uint8_t* arena, size_t slots, size_t slotSize) noexcept {
  TAlignedArena& a = Arena();
  a.Start = nullptr;
  a.Slots = arena ? slots : 0;
  a.SlotSize = slotSize;
  a.Used = 0;
  a.Start = arena;
}

void TQZAlignedFree::operator()(uint8_t* p) const noexcept {
  const TAlignedArena& a = Arena();
  const uint8_t* start = a.Start;
  if (start && p >= start && p < start + a.Slots * a.SlotSize) return;
  ::operator delete[](p, kAlign);
}

TQZAlignedBuffer AllocAligned(size_t size) {
  TAlignedArena& a = Arena();
  if (uint8_t* start = a.Start; start && size == a.SlotSize) {
    const size_t k = a.Used++;
    if (k < a.Slots) return TQZAlignedBuffer(start + k * size);
  }
  return TQZAlignedBuffer(
      static_cast<uint8_t*>(::operator new[](std::max<size_t>(size, 1), kAlign)));
}

int32_t WritePackedLength(uint8_t* out, uint32_t length) noexcept {
  if (length < 0x8000) {
    out[0] = static_cast<uint8_t>(length);
    out[1] = static_cast<uint8_t>(length >> 8);
    return 2;
  }
  const uint32_t low = (length & 0x7FFF) | 0x8000;
  const uint32_t high = length >> 15;
  out[0] = static_cast<uint8_t>(low);
  out[1] = static_cast<uint8_t>(low >> 8);
  out[2] = static_cast<uint8_t>(high);
  out[3] = static_cast<uint8_t>(high >> 8);
  return 4;
}

int32_t ReadPackedLength(const uint8_t* data, int32_t available, uint32_t& length) noexcept {
  if (available < 2) return 0;
  const uint32_t low = data[0] | (static_cast<uint32_t>(data[1]) << 8);
  if ((low & 0x8000) == 0) {
    length = low;
    return 2;
  }
  if (available < 4) return 0;
  const uint32_t high = data[2] | (static_cast<uint32_t>(data[3]) << 8);
  length = (low & 0x7FFF) | (high << 15);
  return 4;
}

// ---------------------------------------------------------------------------------------
// Compressing

void TQZBatchCompression::Start(int64_t count, std::function<void(int64_t)> task) {
  Wait();
  fTask = std::move(task);
  if (count <= 0) return;
  fItem = TQZThreadPool::GetGlobal()->QueueExecutable(
      [this, count] { RunPoolTasks(count, count, fTask, true); }, qmStart);
}

void WaitKeepingFailure(Ref<IQZWorkItem>& item, std::exception_ptr& failure) {
  if (failure) std::rethrow_exception(failure);
  if (!item) return;
  const Ref<IQZWorkItem> taken = std::move(item);
  try {
    taken->WaitForAndRaise(kWaitInfinite);
  } catch (...) {
    failure = std::current_exception();
    throw;
  }
}

void TQZBatchCompression::Wait() { WaitKeepingFailure(fItem, fFailure); }

void TQZBatchCompression::WaitNoThrow() noexcept {
  if (!fItem) return;
  const Ref<IQZWorkItem> item = std::move(fItem);
  try {
    item->WaitFor(kWaitInfinite);
  } catch (...) {
    // The pool is going: the task ended with it.
  }
}

TQZCompressionStream::TQZCompressionStream(TQZStreamHold stream, int32_t headerSize,
                                           int32_t blockSize)
    : TQZCustomStreamAdapter(std::move(stream)),
      fBlockSize(blockSize),
      fCount(headerSize > 0 ? -headerSize : 0) {
  fBlockBuffer = AllocAligned(static_cast<size_t>(blockSize));
}

void TQZCompressionStream::Out(const void* data, int32_t size) {
  if (size <= 0) return;
  if (Stream()->Write(data, size) != size) {
    fFailed = true;
    RaiseStreamWriteError();
  }
}

void TQZCompressionStream::WriteFramed() {
  // Either way nothing is left to write again (the buffer is kept for the next blocks).
  try {
    Out(fFramed.data(), static_cast<int32_t>(fFramed.size()));
  } catch (...) {
    fFramed.clear();
    throw;
  }
  fFramed.clear();
}

int32_t TQZCompressionStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  int32_t rest = count;
  if (fCount < 0) {
    if (fCount + rest < 0) {
      Out(p, rest);
      fCount += rest;
      fTotalWritten += count;
      return count;
    }
    const int32_t n = -fCount;
    Out(p, n);
    p += n;
    rest -= n;
    fCount = 0;
  }
  while (rest > 0) {
    if (fCount == 0 && rest >= fBlockSize) {
      fFromOwnBuffer = false;
      CompressBlock(p, fBlockSize);
      p += fBlockSize;
      rest -= fBlockSize;
      continue;
    }
    const int32_t n = std::min(fBlockSize - fCount, rest);
    std::memcpy(fBlockBuffer.get() + fCount, p, static_cast<size_t>(n));
    fCount += n;
    p += n;
    rest -= n;
    if (fCount == fBlockSize) {
      fFromOwnBuffer = true;
      fCount = 0;
      CompressBlock(fBlockBuffer.get(), fBlockSize);
    }
  }
  fTotalWritten += count;
  return count;
}

int32_t TQZCompressionStream::Read(void*, int32_t) { RaiseAbstract(ClassName(), "Read"); }

int64_t TQZCompressionStream::Seek(int64_t offset, TQZSeekOrigin origin) {
  if (offset == 0 && origin != soBeginning) return fTotalWritten;
  if (origin == soBeginning && offset == fTotalWritten) return fTotalWritten;
  RaiseAbstract(ClassName(), "Seek");
}

void TQZCompressionStream::SetSize(int64_t) { RaiseAbstract(ClassName(), "SetSize"); }

void TQZCompressionStream::FlushBlock() {
  if (fCount <= 0) return;
  const int32_t n = fCount;
  fCount = 0;
  fFromOwnBuffer = true;
  CompressBlock(fBlockBuffer.get(), n);
}

void TQZCompressionStream::Commit() {
  if (!fFinished) {
    fFinished = true;
    FlushBlock();
    FinishStream();
  }
  Stream()->Commit();
}

TQZLZOCompressStream::TQZLZOCompressStream(TQZStreamHold stream, int32_t headerSize)
    : TQZCompressionStream(std::move(stream), headerSize, LzoBlockSize) {
  for (TSide& side : fSides)
    side.Collected = AllocAligned(static_cast<size_t>(LzoBlockSize) * ParallelBlocks);
}

void TQZLZOCompressStream::CompressBlock(const uint8_t* data, int32_t size) {
  if (size <= 0) return;
  TSide& side = fSides[fSide];
  std::memcpy(side.Collected.get() + static_cast<size_t>(LzoBlockSize) * side.Sizes.size(), data,
              static_cast<size_t>(size));
  side.Sizes.push_back(size);
  if (side.Sizes.size() == ParallelBlocks) CompressCollected();
  // A partial block is the last one (FlushBlock).
  if (size < LzoBlockSize) {
    CompressCollected();
    WritePending();
  }
}

void TQZLZOCompressStream::FlushBlock() {
  TQZCompressionStream::FlushBlock();
  CompressCollected();
  WritePending();
}

void TQZLZOCompressStream::CompressCollected() {
  TSide& side = fSides[fSide];
  const auto n = static_cast<int64_t>(side.Sizes.size());
  if (n == 0) return;
  while (static_cast<int64_t>(side.Outputs.size()) < n)
    side.Outputs.push_back(AllocAligned(Lzo1xCompressBound(LzoBlockSize) + 8));
  side.Packed.assign(static_cast<size_t>(n), 0);
  fCompression.Start(n, [&side](int64_t i) {
    const uint8_t* data = side.Collected.get() + static_cast<size_t>(LzoBlockSize) * i;
    const int32_t size = side.Sizes[static_cast<size_t>(i)];
    uint8_t* out = side.Outputs[static_cast<size_t>(i)].get();
    const int32_t k = WritePackedLength(out, static_cast<uint32_t>(size));
    side.Packed[static_cast<size_t>(i)] =
        static_cast<int32_t>(k + Lzo1xCompress(data, static_cast<size_t>(size), out + k));
  });
  // The other side is written while this one is compressed, then collects the next blocks.
  fSide ^= 1;
  WriteSide(fSide);
}

void TQZLZOCompressStream::WritePending() {
  fCompression.Wait();
  WriteSide(fSide ^ 1);
}

void TQZLZOCompressStream::WriteSide(int index) {
  TSide& side = fSides[index];
  // A failed write leaves nothing to write again.
  const std::vector<int32_t> sizes = std::exchange(side.Sizes, {});
  for (size_t i = 0; i < sizes.size(); ++i) {
    const uint8_t* data = side.Collected.get() + static_cast<size_t>(LzoBlockSize) * i;
    const int32_t size = sizes[i];
    const int32_t c = side.Packed[i];
    const bool packed = c < size;
    const size_t at = fFramed.size();
    fFramed.resize(at + 6 + static_cast<size_t>(packed ? c : size));
    uint8_t* head = fFramed.data() + at;
    int32_t h;
    if (packed) {
      h = WritePackedLength(head, static_cast<uint32_t>(c));
      std::memcpy(head + h, side.Outputs[i].get(), static_cast<size_t>(c));
      h += c;
    } else {
      h = WritePackedLength(head, static_cast<uint32_t>(size));
      head[h] = 0;
      head[h + 1] = 0;
      std::memcpy(head + h + 2, data, static_cast<size_t>(size));
      h += 2 + size;
    }
    fFramed.resize(at + static_cast<size_t>(h));
  }
  if (!fFramed.empty()) WriteFramed();
}

struct TQZLZ4CompressStream::TState {
  LZ4_stream_t* Stream = LZ4_createStream();
  ~TState() { LZ4_freeStream(Stream); }
};

namespace {

struct TLz4StreamFree {
  void operator()(LZ4_stream_t* s) const noexcept { LZ4_freeStream(s); }
};
using TLz4Stream = std::unique_ptr<LZ4_stream_t, TLz4StreamFree>;

TLz4Stream NewLz4Stream() {
  TLz4Stream s(LZ4_createStream());
  if (!s) throw std::bad_alloc();
  return s;
}

// Side by side needs the library's match table as the headers describe it.
bool Lz4TableKnown() noexcept {
  return LZ4_VERSION_MAJOR == 1 && LZ4_VERSION_MINOR == 9 &&
         LZ4_versionNumber() == LZ4_VERSION_NUMBER &&
         LZ4_sizeofState() == static_cast<int>(sizeof(LZ4_stream_t));
}

using TLz4Reach = std::array<uint32_t, LZ4_HASH_SIZE_U32>;

// The entries of the stream's match table that reach into the block starting at index start,
// as 1 + their place in it; 0 for every entry before it, which no position of the next block
// can use (too far behind a 64 KB block, outside the history behind a shorter one).
void ReachOf(const LZ4_stream_t* s, uint32_t start, TLz4Reach& reach) noexcept {
  const uint32_t* table = s->internal_donotuse.hashTable;
  for (size_t i = 0; i < reach.size(); ++i) reach[i] = table[i] >= start ? table[i] - start + 1 : 0;
}

uint32_t CurrentOffset(const LZ4_stream_t* s) noexcept {
  return s->internal_donotuse.currentOffset;
}

int32_t Lz4Compress(LZ4_stream_t* s, const uint8_t* data, uint8_t* out, int32_t size) noexcept {
  return LZ4_compress_fast_continue(s, reinterpret_cast<const char*>(data),
                                    reinterpret_cast<char*>(out), size, LZ4_compressBound(size), 1);
}

}  // namespace

struct TQZLZ4CompressStream::TBatch {
  // The batch written, the one compressed (whose warm blocks end the one before) and the one
  // collected reuse the written one's slots.
  static constexpr int32_t Ring = 2 * ParallelBlocks + WarmBlocks;
  // Slots apart, so that no block follows the one before it in memory (the library would take
  // the two as one piece and match differently).
  static constexpr size_t Stride = Lz4BlockSize + 4096;
  struct TWork {
    TQZAlignedBuffer Out = AllocAligned(static_cast<size_t>(LZ4_compressBound(Lz4BlockSize)));
    int32_t Packed = 0;
    bool Warmed = false;    // compressed after the full blocks before it
    TLz4Reach Guess = {};   // the entries reaching into the block before, as met
    TLz4Reach Reach = {};   // the entries reaching into this block, after it
    uint32_t Checksum = 0;  // of the stored bytes
    LZ4_stream_t After;     // the stream after the block
  };
  TQZAlignedBuffer Slots = AllocAligned(Stride * Ring);
  int32_t SlotSize[Ring] = {};
  int64_t Next = 0;  // the index of the first collected block
  std::vector<int32_t> Sizes;
  // The batch being compressed: its first block, sizes and work (two sets in turn).
  int64_t PendingFirst = 0;
  std::vector<int32_t> PendingSizes;
  int PendingSide = 0;
  std::vector<std::unique_ptr<TWork>> Work[2];
  std::vector<TLz4Stream> Streams;  // one a segment
  // The one stream's history after the last block written, and its entries reaching into it.
  TLz4Stream Chain = NewLz4Stream();
  TLz4Reach ChainReach = {};
  TQZBatchCompression Compression;  // last: ends before the rest is freed
  uint8_t* Slot(int64_t i) noexcept { return Slots.get() + Stride * static_cast<size_t>(i % Ring); }
  int32_t& SizeOf(int64_t i) noexcept { return SlotSize[i % Ring]; }
};

TQZLZ4CompressStream::TQZLZ4CompressStream(TQZStreamHold stream, int32_t headerSize,
                                           bool blockChecksum, bool contentChecksum)
    : TQZCompressionStream(std::move(stream), headerSize, Lz4BlockSize),
      fState(std::make_unique<TState>()),
      fBlockChecksum(blockChecksum),
      fContentChecksum(contentChecksum) {
  if (!fState->Stream) throw std::bad_alloc();
  fOutputBuffer = AllocAligned(static_cast<size_t>(LZ4_compressBound(Lz4BlockSize)));
  fDictBuffer = AllocAligned(kLz4History);
  SetSideBySide(true);
}

TQZLZ4CompressStream::~TQZLZ4CompressStream() = default;

void TQZLZ4CompressStream::SetSideBySide(bool value) noexcept {
  if (fHeaderWritten) return;  // blocks may be collected: the road stays the one begun
  if (!value || !Lz4TableKnown()) {
    fBatch.reset();
  } else if (!fBatch) {
    try {
      fBatch = std::make_unique<TBatch>();
    } catch (...) {
      fBatch.reset();  // block by block: the same bytes
    }
  }
}

void TQZLZ4CompressStream::WriteFrameHeader() {
  uint8_t h[7];
  Store32(h, Lz4FrameMagic);
  h[4] = static_cast<uint8_t>(0x40 | (fBlockChecksum ? 0x10 : 0) | (fContentChecksum ? 0x04 : 0));
  h[5] = 0x40;
  h[6] = static_cast<uint8_t>((XXHash32(h + 4, 2) >> 8) & 0xFF);
  Out(h, 7);
  fHeaderWritten = true;
}

namespace {

// The bytes an LZ4 block stores: the compressed ones when they are fewer, else the input.
std::pair<const uint8_t*, int32_t> Lz4Payload(const uint8_t* data, int32_t size,
                                              const uint8_t* packed, int32_t c) noexcept {
  return c > 0 && c < size ? std::pair{packed, c} : std::pair{data, size};
}

}  // namespace

void TQZLZ4CompressStream::FrameBlock(const uint8_t* data, int32_t size, const uint8_t* packed,
                                      int32_t c, const uint32_t* checksum) {
  const auto [payload, length] = Lz4Payload(data, size, packed, c);
  const size_t at = fFramed.size();
  fFramed.resize(at + 8 + static_cast<size_t>(length));
  uint8_t* w = fFramed.data() + at;
  Store32(w,
          payload == data ? 0x80000000u | static_cast<uint32_t>(size) : static_cast<uint32_t>(c));
  std::memcpy(w + 4, payload, static_cast<size_t>(length));
  if (fBlockChecksum)
    Store32(w + 4 + length, checksum ? *checksum : XXHash32(payload, static_cast<size_t>(length)));
  else
    fFramed.resize(at + 4 + static_cast<size_t>(length));
  if (fContentChecksum) fContentHash.Update(data, static_cast<size_t>(size));
}

void TQZLZ4CompressStream::CompressBlock(const uint8_t* data, int32_t size) {
  if (!fHeaderWritten) WriteFrameHeader();
  if (size <= 0) return;
  if (fBatch) {
    TBatch& b = *fBatch;
    const int64_t i = b.Next + static_cast<int64_t>(b.Sizes.size());
    std::memcpy(b.Slot(i), data, static_cast<size_t>(size));
    b.SizeOf(i) = size;
    b.Sizes.push_back(size);
    if (b.Sizes.size() == ParallelBlocks) CompressCollected();
    // A partial block is the last one (FlushBlock).
    if (size < Lz4BlockSize) {
      CompressCollected();
      WritePending();
    }
    return;
  }
  // The library takes a block that starts right where its history ends as one piece with it
  // and matches across the two otherwise than across two pieces apart: the bytes would depend on
  // where the buffers happen to lie (and differ from those side by side, whose blocks lie
  // apart). Such a history moves aside first.
  if (data == fHistoryEnd) {
    if (!fAsideBuffer) fAsideBuffer = AllocAligned(kLz4History);
    LZ4_saveDict(fState->Stream, reinterpret_cast<char*>(fAsideBuffer.get()), kLz4History);
    std::swap(fAsideBuffer, fDictBuffer);
  }
  uint8_t* out = fOutputBuffer.get();
  FrameBlock(data, size, out, Lz4Compress(fState->Stream, data, out, size));
  // The next block refers to this one: a block of the own buffer stays where it is (the buffers
  // change roles), any other is copied aside. Its bytes are framed already.
  if (fFromOwnBuffer) {
    std::swap(fBlockBuffer, fDictBuffer);
    fHistoryEnd = data + size;
  } else {
    fHistoryEnd =
        fDictBuffer.get() +
        LZ4_saveDict(fState->Stream, reinterpret_cast<char*>(fDictBuffer.get()), kLz4History);
  }
  WriteFramed();
}

void TQZLZ4CompressStream::CompressCollected() {
  if (!fBatch) return;
  TBatch& b = *fBatch;
  const auto n = static_cast<int64_t>(b.Sizes.size());
  if (n == 0) return;
  const int side = b.PendingSizes.empty() ? b.PendingSide : b.PendingSide ^ 1;
  std::vector<std::unique_ptr<TBatch::TWork>>& work = b.Work[side];
  while (static_cast<int64_t>(work.size()) < n) work.push_back(std::make_unique<TBatch::TWork>());
  const int64_t segments = (n + SegmentBlocks - 1) / SegmentBlocks;
  // The batch before may still use the streams.
  b.Compression.Wait();
  while (static_cast<int64_t>(b.Streams.size()) < segments) b.Streams.push_back(NewLz4Stream());
  const int64_t next = b.Next;
  // Each segment of consecutive blocks by a stream of its own, warmed on the full blocks before
  // it (from the first block on, that is the one stream's own history).
  auto compress = [&b, &work, next, n, checksum = fBlockChecksum](int64_t s) {
    LZ4_stream_t* stream = b.Streams[static_cast<size_t>(s)].get();
    LZ4_initStream(stream, sizeof(LZ4_stream_t));
    const int64_t first = next + s * SegmentBlocks;
    const int64_t end = std::min(next + n, first + SegmentBlocks);
    bool warmed = true;
    uint8_t* scratch = work[static_cast<size_t>(first - next)]->Out.get();
    for (int64_t k = std::max<int64_t>(0, first - WarmBlocks); k < first && warmed; ++k) {
      warmed = b.SizeOf(k) == Lz4BlockSize;
      if (warmed) Lz4Compress(stream, b.Slot(k), scratch, Lz4BlockSize);
    }
    for (int64_t i = first; i < end; ++i) {
      TBatch::TWork& w = *work[static_cast<size_t>(i - next)];
      w.Warmed = warmed;
      if (!warmed) continue;
      const uint32_t start = CurrentOffset(stream);
      if (i > 0) ReachOf(stream, start - Lz4BlockSize, w.Guess);
      w.Packed = Lz4Compress(stream, b.Slot(i), w.Out.get(), b.SizeOf(i));
      ReachOf(stream, start, w.Reach);
      std::memcpy(&w.After, stream, sizeof(LZ4_stream_t));
      if (checksum) {
        const auto [payload, length] = Lz4Payload(b.Slot(i), b.SizeOf(i), w.Out.get(), w.Packed);
        w.Checksum = XXHash32(payload, static_cast<size_t>(length));
      }
      warmed = b.SizeOf(i) == Lz4BlockSize;
    }
  };
  b.Compression.Start(segments, compress);
  // The batch before is written while this one is compressed.
  std::vector<int32_t> sizes = std::exchange(b.PendingSizes, std::exchange(b.Sizes, {}));
  const int64_t first = std::exchange(b.PendingFirst, next);
  const int before = std::exchange(b.PendingSide, side);
  b.Next += n;
  if (!sizes.empty()) WriteBatch(first, sizes, before);
}

void TQZLZ4CompressStream::WritePending() {
  if (!fBatch || fBatch->PendingSizes.empty()) return;
  TBatch& b = *fBatch;
  b.Compression.Wait();
  // A failed write leaves nothing to write again.
  const std::vector<int32_t> sizes = std::exchange(b.PendingSizes, {});
  WriteBatch(b.PendingFirst, sizes, b.PendingSide);
}

void TQZLZ4CompressStream::WriteBatch(int64_t first, const std::vector<int32_t>& sizes, int side) {
  TBatch& b = *fBatch;
  const auto n = static_cast<int64_t>(sizes.size());
  // The one stream's history: a kept block's stream after it, or the one stream itself, and
  // its entries reaching into the last block.
  const LZ4_stream_t* chain = b.Chain.get();
  const TLz4Reach* reach = &b.ChainReach;
  for (int64_t j = 0; j < n; ++j) {
    TBatch::TWork& w = *b.Work[side][static_cast<size_t>(j)];
    const int64_t i = first + j;
    const int32_t size = sizes[static_cast<size_t>(j)];
    if (w.Warmed && (i == 0 || w.Guess == *reach)) {
      chain = &w.After;
      reach = &w.Reach;
      ++fKept;
      FrameBlock(b.Slot(i), size, w.Out.get(), w.Packed, &w.Checksum);
      continue;
    }
    if (chain != b.Chain.get()) std::memcpy(b.Chain.get(), chain, sizeof(LZ4_stream_t));
    chain = b.Chain.get();
    const uint32_t start = CurrentOffset(b.Chain.get());
    w.Packed = Lz4Compress(b.Chain.get(), b.Slot(i), w.Out.get(), size);
    ReachOf(b.Chain.get(), start, b.ChainReach);
    reach = &b.ChainReach;
    ++fRedone;
    FrameBlock(b.Slot(i), size, w.Out.get(), w.Packed);
  }
  if (chain != b.Chain.get()) std::memcpy(b.Chain.get(), chain, sizeof(LZ4_stream_t));
  if (reach != &b.ChainReach) b.ChainReach = *reach;
  // One write: a large write passes a write-behind stream's buffer.
  WriteFramed();
}

void TQZLZ4CompressStream::FlushBlock() {
  TQZCompressionStream::FlushBlock();
  CompressCollected();
  WritePending();
}

void TQZLZ4CompressStream::FinishStream() {
  CompressCollected();
  WritePending();
  if (!fHeaderWritten || fTrailerWritten) return;
  fTrailerWritten = true;
  uint8_t w[8] = {};
  int32_t n = 4;
  if (fContentChecksum) {
    Store32(w + 4, fContentHash.Digest());
    n = 8;
  }
  Out(w, n);
}

// ---------------------------------------------------------------------------------------
// Decompressing

TQZDecompressStream::TQZDecompressStream(TQZStreamHold stream, int32_t bufferSize,
                                         int32_t blockCapacity,
                                         const TQZDecompressSettings& settings)
    : TQZAsyncInputStream(std::move(stream), bufferSize),
      fBlockCapacity(blockCapacity),
      fVerifyChecksum(settings.VerifyChecksum) {
  // The decoding goes on while the reader stops to hand its rows over.
  SetReadAheadDepth(DecodeAheadBytes / std::max(bufferSize, 1));
  fBlockData = AllocAligned(static_cast<size_t>(blockCapacity));
  if (settings.HeaderSize > 0) {
    fHeaderBuffer.resize(static_cast<size_t>(settings.HeaderSize));
    ReadStreamExact(*Stream(), fHeaderBuffer.data(), settings.HeaderSize);
  }
}

TQZDecompressStream::~TQZDecompressStream() { StopReadAhead(); }

int32_t TQZDecompressStream::ReadSome(void* data, int32_t count) {
  auto* p = static_cast<uint8_t*>(data);
  int32_t done = 0;
  if (fHeldCount > 0) {
    done = std::min(fHeldCount, count);
    std::memcpy(p, fHeld, static_cast<size_t>(done));
    std::memmove(fHeld, fHeld + done, static_cast<size_t>(fHeldCount - done));
    fHeldCount -= done;
  }
  while (done < count) {
    const int32_t n = Stream()->Read(p + done, count - done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

void TQZDecompressStream::Unread(const uint8_t* data, int32_t count) {
  if (count <= 0) return;
  std::memmove(fHeld + count, fHeld, static_cast<size_t>(fHeldCount));
  std::memcpy(fHeld, data, static_cast<size_t>(count));
  fHeldCount += count;
}

void TQZDecompressStream::ReadExact(uint8_t* data, int32_t count) {
  if (ReadSome(data, count) != count) RaiseStreamReadError();
}

int32_t TQZDecompressStream::InternalRead(void* data, int32_t size) {
  auto* p = static_cast<uint8_t*>(data);
  int32_t n = 0;
  if (fHeaderPos < static_cast<int32_t>(fHeaderBuffer.size())) {
    n = std::min(size, static_cast<int32_t>(fHeaderBuffer.size()) - fHeaderPos);
    std::memcpy(p, fHeaderBuffer.data() + fHeaderPos, static_cast<size_t>(n));
    fHeaderPos += n;
  }
  if (fDeferred) std::rethrow_exception(std::exchange(fDeferred, nullptr));
  while (n < size) {
    if (fPendingLength == 0) {
      if (fFinished) break;
      try {
        uint8_t* room = p + n;
        if (!ReadBlock(room, size - n)) {
          fFinished = true;
          break;
        }
        int32_t written = 0;
        if (DecodeInto(room, size - n, written)) {
          // Decoded in place: no copy through a block buffer.
          n += written;
          continue;
        }
        DecompressBlock(fPending, fPendingLength);
      } catch (...) {
        // The bytes before the failed block go first; the next fill raises its failure.
        if (n == 0) throw;
        fPending = nullptr;
        fPendingLength = 0;
        fDeferred = std::current_exception();
        break;
      }
      continue;
    }
    const int32_t k = std::min(fPendingLength, size - n);
    std::memcpy(p + n, fPending, static_cast<size_t>(k));
    fPending += k;
    fPendingLength -= k;
    n += k;
  }
  return n;
}

bool TQZDecompressStream::DecodeInto(uint8_t*, int32_t, int32_t&) { return false; }

int32_t TQZDecompressStream::Read(void* buffer, int32_t count) {
  const int32_t n = TQZAsyncInputStream::Read(buffer, count);
  fPosition += n;
  return n;
}

void TQZDecompressStream::Skip(int32_t count) {
  const int32_t n = std::min(std::max(count, 0), Buffered());
  TQZAsyncInputStream::Skip(n);
  fPosition += n;
}

int32_t TQZDecompressStream::Write(const void*, int32_t) { RaiseAbstract(ClassName(), "Write"); }

int64_t TQZDecompressStream::Seek(int64_t offset, TQZSeekOrigin origin) {
  if ((origin == soCurrent && offset == 0) || (origin == soBeginning && offset == fPosition))
    return fPosition;
  RaiseAbstract(ClassName(), "Seek");
}

int64_t TQZDecompressStream::GetSize() { RaiseAbstract(ClassName(), "GetSize"); }

void TQZDecompressStream::SetSize(int64_t) { RaiseAbstract(ClassName(), "SetSize"); }

// LZO

TQZLZODecompressStream::TQZLZODecompressStream(TQZStreamHold stream, int32_t headerSize)
    : TQZDecompressStream(std::move(stream), LzoBlockSize * DecodeFillBlocks, LzoBlockSize + 8,
                          TQZDecompressSettings{headerSize, false}) {
  fBlocks.resize(static_cast<size_t>(DecodeFillBlocks));
}

TQZLZODecompressStream::~TQZLZODecompressStream() { StopReadAhead(); }

bool TQZLZODecompressStream::ReadBlock(uint8_t* room, int32_t roomSize) {
  if (fNextBlock < fBlockCount) {
    ++fNextBlock;
    return true;
  }
  if (fReadError) std::rethrow_exception(std::exchange(fReadError, nullptr));
  if (fEnd) return false;
  fBlockCount = 0;
  fNextBlock = 0;
  // The blocks whose decoded bytes fit the room one after another are decoded there, up to the
  // first that does not (which is decoded into its own buffer); without room for the first
  // one, DecodeFillBlocks blocks into their own buffers.
  const size_t limit = static_cast<size_t>(
      std::max<int32_t>(DecodeFillBlocks, std::max(roomSize, 0) / LzoBlockSize + 1));
  int32_t placed = 0;
  bool inPlace = true;  // the blocks in place are the group's first ones
  for (size_t k = 0; k < limit; ++k) {
    try {
      if (!ReadStoredBlock()) {
        fEnd = true;
        break;
      }
    } catch (...) {
      if (k == 0) throw;
      fReadError = std::current_exception();
      break;
    }
    if (k == fBlocks.size()) fBlocks.emplace_back();
    TBlock& b = fBlocks[k];
    if (!b.Stored) b.Stored = AllocAligned(static_cast<size_t>(fBlockCapacity));
    std::swap(b.Stored, fBlockData);
    b.StoredLength = fBlockLength;
    b.RawLength = fRawLength;
    b.Error = nullptr;
    b.Target = nullptr;
    ++fBlockCount;
    const int32_t length = b.RawLength <= 0 ? b.StoredLength : b.RawLength;
    if (inPlace && length <= roomSize - placed) {
      b.Target = room + placed;
      placed += length;
    } else if (placed > 0) {
      break;
    } else {
      inPlace = false;
    }
  }
  if (fBlockCount == 0) return false;
  if (fBlockCount == 1) {
    Decode(fBlocks[0]);
  } else {
    RunPoolTasks(
        static_cast<int64_t>(fBlockCount), static_cast<int64_t>(fBlockCount),
        [this](int64_t k) { Decode(fBlocks[static_cast<size_t>(k)]); }, true);
  }
  // The blocks in place after one that failed are read after its failure, by later reads into
  // other bytes: they move to their own buffers.
  bool failed = false;
  for (size_t k = 0; k < fBlockCount; ++k) {
    TBlock& b = fBlocks[k];
    if (!b.Target) break;
    if (failed && b.RawLength > 0) {
      if (!b.Decoded) b.Decoded = AllocAligned(LzoBlockSize);
      std::memcpy(b.Decoded.get(), b.Target, static_cast<size_t>(b.RawLength));
    }
    if (failed || b.Error) {
      failed = true;
      b.Target = nullptr;
    }
  }
  fNextBlock = 1;
  return true;
}

void TQZLZODecompressStream::Decode(TBlock& b) {
  if (b.RawLength <= 0) {
    if (b.Target) std::memcpy(b.Target, b.Stored.get(), static_cast<size_t>(b.StoredLength));
    return;
  }
  try {
    uint32_t u = 0;
    const int32_t k = ReadPackedLength(b.Stored.get(), b.StoredLength, u);
    if (k == 0 || u != static_cast<uint32_t>(b.RawLength)) RaiseReadError(SLZOBlockError);
    uint8_t* out = b.Target;
    if (!out) {
      if (!b.Decoded) b.Decoded = AllocAligned(LzoBlockSize);
      out = b.Decoded.get();
    }
    const int64_t n = Lzo1xDecompress(b.Stored.get() + k, static_cast<size_t>(b.StoredLength - k),
                                      out, static_cast<size_t>(b.RawLength));
    if (n != b.RawLength) RaiseReadError(SLZOBlockError);
  } catch (...) {
    b.Error = std::current_exception();
  }
}

bool TQZLZODecompressStream::ReadStoredBlock() {
  uint8_t head[8];
  const int32_t got = ReadSome(head, 8);
  if (got == 0) return false;
  uint32_t c = 0, u = 0;
  const int32_t k1 = ReadPackedLength(head, got, c);
  const int32_t k2 = k1 > 0 ? ReadPackedLength(head + k1, got - k1, u) : 0;
  // The data ends inside the block's length words: a short block.
  if (k2 == 0) RaiseStreamReadError();
  int32_t start;
  if (u == 0 || c == 0) {
    if (k2 != 2) RaiseReadError(SLZOBlockError);
    start = k1 + 2;
    if (c > static_cast<uint32_t>(LzoBlockSize)) RaiseReadError(SLZOBlockError);
    fRawLength = 0;
  } else {
    start = k1;
    if (u > static_cast<uint32_t>(LzoBlockSize) || c >= u + 4) RaiseReadError(SLZOBlockError);
    fRawLength = static_cast<int32_t>(u);
  }
  fBlockLength = static_cast<int32_t>(c);
  const int32_t have = got - start;
  const int32_t take = std::min(have, fBlockLength);
  std::memcpy(fBlockData.get(), head + start, static_cast<size_t>(take));
  if (have > take) Unread(head + start + take, have - take);
  if (fBlockLength > take) ReadExact(fBlockData.get() + take, fBlockLength - take);
  return true;
}

bool TQZLZODecompressStream::DecodeInto(uint8_t*, int32_t, int32_t& written) {
  // The blocks in place are handed over one after another from where their group was read, in
  // the same read (the room was theirs): they are where the room goes on.
  const TBlock& b = fBlocks[fNextBlock - 1];
  if (!b.Target) return false;
  if (b.Error) std::rethrow_exception(b.Error);
  written = b.RawLength <= 0 ? b.StoredLength : b.RawLength;
  return true;
}

void TQZLZODecompressStream::DecompressBlock(const uint8_t*& data, int32_t& length) {
  const TBlock& b = fBlocks[fNextBlock - 1];
  if (b.Error) std::rethrow_exception(b.Error);
  data = b.RawLength <= 0 ? b.Stored.get() : b.Decoded.get();
  length = b.RawLength <= 0 ? b.StoredLength : b.RawLength;
}

// LZ4

TQZLZ4DecompressStream::TQZLZ4DecompressStream(TQZStreamHold stream, int32_t headerSize,
                                               bool verifyChecksum)
    : TQZDecompressStream(std::move(stream), Lz4BlockSize * Lz4DecodeFillBlocks, Lz4BlockSize,
                          TQZDecompressSettings{headerSize, verifyChecksum}),
      fRingSize(std::max(10 * Lz4BlockSize, 65536 + 14 + Lz4BlockSize)) {
  fRing = AllocAligned(static_cast<size_t>(fRingSize));
  uint8_t h[8];
  if (ReadSome(h, 7) < 7) RaiseReadError(SLZ4BlockError);
  if (Load32(h) == Lz4FrameMagic) {
    const uint8_t flg = h[4], bd = h[5];
    const bool valid = ((XXHash32(h + 4, 2) >> 8) & 0xFF) == h[6] &&
                       (bd == 0x40 || bd == 0x50 || bd == 0x60 || bd == 0x70) && (flg >> 6) == 1 &&
                       (flg & 0x0B) == 0;
    if (!valid) RaiseReadError(SLZ4BlockError);
    fFrame = true;
    fBlockChecksum = (flg & 0x10) != 0;
    fContentChecksum = (flg & 0x04) != 0;
    ReadSizeWord();
  } else {
    if (ReadSome(h + 7, 1) < 1) RaiseReadError(SLZ4BlockError);
    Unread(h, 8);
  }
}

TQZLZ4DecompressStream::~TQZLZ4DecompressStream() {
  StopReadAhead();
  WaitForGroup();
}

struct TQZLZ4DecompressStream::TGroup {
  struct TBlock {
    int32_t Length = 0;
    bool Stored = false;  // raw bytes
    bool CrcBad = false;  // its checksum, verified, differs
    bool Last = false;    // the end mark follows it
  };
  TQZAlignedBuffer Data;  // the blocks' bytes, a slot of the block capacity each
  std::vector<TBlock> Blocks;
  std::exception_ptr Error;  // where the blocks stop
  bool End = false;          // the end mark follows the blocks
};

void TQZLZ4DecompressStream::WaitForGroup() noexcept { WaitQuietly(fGroupRead); }

void TQZLZ4DecompressStream::ReadGroup(TGroup& g) noexcept {
  g.Blocks.clear();
  g.Error = nullptr;
  const auto capacity = static_cast<size_t>(fBlockCapacity);
  try {
    if (!g.Data) g.Data = AllocAligned(capacity * static_cast<size_t>(Lz4DecodeFillBlocks));
    while (g.Blocks.size() < static_cast<size_t>(Lz4DecodeFillBlocks)) {
      if (fEndMark) {
        g.End = true;
        break;
      }
      if (fNextSize > static_cast<uint32_t>(fBlockCapacity)) RaiseReadError(SLZ4BlockError);
      TGroup::TBlock b;
      b.Length = static_cast<int32_t>(fNextSize);
      b.Stored = fNextStored;
      uint8_t* data = g.Data.get() + capacity * g.Blocks.size();
      ReadExact(data, b.Length);
      if (fBlockChecksum) {
        uint8_t w[4];
        if (ReadSome(w, 4) < 4) RaiseReadError(SLZ4BlockError);
        b.CrcBad = fVerifyChecksum && XXHash32(data, static_cast<size_t>(b.Length)) != Load32(w);
      }
      ReadSizeWord();
      b.Last = fEndMark;
      g.Blocks.push_back(b);
    }
  } catch (...) {
    g.Error = std::current_exception();
  }
}

bool TQZLZ4DecompressStream::NextGroupBlock() {
  while (!fGroup || fGroupNext == fGroup->Blocks.size()) {
    if (fGroup && (fGroup->Error || fGroup->End)) {
      // A read error stays: every later read meets it, as the data stay cut there.
      if (fGroup->Error) std::rethrow_exception(fGroup->Error);
      return false;
    }
    if (!fGroup) fGroup = std::make_unique<TGroup>();
    if (fGroupRead) {
      WaitForGroup();
      std::swap(fGroup, fNextGroup);
    } else {
      ReadGroup(*fGroup);
    }
    fGroupNext = 0;
    if (!fGroup->Error && !fGroup->End) {
      // The next blocks are read and their checksums verified while these are decoded.
      if (!fNextGroup) fNextGroup = std::make_unique<TGroup>();
      TGroup* next = fNextGroup.get();
      try {
        fGroupRead =
            TQZThreadPool::GetGlobal()->QueueExecutable([this, next] { ReadGroup(*next); });
      } catch (...) {
        fGroupRead = nullptr;  // then read when its turn comes
      }
    }
  }
  const TGroup::TBlock& b = fGroup->Blocks[fGroupNext];
  fBlock = fGroup->Data.get() + static_cast<size_t>(fBlockCapacity) * fGroupNext;
  ++fGroupNext;
  fBlockLength = b.Length;
  fRawLength = b.Stored ? 0 : Lz4BlockSize;
  fBlockCrcBad = b.CrcBad;
  fLastBlock = b.Last;
  return true;
}

void TQZLZ4DecompressStream::ReadSizeWord() {
  uint8_t w[4];
  if (ReadSome(w, 4) < 4) RaiseReadError(SLZ4BlockError);
  const uint32_t v = Load32(w);
  if (v == 0) {
    fEndMark = true;
    if (fContentChecksum) {
      if (ReadSome(w, 4) < 4) RaiseReadError(SLZ4BlockError);
      fContentCrc = Load32(w);
    }
    return;
  }
  fNextStored = (v & 0x80000000u) != 0;
  fNextSize = v & 0x7FFFFFFFu;
}

bool TQZLZ4DecompressStream::ReadBlock(uint8_t*, int32_t) {
  if (fFrame) {
    if (NextGroupBlock()) return true;
    // A frame without blocks: its digest is that of no bytes.
    if (fVerifyChecksum && fContentChecksum && !fDigestChecked) {
      fDigestChecked = true;
      if (fContentHash.Digest() != fContentCrc) RaiseReadError(SChecksumError);
    }
    return false;
  }
  uint8_t head[8];
  const int32_t got = ReadSome(head, 8);
  if (got == 0) return false;
  uint32_t c = 0, u = 0;
  const int32_t k1 = ReadPackedLength(head, got, c);
  const int32_t k2 = k1 > 0 ? ReadPackedLength(head + k1, got - k1, u) : 0;
  if (k2 == 0 || c > static_cast<uint32_t>(fBlockCapacity) ||
      u > static_cast<uint32_t>(Lz4BlockSize))
    RaiseReadError(SLZ4BlockError);
  const int32_t start = k1 + k2;
  fBlockLength = static_cast<int32_t>(c);
  fRawLength = static_cast<int32_t>(u);
  const int32_t have = got - start;
  const int32_t take = std::min(have, fBlockLength);
  std::memcpy(fBlockData.get(), head + start, static_cast<size_t>(take));
  if (have > take) Unread(head + start + take, have - take);
  if (fBlockLength > take) ReadExact(fBlockData.get() + take, fBlockLength - take);
  fBlock = fBlockData.get();
  return true;
}

int32_t TQZLZ4DecompressStream::Decode(uint8_t* dst) {
  const uint8_t* block = fBlock;
  // Checked before decoding (as the block was read), so that a damaged block reports the damage.
  if (fFrame && fBlockCrcBad) RaiseReadError(SChecksumError);
  // The dictionary is the last 64 KB decoded, right before dst in the ring.
  const int32_t h = std::min(fHistory, kLz4History);
  int32_t n;
  if (fRawLength >= 1) {
    n = LZ4_decompress_safe_usingDict(reinterpret_cast<const char*>(block),
                                      reinterpret_cast<char*>(dst), fBlockLength, fRawLength,
                                      reinterpret_cast<const char*>(dst - h), h);
    // A block of the older framing declares its decoded size exactly.
    if (n < 1 || (!fFrame && n != fRawLength)) RaiseReadError(SLZ4BlockError);
  } else {
    std::memcpy(dst, block, static_cast<size_t>(fBlockLength));
    n = fBlockLength;
  }
  if (fVerifyChecksum && fFrame && fContentChecksum) {
    fContentHash.Update(dst, static_cast<size_t>(n));
    if (fLastBlock && !fDigestChecked) {
      fDigestChecked = true;
      if (fContentHash.Digest() != fContentCrc) RaiseReadError(SChecksumError);
    }
  }
  return n;
}

void TQZLZ4DecompressStream::DecompressBlock(const uint8_t*& data, int32_t& length) {
  const int32_t need = fRawLength > 0 ? fRawLength : fBlockLength;
  if (fRingSize - fRingPos < need) {
    // The history moves to the ring's start, so that it always lies right before the output.
    const int32_t h = std::min(fHistory, kLz4History);
    std::memmove(fRing.get(), fRing.get() + fRingPos - h, static_cast<size_t>(h));
    fRingPos = h;
    fHistory = h;
  }
  uint8_t* dst = fRing.get() + fRingPos;
  const int32_t n = Decode(dst);
  fRingPos += n;
  fHistory = std::min(fHistory + n, fRingPos);
  data = dst;
  length = n;
}

}  // namespace qz
