/*
 * Layers buffering over a wrapped stream: plain buffered output and input, output written by a
 * background thread, input read ahead on the thread pool, and a forward-only reader that can go
 * back to its start from a cache. Small writes and reads are served from memory and reach the
 * wrapped stream in larger blocks. Before a Seek or SetSize the buffered classes call SyncBuffer,
 * which writes out pending bytes or gives back bytes read too far, so the wrapped stream stands
 * where the caller believes it does. While a background write or fill runs, it alone uses the
 * wrapped stream, so the code waits for it before touching that stream or freeing a buffer.
 */
#include "nodes/io/native/streams.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/threads/thread_pool.h"
#include "storage/zip_format.h"

namespace qz {

// A size above StreamBytesKeptFrom is raised to at least kKeptFrom, so the block may be larger
// than asked for. Callers go on using their own size, not the block's.
TQZStreamBytes NewStreamBytes(size_t bytes) {
  if (bytes > StreamBytesKeptFrom) bytes = std::max(bytes, large_buffer_detail::kKeptFrom);
  return NewLargeBuffer<uint8_t>(bytes);
}

void RaiseStreamWriteError() { EStreamError(std::string(SStreamWriteError.Text())).Raise(); }

void RaiseStreamReadError() { EStreamError(std::string(SStreamReadErrorText.Text())).Raise(); }

// Read may return fewer bytes than asked for, so it is repeated until count is reached; 0 or less
// before that is an error. Read takes a 32-bit count, hence the chunks: 3000000000 bytes are asked
// for as 2147483647 and then, if those all came, 852516353. A count of 0 or less reads nothing.
void ReadStreamExact(TQZPlainStream& stream, void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const auto chunk = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
    const int32_t n = stream.Read(p, chunk);
    if (n <= 0) RaiseStreamReadError();
    p += n;
    count -= n;
  }
}

// Unlike a short read, a short write is not continued: a chunk not taken whole raises at once.
void WriteStreamExact(TQZPlainStream& stream, const void* buffer, int64_t count) {
  auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const auto chunk = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
    if (stream.Write(p, chunk) != chunk) RaiseStreamWriteError();
    p += chunk;
    count -= chunk;
  }
}

namespace {
// Call it only inside a catch handler: the bare throw raises the current exception again to learn
// its type, and with none in flight it would end the program. The outer try drops a failure of the
// logging itself, such as no memory for the text, so that noexcept holds.
void LogSwallowed(const char* what) noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& e) {
      LogError(std::string(what) + ": " + e.what());
    } catch (...) {
      LogError(what);
    }
  } catch (...) {
  }
}
}  // namespace

// ---------------------------------------------------------------------------------------
// Adapter

TQZCustomStreamAdapter::~TQZCustomStreamAdapter() {
  // The derived destructors have run by now, so their last flush still found the stream alive.
  if (fOwnsStream) delete fStream;
}

void TQZCustomStreamAdapter::Abort() noexcept {
  fAborted = true;
  fStream->Abort();
}

// Ends the stream one way or the other without throwing: nothing after an Abort, an Abort if the
// stream has failed, otherwise a Commit, whose exception is logged and turned into an Abort.
void TQZCustomStreamAdapter::Finish() noexcept {
  if (fAborted) return;
  if (Failed()) {
    Abort();
    return;
  }
  try {
    Commit();
  } catch (...) {
    LogSwallowed("Failed to complete the stream");
    Abort();
  }
}

// ---------------------------------------------------------------------------------------
// Buffers

void TQZCustomBufferedStream::AllocBuffer() {
  // Repeated calls keep the buffer and its bytes. With a fBufferSize of 0 fBuffer stays null,
  // which the plain buffered Read and Write take as the sign to go straight to the stream.
  if (fBuffer) return;
  if (fBufferSize > 0) {
    fOwnBuffer = NewStreamBytes(static_cast<size_t>(fBufferSize));
    fBuffer = fOwnBuffer.get();
  }
  fCount = 0;
}

