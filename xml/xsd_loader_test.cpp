/*
 * Loads small XSD schemas into TQZXSD and checks the model that comes out, the errors raised and
 * the state left after a failure. One fixture works on inline text with no storage. A second,
 * derived from it, adds a temporary directory whose "data" folder is the file storage, for schemas
 * that pull in others. Many tests share one shop schema and compare exact counts and positions
 * from it, so an edit there reaches several of them. Tests that force a build to fail install a
 * process-wide probe and must take it out again before the next load that should succeed.
 */
#include "xml/xsd_loader.h"

#include <gtest/gtest.h>

#include <random>

#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"
#include "xml/testing/loopback_server.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TLogCapture;
using testing::TLoopbackServer;
using testing::TTempDir;

// Must match the targetNamespace of the shop schema below, because lookups and namespace lists are
// compared with it.
constexpr const char* kNS = "urn:shop";

// Tests depend on the layout here: six global elements (tree, item, book, disc, small, order), and
// in "order" a sequence of ten children read by index, id at 0, the item reference at 6, the
// choice at 7 and the two wildcards at 8 and 9. The character reference &#13; survives XML
// line-end normalisation, so the documentation of "order" really holds a carriage return before
// the line feed.
const char* kShopSchema = R"(<?xml version="1.0" encoding="utf-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns="urn:shop"
           targetNamespace="urn:shop" elementFormDefault="qualified">
  <xs:simpleType name="Codes"><xs:list itemType="xs:int"/></xs:simpleType>
  <xs:simpleType name="Mixed"><xs:union memberTypes="xs:int xs:date"/></xs:simpleType>
  <xs:simpleType name="Small"><xs:restriction base="xs:unsignedShort"><xs:maxInclusive value="9"/></xs:restriction></xs:simpleType>
  <xs:complexType name="Price">
    <xs:simpleContent><xs:extension base="xs:decimal">
      <xs:attribute name="currency" type="xs:string" default="EUR"/>
    </xs:extension></xs:simpleContent>
  </xs:complexType>
  <xs:complexType name="Weight">
    <xs:simpleContent><xs:extension base="xs:double"/></xs:simpleContent>
  </xs:complexType>
  <xs:complexType name="Nothing"/>
  <xs:complexType name="Node">
    <xs:sequence>
      <xs:element name="child" type="Node" minOccurs="0" maxOccurs="unbounded"/>
    </xs:sequence>
  </xs:complexType>
  <xs:element name="tree" type="Node"/>
  <xs:element name="item" abstract="true"/>
  <xs:element name="book" substitutionGroup="item" type="xs:string"/>
  <xs:element name="disc" substitutionGroup="item" type="xs:string"/>
  <xs:element name="small" type="Small"/>
  <xs:element name="order">
    <xs:annotation><xs:documentation>Line one&#13;
Line two</xs:documentation></xs:annotation>
    <xs:complexType>
      <xs:sequence>
        <xs:element name="id" type="xs:integer"/>
        <xs:element name="price" type="Price"/>
        <xs:element name="weight" type="Weight" nillable="true"/>
        <xs:element name="nothing" type="Nothing"/>
        <xs:element name="codes" type="Codes"/>
        <xs:element name="mixed" type="Mixed"/>
        <xs:element ref="item" maxOccurs="unbounded"/>
        <xs:choice minOccurs="0">
          <xs:element name="note" type="xs:string" default="none"/>
          <xs:any namespace="##other" processContents="lax"/>
        </xs:choice>
        <xs:any minOccurs="0"/>
        <xs:any namespace="##targetNamespace ##local urn:x" minOccurs="0"/>
      </xs:sequence>
      <xs:attribute name="state" type="xs:string" use="required">
        <xs:annotation><xs:documentation>Order state</xs:documentation></xs:annotation>
      </xs:attribute>
      <xs:attribute name="version" type="xs:int" fixed="2"/>
      <xs:attribute name="legacy" type="xs:string" use="prohibited"/>
    </xs:complexType>
  </xs:element>
</xs:schema>)";

// Base fixture for tests that need no files. Its static helpers shorten the way from a content
// model to a child element and from an element to its value type.
class XSDLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterXsdModule();
    // A fatal failure in SetUp makes googletest skip the test body, so with an unsupported libxml2
    // the tests stop here with a clear cause and do not go on to load schemas.
    ASSERT_TRUE(XSDInternalsSupported());
  }
  // Passes neither a storage nor a base location, so the text has to be self-contained. A load
  // error is not caught here and leaves through the caller.
  static Ref<TQZXSD> Loaded(const char* text) {
    Ref<TQZXSD> xsd = Make<TQZXSD>();
    xsd->LoadFromString(nullptr, text, {});
    return xsd;
  }
  // For positions known to hold an element: the kind that QueryChild returns and a nested
  // aggregate are both dropped. Where the child is a choice or sequence, call QueryChild directly,
  // as the test of the nested choice does.
  static Ref<IQZXSD_Element> ChildOf(IQZXSD_Aggregator* a, int32_t i) {
    Ref<IQZXSD_Element> e;
    Ref<IQZXSD_Aggregator> g;
    a->QueryChild(i, e, g);
    return e;
  }
  // An element with no type or with a complex type gives dtNone with xmlAny. The abstract "item"
  // is expected to give dtNone with xmlNone, so the fallback cannot pass for it.
  static std::pair<TQZDataType, TQZXSDDataTypeRefinement> ValueTypeOf(IQZXSD_Element* e) {
    Ref<IQZXSD_SimpleType> s = e->get_XSDType().As<IQZXSD_SimpleType>();
    if (!s) return {dtNone, xmlAny};
    return {s->get_DataType(), s->get_DataTypeRefinement()};
  }
};

