// Message forms of the reserved methods that no description generates: the QueryInterface
// request and reply, the Release request, the identity reply, and the chunk stream of batched
// property reads (its short-reply padding included).
#pragma once

#include <cstdint>

#include "core/base/types.h"
#include "remote/message_data.h"

namespace qz {

inline constexpr int32_t QueryInterfaceRequestSize = 48;  // the GUID at 32
inline constexpr int32_t QueryInterfaceReplySize = 32;    // owner 20, object 24, result 28
inline constexpr int32_t ReleaseRequestSize = 36;         // the reference count at 32
inline constexpr int32_t GetObjectIdReplySize = 45;       // Module 20, Instance 36, result 44

// The reply of a request (type 1, the request's ProcessID, ThreadID and MessageID) with the
// given StaticDataSize.
void WriteReplyTo(TQZMessageDynamicData& reply, TQZMessageDynamicData& request, int32_t staticSize);

struct TQZQueryInterfaceAnswer {
  TQZRemoteObjectRef Ref;
  HRESULT Result = E_NOINTERFACE;
};
// QueryInterface's reply; a GUID the receiver does not know is answered with
// (-1, -1) and E_INVALIDARG (QueryInterfaceUnknownAnswer).
void WriteQueryInterfaceReply(TQZMessageDynamicData& reply, TQZMessageDynamicData& request,
                              const TQZQueryInterfaceAnswer& answer);
inline constexpr TQZQueryInterfaceAnswer QueryInterfaceUnknownAnswer{NullRemoteObject,
                                                                     E_INVALIDARG};
TQZQueryInterfaceAnswer ReadQueryInterfaceReply(TQZMessageDynamicData& reply);

// Chunk streams: each chunk an int32 length and that many bytes (a getter's reply without its
// header). A reply shorter than the transports' 60-byte frame minimum gets an int32 -1, so a
// reader stops there instead of reading the frame's padding as chunks.
inline constexpr int32_t MinFramePayload = 60;
// Appends one chunk: answers its position.
int32_t AppendChunk(TQZMessageDynamicData& m, const void* body, int32_t size);
void FinishChunkStream(TQZMessageDynamicData& m);

// Walks the chunks from a position of the dynamic area: Next answers false at a negative
// length or at the end of the data; a chunk running past the message raises.
class TQZChunkReader {
 public:
  explicit TQZChunkReader(const TQZMessageDynamicData& m, int32_t position = 0) noexcept
      : fMessage(m), fPosition(position) {}
  // The position and size of the next chunk's body.
  bool Next(int32_t& bodyPosition, int32_t& size);

 private:
  const TQZMessageDynamicData& fMessage;
  int32_t fPosition;
};

}  // namespace qz
