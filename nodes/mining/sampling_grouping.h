// Rows grouped by the values of key columns, for the stratified and biased samplings: every row
// gets the number of its group, the groups numbered in ascending key order (nulls first; the
// values of a continuous numeric column first cut into interquantile intervals, its nulls after
// the last interval; a Variant column's values in the variant order of the unique values:
// numbers numerically, texts apart from them). A group's number is not its value's index in the
// column's unique values: the biased sampling looks the factors up by value
// (SourceGroupBiasFactors).
#pragma once

#include <cstdint>
#include <vector>

#include "core/core_intf.h"
#include "data/data_intf.h"

namespace qz {

// The interval numbers of continuous values (NaN: null). n = Round(log10(count) * 3.32 + 1)
// intervals between the smallest and the largest value, each boundary the value at a step of
// Round(non-null count / n) sorted positions (never past the last value); a value maps to the
// first j with b[j] <= x < b[j + 1] (else n - 1), a null to n + 1.
std::vector<int64_t> InterquantileIntervals(const std::vector<double>& values);

// Fills rowGroups (a group number per row) and groupSizes (rows per group) for the key columns
// of source; with rows, only those rows are grouped (the source seen through that row list:
// rowGroups has one entry per element of rows). Progress "Group data" (and "Interquantile
// separation" per continuous column) under context when given; false when it was cancelled (a
// cancel is looked for every 1024 rows while the keys are read, cut and sorted, before the rows'
// counted steps).
bool GroupRowsByColumns(IQZDataSource* source, const std::vector<int32_t>& columns,
                        IQZProgressTrackerProcess* context, std::vector<int64_t>& rowGroups,
                        std::vector<int64_t>& groupSizes,
                        const std::vector<int64_t>* rows = nullptr);

}  // namespace qz
