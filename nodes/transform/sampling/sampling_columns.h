// The column settings of the sampling and partition nodes: every data type and kind, unspecified
// or used (the strata, the biased column), the usage not set by the node. The unique values of
// their columns carry the factors of the biased method
// (nodes/mining/sampling_unique_values_data.h). The engine's controller answers the statistics:
// while the method is biased the container is created, computed, assignable and stored, and the
// used columns' unique values are computed with their counts; otherwise it is only created and
// stored, and nothing is computed.
#pragma once

#include "data/table/stat_types.h"
#include "model/vendors/column_vendors.h"
#include "nodes/mining/sampling_unique_values_data.h"
#include "nodes/transform/usage_plug.h"

namespace qz {

// The indicators of the biased column: its unique values with their counts.
inline constexpr TQZStatIndicatorTypes kBiasedColumnIndicators = {sitUniqueValues,
                                                                  sitUniqueValuesCount};

// The shared vendor of both kinds.
class TQZSamplingColumnDefsVendor : public TQZAnyTypeTuneColumnDefsVendor {
  QZ_CLASS(TQZSamplingColumnDefsVendor, TQZAnyTypeTuneColumnDefsVendor)

 public:
  using TQZAnyTypeTuneColumnDefsVendor::TQZAnyTypeTuneColumnDefsVendor;
  Ref<IQZExtensionVendor> get_TuneUniqueValuesExtensionVendor() override {
    return SamplingUniqueValuesDataExtensionVendor();
  }
};

// The shared vendor (one instance, made on first use).
inline Ref<IQZTuneColumnDefsVendor> SamplingKindColumnDefsVendor() {
  Ref<IQZCommonTuneColumnDefsVendor> common = FindColumnDefsVendor<TQZSamplingColumnDefsVendor>(
      TQZContextUsageTypes::FromBits((uint64_t{1} << cutUnspecified) | (uint64_t{1} << cutUsed)),
      false);
  return Ref<IQZTuneColumnDefsVendor>(static_cast<IQZTuneColumnDefsVendor*>(common.get()));
}

// The answers for a biased method or another one.
inline TQZStatContainerOptions SamplingStatContainerOptions(bool biased) {
  if (biased) return {scoAutoCreate, scoAutoCompute, scoAssignable, scoStorable};
  return {scoAutoCreate, scoStorable};
}
inline TQZStatIndicatorTypes SamplingStatComputedIndicators(bool biased, TQZUsageType usage) {
  return biased && usage == utActive ? kBiasedColumnIndicators : TQZStatIndicatorTypes{};
}

// The engine's controller. Engine answers bool SamplingBiased() and
// Ref<IQZTuneColumnDefsVendor> ColumnDefsVendorOfKind(); its column-vendor coupler plug is a
// TQZUsageColumnsPlug<Engine, TQZSamplingColumnsControllerVendor<Engine>>.
template <class Engine>
class TQZSamplingColumnsControllerVendor : public TQZTuneColumnDefsControllerVendor {
  QZ_CLASS(TQZSamplingColumnsControllerVendor, TQZTuneColumnDefsControllerVendor)

 public:
  using TQZTuneColumnDefsControllerVendor::TQZTuneColumnDefsControllerVendor;

 protected:
  TQZStatContainerOptions GetStatContainerOptions() override {
    return SamplingStatContainerOptions(Biased());
  }
  TQZStatIndicatorTypes DoGetStatComputedIndicators(TQZUsageType usage, uint8_t) override {
    return SamplingStatComputedIndicators(Biased(), usage);
  }
  void DoAdjustStatStoredIndicators(TQZUsageType usage, TQZStatIndicatorTypes& i) override {
    i = usage == utActive ? kBiasedColumnIndicators : TQZStatIndicatorTypes{};
  }
  uint8_t DoGetUniqueValuesCapabilities(TQZUsageType) override {
    return UniqueValuesCapabilityBit(uvcRespectBinaryCompare);
  }

 private:
  bool Biased() {
    Ref<IUnknown> hold;
    TQZObject* object = nullptr;
    GetEngine(hold, object);
    Engine* engine = dynamic_cast<Engine*>(object);
    return engine && engine->SamplingBiased();
  }
};

}  // namespace qz
