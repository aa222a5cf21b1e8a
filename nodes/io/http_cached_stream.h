// The body of an HTTP response as an interfaced stream that keeps a copy of what was read, so
// that a reader can look at the beginning (an XML encoding, say) and read it again from the
// start; and the user-agent text every sender sends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/base/object.h"
#include "core/text/format.h"
#include "nodes/io/http_intf.h"
#include "storage/intf_stream.h"

namespace qz {

class TQZHTTPSend;

inline constexpr TQZMessage<2> SCachedStreamBufferTooSmall =
    "The provided buffer size %d is too small to read %d bytes";
inline constexpr TQZMessage<0> SCachedStreamWriteDisallowed =
    "Writing to HTTP response stream disallowed";
inline constexpr TQZMessage<2> SCachedStreamSizeMismatch =
    "Actual received data size %d inconsistent with Content-Length %d header value";
inline constexpr TQZMessage<1> SCodePageNotSupported = "\"%s\" codepage not supported";
inline constexpr TQZMessage<1> SCachedStreamTooLarge =
    "The HTTP response is too large to be read as text (more than %d bytes)";

// "Tavrelo/" and the program's file version; the same text for every sender of the process.
const std::string& GetUserAgent();

// The abstract response stream. Read (IQZSequentialStream) reads through and caches;
// ReadCached (IQZCachedHttpStream's Read) replays the cache first.
class TQZCachedHttpStream
    : public TQZImplements<TQZCustomInterfacedObject, IQZSequentialStream, IQZCachedHttpStream> {
  QZ_CLASS(TQZCachedHttpStream, TQZCustomInterfacedObject)

 public:
  int32_t Read(TQZByteSpan buffer, int32_t count = -1) override = 0;
  int32_t Write(TQZConstByteSpan buffer, int32_t count = -1, int32_t offset = 0) override = 0;
  int32_t ReadCached(TQZByteSpan buffer, int32_t count = -1) override = 0;
  bool IsCaching() override = 0;
  // The rest of the body read, the whole body as text decoded by the response's charset;
  // empty once caching has stopped.
  virtual std::string ReadAllText() = 0;
  void StopCaching() override = 0;

  // Asked before each read's bytes go into the cache: true stops caching for good.
  std::function<bool()> StopCachingQuery;
};

// The stream over a sender's response (its response stream, else its document), read from
// where the body starts. The sender must outlive the stream.
class TQZCachedHttpStreamSynapse : public TQZCachedHttpStream {
  QZ_CLASS(TQZCachedHttpStreamSynapse, TQZCachedHttpStream)

 public:
  // Raises "AHttpSend parameter of Create method must be initialized" without a sender.
  explicit TQZCachedHttpStreamSynapse(TQZHTTPSend* httpSend);
  static Ref<TQZCachedHttpStreamSynapse> Create(TQZHTTPSend* httpSend);

  int32_t Read(TQZByteSpan buffer, int32_t count = -1) override;
  // Raises SCachedStreamWriteDisallowed.
  int32_t Write(TQZConstByteSpan buffer, int32_t count = -1, int32_t offset = 0) override;
  int32_t ReadCached(TQZByteSpan buffer, int32_t count = -1) override;
  bool IsCaching() override { return fCaching; }
  std::string ReadAllText() override;
  void StopCaching() override;

  int32_t CachedSize() const noexcept { return fCachedSize; }

  // The most bytes the cache holds (its counts are 32-bit): a read that would pass it stops
  // caching, and ReadAllText then raises SCachedStreamTooLarge. Smaller limits serve tests.
  int32_t CacheLimit = INT32_MAX;

 private:
  // The count a read asks for; raises when it exceeds the buffer.
  static int32_t CheckedCount(TQZByteSpan buffer, int32_t count);
  void Append(const uint8_t* data, int32_t n);

  TQZHTTPSend* fHTTPSend;
  TQZPlainStream* fStream;
  int32_t fReadPos = 0;
  int32_t fCachedSize = 0;
  std::vector<uint8_t> fCache;
  bool fCaching = true;
  bool fLimitReached = false;  // caching stopped at CacheLimit
};

}  // namespace qz
