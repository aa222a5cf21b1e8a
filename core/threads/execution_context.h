// The execution context: values keyed by interface GUIDs, one stack per key, current per
// thread. Code pushes a value before it calls deeper layers and pops it afterwards; the
// deeper layers look the key up in their thread's current context:
//
//     Ref<IQZExecutionContext> ctx = GetCurrentExecutionContext();
//     ctx->Push(IQZFoo::IID, foo.get());
//     ... deeper code: Ref<IQZFoo> f; if (TryGetContextValue(f)) ...
//     ctx->PopValue(IQZFoo::IID, foo.get());
//
// A context that holds values keeps itself alive; the thread's slot lets go of a context as
// soon as it holds no values and nobody else references it. A filled context that no slot and
// no holder reaches any more (its last holder let go of it without emptying it, as a peer may
// with the context it was handed) is emptied then, and goes. Each context guards its table
// with its own lock, so a context handed to another thread (work run with the caller's
// context) is never used unguarded.
//
// Also here: cancellation cookies (releasing one cancels its owner, once) and the helpers
// that reach the object behind an interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/base/interfaces.h"
#include "core/base/object.h"
#include "core/containers/lists.h"
#include "core/core_intf.h"
#include "core/events/connection_points.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Interfaces

// IQZExecutionContext, IQZExecutionContextEx, IQZExecutionContextValueList, IQZCancellable
// and IQZCancellationCookie are declared by the generated core/core_intf.h (described in
// core/core.idl).

// ---------------------------------------------------------------------------------------
// The value stack of one key: an interface list whose last item is the top.

class TQZExecutionContextValueList
    : public TQZImplements<TQZInterfaceListOf, IQZExecutionContextValueList> {
  QZ_CLASS(TQZExecutionContextValueList, TQZInterfaceListOf)

 public:
  using TQZImplements::TQZImplements;
  bool ItemIs(int32_t index, IUnknown* value, bool sameObject) override;
  // The top (nil for an empty list).
  const Ref<IUnknown>& Top() const noexcept;
  // Removes the top and hands it over; the list must not be empty.
  Ref<IUnknown> TakeTop();
};

// ---------------------------------------------------------------------------------------
// The context object

class TQZExecutionContext : public TQZImplements<TQZCustomInterfacedObject, IQZExecutionContextEx> {
  QZ_CLASS(TQZExecutionContext, TQZCustomInterfacedObject)

 public:
  TQZExecutionContext() noexcept;
  ~TQZExecutionContext() override;
  static Ref<IQZExecutionContext> New();

  int32_t Release() noexcept override;

  void Push(const TGUID& key, IUnknown* value) override;
  void Pop(const TGUID& key) override;
  void PopValue(const TGUID& key, IUnknown* value) override;
  bool DoExists(const TGUID& key) override;
  bool DoFind(const TGUID& key, Ref<IUnknown>& value) override;
  bool DoPop(const TGUID& key, Ref<IUnknown>& value) override;
  void GetKeys(std::vector<TGUID>& keys) override;
  void GetValues(std::vector<Ref<IUnknown>>& values) override;
  void GetKeysAndValues(std::vector<TGUID>& keys, std::vector<Ref<IUnknown>>& values) override;
  // Removes the innermost entry of key's stack that is value (the same pointer), wherever it
  // stands, with Pop's clean-up; false when the stack does not hold it. For frames that must
  // leave even when inner frames are still open.
  bool RemoveValue(const TGUID& key, IUnknown* value);
  // Empties the table (dropping the self-reference when it held values).
  void Clear();
  // Stack depth of key (0 when absent).
  int32_t Depth(const TGUID& key);

 protected:
  void DoDispose() override;

 private:
  struct TEntry {
    TGUID Key;
    Ref<TQZExecutionContextValueList> Stack;  // never empty while listed
  };
  std::vector<TEntry>::iterator LowerBound(const TGUID& key) noexcept;
  TEntry* FindEntry(const TGUID& key) noexcept;
  // Removes the top of entry; returns it. Erases an emptied entry; reports whether the
  // table became empty (the caller then drops the self-reference outside the lock).
  Ref<IUnknown> RemoveTop(TEntry* entry, bool& tableEmptied);

  std::mutex fLock;
  // Ordered by key as the system's GUID-keyed tables order them (two little-endian 64-bit
  // words), so the key and value snapshots enumerate like such a table.
  std::vector<TEntry> fTable;
};

// ---------------------------------------------------------------------------------------
// The calling thread's current context

