#include "remote/object_proxy.h"

#include <exception>
#include <mutex>

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "remote/message_services.h"
#include "remote/remote_exceptions.h"
#include "remote/remote_invoker.h"
#include "remote/transport.h"

namespace qz {

TQZObjectProxy::TQZObjectProxy(TQZProxySession* session, TQZRemoteObjectRef ref) noexcept
    : fSession(session), fOwnerID(ref.OwnerID), fObjectID(ref.ObjectID) {}

int32_t TQZObjectProxy::IncrementRemoteRefCount() noexcept {
  int32_t current = fRemoteRefCount.load(std::memory_order_acquire);
  int32_t next = 0;
  do {
    next = WrapRemoteRefCount(static_cast<int64_t>(current) + 1);
  } while (!fRemoteRefCount.compare_exchange_weak(current, next, std::memory_order_acq_rel));
  return next;
}

bool TQZObjectProxy::GiveUpRemoteReference() noexcept {
  if (RefCount() != 1) return false;
  int32_t current = fRemoteRefCount.load(std::memory_order_acquire);
  do {
    if (current <= 0) return false;
  } while (!fRemoteRefCount.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel));
  return true;
}

void TQZObjectProxy::Disconnect(bool sessionEnded) noexcept {
  const int32_t id = sessionEnded ? -2 : -1;
  // The host forgets the proxy while its reference still names it: a disconnected proxy is
  // never handed out again, and its end no longer concerns the host.
  if (TQZProxySession* session = fSession.exchange(nullptr, std::memory_order_acq_rel))
    session->ProxyReleased(*this);
  fObjectID.store(id, std::memory_order_release);
  fOwnerID.store(id, std::memory_order_release);
}

void TQZObjectProxy::RaiseDisconnected() const {
  if (OwnerID() == -2) throw EQZDisconnectedSessionException(std::string(SConnectionLost));
  throw EQZDisconnectedProxyException(std::string(SProxyDisconnected));
}

TQZObjectProxy* TQZObjectProxy::FromInterface(IUnknown* intf) noexcept {
  if (!intf) return nullptr;
  void* p = nullptr;
  if (intf->QueryInterface(ProxyObjectGUID, &p) != S_OK) return nullptr;
  return static_cast<TQZObjectProxy*>(p);
}

TQZProxyCall TQZObjectProxy::BeginCall(int32_t methodId, int32_t staticSize, bool oneway) const {
  TQZProxyCall call;
  call.Session = Session();
  const TQZRemoteObjectRef ref = RemoteRef();
  if (!call.Session || ref.ObjectID < 0) {
    if (oneway) return {};
    RaiseDisconnected();
  }
  call.Request = call.Session->GetDynamicData();
  call.Request->set_StaticDataSize(staticSize);
  call.Request->WriteRequestHeader(oneway ? mtNotification : mtRequest, ref.OwnerID, ref.ObjectID,
                                   methodId);
  return call;
}

Ref<TQZMessageDynamicData> TQZObjectProxy::Call(const TQZProxyCall& call, int32_t replyStaticSize) {
  if (!call.ReplyHold) call.ReplyHold = call.Session->HoldReplies();
  Ref<TQZMessageDynamicData> reply = call.Session->DispatchMessage(*call.Request);
  if (!reply) {
    // The session sent the request one-way (it came from a thread other than the one that
    // serves the session): a call without results is done, one that needs them cannot be.
    if (replyStaticSize <= CommonHeaderSize) return nullptr;
    CreateErrorFmt(SNoReplyOffSessionThread, {call.Request->MethodID()})->Raise();
  }
  if (reply->get_MessageType() != mtResponse)
    CreateErrorFmt(SInvalidMessageType, {static_cast<int32_t>(reply->get_MessageType())})->Raise();
  reply->set_StaticDataSize(replyStaticSize);
  return reply;
}

void TQZObjectProxy::Send(const TQZProxyCall& call) {
  call.Session->DispatchMessage(*call.Request);
}

void TQZObjectProxy::RaiseNotRemoted(std::string_view method) {
  CreateErrorFmt("Method %s cannot be called through a proxy", {method})->Raise();
}

