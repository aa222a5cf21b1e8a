// The table view's shown columns: changes reported once, the format tests, the samples, the
// index of the shown input columns and the stored form.
#include "views/table/browse_columns.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/threads/execution_context.h"
#include "data/extensions/display_format_extension.h"
#include "data/table/column_defs.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "views/views_module.h"

namespace qz {
namespace {

class BrowseColumns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterViewsModule(); }
  void SetUp() override {
    fColumns = NewOwned<TQZBrowseColumnCollection>();
    fColumns->OnUpdate = [this](TQZCustomCollection*, TQZCustomCollectionItem*) { ++fUpdates; };
  }
  void TearDown() override { fColumns.reset(); }
  Owned<TQZBrowseColumnCollection> fColumns;
  int fUpdates = 0;
};

TEST_F(BrowseColumns, ASetterReportsOnlyAChange) {
  TQZBrowseColumnItem* item = fColumns->AddColumn();
  fUpdates = 0;
  item->set_Width(0);
  item->set_InGrid(true);
  item->set_DisplayFormat("");
  EXPECT_EQ(fUpdates, 0);
  item->set_Width(40);
  EXPECT_EQ(fUpdates, 1);
  item->set_Width(40);
  item->set_Locked(true);
  item->set_InDetail(false);
  item->set_UseCustomFormat(true);
  item->SetDataType(dtFloat);
  EXPECT_EQ(fUpdates, 5);
  // The source index is not a setting: no report.
  item->SetSourceColumnIndex(3);
  EXPECT_EQ(fUpdates, 5);
}

TEST_F(BrowseColumns, TestDisplayFormat) {
  struct Case {
    const char* sample;
    const char* format;
    TQZDataType type;
    const char* expected;
  };
  for (const Case& k : std::vector<Case>{{"1234.5678", "0.00", dtFloat, "1234.57"},
                                         {"abc", "0.00", dtFloat, ""},
                                         {"42", "000", dtInteger, "042"},
                                         {"4x2", "000", dtInteger, ""},
                                         // With the settings' thousands separator and blanks.
                                         {" 1,234 ", "0", dtInteger, "1234"},
                                         {"-2,147,483,648", "0", dtInteger, "-2147483648"},
                                         // A plain integer text, hexadecimal too.
                                         {"$1F", "0", dtInteger, "31"},
                                         // The sample is a 32-bit integer.
                                         {"2147483647", "0", dtInteger, "2147483647"},
                                         {"2147483648", "0", dtInteger, ""},
                                         {"1,,234", "0", dtInteger, ""},
                                         {"abc", "0.00", dtString, ""},
                                         {"true", "0", dtBoolean, ""},
                                         {"", "", dtVariant, ""},
                                         {"not a date", "yyyy", dtDateTime, ""},
                                         {"2001.02.03 25:99", "yyyy", dtDateTime, ""}})
    EXPECT_EQ(fColumns->TestDisplayFormat(k.sample, k.format, k.type), k.expected)
        << k.sample << " / " << k.format;
  // A date and time in the collection's own short date format: the date part and the time part
  // split at the last blank, the moment formatted anew.
  const std::string moment = fColumns->GetDateTimeFormatSamples({"ddddd hh:nn"}).at(0);
  EXPECT_EQ(fColumns->TestDisplayFormat(moment, "yyyy hh:nn", dtDateTime), "2001 13:30") << moment;
  const std::string day = fColumns->GetDateTimeFormatSamples({"ddddd"}).at(0);
  EXPECT_EQ(fColumns->TestDisplayFormat(day, "yyyy hh:nn", dtDateTime), "2001 00:00") << day;
  EXPECT_TRUE(fColumns->GetDateTimeFormatSamples({}).empty());
  EXPECT_EQ(fColumns->GetDateTimeFormatSamples({"yyyy", "hh:nn"}),
            (std::vector<std::string>{"2001", "13:30"}));
  TQZFormatSamples samples = fColumns->get_FormatSamples();
  // The default formats (no format settings given).
  EXPECT_EQ(samples.FloatSample, "1234.5678");
  EXPECT_EQ(samples.DateSample.rfind("3/14/01 1:30:55", 0), 0u) << samples.DateSample;
}

TEST_F(BrowseColumns, TheSourceIndexFindsTheItemAfterMovesAndDeletions) {
  for (int i = 0; i < 4; ++i) {
    TQZBrowseColumnItem* item = fColumns->AddColumn();
    item->SetName("c" + std::to_string(i));
    item->SetSourceColumnIndex(i);
  }
  EXPECT_EQ(fColumns->FindBySourceIndex(2)->Name(), "c2");
  fColumns->Move(3, 0);
  EXPECT_EQ(fColumns->FindBySourceIndex(3)->Name(), "c3");
  EXPECT_EQ(fColumns->FindBySourceIndex(0)->Name(), "c0");
  fColumns->Delete(1);  // "c0"
  EXPECT_EQ(fColumns->FindBySourceIndex(0), nullptr);
  EXPECT_EQ(fColumns->FindBySourceIndex(2)->Name(), "c2");
  EXPECT_EQ(fColumns->FindBySourceIndex(-1), nullptr);
  EXPECT_EQ(fColumns->FindBySourceIndex(9), nullptr);
}

