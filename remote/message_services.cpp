#include "remote/message_services.h"

namespace qz {

void WriteReplyTo(TQZMessageDynamicData& reply, TQZMessageDynamicData& request,
                  int32_t staticSize) {
  reply.set_StaticDataSize(staticSize);
  reply.WriteReplyHeader(mtResponse, request.get_ProcessID(), request.get_ThreadID(),
                         request.get_MessageID());
}

void WriteQueryInterfaceReply(TQZMessageDynamicData& reply, TQZMessageDynamicData& request,
                              const TQZQueryInterfaceAnswer& answer) {
  WriteReplyTo(reply, request, QueryInterfaceReplySize);
  reply.SetSlotRef(20, answer.Ref);
  reply.SetSlot<int32_t>(28, answer.Result);
}

TQZQueryInterfaceAnswer ReadQueryInterfaceReply(TQZMessageDynamicData& reply) {
  reply.set_StaticDataSize(QueryInterfaceReplySize);
  return {reply.GetSlotRef(20), reply.GetSlot<int32_t>(28)};
}

int32_t AppendChunk(TQZMessageDynamicData& m, const void* body, int32_t size) {
  const int32_t at = m.Write<int32_t>(size);
  m.WriteValue(body, size);
  return at;
}

void FinishChunkStream(TQZMessageDynamicData& m) {
  if (m.DataSize() < MinFramePayload) m.Write<int32_t>(-1);
}

bool TQZChunkReader::Next(int32_t& bodyPosition, int32_t& size) {
  if (static_cast<int64_t>(fPosition) + 4 > fMessage.DynamicSize()) return false;
  int32_t length;
  const int32_t body = fMessage.Read(fPosition, length);
  if (length < 0) return false;
  fMessage.DynamicPtr(body, static_cast<size_t>(length));  // the whole chunk is there
  bodyPosition = body;
  size = length;
  fPosition = body + length;
  return true;
}

}  // namespace qz
