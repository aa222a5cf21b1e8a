// Byte-stream wrappers over plain streams: an adapter that forwards to an inner stream and may
// own it, buffered output and input, a write-behind output stream with a thread of its own, a
// double-buffered input stream that reads ahead on the process-wide thread pool, and a
// forward-only stream that remembers what it delivered so that a reader can go back to the
// start once. The native data file, its compression streams and the file import and export
// bases build on them.
//
//     auto file = std::make_unique<TQZFileStream>(name, TQZFileStreamMode::CreateReplacing);
//     TQZAsyncOutputStream out(std::move(file), 65536);   // owns the file stream
//     out.Write(data, n);                                  // ... many writes
//     out.Commit();   // flushes, waits for the thread, then commits the file
//
// Completion passes along the chain: Commit flushes every buffer and then commits the inner
// stream (a file written aside is put in place); Abort drops what is buffered and aborts the
// inner stream (the old file stays); Finish commits unless a write failed or the chain was
// aborted. A stream destroyed without Commit commits nothing: its owned inner stream is freed,
// and a file stream freed so keeps the old file.
//
// A stream object is used by one thread at a time.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/containers/large_buffer.h"
#include "core/text/format.h"
#include "core/threads/work_item.h"
#include "storage/plain_stream.h"

namespace qz {

inline constexpr TQZMessage<0> SStreamWriteError = "Stream write error";
inline constexpr TQZMessage<0> SStreamReadErrorText = "Stream read error";
inline constexpr TQZMessage<2> SCachedStreamRewind =
    "It is not possible to move to the stream start as %d bytes already are read and it exceeds "
    "%d cache size";
inline constexpr TQZMessage<2> SAbstractMethodCalling = "Abstract method calling %s.%s";

// The bytes of a stream's buffer (or of a reader's batch), left unwritten. Past
// StreamBytesKeptFrom they are a large buffer of at least the size the large buffers keep warm
// (core/containers/large_buffer.h): a file read or written after the last one was takes that
// one's pages as they are, instead of the C library mapping, faulting in and zeroing fresh ones
// (or trimming its heap and growing it again) for every file.
using TQZStreamBytes = TLargeBuffer<uint8_t>;
inline constexpr size_t StreamBytesKeptFrom = size_t{1} << 20;
TQZStreamBytes NewStreamBytes(size_t bytes);

// Raises the stream error class with "Stream write error" / "Stream read error".
[[noreturn]] void RaiseStreamWriteError();
[[noreturn]] void RaiseStreamReadError();
// Waits for a task on the pool (if any) without raising its error, and drops it.
void WaitQuietly(Ref<IQZWorkItem>& task) noexcept;
// Reads exactly count bytes (looping over short reads) or raises "Stream read error".
void ReadStreamExact(TQZPlainStream& stream, void* buffer, int64_t count);
// Writes exactly count bytes or raises "Stream write error".
void WriteStreamExact(TQZPlainStream& stream, const void* buffer, int64_t count);

// The inner stream of an adapter: borrowed (a reference) or owned (a unique pointer).
class TQZStreamHold {
 public:
  TQZStreamHold(TQZPlainStream& stream) noexcept : fStream(&stream) {}  // NOLINT: implicit
  template <class S>
  TQZStreamHold(std::unique_ptr<S>&& stream) noexcept  // NOLINT: implicit
      : fStream(stream.release()), fOwns(fStream != nullptr) {}
  TQZStreamHold(TQZStreamHold&& o) noexcept
      : fStream(std::exchange(o.fStream, nullptr)), fOwns(std::exchange(o.fOwns, false)) {}
  TQZStreamHold(const TQZStreamHold&) = delete;
  TQZStreamHold& operator=(const TQZStreamHold&) = delete;
  ~TQZStreamHold() {
    if (fOwns) delete fStream;
  }
  // Hands the stream and its ownership over.
  TQZPlainStream* Release(bool& owns) noexcept {
    owns = std::exchange(fOwns, false);
    return std::exchange(fStream, nullptr);
  }

 private:
  TQZPlainStream* fStream;
  bool fOwns = false;
};

// Forwards every operation to the inner stream; frees it when it owns it.
class TQZCustomStreamAdapter : public TQZPlainStream {
 public:
  explicit TQZCustomStreamAdapter(TQZStreamHold stream) noexcept {
    fStream = stream.Release(fOwnsStream);
  }
  ~TQZCustomStreamAdapter() override;

