/*
 * Checks the builder and its enumerator against real schemas, written to a temporary folder and
 * read back through a file storage. The fixture installs a resolver that hands out that storage,
 * makes a definition tree and gets its builder. Tests then call Generate with an element name, and
 * Shape or Expandables turns the result into strings to compare. Tests with schemas of their own
 * call the builder directly, since Generate loads shapes.xsd anew each time. The resolver and the
 * storage are global state, which TearDown resets.
 */
#include "data/tree/xsd_node_defs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "config/component.h"
#include "core/testing/error_of.h"
#include "data/data_module.h"
#include "storage/file_storage_common.h"
#include "xml/identifiers.h"
#include "xml/testing/loopback_server.h"

namespace qz {
namespace {

using testing::ErrorOf;
using Strings = std::vector<std::string>;

const char* const kSchemaHead = R"(<?xml version="1.0" encoding="utf-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">)";

// Recursion through a named type, simple and structured content, repeating groups, an
// abstract element with a substitute, clashing names and annotations.
const char* const kShapes = R"(
  <xs:complexType name="Folder">
    <xs:sequence>
      <xs:element name="title" type="xs:string"/>
      <xs:element name="folder" type="Folder" minOccurs="0" maxOccurs="unbounded"/>
    </xs:sequence>
    <xs:attribute name="id" type="xs:int"/>
  </xs:complexType>
  <xs:element name="tree" type="Folder"/>
  <xs:element name="price" type="xs:double"/>
  <xs:element name="order">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="amount">
          <xs:complexType>
            <xs:simpleContent>
              <xs:extension base="xs:int">
                <xs:attribute name="currency" type="xs:string"/>
              </xs:extension>
            </xs:simpleContent>
          </xs:complexType>
        </xs:element>
        <xs:element name="flag">
          <xs:complexType>
            <xs:attribute name="on" type="xs:boolean"/>
          </xs:complexType>
        </xs:element>
        <xs:sequence maxOccurs="unbounded">
          <xs:element name="key" type="xs:string"/>
          <xs:element name="value" type="xs:double"/>
        </xs:sequence>
        <xs:element name="when" type="xs:dateTime" maxOccurs="3"/>
      </xs:sequence>
    </xs:complexType>
  </xs:element>
  <xs:element name="item" abstract="true" type="xs:string"/>
  <xs:element name="book" substitutionGroup="item" type="xs:string"/>
  <xs:element name="names">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="a-b" type="xs:string"/>
        <xs:element name="a_b" type="xs:string"/>
        <xs:element name="цена" type="xs:string"/>
        <xs:element name="note" type="xs:string">
          <xs:annotation><xs:documentation>Remark</xs:documentation></xs:annotation>
        </xs:element>
      </xs:sequence>
      <xs:attribute name="a_b" type="xs:string"/>
    </xs:complexType>
  </xs:element>
  <xs:complexType name="Para" mixed="true">
    <xs:sequence>
      <xs:element name="para" type="Para" minOccurs="0"/>
    </xs:sequence>
    <xs:attribute name="lang" type="xs:string"/>
  </xs:complexType>
  <xs:element name="text" type="Para"/>
  <xs:element name="node">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="label" type="xs:string"/>
        <xs:element ref="node" minOccurs="0" maxOccurs="unbounded"/>
        <xs:element ref="price"/>
        <xs:element ref="blank"/>
      </xs:sequence>
    </xs:complexType>
  </xs:element>
  <xs:element name="blank"/>
  <xs:complexType name="Outline">
    <xs:sequence maxOccurs="unbounded">
      <xs:element name="entry" type="Outline" minOccurs="0"/>
    </xs:sequence>
  </xs:complexType>
  <xs:element name="outline" type="Outline"/>
  <xs:element name="generic">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="Node2" type="xs:string"/>
        <xs:element name="Node1" type="xs:string"/>
        <xs:element name="Node4" type="xs:string"/>
        <xs:element name="Node3" type="xs:string"/>
      </xs:sequence>
    </xs:complexType>
  </xs:element>
</xs:schema>)";

// A storage over a temporary folder, answered for every context.
Ref<IQZFileStorage> gStorage;
// Context of the latest request; a plain pointer that keeps nothing alive and serves only for
// comparison.
IUnknown* gResolvedContext = nullptr;
void TestResolver(Ref<IQZFileStorage>& storage, IUnknown* context) {
  gResolvedContext = context;
  storage = gStorage;
}

// Each test gets a new folder, storage, tree and builder. The builder is bound to the root
// definition of fTree, so a test that replaces the tree is left with a builder for the old one.
class XSDNodeDefs : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterDataModule();
    fDir.Write("data/shapes.xsd", std::string(kSchemaHead) + kShapes);
    // Ends in the middle of an attribute, so the XML itself is not well-formed and the load has to
    // fail.
    fDir.Write("data/broken.xsd", std::string(kSchemaHead) + "<xs:element name=");
    // The storage is rooted at data, which is why tests load shapes.xsd without naming the folder.
    gStorage = testing::ConfinedStorageAt(fDir.Path(), "data");
    fSavedResolver = SetFileStorageResolver(&TestResolver);
    fTree = NewOwned<TQZDataTreeNodeDefTree>();
    Ref<IQZDataTreeXSDNodeDef> xsdDef = Root().As<IQZDataTreeXSDNodeDef>();
    ASSERT_TRUE(xsdDef);
    xsdDef->GetBuilder(fBuilder);
    ASSERT_TRUE(fBuilder);
  }
  // The builder refers to a definition of the tree, so it goes first; the storage goes last,
  // before the temporary folder is destroyed with the fixture.
  void TearDown() override {
    fBuilder = nullptr;
    fTree.reset();
    SetFileStorageResolver(fSavedResolver);
    gStorage = nullptr;
  }
  Ref<IQZDataTreeNodeDef> Root() {
    return Ref<IQZDataTreeNodeDef>(static_cast<IQZDataTreeNodeDef*>(fTree->RootDef()));
  }
  // Looks the element up by name so that tests do not depend on the order of the roots. The -1 of
  // a missing element is then refused by GenerateDataTreeNodes with an index error.
  int32_t RootIndex(const std::string& name) {
    for (int32_t i = 0; i < fBuilder->get_RootNodeCount(); ++i)
      if (fBuilder->RootNodes(i)->get_Name() == name) return i;
    ADD_FAILURE() << "no root element " << name;
    return -1;
  }
  void Generate(const std::string& element, int32_t depth = 1, bool useComments = false) {
    fBuilder->LoadXSDFile("shapes.xsd");
    fBuilder->GenerateDataTreeNodes(RootIndex(element), depth, useComments);
  }
  // The shape of a definition: its name, "*" for an array, "+" when expandable, then the
  // sub definitions in braces (a container) or ":" and the value type.
  std::string Shape(IQZDataTreeNodeDef* def) {
    std::string s = def->get_Name();
    if (def->get_IsArray()) s += "*";
    if (fBuilder->CanExpand(def)) s += "+";
    if (!def->get_IsContainer()) {
      // Indexed by the numeric value of the data type, so the letters must stay in the order of
      // that enumeration.
      static const char* const kTypes[] = {"N", "B", "D", "F", "I", "S", "V"};
      return s + ":" + kTypes[static_cast<int>(def->get_DataType())];
    }
    s += "{";
    Ref<IQZDataTreeNodeDefs> subs = def->GetSubNodeDefs();
    for (int32_t i = 0; i < subs->get_Count(); ++i) {
      if (i) s += ",";
      s += Shape(subs->NodeDefAt(i).get());
    }
    return s + "}";
  }
  std::string Shape() { return Shape(Root().get()); }
  Ref<IQZDataTreeNodeDef> Def(const std::string& path) {
    Ref<IQZDataTreeNodeInfo> info = FindDataTreeNodeByPath(Root().get(), path);
    EXPECT_TRUE(info) << path;
    return info.As<IQZDataTreeNodeDef>();
  }
  // A null start means the whole tree. Paths come in the order the enumerator visits, so a
  // comparison also checks that order.
  Strings Expandables(IQZDataTreeNodeDef* start) {
    Strings paths;
    Ref<IQZDataTreeNodeDefEnumerator> e = fBuilder->GetExpandableNodesEnumerator(start);
    while (e->MoveNext()) paths.push_back(GetDataTreeNodePath(e->get_CurrentNodeDef().get()));
    return paths;
  }

  testing::TTempDir fDir;
  TQZFileStorageResolver fSavedResolver = nullptr;
  Owned<TQZDataTreeNodeDefTree> fTree;
  Ref<IQZDataTreeXSDNodeDefsBuilder> fBuilder;
};

