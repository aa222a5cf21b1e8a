#include "nodes/mining/sampling_grouping.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <string>

#include "core/threads/progress_process.h"
#include "core/threads/progress_types.h"
#include "core/values/typed_vars.h"
#include "nodes/mining/sampling_builder.h"

namespace qz {

namespace {

constexpr int64_t kProgressRows = 1024;

// Looks for a cancel of the grouping's process (a step of nothing) every kProgressRows rows of
// the work that comes before the counted steps: reading the keys, cutting intervals, sorting.
// Once one is found every later look answers false at once.
class TCancelCheck {
 public:
  explicit TCancelCheck(IQZProgressTrackerProcess* process = nullptr) noexcept
      : fProcess(process) {}
  // After position r of a pass: false once cancelled.
  bool At(int64_t r) { return (r + 1) % kProgressRows != 0 || Go(); }
  bool Go() {
    if (!fStopped && fProcess && CancelAsked(fProcess)) fStopped = true;
    return !fStopped;
  }
  bool Stopped() const noexcept { return fStopped; }

 private:
  IQZProgressTrackerProcess* fProcess;
  bool fStopped = false;
};

// Elements sorted between two looks for a cancel while sorting (a few milliseconds of work).
constexpr size_t kSortBlock = 65536;

// The sorted order of values under less, made of sorted blocks of kSortBlock elements merged
// pass by pass, a cancel looked for after each block and each merge; false when cancelled
// (values then in no particular order). Stable: std::stable_sort's order (the stable order is
// unique); else the blocks are sorted by std::sort (for values whose equal elements are alike).
template <bool Stable, class T, class Less>
bool SortChecked(std::vector<T>& values, Less less, TCancelCheck& check) {
  const size_t n = values.size();
  constexpr size_t block = kSortBlock;
  for (size_t lo = 0; lo < n; lo += block) {
    const auto first = values.begin() + static_cast<std::ptrdiff_t>(lo);
    const auto last = values.begin() + static_cast<std::ptrdiff_t>(std::min(lo + block, n));
    if constexpr (Stable)
      std::stable_sort(first, last, less);
    else
      std::sort(first, last, less);
    if (!check.Go()) return false;
  }
  if (n <= block) return true;
  std::vector<T> other(n);
  for (size_t width = block; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const auto at = [&](size_t i) {
        return values.begin() + static_cast<std::ptrdiff_t>(std::min(i, n));
      };
      // Ties take the left run's element first: the merge keeps the order stable.
      std::merge(at(lo), at(lo + width), at(lo + width), at(lo + 2 * width),
                 other.begin() + static_cast<std::ptrdiff_t>(lo), less);
      if (!check.Go()) return false;
    }
    values.swap(other);
  }
  return true;
}

// Dense ranks (0, 1, ...) of the rows in ascending order of less, equal when neither is less;
// false when cancelled.
template <class Less>
bool DenseRanks(size_t n, Less less, TCancelCheck& check, std::vector<int64_t>& rank) {
  std::vector<int64_t> order(n);
  std::iota(order.begin(), order.end(), int64_t{0});
  if (!SortChecked<true>(order, less, check)) return false;
  rank.assign(n, 0);
  int64_t current = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && less(order[i - 1], order[i])) ++current;
    rank[static_cast<size_t>(order[i])] = current;
  }
  return true;
}

bool IsNumeric(TQZDataType type) {
  return type == dtFloat || type == dtInteger || type == dtDateTime;
}

// The source row of position r: rows[r] with a row list, else r.
struct TRows {
  const std::vector<int64_t>* List = nullptr;
  int64_t operator()(int64_t r) const { return List ? (*List)[static_cast<size_t>(r)] : r; }
};

// false when cancelled.
bool ReadFloats(IQZDataSource* source, int32_t column, int64_t n, TQZDataType type, TRows at,
                TCancelCheck& check, std::vector<double>& values) {
  values.assign(static_cast<size_t>(n), 0.0);
  for (int64_t r = 0; r < n; ++r) {
    double v = 0;
    bool ok = false;
    if (type == dtInteger) {
      int64_t i = 0;
      ok = source->GetValueAsInteger(at(r), column, i);
      v = static_cast<double>(i);
    } else if (type == dtDateTime) {
      ok = source->GetValueAsDateTime(at(r), column, v);
    } else {
      ok = source->GetValueAsFloat(at(r), column, v);
    }
    values[static_cast<size_t>(r)] =
        ok && !source->IsNull(at(r), column) ? v : std::numeric_limits<double>::quiet_NaN();
    if (!check.At(r)) return false;
  }
  return true;
}

// InterquantileIntervals, a cancel looked for as it sorts and maps; false when cancelled.
bool IntervalsChecked(const std::vector<double>& values, TCancelCheck& check,
                      std::vector<int64_t>& result);

