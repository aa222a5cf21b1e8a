/*
 * Checks header items from naming to request: which names are accepted, how unique names are
 * generated, when a change is reported, and that names and values survive saving, loading and
 * assigning. The tests go through the public collection calls, and ErrorOf turns a raised error
 * into text to compare.
 */
#include "nodes/io/http_headers.h"

#include <gtest/gtest.h>

#include "core/testing/error_of.h"
#include "nodes/io/testing/config_text.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::LoadConfigXml;
using testing::SaveConfigXml;

TEST(HTTPHeaderItems, NamesAreTokensUniqueAndGenerated) {
  Owned<TQZHTTPHeadersCollection> headers = NewOwned<TQZHTTPHeadersCollection>(nullptr);
  TQZHTTPHeaderItem* a = headers->AddHeader();
  EXPECT_EQ(a->Name(), "header0");
  // Covers letters, digits and the punctuation a token may hold. None of these names is a
  // separator case, so each must be stored unchanged.
  for (const char* good : {"X-Request-Id", "Accept", "x_1", "A!#$%&'*+.^`|~9"}) {
    a->SetName(good);
    EXPECT_EQ(a->Name(), good);
  }
  // Not identifiers, but no blank, control character or separator either.
  for (const char* bad : {"X Request", "Host:", "", "a\tb", "a/b", "{x}", "q\"", "ä"})
    EXPECT_EQ(ErrorOf([&] { a->SetName(bad); }), std::string("Invalid ") + bad + " header name")
        << bad;
  EXPECT_EQ(a->Name(), "A!#$%&'*+.^`|~9");  // unchanged by a refused name
  a->SetName("Accept");
  TQZHTTPHeaderItem* b = headers->AddHeader();
  EXPECT_EQ(b->Name(), "header1");
  // Just some error is expected here, not its wording. The next line shows that the generated name
  // outlives the refusal.
  EXPECT_NE(ErrorOf([&] { b->SetName("Accept"); }), "");  // unique in the collection
  EXPECT_EQ(b->Name(), "header1");
}

TEST(HTTPHeaderItems, ValuesPersistCopyAndFeedARequest) {
  Owned<TQZHTTPHeadersCollection> headers = NewOwned<TQZHTTPHeadersCollection>(nullptr);
  int updates = 0;
  headers->OnUpdate = [&](TQZCustomCollection*, TQZCustomCollectionItem*) { ++updates; };
  TQZHTTPHeaderItem* a = headers->AddHeader();
  a->SetName("X-Token");
  // Adding and naming the item may have raised the count, so it starts over to measure the value
  // alone.
  updates = 0;
  a->SetHeaderValue("abc; q=1");
  EXPECT_EQ(updates, 1);
  a->SetHeaderValue("abc; q=1");
  EXPECT_EQ(updates, 1);  // the same value is no change
  TQZHTTPHeaderItem* b = headers->AddHeader();
  b->SetName("Accept-Language");
  b->SetHeaderValue("lv");

  const std::string saved = SaveConfigXml(headers.get());
  EXPECT_NE(saved.find("HeaderValue"), std::string::npos) << saved;
  // Loading into a fresh collection proves that the data comes from the saved text, not from the
  // first collection.
  Owned<TQZHTTPHeadersCollection> again = NewOwned<TQZHTTPHeadersCollection>(nullptr);
  LoadConfigXml(again.get(), saved);
  ASSERT_EQ(again->GetCount(), 2);
  ASSERT_TRUE(again->FindHeader("X-Token"));
  EXPECT_EQ(again->FindHeader("X-Token")->GetHeaderValue(), "abc; q=1");

  const std::vector<TQZHTTPHeader> list = again->Headers();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, "X-Token");
  EXPECT_EQ(list[1].Name, "Accept-Language");
  EXPECT_EQ(list[1].Value, "lv");

  // Assigning an item copies its name and its value.
  Owned<TQZHTTPHeadersCollection> other = NewOwned<TQZHTTPHeadersCollection>(nullptr);
  TQZHTTPHeaderItem* c = other->AddHeader();
  c->Assign(b);
  EXPECT_EQ(c->Name(), "Accept-Language");
  EXPECT_EQ(c->GetHeaderValue(), "lv");
}

}  // namespace
}  // namespace qz
