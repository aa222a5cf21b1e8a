// Interface identity and casting routines: which object implements a reference, whether two
// references are one instance (also across the remote protocol, through identity hooks), and
// the query routines that either answer nil or raise a fixed message.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>

#include "core/base/object.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Object behind an interface

// The object implementing intf: a TQZObject found directly, else (allowQuery) what the
// reference answers for the object-identity query. nil when none.
bool TryGetInterfaceObject(IUnknown* intf, TQZObject*& obj, bool allowQuery = true) noexcept;
bool TryGetInterfaceObjectOfClass(IUnknown* intf, const TClassInfo* cls, TQZObject*& obj,
                                  bool allowQuery = true) noexcept;
bool TryCastObject(TQZObject* obj, const TClassInfo* cls, TQZObject*& out) noexcept;

// ---------------------------------------------------------------------------------------
// Instance identity: the object pointer and the identity of its host (this process, or the
// server behind a client proxy).
struct TQZInstanceIdentity {
  const void* Object = nullptr;
  TGUID Host;
  bool operator==(const TQZInstanceIdentity&) const = default;
};

using TIsRemoteProxyHook = bool (*)(const TQZObject* obj) noexcept;
using TGetRemoteIdentityHook = bool (*)(const TQZObject* obj, TQZInstanceIdentity& id) noexcept;

// Set once by the remote protocol's server side at start.
void SetLocalHostIdentity(const TGUID& host) noexcept;
const TGUID& LocalHostIdentity() noexcept;
// Installed by the remote protocol's client side at its initialisation.
void InstallRemoteIdentityHooks(TGetRemoteIdentityHook getIdentity,
                                TIsRemoteProxyHook isRemote) noexcept;
bool IsRemoteProxy(const TQZObject* obj) noexcept;

// ---------------------------------------------------------------------------------------
// Derived items: whether an item came from an inherited (derived) configuration. The
// configuration layer, whose collection items know it, installs the test at its
// initialisation; without one (and for nil) nothing is derived. Layers below the
// configuration (the remote protocol's guards) ask through here.
using TIsDerivedItemHook = bool (*)(IUnknown* item) noexcept;
void InstallDerivedItemHook(TIsDerivedItemHook hook) noexcept;
bool IsDerivedItem(IUnknown* item) noexcept;

bool GetObjectIdentity(const TQZObject* obj, TQZInstanceIdentity& id) noexcept;
bool SameObjectIdentity(const TQZInstanceIdentity& a, const TQZInstanceIdentity& b) noexcept;
int CompareObjectIdentity(const TQZInstanceIdentity& a, const TQZInstanceIdentity& b) noexcept;

bool SameInterfaceInstance(IUnknown* a, IUnknown* b) noexcept;
bool SameObjectInstance(TQZObject* obj, IUnknown* intf) noexcept;
inline bool SameInstance(IUnknown* a, IUnknown* b) noexcept { return SameInterfaceInstance(a, b); }
inline bool SameInstance(TQZObject* o, IUnknown* i) noexcept { return SameObjectInstance(o, i); }
inline bool SameInstance(IUnknown* i, TQZObject* o) noexcept { return SameObjectInstance(o, i); }
// A total order for sorting: 0 for the same instance; nil first; proxies by identity;
// everything else by address.
int CompareInstances(IUnknown* a, IUnknown* b) noexcept;
// The same on two variables holding references (the comparison callback of sorted lists).
int CompareInstanceRefs(const void* a, const void* b) noexcept;

// ---------------------------------------------------------------------------------------
// Interface lookup on objects (uncounted results are "weak")

void* GetInterfaceWeak(TQZObject* obj, const TGUID& iid) noexcept;
void* GetInterfaceWeakFromIntf(IUnknown* intf, const TGUID& iid) noexcept;
bool ObjectImplements(TQZObject* obj, const TGUID& iid) noexcept;
IUnknown* FirstInterfaceEntry(TQZObject* obj) noexcept;
int32_t AddRefObjectIntf(TQZObject* obj) noexcept;   // -1 when the object has no entry
int32_t ReleaseObjectIntf(TQZObject* obj) noexcept;  // -1 when the object has no entry
Ref<IUnknown> ObjectToIUnknown(TQZObject* obj) noexcept;
HRESULT SafeQueryInterface(TQZObject* obj, const TGUID& iid, void** out) noexcept;
bool SupportsObject(TQZObject* obj, const TGUID& iid, void** out) noexcept;
bool Supports(IUnknown* intf, const TGUID& iid) noexcept;
bool SupportsIntf(IUnknown* intf, const TGUID& iid, void** out) noexcept;

