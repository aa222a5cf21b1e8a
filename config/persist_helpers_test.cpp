/*
 * Exercises the helpers that save, load, write and read child elements of a configuration element.
 * The fixture builds an owner type in memory and opens one "Root" element that is held both as
 * writer and as reader, so what a test writes can be read straight back without a text form in
 * between. Small persistent objects with counters stand in for real ones: a test saves them under
 * a declared name, then checks the children of "Root", the counters and the loaded value. The
 * later tests cover type compatibility, default and detached elements, float matrices and the
 * shared dummy object.
 */
#include "config/persist_helpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/derived_scheme.h"
#include "config/scheme_service.h"
#include "config/testing/config_test_types.h"
#include "core/errors/except_utils.h"

namespace qz {
namespace {

using testing::TypeMaker;

// A persistent object with one Int32 attribute "X" of a type it is given.
class TPoint : public TQZImplements<TQZCustomInterfacedObject, IQZConfigPersistEx> {
  QZ_CLASS(TPoint, TQZCustomInterfacedObject)

 public:
  explicit TPoint(Ref<IQZConfigSchemeType> type, int32_t x = 0) : fType(std::move(type)), X(x) {}
  void Load(IQZConfigReaderElement* r) override {
    X = r->ReadInt32("X");
    ++Loads;
  }
  void Save(IQZConfigWriterElement* w) override {
    // A type without "X", such as the fixture's empty one, has no place for the attribute. The
    // check lets the same class be saved under such a type, which the optional saving test does
    // with Point(fEmpty).
    if (fType->FindAttribute("X")) w->WriteInt32("X", X);
    ++Saves;
  }
  // The helpers that need a scheme type get it from here, so the type handed to the constructor
  // decides how a point is stored and judged on loading.
  Ref<IQZConfigSchemeType> get_SchemeType() override { return fType; }

  Ref<IQZConfigSchemeType> fType;
  int32_t X;
  // The counter tells a load that did not happen from one that happened to read the value X
  // already had.
  int Loads = 0;
  int Saves = 0;
};

// Persistent, but without a scheme type of its own.
class TPlainPersist : public TQZImplements<TQZCustomInterfacedObject, IQZConfigPersist> {
  QZ_CLASS(TPlainPersist, TQZCustomInterfacedObject)

 public:
  void Load(IQZConfigReaderElement*) override { ++Loads; }
  void Save(IQZConfigWriterElement*) override { ++Saves; }
  int Loads = 0;
  int Saves = 0;
};

// Returns the concrete class rather than the interface, because AddElement needs the mutable
// element list. Without a base the base type is left unset.
Ref<TQZConfigSchemeType> NewType(std::string name, Ref<IQZConfigSchemeType> base = nullptr) {
  Ref<TQZConfigSchemeType> t = Make<TQZConfigSchemeType>();
  t->SetName(std::move(name));
  if (base) t->SetBaseType(std::move(base));
  return t;
}
// The optional flag is what SaveOptionalObjectEx later looks at: false makes a child required, so
// it is written even when it is empty.
void AddElement(TQZConfigSchemeType* owner, std::string name, Ref<IQZConfigSchemeType> type,
                bool optional) {
  owner->Elements()->Add(Ref<TQZConfigSchemeElement>(
      Make<TQZConfigSchemeElement>(std::move(name), std::move(type), optional, "")));
}

// The type members have initialisers, so they exist before SetUp puts them into the owner type.
// GoogleTest builds a new fixture for each test, which means that children added to "Root" by one
// test are not seen by another.
class PersistHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The base owner type declares "Inherited"; the owner itself the rest.
    Ref<TQZConfigSchemeType> base = NewType("TOwnerBase");
    AddElement(base.get(), "Inherited", fEmpty, true);
    fOwner = NewType("TOwner", base);
    AddElement(fOwner.get(), "Point", fPointType, true);
    // "Required" and "EmptyRequired" are the two non-optional declarations. Together with their
    // optional counterparts they give the four combinations of content and optionality that the
    // saving tests choose from.
    AddElement(fOwner.get(), "Required", fRequiredType, false);
    AddElement(fOwner.get(), "Optional", fOptionalType, true);
    AddElement(fOwner.get(), "EmptyRequired", fEmpty, false);
    AddElement(fOwner.get(), "EmptyOptional", fEmpty, true);
    AddElement(fOwner.get(), "Matrix", SchemeService()->GetFloatArraySchemeType(), true);
    fConfig = CreateConfig(testing::SchemeWith({{"Root", fOwner}}).get());
    fWriter = fConfig->get_Elements()->Add("Root", nullptr);
    // This is the same element through its reading interface, not a copy, so a child added through
    // fWriter is visible through fReader at once.
    fReader = fWriter.As<IQZConfigReaderElement>();
  }
  Ref<TPoint> Point(Ref<IQZConfigSchemeType> type, int32_t x = 0) {
    return Make<TPoint>(std::move(type), x);
  }
  // Counts direct children of "Root" only; attributes and deeper elements do not show up here.
  int32_t ChildCount() { return fWriter->get_Elements()->get_Count(); }

