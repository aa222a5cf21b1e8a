/*
 * Exercises published-property tables end to end: registration, the scheme type built from a
 * table, saving, loading and resetting. Small sample classes each declare a table, and the fixture
 * registers the two main ones before each of its tests. A table becomes a scheme type, a document
 * element is created with that type, and the property values travel through the element into a
 * second object. The faulty classes are declared here too, but are refused when a test tries to
 * register them. Registration is shared between tests, so a test may meet classes that an earlier
 * one registered.
 */
#include "config/published_props.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/config_tree.h"
#include "config/scheme_class.h"
#include "config/testing/config_test_types.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

// The order of members matters: a set keeps each member as one bit at its position. toA is bit 0,
// toB bit 1 and toC bit 2, which is what the scheme test relies on when it checks a raw set
// default.
QZ_ENUM(QZ_PublishedTest, TQZTestMode, uint8_t, tmOff, tmFast, tmSafe)
QZ_ENUM(QZ_PublishedTest, TQZTestOption, uint8_t, toA, toB, toC)
using TQZTestOptions = TQZSet<TQZTestOption>;

// One property of every storable kind, declared once.
class TQZPublishedSample : public TQZInterfacedObject {
  QZ_CLASS(TQZPublishedSample, TQZInterfacedObject)
  QZ_PUBLISHED(TQZPublishedSample)

 public:
  int32_t GetPort() const { return fPort; }
  void SetPort(int32_t v) { fPort = v; }
  bool GetEnabled() const { return fEnabled; }
  void SetEnabled(bool v) { fEnabled = v; }
  char GetSep() const { return fSep; }
  void SetSep(char v) { fSep = v; }
  TQZTestMode GetMode() const { return fMode; }
  void SetMode(TQZTestMode v) { fMode = v; }
  TQZTestOptions GetOptions() const { return fOptions; }
  void SetOptions(TQZTestOptions v) { fOptions = v; }
  double GetStarted() const { return fStarted; }
  void SetStarted(double v) { fStarted = v; }
  double GetRatio() const { return fRatio; }
  void SetRatio(double v) { fRatio = v; }
  // The getter hands out a reference into the object, so it must not be kept longer than the
  // object. The setter takes a view and assigns it to the string, which copies the characters.
  const std::string& GetTitle() const { return fTitle; }
  void SetTitle(std::string_view v) { fTitle = v; }
  int64_t GetHandle() const { return fHandle; }
  void SetHandle(int64_t v) { fHandle = v; }
  int64_t GetTotal() const { return fTotal; }
  void SetTotal(int64_t v) { fTotal = v; }
  int32_t GetCache() const { return fCache; }
  void SetCache(int32_t v) { fCache = v; }
  // Serves as the storing condition of Cache. Zero and negative values are left out of the
  // document; 5 or 77 would be written.
  bool IsCacheStored() const { return fCache > 0; }

 private:
  // The member initialisers differ on purpose from several declared defaults: fPort starts at 0
  // while Port declares 8080, and fEnabled starts false while Enabled declares true. A test can
  // therefore tell an applied default from an untouched field.
  int32_t fPort = 0;
  bool fEnabled = false;
  char fSep = ';';
  TQZTestMode fMode = tmOff;
  TQZTestOptions fOptions;
  double fStarted = 0, fRatio = 0;
  std::string fTitle;
  int64_t fHandle = 0, fTotal = 0;
  int32_t fCache = 0;
};

// Three sorts of line matter below. A line with Default gives an optional attribute that is
// dropped when the value equals the default. A line with neither Default nor StoredIf gives a
// required attribute. Cache has a condition but no Default, so its attribute is optional and
// carries no default to fall back on. The _AS forms name the kind explicitly: Started and Ratio
// are both double, Handle and Total both int64_t, so the C++ type alone cannot tell them apart.
QZ_PUBLISHED_PROPERTIES(
    TQZPublishedSample, QZ_PROP(Port).Default(8080).Caption("Port"),
    QZ_PROP(Enabled).Default(true).Caption("Enabled"),
    QZ_PROP(Sep).Default(';').Caption("Separator"), QZ_PROP(Mode).Default(tmFast).Caption("Mode"),
    QZ_PROP(Options).Default(TQZTestOptions{toA, toC}).Caption("Options"),
    QZ_PROP_AS(Started, DateTime).Caption("Started"), QZ_PROP_AS(Ratio, Float).Caption("Ratio"),
    QZ_PROP(Title).Caption("Title"), QZ_PROP_AS(Handle, NativeInt).Caption("Handle"),
    QZ_PROP_AS(Total, Int64).Default(-1).Caption("Total"),
    QZ_PROP(Cache).StoredIf<&TQZPublishedSample::IsCacheStored>().Caption("Cache"))

// A subclass adds one property; its type is based on the parent's.
class TQZPublishedSampleEx : public TQZPublishedSample {
  QZ_CLASS(TQZPublishedSampleEx, TQZPublishedSample)
  QZ_PUBLISHED(TQZPublishedSampleEx)

