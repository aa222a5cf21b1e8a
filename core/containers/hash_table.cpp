/*
 * Stores entries in an ordered AVL tree and finds them by comparison, with keys and values copied
 * and finalised by the variable managers of their types. Operations other than the count pass
 * through Write, Read, Walk or Upgradable, which apply the lock policy and consult a thread-local
 * record of the tables the thread is already inside. Enumerators hold no lock between calls, as
 * they work on a snapshot taken by the first MoveNext. Tables come from a replaceable factory: the
 * free functions at the end fill its parameters, and the Once forms publish one table in a shared
 * slot.
 */
#include "core/containers/hash_table.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/base/interfaces.h"
#include "core/containers/avl_tree.h"
#include "core/errors/except_utils.h"
#include "core/threads/atomics.h"

namespace qz {

namespace {

// ---------------------------------------------------------------------------------------
// Reader-writer lock of the thread-safe table. One word: readers in bits 0-31, the writer in
// bit 32, waiting threads from bit 33. Uncontended acquisitions and releases are one
// compare-and-swap; with waiters everything goes through the mutex. Waiting writers block
// new readers. TryUpgrade succeeds only for a sole reader without waiters.
class TTableLock {
 public:
  // A word below kWriter has neither a writer nor waiters, so adding 1 is enough. Otherwise, or
  // when the exchange loses a race, the thread registers as a waiter under the mutex before it
  // tests the word. Releasing threads then see the waiter and take the mutex too, so no
  // notification can fall between the test and the wait.
  void LockShared() {
    uint64_t s = fState.load(std::memory_order_relaxed);
    if (s < kWriter && fState.compare_exchange_strong(s, s + 1, std::memory_order_acquire)) return;
    std::unique_lock g(fMutex);
    fState.fetch_add(kWaiter, std::memory_order_relaxed);
    for (;;) {
      s = fState.load(std::memory_order_relaxed);
      if (!(s & kWriter) && fWritersWaiting == 0) {
        // One exchange turns the waiter into a reader: a word of 2 + kWaiter becomes 3.
        if (fState.compare_exchange_weak(s, s + 1 - kWaiter, std::memory_order_acquire)) return;
        continue;
      }
      fCond.wait(g);
    }
  }
  // With no waiters a release only subtracts 1. A waiter that registers meanwhile makes the
  // exchange fail and reload s, which ends the loop, and the release goes through the mutex so
  // that the waiter is woken.
  void UnlockShared() {
    uint64_t s = fState.load(std::memory_order_relaxed);
    while (s < kWaiter) {
      if (fState.compare_exchange_weak(s, s - 1, std::memory_order_release)) return;
    }
    std::lock_guard g(fMutex);
    fState.fetch_sub(1, std::memory_order_release);
    fCond.notify_all();
  }
  void LockExclusive() {
    uint64_t s = 0;
    if (fState.compare_exchange_strong(s, kWriter, std::memory_order_acquire)) return;
    std::unique_lock g(fMutex);
    // Readers in the slow path hold back while this count is above 0; readers in the fast path are
    // stopped by the waiter bits. A steady flow of readers therefore cannot keep a writer out.
    ++fWritersWaiting;
    fState.fetch_add(kWaiter, std::memory_order_relaxed);
    for (;;) {
      s = fState.load(std::memory_order_relaxed);
      if ((s & (kWriter | kReaders)) == 0) {
        if (fState.compare_exchange_weak(s, s - kWaiter + kWriter, std::memory_order_acquire)) {
          --fWritersWaiting;
          return;
        }
        continue;
      }
      fCond.wait(g);
    }
  }
  // The exchange succeeds only if the word is exactly kWriter. Waiters raise it, and then the
  // writer bit is subtracted under the mutex, which keeps their count, and all of them wake to
  // test the word again.
  void UnlockExclusive() {
    uint64_t s = kWriter;
    if (fState.compare_exchange_strong(s, 0, std::memory_order_release)) return;
    std::lock_guard g(fMutex);
    fState.fetch_sub(kWriter, std::memory_order_release);
    fCond.notify_all();
  }
  // Swaps the caller's single reader for the writer in one step, so nobody can change the table in
  // between. With a second reader the word is 2 and the call fails, leaving the caller's shared
  // hold in place.
  bool TryUpgrade() {
    uint64_t s = 1;
    return fState.compare_exchange_strong(s, kWriter, std::memory_order_acquire);
  }