void TQZCustomBufferedStream::FreeBuffer() noexcept {
  fOwnBuffer.reset();
  fBuffer = nullptr;
  fCount = 0;
}

// ---------------------------------------------------------------------------------------
// Buffered output

TQZBufferedOutputStream::~TQZBufferedOutputStream() {
  if (fFlushOnDestroy && !fWriteError) {
    try {
      TQZBufferedOutputStream::SyncBuffer();
    } catch (...) {
      LogSwallowed("Failed to flush the stream");
    }
  }
  TQZCustomBufferedStream::FreeBuffer();
}

// A short write sets fWriteError, and the destructor then leaves out its flush.
int32_t TQZBufferedOutputStream::InternalWrite(const void* data, int32_t size) {
  const int32_t n = Stream()->Write(data, size);
  fWriteError = n != size;
  return n;
}

int32_t TQZBufferedOutputStream::WriteBuffer(int32_t offset, int32_t size) {
  return InternalWrite(fBuffer + offset, size);
}

// Tops up the buffer, writes it out when more remains, then buffers the remainder or passes it on
// directly. With a buffer of 8 holding 6, a write of 5 adds 2, writes out 8 and keeps 3. A write
// of 12 adds 2, writes out 8 and sends the other 10 directly, as they would not fit.
int32_t TQZBufferedOutputStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  AllocBuffer();
  if (!fBuffer) return InternalWrite(buffer, count);
  const auto* p = static_cast<const uint8_t*>(buffer);
  const int32_t space = fBufferSize - fCount;
  const int32_t n = space > 0 ? std::min(space, count) : 0;
  if (n > 0) {
    std::memcpy(fBuffer + fCount, p, static_cast<size_t>(n));
    fCount += n;
  }
  const int32_t rest = count - n;
  if (rest > 0) {
    if (fCount > 0) {
      // The buffered bytes come before the rest and must go out first. If they are not taken
      // whole, the answer is 0 for the entire call, the n bytes just copied included.
      if (WriteBuffer(0, fCount) < fCount) return 0;
      fCount = 0;
    }
    if (rest >= fBufferSize) return n + InternalWrite(p + n, rest);
    // fBuffer has to be read again here: the write-behind WriteBuffer has switched it to the other
    // buffer.
    std::memcpy(fBuffer, p + n, static_cast<size_t>(rest));
    fCount = rest;
  }
  return count;
}

void TQZBufferedOutputStream::SyncBuffer() {
  if (fCount != 0) {
    if (WriteBuffer(0, fCount) != fCount) RaiseStreamWriteError();
    // Reached only after a full write; a failed one raises with the count unchanged.
    fCount = 0;
  }
}

int32_t TQZBufferedOutputStream::Read(void* buffer, int32_t count) {
  SyncBuffer();
  return Stream()->Read(buffer, count);
}

int64_t TQZBufferedOutputStream::Seek(int64_t offset, TQZSeekOrigin origin) {
  // The wrapped stream's position lies before the buffered bytes until they are written, so an
  // offset from the current position would otherwise count from the wrong place.
  SyncBuffer();
  return Stream()->Seek(offset, origin);
}

void TQZBufferedOutputStream::SetSize(int64_t size) {
  SyncBuffer();
  Stream()->SetSize(size);
}

int64_t TQZBufferedOutputStream::GetSize() {
  // Buffered bytes may extend the stream, so they are written before the size is taken.
  SyncBuffer();
  return Stream()->GetSize();
}

void TQZBufferedOutputStream::Commit() {
  SyncBuffer();
  Stream()->Commit();
}

void TQZBufferedOutputStream::Abort() noexcept {
  // Drops the pending bytes, so that no later SyncBuffer, the destructor's included, writes them
  // to an aborted stream.
  fCount = 0;
  TQZCustomStreamAdapter::Abort();
}