  Ref<IQZConfigSchemeType> fPointType = TypeMaker("TPoint").Int32("X");
  Ref<IQZConfigSchemeType> fRequiredType = TypeMaker("TRequired").Int32("X");
  // The default of 7 differs from the -1 and 0 that the tests start with. A 7 after loading
  // therefore shows that defaults were applied, not that loading was skipped.
  Ref<IQZConfigSchemeType> fOptionalType = TypeMaker("TOptional").Int32Ex("X", 7);
  Ref<IQZConfigSchemeType> fEmpty = TypeMaker("TEmpty");
  Ref<TQZConfigSchemeType> fOwner;
  Ref<IQZConfig> fConfig;
  Ref<IQZConfigWriterElement> fWriter;
  Ref<IQZConfigReaderElement> fReader;
};

TEST_F(PersistHelpersTest, SavedObjectLoadsBack) {
  auto source = Point(fPointType, 12);
  SaveObject(fWriter.get(), source.get(), "Point");
  SaveObjectIf(fWriter.get(), source.get(), "Point", false);  // writes nothing
  // Two save calls but one child: the call with a false condition must not even add an empty
  // element.
  ASSERT_EQ(ChildCount(), 1);

  auto target = Point(fPointType);
  LoadObject(fReader.get(), static_cast<IQZConfigPersist*>(target.get()), "Point");
  EXPECT_EQ(target->X, 12);
  // The interface form casts to IQZConfigPersistEx first.
  auto again = Point(fPointType);
  // The static_cast picks the overload that takes IUnknown; with the object's own pointer type
  // this path would not be the one clearly chosen.
  LoadObject(fReader.get(), static_cast<IUnknown*>(again.get()), "Point");
  EXPECT_EQ(again->X, 12);
}

// The Ex forms store the object's own type; another type than the declared one is kept.
TEST_F(PersistHelpersTest, ExFormsStoreTheObjectsType) {
  // The derived type adds no content of its own, so its name is what tells the stored types apart
  // below.
  Ref<TQZConfigSchemeType> derived = NewType("TPointPlus", fPointType);
  SaveObjectEx(fWriter.get(), Point(derived, 3).get(), "Point");
  SaveObjectExIf(fWriter.get(), Point(derived, 4).get(), "Point", false);
  SaveObjectExToElements(fWriter->get_Elements().get(),
                         static_cast<IUnknown*>(Point(fPointType, 5).get()), "Point");
  // Of the three saves the one with a false condition leaves nothing, so two children remain. Both
  // are called "Point", which is why they are then read by index and not by name.
  ASSERT_EQ(ChildCount(), 2);
  EXPECT_EQ(fReader->get_Elements()->getItem(0)->get_SchemeType()->get_Name(), "TPointPlus");
  EXPECT_EQ(fReader->get_Elements()->getItem(1)->get_SchemeType()->get_Name(), "TPoint");
  EXPECT_EQ(fReader->get_Elements()->getItem(1)->ReadInt32("X"), 5);
}