TEST_F(XSDLoader, BuildsElementsTypesAndContentModels) {
  Ref<TQZXSD> xsd = Loaded(kShopSchema);
  EXPECT_EQ(xsd->get_Namespaces(), std::vector<std::string>{kNS});
  Ref<IQZXSD_Element> order = xsd->ElementsByNameURI("order", kNS);
  ASSERT_TRUE(order);
  // The comment is the first line of the documentation, without its line end, while the hint keeps
  // the whole text including the CR LF.
  EXPECT_EQ(order->get_Comment(), "Line one");
  EXPECT_EQ(order->get_Hint(), "Line one\r\nLine two");
  EXPECT_EQ(order->get_Restrictions()->get_MinOcc(), 0);  // a global element
  EXPECT_EQ(order->get_Restrictions()->get_MaxOcc(), 0);
  Ref<IQZXSD_ComplexType> ot = order->get_XSDType().As<IQZXSD_ComplexType>();
  ASSERT_TRUE(ot);
  // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
  // number after the prefix is left open, as it depends on how many anonymous types are built
  // before this one.
  EXPECT_EQ(ot->get_ItemName().rfind("__anonymous_type_", 0), 0u);

  // Attributes: prohibited is absent, required and fixed are kept.
  ASSERT_EQ(ot->get_AttributesCount(), 2);
  Ref<IQZXSD_Attribute> state = ot->AttributeByNameURI("state", "");
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->get_Required());
  EXPECT_EQ(state->get_Comment(), "Order state");
  Ref<IQZXSD_Attribute> version = ot->AttributeByNameURI("version", "");
  EXPECT_FALSE(version->get_Required());
  // A fixed value is kept apart from the default: "2" appears here and the default stays empty.
  EXPECT_EQ(version->get_Restrictions()->get_FixedValue(), "2");
  EXPECT_EQ(version->get_Restrictions()->get_DefaultValue(), "");
  EXPECT_EQ(version->get_XSDType()->get_DataTypeRefinement(), xmlInt);
  EXPECT_FALSE(ot->AttributeByNameURI("legacy", ""));

  Ref<IQZXSD_Aggregator> seq = ot->get_Aggregator();
  // Six named elements, the reference, the choice and two wildcards make ten. The choice counts as
  // one child; its own two members are reached through it.
  ASSERT_EQ(seq->get_ChildCount(), 10);
  EXPECT_EQ(seq->get_AggregateType(), atSequence);
  using VT = std::pair<TQZDataType, TQZXSDDataTypeRefinement>;
  // xs:integer has no upper limit in XSD, and the model gives it a string value type, with the
  // refinement telling it apart from plain text.
  EXPECT_EQ(ValueTypeOf(ChildOf(seq.get(), 0).get()), (VT{dtString, xmlInteger}));
  EXPECT_EQ(ValueTypeOf(ChildOf(seq.get(), 4).get()), (VT{dtString, xmlNone}));        // list
  EXPECT_EQ(ValueTypeOf(ChildOf(seq.get(), 5).get()), (VT{dtVariant, xmlAnySimple}));  // union
  // Lookup by name and access by index must return the same object, not two descriptions of one
  // child.
  EXPECT_EQ(seq->Element("id", kNS).get(), ChildOf(seq.get(), 0).get());

  // Simple content: with attributes a mixed complex type, without a simple type.
  Ref<IQZXSD_ComplexType> price = ChildOf(seq.get(), 1)->get_XSDType().As<IQZXSD_ComplexType>();
  // Price and Weight both have simple content, but Price adds an attribute and so stays a complex
  // type. Weight adds none, and its element further down answers directly with the simple type of
  // its base, xs:double.
  ASSERT_TRUE(price);
  EXPECT_TRUE(price->get_Mixed());
  EXPECT_EQ(price->AttributeByNameURI("currency", "")->get_Restrictions()->get_DefaultValue(),
            "EUR");
  Ref<IQZXSD_Element> weight = ChildOf(seq.get(), 2);
  EXPECT_EQ(ValueTypeOf(weight.get()), (VT{dtFloat, xmlDouble}));
  EXPECT_TRUE(weight->get_Restrictions()->get_Nillable());
  EXPECT_FALSE(ChildOf(seq.get(), 3)->get_XSDType());  // empty, no attributes

  // A reference to the abstract head of a substitution group.
  Ref<IQZXSD_Element> item = ChildOf(seq.get(), 6);
  EXPECT_TRUE(item->get_IsReference());
  EXPECT_TRUE(item->get_IsAbstract());
  // maxOccurs="unbounded" comes through as 2 to the power of 30, so code that shows or compares
  // the limit must treat this number as no limit.
  EXPECT_EQ(item->get_Restrictions()->get_MaxOcc(), 1073741824);
  // The xmlNone part matters: it shows that the abstract head does have a simple type object,
  // since ValueTypeOf gives xmlAny when there is none.
  EXPECT_EQ(ValueTypeOf(item.get()), (VT{dtNone, xmlNone}));
  // The two substitutes are "book" and "disc", which name "item" as their substitution group.
  EXPECT_EQ(item->get_SubstitutesCount(), 2);
  // The reference is an item of its own with its own occurrence limits, and it leads to the very
  // object that the model holds for the global "item".
  EXPECT_EQ(item.As<IQZXSD_ElementRef>()->get_Reference().get(),
            xsd->ElementsByNameURI("item", kNS).get());

  Ref<IQZXSD_Aggregator> choice;
  Ref<IQZXSD_Element> none;
  // The aggregate comes back in the third argument; the element argument is there because the call
  // needs one.
  EXPECT_EQ(seq->QueryChild(7, none, choice), arAggregate);
  EXPECT_EQ(choice->get_AggregateType(), atChoice);
  EXPECT_EQ(choice->get_MinOcc(), 0);
  EXPECT_EQ(ChildOf(choice.get(), 0)->get_Restrictions()->get_DefaultValue(), "none");
  Ref<IQZXSD_Wildcard> other = ChildOf(choice.get(), 1).As<IQZXSD_Wildcard>();
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->get_Other());
  // With Other set, the list names what is excluded. In XSD 1.0 ##other shuts out the target
  // namespace and also elements without a namespace, hence the empty string beside kNS.
  EXPECT_EQ(other->get_Namespaces(), (std::vector<std::string>{kNS, ""}));
  EXPECT_EQ(other->get_ItemName(), "any");
  EXPECT_EQ(other->get_Comment(), "Any item");
  EXPECT_EQ(ValueTypeOf(other.get()), (VT{dtString, xmlAny}));
  Ref<IQZXSD_Wildcard> any = ChildOf(seq.get(), 8).As<IQZXSD_Wildcard>();
  EXPECT_FALSE(any->get_Other());
  // A wildcard without a namespace attribute means ##any. It is told apart by an empty list with
  // Other unset, so an empty list stands for no restriction, not for nothing allowed.
  EXPECT_TRUE(any->get_Namespaces().empty());
  std::vector<std::string> listed = ChildOf(seq.get(), 9).As<IQZXSD_Wildcard>()->get_Namespaces();
  // Sorting keeps the check independent of the order in which the namespaces are listed. The token
  // ##targetNamespace has become kNS and ##local the empty string, which sorts first.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"", kNS, "urn:x"}));

  Ref<IQZXSD_Element> small = xsd->ElementsByNameURI("small", kNS);
  EXPECT_EQ(ValueTypeOf(small.get()), (VT{dtInteger, xmlUShort}));
  Ref<IQZXSD_Type> smallType = small->get_XSDType();
  EXPECT_TRUE(smallType->InheritsFrom("unsignedShort", "http://www.w3.org/2001/XMLSchema"));
  EXPECT_FALSE(smallType->InheritsFrom("nothing", "urn:none"));
  // Node has no declared base, so it derives from anyType, which XSD defines as its own base. A
  // walk up the bases has to notice that and end with false.
  EXPECT_FALSE(xsd->TypesByNameURI("Node", kNS)->InheritsFrom("nothing", "urn:none"));

  // Display order: the element carrying the most content first; a recursive branch counts 0.
  EXPECT_EQ(xsd->Elements(0)->get_ItemName(), "order");
  // Counts global elements; local ones such as "id" or "child" are not among them.
  EXPECT_EQ(xsd->get_ElementsCount(), 6);
}