HRESULT TQZObjectProxy::QueryRemoteInterface(const TGUID& iid, Ref<IUnknown>& result) {
  result.reset();
  if (iid.IsEmpty()) throw EQZException(std::string(SNullInterfaceId));
  if (iid == ProxyObjectGUID) return E_NOINTERFACE;  // answered by the query itself
  if (void* e = GetInterfaceEntry(iid)) {
    result = Ref<IUnknown>(static_cast<IUnknown*>(e));
    return S_OK;
  }
  TQZProxyCall call = BeginCall(QueryInterface_MethodID, QueryInterfaceRequestSize, false);
  call.Request->SetSlot(32, iid);
  Ref<TQZMessageDynamicData> reply = Call(call, QueryInterfaceReplySize);
  const TQZQueryInterfaceAnswer answer = ReadQueryInterfaceReply(*reply);
  if (answer.Ref.ObjectID >= 0) {
    const int32_t id =
        answer.Ref.OwnerID < 0 ? FindRemoteInterfaceID(iid) : GetRemoteInterfaceID(iid);
    result = call.Session->GetObjectProxy(answer.Ref, id);
  }
  return answer.Result;
}

HRESULT TQZObjectProxy::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  if (iid == ProxyObjectGUID) {
    *obj = this;
    return S_OK;
  }
  // The lifetime request stays local (it disposes the proxy).
  if (iid == IID_DisposeRequest) return TQZInterfacedObject::DoQueryInterface(iid, obj);
  // The proxy's own interfaces answer here; everything else (IQZDisposed too) is the peer's
  // to answer, with its result code as it stands. The query cannot raise: the null GUID
  // answers E_INVALIDARG, any other failure (the proxy disconnected, the connection lost,
  // the peer's error) E_UNEXPECTED, never "not supported", and the error is left for the
  // raising queries of this thread (SetQueryInterfaceError).
  try {
    Ref<IUnknown> result;
    const HRESULT hr = QueryRemoteInterface(iid, result);
    *obj = result.detach();
    return hr;
  } catch (...) {
    SetQueryInterfaceError(std::current_exception());
    return iid.IsEmpty() ? E_INVALIDARG : E_UNEXPECTED;
  }
}

