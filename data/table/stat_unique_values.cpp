#include "data/table/stat_unique_values.h"

#include <algorithm>
#include <utility>

#include "core/errors/except_utils.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Count indicators

void FindCountExtremes(std::span<const int64_t> counts, int64_t offset, int64_t& minIndex,
                       int64_t& maxIndex) {
  minIndex = -1;
  maxIndex = -1;
  for (size_t p = 0; p < counts.size(); ++p) {
    const int64_t i = static_cast<int64_t>(p) + offset;
    if (minIndex < 0 || counts[p] < counts[static_cast<size_t>(minIndex - offset)]) minIndex = i;
    if (maxIndex < 0 || counts[p] > counts[static_cast<size_t>(maxIndex - offset)]) maxIndex = i;
  }
}

TQZCountIndicators ComputeCountIndicators(int64_t count, bool nullAsValue, bool nullExists,
                                          int64_t nullCount,
                                          const std::vector<int64_t>* refCounts) {
  TQZCountIndicators r;
  if (count <= 0) return r;
  if (refCounts == nullptr) {
    if (nullAsValue && nullExists) r.MinRefCountIndex = r.MaxRefCountIndex = 0;
    return r;
  }
  const bool nullTakesPart = nullAsValue && nullExists;
  const int64_t offset = nullTakesPart ? 1 : 0;
  const std::vector<int64_t>& counts = *refCounts;
  const auto n = static_cast<int64_t>(counts.size());

  // Extremes over the index space, the null first when it takes part.
  auto countAt = [&](int64_t index) {
    return nullTakesPart && index == 0 ? nullCount : counts[static_cast<size_t>(index - offset)];
  };
  for (int64_t i = 0; i < n + offset; ++i) {
    if (r.MinRefCountIndex < 0 || countAt(i) < countAt(r.MinRefCountIndex)) r.MinRefCountIndex = i;
    if (r.MaxRefCountIndex < 0 || countAt(i) > countAt(r.MaxRefCountIndex)) r.MaxRefCountIndex = i;
  }

  int64_t total = nullTakesPart ? nullCount : 0;
  for (int64_t c : counts) total += c;
  const int64_t half = total / 2 + total % 2;  // ceil(T / 2) for T >= 0
  if (nullTakesPart && nullCount > half) {
    r.MedianIndex = r.MedianIndexUp = 0;
    return r;
  }
  int64_t running = nullTakesPart ? nullCount : 0;
  for (int64_t p = 0; p < n; ++p) {
    running += counts[static_cast<size_t>(p)];
    if (running < half) continue;
    r.MedianIndex = r.MedianIndexUp = p + offset;
    if (total % 2 == 0 && running == half && p + 1 < n) r.MedianIndexUp = p + offset + 1;
    break;
  }
  return r;
}

// ---------------------------------------------------------------------------------------
// Counts

void TQZValueCounts::Clear() noexcept {
  NullCount = 0;
  RefCounts.reset();
  Indicators = {};
}

int64_t TQZValueCounts::CountAt(int64_t index, int64_t offset) const noexcept {
  if (offset > 0 && index == 0) return NullCount;
  const int64_t p = index - offset;
  if (!RefCounts || p < 0 || p >= static_cast<int64_t>(RefCounts->size())) return 0;
  return (*RefCounts)[static_cast<size_t>(p)];
}

void TQZValueCounts::ValueInserted(bool isNull, int64_t listPos, int64_t offset) {
  // A null takes index 0 and pushes every value up by one.
  const int64_t k = isNull ? 0 : listPos + offset;
  if (!isNull && RefCounts)
    RefCounts->insert(RefCounts->begin() + static_cast<std::ptrdiff_t>(listPos), 0);
  if (Indicators.MinRefCountIndex >= k) ++Indicators.MinRefCountIndex;
  if (Indicators.MaxRefCountIndex >= k) ++Indicators.MaxRefCountIndex;
}

void TQZValueCounts::ValueDeleted(bool isNull, int64_t listPos, int64_t offset) {
  const int64_t k = isNull ? 0 : listPos + offset;
  if (!isNull && RefCounts && listPos >= 0 && listPos < static_cast<int64_t>(RefCounts->size()))
    RefCounts->erase(RefCounts->begin() + static_cast<std::ptrdiff_t>(listPos));
  if (Indicators.MinRefCountIndex > k) --Indicators.MinRefCountIndex;
  if (Indicators.MaxRefCountIndex > k) --Indicators.MaxRefCountIndex;
  if (Indicators.MinRefCountIndex == k || Indicators.MaxRefCountIndex == k) {
    // The null, when it was deleted, no longer takes part.
    const int64_t remaining = isNull ? 0 : offset;
    Indicators.MinRefCountIndex = Indicators.MaxRefCountIndex = -1;
    if (RefCounts) {
      for (int64_t i = 0; i < static_cast<int64_t>(RefCounts->size()) + remaining; ++i) {
        const int64_t c = CountAt(i, remaining);
        if (Indicators.MinRefCountIndex < 0 || c < CountAt(Indicators.MinRefCountIndex, remaining))
          Indicators.MinRefCountIndex = i;
        if (Indicators.MaxRefCountIndex < 0 || c > CountAt(Indicators.MaxRefCountIndex, remaining))
          Indicators.MaxRefCountIndex = i;
      }
    }
  }
}