TEST(XSDNodeDefKinds, DefaultDataKindOfEachValueType) {
  const struct {
    TQZDataType type;
    TQZDataKind kind;
  } cases[] = {{dtNone, dkUndefined},   {dtBoolean, dkDiscrete},   {dtDateTime, dkContinuous},
               {dtFloat, dkContinuous}, {dtInteger, dkContinuous}, {dtString, dkDiscrete},
               {dtVariant, dkUndefined}};
  for (const auto& c : cases) EXPECT_EQ(XSDDefaultDataKind(c.type), c.kind) << int(c.type);
}

TEST_F(XSDNodeDefs, RootsAreTheNonAbstractGlobalElements) {
  EXPECT_EQ(fBuilder->get_RootNodeCount(), 0);
  fBuilder->LoadXSDFile("shapes.xsd");
  EXPECT_EQ(gResolvedContext, nullptr);  // the tree has no owner: no scope
  Strings names;
  for (int32_t i = 0; i < fBuilder->get_RootNodeCount(); ++i) {
    names.push_back(fBuilder->RootNodes(i)->get_Name());
    EXPECT_EQ(fBuilder->RootNodes(i)->get_NamespaceURI(), "");
  }
  // Sorted because the order of the roots is not under test. The abstract item is absent, while
  // book, which may stand in for it, is listed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Strings{"blank", "book", "generic", "names", "node", "order", "outline",
                            "price", "text", "tree"}));
  fDir.Write("data/ns.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
      targetNamespace="urn:t"><xs:element name="e" type="xs:int"/></xs:schema>)");
  fBuilder->LoadXSDFile("ns.xsd");
  ASSERT_EQ(fBuilder->get_RootNodeCount(), 1);
  EXPECT_EQ(fBuilder->RootNodes(0)->get_Name(), "e");
  EXPECT_EQ(fBuilder->RootNodes(0)->get_NamespaceURI(), "urn:t");
  fBuilder->GenerateDataTreeNodes(0, 1, false);
  EXPECT_EQ(Shape(), "e{Value:I}");
}

