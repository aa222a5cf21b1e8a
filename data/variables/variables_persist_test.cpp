/*
 * Saves variable sets to configuration documents, loads them back and compares names, identifiers,
 * types, values and set states. A set is filled inside Edit..Post, SaveConfig writes it under a
 * root element, and LoadConfig reads the same root through its reader interface. One test goes
 * through a file on disk instead. Values can be read only from an active set, so sets are
 * activated before their values are compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "config/config_file.h"
#include "core/testing/error_of.h"
#include "core/testing/file_text.h"
#include "data/data_module.h"
#include "data/variables/variables.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;

Ref<IQZConfigSchemeType> VariablesType() { return TQZVariables::PublishedSchemeType(); }

// A document with one root element "Variables" of the set's type.
struct TDocument {
  // Declared before Root because Root's initializer uses it: members are initialized in
  // declaration order.
  Ref<IQZConfig> Config = CreateConfig("Variables", VariablesType().get());
  Ref<IQZConfigWriterElement> Root =
      Config->get_Elements()->Add("Variables", VariablesType().get());
};

class VariablesPersistTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterDataModule(); }

  // Open leaves the set in vsOpening; FinishOpen(false) completes the opening, where true would
  // cancel it, and brings the set to vsActive.
  void Activate(TQZVariables* vars) {
    vars->Open();
    vars->FinishOpen(false);
  }
  // A variable of the type holding value (Null: a null value), added inside Edit..Post.
  static TQZVariable* Add(TQZVariables* vars, std::string_view name, TQZDataType type,
                          const Variant& value) {
    // Outside the editing state, adding a variable or writing to it raises "Variables not
    // editable". Each call opens and posts its own bracket, so callers must not count on still
    // being in editing afterwards.
    vars->Edit();
    TQZVariable* v = vars->Items()->AddVariable();
    v->SetName(name);
    v->SetDataType(type);
    v->SetValue(value);
    vars->Post();
    return v;
  }
  // Answers an empty reference when there is no child of that name; the last test relies on this
  // to see that a value was left out.
  static Ref<IQZConfigReaderElement> Child(IQZConfigReaderElement* parent, std::string_view name) {
    return parent->get_Elements()->FindItem(name);
  }

  Owned<TQZVariables> vars_ = NewOwned<TQZVariables>();
};

// Unnamed variables take generated names from their identifiers ("VAR" and ID + 1). A reload
// keeps names and identifiers, so the next generated name is the one the saved set would give.
TEST_F(VariablesPersistTest, GeneratedNamesAndIdentifiersSurviveAReload) {
  vars_->Edit();
  // The four identifiers run from 0 to 3, which gives the names VAR1 to VAR4.
  for (int i = 0; i < 4; ++i) vars_->Items()->AddVariable();
  vars_->Items()->Delete(0);  // VAR1 goes: the identifiers left do not start at zero
  // The first deletion moved the rest down, so index 1 is now VAR3 and not VAR2. What remains is
  // VAR2 with identifier 1 and VAR4 with identifier 3.
  vars_->Items()->Delete(1);  // VAR3 goes: nor are they consecutive
  vars_->Post();
  const auto namesAndIds = [](TQZVariables* vars) {
    std::vector<std::pair<std::string, int32_t>> result;
    for (int32_t i = 0; i < vars->Count(); ++i)
      result.emplace_back(vars->Items()->VariableAt(i)->Name(), vars->Items()->VariableAt(i)->ID());
    return result;
  };
  const auto saved = namesAndIds(vars_.get());
  ASSERT_EQ(saved, (std::vector<std::pair<std::string, int32_t>>{{"VAR2", 1}, {"VAR4", 3}}));
  TDocument doc;
  vars_->SaveConfig(doc.Root.get());
  // Item 1 is VAR4. Its stored identifier is 3, which could not be worked out from its position.
  EXPECT_EQ(Child(doc.Root.As<IQZConfigReaderElement>().get(), "Elements")
                ->get_Elements()
                ->getItem(1)
                ->ReadInt32("ID"),
            3);

  Owned<TQZVariables> loaded = NewOwned<TQZVariables>();
  loaded->LoadConfig(doc.Root.As<IQZConfigReaderElement>().get());
  EXPECT_EQ(namesAndIds(loaded.get()), saved);
  // The next identifier is the highest one left plus one: 3 + 1 = 4, hence VAR5. Had loading
  // renumbered the two variables to 0 and 1, the loaded set would give identifier 2 and VAR3 here.
  for (TQZVariables* vars : {vars_.get(), loaded.get()}) {
    vars->Edit();
    TQZVariable* next = vars->Items()->AddVariable();
    EXPECT_EQ(next->Name(), "VAR5");
    EXPECT_EQ(next->ID(), 4);
    vars->Post();
  }
}

TEST_F(VariablesPersistTest, EveryTypeAndNullRoundTripsThroughAFile) {
  struct Case {
    const char* Name;
    TQZDataType Type;
    Variant Value;
  };
  // The values are chosen to expose lossy storage. 2^53 + 1 has no exact double, so a detour
  // through floating point would change it. The fractions .25 and .125 are exact in binary, so
  // they can be compared without a tolerance. The string mixes Cyrillic letters with characters
  // that markup has to escape.
  const Case cases[] = {
      {"B", dtBoolean, Variant(true)},
      {"D", dtDateTime, Variant::Date(45000.25)},
      {"F", dtFloat, Variant(-0.125)},
      {"I", dtInteger, Variant((int64_t{1} << 53) + 1)},
      {"S", dtString, Variant(std::string("Отчёт & <итог>"))},
      {"V", dtVariant, Variant(std::string("abc"))},
      {"NullInteger", dtInteger, Variant::Null()},
      {"NullString", dtString, Variant::Null()},
  };
  for (const Case& c : cases) Add(vars_.get(), c.Name, c.Type, c.Value);
  // Add has already posted its own bracket, so these later writes need a new one.
  vars_->Edit();
  vars_->Items()->FindVariable("S")->SetDisplayName("Итог");
  vars_->Items()->FindVariable("I")->SetUsageType(utActive);
  vars_->Post();

  const std::string path = qz::ProcessTempPath("variables_persist_test.cfg");
  ASSERT_TRUE(SaveConfigFileDefault(
      path, [&](IQZConfigWriterElement* w) { vars_->SaveConfig(w); }, VariablesType().get(),
      "Variables", false));
  const std::string text = ReadFileText(path);
  EXPECT_NE(text.find("<Elements"), std::string::npos) << text;
  EXPECT_NE(text.find("IsNull"), std::string::npos) << text;

  Owned<TQZVariables> loaded = NewOwned<TQZVariables>();
  ASSERT_EQ(LoadConfigFileDefault(
                path, [&](IQZConfigReaderElement* r) { loaded->LoadConfig(r); },
                VariablesType().get(), "Variables", false, llError),
            cflLoaded);
  // Removed before the comparisons, so that a failing check below leaves no file behind.
  std::filesystem::remove(path);
  // The load wrote the values inside the editing state and left the state it found.
  EXPECT_EQ(loaded->State(), vsConfigured);
  ASSERT_EQ(loaded->Count(), static_cast<int32_t>(std::size(cases)));
  // Activated only after the state check above, since activation changes the state. The original
  // needs it too, because its values are read for the comparison.
  Activate(loaded.get());
  Activate(vars_.get());
  for (int32_t i = 0; i < loaded->Count(); ++i) {
    TQZVariable* original = vars_->Items()->VariableAt(i);
    TQZVariable* back = loaded->Items()->VariableAt(i);
    SCOPED_TRACE(original->Name());
    EXPECT_EQ(back->Name(), original->Name());
    EXPECT_EQ(back->DataType(), original->DataType());
    // Compared apart from the text, because a null value also reads as an empty string.
    EXPECT_EQ(back->get_IsNull(), original->get_IsNull());
    EXPECT_EQ(back->get_AsString(), original->get_AsString());
    EXPECT_EQ(back->Container().Compare(original->Container()), 0);
  }
  EXPECT_EQ(loaded->Items()->FindVariable("S")->GetDisplayName(), "Итог");
  EXPECT_EQ(loaded->Items()->FindVariable("I")->UsageType(), utActive);
  EXPECT_EQ(loaded->Items()->FindVariable("I")->get_AsInteger(), (int64_t{1} << 53) + 1);
}

TEST_F(VariablesPersistTest, TheSchemeDeclaresElementsItemsAndValue) {
  // Walks the scheme from the set's type through Elements, Item and Value to the IsNull attribute.
  // Each ASSERT guards the dereference in the next step.
  Ref<IQZConfigSchemeType> type = VariablesType();
  Ref<IQZConfigSchemeElement> elements = type->FindElement("Elements");
  ASSERT_TRUE(elements);
  EXPECT_EQ(elements->get_Caption(), "Список переменных");
  Ref<IQZConfigSchemeType> itemsType = elements->get_SchemeType();
  Ref<IQZConfigSchemeElement> item = itemsType->FindElement("Item");
  ASSERT_TRUE(item);
  Ref<IQZConfigSchemeElement> value = item->get_SchemeType()->FindElement("Value");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->get_Caption(), "Значение");
  EXPECT_TRUE(value->get_SchemeType()->FindAttribute("IsNull"));
}

TEST_F(VariablesPersistTest, MissingElementsClearTheList) {
  Add(vars_.get(), "A", dtString, Variant(std::string("x")));
  // The root exists but has no "Elements" child. Loading replaces the list instead of merging into
  // it, so "A" must go, and a plain set counts as configured even with no variables.
  TDocument empty;
  vars_->LoadConfig(empty.Root.As<IQZConfigReaderElement>().get());
  EXPECT_EQ(vars_->Count(), 0);
  EXPECT_EQ(vars_->State(), vsConfigured);
}

// Loading restores the state it found, whether it succeeds or fails (two variables of one
// name are refused by the list).
TEST_F(VariablesPersistTest, LoadingRestoresTheStateFoundAlsoOnFailure) {
  TDocument good, broken;
  {
    Owned<TQZVariables> source = NewOwned<TQZVariables>();
    Add(source.get(), "A", dtInteger, Variant(int64_t{7}));
    source->SaveConfig(good.Root.get());
    // Built by hand because no set could save it: Post refuses two variables of one name.
    Ref<IQZConfigWriterElement> list = broken.Root->get_Elements()->Add("Elements", nullptr);
    for (int i = 0; i < 2; ++i)
      list->get_Elements()->Add("Item", nullptr)->WriteString("Name", "Twice");
  }
  struct Case {
    bool Active;
    bool Broken;
  };
  for (const Case c :
       {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(::testing::Message() << "active " << c.Active << " broken " << c.Broken);
    // A new set for each case, so that a failed load cannot affect the next one.
    Owned<TQZVariables> vars = NewOwned<TQZVariables>();
    if (c.Active) Activate(vars.get());
    const TQZVariablesState found = vars->State();
    TDocument& doc = c.Broken ? broken : good;
    const std::string error =
        ErrorOf([&] { vars->LoadConfig(doc.Root.As<IQZConfigReaderElement>().get()); });
    EXPECT_EQ(error == kNoError, !c.Broken) << error;
    EXPECT_EQ(vars->State(), found);
    if (!c.Broken) {
      ASSERT_EQ(vars->Count(), 1);
      // A set that was active before loading is read without another activation, which shows that
      // it is usable again and does not merely report the old state.
      if (!c.Active) Activate(vars.get());
      EXPECT_EQ(vars->Items()->FindVariable("A")->get_AsInteger(), 7);
    }
  }
}

// A variable class may leave its value out of the stored form.
class TUnstoredVariable : public TQZVariable {
  QZ_CLASS(TUnstoredVariable, TQZVariable)

 public:
  using TQZVariable::TQZVariable;
  // With false, the saved item has no "Value" child, while the item itself is still written.
  bool StoresValue() const override { return false; }
};

class TUnstoredItems : public TQZVariableItems {
  QZ_CLASS(TUnstoredItems, TQZVariableItems)

 public:
  explicit TUnstoredItems(TQZObject* owner) : TQZVariableItems(owner) {}
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TUnstoredVariable>(); }
};

// The classes are chosen in a chain: the set's ItemsClass names the list class, and the list's
// ItemBaseClass names the class of the variables that AddVariable creates. Without both overrides
// the set would hold ordinary variables, which store their values.
class TUnstoredVariables : public TQZVariables {
  QZ_CLASS(TUnstoredVariables, TQZVariables)

 public:
  using TQZVariables::TQZVariables;
  TQZVariableItemsClass ItemsClass() const override {
    return VariableItemsClassOf<TUnstoredItems>();
  }
};

TEST_F(VariablesPersistTest, AClassMayLeaveTheValueUnstored) {
  struct Case {
    bool Stored;
    bool ValueWritten;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    Owned<TQZVariables> vars =
        c.Stored ? NewOwned<TQZVariables>() : Owned<TQZVariables>(NewOwned<TUnstoredVariables>());
    Add(vars.get(), "A", dtInteger, Variant(int64_t{5}));
    TDocument doc;
    vars->SaveConfig(doc.Root.get());
    Ref<IQZConfigReaderElement> root = doc.Root.As<IQZConfigReaderElement>();
    Ref<IQZConfigReaderElement> item = Child(Child(root.get(), "Elements").get(), "Item");
    // The item must be present in both cases; otherwise a missing value could just mean that
    // nothing was saved.
    ASSERT_TRUE(item);
    EXPECT_EQ(static_cast<bool>(Child(item.get(), "Value")), c.ValueWritten) << c.Stored;
  }
}

}  // namespace
}  // namespace qz
