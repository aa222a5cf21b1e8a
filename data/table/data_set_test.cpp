// The writable data set: the write bracket, Append and Post, the setters and their checks.
#include "data/table/data_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_tree.h"
#include "core/testing/error_of.h"
#include "data/table/testing/test_tables.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TEventRecorder;
using testing::TTestTable;
using Log = std::vector<std::string>;

// Integer "Id" and String "Name".
Owned<TTestTable> MakeTable() {
  Owned<TTestTable> t = NewOwned<TTestTable>();
  t->AddDef(dtInteger, "Id");
  t->AddDef(dtString, "Name");
  // The closed state is computed again now that definitions exist. Passing false sends no notice,
  // and a recorder attached afterwards starts with an empty log.
  t->UpdateConfigState(false);
  return t;
}

TEST(DataSetWriting, WriteBracketEventsAndNoDataChangePerRow) {
  Owned<TTestTable> t = MakeTable();
  TEventRecorder events(t.get());
  t->Write([&] {
    EXPECT_EQ(t->State(), dssEdit);
    EXPECT_TRUE(t->Writing());
    for (int64_t i = 0; i < 3; ++i) {
      t->Append();
      t->SetAsInteger(0, i);
      t->Post();
    }
  });
  // Three rows are appended and posted, yet the log holds only the four notices of opening and
  // ending: writing rows sends no DataChange.
  EXPECT_EQ(events.Take(), (Log{"StateChange dssOpening", "StateChange dssEdit",
                                "StateChange dssActive", "AfterOpen dssActive"}));
  EXPECT_FALSE(t->Writing());
  EXPECT_EQ(t->get_RowCount(), 3);
  EXPECT_EQ(t->AsInteger(2, 0), 2);
  // Column 1 was not set in any row, and a cell left alone is posted as null.
  EXPECT_TRUE(t->IsNull(2, 1));
}

TEST(DataSetWriting, ChangePendingInsideTheBracketFiresDataChangeAtTheEnd) {
  Owned<TTestTable> t = MakeTable();
  TEventRecorder events(t.get());
  t->Write([&] {
    t->Append();
    t->Touch();  // recorded as pending: nothing fires now
    t->Touch();
    // Take also empties the log, so the list compared after the bracket starts from here.
    EXPECT_TRUE(events.Take().size() == 2u);  // the two state changes of the begin
  });
  // Two calls of Touch end in one DataChange. It is sent while the state is still dssEdit, before
  // the table becomes active.
  EXPECT_EQ(events.Take(),
            (Log{"DataChange dssEdit", "StateChange dssActive", "AfterOpen dssActive"}));
}

TEST(DataSetWriting, AppendTwiceWritesTheFirstRow) {
  Owned<TTestTable> t = MakeTable();
  t->Write([&] {
    t->Append();
    t->SetAsString(1, "first");
    // Append posts the row already begun before it starts another, so no separate Post is needed
    // between two rows.
    t->Append();
    EXPECT_EQ(t->Rows.size(), 1u);
    // The row just begun is not counted: this table leaves CountEditedRow off, and only the posted
    // "first" shows.
    EXPECT_EQ(t->get_RowCount(), 1);
    t->SetAsString(1, "second");
    // The end of the bracket posts the begun row.
  });
  EXPECT_EQ(t->get_RowCount(), 2);
  EXPECT_EQ(t->AsString(0, 1), "first");
  EXPECT_EQ(t->AsString(1, 1), "second");
}

TEST(DataSetWriting, EditedStateChecks) {
  Owned<TTestTable> t = MakeTable();
  const char* notEdited = "Data set is not in the edited state";
  // These four calls are made on a closed table, so the refusal comes from the state and not from
  // a row that was not begun.
  EXPECT_EQ(ErrorOf([&] { t->Append(); }), notEdited);
  EXPECT_EQ(ErrorOf([&] { t->Post(); }), notEdited);
  EXPECT_EQ(ErrorOf([&] { t->PrepareRowsCapacity(10); }), notEdited);
  EXPECT_EQ(ErrorOf([&] { t->SetAsInteger(0, 1); }), notEdited);
  t->Write([&] {
    t->PrepareRowsCapacity(10);
    EXPECT_EQ(t->CapacityAsked, 10);
    // No row begun: the setters and Post refuse, whatever the state.
    EXPECT_EQ(ErrorOf([&] { t->SetAsString(1, "x"); }), notEdited);
    EXPECT_EQ(ErrorOf([&] { t->ClearValue(1); }), notEdited);
    EXPECT_EQ(ErrorOf([&] { t->Post(); }), notEdited);
    t->Append();
    // With a row begun the setters get as far as the column check. Two columns give the range [0;
    // 1], so both 2 and -1 are refused, and the row stays usable for the Post below.
    EXPECT_EQ(ErrorOf([&] { t->SetAsInteger(2, 1); }), "Column number 2 is out of [0; 1] range");
    EXPECT_EQ(ErrorOf([&] { t->SetAsVariant(-1, Variant::Null()); }),
              "Column number -1 is out of [0; 1] range");
    t->Post();
    // Post uses up the begun row, so a second one in a row is refused just as before the first
    // Append.
    EXPECT_EQ(ErrorOf([&] { t->Post(); }), notEdited);
  });
  // After the bracket the table is active and readable, but writing still needs a new bracket.
  EXPECT_EQ(ErrorOf([&] { t->Append(); }), notEdited);
  EXPECT_EQ(t->get_RowCount(), 1);
}

