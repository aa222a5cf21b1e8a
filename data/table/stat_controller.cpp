/*
 * Keeps a table's statistics holder in step with its columns and answers questions about
 * indicators by item. Item questions first turn the item into a column usage type, then use either
 * the indicator table, loaded once on first use, or the table's own interface, which may adjust
 * the result. CreateDataStatistics ties the parts together: it asks the registered factory for a
 * holder, puts a controller beside it and hands both to the caller. The out-of-date mark and the
 * factory pointer are atomics; the indicator table is guarded by a once flag.
 */
#include "data/table/stat_controller.h"

#include <utility>

#include "data/table/data_source.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Holders

TQZContainedStatistics::~TQZContainedStatistics() {
  fStatistics = nullptr;
  fContext = nullptr;
}

void TQZContainedStatistics::InitStatistics(IQZStatistics* statistics, IUnknown* context) noexcept {
  fStatistics = statistics;
  fContext = context;
}

void TQZContainedDataStatistics::InitStatistics(IQZStatistics* statistics,
                                                IUnknown* context) noexcept {
  TQZContainedStatistics::InitStatistics(statistics, context);
  fOutOfDate.store(false, std::memory_order_release);
}

// Does nothing while the mark is clear. Without statistics, or when they do not answer the
// synchronizer interface, there is nothing to bring up to date and the mark is cleared all the
// same.
void TQZContainedDataStatistics::Synchronize() {
  if (!OutOfDate()) return;
  if (IQZStatistics* statistics = StatisticsIntf()) {
    if (Ref<IQZStatisticsSynchronizer> sync =
            Ref<IQZStatistics>(statistics).As<IQZStatisticsSynchronizer>())
      sync->SynchronizeItems();
  }
  // Comes last so that an exception from SynchronizeItems leaves the mark set and the next call
  // tries again.
  fOutOfDate.store(false, std::memory_order_release);
}

void BindSourceDefault(TQZContainedDataStatistics* contained, TQZCustomDataSource* source,
                       int32_t argument) {
  contained->BindSource(source, argument, TQZNotifyMethod{});
}

// ---------------------------------------------------------------------------------------
// Controllers

TQZStatisticsController::TQZStatisticsController(IQZDataStatisticsSource* source,
                                                 TQZContainedDataStatistics* contained)
    : fSource(source), fContained(contained) {}

TQZStatisticsController::~TQZStatisticsController() = default;

// Every getter that reads the cached sets calls this first. If GetStatIndicators raises, the once
// flag stays open and a later call retries. GetStatIndicators must not call back into those
// getters, as it would re-enter the same once flag.
void TQZStatisticsController::LoadIndicators() {
  std::call_once(fLoaded, [this] {
    TQZStatIndicatorsTable table{};
    if (fSource) fSource->GetStatIndicators(table, kAllStatUsageTypes, kAllStatModes);
    // An intersection has to start from the full set. One empty entry among the twenty, or a nil
    // source, which leaves the whole table empty, makes the result empty.
    TQZStatIndicatorTypes common = kAllStatIndicators;
    TQZUsageTypes usages;
    for (int u = 0; u < kStatUsageTypeCount; ++u) {
      for (int m = 0; m < kStatModeCount; ++m) {
        const TQZStatIndicatorTypes set = table[u][m];
        if (!set.IsEmpty()) usages.Include(static_cast<TQZUsageType>(u));
        common &= set;
      }
    }
    // The members are written only after the source has answered, so a failed load leaves them
    // unchanged.
    fIndicators = table;
    fCommonIndicators = common;
    fIndicatorUsageTypes = usages;
  });
}

TQZStatIndicatorTypes TQZStatisticsController::GetCommonIndicators() {
  LoadIndicators();
  return fCommonIndicators;
}

TQZUsageTypes TQZStatisticsController::GetIndicatorUsageTypes() {
  LoadIndicators();
  return fIndicatorUsageTypes;
}

TQZStatIndicatorTypes TQZStatisticsController::GetIndicators(int32_t usageType, int32_t mode) {
  LoadIndicators();
  // Checked while the values are still signed: -1 converted to size_t would become a huge index.
  if (usageType < 0 || usageType >= kStatUsageTypeCount || mode < 0 || mode >= kStatModeCount)
    return {};
  return fIndicators[static_cast<size_t>(usageType)][static_cast<size_t>(mode)];
}

TQZStatIndicatorTypes TQZStatisticsController::GetItemIndicators(IQZStatInfoItem* item,
                                                                 int32_t mode) {
  // A copy of the cached set, so what the table adjusts for one item does not affect the next.
  TQZStatIndicatorTypes set = GetIndicators(GetItemUsage(item), mode);
  if (fSource) fSource->AdjustItemIndicators(item, mode, set);
  return set;
}

TQZUsageType TQZStatisticsController::GetItemUsage(IQZStatInfoItem* item) {
  TQZUsageType usage = utUnspecified;
  // Reset again because an override may have written to usage before answering false.
  if (!TryGetUsageType(item, usage)) usage = utUnspecified;
  return usage;
}

bool TQZStatisticsController::TryGetUsageType(IQZStatInfoItem* item, TQZUsageType& usageType) {
  (void)item;
  usageType = utUnspecified;
  return false;
}

TQZStatIndicatorTypes TQZStatisticsController::GetUsageComputedIndicators(TQZUsageType usageType,
                                                                          uint8_t ignored,
                                                                          int32_t argument) {
  (void)ignored;
  // The second argument is always 1, whatever the caller passed as ignored; only the usage type
  // and argument are forwarded.
  return fSource ? fSource->GetUsageIndicators(usageType, 1, argument) : TQZStatIndicatorTypes{};
}

