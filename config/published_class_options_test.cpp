// The options of a whole table: a scheme type based on a published ancestor further up, the
// load bracket without a line, what runs once a load has assigned everything and the order its
// scheme declares its elements in; and the variant attribute line.
#include "config/published_class_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/persist_object.h"
#include "config/published_arrays.h"
#include "config/published_variants.h"
#include "config/scheme_service.h"
#include "config/testing/config_forms.h"
#include "config/testing/scheme_dump.h"
#include "core/errors/except_utils.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

// A chain of three tables, the lowest based on the first: what each class did in a load is
// noted in Trace.
class TQZOptionsRoot : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZOptionsRoot, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZOptionsRoot)

 public:
  int32_t Root = 0;
  std::string Trace;
  void RootLoaded() { Trace += "root loaded;"; }
};
QZ_PUBLISHED_PROPERTIES_WITH(TQZOptionsRoot,
                             PublishedClassOptions().AfterLoad<&TQZOptionsRoot::RootLoaded>(),
                             QZ_PROP_FIELD(Root, Root).Default(0).Caption("Root"))

class TQZOptionsMiddle : public TQZOptionsRoot {
  QZ_CLASS(TQZOptionsMiddle, TQZOptionsRoot)
  QZ_PUBLISHED(TQZOptionsMiddle)

 public:
  int32_t Middle = 0;
  std::vector<std::string> Names;  // loaded after the attributes
  void SetNames(std::vector<std::string> names) {
    Trace += "names;";
    Names = std::move(names);
  }
  std::vector<std::string> GetNames() const { return Names; }
};

class TQZOptionsLeaf : public TQZOptionsMiddle {
  QZ_CLASS(TQZOptionsLeaf, TQZOptionsMiddle)
  QZ_PUBLISHED(TQZOptionsLeaf)

 public:
  int32_t GetLeaf() const { return fLeaf; }
  void SetLeaf(int32_t v) {
    if (v < 0) CreateError("negative leaf")->Raise();
    Trace += "leaf;";
    fLeaf = v;
  }
  void BeginLoad() { Trace += "begin;"; }
  void EndLoad() { Trace += "end;"; }
  // Sees the whole of the loaded state; refuses a leaf past the names.
  void LeafLoaded() {
    Trace += "leaf loaded;";
    if (fLeaf > static_cast<int32_t>(Names.size())) CreateError("leaf past the names")->Raise();
  }

 private:
  int32_t fLeaf = 0;
};

QZ_PUBLISHED_PROPERTIES(
    TQZOptionsMiddle, QZ_PROP_FIELD(Middle, Middle).Default(0).Caption("Mid"),
    ArrayElement<&TQZOptionsMiddle::GetNames, &TQZOptionsMiddle::SetNames>("Names").Caption(
        "Names"))

QZ_PUBLISHED_PROPERTIES_WITH(
    TQZOptionsLeaf,
    (PublishedClassOptions()
         .BasedOn<TQZOptionsRoot>()
         .LoadBracket<&TQZOptionsLeaf::BeginLoad, &TQZOptionsLeaf::EndLoad>()
         .AfterLoad<&TQZOptionsLeaf::LeafLoaded>()),
    QZ_PROP(Leaf).Default(0).Caption("Leaf"))

// Based on a class that is not its ancestor.
class TQZOptionsStray : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZOptionsStray, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZOptionsStray)

 public:
  int32_t Stray = 0;
};

QZ_PUBLISHED_PROPERTIES_WITH(TQZOptionsStray, PublishedClassOptions().BasedOn<TQZOptionsMiddle>(),
                             QZ_PROP_FIELD(Stray, Stray).Default(0).Caption("Stray"))

// Two arrays written in table order, declared the other way round, and a variant attribute.
constexpr std::string_view kDeclaredFirst[] = {"Second"};
class TQZOptionsOrdered : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZOptionsOrdered, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZOptionsOrdered)

 public:
  std::vector<int32_t> First, Second;
  Variant Value;
  bool HasValue = false;
  bool ValueStored() const { return HasValue; }
};
QZ_PUBLISHED_PROPERTIES_WITH(
    TQZOptionsOrdered, PublishedClassOptions().ElementsDeclaredIn(kDeclaredFirst),
    ArrayElement<&TQZOptionsOrdered::First, &TQZOptionsOrdered::First>("First").Caption("1"),
    VariantAttribute<&TQZOptionsOrdered::Value, &TQZOptionsOrdered::Value>("Value")
        .StoredIf<&TQZOptionsOrdered::ValueStored>()
        .Caption("Value"),
    ArrayElement<&TQZOptionsOrdered::Second, &TQZOptionsOrdered::Second>("Second").Caption("2"))

