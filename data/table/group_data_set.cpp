#include "data/table/group_data_set.h"

namespace qz {

struct TQZGroupDataSet::TImpl {};

TQZGroupDataSet::TQZGroupDataSet(Ref<IQZDataSource> source, std::span<const int32_t> groupColumns,
                                 std::span<const int32_t> aggregateColumns,
                                 std::span<const TQZGroupDataFunction> functions,
                                 std::span<const TQZGroupDataConcatInfo> concatInfos,
                                 const TQZLocaleSettings* formatSettings,
                                 const TQZLocaleSettings* keyFormatSettings, bool dimValuesCached,
                                 const TQZGroupProgress& progress, bool noSummaryGroup)
    : fDimValuesCached(dimValuesCached),
      fNoSummaryGroup(noSummaryGroup),
      fDataSource(std::move(source)),
      fGroupColumns(groupColumns.begin(), groupColumns.end()),
      fAggregateColumns(aggregateColumns.begin(), aggregateColumns.end()),
      fFunctions(functions.begin(), functions.end()),
      fConcatInfos(concatInfos.begin(), concatInfos.end()),
      fFormatSettings(formatSettings),
      fKeyFormatSettings(keyFormatSettings) {
  Group(progress);
}

TQZGroupDataSet::~TQZGroupDataSet() { FreeGroups(); }

void TQZGroupDataSet::Group(const TQZGroupProgress&) {}
void TQZGroupDataSet::FreeGroups() noexcept {}
bool TQZGroupDataSet::CalculateMedians(const TQZGroupStepProgress&) { return true; }
void TQZGroupDataSet::SortGroups(const TQZGroupStepProgress&) {}
Variant TQZGroupDataSet::KeyValue(int64_t, int32_t) const { return Variant::Null(); }
void TQZGroupDataSet::SetConcatLimitForTesting(int64_t) noexcept {}

}  // namespace qz
