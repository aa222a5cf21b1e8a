/*
 * Serves a document to a reader in pieces, asking a builder for chunks only while the bytes in
 * hand fall short of the request. The first read begins the build, surplus bytes wait in fBuffer,
 * and the read that takes the last byte ends the build. A build error is kept and raised again on
 * later reads, and destroying a half-read stream still ends its build. The synchronized variant
 * puts one mutex around reading, stopping and progress.
 */
#include "views/export/export_stream.h"

#include <algorithm>
#include <cstring>

#include "core/errors/except_utils.h"
#include "core/log/log.h"

namespace qz {

namespace {
constexpr std::string_view kCloseLogNames[] = {"ERROR_MESSAGE"};
}  // namespace

// ---------------------------------------------------------------------------------------
// TQZSequentialDataBuilder

void TQZSequentialDataBuilder::EndBuild() {
  // The handler is moved out before it runs, so one that throws or calls EndBuild again finds the
  // field already empty.
  std::function<void()> handler = std::exchange(OnEndBuild, nullptr);
  if (handler) handler();
}

int32_t TQZSequentialDataBuilder::BuildNext(std::string& chunk) {
  int32_t n = BuildChunk(chunk);
  // The index moves only after BuildChunk, which therefore sees its own chunk's number; a throw
  // leaves it in place.
  ++fIndex;
  return n;
}

// ---------------------------------------------------------------------------------------
// TQZGenerateOnDemandStream

TQZGenerateOnDemandStream::TQZGenerateOnDemandStream(Ref<TQZSequentialDataBuilder> builder)
    : fBuilder(std::move(builder)) {}

TQZGenerateOnDemandStream::~TQZGenerateOnDemandStream() {
  if (fStarted && !fFinished) EndBuilding();
}

void TQZGenerateOnDemandStream::EndBuilding() noexcept {
  // Set first so that no other path ends the build again. Errors are logged, not thrown: the
  // destructor may not throw, and ReadChunks has its own error to pass on.
  fFinished = true;
  try {
    fBuilder->EndBuild();
  } catch (const Exception& e) {
    LogErrorFmtEx(SDataGeneratorCloseFailed, kCloseLogNames, {e.Message()});
  } catch (const std::exception& e) {
    LogErrorFmtEx(SDataGeneratorCloseFailed, kCloseLogNames, {std::string(e.what())});
  }
}

double TQZGenerateOnDemandStream::get_Progress() {
  // Failure is tested first because a failed build is also marked finished and would otherwise
  // report 1.
  if (fFailure || !fStarted) return 0.0;
  if (fFinished) return 1.0;
  return fBuilder->get_Progress();
}

bool TQZGenerateOnDemandStream::ReadEx(double& progress, int32_t& readCount, TQZByteSpan buffer,
                                       int32_t count) {
  readCount = Read(buffer, count);
  progress = get_Progress();
  return !fFinished && !fFailure;
}

void TQZGenerateOnDemandStream::Stop(std::string_view message) { DoStop(message); }

void TQZGenerateOnDemandStream::DoStop(std::string_view message) {
  // The message is stored before the flag, so a reader that sees the flag finds its text.
  fStopMessage = std::string(message);
  fStopped.store(true);
}

int32_t TQZGenerateOnDemandStream::DoRead(uint8_t* buffer, int32_t /*length*/, int32_t count,
                                          int32_t offset) {
  return ReadChunks(buffer + offset, count);
}

int32_t TQZGenerateOnDemandStream::ReadChunks(uint8_t* dest, int32_t count) {
  // Raised outside the try, so a stop neither records a failure nor ends the build; the destructor
  // ends it.
  if (fStopped.load())
    CreateError(fStopMessage.empty() ? SStreamForcedlyStopped.Text() : fStopMessage)->Raise();
  // A failed build is over: a later read gives its error again, not an end of the document
  // that would pass a cut export for a whole one.
  if (fFailure) std::rethrow_exception(fFailure);
  try {
    if (!fStarted) {
      fStarted = true;
      fBuilder->BeginBuild();
    }
    // The held bytes lie at the buffer's start; chunks are appended after them.
    fBuffer.resize(fHeld);
    int64_t available = static_cast<int64_t>(fHeld);
    bool hasNext = true;
    std::string chunk;
    while (available < count && (hasNext = fBuilder->get_HasNext())) {
      chunk.clear();
      int32_t n = fBuilder->BuildNext(chunk);
      // A length outside the chunk is cut to its bounds, so append never reads past it.
      n = std::clamp<int32_t>(n, 0, static_cast<int32_t>(chunk.size()));
      fBuffer.append(chunk.data(), static_cast<size_t>(n));
      available += n;
    }
    // The loop skips this question once the request is filled. Asking here lets the read that
    // takes the last byte finish the build: "aabbccdd" in twos ends on the fourth read, not a
    // fifth.
    if (available >= count) hasNext = fBuilder->get_HasNext();
    const auto done = static_cast<int32_t>(std::min<int64_t>(count, available));
    if (done > 0) std::memcpy(dest, fBuffer.data(), static_cast<size_t>(done));
    const size_t rest = static_cast<size_t>(available - done);
    if (rest > 0) {
      // The tail of the data moves to the start for the next read.
      fBuffer.erase(0, static_cast<size_t>(done));
      fHeld = rest;
    } else {
      fBuffer.clear();
      fHeld = 0;
      if (!hasNext && !fFinished) {
        // Set before EndBuild, so that if it throws, the catch below does not call it a second
        // time.
        fFinished = true;
        fBuilder->EndBuild();
      }
    }
    return done;
  } catch (...) {
    fFailure = std::current_exception();
    if (!fFinished) EndBuilding();
    throw;
  }
}

int32_t TQZGenerateOnDemandStream::DoWrite(const uint8_t*, int32_t, int32_t, int32_t) {
  CreateAbstractError(this, "DoWrite")->Raise();
  return 0;
}
int64_t TQZGenerateOnDemandStream::GetSize() {
  CreateAbstractError(this, "GetSize")->Raise();
  return 0;
}
int64_t TQZGenerateOnDemandStream::GetPosition() {
  CreateAbstractError(this, "GetPosition")->Raise();
  return 0;
}
void TQZGenerateOnDemandStream::SetSize(int64_t) { CreateAbstractError(this, "SetSize")->Raise(); }
void TQZGenerateOnDemandStream::SetPosition(int64_t) {
  CreateAbstractError(this, "SetPosition")->Raise();
}
int64_t TQZGenerateOnDemandStream::Seek(int64_t, TQZStreamSeekOrigin) {
  CreateAbstractError(this, "Seek")->Raise();
  return 0;
}

// ---------------------------------------------------------------------------------------
// TQZGenerateOnDemandSynchronizedStream

int32_t TQZGenerateOnDemandSynchronizedStream::DoRead(uint8_t* buffer, int32_t length,
                                                      int32_t count, int32_t offset) {
  // The mutex is not recursive and builder code runs under it, so a builder must not call this
  // stream's Stop or get_Progress.
  std::lock_guard guard(fLock);
  return TQZGenerateOnDemandStream::DoRead(buffer, length, count, offset);
}

void TQZGenerateOnDemandSynchronizedStream::DoStop(std::string_view message) {
  std::lock_guard guard(fLock);
  TQZGenerateOnDemandStream::DoStop(message);
}

double TQZGenerateOnDemandSynchronizedStream::get_Progress() {
  std::lock_guard guard(fLock);
  return TQZGenerateOnDemandStream::get_Progress();
}

}  // namespace qz
