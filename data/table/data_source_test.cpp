// The data source base: states, events, brackets, reads and row counts, shown on a read-only
// table of Variant rows (TFixedTable) and, where writing matters, on the writable test table.
#include "data/table/data_source.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/copying_locale.h"
#include "core/testing/error_of.h"
#include "data/table/testing/test_tables.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TEventRecorder;
using Log = std::vector<std::string>;

// A read-only table over fixed rows, with knobs for the opening and the row count.
class TFixedTable : public testing::TFixedInputTable {
  QZ_CLASS(TFixedTable, testing::TFixedInputTable)

 public:
  using TFixedInputTable::TFixedInputTable;

  // Makes InternalOpen throw after dssOpening has been reported; it is read at each open, so
  // clearing it lets the same table open normally.
  bool FailOpenWork = false;
  // The base then gets -2 from GetRowCount at the open and has to run CountRows at the first call
  // that needs the number.
  bool UnknownRowCount = false;
  int AbortCalls = 0;
  // Also steers GetKnownRowCountInternal: above zero means that a pass has begun and the size may
  // be told even with UnknownRowCount set.
  int CountPasses = 0;
  std::chrono::milliseconds CountPause{0};  // a slow counting pass

  // Sets just the number of pending rows; their cells come from PendingRow, so a test that reads
  // such a row fills that as well.
  void SetPendingRows(int32_t n) { fPendingRows = n; }
  // Ends one nesting level without a cookie, which lets a test bring a cookie and the table's own
  // level out of step.
  void EndNestingDirectly() { EndUpdateNesting(); }

 protected:
  void InternalOpen(IUnknown*) override {
    if (FailOpenWork) throw std::runtime_error("open work failed");
  }
  // -2 stands for a count not known yet; GetKnownRowCount hands the same value to the caller until
  // a pass has run.
  void GetRowCount(int64_t& n) override {
    n = UnknownRowCount ? -2 : static_cast<int64_t>(Rows.size());
  }
  void CountRows(int64_t& n) override {
    // Counted before the pause, so a second thread entering while the first one sleeps would show
    // up as a second pass.
    ++CountPasses;
    if (CountPause.count() > 0) std::this_thread::sleep_for(CountPause);
    n = static_cast<int64_t>(Rows.size());
  }
  void GetKnownRowCountInternal(int64_t& n) override {
    // While the count is unknown, n is left as the caller passed it, so the caller's own preset
    // remains the answer.
    if (!UnknownRowCount || CountPasses > 0) n = static_cast<int64_t>(Rows.size());
  }
  void AbortOpen() override { ++AbortCalls; }
};

// Two columns (Integer "Id", String "Name") and three rows, the last one all null.
Owned<TFixedTable> MakeTable() {
  Owned<TFixedTable> t = NewOwned<TFixedTable>();
  t->AddDef(dtInteger, "Id");
  t->AddDef(dtString, "Name");
  // Row 1 holds the 42 that the conversion and row check tests read; row 2 is null in both
  // columns, so null reads can be tried on each type.
  t->Rows = {{Variant(int64_t{1}), Variant("one")},
             {Variant(int64_t{42}), Variant("forty-two")},
             {Variant::Null(), Variant::Null()}};
  // Brings the closed table to dssConfigured, the state that the event logs of most tests name
  // before an open and after a close.
  t->UpdateConfigState(false);
  return t;
}

TEST(DataSourceStates, ClosedStateFollowsTheDefinitions) {
  Owned<TFixedTable> t = NewOwned<TFixedTable>();
  EXPECT_EQ(t->State(), dssInactive);
  EXPECT_EQ(t->GetConfigurableState(), cosNotConfigured);
  EXPECT_EQ(GetDataSourceConfigurableState(t.get()), cosNotConfigured);
  t->AddDef(dtFloat);
  // Attached after AddDef, so the log holds just what UpdateConfigState(true) fires.
  TEventRecorder events(t.get());
  t->UpdateConfigState(true);
  EXPECT_EQ(t->State(), dssConfigured);
  EXPECT_EQ(events.Take(), (Log{"StateChange dssConfigured"}));
  EXPECT_EQ(GetDataSourceConfigurableState(t.get()), cosConfigured);
  t->Open();
  // Being configurable is independent of being open: the answer stays cosConfigured in dssActive,
  // where get_Active turns true as well.
  EXPECT_EQ(GetDataSourceConfigurableState(t.get()), cosConfigured);
  EXPECT_TRUE(t->get_Active());
}

// RefreshClosedState computes the state of a closed table silently and leaves an open or
// configuring table as it is.
TEST(DataSourceStates, RefreshingTheClosedStateLeavesOpenTablesAlone) {
  Owned<TFixedTable> t = NewOwned<TFixedTable>();
  t->AddDef(dtFloat);
  TEventRecorder events(t.get());
  EXPECT_TRUE(t->RefreshClosedState());
  EXPECT_EQ(t->State(), dssConfigured);
  t->Open();
  // The false result tells the caller that the state was not recomputed, here because the table is
  // open.
  EXPECT_FALSE(t->RefreshClosedState());
  EXPECT_EQ(t->State(), dssActive);
  t->Close();
  t->BeginConfigure();
  EXPECT_FALSE(t->RefreshClosedState());
  EXPECT_EQ(t->State(), dssConfiguring);
  t->EndConfigure();
  // Throws away the events of the open, the close and the bracket; the second Take below does the
  // same for Clear. What the final check sees can then come from RefreshClosedState alone.
  events.Take();
  t->ColumnDefs()->Clear();
  events.Take();
  EXPECT_TRUE(t->RefreshClosedState());
  EXPECT_EQ(t->State(), dssInactive);
  EXPECT_TRUE(events.Take().empty());
}

