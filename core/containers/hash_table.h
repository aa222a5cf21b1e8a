// IQZHashTable: the system's general key-value table (and key set). In spite of its name the
// entries live in one AVL tree ordered by the key type's comparison, so every walk, key list
// and enumeration runs in ascending key order. Keys and values are passed by address and are
// copied in and out with their types' value handlers (core/values/value_handlers.h), so managed
// types keep their reference counts.
//
// Tables are created by the CreateHashTable... routines, optionally thread-safe (a
// reader-writer lock: reads shared, writes exclusive, get-or-create upgradable). THashTable<K,
// V> is the typed face over an IQZHashTable.
//
// Re-entrance. Inside a ForEach callback the calling thread may read the same table (without
// taking its lock again) but not change it: a changing operation raises SHashTableBusy instead
// of freeing nodes under the walk or waiting for the thread's own lock. Inside a get-or-create
// value factory the calling thread may read and change the table (it holds it exclusively);
// the created value is stored under its key afterwards even when the factory removed the
// key or cleared the table. Enumerators hold no lock: each pass (the first MoveNext after creation
// or Reset) takes a snapshot of the entries under a shared hold, so the thread that enumerates may
// change the table freely; the pass shows the table as it was at its start.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/object.h"
#include "core/containers/enumerators.h"
#include "core/containers/hash_table_types.h"
#include "core/core_intf.h"
#include "core/text/format.h"
#include "core/values/value_handlers.h"

namespace qz {

inline constexpr TQZMessage<0> SHashTableBusy =
    "Hash table cannot be changed while the same thread walks it";

// IQZHashTableEntry, IQZHashTableEnumerator and IQZHashTable are declared by the generated
// core/core_intf.h (described in core/core.idl); their callback and array types are in
// core/containers/hash_table_types.h.

// The entry interface of an item (such as an element of a list made from a table's
// enumerator), checked against the object behind it; nil when the item is no table entry.
Ref<IQZHashTableEntry> HashTableEntryOf(IUnknown* item) noexcept;

// ---------------------------------------------------------------------------------------
// Creation. Key and value types need registered handlers (value type nil: a key set); a
// missing one raises "Variable manager for %s type not registered". A given compare function
// replaces the key handler's order; a given finaliser replaces the type's own finalisation.
struct TQZHashTableParams {
  const TQZValueTypeInfo* KeyType = nullptr;
  const TQZValueTypeInfo* ValueType = nullptr;
  bool ThreadSafe = false;
  TQZVarCompareFunc CompareFunc = nullptr;
  TQZHashTableCompareMethod CompareMethod = nullptr;
  void* CompareContext = nullptr;
  TQZVarInitProc KeyFinalizer = nullptr;
  TQZVarInitProc ValueFinalizer = nullptr;
};
using TQZHashTableFactory = Ref<IQZHashTable> (*)(const TQZHashTableParams& params);
// Installs the factory behind the creation routines (nil: the built-in one); answers the
// previous one.
TQZHashTableFactory SetHashTableFactory(TQZHashTableFactory factory) noexcept;

Ref<IQZHashTable> CreateHashTable(const TQZValueTypeInfo* keyType,
                                  const TQZValueTypeInfo* valueType, bool threadSafe = false);
Ref<IQZHashTable> CreateHashTableCompare(const TQZValueTypeInfo* keyType,
                                         const TQZValueTypeInfo* valueType,
                                         TQZVarCompareFunc compare, bool threadSafe = false);
Ref<IQZHashTable> CreateHashTableCompareDispose(
    const TQZValueTypeInfo* keyType, const TQZValueTypeInfo* valueType, TQZVarCompareFunc compare,
    TQZVarInitProc keyFinalizer, TQZVarInitProc valueFinalizer, bool threadSafe = false);
Ref<IQZHashTable> CreateHashTableDispose(const TQZValueTypeInfo* keyType,
                                         const TQZValueTypeInfo* valueType,
                                         TQZVarInitProc keyFinalizer, TQZVarInitProc valueFinalizer,
                                         bool threadSafe = false);
// The slot owns one reference to what it holds. A table is created and published only while
// the slot is nil; when another thread was first the new table is released. Answers the
// slot's table.
IQZHashTable* CreateHashTableOnce(std::atomic<IQZHashTable*>& slot, const TQZValueTypeInfo* keyType,
                                  const TQZValueTypeInfo* valueType, bool threadSafe = false);
IQZHashTable* CreateHashTableDisposeOnce(std::atomic<IQZHashTable*>& slot,
                                         const TQZValueTypeInfo* keyType,
                                         const TQZValueTypeInfo* valueType,
                                         TQZVarInitProc keyFinalizer, TQZVarInitProc valueFinalizer,
                                         bool threadSafe = false);
// Releases the slot's table and empties the slot.
void ReleaseHashTableSlot(std::atomic<IQZHashTable*>& slot) noexcept;

// The table's enumerator; nil table raises "AHashTable parameter of GetHashTableEnumerator
// method must be initialized".
Ref<IQZHashTableEnumerator> GetHashTableEnumerator(IQZHashTable* table);

// ---------------------------------------------------------------------------------------
// THashTable<K, V>: the typed face. V = void gives a key set.
namespace detail {
struct NoValue {};
template <class T>
void* ResizeVector(void* context, int32_t count) {
  auto& v = *static_cast<std::vector<T>*>(context);
  v.clear();
  v.resize(static_cast<size_t>(count));
  return v.data();
}
void CheckHandlerSize(const TQZValueTypeInfo* type, size_t size);
}  // namespace detail

template <class K, class V = void>
class THashTable {
  static constexpr bool kHasValue = !std::is_void_v<V>;
  using Val = std::conditional_t<kHasValue, V, detail::NoValue>;
  static_assert(alignof(K) <= 8 && alignof(Val) <= 8, "node fields are aligned to 8 at most");
  static_assert(!std::is_same_v<K, bool> && !std::is_same_v<Val, bool>,
                "std::vector<bool> has no element storage; use uint8_t");

