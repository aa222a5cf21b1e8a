// Trained configurations of a loop's internal component, one per iteration: a teaching run
// saves the component after each completed iteration into a slot of its own, and when the run
// completes these replace the stored ones; an ordinary run loads the stored configuration of
// each iteration before it runs, the base configuration when the iteration has none. With
// groups by unique values, slots are found by the group's key, so a later run on new data
// gives each group the configuration trained on the group with the same key.
//
//     store.Begin({saveOwn, teach}, n, keys, internal, warn);   // snapshot of the base
//     if (auto c = store.ConfigurationFor(i, key)) Load(c);      // before iteration i
//     store.Save({saveOwn, teach}, component, i, key);           // after a completed one
//     if (auto base = store.End({saveOwn, teach}, completed)) Load(base);
//
// Threads: in a parallel run workers save into distinct slots and only read the stored ones;
// Begin, End, Clear and the loading calls run outside parallel sections.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/values/variant.h"
#include "data/table/sys_heap.h"
#include "data/table/typed_trees.h"
#include "model/control/loop_groups.h"
#include "model/workflow/object_config_wrapper.h"

namespace qz {

inline constexpr TQZMessage<1> SLoopManyIterationsTraining =
    "Node training started with iterations count %d. Training with many iterations can cause "
    "memory overflow error.";
inline constexpr TQZMessage<2> SLoopStoredIterationOutOfRange =
    "Stored iteration configuration number %d lies outside the %d stored configurations";

// Whether configurations are kept at all (the node's own configuration is saved) and whether
// the run teaches.
struct TQZLoopTrainingMode {
  bool SaveOwnConfiguration = false;
  bool Teach = false;
};

class TQZLoopIterationConfigurations {
 public:
  TQZLoopIterationConfigurations() = default;
  TQZLoopIterationConfigurations(const TQZLoopIterationConfigurations&) = delete;
  TQZLoopIterationConfigurations& operator=(const TQZLoopIterationConfigurations&) = delete;

  bool HasStored() const noexcept { return !fStored.Slots.empty(); }
  int64_t StoredCount() const noexcept { return static_cast<int64_t>(fStored.Slots.size()); }
  // The identifier column types of the stored slots; empty when they are numbered.
  const std::vector<TQZDataType>& StoredIdentifierTypes() const noexcept { return fStored.Types; }
  // Drops the stored configurations and their index.
  void Clear() { fStored = {}; }

  // Start of a run of n iterations (keys: the groups' keys, or nil). warn receives the
  // training warning of very long runs.
  void Begin(TQZLoopTrainingMode mode, int64_t n, const TQZTupleVector* keys,
             IQZConfigPersistEx* internal, const std::function<void(const std::string&)>& warn);
  // The configuration to load before iteration index: the stored one of its slot, else the
  // base snapshot; nil without stored configurations.
  Ref<IQZObjectConfigWrapper> ConfigurationFor(int64_t index, const uint8_t* key);
  // After a completed iteration of a teaching run: component saved into its slot.
  bool Save(TQZLoopTrainingMode mode, IQZConfigPersistEx* component, int64_t index,
            const uint8_t* key);
  // End of a run, also after a failure: the base snapshot to load back into the internal
  // component (nil: none), the new configurations stored when a teaching run completed.
  Ref<IQZObjectConfigWrapper> End(TQZLoopTrainingMode mode, bool completed);

  // Loading the stored form: count slots, keyed by identifiers of the types when given.
  void BeginLoad(int64_t count, std::span<const TQZDataType> identifierTypes);
  // One stored item. An index outside the slots (a damaged file) is skipped with a queued
  // error naming it.
  void AddLoaded(int64_t index, std::span<const Variant> identifiers,
                 Ref<IQZObjectConfigWrapper> configuration);
  // The stored items as they are written: by key order with an index (the configuration may
  // be nil), else each slot that holds a configuration in slot order.
  void ForEachStored(const std::function<void(int64_t index, const TQZTupleMetaData* layout,
                                              const uint8_t* key, IQZObjectConfigWrapper*)>& f);

 private:
  struct TSet {
    std::vector<Ref<IQZObjectConfigWrapper>> Slots;
    std::vector<TQZDataType> Types;
    std::unique_ptr<TQZLinearHeap> Heap;
    std::unique_ptr<TQZTupleAVLTree> Index;
    TSet() = default;
    TSet(TSet&&) noexcept = default;
    // The old index goes before the heap that holds its nodes.
    TSet& operator=(TSet&& o) noexcept;
    void CreateIndex(std::span<const TQZDataType> types);
    int64_t& SlotOf(void* node) const { return *static_cast<int64_t*>(Index->DataOf(node)); }
    // The slot of iteration index or of key; -1 for a key not in the index.
    int64_t FindSlot(int64_t index, const uint8_t* key);
  };

  TSet fStored;
  TSet fNew;
  Ref<IQZObjectConfigWrapper> fBase;
};

}  // namespace qz