 public:
  int32_t GetExtra() const { return fExtra; }
  void SetExtra(int32_t v) { fExtra = v; }

 private:
  int32_t fExtra = 0;
};
// Only the new property is listed. Port and the others reach this class through its ancestor's
// table, and listing one again without Restated() is an error at registration.
QZ_PUBLISHED_PROPERTIES(TQZPublishedSampleEx, QZ_PROP(Extra).Caption("Extra"))

// Properties of kinds without a stored form: declarable, but never registrable.
class TQZUnstorable : public TQZInterfacedObject {
  QZ_CLASS(TQZUnstorable, TQZInterfacedObject)
  QZ_PUBLISHED(TQZUnstorable)

 public:
  // One field for each refused kind. The signed int64_t has a stored form, but the unsigned
  // uint64_t does not.
  char16_t fWide = 0;
  uint64_t fBig = 0;
  Variant fAny;
  Ref<IUnknown> fLink;
};
// The table can be read through PublishedClass() without registering the class; two tests walk its
// entries that way to check each kind separately.
QZ_PUBLISHED_PROPERTIES(TQZUnstorable, QZ_PROP_FIELD(Wide, fWide), QZ_PROP_FIELD(Big, fBig),
                        QZ_PROP_FIELD(Any, fAny), QZ_PROP_FIELD(Link, fLink))

// A subclass with a property that is never stored.
class TQZPublishedSampleHidden : public TQZPublishedSample {
  QZ_CLASS(TQZPublishedSampleHidden, TQZPublishedSample)
  QZ_PUBLISHED(TQZPublishedSampleHidden)

 public:
  int32_t GetSecret() const { return fSecret; }
  void SetSecret(int32_t v) { fSecret = v; }

 private:
  int32_t fSecret = 0;
};
// Stored(false) is unconditional, unlike the condition on Cache: both the query on an object and
// the query on the class answer false for Secret.
QZ_PUBLISHED_PROPERTIES(TQZPublishedSampleHidden, QZ_PROP(Secret).Stored(false).Caption("Secret"))

// A class whose module releases its type at finalisation.
class TQZReleasedSample : public TQZInterfacedObject {
  // Used by the release test alone, so disposing its type does not disturb the types that other
  // tests work with.
  QZ_CLASS(TQZReleasedSample, TQZInterfacedObject)
  QZ_PUBLISHED(TQZReleasedSample)

 public:
  int32_t GetLevel() const { return fLevel; }
  void SetLevel(int32_t v) { fLevel = v; }

 private:
  int32_t fLevel = 0;
};
QZ_PUBLISHED_PROPERTIES(TQZReleasedSample, QZ_PROP(Level).Caption("Level"))

// Float defaults, and a subclass that restates both of them with its own.
class TQZFloatDefaults : public TQZInterfacedObject {
  QZ_CLASS(TQZFloatDefaults, TQZInterfacedObject)
  QZ_PUBLISHED(TQZFloatDefaults)

 public:
  // All fields start at zero, which equals none of the declared defaults 1.5, 2.0 and 3, so a
  // default seen in a fresh object must have come from the table.
  double fScale = 0, fWhen = 0, fLevel = 0;
  int32_t fCount = 0;
};
// Level deliberately has no Default; it is the contrast to Scale and When, and has to stay
// required and be written even when it is 0.
QZ_PUBLISHED_PROPERTIES(TQZFloatDefaults,
                        QZ_PROP_FIELD_AS(Scale, fScale, Float).Default(1.5).Caption("Scale"),
                        QZ_PROP_FIELD_AS(When, fWhen, DateTime).Default(2.0).Caption("When"),
                        QZ_PROP_FIELD_AS(Level, fLevel, Float).Caption("Level"),
                        QZ_PROP_FIELD(Count, fCount).Default(3).Caption("Count"))

class TQZFloatDefaultsRestated : public TQZFloatDefaults {
  QZ_CLASS(TQZFloatDefaultsRestated, TQZFloatDefaults)
  QZ_PUBLISHED(TQZFloatDefaultsRestated)
};
// The class adds no fields: both lines address the inherited fScale and fCount. When and Level are
// not restated, so the ancestor's lines go on serving them.
QZ_PUBLISHED_PROPERTIES(
    TQZFloatDefaultsRestated,
    QZ_PROP_FIELD_AS(Scale, fScale, Float).Default(-4.0).Caption("Scale again").Restated(),
    QZ_PROP_FIELD(Count, fCount).Default(9).Caption("Count again").Restated())

// A restatement of a property that no ancestor declares, and one of another kind.
class TQZFaultyRestatement : public TQZFloatDefaults {
  QZ_CLASS(TQZFaultyRestatement, TQZFloatDefaults)
  QZ_PUBLISHED(TQZFaultyRestatement)
};
// The field exists in the ancestor, but the name Other does not. A restatement is matched by
// property name, not by the field behind it.
QZ_PUBLISHED_PROPERTIES(TQZFaultyRestatement,
                        QZ_PROP_FIELD_AS(Other, fScale, Float).Default(1.0).Restated())