 private:
  static constexpr uint64_t kReaders = 0xFFFFFFFFull;
  static constexpr uint64_t kWriter = 1ull << 32;
  static constexpr uint64_t kWaiter = 1ull << 33;
  std::atomic<uint64_t> fState{0};
  std::mutex fMutex;
  std::condition_variable fCond;
  int fWritersWaiting = 0;  // guarded by fMutex
};

// Lock policy of the table without thread safety: nothing is locked, and TryUpgrade succeeds at
// once, so Upgradable never needs its second lookup there.
struct TNoLock {
  void LockShared() noexcept {}
  void UnlockShared() noexcept {}
  void LockExclusive() noexcept {}
  void UnlockExclusive() noexcept {}
  bool TryUpgrade() noexcept { return true; }
};

// ---------------------------------------------------------------------------------------
// Tables the calling thread is inside of: walking one (a ForEach walk, under a shared hold of
// a thread-safe table) or filling a new value of one (a get-or-create factory, under the
// exclusive hold). The calling thread reads such a table without locking it again; it may
// change it inside a factory (it holds the table exclusively, and the new entry is found again
// by its key afterwards) but not inside a walk, whose nodes a change could free. The record
// is unbounded, so any depth of nesting is recognised.
enum class TBusyKind : uint8_t { None, Filling, Walking };

struct TBusyEntry {
  const void* Table;
  TBusyKind Kind;
};

thread_local int tBusyCount = 0;  // fast test: is the thread inside any table at all
thread_local std::vector<TBusyEntry> tBusy;

// A walk anywhere up the stack decides: a factory cannot start inside a walk of its table.
TBusyKind BusyKindOf(const void* table) noexcept {
  if (tBusyCount == 0) return TBusyKind::None;
  // Filling is only remembered while the search goes on, because a walk may be recorded further
  // along. A factory that walks its own table leaves Filling, Walking on the record, and the
  // answer is Walking until that walk ends.
  TBusyKind k = TBusyKind::None;
  for (const TBusyEntry& e : tBusy)
    if (e.Table == table) {
      if (e.Kind == TBusyKind::Walking) return TBusyKind::Walking;
      k = e.Kind;
    }
  return k;
}

bool IsBusy(const void* table) noexcept { return BusyKindOf(table) != TBusyKind::None; }

// Records a table for the length of a callback. The scopes are locals and nest, so removing the
// last entry removes the scope's own. The push comes before the count, so a push that raises
// leaves both unchanged.
class TBusyScope {
 public:
  TBusyScope(const void* table, TBusyKind kind) {
    tBusy.push_back({table, kind});
    ++tBusyCount;
  }
  ~TBusyScope() {
    tBusy.pop_back();
    --tBusyCount;
  }
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;
};

[[noreturn]] void RaiseBusy() { CreateError(SHashTableBusy)->Raise(); }

// ---------------------------------------------------------------------------------------
// The tree of a table: key and value inlined in the node, handled by their value handlers.
class TQZTypeInfoAVLTree final : public TQZAVLTree {
 public:
  const TQZTypeInfoVariableManager* KeyManager;
  const TQZTypeInfoVariableManager* ValueManager;
  TQZVarCompareFunc CompareFunc;
  TQZHashTableCompareMethod CompareMethod;
  void* CompareContext;
  // Null when there is nothing to run; NotifyDestroyCallback tests both before calling.
  TQZVarInitProc KeyFinalizer;
  TQZVarInitProc ValueFinalizer;

  // Settles the fallbacks once. A comparison function wins over a comparison method, and without
  // either the key type's own comparison is used. A given finalizer replaces the one of the type;
  // a value finalizer is dropped when the table has no value type.
  TQZTypeInfoAVLTree(const TQZTypeInfoVariableManager* key, const TQZTypeInfoVariableManager* value,
                     const TQZHashTableParams& p)
      : TQZAVLTree(Layout(key, value)),
        KeyManager(key),
        ValueManager(value),
        CompareFunc(p.CompareFunc),
        CompareMethod(p.CompareFunc ? nullptr : p.CompareMethod),
        CompareContext(p.CompareContext),
        KeyFinalizer(p.KeyFinalizer ? p.KeyFinalizer : NonNoOp(key->Finalize)),
        ValueFinalizer(p.ValueFinalizer ? (value ? p.ValueFinalizer : nullptr)
                                        : (value ? NonNoOp(value->Finalize) : nullptr)) {
    if (!CompareFunc && !CompareMethod) CompareFunc = key->Compare;
  }
  // Clearing belongs in this destructor: virtual calls made later from the base destructor no
  // longer reach NotifyDestroyCallback of this class, and the finalizers would not run. An
  // exception leaving a destructor would end the process, so it stops here.
  ~TQZTypeInfoAVLTree() override {
    try {
      Clear();
    } catch (...) {
    }
  }

  void GetKey(void* node, void* dest) const { KeyManager->Copy(dest, KeyOf(node)); }
  void GetValue(void* node, void* dest) const {
    if (ValueManager) ValueManager->Copy(dest, DataOf(node));
  }
  void SetValue(void* node, const void* src) const {
    if (ValueManager) ValueManager->Copy(DataOf(node), src);
  }

 protected:
  // Puts key and value into their initialised state, which a later Copy may overwrite. Add relies
  // on this for a table with values, since it stores none.
  void NotifyCallback(void* node) override {
    TQZAVLTree::NotifyCallback(node);
    if (!IsVariableManagerNoOp(KeyManager->Initialize)) KeyManager->Initialize(KeyOf(node));
    if (ValueManager && !IsVariableManagerNoOp(ValueManager->Initialize))
      ValueManager->Initialize(DataOf(node));
  }
  // Key and value are finalised while the node still exists; the inherited part comes last.
  void NotifyDestroyCallback(void* node) override {
    if (KeyFinalizer) KeyFinalizer(KeyOf(node));
    if (ValueFinalizer) ValueFinalizer(DataOf(node));
    TQZAVLTree::NotifyDestroyCallback(node);
  }
  void InitNodeKey(void* node, const void* key) override { KeyManager->Copy(KeyOf(node), key); }
  // The sought key is the first argument and the stored key the second; a custom comparison can
  // rely on that order.
  int32_t Compare(const void* key, const void* nodeKey) override {
    return CompareFunc ? CompareFunc(key, nodeKey) : CompareMethod(CompareContext, key, nodeKey);
  }

 private:
  static TQZVarInitProc NonNoOp(TQZVarInitProc p) noexcept {
    return IsVariableManagerNoOp(p) ? nullptr : p;
  }
  // Static because it runs for the base constructor's argument, before any member of this class
  // exists. A key set reserves 0 bytes for the value.
  static TQZAVLTreeNodeLayout Layout(const TQZTypeInfoVariableManager* key,
                                     const TQZTypeInfoVariableManager* value) noexcept {
    TQZAVLTreeNodeLayout l;
    ComputeNodeLayout(l, key->Size, value ? value->Size : 0, true);
    return l;
  }
};

// A heap copy of a key or value, finalised and freed once.
class THeldValue {
 public:
  THeldValue() noexcept = default;
  // Without a manager, as for the value of a key set, or with a size of 0 nothing is held, and
  // CopyTo then leaves its destination untouched.
  THeldValue(const TQZTypeInfoVariableManager* m, const void* src) : fManager(m) {
    if (!m || m->Size <= 0) return;
    void* p = std::calloc(1, static_cast<size_t>(m->Size));
    if (!p) OutOfMemoryError();
    if (!IsVariableManagerNoOp(m->Initialize)) m->Initialize(p);
    fData = p;
    m->Copy(p, src);
  }
  // Taking the pointer out of the source leaves a single owner, so the data is finalised once.
  THeldValue(THeldValue&& o) noexcept
      : fManager(o.fManager), fData(std::exchange(o.fData, nullptr)) {}
  THeldValue& operator=(THeldValue&& o) noexcept {
    if (this != &o) {
      Reset();
      fManager = o.fManager;
      fData = std::exchange(o.fData, nullptr);
    }
    return *this;
  }
  ~THeldValue() { Reset(); }
  void CopyTo(void* dest) const {
    if (fData) fManager->Copy(dest, fData);
  }
  const void* Data() const noexcept { return fData; }

