/*
 * Keeps occurrence counts, a user order and a reference value beside a list of unique values, and
 * carries them through edits, rebuilds, copies, loading and synchronisation. Indicators, order
 * entries and the reference are held as underlying indexes, where a null counted as a value takes
 * index 0 and shifts the values up by one. Reads such as AsVariant take user indexes and convert
 * them first. A builder gathers counts per tree node and hands them to SetBuiltCounts, which
 * resets the order before it derives the indicators. A tuned setup lives in a separate stored
 * copy, matched to the current values by value, not by index.
 */
#include "data/table/stat_unique_values.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <utility>

#include "config/persist_object.h"
#include "config/published_arrays.h"
#include "config/published_class_options.h"
#include "config/scheme_model.h"
#include "config/scheme_service.h"
#include "core/errors/except_utils.h"
#include "core/values/enum_registry.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Count indicators

TQZCountIndicators ComputeCountIndicators(int64_t count, bool nullAsValue, bool nullExists,
                                          int64_t nullCount,
                                          const std::vector<int64_t>* refCounts) {
  // Example without a null: counts {3, 1, 4} give minimum index 1 and maximum index 2. The total
  // is 8 and half is 4; the running sum reaches exactly 4 at index 1, so the median is 1 and the
  // upper median 2.
  TQZCountIndicators r;
  if (count <= 0) return r;
  // Without per-value counts only a null that takes part can be named as an extreme, at index 0.
  // The medians stay unset.
  if (refCounts == nullptr) {
    if (nullAsValue && nullExists) r.MinRefCountIndex = r.MaxRefCountIndex = 0;
    return r;
  }
  // The null shifts the result indexes only when it both exists and counts as a value. Otherwise
  // index i is simply position i in the counts, and nullCount stays out of the total.
  const bool nullTakesPart = nullAsValue && nullExists;
  const int64_t offset = nullTakesPart ? 1 : 0;
  const std::vector<int64_t>& counts = *refCounts;
  const auto n = static_cast<int64_t>(counts.size());

  // Extremes over the index space, the null first when it takes part.
  auto countAt = [&](int64_t index) {
    return nullTakesPart && index == 0 ? nullCount : counts[static_cast<size_t>(index - offset)];
  };
  // The comparisons are strict, so among equal counts the lowest index wins for both extremes.
  for (int64_t i = 0; i < n + offset; ++i) {
    if (r.MinRefCountIndex < 0 || countAt(i) < countAt(r.MinRefCountIndex)) r.MinRefCountIndex = i;
    if (r.MaxRefCountIndex < 0 || countAt(i) > countAt(r.MaxRefCountIndex)) r.MaxRefCountIndex = i;
  }

  int64_t total = nullTakesPart ? nullCount : 0;
  for (int64_t c : counts) total += c;
  // Rounding up makes an odd total have one median: a total of 7 gives half 4, and only the value
  // whose running sum reaches 4 is taken.
  const int64_t half = total / 2 + total % 2;  // ceil(T / 2) for T >= 0
  // A null holding more than half of all occurrences covers the middle by itself. With nullCount 5
  // and counts {1, 2} the total is 8 and half is 4, so both medians are index 0.
  if (nullTakesPart && nullCount > half) {
    r.MedianIndex = r.MedianIndexUp = 0;
    return r;
  }
  int64_t running = nullTakesPart ? nullCount : 0;
  for (int64_t p = 0; p < n; ++p) {
    running += counts[static_cast<size_t>(p)];
    if (running < half) continue;
    r.MedianIndex = r.MedianIndexUp = p + offset;
    // The two medians differ only when an even total splits exactly between two neighbours. The
    // last value has no neighbour above it, so there both stay equal.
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

// The index is an underlying one and offset is 1 while a null occupies index 0. With offset 1,
// index 3 reads RefCounts[2]. Missing counts and positions out of range read as 0 instead of
// failing, which lets callers compare extremes without checks of their own.
int64_t TQZValueCounts::CountAt(int64_t index, int64_t offset) const noexcept {
  if (offset > 0 && index == 0) return NullCount;
  const int64_t p = index - offset;
  if (!RefCounts || p < 0 || p >= static_cast<int64_t>(RefCounts->size())) return 0;
  return (*RefCounts)[static_cast<size_t>(p)];
}

void TQZValueCounts::ValueInserted(bool isNull, int64_t listPos, int64_t offset) {
  // A null takes index 0 and pushes every value up by one.
  const int64_t k = isNull ? 0 : listPos + offset;
  // A new value enters with count 0 at its own position, so RefCounts keeps the length and order
  // of the value list. A null has no entry there, since its count lives in NullCount.
  if (!isNull && RefCounts)
    RefCounts->insert(RefCounts->begin() + static_cast<std::ptrdiff_t>(listPos), 0);
  // Extremes at or above the insertion point move with their values. With offset 1 and listPos 2,
  // k is 3: an extreme at 3 becomes 4, one at 2 stays. An unset extreme is negative and never
  // reaches k.
  if (Indicators.MinRefCountIndex >= k) ++Indicators.MinRefCountIndex;
  if (Indicators.MaxRefCountIndex >= k) ++Indicators.MaxRefCountIndex;
}

// The offset must be the one in force before the deletion, because listPos + offset has to name
// the index the value had then. When the null goes, RefCounts stays as it is and only the extremes
// shift down.
void TQZValueCounts::ValueDeleted(bool isNull, int64_t listPos, int64_t offset) {
  const int64_t k = isNull ? 0 : listPos + offset;
  if (!isNull && RefCounts && listPos >= 0 && listPos < static_cast<int64_t>(RefCounts->size()))
    RefCounts->erase(RefCounts->begin() + static_cast<std::ptrdiff_t>(listPos));
  if (Indicators.MinRefCountIndex > k) --Indicators.MinRefCountIndex;
  if (Indicators.MaxRefCountIndex > k) --Indicators.MaxRefCountIndex;
  // The next smallest or largest count is not tracked, so losing an extreme needs a rescan of all
  // counts. An extreme that stood at k + 1 has just moved to k and leads to the same rescan, which
  // finds it again or an equal count at a lower index. Without counts both extremes stay -1.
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
  // The null's count has its own field. Setting it neither creates RefCounts nor touches the
  // extremes.
  if (isNullIndex) {
    NullCount = count;
    return;
  }
  // Counts come into being with the first value that gets one, sized for all values and filled
  // with 0, so values not set yet read as 0.
  if (!RefCounts) RefCounts.emplace(static_cast<size_t>(std::max<int64_t>(valueCount, 0)), 0);
  const int64_t p = index - offset;
  if (p < 0 || p >= static_cast<int64_t>(RefCounts->size())) return;
  (*RefCounts)[static_cast<size_t>(p)] = count;
  // The count is already written when the extremes are compared. An unset extreme takes this index
  // at once.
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
  // The cache is judged by its length alone, so a change that keeps the length, as Swap makes,
  // would go unnoticed here. That is why every method that alters the order calls OrderChanged()
  // afterwards. An order list must exist when this is called.
  if (fInverse.size() != fOrder->size()) {
    // Entries outside the index space or repeated ones (a damaged stored order) have no
    // inverse; their underlying indexes then have no user position (-1).
    const auto n = static_cast<int64_t>(fOrder->size());
    fInverse.assign(fOrder->size(), -1);
    // Walking from the end lets the first occurrence of a repeated entry win. The order {2, 0, 2}
    // gives the inverse {1, -1, 0}: index 2 is found at user position 0, and index 1 has none.
    for (int64_t i = n - 1; i >= 0; --i) {
      const int64_t u = (*fOrder)[static_cast<size_t>(i)];
      if (u >= 0 && u < n) fInverse[static_cast<size_t>(u)] = i;
    }
  }
  return fInverse;
}

// Turns a user position into an underlying index. Without a list it is computed: in a reversed
// order of 5 values, position 1 is index 3.
int64_t TQZUserOrder::Indexes(int64_t i, int64_t count, const TQZObject* sender) const {
  if (i < 0 || i >= count) CreateIndexError64(sender, "Indexes", i, 0, count - 1)->Raise();
  if (fOrder) {
    // A list may be shorter than the count it is asked about, so its own length is checked as well
    // before it is read.
    if (i >= static_cast<int64_t>(fOrder->size()))
      CreateIndexError64(sender, "Indexes", i, 0, static_cast<int64_t>(fOrder->size()) - 1)
          ->Raise();
    return (*fOrder)[static_cast<size_t>(i)];
  }
  return fReversed ? count - 1 - i : i;
}

// The reverse of Indexes. Mirroring is its own inverse, so the reversed case uses the same
// formula. With a list, -1 is a possible result: it marks an index that the list doesn't contain.
int64_t TQZUserOrder::InvIndexes(int64_t u, int64_t count, const TQZObject* sender) const {
  if (u < 0 || u >= count) CreateIndexError64(sender, "InvIndexes", u, 0, count - 1)->Raise();
  if (fOrder) {
    const std::vector<int64_t>& inv = Inverse();
    return u < static_cast<int64_t>(inv.size()) ? inv[static_cast<size_t>(u)] : -1;
  }
  return fReversed ? count - 1 - u : u;
}

// A natural order needs no list, only a direction, and so fits any number of values. Callers use
// this before the count changes.
void TQZUserOrder::SetNatural(bool reversed) {
  fOrder.reset();
  fReversed = reversed;
  OrderChanged();
}

// The list is taken without checks; callers that read it from elsewhere pass it through
// OrderListOf first. The reversed flag is cleared because the list already spells out the whole
// order, so a list and a reversed direction never hold together.
void TQZUserOrder::SetOrderList(std::vector<int64_t> order) {
  fOrder = std::move(order);
  fReversed = false;
  OrderChanged();
}

// Writes the computed order out as a list, so that single positions can be changed. Three values
// reversed become {2, 1, 0}. An existing list is kept.
void TQZUserOrder::Materialize(int64_t count) {
  if (fOrder) return;
  std::vector<int64_t> order(static_cast<size_t>(std::max<int64_t>(count, 0)));
  for (int64_t i = 0; i < count; ++i) order[static_cast<size_t>(i)] = fReversed ? count - 1 - i : i;
  SetOrderList(std::move(order));
}

// Places a new value last in the user order. The count passed in already includes it, and k is its
// underlying index.
void TQZUserOrder::ValueInserted(int64_t k, int64_t count) {
  if (!fOrder) {
    // In these two cases the computed order already shows the new value last, so no list is
    // needed: natural with k at the top, or reversed with k at 0.
    if ((!fReversed && k == count - 1) || (fReversed && k == 0)) return;
    // The order before the insertion, over the new index space, without k.
    std::vector<int64_t> order;
    order.reserve(static_cast<size_t>(count));
    // Example: natural order, k = 1 and count 4 give {0, 2, 3} and then {0, 2, 3, 1}. The older
    // values keep their sequence.
    for (int64_t i = 0; i < count; ++i) {
      const int64_t u = fReversed ? count - 1 - i : i;
      if (u != k) order.push_back(u);
    }
    order.push_back(k);
    SetOrderList(std::move(order));
    return;
  }
  // Entries at or above k are renumbered before k is appended; the other way round, the new entry
  // would be raised too. {1, 0} with k = 1 becomes {2, 0, 1}.
  for (int64_t& u : *fOrder)
    if (u >= k) ++u;
  fOrder->push_back(k);
  OrderChanged();
}

void TQZUserOrder::ValueDeleted(int64_t u, int64_t /*count*/) {
  // A computed order stays right for the smaller count, so only a list needs repair.
  if (!fOrder) return;
  // The entry goes before the renumbering. Otherwise u + 1 would turn into u and be erased with
  // it. Deleting 0 from {2, 0, 1} leaves {1, 0}.
  std::erase(*fOrder, u);
  for (int64_t& v : *fOrder)
    if (v > u) --v;
  OrderChanged();
}

// Both positions must lie within the list, as they are not checked here; Move checks them before
// it calls this.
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
  // An empty list has no reference. The early return also keeps Indexes from raising on position 0
  // of nothing.
  if (count <= 0) return -1;
  auto inRange = [count](int64_t u) { return u >= 0 && u < count ? u : -1; };
  // First and last depend on the user order: with 4 values reversed, etFirst gives index 3 and
  // etLast index 0. The rare and frequent cases take the indicators, which are underlying indexes
  // already, so the order has no part in them.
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
    // An explicit reference is kept as long as it still names a value; otherwise the result is -1.
    case etExact:
      return inRange(exactId);
  }
  return -1;
}

