// The data types and kinds the row nodes' column settings accept for each usage type: a column
// of the type and kind is given the usage through the settings of the node kind's shared vendor;
// it is taken or refused with the usage-type message, and a list that took it verifies.
#include <gtest/gtest.h>

#include <string>

#include "core/testing/error_of.h"
#include "core/values/enum_registry.h"
#include "model/model_module.h"
#include "model/ports/tune_column_defs.h"
#include "model/testing/column_fixtures.h"
#include "nodes/transform/conversion/data_to_tree.h"
#include "nodes/transform/conversion/data_to_variables.h"
#include "nodes/transform/group/group_data_engine.h"
#include "nodes/transform/lag/lag_engine.h"
#include "nodes/transform/partition/partition_engine.h"
#include "nodes/transform/rowfilter/filter_data_engine.h"
#include "nodes/transform/sampling/sampling_engine.h"
#include "nodes/transform/sort/sorting_engine.h"
#include "nodes/transform/transform_module.h"

namespace qz {
namespace {

using testing::ErrorOf;

struct ColumnSettingsTypes : ::testing::Test {
  void SetUp() override {
    RegisterModelModule();
    RegisterNodesTransformModule();
  }
  static std::string Refused(TQZUsageType usage) {
    return "Usage type \"" + GetEnumValueCaption(usage) +
           "\" is not valid for the configurable column \"C\"";
  }
};

TEST_F(ColumnSettingsTypes, UsagesOfEveryNodeKind) {
  using TVendorOf = Ref<IQZTuneColumnDefsVendor> (*)();
  const struct {
    const char* node;
    TVendorOf vendor;
    TQZDataType type;
    TQZDataKind kind;
    TQZUsageType usage;
    bool taken;
  } cases[] = {
      // Every data type and kind: the sampling and partition nodes (their strata, the biased
      // column), the sort, filter, group, table-to-tree and table-to-variables nodes.
      {"sampling", SamplingColumnDefsVendor, dtVariant, dkDiscrete, utActive, true},
      {"sampling", SamplingColumnDefsVendor, dtVariant, dkUndefined, utActive, true},
      {"sampling", SamplingColumnDefsVendor, dtNone, dkUndefined, utActive, true},
      {"sampling", SamplingColumnDefsVendor, dtString, dkDiscrete, utActive, true},
      {"sampling", SamplingColumnDefsVendor, dtVariant, dkDiscrete, utGroup, false},
      {"partition", PartitionColumnDefsVendor, dtVariant, dkDiscrete, utActive, true},
      {"partition", PartitionColumnDefsVendor, dtFloat, dkUndefined, utActive, true},
      {"sort", SortingColumnDefsVendor, dtVariant, dkUndefined, utActive, true},
      {"sort", SortingColumnDefsVendor, dtNone, dkUndefined, utActive, true},
      {"sort", SortingColumnDefsVendor, dtInteger, dkContinuous, utKey, false},
      {"filter", FilterDataColumnDefsVendor, dtVariant, dkDiscrete, utActive, true},
      {"group", GroupDataColumnDefsVendor, dtVariant, dkDiscrete, utGroup, true},
      {"group", GroupDataColumnDefsVendor, dtVariant, dkUndefined, utValue, true},
      {"group", GroupDataColumnDefsVendor, dtNone, dkUndefined, utValue, true},
      {"group", GroupDataColumnDefsVendor, dtVariant, dkDiscrete, utActive, false},
      {"table to tree", GetDataToTreeColumnDefsVendor, dtVariant, dkDiscrete, utActive, true},
      {"table to variables", GetDataToVariablesColumnDefsVendor, dtVariant, dkUndefined, utActive,
       true},
      // The lag node keeps the plain constraints: a used column is of a common type and a
      // defined kind.
      {"lag", SlidingWindowColumnDefsVendor, dtInteger, dkContinuous, utActive, true},
      {"lag", SlidingWindowColumnDefsVendor, dtString, dkDiscrete, utActive, true},
      {"lag", SlidingWindowColumnDefsVendor, dtVariant, dkDiscrete, utActive, false},
      {"lag", SlidingWindowColumnDefsVendor, dtNone, dkUndefined, utActive, false},
      {"lag", SlidingWindowColumnDefsVendor, dtFloat, dkUndefined, utActive, false},
      {"lag", SlidingWindowColumnDefsVendor, dtVariant, dkUndefined, utUnspecified, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.node << " " << int{c.type} << " " << int{c.kind} << " " << int{c.usage});
    Ref<IQZTuneColumnDefsVendor> vendor = c.vendor();
    Owned<TQZTuneColumnDefs> defs = NewOwned<TQZTuneColumnDefs>();
    defs->SetVendor(vendor.get());
    Ref<IQZTuneColumnDef> def = defs->AddTuneColumnDef();
    def->set_Name("C");
    def->set_DataType(c.type);
    def->set_DataKind(c.kind);
    ASSERT_EQ(def->get_DataKind(), c.kind);
    EXPECT_EQ(ErrorOf([&] { def->set_UsageType(c.usage); }),
              c.taken ? testing::kNoError : Refused(c.usage));
    if (!c.taken) continue;
    EXPECT_EQ(def->get_UsageType(), c.usage);
    EXPECT_EQ(ErrorOf([&] { vendor->VerifyTuneColumnDefs(testing::TuneIntf(defs.get())); }),
              testing::kNoError);
  }
}

}  // namespace
}  // namespace qz
