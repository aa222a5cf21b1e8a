/*
 * Decides which rows of a data source pass a list of conditions joined by AND and OR. Prepare
 * resolves the conditions into a plan (groups, column types, period dates), and a prepared filter
 * turns the plan into readers and predicates. Rows are then tested one at a time, or in blocks
 * after row-number conditions and column bounds have ruled out what they can. The plan is constant
 * and shared between threads, while a prepared filter holds scratch buffers, so each scanning
 * thread gets its own. Prepare must run first; until then, and after Unprepare, no row passes.
 */
#include "nodes/transform/filter/filter_prepare.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <new>

#include "config/item_refs.h"
#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/threads/progress_process.h"
#include "core/threads/progress_types.h"
#include "core/threads/thread_pool.h"
#include "core/threads/work_item.h"
#include "core/values/value_convert.h"
#include "data/table/cached_rows.h"
#include "data/table/column_readers.h"
#include "nodes/transform/filter/filter_columns.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Readers

bool TQZRowNumberColumnReader::GetValueAsBoolean(int64_t, bool&) {
  // A row number is served as an integer or a variant; the other typed reads raise, so a predicate
  // on this reader must be made for one of those two types.
  CreateAbstractError(this, "GetValueAsBoolean")->Raise();
  return false;
}
bool TQZRowNumberColumnReader::GetValueAsDateTime(int64_t, double&) {
  CreateAbstractError(this, "GetValueAsDateTime")->Raise();
  return false;
}
bool TQZRowNumberColumnReader::GetValueAsFloat(int64_t, double&) {
  CreateAbstractError(this, "GetValueAsFloat")->Raise();
  return false;
}
bool TQZRowNumberColumnReader::GetValueAsString(int64_t, std::string&) {
  CreateAbstractError(this, "GetValueAsString")->Raise();
  return false;
}

// Keeps the value of the last row read, so that several conditions on one column read and convert
// a cell once per row.
void TQZFilterCachedColumnReader::Fetch(int64_t row) {
  if (row == fRow) return;
  // Just the field of the inner reader's type is filled, with floats and date-times sharing
  // fDouble. The getters below are therefore meaningful for the inner reader's own type.
  switch (fInner->get_DataType()) {
    case dtBoolean:
      fPresent = fInner->GetValueAsBoolean(row, fBoolean);
      break;
    case dtDateTime:
      fPresent = fInner->GetValueAsDateTime(row, fDouble);
      break;
    case dtFloat:
      fPresent = fInner->GetValueAsFloat(row, fDouble);
      break;
    case dtInteger:
      fPresent = fInner->GetValueAsInteger(row, fInteger);
      break;
    case dtString:
      fPresent = fInner->GetValueAsString(row, fString);
      break;
    default:
      fVariant = fInner->AsVariant(row);
      fPresent = !fVariant.IsNullOrEmpty();
      break;
  }
  // Set after the read, so a read that raised does not mark its row as cached and is tried again
  // at the next call.
  fRow = row;
}

// The value is assigned even when the cell is missing; the result says whether it means anything.
// The other typed getters work the same way.
bool TQZFilterCachedColumnReader::GetValueAsBoolean(int64_t row, bool& value) {
  Fetch(row);
  value = fBoolean;
  return fPresent;
}
bool TQZFilterCachedColumnReader::GetValueAsDateTime(int64_t row, double& value) {
  Fetch(row);
  value = fDouble;
  return fPresent;
}
bool TQZFilterCachedColumnReader::GetValueAsFloat(int64_t row, double& value) {
  Fetch(row);
  value = fDouble;
  return fPresent;
}
bool TQZFilterCachedColumnReader::GetValueAsInteger(int64_t row, int64_t& value) {
  Fetch(row);
  value = fInteger;
  return fPresent;
}
bool TQZFilterCachedColumnReader::GetValueAsString(int64_t row, std::string& value) {
  Fetch(row);
  value = fString;
  return fPresent;
}
Variant TQZFilterCachedColumnReader::AsVariant(int64_t row) {
  Fetch(row);
  return fVariant;
}

// ---------------------------------------------------------------------------------------
// Row ranges