// ---------------------------------------------------------------------------------------
// TQZStatUniqueValues

namespace {

// The captions are matched to the enumeration by position, so their sequence has to follow etFirst
// to etExact.
constexpr std::string_view kEventTypeCaptions[] = {"First listed", "Last listed", "Rarer",
                                                   "More frequent", "Explicitly set"};

// Runs f inside the list's update bracket; a failure ends it without notification.
template <class F>
void InBracket(TQZUniqueValues* list, F&& f) {
  // BeginUpdate stands outside the try, so a failure there is not answered with an EndUpdate that
  // has no partner. Brackets nest: an Assign here calls the base Assign, which opens its own.
  list->BeginUpdate();
  try {
    f();
  } catch (...) {
    list->EndUpdate(false);
    throw;
  }
  list->EndUpdate(true);
}

// The value at an underlying index (Null for the null index) and the underlying index of a
// value (a null probe: the null index, -2 or -1), whatever user order the lists have.
Variant UnderlyingValue(TQZUniqueValues* list, int64_t u) {
  // The qualified call bypasses the overrides below, which would take u for a user position and
  // convert it a second time.
  return list->TQZUniqueValues::AsVariant(u);
}
int64_t UnderlyingIndexIn(TQZUniqueValues* list, const Variant& v) {
  return list->TQZUniqueValues::IndexOfVariant(v);
}

// An order list over count underlying indexes: the n indexes at(0), ..., at(n - 1) in turn (one
// outside [0, count - 1] or met before is dropped), then every index left out, in its order.
template <class At>
std::vector<int64_t> OrderListOf(int64_t n, int64_t count, At&& at) {
  // The result is always a permutation of 0 to count - 1, whatever at() returns. With count 4 and
  // the sequence 2, 7, 2, 0, the 7 and the second 2 are dropped, 1 and 3 are appended, and the
  // list is {2, 0, 1, 3}.
  std::vector<int64_t> order;
  order.reserve(static_cast<size_t>(count));
  std::vector<bool> used(static_cast<size_t>(count), false);
  for (int64_t i = 0; i < n; ++i) {
    const int64_t u = at(i);
    if (u >= 0 && u < count && !used[static_cast<size_t>(u)]) {
      used[static_cast<size_t>(u)] = true;
      order.push_back(u);
    }
  }
  for (int64_t u = 0; u < count; ++u)
    if (!used[static_cast<size_t>(u)]) order.push_back(u);
  return order;
}

}  // namespace

void RegisterStatUniqueValues() {
  static std::once_flag once;
  // Repeated and concurrent calls register once. The base list's registration runs before the
  // classes built on it.
  std::call_once(once, [] {
    RegisterUniqueValues();
    RegisterPublishedClasses<TQZStatUniqueValues, TQZSyncEditableStatUniqueValues,
                             TQZOrderedStatUniqueValues, TQZRefOrderedStatUniqueValues>();
    RegisterEnumDescriptions(EnumInfoOf<TQZEventType>(), "Event Type", kEventTypeCaptions);
  });
}

// ---- reads through the user index space ----

Variant TQZStatUniqueValues::AsVariant(int64_t index) {
  return TQZUniqueValues::AsVariant(UserToUnderlying(index));
}
bool TQZStatUniqueValues::IsNull(int64_t index) {
  return TQZUniqueValues::IsNull(UserToUnderlying(index));
}
bool TQZStatUniqueValues::AsBoolean(int64_t index) {
  return TQZUniqueValues::AsBoolean(UserToUnderlying(index));
}
double TQZStatUniqueValues::AsDateTime(int64_t index) {
  return TQZUniqueValues::AsDateTime(UserToUnderlying(index));
}
double TQZStatUniqueValues::AsFloat(int64_t index) {
  return TQZUniqueValues::AsFloat(UserToUnderlying(index));
}
int64_t TQZStatUniqueValues::AsInteger(int64_t index) {
  return TQZUniqueValues::AsInteger(UserToUnderlying(index));
}
std::string TQZStatUniqueValues::AsString(int64_t index) {
  return TQZUniqueValues::AsString(UserToUnderlying(index));
}
int64_t TQZStatUniqueValues::IndexOfBool(bool v) {
  // The base search yields an underlying index or a negative code, and UserResult turns it into
  // what callers of this class expect.
  return UserResult(TQZUniqueValues::IndexOfBool(v));
}
int64_t TQZStatUniqueValues::IndexOfDateTime(double v) {
  return UserResult(TQZUniqueValues::IndexOfDateTime(v));
}
int64_t TQZStatUniqueValues::IndexOfFloat(double v) {
  return UserResult(TQZUniqueValues::IndexOfFloat(v));
}
int64_t TQZStatUniqueValues::IndexOfInt(int64_t v) {
  return UserResult(TQZUniqueValues::IndexOfInt(v));
}
int64_t TQZStatUniqueValues::IndexOfStr(std::string_view v) {
  return UserResult(TQZUniqueValues::IndexOfStr(v));
}
int64_t TQZStatUniqueValues::IndexOfVariant(const Variant& v) {
  return UserResult(TQZUniqueValues::IndexOfVariant(v));
}
int64_t TQZStatUniqueValues::IndexOfValue(IQZValue* v) {
  // A missing value object and one that holds a null are the same probe, answered by the null's
  // index when the null counts as a value.
  if (!v || v->get_IsNull()) return UserResult(MapFound(-2));
  // This goes through the override of IndexOfVariant, which converts the result itself. Another
  // UserResult would map twice: in a reversed list of 5, index 1 becomes position 3 and then 1
  // again.
  return IndexOfVariant(v->get_AsVariant());
}
int64_t TQZStatUniqueValues::IndexOfItem(IQZValues* values, int64_t index) {
  if (!values || values->IsNull(index)) return UserResult(MapFound(-2));
  return IndexOfVariant(values->AsVariant(index));
}

