// Preparation and evaluation of a filter: the AND groups, the data type each condition is read
// in, one reader per column (shared by the conditions on it), one predicate per condition, the
// row-range scanner of the row-number conditions, and the scan of a whole table in blocks on
// several threads.
//
// A TQZFilterPlan is what Prepare resolves once (groups, base dates, types, column indexes); a
// TQZPreparedFilter is one thread's readers and predicates over the plan. The collection holds
// one prepared filter for Evaluate; SelectRows makes one per thread. Rows are scanned in blocks
// of 4,096: every AND group narrows a selection vector condition by condition (a condition reads
// its column once per block through batch reads, shared with the other conditions of that
// column), a row that one group passed is not tried by the next, and the groups' rows merge in
// row order. Chunks of rows go to up to 16 threads and are joined in row order, so the answer is
// the ascending list of the rows that Evaluate passes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/core_intf.h"
#include "core/errors/exceptions.h"
#include "core/values/variant.h"
#include "data/table/column_readers.h"
#include "nodes/transform/filter/filter_predicates.h"
#include "nodes/transform/filter/filter_types.h"

namespace qz {

class TQZFilterColumnCollection;
struct TQZFilterDateScan;

// One condition as the preparation resolved it.
struct TQZFilterPlanItem {
  TQZPredicateSpec Spec;
  TQZDataType ChosenType = dtNone;  // what the condition's values fit (else dtVariant)
  int32_t Column = -1;              // -1: the row number
  bool RowNumber = false;
  // The range a row-number condition restricts the rows to (filter_prepare.cpp).
  Variant RangeValue, RangeLower, RangeUpper;
  std::vector<Variant> RangeList;
};

struct TQZFilterPlan {
  std::vector<TQZFilterPlanItem> Items;
  std::vector<int32_t> GroupEnds;
  // Per column of the source: the agreed type and the conditions using it.
  std::vector<TQZDataType> ColumnTypes;
  std::vector<int32_t> ColumnUses;
  Ref<IQZDataSource> Source;
};

// The 1-based row number as a column: GetValueAsInteger and AsVariant give row + 1; the other
// typed reads raise "Abstract method calling TQZRowNumberColumnReader.<method>".
class TQZRowNumberColumnReader : public TQZImplements<TQZCustomColumnReader, IQZValuesReader> {
  QZ_CLASS(TQZRowNumberColumnReader, TQZCustomColumnReader)

 public:
  explicit TQZRowNumberColumnReader(TQZDataType dataType) noexcept : fDataType(dataType) {}
  int64_t get_Count() override { RaiseGetCount(); }
  TQZDataType get_DataType() override { return fDataType; }
  bool GetValueAsBoolean(int64_t, bool&) override;
  bool GetValueAsDateTime(int64_t, double&) override;
  bool GetValueAsFloat(int64_t, double&) override;
  bool GetValueAsInteger(int64_t row, int64_t& value) override {
    value = row + 1;
    return true;
  }
  bool GetValueAsString(int64_t, std::string&) override;
  Variant AsVariant(int64_t row) override { return Variant(row + 1); }
  bool IsNull(int64_t) override { return false; }

 private:
  TQZDataType fDataType;
};

// One row of an inner reader kept: the reads of the same row after the first answer the kept
// value (the conditions of one column read it once per row).
class TQZFilterCachedColumnReader : public TQZImplements<TQZCustomColumnReader, IQZValuesReader> {
  QZ_CLASS(TQZFilterCachedColumnReader, TQZCustomColumnReader)

 public:
  explicit TQZFilterCachedColumnReader(Ref<IQZValuesReader> inner) noexcept
      : fInner(std::move(inner)) {}
  int64_t get_Count() override { return fInner->get_Count(); }
  TQZDataType get_DataType() override { return fInner->get_DataType(); }
  bool GetValueAsBoolean(int64_t row, bool& value) override;
  bool GetValueAsDateTime(int64_t row, double& value) override;
  bool GetValueAsFloat(int64_t row, double& value) override;
  bool GetValueAsInteger(int64_t row, int64_t& value) override;
  bool GetValueAsString(int64_t row, std::string& value) override;
  Variant AsVariant(int64_t row) override;
  bool IsNull(int64_t) override { return false; }

