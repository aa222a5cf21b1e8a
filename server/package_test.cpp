// The package model: naming from files, the name rules, module entries, links and the
// pristine-draft test.
#include "server/package.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/registry/scopes.h"
#include "core/testing/error_of.h"
#include "core/threads/progress_tracker.h"
#include "core/threads/work_item.h"
#include "server/package_units.h"
#include "storage/file_storage_engine.h"

namespace qz {
namespace {

using qz::testing::ErrorOf;
using qz::testing::kNoError;

class TSink : public TQZImplements<TQZInterfacedObject, IQZOwnedObjectChangeDelegate> {
  QZ_CLASS(TSink, TQZInterfacedObject)

 public:
  explicit TSink(int* n) : fCount(n) {}
  void Invoke(int32_t) override { ++*fCount; }

 private:
  int* fCount;
};

struct TPackageHolder {
  TQZModelPackage* Package = TQZModelPackage::Create();
  ~TPackageHolder() {
    if (Package) Package->ReleasePackageRef();
  }
  TQZModelPackage* operator->() const { return Package; }
};

TEST(PackageName, FollowsTheFileName) {
  const struct {
    const char* File;
    const char* Name;
  } cases[] = {
      {"/data/Sales report.tvp", "Sales_report"},
      {"/data/7 days.v2.tvp", "_7_days"},
      {"/data/.hidden.tvp", "_"},
      {"C:\\work\\Отчёт-1.tvp", "Отчёт_1"},
      {"/data/a+b€.tvp", "a_b_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    EXPECT_EQ(PackageNameFromFileName(c.File), c.Name);
    TPackageHolder p;
    p->SetFileName(c.File);
    EXPECT_EQ(p->GetPackageName(), c.Name);
    EXPECT_EQ(p->FileName(), c.File);
  }
}

TEST(PackageVariables, FollowTheInfoAndTheFileAndAreFoundInTheScope) {
  TPackageHolder p;
  p->Info()->SetName("Draft");
  p->SetFileName("/data/Sales.tvp");
  p->Info()->SetVersion("2.0.1");
  auto text = [&](const char* name) {
    TQZVariable* v = p->PackageVariables()->Items()->FindVariable(name);
    return v ? v->get_AsString() : std::string("(none)");
  };
  EXPECT_EQ(text("PackageName"), "Sales");
  EXPECT_EQ(text("PackageVersion"), "2.0.1");
  EXPECT_EQ(text("PackageGuid"), GuidToString(p->Info()->GetGuid()));
  EXPECT_EQ(text("PackageFileName"), "/data/Sales.tvp");
  EXPECT_EQ(text("PackageFilePath"), "/data/Sales.tvp");
  Ref<IQZPackageVariables> found = p->GetScope()->Find<IQZPackageVariables>();
  EXPECT_TRUE(found);
  Ref<IQZModelPackage> self = p->GetScope()->Find<IQZModelPackage>();
  EXPECT_EQ(PackageOfInterface(self.get()), p.Package);
}

// The package is its nodes' context; its own storage, in its scope, has the package file's
// folder as its current directory (the base storage's while it has no file) and follows the
// file; without a base storage it is not connected.
TEST(PackageContext, TheOwnStorageFollowsTheFileFolder) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / ("tavrelo_pkg_storage_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir / "pkgs");
  Ref<TQZSimpleRootFileStorage> root = Make<TQZSimpleRootFileStorage>();
  root->SetRootPath(dir.string());
  root->Connect();
  TPackageHolder p;
  TQZModelWorkFlow* flow = p->ModelUnits()->AddDefaultUnitItem()->Unit()->WorkFlow();
  Ref<IQZModelPackageContext> context;
  ASSERT_TRUE(ScopeFindObject(flow->GetScope(), context));
  EXPECT_TRUE(SameInterfaceInstance(context.get(), static_cast<IQZModelPackage*>(p.Package)));
  Ref<IUnknown> base;
  EXPECT_TRUE(context->FindBasePackage(base));
  EXPECT_TRUE(SameInterfaceInstance(base.get(), static_cast<IQZModelPackage*>(p.Package)));
  Ref<IQZFileStorage> storage;
  ASSERT_TRUE(ScopeFindObject(flow->GetScope(), storage));
  EXPECT_FALSE(storage->get_Connected());

  p->SetFileStorage(static_cast<IQZFileStorage*>(static_cast<IQZRootFileStorage*>(root.get())));
  struct Step {
    std::string File;
    std::string Folder;
    bool Own;
  };
  const Step steps[] = {
      {"", dir.string(), false},
      {(dir / "pkgs" / "A.tvp").string(), (dir / "pkgs").string(), true},
      {(dir / "B.tvp").string(), dir.string(), true},
      {"", dir.string(), false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.File);
    p->SetFileName(step.File);
    ASSERT_TRUE(storage->get_Connected());
    EXPECT_EQ(storage->get_CurrentDirectory(), step.Folder);
    EXPECT_EQ(storage->get_IsOwnCurrentDirectory(), step.Own);
    std::string local;
    EXPECT_TRUE(storage->TryGetLocalPath(storage->get_CurrentDirectory(), local));
    EXPECT_EQ(local, step.Folder);
  }
  p->SetFileStorage(nullptr);
  EXPECT_FALSE(storage->get_Connected());
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(PackageName, ClientRenamesAreIgnoredOnceTheNameFollowsTheFile) {
  TPackageHolder p;
  p->Info()->set_Name("Draft");
  EXPECT_EQ(p->GetPackageName(), "Draft");
  p->SetFileName("/x/Stored.tvp");
  p->Info()->set_Name("Other");
  EXPECT_EQ(p->GetPackageName(), "Stored");
}

TEST(PackageName, RulesGiveTheirMessages) {
  TPackageHolder p;
  p->Info()->SetName("X");
  EXPECT_EQ(ErrorOf([&] { p->Info()->SetName(""); }), "Package name cannot be empty");
  EXPECT_EQ(ErrorOf([&] { p->Info()->SetName("1abc"); }),
            "\"1abc\" package name starts with the invalid \"1\" character");
  EXPECT_EQ(ErrorOf([&] { p->Info()->SetName("ab-c"); }),
            "\"ab-c\" package name contains the invalid \"-\" character");
  EXPECT_EQ(ErrorOf([&] {
              p->Info()->SetName(
                  "\xC3\x84"
                  "b_9");
            }),
            kNoError);
  EXPECT_EQ(ErrorOf([&] { p->Info()->SetVersion("1.x"); }).empty(), false);
  EXPECT_EQ(p->Info()->GetVersion(), "1.0.0");
}

TEST(PackageUnits, NewEntriesArePublicWithDistinctNamesAndAModuleWorkflow) {
  TPackageHolder p;
  TQZModelUnitItem* a = p->ModelUnits()->AddDefaultUnitItem();
  TQZModelUnitItem* b = p->ModelUnits()->AddDefaultUnitItem();
  EXPECT_EQ(a->GetVisibility(), mvPublic);
  EXPECT_NE(a->Name(), b->Name());
  EXPECT_NE(a->GetDisplayName(), b->GetDisplayName());
  ASSERT_NE(a->Unit(), nullptr);
  EXPECT_EQ(a->Unit()->Entry(), a);
  TQZPackageModelWorkFlow* flow = a->Unit()->PackageWorkFlow();
  ASSERT_NE(flow, nullptr);
  EXPECT_EQ(flow->GetBatchProcModes(), (TQZProcessingModes{pmExecute, pmTeach}));
  EXPECT_EQ(flow->GetBatchProcOverrideMode(), omDefault);
}

TEST(PackageUnits, SettingTheSameVisibilityNotifiesNothing) {
  TPackageHolder p;
  TQZModelUnitItem* a = p->ModelUnits()->AddDefaultUnitItem();
  int changes = 0;
  Ref<IQZDelegateConnectionCookie> cookie =
      p->get_OnConnectionChange()->Advise(Make<TSink>(&changes).get());
  a->SetVisibility(mvPublic);
  EXPECT_EQ(changes, 0);
  a->SetVisibility(mvInternal);
  EXPECT_EQ(changes, 1);
}

TEST(PackageLinks, SelfDuplicateSameNameAndCyclesAreRefused) {
  TPackageHolder a, b, c, d;
  a->Info()->SetName("A");
  b->Info()->SetName("B");
  c->Info()->SetName("C");
  d->Info()->SetName("B");
  auto link = [](TQZModelPackage* from, TQZModelPackage* to) {
    auto* l = static_cast<TQZModelPackageLink*>(from->References()->Add());
    try {
      l->SetPackage(to, true);
    } catch (...) {
      from->References()->TQZGuidedCollection::Delete(l->GetIndex());
      throw;
    }
    return l;
  };
  EXPECT_EQ(ErrorOf([&] { link(a.Package, a.Package); }), "Package cannot have a self-reference");
  TQZModelPackageLink* ab = link(a.Package, b.Package);
  EXPECT_EQ(ab->LinkName()->GetVersionMask(), "^1.0.0");
  EXPECT_EQ(ab->LinkName()->GetName(), "B");
  EXPECT_EQ(ErrorOf([&] { link(a.Package, b.Package); }),
            "Reference to \"B\" package already exists");
  EXPECT_EQ(ErrorOf([&] { link(a.Package, d.Package); }),
            "Link to the package with \"B\" name already exists");
  link(b.Package, c.Package);
  EXPECT_EQ(ErrorOf([&] { link(c.Package, a.Package); }),
            "Circular references between packages \"C\" and \"A\" are not possible");
  EXPECT_TRUE(a->References(c.Package));
  EXPECT_FALSE(c->References(a.Package));
}

TEST(PackageRuns, ActivatingEveryModuleEndsItsWorkItem) {
  for (int32_t runOption : {1, 2}) {
    SCOPED_TRACE(runOption);
    // The session gives its packages the tracker of their runs.
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    TQZProgressTracker* tracker = New<TQZProgressTracker>(options);
    TPackageHolder p;
    p->GetScope()->Add(static_cast<IQZProgressTracker*>(tracker));
    p->ModelUnits()->AddDefaultUnitItem();
    p->ModelUnits()->AddDefaultUnitItem();
    Ref<IQZWorkItem> item;
    p->Activate(item, namDefault, runOption);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->WaitFor(kWaitInfinite), wrSignaled);
    Ref<IQZCancellationCookie> cookie;
    Ref<IQZWorkItem> cancellable;
    p->ActivateAllCancellable(cancellable, cookie, namDefault, runOption);
    ASSERT_TRUE(cancellable);
    EXPECT_TRUE(cookie);
    EXPECT_EQ(cancellable->WaitFor(kWaitInfinite), wrSignaled);
    cookie = nullptr;
    EXPECT_EQ(p->UseCount(), 1);
    p->ReleasePackageRef();
    p.Package = nullptr;
    tracker->Free();
  }
}

// A run with variables: the given values are set for the run and the previous ones come back
// once it has ended; a name that no variable has refuses the run and changes nothing.
TEST(PackageRuns, ARunWithVariablesRestoresTheirValues) {
  for (int32_t runOption : {1, 2}) {
    SCOPED_TRACE(runOption);
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    TQZProgressTracker* tracker = New<TQZProgressTracker>(options);
    {
      TPackageHolder p;
      p->GetScope()->Add(static_cast<IQZProgressTracker*>(tracker));
      p->ModelUnits()->AddDefaultUnitItem();
      TQZPackageEditableVariables* vars = p->Variables();
      vars->Edit();
      vars->PackageItems()->AddPackageVariableInternal()->SetName("x");
      vars->PackageItems()->AddPackageVariableInternal()->SetName("y");
      vars->Post();
      p->SetVariables({"x"}, {"1"}, {}, false);
      auto values = [&] {
        std::vector<std::string> result;
        for (const char* name : {"x", "y"}) {
          TQZVariable* v = vars->Items()->FindVariable(name);
          result.push_back(v->get_IsNull() ? "null" : v->get_AsString());
        }
        return result;
      };
      Ref<IQZWorkItem> item;
      p->ActivateWithVariables(item, {".x", "y"},
                               {Variant(std::string("5")), Variant(std::string("six"))}, namDefault,
                               runOption);
      ASSERT_TRUE(item);
      EXPECT_EQ(item->WaitFor(kWaitInfinite), wrSignaled);
      EXPECT_EQ(values(), (std::vector<std::string>{"1", "null"}));
      Ref<IQZWorkItem> refused;
      EXPECT_EQ(ErrorOf([&] {
                  p->ActivateWithVariables(refused, {"x", "z"},
                                           {Variant(std::string("5")), Variant(std::string("7"))},
                                           namDefault, runOption);
                }),
                "Variable with \"z\" name not found");
      EXPECT_FALSE(refused);
      EXPECT_EQ(values(), (std::vector<std::string>{"1", "null"}));
      item = nullptr;
      EXPECT_EQ(p->UseCount(), 1);
    }
    tracker->Free();
  }
}

TEST(PackageNodes, InputVariablesOfANodeByNameAndByGuid) {
  TPackageHolder p;
  TQZModelUnitItem* entry = p->ModelUnits()->AddDefaultUnitItem();
  TQZModelNode* node = entry->Unit()->WorkFlow()->ModelNodes()->AddModelNode();
  node->SetName("Prices");
  EXPECT_TRUE(p->GetInputVariablesByNodeName("Prices").empty());
  EXPECT_EQ(ErrorOf([&] { p->GetInputVariablesByNodeName("Missing"); }), "Node Missing not found");
  const TGUID unknown = NewRandomGuid();
  EXPECT_EQ(ErrorOf([&] { p->GetInputVariablesByNodeGuid(unknown); }),
            "Node " + GuidToString(unknown) + " not found");
  EXPECT_EQ(p->GetNodes(TQZMemberVisibilities{mvPrivate, mvPublic}).size(), 1u);
  EXPECT_TRUE(p->GetNodes(TQZMemberVisibilities{mvPublic}).empty());
}

TEST(PackageVariables, SetByNameWithTheirChecks) {
  TPackageHolder p;
  TQZPackageEditableVariables* vars = p->Variables();
  vars->Edit();
  vars->PackageItems()->AddPackageVariableInternal()->SetName("x");
  vars->PackageItems()->AddPackageVariableInternal()->SetName("y");
  vars->Post();
  auto text = [&](const char* name) { return vars->Items()->FindVariable(name)->get_AsString(); };
  p->SetVariables({".x", "y"}, {"1", "two"}, {}, false);
  EXPECT_EQ(text("x"), "1");
  EXPECT_EQ(text("y"), "two");
  EXPECT_EQ(ErrorOf([&] { p->SetVariables({"x"}, {"1"}, {Variant(int64_t{1})}, false); }),
            "Variable values must be contained in one array only");
  EXPECT_EQ(ErrorOf([&] {
              p->SetVariables({"x", "y"}, {"1"}, {}, false);
            }),
            "Number of names and variables values must be the same");
  EXPECT_EQ(ErrorOf([&] { p->SetVariables({"z"}, {"1"}, {}, false); }),
            "Variable with \"z\" name not found");
  p->SetVariables({"z", "x"}, {}, {Variant(std::string("3")), Variant(std::string("4"))}, true);
  EXPECT_EQ(text("x"), "4");
}

TEST(PackageDraft, PristineDraftsAreRecognised) {
  const struct {
    const char* Name;
    bool Pristine;
  } cases[] = {{"Package7", true}, {"package7", true},    {"Package7a", false},
               {"Package", false}, {"Package0x1F", true}, {"Other7", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPackageHolder p;
    p->Info()->SetName(c.Name);
    p->ModelUnits()->AddDefaultUnitItem();
    EXPECT_EQ(IsPristineDraft(p.Package), c.Pristine);
  }
  TPackageHolder p;
  p->Info()->SetName("Package7");
  EXPECT_FALSE(IsPristineDraft(p.Package));  // no module
  p->ModelUnits()->AddDefaultUnitItem();
  p->Info()->SetVersion("1.0.1");
  EXPECT_FALSE(IsPristineDraft(p.Package));
}

}  // namespace
}  // namespace qz