TEST_F(XSDLoader, AnonymousTypesAreNumberedAgainOnEveryBuild) {
  const char* schema = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
    <xs:element name="a"><xs:complexType><xs:sequence><xs:element name="b" type="xs:int"/></xs:sequence></xs:complexType></xs:element>
  </xs:schema>)";
  Ref<TQZXSD> xsd = Loaded(schema);
  EXPECT_EQ(xsd->ElementsByNameURI("a", "")->get_XSDType()->get_ItemName(), "__anonymous_type_1");
  // Loads the same text into the same object again. If the counter ran on from the first build,
  // the type would now be called __anonymous_type_2 and lookups by the old name would fail.
  xsd->LoadFromString(nullptr, schema, {});
  EXPECT_EQ(xsd->ElementsByNameURI("a", "")->get_XSDType()->get_ItemName(), "__anonymous_type_1");
  // Anonymous types can be found by their generated name too, under the namespace of the schema,
  // which is empty here.
  EXPECT_TRUE(xsd->TypesByNameURI("__anonymous_type_1", ""));
}

TEST_F(XSDLoader, AFailedLoadKeepsThePreviousModelAndNoItemOutlivesItsSchemas) {
  Ref<TQZXSD> xsd = Loaded(kShopSchema);
  Ref<IQZXSD_Type> small = xsd->TypesByNameURI("Small", kNS);
  // Two different failures are covered: this text is not well-formed XML, while the next one is
  // well-formed but names a type that does not exist.
  EXPECT_NE(ErrorOf([&] { xsd->LoadFromString(nullptr, "<xs:schema", {}); }), "(no error)");
  EXPECT_NE(ErrorOf([&] {
              xsd->LoadFromString(nullptr,
                                  R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
                                       <xs:element name="a" type="undefined"/></xs:schema>)",
                                  {});
            }),
            "(no error)");
  // The model and the schemas behind it are those of the last successful load.
  EXPECT_TRUE(xsd->ElementsByNameURI("order", kNS));
  EXPECT_EQ(xsd->RootSchemaCount(), 1);
  // The held type answers through the parsed schemas, so a true result shows that the failed loads
  // did not free or replace them.
  EXPECT_TRUE(small->InheritsFrom("unsignedShort", "http://www.w3.org/2001/XMLSchema"));

  // After Clear a held item is an empty shell: it reads no freed schema.
  xsd->Clear(nullptr);
  EXPECT_FALSE(xsd->TypesByNameURI("Small", kNS));
  EXPECT_FALSE(xsd->ElementsByNameURI("order", kNS));
  EXPECT_EQ(xsd->RootSchemaCount(), 0);
  // The reference keeps the object itself alive, but Clear has cut it off from its declaration.
  // The same question that gave true before now gives false.
  EXPECT_FALSE(small->InheritsFrom("unsignedShort", "http://www.w3.org/2001/XMLSchema"));

  xsd->LoadFromFiles(nullptr, {}, nullptr);  // no files: the same as Clear
  EXPECT_EQ(xsd->get_ElementsCount(), 0);
}

TEST_F(XSDLoader, CloneSharesTheParsedSchemas) {
  Ref<IQZXSD> copy;
  Ref<IQZXSD_Type> small;
  {
    Ref<TQZXSD> xsd = Loaded(kShopSchema);
    copy = xsd->Clone();
    // Only the parsed schemas are shared. The copy builds items of its own, so pointers taken from
    // one model do not belong to the other.
    EXPECT_NE(copy->ElementsByNameURI("order", kNS).get(),
              xsd->ElementsByNameURI("order", kNS).get());
  }
  // The original is gone; the copy's schemas live on.
  small = copy->TypesByNameURI("Small", kNS);
  // Walking the bases reads the parsed declarations, so this works only if the copy holds its own
  // share of the cache after the original went at the end of the block.
  EXPECT_TRUE(small->InheritsFrom("unsignedShort", "http://www.w3.org/2001/XMLSchema"));
  EXPECT_EQ(copy->get_ElementsCount(), 6);
}

