#include "nodes/mining/sampling_unique_values_data.h"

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

TQZRegisteredSingletonRegistration gFactorsVendorReg;

class TQZSamplingUniqueValuesDataExtensionVendor
    : public TQZExtensionVendorOf<IQZSamplingUniqueValuesDataExtensionVendor,
                                  IQZSamplingUniqueValuesDataExtension,
                                  TQZSamplingUniqueValuesDataExtension> {
  QZ_CLASS(TQZSamplingUniqueValuesDataExtensionVendor, TQZExtensionVendor)

 public:
  std::string GetCaption() override { return "Sampling factors"; }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZSamplingUniqueValuesData

TQZSamplingUniqueValuesData::TQZSamplingUniqueValuesData(IUnknown* owner)
    : TQZConfigPersistImplements(owner), fFactors([this] { return get_Count(); }) {}

Ref<IQZUniqueValues> TQZSamplingUniqueValuesData::get_UniqueValues() {
  return fList ? fList->GetUniqueValuesTarget() : nullptr;
}

int64_t TQZSamplingUniqueValuesData::get_Count() {
  Ref<IQZUniqueValues> list = get_UniqueValues();
  return list ? list->get_Count() : -1;
}

Ref<IQZUniqueValuesData> TQZSamplingUniqueValuesData::Initialize(IQZUniqueValues* AParent) {
  if (!AParent) CreateSenderParamNotInitializedError(this, "AParent", "Initialize")->Raise();
  if (fList) CreateSenderError(this, SUniqueValuesDataInitialized)->Raise();
  Ref<IQZUniqueValuesReference> reference;
  AParent->QueryInterface(IQZUniqueValuesReference::IID, reference.put_void());
  if (!reference) CreateSenderParamNotInitializedError(this, "AParent", "Initialize")->Raise();
  fList = std::move(reference);
  return Ref<IQZUniqueValuesData>(static_cast<IQZUniqueValuesData*>(this));
}

void TQZSamplingUniqueValuesData::SetFactor(int64_t index, double value) {
  if (!fFactors.SetFactor(index, value)) return;
  // Owners and views of the list refresh.
  Ref<IQZUniqueValues> list = get_UniqueValues();
  if (auto* object = dynamic_cast<TQZUniqueValues*>(InterfaceToObject(list.get())))
    object->Changed(index, uvcReset);
}

Ref<IArray<double>> TQZSamplingUniqueValuesData::get_FactorsArray() {
  const std::vector<double> factors = fFactors.FactorsArray();
  Ref<TQZFloatCachedArray> array;
  NewFloatArray(array);
  array->set_Capacity(static_cast<int64_t>(factors.size()));
  for (double f : factors) array->Add(f);
  return Ref<IArray<double>>(static_cast<IArray<double>*>(array.get()));
}

QZ_PUBLISHED_PROPERTIES(TQZSamplingUniqueValuesData,
                        (ArrayElement<&TQZSamplingUniqueValuesData::GetStored,
                                      &TQZSamplingUniqueValuesData::SetStored>("Factors")
                             .Caption("Факторы изменения")))

// ---------------------------------------------------------------------------------------
// TQZSamplingUniqueValuesDataExtension

TQZSamplingUniqueValuesDataExtension::TQZSamplingUniqueValuesDataExtension()
    : fData(New<TQZSamplingUniqueValuesData>(GetUnknownEntry())) {}

TQZSamplingUniqueValuesDataExtension::~TQZSamplingUniqueValuesDataExtension() {
  if (TQZSamplingUniqueValuesData* data = std::exchange(fData, nullptr)) data->Free();
}

Ref<IQZSamplingUniqueValuesData> TQZSamplingUniqueValuesDataExtension::get_Data() {
  return fData ? Ref<IQZSamplingUniqueValuesData>(static_cast<IQZSamplingUniqueValuesData*>(fData))
               : nullptr;
}

void TQZSamplingUniqueValuesDataExtension::AfterInitialize() {
  if (Ref<IQZUniqueValues> list = OwnerAs<IQZUniqueValues>(); list && fData)
    fData->Initialize(list.get());
}

void TQZSamplingUniqueValuesDataExtension::ValuesChanged(int64_t index, int32_t kind,
                                                         int64_t newCount) {
  if (fData) fData->ValuesChanged(index, kind, newCount);
}

void TQZSamplingUniqueValuesDataExtension::LoadData(IQZConfigReaderElement* parent) {
  if (!fData) return;
  if (Ref<IQZConfigReaderElement> child = parent->get_Elements()->FindItem("Data"))
    fData->LoadConfig(child.get());
}

void TQZSamplingUniqueValuesDataExtension::SaveData(IQZConfigWriterElement* parent) {
  if (!fData) return;
  SaveObject(parent, static_cast<IQZConfigPersistEx*>(fData), "Data");
}

QZ_PUBLISHED_PROPERTIES(TQZSamplingUniqueValuesDataExtension,
                        ChildElement<&TQZSamplingUniqueValuesDataExtension::LoadData,
                                     &TQZSamplingUniqueValuesDataExtension::SaveData>(
                            "Data", &TQZSamplingUniqueValuesData::PublishedSchemeType, false, true)
                            .Caption("Данные"))

// ---------------------------------------------------------------------------------------

Ref<IQZExtensionVendor> SamplingUniqueValuesDataExtensionVendor() {
  return RegisteredInstanceAs<IQZExtensionVendor>(gFactorsVendorReg);
}

Ref<IQZSamplingUniqueValuesData> SamplingFactorsOf(IQZUniqueValues* list) {
  if (!list) return nullptr;
  Ref<IQZExtensions> extensions = list->get_Extensions();
  if (!extensions) return nullptr;
  for (int32_t i = 0, n = extensions->get_Count(); i < n; ++i) {
    Ref<IQZExtension> extension = extensions->ExtensionAt(i);
    if (Ref<IQZSamplingUniqueValuesDataExtension> e =
            extension ? extension.As<IQZSamplingUniqueValuesDataExtension>() : nullptr)
      return e->get_Data();
  }
  return nullptr;
}

std::vector<double> BiasFactorsOf(IQZUniqueValues* list) {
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
    auto* table = dynamic_cast<TQZCustomDataSource*>(InterfaceToObject(source));
    if (TQZContainedDataStatistics* contained = table ? table->ContainedStatistics() : nullptr) {
      const std::vector<int32_t> columns = {column};
      contained->ComputeColumns(nullptr, &columns);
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
  if (factors.empty() || groupCount <= 0) return {};
  Ref<IQZColumnInfos> defs = source->get_ColumnDefs();
  Ref<IQZColumnInfo> info = defs ? defs->ColumnInfoAt(column) : nullptr;
  const TQZDataType type = info ? info->get_DataType() : dtNone;
  if (info && info->get_DataKind() == dkContinuous &&
      (type == dtFloat || type == dtInteger || type == dtDateTime))
    return factors;  // interval k takes element k
  std::vector<double> result(static_cast<size_t>(groupCount), 1.0);
  std::vector<char> seen(static_cast<size_t>(groupCount), 0);
  for (size_t p = 0; p < rowGroups.size(); ++p) {
    const int64_t g = rowGroups[p];
    if (g < 0 || g >= groupCount || seen[static_cast<size_t>(g)]) continue;
    seen[static_cast<size_t>(g)] = 1;
    const int64_t row = rows ? (*rows)[p] : static_cast<int64_t>(p);
    const Variant value =
        source->IsNull(row, column) ? Variant::Null() : source->AsVariant(row, column);
    const int64_t index = values->IndexOfVariant(value);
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
  WithdrawRegistrations(ExtensionVendors(), {&gFactorsVendorReg});
  try {
    ReleasePublishedClassTypes<TQZSamplingUniqueValuesData, TQZSamplingUniqueValuesDataExtension>();
  } catch (...) {
  }
}

}  // namespace qz
