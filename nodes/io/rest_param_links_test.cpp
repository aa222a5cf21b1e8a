/*
 * Tests the type rule, the check before a run, and the naming and storage of links. The fixture
 * declares a String parameter "city" and a Float parameter "n" beside a map of four typed columns,
 * and its Verify turns that map into the lookup callback the check expects. Tests then change
 * links or columns step by step, so the order of statements within a test matters.
 */
#include "nodes/io/rest_param_links.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

#include "core/testing/error_of.h"
#include "nodes/io/testing/config_text.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::LoadConfigXml;
using testing::SaveConfigXml;

TEST(RESTParamLinks, ColumnTypesThatSuitAParameter) {
  const TQZDataType kTypes[] = {dtBoolean, dtDateTime, dtFloat, dtInteger, dtString, dtVariant};
  // Every pair: equal, Variant on either side, and the widenings below; nothing else.
  const std::set<std::pair<TQZDataType, TQZDataType>> kWidenings = {
      {dtInteger, dtFloat}, {dtInteger, dtString}, {dtBoolean, dtInteger}, {dtBoolean, dtFloat}};
  // Six types on each side give 36 pairs, so both directions of every widening are covered:
  // Integer to Float must pass and Float to Integer must fail.
  for (TQZDataType column : kTypes)
    for (TQZDataType param : kTypes) {
      const bool expected = column == param || column == dtVariant || param == dtVariant ||
                            kWidenings.contains({column, param});
      EXPECT_EQ(RESTColumnSuitsParam(column, param), expected)
          << static_cast<int>(column) << " -> " << static_cast<int>(param);
    }
  EXPECT_FALSE(RESTColumnSuitsParam(dtBoolean, dtString));
  EXPECT_FALSE(RESTColumnSuitsParam(dtFloat, dtInteger));
}

class RESTRequestColumns : public ::testing::Test {
 protected:
  // The member initialisers below have run by the time this body starts, so fParams already
  // exists.
  RESTRequestColumns() {
    TQZGetRequestParamItem* city = fParams->AddParam();
    city->SetName("city");
    city->SetDataType(dtString);
    TQZGetRequestParamItem* n = fParams->AddParam();
    n->SetName("n");
    n->SetDataType(dtFloat);
  }
  // Without a body argument the name is empty, and the check of body methods then ends before any
  // lookup.
  void Verify(TQZHTTPVerb verb, std::string_view body = {}) {
    VerifyRESTRequestColumns(verb, *fLinks, *fParams, body,
                             [this](std::string_view name) -> std::optional<TQZDataType> {
                               auto it = fColumns.find(std::string(name));
                               // nullopt tells the check that the column does not exist, which is
                               // how "Gone" and "Missing" get skipped.
                               if (it == fColumns.end()) return std::nullopt;
                               return it->second;
                             });
  }
  Owned<TQZGetRequestParamsCollection> fParams = NewOwned<TQZGetRequestParamsCollection>(nullptr);
  Owned<TQZGetRequestParamLinks> fLinks = NewOwned<TQZGetRequestParamLinks>(nullptr);
  std::map<std::string, TQZDataType> fColumns = {
      {"Name", dtString}, {"Count", dtInteger}, {"Flag", dtBoolean}, {"When", dtDateTime}};
};

TEST_F(RESTRequestColumns, LinksOfQueriesAndTheBodyColumn) {
  fLinks->AddLink("city", "Count");  // Integer for String passes
  fLinks->AddLink("n", "Flag");      // Boolean for Float passes
  fLinks->AddLink("zip", "Gone");    // a missing column is skipped
  // An exception here would fail the test, so these two calls assert that all three links are
  // accepted.
  Verify(httpGET);
  Verify(httpDELETE);

  // Link 0 belongs to "city", a String parameter, and a Boolean column does not widen to String.
  fLinks->Link(0)->SetColumnName("Flag");
  EXPECT_EQ(ErrorOf([&] { Verify(httpGET); }),
            "Data type of the input data set field \"Flag\" is incompatible with \"city\" "
            "parameter");
  // Link 0 has to be valid again, or its error would be raised before link 2 is reached. Link 2
  // now names an existing column, so its undeclared parameter "zip" is no longer skipped.
  fLinks->Link(0)->SetColumnName("Name");
  fLinks->Link(2)->SetColumnName("When");
  EXPECT_EQ(ErrorOf([&] { Verify(httpDELETE); }),
            "\"When\" input data set field has been assigned for nonexistent \"zip\" parameter");
  // The links are the query's: a body method checks only its body column.
  Verify(httpPOST);
  // String and Integer columns suit a body; a missing column and an empty name are passed over.
  for (const char* ok : {"Name", "Count", "Missing", ""}) Verify(httpPUT, ok);
  EXPECT_EQ(ErrorOf([&] { Verify(httpPATCH, "When"); }),
            "Data type of the input data set field \"When\" is incompatible with request body");
  // Boolean would suit the Float parameter "n", yet it is refused as a body.
  EXPECT_NE(ErrorOf([&] { Verify(httpPOST, "Flag"); }), "");
}

TEST(RESTParamLinks, NamesAreUniqueAndPersist) {
  Owned<TQZGetRequestParamLinks> links = NewOwned<TQZGetRequestParamLinks>(nullptr);
  int updates = 0;
  links->OnUpdate = [&](TQZCustomCollection*, TQZCustomCollectionItem*) { ++updates; };
  links->AddLink("city", "Name");
  // A lower bound, because naming the link and setting its column may each notify.
  EXPECT_GE(updates, 1);
  // The duplicate fails in SetName, after the item was added, so the count below shows that
  // AddLink removed it.
  EXPECT_NE(ErrorOf([&] { links->AddLink("city", "Other"); }), "");
  EXPECT_EQ(links->GetCount(), 1);  // the refused link is not kept
  links->AddLink("zip", "Code");
  const std::string saved = SaveConfigXml(links.get());
  EXPECT_NE(saved.find("ColumnName"), std::string::npos) << saved;
  Owned<TQZGetRequestParamLinks> again = NewOwned<TQZGetRequestParamLinks>(nullptr);
  // Loading into a fresh collection proves that names and columns come from the saved text.
  LoadConfigXml(again.get(), saved);
  // ASSERT stops the test here on a wrong count, before Link(1) is read.
  ASSERT_EQ(again->GetCount(), 2);
  EXPECT_EQ(again->Link(1)->ParamName(), "zip");
  EXPECT_EQ(again->Link(1)->GetColumnName(), "Code");
}

}  // namespace
}  // namespace qz