TEST_F(XSDLoader, AddTypedElementBuildsEscapedSchemasAndRollsBack) {
  Ref<TQZXSD> xsd = Loaded(kShopSchema);
  // Starts as true so that the false expected after the first call proves that the method wrote
  // it.
  bool existed = true;
  // The ampersand and the quote in the namespace would break the generated schema text unless
  // escaped. The element must then report the namespace in its plain form.
  Ref<IQZXSD_Element> e = xsd->AddTypedElement("total", "urn:a&b\"c", "decimal",
                                               "http://www.w3.org/2001/XMLSchema", existed);
  ASSERT_TRUE(e);
  EXPECT_FALSE(existed);
  EXPECT_EQ(e->get_NamespaceURI(), "urn:a&b\"c");
  EXPECT_EQ(ValueTypeOf(e.get()), (std::pair{dtString, xmlDecimal}));
  Ref<IQZXSD_Element> again = xsd->AddTypedElement("total", "urn:a&b\"c", "decimal",
                                                   "http://www.w3.org/2001/XMLSchema", existed);
  EXPECT_TRUE(existed);
  // Asking again for the same name, namespace and type returns the existing item and adds nothing.
  EXPECT_EQ(again.get(), e.get());
  EXPECT_EQ(ErrorOf([&] {
              xsd->AddTypedElement("total", "urn:a&b\"c", "int", "http://www.w3.org/2001/XMLSchema",
                                   existed);
            }),
            "total item to be added from urn:a&b\"c namespace already exists in the schema and has "
            "a different type");

  // Names that are not XML names fail without leaving anything behind.
  int32_t count = xsd->get_ElementsCount();
  int32_t roots = xsd->RootSchemaCount();
  EXPECT_NE(ErrorOf([&] {
              // Pasted into the schema text as it stands, this name would end the attribute and
              // declare a second element called x. The call has to raise, and the lookup of x
              // below must find nothing.
              xsd->AddTypedElement("bad\"/><xs:element name=\"x", "", "string",
                                   "http://www.w3.org/2001/XMLSchema", existed);
            }),
            "(no error)");
  EXPECT_NE(ErrorOf([&] { xsd->AddTypedElement("n", "", "NoSuchType", "urn:none", existed); }),
            "(no error)");
  EXPECT_EQ(xsd->get_ElementsCount(), count);
  EXPECT_EQ(xsd->RootSchemaCount(), roots);
  EXPECT_FALSE(xsd->ElementsByNameURI("x", ""));
  // An empty name is the quiet case: it returns nil and raises no error.
  EXPECT_FALSE(xsd->AddTypedElement("", "", "string", "", existed));
}

// Builds: the display order, rollback of failed builds and appends, base type indexes.
std::string Leaves(int n, const char* prefix) {
  // The prefix keeps names distinct between trees: three leaves with prefix "three" are three0,
  // three1 and three2.
  std::string out;
  for (int i = 0; i < n; ++i)
    out +=
        std::string(R"(<xs:element name=")") + prefix + std::to_string(i) + R"(" type="xs:int"/>)";
  return out;
}

// Makes the namespace both the target and the default one, so unprefixed names in the body, such
// as type="T3" or ref="G0", resolve to declarations of this same schema. The namespace goes in
// unescaped, so it must not hold quotes or ampersands.
std::string SchemaOf(const std::string& ns, const std::string& body) {
  return R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace=")" + ns +
         R"(" xmlns=")" + ns + R"(">)" + body + "</xs:schema>";
}

// One global element with an anonymous type around the given number of leaves, which makes its
// weight in the display order easy to choose.
std::string Tree(const char* name, int leaves) {
  return std::string(R"(<xs:element name=")") + name + R"("><xs:complexType><xs:sequence>)" +
         Leaves(leaves, name) + "</xs:sequence></xs:complexType></xs:element>";
}

TEST_F(XSDLoader, DisplayOrderOfGlobalElements) {
  Ref<TQZXSD> xsd = Make<TQZXSD>();
  // Three roots; the first and the third share a namespace, which ranks as the first.
  xsd->AddString(nullptr, SchemaOf("urn:a", R"(<xs:element name="light" type="xs:int"/>
                   <xs:element name="dup" type="xs:int"><xs:annotation><xs:documentation>first</xs:documentation></xs:annotation></xs:element>)"),
                 {}, true, false);
  xsd->AddString(nullptr, SchemaOf("urn:b", Tree("heavy", 20)), {}, true, false);
  xsd->AddString(nullptr,
                 SchemaOf("urn:a", Tree("three", 3) + Tree("twelve", 12) +
                                       R"(<xs:element name="b" type="xs:int"/>
                   <xs:element name="a" type="xs:int"/>
                   <xs:element name="dup" type="xs:int"><xs:annotation><xs:documentation>second</xs:documentation></xs:annotation></xs:element>)"),
                 {}, true, false);
  ASSERT_EQ(xsd->RootSchemaCount(), 3);
  std::vector<std::string> order;
  for (int32_t i = 0; i < xsd->get_ElementsCount(); ++i) {
    Ref<IQZXSD_Element> e = xsd->Elements(i);
    // Adds the documentation after a slash where there is some, since two elements share the name
    // "dup" and could not be told apart by name alone.
    order.push_back(e->get_ItemName() + (e->get_Comment().empty() ? "" : "/" + e->get_Comment()));
  }
  // urn:a first (rank 0) although urn:b holds the heaviest element; in urn:a twelve leaves
  // before three, then weight 1 by name, the two "dup" in creation order.
  EXPECT_EQ(order, (std::vector<std::string>{"twelve", "three", "a", "b", "dup/first", "dup/second",
                                             "light", "heavy"}));
  // Two global elements with the same name and namespace: the one built last answers.
  EXPECT_EQ(xsd->ElementsByNameURI("dup", "urn:a")->get_Comment(), "second");
}

// Generated schemas with recursion, shared types, references, abstract elements and
// substitution groups: the sort with its type memo gives the plain computation's result.
std::string RandomSchema(uint32_t seed) {
  // The C++ standard fixes the output of mt19937 for a seed, and pick uses a plain modulo instead
  // of a library distribution, whose results may differ. A seed therefore gives the same schema
  // wherever the test runs.
  std::mt19937 random(seed);
  // Returns 0 to n - 1, so types and globals each lie between 3 and 8.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  const int types = 3 + pick(6), globals = 3 + pick(6);
  std::string body;
  for (int t = 0; t < types; ++t) {
    std::string seq, choice;
    // Remembers which globals this type already refers to. The same element twice in one choice
    // would be ambiguous under XSD's unique particle attribution rule, and the parser could reject
    // the schema.
    std::vector<bool> usedRef(static_cast<size_t>(globals), false);
    int children = 1 + pick(5);
    for (int c = 0; c < children; ++c) {
      std::string child;
      switch (pick(4)) {
        case 0:
          child = R"(<xs:element name="c)" + std::to_string(c) + R"(" type="xs:int"/>)";
          break;
        case 1:
          // Any type may be picked, including the one being written or a later one. This is where
          // recursion and types shared by several parents come from.
          child = R"(<xs:element name="c)" + std::to_string(c) + R"(" type="T)" +
                  std::to_string(pick(types)) + R"("/>)";
          break;
        default: {
          int g = pick(globals);
          // Continues the loop over the children, so a repeated reference is dropped and the type
          // gets fewer children than drawn. The first child cannot be a repeat, so no type ends up
          // empty.
          if (usedRef[static_cast<size_t>(g)]) continue;
          usedRef[static_cast<size_t>(g)] = true;
          child = R"(<xs:element ref="G)" + std::to_string(g) + R"("/>)";
        }
      }
      (pick(3) == 0 ? choice : seq) += child;
    }
    if (!choice.empty()) seq += "<xs:choice>" + choice + "</xs:choice>";
    body += R"(<xs:complexType name="T)" + std::to_string(t) + R"("><xs:sequence>)" + seq +
            "</xs:sequence>" +
            (pick(2) ? R"(<xs:attribute name="a" type="xs:string"/>)" : std::string()) +
            "</xs:complexType>";
  }
  for (int g = 0; g < globals; ++g) {
    std::string name = R"(<xs:element name="G)" + std::to_string(g) + R"(")";
    switch (pick(4)) {
      case 0:
        body += name + R"( type="xs:string" abstract="true"/>)";
        break;
      case 1:
        // G0 cannot substitute itself, hence the test on g. When G0 was given a complex type, a
        // string substitute for it makes the schema invalid, and the test skips that seed.
        body += name + (g > 0 ? R"( substitutionGroup="G0")" : "") + R"( type="xs:string"/>)";
        break;
      default:
        body += name + R"( type="T)" + std::to_string(pick(types)) + R"("/>)";
    }
  }
  return SchemaOf("urn:g", body);
}