  int32_t Read(void* buffer, int32_t count) override { return fStream->Read(buffer, count); }
  int32_t Write(const void* buffer, int32_t count) override {
    return fStream->Write(buffer, count);
  }
  int64_t Seek(int64_t offset, TQZSeekOrigin origin) override {
    return fStream->Seek(offset, origin);
  }
  void SetSize(int64_t size) override { fStream->SetSize(size); }
  int64_t GetSize() override { return fStream->GetSize(); }
  // Completion of the chain: see the file comment.
  void Commit() override { fStream->Commit(); }
  void Abort() noexcept override;
  void Finish() noexcept override;

  TQZPlainStream* Stream() const noexcept { return fStream; }
  bool OwnsStream() const noexcept { return fOwnsStream; }
  void SetOwnsStream(bool value) noexcept { fOwnsStream = value; }

 protected:
  // Whether Finish must abort instead of committing (a failed write).
  virtual bool Failed() const noexcept { return false; }
  bool Aborted() const noexcept { return fAborted; }

 private:
  TQZPlainStream* fStream = nullptr;
  bool fOwnsStream = false;
  bool fAborted = false;
};

// A stream with one buffer of BufferSize bytes, allocated on the first read or write.
class TQZCustomBufferedStream : public TQZCustomStreamAdapter {
 public:
  TQZCustomBufferedStream(TQZStreamHold stream, int32_t bufferSize) noexcept
      : TQZCustomStreamAdapter(std::move(stream)), fBufferSize(bufferSize > 0 ? bufferSize : 0) {}

  int32_t BufferSize() const noexcept { return fBufferSize; }
  // Output: bytes waiting in the buffer; input: valid bytes in the buffer.
  int32_t Count() const noexcept { return fCount; }
  // Output: writes the waiting bytes; input: gives the unread bytes back to the inner stream.
  virtual void SyncBuffer() = 0;

 protected:
  virtual void AllocBuffer();
  virtual void FreeBuffer() noexcept;
  uint8_t* fBuffer = nullptr;
  int32_t fBufferSize;
  int32_t fCount = 0;

 private:
  TQZStreamBytes fOwnBuffer;
};

// Buffered writing: exactly BufferSize bytes stay buffered; the next byte sends the full buffer
// first. A buffer size of 0 writes every call straight through. Large remainders (at least one
// buffer) bypass the buffer.
class TQZBufferedOutputStream : public TQZCustomBufferedStream {
 public:
  TQZBufferedOutputStream(TQZStreamHold stream, int32_t bufferSize = 0) noexcept
      : TQZCustomBufferedStream(std::move(stream), bufferSize), fFlushOnDestroy(bufferSize > 0) {}
  // Flushes when FlushOnDestroy is set and no write failed; a failure is logged.
  ~TQZBufferedOutputStream() override;

  int32_t Write(const void* buffer, int32_t count) override;
  int32_t Read(void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TQZSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  int64_t GetSize() override;
  // Raises "Stream write error" when the inner stream takes fewer bytes.
  void SyncBuffer() override;
  void Commit() override;
  void Abort() noexcept override;

  bool FlushOnDestroy() const noexcept { return fFlushOnDestroy; }
  void SetFlushOnDestroy(bool value) noexcept { fFlushOnDestroy = value; }
  // The last write to the inner stream (or hand-off) delivered fewer bytes than asked.
  bool WriteError() const noexcept { return fWriteError; }

 protected:
  virtual int32_t InternalWrite(const void* data, int32_t size);
  virtual int32_t WriteBuffer(int32_t offset, int32_t size);
  bool Failed() const noexcept override { return fWriteError; }
  bool fFlushOnDestroy;
  bool fWriteError = false;
};

// The write-behind thread: one write in progress at a time, in hand-off order; a write that
// failed (threw, or wrote less) refuses every later hand-off unless forced.
class TQZAsyncOutputThread {
 public:
  TQZAsyncOutputThread() = default;
  // Waits for the write in progress, then ends the thread.
  ~TQZAsyncOutputThread();
  TQZAsyncOutputThread(const TQZAsyncOutputThread&) = delete;
  TQZAsyncOutputThread& operator=(const TQZAsyncOutputThread&) = delete;

