/*
 * Answers interface queries on behalf of a list of members, and frees the objects tied to a
 * reference-counted holder. A query tries the container's own interfaces, then the filled slots in
 * order under the shared lock. Changes to the list take the same lock exclusively.
 */
#include "config/containers.h"

#include <mutex>

namespace qz {

HRESULT TQZInterfacesContainer::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  const HRESULT own = TQZImplements::DoQueryInterface(iid, obj);
  if (own == S_OK || !obj) return own;
  std::shared_lock lock(fLock);
  for (const Ref<IUnknown>& m : fMembers) {
    if (!m) continue;
    void* found = nullptr;
    if (QueryMember(m.get(), iid, &found) == S_OK) {
      *obj = found;
      return S_OK;
    }
  }
  *obj = nullptr;
  return own;
}

HRESULT TQZInterfacesContainer::QueryMember(IUnknown* member, const TGUID& iid,
                                            void** obj) noexcept {
  return member->QueryInterface(iid, obj);
}

bool TQZInterfacesContainer::Add(IUnknown* intf) {
  std::unique_lock lock(fLock);
  fMembers.emplace_back(intf);
  return true;
}

bool TQZInterfacesContainer::Delete(IUnknown* intf) {
  Ref<IUnknown> released;  // released after the lock is left
  {
    std::unique_lock lock(fLock);
    for (Ref<IUnknown>& m : fMembers) {
      if (m && m.get() == intf) {
        // The move leaves a null slot behind, so later slots keep their index, and one call
        // removes only the first match.
        released = std::move(m);
        break;
      }
    }
  }
  return released != nullptr;
}

int32_t TQZInterfacesContainer::SlotCount() const {
  std::shared_lock lock(fLock);
  return static_cast<int32_t>(fMembers.size());
}

void TQZInterfacesContainer::DoDispose() {
  std::vector<Ref<IUnknown>> members;
  {
    std::unique_lock lock(fLock);
    // The swap empties the list under the lock; the releases come after it, as a release may run a
    // member's destructor.
    members.swap(fMembers);
  }
  members.clear();
  TQZImplements::DoDispose();
}

TQZInterfacedObjectContainer::~TQZInterfacedObjectContainer() {
  for (TQZObject* obj : fObjects)
    if (obj) obj->Free();
}

}  // namespace qz
