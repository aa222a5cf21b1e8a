// The package model: naming from files, the name rules, module entries, links and the
// pristine-draft test.
#include "server/package.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/testing/config_forms.h"
#include "core/errors/queued_exceptions.h"
#include "core/log/log.h"
#include "core/registry/scopes.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"
#include "core/text/locale_format.h"
#include "core/threads/progress_tracker.h"
#include "core/threads/work_item.h"
#include "model/control/control_intf.h"
#include "model/testing/model_scope.h"
#include "model/vendors/model_vendors.h"
#include "model/workflow/module_item_tree.h"
#include "model/workflow/module_public_nodes.h"
#include "model/workflow/node_activation.h"
#include "model/workflow/package_context.h"
#include "server/package_units.h"
#include "storage/file_storage_engine.h"

namespace qz {
namespace {

using qz::testing::ErrorOf;
using qz::testing::kNoError;

// Counts change notifications into an int that belongs to the test, so a test can tell how many
// were sent. It keeps just the pointer, so the counter has to stay alive while the sink can still
// be called. The argument of the notification is ignored.
class TSink : public TQZImplements<TQZInterfacedObject, IQZOwnedObjectChangeDelegate> {
  QZ_CLASS(TSink, TQZInterfacedObject)

 public:
  explicit TSink(int* n) : fCount(n) {}
  void Invoke(int32_t) override { ++*fCount; }

 private:
  int* fCount;
};

// Holds one reference to a new package for a test and gives it back with ReleasePackageRef when
// the scope ends. A test that releases the package itself must set Package to nullptr afterwards,
// or the destructor releases the same reference a second time.
struct TPackageHolder {
  TQZModelPackage* Package = TQZModelPackage::Create();
  ~TPackageHolder() {
    if (Package) Package->ReleasePackageRef();
  }
  TQZModelPackage* operator->() const { return Package; }
};

TEST(PackageName, FollowsTheFileName) {
  // The name ends at the first dot of the file name, not the last: "7 days.v2.tvp" gives "7 days",
  // the space becomes "_", and a "_" goes in front because a name may not start with a digit.
  // ".hidden.tvp" has nothing ahead of its first dot, which leaves "_". Cyrillic letters stay as
  // they are, and the multi-byte "€" turns into one underscore, not one for each byte.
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
    // The same rule checked through the package: setting the file name renames the package, while
    // FileName still gives the path exactly as it was set.
    p->SetFileName(c.File);
    EXPECT_EQ(p->GetPackageName(), c.Name);
    EXPECT_EQ(p->FileName(), c.File);
  }
}

// The info and the file are changed in turn before anything is read, so the variables have to show
// the latest state: the name "Draft" gives way to "Sales" from the file, and the version set after
// that still arrives.
TEST(PackageVariables, FollowTheInfoAndTheFileAndAreFoundInTheScope) {
  TPackageHolder p;
  p->Info()->SetName("Draft");
  p->SetFileName("/data/Sales.tvp");
  p->Info()->SetVersion("2.0.1");
  // A missing variable reads as "(none)", so it shows up as a failed comparison instead of a null
  // dereference.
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
  // Goes the whole way round: the scope hands out the package as an interface, and
  // PackageOfInterface leads from there back to the same object.
  Ref<IQZModelPackage> self = p->GetScope()->Find<IQZModelPackage>();
  EXPECT_EQ(PackageOfInterface(self.get()), p.Package);
}

// A module's workflow answers its package's batch settings to its unattended runs, and its
// activation log lines find the package's name through the workflow's scope.
TEST(PackageWorkFlow, ItsNodesFindThePackagesBatchSettingsNameAndPublishedNodes) {
  TPackageHolder p;
  p->SetFileName("/data/Sales.tvp");
  TQZPackageModelWorkFlow* flow = p->ModelUnits()->AddDefaultUnitItem()->Unit()->PackageWorkFlow();
  flow->SetBatchProcModes(TQZProcessingModes{pmTeach});
  flow->SetBatchProcOverrideMode(omAlwaysTeach);
  // The questions below are put through the base workflow type, the way code that knows nothing of
  // packages would ask them.
  TQZModelWorkFlow* model = flow;
  TQZProcessingModes modes;
  // Starts at a value other than the expected one, so the check below fails if the call leaves the
  // output untouched.
  TQZProcessingOverrideMode overrideMode = omDefault;
  ASSERT_TRUE(model->GetPackageBatchSettings(modes, overrideMode));
  EXPECT_EQ(modes, TQZProcessingModes{pmTeach});
  EXPECT_EQ(overrideMode, omAlwaysTeach);
  EXPECT_EQ(WorkFlowPackageName(model), "Sales");
  p->Info()->SetName("Sales");
  // While a file is set the name comes from it. Clearing the file name frees the name again, which
  // is why the rename to "Quarterly" takes effect and the workflow reports it.
  p->SetFileName("");
  p->Info()->SetName("Quarterly");
  EXPECT_EQ(WorkFlowPackageName(model), "Quarterly");
  // The package's published nodes, whichever of its public modules holds them.
  TQZModelUnitItem* other = p->ModelUnits()->AddDefaultUnitItem();
  TQZModelNode* node = other->Unit()->WorkFlow()->ModelNodes()->AddModelNode();
  node->SetVisibility(mvPublished);
  // A public node beside the published one: public is not enough, so the list below still has one
  // entry.
  other->Unit()->WorkFlow()->ModelNodes()->AddModelNode()->SetVisibility(mvPublic);
  std::vector<Ref<IQZModelNode>> published = model->GetPackagePublishedNodes();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].get(), static_cast<IQZModelNode*>(node));
  // The visibility of the module counts as well as that of the node: once the module is private,
  // its published node is no longer offered.
  other->SetVisibility(mvPrivate);
  EXPECT_TRUE(model->GetPackagePublishedNodes().empty());
  // A workflow of no package module has none of them.
  auto loose = NewOwned<TQZModelWorkFlow>();
  EXPECT_FALSE(loose->GetPackageBatchSettings(modes, overrideMode));
  EXPECT_TRUE(loose->GetPackagePublishedNodes().empty());
  EXPECT_EQ(WorkFlowPackageName(loose.get()), "");
}