namespace {

// Waits for every task queued so far before its frame, which the tasks point into, is left
// (a failure to queue the next one or an error raised by a wait).
struct TQueuedTasksWait {
  // A reference, so items queued after this object is made are waited for too. Declare it after
  // the item list and everything the tasks use: locals are destroyed in reverse order, so the wait
  // then comes first.
  const std::vector<Ref<IQZWorkItem>>& Items;
  ~TQueuedTasksWait() {
    for (const Ref<IQZWorkItem>& item : Items) {
      if (!item) continue;
      // An error leaving a destructor during unwinding would end the process, so errors of the
      // wait are dropped here.
      try {
        item->WaitFor(kWaitInfinite);
      } catch (...) {
      }
    }
  }
};

// The condition's range of 0-based rows [first, last] (last < first: none); full otherwise. The
// bounds are taken conservatively for non-integral values (row numbers below 2.5 are 1 and 2),
// so the ranges never leave out a passing row; a value that is no number restricts nothing.
struct TRowSpan {
  int64_t First;
  int64_t Last;
};

// False for a value that does not convert, for a conversion that raises, and for NaN or infinity,
// so the arithmetic in RowSpanOf sees finite numbers.
bool NumberOf(const Variant& v, double& d) {
  try {
    return TryVarToFloat(v, d) && std::isfinite(d);
  } catch (const std::exception&) {
    return false;
  }
}

// Limits a bound to -1 .. rowCount before the cast, because casting a double outside the integer's
// range is undefined. Both ends stay useful: -1 as a last row and rowCount as a first row each
// give an empty span. NaN must not come here; NumberOf keeps it out.
int64_t Clamp(double v, int64_t rowCount) {
  if (v < -1) return -1;
  if (v > static_cast<double>(rowCount)) return rowCount;
  return static_cast<int64_t>(v);
}

// Row numbers count from 1 and spans from 0, so row number k lies at index k - 1. The span may
// hold rows that fail, as the predicate still tests each one, but it must not lose a row that
// passes.
TRowSpan RowSpanOf(const TQZFilterPlanItem& item, int64_t rowCount) {
  const TRowSpan full{0, rowCount - 1};
  const TQZFilterRelationType r = item.Spec.Relation;
  double x = 0;
  switch (r) {
    case frtLess:
      if (!NumberOf(item.RangeValue, x)) return full;
      // The largest whole number below x is ceil(x) - 1, at index ceil(x) - 2. For x = 2.5 and for
      // x = 3 alike that is index 1, so row numbers 1 and 2 remain.
      return {0, Clamp(std::ceil(x) - 2, rowCount)};
    case frtLessOrEqual:
      if (!NumberOf(item.RangeValue, x)) return full;
      // For x = 2.5 the floor is 2, so the last index is 1, which is row number 2.
      return {0, Clamp(std::floor(x) - 1, rowCount)};
    case frtGreater:
      if (!NumberOf(item.RangeValue, x)) return full;
      // The smallest whole number above x is floor(x) + 1, at index floor(x). For x = 2.5 the span
      // starts at index 2, row number 3; an x of rowCount or more starts past the last row and
      // leaves nothing.
      return {Clamp(std::floor(x), rowCount), rowCount - 1};
    case frtGreaterOrEqual:
      if (!NumberOf(item.RangeValue, x)) return full;
      // For x = 2.5 the ceiling is 3, so the span starts at index 2; for x = 3 it starts there
      // too, as row number 3 itself passes.
      return {Clamp(std::ceil(x) - 1, rowCount), rowCount - 1};
    case frtEqual:
      if (!NumberOf(item.RangeValue, x)) return full;
      // A fractional number equals no row number.
      if (x != std::floor(x)) return {0, -1};
      // A value outside the rows gives an index of -1 or rowCount, which Init's intersection with
      // the whole source turns into an empty span.
      return {Clamp(x - 1, rowCount), Clamp(x - 1, rowCount)};
    case frtIsNull:
      return {0, -1};
    case frtBetween: {
      double lo = 0, hi = 0;
      if (!NumberOf(item.RangeLower, lo) || !NumberOf(item.RangeUpper, hi)) return full;
      // Bounds 1.5 and 4 give indices 1 to 3, that is row numbers 2, 3 and 4.
      return {Clamp(std::ceil(lo) - 1, rowCount), Clamp(std::floor(hi) - 1, rowCount)};
    }
    case frtIn: {
      if (item.RangeList.empty()) return {0, -1};
      // The list is covered by one span from its least to its greatest number: 9 and 2 give
      // indices 1 to 8, and the predicate drops the rows between. One entry that is no number
      // makes the whole source a candidate.
      double lo = std::numeric_limits<double>::infinity(), hi = -lo;
      for (const Variant& e : item.RangeList) {
        if (!NumberOf(e, x)) return full;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
      return {Clamp(std::ceil(lo) - 1, rowCount), Clamp(std::floor(hi) - 1, rowCount)};
    }
    // The remaining relations are not narrowed to a span; their predicates decide row by row.
    default:
      return full;
  }
}

}  // namespace

void TQZFilterRowRanges::Init(TQZFilterColumnCollection* collection, int64_t rowCount) {
  const TQZFilterPlan* plan = collection ? collection->Plan() : nullptr;
  if (!plan) {
    *this = TQZFilterRowRanges();
    fRowCount = rowCount;
    return;
  }
  Init(*plan, rowCount);
}

// Intersects the spans of the row-number conditions within an AND group and unites the groups. The
// result is a superset of the passing rows, in ascending, disjoint ranges.
void TQZFilterRowRanges::Init(const TQZFilterPlan& plan, int64_t rowCount) {
  fGroupEnds = plan.GroupEnds;
  fRowCount = rowCount;
  // Stays false through the early returns below, and Next then walks every row of the source.
  fInUse = false;
  fRanges.clear();
  fPosition = -1;
  fRow = -1;
  if (rowCount <= 0) return;
  int32_t first = 0;
  for (int32_t end : plan.GroupEnds) {
    TRowSpan span{0, rowCount - 1};
    for (int32_t i = first; i <= end; ++i) {
      const TQZFilterPlanItem& item = plan.Items[static_cast<size_t>(i)];
      // A condition on a column says nothing about positions, so it leaves the group's span as it
      // is.
      if (!item.RowNumber) continue;
      const TRowSpan own = RowSpanOf(item, rowCount);
      span.First = std::max(span.First, own.First);
      span.Last = std::min(span.Last, own.Last);
    }
    first = end + 1;
    if (span.First == 0 && span.Last == rowCount - 1) {
      // This group may pass any row.
      fRanges.clear();
      return;
    }
    // A group with an empty span adds nothing. If that holds for every group, the ranges are in
    // use but empty, and Next yields no row.
    if (span.Last >= span.First) fRanges.push_back({span.First, span.Last});
  }
  fInUse = true;
  std::sort(fRanges.begin(), fRanges.end(),
            [](const TRange& a, const TRange& b) { return a.First < b.First; });
  // With the ranges sorted by their first row, comparing with the last merged one is enough: [0,
  // 4] and [3, 9] become [0, 9], while the adjacent [0, 4] and [5, 9] stay apart. Without the
  // merge a row in two groups' ranges would be visited twice.
  std::vector<TRange> merged;
  for (const TRange& r : fRanges) {
    if (!merged.empty() && r.First <= merged.back().Last)
      merged.back().Last = std::max(merged.back().Last, r.Last);
    else
      merged.push_back(r);
  }
  fRanges = std::move(merged);
}

// Yields the candidate rows in ascending order, one per call, and false at the end. Init must run
// again to start over.
bool TQZFilterRowRanges::Next(int64_t& row) {
  if (!fInUse) {
    if (fRow + 1 >= fRowCount) return false;
    row = ++fRow;
    return true;
  }
  if (fRanges.empty()) return false;
  // fPosition is -1 before the first range; within a range the row simply advances up to its
  // inclusive last row.
  if (fPosition >= 0 && fRow < fRanges[static_cast<size_t>(fPosition)].Last) {
    row = ++fRow;
    return true;
  }
  if (fPosition + 1 >= static_cast<int64_t>(fRanges.size())) return false;
  ++fPosition;
  fRow = fRanges[static_cast<size_t>(fPosition)].First;
  row = fRow;
  return true;
}

// ---------------------------------------------------------------------------------------
// The prepared filter

TQZPreparedFilter::TQZPreparedFilter(std::shared_ptr<const TQZFilterPlan> plan)
    : fPlan(std::move(plan)) {
  // Makes one reader and one block per column at its first use. Predicates and item blocks are
  // stored in the order of the plan's items, so one index serves all three lists.
  const TQZFilterPlan& p = *fPlan;
  const size_t columns = p.ColumnTypes.size();
  std::vector<Ref<IQZValuesReader>> plain(columns), shared(columns);
  std::vector<TQZFilterColumnBlock*> blocks(columns, nullptr);
  fPredicates.reserve(p.Items.size());
  fItemBlocks.reserve(p.Items.size());
  for (const TQZFilterPlanItem& item : p.Items) {
    Ref<IQZValuesReader> reader;
    TQZFilterColumnBlock* block = nullptr;
    if (item.RowNumber) {
      // The integer form is used when the condition's values fit integers; any other choice
      // compares the row number as a variant.
      reader = Ref<IQZValuesReader>(
          Make<TQZRowNumberColumnReader>(item.ChosenType == dtInteger ? dtInteger : dtVariant)
              .get());
    } else {
      const auto c = static_cast<size_t>(item.Column);
      if (!plain[c]) {
        GetTypedColumnReader(p.Source.get(), item.Column, p.ColumnTypes[c], nullptr, plain[c]);
        // Row-by-row tests of a column with two or more conditions go through the one-row cache. A
        // column with a single condition has nothing to share, so it skips that layer.
        shared[c] = p.ColumnUses[c] >= 2
                        ? Ref<IQZValuesReader>(Make<TQZFilterCachedColumnReader>(plain[c]).get())
                        : plain[c];
        auto made = std::make_unique<TQZFilterColumnBlock>();
        // Blocks read through the plain reader, since a cache of one row would not help batch
        // reads.
        made->Reader = plain[c];
        made->DataType = plain[c]->get_DataType();
        TQZObject* object = nullptr;
        // Marks a column read through the type-converting reader, whose cells may fail to convert;
        // DecideByBounds leaves such filters to the scan.
        made->Converted = TryGetInterfaceObject(plain[c].get(), object) &&
                          dynamic_cast<TQZConvertDataTypeColumnReader*>(object) != nullptr;
        blocks[c] = made.get();
        fBlocks.push_back(std::move(made));
      }
      reader = shared[c];
      block = blocks[c];
    }
    fPredicates.push_back(CreatePredicate(item.Spec, reader));
    // Row-number conditions push a null block, which keeps the indices aligned with the plan's
    // items.
    fItemBlocks.push_back(block);
  }
}

// Passes a row when some group has all its conditions true. With group ends 1 and 3, items 0 and 1
// form one group and items 2 and 3 the other. Testing stops at the first false condition of a
// group and at the first passing group, so conditions after that are not read for the row.
bool TQZPreparedFilter::Evaluate(int64_t row) {
  int32_t first = 0;
  for (int32_t end : fPlan->GroupEnds) {
    bool passes = true;
    for (int32_t i = first; i <= end && passes; ++i) {
      TQZRowPredicate* p = fPredicates[static_cast<size_t>(i)].get();
      // A missing predicate counts as false, as it does in EvaluateBlock.
      passes = p && p->Invoke(row);
    }
    if (passes) return true;
    first = end + 1;
  }
  return false;
}

// Combines what the column bounds say of each condition into an answer for the whole filter, and
// hands the single answers back for PassOverKnown when the whole stays undecided.
TQZBoundsAnswer TQZPreparedFilter::DecideByBounds(std::vector<TQZBoundsAnswer>* conditions) const {
  // Filled before any return, so the early answers below leave every condition marked Unknown.
  if (conditions) conditions->assign(fPredicates.size(), TQZBoundsAnswer::Unknown);
  // Bounds say nothing of a condition's errors: a filter whose conditions may raise (or read a
  // column through a conversion, which raises on a cell it cannot convert) is the scan's.
  for (size_t i = 0; i < fPredicates.size(); ++i) {
    if (fPredicates[i] && fPredicates[i]->MayRaise()) return TQZBoundsAnswer::Unknown;
    if (fItemBlocks[i] && fItemBlocks[i]->Converted) return TQZBoundsAnswer::Unknown;
  }
  bool allNone = true;
  int32_t first = 0;
  for (int32_t end : fPlan->GroupEnds) {
    TQZBoundsAnswer group = TQZBoundsAnswer::EveryRow;
    for (int32_t i = first; i <= end; ++i) {
      const TQZRowPredicate* p = fPredicates[static_cast<size_t>(i)].get();
      const TQZFilterColumnBlock* block = fItemBlocks[static_cast<size_t>(i)];
      TQZColumnValueBounds bounds;
      // A row-number condition has no block, so it is Unknown here and its group cannot be
      // answered as passing every row.
      const TQZBoundsAnswer own =
          p && block && TQZCachedRows::ReaderValueBounds(block->Reader.get(), bounds)
              ? p->Decide(bounds)
              : TQZBoundsAnswer::Unknown;
      if (conditions) (*conditions)[static_cast<size_t>(i)] = own;
      // Within AND, NoRow is final and EveryRow changes nothing. The answers EveryRow, Unknown,
      // NoRow take the group through EveryRow and Unknown to NoRow.
      if (group != TQZBoundsAnswer::NoRow && own != TQZBoundsAnswer::EveryRow) group = own;
    }
    first = end + 1;
    // One group that passes every row settles the OR. Conditions of later groups stay Unknown,
    // which does no harm as no scan follows.
    if (group == TQZBoundsAnswer::EveryRow) return group;
    allNone = allNone && group == TQZBoundsAnswer::NoRow;
  }
  // A filter without groups ends here as NoRow, in line with Evaluate, which passes nothing then.
  return allNone ? TQZBoundsAnswer::NoRow : TQZBoundsAnswer::Unknown;
}

// Takes the answers of DecideByBounds, one per plan item, for use by EvaluateBlock; Evaluate does
// not look at them. An empty list switches the shortcut off.
void TQZPreparedFilter::PassOverKnown(std::vector<TQZBoundsAnswer> conditions) {
  fKnown = std::move(conditions);
  fGroupNone.assign(fPlan->GroupEnds.size(), 0);
  if (fKnown.empty()) return;
  int32_t first = 0;
  for (size_t g = 0; g < fPlan->GroupEnds.size(); ++g) {
    // A single condition that no row passes empties its whole AND group.
    for (int32_t i = first; i <= fPlan->GroupEnds[g]; ++i)
      if (fKnown[static_cast<size_t>(i)] == TQZBoundsAnswer::NoRow) fGroupNone[g] = 1;
    first = fPlan->GroupEnds[g] + 1;
  }
}

void TQZPreparedFilter::EvaluateBlock(int64_t start, int64_t count, const int64_t* rows,
                                      size_t rowCount, std::vector<int64_t>& out) {
  // Marks every column's values as unread for the new block; nothing is read here. Without this
  // the blocks would keep serving the values of the previous rows.
  for (auto& b : fBlocks) b->Select(start, count);
  // The rows must be ascending and lie in [start, start + count). Each group is tried on the rows
  // no earlier group passed: of rows 0 to 5, if the first group passes 1 and 4, the second sees 0,
  // 2, 3 and 5, and if it passes 2 the result is 1, 2, 4.
  fRemaining.assign(rows, rows + rowCount);
  fPassed.clear();
  int32_t first = 0;
  const size_t groups = fPlan->GroupEnds.size();
  for (size_t g = 0; g < groups; ++g) {
    const int32_t end = fPlan->GroupEnds[g];
    if (fRemaining.empty()) break;
    if (!fKnown.empty() && fGroupNone[g]) {
      first = end + 1;
      continue;
    }
    fWork = fRemaining;
    size_t n = fWork.size();
    for (int32_t i = first; i <= end && n > 0; ++i) {
      const auto at = static_cast<size_t>(i);
      // A condition known to pass every row would leave the selection unchanged, so its column
      // need not be read for it.
      if (!fKnown.empty() && fKnown[at] == TQZBoundsAnswer::EveryRow) continue;
      TQZRowPredicate* p = fPredicates[at].get();
      n = p ? p->Filter(fWork.data(), n, fItemBlocks[at]) : 0;
    }
    first = end + 1;
    if (n == 0) continue;
    fWork.resize(n);
    // The group's rows join the passed rows in order and leave the rows still to try (none
    // after the last group).
    if (fPassed.empty()) {
      // Leaves fWork empty, which the choice of the taken rows below relies on.
      fPassed.swap(fWork);
    } else {
      fMerged.clear();
      // Both lists are ascending and share no row, because this group was tried on the remaining
      // rows alone; the merge therefore stays ascending without duplicates.
      std::merge(fPassed.begin(), fPassed.end(), fWork.begin(), fWork.end(),
                 std::back_inserter(fMerged));
      fPassed.swap(fMerged);
    }
    if (g + 1 == groups) break;
    // At least one row passed here, so an empty fWork can only mean the swap above, after which
    // fPassed holds exactly this group's rows. After a merge fWork still holds them.
    const std::vector<int64_t>& taken = fWork.empty() ? fPassed : fWork;
    fMerged.clear();
    std::set_difference(fRemaining.begin(), fRemaining.end(), taken.begin(), taken.end(),
                        std::back_inserter(fMerged));
    fRemaining.swap(fMerged);
  }
  out.insert(out.end(), fPassed.begin(), fPassed.end());
}

// ---------------------------------------------------------------------------------------
// The scan

namespace {

// A span of candidate rows [First, End).
struct TChunk {
  int64_t First;
  int64_t End;
};

// The upper limit for chosen and requested thread counts alike, in the row scan and in the date
// scan.
constexpr int32_t kMaxThreads = 16;

// Appends the chunk's passing rows to out, unless every row of the chunk passes: then nothing
// is appended and the answer is true.
bool ScanChunk(TQZPreparedFilter& filter, const TChunk& chunk, int64_t blockRows,
               std::vector<int64_t>& rows, std::vector<int64_t>& out) {
  // While every row has passed, out is cut back after each block. With blocks of 4 rows and a
  // chunk [0, 12), a full first block leaves no trace; if the second passes just rows 5 and 6,
  // rows 0 to 3 are put in front of them and listing goes on from there.
  bool full = true;
  // out may already hold the rows of earlier chunks; nothing before this position is touched.
  const size_t chunkStart = out.size();
  for (int64_t start = chunk.First; start < chunk.End; start += blockRows) {
    const int64_t count = std::min(blockRows, chunk.End - start);
    rows.resize(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) rows[static_cast<size_t>(i)] = start + i;
    filter.EvaluateBlock(start, count, rows.data(), rows.size(), out);
    if (!full) continue;
    // The block's rows are distinct and drawn from its own range, so an equal count means that all
    // of them passed.
    if (out.size() - chunkStart == static_cast<size_t>(count)) {
      out.resize(chunkStart);  // every row so far: kept as a span
      continue;
    }
    // The first block with a failing row: the chunk's rows before it join the list first.
    full = false;
    // At this point out holds just the current block's rows after chunkStart, so the gap opened
    // there keeps the list ascending. When the first block already fails, the gap has length zero.
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(chunkStart),
               static_cast<size_t>(start - chunk.First), 0);
    for (int64_t r = chunk.First; r < start; ++r)
      out[chunkStart + static_cast<size_t>(r - chunk.First)] = r;
  }
  return full;
}

void AppendSpan(std::vector<int64_t>& out, const TChunk& chunk) {
  for (int64_t r = chunk.First; r < chunk.End; ++r) out.push_back(r);
}

// Whether the chunks (ascending, disjoint) hold every row of the source.
bool CoverAll(const std::vector<TChunk>& chunks, int64_t rowCount) {
  // Counting is enough because the chunks do not overlap and lie within the scanned range. The
  // callers pass the length of that range, which may be shorter than the source.
  int64_t rows = 0;
  for (const TChunk& c : chunks) rows += c.End - c.First;
  return rows == rowCount;
}

}  // namespace

