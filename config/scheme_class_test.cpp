/*
 * Checks how published classes and enumerations become scheme types and how those types are found
 * again. The classes at the top supply the cases: supported and refused property kinds, and pairs
 * that refer to each other. One group of tests registers classes before or after the global scheme
 * is built and follows the references between their types. The fixture tests build types directly
 * from property references and check defaults, errors, names and bindings. The global scheme and
 * the class registrations are shared by the whole process, so tests that depend on the build state
 * reset or ensure the scheme first.
 */
#include "config/scheme_class.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/published_props.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

// The values are 0, 1 and 2 and are stored in one byte; the tests below expect that default and
// that size.
QZ_ENUM(QZ_SchemeClassTest, TQZTestShade, uint8_t, tsLight, tsDark, tsAuto)

class TQZPropertyKinds : public TQZInterfacedObject {
  QZ_CLASS(TQZPropertyKinds, TQZInterfacedObject)
  QZ_PUBLISHED(TQZPropertyKinds)

 public:
  int32_t fWidth = 5, fHidden = 3;
  double fWhen = 0, fRatio = 0;
  TQZTestShade fShade = tsLight;
  bool IsHiddenStored() const { return fHidden != 3; }
};
// When and Ratio are both double fields, so their kind has to be named explicitly: the C++ type
// alone cannot tell a date from a number. Hidden is marked as never stored, which is expected to
// make it optional while keeping its default of 3.
QZ_PUBLISHED_PROPERTIES(TQZPropertyKinds, QZ_PROP_FIELD(Width, fWidth).Default(5),
                        QZ_PROP_FIELD(Hidden, fHidden).Default(3).Stored(false),
                        QZ_PROP_FIELD_AS(When, fWhen, DateTime),
                        QZ_PROP_FIELD_AS(Ratio, fRatio, Float),
                        QZ_PROP_FIELD(Shade, fShade).Default(tsDark))

// Variant- and class-typed properties: declarable, refused by the scheme (never registered).
class TQZUnsupportedKinds : public TQZInterfacedObject {
  QZ_CLASS(TQZUnsupportedKinds, TQZInterfacedObject)
  QZ_PUBLISHED(TQZUnsupportedKinds)

 public:
  Variant fAny;
  Ref<TQZInterfacedObject> fOwnerObject;
};
// Declaring these properties raises nothing by itself; the error appears when an attribute is
// built from them.
QZ_PUBLISHED_PROPERTIES(TQZUnsupportedKinds, QZ_PROP_FIELD(Any, fAny),
                        QZ_PROP_FIELD(OwnerObject, fOwnerObject))

// Types that refer to each other and to themselves through bound lookups (registered before
// the global scheme is built) ...
class TQZMutualA : public TQZInterfacedObject {
  QZ_CLASS(TQZMutualA, TQZInterfacedObject)
  QZ_PUBLISHED(TQZMutualA)

 public:
  int32_t fA = 0;
};
class TQZMutualB : public TQZInterfacedObject {
  QZ_CLASS(TQZMutualB, TQZInterfacedObject)
  QZ_PUBLISHED(TQZMutualB)

 public:
  int32_t fB = 0;
};
// Asks for the type bound to TQZMutualA from within that type's own definition, so the lookup has
// to answer for a type that is not finished yet.
void DefineMutualA(IQZPublishedConfigSchemeTypeBuilder* b) {
  b->get_Elements()->AddElement("Peer", BoundSchemeType<TQZMutualB>().get(), true, "Peer");
  b->get_Elements()->AddSequence("Self", BoundSchemeType<TQZMutualA>().get(), "Self");
}
// Closes the cycle: A needs B and B needs A, so neither definition can wait for the other to be
// complete.
void DefineMutualB(IQZPublishedConfigSchemeTypeBuilder* b) {
  b->get_Elements()->AddElement("Peer", BoundSchemeType<TQZMutualA>().get(), true, "Peer");
}
QZ_PUBLISHED_PROPERTIES_EX(TQZMutualA, &DefineMutualA, QZ_PROP_FIELD(A, fA))
QZ_PUBLISHED_PROPERTIES_EX(TQZMutualB, &DefineMutualB, QZ_PROP_FIELD(B, fB))

// ... and through their class getters (registered together after the scheme is built).
class TQZMutualC : public TQZInterfacedObject {
  QZ_CLASS(TQZMutualC, TQZInterfacedObject)
  QZ_PUBLISHED(TQZMutualC)

 public:
  int32_t fC = 0;
};
class TQZMutualD : public TQZInterfacedObject {
  QZ_CLASS(TQZMutualD, TQZInterfacedObject)
  QZ_PUBLISHED(TQZMutualD)

