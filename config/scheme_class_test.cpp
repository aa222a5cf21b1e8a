#include "config/scheme_class.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/published_props.h"

namespace qz {
namespace {

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

QZ_ENUM(QZ_SchemeClassTest, TQZTestShade, uint8_t, tsLight, tsDark, tsAuto)

class TQZPropertyKinds : public TQZInterfacedObject {
  QZ_CLASS(TQZPropertyKinds, TQZInterfacedObject)
  QZ_PUBLISHED(TQZPropertyKinds)

 public:
  int32_t fWidth = 5, fHidden = 3;
  double fWhen = 0, fRatio = 0;
  TQZTestShade fShade = tsLight;
  Variant fAny;
  bool IsHiddenStored() const { return fHidden != 3; }
};
QZ_PUBLISHED_PROPERTIES(TQZPropertyKinds, QZ_PROP_FIELD(Width, fWidth).Default(5),
                        QZ_PROP_FIELD(Hidden, fHidden).Default(3).Stored(false),
                        QZ_PROP_FIELD_AS(When, fWhen, DateTime),
                        QZ_PROP_FIELD_AS(Ratio, fRatio, Float),
                        QZ_PROP_FIELD(Shade, fShade).Default(tsDark), QZ_PROP_FIELD(Any, fAny))

class SchemeClassTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterPublishedClass<TQZPropertyKinds>(); }
  Ref<IQZConfigSchemeType> Build(
      const std::function<void(IQZPublishedConfigSchemeTypeBuilder*)>& f) {
    TQZSchemeTypeCell cell;
    return GetClassSchemeType(cell, TQZSchemeBuildProc(f));
  }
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
    b->get_Attributes()->SetAttributePriority("Width", 1);
    TQZPublishedPropertyRef ref(TQZPropertyKinds::StaticClass(), "Width");
    b->get_PublishedAttributes()->AddProperty(ref, false, "c");  // a second "Width", required
    Add(b, "Hidden");
    Add(b, "When");
    Add(b, "Ratio");
    Add(b, "Shade");
  });
  auto attrs = t->get_Attributes();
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
  EXPECT_EQ(t->FindAttribute("When")->get_DataType(), sdtDateTime);
  EXPECT_EQ(t->FindAttribute("Ratio")->get_DataType(), sdtFloat);
  EXPECT_FALSE(t->FindAttribute("When")->get_HasDefault());
  EXPECT_FALSE(t->FindAttribute("Ratio")->get_Optional());
  auto shade = t->FindAttribute("Shade").As<IQZConfigSchemeAttributeEnum>();
  ASSERT_TRUE(shade);
  EXPECT_EQ(shade->get_Default(), 1);
  EXPECT_EQ(shade->get_ItemNames(), (TQZNames{"tsLight", "tsDark", "tsAuto"}));
  EXPECT_EQ(shade->get_ValueSize(), 1);
}

TEST_F(SchemeClassTest, UnsupportedKindsAndUnknownNames) {
  EXPECT_EQ(ErrorOf([&] { Build([&](auto* b) { Add(b, "Any"); }); }), "Unsupported property type");
  EXPECT_EQ(ErrorOf([&] { Build([&](auto* b) { Add(b, "Nope"); }); }),
            "Property \"Nope\" not found in TQZPropertyKinds class");
}

TEST_F(SchemeClassTest, BoundLookups) {
  EXPECT_EQ(ErrorOf([] { GetBoundSchemeType(nullptr); }),
            "Binded configuration schema type for nil type not found");
  EXPECT_EQ(ErrorOf([] { GetBoundSchemeType(TQZSchemeTypeInfo(TQZObject::StaticClass())); }),
            "Binded configuration schema type for TQZObject type not found");
  // An enumeration gets a value type, bound on the first request.
  auto first = EnumValueSchemeType<TQZTestShade>();
  EXPECT_EQ(first->get_Name(), "TQZTestShade");
  auto value = first->FindAttribute("").As<IQZConfigSchemeAttributeEnum>();
  ASSERT_TRUE(value);
  EXPECT_EQ(value->get_Caption(), "Value");
  EXPECT_FALSE(value->get_Optional());
  EXPECT_TRUE(EnumValueSchemeType<TQZTestShade>()->IsSameAs(first.get()));
  EXPECT_TRUE(GetScheme()->get_Types()->FindType("TQZTestShade")->IsSameAs(first.get()));
}

TEST_F(SchemeClassTest, TypesAreNamedAfterTheirClass) {
  auto byClass = Build(
      [](IQZPublishedConfigSchemeTypeBuilder* b) { b->SetClass(TQZPropertyKinds::StaticClass()); });
  EXPECT_EQ(byClass->get_Name(), "TQZPropertyKinds");
  TQZSchemeTypeCell cell;
  auto byContext =
      GetClassSchemeType(cell, TQZSchemeBuildProc([](IQZPublishedConfigSchemeTypeBuilder*) {},
                                                  TQZPropertyKinds::StaticClass()));
  EXPECT_EQ(byContext->get_Name(), "TQZPropertyKinds");
  EXPECT_EQ(TQZPropertyKinds::PublishedSchemeType()
                .As<IQZPublishedConfigSchemeType>()
                ->get_TypeInfo()
                .Class(),
            TQZPropertyKinds::StaticClass());
}

TEST_F(SchemeClassTest, SecondTypeForOneClassIsRefused) {
  auto scheme = Make<TQZInterfacedConfigScheme>();
  auto make = [] {
    auto b = Make<TQZConfigSchemeTypeBuilder>();
    b->SetClassTypeInfo(TQZPropertyKinds::StaticClass());
    return b->get_SchemeType();
  };
  auto first = make();
  scheme->AddType(first);
  scheme->AddType(first);  // the same type again is fine
  EXPECT_EQ(ErrorOf([&] { scheme->AddType(make()); }),
            "TQZPropertyKinds configuration schema type has already been added to the schema");
  EXPECT_TRUE(scheme->Lookup(TQZPropertyKinds::StaticClass())->IsSameAs(first.get()));
}

}  // namespace
}  // namespace qz
