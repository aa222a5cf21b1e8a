/*
 * Loads small XML packages from strings and checks how derived elements find their bases, how long
 * their chains are, and what conversion then does to their data. A helper wraps each body in a
 * root and selects its Engine elements; an index is built over them, and document order decides
 * which element each position in the expected vectors means. Conversion needs a built tree and
 * edits the loaded document in place, so results are read back from the same nodes. Cycle warnings
 * are collected around the build, which is when they are queued.
 */
#include "converters/converter_nodes_tree.h"

#include <gtest/gtest.h>

#include "converters/testing/converter_test_utils.h"
#include "core/text/format.h"

namespace qz {
namespace {

using testing::Canon;
using testing::CollectQueued;
using testing::TQueuedMessage;

// The smallest useful rule set: R must be present, O is copied only when the base has it, and one
// child C is required. Optional child paths keep their empty default.
class TTestTree : public TQZConverterNodesTree {
 protected:
  std::vector<std::string> GetRequiredAttributes() const override { return {"R"}; }
  std::vector<std::string> GetOptionalAttributes() const override { return {"O"}; }
  std::vector<std::string> GetRequiredChildPaths() const override { return {"./C"}; }
  // An engine owned by an Item is plain only when its xsi:type is exactly this text; a missing
  // type or one with ".DerivedSchemeType" appended makes it derived.
  std::string GetTypeName() const override { return "TQZE"; }
  // The element must be attached as well as created, because a reset only removes the old data
  // element and sets two attributes on the one returned here. Its name matches the "./Data" path
  // given to Build.
  IDOMNode CreateDataNode(IDOMNode element) const override {
    IDOMNode data = CreateElement(element, "Data");
    AppendChild(element, data);
    return data;
  }
};

class TTestDerivedTree : public TQZConverterDerivedNodesTree {
 protected:
  std::string GetTypeName() const override { return "TQZE"; }
};

#define XSI "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
// The usual end of a chain: its key is "gp", its depth is 0, and its data holds everything a
// derived element can take over (R=1, O=2 and the child C).
const std::string kPlain =
    "<Item GlobalNodeID=\"gp\"><Component><Engine xsi:type=\"TQZE\"><Data R=\"1\" O=\"2\"><C "
    "k=\"p\"/>"
    "</Data></Engine></Component></Item>";

// Engines refers to nodes inside the tree held by Doc, so both are kept together and the document
// lives as long as the selection.
struct TBuilt {
  TXMLDocument Doc;
  IDOMNodeList Engines;
};
TBuilt Load(const std::string& body) {
  TBuilt b{LoadXMLDocument("<W " XSI ">" + body + "</W>"), {}};
  b.Engines = SelectNodes(b.Doc.DocumentElement(), "//Engine");
  return b;
}

TEST(ConverterNodesTree, ChainOfBasesIsCompletedBasesFirst) {
  // P plain; D1 a derived vendor of P; D2 a node of that vendor.
  TBuilt b = Load(
      "<Item VendorGuid=\"v1\"><Component><Engine xsi:type=\"TQZE.DerivedSchemeType\"><Data/>"
      "</Engine></Component></Item>" +
      kPlain +
      "<Vendor DerivedComponentVendorGuid=\"v1\" BaseNodeGuid=\"gp\"><ModelComponent><Engine>"
      "<Data R=\"3\"/></Engine></ModelComponent></Vendor>");
  TTestTree tree;
  tree.Build(b.Engines, "./Data");
  // Engine 0 is the node D2, 1 is P and 2 is the vendor D1. "v1" leads from 0 to 2 and "gp" from 2
  // to 1, which gives the chain 0, 2, 1 and the depths 2, 1 and 0 along it.
  EXPECT_EQ(tree.Depths(), (std::vector<int32_t>{2, 0, 1}));
  EXPECT_EQ(tree.Bases(), (std::vector<int32_t>{2, -1, 1}));
  // Having a base is enough to count as complete here, even though the Data of engine 0 is still
  // empty.
  EXPECT_TRUE(tree.AllComplete());
  // The order by depth is 1, 2, 0. Engine 2 keeps R=3 and takes O=2 and C from the plain node,
  // then engine 0 takes all three from engine 2. In document order engine 0 would meet a base that
  // still has only R.
  EXPECT_TRUE(tree.Convert());
  EXPECT_EQ(Canon(SaveXMLToString(b.Doc)),
            Canon("<W " XSI "><Item VendorGuid=\"v1\"><Component><Engine "
                  "xsi:type=\"TQZE.DerivedSchemeType\"><Data R=\"3\" O=\"2\"><C k=\"p\"/></Data>"
                  "</Engine></Component></Item>" +
                  kPlain +
                  "<Vendor DerivedComponentVendorGuid=\"v1\" BaseNodeGuid=\"gp\"><ModelComponent>"
                  "<Engine><Data R=\"3\" O=\"2\"><C k=\"p\"/></Data></Engine></ModelComponent>"
                  "</Vendor></W>"));
}

TEST(ConverterNodesTree, BaseWithoutDataIsSkipped) {
  TBuilt b = Load(kPlain +
                  "<Vendor DerivedComponentVendorGuid=\"v1\" BaseNodeGuid=\"gp\"><ModelComponent>"
                  "<Engine/></ModelComponent></Vendor>"
                  "<Item VendorGuid=\"v1\"><Component><Engine><Data/></Engine></Component></Item>");
  TTestTree tree;
  tree.Build(b.Engines, "./Data");
  // The stored references give {-1, 0, 1}. Engine 1 has no Data, so engine 2 moves on to its base
  // 0, and its depth is counted along the shortened chain: 1, not 2.
  EXPECT_EQ(tree.Bases(), (std::vector<int32_t>{-1, 0, 0}));
  EXPECT_EQ(tree.Depths(), (std::vector<int32_t>{0, 1, 1}));
  // Only engine 2 is changed; engine 1 has a base but no data element to merge into, so it is
  // passed over.
  EXPECT_TRUE(tree.Convert());
  EXPECT_EQ(GetAttribute(tree.DataNodes()[2], "R"), "1");
}

TEST(ConverterNodesTree, UnresolvedDerivedIsResetUnlessCompleteByItself) {
  // Complete by itself: the data element carries the required attributes and the selected
  // element itself has the required children; children only in the data element do not count.
  TBuilt b = Load(
      "<Item VendorGuid=\"nowhere\"><Component><Engine><Data R=\"1\"/></Engine></Component></Item>"
      "<Item VendorGuid=\"nowhere\"><Component><Engine><Data R=\"1\"/><C/></Engine>"
      "</Component></Item>"
      "<Item VendorGuid=\"nowhere\"><Component><Engine><Data R=\"1\"><C/></Data></Engine>"
      "</Component></Item>"
      "<Item VendorGuid=\"nowhere\"><Component><Engine><C/></Engine></Component></Item>" +
      kPlain);
  TTestTree tree;
  tree.Build(b.Engines, "./Data");
  // A derived element whose base is not found has depth 1, not 0. This keeps it apart from plain
  // elements, which conversion leaves alone.
  EXPECT_EQ(tree.Depths(), (std::vector<int32_t>{1, 1, 1, 1, 0}));
  EXPECT_FALSE(tree.AllComplete());
  EXPECT_EQ(tree.Complete(), (std::vector<bool>{false, true, false, false, true}));
  EXPECT_TRUE(tree.Convert());
  // A reset drops the whole old data element, so R=1 and the inner C of engines 0 and 2 are gone
  // afterwards.
  const std::string reset = "<Data __derived=\"true\" __deleted=\"true\"/>";
  EXPECT_EQ(SaveNodeToString(b.Engines[0]), "<Engine>" + reset + "</Engine>");
  EXPECT_EQ(SaveNodeToString(b.Engines[1]), "<Engine><Data R=\"1\"/><C/></Engine>");
  EXPECT_EQ(SaveNodeToString(b.Engines[2]), "<Engine>" + reset + "</Engine>");
  // There was no Data to remove here, and the new one is appended, so it follows the existing C.
  EXPECT_EQ(SaveNodeToString(b.Engines[3]), "<Engine><C/>" + reset + "</Engine>");
}

TEST(ConverterNodesTree, DerivedOfAResetBaseKeepsItsOwnData) {
  // The vendor's base is missing and it is not complete: it is reset. The node derived from it
  // finds no base with data and keeps what it stores.
  TBuilt b = Load(
      "<Vendor DerivedComponentVendorGuid=\"v1\" BaseNodeGuid=\"missing\"><ModelComponent>"
      "<Engine><Data R=\"2\"/></Engine></ModelComponent></Vendor>"
      "<Item VendorGuid=\"v1\"><Component><Engine><Data O=\"5\"/></Engine></Component></Item>");
  TTestTree tree;
  tree.Build(b.Engines, "./Data");
  EXPECT_EQ(tree.Depths(), (std::vector<int32_t>{1, 2}));
  // Engine 0 has R but no C and no base. Engine 1 lacks R itself, yet counts as complete because
  // engine 0 is its base.
  EXPECT_EQ(tree.Complete(), (std::vector<bool>{false, true}));
  EXPECT_TRUE(tree.Convert());
  EXPECT_EQ(SaveNodeToString(b.Engines[0]),
            "<Engine><Data __derived=\"true\" __deleted=\"true\"/></Engine>");
  // Engine 0 does have a data element again after its reset, but it holds neither R nor C. Merging
  // is therefore skipped for a base reset in the same call, and since engine 0 has no base of its
  // own, the search ends.
  EXPECT_EQ(SaveNodeToString(b.Engines[1]), "<Engine><Data O=\"5\"/></Engine>");
}

// Building does not notice the gap: a plain element counts as complete without a look at its
// children, and the vendor counts as complete because it has a base. The error comes only when
// merging tries to copy the C that the base lacks.
TEST(ConverterNodesTree, MissingRequiredChildInElementAndBaseRaises) {
  // The base has no "C" either.
  TBuilt c = Load(
      "<Item GlobalNodeID=\"gp\"><Component><Engine xsi:type=\"TQZE\"><Data R=\"1\"/></Engine>"
      "</Component></Item><Vendor DerivedComponentVendorGuid=\"v1\" BaseNodeGuid=\"gp\">"
      "<ModelComponent><Engine><Data/></Engine></ModelComponent></Vendor>");
  TTestTree tree;
  tree.Build(c.Engines, "./Data");
  try {
    tree.Convert();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unknown error libxml2");
  }
}

TEST(ConverterNodesTree, BasesInsideDerivedContainers) {
  // A node inside a derived vendor finds its base inside the base container by "__baseGuid".
  TBuilt b = Load(
      "<Item GlobalNodeID=\"box\"><Component><Items><Item Guid=\"inner\"><Component>"
      "<Engine xsi:type=\"TQZE\"><Data R=\"1\"><C/></Data></Engine></Component></Item></Items>"
      "</Component></Item>"
      "<Vendor DerivedComponentVendorGuid=\"dv\" BaseNodeGuid=\"box\"><ModelComponent><Items>"
      "<Item __baseGuid=\"inner\"><Component><Engine><Data O=\"5\"/></Engine></Component></Item>"
      "</Items></ModelComponent></Vendor>");
  TTestTree tree;
  tree.Build(b.Engines, "./Data");
  // The vendor's BaseNodeGuid "box" selects the outer Item, and "inner" then selects one Item
  // within it, whose engine is 0. Both lookups must give exactly one match, otherwise there is no
  // base.
  EXPECT_EQ(tree.Bases(), (std::vector<int32_t>{-1, 0}));
  EXPECT_TRUE(tree.Convert());
  // O was stored and stays first; R and C are added from the base.
  EXPECT_EQ(SaveNodeToString(tree.DataNodes()[1]), "<Data O=\"5\" R=\"1\"><C/></Data>");
  // Building leaves no mark on the document.
  EXPECT_EQ(SaveXMLToString(b.Doc).find("Index_"), std::string::npos);
}

TEST(ConverterNodesTree, EachCycleOfBasesQueuesOneWarning) {
  const std::string body =
      "<Vendor DerivedComponentVendorGuid=\"x\" BaseNodeGuid=\"y\"><ModelComponent><Engine>"
      "<Data R=\"1\"><C/></Data></Engine></ModelComponent></Vendor>"
      "<Vendor DerivedComponentVendorGuid=\"y\" BaseNodeGuid=\"x\"><ModelComponent><Engine>"
      "<Data/></Engine></ModelComponent></Vendor>"
      "<Vendor DerivedComponentVendorGuid=\"z\" BaseNodeGuid=\"x\"><ModelComponent><Engine>"
      "<Data/></Engine></ModelComponent></Vendor>"
      "<Vendor DerivedComponentVendorGuid=\"s\" BaseNodeGuid=\"s\"><ModelComponent><Engine/>"
      "</ModelComponent></Vendor>";
  TBuilt b = Load(body);
  // The walk from x goes to y and back to x, so x is named and loses its base. z leads into
  // elements already walked and adds no warning; s refers to itself and is a cycle of its own.
  const std::vector<TQueuedMessage> expected = {{etWarning, Format(SConverterBaseCycle, {"x"})},
                                                {etWarning, Format(SConverterBaseCycle, {"s"})}};
  // The expected entries are built with the same message constant, so the wording is also compared
  // once as literal text.
  EXPECT_EQ(expected[0].Text,
            "The base nodes of the derived node \"x\" refer to each other in a cycle; the node "
            "is converted as a node without base");
  TTestDerivedTree derived;
  EXPECT_EQ(CollectQueued([&] { derived.Build(b.Engines); }), expected);
  EXPECT_EQ(derived.Bases(), (std::vector<int32_t>{-1, 0, 0, -1}));
  // With x cut loose, y and z both hang on it: x has depth 1 and they have 2.
  EXPECT_EQ(derived.Depths(), (std::vector<int32_t>{1, 2, 2, 1}));

  TTestTree tree;
  EXPECT_EQ(CollectQueued([&] { tree.Build(b.Engines, "./Data"); }), expected);
  EXPECT_EQ(tree.Bases(), (std::vector<int32_t>{-1, 0, 0, -1}));
  EXPECT_EQ(tree.Depths(), (std::vector<int32_t>{1, 2, 2, 1}));
  // x is reset because its C lies in Data and not in the engine, and s because it has no Data. y
  // and z then find no usable base, so nothing is merged.
  EXPECT_NO_THROW(tree.Convert());
}

TEST(ConverterNodesTree, CycleOfBasesWithoutDataQueuesOneWarning) {
  // a (with data) derives from b; b and c (neither has data) derive from each other. Skipping
  // the bases without data walks into the cycle from a, b and c alike.
  TBuilt b = Load(
      "<Vendor DerivedComponentVendorGuid=\"a\" BaseNodeGuid=\"b\"><ModelComponent><Engine>"
      "<Data R=\"1\"/><C/></Engine></ModelComponent></Vendor>"
      "<Vendor DerivedComponentVendorGuid=\"b\" BaseNodeGuid=\"c\"><ModelComponent><Engine/>"
      "</ModelComponent></Vendor>"
      "<Vendor DerivedComponentVendorGuid=\"c\" BaseNodeGuid=\"b\"><ModelComponent><Engine/>"
      "</ModelComponent></Vendor>");
  TTestTree tree;
  // The walk starts at a but closes at b, so b is the one named. Cycles must be cut before bases
  // without data are skipped, or that skipping would go round between b and c without end.
  EXPECT_EQ(CollectQueued([&] { tree.Build(b.Engines, "./Data"); }),
            (std::vector<TQueuedMessage>{{etWarning, Format(SConverterBaseCycle, {"b"})}}));
  EXPECT_EQ(tree.Bases(), (std::vector<int32_t>{-1, -1, -1}));
  EXPECT_EQ(tree.Depths(), (std::vector<int32_t>{1, 1, 1}));
  // Once b is cut, none of the three has a base with data, so each is judged by itself: a has R in
  // its Data and C in its engine, while b and c have no Data.
  EXPECT_EQ(tree.Complete(), (std::vector<bool>{true, false, false}));
}

}  // namespace
}  // namespace qz