// ---------------------------------------------------------------------------------------
// Write-behind thread

TQZAsyncOutputThread::~TQZAsyncOutputThread() {
  // The thread starts with the first write, so a stream that never handed one over has nothing to
  // join.
  if (!fThread.joinable()) return;
  {
    std::unique_lock lock(fLock);
    fDone.wait(lock, [&] { return !fBusy; });
    fTerminating = true;
  }
  fWork.notify_one();
  fThread.join();
}

// Waits for the previous write, reports its outcome in written and requested, and hands over the
// next. If the previous one fell short the new one is refused, unless force is set, because its
// bytes would follow a gap. Only the pointer is passed on: data must stay unchanged until a later
// wait has returned.
bool TQZAsyncOutputThread::StartWrite(TQZPlainStream* stream, const void* data, int32_t count,
                                      int32_t& written, int32_t& requested, bool force,
                                      int writeback) {
  {
    std::unique_lock lock(fLock);
    fDone.wait(lock, [&] { return !fBusy; });
    written = fWritten;
    requested = fRequested;
    if (written != requested && !force) return false;
    fStream = stream;
    fData = data;
    fDataCount = count;
    fWriteback = writeback;
    fHasWork = true;
    fBusy = true;
  }
  // The job is already set, so a new thread finds fHasWork true even if the notification comes
  // before its wait.
  if (!fThread.joinable()) {
    try {
      fThread = std::thread([this] { Run(); });
    } catch (...) {
      std::lock_guard lock(fLock);
      // Without a thread nobody would clear fBusy, and every later wait, the destructor's too,
      // would hang.
      fHasWork = false;
      fBusy = false;
      throw;
    }
  }
  fWork.notify_one();
  return true;
}

bool TQZAsyncOutputThread::StartWrite(TQZPlainStream* stream, const void* data, int32_t count,
                                      bool force, int writeback) {
  int32_t written = 0, requested = 0;
  return StartWrite(stream, data, count, written, requested, force, writeback);
}

// Keeps the counts of the last write, so the caller can still see that it fell short.
void TQZAsyncOutputThread::WaitIdle() {
  std::unique_lock lock(fLock);
  fDone.wait(lock, [&] { return !fBusy; });
}

// With both counts at 0 they agree again, and the next StartWrite is accepted even after a
// failure.
void TQZAsyncOutputThread::WaitIdleAndClear() {
  std::unique_lock lock(fLock);
  fDone.wait(lock, [&] { return !fBusy; });
  fWritten = 0;
  fRequested = 0;
}

int32_t TQZAsyncOutputThread::Written() {
  std::lock_guard lock(fLock);
  return fWritten;
}

int32_t TQZAsyncOutputThread::Requested() {
  std::lock_guard lock(fLock);
  return fRequested;
}

void TQZAsyncOutputThread::Run() {
  std::unique_lock lock(fLock);
  for (;;) {
    fWork.wait(lock, [&] { return fHasWork || fTerminating; });
    // Work is looked at before fTerminating, so a write already handed over is done before the
    // thread ends.
    if (fHasWork) {
      TQZPlainStream* stream = fStream;
      const void* data = fData;
      const int32_t count = fDataCount;
      const int writeback = fWriteback;
      fRequested = count;
      // The write runs without the lock, as it may take long. The job was copied to locals, and
      // fBusy keeps StartWrite from replacing it meanwhile.
      lock.unlock();
      int32_t n = 0;
      try {
        n = stream->Write(data, count);
      } catch (...) {
        LogSwallowed("Write-behind stream");
        // An exception cannot cross to the caller's thread, so it becomes a count of 0: for a
        // block of 4096 the counts are 0 and 4096, and their difference refuses the next block.
        n = 0;
      }
      // Only a start: the file's dirty pages (its writes so far) are submitted and the call
      // returns; a failure shows at the commit's flush like any other.
      if (writeback >= 0 && n == count) ::sync_file_range(writeback, 0, 0, SYNC_FILE_RANGE_WRITE);
      lock.lock();
      fWritten = n;
      fHasWork = false;
      fBusy = false;
      fDone.notify_all();
    }
    if (fTerminating) return;
  }
}