// Records the state and get_Active at every OnStateChange.
class TActiveRecorder {
 public:
  explicit TActiveRecorder(TQZCustomDataSource* table) : fTable(table) {
    // The connection is kept in fCookie, which the destructor needs to disconnect the handler;
    // without that the event would still point at a destroyed recorder.
    AdviseMethod(table->get_OnStateChange().get(),
                 MakeNotifyMethod<&TActiveRecorder::StateChange>(this), fCookie);
  }
  ~TActiveRecorder() { UnadviseCookie(fCookie, true); }
  // Hands out the log and leaves an empty one, so each call returns what was recorded since the
  // call before.
  Log Take() { return std::exchange(fLog, {}); }

 private:
  void StateChange() {
    // Both values are read while the event is firing, so the log shows what a handler sees at that
    // moment and not the state after the whole operation.
    fLog.push_back(std::string(EnumInfoOf<TQZDataSourceState>()->IdentifierOf(fTable->State())) +
                   (fTable->get_Active() ? " active" : " not active"));
  }
  // Not owned. The tests declare the recorder after its table, so it is destroyed first and the
  // pointer stays valid for the recorder's whole life.
  TQZCustomDataSource* fTable;
  Ref<IQZDelegateConnectionCookie> fCookie;
  Log fLog;
};

// get_Active is true in dssActive and dssEdit and false in the two transitional states, so a
// handler called during an open or a close must not take the table as readable.
TEST(DataSourceStates, ActiveOnlyWhileOpenNotWhileOpeningOrClosing) {
  Owned<TFixedTable> t = MakeTable();
  TActiveRecorder states(t.get());
  t->Open();
  t->Close();
  EXPECT_EQ(states.Take(), (Log{"dssOpening not active", "dssActive active",
                                "dssClosing not active", "dssConfigured not active"}));
  // A written table: active while it is written.
  Owned<testing::TTestTable> w = NewOwned<testing::TTestTable>();
  w->AddDef(dtInteger);
  w->UpdateConfigState(false);
  TActiveRecorder written(w.get());
  // Write is called on a closed table and opens it by itself: the log goes from dssOpening to
  // dssEdit. When it returns the table is left in dssActive, hence the Close that follows.
  w->Write([&] { EXPECT_TRUE(w->get_Active()); });
  w->Close();
  EXPECT_EQ(written.Take(), (Log{"dssOpening not active", "dssEdit active", "dssActive active",
                                 "dssClosing not active", "dssConfigured not active"}));
}

// AfterOpen comes once dssActive has been announced, but BeforeClose comes after the change to
// dssClosing, so a BeforeClose handler already finds the table in dssClosing.
TEST(DataSourceEvents, OpenAndCloseFireTheirEventsInOrder) {
  Owned<TFixedTable> t = MakeTable();
  TEventRecorder events(t.get());
  t->Open();
  t->Close();
  EXPECT_EQ(events.Take(),
            (Log{"StateChange dssOpening", "StateChange dssActive", "AfterOpen dssActive",
                 "StateChange dssClosing", "BeforeClose dssClosing", "StateChange dssConfigured"}));
  EXPECT_FALSE(t->get_Active());
}

// A failure in InternalOpen skips dssActive and AfterOpen, calls AbortOpen once and goes back to
// the closed state that fits the definitions. The original exception text reaches the caller.
TEST(DataSourceEvents, FailedOpenFiresStateChangeTwiceAndLeavesTheTableClosed) {
  Owned<TFixedTable> t = MakeTable();
  t->FailOpenWork = true;
  TEventRecorder events(t.get());
  EXPECT_EQ(ErrorOf([&] { t->Open(); }), "open work failed");
  EXPECT_EQ(events.Take(), (Log{"StateChange dssOpening", "StateChange dssConfigured"}));
  EXPECT_EQ(t->State(), dssConfigured);
  EXPECT_EQ(t->AbortCalls, 1);
  // The columns are gone while the definitions remain; that is why the second open below can give
  // two columns again.
  EXPECT_EQ(t->ColumnCount(), 0);
  EXPECT_EQ(t->GetColumns()->GetCount(), 0);
  // The brackets are free again: the next open succeeds.
  t->FailOpenWork = false;
  t->Open();
  EXPECT_EQ(t->State(), dssActive);
  EXPECT_EQ(t->ColumnCount(), 2);
}

// A table of the base class whose definitions are missing.
class TNoDefsTable : public TQZCustomDataSource {
  QZ_CLASS(TNoDefsTable, TQZCustomDataSource)

 public:
  // A null result stands for definitions that do not exist, which the base has to refuse while
  // opening.
  Ref<IQZColumnInfos> GetColumnDefs() override { return nullptr; }