 private:
  // Reads row into the kept value (once per row).
  void Fetch(int64_t row);
  Ref<IQZValuesReader> fInner;
  int64_t fRow = -1;
  bool fPresent = false;
  bool fBoolean = false;
  double fDouble = 0;
  int64_t fInteger = 0;
  std::string fString;
  Variant fVariant;
};

// The rows a filter can pass, from its row-number conditions: a sorted list of inclusive row
// ranges (a superset of the passing rows), or every row.
class TQZFilterRowRanges {
 public:
  struct TRange {
    int64_t First;
    int64_t Last;
  };
  // From the prepared collection's groups and row-number conditions.
  void Init(TQZFilterColumnCollection* collection, int64_t rowCount);
  void Init(const TQZFilterPlan& plan, int64_t rowCount);
  // The next row to test, ascending; false when none is left.
  bool Next(int64_t& row);
  bool InUse() const noexcept { return fInUse; }
  const std::vector<TRange>& Ranges() const noexcept { return fRanges; }
  int64_t RowCount() const noexcept { return fRowCount; }

 private:
  std::vector<int32_t> fGroupEnds;
  int64_t fRowCount = 0;
  bool fInUse = false;
  std::vector<TRange> fRanges;
  int64_t fPosition = -1;
  int64_t fRow = -1;
};

// One thread's readers and predicates over a plan.
class TQZPreparedFilter {
 public:
  // Per-row reads share one reader per column (a cached reader when several conditions use
  // it); block scans share one block per column.
  explicit TQZPreparedFilter(std::shared_ptr<const TQZFilterPlan> plan);
  TQZPreparedFilter(const TQZPreparedFilter&) = delete;
  TQZPreparedFilter& operator=(const TQZPreparedFilter&) = delete;

  // Group by group, each stopping at its first false condition; the first passing group ends.
  bool Evaluate(int64_t row);
  // Appends to out, ascending, the rows of rows (ascending, within [start, start + count)) that
  // pass; the rows' values are read as one block of the columns.
  void EvaluateBlock(int64_t start, int64_t count, const int64_t* rows, size_t rowCount,
                     std::vector<int64_t>& out);
  // Every row or no row of the source passes where the bounds of the columns read tell it
  // (TQZCachedRows::ReaderValueBounds: a group passes every row when each of its conditions
  // does, none when one of them passes none), else unknown; unknown too when a condition may
  // raise as a row is evaluated (then every condition is unknown). conditions, when given,
  // receives what the bounds tell of each condition.
  TQZBoundsAnswer DecideByBounds(std::vector<TQZBoundsAnswer>* conditions = nullptr) const;
  // What the bounds told of each condition (DecideByBounds), for EvaluateBlock: a condition
  // known to pass every row is not tested, a group holding one known to pass no row is not
  // tried (Evaluate, the plain way, tests every condition still).
  void PassOverKnown(std::vector<TQZBoundsAnswer> conditions);
  const TQZFilterPlan& Plan() const noexcept { return *fPlan; }

 private:
  std::shared_ptr<const TQZFilterPlan> fPlan;
  std::vector<std::unique_ptr<TQZRowPredicate>> fPredicates;
  std::vector<TQZFilterColumnBlock*> fItemBlocks;  // per condition (nil: none)
  std::vector<std::unique_ptr<TQZFilterColumnBlock>> fBlocks;
  std::vector<TQZBoundsAnswer> fKnown;  // per condition (empty: nothing known)
  std::vector<uint8_t> fGroupNone;      // per group: a condition of it passes no row
  // Scratch of EvaluateBlock.
  std::vector<int64_t> fRemaining, fWork, fPassed, fMerged;
};

// The least and greatest present date-time of the source's column read as date-times (nulls
// and NaNs are no dates; of equal ones the first in row order), in blocks and on threads as scan
// says (its Progress aside); false when the column holds none. step, when given, is told the
// rows of every round of blocks read; its false ends the scan with EAbort.
bool ScanColumnDateRange(IQZDataSource* source, int32_t column, const TQZFilterDateScan& scan,
                         const std::function<bool(int64_t)>& step, double& least, double& greatest);

// An abort that reached a filter's work under process: nothing when a cancel of process caused
// it (a cancel pending, CancelAsked of core/threads/progress_process.h: the work then ends
// cancelled); else (no process, or no cancel asked: a reader that gave up on its own) raised
// as a failure, EQZException with the abort's message, so that only a real cancel ends the
// work cancelled. Without a process nothing could have asked a cancel: the abort is a failure.
// Called inside the abort's handler.
void RaiseUnlessCancelled(IQZProgressTrackerProcess* process, const EAbort& abort);
// The abort as a failure: EQZException with its message, the abort as the inner exception (to
// be called inside the abort's handler).
[[noreturn]] void RaiseAbortAsFailure(const EAbort& abort);

// The rows of the plan's source within [first, end) (end below 0: the source's end) that pass
// (TQZFilterColumnCollection::SelectRowSelection).
TQZFilterRowSelection SelectFilterRowSelection(const std::shared_ptr<const TQZFilterPlan>& plan,
                                               int32_t threads, int64_t blockRows,
                                               int64_t first = 0, int64_t end = -1);

}  // namespace qz
