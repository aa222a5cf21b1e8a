// The conditions edited as the web client's conditions step edits them: through the generated
// proxies and invokers of IQZFilterColumnCollection and IQZFilterColumnItem.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/testing/error_of.h"
#include "data/table/testing/test_tables.h"
#include "nodes/transform/filter/filter_columns.h"
#include "nodes/transform/filter_intf_ids.h"
#include "remote/remote_module.h"
#include "remote/testing/loop_session.h"

namespace qz {

// Declared in qz and not in the unnamed namespace below, because there it would name a different
// function, local to this source.
void RegisterGeneratedRemoteProxies();

namespace {

using testing::ClassAndErrorOf;

// Each test edits through the proxies and reads fFilter directly, so a call that returns cleanly
// but never reaches the real collection still fails.
class FilterRemote : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterRemoteModule();
    RegisterGeneratedRemoteProxies();
  }
  void SetUp() override {
    fTable = NewOwned<testing::TFixedInputTable>();
    fTable->AddDef(dtInteger, "Age");
    fTable->AddDef(dtString, "City");
    fTable->UpdateConfigState(false);
    fFilter = NewOwned<TQZFilterColumnCollection>();
    // These two columns are what get_ColumnInfos later counts as 2, and their names and types are
    // the ones the conditions use.
    fFilter->SetColumnInfos(fTable->GetColumnDefs().get());
    fFilter->SetRowNumberSupport(true);
    Loop = std::make_unique<testing::TLoopSession>();
  }
  void TearDown() override { Loop.reset(); }

  Owned<testing::TFixedInputTable> fTable;
  Owned<TQZFilterColumnCollection> fFilter;
  std::unique_ptr<testing::TLoopSession> Loop;  // goes before the objects it exported
};

TEST_F(FilterRemote, TheConditionsAreEditedThroughTheProxies) {
  Ref<IQZFilterColumnCollection> remote =
      Loop->Connect(static_cast<IQZFilterColumnCollection*>(fFilter.get()),
                    IQZFilterColumnCollection_InterfaceID);
  EXPECT_TRUE(remote->get_RowNumberSupport());
  EXPECT_FALSE(remote->get_DatePeriodFromDataSupport());
  EXPECT_EQ(remote->get_ConcatenationTypes(), (TQZConcatenationTypes{ctAnd, ctOr}));
  EXPECT_EQ(remote->get_ColumnInfos()->get_Count(), 2);

  Ref<IQZFilterColumnItem> item = remote->AddDefault();
  EXPECT_EQ(item->get_RelationType(), frtIsNull);
  EXPECT_TRUE(item->get_CompareValue().IsNull());
  item->set_Name("Age");
  item->set_DataType(dtInteger);
  item->set_RelationType(frtIn);
  // The order of the list matters: index 1 is read back through a freshly looked-up item below and
  // has to be 90.
  item->set_CompareValueList({Variant(int64_t{5}), Variant(int64_t{90})});
  ASSERT_EQ(fFilter->Count(), 1);
  EXPECT_EQ(fFilter->Condition(0)->Name(), "Age");
  EXPECT_EQ(fFilter->Condition(0)->get_CompareValueList().size(), 2u);
  EXPECT_EQ(remote->FindFilterColumnItem("Age")->get_CompareValueList()[1], Variant(int64_t{90}));
  remote->Verify();

  // The check's errors and the setters' refusals come back as the server raised them.
  Ref<IQZFilterColumnItem> city = remote->AddFilterColumnItem();
  city->set_Name("City");
  city->set_DataType(dtString);
  city->set_RelationType(frtLess);
  // The setter accepts an integer for a string column; the mismatch is reported only when Verify
  // runs.
  city->set_CompareValue(Variant(int64_t{3}));
  city->set_ConcatenationType(ctOr);
  EXPECT_EQ(ClassAndErrorOf([&] { city->Verify(); }),
            "EQZPropertyException: The entered value does not match the filtered column type");
  // Unlike the value above, this is refused by the setter itself, in line with
  // get_DatePeriodFromDataSupport being false.
  EXPECT_EQ(ClassAndErrorOf([&] { city->set_CompareValuePeriodDateSourceType(dstData); }),
            "EQZPropertyException: Use date from data set is not supported to define time span");
  // Choosing the row number replaces the string type set before with dtInteger and the name shown
  // with "Row number".
  city->set_RowNumberer(rnRowNumber);
  EXPECT_EQ(city->get_DataType(), dtInteger);
  EXPECT_EQ(remote->FilterColumnItemAt(1)->get_DisplayName(), "Row number");
  EXPECT_EQ(ClassAndErrorOf([&] { remote->FilterColumnItemByName("Nowhere"); }),
            "EQZException: Item with \"Nowhere\" name not found");

  // Collection-wide settings cross the proxy too; the city condition at index 1 must still hold
  // the ctOr given to it earlier.
  remote->set_Filtered(true);
  remote->set_UseGlobalCaseSensitive(true);
  EXPECT_TRUE(fFilter->get_Filtered());
  EXPECT_TRUE(fFilter->Condition(1)->get_ConcatenationType() == ctOr);
  // This removes the Age condition, so the count falls from 2 to 1 and the city condition remains.
  remote->Delete(0);
  EXPECT_EQ(fFilter->Count(), 1);
  remote->Clear();
  EXPECT_EQ(fFilter->Count(), 0);
  // Without conditions the check only warns.
  remote->Verify();
}

}  // namespace
}  // namespace qz
