/*
 * Implements the hash table interface on a balanced tree, so entries are found by comparing keys
 * and no hash is computed. Lookups and changes enter through Read, Write, Walk or Upgradable,
 * which take the table's lock, run a small lambda on the tree and release the lock even when it
 * raises. One template serves both table kinds, with a real reader-writer lock or one that does
 * nothing. A per-thread list of busy tables lets callbacks read the table that called them, while
 * changes from them raise instead of deadlocking. Enumerators work on a copied snapshot, and new
 * tables come from a replaceable factory.
 */
#include "core/hash_table.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/atomics.h"
#include "core/avl_tree.h"
#include "core/except_utils.h"
#include "core/interfaces.h"

namespace qz {

namespace {

// ---------------------------------------------------------------------------------------
// Reader-writer lock of the thread-safe table. One word: readers in bits 0-31, the writer in
// bit 32, waiting threads from bit 33. Uncontended acquisitions and releases are one
// compare-and-swap; with waiters everything goes through the mutex. Waiting writers block
// new readers. TryUpgrade succeeds only for a sole reader without waiters.
class TTableLock {
 public:
  void LockShared() {
    uint64_t s = fState.load(std::memory_order_relaxed);
    // A value below kWriter means no writer and no waiter, so only the reader count can be set.
    // The compare-and-swap fails if that changed in between, and the slow path takes over.
    if (s < kWriter && fState.compare_exchange_strong(s, s + 1, std::memory_order_acquire)) return;
    std::unique_lock g(fMutex);
    // Announced before the state is tested. From here on every release sees a waiter and must take
    // fMutex, which this thread gives up only inside wait, so a wake-up cannot slip in between the
    // test and the wait.
    fState.fetch_add(kWaiter, std::memory_order_relaxed);
    for (;;) {
      s = fState.load(std::memory_order_relaxed);
      if (!(s & kWriter) && fWritersWaiting == 0) {
        // Becomes a reader and stops being a waiter in one step. A failed exchange means the state
        // moved or the weak form failed spuriously, so it is read again without sleeping.
        if (fState.compare_exchange_weak(s, s + 1 - kWaiter, std::memory_order_acquire)) return;
        continue;
      }
      fCond.wait(g);
    }
  }
  void UnlockShared() {
    uint64_t s = fState.load(std::memory_order_relaxed);
    // Below kWaiter nobody sleeps and no wake-up is owed. A failed exchange reloads s, so a waiter
    // arriving meanwhile ends the loop and leads to the notifying path.
    while (s < kWaiter) {
      if (fState.compare_exchange_weak(s, s - 1, std::memory_order_release)) return;
    }
    std::lock_guard g(fMutex);
    fState.fetch_sub(1, std::memory_order_release);
    // Wakes all, since readers and writers wait on the same condition and a single wake-up could
    // go to a thread that still cannot proceed.
    fCond.notify_all();
  }
  void LockExclusive() {
    uint64_t s = 0;
    if (fState.compare_exchange_strong(s, kWriter, std::memory_order_acquire)) return;
    std::unique_lock g(fMutex);
    // Raised before sleeping: kWaiter closes the fast path to new readers, and this count keeps
    // readers on the slow path waiting as well, so a steady flow of them cannot starve the writer.
    ++fWritersWaiting;
    fState.fetch_add(kWaiter, std::memory_order_relaxed);
    for (;;) {
      s = fState.load(std::memory_order_relaxed);
      if ((s & (kWriter | kReaders)) == 0) {
        // Example: one reader and this waiter give kWaiter + 1; the reader leaves, giving kWaiter;
        // the exchange then stores kWriter alone. Other waiters stay counted, so the later release
        // still wakes them.
        if (fState.compare_exchange_weak(s, s - kWaiter + kWriter, std::memory_order_acquire)) {
          --fWritersWaiting;
          return;
        }
        continue;
      }
      fCond.wait(g);
    }
  }
  void UnlockExclusive() {
    uint64_t s = kWriter;
    // Succeeds only when the word is exactly kWriter. With waiters present it fails, and the
    // writer bit is taken off under the mutex so that they can be notified.
    if (fState.compare_exchange_strong(s, 0, std::memory_order_release)) return;
    std::lock_guard g(fMutex);
    fState.fetch_sub(kWriter, std::memory_order_release);
    fCond.notify_all();
  }
  bool TryUpgrade() {
    uint64_t s = 1;
    // Goes straight from one reader to writer, with no moment in which another thread could change
    // the table. That is why the caller may rely on what it read under the shared hold.
    return fState.compare_exchange_strong(s, kWriter, std::memory_order_acquire);
  }