// Two tables that prepare their loads from the element: the base notes whether it holds
// "Extra", the derived class refuses an element holding "Refused"; both trace the order.
class TQZOptionsPrepared : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZOptionsPrepared, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZOptionsPrepared)

 public:
  std::string Trace;
  bool ExtraStored = false;
  std::vector<int32_t> Extra;
  int32_t GetBase() const { return fBase; }
  void SetBase(int32_t v) {
    Trace += "base;";
    fBase = v;
  }
  void Prepare(IQZConfigReaderElement* element) {
    ExtraStored = element && element->GetReaderElements()->FindReader("Extra");
    Trace += element ? "prepare;" : "prepare nothing;";
  }

 private:
  int32_t fBase = 0;
};
QZ_PUBLISHED_PROPERTIES_WITH(
    TQZOptionsPrepared, PublishedClassOptions().BeforeLoad<&TQZOptionsPrepared::Prepare>(),
    QZ_PROP(Base).Default(0).Caption("Base"),
    ArrayElement<&TQZOptionsPrepared::Extra, &TQZOptionsPrepared::Extra>("Extra").Caption("Extra"))

class TQZOptionsPreparedLeaf : public TQZOptionsPrepared {
  QZ_CLASS(TQZOptionsPreparedLeaf, TQZOptionsPrepared)
  QZ_PUBLISHED(TQZOptionsPreparedLeaf)

 public:
  void Check(IQZConfigReaderElement* element) {
    Trace += "check;";
    if (element && element->GetReaderElements()->FindReader("Refused"))
      CreateError("refused element")->Raise();
  }
  void BeginLoad() { Trace += "begin;"; }
  void EndLoad() { Trace += "end;"; }
  std::vector<int32_t> Refused;
};
QZ_PUBLISHED_PROPERTIES_WITH(
    TQZOptionsPreparedLeaf,
    (PublishedClassOptions()
         .BeforeLoad<&TQZOptionsPreparedLeaf::Check>()
         .LoadBracket<&TQZOptionsPreparedLeaf::BeginLoad, &TQZOptionsPreparedLeaf::EndLoad>()),
    ArrayElement<&TQZOptionsPreparedLeaf::Refused, &TQZOptionsPreparedLeaf::Refused>("Refused")
        .Caption("Refused"))

// A key its before-load hook sets from the element; every assignment of the key is traced.
class TQZOptionsKeyedFirst : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZOptionsKeyedFirst, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZOptionsKeyedFirst)

 public:
  std::string Trace;
  std::string GetCode() const { return fCode; }
  void SetCode(std::string_view v) {
    Trace += "code " + std::string(v) + ";";
    fCode = std::string(v);
  }
  int32_t GetLevel() const { return fLevel; }
  void SetLevel(int32_t v) {
    Trace += "level;";
    fLevel = v;
  }
  void CodeFirst(IQZConfigReaderElement* element) {
    if (element) SetCode(element->ReadString("Code"));
  }

 private:
  std::string fCode;
  int32_t fLevel = 0;
};
QZ_PUBLISHED_PROPERTIES_WITH(
    TQZOptionsKeyedFirst,
    (PublishedClassOptions().BeforeLoad<&TQZOptionsKeyedFirst::CodeFirst>().KeysSetBeforeLoad()),
    QZ_PROP(Level).Default(0).Caption("Level"), QZ_PROP(Code).Caption("Code").Key())

// A variant slot of one kind alone: "Low" belongs to the state where Kind is 1.
class TQZOptionsSlots : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZOptionsSlots, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZOptionsSlots)

 public:
  int32_t Kind = 0;
  Variant Low;
  bool HoldsLow() const { return Kind == 1; }
};
QZ_PUBLISHED_PROPERTIES(TQZOptionsSlots, QZ_PROP_FIELD(Kind, Kind).Default(0).Caption("Kind"),
                        VariantAttribute<&TQZOptionsSlots::Low, &TQZOptionsSlots::Low,
                                         &TQZOptionsSlots::HoldsLow>("Low")
                            .Caption("Low"))

