/*
 * Splits the rows of a table into a training set, a test set and the rest. Each set's size is a
 * number of rows or a percentage, converted against a row count supplied by the owner. Build turns
 * the sizes into whole counts and selects one set first and the other from the rows left, except
 * in sequence sampling, which cuts ranges. The properties share one lock, which is released before
 * the owner is called.
 */
#include "nodes/mining/partition.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/errors/except_utils.h"
#include "core/threads/progress_types.h"
#include "data/table/data_source.h"
#include "nodes/mining/sampling_grouping.h"
#include "nodes/mining/sampling_unique_values_data.h"

namespace qz {

namespace {

// Indexed by the method's value, so the order must follow that of TQZSamplingMethod.
constexpr std::string_view kMethodTexts[] = {"Random sampling", "Group sampling",
                                             "Stratified sampling", "Sequence sampling",
                                             "Biased sampling"};

// Decides whether a setter has a change to report. NaN equals nothing here, not even NaN, so
// storing it counts as a change each time.
bool SameReal(double a, double b) { return !std::isnan(a) && !std::isnan(b) && a == b; }
double Single(double v) { return static_cast<double>(static_cast<float>(v)); }
double MinSingle(double a, double b) {
  return static_cast<double>(std::min(static_cast<float>(a), static_cast<float>(b)));
}
double MaxSingle(double a, double b) {
  return static_cast<double>(std::max(static_cast<float>(a), static_cast<float>(b)));
}

// "No fields have been selected that define the stratum.", sent by the owner's object.
[[noreturn]] void RaiseNoStratum(TQZPartitionOwner* owner) {
  Raise(CreateSenderError(owner ? owner->PartitionErrorSender() : nullptr, SPartitionNoStratum));
}

// A progress stage of one selection: "<set> - <method>".
class TStage {
 public:
  TStage(IQZProgressTrackerProcess* context, bool test, TQZSamplingMethod method) {
    // Without a context no child process is made; get() then answers null and the destructor has
    // nothing to complete.
    if (!context) return;
    std::string caption = test ? "Test set selection" : "Training set selection";
    caption += " - ";
    caption += kMethodTexts[method <= smBiased ? method : 0];
    context->CreateChildProcess(fProcess, caption, 0, nullptr);
    fProcess->StartInfiniteProcess(0);
  }
  ~TStage() {
    // Also runs on early returns and exceptions, so an opened stage is closed when a selection
    // fails.
    if (fProcess) fProcess->Complete(kNoStatuses);
  }
  IQZProgressTrackerProcess* get() const { return fProcess.get(); }