 private:
  static constexpr uint64_t kReaders = 0xFFFFFFFFull;
  static constexpr uint64_t kWriter = 1ull << 32;
  static constexpr uint64_t kWaiter = 1ull << 33;
  // Example: three readers with two threads waiting read as 3 + 2 * kWaiter. The fields are
  // ordered so that a single comparison answers "no writer, no waiter" (below kWaiter's and
  // kWriter's bits) or "no waiter" (below kWaiter).
  std::atomic<uint64_t> fState{0};
  std::mutex fMutex;
  std::condition_variable fCond;
  // Counts writers only, whereas the waiter part of fState counts readers and writers together.
  int fWritersWaiting = 0;  // guarded by fMutex
};

// Lock for tables without thread safety. TryUpgrade always succeeds, so Upgradable never needs its
// second lookup here.
struct TNoLock {
  void LockShared() noexcept {}
  void UnlockShared() noexcept {}
  void LockExclusive() noexcept {}
  void UnlockExclusive() noexcept {}
  bool TryUpgrade() noexcept { return true; }
};

// ---------------------------------------------------------------------------------------
// Tables the calling thread is walking (shared hold) or filling a value of (exclusive hold).
// Such a table is read without locking again and not changed.
constexpr int kMaxBusy = 64;
// Kept per thread, so a table that another thread is walking does not count as busy here; the lock
// deals with that case.
thread_local const void* tBusy[kMaxBusy];
thread_local int tBusyCount = 0;

bool IsBusy(const void* table) noexcept {
  // The count may exceed the array, so it is capped before indexing. The search runs from the
  // newest entry, as a callback mostly asks about the table that called it.
  const int n = tBusyCount < kMaxBusy ? tBusyCount : kMaxBusy;
  for (int i = n - 1; i >= 0; --i)
    if (tBusy[i] == table) return true;
  return false;
}

class TBusyScope {
 public:
  explicit TBusyScope(const void* table) noexcept {
    // Past the array's end only the count grows, which keeps each destructor's decrement matched.
    // Scopes must end in reverse order of their start, as they do for local variables.
    if (tBusyCount < kMaxBusy) tBusy[tBusyCount] = table;
    ++tBusyCount;
  }
  ~TBusyScope() { --tBusyCount; }
  // A copy would lower the count a second time when destroyed.
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;
};

// Being noreturn, it lets the busy branch of Upgradable end without returning a result.
[[noreturn]] void RaiseBusy() { CreateError(SHashTableBusy)->Raise(); }

// ---------------------------------------------------------------------------------------
// The tree of a table: key and value inlined in the node, handled by their value handlers.
class TQZTypeInfoAVLTree final : public TQZAVLTree {
 public:
  // A null ValueManager means the table has keys only; the value methods below then do nothing.
  const TQZTypeInfoVariableManager* KeyManager;
  const TQZTypeInfoVariableManager* ValueManager;
  TQZVarCompareFunc CompareFunc;
  TQZHashTableCompareMethod CompareMethod;
  void* CompareContext;
  TQZVarInitProc KeyFinalizer;
  TQZVarInitProc ValueFinalizer;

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
    // Order of precedence: the given function, then the given method with its context, then the
    // comparison of the key type. Finalizers work alike: a given one replaces the type's own, and
    // a value finalizer is dropped when there is no value type.
    if (!CompareFunc && !CompareMethod) CompareFunc = key->Compare;
  }
  ~TQZTypeInfoAVLTree() override {
    try {
      // Done here because virtual calls no longer reach this class's NotifyDestroyCallback once
      // the base destructor runs, and keys and values would not be finalised. An exception leaving
      // a destructor would end the program, so it is swallowed.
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
  void NotifyCallback(void* node) override {
    TQZAVLTree::NotifyCallback(node);
    // Key and value must be in a valid initial state before Copy writes over them, since a copy
    // may first release what the target holds.
    if (!IsVariableManagerNoOp(KeyManager->Initialize)) KeyManager->Initialize(KeyOf(node));
    if (ValueManager && !IsVariableManagerNoOp(ValueManager->Initialize))
      ValueManager->Initialize(DataOf(node));
  }
  void NotifyDestroyCallback(void* node) override {
    // Finalised before the base class handles the node, the reverse of the order in
    // NotifyCallback.
    if (KeyFinalizer) KeyFinalizer(KeyOf(node));
    if (ValueFinalizer) ValueFinalizer(DataOf(node));
    TQZAVLTree::NotifyDestroyCallback(node);
  }
  void InitNodeKey(void* node, const void* key) override { KeyManager->Copy(KeyOf(node), key); }
  int32_t Compare(const void* key, const void* nodeKey) override {
    // The searched key comes first and the stored key second; a custom comparison must keep to
    // that order, as the sign decides the direction in the tree.
    return CompareFunc ? CompareFunc(key, nodeKey) : CompareMethod(CompareContext, key, nodeKey);
  }

 private:
  static TQZVarInitProc NonNoOp(TQZVarInitProc p) noexcept {
    // Turning a handler that does nothing into null saves a call per node when entries are
    // destroyed.
    return IsVariableManagerNoOp(p) ? nullptr : p;
  }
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
  THeldValue(const TQZTypeInfoVariableManager* m, const void* src) : fManager(m) {
    // Without a manager or with size zero the object stays empty and src is not read, so src may
    // be null then. This covers the missing value of a table that has keys only.
    if (!m || m->Size <= 0) return;
    // Zeroed memory first, then the type's own initialisation, so that Copy meets a valid target.
    void* p = std::calloc(1, static_cast<size_t>(m->Size));
    if (!p) OutOfMemoryError();
    if (!IsVariableManagerNoOp(m->Initialize)) m->Initialize(p);
    fData = p;
    m->Copy(p, src);
  }
  THeldValue(THeldValue&& o) noexcept
      : fManager(o.fManager), fData(std::exchange(o.fData, nullptr)) {}
  THeldValue& operator=(THeldValue&& o) noexcept {
    if (this != &o) {
      // The old data must go while fManager still describes it; the manager is replaced only
      // afterwards.
      Reset();
      fManager = o.fManager;
      fData = std::exchange(o.fData, nullptr);
    }
    return *this;
  }
  ~THeldValue() { Reset(); }
  void CopyTo(void* dest) const {
    // An empty holder leaves dest untouched.
    if (fData) fManager->Copy(dest, fData);
  }
  const void* Data() const noexcept { return fData; }

 private:
  void Reset() noexcept {
    if (!fData) return;
    // Copies are finalised by the type's own handler, not by finalizers given to the table; those
    // run on the table's nodes only.
    if (!IsVariableManagerNoOp(fManager->Finalize)) fManager->Finalize(fData);
    std::free(std::exchange(fData, nullptr));
  }
  const TQZTypeInfoVariableManager* fManager = nullptr;
  void* fData = nullptr;
};

struct TSnapshotEntry {
  THeldValue Key;
  THeldValue Value;
};

class TQZHashTableAVLTreeEnumerator;

// ---------------------------------------------------------------------------------------
// The tables.
class TQZCustomHashTableAVLTree
    : public TQZImplements<TQZCustomInterfacedObject, IQZHashTable, IQZEnumerable> {
  QZ_CLASS(TQZCustomHashTableAVLTree, TQZCustomInterfacedObject)

 public:
  explicit TQZCustomHashTableAVLTree(const TQZHashTableParams& p)
      : fTree(&GetVariableManager(p.KeyType),
              p.ValueType ? &GetVariableManager(p.ValueType) : nullptr, p) {}

  TQZTypeInfoAVLTree& Tree() noexcept { return fTree; }
  virtual void LockRead() = 0;
  virtual void Unlock() = 0;

  // Copies every entry under a shared hold.
  std::vector<TSnapshotEntry> Snapshot() {
    // Releases the shared hold when a copy raises halfway too. Within a walk or factory on this
    // thread the hold already exists, so nothing is taken or released.
    struct Guard {
      TQZCustomHashTableAVLTree* T;
      bool Nested;
      ~Guard() {
        if (!Nested) T->Unlock();
      }
    } g{this, IsBusy(this)};
    if (!g.Nested) LockRead();
    std::vector<TSnapshotEntry> out;
    out.reserve(static_cast<size_t>(fTree.Count()));
    TQZAVLTreeIterator it;
    for (void* n = fTree.First(it); n; n = fTree.Next(it))
      out.push_back({THeldValue(fTree.KeyManager, fTree.KeyOf(n)),
                     THeldValue(fTree.ValueManager, fTree.DataOf(n))});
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

  // In a table with a value type the new entry keeps its initialised value. The result is true
  // only for a new key.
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
  // The existing buffer is written only when the key was present; for a new key it stays as the
  // caller left it.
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
  bool AddOrExchangeValue(const void* key, const void* value, void* old) override {
    return Write([&] {
      bool existed;
      void* n = fTree.FindOrAdd(key, existed);
      if (existed) {
        // The old value has to be read before SetValue overwrites it.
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
  bool TryGetKeyValue(void* key, void* value) override {
    return Read([&] {
      void* n = fTree.Find(key);
      if (n) {
        // The key buffer is input and output: it leaves with the stored key. That matters when the
        // comparison treats different keys as equal; without regard to case, a search for "abc"
        // may return "ABC".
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
  bool GetOrAddValue(const void* key, void* value, const void* defaultValue) override {
    // Returns true when the key was there and false when it was added. The default is written to
    // the node and read back, so value holds the table's own state in both cases.
    return Upgradable(key, value, [&](void* node) {
      fTree.SetValue(node, defaultValue);
      fTree.GetValue(node, value);
    });
  }
  bool GetOrCreateValue(const void* key, void* value, TQZValueFactoryMethod factory,
                        void* context) override {
    // The factory fills the caller's buffer, not the node; AddAndFill copies it into the node
    // afterwards. The flag marks code that may call back into this table.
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
      // Without a value type the output array is not resized and keeps its former content.
      if (fTree.ValueManager) CopyOut(values, fTree.ValueManager, fTree.DataOffset());
      return true;
    });
  }
  void GetKeysAndValues(TQZRawArrayOut keys, TQZRawArrayOut values) override {
    Read([&] {
      // One shared hold covers both arrays and the tree is unchanged between them, so index i
      // belongs to the same entry in each.
      CopyOut(keys, fTree.KeyManager, fTree.KeyOffset());
      if (fTree.ValueManager) CopyOut(values, fTree.ValueManager, fTree.DataOffset());
      return true;
    });
  }
  bool ForEachKey(TQZKeyWalkMethod proc, void* context) override {
    // The callback gets the address of the key inside the node, not a copy. It must not change the
    // key's order, as the tree is sorted by it, nor keep the address beyond the walk.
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
      // Goes to the tree directly, as Write already holds the lock and taking it again would block
      // this thread for good.
      fTree.Delete(key);
      throw;
    }
  }

  template <class F>
  bool Write(F&& f) {
    // Checked before locking: a thread inside a walk holds the lock shared and would wait for
    // itself. Without a real lock the check still keeps the tree from changing under the walk.
    if (tBusyCount && IsBusy(this)) RaiseBusy();
    fLock.LockExclusive();
    struct Unlock {
      LockT& L;
      // The result of f is built before this runs, so it is computed entirely under the lock.
      ~Unlock() { L.UnlockExclusive(); }
    } u{fLock};
    return f();
  }

  template <class F>
  bool Read(F&& f) {
    // Locking again could deadlock: a waiting writer blocks new readers, and this thread's outer
    // hold blocks that writer.
    if (tBusyCount && IsBusy(this)) return f();
    fLock.LockShared();
    struct Unlock {
      LockT& L;
      ~Unlock() { L.UnlockShared(); }
    } u{fLock};
    return f();
  }

  template <class F>
  bool Walk(F&& f) {
    const bool nested = tBusyCount && IsBusy(this);
    if (!nested) fLock.LockShared();
    struct Unlock {
      LockT& L;
      bool Nested;
      ~Unlock() {
        if (!Nested) L.UnlockShared();
      }
    } u{fLock, nested};
    // Declared after the guard and so destroyed before it: the table stops being busy while the
    // lock is still held. Other threads can read during a walk, but writers wait until it ends.
    TBusyScope busy(this);
    return fTree.WalkNodes(f);
  }

  // Adds the key and fills its value; on failure the key goes again.
  template <class Fill>
  void AddAndFill(const void* key, void* value, Fill& fill, bool factory) {
    bool existed;
    // Callers have just missed this key under the exclusive hold, so the entry is new and existed
    // needs no check.
    void* n = fTree.FindOrAdd(key, existed);
    try {
      if (factory) {
        {
          // The key is already in the tree while the factory runs. A lookup of it from the factory
          // finds the entry with its initialised value, and a change to the table raises.
          TBusyScope busy(this);
          fill(n);
        }
        fTree.SetValue(n, value);
      } else {
        fill(n);
      }
    } catch (...) {
      fTree.Delete(key);
      throw;
    }
  }

  template <class Fill>
  bool Upgradable(const void* key, void* value, Fill&& fill, bool factory = false) {
    if (tBusyCount && IsBusy(this)) {
      // Read-only re-entrance: a hit is answered, a miss cannot be added here.
      if (void* n = fTree.Find(key)) {
        fTree.GetValue(n, value);
        return true;
      }
      // Adding would need the exclusive lock or would alter a tree being walked, so a miss raises.
      RaiseBusy();
    }
    fLock.LockShared();
    // Tells the guard which kind of hold to give back; it must follow each successful change of
    // the lock.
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
    if (void* n = fTree.Find(key)) {
      fTree.GetValue(n, value);
      return true;
    }
    // A successful upgrade leaves no gap, so the miss above still stands and the key can be added
    // without another search.
    if (fLock.TryUpgrade()) {
      shared = false;
    } else {
      // The shared hold has to go first: two threads both keeping theirs while waiting to write
      // would block each other for good.
      fLock.UnlockShared();
      fLock.LockExclusive();
      shared = false;
      // Another thread may have added the key while no lock was held. Its value is then returned
      // and the factory is not run.
      if (void* n = fTree.Find(key)) {
        fTree.GetValue(n, value);
        return true;
      }
    }
    AddAndFill(key, value, fill, factory);
    return false;
  }

  void CopyOut(TQZRawArrayOut out, const TQZTypeInfoVariableManager* m, int32_t offset) {
    // The count cannot change under the caller's hold, so the array fits exactly. With three keys
    // of 4 bytes they land at offsets 0, 4 and 8.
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
  TQZHashTableAVLTreeEnumeratorListItem(const TSnapshotEntry& e, const TQZTypeInfoAVLTree& tree,
                                        Ref<TQZCustomHashTableAVLTree> table)
      : fKey(tree.KeyManager, e.Key.Data()),
        fValue(tree.ValueManager, e.Value.Data()),
        fTable(std::move(table)) {}
  void GetKey(void* dest) override { fKey.CopyTo(dest); }
  void GetValue(void* dest) override { fValue.CopyTo(dest); }

 private:
  THeldValue fKey;
  THeldValue fValue;
  // Held only to keep the table alive as long as the entry.
  Ref<TQZCustomHashTableAVLTree> fTable;
};

// A view of the enumerator's current position without data of its own: after MoveNext the same
// object answers for the next entry.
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
  // Not counted, as a reference back to the owner would form a cycle. The enumerator frees this
  // object in its destructor.
  TQZHashTableAVLTreeEnumerator* fEnumerator;
};

class TQZHashTableAVLTreeEnumerator final
    : public TQZImplements<TQZCustomEnumerator, IQZHashTableEnumerator> {
  QZ_CLASS(TQZHashTableAVLTreeEnumerator, TQZCustomEnumerator)

 public:
  explicit TQZHashTableAVLTreeEnumerator(Ref<TQZCustomHashTableAVLTree> table) noexcept
      : fTable(std::move(table)) {}
  ~TQZHashTableAVLTreeEnumerator() override {
    if (auto* e = fEntry.exchange(nullptr)) e->Free();
  }

  const TSnapshotEntry* CurrentEntry() const noexcept {
    // Null before the first MoveNext and after the last entry.
    return fStarted && fIndex < fEntries.size() ? &fEntries[fIndex] : nullptr;
  }

  Ref<IUnknown> get_Current() override {
    Ref<IQZHashTableEntry> e = GetCurrentEntry();
    return Ref<IUnknown>(e.get());
  }
  bool MoveNext() override {
    if (!fStarted) {
      // Copied on the first step, not at creation, so changes made before it are seen and later
      // ones are not. With two entries the calls give index 0, 1 and then 2, where the result is
      // false; further calls stay at 2.
      fEntries = fTable->Snapshot();
      fStarted = true;
      fIndex = 0;
    } else if (fIndex < fEntries.size()) {
      ++fIndex;
    }
    return fIndex < fEntries.size();
  }
  void Reset() override {
    // Drops the snapshot, so the next MoveNext copies the table's state at that time.
    fStarted = false;
    fIndex = 0;
    fEntries.clear();
  }
  int32_t GetCapacityHint() override {
    // Before the start this is the live count, which may still change until the snapshot is taken.
    return fStarted ? static_cast<int32_t>(fEntries.size()) : fTable->get_Count();
  }
  Ref<IUnknown> GetCurrentItem() override {
    const TSnapshotEntry* e = CurrentEntry();
    if (!e) return nullptr;
    auto item = Make<TQZHashTableAVLTreeEnumeratorListItem>(*e, fTable->Tree(), fTable);
    return Ref<IUnknown>(static_cast<IQZHashTableEntry*>(item.get()));
  }
  Ref<IQZHashTableEntry> GetCurrentEntry() override {
    if (!CurrentEntry()) return nullptr;
    auto* entry = fEntry.load(std::memory_order_acquire);
    if (!entry) {
      // Created on first use and then reused for every position. If two threads get here together,
      // one object is published, the other is freed by the callback, and both return the published
      // one.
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
  std::vector<TSnapshotEntry> fEntries;
  size_t fIndex = 0;
  bool fStarted = false;
  std::atomic<TQZHashTableAVLTreeEnumeratorContainedItem*> fEntry{nullptr};
};

void TQZHashTableAVLTreeEnumeratorContainedItem::GetKey(void* dest) {
  if (const TSnapshotEntry* e = fEnumerator->CurrentEntry()) e->Key.CopyTo(dest);
}
void TQZHashTableAVLTreeEnumeratorContainedItem::GetValue(void* dest) {
  if (const TSnapshotEntry* e = fEnumerator->CurrentEntry()) e->Value.CopyTo(dest);
}

// Thread safety is chosen once, at creation, by picking the class with the matching lock.
Ref<IQZHashTable> DefaultFactory(const TQZHashTableParams& p) {
  if (p.ThreadSafe) {
    auto t = Make<TQZThreadSafeHashTableAVLTree>(p);
    return Ref<IQZHashTable>(static_cast<IQZHashTable*>(t.get()));
  }
  auto t = Make<TQZHashTableAVLTree>(p);
  return Ref<IQZHashTable>(static_cast<IQZHashTable*>(t.get()));
}

// Never null: it starts with the default, and SetHashTableFactory replaces null by it, so Create
// can call it unchecked.
std::atomic<TQZHashTableFactory> gFactory{&DefaultFactory};

Ref<IQZHashTable> Create(const TQZHashTableParams& p) {
  return gFactory.load(std::memory_order_acquire)(p);
}

IQZHashTable* PublishTable(std::atomic<IQZHashTable*>& slot, const TQZHashTableParams& p) {
  // A filled slot wins: the parameters are then ignored, even if they differ from those the table
  // was made with.
  if (IQZHashTable* t = slot.load(std::memory_order_acquire)) return t;
  Ref<IQZHashTable> t = Create(p);
  // Ownership passes to the slot, or to the callback, which releases the table if another thread
  // was first. The result is therefore read from the slot again and is borrowed, without a
  // reference for the caller.
  IQZHashTable* raw = t.detach();
  PublishOnce(slot, raw, [](IQZHashTable* x) { x->Release(); });
  return slot.load(std::memory_order_acquire);
}

Ref<IQZEnumerator> TQZCustomHashTableAVLTree::GetEnumerator() {
  auto e = Make<TQZHashTableAVLTreeEnumerator>(Ref<TQZCustomHashTableAVLTree>(this));
  return Ref<IQZEnumerator>(static_cast<IQZHashTableEnumerator*>(e.get()));
}

}  // namespace

void detail::CheckHandlerSize(const TQZValueTypeInfo* type, size_t size) {
  const TQZTypeInfoVariableManager& m = GetVariableManager(type);
  // The handler copies by its own size, so a caller buffer of another size would be overrun or
  // only partly filled. Example: a handler of size 4 checked against 8 raises "has size 4 instead
  // of 8".
  if (static_cast<size_t>(m.Size) != size)
    CreateErrorFmt("Variable manager for %s type has size %d instead of %d",
                   {type->Name, m.Size, static_cast<int64_t>(size)})
        ->Raise();
}

TQZHashTableFactory SetHashTableFactory(TQZHashTableFactory factory) noexcept {
  // Returns the former factory so that a caller can restore it. Existing tables are unaffected.
  return gFactory.exchange(factory ? factory : &DefaultFactory, std::memory_order_acq_rel);
}

Ref<IQZHashTable> CreateHashTable(const TQZValueTypeInfo* keyType, const TQZValueTypeInfo* valueType,
                                  bool threadSafe) {
  TQZHashTableParams p;
  p.KeyType = keyType;
  p.ValueType = valueType;
  p.ThreadSafe = threadSafe;
  return Create(p);
}

Ref<IQZHashTable> CreateHashTableCompare(const TQZValueTypeInfo* keyType, const TQZValueTypeInfo* valueType,
                                         TQZVarCompareFunc compare, bool threadSafe) {
  TQZHashTableParams p;
  p.KeyType = keyType;
  p.ValueType = valueType;
  p.ThreadSafe = threadSafe;
  p.CompareFunc = compare;
  return Create(p);
}

Ref<IQZHashTable> CreateHashTableCompareDispose(const TQZValueTypeInfo* keyType,
                                                const TQZValueTypeInfo* valueType,
                                                TQZVarCompareFunc compare,
                                                TQZVarInitProc keyFinalizer,
                                                TQZVarInitProc valueFinalizer, bool threadSafe) {
  // Null is allowed for the comparison and both finalizers; the default tables then use the
  // handlers of the key and value types.
  TQZHashTableParams p;
  p.KeyType = keyType;
  p.ValueType = valueType;
  p.ThreadSafe = threadSafe;
  p.CompareFunc = compare;
  p.KeyFinalizer = keyFinalizer;
  p.ValueFinalizer = valueFinalizer;
  return Create(p);
}

Ref<IQZHashTable> CreateHashTableDispose(const TQZValueTypeInfo* keyType, const TQZValueTypeInfo* valueType,
                                         TQZVarInitProc keyFinalizer, TQZVarInitProc valueFinalizer,
                                         bool threadSafe) {
  return CreateHashTableCompareDispose(keyType, valueType, nullptr, keyFinalizer, valueFinalizer,
                                       threadSafe);
}

IQZHashTable* CreateHashTableOnce(std::atomic<IQZHashTable*>& slot, const TQZValueTypeInfo* keyType,
                                  const TQZValueTypeInfo* valueType, bool threadSafe) {
  TQZHashTableParams p;
  p.KeyType = keyType;
  p.ValueType = valueType;
  p.ThreadSafe = threadSafe;
  return PublishTable(slot, p);
}

IQZHashTable* CreateHashTableDisposeOnce(std::atomic<IQZHashTable*>& slot,
                                         const TQZValueTypeInfo* keyType, const TQZValueTypeInfo* valueType,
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

void ReleaseHashTableSlot(std::atomic<IQZHashTable*>& slot) noexcept {
  // The exchange empties the slot in one step, so of several callers only one releases the table.
  // Pointers borrowed from the slot must no longer be in use.
  if (IQZHashTable* t = slot.exchange(nullptr, std::memory_order_acq_rel)) t->Release();
}

Ref<IQZHashTableEnumerator> GetHashTableEnumerator(IQZHashTable* table) {
  if (!table) CreateParamNotInitializedError("AHashTable", "GetHashTableEnumerator")->Raise();
  // A table from a replaced factory may lack enumeration, in which case this raises.
  Ref<IQZEnumerable> e = QueryInterfaceOrRaise<IQZEnumerable>(table);
  return QueryInterfaceOrRaise<IQZHashTableEnumerator>(e->GetEnumerator());
}

}  // namespace qz
