// The table of objects a session has exported to its peer, and the object identifiers that
// name them on the wire.
//
// An exported object is an invoker (remote/remote_invoker.h) in a slot of a sparse array;
// its identifier is the slot's index b with, for b up to 0x7FFFFF, bit 30 set and a 7-bit
// check of the slot in bits 23-29. The check is the slot's generation: it changes every time
// the slot receives a new invoker, so an identifier kept after its object was released does
// not name the slot's next occupant (until the generation comes round again, after 127
// reuses). Freed slots are recycled only in batches (see TQZDualEmptyListSparseObjectArray),
// which keeps a released identifier on an empty slot for a long while.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/object.h"
#include "core/threads/sync.h"
#include "remote/object_ids.h"
#include "remote/object_table_intf.h"
#include "remote/remote_invoker.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Sparse object array with two free lists: the consumed list hands out recycled indexes, the
// collecting list gathers freed ones. Freed indexes come back only after at least Threshold
// of them have been collected and the consumed list is used up; then the lists swap and the
// next additions take the collected indexes in the order they were freed. Until then
// additions append new slots.
class TQZDualEmptyListSparseObjectArray final
    : public TQZImplements<TQZInterfacedObject, IQZSparseObjectArray> {
  QZ_CLASS(TQZDualEmptyListSparseObjectArray, TQZInterfacedObject)

 public:
  static constexpr std::string_view SItemNotExists = "Item with index %d does not exist";

  explicit TQZDualEmptyListSparseObjectArray(int32_t threshold = 256);

  TQZObject* TryGetItem(int32_t Index) override;
  TQZObject* get_Item(int32_t Index) override;
  int32_t get_Count() override { return static_cast<int32_t>(fItems.size()); }
  int32_t Add(TQZObject* Item) override;
  void Delete(int32_t Index) override;
  void Clear() override;

  // The check of a slot inside the array: its generation (1 to 127) while it holds an item,
  // 0 when it is empty. A slot's generation survives Clear.
  uint8_t ItemCheck(int32_t index) const noexcept;
  int32_t Threshold() const noexcept { return fThreshold; }

 private:
  void CheckIndex(int32_t index);
  void SwapWhenDue();

  const int32_t fThreshold;
  std::vector<TQZObject*> fItems;
  std::vector<uint8_t> fGenerations;  // by index; grows with the array, kept by Clear
  std::vector<int32_t> fConsumed;     // handed out from fConsumedPos to fConsumedLen
  int32_t fConsumedLen = 0;
  int32_t fConsumedPos = 0;
  std::vector<int32_t> fCollecting;  // room doubles when full
  int32_t fCollectingLen = 0;
};

// ---------------------------------------------------------------------------------------
// A session's exported objects: the sparse array of invokers, the map from (target object,
// interface id) to its invoker, and the reader/writer lock that guards both. Any thread may
// call any operation.

// Creates the invoker of a target (an owner-held object, freed with Free()).
using TQZInvokerFactory = std::function<TQZRemoteInvoker*(const Ref<IUnknown>& target)>;

// An exported object whose target has been disposed.
struct TQZDisposedObjectEntry {
  int32_t ObjectID;
  int32_t InterfaceID;
  bool operator==(const TQZDisposedObjectEntry&) const = default;
};

class TQZRemoteObjectTable {
 public:
  static constexpr std::string_view SInvalidObjectId = "Invalid object identifier: %d";
  static constexpr std::string_view SIdentifiersLimit =
      "Object identifiers limit of %d values reached";
  static constexpr std::string_view SInvalidReleaseCount =
      "Cannot release %d references of an object that holds %d";

  // threshold: the batch size of recycled slots; maxIndex: the largest slot index that gets
  // an identifier (ObjectIndexLimit; smaller only in tests).
  explicit TQZRemoteObjectTable(int32_t threshold = 256, int32_t maxIndex = ObjectIndexLimit);
  // Clears all (ClearAll).
  ~TQZRemoteObjectTable();
  TQZRemoteObjectTable(const TQZRemoteObjectTable&) = delete;
  TQZRemoteObjectTable& operator=(const TQZRemoteObjectTable&) = delete;

  // Exports target under interfaceId: the invoker already exported for that pair, else a new
  // one from create, stored in the array. Adds one peer reference and returns the object
  // identifier. A slot index beyond the limit undoes the addition and raises
  // "Object identifiers limit of %d values reached".
  int32_t Export(IUnknown* target, int32_t interfaceId, const TQZInvokerFactory& create);

  // The invoker that objectId names (bit 31 must be clear). An index outside the array
  // raises the index error for "Items"; an empty slot raises "Item with index %d does not
  // exist" unless tolerant, when it answers nil; check bits that differ from the slot's check
  // (0 for an empty slot), or an item that is no invoker, raise "Invalid object identifier:
  // %d". The reference returned keeps the invoker's memory (not its target) while a request
  // on it is being served.
  Ref<TQZRemoteInvoker> Find(int32_t objectId, bool tolerant);

  // Takes count peer references from the invoker; at 0 the invoker leaves the map and its
  // slot and is freed. Returns the count left; an invoker no longer in the table (already
  // released by another thread) changes nothing and answers 0. A count below 0 or above the
  // references held raises "Cannot release %d references of an object that holds %d" and
  // changes nothing (the count would wrap and the object stay exported for good).
  int32_t ReleaseInvoker(TQZRemoteInvoker* invoker, int32_t count);

  // Ends every export: all peer references are dropped, the map and the array emptied, and
  // the invokers freed, those of higher release priority first (then in slot order).
  void ClearAll();

  // The exported objects whose target is disposed, in slot order.
  std::vector<TQZDisposedObjectEntry> DisposedObjects();

  // Exported invokers, and the array's slots (used or empty).
  int32_t ExportedCount();
  int32_t SlotCount();

 private:
  struct Key {
    const void* Object;
    int32_t InterfaceID;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const noexcept;
  };

  // Stores a new invoker (exclusive lock held); raises the limit error after undoing.
  void AddInvoker(const Key& key, TQZRemoteInvoker* invoker);

  const int32_t fMaxIndex;
  TQZSRWLock fLock;
  Ref<TQZDualEmptyListSparseObjectArray> fItems;
  std::unordered_map<Key, TQZRemoteInvoker*, KeyHash> fInvokers;
};

}  // namespace qz