TEST_F(PersistHelpersTest, TryFormsAnswerWhetherTheyActed) {
  // The two objects differ in what they support: the first has no persistence interface, the
  // second has IQZConfigPersist but not IQZConfigPersistEx. So plain is refused by the Ex form and
  // accepted by the ordinary one.
  Ref<TQZInterfacedObject> foreign = Make<TQZInterfacedObject>();
  Ref<TPlainPersist> plain = Make<TPlainPersist>();
  EXPECT_FALSE(TrySaveObject(fWriter.get(), foreign->GetUnknownEntry(), "Point"));
  EXPECT_FALSE(TrySaveObjectEx(fWriter.get(), plain->GetUnknownEntry(), "Point"));
  // A refused save must leave no child behind, since an empty "Point" would make the next load
  // attempt succeed.
  EXPECT_EQ(ChildCount(), 0);
  EXPECT_EQ(plain->Saves, 0);

  // The object is suitable here; the answer is false because no "Point" child exists yet. After
  // the save two lines down the same kind of call returns true.
  EXPECT_FALSE(TryLoadObject(fReader.get(), static_cast<IQZConfigPersist*>(plain.get()), "Point"));
  EXPECT_TRUE(TrySaveObject(fWriter.get(), plain->GetUnknownEntry(), "Point"));
  EXPECT_EQ(plain->Saves, 1);
  EXPECT_TRUE(TryLoadObject(fReader.get(), plain->GetUnknownEntry(), "Point"));
  EXPECT_EQ(plain->Loads, 1);
  EXPECT_FALSE(TryLoadObject(fReader.get(), foreign->GetUnknownEntry(), "Point"));
  EXPECT_TRUE(TrySaveObjectEx(fWriter.get(), Point(fPointType, 1)->GetUnknownEntry(), "Point"));
  // One child comes from plain and one from the point. The refused calls, including the load into
  // the foreign object, added none.
  EXPECT_EQ(ChildCount(), 2);
}

TEST_F(PersistHelpersTest, LoadingErrors) {
  auto target = Point(fPointType);
  // Runs f and checks how the message begins and ends. rfind with position 0 can match only at the
  // start, so it works as a prefix test. The default suffix is empty and matches any message,
  // leaving room for text after the prefix.
  auto expectError = [](const std::function<void()>& f, const std::string& prefix,
                        const std::string& suffix = {}) {
    try {
      f();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message().rfind(prefix, 0), 0u) << e.Message();
      EXPECT_TRUE(e.Message().ends_with(suffix)) << e.Message();
    }
  };
  expectError(
      [&] { LoadObject(fReader.get(), static_cast<IQZConfigPersist*>(target.get()), "Point"); },
      "Configuration element with Point name not found");
  // The callback is null on purpose: the missing child has to be reported before the callback
  // matters.
  expectError([&] { ReadElement(fReader.get(), nullptr, "Point"); },
              "Configuration element with Point name not found");
  // Every casting form: an object without IQZConfigPersistEx is an invalid type cast.
  Ref<TPlainPersist> plain = Make<TPlainPersist>();
  // Passing a plain IUnknown pointer selects the overloads that must query for the interface
  // themselves.
  IUnknown* notEx = plain->GetUnknownEntry();
  // No "Point" child exists at this stage, so the two loading forms also show that the cast is
  // checked before the child is looked up. Otherwise they would raise the "not found" message seen
  // above.
  const std::function<void()> casts[] = {
      [&] { LoadObject(fReader.get(), notEx, "Point"); },
      [&] { LoadObjectFromElements(fReader->get_Elements().get(), notEx, "Point"); },
      [&] { SaveObjectEx(fWriter.get(), notEx, "Point"); },
      [&] { SaveObjectExToElements(fWriter->get_Elements().get(), notEx, "Point"); },
  };
  for (const auto& cast : casts) {
    try {
      cast();
      ADD_FAILURE() << "no exception";
    } catch (const EInvalidCast& e) {
      EXPECT_EQ(e.Message(), "Invalid type cast");
    }
  }
  // Adding both counters checks in one step that a failed cast calls neither Load nor Save.
  EXPECT_EQ(plain->Loads + plain->Saves, 0);
  // The cast gives the null pointer a type so that the overload is unambiguous. The message names
  // the method that was called, so the two checks here expect different texts.
  expectError([&] { SaveObject(fWriter.get(), static_cast<IQZConfigPersist*>(nullptr), "Point"); },
              "Obj parameter of SaveObject method must be initialized");
  expectError([&] { SaveObjectExUnlessEmpty(fWriter.get(), nullptr, "Point", false); },
              "Obj parameter of SaveObjectExUnlessEmpty method must be initialized");
  // None of the failed saves may leave a half-made child, because a later load would find it and
  // take it for stored data.
  EXPECT_EQ(ChildCount(), 0);
}