void TQZObjectProxy::DoDispose() {
  TQZProxySession* session = fSession.exchange(nullptr, std::memory_order_acq_rel);
  if (session) {
    // The host forgets the proxy before its count is taken: a lookup that found it earlier
    // and added a remote reference did so while it was alive, and that reference is sent.
    session->ProxyReleased(*this);
    const int32_t count = TakeRemoteRefCount();
    const TQZRemoteObjectRef ref = RemoteRef();
    if (ref.ObjectID >= 0 && count > 0) {
      try {
        Ref<TQZMessageDynamicData> request = session->GetDynamicData();
        request->set_StaticDataSize(ReleaseRequestSize);
        request->WriteRequestHeader(mtRequest, ref.OwnerID, ref.ObjectID, Release_MethodID);
        request->SetSlot<int32_t>(32, count);
        session->DispatchMessage(*request);
      } catch (const EQZDisconnectException&) {
        // The session or the peer is gone, and with it every reference it held.
      } catch (const EQZConnectionFailure&) {
        // The same, as the transport tells it.
      } catch (const std::exception& e) {
        // Refused (the references stay with the peer's object) or not sent: nothing waits
        // for the outcome, so it is told to the log.
        LogException(llWarn, e);
      } catch (...) {
        // Nothing of this kind is raised here; the proxy goes either way.
      }
    }
  }
  TQZInterfacedObject::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Identity of proxies: what the owner answers for its object (method 5).

namespace {

bool IsProxyObject(const TQZObject* obj) noexcept {
  return obj->InheritsFrom(TQZObjectProxy::StaticClass());
}

bool FetchProxyIdentity(const TQZObject* obj, TQZInstanceIdentity& id) noexcept {
  const auto* proxy = dynamic_cast<const TQZObjectProxy*>(obj);
  if (!proxy) return false;
  try {
    TQZProxyCall call = proxy->BeginCall(GetObjectId_MethodID, RequestHeaderSize, false);
    Ref<TQZMessageDynamicData> reply = TQZObjectProxy::Call(call, GetObjectIdReplySize);
    // An object outside the owner's hierarchy has no identity there.
    if (reply->GetSlot<uint8_t>(44) == 0) return false;
    id.Host = reply->GetSlot<TGUID>(20);
    id.Object = reinterpret_cast<const void*>(static_cast<intptr_t>(reply->GetSlot<int64_t>(36)));
    return true;
  } catch (const std::exception&) {
    // Unreachable or disconnected: no identity, so the proxy equals no other object.
    return false;
  }
}

}  // namespace

void InstallProxyIdentityHooks() noexcept {
  InstallRemoteIdentityHooks(&FetchProxyIdentity, &IsProxyObject);
}

// ---------------------------------------------------------------------------------------
namespace {

std::mutex gProxyClassLock;  // links custom classes to their ancestors

const TQZProxyClassInfo* AsProxyClassInfo(TQZProxyMetaClass cls) noexcept {
  if (!cls || !cls->Class || !cls->Class->InheritsFrom(TQZObjectProxy::StaticClass()))
    return nullptr;
  return static_cast<const TQZProxyClassInfo*>(cls);
}

}  // namespace

void RegisterProxyClassInfo(const TQZProxyClassInfo* cls) {
  std::lock_guard g(gProxyClassLock);
  const TQZProxyClassInfo* top =
      AsProxyClassInfo(RemoteRegistry().FindProxyMetaClass(cls->InterfaceID));
  // Registered again (the generated registrations may run more than once): nothing changes.
  for (const TQZProxyClassInfo* c = top; c; c = c->Ancestor.load(std::memory_order_acquire)) {
    if (c == cls) return;
    if (!c->CustomProxy) break;
  }
  if (cls->CustomProxy || !top || !top->CustomProxy) {
    // A custom class goes on top of what is there; a plain one replaces a plain one.
    if (cls->CustomProxy) cls->Ancestor.store(top, std::memory_order_release);
    RegisterProxyMetaClass(cls);
    return;
  }
  // A plain class registered under custom ones: the lowest of them stands in for it.
  const TQZProxyClassInfo* lowest = top;
  for (const TQZProxyClassInfo* a = lowest->Ancestor.load(std::memory_order_acquire);
       a && a->CustomProxy; a = a->Ancestor.load(std::memory_order_acquire))
    lowest = a;
  lowest->Ancestor.store(cls, std::memory_order_release);
}

const TQZProxyClassInfo& AncestorProxyClass(const TQZProxyClassInfo& cls) {
  const TQZProxyClassInfo* ancestor = cls.Ancestor.load(std::memory_order_acquire);
  if (!ancestor || !ancestor->Create)
    CreateErrorFmt("Unknown interface identifier: %d", {cls.InterfaceID})->Raise();
  return *ancestor;
}

const TQZProxyClassInfo& SelectProxyClass(const TQZProxyClassInfo& cls, int32_t interfaceId,
                                          TQZProxySession& session) {
  const TQZProxyClassInfo* c = &cls;
  while (c->CustomProxy && !session.PeerSupportsCustomInterface(
                               interfaceId, FindRemoteInterfaceID(c->CustomInternalGUID)))
    c = &AncestorProxyClass(*c);
  return *c;
}

const TQZProxyClassInfo& GetProxyClassInfo(int32_t interfaceId) {
  // IUnknown (a reference inside a variant, the owner of a property error) becomes the base
  // proxy unless a class of its own is registered: its other interfaces are asked for over
  // the wire, as the base invoker serves an object exported as IUnknown.
  if (interfaceId == 0 && !RemoteRegistry().FindProxyMetaClass(0))
    return *ProxyClassOf<TQZObjectProxy>();
  TQZProxyMetaClass cls = GetProxyMetaClass(interfaceId);
  // Proxy classes are registered through RegisterProxyClassInfo, whose records carry the
  // constructor; a class that is no proxy is refused as unknown.
  if (!cls->Class || !cls->Class->InheritsFrom(TQZObjectProxy::StaticClass()))
    CreateErrorFmt("Unknown interface identifier: %d", {interfaceId})->Raise();
  const auto& info = static_cast<const TQZProxyClassInfo&>(*cls);
  if (!info.Create) CreateErrorFmt("Unknown interface identifier: %d", {interfaceId})->Raise();
  return info;
}

Ref<IUnknown> CreateObjectProxy(TQZProxySession* session, TQZRemoteObjectRef ref,
                                int32_t interfaceId) {
  if (ref.ObjectID < 0) return nullptr;
  const TQZProxyClassInfo& registered = GetProxyClassInfo(interfaceId);
  const TQZProxyClassInfo& cls =
      session ? SelectProxyClass(registered, interfaceId, *session) : registered;
  Ref<TQZObjectProxy> proxy = cls.Create(session, ref);
  proxy->IncrementRemoteRefCount();
  return Ref<IUnknown>(proxy->ProxyEntry());
}

}  // namespace qz
