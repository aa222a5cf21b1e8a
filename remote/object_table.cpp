#include "remote/object_table.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "core/errors/except_utils.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZDualEmptyListSparseObjectArray

TQZDualEmptyListSparseObjectArray::TQZDualEmptyListSparseObjectArray(int32_t threshold)
    : fThreshold(std::max(threshold, 1)), fCollecting(static_cast<size_t>(fThreshold)) {}

void TQZDualEmptyListSparseObjectArray::CheckIndex(int32_t index) {
  if (index < 0 || index >= get_Count())
    CreateIndexError(this, "Items", index, 0, get_Count() - 1)->Raise();
}

TQZObject* TQZDualEmptyListSparseObjectArray::TryGetItem(int32_t Index) {
  CheckIndex(Index);
  return fItems[static_cast<size_t>(Index)];
}

TQZObject* TQZDualEmptyListSparseObjectArray::get_Item(int32_t Index) {
  CheckIndex(Index);
  TQZObject* item = fItems[static_cast<size_t>(Index)];
  if (!item) CreateErrorFmt(SItemNotExists, {Index})->Raise();
  return item;
}

uint8_t TQZDualEmptyListSparseObjectArray::ItemCheck(int32_t index) const noexcept {
  if (index < 0 || index >= static_cast<int32_t>(fItems.size()) || !fItems[index]) return 0;
  return fGenerations[static_cast<size_t>(index)];
}

void TQZDualEmptyListSparseObjectArray::SwapWhenDue() {
  if (fConsumedPos < fConsumedLen || fCollectingLen < fThreshold) return;
  std::swap(fConsumed, fCollecting);
  fConsumedLen = fCollectingLen;
  fConsumedPos = 0;
  fCollecting.resize(static_cast<size_t>(fThreshold));
  fCollectingLen = 0;
}

int32_t TQZDualEmptyListSparseObjectArray::Add(TQZObject* Item) {
  if (!Item) CreateSenderParamNotInitializedError(this, "Item", "Add")->Raise();
  int32_t index;
  if (fConsumedPos < fConsumedLen) {
    index = fConsumed[static_cast<size_t>(fConsumedPos++)];
    SwapWhenDue();
  } else {
    if (fItems.size() >= static_cast<size_t>(INT32_MAX))
      CreateIndexError(this, "Items", INT32_MAX, 0, INT32_MAX - 1)->Raise();
    index = static_cast<int32_t>(fItems.size());
    fItems.push_back(nullptr);
    if (fGenerations.size() < fItems.size()) fGenerations.push_back(0);
  }
  uint8_t& generation = fGenerations[static_cast<size_t>(index)];
  generation = NextObjectIdCheck(generation);
  fItems[static_cast<size_t>(index)] = Item;
  return index;
}

void TQZDualEmptyListSparseObjectArray::Delete(int32_t Index) {
  CheckIndex(Index);
  TQZObject*& item = fItems[static_cast<size_t>(Index)];
  if (!item) CreateErrorFmt(SItemNotExists, {Index})->Raise();
  if (fCollectingLen == static_cast<int32_t>(fCollecting.size()))
    fCollecting.resize(fCollecting.size() * 2);
  item = nullptr;
  fCollecting[static_cast<size_t>(fCollectingLen++)] = Index;
  SwapWhenDue();
}

void TQZDualEmptyListSparseObjectArray::Clear() {
  fItems.clear();
  fConsumed.clear();
  fConsumedLen = 0;
  fConsumedPos = 0;
  fCollecting.assign(static_cast<size_t>(fThreshold), 0);
  fCollectingLen = 0;
}

// ---------------------------------------------------------------------------------------
// TQZRemoteObjectTable

size_t TQZRemoteObjectTable::KeyHash::operator()(const Key& k) const noexcept {
  const size_t h = std::hash<const void*>{}(k.Object);
  return h ^ (static_cast<size_t>(static_cast<uint32_t>(k.InterfaceID)) * 0x9E3779B97F4A7C15ull);
}

TQZRemoteObjectTable::TQZRemoteObjectTable(int32_t threshold, int32_t maxIndex)
    : fMaxIndex(std::clamp(maxIndex, 0, ObjectIndexLimit)),
      fItems(Make<TQZDualEmptyListSparseObjectArray>(threshold)) {}

TQZRemoteObjectTable::~TQZRemoteObjectTable() { ClearAll(); }

void TQZRemoteObjectTable::AddInvoker(const Key& key, TQZRemoteInvoker* invoker) {
  const int32_t index = fItems->Add(invoker);
  const int32_t id = index > fMaxIndex ? -1 : EncodeObjectId(index, fItems->ItemCheck(index));
  if (id < 0) {
    fItems->Delete(index);
    CreateErrorFmt(SIdentifiersLimit, {fMaxIndex})->Raise();
  }
  try {
    fInvokers.emplace(key, invoker);
  } catch (...) {
    fItems->Delete(index);
    throw;
  }
  invoker->SetObjectID(id);
}

