/*
 * Links output variables in one collection to source variables in another, then checks what the
 * mapping leaves behind: the live link, the recorded name, the usage type, the variable's update
 * count and the state of the chained extensions. The vendor of a collection supplies the
 * extensions of its variables, so a test that needs other extensions changes the vendor first and
 * adds its variables afterwards. Small local vendors append a chained extension on both sides,
 * which lets a test watch a value travel from source to target. The later tests save and reload a
 * set of variables, race several threads for one mapping, and use a mapping whose variable has
 * been deleted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "core/base/interfaces.h"
#include "core/testing/error_of.h"
#include "core/testing/file_text.h"
#include "data/extensions/testing/extension_fixtures.h"
#include "data/variables/output_variables.h"
#include "data/variables/testing/mapping_fixtures.h"
#include "data/variables/variables.h"
#include "model/vendors/variable_def_extensions.h"
#include "model/vendors/variable_vendors.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;
using testing::TTestChainedExtension;

// An output vendor whose variables also carry the chained test extension.
class TChainedOutputVendor : public TQZOutputVariablesVendor {
  QZ_CLASS(TChainedOutputVendor, TQZOutputVariablesVendor)

 public:
  TChainedOutputVendor() : TQZOutputVariablesVendor(utAll, false) {}

 protected:
  void GetVariableExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) override {
    // The base list is kept because the tests call MappingOf on these variables; nothing added
    // here provides the mapping extension, so it has to come from the base vendor.
    TQZOutputVariablesVendor::GetVariableExtensionVendors(vendors);
    // Looked up by identifier among the registered vendors, so it works only while the suite's
    // registration in sVendors exists.
    vendors.push_back(testing::RegisteredExtensionVendor(testing::IQZTestChainedVendor::IID));
  }
};

// A variables vendor of sources that carry the chained test extension.
class TChainedSourceVendor : public TQZVariablesVendor {
  QZ_CLASS(TChainedSourceVendor, TQZVariablesVendor)

 protected:
  // The inherited list is not asked for: a source needs no mapping of its own, only the extension
  // that a target can follow.
  void GetVariableExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) override {
    vendors.push_back(testing::RegisteredExtensionVendor(testing::IQZTestChainedVendor::IID));
  }
};

// Targets are added to fItems with Add and sources to fSources with AddSource. As these are
// separate collections, a source and a target may share a name, and deleting from one leaves the
// indexes of the other alone.
class VariableMappingTest : public ::testing::Test, public testing::TOutputVariablesFixture {
 protected:
  // Registered for this suite only: other suites register the same test vendors.
  static void SetUpTestSuite() { sVendors = new testing::TTestExtensionVendorsRegistration(); }
  static void TearDownTestSuite() {
    delete sVendors;
    sVendors = nullptr;
  }
  // VariableMappingPromptTest inherits this pointer together with both static hooks, so each of
  // the two suites makes and deletes its own registration. GoogleTest runs suites one after
  // another, so the first is deleted and cleared before the second is made.
  static inline testing::TTestExtensionVendorsRegistration* sVendors = nullptr;

  // The default for each test: every usage type is valid and variables may not keep their own. A
  // test that calls UseVendor later replaces it for the variables it adds from then on.
  void SetUp() override { UseVendor(FindOutputVariablesVendor(utAll, false)); }
  void UseVendor(const Ref<IQZOutputVariablesVendor>& vendor) {
    fItems->SetVariablesVendor(vendor.get());
  }
  // The extension is used without a nil check, so v must come from a vendor that supplies the
  // output mapping. The mapping counts its references on its extension, so holding the result
  // keeps both alive.
  static Ref<IQZOutputVariableMapping> MappingOf(TQZVariableInfo* v) {
    return OutputVariableMappingExtensionOf(Intf(v))->GetOutputMapping();
  }
  // Reads the live link, not the recorded name: once a source is deleted this answers "nil" while
  // get_SourceName still gives the old name.
  static std::string SourceOf(TQZVariableInfo* v) {
    Ref<IQZVariableInfo> s = MappingOf(v)->get_Source();
    return s ? s->get_Name() : "nil";
  }
};

// ---------------------------------------------------------------------------------------
// The compatibility of a target with a source

// Rows: target Boolean .. Variant (a variable never has the type None); columns: source None ..
// Variant. "y": SetSource links it; "-": it raises the compatibility message.
TEST_F(VariableMappingTest, SetSourceAdmitsCompatibleTypesOnly) {
  // The order matches the table's columns. Element 0 is None, which no row has, so the target of a
  // row is types[row + 1]: row 2 is Float, found at index 3.
  const TQZDataType types[] = {dtNone,    dtBoolean, dtDateTime, dtFloat,
                               dtInteger, dtString,  dtVariant};
  // The relation is not symmetrical. The Float row admits columns 3, 4 and 6 (Float, Integer,
  // Variant), while the Integer row has "-" in column 3, so Float does not go into Integer.
  // Variant takes everything except None, and None is refused in every row.
  const char* const table[] = {
      /* Boolean  */ "-y----y",
      /* DateTime */ "--y---y",
      /* Float    */ "---yy-y",
      /* Integer  */ "----y-y",
      /* String   */ "-----yy",
      /* Variant  */ "-yyyyyy",
  };
  std::vector<TQZVariableInfo*> sources;
  for (TQZDataType s : types) sources.push_back(AddSource("S" + std::to_string(s), s));
  // Variant is admitted by all six target types, so this source can be linked ahead of every case.
  TQZVariableInfo* previous = AddSource("Previous", dtVariant);
  for (int row = 0; row < 6; ++row) {
    const TQZDataType target = types[row + 1];
    TQZOutputVariable* v = Add("Out", target);
    for (int col = 0; col < 7; ++col) {
      SCOPED_TRACE(std::to_string(target) + " <- " + std::to_string(types[col]));
      // Puts the link back to a known state for each column. Without it a refusal would leave the
      // last accepted source in place, and the checks for "Previous" below would fail.
      MappingOf(v)->SetSource(Intf(previous), 0);
      const std::string error = ErrorOf([&] { MappingOf(v)->SetSource(Intf(sources[col]), 0); });
      if (table[row][col] == 'y') {
        EXPECT_EQ(error, kNoError);
        EXPECT_EQ(SourceOf(v), sources[col]->Name());
      } else {
        EXPECT_EQ(error, "Out variable type is not compatible with " + sources[col]->Name() +
                             " source variable type");
        EXPECT_EQ(SourceOf(v), "Previous");  // a refused source changes nothing
        EXPECT_EQ(MappingOf(v)->get_SourceName(), "Previous");
      }
    }
    // Each row adds its own "Out", and the expected message contains exactly that name, so the old
    // target goes before the next is added.
    fItems->Delete(v->GetIndex());
  }
}