 private:
  Ref<IQZProgressTrackerProcess> fProcess;
};

}  // namespace

// From here on changes are reported to nobody, errors get no sender, and get_RowCount answers the
// last stored count.
void TQZPartition::DetachOwner() noexcept {
  std::lock_guard guard(fLock);
  fOwner = nullptr;
}

void TQZPartition::Notify() {
  TQZPartitionOwner* owner = nullptr;
  {
    std::lock_guard guard(fLock);
    owner = fOwner;
  }
  // Called after the lock is released, because the owner may read the partition's properties in
  // response and their getters take the same lock.
  if (owner) owner->PartitionChanged();
}

const TQZObject* TQZPartition::ErrorSender() const {
  TQZPartitionOwner* owner = nullptr;
  {
    std::lock_guard guard(fLock);
    owner = fOwner;
  }
  return owner ? owner->PartitionErrorSender() : nullptr;
}

// Defines the getter and setter of one field. Setting the value it already has returns before
// Notify, so the owner hears of real changes only.
#define QZ_PARTITION_FIELD(Get, Set, Type, Field) \
  Type TQZPartition::Get() const {                \
    std::lock_guard guard(fLock);                 \
    return Field;                                 \
  }                                               \
  void TQZPartition::Set(Type value) {            \
    {                                             \
      std::lock_guard guard(fLock);               \
      if (Field == value) return;                 \
      Field = value;                              \
    }                                             \
    Notify();                                     \
  }
QZ_PARTITION_FIELD(GetTestPriority, SetTestPriority, bool, fTestPriority)
QZ_PARTITION_FIELD(GetTestPriorityPosition, SetTestPriorityPosition, TQZTestPriorityPosition,
                   fTestPriorityPosition)
QZ_PARTITION_FIELD(GetPartitionMethod, SetPartitionMethod, TQZSamplingMethod, fMethod)
QZ_PARTITION_FIELD(GetCompleteUniqueValues, SetCompleteUniqueValues, bool, fCompleteUniqueValues)
QZ_PARTITION_FIELD(GetPartitionOrder, SetPartitionOrder, TQZPartitionOrder, fOrder)
#undef QZ_PARTITION_FIELD

#define QZ_PARTITION_SET_FIELD(Get, Set, Type, Field, Same)   \
  Type TQZPartition::Get(TQZDataSourceType set) const {       \
    std::lock_guard guard(fLock);                             \
    return Field[set & 1];                                    \
  }                                                           \
  void TQZPartition::Set(TQZDataSourceType set, Type value) { \
    {                                                         \
      std::lock_guard guard(fLock);                           \
      if (Same(Field[set & 1], value)) return;                \
      Field[set & 1] = value;                                 \
    }                                                         \
    Notify();                                                 \
  }
namespace {
template <class T>
bool Equal(T a, T b) {
  return a == b;
}
}  // namespace
QZ_PARTITION_SET_FIELD(SamplingType, SetSamplingType, TQZSamplingType, fSamplingType,
                       Equal<TQZSamplingType>)
QZ_PARTITION_SET_FIELD(SamplingRecordCount, SetSamplingRecordCount, double, fRecordCount, SameReal)
QZ_PARTITION_SET_FIELD(GroupSize, SetGroupSize, double, fGroupSize, SameReal)
QZ_PARTITION_SET_FIELD(GroupSamplingType, SetGroupSamplingType, TQZSamplingType, fGroupType,
                       Equal<TQZSamplingType>)
#undef QZ_PARTITION_SET_FIELD

int64_t TQZPartition::get_RowCount() {
  // The owner is asked at each call and its answer stored, which is what callers get once the
  // owner is detached. The methods below treat a negative count as unknown.
  TQZPartitionOwner* owner = nullptr;
  {
    std::lock_guard guard(fLock);
    owner = fOwner;
  }
  if (owner) {
    const int64_t n = owner->GetPartitionRowCount();
    std::lock_guard guard(fLock);
    fRowCount = n;
  }
  return StoredRowCount();
}

int64_t TQZPartition::StoredRowCount() const {
  std::lock_guard guard(fLock);
  return fRowCount;
}

void TQZPartition::SetStoredRowCount(int64_t value) {
  std::lock_guard guard(fLock);
  fRowCount = value;
}

// The caller holds fLock and has fetched n beforehand. A relative size is returned as stored; an
// absolute one is converted and capped: 50 of 200 rows gives 25, 300 of 200 gives 100.
double TQZPartition::PercentOf(TQZDataSourceType set, int64_t n) const {
  const double r = fRecordCount[set & 1];
  if (fSamplingType[set & 1] == stRelative) return r;
  if (n < 0) return MinSingle(100, r);
  if (n == 0) return 100;
  return MinSingle(100, 100 * r / static_cast<double>(n));
}

// Also called under fLock. 25 percent of 200 rows gives 50, but the result is not capped at n: an
// absolute size of 300 stays 300.
int64_t TQZPartition::SizeOf(TQZDataSourceType set, int64_t n) const {
  const double r = fRecordCount[set & 1];
  if (fSamplingType[set & 1] == stAbsolute) return SamplingRound(r);
  return n >= 0 ? SamplingRound(static_cast<double>(n) * r / 100) : SamplingRound(r);
}

double TQZPartition::DataSetPercent(TQZDataSourceType set) {
  // Has to come before the lock, since get_RowCount takes fLock itself.
  const int64_t n = get_RowCount();
  std::lock_guard guard(fLock);
  return PercentOf(set, n);
}

int64_t TQZPartition::DataSetSize(TQZDataSourceType set) {
  const int64_t n = get_RowCount();
  std::lock_guard guard(fLock);
  return SizeOf(set, n);
}

void TQZPartition::SetDataSetPercent(TQZDataSourceType set, double value) {
  // The negated range test refuses NaN too. The message shows the whole part of the value, or 0
  // for NaN and infinities, which have no integer form.
  if (!(value >= 0 && value <= 100))
    CreateSenderErrorFmt(
        ErrorSender(), SPartitionPercentRange,
        {std::isfinite(value) ? static_cast<int64_t>(std::trunc(value)) : int64_t{0}, 0, 100})
        ->Raise();
  {
    std::lock_guard guard(fLock);
    // The type is compared as well, so going from 50 rows to 50 percent is a change and is
    // reported.
    if (fSamplingType[set & 1] == stRelative && SameReal(fRecordCount[set & 1], value)) return;
    fSamplingType[set & 1] = stRelative;
    fRecordCount[set & 1] = value;
  }
  Notify();
}

void TQZPartition::SetDataSetSize(TQZDataSourceType set, int64_t count) {
  const int64_t n = get_RowCount();
  // With an unknown row count only negative sizes are refused.
  if (count < 0 || (n >= 0 && count > n))
    CreateSenderErrorFmt(ErrorSender(), SPartitionCountRange, {count, 0, n})->Raise();
  {
    std::lock_guard guard(fLock);
    if (fSamplingType[set & 1] == stAbsolute &&
        SameReal(fRecordCount[set & 1], static_cast<double>(count)))
      return;
    fSamplingType[set & 1] = stAbsolute;
    fRecordCount[set & 1] = static_cast<double>(count);
  }
  Notify();
}

// Only relative sizes can push the answer above 100. With 100 rows, 80 percent plus 50 rows gives
// 130 and is cut to 100, while 80 plus 70 percent stays 150.
double TQZPartition::get_UsablePercent() {
  const int64_t n = get_RowCount();
  std::lock_guard guard(fLock);
  const double s = PercentOf(dstTeach, n) + PercentOf(dstTest, n);
  if (s <= 100) return s;
  double relative = 0;
  for (TQZDataSourceType set : {dstTeach, dstTest})
    if (fSamplingType[set] == stRelative) relative += PercentOf(set, n);
  return MaxSingle(relative, 100);
}

// Here it is the absolute sizes that may exceed the table. With 100 rows, 80 rows plus 50 percent
// gives 130 and is cut to 100, while 80 plus 70 rows stays 150.
int64_t TQZPartition::get_UsableRowCount() {
  const int64_t n = get_RowCount();
  std::lock_guard guard(fLock);
  const int64_t a = SizeOf(dstTeach, n) + SizeOf(dstTest, n);
  if (n < 0 || n >= a) return a;
  int64_t c = 0;
  for (TQZDataSourceType set : {dstTeach, dstTest})
    if (fSamplingType[set] == stAbsolute) c += SizeOf(set, n);
  return std::max(c, n);
}

int64_t TQZPartition::PartitionSize(TQZPartitionType type) {
  switch (type) {
    case ptTeach:
      return DataSetSize(dstTeach);
    case ptTest:
      return DataSetSize(dstTest);
    case ptOther: {
      const int64_t n = get_RowCount();
      if (n < 0) return -1;
      // Sizes that overlap leave nothing over: 70 and 50 of 100 rows give -20, answered as 0.
      return std::max<int64_t>(0, n - DataSetSize(dstTest) - DataSetSize(dstTeach));
    }
  }
  return 0;
}

double TQZPartition::PartitionPercent(TQZPartitionType type) {
  switch (type) {
    case ptTeach:
      return DataSetPercent(dstTeach);
    case ptTest:
      return DataSetPercent(dstTest);
    case ptOther:
      return MaxSingle(0, Single(100 - DataSetPercent(dstTest) - DataSetPercent(dstTeach)));
  }
  return 0;
}

// Makes three counts that add up to n. The priority set s1 is served first and the other takes
// what it can from the remainder: with 200 rows at 70 and 50 percent, the first gets 140 and the
// second 60, not 100.
void TQZPartition::ComputeSetCounts(int64_t n) {
  std::lock_guard guard(fLock);
  const int s1 = fTestPriority ? dstTest : dstTeach;
  const int s2 = 1 - s1;
  const double r1 = fRecordCount[s1], r2 = fRecordCount[s2];
  const bool rel1 = fSamplingType[s1] == stRelative, rel2 = fSamplingType[s2] == stRelative;
  const int64_t c1 =
      std::min(n, rel1 ? SamplingRound(static_cast<double>(n) * r1 / 100) : SamplingRound(r1));
  int64_t c2 = 0;
  // Two relative sizes are rounded as a running total. At 50 and 50 percent of 5 rows the second
  // set takes whatever the first left, so no row is lost to rounding.
  if (!rel2)
    c2 = std::min(n - c1, SamplingRound(r2));
  else if (rel1)
    c2 = r1 + r2 >= 100 ? n - c1 : SamplingRound(static_cast<double>(n) * (r1 + r2) / 100) - c1;
  else
    c2 = std::min(n - c1, SamplingRound(static_cast<double>(n) * r2 / 100));
  c2 = std::max<int64_t>(c2, 0);
  fTeachCount = s1 == dstTeach ? c1 : c2;
  fTestCount = s1 == dstTest ? c1 : c2;
  fOtherCount = n - fTeachCount - fTestCount;
}

void TQZPartition::Clear() {
  std::lock_guard guard(fLock);
  fTeachRows.clear();
  fTestRows.clear();
  fRowIndexes.clear();
  fRowTypes.clear();
}

// The earlier selection is dropped first, so a false answer or a missing stratum leaves the
// partition without rows. True means the selection ran, even if both sets are empty.
bool TQZPartition::Build(IQZDataSource* source, IQZRandom* random,
                         IQZProgressTrackerProcess* context) {
  using namespace QZ_SamplingBuilder;
  Clear();
  int64_t n = get_RowCount();
  if (n < 0 && source) n = source->get_RowCount();
  if (n <= 0) return false;
  TQZPartitionOwner* owner = nullptr;
  {
    std::lock_guard guard(fLock);
    for (double& r : fRecordCount) r = std::fabs(r);  // a negative size acts, and is kept, positive
    owner = fOwner;
  }
  ComputeSetCounts(n);
  const TQZSamplingMethod method = GetPartitionMethod();
  const bool testFirst = GetTestPriority();
  const TQZTestPriorityPosition position = GetTestPriorityPosition();
  // Applies to the set drawn first; the stratified selection of the second set is passed false.
  const bool keep = GetCompleteUniqueValues();
  const int64_t counts[2] = {fTeachCount, fTestCount};
  // One mark per row: 0 training, 1 test, 2 not selected.
  std::vector<uint8_t> marker(static_cast<size_t>(n), 2);
  TQZRowList rows[2];
  const TQZRowList all = AllRows(n);
  auto remaining = [&](uint8_t first) {
    TQZRowList left;
    left.reserve(static_cast<size_t>(n));
    for (int64_t r = 0; r < n; ++r)
      if (marker[static_cast<size_t>(r)] != first) left.push_back(r);
    return left;
  };
  auto mark = [&](int set) {
    for (int64_t r : rows[set]) marker[static_cast<size_t>(r)] = static_cast<uint8_t>(set);
  };
  auto failed = [&] {
    Clear();
    return false;
  };
  const int first = testFirst ? dstTest : dstTeach;
  const int second = 1 - first;
  // A test set at a fixed place needs test priority. Sequence sampling is left out because its own
  // order fixes the positions.
  const bool testByPosition = testFirst && position != tpDefault && method != smSequence;
  auto testRun = [&] {
    TStage stage(context, true, method);
    const int64_t c = counts[dstTest];
    // The position becomes a start row: with 100 rows and a test set of 20, tpBegin starts at 0
    // and the other end at 80.
    BuildSequenceSampling(stAbsolute, static_cast<double>(c), n, position == tpBegin ? 0 : n - c,
                          rows[dstTest], nullptr);
  };
  std::vector<int32_t> strata;
  int32_t bias = -1;
  // Columns are looked up before any row is selected; without an owner or a column both methods
  // raise. Biased sampling uses its bias column as the only stratum.
  if (method == smStratified) {
    strata = owner ? owner->GetStratColumns() : std::vector<int32_t>{};
    if (strata.empty()) RaiseNoStratum(owner);
  } else if (method == smBiased) {
    bias = owner ? owner->GetBiasColumn() : -1;
    if (bias < 0) RaiseNoStratum(owner);
    strata = {bias};
  }
  // A stratified selection of count rows among source's rows (all rows when source is nil).
  auto stratified = [&](int set, const TQZRowList* among, bool keepEvery, TQZRowList& out,
                        IQZProgressTrackerProcess* stage) {
    std::vector<int64_t> groups, sizes;
    if (!among) {
      if (!GroupRowsByColumns(source, strata, stage, groups, sizes)) return false;
      BuildStratifiedSampling(stAbsolute, static_cast<double>(counts[set]), n, keepEvery, groups,
                              sizes, all, out, random);
      return true;
    }
    if (!GroupRowsByColumns(source, strata, stage, groups, sizes, among)) return false;
    const int64_t m = static_cast<int64_t>(among->size());
    // The builder answers with positions within among, which are then translated to rows: with
    // among = {3, 7, 9}, position 1 is row 7.
    TQZRowList positions;
    BuildStratifiedSampling(stAbsolute, static_cast<double>(counts[set]), m, keepEvery, groups,
                            sizes, AllRows(m), positions, random);
    for (int64_t p : positions) out.push_back((*among)[static_cast<size_t>(p)]);
    return true;
  };

  switch (method) {
    case smRandom:
    case smRandomUniform:
    case smStratified: {
      // The priority set draws from all rows, the other from those left. Marking the first set is
      // what keeps its rows out of the second.
      for (int k = 0; k < 2; ++k) {
        const int set = k == 0 ? first : second;
        if (set == dstTest && testByPosition) {
          testRun();
          mark(set);
          continue;
        }
        if (counts[set] < 1) continue;
        const TQZRowList source2 = k == 0 ? TQZRowList{} : remaining(static_cast<uint8_t>(first));
        const TQZRowList& from = k == 0 ? all : source2;
        if (from.empty()) continue;
        TStage stage(context, set == dstTest, method);
        if (method == smRandom) {
          BuildRandomSampling(stAbsolute, static_cast<double>(counts[set]), n, from, rows[set],
                              nullptr, random);
        } else if (method == smRandomUniform) {
          const int64_t available = static_cast<int64_t>(from.size());
          const TQZSamplingType groupType = GroupSamplingType(static_cast<TQZDataSourceType>(set));
          const double size = GroupSize(static_cast<TQZDataSourceType>(set));
          // The group size is limited to 100 percent, or to the rows still available when it is a
          // count.
          double h = groupType == stRelative ? MinSingle(size, 100)
                                             : MinSingle(size, static_cast<double>(available));
          if (k == 1 && set == dstTeach) h -= 1;
          BuildRandomUniformSampling(stAbsolute, static_cast<double>(counts[set]), n, h, groupType,
                                     available, from, rows[set], nullptr, random);
        } else if (!stratified(set, k == 0 ? nullptr : &from, k == 0 && keep, rows[set],
                               stage.get())) {
          return failed();
        }
        mark(set);
      }
      break;
    }
    case smSequence: {
      const int64_t size[3] = {fTeachCount, fTestCount, fOtherCount};
      // Each line gives the sets from the start of the table: 0 training, 1 test, 2 the rest.
      static constexpr int kOrder[6][3] = {{0, 1, 2}, {1, 0, 2}, {0, 2, 1},
                                           {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
      const int* order = kOrder[GetPartitionOrder() <= poOtherTestTeach ? GetPartitionOrder() : 0];
      for (int set : {0, 1}) {
        // The start is the total size of the sets placed earlier. With 60 training, 30 test and 10
        // other rows in the order {2, 1, 0}, test starts at 10 and training at 40.
        int64_t start = 0;
        for (int k = 0; k < 3 && order[k] != set; ++k) start += size[order[k]];
        TStage stage(context, set == dstTest, method);
        BuildSequenceSampling(stAbsolute, static_cast<double>(size[set]), n, start, rows[set],
                              nullptr);
      }
      break;
    }
    // Training rows are first chosen by strata into teach, then sampled again with the bias
    // factors. The test set takes no part in that second step.
    case smBiased: {
      const std::vector<double> factors = SourceBiasFactors(source, bias);
      TQZRowList teach;
      if (testFirst) {
        if (testByPosition) {
          testRun();
        } else if (counts[dstTest] >= 1) {
          TStage stage(context, true, method);
          if (!stratified(dstTest, nullptr, keep, rows[dstTest], stage.get())) return failed();
        }
        mark(dstTest);
        const TQZRowList left = remaining(dstTest);
        if (counts[dstTeach] >= 1 && !left.empty()) {
          TStage stage(context, false, method);
          if (!stratified(dstTeach, &left, false, teach, stage.get())) return failed();
        }
      } else {
        if (counts[dstTeach] >= 1) {
          TStage stage(context, false, method);
          if (!stratified(dstTeach, nullptr, keep, teach, stage.get())) return failed();
        }
        // mark reads rows[], so the provisional training rows are put there just to be marked.
        // They are cleared because the biased sampling below appends the final ones.
        rows[dstTeach] = teach;
        mark(dstTeach);
        rows[dstTeach].clear();
        const TQZRowList left = remaining(dstTeach);
        if (counts[dstTest] >= 1 && !left.empty()) {
          TStage stage(context, true, method);
          if (!stratified(dstTest, &left, false, rows[dstTest], stage.get())) return failed();
        }
      }
      if (!teach.empty()) {
        TStage stage(context, false, method);
        // Grouped again over teach alone, so that groups and sampling positions refer to the same
        // list.
        std::vector<int64_t> groups, sizes;
        if (!GroupRowsByColumns(source, strata, stage.get(), groups, sizes, &teach))
          return failed();
        const int64_t m = static_cast<int64_t>(teach.size());
        const std::vector<double> byGroup =
            factors.empty() ? factors
                            : SourceGroupBiasFactors(source, bias, groups,
                                                     static_cast<int64_t>(sizes.size()), &teach);
        TQZRowList positions;
        BuildBiasedSampling(stRelative, 100, m, groups, sizes, AllRows(m), positions, nullptr,
                            byGroup, random);
        for (int64_t p : positions) rows[dstTeach].push_back(teach[static_cast<size_t>(p)]);
      }
      break;
    }
  }
  std::lock_guard guard(fLock);
  fTeachRows = std::move(rows[dstTeach]);
  fTestRows = std::move(rows[dstTest]);
  fRowIndexes.clear();
  fRowIndexes.reserve(fTeachRows.size() + fTestRows.size());
  // Training rows come first and fRowTypes runs parallel: training {4, 1} and test {2} give
  // indexes {4, 1, 2} and types {0, 0, 1}.
  fRowIndexes.insert(fRowIndexes.end(), fTeachRows.begin(), fTeachRows.end());
  fRowIndexes.insert(fRowIndexes.end(), fTestRows.begin(), fTestRows.end());
  fRowTypes.assign(fTeachRows.size(), 0);
  fRowTypes.resize(fRowIndexes.size(), 1);
  return true;
}

}  // namespace qz
