// The shared converter edits: typed-element selections, xsi:type and attribute renames,
// element walks, node descriptions and the selection that survives removals.
#include "converters/converter_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz {
namespace {

// The tests that use xsi:type splice this into their root tag; the prefix must be declared there,
// because the typed selections also compare the attribute's namespace.
const std::string kXsi = R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")";

// Reduces a selection to its "n" values in the order selected, so one vector comparison checks
// both which elements were taken and their order.
std::vector<std::string> Names(const IDOMNodeList& nodes) {
  std::vector<std::string> names;
  for (IDOMNode n : nodes) names.push_back(GetAttribute(n, "n"));
  return names;
}

TEST(ConverterHelpers, TypedSelectionsTakePlainAndDerivedTypesOnly) {
  TXMLDocument doc = LoadXMLDocument(
      "<R " + kXsi +
      R"(><Engine n="1" xsi:type="TA"/><Engine n="2" xsi:type="TA.DerivedSchemeType"/>)"
      R"(<Engine n="3" xsi:type="TAx"/><Engine n="4" type="TA"/><Engine n="5" xsi:type="TB" C="1"/>)"
      R"(<Engine n="6" xsi:type="TB"/><Other n="7" xsi:type="TA"/></R>)");
  IDOMNode root = doc.DocumentElement();
  struct TCase {
    std::string XPath;
    std::vector<std::string> Expected;
  } cases[] = {
      {EngineOfTypeXPath("TA"), {"1", "2"}},
      {EngineOfTypeXPath("TB", " and @C"), {"5"}},
      {XsiTypedXPath(".//*", {"TA", "TB"}), {"1", "2", "5", "6", "7"}},
      {".//*[" + XsiTypePredicate({"TAx"}) + "]", {"3"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Names(SelectNodes(root, c.XPath)), c.Expected) << c.XPath;
}

TEST(ConverterHelpers, RenamesKeepNamespaceAndDerivedForm) {
  TXMLDocument doc = LoadXMLDocument("<R " + kXsi +
                                     R"(><A xsi:type="Old"/><B xsi:type="Old.DerivedSchemeType"/>)"
                                     R"(<C type="Old"/><D From="v" Keep="k"/><E/></R>)");
  IDOMNode root = doc.DocumentElement();
  // C carries its type outside the xsi namespace, so the rename has to pass over it.
  for (const char* name : {"A", "B", "C"})
    RenameXsiType(FindChildElement(root, name), "Old", "New");
  RenameAttribute(FindChildElement(root, "D"), "From", "To");
  RenameAttribute(FindChildElement(root, "E"), "From", "To");  // a missing one moves as ""
  SetXsiTypeValue(FindChildElement(root, "E"), "Ignored");     // no xsi:type: nothing set
  // The comparison is textual, so attribute order counts: on D the new To stands after Keep, not
  // where From was.
  EXPECT_EQ(SaveNodeToString(root),
            "<R " + kXsi +
                R"(><A xsi:type="New"/><B xsi:type="New.DerivedSchemeType"/><C type="Old"/>)"
                R"(<D Keep="k" To="v"/><E To=""/></R>)");
}

TEST(ConverterHelpers, ChildElementsRootAndDescriptions) {
  TXMLDocument doc = LoadXMLDocument(
      R"(<R>t<!--c--><N DisplayName="Node" Guid="ab-cd"><X/></N>u<M __baseGuid="ef"/></R>)");
  IDOMNode root = doc.DocumentElement();
  // The text, the comment and the nested X must be left out; only direct children that are
  // elements count.
  const IDOMNodeList children = ChildElements(root);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(NodeName(children[0]), "N");
  EXPECT_EQ(NodeName(children[1]), "M");
  EXPECT_EQ(RootElementOf(FindChildElement(children[0], "X")), root);
  EXPECT_EQ(RootElementOf(nullptr), nullptr);
  EXPECT_EQ(DescribeNode(children[0], false), R"("Node"  GUID={ab-cd})");
  EXPECT_EQ(DescribeNode(children[0], true), R"("Node"  GUID={AB-CD})");
  // Without a display name the text starts with the space before GUID. M has neither GlobalNodeID
  // nor Guid, so __baseGuid is used.
  EXPECT_EQ(DescribeNode(children[1], true), " GUID={EF}");
}

TEST(ConverterHelpers, LiveSelectionSkipsNodesRemovedWithASubtree) {
  TXMLDocument doc = LoadXMLDocument(R"(<R><A n="a"><B n="b" k="v"/></A><C n="c"/></R>)");
  IDOMNode root = doc.DocumentElement();
  IDOMNode a = FindChildElement(root, "A");
  IDOMNode b = FindChildElement(a, "B");
  IDOMNode attr = SelectSingleNode(b, "@k");
  ASSERT_NE(attr, nullptr);
  // b stands at positions 1 and 3 and attr belongs to b, so removing a must clear entries 0, 1, 3
  // and 4.
  const IDOMNodeList nodes{a, b, FindChildElement(root, "C"), b, attr};
  TLiveSelection selection(nodes);
  selection.Remove(a);
  EXPECT_EQ(selection.Node(0), nullptr);
  EXPECT_EQ(selection.Node(1), nullptr);
  EXPECT_NE(selection.Node(2), nullptr);
  EXPECT_EQ(selection.Node(3), nullptr);  // selected twice, gone at both places
  EXPECT_EQ(selection.Node(4), nullptr);  // an attribute inside the subtree
  // A null subtree is accepted and removes nothing, as the text compared next shows.
  selection.Remove(nullptr);
  EXPECT_EQ(SaveNodeToString(root), R"(<R><C n="c"/></R>)");
}

}  // namespace
}  // namespace qz
