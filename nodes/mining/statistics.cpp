#include "nodes/mining/statistics.h"

#include "core/errors/except_utils.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZStatInfo

TQZStatInfo::TQZStatInfo() = default;

TQZStatInfo::~TQZStatInfo() {
  if (TQZStatUniqueValues* list = fUniqueValues.exchange(nullptr)) list->Release();
}

TQZStatInfos* TQZStatInfo::StatInfos() const noexcept {
  return dynamic_cast<TQZStatInfos*>(ColumnInfos());
}

TQZStatistics* TQZStatInfo::Statistics() const noexcept {
  TQZStatInfos* infos = StatInfos();
  return infos ? infos->Statistics() : nullptr;
}

int64_t TQZStatInfo::GetRowCount() const noexcept {
  if (fRowCount != -1) return fRowCount;
  TQZStatistics* statistics = Statistics();
  return statistics ? statistics->RowCount() : 0;
}

TQZStatUniqueValues* TQZStatInfo::UniqueValues() { return ExistingUniqueValues(); }

void TQZStatInfo::RefreshUniqueValues() {}

void TQZStatInfo::Reset(TQZStatIndicatorTypes indicators) { fComputed -= indicators; }

void TQZStatInfo::MergeByGroups(const TQZStatInfo& source) { (void)source; }

bool TQZStatInfo::ZeroVariance() { return true; }

Ref<IQZStatUniqueValues> TQZStatInfo::get_UniqueValues() {
  TQZStatUniqueValues* list = UniqueValues();
  return list ? Ref<IQZStatUniqueValues>(list->StatUniqueValuesIntf()) : nullptr;
}

Ref<IQZStatInfoItems> TQZStatInfo::get_Parent() {
  TQZStatInfos* infos = StatInfos();
  (void)infos;
  return nullptr;
}

QZ_PUBLISHED_NO_PROPERTIES(TQZStatInfo)

// ---------------------------------------------------------------------------------------
// TQZStatInfos

TQZStatInfos::TQZStatInfos(TQZObject* owner) : TQZColumnInfos(owner, ItemClassOf<TQZStatInfo>()) {}

TQZStatistics* TQZStatInfos::Statistics() const noexcept {
  return dynamic_cast<TQZStatistics*>(Owner());
}

Ref<IQZStatInfoItem> TQZStatInfos::StatInfoItemAt(int32_t index) {
  return Ref<IQZStatInfoItem>(static_cast<IQZStatInfoItem*>(StatInfoAt(index)));
}

Ref<IQZStatInfoItem> TQZStatInfos::FindItemByName(std::string_view name) {
  TQZStatInfo* info = FindStatInfo(name);
  return info ? Ref<IQZStatInfoItem>(static_cast<IQZStatInfoItem*>(info)) : nullptr;
}

Ref<IQZStatInfoItem> TQZStatInfos::ItemByName(std::string_view name) {
  return Ref<IQZStatInfoItem>(
      static_cast<IQZStatInfoItem*>(static_cast<TQZStatInfo*>(GetItemByName(name))));
}

QZ_PUBLISHED_NO_PROPERTIES(TQZStatInfos)

// ---------------------------------------------------------------------------------------
// TQZStatistics

TQZStatistics::TQZStatistics(TQZIntfComponent* owner)
    : TQZImplements(owner), fStatInfos(new TQZStatInfos(this)) {}

TQZStatistics::~TQZStatistics() { delete fStatInfos; }

int32_t TQZStatistics::Count() const { return fStatInfos->GetCount(); }

void TQZStatistics::SetDataSource(IQZDataSource* source) { fAcceptor.SetDataSource(source); }

void TQZStatistics::BeginUpdate() { fStatInfos->BeginUpdate(); }

void TQZStatistics::EndUpdate() { fStatInfos->EndUpdate(); }

TQZStatIndicatorTypes TQZStatistics::ComputedIndicators(bool ignoreEmpty) const {
  (void)ignoreEmpty;
  return {};
}

Ref<IQZStatInfoItem> TQZStatistics::getItem(int32_t index) {
  return fStatInfos->StatInfoItemAt(index);
}

Ref<IQZStatInfoItems> TQZStatistics::get_StatInfos() {
  return nullptr;
}

void TQZStatistics::SynchronizeItems() {}

QZ_PUBLISHED_NO_PROPERTIES(TQZStatistics)

void RegisterStatistics() {}

}  // namespace qz