TEST_F(BrowseColumns, StoredForm) {
  TQZBrowseColumnItem* item = fColumns->AddColumn();
  item->SetName("Sales");
  item->SetDataType(dtFloat);
  item->SetWidth(120);
  item->SetInDetail(false);
  item->SetLocked(true);
  item->SetDisplayFormat("0.00");
  const std::string xml =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fColumns.get()), false);
  for (const char* key : {"Name=\"Sales\"", "Width=\"120\"", "InDetail=\"false\"",
                          "Locked=\"true\"", "DisplayFormat=\"0.00\""})
    EXPECT_NE(xml.find(key), std::string::npos) << key << "\n" << xml;
  auto copy = NewOwned<TQZBrowseColumnCollection>();
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy.get()),
                           TQZBrowseColumnCollection::PublishedSchemeType().get(), xml, false);
  ASSERT_EQ(copy->GetCount(), 1);
  EXPECT_EQ(copy->Column(0)->GetDataType(), dtFloat);
  EXPECT_EQ(copy->Column(0)->GetWidth(), 120);
  EXPECT_FALSE(copy->Column(0)->GetInDetail());
  EXPECT_TRUE(copy->Column(0)->GetLocked());
  EXPECT_EQ(copy->Column(0)->GetDisplayFormat(), "0.00");
  EXPECT_EQ(copy->Column(0)->SourceColumnIndex(), -1);
}

// A column definition of defs named name and typed type; with a format, carrying the
// display-format extension with it (added as a user adds it to the definition's list).
Ref<IQZColumnDef> AddDef(TQZColumnDefs* defs, const std::string& name, TQZDataType type,
                         const std::optional<std::string>& format) {
  Ref<IQZColumnDef> def = defs->AddColumnDef();
  def->set_Name(name);
  def->set_DataType(type);
  if (format) {
    Ref<IQZExtensionsEx> list = def->get_Extensions().As<IQZExtensionsEx>();
    Ref<IQZEditableDisplayFormatExtension> e =
        list->AddByGuid(IQZEditableDisplayFormatExtensionVendor::IID)
            .As<IQZEditableDisplayFormatExtension>();
    e->set_DisplayFormat(*format);
  }
  return def;
}

Ref<IQZEditableDisplayFormatExtension> FormatExtensionOf(IQZColumnDef* def) {
  return FindExtensionAs<IQZEditableDisplayFormatExtension>(def->get_Extensions().get());
}

// The item's format comes from the input column's display-format extension while the user set
// none: marked as the definition's, stored empty and taken afresh on the next reconciliation;
// a format the user sets wins, clears the mark and is stored.
TEST_F(BrowseColumns, TheFormatOfTheColumnDefinitionUntilTheUserSetsOne) {
  struct Case {
    const char* Name;
    std::optional<std::string> DefFormat;    // nullopt: the definition has no extension
    std::optional<std::string> UserFormat;   // set on the item after the first take-over
    std::optional<std::string> LaterFormat;  // the definition's format before the second one
    std::string Format;
    bool FromDef;
  };
  const Case cases[] = {
      {"no extension", std::nullopt, std::nullopt, std::nullopt, "", false},
      {"empty extension", "", std::nullopt, std::nullopt, "", false},
      {"from the extension", "0.00", std::nullopt, std::nullopt, "0.00", true},
      {"the user's wins", "0.00", "0.0", std::nullopt, "0.0", false},
      {"the user's without extension", std::nullopt, "0.0", std::nullopt, "0.0", false},
      {"follows the definition", "0.00", std::nullopt, "0.000", "0.000", true},
      {"the user's stays", "0.00", "0.0", "0.000", "0.0", false},
      {"the definition's emptied", "0.00", std::nullopt, "", "", false},
      {"the user's cleared", "0.00", "", "#,##0", "#,##0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Owned<TQZColumnDefs> defs = NewOwned<TQZColumnDefs>();
    AddDef(defs.get(), "Id", dtInteger, std::nullopt);
    Ref<IQZColumnDef> def = AddDef(defs.get(), "Amount", dtFloat, c.DefFormat);
    fColumns->Clear();
    fColumns->AssignFromColumnInfos(static_cast<IQZColumnDefs*>(defs.get()));
    ASSERT_EQ(fColumns->GetCount(), 2);
    TQZBrowseColumnItem* item = fColumns->Column(1);
    EXPECT_EQ(item->SourceColumnIndex(), 1);
    EXPECT_EQ(item->GetDataType(), dtFloat);
    EXPECT_EQ(item->GetDisplayFormat(), c.DefFormat.value_or(""));
    if (c.UserFormat) {
      item->set_DisplayFormat(*c.UserFormat);
      EXPECT_FALSE(item->FormatFromColumnDef());
    }
    if (c.LaterFormat) FormatExtensionOf(def.get())->set_DisplayFormat(*c.LaterFormat);
    item->AssignFromColumn(def.get());
    EXPECT_EQ(item->GetDisplayFormat(), c.Format);
    EXPECT_EQ(item->FormatFromColumnDef(), c.FromDef);
    EXPECT_EQ(item->get_DisplayFormat(), c.Format);
    EXPECT_EQ(fColumns->Column(0)->GetDisplayFormat(), "");

    // Stored empty when it is the definition's; loaded back and reconciled, the definition's
    // format is taken again.
    const std::string xml =
        testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fColumns.get()), false);
    const std::string stored = c.FromDef ? "" : c.Format;
    EXPECT_EQ(xml.find("DisplayFormat=\"" + c.Format + "\"") != std::string::npos, !stored.empty())
        << xml;
    auto copy = NewOwned<TQZBrowseColumnCollection>();
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy.get()),
                             TQZBrowseColumnCollection::PublishedSchemeType().get(), xml, false);
    ASSERT_EQ(copy->GetCount(), 2);
    EXPECT_EQ(copy->Column(1)->GetDisplayFormat(), stored);
    EXPECT_FALSE(copy->Column(1)->FormatFromColumnDef());
    copy->Column(1)->AssignFromColumn(def.get());
    EXPECT_EQ(copy->Column(1)->GetDisplayFormat(), c.Format);
    EXPECT_EQ(copy->Column(1)->FormatFromColumnDef(), c.FromDef);
  }
}