// The package is its nodes' context; its own storage, in its scope, has the package file's
// folder as its current directory (the base storage's while it has no file) and follows the
// file; without a base storage it is not connected.
TEST(PackageContext, TheOwnStorageFollowsTheFileFolder) {
  namespace fs = std::filesystem;
  // The random suffix gives each run a folder of its own, so parallel or earlier runs do not share
  // files.
  const fs::path dir =
      fs::temp_directory_path() / ("tavrelo_pkg_storage_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir / "pkgs");
  Ref<TQZSimpleRootFileStorage> root = Make<TQZSimpleRootFileStorage>();
  root->SetRootPath(dir.string());
  root->Connect();
  TPackageHolder p;
  TQZModelWorkFlow* flow = p->ModelUnits()->AddDefaultUnitItem()->Unit()->WorkFlow();
  Ref<IQZModelPackageContext> context;
  // The context is looked up from the workflow's scope, not from the package, which shows that the
  // lookup passes from the module out to the package that holds it.
  ASSERT_TRUE(ScopeFindObject(flow->GetScope(), context));
  EXPECT_TRUE(SameInterfaceInstance(context.get(), static_cast<IQZModelPackage*>(p.Package)));
  Ref<IUnknown> base;
  EXPECT_TRUE(context->FindBasePackage(base));
  EXPECT_TRUE(SameInterfaceInstance(base.get(), static_cast<IQZModelPackage*>(p.Package)));
  Ref<IQZFileStorage> storage;
  // The package's storage can be found before a base storage exists. The same object is kept
  // through the whole test, so the later checks show it being reconnected and redirected, not
  // replaced.
  ASSERT_TRUE(ScopeFindObject(flow->GetScope(), storage));
  EXPECT_FALSE(storage->get_Connected());

  p->SetFileStorage(static_cast<IQZFileStorage*>(static_cast<IQZRootFileStorage*>(root.get())));
  struct Step {
    std::string File;
    std::string Folder;
    bool Own;
  };
  // The empty file name stands first and last on purpose: the first step shows the fallback to the
  // base storage's folder, the last one that the package returns to it after having had a file.
  // B.tvp lies in the root folder itself, so its Folder equals the fallback and just the Own flag
  // tells the two apart.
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
    // The current directory also has to translate into a real path on disk; here both are the same
    // string because the root path is the temporary folder.
    EXPECT_TRUE(storage->TryGetLocalPath(storage->get_CurrentDirectory(), local));
    EXPECT_EQ(local, step.Folder);
  }
  // Taking the base storage away disconnects the package's storage again, even though the test
  // still holds a reference to it.
  p->SetFileStorage(nullptr);
  EXPECT_FALSE(storage->get_Connected());
  std::error_code ec;
  // The overload with an error code does not throw on a failed delete, so a leftover folder cannot
  // fail the test.
  fs::remove_all(dir, ec);
}

// The package hands out two weak references to itself, as a package and as the package context
// of its nodes; a node's file-storage holder keeps the second, so it never keeps the package.
TEST(PackageContext, ThePackageHandsOutWeakReferencesAsPackageAndAsContext) {
  // No TPackageHolder here: the test has to release the package in the middle and then look at
  // what the weak references still give.
  auto* p = TQZModelPackage::Create();
  IUnknown* self = static_cast<IQZModelPackage*>(p);
  Ref<IQZModelPackageReference> package = Ref<IUnknown>(self).As<IQZModelPackageReference>();
  Ref<IQZModelPackageContextReference> context =
      Ref<IUnknown>(self).As<IQZModelPackageContextReference>();
  // Asked for the general reference interface, the package gives one that is also a package
  // reference, as the check on plain further down shows.
  Ref<IQZReference> plain = Ref<IUnknown>(self).As<IQZReference>();
  ASSERT_TRUE(package && context && plain);
  EXPECT_TRUE(SameInterfaceInstance(package->GetPackageTarget().get(), self));
  EXPECT_TRUE(SameInterfaceInstance(context->get_Target().As<IQZModelPackageContext>().get(),
                                    static_cast<IQZModelPackageContext*>(p)));
  // Settles which of the two references the general request leads to: the one for the package, not
  // the one for the context.
  EXPECT_TRUE(plain.As<IQZModelPackageReference>());

  TQZModelWorkFlow* flow = p->ModelUnits()->AddDefaultUnitItem()->Unit()->WorkFlow();
  TQZModelNode* node = flow->ModelNodes()->AddModelNode();
  TQZDerivedFileStorageHolder holder;
  InitDerivedFileStorage(holder);
  // The holder gets nothing but the node's scope and has to find the package context from there.
  // The check that follows compares instances, so it must hold the very reference object the
  // package hands out, not another one to the same target.
  UpdateDerivedFileStorage(holder, static_cast<IQZInterfacesScopeEx*>(node->Scope()));
  ASSERT_TRUE(holder.ContextRef);
  EXPECT_TRUE(SameInstance(holder.ContextRef.get(), context.get()));

  // Drops the package's one strong reference while four weak ones, the holder's among them, are
  // still held. All four targets must be empty afterwards; a strong reference kept in the holder
  // would leave them set.
  p->ReleasePackageRef();
  EXPECT_FALSE(package->get_Target());
  EXPECT_FALSE(context->get_Target());
  EXPECT_FALSE(plain->get_Target());
  EXPECT_FALSE(holder.ContextRef->get_Target());
  // Pairs with InitDerivedFileStorage above; the holder is a plain struct that the test sets up
  // and clears by hand.
  FreeDerivedFileStorage(holder);
}

TEST(PackageName, ClientRenamesAreIgnoredOnceTheNameFollowsTheFile) {
  TPackageHolder p;
  p->Info()->set_Name("Draft");
  EXPECT_EQ(p->GetPackageName(), "Draft");
  p->SetFileName("/x/Stored.tvp");
  // The rename is dropped without an error: set_Name returns normally and the name stays "Stored".
  // Before a file was set, the same call did change the name.
  p->Info()->set_Name("Other");
  EXPECT_EQ(p->GetPackageName(), "Stored");
}

