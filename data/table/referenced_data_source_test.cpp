// The referenced table over a fixed input table.
#include "data/table/referenced_data_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "data/table/column_readers.h"
#include "data/table/testing/test_tables.h"

namespace qz {
namespace {

using testing::AsSource;
using testing::ErrorOf;
using testing::MakeInputTable;
using testing::TEventRecorder;
using testing::TFixedInputTable;
using Log = std::vector<std::string>;

// The four inputs cover the branches of the state: none, one without definitions, one with
// definitions closed and one open. Opening the input changes nothing here, because what matters is
// whether it has definitions; an input that is itself not configured passes that state on
// unchanged.
TEST(ReferencedDataSource, ConfigurationFollowsTheInputAtMostDeferred) {
  enum Input { None, NoDefinitions, Closed, Open };
  struct Case {
    Input input;
    TQZConfigurableObjectState state;
    TQZDataSourceState closedState;
  };
  const Case cases[] = {
      {None, cosNotConfigured, dssInactive},
      {NoDefinitions, cosNotConfigured, dssInactive},
      {Closed, cosDeferred, dssPartlyConfigured},
      {Open, cosDeferred, dssPartlyConfigured},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.input));
    Owned<TFixedInputTable> input =
        c.input == NoDefinitions ? NewOwned<TFixedInputTable>() : MakeInputTable(2);
    if (c.input == Open) input->Open();
    Owned<TQZReferencedDataSource> ref = NewOwned<TQZReferencedDataSource>();
    if (c.input != None) ref->SetInputDataSource(AsSource(input.get()));
    EXPECT_EQ(ref->GetConfigurableState(), c.state);
    // Connecting the input does not compute the state again, so the test does it as an owner
    // would. Without this call State() would still show the value from before the connection.
    ref->UpdateConfigState(false);
    EXPECT_EQ(ref->State(), c.closedState);
  }
}

// The input is opened before the referenced table, so rows and readers both come from the input.
TEST(ReferencedDataSource, OverAnOpenInputServesItsDefinitionsReadersAndRows) {
  Owned<TFixedInputTable> input = MakeInputTable(3);
  input->Open();
  Owned<TQZReferencedDataSource> ref = NewOwned<TQZReferencedDataSource>();
  ref->SetInputDataSource(AsSource(input.get()));
  EXPECT_EQ(ref->get_InputDataSource().get(), AsSource(input.get()));
  EXPECT_EQ(ref->get_ColumnDefs().get(), input->get_ColumnDefs().get());
  ref->Open();
  EXPECT_EQ(ref->State(), dssActive);
  EXPECT_EQ(ref->get_RowCount(), 3);
  ASSERT_EQ(ref->ColumnCount(), 2);
  EXPECT_EQ(ref->ColumnDataTypes(), (std::vector<TQZDataType>{dtInteger, dtString}));
  EXPECT_EQ(ref->get_Columns()->ColumnAt(1)->get_Name(), "Name");
  // The pointers are compared, not the values: the reader handed out must be the input's own
  // object, with no converting reader in between.
  for (int32_t c = 0; c < 2; ++c) {
    Ref<IQZValuesReader> mine, theirs;
    ref->GetColumnReader(c, mine);
    input->GetColumnReader(c, theirs);
    EXPECT_EQ(mine.get(), theirs.get());
  }
  EXPECT_EQ(ref->AsString(2, 1), "row 2");
  EXPECT_EQ(ref->AsInteger(1, 0), 1);
  EXPECT_EQ(ref->get_Columns()->ColumnAt(0)->AsString(2), "2");
  // The upper bound comes from the input's row count: three rows give [0; 2].
  EXPECT_EQ(ErrorOf([&] { ref->AsInteger(3, 0); }), "Row number 3 is out of [0; 2] range");
}

// A closed input still supplies its definitions, so the table gets its two columns while its row
// count is 0.
TEST(ReferencedDataSource, OverAClosedInputOpensEmptyAndReadsThroughItsOwnColumns) {
  Owned<TFixedInputTable> input = MakeInputTable(3);
  Owned<TQZReferencedDataSource> ref = NewOwned<TQZReferencedDataSource>();
  ref->SetInputDataSource(AsSource(input.get()));
  ref->Open();
  EXPECT_EQ(ref->State(), dssActive);
  EXPECT_EQ(ref->get_RowCount(), 0);
  ASSERT_EQ(ref->ColumnCount(), 2);
  Ref<IQZValuesReader> reader;
  ref->GetColumnReader(1, reader);
  auto* converting = dynamic_cast<TQZConvertDataTypeColumnReader*>(reader.get());
  ASSERT_NE(converting, nullptr);
  EXPECT_EQ(reader->get_DataType(), dtString);
  EXPECT_EQ(converting->Column(), ref->get_Columns()->ColumnAt(1).get());
  std::string text;
  // With a row count of 0 the range is [0; -1], so even row 0 is refused. The converting reader
  // ends up in the range check of the table's own column.
  EXPECT_EQ(ErrorOf([&] { reader->GetValueAsString(0, text); }),
            "Row number 0 is out of [0; -1] range");
  // The table is closed before it is opened again, so that PrepareOpen rebuilds the columns and
  // the readers are chosen anew, this time over an open input.
  ref->Close();
  // Opened again after the input, it reads the input.
  input->Open();
  ref->Open();
  EXPECT_EQ(ref->get_RowCount(), 3);
  EXPECT_EQ(ref->AsString(0, 1), "row 0");
}