// The copies: from a column definition its type, index and the format of its extension
// (marked as the definition's); from another shown column, by its interface or as an object,
// its settings with its format and where the format came from.
TEST_F(BrowseColumns, CopiesTakeTheFormatAndWhereItCameFrom) {
  enum Source { kDef, kItemInterface, kItemObject };
  struct Case {
    const char* Name;
    Source From;
    std::optional<std::string> DefFormat;
    std::optional<std::string> UserFormat;  // set on the source item
    std::string Format;
    bool FromDef;
  };
  const Case cases[] = {
      {"definition with format", kDef, "0.00", std::nullopt, "0.00", true},
      {"definition with empty format", kDef, "", std::nullopt, "", false},
      {"definition without extension", kDef, std::nullopt, std::nullopt, "", false},
      {"item, definition's format", kItemInterface, "0.00", std::nullopt, "0.00", true},
      {"item, user's format", kItemInterface, "0.00", "0.0", "0.0", false},
      {"item, no format", kItemInterface, std::nullopt, std::nullopt, "", false},
      {"object, definition's format", kItemObject, "0.00", std::nullopt, "0.00", true},
      {"object, user's format", kItemObject, std::nullopt, "#", "#", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Owned<TQZColumnDefs> defs = NewOwned<TQZColumnDefs>();
    AddDef(defs.get(), "Id", dtInteger, std::nullopt);
    Ref<IQZColumnDef> def = AddDef(defs.get(), "Amount", dtFloat, c.DefFormat);
    fColumns->Clear();
    // The source item in a collection of its own (names are unique within one).
    auto others = NewOwned<TQZBrowseColumnCollection>();
    TQZBrowseColumnItem* source = others->AddColumn();
    source->AssignFromColumn(def.get());
    source->SetWidth(77);
    source->SetLocked(true);
    if (c.UserFormat) source->SetDisplayFormat(*c.UserFormat);
    TQZBrowseColumnItem* target = fColumns->AddColumn();
    target->SetDisplayFormat("stale");
    fUpdates = 0;
    switch (c.From) {
      case kDef:
        target->AssignFrom(def.get());
        EXPECT_EQ(target->GetDataType(), dtFloat);
        EXPECT_EQ(target->SourceColumnIndex(), 1);
        EXPECT_EQ(target->GetWidth(), 0);
        break;
      case kItemInterface:
        target->AssignFrom(static_cast<IQZBrowseColumnItem*>(source));
        EXPECT_EQ(target->GetWidth(), 77);
        EXPECT_TRUE(target->GetLocked());
        EXPECT_EQ(target->SourceColumnIndex(), 1);
        break;
      case kItemObject:
        target->Assign(source);
        EXPECT_EQ(target->GetDataType(), dtFloat);
        EXPECT_EQ(target->GetWidth(), 77);
        break;
    }
    EXPECT_EQ(target->GetDisplayFormat(), c.Format);
    EXPECT_EQ(target->FormatFromColumnDef(), c.FromDef);
    EXPECT_EQ(target->GetStoredDisplayFormat(), c.FromDef ? "" : c.Format);
    // One bracketed report for the whole copy.
    EXPECT_EQ(fUpdates, 1);
  }
}

}  // namespace
}  // namespace qz