// ---------------------------------------------------------------------------------------
// Write-behind stream

TQZAsyncOutputStream::~TQZAsyncOutputStream() {
  // The flush belongs here rather than in the base destructor, since the thread and both buffers
  // are members of this class and are gone by then.
  if (fFlushOnDestroy && !fWriteError) {
    try {
      TQZAsyncOutputStream::SyncBuffer();
    } catch (...) {
      LogSwallowed("Failed to flush the stream");
    }
  }
  // Keeps the base destructor from flushing again.
  fFlushOnDestroy = false;
  TQZAsyncOutputStream::FreeBuffer();
}

// Two buffers of the same size: the caller fills one while the thread writes the other.
void TQZAsyncOutputStream::AllocBuffer() {
  if (fBuffer || fBufferSize <= 0) return;
  fBufferA = NewStreamBytes(static_cast<size_t>(fBufferSize));
  fBufferB = NewStreamBytes(static_cast<size_t>(fBufferSize));
  fBuffer = fBufferA.get();
  fCount = 0;
}

void TQZAsyncOutputStream::FreeBuffer() noexcept {
  // The thread may still be reading from one of the buffers, so the wait comes before they are
  // freed.
  fThread.WaitIdleAndClear();
  fBuffer = nullptr;
  fBufferA.reset();
  fBufferB.reset();
  TQZCustomBufferedStream::FreeBuffer();
}

// Counts bytes passed on and returns the file's handle when a writeback is due, otherwise -1. In
// fWritebackHandle -2 means not looked up yet and -1 that the stream is no TQZFileStream, so the
// cast runs once. The count restarts from 0 and the excess is not carried over: if the threshold
// were 8 MB, writes of 3 MB would make every third one due.
int TQZAsyncOutputStream::NoteHandedOn(int64_t bytes) noexcept {
  if (fWritebackHandle == -2) {
    const auto* file = dynamic_cast<const TQZFileStream*>(Stream());
    fWritebackHandle = file ? file->Handle() : -1;
  }
  if (fWritebackHandle < 0) return -1;
  fSinceWriteback += bytes;
  if (fSinceWriteback < AsyncOutputWritebackBytes) return -1;
  fSinceWriteback = 0;
  return fWritebackHandle;
}

// The returned size means accepted, not written. A failure of this block shows at the next
// hand-off, at a direct write or in SyncBuffer.
int32_t TQZAsyncOutputStream::WriteBuffer(int32_t offset, int32_t size) {
  // Counted before the hand-off: a refused one fails the stream, whose count no longer matters.
  const int writeback = NoteHandedOn(size);
  if (!fThread.StartWrite(Stream(), fBuffer + offset, size, false, writeback)) {
    fWriteError = true;
    return 0;
  }
  fWriteError = false;
  // The other buffer is free: StartWrite returned only after the write that used it had ended.
  fBuffer = fBuffer == fBufferA.get() ? fBufferB.get() : fBufferA.get();
  return size;
}

int32_t TQZAsyncOutputStream::InternalWrite(const void* data, int32_t size) {
  // Write sends a large remainder here right after handing over the buffer, so the thread may
  // still be writing the bytes that precede it.
  fThread.WaitIdle();
  // A failed hand-off refuses direct writes as well: the order of the bytes is lost.
  if (fThread.Written() != fThread.Requested()) {
    fWriteError = true;
    return 0;
  }
  const int32_t n = TQZBufferedOutputStream::InternalWrite(data, size);
  // Written here, on the caller's thread: its writeback starts here too.
  if (const int writeback = NoteHandedOn(n); writeback >= 0)
    ::sync_file_range(writeback, 0, 0, SYNC_FILE_RANGE_WRITE);
  return n;
}