// Without an input the definitions are nil, and opening raises an error that must leave the table
// inactive.
TEST(ReferencedDataSource, WithoutAnInputItCannotOpen) {
  Owned<TQZReferencedDataSource> ref = NewOwned<TQZReferencedDataSource>();
  EXPECT_EQ(ref->get_InputDataSource().get(), nullptr);
  EXPECT_EQ(ref->get_ColumnDefs().get(), nullptr);
  EXPECT_EQ(ErrorOf([&] { ref->Open(); }), "Column definitions not initialized");
  EXPECT_FALSE(ref->get_Active());
}

// Each Take is compared with what happened since the one before, so the order of the steps
// matters. The entries read dssInactive even with a configured input, because neither connecting
// nor a change of the input computes the state.
TEST(ReferencedDataSource, TellsOfEveryInputChangeThroughOnChange) {
  Owned<TFixedInputTable> input = MakeInputTable(1);
  Owned<TFixedInputTable> other = MakeInputTable(2);
  Owned<TQZReferencedDataSource> ref = NewOwned<TQZReferencedDataSource>();
  TEventRecorder events(ref.get());
  EXPECT_TRUE(ref->SetInputDataSource(AsSource(input.get())));
  EXPECT_EQ(events.Take(), (Log{"Change dssInactive"}));
  // The acceptor recognises the same input and answers false, so there is no event.
  EXPECT_FALSE(ref->SetInputDataSource(AsSource(input.get())));
  EXPECT_EQ(events.Take(), Log{});
  input->Touch();
  EXPECT_EQ(events.Take(), (Log{"Change dssInactive"}));
  // The input's other events are its own.
  input->Open();
  input->Close();
  EXPECT_EQ(events.Take(), Log{});
  // Inside an update bracket the change is reported once at its end.
  Ref<IQZUpdateCookie> cookie;
  // The two touches fall inside the bracket and leave one notification, sent by EndUpdate.
  ref->BeginUpdate(cookie);
  input->Touch();
  input->Touch();
  EXPECT_EQ(events.Take(), Log{});
  ref->EndUpdate(cookie, true);
  EXPECT_EQ(events.Take(), (Log{"Change dssInactive"}));
  // Another input: the old one is no longer followed.
  EXPECT_TRUE(ref->SetInputDataSource(AsSource(other.get())));
  EXPECT_EQ(events.Take(), (Log{"Change dssInactive"}));
  input->Touch();
  EXPECT_EQ(events.Take(), Log{});
  other->Touch();
  EXPECT_EQ(events.Take(), (Log{"Change dssInactive"}));
  // Disconnecting counts as a change like any other: it answers true, fires once and ends the
  // subscription to the old input.
  EXPECT_TRUE(ref->SetInputDataSource(nullptr));
  EXPECT_EQ(events.Take(), (Log{"Change dssInactive"}));
  other->Touch();
  EXPECT_EQ(events.Take(), Log{});
}

TEST(ReferencedDataSource, FreeingItEndsTheSubscriptionAndTheReference) {
  Owned<TFixedInputTable> input = MakeInputTable(1);
  auto count = [&] {
    // Release returns the count that is left, so the pair reads the count without changing it.
    input->AddRef();
    return input->Release();
  };
  const int32_t alone = count();
  Owned<TQZReferencedDataSource> ref = NewOwned<TQZReferencedDataSource>();
  ref->SetInputDataSource(AsSource(input.get()));
  // Just an increase is asked for, since the connection may hold more than one reference to the
  // input.
  EXPECT_GT(count(), alone);
  // A counted reference keeps the disposed shell: its handler must not run any more.
  Ref<IQZReferencedDataSource> shell(static_cast<IQZReferencedDataSource*>(ref.get()));
  ref.reset();
  EXPECT_EQ(count(), alone);
  // If the subscription had outlived the acceptor, this touch would call into the disposed shell.
  input->Touch();
  EXPECT_EQ(shell->get_InputDataSource().get(), nullptr);
  EXPECT_EQ(shell->GetConfigurableState(), cosNotConfigured);
}

// The interface is reached by a query from IQZDataSource, as a holder of a plain data source would
// do it.
TEST(ReferencedDataSource, AnswersItsInterface) {
  Owned<TFixedInputTable> input = MakeInputTable(1);
  Owned<TQZReferencedDataSource> ref = NewOwned<TQZReferencedDataSource>();
  ref->SetInputDataSource(AsSource(input.get()));
  Ref<IQZDataSource> source(AsSource(ref.get()));
  Ref<IQZReferencedDataSource> referenced = source.As<IQZReferencedDataSource>();
  ASSERT_TRUE(referenced);
  EXPECT_EQ(referenced->get_InputDataSource().get(), AsSource(input.get()));
  EXPECT_EQ(referenced->GetConfigurableState(), cosDeferred);
}

}  // namespace
}  // namespace qz