// Only SetSource checks: Init and SetSourceEx assign any source.
TEST_F(VariableMappingTest, InitAndSetSourceExAssignWithoutTheCheck) {
  // Float onto an Integer target is a pair that SetSource refuses, so both assignments below would
  // raise if they made the check.
  TQZVariableInfo* ratio = AddSource("Ratio", dtFloat);
  ratio->SetDisplayName("The ratio");
  TQZOutputVariable* viaEx = Add("A", dtInteger);
  MappingOf(viaEx)->SetSourceEx(Intf(ratio), 0);
  EXPECT_EQ(SourceOf(viaEx), "Ratio");
  EXPECT_EQ(viaEx->DataType(), dtInteger);  // SetSourceEx takes no properties
  TQZOutputVariable* viaInit = Add("B", dtInteger);
  MappingOf(viaInit)->Init(Intf(ratio), true);
  EXPECT_EQ(SourceOf(viaInit), "Ratio");
  EXPECT_EQ(viaInit->Name(), "Ratio");  // the name is free in the target's collection
  EXPECT_EQ(viaInit->GetDisplayName(), "The ratio");
  EXPECT_EQ(viaInit->DataType(), dtFloat);
  EXPECT_EQ(ErrorOf([&] { MappingOf(viaInit)->set_Target(Intf(ratio)); }),
            "Target property is read-only");
  // Compared as instances, since pointers to different interfaces of one object need not be equal.
  EXPECT_TRUE(SameInterfaceInstance(MappingOf(viaInit)->get_Target().get(), Intf(viaInit)));
}