// The base call only hands the last buffer over; whether it was written is known after the wait.
// The counts are compared then, and an error noted earlier is kept, so a lost block raises here at
// the latest.
void TQZAsyncOutputStream::SyncBuffer() {
  if (fCount >= 1) TQZBufferedOutputStream::SyncBuffer();
  fThread.WaitIdle();
  fWriteError = fThread.Requested() != fThread.Written() || fWriteError;
  if (fWriteError) RaiseStreamWriteError();
}

void TQZAsyncOutputStream::Abort() noexcept {
  // The thread must be done with the stream before it is aborted.
  fThread.WaitIdleAndClear();
  TQZBufferedOutputStream::Abort();
}

// ---------------------------------------------------------------------------------------
// Buffered input

int32_t TQZCustomBufferedInputStream::InternalRead(void* data, int32_t size) {
  return Stream()->Read(data, size);
}

void TQZCustomBufferedInputStream::FreeBuffer() noexcept {
  TQZCustomBufferedStream::FreeBuffer();
  fBufferPos = 0;
}

int32_t TQZCustomBufferedInputStream::Write(const void* buffer, int32_t count) {
  SyncBuffer();
  return Stream()->Write(buffer, count);
}

int64_t TQZCustomBufferedInputStream::Seek(int64_t offset, TQZSeekOrigin origin) {
  // Moves the wrapped stream back over bytes buffered but not yet read, so a seek from the current
  // position starts where the caller stopped reading.
  SyncBuffer();
  return Stream()->Seek(offset, origin);
}

void TQZCustomBufferedInputStream::SetSize(int64_t size) {
  SyncBuffer();
  Stream()->SetSize(size);
}

void TQZBufferedInputStream::AllocBuffer() {
  if (!fBuffer) fBufferPos = 0;
  TQZCustomBufferedStream::AllocBuffer();
}

// Makes at most one read of the wrapped stream per call, so it may return fewer bytes than asked
// for. With a buffer of 8 and 3 bytes left, a read of 5 copies 3, refills, copies 2 and leaves the
// position at 2. A read of 20 copies 3 and reads the other 17 directly into the caller's memory.
int32_t TQZBufferedInputStream::Read(void* buffer, int32_t count) {
  if (count < 1) return 0;
  AllocBuffer();
  if (!fBuffer) return InternalRead(buffer, count);
  auto* p = static_cast<uint8_t*>(buffer);
  const int32_t avail = fCount - fBufferPos;
  if (avail >= count) {
    std::memcpy(p, fBuffer + fBufferPos, static_cast<size_t>(count));
    fBufferPos += count;
    return count;
  }
  if (avail > 0) std::memcpy(p, fBuffer + fBufferPos, static_cast<size_t>(avail));
  // Marked empty before reading, so if InternalRead throws, the bytes already copied are not
  // served again.
  fCount = 0;
  fBufferPos = 0;
  const int32_t rest = count - avail;
  if (rest > fBufferSize) return avail + std::max(0, InternalRead(p + avail, rest));
  const int32_t n = InternalRead(fBuffer, fBufferSize);
  fCount = std::max(0, n);
  const int32_t copied = std::min(fCount, rest);
  std::memcpy(p + avail, fBuffer, static_cast<size_t>(copied));
  fBufferPos = copied;
  return avail + copied;
}

void TQZBufferedInputStream::SyncBuffer() {
  // The offset is zero or negative: with 8 bytes buffered and 2 of them read, the stream goes back
  // by 6.
  if (fBufferPos != fCount) Stream()->Seek(fBufferPos - fCount, soCurrent);
  fCount = 0;
  fBufferPos = 0;
}

// ---------------------------------------------------------------------------------------
// Read-ahead

TQZAsyncInputStream::~TQZAsyncInputStream() { TQZAsyncInputStream::FreeBuffer(); }