std::vector<int64_t> TQZFilterRowSelection::TakeRows() {
  // The list is moved out, so take it once. With AllRows set Rows is not filled, and the range
  // [First, End) is written out instead.
  if (!AllRows) return std::move(Rows);
  std::vector<int64_t> all(static_cast<size_t>(std::max<int64_t>(0, End - First)));
  for (int64_t r = First; r < End; ++r) all[static_cast<size_t>(r - First)] = r;
  return all;
}

TQZFilterRowSelection SelectFilterRowSelection(const std::shared_ptr<const TQZFilterPlan>& plan,
                                               int32_t threads, int64_t blockRows, int64_t firstRow,
                                               int64_t endRow) {
  TQZFilterRowSelection selection;
  // Without a plan, a condition or a source nothing is selected.
  if (!plan || plan->GroupEnds.empty() || !plan->Source) return selection;
  if (blockRows <= 0) blockRows = 4096;
  const int64_t rowCount = plan->Source->get_RowCount();
  selection.SourceRowCount = rowCount;
  // The range is forced into the source and cannot be reversed: with 100 rows, a first row of 120
  // and an end of 50 give [100, 100), an empty range. A negative end means up to the last row.
  const int64_t lo = std::clamp<int64_t>(firstRow, 0, rowCount);
  const int64_t hi = endRow < 0 ? rowCount : std::clamp<int64_t>(endRow, lo, rowCount);
  selection.First = lo;
  selection.End = hi;
  std::vector<int64_t>& result = selection.Rows;
  TQZFilterRowRanges ranges;
  ranges.Init(*plan, rowCount);
  // The candidate spans within the range, cut into chunks of whole blocks.
  const int64_t chunkRows = blockRows * 16;
  std::vector<TChunk> chunks;
  // Clips a candidate span to the requested range; a span wholly outside it adds no chunk. With
  // blocks of 4,096 rows a chunk has at most 65,536.
  auto addSpan = [&](int64_t first, int64_t end) {
    first = std::max(first, lo);
    end = std::min(end, hi);
    for (int64_t s = first; s < end; s += chunkRows)
      chunks.push_back({s, std::min(end, s + chunkRows)});
  };
  if (ranges.InUse())
    for (const auto& r : ranges.Ranges()) addSpan(r.First, r.Last + 1);
  else
    addSpan(0, rowCount);
  if (chunks.empty()) return selection;
  const int64_t scanned = hi - lo;

  // The first thread's prepared copy; the columns' bounds may answer without the rows.
  auto firstFilter = std::make_unique<TQZPreparedFilter>(plan);
  std::vector<TQZBoundsAnswer> known;
  // The bounds hold for every row the reader reads, so an answer drawn from them also holds for a
  // part of the source.
  switch (firstFilter->DecideByBounds(&known)) {
    case TQZBoundsAnswer::EveryRow:
      // Every row of the source passes, so the candidate spans are every row of the range.
      if (CoverAll(chunks, scanned))
        selection.AllRows = true;
      else
        for (const TChunk& c : chunks) AppendSpan(result, c);
      return selection;
    case TQZBoundsAnswer::NoRow:
      return selection;
    case TQZBoundsAnswer::Unknown:
      // The conditions and groups the bounds answer are passed over in the blocks.
      firstFilter->PassOverKnown(known);
      break;
  }

  // Zero or a negative count leaves the choice to the number of processors. More threads than
  // chunks would find nothing to do, hence the limit below.
  if (threads <= 0)
    threads = static_cast<int32_t>(
        std::clamp<int64_t>(TQZThreadPool::GetGlobal()->ProcessorCount(), 1, kMaxThreads));
  threads = std::min<int32_t>({threads, kMaxThreads, static_cast<int32_t>(chunks.size())});
  if (threads <= 1) {
    TQZPreparedFilter& filter = *firstFilter;
    std::vector<int64_t> rows;
    // While every chunk so far passed whole, nothing is listed.
    bool allSoFar = true;
    for (size_t i = 0; i < chunks.size(); ++i) {
      const bool full = ScanChunk(filter, chunks[i], blockRows, rows, result);
      // Once some chunk has been listed, a later full chunk must be written out too, since
      // ScanChunk appended nothing for it.
      if (full && !allSoFar) AppendSpan(result, chunks[i]);
      // The first chunk with a failing row ends the shortcut. The result then holds that chunk's
      // rows alone, so all rows of the chunks before it go in front to keep the order.
      if (!full && allSoFar) {
        allSoFar = false;
        std::vector<int64_t> before;
        for (size_t j = 0; j < i; ++j) AppendSpan(before, chunks[j]);
        result.insert(result.begin(), before.begin(), before.end());
      }
      // After the first chunk, room for the rows the others would pass at its rate (at most
      // every candidate row), so that the list is not copied as it grows.
      if (i == 0 && chunks.size() > 1 && !result.empty()) {
        int64_t candidates = 0;
        for (const TChunk& c : chunks) candidates += c.End - c.First;
        const int64_t first = chunks[0].End - chunks[0].First;
        // If 6,554 of the first 65,536 rows pass and there are ten such chunks, room is made for
        // about 68,818 rows: the rate times all candidates, plus five percent and one.
        const double rate = static_cast<double>(result.size()) / static_cast<double>(first);
        result.reserve(static_cast<size_t>(
            std::min<double>(static_cast<double>(candidates), rate * 1.05 * candidates + 1)));
      }
    }
    if (allSoFar) {
      // All chunks passed whole, but row-number ranges may have left gaps between them; the rows
      // must then be listed.
      if (CoverAll(chunks, scanned)) {
        selection.AllRows = true;
      } else {
        for (const TChunk& c : chunks) AppendSpan(result, c);
      }
    }
    return selection;
  }

  // Each thread its own prepared copy, made here (readers are asked for on this thread); the
  // chunks' rows are joined in row order.
  std::vector<std::unique_ptr<TQZPreparedFilter>> filters;
  filters.push_back(std::move(firstFilter));
  // Every thread's filter gets the same bounds answers, so no thread repeats conditions that are
  // already settled.
  for (int32_t t = 1; t < threads; ++t) {
    filters.push_back(std::make_unique<TQZPreparedFilter>(plan));
    filters.back()->PassOverKnown(known);
  }
  // Each chunk has its own slot for rows, flag and failure, so tasks write without a lock and the
  // order in which they finish does not affect the result.
  std::vector<std::vector<int64_t>> parts(chunks.size());
  // Bytes rather than vector<bool>, which packs flags into shared words: two tasks setting
  // neighbouring flags would then race.
  std::vector<uint8_t> fullParts(chunks.size(), 0);
  std::vector<std::exception_ptr> failures(chunks.size());
  // Hands each chunk index to exactly one task. Relaxed order is enough for a counter; the results
  // are read after the wait for the tasks.
  std::atomic<size_t> next{0};
  std::vector<Ref<IQZWorkItem>> items;
  // Room is taken before queueing. If the list had to grow after a task was queued and that
  // failed, the task would run without being in the list that is waited for.
  items.reserve(static_cast<size_t>(threads));
  // Stands after everything the tasks refer to, so on any way out it waits before those objects
  // are destroyed.
  TQueuedTasksWait wait{items};
  TQZThreadPool* pool = TQZThreadPool::GetGlobal();
  for (int32_t t = 0; t < threads; ++t) {
    TQZPreparedFilter* filter = filters[static_cast<size_t>(t)].get();
    if (TQZThreadPool::QueueFailureForTesting(static_cast<size_t>(t))) throw std::bad_alloc();
    // The filter pointer is copied because the loop variable is gone by the time the task runs;
    // the rest is captured by reference and outlives the task through the wait.
    items.push_back(pool->QueueExecutable([&, filter] {
      std::vector<int64_t> rows;
      for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < chunks.size();) {
        // A failure is kept per chunk and the task goes on. The earliest failing chunk is rethrown
        // below, whichever failed first in time.
        try {
          fullParts[i] = ScanChunk(*filter, chunks[i], blockRows, rows, parts[i]) ? 1 : 0;
        } catch (...) {
          failures[i] = std::current_exception();
        }
      }
    }));
  }
  WaitForAllAndRaise(items);
  for (const std::exception_ptr& e : failures)
    if (e) std::rethrow_exception(e);
  const bool allFull =
      std::all_of(fullParts.begin(), fullParts.end(), [](uint8_t f) { return f != 0; });
  if (allFull && CoverAll(chunks, scanned)) {
    selection.AllRows = true;
    return selection;
  }
  size_t total = 0;
  for (size_t i = 0; i < chunks.size(); ++i)
    total += fullParts[i] ? static_cast<size_t>(chunks[i].End - chunks[i].First) : parts[i].size();
  result.reserve(total);
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (fullParts[i])
      AppendSpan(result, chunks[i]);
    else
      result.insert(result.end(), parts[i].begin(), parts[i].end());
  }
  return selection;
}