// ---- counts ----

int64_t TQZStatUniqueValues::RefCount(int64_t index) {
  // Takes an underlying index, unlike RefCounts, which takes a user position. The null's index has
  // no list position, so a negative one selects NullCount. The offset passed on is 0 because p has
  // the null's shift removed already.
  const int64_t p = ToPosition(index);
  if (p < 0) return fCounts.NullCount;
  return fCounts.CountAt(p, 0);
}

int64_t TQZStatUniqueValues::RefCounts(int64_t index) { return RefCount(UserToUnderlying(index)); }

int64_t TQZStatUniqueValues::get_MinRefCountIndex() {
  // Indicators are stored by underlying index and mapped when read, so reordering the list doesn't
  // require them to be computed again.
  return UserResult(fCounts.Indicators.MinRefCountIndex);
}
int64_t TQZStatUniqueValues::get_MaxRefCountIndex() {
  return UserResult(fCounts.Indicators.MaxRefCountIndex);
}
int64_t TQZStatUniqueValues::get_MedianIndex() {
  return UserResult(fCounts.Indicators.MedianIndex);
}
int64_t TQZStatUniqueValues::get_MedianIndexUp() {
  return UserResult(fCounts.Indicators.MedianIndexUp);
}

void TQZStatUniqueValues::SetRefCount(int64_t index, int64_t count) {
  SetRefCountAt(UserToUnderlying(index), count);
}

void TQZStatUniqueValues::SetRefCountAt(int64_t u, int64_t count) {
  // A negative position means the null's index, which directs the count to NullCount. The value
  // count is passed so that SetCount can create the array in full length.
  const int64_t p = ToPosition(u);
  fCounts.SetCount(u, count, p < 0, get_ValueCount(), NullShift());
}

void TQZStatUniqueValues::RecalcIndicators() {
  // Recomputes everything from the current list, so values, null settings and counts must all be
  // in place before the call.
  fCounts.Indicators =
      ComputeCountIndicators(get_Count(), get_NullAsValue(), get_NullExists(), fCounts.NullCount,
                             fCounts.RefCounts ? &*fCounts.RefCounts : nullptr);
}

// Counts are indexed by list position and must match the new values one to one. If their number
// differs they are dropped, which means "no counts" rather than counts of 0.
void TQZStatUniqueValues::SetBuiltCounts(int64_t nullCount, std::vector<int64_t> counts) {
  // Order and reference are reset first, since they still refer to the values from before the
  // build.
  ValuesRebuilt();
  fCounts.NullCount = nullCount;
  if (static_cast<int64_t>(counts.size()) == get_ValueCount())
    fCounts.RefCounts = std::move(counts);
  else
    fCounts.RefCounts.reset();
  RecalcIndicators();
}

void TQZStatUniqueValues::AfterBuild() {
  ValuesRebuilt();
  fCounts.NullCount = 0;
  fCounts.RefCounts.reset();
  RecalcIndicators();
}

// Expects the values to have been copied already, because each count is looked up by its value in
// both lists.
void TQZStatUniqueValues::CopyStats(TQZStatUniqueValues* source) {
  fCounts.NullCount = source->fCounts.NullCount;
  fCounts.Indicators = source->fCounts.Indicators;
  // The source's indicators can be kept only if every index means the same value in both lists. A
  // different null shift already moves them all.
  bool samePositions = NullShift() == source->NullShift();
  if (!source->fCounts.RefCounts) {
    fCounts.RefCounts.reset();
  } else {
    // Value by value: the source may order its values otherwise (other settings).
    const int64_t n = get_ValueCount();
    std::vector<int64_t> counts(static_cast<size_t>(n), 0);
    for (int64_t p = 0; p < n; ++p) {
      const int64_t j =
          source->Values() ? source->Values()->IndexOfVariant(Values()->AsVariant(p)) : -1;
      // A value the source doesn't have keeps count 0. If the source holds {a, b} and this list
      // {b, a}, then b at position 0 finds j = 1: its count is taken from there, and the copied
      // indicators no longer fit.
      if (j >= 0)
        counts[static_cast<size_t>(p)] = (*source->fCounts.RefCounts)[static_cast<size_t>(j)];
      samePositions = samePositions && j == p;
    }
    samePositions = samePositions && n == source->get_ValueCount();
    fCounts.RefCounts = std::move(counts);
  }
  const TQZCountIndicators& i = fCounts.Indicators;
  // Unset indicators in the source are computed here as well, so a copy can end up with indicators
  // its source had not determined.
  if (!samePositions || i.MinRefCountIndex < 0 || i.MaxRefCountIndex < 0 || i.MedianIndex < 0 ||
      i.MedianIndexUp < 0)
    RecalcIndicators();
}

void TQZStatUniqueValues::AssignStats(TQZObject* source) {
  if (source && source != this && source->InheritsFrom(TQZStatUniqueValues::StaticClass())) {
    CopyStats(static_cast<TQZStatUniqueValues*>(source));
    return;
  }
  // Assigning a list to itself has to keep its counts, so it must not fall through to the reset
  // below, where NullCount -1 stands for "no counts".
  if (source == this) return;
  fCounts.NullCount = -1;
  fCounts.RefCounts.reset();
  fCounts.Indicators = {};
}

void TQZStatUniqueValues::AssignStatsFrom(IQZStatUniqueValues* source) {
  if (!source) {
    AssignStats(nullptr);
    return;
  }
  if (source == static_cast<IQZStatUniqueValues*>(this)) return;
  // A list of this family hands over exactly what it has, "no counts" included.
  if (auto* list = dynamic_cast<TQZStatUniqueValues*>(source)) return AssignStats(list);
  // Any other source: NullCount -1 is its "no counts".
  if (source->get_NullCount() < 0) return AssignStats(nullptr);
  fCounts.NullCount = source->get_NullCount();
  // The counts value by value: the source may order its indexes differently.
  std::vector<int64_t> counts(static_cast<size_t>(get_ValueCount()), 0);
  for (int64_t p = 0; p < get_ValueCount(); ++p) {
    // Both calls on the source use its own index space: IndexOfVariant returns the index that
    // RefCounts expects, whatever order the source keeps.
    const int64_t j = source->IndexOfVariant(Values()->AsVariant(p));
    if (j >= 0) counts[static_cast<size_t>(p)] = source->RefCounts(j);
  }
  fCounts.RefCounts = std::move(counts);
  RecalcIndicators();
}

// ---- changes ----

int64_t TQZStatUniqueValues::AfterAdd(int64_t index, bool isNull, bool existed, bool notify) {
  // A null that was removed and comes again starts anew, like any new value (-1 stays "no
  // counts").
  if (isNull && !existed && fCounts.NullCount > 0) fCounts.NullCount = 0;
  // A value that was already there changes neither counts nor order; only its user index is
  // returned. Adding doesn't raise an occurrence count.
  if (existed || index < 0) {
    // -1: no list; -2: a null that is not counted as a value (no index moves).
    if (!existed && index == -2 && notify) Changed(-2, uvcAdded);
    return UserResult(index);
  }
  // The index is underlying and includes the null, so the shift is taken off to get the list
  // position. With a null present, index 3 is position 2.
  const int64_t shift = NullShift();
  // Counts, then order, then the mapping to a user index: UnderlyingToUser can only place the new
  // value once OnValueInserted has entered it into the order. Listeners are told last, when all
  // parts agree.
  fCounts.ValueInserted(isNull, index - shift, shift);
  OnValueInserted(index);
  const int64_t user = UnderlyingToUser(index);
  if (notify) Changed(user, uvcAdded);
  return user;
}