int32_t TQZRemoteObjectTable::Export(IUnknown* target, int32_t interfaceId,
                                     const TQZInvokerFactory& create) {
  if (!target) CreateParamNotInitializedError("Target", "TQZRemoteObjectTable.Export")->Raise();
  const Key key{dynamic_cast<const void*>(target), interfaceId};
  {
    std::shared_lock lock(fLock);
    if (auto it = fInvokers.find(key); it != fInvokers.end()) {
      it->second->IncrementRemoteRefCount();
      return it->second->ObjectID();
    }
  }
  // Not exported yet: the invoker is made outside the lock (making it may run any code), then
  // stored unless another thread stored one for the same pair meanwhile.
  TQZRemoteInvoker* created = create(Ref<IUnknown>(target));
  if (!created)
    CreateFuncNotInitializedError("TQZRemoteObjectTable.Export invoker factory")->Raise();
  TQZRemoteInvoker* unused = created;
  int32_t id;
  try {
    std::unique_lock lock(fLock);
    TQZRemoteInvoker* invoker;
    if (auto it = fInvokers.find(key); it != fInvokers.end()) {
      invoker = it->second;
    } else {
      AddInvoker(key, created);
      invoker = created;
      unused = nullptr;
    }
    invoker->IncrementRemoteRefCount();
    id = invoker->ObjectID();
  } catch (...) {
    created->Free();
    throw;
  }
  if (unused) unused->Free();
  return id;
}

Ref<TQZRemoteInvoker> TQZRemoteObjectTable::Find(int32_t objectId, bool tolerant) {
  const TQZDecodedObjectId parts = DecodeObjectId(objectId);
  std::shared_lock lock(fLock);
  TQZObject* item = tolerant ? fItems->TryGetItem(parts.Index) : fItems->get_Item(parts.Index);
  if (parts.Checked && parts.Check != fItems->ItemCheck(parts.Index))
    CreateErrorFmt(SInvalidObjectId, {objectId})->Raise();
  if (!item) return nullptr;
  auto* invoker = dynamic_cast<TQZRemoteInvoker*>(item);
  if (!invoker) CreateErrorFmt(SInvalidObjectId, {objectId})->Raise();
  return Ref<TQZRemoteInvoker>(invoker);
}

int32_t TQZRemoteObjectTable::ReleaseInvoker(TQZRemoteInvoker* invoker, int32_t count) {
  if (!invoker) return 0;
  {
    std::unique_lock lock(fLock);
    const int32_t id = invoker->ObjectID();
    if (id < 0) return 0;  // already released: its slot may hold another invoker now
    // Releases are serialised by the exclusive lock; exports only add meanwhile.
    const int32_t held = invoker->RemoteRefCount();
    if (count < 0 || count > held) CreateErrorFmt(SInvalidReleaseCount, {count, held})->Raise();
    const int32_t left = invoker->SubtractRemoteRefCount(count);
    if (left != 0) return left;
    auto it = fInvokers.find(
        Key{dynamic_cast<const void*>(invoker->Target()), invoker->RemoteInterfaceID()});
    if (it == fInvokers.end() || it->second != invoker)  // a factory that changed the target
      it = std::find_if(fInvokers.begin(), fInvokers.end(),
                        [invoker](const auto& entry) { return entry.second == invoker; });
    if (it != fInvokers.end()) fInvokers.erase(it);
    fItems->Delete(DecodeObjectId(id).Index);
    invoker->SetObjectID(-1);
  }
  // Freed outside the lock: dropping the target may run code that exports or releases.
  invoker->Free();
  return 0;
}

void TQZRemoteObjectTable::ClearAll() {
  struct Entry {
    TQZRemoteInvoker* Invoker;
    int32_t Priority;
    int32_t Index;
  };
  std::vector<Entry> entries;
  {
    std::unique_lock lock(fLock);
    entries.reserve(fInvokers.size());
    for (const auto& [key, invoker] : fInvokers) {
      for (int32_t c = invoker->RemoteRefCount(); c > 0; c = invoker->RemoteRefCount())
        invoker->SubtractRemoteRefCount(c);
      entries.push_back(
          {invoker, invoker->ReleasePriority(), DecodeObjectId(invoker->ObjectID()).Index});
      invoker->SetObjectID(-1);
    }
    fInvokers.clear();
    fItems->Clear();
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.Priority != b.Priority ? a.Priority > b.Priority : a.Index < b.Index;
  });
  for (const Entry& e : entries) e.Invoker->Free();
}

std::vector<TQZDisposedObjectEntry> TQZRemoteObjectTable::DisposedObjects() {
  std::vector<TQZDisposedObjectEntry> result;
  std::shared_lock lock(fLock);
  const int32_t count = fItems->get_Count();
  for (int32_t i = 0; i < count; ++i) {
    auto* invoker = dynamic_cast<TQZRemoteInvoker*>(fItems->TryGetItem(i));
    if (invoker && IsDisposed(invoker->Target()))
      result.push_back({invoker->ObjectID(), invoker->RemoteInterfaceID()});
  }
  return result;
}

int32_t TQZRemoteObjectTable::ExportedCount() {
  std::shared_lock lock(fLock);
  return static_cast<int32_t>(fInvokers.size());
}

int32_t TQZRemoteObjectTable::SlotCount() {
  std::shared_lock lock(fLock);
  return fItems->get_Count();
}

}  // namespace qz
