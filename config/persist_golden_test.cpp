// The stored forms of the persistent settings classes, pinned byte for byte: every object kind
// once with its defaults and once with other values, written as XML (with and without the byte
// order mark) and in the binary form, compared with the files in config/testdata/golden/.
// Every golden loads back into a fresh object that saves it again unchanged; files of older
// versions without optional attributes load with the defaults. The scheme types behind the
// files (attribute order, types, defaults, priorities, captions, children) are pinned as a
// textual dump. TAVRELO_UPDATE_GOLDENS=1 rewrites the goldens (see docs/persistence.md).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/collection.h"
#include "config/component_settings.h"
#include "config/config_file.h"
#include "config/guided_collection.h"
#include "config/logger_configurator.h"
#include "config/named_collection.h"
#include "config/named_tree.h"
#include "config/scheme_service.h"
#include "config/testing/component_vendors.h"
#include "config/testing/config_forms.h"
#include "config/testing/golden_file.h"
#include "config/testing/scheme_dump.h"
#include "core/log/log.h"
#include "core/log/log_engine.h"
#include "core/platform/file_utils.h"
#include "core/platform/sysutils.h"
#include "core/registry/scopes.h"

namespace qz {
namespace {

using testing::MatchesGolden;
using testing::ReadGolden;

const std::filesystem::path kGoldenDir = "config/testdata/golden";

using TForm = testing::TConfigForm;
constexpr const auto& kForms = testing::kConfigForms;
void ReadXml(IQZConfig* config, std::string_view bytes) {
  testing::ReadConfigXmlBytes(config, bytes);
}

// ---------------------------------------------------------------------------------------
// Test classes: a custom collection whose items persist their IDs, as item classes declare
// it in their tables.

class TGoldenIdItem : public TQZCustomCollectionItem {
  QZ_CLASS(TGoldenIdItem, TQZCustomCollectionItem)
  QZ_PUBLISHED(TGoldenIdItem)
};
QZ_PUBLISHED_PROPERTIES(TGoldenIdItem, QZ_PROP(ID).Caption("ID").Priority(kItemIDPriority))

class TGoldenIdCollection : public TQZCustomCollection {
  QZ_CLASS(TGoldenIdCollection, TQZCustomCollection)
  QZ_PUBLISHED(TGoldenIdCollection)

