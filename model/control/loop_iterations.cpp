/*
 * Two sets of configurations take part: Begin sizes a new set and Save fills it, while
 * ConfigurationFor reads the stored set, which End replaces by moving the new one over it. A set
 * is a vector of slots plus, for keyed loops, a tree from group key to slot number. Reading and
 * saving both resolve their slot through FindSlot. BeginLoad and AddLoaded build the stored set
 * directly, and ForEachStored walks it.
 */
#include "model/control/loop_iterations.h"

#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "model/control/loop_settings.h"

namespace qz {

TQZLoopIterationConfigurations::TSet& TQZLoopIterationConfigurations::TSet::operator=(
    TSet&& o) noexcept {
  // Without this check a self-assignment would destroy its own index in the next step.
  if (this == &o) return *this;
  Index.reset();
  Heap = std::move(o.Heap);
  Index = std::move(o.Index);
  Slots = std::move(o.Slots);
  Types = std::move(o.Types);
  return *this;
}

void TQZLoopIterationConfigurations::TSet::CreateIndex(std::span<const TQZDataType> types) {
  Index.reset();
  Types.assign(types.begin(), types.end());
  Heap = std::make_unique<TQZLinearHeap>();
  Index = std::make_unique<TQZTupleAVLTree>(types, nullptr, Heap.get());
  // Each node carries one int64_t, the slot number that SlotOf reads and writes.
  Index->SetDataSize(sizeof(int64_t));
}

int64_t TQZLoopIterationConfigurations::TSet::FindSlot(int64_t index, const uint8_t* key) {
  // A missing key or index means lookup by position, and the number comes back without a range
  // check, so callers test it against their slot count.
  if (!key || !Index) return index;
  void* node = Index->Find(&key);
  return node ? SlotOf(node) : -1;
}

void TQZLoopIterationConfigurations::Begin(TQZLoopTrainingMode mode, int64_t n,
                                           const TQZTupleVector* keys, IQZConfigPersistEx* internal,
                                           const std::function<void(const std::string&)>& warn) {
  if (!mode.SaveOwnConfiguration) return;
  if (mode.Teach) {
    if (n >= LoopCriticalIterationCount && warn) warn(Format(SLoopManyIterationsTraining, {n}));
    fNew = {};
    fNew.Slots.resize(static_cast<size_t>(n));
    if (keys) {
      std::vector<TQZDataType> types;
      keys->Layout().GetDataTypes(types);
      fNew.CreateIndex(types);
      for (int64_t j = 0; j < keys->Count(); ++j) {
        bool existed = false;
        // Slot j belongs to the j-th key; a repeated key would find its node again and keep the
        // last j.
        fNew.SlotOf(fNew.Index->FindOrAddTuple(keys->Get(j), existed)) = j;
      }
    }
  }
  // The snapshot is taken only when the run teaches or has stored configurations to load.
  if ((mode.Teach || HasStored()) && internal) {
    fBase = Make<TQZObjectConfigWrapper>();
    fBase->SaveObject(internal);
  }
}

Ref<IQZObjectConfigWrapper> TQZLoopIterationConfigurations::ConfigurationFor(int64_t index,
                                                                             const uint8_t* key) {
  if (!HasStored()) return nullptr;
  const int64_t slot = fStored.FindSlot(index, key);
  // An unknown key (-1), an index past the last slot and an empty slot all fall through to the
  // base: with 3 slots, index 5 gets it.
  if (slot >= 0 && slot < StoredCount() && fStored.Slots[static_cast<size_t>(slot)]) {
    return fStored.Slots[static_cast<size_t>(slot)];
  }
  return fBase;
}

bool TQZLoopIterationConfigurations::Save(TQZLoopTrainingMode mode, IQZConfigPersistEx* component,
                                          int64_t index, const uint8_t* key) {
  if (!mode.SaveOwnConfiguration || !mode.Teach || !component) return false;
  const int64_t slot = fNew.FindSlot(index, key);
  if (slot < 0 || slot >= static_cast<int64_t>(fNew.Slots.size())) return false;
  Ref<TQZObjectConfigWrapper> saved = Make<TQZObjectConfigWrapper>();
  saved->SaveObject(component);
  // Begin already gave the vector its full size, so this replaces one element and moves no others.
  fNew.Slots[static_cast<size_t>(slot)] = saved;
  return true;
}

Ref<IQZObjectConfigWrapper> TQZLoopIterationConfigurations::End(TQZLoopTrainingMode mode,
                                                                bool completed) {
  if (!mode.SaveOwnConfiguration) return nullptr;
  Ref<IQZObjectConfigWrapper> base = std::move(fBase);
  fBase = nullptr;
  if (mode.Teach) {
    // An incomplete run leaves fStored as it was, and the reset below drops its partial set.
    if (completed) fStored = std::move(fNew);
    fNew = {};
  }
  return base;
}

void TQZLoopIterationConfigurations::BeginLoad(int64_t count,
                                               std::span<const TQZDataType> identifierTypes) {
  fStored = {};
  // A negative count gives no slots; cast directly to size_t it would become a huge size.
  fStored.Slots.resize(static_cast<size_t>(count > 0 ? count : 0));
  if (!identifierTypes.empty()) fStored.CreateIndex(identifierTypes);
}

void TQZLoopIterationConfigurations::AddLoaded(int64_t index, std::span<const Variant> identifiers,
                                               Ref<IQZObjectConfigWrapper> configuration) {
  if (index < 0 || index >= StoredCount()) {
    QueueOrRaise(*CreateErrorFmt(SLoopStoredIterationOutOfRange, {index, StoredCount()}), false);
    return;
  }
  fStored.Slots[static_cast<size_t>(index)] = std::move(configuration);
  if (fStored.Index) {
    // The identifiers are packed into a tuple of the index's own layout, so they can be searched
    // and added like group keys.
    TQZTuple key(fStored.Index->MetaData());
    fStored.Index->MetaData()->SetVariants(key.Data, identifiers);
    bool existed = false;
    fStored.SlotOf(fStored.Index->FindOrAddTuple(key, existed)) = index;
  }
}

void TQZLoopIterationConfigurations::ForEachStored(
    const std::function<void(int64_t, const TQZTupleMetaData*, const uint8_t*,
                             IQZObjectConfigWrapper*)>& f) {
  if (fStored.Index) {
    TQZAVLTreeIterator it;
    for (void* node = fStored.Index->First(it); node; node = fStored.Index->Next(it)) {
      const int64_t slot = fStored.SlotOf(node);
      // A node is reported even when its slot is empty or out of range, then with a null
      // configuration.
      IQZObjectConfigWrapper* c = slot >= 0 && slot < StoredCount()
                                      ? fStored.Slots[static_cast<size_t>(slot)].get()
                                      : nullptr;
      f(slot, fStored.Index->MetaData(), fStored.Index->TupleOf(node), c);
    }
    return;
  }
  for (int64_t i = 0; i < StoredCount(); ++i) {
    if (IQZObjectConfigWrapper* c = fStored.Slots[static_cast<size_t>(i)].get()) {
      f(i, nullptr, nullptr, c);
    }
  }
}

}  // namespace qz