// ---------------------------------------------------------------------------------------
// The dates of a column

namespace {

// The rows from which a scan of dates goes to several threads.
constexpr int64_t kThreadedDateScanRows = int64_t{1} << 18;

// Least and Greatest mean something once Any is true; an empty range has no dates to offer.
struct TDateRange {
  bool Any = false;
  double Least = 0;
  double Greatest = 0;
  // Folds in a later range (of rows after this one's).
  void Join(const TDateRange& later) noexcept {
    if (!later.Any) return;
    // On equal values min and max keep their first argument, here the earlier rows' value. Joining
    // in row order thus gives what one pass over the rows would give, even for 0.0 against -0.0.
    Least = Any ? std::min(Least, later.Least) : later.Least;
    Greatest = Any ? std::max(Greatest, later.Greatest) : later.Greatest;
    Any = true;
  }
};

// The rows [first, end) of reader read as date-times in batches of 4,096 (a column's own dates,
// a conversion's blocks: a Variant column parses its texts a batch at a time), folded in row
// order.
TDateRange ScanDates(IQZValuesReader& reader, int64_t first, int64_t end) {
  constexpr int64_t kBatchRows = 4096;
  TDateRange range;
  std::vector<double> values;
  std::vector<uint8_t> nulls;
  for (int64_t start = first; start < end; start += kBatchRows) {
    const auto n = static_cast<size_t>(std::min(kBatchRows, end - start));
    values.resize(n);
    nulls.resize(n);
    ReadDateTimeBatch(reader, start, TQZFloatBatch(values.data(), n),
                      TQZNullsBatch(nulls.data(), n));
    for (size_t i = 0; i < n; ++i) {
      const double value = values[i];
      // A NaN must be left out: comparisons with it are false, so a NaN taken as the first value
      // would remain the minimum and maximum for good.
      if (nulls[i] || std::isnan(value)) continue;
      range.Least = range.Any ? std::min(range.Least, value) : value;
      range.Greatest = range.Any ? std::max(range.Greatest, value) : value;
      range.Any = true;
    }
  }
  return range;
}

}  // namespace