 public:
  explicit TGoldenIdCollection(TQZObject* owner = nullptr, TQZItemClass = {}) noexcept
      : TQZCustomCollection(owner, ItemClassOf<TGoldenIdItem>()) {}
};

void DefineGoldenIdCollection(IQZPublishedConfigSchemeTypeBuilder* b) {
  DefineCollectionItems(b, TGoldenIdItem::StaticClass());
}

const TQZPublishedClass& TGoldenIdCollection::PublishedClass() {
  static const TQZPublishedClass cls(&TGoldenIdCollection::StaticClass, {},
                                     &DefineGoldenIdCollection);
  return cls;
}

void EnsureGoldenClassesRegistered() {
  static const bool done = (RegisterPublishedClass<TGoldenIdItem>(),
                            RegisterPublishedClass<TGoldenIdCollection>(), true);
  (void)done;
}

// ---------------------------------------------------------------------------------------
// Node-kind vendors for the component settings collection: a vendor with a caption,
// configurable when it owns a settings object.

using TGoldenVendor = qz::testing::TTestComponentVendor;

using TGoldenVendorsLocator = qz::testing::TVendorsLocatorOf<TGoldenVendor>;

const TGUID kPythonKind = Guid("{11111111-0000-0000-0000-000000000001}");
const TGUID kShellKind = Guid("{11111111-0000-0000-0000-000000000002}");
const TGUID kPlainKind = Guid("{11111111-0000-0000-0000-000000000003}");

const TGUID kGuidA = Guid("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
const TGUID kGuidB = Guid("{DEADBEEF-0001-0002-0304-05060708090A}");

// ---------------------------------------------------------------------------------------
// Subjects: one object of a kind, in one variant of values.

struct TSubject {
  std::function<void(IQZConfigWriterElement*)> Save;
  std::function<void(IQZConfigReaderElement*)> Load;
  // Items' derived marks (collections only).
  std::function<std::vector<bool>()> DerivedMarks;
  std::function<void()> Release;
  TSubject() = default;
  TSubject(const TSubject&) = delete;
  TSubject& operator=(const TSubject&) = delete;
  ~TSubject() {
    if (Release) Release();
  }
};
using TSubjectPtr = std::unique_ptr<TSubject>;

// A file of an older version: loaded into an object of the variant "from", it must save as
// the golden of the variant "as".
struct TOldFile {
  std::string Xml;
  std::string From;
  std::string As;
};

struct TKind {
  std::string Name;  // the golden files' stem
  std::string Root;  // the root element's name
  std::function<Ref<IQZConfigSchemeType>()> Type;
  std::vector<std::string> Variants;  // "defaults" first
  std::function<TSubjectPtr(const std::string& variant)> Make;
  std::vector<TOldFile> OldFiles;
};

template <class C>
std::function<std::vector<bool>()> MarksOf(C* c) {
  return [c] {
    std::vector<bool> marks;
    for (int32_t i = 0; i < c->GetCount(); ++i)
      marks.push_back(static_cast<TQZCustomCollectionItem*>(c->GetItem(i))->IsDerived());
    return marks;
  };
}

template <class C>
TSubjectPtr CollectionSubject(C* c) {
  auto s = std::make_unique<TSubject>();
  s->Save = [c](IQZConfigWriterElement* w) { c->SaveItems(w); };
  s->Load = [c](IQZConfigReaderElement* r) { c->LoadItems(r); };
  s->DerivedMarks = MarksOf(c);
  s->Release = [c] { c->Free(); };
  return s;
}

std::string GuidText(const TGUID& g) { return GuidToString(g); }

class PersistGolden : public ::testing::Test {
 protected:
  PersistGolden()
      : fSavedLogger(GetLogger()),
        fSavedMask(GetLogLevels()),
        fSavedPackageName(GetLogPackageName()) {
    EnsureGoldenClassesRegistered();
    fDir = CreateUniqueFolder();
  }
  ~PersistGolden() override {
    SetLogger(fSavedLogger);
    SetLogLevels(fSavedMask);
    SetLogPackageName(fSavedPackageName);
    fHierarchy.ResetAll();
    std::error_code ec;
    std::filesystem::remove_all(fDir, ec);
  }

  std::vector<TKind> Kinds();

  static Ref<IQZConfig> NewDocument(const TKind& kind) {
    return CreateConfig(CreateScheme(kind.Root, kind.Type().get()).get());
  }
  static Ref<IQZConfig> Saved(const TKind& kind, TSubject& subject) {
    Ref<IQZConfig> doc = NewDocument(kind);
    Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add(kind.Root, nullptr);
    subject.Save(root.get());
    return doc;
  }
  static void LoadInto(const TKind& kind, IQZConfig* doc, TSubject& subject) {
    Ref<IQZConfigReaderElement> root =
        doc->get_Elements()->FindWriter(kind.Root).As<IQZConfigReaderElement>();
    ASSERT_TRUE(root) << kind.Root;
    subject.Load(root.get());
  }
  static std::filesystem::path GoldenPath(const TKind& kind, const std::string& variant,
                                          const TForm& form) {
    return kGoldenDir / (kind.Name + "." + variant + "." + form.Ext);
  }

  Ref<IQZLogger> fSavedLogger;
  TQZLogLevels fSavedMask;
  bool fSavedPackageName;
  std::string fDir;
  TLogHierarchy fHierarchy;
};

std::vector<TKind> PersistGolden::Kinds() {
  std::vector<TKind> kinds;

  // The logger configurator: "Common" and the file logger's "File".
  kinds.push_back(
      {"logger_configurator",
       std::string(kLogConfigRootName),
       [] { return Ref<IQZConfigSchemeType>(TQZLoggerConfigurator::PublishedSchemeType()); },
       {"defaults", "values", "common_values"},
       [this](const std::string& variant) {
         auto cfg = Make<TQZLoggerConfigurator>(nullptr, TQZLoggerSettingChanged{}, fDir + "/Logs/",
                                                false, &fHierarchy);
         if (variant != "defaults") {
           cfg->set_MinLogLevel(llDebug);
           cfg->set_NeedDN(true);
           cfg->set_NeedPackageName(true);
         }
         if (variant == "values") {
           TQZLoggerConfiguratorLog4D* file = cfg->FileSettings();
           file->set_LogFileName("server-ü.log");
           file->set_LogFileRewrite(true);
           file->set_LogFileMaxSize(2048);
           file->set_LogFileMaxIndex(3);
           cfg->set_LoggerType(ltJournald);
         }
         auto s = std::make_unique<TSubject>();
         s->Save = [cfg](IQZConfigWriterElement* w) { cfg->SaveConfig(w); };
         s->Load = [cfg](IQZConfigReaderElement* r) { cfg->LoadConfig(r); };
         return s;
       },
       {
           {"<Logging><Common/></Logging>", "values", "defaults"},
           {"<Logging><Common/><File/></Logging>", "values", "defaults"},
           // Without the file element the file settings return to their defaults.
           {"<Logging><Common MinLogLevel=\"llDebug\" NeedDN=\"true\" NeedPackageName=\"true\"/>"
            "</Logging>",
            "values", "common_values"},
       }});

  // The settings object of a node kind: the "Disabled" switch.
  kinds.push_back(
      {"component_disable_settings",
       "Settings",
       [] { return Ref<IQZConfigSchemeType>(TQZComponentSettings::PublishedSchemeType()); },
       {"defaults", "values"},
       [](const std::string& variant) {
         auto settings = Make<TQZComponentDisableSettings>(nullptr, "Python");
         if (variant == "values") settings->set_Disabled(true);
         auto s = std::make_unique<TSubject>();
         s->Save = [settings](IQZConfigWriterElement* w) { settings->SaveConfig(w); };
         s->Load = [settings](IQZConfigReaderElement* r) { settings->LoadConfig(r); };
         return s;
       },
       {{"<Settings/>", "values", "defaults"}}});

  // Components.cfg: the settings of every configurable node kind, nested in their items.
  kinds.push_back(
      {"component_settings_items",
       "ComponentSettings",
       [] { return Ref<IQZConfigSchemeType>(TQZComponentSettingsItems::PublishedSchemeType()); },
       {"defaults", "values"},
       [](const std::string& variant) {
         // Found while the subject lives, as the node model finds them in the server.
         auto finder = std::make_shared<qz::testing::TTestComponentVendorFinder>();
         auto locator = Make<TGoldenVendorsLocator>();
         locator->Vendors[kPythonKind] = Make<TGoldenVendor>("Python", true);
         locator->Vendors[kShellKind] = Make<TGoldenVendor>("Program Execution", true);
         locator->Vendors[kPlainKind] = Make<TGoldenVendor>("Plain", false);
         IUnknown* intfs[] = {locator->GetUnknownEntry()};
         TQZInterfacesScope* scope = TQZInterfacesScope::CreateWithInterfaces(nullptr, intfs);
         auto* items = New<TQZComponentSettingsItems>(nullptr, scope->AsScope());
         for (const TGUID& g : {kPythonKind, kShellKind, kPlainKind}) items->AddComponent(g);
         if (variant == "values") locator->Vendors[kPythonKind]->Settings()->set_Disabled(true);
         auto s = std::make_unique<TSubject>();
         s->Save = [items](IQZConfigWriterElement* w) { items->SaveItems(w); };
         // As the server loads Components.cfg: into the registered kinds only.
         s->Load = [items](IQZConfigReaderElement* r) { items->LoadItemsEx(r, clmMatchOnly); };
         s->DerivedMarks = MarksOf(items);
         s->Release = [items, scope, locator, finder] {
           items->Free();
           scope->Free();
         };
         return s;
       },
       {{"<ComponentSettings>"
         "<Item Guid=\"{11111111-0000-0000-0000-000000000001}\"><Settings/></Item>"
         "<Item Guid=\"{11111111-0000-0000-0000-000000000002}\"><Settings/></Item>"
         "<Item Guid=\"{11111111-0000-0000-0000-000000000003}\"/>"
         "</ComponentSettings>",
         "values", "defaults"}}});

  // The custom collection: display names only.
  kinds.push_back(
      {"custom_collection",
       "Collection",
       [] { return Ref<IQZConfigSchemeType>(TQZCustomCollection::PublishedSchemeType()); },
       {"defaults", "values"},
       [](const std::string& variant) {
         auto* c = New<TQZCustomCollection>(nullptr, ItemClassOf<TQZCustomCollectionItem>());
         c->CreateItem();
         c->CreateItem();
         if (variant == "values") {
           c->ItemAt(0)->SetDisplayName("First");
           c->ItemAt(1)->SetDisplayName("Zweite Größe <&\">");
         }
         return CollectionSubject(c);
       },
       {{"<Collection><Item/><Item/></Collection>", "values", "defaults"}}});

  // A custom collection whose items persist display names and IDs.
  kinds.push_back(
      {"custom_id_collection",
       "Collection",
       [] { return Ref<IQZConfigSchemeType>(TGoldenIdCollection::PublishedSchemeType()); },
       {"defaults", "values"},
       [](const std::string& variant) {
         auto* c = New<TGoldenIdCollection>();
         c->CreateItem();
         c->CreateItem();
         if (variant == "values") {
           c->ItemAt(0)->SetDisplayName("First");
           c->ItemAt(0)->SetID(7);
           c->ItemAt(1)->SetDisplayName("Second");
           c->ItemAt(1)->SetID(3);
         }
         return CollectionSubject(c);
       },
       {{"<Collection><Item ID=\"0\"/><Item ID=\"1\"/></Collection>", "values", "defaults"}}});

  // The named collection.
  kinds.push_back({"named_collection",
                   "Collection",
                   [] { return Ref<IQZConfigSchemeType>(TQZCollection::PublishedSchemeType()); },
                   {"defaults", "values"},
                   [](const std::string& variant) {
                     auto* c = New<TQZCollection>(nullptr, ItemClassOf<TQZCollectionItem>());
                     c->CreateItem();
                     c->CreateItem();
                     if (variant == "values") {
                       c->NamedItemAtIndex(0)->SetName("Rate");
                       c->NamedItemAtIndex(1)->SetName("Cost");
                       c->NamedItemAtIndex(1)->SetDisplayName("Total cost");
                     }
                     return CollectionSubject(c);
                   },
                   {{"<Collection><Item/><Item/></Collection>", "values", "defaults"}}});

  // The guided collection (GUIDs fixed: new items get random ones).
  kinds.push_back(
      {"guided_collection",
       "Collection",
       [] { return Ref<IQZConfigSchemeType>(TQZGuidedCollection::PublishedSchemeType()); },
       {"defaults", "values"},
       [](const std::string& variant) {
         auto* c = New<TQZGuidedCollection>(nullptr, ItemClassOf<TQZGuidedCollectionItem>());
         c->CreateItem();
         c->CreateItem();
         c->GuidedItemAt(0)->SetGuid(kGuidA);
         c->GuidedItemAt(1)->SetGuid(kGuidB);
         if (variant == "values") {
           c->GuidedItemAt(0)->SetDisplayName("First");
           c->GuidedItemAt(1)->SetDisplayName("Second");
         }
         return CollectionSubject(c);
       },
       {{"<Collection><Item Guid=\"" + GuidText(kGuidA) + "\"/><Item Guid=\"" + GuidText(kGuidB) +
             "\"/></Collection>",
         "values", "defaults"}}});

  // The named-guided collection (GUIDs from the names).
  kinds.push_back(
      {"named_guided_collection",
       "Collection",
       [] { return Ref<IQZConfigSchemeType>(TQZNamedGuidedCollection::PublishedSchemeType()); },
       {"defaults", "values"},
       [](const std::string& variant) {
         auto* c = New<TQZNamedGuidedCollection>();
         c->CreateItem();
         c->CreateItem();
         c->NamedItemAtIndex(0)->SetName("Rate");
         c->NamedItemAtIndex(1)->SetName("Cost");
         if (variant == "values") c->NamedItemAtIndex(1)->SetDisplayName("Total cost");
         return CollectionSubject(c);
       },
       {}});

  // A tree's top-level node collection (its stored form is the named collection's).
  kinds.push_back({"tree_nodes",
                   "Nodes",
                   [] {
                     Owned<TQZTree> tree = NewOwned<TQZTree>();
                     return tree->Nodes()->GetConfigSchemeType();
                   },
                   {"defaults", "values"},
                   [](const std::string& variant) {
                     TQZTree* tree = New<TQZTree>();
                     TQZTreeNode* a = tree->Nodes()->AddNode();
                     TQZTreeNode* b = tree->Nodes()->AddNode();
                     if (variant == "values") {
                       a->SetName("Alpha");
                       a->SetDisplayName("First node");
                       b->SetName("Beta");
                       a->Nodes()->AddNode()->SetName("Alpha1");  // not part of the form
                     }
                     auto s = std::make_unique<TSubject>();
                     s->Save = [tree](IQZConfigWriterElement* w) { tree->Nodes()->SaveItems(w); };
                     s->Load = [tree](IQZConfigReaderElement* r) { tree->Nodes()->LoadItems(r); };
                     s->Release = [tree] { tree->Free(); };
                     return s;
                   },
                   {}});
  return kinds;
}

// Every kind, variant and form writes its golden.
TEST_F(PersistGolden, WrittenFormsMatchGoldens) {
  for (const TKind& kind : Kinds()) {
    for (const std::string& variant : kind.Variants) {
      TSubjectPtr subject = kind.Make(variant);
      Ref<IQZConfig> doc = Saved(kind, *subject);
      for (const TForm& form : kForms) {
        SCOPED_TRACE(kind.Name + " " + variant + " " + form.Ext);
        EXPECT_TRUE(MatchesGolden(GoldenPath(kind, variant, form), form.Write(doc.get())));
      }
    }
  }
}

// Every golden loads into a fresh object holding other values and saves the same bytes.
TEST_F(PersistGolden, GoldensLoadBackAndSaveAlike) {
  for (const TKind& kind : Kinds()) {
    for (const std::string& variant : kind.Variants) {
      for (const TForm& form : kForms) {
        SCOPED_TRACE(kind.Name + " " + variant + " " + form.Ext);
        const auto golden = ReadGolden(GoldenPath(kind, variant, form));
        ASSERT_TRUE(golden) << "missing golden " << GoldenPath(kind, variant, form);
        Ref<IQZConfig> read = NewDocument(kind);
        form.Read(read.get(), *golden);
        // A fresh object of another variant: every stored value must be overwritten.
        const std::string& other =
            variant == kind.Variants.front() ? kind.Variants.back() : kind.Variants.front();
        TSubjectPtr subject = kind.Make(other);
        LoadInto(kind, read.get(), *subject);
        EXPECT_EQ(form.Write(Saved(kind, *subject).get()), *golden);
      }
    }
  }
}

// Files without the optional attributes (as older versions wrote them) load the defaults.
TEST_F(PersistGolden, OldFilesWithoutOptionalAttributesLoadTheDefaults) {
  const TForm& xml = kForms[0];
  for (const TKind& kind : Kinds()) {
    for (const TOldFile& old : kind.OldFiles) {
      SCOPED_TRACE(kind.Name + ": " + old.Xml);
      const auto golden = ReadGolden(GoldenPath(kind, old.As, xml));
      ASSERT_TRUE(golden) << "missing golden " << GoldenPath(kind, old.As, xml);
      Ref<IQZConfig> read = NewDocument(kind);
      ReadXml(read.get(), old.Xml);
      TSubjectPtr subject = kind.Make(old.From);
      LoadInto(kind, read.get(), *subject);
      EXPECT_EQ(xml.Write(Saved(kind, *subject).get()), *golden);
    }
  }
}

// Items loaded as derived items (of a derived configuration) are marked, and saved the same
// way as the items they were loaded from: the mark does not reach the stored form.
TEST_F(PersistGolden, DerivedItemsSaveAsTheirSource) {
  const TForm& xml = kForms[0];
  int32_t checked = 0;
  for (const TKind& kind : Kinds()) {
    for (const std::string& variant : kind.Variants) {
      TSubjectPtr probe = kind.Make(variant);
      if (!probe->DerivedMarks) break;
      SCOPED_TRACE(kind.Name + " " + variant);
      const auto golden = ReadGolden(GoldenPath(kind, variant, xml));
      ASSERT_TRUE(golden);
      Ref<IQZConfig> read = NewDocument(kind);
      ReadXml(read.get(), *golden);
      TSubjectPtr subject = kind.Make(variant);
      {
        TQZCreateDerivedItemsContextGuard derived;
        LoadInto(kind, read.get(), *subject);
      }
      const std::vector<bool> marks = subject->DerivedMarks();
      ASSERT_FALSE(marks.empty());
      for (size_t i = 0; i < marks.size(); ++i) EXPECT_TRUE(marks[i]) << i;
      EXPECT_EQ(xml.Write(Saved(kind, *subject).get()), *golden);
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

// The scheme types behind the files.
TEST_F(PersistGolden, SchemeTypesMatchTheirDump) {
  std::vector<Ref<IQZConfigSchemeType>> types;
  for (const TKind& kind : Kinds()) types.push_back(kind.Type());
  for (const TClassInfo* cls :
       {TQZCustomCollectionItem::StaticClass(), TQZCollectionItem::StaticClass(),
        TQZGuidedCollectionItem::StaticClass(), TQZNamedGuidedCollectionItem::StaticClass(),
        TQZComponentSettingsItem::StaticClass(), TQZTreeNode::StaticClass()})
    types.push_back(TQZCustomCollectionItem::ClassSchemeType(cls));
  types.push_back(TQZLoggerConfiguratorLog4D::PublishedSchemeType());
  EXPECT_TRUE(MatchesGolden(kGoldenDir / "scheme_types.txt", testing::DumpSchemeTypes(types)));
}

}  // namespace
}  // namespace qz
