// How a table owns its statistics. The statistics objects and their builder come from the
// statistics subsystem, which registers one factory at its initialisation
// (SetDataStatisticsFactory); a table asks it for a holder (TQZContainedDataStatistics) when its
// statistics are first requested, and keeps beside it a controller that answers, column by
// column, which indicators are computed and stored. Without a registered factory no table has
// statistics.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/events/delegates.h"
#include "data/data_intf.h"
#include "data/table/stat_types.h"

namespace qz {

class TQZCustomDataSource;

// The holder of a table's statistics: the statistics object's published interface and a second
// interface of the statistics machinery (its context). Neither is reference-counted here: the
// statistics subsystem keeps them alive as long as the holder exists.
class TQZContainedStatistics {
 public:
  TQZContainedStatistics() = default;
  TQZContainedStatistics(const TQZContainedStatistics&) = delete;
  TQZContainedStatistics& operator=(const TQZContainedStatistics&) = delete;
  // Clears the references without releasing them.
  virtual ~TQZContainedStatistics();

  // Stores the two references (called by the statistics subsystem when it builds the holder).
  virtual void InitStatistics(IQZStatistics* statistics, IUnknown* context) noexcept;
  IQZStatistics* Statistics() const noexcept { return fStatistics; }
  IUnknown* Context() const noexcept { return fContext; }

 private:
  IQZStatistics* fStatistics = nullptr;
  IUnknown* fContext = nullptr;
};

// The holder of a table's statistics with the out-of-date mark: set on every change of the
// table, cleared when the statistics items are synchronised with the columns again.
class TQZContainedDataStatistics : public TQZContainedStatistics {
 public:
  // Also clears the out-of-date mark.
  void InitStatistics(IQZStatistics* statistics, IUnknown* context) noexcept override;
  IQZStatistics* StatisticsIntf() const noexcept { return Statistics(); }
  IUnknown* ContextIntf() const noexcept { return Context(); }

  // Binds the statistics to the columns of source; notify (may be unassigned) is called by the
  // statistics when they change.
  virtual void BindSource(TQZCustomDataSource* source, int32_t argument,
                          TQZNotifyMethod notify) = 0;

  // The statistics builder's step after the table opened: computes the listed columns (all
  // columns when columns is nil) under process (may be nil). Nothing here.
  virtual void ComputeColumns(IQZProgressTrackerProcess* process,
                              const std::vector<int32_t>* columns) {
    (void)process, (void)columns;
  }

  // The statistics builder's step when the table was loaded without stored statistics (no
  // "Statistics" element, or statistics that do not persist): what the statistics hold was
  // not read back. Nothing here.
  virtual void NoStoredStatistics() {}

  bool OutOfDate() const noexcept { return fOutOfDate.load(std::memory_order_acquire); }
  void MarkOutOfDate() noexcept { fOutOfDate.store(true, std::memory_order_release); }
  // When out of date: SynchronizeItems of the statistics (when they answer
  // IQZStatisticsSynchronizer), then the mark is cleared. The mark stays when the step raises.
  void Synchronize();

 private:
  std::atomic<bool> fOutOfDate{false};
};

// BindSource with an unassigned notification method.
void BindSourceDefault(TQZContainedDataStatistics* contained, TQZCustomDataSource* source,
                       int32_t argument);

// Answers which indicators the statistics of an item hold: one indicator set per usage type and
// processing mode, fetched once from the table (GetStatIndicators), then the item's usage type.
class TQZStatisticsController {
 public:
  // source is the table's IQZDataStatisticsSource; neither argument is owned.
  TQZStatisticsController(IQZDataStatisticsSource* source, TQZContainedDataStatistics* contained);
  TQZStatisticsController(const TQZStatisticsController&) = delete;
  TQZStatisticsController& operator=(const TQZStatisticsController&) = delete;
  virtual ~TQZStatisticsController();

  IQZDataStatisticsSource* Source() const noexcept { return fSource; }
  TQZContainedDataStatistics* Contained() const noexcept { return fContained; }