TEST_F(XSDLoader, TheTypeMemoGivesThePlainSortResult) {
  int compared = 0;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    std::string text = RandomSchema(seed);
    Ref<TQZXSD> xsd = Make<TQZXSD>();
    try {
      xsd->LoadFromString(nullptr, text, {});
    } catch (const Exception&) {
      continue;  // G0 of another type than its substitutes, and the like
    }
    ++compared;
    // Both sorts run on the same built model. The results of the plain one are copied first,
    // because sorting again replaces them.
    xsd->SortElements(false);
    std::vector<int32_t> plainIndex = xsd->SortIndex(), plainWeights = xsd->SortWeights();
    xsd->SortElements(true);
    // The schema text is printed on a mismatch, so the failing case can be rerun by itself.
    EXPECT_EQ(xsd->SortWeights(), plainWeights) << text;
    EXPECT_EQ(xsd->SortIndex(), plainIndex) << text;
  }
  // Keeps the test from passing on skipped seeds: more than half of the 200 schemas must have
  // loaded and been compared.
  EXPECT_GT(compared, 100);
}

TEST_F(XSDLoader, AFailedBuildPutsThePreviousModelBack) {
  Ref<TQZXSD> xsd = Loaded(kShopSchema);
  Ref<IQZXSD_Element> order = xsd->ElementsByNameURI("order", kNS);
  Ref<IQZXSD_Type> small = xsd->TypesByNameURI("Small", kNS);
  const int32_t elements = xsd->get_ElementsCount(), types = xsd->get_TypesCount();
  // The probe is a plain function pointer, so its lambda cannot capture. A static local can be
  // used inside it without a capture.
  static int calls;
  // Fails the build at different depths: 1 stops before the first item is built, while 3 and 8
  // stop with a partly built model to undo.
  for (int failAt : {1, 3, 8}) {
    calls = failAt;
    SetXSDBuildProbe([] {
      // With calls set to 3, the countdown goes 2, 1, 0 and the third call throws. Later calls
      // would go below zero and pass, so one load throws once at most.
      if (--calls == 0) throw EQZException("probe");
    });
    EXPECT_EQ(ErrorOf([&] { xsd->LoadFromString(nullptr, SchemaOf("urn:n", Tree("n", 4)), {}); }),
              "probe")
        << failAt;
    // The probe is process-wide, so it has to go before the next load that should succeed, here
    // and in other tests.
    SetXSDBuildProbe(nullptr);
    // The items callers hold are whole, and they are the model's items again.
    EXPECT_EQ(xsd->ElementsByNameURI("order", kNS).get(), order.get());
    EXPECT_EQ(order->get_ItemName(), "order");
    ASSERT_TRUE(order->get_XSDType());
    EXPECT_EQ(order->get_XSDType().As<IQZXSD_ComplexType>()->get_AttributesCount(), 2);
    EXPECT_TRUE(small->InheritsFrom("unsignedShort", "http://www.w3.org/2001/XMLSchema"));
    EXPECT_EQ(xsd->get_ElementsCount(), elements);
    EXPECT_EQ(xsd->get_TypesCount(), types);
    EXPECT_EQ(xsd->Elements(0)->get_ItemName(), "order");
    EXPECT_FALSE(xsd->ElementsByNameURI("n", "urn:n"));
    EXPECT_EQ(xsd->get_Namespaces(), std::vector<std::string>{kNS});
    EXPECT_EQ(xsd->RootSchemaCount(), 1);
  }
  // A build that succeeds replaces the model; the old items become empty shells.
  xsd->LoadFromString(nullptr, SchemaOf("urn:n", Tree("n", 4)), {});
  EXPECT_TRUE(xsd->ElementsByNameURI("n", "urn:n"));
  // The caller's reference is still valid, but the item it points to has lost its type along with
  // the rest of its contents.
  EXPECT_FALSE(order->get_XSDType());
}