TEST_F(PersistHelpersTest, InitialisationRunsOnlyWithoutTheChild) {
  auto target = Point(fPointType);
  int inits = 0;
  auto init = [&] { ++inits; };
  // A false result means that the child was missing, whether or not there was an initialiser to
  // run. The third call passes nullptr, which is allowed and does nothing.
  EXPECT_FALSE(LoadObjectOrInit(fReader.get(), target.get(), "Point", init));
  EXPECT_FALSE(
      LoadObjectFromElementsOrInit(fReader->get_Elements().get(), target.get(), "Point", init));
  EXPECT_FALSE(LoadObjectOrInit(fReader.get(), target.get(), "Point", nullptr));
  // Three calls found no child, but two of them had an initialiser, hence 2.
  EXPECT_EQ(inits, 2);
  EXPECT_EQ(target->Loads, 0);

  SaveObjectToElements(fWriter->get_Elements().get(), Point(fPointType, 9).get(), "Point");
  EXPECT_TRUE(LoadObjectOrInit(fReader.get(), target.get(), "Point", init));
  EXPECT_TRUE(
      LoadObjectFromElementsOrInit(fReader->get_Elements().get(), target.get(), "Point", init));
  EXPECT_EQ(inits, 2);
  // Both forms loaded from the stored child, and the initialiser count stayed at 2: loading and
  // initialising exclude each other.
  EXPECT_EQ(target->Loads, 2);
  EXPECT_EQ(target->X, 9);
}

TEST_F(PersistHelpersTest, ElementCallbacks) {
  // The value goes from the writing callback into the "Required" child and back through the
  // reading callback, without any persistent object.
  WriteElement(
      fWriter.get(), [](IQZConfigWriterElement* w) { w->WriteInt32("X", 4); }, "Required", nullptr);
  int32_t x = 0;
  ReadElement(
      fReader.get(), [&](IQZConfigReaderElement* r) { x = r->ReadInt32("X"); }, "Required");
  EXPECT_EQ(x, 4);
}

TEST_F(PersistHelpersTest, OptionalSavingFollowsTheDeclaration) {
  // An object of an empty type: left out under an optional declaration (also one of a base
  // type), written empty under a required one.
  EXPECT_FALSE(SaveOptionalObjectEx(fWriter.get(), Point(fEmpty).get(), "EmptyOptional"));
  EXPECT_FALSE(SaveOptionalObjectEx(fWriter.get(), Point(fEmpty).get(), "Inherited"));
  // A null object is treated as absent under an optional declaration and is not an error, unlike
  // in SaveObject.
  EXPECT_FALSE(SaveOptionalObjectEx(fWriter.get(), nullptr, "EmptyOptional"));
  EXPECT_EQ(ChildCount(), 0);
  EXPECT_TRUE(SaveOptionalObjectEx(fWriter.get(), Point(fEmpty).get(), "EmptyRequired"));
  // Optional does not mean skipped: this object's type has content, so it is written although the
  // declaration would allow leaving it out.
  EXPECT_TRUE(SaveOptionalObjectEx(fWriter.get(), Point(fOptionalType, 2).get(), "Optional"));
  EXPECT_EQ(ChildCount(), 2);
  try {
    // The declaration is needed to decide whether the object may be left out. An undeclared name
    // therefore raises, even for an object of an empty type that would otherwise be skipped.
    SaveOptionalObjectEx(fWriter.get(), Point(fEmpty).get(), "Nope");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Schema element with \"Nope\" name was not found.");
  }
}

TEST_F(PersistHelpersTest, SchemeElementIsFoundAlongTheBaseTypes) {
  // The search begins with an element list and goes on to the lists of the base types. "Point" is
  // in TOwner's own list, while "Inherited" is found only by moving on to TOwnerBase.
  EXPECT_TRUE(FindSchemeElementInTypeChain(fOwner->get_Elements().get(), "Point"));
  Ref<IQZConfigSchemeElement> inherited =
      FindSchemeElementInTypeChain(fOwner->get_Elements().get(), "Inherited");
  ASSERT_TRUE(inherited);
  EXPECT_EQ(inherited->get_Name(), "Inherited");
  EXPECT_FALSE(FindSchemeElementInTypeChain(fOwner->get_Elements().get(), "Nope"));
  // A null list gives a null result, so callers may pass the elements of a type that has none.
  EXPECT_FALSE(FindSchemeElementInTypeChain(nullptr, "Point"));
}