 private:
  void Reset() noexcept {
    if (!fData) return;
    if (!IsVariableManagerNoOp(fManager->Finalize)) fManager->Finalize(fData);
    std::free(std::exchange(fData, nullptr));
  }
  const TQZTypeInfoVariableManager* fManager = nullptr;
  void* fData = nullptr;
};

// Copies of a table's entries in one block, in key order: entry i's key at i * stride, its
// value at i * stride + value offset (each part aligned to 8). Every stored copy is finalised
// once when the snapshot goes.
class TSnapshot {
 public:
  TSnapshot() noexcept = default;
  // Key and value parts are rounded up to multiples of 8. A key of 4 bytes and a value of 12 give
  // a value offset of 8 and a stride of 24, so entry 2 has its key at 48 and its value at 56. The
  // block is zeroed; a capacity of 0 allocates none.
  TSnapshot(const TQZTypeInfoVariableManager* key, const TQZTypeInfoVariableManager* value,
            size_t capacity)
      : fKey(key),
        fValue(value),
        fValueOffset(Align8(key->Size)),
        fStride(Align8(key->Size) + (value ? Align8(value->Size) : 0)),
        fCapacity(capacity) {
    if (capacity == 0 || fStride == 0) return;
    fData = static_cast<char*>(std::calloc(capacity, fStride));
    if (!fData) OutOfMemoryError();
  }
  TSnapshot(TSnapshot&& o) noexcept { Swap(o); }
  // The old contents move into tmp and are finalised when it goes. The detour through tmp also
  // lets a snapshot be assigned to itself.
  TSnapshot& operator=(TSnapshot&& o) noexcept {
    TSnapshot tmp(std::move(o));
    Swap(tmp);
    return *this;
  }
  ~TSnapshot() { Reset(); }

  size_t Count() const noexcept { return fCount; }
  const void* KeyAt(size_t i) const noexcept { return fData + i * fStride; }
  const void* ValueAt(size_t i) const noexcept {
    return fValue ? fData + i * fStride + fValueOffset : nullptr;
  }
  void CopyKey(size_t i, void* dest) const { fKey->Copy(dest, KeyAt(i)); }
  void CopyValue(size_t i, void* dest) const {
    if (fValue) fValue->Copy(dest, ValueAt(i));
  }

  // Appends copies of a key and a value; within the capacity given at creation.
  void Append(const void* key, const void* value) {
    if (fCount >= fCapacity) return;
    char* p = fData + fCount * fStride;
    if (!IsVariableManagerNoOp(fKey->Initialize)) fKey->Initialize(p);
    if (fValue && !IsVariableManagerNoOp(fValue->Initialize)) fValue->Initialize(p + fValueOffset);
    ++fCount;  // initialised: finalised with the others from here on
    fKey->Copy(p, key);
    if (fValue) fValue->Copy(p + fValueOffset, value);
  }

 private:
  static size_t Align8(int32_t size) noexcept {
    return (static_cast<size_t>(size > 0 ? size : 0) + 7) & ~size_t{7};
  }
  void Swap(TSnapshot& o) noexcept {
    std::swap(fKey, o.fKey);
    std::swap(fValue, o.fValue);
    std::swap(fValueOffset, o.fValueOffset);
    std::swap(fStride, o.fStride);
    std::swap(fCapacity, o.fCapacity);
    std::swap(fCount, o.fCount);
    std::swap(fData, o.fData);
  }
  // Uses the finalizers of the type managers, not those given to the table: these are copies made
  // by the managers, and a table's own finalizers run for its nodes. Only the first fCount entries
  // were initialised, so the loop ends there.
  void Reset() noexcept {
    if (!fData) return;
    const bool finKey = !IsVariableManagerNoOp(fKey->Finalize);
    const bool finValue = fValue && !IsVariableManagerNoOp(fValue->Finalize);
    if (finKey || finValue) {
      for (size_t i = 0; i < fCount; ++i) {
        char* p = fData + i * fStride;
        if (finKey) fKey->Finalize(p);
        if (finValue) fValue->Finalize(p + fValueOffset);
      }
    }
    std::free(std::exchange(fData, nullptr));
    fCount = fCapacity = 0;
  }