// A chain of named types, each holding an element of the next, is built one in another: a
// chain deeper than the bound is refused (and the previous model stays) instead of
// overflowing the stack; one within it is built.
TEST_F(XSDLoader, TypesNestedBeyondTheBoundAreRefused) {
  // Builds length + 1 types. For length 2, T0 holds an element of type T1, T1 one of type T2, and
  // T2 is empty and ends the chain.
  auto chain = [](int length) {
    std::string text = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">)"
                       R"(<xs:element name="chain" type="T0"/>)";
    for (int i = 0; i < length; ++i)
      text += "<xs:complexType name=\"T" + std::to_string(i) +
              "\"><xs:sequence><xs:element name=\"c\" type=\"T" + std::to_string(i + 1) +
              "\" minOccurs=\"0\"/></xs:sequence></xs:complexType>";
    return text + "<xs:complexType name=\"T" + std::to_string(length) + "\"/></xs:schema>";
  };
  // 200 links stay below the bound of 256, and the 201 types are T0 to T200.
  Ref<TQZXSD> xsd = Loaded(chain(200).c_str());
  EXPECT_EQ(xsd->get_TypesCount(), 201);
  EXPECT_EQ(ErrorOf([&] { xsd->LoadFromString(nullptr, chain(20000), {}); }),
            "Schema types nested deeper than 256 levels");
  EXPECT_EQ(xsd->get_TypesCount(), 201);
}

TEST_F(XSDLoader, AFailedAddTypedElementChangesNothing) {
  Ref<TQZXSD> xsd = Loaded(kShopSchema);
  // Snapshot taken before the failing call; each value is compared again afterwards, together with
  // the first element in display order.
  const int32_t elements = xsd->get_ElementsCount(), types = xsd->get_TypesCount();
  const int32_t roots = xsd->RootSchemaCount();
  std::string first = xsd->Elements(0)->get_ItemName();
  bool existed = false;
  // Throws on any call, so the first item that needs building ends the attempt.
  SetXSDBuildProbe([] { throw EQZException("probe"); });
  const char* kXS = "http://www.w3.org/2001/XMLSchema";
  // gYear is new to the model: describing the element builds its type, where the probe fails.
  EXPECT_EQ(ErrorOf([&] { xsd->AddTypedElement("t", "urn:t", "gYear", kXS, existed); }), "probe");
  SetXSDBuildProbe(nullptr);
  EXPECT_EQ(xsd->get_ElementsCount(), elements);
  EXPECT_EQ(xsd->get_TypesCount(), types);
  EXPECT_EQ(xsd->RootSchemaCount(), roots);            // the cache was not swapped
  EXPECT_EQ(xsd->Elements(0)->get_ItemName(), first);  // the display order stays
  EXPECT_FALSE(xsd->ElementsByNameURI("t", "urn:t"));
  EXPECT_EQ(xsd->get_Namespaces(), std::vector<std::string>{kNS});

  // The half-described type must not stay behind either. If it did, the retry below would find it
  // and use it.
  EXPECT_FALSE(xsd->TypesByNameURI("gYear", kXS));
  Ref<IQZXSD_Element> t = xsd->AddTypedElement("t", "urn:t", "gYear", kXS, existed);
  ASSERT_TRUE(t);
  // The new element uses the model's own type item and not a private copy.
  EXPECT_EQ(t->get_XSDType().get(), xsd->TypesByNameURI("gYear", kXS).get());
  // An added element arrives as a schema of its own, so the number of roots grows by one with it.
  EXPECT_EQ(xsd->RootSchemaCount(), roots + 1);
  EXPECT_EQ(xsd->get_ElementsCount(), elements + 1);
}

TEST_F(XSDLoader, GetBaseTypeChecksItsIndex) {
  Ref<TQZXSD> xsd = Loaded(kShopSchema);
  Ref<IQZXSD_Type> small = xsd->TypesByNameURI("Small", kNS);
  // The interface does not offer the declaration pointer, so a cast to the data class reads it.
  // The pointer belongs to the parsed schemas and is good only as long as the model keeps them.
  const void* handle = dynamic_cast<TQZXSD_TypeData*>(small.get())->XMLType;
  ASSERT_TRUE(handle);
  ASSERT_EQ(xsd->GetBaseTypesCount(handle), 1);
  EXPECT_EQ(xsd->GetBaseType(handle, 0)->get_ItemName(), "unsignedShort");
  // One step beyond each end: with a single base type only index 0 is valid.
  for (int32_t bad : {-1, 1}) {
    EXPECT_EQ(
        ErrorOf([&] { xsd->GetBaseType(handle, bad); }),
        "Index value " + std::to_string(bad) + " of \"Index\" parameter is out of [0; 0] range");
  }
  // A nil type has no bases, and the upper end of the range is the count minus one, so the message
  // shows the empty range [0; -1].
  EXPECT_EQ(ErrorOf([&] { xsd->GetBaseType(nullptr, 0); }),
            "Index value 0 of \"Index\" parameter is out of [0; -1] range");
}

// Adds real files. The storage root is the "data" folder inside the temporary directory, so
// data/s/main.xsd is /s/main.xsd to a schema, and a file written directly into the directory lies
// outside the storage.
class XSDStorage : public XSDLoader {
 protected:
  void SetUp() override {
    XSDLoader::SetUp();
    // Uses type T without declaring it, so it can load only when the include of types.xsd was
    // resolved.
    dir.Write("data/s/main.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
        targetNamespace="urn:m" xmlns="urn:m">
      <xs:include schemaLocation="types.xsd"/>
      <xs:element name="m" type="T"/></xs:schema>)");
    dir.Write("data/s/types.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
        targetNamespace="urn:m"><xs:simpleType name="T"><xs:restriction base="xs:date"/></xs:simpleType></xs:schema>)");
    storage = testing::ConfinedStorageAt(dir.Path(), "data");
  }
  // Declared before the storage: members are destroyed in reverse order, so the storage goes first
  // and its directory afterwards.
  TTempDir dir;
  Ref<IQZFileStorage> storage;
};