TEST(DataSetWriting, OwnTypeSettersStoreDirectly) {
  Owned<TTestTable> t = NewOwned<TTestTable>();
  // The order of the types matters: column 0 is Boolean, column 3 Integer, column 5 Variant, so
  // each setter below meets a column of its own type and no conversion takes place.
  for (TQZDataType type : {dtBoolean, dtDateTime, dtFloat, dtInteger, dtString, dtVariant})
    t->AddDef(type);
  t->Write([&] {
    t->Append();
    t->SetAsBoolean(0, true);
    t->SetAsDateTime(1, 2.5);
    t->SetAsFloat(2, 0.25);
    t->SetAsInteger(3, -7);
    t->SetAsString(4, "s");
    t->SetAsVariant(5, Variant(int64_t{9}));
    // String column 4 is written and then cleared, which leaves two log entries; the later one
    // decides, and the cell reads as null.
    t->ClearValue(4);
  });
  // The text of a cleared cell is empty, which is why its entry ends in a blank.
  EXPECT_EQ(t->Writes,
            (Log{"Boolean 0 True", "DateTime 1 " + VarToStr(Variant::Date(2.5)), "Float 2 0.25",
                 "Integer 3 -7", "String 4 s", "Variant 5 9", "Null 4 "}));
  EXPECT_TRUE(t->IsNull(0, 4));
  EXPECT_EQ(t->AsFloat(0, 2), 0.25);
}

TEST(DataSetWriting, VariantNullAndReferencesAreFollowed) {
  Owned<TTestTable> t = MakeTable();
  t->Write([&] {
    t->Append();
    t->SetAsInteger(0, 5);
    t->SetAsVariant(0, Variant::Null());  // Null on an integer column clears the cell
    t->SetAsString(1, "named");
    Variant empty;
    // An empty Variant clears the cell as Null does, also when it is reached through a reference.
    // The referenced local must live until the setter has read it.
    t->SetAsVariant(1, Variant::ByRef(&empty));
    Variant null = Variant::Null();
    t->SetAsVariant(0, Variant::ByRef(&null));
  });
  // The three SetAsVariant calls are logged as Null writes to their columns, so none of them
  // arrives as a value of the column's type.
  EXPECT_EQ(t->Writes, (Log{"Integer 0 5", "Null 0 ", "String 1 named", "Null 1 ", "Null 0 "}));
}

TEST(DataSetWriting, FailedWriteBracketDropsTheRowAndClosesTheTable) {
  Owned<TTestTable> t = MakeTable();
  TEventRecorder events(t.get());
  EXPECT_EQ(ErrorOf([&] {
              t->Write([&] {
                t->Append();
                t->SetAsInteger(0, 1);
                t->Post();
                // At the throw one row is posted and another begun. Neither survives, because the
                // failed bracket closes the table.
                t->Append();
                throw std::runtime_error("writer failed");
              });
            }),
            "writer failed");
  // The state goes from dssEdit straight to dssConfigured; dssActive and AfterOpen are not
  // reported for a failed write.
  EXPECT_EQ(events.Take(),
            (Log{"StateChange dssOpening", "StateChange dssEdit", "StateChange dssConfigured"}));
  EXPECT_EQ(t->State(), dssConfigured);
  EXPECT_EQ(t->AbortCalls, 1);
  EXPECT_FALSE(t->Editing());
  EXPECT_FALSE(t->Writing());
  // The nesting of the bracket was ended: changes fire at once again.
  t->Touch();
  EXPECT_EQ(events.Take(), (Log{"Change dssConfigured"}));
  // And the table can be written again.
  t->Write([&] { t->Append(); });
  // The writer only appends here, so the one row counted was posted by the end of the bracket.
  EXPECT_EQ(t->get_RowCount(), 1);
}

