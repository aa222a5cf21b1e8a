#include "nodes/transform/partition/partition_settings.h"

#include <string>
#include <string_view>

#include "core/values/value_convert.h"

namespace qz {

namespace {

constexpr std::string_view kSetNames[] = {"Teach", "Test"};

// The element name of a per-set value with "Teach" and "Test" read into values (kept when
// missing).
template <class T, class Read>
void LoadPerSet(IQZConfigReaderElement* reader, std::string_view name, T (&values)[2], Read read) {
  Ref<IQZConfigReaderElement> element = reader->GetReaderElements()->FindReader(name);
  if (!element) return;
  for (int set = 0; set < 2; ++set) {
    Variant v;
    if (element->TryReadChildValue(kSetNames[set], v) && !v.IsNullOrEmpty()) values[set] = read(v);
  }
}

template <class T>
void SavePerSet(IQZConfigWriterElement* writer, std::string_view name, const T (&values)[2]) {
  Ref<IQZConfigWriterElement> element = writer->GetWriterElements()->Add(name, nullptr);
  for (int set = 0; set < 2; ++set) element->WriteChildValue(kSetNames[set], Variant(values[set]));
}

// An enumeration value is stored by its identifier ("stAbsolute"); a number reads as its
// ordinal. Anything else gives fallback.
template <class E>
E EnumOf(const Variant& v, E fallback) {
  const TQZEnumTypeInfo* info = EnumInfoOf<E>();
  if (v.ValueType() == varString || v.ValueType() == varUString || v.ValueType() == varOleStr) {
    const std::string text = VarToStr(v);
    for (size_t i = 0; i < info->Identifiers.size(); ++i)
      if (info->Identifiers[i] == text) return static_cast<E>(info->MinValue + int64_t(i));
    return fallback;
  }
  int64_t ordinal = 0;
  if (!TryVarToInt64(v, ordinal) || ordinal < info->MinValue || ordinal > info->MaxValue)
    return fallback;
  return static_cast<E>(ordinal);
}

template <class E>
Variant EnumText(E value) {
  return Variant(std::string(EnumInfoOf<E>()->IdentifierOf(static_cast<int64_t>(value))));
}

TQZSamplingType TypeOf(const Variant& v) { return EnumOf<TQZSamplingType>(v, stRelative); }

}  // namespace

TQZPartitionSettings::TQZPartitionSettings(IUnknown* controller, TQZPartitionOwner* owner)
    : TQZConfigPersistImplements(controller),
      fOwner(owner),
      fPartition(static_cast<TQZPartitionOwner*>(this)) {}

void TQZPartitionSettings::PartitionChanged() {
  if (fLoading.load(std::memory_order_acquire) > 0) return;
  if (TQZPartitionOwner* owner = fOwner.load(std::memory_order_acquire)) owner->PartitionChanged();
}

std::vector<int32_t> TQZPartitionSettings::GetStratColumns() {
  TQZPartitionOwner* owner = fOwner.load(std::memory_order_acquire);
  return owner ? owner->GetStratColumns() : std::vector<int32_t>{};
}

int32_t TQZPartitionSettings::GetBiasColumn() {
  TQZPartitionOwner* owner = fOwner.load(std::memory_order_acquire);
  return owner ? owner->GetBiasColumn() : -1;
}

int64_t TQZPartitionSettings::GetPartitionRowCount() {
  TQZPartitionOwner* owner = fOwner.load(std::memory_order_acquire);
  return owner ? owner->GetPartitionRowCount() : fPartition.StoredRowCount();
}

void TQZPartitionSettings::LoadConfig(IQZConfigReaderElement* reader) {
  fLoading.fetch_add(1, std::memory_order_acq_rel);
  struct TDone {
    std::atomic<int>& Count;
    ~TDone() { Count.fetch_sub(1, std::memory_order_acq_rel); }
  } done{fLoading};
  TQZConfigPersistImplements::LoadConfig(reader);
  TQZSamplingType types[2] = {SamplingType(dstTeach), SamplingType(dstTest)};
  double sizes[2] = {SamplingRecordCount(dstTeach), SamplingRecordCount(dstTest)};
  TQZSamplingType groupTypes[2] = {stRelative, stRelative};
  double groupSizes[2] = {25, 25};
  const TQZSamplingMethod method = get_PartitionMethod();
  Variant order;
  set_PartitionOrder(method == smSequence && reader->TryReadChildValue("PartitionOrder", order)
                         ? EnumOf<TQZPartitionOrder>(order, poTeachTestOther)
                         : poTeachTestOther);
  LoadPerSet(reader, "SamplingType", types, TypeOf);
  LoadPerSet(reader, "SamplingRecordCount", sizes,
             [](const Variant& v) { return VarToFloatDef(v); });
  if (method == smRandomUniform) {
    LoadPerSet(reader, "GroupSamplingType", groupTypes, TypeOf);
    LoadPerSet(reader, "GroupSize", groupSizes, [](const Variant& v) { return VarToFloatDef(v); });
  }
  for (TQZDataSourceType set : {dstTeach, dstTest}) {
    SetSamplingType(set, types[set]);
    SetSamplingRecordCount(set, sizes[set]);
    SetGroupSamplingType(set, groupTypes[set]);
    SetGroupSize(set, groupSizes[set]);
  }
}

void TQZPartitionSettings::SaveConfig(IQZConfigWriterElement* writer) {
  TQZConfigPersistImplements::SaveConfig(writer);
  const TQZSamplingMethod method = get_PartitionMethod();
  if (method == smSequence)
    writer->WriteChildValue("PartitionOrder", EnumText(get_PartitionOrder()));
  const Variant types[2] = {EnumText(SamplingType(dstTeach)), EnumText(SamplingType(dstTest))};
  const double sizes[2] = {SamplingRecordCount(dstTeach), SamplingRecordCount(dstTest)};
  SavePerSet(writer, "SamplingType", types);
  SavePerSet(writer, "SamplingRecordCount", sizes);
  if (method == smRandomUniform) {
    const Variant groupTypes[2] = {EnumText(GroupSamplingType(dstTeach)),
                                   EnumText(GroupSamplingType(dstTest))};
    const double groupSizes[2] = {GroupSize(dstTeach), GroupSize(dstTest)};
    SavePerSet(writer, "GroupSamplingType", groupTypes);
    SavePerSet(writer, "GroupSize", groupSizes);
  }
}

QZ_PUBLISHED_PROPERTIES(
    TQZPartitionSettings,
    QZ_PROP_INTF(TestPriority).Default(false).Caption("Приоритет тестового множества"),
    QZ_PROP_INTF(TestPriorityPosition).Default(tpDefault).Caption("Позиция тестового множества"),
    QZ_PROP_INTF(PartitionMethod).Default(smRandom).Caption("Метод сэмплинга"),
    QZ_PROP_INTF(CompleteUniqueValues).Default(false).Caption("Полнота списка уникальных значений"),
    QZ_PROP_AS(RowCount, Int64).Default(-1).Caption("Количество строк"))

void RegisterPartitionSettings() { RegisterPublishedClass<TQZPartitionSettings>(); }

void FinalizePartitionSettings() noexcept {
  try {
    ReleasePublishedClassTypes<TQZPartitionSettings>();
  } catch (...) {
  }
}

}  // namespace qz
