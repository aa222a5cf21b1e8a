#include "remote/interface_registry.h"

#include <algorithm>
#include <utility>

#include "core/errors/exceptions.h"
#include "core/platform/sysutils.h"

namespace qz {

TQZRemoteInterfaceInfo TQZRemoteInterfaceInfo::Of(TQZTypeInfoGetter type) {
  TQZRemoteInterfaceInfo info;
  info.Type = type;
  if (const TQZTypeInfo* t = type ? type() : nullptr) {
    info.Guid = t->Guid;
    info.BaseType = t->Parent;
  }
  return info;
}

struct TQZRemoteRegistry::GuidIndex {
  std::vector<std::pair<TGUID, int32_t>> items;  // sorted by GUID
};
struct TQZRemoteRegistry::TypeIndex {
  std::vector<std::pair<const TQZTypeInfo*, int32_t>> items;  // sorted by address
};
struct TQZRemoteRegistry::DerivedMap {
  std::vector<std::vector<int32_t>> children;  // by parent id, children in id order
};
struct TQZRemoteRegistry::ClassIndex {
  std::vector<std::pair<const TClassInfo*, int32_t>> sending;  // sorted by address
  std::vector<std::pair<const TClassInfo*, int32_t>> receiving;
};

namespace {

[[noreturn]] void RaiseUnknownInterfaceId(int32_t id) {
  CreateErrorFmt("Unknown interface identifier: %d", {id})->Raise();
}

[[noreturn]] void RaiseInterfaceNotRegistered(const TQZTypeInfo* type) {
  CreateErrorFmt("%s interface not registered", {type ? type->Name : std::string_view{}})->Raise();
}

template <class Index, class Build>
std::shared_ptr<const Index> LoadOrBuild(std::atomic<std::shared_ptr<const Index>>& slot,
                                         Build&& build) {
  std::shared_ptr<const Index> cur = slot.load(std::memory_order_acquire);
  if (cur) return cur;
  std::shared_ptr<const Index> built = build();
  // The copy that loses the race is dropped; both are equal.
  if (slot.compare_exchange_strong(cur, built, std::memory_order_acq_rel)) return built;
  return cur;
}

template <class Key>
int32_t SearchIndex(const std::vector<std::pair<Key, int32_t>>& items, const Key& key) {
  auto it = std::lower_bound(items.begin(), items.end(), key,
                             [](const auto& e, const Key& k) { return e.first < k; });
  return it != items.end() && it->first == key ? it->second : -1;
}

template <class T>
void GrowFor(std::vector<T>& v, int32_t id) {
  if (static_cast<size_t>(id) >= v.size()) v.resize(2 * static_cast<size_t>(id) + 2);
}

}  // namespace

TQZRemoteRegistry::TQZRemoteRegistry() = default;
TQZRemoteRegistry::~TQZRemoteRegistry() = default;

void TQZRemoteRegistry::DropIndexes() noexcept {
  fGuidIndex.store(nullptr, std::memory_order_release);
  fTypeIndex.store(nullptr, std::memory_order_release);
  fDerivedMap.store(nullptr, std::memory_order_release);
}

void TQZRemoteRegistry::RegisterRemoteInterface(const TQZRemoteInterfaceInfo& info, int32_t id) {
  if (id < 0) RaiseUnknownInterfaceId(id);
  std::lock_guard guard(fRegisterLock);
  GrowFor(fInfos, id);
  if (fInfos[id]) fReplaced.push_back(std::move(fInfos[id]));
  fInfos[id] = std::make_unique<TQZRemoteInterfaceInfo>(info);
  DropIndexes();
}

const TQZRemoteInterfaceInfo* TQZRemoteRegistry::FindRemoteInterface(int32_t id) const noexcept {
  if (id < 0 || static_cast<size_t>(id) >= fInfos.size()) return nullptr;
  return fInfos[id].get();
}

const TQZRemoteInterfaceInfo& TQZRemoteRegistry::GetRemoteInterface(int32_t id) const {
  const TQZRemoteInterfaceInfo* info = FindRemoteInterface(id);
  if (!info) RaiseUnknownInterfaceId(id);
  return *info;
}

std::shared_ptr<const TQZRemoteRegistry::GuidIndex> TQZRemoteRegistry::GetGuidIndex() const {
  return LoadOrBuild(fGuidIndex, [this] {
    auto index = std::make_shared<GuidIndex>();
    for (size_t id = 0; id < fInfos.size(); ++id)
      if (fInfos[id] && !fInfos[id]->Generic)
        index->items.emplace_back(fInfos[id]->Guid, static_cast<int32_t>(id));
    std::stable_sort(index->items.begin(), index->items.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return std::shared_ptr<const GuidIndex>(std::move(index));
  });
}

std::shared_ptr<const TQZRemoteRegistry::TypeIndex> TQZRemoteRegistry::GetTypeIndex() const {
  return LoadOrBuild(fTypeIndex, [this] {
    auto index = std::make_shared<TypeIndex>();
    for (size_t id = 0; id < fInfos.size(); ++id)
      if (fInfos[id] && fInfos[id]->Type)
        index->items.emplace_back(fInfos[id]->Type(), static_cast<int32_t>(id));
    std::stable_sort(index->items.begin(), index->items.end(), [](const auto& a, const auto& b) {
      return std::less<const TQZTypeInfo*>()(a.first, b.first);
    });
    return std::shared_ptr<const TypeIndex>(std::move(index));
  });
}

int32_t TQZRemoteRegistry::FindRemoteInterfaceID(const TGUID& guid) const {
  return SearchIndex(GetGuidIndex()->items, guid);
}

int32_t TQZRemoteRegistry::GetRemoteInterfaceID(const TGUID& guid) const {
  const int32_t id = FindRemoteInterfaceID(guid);
  if (id < 0)
    CreateErrorFmt("Interface with %s identifier not registered", {GuidToString(guid)})->Raise();
  return id;
}

int32_t TQZRemoteRegistry::FindRemoteInterfaceID(const TQZTypeInfo* type) const {
  if (!type) return -1;
  const auto index = GetTypeIndex();
  auto it = std::lower_bound(index->items.begin(), index->items.end(), type,
                             [](const auto& e, const TQZTypeInfo* k) {
                               return std::less<const TQZTypeInfo*>()(e.first, k);
                             });
  return it != index->items.end() && it->first == type ? it->second : -1;
}

int32_t TQZRemoteRegistry::GetRemoteInterfaceID(const TQZTypeInfo* type) const {
  const int32_t id = FindRemoteInterfaceID(type);
  if (id < 0) RaiseInterfaceNotRegistered(type);
  return id;
}

std::shared_ptr<const TQZRemoteRegistry::DerivedMap> TQZRemoteRegistry::GetDerivedMap() const {
  return LoadOrBuild(fDerivedMap, [this] {
    auto map = std::make_shared<DerivedMap>();
    map->children.resize(fInfos.size());
    for (size_t id = 0; id < fInfos.size(); ++id) {
      const TQZRemoteInterfaceInfo* info = fInfos[id].get();
      if (!info || !info->BaseType) continue;
      const TQZTypeInfo* parent = info->BaseType();
      const int32_t parentId = FindRemoteInterfaceID(parent);
      if (parentId < 0) RaiseInterfaceNotRegistered(parent);
      map->children[parentId].push_back(static_cast<int32_t>(id));
    }
    return std::shared_ptr<const DerivedMap>(std::move(map));
  });
}

std::vector<int32_t> TQZRemoteRegistry::GetDerivedInterfaces(int32_t id, bool recursive) const {
  std::vector<int32_t> result;
  const auto map = GetDerivedMap();
  if (id < 0 || static_cast<size_t>(id) >= map->children.size()) return result;
  // Depth first; a parent cycle cannot occur (every parent is registered under a
  // description of its own type), but a visited guard keeps the walk finite anyway.
  std::vector<bool> visited(map->children.size(), false);
  visited[id] = true;
  auto walk = [&](auto&& self, int32_t parent) -> void {
    for (int32_t child : map->children[parent]) {
      if (visited[child]) continue;
      visited[child] = true;
      result.push_back(child);
      if (recursive) self(self, child);
    }
  };
  walk(walk, id);
  return result;
}

namespace {
template <class C>
void RegisterGlueClass(std::vector<C>& table, C cls) {
  if (!cls) return;
  if (cls->InterfaceID < 0) RaiseUnknownInterfaceId(cls->InterfaceID);
  GrowFor(table, cls->InterfaceID);
  table[cls->InterfaceID] = cls;
}
template <class C>
C FindGlueClass(const std::vector<C>& table, int32_t id) noexcept {
  if (id < 0 || static_cast<size_t>(id) >= table.size()) return nullptr;
  return table[id];
}
}  // namespace

void TQZRemoteRegistry::RegisterProxyMetaClass(TQZProxyMetaClass cls) {
  std::lock_guard guard(fRegisterLock);
  RegisterGlueClass(fProxyClasses, cls);
}

TQZProxyMetaClass TQZRemoteRegistry::FindProxyMetaClass(int32_t id) const noexcept {
  return FindGlueClass(fProxyClasses, id);
}

TQZProxyMetaClass TQZRemoteRegistry::GetProxyMetaClass(int32_t id) const {
  TQZProxyMetaClass cls = FindProxyMetaClass(id);
  if (!cls) RaiseUnknownInterfaceId(id);
  return cls;
}

void TQZRemoteRegistry::RegisterInvokerClass(TQZInvokerClass cls) {
  std::lock_guard guard(fRegisterLock);
  RegisterGlueClass(fInvokerClasses, cls);
}

TQZInvokerClass TQZRemoteRegistry::FindInvokerClass(int32_t id) const noexcept {
  return FindGlueClass(fInvokerClasses, id);
}

TQZInvokerClass TQZRemoteRegistry::GetInvokerClass(int32_t id) const {
  TQZInvokerClass cls = FindInvokerClass(id);
  if (!cls) RaiseUnknownInterfaceId(id);
  return cls;
}

void TQZRemoteRegistry::RegisterAllowedMethodWhenLocked(int32_t methodId) {
  std::lock_guard guard(fRegisterLock);
  fAllowedWhenLocked.push_back(methodId);
}

bool TQZRemoteRegistry::IsAllowedMethodWhenLocked(int32_t methodId) const noexcept {
  return std::find(fAllowedWhenLocked.begin(), fAllowedWhenLocked.end(), methodId) !=
         fAllowedWhenLocked.end();
}

void TQZRemoteRegistry::RegisterSkippedMethodWhenLocked(int32_t methodId) {
  std::lock_guard guard(fRegisterLock);
  fSkippedWhenLocked.push_back(methodId);
}

bool TQZRemoteRegistry::IsSkippedMethodWhenLocked(int32_t methodId) const noexcept {
  return std::find(fSkippedWhenLocked.begin(), fSkippedWhenLocked.end(), methodId) !=
         fSkippedWhenLocked.end();
}

void TQZRemoteRegistry::RegisterExceptionClass(TExceptClass sending, int32_t id,
                                               TExceptClass receiving) {
  if (id < 0) return;
  std::lock_guard guard(fRegisterLock);
  GrowFor(fSendingClasses, id);
  GrowFor(fReceivingClasses, id);
  fSendingClasses[id] = sending;
  fReceivingClasses[id] = receiving ? receiving : sending;
  fClassIndex.store(nullptr, std::memory_order_release);
}

std::shared_ptr<const TQZRemoteRegistry::ClassIndex> TQZRemoteRegistry::GetClassIndex() const {
  return LoadOrBuild(fClassIndex, [this] {
    auto index = std::make_shared<ClassIndex>();
    for (size_t id = 0; id < fSendingClasses.size(); ++id) {
      if (const TClassInfo* c = fSendingClasses[id].Info())
        index->sending.emplace_back(c, static_cast<int32_t>(id));
      if (const TClassInfo* c = fReceivingClasses[id].Info())
        index->receiving.emplace_back(c, static_cast<int32_t>(id));
    }
    auto byClass = [](const auto& a, const auto& b) {
      return std::less<const TClassInfo*>()(a.first, b.first);
    };
    // Stable: a class registered under several ids answers its lowest.
    std::stable_sort(index->sending.begin(), index->sending.end(), byClass);
    std::stable_sort(index->receiving.begin(), index->receiving.end(), byClass);
    return std::shared_ptr<const ClassIndex>(std::move(index));
  });
}

int32_t TQZRemoteRegistry::GetExceptionID(const TClassInfo* cls) const {
  if (!cls) return -1;
  const auto index = GetClassIndex();
  auto search = [cls](const std::vector<std::pair<const TClassInfo*, int32_t>>& items) {
    auto it = std::lower_bound(items.begin(), items.end(), cls, [](const auto& e, auto k) {
      return std::less<const TClassInfo*>()(e.first, k);
    });
    return it != items.end() && it->first == cls ? it->second : -1;
  };
  const int32_t id = search(index->sending);
  return id >= 0 ? id : search(index->receiving);
}

TExceptClass TQZRemoteRegistry::GetExtendedExceptionClass(int32_t id) const {
  if (id >= 0 && static_cast<size_t>(id) < fReceivingClasses.size() && fReceivingClasses[id])
    return fReceivingClasses[id];
  return detail::MakeExceptClass<Exception>();
}

TQZRemoteRegistry& RemoteRegistry() noexcept {
  static TQZRemoteRegistry registry;
  return registry;
}

}  // namespace qz