TEST_F(PersistHelpersTest, CompatibleLoading) {
  // The stored children: a required object's, one of an empty type, derived-type children.
  fWriter->get_Elements()->Add("Required", nullptr)->WriteInt32("X", 5);
  fWriter->get_Elements()->Add("EmptyRequired", nullptr);
  fWriter->get_Elements()->Add("Point", fEmpty.get());  // a required object stored empty
  // Despite the variable's name this type is derived from fRequiredType. Its child holds 8, so the
  // "Optional" row can tell stored content from the default of 7.
  Ref<IQZConfigSchemeType> derivedPoint = GetDerivedSchemeType(fRequiredType.get());
  fWriter->get_Elements()->Add("Optional", derivedPoint.get())->WriteInt32("X", 8);
  fWriter->get_Elements()->Add("EmptyOptional", GetDerivedSchemeType(fEmpty.get()).get());

  // One row per load. When Error is set the call is expected to raise, and Result is then not
  // compared.
  struct Case {
    const char* Name;
    Ref<IQZConfigSchemeType> Type;
    bool Result;
    int32_t X;          // the value after loading (-1: not loaded)
    std::string Error;  // the message raised, when one is
  };
  const Case cases[] = {
      {"Required", fRequiredType, true, 5, ""},  // loaded from the child
      {"Missing", fOptionalType, true, 7, ""},   // defaults of an optional type
      {"Missing", fRequiredType, false, -1,
       "Configuration element with Missing name not found"},  // required and missing
      {"EmptyRequired", fEmpty, false, -1, ""},               // the object carries nothing
      {"Point", fRequiredType, false, -1,
       "Type of TOwner schema of the loaded configuration is not compatible with the schema "
       "type of TRequired object"},
      {"Point", fOptionalType, true, 7, ""},          // stored empty: the defaults
      {"Optional", fOptionalType, true, 8, ""},       // a derived type of a type with content
      {"EmptyOptional", fOptionalType, true, 7, ""},  // a derived type of an empty type
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " as " + c.Type->get_Name());
    // A new object for each row starts at -1, so the final X tells the outcomes apart: -1 for no
    // load, 7 for defaults, 5 or 8 for stored values.
    auto target = Point(c.Type, -1);
    if (!c.Error.empty()) {
      try {
        LoadCompatibleObjectEx(fReader.get(), target.get(), c.Name);
        ADD_FAILURE() << "no exception";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), c.Error);
      }
    } else {
      EXPECT_EQ(LoadCompatibleObjectEx(fReader.get(), target.get(), c.Name), c.Result);
    }
    // Checked after an exception too: a refused load must leave the object as it was.
    EXPECT_EQ(target->X, c.X);
  }
  EXPECT_FALSE(LoadCompatibleObjectEx(fReader.get(), nullptr, "Required"));
}

// A persistent object that only counts its loads (whatever the element it is given declares).
class TCountingPersist : public TQZImplements<TQZCustomInterfacedObject, IQZConfigPersistEx> {
  QZ_CLASS(TCountingPersist, TQZCustomInterfacedObject)

 public:
  explicit TCountingPersist(Ref<IQZConfigSchemeType> type) : fType(std::move(type)) {}
  // Reads nothing from the element, so loading succeeds whatever attributes the stored child's
  // type declares and the test sees the compatibility decision alone.
  void Load(IQZConfigReaderElement*) override { ++Loads; }
  void Save(IQZConfigWriterElement*) override {}
  Ref<IQZConfigSchemeType> get_SchemeType() override { return fType; }
  Ref<IQZConfigSchemeType> fType;
  int Loads = 0;
};