TEST_F(XSDNodeDefs, RecursionDepthUnfoldsThatManyLevelsMinusOne) {
  // Depth less one is the number of nested folders that unfold: 3 gives two open folders around a
  // folded third. At 0 the result equals that of 1, as the budget does not go below zero.
  const struct {
    int32_t depth;
    const char* shape;
  } cases[] = {
      {1, "tree{id:I,title:S,folder*+{}}"},
      {0, "tree{id:I,title:S,folder*+{}}"},
      {2, "tree{id:I,title:S,folder*{id:I,title:S,folder*+{}}}"},
      {3, "tree{id:I,title:S,folder*{id:I,title:S,folder*{id:I,title:S,folder*+{}}}}"},
  };
  for (const auto& c : cases) {
    Generate("tree", c.depth);
    EXPECT_EQ(Shape(), c.shape) << c.depth;
  }
  // Recursion through a reference to the global element itself; a reference elsewhere is
  // unfolded at any depth.
  const struct {
    int32_t depth;
    const char* shape;
  } refCases[] = {
      {1, "node{label:S,node*+{},price:F,blank:S}"},
      {2, "node{label:S,node*{label:S,node*+{},price:F,blank:S},price:F,blank:S}"},
  };
  // At depth 2 the nested node shows price and blank in full: they are references too, but they do
  // not lead back to an ancestor and so cost no depth.
  for (const auto& c : refCases) {
    Generate("node", c.depth);
    EXPECT_EQ(Shape(), c.shape) << c.depth;
  }
}

