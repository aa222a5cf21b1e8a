// Exports as streams read on demand. A sequential data builder writes a document chunk by
// chunk; the generate-on-demand stream pulls chunks only as fast as its reader takes bytes, so
// a document of any size passes through a buffer of one request plus one chunk. The client
// reads the stream's IQZSequentialProgressStream (ReadEx) until it answers false.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include "core/base/object.h"
#include "storage/intf_stream.h"
#include "storage/storage_intf_forward.h"

namespace qz {

inline constexpr TQZMessage<0> SStreamForcedlyStopped =
    "Failed to read: stream was forcedly stopped.";
inline constexpr TQZMessage<1> SDataGeneratorCloseFailed =
    "Error occurred while closing the data generator: %s";

// The builder's face to its stream (in-process only).
class IQZSequentialDataBuilder {
 public:
  virtual double get_Progress() = 0;
  virtual void BeginBuild() = 0;
  virtual void EndBuild() = 0;
  virtual bool get_HasNext() = 0;
  // The next chunk in chunk; its length in bytes.
  virtual int32_t BuildNext(std::string& chunk) = 0;

 protected:
  ~IQZSequentialDataBuilder() = default;
};

// A builder of a fixed number of chunks. A builder serves one document: Index is never reset.
class TQZSequentialDataBuilder : public TQZInterfacedObject, public IQZSequentialDataBuilder {
  QZ_CLASS(TQZSequentialDataBuilder, TQZInterfacedObject)

 public:
  // Called by EndBuild and cleared right after, so it fires at most once.
  std::function<void()> OnEndBuild;

  double get_Progress() override {
    return fCount > 0 ? static_cast<double>(fIndex) / static_cast<double>(fCount) : 0.0;
  }
  void BeginBuild() override { fCount = GetChunkCount(); }
  void EndBuild() override;
  bool get_HasNext() override { return fIndex < fCount; }
  int32_t BuildNext(std::string& chunk) override;

  int64_t Index() const noexcept { return fIndex; }
  int64_t Count() const noexcept { return fCount; }

 protected:
  virtual int64_t GetChunkCount() = 0;
  // Produces the next chunk; its byte length.
  virtual int32_t BuildChunk(std::string& chunk) = 0;

 private:
  int64_t fIndex = 0;
  int64_t fCount = 0;
};

// Read-only stream over a builder. Everything but reading raises the abstract-method error.
class TQZGenerateOnDemandStream
    : public TQZImplementsForwarding<TQZInterfacedStream, TQZForwards<IQZSequentialStream>,
                                     IQZSequentialProgressStream> {
  QZ_CLASS(TQZGenerateOnDemandStream, TQZInterfacedStream)

 public:
  explicit TQZGenerateOnDemandStream(Ref<TQZSequentialDataBuilder> builder);

  int64_t Seek(int64_t offset, TQZStreamSeekOrigin origin) override;
  // 0 when failed or not started, 1 when finished, else the builder's.
  double get_Progress() override;
  // Read; true while more may follow.
  bool ReadEx(double& progress, int32_t& readCount, TQZByteSpan buffer,
              int32_t count = -1) override;
  // Every later read fails with message (empty: SStreamForcedlyStopped).
  void Stop(std::string_view message);

  bool Started() const noexcept { return fStarted; }
  bool Finished() const noexcept { return fFinished; }
  bool Failed() const noexcept { return fFailure != nullptr; }
  bool Stopped() const noexcept { return fStopped.load(); }

 protected:
  ~TQZGenerateOnDemandStream() override;
  int32_t DoRead(uint8_t* buffer, int32_t length, int32_t count, int32_t offset) override;
  int32_t DoWrite(const uint8_t* buffer, int32_t length, int32_t count, int32_t offset) override;
  int64_t GetSize() override;
  int64_t GetPosition() override;
  void SetSize(int64_t value) override;
  void SetPosition(int64_t value) override;
  // Marks the stream stopped with the message.
  virtual void DoStop(std::string_view message);
  // The read of Algorithms, unlocked.
  int32_t ReadChunks(uint8_t* dest, int32_t count);

 private:
  void EndBuilding() noexcept;

  Ref<TQZSequentialDataBuilder> fBuilder;
  // The bytes produced and not yet read lie at the start; fHeld is their number.
  std::string fBuffer;
  size_t fHeld = 0;
  bool fStarted = false;
  bool fFinished = false;
  // The error that failed the build, given again to every later read.
  std::exception_ptr fFailure;
  std::atomic<bool> fStopped{false};
  std::string fStopMessage;
};

// The stream every export hands out: reads and Stop take one exclusive lock, so a view may
// stop its export from another thread while the client reads.
class TQZGenerateOnDemandSynchronizedStream : public TQZGenerateOnDemandStream {
  QZ_CLASS(TQZGenerateOnDemandSynchronizedStream, TQZGenerateOnDemandStream)

 public:
  using TQZGenerateOnDemandStream::TQZGenerateOnDemandStream;

 protected:
  int32_t DoRead(uint8_t* buffer, int32_t length, int32_t count, int32_t offset) override;
  void DoStop(std::string_view message) override;

 public:
  double get_Progress() override;

 private:
  std::mutex fLock;
};

}  // namespace qz