int64_t TQZStatUniqueValues::AddValueRecord(const TQZTypedRecord& value, bool isNull, bool& existed,
                                            bool notify) {
  // The base adds silently. Its own notice would go out before counts and order know the value,
  // and with an underlying index.
  const int64_t index = TQZUniqueValues::AddValueRecord(value, isNull, existed, false);
  return AfterAdd(index, isNull, existed, notify);
}

int64_t TQZStatUniqueValues::AddVariantInternal(const Variant& value, bool& existed, bool notify) {
  const int64_t index = TQZUniqueValues::AddVariantInternal(value, existed, false);
  return AfterAdd(index, value.IsNullOrEmpty(), existed, notify);
}

int64_t TQZStatUniqueValues::AddValueInternal(IQZValue* value, bool& existed, bool notify) {
  const int64_t index = TQZUniqueValues::AddValueInternal(value, existed, false);
  return AfterAdd(index, !value || value->get_IsNull(), existed, notify);
}

void TQZStatUniqueValues::DeleteAt(int64_t index, bool notify) {
  // Index, shift and the null test are taken before the deletion. Removing the null changes
  // NullShift, after which u could no longer be read correctly.
  const int64_t u = UserToUnderlying(index);
  const int64_t shift = NullShift();
  const bool isNull = shift > 0 && u == 0;
  TQZUniqueValues::DeleteAt(u, false);
  fCounts.ValueDeleted(isNull, u - shift, shift);
  OnValueDeleted(u);
  if (notify) Changed(isNull ? 0 : u - shift, uvcRemoved);
}

void TQZStatUniqueValues::Assign(TQZObject* source) {
  InBracket(this, [&] {
    // Values first, then counts, because AssignStats finds each count through the values this list
    // has just received.
    TQZUniqueValues::Assign(source);
    AssignStats(source);
  });
}

void TQZStatUniqueValues::AssignFrom(IQZUniqueValues* source) {
  InBracket(this, [&] {
    TQZUniqueValues::AssignFrom(source);
    // A source without counts in its interface yields a null reference, which AssignStatsFrom
    // treats as "no counts".
    Ref<IQZStatUniqueValues> stats = Ref<IQZUniqueValues>(source).As<IQZStatUniqueValues>();
    AssignStatsFrom(stats.get());
  });
}

void TQZStatUniqueValues::Clear() {
  TQZUniqueValues::Clear();
  fCounts.Clear();
}

void TQZStatUniqueValues::RecreateList(TQZDataType dataType) {
  std::vector<Variant> old;
  // The values are remembered only if there are counts to carry over. They must be read before the
  // base replaces the list, as positions may differ under the new data type.
  if (Values() && fCounts.RefCounts) {
    old.reserve(static_cast<size_t>(Values()->get_Count()));
    for (int64_t p = 0; p < Values()->get_Count(); ++p) old.push_back(Values()->AsVariant(p));
  }
  TQZUniqueValues::RecreateList(dataType);
  if (!fCounts.RefCounts) return;
  if (!Values()) {
    fCounts.RefCounts.reset();
  } else {
    std::vector<int64_t> counts(static_cast<size_t>(Values()->get_Count()), 0);
    for (size_t p = 0; p < old.size(); ++p) {
      // Each count follows its value to the new position. A value that can't be found in the new
      // list loses its count, and new positions without an old value get 0.
      const int64_t q = Values()->IndexOfVariant(old[p]);
      if (q >= 0) counts[static_cast<size_t>(q)] = (*fCounts.RefCounts)[p];
    }
    fCounts.RefCounts = std::move(counts);
  }
  RecalcIndicators();
}

void TQZStatUniqueValues::Changed(int64_t index, int32_t action) {
  if (fOnChange) fOnChange(index, action);
}

// ---- configuration ----

void TQZStatUniqueValues::StoredValuesLoaded(const TQZCustomTypedList* stored) {
  // The stored items in their stored order, each with its position in this list (the list may
  // order them otherwise, or hold two of them as one).
  fLoadMap.clear();
  // The map is valid as soon as a list exists, even with no stored items. StoredCount then reports
  // only the null, if there is one.
  fLoadMapValid = Values() != nullptr;
  if (!stored || !fLoadMapValid) return;
  fLoadMap.reserve(static_cast<size_t>(stored->get_Count()));
  for (int64_t i = 0; i < stored->get_Count(); ++i)
    fLoadMap.push_back(stored->IsNull(i) ? -1 : Values()->IndexOfVariant(stored->AsVariant(i)));
}

void TQZStatUniqueValues::LoadStoredRefCounts(std::optional<std::vector<int64_t>> stored) {
  // Runs after the stored values are in place, since both the length check and the remapping use
  // the load map. Absent counts leave the list with none.
  fCounts.RefCounts.reset();
  if (stored) {
    if (static_cast<int64_t>(stored->size()) != StoredCount() - NullShift())
      CreateSenderError(this, SStatUniqueValuesCountsLength.Text())->Raise();
    std::vector<int64_t> counts(static_cast<size_t>(get_ValueCount()), 0);
    for (size_t i = 0; i < stored->size(); ++i) {
      // Stored counts skip the null while LoadedIndex includes it, so the shift is added and taken
      // off again. A stored item with no value here ends up negative and is ignored.
      const int64_t q = LoadedIndex(static_cast<int64_t>(i) + NullShift()) - NullShift();
      // Adding up matters when two stored items became one value: if positions 0 and 1 both map to
      // 0, stored counts 3 and 2 give 5.
      if (q >= 0 && q < get_ValueCount()) counts[static_cast<size_t>(q)] += (*stored)[i];
    }
    fCounts.RefCounts = std::move(counts);
  }
  RecalcIndicators();
}

// The number of indexes the stored configuration speaks of, null included. It can exceed
// get_Count() when stored items were merged, so stored lengths and ids are checked against this.
int64_t TQZStatUniqueValues::StoredCount() const noexcept {
  const int64_t values = fLoadMapValid ? static_cast<int64_t>(fLoadMap.size())
                                       : (Values() ? Values()->get_Count() : 0);
  return values + NullShift();
}

int64_t TQZStatUniqueValues::LoadedIndex(int64_t stored) const noexcept {
  const int64_t shift = NullShift();
  // Translates an index from the stored configuration. The null stays at 0; with shift 1 and the
  // map {2, 0, -1}, stored 1 becomes 3, stored 2 becomes 1 and stored 3 becomes -1.
  if (shift > 0 && stored == 0) return 0;
  const int64_t p = stored - shift;
  // Without a map, stored and current indexes are the same, and only the range is checked.
  if (!fLoadMapValid) return stored >= 0 && stored < StoredCount() ? stored : -1;
  if (p < 0 || p >= static_cast<int64_t>(fLoadMap.size())) return -1;
  const int64_t q = fLoadMap[static_cast<size_t>(p)];
  return q >= 0 ? q + shift : -1;
}

// "NullCount" is stored while the list holds a null, with 0 written too; a file without it, or
// one holding it for a list without a null, loads 0.
QZ_PUBLISHED_PROPERTIES_WITH(TQZStatUniqueValues,
                             PublishedClassOptions().AfterLoad<&TQZStatUniqueValues::StatsLoaded>(),
                             Prop<&TQZStatUniqueValues::GetStoredNullCount,
                                  &TQZStatUniqueValues::SetStoredNullCount, pk::Int64>("NullCount")
                                 .StoredIf<&TQZStatUniqueValues::NullCountStored>()
                                 .Default(int64_t{0})
                                 .UndeclaredDefault()
                                 .AbsentMeansDefault()
                                 .DefaultWhereNotStored()
                                 .Caption("Кол-во пустых значений"),
                             ArrayElement<&TQZStatUniqueValues::GetStoredRefCounts,
                                          &TQZStatUniqueValues::LoadStoredRefCounts>("RefCounts")
                                 .Caption("Кол-ва значений"))

// ---------------------------------------------------------------------------------------
// TQZStatEditableUniqueValues

template class TQZEditableUniqueValuesOf<TQZStatUniqueValues>;

void TQZStatEditableUniqueValues::FireChange(int64_t index, int32_t action) {
  // The qualified call reaches the fOnChange handler directly and not through an override of
  // Changed. The second listener is told after it.
  TQZStatUniqueValues::Changed(index, action);
  if (fOnValuesChanged) fOnValuesChanged(this);
}

// ---------------------------------------------------------------------------------------
// TQZSyncEditableStatUniqueValues

