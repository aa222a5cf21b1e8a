// A client and a server end joined in one process without a transport: the client end's
// proxies hand each request straight to the server end's invokers and get the reply (or the
// exception message of an error) back. For tests of the generated proxies and invokers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "remote/message_services.h"
#include "remote/object_proxy.h"
#include "remote/object_table.h"
#include "remote/remote_exceptions.h"
#include "remote/remote_invoker.h"

namespace qz::testing {

inline constexpr int32_t kLoopServer = 1;

// The server end of the loop: the exported objects and the invoker's seam.
class TServerEnd final : public TQZInvokerSession {
 public:
  ~TServerEnd() { Table.ClearAll(); }
  Ref<TQZMessageDynamicData> GetDynamicData() override { return NewMessageData(); }
  void SendMessage(TQZMessageDynamicData& message) override {
    Reply.assign(message.Data(), message.Data() + message.DataSize());
  }
  int32_t ReleaseInvoker(TQZRemoteInvoker& invoker, int32_t count) override {
    return Table.ReleaseInvoker(&invoker, count);
  }
  TQZRemoteObjectRef GetRemoteObjectId(IUnknown* obj, int32_t interfaceId, bool release) override {
    if (!obj) return NullRemoteObject;
    const int32_t id = Export(obj, interfaceId);
    return {kLoopServer, release ? static_cast<int32_t>(id | ReleaseFlag) : id};
  }
  // The client hands back only references of the server's own objects.
  Ref<IUnknown> GetObjectProxy(TQZRemoteObjectRef ref, int32_t interfaceId) override {
    if (ref.IsNull()) return nullptr;
    EXPECT_EQ(ref.OwnerID, kLoopServer);
    Ref<TQZRemoteInvoker> invoker =
        Table.Find(ref.ObjectID & ~static_cast<int32_t>(ReleaseFlag), false);
    return InvokerTargetAs(*invoker, interfaceId);
  }
  int32_t Export(IUnknown* obj, int32_t interfaceId) {
    return Table.Export(obj, interfaceId, [interfaceId](const Ref<IUnknown>& t) {
      return CreateRemoteInvoker(t, interfaceId);
    });
  }

  TQZRemoteObjectTable Table;
  std::vector<uint8_t> Reply;
};

// The client end: hands each request to the server end's dispatch and its reply (or the
// exception message of an error) back.
class TLoopSession final : public TQZProxySession {
 public:
  Ref<TQZMessageDynamicData> GetDynamicData() override { return NewMessageData(); }
  Ref<TQZMessageDynamicData> DispatchMessage(TQZMessageDynamicData& request) override {
    ++Requests;
    MethodIDs.push_back(request.MethodID());
    if (request.MethodID() == Release_MethodID) {
      ++ReleaseRequests;
      LastReleaseCount = request.GetSlot<int32_t>(32);
    }
    Ref<TQZMessageDynamicData> received = NewMessageData();
    received->AssignReceived(request.Data(), request.DataSize());
    const bool oneway = received->get_MessageType() == mtNotification;
    Server.Reply.clear();
    try {
      Ref<TQZRemoteInvoker> invoker = Server.Table.Find(received->ObjectID(), false);
      Invoke(*invoker, Server, *received);
    } catch (const Exception& e) {
      if (oneway) return nullptr;
      Ref<TQZMessageDynamicData> error = NewMessageData();
      WriteExceptionMessage(*error, e, 0, 0, received->get_MessageID(), &Server);
      Server.Reply.assign(error->Data(), error->Data() + error->DataSize());
    }
    if (oneway) return nullptr;
    Ref<TQZMessageDynamicData> reply = NewMessageData();
    reply->AssignReceived(Server.Reply.data(), static_cast<int32_t>(Server.Reply.size()));
    if (reply->get_MessageType() == mtException) ReadExceptionMessage(*reply, this)->Raise();
    return reply;
  }
  void ProxyReleased(TQZObjectProxy&) noexcept override { ++ProxiesReleased; }

  TQZRemoteObjectRef GetRemoteObjectId(IUnknown* obj, int32_t, bool) override {
    if (!obj) return NullRemoteObject;
    TQZObjectProxy* proxy = TQZObjectProxy::FromInterface(obj);
    EXPECT_NE(proxy, nullptr) << "the loop carries no client objects";
    return proxy ? proxy->RemoteRef() : NullRemoteObject;
  }
  Ref<IUnknown> GetObjectProxy(TQZRemoteObjectRef ref, int32_t interfaceId) override {
    ref.ObjectID &= ~static_cast<int32_t>(ReleaseFlag);
    return CreateObjectProxy(this, ref, interfaceId);
  }

  // The client's first reference: a proxy of an exported server object.
  template <class I>
  Ref<I> Connect(I* target, int32_t interfaceId) {
    const int32_t id = Server.Export(target, interfaceId);
    Ref<IUnknown> u = CreateObjectProxy(this, {kLoopServer, id}, interfaceId);
    return Ref<I>::Adopt(static_cast<I*>(u.detach()));
  }
  int32_t Exported() { return Server.Table.ExportedCount(); }

  TServerEnd Server;
  int32_t Requests = 0;
  std::vector<int32_t> MethodIDs;  // of every request, in order
  int32_t ReleaseRequests = 0;
  int32_t LastReleaseCount = 0;
  int32_t ProxiesReleased = 0;
};

}  // namespace qz::testing