TQZStatIndicatorTypes TQZStatisticsController::GetItemStoredIndicators(IQZStatInfoItem* item) {
  // Through the table's members, so that a table overriding them is heard.
  if (!fSource) return {};
  // The item is reduced to its usage type first; the adjustment on the next line receives the item
  // itself, so two items of one usage type can still end up with different sets.
  TQZStatIndicatorTypes set = fSource->GetUsageComputedIndicators(GetItemUsage(item), 0, 0);
  fSource->AdjustItemStoredIndicators(item, set);
  return set;
}

void TQZStatisticsController::AdjustItemStoredIndicators(IQZStatInfoItem* item,
                                                         TQZStatIndicatorTypes& indicators) {
  // Adjusts by usage type only; without a source the caller's set stays as it is.
  if (fSource) fSource->AdjustUsageIndicators(GetItemUsage(item), indicators);
}

bool TQZStatisticsController::GetItemCapability(IQZStatInfoItem* item, uint8_t capability) {
  // Without a source the answer is false and the item's usage type is not looked up.
  return fSource && fSource->GetUsageCapability(GetItemUsage(item), capability);
}

bool TQZStatisticsController::GetItemKeepExisting(IQZStatInfoItem* item) {
  return fSource && fSource->GetUsageKeepExisting(GetItemUsage(item));
}

// Not symmetric: a Float item fits an Integer column, but an Integer item does not fit a Float
// column. A Variant never pairs with None, while None with None passes as equal.
bool StatItemMatchesColumn(TQZDataType itemType, TQZDataType columnType) noexcept {
  return itemType == columnType || (itemType == dtFloat && columnType == dtInteger) ||
         (itemType == dtVariant && columnType != dtNone) ||
         (columnType == dtVariant && itemType != dtNone);
}

TQZDataStatisticsController::TQZDataStatisticsController(IQZDataStatisticsSource* source,
                                                         IQZDataSource* dataSource,
                                                         TQZContainedDataStatistics* contained)
    : TQZStatisticsController(source, contained), fDataSource(dataSource) {}

// usageType receives the column's value only on the last step, so each false answer leaves
// utUnspecified.
bool TQZDataStatisticsController::TryGetUsageType(IQZStatInfoItem* item, TQZUsageType& usageType) {
  usageType = utUnspecified;
  if (!fDataSource || !item) return false;
  Ref<IQZColumnInfos> infos = fDataSource->get_ColumnDefs();
  if (!infos) return false;
  const std::string name = item->get_Name();
  const int32_t index = item->get_Index();
  Ref<IQZColumnInfo> column;
  if (index >= 0 && index < infos->get_Count()) {
    column = infos->ColumnInfoAt(index);
    // The index is only a shortcut. When an item "Price" has index 2 but column 2 is now "Qty",
    // the column is dropped here and looked up by name below.
    if (column && column->get_Name() != name) column = nullptr;
  }
  if (!column) column = infos->FindColumnInfo(name);
  // A column of the right name still does not count when the types disagree, such as a String item
  // over an Integer column.
  if (!column || !StatItemMatchesColumn(item->get_DataType(), column->get_DataType())) return false;
  usageType = column->get_UsageType();
  return true;
}

// ---------------------------------------------------------------------------------------
// The factory

namespace {
std::atomic<TQZDataStatisticsFactory> gDataStatisticsFactory{nullptr};
}  // namespace

void SetDataStatisticsFactory(TQZDataStatisticsFactory factory) noexcept {
  // Release here pairs with acquire in the getter: a thread that sees the pointer also sees what
  // was written before it was registered.
  gDataStatisticsFactory.store(factory, std::memory_order_release);
}

TQZDataStatisticsFactory GetDataStatisticsFactory() noexcept {
  return gDataStatisticsFactory.load(std::memory_order_acquire);
}

bool CallDataStatisticsFactory(TQZCustomDataSource* source,
                               std::unique_ptr<TQZContainedDataStatistics>& contained) {
  // Loaded once into a local, so the pointer tested is the pointer called even if the factory is
  // replaced meanwhile.
  const TQZDataStatisticsFactory factory = GetDataStatisticsFactory();
  if (!factory) return false;
  contained = factory(source);
  // True means that a factory ran, not that it gave a holder; contained may be null.
  return true;
}

bool CreateDataStatistics(TQZCustomDataSource* source,
                          std::unique_ptr<TQZContainedDataStatistics>& contained,
                          std::unique_ptr<TQZDataStatisticsController>& controller,
                          const TQZStatisticsCreated& onCreated) {
  // Both objects are built in locals, so an early return or an exception leaves the caller's
  // pointers unchanged.
  std::unique_ptr<TQZContainedDataStatistics> made;
  if (!CallDataStatisticsFactory(source, made) || !made) return false;
  // The controller keeps plain pointers to the table and the holder. Moving the unique_ptr below
  // does not move the holder itself, so the address stays valid.
  auto madeController = std::make_unique<TQZDataStatisticsController>(
      static_cast<IQZDataStatisticsSource*>(source), static_cast<IQZDataSource*>(source),
      made.get());
  // Runs before the outputs are assigned: the callback has to use its argument, since the caller's
  // contained and controller do not hold the new objects yet.
  if (onCreated) onCreated(made->StatisticsIntf());
  contained = std::move(made);
  controller = std::move(madeController);
  return true;
}

}  // namespace qz