 public:
  explicit THashTable(bool threadSafe = false)
      : THashTable(CreateHashTable(KeyType(), ValueType(), threadSafe)) {}
  // Wraps a table created for K and V.
  explicit THashTable(Ref<IQZHashTable> table) : fTable(std::move(table)) {}

  static const TQZValueTypeInfo* KeyType() {
    detail::CheckHandlerSize(ValueTypeInfoOf<K>(), sizeof(K));
    return ValueTypeInfoOf<K>();
  }
  static const TQZValueTypeInfo* ValueType() {
    if constexpr (kHasValue) {
      detail::CheckHandlerSize(ValueTypeInfoOf<V>(), sizeof(V));
      return ValueTypeInfoOf<V>();
    } else {
      return nullptr;
    }
  }

  IQZHashTable* Intf() const noexcept { return fTable.get(); }
  const Ref<IQZHashTable>& Table() const noexcept { return fTable; }
  int32_t Count() const { return fTable->get_Count(); }

  bool Add(const K& key) { return fTable->Add(&key); }
  bool AddValue(const K& key, const Val& value) { return fTable->AddValue(&key, &value); }
  bool AddOrGetValue(const K& key, const Val& value, Val& existing) {
    return fTable->AddOrGetValue(&key, &value, &existing);
  }
  bool AddOrSetValue(const K& key, const Val& value) { return fTable->AddOrSetValue(&key, &value); }
  bool AddOrExchangeValue(const K& key, const Val& value, Val& old) {
    return fTable->AddOrExchangeValue(&key, &value, &old);
  }
  bool Remove(const K& key) { return fTable->Remove(&key); }
  bool ExtractValue(const K& key, Val& value) { return fTable->ExtractValue(&key, &value); }
  bool ContainsKey(const K& key) const { return fTable->ContainsKey(&key); }
  bool TryGetValue(const K& key, Val& value) const { return fTable->TryGetValue(&key, &value); }
  bool TryGetKeyValue(K& key, Val& value) const { return fTable->TryGetKeyValue(&key, &value); }
  bool TryGetKey(K& key) const { return fTable->TryGetKey(&key); }
  bool GetOrAddValue(const K& key, Val& value, const Val& defaultValue) {
    return fTable->GetOrAddValue(&key, &value, &defaultValue);
  }
  // factory(const K& key, V& value) fills the value of a missing key; false when it ran.
  template <class F>
  bool GetOrCreateValue(const K& key, Val& value, F&& factory) {
    using FT = std::remove_reference_t<F>;
    return fTable->GetOrCreateValue(
        &key, &value,
        [](void* ctx, const void* k, void* v) {
          (*static_cast<FT*>(ctx))(*static_cast<const K*>(k), *static_cast<Val*>(v));
        },
        const_cast<void*>(static_cast<const void*>(&factory)));
  }
  bool ExchangeValue(const K& key, const Val& value, Val& old) {
    return fTable->ExchangeValue(&key, &value, &old);
  }
  void Clear() { fTable->Clear(); }
  void SetValue(const K& key, const Val& value) { fTable->SetValue(&key, &value); }

  std::vector<K> Keys() const {
    std::vector<K> keys;
    fTable->GetKeys({&keys, &detail::ResizeVector<K>});
    return keys;
  }
  std::vector<Val> Values() const requires kHasValue {
    std::vector<Val> values;
    fTable->GetValues({&values, &detail::ResizeVector<Val>});
    return values;
  }
  // f(const K&, bool& cont) or f(const K&); answers false when f cleared the flag.
  template <class F>
  bool ForEachKey(F&& f) const {
    using FT = std::remove_reference_t<F>;
    return fTable->ForEachKey(
        [](void* ctx, const void* k, bool& cont) {
          FT& fn = *static_cast<FT*>(ctx);
          if constexpr (std::is_invocable_v<FT&, const K&, bool&>)
            fn(*static_cast<const K*>(k), cont);
          else
            fn(*static_cast<const K*>(k));
        },
        const_cast<void*>(static_cast<const void*>(&f)));
  }
  // f(const K&, const V&, bool& cont) or f(const K&, const V&).
  template <class F>
  bool ForEach(F&& f) const requires kHasValue {
    using FT = std::remove_reference_t<F>;
    return fTable->ForEach(
        [](void* ctx, const void* k, const void* v, bool& cont) {
          FT& fn = *static_cast<FT*>(ctx);
          if constexpr (std::is_invocable_v<FT&, const K&, const V&, bool&>)
            fn(*static_cast<const K*>(k), *static_cast<const V*>(v), cont);
          else
            fn(*static_cast<const K*>(k), *static_cast<const V*>(v));
        },
        const_cast<void*>(static_cast<const void*>(&f)));
  }

 private:
  Ref<IQZHashTable> fTable;
};

}  // namespace qz