TEST(PackageName, RulesGiveTheirMessages) {
  TPackageHolder p;
  // Starts from a valid name, so each refusal below is a change from a good state.
  p->Info()->SetName("X");
  EXPECT_EQ(ErrorOf([&] { p->Info()->SetName(""); }), "Package name cannot be empty");
  EXPECT_EQ(ErrorOf([&] { p->Info()->SetName("1abc"); }),
            "\"1abc\" package name starts with the invalid \"1\" character");
  EXPECT_EQ(ErrorOf([&] { p->Info()->SetName("ab-c"); }),
            "\"ab-c\" package name contains the invalid \"-\" character");
  // A letter outside ASCII may start a name: the two bytes are the UTF-8 form of "Ä". The literal
  // is split because a hex escape takes in every hex digit that follows, so the "b" of "b_9" would
  // otherwise become part of the second escape.
  EXPECT_EQ(ErrorOf([&] {
              p->Info()->SetName(
                  "\xC3\x84"
                  "b_9");
            }),
            kNoError);
  EXPECT_EQ(ErrorOf([&] { p->Info()->SetVersion("1.x"); }).empty(), false);
  // The refused "1.x" left the version as it was, which also shows that a new package starts at
  // 1.0.0.
  EXPECT_EQ(p->Info()->GetVersion(), "1.0.0");
  // A new version is logged as a hint with the package's name and the version.
  auto logger = Make<TQZMemoryLogger>(llTrace);
  {
    // The logger is in place just for this block, so the records hold what SetVersion logs and
    // nothing from the refusals above.
    ScopedLogger scoped(static_cast<IQZLogger*>(logger.get()));
    p->Info()->SetVersion("1.2.0");
  }
  std::vector<TQZLogRecord> hints;
  // Picks out the hints alone, so records of other levels do not upset the count; exactly one hint
  // is expected for one change of version.
  for (const TQZLogRecord& r : logger->Records())
    if (r.Level == llHint) hints.push_back(r);
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0].Message, p->Info()->GetName() + " package version changed to 1.2.0");
  // The name and the version also travel as separate fields in Extra, so a reader of the log need
  // not take the message apart.
  EXPECT_NE(hints[0].Extra.find("PACKAGE_NAME"), std::string::npos);
  EXPECT_NE(hints[0].Extra.find("PACKAGE_VERSION"), std::string::npos);
}

TEST(PackageUnits, NewEntriesArePublicWithDistinctNamesAndAModuleWorkflow) {
  TPackageHolder p;
  TQZModelUnitItem* a = p->ModelUnits()->AddDefaultUnitItem();
  TQZModelUnitItem* b = p->ModelUnits()->AddDefaultUnitItem();
  EXPECT_EQ(a->GetVisibility(), mvPublic);
  // Both the name and the display name must differ, as two modules added one after the other get
  // their defaults without the caller naming them.
  EXPECT_NE(a->Name(), b->Name());
  EXPECT_NE(a->GetDisplayName(), b->GetDisplayName());
  ASSERT_NE(a->Unit(), nullptr);
  // The unit and its entry point at each other; code that has one can reach the other.
  EXPECT_EQ(a->Unit()->Entry(), a);
  TQZPackageModelWorkFlow* flow = a->Unit()->PackageWorkFlow();
  ASSERT_NE(flow, nullptr);
  // The defaults of a new module: both processing modes are on and the override mode is the
  // default one. A test that needs other batch settings has to set them.
  EXPECT_EQ(flow->GetBatchProcModes(), (TQZProcessingModes{pmExecute, pmTeach}));
  EXPECT_EQ(flow->GetBatchProcOverrideMode(), omDefault);
}

TEST(PackageUnits, SettingTheSameVisibilityNotifiesNothing) {
  TPackageHolder p;
  TQZModelUnitItem* a = p->ModelUnits()->AddDefaultUnitItem();
  int changes = 0;
  // Subscribed after the module was added, so the notifications of adding it are not counted.
  Ref<IQZDelegateConnectionCookie> cookie =
      p->get_OnConnectionChange()->Advise(Make<TSink>(&changes).get());
  // A new entry is already public, so this sets the value it has: the count must stay at 0, and
  // the step to internal afterwards must bring it to exactly 1.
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
  // Shares the name "B" with another package but is a different object. This separates the two
  // refusals below: the same package linked twice, and another package under a name already taken.
  d->Info()->SetName("B");
  // Adds an empty link and then points it at the target, so a refusal leaves the empty link
  // behind. The handler deletes it and passes the error on, which keeps each refused case from
  // adding to the links that the next one is checked against.
  auto link = [](TQZModelPackage* from, TQZModelPackage* to) {
    auto* l = static_cast<TQZModelPackageLink*>(from->References()->Add());
    try {
      l->SetPackage(to, true);
    } catch (...) {
      // The qualified name calls the Delete of TQZGuidedCollection itself, past any override in
      // the link collection.
      from->References()->TQZGuidedCollection::Delete(l->GetIndex());
      throw;
    }
    return l;
  };
  EXPECT_EQ(ErrorOf([&] { link(a.Package, a.Package); }), "Package cannot have a self-reference");
  TQZModelPackageLink* ab = link(a.Package, b.Package);
  // The link takes the mask from the target's version at the time of linking: "^" in front of
  // 1.0.0.
  EXPECT_EQ(ab->LinkName()->GetVersionMask(), "^1.0.0");
  EXPECT_EQ(ab->LinkName()->GetName(), "B");
  EXPECT_EQ(ErrorOf([&] { link(a.Package, b.Package); }),
            "Reference to \"B\" package already exists");
  EXPECT_EQ(ErrorOf([&] { link(a.Package, d.Package); }),
            "Link to the package with \"B\" name already exists");
  link(b.Package, c.Package);
  // With A to B and B to C in place, a link from C to A would close the ring. The search therefore
  // has to follow links of links, since A has no direct link to C.
  EXPECT_EQ(ErrorOf([&] { link(c.Package, a.Package); }),
            "Circular references between packages \"C\" and \"A\" are not possible");
  // References with a package asks whether it can be reached at all, not whether there is a direct
  // link: A reaches C through B, and C does not reach A.
  EXPECT_TRUE(a->References(c.Package));
  EXPECT_FALSE(c->References(a.Package));
}

// The sender of the EQZException that fn raises; nil when it raises none or another kind.
const TQZObject* SenderOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const EQZException& e) {
    // The raw pointer outlives the exception. That is enough here because the callers just compare
    // it with objects they hold themselves.
    return e.Sender().get();
  } catch (...) {
  }
  return nullptr;
}