// A stored child of a derived type is judged by the type that the derived name stands for:
// the object's own type (or one of its bases) of that name, else the global scheme's type.
// Here the derived types were made from empty namesakes, so only the name decides.
TEST_F(PersistHelpersTest, CompatibleLoadingMapsDerivedTypesBackByName) {
  Ref<IQZConfigSchemeType> emptyA = TypeMaker("TPersistShadowA");
  Ref<IQZConfigSchemeType> emptyB = TypeMaker("TPersistShadowB");
  Ref<IQZConfigSchemeType> emptyC = TypeMaker("TPersistShadowC");
  // These children are stored while the types named TPersistShadowA, B and C are still the empty
  // ones. The full types of the same names are made afterwards and are separate objects.
  fWriter->get_Elements()->Add("Required", GetDerivedSchemeType(emptyA.get()).get());
  fWriter->get_Elements()->Add("Point", GetDerivedSchemeType(emptyB.get()).get());
  fWriter->get_Elements()->Add(
      "Optional", GetSequenceDerivedSchemeType(GetDerivedSchemeType(emptyC.get()).get()).get());
  Ref<IQZConfigSchemeType> fullA = TypeMaker("TPersistShadowA").Int32("X");
  Ref<IQZConfigSchemeType> fullB = TypeMaker("TPersistShadowB").Int32("Y");
  // This type reaches TPersistShadowA through its base. It has no link to B or C, so those two
  // names can be resolved only through the global scheme below, which in turn does not list A.
  Ref<IQZConfigSchemeType> other = TypeMaker("TPersistOther").Base(fullA).Int32("Z");
  Ref<IQZConfigSchemeType> fullC = TypeMaker("TPersistShadowC").Int32("W");
  testing::ScopedGlobalScheme global(
      Ref<IQZConfigScheme>(testing::SchemeWith({{"Root", fullB}, {"Other", fullC}}).get()));

  struct Case {
    const char* Name;
    Ref<IQZConfigSchemeType> Type;
    bool Loaded;
  };
  const Case cases[] = {
      {"Required", fullA, true},  // the object's own type
      {"Required", other, true},  // a base type of the object's type
      {"Point", other, true},     // the global scheme's type
      {"Optional", other, true},  // through both derived suffixes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " as " + c.Type->get_Name());
    auto target = Make<TCountingPersist>(c.Type);
    EXPECT_EQ(LoadCompatibleObjectEx(fReader.get(), target.get(), c.Name), c.Loaded);
    // Each row has its own object, so exactly one load is expected and not a running total.
    EXPECT_EQ(target->Loads, 1);
  }
  // A derived type whose base no scheme knows is judged by what it mirrors of that base.
  Ref<IQZConfigSchemeType> unknownEmpty = TypeMaker("TPersistUnknown");
  fWriter->get_Elements()->Add("EmptyRequired", GetDerivedSchemeType(unknownEmpty.get()).get());
  // TPersistUnknown is neither in this object's chain of types nor in the global scheme, so the
  // derived type counts as empty. The object's type requires "X", which makes the pair
  // incompatible and the load an error.
  auto target = Make<TCountingPersist>(fRequiredType);
  try {
    LoadCompatibleObjectEx(fReader.get(), target.get(), "EmptyRequired");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Type of TOwner schema of the loaded configuration is not compatible with the "
              "schema type of TRequired object");
  }
  EXPECT_EQ(target->Loads, 0);
}

TEST_F(PersistHelpersTest, DefaultElementHoldsTheDefaults) {
  Ref<IQZConfig> config;
  // The element comes back as the result and its document through the last argument. The caller
  // keeps both.
  Ref<IQZConfigReaderElement> element =
      CreateDefaultElement("Defaults", fOptionalType.get(), config);
  ASSERT_TRUE(element && config);
  EXPECT_EQ(element->get_Name(), "Defaults");
  EXPECT_EQ(element->ReadInt32("X"), 7);
  // The value 7 can be read although nothing was assigned: it comes from the type's default and is
  // not stored in the element.
  EXPECT_FALSE(element->IsAssigned("X"));
  EXPECT_EQ(element->get_Elements()->get_Count(), 0);
}