class TQZFaultyRestatedKind : public TQZFloatDefaults {
  QZ_CLASS(TQZFaultyRestatedKind, TQZFloatDefaults)
  QZ_PUBLISHED(TQZFaultyRestatedKind)
};
// Here the name matches but the kind does not: the ancestor publishes Scale as Float, this line as
// DateTime. Sharing the C++ type double is not enough.
QZ_PUBLISHED_PROPERTIES(TQZFaultyRestatedKind,
                        QZ_PROP_FIELD_AS(Scale, fScale, DateTime).Default(1.0).Restated())

// A chain whose ancestor is registered after its descendant was reset (and so walked).
class TQZChainBase : public TQZInterfacedObject {
  QZ_CLASS(TQZChainBase, TQZInterfacedObject)
  QZ_PUBLISHED(TQZChainBase)

 public:
  int32_t fLow = 0;
};
// Low and High have different defaults, 5 and 7, so a reset shows which of the two tables took
// part.
QZ_PUBLISHED_PROPERTIES(TQZChainBase, QZ_PROP_FIELD(Low, fLow).Default(5))

class TQZChainTop : public TQZChainBase {
  QZ_CLASS(TQZChainTop, TQZChainBase)
  QZ_PUBLISHED(TQZChainTop)

 public:
  int32_t fHigh = 0;
};
QZ_PUBLISHED_PROPERTIES(TQZChainTop, QZ_PROP_FIELD(High, fHigh).Default(7))

class PublishedProps : public ::testing::Test {
 protected:
  // Runs before each TEST_F, so these two classes are registered repeatedly in one process. That
  // works because registering a class again is accepted.
  void SetUp() override {
    RegisterPublishedClass<TQZPublishedSample>();
    RegisterPublishedClass<TQZPublishedSampleEx>();
  }
  // A document with one root element "Root" of the type.
  Ref<IQZConfigWriterElement> NewElement(IQZConfigSchemeType* type) {
    // The member keeps a reference to the document while the test uses the element. Another call
    // replaces it and drops the fixture's reference to the previous document, so finish with the
    // first element before asking for a second.
    fConfig = CreateConfig(CreateScheme("Root", type).get());
    return fConfig->get_Elements()->Add("Root", type);
  }
  Ref<IQZConfig> fConfig;
};

TEST_F(PublishedProps, SchemeTypeComesFromTheDeclaration) {
  auto t = TQZPublishedSample::PublishedSchemeType();
  EXPECT_EQ(t->get_Name(), "TQZPublishedSample");
  struct Row {
    const char* Name;
    TQZSchemeDataType Type;
    bool Optional;
  };
  // Optional is true exactly for the lines with Default or StoredIf. Handle and Total are both
  // int64_t, yet only Total is optional, because only it declares a default.
  for (const Row& r :
       {Row{"Port", sdtInt32, true}, Row{"Enabled", sdtBoolean, true}, Row{"Sep", sdtChar, true},
        Row{"Mode", sdtEnum, true}, Row{"Options", sdtSet, true},
        Row{"Started", sdtDateTime, false}, Row{"Ratio", sdtFloat, false},
        Row{"Title", sdtString, false}, Row{"Handle", sdtNativeInt, false},
        Row{"Total", sdtInt64, true}, Row{"Cache", sdtInt32, true}}) {
    auto a = t->FindAttribute(r.Name);
    ASSERT_TRUE(a) << r.Name;
    EXPECT_EQ(a->get_DataType(), r.Type) << r.Name;
    EXPECT_EQ(a->get_Optional(), r.Optional) << r.Name;
  }
  // Date-time, float and string attributes never have a default: always stored.
  for (const char* name : {"Started", "Ratio", "Title"})
    EXPECT_FALSE(t->FindAttribute(name)->get_HasDefault()) << name;
  auto options = t->FindAttribute("Options").As<IQZConfigSchemeAttributeSet>();
  // Set defaults are held as bits: toA gives 1 and toC gives 4, together 5, or 0b101.
  EXPECT_EQ(options->get_Default(), 0b101u);
  // Optional without a default: this is the state in which loading an absent attribute leaves the
  // property as it was.
  EXPECT_EQ(t->FindAttribute("Cache")->get_HasDefault(), false);

  auto ex = TQZPublishedSampleEx::PublishedSchemeType();
  EXPECT_EQ(ex->get_Name(), "TQZPublishedSampleEx");
  // The base type must be the very type of the parent class, not an equal copy. The subclass's own
  // list then holds just Extra, while FindAttribute also searches the base and so finds Port.
  EXPECT_TRUE(ex->get_BaseType()->IsSameAs(t.get()));
  EXPECT_EQ(ex->get_Attributes()->get_Count(), 1);
  EXPECT_TRUE(ex->FindAttribute("Port"));
}

