// The sampling builders: the row selections of the sampling node, the partition node and the
// learning partition. A builder reads a source list (position -> row number) and appends the
// rows it chooses to an output list, which it never empties first. All randomness comes from
// the caller's generator, so a run is reproducible from the engine's seed.
//
//     std::vector<int64_t> rows;
//     QZ_SamplingBuilder::BuildRandomSampling(stRelative, 10.0, n, AllRows(n), rows, nullptr,
//                                             random.get());
//
// The size of a sample ("count to take") is Round(Value) for stAbsolute and
// Round(RowCount * Value / 100) for stRelative; Round is to the nearest integer with halves to
// even.
#pragma once

#include <cstdint>
#include <vector>

#include "model/model_intf.h"
#include "nodes/mining/sampling_types.h"

namespace qz {

using TQZRowList = std::vector<int64_t>;

// Round half to even into a 64-bit integer.
int64_t SamplingRound(double value) noexcept;
// The rows 0 ... n - 1.
TQZRowList AllRows(int64_t n);

namespace QZ_SamplingBuilder {

// The count of rows a sample of value takes from rowCount rows.
int64_t CountToTake(TQZSamplingType type, double value, int64_t rowCount) noexcept;

// Appends n ascending positions of 0 ... count - 1 chosen without replacement (selection
// sampling: position i taken with probability remaining / (count - i), one draw per position
// examined, none when n equals count).
void SelectWithoutReplacement(int64_t n, int64_t count, TQZRowList& positions, IQZRandom* random);
// Replaces positions by n draws below count, sorted ascending (duplicates stay); 0 ... count - 1
// without a draw when n equals count.
void SelectWithReplacement(int64_t n, int64_t count, TQZRowList& positions, IQZRandom* random);

// S rows of source chosen uniformly without replacement, in source order (all of source when S
// equals its count). Boundaries (optional): the bins 0, w, ..., (k - 1) w and rowCount - 1 of
// k = Round(log10(rowCount) * 3.32 + 1) bins of w = Round(rowCount / k).
void BuildRandomSampling(TQZSamplingType type, double value, int64_t rowCount,
                         const TQZRowList& source, TQZRowList& output, TQZRowList* boundaries,
                         IQZRandom* random);

// The rows cut into consecutive blocks of groupSize rows (a percentage of availableRows for a
// relative groupType; the last block takes the rest); each block gives Round(size * S / N)
// rows (at least one), the difference to S spread in one pass over the blocks in order.
void BuildRandomUniformSampling(TQZSamplingType type, double value, int64_t rowCount,
                                double groupSize, TQZSamplingType groupType, int64_t availableRows,
                                const TQZRowList& source, TQZRowList& output,
                                TQZRowList* boundaries, IQZRandom* random);

// rowGroups: the group of each source position; groupSizes: the rows of each group. Every
// group gives its share (at least one with keepEveryGroup), the difference to S spread from the
// largest group to the smallest; the output ascends.
void BuildStratifiedSampling(TQZSamplingType type, double value, int64_t rowCount,
                             bool keepEveryGroup, const std::vector<int64_t>& rowGroups,
                             const std::vector<int64_t>& groupSizes, const TQZRowList& source,
                             TQZRowList& output, IQZRandom* random);

// The rows start ... start + S - 1, never past rowCount.
void BuildSequenceSampling(TQZSamplingType type, double value, int64_t rowCount, int64_t start,
                           TQZRowList& output, TQZRowList* boundaries);

// Group g gives Ceil(factors[g] * its size) rows (1.0 beyond the factors), drawn with
// replacement when that exceeds its size; the output ascends, repeated rows adjacent.
void BuildBiasedSampling(TQZSamplingType type, double value, int64_t rowCount,
                         const std::vector<int64_t>& rowGroups,
                         const std::vector<int64_t>& groupSizes, const TQZRowList& source,
                         TQZRowList& output, TQZRowList* boundaries,
                         const std::vector<double>& factors, IQZRandom* random);

}  // namespace QZ_SamplingBuilder

}  // namespace qz