TEST(DataSetWriting, FailingEndOfTheBracketLeavesTheTableClosed) {
  Owned<TTestTable> t = MakeTable();
  TEventRecorder events(t.get());
  EXPECT_EQ(ErrorOf([&] {
              t->Write([&] {
                t->Append();
                // The switch is set after Append, so nothing fails inside the writer itself; the
                // error comes from the row write at the end of the bracket.
                t->FailWriteRow = true;  // the end posts the begun row, which fails
              });
            }),
            "row refused");
  EXPECT_EQ(events.Take(),
            (Log{"StateChange dssOpening", "StateChange dssEdit", "StateChange dssConfigured"}));
  EXPECT_EQ(t->AbortCalls, 1);
  EXPECT_FALSE(t->Writing());
  // The refusal is switched off, and the Touch after it shows that no update level was left open:
  // the change is sent at once.
  t->FailWriteRow = false;
  t->Touch();
  EXPECT_EQ(events.Take(), (Log{"Change dssConfigured"}));
}

TEST(DataSetWriting, CellReadsWorkWhileWritingButTheReaderWaits) {
  Owned<TTestTable> t = MakeTable();
  // With this switch the row being appended counts as pending, and row 0 can be read before it is
  // posted.
  t->CountEditedRow = true;
  t->Write([&] {
    t->Append();
    t->SetAsString(1, "now");
    std::string s;
    // The row being appended is readable through PendingRows.
    EXPECT_TRUE(t->GetValueAsString(0, 1, s));
    EXPECT_EQ(s, "now");
    EXPECT_EQ(t->get_RowCount(), 1);
    Ref<IQZValuesReader> reader;
    // Cell reads accept the edit state as well as dssActive, while handing out a reader asks for
    // dssActive exactly.
    EXPECT_EQ(ErrorOf([&] { t->GetColumnReader(1, reader); }),
              "Data set is not in the opened state");
    // The message names the posted rows.
    EXPECT_EQ(ErrorOf([&] { t->AsString(1, 1); }), "Row number 1 is out of [0; -1] range");
  });
  Ref<IQZValuesReader> reader;
  t->GetColumnReader(1, reader);
  EXPECT_TRUE(reader);
  EXPECT_EQ(t->get_RowCount(), 1);
}

TEST(DataSetWriting, ReadersCreatedAtTheEnd) {
  Owned<TTestTable> t = MakeTable();
  // Column readers are created only when the bracket ends, so even a row counted as pending cannot
  // be read inside it.
  t->ReadersAtEnd = true;
  t->CountEditedRow = true;
  t->Write([&] {
    t->Append();
    t->SetAsInteger(0, 3);
    // No readers yet: reads refuse instead of reaching a missing reader.
    EXPECT_EQ(ErrorOf([&] { t->AsInteger(0, 0); }), "Data set is not in the opened state");
  });
  EXPECT_EQ(t->AsInteger(0, 0), 3);
  t->Close();
  // One reader was made for each of the two columns, and Close finalizes both.
  EXPECT_EQ(t->FinalizedReaders, 2);
}

