// Output variables through a file: the mapping extension stores its source's name and the
// variable comes back mapped by that name; the variable's other extensions come back with it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "core/threads/execution_context.h"
#include "data/data_module.h"
#include "data/extensions/testing/extension_fixtures.h"
#include "data/variables/output_variables.h"
#include "data/variables/testing/mapping_fixtures.h"
#include "data/variables/variable_extensions.h"
#include "data/variables/variables.h"

namespace qz {
namespace {

using ::testing::HasSubstr;

// The vendor of the stored mapping gets an interface of its own; MakeSet casts to it before it
// builds the plain IQZExtensionVendor reference.
struct IQZTestStoredMappingVendor : IQZVariableExtensionVendor {
  QZ_INTERFACE(IQZTestStoredMappingVendor, IQZVariableExtensionVendor,
               "{4C2A9E17-8B3D-4F60-A1C5-7D9E2B4F6A83}", "QZ_Test")
};

// A mapping extension that stores the name of its source ("SourceName").
class TStoredMapping
    : public TQZImplements<TQZCustomConfigPersistExtension, IQZOutputVariableMappingExtension,
                           IQZOutputVariableMapping> {
  // The source is kept in two forms: a live reference and a recorded name. After loading only the
  // name is there, and the reference appears once SetSourceEx links a variable.
  QZ_CLASS(TStoredMapping, TQZCustomConfigPersistExtension)
  QZ_PUBLISHED(TStoredMapping)

 public:
  // Ownership stays with TQZCustomExtension; the accessors for the variable convert the owner
  // value it returns to the interface they need.
  Ref<IUnknown> GetOwnerValue() override { return TQZCustomExtension::GetOwnerValue(); }
  Ref<IQZExtensionAccessReference> Initialize(IUnknown* parent) override {
    return TQZCustomExtension::Initialize(parent);
  }
  Ref<IQZVariableInfo> GetVariableInfoValue() override {
    return GetOwnerValue().As<IQZVariableInfo>();
  }
  Ref<IQZVariable> GetVariableValue() override { return GetOwnerValue().As<IQZVariable>(); }
  Ref<IQZVariableInfo> get_Source() override {
    // A disposed source is dropped when it is read, so callers get nil instead of a dead object
    // and get_SourceName falls back to the recorded name.
    if (fSource && InterfaceToObject(fSource.get())->IsDisposed()) fSource = nullptr;
    return fSource;
  }
  int32_t get_SourceIndex() override {
    Ref<IQZVariableInfo> s = get_Source();
    // Without a live source the index is -1, even when a name is recorded.
    return s ? s->get_Index() : -1;
  }
  Ref<IQZVariableInfoMappingTarget> get_Mapping() override {
    return Ref<IQZVariableInfoMappingTarget>(static_cast<IQZOutputVariableMapping*>(this));
  }
  Ref<IQZOutputVariableMapping> GetOutputMapping() override {
    return Ref<IQZOutputVariableMapping>(static_cast<IQZOutputVariableMapping*>(this));
  }
  std::string get_SourceName() override {
    Ref<IQZVariableInfo> s = get_Source();
    // A live source wins over the record: if "Amount" is linked and then renamed to "Net", this
    // returns "Net" although fSourceName still holds "Amount".
    return s ? s->get_Name() : fSourceName;
  }
  Ref<IQZVariableInfo> get_Target() override { return GetVariableInfoValue(); }
  // The mode makes no difference to this mapping, so both setters and Init end in the same Link.
  void SetSource(IQZVariableInfo* source, uint8_t /*mode*/) override { Link(source); }
  void SetSourceEx(IQZVariableInfo* source, uint8_t /*mode*/) override { Link(source); }
  // The target is derived from the owner, so there is nothing to assign.
  void set_Target(IQZVariableInfo* /*value*/) override {}
  void Init(IQZVariableInfo* source, bool /*assignUsage*/) override { Link(source); }

  // Saving asks for the current name, not the raw field. The cast is needed because get_SourceName
  // is not const: it may drop a disposed source on the way.
  std::string GetStoredSourceName() const {
    return const_cast<TStoredMapping*>(this)->get_SourceName();
  }
  // Loading records the name and looks nothing up, because the source variables are not known
  // here. The link waits for ResolveOutputMappingSource.
  void SetStoredSourceName(const std::string& value) { fSourceName = value; }

 protected:
  // The declared owner is the variable's access reference, not the variable itself.
  const TGUID& OwnerType() const noexcept override { return IQZVariableInfoAccessReference::IID; }

 private:
  // A nil source drops the link but leaves the last recorded name in place.
  void Link(IQZVariableInfo* source) {
    fSource = Ref<IQZVariableInfo>(source);
    if (source) fSourceName = source->get_Name();
  }

  Ref<IQZVariableInfo> fSource;
  std::string fSourceName;
};

// The name given here is the one written to the file; the test searches the saved text for it, so
// the two must change together.
QZ_PUBLISHED_PROPERTIES(
    TStoredMapping,
    Prop<&TStoredMapping::GetStoredSourceName, &TStoredMapping::SetStoredSourceName>("SourceName")
        .Default("")
        .Caption("Source"))

using TStoredMappingVendor =
    TQZExtensionVendorOf<IQZTestStoredMappingVendor, IQZExtension, TStoredMapping>;

class TOutputSet : public TQZVariables {
  QZ_CLASS(TOutputSet, TQZVariables)