TEST_F(XSDNodeDefs, ExpandUnfoldsOneLevelAndOnlyAnExpandableDefinition) {
  Generate("tree");
  Ref<IQZDataTreeNodeDef> folder = Def("tree/folder");
  EXPECT_TRUE(fBuilder->CanExpand(folder.get()));
  // Adds the three definitions of one folder; the inner folder is folded again because the outer
  // one used up the single level.
  fBuilder->Expand(folder.get());
  EXPECT_EQ(Shape(), "tree{id:I,title:S,folder*{id:I,title:S,folder*+{}}}");
  EXPECT_FALSE(fBuilder->CanExpand(folder.get()));
  // A second Expand of the same definition, and Expand of a value or the root, change nothing.
  for (const char* path : {"tree/folder", "tree/title", "tree"}) {
    // folder lost its entry when it was unfolded; title and tree never had one. Expand returns
    // quietly for all three.
    fBuilder->Expand(Def(path).get());
    EXPECT_EQ(Shape(), "tree{id:I,title:S,folder*{id:I,title:S,folder*+{}}}") << path;
  }
  fBuilder->Expand(Def("tree/folder/folder").get());
  EXPECT_EQ(Shape(), "tree{id:I,title:S,folder*{id:I,title:S,folder*{id:I,title:S,folder*+{}}}}");
}

// entry occurs at most once by its own declaration and is an array only through the unbounded
// sequence around it. The folded state does not store that, so Expand has to climb to the group;
// without it the outer entry would lose its star on unfolding.
TEST_F(XSDNodeDefs, AnExpandedMemberOfARepeatingGroupStaysAnArray) {
  Generate("outline");
  EXPECT_EQ(Shape(), "outline{entry*+{}}");
  fBuilder->Expand(Def("outline/entry").get());
  EXPECT_EQ(Shape(), "outline{entry*{entry*+{}}}");
}

// The entry in the builder's table remains; it is the added sub-definition that makes CanExpand
// answer false, and Expand then leaves that definition alone.
TEST_F(XSDNodeDefs, AnExpandableDefinitionGivenSubDefinitionsIsNoLongerExpandable) {
  Generate("tree");
  Ref<IQZDataTreeNodeDef> folder = Def("tree/folder");
  folder->GetSubNodeDefs()->AddNodeDef();
  EXPECT_FALSE(fBuilder->CanExpand(folder.get()));
  fBuilder->Expand(folder.get());
  EXPECT_EQ(folder->GetSubNodeDefs()->get_Count(), 1);
}

TEST_F(XSDNodeDefs, StructuredContentAndValues) {
  const struct {
    const char* element;
    const char* shape;
  } cases[] = {
      // A root of simple type: one "Value" definition with the type.
      {"price", "price{Value:F}"},
      // Attributes with text get "Value" (simple content is text); attributes alone do not.
      // The members of the unbounded sequence repeat although each occurs once.
      {"order", "order{amount{currency:S,Value:S},flag{on:B},key*:S,value*:F,when*:D}"},
  };
  for (const auto& c : cases) {
    Generate(c.element);
    EXPECT_EQ(Shape(), c.shape) << c.element;
  }
  Generate("price");
  Ref<IQZDataTreeNodeDef> value = Def("price/Value");
  EXPECT_EQ(value->get_DataKind(), dkContinuous);
  EXPECT_EQ(value->get_DisplayName(), "Value");
  Generate("order");
  EXPECT_EQ(Def("order/flag/on")->get_DataKind(), dkDiscrete);
  EXPECT_EQ(Def("order/when")->get_DataKind(), dkContinuous);
  EXPECT_EQ(Def("order/amount/currency")->get_DataKind(), dkDiscrete);
}

