/*
 * Keeps the computed figures of a table's columns, one record per column, and keeps those records
 * in step with the table. TQZStatistics listens to its data source: a state or structure change
 * realigns the records with the columns, a data change marks the figures as not computed. Each
 * record pairs its figures with the set fComputed, which tells which of them are valid, and makes
 * its list of unique values on first use. The owner's policy decides the kind of that list and
 * narrows what is saved. Saving and loading go by the same indicator set.
 */
#include "nodes/mining/statistics.h"

#include <cmath>

#include "config/collection.h"
#include "config/scheme_service.h"
#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/values/value_convert.h"
#include "data/table/columns.h"
#include "data/table/data_source.h"
#include "data/table/item_infos.h"

namespace qz {

namespace {

// NaN is the mark of a figure that is not computed, so it must be tested this way; comparing with
// == is false even for two NaNs.
constexpr bool HasNumber(double v) noexcept { return !std::isnan(v); }

// Whether a record keeps its indicators when its data type changes from oldType to newType.
bool KeepsIndicators(TQZDataType oldType, TQZDataType newType) noexcept {
  // Integer to Float keeps the figures, while Float to Integer drops them. Variant accepts figures
  // from any type but dtNone, and passes them on to any type but dtNone.
  if (newType == oldType) return true;
  if (oldType == dtInteger && newType == dtFloat) return true;
  if (oldType != dtNone && newType == dtVariant) return true;
  return oldType == dtVariant && newType != dtNone;
}

// The number a stored least or greatest value stands for: NaN for an empty or null value and
// for one that is no number, 0 or 1 for a Boolean.
double NumberOfValue(const Variant& value) {
  if (value.IsNullOrEmpty()) return kStatNotComputed;
  const TVarType type = value.ValueType();
  if (type == varBoolean) return value.RawBoolean() ? 1.0 : 0.0;
  // The ranges rely on the order of the TVarType constants; a type outside both gives NaN without
  // a conversion being tried.
  const bool numeric =
      (type >= varSmallint && type <= varDate) || (type >= varShortInt && type <= varUInt64);
  double number = kStatNotComputed;
  if (numeric && TryVarToFloat(value, number)) return number;
  return kStatNotComputed;
}

// Converts to the one interface used wherever a record is passed on or compared, so that the same
// record gives the same pointer.
IQZStatInfoItem* StatItemOf(TQZStatInfo* info) noexcept { return info; }

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZStatInfo

TQZStatInfo::TQZStatInfo() = default;

TQZStatInfo::~TQZStatInfo() {
  // The exchange takes the list out of the field before freeing it, so the pointer is not left
  // behind.
  if (TQZStatUniqueValues* list = fUniqueValues.exchange(nullptr)) list->Free();
}

TQZStatInfos* TQZStatInfo::StatInfos() const noexcept {
  // Nil for a record that stands alone or in another kind of collection; the methods that go
  // through Statistics allow for that.
  return dynamic_cast<TQZStatInfos*>(ColumnInfos());
}

TQZStatistics* TQZStatInfo::Statistics() const noexcept {
  TQZStatInfos* infos = StatInfos();
  return infos ? infos->Statistics() : nullptr;
}

int64_t TQZStatInfo::GetRowCount() const noexcept {
  // -1 means the record has no count of its own. It then reports the count of its statistics, or 0
  // when it belongs to none.
  if (fRowCount != -1) return fRowCount;
  TQZStatistics* statistics = Statistics();
  return statistics ? statistics->RowCount() : 0;
}

// Asks the nearest owner with a policy about each capability and packs the answers into bits.
// Without a policy the result is 0, which leads NewUniqueValues to the plain list.
uint8_t TQZStatInfo::UniqueValuesCapabilities() const {
  TQZStatistics* statistics = Statistics();
  IQZDataStatisticsSource* policy = statistics ? statistics->FindOwnerPolicy() : nullptr;
  if (!policy) return 0;
  auto* self = const_cast<TQZStatInfo*>(this);
  uint8_t bits = 0;
  for (TQZStatUniqueValuesCapability c :
       {uvcEdit, uvcOrder, uvcSelectRef, uvcRespectBinaryCompare}) {
    if (policy->GetItemCapability(StatItemOf(self), c)) bits |= UniqueValuesCapabilityBit(c);
  }
  return bits;
}

// Builds a list of the class the capability bits call for and hands its ownership to the caller.
// It neither stores the list nor attaches the change handler; UniqueValues and RefreshUniqueValues
// do both.
TQZStatUniqueValues* TQZStatInfo::NewUniqueValues(uint8_t capabilities) {
  TQZStatistics* statistics = Statistics();
  const TQZLocaleSettings* const* settings = statistics ? statistics->FormatSettingsRef() : nullptr;
  IUnknown* owner = StatItemOf(this);
  // The statistics' owner names the extensions of the lists (IQZUniqueValuesBehaviors).
  TQZIntfComponent* statisticsOwner = statistics ? statistics->Owner() : nullptr;
  // Passed to the list so that it can find which extensions it carries; nil when the statistics
  // have no owner.
  IUnknown* behaviors = statisticsOwner ? statisticsOwner->GetUnknownEntry() : nullptr;
  const uint8_t binaryCompare =
      (capabilities & UniqueValuesCapabilityBit(uvcRespectBinaryCompare)) != 0 ? 1 : 0;
  TQZStatUniqueValues* list = nullptr;
  // The tests run in a fixed order and the first match wins: with both uvcSelectRef and uvcOrder
  // set, the list is a TQZRefOrderedStatUniqueValues.
  if (capabilities & UniqueValuesCapabilityBit(uvcSelectRef))
    list = New<TQZRefOrderedStatUniqueValues>(owner, settings, behaviors, binaryCompare);
  else if (capabilities & UniqueValuesCapabilityBit(uvcOrder))
    list = New<TQZOrderedStatUniqueValues>(owner, settings, behaviors, binaryCompare);
  else if (capabilities & UniqueValuesCapabilityBit(uvcEdit))
    list = New<TQZStatEditableUniqueValues>(owner, settings, behaviors, binaryCompare);
  else
    list = New<TQZStatUniqueValues>(owner, settings, behaviors, binaryCompare);
  // Holds the list while the policy is asked, so an exception there frees it.
  Owned<TQZStatUniqueValues> made(list);
  if (IQZDataStatisticsSource* policy = statistics ? statistics->OwnerPolicy() : nullptr)
    made->SetNullAsValue(policy->get_NullAsValue());
  return made.detach();
}

// Returns the record's list and creates it when there is none, so it is not a test for existence;
// ExistingUniqueValues serves for that. Creation takes no lock: threads may each build a list, but
// the compare-exchange stores only one, and the others return that one. The record keeps ownership
// of what is returned.
TQZStatUniqueValues* TQZStatInfo::UniqueValues() {
  if (TQZStatUniqueValues* list = fUniqueValues.load(std::memory_order_acquire)) return list;
  Owned<TQZStatUniqueValues> made(NewUniqueValues(UniqueValuesCapabilities()));
  TQZStatUniqueValues* expected = nullptr;
  // On failure the exchange writes the stored pointer into expected, which is what the last line
  // returns.
  if (fUniqueValues.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) {
    WatchUniqueValues(made.get());
    return made.detach();
  }
  return expected;  // another thread's list won; ours goes with made
}

void TQZStatInfo::WatchUniqueValues(TQZStatUniqueValues* list) {
  // The record owns the list: the handler goes with it.
  list->SetOnChange([this](int64_t index, int32_t /*action*/) {
    if (index < 0) return;  // the whole list: a build, a load or a copy
    // A change to a single value is passed on to the table through the statistics; a record
    // outside any statistics has no one to tell.
    if (TQZStatistics* statistics = Statistics()) statistics->ValueChanged();
  });
}

// Replaces the list when the policy's capabilities now call for another class or another
// comparison option. The values are carried over, but the old list is freed, so pointers to it
// must not be kept across this call. A record without a list has nothing to refresh.
void TQZStatInfo::RefreshUniqueValues() {
  TQZStatUniqueValues* old = ExistingUniqueValues();
  if (!old) return;
  const uint8_t capabilities = UniqueValuesCapabilities();
  Owned<TQZStatUniqueValues> made(NewUniqueValues(capabilities));
  const uint8_t binaryCompare =
      (capabilities & UniqueValuesCapabilityBit(uvcRespectBinaryCompare)) != 0 ? 1 : 0;
  // Class and option already match: the trial list is dropped and the current one, with its
  // handler, stays.
  if (made->ClassType() == old->ClassType() && old->ListOptions() == binaryCompare) return;
  // Filled before it is stored, so a reader of fUniqueValues does not meet a half-copied list.
  made->Assign(old);
  // If the field no longer holds old, nothing is replaced and made is freed on return.
  if (fUniqueValues.compare_exchange_strong(old, made.get(), std::memory_order_acq_rel)) {
    WatchUniqueValues(made.get());
    old->Free();
    (void)made.detach();
  }
}

// Returns the named indicators to their initial state: NaN for real figures, 0 for the counts, an
// empty Variant for the typed bounds. Figures not named keep their values and their place in
// fComputed.
void TQZStatInfo::Reset(TQZStatIndicatorTypes indicators) {
  for (TQZStatIndicatorType i : indicators) {
    switch (i) {
      case sitMin:
        fMin = kStatNotComputed;
        fMinValue.Clear();
        break;
      case sitMax:
        fMax = kStatNotComputed;
        fMaxValue.Clear();
        break;
      case sitAvg:
        fAvg = kStatNotComputed;
        break;
      case sitSum:
        fSum = kStatNotComputed;
        break;
      case sitSumSq:
        fSumSq = kStatNotComputed;
        break;
      case sitStdDev:
        // One indicator stands for both deviations, so both fields are cleared together; saving
        // and loading pair them in the same way.
        fStDev = kStatNotComputed;
        fSKO = kStatNotComputed;
        break;
      case sitNullCount:
        fNullCount = 0;
        break;
      case sitDifMin:
        fDifMin = kStatNotComputed;
        break;
      case sitDifMax:
        fDifMax = kStatNotComputed;
        break;
      case sitDifAvg:
        fDifAvg = kStatNotComputed;
        break;
      case sitDifSum:
        fDifSum = kStatNotComputed;
        break;
      case sitDifSumSq:
        fDifSumSq = kStatNotComputed;
        break;
      case sitDifStdDev:
        fDifStDev = kStatNotComputed;
        fDifSKO = kStatNotComputed;
        break;
      case sitDifCount:
        fDifCount = 0;
        break;
      default:
        break;
    }
  }
  // Any one indicator of the unique group empties the whole list. The list object itself stays, so
  // pointers to it remain valid.
  if (!(indicators & kStatUniqueGroup).IsEmpty()) {
    if (TQZStatUniqueValues* list = ExistingUniqueValues()) list->Clear();
  }
  fComputed -= indicators;
  // The row count also goes when no other figure is left. If only sitMin was computed, resetting
  // sitMin leaves an empty set and fRowCount returns to -1.
  if (indicators.Contains(sitTotalCount) || fComputed.IsEmpty()) fRowCount = -1;
}

// Takes the figures through the interface, so the source may be any implementation of it. The
// unique values are not included, though fComputed may already name them; both callers copy the
// list afterwards.
void TQZStatInfo::CopyFigures(IQZStatInfo* source) {
  fComputed = source->get_Computed();
  fMin = source->get_Min();
  fMinValue = source->get_MinValue();
  fMax = source->get_Max();
  fMaxValue = source->get_MaxValue();
  fAvg = source->get_Avg();
  fSum = source->get_Sum();
  fSumSq = source->get_SumSq();
  fStDev = source->get_StDev();
  fSKO = source->get_SKO();
  fDifMin = source->get_DifMin();
  fDifMax = source->get_DifMax();
  fDifAvg = source->get_DifAvg();
  fDifSum = source->get_DifSum();
  fDifSumSq = source->get_DifSumSq();
  fDifStDev = source->get_DifStDev();
  fDifSKO = source->get_DifSKO();
  fDifCount = source->get_DifCount();
  fNullCount = source->get_NullCount();
  fRowCount = source->get_RowCount();
}

void TQZStatInfo::Assign(TQZObject* source) {
  if (source == this) return;
  // The column definition comes first, then the old figures are cleared. A source that is not a
  // TQZStatInfo therefore leaves a record with the new definition and nothing computed.
  TQZColumnInfo::Assign(source);
  Reset(kAllStatIndicators);
  auto* other = dynamic_cast<TQZStatInfo*>(source);
  if (!other) return;
  CopyFigures(StatItemOf(other));
  // Our list is created only if the source has one.
  if (TQZStatUniqueValues* theirs = other->ExistingUniqueValues()) UniqueValues()->Assign(theirs);
  Changed(false);
}

void TQZStatInfo::AssignColumnInfo(IQZColumnInfo* source, bool copyUsage) {
  if (!source) return;
  // Holds the collection's update notices until the definition, the figures and the list have all
  // been replaced.
  TQZCollectionUpdateBracket bracket(NamedCollection());
  TQZColumnInfo::AssignColumnInfo(source, copyUsage);
  Reset(kAllStatIndicators);
  Ref<IQZStatInfoItem> item = Ref<IUnknown>(source).As<IQZStatInfoItem>();
  // A source that is a plain column definition stops here: its definition is taken and no figures
  // remain.
  if (!item || item.get() == StatItemOf(this)) return;
  CopyFigures(item.get());
  if (Ref<IQZStatUniqueValues> theirs = item->get_UniqueValues()) {
    Ref<IQZUniqueValues> values = Ref<IUnknown>(theirs.get()).As<IQZUniqueValues>();
    if (values) UniqueValues()->AssignFrom(values.get());
  }
}

// Takes over whole groups of figures. A group of which source has at least one indicator replaces
// ours completely; the others stay. A record with basic figures merged with one that has only
// differences ends with both.
void TQZStatInfo::MergeByGroups(const TQZStatInfo& source) {
  if (&source == this) return;
  TQZColumnInfo::Assign(const_cast<TQZStatInfo*>(&source));
  const TQZStatIndicatorTypes theirs = source.fComputed;
  if (!(theirs & kStatBasicGroup).IsEmpty()) {
    fComputed |= theirs & kStatBasicGroup;
    // All fields of the group are copied, including those source has not computed, so a figure is
    // valid only if fComputed names it.
    fMin = source.fMin;
    fMinValue = source.fMinValue;
    fMax = source.fMax;
    fMaxValue = source.fMaxValue;
    fAvg = source.fAvg;
    fSum = source.fSum;
    fSumSq = source.fSumSq;
    fStDev = source.fStDev;
    fSKO = source.fSKO;
    fNullCount = source.fNullCount;
    // A record of other statistics reports its resolved row count.
    fRowCount =
        source.fRowCount != -1 || !source.Statistics() ? source.fRowCount : source.GetRowCount();
  }
  if (!(theirs & kStatDifferencesGroup).IsEmpty()) {
    fComputed |= theirs & kStatDifferencesGroup;
    fDifMin = source.fDifMin;
    fDifMax = source.fDifMax;
    fDifAvg = source.fDifAvg;
    fDifSum = source.fDifSum;
    fDifSumSq = source.fDifSumSq;
    fDifStDev = source.fDifStDev;
    fDifSKO = source.fDifSKO;
    fDifCount = source.fDifCount;
  }
  if (!(theirs & kStatUniqueGroup).IsEmpty()) {
    fComputed |= theirs & kStatUniqueGroup;
    // When source has marked the group but holds no list, ours is emptied; otherwise the new marks
    // would stand beside our old values.
    if (TQZStatUniqueValues* list = source.ExistingUniqueValues())
      UniqueValues()->Assign(list);
    else if (TQZStatUniqueValues* mine = ExistingUniqueValues())
      mine->Clear();
  }
}

void TQZStatInfo::SetDataType(TQZDataType value) {
  const TQZDataType oldType = DataType();
  // The old type and kind are read before the base call because the new type may bring another
  // kind with it. If the figures survive the type change but the kind differs, just the unique
  // values lose their mark.
  const TQZDataKind oldKind = DataKind();
  if (value == oldType) return;
  TQZColumnInfo::SetDataType(value);
  if (!KeepsIndicators(oldType, value))
    Reset(kAllStatIndicators);
  else if (DataKind() != oldKind)
    RemoveComputed(kStatUniqueGroup);
}

void TQZStatInfo::SetDataKind(TQZDataKind value) {
  if (value == DataKind()) return;
  TQZColumnInfo::SetDataKind(value);
  // The list stays (meaningless while not computed): what its values carry comes back with
  // the next build.
  RemoveComputed(kStatUniqueGroup);
}

// Tells whether the column has nothing that varies, as far as the computed figures show. Bounds of
// 5 and 5 give true, 5 and 6 false; without any figure to judge by the answer is true. A variant
// column with numeric bounds is judged by these alone, and by its unique values otherwise.
bool TQZStatInfo::ZeroVariance() {
  const bool numbers = HasNumber(fMin) && HasNumber(fMax);
  // A lambda, because UniqueValues would create a list; it is called only after
  // sitUniqueValuesCount is known to be computed.
  const auto uniqueTest = [this] { return UniqueValues()->get_Count() < 2; };
  switch (DataType()) {
    case dtBoolean:
    case dtDateTime:
    case dtFloat:
    case dtInteger:
      return numbers ? fMin >= fMax : true;
    case dtString:
      return fComputed.Contains(sitUniqueValuesCount) ? uniqueTest() : true;
    case dtVariant:
      if (numbers) return fMin >= fMax;
      return fComputed.Contains(sitUniqueValuesCount) ? uniqueTest() : true;
    default:
      return true;
  }
}

Ref<IQZStatUniqueValues> TQZStatInfo::get_UniqueValues() {
  // Creates the list when needed, so a caller gets one even while no unique values are computed;
  // an empty list here does not mean an empty column.
  return Ref<IQZStatUniqueValues>(UniqueValues()->StatUniqueValuesIntf());
}

Ref<IQZStatInfoItems> TQZStatInfo::get_Parent() {
  TQZStatInfos* infos = StatInfos();
  return infos ? Ref<IQZStatInfoItems>(static_cast<IQZStatInfoItems*>(infos)) : nullptr;
}

// ---- persistence ----

namespace {

constexpr std::string_view kComputedKey = "Computed";
constexpr std::string_view kUniqueValuesKey = "UniqueValues";

// The real figures: the key and the indicator that writes it.
struct TFigureKey {
  std::string_view Key;
  TQZStatIndicatorType Indicator;
  double TQZStatInfo::*Field;
};

}  // namespace

// The figures are read and written by the record itself (what is written depends on the saved
// indicators); the table declares them for the scheme.
void DefineStatInfoFigures(IQZPublishedConfigSchemeTypeBuilder* builder) {
  // The names declared here must match those that SaveFigures and LoadFigures use; a figure added
  // to one place has to be added to all three.
  Ref<IQZConfigSchemeAttributesBuilder> a = builder->get_Attributes();
  a->AddInt64(std::string(kComputedKey), true, "Рассчитанные показатели");
  // Variants, because the bounds are stored in the column's own type; the MinNumber and MaxNumber
  // that follow are written for variant columns only.
  a->AddVariant("Min", true, "");
  a->AddVariant("Max", true, "");
  a->AddFloat("MinNumber", true, "");
  a->AddFloat("MaxNumber", true, "");
  for (const char* key : {"Avg", "Sum", "SumSq", "StDev"}) a->AddFloat(key, true, "");
  a->AddFloat("SKO", true, "СКО");
  for (const char* key : {"DifMin", "DifMax", "DifAvg", "DifSum", "DifSumSq", "DifStDev"})
    a->AddFloat(key, true, "");
  a->AddFloat("DifSKO", true, "СКО разностей");
  for (const char* key : {"DifCount", "NullCount", "RowCount"}) a->AddInt64(key, true, "");
  builder->get_Elements()->AddElement(std::string(kUniqueValuesKey),
                                      TQZStatUniqueValues::PublishedSchemeType().get(), true, "");
}

void TQZStatInfo::SaveConfig(IQZConfigWriterElement* writer) {
  TQZColumnInfo::SaveConfig(writer);
  SaveFigures(writer);
}

void TQZStatInfo::LoadConfig(IQZConfigReaderElement* reader) {
  // The base goes first: LoadFigures needs the data type and kind to read the bounds and to decide
  // about the unique values.
  TQZColumnInfo::LoadConfig(reader);
  LoadFigures(reader);
}

// Writes the set of saved indicators and then just the figures it names, so that a loader can tell
// a missing figure from one that was not computed.
void TQZStatInfo::SaveFigures(IQZConfigWriterElement* writer) {
  TQZStatIndicatorTypes saved = fComputed;
  TQZStatistics* statistics = Statistics();
  if (IQZDataStatisticsSource* policy = statistics ? statistics->OwnerPolicy() : nullptr)
    policy->AdjustItemStoredIndicators(StatItemOf(this), saved);
  // The policy may remove indicators but not add them: the intersection drops whatever is not
  // computed.
  saved &= fComputed;
  writer->WriteInt64(std::string(kComputedKey), static_cast<int64_t>(saved.Bits()));
  const TQZDataType type = DataType();
  if (saved.Contains(sitMin)) {
    writer->WriteVariant("Min", fMinValue, type);
    // Only a variant column needs the number beside the bound, as its least value may be a text
    // while fMin covers the numbers. For the other types LoadFigures derives the number from the
    // bound.
    if (type == dtVariant) writer->WriteFloat("MinNumber", fMin);
  }
  if (saved.Contains(sitMax)) {
    writer->WriteVariant("Max", fMaxValue, type);
    if (type == dtVariant) writer->WriteFloat("MaxNumber", fMax);
  }
  // Each row ties a key to the indicator that releases it and the field it reads. sitStdDev and
  // sitDifStdDev each release two keys.
  static const TFigureKey kFigures[] = {
      {"Avg", sitAvg, &TQZStatInfo::fAvg},
      {"Sum", sitSum, &TQZStatInfo::fSum},
      {"SumSq", sitSumSq, &TQZStatInfo::fSumSq},
      {"StDev", sitStdDev, &TQZStatInfo::fStDev},
      {"SKO", sitStdDev, &TQZStatInfo::fSKO},
      {"DifMin", sitDifMin, &TQZStatInfo::fDifMin},
      {"DifMax", sitDifMax, &TQZStatInfo::fDifMax},
      {"DifAvg", sitDifAvg, &TQZStatInfo::fDifAvg},
      {"DifSum", sitDifSum, &TQZStatInfo::fDifSum},
      {"DifSumSq", sitDifSumSq, &TQZStatInfo::fDifSumSq},
      {"DifStDev", sitDifStdDev, &TQZStatInfo::fDifStDev},
      {"DifSKO", sitDifStdDev, &TQZStatInfo::fDifSKO},
  };
  for (const TFigureKey& f : kFigures)
    if (saved.Contains(f.Indicator)) writer->WriteFloat(std::string(f.Key), this->*f.Field);
  if (saved.Contains(sitDifCount)) writer->WriteInt64("DifCount", fDifCount);
  if (saved.Contains(sitNullCount)) writer->WriteInt64("NullCount", fNullCount);
  // Written as stored, not resolved: a -1 stays -1, and the loaded record goes on asking its
  // statistics.
  if (saved.Contains(sitTotalCount)) writer->WriteInt64("RowCount", fRowCount);
  // The list is saved only with both indicators present, and LoadFigures tests the same pair; the
  // two conditions must stay alike.
  if (DataKind() == dkDiscrete && saved.Contains(sitUniqueValues) &&
      saved.Contains(sitUniqueValuesCount)) {
    TQZStatUniqueValues* list = UniqueValues();
    Ref<IQZConfigWriterElement> child = writer->GetWriterElements()->Add(
        std::string(kUniqueValuesKey), list->GetConfigSchemeType().get());
    list->SaveConfig(child.get());
  }
}

void TQZStatInfo::LoadFigures(IQZConfigReaderElement* reader) {
  // Everything starts as not computed, so an attribute that is absent leaves its figure at NaN, 0
  // or -1.
  Reset(kAllStatIndicators);
  const TQZDataType type = DataType();
  const bool discrete = DataKind() == dkDiscrete;
  // The list takes the column's type before its values are loaded further down.
  if (discrete) UniqueValues()->SetDataType(type);
  int64_t stored = 0;
  reader->TryReadInt64(std::string(kComputedKey), stored);
  // The cast makes a negative number huge, so -1 is refused along with anything above 32 bits.
  // Unknown bits within the 32 do not raise an error; the mask below removes them.
  if (static_cast<uint64_t>(stored) > UINT32_MAX) CreateSetConversionError(stored, 8, 32)->Raise();
  const TQZStatIndicatorTypes loaded =
      TQZStatIndicatorTypes::FromBits(static_cast<uint64_t>(stored)) & kAllStatIndicators;
  // Reads a bound and the number that goes with it. A variant column prefers the stored number and
  // falls back on the bound's value when there is none; a Boolean bound of true gives 1. For
  // strings and dtNone the number stays NaN.
  const auto loadBound = [&](std::string_view key, std::string_view numberKey, Variant& value,
                             double& number) {
    value = reader->ReadVariant(std::string(key), type);
    double n = kStatNotComputed;
    if (type == dtVariant && reader->TryReadFloat(std::string(numberKey), n)) {
      number = n;
    } else if (type != dtNone && type != dtString) {
      number = NumberOfValue(value);
    }
  };
  if (loaded.Contains(sitMin)) loadBound("Min", "MinNumber", fMinValue, fMin);
  if (loaded.Contains(sitMax)) loadBound("Max", "MaxNumber", fMaxValue, fMax);
  // The field is assigned only after a successful read, so a missing key keeps the value set by
  // Reset.
  const auto readFloat = [&](std::string_view key, double& field) {
    double v = kStatNotComputed;
    if (reader->TryReadFloat(std::string(key), v)) field = v;
  };
  const auto readInt = [&](std::string_view key, int64_t& field) {
    int64_t v = 0;
    if (reader->TryReadInt64(std::string(key), v)) field = v;
  };
  if (loaded.Contains(sitAvg)) readFloat("Avg", fAvg);
  if (loaded.Contains(sitSum)) readFloat("Sum", fSum);
  if (loaded.Contains(sitSumSq)) readFloat("SumSq", fSumSq);
  if (loaded.Contains(sitNullCount)) readInt("NullCount", fNullCount);
  // Must be read before the deviations, whose fallback calls GetRowCount.
  if (loaded.Contains(sitTotalCount)) readInt("RowCount", fRowCount);
  if (loaded.Contains(sitDifMin)) readFloat("DifMin", fDifMin);
  if (loaded.Contains(sitDifMax)) readFloat("DifMax", fDifMax);
  if (loaded.Contains(sitDifAvg)) readFloat("DifAvg", fDifAvg);
  if (loaded.Contains(sitDifSum)) readFloat("DifSum", fDifSum);
  if (loaded.Contains(sitDifSumSq)) readFloat("DifSumSq", fDifSumSq);
  if (loaded.Contains(sitDifStdDev)) {
    readFloat("DifStDev", fDifStDev);
    readFloat("DifSKO", fDifSKO);
  }
  if (loaded.Contains(sitDifCount)) readInt("DifCount", fDifCount);
  fComputed = loaded;
  if (loaded.Contains(sitStdDev)) {
    readFloat("StDev", fStDev);
    // Without a stored SKO it is derived from StDev by changing the divisor from n - 1 to n. With
    // 4 rows and a StDev of 2 this is sqrt(3/4) * 2, about 1.732. An unknown StDev leaves it NaN,
    // a StDev of 0 gives 0 whatever the row count, and fewer than 2 rows give 0.
    if (!reader->TryReadFloat("SKO", fSKO)) {
      fSKO = kStatNotComputed;
      if (HasNumber(fStDev)) {
        const int64_t n = GetRowCount();
        if (fStDev == 0)
          fSKO = 0;
        else
          fSKO =
              n >= 2 ? std::sqrt(static_cast<double>(n - 1) / static_cast<double>(n)) * fStDev : 0;
      }
    }
  }
  // If the element is absent the list stays empty, already set to the column's type.
  if (discrete && loaded.Contains(sitUniqueValues) && loaded.Contains(sitUniqueValuesCount)) {
    if (Ref<IQZConfigReaderElement> child =
            reader->GetReaderElements()->FindReader(std::string(kUniqueValuesKey)))
      UniqueValues()->LoadConfig(child.get());
  }
}

const TQZPublishedClass& TQZStatInfo::PublishedClass() {
  // Built on the first call and shared afterwards; the initialisation of a local static is
  // thread-safe.
  static const TQZPublishedClass cls(&TQZStatInfo::StaticClass, {}, &DefineStatInfoFigures);
  return cls;
}

// ---------------------------------------------------------------------------------------
// TQZStatInfos

TQZStatInfos::TQZStatInfos(TQZObject* owner) : TQZImplements(owner, ItemClassOf<TQZStatInfo>()) {}

TQZStatistics* TQZStatInfos::Statistics() const noexcept {
  return dynamic_cast<TQZStatistics*>(Owner());
}

Ref<IQZStatInfoItem> TQZStatInfos::StatInfoItemAt(int32_t index) {
  return Ref<IQZStatInfoItem>(StatItemOf(StatInfoAt(index)));
}

Ref<IQZStatInfoItem> TQZStatInfos::FindItemByName(std::string_view name) {
  TQZStatInfo* info = FindStatInfo(name);
  return info ? Ref<IQZStatInfoItem>(StatItemOf(info)) : nullptr;
}

Ref<IQZStatInfoItem> TQZStatInfos::ItemByName(std::string_view name) {
  // The static cast relies on the collection creating its items as TQZStatInfo, the class given in
  // the constructor.
  return Ref<IQZStatInfoItem>(StatItemOf(static_cast<TQZStatInfo*>(GetItemByName(name))));
}

namespace {
// The records: "Item" elements of the record's type. They follow the column definitions of
// the table ("ColumnDefs" beside the statistics, three levels up from a record): a stored
// record that shares its name with a base record is read over it or takes its place as the
// column definition of that name is derived or not.
void DefineStatInfos(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZStatInfo::StaticClass());
  builder->get_Elements()->SetElementDeriveMode("Item", kStatInfosDeriveMode,
                                                kStatInfosDeriveLinkPath);
}
}  // namespace

const TQZPublishedClass& TQZStatInfos::PublishedClass() {
  static const TQZPublishedClass cls(&TQZStatInfos::StaticClass, {}, &DefineStatInfos);
  return cls;
}

// ---------------------------------------------------------------------------------------
// TQZStatistics

TQZStatistics::TQZStatistics(TQZIntfComponent* owner)
    : TQZImplements(owner), fStatInfos(New<TQZStatInfos>(this)) {
  // Forwards collection updates as an index; -1 stands for the whole collection when no single
  // item is named.
  fStatInfos->OnUpdate = [this](TQZCustomCollection*, TQZCustomCollectionItem* item) {
    if (fItemChanged) fItemChanged(item ? item->GetIndex() : -1);
  };
  if (owner) {
    Ref<IQZDataStatisticsSource> policy;
    // Kept as a plain pointer without a reference, so it is valid only while the owner lives.
    if (Supports(static_cast<IUnknown*>(owner), policy)) fOwnerPolicy = policy.get();
  }
  fAcceptor.SetOnStateChange(MakeNotifyMethod<&TQZStatistics::SourceStateChanged>(this));
  fAcceptor.SetOnDataChange(MakeNotifyMethod<&TQZStatistics::SourceDataChanged>(this));
  fAcceptor.SetOnChange(MakeNotifyMethod<&TQZStatistics::SourceChanged>(this));
}

TQZStatistics::~TQZStatistics() {
  // The source is detached first so that no notice arrives during destruction. OnUpdate is cleared
  // before the records are freed, since its handler uses this object.
  fAcceptor.SetDataSource(nullptr);
  fStatInfos->OnUpdate = nullptr;
  fStatInfos->Free();
}

// Walks up from the direct owner and returns the first policy found, so the nearest one wins. The
// result carries no reference and depends on that owner staying alive.
IQZDataStatisticsSource* TQZStatistics::FindOwnerPolicy() const {
  for (TQZIntfComponent* o = Owner(); o; o = o->Owner()) {
    Ref<IQZDataStatisticsSource> policy;
    if (Supports(static_cast<IUnknown*>(o), policy)) return policy.get();
  }
  return nullptr;
}

// Returns the address of a member, not the settings: lists may hold it for as long as the
// statistics live, and it stays valid while the settings behind it are nil. The lookup happens
// once, also under concurrent calls, so a later change of owner is not seen.
const TQZLocaleSettings* const* TQZStatistics::FormatSettingsRef() {
  std::call_once(fFormatSettingsOnce, [this] {
    fFormatSettings = GetFormatSettings(Owner() ? static_cast<IUnknown*>(Owner()) : nullptr);
    fFormatSettingsPtr = fFormatSettings ? &fFormatSettings->Settings : nullptr;
  });
  return &fFormatSettingsPtr;
}

int32_t TQZStatistics::Count() const { return fStatInfos->GetCount(); }

void TQZStatistics::SetDataSource(IQZDataSource* source) { fAcceptor.SetDataSource(source); }

void TQZStatistics::BeginUpdate() { fStatInfos->BeginUpdate(); }

void TQZStatistics::EndUpdate() { fStatInfos->EndUpdate(); }

// The indicators that all records share. With {min, max, sum}, {min, max} and an empty record the
// result is {min, max} if ignoreEmpty is set and empty otherwise. The loop ends as soon as nothing
// is left in common.
TQZStatIndicatorTypes TQZStatistics::ComputedIndicators(bool ignoreEmpty) const {
  const int32_t n = Count();
  if (n == 0) return {};
  TQZStatIndicatorTypes result = kAllStatIndicators;
  for (int32_t i = 0; i < n && !result.IsEmpty(); ++i) {
    const TQZStatIndicatorTypes own = StatInfoAt(i)->Computed();
    if (ignoreEmpty && own.IsEmpty()) continue;
    result &= own;
  }
  return result;
}

void TQZStatistics::Assign(TQZObject* source) {
  auto* other = dynamic_cast<TQZStatistics*>(source);
  // A source of another class is left to the base, which decides what to do with it.
  if (!other) {
    TQZComponent::Assign(source);
    return;
  }
  if (other == this) return;
  fRowCount = other->fRowCount;
  fStatInfos->Assign(other->fStatInfos);
}

Ref<IQZStatInfoItem> TQZStatistics::getItem(int32_t index) {
  return fStatInfos->StatInfoItemAt(index);
}

Ref<IQZStatInfoItems> TQZStatistics::get_StatInfos() {
  return Ref<IQZStatInfoItems>(static_cast<IQZStatInfoItems*>(fStatInfos));
}

// Finds the position of a cell's value in the column's unique values. The cell is read in the
// list's type, because the lookup compares values of that type. The same index addresses the
// record and the table's column, which holds as long as the two are synchronised.
int64_t TQZStatistics::GetValueIndex(int64_t row, int32_t column) {
  Ref<IQZDataSource> source = DataSource();
  if (!source) RaiseError(SNoDataSetReference.Text());
  TQZStatUniqueValues* list = StatInfoAt(column)->UniqueValues();
  switch (list->get_DataType()) {
    case dtBoolean:
      return list->IndexOfBool(source->AsBoolean(row, column));
    case dtDateTime:
      return list->IndexOfDateTime(source->AsDateTime(row, column));
    case dtFloat:
      return list->IndexOfFloat(source->AsFloat(row, column));
    case dtInteger:
      return list->IndexOfInt(source->AsInteger(row, column));
    case dtString:
      return list->IndexOfStr(source->AsString(row, column));
    case dtVariant:
      return list->IndexOfVariant(source->AsVariant(row, column));
    default:
      return -1;
  }
}

// Makes record i describe column i, matching by name so that figures follow a moved column.
// Records A, B, C against columns B, C, D: B moves to 0, C moves to 1, D is inserted at 2, and A,
// pushed to the end, is deleted by the last loop. Nil columns remove all records.
void TQZStatistics::SynchronizeWith(IQZColumnInfos* columns) {
  const int32_t count = columns ? columns->get_Count() : 0;
  TQZCollectionUpdateBracket bracket(fStatInfos);
  for (int32_t i = 0; i < count; ++i) {
    Ref<IQZColumnInfo> column = columns->ColumnInfoAt(i);
    const std::string name = column->get_Name();
    // The record already at this place is tried first; the search by name is needed only after a
    // move, an insertion or a new name.
    TQZStatInfo* record = i < Count() ? StatInfoAt(i) : nullptr;
    if (!record || record->Name() != name) record = fStatInfos->FindStatInfo(name);
    if (!record) {
      record = static_cast<TQZStatInfo*>(fStatInfos->Insert(i));
      // A new record gets the column's definition, with copyUsage false.
      record->AssignColumnInfo(column.get(), false);
      continue;
    }
    if (record->GetIndex() != i) record->SetIndex(i);
    if (record->DataType() == column->get_DataType()) {
      // Same type: the figures stay; a changed kind drops the unique values.
      record->SetDisplayName(column->get_DisplayName());
      record->SetDataKind(column->get_DataKind());
    } else {
      // With another type the whole definition is taken anew, which also discards the figures.
      record->AssignColumnInfo(column.get(), false);
    }
  }
  while (Count() > count) fStatInfos->Delete(Count() - 1);
}

void TQZStatistics::SynchronizeItems() {
  Ref<IQZDataSource> source = DataSource();
  // Without a source the records stay as they are, for example those loaded from a configuration.
  if (!source) return;
  Ref<IQZColumnInfos> columns = source->get_ColumnDefs();
  SynchronizeWith(columns.get());
}

void TQZStatistics::SourceStateChanged() {
  Ref<IQZDataSource> source = DataSource();
  // An inactive source is ignored, so closing the table does not drop the records.
  if (source && source->get_Active()) SynchronizeItems();
}

void TQZStatistics::SourceDataChanged() {
  // Nothing is computed any more; the unique values stay as a list that is not computed, so
  // that what their values carry (the factors of a column's values) follows the next build.
  for (int32_t i = 0, n = Count(); i < n; ++i) {
    TQZStatInfo* record = StatInfoAt(i);
    record->Reset(kAllStatIndicators - kStatUniqueGroup);
    record->RemoveComputed(kStatUniqueGroup);
  }
}

// The column structure may have changed; records whose name and type still match keep their
// figures.
void TQZStatistics::SourceChanged() { SynchronizeItems(); }

void TQZStatistics::ValueChanged() {
  // The owner is told only if it is a table of this kind; under any other owner the change ends
  // here.
  if (auto* table = dynamic_cast<TQZCustomDataSource*>(Owner())) table->StatisticsValuesChanged();
}

void TQZStatistics::SaveConfig(IQZConfigWriterElement* writer) {
  // A record the owner says nothing about is saved (also when an earlier save left it out).
  for (int32_t i = 0, n = Count(); i < n; ++i) {
    bool stored = false;
    const bool answered = fOwnerPolicy && fOwnerPolicy->IsStatInfoStored(i, stored);
    // The marker is 2 for stored, 1 for not stored and 0 when the policy gives no answer. It is
    // set for all records before the base call, which writes them, and replaces the marker of an
    // earlier save.
    StatInfoAt(i)->SetStoredMarker(answered ? (stored ? 2 : 1) : 0);
  }
  TQZComponent::SaveConfig(writer);
}

void TQZStatistics::LoadStatInfos(IQZConfigReaderElement* parent) {
  // A configuration without this element leaves the current records untouched.
  if (Ref<IQZConfigReaderElement> element = parent->GetReaderElements()->FindReader("StatInfos"))
    fStatInfos->LoadConfig(element.get());
}

void TQZStatistics::SaveStatInfos(IQZConfigWriterElement* parent) {
  Ref<IQZConfigWriterElement> element =
      parent->GetWriterElements()->Add("StatInfos", fStatInfos->GetConfigSchemeType().get());
  fStatInfos->SaveConfig(element.get());
}

QZ_PUBLISHED_PROPERTIES(
    TQZStatistics,
    Prop<&TQZStatistics::RowCount, &TQZStatistics::SetRowCount, pk::Int64>("RowCount")
        .Caption("Количество строк"),
    ChildElement<&TQZStatistics::LoadStatInfos, &TQZStatistics::SaveStatInfos>(
        "StatInfos", &TQZStatInfos::PublishedSchemeType, false, true)
        .Caption("Элементы статистики"))

void RegisterStatistics() {
  // Repeated calls register the classes once.
  static std::once_flag once;
  std::call_once(once,
                 [] { RegisterPublishedClasses<TQZStatInfo, TQZStatInfos, TQZStatistics>(); });
}

}  // namespace qz