// The name rules are the info's errors, the link rules (and a hint path that finds nothing)
// the owner package's.
TEST(PackageErrors, TheRulesNameTheInfoOrThePackageAsSender) {
  TPackageHolder a, b, c;
  a->Info()->SetName("A");
  b->Info()->SetName("B");
  c->Info()->SetName("B");
  auto* ab = static_cast<TQZModelPackageLink*>(a->References()->Add());
  ab->SetPackage(b.Package, true);
  // An empty link used by several cases below. Each of those calls is refused, so it can be tried
  // again with the next target.
  auto* spare = static_cast<TQZModelPackageLink*>(a->References()->Add());
  auto* ba = static_cast<TQZModelPackageLink*>(b->References()->Add());
  const TQZObject* info = a->Info();
  const TQZObject* package = a.Package;
  // Raise makes the call that must fail and Sender is the object the error has to name. No Sender
  // here is null, so a call that raises nothing fails its case too, because SenderOf then returns
  // nullptr.
  struct TCase {
    const char* Name;
    std::function<void()> Raise;
    const TQZObject* Sender;
  };
  const TCase cases[] = {
      {"empty name", [&] { a->Info()->SetName(""); }, info},
      {"invalid first character", [&] { a->Info()->SetName("1a"); }, info},
      {"invalid character", [&] { a->Info()->SetName("a-b"); }, info},
      {"self-reference", [&] { spare->SetPackage(a.Package, true); }, package},
      {"existing reference", [&] { spare->SetPackage(b.Package, true); }, package},
      {"existing link name", [&] { spare->SetPackage(c.Package, true); }, package},
      {"circular reference", [&] { ba->SetPackage(a.Package, true); }, b.Package},
      {"hint path that finds nothing", [&] { spare->set_HintPath("Missing.tvp"); }, package},
  };
  for (const TCase& cs : cases) {
    SCOPED_TRACE(cs.Name);
    EXPECT_EQ(SenderOf(cs.Raise), cs.Sender);
  }
}

TEST(PackageRuns, ActivatingEveryModuleEndsItsWorkItem) {
  for (int32_t runOption : {1, 2}) {
    SCOPED_TRACE(runOption);
    // The session gives its packages the tracker of their runs.
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    // Declared ahead of the package: it goes after the package on every path.
    Owned<TQZProgressTracker> tracker = NewOwned<TQZProgressTracker>(options);
    TPackageHolder p;
    // The tracker must be in the package's scope before the first activation, since the runs look
    // for it there.
    p->GetScope()->Add(static_cast<IQZProgressTracker*>(tracker.get()));
    p->ModelUnits()->AddDefaultUnitItem();
    p->ModelUnits()->AddDefaultUnitItem();
    Ref<IQZWorkItem> item;
    p->Activate(item, namDefault, runOption);
    // Activate hands back the work item through its first parameter; the wait below returns once
    // the run has ended.
    ASSERT_TRUE(item);
    EXPECT_EQ(item->WaitFor(kWaitInfinite), wrSignaled);
    Ref<IQZCancellationCookie> cookie;
    Ref<IQZWorkItem> cancellable;
    p->ActivateAllCancellable(cancellable, cookie, namDefault, runOption);
    ASSERT_TRUE(cancellable);
    EXPECT_TRUE(cookie);
    EXPECT_EQ(cancellable->WaitFor(kWaitInfinite), wrSignaled);
    // The cookie is dropped before the references are counted, so the count is not affected by
    // what it may hold.
    cookie = nullptr;
    // The runs must leave no reference to the package behind: just the test's own remains, even
    // with both finished work items still held.
    EXPECT_EQ(p->UseCount(), 1);
    p->ReleasePackageRef();
    // The package was released by hand a line above, so the holder must not do it again. This way
    // the package goes while the work items and the tracker still exist.
    p.Package = nullptr;
  }
}

// A run with variables: the given values are set for the run and the previous ones come back
// once it has ended; a name that no variable has refuses the run and changes nothing.
TEST(PackageRuns, ARunWithVariablesRestoresTheirValues) {
  for (int32_t runOption : {1, 2}) {
    SCOPED_TRACE(runOption);
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    auto tracker = NewOwned<TQZProgressTracker>(options);
    {
      TPackageHolder p;
      p->GetScope()->Add(static_cast<IQZProgressTracker*>(tracker.get()));
      p->ModelUnits()->AddDefaultUnitItem();
      TQZPackageEditableVariables* vars = p->Variables();
      // Variables are added between Edit and Post; the calls after Post work with the posted set.
      vars->Edit();
      vars->PackageItems()->AddPackageVariableInternal()->SetName("x");
      vars->PackageItems()->AddPackageVariableInternal()->SetName("y");
      vars->Post();
      // Gives x a value and leaves y null, so the test covers both kinds of previous state: a
      // value to bring back and a null to bring back.
      p->SetVariables({"x"}, {"1"}, {}, false);
      // Reports null as a word of its own, so a variable restored to an empty string would not
      // pass for one restored to null.
      auto values = [&] {
        std::vector<std::string> result;
        for (const char* name : {"x", "y"}) {
          TQZVariable* v = vars->Items()->FindVariable(name);
          result.push_back(v->get_IsNull() ? "null" : v->get_AsString());
        }
        return result;
      };
      Ref<IQZWorkItem> item;
      // The leading dot in ".x" is accepted and means the same variable as "x". During the run x
      // is "5" and y is "six".
      p->ActivateWithVariables(item, {".x", "y"},
                               {Variant(std::string("5")), Variant(std::string("six"))}, namDefault,
                               runOption);
      ASSERT_TRUE(item);
      EXPECT_EQ(item->WaitFor(kWaitInfinite), wrSignaled);
      // Read straight after the wait, so the returned item must not be signaled before the old
      // values are back; the end of the run alone would be too early.
      EXPECT_EQ(values(), (std::vector<std::string>{"1", "null"}));
      // The restoring ran as a process of its own, after the run's.
      std::vector<std::string> captions;
      for (const auto& process : tracker->ListProcesses(kAllStatuses, 20))
        captions.push_back(process->get_Caption());
      ASSERT_FALSE(captions.empty());
      EXPECT_EQ(captions.back(), "Restore Values of the Package Variables");
      Ref<IQZWorkItem> refused;
      EXPECT_EQ(ErrorOf([&] {
                  // The known name comes first on purpose. If names were checked one at a time
                  // while setting, x would already be "5" when "z" is refused; the values below
                  // show that the names are checked before anything is set.
                  p->ActivateWithVariables(refused, {"x", "z"},
                                           {Variant(std::string("5")), Variant(std::string("7"))},
                                           namDefault, runOption);
                }),
                "Variable with \"z\" name not found");
      // A refused call hands out no work item, so there is nothing for the caller to wait on.
      EXPECT_FALSE(refused);
      EXPECT_EQ(values(), (std::vector<std::string>{"1", "null"}));
      // Lets go of the finished work item first; after that the test's reference must be the last
      // one to the package.
      item = nullptr;
      EXPECT_EQ(p->UseCount(), 1);
    }
  }
}