Ref<TQZSyncEditableStatUniqueValues> TQZSyncEditableStatUniqueValues::CreateStoredCopy() {
  // The copy shares the format settings, behaviours owner and options, so values compare the same
  // way in both lists. Marking it stops it from keeping, saving or loading a stored copy of its
  // own.
  Ref<TQZSyncEditableStatUniqueValues> copy = Make<TQZSyncEditableStatUniqueValues>(
      nullptr, FormatSettingsRef(), BehaviorsOwner(), ListOptions());
  copy->MarkStoredCopy();
  return copy;
}

TQZSyncEditableStatUniqueValues* TQZSyncEditableStatUniqueValues::EnsureStoredCopy() {
  if (!fStoredValues) fStoredValues = CreateStoredCopy();
  return fStoredValues.get();
}

Ref<IQZSyncEditableStatUniqueValues> TQZSyncEditableStatUniqueValues::get_StoredValues() {
  if (!fStoredValues) return nullptr;
  return Ref<IQZSyncEditableStatUniqueValues>(
      static_cast<IQZSyncEditableStatUniqueValues*>(fStoredValues.get()));
}

bool TQZSyncEditableStatUniqueValues::HasUserTuning() {
  // Only a main list can have tuning here, and it has it through its stored copy. The copy itself
  // answers false.
  return !fIsStoredCopy && fStoredValues && fStoredValues->IsUserTuned();
}

bool TQZSyncEditableStatUniqueValues::get_OutOfSync() {
  // A list without a tuned stored copy can't be out of sync. A changed order alone is not counted
  // either; what matters is a value the copy lacks.
  if (!fStoredValues || !FormatSettingsRef() || !HasUserTuning()) return false;
  bool orderChanged = false;
  return !CheckSync(orderChanged);
}

TQZStatUniqueValuesSyncErrors TQZSyncEditableStatUniqueValues::get_SyncErrors() {
  if (!get_OutOfSync()) return {};
  TQZStatUniqueValuesSyncErrors errors = fStoredValues->TuningErrors();
  // Out of sync always reports at least one reason, so a tuning without a specific error gets
  // uvseUnspecified.
  if (errors.IsEmpty()) errors = {uvseUnspecified};
  return errors;
}

void TQZSyncEditableStatUniqueValues::Reset() {
  if (fStoredValues) fStoredValues->Reset();
}

// Succeeds when each current value exists in the stored copy under the same data type. For current
// {A, B} and stored {A, B, C} it returns true with orderChanged set, since the counts differ; for
// current {A, D} it returns false. After a false result orderChanged may hold either value.
bool TQZSyncEditableStatUniqueValues::CheckSync(bool& orderChanged) {
  orderChanged = false;
  TQZSyncEditableStatUniqueValues* stored = fStoredValues.get();
  if (!stored || stored->get_DataType() != get_DataType()) return false;
  const int64_t n = get_Count();
  for (int64_t u = 0; u < n; ++u) {
    const int64_t j = UnderlyingIndexIn(stored, UnderlyingValue(this, u));
    if (j < 0) return false;
    if (j != u) orderChanged = true;
  }
  if (stored->get_Count() != n) orderChanged = true;
  return true;
}

void TQZSyncEditableStatUniqueValues::UpdateStoredValues() {
  // The qualified Assign copies values and counts only. The virtual one would also replace the
  // user order and the reference in the copy, which are the tuning it is there to keep.
  EnsureStoredCopy()->TQZStatUniqueValues::Assign(this);
}

void TQZSyncEditableStatUniqueValues::ApplySync(TQZSyncEditableStatUniqueValues* source) {
  // The base only checks that both lists have exactly the same class. Overrides call it first and
  // rely on that for their static_cast.
  if (!source || source->ClassType() != ClassType()) {
    CreateSenderErrorFmt(this, SStatUniqueValuesSyncSource.Text(),
                         {ClassName(), source ? source->ClassName() : std::string_view("nil")})
        ->Raise();
  }
}

bool TQZSyncEditableStatUniqueValues::SynchroniseWith(TQZSyncEditableStatUniqueValues* other) {
  if (fIsStoredCopy || !other) return false;
  // Without tuning there is nothing tied to particular values, so order direction and reference
  // type are applied directly and the stored copy is not touched.
  if (!other->HasUserTuning()) {
    InBracket(this, [&] { ApplySync(other); });
    return true;
  }
  // Tuning sits either in the other list's stored copy or in the list itself, such as an order
  // list made by Move. When this list is synchronised with itself, the setup may already be the
  // own stored copy and must not be assigned to itself.
  TQZSyncEditableStatUniqueValues* setup =
      other->fStoredValues && other->fStoredValues->IsUserTuned() ? other->fStoredValues.get()
                                                                  : other;
  TQZSyncEditableStatUniqueValues* stored = EnsureStoredCopy();
  if (setup != stored) stored->Assign(setup);
  bool orderChanged = false;
  // On failure the copied setup stays in the stored copy, so get_OutOfSync and get_SyncErrors can
  // report what doesn't fit. The current list keeps its own order and reference.
  if (!CheckSync(orderChanged)) return false;
  if (orderChanged) UpdateStoredValues();
  // The stored setup carries the current counts.
  TQZValueCounts& counts = stored->MutableCounts();
  // Everything starts from zero because the setup brought the other list's counts. The cleared
  // indicators let SetCount find the extremes afresh from the counts written in the loop.
  counts.RefCounts = std::vector<int64_t>(static_cast<size_t>(stored->get_ValueCount()), 0);
  counts.NullCount = 0;
  counts.Indicators = {};
  const int64_t n = get_Count();
  for (int64_t u = 0; u < n; ++u) {
    const int64_t j = UnderlyingIndexIn(stored, UnderlyingValue(this, u));
    if (j >= 0) stored->SetRefCountAt(j, RefCount(u));
  }
  // A null that isn't counted as a value has no index, so the loop above never meets it and its
  // count is copied separately.
  if (!get_NullAsValue() && get_NullExists() && stored->get_NullExists())
    counts.NullCount = get_NullCount();
  return true;
}

void TQZSyncEditableStatUniqueValues::SaveStoredCopy(IQZConfigWriterElement* parent) {
  // A copy without tuning holds nothing worth restoring and is not written.
  if (fIsStoredCopy || !fStoredValues || !fStoredValues->IsUserTuned()) return;
  Ref<IQZConfigWriterElement> e =
      parent->get_Elements()->Add("StoredValues", fStoredValues->get_SchemeType().get());
  fStoredValues->SaveConfig(e.get());
}

void TQZSyncEditableStatUniqueValues::LoadStoredCopy(IQZConfigReaderElement* parent) {
  // The previous copy is dropped first, so a configuration without the element leaves none behind.
  // The check on the next line ends the nesting at one level.
  fStoredValues = nullptr;
  if (fIsStoredCopy) return;
  if (Ref<IQZConfigReaderElement> e = parent->get_Elements()->FindReader("StoredValues"))
    EnsureStoredCopy()->LoadConfig(e.get());
}

// The stored copy is of the list's own class; it is declared with the counted list's type (a
// type holding itself would never be freed).
QZ_PUBLISHED_PROPERTIES(TQZSyncEditableStatUniqueValues,
                        ChildElement<&TQZSyncEditableStatUniqueValues::LoadStoredCopy,
                                     &TQZSyncEditableStatUniqueValues::SaveStoredCopy>(
                            "StoredValues", &TQZStatUniqueValues::ConfigSchemeType, false, true)
                            .Caption("Сохранённые уникальные значения"))

// ---------------------------------------------------------------------------------------
// TQZOrderedStatUniqueValues

Ref<TQZSyncEditableStatUniqueValues> TQZOrderedStatUniqueValues::CreateStoredCopy() {
  // The copy has to be of this class to hold an order. The dynamic_cast calls in
  // UpdateStoredValues and get_OrderedSetupValues depend on it.
  Ref<TQZOrderedStatUniqueValues> copy = Make<TQZOrderedStatUniqueValues>(
      nullptr, FormatSettingsRef(), BehaviorsOwner(), ListOptions());
  copy->MarkStoredCopy();
  return Ref<TQZSyncEditableStatUniqueValues>(copy.get());
}

int64_t TQZOrderedStatUniqueValues::Indexes(int64_t index) {
  return fOrder.Indexes(index, get_Count(), this);
}
int64_t TQZOrderedStatUniqueValues::InvIndexes(int64_t index) {
  return fOrder.InvIndexes(index, get_Count(), this);
}
int64_t TQZOrderedStatUniqueValues::UserToUnderlying(int64_t index) { return Indexes(index); }
int64_t TQZOrderedStatUniqueValues::UnderlyingToUser(int64_t index) { return InvIndexes(index); }

