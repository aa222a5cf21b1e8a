#include "core/base/instance_index.h"

#include <algorithm>
#include <cstring>

#include "core/base/reference.h"

namespace qz {

namespace {
const void* CompleteObject(const IUnknown* intf) noexcept {
  return dynamic_cast<const void*>(intf);
}
}  // namespace

size_t TQZInstanceIndex::TKeyHash::operator()(const TKey& key) const noexcept {
  uint64_t h0, h1;
  std::memcpy(&h0, &key.Host, 8);
  std::memcpy(&h1, reinterpret_cast<const char*>(&key.Host) + 8, 8);
  uint64_t h =
      static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key.Object)) * 0x9E3779B97F4A7C15ull;
  h ^= h0 + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
  h ^= h1 + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  h ^= static_cast<uint64_t>(key.Kind) + (h << 6) + (h >> 2);
  return static_cast<size_t>(h ^ (h >> 29));
}

void TQZInstanceIndex::Reserve(size_t count) { fEntries.reserve(count); }

// A listed reference is indexed under every identity through which SameInterfaceInstance can
// take it for a probe: its complete object (the same pointer, or another entry of the same
// object), the remote identity of a proxy behind it, and, for a reference that is no system
// object, its IUnknown entry (which is all such a reference is compared by).
void TQZInstanceIndex::Add(IUnknown* listed, int32_t index) {
  const TEntry entry{listed, index};
  fEntries.emplace(TKey{CompleteObject(listed), {}, TKeyKind::Object}, entry);
  if (!listed) return;
  if (auto* obj = dynamic_cast<TQZObject*>(listed)) {
    TQZInstanceIdentity id;
    if (IsRemoteProxy(obj) && GetObjectIdentity(obj, id)) {
      fEntries.emplace(TKey{id.Object, id.Host, TKeyKind::RemoteIdentity}, entry);
      fHasRemote = true;
    }
    return;
  }
  Ref<IUnknown> unknown;
  if (listed->QueryInterface(IUnknown::IID, unknown.put_void()) != S_OK) unknown.reset();
  fEntries.emplace(TKey{unknown.get(), {}, TKeyKind::Unknown}, entry);
  fHasUnknown = true;
}

void TQZInstanceIndex::Collect(const TKey& key, IUnknown* probe,
                               std::vector<int32_t>& found) const {
  auto [first, last] = fEntries.equal_range(key);
  for (auto it = first; it != last; ++it)
    if (SameInterfaceInstance(it->second.Listed, probe)) found.push_back(it->second.Index);
}

void TQZInstanceIndex::FindSame(IUnknown* probe, std::vector<int32_t>& found) const {
  found.clear();
  Collect(TKey{CompleteObject(probe), {}, TKeyKind::Object}, probe, found);
  TQZObject* obj = nullptr;
  if (probe && TryGetInterfaceObject(probe, obj, true)) {
    Collect(TKey{dynamic_cast<const void*>(obj), {}, TKeyKind::Object}, probe, found);
    // A proxy and the object it stands for, or two proxies of one object, are one instance.
    const bool remote = IsRemoteProxy(obj);
    TQZInstanceIdentity id;
    if ((remote || fHasRemote) && GetObjectIdentity(obj, id)) {
      if (fHasRemote) Collect(TKey{id.Object, id.Host, TKeyKind::RemoteIdentity}, probe, found);
      if (remote && id.Host == LocalHostIdentity())
        Collect(TKey{id.Object, {}, TKeyKind::Object}, probe, found);
    }
  }
  if (fHasUnknown && probe) {
    Ref<IUnknown> unknown;
    if (probe->QueryInterface(IUnknown::IID, unknown.put_void()) != S_OK) unknown.reset();
    Collect(TKey{unknown.get(), {}, TKeyKind::Unknown}, probe, found);
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
}

}  // namespace qz
