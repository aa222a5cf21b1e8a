/*
 * Holds the partition, links it to its owner and gives it a stored form. The partition's requests
 * for columns, row count and change notices arrive here and go on to the owner, with a fallback
 * for each once the owner is detached. Loading and saving handle the published properties through
 * the base class and then add elements with one value per set. While a load is running, change
 * notices are held back.
 */
#include "nodes/transform/partition/partition_settings.h"

#include <string>
#include <string_view>

namespace qz {

namespace {

// Indexed by set, as are the arrays in LoadConfig: dstTeach must stay 0 and dstTest 1.
constexpr std::string_view kSetNames[] = {"Teach", "Test"};

// The element name with the per-set values "Teach" and "Test" (kept when missing): the enum
// ordinals of a type element, the reals of a size element.
void LoadTypes(IQZConfigReaderElement* reader, std::string_view name,
               TQZSamplingType (&values)[2]) {
  Ref<IQZConfigReaderElement> element = reader->GetReaderElements()->FindReader(name);
  if (!element) return;
  for (int set = 0; set < 2; ++set) {
    int32_t v = 0;
    // Any stored ordinal other than stAbsolute is read as stRelative, so an unknown number cannot
    // get into the settings.
    if (element->TryReadEnum(kSetNames[set], v))
      values[set] = v == stAbsolute ? stAbsolute : stRelative;
  }
}

void LoadSizes(IQZConfigReaderElement* reader, std::string_view name, double (&values)[2]) {
  Ref<IQZConfigReaderElement> element = reader->GetReaderElements()->FindReader(name);
  if (!element) return;
  for (int set = 0; set < 2; ++set) {
    double v = 0;
    if (element->TryReadFloat(kSetNames[set], v)) values[set] = v;
  }
}

void SaveTypes(IQZConfigWriterElement* writer, std::string_view name, TQZSamplingType teach,
               TQZSamplingType test) {
  Ref<IQZConfigWriterElement> element = writer->GetWriterElements()->Add(name, nullptr);
  element->WriteEnum(kSetNames[0], teach);
  element->WriteEnum(kSetNames[1], test);
}

void SaveSizes(IQZConfigWriterElement* writer, std::string_view name, double teach, double test) {
  Ref<IQZConfigWriterElement> element = writer->GetWriterElements()->Add(name, nullptr);
  element->WriteFloat(kSetNames[0], teach);
  element->WriteFloat(kSetNames[1], test);
}

}  // namespace

// The partition gets this object as its owner, not the engine, so that each callback can check for
// a load in progress or a detached owner.
TQZPartitionSettings::TQZPartitionSettings(IUnknown* controller, TQZPartitionOwner* owner)
    : TQZConfigPersistImplements(controller),
      fOwner(owner),
      fPartition(static_cast<TQZPartitionOwner*>(this)) {}

void TQZPartitionSettings::PartitionChanged() {
  if (fLoading.load(std::memory_order_acquire) > 0) return;
  // The pointer is read once into a local, so the null test and the call use the same value even
  // if the owner is detached in between.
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
  // Without an owner the count kept in the partition is used. An owner's answer is passed on as it
  // is, including the engine's -1 for a closed input.
  return owner ? owner->GetPartitionRowCount() : fPartition.StoredRowCount();
}

void TQZPartitionSettings::LoadConfig(IQZConfigReaderElement* reader) {
  // A counter rather than a flag, so that overlapping loads keep notices off until the last one
  // ends.
  fLoading.fetch_add(1, std::memory_order_acq_rel);
  struct TDone {
    std::atomic<int>& Count;
    // Runs on every way out, also when reading throws; otherwise the settings would stay silent
    // for good.
    ~TDone() { Count.fetch_sub(1, std::memory_order_acq_rel); }
  } done{fLoading};
  // The base goes first because it loads the partition method, which decides below whether the
  // group elements are read.
  TQZConfigPersistImplements::LoadConfig(reader);
  // Types and sizes start from the current values, so a missing element or attribute leaves them
  // as they were.
  TQZSamplingType types[2] = {SamplingType(dstTeach), SamplingType(dstTest)};
  double sizes[2] = {SamplingRecordCount(dstTeach), SamplingRecordCount(dstTest)};
  // Group values start from the defaults instead. Loading a smSequence form over a group size of 4
  // therefore gives 25.
  TQZSamplingType groupTypes[2] = {stRelative, stRelative};
  double groupSizes[2] = {25, 25};
  const TQZSamplingMethod method = get_PartitionMethod();
  LoadTypes(reader, "SamplingType", types);
  LoadSizes(reader, "SamplingRecordCount", sizes);
  if (method == smRandomUniform) {
    LoadTypes(reader, "GroupSamplingType", groupTypes);
    LoadSizes(reader, "GroupSize", groupSizes);
  }
  for (TQZDataSourceType set : {dstTeach, dstTest}) {
    // The setters would normally report changes; fLoading keeps these from reaching the owner.
    SetSamplingType(set, types[set]);
    SetSamplingRecordCount(set, sizes[set]);
    SetGroupSamplingType(set, groupTypes[set]);
    SetGroupSize(set, groupSizes[set]);
  }
}

void TQZPartitionSettings::SaveConfig(IQZConfigWriterElement* writer) {
  TQZConfigPersistImplements::SaveConfig(writer);
  const TQZSamplingMethod method = get_PartitionMethod();
  SaveTypes(writer, "SamplingType", SamplingType(dstTeach), SamplingType(dstTest));
  SaveSizes(writer, "SamplingRecordCount", SamplingRecordCount(dstTeach),
            SamplingRecordCount(dstTest));
  // The same condition as in LoadConfig. If one changes, the other must follow, or group values
  // are written and not read back.
  if (method == smRandomUniform) {
    SaveTypes(writer, "GroupSamplingType", GroupSamplingType(dstTeach), GroupSamplingType(dstTest));
    SaveSizes(writer, "GroupSize", GroupSize(dstTeach), GroupSize(dstTest));
  }
}

namespace {

// The per-set elements the settings write beside their published properties, whose values
// "Teach" and "Test" carry the sets' captions.
void DefinePartitionSettings(IQZPublishedConfigSchemeTypeBuilder* builder) {
  // Declares the four elements that LoadConfig and SaveConfig handle by hand; the names must match
  // theirs. The type argument chooses between an enum attribute for the sampling types and a real
  // one for the amounts.
  Ref<IQZConfigSchemeElementsBuilder> elements = builder->get_Elements();
  const auto perSet = [&](std::string_view name, bool optional, std::string_view caption,
                          bool type) {
    Ref<IQZPublishedConfigSchemeTypeBuilder> element =
        elements->AddInlineElement(name, optional, caption);
    for (int set = 0; set < 2; ++set) {
      const std::string_view setCaption = set == dstTeach ? "Train" : "Test";
      if (type)
        element->get_PublishedAttributes()->AddEnum(kSetNames[set], EnumInfoOf<TQZSamplingType>(),
                                                    true, setCaption);
      else
        element->get_Attributes()->AddFloat(kSetNames[set], true, setCaption);
    }
  };
  perSet("SamplingType", true, "Тип выборки", true);
  perSet("SamplingRecordCount", true, "Количество/Процент выбранных записей", false);
  perSet("GroupSamplingType", true, "Тип выборки для группы", true);
  perSet("GroupSize", true, "Размер группы", false);
}

}  // namespace

// The RowCount default of -1 is also what the engine reports when its input is missing or closed.
QZ_PUBLISHED_PROPERTIES_EX(
    TQZPartitionSettings, &DefinePartitionSettings,
    QZ_PROP_INTF(TestPriority).Default(false).Caption("Приоритет тестового множества"),
    QZ_PROP_INTF(TestPriorityPosition).Default(tpDefault).Caption("Позиция тестового множества"),
    QZ_PROP_INTF(PartitionMethod).Default(smRandom).Caption("Метод сэмплинга"),
    QZ_PROP_INTF(CompleteUniqueValues).Default(false).Caption("Полнота списка уникальных значений"),
    QZ_PROP_AS(RowCount, Int64).Default(-1).Caption("Количество строк"),
    // The sequence method's only, written with every value; elsewhere, missing or past the
    // last order it loads the first.
    QZ_PROP_INTF(PartitionOrder)
        .Default(poTeachTestOther)
        .UndeclaredDefault()
        .StoredIf<&TQZPartitionSettings::IsPartitionOrderStored>()
        .AbsentMeansDefault()
        .DefaultWhereNotStored()
        .OutOfRangeAsDefault()
        .Caption("Порядок следования множеств"))

void RegisterPartitionSettings() { RegisterPublishedClass<TQZPartitionSettings>(); }

// Exceptions are swallowed because the function is noexcept, and one that escaped would end the
// program.
void FinalizePartitionSettings() noexcept {
  try {
    ReleasePublishedClassTypes<TQZPartitionSettings>();
  } catch (...) {
  }
}

}  // namespace qz