void TQZOrderedStatUniqueValues::OnValueInserted(int64_t u) {
  // The count already includes the new value here, as TQZUserOrder::ValueInserted expects.
  fOrder.ValueInserted(u, get_Count());
}
void TQZOrderedStatUniqueValues::OnValueDeleted(int64_t u) { fOrder.ValueDeleted(u, get_Count()); }

// Drops a list made for the old values but keeps the direction, so a descending list stays
// descending after a rebuild.
void TQZOrderedStatUniqueValues::ValuesRebuilt() { fOrder.SetNatural(fOrder.Reversed()); }

bool TQZOrderedStatUniqueValues::get_SortedAsc() {
  // An empty list without an order list counts as sorted both ways.
  return !fOrder.HasOrderList() && (!fOrder.Reversed() || get_Count() == 0);
}
bool TQZOrderedStatUniqueValues::get_SortedDesc() {
  return !fOrder.HasOrderList() && (fOrder.Reversed() || get_Count() == 0);
}

Ref<IQZOrderedStatUniqueValues> TQZOrderedStatUniqueValues::get_OrderedSetupValues() {
  // The setup is the tuned stored copy if there is one, otherwise this list itself.
  auto* stored = dynamic_cast<TQZOrderedStatUniqueValues*>(StoredCopy());
  TQZOrderedStatUniqueValues* setup = stored && stored->IsUserTuned() ? stored : this;
  return Ref<IQZOrderedStatUniqueValues>(static_cast<IQZOrderedStatUniqueValues*>(setup));
}

void TQZOrderedStatUniqueValues::Move(int64_t curIndex, int64_t newIndex) {
  const int64_t count = get_Count();
  if (curIndex < 0 || curIndex >= count)
    CreateRangeError64(this, "CurIndex", curIndex, 0, count - 1)->Raise();
  if (newIndex < 0 || newIndex >= count)
    CreateRangeError64(this, "NewIndex", newIndex, 0, count - 1)->Raise();
  if (curIndex == newIndex) return;
  InBracket(this, [&] {
    ReorderFollowed([&] {
      // The two positions are exchanged and the values between them stay: Move(0, 3) turns A B C D
      // into D B C A. OrderMoved comes after the swap because the reference may depend on the new
      // first or last value.
      fOrder.Swap(curIndex, newIndex, count);
      OrderMoved();
    });
    Changed(curIndex, uvcReset);
    Changed(newIndex, uvcReset);
  });
}

bool TQZOrderedStatUniqueValues::Sort(TQZSortDirection direction) {
  if (get_Count() == 0) return false;
  // A list already in the wanted direction reports success without any notification.
  if (direction == sdAsc ? get_SortedAsc() : get_SortedDesc()) return true;
  InBracket(this, [&] {
    ReorderFollowed([&] {
      fOrder.SetNatural(direction == sdDesc);
      OrderSorted();
    });
    Changed(-1, uvcReset);
  });
  return true;
}

void TQZOrderedStatUniqueValues::ReorderFollowed(const std::function<void()>& reorder) {
  // The reorder callback must not change the number of values, since the count is read once and
  // used on both sides of it.
  const int64_t count = get_Count();
  // The user index of each underlying value before, then where each value was.
  std::vector<int64_t> before(static_cast<size_t>(count), -1);
  for (int64_t j = 0; j < count; ++j) {
    const int64_t u = UserToUnderlying(j);
    if (u >= 0 && u < count) before[static_cast<size_t>(u)] = j;
  }
  reorder();
  // from[j] is the earlier user position of the value now at j, or -1 if it had none. Going from
  // {0, 1, 2} to {2, 0, 1} gives from = {2, 0, 1}, and followers use it to move their own
  // per-value data.
  std::vector<int64_t> from(static_cast<size_t>(count), -1);
  for (int64_t j = 0; j < count; ++j) {
    const int64_t u = UserToUnderlying(j);
    if (u >= 0 && u < count) from[static_cast<size_t>(j)] = before[static_cast<size_t>(u)];
  }
  ForEachFollower([&](TQZUniqueValuesFollower& f) { f.ValuesMapped(from, count); });
}

bool TQZOrderedStatUniqueValues::IsUserTuned() {
  return fOrder.Reversed() || fOrder.HasOrderList();
}

TQZStatUniqueValuesSyncErrors TQZOrderedStatUniqueValues::TuningErrors() {
  TQZStatUniqueValuesSyncErrors errors = TQZSyncEditableStatUniqueValues::TuningErrors();
  if (fOrder.Reversed() || fOrder.HasOrderList()) errors.Include(uvseUserTunedOrder);
  return errors;
}

bool TQZOrderedStatUniqueValues::HasUserTuning() {
  // An order list counts as tuning of a main list, but a reversed direction alone doesn't,
  // although IsUserTuned includes it. ApplySync can carry a direction over to any values, whereas
  // a list belongs to particular ones.
  return TQZSyncEditableStatUniqueValues::HasUserTuning() ||
         (!IsStoredCopy() && fOrder.HasOrderList());
}

void TQZOrderedStatUniqueValues::UpdateStoredValues() {
  auto* stored = dynamic_cast<TQZOrderedStatUniqueValues*>(EnsureStoredCopy());
  if (!stored) return TQZSyncEditableStatUniqueValues::UpdateStoredValues();
  // The stored user order by value, rebuilt over the current values.
  std::vector<Variant> ordered;
  // The order is saved as values because the update renumbers the underlying indexes.
  const bool hadList = stored->fOrder.HasOrderList();
  if (hadList) {
    for (int64_t u : stored->fOrder.OrderList()) {
      if (u >= 0 && u < stored->get_Count()) ordered.push_back(UnderlyingValue(stored, u));
    }
  }
  stored->TakeValuesInNaturalOrder([&] { TQZSyncEditableStatUniqueValues::UpdateStoredValues(); });
  if (!hadList) return;
  // If the stored order was C, A, B and the current values are A and C, B is dropped and the new
  // list is {1, 0}. Values that are new to the copy go last.
  stored->ReorderFollowed([&] {
    stored->fOrder.SetOrderList(OrderListOf(
        static_cast<int64_t>(ordered.size()), stored->get_Count(),
        [&](int64_t i) { return UnderlyingIndexIn(stored, ordered[static_cast<size_t>(i)]); }));
  });
}

void TQZOrderedStatUniqueValues::ApplySync(TQZSyncEditableStatUniqueValues* source) {
  TQZSyncEditableStatUniqueValues::ApplySync(source);
  auto* src = static_cast<TQZOrderedStatUniqueValues*>(source);
  // A list order is not transferred here, as its indexes mean the source's values. Only a
  // direction is.
  if (src->fOrder.HasOrderList()) return;
  if (fOrder.HasOrderList() || fOrder.Reversed() != src->fOrder.Reversed()) {
    ReorderFollowed([&] { fOrder.SetNatural(src->fOrder.Reversed()); });
    Changed(-1, uvcReset);
  }
}

void TQZOrderedStatUniqueValues::Reset() {
  // Read before the reset, which would otherwise always make it false.
  const bool changed = fOrder.HasOrderList() || fOrder.Reversed();
  ReorderFollowed([&] { fOrder.SetNatural(false); });
  TQZSyncEditableStatUniqueValues::Reset();
  if (changed) Changed(-1, uvcReset);
}

void TQZOrderedStatUniqueValues::Assign(TQZObject* source) {
  // Self-assignment must stop here, because the steps below begin by dropping this list's order.
  if (source == this) return;
  InBracket(this, [&] {
    // The values taken by value land in a natural order (valid for any count); the source's
    // order then moves them, their per-value data with them.
    TakeValuesInNaturalOrder([&] { TQZSyncEditableStatUniqueValues::Assign(source); });
    // By value: under other settings the values stand at other underlying indexes.
    if (source && source->InheritsFrom(TQZOrderedStatUniqueValues::StaticClass()))
      ReorderFollowed(
          [&] { TakeOrderOf(static_cast<TQZOrderedStatUniqueValues*>(source)->OrderedIntf()); });
  });
}

void TQZOrderedStatUniqueValues::AssignFrom(IQZUniqueValues* source) {
  if (source == UniqueValuesIntf()) return;
  InBracket(this, [&] {
    TakeValuesInNaturalOrder([&] { TQZSyncEditableStatUniqueValues::AssignFrom(source); });
    // A source without an order gives a null reference, and TakeOrderOf then sets the ascending
    // order.
    Ref<IQZOrderedStatUniqueValues> ordered =
        Ref<IQZUniqueValues>(source).As<IQZOrderedStatUniqueValues>();
    ReorderFollowed([&] { TakeOrderOf(ordered.get()); });
  });
}

