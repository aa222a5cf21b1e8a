/*
 * Tests the schema tree of the XML reader from single values up to whole repeated rows. The early
 * tests build bare trees by hand through ValueNode and feed them text or TTestValue objects. The
 * later ones build trees from schemas through the fixture and reach nodes by path with N. Bindings
 * and row state live in the tree, so within a test the steps depend on the ones before them.
 * Failures are checked by exact message: ErrorOf runs a callable and returns the text of what it
 * raised.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/registry/prop_invoker.h"
#include "xml/schema_tree.h"
#include "xml/testing/schema_tree_fixture.h"

namespace qz {
namespace {

using testing::ErrorOf;
using Reading = testing::SchemaTreeTest;
using NT = TQZXMLSchemaTreeNodeType;
using Strings = std::vector<std::string>;

// A typed value for AssignValue and CompareValue.
class TTestValue : public TQZImplements<TQZInterfacedObject, IQZValue> {
  QZ_CLASS(TTestValue, TQZInterfacedObject)

 public:
  // A null still reports dtInteger, because its text is empty; only get_IsNull tells it apart from
  // IntValue(0).
  static Ref<TTestValue> Null() { return Make<TTestValue>(0, "", true); }
  TTestValue(int64_t i, std::string s, bool isNull = false)
      : fInt(i), fText(std::move(s)), fNull(isNull) {}
  // The type is deduced from the text: TextValue("abc") is a string and IntValue(5) an integer. An
  // empty text therefore makes an integer 0, not an empty string.
  TQZDataType get_DataType() override { return fText.empty() ? dtInteger : dtString; }
  bool get_AsBoolean() override { return fInt != 0; }
  double get_AsDateTime() override { return static_cast<double>(fInt); }
  double get_AsFloat() override { return static_cast<double>(fInt); }
  int64_t get_AsInteger() override { return fInt; }
  std::string get_AsString() override { return fText; }
  Variant get_AsVariant() override { return fText.empty() ? Variant(fInt) : Variant(fText); }
  bool get_IsNull() override { return fNull; }
  // The GetValueAs functions report failure and leave their argument untouched, so a value can
  // only be read from this class through the get_ accessors above.
  bool GetValueAsBoolean(bool&) override { return false; }
  bool GetValueAsDateTime(double&) override { return false; }
  bool GetValueAsFloat(double&) override { return false; }
  bool GetValueAsInteger(int64_t&) override { return false; }
  bool GetValueAsString(std::string&) override { return false; }

 private:
  int64_t fInt;
  std::string fText;
  bool fNull;
};
Ref<TTestValue> IntValue(int64_t v) { return Make<TTestValue>(v, ""); }
Ref<TTestValue> TextValue(const char* v) { return Make<TTestValue>(0, v); }

// Appends a typed node below a shared root "r", which the first call creates. The name uses the
// child count after the append, so successive calls give v1, v2, v3 and the paths stay distinct.
// The emptiness check must come first, since front() on an empty list is undefined.
TQZXMLSchemaTreeNode* ValueNode(TQZXMLSchemaTree* tree, TQZDataType type,
                                TQZXSDDataTypeRefinement refinement = xmlNone) {
  auto* root = tree->Root()->Children().empty() ? nullptr : tree->Root()->Children().front();
  if (!root) {
    root = tree->Root()->AddChild();
    root->SetNameAndNamespace("r", "");
  }
  auto* n = root->AddChild();
  n->SetNameAndNamespace("v" + std::to_string(root->Children().size()), "");
  n->Value.DataType = type;
  n->Value.Refinement = refinement;
  return n;
}

// Covers text conversion per data type. Variant, date/time and dtNone nodes refuse SetAsString
// altogether, while the other types fail only on text they cannot convert.
TEST_F(Reading, SetAsStringConvertsOrRaisesWithTheExactText) {
  fTree = NewOwned<TQZXMLSchemaTree>();
  auto* b = ValueNode(fTree.get(), dtBoolean);
  b->SetAsString("1");
  EXPECT_TRUE(b->Value.AsBoolean);
  EXPECT_FALSE(b->Value.IsNull);
  auto* i = ValueNode(fTree.get(), dtInteger, xmlInt);
  i->SetAsString("-42");
  EXPECT_EQ(i->Value.AsInteger, -42);
  EXPECT_EQ(i->Value.Text, "-42");
  auto* f = ValueNode(fTree.get(), dtFloat);
  auto* s = ValueNode(fTree.get(), dtString);
  s->SetAsString("text");
  EXPECT_EQ(s->Value.Text, "text");
  // The lambdas run later, inside the loop, so nodes made within them join the tree only then. For
  // xmlInt the message tells two failures apart: "12abc" is malformed (trFormat), while 3000000000
  // is well formed but above 2147483647 (trRange).
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[&] { i->SetAsString("12abc"); },
       "Failed to convert \"12abc\" string to \"xmlInt\" number: trFormat"},
      {[&] { i->SetAsString("3000000000"); },
       "Failed to convert \"3000000000\" string to \"xmlInt\" number: trRange"},
      {[&] { f->SetAsString("NaN"); }, "Failed to convert \"NaN\" string to \"dtFloat\" value"},
      {[&] { b->SetAsString("yes"); }, "Failed to convert \"yes\" string to \"dtBoolean\" value"},
      {[&] { ValueNode(fTree.get(), dtDateTime)->SetAsString("x"); },
       "Attempt to set the SetAsString based value for the \"Date/time\" data type node"},
      {[&] { ValueNode(fTree.get(), dtVariant)->SetAsString("x"); },
       "Attempt to set the SetAsString based value for the \"Variable\" data type node"},
      {[&] { ValueNode(fTree.get(), dtNone)->SetAsString("x"); },
       "Attempt to set or get a value for the node with dtNone data type"},
      {[&] { s->SetDateTimeAsString("2020-01-01", 0); },
       "Failed to set value via the SetDateTimeAsString function for the node with non "
       "\"Date/time\" data type"},
      {[&] { ValueNode(fTree.get(), dtDateTime, xmlDate)->SetDateTimeAsString("2020-13-01", 0); },
       "Failed to convert \"2020-13-01\" string to \"dtDateTime\" value"},
  };
  for (const auto& [f2, message] : cases) EXPECT_EQ(ErrorOf(f2), message);
  EXPECT_EQ(i->Value.AsInteger, -42);  // a failed conversion leaves the value
  auto* d = ValueNode(fTree.get(), dtDateTime, xmlDate);
  d->SetDateTimeAsString("2020-01-02", XMLNoDefaultOffset);
  // A date is kept in AsFloat as a count of days from 1899-12-30, so 2020-01-02 gives 43832 with
  // no fraction.
  EXPECT_DOUBLE_EQ(d->Value.AsFloat, 43832.0);
}

// VariantParseType decides the result: dtNone and dtVariant detect the type from the text, a
// concrete type forces it. "17" thus becomes an integer, a string or a double depending on that
// setting alone.
TEST_F(Reading, SetVariantAsStringDetectsOrFollowsTheParseType) {
  fTree = NewOwned<TQZXMLSchemaTree>();
  auto* v = ValueNode(fTree.get(), dtVariant, xmlInt);
  struct TCase {
    TQZDataType Parse;
    const char* Text;
    TVarType Expected;
  };
  // A number of thirty digits does not fit in 64 bits and falls back to a string rather than to a
  // double, which would lose digits.
  const TCase cases[] = {
      {dtNone, "true", varBoolean},
      {dtNone, "123456789012345678901234567890", varString},  // out of the integer range
      {dtNone, "17", varInt64},
      {dtNone, "2.5", varDouble},
      {dtNone, "hello", varString},
      {dtVariant, "false", varBoolean},
      {dtString, "17", varString},
      {dtFloat, "17", varDouble},
  };
  // One node serves each case in turn, so a new value must also replace the type left by the
  // previous one.
  for (const TCase& c : cases) {
    v->VariantParseType = c.Parse;
    v->SetVariantAsString(c.Text, XMLNoDefaultOffset);
    EXPECT_EQ(v->Value.VariantValue.VarType(), c.Expected) << c.Text;
  }
  // The parse refinement applies here, not the node's own xmlInt, which would accept 300. A byte
  // cannot hold 300, and the message names xmlByte.
  v->VariantParseType = dtInteger;
  v->VariantParseRefinement = xmlByte;
  EXPECT_EQ(ErrorOf([&] { v->SetVariantAsString("300", 0); }),
            "Failed to convert \"300\" string to \"xmlByte\" number: trRange");
  // This message names the refinement, xmlDate, where SetDateTimeAsString on a date node names the
  // data type, dtDateTime.
  v->VariantParseType = dtDateTime;
  v->VariantParseRefinement = xmlDate;
  EXPECT_EQ(ErrorOf([&] { v->SetVariantAsString("x", 0); }),
            "Failed to convert \"x\" string to \"xmlDate\" value");
  EXPECT_EQ(ErrorOf([&] { ValueNode(fTree.get(), dtString)->SetVariantAsString("x", 0); }),
            std::string(SNotVariantNode));
}

// CompareValue orders the node against its argument: -1 when the node is smaller, 0 when equal, 1
// when greater. Null equals null and sorts before a value.
TEST_F(Reading, AssignAndCompareValues) {
  fTree = NewOwned<TQZXMLSchemaTree>();
  auto* i = ValueNode(fTree.get(), dtInteger, xmlLong);
  auto* s = ValueNode(fTree.get(), dtString);
  auto null = TTestValue::Null();
  auto five = IntValue(5);
  // A new node starts out null, which is why it equals null and is below 5 before the first
  // assignment.
  EXPECT_EQ(i->CompareValue(null.get()), 0);
  EXPECT_EQ(i->CompareValue(five.get()), -1);
  i->AssignValue(five.get());
  EXPECT_EQ(i->CompareValue(five.get()), 0);
  EXPECT_EQ(i->CompareValue(null.get()), 1);
  // The temporary lives until the end of the full expression, so the raw pointer from get() stays
  // valid during the call.
  EXPECT_EQ(i->CompareValue(IntValue(9).get()), -1);
  i->AssignValue(null.get());
  EXPECT_TRUE(i->Value.IsNull);
  s->AssignValue(TextValue("abc").get());
  // A prefix sorts before the longer text.
  EXPECT_EQ(s->CompareValue(TextValue("abcd").get()), -1);
  // The third character is "é" in UTF-8. Its first byte, 0xC3, must rank above "c" (0x63);
  // comparing signed chars would make it negative and turn the result around.
  EXPECT_EQ(s->CompareValue(TextValue("ab\xC3\xA9").get()), -1);
  EXPECT_EQ(ErrorOf([&] { ValueNode(fTree.get(), dtNone)->AssignValue(five.get()); }),
            "Attempt to set or get a value for the node with dtNone data type");
}

// Without shared columns, a column holds at most one node for each root element, so /one{} and
// /two{} can both use column 3.
TEST_F(Reading, ColumnBindingsKeepOneNodePerRootElement) {
  Shapes({"/one{}", "/two{}"});
  N("/one{}/a")->SetColumnIndex(3);
  N("/two{}/a")->SetColumnIndex(3);
  N("/one{}/@id")->SetColumnIndex(3);  // same root element as /one{}/a: replaces it
  EXPECT_EQ(*fTree->ColumnPathList(3), (Strings{"/one{}/@id", "/two{}/a"}));
  EXPECT_EQ(N("/one{}/a")->Value.ColumnIndex, 3);  // its own index stays
  N("/two{}/a")->SetColumnIndex(-1);
  EXPECT_EQ(*fTree->ColumnPathList(3), (Strings{"/one{}/@id"}));
  // Deselecting unbinds; ClearSelection empties every list.
  N("/one{}/@id")->set_Selected(true);
  N("/one{}/@id")->set_Selected(false);
  EXPECT_EQ(N("/one{}/@id")->Value.ColumnIndex, -1);
  N("/one{}/b")->SetColumnIndex(4);
  fTree->ClearSelection();
  // After ClearSelection the lookup returns null, whereas unbinding the last node by index leaves
  // an empty list, as the next test shows. Callers have to handle both before they dereference.
  EXPECT_EQ(fTree->ColumnPathList(4), nullptr);

  Build(testing::SchemaText("shapes.xsd"), {"/one{}"}, /*sharedColumns=*/true);
  N("/one{}/a")->SetColumnIndex(1);
  N("/one{}/@id")->SetColumnIndex(1);
  // With shared columns the second binding is added beside the first instead of replacing it.
  EXPECT_EQ(fTree->ColumnPathList(1)->size(), 2u);
}