// The mapping keeps the source weakly and its last name; nil clears both.
TEST_F(VariableMappingTest, TheSourceIsHeldWeaklyAndItsNameKept) {
  // Takes index 0, so that the index expected for "Total" is 1 and cannot be confused with a zero
  // default.
  AddSource("First", dtFloat);
  TQZVariableInfo* source = AddSource("Total", dtFloat);
  TQZOutputVariable* v = Add("Out", dtFloat);
  Ref<IQZOutputVariableMappingExtension> extension = OutputVariableMappingExtensionOf(Intf(v));
  EXPECT_EQ(extension->get_SourceIndex(), -1);
  EXPECT_EQ(extension->get_Source(), nullptr);
  extension->GetOutputMapping()->SetSource(Intf(source), 0);
  EXPECT_EQ(extension->get_SourceIndex(), 1);
  // A renamed source is followed.
  source->SetName("Sum");
  // Reading the name also records it while the source lives. After this call "Sum" is what the
  // mapping holds, and that is the name left once the source is deleted.
  EXPECT_EQ(extension->GetOutputMapping()->get_SourceName(), "Sum");
  // Index 1 is "Total". The weak link does not keep it alive, so the source pointer must not be
  // used after this.
  fSources->Delete(1);
  EXPECT_EQ(extension->get_Source(), nullptr);
  EXPECT_EQ(extension->get_SourceIndex(), -1);
  EXPECT_EQ(extension->GetOutputMapping()->get_SourceName(), "Sum");
  // The link is already dead here, yet assigning nil still has work to do: it clears the recorded
  // name.
  extension->GetOutputMapping()->SetSource(nullptr, 0);
  EXPECT_EQ(extension->GetOutputMapping()->get_SourceName(), "");
}

// The owner hears of a new source only when the recorded name changes.
TEST_F(VariableMappingTest, TheVariableIsNotifiedWhenTheRecordedNameChanges) {
  TQZVariableInfo* a = AddSource("A", dtFloat);
  TQZVariableInfo* b = AddSource("B", dtFloat);
  TQZOutputVariable* v = Add("Out", dtFloat);
  Ref<IQZOutputVariableMapping> mapping = MappingOf(v);
  struct Step {
    TQZVariableInfo* Source;
    int Updates;
  };
  // The recorded name goes from empty to "A" (1 update), stays "A" (0), becomes "B" (1), becomes
  // empty (1) and stays empty (0).
  const Step steps[] = {{a, 1}, {a, 0}, {b, 1}, {nullptr, 1}, {nullptr, 0}};
  for (const Step& s : steps) {
    // The counter runs on through the whole test, and adding the variable may have moved it too,
    // so only the difference across one call is compared.
    const int before = fItems->Updates;
    mapping->SetSource(s.Source ? Intf(s.Source) : nullptr, 0);
    EXPECT_EQ(fItems->Updates - before, s.Updates) << (s.Source ? s.Source->Name() : "nil");
  }
}

// A new source brings its default usage type along, unless the vendor lets a variable of a set
// origin keep its own.
TEST_F(VariableMappingTest, AnAssignedSourceBringsItsDefaultUsageType) {
  TQZVariableInfo* source = AddSource("S", dtFloat);
  source->SetDefaultUsageType(utActive);
  struct Case {
    bool Configurable;
    TQZItemOriginType Origin;
    TQZUsageType Expected;
  };
  // The target starts with utKey and the source offers utActive. Only the last row, with both a
  // configurable vendor and a set origin, keeps utKey; either condition alone is not enough.
  const Case cases[] = {{false, iotUnspecified, utActive},
                        {false, iotCustom, utActive},
                        {true, iotUnspecified, utActive},
                        {true, iotCustom, utKey}};
  for (const Case& c : cases) {
    // Set before Add, so that the new variable belongs to the vendor with this case's setting.
    UseVendor(FindOutputVariablesVendor(utAll, c.Configurable));
    TQZOutputVariable* v = Add("Out", dtFloat);
    v->SetDefaultUsageType(utKey);
    v->SetOriginType(c.Origin);
    MappingOf(v)->SetSource(Intf(source), 0);
    EXPECT_EQ(v->DefaultUsageType(), c.Expected) << c.Configurable << " " << int(c.Origin);
    fItems->Delete(v->GetIndex());
  }
}

