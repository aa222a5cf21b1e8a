#include "server/trusted_exec.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "core/log/log.h"
#include "core/registry/scopes.h"
#include "model/control/derived_component.h"
#include "model/control/exec_node.h"
#include "model/control/supernode.h"
#include "model/workflow/inner_workflow_intf.h"
#include "nodes/io/exec_cmd_intf.h"
#include "server/package.h"
#include "server/package_units.h"

namespace qz {

namespace {

// Supernodes inside supernodes: a chain this deep is taken for a cycle and not followed.
constexpr int kMaxInnerDepth = 64;

void CollectTemplates(TQZModelWorkFlow* flow, std::vector<std::string>& templates, int depth);

// The component that runs for a node's component: a derived node runs its inner component, an
// execute node or a loop the internal copy of its source (nil while it has none), each of which
// may present another level in turn.
Ref<IQZModelComponent> RunComponentOf(Ref<IQZModelComponent> component) {
  for (int level = 0; component && level <= kMaxInnerDepth; ++level) {
    if (auto* derived = dynamic_cast<TQZDerivedModelComponent*>(component.get())) {
      component = derived->InnerComponent();
    } else if (auto* exec = dynamic_cast<TQZExecNodeComponent*>(component.get())) {
      if (exec->HasDummyInternal()) return nullptr;
      component = exec->Internal();
    } else {
      return component;
    }
  }
  return nullptr;
}

// The templates of a component: its program execution engine's, and those of the workflow it
// holds of its own (a supernode's), wherever a derived, execute or loop node put it.
void CollectComponentTemplates(const Ref<IQZModelComponent>& node, TQZModelWorkFlow* owner,
                               std::vector<std::string>& templates, int depth) {
  Ref<IQZModelComponent> component = RunComponentOf(node);
  if (!component) return;
  if (Ref<IQZModelComponentEngine> engine = component->get_Engine())
    if (Ref<IQZExecCmdEngine> exec = engine.As<IQZExecCmdEngine>())
      templates.push_back(exec->get_CmdLine());
  Ref<IQZModelInnerWorkFlowContainer> container;
  if (!Supports(component.get(), container) || !container) return;
  Ref<IQZModelWorkFlow> inner = container->GetInnerWorkFlow();
  auto* flow = inner ? dynamic_cast<TQZModelWorkFlow*>(inner.get()) : nullptr;
  if (flow && flow != owner) CollectTemplates(flow, templates, depth + 1);
}

void CollectTemplates(TQZModelWorkFlow* flow, std::vector<std::string>& templates, int depth) {
  if (!flow || depth > kMaxInnerDepth) return;
  TQZModelNodes* nodes = flow->ModelNodes();
  for (int32_t i = 0; i < nodes->GetCount(); ++i) {
    TQZModelNode* node = nodes->ModelNodeAt(i);
    if (!node || !node->Vendor()) continue;
    CollectComponentTemplates(node->GetComponent(), flow, templates, depth);
  }
}

}  // namespace

std::vector<std::string> PackageExecTemplates(TQZModelPackage* package) {
  std::vector<std::string> templates;
  if (!package) return templates;
  TQZModelUnitItems* units = package->ModelUnits();
  for (int32_t i = 0; i < units->GetCount(); ++i)
    if (TQZPackageModelUnit* unit = units->UnitItem(i)->Unit())
      CollectTemplates(unit->WorkFlow(), templates, 0);
  return templates;
}

Ref<IQZModelPackage> PackageOfScope(IUnknown* scope) {
  if (!scope) return nullptr;
  Ref<IQZClassObjectsLocator> locator;
  if (scope->QueryInterface(IQZClassObjectsLocator::IID, locator.put_void()) != S_OK || !locator)
    return nullptr;
  Ref<IUnknown> found;
  if (!locator->FindObject(IQZModelPackage::IID, found) || !found) return nullptr;
  return found.As<IQZModelPackage>();
}

// The templates each open package is asked about, by package; an entry whose package is gone
// (its weak reference empty) is stale.
struct TQZServerTrustedExec::TState {
  struct TBasis {
    Ref<IQZModelPackageReference> Reference;
    std::vector<std::string> Templates;
  };
  std::mutex Lock;
  std::map<TQZModelPackage*, TBasis> Bases;

  bool Find(TQZModelPackage* package, std::vector<std::string>& templates) {
    std::lock_guard guard(Lock);
    const auto it = Bases.find(package);
    if (it == Bases.end()) return false;
    Ref<IQZModelPackage> live = it->second.Reference->GetPackageTarget();
    if (!live || PackageOfInterface(live.get()) != package) {
      Bases.erase(it);
      return false;
    }
    templates = it->second.Templates;
    return true;
  }
  void Set(TQZModelPackage* package, std::vector<std::string> templates, bool keep) {
    Ref<IQZModelPackageReference> reference = package->GetPackageReference();
    std::lock_guard guard(Lock);
    for (auto it = Bases.begin(); it != Bases.end();)
      it = it->second.Reference->GetPackageTarget() ? std::next(it) : Bases.erase(it);
    auto [it, added] = Bases.try_emplace(package);
    if (!added && keep) return;
    it->second.Reference = std::move(reference);
    it->second.Templates = std::move(templates);
  }
  // The drafts recorded at their creation and not saved since, with the GUID they were
  // recorded under.
  struct TDraft {
    Ref<IQZModelPackageReference> Reference;
    TGUID Guid{};
  };
  std::vector<TDraft> Drafts;