  const TQZTypeInfoVariableManager* fKey = nullptr;
  const TQZTypeInfoVariableManager* fValue = nullptr;
  size_t fValueOffset = 0;
  size_t fStride = 0;
  size_t fCapacity = 0;
  size_t fCount = 0;
  char* fData = nullptr;
};

class TQZHashTableAVLTreeEnumerator;

// ---------------------------------------------------------------------------------------
// The tables.
class TQZCustomHashTableAVLTree
    : public TQZImplements<TQZCustomInterfacedObject, IQZHashTable, IQZEnumerable> {
  QZ_CLASS(TQZCustomHashTableAVLTree, TQZCustomInterfacedObject)

 public:
  // A null value type makes the table a key set: the tree gets no value manager, and copies of
  // values are skipped throughout. The tree keeps pointers to the managers, which must outlive the
  // table.
  explicit TQZCustomHashTableAVLTree(const TQZHashTableParams& p)
      : fTree(&GetVariableManager(p.KeyType),
              p.ValueType ? &GetVariableManager(p.ValueType) : nullptr, p) {}

  TQZTypeInfoAVLTree& Tree() noexcept { return fTree; }
  virtual void LockRead() = 0;
  virtual void Unlock() = 0;

  // Copies every entry under a shared hold.
  TSnapshot Snapshot() {
    struct Guard {
      TQZCustomHashTableAVLTree* T;
      bool Nested;
      ~Guard() {
        if (!Nested) T->Unlock();
      }
    } g{this, IsBusy(this)};
    // Inside a walk or factory of this table the thread already has a hold. Locking again could
    // wait for a writer that itself waits for this thread.
    if (!g.Nested) LockRead();
    // The count is read under the hold, so the capacity fits every entry. A snapshot taken inside
    // a factory also includes the entry being filled.
    TSnapshot out(fTree.KeyManager, fTree.ValueManager, static_cast<size_t>(fTree.Count()));
    TQZAVLTreeIterator it;
    for (void* n = fTree.First(it); n; n = fTree.Next(it))
      out.Append(fTree.KeyOf(n), fTree.DataOf(n));
    return out;
  }

  Ref<IQZEnumerator> GetEnumerator() override;

 protected:
  TQZTypeInfoAVLTree fTree;
};

template <class LockT>
class THashTableImpl : public TQZCustomHashTableAVLTree {
 public:
  using TQZCustomHashTableAVLTree::TQZCustomHashTableAVLTree;

  void LockRead() override { fLock.LockShared(); }
  void Unlock() override { fLock.UnlockShared(); }

  // True means the key was new. In a table with values the new entry keeps its initialised value;
  // an existing entry is left alone.
  bool Add(const void* key) override {
    return Write([&] {
      bool existed;
      fTree.FindOrAdd(key, existed);
      return !existed;
    });
  }
  bool AddValue(const void* key, const void* value) override {
    return Write([&] {
      bool existed;
      void* n = fTree.FindOrAdd(key, existed);
      if (!existed) SetNew(n, key, value);
      return !existed;
    });
  }
  // The existing value is written only when the key was there, that is, when the result is false.
  bool AddOrGetValue(const void* key, const void* value, void* existing) override {
    return Write([&] {
      bool existed;
      void* n = fTree.FindOrAdd(key, existed);
      if (existed)
        fTree.GetValue(n, existing);
      else
        SetNew(n, key, value);
      return !existed;
    });
  }
  bool AddOrSetValue(const void* key, const void* value) override {
    return Write([&] {
      bool existed;
      void* n = fTree.FindOrAdd(key, existed);
      if (existed)
        fTree.SetValue(n, value);
      else
        SetNew(n, key, value);
      return !existed;
    });
  }
  // The old value is copied out before it is overwritten; for a new key, old stays untouched.
  bool AddOrExchangeValue(const void* key, const void* value, void* old) override {
    return Write([&] {
      bool existed;
      void* n = fTree.FindOrAdd(key, existed);
      if (existed) {
        fTree.GetValue(n, old);
        fTree.SetValue(n, value);
      } else {
        SetNew(n, key, value);
      }
      return !existed;
    });
  }
  bool Remove(const void* key) override {
    return Write([&] { return fTree.Delete(key); });
  }
  // The value is copied from the node handed to the callback as part of the deletion, all under
  // one exclusive hold. The lambda captures nothing so that it converts to a plain function
  // pointer, and the tree reaches it as ctx.
  bool ExtractValue(const void* key, void* value) override {
    return Write([&] {
      return fTree.DeleteNotify(
          key,
          [](void* ctx, void* node, void* dest) {
            static_cast<TQZTypeInfoAVLTree*>(ctx)->GetValue(node, dest);
          },
          &fTree, value);
    });
  }
  bool ContainsKey(const void* key) override {
    return Read([&] { return fTree.Find(key) != nullptr; });
  }
  bool TryGetValue(const void* key, void* value) override {
    return Read([&] {
      void* n = fTree.Find(key);
      if (n) fTree.GetValue(n, value);
      return n != nullptr;
    });
  }
  // The key is both input and output: on a hit the stored key replaces it. The two can differ when
  // the comparison treats different keys as equal. On a miss neither argument changes.
  bool TryGetKeyValue(void* key, void* value) override {
    return Read([&] {
      void* n = fTree.Find(key);
      if (n) {
        fTree.GetValue(n, value);
        fTree.GetKey(n, key);
      }
      return n != nullptr;
    });
  }
  bool TryGetKey(void* key) override {
    return Read([&] {
      void* n = fTree.Find(key);
      if (n) fTree.GetKey(n, key);
      return n != nullptr;
    });
  }
  // Like the GetOrCreate forms, this answers true when the key was already there, the reverse of
  // Add. Either way value receives what the table holds.
  bool GetOrAddValue(const void* key, void* value, const void* defaultValue) override {
    return Upgradable(key, value, [&](void* node) {
      fTree.SetValue(node, defaultValue);
      fTree.GetValue(node, value);
    });
  }
  // The factory writes its result to value, and AddAndFill then stores it in the entry. It runs at
  // most once per call, under the exclusive hold, so other threads wait for it; it must not wait
  // for a thread that needs this table.
  bool GetOrCreateValue(const void* key, void* value, TQZValueFactoryMethod factory,
                        void* context) override {
    return Upgradable(
        key, value, [&](void*) { factory(context, key, value); }, true);
  }
  bool GetOrCreateValueArg(const void* key, void* value, TQZValueFactoryMethodArg factory,
                           void* context, void* arg) override {
    return Upgradable(
        key, value, [&](void*) { factory(context, key, value, arg); }, true);
  }
  bool GetOrCreateValueFunc(const void* key, void* value, TQZValueFactoryFunc factory) override {
    return Upgradable(
        key, value, [&](void*) { factory(key, value); }, true);
  }
  bool GetOrCreateValueFuncArg(const void* key, void* value, TQZValueFactoryFuncArg factory,
                               void* arg) override {
    return Upgradable(
        key, value, [&](void*) { factory(key, value, arg); }, true);
  }
  bool ExchangeValue(const void* key, const void* value, void* old) override {
    return Write([&] {
      void* n = fTree.Find(key);
      if (!n) return false;
      fTree.GetValue(n, old);
      fTree.SetValue(n, value);
      return true;
    });
  }
  // Raises inside a walk. Inside a factory it is allowed, even though it removes the entry being
  // filled: AddAndFill adds the key again.
  void Clear() override {
    Write([&] { return fTree.Clear(); });
  }
  void SetValue(const void* key, const void* value) override {
    Write([&] {
      bool existed;
      void* n = fTree.FindOrAdd(key, existed);
      if (existed)
        fTree.SetValue(n, value);
      else
        SetNew(n, key, value);
      return true;
    });
  }
  void GetKeys(TQZRawArrayOut keys) override {
    Read([&] {
      CopyOut(keys, fTree.KeyManager, fTree.KeyOffset());
      return true;
    });
  }
  void GetValues(TQZRawArrayOut values) override {
    Read([&] {
      CopyValuesOut(values);
      return true;
    });
  }
  // Both arrays are filled under one hold, so element i of the values belongs to element i of the
  // keys.
  void GetKeysAndValues(TQZRawArrayOut keys, TQZRawArrayOut values) override {
    Read([&] {
      CopyOut(keys, fTree.KeyManager, fTree.KeyOffset());
      CopyValuesOut(values);
      return true;
    });
  }
  // The walk callbacks receive pointers into the nodes, not copies, so these must not be kept
  // after the callback returns. The callback runs under the shared hold; it may read this table
  // but gets an error when it tries to change it.
  bool ForEachKey(TQZKeyWalkMethod proc, void* context) override {
    return Walk([&](void* n, bool& c) { proc(context, fTree.KeyOf(n), c); });
  }
  bool ForEachKeyFunc(TQZKeyWalkFunc proc) override {
    return Walk([&](void* n, bool& c) { proc(fTree.KeyOf(n), c); });
  }
  bool ForEachKeyFuncArg(TQZKeyWalkFuncArg proc, void* arg) override {
    return Walk([&](void* n, bool& c) { proc(fTree.KeyOf(n), arg, c); });
  }
  bool ForEach(TQZEntryWalkMethod proc, void* context) override {
    return Walk([&](void* n, bool& c) { proc(context, fTree.KeyOf(n), fTree.DataOf(n), c); });
  }
  bool ForEachFunc(TQZEntryWalkFunc proc) override {
    return Walk([&](void* n, bool& c) { proc(fTree.KeyOf(n), fTree.DataOf(n), c); });
  }
  bool ForEachFuncArg(TQZEntryWalkFuncArg proc, void* arg) override {
    return Walk([&](void* n, bool& c) { proc(fTree.KeyOf(n), fTree.DataOf(n), arg, c); });
  }
  int32_t get_Count() override {
    // The stored count; a plain read of one word.
    return static_cast<int32_t>(fTree.Count());
  }

