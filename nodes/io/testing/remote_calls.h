// Calls of a server object's generated invoker without a transport, for the tests of the
// asynchronous twins: a session that keeps what the invoker exports (the twin's work item) and
// the last reply it sends, and one request on a fresh invoker.
#pragma once

#include <cstdint>
#include <functional>

#include "remote/remote_invoker.h"

namespace qz::testing {

class TReplySession final : public TQZInvokerSession {
 public:
  TQZRemoteObjectRef GetRemoteObjectId(IUnknown* obj, int32_t, bool) override;
  Ref<IUnknown> GetObjectProxy(TQZRemoteObjectRef, int32_t) override { return nullptr; }
  Ref<TQZMessageDynamicData> GetDynamicData() override;
  void SendMessage(TQZMessageDynamicData& reply) override;
  int32_t ReleaseInvoker(TQZRemoteInvoker& invoker, int32_t count) override;
  Ref<IUnknown> Exported;
  Ref<TQZMessageDynamicData> Reply;
};

// One request of methodId on a fresh invoker of target (as interfaceId), its arguments
// written by fill; the invoker is freed after, also when the call raises.
void CallInvoker(IUnknown* target, int32_t interfaceId, int32_t methodId, TReplySession& session,
                 const std::function<void(TQZMessageDynamicData&)>& fill = {});

}  // namespace qz::testing