 public:
  using TQZVariables::TQZVariables;
  // This makes the items output variables and their collection one that keeps an output vendor.
  TQZVariableItemsClass ItemsClass() const override {
    return VariableItemsClassOf<TQZOutputVariableItems>();
  }
};

class OutputVariablesPersistTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterDataModule();
    testing::RegisterTestExtensionClasses();
    // The static initializer runs once per process, so the class is not registered again when the
    // suite is repeated.
    static const bool registered = [] {
      RegisterPublishedClass<TStoredMapping>();
      return true;
    }();
    (void)registered;
  }
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/outvars-persist-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    fFolder = folder;
    // The order matters: "Amount" gets index 1, which the test uses to pick the source and to
    // check the restored link.
    for (const char* name : {"Count", "Amount"}) {
      auto* v = static_cast<TQZVariableInfo*>(fSources->Add());
      v->SetName(name);
      v->SetDataType(dtFloat);
    }
  }
  void TearDown() override {
    // With an error code remove_all reports a failure there instead of throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(fFolder, ec);
  }
  // A set whose variables carry the stored mapping and a settings extension.
  Owned<TOutputSet> MakeSet() {
    Owned<TOutputSet> vars = NewOwned<TOutputSet>();
    // Both vendors are members of the fixture, so the saved set and the loaded set offer the same
    // extension classes.
    std::vector<Ref<IQZExtensionVendor>> vendors{
        Ref<IQZExtensionVendor>(static_cast<IQZTestStoredMappingVendor*>(fMappingVendor.get())),
        Ref<IQZExtensionVendor>(
            static_cast<testing::IQZTestSettingsVendor*>(fSettingsVendor.get()))};
    vars->Items()->SetVariablesVendor(testing::MakeTestOutputVariablesVendor(false, vendors).get());
    return vars;
  }
  std::string File() const { return fFolder + "/Variables.cfg"; }

  Ref<TStoredMappingVendor> fMappingVendor = Make<TStoredMappingVendor>();
  Ref<testing::TTestSettingsVendor> fSettingsVendor = Make<testing::TTestSettingsVendor>();
  Owned<TQZVariableInfos> fSources = NewOwned<TQZVariableInfos>();
  std::string fFolder;
};

// The variable's extension of class T; nil when it carries none.
template <class T>
T* ExtensionOfVariable(TQZVariable* v) {
  // The returned pointer is not counted; use it only while the variable still holds the extension.
  Ref<IQZExtensions> list = v->GetExtensions();
  for (int32_t i = 0; i < list->get_Count(); ++i)
    if (auto* e = dynamic_cast<T*>(InterfaceToObject(list->ExtensionAt(i).get()))) return e;
  return nullptr;
}

TEST_F(OutputVariablesPersistTest, MappedVariableComesBackMappedByName) {
  Owned<TOutputSet> vars = MakeSet();
  vars->Edit();
  TQZVariable* mapped = vars->Items()->AddVariable();
  mapped->SetName("Total");
  mapped->SetDataType(dtFloat);
  // Index 1 is "Amount". Linking records that name, which is what gets saved.
  VariableMappingOf(VariableInfoIntf(mapped))->Init(fSources->VariableInfoAt(1).get(), false);
  // The settings extension also gives the variable something of its own to save beyond the
  // mapping.
  ExtensionOfVariable<testing::TTestSettingsExtension>(mapped)->Note = "kept";
  vars->Post();
  ASSERT_TRUE(SaveConfigFileDefault(
      File(), [&](IQZConfigWriterElement* w) { vars->SaveConfig(w); },
      TQZVariables::PublishedSchemeType().get(), "Variables", false));
  std::string text;
  {
    std::ifstream in(File());
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The raw text is checked as well, to show that the source is stored by name and not by index.
  EXPECT_THAT(text, HasSubstr("SourceName=\"Amount\"")) << text;

  // The second set starts empty and needs its vendors before LoadConfig, so that the stored
  // extensions have classes to come back to.
  Owned<TOutputSet> loaded = MakeSet();
  ASSERT_EQ(LoadConfigFileDefault(
                File(), [&](IQZConfigReaderElement* r) { loaded->LoadConfig(r); },
                TQZVariables::PublishedSchemeType().get(), "Variables", false, llError),
            cflLoaded);
  ASSERT_EQ(loaded->Count(), 1);
  TQZVariable* back = loaded->Items()->VariableAt(0);
  EXPECT_EQ(back->Name(), "Total");
  Ref<IQZVariableInfoMappingTarget> mapping = VariableMappingOf(VariableInfoIntf(back));
  // No source is linked at this point, so the name can come only from the record that was loaded.
  EXPECT_EQ(mapping->get_SourceName(), "Amount");
  EXPECT_EQ(mapping->get_Source(), nullptr);  // not linked until resolved
  ASSERT_NE(ExtensionOfVariable<testing::TTestSettingsExtension>(back), nullptr);
  EXPECT_EQ(ExtensionOfVariable<testing::TTestSettingsExtension>(back)->Note, "kept");

  bool failed = false;
  // With roCanRaiseError a missing or incompatible source would raise here instead of setting
  // failed.
  ResolveOutputMappingSource(nullptr, static_cast<IQZVariableInfos*>(fSources.get()),
                             VariableInfoIntf(back), {roCanRaiseError}, failed);
  EXPECT_FALSE(failed);
  ASSERT_NE(mapping->get_Source(), nullptr);
  EXPECT_EQ(mapping->get_Source()->get_Name(), "Amount");
  // The recorded name "Amount" leads back to the second source, index 1.
  EXPECT_EQ(mapping->get_Source()->get_Index(), 1);
}

}  // namespace
}  // namespace qz
