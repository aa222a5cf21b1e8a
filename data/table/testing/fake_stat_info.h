// Test-only statistics: an entry of one column (its index, name and data type, the indicators
// it says were computed and its least and greatest value; every other figure is 0), and
// statistics of such entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/object.h"
#include "core/errors/exceptions.h"
#include "core/values/variant.h"
#include "data/data_intf.h"

namespace qz::testing {

// Answers statistics queries from figures a test sets by hand and computes nothing. A test fills
// the list with Add, or puts items into Entries itself, and the lookups by position and by name
// both read that one vector. The collection is the statistics and its own list of entries at once,
// so get_StatInfos hands out the same object. The items keep their figures in public fields, and
// the getters return what these hold at the time of the call.
class TFakeStatInfoItem : public TImplements<TCustomInterfacedObject, IQZStatInfoItem> {
  QZ_CLASS(TFakeStatInfoItem, TCustomInterfacedObject)

 public:
  TFakeStatInfoItem(int32_t index, std::string name, TQZDataType type)
      : fIndex(index), fName(std::move(name)), fType(type) {}

  double get_Min() override { return Min; }
  // Stays an empty Variant whatever Min holds; only the double form carries the figure.
  // get_MaxValue does the same.
  Variant get_MinValue() override { return {}; }
  double get_Max() override { return Max; }
  Variant get_MaxValue() override { return {}; }
  double get_Avg() override { return 0; }
  double get_Sum() override { return 0; }
  double get_SumSq() override { return 0; }
  double get_StDev() override { return 0; }
  double get_SKO() override { return 0; }
  int64_t get_NullCount() override { return 0; }
  int64_t get_RowCount() override { return 0; }
  double get_DifMin() override { return 0; }
  double get_DifMax() override { return 0; }
  double get_DifAvg() override { return 0; }
  double get_DifSum() override { return 0; }
  double get_DifSumSq() override { return 0; }
  double get_DifStDev() override { return 0; }
  double get_DifSKO() override { return 0; }
  int64_t get_DifCount() override { return 0; }
  Ref<IQZStatUniqueValues> get_UniqueValues() override { return UniqueValues; }
  TQZStatIndicatorTypes get_Computed() override { return Computed; }
  TQZDataType get_DataType() override { return fType; }
  TQZDataKind get_DataKind() override { return dkUndefined; }
  bool get_ZeroVariance() override { return false; }
  int32_t get_Index() override { return fIndex; }
  std::string get_Name() override { return fName; }
  std::string get_DisplayName() override { return fName; }
  int32_t get_ID() override { return fIndex; }
  Ref<IQZStatInfoItems> get_Parent() override { return nullptr; }

  TQZStatIndicatorTypes Computed;
  double Min = 0;
  double Max = 0;
  Ref<IQZStatUniqueValues> UniqueValues;

 private:
  int32_t fIndex;
  std::string fName;
  TQZDataType fType;
};

// Statistics of named columns, each entry with its computed indicators, least and greatest value;
// Infos false: statistics without entries.
class TFakeColumnStatistics
    : public TImplements<TCustomInterfacedObject, IQZStatistics, IQZStatInfoItems> {
  QZ_CLASS(TFakeColumnStatistics, TCustomInterfacedObject)

 public:
  std::vector<Ref<IQZStatInfoItem>> Entries;
  bool Infos = true;

  void Add(std::string name, TQZStatIndicatorTypes computed, double min, double max) {
    // Each entry added here reports index 0, and so ID 0, whatever its place in Entries. Its type
    // is dtDateTime, so a test that needs another index or type builds the item and pushes it into
    // Entries.
    Ref<TFakeStatInfoItem> e = Make<TFakeStatInfoItem>(0, std::move(name), dtDateTime);
    e->Computed = computed;
    e->Min = min;
    e->Max = max;
    Entries.push_back(Ref<IQZStatInfoItem>(e.get()));
  }
  int32_t get_Count() override { return static_cast<int32_t>(Entries.size()); }
  Ref<IQZStatInfoItem> getItem(int32_t index) override {
    // A negative index becomes a huge size_t, so at throws std::out_of_range for it as for one
    // past the end.
    return Entries.at(static_cast<size_t>(index));
  }
  Ref<IQZStatInfoItem> StatInfoItemAt(int32_t index) override { return getItem(index); }
  Ref<IQZStatInfoItems> get_StatInfos() override {
    return Infos ? Ref<IQZStatInfoItems>(static_cast<IQZStatInfoItems*>(this)) : nullptr;
  }
  int64_t get_RowCount() override { return 0; }
  TQZStatIndicatorTypes Computed(bool ignoreEmpty) override {
    (void)ignoreEmpty;
    // Does not look at the entries: an entry's own Computed may name fewer indicators than this.
    return kAllStatIndicators;
  }
  Ref<IQZStatInfoItem> FindItemByName(std::string_view name) override {
    // The match is exact, case included, and the first of several entries with one name wins.
    for (const Ref<IQZStatInfoItem>& e : Entries)
      if (e->get_Name() == name) return e;
    return nullptr;
  }
  Ref<IQZStatInfoItem> ItemByName(std::string_view name) override {
    Ref<IQZStatInfoItem> e = FindItemByName(name);
    // Unlike FindItemByName, which answers nil, an unknown name raises here.
    if (!e) throw Exception("no statistics of " + std::string(name));
    return e;
  }
};

}  // namespace qz::testing