// A location of a megabyte is read like any other (its reading once overflowed the stack).
TEST_F(XSDStorage, AMegabyteLocationIsRefusedLikeAnyOther) {
  // Two ways to fail with 1048576 repeated characters: a scheme that is not allowed, and a
  // relative name that has no file in the storage.
  for (const std::string& location :
       {"ftp://127.0.0.1/" + std::string(1 << 20, 'a'), std::string(1 << 20, 'b') + ".xsd"}) {
    Ref<TQZXSD> xsd = Make<TQZXSD>();
    const std::string text =
        R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"><xs:import namespace="urn:m" schemaLocation=")" +
        location + R"("/><xs:element name="e" type="xs:int"/></xs:schema>)";
    EXPECT_NE(ErrorOf([&] { xsd->LoadFromString(storage.get(), text, "/s/x.xsd"); }), "(no error)");
    EXPECT_FALSE(xsd->ElementsByNameURI("e", ""));
  }
}

TEST_F(XSDStorage, IncludesResolveThroughTheStorage) {
  TLogCapture log;
  Ref<TQZXSD> xsd = Make<TQZXSD>();
  // The path has no leading slash here, yet the include is logged as /s/types.xsd, so the location
  // was taken from the storage root.
  xsd->LoadFromFile(storage.get(), "s/main.xsd", nullptr);
  Ref<IQZXSD_Element> m = xsd->ElementsByNameURI("m", "urn:m");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->get_XSDType().As<IQZXSD_SimpleType>()->get_DataTypeRefinement(), xmlDate);
  EXPECT_TRUE(log.Logger->Contains("/s/types.xsd read from the file storage"));

  // A string schema resolves its includes against its base location in the storage.
  xsd->LoadFromString(storage.get(), R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
      targetNamespace="urn:m" xmlns="urn:m"><xs:include schemaLocation="types.xsd"/>
      <xs:element name="n" type="T"/></xs:schema>)",
                      "/s/inline.xsd");
  EXPECT_TRUE(xsd->ElementsByNameURI("n", "urn:m"));

  xsd->LoadFromFiles(storage.get(), {"s/types.xsd", "/s/main.xsd"}, nullptr);
  EXPECT_TRUE(xsd->ElementsByNameURI("m", "urn:m"));
  // The two listed files count as roots. The copy of types.xsd that main.xsd includes adds none,
  // and the roots of the earlier loads are gone.
  EXPECT_EQ(xsd->RootSchemaCount(), 2);
}

TEST_F(XSDStorage, NothingOutsideTheStorageIsRead) {
  // A complete, valid schema just outside the storage. If any of the locations below reached it, T
  // would resolve and the load would succeed, so the checks would notice.
  dir.Write("secret.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
      targetNamespace="urn:m"><xs:simpleType name="T"><xs:restriction base="xs:int"/></xs:simpleType></xs:schema>)");
  const std::string fileURI = "file://" + dir.Path() + "/secret.xsd";
  // A file URI to the existing file, a scheme that is not allowed, and a storage address that
  // climbs out of the root.
  const std::string refused[] = {fileURI, "ftp://127.0.0.1/x.xsd", "/$filestorage/../secret.xsd"};
  for (const std::string& location : refused) {
    // An include that cannot be read fails the parser: its own error names the resource.
    TLogCapture log;
    Ref<TQZXSD> xsd = Make<TQZXSD>();
    std::string text =
        R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:m" xmlns="urn:m"><xs:include schemaLocation=")" +
        location + R"("/><xs:element name="m" type="T"/></xs:schema>)";
    std::string error = ErrorOf([&] { xsd->LoadFromString(storage.get(), text, "/s/x.xsd"); });
    EXPECT_NE(error.find("Failed to load the document '" + location + "' for inclusion"),
              std::string::npos)
        << error;
    EXPECT_FALSE(xsd->TypesByNameURI("T", "urn:m")) << location;
    EXPECT_TRUE(log.Logger->Contains("Schema resource " + location + " was refused")) << location;

    // An import that cannot be read leaves the parse successful: then the refusal is raised.
    text =
        R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"><xs:import namespace="urn:m" schemaLocation=")" +
        location + R"("/><xs:element name="e" type="xs:int"/></xs:schema>)";
    EXPECT_EQ(ErrorOf([&] { xsd->LoadFromString(storage.get(), text, "/s/x.xsd"); }),
              "No access to " + location + " document");
    EXPECT_FALSE(xsd->ElementsByNameURI("e", ""));
  }
  {
    // "../secret.xsd" resolves to /secret.xsd inside the storage, which is missing.
    Ref<TQZXSD> xsd = Make<TQZXSD>();
    EXPECT_NE(
        ErrorOf([&] {
          xsd->LoadFromString(
              storage.get(),
              R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:m" xmlns="urn:m"><xs:include schemaLocation="../secret.xsd"/><xs:element name="m" type="T"/></xs:schema>)",
              "/s/x.xsd");
        }),
        "(no error)");
    EXPECT_FALSE(xsd->TypesByNameURI("T", "urn:m"));
  }

  // Without a storage nothing local is read either: the import fails with a warning logged.
  TLogCapture log;
  Ref<TQZXSD> xsd = Make<TQZXSD>();
  // Gives the existing file by its absolute path, with no scheme and no storage.
  EXPECT_NE(ErrorOf([&] {
              xsd->LoadFromString(nullptr,
                                  R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
      <xs:import namespace="urn:m" schemaLocation=")" +
                                      dir.Path() + R"(/secret.xsd"/>
      <xs:element name="e" type="xs:int"/></xs:schema>)",
                                  {});
            }),
            "(no error)");
  EXPECT_FALSE(xsd->TypesByNameURI("T", "urn:m"));
  EXPECT_TRUE(log.Logger->Contains("cannot be checked via file storage"));
}

