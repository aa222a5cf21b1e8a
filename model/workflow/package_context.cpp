/*
 * Finds the package context that a model node or a derived component vendor belongs to, and from
 * it the file storage and locale settings to use. The search follows derived vendors down to their
 * base; for a part inherited inside a derived supernode it moves to the part with the same Guid in
 * the base supernode and goes on from there. Storage is then handed out either by a resolver,
 * afresh on each call, or through a holder that must be initialised, updated, read and finally
 * freed, and whose wrapper can be switched under its users. A separate wrapper forwards backup
 * calls to a replaceable service and acts as an empty history while there is none.
 */
#include "model/workflow/package_context.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/registry/scopes.h"
#include "core/text/locale_format.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/module.h"

namespace qz {

namespace {

// Derived vendors refer to nodes whose vendors may be derived in turn; a chain that comes back
// to where it started would never end, so the walk gives up after this many steps.
constexpr int kMaxDerivationDepth = 64;

// Gives nil both for a nil scope and for an object that is no locator; callers that need one must
// test the result.
Ref<IQZClassObjectsLocator> LocatorOf(IUnknown* scope) {
  if (!scope) return nullptr;
  Ref<IQZClassObjectsLocator> locator;
  if (scope->QueryInterface(IQZClassObjectsLocator::IID, locator.put_void()) != S_OK)
    return nullptr;
  return locator;
}

template <class I>
bool FindInLocator(IQZClassObjectsLocator* locator, Ref<I>& found) {
  found = nullptr;
  if (!locator) return false;
  Ref<IUnknown> obj;
  // A lookup that reports success but delivers no object counts as a miss.
  if (!locator->FindObject(I::IID, obj) || !obj) return false;
  found = obj.As<I>();
  return found != nullptr;
}

// The counterpart of FindInLocator for objects that are expected to be there. It has no result for
// a miss, and the locator must not be nil.
template <class I>
Ref<I> GetFromLocator(IQZClassObjectsLocator* locator) {
  Ref<IUnknown> obj;
  locator->GetObject(I::IID, obj);
  return obj.As<I>();
}

// The interfaces scope of an object that has one (nil otherwise), as a locator.
Ref<IQZClassObjectsLocator> ScopeLocatorOf(IUnknown* obj) {
  if (!obj) return nullptr;
  Ref<IQZInterfacesScopeContainer> container;
  if (obj->QueryInterface(IQZInterfacesScopeContainer::IID, container.put_void()) != S_OK ||
      !container)
    return nullptr;
  Ref<IQZInterfacesScope> scope = container->get_Scope();
  return scope ? scope.As<IQZClassObjectsLocator>() : nullptr;
}

// The wrapper is held by counted references alone: the last one ends it.
Ref<TQZDerivedFileStorageThreadSafeWrapper> NewDerivedWrapper() {
  return Ref<TQZDerivedFileStorageThreadSafeWrapper>::Adopt(
      CreateInstance<TQZDerivedFileStorageThreadSafeWrapper>());
}

// Gives nil for a nil node and also for a node implemented by another class, so callers must test
// the result even when the interface was found.
TQZModelNode* NodeObjectOf(IQZModelNode* node) { return dynamic_cast<TQZModelNode*>(node); }

bool InScopeChain(TQZModelNode* node, Ref<IQZModelPackageContext>& context) {
  context = nullptr;
  TQZInterfacesScope* scope = node->Scope();
  return scope && ScopeFindObject(scope, context) && context;
}

// ---------------------------------------------------------------------------------------
// Supernodes (through the supernode library's hooks).

// The scope the enclosing supernode is looked up from: the node's workflow's (a supernode's own
// node may hold its component in its scope), else the node's own.
TQZInterfacesScope* OuterScopeOf(TQZModelNode* node) {
  if (TQZWorkFlow* flow = node->WorkFlow()) return flow->GetScope();
  return node->Scope();
}

// Gives nil as well when no hooks are installed or this hook is not set; every node then counts as
// lying outside any supernode.
TQZModelNode* EnclosingSupernodeOf(TQZInterfacesScope* scope) {
  const TQZModelControlHooks* hooks = ModelControlHooks();
  return scope && hooks && hooks->EnclosingSupernode ? hooks->EnclosingSupernode(scope) : nullptr;
}

// Like the hook above, nil stands for no component, no hook, or a component for which the hook
// reports no module.
TQZModelUnit* SupernodeModuleOf(IQZModelComponent* component) {
  const TQZModelControlHooks* hooks = ModelControlHooks();
  return component && hooks && hooks->SupernodeModule ? hooks->SupernodeModule(component) : nullptr;
}

// From scope outwards, the first enclosing supernode whose node refers to a derived vendor.
bool DerivedEnclosingFrom(TQZInterfacesScope* scope, TQZModelNode*& derived,
                          Ref<IQZDerivedModelComponentVendor>& reference) {
  derived = nullptr;
  reference = nullptr;
  // The bound is inclusive: with a limit of 64, at most 65 enclosing supernodes are looked at
  // before the search gives up.
  for (int depth = 0; depth <= kMaxDerivationDepth; ++depth) {
    TQZModelNode* outer = EnclosingSupernodeOf(scope);
    if (!outer) return false;
    // The first supernode with a derived vendor ends the walk even if its reference came back nil,
    // so a true result does not promise a reference. Callers test it separately.
    if (FindDerivedVendorReference(outer, reference)) {
      derived = outer;
      return true;
    }
    // The next step starts from where the supernode's node itself lies, one level further out.
    scope = OuterScopeOf(outer);
  }
  return false;
}

// The module of the base that corresponds to the inner module of owner, a supernode at or
// inside derived.
TQZModelUnit* BaseModuleOf(TQZModelNode* derived, TQZModelUnit* baseModule, TQZModelNode* owner,
                           int depth);

// The counterpart of node, which lies in an inner workflow at or inside derived.
TQZModelNode* CounterpartIn(TQZModelNode* derived, TQZModelUnit* baseModule, TQZModelNode* node,
                            int depth) {
  // Works from the outside in by recursion. Say derived D holds supernode S, which holds node n:
  // the owner of n is S, which is not D, so S is first matched by Guid in the base module as S2,
  // and n is then looked up by Guid in the inner workflow of S2.
  TQZModelNode* owner = EnclosingSupernodeOf(OuterScopeOf(node));
  TQZModelUnit* module = owner ? BaseModuleOf(derived, baseModule, owner, depth) : nullptr;
  TQZModelWorkFlow* flow = module ? module->WorkFlow() : nullptr;
  if (!flow) return nullptr;
  return NodeObjectOf(flow->ModelNodes()->FindModelNodeByGuid(node->Guid()).get());
}

TQZModelUnit* BaseModuleOf(TQZModelNode* derived, TQZModelUnit* baseModule, TQZModelNode* owner,
                           int depth) {
  // Ends the recursion: the inner module of derived itself corresponds to the base module given by
  // the caller.
  if (owner == derived) return baseModule;
  // Depth grows by one for each supernode between the node and derived. An owner outside derived
  // is never equal to it; the walk then ends with nil once no supernode is left or this limit is
  // passed.
  if (depth > kMaxDerivationDepth) return nullptr;
  TQZModelNode* counterpart = CounterpartIn(derived, baseModule, owner, depth + 1);
  return counterpart ? SupernodeModuleOf(counterpart->GetComponent().get()) : nullptr;
}

// The inner module of the supernode a derived reference names as its base component.
TQZModelUnit* BaseModuleOf(IQZDerivedModelComponentVendor* reference) {
  // A reference without a base component gives nil. Callers that treat that case apart check
  // get_BaseComponent before they come here.
  Ref<IQZModelComponent> base = reference->get_BaseComponent();
  return SupernodeModuleOf(base.get());
}

// A reference naming no base component: its own scope's context, none while it is not
// initialised (a reference that does not report its state is).
bool UnboundReferenceContext(IQZDerivedModelComponentVendor* reference,
                             Ref<IQZModelPackageContext>& context) {
  Ref<IQZDerivedModelComponentVendor> held(reference);
  if (Ref<IQZModelComponentState> state = held.As<IQZModelComponentState>())
    if (!state->IsOutputsSynchronized()) return false;
  return FindInLocator(ScopeLocatorOf(reference).get(), context);
}

// The module in a vendor's scope chain (nil: none).
TQZModelUnit* ModuleOfVendor(IUnknown* vendor) {
  // Searches from the vendor's own interfaces scope; a vendor without one, or with a module of
  // another class, gives nil.
  Ref<IQZModelUnit> found;
  if (!FindInLocator(ScopeLocatorOf(vendor).get(), found)) return nullptr;
  return dynamic_cast<TQZModelUnit*>(found.get());
}

// The scope of the module that holds item's vendor (nil: none).
TQZInterfacesScope* ItemModuleScope(TQZModelComponentVendorItem* item) {
  TQZModelUnit* module = item->Vendor() ? ModuleOfVendor(item->Vendor().get()) : nullptr;
  return module ? module->UnitScope() : nullptr;
}

// Declared ahead because the node search and the vendor search call each other. They pass one
// shared depth along, so a cycle that runs through both is cut off too.
bool NodePackageContext(TQZModelNode* node, Ref<IQZModelPackageContext>& context, int depth);

// Goes to the innermost base vendor first, then tries three sources in order: the node that owns
// its base component, the counterpart of its inherited vendor item, and at last the vendor's own
// scope.
bool VendorPackageContext(IQZDerivedModelComponentVendor* vendor,
                          Ref<IQZModelPackageContext>& context, int depth) {
  context = nullptr;
  Ref<IQZDerivedModelComponentVendor> current(vendor);
  for (;;) {
    // Also covers a nil vendor passed in by the caller. For a chain V3 to V2 to V1 the loop leaves
    // with V1 as current and depth raised by 2, which counts against the same limit as the later
    // recursion.
    if (!current || depth > kMaxDerivationDepth) return false;
    Ref<IQZDerivedModelComponentVendor> base = current->get_BaseDerivedVendor();
    if (!base) break;
    current = std::move(base);
    ++depth;
  }
  // A base component binds the result to the node that owns it. If that node is not found or is of
  // another class the answer is false; the vendor's own scope is not tried instead.
  if (Ref<IUnknown> component = current->get_BaseComponent()) {
    Ref<IQZModelNode> owner;
    if (!FindInLocator(ScopeLocatorOf(component.get()).get(), owner)) return false;
    TQZModelNode* node = NodeObjectOf(owner.get());
    return node && NodePackageContext(node, context, depth + 1);
  }
  // The vendor of an inherited vendor item inside a derived supernode: the vendor of the
  // item's counterpart in the base.
  TQZModelUnit* module = ModuleOfVendor(current.get());
  TQZModelComponentVendorItem* item =
      module ? module->Vendors()->FindItemOfVendor(current.As<IQZModelComponentVendor>().get())
             : nullptr;
  if (item && item->IsDerived()) {
    TQZModelNode* derived = nullptr;
    Ref<IQZDerivedModelComponentVendor> reference;
    // When the enclosing supernode has a derived vendor but no reference at the moment, the search
    // drops to the vendor's own scope at the end.
    if (DerivedEnclosingFrom(module->UnitScope(), derived, reference) && reference) {
      if (!reference->get_BaseComponent()) return UnboundReferenceContext(reference.get(), context);
      TQZModelComponentVendorItem* counterpart = nullptr;
      // Without a counterpart item, or when its vendor is not a derived one, the own scope at the
      // end decides. Once a derived vendor is found there, its answer is final, even if it is
      // false.
      if (FindBaseCounterpartVendorItem(derived, BaseModuleOf(reference.get()), item, counterpart))
        if (auto next = counterpart->Vendor().As<IQZDerivedModelComponentVendor>())
          return VendorPackageContext(next.get(), context, depth + 1);
    }
  }
  return FindInLocator(ScopeLocatorOf(current.get()).get(), context);
}

// Three cases in order: a node with a derived vendor takes that vendor's context, an inherited
// node that of its counterpart in the base, and any other node what its own scope chain gives.
bool NodePackageContext(TQZModelNode* node, Ref<IQZModelPackageContext>& context, int depth) {
  context = nullptr;
  if (depth > kMaxDerivationDepth) return false;
  Ref<IQZDerivedModelComponentVendor> reference;
  // Final for such a node: with a nil reference the result is false and the scope chain is not
  // searched, as that could give the context of the place of use rather than of the base.
  if (FindDerivedVendorReference(node, reference))
    return reference && VendorPackageContext(reference.get(), context, depth);
  if (node->IsDerived()) {
    TQZModelNode* derived = nullptr;
    // An inherited node needs the reference of the derived supernode around it; without one there
    // is no base to ask, so the search fails here too.
    if (!FindDerivedEnclosingNode(node, derived, reference) || !reference) return false;
    if (!reference->get_BaseComponent()) return UnboundReferenceContext(reference.get(), context);
    TQZModelNode* counterpart = nullptr;
    // Only a missing counterpart lets the search go on to the node's own scope chain. The
    // counterpart may itself be derived or inherited, hence the recursion with a higher depth.
    if (FindBaseCounterpartNode(derived, BaseModuleOf(reference.get()), node, counterpart))
      return NodePackageContext(counterpart, context, depth + 1);
  }
  return InScopeChain(node, context);
}

}  // namespace

// Looks outwards from the node's place, so the supernode returned is never looked up from the
// inside of node itself when node has a workflow. A nil node gives false.
bool FindEnclosingSupernode(TQZModelNode* node, TQZModelNode*& outer) {
  outer = node ? EnclosingSupernodeOf(OuterScopeOf(node)) : nullptr;
  return outer != nullptr;
}

// A true result means that a derived supernode was found; its reference may still be nil and has
// to be tested before use.
bool FindDerivedEnclosingNode(TQZModelNode* node, TQZModelNode*& derived,
                              Ref<IQZDerivedModelComponentVendor>& reference) {
  derived = nullptr;
  reference = nullptr;
  return node && DerivedEnclosingFrom(OuterScopeOf(node), derived, reference);
}

// All three inputs may be nil, which gives false; callers therefore pass the result of
// BaseModuleOf straight in. Depth starts at 0 for each search.
bool FindBaseCounterpartNode(TQZModelNode* derived, TQZModelUnit* baseModule, TQZModelNode* node,
                             TQZModelNode*& counterpart) {
  counterpart =
      derived && baseModule && node ? CounterpartIn(derived, baseModule, node, 0) : nullptr;
  return counterpart != nullptr;
}

bool FindBaseCounterpartVendorItem(TQZModelNode* derived, TQZModelUnit* baseModule,
                                   TQZModelComponentVendorItem* item,
                                   TQZModelComponentVendorItem*& counterpart) {
  counterpart = nullptr;
  if (!derived || !baseModule || !item) return false;
  // An item is no node, so its owner is found from the scope of the module that holds its vendor.
  // An item without a vendor thus has no owner and no counterpart.
  TQZModelNode* owner = EnclosingSupernodeOf(ItemModuleScope(item));
  TQZModelUnit* module = owner ? BaseModuleOf(derived, baseModule, owner, 0) : nullptr;
  TQZModelComponentVendors* vendors = module ? module->Vendors() : nullptr;
  // The item is matched by Guid, as nodes are; an entry of another item class under that Guid
  // counts as not found.
  counterpart = vendors ? dynamic_cast<TQZModelComponentVendorItem*>(
                              vendors->FindItemByGuidInternal(item->Guid()))
                        : nullptr;
  return counterpart != nullptr;
}

// The result says whether the node depends on a derived vendor at all; reference says which one,
// and is nil if that is not known now. Treating a nil reference as false would send callers to the
// node's own scope instead.
bool FindDerivedVendorReference(TQZModelNode* node,
                                Ref<IQZDerivedModelComponentVendor>& reference) {
  reference = nullptr;
  if (!node) return false;
  const Ref<IQZModelComponentVendor>& vendor = node->Vendor();
  if (!vendor) return false;
  // The simple case: the node's vendor is itself derived. The assignment also leaves reference nil
  // when it is not.
  if ((reference = vendor.As<IQZDerivedModelComponentVendor>())) return true;
  if (!vendor.As<IQZDerivedModelComponentVendorReferenceContainerVendor>()) return false;
  const TQZModelNodeStatus status = node->Status();
  // The component is asked for its referenced vendor in these three states alone. In any other
  // state the function still returns true, with reference nil.
  if (status == mnsInactive || status == mnsInactiveError || status == mnsActive) {
    Ref<IQZModelComponent> component = node->GetComponent();
    if (auto container =
            component ? component.As<IQZDerivedModelComponentVendorReferenceContainer>() : nullptr)
      if (Ref<IQZModelComponentVendor> referenced = container->get_ReferencedVendor())
        reference = referenced.As<IQZDerivedModelComponentVendor>();
  }
  return true;
}

bool GetNodePackageContext(TQZModelNode* node, Ref<IQZModelPackageContext>& context) {
  context = nullptr;
  return node && NodePackageContext(node, context, 0);
}

// A nil vendor gives false with context nil, as the walk tests for it on its first step.
bool GetDerivedVendorPackageContext(IQZDerivedModelComponentVendor* vendor,
                                    Ref<IQZModelPackageContext>& context) {
  return VendorPackageContext(vendor, context, 0);
}

// A scope that offers no locator is an error and raises; a scope from which no package can be
// reached just gives false.
bool FindBasePackageContext(IUnknown* scope, Ref<IQZModelPackageContext>& context) {
  context = nullptr;
  Ref<IQZClassObjectsLocator> locator = LocatorOf(scope);
  if (!locator) CreateParamNotInitializedError("Scope", "FindBasePackageContext")->Raise();
  Ref<IQZModelNode> found = GetFromLocator<IQZModelNode>(locator.get());
  TQZModelNode* node = NodeObjectOf(found.get());
  // A node of another kind: the context its scope gives.
  if (!node) return FindInLocator(locator.get(), context);
  // Such nodes are not asked for a vendor or counterpart of their own. If a supernode is around
  // them, its answer is final, even when false.
  if (!node->Collection() || dynamic_cast<TQZModelServiceNodes*>(node->Collection())) {
    // A node of no collection, or a service node: the supernode around it answers.
    TQZModelNode* outer = nullptr;
    if (FindEnclosingSupernode(node, outer)) return GetNodePackageContext(outer, context);
    return InScopeChain(node, context);
  }
  return GetNodePackageContext(node, context);
}

// For callers that cannot go on without a package: never returns nil, but raises.
Ref<IQZModelPackageContext> GetBasePackageContext(IUnknown* scope) {
  Ref<IQZModelPackageContext> context;
  if (!FindBasePackageContext(scope, context)) CreateError(SBasePackageNotFound.Text())->Raise();
  return context;
}

Ref<IQZFileStorage> ResolveFileStorage(IUnknown* scope) {
  // The resolver answers for any context object the storage layer is given: one that is no
  // node's scope has no package.
  Ref<IQZClassObjectsLocator> locator = LocatorOf(scope);
  Ref<IQZModelNode> node;
  // This test must come before FindBasePackageContext, which raises for a scope without a locator.
  // Here a nil scope, or one that is no locator, ends quietly with nil.
  if (!FindInLocator(locator.get(), node)) return nullptr;
  Ref<IQZModelPackageContext> context;
  if (!FindBasePackageContext(scope, context)) return nullptr;
  Ref<IQZFileStorage> storage;
  // With the flag set the storage comes from the package context's scope and is wrapped, which
  // lets the receiver ask get_UseBaseFileStorage. With the flag clear it is the storage of the
  // asking scope, handed out as it is.
  if (context->get_UseBasePackageFileStorage()) {
    FindInLocator(ScopeLocatorOf(context.get()).get(), storage);
    // A new wrapper is made on each call and nothing updates it afterwards: if the flag changes,
    // the storage has to be resolved again. The holder functions below cover the lasting case.
    Ref<TQZDerivedFileStorageThreadSafeWrapper> wrapper = NewDerivedWrapper();
    wrapper->SetStorage(std::move(storage), true);
    return Ref<IQZFileStorage>(static_cast<IQZDerivedFileStorage*>(wrapper.get()));
  }
  FindInLocator(locator.get(), storage);
  return storage;
}

namespace {
void PackageFileStorageResolver(Ref<IQZFileStorage>& storage, IUnknown* context) {
  storage = ResolveFileStorage(context);
}
}  // namespace

void InstallPackageFileStorageResolver() { SetFileStorageResolver(&PackageFileStorageResolver); }

void RemovePackageFileStorageResolver() noexcept {
  // The setter returns the resolver it replaces, which is how the current one is learnt. If it was
  // not the one from here, another owner has installed its own since, and it is put back.
  TQZFileStorageResolver previous = SetFileStorageResolver(nullptr);
  if (previous != &PackageFileStorageResolver) SetFileStorageResolver(previous);
}

// ---------------------------------------------------------------------------------------
// TQZDerivedFileStorageThreadSafeWrapper

void TQZDerivedFileStorageThreadSafeWrapper::SetStorage(Ref<IQZFileStorage> storage, bool useBase) {
  // Held over both steps, so a reader of the flag waits until the storage belonging to the new
  // flag is in place.
  std::unique_lock lock(fUseBaseLock);
  TQZCustomFileStorageThreadSafeWrapper::SetStorage(std::move(storage));
  fUseBaseFileStorage = useBase;
}

bool TQZDerivedFileStorageThreadSafeWrapper::get_UseBaseFileStorage() {
  std::shared_lock lock(fUseBaseLock);
  return fUseBaseFileStorage;
}

// ---------------------------------------------------------------------------------------
// Holders

void InitDerivedFileStorage(TQZDerivedFileStorageHolder& holder) {
  // Takes no lock, unlike the other holder functions, so it has to run before the holder is shared
  // between threads.
  holder.Wrapper = nullptr;
  holder.ContextRef = nullptr;
  holder.UseBase = false;
}

namespace {
// The holder keeps a reference object rather than the context, so the target can be gone and the
// result nil at any time. Reads ContextRef, so the caller must hold holder.Lock, shared or
// exclusive.
Ref<IQZModelPackageContext> LiveContext(const TQZDerivedFileStorageHolder& holder) {
  if (!holder.ContextRef) return nullptr;
  Ref<IUnknown> target = holder.ContextRef->get_Target();
  return target ? target.As<IQZModelPackageContext>() : nullptr;
}
}  // namespace

// Brings the holder in line with the current package context; cheap to call often, since an
// unchanged state returns under the shared lock alone.
void UpdateDerivedFileStorage(TQZDerivedFileStorageHolder& holder, IUnknown* scope) {
  {
    std::shared_lock lock(holder.Lock);
    Ref<IQZModelPackageContext> context = LiveContext(holder);
    // Nothing to do only if the context is still alive, a wrapper exists and the flag is the one
    // the wrapper was set up with. A package that switched from its own to the base storage fails
    // the last test and is set up again.
    if (context && holder.Wrapper && context->get_UseBasePackageFileStorage() == holder.UseBase)
      return;
  }
  // The shared lock is released by now, as it cannot be turned into an exclusive one. Another
  // thread may have updated the holder in between, so the context is read afresh; at worst the
  // storage is set a second time.
  std::unique_lock lock(holder.Lock);
  Ref<IQZModelPackageContext> context = LiveContext(holder);
  if (!context) {
    // Raises when no package is found, before anything in the holder has been changed.
    context = GetBasePackageContext(scope);
    holder.ContextRef = context.As<IQZModelPackageContextReference>();
  }
  const bool useBase = context->get_UseBasePackageFileStorage();
  Ref<IQZFileStorage> storage;
  // The same choice as in ResolveFileStorage, but here a scope without a locator raises.
  if (useBase) {
    Ref<IQZClassObjectsLocator> contextScope = ScopeLocatorOf(context.get());
    if (!contextScope) CreateParamNotInitializedError("Scope", "UpdateDerivedFileStorage")->Raise();
    storage = GetFromLocator<IQZFileStorage>(contextScope.get());
  } else {
    Ref<IQZClassObjectsLocator> locator = LocatorOf(scope);
    if (!locator) CreateParamNotInitializedError("Scope", "UpdateDerivedFileStorage")->Raise();
    storage = GetFromLocator<IQZFileStorage>(locator.get());
  }
  // The wrapper is made once and then kept, so storages already handed out by
  // GetDerivedFileStorage follow the switch without being fetched again.
  if (!holder.Wrapper) holder.Wrapper = NewDerivedWrapper();
  holder.Wrapper->SetStorage(std::move(storage), useBase);
  holder.UseBase = useBase;
}

// Gives nil until the first UpdateDerivedFileStorage and after a free; it never creates the
// wrapper or checks whether the context has changed.
Ref<IQZFileStorage> GetDerivedFileStorage(TQZDerivedFileStorageHolder& holder) {
  std::shared_lock lock(holder.Lock);
  if (!holder.Wrapper) return nullptr;
  return Ref<IQZFileStorage>(static_cast<IQZDerivedFileStorage*>(holder.Wrapper.get()));
}

void FreeDerivedFileStorage(TQZDerivedFileStorageHolder& holder) {
  std::unique_lock lock(holder.Lock);
  // A wrapper still held elsewhere is left a disposed shell that reaches no storage.
  if (holder.Wrapper) holder.Wrapper->Dispose();
  // Back to the initial state: a later update finds no context and no wrapper and builds both
  // anew.
  holder.Wrapper = nullptr;
  holder.ContextRef = nullptr;
  holder.UseBase = false;
}

// ---------------------------------------------------------------------------------------
// TQZConfigBackupServiceWrapper

void TQZConfigBackupServiceWrapper::SetTarget(Ref<IQZConfigBackupService> service) {
  // Declared before the lock so that it is destroyed after it: the last release of the old service
  // may run foreign code, which must not happen while fLock is held.
  Ref<IQZConfigBackupService> old;
  std::lock_guard lock(fLock);
  old = std::exchange(fTarget, std::move(service));
}

// Returns a counted copy, so the methods below call the service without holding the lock, and it
// stays alive for the length of the call even if SetTarget replaces it meanwhile.
Ref<IQZConfigBackupService> TQZConfigBackupServiceWrapper::Target() {
  std::lock_guard lock(fLock);
  return fTarget;
}

// Lets go of the service first; a call that arrives later finds no target and takes the same quiet
// path as before one was set.
void TQZConfigBackupServiceWrapper::DoDispose() {
  SetTarget(nullptr);
  TQZImplements::DoDispose();
}

Ref<IQZConfigBackupManager> TQZConfigBackupServiceWrapper::CreateBackupManager(
    IUnknown* Instance, const TGUID& ClassId, std::string_view Caption) {
  Ref<IQZConfigBackupService> t = Target();
  // Creating managers is a separate interface of the service; a service without it gives nil, just
  // as no service does.
  Ref<IQZConfigBackupManagerFactory> factory = t ? t.As<IQZConfigBackupManagerFactory>() : nullptr;
  return factory ? factory->CreateBackupManager(Instance, ClassId, Caption) : nullptr;
}

void TQZConfigBackupServiceWrapper::CreateBackupPoint(IUnknown* Instance, const TGUID& ClassId,
                                                      std::string_view Caption) {
  if (auto t = Target()) t->CreateBackupPoint(Instance, ClassId, Caption);
}

void TQZConfigBackupServiceWrapper::CreateBackupPointCookie(IUnknown* Instance,
                                                            const TGUID& ClassId,
                                                            Ref<IQZCustomBackupPointCookie>& Cookie,
                                                            std::string_view Caption) {
  // Without a service the cookie is cleared, so the caller cannot go on with one left from an
  // earlier backup point. The other methods that hand out a cookie or delegate do the same.
  if (auto t = Target())
    t->CreateBackupPointCookie(Instance, ClassId, Cookie, Caption);
  else
    Cookie = nullptr;
}

void TQZConfigBackupServiceWrapper::CreateBackupPointDelegate(
    IUnknown* Instance, const TGUID& ClassId, Ref<IQZEndOperationDelegate>& EndDelegate,
    std::string_view Caption) {
  if (auto t = Target())
    t->CreateBackupPointDelegate(Instance, ClassId, EndDelegate, Caption);
  else
    EndDelegate = nullptr;
}

void TQZConfigBackupServiceWrapper::CreateBackupPointUpdateCookie(IUnknown* Instance,
                                                                  const TGUID& ClassId,
                                                                  Ref<IQZBackupPointCookie>& Cookie,
                                                                  std::string_view Caption) {
  if (auto t = Target())
    t->CreateBackupPointUpdateCookie(Instance, ClassId, Cookie, Caption);
  else
    Cookie = nullptr;
}

// Without a service the cookie is left as it is, unlike in the methods that create one.
void TQZConfigBackupServiceWrapper::UpdateBackupPoint(Ref<IQZBackupPointCookie>& Cookie,
                                                      bool Cancel, std::string_view Text) {
  if (auto t = Target()) t->UpdateBackupPoint(Cookie, Cancel, Text);
}

void TQZConfigBackupServiceWrapper::CreateBackupPointCaptionCookie(
    IUnknown* Instance, const TGUID& ClassId, Ref<IQZBackupPointCaptionCookie>& Cookie,
    std::string_view Caption) {
  if (auto t = Target())
    t->CreateBackupPointCaptionCookie(Instance, ClassId, Cookie, Caption);
  else
    Cookie = nullptr;
}

void TQZConfigBackupServiceWrapper::CreateBackupPointCaptionCookieDelegate(
    IUnknown* Instance, const TGUID& ClassId, Ref<IQZBackupPointCaptionCookie>& Cookie,
    Ref<IQZEndOperationDelegate>& EndDelegate, std::string_view Caption) {
  // Both results are cleared together, so a caller never holds a delegate without its cookie from
  // this path.
  if (auto t = Target()) {
    t->CreateBackupPointCaptionCookieDelegate(Instance, ClassId, Cookie, EndDelegate, Caption);
  } else {
    Cookie = nullptr;
    EndDelegate = nullptr;
  }
}

void TQZConfigBackupServiceWrapper::UpdateBackupPointCaption(IQZBackupPointCaptionCookie* Cookie,
                                                             std::string_view Caption) {
  if (auto t = Target()) t->UpdateBackupPointCaption(Cookie, Caption);
}

void TQZConfigBackupServiceWrapper::StartBackupContainer(std::string_view Caption,
                                                         Ref<IQZBackupContainerCookie>& Cookie) {
  if (auto t = Target())
    t->StartBackupContainer(Caption, Cookie);
  else
    Cookie = nullptr;
}

// Does nothing without a service, which fits a container started without one: its cookie was nil
// from the start.
void TQZConfigBackupServiceWrapper::FinishBackupContainer(Ref<IQZBackupContainerCookie>& Cookie,
                                                          bool Discard) {
  if (auto t = Target()) t->FinishBackupContainer(Cookie, Discard);
}

// Without a service the stack is nil, not an empty list, while the count below is 0; callers
// should test the stack before walking it.
Ref<IQZConfigBackupPoints> TQZConfigBackupServiceWrapper::get_UndoStack() {
  auto t = Target();
  return t ? t->get_UndoStack() : nullptr;
}

// Each getter fetches the target anew, so a count and a stack read one after the other may come
// from two services if SetTarget runs in between.
int32_t TQZConfigBackupServiceWrapper::get_UndoPointsCount() {
  auto t = Target();
  return t ? t->get_UndoPointsCount() : 0;
}

bool TQZConfigBackupServiceWrapper::get_IsUndoPossible() {
  auto t = Target();
  return t && t->get_IsUndoPossible();
}

Ref<IQZConfigBackupPoints> TQZConfigBackupServiceWrapper::get_RedoStack() {
  auto t = Target();
  return t ? t->get_RedoStack() : nullptr;
}

int32_t TQZConfigBackupServiceWrapper::get_RedoPointsCount() {
  auto t = Target();
  return t ? t->get_RedoPointsCount() : 0;
}

bool TQZConfigBackupServiceWrapper::get_IsRedoPossible() {
  auto t = Target();
  return t && t->get_IsRedoPossible();
}

// Without a service the request is dropped with no sign to the caller; get_IsUndoPossible is false
// in that state.
void TQZConfigBackupServiceWrapper::UndoBackupHistory(IQZConfigBackupPoint* Point, bool NoRedo) {
  if (auto t = Target()) t->UndoBackupHistory(Point, NoRedo);
}

void TQZConfigBackupServiceWrapper::RedoBackupHistory(IQZConfigBackupPoint* Point) {
  if (auto t = Target()) t->RedoBackupHistory(Point);
}

// ---------------------------------------------------------------------------------------
// TQZPackageLocaleSettingsRefCacher

TQZSharedLocaleSettingsRef TQZPackageLocaleSettingsRefCacher::GetScopeSettings(IUnknown* scope) {
  Ref<IQZModelNode> node;
  // As in ResolveFileStorage, this test keeps a scope without a locator from raising in the next
  // call. No node or no package gives an empty reference, not an error.
  if (!FindInLocator(LocatorOf(scope).get(), node)) return {};
  Ref<IQZModelPackageContext> context;
  if (!FindBasePackageContext(scope, context)) return {};
  Ref<IQZInterfacesScopeContainer> container;
  // A context that was found must have a scope container; one without it raises instead of giving
  // the empty result above.
  QueryInterfaceOrRaiseNotNil(context.get(), IQZInterfacesScopeContainer::IID,
                              container.put_void());
  Ref<IQZInterfacesScope> packageScope = container->get_Scope();
  // The settings are those of the package's scope, not of the scope passed in, so an inherited
  // node formats by the package its base belongs to.
  return GetFormatSettings(packageScope.get());
}

}  // namespace qz
