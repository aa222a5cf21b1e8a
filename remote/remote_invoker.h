// The part of an exported object's invoker that the session's object table works with: the
// target, the object identifier, the count of references the peer holds and the release
// priority. The dispatch of requests is added by the generated invoker classes.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/base/object.h"
#include "remote/interface_registry.h"
#include "remote/message_data.h"

namespace qz {

// Reference counts that the peer mirrors: both sides wrap at 2,147,483,647, so they agree
// modulo that number. Incrementing 2,147,483,647 gives 1; a result below zero gets
// 2,147,483,647 added.
inline constexpr int32_t kRemoteRefCountModulus = 2147483647;
constexpr int32_t WrapRemoteRefCount(int64_t count) noexcept {
  if (count > kRemoteRefCountModulus) return static_cast<int32_t>(count - kRemoteRefCountModulus);
  if (count < 0) return static_cast<int32_t>(count + kRemoteRefCountModulus);
  return static_cast<int32_t>(count);
}

// An exported object as the peer reaches it. Created by the session on the first export of
// a target under an interface; freed (Free) by the session when the peer's count reaches 0
// or the session ends. The table hands out counted references to invokers it finds, so a
// request being served keeps a released invoker's memory until it is done.
class TQZRemoteInvoker;

// What an invoker needs of the session that serves it: the seam between the session and the
// generated dispatch. The session calls Invoke (below) for every request or notification
// addressed to one of its own objects; the invoker answers through these operations.
//
// Interface values: GetRemoteObjectId receives the interface pointer of the declared
// interface id converted to IUnknown* (the generated code passes exactly that), and
// GetObjectProxy must answer, for the declared interface id, a pointer to that interface
// converted to IUnknown* (nil for (-1, -1)): the generated code casts it back to the declared
// interface. For an own object the session answers the invoker's target only when the
// invoker's interface is the declared one or derives from it, else the target's answer to
// the declared interface's query (InvokerTargetAs does exactly this); a reference that does
// not fit raises.
class TQZInvokerSession : public TQZRemoteResolver {
 public:
  // A buffer for a reply (the session's message factory).
  virtual Ref<TQZMessageDynamicData> GetDynamicData() = 0;
  // Sends a reply on the main channel.
  virtual void SendMessage(TQZMessageDynamicData& message) = 0;
  // The peer dropped count references of the invoker (it leaves the object table at 0).
  virtual int32_t ReleaseInvoker(TQZRemoteInvoker& invoker, int32_t count) = 0;

 protected:
  ~TQZInvokerSession() = default;
};

// An exported object as the peer reaches it: holds the target, the object identifier and
// the count of the peer's references, and turns requests into calls of the target.
class TQZRemoteInvoker : public TQZObject {
  QZ_CLASS(TQZRemoteInvoker, TQZObject)

 public:
  TQZRemoteInvoker(Ref<IUnknown> target, int32_t interfaceId) noexcept;
  // The base invoker serves IUnknown (interface 0): only the reserved methods.
  static constexpr int32_t InterfaceID() noexcept { return 0; }

  IUnknown* Target() const noexcept { return fTarget.get(); }
  // The interface id the invoker serves its target under.
  int32_t RemoteInterfaceID() const noexcept { return fInterfaceID; }
  // The object identifier (-1 until the table stored the invoker).
  int32_t ObjectID() const noexcept { return fObjectID.load(std::memory_order_acquire); }
  void SetObjectID(int32_t id) noexcept { fObjectID.store(id, std::memory_order_release); }

  // The references the peer holds.
  int32_t RemoteRefCount() const noexcept {
    return fRemoteRefCount.load(std::memory_order_acquire);
  }
  // Adds one reference (wrapping); returns the new count.
  int32_t IncrementRemoteRefCount() noexcept;
  // Subtracts n references (wrapping); returns the new count.
  int32_t SubtractRemoteRefCount(int32_t n) noexcept;

  // Invokers of higher priority are freed first when a session ends (1 for the cookie
  // interfaces, whose release ends a bracket or a subscription).
  virtual int32_t ReleasePriority() const noexcept { return 0; }

  // "Failed to delete the object of %s class due to interface references to it: %d".
  static constexpr std::string_view SReferencedInvoker =
      "Failed to delete the object of %s class due to interface references to it: %d";

