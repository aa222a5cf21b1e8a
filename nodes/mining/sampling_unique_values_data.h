// The factors of the biased sampling kept with a column's unique values: every unique-values
// list whose behaviours name TQZSamplingUniqueValuesDataExtensionVendor (the column settings of
// the sampling and partition nodes do) carries one TQZSamplingUniqueValuesDataExtension, which
// owns a TQZSamplingUniqueValuesData: one factor per value, 1.0 while none is stored, kept in
// step with the list's values (TQZCustomUniqueValuesItemsData) and saved with the list in the
// child element "Data" ("Factors", only while stored).
//
//     Ref<IQZSamplingUniqueValuesData> f = SamplingFactorsOf(list);   // nil without the extension
//     f->SetFactor(3, 2.0);              // (1, 1, 1, 2, 1) for 5 values
//     std::vector<double> k = BiasFactorsOf(list);                  // what the biased method uses
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "data/table/cached_array.h"
#include "nodes/mining/unique_values_data.h"

namespace qz {

// The factors of one list. Contained in its extension (references to it keep the extension
// alive); holds the list weakly. The storage is a cached array of reals, nil until the first
// factor is set or loaded; element i is the factor of value i.
class TQZSamplingUniqueValuesData : public TQZImplementsForwarding<TQZCustomUniqueValuesItemsData,
                                                                   TQZForwards<IQZUniqueValuesData>,
                                                                   IQZSamplingUniqueValuesData> {
  QZ_CLASS(TQZSamplingUniqueValuesData, TQZCustomUniqueValuesItemsData)
  QZ_PUBLISHED(TQZSamplingUniqueValuesData)

 public:
  explicit TQZSamplingUniqueValuesData(IUnknown* owner = nullptr);
  ~TQZSamplingUniqueValuesData() override;

  // ---- IQZSamplingUniqueValuesData ----
  // Below 0, or at/above get_Count beyond the storage: "Index value %d of "Factors" parameter is
  // out of [0; count - 1] range".
  double Factors(int64_t index) override;
  // The same checks; grows the storage to get_Count first (new elements 1.0). A changed value
  // tells the list that value index changed.
  void SetFactor(int64_t index, double value) override;
  // The read-only view of the factors the data owns: count the stored ones, element i
  // Factors(i).
  Ref<IArray<double>> get_FactorsArray() override;

  // The stored factors (empty while nothing is stored).
  std::vector<double> StoredFactors() const;
  // The factors follow their values into the new order: value j takes the factor of value
  // from[j] (1.0 for a new value); nothing while nothing is stored.
  void ValuesMapped(std::span<const int64_t> from, int64_t oldCount) override;

  Ref<IQZConfigSchemeType> get_SchemeType() override { return PublishedSchemeType(); }

 protected:
  int64_t GetItemCount() override;
  void SetItemCount(int64_t count) override;
  void InsertItem(int64_t index) override;
  void DeleteItem(int64_t index) override;
  void ClearItems() override;
  void ResetItem(int64_t index) override;

 private:
  class TView;
  [[noreturn]] void RaiseIndex(int64_t index, int64_t count);
  // The stored form ("Factors"): written only while stored; an empty array loads as nothing.
  std::optional<std::vector<double>> GetStored() const;
  void SetStored(std::optional<std::vector<double>> factors);
  int64_t StoredCount() const noexcept { return fFactors ? fFactors->Count() : -1; }

  mutable std::recursive_mutex fLock;
  Ref<TQZFloatCachedArray> fFactors;  // nil while nothing is stored
  TView* fView = nullptr;             // contained, made on first use
};

// The extension of a list that owns its factors.
class TQZSamplingUniqueValuesDataExtension
    : public TQZImplementsForwarding<TQZUniqueValuesDataExtension,
                                     TQZForwards<IQZUniqueValuesDataExtension>,
                                     IQZSamplingUniqueValuesDataExtension> {
  QZ_CLASS(TQZSamplingUniqueValuesDataExtension, TQZUniqueValuesDataExtension)
  QZ_PUBLISHED(TQZSamplingUniqueValuesDataExtension)

 public:
  TQZUniqueValuesDataClass DataClass() const override {
    return UniqueValuesDataClassOf<TQZSamplingUniqueValuesData>();
  }
  Ref<IQZSamplingUniqueValuesData> get_Data() override;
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