TEST_F(PublishedProps, StoredTestsByName) {
  RegisterPublishedClass<TQZPublishedSampleHidden>();
  auto obj = Make<TQZPublishedSampleHidden>();
  const TClassInfo* cls = TQZPublishedSampleHidden::StaticClass();
  // name, stored for obj (Cache 0), stored for obj (Cache 5), stored by default, has default
  struct Row {
    const char* Name;
    bool StoredNow, StoredWithCache, StoredDefault, HasDefault;
  };
  // Cache is the one row whose answer changes with the object. For the unknown name the two
  // queries disagree: IsStoredPropByName says false, PropStoredDefault says true. PropHasDefault
  // is also true for Cache and Secret, whose lines call no Default, so it is not the same question
  // as get_HasDefault on a scheme attribute.
  for (const Row& r :
       {Row{"Port", true, true, true, true}, Row{"Title", true, true, true, false},
        Row{"Cache", false, true, true, true}, Row{"Secret", false, false, false, true},
        Row{"Missing", false, false, true, false}}) {
    obj->SetCache(0);
    EXPECT_EQ(IsStoredPropByName(obj.get(), r.Name), r.StoredNow) << r.Name;
    obj->SetCache(5);
    EXPECT_EQ(IsStoredPropByName(obj.get(), r.Name), r.StoredWithCache) << r.Name;
    EXPECT_EQ(PropStoredDefault(cls, r.Name), r.StoredDefault) << r.Name;
    // The lookup starts at the subclass's table but also finds Port, Title and Cache, which the
    // ancestor declares.
    const TQZPublishedProperty* p = TQZPublishedSampleHidden::PublishedClass().FindProperty(r.Name);
    EXPECT_EQ(PropHasDefault(p), r.HasDefault) << r.Name;
  }
  // The ancestor does not publish the subclass's property; nil objects and classes pass.
  EXPECT_TRUE(PropStoredDefault(TQZPublishedSample::StaticClass(), "Secret"));
  EXPECT_TRUE(PropStoredDefault(nullptr, "Secret"));
  EXPECT_FALSE(IsStoredPropByName(nullptr, "Port"));
  EXPECT_FALSE(IsStoredPropByName(Make<TQZPublishedSample>().get(), "Secret"));
}

TEST_F(PublishedProps, SaveAndLoadRoundTrip) {
  auto src = Make<TQZPublishedSampleEx>();
  src->SetPort(8080);  // the default: not stored
  src->SetEnabled(false);
  // A character above the ASCII range, to show that a char survives the trip. Where char is signed
  // this value is negative, so the later check uses the same cast rather than comparing with the
  // integer 0xE9.
  src->SetSep(static_cast<char>(0xE9));
  src->SetMode(tmSafe);
  src->SetOptions({toB});
  // 45000.25 and 0.5 are exact in binary, which lets the checks compare doubles for equality.
  src->SetStarted(45000.25);
  src->SetRatio(0.5);
  src->SetTitle("Отчёт");
  // 2 to the power 40 does not fit in 32 bits, so a narrowing anywhere on the way would show.
  src->SetHandle(int64_t{1} << 40);
  src->SetTotal(-1);
  src->SetCache(0);  // not stored by its condition
  src->SetExtra(42);
  auto w = NewElement(TQZPublishedSampleEx::PublishedSchemeType().get());
  SavePublished(w.get(), *src);
  // The reader is a second interface on the element just written, so the checks see the stored
  // attributes directly, before any loading hides an absent one behind its default.
  auto r = w.As<IQZConfigReaderElement>();
  EXPECT_FALSE(r->IsAssigned("Port"));
  EXPECT_FALSE(r->IsAssigned("Total"));
  EXPECT_FALSE(r->IsAssigned("Cache"));
  EXPECT_TRUE(r->IsAssigned("Extra"));
  EXPECT_EQ(r->ReadDateTime("Started"), 45000.25);

  auto dst = Make<TQZPublishedSampleEx>();
  // Starts from values that differ from the source, so each outcome is visible. Port is absent but
  // has a default, so 1 becomes 8080; Cache is absent without a default, so 77 stays.
  dst->SetPort(1);    // back to its default
  dst->SetCache(77);  // not written: kept
  LoadPublished(r.get(), *dst);
  EXPECT_EQ(dst->GetPort(), 8080);
  EXPECT_FALSE(dst->GetEnabled());
  EXPECT_EQ(dst->GetSep(), static_cast<char>(0xE9));
  EXPECT_EQ(dst->GetMode(), tmSafe);
  EXPECT_EQ(dst->GetOptions(), TQZTestOptions{toB});
  EXPECT_EQ(dst->GetStarted(), 45000.25);
  EXPECT_EQ(dst->GetRatio(), 0.5);
  EXPECT_EQ(dst->GetTitle(), "Отчёт");
  EXPECT_EQ(dst->GetHandle(), int64_t{1} << 40);
  EXPECT_EQ(dst->GetTotal(), -1);
  EXPECT_EQ(dst->GetCache(), 77);
  EXPECT_EQ(dst->GetExtra(), 42);

  dst->SetPort(3);
  // Reset needs no document. It reaches the ancestor's lines as well: Port goes from 3 to 8080 and
  // Options from {toB} to {toA, toC}, though the object is of the subclass.
  ResetPublished(*dst);
  EXPECT_EQ(dst->GetPort(), 8080);
  EXPECT_EQ(dst->GetTitle(), "Отчёт");  // no default: untouched
  EXPECT_EQ(dst->GetOptions(), (TQZTestOptions{toA, toC}));
}