// Three siblings claim a_b: the element a-b, turned into an identifier, the element a_b and the
// attribute a_b. The first element gets the plain name, the second a_b_1 and the attribute another
// one, although the attribute stands first among the definitions.
TEST_F(XSDNodeDefs, NamesAreUniqueIdentifiersAndDisplayNamesMayBeComments) {
  Generate("names");
  Ref<IQZDataTreeNodeDefs> subs = Root()->GetSubNodeDefs();
  Strings names, displayNames;
  for (int32_t i = 0; i < subs->get_Count(); ++i) {
    names.push_back(subs->NodeDefAt(i)->get_Name());
    displayNames.push_back(subs->NodeDefAt(i)->get_DisplayName());
  }
  ASSERT_EQ(names.size(), 5u);
  // The attribute names after the elements, so it is the one renamed.
  EXPECT_EQ(displayNames, (Strings{"a_b", "a-b", "a_b", "цена", "note"}));
  EXPECT_NE(names[0], "a_b");
  EXPECT_EQ(names[1], "a_b");
  EXPECT_EQ(names[2], "a_b_1");
  EXPECT_EQ(names[3], StrToIdentifier("цена", "Node"));
  // The result must hold something besides underscores, so a name outside ASCII is not simply
  // blanked out.
  EXPECT_NE(names[3].find_first_not_of("_"), std::string::npos);
  EXPECT_EQ(names[4], "note");

  Generate("names", 1, true);
  EXPECT_EQ(Def("names/note")->get_DisplayName(), "Remark");
  EXPECT_EQ(Def("names/a_b_1")->get_DisplayName(), "a_b");  // no comment: the element's name
}

// The declared order 2, 1, 4, 3 crosses the names over, so a name may be wanted while a sibling
// still holds it. Fill then moves the holder aside, and no suffix from that step may remain in the
// result.
TEST_F(XSDNodeDefs, ElementsNamedLikeNewDefinitionsKeepTheirNames) {
  Generate("generic");
  EXPECT_EQ(Shape(), "generic{Node2:S,Node1:S,Node4:S,Node3:S}");
}

TEST_F(XSDNodeDefs, AFoldedDefinitionWithTextStaysExpandable) {
  // Mixed content carries text: the folded definition gets its "Value" when it is unfolded,
  // so it stays empty and expandable until then.
  Generate("text");
  // If para had its Value already while folded, it would have a sub-definition and CanExpand would
  // answer false.
  EXPECT_EQ(Shape(), "text{lang:S,para+{},Value:S}");
  fBuilder->Expand(Def("text/para").get());
  EXPECT_EQ(Shape(), "text{lang:S,para{lang:S,para+{},Value:S},Value:S}");
}

TEST_F(XSDNodeDefs, ASecondGenerationRemovesTheFirstOnesDefinitions) {
  Generate("tree", 2);
  Ref<IQZDataTreeNodeDef> old = Def("tree/folder");
  Generate("price");
  EXPECT_EQ(Shape(), "price{Value:F}");
  // The old definitions are gone and no longer expandable or enumerated.
  EXPECT_EQ(fTree->NodeCount(), 2);
  EXPECT_FALSE(fBuilder->CanExpand(old.get()));
  EXPECT_TRUE(Expandables(nullptr).empty());
}

TEST_F(XSDNodeDefs, TheEnumeratorStaysInsideItsStart) {
  Generate("tree", 2);
  // At depth 2 tree/folder is unfolded and the folder inside it is folded, so starting from the
  // root or from tree/folder finds the same one.
  EXPECT_EQ(Expandables(nullptr), (Strings{"tree/folder/folder"}));
  EXPECT_EQ(Expandables(Def("tree/folder").get()), (Strings{"tree/folder/folder"}));
  EXPECT_TRUE(Expandables(Def("tree/title").get()).empty());
  Generate("order");
  EXPECT_TRUE(Expandables(nullptr).empty());
  EXPECT_FALSE(fBuilder->GetExpandableNodesEnumerator(nullptr)->MoveNext());

  // Expanding while enumerating continues below the expanded definition, one level a step.
  Generate("tree");
  Strings seen;
  Ref<IQZDataTreeNodeDefEnumerator> e = fBuilder->GetExpandableNodesEnumerator(nullptr);
  // Bounded by hand, because each Expand yields another folded folder and the walk would go on to
  // the nesting limit.
  for (int i = 0; i < 3 && e->MoveNext(); ++i) {
    seen.push_back(GetDataTreeNodePath(e->get_CurrentNodeDef().get()));
    // The current definition stops being expandable here; the next MoveNext looks below it first
    // and finds the new folder.
    fBuilder->Expand(e->get_CurrentNodeDef().get());
  }
  EXPECT_EQ(seen, (Strings{"tree/folder", "tree/folder/folder", "tree/folder/folder/folder"}));
  // Started below a sibling subtree, it never climbs out of it.
  Generate("tree", 2);
  // The start is expandable itself, so it comes first. Nothing lies below it, and the climb ends
  // at the start before any sibling is tried.
  Ref<IQZDataTreeNodeDefEnumerator> inner =
      fBuilder->GetExpandableNodesEnumerator(Def("tree/folder/folder").get());
  EXPECT_TRUE(inner->MoveNext());
  EXPECT_EQ(GetDataTreeNodePath(inner->get_CurrentNodeDef().get()), "tree/folder/folder");
  EXPECT_FALSE(inner->MoveNext());
  EXPECT_FALSE(inner->get_CurrentNodeDef());
  inner->Reset();
  EXPECT_TRUE(inner->MoveNext());
}