// The key of each row for one column: its rank among the column's values; false when
// cancelled.
bool ColumnKeys(IQZDataSource* source, int32_t column, int64_t n, TQZDataType type,
                TQZDataKind kind, TRows at, TCancelCheck& check, std::vector<int64_t>& keys) {
  const bool continuous = kind == dkContinuous && IsNumeric(type);
  if (continuous) {
    std::vector<double> values;
    return ReadFloats(source, column, n, type, at, check, values) &&
           IntervalsChecked(values, check, keys);
  }
  const auto size = static_cast<size_t>(n);
  if (type == dtString) {
    std::vector<std::string> texts(size);
    std::vector<char> nulls(size, 0);
    for (int64_t r = 0; r < n; ++r) {
      if (!source->GetValueAsString(at(r), column, texts[static_cast<size_t>(r)]) ||
          source->IsNull(at(r), column))
        nulls[static_cast<size_t>(r)] = 1;
      if (!check.At(r)) return false;
    }
    return DenseRanks(
        size,
        [&](int64_t a, int64_t b) {
          const auto ia = static_cast<size_t>(a), ib = static_cast<size_t>(b);
          if (nulls[ia] || nulls[ib]) return nulls[ia] > nulls[ib];
          return texts[ia] < texts[ib];  // by bytes
        },
        check, keys);
  }
  if (type == dtBoolean || type == dtInteger) {
    std::vector<int64_t> ints(size);
    std::vector<char> nulls(size, 0);
    for (int64_t r = 0; r < n; ++r) {
      bool ok = false;
      if (type == dtBoolean) {
        bool b = false;
        ok = source->GetValueAsBoolean(at(r), column, b);
        ints[static_cast<size_t>(r)] = b ? 1 : 0;
      } else {
        ok = source->GetValueAsInteger(at(r), column, ints[static_cast<size_t>(r)]);
      }
      nulls[static_cast<size_t>(r)] = !ok || source->IsNull(at(r), column);
      if (!check.At(r)) return false;
    }
    return DenseRanks(
        size,
        [&](int64_t a, int64_t b) {
          const auto ia = static_cast<size_t>(a), ib = static_cast<size_t>(b);
          if (nulls[ia] || nulls[ib]) return nulls[ia] > nulls[ib];
          return ints[ia] < ints[ib];
        },
        check, keys);
  }
  if (type == dtVariant) {
    // Nulls first, then the variant order of the unique values (numbers numerically, texts by
    // their compare).
    std::vector<Variant> values(size);
    std::vector<char> nulls(size, 0);
    for (int64_t r = 0; r < n; ++r) {
      if (source->IsNull(at(r), column)) {
        nulls[static_cast<size_t>(r)] = 1;
      } else {
        values[static_cast<size_t>(r)] = source->AsVariant(at(r), column);
        nulls[static_cast<size_t>(r)] = values[static_cast<size_t>(r)].IsNullOrEmpty();
      }
      if (!check.At(r)) return false;
    }
    const TQZTypedVariableManagerClass manager = VariantVariableManager();
    return DenseRanks(
        size,
        [&](int64_t a, int64_t b) {
          const auto ia = static_cast<size_t>(a), ib = static_cast<size_t>(b);
          if (nulls[ia] || nulls[ib]) return nulls[ia] > nulls[ib];
          return manager->CompareValues(&values[ia], &values[ib]) < 0;
        },
        check, keys);
  }
  std::vector<double> values;
  if (!ReadFloats(source, column, n, type == dtNone ? dtFloat : type, at, check, values))
    return false;
  return DenseRanks(
      size,
      [&](int64_t a, int64_t b) {
        const double x = values[static_cast<size_t>(a)], y = values[static_cast<size_t>(b)];
        if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && !std::isnan(y);
        return x < y;
      },
      check, keys);
}

bool IntervalsChecked(const std::vector<double>& values, TCancelCheck& check,
                      std::vector<int64_t>& result) {
  const size_t total = values.size();
  result.assign(total, 0);
  if (total == 0) return true;
  std::vector<double> sorted;
  sorted.reserve(total);
  for (double v : values)
    if (!std::isnan(v)) sorted.push_back(v);
  // Equal values are alike whichever comes first (-0 and 0 alike to every comparison below).
  if (!SortChecked<false>(sorted, std::less<double>(), check)) return false;
  const int64_t n =
      std::max<int64_t>(1, SamplingRound(std::log10(static_cast<double>(total)) * 3.32 + 1));
  if (sorted.empty()) {
    std::fill(result.begin(), result.end(), n + 1);
    return true;
  }
  const int64_t m = static_cast<int64_t>(sorted.size());
  const int64_t step = SamplingRound(static_cast<double>(m) / static_cast<double>(n));
  std::vector<double> b(static_cast<size_t>(n + 1));
  b[0] = sorted.front();
  b[static_cast<size_t>(n)] = sorted.back();
  for (int64_t j = 1; j < n; ++j)
    b[static_cast<size_t>(j)] = sorted[static_cast<size_t>(std::min(step * j, m - 1))];
  for (size_t r = 0; r < total; ++r) {
    const double x = values[r];
    if (std::isnan(x)) {
      result[r] = n + 1;
      continue;
    }
    int64_t interval = n - 1;
    for (int64_t j = 0; j + 1 < n; ++j) {
      if (b[static_cast<size_t>(j)] <= x && x < b[static_cast<size_t>(j + 1)]) {
        interval = j;
        break;
      }
    }
    result[r] = interval;
    if (!check.At(static_cast<int64_t>(r))) return false;
  }
  return true;
}

}  // namespace

