#include "core/threads/execution_context.h"

#include <algorithm>
#include <utility>

#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/values/value_handlers.h"

namespace qz {

namespace {

std::atomic<int32_t> gContextCount{0};

// The thread's current context (counted). Trivially destructible, so Release() may look at it
// at any time, also while the thread ends.
thread_local TQZExecutionContext* tCurrent = nullptr;

// Empties and releases the thread's context when the thread ends.
struct TSlotCleaner {
  bool Armed = false;
  ~TSlotCleaner() {
    if (Armed) FinalizeExecutionContext();
  }
};
thread_local TSlotCleaner tCleaner;

[[noreturn]] void RaiseNoElement(const TGUID& key) {
  CreateErrorFmt("No element with %s key in the execution context", {GuidToString(key)})->Raise();
}

[[noreturn]] void RaiseMismatch(const TGUID& key) {
  CreateErrorFmt(
      "Failed to retrieve the element with %s key from the execution context that does not "
      "match the current element in the context",
      {GuidToString(key)})
      ->Raise();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZExecutionContextValueList

bool TQZExecutionContextValueList::ItemIs(int32_t index, IUnknown* value, bool sameObject) {
  CheckItems(index);
  IUnknown* item = Item(index).get();
  if (item == value) return true;
  return sameObject && SameInstance(item, value);
}

const Ref<IUnknown>& TQZExecutionContextValueList::Top() const noexcept {
  static const Ref<IUnknown> kNone;
  return fItemCount > 0 ? Item(fItemCount - 1) : kNone;
}

Ref<IUnknown> TQZExecutionContextValueList::TakeTop() {
  Ref<IUnknown> top = Top();
  Delete(fItemCount - 1, 1);
  return top;
}

// ---------------------------------------------------------------------------------------
// TQZExecutionContext

TQZExecutionContext::TQZExecutionContext() noexcept = default;
TQZExecutionContext::~TQZExecutionContext() = default;

Ref<IQZExecutionContext> TQZExecutionContext::New() {
  Ref<TQZExecutionContext> ctx = Make<TQZExecutionContext>();
  return Ref<IQZExecutionContext>(ctx.get());
}

int32_t TQZExecutionContext::Release() noexcept {
  const int32_t n = TQZImplements::Release();
  if (n != 1) return n;
  // Only the thread slot's reference is left: the context holds no values (those keep a
  // self-reference) and nobody uses it, so the slot lets it go. Only the pointer is compared;
  // when the slot holds this object, the remaining reference is this thread's own.
  if (tCurrent == this) {
    tCurrent = nullptr;
    gContextCount.fetch_sub(1, std::memory_order_acq_rel);
    TQZImplements::Release();
    return n;
  }
  // Only the self-reference is left: the context holds values, but no slot and no holder can
  // reach it any more (its last holder let go of it filled, as a peer may with the context it
  // was handed), so nothing can ever pop them. It is emptied, and goes. Checked under the lock:
  // a push takes the self-reference under it, so a context that holds values and one reference
  // holds only its own.
  std::vector<TEntry> table;
  {
    std::lock_guard guard(fLock);
    if (fTable.empty() || RefCount() != 1) return n;
    table.swap(fTable);
  }
  table.clear();  // outside the lock, as every value's release
  TQZImplements::Release();
  return 0;
}

namespace {
// The order of GUID keys in the system's tables: two little-endian 64-bit words.
bool KeyBefore(const TGUID& a, const TGUID& b) noexcept { return vm::CompareRaw(&a, &b, 16) < 0; }
}  // namespace

std::vector<TQZExecutionContext::TEntry>::iterator TQZExecutionContext::LowerBound(
    const TGUID& key) noexcept {
  return std::lower_bound(fTable.begin(), fTable.end(), key,
                          [](const TEntry& e, const TGUID& k) { return KeyBefore(e.Key, k); });
}

TQZExecutionContext::TEntry* TQZExecutionContext::FindEntry(const TGUID& key) noexcept {
  auto it = LowerBound(key);
  return it != fTable.end() && it->Key == key ? &*it : nullptr;
}

Ref<IUnknown> TQZExecutionContext::RemoveTop(TEntry* entry, bool& tableEmptied) {
  Ref<IUnknown> top = entry->Stack->TakeTop();
  tableEmptied = false;
  if (entry->Stack->get_Count() == 0) {
    fTable.erase(fTable.begin() + (entry - fTable.data()));
    tableEmptied = fTable.empty();
  }
  return top;
}

void TQZExecutionContext::Push(const TGUID& key, IUnknown* value) {
  Ref<IUnknown> v(value);
  std::lock_guard guard(fLock);
  if (IsDisposed()) return;
  if (fTable.empty()) AddRef();  // a context holding values keeps itself alive
  if (TEntry* e = FindEntry(key)) {
    e->Stack->Add(v);
  } else {
    Ref<TQZExecutionContextValueList> stack = Make<TQZExecutionContextValueList>();
    stack->Add(v);
    fTable.insert(LowerBound(key), TEntry{key, std::move(stack)});
  }
}

void TQZExecutionContext::Pop(const TGUID& key) {
  Ref<IUnknown> removed;
  bool emptied = false;
  {
    std::lock_guard guard(fLock);
    TEntry* e = FindEntry(key);
    if (!e) RaiseNoElement(key);
    removed = RemoveTop(e, emptied);
  }
  // Released outside the lock: a value's release may use this context again.
  removed.reset();
  if (emptied) Release();
}

void TQZExecutionContext::PopValue(const TGUID& key, IUnknown* value) {
  Ref<IUnknown> top;
  {
    std::lock_guard guard(fLock);
    TEntry* e = FindEntry(key);
    if (!e) RaiseNoElement(key);
    top = e->Stack->Top();
  }
  // Same pointer, else the same object (the comparison may query the objects, so it runs
  // without the lock).
  if (top.get() != value && !SameInstance(top.get(), value)) RaiseMismatch(key);
  Ref<IUnknown> removed;
  bool emptied = false;
  {
    std::lock_guard guard(fLock);
    TEntry* e = FindEntry(key);
    if (!e) RaiseNoElement(key);
    if (e->Stack->Top().get() != top.get()) RaiseMismatch(key);
    removed = RemoveTop(e, emptied);
  }
  removed.reset();
  top.reset();
  if (emptied) Release();
}

bool TQZExecutionContext::DoExists(const TGUID& key) {
  std::lock_guard guard(fLock);
  return FindEntry(key) != nullptr;
}

bool TQZExecutionContext::DoFind(const TGUID& key, Ref<IUnknown>& value) {
  Ref<IUnknown> found;
  {
    std::lock_guard guard(fLock);
    if (TEntry* e = FindEntry(key)) found = e->Stack->Top();
  }
  value = std::move(found);
  return static_cast<bool>(value);
}

bool TQZExecutionContext::DoPop(const TGUID& key, Ref<IUnknown>& value) {
  Ref<IUnknown> removed;
  bool emptied = false;
  bool found = false;
  {
    std::lock_guard guard(fLock);
    if (TEntry* e = FindEntry(key)) {
      removed = RemoveTop(e, emptied);
      found = true;
    }
  }
  value = std::move(removed);
  if (emptied) Release();
  return found;
}

void TQZExecutionContext::GetKeys(std::vector<TGUID>& keys) {
  std::vector<TGUID> k;
  {
    std::lock_guard guard(fLock);
    k.reserve(fTable.size());
    for (const TEntry& e : fTable) k.push_back(e.Key);
  }
  keys = std::move(k);
}

void TQZExecutionContext::GetValues(std::vector<Ref<IUnknown>>& values) {
  std::vector<Ref<IUnknown>> v;
  {
    std::lock_guard guard(fLock);
    v.reserve(fTable.size());
    for (const TEntry& e : fTable) v.push_back(e.Stack->Top());
  }
  values = std::move(v);
}

void TQZExecutionContext::GetKeysAndValues(std::vector<TGUID>& keys,
                                           std::vector<Ref<IUnknown>>& values) {
  std::vector<TGUID> k;
  std::vector<Ref<IUnknown>> v;
  {
    std::lock_guard guard(fLock);
    k.reserve(fTable.size());
    v.reserve(fTable.size());
    for (const TEntry& e : fTable) {
      k.push_back(e.Key);
      v.push_back(e.Stack->Top());
    }
  }
  keys = std::move(k);
  values = std::move(v);
}

int32_t TQZExecutionContext::Depth(const TGUID& key) {
  std::lock_guard guard(fLock);
  const TEntry* e = FindEntry(key);
  return e ? static_cast<int32_t>(e->Stack->get_Count()) : 0;
}

bool TQZExecutionContext::RemoveValue(const TGUID& key, IUnknown* value) {
  Ref<IUnknown> removed;
  bool emptied = false;
  {
    std::lock_guard guard(fLock);
    TEntry* e = FindEntry(key);
    if (!e) return false;
    TQZExecutionContextValueList& stack = *e->Stack;
    int64_t i = stack.get_Count();
    while (i-- > 0 && stack.Item(i).get() != value) {
    }
    if (i < 0) return false;
    removed = stack.Item(i);
    stack.Delete(i, 1);
    if (stack.get_Count() == 0) {
      fTable.erase(fTable.begin() + (e - fTable.data()));
      emptied = fTable.empty();
    }
  }
  removed.reset();
  if (emptied) Release();
  return true;
}

void TQZExecutionContext::Clear() {
  std::vector<TEntry> table;
  {
    std::lock_guard guard(fLock);
    table.swap(fTable);
  }
  const bool held = !table.empty();
  table.clear();
  if (held) Release();
}

void TQZExecutionContext::DoDispose() {
  // A disposed context holds nothing (a dispose request empties it; at the end of life it is
  // empty already, since values keep a self-reference).
  Clear();
  TQZCustomInterfacedObject::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Thread routines

int32_t ExecutionContextCount() noexcept { return gContextCount.load(std::memory_order_acquire); }

Ref<IQZExecutionContext> CreateCurrentExecutionContext() {
  Ref<TQZExecutionContext> ctx = Make<TQZExecutionContext>();
  tCleaner.Armed = true;
  // Replacing a context of this thread releases the slot's reference on the old one.
  if (TQZExecutionContext* old = std::exchange(tCurrent, nullptr)) {
    gContextCount.fetch_sub(1, std::memory_order_acq_rel);
    old->Release();
  }
  ctx->AddRef();  // the slot's reference
  tCurrent = ctx.get();
  gContextCount.fetch_add(1, std::memory_order_acq_rel);
  return Ref<IQZExecutionContext>(ctx.get());
}

Ref<IQZExecutionContext> FindCurrentExecutionContext() {
  if (gContextCount.load(std::memory_order_acquire) == 0) return {};
  TQZExecutionContext* ctx = tCurrent;
  return ctx ? Ref<IQZExecutionContext>(ctx) : Ref<IQZExecutionContext>();
}

Ref<IQZExecutionContext> GetCurrentExecutionContext() {
  if (Ref<IQZExecutionContext> ctx = FindCurrentExecutionContext()) return ctx;
  return CreateCurrentExecutionContext();
}

Ref<IQZExecutionContext> GetOrCreateCurrentExecutionContext(TQZExecutionContext*& created) {
  created = nullptr;
  if (Ref<IQZExecutionContext> ctx = FindCurrentExecutionContext()) return ctx;
  Ref<IQZExecutionContext> ctx = CreateCurrentExecutionContext();
  created = tCurrent;
  return ctx;
}

namespace {
TQZExecutionContext* CurrentOrNil() noexcept {
  if (gContextCount.load(std::memory_order_acquire) == 0) return nullptr;
  return tCurrent;
}
}  // namespace

void GetCurrentKeysAndValues(std::vector<TGUID>& keys, std::vector<Ref<IUnknown>>& values) {
  keys.clear();
  values.clear();
  if (Ref<IQZExecutionContext> ctx = FindCurrentExecutionContext())
    static_cast<TQZExecutionContext*>(ctx.get())->GetKeysAndValues(keys, values);
}

bool ContextHasValue(const TGUID& key) {
  TQZExecutionContext* ctx = CurrentOrNil();
  return ctx && ctx->DoExists(key);
}

bool TryFindContextValue(const TGUID& key, Ref<IUnknown>& value) {
  value = nullptr;
  TQZExecutionContext* ctx = CurrentOrNil();
  return ctx && ctx->DoFind(key, value);
}

bool TryPopContextValue(const TGUID& key, Ref<IUnknown>& value) {
  value = nullptr;
  Ref<IQZExecutionContext> ctx = FindCurrentExecutionContext();
  return ctx && static_cast<TQZExecutionContext*>(ctx.get())->DoPop(key, value);
}

bool RemoveContextValue(const TGUID& key, IUnknown* value) {
  Ref<IQZExecutionContext> ctx = FindCurrentExecutionContext();
  return ctx && static_cast<TQZExecutionContext*>(ctx.get())->RemoveValue(key, value);
}

bool TryGetContextValue(const TGUID& key, void** intf) {
  *intf = nullptr;
  Ref<IUnknown> value;
  if (!TryFindContextValue(key, value)) return false;
  return value->QueryInterface(key, intf) == S_OK && *intf;
}

void GetContextValue(const TGUID& key, void** intf) {
  if (!TryGetContextValue(key, intf)) RaiseNoElement(key);
}

bool PopContextValue(const TGUID& key, void** intf) {
  *intf = nullptr;
  Ref<IUnknown> value;
  if (!TryPopContextValue(key, value)) return false;
  QueryInterfaceOrRaise(value.get(), key, intf);
  return true;
}

void FinalizeExecutionContext() noexcept {
  TQZExecutionContext* ctx = std::exchange(tCurrent, nullptr);
  if (!ctx) return;
  gContextCount.fetch_sub(1, std::memory_order_acq_rel);
  try {
    ctx->Clear();
  } catch (...) {
  }
  ctx->Release();
}

// ---------------------------------------------------------------------------------------
// TQZContextValueGuard

TQZContextValueGuard::TQZContextValueGuard(const TGUID& key, IUnknown* value)
    : fContext(GetCurrentExecutionContext()), fKey(key), fValue(value) {
  fContext->Push(fKey, fValue.get());
}

TQZContextValueGuard::~TQZContextValueGuard() {
  try {
    fContext->PopValue(fKey, fValue.get());
  } catch (...) {
    LogCurrentException();
  }
}

// ---------------------------------------------------------------------------------------
// TQZCancellationCookie

TQZCancellationCookie::TQZCancellationCookie(IQZCancellable* owner) noexcept : fOwner(owner) {
  if (owner) owner->AddRef();
}

TQZCancellationCookie::~TQZCancellationCookie() {
  // Normally done by DoDispose; the exchange makes a second attempt a no-op.
  if (IQZCancellable* owner = fOwner.exchange(nullptr, std::memory_order_acq_rel)) owner->Release();
}

Ref<IQZCancellationCookie> TQZCancellationCookie::New(IQZCancellable* owner) {
  Ref<TQZCancellationCookie> c = Make<TQZCancellationCookie>(owner);
  return Ref<IQZCancellationCookie>(c.get());
}

Ref<IQZCancellable> TQZCancellationCookie::get_Cancellable() {
  return Ref<IQZCancellable>(fOwner.load(std::memory_order_acquire));
}

Ref<IUnknown> TQZCancellationCookie::get_Owner() {
  return Ref<IUnknown>(fOwner.load(std::memory_order_acquire));
}

void TQZCancellationCookie::CancelOwner() {
  IQZCancellable* owner = fOwner.exchange(nullptr, std::memory_order_acq_rel);
  if (!owner) return;
  Ref<IQZCancellable> held = Ref<IQZCancellable>::Adopt(owner);
  held->Cancel();
}

void TQZCancellationCookie::DoDispose() {
  CancelOwner();
  TQZCustomInterfacedObject::DoDispose();
}

// ---------------------------------------------------------------------------------------
// The object behind an interface

TQZObject* InterfaceToObject(IUnknown* intf) {
  if (!intf) return nullptr;
  TQZObject* obj = nullptr;
  if (!TryGetInterfaceObject(intf, obj) || !obj)
    CreateIntfNotSupportedError(IID_ObjectIdentity)->Raise();
  return obj;
}

TQZObject* InterfaceToObject(IUnknown* intf, const TClassInfo* cls) {
  TQZObject* obj = InterfaceToObject(intf);
  if (obj && cls && !obj->InheritsFrom(cls)) CreateNotDescendantError(cls)->Raise();
  return obj;
}

TQZObject* InterfaceToObjectNotNil(IUnknown* intf) {
  if (!intf) CreateNullReferenceError()->Raise();
  return InterfaceToObject(intf);
}

TQZObject* InterfaceToObjectNotNil(IUnknown* intf, const TClassInfo* cls) {
  if (!intf) CreateNullReferenceError()->Raise();
  return InterfaceToObject(intf, cls);
}

}  // namespace qz