void TQZValueCounts::SetCount(int64_t index, int64_t count, bool isNullIndex, int64_t valueCount,
                              int64_t offset) {
  if (isNullIndex) {
    NullCount = count;
    return;
  }
  if (!RefCounts) RefCounts.emplace(static_cast<size_t>(std::max<int64_t>(valueCount, 0)), 0);
  const int64_t p = index - offset;
  if (p < 0 || p >= static_cast<int64_t>(RefCounts->size())) return;
  (*RefCounts)[static_cast<size_t>(p)] = count;
  if (Indicators.MinRefCountIndex < 0 || count < CountAt(Indicators.MinRefCountIndex, offset))
    Indicators.MinRefCountIndex = index;
  if (Indicators.MaxRefCountIndex < 0 || count > CountAt(Indicators.MaxRefCountIndex, offset))
    Indicators.MaxRefCountIndex = index;
}

// ---------------------------------------------------------------------------------------
// User order

std::span<const int64_t> TQZUserOrder::OrderList() const noexcept {
  if (!fOrder) return {};
  return {fOrder->data(), fOrder->size()};
}

const std::vector<int64_t>& TQZUserOrder::Inverse() const {
  if (fInverse.size() != fOrder->size()) {
    // Entries outside the index space or repeated ones (a damaged stored order) have no
    // inverse; their underlying indexes then have no user position (-1).
    const auto n = static_cast<int64_t>(fOrder->size());
    fInverse.assign(fOrder->size(), -1);
    for (int64_t i = n - 1; i >= 0; --i) {
      const int64_t u = (*fOrder)[static_cast<size_t>(i)];
      if (u >= 0 && u < n) fInverse[static_cast<size_t>(u)] = i;
    }
  }
  return fInverse;
}

int64_t TQZUserOrder::Indexes(int64_t i, int64_t count, const TQZObject* sender) const {
  if (i < 0 || i >= count) CreateIndexError64(sender, "Indexes", i, 0, count - 1)->Raise();
  if (fOrder) {
    if (i >= static_cast<int64_t>(fOrder->size()))
      CreateIndexError64(sender, "Indexes", i, 0, static_cast<int64_t>(fOrder->size()) - 1)
          ->Raise();
    return (*fOrder)[static_cast<size_t>(i)];
  }
  return fReversed ? count - 1 - i : i;
}

int64_t TQZUserOrder::InvIndexes(int64_t u, int64_t count, const TQZObject* sender) const {
  if (u < 0 || u >= count) CreateIndexError64(sender, "InvIndexes", u, 0, count - 1)->Raise();
  if (fOrder) {
    const std::vector<int64_t>& inv = Inverse();
    return u < static_cast<int64_t>(inv.size()) ? inv[static_cast<size_t>(u)] : -1;
  }
  return fReversed ? count - 1 - u : u;
}

void TQZUserOrder::SetNatural(bool reversed) {
  fOrder.reset();
  fReversed = reversed;
  OrderChanged();
}

void TQZUserOrder::SetOrderList(std::vector<int64_t> order) {
  fOrder = std::move(order);
  fReversed = false;
  OrderChanged();
}

void TQZUserOrder::Materialize(int64_t count) {
  if (fOrder) return;
  std::vector<int64_t> order(static_cast<size_t>(std::max<int64_t>(count, 0)));
  for (int64_t i = 0; i < count; ++i) order[static_cast<size_t>(i)] = fReversed ? count - 1 - i : i;
  SetOrderList(std::move(order));
}

void TQZUserOrder::ValueInserted(int64_t k, int64_t count) {
  if (!fOrder) {
    if ((!fReversed && k == count - 1) || (fReversed && k == 0)) return;
    // The order before the insertion, over the new index space, without k.
    std::vector<int64_t> order;
    order.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
      const int64_t u = fReversed ? count - 1 - i : i;
      if (u != k) order.push_back(u);
    }
    order.push_back(k);
    SetOrderList(std::move(order));
    return;
  }
  for (int64_t& u : *fOrder)
    if (u >= k) ++u;
  fOrder->push_back(k);
  OrderChanged();
}

void TQZUserOrder::ValueDeleted(int64_t u, int64_t /*count*/) {
  if (!fOrder) return;
  std::erase(*fOrder, u);
  for (int64_t& v : *fOrder)
    if (v > u) --v;
  OrderChanged();
}

void TQZUserOrder::Swap(int64_t a, int64_t b, int64_t count) {
  Materialize(count);
  std::swap((*fOrder)[static_cast<size_t>(a)], (*fOrder)[static_cast<size_t>(b)]);
  OrderChanged();
}

// ---------------------------------------------------------------------------------------
// Reference value

int64_t DetermineReferenceId(TQZEventType type, int64_t count, const TQZUserOrder& order,
                             const TQZCountIndicators& indicators, int64_t exactId,
                             const TQZObject* sender) {
  if (count <= 0) return -1;
  auto inRange = [count](int64_t u) { return u >= 0 && u < count ? u : -1; };
  switch (type) {
    case etFirst:
      return order.Indexes(0, count, sender);
    case etLast:
      return order.Indexes(count - 1, count, sender);
    case etRare:
      // The user position of the least frequent value, back to its underlying index; counts
      // that were never determined give no reference.
      return inRange(indicators.MinRefCountIndex);
    case etFrequent:
      return inRange(indicators.MaxRefCountIndex);
    case etExact:
      return inRange(exactId);
  }
  return -1;
}

}  // namespace qz