TEST_F(PublishedProps, AChainTakesTheAncestorRegisteredAfterItWasWalked) {
  RegisterPublishedClass<TQZChainTop>();
  auto obj = Make<TQZChainTop>();
  // False if the ancestor was already registered when the test began, as can happen when tests are
  // repeated in one process. The first pass must then expect 5 rather than 1.
  const bool alone = FindPublishedClass(TQZChainBase::StaticClass()) == nullptr;
  for (bool ancestor : {false, true}) {
    if (ancestor) RegisterPublishedClass<TQZChainBase>();
    // Both fields go back to 1 before each reset. Otherwise a 5 or 7 left by the first pass could
    // hide a reset that did nothing in the second.
    obj->fLow = obj->fHigh = 1;
    ResetPublished(*obj);
    EXPECT_EQ(obj->fHigh, 7) << ancestor;
    // The ancestor's line is the chain's once the ancestor is registered.
    EXPECT_EQ(obj->fLow, ancestor || !alone ? 5 : 1) << ancestor;
  }
}

TEST_F(PublishedProps, FloatDefaultsAreDeclaredDroppedLoadedAndReset) {
  RegisterPublishedClasses<TQZFloatDefaults, TQZFloatDefaultsRestated>();
  auto t = TQZFloatDefaults::PublishedSchemeType();
  auto scale = t->FindAttribute("Scale").As<IQZConfigSchemeAttributeFloat>();
  ASSERT_TRUE(scale);
  EXPECT_TRUE(scale->get_Optional());
  EXPECT_TRUE(scale->get_HasDefault());
  EXPECT_EQ(scale->get_Default(), 1.5);
  auto when = t->FindAttribute("When").As<IQZConfigSchemeAttributeDateTime>();
  ASSERT_TRUE(when);
  EXPECT_EQ(when->get_DataType(), sdtDateTime);
  EXPECT_EQ(when->get_Default(), 2.0);
  // Without a default a float stays required and always stored.
  EXPECT_FALSE(t->FindAttribute("Level")->get_Optional());
  EXPECT_FALSE(t->FindAttribute("Level")->get_HasDefault());

  auto src = Make<TQZFloatDefaults>();
  src->fScale = 1.5;  // the default: not stored
  src->fWhen = 7.25;
  // Zero is not treated as a default here: Level declares none, so it must be assigned in the
  // element although its value is 0.
  src->fLevel = 0;
  auto w = NewElement(t.get());
  SavePublished(w.get(), *src);
  auto r = w.As<IQZConfigReaderElement>();
  EXPECT_FALSE(r->IsAssigned("Scale"));
  EXPECT_TRUE(r->IsAssigned("When"));
  EXPECT_TRUE(r->IsAssigned("Level"));
  auto dst = Make<TQZFloatDefaults>();
  // Any value other than 1.5 would do; it proves that loading writes the default instead of
  // skipping the absent attribute.
  dst->fScale = 99;
  LoadPublished(r.get(), *dst);
  EXPECT_EQ(dst->fScale, 1.5);  // absent: the default
  EXPECT_EQ(dst->fWhen, 7.25);
  dst->fWhen = 0;
  ResetPublished(*dst);
  EXPECT_EQ(dst->fWhen, 2.0);
  auto fresh = Make<TQZFloatDefaults>();
  // Applies the defaults to a new object without a document: Scale goes from 0 to 1.5 and Count
  // from 0 to 3.
  InitPublishedDefaults(fresh.get());
  EXPECT_EQ(fresh->fScale, 1.5);
  EXPECT_EQ(fresh->fCount, 3);
}