 protected:
  // Does nothing, so that no definitions are prepared on the way to the open.
  void PrepareColumnDefs() override {}
  void PrepareOpen() override { BuildColumns(); }
  // A null reader is enough here, because both opens of the test fail and no cell is read.
  Ref<IQZValuesReader> CreateColumnReader(int32_t, TQZDataType) override { return nullptr; }
};

TEST(DataSourceEvents, OpenWithoutDefinitionsFailsInItsBeginAndLeavesTheTableClosed) {
  Owned<TNoDefsTable> t = NewOwned<TNoDefsTable>();
  EXPECT_EQ(t->State(), dssInactive);
  TEventRecorder events(t.get());
  EXPECT_EQ(ErrorOf([&] { t->Open(); }), "Column definitions not initialized");
  EXPECT_EQ(events.Take(), (Log{"StateChange dssOpening", "StateChange dssInactive"}));
  // Getting the same message again, and not the one about the closed state, shows that the first
  // failure left no half-open state or bracket behind.
  EXPECT_EQ(ErrorOf([&] { t->Open(); }), "Column definitions not initialized");
}

TEST(DataSourceEvents, CloseAndSetActiveActOnlyWhenNeeded) {
  Owned<TFixedTable> t = MakeTable();
  TEventRecorder events(t.get());
  // Closing a closed table is a silent no-op, and so is SetActive(false).
  t->Close();
  t->SetActive(false);
  EXPECT_TRUE(events.Take().empty());
  t->SetActive(true);
  // The three events are dssOpening, dssActive and AfterOpen.
  EXPECT_EQ(events.Take().size(), 3u);
  t->SetActive(true);
  EXPECT_TRUE(events.Take().empty());
  // Open is strict where SetActive(true) is tolerant: on an open table the first throws and the
  // second does nothing.
  EXPECT_EQ(ErrorOf([&] { t->Open(); }), "Data set is not in the closed state");
  t->SetActive(false);
  EXPECT_EQ(events.Take().back(), "StateChange dssConfigured");
  // Closing without notification stays in dssClosing (as a table being disposed does).
  t->Open();
  events.Take();
  t->Close(false);
  EXPECT_EQ(t->State(), dssClosing);
  EXPECT_EQ(events.Take(), (Log{"StateChange dssClosing", "BeforeClose dssClosing"}));
}

TEST(DataSourceEvents, NestedUpdateBracketsReportOnceAtTheOutermostEnd) {
  Owned<TFixedTable> t = MakeTable();
  TEventRecorder events(t.get());
  t->Touch();  // outside a bracket: at once
  EXPECT_EQ(events.Take(), (Log{"Change dssConfigured"}));

  // The flag given to the outermost EndUpdate decides: two touches become one Change with true and
  // none with false.
  for (bool notify : {true, false}) {
    SCOPED_TRACE(notify);
    Ref<IQZUpdateCookie> outer, inner;
    t->BeginUpdate(outer);
    t->BeginUpdate(inner);
    t->Touch();
    t->Touch();
    // Asks for notification, yet nothing fires, because the outer bracket is still open; the
    // change stays pending until that one ends.
    t->EndUpdate(inner, true);
    EXPECT_TRUE(events.Take().empty());
    t->EndUpdate(outer, notify);
    EXPECT_EQ(events.Take(), notify ? Log{"Change dssConfigured"} : Log{});
  }
  // A bracket without changes reports nothing.
  Ref<IQZUpdateCookie> cookie;
  t->BeginUpdate(cookie);
  // This bracket follows the pass that ended with notify false, so the silence also shows that the
  // change dropped there was not kept for a later bracket.
  t->EndUpdate(cookie, true);
  EXPECT_TRUE(events.Take().empty());
}

TEST(DataSourceEvents, UpdateBracketErrors) {
  Owned<TFixedTable> t = MakeTable();
  Owned<TFixedTable> other = MakeTable();
  Ref<IQZUpdateCookie> none;
  EXPECT_EQ(ErrorOf([&] { t->EndUpdate(none, true); }),
            "Attempt to complete the operation with null reference to the updated object Cookie");
  Ref<IQZUpdateCookie> foreign;
  // Ties the cookie to the other table, so both EndUpdate and BeginUpdate of t must refuse it.
  other->BeginUpdate(foreign);
  EXPECT_EQ(ErrorOf([&] { t->EndUpdate(foreign, true); }),
            "The updated object cookie belongs to another object");
  EXPECT_EQ(ErrorOf([&] { t->BeginUpdate(foreign); }),
            "The updated object cookie belongs to another object");
  // The failed begin ended its own nesting again: the table is outside any bracket.
  TEventRecorder events(t.get());
  t->Touch();
  EXPECT_EQ(events.Take(), (Log{"Change dssConfigured"}));
  // The other table's bracket was not disturbed by the two refusals and still ends normally.
  other->EndUpdate(foreign, false);
  // A cookie whose nesting was already ended elsewhere.
  Ref<IQZUpdateCookie> cookie;
  t->BeginUpdate(cookie);
  // The cookie still counts one nesting while the table is back at level zero, so the EndUpdate
  // below finds no level to end and throws.
  t->EndNestingDirectly();
  EXPECT_EQ(ErrorOf([&] { t->EndUpdate(cookie, true); }),
            "Failed to call EndUpdate method without calling BeginUpdate first");
}

