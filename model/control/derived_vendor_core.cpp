/*
 * Makes derived components over inner ones of the base kind and spreads base changes to them.
 * Creation checks the settings' targets, takes the snapshot's base copy and links the new
 * component. A base change marks the linked components first, and the outcome of that pass is
 * handed to the snapshot.
 */
#include "model/control/derived_vendor_core.h"

#include <utility>

namespace qz {

// Members are initialised in declaration order, so fSettings is already set when fSnapshot's
// initialiser reads BaseConfiguration from it.
TQZDerivedVendorCore::TQZDerivedVendorCore(TQZDelayedTaskQueue& queue,
                                           TQZDerivedBaseSnapshot::TBase base,
                                           Ref<TQZDerivedVendorSettings> settings)
    : fSettings(std::move(settings)),
      fSnapshot(std::move(base), queue, fSettings ? fSettings->BaseConfiguration : nullptr) {
  // Without a stored copy the first request takes one.
  if (!fSnapshot.Current()) fSnapshot.BaseChanged(false);
}

Ref<TQZDerivedModelComponent> TQZDerivedVendorCore::CreateComponent(
    Ref<IQZModelComponentVendor> vendor, Ref<IQZModelComponent> inner,
    const TGUID& baseNodeGlobalId) {
  // Checked before the snapshot is asked or anything is built, so a refusal leaves no link behind.
  CheckDerivedNodesAllowed(fSettings->Targets, fSettings->Caption);
  bool current = true;
  Ref<IQZObjectConfigWrapper> base = fSnapshot.GetBaseConfiguration(current);
  auto component = Make<TQZDerivedModelComponent>(
      std::move(vendor), std::move(inner), base, baseNodeGlobalId,
      [this](bool& isCurrent) { return fSnapshot.GetBaseConfiguration(isCurrent); });
  component->State().SetVendorModified(!current);
  // Linked last: if construction throws, fLinks holds no entry for a component that was never
  // finished.
  fLinks.Add(static_cast<IQZModelComponent*>(component.get()), nullptr);
  return component;
}

void TQZDerivedVendorCore::BaseChanged() {
  const bool any = MarkDerivedComponentsModified(fLinks, [](IUnknown* c) {
    Ref<IQZDerivedModelComponent> derived = Ref<IUnknown>(c).As<IQZDerivedModelComponent>();
    if (derived) derived->MarkVendorModified();
  });
  fSnapshot.BaseChanged(any);
}

}  // namespace qz