// A bracket whose end learns whether the load completed; a derived class's after-load hook
// refuses 99.
class TQZOptionsCompleting : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZOptionsCompleting, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZOptionsCompleting)

 public:
  std::string Trace;
  int32_t GetValue() const { return fValue; }
  void SetValue(int32_t v) {
    if (v < 0) CreateError("negative value")->Raise();
    Trace += "value;";
    fValue = v;
  }
  void BeginLoad() { Trace += "begin;"; }
  void EndLoad(bool completed) { Trace += completed ? "completed;" : "failed;"; }

 private:
  int32_t fValue = 0;
};
QZ_PUBLISHED_PROPERTIES_WITH(
    TQZOptionsCompleting,
    (PublishedClassOptions()
         .LoadBracket<&TQZOptionsCompleting::BeginLoad, &TQZOptionsCompleting::EndLoad>()),
    QZ_PROP(Value).Default(0).Caption("Value"))

class TQZOptionsCompletingLeaf : public TQZOptionsCompleting {
  QZ_CLASS(TQZOptionsCompletingLeaf, TQZOptionsCompleting)
  QZ_PUBLISHED(TQZOptionsCompletingLeaf)

 public:
  void Loaded() {
    Trace += "loaded;";
    if (GetValue() == 99) CreateError("value refused")->Raise();
  }
  std::vector<int32_t> Codes;
};
QZ_PUBLISHED_PROPERTIES_WITH(
    TQZOptionsCompletingLeaf,
    PublishedClassOptions().AfterLoad<&TQZOptionsCompletingLeaf::Loaded>(),
    ArrayElement<&TQZOptionsCompletingLeaf::Codes, &TQZOptionsCompletingLeaf::Codes>("Codes")
        .Caption("Codes"))

class PublishedClassOptionsTest : public ::testing::Test {
 public:
  void SetUp() override {
    RegisterPublishedClasses<TQZOptionsRoot, TQZOptionsMiddle, TQZOptionsLeaf, TQZOptionsOrdered,
                             TQZOptionsPrepared, TQZOptionsPreparedLeaf, TQZOptionsSlots,
                             TQZOptionsCompleting, TQZOptionsCompletingLeaf,
                             TQZOptionsKeyedFirst>();
  }
  Ref<IQZConfigWriterElement> NewElement(IQZConfigSchemeType* type) {
    fConfig = CreateConfig(CreateScheme("Root", type).get());
    return fConfig->get_Elements()->Add("Root", type);
  }
  // A stored leaf: the three attributes and two names.
  Ref<IQZConfigReaderElement> StoredLeaf(int32_t leaf) {
    auto src = Make<TQZOptionsLeaf>();
    src->Root = 1;
    src->Middle = 2;
    src->SetLeaf(leaf);
    src->Names = {"a", "b"};
    Ref<IQZConfigWriterElement> w = NewElement(TQZOptionsLeaf::PublishedSchemeType().get());
    src->SaveConfig(w.get());
    return w.As<IQZConfigReaderElement>();
  }
  Ref<IQZConfig> fConfig;
};

TEST_F(PublishedClassOptionsTest, ATypeBasedOnAFartherAncestorDeclaresTheLinesBetween) {
  const std::string dump = testing::DumpSchemeTypes({TQZOptionsLeaf::PublishedSchemeType()});
  const std::string head = dump.substr(0, dump.find("\ntype \"TQZOptionsRoot\""));
  EXPECT_EQ(head,
            "type \"TQZOptionsLeaf\" base \"TQZOptionsRoot\" tag 0 optional\n"
            "  attribute 0 \"Middle\" sdtInt32 optional default 0 priority 0 caption \"Mid\"\n"
            "  attribute 1 \"Leaf\" sdtInt32 optional default 0 priority 0 caption \"Leaf\"\n"
            "  element 0 \"Names\" single optional derive 0 type \"TQZStringArrayScheme\" "
            "caption \"Names\"");
  // The class in between keeps its type on its parent's.
  Ref<IQZConfigSchemeType> middle = TQZOptionsMiddle::PublishedSchemeType();
  ASSERT_TRUE(middle->get_BaseType());
  EXPECT_TRUE(middle->get_BaseType()->IsSameAs(TQZOptionsRoot::PublishedSchemeType().get()));
}