// ---------------------------------------------------------------------------------------
// Chained extensions following a new source

struct PromptCase {
  // Becomes the test's name suffix, so it has to be unique and made of letters, digits or
  // underscores.
  const char* Label;
  int Answer;  // -1: no query
  bool Linked;
  int32_t Value;  // of the target's chained extension afterwards
  bool Asked;
};

class VariableMappingPromptTest : public VariableMappingTest,
                                  public ::testing::WithParamInterface<PromptCase> {};

TEST_P(VariableMappingPromptTest, TheQueryDecidesHowTheExtensionsFollow) {
  const PromptCase& c = GetParam();
  fSources->SetVendor(
      Ref<IQZVariablesVendor>(static_cast<IQZVariablesVendor*>(Make<TChainedSourceVendor>().get()))
          .get());
  TQZVariableInfo* source = AddSource("S", dtFloat);
  // Answers a borrowed pointer: the temporary reference ends with the call, so the pointer is good
  // only while the variable keeps its extension. It is null when the variable has no such
  // extension.
  auto chainedOf = [](TQZVariableInfo* v) {
    Ref<IQZExtensions> list = v->GetExtensions();
    return dynamic_cast<TTestChainedExtension*>(
        FindExtensionAs<testing::IQZTestChained>(list.get()).get());
  };
  chainedOf(source)->SetValue(5);
  UseVendor(Ref<IQZOutputVariablesVendor>(
      static_cast<IQZOutputVariablesVendor*>(Make<TChainedOutputVendor>().get())));
  TQZOutputVariable* v = Add("Out", dtFloat);
  chainedOf(v)->SetValue(9);  // the user's own value: it differs from the source's
  std::string asked;
  Ref<IQZMessageQueryDelegate> query;
  // For -1 the query stays nil, which makes SetVariableSource behave like a plain SetSource:
  // differing extensions keep their values and the link is still made.
  if (c.Answer >= 0)
    query = testing::MakeTestMessageQuery([&](const std::string& message) {
      asked = message;
      return static_cast<TQZMessageQueryResult>(c.Answer);
    });
  // The free function is used because the mapping's own SetSource has no parameter for a query.
  SetVariableSource(MappingOf(v).get(), Intf(source), query.get());
  EXPECT_EQ(SourceOf(v), c.Linked ? "S" : "nil");
  EXPECT_EQ(chainedOf(v)->Value(), c.Value);
  EXPECT_EQ(!asked.empty(), c.Asked);
  if (c.Asked) {
    EXPECT_EQ(asked,
              "The following configured extensions differ from the original ones:\r\nChained "
              "test.\r\n\r\nDo you want to sync all extensions?");
  }
}

// The source holds 5 and the target 9 in each case. Yes copies, giving 5; No and a missing query
// link the source but leave 9; Cancel leaves 9 and no link at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, VariableMappingPromptTest,
    ::testing::Values(PromptCase{"NoQueryKeepsTheValue", -1, true, 9, false},
                      PromptCase{"YesSynchronises", mqrYes, true, 5, true},
                      PromptCase{"NoKeepsTheValue", mqrNo, true, 9, true},
                      PromptCase{"CancelChangesNothing", mqrCancel, false, 9, true}),
    [](const ::testing::TestParamInfo<PromptCase>& info) { return info.param.Label; });

