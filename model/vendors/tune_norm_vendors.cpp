/*
 * Looks up shared column vendors in one static cache and clears that cache at finalisation; the
 * caller's maker function builds the vendor for a key.
 */
#include "model/vendors/tune_norm_vendors.h"

#include <cstdint>
#include <tuple>

#include "core/registry/shared_vendors.h"

namespace qz {

namespace {

// The class, the context usage types and the configurability.
using TNormKey = std::tuple<const TClassInfo*, uint16_t, bool>;

TQZSharedVendors<IQZCommonTuneNormColumnDefsVendor, TNormKey>& NormVendors() {
  static TQZSharedVendors<IQZCommonTuneNormColumnDefsVendor, TNormKey> vendors;
  return vendors;
}

}  // namespace

Ref<IQZCommonTuneNormColumnDefsVendor> FindTuneNormColumnDefsVendor(
    const TClassInfo* vendorClass, TQZCommonTuneNormColumnDefsVendorMaker make,
    TQZContextUsageTypes validContextUsageTypes, bool usageTypeConfigurable) {
  // The class is part of the key because make differs by class: two vendor classes with equal
  // usage bits and flag stay separate entries.
  const TNormKey key{vendorClass, validContextUsageTypes.Bits(), usageTypeConfigurable};
  return NormVendors().Get(key,
                           [&] { return make(validContextUsageTypes, usageTypeConfigurable); });
}

void FinalizeTuneNormVendors() noexcept { NormVendors().Clear(); }

}  // namespace qz