TEST_F(PublishedProps, ARestatedLineTakesTheAncestorsPlace) {
  RegisterPublishedClasses<TQZFloatDefaults, TQZFloatDefaultsRestated>();
  auto t = TQZFloatDefaultsRestated::PublishedSchemeType();
  // The subclass's type declares the two again, with its defaults.
  EXPECT_EQ(t->get_Attributes()->get_Count(), 2);
  EXPECT_EQ(t->FindAttribute("Scale").As<IQZConfigSchemeAttributeFloat>()->get_Default(), -4.0);
  EXPECT_EQ(t->FindAttribute("Count").As<IQZConfigSchemeAttributeInt32>()->get_Default(), 9);
  EXPECT_EQ(TQZFloatDefaultsRestated::PublishedClass().FindProperty("Scale")->CaptionText,
            "Scale again");

  // The ancestor's default is a value like any other here: stored; the restated one is not.
  auto src = Make<TQZFloatDefaultsRestated>();
  // Swaps the roles of the two defaults: -4 equals the restated default of Scale and is dropped,
  // while 3 equals only the ancestor's default of Count. If that 3 were dropped, loading would
  // bring back 9 and lose the value.
  src->fScale = -4;
  src->fCount = 3;
  src->fWhen = 1;
  auto w = NewElement(t.get());
  SavePublished(w.get(), *src);
  auto r = w.As<IQZConfigReaderElement>();
  EXPECT_FALSE(r->IsAssigned("Scale"));
  EXPECT_TRUE(r->IsAssigned("Count"));
  EXPECT_EQ(r->ReadInt32("Count"), 3);
  // Absent attributes load the restated defaults; the ancestor's other lines still apply.
  auto empty = NewElement(t.get()).As<IQZConfigReaderElement>();
  auto dst = Make<TQZFloatDefaultsRestated>();
  LoadPublished(empty.get(), *dst);
  EXPECT_EQ(dst->fScale, -4);
  EXPECT_EQ(dst->fCount, 9);
  EXPECT_EQ(dst->fWhen, 2.0);
  dst->fScale = dst->fCount = 0;
  ResetPublished(*dst);
  EXPECT_EQ(dst->fScale, -4);
  EXPECT_EQ(dst->fCount, 9);

  // ErrorOf gives the text of the error raised in the lambda, so the wording is fixed exactly. An
  // unknown name and a wrong kind lead to the same message.
  EXPECT_EQ(ErrorOf([] { RegisterPublishedClass<TQZFaultyRestatement>(); }),
            "Published property TQZFaultyRestatement.Other: restated, but no ancestor declares it "
            "so");
  EXPECT_EQ(ErrorOf([] { RegisterPublishedClass<TQZFaultyRestatedKind>(); }),
            "Published property TQZFaultyRestatedKind.Scale: restated, but no ancestor declares "
            "it so");
}

TEST_F(PublishedProps, SinglePropertyStreaming) {
  auto obj = Make<TQZPublishedSample>();
  auto w = NewElement(TQZPublishedSample::PublishedSchemeType().get());
  // Taken before anything is written, and still sees later writes, because both interfaces belong
  // to one element.
  auto r = w.As<IQZConfigReaderElement>();
  TQZPublishedPropertyRef port("Port");
  obj->SetPort(1);
  // Not written: the default is in the scheme, yet TryRead leaves the property alone.
  EXPECT_FALSE(TryReadPublishedProperty(r.get(), obj.get(), port));
  EXPECT_EQ(obj->GetPort(), 1);
  EXPECT_EQ(port.Class, TQZPublishedSample::StaticClass());  // resolved and cached
  // Reading differs from trying to read: for the same absent attribute this call applies the
  // scheme's default, so Port changes from 1 to 8080.
  ReadPublishedProperty(r.get(), obj.get(), port);
  EXPECT_EQ(obj->GetPort(), 8080);

  // The first use below resolves this reference for TQZPublishedSample. The last check of the test
  // depends on that, as it applies the resolved reference to an object of an unrelated class.
  TQZPublishedPropertyRef handle("Handle");
  obj->SetHandle(-5);
  WritePublishedProperty(w.get(), obj.get(), handle);
  EXPECT_EQ(r->ReadNativeInt("Handle"), -5);

  // Kinds without a stored form (their class cannot be registered, so the raw entry).
  for (const TQZPublishedProperty& p : TQZUnstorable::PublishedClass().Properties) {
    auto u = Make<TQZUnstorable>();
    // The streaming message ends with a full stop; the one raised by registration and by the
    // scheme builder does not. They are separate texts and are compared exactly.
    EXPECT_EQ(ErrorOf([&] { WritePublishedProperty(w.get(), u.get(), p); }),
              "Unsupported property type.")
        << p.Name;
    EXPECT_EQ(ErrorOf([&] { ReadPublishedProperty(r.get(), u.get(), p); }),
              "Unsupported property type.")
        << p.Name;
  }
  // A property resolved for one class applied to an object of another.
  auto other = Make<TQZInterfacedObject>();
  EXPECT_EQ(ErrorOf([&] { WritePublishedProperty(w.get(), other.get(), handle); }),
            "Object of TQZInterfacedObject class is not of the TQZPublishedSample class of the "
            "property");
}

// NativeInt and Int64 are distinct stored types: a NativeInt property meeting an Int64
// attribute (a type declared elsewhere) is a data-type error both ways, and the property
// keeps its value.
TEST_F(PublishedProps, NativeIntPropertyMeetsInt64Attribute) {
  Ref<IQZConfigSchemeType> foreign = testing::TypeMaker("Foreign").Int64("Handle").Get();
  auto w = NewElement(foreign.get());
  auto r = w.As<IQZConfigReaderElement>();
  w->WriteInt64("Handle", 12);
  auto obj = Make<TQZPublishedSample>();
  obj->SetHandle(5);
  TQZPublishedPropertyRef handle("Handle");
  // The type names are taken from the enumeration's captions, so the expected message follows them
  // if they change. The attribute's type comes first and the property's second, for reading and
  // writing alike.
  const std::string native = GetEnumValueCaption(EnumInfoOf<TQZSchemeDataType>(), sdtNativeInt);
  const std::string int64 = GetEnumValueCaption(EnumInfoOf<TQZSchemeDataType>(), sdtInt64);
  const std::string message = "Error occurred while accessing Handle attribute value of " + int64 +
                              " type as the value of " + native + " type";
  EXPECT_EQ(ErrorOf([&] { ReadPublishedProperty(r.get(), obj.get(), handle); }), message);
  EXPECT_EQ(obj->GetHandle(), 5);
  EXPECT_EQ(ErrorOf([&] { WritePublishedProperty(w.get(), obj.get(), handle); }), message);
  // The refused write must leave the element alone too: the attribute still holds 12, not the
  // object's 5.
  EXPECT_EQ(r->ReadInt64("Handle"), 12);
}

