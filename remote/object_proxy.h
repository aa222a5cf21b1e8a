// Proxies: the objects that stand for objects of the peer. A proxy implements a remote
// interface by sending requests through its session (the generated classes of
// <name>_proxy.cpp, one per interface) and keeps the count of references this side holds on
// the peer's invoker, which its last release hands back with one Release request.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "core/base/object.h"
#include "remote/interface_registry.h"
#include "remote/message_data.h"

namespace qz {

class TQZObjectProxy;

// What a proxy needs of the session it was created for: the seam between the session and
// the generated proxies. The session resolves the interface values of requests and replies
// (TQZRemoteResolver: its own objects become (owner, object) pairs, the peer's become proxies
// through its host's proxy table) and carries each request to the peer.
class TQZProxySession : public TQZRemoteResolver {
 public:
  // A buffer for a request (the session's message factory).
  virtual Ref<TQZMessageDynamicData> GetDynamicData() = 0;
  // Sends a request (type 0) and waits for its reply: answers the reply (type 1) as received;
  // an exception reply raises the rebuilt exception. A notification (type 2) is sent without
  // waiting and answers nil. The session stamps ProcessID, ThreadID and MessageID.
  virtual Ref<TQZMessageDynamicData> DispatchMessage(TQZMessageDynamicData& request) = 0;
  // The last local reference of a proxy went, or the proxy was disconnected: the host forgets
  // it (owner, object, interface id). Called before its Release is sent, and before a
  // disconnection clears its reference; never raises.
  virtual void ProxyReleased(TQZObjectProxy& proxy) noexcept = 0;
  // Taken before a request whose reply is waited for and kept until that reply has been read:
  // the peer's later messages (a Release of an object the reply names among them) are served
  // after it. Dropped on the taking thread. Nil when the session needs none.
  virtual Ref<IUnknown> HoldReplies() { return nullptr; }
  // Whether the peer's invokers of baseId serve the custom interface customId (the table the
  // peer sent in the exchange of custom interfaces): a custom proxy class is made only then.
  virtual bool PeerSupportsCustomInterface(int32_t baseId, int32_t customId) noexcept {
    (void)baseId;
    (void)customId;
    return false;
  }

 protected:
  ~TQZProxySession() = default;
};

// A request being built by a generated proxy method, with the session it goes to. Lives
// until the method has read the reply (the hold of the session's replies goes with it).
struct TQZProxyCall {
  TQZProxySession* Session = nullptr;
  Ref<TQZMessageDynamicData> Request;
  mutable Ref<IUnknown> ReplyHold;
};

// The base of every proxy. Interface-counted: the last release ends the proxy and sends the
// Release of its remote references (method 2, the count at 32) unless it was disconnected.
class TQZObjectProxy : public TQZInterfacedObject {
  QZ_CLASS(TQZObjectProxy, TQZInterfacedObject)

 public:
  // Recognises proxies: the query answers the proxy object itself, uncounted.
  static constexpr TGUID ProxyObjectGUID = Guid("{D91C9AF4-3C93-420F-A303-BF5BA82BFD23}");

  static constexpr std::string_view SNullInterfaceId = "Interface identifier must not be null";
  static constexpr std::string_view SProxyDisconnected = "Client proxy object disconnected";
  static constexpr std::string_view SConnectionLost = "Connection lost";
  static constexpr std::string_view SNoReplyOffSessionThread =
      "Method %d cannot wait for its reply: calls from a thread other than the session thread "
      "are sent one-way";

  TQZObjectProxy(TQZProxySession* session, TQZRemoteObjectRef ref) noexcept;

  // The base proxy stands for IUnknown (interface 0).
  static constexpr int32_t InterfaceID() noexcept { return 0; }
  // The interface id the proxy's class implements.
  virtual int32_t ProxyInterfaceID() const noexcept { return 0; }
  // The pointer of that interface converted to IUnknown* (uncounted).
  virtual IUnknown* ProxyEntry() noexcept { return GetUnknownEntry(); }

  int32_t OwnerID() const noexcept { return fOwnerID.load(std::memory_order_acquire); }
  int32_t ObjectID() const noexcept { return fObjectID.load(std::memory_order_acquire); }
  TQZRemoteObjectRef RemoteRef() const noexcept { return {OwnerID(), ObjectID()}; }
  TQZProxySession* Session() const noexcept { return fSession.load(std::memory_order_acquire); }

  // The references this side holds on the peer's invoker (wrapping as the invoker's count).
  int32_t RemoteRefCount() const noexcept {
    return fRemoteRefCount.load(std::memory_order_acquire);
  }
  // Adds one (compare-and-swap, wrapping); answers the new count.
  int32_t IncrementRemoteRefCount() noexcept;
  // Takes all (the count becomes 0): what a release hands back.
  int32_t TakeRemoteRefCount() noexcept {
    return fRemoteRefCount.exchange(0, std::memory_order_acq_rel);
  }
  // Gives one away with a reference that carries the release flag (the receiver drops it at
  // once), when the proxy is held by one local reference only, the one that goes after it has
  // been written: the proxy's end then has that much less to release. False while more local
  // references hold it, or when it holds no remote reference.
  bool GiveUpRemoteReference() noexcept;

  // Cuts the proxy off without a Release: the host forgets it, then owner and object become
  // -1, or -2 when its session ended. Later calls raise the disconnection error; one-way calls
  // do nothing.
  void Disconnect(bool sessionEnded) noexcept;
  // "Connection lost" (EQZDisconnectedSessionException) after the session ended, else
  // "Client proxy object disconnected" (EQZDisconnectedProxyException).
  [[noreturn]] void RaiseDisconnected() const;