bool ScanColumnDateRange(IQZDataSource* source, int32_t column, const TQZFilterDateScan& scan,
                         const std::function<bool(int64_t)>& step, double& least,
                         double& greatest) {
  const int64_t n = source->get_RowCount();
  const int64_t blockRows = scan.BlockRows > 0 ? scan.BlockRows : 65536;
  // Rounded up: 150,000 rows in blocks of 65,536 make 3 blocks. An empty source makes none, and
  // the answer is then false.
  const int64_t blocks = (n + blockRows - 1) / blockRows;
  int64_t threads =
      scan.Threads > 0
          ? std::min(scan.Threads, kMaxThreads)
          : std::clamp<int64_t>(TQZThreadPool::GetGlobal()->ProcessorCount(), 1, kMaxThreads);
  // Below 262,144 rows the automatic choice falls back to one thread; a count the caller asked for
  // stands.
  if (scan.Threads <= 0 && n < kThreadedDateScanRows) threads = 1;
  // At least one even without blocks, so that the reader list is never empty and the round loop
  // advances.
  threads = std::max<int64_t>(1, std::min(threads, blocks));
  // Each thread its own reader, made here.
  std::vector<Ref<IQZValuesReader>> readers(static_cast<size_t>(threads));
  for (Ref<IQZValuesReader>& reader : readers)
    GetTypedColumnReader(source, column, dtDateTime, nullptr, reader);
  TDateRange all;
  std::vector<TDateRange> parts(static_cast<size_t>(threads));
  TQZThreadPool* pool = threads > 1 ? TQZThreadPool::GetGlobal() : nullptr;
  // A round: a block for every thread; its ranges join in row order.
  for (int64_t b = 0; b < blocks; b += threads) {
    const int64_t round = std::min(threads, blocks - b);
    auto blockOf = [&](int64_t k) {
      const int64_t first = (b + k) * blockRows;
      return std::pair(first, std::min(n, first + blockRows));
    };
    // A lone block is read on the calling thread: the case of one thread, and of a last round with
    // one block left. More than one block implies several threads, so the pool is set in the other
    // branch.
    if (round == 1) {
      const auto [first, end] = blockOf(0);
      parts[0] = ScanDates(*readers[0], first, end);
    } else {
      // A block's failure is kept by its task; the first in row order is raised once every
      // task is over, as the read on one thread raises it. The tasks point into this frame:
      // a way out of it waits for every task queued.
      std::vector<std::exception_ptr> failures(static_cast<size_t>(round));
      std::vector<Ref<IQZWorkItem>> items;
      // Taken before queueing, for the same reason as in the row scan: a queued task must not be
      // missing from the waited list.
      items.reserve(static_cast<size_t>(round));
      TQueuedTasksWait wait{items};
      for (int64_t k = 0; k < round; ++k) {
        const auto [first, end] = blockOf(k);
        IQZValuesReader* reader = readers[static_cast<size_t>(k)].get();
        TDateRange* part = &parts[static_cast<size_t>(k)];
        std::exception_ptr* failure = &failures[static_cast<size_t>(k)];
        if (TQZThreadPool::QueueFailureForTesting(static_cast<size_t>(k))) throw std::bad_alloc();
        items.push_back(pool->QueueExecutable([reader, part, failure, first, end] {
          try {
            *part = ScanDates(*reader, first, end);
          } catch (...) {
            *failure = std::current_exception();
          }
        }));
      }
      WaitForAllAndRaise(items);
      for (const std::exception_ptr& e : failures)
        if (e) std::rethrow_exception(e);
    }
    // Limited to this round's blocks, as further parts still hold ranges of the round before.
    for (int64_t k = 0; k < round; ++k) all.Join(parts[static_cast<size_t>(k)]);
    // The blocks of a round are contiguous, so the rows read run from the start of the first to
    // the end of the last.
    const int64_t read = blockOf(round - 1).second - blockOf(0).first;
    if (step && !step(read)) throw EAbort();
  }
  // No date was found, and least and greatest are left as the caller had them.
  if (!all.Any) return false;
  least = all.Least;
  greatest = all.Greatest;
  return true;
}