// Waits for the task's end whatever its outcome; its exception is dropped. The reference is
// released as well, so a second call does nothing.
void WaitQuietly(Ref<IQZWorkItem>& task) noexcept {
  if (!task) return;
  try {
    task->WaitFor(kWaitInfinite);
  } catch (...) {
  }
  task = nullptr;
}

void TQZAsyncInputStream::StopReadAhead() noexcept {
  // The fills not begun yet read nothing.
  fStopFills.store(true, std::memory_order_relaxed);
  DropFills();
  // Cleared only once every fill has ended, so that later fills read again.
  fStopFills.store(false, std::memory_order_relaxed);
}

void TQZAsyncInputStream::LetGoOfCurrent() noexcept {
  // The short first fill's buffer is too small for a fill: it never joins the free ones.
  if (fBuffer && fBuffer != fFirstBuffer.get()) fFree.push_back(fBuffer);
}

// Each fill is waited for before its buffer is declared free, as a running one still writes into
// it. The bytes read are discarded and the wrapped stream is not moved back; SyncBuffer does that
// itself.
void TQZAsyncInputStream::DropFills() noexcept {
  for (auto& f : fFills) {
    WaitQuietly(f->Task);
    fFree.push_back(f->Target);
  }
  fFills.clear();
}

// Keeps up to fDepth fills queued, each waiting for the one before it, so the stream is read by
// one task at a time and in order. Buffers are created only when none is free: with a depth of 2,
// two are being filled while the caller reads a third, which is reused once the caller moves on.
void TQZAsyncInputStream::QueueFills() {
  while (static_cast<int32_t>(fFills.size()) < fDepth) {
    if (fFree.empty()) {
      fBuffers.push_back(NewStreamBytes(static_cast<size_t>(fBufferSize)));
      fFree.push_back(fBuffers.back().get());
    }
    auto fill = std::make_shared<TFill>();
    fill->Target = fFree.back();
    // The fill before this one: this one starts once it has ended.
    std::shared_ptr<TFill> before = fFills.empty() ? nullptr : fFills.back();
    Ref<IQZWorkItem> beforeTask = before ? before->Task : nullptr;
    // The task uses this stream through a bare pointer, so every fill must have ended before the
    // stream goes; FreeBuffer, called by the destructor, waits for them.
    fill->Task =
        TQZThreadPool::GetGlobal()->QueueExecutable([this, fill, before, beforeTask]() mutable {
          if (before) {
            // Let go of the fill before at once: the fills do not hold on to each other.
            WaitQuietly(beforeTask);
            const bool go = before->More;
            before = nullptr;
            if (!go) return;
          }
          if (fStopFills.load(std::memory_order_relaxed)) return;
          TFill& f = *fill;
          // The fill holds its task and the task holds the fill; letting go here breaks that
          // circle. The object lives on, because fFills or the waiting AllocBuffer keeps it until
          // the task has ended.
          fill = nullptr;
          f.Count = std::max(0, InternalRead(f.Target, fBufferSize));
          // A full buffer means more may follow. A short one means the end, unless FillCutShort()
          // says otherwise.
          f.More = f.Count == fBufferSize || FillCutShort();
        });
    // Taken off the list only after queueing succeeded, so an exception there does not lose the
    // buffer.
    fFree.pop_back();
    fFills.push_back(std::move(fill));
  }
}

