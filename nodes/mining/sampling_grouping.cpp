#include "nodes/mining/sampling_grouping.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "core/threads/progress_types.h"
#include "core/values/typed_vars.h"
#include "nodes/mining/sampling_builder.h"

namespace qz {

namespace {

constexpr int64_t kProgressRows = 1024;

// Dense ranks (0, 1, ...) of the rows in ascending order of less, equal when neither is less.
template <class Less>
std::vector<int64_t> DenseRanks(size_t n, Less less) {
  std::vector<int64_t> order(n);
  std::iota(order.begin(), order.end(), int64_t{0});
  std::stable_sort(order.begin(), order.end(), less);
  std::vector<int64_t> rank(n, 0);
  int64_t current = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && less(order[i - 1], order[i])) ++current;
    rank[static_cast<size_t>(order[i])] = current;
  }
  return rank;
}

bool IsNumeric(TQZDataType type) {
  return type == dtFloat || type == dtInteger || type == dtDateTime;
}

// The source row of position r: rows[r] with a row list, else r.
struct TRows {
  const std::vector<int64_t>* List = nullptr;
  int64_t operator()(int64_t r) const { return List ? (*List)[static_cast<size_t>(r)] : r; }
};

std::vector<double> ReadFloats(IQZDataSource* source, int32_t column, int64_t n, TQZDataType type,
                               TRows at) {
  std::vector<double> values(static_cast<size_t>(n));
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
  }
  return values;
}

// The key of each row for one column: its rank among the column's values.
std::vector<int64_t> ColumnKeys(IQZDataSource* source, int32_t column, int64_t n, TQZDataType type,
                                TQZDataKind kind, TRows at) {
  const bool continuous = kind == dkContinuous && IsNumeric(type);
  if (continuous) return InterquantileIntervals(ReadFloats(source, column, n, type, at));
  if (type == dtString) {
    std::vector<std::string> texts(static_cast<size_t>(n));
    std::vector<char> nulls(static_cast<size_t>(n), 0);
    for (int64_t r = 0; r < n; ++r) {
      if (!source->GetValueAsString(at(r), column, texts[static_cast<size_t>(r)]) ||
          source->IsNull(at(r), column))
        nulls[static_cast<size_t>(r)] = 1;
    }
    return DenseRanks(static_cast<size_t>(n), [&](int64_t a, int64_t b) {
      const auto ia = static_cast<size_t>(a), ib = static_cast<size_t>(b);
      if (nulls[ia] || nulls[ib]) return nulls[ia] > nulls[ib];
      return texts[ia] < texts[ib];  // by bytes
    });
  }
  if (type == dtBoolean || type == dtInteger) {
    std::vector<int64_t> ints(static_cast<size_t>(n));
    std::vector<char> nulls(static_cast<size_t>(n), 0);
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
    }
    return DenseRanks(static_cast<size_t>(n), [&](int64_t a, int64_t b) {
      const auto ia = static_cast<size_t>(a), ib = static_cast<size_t>(b);
      if (nulls[ia] || nulls[ib]) return nulls[ia] > nulls[ib];
      return ints[ia] < ints[ib];
    });
  }
  if (type == dtVariant) {
    // Nulls first, then the variant order of the unique values (numbers numerically, texts by
    // their compare).
    std::vector<Variant> values(static_cast<size_t>(n));
    std::vector<char> nulls(static_cast<size_t>(n), 0);
    for (int64_t r = 0; r < n; ++r) {
      if (source->IsNull(at(r), column)) {
        nulls[static_cast<size_t>(r)] = 1;
        continue;
      }
      values[static_cast<size_t>(r)] = source->AsVariant(at(r), column);
      nulls[static_cast<size_t>(r)] = values[static_cast<size_t>(r)].IsNullOrEmpty();
    }
    const TQZTypedVariableManagerClass manager = VariantVariableManager();
    return DenseRanks(static_cast<size_t>(n), [&](int64_t a, int64_t b) {
      const auto ia = static_cast<size_t>(a), ib = static_cast<size_t>(b);
      if (nulls[ia] || nulls[ib]) return nulls[ia] > nulls[ib];
      return manager->CompareValues(&values[ia], &values[ib]) < 0;
    });
  }
  std::vector<double> values = ReadFloats(source, column, n, type == dtNone ? dtFloat : type, at);
  return DenseRanks(static_cast<size_t>(n), [&](int64_t a, int64_t b) {
    const double x = values[static_cast<size_t>(a)], y = values[static_cast<size_t>(b)];
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && !std::isnan(y);
    return x < y;
  });
}

}  // namespace

std::vector<int64_t> InterquantileIntervals(const std::vector<double>& values) {
  const size_t total = values.size();
  std::vector<int64_t> result(total, 0);
  if (total == 0) return result;
  std::vector<double> sorted;
  sorted.reserve(total);
  for (double v : values)
    if (!std::isnan(v)) sorted.push_back(v);
  std::sort(sorted.begin(), sorted.end());
  const int64_t n =
      std::max<int64_t>(1, SamplingRound(std::log10(static_cast<double>(total)) * 3.32 + 1));
  if (sorted.empty()) {
    std::fill(result.begin(), result.end(), n + 1);
    return result;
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
  }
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
    keys.push_back(ColumnKeys(source, c, n, type, kind, at));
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
    groups = DenseRanks(static_cast<size_t>(n), [&](int64_t a, int64_t b) {
      for (const auto& k : keys) {
        const int64_t x = k[static_cast<size_t>(a)], y = k[static_cast<size_t>(b)];
        if (x != y) return x < y;
      }
      return false;
    });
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