void TQZOrderedStatUniqueValues::TakeValuesInNaturalOrder(const std::function<void()>& take) {
  // A take that fails leaves the order as it was.
  const TQZUserOrder kept = fOrder;
  // The old list's length need not match the number of values taken, and reading through it could
  // raise. A natural order is computed from the current count instead.
  fOrder.SetNatural(fOrder.Reversed());
  try {
    take();
  } catch (...) {
    fOrder = kept;
    throw;
  }
}

void TQZOrderedStatUniqueValues::TakeOrderOf(IQZOrderedStatUniqueValues* ordered) {
  // A sorted source passes on its direction alone, and this list then sorts its own values by it.
  // An empty source is sorted both ways and counts as ascending.
  if (!ordered || ordered->get_SortedAsc() || ordered->get_SortedDesc()) {
    fOrder.SetNatural(ordered && !ordered->get_SortedAsc());
    return;
  }
  // The source's user order, value by value.
  fOrder.SetOrderList(OrderListOf(ordered->get_Count(), get_Count(), [&](int64_t i) {
    return UnderlyingIndexIn(this, ordered->AsVariant(i));
  }));
}

void TQZOrderedStatUniqueValues::Clear() {
  TQZSyncEditableStatUniqueValues::Clear();
  fOrder.SetNatural(fOrder.Reversed());
}

void TQZOrderedStatUniqueValues::RecreateList(TQZDataType dataType) {
  // The order list is dropped before the list is recreated, as its indexes may name other values
  // under the new data type.
  fOrder.SetNatural(fOrder.Reversed());
  TQZSyncEditableStatUniqueValues::RecreateList(dataType);
}

std::optional<std::vector<int32_t>> TQZOrderedStatUniqueValues::GetStoredOrderIndexes() {
  // A natural order is not written as indexes; its direction is stored by the StoredReverse
  // property.
  if (!fOrder.HasOrderList() || get_Count() == 0) return std::nullopt;
  std::vector<int32_t> order;
  order.reserve(fOrder.OrderList().size());
  for (int64_t u : fOrder.OrderList()) order.push_back(static_cast<int32_t>(u));
  return order;
}

void TQZOrderedStatUniqueValues::LoadStoredOrderIndexes(
    std::optional<std::vector<int32_t>> stored) {
  const int64_t count = get_Count();
  if (count < 1 || !stored) return;
  // The stored order must cover every stored item, null included. On a mismatch the list is
  // emptied before the error, so no values remain under an order that was only partly loaded.
  if (static_cast<int64_t>(stored->size()) != StoredCount()) {
    Clear();
    CreateSenderError(this, SStatUniqueValuesOrderLength.Text())->Raise();
  }
  // The stored indexes name the stored items: each goes to its value's index here, once; an
  // index naming no value is dropped and a value left out goes last.
  fOrder.SetOrderList(OrderListOf(static_cast<int64_t>(stored->size()), count, [&](int64_t i) {
    return LoadedIndex((*stored)[static_cast<size_t>(i)]);
  }));
}

// The type is based on the counted list's directly (as other versions declare it), with the
// stored copy's element of its own.
QZ_PUBLISHED_PROPERTIES_WITH(
    TQZOrderedStatUniqueValues, PublishedClassOptions().BasedOn<TQZStatUniqueValues>(),
    Prop<&TQZOrderedStatUniqueValues::GetStoredReverse,
         &TQZOrderedStatUniqueValues::SetStoredReverse>("StoredReverse")
        .Optional(true)
        .AbsentMeansDefault()
        .Caption("Обратный порядок сортировки"),
    ArrayElement<&TQZOrderedStatUniqueValues::GetStoredOrderIndexes,
                 &TQZOrderedStatUniqueValues::LoadStoredOrderIndexes>("OrderIndexes")
        .Caption("Порядковые индексы"))

// ---------------------------------------------------------------------------------------
// TQZRefOrderedStatUniqueValues

Ref<TQZSyncEditableStatUniqueValues> TQZRefOrderedStatUniqueValues::CreateStoredCopy() {
  Ref<TQZRefOrderedStatUniqueValues> copy = Make<TQZRefOrderedStatUniqueValues>(
      nullptr, FormatSettingsRef(), BehaviorsOwner(), ListOptions());
  copy->MarkStoredCopy();
  return Ref<TQZSyncEditableStatUniqueValues>(copy.get());
}

void TQZRefOrderedStatUniqueValues::Determine() {
  // The current id is passed in as the exact one, so etExact only checks its range while the other
  // types replace it.
  fReferenceId = DetermineReferenceId(fReferenceType, get_Count(), Order(), Counts().Indicators,
                                      fReferenceId, this);
}

int64_t TQZRefOrderedStatUniqueValues::get_ReferenceId() {
  // -1 means "not determined yet" and is resolved on reading. Code that invalidates the reference
  // can therefore set -1 and leave the search until the counts are ready.
  if (fReferenceId == -1) Determine();
  return fReferenceId;
}

int64_t TQZRefOrderedStatUniqueValues::get_OrderedReferenceId() {
  const int64_t id = get_ReferenceId();
  // In natural order both index spaces agree, so no mapping is needed.
  if (id < 0 || !(Order().HasOrderList() || Order().Reversed())) return id;
  return InvIndexes(id);
}

void TQZRefOrderedStatUniqueValues::set_ReferenceId(int64_t value) {
  const int64_t count = get_Count();
  // -1 is accepted and clears the reference, so the next read determines it again from the type.
  if (value < -1 || value >= count)
    CreateRangeError64(this, "RefId", value, -1, count - 1)->Raise();
  if (value == fReferenceId) return;
  fReferenceId = value;
  Changed(-1, uvcReset);
}

void TQZRefOrderedStatUniqueValues::set_OrderedReferenceId(int64_t value) {
  const int64_t count = get_Count();
  if (value < -1 || value >= count)
    CreateRangeError64(this, "RefId", value, -1, count - 1)->Raise();
  set_ReferenceId(value == -1 ? -1 : Indexes(value));
}

void TQZRefOrderedStatUniqueValues::set_ReferenceType(TQZEventType value) {
  if (value == fReferenceType) return;
  fReferenceType = value;
  // Switching to etExact keeps the id determined so far: if the most frequent value was at index
  // 2, the explicit reference starts there.
  Determine();
  Changed(-1, uvcReset);
}

Ref<IQZRefOrderedStatUniqueValues> TQZRefOrderedStatUniqueValues::get_RefOrderedSetupValues() {
  auto* stored = dynamic_cast<TQZRefOrderedStatUniqueValues*>(StoredCopy());
  TQZRefOrderedStatUniqueValues* setup = stored && stored->IsUserTuned() ? stored : this;
  return Ref<IQZRefOrderedStatUniqueValues>(static_cast<IQZRefOrderedStatUniqueValues*>(setup));
}

bool TQZRefOrderedStatUniqueValues::IsUserTuned() {
  // etFrequent is the default, so any other type counts as tuning of a setup. Only etExact is
  // reported as a reference error or makes a main list tuned, because it names one particular
  // value.
  return fReferenceType != etFrequent || TQZOrderedStatUniqueValues::IsUserTuned();
}

TQZStatUniqueValuesSyncErrors TQZRefOrderedStatUniqueValues::TuningErrors() {
  TQZStatUniqueValuesSyncErrors errors = TQZOrderedStatUniqueValues::TuningErrors();
  if (fReferenceType == etExact) errors.Include(uvseUserTunedRefId);
  return errors;
}

bool TQZRefOrderedStatUniqueValues::HasUserTuning() {
  return TQZOrderedStatUniqueValues::HasUserTuning() ||
         (!IsStoredCopy() && fReferenceType == etExact);
}

void TQZRefOrderedStatUniqueValues::UpdateStoredValues() {
  auto* stored = dynamic_cast<TQZRefOrderedStatUniqueValues*>(EnsureStoredCopy());
  if (!stored) return TQZOrderedStatUniqueValues::UpdateStoredValues();
  // The reference by value.
  const int64_t id = stored->fReferenceId;
  const bool hasRef = id >= 0 && id < stored->get_Count();
  const Variant refValue = hasRef ? UnderlyingValue(stored, id) : Variant::Null();
  TQZOrderedStatUniqueValues::UpdateStoredValues();
  // A failed search may give -2 for a null; the maximum turns it into -1, the only "no reference"
  // mark used here.
  stored->fReferenceId = hasRef ? std::max<int64_t>(UnderlyingIndexIn(stored, refValue), -1) : -1;
}

