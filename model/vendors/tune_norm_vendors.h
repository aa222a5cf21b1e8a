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

#include "model/vendors/column_vendors.h"

namespace qz {

// Re-declares the members of IQZTuneColumnDefsVendor (and IQZColumnDefsVendor), answering as
// Base does.
#define QZ_TUNE_COLUMN_DEFS_VENDOR_MEMBERS(Base)                                                   \
  QZ_COLUMN_DEFS_VENDOR_MEMBERS(Base)                                                              \
  ::qz::Ref<::qz::IQZTuneColumnDefExtensionVendor> get_ExtensionVendor() override {                \
    return Base::get_ExtensionVendor();                                                            \
  }                                                                                                \
  ::qz::TQZContextUsageTypes get_ValidContextUsageTypes() override {                               \
    return Base::get_ValidContextUsageTypes();                                                     \
  }                                                                                                \
  bool get_UsageTypeConfigurable() override { return Base::get_UsageTypeConfigurable(); }          \
  void AdjustUsageType(::qz::IQZTuneColumnDef* d, ::qz::TQZUsageType& u) override {                \
    Base::AdjustUsageType(d, u);                                                                   \
  }                                                                                                \
  void PrepareColumnDefaults(::qz::IQZTuneColumnDef* d) override {                                 \
    Base::PrepareColumnDefaults(d);                                                                \
  }                                                                                                \
  void PrepareColumnsDefaults(::qz::IQZTuneColumnDefs* d) override {                               \
    Base::PrepareColumnsDefaults(d);                                                               \
  }                                                                                                \
  bool GetColumnDefRequired(::qz::IQZTuneColumnDef* d) override {                                  \
    return Base::GetColumnDefRequired(d);                                                          \
  }                                                                                                \
  bool GetComputeStatistics(::qz::IQZTuneColumnDef* d, uint8_t s) override {                       \
    return Base::GetComputeStatistics(d, s);                                                       \
  }                                                                                                \
  void VerifyTuneColumnDefs(::qz::IQZTuneColumnDefs* d) override {                                 \
    Base::VerifyTuneColumnDefs(d);                                                                 \
  }                                                                                                \
  ::qz::TQZStatContainerOptions get_StatContainerOptions() override {                              \
    return Base::get_StatContainerOptions();                                                       \
  }                                                                                                \
  bool get_NullAsValue() override { return Base::get_NullAsValue(); }                              \
  ::qz::TQZStatIndicatorTypes GetStatComputedIndicators(::qz::TQZUsageType t, uint8_t s)           \
      override {                                                                                   \
    return Base::GetStatComputedIndicators(t, s);                                                  \
  }                                                                                                \
  void AdjustStatStoredIndicators(::qz::TQZUsageType t, ::qz::TQZStatIndicatorTypes& i) override { \
    Base::AdjustStatStoredIndicators(t, i);                                                        \
  }                                                                                                \
  ::qz::TQZStatisticsBuilderBehavior GetStatisticsBuilderBehavior(::qz::TQZUsageType t, uint8_t s) \
      override {                                                                                   \
    return Base::GetStatisticsBuilderBehavior(t, s);                                               \
  }                                                                                                \
  uint8_t GetUniqueValuesCapabilities(::qz::TQZUsageType t) override {                             \
    return Base::GetUniqueValuesCapabilities(t);                                                   \
  }                                                                                                \
  void GetStatisticsConstraints(::qz::TQZUsageType t, uint8_t s,                                   \
                                ::qz::TQZDataStatConstraintParams& p) override {                   \
    Base::GetStatisticsConstraints(t, s, p);                                                       \
  }                                                                                                \
  ::qz::Ref<::qz::IQZExtensionVendors> get_UniqueValuesExtensionVendors() override {               \
    return Base::get_UniqueValuesExtensionVendors();                                               \
  }                                                                                                \
  ::qz::Ref<::qz::IQZExtensionVendor> get_TuneUniqueValuesExtensionVendor() override {             \
    return Base::get_TuneUniqueValuesExtensionVendor();                                            \
  }

// The base of the column vendors of learner nodes; the context usage types and the
// configurability are left to each concrete vendor.
class TQZTuneNormColumnDefsVendor
    : public TQZImplements<TQZTuneColumnDefsVendor, IQZTuneNormColumnDefsVendor> {
  QZ_CLASS(TQZTuneNormColumnDefsVendor, TQZTuneColumnDefsVendor)

 public:
  QZ_TUNE_COLUMN_DEFS_VENDOR_MEMBERS(TQZTuneColumnDefsVendor)
};

// The shared vendor: the context usage types and the configurability fixed at creation.
class TQZCommonTuneNormColumnDefsVendor
    : public TQZImplements<TQZTuneNormColumnDefsVendor, IQZCommonTuneNormColumnDefsVendor> {
  QZ_CLASS(TQZCommonTuneNormColumnDefsVendor, TQZTuneNormColumnDefsVendor)

 public:
  TQZCommonTuneNormColumnDefsVendor(TQZContextUsageTypes validContextUsageTypes,
                                    bool usageTypeConfigurable) noexcept
      : fValidContextUsageTypes(validContextUsageTypes),
        fUsageTypeConfigurable(usageTypeConfigurable) {}
  QZ_TUNE_COLUMN_DEFS_VENDOR_MEMBERS(TQZTuneNormColumnDefsVendor)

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