// The entries of a tree, one a line: depth, caption and type.
void TreeLines(IQZModelItemTreeNode* node, int depth, std::vector<std::string>& lines) {
  for (int32_t i = 0; i < node->get_Count(); ++i) {
    Ref<IQZModelItemTreeNode> child = node->SubNodes(i);
    lines.push_back(std::string(2 * depth, ' ') + child->get_DisplayName() + " " +
                    std::to_string(static_cast<int>(child->get_NodeType())));
    TreeLines(child.get(), depth + 1, lines);
  }
}

// The root gets no line of its own; its children start at depth 0. A null root gives an empty
// list, the same as a root without children.
std::vector<std::string> TreeLines(const Ref<IQZModelItemTreeNode>& root) {
  std::vector<std::string> lines;
  if (root) TreeLines(root.get(), 0, lines);
  return lines;
}

// A package "Sales" of three modules and a linked package "Base" of two, with nodes of every
// kind of visibility, as a module of the first sees them beyond itself.
class PackageTrees : public ::testing::Test {
 protected:
  void SetUp() override {
    // The vendor services go into the root scope first; the component vendor looked up below, from
    // which the nodes are made, comes from them.
    fRoot.Serve(ModelComponentVendors());
    fRoot.Serve(ModelComponentEngineVendors());
    fRoot.Serve(ModelInputSocketDefVendors());
    fRoot.Serve(ModelOutputSocketDefVendors());
    ModelComponentVendorsLocator()->GetObject(IQZModelGenericComponentVendor::IID, fKind);
    ASSERT_TRUE(fKind);
    fSales = NewPackage("Sales");
    fBase = NewPackage("Base");
    fMain = AddModule(fSales, "Main", mvPublic, {{"main", mvPrivate}});
    fShared =
        AddModule(fSales, "Shared", mvInternal, {{"shared", mvInternal}, {"hidden", mvPrivate}});
    AddModule(fSales, "Own", mvPrivate, {{"own", mvPublic}});
    AddModule(fBase, "Open", mvPublic, {{"open", mvPublic}, {"inside", mvInternal}});
    AddModule(fBase, "Closed", mvInternal, {{"closed", mvPublished}});
    // The link goes one way, from Sales to Base, so Sales sees Base's modules as those of a linked
    // package.
    static_cast<TQZModelPackageLink*>(fSales->References()->Add())->SetPackage(fBase, true);
  }
  void TearDown() override {
    fSales->ReleasePackageRef();
    fBase->ReleasePackageRef();
  }
  TQZModelPackage* NewPackage(const char* name) {
    TQZModelPackage* package = TQZModelPackage::Create();
    // Puts the package's scope under the root scope, so that its modules and nodes can find the
    // services offered there.
    fRoot.Place(package->GetScope()->AsScope());
    package->Info()->SetName(name);
    return package;
  }
  // Adds a module with the given nodes and notes each node's global ID under its name. All modules
  // of both packages share this one map, so a node name used twice would overwrite the first ID.
  TQZPackageModelUnit* AddModule(TQZModelPackage* package, const char* name,
                                 TQZMemberVisibility visibility,
                                 std::vector<std::pair<const char*, TQZMemberVisibility>> nodes) {
    TQZModelUnitItem* entry = package->ModelUnits()->AddDefaultUnitItem();
    entry->SetName(name);
    entry->SetVisibility(visibility);
    for (const auto& [nodeName, nodeVisibility] : nodes) {
      // The nodes are made from the generic component vendor and not as plain model nodes; the
      // vendor tree test relies on their being supernodes.
      Ref<IQZModelNode> node =
          entry->Unit()->WorkFlow()->ModelNodes()->AddModelNodeOf(fKind.get(), false);
      auto* model = dynamic_cast<TQZModelNode*>(node.get());
      model->SetName(nodeName);
      model->SetDisplayName(nodeName);
      model->SetVisibility(nodeVisibility);
      fIds[nodeName] = model->GetGlobalNodeID();
    }
    return entry->Unit();
  }
  // Looks a node up from the Main module by its ID and gives its name, or "none". A name that
  // AddModule did not record makes at() throw, so a misspelt case cannot pass as "none".
  std::string Found(const char* name, bool anyVisibility) {
    TQZModelNode* node = FindModuleNode(fMain, fIds.at(name), anyVisibility);
    return node ? node->Name() : "none";
  }

  testing::TModelRootScope fRoot;
  Ref<IQZModelComponentVendor> fKind;
  TQZModelPackage* fSales = nullptr;
  TQZModelPackage* fBase = nullptr;
  TQZPackageModelUnit* fMain = nullptr;
  TQZPackageModelUnit* fShared = nullptr;
  std::map<std::string, TGUID> fIds;
};