// ---------------------------------------------------------------------------------------
// The collection's preparation and evaluation

namespace {

// These relations are anchored at the earliest date of the data; the other period relations take
// the latest.
bool IsFirstPeriod(TQZFilterColumnItem* item) {
  return item->get_RelationType() == frtFirstPeriod ||
         item->get_RelationType() == frtNotFirstPeriod;
}

bool Fits(const Variant& v, TQZDataType type) {
  const TQZDataType own = VarDataType(v);
  return own == type || (own == dtInteger && type == dtFloat);
}

// The data type a condition's values fit (Prepare step 3).
TQZDataType ChosenTypeOf(TQZFilterColumnItem* item) {
  // Keeps the condition's own type when its relation and all its values suit that type, and falls
  // back to variants otherwise, so a mismatch changes how values are compared instead of failing
  // here.
  const TQZDataType type = item->get_DataType();
  if (type == dtVariant) return type;
  const TQZFilterRelationType r = item->get_RelationType();
  bool fits = true;
  // Relies on the plain comparisons standing first in the enumeration, with frtNotEqual as the
  // last of them.
  if (r <= frtNotEqual) {
    fits = Fits(item->get_CompareValue(), type);
  } else if (r == frtBetween || r == frtNotBetween) {
    fits = Fits(item->get_CompareValueLowerBound(), type) &&
           Fits(item->get_CompareValueUpperBound(), type);
  } else if (r == frtIn || r == frtNotIn) {
    for (const Variant& e : item->get_CompareValueList()) fits = fits && Fits(e, type);
  } else if (r == frtIsNull || r == frtIsNotNull) {
    fits = true;
  } else if (IsPeriodRelation(r)) {
    fits = type == dtDateTime;
  } else if (r == frtIsTrue || r == frtIsFalse) {
    fits = type == dtBoolean;
  } else if (IsTextRelation(r)) {
    fits = type == dtString && Fits(item->get_CompareValue(), type);
  }
  return fits ? type : dtVariant;
}

}  // namespace