  // The intersection of all twenty indicator sets (at most the seventeen indicators).
  TQZStatIndicatorTypes GetCommonIndicators();
  // The usage types with a non-empty indicator set in at least one mode.
  TQZUsageTypes GetIndicatorUsageTypes();
  // The indicator set of a usage type (0..9) and mode (0 execute, 1 teach); empty outside.
  TQZStatIndicatorTypes GetIndicators(int32_t usageType, int32_t mode);
  // The set of the item's usage type and mode, passed through the table's AdjustItemIndicators.
  virtual TQZStatIndicatorTypes GetItemIndicators(IQZStatInfoItem* item, int32_t mode);
  // The usage type of the item; utUnspecified when TryGetUsageType answers false.
  TQZUsageType GetItemUsage(IQZStatInfoItem* item);
  // The usage type of the column the item stands for. Here: false with utUnspecified.
  virtual bool TryGetUsageType(IQZStatInfoItem* item, TQZUsageType& usageType);

  // The item-level answers of the table's statistics interface.
  TQZStatIndicatorTypes GetUsageComputedIndicators(TQZUsageType usageType, uint8_t ignored,
                                                   int32_t argument);
  TQZStatIndicatorTypes GetItemStoredIndicators(IQZStatInfoItem* item);
  void AdjustItemStoredIndicators(IQZStatInfoItem* item, TQZStatIndicatorTypes& indicators);
  bool GetItemCapability(IQZStatInfoItem* item, uint8_t capability);
  bool GetItemKeepExisting(IQZStatInfoItem* item);

 private:
  void LoadIndicators();

  IQZDataStatisticsSource* fSource;
  TQZContainedDataStatistics* fContained;
  TQZStatIndicatorTypes fCommonIndicators;
  TQZUsageTypes fIndicatorUsageTypes;
  TQZStatIndicatorsTable fIndicators{};
  std::once_flag fLoaded;
};

// The controller of a table: an item stands for the column of its name, found first at the
// item's index, and matches it when the data types agree (equal; a Float item over an Integer
// column; a Variant on either side against anything but None).
class TQZDataStatisticsController : public TQZStatisticsController {
 public:
  // dataSource (not owned) may be nil: every item is then of utUnspecified.
  TQZDataStatisticsController(IQZDataStatisticsSource* source, IQZDataSource* dataSource,
                              TQZContainedDataStatistics* contained);
  IQZDataSource* DataSource() const noexcept { return fDataSource; }
  bool TryGetUsageType(IQZStatInfoItem* item, TQZUsageType& usageType) override;

 private:
  IQZDataSource* fDataSource;
};

// Whether a statistics item of data type itemType can stand for a column of columnType.
bool StatItemMatchesColumn(TQZDataType itemType, TQZDataType columnType) noexcept;

// The routine that makes the statistics holder of a table (nil: the table gets none).
using TQZDataStatisticsFactory =
    std::unique_ptr<TQZContainedDataStatistics> (*)(TQZCustomDataSource* source);

// Stores the one process-wide factory (the statistics subsystem's initialisation sets it; a
// later call replaces it, nil removes it).
void SetDataStatisticsFactory(TQZDataStatisticsFactory factory) noexcept;
TQZDataStatisticsFactory GetDataStatisticsFactory() noexcept;
// False when no factory is set; else the factory's holder and true.
bool CallDataStatisticsFactory(TQZCustomDataSource* source,
                               std::unique_ptr<TQZContainedDataStatistics>& contained);
// Called with the new statistics when CreateDataStatistics made them.
using TQZStatisticsCreated = std::function<void(IQZStatistics* statistics)>;
// When the factory gives a holder: a controller for the source and the holder, then onCreated
// with the holder's statistics. False (nothing made) without a factory or when the factory
// gave no holder.
bool CreateDataStatistics(TQZCustomDataSource* source,
                          std::unique_ptr<TQZContainedDataStatistics>& contained,
                          std::unique_ptr<TQZDataStatisticsController>& controller,
                          const TQZStatisticsCreated& onCreated = {});

}  // namespace qz