TEST(DataSourceEvents, DroppedCookieEndsItsBracketsSilently) {
  Owned<TFixedTable> t = MakeTable();
  TEventRecorder events(t.get());
  {
    Ref<IQZUpdateCookie> cookie;
    t->BeginUpdate(cookie);
    // One cookie can carry several nestings of the same table. Dropping it has to release both:
    // with one left over, the Touch after the block would be held back instead of firing at once.
    t->BeginUpdate(cookie);
    t->Touch();
  }
  EXPECT_TRUE(events.Take().empty());
  t->Touch();
  EXPECT_EQ(events.Take(), (Log{"Change dssConfigured"}));
}

TEST(DataSourceEvents, ConfigurationBracket) {
  Owned<TFixedTable> t = MakeTable();
  t->Open();
  TEventRecorder events(t.get());
  // The strict variant throws without closing the table; the closing events logged further down
  // come from BeginConfigure.
  EXPECT_EQ(ErrorOf([&] { t->BeginConfigureChecked(); }), "Data set is not in the closed state");
  // BeginConfigure closes an open table first.
  t->BeginConfigure();
  EXPECT_EQ(events.Take(), (Log{"StateChange dssClosing", "BeforeClose dssClosing",
                                "StateChange dssConfigured", "StateChange dssConfiguring"}));
  EXPECT_EQ(ErrorOf([&] { t->Open(); }), "Data set is not in the closed state");
  EXPECT_EQ(ErrorOf([&] { t->BeginConfigureChecked(); }), "Data set is not in the closed state");
  // A configuration bracket holds changes back like an update bracket.
  t->Touch();
  EXPECT_TRUE(events.Take().empty());
  // The pending change is reported before the state leaves dssConfiguring, so a Change handler
  // still sees the table as being configured.
  t->EndConfigure();
  EXPECT_EQ(events.Take(), (Log{"Change dssConfiguring", "StateChange dssConfigured"}));
  // Silent: the pending change is dropped.
  t->BeginConfigureChecked();
  t->Touch();
  // True suppresses the Change event but not the state change, so listeners to the state still
  // learn that the bracket has ended.
  t->EndConfigure(true);
  EXPECT_EQ(events.Take(), (Log{"StateChange dssConfiguring", "StateChange dssConfigured"}));
}

TEST(DataSourceEvents, ConfigurationBracketBegunTwiceEndsWithOneEndConfigure) {
  Owned<TFixedTable> t = MakeTable();
  TEventRecorder events(t.get());
  t->BeginConfigure();
  // The second begin announces dssConfiguring again but adds no level; a single EndConfigure then
  // reports the change and returns to dssConfigured.
  t->BeginConfigure();
  EXPECT_EQ(t->State(), dssConfiguring);
  // The strict variant refuses the open bracket and leaves it as it is.
  EXPECT_EQ(ErrorOf([&] { t->BeginConfigureChecked(); }), "Data set is not in the closed state");
  t->Touch();
  t->EndConfigure();
  EXPECT_EQ(events.Take(), (Log{"StateChange dssConfiguring", "StateChange dssConfiguring",
                                "Change dssConfiguring", "StateChange dssConfigured"}));
  // No update level is left open: a change outside any bracket fires at once.
  t->Touch();
  EXPECT_EQ(events.Take(), (Log{"Change dssConfigured"}));
  Ref<IQZUpdateCookie> cookie;
  t->BeginUpdate(cookie);
  t->Touch();
  // A leftover level from the configuration would make this end an inner one and keep the change
  // pending; the event shows that the level really drops to zero.
  t->EndUpdate(cookie, true);
  EXPECT_EQ(events.Take(), (Log{"Change dssConfigured"}));
}