// Raising queries: "Interface with %s identifier not supported by the object" (the IID's
// upper-case text with braces); the NotNil form raises "Null object reference" for nil.
// A query that failed for another reason than a missing interface (a remote proxy whose peer
// cannot be reached, or that was disconnected) raises that error instead: QueryInterface
// cannot raise, so the implementer leaves it with SetQueryInterfaceError for this thread.
void QueryInterfaceOrRaise(IUnknown* intf, const TGUID& iid, void** out);
void QueryInterfaceOrRaiseNotNil(IUnknown* intf, const TGUID& iid, void** out);
void GetInterfaceOrRaise(TQZObject* obj, const TGUID& iid, void** out);
// Called by a QueryInterface that fails with an error, just before it answers: the next
// raising query of this thread that fails raises it (the raising queries clear it first).
void SetQueryInterfaceError(std::exception_ptr error) noexcept;

// Typed forms.
template <Interface I>
bool Supports(IUnknown* intf, Ref<I>& out) noexcept {
  return SupportsIntf(intf, I::IID, out.put_void());
}
template <Interface I, class T>
Ref<I> QueryInterfaceOrRaise(const Ref<T>& intf) {
  Ref<I> r;
  QueryInterfaceOrRaise(intf.get() ? ToUnknown(intf.get()) : nullptr, I::IID, r.put_void());
  return r;
}
template <Interface I>
Ref<I> QueryInterfaceOrRaise(IUnknown* intf) {
  Ref<I> r;
  QueryInterfaceOrRaise(intf, I::IID, r.put_void());
  return r;
}
template <Interface I>
Ref<I> QueryInterfaceOrRaiseNotNil(IUnknown* intf) {
  Ref<I> r;
  QueryInterfaceOrRaiseNotNil(intf, I::IID, r.put_void());
  return r;
}
// Queries into a temporary; on success replaces var (the old value released); nil source
// clears var; failure raises and leaves var unchanged.
template <Interface I>
void QueryInterfaceAssign(IUnknown* intf, Ref<I>& var) {
  Ref<I> tmp;
  QueryInterfaceOrRaise(intf, I::IID, tmp.put_void());
  var = std::move(tmp);
}
template <Interface I>
Ref<I> GetInterfaceOrRaise(TQZObject* obj) {
  Ref<I> r;
  GetInterfaceOrRaise(obj, I::IID, r.put_void());
  return r;
}
template <class T>
bool AssignInterface(Ref<T>& var, const Ref<T>& value) noexcept {
  var = value;
  return static_cast<bool>(var);
}

// ---------------------------------------------------------------------------------------
// Type information checks on interface descriptors (core/registry/intf_metadata.h).
struct TQZTypeInfo;
// Both describe interfaces and b is a or one of a's ancestors.
bool InterfaceTypeInheritsFrom(const TQZTypeInfo* a, const TQZTypeInfo* b) noexcept;
// The interface or one of its ancestors has the GUID.
bool InterfaceTypeInheritsFromGuid(const TQZTypeInfo* a, const TGUID& guid) noexcept;
// QueryInterfaceAssign with the GUID of the descriptor; a nil object clears the variable.
void SupportsByTypeInfo(TQZObject* obj, const TQZTypeInfo* intfType, Ref<IUnknown>& var);

// The weak reference of an interface (see core/base/reference.h): the raising form.
// (TryGetReference is declared in core/base/reference.h.)

// ---------------------------------------------------------------------------------------
// Failure builders (the caller raises what they return).
class Exception;
std::unique_ptr<Exception> CreateIntfNotSupportedError(const TGUID& iid);
std::unique_ptr<Exception> CreateNamedIntfNotSupportedError(std::string_view name);
std::unique_ptr<Exception> CreateNotDescendantError(const TClassInfo* expected);
std::unique_ptr<Exception> CreateNullReferenceError();
std::unique_ptr<Exception> CreateNamedNullReferenceError(std::string_view name);

// Any interface pointer as IUnknown (first base); helper for the templates above.
template <class T>
IUnknown* ToUnknown(T* p) noexcept {
  return static_cast<IUnknown*>(p);
}

}  // namespace qz
