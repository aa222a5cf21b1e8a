// Test fixtures of the tuned data source and its column definitions: a tuned column vendor that
// records what it prepares and may keep columns or adjust usage types, a node kind's tune
// extension that adjusts usage types and records its preparations, an input table with named
// columns, and a data-events sink of a node.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "data/table/testing/test_tables.h"
#include "model/ports/tune_data_source.h"
#include "model/vendors/column_vendors.h"

namespace qz::testing {

using TNames = std::vector<std::string>;

// The context usage types of a list of them.
constexpr TQZContextUsageTypes Contexts(std::initializer_list<TQZContextUsageType> values) {
  uint64_t bits = 0;
  for (TQZContextUsageType v : values) bits |= uint64_t{1} << v;
  return TQZContextUsageTypes::FromBits(bits);
}

// A node kind's tune extension: it may replace the usage type read from its column and counts
// the preparations of its column.
class TTestTuneExtension : public TQZTuneColumnDefExtension {
  QZ_CLASS(TTestTuneExtension, TQZTuneColumnDefExtension)

 public:
  void OwnerChanged() override { ++Prepared; }
  void AdjustUsageType(TQZUsageType& usage) override {
    if (usage == ReplacedUsage) usage = ReplacingUsage;
  }
  int Prepared = 0;
  TQZUsageType ReplacedUsage = utUseless;
  TQZUsageType ReplacingUsage = utUseless;
};

struct IQZTestTuneExtensionVendor : IQZTuneColumnDefExtensionVendor {
  QZ_INTERFACE(IQZTestTuneExtensionVendor, IQZTuneColumnDefExtensionVendor,
               "{0D1F6B83-5A2C-4E79-8B41-C93E7A60D2F5}", "QZ_Test")
};
using TTestTuneExtensionVendor =
    TQZFactoryExtensionVendorOf<IQZTestTuneExtensionVendor, IQZTuneColumnDefExtensionFactory,
                                IQZTuneColumnDefExtension, TTestTuneExtension>;

// A tuned vendor that records the columns it prepares ("column A", "list"), keeps the columns
// named in Kept, moves usage types read from columns through Adjust, and may give the node
// kind's tune extension.
class TRecordingColumnsVendor : public TQZCommonTuneColumnDefsVendor {
  QZ_CLASS(TRecordingColumnsVendor, TQZCommonTuneColumnDefsVendor)

 public:
  using TQZCommonTuneColumnDefsVendor::TQZCommonTuneColumnDefsVendor;

  TNames Prepared;
  TNames Kept;
  TQZUsageType AdjustFrom = utUseless;
  TQZUsageType AdjustTo = utUseless;
  bool WithTuneExtension = false;
  bool FailPrepare = false;  // PrepareColumnDefaults raises "Defaults refused"

  void PrepareColumnDefaults(IQZTuneColumnDef* def) override {
    if (FailPrepare) throw std::runtime_error("Defaults refused");
    Prepared.push_back("column " + def->get_Name());
  }
  void PrepareColumnsDefaults(IQZTuneColumnDefs* defs) override {
    Prepared.push_back("list of " + std::to_string(defs->get_Count()));
  }
  bool GetColumnDefRequired(IQZTuneColumnDef* def) override {
    for (const std::string& name : Kept)
      if (def->get_Name() == name) return true;
    return TQZCommonTuneColumnDefsVendor::GetColumnDefRequired(def);
  }
  void AdjustUsageType(IQZTuneColumnDef* /*def*/, TQZUsageType& usage) override {
    if (usage == AdjustFrom) usage = AdjustTo;
  }
  Ref<IQZTuneColumnDefExtensionVendor> get_ExtensionVendor() override {
    if (!WithTuneExtension) return TQZCommonTuneColumnDefsVendor::get_ExtensionVendor();
    return Ref<IQZTuneColumnDefExtensionVendor>(
        static_cast<IQZTestTuneExtensionVendor*>(Make<TTestTuneExtensionVendor>().get()));
  }
};

inline Ref<TRecordingColumnsVendor> MakeRecordingVendor(TQZContextUsageTypes contexts,
                                                        bool configurable,
                                                        bool withTuneExtension = false) {
  Ref<TRecordingColumnsVendor> v = Make<TRecordingColumnsVendor>(contexts, configurable);
  v->WithTuneExtension = withTuneExtension;
  return v;
}

// The vendor as the interface a list takes.
inline IQZTuneColumnDefsVendor* VendorIntf(TQZCommonTuneColumnDefsVendor* v) {
  return static_cast<IQZCommonTuneColumnDefsVendor*>(v);
}

// An input table of named columns of the given types, with rows of Variants.
struct TInputColumn {
  const char* Name;
  TQZDataType Type;
};
inline Owned<TFixedInputTable> MakeInput(std::initializer_list<TInputColumn> columns,
                                         TTestRows rows = {}) {
  Owned<TFixedInputTable> t = NewOwned<TFixedInputTable>();
  for (const TInputColumn& c : columns) t->AddDef(c.Type, c.Name);
  t->Rows = std::move(rows);
  t->UpdateConfigState(false);
  return t;
}

// The column of an input by name.
inline Ref<IQZColumnInfo> InputColumn(TQZDataSource* input, const std::string& name) {
  return input->GetColumnDefs()->FindColumnInfo(name);
}

// A node's data events: readers of a constant per column (Value, of the asked type), the row
// count proposal replaced by RowCount (when not negative); it records the calls.
class TTestDataEvents : public TQZImplements<TQZInterfacedObject, IQZDerivedDataSourceDataEvents> {
  QZ_CLASS(TTestDataEvents, TQZInterfacedObject)

 public:
  TNames Calls;
  int64_t RowCount = -1;
  Variant Value = Variant(int64_t{42});
  bool GiveReaders = true;

  void GetColumnReader(Ref<IQZValuesReader>& reader, int32_t column,
                       TQZDataType dataType) override {
    Calls.push_back("reader " + std::to_string(column));
    if (!GiveReaders) return;
    fRows.assign(static_cast<size_t>(RowCount > 0 ? RowCount : 1), std::vector<Variant>{Value});
    reader = Ref<IQZValuesReader>(Make<TTestReader>(&fRows, &fCurrent, 0, dataType).get());
  }
  void FinalizeColumnReader(int32_t column, IQZValuesReader* /*reader*/) override {
    Calls.push_back("finalize " + std::to_string(column));
  }
  void AdjustRowCount(int64_t& rowCount) override {
    Calls.push_back("count " + std::to_string(rowCount));
    if (RowCount >= 0) rowCount = RowCount;
  }
  void GetActivationRequiredRowCount(int64_t& /*rowCount*/) override {}
  std::vector<std::string> Take() { return std::exchange(Calls, {}); }

 private:
  TTestRows fRows;
  std::vector<Variant> fCurrent;
};

}  // namespace qz::testing