// Faulty tables are refused at registration.
class TQZFaultyTwice : public TQZInterfacedObject {
  QZ_CLASS(TQZFaultyTwice, TQZInterfacedObject)
  QZ_PUBLISHED(TQZFaultyTwice)

 public:
  int32_t fA = 0;
  TQZTestMode fMode = tmOff;
};
// Both lines have the same name and the same field; even an identical repetition is refused.
QZ_PUBLISHED_PROPERTIES(TQZFaultyTwice, QZ_PROP_FIELD(A, fA), QZ_PROP_FIELD(A, fA))

class TQZFaultyDefault : public TQZInterfacedObject {
  QZ_CLASS(TQZFaultyDefault, TQZInterfacedObject)
  QZ_PUBLISHED(TQZFaultyDefault)

 public:
  TQZTestMode fMode = tmOff;
};
// The enumeration has three members, so 7 names none of them. The cast compiles, which leaves the
// check to registration.
QZ_PUBLISHED_PROPERTIES(TQZFaultyDefault,
                        QZ_PROP_FIELD(Mode, fMode).Default(static_cast<TQZTestMode>(7)))

class TQZFaultyShadow : public TQZPublishedSample {
  QZ_CLASS(TQZFaultyShadow, TQZPublishedSample)
  QZ_PUBLISHED(TQZFaultyShadow)

 public:
  int32_t fPort2 = 0;
};
// The name Port is already taken by the ancestor, and the line lacks Restated(). That it points at
// a different field, fPort2, makes no difference.
QZ_PUBLISHED_PROPERTIES(TQZFaultyShadow, QZ_PROP_FIELD(Port, fPort2))

// A table built at run time (not through the compile-time macro) with a float default.
class TQZFaultyFloatDefault : public TQZInterfacedObject {
  QZ_CLASS(TQZFaultyFloatDefault, TQZInterfacedObject)

 public:
  double fRatio = 0;
  // Stands in for what QZ_PUBLISHED supplies elsewhere. Both objects are function-local statics,
  // built once on the first call, so the returned reference stays valid; props has to come first
  // because cls is built from it.
  static const TQZPublishedClass& PublishedClass() {
    static const TQZPublishedProperty props[] = {[] {
      TQZPublishedProperty p =
          Prop<&TQZFaultyFloatDefault::fRatio, &TQZFaultyFloatDefault::fRatio, pk::Float>("Ratio");
      // Sets the flag directly, where TQZFloatDefaults goes through Default(). Registration
      // refuses a float line marked this way.
      p.HasDefault = true;
      return p;
    }()};
    static const TQZPublishedClass cls(&StaticClass, props);
    return cls;
  }
};

// A set over an enumeration of 65 members, refused even without a default.
QZ_ENUM(QZ_PublishedTest, TQZTestWide, uint8_t, w00, w01, w02, w03, w04, w05, w06, w07, w08, w09,
        w10, w11, w12, w13, w14, w15, w16, w17, w18, w19, w20, w21, w22, w23, w24, w25, w26, w27,
        w28, w29, w30, w31, w32, w33, w34, w35, w36, w37, w38, w39, w40, w41, w42, w43, w44, w45,
        w46, w47, w48, w49, w50, w51, w52, w53, w54, w55, w56, w57, w58, w59, w60, w61, w62, w63,
        w64)
class TQZFaultyBigSet : public TQZInterfacedObject {
  QZ_CLASS(TQZFaultyBigSet, TQZInterfacedObject)
  QZ_PUBLISHED(TQZFaultyBigSet)

 public:
  TQZSet<TQZTestWide> fWide;
};
QZ_PUBLISHED_PROPERTIES(TQZFaultyBigSet, QZ_PROP_FIELD(Wide, fWide))

// Nine members in a one-byte set: the ninth would be dropped on every load.
QZ_ENUM(QZ_PublishedTest, TQZTestNine, uint8_t, n0, n1, n2, n3, n4, n5, n6, n7, n8)
class TQZFaultyByteSet : public TQZInterfacedObject {
  QZ_CLASS(TQZFaultyByteSet, TQZInterfacedObject)
  QZ_PUBLISHED(TQZFaultyByteSet)

 public:
  // The second argument chooses the storage, here 8 bits. n0 to n7 fill bits 0 to 7, and n8 would
  // need bit 8.
  TQZSet<TQZTestNine, uint8_t> fNine;
};
QZ_PUBLISHED_PROPERTIES(TQZFaultyByteSet, QZ_PROP_FIELD(Nine, fNine))

