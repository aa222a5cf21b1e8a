// The builder of column statistics (TQZStatisticsBuilder): fills the records of a
// TQZStatistics (nodes/mining/statistics.h) from a table in one pass over its rows, one
// per-column accumulator (nodes/mining/stat_info_builder.h) per selected record. A build either
// scans the table itself, with progress and cancellation, or is fed row by row between a begin
// call and EndBuild, which a cookie ties together. What the owner wants kept (earlier results,
// user-tuned unique values) is set aside before the build and merged back afterwards, with
// warnings about unique values that were missing before.
//
//     builder->BuildColumns(process, {2}, {sitUniqueValues}, nullptr);  // counted values of 2
//     Ref<IQZCookie> cookie;
//     builder->BeginBuild(cookie, kPlainStatIndicators);
//     for (int64_t r = 0; r < rows; ++r) builder->AddRow(r);
//     builder->EndBuild(cookie);
//
// The tables' statistics come from here too: TQZContainedStatisticsImp is the holder a table's
// statistics controller keeps (statistics, builder and the table bound to them), and
// RegisterStatisticsFactory makes every table (TQZCustomDataSource) get one through the
// controller when its statistics are first asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/object.h"
#include "core/text/format.h"
#include "data/data_intf.h"
#include "data/table/stat_controller.h"
#include "data/table/stat_types.h"
#include "nodes/mining/stat_info_builder.h"

