/*
 * Keeps one sampling factor per entry of a unique-values list, as an extension of that list, and
 * finds those factors again from a data source's column. Storage is made lazily: until a factor is
 * set or loaded nothing is held, and an index inside the list reads as 1.0. The list's edits
 * arrive through the item methods and ValuesMapped, which move the factors along with their
 * values. Readers go from a source to its column statistics, to the unique values, to the
 * extension's data, and copy the factors out. One lock guards the storage, and methods holding it
 * call others that take it again, so it has to be re-entrant.
 */
#include "nodes/mining/sampling_unique_values_data.h"

#include <algorithm>
#include <utility>

#include "config/persist_helpers.h"
#include "config/published_arrays.h"
#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/registry/vendors.h"
#include "core/threads/execution_context.h"
#include "data/table/cached_array.h"
#include "data/table/data_source.h"
#include "data/table/stat_controller.h"

namespace qz {

namespace {

// Filled by RegisterSamplingUniqueValuesData, read by SamplingUniqueValuesDataExtensionVendor and
// withdrawn by FinalizeSamplingUniqueValuesData.
TQZRegisteredSingletonRegistration gFactorsVendorReg;

class TQZSamplingUniqueValuesDataExtensionVendor
    : public TQZUniqueValuesDataExtensionVendorOf<IQZSamplingUniqueValuesDataExtensionVendor,
                                                  IQZSamplingUniqueValuesDataExtension,
                                                  TQZSamplingUniqueValuesDataExtension> {
  QZ_CLASS(TQZSamplingUniqueValuesDataExtensionVendor, TQZExtensionVendor)

 public:
  std::string GetCaption() override { return "Sampling factors"; }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZSamplingUniqueValuesData

// The factors as a read-only array, inside the data: count the stored factors, element i the
// factor of value i.
class TQZSamplingUniqueValuesData::TView
    : public TQZImplements<TQZContainedObject, IArray<double>> {
  QZ_CLASS(TView, TQZContainedObject)

 public:
  explicit TView(TQZSamplingUniqueValuesData* data) noexcept
      : TQZImplements(data->GetUnknownEntry()), fData(data) {}
  // With nothing stored the view is an empty array, even when the list itself has values.
  int64_t get_Count() override {
    std::lock_guard guard(fData->fLock);
    const int64_t n = fData->StoredCount();
    return n < 0 ? 0 : n;
  }
  // Bounds are those of Factors, not of get_Count above: an index past the storage but inside the
  // list gives 1.0 instead of an error.
  double get_Items(int64_t index) override { return fData->Factors(index); }

 private:
  // Plain back pointer; the data frees the view in its own destructor.
  TQZSamplingUniqueValuesData* fData;
};

TQZSamplingUniqueValuesData::TQZSamplingUniqueValuesData(IUnknown* owner) : TQZForward(owner) {}

TQZSamplingUniqueValuesData::~TQZSamplingUniqueValuesData() {
  // fView is cleared before Free, so nothing that runs during the release can reach the view
  // through it.
  if (TView* view = std::exchange(fView, nullptr)) view->Free();
}

void TQZSamplingUniqueValuesData::RaiseIndex(int64_t index, int64_t count) {
  // The last valid index is reported, so a count of 5 gives the range 0 to 4.
  CreateIndexError64(nullptr, "Factors", index, 0, count - 1)->Raise();
  throw;  // not reached: Raise throws
}

double TQZSamplingUniqueValuesData::Factors(int64_t index) {
  const int64_t count = get_Count();
  std::lock_guard guard(fLock);
  if (index < 0) RaiseIndex(index, count);
  // Storage is tried before the list's count. With 3 factors stored and 5 values, index 2 reads
  // the storage, index 4 falls through to 1.0 and index 5 raises.
  if (index < StoredCount()) return (*fFactors)[index];
  if (index >= count) RaiseIndex(index, count);
  return 1.0;
}

void TQZSamplingUniqueValuesData::SetFactor(int64_t index, double value) {
  const int64_t count = get_Count();
  {
    std::lock_guard guard(fLock);
    const int64_t stored = StoredCount();
    // An index passes if either the storage or the list covers it. So when the growth below runs,
    // index < count holds and SetItemCount can't shrink the storage.
    if (index < 0 || (index >= stored && index >= count)) RaiseIndex(index, count);
    if (index >= stored) {
      // A negative stored count means no storage yet, so filling starts at 0. For 5 values, a
      // first SetFactor(3, 2.0) makes five elements of 1.0 and then writes 2.0 into element 3.
      const int64_t from = stored < 0 ? 0 : stored;
      SetItemCount(count);
      for (int64_t i = from; i < count; ++i) ResetItem(i);
    }
    double& slot = (*fFactors)[index];
    // Setting 1.0 on a fresh element returns here: the storage has grown, but no change is
    // notified.
    if (slot == value) return;
    slot = value;
  }
  // Sent after the inner scope has released its guard, and only when the factor really changed.
  NotifyValueChanged(index);
}

Ref<IArray<double>> TQZSamplingUniqueValuesData::get_FactorsArray() {
  std::lock_guard guard(fLock);
  // One view is made on first request and reused. It reads the current factors on each call,
  // unlike StoredFactors, which returns a copy.
  if (!fView) fView = New<TView>(this);
  return Ref<IArray<double>>(static_cast<IArray<double>*>(fView));
}

std::vector<double> TQZSamplingUniqueValuesData::StoredFactors() const {
  std::lock_guard guard(fLock);
  if (!fFactors) return {};
  const std::span<const double> items = std::as_const(*fFactors).Items();
  return {items.begin(), items.end()};
}

void TQZSamplingUniqueValuesData::ValuesMapped(std::span<const int64_t> from,
                                               int64_t /*oldCount*/) {
  // from[j] is the old index of the value now at j; a negative or out-of-range one marks a value
  // without an old factor. Old factors (1, 2, 3) with from (2, -1, 0) become (3, 1, 1).
  std::lock_guard guard(fLock);
  if (!fFactors) return;
  // The copy must precede the resize: elements are overwritten in place, and a later j may need an
  // old factor already replaced.
  const std::vector<double> old = StoredFactors();
  const int64_t m = static_cast<int64_t>(from.size());
  SetItemCount(m);
  for (int64_t j = 0; j < m; ++j) {
    const int64_t i = from[static_cast<size_t>(j)];
    (*fFactors)[j] =
        i >= 0 && i < static_cast<int64_t>(old.size()) ? old[static_cast<size_t>(i)] : 1.0;
  }
}

int64_t TQZSamplingUniqueValuesData::GetItemCount() {
  std::lock_guard guard(fLock);
  return StoredCount();
}

// Creates the storage if there is none, even for a count of 0. It does not write 1.0 into new
// elements; the callers here fill them.
void TQZSamplingUniqueValuesData::SetItemCount(int64_t count) {
  std::lock_guard guard(fLock);
  if (!fFactors) NewFloatArray(fFactors);
  fFactors->set_Count(count < 0 ? 0 : count);
}

void TQZSamplingUniqueValuesData::InsertItem(int64_t index) {
  std::lock_guard guard(fLock);
  if (!fFactors) return;
  const int64_t n = fFactors->Count();
  fFactors->set_Count(n + 1);
  // Fetched after set_Count so that it addresses the grown storage.
  double* items = fFactors->Data();
  // The ranges overlap, so the tail is moved from its end. Inserting at 1 in (4, 5, 6) gives (4,
  // 1, 5, 6); index must lie in 0 to n.
  std::move_backward(items + index, items + n, items + n + 1);
  items[index] = 1.0;
}

void TQZSamplingUniqueValuesData::DeleteItem(int64_t index) {
  std::lock_guard guard(fLock);
  if (!fFactors) return;
  const int64_t n = fFactors->Count();
  double* items = fFactors->Data();
  // The tail closes the gap before the count drops, otherwise the last factor would be cut off.
  // Index must name an existing element.
  std::move(items + index + 1, items + n, items + index);
  fFactors->set_Count(n - 1);
}

void TQZSamplingUniqueValuesData::ClearItems() {
  std::lock_guard guard(fLock);
  // Drops the storage itself rather than emptying it, so GetStored answers nullopt again.
  fFactors = nullptr;
}

void TQZSamplingUniqueValuesData::ResetItem(int64_t index) {
  std::lock_guard guard(fLock);
  if (fFactors && index >= 0 && index < fFactors->Count()) (*fFactors)[index] = 1.0;
}

std::optional<std::vector<double>> TQZSamplingUniqueValuesData::GetStored() const {
  std::lock_guard guard(fLock);
  if (!fFactors) return std::nullopt;
  return StoredFactors();
}

void TQZSamplingUniqueValuesData::SetStored(std::optional<std::vector<double>> factors) {
  std::lock_guard guard(fLock);
  // An empty array counts as nothing stored. Otherwise the length is taken as given, without
  // consulting the list; Factors answers 1.0 for values past a shorter array.
  if (!factors || factors->empty()) {
    fFactors = nullptr;
    return;
  }
  SetItemCount(static_cast<int64_t>(factors->size()));
  std::copy(factors->begin(), factors->end(), fFactors->Data());
}

QZ_PUBLISHED_PROPERTIES(TQZSamplingUniqueValuesData,
                        (ArrayElement<&TQZSamplingUniqueValuesData::GetStored,
                                      &TQZSamplingUniqueValuesData::SetStored>("Factors")
                             .Caption("Факторы изменения")))

// ---------------------------------------------------------------------------------------
// TQZSamplingUniqueValuesDataExtension

Ref<IQZSamplingUniqueValuesData> TQZSamplingUniqueValuesDataExtension::get_Data() {
  Ref<IQZUniqueValuesData> data = GetUniqueValuesData();
  return data ? data.As<IQZSamplingUniqueValuesData>() : nullptr;
}

QZ_PUBLISHED_PROPERTIES(TQZSamplingUniqueValuesDataExtension,
                        UniqueValuesDataElement<TQZSamplingUniqueValuesData>())

// ---------------------------------------------------------------------------------------

Ref<IQZExtensionVendor> SamplingUniqueValuesDataExtensionVendor() {
  return RegisteredInstanceAs<IQZExtensionVendor>(gFactorsVendorReg);
}

Ref<IQZSamplingUniqueValuesData> SamplingFactorsOf(IQZUniqueValues* list) {
  if (!list) return nullptr;
  Ref<IQZExtensions> extensions = list->get_Extensions();
  if (!extensions) return nullptr;
  // The first extension offering the interface decides; later ones are not looked at.
  for (int32_t i = 0, n = extensions->get_Count(); i < n; ++i) {
    Ref<IQZExtension> extension = extensions->ExtensionAt(i);
    if (Ref<IQZSamplingUniqueValuesDataExtension> e =
            extension ? extension.As<IQZSamplingUniqueValuesDataExtension>() : nullptr)
      return e->get_Data();
  }
  return nullptr;
}

std::vector<double> BiasFactorsOf(IQZUniqueValues* list) {
  // The result holds just the stored factors, so it may be shorter than the list, and is empty
  // when there is no data or no storage.
  Ref<IQZSamplingUniqueValuesData> data = SamplingFactorsOf(list);
  if (!data) return {};
  Ref<IArray<double>> array = data->get_FactorsArray();
  std::vector<double> factors;
  const int64_t n = array ? array->get_Count() : 0;
  factors.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) factors.push_back(array->get_Items(i));
  return factors;
}

namespace {

// The unique values of the column in source's statistics (counted now when the statistics hold
// nothing yet); nil without a statistics item or unique values.
Ref<IQZStatUniqueValues> SourceUniqueValues(IQZDataSource* source, int32_t column) {
  Ref<IQZStatistics> statistics = GetStatistics(source);
  if (!statistics) QueryInterfaceOrRaise<IQZStatistics>(static_cast<IUnknown*>(source));
  if (!statistics) return nullptr;
  Ref<IQZStatInfoItem> item = statistics->getItem(column);
  // Statistics made after the table opened hold nothing yet: the column's values are counted
  // now, with the sets the table gives.
  if (item && !item->get_Computed().Contains(sitUniqueValues)) {
    // Counting on demand needs the concrete table class; for another kind of source the item stays
    // as the statistics gave it.
    auto* table = dynamic_cast<TQZCustomDataSource*>(InterfaceToObject(source));
    if (TQZContainedDataStatistics* contained = table ? table->ContainedStatistics() : nullptr) {
      const std::vector<int32_t> columns = {column};
      contained->ComputeColumns(nullptr, &columns);
      // The item was fetched before the computation, so it is fetched again to see the counted
      // values.
      item = statistics->getItem(column);
    }
  }
  return item ? item->get_UniqueValues() : nullptr;
}

}  // namespace

std::vector<double> SourceBiasFactors(IQZDataSource* source, int32_t column) {
  Ref<IQZStatUniqueValues> values = SourceUniqueValues(source, column);
  return values ? BiasFactorsOf(values.get()) : std::vector<double>{};
}

std::vector<double> SourceGroupBiasFactors(IQZDataSource* source, int32_t column,
                                           const std::vector<int64_t>& rowGroups,
                                           int64_t groupCount, const std::vector<int64_t>* rows) {
  Ref<IQZStatUniqueValues> values = SourceUniqueValues(source, column);
  const std::vector<double> factors = values ? BiasFactorsOf(values.get()) : std::vector<double>{};
  // An empty result tells the caller that no factors apply.
  if (factors.empty() || groupCount <= 0) return {};
  Ref<IQZColumnInfos> defs = source->get_ColumnDefs();
  Ref<IQZColumnInfo> info = defs ? defs->ColumnInfoAt(column) : nullptr;
  const TQZDataType type = info ? info->get_DataType() : dtNone;
  // Groups of such a column are intervals, not single values, so no value lookup is possible. The
  // array is returned at its stored length, which need not equal groupCount.
  if (info && info->get_DataKind() == dkContinuous &&
      (type == dtFloat || type == dtInteger || type == dtDateTime))
    return factors;  // interval k takes element k
  std::vector<double> result(static_cast<size_t>(groupCount), 1.0);
  std::vector<char> seen(static_cast<size_t>(groupCount), 0);
  // Group numbers follow key order, while factors follow the list's order, so the first row met in
  // each group supplies the value to look up. With list (b, a), factors (2, 3) and groups a = 0, b
  // = 1, the result is (3, 2).
  for (size_t p = 0; p < rowGroups.size(); ++p) {
    const int64_t g = rowGroups[p];
    if (g < 0 || g >= groupCount || seen[static_cast<size_t>(g)]) continue;
    seen[static_cast<size_t>(g)] = 1;
    // p is a position in rowGroups. With rows (10, 20), position 1 means source row 20.
    const int64_t row = rows ? (*rows)[p] : static_cast<int64_t>(p);
    const Variant value =
        source->IsNull(row, column) ? Variant::Null() : source->AsVariant(row, column);
    const int64_t index = values->IndexOfVariant(value);
    // A value missing from the list, or lying past the stored factors, keeps the 1.0 set above.
    if (index >= 0 && static_cast<size_t>(index) < factors.size())
      result[static_cast<size_t>(g)] = factors[static_cast<size_t>(index)];
  }
  return result;
}

void RegisterSamplingUniqueValuesData() {
  RegisterPublishedClasses<TQZSamplingUniqueValuesData, TQZSamplingUniqueValuesDataExtension>();
  RegisterVendorClass<TQZSamplingUniqueValuesDataExtensionVendor>(ExtensionVendors(),
                                                                  gFactorsVendorReg);
}

void FinalizeSamplingUniqueValuesData() noexcept {
  // Reverses the registration order: the vendor is withdrawn before the published types are
  // released.
  WithdrawRegistrations(ExtensionVendors(), {&gFactorsVendorReg});
  // The function is noexcept, so an exception leaving it would end the program; one thrown by the
  // release is swallowed.
  try {
    ReleasePublishedClassTypes<TQZSamplingUniqueValuesData, TQZSamplingUniqueValuesDataExtension>();
  } catch (...) {
  }
}

}  // namespace qz