TEST_F(PublishedClassOptionsTest, ALoadRunsInTheBracketAndTheAfterLoadHooksLastInChainOrder) {
  Ref<IQZConfigReaderElement> stored = StoredLeaf(2);
  auto back = Make<TQZOptionsLeaf>();
  back->LoadConfig(stored.get());
  EXPECT_EQ(back->Trace, "begin;leaf;names;root loaded;leaf loaded;end;");
  EXPECT_EQ(back->Root, 1);
  EXPECT_EQ(back->Middle, 2);
  EXPECT_EQ(back->GetLeaf(), 2);
  EXPECT_EQ(back->Names, (std::vector<std::string>{"a", "b"}));
  // The bracket is no line of the table: the table holds the settings alone.
  ASSERT_EQ(TQZOptionsLeaf::PublishedClass().Properties.size(), 1U);
  EXPECT_EQ(TQZOptionsLeaf::PublishedClass().Properties[0].Name, "Leaf");
}

// How a load ends when its reads, an assignment or an after-load hook fail.
TEST_F(PublishedClassOptionsTest, AFailedLoadClosesTheBracketItOpened) {
  struct Case {
    const char* Title;
    std::function<Ref<IQZConfigReaderElement>(PublishedClassOptionsTest&)> Stored;
    std::string Error;
    std::string Trace;
  };
  const Case cases[] = {
      {"a read fails: no bracket",
       [](PublishedClassOptionsTest& t) {
         Ref<IQZConfigWriterElement> w = t.NewElement(TQZOptionsLeaf::PublishedSchemeType().get());
         // Names claims five items and holds none.
         w->get_Elements()
             ->Add("Names", SchemeService()->GetStringArraySchemeType().get())
             ->WriteNativeInt("Count", 5);
         return w.As<IQZConfigReaderElement>();
       },
       "", ""},
      {"an assignment raises: no hook runs",
       [](PublishedClassOptionsTest& t) {
         Ref<IQZConfigWriterElement> w = t.NewElement(TQZOptionsLeaf::PublishedSchemeType().get());
         w->WriteInt32("Leaf", -1);
         return w.As<IQZConfigReaderElement>();
       },
       "negative leaf", "begin;end;"},
      {"the hook refuses the loaded state",
       [](PublishedClassOptionsTest& t) { return t.StoredLeaf(3); }, "leaf past the names",
       "begin;leaf;names;root loaded;leaf loaded;end;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    Ref<IQZConfigReaderElement> stored = c.Stored(*this);
    auto back = Make<TQZOptionsLeaf>();
    const std::string error = ErrorOf([&] { back->LoadConfig(stored.get()); });
    if (!c.Error.empty()) {
      EXPECT_EQ(error, c.Error);
    }
    EXPECT_NE(error, testing::kNoError);
    EXPECT_EQ(back->Trace, c.Trace);
  }
}

// The before-load hooks see the element before anything is read, in chain order and before the
// bracket opens; one that raises fails the load with nothing read or assigned.
TEST_F(PublishedClassOptionsTest, TheBeforeLoadHooksPrepareTheLoadFromTheElement) {
  struct Case {
    const char* Title;
    int32_t Base;
    std::vector<int32_t> Extra, Refused;
    std::string Error;  // empty: none
    std::string Trace;
    bool ExtraStored;
  };
  const Case cases[] = {
      {"without extra", 3, {}, {}, "", "prepare;check;begin;base;end;", false},
      {"with extra", 0, {1, 2}, {}, "", "prepare;check;begin;base;end;", true},
      {"refused", 5, {4}, {9}, "refused element", "prepare;check;", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    auto src = Make<TQZOptionsPreparedLeaf>();
    src->SetBase(c.Base);
    src->Extra = c.Extra;
    src->Refused = c.Refused;
    Ref<IQZConfigWriterElement> w = NewElement(TQZOptionsPreparedLeaf::PublishedSchemeType().get());
    src->SaveConfig(w.get());
    auto back = Make<TQZOptionsPreparedLeaf>();
    back->Extra = {7};
    const std::string error =
        ErrorOf([&] { back->LoadConfig(w.As<IQZConfigReaderElement>().get()); });
    EXPECT_EQ(error, c.Error.empty() ? testing::kNoError : c.Error);
    EXPECT_EQ(back->Trace, c.Trace);
    EXPECT_EQ(back->ExtraStored, c.ExtraStored);
    if (c.Error.empty()) {
      EXPECT_EQ(back->GetBase(), c.Base);
      EXPECT_EQ(back->Extra, c.Extra);
    } else {
      EXPECT_EQ(back->Extra, (std::vector<int32_t>{7}));
      EXPECT_TRUE(back->Refused.empty());
    }
  }
}

// A key set by the before-load hook is read once, by the hook; the save writes it.
TEST_F(PublishedClassOptionsTest, AKeySetBeforeTheLoadIsReadByTheHookAlone) {
  auto src = Make<TQZOptionsKeyedFirst>();
  src->SetCode("K1");
  src->SetLevel(4);
  Ref<IQZConfigWriterElement> w = NewElement(TQZOptionsKeyedFirst::PublishedSchemeType().get());
  src->SaveConfig(w.get());
  Ref<IQZConfigReaderElement> r = w.As<IQZConfigReaderElement>();
  EXPECT_EQ(r->ReadString("Code"), "K1");
  auto back = Make<TQZOptionsKeyedFirst>();
  back->LoadConfig(r.get());
  EXPECT_EQ(back->Trace, "code K1;level;");
  EXPECT_EQ(back->GetCode(), "K1");
  EXPECT_EQ(back->GetLevel(), 4);
}

TEST_F(PublishedClassOptionsTest, ElementsAreDeclaredInTheirOrderAndWrittenInTableOrder) {
  const std::string dump = testing::DumpSchemeTypes({TQZOptionsOrdered::PublishedSchemeType()});
  EXPECT_EQ(dump.substr(0, dump.find("\ntype \"TQZIntegerArrayScheme\"")),
            "type \"TQZOptionsOrdered\" tag 0 optional\n"
            "  attribute 0 \"Value\" sdtVariant optional no-default priority 0 caption \"Value\"\n"
            "  element 0 \"Second\" single optional derive 0 type \"TQZIntegerArrayScheme\" "
            "caption \"2\"\n"
            "  element 1 \"First\" single optional derive 0 type \"TQZIntegerArrayScheme\" "
            "caption \"1\"");
  auto src = Make<TQZOptionsOrdered>();
  src->First = {1};
  src->Second = {2};
  const std::string xml =
      testing::SaveObjectXml("Root", static_cast<IQZConfigPersistEx*>(src.get()));
  EXPECT_LT(xml.find("<First"), xml.find("<Second")) << xml;
}

// The variant keeps its type through the stored form; not stored, or absent, it loads empty.
TEST_F(PublishedClassOptionsTest, AVariantAttributeKeepsItsTypeWhereItIsStored) {
  struct Case {
    const char* Title;
    Variant Value;
    bool Stored;
    std::string Attribute;  // as written, empty when not
  };
  const Case cases[] = {
      {"an integer", Variant(int32_t{7}), true, "Value.VarType=\"vrtInteger\" Value=\"7\""},
      {"a text", Variant(std::string("x y")), true, "Value.VarType=\"vrtString\" Value=\"x y\""},
      {"not stored", Variant(int32_t{7}), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    auto src = Make<TQZOptionsOrdered>();
    src->Value = c.Value;
    src->HasValue = c.Stored;
    const std::string xml =
        testing::SaveObjectXml("Root", static_cast<IQZConfigPersistEx*>(src.get()));
    if (c.Attribute.empty()) {
      EXPECT_EQ(xml.find("Value"), std::string::npos) << xml;
    } else {
      EXPECT_NE(xml.find(c.Attribute), std::string::npos) << xml;
    }
    auto back = Make<TQZOptionsOrdered>();
    back->Value = Variant(int32_t{99});
    testing::LoadObjectXml("Root", static_cast<IQZConfigPersistEx*>(back.get()), xml);
    if (c.Stored) {
      EXPECT_EQ(back->Value.VarType(), c.Value.VarType());
      EXPECT_TRUE(back->Value == c.Value);
    } else {
      EXPECT_TRUE(back->Value.IsEmpty());
    }
  }
}

// Not registered: the global scheme, built from the registered classes, never meets it.
TEST_F(PublishedClassOptionsTest, ATypeBasedOnAClassThatIsNoAncestorRaises) {
  EXPECT_EQ(ErrorOf([] { TQZOptionsStray::PublishedSchemeType(); }),
            "The scheme type of TQZOptionsStray is based on TQZOptionsMiddle, which is not a "
            "published ancestor of it");
}

// A slot written where its condition holds (whatever it holds) and loaded where the condition
// holds once the load assigned the lines before it: the object's kind before the load does
// not count, and elsewhere the slot keeps its value, a stored attribute unread.
TEST_F(PublishedClassOptionsTest, AConditionalVariantAttributeFollowsTheLoadedCondition) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  struct Case {
    const char* Title;
    std::string Body;  // the root element as stored
    int32_t KindBefore;
    int32_t Kind;
    Variant Low;  // after the load, the object holding Variant("old") before it
  };
  const Case cases[] = {
      {"the slot's kind", "<Root Kind=\"1\" Low.VarType=\"vrtInteger\" Low=\"5\"/>", 0, 1,
       Variant(int32_t{5})},
      {"its kind without the attribute", "<Root Kind=\"1\"/>", 0, 1, Variant()},
      {"another kind", "<Root/>", 1, 0, Variant(std::string("old"))},
      {"another kind with the attribute", "<Root Low.VarType=\"vrtInteger\" Low=\"5\"/>", 1, 0,
       Variant(std::string("old"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    auto back = Make<TQZOptionsSlots>();
    back->Kind = c.KindBefore;
    back->Low = Variant(std::string("old"));
    testing::LoadObjectXml("Root", static_cast<IQZConfigPersistEx*>(back.get()),
                           head + c.Body + "\n");
    EXPECT_EQ(back->Kind, c.Kind);
    EXPECT_EQ(back->Low, c.Low);
  }
  // Saved: the slot where its kind holds, unassigned too.
  auto src = Make<TQZOptionsSlots>();
  EXPECT_EQ(testing::SaveObjectXml("Root", static_cast<IQZConfigPersistEx*>(src.get())),
            head + "<Root/>\n");
  src->Kind = 1;
  EXPECT_EQ(testing::SaveObjectXml("Root", static_cast<IQZConfigPersistEx*>(src.get())),
            head + "<Root Kind=\"1\" Low.VarType=\"vrtEmpty\"/>\n");
}

// The end told whether the load completed: after every after-load hook of the chain when it
// did; when an assignment or a hook raised, with false; not at all when a read failed.
TEST_F(PublishedClassOptionsTest, ABracketEndLearnsWhetherTheLoadCompleted) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  struct Case {
    const char* Title;
    std::string Body;   // the root element as stored
    std::string Error;  // empty: none
    std::string Trace;
  };
  const Case cases[] = {
      {"completed", "<Root Value=\"4\"/>", "", "begin;value;loaded;completed;"},
      {"an assignment raises", "<Root Value=\"-1\"/>", "negative value", "begin;failed;"},
      {"a hook raises", "<Root Value=\"99\"/>", "value refused", "begin;value;loaded;failed;"},
      {"a read fails", "<Root Value=\"4\">\n\t<Codes Count=\"3\"/>\n</Root>", "?", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    auto back = Make<TQZOptionsCompletingLeaf>();
    const std::string error = ErrorOf([&] {
      testing::LoadObjectXml("Root", static_cast<IQZConfigPersistEx*>(back.get()),
                             head + c.Body + "\n");
    });
    if (c.Error.empty()) {
      EXPECT_EQ(error, testing::kNoError);
    } else if (c.Error != "?") {
      EXPECT_EQ(error, c.Error);
    } else {
      EXPECT_NE(error, testing::kNoError);
    }
    EXPECT_EQ(back->Trace, c.Trace);
  }
}

}  // namespace
}  // namespace qz