TEST_F(PersistHelpersTest, DetachedElementOutlivesItsDocument) {
  fWriter->get_Elements()->Add("Required", nullptr)->WriteInt32("X", 3);
  Ref<IQZConfigReaderElement> child = fReader->get_Elements()->ItemByName("Required");
  Ref<IQZConfigReaderElement> detached = DetachReaderElement(child.get());
  ASSERT_TRUE(detached);
  // The detached element outlives its document.
  auto forwarding = Make<testing::ForwardingReader>(child);
  child.reset();
  // The fixture's own references are dropped here as well, so the rest of the test must not use
  // fReader, fWriter or fConfig.
  fReader.reset();
  fWriter.reset();
  fConfig.reset();
  EXPECT_EQ(detached->ReadInt32("X"), 3);
  // An element without the detach interface is its own result.
  EXPECT_EQ(DetachReaderElement(forwarding.get()).get(),
            static_cast<IQZConfigReaderElement*>(forwarding.get()));
}

TEST_F(PersistHelpersTest, FloatMatrixIsAFlatArray) {
  const TQZFloatMatrix matrix{{1, 2, 3}, {4, 5, 6}};
  WriteFloatMatrix(fWriter.get(), "Matrix", matrix);
  EXPECT_EQ(fReader->ReadFloatArray("Matrix"), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  // Rows are stored one after another, and the width is not stored with them. The reader has to
  // supply it: six values at width 3 give two rows.
  EXPECT_EQ(ReadFloatMatrix(fReader.get(), "Matrix", 3), matrix);
  // Only full rows come back. Six values at width 4 make one row of 1 to 4, and the remaining 5
  // and 6 are dropped.
  EXPECT_EQ(ReadFloatMatrix(fReader.get(), "Matrix", 4), (TQZFloatMatrix{{1, 2, 3, 4}}));
  EXPECT_EQ(ReadFloatMatrix(fReader.get(), "Matrix", 6), (TQZFloatMatrix{{1, 2, 3, 4, 5, 6}}));
  // A width of zero or less gives an empty matrix instead of a division by zero or an error.
  EXPECT_TRUE(ReadFloatMatrix(fReader.get(), "Matrix", 0).empty());
  EXPECT_TRUE(ReadFloatMatrix(fReader.get(), "Matrix", -2).empty());
  EXPECT_TRUE(ReadFloatMatrix(fReader.get(), "Missing", 3).empty());
}

TEST_F(PersistHelpersTest, RaggedMatrixIsRefused) {
  // The second row has one value where the first has two. Such a matrix could not be rebuilt from
  // a flat array and a single width.
  EXPECT_THROW(WriteFloatMatrix(fWriter.get(), "Matrix", TQZFloatMatrix{{1, 2}, {3}}), Exception);
  EXPECT_EQ(ChildCount(), 0);
  WriteFloatMatrix(fWriter.get(), "Matrix", TQZFloatMatrix{});  // an empty array writes nothing
  EXPECT_EQ(ChildCount(), 0);
}

TEST(PersistHelpers, MatrixElementIsAFloatArray) {
  TQZSchemeTypeCell cell;
  Ref<IQZConfigSchemeType> type =
      GetClassSchemeType(cell, TQZSchemeBuildProc([](IQZPublishedConfigSchemeTypeBuilder* b) {
                           b->SetName("TWithMatrix");
                           AddFloatMatrixElement(b->get_Elements().get(), "M", "Matrix");
                         }));
  Ref<IQZConfigSchemeElement> m = type->FindElement("M");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->get_Caption(), "Matrix");
  // The declared type is the plain float array type, the same one SetUp uses for "Matrix". The
  // scheme says nothing about the width of a row.
  EXPECT_TRUE(m->get_SchemeType()->IsSameAs(SchemeService()->GetFloatArraySchemeType().get()));
}

TEST(PersistHelpers, DummyPersistIsSharedAndDoesNothing) {
  // The vector has its full size before the threads start and each thread writes its own slot, so
  // the slots need no lock.
  std::vector<IQZConfigPersist*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = GetDummyConfigPersist().get(); });
  // Joining comes before the comparison, so every slot is written by the time it is read. Eight
  // equal pointers collapse to a set of size 1.
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<IQZConfigPersist*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(seen[0], GetDummyConfigPersist().get());
  // Null is accepted because the dummy does not touch its argument.
  EXPECT_NO_THROW(GetDummyConfigPersist()->Load(nullptr));
  EXPECT_NO_THROW(GetDummyConfigPersist()->Save(nullptr));
}

}  // namespace
}  // namespace qz