// Extensions that do not differ follow the new source without a question.
TEST_F(VariableMappingTest, EqualExtensionsFollowWithoutAQuestion) {
  // Neither side's value is set in this test, so both chained extensions still hold their initial
  // value and there is no difference to ask about.
  fSources->SetVendor(
      Ref<IQZVariablesVendor>(static_cast<IQZVariablesVendor*>(Make<TChainedSourceVendor>().get()))
          .get());
  TQZVariableInfo* source = AddSource("S", dtFloat);
  UseVendor(Ref<IQZOutputVariablesVendor>(
      static_cast<IQZOutputVariablesVendor*>(Make<TChainedOutputVendor>().get())));
  TQZOutputVariable* v = Add("Out", dtFloat);
  bool asked = false;
  Ref<IQZMessageQueryDelegate> query = testing::MakeTestMessageQuery([&](const std::string&) {
    asked = true;
    return mqrYes;
  });
  SetVariableSource(MappingOf(v).get(), Intf(source), query.get());
  EXPECT_FALSE(asked);
  auto* target = dynamic_cast<TTestChainedExtension*>(
      FindExtensionAs<testing::IQZTestChained>(v->GetExtensions().get()).get());
  ASSERT_NE(target, nullptr);
  EXPECT_FALSE(target->get_Overridden());  // it follows the source from now on
  auto* sourceExtension = dynamic_cast<TTestChainedExtension*>(
      FindExtensionAs<testing::IQZTestChained>(source->GetExtensions().get()).get());
  // Changes the source after linking, which shows a lasting connection and not just a copy made
  // when the source was assigned.
  sourceExtension->SetValue(3);
  EXPECT_EQ(target->Value(), 3);
}

// ---------------------------------------------------------------------------------------
// Chained variable extensions

struct IQZTestVariableNoteVendor : IQZVariableInfoChainedExtensionVendor {
  QZ_INTERFACE(IQZTestVariableNoteVendor, IQZVariableInfoChainedExtensionVendor,
               "{D52A9C31-6E4B-4F70-9B2A-1E3D4C5F6A72}", "QZ_Test")
};

// A chained variable extension with one value; its setter is the user's change.
class TVariableNote : public TQZVariableInfoChainedExtension {
  QZ_CLASS(TVariableNote, TQZVariableInfoChainedExtension)

 public:
  int32_t Value = 0;
  // The value is stored before Changed is called, because followers copy it and the owner variable
  // is notified during that call.
  void SetValue(int32_t value) {
    Value = value;
    Changed();
  }

 protected:
  // Copies through SetValue so that Changed runs for a copied value too; that is how the target's
  // variable hears of it. A source of another class is ignored and the value stays.
  void AssignFromSource(IQZChainedExtension* source) override {
    if (auto* s = dynamic_cast<TVariableNote*>(source)) SetValue(s->Value);
  }
  // A nil counterpart or one of another class counts as different.
  bool ValuesEqual(IQZChainedExtension* counterpart) override {
    auto* c = dynamic_cast<TVariableNote*>(counterpart);
    return c && c->Value == Value;
  }
};

class TVariableNoteVendor : public TQZChainedExtensionVendorOf<IQZTestVariableNoteVendor,
                                                               IQZChainedExtension, TVariableNote> {
  QZ_CLASS(TVariableNoteVendor, TQZChainedExtensionVendor)
};

// One vendor, made on first use and kept until the process ends, serves both the source and the
// output vendor below. It is handed out directly, with no registration to look it up in.
Ref<IQZExtensionVendor> NoteVendor() {
  static const Ref<IQZExtensionVendor> vendor(
      static_cast<IQZTestVariableNoteVendor*>(Make<TVariableNoteVendor>().get()));
  return vendor;
}

class TNoteOutputVendor : public TQZOutputVariablesVendor {
  QZ_CLASS(TNoteOutputVendor, TQZOutputVariablesVendor)

 public:
  TNoteOutputVendor() : TQZOutputVariablesVendor(utAll, false) {}

 protected:
  void GetVariableExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) override {
    // As in TChainedOutputVendor, the base list supplies the mapping extension that MappingOf
    // needs.
    TQZOutputVariablesVendor::GetVariableExtensionVendors(vendors);
    vendors.push_back(NoteVendor());
  }
};