  void AddDraft(TQZModelPackage* package, const TGUID& guid) {
    Ref<IQZModelPackageReference> reference = package->GetPackageReference();
    std::lock_guard guard(Lock);
    Drafts.push_back({std::move(reference), guid});
  }
  // A draft saved to a file is an ordinary trusted package from now on.
  void DraftSaved(TQZModelPackage* package) {
    std::lock_guard guard(Lock);
    std::erase_if(Drafts, [&](const TDraft& d) {
      Ref<IQZModelPackage> live = d.Reference->GetPackageTarget();
      return live && PackageOfInterface(live.get()) == package;
    });
  }
  // The GUIDs of the drafts that went without being saved (all drafts not saved, with
  // everything): nothing can come back with them, so their entries go. They leave the list.
  std::vector<TGUID> TakeDroppedDrafts(bool everything) {
    std::vector<TGUID> dropped;
    std::lock_guard guard(Lock);
    std::erase_if(Drafts, [&](const TDraft& d) {
      Ref<IQZModelPackage> live = d.Reference->GetPackageTarget();
      TQZModelPackage* package = PackageOfInterface(live.get());
      const bool gone = !package || (everything && package->FileName().empty());
      if (gone) dropped.push_back(d.Guid);
      return gone;
    });
    return dropped;
  }

  // The templates the record is asked about.
  std::vector<std::string> Basis(TQZModelPackage* package) {
    std::vector<std::string> templates;
    if (!Find(package, templates)) templates = PackageExecTemplates(package);
    return templates;
  }
};

// The installed policy: the record over the bases; the owner tells whose it is.
struct TQZServerTrustedExec::TPolicy {
  const TQZServerTrustedExec* Owner;
  std::shared_ptr<TQZTrustedPackages> Record;
  TQZExecCmdTrustPolicy Check;
  bool operator()(IUnknown* scope) const { return Check(scope); }
};

TQZServerTrustedExec::TQZServerTrustedExec(const std::string& workFolder)
    : fRecord(std::make_shared<TQZTrustedPackages>(std::filesystem::path(workFolder) /
                                                   kTrustedPackagesFileName)),
      fState(std::make_shared<TState>()) {
  std::weak_ptr<TState> state = fState;
  TQZExecCmdPackageOf packageOf = [state](IUnknown* scope, TGUID& guid,
                                          std::vector<std::string>& templates) {
    Ref<IQZModelPackage> found = PackageOfScope(scope);
    TQZModelPackage* package = PackageOfInterface(found.get());
    if (!package) return false;
    guid = package->Info()->GetGuid();
    const std::shared_ptr<TState> known = state.lock();
    templates = known ? known->Basis(package) : PackageExecTemplates(package);
    return true;
  };
  // The record is held by the policy (TPolicy::Record) as long as any copy of it lives.
  fPrevious = SetExecCmdTrustPolicy(TPolicy{this, fRecord, fRecord->Policy(std::move(packageOf))});
}

TQZServerTrustedExec::~TQZServerTrustedExec() {
  // Drafts never saved cannot be saved by this server any more.
  RevokeDroppedDrafts(true);
  // Another server may have installed its own since: that one stays.
  TQZExecCmdTrustPolicy current = SetExecCmdTrustPolicy(fPrevious);
  const TPolicy* mine = current.target<TPolicy>();
  if (!mine || mine->Owner != this) SetExecCmdTrustPolicy(std::move(current));
}

bool TQZServerTrustedExec::IsTrusted(TQZModelPackage* package) {
  return package && fRecord->IsTrusted(package->Info()->GetGuid(), fState->Basis(package));
}

void TQZServerTrustedExec::Created(TQZModelPackage* package) noexcept {
  if (!package) return;
  RevokeDroppedDrafts(false);
  try {
    const TGUID guid = package->Info()->GetGuid();
    std::vector<std::string> templates = PackageExecTemplates(package);
    fRecord->Trust(guid, templates);
    fState->Set(package, std::move(templates), false);
    fState->AddDraft(package, guid);
  } catch (...) {
    LogCurrentException(llError);
  }
}

void TQZServerTrustedExec::RevokeDroppedDrafts(bool everything) noexcept {
  try {
    for (const TGUID& guid : fState->TakeDroppedDrafts(everything)) fRecord->Revoke(guid);
  } catch (...) {
    LogCurrentException(llError);
  }
}

void TQZServerTrustedExec::Opened(TQZModelPackage* package) noexcept {
  if (!package) return;
  try {
    fState->Set(package, PackageExecTemplates(package), true);
  } catch (...) {
    LogCurrentException(llError);
  }
}

TQZTrustedExecSave TQZServerTrustedExec::BeforeSave(TQZModelPackage* package) {
  TQZTrustedExecSave before;
  if (!package) return before;
  before.Guid = package->Info()->GetGuid();
  before.HadFile = !package->FileName().empty();
  before.Trusted = IsTrusted(package);
  return before;
}

void TQZServerTrustedExec::Saved(TQZModelPackage* package,
                                 const TQZTrustedExecSave& before) noexcept {
  if (!package || !before.Trusted) return;
  try {
    const TGUID guid = package->Info()->GetGuid();
    // Saved to a file, a draft is no longer one, whether or not the record can be written.
    if (!package->FileName().empty()) fState->DraftSaved(package);
    std::vector<std::string> templates = PackageExecTemplates(package);
    fRecord->Trust(guid, templates);
    fState->Set(package, std::move(templates), false);
    // A draft's first GUID named no file: nothing else can come back with it.
    if (!before.HadFile && guid != before.Guid) fRecord->Revoke(before.Guid);
  } catch (...) {
    LogCurrentException(llError);
  }
}

void TQZServerTrustedExec::Trust(TQZModelPackage* package) {
  if (!package) return;
  std::vector<std::string> templates = PackageExecTemplates(package);
  fRecord->Trust(package->Info()->GetGuid(), templates);
  fState->Set(package, std::move(templates), false);
}

}  // namespace qz
