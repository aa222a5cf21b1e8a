/*
 * Builds a model module from a primary workflow, a connections workflow, a workflow of
 * visualisers, a collection of vendor items and a chain of vendor locators, all tied together by
 * one interfaces scope. AfterConstruction does the wiring, largely through callbacks into the
 * module, and DoDispose takes it apart in an order that leaves each part usable while another may
 * still ask it something. Changes of vendors and connections meet in Notify, which fires the
 * module's events or holds them while an update bracket or a node deletion is open. Loading reads
 * connections, vendors and views, queues a restore step per vendor item and reads the primary
 * workflow last, since vendors settle on their base nodes only afterwards. Other modules reach
 * this one through a weak access reference and register with it through cookies.
 */
#include "model/workflow/module.h"

#include <utility>

#include "config/load_config_context.h"
#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "config/scheme_service.h"
#include "core/base/reference.h"
#include "core/events/brackets.h"
#include "core/events/delegates.h"
#include "core/threads/execution_context.h"
#include "model/workflow/connection_workflow.h"
#include "model/workflow/module_item_tree.h"
#include "model/workflow/module_public_nodes.h"
#include "model/workflow/module_vendor_restore.h"
#include "model/workflow/module_vendors.h"

namespace qz {

namespace {

// These names are the stored form: loading, saving and the published scheme all use them, so a
// changed name would no longer match configurations already saved.
constexpr std::string_view kConnectionsElement = "Connections";
constexpr std::string_view kVendorsElement = "Vendors";
constexpr std::string_view kWorkFlowElement = "WorkFlow";
constexpr std::string_view kModelViewsElement = "ModelViews";
constexpr std::string_view kVendorElement = "Vendor";

IQZConfigPersistEx* PersistOf(TQZComponent* component) {
  return static_cast<IQZConfigPersistEx*>(component);
}

// The caller's pointer is cleared before the free, so a callback that runs during the free and
// tests the field sees null instead of a half-destroyed workflow. A null flow is a no-op.
void FreeFlow(TQZModelWorkFlow*& flow) noexcept {
  if (TQZModelWorkFlow* f = std::exchange(flow, nullptr)) f->Free();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Vendor items

void TQZModelComponentVendorItem::SetVisibility(TQZMemberVisibility value) {
  // Setting the current value again reports nothing, so a change always means a different
  // visibility.
  if (value == fVisibility) return;
  fVisibility = value;
  NotifyChanged();
}

namespace {

// The collection's load callbacks as the loading derived vendor sees them.
class TQZDerivedVendorLoadContext
    : public TQZImplements<TQZInterfacedObject, IQZDerivedVendorLoadContext> {
  QZ_CLASS(TQZDerivedVendorLoadContext, TQZInterfacedObject)

 public:
  TQZDerivedVendorLoadContext(TQZModelComponentVendors* vendors, TQZModelComponentVendorItem* item)
      : fVendors(vendors), fItem(item) {}
  Ref<IQZConfigReaderElement> FindBaseNodeElement(const TGUID& BaseNodeGuid) override {
    // Each callback may be empty, as they are installed only for the time of a load. An empty one
    // answers as if nothing was found: null here, false for the identity, no action for the mark.
    auto& find = fVendors->LoadCallbacks.FindNodeElement;
    return find ? find(BaseNodeGuid) : nullptr;
  }
  bool FindBaseGlobalNodeID(const TGUID& BaseNodeGuid, TGUID& GlobalNodeID) override {
    auto& identity = fVendors->LoadCallbacks.GlobalIdentity;
    return identity && identity(BaseNodeGuid, GlobalNodeID);
  }
  void MarkItem() override {
    if (fVendors->LoadCallbacks.MarkItem) fVendors->LoadCallbacks.MarkItem(fItem);
  }
  Ref<IQZConfigReaderElement> FindBaseConfiguration(const TGUID& BaseNodeGuid,
                                                    TGUID& BaseVendorGuid) override {
    // Cleared first, so the caller gets an empty GUID and not its own old value when no callback
    // is installed.
    BaseVendorGuid = {};
    auto& find = fVendors->LoadCallbacks.BaseConfiguration;
    return find ? find(BaseNodeGuid, BaseVendorGuid) : nullptr;
  }

 private:
  TQZModelComponentVendors* fVendors;  // both outlive the load of the item
  TQZModelComponentVendorItem* fItem;
};

}  // namespace

// Three cases: a derived vendor the item already has is loaded in place; an item without a vendor
// gets a new one from the collection's NewDerivedVendor; if neither yields a vendor that can be
// loaded, the element is kept in fStoredVendor.
void TQZModelComponentVendorItem::LoadConfig(IQZConfigReaderElement* reader) {
  TQZGuidedCollectionItem::LoadConfig(reader);
  auto* vendors = dynamic_cast<TQZModelComponentVendors*>(Collection());
  Ref<IQZDerivedModelComponentVendor> derived =
      fVendor ? fVendor.As<IQZDerivedModelComponentVendor>() : nullptr;
  // A vendor is made only for an item that has none. A vendor that is present but not a derived
  // one is left alone, and the element then takes the storing path below.
  if (!fVendor && vendors && vendors->NewDerivedVendor) derived = vendors->NewDerivedVendor();
  if (Ref<IQZConfigPersist> persist = derived ? derived.As<IQZConfigPersist>() : nullptr) {
    auto context = Make<TQZDerivedVendorLoadContext>(vendors, this);
    {
      // The guard limits the context to this one LoadObject call: the vendor finds its base node
      // through it while it reads, and code that runs after the block no longer sees it.
      TQZContextValueGuard installed(IQZDerivedVendorLoadContext::IID,
                                     static_cast<IQZDerivedVendorLoadContext*>(context.get()));
      LoadObject(reader, persist.get(), kVendorElement);
    }
    // Done after the load, because the GUID handed to the item is the one the vendor holds once it
    // has read its configuration.
    SetVendor(derived.As<IQZModelComponentVendor>(), derived->get_VendorGuid());
    // From here the live vendor writes the element, so an earlier stored copy would only be stale.
    fStoredVendor = nullptr;
    return;
  }
  // Kept as read until the derived vendor that reads it is made for the item.
  if (Ref<IQZConfigReaderElement> element =
          reader->GetReaderElements()->FindReader(kVendorElement)) {
    auto stored = Make<TQZObjectConfigWrapper>();
    stored->Load(element.get());
    fStoredVendor = std::move(stored);
  } else {
    // No element in this configuration: a copy left from an earlier load must not be saved again.
    fStoredVendor = nullptr;
  }
}

// The live vendor is written if it can persist itself, otherwise the element kept by LoadConfig.
// An item whose derived vendor could not be made thus keeps its vendor data through a load and a
// save.
void TQZModelComponentVendorItem::SaveConfig(IQZConfigWriterElement* writer) {
  TQZGuidedCollectionItem::SaveConfig(writer);
  if (Ref<IQZConfigPersistEx> persist = fVendor ? fVendor.As<IQZConfigPersistEx>() : nullptr)
    SaveObjectEx(writer, persist.get(), kVendorElement);
  else if (fStoredVendor && !fStoredVendor->IsEmpty())
    SaveObjectEx(writer, static_cast<IQZConfigPersistEx*>(fStoredVendor.get()), kVendorElement);
}

void TQZModelComponentVendorItem::DoDispose() {
  ReleaseVendor();
  fStoredVendor = nullptr;
  TQZGuidedCollectionItem::DoDispose();
}

void TQZModelComponentVendorItem::ReleaseVendor() noexcept {
  // The field is emptied first, so whoever asks the item while MarkClosed runs finds no vendor,
  // and the local reference keeps the vendor alive until the call returns. Vendors that do not
  // support closing are simply released.
  Ref<IQZModelComponentVendor> vendor = std::exchange(fVendor, nullptr);
  Ref<IQZClosableDerivedVendor> closable;
  if (vendor && Supports(vendor.get(), closable)) closable->MarkClosed();
}

TQZModelComponentVendorItem* TQZModelComponentVendors::FindItemOfVendor(
    IQZModelComponentVendor* vendor) const {
  // Without this test a null argument would match the first item that has no vendor, such as one
  // that holds only a stored element.
  if (!vendor) return nullptr;
  // Vendors are compared by their IQZModelComponentVendor pointer, not by GUID, so two vendors
  // with equal GUIDs stay distinct.
  for (int32_t i = 0; i < GetCount(); ++i)
    if (VendorItem(i)->Vendor().get() == vendor) return VendorItem(i);
  return nullptr;
}

// The module sets OnChange to NotifyVendorsChanged, so an update of the collection or of an item
// ends up as the module's vendor event. The base class goes first, so listeners see its work done.
void TQZModelComponentVendors::DoUpdate(TQZCustomCollectionItem* item) {
  TQZGuidedCollection::DoUpdate(item);
  if (OnChange) OnChange();
}

// ---------------------------------------------------------------------------------------
// Inner registrations

class TQZModelUnitInnerCookie : public TQZImplements<TQZCustomInterfacedObject, IQZCookie> {
  // One registration of an inner module, which lasts as long as somebody holds the cookie: the
  // destructor withdraws it. The module keeps plain pointers to its cookies in fCookies, so either
  // side can go first. The cookie erases itself from the list, or the module detaches it.
  QZ_CLASS(TQZModelUnitInnerCookie, TQZCustomInterfacedObject)

 public:
  TQZModelUnitInnerCookie(TQZModelUnit* unit, Ref<IUnknown> locator)
      : fUnit(unit), fLocator(std::move(locator)) {}
  ~TQZModelUnitInnerCookie() override { Withdraw(); }
  Ref<IUnknown> get_Owner() override {
    return fUnit ? Ref<IUnknown>(static_cast<IQZModelUnit*>(fUnit)) : nullptr;
  }
  void Changed() {
    if (!fUnit) return;
    // A cookie with a locator stands for vendors, one without for connections. Withdraw passes on
    // the same distinction, so the end of a registration raises the same kind of event as its
    // changes.
    if (fLocator)
      fUnit->NotifyVendorsChanged();
    else
      fUnit->NotifyConnectionsChanged();
  }
  // The module goes: nothing is withdrawn or reported any more.
  void Detach() noexcept {
    // With fUnit empty, a late Changed returns at once and the destructor later leaves the
    // module's lists alone.
    fUnit = nullptr;
    fSubscription = nullptr;
  }
  Ref<IQZDelegateConnectionCookie> fSubscription;

 private:
  void Withdraw() noexcept {
    // Taken out before the subscription ends, so a change that arrives during the unadvise finds
    // no module and reports nothing.
    TQZModelUnit* unit = std::exchange(fUnit, nullptr);
    UnadviseCookie(fSubscription, true);
    if (!unit) return;
    // The list holds uncounted pointers. Left in it, this cookie would be a dangling entry that
    // DoDispose later calls Detach on.
    std::erase(unit->fCookies, this);
    // Unregistering raises a change event and so runs handlers of others. An exception from them
    // would leave a noexcept function called by a destructor and end the program, so it stops
    // here.
    try {
      unit->UnregisterInner(fLocator.get(), fLocator != nullptr);
    } catch (...) {
    }
  }
  TQZModelUnit* fUnit;
  Ref<IUnknown> fLocator;
};

// Adds an inner module's locator to the list that the local and inner locators read, and follows
// its changes if a change point is given. The caller must keep the returned cookie: the module
// holds no reference to it, and its release undoes the registration.
Ref<IQZCookie> TQZModelUnit::RegisterInnerVendors(IUnknown* locator,
                                                  IQZNotifyDelegateConnectionPoint* changePoint) {
  auto cookie = Make<TQZModelUnitInnerCookie>(this, Ref<IUnknown>(locator));
  if (changePoint)
    AdviseMethod(changePoint, MakeNotifyMethod<&TQZModelUnitInnerCookie::Changed>(cookie.get()),
                 cookie->fSubscription);
  // Duplicates are kept: a locator registered twice has two entries, and the end of one
  // registration leaves the other.
  fInnerLocators.emplace_back(locator);
  fCookies.push_back(cookie.get());
  NotifyVendorsChanged();
  return Ref<IQZCookie>(static_cast<IQZCookie*>(cookie.get()));
}

// The same without a locator: the cookie only turns the inner module's changes into this module's
// connection event. Registering is itself reported once, as the set of connections may differ from
// now on.
Ref<IQZCookie> TQZModelUnit::RegisterInnerConnections(
    IQZNotifyDelegateConnectionPoint* changePoint) {
  auto cookie = Make<TQZModelUnitInnerCookie>(this, nullptr);
  if (changePoint)
    AdviseMethod(changePoint, MakeNotifyMethod<&TQZModelUnitInnerCookie::Changed>(cookie.get()),
                 cookie->fSubscription);
  fCookies.push_back(cookie.get());
  NotifyConnectionsChanged();
  return Ref<IQZCookie>(static_cast<IQZCookie*>(cookie.get()));
}

// The reference is looked up before one is made, so the workflows and outside clients can share
// one object that leads to the module without keeping it alive.
Ref<IQZModelUnitAccessReference> TQZModelUnit::GetAccessReference() {
  return FindOrCreateReference<TQZModelUnitAccessReference>(this).As<IQZModelUnitAccessReference>();
}

// Searches by the GUID of the vendor, where FindVendorItemByGuid takes the GUID of the item. Items
// without a vendor are passed over, and after disposal, when the collection is gone, the answer is
// null.
TQZModelComponentVendorItem* TQZModelUnit::FindItemByVendorGuid(const TGUID& vendorGuid) const {
  for (int32_t i = 0; fVendors && i < fVendors->GetCount(); ++i)
    if (fVendors->VendorItem(i)->Vendor() && fVendors->VendorItem(i)->VendorGuid() == vendorGuid)
      return fVendors->VendorItem(i);
  return nullptr;
}

IUnknown* TQZModelUnitAccessReference::GetTargetInterface(TQZObject* target) noexcept {
  auto* unit = dynamic_cast<TQZModelUnit*>(target);
  return unit ? static_cast<IQZModelUnit*>(unit) : target->GetUnknownEntry();
}

// Resolves the weak reference for one call. The caller must keep `target` for as long as it uses
// the returned plain pointer, since that counted reference is what holds the module alive. A
// module already disposed but still referenced counts as gone.
TQZModelUnit* TQZModelUnitAccessReference::Unit(Ref<IUnknown>& target) noexcept {
  TQZObject* object = nullptr;
  if (!TryGetTargetObject(target, object)) return nullptr;
  auto* unit = dynamic_cast<TQZModelUnit*>(object);
  return unit && !unit->IsDisposed() ? unit : nullptr;
}

Ref<IQZModelUnit> TQZModelUnitAccessReference::GetModelUnit() {
  Ref<IUnknown> target;
  TQZModelUnit* unit = Unit(target);
  return unit ? Ref<IQZModelUnit>(static_cast<IQZModelUnit*>(unit)) : nullptr;
}

Ref<IQZCookie> TQZModelUnitAccessReference::RegisterInnerVendors(
    IUnknown* Locator, IQZNotifyDelegateConnectionPoint* ChangePoint) {
  Ref<IUnknown> target;
  TQZModelUnit* unit = Unit(target);
  return unit ? unit->RegisterInnerVendors(Locator, ChangePoint) : nullptr;
}

Ref<IQZCookie> TQZModelUnitAccessReference::RegisterInnerConnections(
    IQZNotifyDelegateConnectionPoint* ChangePoint) {
  Ref<IUnknown> target;
  TQZModelUnit* unit = Unit(target);
  return unit ? unit->RegisterInnerConnections(ChangePoint) : nullptr;
}

bool TQZModelUnitAccessReference::ContainsVendor(const TGUID& VendorGuid) {
  Ref<IUnknown> target;
  TQZModelUnit* unit = Unit(target);
  return unit && unit->FindItemByVendorGuid(VendorGuid);
}

Ref<IQZModelComponentVendorItem> TQZModelUnitAccessReference::FindVendorItemByVendorGuid(
    const TGUID& VendorGuid) {
  Ref<IUnknown> target;
  TQZModelUnit* unit = Unit(target);
  TQZModelComponentVendorItem* item = unit ? unit->FindItemByVendorGuid(VendorGuid) : nullptr;
  return item ? Ref<IQZModelComponentVendorItem>(static_cast<IQZModelComponentVendorItem*>(item))
              : nullptr;
}

void TQZModelUnit::UnregisterInner(IUnknown* locator, bool withVendors) {
  if (withVendors) {
    for (auto it = fInnerLocators.begin(); it != fInnerLocators.end(); ++it)
      if (it->get() == locator) {
        // One entry goes per registration, so the same locator registered through another cookie
        // stays in the list.
        fInnerLocators.erase(it);
        break;
      }
  }
  if (fDestroying) return;
  if (withVendors)
    NotifyVendorsChanged();
  else
    NotifyConnectionsChanged();
}

// ---------------------------------------------------------------------------------------
// Construction

namespace {

// A node object looked up in the primary workflow is also found among the connections.
class TQZFindConnectionNodeDelegate
    : public TQZImplements<TQZInterfacedObject, IQZFindModelNodeNotifyDelegate> {
  QZ_CLASS(TQZFindConnectionNodeDelegate, TQZInterfacedObject)

 public:
  explicit TQZFindConnectionNodeDelegate(TQZModelWorkFlow* connections)
      : fConnections(connections) {}
  void Invoke(IQZModelNode* Node, Ref<IQZModelNode>& Found) override {
    // An answer given by an earlier subscriber stands.
    if (Found || !Node) return;
    auto* node = dynamic_cast<TQZModelNode*>(Node);
    // Only nodes that sit directly in the connections' own collection are claimed; other nodes are
    // left to other subscribers.
    if (node && node->Collection() == fConnections->ModelNodes()) Found = Ref<IQZModelNode>(Node);
  }

 private:
  TQZModelWorkFlow* fConnections;  // outlived: the module unsubscribes before freeing it
};

}  // namespace

TQZModelWorkFlow* TQZModelUnit::NewConnections() { return New<TQZModelConnectionWorkFlow>(); }

TQZModelUnit::TQZModelUnit(TQZIntfComponent* owner)
    : TQZImplements(owner),
      fConnectionVendorItems(std::make_unique<TQZConnectionVendorItems>(this)) {}

TQZModelUnit::~TQZModelUnit() = default;

// The order is a chain of needs: the scope comes first because the scopes of the workflows and
// locators become its children, then the workflows, then the callbacks between them, then the
// locators, which are built on one another. The locators enter the scope last, when all of them
// exist.
void TQZModelUnit::AfterConstruction() noexcept {
  TQZImplements::AfterConstruction();
  // The module's scope: lookups it cannot answer go to the component's scope (and so to the
  // owner's).
  fScope = TQZInterfacesScope::Create(nullptr);
  InitializeChildScope(GetScope(), fScope->AsScope());
  // What the module's nodes look up as their module is this module (uncounted: the scope is
  // the module's own).
  fScope->AddWeak(static_cast<IQZModelUnit*>(this));

  fWorkFlow = NewWorkFlow();
  InitializeChildScope(fScope, fWorkFlow->GetScope()->AsScope());
  fViews = NewViews();
  InitializeChildScope(fScope, fViews->GetScope()->AsScope());
  fConnections = NewConnections();
  InitializeChildScope(fScope, fConnections->GetScope()->AsScope());
  // Each workflow reaches its module through the module's access reference.
  for (TQZModelWorkFlow* flow : {fWorkFlow, fViews, fConnections})
    flow->SetUnitReference(GetAccessReference());
  // A node looked up by GUID in the primary workflow is also found among the connections; the
  // visualisers find theirs in the primary workflow.
  fWorkFlow->FindNodeCallback = [this](const TGUID& guid) -> TQZWorkFlowNode* {
    // The field is tested at each call, as DoDispose frees the connections before the primary
    // workflow and leaves null here in between.
    return fConnections ? fConnections->FindNodeByGuid(guid) : nullptr;
  };
  fViews->FindNodeCallback = [this](const TGUID& guid) -> TQZWorkFlowNode* {
    return fWorkFlow ? fWorkFlow->FindNodeByGuid(guid) : nullptr;
  };
  // The visualisers observe the workflow (weakly): a deleted model node takes the visualisers it
  // feeds along, and the workflow resolves visualiser nodes.
  if (auto* views = dynamic_cast<TQZModelViews*>(fViews)) views->AttachTo(fWorkFlow);
  // These two bracket a deletion in the primary workflow. Changes raised in between are collected
  // and reported once at the end, when the nodes are no longer half removed.
  fWorkFlow->DeleteBeginHandler = [this] { DeleteBegun(); };
  fWorkFlow->DeleteEndHandler = [this] { DeleteEnded(); };
  fWorkFlow->ChangeHandler = [this](TQZModelWorkFlow* flow) {
    // The handler is read when the change comes, so it can be set or replaced after construction.
    if (NodeChangeHandler) NodeChangeHandler(flow);
  };
  fViews->ChangeHandler = [this](TQZModelWorkFlow* flow) {
    if (ViewsNodeChangeHandler) ViewsNodeChangeHandler(flow);
  };
  fConnections->ChangeHandler = [this](TQZModelWorkFlow*) {
    // While the connections are read, each node would report a change of its own, so the event is
    // held back for the load.
    if (!fLoadingConnections) NotifyConnectionsChanged();
  };
  // One lock cookie serves every workflow of the module.
  fConnections->LockRedirect = [this] { return fWorkFlow; };
  fConnections->ValidateRedirect = [this] { return fWorkFlow; };
  fViews->LockRedirect = [this] { return fWorkFlow; };
  fViews->ValidateRedirect = [this] { return fWorkFlow; };
  auto finder = Make<TQZFindConnectionNodeDelegate>(fConnections);
  // The cookie is kept because DoDispose must end this subscription while the connections still
  // exist.
  fFindConnectionCookie = fWorkFlow->OnFindModelNode()->Advise(
      static_cast<IQZFindModelNodeNotifyDelegate*>(finder.get()));
  // The connection nodes' vendor items.
  if (auto* connections = dynamic_cast<TQZModelConnectionWorkFlow*>(fConnections)) {
    // A plain pointer is enough in the callbacks: the helper belongs to the module, and the
    // connections that call it are freed in DoDispose, before the module's members go.
    TQZConnectionVendorItems* items = fConnectionVendorItems.get();
    connections->OnConnectionNodeAdded = [items](TQZModelConnectionNode* node,
                                                 const TGUID& vendorGuid) {
      items->NodeAdded(node, vendorGuid);
    };
    connections->OnConnectionNodeDeleted = [this, items](TQZModelConnectionNode* node) {
      // When the whole module goes, its connection nodes are deleted too, but the vendor items are
      // then cleared by DoDispose itself and need no upkeep node by node.
      if (!fDestroying) items->NodeDeleted(node);
    };
    connections->OnConnectionNodeChanged = [this, items](TQZModelConnectionNode* node) {
      // The flag tells the helper whether the change comes from reading the configuration or from
      // an edit.
      items->NodeChanged(node, fLoadingConnections);
    };
    connections->OnGetConnectionNodeVendor = [items](TQZModelConnectionNode* node, bool create) {
      return items->NodeVendor(node, create);
    };
  }

  fOwnLocator = Make<TQZOwnModelComponentVendorsLocator>();
  InitializeChildScope(fScope, fOwnLocator->Scope()->AsScope());
  // The filters reach the module weakly: an enumerator a client still holds outlives it, and
  // a module that is gone admits no vendor and knows no vendor item.
  const TQZWeakObjectLink self(this);
  // Receives the address of the list of inner locators, not a copy, so inner modules registered
  // later are seen without rebuilding it. The filter asks the module about each vendor.
  fLocalLocator = Make<TQZLocalModelComponentVendorsLocator>(
      fOwnLocator.get(), &fInnerLocators, GetScope(), [self](IQZModelComponentVendor* vendor) {
        Ref<IUnknown> alive;
        TQZObject* unit = nullptr;
        self.Get(alive, unit);
        return unit && static_cast<TQZModelUnit*>(unit)->AcceptVendor(vendor);
      });
  fVendors = New<TQZModelComponentVendors>();
  fVendors->OnChange = [this] { NotifyVendorsChanged(); };
  // The factory is looked up in the scope at each call. Without a scope or a factory the result is
  // null, and the item being loaded then keeps its vendor element as read.
  fVendors->NewDerivedVendor = [this]() -> Ref<IQZDerivedModelComponentVendor> {
    Ref<IQZDerivedModelComponentVendorFactory> factory;
    if (!fScope || !ScopeFindObject(fScope, factory)) return nullptr;
    return factory->CreateDerivedVendorToLoad(false, false);
  };
  // Shared by the public and the inner locator. False means that the module is gone or has no item
  // for the vendor.
  auto visibility = [self](IQZModelComponentVendor* vendor, TQZMemberVisibility& value) {
    Ref<IUnknown> alive;
    TQZObject* unit = nullptr;
    self.Get(alive, unit);
    return unit && static_cast<TQZModelUnit*>(unit)->VisibilityOf(vendor, value);
  };
  fPublicLocator = Make<TQZPublicModelComponentVendorsLocator>(fLocalLocator.get(), visibility);
  fInnerLocator =
      Make<TQZInnerModelComponentVendorsLocator>(fOwnLocator.get(), &fInnerLocators, visibility);
  fClientLocator = Make<TQZClientModelComponentVendorsLocator>(fLocalLocator.get(), GetScope());
  fScope->Add(static_cast<IQZOwnModelComponentVendorsLocator*>(fOwnLocator.get()));
  fScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fLocalLocator.get()));
  fScope->Add(static_cast<IQZPublicModelComponentVendorsLocator*>(fPublicLocator.get()));
  fScope->Add(static_cast<IQZInnerModelComponentVendorsLocator*>(fInnerLocator.get()));
  fScope->Add(static_cast<IQZClientModelComponentVendorsLocator*>(fClientLocator.get()));
}

void TQZModelUnit::DoDispose() {
  // Set first: from here Notify drops every event, so none of the steps below reaches a listener
  // with a module half taken apart.
  fDestroying = true;
  // The inner modules' registrations report nothing to a module that goes.
  for (TQZModelUnitInnerCookie* cookie : std::exchange(fCookies, {})) cookie->Detach();
  // The items let go of their vendors while the workflows still exist, as a derived vendor may be
  // based on a node in one of them.
  if (fVendors)
    for (int32_t i = 0; i < fVendors->GetCount(); ++i)
      fVendors->VendorItem(i)->SetVendor(nullptr, {});
  // The views go while the workflow still finds the connection nodes.
  FreeFlow(fViews);
  // The subscribed delegate holds a plain pointer to the connections, so it must be withdrawn
  // before the next line frees them.
  UnadviseCookie(fFindConnectionCookie, true);
  FreeFlow(fConnections);
  FreeFlow(fWorkFlow);
  // The scope gives up its entries before the module drops its own references, so lookups no
  // longer hand out the locators.
  if (fScope) fScope->Clear();
  fClientLocator = nullptr;
  fInnerLocator = nullptr;
  fPublicLocator = nullptr;
  if (TQZModelComponentVendors* vendors = std::exchange(fVendors, nullptr)) {
    // The module's callback is removed before the free, so emptying the collection does not call
    // back into the module.
    vendors->OnChange = nullptr;
    vendors->Free();
  }
  fLocalLocator = nullptr;
  if (fOwnLocator) fOwnLocator->ClearVendors();
  fOwnLocator = nullptr;
  fInnerLocators.clear();
  // Freed after the workflows and locators, whose scopes have it as their parent.
  if (TQZInterfacesScope* scope = std::exchange(fScope, nullptr)) scope->Free();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Vendors

bool TQZModelUnit::VisibilityOf(IQZModelComponentVendor* vendor,
                                TQZMemberVisibility& visibility) const {
  TQZModelComponentVendorItem* item = FindItemOfVendor(vendor);
  // On false the caller's value is left untouched, so it must be read only after a true result.
  if (!item) return false;
  visibility = item->GetVisibility();
  return true;
}

// Adds an item for a vendor that already exists and makes the vendor known to the own locator.
// Either both happen or neither: a failure removes the item again, ends the update and passes the
// exception on.
TQZModelComponentVendorItem* TQZModelUnit::AddVendorItem(IQZModelComponentVendor* vendor,
                                                         const TGUID& guid,
                                                         TQZMemberVisibility visibility) {
  // Adding the item and filling it fall into one update, so listeners are not told of an item that
  // still lacks its vendor.
  fVendors->BeginUpdate();
  TQZModelComponentVendorItem* item = nullptr;
  try {
    item = fVendors->AddVendorItem();
    item->SetVendor(Ref<IQZModelComponentVendor>(vendor), guid);
    item->StoreVisibility(visibility);
    // The last step that can fail, so the rollback has only the item to remove and nothing to take
    // back from the locator.
    fOwnLocator->RegisterVendor(guid, vendor);
  } catch (...) {
    if (item && !item->IsDisposed()) fVendors->DeleteItemIntf(item->GetUnknownEntry());
    fVendors->EndUpdate();
    throw;
  }
  fVendors->EndUpdate();
  return item;
}

// The GUID is that of the item in its collection, not of the vendor it holds; FindItemByVendorGuid
// searches by the latter.
TQZModelComponentVendorItem* TQZModelUnit::FindVendorItemByGuid(const TGUID& guid) const {
  auto* item = fVendors ? fVendors->FindItemByGuidInternal(guid) : nullptr;
  return dynamic_cast<TQZModelComponentVendorItem*>(item);
}

TQZModelComponentVendorItem* TQZModelUnit::FindItemOfVendor(IQZModelComponentVendor* vendor) const {
  return fVendors ? fVendors->FindItemOfVendor(vendor) : nullptr;
}

// The strict form of FindItemOfVendor: a vendor without an item, null included, raises an error,
// so callers need no null test.
TQZModelComponentVendorItem* TQZModelUnit::GetItemOfVendor(IQZModelComponentVendor* vendor) const {
  TQZModelComponentVendorItem* item = FindItemOfVendor(vendor);
  if (!item) CreateSenderError(this, SItemNotInList)->Raise();
  return item;
}

// Brings the own locator in line with the items by starting from nothing, which also drops vendors
// whose items were deleted. Items that hold only a stored element have no vendor to register and
// are skipped.
void TQZModelUnit::RebuildOwnLocator() {
  fOwnLocator->ClearVendors();
  for (int32_t i = 0; i < fVendors->GetCount(); ++i) {
    TQZModelComponentVendorItem* item = fVendors->VendorItem(i);
    if (!item->Vendor()) continue;
    fOwnLocator->RegisterVendor(item->VendorGuid(), item->Vendor().get());
  }
}

namespace {

Ref<IQZModelComponentVendorItem> ItemIntf(TQZModelComponentVendorItem* item) {
  return item ? Ref<IQZModelComponentVendorItem>(static_cast<IQZModelComponentVendorItem*>(item))
              : nullptr;
}

Ref<IQZModelWorkFlow> FlowIntf(TQZModelWorkFlow* flow) {
  return flow ? Ref<IQZModelWorkFlow>(static_cast<IQZModelWorkFlow*>(flow)) : nullptr;
}

}  // namespace

Ref<IQZModelComponentVendorItem> TQZModelComponentVendors::VendorItemAt(int32_t Index) {
  return ItemIntf(VendorItem(Index));
}

Ref<IQZModelWorkFlow> TQZModelUnit::get_WorkFlow() { return FlowIntf(fWorkFlow); }

Ref<IQZModelComponentVendors> TQZModelUnit::get_Vendors() {
  return fVendors ? Ref<IQZModelComponentVendors>(static_cast<IQZModelComponentVendors*>(fVendors))
                  : nullptr;
}

Ref<IQZModelWorkFlow> TQZModelUnit::get_Connections() { return FlowIntf(fConnections); }

Ref<IQZModelWorkFlow> TQZModelUnit::get_ModelViews() { return FlowIntf(fViews); }

// Only the primary workflow is asked; after disposal there is none and the call does nothing.
void TQZModelUnit::RestoreReferences() {
  if (TQZModelWorkFlow* flow = WorkFlow()) flow->RestoreReferences();
}

Ref<IQZModelComponentVendorItem> TQZModelUnit::FindVendorItem(const TGUID& Guid) {
  return ItemIntf(FindVendorItemByGuid(Guid));
}

Ref<IQZModelComponentVendorItem> TQZModelUnit::FindReferringVendorItem(
    IQZModelComponentVendor* Vendor) {
  return ItemIntf(FindItemOfVendor(Vendor));
}

Ref<IQZModelComponentVendorItem> TQZModelUnit::GetReferringVendorItem(
    IQZModelComponentVendor* Vendor) {
  return ItemIntf(GetItemOfVendor(Vendor));
}

namespace {

// The model node behind a node interface; nil for nil or a node of another kind (the callee
// raises its argument error).
TQZModelNode* ModelNodeOfIntf(IQZModelNode* node) { return dynamic_cast<TQZModelNode*>(node); }

// A vendor's information as IQZModelComponentVendorInfo: the object's own answer, else that
// of its vendor information; nil when neither has it.
Ref<IQZModelComponentVendorInfo> ComponentVendorInfoOf(IUnknown* obj) {
  if (!obj) return nullptr;
  Ref<IUnknown> o(obj);
  if (auto info = o.As<IQZModelComponentVendorInfo>()) return info;
  if (auto info = o.As<IQZVendorInfo>()) return info.As<IQZModelComponentVendorInfo>();
  return nullptr;
}

}  // namespace

Ref<IQZModelComponentVendorItem> TQZModelUnit::CreateReferringVendor(IQZModelNode* Node,
                                                                     TQZMemberVisibility Visibility,
                                                                     bool Backup) {
  return ItemIntf(qz::CreateReferringVendor(this, ModelNodeOfIntf(Node), Visibility, Backup));
}

// A null Item is accepted and does nothing, while an item of a foreign class raises the same error
// as an unlisted vendor. The caller's reference is cleared only after the deletion succeeded, so
// on an exception it still holds the item.
void TQZModelUnit::DeleteReferringVendor(Ref<IQZModelComponentVendorItem>& Item, bool DeleteNodes,
                                         bool Backup) {
  if (!Item) return;
  auto* item = dynamic_cast<TQZModelComponentVendorItem*>(Item.get());
  if (!item) CreateSenderError(this, SItemNotInList)->Raise();
  qz::DeleteReferringVendor(this, item, DeleteNodes, Backup);
  Item = nullptr;
}

Ref<IQZModelComponentVendorItem> TQZModelUnit::FindReferringVendor(IQZModelNode* Node) {
  return ItemIntf(qz::FindReferringVendor(this, ModelNodeOfIntf(Node)));
}

Ref<IQZModelComponentVendorItem> TQZModelUnit::GetOrCreateReferringVendor(
    IQZModelNode* Node, TQZDerivedModelComponentTargets Targets) {
  return ItemIntf(qz::GetOrCreateReferringVendor(this, ModelNodeOfIntf(Node), Targets));
}

std::vector<Ref<IQZModelComponentVendorItem>> TQZModelUnit::GetDerivedVendorItems(
    IQZModelComponent* BaseComponent) {
  std::vector<Ref<IQZModelComponentVendorItem>> out;
  for (TQZModelComponentVendorItem* item : qz::GetDerivedVendorItems(this, BaseComponent))
    out.push_back(ItemIntf(item));
  return out;
}

// Lists the derived vendors whose base is the given vendor. The argument may be the vendor itself
// or an object that leads to its vendor information; if neither way works, the query below raises
// the error.
std::vector<Ref<IQZModelComponentVendorInfo>> TQZModelUnit::GetDerivedVendors(IUnknown* Vendor) {
  Ref<IQZModelComponentVendorInfo> wanted = ComponentVendorInfoOf(Vendor);
  if (!wanted) wanted = QueryInterfaceOrRaise<IQZModelComponentVendorInfo>(Ref<IUnknown>(Vendor));
  // One object can show different pointers for different interfaces, but asked for IUnknown it
  // gives the same one each time. Both sides are therefore compared by that pointer.
  const Ref<IUnknown> identity = wanted.As<IUnknown>();
  std::vector<Ref<IQZModelComponentVendorInfo>> out;
  for (TQZModelComponentVendorItem* item : qz::GetDerivedVendorItems(this, nullptr)) {
    Ref<IQZDerivedModelComponentVendor> derived = DerivedVendorOf(item);
    Ref<IQZModelComponentVendorInfo> base = ComponentVendorInfoOf(derived->GetBaseVendor().get());
    // A derived vendor without a base, or with a base that has no such information, cannot match
    // and is passed over.
    if (!base || base.As<IUnknown>().get() != identity.get()) continue;
    if (Ref<IQZModelComponentVendorInfo> own = ComponentVendorInfoOf(derived.get()))
      out.push_back(std::move(own));
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Change notifications

void TQZModelUnit::Fire(uint64_t flags) {
  // Both flags may be set after an update bracket; vendors are then reported before connections,
  // each once however many changes were collected.
  if ((flags & kVendorsChanged) && OnVendorChange) OnVendorChange();
  if ((flags & kConnectionsChanged) && OnConnectionChange) OnConnectionChange();
}

void TQZModelUnit::Notify(uint64_t flag) {
  // Tests in order of strength: a module that goes drops the change, a running deletion keeps it
  // in a pending field, an open update keeps it in fUpdateState, and otherwise it fires at once.
  if (fDestroying) return;
  if (fDeleting) {
    (flag == kVendorsChanged ? fVendorChangePending : fConnectionChangePending) = true;
    return;
  }
  // The low 32 bits count the open updates and the high 32 bits hold the pending flags. With two
  // updates open the state is 2; a flag of value 1 makes it 0x100000002. Keeping both in one
  // atomic value means a flag can never be added to a bracket that has just closed.
  uint64_t state = fUpdateState.load();
  while ((state & 0xFFFFFFFFu) != 0) {
    // A failed exchange reloads `state`, so the loop tests the count afresh. If the last update
    // ended meanwhile, the loop is left and the change fires directly instead of waiting for an
    // end that has already passed.
    if (fUpdateState.compare_exchange_weak(state, state | (flag << 32))) return;
  }
  Fire(flag);
}

void TQZModelUnit::NotifyVendorsChanged() { Notify(kVendorsChanged); }

void TQZModelUnit::NotifyConnectionsChanged() { Notify(kConnectionsChanged); }

void TQZModelUnit::DeleteBegun() { fDeleting = true; }

void TQZModelUnit::DeleteEnded() {
  // Cleared before the notifications below, which would otherwise only set the pending fields
  // again. The fields are emptied first as well, so a deletion started by a handler begins with
  // none pending.
  fDeleting = false;
  const bool vendors = std::exchange(fVendorChangePending, false);
  const bool connections = std::exchange(fConnectionChangePending, false);
  // Goes through Notify and not Fire, so an update that is still open keeps holding the change.
  if (vendors) NotifyVendorsChanged();
  if (connections) NotifyConnectionsChanged();
}

// Opens an update bracket: until the outermost one ends, changes are only noted. Brackets nest,
// and each needs its own end, through EndUpdate or through the callback given to the cookie.
void TQZModelUnit::BeginUpdate(Ref<IQZUpdateCookie>& cookie) {
  fUpdateState.fetch_add(1);
  BeginUpdateCookie(static_cast<IQZUpdatable*>(this), cookie,
                    [this](bool notify) { EndUpdateBracket(notify); });
}

void TQZModelUnit::EndUpdate(Ref<IQZUpdateCookie>& cookie, bool notify) {
  // The cookie is settled first; if that raises, the count stays as it was.
  EndUpdateCookie(static_cast<IQZUpdatable*>(this), cookie);
  EndUpdateBracket(notify);
}

// Lowers the count by one and fires what was collected when it reaches zero. Must be matched by an
// earlier BeginUpdate.
void TQZModelUnit::EndUpdateBracket(bool notify) {
  uint64_t state = fUpdateState.load();
  uint64_t next = 0;
  do {
    next = state - 1;
    // The outermost end takes the pending flags.
    if ((next & 0xFFFFFFFFu) == 0) next = 0;
  } while (!fUpdateState.compare_exchange_weak(state, next));
  // Only the outermost end decides: with notify false there, the collected flags are discarded,
  // while the value passed by an inner end has no effect.
  if (next == 0 && notify) Fire(state >> 32);
}

// ---------------------------------------------------------------------------------------
// Nodes

namespace {

Ref<IQZModelNode> NodeIntf(TQZModelNode* node) {
  return node ? Ref<IQZModelNode>(static_cast<IQZModelNode*>(node)) : nullptr;
}

}  // namespace

Ref<IQZModelNode> TQZModelUnit::FindAvailableNode(const TGUID& GlobalNodeID) {
  return FindNode(GlobalNodeID, false);
}

Ref<IQZModelNode> TQZModelUnit::FindNode(const TGUID& GlobalNodeID, bool AnyVisibility) {
  // A disposed module has no workflow to search, so lookups through a reference still held answer
  // with nothing instead of failing.
  if (IsDisposed() || !fWorkFlow) return nullptr;
  return NodeIntf(FindModuleNode(this, GlobalNodeID, AnyVisibility));
}

Ref<IQZModelItemTreeNode> TQZModelUnit::GetAvailablePublicNodeTree(
    TQZModelWorkFlowKinds Kinds, const std::vector<TGUID>& ExcludeGroups, IQZModelNode* Node,
    TQZModelItemTreeOptions Options) {
  return GetModulePublicNodeTree(this, Kinds, ExcludeGroups, Node, Options);
}

Ref<IQZModelItemTreeNode> TQZModelUnit::GetAvailablePublicVendorTree(
    const std::vector<TGUID>& ExcludeGroups, TQZModelItemTreeOptions Options) {
  return GetModulePublicVendorTree(this, ExcludeGroups, Options);
}

std::vector<Ref<IQZModelNode>> TQZModelUnit::GetPublicNodes() {
  if (IsDisposed() || !fWorkFlow) return {};
  return GetModulePublicNodes(this);
}

Ref<IQZModelNode> TQZModelUnit::FindPublicNode(const TGUID& GlobalNodeID, bool AnyVisibility) {
  if (IsDisposed() || !fWorkFlow) return nullptr;
  return NodeIntf(FindModulePublicNode(this, GlobalNodeID, AnyVisibility));
}

Ref<IQZModelNode> TQZModelUnit::FindPublicNodeFrom(const TGUID& GlobalNodeID,
                                                   IQZModelComponent* Supernode,
                                                   bool AnyVisibility) {
  if (IsDisposed() || !fWorkFlow) return nullptr;
  return NodeIntf(FindModulePublicNodeFrom(this, GlobalNodeID, Supernode, AnyVisibility));
}

void TQZModelUnit::AddPublicNodes(IQZModelItemTreeNodeBuilder* TreeNode,
                                  TQZModelWorkFlowKinds Kinds,
                                  const std::vector<TGUID>& ExcludeGroups, uint8_t Mask,
                                  TQZModelItemTreeOptions Options) {
  // One mask serves for both visibility arguments of the call below, so callers of this interface
  // cannot set them apart.
  const auto visibilities = TQZMemberVisibilities::FromBits(Mask);
  AddModulePublicNodes(this, TreeNode, Kinds, ExcludeGroups, visibilities, visibilities, nullptr,
                       nullptr, Options);
}

void TQZModelUnit::AddSupernodePublicNodes(IQZModelItemTreeBuilder* Tree,
                                           TQZModelWorkFlowKinds Kinds,
                                           const std::vector<TGUID>& ExcludeGroups,
                                           IQZModelComponent* Supernode,
                                           TQZModelItemTreeOptions Options) {
  AddModuleSupernodePublicNodes(this, Tree, Kinds, ExcludeGroups, Supernode, Options);
}

void TQZModelUnit::AddPublicVendors(IQZModelItemTreeNodeBuilder* TreeNode,
                                    const std::vector<TGUID>& ExcludeGroups,
                                    IQZModelComponentVendorAcceptDelegate* AcceptDelegate,
                                    uint8_t Mask, TQZModelItemTreeOptions Options) {
  const auto visibilities = TQZMemberVisibilities::FromBits(Mask);
  AddModulePublicVendors(this, TreeNode, ExcludeGroups, AcceptDelegate, visibilities, visibilities,
                         nullptr, Options);
}

void TQZModelUnit::AddSupernodePublicVendors(IQZModelItemTreeBuilder* Tree,
                                             const std::vector<TGUID>& ExcludeGroups,
                                             IQZModelComponent* Supernode,
                                             IQZModelComponentVendorAcceptDelegate* AcceptDelegate,
                                             TQZModelItemTreeOptions Options) {
  AddModuleSupernodePublicVendors(this, Tree, ExcludeGroups, Supernode, AcceptDelegate, Options);
}

// ---------------------------------------------------------------------------------------
// Persistence

void TQZModelUnit::LoadConnectionsElement(IQZConfigReaderElement* reader) {
  // Silences the connections' change handler and tells the vendor item helper that nodes change
  // because they are read. Reset on both ways out, otherwise later edits would go unreported.
  fLoadingConnections = true;
  try {
    // A configuration without the element means no connections, so nodes from an earlier load are
    // cleared and not kept.
    if (!TryLoadObject(reader, PersistOf(fConnections), kConnectionsElement)) fConnections->Clear();
  } catch (...) {
    fLoadingConnections = false;
    throw;
  }
  fLoadingConnections = false;
}

void TQZModelUnit::LoadVendorsElement(IQZConfigReaderElement* reader) {
  // The derived vendors ask for their base nodes before the workflow is read.
  TQZDerivedVendorRestoreContext restore(reader);
  // The whole load, including the removal of marked items and the rebuilt locator, is one update
  // of the collection.
  fVendors->BeginUpdate();
  try {
    // The callbacks refer to the local `restore`, so they must be taken off the collection before
    // this method returns, by the normal path and by an exception alike. The last one is empty: in
    // a full load no separate base configuration is offered.
    fVendors->LoadCallbacks = {
        [&restore](const TGUID& guid) { return restore.FindNodeElement(guid); },
        [&restore](const TGUID& guid, TGUID& id) { return restore.GlobalIdentity(guid, id); },
        [&restore](TQZModelComponentVendorItem* item) { restore.MarkItem(item); }, nullptr};
    if (Ref<IQZConfigReaderElement> element =
            reader->GetReaderElements()->FindReader(kVendorsElement))
      fVendors->LoadConfig(element.get());
    else
      fVendors->Clear();
    fVendors->LoadCallbacks = {};
    // Items whose base node is missing go; the others keep their order.
    for (TQZModelComponentVendorItem* item : restore.MarkedItems())
      if (!item->IsDisposed() && item->Collection() == fVendors)
        fVendors->DeleteItemIntf(item->GetUnknownEntry());
    // Comes after the deletions, so that no vendor of a removed item is registered.
    RebuildOwnLocator();
  } catch (...) {
    fVendors->LoadCallbacks = {};
    fVendors->EndUpdate();
    throw;
  }
  fVendors->EndUpdate();
}

// Loads one item when its base node is at hand. The callbacks ignore the GUID they are asked for,
// since a single item has a single base node, and give the caller's element and ID.
TQZModelComponentVendorItem* TQZModelUnit::LoadVendorItem(IQZConfigReaderElement* itemElement,
                                                          const TGUID& baseNodeID,
                                                          IQZConfigReaderElement* baseNodeElement) {
  Ref<IQZConfigReaderElement> base(baseNodeElement);
  return LoadVendorItemWith(itemElement, {[base](const TGUID&) { return base; },
                                          [baseNodeID](const TGUID&, TGUID& id) {
                                            id = baseNodeID;
                                            return true;
                                          },
                                          nullptr, nullptr});
}

// Loads one item whose base is known only from kept data. There is no node element to find; the
// base configuration is offered instead, together with the GUID of the parent vendor.
TQZModelComponentVendorItem* TQZModelUnit::LoadVendorItem(IQZConfigReaderElement* itemElement,
                                                          const TQZKeptVendorBase& kept) {
  Ref<IQZConfigReaderElement> base = kept.BaseConfiguration;
  const TGUID parent = kept.ParentGuid;
  const TGUID vendorGuid = kept.VendorGuid, baseNodeID = kept.BaseNodeGlobalID;
  return LoadVendorItemWith(itemElement, {nullptr,
                                          [baseNodeID, vendorGuid](const TGUID&, TGUID& id) {
                                            // The base node's identity as it was known, else the
                                            // vendor's.
                                            id = baseNodeID != TGUID{} ? baseNodeID : vendorGuid;
                                            return true;
                                          },
                                          nullptr,
                                          [base, parent](const TGUID&, TGUID& vendor) {
                                            vendor = parent;
                                            return base;
                                          }});
}

// Common part of both LoadVendorItem forms: adds an item, loads it with the given callbacks and
// registers its vendor. If any step fails, the new item is removed and the exception goes on.
TQZModelComponentVendorItem* TQZModelUnit::LoadVendorItemWith(
    IQZConfigReaderElement* itemElement, const TQZModelComponentVendors::TQZLoadCallbacks& asked) {
  fVendors->BeginUpdate();
  TQZModelComponentVendorItem* item = nullptr;
  try {
    item = fVendors->AddVendorItem();
    fVendors->LoadCallbacks = asked;
    item->LoadConfig(itemElement);
    // The callbacks belong to this item alone; left in place, they would give its base node to the
    // next item loaded.
    fVendors->LoadCallbacks = {};
    if (Ref<IQZDerivedModelComponentVendor> derived =
            item->Vendor() ? item->Vendor().As<IQZDerivedModelComponentVendor>() : nullptr) {
      Ref<IQZModelComponent> component = derived->get_BaseComponent();
      // A vendor based on a connection must still be entered for its connection node, which
      // RestoreVendorItem does once the configuration is loaded.
      if (component && component.As<IQZModelConnectionComponent>()) AddRestoreStep(item);
    }
    if (item->Vendor()) fOwnLocator->RegisterVendor(item->VendorGuid(), item->Vendor().get());
  } catch (...) {
    fVendors->LoadCallbacks = {};
    // A restore step may already be queued for the item; it finds the item disposed and counts as
    // done.
    if (item && !item->IsDisposed()) fVendors->DeleteItemIntf(item->GetUnknownEntry());
    fVendors->EndUpdate();
    throw;
  }
  fVendors->EndUpdate();
  return item;
}

namespace {

class TQZCancelModelViewsLoadConfigContext
    : public TQZImplements<TQZInterfacedObject, IQZCancelModelViewsLoadConfigContext> {
  QZ_CLASS(TQZCancelModelViewsLoadConfigContext, TQZInterfacedObject)
};

}  // namespace

// The object carries no data: its presence among the context values is what makes LoadViewsElement
// leave out the stored views.
Ref<IUnknown> NewCancelModelViewsLoadContext() {
  auto value = Make<TQZCancelModelViewsLoadConfigContext>();
  return Ref<IUnknown>(static_cast<IQZCancelModelViewsLoadConfigContext*>(value.get()));
}

void TQZModelUnit::LoadViewsElement(IQZConfigReaderElement* reader) {
  Ref<IQZCancelModelViewsLoadConfigContext> cancel;
  // The order of the tests matters: with the cancelling value present the element is not read at
  // all. A cancelled load and a missing element both end with no visualisers.
  if (TryGetContextValue(cancel) || !TryLoadObject(reader, PersistOf(fViews), kModelViewsElement))
    fViews->Clear();
}

// Ties a loaded vendor to its base node and, if the base is a connection of this module, enters
// the item for that connection node. Returns whether the base is settled; `final` is handed on to
// the vendor, which decides what a last attempt means.
bool TQZModelUnit::RestoreVendorItem(TQZModelComponentVendorItem* item, bool final) {
  Ref<IQZDerivedModelComponentVendor> derived =
      item->Vendor() ? item->Vendor().As<IQZDerivedModelComponentVendor>() : nullptr;
  // An item without a derived vendor has no base node to wait for.
  if (!derived) return true;
  const bool settled = derived->ResolveBaseNode(FlowIntf(fWorkFlow).get(), final);
  // Asked after ResolveBaseNode, so that a base component set by it is the one examined.
  Ref<IQZModelComponent> base = derived->get_BaseComponent();
  if (base && base.As<IQZModelConnectionComponent>()) {
    Ref<IQZModelConnectionNode> node;
    auto* connection = ScopeTryGetObject(base.get(), node)
                           ? dynamic_cast<TQZModelNode*>(static_cast<IQZModelNode*>(node.get()))
                           : nullptr;
    // A connection node from another collection is not this module's and gets no entry here.
    if (connection && connection->Collection() == fConnections->ModelNodes())
      fConnectionVendorItems->Enter(connection, item);
  }
  return settled;
}

void TQZModelUnit::AddRestoreStep(TQZModelComponentVendorItem* item) {
  // The step runs later, so it holds counted references to both item and module; the plain `item`
  // and `this` it uses stay valid through them. Either may be disposed by then, which the step
  // tests before it touches them.
  Ref<IQZModelComponentVendorItem> keep(item);
  Ref<IQZModelUnit> self(this);
  AddConfigLoadedExHandler(
      [this, self, keep, item](bool final) {
        return IsDisposed() || item->IsDisposed() || RestoreVendorItem(item, final);
      },
      epPriority5);
}

void TQZModelUnit::LoadConfig(IQZConfigReaderElement* reader) {
  TQZImplements::LoadConfig(reader);
  LoadConnectionsElement(reader);
  LoadVendorsElement(reader);
  LoadViewsElement(reader);
  // The vendors settle once the whole configuration (the workflow with their base nodes) is
  // there.
  for (int32_t i = 0; i < fVendors->GetCount(); ++i) AddRestoreStep(fVendors->VendorItem(i));
  LoadObject(reader, PersistOf(fWorkFlow), kWorkFlowElement);
}

// Connections and vendors are written only if there are any. That loses nothing, since loading
// clears both when their element is missing. The workflow and the views are written even when
// empty.
void TQZModelUnit::SaveConfig(IQZConfigWriterElement* writer) {
  TQZImplements::SaveConfig(writer);
  if (fConnections->ModelNodes()->GetCount() > 0)
    SaveObjectEx(writer, PersistOf(fConnections), kConnectionsElement);
  if (fVendors->GetCount() > 0)
    SaveObjectEx(writer, static_cast<IQZConfigPersistEx*>(fVendors), kVendorsElement);
  SaveObjectEx(writer, PersistOf(fWorkFlow), kWorkFlowElement);
  SaveObjectEx(writer, PersistOf(fViews), kModelViewsElement);
}

// ---------------------------------------------------------------------------------------
// Stored form

namespace {

void DefineVendorItem(IQZPublishedConfigSchemeTypeBuilder* builder) {
  // The content is declared as any type, because it is written by whichever derived vendor the
  // item holds, or is an element kept unread.
  builder->get_Elements()->AddElement(kVendorElement, TQZAnyConfigSchemeType::SchemeType().get(),
                                      true, "Компонент");
}

void DefineVendors(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZModelComponentVendorItem::StaticClass());
}

// Describes the elements in the order in which SaveConfig writes them. The three workflows share
// one scheme type, so a change to it affects all of them.
void DefineModelUnit(IQZPublishedConfigSchemeTypeBuilder* builder) {
  Ref<IQZConfigSchemeElementsBuilder> elements = builder->get_Elements();
  Ref<IQZConfigSchemeType> flow = TQZModelWorkFlow::PublishedSchemeType();
  elements->AddElement(kConnectionsElement, flow.get(), true, "Подключения");
  elements->AddElement(kVendorsElement, TQZModelComponentVendors::PublishedSchemeType().get(), true,
                       "Компоненты");
  elements->AddElement(kWorkFlowElement, flow.get(), "Процесс");
  elements->AddElement(kModelViewsElement, flow.get(), "Визуализаторы");
}

}  // namespace

// A stored visibility is set through StoreVisibility, not through SetVisibility with its change
// notification. The default must agree with what an item has when its configuration names no
// visibility.
QZ_PUBLISHED_PROPERTIES_EX(TQZModelComponentVendorItem, &DefineVendorItem,
                           QZ_PROP(ID).Caption("ID").Priority(kItemIDPriority),
                           Prop<&TQZModelComponentVendorItem::GetVisibility,
                                &TQZModelComponentVendorItem::StoreVisibility>("Visibility")
                               .Default(mvPrivate)
                               .Caption("Видимость"))

const TQZPublishedClass& TQZModelComponentVendors::PublishedClass() {
  // Built at the first call and kept; initialisation of a local static is thread-safe in C++.
  static const TQZPublishedClass cls(&TQZModelComponentVendors::StaticClass, {}, &DefineVendors);
  return cls;
}

const TQZPublishedClass& TQZModelUnit::PublishedClass() {
  static const TQZPublishedClass cls(&TQZModelUnit::StaticClass, {}, &DefineModelUnit);
  return cls;
}

void RegisterModelUnits() {
  RegisterPublishedClasses<TQZModelComponentVendorItem, TQZModelComponentVendors, TQZModelUnit>();
}

// Released in the reverse order of registration: the module's scheme refers to that of the
// vendors, and theirs to that of the items, so the users go before what they use.
void FinalizeModelUnits() noexcept {
  ReleasePublishedClassTypes<TQZModelUnit, TQZModelComponentVendors, TQZModelComponentVendorItem>();
}

}  // namespace qz