class TNoteSourceVendor : public TQZVariablesVendor {
  QZ_CLASS(TNoteSourceVendor, TQZVariablesVendor)

 protected:
  void GetVariableExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) override {
    vendors.push_back(NoteVendor());
  }
};

// A chained variable extension finds its counterpart by its own interface, follows it, and
// reports every change to its variable, until the user changes it.
TEST_F(VariableMappingTest, AChainedVariableExtensionFollowsTheSourceAndTellsItsVariable) {
  fSources->SetVendor(
      Ref<IQZVariablesVendor>(static_cast<IQZVariablesVendor*>(Make<TNoteSourceVendor>().get()))
          .get());
  TQZVariableInfo* source = AddSource("S", dtFloat);
  UseVendor(Ref<IQZOutputVariablesVendor>(
      static_cast<IQZOutputVariablesVendor*>(Make<TNoteOutputVendor>().get())));
  TQZOutputVariable* v = Add("Out", dtFloat);
  // Searches by the family's interface, not by the note's own class; the cast then gives null if
  // the extension found is not a note.
  auto noteOf = [](TQZVariableInfo* item) {
    return dynamic_cast<TVariableNote*>(
        FindExtensionAs<IQZVariableInfoChainedExtension>(item->GetExtensions().get()).get());
  };
  TVariableNote* target = noteOf(v);
  ASSERT_NE(target, nullptr);
  EXPECT_TRUE(SameInterfaceInstance(target->GetVariableInfoValue().get(), Intf(v)));
  // Both notes still hold 0, so none differs and the target starts following. With unequal values
  // this call, having no query, would link the variables but leave the note on its own value.
  MappingOf(v)->SetSource(Intf(source), 0);
  EXPECT_FALSE(target->get_Overridden());
  EXPECT_TRUE(SameInterfaceInstance(target->get_Source().get(),
                                    static_cast<IQZVariableInfoChainedExtension*>(noteOf(source))));
  int before = fItems->Updates;
  noteOf(source)->SetValue(4);
  EXPECT_EQ(target->Value, 4);
  EXPECT_EQ(fItems->Updates, before + 1);  // the copy is reported to the variable
  before = fItems->Updates;
  target->SetValue(7);  // the user's own value
  EXPECT_TRUE(target->get_Overridden());
  EXPECT_EQ(fItems->Updates, before + 1);
  // The target was overridden by 7, so the source's change to 5 no longer reaches it.
  noteOf(source)->SetValue(5);
  EXPECT_EQ(target->Value, 7);
  // The family's information interface.
  EXPECT_TRUE(Supports(NoteVendor().As<IQZVendorInfo>().get(),
                       IQZVariableInfoChainedExtensionVendorInfo::IID));
}

// ---------------------------------------------------------------------------------------
// Stored form and lifetime

// A set of output variables.
class TOutputVariables : public TQZVariables {
  QZ_CLASS(TOutputVariables, TQZVariables)

 public:
  using TQZVariables::TQZVariables;
  // Makes the set's items output variables, so that those added by hand and those created by a
  // load can both carry a mapping.
  TQZVariableItemsClass ItemsClass() const override {
    return VariableItemsClassOf<TQZOutputVariableItems>();
  }
};