TEST_F(XSDNodeDefs, TheEnumeratorOutlivesItsBuilder) {
  Generate("tree");
  Ref<IQZDataTreeNodeDefEnumerator> e = fBuilder->GetExpandableNodesEnumerator(nullptr);
  // From here the enumerator holds the builder, whose table it needs to tell which definitions are
  // expandable.
  fBuilder = nullptr;
  ASSERT_TRUE(e->MoveNext());
  EXPECT_EQ(GetDataTreeNodePath(e->get_CurrentNodeDef().get()), "tree/folder");
  EXPECT_FALSE(e->MoveNext());
}

TEST_F(XSDNodeDefs, ABuilderWhoseTreeIsGoneRefusesToGenerate) {
  Generate("tree");
  Ref<IQZDataTreeNodeDef> folder = Def("tree/folder");
  fTree.reset();
  // A new tree does not help this builder: it stays bound to the old root, which is disposed.
  fTree = NewOwned<TQZDataTreeNodeDefTree>();
  // The schema is still loaded, so index 0 is valid and the refusal comes from the check on the
  // root definition.
  EXPECT_EQ(ErrorOf([&] { fBuilder->GenerateDataTreeNodes(0, 1, false); }),
            "RootDef field must be initialized");
  // A definition that went with the tree is no longer expandable.
  EXPECT_FALSE(fBuilder->CanExpand(folder.get()));
  fBuilder->Expand(folder.get());
  EXPECT_TRUE(Expandables(nullptr).empty());
}

TEST_F(XSDNodeDefs, Errors) {
  // Nothing is loaded yet, so there are no roots and the range reads from 0 to -1.
  EXPECT_EQ(ErrorOf([&] { fBuilder->GenerateDataTreeNodes(0, 1, false); }),
            "Index value 0 of \"AXSDRootNodeIndex\" parameter is out of [0; -1] range");
  fBuilder->LoadXSDFile("shapes.xsd");
  EXPECT_EQ(ErrorOf([&] { fBuilder->RootNodes(10); }),
            "Index value 10 of \"Index\" parameter is out of [0; 9] range");
  EXPECT_EQ(ErrorOf([&] { fBuilder->RootNodes(-1); }),
            "Index value -1 of \"Index\" parameter is out of [0; 9] range");
  EXPECT_EQ(ErrorOf([&] { fBuilder->CanExpand(nullptr); }),
            "AGeneratedNode parameter of CanExpand method must be initialized");
  EXPECT_EQ(ErrorOf([&] { fBuilder->Expand(nullptr); }),
            "AGeneratedNode parameter of Expand method must be initialized");
  // A failed load passes its error on and leaves no element of the previous schema.
  fBuilder->GenerateDataTreeNodes(RootIndex("tree"), 1, false);
  // One file fails in parsing, the other is not there. The definitions made before stay in the
  // tree, where Def still finds them, but their schema is gone and they can no longer be unfolded.
  for (const char* file : {"broken.xsd", "missing.xsd"}) {
    EXPECT_NE(ErrorOf([&] { fBuilder->LoadXSDFile(file); }), "(no error)") << file;
    EXPECT_EQ(fBuilder->get_RootNodeCount(), 0) << file;
    EXPECT_FALSE(fBuilder->CanExpand(Def("tree/folder").get())) << file;
  }
}