TEST(DataSourceReads, StateColumnAndRowChecks) {
  Owned<TFixedTable> t = MakeTable();
  std::string s;
  // On a closed table the state is checked before the cell address, so the message names the state
  // although column 1 does not exist there either.
  EXPECT_EQ(ErrorOf([&] { t->GetValueAsString(0, 1, s); }), "Data set is not in the opened state");
  EXPECT_EQ(ErrorOf([&] { t->get_RowCount(); }), "Data set is not in the opened state");
  t->Open();
  struct Case {
    int64_t row;
    int32_t column;
    const char* error;
  };
  // With two columns and three rows the valid ranges are [0; 1] and [0; 2]. The last case
  // addresses a null cell: null is a value to report, not an error.
  const Case cases[] = {
      {0, 2, "Column number 2 is out of [0; 1] range"},
      {0, -1, "Column number -1 is out of [0; 1] range"},
      {3, 0, "Row number 3 is out of [0; 2] range"},  // a row equal to RowCount
      {-1, 0, "Row number -1 is out of [0; 2] range"},
      {2, 1, testing::kNoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // The Try-like read, the null test and the direct read must give the same error for the same
    // address.
    EXPECT_EQ(ErrorOf([&] { t->GetValueAsString(c.row, c.column, s); }), c.error);
    EXPECT_EQ(ErrorOf([&] { t->IsNull(c.row, c.column); }), c.error);
    EXPECT_EQ(ErrorOf([&] { t->AsString(c.row, c.column); }), c.error);
  }
  // Pending rows widen the readable rows, but the message names RowCount - 1.
  t->PendingRow = {Variant(int64_t{7}), Variant("pending")};
  // The count becomes 3 + 1 = 4: row 3, refused in the cases above, is now read from PendingRow,
  // and row 4 is the first one refused.
  t->SetPendingRows(1);
  EXPECT_EQ(t->AsInteger(3, 0), 7);
  EXPECT_EQ(t->get_RowCount(), 4);
  EXPECT_EQ(ErrorOf([&] { t->AsInteger(4, 0); }), "Row number 4 is out of [0; 2] range");
}

TEST(DataSourceReads, OwnTypeValuesAndNullCells) {
  Owned<TFixedTable> t = MakeTable();
  t->Open();
  // Starts with values no read here returns, so a call that reports success without writing its
  // result is noticed.
  int64_t i = -1;
  std::string s = "x";
  EXPECT_TRUE(t->GetValueAsInteger(1, 0, i));
  EXPECT_EQ(i, 42);
  EXPECT_TRUE(t->GetValueAsString(1, 1, s));
  EXPECT_EQ(s, "forty-two");
  EXPECT_EQ(t->AsString(0, 1), "one");
  EXPECT_FALSE(t->IsNull(0, 0));
  // The null row.
  EXPECT_TRUE(t->IsNull(2, 0));
  // The GetValueAs calls tell null through their false result, while AsInteger and AsString give 0
  // and an empty string, from which a caller cannot tell null from a real 0 or empty text.
  EXPECT_FALSE(t->GetValueAsInteger(2, 0, i));
  EXPECT_FALSE(t->GetValueAsString(2, 1, s));
  EXPECT_EQ(t->AsInteger(2, 0), 0);
  EXPECT_EQ(t->AsString(2, 1), "");
}

TEST(DataSourceReads, NullCellsOfEveryTypeGiveTheNullValues) {
  Owned<TFixedTable> t = NewOwned<TFixedTable>();
  for (TQZDataType type : {dtBoolean, dtDateTime, dtFloat, dtVariant}) t->AddDef(type);
  t->Rows = {{Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null()}};
  t->Open();
  bool b = true;
  double d = 0;
  EXPECT_FALSE(t->GetValueAsBoolean(0, 0, b));
  EXPECT_FALSE(t->AsBoolean(0, 0));
  EXPECT_FALSE(t->GetValueAsDateTime(0, 1, d));
  // The bits are compared because this value is a NaN, and a NaN is unequal even to itself;
  // comparing the doubles would fail for the right result too.
  EXPECT_EQ(std::bit_cast<uint64_t>(t->AsDateTime(0, 1)), 0xFFF8000000000000u);  // the null real
  EXPECT_FALSE(t->GetValueAsFloat(0, 2, d));
  EXPECT_EQ(std::bit_cast<uint64_t>(t->AsFloat(0, 2)), 0xFFF8000000000000u);
  EXPECT_TRUE(t->AsVariant(0, 3).IsNull());
}

TEST(DataSourceReads, ColumnReaderNeedsTheOpenedStateExactly) {
  Owned<TFixedTable> t = MakeTable();
  Ref<IQZValuesReader> reader;
  EXPECT_EQ(ErrorOf([&] { t->GetColumnReader(0, reader); }), "Data set is not in the opened state");
  t->Open();
  t->GetColumnReader(1, reader);
  // Stops the test here on a null reader, since the next line dereferences it.
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->get_DataType(), dtString);
  EXPECT_EQ(ErrorOf([&] { t->GetColumnReader(2, reader); }),
            "Column number 2 is out of [0; 1] range");
}

TEST(DataSourceReads, ReadsInTheConfiguringStatePassTheStateCheck) {
  Owned<TFixedTable> t = MakeTable();
  t->BeginConfigure();
  std::string s;
  // No columns while closed: the column check, not the state check, refuses.
  EXPECT_EQ(ErrorOf([&] { t->GetValueAsString(0, 0, s); }),
            "Column number 0 is out of [0; -1] range");
  t->EndConfigure();
  EXPECT_EQ(ErrorOf([&] { t->GetValueAsString(0, 0, s); }), "Data set is not in the opened state");
}

TEST(DataSourceReads, ReadsAfterAConfigurationBracketNeedTheTableOpenedAgain) {
  Owned<TFixedTable> t = MakeTable();
  t->Open();
  std::string s;
  EXPECT_TRUE(t->GetValueAsString(0, 1, s));
  t->BeginConfigure();
  t->EndConfigure();
  ASSERT_EQ(t->State(), dssConfigured);
  // The table still has its definitions and its columns object; the state check refuses first.
  EXPECT_EQ(t->ColumnDefs()->GetCount(), 2);
  // Column 2 would be out of range even in the open table; that it too gets the state message
  // shows which check runs first.
  for (int32_t column : {0, 1, 2})
    EXPECT_EQ(ErrorOf([&] { t->GetValueAsString(0, column, s); }),
              "Data set is not in the opened state")
        << column;
  t->Open();
  EXPECT_TRUE(t->GetValueAsString(0, 1, s));
  EXPECT_EQ(s, "one");
}

