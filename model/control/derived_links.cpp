#include "model/control/derived_links.h"

#include <algorithm>

namespace qz {

namespace {
Ref<IQZReference> WeakOf(IUnknown* object) {
  return object ? Ref<IUnknown>(object).As<IQZReference>() : nullptr;
}
// The object's identity as an interface pointer (its IUnknown entry).
IUnknown* IdentityOf(IUnknown* object) {
  Ref<IUnknown> unknown = object ? Ref<IUnknown>(object).As<IUnknown>() : nullptr;
  return unknown.get();
}
}  // namespace

// Every target taken under the lock goes into `held`, declared before the lock in each method,
// so that the last reference to a component is never dropped while the lock is held (its
// destruction may come back here to remove its link).
namespace {
IUnknown* Live(const Ref<IQZReference>& reference, std::vector<Ref<IUnknown>>& held) {
  if (!reference) return nullptr;
  Ref<IUnknown> target = reference->get_Target();
  if (!target) return nullptr;
  held.push_back(std::move(target));
  return held.back().get();
}
}  // namespace

bool TQZDerivedComponentLinks::Add(IUnknown* component, IUnknown* base) {
  Ref<IQZReference> weak = WeakOf(component);
  if (!weak) return false;
  TLink link{weak, WeakOf(base), IdentityOf(component)};
  std::vector<Ref<IUnknown>> held;
  std::lock_guard guard(fLock);
  Prune(held);
  fLinks.push_back(std::move(link));
  return true;
}

void TQZDerivedComponentLinks::Remove(IUnknown* component) {
  IUnknown* identity = IdentityOf(component);
  std::vector<Ref<IUnknown>> held;
  std::lock_guard guard(fLock);
  auto it = std::find_if(fLinks.begin(), fLinks.end(), [&](const TLink& l) {
    return l.Identity == identity && Live(l.Component, held);
  });
  if (it != fLinks.end()) fLinks.erase(it);
}

void TQZDerivedComponentLinks::Prune(std::vector<Ref<IUnknown>>& held) {
  std::erase_if(fLinks, [&](const TLink& l) { return !Live(l.Component, held); });
}

std::vector<Ref<IUnknown>> TQZDerivedComponentLinks::Collect() {
  std::vector<Ref<IUnknown>> live;
  std::lock_guard guard(fLock);
  Prune(live);  // what stays is exactly the live components, in link order
  return live;
}

std::vector<Ref<IUnknown>> TQZDerivedComponentLinks::SetBase(IUnknown* base) {
  Ref<IQZReference> weak = WeakOf(base);
  std::vector<Ref<IUnknown>> live;
  std::lock_guard guard(fLock);
  Prune(live);
  for (TLink& l : fLinks) l.Base = weak;
  return live;
}

Ref<IUnknown> TQZDerivedComponentLinks::BaseOf(IUnknown* component) {
  IUnknown* identity = IdentityOf(component);
  std::vector<Ref<IUnknown>> held;
  Ref<IUnknown> result;
  {
    std::lock_guard guard(fLock);
    for (const TLink& l : fLinks)
      if (l.Identity == identity && Live(l.Component, held)) {
        if (IUnknown* b = Live(l.Base, held)) result = Ref<IUnknown>(b);
        break;
      }
  }
  return result;
}

size_t TQZDerivedComponentLinks::Count() {
  std::vector<Ref<IUnknown>> held;
  std::lock_guard guard(fLock);
  Prune(held);
  return fLinks.size();
}

bool MarkDerivedComponentsModified(TQZDerivedComponentLinks& links,
                                   const std::function<void(IUnknown* component)>& mark) {
  std::vector<Ref<IUnknown>> live = links.Collect();
  for (const Ref<IUnknown>& c : live) mark(c.get());
  return !live.empty();
}

}  // namespace qz