std::vector<int64_t> InterquantileIntervals(const std::vector<double>& values) {
  TCancelCheck none;
  std::vector<int64_t> result;
  IntervalsChecked(values, none, result);
  return result;
}

bool GroupRowsByColumns(IQZDataSource* source, const std::vector<int32_t>& columns,
                        IQZProgressTrackerProcess* context, std::vector<int64_t>& rowGroups,
                        std::vector<int64_t>& groupSizes, const std::vector<int64_t>* rows) {
  rowGroups.clear();
  groupSizes.clear();
  const int64_t n =
      rows ? static_cast<int64_t>(rows->size()) : (source ? source->get_RowCount() : 0);
  const TRows at{rows};
  Ref<IQZProgressTrackerProcess> step;
  if (context) {
    context->CreateChildProcess(step, "Group data", 0, nullptr);
    step->StartProcess(n);
  }
  Ref<IQZColumnInfos> defs = source ? source->get_ColumnDefs() : nullptr;
  std::vector<std::vector<int64_t>> keys;
  keys.reserve(columns.size());
  for (int32_t c : columns) {
    Ref<IQZColumnInfo> info = defs ? defs->ColumnInfoAt(c) : nullptr;
    const TQZDataType type = info ? info->get_DataType() : dtNone;
    const TQZDataKind kind = info ? info->get_DataKind() : dkUndefined;
    Ref<IQZProgressTrackerProcess> separation;
    if (step && kind == dkContinuous && IsNumeric(type)) {
      step->CreateChildProcess(separation, "Interquantile separation", 0, nullptr);
      separation->StartProcess(100);
    }
    // The cancel is looked for on the separation's process while it runs.
    TCancelCheck check(separation ? separation.get() : step.get());
    keys.emplace_back();
    const bool done = ColumnKeys(source, c, n, type, kind, at, check, keys.back());
    if (!done) {
      if (separation) separation->CancelProcess(kNoStatuses);
      if (step) step->CancelProcess(kNoStatuses);
      return false;
    }
    if (separation) {
      if (!separation->Step(100)) {
        separation->CancelProcess(kNoStatuses);
        step->CancelProcess(kNoStatuses);
        return false;
      }
      separation->Complete(kNoStatuses);
    }
  }
  std::vector<int64_t> groups;
  if (keys.size() == 1) {
    groups = std::move(keys[0]);
  } else {
    TCancelCheck check(step.get());
    const bool done = DenseRanks(
        static_cast<size_t>(n),
        [&](int64_t a, int64_t b) {
          for (const auto& k : keys) {
            const int64_t x = k[static_cast<size_t>(a)], y = k[static_cast<size_t>(b)];
            if (x != y) return x < y;
          }
          return false;
        },
        check, groups);
    if (!done) {
      if (step) step->CancelProcess(kNoStatuses);
      return false;
    }
  }
  // Numbers in ascending key order without gaps (interval numbers may leave some out).
  int64_t top = -1;
  for (int64_t g : groups) top = std::max(top, g);
  std::vector<int64_t> renumber(static_cast<size_t>(top + 1), -1);
  for (int64_t g : groups) renumber[static_cast<size_t>(g)] = 0;
  int64_t count = 0;
  for (int64_t& g : renumber)
    if (g == 0) g = count++;
  groupSizes.assign(static_cast<size_t>(count), 0);
  rowGroups.resize(static_cast<size_t>(n));
  for (int64_t r = 0; r < n; ++r) {
    const int64_t g = renumber[static_cast<size_t>(groups[static_cast<size_t>(r)])];
    rowGroups[static_cast<size_t>(r)] = g;
    ++groupSizes[static_cast<size_t>(g)];
    if (step && (r + 1) % kProgressRows == 0 && !step->Step(static_cast<int32_t>(kProgressRows))) {
      step->CancelProcess(kNoStatuses);
      return false;
    }
  }
  if (step) step->Complete(kNoStatuses);
  return true;
}

}  // namespace qz