TEST(PublishedSet, MembersOutsideTheBitsDoNotAlias) {
  // The lowest and highest usable positions, 0 and 63. w64 would need a shift by 64, which C++
  // leaves undefined for a 64-bit value, so the set must test the range first. Contains answers
  // false, whereas Include and Exclude throw and leave the bits unchanged.
  TQZSet<TQZTestWide> s{w00, w63};
  EXPECT_EQ(s.Bits(), (uint64_t{1} << 63) | 1u);
  EXPECT_FALSE(s.Contains(w64));  // would be w00's bit if it aliased
  EXPECT_THROW(s.Include(w64), std::out_of_range);
  EXPECT_THROW(s.Exclude(w64), std::out_of_range);
  EXPECT_EQ(s.Bits(), (uint64_t{1} << 63) | 1u);
}

TEST_F(PublishedProps, KindsWithoutStoredFormAreRefused) {
  EXPECT_EQ(ErrorOf([] { RegisterPublishedClass<TQZUnstorable>(); }), "Unsupported property type");
  // A refused class must not remain in the registry half registered.
  EXPECT_EQ(FindPublishedClass(TQZUnstorable::StaticClass()), nullptr);
  // The scheme builder refuses each kind on its own, with the builder as sender.
  for (const TQZPublishedProperty& p : TQZUnstorable::PublishedClass().Properties) {
    // A new cell for each property, so that every kind starts its own build and no earlier attempt
    // can affect the result.
    TQZSchemeTypeCell cell;
    EXPECT_EQ(ErrorOf([&] {
                GetClassSchemeType(cell, TQZSchemeBuildProc([&](auto* b) {
                                     b->get_PublishedAttributes()->AddProperty(p, false, "");
                                   }));
              }),
              "Unsupported property type")
        << p.Name;
  }
}

TEST_F(PublishedProps, RegistrationChecksTheTable) {
  EXPECT_EQ(ErrorOf([] { RegisterPublishedClass<TQZFaultyTwice>(); }),
            "Published property TQZFaultyTwice.A: declared twice");
  EXPECT_EQ(ErrorOf([] { RegisterPublishedClass<TQZFaultyDefault>(); }),
            "Published property TQZFaultyDefault.Mode: default outside the enumeration");
  // Relies on SetUp having registered the ancestor TQZPublishedSample.
  EXPECT_EQ(ErrorOf([] { RegisterPublishedClass<TQZFaultyShadow>(); }),
            "Published property TQZFaultyShadow.Port: declared by an ancestor");
  EXPECT_EQ(ErrorOf([] { RegisterPublishedClass<TQZFaultyFloatDefault>(); }),
            "Published property TQZFaultyFloatDefault.Ratio: no default for this kind (always "
            "stored)");
  EXPECT_EQ(ErrorOf([] { RegisterPublishedClass<TQZFaultyBigSet>(); }),
            "Published property TQZFaultyBigSet.Wide: set of more than 64 members");
  EXPECT_EQ(ErrorOf([] { RegisterPublishedClass<TQZFaultyByteSet>(); }),
            "Published property TQZFaultyByteSet.Nine: set of more than 8 members");
  EXPECT_EQ(FindPublishedClass(TQZFaultyTwice::StaticClass()), nullptr);
  // Registering the same class again is harmless.
  RegisterPublishedClass<TQZPublishedSample>();
}

// Releasing the types of some classes disposes and forgets those types only; the classes stay
// registered and build their types again on request.
TEST_F(PublishedProps, ReleasingTypesOfSomeClasses) {
  RegisterPublishedClass<TQZReleasedSample>();
  // Requesting the type builds it and fills the class's cell. The references held here keep both
  // types alive after the release, so their disposed state can still be asked.
  Ref<IQZConfigSchemeType> released = TQZReleasedSample::PublishedSchemeType();
  Ref<IQZConfigSchemeType> kept = TQZPublishedSample::PublishedSchemeType();
  ASSERT_TRUE(TQZReleasedSample::PublishedClass().Cell.IsSet());
  ReleasePublishedClassTypes<TQZReleasedSample>();
  EXPECT_FALSE(TQZReleasedSample::PublishedClass().Cell.IsSet());
  EXPECT_TRUE(dynamic_cast<TQZObject*>(released.get())->IsDisposed());
  EXPECT_TRUE(TQZPublishedSample::PublishedClass().Cell.IsSet());
  EXPECT_FALSE(dynamic_cast<TQZObject*>(kept.get())->IsDisposed());
  EXPECT_EQ(FindPublishedClass(TQZReleasedSample::StaticClass()),
            &TQZReleasedSample::PublishedClass());
  Ref<IQZConfigSchemeType> again = TQZReleasedSample::PublishedSchemeType();
  ASSERT_TRUE(again);
  // The comparison is meaningful because the old type is still referenced: its address cannot have
  // been reused for the new one.
  EXPECT_NE(again.get(), released.get());
  EXPECT_TRUE(again->FindAttribute("Level"));
}

}  // namespace
}  // namespace qz