TEST_F(XSDStorage, IncludedSchemasWithEntitiesAreRefused) {
  // libxml2 reads included documents with entity substitution on: a document type
  // declaration (external or internal entities) refuses the document before it does.
  dir.Write("data/s/secret.txt", "TOP-SECRET");
  // The reference &s; sits in the documentation of T, so an expanded entity would show up as the
  // comment of the type. Each case puts its own declaration in front of this text.
  const std::string types =
      R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:m">
      <xs:simpleType name="T"><xs:annotation><xs:documentation>&s;</xs:documentation></xs:annotation>
      <xs:restriction base="xs:int"/></xs:simpleType></xs:schema>)";
  // An external entity, nested internal ones (a is "ha", b is a twice, s is b twice, so
  // "hahahaha") and an external DTD. All three must give the same refusal, whatever the
  // declaration would do.
  struct Case {
    const char* file;
    std::string doctype;
  } cases[] = {
      {"external.xsd", R"(<!DOCTYPE xs:schema [<!ENTITY s SYSTEM "secret.txt">]>)"},
      {"laughs.xsd",
       R"(<!DOCTYPE xs:schema [<!ENTITY a "ha"><!ENTITY b "&a;&a;"><!ENTITY s "&b;&b;">]>)"},
      {"dtd.xsd", R"(<!DOCTYPE xs:schema SYSTEM "secret.txt">)"},
  };
  for (const Case& c : cases) {
    dir.Write(std::string("data/s/") + c.file, c.doctype + types);
    Ref<TQZXSD> xsd = Make<TQZXSD>();
    std::string text =
        R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:m" xmlns="urn:m"><xs:include schemaLocation=")" +
        std::string(c.file) + R"("/><xs:element name="m" type="T"/></xs:schema>)";
    EXPECT_EQ(ErrorOf([&] { xsd->LoadFromString(storage.get(), text, "/s/x.xsd"); }),
              std::string("Schema document ") + c.file +
                  " has a document type declaration and cannot be loaded")
        << c.file;
    EXPECT_FALSE(xsd->TypesByNameURI("T", "urn:m")) << c.file;
    // The object is new in each round, so zero elements shows that nothing of the outer schema was
    // built either.
    EXPECT_EQ(xsd->get_ElementsCount(), 0) << c.file;
  }
  // The same document without its declaration (and the reference) loads.
  std::string plain = types;
  // The reference has to go along with the declaration, since an undeclared entity would make the
  // document not well-formed.
  plain.replace(plain.find("&s;"), 3, "Doc");
  dir.Write("data/s/plain.xsd", plain);
  Ref<TQZXSD> xsd = Make<TQZXSD>();
  xsd->LoadFromString(
      storage.get(),
      R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:m" xmlns="urn:m"><xs:include schemaLocation="plain.xsd"/><xs:element name="m" type="T"/></xs:schema>)",
      "/s/x.xsd");
  ASSERT_TRUE(xsd->TypesByNameURI("T", "urn:m"));
  EXPECT_EQ(xsd->TypesByNameURI("T", "urn:m")->get_Comment(), "Doc");
}

TEST_F(XSDStorage, ImportsAreFetchedOverHTTP) {
  TLoopbackServer server;
  // The include is relative, so it has to be resolved against the address of the document that
  // holds it, giving /s/more.xsd on the server and not a file in the storage.
  server.Serve("/s/other.xsd", {200, R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
      targetNamespace="urn:o"><xs:include schemaLocation="more.xsd"/></xs:schema>)",
                                false});
  server.Serve("/s/more.xsd", {200, R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
      targetNamespace="urn:o"><xs:element name="o" type="xs:boolean"/></xs:schema>)",
                               false});
  TLogCapture log;
  Ref<TQZXSD> xsd = Make<TQZXSD>();
  xsd->LoadFromString(
      storage.get(),
      R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
      xmlns:o="urn:o"><xs:import namespace="urn:o" schemaLocation=")" +
          server.URL("/s/other.xsd") +
          R"("/><xs:element name="r"><xs:complexType><xs:sequence><xs:element ref="o:o"/></xs:sequence></xs:complexType></xs:element></xs:schema>)",
      "/s/x.xsd");
  EXPECT_TRUE(xsd->ElementsByNameURI("o", "urn:o"));
  // The outer schema has no target namespace, so the two entries are the empty one and urn:o.
  EXPECT_EQ(xsd->get_Namespaces().size(), 2u);
  // Exact list: the import first, then the include found in it, each requested once.
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{"/s/other.xsd", "/s/more.xsd"}));
  EXPECT_TRUE(log.Logger->Contains("HTTP GET " + server.URL("/s/more.xsd") + ": 200"));

  std::string error = ErrorOf([&] {
    xsd->LoadFromString(storage.get(),
                        R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
        targetNamespace="urn:o"><xs:include schemaLocation=")" +
                            server.URL("/missing.xsd") + R"("/></xs:schema>)",
                        "/s/x.xsd");
  });
  // The include fails the parser: its error goes before the recorded refusal.
  EXPECT_NE(
      error.find("Failed to load the document '" + server.URL("/missing.xsd") + "' for inclusion"),
      std::string::npos)
      << error;
  EXPECT_TRUE(xsd->ElementsByNameURI("o", "urn:o"));  // the previous model stays
  // A missing import leaves the parse successful: the refusal is raised.
  EXPECT_EQ(
      ErrorOf([&] {
        xsd->LoadFromString(
            storage.get(),
            R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"><xs:import namespace="urn:o" schemaLocation=")" +
                server.URL("/missing.xsd") +
                R"("/><xs:element name="e" type="xs:int"/></xs:schema>)",
            "/s/x.xsd");
      }),
      "No access to " + server.URL("/missing.xsd") + " document");
  // Still the model of the first load, after two failures that took different paths: an error of
  // the parser and a refusal raised after the parse.
  EXPECT_TRUE(xsd->ElementsByNameURI("o", "urn:o"));
  EXPECT_TRUE(log.Logger->Contains("HTTP GET " + server.URL("/missing.xsd") + ": 404"));
}

}  // namespace
}  // namespace qz
