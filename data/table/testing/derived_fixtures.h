// Test fixtures of the derived-table tests: an output vendor that offers the test mapping
// extension (mapping_fixtures.h), the mapping kits the mapping tests run over, the messages of a
// verification, and a recorder of a table's change notifications.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/events/delegates.h"
#include "core/testing/error_of.h"
#include "core/threads/execution_context.h"
#include "data/extensions/extensions.h"
#include "data/table/column_defs.h"
#include "data/table/derived_data_set.h"
#include "data/table/testing/mapping_fixtures.h"

namespace qz::testing {

// The output vendor of the test tables: offers the mapping extension.
class TTestOutputVendor : public TQZImplements<TQZInterfacedObject, IQZOutputColumnDefsVendor> {
  QZ_CLASS(TTestOutputVendor, TQZInterfacedObject)

 public:
  Ref<IQZExtensionVendors> get_ExtensionVendors() override {
    std::vector<Ref<IQZExtensionVendor>> vendors{MakeTestMappingVendor()};
    return Make<TQZInterfacedExtensionVendors>(vendors);
  }
  TQZUsageTypes get_ValidUsageTypes() override { return {}; }
  void GetColumnConstraints(TQZUsageType, TQZDataTypes& types, TQZDataKinds& kinds) override {
    types = {};
    kinds = {};
  }
  void Verify(IQZColumnDefs*) override {}
  bool get_DefaultUsageTypeConfigurable() override { return false; }
};

// Gives defs the test output vendor.
inline void UseTestOutputVendor(TQZColumnDefs* defs) {
  Ref<TTestOutputVendor> vendor = Make<TTestOutputVendor>();
  defs->SetVendor(static_cast<IQZOutputColumnDefsVendor*>(vendor.get()));
}

// ---------------------------------------------------------------------------------------
// Mapping kits: how the mapping tests of tables give output column definitions their vendor
// and record the source name a definition's mapping names. The data tests run them with the
// test output vendor and mapping; the node model runs the same tests again with its own output
// vendor and mapping. ColumnMappingKits, defined once per test program, names the kits.

struct TColumnMappingKit {
  std::string Name;  // letters and digits: it names the test instances
  std::function<void(TQZColumnDefs*)> UseOutputVendor;
  std::function<void(IQZColumnDef*, const std::string&)> RecordSourceName;
  // Whether a mapping unlinked (SetSource with nil) keeps the name of its source.
  bool KeepsNameWhenUnlinked = true;
};

std::vector<const TColumnMappingKit*> ColumnMappingKits();

// The kit of the test output vendor and mapping.
inline const TColumnMappingKit& TestColumnMappingKit() {
  static const TColumnMappingKit kit{
      "TestMapping", [](TQZColumnDefs* defs) { UseTestOutputVendor(defs); },
      [](IQZColumnDef* def, const std::string& name) { MappingOf(def)->SourceName = name; }, true};
  return kit;
}

inline const TColumnMappingKit*& CurrentColumnMappingKitSlot() {
  static const TColumnMappingKit* kit = nullptr;
  return kit;
}
// The kit of the running test; the test kit unless another was chosen.
inline const TColumnMappingKit& CurrentColumnMappingKit() {
  const TColumnMappingKit* kit = CurrentColumnMappingKitSlot();
  return kit ? *kit : TestColumnMappingKit();
}
// Chooses the kit of the running test (nil: the test kit again).
inline void UseColumnMappingKit(const TColumnMappingKit* kit) {
  CurrentColumnMappingKitSlot() = kit;
}
// Chooses a kit for as long as it lives: the first member of a test fixture, so that the
// fixture's tables are made over it.
class TColumnMappingKitChoice {
 public:
  explicit TColumnMappingKitChoice(const TColumnMappingKit* kit) { UseColumnMappingKit(kit); }
  ~TColumnMappingKitChoice() { UseColumnMappingKit(nullptr); }
  TColumnMappingKitChoice(const TColumnMappingKitChoice&) = delete;
  TColumnMappingKitChoice& operator=(const TColumnMappingKitChoice&) = delete;
};
// The output vendor of the running test's kit.
inline void UseMappingOutputVendor(TQZColumnDefs* defs) {
  CurrentColumnMappingKit().UseOutputVendor(defs);
}
// The names of the test instances of a suite over the kits.
inline std::string ColumnMappingKitName(
    const ::testing::TestParamInfo<const TColumnMappingKit*>& info) {
  return info.param->Name;
}

// Adds a definition named name of type, recording sourceName as its mapping's source name
// (through the running test's kit).
inline TQZColumnDef* AddMappedDef(TQZColumnDefs* defs, const std::string& name, TQZDataType type,
                                  const std::string& sourceName = {}) {
  auto* def = static_cast<TQZColumnDef*>(defs->Add());
  def->set_Name(name);
  def->set_DataType(type);
  if (!sourceName.empty()) CurrentColumnMappingKit().RecordSourceName(def, sourceName);
  return def;
}

// "name->source" for each definition ("name" alone when unlinked).
inline std::vector<std::string> DescribeMappings(TQZColumnDefs* defs) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < defs->GetCount(); ++i) {
    TQZColumnDef* def = defs->ColumnDefAtIndex(i);
    Ref<IQZColumnInfo> source = MappedSourceOf(def);
    out.push_back(def->Name() + (source ? "->" + source->get_Name() : std::string()));
  }
  return out;
}

// The messages of the problems that table->Verify(nullptr, nullptr, false) raises (each item
// of an aggregate); none when it passes.
template <class Table>
std::vector<std::string> VerifyMessages(Table* table) {
  return ErrorItemsOf([&] { table->Verify(nullptr, nullptr, false); });
}

// Counts the OnChange notifications of a table.
class TChangeCounter {
 public:
  explicit TChangeCounter(IQZDataSource* table) {
    AdviseMethod(table->get_OnChange().get(), MakeNotifyMethod<&TChangeCounter::Note>(this),
                 fCookie);
  }
  ~TChangeCounter() { UnadviseCookie(fCookie, true); }
  int Count = 0;

 private:
  void Note() { ++Count; }
  Ref<IQZDelegateConnectionCookie> fCookie;
};

}  // namespace qz::testing
