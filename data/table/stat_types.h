// The vocabulary shared by the statistics of tables and the tables that carry them: the
// indicators a column's statistics can hold, the options of a statistics container and the ways
// a statistics builder treats what it already holds.
#pragma once

#include <array>
#include <cstdint>

#include "core/values/enum_registry.h"
#include "core/values/sets.h"
#include "data/table/column_types.h"

namespace qz {

// The indicators of a column's statistics (TQZStatIndicatorType, shared with core): the plain
// ones sitMin .. sitTotalCount, then those of the differences of consecutive values.
using TQZStatIndicatorTypes = TQZSet<TQZStatIndicatorType, uint32_t>;

// Every indicator (0x1FFFF) and the plain ones sitMin .. sitTotalCount (1023).
inline constexpr TQZStatIndicatorTypes kAllStatIndicators =
    TQZStatIndicatorTypes::FromBits((uint32_t{1} << (sitDifCount + 1)) - 1);
inline constexpr TQZStatIndicatorTypes kPlainStatIndicators =
    TQZStatIndicatorTypes::FromBits((uint32_t{1} << (sitTotalCount + 1)) - 1);
// The named set of the plain indicators.
inline constexpr TQZStatIndicatorTypes sitCommon = kPlainStatIndicators;

// How a table's statistics container behaves: created on first request, refreshed and computed
// automatically, assignable, stored with the table.
QZ_ENUM(QZ_Types, TQZStatContainerOption, uint8_t, scoAutoCreate, scoAutoRefresh, scoAutoCompute,
        scoAssignable, scoStorable)
using TQZStatContainerOptions = TQZSet<TQZStatContainerOption, uint8_t>;

// What the unique values of a statistics item offer (GetUniqueValuesCapabilities answers them
// as the bits 1 << capability of a byte): editing, an order, a selection by reference, strings
// compared by their bytes.
enum TQZStatUniqueValuesCapability : uint8_t {
  uvcEdit,
  uvcOrder,
  uvcSelectRef,
  uvcRespectBinaryCompare,
};
constexpr uint8_t UniqueValuesCapabilityBit(TQZStatUniqueValuesCapability c) noexcept {
  return static_cast<uint8_t>(1u << c);
}

// What a statistics builder does with the statistics it already holds.
QZ_ENUM(QZ_Types, TQZStatisticsBuilderBehavior, uint8_t, sbbRebuild, sbbKeepExisting,
        sbbCompareUnique)

// The number of usage types (utUnspecified .. utItem) and of processing modes (0 execute,
// 1 teach).
inline constexpr int kStatUsageTypeCount = 10;
inline constexpr int kStatModeCount = 2;
// Every usage type (1023) and both processing modes (3).
inline constexpr TQZUsageTypes kAllStatUsageTypes =
    TQZUsageTypes::FromBits((uint16_t{1} << kStatUsageTypeCount) - 1);
inline constexpr uint8_t kAllStatModes = 3;

// One indicator set per usage type and processing mode.
using TQZStatIndicatorsTable =
    std::array<std::array<TQZStatIndicatorTypes, kStatModeCount>, kStatUsageTypeCount>;

// The demands a statistics consumer makes on a column: the least row count, no nulls, no single
// value.
struct TQZDataStatConstraintParams {
  int32_t MinRowCount = 0;
  bool NotNull = false;
  bool NotSingular = false;
};

}  // namespace qz
