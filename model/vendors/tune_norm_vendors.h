// The column vendors of learner nodes: the tuned column vendor whose columns the tuned source of
// a learner node takes (IQZTuneNormColumnDefsVendor), and the shared vendor of one set of
// context usage types and one configurability. They answer as the tuned vendor does; the
// normalisation answers (normalisations a column may get, its defaults, the editor's options)
// come with the normalisation column definitions.
//
//     Ref<IQZCommonTuneNormColumnDefsVendor> v = FindTuneNormColumnDefsVendor(cuts, true);
//     normSource->SetColumnDefsVendor(v.get());   // the same instance for the same key
#pragma once

#include <type_traits>

#include "data/data_intf_forward.h"
#include "model/vendors/column_vendors.h"

namespace qz {

// The base of the column vendors of learner nodes; the context usage types and the
// configurability are left to each concrete vendor.
class TQZTuneNormColumnDefsVendor
    : public TQZImplementsForwarding<TQZTuneColumnDefsVendor, TQZForwards<IQZTuneColumnDefsVendor>,
                                     IQZTuneNormColumnDefsVendor> {
  QZ_CLASS(TQZTuneNormColumnDefsVendor, TQZTuneColumnDefsVendor)

 public:
};

// The shared vendor: the context usage types and the configurability fixed at creation.
class TQZCommonTuneNormColumnDefsVendor
    : public TQZImplementsForwarding<TQZTuneNormColumnDefsVendor,
                                     TQZForwards<IQZTuneColumnDefsVendor>,
                                     IQZCommonTuneNormColumnDefsVendor> {
  QZ_CLASS(TQZCommonTuneNormColumnDefsVendor, TQZTuneNormColumnDefsVendor)

 public:
  TQZCommonTuneNormColumnDefsVendor(TQZContextUsageTypes validContextUsageTypes,
                                    bool usageTypeConfigurable) noexcept
      : fValidContextUsageTypes(validContextUsageTypes),
        fUsageTypeConfigurable(usageTypeConfigurable) {}

  TQZContextUsageTypes GetValidContextUsageTypes() override { return fValidContextUsageTypes; }
  bool GetUsageTypeConfigurable() override { return fUsageTypeConfigurable; }

 private:
  TQZContextUsageTypes fValidContextUsageTypes;
  bool fUsageTypeConfigurable;
};

// The shared vendor of class Vendor (TQZCommonTuneNormColumnDefsVendor or a subclass made from
// the same two values) for the two values, from a process-wide cache: the same key always
// answers the same instance; another class, other context usage types or another
// configurability another one.
using TQZCommonTuneNormColumnDefsVendorMaker =
    Ref<IQZCommonTuneNormColumnDefsVendor> (*)(TQZContextUsageTypes, bool);
Ref<IQZCommonTuneNormColumnDefsVendor> FindTuneNormColumnDefsVendor(
    const TClassInfo* vendorClass, TQZCommonTuneNormColumnDefsVendorMaker make,
    TQZContextUsageTypes validContextUsageTypes, bool usageTypeConfigurable);
template <class Vendor = TQZCommonTuneNormColumnDefsVendor>
Ref<IQZCommonTuneNormColumnDefsVendor> FindTuneNormColumnDefsVendor(
    TQZContextUsageTypes validContextUsageTypes, bool usageTypeConfigurable) {
  static_assert(std::is_base_of_v<TQZCommonTuneNormColumnDefsVendor, Vendor>);
  return FindTuneNormColumnDefsVendor(
      Vendor::StaticClass(),
      [](TQZContextUsageTypes c, bool u) {
        return Ref<IQZCommonTuneNormColumnDefsVendor>(
            static_cast<IQZCommonTuneNormColumnDefsVendor*>(Make<Vendor>(c, u).get()));
      },
      validContextUsageTypes, usageTypeConfigurable);
}

// Module finalisation: the cache lets go of its vendors.
void FinalizeTuneNormVendors() noexcept;

}  // namespace qz