void TQZFilterColumnCollection::Prepare(IQZDataSource* source, const TQZFilterDateScan& scan) {
  // Done first, so that an error anywhere below leaves the collection unprepared rather than
  // answering from an older plan.
  Unprepare();
  const int32_t n = Count();
  // 1. AND groups: an OR starts a new group (the first condition's join is ignored).
  fGroupEnds.clear();
  // For A and B or C and D the third condition carries the OR, so index 1 is stored here and index
  // 3 after the loop: the groups are 0 to 1 and 2 to 3.
  for (int32_t j = 1; j < n; ++j)
    if (Condition(j)->get_ConcatenationType() == ctOr) fGroupEnds.push_back(j - 1);
  if (n > 0) fGroupEnds.push_back(n - 1);
  // 2. Base dates: the current date once, the data's from the statistics, else (where the
  // owner allows it) from the source's column, each column read once.
  bool haveNow = false;
  TDateTime now = 0;
  std::vector<TQZFilterColumnItem*> fromSource;
  for (int32_t i = 0; i < n; ++i) {
    TQZFilterColumnItem* item = Condition(i);
    if (!IsPeriodRelation(item->get_RelationType())) continue;
    switch (item->get_CompareValuePeriodDateSourceType()) {
      case dstCustom:
        break;
      case dstData: {
        // No date is sought for a column that holds none; ChosenTypeOf gives such a condition the
        // variant type.
        if (item->get_DataType() != dtDateTime) break;
        Ref<IQZStatistics> statistics = GetStatisticsValue();
        Ref<IQZStatInfoItems> infos = statistics ? statistics->get_StatInfos() : nullptr;
        Ref<IQZStatInfoItem> info = infos ? infos->FindItemByName(item->Name()) : nullptr;
        // A missing link anywhere in the statistics, or a minimum that was not computed, leads on
        // to the source.
        if (info && info->get_Computed().Contains(sitMin)) {
          item->SetDataDate(IsFirstPeriod(item) ? info->get_Min() : info->get_Max());
          break;
        }
        if (!fDataDatesFromSource)
          throw EQZException(this, std::string(SFailedToDefineTimeSpan.Text()));
        fromSource.push_back(item);
        break;
      }
      default:
        // Taken once, so that all conditions measure from the same moment even if the clock passes
        // midnight during preparation.
        if (!haveNow) {
          now = Now();
          haveNow = true;
        }
        item->SetCurrentDate(now);
        break;
    }
  }
  // Must come before the period bounds are asked for below, as those need the dates.
  if (!fromSource.empty()) ResolveDatesFromSource(source, fromSource, scan);
  // 3 and 4. Types per condition and per column.
  auto plan = std::make_shared<TQZFilterPlan>();
  plan->GroupEnds = fGroupEnds;
  plan->Source = Ref<IQZDataSource>(source);
  Ref<IQZColumnInfos> sourceInfos = source ? source->get_ColumnDefs() : nullptr;
  const int32_t columns = sourceInfos ? sourceInfos->get_Count() : 0;
  plan->ColumnTypes.assign(static_cast<size_t>(columns), dtNone);
  plan->ColumnUses.assign(static_cast<size_t>(columns), 0);
  const TQZLocaleSettings* settings = LocaleSettings();
  for (int32_t i = 0; i < n; ++i) {
    TQZFilterColumnItem* item = Condition(i);
    TQZFilterPlanItem p;
    p.ChosenType = ChosenTypeOf(item);
    p.RowNumber = item->IsRowNumber();
    if (!p.RowNumber) {
      // No columns at all: the error the lookup gives for a column its source lacks.
      if (!sourceInfos)
        CreateSenderErrorFmt(this, SNamedItemNotFound, {std::string("Column"), item->Name()})
            ->Raise();
      p.Column = sourceInfos->GetItemIndexByName(item->Name());
      const auto c = static_cast<size_t>(p.Column);
      // The first condition sets the column's type, and a later one that disagrees makes it
      // variant for all of them. On an integer column, = 3 alone reads integers; together with <
      // 2.5 both conditions read variants.
      if (plan->ColumnUses[c] == 0)
        plan->ColumnTypes[c] = p.ChosenType;
      else if (plan->ColumnTypes[c] != p.ChosenType)
        plan->ColumnTypes[c] = dtVariant;
      ++plan->ColumnUses[c];
    }
    p.Spec.Relation = item->get_RelationType();
    p.Spec.DataType = item->get_DataType();
    p.Spec.CaseSensitive = item->EffectiveCaseSensitive();
    p.Spec.CompareValue = item->get_CompareValue();
    p.Spec.LowerBound = item->get_CompareValueLowerBound();
    p.Spec.UpperBound = item->get_CompareValueUpperBound();
    p.Spec.List = item->get_CompareValueList();
    if (IsPeriodRelation(p.Spec.Relation)) p.Spec.Period = item->PeriodBounds();
    // The plan keeps this pointer, not a copy, so the settings must live as long as the plan does.
    p.Spec.Settings = settings;
    if (p.RowNumber) {
      // Row-number conditions also carry their values in the range fields, from which RowSpanOf
      // derives the candidate rows.
      p.RangeValue = p.Spec.CompareValue;
      p.RangeLower = p.Spec.LowerBound;
      p.RangeUpper = p.Spec.UpperBound;
      p.RangeList = p.Spec.List;
    }
    plan->Items.push_back(std::move(p));
  }
  // 5. Readers and predicates (a conversion that cannot be made raises here).
  std::shared_ptr<const TQZFilterPlan> made = std::move(plan);
  // Made before fPlan is set: if a reader or predicate raises, both members stay empty.
  fPrepared = std::make_unique<TQZPreparedFilter>(made);
  fPlan = std::move(made);
}

