// The table view's shown columns: changes reported once, the format tests, the samples, the
// index of the shown input columns and the stored form.
#include "views/table/browse_columns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/workflow/testing/workflow_fixtures.h"
#include "views/views_module.h"

namespace qz {
namespace {

class BrowseColumns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterViewsModule(); }
  void SetUp() override {
    fColumns = New<TQZBrowseColumnCollection>();
    fColumns->OnUpdate = [this](TQZCustomCollection*, TQZCustomCollectionItem*) { ++fUpdates; };
  }
  void TearDown() override { fColumns->Free(); }
  TQZBrowseColumnCollection* fColumns = nullptr;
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
                                         {"abc", "0.00", dtString, ""},
                                         {"true", "0", dtBoolean, ""},
                                         {"", "", dtVariant, ""}})
    EXPECT_EQ(fColumns->TestDisplayFormat(k.sample, k.format, k.type), k.expected)
        << k.sample << " / " << k.format;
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
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fColumns), false);
  for (const char* key : {"Name=\"Sales\"", "Width=\"120\"", "InDetail=\"false\"",
                          "Locked=\"true\"", "DisplayFormat=\"0.00\""})
    EXPECT_NE(xml.find(key), std::string::npos) << key << "\n" << xml;
  TQZBrowseColumnCollection* copy = New<TQZBrowseColumnCollection>();
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                           TQZBrowseColumnCollection::PublishedSchemeType().get(), xml, false);
  ASSERT_EQ(copy->GetCount(), 1);
  EXPECT_EQ(copy->Column(0)->GetDataType(), dtFloat);
  EXPECT_EQ(copy->Column(0)->GetWidth(), 120);
  EXPECT_FALSE(copy->Column(0)->GetInDetail());
  EXPECT_TRUE(copy->Column(0)->GetLocked());
  EXPECT_EQ(copy->Column(0)->GetDisplayFormat(), "0.00");
  EXPECT_EQ(copy->Column(0)->SourceColumnIndex(), -1);
  copy->Free();
}

}  // namespace
}  // namespace qz