namespace qz {

class TQZLinearHeap;
class TQZStatistics;
class TQZStatInfo;
class TQZStatInfos;

inline constexpr TQZMessage<0> SCalculateStatistics = "Calculate statistics";
inline constexpr TQZMessage<0> SStatBuilderCookieOfAnotherObject =
    "The statistics builder Cookie belongs to another object";
inline constexpr TQZMessage<0> SStatBuilderNullCookie =
    "Attempt to complete the calculation completion operation with null reference to the "
    "statistics builder Cookie";
inline constexpr TQZMessage<1> SStatMissingNullValue =
    "Previously missing null value was found in \"%s\" field";
inline constexpr TQZMessage<2> SStatMissingValue =
    "Previously missing \"%1:s\" value was found in \"%0:s\" field";
inline constexpr TQZMessage<0> SStatUniqueValuesErrors =
    "Errors occurred while calculating the list of unique values";
// The most warnings one merge issues.
inline constexpr int32_t kStatMergeWarningLimit = 50;
// The set of a build that names none of its own.
inline constexpr TQZStatIndicatorTypes kDefaultBuildIndicators = kPlainStatIndicators;

class TQZStatisticsBuilder
    : public TQZImplements<TQZCustomInterfacedObject, IQZDataStatisticsBuilder> {
  QZ_CLASS(TQZStatisticsBuilder, TQZCustomInterfacedObject)

 public:
  // statistics (not owned) outlive the builder.
  explicit TQZStatisticsBuilder(TQZStatistics* statistics);
  ~TQZStatisticsBuilder() override;

  // ---- IQZStatisticsBuilder ----
  Ref<IQZStatistics> get_Statistics() override;
  void Build(IQZProgressTrackerProcess* Progress, TQZStatIndicatorTypes Indicators,
             IQZDataStatisticsSource* Owner) override;
  void BuildColumns(IQZProgressTrackerProcess* Progress, const std::vector<int32_t>& Columns,
                    TQZStatIndicatorTypes Indicators, IQZDataStatisticsSource* Owner) override;
  void BuildColumnsEx(IQZProgressTrackerProcess* Progress, const std::vector<int32_t>& Columns,
                      const std::vector<TQZStatIndicatorTypes>& IndicatorSets) override;
  void BuildItems(IQZProgressTrackerProcess* Progress,
                  const std::vector<Ref<IQZStatInfoItem>>& Items,
                  TQZStatIndicatorTypes Indicators) override;
  void BuildItemsEx(IQZProgressTrackerProcess* Progress,
                    const std::vector<Ref<IQZStatInfoItem>>& Items,
                    const std::vector<TQZStatIndicatorTypes>& IndicatorSets) override;
  void BuildByOwner(IQZProgressTrackerProcess* Progress, IQZDataStatisticsSource* Owner) override;
  void BuildColumnsByOwner(IQZProgressTrackerProcess* Progress, const std::vector<int32_t>& Columns,
                           IQZDataStatisticsSource* Owner) override;
  void BeginBuild(Ref<IQZCookie>& Cookie, TQZStatIndicatorTypes Indicators) override;
  void BeginBuildColumns(Ref<IQZCookie>& Cookie, const std::vector<int32_t>& Columns,
                         TQZStatIndicatorTypes Indicators) override;
  void BeginBuildColumnsEx(Ref<IQZCookie>& Cookie, const std::vector<int32_t>& Columns,
                           const std::vector<TQZStatIndicatorTypes>& IndicatorSets) override;
  void AddRow(int64_t Row) override;
  void EndBuild(Ref<IQZCookie>& Cookie) override;
  void Clear() override;

  // ---- IQZDataStatisticsBuilder ----
  void BuildDataSetColumns(IQZProgressTrackerProcess* Progress, IQZDataSource* DataSet,
                           const std::vector<int32_t>& Columns,
                           TQZStatIndicatorTypes Indicators) override;
  void BuildDataSetColumnsEx(IQZProgressTrackerProcess* Progress, IQZDataSource* DataSet,
                             const std::vector<int32_t>& Columns,
                             const std::vector<TQZStatIndicatorTypes>& IndicatorSets) override;
  void BuildDataSetItems(IQZProgressTrackerProcess* Progress, IQZDataSource* DataSet,
                         const std::vector<Ref<IQZStatInfoItem>>& Items,
                         TQZStatIndicatorTypes Indicators) override;
  void BuildDataSetItemsEx(IQZProgressTrackerProcess* Progress, IQZDataSource* DataSet,
                           const std::vector<Ref<IQZStatInfoItem>>& Items,
                           const std::vector<TQZStatIndicatorTypes>& IndicatorSets) override;
  void BeginBuildDataSetColumns(Ref<IQZCookie>& Cookie, IQZDataSource* DataSet,
                                const std::vector<int32_t>& Columns,
                                TQZStatIndicatorTypes Indicators) override;
  void BeginBuildDataSetColumnsEx(Ref<IQZCookie>& Cookie, IQZDataSource* DataSet,
                                  const std::vector<int32_t>& Columns,
                                  const std::vector<TQZStatIndicatorTypes>& IndicatorSets) override;

  TQZStatistics* Statistics() const noexcept { return fStatistics; }
  // Rows fed to the current build.
  int64_t RowCount() const noexcept { return fRowCount; }
  // The release step of a build (also a cookie's when it goes without EndBuild): the table,
  // the accumulators and the heap go, the lock is left, and then the table's own lock (when
  // it answers IQZLockable it is locked for the whole build) is handed back.
  void ReleaseBuild() noexcept;

 private:
  // What a build asks for: the columns (nil: all), one set for all or one per column, the
  // owner whose sets and behaviours apply (may be nil).
  struct TRequest {
    const std::vector<int32_t>* Columns = nullptr;
    const std::vector<TQZStatIndicatorTypes>* Sets = nullptr;
    TQZStatIndicatorTypes Indicators = kDefaultBuildIndicators;
    IQZDataStatisticsSource* Owner = nullptr;
  };
  IQZDataSource* TableOf(IQZDataSource* given);
  std::vector<int32_t> PositionsOf(const std::vector<Ref<IQZStatInfoItem>>& items);
  void RunBuild(IQZProgressTrackerProcess* progress, IQZDataSource* table, const TRequest& request);
  void BeginFed(Ref<IQZCookie>& cookie, IQZDataSource* table, const TRequest& request);
  void Prepare(IQZDataSource* table, const TRequest& request);
  void SetAside(IQZDataSource* table, const TRequest& request);
  void MatchRecords(IQZDataSource* table);
  void SelectRecords(IQZDataSource* table, const TRequest& request);
  void CreateAccumulators();
  // False when a progress step reported cancellation.
  bool Run(IQZProgressTrackerProcess* process);
  void Finish();
  void Merge();
  void CompareUnique(TQZStatInfo* previous, TQZStatInfo* current, int32_t& warnings);
  void FreeAccumulators() noexcept;

  std::mutex fLock;
  TQZStatistics* fStatistics;
  Ref<IQZDataSource> fTable;
  Ref<IQZLockCookie> fTableLock;         // the table's lock (IQZLockable), during a build
  Ref<IQZDataStatisticsSource> fPolicy;  // of the statistics' owner, during a build
  std::vector<TQZStatInfo*> fSelected;
  std::vector<Owned<TQZStatInfoBuilder>> fAccumulators;
  std::vector<TQZStatIndicatorTypes> fRequested;
  Owned<TQZStatInfos> fPrevious;
  std::vector<uint8_t> fBehaviors;
  std::unique_ptr<TQZLinearHeap> fHeap;
  int64_t fRowCount = 0;
  uint8_t fState = 0;  // the processing state of the build
  bool fLocked = false;
  bool fAllowNulls = true;
};

// The cookie of a fed build: holds its builder; going without EndBuild releases the build.
class TQZStatisticsBuildCookieHelper : public TQZImplements<TQZCustomInterfacedObject, IQZCookie> {
  QZ_CLASS(TQZStatisticsBuildCookieHelper, TQZCustomInterfacedObject)