 public:
  int32_t fD = 0;
};
void DefineMutualC(IQZPublishedConfigSchemeTypeBuilder* b) {
  // Goes through D's class getter instead of a bound lookup, so defining C can set off the
  // definition of D, which in turn looks up C.
  b->get_Elements()->AddElement("Peer", TQZMutualD::PublishedSchemeType().get(), true, "Peer");
  b->get_Elements()->AddElement("Self", BoundSchemeType<TQZMutualC>().get(), true, "Self");
}
void DefineMutualD(IQZPublishedConfigSchemeTypeBuilder* b) {
  b->get_Elements()->AddElement("Peer", BoundSchemeType<TQZMutualC>().get(), true, "Peer");
}
QZ_PUBLISHED_PROPERTIES_EX(TQZMutualC, &DefineMutualC, QZ_PROP_FIELD(C, fC))
QZ_PUBLISHED_PROPERTIES_EX(TQZMutualD, &DefineMutualD, QZ_PROP_FIELD(D, fD))

class TQZLateClass : public TQZInterfacedObject {
  QZ_CLASS(TQZLateClass, TQZInterfacedObject)
  QZ_PUBLISHED(TQZLateClass)

 public:
  int32_t fLate = 0;
};
QZ_PUBLISHED_PROPERTIES(TQZLateClass, QZ_PROP_FIELD(Late, fLate))

Ref<IQZConfigSchemeType> PeerOf(const Ref<IQZConfigSchemeType>& t, const char* name = "Peer") {
  auto e = t->FindElement(name);
  return e ? e->get_SchemeType() : nullptr;
}

TEST(SchemeBindings, MutualReferencesInTheGlobalBuild) {
  ResetGlobalSchemeForTesting();  // the classes join the next build, not a built scheme
  RegisterPublishedClass<TQZMutualA>();
  RegisterPublishedClass<TQZMutualB>();
  // The first GetScheme after the reset builds the scheme, so both classes must be registered by
  // now.
  auto types = GetScheme()->get_Types();
  auto a = types->FindType("TQZMutualA");
  auto b = types->FindType("TQZMutualB");
  ASSERT_TRUE(a && b);
  // The type listed in the scheme and the one from the class getter must be one and the same, not
  // two equal builds.
  EXPECT_TRUE(a->IsSameAs(TQZMutualA::PublishedSchemeType().get()));
  EXPECT_TRUE(b->IsSameAs(TQZMutualB::PublishedSchemeType().get()));
  EXPECT_TRUE(PeerOf(a)->IsSameAs(b.get()));          // A -> B
  EXPECT_TRUE(PeerOf(b)->IsSameAs(a.get()));          // B -> A
  EXPECT_TRUE(PeerOf(a, "Self")->IsSameAs(a.get()));  // A -> A
  EXPECT_TRUE(GetBoundSchemeType(TQZMutualB::StaticClass())->IsSameAs(b.get()));
  EXPECT_TRUE(a->FindAttribute("A") && b->FindAttribute("B"));
}

TEST(SchemeBindings, MutualReferencesRegisteredAfterTheBuild) {
  // Makes sure a built scheme exists, so the registration below takes the path that adds to it.
  EnsureScheme();
  // D is listed first although its definition looks up C, so the call has to cope with a reference
  // to a class later in its own list. Registering D alone would leave that lookup without C.
  RegisterPublishedClasses<TQZMutualD, TQZMutualC>();
  auto types = GetScheme()->get_Types();
  auto c = types->FindType("TQZMutualC");
  auto d = types->FindType("TQZMutualD");
  ASSERT_TRUE(c && d);
  EXPECT_TRUE(PeerOf(c)->IsSameAs(d.get()));  // C -> D
  EXPECT_TRUE(PeerOf(d)->IsSameAs(c.get()));  // D -> C
  EXPECT_TRUE(PeerOf(c, "Self")->IsSameAs(c.get()));
  EXPECT_TRUE(c->IsSameAs(TQZMutualC::PublishedSchemeType().get()));
}

TEST(SchemeBindings, ClassRegisteredAfterTheBuildEntersTheScheme) {
  EnsureScheme();
  auto scheme = GetScheme();
  // Holds only while nothing earlier in the process has registered TQZLateClass, so no other test
  // should use the class.
  EXPECT_FALSE(scheme->get_Types()->FindType("TQZLateClass"));
  RegisterPublishedClass<TQZLateClass>();
  // Asks the scheme reference taken before the registration, which shows that the existing scheme
  // was extended and not replaced.
  auto late = scheme->get_Types()->FindType("TQZLateClass");
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->IsSameAs(BoundSchemeType<TQZLateClass>().get()));
  // The scheme is still the one built before; a later build takes the class as well.
  EXPECT_EQ(GetScheme().get(), scheme.get());
  // After the reset a new scheme is built, yet it must list the very type that was created before.
  // The type therefore outlives the scheme it first entered.
  ResetGlobalSchemeForTesting();
  EXPECT_TRUE(GetScheme()->get_Types()->FindType("TQZLateClass")->IsSameAs(late.get()));
}

class SchemeClassTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so registering the same class again has to be harmless.
  void SetUp() override { RegisterPublishedClass<TQZPropertyKinds>(); }
  Ref<IQZConfigSchemeType> Build(
      const std::function<void(IQZPublishedConfigSchemeTypeBuilder*)>& f) {
    // A new cell for each call makes every Build produce a new type instead of returning an
    // earlier one.
    TQZSchemeTypeCell cell;
    return GetClassSchemeType(cell, TQZSchemeBuildProc(f));
  }
  // The optional argument has three states: -1 leaves the choice to the property's own
  // declaration, 0 forces required and 1 forces optional.
  void Add(IQZPublishedConfigSchemeTypeBuilder* b, const char* name, int optional = -1) {
    TQZPublishedPropertyRef ref(TQZPropertyKinds::StaticClass(), name);
    if (optional < 0) {
      b->get_PublishedAttributes()->AddProperty(ref, "c");
    } else {
      b->get_PublishedAttributes()->AddProperty(ref, optional != 0, "c");
    }
  }
};

TEST_F(SchemeClassTest, PropertyDefaultsAndOptionality) {
  auto t = Build([&](IQZPublishedConfigSchemeTypeBuilder* b) {
    Add(b, "Width");
    // Set while there is only one "Width", so the name is not ambiguous.
    b->get_Attributes()->SetAttributePriority("Width", 1);
    TQZPublishedPropertyRef ref(TQZPropertyKinds::StaticClass(), "Width");
    // Width declares a default of 5, but as a required attribute it must lose it; the checks on
    // item 1 below rely on this.
    b->get_PublishedAttributes()->AddProperty(ref, false, "c");  // a second "Width", required
    Add(b, "Hidden");
    Add(b, "When");
    Add(b, "Ratio");
    Add(b, "Shade");
  });
  auto attrs = t->get_Attributes();
  // The two attributes share a name, so they are read by position: item 0 follows the declaration,
  // item 1 is the required one.
  auto width = attrs->getItem(0).As<IQZConfigSchemeAttributeInt32>();
  ASSERT_TRUE(width);
  EXPECT_TRUE(width->get_HasDefault());
  EXPECT_EQ(width->get_Default(), 5);
  auto required = attrs->getItem(1);
  EXPECT_FALSE(required->get_Optional());
  EXPECT_FALSE(required->get_HasDefault());
  auto hidden = t->FindAttribute("Hidden").As<IQZConfigSchemeAttributeInt32>();
  EXPECT_TRUE(hidden->get_Optional());
  EXPECT_EQ(hidden->get_Default(), 3);
  // A TDateTime property gives a DateTime attribute, a double a Float one; neither has a
  // default (and without one, always stored, neither is optional).
  EXPECT_EQ(t->FindAttribute("When")->get_DataType(), sdtDateTime);
  EXPECT_EQ(t->FindAttribute("Ratio")->get_DataType(), sdtFloat);
  for (const char* name : {"When", "Ratio"}) {
    EXPECT_FALSE(t->FindAttribute(name)->get_HasDefault()) << name;
    EXPECT_FALSE(t->FindAttribute(name)->get_Optional()) << name;
  }
  // Asked to be optional they still get no default.
  auto optional = Build([&](IQZPublishedConfigSchemeTypeBuilder* b) {
    // Passes an explicit true. With no floating-point default declared, AddProperty then ends in
    // the plain AddDateTime and AddFloat calls with the optional flag set.
    Add(b, "When", 1);
    Add(b, "Ratio", 1);
  });
  for (const char* name : {"When", "Ratio"}) {
    EXPECT_TRUE(optional->FindAttribute(name)->get_Optional()) << name;
    EXPECT_FALSE(optional->FindAttribute(name)->get_HasDefault()) << name;
  }
  auto shade = t->FindAttribute("Shade").As<IQZConfigSchemeAttributeEnum>();
  ASSERT_TRUE(shade);
  // 1 is tsDark, the default declared for the property, not the field's initial tsLight, which is
  // 0.
  EXPECT_EQ(shade->get_Default(), 1);
  EXPECT_EQ(shade->get_ItemNames(), (TQZNameList{"tsLight", "tsDark", "tsAuto"}));
  EXPECT_EQ(shade->get_ValueSize(), 1);
}

