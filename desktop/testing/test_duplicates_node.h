// The test duplicates node of the program's test build ("Test Duplicates"): no inputs but the
// service port "ControlVariables", one output "Table" showing kTestDuplicatesRows test rows
// (test_rows_table.h, seed 0), whose groups its engine reports to the duplicates view as a
// duplicates-detection node's would: of every four rows the first two are duplicate group
// r / 4 + 1, the last two contradiction group r / 4 + 1 (compared on "Text", then "Float"),
// and a row r with r % 8 == 1 is also alone in contradiction group 100 + r. Its "Flag" column
// stands for the duplicate column of a detection node's output (a status column, which the view
// starts hidden); the output has no other service column. It stands in for the
// duplicates-detection node in the end-to-end runs. Never part of the product.
#pragma once

#include <cstdint>
#include <string_view>

#include "desktop/testing/test_rows_table.h"
#include "model/engines/control_variables_engine.h"
#include "model/engines/engine_ports.h"
#include "views/views_intf.h"

namespace qz {

struct IQZTestDuplicatesEngineVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZTestDuplicatesEngineVendor, IQZModelComponentEngineVendor,
               "{0E7B3C52-91A4-4D6F-8B20-5C9E1F7A3D64}", "QZ_TestDuplicates")
};
struct IQZTestDuplicatesComponentVendor : IQZModelBaseComponentVendor {
  QZ_INTERFACE(IQZTestDuplicatesComponentVendor, IQZModelBaseComponentVendor,
               "{6B2F8D14-3C75-4E09-A1B6-92D40E8C5F37}", "QZ_TestDuplicates")
};

}  // namespace qz

namespace qz::desktop::testing {

inline constexpr std::string_view kTestDuplicatesCaption = "Test Duplicates";
inline constexpr int64_t kTestDuplicatesRows = 20;

// The groups of row r as the node reports them.
int64_t TestDuplicateGroup(int64_t r);
int64_t TestContradictionGroup(int64_t r);

class TTestDuplicatesEngine
    : public TQZImplements<TQZControlVariablesModelComponentEngine, IQZDuplicatesViewProvider> {
  QZ_CLASS(TTestDuplicatesEngine, TQZControlVariablesModelComponentEngine)

 public:
  QZ_CONTROL_VARIABLES_MODE(2)
  explicit TTestDuplicatesEngine(IQZModelComponentEngineVendor* vendor = nullptr);
  void SyncPorts() override;

  // ---- IQZDuplicatesViewProvider ----
  Ref<IQZDataSource> GetOutputDataSource() override;
  std::string GetDuplicateColumnName() override { return "Flag"; }
  std::string GetDuplicateIndexColumnName() override { return {}; }
  std::string GetContradictionColumnName() override { return {}; }
  std::string GetContradictionIndexColumnName() override { return {}; }
  std::vector<std::string> GetInputColumnNames() override { return {"Row", "Integer"}; }
  std::vector<std::string> GetOutputColumnNames() override { return {"Text", "Float"}; }
  // A row past the end: the range error naming "ContradictionGroupIndex" (respectively
  // "DuplicateGroupIndex").
  int64_t GetContradictionGroupIndex(int64_t Row) override;
  int64_t GetDuplicateGroupIndex(int64_t Row) override;

 protected:
  void Execute() override;
  void ReleaseResults() override;
  void DoDispose() override;

 private:
  void SetOutput(TTestRowsTable* table);

  TQZModelEngineOutputPort* fOutput;  // contained
  Owned<TTestRowsTable> fTable;
};

class TTestDuplicatesEngineVendor
    : public TQZControlVariablesEngineVendorOf<IQZTestDuplicatesEngineVendor,
                                               TTestDuplicatesEngine> {
  QZ_CLASS(TTestDuplicatesEngineVendor, TQZControlVariablesModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZControlVariablesModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZTestDuplicatesComponentVendor>();
  }
  std::string GetCaption() override { return std::string(kTestDuplicatesCaption); }
  std::string GetDescription() override { return "Rows with duplicate groups for tests"; }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;

 protected:
  void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                        IQZModelOutputSocketDefItemsBuilder* outputs,
                        IQZModelElementCouplerDefItemsBuilder* couplers,
                        IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder*, IQZModelOutputSocketDefItemsBuilder*,
                       IQZModelComponentSocketCouplerDefItemsBuilder*) override {}
};

void RegisterTestDuplicatesNode();
void FinalizeTestDuplicatesNode() noexcept;

}  // namespace qz::desktop::testing