void TQZRefOrderedStatUniqueValues::ApplySync(TQZSyncEditableStatUniqueValues* source) {
  TQZOrderedStatUniqueValues::ApplySync(source);
  // The type is set after the order, because etFirst and etLast are determined from it. The base
  // call has already checked the class that this cast needs.
  set_ReferenceType(static_cast<TQZRefOrderedStatUniqueValues*>(source)->fReferenceType);
}

void TQZRefOrderedStatUniqueValues::Reset() {
  // The reference is reset before the base call, so a change notice sent from there already finds
  // the default type and no stale id.
  fReferenceId = -1;
  fReferenceType = etFrequent;
  TQZOrderedStatUniqueValues::Reset();
}

void TQZRefOrderedStatUniqueValues::Assign(TQZObject* source) {
  InBracket(this, [&] {
    // The source's reference by value, taken first (the source may be this list).
    auto* src = source && source->InheritsFrom(TQZRefOrderedStatUniqueValues::StaticClass())
                    ? static_cast<TQZRefOrderedStatUniqueValues*>(source)
                    : nullptr;
    // A source without a reference leaves the type of this list unchanged, but the id becomes -1
    // and is determined again on reading.
    const TQZEventType type = src ? src->fReferenceType : fReferenceType;
    const bool hasRef = src && src->fReferenceId >= 0 && src->fReferenceId < src->get_Count();
    const Variant refValue = hasRef ? UnderlyingValue(src, src->fReferenceId) : Variant::Null();
    TQZOrderedStatUniqueValues::Assign(source);
    fReferenceType = type;
    fReferenceId = hasRef ? std::max<int64_t>(UnderlyingIndexIn(this, refValue), -1) : -1;
  });
}

void TQZRefOrderedStatUniqueValues::AssignFrom(IQZUniqueValues* source) {
  InBracket(this, [&] {
    // The source's reference by value, taken first (the source may be this list).
    Ref<IQZRefOrderedStatUniqueValues> ref =
        Ref<IQZUniqueValues>(source).As<IQZRefOrderedStatUniqueValues>();
    const TQZEventType type = ref ? ref->get_ReferenceType() : fReferenceType;
    // The ordered id is a user position, which is what AsVariant of the source expects.
    const int64_t id = ref ? ref->get_OrderedReferenceId() : -1;
    const Variant refValue = id >= 0 ? ref->AsVariant(id) : Variant::Null();
    TQZOrderedStatUniqueValues::AssignFrom(source);
    fReferenceType = type;
    fReferenceId = id >= 0 ? std::max<int64_t>(UnderlyingIndexIn(this, refValue), -1) : -1;
  });
}

void TQZRefOrderedStatUniqueValues::Clear() {
  TQZOrderedStatUniqueValues::Clear();
  fReferenceId = -1;
  fReferenceType = etFrequent;
}

void TQZRefOrderedStatUniqueValues::BeforeBuild() {
  TQZOrderedStatUniqueValues::BeforeBuild();
  fBuildReference.reset();
  // Only an explicit reference has to survive a build, so its value is noted while the old list
  // still exists. ValuesRebuilt looks it up in the new one.
  if (fReferenceType == etExact && fReferenceId >= 0 && fReferenceId < get_Count())
    fBuildReference = UnderlyingValue(this, fReferenceId);
}

void TQZRefOrderedStatUniqueValues::ValuesRebuilt() {
  TQZOrderedStatUniqueValues::ValuesRebuilt();
  if (fReferenceType != etExact) {
    // The id is only cleared here. SetBuiltCounts calls this before the new counts are stored, so
    // determining a rare or frequent value now would use the old indicators.
    fReferenceId = -1;
  } else if (fBuildReference) {
    fReferenceId = std::max<int64_t>(UnderlyingIndexIn(this, *fBuildReference), -1);
  }
  fBuildReference.reset();
  // An explicit id with no remembered value is kept by index, and this drops it when the new list
  // is too short.
  if (fReferenceId >= get_Count()) fReferenceId = -1;
}

void TQZRefOrderedStatUniqueValues::OnValueInserted(int64_t u) {
  TQZOrderedStatUniqueValues::OnValueInserted(u);
  // The reference stays on its value.
  if (fReferenceId >= u) ++fReferenceId;
}

void TQZRefOrderedStatUniqueValues::OnValueDeleted(int64_t u) {
  TQZOrderedStatUniqueValues::OnValueDeleted(u);
  // An id above the deleted index moves down with its value. If the reference itself was deleted,
  // -1 makes the next read determine it by type; for etExact it stays -1.
  if (fReferenceId > u)
    --fReferenceId;
  else if (fReferenceId == u)
    fReferenceId = -1;
}

void TQZRefOrderedStatUniqueValues::OrderMoved() {
  if (fReferenceType != etExact) Determine();
}

void TQZRefOrderedStatUniqueValues::OrderSorted() {
  // Sorting changes which value is first or last. The rare and frequent references are underlying
  // indexes taken from the counts, so they stay valid.
  if (fReferenceType == etFirst || fReferenceType == etLast) Determine();
}

void TQZRefOrderedStatUniqueValues::ReferenceLoaded() {
  const int32_t id = fLoadedReferenceId;
  // The stored id refers to the stored items, so its range is StoredCount(), which can be larger
  // than the number of values now in the list.
  if (id < -1 || id >= StoredCount())
    CreateRangeError64(this, "RefId", id, -1, StoredCount() - 1)->Raise();
  // The id comes before the type. With etExact, Determine then finds the loaded id and keeps it;
  // with a type such as etFirst it replaces the id with the one it determines.
  set_ReferenceId(id == -1 ? -1 : LoadedIndex(id));
  set_ReferenceType(fLoadedReferenceType);
  Changed(-1, uvcReset);
}

QZ_PUBLISHED_PROPERTIES_WITH(
    TQZRefOrderedStatUniqueValues,
    PublishedClassOptions()
        .BasedOn<TQZStatUniqueValues>()
        .AfterLoad<&TQZRefOrderedStatUniqueValues::ReferenceLoaded>(),
    Prop<&TQZRefOrderedStatUniqueValues::GetStoredReferenceType,
         &TQZRefOrderedStatUniqueValues::SetLoadedReferenceType>("ReferenceType")
        .Default(etFrequent)
        .OutOfRangeAsDefault()
        .Caption("Тип опорного уникального значения"),
    Prop<&TQZRefOrderedStatUniqueValues::GetStoredReferenceId,
         &TQZRefOrderedStatUniqueValues::SetLoadedReferenceId>("ReferenceId")
        .Default(-1)
        .Caption("Индекс опорного уникального значения"))

// ---------------------------------------------------------------------------------------
// Builders

void TQZCustomStatUniqueValuesBuilder::OnValueAdded(void* node, bool isNull, bool existed) {
  // Each tree node carries an int64_t counter. Nulls are left out here, as FinishTarget takes
  // their number from NullCount().
  if (isNull || !node) return;
  auto* counter = static_cast<int64_t*>(NodeData(node));
  // The first occurrence sets the counter and later ones raise it, so no initial content of the
  // node is relied on. The input 5, 7, 5 leaves 2 at the node of 5 and 1 at that of 7.
  if (existed)
    ++*counter;
  else
    *counter = 1;
}

void TQZCustomStatUniqueValuesBuilder::BeforeFinish() {
  TQZCustomUniqueValuesBuilder::BeforeFinish();
  // The array must have its full size before PutNode runs, because PutNode skips any index beyond
  // it.
  fCounts.assign(Tree() ? static_cast<size_t>(Tree()->Count()) : 0, 0);
}

void TQZCustomStatUniqueValuesBuilder::PutNode(void* node, int64_t index) {
  // The count is stored under the index the node's value gets in the list, so counts and values
  // line up when SetBuiltCounts compares their number.
  TQZCustomUniqueValuesBuilder::PutNode(node, index);
  if (index >= 0 && index < static_cast<int64_t>(fCounts.size()))
    fCounts[static_cast<size_t>(index)] = *static_cast<int64_t*>(NodeData(node));
}

void TQZCustomStatUniqueValuesBuilder::FinishTarget() {
  if (!fStatTarget) return TQZCustomUniqueValuesBuilder::FinishTarget();
  // If the target doesn't allow nulls, its existing null count is passed back unchanged instead of
  // the builder's.
  const int64_t nullCount =
      fStatTarget->get_AllowNulls() ? NullCount() : fStatTarget->Counts().NullCount;
  fStatTarget->SetBuiltCounts(nullCount, std::move(fCounts));
  // After the move the vector's content is unspecified, so it is cleared to leave the builder in a
  // known state.
  fCounts.clear();
}

}  // namespace qz
