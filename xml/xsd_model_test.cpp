/*
 * Exercises the schema model by building its objects directly in memory and reading them back,
 * mostly through their IQZ interfaces. The tests pin down how values are normalised on read, how
 * children, attributes and types are looked up, and what happens at empty or out-of-range
 * positions. Failures are compared by their exact message text through ErrorOf, so rewording a
 * message breaks a test. The factory behind CreateXSD is shared by the whole process, so the test
 * that clears it also installs one again.
 */
#include "xml/xsd_model.h"

#include <gtest/gtest.h>

#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"
#include "core/values/enum_registry.h"
#include "xml/xsd_loader.h"

namespace qz {
namespace {

using testing::ErrorOf;

class XSDModel : public ::testing::Test {
 protected:
  // Runs before each test, so registration has to tolerate being repeated within one process.
  void SetUp() override { RegisterXsdModule(); }
};

TEST_F(XSDModel, EmptyModelAndFactoryHook) {
  Ref<IQZXSD> xsd = CreateXSD();
  EXPECT_EQ(xsd->get_ElementsCount(), 0);
  EXPECT_EQ(xsd->get_TypesCount(), 0);
  // These lookups answer a bad index with an empty reference, whereas Child and Attribute raise an
  // error.
  EXPECT_FALSE(xsd->Elements(0));
  EXPECT_FALSE(xsd->Elements(-1));
  EXPECT_FALSE(xsd->Types(0));
  EXPECT_TRUE(xsd->get_Namespaces().empty());
  EXPECT_FALSE(xsd->ElementsByNameURI("a", ""));

  SetCreateXSD(nullptr);
  EXPECT_EQ(ErrorOf([] { CreateXSD(); }), "Reference to CreateXSD function must be initialized");
  // Without a factory put back here, later tests in the same process could not call CreateXSD.
  SetCreateXSD([]() -> Ref<IQZXSD> { return Make<TQZXSD>(); });
}

TEST_F(XSDModel, EnumerationCaptions) {
  EXPECT_EQ(GetEnumTypeCaption<TQZXSDAggregateType>(), "Content Model (Aggregation Type)");
  EXPECT_EQ(GetEnumValueCaption(atChoice), "Choice");
  EXPECT_EQ(GetEnumTypeCaption<TQZXSDDataTypeRefinement>(), "XML Data Type Refinement");
  EXPECT_EQ(GetEnumValueCaption(xmlAny), "Any type");
  EXPECT_EQ(GetEnumValueCaption(xmlUShort), "Unsigned integer, 16 bits");
  EXPECT_EQ(GetEnumValueCaption(xmlUByte), "Unsigned integer, 8 bits");
}

// Both bounds are written first and then read. A minimum above the maximum is lowered to it, so 2
// and 1 read as 1 and 1. A negative maximum reads as -1 and does not limit the minimum: 5 and -1
// stay as they are, while 3 and -7 read as 3 and -1.
TEST_F(XSDModel, ElementRestrictionsNormaliseOnRead) {
  struct Case {
    int32_t min, max, readMin, readMax;
  } cases[] = {{2, 1, 1, 1}, {0, 0, 0, 0}, {5, -1, 5, -1}, {0, 3, 0, 3}, {3, -7, 3, -1}};
  for (const Case& c : cases) {
    Ref<TQZXSD_ElementRestrictions> r = Make<TQZXSD_ElementRestrictions>();
    r->SetMinOcc(c.min);
    r->SetMaxOcc(c.max);
    EXPECT_EQ(r->get_MinOcc(), c.readMin) << c.min << "," << c.max;
    EXPECT_EQ(r->get_MaxOcc(), c.readMax) << c.min << "," << c.max;
  }
}

TEST_F(XSDModel, ContentModelOccurrenceRules) {
  Ref<TQZXSD_Aggregator> a = Make<TQZXSD_Aggregator>();
  // The minimum is set before the switch to atAll, which must keep a 0 and not force it to 1.
  a->SetMinOcc(0);
  a->SetAggregateType(atAll);
  EXPECT_EQ(a->get_MinOcc(), 0);
  EXPECT_EQ(a->get_MaxOcc(), 1);

  Ref<TQZXSD_Aggregator> b = Make<TQZXSD_Aggregator>();
  b->SetMinOcc(3);
  b->SetMaxOcc(-5);
  EXPECT_EQ(b->get_MaxOcc(), -1);
  // Switching to atAll pulls existing bounds into range: 3 and -1 become 1 and 1. Later writes are
  // limited too, so 4 and 9 still read as 1 and 1, and -2 reads as 0.
  b->SetAggregateType(atAll);
  EXPECT_EQ(b->get_MinOcc(), 1);
  EXPECT_EQ(b->get_MaxOcc(), 1);
  b->SetMinOcc(4);
  b->SetMaxOcc(9);
  EXPECT_EQ(b->get_MinOcc(), 1);
  EXPECT_EQ(b->get_MaxOcc(), 1);
  b->SetMinOcc(-2);
  EXPECT_EQ(b->get_MinOcc(), 0);

  // Children: element, reference, wildcard and nested model answer QueryChild accordingly.
  Ref<TQZXSD_Element> global = Make<TQZXSD_Element>();
  global->ItemName = "g";
  global->Restrictions->Nillable = true;
  global->Restrictions->DefaultValue = "d";
  Ref<TQZXSD_Aggregator> c = Make<TQZXSD_Aggregator>();
  TQZXSD_Element* local = c->AddElement();
  local->ItemName = "l";
  c->RegisterChildElement(local);
  TQZXSD_ElementRef* ref = c->AddElementRef(global.get());
  c->RegisterChildElement(ref);
  c->AddWildcard();
  c->AddAggregator();
  Ref<IQZXSD_Element> e;
  Ref<IQZXSD_Aggregator> g;
  // Children keep the order they were added: 0 is the local element, 1 the reference, 2 the
  // wildcard, 3 the nested model. The reference reports the name, nillable flag and default value
  // of the global element.
  EXPECT_EQ(c->QueryChild(1, e, g), arElement);
  EXPECT_TRUE(e->get_IsReference());
  EXPECT_EQ(e->get_ItemName(), "g");
  EXPECT_TRUE(e->get_Restrictions()->get_Nillable());
  EXPECT_EQ(e->get_Restrictions()->get_DefaultValue(), "d");
  EXPECT_EQ(c->QueryChild(2, e, g), arElement);
  // A wildcard is also reported as arElement, so only the cast tells it from a real element.
  EXPECT_TRUE(e.As<IQZXSD_Wildcard>());
  EXPECT_EQ(c->QueryChild(3, e, g), arAggregate);
  // e still held the wildcard from the previous call, so QueryChild has to clear the output that
  // does not apply.
  EXPECT_FALSE(e);
  EXPECT_TRUE(g);
  EXPECT_EQ(c->Element("l", "").get(), static_cast<IQZXSD_Element*>(local));
  EXPECT_TRUE(c->Element("g", ""));
  EXPECT_FALSE(c->Element("l", "urn:x"));
  EXPECT_EQ(ErrorOf([&] { c->Child(4); }), "List index (4) out of bounds");
  EXPECT_EQ(ErrorOf([&] { c->QueryChild(-1, e, g); }), "List index (-1) out of bounds");
  // The upper limit in the message is the count minus one, hence -1 for an empty list.
  EXPECT_EQ(ErrorOf([&] { global->Substitute(0); }),
            "Value 0 of \"Index\" parameter is out of [0; -1] range");
  // Filled beforehand to show that the outputs are emptied even when the call raises an error.
  std::string p = "x", l = "x", u = "x", v = "x";
  EXPECT_EQ(ErrorOf([&] { local->GetUnhandledAttribute(0, p, l, u, v); }),
            "Value 0 of \"Index\" parameter is out of [0; -1] range");
  EXPECT_EQ(p + l + u + v, "");
}

TEST_F(XSDModel, AttributesAndHints) {
  Ref<TQZXSD_ComplexType> t = Make<TQZXSD_ComplexType>();
  TQZXSD_Attribute* first = t->AddAttribute();
  first->ItemName = "a";
  TQZXSD_Attribute* second = t->AddAttribute();
  second->ItemName = "a";
  // The index is built once both names are set; for the duplicate name "a" the first attribute
  // wins.
  t->BuildAttributeIndex();
  EXPECT_EQ(t->AttributeByNameURI("a", "").get(), static_cast<IQZXSD_Attribute*>(first));
  EXPECT_FALSE(t->AttributeByNameURI("b", ""));
  EXPECT_EQ(ErrorOf([&] { t->Attribute(2); }), "List index (2) out of bounds");
  EXPECT_FALSE(first->SetXSDType(t.get()));  // only simple types
  Ref<TQZXSD_SimpleType> s = Make<TQZXSD_SimpleType>(dtString, xmlNone);
  EXPECT_TRUE(first->SetXSDType(s.get()));
  // The comment serves as the hint until a hint of its own is set.
  first->Comment = "c";
  EXPECT_EQ(first->get_Hint(), "c");
  first->Hint = "h";
  EXPECT_EQ(first->get_Hint(), "h");
}

// Members of one data type keep it and settle on a common refinement: xmlShort with xmlULong gives
// xmlULong, and a date with a time gives xmlDateTime. Differing data types, such as string and
// integer, fall back to dtVariant with xmlAnySimple. An empty list makes Combine return false.
TEST_F(XSDModel, CombineUnionMembers) {
  using R = TQZXSD_SimpleDataTypeResolver::TResolvedType;
  struct Case {
    std::vector<R> in;
    bool ok;
    TQZDataType type;
    TQZXSDDataTypeRefinement refinement;
  } cases[] = {
      {{}, false, dtNone, xmlNone},
      {{{dtFloat, xmlFloat}}, true, dtFloat, xmlFloat},
      {{{dtInteger, xmlInt}, {dtInteger, xmlUInt}}, true, dtInteger, xmlInt},
      {{{dtInteger, xmlShort}, {dtInteger, xmlULong}}, true, dtInteger, xmlULong},
      {{{dtInteger, xmlUByte}, {dtInteger, xmlUShort}}, true, dtInteger, xmlUShort},
      {{{dtString, xmlNone}, {dtInteger, xmlInt}}, true, dtVariant, xmlAnySimple},
      {{{dtDateTime, xmlDate}, {dtDateTime, xmlTime}}, true, dtDateTime, xmlDateTime},
      {{{dtFloat, xmlFloat}, {dtFloat, xmlDouble}}, true, dtFloat, xmlDouble},
      {{{dtString, xmlInteger}, {dtString, xmlDecimal}}, true, dtString, xmlNone},
  };
  for (const Case& c : cases) {
    // Reset for each case so that a result left from the previous one cannot pass as the current
    // one.
    TQZDataType t = dtNone;
    TQZXSDDataTypeRefinement r = xmlNone;
    EXPECT_EQ(TQZXSD_SimpleDataTypeResolver::Combine(c.in, t, r), c.ok);
    if (c.ok) {
      EXPECT_EQ(t, c.type);
      EXPECT_EQ(r, c.refinement);
    }
  }
}

TEST_F(XSDModel, SubstitutionLinksFollowMembership) {
  Ref<TQZXSD_Element> head = Make<TQZXSD_Element>();
  Ref<TQZXSD_Element> a = Make<TQZXSD_Element>(), b = Make<TQZXSD_Element>();
  head->AddSubstitute(a.get());
  head->AddSubstitute(b.get());
  EXPECT_EQ(head->get_SubstitutesCount(), 2);
  EXPECT_EQ(head->Substitute(1).get(), static_cast<IQZXSD_Element*>(b.get()));
  a->Dispose();  // a member that leaves detaches itself from its head
  EXPECT_EQ(head->get_SubstitutesCount(), 1);
  head->Dispose();  // a head that leaves releases its members
  // The back link must be cleared, or b would keep referring to a disposed head.
  EXPECT_EQ(b->SubstitutionHead, nullptr);
}

}  // namespace
}  // namespace qz