  // The generated dispatch: handles the method of the request (its own methods, then those
  // of its parent interfaces through the parent's invoker class) and answers true; false for
  // a method id it does not know. The base knows none.
  virtual bool DispatchMethod(TQZInvokerSession& session, TQZMessageDynamicData& request);

 protected:
  // Drops the target. A count above 0 raises SReferencedInvoker (after the target has been
  // dropped; the disposal error hook reports it).
  void DoDispose() override;

 private:
  Ref<IUnknown> fTarget;
  const int32_t fInterfaceID;
  std::atomic<int32_t> fObjectID{-1};
  std::atomic<int32_t> fRemoteRefCount{0};
};

// ---------------------------------------------------------------------------------------
// Invoker classes. The generated registrations register each invoker class with
// RegisterInvokerClassInfo; the registry (remote/interface_registry.h) holds them by the
// interface id the class tells.
using TQZInvokerCreate = TQZRemoteInvoker* (*)(const Ref<IUnknown>& target);
struct TQZInvokerClassInfo : TQZRemoteGlueClass {
  TQZInvokerCreate Create = nullptr;
};

template <class C>
const TQZInvokerClassInfo* InvokerClassOf() noexcept {
  static const TQZInvokerClassInfo cls{
      {C::StaticClass(), C::InterfaceID()},
      [](const Ref<IUnknown>& target) -> TQZRemoteInvoker* { return New<C>(target); }};
  return &cls;
}
void RegisterInvokerClassInfo(const TQZInvokerClassInfo* cls);
// The invoker class of an interface id; raises "Unknown interface identifier: %d" (also for
// a class registered without a constructor).
const TQZInvokerClassInfo& GetInvokerClassInfo(int32_t interfaceId);
// A new invoker (owner-held, freed with Free()) of target, which is the interface pointer of
// interfaceId converted to IUnknown*. The object table's factory for an export.
TQZRemoteInvoker* CreateRemoteInvoker(const Ref<IUnknown>& target, int32_t interfaceId);

// The invoker's target as interfaceId (as IUnknown*): the target itself when the invoker's
// interface is interfaceId or derives from it (IUnknown, 0, always fits), else the target's
// answer to that interface's query; raises "Interface with %s identifier not supported by
// the object" when it has none (and "Unknown interface identifier: %d" for an id without
// description).
Ref<IUnknown> InvokerTargetAs(TQZRemoteInvoker& invoker, int32_t interfaceId);
// Whether interface id derives from (or is) ancestor, by the registered descriptions.
bool RemoteInterfaceInheritsFrom(int32_t id, int32_t ancestor);

// ---------------------------------------------------------------------------------------
// Dispatch of a request (or notification) on an own object: QueryInterface (0), AddRef (1,
// ignored), Release (2), GetObjectId (5), then the generated dispatch, then the custom
// interface providers; any other id raises "Unknown method identifier: %d" with the invoker
// as sender. Errors of the target propagate: the session answers them with an exception
// message.
void Invoke(TQZRemoteInvoker& invoker, TQZInvokerSession& session, TQZMessageDynamicData& request);

inline constexpr std::string_view SUnknownMethodIdentifier = "Unknown method identifier: %d";
inline constexpr std::string_view SQueryInterfaceRefused =
    "Failed to query interface with %s identifier via QueryInterface";

// Reply helpers of the generated code: a buffer from the session with the reply header
// (type 1, the request's ProcessID, ThreadID and MessageID) and the given StaticDataSize.
Ref<TQZMessageDynamicData> BeginInvokerReply(TQZInvokerSession& session,
                                             TQZMessageDynamicData& request, int32_t staticSize);
// A request on an invoker whose target is gone (released while the request was on its way):
// raises "Null object reference" with the invoker as sender.
[[noreturn]] void RaiseDisposedInvoker(const TQZRemoteInvoker& invoker);
inline bool IsNotification(TQZMessageDynamicData& request) {
  return request.get_MessageType() == mtNotification;
}

// ---------------------------------------------------------------------------------------
// Object identity (method 5): the process's module GUID (made once) and the object address.
const TGUID& ProcessModuleIdentity() noexcept;
struct TQZRemoteObjectIdentity {
  TGUID Module{};
  int64_t Instance = 0;
  bool Found = false;
};
// The identity of a local object: (module, address) when an object of the system's own
// hierarchy stands behind the reference, else zeros and false.
TQZRemoteObjectIdentity LocalObjectIdentity(IUnknown* target) noexcept;

}  // namespace qz