// Threads whose slot holds a context (0 = no thread has one; lookups then skip the slot).
int32_t ExecutionContextCount() noexcept;
// Creates a context, installs it as the calling thread's current one and returns it.
Ref<IQZExecutionContext> CreateCurrentExecutionContext();
// The thread's current context, created (and installed) when it has none.
Ref<IQZExecutionContext> GetCurrentExecutionContext();
// As GetCurrentExecutionContext; created is the new object when one was created now, else
// nil (the code that runs work with a copied context clears a context it created).
Ref<IQZExecutionContext> GetOrCreateCurrentExecutionContext(TQZExecutionContext*& created);
// The thread's current context without creating one; nil when none.
Ref<IQZExecutionContext> FindCurrentExecutionContext();
// Both empty when the thread has no context.
void GetCurrentKeysAndValues(std::vector<TGUID>& keys, std::vector<Ref<IUnknown>>& values);

// Lookups of the thread's current context; none of them creates a context.
bool ContextHasValue(const TGUID& key);
bool TryFindContextValue(const TGUID& key, Ref<IUnknown>& value);
bool TryPopContextValue(const TGUID& key, Ref<IUnknown>& value);
// RemoveValue on the thread's current context; false when the thread has none.
bool RemoveContextValue(const TGUID& key, IUnknown* value);
// The innermost value of key queried for the interface key (iid = key); true only when the
// value supports it.
bool TryGetContextValue(const TGUID& key, void** intf);
// As TryGetContextValue; "No element with %s key in the execution context" when absent.
void GetContextValue(const TGUID& key, void** intf);
// Pops the innermost value of key and queries it for key ("Interface with %s identifier not
// supported by the object" when it lacks it); false when there is none.
bool PopContextValue(const TGUID& key, void** intf);

template <Interface I>
bool TryGetContextValue(Ref<I>& value) {
  return TryGetContextValue(I::IID, value.put_void());
}
template <Interface I>
Ref<I> GetContextValue() {
  Ref<I> r;
  GetContextValue(I::IID, r.put_void());
  return r;
}
template <Interface I>
bool PopContextValue(Ref<I>& value) {
  return PopContextValue(I::IID, value.put_void());
}

// Pushes value under key on the thread's current context for the lifetime of the guard,
// then pops exactly that value (a mismatch at that point is logged, never raised).
class TQZContextValueGuard {
 public:
  TQZContextValueGuard(const TGUID& key, IUnknown* value);
  ~TQZContextValueGuard();
  TQZContextValueGuard(const TQZContextValueGuard&) = delete;
  TQZContextValueGuard& operator=(const TQZContextValueGuard&) = delete;

 private:
  Ref<IQZExecutionContext> fContext;
  TGUID fKey;
  Ref<IUnknown> fValue;
};

// Module finalisation: clears the calling thread's slot.
void FinalizeExecutionContext() noexcept;

// ---------------------------------------------------------------------------------------
// Cancellation cookie: the last release cancels the owner (once).

class TQZCancellationCookie
    : public TQZImplements<TQZCustomInterfacedObject, IQZCancellationCookie> {
  QZ_CLASS(TQZCancellationCookie, TQZCustomInterfacedObject)

 public:
  explicit TQZCancellationCookie(IQZCancellable* owner) noexcept;
  ~TQZCancellationCookie() override;
  static Ref<IQZCancellationCookie> New(IQZCancellable* owner);

  Ref<IUnknown> get_Owner() override;
  Ref<IQZCancellable> get_Cancellable() override;

 protected:
  void DoDispose() override;

 private:
  void CancelOwner();
  std::atomic<IQZCancellable*> fOwner;  // counted
};

// ---------------------------------------------------------------------------------------
// The object behind an interface

// Nil for nil; else the implementing object. "Interface with %s identifier not supported by
// the object" (the object-identity GUID) when no object can be found behind it.
TQZObject* InterfaceToObject(IUnknown* intf);
// As above; an object that is not a cls descendant raises "The object is not a descendant of
// %s class".
TQZObject* InterfaceToObject(IUnknown* intf, const TClassInfo* cls);
// As above; nil raises "Null object reference".
TQZObject* InterfaceToObjectNotNil(IUnknown* intf);
TQZObject* InterfaceToObjectNotNil(IUnknown* intf, const TClassInfo* cls);

template <class T>
T* InterfaceToObject(IUnknown* intf) {
  return dynamic_cast<T*>(InterfaceToObject(intf, T::StaticClass()));
}
template <class T>
T* InterfaceToObjectNotNil(IUnknown* intf) {
  return dynamic_cast<T*>(InterfaceToObjectNotNil(intf, T::StaticClass()));
}

}  // namespace qz