TEST(DataSourceRowCount, UnknownCountIsCountedOnceAndReported) {
  Owned<TFixedTable> t = MakeTable();
  t->UnknownRowCount = true;
  t->Open();
  TEventRecorder events(t.get());
  EXPECT_FALSE(t->IsRowCountKnown());
  // Asking for the known count does not start a pass, as the zero in CountPasses below confirms;
  // callers can probe cheaply and handle -2 themselves.
  EXPECT_EQ(t->GetKnownRowCount(), -2);
  EXPECT_EQ(t->CountPasses, 0);
  // This call needs the real number, so it runs CountRows and fires ItemCountChange; the second
  // call below is answered from the kept result without a pass or an event.
  EXPECT_EQ(t->get_RowCount(), 3);
  EXPECT_EQ(events.Take(), (Log{"ItemCountChange dssActive"}));
  EXPECT_TRUE(t->IsRowCountKnown());
  EXPECT_EQ(t->get_RowCount(), 3);
  EXPECT_EQ(t->GetKnownRowCount(), 3);
  EXPECT_TRUE(events.Take().empty());
  EXPECT_EQ(t->CountPasses, 1);
}

TEST(DataSourceRowCount, ReadingARowCountsAnUnknownCountFirst) {
  Owned<TFixedTable> t = MakeTable();
  t->UnknownRowCount = true;
  t->Open();
  TEventRecorder events(t.get());
  // Checking row 1 against the upper bound requires the count, so a plain cell read triggers the
  // pass and its event.
  EXPECT_EQ(t->AsInteger(1, 0), 42);
  // The bound in the message is 3 - 1 = 2, taken from the finished count, not from the -2 marker.
  EXPECT_EQ(ErrorOf([&] { t->AsInteger(3, 0); }), "Row number 3 is out of [0; 2] range");
  EXPECT_EQ(t->CountPasses, 1);
  EXPECT_EQ(events.Take(), (Log{"ItemCountChange dssActive"}));
}

// Readers of several threads meet a count not known yet at once: one of them counts, the others
// take its count, and OnItemCountChange fires once.
TEST(DataSourceRowCount, UnknownCountIsCountedOnceUnderReadsFromSeveralThreads) {
  Owned<TFixedTable> t = MakeTable();
  t->UnknownRowCount = true;
  t->CountPause = std::chrono::milliseconds(20);  // every reader arrives while the count runs
  t->Open();
  TEventRecorder events(t.get());
  constexpr int kThreads = 8;
  // Holds the threads until all eight have arrived, so that their first reads overlap as closely
  // as possible.
  std::latch start(kThreads);
  // Sized before the threads start and written by each thread at its own index, so the results
  // need no lock and the elements do not move.
  std::vector<std::string> seen(kThreads);
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    // The index k is captured by value, because the loop changes the variable while the threads
    // are running.
    threads.emplace_back([&, k] {
      start.arrive_and_wait();
      std::string& out = seen[static_cast<size_t>(k)];
      // The remainder spreads the three ways of needing the count: threads 0, 3 and 6 read a cell,
      // 1, 4 and 7 ask for the count, 2 and 5 provoke the range error.
      switch (k % 3) {
        case 0:  // a cell read checks its row against the count
          out = std::to_string(t->AsInteger(1, 0));
          break;
        case 1:
          out = std::to_string(t->get_RowCount());
          break;
        default:  // the bound named by the range error is the counted one
          out = ErrorOf([&] { t->AsInteger(3, 0); });
      }
    });
  }
  // The results, CountPasses and the event log are looked at after all threads have ended, so the
  // checks do not race with them.
  for (auto& th : threads) th.join();
  for (int k = 0; k < kThreads; ++k) {
    static const char* const kExpected[] = {"42", "3", "Row number 3 is out of [0; 2] range"};
    EXPECT_EQ(seen[static_cast<size_t>(k)], kExpected[k % 3]) << "thread " << k;
  }
  EXPECT_EQ(t->CountPasses, 1);
  EXPECT_EQ(events.Take(), (Log{"ItemCountChange dssActive"}));
  EXPECT_TRUE(t->IsRowCountKnown());
  EXPECT_EQ(t->GetKnownRowCount(), 3);
}

TEST(DataSourceRowCount, KnownCountAtOpen) {
  Owned<TFixedTable> t = MakeTable();
  t->Open();
  TEventRecorder events(t.get());
  EXPECT_TRUE(t->IsRowCountKnown());
  EXPECT_EQ(t->GetKnownRowCount(), 3);
  EXPECT_EQ(t->get_RowCount(), 3);
  // A count delivered by GetRowCount at the open makes CountRows unnecessary, and without a pass
  // there is no ItemCountChange.
  EXPECT_EQ(t->CountPasses, 0);
  EXPECT_TRUE(events.Take().empty());
}