  // QueryInterface as it raises: the proxy's own interfaces and the recognition GUID
  // locally, the null GUID raises "Interface identifier must not be null", a disconnected
  // proxy its disconnection error; anything else asks the peer (method 0) and answers its
  // result code with the proxy of the reference it names (nil when none).
  HRESULT QueryRemoteInterface(const TGUID& iid, Ref<IUnknown>& result);

  // The proxy object behind an interface pointer, nil for other objects (uncounted).
  static TQZObjectProxy* FromInterface(IUnknown* intf) noexcept;

  // For the generated methods: a request with the header of this proxy's target; a one-way
  // call on a disconnected proxy answers no request (and the call does nothing), any other
  // raises the disconnection error.
  TQZProxyCall BeginCall(int32_t methodId, int32_t staticSize, bool oneway) const;
  // Sends the request and answers its reply with the given StaticDataSize. A request the
  // session sent one-way (made on a thread other than the session's serving thread) answers
  // nil when the method has no results (replyStaticSize 20), else raises "Method %d cannot
  // wait for its reply: calls from a thread other than the session thread are sent one-way".
  static Ref<TQZMessageDynamicData> Call(const TQZProxyCall& call, int32_t replyStaticSize);
  // Sends a one-way request.
  static void Send(const TQZProxyCall& call);
  // A method whose values have no wire form here: "Method %s cannot be called through a
  // proxy".
  [[noreturn]] static void RaiseNotRemoted(std::string_view method);

 protected:
  // Hands the remote references back (the host forgets the proxy first). Never raises: a
  // refused Release or one that could not be sent is logged at warning level; an ended
  // session or a lost connection is not.
  void DoDispose() override;
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 private:
  std::atomic<TQZProxySession*> fSession;
  std::atomic<int32_t> fOwnerID;
  std::atomic<int32_t> fObjectID;
  std::atomic<int32_t> fRemoteRefCount{0};
};

// Installs the identity hooks of core/base/interfaces.h: an object is a proxy when its class
// derives from TQZObjectProxy, and a proxy's identity is its owner's answer to GetObjectId
// (method 5: the owner's module and the object's address there; none when the owner finds
// no object of its hierarchy or cannot be reached). The remote module's initialisation
// installs them.
void InstallProxyIdentityHooks() noexcept;

// ---------------------------------------------------------------------------------------
// Proxy classes. The generated registrations register each class with
// RegisterProxyClassInfo (the registry of remote/interface_registry.h holds them by the
// interface id the class tells).
//
// A custom proxy class stands in for the class of its interface where the peer's invokers of
// that interface serve its custom internal interface (a custom interface provider's,
// remote/interface_provider.h): it implements the interface itself, answers its custom
// external interface, and reaches the peer's object also through the internal one. Where the
// peer does not serve it, the class's ancestor is made instead: the class registered for the
// interface id before or after it that is not a custom one (custom classes stack, the last
// registered on top).
struct TQZProxyClassInfo;
using TQZProxyCreate = Ref<TQZObjectProxy> (*)(TQZProxySession* session, TQZRemoteObjectRef ref);
struct TQZProxyClassInfo : TQZRemoteGlueClass {
  TQZProxyCreate Create = nullptr;
  // False for the generated classes.
  bool CustomProxy = false;
  TGUID CustomInternalGUID{};
  TGUID CustomExternalGUID{};
  // The class a custom class stands in for; set when either is registered.
  mutable std::atomic<const TQZProxyClassInfo*> Ancestor{nullptr};
};

template <class C>
const TQZProxyClassInfo* ProxyClassOf() noexcept {
  static const TQZProxyClassInfo cls{
      {C::StaticClass(), C::InterfaceID()},
      [](TQZProxySession* session, TQZRemoteObjectRef ref) -> Ref<TQZObjectProxy> {
        return Make<C>(session, ref);
      }};
  return &cls;
}
// The record of a custom proxy class C: C tells InterfaceID(), CustomInternalGUID() and
// CustomExternalGUID(), and is made as C(session, ref, ancestor), ancestor the class it stands
// in for (a custom class builds on what that class does).
template <class C>
const TQZProxyClassInfo* CustomProxyClassOf() noexcept {
  static const TQZProxyClassInfo cls{
      {C::StaticClass(), C::InterfaceID()},
      [](TQZProxySession* session, TQZRemoteObjectRef ref) -> Ref<TQZObjectProxy> {
        return Make<C>(session, ref, AncestorProxyClass(*CustomProxyClassOf<C>()));
      },
      true,
      C::CustomInternalGUID(),
      C::CustomExternalGUID()};
  return &cls;
}
void RegisterProxyClassInfo(const TQZProxyClassInfo* cls);
// The proxy class of an interface id (for IUnknown, 0, the base proxy unless another class
// is registered); raises "Unknown interface identifier: %d".
const TQZProxyClassInfo& GetProxyClassInfo(int32_t interfaceId);
// The class a custom class stands in for; raises "Unknown interface identifier: %d" when no
// other class is registered for its interface.
const TQZProxyClassInfo& AncestorProxyClass(const TQZProxyClassInfo& cls);
// The class a proxy of interfaceId is made of for a peer: from the registered class to its
// ancestors while the class is a custom one whose internal interface the peer does not serve
// on objects of interfaceId.
const TQZProxyClassInfo& SelectProxyClass(const TQZProxyClassInfo& cls, int32_t interfaceId,
                                          TQZProxySession& session);
// A new proxy of ref under interfaceId holding one remote reference, answered as the
// pointer of that interface converted to IUnknown* (nil for an object identifier below 0).
// The session's GetObjectProxy creates its proxies with this.
Ref<IUnknown> CreateObjectProxy(TQZProxySession* session, TQZRemoteObjectRef ref,
                                int32_t interfaceId);

}  // namespace qz
