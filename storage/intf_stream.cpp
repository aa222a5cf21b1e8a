#include "storage/intf_stream.h"

#include <algorithm>
#include <climits>

#include "core/errors/except_utils.h"

namespace qz {

namespace {

[[noreturn]] void RaiseStreamError(const TQZObject* sender, std::string_view fmt, TArgList args) {
  CreateSenderErrorFmtOfClass(sender, fmt, args, ExceptClassOf<EQZInterfacedStreamException>)
      ->Raise();
  std::terminate();  // not reached
}

int32_t LengthOf(size_t size) noexcept {
  return static_cast<int32_t>(std::min<size_t>(size, INT32_MAX));
}

// Copies count bytes from reader to writer through one chunk buffer on the stack. The chunk is
// limited by limitSize, the size of the stream read from; an empty source with a positive count
// fails at once with the strict read's error instead of looping.
int64_t BlockCopy(IQZStream* reader, IQZStream* writer, int64_t count, int64_t limitSize) {
  if (count <= 0) return count < 0 ? count : 0;
  uint8_t buffer[StreamCopyChunkSize];
  int64_t chunk = std::min<int64_t>({StreamCopyChunkSize, limitSize, count});
  if (chunk <= 0) chunk = std::min<int64_t>(StreamCopyChunkSize, count);
  int64_t remaining = count;
  while (remaining > 0) {
    int32_t n = static_cast<int32_t>(std::min(remaining, chunk));
    reader->ReadBuffer(std::span<uint8_t>(buffer, static_cast<size_t>(n)), n);
    writer->WriteBuffer(std::span<const uint8_t>(buffer, static_cast<size_t>(n)), n, 0);
    remaining -= n;
  }
  return count;
}

// The stream that a disposed adapter is left with: reads and writes nothing.
class TQZNullStream final : public TQZPlainStream {
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t, TQZSeekOrigin) override { return 0; }
  int64_t GetSize() override { return 0; }
  void SetSize(int64_t) override {}
};
TQZNullStream gNullStream;

}  // namespace

// ---------------------------------------------------------------------------------------

int32_t TQZInterfacedStream::Read(std::span<uint8_t> buffer, int32_t count) {
  if (count == 0) return 0;
  int32_t length = LengthOf(buffer.size());
  if (count < 0) {
    count = length;
    if (count == 0) return 0;
  } else if (count > length) {
    RaiseStreamError(this,
                     "When reading from the data stream, the resulting buffer size of %d is less "
                     "than the number of bytes %d required for reading",
                     {length, count});
  }
  return DoRead(buffer.data(), length, count, 0);
}

int32_t TQZInterfacedStream::Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset) {
  if (count == 0) return 0;
  int32_t length = LengthOf(buffer.size());
  bool bad;
  if (count < 0) {
    bad = offset != 0;
    if (!bad) {
      count = length;
      if (count == 0) return 0;
    }
  } else {
    bad = offset < 0 || static_cast<int64_t>(length) - offset < count;
  }
  if (bad) {
    if (offset < 0)
      RaiseStreamError(this,
                       "Invalid parameter values when writing to the data stream: Length = %d; "
                       "Count = %d; Offset = %d",
                       {length, count, offset});
    RaiseStreamError(this,
                     "When writing to the data stream, the initial buffer size of %d is less than "
                     "the number of bytes %d required for writing",
                     {static_cast<int64_t>(length) - offset, count < 0 ? length : count});
  }
  return DoWrite(buffer.data(), length, count, offset);
}

void TQZInterfacedStream::ReadBuffer(std::span<uint8_t> buffer, int32_t count) {
  int32_t asked = count < 0 ? LengthOf(buffer.size()) : count;
  int32_t done = Read(buffer, count);
  if (done != asked)
    RaiseStreamError(this, "When reading bytes from the data stream, %1:d was read instead of %0:d",
                     {asked, done});
}

void TQZInterfacedStream::WriteBuffer(std::span<const uint8_t> buffer, int32_t count,
                                      int32_t offset) {
  int32_t asked = count < 0 ? LengthOf(buffer.size()) : count;
  int32_t done = Write(buffer, count, offset);
  if (done != asked)
    RaiseStreamError(this,
                     "When writing bytes to the data stream, %1:d was written instead of %0:d",
                     {asked, done});
}

int64_t TQZInterfacedStream::CopyFrom(IQZStream* source) {
  int64_t n = source->get_Size();
  source->set_Position(0);
  SetSize(n);
  SetPosition(0);
  return BlockCopy(source, this, n, n);
}

int64_t TQZInterfacedStream::CopyFromEx(IQZStream* source, int64_t count) {
  return BlockCopy(source, this, count, source->get_Size());
}

int64_t TQZInterfacedStream::CopyTo(IQZStream* dest) {
  int64_t n = GetSize();
  SetPosition(0);
  dest->set_Size(n);
  dest->set_Position(0);
  return BlockCopy(this, dest, n, n);
}

int64_t TQZInterfacedStream::CopyToEx(IQZStream* dest, int64_t count) {
  return BlockCopy(this, dest, count, GetSize());
}