TEST_F(PackageTrees, AModuleSeesItsPackagesOtherModulesThenTheLinkedPackages) {
  // The numbers are node types: 1 for a package, 2 for a module, 4 for a node. Main's own node
  // stands at the top without a branch, even though it is private. Left out are "hidden"
  // (private), the private module "Own", "inside" (internal to the linked package) and the
  // internal module "Closed".
  const std::vector<std::string> full = {"main 4", "Sales 1",  "  Shared 2", "    shared 4",
                                         "Base 1", "  Open 2", "    open 4"};
  EXPECT_EQ(TreeLines(GetModulePublicNodeTree(fMain, {mwfkPrimary}, {}, nullptr, {})), full);
  // Pruned, a package whose modules offer nothing goes: the private module is not listed at
  // all, an internal module of a linked package neither.
  fShared->WorkFlow()->ModelNodes()->ModelNodeAt(0)->SetVisibility(mvPrivate);
  EXPECT_EQ(TreeLines(GetModulePublicNodeTree(fMain, {mwfkPrimary}, {}, nullptr,
                                              {mitoRemoveEmptyBranches})),
            (std::vector<std::string>{"main 4", "Base 1", "  Open 2", "    open 4"}));
  // Without pruning the empty module keeps its line, and with it its package.
  EXPECT_EQ(TreeLines(GetModulePublicNodeTree(fMain, {mwfkPrimary}, {}, nullptr, {})),
            (std::vector<std::string>{"main 4", "Sales 1", "  Shared 2", "Base 1", "  Open 2",
                                      "    open 4"}));
  // Put back, since the lookups and trees below expect "shared" to be visible again.
  fShared->WorkFlow()->ModelNodes()->ModelNodeAt(0)->SetVisibility(mvInternal);

  struct TCase {
    const char* Node;
    std::string Available;  // FindAvailableNode
    std::string Any;        // with private nodes asked for
  };
  // Both the node and its module must be visible. "own" is public but sits in a private module,
  // and "closed" is published but sits in an internal module of the linked package, so neither is
  // available. Asking for any visibility finds all six.
  for (const TCase& c : {TCase{"shared", "shared", "shared"}, TCase{"hidden", "none", "hidden"},
                         TCase{"own", "none", "own"}, TCase{"open", "open", "open"},
                         TCase{"inside", "none", "inside"}, TCase{"closed", "none", "closed"}}) {
    SCOPED_TRACE(c.Node);
    EXPECT_EQ(Found(c.Node, false), c.Available);
    EXPECT_EQ(Found(c.Node, true), c.Any);
  }

  // The vendor tree has the same branches; the modules define no vendors here, their nodes
  // (supernodes) stand as excluded entries whose inner vendors come when read.
  EXPECT_EQ(TreeLines(GetModulePublicVendorTree(fMain, {}, {})),
            (std::vector<std::string>{"Sales 1", "  Shared 2", "    shared 5", "Base 1", "  Open 2",
                                      "    open 5"}));
  // The supernodes' entries are not pruned: whether their inner vendors are empty is known
  // only once read.
  EXPECT_EQ(TreeLines(GetModulePublicVendorTree(fMain, {}, {mitoRemoveEmptyBranches})),
            TreeLines(GetModulePublicVendorTree(fMain, {}, {})));

  // Asked for a module of another package.
  TQZPackageModelUnit* foreign = fBase->ModelUnits()->UnitItem(0)->Unit();
  Ref<TQZModelItemTree> tree = TQZModelItemTree::Create();
  EXPECT_EQ(
      ErrorOf([&] { fSales->AddOwnerPublicNodes(foreign, tree.get(), {mwfkPrimary}, {}, {}); }),
      "Node does not belong to the current package");
  EXPECT_EQ(ErrorOf([&] { fSales->FindOwnerNode(foreign, fIds.at("open"), false); }),
            "Node does not belong to the current package");
}