// Makes the next block current: from the oldest queued fill if there is one, otherwise by reading
// here. After the end it leaves fCount at 0, which ends the loop in Read.
void TQZAsyncInputStream::AllocBuffer() {
  if (fEndReached) {
    fCount = 0;
    fBufferPos = 0;
    return;
  }
  bool more;
  if (fFills.empty()) {
    if (fFirstFill > 0 && fFirstFill < fBufferSize && fBuffers.empty() && !fFirstBuffer) {
      // A short first fill, into a buffer of its size, with no read-ahead behind it: the next
      // fill reads at once, into a whole buffer.
      fFirstBuffer = NewStreamBytes(static_cast<size_t>(fFirstFill));
      fBuffer = fFirstBuffer.get();
      fCount = std::max(0, InternalRead(fBuffer, fFirstFill));
      fEndReached = fCount < fFirstFill && !FillCutShort();
      fBufferPos = 0;
      return;
    }
    // The first fill, or the first after a SyncBuffer, a short first fill or a failed
    // read-ahead: synchronous.
    if (fBuffers.empty())
      fBuffers.push_back(NewStreamBytes(static_cast<size_t>(std::max(fBufferSize, 1))));
    uint8_t* target = fBuffers.front().get();
    const int32_t n = std::max(0, InternalRead(target, fBufferSize));
    if (fBuffer != target) LetGoOfCurrent();
    // After a SyncBuffer the target may be on the free list. Left there, QueueFills could give it
    // to a background fill while the caller reads from it.
    fFree.erase(std::remove(fFree.begin(), fFree.end(), target), fFree.end());
    fBuffer = target;
    fCount = n;
    more = fCount == fBufferSize || FillCutShort();
  } else {
    std::shared_ptr<TFill> fill = fFills.front();
    Ref<IQZWorkItem> task = fill->Task;
    try {
      task->WaitForAndRaise(kWaitInfinite);
    } catch (...) {
      // The fills after a failed one read nothing: the next fill reads synchronously again.
      fill->Task = nullptr;
      DropFills();
      throw;
    }
    fill->Task = nullptr;
    fFills.erase(fFills.begin());
    // Comes before fBuffer is replaced, so QueueFills below can reuse the block just read.
    LetGoOfCurrent();
    fBuffer = fill->Target;
    fCount = fill->Count;
    more = fill->More;
  }
  if (fBufferSize > 0 && more) {
    QueueFills();
  } else {
    DropFills();
    // The block just taken may still hold bytes; the flag takes effect at the next call.
    fEndReached = true;
  }
  fBufferPos = 0;
}

// Goes on over as many blocks as needed, so fewer bytes than count mean the end or a failure put
// off to the next call. A used-up block is replaced at once, even when the request is already met,
// which keeps the read-ahead running.
int32_t TQZAsyncInputStream::Read(void* buffer, int32_t count) {
  if (count < 1) return 0;
  // The exchange clears the stored error, so it is raised once and the read after it tries a new
  // fill.
  if (fDeferred) std::rethrow_exception(std::exchange(fDeferred, nullptr));
  if (!fBuffer) AllocBuffer();
  auto* p = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (fCount != 0) {
    const int32_t n = std::min(fCount - fBufferPos, count - done);
    if (n > 0) {
      std::memcpy(p + done, fBuffer + fBufferPos, static_cast<size_t>(n));
      fBufferPos += n;
      done += n;
    }
    if (fBufferPos >= fCount) {
      if (done < count) {
        AllocBuffer();
      } else {
        // A read the buffer answered whole hands its bytes over; the failure of the fill after
        // it is the next read's error.
        try {
          AllocBuffer();
        } catch (...) {
          fDeferred = std::current_exception();
          return done;
        }
      }
    }
    if (done >= count) break;
  }
  return done;
}

// A count beyond Buffered() is cut to it, so one call never goes past the current block. Reaching
// the block's end makes another one current, and the old one may be refilled in the background, so
// pointers into it no longer hold.
void TQZAsyncInputStream::Skip(int32_t count) {
  const int32_t n = std::min(count, Buffered());
  if (n < 1) return;
  fBufferPos += n;
  if (fBufferPos < fCount) return;
  // As a read that the buffer answered whole.
  try {
    AllocBuffer();
  } catch (...) {
    fDeferred = std::current_exception();
  }
}

