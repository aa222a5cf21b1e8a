// The factors of the biased sampling kept with a column's unique values: every unique-values
// list whose behaviours name TQZSamplingUniqueValuesDataExtensionVendor (the column settings of
// the sampling and partition nodes do) carries one TQZSamplingUniqueValuesDataExtension, which
// owns a TQZSamplingUniqueValuesData: one factor per value (TQZSamplingFactors), 1.0 while none
// is stored, kept in step with the list's values and saved with the list in the child element
// "Data" ("Factors", only while stored).
//
//     Ref<IQZSamplingUniqueValuesData> f = SamplingFactorsOf(list);   // nil without the extension
//     f->SetFactor(3, 2.0);              // (1, 1, 1, 2, 1) for 5 values
//     std::vector<double> k = BiasFactorsOf(list);                  // what the biased method uses
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "config/persist_object.h"
#include "data/extensions/extensions.h"
#include "data/table/unique_values.h"
#include "model/engines/dataset_engines_intf.h"
#include "nodes/mining/sampling_factors.h"

namespace qz {

inline constexpr TQZMessage<0> SUniqueValuesDataInitialized =
    "Unique value data has already been initialized";

class TQZSamplingUniqueValuesDataExtension;

// The factors of one list. Contained in its extension (references to it keep the extension
// alive); holds the list weakly.
class TQZSamplingUniqueValuesData
    : public TQZConfigPersistImplements<TQZCustomConfigPersistReferencedHybridObject,
                                        IQZSamplingUniqueValuesData> {
  QZ_CLASS(TQZSamplingUniqueValuesData, TQZCustomConfigPersistReferencedHybridObject)
  QZ_PUBLISHED(TQZSamplingUniqueValuesData)

 public:
  explicit TQZSamplingUniqueValuesData(IUnknown* owner = nullptr);

  // ---- IQZUniqueValuesData ----
  Ref<IQZUniqueValues> get_UniqueValues() override;
  int64_t get_Count() override;
  Ref<IQZUniqueValuesData> Initialize(IQZUniqueValues* AParent) override;

  // ---- IQZSamplingUniqueValuesData ----
  double Factors(int64_t index) override { return fFactors.Factors(index); }
  void SetFactor(int64_t index, double value) override;
  // A read-only copy of the stored factors (count 0 while nothing is stored).
  Ref<IArray<double>> get_FactorsArray() override;

  // The stored factors (empty while nothing is stored).
  std::vector<double> StoredFactors() const { return fFactors.FactorsArray(); }
  // The list's change (TQZUniqueValuesFollower, through the extension).
  void ValuesChanged(int64_t index, int32_t kind, int64_t newCount) {
    fFactors.ValuesChanged(index, kind, newCount);
  }

  Ref<IQZConfigSchemeType> get_SchemeType() override { return PublishedSchemeType(); }

 private:
  std::optional<std::vector<double>> GetStored() const { return fFactors.Stored(); }
  void SetStored(std::optional<std::vector<double>> factors) {
    fFactors.Load(factors ? *factors : std::vector<double>{});
  }

  Ref<IQZUniqueValuesReference> fList;  // weak
  TQZSamplingFactors fFactors;
};

// The extension of a list that owns its factors; it follows the list's values.
class TQZSamplingUniqueValuesDataExtension
    : public TQZImplementsForwarding<TQZCustomConfigPersistExtension, TQZForwards<IQZExtension>,
                                     IQZSamplingUniqueValuesDataExtension>,
      public TQZUniqueValuesFollower {
  QZ_CLASS(TQZSamplingUniqueValuesDataExtension, TQZCustomConfigPersistExtension)
  QZ_PUBLISHED(TQZSamplingUniqueValuesDataExtension)

 public:
  TQZSamplingUniqueValuesDataExtension();
  ~TQZSamplingUniqueValuesDataExtension() override;

  Ref<IQZSamplingUniqueValuesData> get_Data() override;
  TQZSamplingUniqueValuesData* Data() const noexcept { return fData; }
  void ValuesChanged(int64_t index, int32_t kind, int64_t newCount) override;

  // The stored form: the data in the child element "Data".
  void LoadData(IQZConfigReaderElement* parent);
  void SaveData(IQZConfigWriterElement* parent);

 protected:
  // Binds the data to the list the extension was given.
  void AfterInitialize() override;

 private:
  TQZSamplingUniqueValuesData* fData;  // contained
};

// The process-wide vendor of the extension (registered with the extension vendors).
Ref<IQZExtensionVendor> SamplingUniqueValuesDataExtensionVendor();

// The factors of a list: nil for nil or a list without the extension.
Ref<IQZSamplingUniqueValuesData> SamplingFactorsOf(IQZUniqueValues* list);
// The factor of each value of a list as the biased sampling takes them (group k of the list's
// order takes element k; 1.0 beyond them): empty for nil, a list without the extension or
// nothing stored.
std::vector<double> BiasFactorsOf(IQZUniqueValues* list);

// The factors of the biased column's values, read through the factors extension of the
// column's unique values in source's statistics (BiasFactorsOf of them): empty when the column
// has no statistics item or no unique values. The statistics are asked first: without them the
// statistics' own error is raised.
std::vector<double> SourceBiasFactors(IQZDataSource* source, int32_t column);
// The factor of each group of rows (rowGroups: the group of each row, or of each element of rows
// when given; groupCount groups) as the biased sampling takes them: the factor of the group's
// value in the column's unique values, so that a group takes its own value's factor whatever
// the groups' numbering (1.0 for a value the list does not hold). The interval groups of a
// continuous numeric column take the factors by their numbers. Empty when no factor is stored.
std::vector<double> SourceGroupBiasFactors(IQZDataSource* source, int32_t column,
                                           const std::vector<int64_t>& rowGroups,
                                           int64_t groupCount,
                                           const std::vector<int64_t>* rows = nullptr);

// Module initialisation and finalisation: the classes and the vendor.
void RegisterSamplingUniqueValuesData();
void FinalizeSamplingUniqueValuesData() noexcept;

}  // namespace qz