void TQZInterfacedStream::SaveToStream(IQZStream* stream) {
  int64_t n = GetSize();
  SetPosition(0);
  BlockCopy(this, stream, n, n);
}

void TQZInterfacedStream::LoadFromStream(IQZStream* stream) {
  if (!stream) return;
  int64_t size = stream->get_Size();
  BlockCopy(stream, this, size - stream->get_Position(), size);
}

int64_t TQZInterfacedStream::GetSize() {
  int64_t pos = Seek(0, ssoCurrent);
  int64_t size = Seek(0, ssoEnd);
  Seek(pos, ssoBegin);
  return size;
}

int64_t TQZInterfacedStream::GetPosition() { return Seek(0, ssoCurrent); }

void TQZInterfacedStream::SetPosition(int64_t value) { Seek(value, ssoBegin); }

// ---------------------------------------------------------------------------------------

Ref<IQZStream> TQZInterfacedStreamAdapter::CreateIntf(TQZPlainStream* stream, bool readOnly,
                                                      bool ownsStream) {
  Ref<TQZInterfacedStreamAdapter> a =
      Make<TQZInterfacedStreamAdapter>(stream, readOnly, ownsStream);
  return Ref<IQZStream>(static_cast<IQZStream*>(a.get()));
}

TQZInterfacedStreamAdapter::~TQZInterfacedStreamAdapter() {
  if (fOwnsStream && fStream != &gNullStream) {
    fStream->Finish();
    delete fStream;
  }
}

void TQZInterfacedStreamAdapter::DoDispose() {
  // A disposed adapter lets its plain stream go (finishing an owned file: a complete rewrite is
  // put in place) and answers defaults.
  TQZPlainStream* s = std::exchange(fStream, &gNullStream);
  if (fOwnsStream && s != &gNullStream) {
    s->Finish();
    delete s;
  }
  TQZInterfacedStream::DoDispose();
}

int64_t TQZInterfacedStreamAdapter::Seek(int64_t offset, TQZStreamSeekOrigin origin) {
  return fStream->Seek(offset, static_cast<TQZSeekOrigin>(origin));
}

int32_t TQZInterfacedStreamAdapter::DoRead(uint8_t* buffer, int32_t, int32_t count,
                                           int32_t offset) {
  return fStream->Read(buffer + offset, count);
}

int32_t TQZInterfacedStreamAdapter::DoWrite(const uint8_t* buffer, int32_t, int32_t count,
                                            int32_t offset) {
  return fStream->Write(buffer + offset, count);
}

void TQZInterfacedStreamAdapter::SetSize(int64_t value) {
  if (fReadOnly) RaiseStreamError(this, "The data stream is open in the read-only mode", {});
  fStream->SetSize(value);
}

void TQZStreamAdapter::Commit() { CommitStream(fStream.get()); }

void TQZStreamAdapter::Abort() noexcept { AbortStream(fStream.get()); }

// ---------------------------------------------------------------------------------------

namespace {
TQZPlainStream* PlainStreamOf(IQZStream* stream) {
  auto* adapter = dynamic_cast<TQZInterfacedStreamAdapter*>(stream);
  return adapter ? adapter->Stream() : nullptr;
}
}  // namespace

void CommitStream(IQZStream* stream) {
  if (TQZPlainStream* s = PlainStreamOf(stream)) s->Commit();
}

void AbortStream(IQZStream* stream) noexcept {
  if (TQZPlainStream* s = PlainStreamOf(stream)) s->Abort();
}

// ---------------------------------------------------------------------------------------

TQZStreamAdapter::TQZStreamAdapter(Ref<IQZStream> stream, bool disposeStream)
    : fStream(std::move(stream)), fDisposeStream(disposeStream) {
  if (!fStream) CreateParamNotInitializedError("AStream", "TQZStreamAdapter.Create")->Raise();
}

TQZStreamAdapter::~TQZStreamAdapter() {
  if (fDisposeStream && fStream) {
    try {
      DisposeObject(fStream.get(), false);
    } catch (...) {
    }
  }
}

int32_t TQZStreamAdapter::Read(void* buffer, int32_t count) {
  if (count < 0) return 0;
  return fStream->Read(
      std::span<uint8_t>(static_cast<uint8_t*>(buffer), static_cast<size_t>(count)), -1);
}

int32_t TQZStreamAdapter::Write(const void* buffer, int32_t count) {
  if (count < 0) return 0;
  return fStream->Write(
      std::span<const uint8_t>(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count)), -1,
      0);
}

int64_t TQZStreamAdapter::Seek(int64_t offset, TQZSeekOrigin origin) {
  return fStream->Seek(offset, static_cast<TQZStreamSeekOrigin>(origin));
}

int32_t TQZStreamAdapter::Seek32(int32_t offset, TQZSeekOrigin origin) {
  int64_t p = Seek(offset, origin);
  if (p < INT32_MIN || p > INT32_MAX)
    CreateSenderErrorOfClass(
        dynamic_cast<const TQZObject*>(fStream.get()),
        "When moving, the cursor of the data stream went beyond 2 GB, it is required to use the "
        "64-bit version of the function",
        ExceptClassOf<EQZInterfacedStreamException>)
        ->Raise();
  return static_cast<int32_t>(p);
}

}  // namespace qz