TEST(DataSetWriting, DataColumnsAreTheColumnsOfTheTable) {
  Owned<TTestTable> t = MakeTable();
  t->Open();
  Ref<IQZDataColumns> columns = t->GetDataColumns();
  ASSERT_TRUE(columns);
  EXPECT_EQ(columns->get_Count(), 2);
  EXPECT_EQ(columns->DataColumnAt(1)->get_Name(), "Name");
  EXPECT_EQ(columns->DataColumnAt(1)->get_DataType(), dtString);
  Ref<IQZCustomDataSet> owner = columns->get_DataSet();
  Ref<IQZCustomDataSet> self;
  ASSERT_EQ(t->QueryInterface(IQZCustomDataSet::IID, self.put_void()), S_OK);
  // Identity is compared through the helper, not by raw pointers, since one object can hand out
  // different interface pointers.
  EXPECT_TRUE(SameInterfaceInstance(owner.get(), self.get()));
  Ref<IQZDataSetWriter> writer;
  EXPECT_EQ(t->QueryInterface(IQZDataSetWriter::IID, writer.put_void()), S_OK);
  Ref<IQZTupleWriter> tuple;
  EXPECT_EQ(t->QueryInterface(IQZTupleWriter::IID, tuple.put_void()), S_OK);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST(DataSetConversion, ForeignValuesGoThroughTheDataColumn) {
  Owned<TTestTable> t = NewOwned<TTestTable>();
  t->AddDef(dtInteger);
  t->AddDef(dtFloat);
  t->AddDef(dtString);
  t->Write([&] {
    t->Append();
    // The text "17" meets an Integer column, so it is converted first and stored by the column's
    // own type.
    t->SetAsString(0, "17");
    t->SetAsInteger(1, 5);
    t->SetAsFloat(2, 0.5);
    t->SetAsVariant(0, Variant("12"));
    t->SetAsVariant(2, Variant("x"));
  });
  // Each entry names the type of the column and not of the setter: SetAsInteger on column 1 is
  // logged as "Float 1 5".
  EXPECT_EQ(t->Writes,
            (Log{"Integer 0 17", "Float 1 5", "String 2 0.5", "Integer 0 12", "String 2 x"}));
}

TEST(DataSetConversion, ValuesThatDoNotConvertLeaveTheCellAsItWas) {
  Owned<TTestTable> t = NewOwned<TTestTable>();
  t->AddDef(dtInteger);
  t->AddDef(dtNone);
  t->Write([&] {
    t->Append();
    t->SetAsInteger(0, 3);
    // The conversion raises before the cell is touched, so the 3 written above stays and no second
    // Integer entry is logged.
    EXPECT_NE(ErrorOf([&] { t->SetAsString(0, "abc"); }), testing::kNoError);
    // A column without a type takes no value, and raises instead of coming back again.
    EXPECT_EQ(ErrorOf([&] { t->SetAsInteger(1, 1); }),
              "Could not convert variant of type (Int64) into type (Null)");
    EXPECT_EQ(ErrorOf([&] { t->SetAsVariant(1, Variant("v")); }).substr(0, 26),
              "Could not convert variant ");
    // Clearing needs no conversion, so it works even on the column without a type.
    t->ClearValue(1);
  });
  EXPECT_EQ(t->Writes, (Log{"Integer 0 3", "Null 1 "}));
  EXPECT_EQ(t->AsInteger(0, 0), 3);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST(DataSetPersistence, ColumnDefsElementRoundTrip) {
  Owned<TTestTable> t = MakeTable();
  // A size set explicitly gives the comparison after loading a value that must have travelled
  // through the element.
  t->ColumnDefs()->ColumnDefAtIndex(1)->set_Size(12);
  RegisterDataSets();
  Ref<IQZConfig> doc = CreateConfig(CreateScheme("Table", t->GetConfigSchemeType().get()).get());
  Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("Table", nullptr);
  t->SaveConfig(root.get());
  // Writer and reader are two interfaces of one element, so the configuration is read back without
  // going through text.
  Ref<IQZConfigReaderElement> reader = root.As<IQZConfigReaderElement>();
  ASSERT_TRUE(reader->get_Elements()->FindReader("ColumnDefs"));
  // Nothing in this test asked for statistics, and so no element is written for them.
  EXPECT_FALSE(reader->get_Elements()->FindReader("Statistics"));

  Owned<TTestTable> loaded = NewOwned<TTestTable>();
  // The recorder is attached before LoadConfig, so the notices the loading causes are logged too.
  TEventRecorder events(loaded.get());
  loaded->LoadConfig(reader.get());
  ASSERT_EQ(loaded->ColumnDefs()->GetCount(), 2);
  EXPECT_EQ(loaded->ColumnDefs()->ColumnDefAt(0)->get_Name(), "Id");
  EXPECT_EQ(loaded->ColumnDefs()->ColumnDefAt(1)->get_DataType(), dtString);
  EXPECT_EQ(loaded->ColumnDefs()->ColumnDefAt(1)->get_Size(), 12);
  // The loaded definitions are the table's: a change of them reaches OnChange.
  EXPECT_FALSE(events.Take().empty());

  // The element is required.
  Ref<IQZConfig> other = CreateConfig(CreateScheme("Table", t->GetConfigSchemeType().get()).get());
  // The element is added but no table is saved into it, so it has no ColumnDefs child for
  // LoadConfig to find.
  Ref<IQZConfigWriterElement> bare = other->get_Elements()->Add("Table", nullptr);
  EXPECT_EQ(ErrorOf([&] { loaded->LoadConfig(bare.As<IQZConfigReaderElement>().get()); }),
            "Configuration element with ColumnDefs name not found");
}

// The identifier of the data-set writer, as other processes know it.
TEST(DataSetInterfaces, IdentifiersAreTheSystemOnes) {
  // The expected text is spelled out instead of taken from the interface, so a changed identifier
  // fails here.
  EXPECT_EQ(GuidToString(IQZDataSetWriter::IID), "{DA259670-2FB1-44FD-BE3B-F8551E3B8D21}");
}

}  // namespace
}  // namespace qz