 private:
  // A new entry's value is first in its initialised state; then the given value goes in. When
  // that copy raises, the entry goes again.
  void SetNew(void* node, const void* key, const void* value) {
    try {
      fTree.SetValue(node, value);
    } catch (...) {
      // Without this the key would stay behind with a value nobody stored. The original exception
      // goes on to the caller.
      fTree.Delete(key);
      throw;
    }
  }

  // Runs a change under the exclusive hold. The busy test must come before the lock: a walking
  // thread has a shared hold and would wait for itself forever. The guard unlocks on return as
  // well as on an exception.
  template <class F>
  bool Write(F&& f) {
    switch (BusyKindOf(this)) {
      case TBusyKind::Walking:
        // Does not return, so control cannot run on into the next case.
        RaiseBusy();
      case TBusyKind::Filling:
        return f();  // the thread holds the table exclusively already
      case TBusyKind::None:
        break;
    }
    fLock.LockExclusive();
    struct Unlock {
      LockT& L;
      ~Unlock() { L.UnlockExclusive(); }
    } u{fLock};
    return f();
  }

  // A thread already inside the table reads without locking. A second shared lock would wait
  // behind a waiting writer, while that writer waits for the first hold to end.
  template <class F>
  bool Read(F&& f) {
    if (IsBusy(this)) return f();
    fLock.LockShared();
    struct Unlock {
      LockT& L;
      ~Unlock() { L.UnlockShared(); }
    } u{fLock};
    return f();
  }

  template <class F>
  bool Walk(F&& f) {
    // Read before the scope below adds its own record, so it tells whether an outer walk or
    // factory holds the lock. Only the outermost call locks and unlocks.
    const bool nested = IsBusy(this);
    if (!nested) fLock.LockShared();
    struct Unlock {
      LockT& L;
      bool Nested;
      ~Unlock() {
        if (!Nested) L.UnlockShared();
      }
    } u{fLock, nested};
    // Declared after the lock guard and so destroyed before it: the record is removed while the
    // table is still held. Inside a factory this turns Filling into Walking until the walk ends.
    TBusyScope busy(this, TBusyKind::Walking);
    return fTree.WalkNodes(f);
  }