// Whatever the schema and the depth a caller asks for, a generation is bounded: a depth beyond
// the bound is refused before anything changes (one below 1 is 1), one generation makes a
// bounded number of definitions, and definitions nest a bounded number of levels; a refused
// generation or expansion leaves nothing of itself.
TEST_F(XSDNodeDefs, AGenerationIsBoundedWhateverTheSchemaAndTheDepth) {
  auto* builder = dynamic_cast<TQZDataTreeXSDNodeDefsBuilder*>(fBuilder.get());
  ASSERT_NE(builder, nullptr);
  Generate("tree");
  const std::string shallow = Shape();
  for (int32_t depth : {20000, INT32_MAX}) {
    EXPECT_EQ(ErrorOf([&] { fBuilder->GenerateDataTreeNodes(RootIndex("tree"), depth, false); }),
              "Index value " + std::to_string(depth) +
                  " of \"RecursionDepth\" parameter is out of [1; 32] range");
    EXPECT_EQ(Shape(), shallow);
  }
  // The smallest integer must not be reduced by one, which would overflow; the builder subtracts
  // only from depths above 1.
  Generate("tree", INT32_MIN);
  EXPECT_EQ(Shape(), shallow);
  // The limit itself is accepted: 31 nested folders unfold and the one at level 32 stays folded.
  Generate("tree", kMaxXSDRecursionDepth);
  EXPECT_EQ(Expandables(nullptr).size(), 1u);

  // Two recursive children double the definitions at every level.
  fDir.Write("data/pairs.xsd", std::string(kSchemaHead) + R"(
  <xs:complexType name="Pair">
    <xs:sequence>
      <xs:element name="left" type="Pair" minOccurs="0"/>
      <xs:element name="right" type="Pair" minOccurs="0"/>
    </xs:sequence>
  </xs:complexType>
  <xs:element name="pair" type="Pair"/>
</xs:schema>)");
  fBuilder->LoadXSDFile("pairs.xsd");
  fBuilder->GenerateDataTreeNodes(0, 2, false);
  // Six definitions at depth 2: left and right each get the whole remaining depth, so either
  // unfolds once.
  EXPECT_EQ(Shape(), "pair{left{left+{},right+{}},right{left+{},right+{}}}");
  // Without a bound, depth 32 would make 2 + 4 + 8 and so on up to 2^32, over eight billion
  // definitions in all.
  EXPECT_EQ(ErrorOf([&] { fBuilder->GenerateDataTreeNodes(0, 32, false); }),
            "Maximum allowable number of (65536) tree nodes exceeded");
  EXPECT_EQ(Root()->GetSubNodeDefs()->get_Count(), 0);
  EXPECT_TRUE(Expandables(nullptr).empty());
  // An expansion beyond the bound: the definition stays empty and expandable.
  fBuilder->GenerateDataTreeNodes(0, 1, false);
  // With room for one definition, unfolding pair/left makes its first child and is refused at the
  // second, so there is something to undo.
  builder->SetMaxNodeDefs(1);
  EXPECT_EQ(ErrorOf([&] { fBuilder->Expand(Def("pair/left").get()); }),
            "Maximum allowable number of (1) tree nodes exceeded");
  EXPECT_EQ(Shape(), "pair{left+{},right+{}}");
  EXPECT_EQ(Expandables(nullptr), (Strings{"pair/left", "pair/right"}));
  builder->SetMaxNodeDefs(kMaxXSDNodeDefs);
  fBuilder->Expand(Def("pair/left").get());
  EXPECT_EQ(Shape(), "pair{left{left+{},right+{}},right+{}}");

  // A chain of 250 types, each holding the next, ending in a recursive one: at depth 32 the
  // definitions would nest 281 levels.
  std::string chain = std::string(kSchemaHead) + R"(<xs:element name="chain" type="T0"/>)";
  // T0 holds a c of type T1, and so on to T250, which holds itself: recursion starts only after
  // 250 levels that cost no depth.
  for (int i = 0; i < 250; ++i)
    chain += "<xs:complexType name=\"T" + std::to_string(i) +
             "\"><xs:sequence><xs:element name=\"c\" type=\"T" + std::to_string(i + 1) +
             "\" minOccurs=\"0\"/></xs:sequence></xs:complexType>";
  chain += R"(<xs:complexType name="T250"><xs:sequence>)"
           R"(<xs:element name="c" type="T250" minOccurs="0"/></xs:sequence></xs:complexType>)";
  fDir.Write("data/chain.xsd", chain + "</xs:schema>");
  fBuilder->LoadXSDFile("chain.xsd");
  fBuilder->GenerateDataTreeNodes(0, 2, false);
  EXPECT_EQ(Expandables(nullptr).size(), 1u);
  // One definition a level stays far below the count limit, so here only the nesting bound can
  // refuse.
  EXPECT_EQ(ErrorOf([&] { fBuilder->GenerateDataTreeNodes(0, 32, false); }),
            "Node definitions nested deeper than 256 levels");
  EXPECT_EQ(Root()->GetSubNodeDefs()->get_Count(), 0);
  EXPECT_TRUE(Expandables(nullptr).empty());

  // Expanded one level at a time, call after call, the definitions reach the same bound.
  Generate("tree");
  std::string error = testing::kNoError;
  int expansions = 0;
  for (; expansions < 1000 && error == testing::kNoError; ++expansions) {
    const Strings expandable = Expandables(nullptr);
    ASSERT_EQ(expandable.size(), 1u);
    error = ErrorOf([&] { fBuilder->Expand(Def(expandable[0]).get()); });
  }
  EXPECT_EQ(error, "Node definitions nested deeper than 256 levels");
  // The first expansion unfolds level 1 and adds level 2, so the 255th reaches level 256 and the
  // 256th is refused; the loop counts that one too.
  EXPECT_EQ(expansions, 256);
  EXPECT_EQ(Expandables(nullptr).size(), 1u);
}

