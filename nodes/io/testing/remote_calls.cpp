#include "nodes/io/testing/remote_calls.h"

#include "remote/message_data.h"

namespace qz::testing {

TQZRemoteObjectRef TReplySession::GetRemoteObjectId(IUnknown* obj, int32_t, bool) {
  Exported = Ref<IUnknown>(obj);
  return obj ? TQZRemoteObjectRef{1, 0x40000007} : NullRemoteObject;
}

Ref<TQZMessageDynamicData> TReplySession::GetDynamicData() { return NewMessageData(); }

void TReplySession::SendMessage(TQZMessageDynamicData& reply) {
  Reply = Ref<TQZMessageDynamicData>(&reply);
}

int32_t TReplySession::ReleaseInvoker(TQZRemoteInvoker& invoker, int32_t count) {
  return invoker.SubtractRemoteRefCount(count);
}

void CallInvoker(IUnknown* target, int32_t interfaceId, int32_t methodId, TReplySession& session,
                 const std::function<void(TQZMessageDynamicData&)>& fill) {
  Owned<TQZRemoteInvoker> invoker(CreateRemoteInvoker(Ref<IUnknown>(target), interfaceId));
  // The remote references the call leaves go before the invoker ends, also when it raises.
  struct TRemoteRefs {
    TQZRemoteInvoker* Invoker;
    ~TRemoteRefs() { Invoker->SubtractRemoteRefCount(Invoker->RemoteRefCount()); }
  } refs{invoker.get()};
  Ref<TQZMessageDynamicData> request = NewMessageData();
  request->set_StaticDataSize(36);
  request->WriteRequestHeader(mtRequest, 1, 0x40000003, methodId);
  request->SetMessageID(5);
  if (fill) fill(*request);
  Invoke(*invoker, session, *request);
}

}  // namespace qz::testing