TEST_F(PackageTrees, ThePackageOffersItsModulesByVisibility) {
  struct TCase {
    const char* Name;
    TQZMemberVisibilities Visibility;
    int32_t Flags;
    std::vector<std::string> Lines;
  };
  // The set of visibilities is applied to the modules and then to their nodes. With {public}, Main
  // is listed but its private node is not, leaving a bare "Main 2". Published alone still lists
  // the public Main. Flag 2 drops that bare module, and flag 4 leaves out the module lines and
  // puts the nodes straight under the root.
  const std::vector<TCase> cases = {
      {"public", {mvPublic}, 0, {"Main 2"}},
      {"published takes public modules", {mvPublished}, 0, {"Main 2"}},
      {"all",
       {mvPrivate, mvProtected, mvInternal, mvPublic, mvPublished},
       0,
       {"Main 2", "  main 4", "Shared 2", "  shared 4", "  hidden 4", "Own 2", "  own 4"}},
      {"internal and public", {mvInternal, mvPublic}, 0, {"Main 2", "Shared 2", "  shared 4"}},
      {"empty modules dropped", {mvInternal, mvPublic}, 2, {"Shared 2", "  shared 4"}},
      {"nodes under the root",
       {mvInternal, mvPublic, mvPrivate},
       4,
       {"main 4", "shared 4", "hidden 4", "own 4"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TreeLines(fSales->GetAvailablePublicNodeTree(1, nullptr, c.Visibility, c.Flags)),
              c.Lines);
  }
  // A node given as the filter is left out (with flag 2 its module goes when nothing else is
  // left); a filter that is no node filters nothing.
  Ref<IQZModelNode> shared(
      static_cast<IQZModelNode*>(fShared->WorkFlow()->ModelNodes()->ModelNodeAt(0)));
  const TQZMemberVisibilities internalAndPublic{mvInternal, mvPublic};
  // Shared loses its one visible node but keeps its line, since "hidden" is private and not asked
  // for.
  EXPECT_EQ(TreeLines(fSales->GetAvailablePublicNodeTree(1, shared.get(), internalAndPublic, 0)),
            (std::vector<std::string>{"Main 2", "Shared 2"}));
  // Main was already empty for these visibilities and Shared becomes empty through the filter, so
  // flag 2 leaves nothing at all.
  EXPECT_EQ(TreeLines(fSales->GetAvailablePublicNodeTree(1, shared.get(), internalAndPublic, 2)),
            std::vector<std::string>{});
  EXPECT_EQ(TreeLines(fSales->GetAvailablePublicNodeTree(1, static_cast<IQZModelPackage*>(fBase),
                                                         internalAndPublic, 0)),
            (std::vector<std::string>{"Main 2", "Shared 2", "  shared 4"}));
}

TEST(PackageNodes, InputVariablesOfANodeByNameAndByGuid) {
  TPackageHolder p;
  TQZModelUnitItem* entry = p->ModelUnits()->AddDefaultUnitItem();
  TQZModelNode* node = entry->Unit()->WorkFlow()->ModelNodes()->AddModelNode();
  node->SetName("Prices");
  // A node that exists but has no inputs gives an empty list; just a node that cannot be found is
  // an error.
  EXPECT_TRUE(p->GetInputVariablesByNodeName("Prices").empty());
  EXPECT_EQ(ErrorOf([&] { p->GetInputVariablesByNodeName("Missing"); }), "Node Missing not found");
  const TGUID unknown = NewRandomGuid();
  EXPECT_EQ(ErrorOf([&] { p->GetInputVariablesByNodeGuid(unknown); }),
            "Node " + GuidToString(unknown) + " not found");
  // The node was added without setting its visibility. It is found when private is asked for and
  // not when public is asked for alone, so new nodes start as private, unlike new modules.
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
  // Uses the variable without a null check, so it is meant for names that were added above.
  auto text = [&](const char* name) { return vars->Items()->FindVariable(name)->get_AsString(); };
  p->SetVariables({".x", "y"}, {"1", "two"}, {}, false);
  EXPECT_EQ(text("x"), "1");
  EXPECT_EQ(text("y"), "two");
  // Values come either as texts or as variants. Giving both is refused even when each has the
  // right length, as here with one name and one value of each kind.
  EXPECT_EQ(ErrorOf([&] { p->SetVariables({"x"}, {"1"}, {Variant(int64_t{1})}, false); }),
            "Variable values must be contained in one array only");
  EXPECT_EQ(ErrorOf([&] {
              p->SetVariables({"x", "y"}, {"1"}, {}, false);
            }),
            "Number of names and variables values must be the same");
  EXPECT_EQ(ErrorOf([&] { p->SetVariables({"z"}, {"1"}, {}, false); }),
            "Variable with \"z\" name not found");
  // With the last argument true, an unknown name is passed over together with its value. Names and
  // values stay paired by position, so x gets "4", the second value, and not the "3" that belongs
  // to "z".
  p->SetVariables({"z", "x"}, {}, {Variant(std::string("3")), Variant(std::string("4"))}, true);
  EXPECT_EQ(text("x"), "4");
}

// The undo point SetVariables returns brings back the values from before the call, with and
// without the session's undo service; the service's history gets no entry of its own.
TEST(PackageVariables, SettingReturnsTheUndoPointOfTheValuesBefore) {
  for (bool withService : {false, true}) {
    SCOPED_TRACE(withService);
    TPackageHolder p;
    Ref<TQZConfigBackupService> service = Make<TQZConfigBackupService>();
    // The service is created in both rounds but given to the package in one, so the check of its
    // undo count further down can run in either.
    if (withService) p->SetBackupService(Ref<IQZConfigBackupService>(service.get()));
    TQZPackageEditableVariables* vars = p->Variables();
    vars->Edit();
    vars->PackageItems()->AddPackageVariableInternal()->SetName("x");
    vars->PackageItems()->AddPackageVariableInternal()->SetName("y");
    vars->Post();
    auto text = [&](const char* name) {
      TQZVariable* v = vars->Items()->FindVariable(name);
      return v->get_IsNull() ? std::string("null") : v->get_AsString();
    };
    p->SetVariables({"x"}, {"1"}, {}, false);
    // This call changes one variable that had a value and one that was null; the undo point has to
    // cover both.
    Ref<IUnknown> point = p->SetVariables({"x", "y"}, {"2", "two"}, {}, false);
    ASSERT_EQ(text("x"), "2");
    Ref<IQZConfigBackupManager> manager = point.As<IQZConfigBackupManager>();
    ASSERT_TRUE(manager);
    EXPECT_EQ(service->get_UndoPointsCount(), 0);
    manager->RollBack();
    EXPECT_EQ(text("x"), "1");
    // The rollback brings back null itself, not an empty text.
    EXPECT_EQ(text("y"), "null");
    // A refused call changes nothing and takes no point.
    EXPECT_EQ(ErrorOf([&] {
                // The valid "x" stands ahead of the unknown "z", so a check made while setting
                // would have left "3" in x.
                p->SetVariables({"x", "z"}, {"3", "4"}, {}, false);
              }),
              "Variable with \"z\" name not found");
    EXPECT_EQ(text("x"), "1");
  }
}

// While the set is restricted (a session of someone who may not design the package), a client
// does not see hidden variables and changes no value when one name is read-only.
TEST(PackageVariables, ARestrictedSetHidesItsHiddenVariablesFromTheClient) {
  TPackageHolder p;
  TQZPackageEditableVariables* vars = p->Variables();
  vars->Edit();
  for (const char* name : {"open", "secret", "fixed"})
    vars->PackageItems()->AddPackageVariableInternal()->SetName(name);
  vars->Post();
  // Gives the package's own variable type, which has the hidden and read-only marks that the
  // general variable lacks here.
  auto item = [&](const char* name) {
    return dynamic_cast<TQZPackageEditableVariable*>(vars->Items()->FindVariable(name));
  };
  item("secret")->SetHidden(true);
  item("fixed")->SetReadonly(true);
  auto text = [&](const char* name) { return item(name)->get_AsString(); };
  // Unrestricted, every variable is the client's.
  p->SetVariables({"open", "secret", "fixed"}, {"1", "2", "3"}, {}, false);
  vars->SetRestricted(true);
  const struct {
    const char* Name;
    std::vector<std::string> Names;
    bool SkipMissing;
    std::string Error;
  } cases[] = {
      {"hidden", {"open", "secret"}, false, "Variable with \"secret\" name not found"},
      {"hidden skipped", {"open", "secret"}, true, ""},
      {"read-only", {"open", "fixed"}, true, "Changing variable fixed is forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string before = text("open");
    EXPECT_EQ(ErrorOf([&] {
                // As many values as names, all "9", so the check that both counts match cannot be
                // what fails.
                p->SetVariables(c.Names, std::vector<std::string>(c.Names.size(), "9"), {},
                                c.SkipMissing);
              }),
              c.Error.empty() ? testing::kNoError : c.Error);
    EXPECT_EQ(text("open"), c.Error.empty() ? "9" : before);
    EXPECT_EQ(text("secret"), "2");
    EXPECT_EQ(text("fixed"), "3");
    // Puts "open" back to "1", so that the next case starts from a value other than "9".
    p->SetVariables({"open"}, {"1"}, {}, false);
  }
  vars->SetRestricted(false);
}

TEST(PackageDraft, PristineDraftsAreRecognised) {
  // The name must be "Package" in any case of letters followed by a whole number: "Package7a"
  // fails on the trailing letter and "Package" on the missing number, while the hexadecimal "0x1F"
  // counts as a number.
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
  // The name and the module count now fit a pristine draft, so the changed version alone must be
  // what rules it out.
  p->Info()->SetVersion("1.0.1");
  EXPECT_FALSE(IsPristineDraft(p.Package));
}

// ---------------------------------------------------------------------------------------
// The package's locale

// Reads the package info from its stored form with the given attributes.
void LoadInfo(TQZModelPackageInfo* info, std::string_view attributes) {
  Ref<IQZConfig> config =
      CreateConfig("PackageInfo", TQZModelPackageInfo::PublishedSchemeType().get());
  qz::testing::ReadConfigXmlBytes(config.get(),
                                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PackageInfo " +
                                      std::string(attributes) + "/>\n");
  config->ReadObject("PackageInfo", info);
}

// A package inside surroundings whose locale is de_DE.
struct TLocalePackage {
  Ref<TQZLocaleSettingsContainer> Outer = Make<TQZLocaleSettingsContainer>();
  Owned<TQZInterfacesScope> Surroundings{TQZInterfacesScope::Create(nullptr)};
  TPackageHolder P;
  TLocalePackage() {
    Outer->SetLocaleName("de_DE");
    Surroundings->Add(static_cast<IQZLocaleSettings*>(Outer.get()));
    InitializeChildScope(Surroundings.get(), P->GetScope()->AsScope());
  }
  // The package is released while the scope around it still exists, and the pointer is cleared so
  // that the holder P does not release it again.
  ~TLocalePackage() {
    P->ReleasePackageRef();
    P.Package = nullptr;
    Surroundings.reset();
  }
  // The locale in effect for the package's nodes. It can differ from Info()->GetLocale(), which is
  // the stored choice.
  std::string Locale() const { return P->LocaleSettings()->get_LocaleName(); }
};

// After the info is read, the package's nodes convert text with the info's locale: an empty
// one is the surroundings' locale, any other is taken by name; one the system does not know is
// queued (raised outside a queued block) and the package keeps the locale it had.
TEST(PackageLocale, TheInfosLocaleIsAppliedAfterLoading) {
  // "fr-FR" is stored and applied as "fr_FR", so the separator is normalised on loading. The
  // unknown "zz_QQ" stays in the info as the stored choice although it could not be applied.
  const struct {
    const char* Attributes;
    const char* Stored;  // the info's locale afterwards
    const char* Applied;
    const char* Error;
  } cases[] = {
      {"Locale=\"\"", "", "de_DE", kNoError},
      {"Locale=\"fr-FR\"", "fr_FR", "fr_FR", kNoError},
      {"Locale=\"root\"", "root", "root", kNoError},
      {"Locale=\"zz_QQ\"", "zz_QQ", "en_GB", "\"zz_QQ\" locale is not supported by the system"},
  };
  for (const auto& c : cases) {
    for (bool queued : {false, true}) {
      SCOPED_TRACE(std::string(c.Attributes) + (queued ? " queued" : " raised"));
      TLocalePackage fixture;
      TQZModelPackage* p = fixture.P.Package;
      // Differs from the locale of the surroundings and from those in the cases, so "en_GB"
      // afterwards can mean just one thing: the package kept what it had.
      p->LocaleSettings()->SetLocaleName("en_GB");  // what the package had before
      std::string error = kNoError;
      if (queued) {
        error = ErrorOf([&] {
          TQZQueuedExceptionsBlock block;
          LoadInfo(p->Info(), c.Attributes);
          // Ends the block by raising what was queued in it, so the queued round gives the same
          // message as the direct one. The difference lies in when: here the reading has run to
          // its end first.
          block.End(qeaRaise);
        });
      } else {
        error = ErrorOf([&] { LoadInfo(p->Info(), c.Attributes); });
      }
      EXPECT_EQ(error, c.Error);
      EXPECT_EQ(p->Info()->GetLocale(), c.Stored);
      EXPECT_EQ(p->get_Locale()->get_LocaleName(), c.Stored);
      // The locale in effect is compared when the load ran to its end, which is so in a queued
      // block or without an error. After an error raised out of the load, just the stored locale
      // is checked.
      if (queued || std::string_view(c.Error).empty()) {
        EXPECT_EQ(fixture.Locale(), c.Applied);
      }
    }
  }
}

// The locale reaches the package's nodes through its scope; once a node holds the settings the
// locale is not changed under it, and a change of the binary compare waits too.
TEST(PackageLocale, ChangesApplyOnlyWhileNoOneHoldsTheSettings) {
  TLocalePackage fixture;
  TQZModelPackage* p = fixture.P.Package;
  LoadInfo(p->Info(), "Locale=\"fr_FR\"");
  // Nobody has taken the settings yet, so the flag set next goes straight into the settings in
  // use.
  EXPECT_TRUE(p->CanChangeLocaleImmidiately());
  p->set_BinaryCmpUniqValues(true);
  EXPECT_TRUE(p->get_BinaryCmpUniqValues());
  EXPECT_TRUE(p->LocaleSettings()->get_BinaryCmpUniqValues());
  EXPECT_EQ(fixture.Locale(), "fr_FR");  // the binary compare kept the locale

  TQZModelWorkFlow* flow = p->ModelUnits()->AddDefaultUnitItem()->Unit()->WorkFlow();
  // Takes the settings by way of the workflow's scope, as a node would, and keeps them. From here
  // to the end of the test this reference is what blocks changes.
  TQZSharedLocaleSettingsRef used = GetFormatSettings(flow->GetScope()->GetUnknownEntry());
  ASSERT_TRUE(used);
  EXPECT_EQ(used->Settings.LocaleId, p->LocaleSettings()->GetLocaleSettings()->Settings.LocaleId);
  EXPECT_TRUE(used->Settings.BinaryCmpUniqValues);
  EXPECT_NE(used->Settings.LocaleId,
            fixture.Outer->GetLocaleSettings()->Settings.LocaleId);  // not the surroundings'
  EXPECT_FALSE(p->CanChangeLocaleImmidiately());

  p->set_BinaryCmpUniqValues(false);
  // The package reports the new choice at once, while the settings in use still have the old one;
  // the two differ as long as the settings are held.
  EXPECT_FALSE(p->get_BinaryCmpUniqValues());
  EXPECT_TRUE(p->LocaleSettings()->get_BinaryCmpUniqValues());
  // An empty locale would normally switch to the surroundings' "de_DE". As the settings are held,
  // "fr_FR" stays in effect and the values in the held reference do not change either.
  LoadInfo(p->Info(), "Locale=\"\"");
  EXPECT_EQ(fixture.Locale(), "fr_FR");
  EXPECT_TRUE(used->Settings.BinaryCmpUniqValues);

  // A client's choice is checked and stored for the next load.
  EXPECT_EQ(ErrorOf([&] { p->get_Locale()->set_LocaleName("zz_QQ"); }),
            "\"zz_QQ\" locale not supported");
  p->get_Locale()->set_LocaleName("de_DE");
  EXPECT_EQ(p->Info()->GetLocale(), "de_DE");
}

}  // namespace
}  // namespace qz