TEST_F(XSDNodeDefs, TheContextOfAnOwnedTreeIsItsOwnersScope) {
  Owned<TQZComponent> owner = NewOwned<TQZComponent>();
  Ref<IQZInterfacesScope> scope = owner->get_Scope();
  // This tree has an owner, unlike the fixture's, so the context its builder gets is the owner's
  // scope and not null.
  auto owned = NewOwned<TQZDataTreeNodeDefTree>(owner.get());
  Ref<IQZDataTreeXSDNodeDefsBuilder> builder;
  Ref<IQZDataTreeNodeDef>(static_cast<IQZDataTreeNodeDef*>(owned->RootDef()))
      .As<IQZDataTreeXSDNodeDef>()
      ->GetBuilder(builder);
  Ref<IQZFileStorageAccessor> accessor = builder.As<IQZFileStorageAccessor>();
  ASSERT_TRUE(accessor);
  EXPECT_EQ(accessor->GetFileStorage().get(), gStorage.get());
  // Compares identities, since two interface pointers to one object need not be equal.
  EXPECT_TRUE(SameInterfaceInstance(gResolvedContext, scope.get()));
  builder->LoadXSDFile("shapes.xsd");
  builder->GenerateDataTreeNodes(0, 1, false);
  EXPECT_GT(owned->RootDef()->SubNodeDefs()->GetCount(), 0);
  builder = nullptr;
}

TEST_F(XSDNodeDefs, TheStorageComesFromTheContext) {
  // Built directly, without the hook. The storage object merely serves as a recognisable context,
  // since TestResolver answers any context alike.
  Ref<IQZDataTreeXSDNodeDefsBuilder> builder =
      Make<TQZDataTreeXSDNodeDefsBuilder>(Root().get(), gStorage.get());
  builder->LoadXSDFile("shapes.xsd");
  EXPECT_EQ(gResolvedContext, gStorage.get());
  EXPECT_EQ(builder->get_RootNodeCount(), 10);
  // Without a storage the file is not found in the storage's folder.
  gStorage = nullptr;
  // The builder asks for the storage at each load and keeps none, so taking it away affects even
  // one that has loaded before.
  EXPECT_NE(ErrorOf([&] { builder->LoadXSDFile("shapes.xsd"); }), "(no error)");
}

}  // namespace
}  // namespace qz