TEST(DataSourceReference, WeakReferenceGoesNilWithTheTable) {
  Owned<TFixedTable> t = MakeTable();
  Ref<IQZDataSourceReference> ref = t->GetSourceReference();
  ASSERT_TRUE(ref);
  Ref<IQZDataSource> target = ref->GetDataSourceTarget();
  EXPECT_TRUE(SameInterfaceInstance(target.get(), static_cast<IQZDataSource*>(t.get())));
  // Gives up this strong reference, so that held below is the one IQZDataSource reference the test
  // keeps across the disposal.
  target = nullptr;
  Ref<IQZDataSourceReference> queried;
  ASSERT_EQ(t->QueryInterface(IQZDataSourceReference::IID, queried.put_void()), S_OK);
  EXPECT_TRUE(SameInterfaceInstance(queried.get(), ref.get()));
  // A held table outlives its disposal as a shell: not configured, reference nil.
  Ref<IQZDataSource> held(static_cast<IQZDataSource*>(t.get()));
  // Taken before the reset, which empties t; the pointer stays usable afterwards because held
  // keeps the object's memory.
  TFixedTable* shell = t.get();
  t.reset();
  EXPECT_FALSE(ref->GetDataSourceTarget());
  EXPECT_EQ(held->GetConfigurableState(), cosNotConfigured);
  EXPECT_FALSE(held->get_Active());
  // A disposed table is refused for having no configuration, not for its state, which differs from
  // opening a table twice.
  EXPECT_EQ(ErrorOf([&] { shell->Open(); }), "Data set not configured");
}

TEST(DataSourceBrackets, TheTableAnswersItsActivationBrackets) {
  Owned<TFixedTable> t = MakeTable();
  Ref<IQZBracketedActivatable> brackets;
  ASSERT_EQ(t->QueryInterface(IQZBracketedActivatable::IID, brackets.put_void()), S_OK);
  TEventRecorder events(t.get());
  Ref<IQZOperationBracketsCookie> cookie;
  // Performs the first part of an open by hand. Begin, execute and end must follow in this order,
  // and together they fire the same three events as Open.
  brackets->BeginOperation(cookie);
  EXPECT_EQ(t->State(), dssOpening);
  Ref<IQZOperationBracketsCookie> second;
  // The refused second begin must leave the running operation intact, since the first cookie is
  // still used to finish it.
  EXPECT_EQ(ErrorOf([&] { brackets->BeginOperation(second); }), "Action has already been started");
  brackets->ExecuteEx(nullptr);
  brackets->EndOperation(cookie);
  EXPECT_EQ(events.Take(),
            (Log{"StateChange dssOpening", "StateChange dssActive", "AfterOpen dssActive"}));
}