  // Adds the key and fills its value; on failure the key goes again. A factory may change
  // the table (even remove or re-add this key), so its entry is looked up again afterwards
  // instead of trusting the node it was given.
  template <class Fill>
  void AddAndFill(const void* key, void* value, Fill& fill, bool factory) {
    // A factory for key 5 may ask the same table for key 4; that call adds 4 under the hold
    // already taken, and 5 is looked up again afterwards. If the factory removed 5, the second
    // FindOrAdd adds it once more. If it stored another value for 5, the result in value replaces
    // that.
    bool existed;
    void* n = fTree.FindOrAdd(key, existed);
    try {
      if (factory) {
        {
          TBusyScope busy(this, TBusyKind::Filling);
          fill(n);
        }
        n = fTree.FindOrAdd(key, existed);
        fTree.SetValue(n, value);
      } else {
        fill(n);
      }
    } catch (...) {
      // Deletes by key rather than by node, because the factory may already have freed the node.
      fTree.Delete(key);
      throw;
    }
  }

  // Looks for the key under a shared hold and moves to the exclusive one only on a miss, so hits
  // do not shut out other readers. True means found, false means added and filled.
  template <class Fill>
  bool Upgradable(const void* key, void* value, Fill&& fill, bool factory = false) {
    switch (BusyKindOf(this)) {
      case TBusyKind::Walking:
        // Inside a walk a hit is answered; a miss cannot be added here.
        if (void* n = fTree.Find(key)) {
          fTree.GetValue(n, value);
          return true;
        }
        RaiseBusy();
      // A factory that asks for its own key finds the entry that is still being filled, gets its
      // current value and the answer true; its factory is not started a second time.
      case TBusyKind::Filling:
        // Inside a factory the thread holds the table exclusively already.
        if (void* n = fTree.Find(key)) {
          fTree.GetValue(n, value);
          return true;
        }
        AddAndFill(key, value, fill, factory);
        return false;
      case TBusyKind::None:
        break;
    }
    fLock.LockShared();
    bool shared = true;
    struct Unlock {
      LockT& L;
      bool& Shared;
      ~Unlock() {
        if (Shared)
          L.UnlockShared();
        else
          L.UnlockExclusive();
      }
    } u{fLock, shared};
    // The guard reads shared through a reference, so it releases whichever kind of hold is in
    // force when the method ends.
    if (void* n = fTree.Find(key)) {
      fTree.GetValue(n, value);
      return true;
    }
    if (fLock.TryUpgrade()) {
      shared = false;
    } else {
      // The shared hold has to go before the exclusive one is requested. Two threads that both
      // missed the key would otherwise each wait for the other's shared hold.
      fLock.UnlockShared();
      fLock.LockExclusive();
      shared = false;
      // Another thread may have added the key between the two holds. Without this second look the
      // factory would run again and replace that value. After a successful TryUpgrade there was no
      // gap, so that path skips it.
      if (void* n = fTree.Find(key)) {
        fTree.GetValue(n, value);
        return true;
      }
    }
    AddAndFill(key, value, fill, factory);
    return false;
  }

  // A key set has no values: the values array comes back empty.
  void CopyValuesOut(TQZRawArrayOut out) {
    if (fTree.ValueManager)
      CopyOut(out, fTree.ValueManager, fTree.DataOffset());
    else
      out.Resize(out.Context, 0);
  }

  // Elements are packed at the manager's Size, without the rounding of a snapshot: 12-byte values
  // go to 0, 12 and 24. The array is sized once from the count, and the caller's hold keeps that
  // count true during the loop.
  void CopyOut(TQZRawArrayOut out, const TQZTypeInfoVariableManager* m, int32_t offset) {
    char* dest = static_cast<char*>(out.Resize(out.Context, static_cast<int32_t>(fTree.Count())));
    TQZAVLTreeIterator it;
    for (void* n = fTree.First(it); n; n = fTree.Next(it)) {
      m->Copy(dest, static_cast<char*>(n) + offset);
      dest += m->Size;
    }
  }

  LockT fLock;
};

class TQZHashTableAVLTree final : public THashTableImpl<TNoLock> {
  QZ_CLASS(TQZHashTableAVLTree, TQZCustomHashTableAVLTree)

 public:
  using THashTableImpl::THashTableImpl;
};

class TQZThreadSafeHashTableAVLTree final : public THashTableImpl<TTableLock> {
  QZ_CLASS(TQZThreadSafeHashTableAVLTree, TQZCustomHashTableAVLTree)