TEST_F(SchemeClassTest, UnsupportedKindsAndUnknownNames) {
  // Takes the property descriptions straight from the class, since a class with these properties
  // cannot be registered. Each property is tried in a build of its own, because the first error
  // ends a build.
  for (const TQZPublishedProperty& p : TQZUnsupportedKinds::PublishedClass().Properties) {
    EXPECT_EQ(ErrorOf([&] {
                Build([&](auto* b) { b->get_PublishedAttributes()->AddProperty(p, false, "c"); });
              }),
              "Unsupported property type")
        << p.Name;
  }
  // Registration fails with the same error, so it reaches the same property switch.
  EXPECT_EQ(ErrorOf([] { RegisterPublishedClass<TQZUnsupportedKinds>(); }),
            "Unsupported property type");
  // The name is resolved inside the build procedure, and the error has to come out through Build
  // unchanged.
  EXPECT_EQ(ErrorOf([&] { Build([&](auto* b) { Add(b, "Nope"); }); }),
            "Property \"Nope\" not found in TQZPropertyKinds class");
}

TEST_F(SchemeClassTest, BoundLookups) {
  // A null class converts to empty type information, which the message shows as "nil".
  EXPECT_EQ(ErrorOf([] { GetBoundSchemeType(nullptr); }),
            "Binded configuration schema type for nil type not found");
  // TQZObject does have type information, but no scheme type is bound to it, so the message can
  // name it.
  EXPECT_EQ(ErrorOf([] { GetBoundSchemeType(TQZSchemeTypeInfo(TQZObject::StaticClass())); }),
            "Binded configuration schema type for TQZObject type not found");
  // An enumeration gets a value type, bound on the first request.
  auto first = EnumValueSchemeType<TQZTestShade>();
  EXPECT_EQ(first->get_Name(), "TQZTestShade");
  auto value = first->FindAttribute("").As<IQZConfigSchemeAttributeEnum>();
  ASSERT_TRUE(value);
  EXPECT_EQ(value->get_Caption(), "Value");
  // FindBoundSchemeType adds the value attribute with optional = false, so an element of this type
  // must state its value.
  EXPECT_FALSE(value->get_Optional());
  // The second request must find the type bound by the first, not build another.
  EXPECT_TRUE(EnumValueSchemeType<TQZTestShade>()->IsSameAs(first.get()));
  EXPECT_TRUE(GetScheme()->get_Types()->FindType("TQZTestShade")->IsSameAs(first.get()));
}

TEST_F(SchemeClassTest, TypesAreNamedAfterTheirClass) {
  auto byClass = Build(
      [](IQZPublishedConfigSchemeTypeBuilder* b) { b->SetClass(TQZPropertyKinds::StaticClass()); });
  EXPECT_EQ(byClass->get_Name(), "TQZPropertyKinds");
  // The second way to name a type: the class is given along with the build procedure, which itself
  // does nothing.
  TQZSchemeTypeCell cell;
  auto byContext =
      GetClassSchemeType(cell, TQZSchemeBuildProc([](IQZPublishedConfigSchemeTypeBuilder*) {},
                                                  TQZPropertyKinds::StaticClass()));
  EXPECT_EQ(byContext->get_Name(), "TQZPropertyKinds");
  // The third way is registration, done in SetUp. The type must also lead back to its class
  // through its type information.
  EXPECT_EQ(TQZPropertyKinds::PublishedSchemeType()
                .As<IQZPublishedConfigSchemeType>()
                ->get_TypeInfo()
                .Class(),
            TQZPropertyKinds::StaticClass());
}

TEST_F(SchemeClassTest, SecondTypeForOneClassIsRefused) {
  // A scheme of its own keeps the deliberate clash below out of the global scheme.
  auto scheme = Make<TQZInterfacedConfigScheme>();
  // Each call uses a new builder, so it returns a different type bound to the same class.
  auto make = [] {
    auto b = Make<TQZConfigSchemeTypeBuilder>();
    b->SetClassTypeInfo(TQZPropertyKinds::StaticClass());
    return b->get_SchemeType();
  };
  auto first = make();
  scheme->AddType(first);
  scheme->AddType(first);  // the same type again is fine
  // What counts is the identity of the type: first was accepted twice, but another type for the
  // same class is refused.
  EXPECT_EQ(ErrorOf([&] { scheme->AddType(make()); }),
            "TQZPropertyKinds configuration schema type has already been added to the schema");
  // The refused type must not have replaced the binding made by the first AddType.
  EXPECT_TRUE(scheme->Lookup(TQZPropertyKinds::StaticClass())->IsSameAs(first.get()));
}

}  // namespace
}  // namespace qz
