// The links from a derived vendor to the live components made from it (derived nodes, execute
// nodes, loops), so that a change of the base reaches each of them. Links hold weak references:
// a link never keeps its component alive, and the link of a disposed component is gone from
// every answer without the vendor being told.
//
//     links.Add(component, base);
//     for (const Ref<IUnknown>& c : links.Collect()) MarkModified(c);
//
// One lock guards the list; callers act on the collected components after it is released.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "core/base/object.h"

namespace qz {

class TQZDerivedComponentLinks {
 public:
  // Appends a link to component (which must answer IQZReference, as referenced objects do;
  // false otherwise) pointed at base (may be nil).
  bool Add(IUnknown* component, IUnknown* base);
  // Deletes the first link to that very object; nothing when there is none.
  void Remove(IUnknown* component);
  // The live components, in link order (links of disposed components are dropped).
  std::vector<Ref<IUnknown>> Collect();
  // Points every link at base; answers the live components.
  std::vector<Ref<IUnknown>> SetBase(IUnknown* base);
  // The base a component's link points at (nil when gone or not linked).
  Ref<IUnknown> BaseOf(IUnknown* component);
  // Live links.
  size_t Count();

 private:
  struct TLink {
    Ref<IQZReference> Component;
    Ref<IQZReference> Base;
    IUnknown* Identity = nullptr;  // compared only, never called
  };
  // Drops the links whose component is gone, keeping the live ones in held; the lock is held.
  void Prune(std::vector<Ref<IUnknown>>& held);

  std::mutex fLock;
  std::vector<TLink> fLinks;
};

// The base-change step of a derived vendor: every live derived component is marked modified,
// and the answer says whether there was any (only then is a delayed refresh worth scheduling).
bool MarkDerivedComponentsModified(TQZDerivedComponentLinks& links,
                                   const std::function<void(IUnknown* component)>& mark);

}  // namespace qz