 public:
  explicit TQZStatisticsBuildCookieHelper(TQZStatisticsBuilder* builder);
  ~TQZStatisticsBuildCookieHelper() override;
  // The builder while the build is not done; nil afterwards.
  Ref<IUnknown> get_Owner() override;
  TQZStatisticsBuilder* Builder() const noexcept { return fBuilder.get(); }
  // Whether the build still waits for its end.
  bool Pending() const noexcept { return fPending.load(std::memory_order_acquire) > 0; }
  // The counter after one decrement.
  int32_t Complete() noexcept { return fPending.fetch_sub(1, std::memory_order_acq_rel) - 1; }

 private:
  Ref<TQZStatisticsBuilder> fBuilder;
  std::atomic<int32_t> fPending{1};
};

// The statistics holder of a table: the statistics (owned), their builder, the table bound to
// the statistics' acceptor.
class TQZContainedStatisticsImp : public TQZContainedDataStatistics {
 public:
  // Takes statistics over (freed with the holder) and makes their builder.
  explicit TQZContainedStatisticsImp(TQZStatistics* statistics);
  ~TQZContainedStatisticsImp() override;

  TQZStatistics* StatisticsObject() const noexcept { return fStatistics; }
  TQZStatisticsBuilder* Builder() const noexcept { return fBuilder.get(); }

  // argument non-zero holds the table weakly; notify is called with a record's index (-1: no
  // record named) when the records change.
  void BindSource(TQZCustomDataSource* source, int32_t argument, TQZNotifyMethod notify) override;
  // The listed columns (nil: all) with the sets the table gives per column.
  void ComputeColumns(IQZProgressTrackerProcess* process,
                      const std::vector<int32_t>* columns) override;

 private:
  TQZStatistics* fStatistics;
  Ref<IQZStatistics> fHold;  // keeps the object while the table disposes its components
  Ref<TQZStatisticsBuilder> fBuilder;
};

// The factory of the tables' statistics: a TQZContainedStatisticsImp around new statistics owned
// by the table, bound to it.
std::unique_ptr<TQZContainedDataStatistics> CreateContainedStatistics(TQZCustomDataSource* source);

// Module initialisation and finalisation: the factory is registered with the tables'
// statistics controller, and withdrawn.
void RegisterStatisticsFactory();
void FinalizeStatisticsFactory() noexcept;

}  // namespace qz