  // Waits until idle; gives the previous write's result; refuses (false) when it was short and
  // force is off; else starts writing count bytes of data to stream (the thread starts on the
  // first hand-off). writeback: a file descriptor whose written bytes the thread gives to the
  // disk once this write is done (the system starts writing them back), or -1.
  bool StartWrite(TQZPlainStream* stream, const void* data, int32_t count, int32_t& written,
                  int32_t& requested, bool force = false, int writeback = -1);
  bool StartWrite(TQZPlainStream* stream, const void* data, int32_t count, bool force = false,
                  int writeback = -1);
  void WaitIdle();
  // Waits, then forgets the last write's result.
  void WaitIdleAndClear();
  int32_t Written();
  int32_t Requested();
  bool Started() const noexcept { return fThread.joinable(); }

 private:
  void Run();
  std::mutex fLock;
  std::condition_variable fDone;  // no write in progress
  std::condition_variable fWork;  // a write or the end is requested
  TQZPlainStream* fStream = nullptr;
  const void* fData = nullptr;
  int32_t fDataCount = 0;
  int fWriteback = -1;
  int32_t fWritten = 0;
  int32_t fRequested = 0;
  bool fBusy = false;
  bool fHasWork = false;
  bool fTerminating = false;
  std::thread fThread;
};

// Every so many bytes a write-behind stream over a file hands on, the file's written bytes are
// given to the disk (the operating system starts writing them back), so that the commit's flush
// waits only for the last ones rather than for the whole file. The write-behind thread does it
// after the write that passes the mark, so the caller goes on filling the other buffer.
inline constexpr int64_t AsyncOutputWritebackBytes = 2097152;

// Write-behind: two buffers; a full buffer goes to the thread while the caller fills the other.
// Over a file stream, its written bytes go to the disk as the writing goes on
// (AsyncOutputWritebackBytes).
class TQZAsyncOutputStream : public TQZBufferedOutputStream {
 public:
  TQZAsyncOutputStream(TQZStreamHold stream, int32_t bufferSize) noexcept
      : TQZBufferedOutputStream(std::move(stream), bufferSize) {}
  ~TQZAsyncOutputStream() override;

  // Hands the waiting bytes over, waits for the thread and raises "Stream write error" when the
  // thread's last write (or a hand-off) failed.
  void SyncBuffer() override;
  void Abort() noexcept override;
  TQZAsyncOutputThread& Thread() noexcept { return fThread; }

 protected:
  void AllocBuffer() override;
  void FreeBuffer() noexcept override;
  int32_t InternalWrite(const void* data, int32_t size) override;
  int32_t WriteBuffer(int32_t offset, int32_t size) override;

 private:
  // Counts bytes handed on: the file's descriptor when they pass the next
  // AsyncOutputWritebackBytes (its writeback is to start after them), else -1.
  int NoteHandedOn(int64_t bytes) noexcept;
  TQZStreamBytes fBufferA, fBufferB;
  TQZAsyncOutputThread fThread;
  int fWritebackHandle = -2;  // the file's descriptor; -1: not a file; -2: not looked up yet
  int64_t fSinceWriteback = 0;
};

// Input with a buffer: Write, Seek and SetSize give the unread bytes back first, so a seek sees
// the logical position.
class TQZCustomBufferedInputStream : public TQZCustomBufferedStream {
 public:
  using TQZCustomBufferedStream::TQZCustomBufferedStream;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TQZSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  int64_t GetSize() override { return Stream()->GetSize(); }

 protected:
  // Reads from the inner stream (the decompressing streams decode a block here).
  virtual int32_t InternalRead(void* data, int32_t size);
  void FreeBuffer() noexcept override;
  int32_t fBufferPos = 0;
};

// Buffered reading: a read may return fewer bytes than asked although more follow (callers that
// need an exact count loop); a read larger than the buffer goes straight to the inner stream.
class TQZBufferedInputStream : public TQZCustomBufferedInputStream {
 public:
  using TQZCustomBufferedInputStream::TQZCustomBufferedInputStream;
  int32_t Read(void* buffer, int32_t count) override;
  void SyncBuffer() override;