// A bound node whose path changes stays bound under its new path (and so do its bound
// descendants); a node that becomes a copy of another root node loses its bindings.
TEST_F(Reading, ColumnBindingsFollowPathChanges) {
  // The change runs after the nodes are bound; column3 and column4 are the complete path lists
  // expected afterwards.
  struct Case {
    const char* name;
    std::function<void(TQZXMLSchemaTree*)> change;
    Strings column3, column4;
  };
  // In the namespace case the children gain an explicit {}: their empty namespace now differs from
  // the root's urn:q, so the path has to spell it out. Renaming the root or storing another path
  // for it must carry the bindings of a and @id along.
  const Case cases[] = {
      {"renamed node",
       [](TQZXMLSchemaTree* t) { t->FindNodeByPath("/one{}/a")->SetName("a2"); },
       {"/one{}/a2"},
       {"/one{}", "/one{}/@id"}},
      {"renamed root",
       [](TQZXMLSchemaTree* t) { t->FindNodeByPath("/one{}")->SetName("uno"); },
       {"/uno{}/a"},
       {"/uno{}", "/uno{}/@id"}},
      {"new namespace",
       [](TQZXMLSchemaTree* t) { t->FindNodeByPath("/one{}")->SetNamespaceURI("urn:q"); },
       {"/one{urn:q}/a{}"},
       {"/one{urn:q}", "/one{urn:q}/@id{}"}},
      {"stored path",
       [](TQZXMLSchemaTree* t) { t->FindNodeByPath("/one{}")->SetPathRaw("/one_4{}"); },
       {"/one_4{}/a"},
       {"/one_4{}", "/one_4{}/@id"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh tree, because the change renames nodes that the next case looks up
    // by their old paths.
    Build(testing::SchemaText("shapes.xsd"), {"/one{}"}, /*sharedColumns=*/true);
    // The pointers are taken before the change, as the old paths may no longer find these nodes.
    TQZXMLSchemaTreeNode* a = N("/one{}/a");
    TQZXMLSchemaTreeNode* id = N("/one{}/@id");
    TQZXMLSchemaTreeNode* root = N("/one{}");
    a->SetColumnIndex(3);
    // Column 4 gets id first and root second, yet the expected lists start with the root, so list
    // order is not binding order. Two nodes of one root in a column also require the shared mode.
    id->SetColumnIndex(4);
    root->SetColumnIndex(4);
    c.change(fTree.get());
    EXPECT_EQ(*fTree->ColumnPathList(3), c.column3);
    EXPECT_EQ(*fTree->ColumnPathList(4), c.column4);
    // Unbinding removes the entry under the path the node has now.
    a->SetColumnIndex(-1);
    id->SetColumnIndex(-1);
    root->SetColumnIndex(-1);
    EXPECT_TRUE(fTree->ColumnPathList(3)->empty());
    EXPECT_TRUE(fTree->ColumnPathList(4)->empty());
  }

  // Without shared columns, a renamed node is still the one a sibling replaces.
  Shapes({"/one{}"});
  N("/one{}/a")->SetColumnIndex(3);
  N("/one{}/a")->SetName("a2");
  // The replacement has to find the entry as /one{}/a2; one still stored under /one{}/a would
  // remain beside @id.
  N("/one{}/@id")->SetColumnIndex(3);
  EXPECT_EQ(*fTree->ColumnPathList(3), (Strings{"/one{}/@id"}));
}

// SetOrigin turns the copy of /one{} into a copy of /two{}, so its path becomes /two_1{} and the
// column indexes of the copy and its children return to -1.
TEST_F(Reading, ADuplicateMadeACopyOfAnotherRootLosesItsBindings) {
  Shapes({"/one{}", "/two{}"});
  TQZXMLSchemaTreeNode* d = fTree->CreateDuplicateRootNode(N("/one{}"));
  N("/one_1{}/a")->SetColumnIndex(3);
  N("/one_1{}/@id")->SetColumnIndex(4);
  d->SetColumnIndex(5);
  N("/two{}/a")->SetColumnIndex(3);
  fTree->SetOrigin(d, N("/two{}"));
  EXPECT_EQ(d->Path, "/two_1{}");
  EXPECT_EQ(d->Value.ColumnIndex, -1);
  EXPECT_EQ(N("/two_1{}/a")->Value.ColumnIndex, -1);
  // Column 3 held nodes of both the duplicate and /two{}. Only the duplicate's entry may go, so
  // the new origin keeps its own binding.
  EXPECT_EQ(*fTree->ColumnPathList(3), (Strings{"/two{}/a"}));
  EXPECT_TRUE(fTree->ColumnPathList(4)->empty());
  EXPECT_TRUE(fTree->ColumnPathList(5)->empty());
}

// Substitutes share the limit of their head. With MaxOcc 2, one book and one disc use it up, and
// book reports the limit although it occurred once itself.
TEST_F(Reading, OccurrencesOfSubstitutesCountOnTheirHead) {
  Shapes({"/shop{}"});
  auto* item = N("/shop{}/item");
  auto* book = N("/shop{}/book");
  auto* disc = N("/shop{}/disc");
  EXPECT_EQ(item->MaxOcc, 2);
  ASSERT_EQ(item->SubstituteCount(), 2);
  EXPECT_EQ(item->Substitute(1)->SubstitutionHead, item);
  EXPECT_EQ(ErrorOf([&] { item->Substitute(2); }),
            "Value 2 of \"Index\" parameter is out of [0; 1] range");
  EXPECT_EQ(ErrorOf([&] { item->Substitute(-1); }),
            "Value -1 of \"Index\" parameter is out of [0; 1] range");
  book->IncOccurrence();
  EXPECT_FALSE(disc->IsOccurrenceLimitReached());
  disc->IncOccurrence();
  EXPECT_TRUE(book->IsOccurrenceLimitReached());
  EXPECT_EQ(item->OccurrenceCount, 2);
  // Resetting from the root reaches the count kept on the head further down.
  N("/shop{}")->ResetCounts();
  EXPECT_FALSE(item->IsOccurrenceLimitReached());
}

// Follows the row state of /one{}, where b repeats and the "(b) index" node holds the row number.
TEST_F(Reading, RowsOfARepeatedElement) {
  Shapes({"/one{}"});
  auto* one = N("/one{}");
  auto& status = one->AggregationStatus;
  // The paths are collected first and then resolved to nodes of the tree, so these two calls must
  // keep this order.
  status.BuildRowValuePaths(one);
  status.ResolveRowValueNodes(fTree.get());
  EXPECT_EQ(status.IndexNode, N("/one{}/(b) index"));
  EXPECT_EQ(status.RepeatedNode, N("/one{}/b"));
  // Sorting makes the check independent of the order in which the nodes were collected. The
  // repeated element and its index node are not among the values.
  Strings values = Paths(status.ValueNodes);
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (Strings{"/one{}/@id", "/one{}/a"}));
  EXPECT_EQ(TQZXMLAggregationStatus().CurrentRowIndex(), -1);  // no index node
  // StartRow moves the index from null to 0, and NextRow then raises it to 1.
  N("/one{}/b")->StartRow(nullptr);
  EXPECT_FALSE(status.IndexNode->Value.IsNull);
  EXPECT_EQ(status.CurrentRowIndex(), 0);
  status.NextRow();
  EXPECT_EQ(status.CurrentRowIndex(), 1);
  // A MaxOcc of -1 means unbounded. With 2, the limit is reached at index 1, because rows count
  // from 0 and that is already the second one.
  N("/one{}/b")->MaxOcc = -1;
  EXPECT_FALSE(status.IsRowLimitReached());
  N("/one{}/b")->MaxOcc = 2;
  EXPECT_TRUE(status.IsRowLimitReached());
  EXPECT_EQ(N("/two{}")->ValueNodeCount(), 0);  // not built: no status
  // Row state: values without a fixed value become null.
  auto* a = N("/one{}/a");
  a->SetAsString("x");
  a->Position = 0;
  one->ResetRowState();
  EXPECT_TRUE(a->Value.IsNull);
  EXPECT_EQ(a->Position, -1);
}

// Uses orders that contain repeated lines, to show how groups nest and which values a new row
// clears.
TEST_F(Reading, NestedRepetitionsAndRowStarts) {
  Open({"/orders{urn:t}"});
  auto* orders = N("/orders{urn:t}");
  auto* order = N("/orders{urn:t}/order{}");
  auto* id = N("/orders{urn:t}/order{}/id");
  auto* line = N("/orders{urn:t}/order{}/line");
  EXPECT_EQ(ChildNames(order), (Strings{"(line) index", "id", "line"}));
  fTree->PrepareReading(orders);
  // A repeated element inside a repeated element is a nested group of the outer one.
  ASSERT_EQ(orders->NestedGroupCount(), 1);
  EXPECT_EQ(orders->NestedGroup(0), order);
  EXPECT_EQ(order->EnclosingRepeatedGroup, orders);
  EXPECT_EQ(line->EnclosingRepeatedGroup, order);
  // The links are not symmetric: line names order as its enclosing group, yet order does not list
  // line as a nested group.
  EXPECT_EQ(order->NestedGroupCount(), 0);
  // A node without a list returns null for the index, while a node that has one raises an error
  // when the index is out of bounds. The same holds for OwnedElement below.
  EXPECT_EQ(line->NestedGroup(0), nullptr);  // no list at all
  EXPECT_EQ(ErrorOf([&] { orders->NestedGroup(1); }), "List index (1) out of bounds");
  ASSERT_EQ(orders->OwnedElementCount(), 1);
  EXPECT_EQ(ErrorOf([&] { orders->OwnedElement(-1); }), "List index (-1) out of bounds");
  EXPECT_EQ(id->OwnedElement(0), nullptr);

  auto& status = order->AggregationStatus;
  status.BuildRowValuePaths(order);
  status.ResolveRowValueNodes(fTree.get());
  EXPECT_EQ(status.RepeatedNode, line);
  EXPECT_EQ(Paths(status.ValueNodes), (Strings{"/orders{urn:t}/order{}/id"}));
  id->SetAsString("7");
  // The argument of StartRow selects the node whose row values are cleared; with null, the "7" in
  // id survives.
  line->StartRow(nullptr);  // a row of lines: the order's own values stay
  EXPECT_EQ(status.CurrentRowIndex(), 0);
  EXPECT_FALSE(status.IndexNode->Value.IsNull);
  EXPECT_FALSE(id->Value.IsNull);
  line->StartRow(order);  // a row below the order: its values are cleared
  EXPECT_TRUE(id->Value.IsNull);
}

// PrepareReading works on the root it is given, selected or not: /groups{} has lost its selection
// by then and still gets its lookups.
TEST_F(Reading, PrepareReadingBuildsTheLookups) {
  Shapes({"/one{}", "/groups{}"});
  N("/groups{}")->set_Selected(true);
  N("/one{}")->set_Selected(true);  // single root selection: /groups{} is deselected again
  fTree->PrepareReading(N("/groups{}"));
  fTree->PrepareReading(N("/one{}"));
  auto* one = N("/one{}");
  EXPECT_EQ(one->FindAttribute("id", ""), N("/one{}/@id"));
  EXPECT_EQ(one->AttributeCount(), 1);
  EXPECT_EQ(ErrorOf([&] { one->Attribute(1); }),
            "Value 1 of \"Index\" parameter is out of [0; 0] range");
  // FirstElements holds the elements that may open the content. The list ends at a, so b can only
  // come later, as a follower of a.
  EXPECT_EQ(Paths(one->FirstElements), (Strings{"/one{}/a"}));
  EXPECT_EQ(Paths(N("/one{}/a")->FollowingElements), (Strings{"/one{}/b"}));
  EXPECT_EQ(N("/one{}/b")->OwnerElement, one);
  // Only the elements a and b count as owned; the attribute and the index node do not.
  EXPECT_EQ(one->OwnedElementCount(), 2);
  // Groups: the optional sequences may be skipped, and so may the choice (c2 is optional).
  auto* groups = N("/groups{}");
  // What may follow Sequence #1 is also what may come first when that sequence is skipped, so one
  // list serves both checks. s1b is missing from the first elements because s1 precedes it.
  const Strings afterFirst = {"/groups{}/Choice #1/c1", "/groups{}/Choice #1/c2",
                              "/groups{}/Sequence #2/s2"};
  Strings first = {"/groups{}/Sequence #1/s1"};
  first.insert(first.end(), afterFirst.begin(), afterFirst.end());
  EXPECT_EQ(Paths(groups->FirstElements), first);
  EXPECT_EQ(Paths(N("/groups{}/Sequence #1/s1b")->FollowingElements), afterFirst);
  EXPECT_EQ(Paths(N("/groups{}/Sequence #2/s2")->FollowingElements),
            (Strings{"/groups{}/Sequence #2/s2b"}));
  EXPECT_TRUE(N("/groups{}/Sequence #2/s2b")->FollowingElements.empty());
  auto* choice = N("/groups{}/Choice #1");
  EXPECT_EQ(choice->ChoiceChildren.size(), 2u);
  // The owner is the nearest element, so the sequence in between is passed over.
  EXPECT_EQ(N("/groups{}/Sequence #1/s1")->OwnerElement, groups);
  EXPECT_EQ(N("/groups{}/Sequence #1/s1")->EnclosingRepeatedGroup, N("/groups{}"));
  EXPECT_EQ(N("/groups{}")->NestedGroupCount(), 0);
}

// Duplicates take the name of the first origin plus a running number. Copying /one_1{} therefore
// gives /one_2{}, not a second suffix on the copy's name.
TEST_F(Reading, DuplicateRootNodes) {
  Shapes({"/one{}"});
  auto* one = N("/one{}");
  auto* d = fTree->CreateDuplicateRootNode(one);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Path, "/one_1{}");
  EXPECT_TRUE(fTree->IsDuplicateRootPath("/one_1{}"));
  EXPECT_EQ(SubtreePaths(d).size(), SubtreePaths(one).size());
  EXPECT_NE(N("/one_1{}/a"), N("/one{}/a"));
  EXPECT_EQ(d->FindAttribute("id", ""), N("/one_1{}/@id"));  // prepared for reading
  auto* dd = fTree->CreateDuplicateRootNode(d);
  EXPECT_EQ(dd->Path, "/one_2{}");
  EXPECT_EQ(dd->Origin, one);  // registered with the first origin
  Strings dups = Paths(one->GetDuplicates());
  std::sort(dups.begin(), dups.end());
  EXPECT_EQ(dups, (Strings{"/one_1{}", "/one_2{}"}));
  // A search by element name returns the original even when duplicates exist. The cast makes both
  // sides the same interface pointer type for the comparison.
  EXPECT_EQ(fTree->FindRootNode("one", "").get(), static_cast<IQZXMLSchemaTreeNode*>(one));
  // A duplicate of an unbuilt root is unbuilt too and builds from the schema.
  auto* two = fTree->FindNodeByPath("/two{}");
  auto* d2 = fTree->CreateDuplicateRootNode(two);
  // This check must precede ChildNames, since listing the children is what makes the node build
  // itself.
  EXPECT_TRUE(fTree->IsUnbuiltRoot(d2));
  EXPECT_EQ(ChildNames(d2), (Strings{"a", "Sequence #1", "Sequence #2"}));
  EXPECT_EQ(fTree->FindRootNode("two", "").get(), static_cast<IQZXMLSchemaTreeNode*>(two));
  // A node that is not a root cannot be duplicated; the call returns null instead of raising.
  EXPECT_EQ(fTree->CreateDuplicateRootNode(N("/one{}/a")), nullptr);
  // The required-value errors.
  EXPECT_EQ(ErrorOf([&] { N("/one{}/a")->RaiseNoRequiredValue(); }),
            "No required value for a element");
  EXPECT_EQ(ErrorOf([&] { N("/one{}/@id")->RaiseNoRequiredValue(); }),
            "No required value for id attribute");
  // The index node is exempt: nothing is raised for it, and ErrorOf then returns "(no error)".
  EXPECT_EQ(ErrorOf([&] { N("/one{}/(b) index")->RaiseNoRequiredValue(); }), "(no error)");
}

}  // namespace
}  // namespace qz