void TQZFilterColumnCollection::ResolveDatesFromSource(
    IQZDataSource* source, const std::vector<TQZFilterColumnItem*>& items,
    const TQZFilterDateScan& scan) {
  Ref<IQZColumnInfos> infos = source ? source->get_ColumnDefs() : nullptr;
  if (!infos) throw EQZException(this, std::string(SFailedToDefineTimeSpan.Text()));
  struct TColumnDates {
    std::string Name;
    bool Found = false;
    double Least = 0, Greatest = 0;
  };
  std::vector<TColumnDates> columns;
  // Several conditions on one column share an entry, so its dates are read once for both ends.
  for (TQZFilterColumnItem* item : items)
    if (std::none_of(columns.begin(), columns.end(),
                     [&](const TColumnDates& c) { return c.Name == item->Name(); }))
      columns.push_back({item->Name()});
  Ref<IQZProgressTrackerProcess> process;
  if (scan.Progress) {
    scan.Progress->CreateChildProcess(process, kDatesFromDataSetCaption, 0, nullptr);
    if (process)
      process->StartProcess(source->get_RowCount() * static_cast<int64_t>(columns.size()));
  }
  // Stays empty without a progress process, and the scan then reports nothing and cannot be
  // stopped by it.
  std::function<bool(int64_t)> step;
  if (process)
    step = [&](int64_t rows) {
      // Step takes a 32-bit count, so a larger round is reported as the greatest value that fits.
      return process->Step(static_cast<int32_t>(std::min<int64_t>(rows, INT32_MAX)));
    };
  // Every way out of this block finishes a started process before the error goes on to the caller.
  try {
    for (TColumnDates& c : columns)
      c.Found = ScanColumnDateRange(source, infos->GetItemIndexByName(c.Name), scan, step, c.Least,
                                    c.Greatest);
  } catch (const EAbort&) {
    // Cancelled: not left started. An abort no cancel caused is the caller's failure.
    if (process && CancelAsked(process.get()))
      process->CancelProcess(kNoStatuses);
    else if (process)
      process->Complete(kNoStatuses);
    throw;
  } catch (...) {
    if (process) process->Complete(kNoStatuses);
    throw;
  }
  if (process) process->Complete(kNoStatuses);
  // Dates are handed out after all columns have been read, so a cancelled or failed read sets
  // none.
  for (TQZFilterColumnItem* item : items) {
    const TColumnDates& c =
        *std::find_if(columns.begin(), columns.end(),
                      [&](const TColumnDates& d) { return d.Name == item->Name(); });
    // A column without a single date gives the period nothing to measure from.
    if (!c.Found) throw EQZException(this, std::string(SFailedToDefineTimeSpan.Text()));
    item->SetDataDate(IsFirstPeriod(item) ? c.Least : c.Greatest);
  }
}

void TQZFilterColumnCollection::Evaluate(int64_t row, bool& result) {
  // Without a prepared filter the answer is false for every row.
  result = fPrepared && fPrepared->Evaluate(row);
}

void TQZFilterColumnCollection::Unprepare() noexcept {
  // Releases the readers, the buffers and the plan's reference to the source. Evaluate then
  // answers false and selections are empty until the next Prepare.
  fPrepared.reset();
  fPlan.reset();
}

std::vector<int64_t> TQZFilterColumnCollection::SelectRows(const TQZFilterScanOptions& options) {
  return SelectRowSelection(options).TakeRows();
}

TQZFilterRowSelection TQZFilterColumnCollection::SelectRowSelection(
    const TQZFilterScanOptions& options) {
  // The plain path tests row by row on the calling thread, without blocks, bounds or chunks, and
  // lists each passing row.
  if (!fPlan || options.Plain) {
    TQZFilterRowSelection selection;
    if (!fPlan) return selection;
    const int64_t rowCount = fPlan->Source ? fPlan->Source->get_RowCount() : 0;
    selection.SourceRowCount = rowCount;
    selection.First = std::clamp<int64_t>(options.First, 0, rowCount);
    selection.End =
        options.End < 0 ? rowCount : std::clamp<int64_t>(options.End, selection.First, rowCount);
    TQZFilterRowRanges ranges;
    ranges.Init(*fPlan, rowCount);
    // Rows arrive in ascending order, so the walk can stop at End; candidates before First are
    // stepped over without being evaluated.
    for (int64_t row; ranges.Next(row) && row < selection.End;)
      if (row >= selection.First && Evaluate(row)) selection.Rows.push_back(row);
    return selection;
  }
  return SelectFilterRowSelection(fPlan, options.Threads, options.BlockRows, options.First,
                                  options.End);
}

// Call it from within a catch block: the exception being handled becomes the cause of the new one,
// which keeps the abort's message.
void RaiseAbortAsFailure(const EAbort& abort) {
  throw EQZException(abort.Message(), AsException(std::current_exception()));
}

// Returns when the process was asked to cancel, leaving the abort to the caller, and raises
// otherwise. It too must be called while the abort is being handled.
void RaiseUnlessCancelled(IQZProgressTrackerProcess* process, const EAbort& abort) {
  if (CancelAsked(process)) return;
  RaiseAbortAsFailure(abort);
}

}  // namespace qz