 protected:
  void AllocBuffer() override;
};

// Read-ahead: while the caller reads one buffer, tasks on the process-wide thread pool fill the
// next ones, one after another in their order (ReadAheadDepth buffers ahead, 1 unless set). A
// read is short only at the end of the data. An error of a read-ahead is raised in the reading
// thread at the buffer switch that reaches it.
class TQZAsyncInputStream : public TQZCustomBufferedInputStream {
 public:
  using TQZCustomBufferedInputStream::TQZCustomBufferedInputStream;
  ~TQZAsyncInputStream() override;
  int32_t Read(void* buffer, int32_t count) override;
  void SyncBuffer() override;
  bool EndReached() const noexcept { return fEndReached; }
  bool ReadAheadPending() const noexcept { return !fFills.empty(); }
  // How many buffers are filled ahead of the one read (at least 1); set before the first read.
  int32_t ReadAheadDepth() const noexcept { return fDepth; }
  void SetReadAheadDepth(int32_t depth) noexcept { fDepth = std::max(depth, 1); }
  // The bytes a read hands over without waiting for a fill (0 before the first read).
  int32_t Buffered() const noexcept { return fBuffer ? fCount - fBufferPos : 0; }
  // Where those bytes are; Skip(count) hands count of them (at most Buffered()) over as a read
  // of count bytes does, without copying them.
  const uint8_t* BufferedData() const noexcept { return fBuffer + fBufferPos; }
  virtual void Skip(int32_t count);
  // Raises the fill's failure a read handed its bytes over before (see Read), if one is pending:
  // a reader that stops at its last row asks whether the data went on badly after it.
  void RaiseDeferred() {
    if (fDeferred) std::rethrow_exception(std::exchange(fDeferred, nullptr));
  }
  // Before the first read: the first fill reads at most bytes (0: a whole buffer) into a buffer
  // of its own size and starts no read-ahead; the next fill is a whole one, read at once, and
  // the read-ahead goes on from there. A reader that takes a few lines and then reads the data
  // another way (at offsets of the file) so neither waits for a whole buffer nor has the next
  // one read for nothing.
  void SetFirstFill(int32_t bytes) noexcept { fFirstFill = bytes > 0 ? bytes : 0; }

 protected:
  // Fill.
  void AllocBuffer() override;
  void FreeBuffer() noexcept override;
  // Waits for a pending read-ahead without raising its error and drops it. A derived class whose
  // InternalRead uses its own members calls it first in its destructor.
  void StopReadAhead() noexcept;
  // A short fill that is not the end of the data: the next fill raises the failure that cut this
  // one short (a derived InternalRead that hands the bytes before a failure over first).
  virtual bool FillCutShort() const noexcept { return false; }

 private:
  // A read-ahead: its task fills Target once the fill before it has ended, and only when that
  // one left more to read.
  struct TFill {
    uint8_t* Target = nullptr;
    int32_t Count = 0;
    bool More = false;  // full, or cut short by a failure the next fill raises
    Ref<IQZWorkItem> Task;
  };
  // Queues fills of the free buffers until fDepth are pending.
  void QueueFills();
  // Waits for every pending fill without raising and drops them.
  void DropFills() noexcept;
  // The buffer read so far goes back to the free ones.
  void LetGoOfCurrent() noexcept;
  std::vector<TQZStreamBytes> fBuffers;
  std::vector<uint8_t*> fFree;                 // buffers neither read nor being filled
  std::vector<std::shared_ptr<TFill>> fFills;  // pending, in their order
  int32_t fDepth = 1;
  std::atomic<bool> fStopFills{false};
  // A short first fill (SetFirstFill) has a buffer of its own, never one of the fills'.
  TQZStreamBytes fFirstBuffer;
  int32_t fFirstFill = 0;
  bool fEndReached = false;
  // A fill's failure met after a read had bytes to hand over: the next read raises it.
  std::exception_ptr fDeferred;
};

// Forward-only with a cache of what it delivered: Seek (any offset and origin) returns to the
// start, which raises the rewind message once more was read than the cache holds.
class TQZCachedUnidirectStream : public TQZCustomStreamAdapter {
 public:
  using TQZCustomStreamAdapter::TQZCustomStreamAdapter;
  int32_t Read(void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TQZSeekOrigin origin) override;
  // 0 or less: no limit.
  int64_t MaxCacheSize() const noexcept { return fMaxCacheSize; }
  void SetMaxCacheSize(int64_t value) noexcept { fMaxCacheSize = value; }
  int64_t CacheCount() const noexcept { return fCacheCount; }
  int64_t CachePosition() const noexcept { return fCachePosition; }

 private:
  std::vector<uint8_t> fCache;
  int64_t fCacheCount = 0;
  int64_t fMaxCacheSize = 0;
  int64_t fCachePosition = 0;
};

}  // namespace qz