TEST(DataSourceFormat, CellTextByColumnType) {
  Owned<TFixedTable> t = NewOwned<TFixedTable>();
  for (TQZDataType type : {dtBoolean, dtDateTime, dtFloat, dtInteger, dtString, dtVariant})
    t->AddDef(type);
  // The date 45000.5 is day 45000, which is 2023-03-15, plus half a day, hence 12:00 in the
  // expected text.
  t->Rows = {
      {Variant(true), Variant::Date(45000.5), Variant(1.0 / 3), Variant(int64_t{1234567}),
       Variant("text"), Variant(int64_t{5})},
      {Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(),
       Variant::Null()},
  };
  t->Open();
  struct Case {
    int64_t row;
    int32_t column;
    const char* format;
    bool found;
    const char* text;
  };
  // A format applies to dates and numbers and is ignored for strings. A null cell gives false and
  // an empty text, except in a String column, where the text is "<Null>" though the result is
  // still false.
  const Case cases[] = {
      {0, 0, "", true, "True"},
      {0, 1, "yyyy-mm-dd hh:nn", true, "2023-03-15 12:00"},
      {0, 2, "", true, "0.3333333333"},
      {0, 2, "0.00", true, "0.33"},
      {0, 3, "#,##0", true, "1,234,567"},
      {0, 3, "", true, "1234567"},
      {0, 4, "ignored", true, "text"},
      {0, 5, "", true, "5"},
      {1, 0, "", false, ""},
      {1, 2, "0.00", false, ""},
      {1, 3, "", false, ""},
      {1, 4, "", false, "<Null>"},
      {1, 5, "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.column) + " " + c.format);
    // Prefilled so that a null cell has to overwrite the text: leaving the output untouched would
    // fail the comparison.
    std::string text = "stale";
    EXPECT_EQ(FormatCellText(t.get(), c.row, c.column, c.format, text), c.found);
    EXPECT_EQ(text, c.text);
  }
  std::string text;
  EXPECT_EQ(ErrorOf([&] { FormatCellText(t.get(), 0, 6, "", text); }),
            "Column number 6 is out of [0; 5] range");
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST(DataSourceReads, OtherTypesAreConvertedByTheColumn) {
  Owned<TFixedTable> t = MakeTable();
  t->Open();
  std::string s;
  double d = 0;
  int64_t i = 0;
  EXPECT_TRUE(t->GetValueAsString(1, 0, s));
  EXPECT_EQ(s, "42");
  EXPECT_TRUE(t->GetValueAsFloat(1, 0, d));
  EXPECT_EQ(d, 42.0);
  Variant v = t->AsVariant(1, 0);
  // The variant keeps the column's own integer type; the text "42" arises in VarToStr.
  EXPECT_EQ(v.VarType(), varInt64);
  EXPECT_EQ(VarToStr(v), "42");
  EXPECT_TRUE(t->AsVariant(2, 0).IsNull());
  // Text that cannot be converted gives false just like a null cell, and AsInteger then falls back
  // to 0 without throwing.
  EXPECT_FALSE(t->GetValueAsInteger(1, 1, i));  // "forty-two" is no number
  EXPECT_EQ(t->AsInteger(1, 1), 0);
  EXPECT_FALSE(t->GetValueAsFloat(2, 0, d));  // null stays null
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// A vendor of column definitions that counts its verifications.
class TVerifyingVendor : public TQZImplements<TQZInterfacedObject, IQZColumnDefsVendor> {
  QZ_CLASS(TVerifyingVendor, TQZInterfacedObject)

 public:
  Ref<IQZExtensionVendors> get_ExtensionVendors() override { return nullptr; }
  TQZUsageTypes get_ValidUsageTypes() override { return {utActive}; }
  void GetColumnConstraints(TQZUsageType, TQZDataTypes& types, TQZDataKinds& kinds) override {
    types = {dtFloat};
    kinds = {dkContinuous};
  }
  // Records the number of definitions received, or -1 for null, so the expected single 1 proves
  // both one call and the right definitions of a one-column table.
  void Verify(IQZColumnDefs* defs) override { Verified.push_back(defs ? defs->get_Count() : -1); }
  std::vector<int32_t> Verified;
};

class TVerifiedTable : public TFixedTable {
  QZ_CLASS(TVerifiedTable, TFixedTable)

 public:
  void VerifyInternal(IUnknown* context, IUnknown* owner, bool deep) override {
    // True is stored just for the exact arguments the test passes, two nulls and deep, so a
    // changed argument appears as false in Calls.
    Calls.push_back(context == nullptr && owner == nullptr && deep);
  }
  std::vector<bool> Calls;
};

TEST(DataSourceVerify, OwnVerificationThenTheVendors) {
  Owned<TVerifiedTable> t = NewOwned<TVerifiedTable>();
  t->AddDef(dtFloat);
  VerifyDataSource(t.get(), nullptr, nullptr, true);
  // Without a vendor the table's own verification runs alone; after one is set, the next call runs
  // both.
  EXPECT_EQ(t->Calls, std::vector<bool>{true});
  auto vendor = Make<TVerifyingVendor>();
  t->ColumnDefs()->SetColumnDefsVendor(vendor.get());
  VerifyDataSource(t.get(), nullptr, nullptr, true);
  EXPECT_EQ(t->Calls.size(), 2u);
  EXPECT_EQ(vendor->Verified, std::vector<int32_t>{1});
  // The local vendor goes out of scope before t, so the definitions are detached from it first.
  t->ColumnDefs()->SetColumnDefsVendor(nullptr);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST(DataSourceConcurrency, LazyMembersArePublishedOnce) {
  Owned<TFixedTable> t = NewOwned<TFixedTable>();
  constexpr size_t kThreads = 8;
  // One slot per thread, allocated up front, so that the threads write side by side without
  // sharing an element.
  std::vector<TQZColumnDefs*> defs(kThreads);
  std::vector<IQZColumns*> columns(kThreads);
  std::vector<IQZBracketedActivatable*> brackets(kThreads);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Nothing has asked the table for these members yet, so all threads may meet them uncreated.
      // Two threads each making their own object would show below as differing pointers.
      defs[i] = t->ColumnDefs();
      columns[i] = t->get_Columns().get();
      brackets[i] = t->GetOperationBrackets().get();
    });
  }
  for (auto& th : threads) th.join();
  for (size_t i = 1; i < kThreads; ++i) {
    EXPECT_EQ(defs[i], defs[0]);
    EXPECT_EQ(columns[i], columns[0]);
    EXPECT_EQ(brackets[i], brackets[0]);
  }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// The table's scope answers the settings the table uses (the cacher of its surroundings'
// settings, created on the first request), everything else as the table answers it: what lives
// in the table's surroundings converts as the table does.
TEST(DataSourceScope, TheScopeAnswersTheSettingsOfTheTable) {
  Ref<testing::TCopyingLocale> locale = Make<testing::TCopyingLocale>();
  // A recognisable value: finding the comma through the table's scope shows that the setting came
  // from the parent.
  locale->Settings.FormatSettings.DecimalSeparator = ',';
  // Declared outside the inner block, so the table and its scope are destroyed before the parent
  // they refer to.
  Owned<TQZInterfacesScope> parent(
      TQZInterfacesScope::Create(static_cast<IQZLocaleSettings*>(locale.get())));
  {
    Owned<TFixedTable> table = MakeTable();
    TQZInterfacesScope* scope = table->GetScope();
    // Links the table's scope to the parent before any settings are requested, because they are
    // fetched on the first request.
    scope->Initialize(parent->GetScopeReference().get());
    TQZSharedLocaleSettingsRef fromScope = GetFormatSettings(scope->GetUnknownEntry());
    ASSERT_TRUE(fromScope);
    // Compares addresses, not contents: the scope must hand out the very settings object the table
    // uses, not an equal copy.
    EXPECT_EQ(&fromScope->Settings, &table->GetLocaleSettings());
    EXPECT_EQ(fromScope->Settings.FormatSettings.DecimalSeparator, ',');
    Ref<IQZDataSource> asTable;
    EXPECT_EQ(scope->GetUnknownEntry()->QueryInterface(IQZDataSource::IID, asTable.put_void()),
              S_OK);
    // Compared through IUnknown, since different interfaces of one COM object may have different
    // pointers and IUnknown is the one that identifies it.
    EXPECT_EQ(asTable.As<IUnknown>().get(), table->GetUnknownEntry());
  }
}

}  // namespace
}  // namespace qz
