// The system's shared stream type: reference-counted, remotable stream interfaces with
// strict-count reads and writes, 64-bit seek and block copies; the base class that serves them
// from a few virtual operations; and the adapters between interfaced and plain streams.
//
// Buffers are byte spans; a Count of -1 means the whole buffer.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/base/object.h"
#include "core/errors/exceptions.h"
#include "storage/plain_stream.h"
#include "storage/storage_intf.h"
#include "storage/stream_types.h"

namespace qz {

// IQZSequentialStream, IQZSequentialProgressStream, IQZStream and IQZStreamPersist are
// declared by the generated storage/storage_intf.h (described in storage/storage.idl).

// Every error of the stream classes.
class EQZInterfacedStreamException : public EQZException {
  QZ_EXCEPTION(EQZInterfacedStreamException, EQZException)

 public:
  explicit EQZInterfacedStreamException(std::string message) : EQZException(std::move(message)) {}
};

// The copy chunk: copies go through one buffer of this size on the copier's stack.
inline constexpr int32_t StreamCopyChunkSize = 61440;

class TQZInterfacedStream
    : public TQZImplements<TQZCustomInterfacedObject, IQZStream, IQZStreamPersist> {
  QZ_CLASS(TQZInterfacedStream, TQZCustomInterfacedObject)

 public:
  int32_t Read(std::span<uint8_t> buffer, int32_t count = -1) override;
  int32_t Write(std::span<const uint8_t> buffer, int32_t count = -1, int32_t offset = 0) override;
  int64_t get_Size() override { return GetSize(); }
  int64_t get_Position() override { return GetPosition(); }
  void set_Size(int64_t value) override { SetSize(value); }
  void set_Position(int64_t value) override { SetPosition(value); }
  int64_t Seek(int64_t offset, TQZStreamSeekOrigin origin) override = 0;
  void ReadBuffer(std::span<uint8_t> buffer, int32_t count = -1) override;
  void WriteBuffer(std::span<const uint8_t> buffer, int32_t count = -1,
                   int32_t offset = 0) override;
  int64_t CopyFrom(IQZStream* source) override;
  int64_t CopyFromEx(IQZStream* source, int64_t count) override;
  int64_t CopyTo(IQZStream* dest) override;
  int64_t CopyToEx(IQZStream* dest, int64_t count) override;
  void SaveToStream(IQZStream* stream) override;
  void LoadFromStream(IQZStream* stream) override;

 protected:
  // Reads up to count bytes into buffer[offset...]; the number read.
  virtual int32_t DoRead(uint8_t* buffer, int32_t length, int32_t count, int32_t offset) = 0;
  // Writes count bytes from buffer[offset...]; the number written.
  virtual int32_t DoWrite(const uint8_t* buffer, int32_t length, int32_t count, int32_t offset) = 0;
  virtual int64_t GetSize();
  virtual int64_t GetPosition();
  virtual void SetSize(int64_t value) = 0;
  virtual void SetPosition(int64_t value);
};

// An interfaced stream over a plain stream.
class TQZInterfacedStreamAdapter : public TQZInterfacedStream {
  QZ_CLASS(TQZInterfacedStreamAdapter, TQZInterfacedStream)

 public:
  TQZInterfacedStreamAdapter(TQZPlainStream* stream, bool readOnly, bool ownsStream = false)
      : fStream(stream), fReadOnly(readOnly), fOwnsStream(ownsStream) {}
  // Creates an adapter handed out as IQZStream: the reference alone keeps it alive.
  static Ref<IQZStream> CreateIntf(TQZPlainStream* stream, bool readOnly, bool ownsStream);

  int64_t Seek(int64_t offset, TQZStreamSeekOrigin origin) override;
  TQZPlainStream* Stream() const noexcept { return fStream; }

 protected:
  ~TQZInterfacedStreamAdapter() override;
  int32_t DoRead(uint8_t* buffer, int32_t length, int32_t count, int32_t offset) override;
  int32_t DoWrite(const uint8_t* buffer, int32_t length, int32_t count, int32_t offset) override;
  int64_t GetSize() override { return fStream->GetSize(); }
  int64_t GetPosition() override { return fStream->GetPosition(); }
  void SetSize(int64_t value) override;
  void SetPosition(int64_t value) override { fStream->SetPosition(value); }
  void DoDispose() override;

 private:
  TQZPlainStream* fStream;
  bool fReadOnly;
  bool fOwnsStream;
};

// Completing a written stream. A file created over an existing one (IQZFileStorage.CreateFile)
// gets its new content only when the writer is done: when the last reference to the stream
// goes (or it is disposed) the new content replaces the old file, unless a write failed or the
// stream was aborted; a failure at that moment is logged and the old file stays. CommitStream
// puts the content in place now and raises when that fails (the old file stays); AbortStream
// throws the new content away. Both do nothing for streams without such a step.
void CommitStream(IQZStream* stream);
void AbortStream(IQZStream* stream) noexcept;

// A plain stream over an IQZStream.
class TQZStreamAdapter : public TQZPlainStream {
 public:
  // Raises "AStream parameter of TQZStreamAdapter.Create method must be initialized" for nil.
  explicit TQZStreamAdapter(Ref<IQZStream> stream, bool disposeStream = false);
  ~TQZStreamAdapter() override;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TQZSeekOrigin origin) override;
  // The 32-bit seek: raises when the new position does not fit 32 bits.
  int32_t Seek32(int32_t offset, TQZSeekOrigin origin);
  int64_t GetSize() override { return fStream->get_Size(); }
  void SetSize(int64_t size) override { fStream->set_Size(size); }
  // Passed on to the interfaced stream (CommitStream, AbortStream).
  void Commit() override;
  void Abort() noexcept override;

 private:
  Ref<IQZStream> fStream;
  bool fDisposeStream;
};

}  // namespace qz