// Sets the wrapped stream back to the caller's position. With 8 bytes in the block, 3 of them
// read, and two fills of 8 behind it, it seeks back 16 and then 5. The fills must end first: until
// then their counts are unknown and they may still move the stream.
void TQZAsyncInputStream::SyncBuffer() {
  fDeferred = nullptr;
  if (!fFills.empty()) {
    // Every fill read ahead goes back; the first failure among them is raised.
    int64_t ahead = 0;
    std::exception_ptr failure;
    for (auto& f : fFills) {
      try {
        Ref<IQZWorkItem> task = f->Task;
        task->WaitForAndRaise(kWaitInfinite);
        ahead += f->Count;
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    DropFills();
    if (failure) std::rethrow_exception(failure);
    if (ahead > 0) Stream()->Seek(-ahead, soCurrent);
  }
  if (fBufferPos != fCount) Stream()->Seek(fBufferPos - fCount, soCurrent);
  // Needs fBuffer, so it comes before the pointer is cleared; the null pointer then makes the next
  // Read load a block.
  LetGoOfCurrent();
  fCount = 0;
  fBufferPos = 0;
  fBuffer = nullptr;
  fEndReached = false;
}

void TQZAsyncInputStream::FreeBuffer() noexcept {
  // Running fills write into the buffers freed below, so they are ended first.
  StopReadAhead();
  fDeferred = nullptr;
  fFree.clear();
  fBuffers.clear();
  fFirstBuffer = nullptr;
  fBuffer = nullptr;
  fEndReached = false;
  TQZCustomBufferedInputStream::FreeBuffer();
}

// ---------------------------------------------------------------------------------------
// Forward-only with a cache

int32_t TQZCachedUnidirectStream::Read(void* buffer, int32_t count) {
  // fCachePosition counts the bytes delivered since the start, including those past the cache;
  // fCacheCount counts the bytes kept.
  if (count <= 0) return 0;
  auto* p = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  if (fCachePosition < fCacheCount) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(count, fCacheCount - fCachePosition));
    std::memcpy(p, fCache.data() + fCachePosition, static_cast<size_t>(n));
    fCachePosition += n;
    done = n;
  }
  if (done == count) return done;
  const int32_t got = std::max(0, Stream()->Read(p + done, count - done));
  // New bytes are cached only while the cache holds everything delivered so far.
  if (got > 0 && fCachePosition == fCacheCount) {
    int64_t store = got;
    // With a limit of 100 and 90 bytes kept, 30 new bytes add only 10. The position then becomes
    // 120, and from there on nothing more is cached. A limit of 0 means none.
    if (fMaxCacheSize > 0) store = std::min<int64_t>(store, fMaxCacheSize - fCacheCount);
    if (store > 0) {
      const int64_t need = fCacheCount + store;
      if (need > static_cast<int64_t>(fCache.size())) {
        // Doubling keeps the copying low over many small reads: a cache of 128 that needs 130
        // grows to 256. The cap cannot fall below need, as store was already cut to the limit.
        int64_t capacity = std::max<int64_t>({need, 2 * static_cast<int64_t>(fCache.size()), 128});
        if (fMaxCacheSize > 0) capacity = std::min(capacity, fMaxCacheSize);
        fCache.resize(static_cast<size_t>(capacity));
      }
      std::memcpy(fCache.data() + fCacheCount, p + done, static_cast<size_t>(store));
      fCacheCount += store;
    }
  }
  fCachePosition += got;
  return done + got;
}

// Every call goes back to the start, whatever its arguments. That works only while the cache holds
// all bytes delivered; otherwise it raises and the position stays.
int64_t TQZCachedUnidirectStream::Seek(int64_t, TQZSeekOrigin) {
  if (fCachePosition > fCacheCount)
    CreateErrorFmtOfClass(SCachedStreamRewind, {fCachePosition, fCacheCount},
                          ExceptClassOf<EStreamError>)
        ->Raise();
  fCachePosition = 0;
  return 0;
}

}  // namespace qz