 public:
  using THashTableImpl::THashTableImpl;
};

// ---------------------------------------------------------------------------------------
// Enumerator and entries.

class TQZHashTableAVLTreeEnumeratorListItem final
    : public TQZImplements<TQZCustomInterfacedObject, IQZHashTableEntry> {
  QZ_CLASS(TQZHashTableAVLTreeEnumeratorListItem, TQZCustomInterfacedObject)

 public:
  // Takes its own copies from the snapshot, so it stays valid when the enumerator moves on, is
  // reset or goes. For a key set the value copy is empty and GetValue writes nothing.
  TQZHashTableAVLTreeEnumeratorListItem(const TSnapshot& s, size_t index,
                                        const TQZTypeInfoAVLTree& tree,
                                        Ref<TQZCustomHashTableAVLTree> table)
      : fKey(tree.KeyManager, s.KeyAt(index)),
        fValue(tree.ValueManager, s.ValueAt(index)),
        fTable(std::move(table)) {}
  void GetKey(void* dest) override { fKey.CopyTo(dest); }
  void GetValue(void* dest) override { fValue.CopyTo(dest); }

 private:
  THeldValue fKey;
  THeldValue fValue;
  Ref<TQZCustomHashTableAVLTree> fTable;
};

// A live view: it stores no data and asks the enumerator for the current entry on each call. After
// MoveNext the same object answers with the next key. With no current entry the destination is
// left unchanged.
class TQZHashTableAVLTreeEnumeratorContainedItem final
    : public TQZImplements<TQZCustomContainedObject, IQZHashTableEntry> {
  QZ_CLASS(TQZHashTableAVLTreeEnumeratorContainedItem, TQZCustomContainedObject)

 public:
  TQZHashTableAVLTreeEnumeratorContainedItem(IUnknown* controller,
                                             TQZHashTableAVLTreeEnumerator* e) noexcept
      : TQZImplements(controller), fEnumerator(e) {}
  void GetKey(void* dest) override;
  void GetValue(void* dest) override;

 private:
  TQZHashTableAVLTreeEnumerator* fEnumerator;
};

// Enumerates a snapshot in key order, so changes to the table after the first MoveNext do not show
// until Reset. The table reference keeps the table alive; the enumerator's position is not guarded
// against use by several threads.
class TQZHashTableAVLTreeEnumerator final
    : public TQZImplements<TQZCustomEnumerator, IQZHashTableEnumerator> {
  QZ_CLASS(TQZHashTableAVLTreeEnumerator, TQZCustomEnumerator)

 public:
  explicit TQZHashTableAVLTreeEnumerator(Ref<TQZCustomHashTableAVLTree> table) noexcept
      : fTable(std::move(table)) {}
  ~TQZHashTableAVLTreeEnumerator() override {
    if (auto* e = fEntry.exchange(nullptr)) e->Free();
  }

  // False before the first MoveNext and after the last entry; reads of the current entry depend on
  // this test.
  bool HasCurrent() const noexcept { return fStarted && fIndex < fEntries.Count(); }
  void CopyCurrentKey(void* dest) const {
    if (HasCurrent()) fEntries.CopyKey(fIndex, dest);
  }
  void CopyCurrentValue(void* dest) const {
    if (HasCurrent()) fEntries.CopyValue(fIndex, dest);
  }

  Ref<IUnknown> get_Current() override {
    Ref<IQZHashTableEntry> e = GetCurrentEntry();
    return Ref<IUnknown>(e.get());
  }
  bool MoveNext() override {
    if (!fStarted) {
      // Assigned before fStarted is set: if taking the snapshot raises, the enumerator stays
      // unstarted and the next call tries again.
      fEntries = fTable->Snapshot();
      fStarted = true;
      fIndex = 0;
    } else if (fIndex < fEntries.Count()) {
      // With two entries the calls give index 0, 1 and 2, hence true, true and false. At 2 the
      // index stays put, so later calls also answer false.
      ++fIndex;
    }
    return fIndex < fEntries.Count();
  }
  void Reset() override {
    fStarted = false;
    fIndex = 0;
    fEntries = TSnapshot();
  }
  // Once started, the snapshot's count is used without asking the table. The table may change
  // before a list is filled, which is harmless because FillFrom adjusts the size.
  int32_t GetCapacityHint() override {
    return fStarted ? static_cast<int32_t>(fEntries.Count()) : fTable->get_Count();
  }
  // get_Current hands out the same live view for every position, so a list of those would show one
  // entry many times over. Each list element is therefore a separate item with its own copies.
  Ref<IUnknown> GetCurrentItem() override {
    if (!HasCurrent()) return nullptr;
    auto item =
        Make<TQZHashTableAVLTreeEnumeratorListItem>(fEntries, fIndex, fTable->Tree(), fTable);
    return Ref<IUnknown>(static_cast<IQZHashTableEntry*>(item.get()));
  }
  Ref<IQZHashTableEntry> GetCurrentEntry() override {
    if (!HasCurrent()) return nullptr;
    auto* entry = fEntry.load(std::memory_order_acquire);
    if (!entry) {
      // Created on first use and then kept for the enumerator's lifetime. If another thread
      // publishes first, its object is in the slot, and that one is read back and used.
      auto* created = New<TQZHashTableAVLTreeEnumeratorContainedItem>(GetUnknownEntry(), this);
      if (PublishOnce(fEntry, created, [](auto* o) { o->Free(); }))
        entry = created;
      else
        entry = fEntry.load(std::memory_order_acquire);
    }
    return Ref<IQZHashTableEntry>(static_cast<IQZHashTableEntry*>(entry));
  }
  const TQZTypeInfoAVLTree& Tree() const noexcept { return fTable->Tree(); }

 private:
  Ref<TQZCustomHashTableAVLTree> fTable;
  TSnapshot fEntries;
  size_t fIndex = 0;
  bool fStarted = false;
  std::atomic<TQZHashTableAVLTreeEnumeratorContainedItem*> fEntry{nullptr};
};

void TQZHashTableAVLTreeEnumeratorContainedItem::GetKey(void* dest) {
  fEnumerator->CopyCurrentKey(dest);
}
void TQZHashTableAVLTreeEnumeratorContainedItem::GetValue(void* dest) {
  fEnumerator->CopyCurrentValue(dest);
}

Ref<IQZHashTable> DefaultFactory(const TQZHashTableParams& p) {
  if (p.ThreadSafe) {
    auto t = Make<TQZThreadSafeHashTableAVLTree>(p);
    return Ref<IQZHashTable>(static_cast<IQZHashTable*>(t.get()));
  }
  auto t = Make<TQZHashTableAVLTree>(p);
  return Ref<IQZHashTable>(static_cast<IQZHashTable*>(t.get()));
}

// Create reads this on each call, so a replacement affects tables created afterwards and not those
// that exist.
std::atomic<TQZHashTableFactory> gFactory{&DefaultFactory};

Ref<IQZHashTable> Create(const TQZHashTableParams& p) {
  return gFactory.load(std::memory_order_acquire)(p);
}

// Returns the table in the slot, creating it when the slot is empty. Two threads may both create
// one, but only one gets published. The result comes from the slot and not from raw, since raw may
// be the table that lost. The slot owns the reference, and the caller receives a plain pointer
// without one of its own.
IQZHashTable* PublishTable(std::atomic<IQZHashTable*>& slot, const TQZHashTableParams& p) {
  if (IQZHashTable* t = slot.load(std::memory_order_acquire)) return t;
  Ref<IQZHashTable> t = Create(p);
  IQZHashTable* raw = t.detach();
  PublishOnce(slot, raw, [](IQZHashTable* x) { x->Release(); });
  return slot.load(std::memory_order_acquire);
}

Ref<IQZEnumerator> TQZCustomHashTableAVLTree::GetEnumerator() {
  auto e = Make<TQZHashTableAVLTreeEnumerator>(Ref<TQZCustomHashTableAVLTree>(this));
  return Ref<IQZEnumerator>(static_cast<IQZHashTableEnumerator*>(e.get()));
}

}  // namespace

// Raises when the size a caller works with differs from the manager's Size. Tables lay out nodes
// and step through arrays by the manager's size, so for 8 against 4 they would address the
// caller's data wrongly; the message then says size 4 instead of 8.
void detail::CheckHandlerSize(const TQZValueTypeInfo* type, size_t size) {
  const TQZTypeInfoVariableManager& m = GetVariableManager(type);
  if (static_cast<size_t>(m.Size) != size)
    CreateErrorFmt("Variable manager for %s type has size %d instead of %d",
                   {type->Name, m.Size, static_cast<int64_t>(size)})
        ->Raise();
}

// Null brings back the default factory, so Create always has one to call. The previous factory is
// returned, so a caller can put it back later.
TQZHashTableFactory SetHashTableFactory(TQZHashTableFactory factory) noexcept {
  return gFactory.exchange(factory ? factory : &DefaultFactory, std::memory_order_acq_rel);
}

Ref<IQZHashTable> CreateHashTable(const TQZValueTypeInfo* keyType,
                                  const TQZValueTypeInfo* valueType, bool threadSafe) {
  TQZHashTableParams p;
  p.KeyType = keyType;
  p.ValueType = valueType;
  p.ThreadSafe = threadSafe;
  return Create(p);
}

// A null comparison is allowed: the default table then falls back to the key type's own.
Ref<IQZHashTable> CreateHashTableCompare(const TQZValueTypeInfo* keyType,
                                         const TQZValueTypeInfo* valueType,
                                         TQZVarCompareFunc compare, bool threadSafe) {
  TQZHashTableParams p;
  p.KeyType = keyType;
  p.ValueType = valueType;
  p.ThreadSafe = threadSafe;
  p.CompareFunc = compare;
  return Create(p);
}

// In the default table a null finalizer means the one of the type, and a given finalizer is called
// instead of it, not in addition. It must therefore do all the cleanup the key or value needs.
Ref<IQZHashTable> CreateHashTableCompareDispose(const TQZValueTypeInfo* keyType,
                                                const TQZValueTypeInfo* valueType,
                                                TQZVarCompareFunc compare,
                                                TQZVarInitProc keyFinalizer,
                                                TQZVarInitProc valueFinalizer, bool threadSafe) {
  TQZHashTableParams p;
  p.KeyType = keyType;
  p.ValueType = valueType;
  p.ThreadSafe = threadSafe;
  p.CompareFunc = compare;
  p.KeyFinalizer = keyFinalizer;
  p.ValueFinalizer = valueFinalizer;
  return Create(p);
}

Ref<IQZHashTable> CreateHashTableDispose(const TQZValueTypeInfo* keyType,
                                         const TQZValueTypeInfo* valueType,
                                         TQZVarInitProc keyFinalizer, TQZVarInitProc valueFinalizer,
                                         bool threadSafe) {
  return CreateHashTableCompareDispose(keyType, valueType, nullptr, keyFinalizer, valueFinalizer,
                                       threadSafe);
}

// The type and thread-safety arguments count only while the slot is empty. Later calls return the
// table that is there, whatever they pass.
IQZHashTable* CreateHashTableOnce(std::atomic<IQZHashTable*>& slot, const TQZValueTypeInfo* keyType,
                                  const TQZValueTypeInfo* valueType, bool threadSafe) {
  TQZHashTableParams p;
  p.KeyType = keyType;
  p.ValueType = valueType;
  p.ThreadSafe = threadSafe;
  return PublishTable(slot, p);
}

IQZHashTable* CreateHashTableDisposeOnce(std::atomic<IQZHashTable*>& slot,
                                         const TQZValueTypeInfo* keyType,
                                         const TQZValueTypeInfo* valueType,
                                         TQZVarInitProc keyFinalizer, TQZVarInitProc valueFinalizer,
                                         bool threadSafe) {
  TQZHashTableParams p;
  p.KeyType = keyType;
  p.ValueType = valueType;
  p.ThreadSafe = threadSafe;
  p.KeyFinalizer = keyFinalizer;
  p.ValueFinalizer = valueFinalizer;
  return PublishTable(slot, p);
}

// The exchange empties the slot first, so two simultaneous calls release the table once. Pointers
// returned earlier by the Once functions hold no reference and must not be used afterwards unless
// the caller took one. The slot can be filled again.
void ReleaseHashTableSlot(std::atomic<IQZHashTable*>& slot) noexcept {
  if (IQZHashTable* t = slot.exchange(nullptr, std::memory_order_acq_rel)) t->Release();
}

// Goes from the interface to the implementing object and casts that, so both the live view and the
// detached list items are recognised. A null item, or an object that is no entry, gives an empty
// reference instead of an error.
Ref<IQZHashTableEntry> HashTableEntryOf(IUnknown* item) noexcept {
  TQZObject* obj = nullptr;
  if (!item || !TryGetInterfaceObject(item, obj, false) || !obj) return nullptr;
  return Ref<IQZHashTableEntry>(dynamic_cast<IQZHashTableEntry*>(obj));
}

// A null table raises, and so does a table that does not offer enumeration or whose enumerator is
// not a hash table enumerator, as a custom factory might produce.
Ref<IQZHashTableEnumerator> GetHashTableEnumerator(IQZHashTable* table) {
  if (!table) CreateParamNotInitializedError("AHashTable", "GetHashTableEnumerator")->Raise();
  Ref<IQZEnumerable> e = QueryInterfaceOrRaise<IQZEnumerable>(table);
  return QueryInterfaceOrRaise<IQZHashTableEnumerator>(e->GetEnumerator());
}

}  // namespace qz
