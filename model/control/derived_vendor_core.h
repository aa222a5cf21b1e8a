// What a derived vendor does for its components, apart from being a node kind: it keeps the
// copy of its base configuration (delayed refresh), the links to the components made from it,
// makes derived components over inner components of the base kind, and passes base changes on.
//
//     TQZDerivedVendorCore core(queue, base, settings);
//     Ref<TQZDerivedModelComponent> c = core.CreateComponent(vendor, innerOfBaseKind);
//     core.BaseChanged();                  // every live component is marked modified
//     c->UpdateConfiguration(false, false); // the differences over the newest copy
#pragma once

#include <functional>

#include "model/control/derived_component.h"
#include "model/control/derived_links.h"
#include "model/control/derived_refresh.h"
#include "model/control/derived_vendor_settings.h"

namespace qz {

// The vendor owns its core, and every component holds its vendor, so the core outlives the
// components that ask it for their base.
class TQZDerivedVendorCore {
 public:
  TQZDerivedVendorCore(TQZDelayedTaskQueue& queue, TQZDerivedBaseSnapshot::TBase base,
                       Ref<TQZDerivedVendorSettings> settings);

  const Ref<TQZDerivedVendorSettings>& Settings() const noexcept { return fSettings; }
  TQZDerivedBaseSnapshot& Snapshot() noexcept { return fSnapshot; }
  TQZDerivedComponentLinks& Links() noexcept { return fLinks; }

  // A derived component over inner (a new component of the base kind): refused with "Creation
  // of derived nodes by %s component is not allowed" without ctDerivedNode; built on the copy
  // the vendor has (the previous one while the base node is locked), marked modified when that
  // copy is stale, and linked.
  Ref<TQZDerivedModelComponent> CreateComponent(Ref<IQZModelComponentVendor> vendor,
                                                Ref<IQZModelComponent> inner,
                                                const TGUID& baseNodeGlobalId = TGUID{});
  // The base component changed (or its ports did): every live component is marked modified, and
  // a delayed refresh is scheduled when there is any.
  void BaseChanged();
  // The vendor's copy for its components (tolerating a locked base node).
  Ref<IQZObjectConfigWrapper> GetBaseConfiguration(bool& isCurrent) {
    return fSnapshot.GetBaseConfiguration(isCurrent);
  }

 private:
  Ref<TQZDerivedVendorSettings> fSettings;
  TQZDerivedComponentLinks fLinks;
  TQZDerivedBaseSnapshot fSnapshot;
};

}  // namespace qz
