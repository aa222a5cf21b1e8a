// An index of a list of references that finds the ones that are the same instance as a probe
// in a few hash probes instead of a comparison with every listed one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/base/interfaces.h"

namespace qz {

// Which references of a list are the same instance as a probe: exactly those for which
// SameInterfaceInstance(listed, probe) holds, found through the identities the references are
// indexed under (their complete object, the remote identity of a proxy, the IUnknown entry of
// a reference that is no system object). The listed references must outlive the index.
class TQZInstanceIndex {
 public:
  void Reserve(size_t count);
  // Indexes listed as the list's entry index.
  void Add(IUnknown* listed, int32_t index);
  // The indexes of the listed references that are the same instance as probe, ascending.
  void FindSame(IUnknown* probe, std::vector<int32_t>& found) const;

 private:
  enum class TKeyKind : uint8_t { Object, RemoteIdentity, Unknown };
  struct TKey {
    const void* Object = nullptr;
    TGUID Host;
    TKeyKind Kind = TKeyKind::Object;
    bool operator==(const TKey&) const = default;
  };
  struct TKeyHash {
    size_t operator()(const TKey& key) const noexcept;
  };
  struct TEntry {
    IUnknown* Listed = nullptr;
    int32_t Index = 0;
  };
  void Collect(const TKey& key, IUnknown* probe, std::vector<int32_t>& found) const;

  std::unordered_multimap<TKey, TEntry, TKeyHash> fEntries;
  bool fHasRemote = false;
  bool fHasUnknown = false;
};

}  // namespace qz
