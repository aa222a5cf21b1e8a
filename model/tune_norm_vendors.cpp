/*
 * Hands out tune norm column definition vendors from one table shared by all callers, keyed by
 * vendor class, usage type bits and the configurable flag, until finalisation clears it.
 */
#include "model/tune_norm_vendors.h"

#include <cstdint>
#include <tuple>

#include "model/shared_vendors.h"

namespace qz {

namespace {

struct TNormKey {
  const TClassInfo* Class;
  uint16_t ContextUsageTypes;
  bool Configurable;
  friend bool operator<(const TNormKey& a, const TNormKey& b) noexcept {
    return std::tie(a.Class, a.ContextUsageTypes, a.Configurable) <
           std::tie(b.Class, b.ContextUsageTypes, b.Configurable);
  }
};

TQZSharedVendors<IQZCommonTuneNormColumnDefsVendor, TNormKey>& NormVendors() {
  static TQZSharedVendors<IQZCommonTuneNormColumnDefsVendor, TNormKey> vendors;
  return vendors;
}

}  // namespace

Ref<IQZCommonTuneNormColumnDefsVendor> FindTuneNormColumnDefsVendor(
    const TClassInfo* vendorClass, TQZCommonTuneNormColumnDefsVendorMaker make,
    TQZContextUsageTypes validContextUsageTypes, bool usageTypeConfigurable) {
  // The maker is not part of the key, so calls that pass one vendorClass must pass equivalent
  // makers; the lambda builds from the same two values the key holds.
  const TNormKey key{vendorClass, validContextUsageTypes.Bits(), usageTypeConfigurable};
  return NormVendors().Get(key,
                           [&] { return make(validContextUsageTypes, usageTypeConfigurable); });
}

void FinalizeTuneNormVendors() noexcept { NormVendors().Clear(); }

}  // namespace qz