TEST_F(VariableMappingTest, TheRecordedNameIsStoredUnderMapping) {
  TQZVariableInfo* source = AddSource("Total", dtInteger);
  // Used for the saved set and the loaded one alike. The vendor is in place before any variable
  // exists, so a loaded variable has a mapping extension to receive the stored name.
  const auto makeSet = [] {
    Owned<TOutputVariables> vars = NewOwned<TOutputVariables>();
    vars->Items()->SetVariablesVendor(FindOutputVariablesVendor(utAll, false).get());
    return vars;
  };
  Owned<TOutputVariables> vars = makeSet();
  vars->Edit();
  TQZVariable* v = vars->Items()->AddVariable();
  v->SetName("Out");
  // Must precede the mapping: SetSource checks the types, and "Total" is an Integer.
  v->SetDataType(dtInteger);
  v->SetOriginType(iotCustom);
  vars->Post();
  MappingOf(v)->SetSource(Intf(source), 0);
  const std::string path = qz::ProcessTempPath("variable_mapping.cfg");
  ASSERT_TRUE(SaveConfigFileDefault(
      path, [&](IQZConfigWriterElement* w) { vars->SaveConfig(w); },
      TQZVariables::PublishedSchemeType().get(), "Variables", false));
  const std::string text = ReadFileText(path);
  EXPECT_NE(text.find("<Mapping Source=\"Total\"/>"), std::string::npos) << text;
  Ref<IQZConfigSchemeElement> element =
      TQZVariableMappingExtension::PublishedSchemeType()->FindElement("Mapping");
  ASSERT_TRUE(element);
  EXPECT_EQ(element->get_Caption(), "Сопоставление с исходной переменной");

  // Loaded back: the name without a link, until the mapping is restored by name.
  Owned<TOutputVariables> loaded = makeSet();
  ASSERT_EQ(LoadConfigFileDefault(
                path, [&](IQZConfigReaderElement* r) { loaded->LoadConfig(r); },
                TQZVariables::PublishedSchemeType().get(), "Variables", false, llError),
            cflLoaded);
  std::filesystem::remove(path);
  ASSERT_EQ(loaded->Count(), 1);
  TQZVariable* back = loaded->Items()->VariableAt(0);
  EXPECT_EQ(MappingOf(back)->get_SourceName(), "Total");
  EXPECT_EQ(MappingOf(back)->get_Source(), nullptr);
  bool failed = false;
  // Matches the stored name "Total" against fSources. That source was alive during the load as
  // well, but only this call makes the link.
  ResolveOutputMappingSource(loaded.get(), static_cast<IQZVariableInfos*>(fSources.get()),
                             Intf(back), {roCanRaiseError}, failed);
  EXPECT_EQ(SourceOf(back), "Total");
}

// The mapping of a fresh extension asked for by many threads at once: one mapping.
TEST_F(VariableMappingTest, TheMappingIsMadeOnceUnderConcurrency) {
  // A mapping is made once per extension, so each round needs a new variable to have a first
  // request to race for.
  for (int round = 0; round < 20; ++round) {
    TQZOutputVariable* v = Add("V" + std::to_string(round), dtFloat);
    Ref<IQZOutputVariableMappingExtension> extension = OutputVariableMappingExtensionOf(Intf(v));
    constexpr int kThreads = 8;
    // Sized before the threads start. Each thread writes only its own element, so no lock is
    // needed, and the joins below come before any reading.
    std::vector<IQZOutputVariableMapping*> seen(kThreads);
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        // Releases all eight threads together, which makes overlapping first requests likely.
        start.arrive_and_wait();
        // The reference is dropped at once and only the address kept. The extension owns the
        // mapping and is held until the comparison, so an equal address does mean the same
        // mapping.
        seen[static_cast<size_t>(i)] = extension->GetOutputMapping().get();
      });
    for (std::thread& t : threads) t.join();
    for (IQZOutputVariableMapping* m : seen) EXPECT_EQ(m, seen[0]);
  }
}

// A mapping kept after its variable is gone answers nil and does nothing.
TEST_F(VariableMappingTest, AMappingOutlivingItsVariableAnswersNil) {
  TQZVariableInfo* source = AddSource("S", dtFloat);
  TQZOutputVariable* v = Add("Out", dtFloat);
  // This reference keeps the mapping's extension alive after the variable is deleted.
  Ref<IQZOutputVariableMapping> mapping = MappingOf(v);
  fItems->Delete(0);
  EXPECT_EQ(mapping->get_Target(), nullptr);
  EXPECT_EQ(mapping->get_Source(), nullptr);
  // With the target gone the type check passes. Nothing is compared after these three calls; the
  // test fails if one of them raises.
  mapping->SetSource(Intf(source), 0);
  mapping->Init(Intf(source), true);
  mapping->SetSourceEx(nullptr, 0);
}

}  // namespace
}  // namespace qz
