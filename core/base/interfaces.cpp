/*
 * Answers which object stands behind an interface reference, whether two references are the same
 * instance, and whether an object offers an interface. Instance checks first compare
 * complete-object addresses, then resolve the objects and compare host plus object when a remote
 * proxy is involved; references with no system object behind them are compared by their IUnknown
 * entry. Proxy and derived-item knowledge comes in through process-wide hooks, and until they are
 * installed those tests answer false. The raising queries share a per-thread error slot with
 * QueryInterface implementers: they clear it, query, and on failure raise what was left there or
 * else a fixed message.
 */
#include "core/base/interfaces.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/base/reference.h"
#include "core/base/remembered_cast.h"
#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/platform/sysutils.h"
#include "core/registry/intf_metadata.h"

namespace qz {

namespace {
// Read and written without synchronization, unlike the hooks below, so it must be set before other
// threads ask for identities.
TGUID gLocalHost;
std::atomic<TGetRemoteIdentityHook> gGetRemoteIdentity{nullptr};
std::atomic<TIsRemoteProxyHook> gIsRemoteProxy{nullptr};
std::atomic<TIsDerivedItemHook> gIsDerivedItem{nullptr};

// Casting to const void* yields the address of the complete object. Two interface entries of one
// object have different addresses under multiple inheritance but give the same result here. The
// object must still be alive, since the cast reads its run-time type.
const void* MostDerived(const TQZObject* obj) noexcept { return dynamic_cast<const void*>(obj); }
const void* MostDerived(const IUnknown* intf) noexcept { return dynamic_cast<const void*>(intf); }

// The object found without querying: a system object behind one of its interface entries.
TQZObject* DirectObject(IUnknown* intf) noexcept { return RememberedCast<TQZObject>(intf); }

int Sign(int64_t v) noexcept { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

int CompareGuids(const TGUID& a, const TGUID& b) noexcept {
  // The identity order uses the GUID's two 64-bit halves as stored.
  uint64_t a0, a1, b0, b1;
  // Copying avoids alignment and aliasing trouble. On a little-endian machine the resulting order
  // is not that of the GUID's text, so use it for sorting and not for display.
  std::memcpy(&a0, &a, 8);
  std::memcpy(&a1, reinterpret_cast<const char*>(&a) + 8, 8);
  std::memcpy(&b0, &b, 8);
  std::memcpy(&b1, reinterpret_cast<const char*>(&b) + 8, 8);
  if (a0 != b0) return a0 < b0 ? -1 : 1;
  if (a1 != b1) return a1 < b1 ? -1 : 1;
  return 0;
}
}  // namespace

bool TryGetInterfaceObject(IUnknown* intf, TQZObject*& obj, bool allowQuery) noexcept {
  obj = nullptr;
  if (!intf) return false;
  obj = DirectObject(intf);
  if (!obj && allowQuery) {
    void* found = nullptr;
    // The answer is taken as a TQZObject pointer, not as an interface, and is not released here.
    // An implementer must therefore return exactly that pointer without counting it, and the
    // caller gets an uncounted object.
    if (intf->QueryInterface(IID_ObjectIdentity, &found) == S_OK)
      obj = static_cast<TQZObject*>(found);
  }
  return obj != nullptr;
}

// A found object of another class, or a nil cls, also clears obj, so a false result never leaves a
// usable pointer behind.
bool TryGetInterfaceObjectOfClass(IUnknown* intf, const TClassInfo* cls, TQZObject*& obj,
                                  bool allowQuery) noexcept {
  if (TryGetInterfaceObject(intf, obj, allowQuery) && cls && obj->InheritsFrom(cls)) return true;
  obj = nullptr;
  return false;
}

bool TryCastObject(TQZObject* obj, const TClassInfo* cls, TQZObject*& out) noexcept {
  out = (obj && cls && obj->InheritsFrom(cls)) ? obj : nullptr;
  return out != nullptr;
}

void SetLocalHostIdentity(const TGUID& host) noexcept { gLocalHost = host; }
const TGUID& LocalHostIdentity() noexcept { return gLocalHost; }

void InstallRemoteIdentityHooks(TGetRemoteIdentityHook getIdentity,
                                TIsRemoteProxyHook isRemote) noexcept {
  // Stored before the proxy test, so a thread that already recognizes proxies also finds the hook
  // that identifies them.
  gGetRemoteIdentity.store(getIdentity);
  gIsRemoteProxy.store(isRemote);
}

bool IsRemoteProxy(const TQZObject* obj) noexcept {
  // Loaded once into a local, so the pointer tested is the pointer called even if the hook is
  // replaced meanwhile.
  auto hook = gIsRemoteProxy.load();
  return obj && hook && hook(obj);
}

void InstallDerivedItemHook(TIsDerivedItemHook hook) noexcept { gIsDerivedItem.store(hook); }

bool IsDerivedItem(IUnknown* item) noexcept {
  auto hook = gIsDerivedItem.load();
  return item && hook && hook(item);
}

bool GetObjectIdentity(const TQZObject* obj, TQZInstanceIdentity& id) noexcept {
  id = {};
  if (!obj) return false;
  // A proxy is never identified by its own local address: without the hook the call fails, because
  // that address says nothing about the object on the server.
  if (IsRemoteProxy(obj)) {
    auto hook = gGetRemoteIdentity.load();
    if (!hook) return false;
    return hook(obj, id);
  }
  id.Object = MostDerived(obj);
  id.Host = gLocalHost;
  return true;
}

bool SameObjectIdentity(const TQZInstanceIdentity& a, const TQZInstanceIdentity& b) noexcept {
  return a.Object == b.Object && a.Host == b.Host;
}

// Orders by host first, then by address. The addresses are compared as integers because < on
// pointers to unrelated objects has no specified result.
int CompareObjectIdentity(const TQZInstanceIdentity& a, const TQZInstanceIdentity& b) noexcept {
  if (int c = CompareGuids(a.Host, b.Host)) return c;
  if (a.Object == b.Object) return 0;
  return reinterpret_cast<uintptr_t>(a.Object) < reinterpret_cast<uintptr_t>(b.Object) ? -1 : 1;
}

namespace {
// Expects that the callers have already compared the addresses, so two local objects are simply
// different. With a proxy on either side, host and object must both match: a proxy for object
// 0x1000 on host A equals the local object at 0x1000 only if this process is host A.
bool SameByIdentity(TQZObject* a, TQZObject* b) noexcept {
  if (!IsRemoteProxy(a) && !IsRemoteProxy(b)) return false;
  TQZInstanceIdentity ia, ib;
  return GetObjectIdentity(a, ia) && GetObjectIdentity(b, ib) && SameObjectIdentity(ia, ib);
}

bool SameUnknown(IUnknown* a, IUnknown* b) noexcept {
  Ref<IUnknown> ua, ub;
  if (a->QueryInterface(IUnknown::IID, ua.put_void()) != S_OK) ua.reset();
  if (b->QueryInterface(IUnknown::IID, ub.put_void()) != S_OK) ub.reset();
  return ua.get() == ub.get();
}
}  // namespace

bool SameInterfaceInstance(IUnknown* a, IUnknown* b) noexcept {
  if (a == b) return true;
  if (!a || !b) return false;
  if (TQZObject* oa = DirectObject(a)) {
    // Tried before resolving b, since it settles two entries of one object without a query.
    if (MostDerived(b) == MostDerived(oa)) return true;
    TQZObject* ob = nullptr;
    if (TryGetInterfaceObject(b, ob, true)) {
      if (ob == oa) return true;
      return SameByIdentity(oa, ob);
    }
    return false;
  }
  // Reached when a is not directly a system object. The IUnknown entry then serves as the
  // identity, following the COM rule that an object always answers that query with the same
  // pointer.
  return SameUnknown(a, b);
}

bool SameObjectInstance(TQZObject* obj, IUnknown* intf) noexcept {
  if (!obj && !intf) return true;
  if (!obj || !intf) return false;
  if (MostDerived(intf) == MostDerived(obj)) return true;
  TQZObject* other = nullptr;
  if (TryGetInterfaceObject(intf, other, true)) {
    if (other == obj) return true;
    return SameByIdentity(obj, other);
  }
  Ref<IUnknown> u;
  if (SafeQueryInterface(obj, IUnknown::IID, u.put_void()) != S_OK) u.reset();
  Ref<IUnknown> v;
  if (intf->QueryInterface(IUnknown::IID, v.put_void()) != S_OK) v.reset();
  // Testing u keeps two failed queries from comparing equal as nil.
  return u && u.get() == v.get();
}

int CompareInstances(IUnknown* a, IUnknown* b) noexcept {
  if (SameInterfaceInstance(a, b)) return 0;
  if (!a) return -1;
  if (!b) return 1;
  TQZObject* oa = nullptr;
  TQZObject* ob = nullptr;
  TryGetInterfaceObject(a, oa, true);
  TryGetInterfaceObject(b, ob, true);
  const bool pa = IsRemoteProxy(oa);
  const bool pb = IsRemoteProxy(ob);
  if (pa && pb) {
    TQZInstanceIdentity ia, ib;
    GetObjectIdentity(oa, ia);
    GetObjectIdentity(ob, ib);
    return CompareObjectIdentity(ia, ib);
  }
  // Prefers the resolved object's address, so a reference whose object was found only by query
  // sorts by that object and not by its own address.
  const auto ka = reinterpret_cast<uintptr_t>(oa ? MostDerived(oa) : MostDerived(a));
  const auto kb = reinterpret_cast<uintptr_t>(ob ? MostDerived(ob) : MostDerived(b));
  return Sign(ka < kb ? -1 : (ka > kb ? 1 : 0));
}

// The arguments are addresses of the list's slots, not interface pointers; each slot must hold a
// Ref<IUnknown>.
int CompareInstanceRefs(const void* a, const void* b) noexcept {
  return CompareInstances(static_cast<const Ref<IUnknown>*>(a)->get(),
                          static_cast<const Ref<IUnknown>*>(b)->get());
}

bool InterfaceTypeInheritsFrom(const TQZTypeInfo* a, const TQZTypeInfo* b) noexcept {
  if (!a || !b || a->Kind != TQZTypeKind::Interface || b->Kind != TQZTypeKind::Interface) {
    return false;
  }
  // Starts at a itself, so an interface inherits from itself. Separate descriptors with equal GUID
  // and name count as one interface; an equal GUID alone is not enough here.
  for (const TQZTypeInfo* t = a; t; t = t->ParentInfo())
    if (t == b || (t->Guid == b->Guid && t->Name == b->Name)) return true;
  return false;
}

bool InterfaceTypeInheritsFromGuid(const TQZTypeInfo* a, const TGUID& guid) noexcept {
  if (!a || a->Kind != TQZTypeKind::Interface) return false;
  for (const TQZTypeInfo* t = a; t; t = t->ParentInfo())
    if (t->Guid == guid) return true;
  return false;
}

void SupportsByTypeInfo(TQZObject* obj, const TQZTypeInfo* intfType, Ref<IUnknown>& var) {
  if (!obj || !intfType) {
    var = nullptr;
    return;
  }
  // Queried into a temporary so that a raise leaves var untouched.
  Ref<IUnknown> tmp;
  GetInterfaceOrRaise(obj, intfType->Guid, tmp.put_void());
  var = std::move(tmp);
}

// Adds no reference: the result is valid only while something else keeps the object alive.
void* GetInterfaceWeak(TQZObject* obj, const TGUID& iid) noexcept {
  return obj ? obj->GetInterfaceEntry(iid) : nullptr;
}

void* GetInterfaceWeakFromIntf(IUnknown* intf, const TGUID& iid) noexcept {
  TQZObject* obj = nullptr;
  return TryGetInterfaceObject(intf, obj, true) ? GetInterfaceWeak(obj, iid) : nullptr;
}

bool ObjectImplements(TQZObject* obj, const TGUID& iid) noexcept {
  return GetInterfaceWeak(obj, iid) != nullptr;
}

IUnknown* FirstInterfaceEntry(TQZObject* obj) noexcept {
  return obj ? obj->GetUnknownEntry() : nullptr;
}

int32_t AddRefObjectIntf(TQZObject* obj) noexcept {
  IUnknown* e = FirstInterfaceEntry(obj);
  return e ? e->AddRef() : -1;
}

int32_t ReleaseObjectIntf(TQZObject* obj) noexcept {
  IUnknown* e = FirstInterfaceEntry(obj);
  return e ? e->Release() : -1;
}

Ref<IUnknown> ObjectToIUnknown(TQZObject* obj) noexcept {
  if (void* e = GetInterfaceWeak(obj, IUnknown::IID))
    return Ref<IUnknown>(static_cast<IUnknown*>(e));
  return nullptr;
}

HRESULT SafeQueryInterface(TQZObject* obj, const TGUID& iid, void** out) noexcept {
  if (out) *out = nullptr;
  if (!obj || !out) return E_NOINTERFACE;
  if (void* e = obj->GetInterfaceEntry(iid)) {
    // The entry lookup does not count, while a successful query must hand out a counted pointer.
    obj->AddRef();
    *out = e;
    return S_OK;
  }
  // An IUnknown request the entry lookup could not answer ends here and is not passed on to the
  // object's own QueryInterface.
  if (iid == IUnknown::IID) return E_NOINTERFACE;
  // Objects with their own answers (disposed shells, weak references) answer through their
  // first entry; an object without entries answers through its own QueryInterface.
  if (IUnknown* first = obj->GetUnknownEntry()) return first->QueryInterface(iid, out);
  return obj->QueryInterface(iid, out);
}

bool SupportsObject(TQZObject* obj, const TGUID& iid, void** out) noexcept {
  // With a nil out the query fails first, so *out is not read.
  return SafeQueryInterface(obj, iid, out) == S_OK && *out != nullptr;
}

bool Supports(IUnknown* intf, const TGUID& iid) noexcept {
  if (!intf) return false;
  void* tmp = nullptr;
  if (intf->QueryInterface(iid, &tmp) != S_OK || !tmp) return false;
  // Every interface derives from IUnknown as its first base: release through it.
  static_cast<IUnknown*>(tmp)->Release();
  return true;
}

bool SupportsIntf(IUnknown* intf, const TGUID& iid, void** out) noexcept {
  if (out) *out = nullptr;
  if (!intf || !out) return false;
  // Success with a nil pointer counts as unsupported, and out is cleared again in case a failing
  // query wrote to it.
  if (intf->QueryInterface(iid, out) == S_OK && *out) return true;
  *out = nullptr;
  return false;
}

namespace {
thread_local std::exception_ptr tQueryError;

[[noreturn]] void RaiseQueryFailure(const TGUID& iid) {
  // The slot is emptied before throwing, so a later failure on this thread does not raise the same
  // error again.
  if (std::exception_ptr e = std::exchange(tQueryError, nullptr)) std::rethrow_exception(e);
  CreateIntfNotSupportedError(iid)->Raise();
  // Reached only if Raise returns; it keeps the noreturn promise.
  std::abort();
}
}  // namespace

void SetQueryInterfaceError(std::exception_ptr error) noexcept { tQueryError = std::move(error); }

void QueryInterfaceOrRaise(IUnknown* intf, const TGUID& iid, void** out) {
  *out = nullptr;
  // Nil in gives nil out without raising, so optional references need no test beforehand.
  if (!intf) return;
  // Drops an error left by an earlier query that does not raise, such as Supports. Otherwise a
  // plain missing interface would be reported as that older failure.
  tQueryError = nullptr;
  if (intf->QueryInterface(iid, out) != S_OK || !*out) {
    *out = nullptr;
    RaiseQueryFailure(iid);
  }
  // A query can succeed after an inner one left an error; clearing it also frees the exception.
  tQueryError = nullptr;
}

void QueryInterfaceOrRaiseNotNil(IUnknown* intf, const TGUID& iid, void** out) {
  if (!intf) CreateNullReferenceError()->Raise();
  QueryInterfaceOrRaise(intf, iid, out);
}

void GetInterfaceOrRaise(TQZObject* obj, const TGUID& iid, void** out) {
  *out = nullptr;
  if (!obj) return;
  tQueryError = nullptr;
  if (SafeQueryInterface(obj, iid, out) != S_OK || !*out) {
    *out = nullptr;
    RaiseQueryFailure(iid);
  }
  tQueryError = nullptr;
}

std::unique_ptr<Exception> CreateIntfNotSupportedError(const TGUID& iid) {
  return CreateErrorFmt("Interface with %s identifier not supported by the object",
                        {InterfaceIdToString(iid, true)});
}

std::unique_ptr<Exception> CreateNamedIntfNotSupportedError(std::string_view name) {
  return CreateErrorFmt("%s interface not supported by object", {name});
}

std::unique_ptr<Exception> CreateNotDescendantError(const TClassInfo* expected) {
  // A nil class gives an empty name in the message instead of a crash.
  return CreateErrorFmt("The object is not a descendant of %s class",
                        {expected ? expected->Name : std::string_view()});
}

std::unique_ptr<Exception> CreateNullReferenceError() {
  return CreateError("Null object reference");
}

std::unique_ptr<Exception> CreateNamedNullReferenceError(std::string_view name) {
  return CreateErrorFmt("Null %s object reference", {name});
}

Ref<IQZReference> GetReference(IUnknown* intf) {
  Ref<IQZReference> r = TryGetReference(intf);
  if (!r) CreateIntfNotSupportedError(IQZReference::IID)->Raise();
  return r;
}

}  // namespace qz
